// The root navigator over the root view (KelmorApp.qml): replacing the top route, the
// leave guard behind every back action, the pages that come later, and the shared
// pieces above the pages (snack bars) and beside them (the one-shot timer, the file-open
// dialog).

#include "core/navigation/leave_guard.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/navigation/section_registry.h"
#include "core/platform/qml_open_files_dialog.h"
#include "core/platform/qml_save_path_dialog.h"
#include "core/platform/qt_texts.h"
#include "core/state/core_providers.h"
#include "core/theme/kelm_colors.h"
#include "core/theme/kelm_palette.h"
#include "core/theme/kelm_theme.h"
#include "core/time/qml_one_shot.h"
#include "core/widgets/snack_bars.h"

#include "support/fake_scheduler.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace kelmor;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using kelmor::testing::drainEvents;
using kelmor::testing::FakeScheduler;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;

namespace {

// Names of the routes SetUp registers for these tests. The first two open the same QML file and
// differ just in the dirty property that kPlain presets to false.
const QString kGuarded = u"guarded"_s;
const QString kPlain = u"plainPage"_s;
const QString kAsking = u"askingPage"_s;
const QString kPopupOpener = u"popupOpener"_s;

// The folder and "/core/qml/" are joined as string literals at compile time, so the test pages are
// read from the source tree, whatever directory the test runs in.
QUrl testPage(const char *file)
{
    return QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/core/qml/") + QLatin1String(file));
}

// Gives every test its own engine, window and navigator around the root view, on a clock that the
// test moves by hand. The members are public, so the captureless lambdas that get the fixture as
// an argument can reach them.
class RootNavigatorTest : public ::testing::Test {
public:
    // The order matters: the scheduler goes into the container and the engine before the view
    // loads, the view must exist before its stack can be found, and the navigator is attached to
    // that stack before a test pushes a route.
    void SetUp() override
    {
        // With auto-advance off, time moves when a test calls advanceBy, which lets the checks one
        // millisecond before and at a deadline be exact.
        scheduler->setAutoAdvance(false);
        container = kelmor::testing::makeContainer({.scheduler = scheduler});
        snackBars = container->read(snackBarsProvider);
        harness = std::make_unique<QmlHarness>();
        setQmlScheduler(harness->engine(), scheduler);
        // The view gets a raw pointer to the snack bars; the shared pointer in the fixture keeps
        // the object alive for as long as the view may use it.
        QQuickItem *root = harness->load(u"KelmorApp.qml"_s,
                                         {{u"snackBars"_s, QVariant::fromValue<QObject *>(snackBars.get())}});
        ASSERT_NE(root, nullptr) << harness->errors();
        navigator = container->read(navigatorProvider);
        navigator->attach(harness->find(u"rootStack"_s));
        harness->find(u"rootStack"_s)->forceActiveFocus(); // as the window gives it on start
        navigator->registerRoute(kGuarded, testPage("GuardedPage.qml"));
        navigator->registerRoute(kPlain, testPage("GuardedPage.qml"), {{u"dirty"_s, false}});
        navigator->registerRoute(kAsking, testPage("LeaveDialogPage.qml"));
        navigator->registerRoute(kPopupOpener, testPage("PopupOpenerPage.qml"));
    }

    // Switches the running view to another look. Palette and theme are singletons of this
    // harness's engine, so the change reaches pages that are already open. The content item is
    // sized by hand together with the window, and the grab at the end renders a frame in the new
    // look.
    void applyLook(const Look &look)
    {
        harness->engine().singletonInstance<KelmPalette *>(qmlTypeId("Kelmor", 1, 0, "KelmPalette"))->activate(look.dark);
        harness->engine().singletonInstance<KelmTheme *>(qmlTypeId("Kelmor", 1, 0, "KelmTheme"))->setTerminal(look.terminal);
        harness->window().resize(look.width, look.height);
        harness->window().contentItem()->setSize(QSizeF(look.width, look.height));
        (void)harness->grab();
    }

    // A popup that is not found counts as hidden, so a polling loop may ask for it before it
    // exists.
    bool popupVisible(const QString &name) const
    {
        const QObject *popup = harness->root()->findChild<QObject *>(name);
        return popup && popup->property("visible").toBool();
    }

    // The view and its engine go first, while the objects from the container that the view was
    // given are still there.
    void TearDown() override
    {
        harness.reset();
        container.reset();
    }

    // The page of the last route opened through the push helper, not necessarily the navigator's
    // topmost one: a pop, or a push made directly on the navigator, does not update it.
    QQuickItem *top() const { return navigator->page(currentId()); }
    Navigator::RouteId currentId() const { return current ? current->id : 0; }
    LeaveGuard *guard() const { return top()->property("leaveGuard").value<LeaveGuard *>(); }

    // An ASSERT here leaves just this helper, and the calling test goes on. The grab renders the
    // new page once, so that it is laid out before a test looks for items or sends keys.
    void push(const QString &name)
    {
        current = navigator->push(name);
        ASSERT_TRUE(current.has_value());
        (void)harness->grab();
    }

    // Sends a real mouse click to the middle of the named item. The frame is rendered first so
    // that the position is current, then the centre is mapped from the item's coordinates to the
    // window's: an item 40 by 20 at (100, 50) is clicked at (120, 60).
    void click(const QString &name)
    {
        QQuickItem *target = harness->find(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        (void)harness->grab();
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        drainEvents();
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<SnackBars> snackBars;
    std::unique_ptr<QmlHarness> harness;
    std::shared_ptr<Navigator> navigator;
    // Set by push and left as it is when a page is popped, so currentId() still names the old
    // route afterwards and can be used to check that it has gone.
    std::optional<Navigator::Route> current;
};

TEST_F(RootNavigatorTest, AReplacedRouteLeavesAndTheNewOneTakesItsPlaceWithoutShowingThePageBelow)
{
    // A guarded pointer turns null when its object is deleted, which is how the test later sees
    // that the route's controller and page went with the route.
    QPointer<QObject> controller = new QObject;
    const std::optional<Navigator::Route> first = navigator->push(kPlain, {}, controller);
    ASSERT_TRUE(first.has_value());
    const QPointer<QQuickItem> firstPage = navigator->page(first->id);
    (void)harness->grab();
    QQuickItem *home = harness->find(u"homePage"_s);
    ASSERT_NE(home, nullptr);
    ASSERT_FALSE(home->isVisible());
    // Counts changes of visibility instead of reading the final state: a home page that flashed up
    // for a moment would be hidden again by the time of the check.
    QSignalSpy homeShown(home, &QQuickItem::visibleChanged);

    // Starts as a valid value, so the invalid one expected at the end can only come from the
    // finished route.
    QVariant result = u"not yet"_s;
    bool finished = false;
    // The coroutine takes what it needs as parameters, which are copied into its frame. Captures
    // would live in the temporary lambda object, which is destroyed at the end of this statement
    // while the coroutine is still suspended.
    auto waiting = [](async::Deferred<QVariant> done, QVariant *out, bool *flag) -> QCoro::Task<> {
        *out = co_await done;
        *flag = true;
    }(first->finished, &result, &finished);

    // A page of its own that takes only a title.
    const QString placeholder = u"placeholder"_s;
    navigator->registerRoute(placeholder, modulePage(u"ComingLaterPage.qml"_s));
    const std::optional<Navigator::Route> second = navigator->replace(placeholder, {{u"title"_s, u"Базы данных"_s}});
    ASSERT_TRUE(second.has_value());
    (void)harness->grab();
    drainEvents();
    EXPECT_EQ(homeShown.count(), 0) << "the page below never shows";
    // Depth counts the pages above the home page: 0 with home alone, 1 with one page over it.
    // Replacing one page by another therefore leaves it at 1.
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(navigator->currentRoute(), placeholder);
    EXPECT_FALSE(navigator->isActive(first->id));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(result.isValid()) << "the replaced route finishes with null";
    EXPECT_TRUE(controller.isNull());
    EXPECT_TRUE(firstPage.isNull());
    EXPECT_EQ(harness->find(u"comingLaterPage"_s)->property("title").toString(), u"Базы данных"_s);

    // A route that cannot be built changes nothing; with only the home page it is a push.
    QPointer<QObject> unwanted = new QObject;
    // The controller is handed over by the call itself, not by its success: it is deleted even
    // though no page was opened for it. The events are drained before the check so that a deferred
    // deletion has run.
    EXPECT_FALSE(navigator->replace(u"noSuchRoute"_s, {}, unwanted).has_value());
    drainEvents();
    EXPECT_TRUE(unwanted.isNull());
    EXPECT_TRUE(navigator->isCurrent(second->id));
    // Now only the home page is left, at depth 0. Since home itself is not replaced, the next call
    // raises the depth to 1.
    navigator->popToFirst();
    EXPECT_TRUE(navigator->replace(placeholder).has_value());
    EXPECT_EQ(navigator->depth(), 1);
}

// Runs the same exchange for every way back: the first action asks, a second one during the
// question adds nothing, a refusal keeps the page, the next action asks again, and consent pops
// the page. The round ends at depth 0, where the next way starts.
TEST_F(RootNavigatorTest, EscapeTheBackKeyAndTheBackButtonEachAskTheLeaveGuard)
{
    struct Way {
        const char *name;
        std::function<void(RootNavigatorTest &)> act;
    };
    const std::vector<Way> ways = {
        {"Escape", [](RootNavigatorTest &t) { QTest::keyClick(&t.harness->window(), Qt::Key_Escape); }},
        {"back key", [](RootNavigatorTest &t) { QTest::keyClick(&t.harness->window(), Qt::Key_Back); }},
        {"back button", [](RootNavigatorTest &t) { t.click(u"pageBackButton"_s); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        push(kGuarded);
        // The guard belongs to the page just pushed, so the spy has to be made again in every
        // round, after the push.
        QSignalSpy asked(guard(), &LeaveGuard::leaveRequested);
        way.act(*this);
        ASSERT_EQ(asked.count(), 1);
        EXPECT_TRUE(navigator->isCurrent(currentId())) << "the page waits for the answer";
        EXPECT_TRUE(guard()->asking());
        way.act(*this); // while the question is open, nothing more is asked
        // The count was already 1 before the second action, so this bound means that the action
        // added no request.
        EXPECT_LE(asked.count(), 1);

        // A refusal keeps the page; the next attempt asks again and a later "yes" pops it.
        guard()->refuse();
        // The answer may travel through the event loop, so the events are drained before the page
        // is checked; without this a page about to close could still look as if it had stayed.
        drainEvents();
        EXPECT_TRUE(navigator->isCurrent(currentId()));
        EXPECT_FALSE(guard()->asking());
        way.act(*this);
        ASSERT_EQ(asked.count(), 2);
        const Navigator::RouteId id = currentId();
        guard()->allow();
        drainEvents();
        EXPECT_FALSE(navigator->isActive(id));
        EXPECT_EQ(navigator->depth(), 0);
    }

    // Without edits the guard lets the page go at once.
    push(kPlain);
    QTest::keyClick(&harness->window(), Qt::Key_Escape);
    drainEvents();
    EXPECT_EQ(navigator->depth(), 0);
}

TEST_F(RootNavigatorTest, TheLeaveDialogIsAnsweredFromTheKeyboard)
{
    for (const Look &look : kelmor::testing::kLooks) {
        SCOPED_TRACE(look.name);
        applyLook(look);
        push(kAsking);
        // True once the dialog is visible and its stay button has both the focus and the visible
        // focus mark. It is polled, because opening a popup can take several frames, and every
        // attempt renders one. The button is looked up anew each time, as it may not exist at
        // first.
        const auto stayFocused = [&] {
            (void)harness->grab();
            QQuickItem *stay = harness->find(u"leaveDialogStay"_s);
            return popupVisible(u"leaveDialog"_s) && stay && stay->hasActiveFocus()
                   && stay->property("visualFocus").toBool();
        };
        // The same key means two things in this test: on the page it asks to leave, in the open
        // dialog it answers "stay".
        QTest::keyClick(&harness->window(), Qt::Key_Escape);
        ASSERT_TRUE(kelmor::testing::runUntil(stayFocused))
            << "the stay button holds the focus; dialog shown: " << popupVisible(u"leaveDialog"_s) << ", asking: "
            << guard()->asking() << ", focus on: "
            << (harness->window().activeFocusItem() ? harness->window().activeFocusItem()->metaObject()->className() : "none");
        kelmor::testing::keepScreenshot(harness->grab(), u"leave-dialog"_s, look);
        // Escape answers "stay": the page is still there.
        QTest::keyClick(&harness->window(), Qt::Key_Escape);
        // The dialog has to be out of sight before the next Escape, which is meant for the page
        // and not for a dialog still on its way out.
        ASSERT_TRUE(kelmor::testing::runUntil([&] {
            (void)harness->grab();
            return !popupVisible(u"leaveDialog"_s);
        }));
        EXPECT_TRUE(navigator->isCurrent(currentId()));
        EXPECT_FALSE(guard()->asking());
        // Asked again: Tab to "Закрыть", Enter leaves.
        QTest::keyClick(&harness->window(), Qt::Key_Escape);
        ASSERT_TRUE(kelmor::testing::runUntil(stayFocused));
        QTest::keyClick(&harness->window(), Qt::Key_Tab);
        ASSERT_TRUE(harness->find(u"leaveDialogLeave"_s)->hasActiveFocus());
        QTest::keyClick(&harness->window(), Qt::Key_Return);
        drainEvents();
        EXPECT_EQ(navigator->depth(), 0);
        (void)harness->grab();
    }
}

// A page opened from a popup of either theme (a menu's entry, a sheet's or a dialog's
// button) holds the keyboard once the popup has closed, whether the choice opens it before
// the popup closes or after: Escape goes back at once, and no ring shows before the
// keyboard moves. Back below, the control that opened the popup holds it with its ring.
TEST_F(RootNavigatorTest, APageOpenedFromAPopupHoldsTheKeyboardOnceThePopupHasClosed)
{
    QQuickWindow &window = harness->window();
    // isAncestorOf is false for the item itself, so equality is tested separately. A null inner
    // item, when nothing holds the focus, gives false.
    const auto within = [](QQuickItem *outer, QQuickItem *inner) { return inner && (inner == outer || outer->isAncestorOf(inner)); };
    for (const char *name : {"openerMenu", "openerSheet", "openerDialog", "openerTeacherSheet", "openerTeacherDialog"}) {
        // Both orders matter because the closing popup hands the focus back: closed first, it may
        // do so while the new page opens; opened first, it does so when the new page is already
        // there and could lose the keyboard to the opener underneath. Five popups in two orders
        // make ten rounds.
        for (const bool closeFirst : {false, true}) {
            SCOPED_TRACE(std::string(name) + (closeFirst ? ", closed first" : ", opened first"));
            push(kPopupOpener);
            // Kept now, because pushing the second page overwrites what currentId() returns.
            const Navigator::RouteId belowId = currentId();
            QQuickItem *below = top();
            auto *opener = below->findChild<QQuickItem *>(u"popupOpener"_s);
            QObject *popup = below->findChild<QObject *>(QString::fromLatin1(name));
            ASSERT_TRUE(opener && popup);
            // The focus reason matters: focus that arrives by Tab turns on visualFocus, the ring
            // which the opener must show again at the end of the round.
            opener->forceActiveFocus(Qt::TabFocusReason);
            QMetaObject::invokeMethod(popup, "open");
            ASSERT_TRUE(kelmor::testing::runUntil([&] {
                (void)harness->grab();
                return popup->property("opened").toBool();
            }));
            // An open popup's items sit in the window's overlay and not under the page that
            // declares it, so focus inside the popup is focus outside the page.
            ASSERT_FALSE(within(below, window.activeFocusItem())) << "the popup holds the keyboard";
            if (closeFirst)
                QMetaObject::invokeMethod(popup, "close");
            push(kPlain);
            if (!closeFirst)
                QMetaObject::invokeMethod(popup, "close");
            // Waits until the popup is no longer visible, past any closing animation, since the
            // focus may change hands up to that moment.
            ASSERT_TRUE(kelmor::testing::runUntil([&] {
                (void)harness->grab();
                return !popup->property("visible").toBool();
            }));
            drainEvents();
            QQuickItem *holder = window.activeFocusItem();
            EXPECT_TRUE(within(top(), holder)) << "the keyboard is with " << holder;
            EXPECT_FALSE(holder && holder->property("visualFocus").toBool()) << "no ring before the keyboard moves";

            QTest::keyClick(&window, Qt::Key_Escape);
            drainEvents();
            ASSERT_TRUE(navigator->isCurrent(belowId)) << "Escape went back";
            (void)harness->grab();
            EXPECT_TRUE(opener->hasActiveFocus()) << "the keyboard went to " << window.activeFocusItem();
            EXPECT_TRUE(opener->property("visualFocus").toBool());
            // Escape has removed the upper page; this removes the page with the popups, so that
            // the next round starts from home again.
            navigator->pop();
            drainEvents();
        }
    }
}

// Walks the list of routes the program declares. SetUp registers none of these itself, so the
// check of hasRoute shows that the navigator from the container brings them along.
TEST_F(RootNavigatorTest, EveryRouteToComeOpensItsComingLaterPageWithItsTitle)
{
    for (const ComingLaterRoute &route : comingLaterRoutes()) {
        SCOPED_TRACE(route.name.toStdString());
        ASSERT_TRUE(navigator->hasRoute(route.name));
        push(route.name);
        QQuickItem *page = harness->find(u"comingLaterPage"_s);
        ASSERT_NE(page, nullptr);
        // A route listed without a title is checked just for opening the right page and showing
        // its text.
        if (!route.title.isEmpty()) {
            EXPECT_EQ(page->property("title").toString(), route.title);
        }
        EXPECT_TRUE(harness->find(u"comingLaterText"_s)->isVisible());
        click(u"backButton"_s);
        EXPECT_EQ(navigator->depth(), 0) << "its back button goes through the navigator";
    }
    // A page registered with its own title; a caller's title wins.
    const QString later = u"later"_s;
    // The properties given here are defaults for the route. Pushed without any, the page shows
    // "Журнал"; pushed with a title of its own, it shows the caller's.
    navigator->registerRoute(later, modulePage(u"ComingLaterPage.qml"_s), {{u"title"_s, u"Журнал"_s}});
    push(later);
    EXPECT_EQ(harness->find(u"comingLaterPage"_s)->property("title").toString(), u"Журнал"_s);
    click(u"backButton"_s);
    EXPECT_EQ(navigator->depth(), 0);
    // Pushed directly on the navigator, because the fixture's helper takes no properties.
    ASSERT_TRUE(navigator->push(later, {{u"title"_s, u"Операционные системы"_s}}).has_value());
    EXPECT_EQ(harness->find(u"comingLaterPage"_s)->property("title").toString(), u"Операционные системы"_s);
}

// The queue is followed on the fake clock. Four messages are posted at time 0, the third for 1 s
// and the others for the default 4 s, so they are on show from 0 to 4 s, 4 to 8 s, 8 to 9 s and 9
// to 13 s. Time starts for a message when it appears, not when it is posted.
TEST_F(RootNavigatorTest, SnackBarsShowOneAtATimeInOrderForTheirTimeAboveThePages)
{
    push(kPlain);
    QQuickItem *bar = harness->find(u"snackBar"_s);
    ASSERT_NE(bar, nullptr);
    // Returns the text on show, or an empty string when the bar is hidden, so one comparison
    // covers both visibility and content. It renders a frame first to bring the bar up to date.
    const auto shown = [&]() -> QString {
        (void)harness->grab();
        return bar->isVisible() ? harness->find(u"snackBarText"_s)->property("text").toString() : QString();
    };
    EXPECT_EQ(shown(), QString());

    // Posted as its page closes: it stays on the page below.
    snackBars->show(u"Черновик сохранён."_s, SnackBars::Tone::Success);
    snackBars->show(u"Не удалось скачать файл."_s, SnackBars::Tone::Failure);
    snackBars->show(u"Лекция: файл не найден"_s, SnackBars::Tone::Plain, 1s);
    navigator->pop();
    drainEvents();
    EXPECT_EQ(shown(), u"Черновик сохранён."_s);
    // The message on show is not counted: three posted, one visible, two waiting.
    EXPECT_EQ(snackBars->waiting(), 2);
    // The snack bar never takes the keyboard: the focus stays where the page left it.
    QQuickItem *focused = harness->window().activeFocusItem();
    snackBars->show(u"Ещё одно сообщение"_s);
    // Ends the first message's 4 s, so the focus is compared across a change of message and not
    // just while one stands still.
    scheduler->advanceBy(4s);
    (void)harness->grab();
    EXPECT_EQ(harness->window().activeFocusItem(), focused);
    EXPECT_FALSE(harness->find(u"snackBarHost"_s)->isAncestorOf(focused));
    EXPECT_EQ(shown(), u"Не удалось скачать файл."_s);

    EXPECT_EQ(snackBars->tone(), SnackBars::Tone::Failure);
    // Stops 1 ms short of the second message's 4 s; the next millisecond brings the third one. The
    // pair 999 ms and 1 ms below does the same for the message with its own time of 1 s.
    scheduler->advanceBy(3999ms);
    EXPECT_EQ(shown(), u"Не удалось скачать файл."_s) << "4 s by default";
    scheduler->advanceBy(1ms);
    EXPECT_EQ(shown(), u"Лекция: файл не найден"_s);
    scheduler->advanceBy(999ms);
    EXPECT_EQ(shown(), u"Лекция: файл не найден"_s);
    scheduler->advanceBy(1ms);
    EXPECT_EQ(shown(), u"Ещё одно сообщение"_s) << "1 s when the poster says so";
    scheduler->advanceBy(4s);
    EXPECT_EQ(shown(), QString());

    // Each style, in a narrow and a wide window.
    for (const Look &look : kelmor::testing::kLooks) {
        SCOPED_TRACE(look.name);
        applyLook(look);
        for (const auto &[tone, name] : {std::pair{SnackBars::Tone::Plain, "plain"}, std::pair{SnackBars::Tone::Success, "green"},
                                         std::pair{SnackBars::Tone::Failure, "red"}}) {
            snackBars->show(u"Перемещение сохранено на устройстве. Синхронизация при восстановлении сети."_s, tone);
            (void)harness->grab();
            // The message is long on purpose: in the narrow window it has to fit the width instead
            // of running out of it.
            EXPECT_LE(bar->width(), look.width);
            kelmor::testing::keepScreenshot(harness->grab(), u"snack-bar-"_s + QLatin1String(name), look);
            // Dismissed by hand, since the clock stands still here and the next tone would
            // otherwise wait in the queue behind this one.
            snackBars->dismiss();
        }
    }
}

TEST(OneShotTimerTest, FiresOnceAndNeverAfterItsItemIsGone)
{
    const auto scheduler = std::make_shared<FakeScheduler>();
    scheduler->setAutoAdvance(false);
    QmlHarness probe;
    setQmlScheduler(probe.engine(), scheduler);
    QQuickItem *item = probe.load(testPage("OneShotProbe.qml").toString());
    ASSERT_NE(item, nullptr) << probe.errors();
    // Read from the item on every use and not stored: later in the test the timer is destroyed,
    // and a stored pointer would dangle where the property gives null.
    const auto timer = [item] { return item->property("timer").value<QObject *>(); };
    ASSERT_NE(timer(), nullptr);
    // The probe's timer is due after 2 s: nothing at 1999 ms, fired at 2000 ms.
    scheduler->advanceBy(1999ms);
    EXPECT_EQ(item->property("fired").toInt(), 0);
    EXPECT_TRUE(timer()->property("running").toBool());
    scheduler->advanceBy(1ms);
    EXPECT_EQ(item->property("fired").toInt(), 1);
    // Five more intervals of 2 s pass; a repeating timer would have counted up to 6.
    scheduler->advanceBy(10s);
    EXPECT_EQ(item->property("fired").toInt(), 1) << "once";
    EXPECT_FALSE(timer()->property("running").toBool());

    // Started again, then its item goes before its time: nothing fires, nothing is left.
    QMetaObject::invokeMethod(timer(), "start");
    EXPECT_EQ(scheduler->pendingTimers(), 1);
    // Clearing this property takes the timer's item away while its timer is pending. The events
    // are drained so that the deletion has happened before the clock moves past the due time.
    item->setProperty("placed", false);
    drainEvents();
    EXPECT_EQ(timer(), nullptr);
    scheduler->advanceBy(10s);
    EXPECT_EQ(item->property("fired").toInt(), 1);
    EXPECT_EQ(scheduler->pendingTimers(), 0);
}

// Tells three outcomes apart: an error, a success with files, and a success with an empty
// optional, which is a cancel.
TEST(OpenFilesDialogTest, AsksForFilesAndTellsACancelFromAChoice)
{
    kelmor::testing::TempAppDir dir;
    ASSERT_TRUE(dir.writeFile(u"course.zip"_s, QByteArray(1234, 'z')));
    ASSERT_TRUE(dir.writeFile(u"notes.pdf"_s, QByteArray(10, 'p')));
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        // Declared before the dialog, so it is destroyed after it: the dialog works with pointers
        // to this engine and window.
        QmlHarness harness;
        QmlOpenFilesDialog dialog(&harness.engine(), &harness.window());
        // A QCoro task starts running at the call and comes back at its first suspension, so the
        // dialog can open while the test goes on. The task is kept and awaited after the user's
        // choice has been played.
        QCoro::Task<OpenFilesDialog::Answer> asking =
            dialog.chooseFiles({u"Импорт курса"_s, false, QStringList{u"zip"_s}});
        QObject *open = nullptr;
        ASSERT_TRUE(kelmor::testing::runUntil([&] {
            open = harness.window().findChild<QObject *>(u"openFilesDialog"_s);
            return open && open->property("visible").toBool();
        }));
        EXPECT_EQ(open->property("title").toString(), u"Импорт курса"_s);
        // The filter text is built from the plain extension: "zip" becomes the label in capitals
        // followed by the pattern.
        EXPECT_EQ(open->property("nameFilters").toStringList(), QStringList{u"ZIP (*.zip)"_s});
        QObject *shown = nullptr;
        // The object found above is the QML dialog; the popup drawn in the window is a separate
        // object of a private Qt class, so it is recognised by its class name. Choosing and
        // cancelling are played on that popup, as its own buttons would do.
        for (QObject *candidate : harness.window().findChildren<QObject *>())
            if (candidate->inherits("QQuickFileDialogImpl"))
                shown = candidate;
        ASSERT_NE(shown, nullptr);
        if (accept) {
            shown->setProperty("selectedFile", QUrl::fromLocalFile(dir.filePath(u"course.zip"_s)));
            QMetaObject::invokeMethod(shown, "accept");
        } else {
            QMetaObject::invokeMethod(shown, "reject");
        }
        const OpenFilesDialog::Answer answer = kelmor::testing::runTask(std::move(asking));
        ASSERT_TRUE(answer.isOk());
        if (accept) {
            ASSERT_TRUE(answer.value().has_value());
            // A picked file carries its full path, its bare name and its size in bytes, here the
            // 1234 written at the start.
            EXPECT_EQ(*answer.value(), (QList<PickedFile>{{dir.filePath(u"course.zip"_s), u"course.zip"_s, 1234}}));
        } else {
            EXPECT_FALSE(answer.value().has_value()) << "a cancel is no failure";
        }
    }
    // Without the window there is nothing to ask with: a failure, not a cancel.
    QmlOpenFilesDialog orphan(nullptr, nullptr);
    QCoro::Task<OpenFilesDialog::Answer> asking = orphan.chooseFiles({u"Файлы"_s, true, {}});
    EXPECT_TRUE(kelmor::testing::runTask(std::move(asking)).isError());
}

// Whether the dialog answered (a choice or a cancel) rather than failed.
QCoro::Task<bool> answeredSave(QmlSavePathDialog &dialog)
{
    // The dialog comes in by reference and is used across a suspension, so it must outlive the
    // task returned here.
    QCoro::Task<Result<std::optional<QString>, SavePathDialogError>> asking =
        dialog.choosePath({u"Сохранить"_s, u"course.zip"_s, u"zip"_s});
    const Result<std::optional<QString>, SavePathDialogError> answer = co_await std::move(asking);
    co_return answer.isOk();
}
// Gives the same task type as answeredSave, so a caller can choose between the two in one
// conditional expression. Here too the dialog must outlive the task.
QCoro::Task<bool> answeredOpen(QmlOpenFilesDialog &dialog)
{
    QCoro::Task<OpenFilesDialog::Answer> asking = dialog.chooseFiles({u"Импорт"_s, false, QStringList{u"zip"_s}});
    const OpenFilesDialog::Answer answer = co_await std::move(asking);
    co_return answer.isOk();
}

// Qt Quick's own file dialog once it stands open in the harness's window, or null.
QObject *openedFileDialog(QmlHarness &harness)
{
    // Asks for "opened" and not just "visible": a popup is visible while its opening animation
    // runs, but opened once that has ended.
    for (QObject *candidate : harness.window().findChildren<QObject *>())
        if (candidate->inherits("QQuickFileDialogImpl") && candidate->property("opened").toBool())
            return candidate;
    return nullptr;
}

// The file dialogs (Qt Quick's own where the desktop offers none) take the keyboard while
// they are open; closed either way, they give it back to the control that held it, so
// that Escape still leaves the page and Tab goes on from there. Opened from a themed
// dialog that is closing (a choice confirmed there), they give it to the control that
// dialog gives it back to.
TEST(OpenFilesDialogTest, EitherFileDialogGivesTheKeyboardBackWhenItCloses)
{
    kelmor::testing::TempAppDir dir;
    ASSERT_TRUE(dir.writeFile(u"course.zip"_s, QByteArray(10, 'z')));
    struct Case {
        bool fromDialog;
        bool saving;
        bool accept;
    };
    // All eight combinations of the three flags: with or without a themed dialog before it, save
    // or open, chosen or cancelled.
    for (const Case c : {Case{false, true, true}, Case{false, true, false}, Case{false, false, true},
                         Case{false, false, false}, Case{true, true, true}, Case{true, true, false},
                         Case{true, false, true}, Case{true, false, false}}) {
        const bool fromDialog = c.fromDialog;
        const bool saving = c.saving;
        const bool accept = c.accept;
        SCOPED_TRACE(std::string(fromDialog ? "from a dialog, " : "") + (saving ? "save" : "open")
                     + (accept ? ", chosen" : ", cancelled"));
        QmlHarness harness;
        QQuickItem *root = harness.load(testPage("PopupSample.qml").toString(), {{"dark", false}, {"terminal", false}});
        ASSERT_TRUE(root) << harness.errors().toStdString();
        auto *owner = qobject_cast<QQuickItem *>(root->findChild<QObject *>(u"tipButton"_s));
        ASSERT_TRUE(owner);
        // Focus by Tab gives the button its ring at the start; without it the last check of the
        // round would have no ring to find again.
        owner->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_EQ(harness.window().activeFocusItem(), owner);
        QObject *confirm = root->findChild<QObject *>(u"sampleDialog"_s);
        ASSERT_TRUE(confirm);
        if (fromDialog) {
            QMetaObject::invokeMethod(confirm, "open");
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return confirm->property("opened").toBool(); }));
            auto *box = confirm->property("buttonBox").value<QQuickItem *>();
            ASSERT_TRUE(box);
            QQuickItem *ok = nullptr;
            // Takes the first button found in the box. The focus is then put on it, as for a user
            // who confirms from the keyboard, so the file dialog opens while the focus is inside a
            // closing popup and not on the owner.
            for (QQuickItem *button : box->findChildren<QQuickItem *>())
                if (button->inherits("QQuickAbstractButton") && !ok)
                    ok = button;
            ASSERT_TRUE(ok);
            ok->forceActiveFocus(Qt::TabFocusReason);
            QMetaObject::invokeMethod(confirm, "accept"); // closes, and the file dialog opens at once
        }
        QmlSavePathDialog saveDialog(&harness.engine(), &harness.window());
        QmlOpenFilesDialog openDialog(&harness.engine(), &harness.window());
        // Declared after both dialogs and therefore destroyed before them, because the coroutine
        // holds a reference to one of them. Just one of the two is asked in a round.
        kelmor::testing::StartedTask<bool> asking(saving ? answeredSave(saveDialog) : answeredOpen(openDialog));
        QObject *shown = nullptr;
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return (shown = openedFileDialog(harness)) != nullptr; }));
        EXPECT_NE(harness.window().activeFocusItem(), owner) << "the dialog holds the keyboard";
        // The user takes a while to choose: the themed dialog is gone by then.
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !confirm->property("visible").toBool(); }));
        if (accept) {
            shown->setProperty("selectedFile", QUrl::fromLocalFile(dir.filePath(u"course.zip"_s)));
            QMetaObject::invokeMethod(shown, "accept");
        } else {
            QMetaObject::invokeMethod(shown, "reject");
        }
        // The popup may be deleted while the loop below waits for it. The guarded pointer then
        // becomes null, where the plain one would dangle.
        const QPointer<QObject> closing = shown;
        const QString name = saving ? u"savePathDialog"_s : u"openFilesDialog"_s;
        // The focus is worth checking once everything has settled: the answer has arrived, Qt's
        // popup is hidden or deleted, the QML dialog created for the question is gone, and the
        // themed dialog is closed.
        ASSERT_TRUE(kelmor::testing::runUntil([&] {
            return asking.isDone() && (!closing || !closing->property("visible").toBool())
                   && harness.window().findChild<QObject *>(name) == nullptr && !confirm->property("visible").toBool();
        }));
        drainEvents();
        EXPECT_TRUE(asking.result());
        EXPECT_EQ(harness.window().activeFocusItem(), owner);
        // With the ring it showed before: the keyboard user sees where it is.
        EXPECT_TRUE(owner->property("visualFocus").toBool());
    }
}

// Every visible text of `item` and the items under it, with the item that shows it.
void collectTexts(QQuickItem *item, QList<std::pair<QString, QQuickItem *>> &texts)
{
    // A hidden or fully transparent item ends the walk for its whole subtree. That matters for
    // opacity, since a child's own value stays 1 under a transparent parent.
    if (!item->isVisible() || item->opacity() == 0)
        return;
    const QVariant text = item->property("text");
    // Items without a text property give an invalid value and are passed over. A button and the
    // label inside it can both carry the same text, so one caption may be listed twice with
    // different items.
    if (text.typeId() == QMetaType::QString && !text.toString().trimmed().isEmpty())
        texts.append({text.toString(), item});
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

// Qt Quick's own file dialogs (drawn where the desktop offers none) speak Russian with
// the texts the program loads at start-up: none of their labels and buttons is left in
// English, and a file's size reads in Russian units. Only what the user's folders and
// files are called may be Latin. They wear the active look: its surface, its accent on
// the buttons, the size and the date of a row apart at any width, and the theme's ring on
// each control Tab reaches.
TEST(OpenFilesDialogTest, EitherFileDialogSpeaksRussian)
{
    kelmor::testing::TempAppDir home;
    // HOME and the default locale belong to the whole process. The destructor puts them back even
    // when an ASSERT leaves the test early, so later tests do not inherit them. It must be created
    // before the lines that change them, because its members read the old values.
    struct Restore {
        QByteArray home = qgetenv("HOME");
        QLocale locale;
        ~Restore()
        {
            qputenv("HOME", home);
            QLocale::setDefault(locale);
        }
    } restore;
    qputenv("HOME", home.path().toLocal8Bit());
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    ASSERT_TRUE(QDir(home.path()).mkpath(u"Documents/Курсы"_s));
    ASSERT_TRUE(home.writeFile(u"Documents/course.zip"_s, QByteArray(1234, 'z')));
    QObject texts;
    installQtTexts(&texts);
    // The dialog may show every folder of the path as a text of its own, so each part is allowed
    // singly: "/tmp/abc" gives "tmp" and "abc".
    QStringList ours = QDir::cleanPath(home.path()).split(u'/', Qt::SkipEmptyParts);
    // The proposed name and the file type come from the program.
    ours << u"Documents"_s << u"course.zip"_s << u"ZIP (*.zip)"_s;
    for (const Look &look : kelmor::testing::kLooks) {
        for (const bool saving : {true, false}) {
            SCOPED_TRACE(std::string(look.name) + (saving ? " save" : " open"));
            QmlHarness harness(look.width, look.height);
            QQuickItem *root = harness.load(testPage("PopupSample.qml").toString(),
                                            {{"dark", look.dark}, {"terminal", look.terminal}});
            ASSERT_TRUE(root) << harness.errors().toStdString();
            QmlSavePathDialog saveDialog(&harness.engine(), &harness.window());
            QmlOpenFilesDialog openDialog(&harness.engine(), &harness.window());
            kelmor::testing::StartedTask<bool> asking(saving ? answeredSave(saveDialog) : answeredOpen(openDialog));
            QObject *dialog = nullptr;
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return (dialog = openedFileDialog(harness)) != nullptr; }));
            // The list of files; the popup's own item holds it, the header and the footer.
            auto *content = dialog->property("contentItem").value<QQuickItem *>();
            // The parent item is the root for the search of texts below, so that the header and
            // footer are covered as well as the list.
            ASSERT_TRUE(content && content->parentItem());
            QQuickItem *shown = content->parentItem();
            // Its list of files is filled from a worker.
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return content->property("count").toInt() == 2; }));
            drainEvents();
            QList<std::pair<QString, QQuickItem *>> shownTexts;
            collectTexts(shown, shownTexts);
            QStringList english;
            for (const auto &[text, item] : shownTexts) {
                // The rows of the list are the user's files: their names, sizes and dates.
                if (content->isAncestorOf(item))
                    continue;
                // One Latin letter is enough to report a text, unless the whole text equals an
                // allowed one: "Documents" passes, "Open Documents" does not.
                if (!ours.contains(text) && text.contains(QRegularExpression(u"[A-Za-z]"_s)))
                    english << text;
            }
            EXPECT_TRUE(english.isEmpty()) << english.join(u" | "_s).toStdString();
            // The chosen row (the first, the proposed file or the folder) reads against its tint.
            QQuickItem *chosen = nullptr;
            // The rows are children of the list's inner content item, not of the list itself. The
            // highlight may come after the rows do, so it is polled.
            ASSERT_TRUE(kelmor::testing::runUntil([&] {
                for (QQuickItem *row : content->property("contentItem").value<QQuickItem *>()->childItems())
                    if (row->property("highlighted").toBool())
                        chosen = row;
                return chosen != nullptr;
            }));
            const QImage picture = harness.grab();
            const qreal dpr = picture.devicePixelRatio();
            // Samples the row's background 4 units in from its top right corner. The image is in
            // device pixels, so the scene position is scaled: (296, 4) is read at (592, 8) when
            // the ratio is 2.
            const QColor tint = picture.pixelColor((chosen->mapToScene(QPointF(chosen->width() - 4, 4)) * dpr).toPoint());
            QList<std::pair<QString, QQuickItem *>> rowTexts;
            collectTexts(chosen, rowTexts);
            ASSERT_FALSE(rowTexts.isEmpty());
            for (const auto &[text, item] : rowTexts) {
                // Items without a colour of their own, such as a control around its label, have
                // nothing to compare with the tint.
                if (item->property("color").isValid()) {
                    EXPECT_GE(kelmor::testing::contrast(item->property("color").value<QColor>(), tint), 3.0)
                        << text.toStdString();
                }
            }
            QStringList chosenTexts;
            for (const auto &[text, item] : rowTexts)
                chosenTexts << text;
            // The 1234 bytes read as 1.2 kilobytes, with the decimal comma and the unit in
            // Russian. A folder has no such size, so this also shows that the highlighted row is
            // the file.
            EXPECT_TRUE(chosenTexts.contains(u"1,2 КБ"_s)) << chosenTexts.join(u" | "_s).toStdString();
            // Compares every pair once, as j starts after i: three texts make three pairs. The
            // rectangles are mapped to the scene first, because the items may have different
            // parents and their own coordinates would not be comparable.
            for (qsizetype i = 0; i < rowTexts.size(); ++i) {
                for (qsizetype j = i + 1; j < rowTexts.size(); ++j) {
                    QQuickItem *a = rowTexts[i].second;
                    QQuickItem *b = rowTexts[j].second;
                    const QRectF first = a->mapRectToScene(QRectF(0, 0, a->width(), a->height()));
                    const QRectF second = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
                    EXPECT_FALSE(first.intersects(second))
                        << rowTexts[i].first.toStdString() << " runs into " << rowTexts[j].first.toStdString();
                }
            }
            const KelmColors &colors = look.dark ? KelmColors::dark() : KelmColors::light();
            auto *surface = dialog->property("background").value<QQuickItem *>();
            ASSERT_TRUE(surface);
            EXPECT_EQ(surface->property("color").value<QColor>(), colors.surface);
            QList<QQuickItem *> buttons;
            // Narrows the matches to the button itself, as its label can show the same word.
            // Exactly one must remain, since its rectangle is scanned below.
            for (const auto &[text, item] : shownTexts)
                if (item->inherits("QQuickAbstractButton") && text == u"Отмена"_s)
                    buttons << item;
            ASSERT_EQ(buttons.size(), 1);
            const QImage withButtons = harness.grab();
            bool accentShown = false;
            const QRectF cancel = buttons.first()->mapRectToScene(QRectF(0, 0, buttons.first()->width(), buttons.first()->height()));
            // Walks along the middle of the button, where the line crosses the letters, until one
            // pixel has the exact accent colour. One is enough: the edges of letters are blended
            // with the background, so most pixels of the text can differ from it.
            for (int x = int(cancel.left()); x < int(cancel.right()) && !accentShown; ++x)
                accentShown = withButtons.pixelColor((QPointF(x, cancel.center().y()) * dpr).toPoint()) == colors.blueText;
            EXPECT_TRUE(accentShown) << "the buttons read in the theme's accent";
            // Tab walks the dialog; the control it reaches (the list: its current row) wears the ring.
            QObject *ring = dialog->findChild<QObject *>(u"fileDialogFocusRing"_s);
            ASSERT_TRUE(ring);
            // Four steps of Tab, and after each the focus must still be inside the dialog and not
            // on the page behind it.
            for (int step = 0; step < 4; ++step) {
                QTest::keyClick(&harness.window(), Qt::Key_Tab);
                drainEvents();
                QQuickItem *holder = harness.window().activeFocusItem();
                ASSERT_TRUE(holder && shown->isAncestorOf(holder));
                // When the list has the focus, the ring belongs on its current row and not around
                // the whole list.
                if (holder == content)
                    holder = content->property("currentItem").value<QQuickItem *>();
                auto *ringItem = qobject_cast<QQuickItem *>(ring);
                EXPECT_TRUE(ringItem->isVisible()) << holder->metaObject()->className();
                EXPECT_EQ(ringItem->parentItem(), holder) << holder->metaObject()->className();
            }
            kelmor::testing::keepScreenshot(harness.grabPainted(), saving ? u"save-dialog"_s : u"open-dialog"_s, look);
            // Ends the question before the round does, so the coroutine has finished by the time
            // the dialogs and the harness it uses are destroyed.
            QMetaObject::invokeMethod(dialog, "reject");
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return asking.isDone(); }));
        }
    }
}

// The dialog opens where the user's files are: in Documents, or at home when there is no
// Documents folder (not in the working directory of the process).
TEST(OpenFilesDialogTest, OpensInDocumentsOrAtHomeWithoutThem)
{
    kelmor::testing::TempAppDir home;
    // Puts HOME back when the test ends, by whatever way it leaves, as the variable is shared by
    // the whole process.
    struct HomeBack {
        QByteArray saved = qgetenv("HOME");
        ~HomeBack() { qputenv("HOME", saved); }
    } homeBack;
    qputenv("HOME", home.path().toLocal8Bit());
    struct Case {
        bool documents;
        QString folder;
    };
    // The order matters: both rounds share one home, and the second creates Documents in it, so
    // the round without that folder has to come first.
    for (const Case &c : {Case{false, home.path()}, Case{true, home.filePath(u"Documents"_s)}}) {
        SCOPED_TRACE(c.documents);
        if (c.documents) {
            ASSERT_TRUE(QDir(home.path()).mkdir(u"Documents"_s));
        }
        QmlHarness harness;
        QmlOpenFilesDialog dialog(&harness.engine(), &harness.window());
        QCoro::Task<OpenFilesDialog::Answer> asking = dialog.chooseFiles({u"Выбрать файлы"_s, true, {}});
        QObject *open = nullptr;
        ASSERT_TRUE(kelmor::testing::runUntil([&] {
            open = harness.window().findChild<QObject *>(u"openFilesDialog"_s);
            return open && open->property("visible").toBool();
        }));
        // The folder is compared as a file URL, which is the form the dialog's property has.
        EXPECT_EQ(open->property("currentFolder").toUrl(), QUrl::fromLocalFile(c.folder));
        // Cancels on the QML dialog itself, so the round needs no search for the popup drawn in
        // the window. A cancel is a success without files, hence isOk below.
        QMetaObject::invokeMethod(open, "reject");
        EXPECT_TRUE(kelmor::testing::runTask(std::move(asking)).isOk());
    }
}

} // namespace
