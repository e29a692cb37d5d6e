#pragma once

#include "core/async/deferred.h"
#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace kelmor {

class AuthManagerNotifier;
class LoginController;
class Navigator;

// Opens the student login screen on the root navigator, at most one at a time.
class NativeLoginScreen {
public:
    // `openTeacherEntry` is the screen's button "Рабочее пространство преподавателя".
    NativeLoginScreen(std::shared_ptr<Navigator> navigator, std::shared_ptr<AuthManagerNotifier> auth,
                      std::function<void()> openTeacherEntry = {});
    ~NativeLoginScreen();

    // True when the student signed in on the screen. False at once, with nothing pushed,
    // while another login screen opened here is still on the navigator, and when the
    // screen cannot be shown (logged).
    QCoro::Task<bool> show();
    // A login screen opened here is on the navigator.
    bool isOpen() const { return m_open; }

    // The first start's login, which the root view shows itself before its pages (and
    // Qt Quick Controls with them) are made: its controller, for the root view to show,
    // or null while another login is open. A show() while it is up waits for it instead
    // of pushing another; it closes once the student has signed in on it.
    LoginController *openAtStart();
    // The start's login while it is up, else null.
    LoginController *startLogin() const;
    // Called whenever the start's login opens or closes.
    void setStartLoginChanged(std::function<void()> changed) { m_startChanged = std::move(changed); }

private:
    struct StartLogin {
        LoginController *controller = nullptr;
        async::Deferred<bool> finished;
    };
    void closeStartLogin(bool signedIn);

    std::shared_ptr<Navigator> m_navigator;
    std::shared_ptr<AuthManagerNotifier> m_auth;
    std::function<void()> m_openTeacherEntry;
    bool m_open = false;
    std::shared_ptr<StartLogin> m_start;
    std::function<void()> m_startChanged;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

extern const state::Provider<NativeLoginScreen> nativeLoginScreenProvider;

// Shows the login screen of the run (see NativeLoginScreen::show).
QCoro::Task<bool> showNativeLoginScreen(state::ProviderContainer &container);

} // namespace kelmor
