/*
 * Loads the assessment data of one owner and term in two rounds: a first model from the local
 * store, then a second one after a refresh. The constructor queues run(), which calls load() and
 * turns its exceptions into the stream's final error. Models go out through publish(), and end()
 * marks that no more will come. The entry subscribes to itself for a while, so it can outlive its
 * viewers, and a session change invalidates it. Work that suspends relies on weak pointers and
 * shared copies, since the stream can be destroyed meanwhile.
 */
#include "features/timetable/lesson_assessments_provider.h"

#include "core/async/fire_and_forget.h"
#include "core/auth/session_scope.h"
#include "core/logging/log.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "features/profile/profile_schema.h"
#include "features/semesters/semester_schema.h"
#include "features/timetable/assessment_kinds.h"
#include "features/timetable/timetable_repository.h"

#include <algorithm>

namespace kelmor {

// The generation is part of the key, so a new session of the same owner gets an entry of its own.
QString LessonAssessmentsKey::familyKey() const
{
    return QString::number(generation) + u':' + owner.toString() + u':'
        + QString::number(start.microsecondsSinceEpoch());
}

// Succeeds at once with an empty list; load() asks only when the stored plan is empty, so using
// the answer changes nothing.
QCoro::Task<Result<QList<StudyPlanItem>, AppError>> LessonAssessmentRefresh::syncStudyPlan()
{
    co_return Result<QList<StudyPlanItem>, AppError>::ok({});
}

QCoro::Task<Result<Unit, AppError>> LessonAssessmentRefresh::fetchAndSaveExams(int semester)
{
    Q_UNUSED(semester)
    co_return Result<Unit, AppError>::ok(Unit{});
}

// Read only by a lesson-assessments stream, which exists once the store is open. The
// composition installs the refresh over the study plan's and the exams' repositories.
const state::Provider<LessonAssessmentRefresh> lessonAssessmentRefreshProvider{
    QStringLiteral("lessonAssessmentRefreshProvider"),
    [](state::ProviderContainer &) { return std::make_shared<LessonAssessmentRefresh>(); },
};

namespace {

// A failure of a local read: the stream ends with it.
struct LocalReadFailure {
    // The struct does not derive from std::exception, so run() needs a handler of its own for it.
    QString text;
};

template <typename T>
T orThrow(storage::StoreResult<T> result)
{
    if (!result)
        throw LocalReadFailure{result.error().toString()};
    return std::move(result).value();
}

// The owner's current semester: the profile's when above 0, else the highest stored
// semester, else none.
std::optional<int> currentSemester(storage::ObjectStore &store, OwnerId owner)
{
    const std::optional<UserProfile> profile =
        orThrow(store.collection<UserProfile>().query().ownerStudentIdEqualTo(owner).findFirst());
    if (profile && profile->semestrNum && *profile->semestrNum > 0)
        return int(*profile->semestrNum);
    const QList<qint64> numbers =
        orThrow(store.collection<CourseSemesterEntity>().query().ownerStudentIdEqualTo(owner).numSemesterProperty().findAll());
    if (numbers.isEmpty())
        return std::nullopt;
    return int(*std::max_element(numbers.cbegin(), numbers.cend()));
}

QList<ExamItem> localExams(storage::ObjectStore &store, OwnerId owner, int semester)
{
    return orThrow(store.collection<ExamItem>().query().ownerStudentIdEqualTo(owner).semesterNumberEqualTo(semester).findAll());
}

// The outcome of one refresh step; a stale session is told apart from other failures.
template <typename T>
struct Step {
    std::optional<T> value;
    bool failed = false;
    bool stale = false;
};

// Awaits a refresh step that runs already (nothing when it was not needed).
template <typename T>
QCoro::Task<Step<T>> settle(std::optional<QCoro::Task<Result<T, AppError>>> running, QString what)
{
    Step<T> step;
    if (!running)
        co_return step;
    // Failures become fields of the step instead of exceptions, so that load() can await the
    // remaining steps and keep what they brought.
    try {
        Result<T, AppError> result = co_await std::move(*running);
        if (result) {
            step.value = std::move(result).value();
        } else {
            qCDebug(lcTimetable) << what << "failed:" << result.error().toString();
            step.failed = true;
        }
    } catch (const StaleSessionException &) {
        // Kept apart from failed so that load() abandons the run instead of publishing a model.
        step.stale = true;
    } catch (const std::exception &error) {
        qCDebug(lcTimetable) << what << "failed:" << error.what();
        step.failed = true;
    }
    co_return step;
}

} // namespace

LessonAssessmentsStream::LessonAssessmentsStream(state::ProviderContainer &container, LessonAssessmentsKey key)
    : m_container(&container)
    , m_key(std::move(key))
{
    // Starts once the container holds the entry, so that it can keep itself alive.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            async::fireAndForget(run(QPointer<LessonAssessmentsStream>(this)),
                                 QStringLiteral("lessonAssessmentsProvider"));
        },
        Qt::QueuedConnection);
}

LessonAssessmentsStream::~LessonAssessmentsStream()
{
    m_keepAliveTimer.cancel();
    QObject::disconnect(m_sessionListener);
}

QString LessonAssessmentsStream::providerName() const
{
    return lessonAssessmentsProvider(m_key).name;
}

// Handed to the provider family as its last callback. The flag tells a run or a session handler
// still queued that the entry is gone.
void LessonAssessmentsStream::retire()
{
    m_retired = true;
    m_keepAliveTimer.cancel();
    QObject::disconnect(m_sessionListener);
    m_keepAlive.release();
}

void LessonAssessmentsStream::keepAlive(const std::shared_ptr<SessionScope> &scope,
                                        const std::shared_ptr<Scheduler> &scheduler)
{
    // The stream subscribes to its own entry. Until the timer, a failed refresh or retire() lets
    // go, the entry stays when the last viewer leaves.
    m_container->listen(lessonAssessmentsProvider(m_key), m_keepAlive);
    m_keepAliveTimer = scheduler->singleShot(keepAliveFor, this, [this]() { releaseKeepAlive(); });
    const QPointer<state::ProviderContainer> container = m_container;
    const QString name = providerName();
    const QPointer<LessonAssessmentsStream> self(this);
    m_sessionListener = connect(scope.get(), &SessionScope::changed, this, [container, name, self]() {
        // Queued, so that the entry is not disposed under the scope's own signal.
        if (!container)
            return;
        QMetaObject::invokeMethod(
            container.data(),
            [container, name, self]() {
                // A retired stream must not invalidate by name, since a successor entry can carry
                // the same name.
                if (container && self && !self->m_retired)
                    container->invalidate(name);
            },
            Qt::QueuedConnection);
    });
}

// Called by the timer, and by load() after a failed step. The session listener stays connected, so
// an entry that still has viewers is invalidated on a session change.
void LessonAssessmentsStream::releaseKeepAlive()
{
    m_keepAliveTimer.cancel();
    if (!m_container)
        return;
    // Released on the next turn: the entry may be disposed then, and this object with it.
    auto held = std::make_shared<state::ProviderSubscription>(std::move(m_keepAlive));
    QMetaObject::invokeMethod(m_container.data(), [held]() { held->release(); }, Qt::QueuedConnection);
}

void LessonAssessmentsStream::publish(LessonAssessments model)
{
    m_value = std::move(model);
    Q_EMIT changed();
}

void LessonAssessmentsStream::end(std::optional<QString> error)
{
    m_ended = true;
    m_error = std::move(error);
    Q_EMIT changed();
}

QCoro::Task<> LessonAssessmentsStream::run(QPointer<LessonAssessmentsStream> self)
{
    if (!self || self->m_retired || !self->m_container) {
        if (self)
            self->end(std::nullopt);
        co_return;
    }
    // The task lives in this coroutine's frame, and self is tested again after the wait because
    // the stream may have been destroyed during it.
    QCoro::Task<> loading = self->load();
    try {
        co_await std::move(loading);
    } catch (const StaleSessionException &error) {
        if (self)
            self->end(QString::fromUtf8(error.what()));
    } catch (const LocalReadFailure &failure) {
        if (self)
            self->end(failure.text);
    } catch (const std::exception &error) {
        if (self)
            self->end(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> LessonAssessmentsStream::load()
{
    const QPointer<LessonAssessmentsStream> self(this);
    state::ProviderContainer &container = *m_container;
    const LessonAssessmentsKey key = m_key;
    const std::shared_ptr<SessionScope> scope = container.read(sessionScopeProvider);
    const std::optional<SessionSnapshot> snapshot = scope->currentSnapshot();
    // By the time the queued start runs, the session may have moved on; the stream then ends with
    // neither value nor error.
    if (!snapshot || snapshot->owner() != key.owner || snapshot->generation() != key.generation) {
        end(std::nullopt);
        co_return;
    }
    const std::shared_ptr<Scheduler> scheduler = container.read(schedulerProvider);
    keepAlive(scope, scheduler);

    const std::shared_ptr<TimetableRepository> repository = container.read(timetableRepositoryProvider);
    const std::shared_ptr<LessonAssessmentRefresh> refresh = container.read(lessonAssessmentRefreshProvider);
    const std::shared_ptr<storage::ObjectStore> store = container.read(appDatabaseProvider)->store();
    scope->ensureCurrent(*snapshot);
    if (!store)
        throw LocalReadFailure{QStringLiteral("the local store is not open")};

    const OwnerId owner = key.owner;
    const std::optional<int> current = currentSemester(*store, owner);
    // Counted from the current semester: 5 in March 2026 gives 4 for the term of 1 September 2025.
    // Without a current semester it is 0, which forLesson reads as unknown.
    const int semester = current ? semesterForTerm(*current, scheduler->now(), key.start) : 0;
    scope->ensureCurrent(*snapshot);

    LessonAssessments model;
    model.termStart = key.start;
    model.semester = semester;
    // The whole plan is read, not just one semester, because forLesson has to see whether a
    // subject has a single semester when the term's is unknown.
    model.studyPlan = orThrow(store->collection<StudyPlanItem>().query().ownerStudentIdEqualTo(owner).findAll());
    model.grades = orThrow(
        store->collection<GradeSubject>().query().ownerStudentIdEqualTo(owner).semesterNumberEqualTo(semester).findAll());
    model.exams = localExams(*store, owner, semester);
    model.days = orThrow(store->collection<TimetableDay>().query().ownerStudentIdEqualTo(owner).findAll());
    scope->ensureCurrent(*snapshot);
    model.loading = true;
    publish(model);
    if (m_retired)
        co_return; // nobody listens any more

    scope->ensureCurrent(*snapshot);
    // The plan and the exams are fetched only when the store has none, and exams also need a
    // semester above 0; timetable days are requested on each refresh.
    const bool needPlan = model.studyPlan.isEmpty();
    const bool needExams = semester > 0 && model.exams.isEmpty();
    using DaysResult = Result<QList<TimetableDay>, AppError>;
    using PlanResult = Result<QList<StudyPlanItem>, AppError>;
    using ExamsResult = Result<Unit, AppError>;
    std::optional<QCoro::Task<DaysResult>> daysRunning;
    // QCoro tasks start when created, so the requests overlap rather than wait for one another.
    // For the term of 1 September 2025 the bounds are that day and 1 February 2026.
    daysRunning.emplace(repository->assessmentDays(key.start, nextAssessmentTerm(key.start)));
    std::optional<QCoro::Task<PlanResult>> planRunning;
    if (needPlan)
        planRunning.emplace(refresh->syncStudyPlan());
    std::optional<QCoro::Task<ExamsResult>> examsRunning;
    if (needExams)
        examsRunning.emplace(refresh->fetchAndSaveExams(semester));
    QCoro::Task<Step<QList<TimetableDay>>> days = settle(std::move(daysRunning), QStringLiteral("assessment days"));
    QCoro::Task<Step<QList<StudyPlanItem>>> plan = settle(std::move(planRunning), QStringLiteral("study plan"));
    QCoro::Task<Step<Unit>> exams = settle(std::move(examsRunning), QStringLiteral("exams"));
    const Step<QList<TimetableDay>> daysDone = co_await std::move(days);
    const Step<QList<StudyPlanItem>> planDone = co_await std::move(plan);
    const Step<Unit> examsDone = co_await std::move(exams);
    // Members may be touched again only after this test; the locals used below are shared pointers
    // or copies and survive the wait.
    if (!self)
        co_return;
    // The model published first still says loading at this point; ending with an error is what
    // tells viewers that nothing is running.
    if (daysDone.stale || planDone.stale || examsDone.stale)
        throw StaleSessionException();

    bool failed = daysDone.failed || planDone.failed || examsDone.failed;
    // A step without a value leaves the locally read data in place, so a failed refresh still
    // shows what was stored.
    if (daysDone.value)
        model.days = *daysDone.value;
    if (planDone.value)
        model.studyPlan = *planDone.value;
    // The step returns no rows, so the exams come from a second read of the store. Its failure is
    // caught here so that the days and the plan are still published.
    if (examsDone.value) {
        try {
            model.exams = localExams(*store, owner, semester);
        } catch (const LocalReadFailure &failure) {
            qCDebug(lcTimetable) << "exams read failed:" << failure.text;
            failed = true;
        }
    }
    scope->ensureCurrent(*snapshot);
    // Without the self-subscription the entry can go with its last viewer, so the next opening
    // loads again.
    if (failed)
        releaseKeepAlive();
    model.loading = false;
    model.failed = failed;
    publish(std::move(model));
    end(std::nullopt);
}

const state::ProviderFamily<LessonAssessmentsStream, LessonAssessmentsKey> lessonAssessmentsProvider{
    QStringLiteral("lessonAssessmentsProvider"),
    [](state::ProviderContainer &container, const LessonAssessmentsKey &key) {
        return std::make_shared<LessonAssessmentsStream>(container, key);
    },
    false,
    [](LessonAssessmentsStream &stream) { stream.retire(); },
};

} // namespace kelmor
