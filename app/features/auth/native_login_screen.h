#pragma once

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kelmor {

class AuthManagerNotifier;

// Opens the student login screen on the root navigator, at most one at a time.
class NativeLoginScreen {
public:
    NativeLoginScreen(std::shared_ptr<Navigator> navigator, std::shared_ptr<AuthManagerNotifier> auth);

    // True when the student signed in on the screen. False at once, with nothing pushed,
    // while another login screen opened here is still on the navigator, and when the
    // screen cannot be shown (logged).
    QCoro::Task<bool> show();
    // Builds the login screen's page ahead of the next show(), which then only pushes
    // it: the sign-in decision has it built while it waits for the frame the login is
    // ordered to follow. Nothing while a login screen opened here is on the navigator or
    // one is already built.
    void prepare();
    // A login screen opened here is on the navigator.
    bool isOpen() const { return m_open; }

private:
    // A login screen's page and what its controller reports to.
    struct Screen {
        Navigator::PreparedPage page;
        std::shared_ptr<bool> succeeded;
        std::shared_ptr<Navigator::RouteId> routeId;
    };
    std::optional<Screen> build();

    std::shared_ptr<Navigator> m_navigator;
    std::shared_ptr<AuthManagerNotifier> m_auth;
    bool m_open = false;
    std::optional<Screen> m_prepared;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

extern const state::Provider<NativeLoginScreen> nativeLoginScreenProvider;

// Shows the login screen of the run (see NativeLoginScreen::show).
QCoro::Task<bool> showNativeLoginScreen(state::ProviderContainer &container);

} // namespace kelmor
