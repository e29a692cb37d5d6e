#pragma once

#include "core/state/provider_container.h"

#include <QObject>

namespace kelmor {

// The click of the terminal style, played when the user changes the navigation section.
class RobCoAudioPlayer : public QObject {
    Q_OBJECT
public:
    explicit RobCoAudioPlayer(bool enabled, QObject *parent = nullptr);
    ~RobCoAudioPlayer() override;

    bool isEnabled() const { return m_enabled; }
    // Plays one click when enabled; returns at once.
    void playClack();

private:
    bool m_enabled;
};

// The one click player of the run. Read it at each click: a change of the terminal
// sound setting replaces the player.
extern const state::Provider<RobCoAudioPlayer> robcoAudioProvider;

} // namespace kelmor
