// The offline-aware grades and course list: the saved copy first, Moodle's answer next.

#include "features/offline_courses/moodle_offline_providers.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/state/session_scoped.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/grades/grades_api.h"
#include "features/elearning/courses/course_api.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace kelmor {

// Called once the new value is stored, so listeners of the signal already read it. Loading is left
// as it is, because a saved value arrives while Moodle is still being asked.
void SavedMoodleState::delivered()
{
    ++m_deliveries;
    Q_EMIT changed();
}

void SavedMoodleState::finish()
{
    m_loading = false;
    Q_EMIT changed();
}

// Both fields are set before the signal, so a listener sees the end of loading and the error text
// together.
void SavedMoodleState::fail(MoodleFailure failure)
{
    m_loading = false;
    m_failure = std::move(failure);
    Q_EMIT changed();
}

namespace {

// The warning of a manifest whose grades were carried over from an older copy starts so.
const QString kGradesWarningPrefix = QStringLiteral("Оценки");

// False in two cases: the object is deleted, or the provider has disposed it while someone still
// holds it. Check again after every wait before touching the state.
template <typename T>
bool live(const QPointer<SavedMoodleStream<T>> &state)
{
    return state && !state->isDisposed();
}

// Moodle's answer after the saved value: delivered, or its failure, which ends the stream
// only when no saved value came first. False when nothing more is to be done.
template <typename T>
bool deliverFresh(const QPointer<SavedMoodleStream<T>> &state, const MoodleResult<QList<T>> &fresh, bool savedDelivered)
{
    if (!live(state))
        return false;
    if (fresh.isError()) {
        // With a saved copy on screen the failure is dropped and only loading ends, so the error
        // text stays empty; otherwise the failure is the result.
        if (savedDelivered)
            state->finish();
        else
            state->fail(fresh.error());
        return false;
    }
    // Loading stays on after this delivery; on true the caller still has to finish the state.
    state->deliver(SavedMoodleData<T>{.items = fresh.value()});
    return true;
}

// The moment a metadata entry was saved, when it reads.
QCoro::Task<std::optional<DateTime>> savedMoment(std::shared_ptr<ElearningApiClient> client, QString key)
{
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = client->readMetadata(std::move(key));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> entry = co_await std::move(reading);
    // A failed read and a missing entry both give no moment, and the saved value is then delivered
    // without a date.
    if (entry.isOk() && entry.value())
        co_return entry.value()->savedAt;
    co_return std::nullopt;
}

// The grades of the saved course, unless they were carried over from an older copy.
std::optional<SavedMoodleData<MoodleGradeItem>> manifestGrades(const OfflineCourseService &service, qint64 courseId)
{
    const std::optional<OfflineCourseManifest> manifest = service.readCourseSnapshot(courseId);
    if (!manifest)
        return std::nullopt;
    // One such warning rejects all the grades of the manifest, whatever its other warnings say.
    for (const QString &warning : manifest->learningStateWarnings) {
        if (warning.startsWith(kGradesWarningPrefix))
            return std::nullopt;
    }
    SavedMoodleData<MoodleGradeItem> saved{.savedAt = manifest->completedAt, .fromCache = true};
    for (const Json &grade : manifest->grades) {
        const ModelResult<MoodleGradeItem> item = MoodleGradeItem::fromJson(grade);
        // A single grade that does not parse discards the whole list, so a partial one is never
        // shown as the saved copy.
        if (item.isError())
            return std::nullopt;
        saved.items.append(item.value());
    }
    return saved;
}

QCoro::Task<std::optional<SavedMoodleData<MoodleGradeItem>>> savedGrades(std::shared_ptr<ElearningApiClient> client,
                                                                         std::shared_ptr<OfflineCourseService> service,
                                                                         qint64 courseId)
{
    QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>> reading = client->roomApi<GradesApi>().getCachedGradeItems(courseId);
    const MoodleResult<std::optional<QList<MoodleGradeItem>>> cached = co_await std::move(reading);
    // An empty cached list still counts as a saved copy. Only a failed read or an absent list
    // falls through to the manifest.
    if (cached.isOk() && cached.value()) {
        // The key must match the entry of this course: course 42 reads "grades_42".
        QCoro::Task<std::optional<DateTime>> dating = savedMoment(client, QStringLiteral("grades_") + QString::number(courseId));
        const std::optional<DateTime> savedAt = co_await std::move(dating);
        co_return SavedMoodleData<MoodleGradeItem>{.items = *cached.value(), .savedAt = savedAt, .fromCache = true};
    }
    co_return manifestGrades(*service, courseId);
}

// Delivers the saved grades, then Moodle's. The weak pointer means that a running request does not
// keep a dropped state alive.
QCoro::Task<> runGrades(QPointer<MoodleGradesState> state, std::shared_ptr<ElearningApiClient> client,
                        std::shared_ptr<OfflineCourseService> service, qint64 courseId)
{
    bool savedDelivered = false;
    try {
        std::optional<SavedMoodleData<MoodleGradeItem>> saved;
        // The inner try covers only the saved copy: a stale session here must not stop the request
        // to Moodle below.
        try {
            QCoro::Task<std::optional<SavedMoodleData<MoodleGradeItem>>> reading = savedGrades(client, service, courseId);
            saved = co_await std::move(reading);
        } catch (const StaleSessionException &) {
            saved.reset(); // a saved copy that cannot be read counts as absent
        }
        if (!live(state))
            co_return;
        if (saved) {
            state->deliver(std::move(*saved));
            savedDelivered = true;
        }
        QCoro::Task<MoodleResult<QList<MoodleGradeItem>>> fetching = client->roomApi<GradesApi>().getGradeItems(courseId);
        const MoodleResult<QList<MoodleGradeItem>> fresh = co_await std::move(fetching);
        // On false the state is already finished, failed or gone, so there is nothing left to
        // close.
        if (deliverFresh(state, fresh, savedDelivered))
            state->finish();
    } catch (const StaleSessionException &) {
        // A session that ends during the request closes the loading without an error; a saved
        // value already delivered stays.
        if (live(state))
            state->finish();
    }
}

// Follows the same order as the grades, with a preparation step at the end. The saved read has no
// try of its own, so a stale session there ends the whole run.
QCoro::Task<> runCatalog(QPointer<MoodleCourseCatalogState> state, std::shared_ptr<ElearningApiClient> client,
                         std::shared_ptr<OfflineCourseService> service)
{
    bool savedDelivered = false;
    try {
        QCoro::Task<MoodleResult<std::optional<QList<Course>>>> reading = client->roomApi<CourseApi>().getCachedCourses();
        const MoodleResult<std::optional<QList<Course>>> cached = co_await std::move(reading);
        QCoro::Task<std::optional<DateTime>> dating = savedMoment(client, QStringLiteral("catalog_inprogress"));
        const std::optional<DateTime> savedAt = co_await std::move(dating);
        // One check serves both waits above, as the state is not touched between them.
        if (!live(state))
            co_return;
        if (cached.isOk() && cached.value()) {
            state->deliver(SavedMoodleData<Course>{.items = *cached.value(), .savedAt = savedAt, .fromCache = true});
            savedDelivered = true;
        }
        QCoro::Task<MoodleResult<QList<Course>>> fetching = client->roomApi<CourseApi>().getEnrolledCourses(QStringLiteral("inprogress"));
        const MoodleResult<QList<Course>> fresh = co_await std::move(fetching);
        if (!deliverFresh(state, fresh, savedDelivered))
            co_return;
        // The fresh list is already delivered, so the screen can show it while this runs, but
        // loading ends only afterwards.
        try {
            QCoro::Task<> preparing = service->prepareAutomaticMetadata(fresh.value());
            co_await std::move(preparing);
        } catch (const StaleSessionException &) {
            // The session ended during the prefetch: the fresh value stays.
        }
        if (live(state))
            state->finish();
    } catch (const StaleSessionException &) {
        if (live(state))
            state->finish();
    }
}

// The state starts again when the Moodle client or the saved-course service it read is
// replaced.
void restartWithSources(state::ProviderContainer &container, QObject *state, const QString &self)
{
    // The queued call may run after the container is gone, hence the weak pointer. Passing the
    // state as the context object drops the connection when the state is destroyed.
    QPointer<state::ProviderContainer> owner(&container);
    QObject::connect(&container, &state::ProviderContainer::disposed, state, [owner, self](const QString &name) {
        // Queued delivery runs the invalidation from the event loop, not in the middle of the
        // container's own disposal. Names other than the two sources are ignored.
        if (owner && (name == elearningApiClientProvider.name || name == offlineCourseServiceProvider.name))
            owner->invalidate(self);
    }, Qt::QueuedConnection);
}

} // namespace

const state::ProviderFamily<MoodleGradesState, qint64> moodleGradesProvider =
    state::sessionScoped(state::ProviderFamily<MoodleGradesState, qint64>{
        QStringLiteral("moodleGradesProvider"),
        [](state::ProviderContainer &c, const qint64 &courseId) {
            auto grades = std::make_shared<MoodleGradesState>();
            // The name includes the course, so a replaced source restarts each course's state by
            // its own entry.
            restartWithSources(c, grades.get(), moodleGradesProvider(courseId).name);
            async::fireAndForget(runGrades(QPointer<MoodleGradesState>(grades.get()), c.read(elearningApiClientProvider),
                                           c.read(offlineCourseServiceProvider), courseId),
                                 QStringLiteral("[MoodleGrades] Load"));
            return grades;
        },
        false,
        [](MoodleGradesState &grades) { grades.dispose(); }});

// Disposing only marks the state, and that mark is what stops a run still waiting for Moodle from
// delivering into it.
const state::Provider<MoodleCourseCatalogState> moodleCourseCatalogProvider =
    state::sessionScoped(state::Provider<MoodleCourseCatalogState>{
        QStringLiteral("moodleCourseCatalogProvider"),
        [](state::ProviderContainer &c) {
            auto catalog = std::make_shared<MoodleCourseCatalogState>();
            restartWithSources(c, catalog.get(), QStringLiteral("moodleCourseCatalogProvider"));
            async::fireAndForget(runCatalog(QPointer<MoodleCourseCatalogState>(catalog.get()),
                                            c.read(elearningApiClientProvider), c.read(offlineCourseServiceProvider)),
                                 QStringLiteral("[MoodleCatalog] Load"));
            return catalog;
        },
        true,
        [](MoodleCourseCatalogState &catalog) { catalog.dispose(); }});

} // namespace kelmor
