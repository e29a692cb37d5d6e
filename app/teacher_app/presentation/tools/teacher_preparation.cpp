/*
 * Runs the two ahead-of-time saves, one course or four weeks of timetable, and turns the outcome
 * into a message. Both controllers take the same path: prepareNow marks the controller busy and
 * clears the old message, then a static coroutine works on its own repository pointer and reports
 * back if the controller still exists. m_busy admits one run at a time for each controller.
 */
#include "teacher_app/presentation/tools/teacher_preparation.h"

#include "core/async/fire_and_forget.h"

namespace kelmor::teacher {

TeacherPrepareCourseController::TeacherPrepareCourseController(OfflineTeacherRepository::Pointer repository,
                                                               qint64 courseId, QObject *parent)
    : QObject(parent), m_repository(std::move(repository)), m_courseId(courseId)
{
}

QString TeacherPrepareCourseController::outcomeText(const QStringList &failedSteps)
{
    if (failedSteps.isEmpty())
        return kPrepared;
    return kPartly + failedSteps.join(QStringLiteral("; "));
}

void TeacherPrepareCourseController::prepare()
{
    async::fireAndForget(prepareNow(), QStringLiteral("teacher course preparation"));
}

QCoro::Task<> TeacherPrepareCourseController::prepareNow()
{
    // A finished empty task is returned, so a caller that awaits it simply goes on; the current
    // run and its message are left alone.
    if (m_busy)
        return []() -> QCoro::Task<> { co_return; }();
    m_busy = true;
    m_message.clear();
    Q_EMIT changed();
    return run(QPointer<TeacherPrepareCourseController>(this), m_repository, m_courseId);
}

QCoro::Task<> TeacherPrepareCourseController::run(QPointer<TeacherPrepareCourseController> self,
                                                  OfflineTeacherRepository::Pointer repository, qint64 courseId)
{
    // The wrapper reports the steps it could not complete and never fails as a whole.
    QCoro::Task<QStringList> preparing = repository->prepareCourse(courseId);
    const QStringList failed = co_await std::move(preparing);
    // The preparation itself does not depend on the screen; closing it loses only the message.
    if (!self)
        co_return;
    self->m_message = outcomeText(failed);
    self->m_busy = false;
    Q_EMIT self->changed();
}

std::vector<QDate> preparedWeeks(QDate weekStart)
{
    std::vector<QDate> weeks;
    // A week starting on 11 March gives 4, 11, 18 and 25 March.
    for (const int offset : {-7, 0, 7, 14})
        weeks.push_back(weekStart.addDays(offset));
    return weeks;
}

TeacherPrepareScheduleController::TeacherPrepareScheduleController(OfflineTeacherRepository::Pointer repository,
                                                                   std::function<Target()> target, QObject *parent)
    : QObject(parent), m_repository(std::move(repository)), m_target(std::move(target))
{
}

void TeacherPrepareScheduleController::prepare()
{
    async::fireAndForget(prepareNow(), QStringLiteral("teacher schedule preparation"));
}

QCoro::Task<> TeacherPrepareScheduleController::prepareNow()
{
    if (m_busy)
        return []() -> QCoro::Task<> { co_return; }();
    m_busy = true;
    m_message.clear();
    Q_EMIT changed();
    // The target is asked for once, now, and passed by value, so moving to another week during the
    // run does not change what is saved.
    return run(QPointer<TeacherPrepareScheduleController>(this), m_repository, m_target());
}

QCoro::Task<> TeacherPrepareScheduleController::run(QPointer<TeacherPrepareScheduleController> self,
                                                    OfflineTeacherRepository::Pointer repository, Target target)
{
    int failures = 0;
    // One after another: the wrapper has saved one week before the next is read.
    for (const QDate &week : preparedWeeks(target.weekStart)) {
        QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> reading = repository->timetable(target.personId, week);
        const TeacherResult<std::vector<TeacherLesson>> read = co_await std::move(reading);
        // A failed week is counted and the loop goes on, so the others still get their chance. The
        // lessons themselves are not used; the read is made for the copy it leaves.
        if (read.isError())
            ++failures;
    }
    if (!self)
        co_return;
    self->m_busy = false;
    // No failures is not enough: a read can also succeed from the saved copy. With 0 failures but
    // no network, or with a storage warning, the message is kCheck.
    const bool clean = failures == 0 && repository->networkAvailable() && !repository->storageWarning();
    self->m_message = clean ? kSaved : kCheck;
    Q_EMIT self->changed();
}

} // namespace kelmor::teacher
