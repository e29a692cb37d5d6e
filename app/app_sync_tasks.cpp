/*
 * Defines the application's sync run as a list of coroutine tasks, and the rule that picks the
 * semester for grades and exams. Most tasks take one path: wait for the store, check that the
 * context is still current, read a repository, await its fetch and report the Result under a name.
 * The academic task fetches the semesters first and then takes that path twice for one semester.
 * The Moodle task reports nothing and swallows its failures.
 */
#include "app_sync_tasks.h"

#include "core/network/models/course_semester.h"
#include "core/sync/moodle_metadata_sync.h"
#include "features/achievements/achievements_repository.h"
#include "features/education/education_repository.h"
#include "features/exams/exams_repository.h"
#include "features/grades/grades_repository.h"
#include "features/grants/grants_repository.h"
#include "features/profile/profile_repository.h"
#include "features/semesters/semester_repository.h"
#include "features/settings/settings_notifier.h"
#include "features/social_docs/social_docs_repository.h"
#include "features/timetable/timetable_repository.h"

#include <algorithm>
#include <exception>

namespace kelmor {

namespace {

QCoro::Task<> syncProfile(SyncContext context)
{
    QCoro::Task<> opening = context.storeOpened();
    co_await std::move(opening);
    // The check returns nothing that is used, so it can stop the task only by throwing. It follows
    // the wait because the context may go out of date while the coroutine is suspended, and
    // precedes the read so that no repository is taken for an outdated context.
    context.ensureCurrent();
    const std::shared_ptr<ProfileRepository> repository = context.read(profileRepositoryProvider);
    QCoro::Task<Result<Unit, AppError>> saving = repository->fetchAndSaveProfile();
    const Result<Unit, AppError> saved = co_await std::move(saving);
    // A fetch that fails with an error value does not throw: success and failure both end in this
    // report, and the task finishes normally.
    SyncContext::report(QStringLiteral("Profile"), saved);
}

QCoro::Task<> syncTimetable(SyncContext context)
{
    QCoro::Task<> opening = context.storeOpened();
    co_await std::move(opening);
    context.ensureCurrent();
    const std::shared_ptr<TimetableRepository> repository = context.read(timetableRepositoryProvider);
    // The time comes from the context, so whoever builds the context decides what counts as now
    // for this fetch.
    QCoro::Task<Result<Unit, AppError>> saving = repository->fetchAndSaveTimetable(context.now());
    const Result<Unit, AppError> saved = co_await std::move(saving);
    SyncContext::report(QStringLiteral("Timetable"), saved);
}

QCoro::Task<> syncAchievements(SyncContext context)
{
    QCoro::Task<> opening = context.storeOpened();
    co_await std::move(opening);
    context.ensureCurrent();
    const std::shared_ptr<AchievementsRepository> repository = context.read(achievementsRepositoryProvider);
    QCoro::Task<Result<Unit, AppError>> saving = repository->fetchAndSaveAchievements();
    const Result<Unit, AppError> saved = co_await std::move(saving);
    SyncContext::report(QStringLiteral("Achievements"), saved);
}

QCoro::Task<> syncGrants(SyncContext context)
{
    QCoro::Task<> opening = context.storeOpened();
    co_await std::move(opening);
    context.ensureCurrent();
    const std::shared_ptr<GrantsRepository> repository = context.read(grantsRepositoryProvider);
    QCoro::Task<Result<Unit>> saving = repository->fetchAndSaveGrants();
    const Result<Unit> saved = co_await std::move(saving);
    SyncContext::report(QStringLiteral("Grants"), saved);
}

QCoro::Task<> syncSocialDocs(SyncContext context)
{
    QCoro::Task<> opening = context.storeOpened();
    co_await std::move(opening);
    context.ensureCurrent();
    const std::shared_ptr<SocialDocsRepository> repository = context.read(socialDocsRepositoryProvider);
    QCoro::Task<Result<Unit>> saving = repository->fetchAndSaveSocialDocs();
    const Result<Unit> saved = co_await std::move(saving);
    SyncContext::report(QStringLiteral("SocialDocs"), saved);
}

QCoro::Task<> syncStudyPlan(SyncContext context)
{
    // Unlike the other repository tasks, this one does not wait for the store first. The list it
    // gets back serves only the report.
    context.ensureCurrent();
    const std::shared_ptr<EducationRepository> repository = context.read(educationRepositoryProvider);
    QCoro::Task<Result<QList<StudyPlanItem>>> saving = repository->syncStudyPlan();
    const Result<QList<StudyPlanItem>> saved = co_await std::move(saving);
    SyncContext::report(QStringLiteral("StudyPlan"), saved);
}

// One semester's records through their repository, reported under `name`.
template <typename R>
QCoro::Task<> syncSemesterRecords(SyncContext context, state::Provider<R> provider,
                                  QCoro::Task<Result<Unit>> (R::*fetchAndSave)(qint64), QString name, qint64 semester)
{
    // Checked before the wait as well as after it, because the exams call starts only after the
    // grades fetch, during which the context may have gone out of date.
    context.ensureCurrent();
    QCoro::Task<> opening = context.storeOpened();
    co_await std::move(opening);
    context.ensureCurrent();
    const std::shared_ptr<R> repository = context.read(provider);
    // shared_ptr has no operator for member pointers, hence the raw pointer; the local repository
    // keeps the object alive through the wait.
    QCoro::Task<Result<Unit>> saving = (repository.get()->*fetchAndSave)(semester);
    const Result<Unit> saved = co_await std::move(saving);
    SyncContext::report(name, saved);
}

// The semesters first (not reported); then the grades and the exams of the semester
// chosen from them. The saved choice is read, never changed.
QCoro::Task<> syncAcademic(SyncContext context)
{
    QCoro::Task<> opening = context.storeOpened();
    co_await std::move(opening);
    context.ensureCurrent();
    const std::shared_ptr<SemesterRepository> semesters = context.read(semesterRepositoryProvider);
    QCoro::Task<Result<QList<CourseSemester>>> fetching = semesters->fetchAndSaveSemesters();
    const Result<QList<CourseSemester>> fetched = co_await std::move(fetching);
    context.ensureCurrent();
    QList<qint64> numbers;
    // A failed fetch leaves the list empty, which makes semesterToSync keep the saved semester, so
    // grades and exams are still fetched.
    if (fetched) {
        for (const CourseSemester &semester : fetched.value())
            numbers << semester.numSemestr;
    }
    const qint64 semester = semesterToSync(context.read(settingsProvider)->state().lastSelectedSemester, numbers);

    // QCoro tasks start as soon as they are created, so creating the exams task only after this
    // one has been awaited is what keeps the two fetches in sequence. The context is copied, not
    // moved, because both calls need it.
    QCoro::Task<> grades = syncSemesterRecords(context, gradesRepositoryProvider, &GradesRepository::fetchAndSaveGrades,
                                               QStringLiteral("Grades"), semester);
    co_await std::move(grades);
    QCoro::Task<> exams = syncSemesterRecords(context, examsRepositoryProvider, &ExamsRepository::fetchAndSaveExams,
                                              QStringLiteral("Exams"), semester);
    co_await std::move(exams);
}

QCoro::Task<> runMoodleMetadata(SyncContext context)
{
    context.ensureCurrent();
    const std::shared_ptr<MoodleMetadataSync> step = context.read(moodleMetadataSyncProvider);
    // The step gets the check as a callback with its own copy of the context, so it can repeat the
    // check between its own waits.
    QCoro::Task<> syncing = step->syncEnrolledCourses([context]() { context.ensureCurrent(); });
    co_await std::move(syncing);
}

// Quiet by design: the Moodle step neither reports nor fails, whatever happens in it.
QCoro::Task<> syncMoodleMetadata(SyncContext context)
{
    // An exception from anywhere in runMoodleMetadata, a failed currency check included, surfaces
    // at the co_await, so the await has to stay inside the try.
    try {
        QCoro::Task<> syncing = runMoodleMetadata(std::move(context));
        co_await std::move(syncing);
    } catch (...) {
    }
}

} // namespace

SyncTaskList appSyncTasks()
{
    // These labels name the tasks, not the reports: "Academic" reports as "Grades" and "Exams".
    return {
        {QStringLiteral("Profile"), syncProfile},
        {QStringLiteral("Timetable"), syncTimetable},
        {QStringLiteral("Grants"), syncGrants},
        {QStringLiteral("SocialDocs"), syncSocialDocs},
        {QStringLiteral("Achievements"), syncAchievements},
        {QStringLiteral("StudyPlan"), syncStudyPlan},
        {QStringLiteral("Academic"), syncAcademic},
        {QStringLiteral("MoodleMetadata"), syncMoodleMetadata},
    };
}

qint64 semesterToSync(qint64 saved, const QList<qint64> &fetched)
{
    // With 3 saved, the fetched numbers 1, 2, 3 give 3, an empty list also gives 3, and 1, 2 give
    // 2.
    if (fetched.isEmpty() || fetched.contains(saved))
        return saved;
    // The list cannot be empty here, so the iterator is valid to dereference.
    return *std::max_element(fetched.begin(), fetched.end());
}

void installAppSyncTasks(state::ProviderContainer &container)
{
    container.overrideWith<SyncTaskList>(syncTasksProvider, [](state::ProviderContainer &) {
        return std::make_shared<SyncTaskList>(appSyncTasks());
    });
}

} // namespace kelmor
