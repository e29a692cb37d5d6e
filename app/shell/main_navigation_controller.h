#pragma once

#include "shell/nav_shell_controller.h"
#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQuickWindow;

namespace kelmor::engine {
class TrayService;
class WindowService;
} // namespace kelmor::engine

namespace kelmor {

struct AuthState;
struct SettingsState;
class CourseChestSync;
class TeacherNotificationNavigation;

// The first screen of the application. It owns the window and tray handling, decides
// after its first frame whether the student is signed in (the stored owner's data at
// once with the session restored behind it; a stored session restored first, with a
// retry dialog when only the network failed; otherwise the login screen), starts the
// signed-in student's work, routes notification payloads, shows the login screen again
// when a session ends, and steps aside while the teacher side has the user's attention.
class MainNavigationController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main screen is provided by the application")
    Q_PROPERTY(bool checkingAuth READ isCheckingAuth NOTIFY checkingAuthChanged)
    Q_PROPERTY(bool retryDialogVisible READ isRetryDialogVisible NOTIFY retryDialogVisibleChanged)
    Q_PROPERTY(kelmor::NavShellController *shell READ shell NOTIFY checkingAuthChanged)
    // The first start's login (a LoginController) while the root view shows it itself,
    // else null; covered while a page of the root navigator (the teacher's) lies above.
    Q_PROPERTY(QObject *startLogin READ startLogin NOTIFY startLoginChanged)
    Q_PROPERTY(bool startLoginCovered READ startLoginCovered NOTIFY startLoginChanged)

public:
    // The platform's window and tray; either may be missing (a view test).
    struct Desktop {
        std::shared_ptr<engine::WindowService> window;
        std::shared_ptr<engine::TrayService> tray;
    };

    MainNavigationController(state::ProviderContainer &container, QQuickWindow *window, Desktop desktop,
                             QObject *parent = nullptr);
    ~MainNavigationController() override;

    // The screen is up: listens to the window, the tray and the payload holder, and
    // checks the sign-in after the next frame.
    Q_INVOKABLE void start();

    // The first frame is drawn. On a start that made the store nobody can be signed in, and
    // on a later one the keychain may hold nothing to sign in with: then the login is
    // decided at once, and the root view shows it without waiting for its pages (their
    // Qt Quick Controls, the main screen, its frames); the sign-in decision below waits for
    // that login instead of pushing one. Once the store's open has ended.
    void openStartLogin();
    QObject *startLogin() const;
    bool startLoginCovered() const;

    // The sign-in decision.
    QCoro::Task<> checkAuth();
    // "Повторить" of the retry dialog: closes it and checks again.
    Q_INVOKABLE void retry();

    void handleShowWindow();
    void handleExitApp();
    // Hides into the tray or destroys the window, as setting::hideToTrayOnClose
    // says; without a tray the window is always destroyed.
    void handleWindowClose();
    // Installs the tray menu with the current autostart mark and next-lesson line.
    QCoro::Task<> refreshTrayMenu();
    // Ends the window once the pending draft saves have answered (at most a few seconds).
    static QCoro::Task<> destroyAfterDraftSaves(QPointer<MainNavigationController> self);
    void handleTrayMenuItem(const QString &key);
    void handlePayload(const std::optional<QString> &payload);

    bool isCheckingAuth() const { return m_checkingAuth; }
    bool isRetryDialogVisible() const { return m_retryDialogVisible; }
    // The navigation shell's state, made when the shell is first shown.
    NavShellController *shell() const { return m_shell; }

Q_SIGNALS:
    void checkingAuthChanged();
    void retryDialogVisibleChanged();
    void startLoginChanged();

private:
    QCoro::Task<bool> showStudentLogin();
    void showStartLogin();
    QCoro::Task<> initNotifications();
    QCoro::Task<> loginAfterSessionClose();
    void scheduleLoginAfterSessionClose();
    bool deferStudentAuth(bool sessionClose = false);
    void teacherRouteChanged();
    void onAuthPublished(const AuthState &previous, const AuthState &current);
    void onSettingsPublished(const SettingsState *previous, const SettingsState &current);
    void startSessionWork();
    void finishCheckingAuth();
    void closeShell();
    void loginAfterNextFrame();
    void setRetryDialogVisible(bool visible);
    void afterNextFrame(std::function<void()> fn);
    void installDesktopHandlers();
    void removeDesktopHandlers();

    QPointer<state::ProviderContainer> m_container;
    QPointer<QQuickWindow> m_window;
    Desktop m_desktop;
    std::shared_ptr<TeacherNotificationNavigation> m_teacherNavigation;
    NavShellController *m_shell = nullptr;
    // The course chest's sync at each sign-in.
    CourseChestSync *m_chestSync = nullptr;

    bool m_started = false;
    bool m_startLoginAsked = false;
    bool m_checkingAuth = true;
    bool m_retryDialogVisible = false;
    bool m_loginAfterCloseScheduled = false;
    bool m_studentAuthDeferred = false;
    bool m_sessionClosedWhileDeferred = false;
    std::function<void()> m_removeNotificationListener;
};

} // namespace kelmor
