// The per-session work of screens and the binding of a screen to its session.

#include "core/auth/owner_binding.h"
#include "core/auth/session_scope.h"
#include "core/auth/session_task_registry.h"
#include "core/auth/student_session_route.h"

#include "support/owner_ids.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/looks.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>

#include <functional>
#include <stdexcept>

using namespace kelmor;
using kelmor::testing::QmlHarness;
using namespace Qt::Literals::StringLiterals;

namespace {

// One registry goes through four cancellations: an empty one, one over four callbacks of which two
// throw, one over the callback registered meanwhile, and an empty one again.
TEST(SessionTaskRegistryTest, CancelAllCallsEveryCallbackOnceInOrderAndReportsTheFirstFailure)
{
    SessionTaskRegistry registry;
    EXPECT_TRUE(registry.cancelAll().isOk()) << "nothing registered, nothing to do";

    QStringList calls;
    // std::function cannot be compared for equality, so the shared pointer is what gives a
    // callback an identity. It lets the second registration below be recognised as the same
    // callback.
    const SessionTaskRegistry::Task chat =
        std::make_shared<const SessionTaskRegistry::Cancel>([&calls] { calls << u"chat"_s; });
    registry.registerTask(chat);
    registry.registerTask(chat); // held once
    registry.registerTask([&calls] {
        calls << u"dashboard"_s;
        throw std::runtime_error("timer already gone");
    });
    registry.registerTask([&calls] {
        calls << u"forum"_s;
        throw std::runtime_error("subscription closed");
    });
    // This callback changes the registry while cancelAll() is walking through it. The run must
    // cope with that and must not pick up the newcomer, or calls would hold a fifth entry.
    registry.registerTask([&calls, &registry] {
        calls << u"late"_s;
        registry.registerTask([&calls] { calls << u"registered while cancelling"_s; });
    });
    // Five registrations give four entries, because chat was registered twice.
    ASSERT_EQ(registry.size(), 4);

    const Result<Unit, QString> cancelled = registry.cancelAll();
    ASSERT_TRUE(cancelled.isError());
    // Both dashboard and forum throw. Dashboard was registered earlier and so runs earlier; its
    // message is the result, and forum's message does not appear in it.
    EXPECT_EQ(cancelled.error(), u"timer already gone"_s) << "the first failure";
    EXPECT_EQ(calls, (QStringList{u"chat"_s, u"dashboard"_s, u"forum"_s, u"late"_s}))
        << "the callbacks after a failing one are still called";
    // The four callbacks that ran are gone, the two that threw included; only the one added by the
    // last of them is left.
    EXPECT_EQ(registry.size(), 1) << "what registers during the cancelling waits for the next one";

    // Emptied so that the comparisons below see only what the later cancellations call.
    calls.clear();
    EXPECT_TRUE(registry.cancelAll().isOk());
    EXPECT_EQ(calls, QStringList{u"registered while cancelling"_s});
    EXPECT_TRUE(registry.cancelAll().isOk());
    EXPECT_EQ(calls.size(), 1) << "nobody is cancelled twice";
}

TEST(SessionTaskRegistryTest, UnregisteringRemovesOnlyItsOwnCallbackAndOnlyOnce)
{
    SessionTaskRegistry registry;
    QStringList calls;
    const SessionTaskRegistry::Task chat =
        std::make_shared<const SessionTaskRegistry::Cancel>([&calls] { calls << u"chat"_s; });
    // Both registrations of chat return an unregister, and both refer to the single entry. Calling
    // either one first removes it.
    const SessionTaskRegistry::Unregister leaveChat = registry.registerTask(chat);
    const SessionTaskRegistry::Unregister again = registry.registerTask(chat);
    const SessionTaskRegistry::Unregister leaveDashboard = registry.registerTask([&calls] { calls << u"dashboard"_s; });

    leaveChat();
    leaveChat();
    again(); // the same callback: already gone
    // Three unregister calls were made, but only one entry went. Had a repeated call removed
    // whatever was left, dashboard would be missing and the size would be 0.
    EXPECT_EQ(registry.size(), 1);
    EXPECT_TRUE(registry.cancelAll().isOk());
    EXPECT_EQ(calls, QStringList{u"dashboard"_s});

    // After a logout the screen closes and unregisters: nothing happens.
    registry.registerTask(chat);
    // cancelAll() already took dashboard out, and chat was registered afterwards. The late
    // unregister must therefore find nothing, instead of removing chat by its position.
    leaveDashboard();
    EXPECT_EQ(registry.size(), 1);

    // An unregister that outlives its registry does nothing either.
    SessionTaskRegistry::Unregister orphan;
    {
        // The inner block destroys the registry before orphan is called, so an unregister must not
        // reach its registry through a plain pointer or reference.
        SessionTaskRegistry shortLived;
        orphan = shortLived.registerTask([] {});
    }
    orphan();
}

// Each case starts with owner 42 active, takes a ticket, moves the scope and then asks the binding
// about that old ticket. Two callbacks record when the holder has to clear its state and when it
// has to load again.
TEST(OwnerBindingTest, TheStateFollowsTheOwnerAndAnAnswerOfAnEndedSessionIsDropped)
{
    // What the holder hears on each move of the scope, and whether a job begun before it
    // may still keep its answer.
    const struct {
        const char *name;
        std::function<void(SessionScope &)> move;
        QStringList heard;
        bool earlierAnswerKept;
        // The owner the binding reports after the move. It is empty as soon as a logout begins,
        // although the scope itself keeps the student id until the logout completes.
        std::optional<qint64> owner;
    } cases[] = {
        {"nothing happens", [](SessionScope &) {}, {}, true, 42},
        {"a logout", [](SessionScope &scope) { scope.beginLogout(); }, {u"reset"_s}, false, std::nullopt},
        {"a logout to its end",
         [](SessionScope &scope) {
             scope.beginLogout();
             // Completing the logout adds no second reset, since beginLogout() has already taken
             // the owner away from the binding.
             scope.completeLogout();
         },
         {u"reset"_s},
         false,
         std::nullopt},
        {"the next student signs in",
         [](SessionScope &scope) {
             scope.beginLogout();
             scope.completeLogout();
             scope.activate(77);
         },
         {u"reset"_s, u"start 77"_s},
         false,
         77},
        {"the same student signs in again",
         [](SessionScope &scope) {
             // Here the sign-in follows a logout that was never completed. The reset comes from
             // beginLogout(), so the same student still gets a reset followed by a start.
             scope.beginLogout();
             scope.activate(42);
         },
         {u"reset"_s, u"start 42"_s},
         false,
         42},
        {"the same owner restored over the offline start",
         [](SessionScope &scope) { scope.activate(42); },
         {u"start 42"_s},
         false,
         42},
        {"another owner restored over the offline start",
         [](SessionScope &scope) { scope.activate(77); },
         {u"reset"_s, u"start 77"_s},
         false,
         77},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto scope = std::make_shared<SessionScope>();
        scope->activate(42);
        QStringList heard;
        // The start callback needs the binding, which does not exist yet when the callback is
        // passed to its constructor. The pointer is filled right after construction, so the
        // constructor must not call start, even though a session is already active.
        OwnerBinding *binding = nullptr;
        OwnerBinding owner(
            scope, [&heard] { heard << u"reset"_s; },
            [&heard, &binding] { heard << u"start "_s + binding->owner()->toString(); });
        binding = &owner;
        ASSERT_EQ(kelmor::testing::idOf(owner.owner()), 42);
        // Taken before the move, as a job would do before its first wait.
        const std::optional<SessionSnapshot> ticket = owner.ticket();
        ASSERT_TRUE(owner.holds(ticket));
        c.move(*scope);
        // No event loop runs between the move and this check, so the callbacks have to be called
        // during the move itself.
        EXPECT_EQ(heard, c.heard);
        // Activating 42 over 42 shows that owner and ticket are separate matters: no reset is
        // heard because the owner is the same, yet the old ticket is refused because the session
        // is a new one.
        EXPECT_EQ(owner.holds(ticket), c.earlierAnswerKept);
        EXPECT_EQ(kelmor::testing::idOf(owner.owner()), c.owner);
        if (c.earlierAnswerKept)
            EXPECT_NO_THROW(owner.guard(ticket));
        else
            EXPECT_THROW(owner.guard(ticket), StaleSessionException);
        // A job begun now belongs to the session of now, if any.
        EXPECT_EQ(owner.holds(owner.ticket()), scope->active());
    }

    // Without a session a job has no ticket and nothing it answers is kept.
    auto scope = std::make_shared<SessionScope>();
    int starts = 0;
    // This binding is made over an empty scope, so it has no owner until the first activation,
    // which calls start once.
    OwnerBinding owner(scope, [] {}, [&starts] { ++starts; });
    EXPECT_FALSE(owner.ticket());
    EXPECT_FALSE(owner.holds(std::nullopt));
    EXPECT_THROW(owner.requireTicket(), StaleSessionException);
    scope->activate(5);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(owner.requireTicket().owner().value(), 5);
}

// A route is tied to one session, not to a student. Each case chooses how the screen gets its
// session and what happens to the scope while it is shown, then checks the state, the signal and
// the guard.
TEST(StudentSessionRouteTest, ARouteExpiresForGoodOnceItsSessionMovesOn)
{
    const qint64 student = 48213;
    const qint64 other = 51007;
    auto logout = [](SessionScope &scope) {
        scope.beginLogout();
        scope.completeLogout();
    };
    struct Case {
        const char *name;
        // Gives the session the screen is opened with (from its opener or the scope).
        std::function<std::optional<SessionSnapshot>(SessionScope &)> open;
        // What happens while the screen is shown.
        std::function<void(SessionScope &)> then;
        // False for a route that is already expired when it opens; such a route has nothing left
        // to announce later.
        bool currentAtOpening;
        bool currentAfter;
    };
    const Case cases[] = {
        {"nothing happens", [](SessionScope &scope) { return StudentSessionRoute::openedIn(scope); },
         [](SessionScope &) {}, true, true},
        {"a logout begins", [](SessionScope &scope) { return StudentSessionRoute::openedIn(scope); },
         [](SessionScope &scope) { scope.beginLogout(); }, true, false},
        {"the same student signs in again", [](SessionScope &scope) { return StudentSessionRoute::openedIn(scope); },
         [&](SessionScope &scope) {
             logout(scope);
             scope.activate(student);
         },
         true, false},
        {"opened with the session of an owner who has left since",
         [&](SessionScope &scope) {
             // The snapshot is taken while the first student is signed in and used after another
             // has taken over. openedIn() must keep the session it was passed and not replace it
             // with the current one, or the screen would show the wrong student's data as current.
             const std::optional<SessionSnapshot> passed = scope.currentSnapshot();
             logout(scope);
             scope.activate(other);
             return StudentSessionRoute::openedIn(scope, passed);
         },
         [](SessionScope &) {}, false, false},
        {"opened without a session",
         [&](SessionScope &scope) {
             logout(scope);
             return StudentSessionRoute::openedIn(scope);
         },
         [](SessionScope &scope) { scope.activate(student); }, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto scope = std::make_shared<SessionScope>();
        scope->activate(student);
        // The open function runs before the route is constructed, so any logout or sign-in inside
        // it is already over when the route first looks at the scope.
        StudentSessionRoute route(scope, c.open(*scope));
        EXPECT_EQ(route.routeIsCurrent(), c.currentAtOpening);
        // Attached after construction, so it counts only the changes that come from the moves
        // below.
        QSignalSpy changes(&route, &StudentSessionRoute::routeChanged);

        c.then(*scope);
        EXPECT_EQ(route.routeIsCurrent(), c.currentAfter);
        // Only the step from current to expired is signalled. A logout and new sign-in move the
        // scope three times but give one signal, and a route that opened expired gives none.
        EXPECT_EQ(changes.size(), c.currentAtOpening && !c.currentAfter ? 1 : 0);
        if (c.currentAfter)
            EXPECT_NO_THROW(route.ensureRouteIsCurrent());
        else
            EXPECT_THROW(route.ensureRouteIsCurrent(), StaleSessionException);

        // For the case where nothing happened, this is the move that expires the route: the id is
        // the same, but the session is new.
        scope->activate(student);
        EXPECT_FALSE(route.routeIsCurrent()) << "a later session never makes it current";
    }

    // A screen that has left the navigator is not current, whatever the session.
    auto scope = std::make_shared<SessionScope>();
    scope->activate(student);
    StudentSessionRoute route(scope, StudentSessionRoute::openedIn(*scope));
    QSignalSpy changes(&route, &StudentSessionRoute::routeChanged);
    // The session stays active here, so the expiry can come only from the unmounting.
    route.unmount();
    EXPECT_FALSE(route.routeIsCurrent());
    EXPECT_EQ(changes.size(), 1);
}

TEST(StudentSessionRouteTest, TheScreenShowsThatTheSessionEndedAndTheWayBack)
{
    for (const kelmor::testing::Look &look : kelmor::testing::kLooks) {
        SCOPED_TRACE(look.name);
        auto scope = std::make_shared<SessionScope>();
        scope->activate(48213);
        // Declared before the harness and therefore destroyed after it, so the QML scene never
        // outlives the route it is bound to.
        StudentSessionRoute route(scope, scope->currentSnapshot());
        QmlHarness harness(look.width, look.height);
        ASSERT_TRUE(
            harness.load(QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/core/qml/SessionRouteProbe.qml"))
                             .toString(),
                         {{u"route"_s, QVariant::fromValue<QObject *>(&route)},
                          {u"dark"_s, look.dark},
                          {u"terminal"_s, look.terminal}}))
            << harness.errors().toStdString();
        (void)harness.grab();
        // The expired page must not exist yet, not even hidden, and after the logout the same
        // holds for the content.
        EXPECT_NE(harness.find(u"routeContent"_s), nullptr);
        EXPECT_EQ(harness.find(u"expiredRoutePage"_s), nullptr);

        // Only the beginning of the logout is needed: the page changes without waiting for
        // completeLogout().
        scope->beginLogout();
        kelmor::testing::drainEvents(); // the content goes
        const QImage shot = harness.grab();
        kelmor::testing::keepScreenshot(shot, u"expired-route-page"_s, look);
        EXPECT_EQ(harness.find(u"routeContent"_s), nullptr);
        QQuickItem *text = harness.find(u"expiredRouteText"_s);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isVisible());
        // The wording is compared exactly, so a changed text in the QML has to be changed here
        // too.
        EXPECT_EQ(text->property("text").toString(), u"Сеанс завершён. Откройте профиль заново."_s);
        QQuickItem *back = harness.find(u"expiredBackButton"_s);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->property("text").toString(), u"Назад"_s);
    }
}

} // namespace
