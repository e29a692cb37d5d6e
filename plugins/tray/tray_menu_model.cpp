#include "tray_menu_model.h"

#include <limits>

namespace kelmor::tray {

namespace {

const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

MenuRequestError invalidArgs(const QString &message)
{
    return MenuRequestError{kInvalidArgs, message};
}

MenuRequestError unknownMenuId(int id)
{
    return invalidArgs(QStringLiteral("no menu item has the id %1").arg(id));
}

MenuRequestError tooMany(const char *what, qsizetype limit)
{
    return invalidArgs(QStringLiteral("more than %1 %2 in one request").arg(limit).arg(QLatin1String(what)));
}

QVariantMap filteredProperties(QVariantMap properties, const QStringList &names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap chosen;
    for (const QString &name : names) {
        const auto it = properties.constFind(name);
        if (it != properties.constEnd())
            chosen.insert(name, *it);
    }
    return chosen;
}

} // namespace

void TrayMenuModel::replace(const QList<engine::TrayService::MenuItem> &items)
{
    const qsizetype used = m_entries.size();
    // Ids run on from the last menu's; near the end of the range they start again at 1,
    // far from any id a desktop could still hold.
    if (m_firstId > std::numeric_limits<int>::max() - int(used) - int(items.size()) - 1)
        m_firstId = 1;
    else
        m_firstId += int(used);
    m_entries.clear();
    m_entries.reserve(items.size());
    int id = m_firstId;
    for (const engine::TrayService::MenuItem &item : items)
        m_entries.append(Entry{id++, item});
    ++m_revision;
}

QString TrayMenuModel::escapedLabel(const QString &label)
{
    QString escaped = label;
    escaped.replace(u'_', QStringLiteral("__"));
    return escaped;
}

const TrayMenuModel::Entry *TrayMenuModel::entry(int id) const
{
    if (id < m_firstId)
        return nullptr;
    const qint64 index = qint64(id) - m_firstId;
    return index < m_entries.size() ? &m_entries[qsizetype(index)] : nullptr;
}

bool TrayMenuModel::known(int id) const
{
    return id == rootId || entry(id) != nullptr;
}

QVariantMap TrayMenuModel::propertiesOf(int id, const QStringList &propertyNames) const
{
    QVariantMap properties;
    if (id == rootId) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return filteredProperties(properties, propertyNames);
    }
    const Entry *found = entry(id);
    if (!found)
        return properties;
    const engine::TrayService::MenuItem &item = found->item;
    properties.insert(QStringLiteral("visible"), true);
    if (item.key.isEmpty()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return filteredProperties(properties, propertyNames);
    }
    properties.insert(QStringLiteral("label"), escapedLabel(item.label));
    properties.insert(QStringLiteral("enabled"), item.enabled);
    if (item.checkable) {
        properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), item.checked ? 1 : 0);
    }
    return filteredProperties(properties, propertyNames);
}

std::optional<MenuRequestError> TrayMenuModel::checkNames(const QStringList &propertyNames)
{
    if (propertyNames.size() > maxPropertyNames)
        return tooMany("property names", maxPropertyNames);
    for (const QString &name : propertyNames) {
        if (name.size() > maxNameLength)
            return invalidArgs(QStringLiteral("a property name is longer than %1 characters").arg(maxNameLength));
    }
    return std::nullopt;
}

MenuResult<MenuLayoutItem> TrayMenuModel::layout(int parentId, int recursionDepth,
                                                 const QStringList &propertyNames) const
{
    if (const auto error = checkNames(propertyNames))
        return MenuResult<MenuLayoutItem>::fail(*error);
    if (!known(parentId))
        return MenuResult<MenuLayoutItem>::fail(unknownMenuId(parentId));
    MenuLayoutItem parent{parentId, propertiesOf(parentId, propertyNames), {}};
    // Only the root has children; a depth of 0 asks for the parent alone, -1 for all.
    if (parentId == rootId && recursionDepth != 0) {
        parent.children.reserve(m_entries.size());
        for (const Entry &child : m_entries)
            parent.children.append(MenuLayoutItem{child.id, propertiesOf(child.id, propertyNames), {}});
    }
    return MenuResult<MenuLayoutItem>::ok(std::move(parent));
}

MenuResult<MenuItemPropertiesList> TrayMenuModel::groupProperties(const QList<int> &ids,
                                                                  const QStringList &propertyNames) const
{
    if (ids.size() > maxIdsPerRequest)
        return MenuResult<MenuItemPropertiesList>::fail(tooMany("ids", maxIdsPerRequest));
    if (const auto error = checkNames(propertyNames))
        return MenuResult<MenuItemPropertiesList>::fail(*error);
    MenuItemPropertiesList list;
    if (ids.isEmpty()) {
        list.append(MenuItemProperties{rootId, propertiesOf(rootId, propertyNames)});
        for (const Entry &item : m_entries)
            list.append(MenuItemProperties{item.id, propertiesOf(item.id, propertyNames)});
        return MenuResult<MenuItemPropertiesList>::ok(std::move(list));
    }
    for (const int id : ids) {
        if (known(id))
            list.append(MenuItemProperties{id, propertiesOf(id, propertyNames)});
    }
    return MenuResult<MenuItemPropertiesList>::ok(std::move(list));
}

MenuResult<QVariant> TrayMenuModel::property(int id, const QString &name) const
{
    if (name.size() > maxNameLength)
        return MenuResult<QVariant>::fail(
            invalidArgs(QStringLiteral("a property name is longer than %1 characters").arg(maxNameLength)));
    if (!known(id))
        return MenuResult<QVariant>::fail(unknownMenuId(id));
    const QVariantMap properties = propertiesOf(id, {});
    const auto it = properties.constFind(name);
    if (it == properties.constEnd())
        return MenuResult<QVariant>::fail(invalidArgs(QStringLiteral("the menu item %1 has no such property").arg(id)));
    return MenuResult<QVariant>::ok(*it);
}

MenuResult<std::optional<QString>> TrayMenuModel::event(int id, const QString &eventId) const
{
    using Outcome = MenuResult<std::optional<QString>>;
    if (eventId.size() > maxNameLength)
        return Outcome::fail(invalidArgs(QStringLiteral("an event name is longer than %1 characters").arg(maxNameLength)));
    if (!known(id))
        return Outcome::fail(unknownMenuId(id));
    const Entry *found = entry(id);
    if (!found || eventId != QLatin1String("clicked") || found->item.key.isEmpty() || !found->item.enabled)
        return Outcome::ok(std::nullopt);
    return Outcome::ok(found->item.key);
}

MenuResult<TrayMenuModel::GroupOutcome> TrayMenuModel::eventGroup(const MenuEventList &events) const
{
    if (events.size() > maxEventsPerGroup)
        return MenuResult<GroupOutcome>::fail(tooMany("events", maxEventsPerGroup));
    GroupOutcome outcome;
    // Checked whole before anything is reported: a bad event spoils the group.
    for (const MenuEvent &one : events) {
        if (one.eventId.size() > maxNameLength)
            return MenuResult<GroupOutcome>::fail(
                invalidArgs(QStringLiteral("an event name is longer than %1 characters").arg(maxNameLength)));
    }
    for (const MenuEvent &one : events) {
        const MenuResult<std::optional<QString>> single = event(one.id, one.eventId);
        if (single.isError())
            outcome.unknownIds.append(one.id);
        else if (single.value())
            outcome.clicked.append(*single.value());
    }
    if (!events.isEmpty() && outcome.unknownIds.size() == events.size())
        return MenuResult<GroupOutcome>::fail(invalidArgs(QStringLiteral("no event names a menu item")));
    return MenuResult<GroupOutcome>::ok(std::move(outcome));
}

MenuResult<bool> TrayMenuModel::aboutToShow(int id) const
{
    if (!known(id))
        return MenuResult<bool>::fail(unknownMenuId(id));
    return MenuResult<bool>::ok(id == rootId);
}

MenuResult<TrayMenuModel::ShowOutcome> TrayMenuModel::aboutToShowGroup(const QList<int> &ids) const
{
    if (ids.size() > maxIdsPerRequest)
        return MenuResult<ShowOutcome>::fail(tooMany("ids", maxIdsPerRequest));
    ShowOutcome outcome;
    for (const int id : ids) {
        if (!known(id))
            outcome.unknownIds.append(id);
        else if (id == rootId)
            outcome.root = true;
    }
    if (!ids.isEmpty() && outcome.unknownIds.size() == ids.size())
        return MenuResult<ShowOutcome>::fail(invalidArgs(QStringLiteral("no id names a menu item")));
    return MenuResult<ShowOutcome>::ok(std::move(outcome));
}

} // namespace kelmor::tray
