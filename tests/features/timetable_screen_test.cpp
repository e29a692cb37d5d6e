// The timetable section offscreen, made by the application's section table over a real
// store, the fake university API and the fake forecast service on loopback.

#include "app_sections.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/navigation/section_registry.h"
#include "core/network/server_reachability.h"
#include "core/state/notification_payload.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/eos_bridge/eos_bridge_notifier.h"
#include "features/timetable/lesson_teacher_link.h"
#include "features/timetable/timetable_controller.h"
#include "features/timetable/timetable_repository.h"

#include "sandbox/fixtures.h"

#include "held_answers.h"
#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/scoped_time_zone.h"
#include "support/demo_student.h"
#include "support/looks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace kelmor;
using kelmor::testing::HeldAnswers;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kStudent;

// The arguments are the raw text a lesson is stored with, and the screen works out the rest from
// it. "08:30 - 10:00" is shown with a longer dash, a semicolon in `teacher` separates two
// teachers, and a subgroup is written inside `type`, as in "Лабораторная работа, 2 подгруппа".
// Fields not set here keep their defaults.
TimetableLesson lesson(const QString &time, const QString &subject, const QString &type, const QString &room,
                       const QString &teacher)
{
    TimetableLesson l;
    l.time = time;
    l.subject = subject;
    l.type = type;
    l.room = room;
    l.teacherName = teacher;
    return l;
}

// Builds a stored day owned by the demo student. `key` is the date as dd.MM.yyyy, the same form
// the controller reports as "dateKey" and the forecast is asked with. The lessons are taken by
// value and moved in, and their order is the order in which the tests later index rows and cards.
TimetableDay day(const QString &key, const QString &weekday, QList<TimetableLesson> lessons)
{
    TimetableDay d;
    d.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    d.dateStr = key;
    d.weekday = weekday;
    d.lessons = std::move(lessons);
    return d;
}

using kelmor::testing::kLooks;
using kelmor::testing::Look;

// The demo week is that of Wednesday 16 October 2024, at noon in Moscow.
class TimetableScreenTest : public ::testing::Test {
protected:
    // The time zone is set before the session is made, so that whatever the session derives from
    // local time is already in Moscow time. No screen exists yet: a test calls show() or one of
    // its wrappers, or makes a controller of its own over the session's container.
    void SetUp() override
    {
        zone = std::make_unique<test::ScopedTimeZone>("Europe/Moscow");
        session = std::make_unique<TimetableSession>(TimetableSession::Start::signedIn);
    }

    // The fixture week over what the server gave: two teachers, the two subgroups of one
    // subject, a break, a lesson under way at noon on Wednesday.
    void putFixtureWeek()
    {
        // Tests rely on this order: row 0 is the lecture, row 1 the first subgroup's lab and row 2
        // the second's. The two labs share time and subject and differ in the subgroup named in
        // the type, the room and the teacher.
        session->put(day(u"14.10.2024"_s, u"понедельник"_s,
                         {lesson(u"08:30 - 10:00"_s, u"Математический анализ"_s, u"Лекция"_s, u"101, Корпус 1"_s,
                                 u"Иванов И.И.; Петров П.П."_s),
                          lesson(u"11:50 - 13:20"_s, u"Операционные системы"_s, u"Лабораторная работа, 1 подгруппа"_s,
                                 u"Лаб. 214"_s, u"Морозов Д. А."_s),
                          lesson(u"11:50 - 13:20"_s, u"Операционные системы"_s, u"Лабораторная работа, 2 подгруппа"_s,
                                 u"Лаб. 216"_s, u"Громов А. И."_s)}));
        // At noon these three lessons cover the three states of a card: 08:30 - 10:00 is over,
        // 11:50 - 13:20 is under way with 80 minutes left, and 15:00 - 16:30 is still to come.
        // Changing a time here changes the opacities and the minutes expected in the day view.
        session->put(day(u"16.10.2024"_s, u"среда"_s,
                         {lesson(u"08:30 - 10:00"_s, u"Компьютерные сети"_s, u"Лекция"_s, u"305"_s, u"Белов И. С."_s),
                          lesson(u"11:50 - 13:20"_s, u"Базы данных"_s, u"Практика"_s, u"305, Корпус 2"_s,
                                 u"Петрова А. С."_s),
                          lesson(u"15:00 - 16:30"_s, u"Иностранный язык"_s, u"Практическое занятие"_s, u"418"_s,
                                 u"Смирнова Т. Н."_s)}));
    }

    // Builds a new window, engine and page in the given look over the same session, so stored days
    // and settings carry over from one call to the next while controllers and items of an earlier
    // call must no longer be used. Returns null when the page could not be made, which is why
    // callers check the result before using it.
    TimetableController *show(const Look &look)
    {
        // Dropping the old harness first keeps two engines and windows from existing at once: in
        // the assignment alone, the new one would be built before the old one was destroyed.
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        warnings.clear();
        // Connected before anything is loaded, so that warnings from loading the host and creating
        // the page are collected too. Clearing the list just before means it holds the warnings of
        // the current look.
        QObject::connect(&harness->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                warnings << error.toString();
        });
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors();
        QQuickItem *frame = harness->find(u"sectionFrame"_s);
        SectionRegistry sections;
        registerAppSections(sections);
        // The page is made the way the application makes it, by section name through the registry,
        // with the session's container behind it. A missing frame gives a null page, which is
        // reported with the harness errors instead of crashing.
        page = frame ? sections.createPage(u"timetable"_s, *session->container, frame) : nullptr;
        EXPECT_NE(page, nullptr) << harness->errors();
        if (!page)
            return nullptr;
        // The page is given the frame's size by hand, then pending events run and one frame is
        // drawn, so that items have their geometry before a test looks for them.
        page->setSize(frame->size());
        kelmor::testing::drainEvents();
        (void)harness->grab();
        // The page exposes its controller as a plain QObject property. The cast gives null if the
        // property is missing or holds another type.
        return qobject_cast<TimetableController *>(page->property("controller").value<QObject *>());
    }

    // The screen once its first refresh has brought the week and the forecast.
    TimetableController *showSettled(const Look &look)
    {
        TimetableController *controller = show(look);
        if (!controller)
            return nullptr;
        // The end of syncing is not enough, because the forecast is fetched after the week and can
        // arrive later. A timeout here fails the test but still returns the controller, so the
        // checks that follow run anyway.
        EXPECT_TRUE(runUntil([&] { return !controller->syncing() && controller->forecast().has_value(); }));
        (void)harness->grab();
        return controller;
    }

    // The settled screen in the week view, in the first look.
    TimetableController *showWeek()
    {
        TimetableController *controller = showSettled(kLooks[0]);
        if (controller) {
            // Switching the view explicitly makes the test independent of the view the settings
            // ask for.
            controller->setDayView(false);
            settle(*controller);
        }
        return controller;
    }

    QQuickItem *item(const QString &name) const { return harness->find(name); }
    // Accepting a null parent lets lookups be nested: when the outer item is missing the inner
    // lookup gives null as well, and textOf() or click() then reports it.
    static QQuickItem *below(QQuickItem *parent, const QString &name)
    {
        return parent ? kelmor::testing::QmlHarness::findInItemTree(parent, name) : nullptr;
    }
    // Every item below `parent` named `name`, in the order of the item tree.
    static QList<QQuickItem *> allBelow(QQuickItem *parent, const QString &name)
    {
        QList<QQuickItem *> found;
        // Depth first, with a match placed before the matches inside it. Tests pick rows by
        // position in this list, often with value(i), which gives null for an index out of range
        // and so ends in the null check of click().
        for (QQuickItem *child : parent ? parent->childItems() : QList<QQuickItem *>()) {
            if (child->objectName() == name)
                found << child;
            found << allBelow(child, name);
        }
        return found;
    }
    // An item inside a popup of the screen.
    QQuickItem *inPopup(const QString &popupName, const QString &name) const
    {
        // A popup is a QObject and not an item, so it is looked up among the page's object
        // children. Its contentItem is the way back into an item tree that below() can search.
        QObject *found = popup(popupName);
        QQuickItem *content = found ? found->property("contentItem").value<QQuickItem *>() : nullptr;
        return below(content, name);
    }
    // A missing item reads as "<missing>", so a comparison fails with a readable message instead
    // of a crash. An item without a text property reads as an empty string.
    static QString textOf(QQuickItem *found) { return found ? found->property("text").toString() : u"<missing>"_s; }
    QString text(const QString &name) const { return textOf(item(name)); }
    bool shows(const QString &name) const
    {
        // isVisible() takes the ancestors into account, so an item inside a hidden parent is not
        // shown. An item that does not exist counts as not shown too.
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // The null check on `page` makes a lookup before show() give null. A name that finds nothing
    // also gives null.
    QObject *popup(const QString &name) const { return page ? page->findChild<QObject *>(name) : nullptr; }
    // Waits for the popup to finish opening (or closing) and says whether it is open.
    bool opened(const QString &name) const
    {
        QObject *found = popup(name);
        if (!found)
            return false;
        (void)runUntil([&] {
            // While the popup animates in or out it is visible but not opened, and the wait goes
            // on. It ends once the popup is fully open or has gone from view. After Escape, for
            // example, the answer is false only when the closing animation is over, so the next
            // click does not land on a fading popup.
            return found->property("opened").toBool() || !found->property("visible").toBool();
        });
        return found->property("opened").toBool();
    }

    // Waits until no scroll of the screen runs.
    void rest()
    {
        // Each poll draws a frame, so that the scene moves on while waiting. Every object named
        // "scrollAnimation" below the page is checked, since the screen may hold more than one.
        // Needs a page made by show().
        EXPECT_TRUE(runUntil([&] {
            (void)harness->grab();
            for (QObject *scroll : page->findChildren<QObject *>(u"scrollAnimation"_s)) {
                if (scroll->property("running").toBool())
                    return false;
            }
            return true;
        }));
    }
    // Puts the week list's card `index` at its top.
    void showCard(int index)
    {
        // A scroll still running would move the list again after it has been positioned, so it has
        // to end first.
        rest();
        QMetaObject::invokeMethod(item(u"weekList"_s), "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 1));
        (void)harness->grab();
    }
    // Clicks the item once it has come to rest.
    void click(QQuickItem *target)
    {
        // A fatal assertion leaves this helper but not the test that called it. The test records
        // the failure and carries on, so what follows a click is normally checked with an
        // assertion of its own.
        ASSERT_NE(target, nullptr);
        rest();
        // The item counts as still when two successive frames put it at the same scene position.
        // The starting value lies outside the window, so the first frame normally cannot match and
        // at least two are drawn.
        QPointF last(-1, -1);
        EXPECT_TRUE(runUntil([&] {
            (void)harness->grab();
            const QPointF now = target->mapToScene(QPointF(0, 0));
            const bool still = now == last;
            last = now;
            return still;
        }));
        // The position is taken after the waiting, because a point computed earlier could belong
        // to another item by now. The click goes to the window at that point and not to the item
        // itself, so the target has to be scrolled into view beforehand, for example by
        // showCard().
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
        (void)harness->grab();
    }
    // The key goes to the window and from there to whatever has the focus, so the result depends
    // on the focus that earlier steps left behind.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(&harness->window(), k, modifiers);
        (void)harness->grab();
    }
    // Presses the keyboard's Tab until `name` has the focus.
    bool tabTo(const QString &name)
    {
        // The focus is checked before each Tab, so an item that already has it is found without a
        // key press. The limit ends the loop when the name is never reached. Where several items
        // share a name, such as "lessonRow", the first one reached wins.
        for (int i = 0; i < 80; ++i) {
            QQuickItem *focused = harness->window().activeFocusItem();
            if (focused && focused->objectName() == name && focused->isVisible())
                return true;
            key(Qt::Key_Tab);
        }
        return false;
    }
    // A horizontal drag over `over` by `dx` pixels in 10 steps of `stepMs` event time each.
    void swipe(QQuickItem *over, int dx, int stepMs)
    {
        (void)harness->grab();
        ASSERT_NE(over, nullptr);
        // The drag starts in the middle of the width and a third of the way down, and is computed
        // once in window coordinates, so content that moves under the pointer does not shift the
        // path.
        const QPoint from = over->mapToScene(QPointF(over->width() / 2, over->height() / 3)).toPoint();
        QTest::mousePress(&harness->window(), Qt::LeftButton, {}, from);
        // A negative `dx` drags to the left. The last move already ends at the release point, so
        // the release adds no distance. The step time sets the speed: 100 pixels in 10 steps of
        // 100 ms is 100 px/s, while 200 pixels in 10 steps of 10 ms is 2000 px/s.
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(&harness->window(), from + QPoint(dx * i / 10, 0), stepMs);
        QTest::mouseRelease(&harness->window(), Qt::LeftButton, {}, from + QPoint(dx, 0), stepMs);
        (void)harness->grab();
    }

    void screenshot(const QString &prefix, const Look &look)
    {
        // Icons drawn on a canvas show from the frame after their first paint.
        (void)harness->grab();
        (void)harness->grab();
        const QImage image = harness->grab();
        ASSERT_FALSE(image.isNull());
        kelmor::testing::keepScreenshot(image, prefix, look);
    }

    // The student's number in the path keeps other calendar requests out of the count, such as the
    // week colour under GetEventExists. The count grows over the whole test, so tests note it
    // before an action and compare afterwards.
    std::size_t calendarRequests() const { return session->requestsTo("/api/Calendar/48213/"); }
    // Waits for the refreshes started so far to end.
    void settle(TimetableController &controller)
    {
        // This covers the refresh of the week. The week colour and the forecast can still arrive
        // after syncing() has turned false, so tests that need them wait for them separately.
        EXPECT_TRUE(runUntil([&] { return !controller.syncing(); }));
        (void)harness->grab();
    }

    void TearDown() override
    {
        // Checked before the harness goes, so warnings caused by tearing the scene down do not
        // count. A test that makes its own harness without show() has no warnings collected.
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
        // The order matters: held answers are attached to the session's service and the page works
        // on the session's container, so both have to go before the session does.
        held.clear();
        harness.reset();
        session.reset();
    }

    // Declared first and therefore destroyed last, so the Moscow zone is still in force while the
    // other members are released.
    std::unique_ptr<test::ScopedTimeZone> zone;
    std::unique_ptr<TimetableSession> session;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    // Not owned here. show() sets it anew on each call, and it must not be used once the harness
    // that shows it is gone.
    QQuickItem *page = nullptr;
    QStringList warnings;
    std::vector<std::unique_ptr<HeldAnswers>> held;
};

TEST_F(TimetableScreenTest, ShowsTheWeekTheDayTheSheetsAndThePickerInEveryLook)
{
    // The session lives through the whole loop while the screen is rebuilt for each look. The
    // fixture week is put again every time, after the first refresh, because that refresh brings
    // the server's lessons for the same days.
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        TimetableController *controller = showSettled(look);
        ASSERT_NE(controller, nullptr);
        putFixtureWeek();
        (void)harness->grab();
        EXPECT_TRUE(controller->anyDays());

        // The day view of today at noon: the lesson under way, its progress, the break.
        controller->setDayView(true);
        (void)harness->grab();
        EXPECT_EQ(text(u"dayViewTitle"_s), u"Среда, 16 окт · сегодня"_s);
        QQuickItem *current = item(u"dayLesson1"_s);
        EXPECT_TRUE(below(current, u"nowLabel"_s)->isVisible());
        // The lesson ends at 13:20 and the clock stands at 12:00, which leaves 80 minutes.
        EXPECT_EQ(textOf(below(current, u"minutesLeft"_s)), u"до конца пары 80 минут"_s);
        // A lesson that is over is dimmed, and the one still to come keeps its full opacity.
        EXPECT_DOUBLE_EQ(item(u"dayLesson0"_s)->opacity(), 0.55);
        EXPECT_DOUBLE_EQ(item(u"dayLesson2"_s)->opacity(), 1.0);
        EXPECT_TRUE(shows(u"dayViewWeather"_s));
        screenshot(u"timetable-day"_s, look);

        controller->setDayView(false);
        (void)harness->grab();
        // The fixture fills only Monday and Wednesday, but the week is expected to have a card for
        // each of its seven days.
        EXPECT_EQ(controller->weekDays().size(), 7);
        screenshot(u"timetable-week"_s, look);

        // The lesson sheet of Monday's lab of two subgroups; the weather of Wednesday; the picker.
        showCard(0);
        // Index 1 is the first subgroup's lab, index 0 being the lecture.
        click(allBelow(item(u"dayCard0"_s), u"lessonRow"_s).value(1));
        ASSERT_TRUE(opened(u"lessonSheet"_s));
        screenshot(u"timetable-lesson"_s, look);
        key(Qt::Key_Escape);
        EXPECT_FALSE(opened(u"lessonSheet"_s));

        // Back to the day, whose list scrolls to the lesson under way; then to its top.
        controller->setDayView(true);
        click(item(u"dayLesson1"_s));
        ASSERT_TRUE(opened(u"lessonSheet"_s));
        key(Qt::Key_Escape);
        EXPECT_FALSE(opened(u"lessonSheet"_s));
        // The list had scrolled down to the current lesson. The weather line is at its top, so
        // without this the click could fall outside the visible part.
        item(u"dayView"_s)->setProperty("contentY", 0);
        click(item(u"dayViewWeather"_s));
        ASSERT_TRUE(opened(u"weatherSheet"_s));
        screenshot(u"timetable-weather"_s, look);
        key(Qt::Key_Escape);
        EXPECT_FALSE(opened(u"weatherSheet"_s));

        // The picker over the next week, whose header leads back to this one.
        controller->changeWeek(1);
        // The other week starts a refresh of its own. Waiting for it keeps the header check and
        // the screenshot from catching a half-loaded week.
        settle(*controller);
        EXPECT_TRUE(shows(u"currentWeek"_s));
        screenshot(u"timetable-next-week"_s, look);
        QMetaObject::invokeMethod(page, "showPicker");
        (void)harness->grab();
        ASSERT_TRUE(opened(u"datePicker"_s));
        screenshot(u"timetable-picker"_s, look);
        key(Qt::Key_Escape);
        EXPECT_FALSE(opened(u"datePicker"_s));
        // Leaving the picker with Escape must not move the screen off the week it was opened over.
        EXPECT_EQ(controller->weekOffset(), 1);

        // Checked inside the loop because the next show() clears the list. TearDown() sees the
        // warnings of the last look only.
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    }
}

TEST_F(TimetableScreenTest, TheDayAndTheLessonSheetShowTheSubjectsCourseAndItsNextDeadline)
{
    // Deadlines are counted from the session's clock, which stands at 16 October 12:00. Two days
    // later is the "18 окт, 12:00" expected below, and nine days later is 25 October.
    const DateTime now = session->scheduler->now();
    Course databases;
    databases.id = 21;
    databases.fullname = u"Базы данных"_s;
    // The contact carries the teacher's full name, while the timetable has "Петрова А. С.". The
    // lesson sheet is expected to show the full one, which proves that it comes from the course.
    databases.contacts = {CourseContact{QString(), u"Петрова Анна Сергеевна"_s}};
    Course networks;
    networks.id = 22;
    networks.fullname = u"Компьютерные сети"_s;
    // The three entries refer to each other by course id: the catalogue defines 21 and 22, the
    // links map a subject in lower case to an id, and the deadlines name the id they belong to.
    // The link value -1 stands for a subject the student has marked as having no course.
    const struct {
        QString key;
        Json data;
    } metadata[] = {
        {EosBridgeNotifier::catalogKey, Json{{"courses", {databases.toJson(), networks.toJson()}}}},
        {EosBridgeNotifier::linksKey,
         Json::parse(R"({"links": {"базы данных": 21, "компьютерные сети": 22, "иностранный язык": -1}})")},
        {EosBridgeNotifier::deadlinesKey,
         Json{{"events", {EosDeadline{21, u"Лабораторная работа 3: срок сдачи"_s, now.add(days(2)), {}, {}, {}}.toJson(),
                          EosDeadline{22, u"Тест по сетям"_s, now.add(days(9)), {}, {}, {}}.toJson()}}}},
    };
    for (const auto &m : metadata) {
        MoodleMetadataStore &store = session->container->get(moodleMetadataStoreProvider);
        // Stored before the first screen is made and under the signed-in user's snapshot, so the
        // bridge finds the entries when it is built.
        ASSERT_TRUE(runTask(store.write(m.key, m.data, session->scope().requireSnapshot())).isOk());
    }

    // The day view's card of a subject.
    const auto lesson = [&](const QString &subject) -> QQuickItem * {
        // Cards are searched by the subject they show, so the test does not depend on positions.
        // The lookup is repeated on every use instead of keeping a pointer, since cards may be
        // rebuilt when the day changes. Null means none of the first six cards has the subject.
        for (int i = 0; i < 6; ++i) {
            QQuickItem *card = item(u"dayLesson"_s + QString::number(i));
            if (card && textOf(below(card, u"daySubject"_s)) == subject)
                return card;
        }
        return nullptr;
    };
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        TimetableController *controller = showSettled(look);
        ASSERT_NE(controller, nullptr);
        // The bridge is built again over the fixture week (the dashboard does so after a
        // refresh); the screen follows the new one.
        putFixtureWeek();
        // The days must be in the store before this call, so that the rebuilt bridge is computed
        // from the fixture's subjects. The controller stays the same and has to pick up the new
        // bridge by itself.
        session->container->invalidate(eosBridgeProvider);
        ASSERT_TRUE(runUntil([&] { return controller->bridge()->hasValue(); }));
        controller->setDayView(true);
        (void)harness->grab();

        // The lesson card's chip: the databases deadline in two days; the networks one is
        // more than a week away.
        ASSERT_NE(lesson(u"Базы данных"_s), nullptr);
        QQuickItem *chip = below(lesson(u"Базы данных"_s), u"eosDeadlineChip"_s);
        ASSERT_NE(chip, nullptr);
        EXPECT_TRUE(chip->isVisible());
        EXPECT_EQ(textOf(below(chip, u"eosDeadlineText"_s)), u"Лабораторная работа 3: срок сдачи — 18 окт, 12:00"_s);
        // The card has its chip item even without a deadline to show, so visibility is checked and
        // not existence.
        EXPECT_FALSE(below(lesson(u"Компьютерные сети"_s), u"eosDeadlineChip"_s)->isVisible());
        screenshot(u"timetable-day-bridge"_s, look);

        // The sheet of the lesson: its course, teacher and next deadline.
        click(lesson(u"Базы данных"_s));
        ASSERT_TRUE(opened(u"lessonSheet"_s));
        EXPECT_TRUE(shows(u"eosLessonBridge"_s));
        EXPECT_EQ(text(u"lessonBridgeCourse"_s), u"Базы данных"_s);
        EXPECT_EQ(text(u"lessonBridgeTeacher"_s), u"Петрова Анна Сергеевна"_s);
        EXPECT_EQ(text(u"lessonBridgeDeadline"_s), u"Лабораторная работа 3: срок сдачи — 18 окт, 12:00"_s);
        // The link for this subject was stored explicitly, so the chip says it is confirmed.
        EXPECT_EQ(below(item(u"lessonBridgeChip"_s), u"courseLinkChipLabel"_s)->property("text").toString(),
                  u"подтверждено"_s);
        screenshot(u"timetable-lesson-bridge"_s, look);
        key(Qt::Key_Escape);
        EXPECT_FALSE(opened(u"lessonSheet"_s));

        // A subject marked as having no course says so and offers the picker; the sheet
        // closes before the picker opens.
        click(lesson(u"Иностранный язык"_s));
        ASSERT_TRUE(opened(u"lessonSheet"_s));
        EXPECT_EQ(text(u"lessonBridgeMessage"_s), u"Вы отметили, что курса в ЭОС нет."_s);
        EXPECT_FALSE(shows(u"lessonBridgeCourse"_s));
        screenshot(u"timetable-lesson-nocourse"_s, look);
        // The button is reached and pressed by keyboard, which also shows that it takes part in
        // the sheet's focus order.
        ASSERT_TRUE(tabTo(u"lessonBridgeChoose"_s));
        key(Qt::Key_Space);
        EXPECT_FALSE(opened(u"lessonSheet"_s));
    }
}

TEST_F(TimetableScreenTest, DaysAndWeeksMoveAcrossTheirEdgesAndRefreshOnlyAnotherWeek)
{
    TimetableController *controller = showSettled(kLooks[0]);
    ASSERT_NE(controller, nullptr);
    controller->setDayView(true);
    struct Step {
        int from;  // the selected day before
        int delta; // the shift
        int offset;
        int index;
        const char *dayKey;
        const char *label;
        bool refresh;
    };
    // The steps build on each other: `offset` is the week the step ends in and the next step
    // starts from. The second step, for example, selects Sunday the 13th in week -1 and moves to
    // Monday the 14th in week 0. The last one selects Thursday the 24th in week 1 and moves back
    // to Wednesday the 23rd.
    const Step steps[] = {
        {0, -1, -1, 6, "13.10.2024", "7–13 окт", true},  // Monday back to Sunday of the week before
        {6, +1, 0, 0, "14.10.2024", "14–20 окт", true},  // and forward to Monday again
        {6, +1, 1, 0, "21.10.2024", "21–27 окт", true},  // Sunday on to Monday of the next week
        {0, +1, 1, 1, "22.10.2024", "21–27 окт", false}, // within a week, no refresh
        {3, -1, 1, 2, "23.10.2024", "21–27 окт", false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.dayKey);
        controller->selectDay(step.from);
        EXPECT_FALSE(controller->syncing()) << "choosing a day does not refresh";
        // Counted after the day was selected, so the comparison at the end of the step covers the
        // shift alone.
        const std::size_t asked = calendarRequests();
        controller->shiftDay(step.delta);
        // Read right after the shift, before any event runs: a refresh of another week has to
        // start within the call itself.
        EXPECT_EQ(controller->syncing(), step.refresh);
        settle(*controller);
        EXPECT_EQ(controller->weekOffset(), step.offset);
        EXPECT_EQ(controller->selectedDayIndex(), step.index);
        EXPECT_EQ(controller->day().value(u"dateKey"_s).toString(), QString::fromUtf8(step.dayKey));
        EXPECT_EQ(text(u"weekLabel"_s), QString::fromUtf8(step.label));
        EXPECT_EQ(calendarRequests() > asked, step.refresh);
    }
    EXPECT_EQ(text(u"weekRelative"_s), u"через 1 неделю"_s);
    EXPECT_TRUE(shows(u"currentWeek"_s));

    // "К текущей неделе" from three weeks ahead: this week, today selected, refreshed.
    controller->changeWeek(2);
    // The steps ended in week 1, so two more make three. The label also changes its word form,
    // from "1 неделю" to "3 недели".
    settle(*controller);
    EXPECT_EQ(text(u"weekRelative"_s), u"через 3 недели"_s);
    const std::size_t asked = calendarRequests();
    click(item(u"currentWeek"_s));
    settle(*controller);
    EXPECT_EQ(controller->weekOffset(), 0);
    EXPECT_EQ(controller->selectedDayIndex(), 2);
    EXPECT_GT(calendarRequests(), asked);
    EXPECT_FALSE(shows(u"currentWeek"_s));
    EXPECT_TRUE(item(u"dayPill2"_s)->property("modelData").toMap().value(u"selected"_s).toBool());
}

TEST_F(TimetableScreenTest, APickedDateShowsItsWeekAndAnotherWeekStartsAtTheTop)
{
    TimetableController *controller = showWeek();
    ASSERT_NE(controller, nullptr);

    // With the clock in October 2024 the picker reaches from 1 September of the year before to 31
    // August of the year after. Months are counted from 1.
    const QVariantMap range = controller->pickerRange();
    EXPECT_EQ(range.value(u"initial"_s).toMap().value(u"day"_s).toInt(), 16);
    EXPECT_EQ(range.value(u"first"_s).toMap(), (QVariantMap{{u"year"_s, 2023}, {u"month"_s, 9}, {u"day"_s, 1}}));
    EXPECT_EQ(range.value(u"last"_s).toMap(), (QVariantMap{{u"year"_s, 2025}, {u"month"_s, 8}, {u"day"_s, 31}}));

    struct Pick {
        DateTime now;
        QDate picked;
        int offset;
    };
    // The offset counts calendar weeks from Monday to Sunday, not spans of seven days. From Sunday
    // 20 October to Monday 4 November is 15 days, barely over two spans, yet the weeks starting on
    // 14 October and 4 November are three apart. 1 January 2025 lies in the week of 30 December,
    // 77 days after 14 October, which gives 11.
    const Pick picks[] = {
        {DateTime::local(2024, 10, 16, 12, 0), QDate(2024, 10, 20), 0},
        {DateTime::local(2024, 10, 16, 12, 0), QDate(2024, 11, 6), 3},
        {DateTime::local(2024, 10, 20, 23, 59, 59), QDate(2024, 11, 4), 3}, // late on Sunday
        {DateTime::local(2024, 10, 14, 0, 0), QDate(2024, 11, 4), 3},       // early on Monday
        {DateTime::local(2024, 10, 16, 12, 0), QDate(2024, 10, 13), -1},
        {DateTime::local(2024, 10, 16, 12, 0), QDate(2025, 1, 1), 11},      // over the new year
    };
    for (const Pick &pick : picks) {
        SCOPED_TRACE(pick.picked.toString(Qt::ISODate).toStdString());
        // The clock is set before the pick because the offset is relative to the week that
        // contains the current time.
        session->scheduler->setNow(pick.now);
        controller->pickDate(pick.picked.year(), pick.picked.month(), pick.picked.day());
        EXPECT_EQ(controller->weekOffset(), pick.offset);
        settle(*controller);
    }
    session->scheduler->setNow(DateTime::local(2024, 10, 16, 12, 0));

    // Another week starts at the top of its list.
    QQuickItem *list = item(u"weekList"_s);
    // A list's content starts at originY and its top margin lies above that, so the topmost
    // position is below zero: with an origin of 0 and a margin of 16 it would be -16.
    const qreal top = list->property("originY").toReal() - list->property("topMargin").toReal();
    list->setProperty("contentY", top + 400);
    // Selecting a day changes the controller's state without changing the week, so the list has to
    // stay where the reader left it.
    controller->selectDay(4);
    (void)harness->grab();
    EXPECT_EQ(list->property("contentY").toReal(), top + 400) << "a redraw keeps the place";
    controller->changeWeek(1);
    settle(*controller);
    EXPECT_EQ(list->property("contentY").toReal(), top);
}

TEST_F(TimetableScreenTest, TheNotificationOfTodayShowsTodaysWeekAndScrollsToItsCard)
{
    ASSERT_TRUE(runTask(session->settings().set(setting::timetableDayView, false)));
    // With the week view on and scrolling to today turned off, any scroll seen below has to come
    // from the notification.
    ASSERT_TRUE(runTask(session->settings().set(setting::scrollToToday, false)));
    NotificationPayloadHolder &payload = session->container->get(notificationPayloadProvider);

    // Set before the screen comes: cleared, and today's card is scrolled to after 350 ms.
    session->scheduler->setAutoAdvance(false);
    // The payload is in place before the screen exists, as when a notification opens the
    // application. Automatic advance of the clock is off, so the delayed scroll cannot happen
    // before the test has connected to its signal.
    payload.set(QString::fromUtf16(payloads::timetableToday));
    TimetableController *controller = show(kLooks[0]);
    ASSERT_NE(controller, nullptr);
    bool scrolled = false;
    QObject::connect(controller, &TimetableController::scrollToTodayDue, [&] { scrolled = true; });
    settle(*controller);
    // The payload is used once. If it stayed, a later screen could act on the same notification
    // again.
    EXPECT_FALSE(payload.value());
    // 349 ms must not be enough and one more must be, which pins the delay to exactly 350 ms.
    session->scheduler->advanceBy(std::chrono::milliseconds(349));
    EXPECT_FALSE(scrolled);
    session->scheduler->advanceBy(std::chrono::milliseconds(1));
    EXPECT_TRUE(scrolled);
    QQuickItem *list = item(u"weekList"_s);
    const qreal top = list->property("originY").toReal() - list->property("topMargin").toReal();
    EXPECT_TRUE(runUntil([&] {
        (void)harness->grab();
        // The scroll takes several frames and its end depends on the layout, so the check asks for
        // a clear move away from the top and not for an exact position.
        return list->property("contentY").toReal() > top + 100;
    })) << "Wednesday's card comes into view";

    // Arriving while another week is shown: back to this week, refreshed, scrolled again.
    controller->changeWeek(2);
    settle(*controller);
    scrolled = false;
    const std::size_t asked = calendarRequests();
    payload.set(QString::fromUtf16(payloads::timetableToday));
    // Both are checked straight after set(): the controller reacts within the call, without
    // waiting for the event loop.
    EXPECT_EQ(controller->weekOffset(), 0);
    EXPECT_TRUE(controller->syncing());
    settle(*controller);
    EXPECT_FALSE(payload.value());
    EXPECT_GT(calendarRequests(), asked);
    session->scheduler->advanceBy(std::chrono::milliseconds(350));
    EXPECT_TRUE(scrolled);

    // Any other payload is not the timetable's.
    controller->changeWeek(1);
    settle(*controller);
    payload.set(u"messenger"_s);
    // Pending events run first, so a reaction that is merely delayed would show. The payload has
    // to remain for the part of the application it is meant for.
    kelmor::testing::drainEvents();
    EXPECT_EQ(controller->weekOffset(), 1);
    EXPECT_EQ(payload.value(), u"messenger"_s);
}

TEST_F(TimetableScreenTest, SwipesMoveByADayOrAWeekOnlyWhenFast)
{
    TimetableController *controller = showSettled(kLooks[0]);
    ASSERT_NE(controller, nullptr);
    controller->setDayView(true);
    // Starting on Sunday makes one swipe cross the edge of the week: a day forward is Monday of
    // week 1, and the swipe back must land on Sunday of week 0 again.
    controller->selectDay(6);
    (void)harness->grab();

    // Slow drags (100 px/s) change nothing; a fast one to the left is the next day.
    swipe(item(u"dayView"_s), -100, 100);
    swipe(item(u"dayView"_s), 100, 100);
    EXPECT_EQ(controller->weekOffset(), 0);
    EXPECT_EQ(controller->selectedDayIndex(), 6);
    swipe(item(u"dayView"_s), -200, 10);
    EXPECT_EQ(controller->weekOffset(), 1);
    EXPECT_EQ(controller->selectedDayIndex(), 0);
    swipe(item(u"dayView"_s), 200, 10);
    EXPECT_EQ(controller->weekOffset(), 0);
    EXPECT_EQ(controller->selectedDayIndex(), 6);
    // Each of the two fast swipes entered another week and so started a refresh. They are left to
    // end before the view changes.
    settle(*controller);

    // Over the week list a fast swipe to the right is the week before.
    controller->setDayView(false);
    (void)harness->grab();
    // The same slow drag as in the day view, now over the list: it must not change the week
    // either.
    swipe(item(u"weekList"_s), 100, 100);
    EXPECT_EQ(controller->weekOffset(), 0);
    swipe(item(u"weekList"_s), 200, 10);
    EXPECT_EQ(controller->weekOffset(), -1);
    swipe(item(u"weekList"_s), -200, 10);
    EXPECT_EQ(controller->weekOffset(), 0);
    settle(*controller);
}

// The week colour answer of the university API for every day asked, as `name` names it.
std::string weekTypeAnswer(const std::string &name)
{
    // Builds a JSON array of seven objects for 14 to 20 October whatever range is asked, so it
    // fits the demo week. The comma goes before each object but the first. The days have two
    // digits throughout and need no padding, and `name` is inserted unescaped, so it must not
    // contain a quote or a backslash.
    std::string body = "[";
    for (int d = 14; d <= 20; ++d)
        body += std::string(d > 14 ? "," : "") + R"({"Date":"2024-10-)" + std::to_string(d) +
                R"(T00:00:00","EventExists":true,"WeekNumber":7,"WeekTypeName":")" + name + R"("})";
    return body + "]";
}

TEST_F(TimetableScreenTest, ARefreshShowsTheParityColourThenTheServersThenTheForecast)
{
    session->scheduler->setNow(DateTime::local(2024, 10, 16, 12, 0));
    const QString parity = TimetableRepository::calculateWeekColorAlgorithmically(session->scheduler->now());
    // The server is made to name the colour that parity does not give. With the same colour, the
    // arrival of its answer could not be seen.
    const std::string other = parity == u"red"_s ? "Синяя неделя" : "Красная неделя";
    auto fake = session->fake;
    // The answers to the week colour request are held back until release(), which gives the test
    // time to look at the screen's state before they arrive.
    held.push_back(std::make_unique<HeldAnswers>(
        session->service, R"(/api/Calendar/GetEventExists/(\d+)/([^/]+)/([^/]+)/([^/]+))",
        [fake, other](const httplib::Request &req, httplib::Response &res) {
            if (fake->authorize(req, &res))
                sandbox::replyJson(res, 200, weekTypeAnswer(other));
        }));
    TimetableController controller(*session->container);
    EXPECT_FALSE(controller.anyDays());
    EXPECT_FALSE(controller.forecast());

    // A coroutine task runs at once up to its first suspension, so the state after this line is
    // what the user sees before the network has answered.
    QCoro::Task<> refreshing = controller.triggerSync();
    EXPECT_TRUE(controller.syncing());
    EXPECT_EQ(controller.weekColor(), parity) << "at once, before any answer";
    // The task ends although the colour answer is still held, which shows that a refresh does not
    // wait for the colour.
    runTask(std::move(refreshing));
    EXPECT_FALSE(controller.syncing());
    EXPECT_EQ(controller.weekColor(), parity) << "the server's colour is still on its way";
    ASSERT_EQ(controller.weekDays().size(), 7);
    const QVariantMap monday = controller.weekDays().front().toMap();
    EXPECT_EQ(monday.value(u"title"_s).toString(), u"Понедельник, 14 окт"_s);
    EXPECT_EQ(monday.value(u"lessons"_s).toList().size(), 4) << "both subgroups until one is chosen";
    EXPECT_TRUE(controller.subgroupHint());
    EXPECT_FALSE(session->container->get(serverReachabilityProvider).unreachable());

    // The forecast follows the week and puts its chip on every day card.
    ASSERT_TRUE(runUntil([&] { return controller.forecast().has_value(); }));
    // One refresh asks the forecast service once, although the result is spread over seven cards.
    // The count is also the starting point for the second request below.
    EXPECT_EQ(session->weather->forecastRequests(), 1);
    for (const QVariant &card : controller.weekDays())
        EXPECT_NE(card.toMap().value(u"weather"_s).toString(), QString()) << card.toMap().value(u"dateKey"_s).toString();

    held.front()->release();
    ASSERT_TRUE(runUntil([&] { return controller.weekColor() != parity; }));
    EXPECT_EQ(controller.header().value(u"chip"_s).toString(),
              parity == u"red"_s ? u"Синяя неделя"_s : u"Красная неделя"_s);

    // A failing forecast service leaves the forecast there was.
    session->weather->answerWith(sandbox::WeatherFake::Answer::error(500, "down"));
    session->scheduler->advanceBy(std::chrono::minutes(61));
    runTask(controller.triggerSync());
    // Waiting for the second request proves that the service was asked again after the 61 minutes.
    // Without it, a forecast that is still there might only mean that nobody had asked.
    ASSERT_TRUE(runUntil([&] { return session->weather->forecastRequests() == 2; }));
    // Gives the failed answer a chance to be handled before the kept forecast is checked.
    kelmor::testing::drainEvents();
    EXPECT_TRUE(controller.forecast().has_value());
    EXPECT_NE(controller.weekDays().front().toMap().value(u"weather"_s).toString(), QString());
}

TEST_F(TimetableScreenTest, AFailedRefreshKeepsTheWeekAndReachesOnlyTheOfflineMarkOrTheSignIn)
{
    TimetableController controller(*session->container);
    // A first successful refresh fills the store, so there is a week that the failures below could
    // damage.
    runTask(controller.triggerSync());
    ASSERT_EQ(controller.weekDays().size(), 7);
    ServerReachability &reachability = session->container->get(serverReachabilityProvider);

    // A server failure: the stored week stays, the offline mark rises after its grace.
    auto fake = session->fake;
    // The pattern takes the place of the timetable request alone: it needs a number right after
    // "Calendar", so the week colour requests still get their normal answers.
    session->service.route("GET", R"(/api/Calendar/(\d+)/([^/]+)/([^/]+)(?:/([^/]+))?)",
                           [fake](const httplib::Request &req, httplib::Response &res) {
                               if (fake->authorize(req, &res))
                                   sandbox::replyJson(res, 500, "{}");
                           });
    runTask(controller.triggerSync());
    // The task ends normally on a server error. The failure shows neither as a stuck progress mark
    // nor as an emptied week.
    EXPECT_FALSE(controller.syncing());
    EXPECT_EQ(controller.weekDays().size(), 7);
    EXPECT_EQ(controller.weekDays().front().toMap().value(u"lessons"_s).toList().size(), 4);
    // A failure does not raise the mark at once. It needs the grace period to pass on the
    // session's clock.
    session->scheduler->advanceBy(ServerReachability::failureGrace);
    EXPECT_TRUE(reachability.unreachable());

    // An ended session opens the sign-in; signing in there refreshes the week again.
    harness = std::make_unique<kelmor::testing::QmlHarness>();
    // This test has worked without a window so far. The sign-in is a route, so the application's
    // root stack is loaded and handed to the navigator before the session is made to end.
    ASSERT_NE(harness->load(u"KelmorApp.qml"_s), nullptr) << harness->errors();
    const std::shared_ptr<Navigator> navigator = session->container->read(navigatorProvider);
    navigator->attach(harness->find(u"rootStack"_s));
    session->fake->refuseAllBearerTokens(true);
    // The task is kept and not waited for, because it stays pending while the sign-in is open.
    // syncing() is nevertheless false in that time.
    QCoro::Task<> refreshing = controller.triggerSync();
    ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::login; }));
    EXPECT_FALSE(controller.syncing());
    // Tokens are accepted again before the form is submitted, otherwise the refresh that follows
    // the sign-in would be refused like the first.
    session->fake->refuseAllBearerTokens(false);
    std::size_t asked = calendarRequests();
    QQuickItem *login = harness->find(u"rootStack"_s)->property("currentItem").value<QQuickItem *>();
    ASSERT_NE(login, nullptr);
    QObject *signIn = login->property("controller").value<QObject *>();
    ASSERT_NE(signIn, nullptr);
    QMetaObject::invokeMethod(signIn, "submit", Q_ARG(QString, u"sokolova.av"_s), Q_ARG(QString, u"kelmor-demo"_s));
    // The task picked up after the sign-in and refreshed again before ending, so the sign-in has
    // left the stack and the request count has grown by the time this returns.
    runTask(std::move(refreshing));
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_GT(calendarRequests(), asked);
    EXPECT_FALSE(controller.syncing());

    // Closing the sign-in refreshes nothing more and is no server failure.
    reachability.reportSuccess();
    // The success reported just before clears the offline mark raised earlier in the test, so the
    // last check can tell whether the closed sign-in raises it again.
    session->fake->refuseAllBearerTokens(true);
    refreshing = controller.triggerSync();
    ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::login; }));
    // Counted once the sign-in is open, so the refused request that led to it is already included
    // and any further one would be a new refresh.
    asked = calendarRequests();
    navigator->pop();
    runTask(std::move(refreshing));
    EXPECT_EQ(calendarRequests(), asked) << "no refresh without a sign-in";
    EXPECT_FALSE(controller.syncing());
    session->scheduler->advanceBy(ServerReachability::failureGrace);
    // The same grace period that raised the mark after the server error passes here without
    // effect: a refused session is not treated as an unreachable server.
    EXPECT_FALSE(reachability.unreachable());
}

TEST_F(TimetableScreenTest, TheLessonSheetShowsTeachersAssessmentsAndTheSubgroupChoice)
{
    TimetableController *controller = showWeek();
    ASSERT_NE(controller, nullptr);
    putFixtureWeek();
    (void)harness->grab();
    showCard(0);
    // The rows are collected once and used for two clicks. That holds while the week stays
    // unchanged in between; after the subgroup is chosen below, the rows are looked up anew.
    const QList<QQuickItem *> monday = allBelow(item(u"dayCard0"_s), u"lessonRow"_s);
    ASSERT_EQ(monday.size(), 3);

    // A lecture with two teachers and no subgroups.
    click(monday[0]);
    ASSERT_TRUE(opened(u"lessonSheet"_s));
    EXPECT_EQ(textOf(inPopup(u"lessonSheet"_s, u"sheetSubject"_s)), u"Математический анализ"_s);
    QStringList values;
    for (QQuickItem *value : allBelow(popup(u"lessonSheet"_s)->property("contentItem").value<QQuickItem *>(),
                                      u"sheetValue"_s))
        values << textOf(value);
    // A lecture has three lines: time, kind and room. The lab further down has a fourth for its
    // subgroup, which is split off from the kind, so "Лабораторная работа, 1 подгруппа" becomes
    // "Лабораторная" and "1 подгруппа".
    EXPECT_EQ(values, (QStringList{u"08:30 – 10:00"_s, u"Лекция"_s, u"101, Корпус 1"_s}));
    EXPECT_EQ(textOf(below(inPopup(u"lessonSheet"_s, u"teacherTile0"_s), u"teacherInitials"_s)), u"ИИ"_s);
    EXPECT_EQ(textOf(below(inPopup(u"lessonSheet"_s, u"teacherTile1"_s), u"teacherInitials"_s)), u"ПП"_s);
    EXPECT_FALSE(inPopup(u"lessonSheet"_s, u"mySubgroup"_s)->isVisible());
    // A teacher's tile closes the sheet on its way to the teacher's account, looked up by
    // the printed name.
    QStringList looked;
    // The override has to be in place before the tile is clicked. It records the name asked for
    // instead of opening an account, and it writes into a local list by reference.
    session->container->overrideWith<LessonTeacherLink>(lessonTeacherLinkProvider, [&looked](state::ProviderContainer &) {
        return std::make_shared<LessonTeacherLink>(
            LessonTeacherLink{[&looked](state::ProviderContainer &, const QString &name) { looked << name; }});
    });
    // Read before the click, while the sheet is open and its tiles can still be relied on.
    const QString printed = textOf(below(inPopup(u"lessonSheet"_s, u"teacherTile1"_s), u"teacherName"_s));
    EXPECT_FALSE(printed.isEmpty());
    click(inPopup(u"lessonSheet"_s, u"teacherTile1"_s));
    EXPECT_FALSE(opened(u"lessonSheet"_s));
    EXPECT_EQ(looked, QStringList{printed});

    // A lab of the first subgroup: its subgroup, the choice of one's own.
    click(monday[1]);
    ASSERT_TRUE(opened(u"lessonSheet"_s));
    values.clear();
    for (QQuickItem *value : allBelow(popup(u"lessonSheet"_s)->property("contentItem").value<QQuickItem *>(),
                                      u"sheetValue"_s))
        values << textOf(value);
    EXPECT_EQ(values, (QStringList{u"11:50 – 13:20"_s, u"Лабораторная"_s, u"1 подгруппа"_s, u"Лаб. 214"_s}));
    EXPECT_TRUE(inPopup(u"lessonSheet"_s, u"mySubgroup"_s)->isVisible());
    EXPECT_TRUE(inPopup(u"lessonSheet"_s, u"subgroupChipAll"_s)->property("checked").toBool());
    // The chips are numbered from 0 after the one for all subgroups, so chip 1 is the second
    // subgroup.
    EXPECT_EQ(textOf(inPopup(u"lessonSheet"_s, u"subgroupChip1"_s)), u"2 подгруппа"_s);
    click(inPopup(u"lessonSheet"_s, u"subgroupChip1"_s));
    EXPECT_FALSE(opened(u"lessonSheet"_s));
    // The sheet closes at once while the choice is stored asynchronously, so the setting is waited
    // for. It is kept per subject, under the subject's name.
    ASSERT_TRUE(runUntil([&] {
        return session->settings().state().timetableSubgroups.value(u"Операционные системы"_s) == u"2 подгруппа"_s;
    }));
    (void)harness->grab();
    const QVariantList lessons = controller->weekDays().front().toMap().value(u"lessons"_s).toList();
    // Of Monday's three lessons the lecture stays, having no subgroup, and of the two labs only
    // the one of the chosen subgroup does.
    ASSERT_EQ(lessons.size(), 2);
    EXPECT_EQ(lessons[1].toMap().value(u"subgroup"_s).toString(), u"2 подгруппа"_s);
    EXPECT_EQ(allBelow(item(u"dayCard0"_s), u"lessonRow"_s).size(), 2);

    // The subject's forms of control in its term come from the university's calendar.
    showCard(2);
    click(allBelow(item(u"dayCard2"_s), u"lessonRow"_s).value(1));
    ASSERT_TRUE(opened(u"lessonSheet"_s));
    EXPECT_EQ(textOf(inPopup(u"lessonSheet"_s, u"sheetSubject"_s)), u"Базы данных"_s);
    QQuickItem *block = inPopup(u"lessonSheet"_s, u"lessonAssessmentDetails"_s);
    ASSERT_NE(block, nullptr);
    QObject *details = block->property("controller").value<QObject *>();
    ASSERT_NE(details, nullptr);
    // The block has a controller of its own that loads after the sheet opens, so its entries are
    // read once it is no longer busy.
    ASSERT_TRUE(runUntil([&] { return !details->property("busy").toBool(); }));
    EXPECT_TRUE(block->isVisible());
    QStringList kinds;
    for (const QVariant &entry : details->property("entries").toList())
        kinds << entry.toMap().value(u"kind"_s).toString();
    EXPECT_TRUE(kinds.contains(u"БРК"_s)) << kinds.join(u", "_s).toStdString();
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"lessonSheet"_s));
}

TEST_F(TimetableScreenTest, TheWeatherChipOpensTheHoursOfItsDay)
{
    TimetableController *controller = showWeek();
    ASSERT_NE(controller, nullptr);
    const std::optional<DailyWeather> wednesday = controller->forecast()->forDate(u"16.10.2024"_s);
    ASSERT_TRUE(wednesday);

    showCard(2);
    click(below(item(u"dayCard2"_s), u"dayWeather"_s));
    ASSERT_TRUE(opened(u"weatherSheet"_s));
    EXPECT_EQ(textOf(inPopup(u"weatherSheet"_s, u"weatherTitle"_s)), u"Среда, 16.10.2024"_s);
    // The expected value is taken from the controller, so the test checks that the sheet shows the
    // right day without fixing a temperature.
    EXPECT_EQ(textOf(inPopup(u"weatherSheet"_s, u"weatherMax"_s)),
              controller->weatherSheet(u"16.10.2024"_s, u"среда"_s).value(u"max"_s).toString());
    QQuickItem *hours = inPopup(u"weatherSheet"_s, u"weatherHours"_s);
    ASSERT_NE(hours, nullptr);
    // Both ends count: 23 - 6 + 1 = 18 hours.
    EXPECT_EQ(hours->property("count").toInt(), 18) << "06:00 to 23:00";
    EXPECT_EQ(hours->property("model").toList().front().toMap().value(u"hour"_s).toString(), u"06:00"_s);
    EXPECT_FALSE(inPopup(u"weatherSheet"_s, u"weatherNoHours"_s)->isVisible());
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"weatherSheet"_s));
}

TEST_F(TimetableScreenTest, AKeyboardReachesEveryControlOfTheScreen)
{
    TimetableController *controller = showWeek();
    ASSERT_NE(controller, nullptr);
    putFixtureWeek();
    (void)harness->grab();
    QQuickWindow &window = harness->window();

    // Tab reaches a lesson: Enter opens its sheet, Escape closes it and gives the focus back.
    ASSERT_TRUE(tabTo(u"lessonRow"_s));
    // The item itself is remembered and not its name, because all lesson rows share one name and
    // the focus must return to this very row.
    QQuickItem *row = window.activeFocusItem();
    key(Qt::Key_Return);
    ASSERT_TRUE(opened(u"lessonSheet"_s));
    EXPECT_EQ(textOf(inPopup(u"lessonSheet"_s, u"sheetSubject"_s)), u"Математический анализ"_s);
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"lessonSheet"_s));
    EXPECT_EQ(window.activeFocusItem(), row);

    // A weather chip: Space opens the hours.
    ASSERT_TRUE(tabTo(u"dayWeather"_s));
    key(Qt::Key_Space);
    ASSERT_TRUE(opened(u"weatherSheet"_s));
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"weatherSheet"_s));

    // Weeks: Page Down and Page Up, the arrows in the week list, Home back to this week.
    const std::pair<Qt::Key, int> weeks[] = {{Qt::Key_PageDown, 1}, {Qt::Key_Right, 2}, {Qt::Key_Home, 0},
                                             {Qt::Key_PageUp, -1},  {Qt::Key_Left, -2},  {Qt::Key_Home, 0}};
    for (const auto &[k, offset] : weeks) {
        key(k);
        // The keys act on the week the previous one left: 0 goes to 1, 2, back to 0, then to -1,
        // -2 and 0 again. The offset is read before settling, since it changes with the key press
        // and not with the refresh.
        EXPECT_EQ(controller->weekOffset(), offset) << k;
        settle(*controller);
    }

    // The day view from its segment; the arrows move the day, a pill picks one.
    ASSERT_TRUE(tabTo(u"daySegment"_s));
    key(Qt::Key_Space);
    EXPECT_TRUE(controller->isDayView());
    key(Qt::Key_Left);
    // Today is Wednesday, index 2, so one day to the left is Tuesday, index 1.
    EXPECT_EQ(controller->selectedDayIndex(), 1);
    ASSERT_TRUE(tabTo(u"dayPill4"_s));
    key(Qt::Key_Return);
    EXPECT_EQ(controller->selectedDayIndex(), 4);
    // Returns to Wednesday, whose third lesson is opened next. The expected subject is read from
    // the controller, because the week changes above have refreshed this week since the fixture
    // was put.
    controller->selectDay(2);
    ASSERT_TRUE(tabTo(u"dayLesson2"_s));
    key(Qt::Key_Space);
    ASSERT_TRUE(opened(u"lessonSheet"_s));
    EXPECT_EQ(textOf(inPopup(u"lessonSheet"_s, u"sheetSubject"_s)),
              controller->day().value(u"lessons"_s).toList().value(2).toMap().value(u"subject"_s).toString());
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"lessonSheet"_s));

    // The date picker from the week's title: arrows, Page Down and Up, Enter picks.
    ASSERT_TRUE(tabTo(u"weekTitle"_s));
    key(Qt::Key_Return);
    ASSERT_TRUE(opened(u"datePicker"_s));
    // Starting on 16 October: Right gives the 17th, Down a week later the 24th, Page Down 24
    // November and Page Up 24 October again. That date lies in the week of the 21st, which is why
    // Enter leads to offset 1.
    for (Qt::Key k : {Qt::Key_Right, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_PageUp})
        key(k);
    QObject *picker = popup(u"datePicker"_s);
    EXPECT_EQ(picker->property("day").toInt(), 24);
    EXPECT_EQ(picker->property("month").toInt(), 10);
    key(Qt::Key_Return);
    EXPECT_FALSE(opened(u"datePicker"_s));
    EXPECT_EQ(controller->weekOffset(), 1);
    settle(*controller);
    // Escape leaves it without a change.
    ASSERT_TRUE(tabTo(u"weekTitle"_s));
    key(Qt::Key_Space);
    ASSERT_TRUE(opened(u"datePicker"_s));
    // The selection is moved before leaving, so the unchanged offset shows that Escape drops a
    // pending choice and not merely that nothing was chosen.
    key(Qt::Key_Down);
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"datePicker"_s));
    EXPECT_EQ(controller->weekOffset(), 1);
}

} // namespace
