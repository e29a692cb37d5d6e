/*
 * Converts the tray's structures to and from D-Bus arguments and registers them with Qt's type
 * system. The operators of each type must write and read the same fields in the same order, since
 * that order is the wire format. The menu layout is the one recursive type: its children travel as
 * variants, and reading them back is bounded in depth and in children per item.
 * registerTrayDBusTypes() has to run before the types are used on the bus.
 */
#include "dbus_tray_types.h"

#include <QDBusMetaType>

#include <mutex>

namespace kelmor::tray {

namespace {

// Children beyond this many in one item are skipped when a layout is read back.
constexpr int kMenuLayoutReadChildren = 1024;

// Reads one item and calls itself for each child. The root has depth 0, so with a limit of 8 the
// levels 0 to 7 are kept and an item at depth 7 gets no children.
void readMenuLayoutItem(const QDBusArgument &argument, MenuLayoutItem &item, int depth)
{
    // Clears whatever the caller's item held, as children are appended below.
    item = MenuLayoutItem{};
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        // Taken out even when the child is then skipped: extraction is what moves the argument
        // forward, and without it atEnd() would not be reached.
        argument >> child;
        if (depth + 1 >= kMenuLayoutReadDepth || item.children.size() >= kMenuLayoutReadChildren)
            continue;
        const QVariant value = child.variant();
        // Qt hands over a structure inside a variant as an undecoded QDBusArgument. A variant
        // holding a simple value, such as a number, is not a menu item and is passed over.
        if (value.metaType() != QMetaType::fromType<QDBusArgument>())
            continue;
        MenuLayoutItem childItem;
        readMenuLayoutItem(value.value<QDBusArgument>(), childItem, depth + 1);
        item.children.append(std::move(childItem));
    }
    argument.endArray();
    argument.endStructure();
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const IconPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

// The pictures go through Qt's list operators, which use the IconPixmap operators above for each
// element.
QDBusArgument &operator<<(QDBusArgument &argument, const StatusToolTip &toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, StatusToolTip &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

// A D-Bus signature cannot refer to itself, so each child is wrapped in a variant; marshalling
// that variant comes back to this operator for the next level. Writing has no depth limit, unlike
// reading.
QDBusArgument &operator<<(QDBusArgument &argument, const MenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // The element type is given up front so that an item without children still sends a correctly
    // typed empty array.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const MenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuLayoutItem &item)
{
    readMenuLayoutItem(argument, item, 0);
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemPropertyNames &item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemPropertyNames &item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

// A thread that calls this while another is registering waits for it, so the types are known
// whenever the call returns.
void registerTrayDBusTypes()
{
    static std::once_flag once;
    std::call_once(once, []() {
        qDBusRegisterMetaType<IconPixmap>();
        qDBusRegisterMetaType<IconPixmapList>();
        qDBusRegisterMetaType<StatusToolTip>();
        qDBusRegisterMetaType<MenuLayoutItem>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuItemPropertyNames>();
        qDBusRegisterMetaType<MenuItemPropertyNamesList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEventList>();
    });
}

} // namespace kelmor::tray
