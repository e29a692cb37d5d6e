/*
 * Shows the student login in one of two ways, as a route pushed on the navigator or as a start
 * login that the caller displays itself, and reports whether the student signed in. Both build a
 * LoginController whose callbacks tell it whether its screen is still there and what to do on
 * success. A start login ends through closeStartLogin(), which completes a deferred result; a
 * pushed one ends when its route finishes. Since callbacks and waiting coroutines can outlive this
 * object, they test a weak reference to m_lifetime before they use its members.
 */
#include "features/auth/native_login_screen.h"

#include "core/auth/auth_manager_notifier.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/navigation/teacher_entry_opener.h"
#include "features/auth/login_controller.h"

#include <QQmlEngine>

namespace kelmor {

NativeLoginScreen::NativeLoginScreen(std::shared_ptr<Navigator> navigator, std::shared_ptr<AuthManagerNotifier> auth,
                                     std::function<void()> openTeacherEntry)
    : m_navigator(std::move(navigator))
    , m_auth(std::move(auth))
    , m_openTeacherEntry(std::move(openTeacherEntry))
{
}

NativeLoginScreen::~NativeLoginScreen()
{
    // Whoever waits for the start's login hears that nobody signed in on it.
    m_startChanged = nullptr;
    // The change callback is cleared beforehand, so closing here does not call out of a
    // destructor.
    closeStartLogin(false);
}

LoginController *NativeLoginScreen::openAtStart()
{
    if (m_open || m_start)
        return nullptr;
    auto start = std::make_shared<StartLogin>();
    const std::weak_ptr<StartLogin> weakStart = start;
    const std::weak_ptr<int> alive = m_lifetime;
    LoginController::Dependencies deps;
    deps.auth = m_auth;
    // The lifetime test comes first because m_start belongs to this object. Comparing with
    // weakStart ties the answer to this very login: once it has closed, its controller counts as
    // unmounted even if another start login has opened.
    deps.isMounted = [this, weakStart, alive]() { return !alive.expired() && m_start && m_start == weakStart.lock(); };
    deps.onSuccess = [this, weakStart, alive]() {
        if (!alive.expired() && m_start && m_start == weakStart.lock())
            closeStartLogin(true);
    };
    deps.openTeacherWorkspace = m_openTeacherEntry;
    start->controller = new LoginController(std::move(deps));
    // The controller has no parent, and QML could otherwise take ownership of it and collect it;
    // closeStartLogin() is what deletes it.
    QQmlEngine::setObjectOwnership(start->controller, QQmlEngine::CppOwnership);
    m_start = start;
    if (m_startChanged)
        m_startChanged();
    return start->controller;
}

LoginController *NativeLoginScreen::startLogin() const
{
    return m_start ? m_start->controller : nullptr;
}

void NativeLoginScreen::closeStartLogin(bool signedIn)
{
    // Emptying m_start before anything is called makes a nested or second close do nothing, and
    // startLogin() already returns null inside the change callback.
    const std::shared_ptr<StartLogin> start = std::exchange(m_start, nullptr);
    if (!start)
        return;
    if (m_startChanged)
        m_startChanged();
    // The sign-in that called here is still on the controller's stack, and the root view
    // lets the screen that reads the controller go on the next pass of the event loop:
    // the controller goes after it.
    LoginController *controller = start->controller;
    QMetaObject::invokeMethod(controller, [controller]() { controller->deleteLater(); }, Qt::QueuedConnection);
    start->finished.complete(signedIn);
}

QCoro::Task<bool> NativeLoginScreen::show()
{
    if (m_open)
        co_return false;
    // Set before the first suspension, so a second show() during either kind of wait returns false
    // at once.
    m_open = true;
    if (const std::shared_ptr<StartLogin> start = m_start) {
        const std::weak_ptr<int> alive = m_lifetime;
        // The copy lets the wait go on after closeStartLogin() has let go of the StartLogin it
        // came from.
        const async::Deferred<bool> finished = start->finished;
        const bool signedIn = co_await finished;
        if (!alive.expired())
            m_open = false;
        co_return signedIn;
    }

    const auto succeeded = std::make_shared<bool>(false);
    // The callbacks are needed before push() can return an id, so they share this holder, which is
    // filled in once the route exists.
    const auto routeId = std::make_shared<Navigator::RouteId>(0);
    const QPointer<Navigator> navigator(m_navigator.get());

    LoginController::Dependencies deps;
    deps.auth = m_auth;
    deps.isMounted = [navigator, routeId]() { return navigator && navigator->isActive(*routeId); };
    // Success is recorded before the route is removed, because show() reads the flag as soon as
    // the route has finished. It is also recorded when the route is no longer active.
    deps.onSuccess = [navigator, routeId, succeeded]() {
        *succeeded = true;
        if (!navigator || !navigator->isActive(*routeId))
            return;
        // Only this route goes: a screen pushed above it (the teacher entry) stays.
        if (navigator->isCurrent(*routeId))
            navigator->pop();
        else
            navigator->removeRoute(*routeId);
    };
    deps.openTeacherWorkspace = m_openTeacherEntry;
    auto *controller = new LoginController(std::move(deps));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    const std::optional<Navigator::Route> route = m_navigator->push(routes::login, properties, controller);
    if (!route) {
        m_open = false;
        co_return false;
    }
    *routeId = route->id;
    const std::weak_ptr<int> alive = m_lifetime;
    const async::Deferred<QVariant> finished = route->finished;
    co_await finished;
    // This object may have gone during the wait; the result is still at hand because succeeded
    // belongs to the coroutine, not to the object.
    if (alive.expired())
        co_return *succeeded;
    m_open = false;
    co_return *succeeded;
}

const state::Provider<NativeLoginScreen> nativeLoginScreenProvider{
    QStringLiteral("nativeLoginScreenProvider"),
    [](state::ProviderContainer &c) {
        // The callback is stored in the screen and may be called much later, so it holds the
        // container weakly and does nothing once that is gone.
        const QPointer<state::ProviderContainer> container(&c);
        return std::make_shared<NativeLoginScreen>(c.read(navigatorProvider), c.read(authManagerNotifierProvider),
                                                   [container]() {
                                                       if (container)
                                                           openTeacherEntry(*container);
                                                   });
    },
};

QCoro::Task<bool> showNativeLoginScreen(state::ProviderContainer &container)
{
    return container.read(nativeLoginScreenProvider)->show();
}

} // namespace kelmor
