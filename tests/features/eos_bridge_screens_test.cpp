// The course picker and the course links pages offscreen, over a signed-in student's
// stored timetable and Moodle metadata files in a temporary directory.

#include "core/auth/session_scope.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/time/qml_one_shot.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/eos_bridge/course_links_controller.h"
#include "features/eos_bridge/course_picker_controller.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/eos_bridge/eos_bridge_notifier.h"
#include "features/timetable/timetable_schema.h"

#include "eos_bridge_courses.h"
#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/looks.h"
#include "support/qml_harness.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace kelmor;
using kelmor::testing::bridgeCourse;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

// Each test starts with a signed-in student who has one timetable day and a course catalogue in
// the store. Tests of the whole app call bridge(), then showApp(), then a controller's open(). The
// other two build a page host per look themselves and leave navigator and snackBars null. Anything
// written to the store for the bridge goes in before bridge() is first called, because that call
// starts and awaits the load.
class EosBridgeScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<TimetableSession>(TimetableSession::Start::signedIn);
        TimetableDay day;
        day.ownerStudentId = kelmor::testing::ownerOf(TimetableSession::student);
        day.dateStr = u"16.10.2024"_s;
        day.weekday = u"среда"_s;
        // "Базы данных" is also the exact name of course 11, while "Химия" occurs only inside the
        // longer name of course 12. The tests use the first as a subject with a clear course and
        // the second as one the student decides on by hand.
        for (const QString &subject : {u"Базы данных"_s, u"Химия"_s, u"Физическая культура и спорт (элективные дисциплины)"_s}) {
            TimetableLesson lesson;
            lesson.subject = subject;
            lesson.time = u"08:30 - 10:00"_s;
            day.lessons.append(lesson);
        }
        session->put(day);
        write(EosBridgeNotifier::catalogKey,
              Json{{"courses",
                    {bridgeCourse(11, u"Базы данных"_s, {u"Петрова Анна Сергеевна"_s}),
                     bridgeCourse(12, u"Органическая химия и её приложения в инженерной практике"_s),
                     bridgeCourse(13, u"Алгебра"_s), bridgeCourse(14, u"Архив"_s, {}, true)}}});
    }

    // The QML tree goes before the session whose container its controllers and models were built
    // on. The shared pointers to the navigator and snack bars are released later still, with the
    // fixture itself.
    void TearDown() override
    {
        harness.reset();
        session.reset();
    }

    // The snapshot ties the write to the session that is active now, so a student must be signed
    // in. A failed assertion here leaves only this helper, and the calling test goes on.
    void write(const QString &key, const Json &data)
    {
        MoodleMetadataStore &store = session->container->get(moodleMetadataStoreProvider);
        ASSERT_TRUE(runTask(store.write(key, data, session->scope().requireSnapshot())).isOk());
    }
    // Gives nullopt both when the read fails and when nothing has been stored under the key. An
    // existing entry without any links comes back as an object instead, so the tests can tell
    // "never saved" from "saved and emptied".
    std::optional<Json> storedLinks()
    {
        auto read = runTask(session->container->get(moodleMetadataStoreProvider).read(EosBridgeNotifier::linksKey));
        return read.isOk() && read.value() ? std::optional<Json>(read.value()->data) : std::nullopt;
    }
    // Waits until the notifier has finished loading, so pages opened afterwards find the bridge's
    // data in place. A timeout is recorded as a failure, but the reference is still returned.
    EosBridgeNotifier &bridge()
    {
        EosBridgeNotifier &notifier = session->container->get(eosBridgeProvider);
        EXPECT_TRUE(runUntil([&]() { return !notifier.isLoading(); }));
        return notifier;
    }

    // The application's root view with the navigator and the snack bars.
    void showApp()
    {
        harness = std::make_unique<kelmor::testing::QmlHarness>();
        // QML receives a bare pointer to the snack bars, and this member keeps the object alive
        // for as long as the root view uses it.
        snackBars = session->container->read(snackBarsProvider);
        ASSERT_NE(harness->load(u"KelmorApp.qml"_s, {{u"snackBars"_s, QVariant::fromValue<QObject *>(snackBars.get())}}),
                  nullptr)
            << harness->errors();
        // The stack exists only once the root view has loaded, so the navigator is attached last.
        // Tests open pages after this point.
        navigator = session->container->read(navigatorProvider);
        navigator->attach(item(u"rootStack"_s));
    }

    QQuickItem *item(const QString &name) { return harness->find(name); }
    // Needs an item that exists, as the result of the lookup is used directly. Check with shows()
    // first where the item may be absent.
    QString text(const QString &name) { return item(name)->property("text").toString(); }
    // False for a hidden item and for one that was not created at all, so it can be asked about
    // tiles that a list may not contain.
    bool shows(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // Renders a frame first so that the layout is settled before the centre is worked out. An item
    // 100 wide and 40 high is clicked at its local point (50, 20), mapped to window coordinates.
    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        (void)harness->grab();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
    }
    // The frame rendered after the key lets the scene catch up before the caller looks at focus or
    // visibility.
    void key(Qt::Key k)
    {
        QTest::keyClick(&harness->window(), k);
        (void)harness->grab();
    }
    // Tab until the control named `name` has the keyboard.
    bool tabTo(const QString &name)
    {
        // The limit of 30 makes an unreachable control end in false instead of an endless loop.
        // Tab is pressed before the first check, so a control that already has the focus is found
        // only after the focus has gone round to it again.
        for (int i = 0; i < 30; ++i) {
            key(Qt::Key_Tab);
            QQuickItem *focused = harness->window().activeFocusItem();
            if (focused && focused->objectName() == name)
                return true;
        }
        return false;
    }

    std::unique_ptr<TimetableSession> session;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    std::shared_ptr<Navigator> navigator;
    std::shared_ptr<SnackBars> snackBars;
};

} // namespace

TEST_F(EosBridgeScreensTest, AChoiceByKeyboardClosesThePickerAndIsAnnouncedOnThePageBelow)
{
    bridge();
    showApp();
    // The links page is opened first so that the picker has a page beneath it. The later waits for
    // the courseLinks route depend on that.
    ASSERT_TRUE(CourseLinksController::open(*session->container));
    ASSERT_TRUE(CoursePickerController::open(*session->container, u"Химия"_s));
    EXPECT_EQ(navigator->currentRoute(), routes::coursePicker);
    (void)harness->grab();
    ASSERT_TRUE(shows(u"coursePickerScreen"_s));
    EXPECT_EQ(text(u"pickerTitle"_s), u"Химия"_s);
    EXPECT_FALSE(shows(u"pickerReset"_s)) << "no decision of the student's own yet";

    // Tab reaches a course; Space picks it.
    ASSERT_TRUE(tabTo(u"otherTile0"_s));
    // Name and id are taken before the choice, because the tile belongs to the picker, which
    // closes once the choice is made.
    const QString picked = item(u"otherTile0"_s)->property("modelData").toMap().value(u"name"_s).toString();
    const qint64 pickedId = item(u"otherTile0"_s)->property("modelData").toMap().value(u"id"_s).toLongLong();
    key(Qt::Key_Space);
    // Saving runs asynchronously, so the test waits for the route to change before it looks at the
    // message and the store.
    ASSERT_TRUE(runUntil([&]() { return navigator->currentRoute() == routes::courseLinks; }));
    EXPECT_EQ(snackBars->text(), u"Связь сохранена: "_s + picked);
    // The link is stored under the subject in lower case, so "Химия" becomes the key "химия", with
    // the course id as its value.
    EXPECT_EQ(storedLinks(), (Json{{"links", {{"химия", pickedId}}}}));
    (void)harness->grab();
    const QVariantList rows = item(u"courseLinksScreen"_s)->property("controller").value<CourseLinksController *>()->links();
    ASSERT_FALSE(rows.isEmpty());

    // Marked as having no course; then back to automatic matching, which says nothing.
    snackBars->dismiss();
    ASSERT_TRUE(CoursePickerController::open(*session->container, u"Химия"_s));
    (void)harness->grab();
    // A decision of the student's own is now stored, so the reset that was hidden at the first
    // opening is offered.
    EXPECT_TRUE(shows(u"pickerReset"_s));
    click(item(u"pickerNone"_s));
    ASSERT_TRUE(runUntil([&]() { return navigator->currentRoute() == routes::courseLinks; }));
    EXPECT_EQ(snackBars->text(), u"Отмечено: у предмета нет курса в ЭОС"_s);
    // Having no course is itself a stored decision: the key stays, with -1 in place of a course
    // id. A missing key means automatic matching.
    EXPECT_EQ(storedLinks(), (Json{{"links", {{"химия", -1}}}}));
    snackBars->dismiss();
    ASSERT_TRUE(CoursePickerController::open(*session->container, u"Химия"_s));
    (void)harness->grab();
    ASSERT_TRUE(tabTo(u"pickerReset"_s));
    key(Qt::Key_Space);
    ASSERT_TRUE(runUntil([&]() { return navigator->currentRoute() == routes::courseLinks; }));
    // The earlier message was dismissed before the picker opened, so anything showing here could
    // come only from the reset.
    EXPECT_FALSE(snackBars->showing());
    // The reset removes the subject's entry but keeps the document, which leaves an empty object
    // and not an absent one.
    EXPECT_EQ(storedLinks(), (Json{{"links", Json::object()}}));

    // Escape leaves the picker without a change.
    ASSERT_TRUE(CoursePickerController::open(*session->container, u"Базы данных"_s));
    (void)harness->grab();
    key(Qt::Key_Escape);
    EXPECT_EQ(navigator->currentRoute(), routes::courseLinks);
    EXPECT_EQ(storedLinks(), (Json{{"links", Json::object()}}));
}

TEST_F(EosBridgeScreensTest, AChoiceThatIsNotSavedLeavesThePickerOpenAndSaysNothing)
{
    bridge();
    showApp();
    ASSERT_TRUE(CoursePickerController::open(*session->container, u"Химия"_s));
    (void)harness->grab();
    // The pointer belongs to the open page. It stays usable through the wait below because the
    // picker is expected to remain open.
    auto *controller = item(u"coursePickerScreen"_s)->property("controller").value<CoursePickerController *>();
    ASSERT_NE(controller, nullptr);

    // The session ends while the page is open: the choice cannot be stored for anybody.
    session->scope().beginLogout();
    click(item(u"pickerNone"_s));
    // The route is not supposed to change here, so the end of the work is read from busy()
    // instead.
    ASSERT_TRUE(runUntil([&]() { return !controller->busy(); }));
    EXPECT_EQ(navigator->currentRoute(), routes::coursePicker);
    EXPECT_FALSE(snackBars->showing());
    // Nothing may be queued either, or a message would appear later.
    EXPECT_EQ(snackBars->waiting(), 0);
    // The same student is made active again so that the store is read for the owner who had the
    // picker open. The nullopt shows that not even an empty links document was written.
    session->scope().activate(TimetableSession::student);
    EXPECT_EQ(storedLinks(), std::nullopt);
}

TEST_F(EosBridgeScreensTest, PickerAndLinksLookRightInEveryLook)
{
    // The stored link is what makes course 11 the confirmed one in the picker and brings up the
    // reset, so it has to be in place before the bridge loads.
    write(EosBridgeNotifier::linksKey, Json::parse(R"({"links": {"базы данных": 11}})"));
    bridge();
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        for (const bool links : {false, true}) {
            harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
            // The controllers are built directly, without open(), so no navigator is needed. The
            // cast gives both branches the common type QObject.
            QObject *controller = links ? static_cast<QObject *>(new CourseLinksController(*session->container))
                                        : new CoursePickerController(*session->container, u"Базы данных"_s);
            // Ownership stays in C++, so the QML engine will not delete the controller as well.
            // The harness is reset at the end of the pass, before this pointer goes out of scope,
            // so the page never outlives its controller.
            std::unique_ptr<QObject> owned(state::cppOwned(controller));
            QQuickItem *root = harness->load(
                QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
                {{u"controller"_s, QVariant::fromValue(controller)},
                 {u"page"_s, links ? u"CourseLinksScreen.qml"_s : u"CoursePickerScreen.qml"_s},
                 {u"dark"_s, look.dark},
                 {u"terminal"_s, look.terminal}});
            ASSERT_NE(root, nullptr) << harness->errors();
            (void)harness->grab();
            if (links) {
                ASSERT_TRUE(shows(u"linksList"_s));
                EXPECT_EQ(text(u"linksTitle"_s), u"Связи с кабинетом"_s);
            } else {
                ASSERT_TRUE(shows(u"pickerList"_s));
                // The confirmed course is outlined; there are no candidates for it.
                EXPECT_FALSE(shows(u"candidateTile0"_s));
                EXPECT_TRUE(shows(u"pickerReset"_s));
            }
            kelmor::testing::keepScreenshot(harness->grab(), links ? u"course-links"_s : u"course-picker"_s, look);
            EXPECT_TRUE(harness->warnings().isEmpty()) << harness->warnings().join(u'\n').toStdString();
            harness.reset();
        }
    }
}

TEST_F(EosBridgeScreensTest, PortalViewsShowTheBridgeAndLeaveTheSelectionToTheirOwner)
{
    const DateTime now = session->scheduler->now();
    write(EosBridgeNotifier::linksKey, Json::parse(R"({"links": {"базы данных": 11}})"));
    // The times sit on both sides of the one-day limit: the quiz is due in 23 h 59 min, the
    // assignment in exactly 24 h. Course 99 is not among the catalogue's 11 to 14, which makes the
    // third tile the unknown one.
    write(EosBridgeNotifier::deadlinesKey,
          Json{{"events",
                {EosDeadline{11, u"Тест 2. Нормальные формы: закрывается"_s, now.add(hours(23) + minutes(59)), {},
                             u"quiz"_s, 7}
                     .toJson(),
                 EosDeadline{11, u"Лабораторная работа 4: срок сдачи"_s, now.add(hours(24)), {}, u"assign"_s, 8}.toJson(),
                 EosDeadline{99, u"Задание курса, которого нет в списке"_s, now.add(days(3)), {}, {}, {}}.toJson()}}});
    EosBridgeNotifier &notifier = bridge();
    ASSERT_TRUE(notifier.value());
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        // Each pass moves the clock on by two seconds, so it is set back here. Otherwise the
        // second look would load with the assignment due in 23:59:58, under a day, and "скоро"
        // would be expected on it too.
        session->scheduler->setNow(now);
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        // Set before the page loads, so that the notice's delay runs on the test's clock and
        // advanceBy() can step through it without real waiting.
        setQmlScheduler(harness->engine(), session->scheduler);
        auto model = std::make_unique<EosBridgeModel>(*session->container);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/PortalViewsHost.qml")).toString(),
            {{u"bridge"_s, QVariant::fromValue<QObject *>(state::cppOwned(model.get()))},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        ASSERT_NE(root, nullptr) << harness->errors();
        (void)harness->grab();

        // The notice waits two seconds before it takes any space.
        QQuickItem *notice = item(u"savedMoodleNotice"_s);
        EXPECT_FALSE(notice->isVisible());
        // Being invisible is not enough: a height of zero shows that the content below is not
        // pushed down during the wait.
        EXPECT_EQ(notice->implicitHeight(), 0);
        session->scheduler->advanceBy(milliseconds(1999));
        EXPECT_FALSE(notice->isVisible());
        session->scheduler->advanceBy(milliseconds(1));
        (void)harness->grab();
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(text(u"savedMoodleNoticeText"_s), u"Сохранённая копия. Обновления не проверены • 05.03.2024 09:07"_s);

        // The tiles: the quiz's violet time and "скоро" under a day, the other an hour
        // later without it; a course the bridge does not know cannot be opened.
        QQuickItem *quiz = item(u"deadlineTile0"_s);
        QQuickItem *assignment = item(u"deadlineTile1"_s);
        QQuickItem *unknown = item(u"deadlineTile2"_s);
        ASSERT_TRUE(quiz && assignment && unknown);
        // The same object names recur in every tile, so the search is limited to one tile's own
        // subtree.
        EXPECT_TRUE(harness->findInItemTree(quiz, u"deadlineSoon"_s)->isVisible());
        EXPECT_FALSE(harness->findInItemTree(assignment, u"deadlineSoon"_s)->isVisible());
        EXPECT_NE(harness->findInItemTree(quiz, u"deadlineTimeBox"_s)->property("color"),
                  harness->findInItemTree(assignment, u"deadlineTimeBox"_s)->property("color"));
        EXPECT_EQ(harness->findInItemTree(unknown, u"deadlineCourse"_s)->property("text").toString(), u"Курс ЭОС"_s);
        // The link is stored under "базы данных", yet the tile shows the subject as the timetable
        // spells it.
        EXPECT_EQ(harness->findInItemTree(quiz, u"deadlineSubject"_s)->property("text").toString(),
                  u"В расписании: Базы данных"_s);
        EXPECT_EQ(unknown->property("focusPolicy").toInt(), int(Qt::NoFocus));

        // The summary counts the week's deadlines; no unread message, no second pill.
        EXPECT_EQ(item(u"summaryPill_deadlines"_s)->findChild<QQuickItem *>()->property("text").toString(),
                  u"3 срока на неделе"_s);
        EXPECT_FALSE(item(u"summaryPill_messages"_s)->isVisible());
        EXPECT_EQ(item(u"pillGreen"_s)->property("look").toMap().value(u"text"_s).toString(), u"7 из 10"_s);
        EXPECT_EQ(text(u"teacherInitial"_s), u"П"_s);

        // A tap on a tab reports itself, also on the chosen one, and moves nothing.
        QQuickItem *tabs = item(u"probeTabs"_s);
        click(harness->findInItemTree(tabs, u"heroTab1"_s));
        EXPECT_EQ(root->property("selects").toInt(), 1);
        EXPECT_EQ(root->property("lastSelect").toInt(), 1);
        // The tab bar only reports the tap. Its index follows the host's tab property, which stays
        // 0 until the test sets it below.
        EXPECT_EQ(tabs->property("currentIndex").toInt(), 0);
        click(harness->findInItemTree(tabs, u"heroTab0"_s));
        EXPECT_EQ(root->property("selects").toInt(), 2);
        EXPECT_EQ(root->property("lastSelect").toInt(), 0);
        root->setProperty("tab", 1);
        EXPECT_EQ(tabs->property("currentIndex").toInt(), 1);
        root->setProperty("tab", 0);

        // The back pill answers the keyboard.
        ASSERT_TRUE(tabTo(u"heroBack"_s));
        key(Qt::Key_Return);
        EXPECT_EQ(root->property("backs").toInt(), 1);

        kelmor::testing::keepScreenshot(harness->grab(), u"portal-views"_s, look);
        EXPECT_TRUE(harness->warnings().isEmpty()) << harness->warnings().join(u'\n').toStdString();
        // Drops the page while the model declared in this pass is still alive, as the QML side
        // holds only a pointer to it.
        harness.reset();
    }
}
