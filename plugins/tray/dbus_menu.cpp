/*
 * Answers the desktop's menu requests from the TrayMenuModel and turns the outcomes into D-Bus
 * replies and handler calls. Each request goes to the model first; on an error, reject() sends the
 * reply and the slot returns a placeholder. Clicks reach their handler from the event loop, after
 * the reply, while the opening handler runs inside the call, because that reply says whether the
 * handler changed the menu.
 */
#include "dbus_menu.h"

#include <QGuiApplication>

namespace kelmor::tray {

DBusMenu::DBusMenu(QObject *parent)
    : QObject(parent)
{
}

// The revision is read after the replacement, so the signal carries the new one; naming the root
// as parent asks the desktop to read the whole tree again.
void DBusMenu::setItems(const QList<engine::TrayService::MenuItem> &items)
{
    m_model.replace(items);
    Q_EMIT LayoutUpdated(m_model.revision(), TrayMenuModel::rootId);
}

QString DBusMenu::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// Once an error reply is sent, Qt ignores the slot's return value and output parameters, so the
// placeholders returned after it never reach the desktop. Outside a D-Bus call there is no one to
// answer.
void DBusMenu::reject(const MenuRequestError &error)
{
    if (calledFromDBus())
        sendErrorReply(error.name, error.message);
}

void DBusMenu::reportClicks(const QStringList &keys)
{
    if (keys.isEmpty())
        return;
    // After the reply: the handler may replace the menu, and with it the item clicked.
    QMetaObject::invokeMethod(this, [this, keys]() {
        for (const QString &key : keys) {
            if (m_onClick)
                m_onClick(key);
        }
    }, Qt::QueuedConnection);
}

uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                         kelmor::tray::MenuLayoutItem &layout)
{
    MenuResult<MenuLayoutItem> answer = m_model.layout(parentId, recursionDepth, propertyNames);
    if (answer.isError()) {
        reject(answer.error());
        return 0;
    }
    layout = std::move(answer).value();
    return m_model.revision();
}

QList<kelmor::tray::MenuItemProperties> DBusMenu::GetGroupProperties(const QList<int> &ids,
                                                                  const QStringList &propertyNames)
{
    MenuResult<MenuItemPropertiesList> answer = m_model.groupProperties(ids, propertyNames);
    if (answer.isError()) {
        reject(answer.error());
        return {};
    }
    return std::move(answer).value();
}

QDBusVariant DBusMenu::GetProperty(int id, const QString &name)
{
    const MenuResult<QVariant> answer = m_model.property(id, name);
    if (answer.isError()) {
        reject(answer.error());
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(answer.value());
}

// An accepted event need not be a click; without a key there is nothing to report.
void DBusMenu::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    const MenuResult<std::optional<QString>> answer = m_model.event(id, eventId);
    if (answer.isError()) {
        reject(answer.error());
        return;
    }
    if (answer.value())
        reportClicks({*answer.value()});
}

// Clicks are reported even when the reply also lists ids the model does not know.
QList<int> DBusMenu::EventGroup(const QList<kelmor::tray::MenuEvent> &events)
{
    const MenuResult<TrayMenuModel::GroupOutcome> answer = m_model.eventGroup(events);
    if (answer.isError()) {
        reject(answer.error());
        return {};
    }
    reportClicks(answer.value().clicked);
    return answer.value().unknownIds;
}

void DBusMenu::reportAboutToShow()
{
    if (m_onAboutToShow)
        m_onAboutToShow();
}

// Tells the desktop whether to read the layout again, by comparing revisions around the handler:
// if it takes the revision from 4 to 5, the answer is true. Without a handler the answer is false.
bool DBusMenu::AboutToShow(int id)
{
    const MenuResult<bool> answer = m_model.aboutToShow(id);
    if (answer.isError()) {
        reject(answer.error());
        return false;
    }
    if (!answer.value())
        return false;
    // The handler may replace the menu at once; the desktop then reads it again.
    const uint before = m_model.revision();
    reportAboutToShow();
    return m_model.revision() != before;
}

// The group form of AboutToShow: the handler runs once at most, and only the root can be returned
// as needing an update. Unknown ids go back through idErrors, the second value of the reply.
QList<int> DBusMenu::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    const MenuResult<TrayMenuModel::ShowOutcome> answer = m_model.aboutToShowGroup(ids);
    if (answer.isError()) {
        reject(answer.error());
        return {};
    }
    idErrors = answer.value().unknownIds;
    if (!answer.value().root)
        return {};
    const uint before = m_model.revision();
    reportAboutToShow();
    return m_model.revision() != before ? QList<int>{TrayMenuModel::rootId} : QList<int>{};
}

} // namespace kelmor::tray
