#pragma once

#include "core/state/provider_container.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kelmor {

// A Moodle user's picture for the teacher chips: loading, then the address to load (made
// by the client for its file access) or nothing: without a session, for Moodle's default
// picture, for a failed lookup and when the session changed meanwhile.
class MoodleAvatar : public QObject {
    Q_OBJECT
public:
    explicit MoodleAvatar(QObject *parent = nullptr) : QObject(parent) {}

    bool loading() const { return m_loading; }
    const std::optional<QString> &url() const { return m_url; }
    void finish(std::optional<QString> url);

Q_SIGNALS:
    void changed();

private:
    bool m_loading = true;
    std::optional<QString> m_url;
};

// One entry per Moodle user id, made on first watch and dropped when nothing listens;
// every change of the session scope drops it too, so the next watch asks again for the
// sign-in of the moment. The profile itself is remembered and recalled offline by the
// Moodle client.
extern const state::ProviderFamily<MoodleAvatar, qint64> moodleAvatarProvider;

} // namespace kelmor
