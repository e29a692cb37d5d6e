/*
 * Builds the split of sections between bar and panel from the preferences and applies moves to it.
 * Each move edits a copy and hands it to publish(), which ignores a copy equal to the current
 * state; otherwise it replaces the state, emits the signal and then queues both writes.
 */
#include "core/navigation/nav_config_notifier.h"

#include "core/async/fire_and_forget.h"
#include "core/config/preferences.h"
#include "core/navigation/nav_items.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace kelmor {

namespace {

// The target index counts in the list after the removal: moving 0 to 2 in a, b, c, d gives b, c,
// a, d. A target out of range is clamped to the nearest end, but `from` must be valid.
void moveWithin(QStringList &list, int from, int to)
{
    const QString id = list.takeAt(from);
    list.insert(std::clamp<qsizetype>(to, 0, list.size()), id);
}

} // namespace

NavConfigState NavConfigState::defaults()
{
    return {{QStringLiteral("profile"), QStringLiteral("timetable"), QStringLiteral("grades"),
             QStringLiteral("grants"), QStringLiteral("settings")},
            {QStringLiteral("mfc"), QStringLiteral("career"), QStringLiteral("education"), QStringLiteral("exams"),
             QStringLiteral("social_docs"), QStringLiteral("achievements"), QStringLiteral("finances")}};
}

NavConfigState NavConfigState::copyWith(std::optional<QStringList> bar, std::optional<QStringList> panel) const
{
    return {bar ? std::move(*bar) : barItemIds, panel ? std::move(*panel) : panelItemIds};
}

NavConfigNotifier::NavConfigNotifier(std::shared_ptr<Preferences> prefs, QObject *parent)
    : QObject(parent)
    , m_prefs(std::move(prefs))
    , m_state(build(m_prefs.get()))
{
}

NavConfigNotifier::~NavConfigNotifier() = default;

NavConfigState NavConfigNotifier::build(const Preferences *prefs)
{
    if (!prefs)
        return NavConfigState::defaults();
    // Each a JSON array of texts; anything else counts as missing.
    const std::optional<QStringList> storedBar = prefs->getStringList(nav_config_keys::kBarItems);
    const std::optional<QStringList> storedPanel = prefs->getStringList(nav_config_keys::kPanelItems);
    if (!storedBar || !storedPanel)
        return NavConfigState::defaults();

    const QStringList &valid = navItemIds();
    // Shared by the loops below, so an id keeps its first place and a repeat is skipped even when
    // it stands in the other list.
    QSet<QString> seen;
    NavConfigState state;
    for (const QString &id : *storedBar) {
        // An id turned away by a full bar is not marked as seen, which lets the next loop place it
        // in the panel.
        if (state.barItemIds.size() >= NavConfigState::kMaxBarItems || !valid.contains(id) || seen.contains(id))
            continue;
        seen.insert(id);
        state.barItemIds << id;
    }
    // Bar ids past the fifth come first in the panel, then the stored panel.
    for (const QString &id : *storedBar + *storedPanel) {
        if (!valid.contains(id) || seen.contains(id))
            continue;
        seen.insert(id);
        state.panelItemIds << id;
    }
    // Sections that neither stored list mentions follow at the end, in the order of navItemIds().
    for (const QString &id : valid)
        if (!seen.contains(id))
            state.panelItemIds << id;
    if (state.barItemIds.isEmpty())
        return NavConfigState::defaults();
    return state;
}

void NavConfigNotifier::moveToPanel(const QString &id)
{
    NavConfigState next = m_state;
    // An empty bar must not be stored, because build() would answer it with the defaults and lose
    // the panel's order too.
    if (next.barItemIds.size() <= 1)
        return;
    next.barItemIds.removeAll(id);
    if (!next.panelItemIds.contains(id))
        next.panelItemIds << id;
    publish(std::move(next));
}

void NavConfigNotifier::moveToBar(const QString &id, int index)
{
    NavConfigState next = m_state;
    // Taking the id out of both lists first lets one path serve moves from the panel and along the
    // bar. A full bar that held the id now has four entries, so the id is inserted and nothing is
    // displaced.
    next.barItemIds.removeAll(id);
    next.panelItemIds.removeAll(id);
    QStringList &bar = next.barItemIds;
    if (bar.size() < NavConfigState::kMaxBarItems) {
        bar.insert(std::clamp<qsizetype>(index, 0, bar.size()), id);
    } else if (index < 0 || index >= bar.size()) {
        // On a full bar a, b, c, d, e, index 9 sends e to the front of the panel and puts the id
        // fifth; index 1 would send b there and put the id second.
        next.panelItemIds.prepend(bar.takeLast());
        bar << id;
    } else {
        next.panelItemIds.prepend(bar.at(index));
        bar[index] = id;
    }
    publish(std::move(next));
}

void NavConfigNotifier::reorderBar(int from, int to)
{
    // Only `from` is checked, since moveWithin() clamps `to` but removes at `from` as given.
    if (from == to || from < 0 || from >= m_state.barItemIds.size())
        return;
    QStringList bar = m_state.barItemIds;
    moveWithin(bar, from, to);
    publish(m_state.copyWith(std::move(bar)));
}

void NavConfigNotifier::reorderPanel(int from, int to)
{
    if (from == to || from < 0 || from >= m_state.panelItemIds.size())
        return;
    QStringList panel = m_state.panelItemIds;
    moveWithin(panel, from, to);
    // The empty optional keeps the bar as it is.
    publish(m_state.copyWith(std::nullopt, std::move(panel)));
}

void NavConfigNotifier::publish(NavConfigState next)
{
    if (next == m_state)
        return;
    // Replaced before the signal, so slots read the new state; persist() then stores m_state,
    // including a change a slot made meanwhile.
    m_state = std::move(next);
    Q_EMIT stateChanged();
    persist();
}

void NavConfigNotifier::persist()
{
    if (!m_prefs)
        return;
    // Both writes join the preferences' queue now, so the file follows the changes in
    // their order. A failed write is not retried: the configuration in memory stands.
    async::fireAndForget(m_prefs->setStringList(nav_config_keys::kBarItems, m_state.barItemIds),
                         QStringLiteral("store the bar sections"));
    async::fireAndForget(m_prefs->setStringList(nav_config_keys::kPanelItems, m_state.panelItemIds),
                         QStringLiteral("store the panel sections"));
}

const state::Provider<NavConfigNotifier> navConfigProvider{
    QStringLiteral("navConfigProvider"),
    [](state::ProviderContainer &c) {
        // Stays null when the read below throws, and the notifier then works in memory only.
        std::shared_ptr<Preferences> prefs;
        try {
            prefs = c.read(sharedPrefsProvider);
        } catch (const std::logic_error &) {
            // Not open yet: the defaults, and nothing is stored.
        }
        return std::make_shared<NavConfigNotifier>(std::move(prefs));
    },
};

} // namespace kelmor
