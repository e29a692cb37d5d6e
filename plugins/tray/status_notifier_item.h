#pragma once

#include "dbus_tray_types.h"

#include <QDBusObjectPath>
#include <QObject>

#include <functional>

namespace kelmor::tray {

// The icon on the bus (org.kde.StatusNotifierItem): what the desktop's tray reads to
// draw it, and where it reports clicks. A left click (Activate) and a middle click
// (SecondaryActivate) call the activation handler; the context menu is the menu object
// named by `Menu`, which the desktop shows itself.
class StatusNotifierItem final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ noName)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(QList<kelmor::tray::IconPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(QList<kelmor::tray::IconPixmap> OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(QList<kelmor::tray::IconPixmap> AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(kelmor::tray::StatusToolTip ToolTip READ toolTip)
public:
    explicit StatusNotifierItem(QDBusObjectPath menuPath, QObject *parent = nullptr);

    // Each tells the desktop when the value changes.
    void setIconPixmaps(const IconPixmapList &pixmaps);
    void setToolTipText(const QString &text);
    void setActivationHandler(std::function<void()> handler) { m_onActivate = std::move(handler); }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    // The application's name, the same from one session to the next.
    QString id() const;
    // The program's name, which is the tooltip's text.
    QString title() const { return m_toolTipText; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QDBusObjectPath menu() const { return m_menuPath; }
    bool itemIsMenu() const { return false; }
    IconPixmapList iconPixmap() const { return m_pixmaps; }
    StatusToolTip toolTip() const;
    QString noName() const { return {}; }
    IconPixmapList noPixmaps() const { return {}; }

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    void activate();

    QDBusObjectPath m_menuPath;
    QString m_toolTipText;
    IconPixmapList m_pixmaps;
    std::function<void()> m_onActivate;
};

// The pictures of an icon file (every image of an .ico, up to a bounded number and
// size), as the protocol sends them. Reads the file: call it off the UI thread.
IconPixmapList readIconPixmaps(const QString &path);

} // namespace kelmor::tray
