// The demo teacher repository on a fake clock: the canned reads and their times, the calendar
// window, grading with its fingerprint and definitions, the forum, and the teacher services
// handed the repository itself.

#include "teacher_app/data/teacher_demo_repository.h"

#include "support/fake_scheduler.h"
#include "support/run_task.h"
#include "teacher_app/domain/teacher_agenda.h"
#include "teacher_app/domain/teacher_diagnostics.h"
#include "teacher_app/domain/teacher_grade_drafts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::FakeScheduler;
using kelmor::testing::runTask;
using std::chrono::hours;
using namespace Qt::StringLiterals;

// The same text answers a stale fingerprint, a grade out of range and a work that cannot be
// graded, so the tests below must rule out the other causes themselves before they read a refusal
// as proof of one.
const QString kRefusedSave = QStringLiteral("Оценка или выбранная попытка недопустимы.");
const QString kClosed = QStringLiteral("Репозиторий закрыт.");

// Takes any range whose elements have an `id` and keeps the order, so comparing the result with a
// literal list checks the sequence as well as the membership.
std::vector<qint64> idsOf(const auto &records)
{
    std::vector<qint64> ids;
    for (const auto &record : records)
        ids.push_back(record.id);
    return ids;
}

// GoogleTest builds a new fixture object for each test, so grades, forum posts and clock changes
// made in one test are not seen by the next.
class DemoRepositoryTest : public ::testing::Test {
protected:
    // The value of a read that must succeed; a failure ends the test with its text.
    template <typename T>
    static T ok(TeacherResult<T> result)
    {
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // T. Throwing is what stops the test here. Cases that expect a failure therefore look at
        // the TeacherResult directly and do not go through ok().
        if (result.isError())
            throw std::runtime_error(result.error().toString().toStdString());
        return std::move(result).value();
    }

    // The target of submission `user` (101 … 104) in assignment `assignment` of `course`.
    static TeacherGradeTarget target(qint64 course, qint64 assignment, qint64 user)
    {
        // The fourth canned submission is a second attempt (attemptnumber 1), and the target has
        // to name that attempt.
        const qint64 attempt = user == 104 ? 1 : 0;
        // A course's first assignment is course * 10 with module 201, the second is one higher
        // with module 202: course 21 gives 210 with 201 and 211 with 202.
        const qint64 cmid = assignment == course * 10 ? 201 : 202;
        // Submission ids are the assignment id followed by two digits for the student: assignment
        // 221 and user 103 give 22103. The group is 0, meaning no group was chosen; a test that
        // needs another group changes the field afterwards.
        return {course, assignment, cmid, assignment * 100 + (user - 100), user, 0, attempt};
    }

    TeacherGradeContext context(const TeacherGradeTarget &target)
    {
        // Asks the repository again on each call, so the fingerprint it brings back is the current
        // one. Tests that need an outdated fingerprint keep an earlier context.
        return ok(runTask(demo->gradingContext(target)));
    }

    QString statusOf(qint64 assignment, qint64 user)
    {
        // ok() returns the vector by value, so the loop owns it until it ends.
        for (const TeachingSubmission &submission : ok(runTask(demo->submissions(assignment)))) {
            if (submission.userid == user)
                return submission.gradingstatus;
        }
        // A draft has an empty grading status, so a missing student needs a word of its own to be
        // told apart from one.
        return QStringLiteral("absent");
    }

    // A failed call throws through ok(), so this helper and write() suit only calls that must
    // succeed; the test of refused calls uses moodleRead and moodleWrite directly.
    Json read(const char *function, MoodleParams params)
    {
        return ok(runTask(demo->moodleRead(QString::fromLatin1(function), std::move(params))));
    }

    Json write(const char *function, MoodleParams params)
    {
        return ok(runTask(demo->moodleWrite(QString::fromLatin1(function), std::move(params))));
    }

    // Must stay declared before `demo`: members are initialised in declaration order and the
    // repository is built with this pointer. Sharing it lets a test move the clock under a live
    // repository.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(DateTime::utc(2026, 9, 1, 9, 0));
    std::shared_ptr<DemoTeacherRepository> demo = std::make_shared<DemoTeacherRepository>(
        DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
};

// --- Canned data ------------------------------------------------------------------------------

TEST_F(DemoRepositoryTest, TheCannedReadsAreFixedAndTheirTimesFollowTheClock)
{
    // The login typed in does not matter to the answer: "x" still yields the profile of
    // demo.teacher.
    const std::vector<TeacherProfile> profiles = ok(runTask(demo->login(QStringLiteral("x"), QString())));
    ASSERT_EQ(profiles.size(), 1U);
    EXPECT_EQ(profiles[0].personId, 1);
    EXPECT_EQ(profiles[0].login, QStringLiteral("demo.teacher"));
    EXPECT_TRUE(demo->isDemo());
    EXPECT_TRUE(demo->supports(QStringLiteral("anything_at_all")));

    const std::vector<TeacherCourse> courses = ok(runTask(demo->courses()));
    EXPECT_EQ(idsOf(courses), (std::vector<qint64>{21, 22, 23}));
    EXPECT_EQ(courses[1].fullname, QStringLiteral("Базы данных"));
    EXPECT_EQ(courses[2].shortname, QStringLiteral("ПРОЕКТ · ИВТ-41"));

    // Group 0 is everyone and group 1 the first three students. The other ids tried, even 7 and
    // -1, give the second three, so an unknown group is neither an error nor an empty list.
    const struct {
        qint64 group;
        std::vector<qint64> ids;
    } groups[] = {{0, {101, 102, 103, 104, 105, 106}}, {1, {101, 102, 103}}, {2, {104, 105, 106}},
                  {7, {104, 105, 106}}, {-1, {104, 105, 106}}};
    for (const auto &g : groups) {
        SCOPED_TRACE(g.group);
        EXPECT_EQ(idsOf(ok(runTask(demo->participants(22, g.group)))), g.ids);
    }

    const std::vector<TeacherCourseSection> sections = ok(runTask(demo->contents(23)));
    ASSERT_EQ(sections.size(), 2U);
    EXPECT_EQ(idsOf(sections[0].modules), (std::vector<qint64>{1, 2}));
    EXPECT_EQ(idsOf(sections[1].modules), (std::vector<qint64>{3, 4, 5}));
    EXPECT_FALSE(sections[1].modules[2].visible); // the quiz is hidden
    EXPECT_TRUE(sections[1].modules[1].visible);

    const DateTime start = scheduler->now();
    std::vector<TeachingAssignment> assignments = ok(runTask(demo->assignments(22)));
    EXPECT_EQ(idsOf(assignments), (std::vector<qint64>{220, 221}));
    EXPECT_EQ(assignments[0].cmid, 201);
    EXPECT_EQ(assignments[0].grade, 100);
    // Moodle marks an assignment graded on a scale with a negative grade, while a positive one is
    // the maximum of points. The grading tests accordingly see a scale on each course's second
    // assignment.
    EXPECT_EQ(assignments[1].grade, -17);
    EXPECT_TRUE(assignments[0].due->isAtSameMomentAs(start.add(hours(48))));
    EXPECT_TRUE(assignments[1].due->isAtSameMomentAs(start.add(hours(144))));
    // Due times are worked out from the clock at each read, not stored: 48 hours after the new
    // time is 5 + 48 = 53 hours after `start`. The clock stays moved for the rest of this test, so
    // later checks use scheduler->now() and not `start`.
    scheduler->setNow(start.add(hours(5)));
    assignments = ok(runTask(demo->assignments(22)));
    EXPECT_TRUE(assignments[0].due->isAtSameMomentAs(start.add(hours(53))));

    const std::vector<TeachingSubmission> submissions = ok(runTask(demo->submissions(221)));
    EXPECT_EQ(idsOf(submissions), (std::vector<qint64>{22101, 22102, 22103, 22104}));
    // One row per submission in list order. `hoursAgo` counts back from the moved clock: it now
    // reads 14:00, so the first submission was changed at 11:00.
    const struct {
        QString status;
        QString grading;
        SubmissionContentState content;
        qint64 hoursAgo;
    } expected[] = {{u"submitted"_s, u"notgraded"_s, SubmissionContentState::available, 3},
                    {u"draft"_s, QString(), SubmissionContentState::empty, 1},
                    {u"submitted"_s, u"graded"_s, SubmissionContentState::available, 24},
                    {u"submitted"_s, u"inmarking"_s, SubmissionContentState::available, 2}};
    for (std::size_t i = 0; i < submissions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(submissions[i].status, expected[i].status);
        EXPECT_EQ(submissions[i].gradingstatus, expected[i].grading);
        EXPECT_EQ(submissions[i].content.state(), expected[i].content);
        EXPECT_TRUE(submissions[i].timemodified.isAtSameMomentAs(scheduler->now().subtract(hours(expected[i].hoursAgo))));
    }
    ASSERT_EQ(submissions[0].content.files().size(), 1U);
    EXPECT_EQ(submissions[0].content.files()[0].filename, QStringLiteral("Модель библиотеки.pdf"));
    EXPECT_EQ(submissions[3].attemptnumber, 1);

    const std::vector<TeacherQuiz> quizzes = ok(runTask(demo->quizzes(23)));
    ASSERT_EQ(quizzes.size(), 1U);
    EXPECT_EQ(quizzes[0].id, 5);
    EXPECT_EQ(quizzes[0].timelimit, 1800);

    // The first argument, 99, differs from the demo profile's id 1, and the lessons still come
    // back. The third lesson's day 2 lies in the month after 31 August, two days into that week.
    const std::vector<TeacherLesson> lessons = ok(runTask(demo->timetable(99, QDate(2026, 8, 31))));
    ASSERT_EQ(lessons.size(), 3U);
    EXPECT_EQ(lessons[0].date.day(), 31);
    EXPECT_EQ(lessons[2].date.day(), 2);
    EXPECT_EQ(lessons[2].title, QStringLiteral("Проектный практикум"));
    const std::vector<TeacherLesson> exams = ok(runTask(demo->exams(99, 2026)));
    ASSERT_EQ(exams.size(), 1U);
    // The exam also follows the moved clock: 30 days after 1 September 14:00 is 1 October 14:00
    // UTC.
    EXPECT_TRUE(exams[0].date.isAtSameMomentAs(scheduler->now().add(hours(30 * 24))));
    EXPECT_EQ(exams[0].kind, QStringLiteral("Экзамен · ПИ-31"));
}

// --- Calendar ---------------------------------------------------------------------------------

TEST_F(DemoRepositoryTest, CalendarEventsFallInTheWindowForTheSmallestCourseOnly)
{
    // Noon UTC is 15:00 in Moscow, and the window counts whole Moscow dates with the end date left
    // out. The three-date case shows it: the window ends at 15:00 Moscow time on the 4th, yet the
    // event at 10:00 that day is missing. Comparing plain instants would have let it in.
    const DateTime from = DateTime::utc(2026, 9, 1, 12, 0); // any time of the first date
    // Event ids are the course id followed by 001 or 002. For {23, 21, 21} only course 21 answers,
    // and the repeated id adds nothing. Eight dates fail even without ids, so the window is
    // checked before an empty list is answered with no events. A single id below 1 fails the whole
    // call, although 21 beside it is valid.
    const struct {
        const char *name;
        std::vector<qint64> ids;
        int dates;
        std::vector<qint64> events;
        const char *error;
    } cases[] = {
        {"one date", {21}, 1, {}, nullptr},
        {"two dates", {21}, 2, {21001}, nullptr},
        {"three dates", {22}, 3, {22001}, nullptr},
        {"four dates", {22}, 4, {22001, 22002}, nullptr},
        {"seven dates", {23, 21, 21}, 7, {21001, 21002}, nullptr},
        {"no ids", {}, 3, {}, nullptr},
        {"eight dates without ids", {}, 8, {}, "Calendar window must contain one to seven Moscow dates"},
        {"no dates", {21}, 0, {}, "Calendar window must contain one to seven Moscow dates"},
        {"an id below 1", {21, 0}, 2, {}, "Expected positive course ids"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // `dates` becomes a span of 24-hour steps. Moscow keeps one offset all year, so each step
        // moves the end by exactly one date; 0 makes both ends equal, which is refused.
        const auto events = runTask(demo->calendarEvents(c.ids, from, from.add(hours(24 * c.dates))));
        if (c.error) {
            ASSERT_TRUE(events.isError());
            EXPECT_TRUE(events.error().is(TeacherLocalError::Kind::argument));
            EXPECT_EQ(events.error().message(), QString::fromUtf8(c.error));
            continue;
        }
        ASSERT_TRUE(events.isOk());
        EXPECT_EQ(idsOf(events.value()), c.events);
    }
    // 96 hours are four dates, the shortest window from this start that holds both events.
    const std::vector<TeacherCalendarEvent> both = ok(runTask(demo->calendarEvents({21}, from, from.add(hours(96)))));
    // 18:00 on the second date and 10:00 on the fourth, Moscow time (UTC+3).
    EXPECT_TRUE(both[0].timestart.isAtSameMomentAs(DateTime::utc(2026, 9, 2, 15, 0)));
    EXPECT_TRUE(both[1].timestart.isAtSameMomentAs(DateTime::utc(2026, 9, 4, 7, 0)));
    // The first event points at the assignment id that target() uses for course 21.
    EXPECT_EQ(both[0].instance, 210);
    EXPECT_EQ(both[1].instance, 212);
    EXPECT_EQ(both[1].eventtype, QStringLiteral("close"));
}

// --- Grading ----------------------------------------------------------------------------------

TEST_F(DemoRepositoryTest, OnlySubmittedAnswersOutsideMarkingAndAdvancedGradingCanBeGraded)
{
    // Module 202 belongs to the second assignment while 210 sits in 201. The mismatch is answered
    // with a blocked context whose maximum is 0, not with an error.
    TeacherGradeTarget otherModule = target(21, 210, 101);
    otherModule.moduleId = 202;
    // A target with a group is blocked too, but the assignment itself is found, so its maximum of
    // 2 is still reported.
    TeacherGradeTarget inGroup = target(21, 211, 101);
    inGroup.groupId = 1;
    // Student 103 starts out graded: 80 on points, 2 on a scale. An existing grade does not block
    // a new one under simple grading. On the guide's assignment the work is blocked, but the grade
    // is still shown.
    const struct {
        const char *name;
        TeacherGradeTarget target;
        bool gradable;
        double maxGrade;
        std::optional<double> current;
    } cases[] = {
        {"points", target(21, 210, 101), true, 100, std::nullopt},
        {"scale", target(23, 231, 101), true, 2, std::nullopt},
        {"graded student on the guide's assignment", target(22, 220, 103), false, 100, 80},
        {"graded student on points, simple", target(21, 210, 103), true, 100, 80},
        {"graded student on the scale", target(22, 221, 103), true, 2, 2},
        {"a draft", target(21, 210, 102), false, 100, std::nullopt},
        {"in marking", target(21, 211, 104), false, 2, std::nullopt},
        {"the marking guide's assignment", target(22, 220, 101), false, 100, std::nullopt},
        {"the rubric's assignment", target(23, 230, 101), false, 100, std::nullopt},
        {"another module", otherModule, false, 0, std::nullopt},
        {"a group", inGroup, false, 2, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TeacherGradeContext seen = context(c.target);
        // The presence of a block reason is what decides whether a work can be graded; there is no
        // separate flag to keep in step with it.
        EXPECT_EQ(!seen.blockReason.has_value(), c.gradable);
        if (seen.blockReason) {
            EXPECT_EQ(*seen.blockReason, QStringLiteral("Эта работа требует проверки состояния в Moodle."));
        }
        EXPECT_EQ(seen.maxGrade, c.maxGrade);
        EXPECT_EQ(seen.currentGrade, c.current);
        // In this data a maximum of 2 occurs only on scale assignments, where the grade is the
        // position of a scale item. Points have 100, and the mismatched module has 0 and no scale.
        EXPECT_EQ(seen.scale.has_value(), c.maxGrade == 2);
        EXPECT_TRUE(seen.supportsComment);
        EXPECT_FALSE(seen.cached);
    }
}

// A save carries the fingerprint of the context it was prepared on and is taken only while that
// fingerprint is current. A successful save changes it, so two saves prepared on the same state
// cannot both go through and the later one cannot silently overwrite the earlier.
TEST_F(DemoRepositoryTest, ASaveIsTakenOnceForTheFingerprintItWasPreparedOn)
{
    const TeacherGradeTarget points = target(21, 210, 101);
    const TeacherGradeContext before = context(points);
    EXPECT_EQ(statusOf(210, 101), QStringLiteral("notgraded"));
    // The outer spaces and the CRLF are deliberate: the stored feedback must come back trimmed and
    // with plain line feeds.
    const TeacherGradeCommand command{points, 85, QStringLiteral("  Хорошо\r\nесть замечания  "), before.fingerprint};
    ASSERT_TRUE(runTask(demo->saveGrade(command)).isOk());

    // Sends the very same command again. The grade is still valid, so only the outdated
    // fingerprint can be the cause of the refusal.
    const auto again = runTask(demo->saveGrade(command));
    ASSERT_TRUE(again.isError());
    EXPECT_EQ(again.error().apiFailure().kind(), ApiFailureKind::validation);
    EXPECT_EQ(again.error().message(), kRefusedSave);

    const TeacherGradeContext after = context(points);
    EXPECT_EQ(after.currentGrade, 85);
    EXPECT_EQ(after.feedback, QStringLiteral("Хорошо\nесть замечания"));
    // The fingerprint is JSON text with a revision counter, which stands at 1 after one accepted
    // save. Parsing gives an optional here, hence the check before it is dereferenced.
    const std::optional<Json> seen = json::parse(after.fingerprint);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ((*seen)["revision"], 1);
    EXPECT_EQ(statusOf(210, 101), QStringLiteral("graded"));
    EXPECT_EQ(statusOf(211, 101), QStringLiteral("notgraded")); // another assignment
    // A second grade for the same work is fine once it is based on the fresh fingerprint.
    EXPECT_TRUE(runTask(demo->saveGrade({points, 90, QString(), after.fingerprint})).isOk());

    // Refused saves store nothing.
    const TeacherGradeTarget scale = target(21, 211, 101);
    const TeacherGradeTarget guide = target(22, 220, 101);
    const TeacherGradeTarget draft = target(21, 210, 102);
    // Each row isolates one cause. Item 3 is past the scale's maximum of 2, 1.5 lies between
    // items, and 101 exceeds 100 for a student who may otherwise be graded. The 50 for the guide
    // and the draft is within range, so there the state of the work causes the refusal.
    const struct {
        const char *name;
        TeacherGradeTarget target;
        double grade;
    } refused[] = {{"a scale grade past its items", scale, 3},
                   {"a scale grade between items", scale, 1.5},
                   {"points over the maximum", target(21, 210, 103), 101},
                   {"the marking guide's assignment", guide, 50},
                   {"a draft", draft, 50}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        // Read just before the save, so an outdated fingerprint cannot be the cause. Reading it
        // again afterwards and finding it equal shows that nothing was stored.
        const TeacherGradeContext current = context(r.target);
        const auto saved = runTask(demo->saveGrade({r.target, r.grade, QString(), current.fingerprint}));
        ASSERT_TRUE(saved.isError());
        EXPECT_EQ(saved.error().message(), kRefusedSave);
        EXPECT_EQ(context(r.target).fingerprint, current.fingerprint);
    }
    // The top item itself is accepted, which together with the refused 3 fixes the upper limit as
    // inclusive.
    EXPECT_TRUE(runTask(demo->saveGrade({scale, 2, QString(), context(scale).fingerprint})).isOk());
    EXPECT_EQ(context(scale).currentGrade, 2);
}

TEST_F(DemoRepositoryTest, EachCourseHasItsGradingDefinition)
{
    // `index` is the place in the course's list: 0 is the assignment on points, 1 the one on a
    // scale.
    const auto assignment = [this](qint64 course, std::size_t index) {
        return ok(runTask(demo->assignments(course)))[index];
    };
    const TeacherGradingDefinition simple = ok(runTask(demo->gradingDefinition(assignment(21, 0))));
    EXPECT_EQ(simple.method(), TeacherGradingMethod::simple);
    EXPECT_EQ(simple.message(),
              QStringLiteral("Для этого задания используется простая оценка без отдельных критериев Moodle."));
    // The guide belongs to the first assignment of course 22 only; the second one in the same
    // course has simple grading.
    EXPECT_EQ(ok(runTask(demo->gradingDefinition(assignment(22, 1)))).method(), TeacherGradingMethod::simple);

    const TeacherGradingDefinition guide = ok(runTask(demo->gradingDefinition(assignment(22, 0))));
    EXPECT_EQ(guide.method(), TeacherGradingMethod::guide);
    EXPECT_EQ(guide.state(), TeacherGradingDefinitionState::ready);
    // The definition id is the assignment id times ten: 220 gives 2200, and 230 gives 2300 for the
    // rubric.
    EXPECT_EQ(guide.definitionId(), 2200);
    EXPECT_EQ(guide.name(), QStringLiteral("Проверка модели данных"));
    ASSERT_EQ(guide.criteria().size(), 2U);
    // The two criteria add up to 60 + 40 = 100, the maximum of the assignment.
    EXPECT_EQ(guide.criteria()[0].maxScore(), 60);
    EXPECT_EQ(guide.criteria()[1].maxScore(), 40);
    EXPECT_EQ(guide.frequentComments().size(), 2);

    const TeacherGradingDefinition rubric = ok(runTask(demo->gradingDefinition(assignment(23, 0))));
    EXPECT_EQ(rubric.method(), TeacherGradingMethod::rubric);
    EXPECT_EQ(rubric.definitionId(), 2300);
    ASSERT_EQ(rubric.criteria().size(), 2U);
    // Each level is packed into one number, id * 100 + score, so a single comparison covers ids,
    // scores and order: 225 is level 2 with 25 points. Ids run on across both criteria, and the
    // best levels give 50 + 50 = 100. The packing works only while scores are whole and below 100.
    std::vector<qint64> levels;
    for (const TeacherGradingCriterion &criterion : rubric.criteria()) {
        for (const TeacherRubricLevel &level : criterion.levels())
            levels.push_back(level.id() * 100 + qint64(level.score()));
    }
    EXPECT_EQ(levels, (std::vector<qint64>{100, 225, 350, 400, 525, 650}));
    EXPECT_TRUE(rubric.frequentComments().isEmpty());
    EXPECT_FALSE(rubric.modifiedAt().has_value());
    EXPECT_FALSE(rubric.fromCache());

    // Only the module id is changed. The assignment must then count as not found and must not fall
    // back to simple grading.
    TeachingAssignment stray = assignment(21, 0);
    stray.cmid = 999;
    const auto unknown = runTask(demo->gradingDefinition(stray));
    ASSERT_TRUE(unknown.isError());
    EXPECT_EQ(unknown.error().apiFailure().kind(), ApiFailureKind::notFound);
    EXPECT_EQ(unknown.error().message(), QStringLiteral("Задание не найдено."));
}

TEST_F(DemoRepositoryTest, AfterDisposeGradingIsClosedAndReadsGoOn)
{
    const TeacherGradeTarget points = target(21, 210, 101);
    // The context and the assignment are fetched before dispose(), because a context can no longer
    // be read afterwards. The fingerprint is still current, so the save can fail only because the
    // repository is closed.
    const TeacherGradeContext before = context(points);
    const TeachingAssignment assignment = ok(runTask(demo->assignments(21)))[0];
    demo->dispose();
    const auto read = runTask(demo->gradingContext(points));
    const auto saved = runTask(demo->saveGrade({points, 5, QString(), before.fingerprint}));
    const auto definition = runTask(demo->gradingDefinition(assignment));
    for (const TeacherFailure *failure : {&read.error(), &saved.error(), &definition.error()}) {
        EXPECT_TRUE(failure->is(TeacherLocalError::Kind::state));
        EXPECT_EQ(failure->message(), kClosed);
    }
    EXPECT_EQ(ok(runTask(demo->courses())).size(), 3U);
    EXPECT_EQ(read.isError() && saved.isError() && definition.isError(), true);
}

TEST_F(DemoRepositoryTest, ADemoGradeIsDraftedPublishedAndConfirmedInTheRepositorysOwnStore)
{
    const TeacherGradeTarget points = target(21, 210, 101);
    // A weak pointer, so that the test can watch the store's lifetime without prolonging it.
    std::weak_ptr<TeacherGradeDrafts> kept;
    {
        // This block limits `held` and `drafts`. After it, the fixture's `demo` is the test's only
        // strong pointer to the repository.
        std::shared_ptr<TeacherRepository> held = demo;
        const std::shared_ptr<TeacherGradeDrafts> drafts = ok(runTask(TeacherGradeDrafts::forRepository(held)));
        kept = drafts;
        // Asking twice for the same repository must give the same store; two stores could hold
        // differing drafts of one work.
        EXPECT_EQ(ok(runTask(TeacherGradeDrafts::forRepository(held))), drafts);
        // The grade is typed text, and the decimal comma is understood: "87,5" is published as
        // 87.5.
        const TeacherGradeDraft saved =
            ok(runTask(drafts->save(points, QStringLiteral("87,5"), QStringLiteral("Модель полная"), context(points), 0)));
        // Publishing names the revision that the save returned, so the order is save first, then
        // publish.
        const TeacherGradeDraft published = ok(runTask(drafts->publish(points, held, saved.revision)));
        EXPECT_EQ(published.state, TeacherGradeDraftState::confirmed);
    }
    EXPECT_EQ(context(points).currentGrade, 87.5);
    EXPECT_EQ(context(points).feedback, QStringLiteral("Модель полная"));
    EXPECT_EQ(statusOf(210, 101), QStringLiteral("graded"));

    // Another demonstration starts from the canned state with a store of its own.
    auto other = std::make_shared<DemoTeacherRepository>(
        DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
    // The second repository shares the clock with the first but neither its grades nor its drafts.
    const std::shared_ptr<TeacherGradeDrafts> otherDrafts = ok(runTask(TeacherGradeDrafts::forRepository(other)));
    EXPECT_NE(otherDrafts, kept.lock());
    EXPECT_FALSE(ok(otherDrafts->get(points)).has_value());
    EXPECT_FALSE(ok(runTask(other->gradingContext(points))).currentGrade.has_value());

    // The store outlives the block above because the repository keeps it, and it goes when the
    // repository goes. If the store held the repository strongly in return, the two would keep
    // each other alive and the last check would fail.
    EXPECT_FALSE(kept.expired());
    demo.reset();
    EXPECT_TRUE(kept.expired());
}

// --- Forums -----------------------------------------------------------------------------------

TEST_F(DemoRepositoryTest, TheCourseForumIsSeededOnceAndPagesItsDiscussionsNewestFirst)
{
    // Moodle's web services take arrays as flattened, indexed keys, hence the name with [0].
    const MoodleParams course{{QStringLiteral("courseids[0]"), QStringLiteral("21")}};
    const Json forums = read("mod_forum_get_forums_by_courses", course);
    EXPECT_EQ(forums["data"][0]["id"], 2100);
    EXPECT_EQ(forums["data"][0]["cmid"], 2101);
    // The repeated read is there for its side effect: listing the forums seeds the first
    // discussion, and a second listing must not add another. The size check below would then see
    // 2.
    read("mod_forum_get_forums_by_courses", course);
    const MoodleParams forum{{QStringLiteral("forumid"), QStringLiteral("2100")}};
    Json discussions = read("mod_forum_get_forum_discussions", forum)["discussions"];
    ASSERT_EQ(discussions.size(), 1U);
    // As in Moodle, `discussion` is the id of the discussion and `id` that of its opening post.
    EXPECT_EQ(discussions[0]["discussion"], 900);
    EXPECT_EQ(discussions[0]["id"], 700);
    EXPECT_EQ(read("mod_forum_get_discussion_posts", {{QStringLiteral("discussionid"), QStringLiteral("900")}})["posts"]
                  .size(),
              1U);

    // With the seeded discussion this makes 22, enough for a full page of 20, a page of 2 and an
    // empty one. The test does not move the clock between the writes, so newest first has to hold
    // without differing times.
    for (int i = 1; i <= 21; ++i) {
        write("mod_forum_add_discussion", {{QStringLiteral("forumid"), QStringLiteral("2100")},
                                           {QStringLiteral("subject"), QStringLiteral("Тема %1").arg(i)},
                                           {QStringLiteral("message"), QStringLiteral("Текст")}});
    }
    // Copies the forum's parameters before adding the page, so the shared set stays without one.
    const auto page = [&](const char *number) {
        MoodleParams params = forum;
        params.insert(QStringLiteral("page"), QString::fromLatin1(number));
        return read("mod_forum_get_forum_discussions", params)["discussions"];
    };
    const Json first = page("0");
    ASSERT_EQ(first.size(), 20U);
    EXPECT_EQ(first[0]["name"], "Тема 21");
    const Json second = page("1");
    ASSERT_EQ(second.size(), 2U);
    EXPECT_EQ(second[0]["name"], "Тема 1"); // the 21st newest
    EXPECT_EQ(second[1]["discussion"], 900);
    // A page past the end is an empty list, not an error. The same goes for forum 2200 next, whose
    // course was never listed in this test and so has not been seeded.
    EXPECT_TRUE(page("2").empty());
    EXPECT_TRUE(read("mod_forum_get_forum_discussions", {{QStringLiteral("forumid"), QStringLiteral("2200")}})
                    ["discussions"]
                        .empty());

    const Json opened = write("mod_forum_add_discussion", {{QStringLiteral("forumid"), QStringLiteral("2300")},
                                                           {QStringLiteral("subject"), QStringLiteral("Вопрос")},
                                                           {QStringLiteral("message"), QStringLiteral("Когда сдача?")}});
    // Parameters are strings, while ids in the answers are numbers, so each id is converted on its
    // way back in.
    const QString discussionId = QString::number(opened["discussionid"].get<qint64>());
    const Json firstPost =
        read("mod_forum_get_discussion_posts", {{QStringLiteral("discussionid"), discussionId}})["posts"][0];
    // A reply names the post it answers, not the discussion, which is why the opening post had to
    // be read first.
    const Json reply = write("mod_forum_add_discussion_post",
                             {{QStringLiteral("postid"), QString::number(firstPost["id"].get<qint64>())},
                              {QStringLiteral("subject"), QStringLiteral("Re: Вопрос")},
                              {QStringLiteral("message"), QStringLiteral("В пятницу.")}});
    const Json posts = read("mod_forum_get_discussion_posts", {{QStringLiteral("discussionid"), discussionId}})["posts"];
    ASSERT_EQ(posts.size(), 2U);
    // Compares the whole object: a reply must leave the opening post as it was and come after it.
    EXPECT_EQ(posts[0], firstPost);
    EXPECT_EQ(posts[1]["id"], reply["postid"]);
    EXPECT_EQ(posts[1]["message"], "В пятницу.");
    // The opening post is not counted, so two posts make one reply.
    EXPECT_EQ(read("mod_forum_get_forum_discussions", {{QStringLiteral("forumid"), QStringLiteral("2300")}})
                  ["discussions"][0]["numreplies"],
              1);
}

TEST_F(DemoRepositoryTest, UnsupportedAndMalformedForumCallsFail)
{
    // `write` picks the call, and a null `message` means that only the kind of error is checked.
    const struct {
        const char *name;
        bool write;
        const char *function;
        MoodleParams params;
        const char *message;
    } cases[] = {
        {"a read", false, "core_user_get_users", {}, "Unsupported demo read"},
        {"a write", true, "mod_assign_save_grade", {}, "Unsupported demo write"},
        {"forums without a course", false, "mod_forum_get_forums_by_courses", {}, nullptr},
        {"forums of a text course", false, "mod_forum_get_forums_by_courses", {{u"courseids[0]"_s, u"x"_s}}, nullptr},
        {"discussions without a forum", false, "mod_forum_get_forum_discussions", {}, nullptr},
        {"a discussion without a forum", true, "mod_forum_add_discussion", {{u"subject"_s, u"a"_s}}, nullptr},
        {"a reply to no post", true, "mod_forum_add_discussion_post", {{u"postid"_s, u"12345"_s}}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString function = QString::fromLatin1(c.function);
        // Called without the fixture's helpers, since those would throw on the errors expected
        // here.
        const auto answer = c.write ? runTask(demo->moodleWrite(function, c.params))
                                    : runTask(demo->moodleRead(function, c.params));
        ASSERT_TRUE(answer.isError());
        EXPECT_TRUE(answer.error().is(TeacherLocalError::Kind::argument));
        if (c.message) {
            EXPECT_EQ(answer.error().message(), QString::fromLatin1(c.message));
        }
    }
    // Nothing was created, though every refused write used up a post id.
    EXPECT_TRUE(read("mod_forum_get_forum_discussions", {{u"forumid"_s, u"0"_s}})["discussions"].empty());
    const Json opened = write("mod_forum_add_discussion", {{u"forumid"_s, u"5"_s}});
    EXPECT_EQ(opened["discussionid"], 900);
    // Post ids start at 700. The three refused writes in the table used up 700, 701 and 702, so
    // this post gets 703. Discussion ids are not used up that way, so the discussion is still the
    // first, 900.
    EXPECT_EQ(read("mod_forum_get_discussion_posts", {{u"discussionid"_s, u"900"_s}})["posts"][0]["id"], 703);
}

// --- The teacher services over the demo -------------------------------------------------------

TEST_F(DemoRepositoryTest, TheAgendaAndTheDiagnosticsTakeTheDemoRepositoryItself)
{
    TeacherAgendaLoader loader(demo);
    TeacherAgendaRequest request;
    // The fixture's clock stands on Tuesday 1 September, inside this week, so data placed relative
    // to now can fall into the window.
    request.from = DateTime::utc(2026, 8, 31); // a Monday
    request.until = request.from.add(hours(7 * 24));
    request.personId = 1;
    // Interim snapshots are ignored; the checks look at the final one that load() returns.
    request.onUpdate = [](const TeacherAgendaSnapshot &) {};
    const TeacherAgendaSnapshot agenda = ok(runTask(loader.load(std::move(request))));
    QStringList titles;
    for (const TeacherAgendaItem &item : agenda.items)
        titles.append(item.title);
    EXPECT_TRUE(titles.contains(QStringLiteral("Проектный практикум"))) << titles.join(u", ").toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Срок сдачи студентами: лабораторная работа")))
        << titles.join(u", ").toStdString();
    // The two titles could be there even if some other source had failed, so the state of each
    // source is checked as well.
    for (const TeacherAgendaSource &source : agenda.sources) {
        SCOPED_TRACE(source.key.toStdString());
        EXPECT_EQ(source.state, TeacherAgendaSourceState::fresh);
    }

    // The version texts, the time and the platform are passed in, so the result does not depend on
    // the machine that runs the test.
    const TeacherDiagnostics diagnostics = TeacherDiagnostics::capture(*demo, QStringLiteral("1.0.0"), QStringLiteral("7"),
                                                                       scheduler->now(), TeacherDiagnosticPlatform::linux);
    EXPECT_TRUE(diagnostics.demo());
    EXPECT_EQ(diagnostics.capabilityEvidence(), TeacherDiagnosticEvidence::demo);
    // Fits supports(), which the first test sees accept even a made-up function name.
    for (const TeacherDiagnosticCapability &capability : diagnostics.capabilities())
        EXPECT_EQ(capability.state, TeacherDiagnosticCapabilityState::listed);
}

} // namespace
} // namespace kelmor::teacher::test
