// The course screen's lists and an assignment's submissions over the fake site on loopback
// while it hangs, as teacher.petrov after an earlier visit: the saved copies show at once,
// marked as unchecked and usable, and the site's answer replaces them when it comes.

#include "teacher_app/presentation/grading/teacher_submission_screen.h"
#include "teacher_app/presentation/workspace/teacher_course_screen.h"

#include "core/config/preferences.h"
#include "core/state/core_providers.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/temp_app_dir.h"
#include "teacher_account_test_support.h"
#include "teacher_scripted_repository.h"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::drainEvents;
using kelmor::testing::kLooks;
using kelmor::testing::QmlHarness;
using kelmor::testing::runUntil;

// Each test starts from copies that SetUp made by reading through the repository while the site
// still answered. A test then either holds the site's functions or sets the repository offline,
// and compares what a controller and its page show with the counts kept from those first reads.
class SavedListsTest : public LiveAccountTest {
protected:
    void SetUp() override
    {
        // The base goes first because the steps below already use the container, scheduler and
        // directory, none of which this class creates.
        LiveAccountTest::SetUp();
        container.overrideWithValue(schedulerProvider, std::shared_ptr<Scheduler>(scheduler));
        installSharedPrefs(container, kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s)));
        repo = account();
        ASSERT_NE(repo, nullptr);
        // An earlier visit saved the course's lists and the lab's submissions.
        const auto assignments = runTask(repo->assignments(testing::kTeacherCourse));
        ASSERT_TRUE(assignments.isOk());
        // If the lab isn't among the assignments, `lab` keeps its default value and the id check
        // below ends the setup before anything relies on it.
        for (const TeachingAssignment &a : assignments.value())
            if (a.id == testing::kTeacherLab)
                lab = a;
        ASSERT_EQ(lab.id, testing::kTeacherLab);
        savedAssignments = int(assignments.value().size());
        const auto everyone = runTask(repo->participants(testing::kTeacherCourse));
        ASSERT_TRUE(everyone.isOk());
        savedParticipants = int(everyone.value().size());
        // Selecting a group later reads participants with a group id, a different request from the
        // whole-course read above, so it is made once here too. The first test expects a saved
        // copy for this very group.
        ASSERT_TRUE(runTask(repo->participants(testing::kTeacherCourse, testing::kTeacherGroupOne)).isOk());
        // Only success matters here. The read is made so that the group choice can be filled while
        // the site hangs.
        ASSERT_TRUE(runTask(repo->moodleRead(u"core_group_get_course_groups"_s,
                                             {{u"courseid"_s, QString::number(testing::kTeacherCourse)}}))
                        .isOk());
        const auto submissions = runTask(repo->submissions(testing::kTeacherLab));
        ASSERT_TRUE(submissions.isOk());
        // This must stay a fatal check: front() on an empty vector is undefined behaviour.
        ASSERT_FALSE(submissions.value().empty());
        firstSubmission = submissions.value().front();
        savedSubmissions = int(submissions.value().size());
    }

    void TearDown() override
    {
        // The page goes before the wait and before the base's teardown, so no QML is left alive
        // while the rest is taken apart. Resetting is harmless when a test never made a harness or
        // has already dropped it.
        harness.reset();
        kelmor::testing::awaitDetachedTasks();
        LiveAccountTest::TearDown();
    }

    // Every read the screens make waits at a hold until released.
    void hangTheSite()
    {
        // The order matters, since tests pick holds by position: 0 is assignments, 1 enrolled
        // users, 2 course groups and 3 submissions. A new function belongs at the end.
        for (const char *function : {"mod_assign_get_assignments", "core_enrol_get_enrolled_users",
                                     "core_group_get_course_groups", "mod_assign_get_submissions"})
            holds.push_back(moodle->hold(function));
    }
    void answerAgain()
    {
        for (const auto &hold : holds)
            hold->release();
    }

    // The item named `name` inside the AsyncList named `list` on the page shown.
    QQuickItem *inList(const QString &list, const QString &name) const
    {
        // Searching from the list's own item matters because every list names its notice and
        // progress ring alike. The result is null when either item is missing, and a page must
        // already be loaded, as `harness` is dereferenced.
        QQuickItem *owner = harness->find(list);
        return owner ? QmlHarness::findInItemTree(owner, name) : nullptr;
    }
    QQuickItem *storedNotice(const QString &list) const { return inList(list, u"asyncListStored"_s); }

    Pointer repo;
    TeachingAssignment lab;
    TeachingSubmission firstSubmission;
    // These counts come from the site's own answers in SetUp, so the tests fix no numbers for how
    // much the fake site holds.
    int savedAssignments = 0;
    int savedParticipants = 0;
    int savedSubmissions = 0;
    std::vector<std::shared_ptr<sandbox::MoodleFake::Hold>> holds;
    // Empty until showTeacherPage fills it. The page works on a controller local to the test body,
    // which is destroyed before TearDown runs, so tests that load a page reset this themselves.
    std::unique_ptr<QmlHarness> harness;
};

TEST_F(SavedListsTest, TheCourseShowsItsSavedListsAtOnceWhileTheSiteHangsAndItsAnswerReplacesThem)
{
    // The holds must be in place before the controller exists, otherwise its first reads could be
    // answered and the saved state would be missed.
    hangTheSite();
    TeacherCourseController course(container, repo, TeacherCourse{testing::kTeacherCourse, u"Курс"_s, u"К"_s});
    drainEvents();

    // Before the site says anything, every list shows its saved copy under the note.
    for (TeacherPendingList *list : {course.assignments(), course.groupParticipants()}) {
        // A saved copy already counts as Ready; showingSaved() is what tells it from the site's
        // answer.
        EXPECT_EQ(list->state(), TeacherPendingList::State::Ready);
        EXPECT_TRUE(list->showingSaved());
        EXPECT_TRUE(list->storedNote().startsWith(kTeacherStoredCopy + u" • "_s)) << list->storedNote().toStdString();
    }
    EXPECT_EQ(course.assignments()->items().size(), savedAssignments);
    EXPECT_EQ(course.shownParticipants().size(), savedParticipants);
    EXPECT_TRUE(course.groupsShown());
    EXPECT_EQ(course.groups().size(), 3) << "everyone and the course's two groups";
    // This proves that the site was really asked behind the saved lists: both the assignments and
    // the participants requests have reached their holds and are waiting there.
    ASSERT_TRUE(runUntil([&] { return holds[0]->arrived() >= 1 && holds[1]->arrived() >= 1; }));

    // The page: the notes, no progress ring, the controls usable.
    ASSERT_NE(showTeacherPage(harness, scheduler, &course, u"TeacherCourseScreen.qml"_s, kLooks[0]), nullptr);
    for (const QString &list : {u"courseAssignments"_s, u"courseParticipants"_s}) {
        SCOPED_TRACE(list.toStdString());
        ASSERT_NE(storedNotice(list), nullptr);
        EXPECT_TRUE(storedNotice(list)->isVisible());
        EXPECT_FALSE(inList(list, u"asyncListProgress"_s)->isVisible());
    }
    for (const QString &control : {u"courseAssignment0"_s, u"courseGroup"_s, u"courseSearch"_s, u"courseRefresh"_s}) {
        QQuickItem *item = harness->find(control);
        ASSERT_NE(item, nullptr) << control.toStdString();
        EXPECT_TRUE(item->isVisible() && item->isEnabled()) << control.toStdString();
    }

    // The search and a group work over the saved copies.
    const QString someone = course.shownParticipants().front().toMap().value(u"fullname"_s).toString();
    // The search text is the full name of the first participant shown, so the expected single row
    // relies on no other participant matching that name.
    course.setSearch(someone);
    EXPECT_EQ(course.shownParticipants().size(), 1);
    // The search is cleared first, so the counts below measure the group alone.
    course.setSearch(QString());
    course.selectGroup(testing::kTeacherGroupOne);
    drainEvents();
    EXPECT_TRUE(course.groupParticipants()->showingSaved());
    EXPECT_FALSE(course.shownParticipants().isEmpty());
    // Strictly fewer rows than the whole course shows that the group's own copy is displayed, not
    // everyone's under a new selection.
    EXPECT_LT(course.shownParticipants().size(), savedParticipants);

    // The site answers: its lists replace the copies and the notes go.
    answerAgain();
    ASSERT_TRUE(runUntil([&] {
        return !course.assignments()->showingSaved() && !course.groupParticipants()->showingSaved();
    }));
    for (TeacherPendingList *list : {course.assignments(), course.groupParticipants()}) {
        EXPECT_EQ(list->state(), TeacherPendingList::State::Ready);
        EXPECT_EQ(list->storedNote(), QString());
    }
    // Nothing on the fake site changed in this test, so the fresh list has the same length as the
    // copy.
    EXPECT_EQ(course.assignments()->items().size(), savedAssignments);
    EXPECT_FALSE(storedNotice(u"courseAssignments"_s)->isVisible());
    // The page must go before `course`, which it was given as a plain pointer and which ends with
    // this body.
    harness.reset();
}

TEST_F(SavedListsTest, TheSubmissionsShowTheirSavedCopyWithNamesAtOnceWhileTheSiteHangs)
{
    // Meanwhile the site has a newer attempt than the copy.
    moodle->teaching().setSubmission(testing::kTeacherLab, firstSubmission.id, {{"timemodified", 1767200000}});
    // Holding comes after the change above, so the new attempt is on the site but can't reach the
    // screen until release.
    hangTheSite();
    // This read needs the enrolled users function, which is on hold, so the names checked below
    // can't come from a new answer of the site.
    SubmissionController::Participants participants = SubmissionController::Participants::start(
        repo->participants(testing::kTeacherCourse));
    SubmissionController screen(container, repo, lab, participants);
    drainEvents();

    EXPECT_TRUE(screen.submissions()->showingSaved());
    EXPECT_TRUE(screen.submissions()->storedNote().startsWith(kTeacherStoredCopy + u" • "_s));
    // Kept to compare with the rows after the site answers.
    const QVariantList savedRows = screen.rows();
    ASSERT_EQ(savedRows.size(), savedSubmissions);
    // One arg() call replaces both %1 marks, so 4 saved submissions would give "Показано: 4 из 4":
    // nothing is filtered out yet.
    EXPECT_EQ(screen.counter(), u"Показано: %1 из %1"_s.arg(savedSubmissions));
    for (const QVariant &row : savedRows)
        EXPECT_FALSE(row.toMap().value(u"name"_s).toString().startsWith(u"Участник #"_s))
            << "the saved participants name the rows: " << row.toMap().value(u"name"_s).toString().toStdString();
    screen.setFilterIndex(1);
    EXPECT_LT(screen.rows().size(), savedSubmissions) << "the filter works over the copy";
    // Back to the first filter, so the later row counts cover the full list again.
    screen.setFilterIndex(0);
    // Position 3 is the submissions request; its arrival shows that a refresh is under way while
    // the copy is displayed.
    ASSERT_TRUE(runUntil([&] { return holds[3]->arrived() >= 1; }));

    ASSERT_NE(showTeacherPage(harness, scheduler, &screen, u"SubmissionScreen.qml"_s, kLooks[0]), nullptr);
    ASSERT_NE(storedNotice(u"submissionListState"_s), nullptr);
    EXPECT_TRUE(storedNotice(u"submissionListState"_s)->isVisible());
    EXPECT_FALSE(inList(u"submissionListState"_s, u"asyncListProgress"_s)->isVisible());
    for (const QString &control : {u"submissionOpen0"_s, u"submissionSearch"_s, u"submissionFilter"_s, u"submissionsRefresh"_s}) {
        QQuickItem *item = harness->find(control);
        ASSERT_NE(item, nullptr) << control.toStdString();
        EXPECT_TRUE(item->isVisible() && item->isEnabled()) << control.toStdString();
    }

    // The site answers: the newer attempt shows and the note goes.
    answerAgain();
    ASSERT_TRUE(runUntil([&] { return !screen.submissions()->showingSaved(); }));
    EXPECT_EQ(screen.submissions()->storedNote(), QString());
    EXPECT_EQ(screen.rows().size(), savedSubmissions);
    // The count stays the same while the contents differ, because only the modification time of
    // one submission was changed. Equal rows would mean the copy was still displayed.
    EXPECT_NE(screen.rows(), savedRows);
    EXPECT_FALSE(storedNotice(u"submissionListState"_s)->isVisible());
    // The note's room goes with it: no gap is left above the rows.
    QQuickItem *state = harness->find(u"submissionListState"_s);
    ASSERT_NE(state, nullptr);
    // The layout may need further event loop turns to settle, so the condition is polled. Either a
    // hidden item or a zero height passes.
    EXPECT_TRUE(runUntil([&] { return !state->isVisible() || state->height() == 0; }))
        << "the list's state still takes " << state->height() << " px";
    harness.reset();
}

// Two things are told apart here: showingSaved() ends once the read completes, while the note
// stays because that read was itself answered from the copy.
TEST_F(SavedListsTest, AListTheReadServedFromTheCopyKeepsItsNote)
{
    // Working without network requests: the read itself serves the saved copy.
    repo->setOffline(true);
    // No holds are needed: with the repository offline before the controller is built, its first
    // read is already served locally.
    SubmissionController screen(container, repo, lab,
                                SubmissionController::Participants::start(repo->participants(testing::kTeacherCourse)));
    ASSERT_TRUE(runUntil([&] { return !screen.submissions()->showingSaved(); }));
    EXPECT_EQ(screen.rows().size(), savedSubmissions);
    EXPECT_TRUE(screen.submissions()->storedNote().startsWith(kTeacherStoredCopy))
        << "no network read: the copy is still unchecked";
}

} // namespace
} // namespace kelmor::teacher::test
