// The course screen and the submissions list over the demonstration backend, with the
// reads it is asked counted and some answers replaced; the pages in every look.

#include "teacher_app/presentation/grading/teacher_submission_screen.h"
#include "teacher_app/presentation/workspace/teacher_course_screen.h"

#include "core/config/preferences.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/time/qml_one_shot.h"
#include "support/fake_scheduler.h"
#include "support/gate.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/tab_walk.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_page_test_support.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::drainEvents;
using kelmor::testing::Gate;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;
using kelmor::testing::runUntil;

// The course that the tests open by hand. Expected call strings such as "participants:21:0" and
// "groups:21" spell the same number out, so a change here has to be carried into those literals.
constexpr qint64 kDemoCourse = 21;

// The demonstration backend with its reads counted ("participants:<course>:<group>",
// "groups", "assignments", "submissions"), and the groups and submissions answers
// replaceable.
struct CourseScript {
    // Grows when a repository method is called, before its task is awaited, so the list shows the
    // order of asking and not of answering. Tests clear it before a step to count just the reads
    // of that step.
    QStringList calls;
    // A whole result, so a test can hand in a failure as well as a success. Left unset, the
    // demonstration backend answers.
    std::optional<TeacherResult<Json>> groups;
    // Plain rows that are always handed over as a success. An engaged but empty vector means an
    // assignment without submissions, while an unset optional asks the demonstration backend.
    std::optional<std::vector<TeachingSubmission>> submissions;
};

// A forwarding wrapper: calls go on to the demonstration backend, except for the few fixed or
// replaced answers. The script is shared with the test, not copied, so a test can change an answer
// after a controller has been built and the next read picks it up.
class CountingRepository final : public TeacherRepository {
public:
    CountingRepository(std::shared_ptr<DemoTeacherRepository> demo, std::shared_ptr<CourseScript> script)
        : m_demo(std::move(demo))
        , m_script(std::move(script))
    {
    }

    QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> login(QString l, QString p) override { return m_demo->login(l, p); }
    QString displayName() const override { return m_demo->displayName(); }
    // This and the two answers below are fixed here instead of being asked of the demonstration
    // backend, so the connection state a controller sees doesn't vary between tests.
    bool isDemo() const override { return true; }
    bool moodleConnected() const override { return true; }
    std::optional<QString> moodleNotice() const override { return std::nullopt; }
    bool supports(const QString &function) const override { return m_demo->supports(function); }
    AttendanceApi &attendance() override { return m_demo->attendance(); }
    // Left empty so that disposing the wrapper doesn't end the demonstration backend, which the
    // fixture holds as well. Its own dispose drops state, such as the attendance sessions.
    void dispose() override {}
    QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> courses() override { return m_demo->courses(); }
    QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> contents(qint64 id) override { return m_demo->contents(id); }
    QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> participants(qint64 course, qint64 group) override
    {
        // Group 0 stands for the whole course: opening course 21 logs "participants:21:0" and
        // choosing group 1 logs "participants:21:1". The method is no coroutine, so the entry is
        // there as soon as it has been called.
        m_script->calls << u"participants:%1:%2"_s.arg(course).arg(group);
        return m_demo->participants(course, group);
    }
    QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> assignments(qint64 course) override
    {
        m_script->calls << u"assignments"_s;
        return m_demo->assignments(course);
    }
    QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> submissions(qint64 assignment) override
    {
        // Logged before the script is looked at, so replaced answers are counted just like those
        // of the demonstration backend.
        m_script->calls << u"submissions"_s;
        // Looked up on each call, which lets a test swap the rows between the first load and a
        // reload of the same controller. The vector is copied into the task, so the script may
        // change while that task is still pending.
        if (m_script->submissions)
            return given(*m_script->submissions);
        return m_demo->submissions(assignment);
    }
    QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> quizzes(qint64 id) override { return m_demo->quizzes(id); }
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> timetable(qint64 p, QDate w) override { return m_demo->timetable(p, w); }
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> exams(qint64 p, int y) override { return m_demo->exams(p, y); }
    QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>> calendarEvents(std::vector<qint64> ids, DateTime from,
                                                                                 DateTime until) override
    {
        return m_demo->calendarEvents(std::move(ids), from, until);
    }
    QCoro::Task<TeacherResult<TeacherGradeContext>> gradingContext(TeacherGradeTarget t, bool fresh) override
    {
        return m_demo->gradingContext(std::move(t), fresh);
    }
    QCoro::Task<TeacherResult<Json>> moodleRead(QString function, MoodleParams params) override
    {
        // The groups have no method of their own in this interface and travel through the generic
        // read, so they are picked out by function name. Other functions pass through without
        // being counted.
        if (function == u"core_group_get_course_groups") {
            // Both parameters are read here, ahead of the moves into the forwarded call below,
            // which would leave them empty.
            m_script->calls << u"groups:"_s + params.value(u"courseid"_s);
            if (m_script->groups)
                return given(*m_script->groups);
        }
        return m_demo->moodleRead(std::move(function), std::move(params));
    }
    QCoro::Task<TeacherResult<Json>> moodleWrite(QString f, MoodleParams p) override { return m_demo->moodleWrite(f, p); }
    QCoro::Task<TeacherResult<std::monostate>> saveGrade(TeacherGradeCommand c) override { return m_demo->saveGrade(c); }

private:
    // Wraps a plain value as a success. The parameter is taken by value because a coroutine keeps
    // its by-value parameters in its frame; a reference could outlive what it points to before the
    // task is awaited.
    template <typename T>
    static QCoro::Task<TeacherResult<T>> given(T value)
    {
        co_return TeacherResult<T>::ok(std::move(value));
    }
    // Passes a ready result on unchanged, failures included. For a TeacherResult<Json> argument
    // both overloads match exactly and the non-template one wins; the template alone would wrap
    // the result in a second result.
    static QCoro::Task<TeacherResult<Json>> given(TeacherResult<Json> value) { co_return value; }

    std::shared_ptr<DemoTeacherRepository> m_demo;
    std::shared_ptr<CourseScript> m_script;
};

// Builds a row dated at local noon on the given day of October 2025, so among these rows the day
// alone decides the order. The attempt counts from zero: 2 is shown as "попытка 3".
TeachingSubmission submission(qint64 id, qint64 user, qint64 group, QString status, QString grading, int day,
                              qint64 attempt = 0)
{
    TeachingSubmission value;
    value.id = id;
    value.userid = user;
    value.groupid = group;
    value.status = std::move(status);
    value.gradingstatus = std::move(grading);
    value.timemodified = DateTime::local(2025, 10, day, 12, 0);
    value.attemptnumber = attempt;
    return value;
}

// Types `text` into whatever holds the keyboard in `window`, one character at a time.
void typeInto(QWindow &window, const QString &text)
{
    // The character travels as the event's text and the key code stays unknown, so Cyrillic
    // letters and "№" can be typed without a matching key. A text field must already have the
    // focus, or the characters go nowhere useful.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &window, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Pulls one field out of each row, in row order, so comparing the result checks order as well as
// content. A row without the key adds an empty string and is not skipped, which keeps the length
// equal to the number of rows.
QStringList namesOf(const QVariantList &list, const char *key)
{
    QStringList names;
    for (const QVariant &row : list)
        names << row.toMap().value(QString::fromUtf8(key)).toString();
    return names;
}

// Sets up one fake clock shared by the container, the demonstration backend and the QML engine,
// with the counting wrapper between backend and controllers. A test builds a controller, lets its
// reads finish, and may then show it on a page. Controllers are locals of the test body and are
// gone before TearDown runs, so a test that shows one resets the harness itself at its end.
class CourseScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The time is set before the container and the demonstration backend are built on the same
        // scheduler, so neither of them starts from another hour.
        scheduler->setNow(DateTime::utc(2025, 10, 15, 9));
        container = testing::makeContainer({.scheduler = scheduler,
                                            .preferences = testing::openPreferences(dir.filePath(u"prefs.json"_s))});
        demo = std::make_shared<DemoTeacherRepository>(
            DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
        repository = std::make_shared<CountingRepository>(demo, script);
    }

    void TearDown() override
    {
        // The page and its engine go first, while the container behind them is still open; closing
        // the application comes last.
        harness.reset();
        testing::closeApplication(container);
    }

    // Builds the controller directly, without a navigator, and returns after its first reads have
    // answered. Replaced answers therefore have to be in the script before this call.
    std::unique_ptr<TeacherCourseController> openCourse()
    {
        auto screen = std::make_unique<TeacherCourseController>(*container, repository,
                                                                TeacherCourse{kDemoCourse, u"Базы данных"_s, u"БД"_s});
        settle();
        return screen;
    }

    static void settle() { drainEvents(); }

    // Hosts one page for a controller in a fresh window of the look's size. Each call replaces the
    // harness, so items and roots obtained from an earlier call must not be used afterwards. The
    // controller is passed as a raw pointer and has to outlive the page.
    QQuickItem *show(QObject *controller, const QString &page, const Look &look)
    {
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        // Set before the page is loaded, so that the page is created in an engine that already has
        // the fake scheduler.
        setQmlScheduler(harness->engine(), scheduler);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(controller)},
             {u"page"_s, page},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        // An EXPECT, because ASSERT macros return without a value and can't be used in a function
        // that returns one. A failed load gives null, which the caller has to handle.
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        harness->reduceMotion();
        return root;
    }

    // Declared first and so destroyed last: the preferences file of the container lies in this
    // directory.
    kelmor::testing::TempAppDir dir;
    std::shared_ptr<testing::FakeScheduler> scheduler = std::make_shared<testing::FakeScheduler>();
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<DemoTeacherRepository> demo;
    // Created together with the fixture, so a test can fill it in before it opens anything.
    std::shared_ptr<CourseScript> script = std::make_shared<CourseScript>();
    std::shared_ptr<TeacherRepository> repository;
    std::unique_ptr<QmlHarness> harness;
};

TEST_F(CourseScreenTest, AGroupChangeReadsOnlyThatGroupAndTheSearchFiltersWhatIsLoaded)
{
    const auto screen = openCourse();
    // Compares the complete list, so an additional read or another order fails too. The first
    // entry, for group 0, is the whole course.
    EXPECT_EQ(script->calls, (QStringList{u"participants:21:0"_s, u"groups:21"_s, u"assignments"_s}));
    ASSERT_TRUE(screen->groupsShown());
    EXPECT_EQ(namesOf(screen->groups(), "name").first(), u"Все участники"_s);
    EXPECT_EQ(screen->shownParticipants().size(), 6);

    script->calls.clear();
    // The argument is a position in the chooser. "Все участники" holds position 0, and the
    // demonstration's group 1 happens to stand at position 1, which is why index and logged group
    // id agree here.
    screen->selectGroup(1);
    settle();
    EXPECT_EQ(script->calls, QStringList{u"participants:21:1"_s}) << "nothing else is read again";
    EXPECT_EQ(screen->groupIndex(), 1);
    const QStringList group = namesOf(screen->shownParticipants(), "fullname");
    ASSERT_EQ(group.size(), 3);

    // A trimmed lower-case search, typed with spaces and capitals; nothing is read.
    screen->setSearch(u"  "_s + group.first().left(4).toUpper() + u" "_s);
    // Passes only if the search is trimmed and ignores case, and if the four letters taken from
    // the first name fit no other of the three members.
    EXPECT_EQ(namesOf(screen->shownParticipants(), "fullname"), QStringList{group.first()});
    screen->setSearch(u"нет такого"_s);
    EXPECT_TRUE(screen->shownParticipants().isEmpty());
    EXPECT_EQ(script->calls, QStringList{u"participants:21:1"_s});

    // A refresh keeps the group and the search and reads that group again; the whole-course
    // list handed on stays the whole course.
    script->calls.clear();
    screen->setSearch({});
    screen->refresh();
    settle();
    // Looks for single entries and not for the whole list, which leaves the order and the other
    // reads of a refresh open.
    EXPECT_TRUE(script->calls.contains(u"participants:21:1"_s));
    EXPECT_TRUE(script->calls.contains(u"participants:21:0"_s));
    EXPECT_EQ(screen->groupIndex(), 1);
    // Group 1 is still chosen and shows three people, yet this read yields all six. The
    // submissions list takes its names from it, so a narrowed list would leave students of other
    // groups without names.
    const auto whole = kelmor::testing::runTask(screen->participantsRead().join());
    ASSERT_TRUE(whole.isOk());
    EXPECT_EQ(whole.value().size(), 6u);

    screen->selectGroup(0);
    settle();
    EXPECT_EQ(screen->shownParticipants().size(), 6);
}

TEST_F(CourseScreenTest, TheGroupChooserFollowsTheGroupsAnswer)
{
    // A successful answer shows the chooser even when it carries no "data", with "Все участники"
    // as its single entry. A failed answer hides it, so the last case leaves its items empty and
    // they aren't compared.
    const struct {
        const char *name;
        TeacherResult<Json> answer;
        bool shown;
        QStringList items;
    } cases[] = {
        {"no data list", TeacherResult<Json>::ok(Json::object()), true, {u"Все участники"_s}},
        {"two groups", TeacherResult<Json>::ok(Json{{"data", {{{"id", 7}, {"name", "ПИ-21"}}, {{"id", 9}, {"name", "ПИ-22"}}}}}),
         true, {u"Все участники"_s, u"ПИ-21"_s, u"ПИ-22"_s}},
        {"a failed read", TeacherResult<Json>::fail(ApiFailure(ApiFailureKind::network, u"Нет связи"_s)), false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to precede openCourse, since the controller asks for the groups as it starts. Each
        // case gets a controller of its own.
        script->groups = c.answer;
        const auto screen = openCourse();
        EXPECT_EQ(screen->groupsShown(), c.shown);
        if (c.shown) {
            EXPECT_EQ(namesOf(screen->groups(), "name"), c.items);
        }
        EXPECT_EQ(screen->shownParticipants().size(), 6) << "the participants stay";
    }
}

TEST(SubmissionNameTest, TheDisplayNameAndStatusFollowTheirTables)
{
    // Knows user 5 alone, so user 6 has to fall back to the numbered form "Участник #6".
    const QHash<qint64, QString> names{{5, u"Анна Белова"_s}};
    // A group above zero wins even over a known user: user 5 in group 3 becomes "Групповая работа
    // № 3". Groups 0 and -1 both count as no group, and user 0 without a group gives the plain
    // "Групповая работа".
    const struct {
        qint64 user;
        qint64 group;
        QString name;
    } cases[] = {
        {5, 0, u"Анна Белова"_s},
        {6, 0, u"Участник #6"_s},
        {5, -1, u"Анна Белова"_s},
        {0, 0, u"Групповая работа"_s},
        {5, 3, u"Групповая работа № 3"_s},
        {0, 3, u"Групповая работа № 3"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(submissionDisplayName(c.user, c.group, names), c.name) << c.user << " " << c.group;
    // The last row holds a status outside the table, which must give the neutral text instead of
    // the raw word.
    const struct {
        QString status;
        QString text;
    } statuses[] = {
        {u"submitted"_s, u"Сдано"_s},
        {u"draft"_s, u"Черновик"_s},
        {u"new"_s, u"Не сдано"_s},
        {u"reopened"_s, u"Открыта новая попытка"_s},
        {u"locked_by_plugin"_s, u"Состояние неизвестно"_s},
    };
    for (const auto &s : statuses)
        EXPECT_EQ(submissionStatusText(s.status), s.text) << s.status.toStdString();
}

TEST_F(CourseScreenTest, SubmissionsAreFilteredSearchedAndNewestFirstBeforeAndAfterTheNamesArrive)
{
    // The days are 3, 9, 6 and 1, so newest first means ids 2, 3, 1, 4. The last row has a group
    // and no user, which makes it group work that the participants list can't rename.
    script->submissions = std::vector<TeachingSubmission>{
        submission(1, 101, 0, u"submitted"_s, u"notgraded"_s, 3),
        submission(2, 102, 0, u"draft"_s, u"notgraded"_s, 9, 2),
        submission(3, 103, 0, u"submitted"_s, u"graded"_s, 6),
        submission(4, 0, 4, u"new"_s, {}, 1),
    };
    // Closed before the read starts, it holds the participants back while the submissions arrive,
    // so the list can be checked first without names and then with them.
    Gate names;
    names.close();
    // The gate and the repository are parameters of the lambda and not captures. Parameters are
    // kept in the coroutine's frame, whereas captures live in the temporary lambda, which is gone
    // by the time the gate opens.
    const SubmissionController::Participants participants = SubmissionController::Participants::start(
        [](Gate gate, std::shared_ptr<TeacherRepository> repo) -> QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> {
            QCoro::Task<> passing = gate.pass();
            co_await std::move(passing);
            QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> reading = repo->participants(kDemoCourse, 0);
            co_return co_await std::move(reading);
        }(names, repository));
    TeachingAssignment assignment;
    assignment.id = 210;
    assignment.name = u"Лабораторная 1"_s;
    SubmissionController screen(*container, repository, assignment, participants);
    settle();

    EXPECT_EQ(namesOf(screen.rows(), "name"),
              (QStringList{u"Участник #102"_s, u"Участник #103"_s, u"Участник #101"_s, u"Групповая работа № 4"_s}))
        << "newest first";
    // Attempt number 2 counts from zero and is shown as the third.
    EXPECT_EQ(namesOf(screen.rows(), "line").first(), u"09.10.2025 · попытка 3"_s);
    EXPECT_EQ(namesOf(screen.rows(), "status"), (QStringList{u"Черновик"_s, u"Сдано"_s, u"Сдано"_s, u"Не сдано"_s}));
    // The review text depends on the submission's status too: the draft is "notgraded" like the
    // submitted row 1, but only the submitted one is shown as waiting for review.
    EXPECT_EQ(namesOf(screen.rows(), "review"), (QStringList{{}, u"Проверено"_s, u"Ожидает проверки"_s, {}}));
    EXPECT_EQ(screen.counter(), u"Показано: 4 из 4"_s);

    // Trimmed and without regard to case this is "участник #10", which fits #101, #102 and #103
    // but not the group work.
    screen.setSearch(u"  УЧАСТНИК #10 "_s);
    EXPECT_EQ(screen.rows().size(), 3) << "the numbered names before the list arrives";
    names.open();
    settle();
    const QString first = screen.names().value(101);
    ASSERT_FALSE(first.isEmpty());
    // The search text is unchanged; what changed are the names it is matched against. Rows must be
    // filtered anew when the names arrive, or the three old matches would stay.
    EXPECT_TRUE(screen.rows().isEmpty()) << "the same search now runs against the full names";
    EXPECT_EQ(screen.counter(), u"Показано: 0 из 4"_s);
    screen.setSearch(u" "_s + first.toUpper() + u" "_s);
    EXPECT_EQ(namesOf(screen.rows(), "name"), QStringList{first});

    // "Не сдано" lists the draft and whatever is not submitted.
    screen.setSearch({});
    // Index 5 is checked against its label below, so a reordering of the filters shows up here.
    // The draft comes before the new one because filtering keeps newest first.
    screen.setFilterIndex(5);
    EXPECT_EQ(namesOf(screen.rows(), "status"), (QStringList{u"Черновик"_s, u"Не сдано"_s}));
    EXPECT_EQ(screen.filterLabels().value(5), u"Не сдано"_s);
    screen.setFilterIndex(0);
    EXPECT_EQ(screen.rows().size(), 4);

    // The page: the counter and the no-match line; an empty list shows only its notice.
    screen.setFilterIndex(4);
    screen.setSearch(u"никого"_s);
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        show(&screen, u"SubmissionScreen.qml"_s, look);
        EXPECT_TRUE(harness->find(u"submissionNoMatch"_s)->isVisible());
        keepScreenshot(harness->grabPainted(), u"teacher-submissions-no-match"_s, look);
    }
    screen.setSearch({});
    screen.setFilterIndex(0);
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        QQuickItem *root = show(&screen, u"SubmissionScreen.qml"_s, look);
        EXPECT_FALSE(harness->find(u"submissionNoMatch"_s)->isVisible());
        keepScreenshot(harness->grabPainted(), u"teacher-submissions"_s, look);
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
    }
    // Works on the window left by the last pass of the loop above.
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->root(), u"submissionSearch"_s));
    // Typed through the field and not set on the controller, which proves that the page passes its
    // text on. Only the group work has "№ 4" in its name.
    typeInto(harness->window(), u"№ 4"_s);
    EXPECT_EQ(namesOf(screen.rows(), "name"), QStringList{u"Групповая работа № 4"_s});

    // Replaced after the controller was built; the reload below reads the script again and finds a
    // list with no rows.
    script->submissions = std::vector<TeachingSubmission>{};
    screen.reload();
    settle();
    // With nothing submitted the counter is blank and does not read "0 из 0", unlike a search
    // without matches, which gave "Показано: 0 из 4".
    EXPECT_EQ(screen.counter(), QString());
    EXPECT_EQ(screen.submissions()->state(), TeacherPendingList::State::Empty);
    // The page refers to the controller, a local that dies at the end of this body, so the page
    // has to go before it.
    harness.reset();
}

// ---------------------------------------------------------------------------------------
// Through the application's navigator

class CourseRouteTest : public CourseScreenTest {
protected:
    // The base comes first because the window needs its scheduler and the navigator comes out of
    // its container. The navigator is attached once the window is loaded, as the stack it pushes
    // onto is looked up there.
    void SetUp() override
    {
        CourseScreenTest::SetUp();
        appHarness = std::make_unique<QmlHarness>();
        setQmlScheduler(appHarness->engine(), scheduler);
        ASSERT_NE(appHarness->load(u"KelmorApp.qml"_s), nullptr) << appHarness->errors();
        navigator = container->read(navigatorProvider);
        navigator->attach(appHarness->find(u"rootStack"_s));
    }

    void TearDown() override
    {
        // The reverse of SetUp: navigator, then window, then the container in the base.
        navigator.reset();
        appHarness.reset();
        CourseScreenTest::TearDown();
    }

    // The demo course pushed over the root view; its controller.
    TeacherCourseController *openInWindow()
    {
        EXPECT_TRUE(TeacherCourseController::open(*container, repository,
                                                  TeacherCourse{kDemoCourse, u"Базы данных"_s, u"БД"_s}));
        drainEvents();
        QQuickItem *page = appHarness->find(u"teacherCourseScreen"_s);
        // The pointer is borrowed from the page's property, and null when no course page is on the
        // stack, so callers assert on it before use.
        return page ? qobject_cast<TeacherCourseController *>(page->property("controller").value<QObject *>()) : nullptr;
    }

    std::unique_ptr<QmlHarness> appHarness;
    std::shared_ptr<Navigator> navigator;
};

TEST_F(CourseRouteTest, AnAssignmentOpensItsSubmissionsWithTheWholeCourseAndTheDetailsCloseReloadsThem)
{
    TeacherCourseController *course = openInWindow();
    ASSERT_NE(course, nullptr);
    // Narrows the course page on purpose, so that the count of six names further down can tell the
    // whole course from the chosen group.
    course->selectGroup(2);
    drainEvents();

    // Each way out pushes its page.
    const struct {
        // Pointers to members are enough here because these four methods take no argument.
        void (TeacherCourseController::*open)();
        QString route;
    } ways[] = {
        {&TeacherCourseController::openCommunication, routes::teacherCommunication},
        {&TeacherCourseController::openReviewQueue, routes::teacherReviewQueue},
        {&TeacherCourseController::openMaterials, routes::teacherMaterials},
        {&TeacherCourseController::openAttendance, routes::teacherAttendanceSession},
    };
    // The route is compared straight after the call, with no events drained in between, so the
    // navigator must record a push at once. Each pop brings the course back for the next way out.
    for (const auto &way : ways) {
        (course->*way.open)();
        EXPECT_EQ(navigator->currentRoute(), way.route);
        navigator->pop();
    }

    // Starts the count at zero, which makes the totals 1, 2 and 3 below stand for the list, the
    // detail and the reload.
    script->calls.clear();
    course->openAssignment(0);
    drainEvents();
    ASSERT_EQ(navigator->currentRoute(), routes::teacherSubmissions);
    auto *submissions = qobject_cast<SubmissionController *>(
        appHarness->find(u"submissionScreen"_s)->property("controller").value<QObject *>());
    ASSERT_NE(submissions, nullptr);
    ASSERT_TRUE(runUntil([&] { return !submissions->rows().isEmpty(); }));
    EXPECT_EQ(submissions->names().size(), 6) << "the whole course, not the chosen group";
    EXPECT_EQ(script->calls.count(u"submissions"_s), 1);

    submissions->openSubmission(0);
    drainEvents();
    EXPECT_EQ(navigator->currentRoute(), routes::teacherSubmission);
    EXPECT_EQ(script->calls.count(u"submissions"_s), 2) << "the detail reads its attempt itself, the list waits";
    navigator->pop();
    // Leaving the detail makes the list read again, so a grade given there can appear. The reload
    // isn't finished when pop returns, hence the wait for the third read.
    ASSERT_TRUE(runUntil([&] { return script->calls.count(u"submissions"_s) == 3; }));
    navigator->pop();
    navigator->pop();
}

// In the window, the course page and every page it opens keep their bars, and the buttons
// at the bars' right, below the window's own buttons.
TEST_F(CourseRouteTest, TheCourseAndThePagesItOpensKeepTheirBarsBelowTheWindowsButtons)
{
    TeacherCourseController *course = openInWindow();
    ASSERT_NE(course, nullptr);
    EXPECT_TRUE(barClearsTheTitleStrip(*appHarness, u"teacherCourseScreen"_s));

    const struct {
        // A std::function and not a member pointer, because openAssignment needs an index while
        // the others take nothing.
        std::function<void()> open;
        QString page;
    } ways[] = {
        {[&] { course->openCommunication(); }, u"teacherCommunicationScreen"_s},
        {[&] { course->openReviewQueue(); }, u"teacherReviewQueueScreen"_s},
        {[&] { course->openMaterials(); }, u"teacherMaterialsScreen"_s},
        {[&] { course->openAttendance(); }, u"teacherAttendanceScreen"_s},
        {[&] { course->openAssignment(0); }, u"submissionScreen"_s},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.page.toStdString());
        way.open();
        drainEvents();
        EXPECT_TRUE(barClearsTheTitleStrip(*appHarness, way.page));
        // Events are drained after the pop as well, so the course page is back on top before the
        // next way out is tried.
        navigator->pop();
        drainEvents();
    }
    navigator->pop();
}

TEST_F(CourseScreenTest, TheCoursePageInEveryLookIsWalkedByTab)
{
    const auto screen = openCourse();
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        QQuickItem *root = show(screen.get(), u"TeacherCourseScreen.qml"_s, look);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(harness->find(u"courseGroup"_s)->isVisible());
        keepScreenshot(harness->grabPainted(), u"teacher-course"_s, look);
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
    }
    // The group drop-down by keyboard, then the search.
    QQuickItem *box = harness->find(u"courseGroupBox"_s);
    ASSERT_NE(box, nullptr);
    // Puts the focus on the box directly; one Down key then moves the choice from "Все участники"
    // to position 1.
    box->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&harness->window(), Qt::Key_Down);
    drainEvents();
    EXPECT_EQ(screen->selectedGroup(), 1);
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->root(), u"courseSearch"_s));
    // Takes the second name, so a search that merely kept the first row would fail.
    const QString name = namesOf(screen->shownParticipants(), "fullname").value(1);
    typeInto(harness->window(), name);
    EXPECT_EQ(namesOf(screen->shownParticipants(), "fullname"), QStringList{name});
    keepScreenshot(harness->grabPainted(), u"teacher-course-search"_s, kLooks[3]);
    // Releases the page before the controller, which is a local of this test.
    harness.reset();
}

} // namespace
} // namespace kelmor::teacher::test
