#pragma once

#include "dbus_tray_types.h"
#include "tray_menu_model.h"

#include <QDBusContext>
#include <QObject>

#include <functional>

namespace kelmor::tray {

// The tray's menu on the bus (com.canonical.dbusmenu, version 3): the desktop reads its
// layout and reports clicks and openings here. A click on an enabled item reports the
// item's key; the root about to open reports a menu request. Every request is checked
// by the model first: a bad one gets an error reply and changes nothing.
class DBusMenu final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenu(QObject *parent = nullptr);

    // Replaces the items and tells the desktop that the layout changed.
    void setItems(const QList<engine::TrayService::MenuItem> &items);
    // Called from the event loop after the click's reply, since the handler may replace
    // the menu.
    void setClickHandler(std::function<void(const QString &key)> handler) { m_onClick = std::move(handler); }
    void setAboutToShowHandler(std::function<void()> handler) { m_onAboutToShow = std::move(handler); }

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The bus matches calls by the types' own names: the slots and signals spell out
    // the lists rather than name them by their aliases.
public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   kelmor::tray::MenuLayoutItem &layout);
    QList<kelmor::tray::MenuItemProperties> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const QList<kelmor::tray::MenuEvent> &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<kelmor::tray::MenuItemProperties> &updatedProps,
                                const QList<kelmor::tray::MenuItemPropertyNames> &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    void reject(const MenuRequestError &error);
    void reportClicks(const QStringList &keys);
    void reportAboutToShow();

    TrayMenuModel m_model;
    std::function<void(const QString &)> m_onClick;
    std::function<void()> m_onAboutToShow;
};

} // namespace kelmor::tray
