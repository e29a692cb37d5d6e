/*
 * Lets a test decide what a teacher screen receives from its repository, and when. A test fills a
 * RepositoryScript and shares it with a ScriptedRepository, which consults it on submissions and
 * grading-context reads and forwards the other reads and writes to the demonstration repository. A
 * scripted read is counted, takes its answer, waits at the gate if asked to, and only then returns
 * that answer or asks the demonstration. Because the script is shared, it can be changed between
 * reads. The page helper then shows a controller's screen under the test's scheduler.
 */
#pragma once

// The demonstration backend with some of its answers scripted by a test: the next
// submissions and grading-context answers (taken in order, the demo's own once the
// script runs out), either of them held at a gate, and reads counted.

#include "core/time/qml_one_shot.h"
#include "support/gate.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "teacher_app/data/teacher_demo_repository.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace kelmor::teacher::test {

struct RepositoryScript {
    using Context = TeacherResult<TeacherGradeContext>;
    using Submissions = TeacherResult<std::vector<TeachingSubmission>>;

    // Answers for the next reads, oldest first; a fresh read takes from `freshContexts`
    // when it holds one.
    std::deque<Context> contexts;
    // With this queue empty, a fresh read falls back to `contexts`; a read that isn't fresh never
    // takes from here.
    std::deque<Context> freshContexts;
    // Each entry is a whole result, so a failure can be queued as well as a list.
    std::deque<Submissions> submissions;
    // The next read of that kind waits at the gate.
    bool holdNextContext = false;
    // Good for one read: the read that finds it set clears it, so it must be set again to hold
    // another.
    bool holdNextSubmissions = false;
    // Both kinds of read wait at this one gate.
    testing::Gate gate;
    // Goes up as a read begins, so a read still held at the gate is already included.
    int contextReads = 0;
    // Whether the repository says it is the demonstration.
    bool demo = true;
    int submissionReads = 0;
};

class ScriptedRepository final : public TeacherRepository {
public:
    // Both pointers must be set, as the methods dereference them without a check.
    ScriptedRepository(std::shared_ptr<DemoTeacherRepository> demo, std::shared_ptr<RepositoryScript> script)
        : m_demo(std::move(demo))
        , m_script(std::move(script))
    {
    }

    QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> login(QString l, QString p) override { return m_demo->login(l, p); }
    QString displayName() const override { return m_demo->displayName(); }
    bool isDemo() const override { return m_script->demo; }
    // Stays true even when the script's `demo` flag is off, so that flag alone changes what
    // isDemo() says.
    bool moodleConnected() const override { return true; }
    std::optional<QString> moodleNotice() const override { return std::nullopt; }
    bool supports(const QString &function) const override { return m_demo->supports(function); }
    AttendanceApi &attendance() override { return m_demo->attendance(); }
    // Leaves the shared demonstration repository untouched, since others may still hold it.
    void dispose() override {}
    QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> courses() override { return m_demo->courses(); }
    QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> contents(qint64 id) override { return m_demo->contents(id); }
    QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> participants(qint64 course, qint64 group) override
    {
        return m_demo->participants(course, group);
    }
    QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> assignments(qint64 course) override
    {
        return m_demo->assignments(course);
    }
    QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> submissions(qint64 assignment) override
    {
        return scriptedSubmissions(m_demo, m_script, assignment);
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
        return scriptedContext(m_demo, m_script, std::move(t), fresh);
    }
    QCoro::Task<TeacherResult<Json>> moodleRead(QString f, MoodleParams p) override { return m_demo->moodleRead(f, p); }
    QCoro::Task<TeacherResult<Json>> moodleWrite(QString f, MoodleParams p) override { return m_demo->moodleWrite(f, p); }
    QCoro::Task<TeacherResult<std::monostate>> saveGrade(TeacherGradeCommand c) override { return m_demo->saveGrade(c); }

private:
    // Static, with shared pointers passed by value: the coroutine frame owns what it needs, so a
    // read waiting at the gate can finish even after the repository object is gone.
    static QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>>
    scriptedSubmissions(std::shared_ptr<DemoTeacherRepository> demo, std::shared_ptr<RepositoryScript> script,
                        qint64 assignment)
    {
        ++script->submissionReads;
        // Empty means that nothing was scripted, which differs from a scripted failure.
        std::optional<RepositoryScript::Submissions> answer;
        if (!script->submissions.empty()) {
            // The answer is taken before the wait, so answers follow the order of the calls, not
            // of completion. With A and B queued and the first read held, the second read returns
            // B at once and the first still returns A after release.
            answer = script->submissions.front();
            script->submissions.pop_front();
        }
        // The flag is cleared before suspending, so a second read started meanwhile passes
        // straight through.
        if (std::exchange(script->holdNextSubmissions, false)) {
            QCoro::Task<> passing = script->gate.pass();
            co_await std::move(passing);
        }
        if (answer)
            co_return *answer;
        // The demonstration is asked only after the gate, so a held read without a scripted answer
        // sees the data as it is on release.
        QCoro::Task<RepositoryScript::Submissions> reading = demo->submissions(assignment);
        co_return co_await std::move(reading);
    }

    static QCoro::Task<TeacherResult<TeacherGradeContext>> scriptedContext(std::shared_ptr<DemoTeacherRepository> demo,
                                                                          std::shared_ptr<RepositoryScript> script,
                                                                          TeacherGradeTarget target, bool fresh)
    {
        ++script->contextReads;
        // A reference, so that the pop below shortens the script's own queue. With one entry in
        // each queue, two fresh reads take first the fresh one, then the one in `contexts`.
        std::deque<RepositoryScript::Context> &queue =
            fresh && !script->freshContexts.empty() ? script->freshContexts : script->contexts;
        std::optional<RepositoryScript::Context> answer;
        if (!queue.empty()) {
            answer = queue.front();
            queue.pop_front();
        }
        if (std::exchange(script->holdNextContext, false)) {
            QCoro::Task<> passing = script->gate.pass();
            co_await std::move(passing);
        }
        if (answer)
            co_return *answer;
        // The target is moved only here, its last use; a scripted answer ignores both the target
        // and `fresh`.
        QCoro::Task<RepositoryScript::Context> reading = demo->gradingContext(std::move(target), fresh);
        co_return co_await std::move(reading);
    }

    std::shared_ptr<DemoTeacherRepository> m_demo;
    std::shared_ptr<RepositoryScript> m_script;
};

// A teacher page of the module in `look`, offscreen through RoutePageHost, in a new
// harness kept in `harness`; nullptr (and a failure) when it does not load.
inline QQuickItem *showTeacherPage(std::unique_ptr<testing::QmlHarness> &harness, std::shared_ptr<Scheduler> scheduler,
                                   QObject *controller, const QString &page, const testing::Look &look)
{
    // Replaces any earlier harness, so item pointers taken from a previous page are no longer
    // valid after this call.
    harness = std::make_unique<testing::QmlHarness>(look.width, look.height);
    // Set before loading, so that QML created during the load already finds the test's scheduler.
    setQmlScheduler(harness->engine(), std::move(scheduler));
    // The controller is passed as a plain pointer and must outlive the harness.
    QQuickItem *root = harness->load(
        QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
        {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)},
         {QStringLiteral("page"), page},
         {QStringLiteral("dark"), look.dark},
         {QStringLiteral("terminal"), look.terminal}});
    // A fatal check can't be used in a function that returns a value, so execution goes on and the
    // caller must test the result for null.
    EXPECT_NE(root, nullptr) << harness->errors().toStdString();
    harness->reduceMotion();
    return root;
}

} // namespace kelmor::teacher::test
