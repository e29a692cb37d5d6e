// The saved-course service: its collaborators, the preparation of likely courses, the
// remote course structure and the sync run's Moodle step. Activity snapshots are in
// course_activity_reader.cpp, the learning state in offline_learning_state.cpp.

#include "features/offline_courses/offline_course_service.h"

#include "core/async/stale_session_exception.h"
#include "core/json/json_reader.h"
#include "core/json/loose_values.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/storage_space.h"
#include "core/sync/moodle_metadata_sync.h"
#include "core/time/scheduler.h"
#include "core/network/http_client.h"
#include "features/elearning/courses/course_api.h"
#include "features/elearning/grades/grades_api.h"
#include "features/offline_courses/offline_course_policy.h"
#include "features/offline_courses/offline_course_repository.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <map>
#include <vector>

namespace kelmor {

namespace {

// Says in Russian that assignment attachments and descriptions could not be checked and asks for
// another update. It is stored among the structure's warnings, and a stored warning makes the next
// preparation load the course again even while the copy is fresh.
const QString kAssignmentsUnchecked = QStringLiteral("Вложения и описания заданий не удалось проверить. Повторите обновление.");

// Joins owner, session generation and course, for example "<owner>/3/42". After a new sign-in the
// generation differs, so a request of the new session does not join a load still running for the
// old one.
QString sessionCourseKey(const SessionSnapshot &snapshot, qint64 courseId)
{
    return snapshot.owner().toString() + u'/' + QString::number(snapshot.generation()) + u'/'
        + QString::number(courseId);
}

// The id of an assignment row: a whole number (an integer, or a real without fraction).
std::optional<qint64> assignmentRowId(const Json &row)
{
    // A row without an id yields nothing, and _fetchRemoteSnapshot then leaves it out of its
    // lookup by id.
    const Json *id = json::present(row, "id");
    if (!id)
        return std::nullopt;
    if (const std::optional<qint64> whole = json::wholeNumber(*id))
        return whole;
    // A real counts only when cutting its fraction changes nothing: 12.0 is cut to 12 and equals
    // it, so the id is 12; 12.5 is also cut to 12 but differs, so there is no id.
    if (id->is_number_float()) {
        const std::optional<qint64> cut = json::truncatedInteger(*id);
        if (cut && double(*cut) == id->get<double>())
            return cut;
    }
    return std::nullopt;
}

} // namespace

// The work list shared by the workers of one prepareMetadata call. Each worker holds it by shared
// pointer, so it outlives whichever of them ends first.
struct OfflineCourseService::Preparation {
    QList<Course> courses;
    SessionSnapshot snapshot;
    // Index of the next course no worker has taken; it only grows.
    qsizetype position = 0;
    // Set after a retryable failure. Workers look at it before taking a course, so courses already
    // being prepared still run to their end.
    bool stop = false;
};

OfflineCourseService::OfflineCourseService(std::shared_ptr<ElearningApiClient> client,
                                           std::shared_ptr<OfflineCourseRepository> repository,
                                           std::shared_ptr<SessionScope> scope, FreeSpaceProbe freeSpace,
                                           HttpFactory makeHttp, QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
    , m_repository(std::move(repository))
    , m_scope(std::move(scope))
    , m_freeSpace(std::move(freeSpace))
    , m_makeHttp(std::move(makeHttp))
{
}

OfflineCourseService::~OfflineCourseService() = default;

// _fetchRemoteSnapshot writes the course structure under this key, and _prepareCourseMetadata
// reads it back to judge its age, so both must build the key here.
QString OfflineCourseService::contentsKey(qint64 courseId)
{
    return QStringLiteral("contents_") + QString::number(courseId);
}

// The underscore between the ids keeps pairs apart: course 1 with module 23 gives "activity_1_23",
// course 12 with module 3 gives "activity_12_3".
QString OfflineCourseService::activityKey(qint64 courseId, qint64 moduleId)
{
    return QStringLiteral("activity_") + QString::number(courseId) + u'_' + QString::number(moduleId);
}

// Creates the client on first use and keeps it for later calls. Without a factory the result is
// null, so callers have to allow for that.
std::shared_ptr<HttpClient> OfflineCourseService::downloadHttp()
{
    if (!m_downloadHttp && m_makeHttp)
        m_downloadHttp = m_makeHttp();
    return m_downloadHttp;
}

void OfflineCourseService::ensureCurrent(const SessionSnapshot &snapshot) const
{
    m_scope->ensureCurrent(snapshot);
}

// The check for use after a co_await. It is static because the service may have been destroyed
// during the wait: `self` is then null and no member may be touched. The scope comes from the
// caller's own shared pointer, so it is still valid. A vanished service is reported as a stale
// session.
void OfflineCourseService::ensureLive(const QPointer<OfflineCourseService> &self, const SessionScope &scope,
                                      const SessionSnapshot &snapshot)
{
    if (!self)
        throw StaleSessionException::instance();
    scope.ensureCurrent(snapshot);
}

// --- Recent courses -------------------------------------------------------------------------

void OfflineCourseService::noteCourseOpened(qint64 courseId)
{
    const std::optional<SessionSnapshot> snapshot = m_scope->currentSnapshot();
    if (!snapshot)
        return;
    // The list belongs to one session generation. The first course opened in a new session drops
    // the ids of the previous one.
    if (m_recentGeneration != snapshot->generation()) {
        m_recentGeneration = snapshot->generation();
        m_recentCourseIds.clear();
    }
    // Removing before prepending moves a reopened course to the front without a duplicate: with 5,
    // 8, 3 in the list, opening 3 gives 3, 5, 8. The oldest ids fall off the end once the limit is
    // passed.
    m_recentCourseIds.removeAll(courseId);
    m_recentCourseIds.prepend(courseId);
    while (m_recentCourseIds.size() > maxRecentCourses)
        m_recentCourseIds.removeLast();
}

QList<qint64> OfflineCourseService::recentCourseIds() const
{
    return m_recentCourseIds;
}

// --- Preparation of likely courses ----------------------------------------------------------

QCoro::Task<> OfflineCourseService::prepareAutomaticMetadata(QList<Course> courses)
{
    // Without a session or any course there is nothing to choose from, and the call ends quietly.
    const std::optional<SessionSnapshot> current = m_scope->currentSnapshot();
    if (!current || courses.isEmpty())
        co_return;
    const SessionSnapshot snapshot = *current;
    // The saved ids only help to rank courses, so a store failure counts as having none and does
    // not stop the preparation. The session is checked again after the query, before its result is
    // used.
    const storage::StoreResult<QList<qint64>> savedIds = m_repository->savedIdsByDownloadDate();
    ensureCurrent(snapshot);
    const QList<qint64> saved = savedIds.isOk() ? savedIds.value() : QList<qint64>{};
    // The recent list is cleared only when a course is opened, so here it may still belong to an
    // earlier session; comparing generations keeps such ids out.
    const QList<qint64> recent = m_recentGeneration == snapshot.generation() ? m_recentCourseIds : QList<qint64>{};
    const QList<Course> prepared = automaticCandidates(courses, saved, recent);
    QCoro::Task<> preparing = prepareMetadata(prepared);
    co_await std::move(preparing);
}

// Ranks courses from three sources, recently used, favourite and saved, and returns at most
// maxPreparedCourses of them. Ids missing from `courses` are ignored, so the result holds only
// courses the caller passed in.
QList<Course> OfflineCourseService::automaticCandidates(const QList<Course> &courses, const QList<qint64> &savedIds,
                                                        const QList<qint64> &recentIds)
{
    // By id, a later course replacing an earlier one; `order` keeps each id's first place.
    QHash<qint64, Course> byId;
    QList<qint64> order;
    for (const Course &course : courses) {
        if (!byId.contains(course.id))
            order.append(course.id);
        byId.insert(course.id, course);
    }

    // Courses opened in this session come first, in the order noteCourseOpened keeps; hidden ones
    // are skipped.
    QList<qint64> recent;
    for (const qint64 id : recentIds) {
        if (byId.contains(id) && !byId.value(id).hidden)
            recent.append(id);
    }
    QList<qint64> accessed;
    for (const qint64 id : order) {
        const Course &course = byId[id];
        // A last access below 1 counts as not visited.
        if (course.lastaccess >= 1 && !course.hidden)
            accessed.append(id);
    }
    // Latest access first. The sort is stable, so courses with equal times keep their order from
    // the input.
    std::stable_sort(accessed.begin(), accessed.end(),
                     [&byId](qint64 a, qint64 b) { return byId[a].lastaccess > byId[b].lastaccess; });
    // A course may now stand in the list twice, once as opened here and once by its last access;
    // `add` below drops the repeat.
    recent.append(accessed);

    QList<qint64> favourites;
    for (const qint64 id : order) {
        if (byId[id].isfavourite && !byId[id].hidden)
            favourites.append(id);
    }
    QList<qint64> saved; // hidden ones too: the student kept them
    for (const qint64 id : savedIds) {
        if (byId.contains(id))
            saved.append(id);
    }

    // The front of each source goes in first, so that one long list cannot push the others past
    // the limit. With recent 1, 2, 3, favourites 4, 1 and saved 5 the first round gives 1, 4, 5
    // and the second adds 2 and 3; a limit of three would keep 1, 4, 5.
    QList<qint64> chosen;
    const auto add = [&chosen](qint64 id) {
        if (!chosen.contains(id))
            chosen.append(id);
    };
    for (const QList<qint64> *list : {&recent, &favourites, &saved}) {
        if (!list->isEmpty())
            add(list->front());
    }
    for (const QList<qint64> *list : {&recent, &favourites, &saved}) {
        for (const qint64 id : *list)
            add(id);
    }
    // When no source offers anything, the first course that is visible and not hidden is prepared.
    // If there is none either, the result is empty.
    if (chosen.isEmpty()) {
        const auto fallback = std::find_if(courses.begin(), courses.end(),
                                           [](const Course &course) { return !course.hidden && course.isvisible; });
        if (fallback != courses.end())
            chosen.append(fallback->id);
    }

    QList<Course> candidates;
    for (const qint64 id : chosen.mid(0, maxPreparedCourses))
        candidates.append(byId[id]);
    return candidates;
}

QCoro::Task<> OfflineCourseService::prepareMetadata(QList<Course> courses)
{
    const std::optional<SessionSnapshot> current = m_scope->currentSnapshot();
    if (!current)
        co_return;
    // The snapshot is taken once and shared, so all workers stand for the session in which the
    // preparation began.
    auto preparation = std::make_shared<Preparation>(Preparation{std::move(courses), *current});
    // QCoro tasks start when called, so each worker runs to its first wait as it is created and
    // they all progress side by side. The awaits that follow only hold this call until the last
    // one has finished.
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < preparationWorkers; ++i)
        workers.push_back(prepareInWorker(preparation));
    for (QCoro::Task<> &worker : workers)
        co_await std::move(worker);
}

QCoro::Task<> OfflineCourseService::prepareInWorker(std::shared_ptr<Preparation> preparation)
{
    // The weak pointer and the copied scope are what the loop may use after a wait, when `this`
    // may no longer exist.
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<SessionScope> scope = m_scope;
    const SessionSnapshot snapshot = preparation->snapshot;
    while (preparation->position < preparation->courses.size() && !preparation->stop) {
        if (!self || !scope->isCurrent(snapshot))
            co_return;
        // Nothing suspends between the loop's test and this increment, so workers interleaving on
        // one thread cannot take the same course.
        const qint64 courseId = preparation->courses[preparation->position++].id;
        OfflineCourseService *service = self.data();
        // If the same course is already being prepared for this session, by another call for
        // instance, join hands back that running task and no second one starts.
        const async::SharedTask<MoodleResult<Unit>> running = service->m_metadataInFlight.join(
            sessionCourseKey(snapshot, courseId),
            [service, courseId, snapshot]() { return service->_prepareCourseMetadata(courseId, snapshot); });
        std::optional<ApiFailure> failure;
        // A thrown exception and a returned error are brought to the same failure type, so one
        // course that fails does not end the worker. After a session change the check at the top
        // of the loop ends it.
        try {
            const MoodleResult<Unit> prepared = co_await running;
            if (prepared.isError())
                failure = prepared.error().toApiFailure();
        } catch (...) {
            failure = ApiFailure::fromException(std::current_exception());
        }
        // The network is gone: the courses not yet taken wait for the next preparation.
        if (failure && failure->isRetryable())
            preparation->stop = true;
    }
}

// Brings the cached structure and grades of one course up to date, fetching only what is absent,
// too old or stored with warnings. The structure goes first, and its failure ends the call before
// any grades are requested.
QCoro::Task<MoodleResult<Unit>> OfflineCourseService::_prepareCourseMetadata(qint64 courseId, SessionSnapshot snapshot)
{
    using R = MoodleResult<Unit>;
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<ElearningApiClient> client = m_client;
    const std::shared_ptr<SessionScope> scope = m_scope;

    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readingContents = client->readMetadata(contentsKey(courseId));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> contents = co_await std::move(readingContents);
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readingGrades =
        client->readMetadata(QStringLiteral("grades_") + QString::number(courseId));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> grades = co_await std::move(readingGrades);
    // One check covers both reads, since nothing of the service is touched between them.
    ensureLive(self, *scope, snapshot);
    if (contents.isError())
        co_return R::fail(contents.error());
    if (grades.isError())
        co_return R::fail(grades.error());

    const DateTime now = client->now();
    // A copy exactly as old as contentsFreshness still counts as fresh; only an older or absent
    // one is loaded again.
    bool reload = !contents.value() || now.difference(contents.value()->savedAt) > contentsFreshness;
    // A fresh copy is still replaced when it was stored with warnings, because part of it could
    // not be checked at that time. Absent warnings mean none; warnings that are not an array fail
    // as a type error.
    if (!reload) {
        const Json *warnings = json::present(contents.value()->data, "warnings");
        if (warnings && !warnings->is_array())
            co_return R::fail(MoodleFailure::typeError(contentsKey(courseId) + QStringLiteral(".warnings"),
                                                       QStringLiteral("array"), *warnings));
        reload = warnings && !warnings->empty();
    }
    if (reload) {
        // The loaded structure is not used here. The load itself writes it to the cache, and that
        // is what this step is for.
        QCoro::Task<MoodleResult<RemoteCourseSnapshot>> loading = self->_loadRemoteSnapshot(courseId, snapshot);
        const MoodleResult<RemoteCourseSnapshot> loaded = co_await std::move(loading);
        ensureLive(self, *scope, snapshot);
        if (loaded.isError())
            co_return R::fail(loaded.error());
    }

    // Age is measured against the `now` taken before the structure was loaded, so a slow load does
    // not age the grades.
    if (grades.value() && now.difference(grades.value()->savedAt) <= gradesFreshness)
        co_return R::ok({});
    // Only success or failure matters here; the fetched items are not looked at.
    QCoro::Task<MoodleResult<QList<MoodleGradeItem>>> fetching = client->roomApi<GradesApi>().getGradeItems(courseId);
    const MoodleResult<QList<MoodleGradeItem>> fetched = co_await std::move(fetching);
    ensureLive(self, *scope, snapshot);
    if (fetched.isError())
        co_return R::fail(fetched.error());
    co_return R::ok({});
}

// --- Remote course structure ----------------------------------------------------------------

QCoro::Task<MoodleResult<RemoteCourseSnapshot>> OfflineCourseService::_loadRemoteSnapshot(qint64 courseId,
                                                                                         SessionSnapshot snapshot,
                                                                                         bool includeActivityFiles)
{
    // Checked before joining, so a caller with an outdated snapshot does not start or share a
    // load.
    ensureCurrent(snapshot);
    // The suffix separates loads with and without activity files. Otherwise a caller asking for
    // the files could join a running load that leaves them out.
    const QString key = sessionCourseKey(snapshot, courseId) + u'/'
        + (includeActivityFiles ? QStringLiteral("true") : QStringLiteral("false"));
    const async::SharedTask<MoodleResult<RemoteCourseSnapshot>> load =
        m_snapshotInFlight.join(key, [this, courseId, snapshot, includeActivityFiles]() {
            return _fetchRemoteSnapshot(courseId, snapshot, includeActivityFiles);
        });
    MoodleResult<RemoteCourseSnapshot> loaded = co_await load;
    co_return loaded;
}

// Nothing means that no load of this course has recorded its warnings in this service yet; an
// empty list means that one did and had none.
std::optional<QStringList> OfflineCourseService::remoteWarnings(qint64 courseId) const
{
    if (!m_remoteWarnings.contains(courseId))
        return std::nullopt;
    return m_remoteWarnings.value(courseId);
}

// As with the warnings, nothing differs from an empty list, which stands for a course whose load
// found no matching assignment rows.
std::optional<QList<Json>> OfflineCourseService::remoteAssignments(qint64 courseId) const
{
    if (!m_remoteAssignments.contains(courseId))
        return std::nullopt;
    return m_remoteAssignments.value(courseId);
}

QCoro::Task<MoodleResult<RemoteCourseSnapshot>> OfflineCourseService::_fetchRemoteSnapshot(qint64 courseId,
                                                                                          SessionSnapshot snapshot,
                                                                                          bool includeActivityFiles)
{
    using R = MoodleResult<RemoteCourseSnapshot>;
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<ElearningApiClient> client = m_client;
    const std::shared_ptr<SessionScope> scope = m_scope;

    // The structure is the one part that cannot be replaced: if it fails, the whole load fails and
    // the cached copy stays as it was.
    QCoro::Task<MoodleResult<QList<CourseSection>>> reading = client->roomApi<CourseApi>().getCourseContents(courseId);
    const MoodleResult<QList<CourseSection>> contents = co_await std::move(reading);
    ensureLive(self, *scope, snapshot);
    if (contents.isError())
        co_return R::fail(contents.error());
    // A reference into `contents`, which stays in the coroutine's frame until the end, so it holds
    // across the waits below.
    const QList<CourseSection> &sections = contents.value();

    QList<Json> rows;
    QStringList warnings;
    QSet<qint64> assignInstances;
    for (const CourseSection &section : sections) {
        for (const ModuleItem &module : section.modules) {
            if (module.modname == u"assign")
                assignInstances.insert(module.instance);
        }
    }
    // Assignments are requested only when the course has an assignment module, which spares the
    // request for other courses.
    if (!assignInstances.isEmpty()) {
        QCoro::Task<MoodleResult<QList<Json>>> asking = client->getAssignments({courseId});
        const MoodleResult<QList<Json>> assignments = co_await std::move(asking);
        if (assignments.isOk()) {
            for (const Json &row : assignments.value()) {
                if (row.is_object())
                    rows.append(row);
            }
        } else {
            // The rows of the last good load stand in, and the structure counts as warned.
            ensureLive(self, *scope, snapshot);
            QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> cachedReading =
                client->readMetadata(contentsKey(courseId));
            const MoodleResult<std::optional<MoodleMetadataSnapshot>> cached = co_await std::move(cachedReading);
            ensureLive(self, *scope, snapshot);
            // A failed or empty cache read is not an error here: the load goes on without
            // assignment rows, and the warning below is added either way.
            if (cached.isOk() && cached.value()) {
                const Json *list = json::present(cached.value()->data, "assignments");
                if (list && list->is_array()) {
                    for (const Json &row : *list) {
                        if (row.is_object())
                            rows.append(row);
                    }
                }
            }
            warnings.append(kAssignmentsUnchecked);
        }
    }
    ensureLive(self, *scope, snapshot);
    // Recorded before activity files are read, so the warnings remain available even when a later
    // step fails.
    self->m_remoteWarnings.insert(courseId, warnings);

    // Two views of the same rows. `courseRows` keeps rows whose id matches an assignment module of
    // this course, and these are cached; `rowsById` serves the lookup by instance, where a later
    // row with the same id replaces an earlier one. Rows without a usable id enter neither, yet
    // stay in the returned `rows`.
    QList<Json> courseRows;
    std::map<qint64, Json> rowsById;
    for (const Json &row : rows) {
        const std::optional<qint64> id = assignmentRowId(row);
        if (!id)
            continue;
        if (assignInstances.contains(*id))
            courseRows.append(row);
        rowsById[*id] = row;
    }
    self->m_remoteAssignments.insert(courseId, courseRows);

    QHash<qint64, QList<ModuleContent>> activityFiles;
    if (includeActivityFiles) {
        for (const CourseSection &section : sections) {
            for (const ModuleItem &module : section.modules) {
                QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> readingActivity =
                    self->readActivity(courseId, module.id);
                const MoodleResult<std::optional<CourseActivitySnapshot>> activity = co_await std::move(readingActivity);
                ensureLive(self, *scope, snapshot);
                if (activity.isError())
                    co_return R::fail(activity.error());
                const std::optional<CourseActivitySnapshot> &saved = activity.value();
                // A stored activity is used only if its kind and instance still match the module,
                // so the files of a different activity recorded under the same module id are not
                // mixed in.
                if (saved && saved->kind == module.modname && saved->instance == module.instance)
                    activityFiles.insert(module.id, saved->files());
            }
        }
    }

    // Builds each module's full file list: its own contents first, then files of the stored
    // activity, then files of the assignment description. The identity set lets a file found in
    // several places enter once, with the earliest source winning. Contents the module already
    // lists are kept as they are.
    const QList<CourseSection> copied = _copySections(sections, [&](const ModuleItem &module) {
        QList<ModuleContent> list = module.contents;
        QSet<QString> identities;
        for (const ModuleContent &content : list)
            identities.insert(offlineRemoteFileIdentity(content));
        const auto addNew = [&](const ModuleContent &content) {
            const QString identity = offlineRemoteFileIdentity(content);
            if (identities.contains(identity))
                return;
            identities.insert(identity);
            list.append(content);
        };
        for (const ModuleContent &file : activityFiles.value(module.id))
            addNew(file);
        const auto row = rowsById.find(module.instance);
        // Instance numbers are counted per activity type in Moodle, so a quiz and an assignment
        // can both be instance 7. The module name has to be checked too, or the quiz would receive
        // the assignment's files.
        if (module.modname == u"assign" && row != rowsById.end()) {
            for (const char *key : {"introfiles", "introattachments"}) {
                const Json *files = json::present(row->second, key);
                if (!files || !files->is_array())
                    continue;
                for (const Json &file : *files) {
                    if (!file.is_object())
                        continue;
                    // The row's files are given the type "file" on a copy before parsing, which
                    // leaves the row itself unchanged for the cache and the result. Files that do
                    // not parse or have no URL are skipped.
                    Json copy = file;
                    copy["type"] = "file";
                    ModelResult<ModuleContent> content = ModuleContent::fromJson(copy);
                    if (content.isOk() && !content.value().fileurl.isEmpty())
                        addNew(content.value());
                }
            }
        }
        return list;
    });

    ensureLive(self, *scope, snapshot);
    // Caches the merged structure together with this course's rows and the warnings. A failed
    // write fails the load, so a successful result means the structure was also stored.
    QCoro::Task<MoodleResult<Unit>> caching =
        client->cacheReadMetadata(contentsKey(courseId), contentsMetadata(copied, courseRows, warnings), snapshot);
    const MoodleResult<Unit> cached = co_await std::move(caching);
    if (cached.isError())
        co_return R::fail(cached.error());
    co_return R::ok(RemoteCourseSnapshot{copied, rows, warnings});
}

// Builds the object stored under contentsKey. The names "assignments" and "warnings" are read back
// by _fetchRemoteSnapshot and _prepareCourseMetadata, so they must stay the same on both sides.
// Empty lists are written as empty arrays, not left out.
Json OfflineCourseService::contentsMetadata(const QList<CourseSection> &sections, const QList<Json> &assignments,
                                            const QStringList &warnings)
{
    Json sectionList = Json::array();
    for (const CourseSection &section : sections)
        sectionList.push_back(courseSectionMetadata(section));
    Json assignmentList = Json::array();
    for (const Json &row : assignments)
        assignmentList.push_back(row);
    Json warningList = Json::array();
    for (const QString &warning : warnings)
        warningList.push_back(json::toStd(warning));
    return Json{{"sections", std::move(sectionList)}, {"assignments", std::move(assignmentList)}, {"warnings", std::move(warningList)}};
}

QList<CourseSection> OfflineCourseService::_copySections(const QList<CourseSection> &sections, const ModuleContents &contents)
{
    QList<CourseSection> copied;
    copied.reserve(sections.size());
    for (const CourseSection &section : sections) {
        CourseSection copy = section;
        // The callback sees the module while it still holds its original contents and returns the
        // list that replaces them. The work is done on a copy, so the sections passed in do not
        // change.
        for (ModuleItem &module : copy.modules)
            module.contents = contents(module);
        copied.append(std::move(copy));
    }
    return copied;
}

// --- Provider and the sync run's step -------------------------------------------------------

const state::Provider<OfflineCourseService> offlineCourseServiceProvider =
    state::sessionScoped(state::Provider<OfflineCourseService>{
        QStringLiteral("offlineCourseServiceProvider"),
        [](state::ProviderContainer &c) {
            // Both are read once and captured by shared pointer, so the free-space probe and the
            // client factory stay usable for as long as the service holds them.
            const std::shared_ptr<StorageSpace> space = c.read(storageSpaceProvider);
            const std::shared_ptr<Scheduler> scheduler = c.read(schedulerProvider);
            return std::make_shared<OfflineCourseService>(
                c.read(elearningApiClientProvider), c.read(offlineCourseRepositoryProvider), c.read(sessionScopeProvider),
                [space](QString path) { return space->availableBytes(std::move(path)); },
                [scheduler]() { return std::make_shared<HttpClient>(scheduler); });
        },
    });

namespace {

// The courses in progress, prepared by the service of the session the run belongs to.
class OfflineCourseMetadataSync final : public MoodleMetadataSync {
public:
    explicit OfflineCourseMetadataSync(state::ProviderContainer &container)
        : m_container(&container)
    {
    }

    // Fetches the courses in progress and hands them to the service for preparation. A failed
    // fetch ends the step quietly, so nothing is prepared in that run.
    QCoro::Task<> syncEnrolledCourses(std::function<void()> ensureCurrent) override
    {
        if (!m_container)
            co_return;
        const std::shared_ptr<ElearningApiClient> client = m_container->read(elearningApiClientProvider);
        // Read before the wait, so the service is the one of the session in which the run began,
        // and the shared pointer keeps it alive until the preparation ends. The caller's check
        // after the wait comes before the result is used.
        const std::shared_ptr<OfflineCourseService> service = m_container->read(offlineCourseServiceProvider);
        QCoro::Task<MoodleResult<QList<Course>>> reading = client->roomApi<CourseApi>().getEnrolledCourses(QStringLiteral("inprogress"));
        const MoodleResult<QList<Course>> courses = co_await std::move(reading);
        ensureCurrent();
        if (courses.isError())
            co_return;
        QCoro::Task<> preparing = service->prepareAutomaticMetadata(courses.value());
        co_await std::move(preparing);
    }

private:
    // Becomes null when the container is destroyed, in which case the step does nothing.
    QPointer<state::ProviderContainer> m_container;
};

} // namespace

void installMoodleMetadataSync(state::ProviderContainer &container)
{
    // Overrides the sync provider with this feature's step, so the sync run reaches saved courses
    // through the MoodleMetadataSync interface alone.
    container.overrideWith<MoodleMetadataSync>(moodleMetadataSyncProvider, [](state::ProviderContainer &c) -> std::shared_ptr<MoodleMetadataSync> {
        return std::make_shared<OfflineCourseMetadataSync>(c);
    });
}

} // namespace kelmor
