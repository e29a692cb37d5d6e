#pragma once

#include "core/json/json.h"

#include <QSet>
#include <QString>

#include <optional>

namespace kelmor {

// The web-service functions the Moodle site allows this token to call; every optional
// feature asks supports() before it calls.
class MoodleCapabilities {
public:
    MoodleCapabilities() = default; // allows nothing

    // From a site information reply: each object of "functions" whose "name" is a string,
    // trimmed, empty names skipped. Without a "functions" list, nothing is allowed.
    static MoodleCapabilities fromSiteInfo(const Json &siteInfo);

    bool supports(const QString &wsfunction) const { return m_functions.contains(wsfunction); }
    // The first allowed of the people-search functions "core_message_message_search_users",
    // "core_message_search_users", "core_message_data_for_messagearea_search_users",
    // "core_message_search_contacts", in this order.
    std::optional<QString> firstSupported() const;

    const QSet<QString> &functions() const { return m_functions; }

    bool operator==(const MoodleCapabilities &) const = default;

private:
    QSet<QString> m_functions;
};

} // namespace kelmor
