/*
 * Keeps a stored list of wishes to hide or show courses and settles it against Moodle's catalog.
 * Queued moves and refreshes pass through m_chain, where each one reads the whole stored list,
 * changes it and writes it back, so no two of them overlap. The steps on the chain are static and
 * hold the client, store and session by value, with the service itself behind a QPointer that may
 * turn null at any co_await. The session is checked again after waits, before its data is used
 * further. The m_syncing, m_foreground and m_disposed flags decide whether an automatic sync may
 * begin.
 */
#include "features/offline_courses/course_chest_service.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/json/json_reader.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/services/session_work.h"
#include "core/state/session_scoped.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/courses/course_api.h"
#include "features/elearning/client/moodle_metadata_store.h"

#include <QSet>

#include <algorithm>

namespace kelmor {

namespace {

// Reported through lastFailure() when the catalog still shows the old place, Moodle did not refuse
// the course and no send ended in a retryable failure.
const QString kUnconfirmedMove = QStringLiteral("Moodle не подтвердил перемещение курса. Оставлено серверное состояние.");

// The intents of a stored value; elements of any other shape are passed over.
CourseChestIntents intentsOf(const Json &data)
{
    // A missing or non-array "intents" gives an empty list rather than an error, the same result
    // as having nothing stored.
    CourseChestIntents intents;
    const Json *list = json::present(data, "intents");
    if (!list || !list->is_array())
        return intents;
    for (const Json &element : *list) {
        if (!element.is_object())
            continue;
        const Json *id = json::present(element, "id");
        const Json *hidden = json::present(element, "hidden");
        if (!id || !id->is_number_integer() || !hidden || !hidden->is_boolean())
            continue;
        // An unsigned id that does not fit qint64, such as 9223372036854775808, becomes 0 here and
        // is dropped by the range test below.
        const qint64 courseId = id->is_number_unsigned() && id->get<quint64>() > quint64(INT64_MAX) ? 0 : id->get<qint64>();
        if (courseId < 1)
            continue;
        // Keeps one intent per course even when the stored list repeats an id: the later value
        // wins in the earlier position. Stored 5 true, 7 true, 5 false is read as 5 false, 7 true.
        const auto same = std::find_if(intents.begin(), intents.end(),
                                       [courseId](const CourseChestIntent &i) { return i.courseId == courseId; });
        if (same != intents.end())
            same->hidden = hidden->get<bool>();
        else
            intents.append({courseId, hidden->get<bool>()});
    }
    return intents;
}

// The inverse of intentsOf; the key names in both must stay the same or stored moves are no longer
// found.
Json storedFormOf(const CourseChestIntents &intents)
{
    // Starting from an explicit array makes an empty list stored as [] and not as null.
    Json list = Json::array();
    for (const CourseChestIntent &intent : intents)
        list.push_back(Json{{"id", intent.courseId}, {"hidden", intent.hidden}});
    return Json{{"intents", std::move(list)}};
}

// Clears the service's syncing flag however the refresh ends.
struct SyncingFlag {
    explicit SyncingFlag(std::function<void()> clear)
        : m_clear(std::move(clear))
    {
    }
    // Runs on normal return, early co_return and exception alike. Copying is deleted so that the
    // flag is cleared once, at the end of the refresh.
    ~SyncingFlag() { m_clear(); }
    SyncingFlag(const SyncingFlag &) = delete;
    SyncingFlag &operator=(const SyncingFlag &) = delete;

private:
    std::function<void()> m_clear;
};

} // namespace

CourseChestService::CourseChestService(std::shared_ptr<ElearningApiClient> client,
                                       std::shared_ptr<MoodleMetadataStore> store,
                                       std::shared_ptr<AppLifecycle> lifecycle, QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
    , m_store(std::move(store))
    , m_lifecycle(std::move(lifecycle))
{
}

CourseChestService::~CourseChestService()
{
    dispose();
}

bool CourseChestService::inForeground() const
{
    return !m_lifecycle || m_lifecycle->mayRunInForeground();
}

// --- Stored intents ---------------------------------------------------------------------

QCoro::Task<MoodleResult<CourseChestIntents>> CourseChestService::readIntents(std::shared_ptr<MoodleMetadataStore> store)
{
    using R = MoodleResult<CourseChestIntents>;
    QCoro::Task<storage::StoreResult<std::optional<MoodleMetadataSnapshot>>> reading = store->read(intentsKey);
    const storage::StoreResult<std::optional<MoodleMetadataSnapshot>> read = co_await std::move(reading);
    if (read.isError())
        co_return R::fail(MoodleFailure::fromStoreError(read.error()));
    // No entry yet means that no move is waiting, which is a success with an empty list.
    if (!read.value())
        co_return R::ok({});
    co_return R::ok(intentsOf(read.value()->data));
}

// Hands the store the complete list under the one key, so callers must pass the intents they want
// to keep along with the changed ones. The snapshot names the session the write belongs to.
QCoro::Task<MoodleResult<Unit>> CourseChestService::saveIntents(std::shared_ptr<MoodleMetadataStore> store,
                                                                CourseChestIntents intents, SessionSnapshot snapshot)
{
    using R = MoodleResult<Unit>;
    QCoro::Task<storage::StoreResult<Unit>> writing = store->write(intentsKey, storedFormOf(intents), snapshot);
    const storage::StoreResult<Unit> written = co_await std::move(writing);
    if (written.isError())
        co_return R::fail(MoodleFailure::fromStoreError(written.error()));
    co_return R::ok({});
}

QCoro::Task<MoodleResult<CourseChestIntents>> CourseChestService::pending()
{
    // The service may be destroyed while the read is suspended; the static readIntents works on
    // its own share of the store, and only the flag update needs the service.
    QPointer<CourseChestService> self(this);
    QCoro::Task<MoodleResult<CourseChestIntents>> reading = readIntents(m_store);
    MoodleResult<CourseChestIntents> intents = co_await std::move(reading);
    // A failed read leaves the flag as it was, so moves already known to be pending still trigger
    // a sync on the next network success.
    if (self && intents.isOk())
        self->m_hasPendingIntents = !intents.value().isEmpty();
    co_return intents;
}

// --- Queue ------------------------------------------------------------------------------

QCoro::Task<MoodleResult<Unit>> CourseChestService::queue(qint64 courseId, bool hidden)
{
    // Taken when called: a move made for one student never lands in the next one's store.
    const SessionSnapshot snapshot = m_store->scope()->requireSnapshot();
    QPointer<CourseChestService> self(this);
    std::shared_ptr<MoodleMetadataStore> store = m_store;
    // The lambda captures values only, because the work may wait behind other entries and run long
    // after this call was made.
    QCoro::Task<MoodleResult<Unit>> queued = m_chain.enqueue<MoodleResult<Unit>>([self, store, snapshot, courseId, hidden]() {
        return queueInOrder(self, store, snapshot, courseId, hidden);
    });
    co_return co_await std::move(queued);
}

// Reads the list, changes one intent and writes the list back. This has to run on the chain: two
// overlapping calls for courses 5 and 7 could both read an empty list, and the later write would
// then lose the other's move.
QCoro::Task<MoodleResult<Unit>> CourseChestService::queueInOrder(QPointer<CourseChestService> self,
                                                                 std::shared_ptr<MoodleMetadataStore> store,
                                                                 SessionSnapshot snapshot, qint64 courseId, bool hidden)
{
    using R = MoodleResult<Unit>;
    const std::shared_ptr<SessionScope> scope = store->scope();
    scope->ensureCurrent(snapshot);
    // Storing such an id would lose it silently, since intentsOf passes over ids below 1.
    if (courseId < 1)
        co_return R::fail(MoodleFailure::plain(QStringLiteral("Invalid argument (courseId)"),
                                               QStringLiteral("must be above 0: ") + QString::number(courseId)));
    QCoro::Task<MoodleResult<CourseChestIntents>> reading = readIntents(store);
    const MoodleResult<CourseChestIntents> read = co_await std::move(reading);
    // The session may have changed during the read, so it is checked before the result is used.
    scope->ensureCurrent(snapshot);
    if (read.isError())
        co_return R::fail(read.error());

    CourseChestIntents intents = read.value();
    const auto same = std::find_if(intents.begin(), intents.end(),
                                   [courseId](const CourseChestIntent &i) { return i.courseId == courseId; });
    // An opposite wish overwrites the earlier one and does not cancel it: hiding course 5 and then
    // showing it leaves one intent, 5 false, which is still sent.
    if (same != intents.end())
        same->hidden = hidden;
    else
        intents.append({courseId, hidden});

    QCoro::Task<MoodleResult<Unit>> saving = saveIntents(store, intents, snapshot);
    const MoodleResult<Unit> saved = co_await std::move(saving);
    if (saved.isError())
        co_return saved;
    // Set only after the write succeeded; from here on the network listener reacts to successful
    // replies.
    if (self)
        self->m_hasPendingIntents = true;
    co_return saved;
}

// --- Refresh ----------------------------------------------------------------------------

QCoro::Task<MoodleResult<QList<Course>>> CourseChestService::refresh()
{
    // Fixed before the work enters the chain, so a refresh that waits its turn still belongs to
    // the session that asked for it.
    const SessionSnapshot snapshot = m_store->scope()->requireSnapshot();
    QPointer<CourseChestService> self(this);
    std::shared_ptr<ElearningApiClient> client = m_client;
    std::shared_ptr<MoodleMetadataStore> store = m_store;
    QCoro::Task<MoodleResult<QList<Course>>> refreshed =
        m_chain.enqueue<MoodleResult<QList<Course>>>([self, client, store, snapshot]() {
            return refreshInOrder(self, client, store, snapshot);
        });
    co_return co_await std::move(refreshed);
}

// Works in the order read, send, fetch the catalog, settle, store, publish. The stored list is not
// touched before the catalog has arrived, so an error or a session change up to then leaves every
// intent in place for the next refresh.
QCoro::Task<MoodleResult<QList<Course>>> CourseChestService::refreshInOrder(QPointer<CourseChestService> self,
                                                                           std::shared_ptr<ElearningApiClient> client,
                                                                           std::shared_ptr<MoodleMetadataStore> store,
                                                                           SessionSnapshot snapshot)
{
    using R = MoodleResult<QList<Course>>;
    const std::shared_ptr<SessionScope> scope = store->scope();
    scope->ensureCurrent(snapshot);
    if (self) {
        self->m_syncing = true;
        self->m_lastFailure.reset();
    }
    // Created right after the flag is set, so every exit below clears it; a flag left true would
    // block all later foreground syncs.
    const SyncingFlag syncing([self]() {
        if (self)
            self->m_syncing = false;
    });
    // The failure of this refresh's sends, kept apart from the member, which a foreground
    // sync may set meanwhile.
    std::optional<ApiFailure> sendFailure;
    const auto fail = [&self, &sendFailure](ApiFailure failure) {
        sendFailure = failure;
        if (self)
            self->m_lastFailure = std::move(failure);
    };

    QCoro::Task<MoodleResult<CourseChestIntents>> reading = readIntents(store);
    const MoodleResult<CourseChestIntents> read = co_await std::move(reading);
    scope->ensureCurrent(snapshot);
    if (read.isError())
        co_return R::fail(read.error());
    const CourseChestIntents intents = read.value();

    QSet<qint64> refused;
    for (const CourseChestIntent &intent : intents) {
        // Each send is a suspension point, so the session is checked before every one; otherwise a
        // move could go out under the next student's session.
        scope->ensureCurrent(snapshot);
        QCoro::Task<MoodleResult<Unit>> sending = client->roomApi<CourseApi>().setCourseHidden(intent.courseId, intent.hidden);
        const MoodleResult<Unit> sent = co_await std::move(sending);
        if (sent.isOk())
            continue;
        fail(sent.error().toApiFailure());
        // A retryable failure ends the sending, leaving the remaining intents unsent. Any other
        // failure concerns this course alone, which is remembered so that settling drops it
        // without a second message.
        if (sendFailure->isRetryable())
            break;
        refused.insert(intent.courseId);
    }

    scope->ensureCurrent(snapshot);
    QCoro::Task<MoodleResult<QList<Course>>> reading2 = client->roomApi<CourseApi>().getCompleteCourseCatalog();
    const MoodleResult<QList<Course>> catalog = co_await std::move(reading2);
    scope->ensureCurrent(snapshot);
    if (catalog.isError())
        co_return R::fail(catalog.error());

    // The loop stops at the first retryable failure, so the last recorded one is retryable exactly
    // when the sending was cut short. The value is taken before settling because fail() below
    // replaces sendFailure.
    const bool offline = sendFailure && sendFailure->isRetryable();
    CourseChestIntents remaining;
    for (const CourseChestIntent &intent : intents) {
        const QList<Course> &courses = catalog.value();
        const auto course = std::find_if(courses.begin(), courses.end(),
                                         [&intent](const Course &c) { return c.id == intent.courseId; });
        // Example: 5, 7 and 9 are to be hidden, 5 is accepted and 7 times out. If the catalog
        // shows 5 hidden, 7 visible and no 9, only 7 is unsettled and stays pending. Had the send
        // of 7 succeeded with the same catalog, 7 would be dropped and reported as unconfirmed.
        const bool unsettled = course != courses.end() && course->hidden != intent.hidden && !refused.contains(intent.courseId);
        if (!unsettled)
            continue;
        if (offline)
            remaining.append(intent);
        else
            fail(ApiFailure(ApiFailureKind::validation, kUnconfirmedMove));
    }

    scope->ensureCurrent(snapshot);
    // Written even when nothing remains, which is what clears settled intents. Replacing the whole
    // list loses no new move, because queueInOrder cannot run between the read above and this
    // write.
    QCoro::Task<MoodleResult<Unit>> saving = saveIntents(store, remaining, snapshot);
    const MoodleResult<Unit> saved = co_await std::move(saving);
    // The old list is still stored in this case, so the flag stays unchanged and nothing is
    // published.
    if (saved.isError())
        co_return R::fail(saved.error());
    if (self) {
        self->m_hasPendingIntents = !remaining.isEmpty();
        self->publish(catalog.value());
    }
    co_return R::ok(catalog.value());
}

void CourseChestService::publish(const QList<Course> &catalog)
{
    if (m_disposed)
        return;
    // Queued delivery lets the refresh finish before receivers run. With this object as the
    // context, Qt discards the call if the service is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, catalog]() {
            // Checked again because dispose() may run between the queuing and the delivery.
            if (!m_disposed)
                Q_EMIT catalogChanges(catalog);
        },
        Qt::QueuedConnection);
}

// --- Foreground sync --------------------------------------------------------------------

void CourseChestService::startForegroundSync()
{
    // The network connection marks that following has begun; the lifecycle connection cannot
    // serve, as it is never made when m_lifecycle is null.
    if (m_disposed || m_networkListener)
        return;
    if (m_lifecycle) {
        m_lifecycleListener = connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
            if (state == AppLifecycleState::resumed)
                async::fireAndForget(syncPendingInForeground(), QStringLiteral("course chest sync"));
        });
    }
    // Replies to a running refresh arrive here too; syncPendingInForeground turns them away
    // through its flags, so a refresh does not start another one.
    m_networkListener = connect(m_client.get(), &ElearningApiClient::networkSuccess, this, [this]() {
        if (m_hasPendingIntents)
            async::fireAndForget(syncPendingInForeground(), QStringLiteral("course chest sync"));
    });
    // This first run also reads the moves left from an earlier run. Until that read
    // m_hasPendingIntents is false and the network listener would ignore them.
    async::fireAndForget(syncPendingInForeground(), QStringLiteral("course chest sync"));
}

QCoro::Task<> CourseChestService::syncPendingInForeground()
{
    // m_syncing covers a refresh started by any caller, m_foreground the stretch of this method
    // before and after its own refresh.
    if (m_disposed || m_foreground || m_syncing || !inForeground())
        co_return;
    QPointer<CourseChestService> self(this);
    // Set before the first co_await, so a second signal arriving during the read finds it and
    // returns.
    m_foreground = true;
    std::optional<ApiFailure> failure;
    try {
        QCoro::Task<MoodleResult<CourseChestIntents>> reading = pending();
        const MoodleResult<CourseChestIntents> intents = co_await std::move(reading);
        if (intents.isError()) {
            // The conditions from the start are tested again, since the read may have outlasted
            // the service, its disposal or the time in the foreground.
            failure = intents.error().toApiFailure();
        } else if (!intents.value().isEmpty() && self && !self->m_disposed && self->inForeground()) {
            QCoro::Task<MoodleResult<QList<Course>>> refreshing = self->refresh();
            const MoodleResult<QList<Course>> refreshed = co_await std::move(refreshing);
            if (refreshed.isError())
                failure = refreshed.error().toApiFailure();
        }
    } catch (const StaleSessionException &) {
        // The student signed out meanwhile: nothing of theirs is left to sync.
    } catch (...) {
        failure = ApiFailure::fromException(std::current_exception());
    }
    if (!self)
        co_return;
    // Assigned only when there is a failure: a refresh can succeed and still have recorded a
    // refused or unconfirmed move in m_lastFailure, which must not be erased.
    if (failure)
        self->m_lastFailure = std::move(failure);
    // Reached after the caught exceptions as well; without it no further foreground sync would
    // start.
    self->m_foreground = false;
}

// May run several times, from the logout work, the provider and the destructor. It does not stop a
// refresh under way, which still stores its intents; only its publication is suppressed.
void CourseChestService::dispose()
{
    m_disposed = true;
    disconnect(m_lifecycleListener);
    disconnect(m_networkListener);
}

// --- Provider ---------------------------------------------------------------------------

const state::Provider<CourseChestService> courseChestServiceProvider = state::sessionScoped(state::Provider<CourseChestService>{
    QStringLiteral("courseChestServiceProvider"),
    [](state::ProviderContainer &c) {
        auto service = std::make_shared<CourseChestService>(c.read(elearningApiClientProvider),
                                                            c.read(moodleMetadataStoreProvider),
                                                            c.read(appLifecycleProvider));
        // Whoever first reads the provider thereby also starts the chest's listeners and its first
        // sync.
        service->startForegroundSync();
        return service;
    },
    true,
    [](CourseChestService &service) { service.dispose(); },
});

namespace {
// The chest follows the student's lifecycle and replies only while that student is signed
// in; a chest nobody has made is not made for the logout.
[[maybe_unused]] const bool kChestStopsAtLogout =
    declareSessionWork(QStringLiteral("the course chest"), [](state::ProviderContainer &container) -> QCoro::Task<> {
        if (container.exists(courseChestServiceProvider))
            container.read(courseChestServiceProvider)->dispose();
        co_return;
    });
} // namespace

} // namespace kelmor
