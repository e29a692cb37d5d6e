#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kelmor {

// The texts that name a facility of the desktop: starting with the user's session, the
// place a hidden window goes to and the system a build's cloud sign-in is set up for.
// Windows names itself and its task bar; a Linux desktop starts programs when the user
// signs in and keeps hidden ones in its notification area. The tray menu, the settings
// screen and the assistant export read them from here.
struct DesktopWording {
    enum class Desktop { windows, freedesktop };

    QString autostart;         // the autostart switch and the tray's checkbox
    QString autostartHint;     // what the autostart switch does
    QString hiddenStartHint;   // what hiding on an automatic start does
    QString hideOnCloseHint;   // where the close button puts the window
    QString cloudClientMissing; // a build without the cloud sign-in's desktop client

    // The texts of `desktop`.
    static DesktopWording of(Desktop desktop)
    {
        if (desktop == Desktop::windows)
            return {QStringLiteral("Запускать вместе с Windows"),
                    QStringLiteral("Приложение будет запускаться при старте ОС"),
                    QStringLiteral("При старте Windows приложение откроется в фоне"),
                    QStringLiteral("Крестик сворачивает окно в панель задач"),
                    QStringLiteral("Для Windows не настроен клиент Google OAuth для компьютера.")};
        return {QStringLiteral("Запускать при входе в систему"),
                QStringLiteral("Приложение будет запускаться при входе в систему"),
                QStringLiteral("При входе в систему приложение откроется в фоне"),
                QStringLiteral("Крестик сворачивает окно в область уведомлений"),
                QStringLiteral("Для Linux не настроен клиент Google OAuth для компьютера.")};
    }
    // The texts of the desktop this build is for.
    static DesktopWording current() { return of(currentDesktop()); }
    static constexpr Desktop currentDesktop()
    {
#ifdef Q_OS_WIN
        return Desktop::windows;
#else
        return Desktop::freedesktop;
#endif
    }
};

// The same texts for QML (the settings screen).
class DesktopTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString autostart READ autostart CONSTANT)
    Q_PROPERTY(QString autostartHint READ autostartHint CONSTANT)
    Q_PROPERTY(QString hiddenStartHint READ hiddenStartHint CONSTANT)
    Q_PROPERTY(QString hideOnCloseHint READ hideOnCloseHint CONSTANT)

public:
    explicit DesktopTexts(QObject *parent = nullptr)
        : QObject(parent)
        , m_wording(DesktopWording::current())
    {
    }

    QString autostart() const { return m_wording.autostart; }
    QString autostartHint() const { return m_wording.autostartHint; }
    QString hiddenStartHint() const { return m_wording.hiddenStartHint; }
    QString hideOnCloseHint() const { return m_wording.hideOnCloseHint; }

private:
    DesktopWording m_wording;
};

} // namespace kelmor
