#include "features/settings/settings_state.h"

namespace kelmor {

SubgroupChoices::SubgroupChoices(std::initializer_list<Entry> entries)
{
    for (const Entry &entry : entries)
        set(entry.first, entry.second);
}

std::optional<QString> SubgroupChoices::value(const QString &subject) const
{
    for (const Entry &entry : m_entries)
        if (entry.first == subject)
            return entry.second;
    return std::nullopt;
}

void SubgroupChoices::set(const QString &subject, const QString &subgroup)
{
    for (Entry &entry : m_entries) {
        if (entry.first == subject) {
            entry.second = subgroup;
            return;
        }
    }
    m_entries.append({subject, subgroup});
}

void SubgroupChoices::remove(const QString &subject)
{
    m_entries.removeIf([&](const Entry &entry) { return entry.first == subject; });
}

QVariantMap SubgroupChoices::toVariantMap() const
{
    QVariantMap map;
    for (const Entry &entry : m_entries)
        map.insert(entry.first, entry.second);
    return map;
}

bool SubgroupChoices::operator==(const SubgroupChoices &other) const
{
    if (m_entries.size() != other.m_entries.size())
        return false;
    for (const Entry &entry : m_entries)
        if (other.value(entry.first) != entry.second)
            return false;
    return true;
}

SettingsState SettingsState::copyWith(const SettingsChange &change) const
{
    SettingsState next = *this;
    auto take = [](auto &field, const auto &given) {
        if (given)
            field = *given;
    };
    take(next.themeMode, change.themeMode);
    if (change.clearStartTab)
        next.startTabId.reset();
    else if (change.startTabId)
        next.startTabId = change.startTabId;
    take(next.notificationsEnabled, change.notificationsEnabled);
    take(next.notificationSound, change.notificationSound);
    take(next.notificationVibrate, change.notificationVibrate);
    take(next.isFalloutTheme, change.isFalloutTheme);
    take(next.isFalloutAudioEnabled, change.isFalloutAudioEnabled);
    take(next.isFalloutCrtEnabled, change.isFalloutCrtEnabled);
    take(next.scrollToToday, change.scrollToToday);
    take(next.timetableDayView, change.timetableDayView);
    take(next.timetableSubgroups, change.timetableSubgroups);
    take(next.nextClassNotificationEnabled, change.nextClassNotificationEnabled);
    take(next.nextClassLeadMinutes, change.nextClassLeadMinutes);
    take(next.nextClassDismissMinutes, change.nextClassDismissMinutes);
    take(next.nextClassRepeatMinutes, change.nextClassRepeatMinutes);
    take(next.lastSelectedSemester, change.lastSelectedSemester);
    take(next.runOnStartup, change.runOnStartup);
    take(next.hideToTrayOnClose, change.hideToTrayOnClose);
    take(next.hideToTrayOnStartup, change.hideToTrayOnStartup);
    take(next.advancedSettingsEnabled, change.advancedSettingsEnabled);
    return next;
}

bool SettingsState::affectsNextClassPlan(const SettingsState &previous, const SettingsState &next)
{
    return previous.nextClassNotificationEnabled != next.nextClassNotificationEnabled
        || previous.nextClassLeadMinutes != next.nextClassLeadMinutes
        || previous.nextClassDismissMinutes != next.nextClassDismissMinutes
        || previous.nextClassRepeatMinutes != next.nextClassRepeatMinutes
        || !(previous.timetableSubgroups == next.timetableSubgroups);
}

} // namespace kelmor
