#pragma once

#include "dbus_tray_types.h"

#include <kelmor/engine/result.h>
#include <kelmor/engine/tray_service.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace kelmor::tray {

// A request the menu turns down: the D-Bus error's name and its message.
struct MenuRequestError {
    QString name;
    QString message;
};

template <typename T>
using MenuResult = Result<T, MenuRequestError>;

// The tray's menu as the com.canonical.dbusmenu interface shows it: a root (id 0)
// holding one level of items. Every menu handed in gets ids of its own, never used
// before, so a click on an item of a replaced menu (which a desktop may still send)
// matches nothing. Requests come from any client of the session bus: each is checked
// before it is answered, and an unknown id or an over-long list or name is an error
// that changes nothing.
class TrayMenuModel {
public:
    static constexpr int rootId = 0;
    static constexpr qsizetype maxIdsPerRequest = 1024;
    static constexpr qsizetype maxPropertyNames = 64;
    static constexpr qsizetype maxNameLength = 64; // a property's or an event's name
    static constexpr qsizetype maxEventsPerGroup = 256;

    // What a group of events asks for: the keys of the items clicked, in order, and the
    // ids that matched no item.
    struct GroupOutcome {
        QStringList clicked;
        QList<int> unknownIds;
    };
    // What a group of menus about to open asks for: whether the root is among them, and
    // the ids that matched no item.
    struct ShowOutcome {
        bool root = false;
        QList<int> unknownIds;
    };

    // Replaces every item; the layout's revision goes up by one.
    void replace(const QList<engine::TrayService::MenuItem> &items);
    uint revision() const { return m_revision; }

    MenuResult<MenuLayoutItem> layout(int parentId, int recursionDepth, const QStringList &propertyNames) const;
    // Every item's properties when `ids` is empty; ids of no item are left out.
    MenuResult<MenuItemPropertiesList> groupProperties(const QList<int> &ids, const QStringList &propertyNames) const;
    MenuResult<QVariant> property(int id, const QString &name) const;
    // The key to report when the event is a click on an enabled item; nothing for
    // any other event (hovered, opened, closed, a click on a separator or the root).
    MenuResult<std::optional<QString>> event(int id, const QString &eventId) const;
    MenuResult<GroupOutcome> eventGroup(const MenuEventList &events) const;
    // Whether the menu about to open is the root (the tray's menu itself).
    MenuResult<bool> aboutToShow(int id) const;
    MenuResult<ShowOutcome> aboutToShowGroup(const QList<int> &ids) const;

    // The label as the protocol writes it: an underscore marks a mnemonic, so a
    // literal one is doubled.
    static QString escapedLabel(const QString &label);

private:
    struct Entry {
        int id = 0;
        engine::TrayService::MenuItem item;
    };

    bool known(int id) const;
    const Entry *entry(int id) const;
    QVariantMap propertiesOf(int id, const QStringList &propertyNames) const;
    static std::optional<MenuRequestError> checkNames(const QStringList &propertyNames);

    QList<Entry> m_entries;
    int m_firstId = 1; // the ids of the current items run from here, one after another
    uint m_revision = 0;
};

} // namespace kelmor::tray
