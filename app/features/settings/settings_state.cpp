/*
 * Implements the settings value and its map of subgroup choices. The map is a list searched from
 * the front, which keeps the order of first choice and relies on set() to hold each subject once.
 * A changed state is made by copying the old one and laying a SettingsChange over it.
 */
#include "features/settings/settings_state.h"

namespace kelmor {

SubgroupChoices::SubgroupChoices(std::initializer_list<Entry> entries)
{
    // Going through set() keeps subjects unique: {A,1}, {B,2}, {A,3} becomes A with 3, then B with
    // 2.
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
    // QVariantMap sorts by key, so the order of the choices is lost here.
    QVariantMap map;
    for (const Entry &entry : m_entries)
        map.insert(entry.first, entry.second);
    return map;
}

bool SubgroupChoices::operator==(const SubgroupChoices &other) const
{
    if (m_entries.size() != other.m_entries.size())
        return false;
    // Looking one way is enough: the sizes are equal and no subject occurs twice, so a subject
    // found just in the other map means that one of ours is missing there.
    for (const Entry &entry : m_entries)
        if (other.value(entry.first) != entry.second)
            return false;
    return true;
}

SettingsState SettingsState::copyWith(const SettingsChange &change) const
{
    SettingsState next = *this;
    // An engaged optional in the change overwrites the field. For startTabId the value is itself
    // an optional, so an engaged but empty one clears the tab.
    setting::forEach([&](const auto &entry) {
        if (const auto &given = change.*entry.change)
            next.*entry.field = *given;
    });
    // Must follow the loop, so that it wins over a startTabId given in the same change.
    if (change.clearStartTab)
        next.startTabId.reset();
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
