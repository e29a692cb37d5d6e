/*
 * Turns a decoded Moodle site-information reply into a set of function names, which the lookups
 * then read. Malformed input is dropped piece by piece instead of being reported, so a bad reply
 * ends as an empty or smaller set.
 */
#include "core/network/moodle_capabilities.h"

#include <nlohmann/json.hpp>

namespace kelmor {

MoodleCapabilities MoodleCapabilities::fromSiteInfo(const Json &siteInfo)
{
    MoodleCapabilities capabilities;
    if (!siteInfo.is_object())
        return capabilities;
    const auto functions = siteInfo.find("functions");
    if (functions == siteInfo.end() || !functions->is_array())
        return capabilities;
    for (const Json &function : *functions) {
        if (!function.is_object())
            continue;
        const auto name = function.find("name");
        if (name == function.end() || !name->is_string())
            continue;
        // supports() compares names exactly, so a name left with blanks around it would never
        // match. The is_string() check above is what lets get_ref() read the text without
        // throwing.
        const QString trimmed = json::toQString(name->get_ref<const std::string &>()).trimmed();
        if (!trimmed.isEmpty())
            capabilities.m_functions.insert(trimmed);
    }
    return capabilities;
}

std::optional<QString> MoodleCapabilities::firstSupported() const
{
    static const QStringList searches{
        QStringLiteral("core_message_message_search_users"),
        QStringLiteral("core_message_search_users"),
        QStringLiteral("core_message_data_for_messagearea_search_users"),
        QStringLiteral("core_message_search_contacts"),
    };
    for (const QString &name : searches) {
        if (supports(name))
            return name;
    }
    return std::nullopt;
}

} // namespace kelmor
