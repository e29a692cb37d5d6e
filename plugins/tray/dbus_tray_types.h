#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The structures the notification-area protocols send over D-Bus: the status notifier
// item's pictures and tooltip, and the menu's layout, properties and events.
namespace kelmor::tray {

// One picture of the icon: width, height and ARGB32 pixels in network byte order (iiay).
struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using IconPixmapList = QList<IconPixmap>;

// The item's tooltip: an icon name, its pictures, a title and a text ((sa(iiay)ss)).
struct StatusToolTip {
    QString iconName;
    IconPixmapList pixmaps;
    QString title;
    QString text;
};

// A menu item, its properties and its children ((ia{sv}av)); each child travels as a
// variant holding the same structure.
struct MenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<MenuLayoutItem> children;
};

// The properties of one item (ia{sv}).
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

// The names of the properties an item no longer has (ias).
struct MenuItemPropertyNames {
    int id = 0;
    QStringList names;
};
using MenuItemPropertyNamesList = QList<MenuItemPropertyNames>;

// One event of a group (isvu): the item, what happened, its data and the time.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

// A layout read back is followed this many levels down; deeper children are skipped.
inline constexpr int kMenuLayoutReadDepth = 8;

QDBusArgument &operator<<(QDBusArgument &argument, const IconPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const StatusToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, StatusToolTip &toolTip);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuLayoutItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuLayoutItem &item);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemProperties &item);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemPropertyNames &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemPropertyNames &item);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEvent &event);

// Makes the structures known to Qt's D-Bus type system; any thread, any number of times.
void registerTrayDBusTypes();

} // namespace kelmor::tray

Q_DECLARE_METATYPE(kelmor::tray::IconPixmap)
Q_DECLARE_METATYPE(kelmor::tray::StatusToolTip)
Q_DECLARE_METATYPE(kelmor::tray::MenuLayoutItem)
Q_DECLARE_METATYPE(kelmor::tray::MenuItemProperties)
Q_DECLARE_METATYPE(kelmor::tray::MenuItemPropertyNames)
Q_DECLARE_METATYPE(kelmor::tray::MenuEvent)
