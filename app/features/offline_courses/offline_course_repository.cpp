/*
 * Keeps the saved courses of the signed-in owner: lists, watches, reads and stores their rows,
 * deletes a course with its files, and clears up after saves that were cut short. Work starts from
 * a session snapshot, and ensureCurrent checks it again around reads, waits and writes, so that
 * one session's work does not go on in another. Both deleting paths go through underCourseLock,
 * which holds the course's key while the files and the row are removed. The coroutines are free
 * functions that take the store source and the scope by value, so they do not depend on the
 * repository object staying alive. The store is asked for anew at each use, because it may not be
 * open.
 */
#include "features/offline_courses/offline_course_repository.h"

#include "core/async/stale_session_exception.h"
#include "core/storage/app_database_provider.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/off_thread.h"
#include "core/storage/safe_delete.h"
#include "core/utils/file_paths.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_operation_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace kelmor {

namespace {

using DeleteResult = Result<Unit, OfflineCourseFailure>;

const QString kUnsafeCoursePath = QStringLiteral("Некорректный путь локальной копии.");

DeleteResult deletionFailed(const storage::StoreError &error)
{
    return DeleteResult::fail(OfflineCourseFailure(error));
}

// The owner's rows of the store, or nothing while it is not open.
std::optional<storage::Collection<OfflineCourse>> offlineCourses(const std::shared_ptr<storage::ObjectStore> &store)
{
    if (!store)
        return std::nullopt;
    return store->collection<OfflineCourse>();
}

// Removes `directory` (inside `root`) off the UI thread; nothing when it does not exist.
QCoro::Task<storage::StoreResult<Unit>> removeCourseDirectory(QString root, QString directory)
{
    QCoro::Task<storage::StoreResult<Unit>> removing = storage::runOffThread(
        [root, directory]() { return storage::removeDirectoryInside(root, directory, kUnsafeCoursePath); });
    co_return co_await std::move(removing);
}

// Deletes what a saved course holds on the device, then its row; run under the course's
// lock and tracked for the owner.
QCoro::Task<DeleteResult> deleteSavedCourse(OfflineCourseRepository::StoreSource storeSource,
                                            std::shared_ptr<SessionScope> scope, qint64 courseId,
                                            SessionSnapshot snapshot)
{
    const OfflineCourseRepository repository(storeSource, scope);
    // The row is read before anything is touched, since it holds the paths of the files; a failed
    // read ends the deletion with everything still in place.
    const storage::StoreResult<std::optional<OfflineCourse>> read = repository.getCourse(courseId);
    if (!read)
        co_return deletionFailed(read.error());
    const std::optional<OfflineCourse> &row = read.value();

    const OwnerId owner = snapshot.owner();
    const storage::StoreResult<QString> ownerDirectory = getOwnerOfflineCoursesDirectory(owner, false);
    if (!ownerDirectory)
        co_return deletionFailed(ownerDirectory.error());
    scope->ensureCurrent(snapshot);

    // Without a row there are no recorded paths, but the directories below are still removed, so
    // what a save without a row left behind goes too.
    if (row) {
        for (const OfflineCourseSection &section : row->sections) {
            for (const OfflineModuleItem &module : section.modules) {
                for (const OfflineModuleContent &content : module.contents) {
                    // Files that are already gone are skipped, so a deletion that failed halfway
                    // can simply be run again.
                    if (!content.localPath || content.localPath->isEmpty()
                        || !storage::fileEntryExists(*content.localPath))
                        continue;
                    scope->ensureCurrent(snapshot);
                    // A path outside the owner's directory, by resolved components, is
                    // not ours to delete: it is left alone.
                    const storage::StoreResult<Unit> removed =
                        storage::removeFileInside(ownerDirectory.value(), *content.localPath, kUnsafeCoursePath);
                    // Only an error of the kind State is passed over. Any other ends the deletion
                    // while the row still exists, so its paths remain known for another attempt.
                    if (!removed && removed.error().kind != storage::StoreError::Kind::State)
                        co_return deletionFailed(removed.error());
                }
            }
        }
    }

    const storage::StoreResult<QString> courseDirectory =
        getOwnerOfflineCourseDirectory(owner, snapshot.generation(), courseId, false);
    if (!courseDirectory)
        co_return deletionFailed(courseDirectory.error());
    // Takes what the row does not list, such as files left by an unfinished save. A directory that
    // does not exist counts as done.
    if (storage::fileEntryExists(courseDirectory.value())) {
        scope->ensureCurrent(snapshot);
        QCoro::Task<storage::StoreResult<Unit>> removing =
            removeCourseDirectory(ownerDirectory.value(), courseDirectory.value());
        // The session may change during this wait, which is why ensureCurrent comes again before
        // each later removal.
        const storage::StoreResult<Unit> removed = co_await std::move(removing);
        if (!removed)
            co_return deletionFailed(removed.error());
    }

    const storage::StoreResult<QString> exportsDirectory = getOwnerCourseExportsDirectory(owner, false);
    if (!exportsDirectory)
        co_return deletionFailed(exportsDirectory.error());
    // Exports lie in a folder named after the course's id, so course 42 has the folder "42" under
    // the owner's exports.
    const QString courseExports = joinPath(exportsDirectory.value(), QString::number(courseId));
    if (storage::fileEntryExists(courseExports)) {
        scope->ensureCurrent(snapshot);
        QCoro::Task<storage::StoreResult<Unit>> removing = removeCourseDirectory(exportsDirectory.value(), courseExports);
        const storage::StoreResult<Unit> removed = co_await std::move(removing);
        if (!removed)
            co_return deletionFailed(removed.error());
    }

    // Asked for again instead of being kept from the start, because the store may have been closed
    // during the waits above. The row goes last: as long as files may remain, it still points to
    // them.
    const std::shared_ptr<storage::ObjectStore> store = storeSource();
    if (store && row) {
        scope->ensureCurrent(snapshot);
        const qint64 rowId = row->id;
        const storage::StoreResult<Unit> deleted = store->writeTxn([&]() -> storage::StoreResult<Unit> {
            // Checked once more inside the transaction, so that the check and the deletion belong
            // to the same step.
            scope->ensureCurrent(snapshot);
            // Selects by the row's own id and not by the course id, which rows of other owners may
            // share.
            const storage::StoreResult<qint64> gone = store->collection<OfflineCourse>().query().idEqualTo(rowId).deleteAll();
            if (!gone)
                return storage::StoreResult<Unit>::fail(gone.error());
            return storage::storeOk();
        });
        if (!deleted)
            co_return deletionFailed(deleted.error());
    }
    co_return DeleteResult::ok();
}

// Runs `work` under the course's key and tracked for its owner, the key released however
// it ends; nothing when the key is held.
QCoro::Task<std::optional<DeleteResult>> underCourseLock(OwnerId owner, qint64 courseId,
                                                         std::function<QCoro::Task<DeleteResult>()> work)
{
    if (!OfflineCourseOperationLock::acquire(owner, courseId))
        co_return std::nullopt;
    try {
        // work() is called only here, after the key was acquired and inside the try, so an
        // exception while it starts also releases the key.
        QCoro::Task<DeleteResult> tracked = OfflineCourseOperationLock::track(owner, work());
        // The result is kept in a local so that the key can be released before the caller resumes.
        DeleteResult result = co_await std::move(tracked);
        OfflineCourseOperationLock::release(owner, courseId);
        co_return std::optional<DeleteResult>(std::move(result));
    } catch (...) {
        // The key has to be released on this path too, or each later attempt on the course would
        // find it held.
        OfflineCourseOperationLock::release(owner, courseId);
        throw;
    }
}

QCoro::Task<DeleteResult> deleteUnderLock(OfflineCourseRepository::StoreSource storeSource,
                                          std::shared_ptr<SessionScope> scope, qint64 courseId)
{
    // One snapshot serves both the key and the deletion, so the owner that is locked is the owner
    // whose files go.
    const SessionSnapshot snapshot = scope->requireSnapshot();
    // The lambda is not a coroutine itself: it passes its captures on as arguments, and
    // deleteSavedCourse keeps its own copies of them.
    QCoro::Task<std::optional<DeleteResult>> locked =
        underCourseLock(snapshot.owner(), courseId, [storeSource, scope, courseId, snapshot]() {
            return deleteSavedCourse(storeSource, scope, courseId, snapshot);
        });
    std::optional<DeleteResult> result = co_await std::move(locked);
    // The course is busy with another operation: nothing has been deleted, and the caller gets the
    // busy message at once instead of waiting.
    if (!result)
        co_return DeleteResult::fail(OfflineCourseFailure(
            OfflineCourseStorageException{QString::fromUtf16(offline_course_busy_messages::deletion)}));
    co_return std::move(*result);
}

// Removes the part files of unfinished writes in `directory` and in its "activities"
// folder. Blocking: runs off the UI thread.
storage::StoreResult<Unit> removeLeftPartFiles(const QString &directory)
{
    const QString activities = joinPath(directory, QStringLiteral("activities"));
    // A folder that does not exist gives an empty list, so a course without "activities" needs no
    // special case.
    for (const QString &folder : {directory, activities}) {
        // Hidden and System are needed because QDir leaves out hidden files, and on Unix broken
        // links, unless asked for them.
        const QFileInfoList parts =
            QDir(folder).entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &part : parts) {
            // The course directory is the root for both folders. The first failure ends the
            // clearing, and the part files after it stay.
            const storage::StoreResult<Unit> removed =
                storage::removeFileInside(directory, part.absoluteFilePath(), kUnsafeCoursePath);
            if (!removed)
                return removed;
        }
    }
    return storage::storeOk();
}

// One course of removeInterruptedSaves, under its key: the row without a manifest goes
// whole; otherwise only the part files go.
QCoro::Task<DeleteResult> clearInterruptedSave(OfflineCourseRepository::StoreSource storeSource,
                                               std::shared_ptr<SessionScope> scope, qint64 courseId,
                                               SessionSnapshot snapshot, bool hasRow, std::shared_ptr<int> deletedRows)
{
    const storage::StoreResult<QString> manifest =
        OfflineCourseManifestStore::fileFor(courseId, snapshot.generation(), snapshot.owner(), false);
    if (!manifest)
        co_return deletionFailed(manifest.error());
    // A row without its manifest marks a save that did not finish, so the whole course goes.
    // Without a row nothing but part files is removed, even when the manifest is missing.
    if (hasRow && !storage::fileEntryExists(manifest.value())) {
        QCoro::Task<DeleteResult> deleting = deleteSavedCourse(storeSource, scope, courseId, snapshot);
        DeleteResult deleted = co_await std::move(deleting);
        // Counts only after success. The counter is shared with removeInterruptedUnderLocks,
        // because the return type has no room for a number.
        if (deleted)
            ++*deletedRows;
        co_return deleted;
    }
    // The manifest lies directly in the course's directory, so its folder is the one to clear.
    const QString directory = QFileInfo(manifest.value()).absolutePath();
    QCoro::Task<storage::StoreResult<Unit>> removing =
        storage::runOffThread([directory]() { return removeLeftPartFiles(directory); });
    const storage::StoreResult<Unit> removed = co_await std::move(removing);
    // Comes before the result is looked at, so an error from a session that has ended is not
    // reported to the next one.
    scope->ensureCurrent(snapshot);
    if (!removed)
        co_return deletionFailed(removed.error());
    co_return DeleteResult::ok();
}

QCoro::Task<Result<int, OfflineCourseFailure>> removeInterruptedUnderLocks(OfflineCourseRepository::StoreSource storeSource,
                                                                           std::shared_ptr<SessionScope> scope)
{
    using R = Result<int, OfflineCourseFailure>;
    const std::optional<SessionSnapshot> snapshot = scope->currentSnapshot();
    // No session or no open store is not a failure here: there is nothing to clear and the count
    // is 0.
    if (!snapshot || !storeSource())
        co_return R::ok(0);
    const OwnerId owner = snapshot->owner();
    const OfflineCourseRepository repository(storeSource, scope);
    const storage::StoreResult<QList<OfflineCourse>> rows = repository.listCourses();
    if (!rows)
        co_return R::fail(OfflineCourseFailure(rows.error()));
    // The set answers whether a course has a row, which decides its treatment and keeps its
    // directory from being added a second time below.
    QSet<qint64> withRow;
    QList<qint64> courses;
    for (const OfflineCourse &row : rows.value()) {
        withRow.insert(row.courseId.value());
        courses.append(row.courseId.value());
    }
    // Course directories without a row: a first save or an import that died before its row.
    if (const storage::StoreResult<QString> ownerDirectory = getOwnerOfflineCoursesDirectory(owner, false)) {
        const QStringList names = QDir(joinPath(ownerDirectory.value(), QStringLiteral("courses")))
                                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &name : names) {
            bool number = false;
            const qint64 courseId = name.toLongLong(&number);
            // Accepts only names written exactly as the number prints: "42" passes, while "042"
            // reads as 42, prints as "42" and is left alone, as are "0" and names that are no
            // number.
            if (number && courseId != 0 && QString::number(courseId) == name && !withRow.contains(courseId))
                courses.append(courseId);
        }
    }

    const auto deletedRows = std::make_shared<int>(0);
    // The courses are handled one after another, each under its own key, and the session is
    // checked before each.
    for (const qint64 courseId : courses) {
        scope->ensureCurrent(*snapshot);
        const bool hasRow = withRow.contains(courseId);
        const SessionSnapshot session = *snapshot;
        QCoro::Task<std::optional<DeleteResult>> clearing =
            underCourseLock(owner, courseId, [storeSource, scope, courseId, session, hasRow, deletedRows]() {
                return clearInterruptedSave(storeSource, scope, courseId, session, hasRow, deletedRows);
            });
        const std::optional<DeleteResult> cleared = co_await std::move(clearing);
        // An empty optional means that another operation holds the course, so it is skipped and
        // not treated as interrupted. A real failure ends the run: later courses stay untouched
        // and the count so far is not returned.
        if (cleared && !*cleared)
            co_return R::fail(cleared->error());
    }
    // Counts the courses deleted whole; removed part files do not show in it.
    co_return R::ok(*deletedRows);
}

} // namespace

// Newest first, compared in microseconds; rows with the same time keep the order they came in.
void sortByDownloadDateDesc(QList<OfflineCourse> &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const OfflineCourse &a, const OfflineCourse &b) {
        return a.downloadedAt.value().microsecondsSinceEpoch() > b.downloadedAt.value().microsecondsSinceEpoch();
    });
}

OfflineCourseRepository::OfflineCourseRepository(StoreSource store, std::shared_ptr<SessionScope> scope)
    : m_store(std::move(store))
    , m_scope(std::move(scope))
{
}

bool OfflineCourseRepository::isReady() const
{
    return m_store() != nullptr;
}

// Without a session or an open store the list is empty and not an error, so callers cannot tell
// that from an owner without saved courses.
storage::StoreResult<QList<OfflineCourse>> OfflineCourseRepository::listCourses() const
{
    using R = storage::StoreResult<QList<OfflineCourse>>;
    const std::optional<SessionSnapshot> snapshot = m_scope->currentSnapshot();
    const std::optional<storage::Collection<OfflineCourse>> courses = offlineCourses(m_store());
    if (!snapshot || !courses)
        return R::ok({});
    R rows = courses->query().ownerStudentIdEqualTo(snapshot->owner()).findAll();
    if (!rows)
        return rows;
    // Checked after the query, so that rows read for one owner are not handed out once the session
    // has changed.
    m_scope->ensureCurrent(*snapshot);
    sortByDownloadDateDesc(rows.value());
    return rows;
}

storage::QueryWatch OfflineCourseRepository::watchCourses(QObject *context,
                                                          std::function<void(const QList<OfflineCourse> &)> onCourses) const
{
    const std::optional<SessionSnapshot> snapshot = m_scope->currentSnapshot();
    const std::optional<storage::Collection<OfflineCourse>> courses = offlineCourses(m_store());
    if (!snapshot || !courses) {
        // The caller gets its empty list at once and an empty watch, so it has to call again when
        // a session and a store are there.
        onCourses({});
        return {};
    }
    const OwnerId owner = snapshot->owner();
    // The callback captures the scope and not this, so it does not depend on the repository
    // object.
    const std::shared_ptr<SessionScope> scope = m_scope;
    return courses->query().ownerStudentIdEqualTo(owner).watch(
        context, [scope, owner, onCourses = std::move(onCourses)](const QList<OfflineCourse> &rows) {
            // The owner decides, not the generation: a new session of the same owner keeps
            // its list.
            if (!scope->active() || scope->studentId() != owner || !scope->key()) {
                onCourses({});
                return;
            }
            // The rows arrive const, so a copy is sorted.
            QList<OfflineCourse> sorted = rows;
            sortByDownloadDateDesc(sorted);
            onCourses(sorted);
        });
}

storage::StoreResult<QList<qint64>> OfflineCourseRepository::savedIdsByDownloadDate() const
{
    using R = storage::StoreResult<QList<qint64>>;
    const std::optional<SessionSnapshot> snapshot = m_scope->currentSnapshot();
    const std::optional<storage::Collection<OfflineCourse>> courses = offlineCourses(m_store());
    if (!snapshot || !courses)
        return R::ok({});
    // Reads just the course ids and lets the query do the sorting, where listCourses loads whole
    // rows and sorts them itself.
    R ids = courses->query().ownerStudentIdEqualTo(snapshot->owner()).sortByDownloadedAtDesc().courseIdProperty().findAll();
    if (!ids)
        return ids;
    m_scope->ensureCurrent(*snapshot);
    return ids;
}

storage::StoreResult<std::optional<OfflineCourse>> OfflineCourseRepository::getCourse(qint64 courseId) const
{
    using R = storage::StoreResult<std::optional<OfflineCourse>>;
    const std::optional<storage::Collection<OfflineCourse>> courses = offlineCourses(m_store());
    // The store is tested before the session is required, so while it is closed the answer is
    // empty even without a session. An empty value therefore means either no store or no such row.
    if (!courses)
        return R::ok(std::nullopt);
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    R row = courses->query().ownerStudentIdEqualTo(snapshot.owner()).courseIdEqualTo(courseId).findFirst();
    if (!row)
        return row;
    m_scope->ensureCurrent(snapshot);
    return row;
}

storage::StoreResult<Unit> OfflineCourseRepository::saveCourse(OfflineCourse row, const SessionSnapshot &snapshot) const
{
    m_scope->ensureCurrent(snapshot);
    const std::shared_ptr<storage::ObjectStore> store = m_store();
    if (!store)
        return storage::storeOk();
    // The owner comes from the snapshot, whatever the row held before, so a row cannot be stored
    // under another owner. This is why the row is taken by value.
    row.ownerStudentId = snapshot.owner();
    m_scope->ensureCurrent(snapshot);
    return store->writeTxn([&]() -> storage::StoreResult<Unit> {
        // Runs inside the transaction, directly before the write, because the earlier checks lie
        // outside it.
        m_scope->ensureCurrent(snapshot);
        const storage::StoreResult<qint64> put = store->collection<OfflineCourse>().put(row);
        if (!put)
            return storage::StoreResult<Unit>::fail(put.error());
        return storage::storeOk();
    });
}

// Hands over copies of the store source and the scope, so the deletion can outlive this object. It
// fails with the busy message when another operation holds the course.
QCoro::Task<Result<Unit, OfflineCourseFailure>> OfflineCourseRepository::deleteCourse(qint64 courseId) const
{
    return deleteUnderLock(m_store, m_scope, courseId);
}

// Unlike deleteCourse, it skips courses whose key is held, so it can run beside a download without
// disturbing it. The number is that of the rows deleted.
QCoro::Task<Result<int, OfflineCourseFailure>> OfflineCourseRepository::removeInterruptedSaves() const
{
    return removeInterruptedUnderLocks(m_store, m_scope);
}

const state::Provider<OfflineCourseRepository> offlineCourseRepositoryProvider =
    state::sessionScoped(state::Provider<OfflineCourseRepository>{
        QStringLiteral("offlineCourseRepositoryProvider"),
        [](state::ProviderContainer &c) {
            const std::shared_ptr<AppDatabase> database = c.read(appDatabaseProvider);
            // The lambda keeps the database and asks it for its store at each call, so the
            // repository sees a store that opens or closes after it was made.
            return std::make_shared<OfflineCourseRepository>([database]() { return database->store(); },
                                                             c.read(sessionScopeProvider));
        },
    });

} // namespace kelmor
