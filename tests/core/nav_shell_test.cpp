// The navigation shell: its controller's rules, and the view offscreen.

#include "shell/nav_geometry.h"
#include "shell/nav_shell_controller.h"
#include "core/navigation/section_registry.h"
#include "core/network/server_reachability.h"
#include "core/state/notification_payload.h"
#include "features/settings/settings_controller.h"
#include "nav_fixture.h"
#include "support/qml_harness.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <utility>
#include <vector>

using namespace kelmor;
using kelmor::testing::NavFixture;
using kelmor::testing::QmlHarness;
using namespace Qt::Literals::StringLiterals;

namespace {

// Drives the navigation shell at two levels: the controller by direct calls, and NavShell.qml by
// synthetic mouse and key events. shell() starts a container on a preferences file, builds the
// controller over it and hooks a click counter to that; load() adds a placeholder page and a
// window bound to the same controller. View tests act on the window and check the controller, the
// section order and the items found by object name. Teardown goes the other way, window, counter,
// controller, container, so that nothing is left referring to a layer already gone.
QStringList ids(const char *spaced) { return QString::fromLatin1(spaced).split(u' ', Qt::SkipEmptyParts); }

// Turns two space-separated id lists into the preferences JSON that fixes the section layout. For
// example, "profile settings" and "" give nav_bar_items ["profile", "settings"] and an empty
// nav_panel_items. Ids are quoted but not escaped, so they must be plain names.
QByteArray barConfig(const char *bar, const char *panel)
{
    const auto array = [](const char *spaced) {
        QStringList quoted;
        for (const QString &id : ids(spaced))
            quoted << u'"' + id + u'"';
        return quoted.join(u", ");
    };
    return QStringLiteral(R"({"nav_bar_items": [%1], "nav_panel_items": [%2]})").arg(array(bar), array(panel)).toUtf8();
}

// The controller is made by shell() and not in SetUp(), because each test, or each row of a table,
// starts from preferences of its own. A test that does without shell() has to fill both members
// itself.
class NavShellTest : public NavFixture {
protected:
    // Replaces container, controller and click counter together, so a reference returned by an
    // earlier call is dead after the next one. The preferences go in here because the container is
    // built over the file that start() writes. The counter is attached after the controller is
    // built and starts from zero.
    NavShellController &shell(const QByteArray &prefsJson = "{}")
    {
        start(prefsJson);
        controller = std::make_unique<NavShellController>(*container);
        clicks = std::make_unique<QSignalSpy>(controller.get(), &NavShellController::clickPlayed);
        return *controller;
    }
    // Read from the container on every call, so after an invalidate() it gives the new notifier
    // and not the dropped one.
    std::shared_ptr<TutorialNotifier> tutorial() { return container->read(tutorialProvider); }
    // Refers to the live state in the container. Tests call it again after each gesture, and copy
    // the lists they want to compare with later.
    const NavConfigState &config() { return container->read(navConfigProvider)->state(); }

    // The tutorial at its last step, with the panel open in edit mode.
    void tutorialAtDrag()
    {
        // The restart puts the tutorial at the swipe, opening the panel moves it to the long
        // press, and edit mode moves it to the drag. The order matters: edit mode entered at the
        // swipe opens the panel but leaves the step where it was.
        tutorial()->restartTutorial();
        controller->openPanel();
        controller->activateEditMode();
        ASSERT_EQ(controller->tutorialStep(), int(TutorialStep::drag));
    }

    // The counter watches the controller and the controller works on the container, so both must
    // go before the base class settles the writes and drops the container.
    void TearDown() override
    {
        clicks.reset();
        controller.reset();
        NavFixture::TearDown();
    }

    std::unique_ptr<NavShellController> controller;
    // Counts the clickPlayed signals of the current controller since it was made.
    std::unique_ptr<QSignalSpy> clicks;
};

} // namespace

// A start tab may lie in the bar ("grades") or in the panel ("mfc"). Ids match by exact case, so
// "Grades" counts as unknown. An unknown id falls back to the leftmost bar section, which the last
// case shows by putting "exams" ahead of "profile".
TEST_F(NavShellTest, StartsOnTheStartTabOrTheLeftmostBarSection)
{
    struct Case {
        QByteArray prefs;
        const char *expected;
    };
    const Case cases[] = {
        {"{}", "profile"},
        {R"({"settings_start_tab": "grades"})", "grades"},
        {R"({"settings_start_tab": "mfc"})", "mfc"},
        {R"({"settings_start_tab": "Grades"})", "profile"},
        {R"({"settings_start_tab": "nowhere", "nav_bar_items": ["exams", "profile"], "nav_panel_items": []})",
         "exams"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefs.toStdString());
        EXPECT_EQ(shell(c.prefs).currentId(), QString::fromLatin1(c.expected));
        // The next shell() call destroys the container this controller was built on, so the
        // controller goes first.
        controller.reset();
    }
}

// Closing takes two stages. panelExpanded() drops at once and starts the animation, while
// panelOpen() holds until panelCloseFinished() reports the end of it. No view runs here, so the
// test makes that report itself.
TEST_F(NavShellTest, SelectingClicksOnlyForAnotherSectionAndClosesThePanel)
{
    NavShellController &s = shell();
    QSignalSpy current(&s, &NavShellController::currentIdChanged);
    s.openPanel();
    ASSERT_TRUE(s.panelOpen() && s.panelExpanded());

    s.selectItem(QStringLiteral("profile"));
    EXPECT_EQ(clicks->count(), 0) << "already on screen";
    EXPECT_EQ(current.count(), 0);
    EXPECT_FALSE(s.panelExpanded()) << "the panel closes …";
    EXPECT_TRUE(s.panelOpen()) << "… and stays shown while its animation runs back";
    // Turned on while the panel is still running back, so that there is an edit mode for the end
    // of the closing to clear.
    s.activateEditMode();
    s.panelCloseFinished();
    EXPECT_FALSE(s.panelOpen());
    EXPECT_FALSE(s.editMode()) << "edit mode ends with the closed panel";

    s.selectItem(QStringLiteral("mfc"));
    EXPECT_EQ(clicks->count(), 1);
    EXPECT_EQ(s.currentId(), QStringLiteral("mfc"));
    s.panelCloseFinished();
    EXPECT_FALSE(s.panelOpen()) << "a closed panel stays closed";

    // The reminder's payload shows the timetable, once.
    const auto payload = container->read(notificationPayloadProvider);
    // A payload that is not about the timetable leaves the section alone; the next one,
    // "timetable:today", switches to it and clicks like a tap.
    payload->set(QStringLiteral("messenger"));
    EXPECT_EQ(s.currentId(), QStringLiteral("mfc"));
    payload->set(QStringLiteral("timetable:today"));
    EXPECT_EQ(s.currentId(), QStringLiteral("timetable"));
    EXPECT_EQ(clicks->count(), 2);
    // Cleared first, so that the same text arrives as a new payload. The section is already
    // current, so the count stays at two: one click for mfc and one for the first reminder.
    payload->clear();
    payload->set(QStringLiteral("timetable:today"));
    EXPECT_EQ(clicks->count(), 2) << "already on screen: no click";
}

// Builds up everything a restart has to clear: an open panel, edit mode and a hover mark. Then it
// walks the three steps through calls made in and out of turn, to show which of them move the
// tutorial on.
TEST_F(NavShellTest, TheTutorialStartsFromAClosedPanelAndHoldsItOpen)
{
    NavShellController &s = shell();
    QSignalSpy reset(&s, &NavShellController::panelReset);
    s.activateEditMode();
    // The default bar holds five sections, so each takes 80 of the 400; x = 10 falls on the first,
    // index 0.
    s.hoverBar(QStringLiteral("mfc"), 10, 400);
    ASSERT_TRUE(s.panelOpen() && s.editMode() && s.hoverTargetIndex() == 0);

    tutorial()->restartTutorial();
    EXPECT_TRUE(s.tutorialVisible());
    EXPECT_FALSE(s.panelOpen());
    EXPECT_FALSE(s.editMode());
    EXPECT_EQ(s.hoverTargetIndex(), -1);
    EXPECT_EQ(reset.count(), 1);

    // Nothing is selected while it shows; a long press opens the panel but teaches nothing.
    s.selectItem(QStringLiteral("grades"));
    EXPECT_EQ(s.currentId(), QStringLiteral("profile"));
    EXPECT_EQ(clicks->count(), 0);
    s.activateEditMode();
    EXPECT_EQ(s.tutorialStep(), int(TutorialStep::swipe));
    s.closePanel();
    EXPECT_TRUE(s.panelExpanded()) << "the panel cannot be closed";
    // The panel is already open from the long press above, yet this call still counts as the
    // lesson. The step depends on openPanel() being called at the swipe, not on the panel changing
    // state.
    s.openPanel();
    EXPECT_EQ(s.tutorialStep(), int(TutorialStep::longPress)) << "opening at the first step teaches it";
    s.activateEditMode();
    EXPECT_EQ(s.tutorialStep(), int(TutorialStep::drag));
    // Opening again at a later step must not set the tutorial back or push it past the drag.
    s.openPanel();
    EXPECT_EQ(s.tutorialStep(), int(TutorialStep::drag));

    // Skipping ends edit mode at once, without waiting for the panel's closing to finish as an
    // ordinary close does.
    s.skipTutorial();
    EXPECT_FALSE(s.tutorialVisible());
    EXPECT_FALSE(s.editMode());
    EXPECT_FALSE(s.panelExpanded()) << "closing";

    // Logout resets the tutorial; the shell follows the new one.
    tutorial()->restartTutorial();
    ASSERT_TRUE(s.tutorialVisible());
    container->invalidate(QStringLiteral("tutorialProvider"));
    EXPECT_FALSE(s.tutorialVisible());
    // Runs the work queued by the invalidation before the tutorial restarts, so the shell is
    // already on the new notifier when it becomes visible.
    kelmor::testing::drainEvents();
    tutorial()->restartTutorial();
    EXPECT_TRUE(s.tutorialVisible());
}

// Each row starts from a known layout, makes one gesture in edit mode and compares both lists. The
// four layouts share the same twelve sections. Five in the bar make it full, so a chip dropped
// there replaces a section; with fewer, the chip is inserted and the others move along.
TEST_F(NavShellTest, DropsFollowTheBarAndPanelRules)
{
    const QByteArray full = barConfig("profile timetable grades grants settings",
                                      "mfc career education exams social_docs achievements finances");
    const QByteArray four = barConfig("profile timetable grades grants",
                                      "mfc career education exams social_docs achievements finances settings");
    const QByteArray three = barConfig("profile timetable grades",
                                       "mfc career education exams social_docs achievements finances settings grants");
    const QByteArray one = barConfig("profile", "timetable grades grants settings mfc career education exams "
                                                "social_docs achievements finances");
    struct Case {
        const char *name;
        QByteArray prefs;
        std::function<void(NavShellController &)> gesture;
        QStringList bar;
        QStringList panel; // empty: the panel as it was
    };
    // On a row 400 wide: five items or five gaps of 80 each.
    const Case cases[] = {
        {"a chip onto a full bar takes the place under the pointer", full,
         [](auto &s) {
             // 100 / 80 = 1.25, so the pointer is over index 1, timetable. The chip takes that
             // place, and the section it pushes out goes to the front of the panel, not to the
             // place the chip left.
             s.hoverBar(QStringLiteral("exams"), 100, 400);
             EXPECT_EQ(s.hoverTargetIndex(), 1);
             EXPECT_EQ(s.insertPlaceholderIndex(), -1);
             s.dropOnBar(QStringLiteral("exams"), 100, 400);
         },
         ids("profile exams grades grants settings"),
         ids("timetable mfc career education social_docs achievements finances")},
        {"a chip onto a bar with room goes into the gap", four,
         [](auto &s) {
             // Four sections leave five gaps of 80 each, and 150 / 80 = 1.875 gives gap 1, between
             // profile and timetable. An insertion shows the placeholder and no hover target; a
             // replacement does the reverse.
             s.hoverBar(QStringLiteral("mfc"), 150, 400);
             EXPECT_EQ(s.insertPlaceholderIndex(), 1);
             EXPECT_EQ(s.hoverTargetIndex(), -1);
             s.dropOnBar(QStringLiteral("mfc"), 150, 400);
         },
         ids("profile mfc timetable grades grants"),
         ids("career education exams social_docs achievements finances settings")},
        {"the first of three to the right third", three,
         [](auto &s) {
             // Three sections on a row 300 wide take 100 each, so 290 gives index 2. A section
             // already in the bar is moved there and nothing is pushed out, even though the bar
             // has room.
             s.hoverBar(QStringLiteral("profile"), 290, 300);
             EXPECT_EQ(s.hoverTargetIndex(), 2) << "a bar section marks where it would go";
             s.dropOnBar(QStringLiteral("profile"), 290, 300);
         },
         ids("timetable grades profile"), {}},
        {"a bar section onto the third chip", full,
         [](auto &s) { s.dropOnChip(QStringLiteral("grades"), 2); }, ids("profile timetable grants settings"),
         ids("mfc career grades education exams social_docs achievements finances")},
        {"a chip onto another chip", full, [](auto &s) { s.dropOnChip(QStringLiteral("finances"), 0); },
         ids("profile timetable grades grants settings"),
         ids("finances mfc career education exams social_docs achievements")},
        {"a bar section onto the panel", full, [](auto &s) { s.dropOnPanel(QStringLiteral("settings")); },
         ids("profile timetable grades grants"),
         ids("mfc career education exams social_docs achievements finances settings")},
        {"the only bar section stays", one, [](auto &s) { s.dropOnPanel(QStringLiteral("profile")); },
         ids("profile"), {}},
        {"a chip onto its own place", full, [](auto &s) { s.dropOnChip(QStringLiteral("career"), 1); },
         ids("profile timetable grades grants settings"), {}},
        {"outside edit mode nothing happens", full,
         [](auto &s) {
             // The loop entered edit mode before the gesture. Closing the panel and reporting that
             // it has closed ends that mode, and from then on neither hovering nor dropping may
             // have an effect.
             s.panelCloseFinished();
             s.closePanel();
             s.panelCloseFinished();
             ASSERT_FALSE(s.editMode());
             s.hoverBar(QStringLiteral("exams"), 100, 400);
             EXPECT_EQ(s.hoverTargetIndex(), -1);
             s.dropOnBar(QStringLiteral("exams"), 100, 400);
             s.dropOnPanel(QStringLiteral("profile"));
         },
         ids("profile timetable grades grants settings"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NavShellController &s = shell(c.prefs);
        // A copy, taken before the gesture, because config() refers to state that the gesture may
        // change.
        const QStringList panelBefore = config().panelItemIds;
        // Drops count only in edit mode, so it comes before the drag. After dragEnded() both marks
        // must be back at -1, whatever the gesture left hovering.
        s.activateEditMode();
        s.dragStarted();
        c.gesture(s);
        s.dragEnded();
        EXPECT_EQ(config().barItemIds, c.bar);
        EXPECT_EQ(config().panelItemIds, c.panel.isEmpty() ? panelBefore : c.panel);
        EXPECT_EQ(s.insertPlaceholderIndex(), -1);
        EXPECT_EQ(s.hoverTargetIndex(), -1);
        // Dropped before the next row's shell() call replaces the container beneath it.
        controller.reset();
    }
}

// The three drops that come first change nothing, and a tutorial that took any of them as a move
// would end too early.
TEST_F(NavShellTest, OnlyARealChangeFinishesTheTutorialAtItsLastStep)
{
    NavShellController &s = shell();
    tutorialAtDrag();
    // 200 / 80 = 2.5 gives index 2, where grades already is. The next two calls drop mfc on its
    // own chip and on the panel it is already in.
    s.dropOnBar(QStringLiteral("grades"), 200, 400); // its own place
    s.dropOnChip(QStringLiteral("mfc"), 0);
    s.dropOnPanel(QStringLiteral("mfc"));
    EXPECT_TRUE(s.tutorialVisible());
    EXPECT_TRUE(s.editMode());

    // x = 10 gives index 0, so grades moves to the front and the others shift right. This is a
    // change of order within a full bar, and it is enough to finish the tutorial.
    s.dropOnBar(QStringLiteral("grades"), 10, 400);
    EXPECT_FALSE(s.tutorialVisible());
    EXPECT_FALSE(s.editMode());
    EXPECT_FALSE(s.panelExpanded());
    EXPECT_EQ(config().barItemIds, ids("grades profile timetable grants settings"));
}

TEST_F(NavShellTest, TheHandleTurnsRedWhenTheServerStaysUnreachable)
{
    NavShellController &s = shell();
    QSignalSpy changed(&s, &NavShellController::serverUnreachableChanged);
    // One failure does not raise the flag by itself. It goes up once eight seconds of fake time
    // have passed, and is signalled once.
    container->read(serverReachabilityProvider)->reportFailure();
    EXPECT_FALSE(s.serverUnreachable());
    scheduler->advanceBy(seconds(8));
    EXPECT_TRUE(s.serverUnreachable());
    EXPECT_EQ(changed.count(), 1);
}

// --- The view ------------------------------------------------------------------------------

class NavShellViewTest : public NavShellTest {
protected:
    // The placeholder page has to be in the registry before NavShell.qml loads, because the first
    // section is shown straight away. On a load error the failure is recorded and null is
    // returned; callers wrap the call in ASSERT_TRUE so that they stop there.
    QQuickItem *load(const QByteArray &prefsJson = "{}", QSize window = QSize(480, 854))
    {
        NavShellController &s = shell(prefsJson);
        // The first section shows the shell's placeholder page: the profile's own page
        // would reach for a signed-in student's store, which these tests do not open.
        container->read(sectionRegistryProvider)
            ->add(u"profile"_s, {modulePage(u"SectionPlaceholder.qml"_s),
                                 {{u"sectionId"_s, u"profile"_s}, {u"title"_s, u"Профиль"_s}},
                                 {}});
        harness = std::make_unique<QmlHarness>(window.width(), window.height());
        QQuickItem *root = harness->load(QStringLiteral("NavShell.qml"),
                                         {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&s)}});
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        if (root)
            settle();
        return root;
    }
    QQuickItem *item(const QString &name) const { return harness->find(name); }
    // Qt keeps an item with zero opacity "visible", so both are checked. isVisible() takes hidden
    // ancestors into account, but opacity() is the item's own value and says nothing of a parent
    // that is faded out.
    bool shows(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible() && found->opacity() > 0;
    }

    // A negative x, the default, stands for the centre of the target. A frame is rendered before
    // the point is mapped to the scene, so that the click goes where the item now lies.
    void tap(QQuickItem *target, QPointF at = QPointF(-1, -1))
    {
        ASSERT_NE(target, nullptr);
        (void)harness->grab();
        if (at.x() < 0)
            at = QPointF(target->width() / 2, target->height() / 2);
        // Far enough apart in time that two taps are never a double click.
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, target->mapToScene(at).toPoint(), 400);
        settle();
    }
    // Lets queued work (layouts, measurements, deletions) run and renders a frame.
    void settle()
    {
        kelmor::testing::drainEvents();
        (void)harness->grab();
    }

    // An upward drag of `dy` in ten moves, each `stepMs` after the last (the events' own
    // time stamps; nothing waits).
    void swipe(QQuickItem *on, QPointF at, int dy, int stepMs)
    {
        const QPoint from = on->mapToScene(at).toPoint();
        QTest::mousePress(&harness->window(), Qt::LeftButton, {}, from, stepMs);
        // A negative dy goes up. Multiplying before dividing keeps the steps even and ends on the
        // full distance: -49 gives -4, -9, -14 and at last -49, whereas dividing first would stop
        // at -40.
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(&harness->window(), from + QPoint(0, dy * i / 10), stepMs);
        QTest::mouseRelease(&harness->window(), Qt::LeftButton, {}, from + QPoint(0, dy), stepMs);
        settle();
    }

    void TearDown() override
    {
        // The window's items are bound to the controller, so the window goes before the base class
        // frees that.
        harness.reset();
        NavShellTest::TearDown();
    }

    std::unique_ptr<QmlHarness> harness;
};

TEST_F(NavShellViewTest, TappingABarItemShowsItsSection)
{
    ASSERT_TRUE(load());
    QQuickItem *profilePage = item(QStringLiteral("section_profile"));
    ASSERT_TRUE(profilePage);
    EXPECT_TRUE(profilePage->property("active").toBool());
    EXPECT_EQ(profilePage->findChild<QQuickItem *>(QStringLiteral("sectionTitle"))->property("text").toString(),
              QStringLiteral("Профиль"));
    // The page is given the shell's inset for the bar at its lower edge; the two values must match
    // for content to end clear of the bar.
    EXPECT_DOUBLE_EQ(profilePage->findChild<QQuickItem *>(QStringLiteral("sectionPlaceholder"))
                         ->property("bottomInset")
                         .toReal(),
                     item(QStringLiteral("navShell"))->property("kelmBarInset").toReal());

    QQuickItem *bar = item(QStringLiteral("navBar"));
    EXPECT_DOUBLE_EQ(bar->width(), 416) << "five sections in a window 480 wide";
    tap(item(QStringLiteral("bar_timetable")));
    EXPECT_EQ(controller->currentId(), QStringLiteral("timetable"));
    EXPECT_EQ(clicks->count(), 1);
    QQuickItem *timetablePage = item(QStringLiteral("section_timetable"));
    ASSERT_TRUE(timetablePage);
    EXPECT_TRUE(timetablePage->property("active").toBool());
    EXPECT_NE(timetablePage->findChild<QQuickItem *>(QStringLiteral("timetableScreen")), nullptr);
    // The old page is still there at this point, because its frame leaves only after the fade.
    // "active" is what tells the two pages apart meanwhile.
    EXPECT_FALSE(profilePage->property("active").toBool()) << "fading out";
}

TEST_F(NavShellViewTest, ASectionsControllerIsMadeForItsPageAndGoesWithIt)
{
    // "profile" has a page with a controller made from the container; "timetable" is
    // not registered at all.
    struct Made {
        // A QPointer turns null by itself when its object is destroyed, so the test can watch the
        // controller go without touching freed memory.
        QPointer<QObject> controller;
        QPointer<QQuickItem> pageWhenDestroyed; // the page as it was when the controller went
        Scheduler *scheduler = nullptr;         // what the factory read from the container
    };
    // Shared, because the registry factory and the controller factory keep it, and the container
    // that holds them outlives the test body.
    auto made = std::make_shared<std::vector<Made>>();
    // shell() cannot be used here: the registry has to be overridden after the container starts
    // and before the controller is built on it. The lines further down repeat the rest of what
    // shell() does.
    start("{}");
    container->overrideWith<SectionRegistry>(sectionRegistryProvider, [made](state::ProviderContainer &) {
        auto sections = std::make_shared<SectionRegistry>();
        sections->add(QStringLiteral("profile"),
                      {QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/core/qml/SectionProbe.qml")),
                       {},
                       SectionControllerFactory::withoutOwnerData<QObject>([made](state::ProviderContainer &c) {
                           auto *controller = new QObject;
                           // Named before it is added to the list, so the first is "controller 1"
                           // and the one made on coming back is "controller 2". The page shows
                           // this name, which proves which controller it was given.
                           controller->setObjectName(QStringLiteral("controller %1").arg(made->size() + 1));
                           made->push_back({controller, nullptr, c.read(schedulerProvider).get()});
                           return controller;
                       })});
        return sections;
    });
    controller = std::make_unique<NavShellController>(*container);
    clicks = std::make_unique<QSignalSpy>(controller.get(), &NavShellController::clickPlayed);
    harness = std::make_unique<QmlHarness>(480, 854);
    ASSERT_TRUE(harness->load(QStringLiteral("NavShell.qml"),
                              {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller.get())}}))
        << harness->errors().toStdString();
    settle();

    ASSERT_EQ(made->size(), 1u);
    QPointer<QQuickItem> page = item(QStringLiteral("sectionProbe"));
    ASSERT_TRUE(page);
    QObject *first = made->front().controller;
    EXPECT_EQ(page->property("controller").value<QObject *>(), first);
    EXPECT_EQ(made->front().scheduler, scheduler.get());
    // The object has no parent, and the QML engine may collect such an object if it owns it. C++
    // ownership keeps the controller until its page's end is handled.
    EXPECT_EQ(QQmlEngine::objectOwnership(first), QQmlEngine::CppOwnership);
    EXPECT_EQ(item(QStringLiteral("sectionProbeText"))->property("text").toString(), first->objectName());
    QObject::connect(first, &QObject::destroyed, [made, page]() { made->front().pageWhenDestroyed = page; });

    // Another section: the profile's frame fades out and takes page and controller along.
    tap(item(QStringLiteral("bar_timetable")));
    QQuickItem *missing = item(QStringLiteral("sectionNotFoundText"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->property("text").toString(), QStringLiteral("Экран timetable не найден"));
    EXPECT_TRUE(made->front().controller) << "still there while its page fades";
    // Here the fade really runs: events are processed until the controller is destroyed, and the
    // assertion fails if that never happens.
    ASSERT_TRUE(kelmor::testing::runUntil([&]() { return made->front().controller.isNull(); }));
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(made->front().pageWhenDestroyed.isNull()) << "the page went first";

    // Back again: a new page with a controller of its own.
    tap(item(QStringLiteral("bar_profile")));
    // Coming back calls the factory again instead of reusing the first controller, so the list
    // grows to two.
    ASSERT_EQ(made->size(), 2u);
    EXPECT_TRUE(made->back().controller);
    EXPECT_EQ(item(QStringLiteral("sectionProbeText"))->property("text").toString(),
              made->back().controller->objectName());
}

TEST_F(NavShellViewTest, TheSettingsSectionShowsItsScreenWithItsController)
{
    // A bar of two sections, so settings can be tapped without opening the panel.
    ASSERT_TRUE(load(barConfig("profile settings", "")));
    tap(item(QStringLiteral("bar_settings")));
    QQuickItem *page = item(QStringLiteral("settingsScreen"));
    ASSERT_TRUE(page);
    // The cast fails for any other type as well as for a missing controller, so this checks both
    // at once.
    EXPECT_NE(qobject_cast<SettingsController *>(page->property("controller").value<QObject *>()), nullptr);
    EXPECT_DOUBLE_EQ(page->property("bottomInset").toReal(),
                     item(QStringLiteral("navShell"))->property("kelmBarInset").toReal());
}

TEST_F(NavShellViewTest, TheHandleOpensThePanelWithTheOtherSections)
{
    ASSERT_TRUE(load());
    EXPECT_FALSE(shows(QStringLiteral("panel_mfc")));
    QQuickItem *handle = item(QStringLiteral("navHandleRow"));
    tap(handle);
    EXPECT_TRUE(controller->panelOpen());
    QQuickItem *mfc = item(QStringLiteral("panel_mfc"));
    ASSERT_TRUE(mfc);
    EXPECT_TRUE(mfc->isVisible());
    QQuickItem *panel = item(QStringLiteral("navPanel"));
    // The chip's rectangle is taken in the panel's own coordinates, so it can be held against the
    // panel's width. The two limits mirror each other: 16 + 4 - 1 = 19 from the left, and the same
    // from the right.
    const QRectF chip = mfc->mapRectToItem(panel, QRectF(0, 0, mfc->width(), mfc->height()));
    EXPECT_GE(chip.left(), 16 + 4 - 1) << "inside the panel's padding";
    EXPECT_LE(chip.right(), panel->width() - 16 - 4 + 1);

    // A chip shows its section.
    tap(mfc);
    EXPECT_EQ(controller->currentId(), QStringLiteral("mfc"));
    EXPECT_FALSE(controller->panelExpanded());

    // Unreachable: the handle turns red and explains itself.
    container->read(serverReachabilityProvider)->reportFailure();
    // The flag needs eight seconds of fake time after the failure, so the colour is read only
    // after this step.
    scheduler->advanceBy(seconds(8));
    QQuickItem *handleBar = item(QStringLiteral("navHandleBar"));
    EXPECT_EQ(handleBar->property("color").value<QColor>(), QColor(0xE5, 0x39, 0x35));
    // item() gives only QQuickItems. A search for plain QObjects also finds things that are none,
    // such as the popups of Qt Quick Controls.
    QObject *tip = harness->root()->findChild<QObject *>(QStringLiteral("offlineTooltip"));
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->property("text").toString(),
              QStringLiteral("Нет связи с сервером ЛАРИ. Показаны сохранённые данные, обновление повторится само."));
}

TEST_F(NavShellViewTest, TheTutorialLetsThePointerThroughItsHolesOnly)
{
    ASSERT_TRUE(load());
    tutorial()->restartTutorial();
    settle();
    QQuickItem *overlay = item(QStringLiteral("tutorialOverlay"));
    ASSERT_TRUE(overlay);
    EXPECT_EQ(item(QStringLiteral("tutorialStepLine"))->property("text").toString(), QStringLiteral("Шаг 1 из 3"));
    EXPECT_TRUE(shows(QStringLiteral("tutorialOpenPanel")));
    EXPECT_DOUBLE_EQ(item(QStringLiteral("tutorialCard"))->y(), 34 + 12);

    // The bar is the only hole.
    const QVariantList holes = overlay->property("holes").toList();
    ASSERT_EQ(holes.size(), 1);
    QQuickItem *bar = item(QStringLiteral("navBar"));
    // The hole must match the bar exactly once both are in the overlay's coordinates; a shift
    // would let taps through beside the bar or block them on it.
    EXPECT_EQ(holes.first().toRectF(), bar->mapRectToItem(overlay, QRectF(0, 0, bar->width(), bar->height())));

    // Without animations the hand stands where its gesture is halfway: 45 above the bar's centre.
    overlay->setProperty("reducedMotion", true);
    EXPECT_DOUBLE_EQ(overlay->property("t").toDouble(), 0.5);
    const QPointF centre = holes.first().toRectF().center();
    const nav_geometry::HandPose pose = nav_geometry::handPose(TutorialStep::swipe, 0.5, {}, {}, centre);
    QQuickItem *hand = item(QStringLiteral("tutorialHand"));
    EXPECT_DOUBLE_EQ(hand->x(), pose.position.x() - 28);
    EXPECT_DOUBLE_EQ(hand->y(), pose.position.y() - 20);
    EXPECT_DOUBLE_EQ(hand->opacity(), 1);

    // A tap on the dimmed area does nothing; one on a section does nothing either.
    tap(overlay, QPointF(240, 500));
    // The bar lies in the hole, so the overlay is not what stops this one: the controller ignores
    // a selection while the tutorial shows.
    tap(item(QStringLiteral("bar_grades")));
    EXPECT_EQ(controller->currentId(), QStringLiteral("profile"));
    EXPECT_FALSE(controller->panelOpen());

    // The handle lies in the hole: the real tap opens the panel and the step moves on.
    tap(item(QStringLiteral("navHandleRow")));
    EXPECT_TRUE(controller->panelOpen());
    EXPECT_EQ(controller->tutorialStep(), int(TutorialStep::longPress));
    EXPECT_EQ(item(QStringLiteral("tutorialStepLine"))->property("text").toString(), QStringLiteral("Шаг 2 из 3"));
    EXPECT_FALSE(shows(QStringLiteral("tutorialOpenPanel")));

    tap(item(QStringLiteral("tutorialSkip")));
    EXPECT_FALSE(controller->tutorialVisible());
    EXPECT_FALSE(item(QStringLiteral("tutorialOverlay")));
}

// Distance and speed each open the panel on their own, so the swipes vary one at a time. Ten moves
// of 50 ms take 500 ms, and 40 px in that time is 80 px/s, too short and too slow. At 5 ms a move
// the same 40 px make 800 px/s, which is fast enough.
TEST_F(NavShellViewTest, AnUpwardSwipeOpensThePanelWhenLongOrFastEnough)
{
    ASSERT_TRUE(load());
    QQuickItem *grades = item(QStringLiteral("bar_grades"));
    const QPointF centre(grades->width() / 2, grades->height() / 2);
    swipe(grades, centre, -40, 50);
    EXPECT_FALSE(controller->panelOpen()) << "40 up at 80 px/s";
    swipe(grades, centre, -40, 5);
    EXPECT_TRUE(controller->panelOpen()) << "40 up at 800 px/s";
    // Both calls are made by hand to have the panel closed at once, without waiting for its
    // animation.
    controller->closePanel();
    controller->panelCloseFinished();
    // 49 px in 500 ms is only 98 px/s, so it is the distance that opens the panel here.
    swipe(grades, centre, -49, 50);
    EXPECT_TRUE(controller->panelOpen()) << "49 up, slowly";
    EXPECT_EQ(controller->currentId(), QStringLiteral("profile")) << "a swipe is no tap";
    EXPECT_EQ(clicks->count(), 0);

    // At the tutorial's first step the same swipe on the dimmed area opens it too.
    tutorial()->restartTutorial();
    settle();
    ASSERT_FALSE(controller->panelOpen());
    swipe(item(QStringLiteral("tutorialOverlay")), QPointF(240, 400), -49, 50);
    EXPECT_TRUE(controller->panelOpen());
    EXPECT_EQ(controller->tutorialStep(), int(TutorialStep::longPress));
}

TEST_F(NavShellViewTest, EscapeClosesThePanelAndEndsEditMode)
{
    ASSERT_TRUE(load());
    QQuickWindow &window = harness->window();
    controller->activateEditMode();
    settle();
    ASSERT_TRUE(controller->editMode() && controller->panelExpanded());

    // Sent without settling afterwards, so the first check sees the panel just as it begins to
    // close. The view reports the end of its animation to the controller, and only that clears
    // panelOpen() and edit mode.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(controller->panelExpanded()) << "the panel runs back";
    EXPECT_TRUE(kelmor::testing::runUntil([&] { return !controller->panelOpen(); }));
    EXPECT_FALSE(controller->editMode());
}

TEST_F(NavShellViewTest, TheTutorialCardScrollsItsTextOnlyWhenItDoesNotFit)
{
    // The same card is laid out in a roomy window and in one too low for its text. The scroll
    // bar's policy is read as a number, and it has to be forced on or off rather than left to the
    // control.
    const struct {
        QSize window;
        bool scrolls;
    } cases[] = {
        {{480, 854}, false},
        {{320, 330}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.window.height());
        ASSERT_TRUE(load("{}", c.window));
        tutorial()->restartTutorial();
        settle();
        QObject *bar = harness->root()->findChild<QObject *>(QStringLiteral("tutorialStepScrollBar"));
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->property("policy").toInt(), c.scrolls ? 2 /* AlwaysOn */ : 1 /* AlwaysOff */);
    }
}

// --- By keyboard ---------------------------------------------------------------------------

class NavShellKeysTest : public NavShellViewTest {
protected:
    // Settles after each key, so that moved focus and newly made items are in place before the
    // next key arrives.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&harness->window(), k, modifiers);
        settle();
    }
    void keys(std::initializer_list<Qt::Key> sequence)
    {
        for (const Qt::Key k : sequence)
            key(k);
    }
    // The panel at rest, closed.
    void panelClosed()
    {
        // Every poll drains events and renders a frame, which lets the closing animation go on. It
        // waits but does not close anything: the panel must already be closed or on its way.
        EXPECT_TRUE(kelmor::testing::runUntil([&] {
            settle();
            return !controller->panelOpen();
        }));
    }
    // The ring is looked for inside its slot because several slots use the same ring name. A
    // missing slot or ring counts as not shown, so a negative check passes for those too.
    bool ringShown(const QString &slot, const char *ring)
    {
        QQuickItem *holder = item(slot);
        QQuickItem *found = holder ? holder->findChild<QQuickItem *>(QString::fromLatin1(ring)) : nullptr;
        return found && found->isVisible();
    }
    QQuickItem *keyboardHolder() { return harness->window().activeFocusItem(); }
    // The keyboard nowhere, and the page faded out before shows no more.
    void keyboardOut()
    {
        // One child left in the body means that no earlier page is still fading out. The focus
        // then goes to the window's content item, so that the next Tab enters the sections from
        // outside.
        EXPECT_TRUE(kelmor::testing::runUntil([&] {
            settle();
            return item(u"navBody"_s)->childItems().size() == 1;
        }));
        harness->window().contentItem()->forceActiveFocus();
    }
};

TEST_F(NavShellKeysTest, EverySectionOpensByTheBarTheCloudAndTheShortcuts)
{
    ASSERT_TRUE(load());
    const QStringList bar = ids("profile timetable grades grants settings");
    const QStringList panel = ids("mfc career education exams social_docs achievements finances");
    // The key sequences are built from these two lists, so the default layout is pinned first;
    // otherwise a change of defaults would show up as wrong keys.
    ASSERT_EQ(config().barItemIds, bar);
    ASSERT_EQ(config().panelItemIds, panel);
    const QStringList order = bar + panel;

    struct Way {
        QString section;
        QString how;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    };
    std::vector<Way> ways;
    // Zero times gives an empty list, which is right for the first section: Home alone already
    // lands on it.
    const auto repeat = [](Qt::Key k, qsizetype times) {
        return std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>(std::size_t(times), {k, Qt::NoModifier});
    };
    const auto then = [](std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> a,
                         const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Tab enters the group, Home goes to its first section and each Right moves one on, so grants,
    // at index 3, takes three of them before Return.
    for (qsizetype i = 0; i < bar.size(); ++i)
        ways.push_back({bar[i], u"the bar"_s,
                        then(then({{Qt::Key_Tab, {}}, {Qt::Key_Home, {}}}, repeat(Qt::Key_Right, i)),
                             {{Qt::Key_Return, {}}})});
    // Up opens the cloud and goes into it. From there the walk is the same as in the bar, and
    // Space is used to cover the other key that selects.
    for (qsizetype i = 0; i < panel.size(); ++i)
        ways.push_back({panel[i], u"the cloud"_s,
                        then(then({{Qt::Key_Tab, {}}, {Qt::Key_Up, {}}, {Qt::Key_Home, {}}}, repeat(Qt::Key_Right, i)),
                             {{Qt::Key_Space, {}}})});
    const Qt::Key digits[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5,
                              Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9};
    // The digits count through the bar and on into the panel: Ctrl+5 is settings, the last in the
    // bar, and Ctrl+6 is mfc, the first chip.
    for (int n = 0; n < 9; ++n)
        ways.push_back({order[n], u"Ctrl+%1"_s.arg(n + 1), {{digits[n], Qt::ControlModifier}}});
    // Digits stop at nine, which is order[8], exams. The three sections after it are reached by
    // stepping: one forward for social_docs, two for achievements, and one back from profile,
    // round the start, for finances.
    ways.push_back({order[9], u"Ctrl+9, Ctrl+Tab"_s, {{Qt::Key_9, Qt::ControlModifier}, {Qt::Key_Tab, Qt::ControlModifier}}});
    ways.push_back({order[10], u"Ctrl+9, Ctrl+Page Down twice"_s,
                    {{Qt::Key_9, Qt::ControlModifier}, {Qt::Key_PageDown, Qt::ControlModifier},
                     {Qt::Key_PageDown, Qt::ControlModifier}}});
    // Qt reports Tab with Shift held as Key_Backtab, so that is the key to send.
    ways.push_back({order[11], u"Ctrl+Shift+Tab round the start"_s,
                    {{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}}});
    ways.push_back({order[0], u"Ctrl+Page Up from the second"_s,
                    {{Qt::Key_2, Qt::ControlModifier}, {Qt::Key_PageUp, Qt::ControlModifier}}});

    for (const Way &way : ways) {
        SCOPED_TRACE(QString(way.section + u" by "_s + way.how).toStdString());
        // Each way starts from the same state: profile shown, panel closed, focus outside the
        // group. Without this, a way could pass because the one before it had left its section on
        // screen.
        controller->selectItem(u"profile"_s);
        panelClosed();
        keyboardOut();
        for (const auto &[k, modifiers] : way.keys)
            key(k, modifiers);
        EXPECT_EQ(controller->currentId(), way.section);
        // The page shown (a page of the same section may still be fading out).
        QQuickItem *page = nullptr;
        // A search by name alone could return the page that is fading out, so the frame has to be
        // active as well.
        for (QQuickItem *frame : item(u"navBody"_s)->childItems())
            if (frame->objectName() == u"section_"_s + way.section && frame->property("active").toBool())
                page = frame;
        EXPECT_TRUE(page);
        panelClosed();
    }

    // Inside the group the keyboard's place is ringed; Down from the cloud comes back to the bar.
    controller->selectItem(u"profile"_s);
    panelClosed();
    keyboardOut();
    keys({Qt::Key_Tab, Qt::Key_Home});
    // One item holds the keyboard for the whole group, so focus alone does not tell which section
    // it is on. The ring does.
    EXPECT_EQ(keyboardHolder(), item(u"navKeys"_s));
    EXPECT_TRUE(ringShown(u"bar_profile"_s, "barFocusRing"));
    EXPECT_FALSE(ringShown(u"bar_timetable"_s, "barFocusRing"));
    // Up lands on the first chip, mfc, and Right goes on to career.
    keys({Qt::Key_Up, Qt::Key_Right});
    EXPECT_TRUE(ringShown(u"panel_career"_s, "chipFocusRing"));
    EXPECT_FALSE(ringShown(u"bar_profile"_s, "barFocusRing"));
    key(Qt::Key_Down);
    EXPECT_TRUE(ringShown(u"bar_profile"_s, "barFocusRing"));
    // A second Down, from the bar, closes the panel; the walk has only moved the ring, so profile
    // is still shown.
    key(Qt::Key_Down);
    panelClosed();
    EXPECT_EQ(controller->currentId(), u"profile"_s) << "moving changes nothing on screen";

    // F6 goes from the page to the sections.
    harness->window().contentItem()->forceActiveFocus();
    key(Qt::Key_F6);
    EXPECT_EQ(keyboardHolder(), item(u"navKeys"_s));
}

TEST_F(NavShellKeysTest, SectionEditingStartsMovesAndEndsByKeys)
{
    ASSERT_TRUE(load());
    const struct {
        const char *how;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } starts[] = {{"the context-menu key", Qt::Key_Menu, Qt::NoModifier}, {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier}};
    for (const auto &start : starts) {
        SCOPED_TRACE(start.how);
        harness->window().contentItem()->forceActiveFocus();
        // The editing keys act on the group that has the keyboard, so Tab comes first. Both keys
        // must open the panel along with edit mode, and Escape must undo both.
        key(Qt::Key_Tab);
        key(start.key, start.modifiers);
        EXPECT_TRUE(controller->editMode());
        EXPECT_TRUE(controller->panelOpen());
        key(Qt::Key_Escape);
        panelClosed();
        EXPECT_FALSE(controller->editMode());
    }

    // A bar section picked up and put down on the cloud's second chip.
    harness->window().contentItem()->forceActiveFocus();
    keys({Qt::Key_Tab, Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}); // grants
    key(Qt::Key_Menu);
    // In edit mode Return picks a section up or puts it down; it does not open it. keyGrabId()
    // holds the carried id until then.
    key(Qt::Key_Return);
    EXPECT_EQ(controller->keyGrabId(), u"grants"_s);
    // Up goes to the first chip and Right to the second, so grants is inserted at index 1, between
    // mfc and career.
    keys({Qt::Key_Up, Qt::Key_Right, Qt::Key_Return});
    EXPECT_EQ(config().barItemIds, ids("profile timetable grades settings"));
    EXPECT_EQ(config().panelItemIds, ids("mfc grants career education exams social_docs achievements finances"));
    EXPECT_TRUE(ringShown(u"panel_grants"_s, "chipFocusRing")) << "the keyboard stays with the moved section";

    // A cloud section carried to the bar, which has room: the bar's places are its gaps,
    // and the gap shows where it goes.
    keys({Qt::Key_End, Qt::Key_Left, Qt::Key_Left, Qt::Key_Space}); // social_docs
    EXPECT_EQ(controller->keyGrabId(), u"social_docs"_s);
    // Four sections are left in the bar, so it has five gaps, 0 to 4, and End goes to the last of
    // them, behind settings.
    keys({Qt::Key_Down, Qt::Key_End});
    EXPECT_EQ(controller->insertPlaceholderIndex(), 4);
    EXPECT_TRUE(shows(u"insertPlaceholder"_s));
    key(Qt::Key_Return);
    EXPECT_EQ(config().barItemIds, ids("profile timetable grades settings social_docs"));
    EXPECT_EQ(controller->insertPlaceholderIndex(), -1);

    // Over a full bar the carried section replaces the one the keyboard is on; Escape puts
    // it back first and then ends editing.
    keys({Qt::Key_Up, Qt::Key_Home, Qt::Key_Return, Qt::Key_Down, Qt::Key_Home});
    EXPECT_EQ(controller->keyGrabId(), u"mfc"_s);
    EXPECT_EQ(controller->hoverTargetIndex(), 0);
    key(Qt::Key_Escape);
    EXPECT_EQ(controller->keyGrabId(), QString());
    EXPECT_TRUE(controller->editMode()) << "the first Escape only puts the section back";
    EXPECT_EQ(config().barItemIds, ids("profile timetable grades settings social_docs"));
    key(Qt::Key_Escape);
    panelClosed();
    EXPECT_FALSE(controller->editMode());
}

// Escape leaves the tutorial from any step, as its close button does: the panel closes and
// the keyboard stays with the sections. A section carried by keys at the last step is put
// back by the first Escape.
TEST_F(NavShellKeysTest, EscapeSkipsTheTutorialFromEveryStep)
{
    // The keys bring the tutorial to each step in turn. Return presses the button that opens the
    // panel, Menu starts editing, and a further Return picks up the section that has the keyboard.
    const struct {
        const char *step;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> before;
        bool carrying;
    } runs[] = {
        {"the swipe", {}, false},
        {"the long press", {{Qt::Key_Return, Qt::NoModifier}}, false},
        {"the drag", {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Menu, Qt::NoModifier}}, false},
        {"the drag, a section carried",
         {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}},
         true},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.step);
        ASSERT_TRUE(load());
        tutorial()->restartTutorial();
        settle();
        ASSERT_TRUE(controller->tutorialVisible());
        // Copied before any key is pressed, so that a section moved by mistake on the way shows up
        // in the comparison.
        const NavConfigState before = config();
        for (const auto &[k, modifiers] : run.before)
            key(k, modifiers);
        EXPECT_EQ(controller->keyGrabId().isEmpty(), !run.carrying);

        // A carried section takes the first Escape for itself, so this run needs one more before
        // the tutorial ends.
        if (run.carrying) {
            key(Qt::Key_Escape);
            EXPECT_EQ(controller->keyGrabId(), QString());
            EXPECT_TRUE(controller->tutorialVisible()) << "the first Escape only puts the section back";
        }
        key(Qt::Key_Escape);
        EXPECT_FALSE(controller->tutorialVisible());
        EXPECT_FALSE(tutorial()->state().visible);
        panelClosed();
        EXPECT_FALSE(controller->editMode());
        EXPECT_EQ(config().barItemIds, before.barItemIds) << "skipping moves no section";
        EXPECT_EQ(keyboardHolder(), item(u"navKeys"_s)) << "the keyboard stays with the sections";
    }
}

TEST_F(NavShellKeysTest, TheTutorialsThreeStepsByKeyboard)
{
    // The two runs use different keys for each step and finish differently: one by really moving a
    // section, the other by the done button with the layout left as it is.
    const struct {
        const char *how;
        Qt::Key press;          // on "Открыть облако"
        Qt::Key editing;        // on a focused section
        Qt::KeyboardModifiers editingModifiers;
        bool done;              // "Готово" rather than a move
    } runs[] = {
        {"Enter, the context-menu key, a move", Qt::Key_Return, Qt::Key_Menu, Qt::NoModifier, false},
        {"Space, Shift+F10, Готово", Qt::Key_Space, Qt::Key_F10, Qt::ShiftModifier, true},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.how);
        ASSERT_TRUE(load());
        tutorial()->restartTutorial();
        settle();
        QQuickItem *open = item(u"tutorialOpenPanel"_s);
        ASSERT_TRUE(open);
        // The tutorial gives the keyboard to its button unasked, so the first step needs no Tab.
        EXPECT_EQ(keyboardHolder(), open);
        EXPECT_TRUE(item(u"tutorialOpenPanelRing"_s)->isVisible());

        key(run.press);
        EXPECT_TRUE(controller->panelOpen());
        ASSERT_EQ(controller->tutorialStep(), int(TutorialStep::longPress));
        // After the panel opens, the keyboard must be on the sections, since the next key starts
        // editing from there.
        EXPECT_EQ(keyboardHolder(), item(u"navKeys"_s));
        EXPECT_TRUE(ringShown(u"bar_profile"_s, "barFocusRing"));

        key(run.editing, run.editingModifiers);
        EXPECT_TRUE(controller->editMode());
        ASSERT_EQ(controller->tutorialStep(), int(TutorialStep::drag));

        if (run.done) {
            // The number of stops before the button is not fixed here. Eight tries at most keep
            // the loop from running for ever when the button cannot be reached, and the assertion
            // after it reports that.
            for (int i = 0; i < 8 && keyboardHolder() != item(u"tutorialDone"_s); ++i)
                key(Qt::Key_Tab);
            ASSERT_EQ(keyboardHolder(), item(u"tutorialDone"_s));
            key(Qt::Key_Return);
        } else {
            // Return picks up profile, Up goes to the first chip and Return puts it down there,
            // which makes profile the first in the panel. That counts as a real change and ends
            // the tutorial.
            keys({Qt::Key_Return, Qt::Key_Up, Qt::Key_Return}); // the first bar section onto the first chip
            EXPECT_EQ(config().panelItemIds.first(), u"profile"_s);
        }
        EXPECT_FALSE(controller->tutorialVisible());
        panelClosed();
        EXPECT_EQ(keyboardHolder(), item(u"navKeys"_s)) << "the keyboard stays with the sections";
    }
}
