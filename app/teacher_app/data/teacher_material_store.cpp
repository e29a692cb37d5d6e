/*
 * Keeps downloaded course and submission files on disk, with a vault index from file key to stored
 * name. save() queues a job that looks for a valid copy, downloads when there is none, indexes the
 * result and trims the store. Access is judged against the vault's revoked keys both before and
 * after the long waits, because the account can change while a coroutine is suspended. Disk and
 * index cannot change in one step, so the order of the two is chosen in each job for what a
 * failure in between leaves behind. For an account's removal, keepRoot() comes first and
 * removeAll() later.
 */
#include "teacher_app/data/teacher_material_store.h"

#include "core/storage/off_thread.h"
#include "core/utils/atomic_file.h"
#include "core/utils/file_paths.h"
#include "teacher_app/data/teacher_live_repository.h"
#include "teacher_app/data/teacher_offline_context.h"
#include "teacher_app/data/teacher_offline_files.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <set>

namespace kelmor::teacher {

namespace {

using Done = TeacherResult<std::monostate>;

// 500 * 1024 * 1024 bytes. It bounds a single download in saveJob() as well as the sum of the
// indexed files in trimJob(), and a size of exactly this value is still accepted in both.
constexpr qint64 kStoreLimit = 524288000;

const QString kErasing = QStringLiteral("Данные аккаунта удаляются.");
const QString kRevokedFile = QStringLiteral("Доступ к сохранённым данным отозван. Обновите их при доступной связи.");
const QString kNeedsNetwork = QStringLiteral("Для загрузки файла нужен интернет и вход Moodle.");
const QString kOverLimit = QStringLiteral("Файл превышает лимит офлайн-хранилища 500 МБ.");
const QString kCleared = QStringLiteral("Кэш очищен во время загрузки.");

// The second ":"-separated part of a key ("17" of "submission:17:40:…").
QString secondPart(const QString &key)
{
    return key.section(u':', 1, 1);
}

// Gives save() a task for its early refusal, so that its queue lambda can return a task on both
// branches without being a coroutine itself. The failure is a by-value parameter and so lives in
// this coroutine's frame.
QCoro::Task<TeacherResult<QString>> refused(TeacherFailure failure)
{
    co_return TeacherResult<QString>::fail(std::move(failure));
}

// A file's status as the trim needs it.
struct StoredStatus {
    QString path;
    qint64 size = 0;
    qint64 modified = 0; // ms since the epoch
};

// Every regular file of the directory deleted.
QCoro::Task<Done> deleteAllFilesIn(QString directory)
{
    // The directory is taken by value because it must outlive the caller's expression across the
    // awaits. A listing that fails ends the work before a file is deleted.
    QCoro::Task<TeacherResult<QStringList>> listing = TeacherOfflineFiles::regularFiles(directory);
    const TeacherResult<QStringList> files = co_await std::move(listing);
    if (files.isError())
        co_return Done::fail(files.error());
    QCoro::Task<Done> deleting = TeacherOfflineFiles::deletePaths(files.value());
    co_return co_await std::move(deleting);
}

// An empty job that removeAll() puts on the serial queue as a barrier: once it has run, the jobs
// queued before it are finished.
QCoro::Task<Done> fileQueueIdle()
{
    co_return Done::ok();
}

} // namespace

// The account context is kept by reference and must outlive the store. The coroutines below take
// holdOwner() into their frames so that the owner stays alive while they are suspended.
TeacherMaterialStore::TeacherMaterialStore(TeacherOfflineContext &account, std::shared_ptr<TeacherVault> vault,
                                           std::shared_ptr<const Clock> clock)
    : m_account(account)
    , m_vault(std::move(vault))
    , m_clock(std::move(clock))
{
}

Json TeacherMaterialStore::index() const
{
    // The result is a snapshot by value, so iterators into it survive an await, but it may be out
    // of date afterwards. Code that changes the index therefore works on the document inside a
    // vault update. A missing or malformed "files" counts as an empty index.
    Json files = m_vault->entry("files");
    return files.is_object() ? files : Json::object();
}

bool TeacherMaterialStore::holdsFiles() const
{
    // Judged by the index alone: orphan files on disk do not count, and an entry whose file has
    // gone still does.
    return !index().empty();
}

QCoro::Task<TeacherResult<QString>> TeacherMaterialStore::root()
{
    // After keepRoot() the answer no longer depends on the profiles or the stored metadata, which
    // may disappear during an account's removal.
    if (m_directory)
        co_return TeacherResult<QString>::ok(*m_directory);
    std::vector<qint64> ids;
    for (const TeacherProfile &profile : m_account.profiles())
        ids.push_back(profile.personId);
    const Json stored = m_account.meta();
    // Stays 0 when "moodleid" is missing or is not an integer, so a malformed value does not throw
    // here.
    qint64 moodleId = 0;
    if (const auto it = stored.find("moodleid"); it != stored.end() && it->is_number_integer())
        moodleId = it->get<qint64>();
    QCoro::Task<TeacherResult<QString>> making = TeacherOfflineFiles::root(std::move(ids), moodleId);
    co_return co_await std::move(making);
}

bool TeacherMaterialStore::fileMatchesDenial(const QString &fileKey, const QString &deniedKey)
{
    // Only the course number is taken from the denied key; what follows it is ignored.
    // "participants:5:2" therefore covers the files of course 5 just as "contents:5" does.
    static const QRegularExpression courseKey(QStringLiteral("^(contents|participants|assignments):(\\d+)(:|$)"));
    static const QRegularExpression submissionScope(
        QStringLiteral("^submission:[^:]+:[^:]+:user:[^:]+:group:[^:]+:attempt:[^:]+:"));
    // A denial of the course list as a whole covers each stored file, those of submissions
    // included.
    if (deniedKey == u"courses")
        return true;
    // "submissions:17" becomes the prefix "submission:17:". The closing colon matters: without it,
    // assignment part 17 would also cover "submission:170:…".
    if (deniedKey.startsWith(QLatin1String("submissions:")))
        return fileKey.startsWith(QStringLiteral("submission:") + secondPart(deniedKey) + u':');
    const QRegularExpressionMatch course = courseKey.match(deniedKey);
    if (!course.hasMatch())
        return false;
    // The colon again ends the number, so a denial for course 5 yields "5:" and leaves "51:…"
    // alone.
    const QString prefix = course.captured(2) + u':';
    if (fileKey.startsWith(prefix))
        return true;
    // A submission's file key carries its scope in front of the course number. For
    // "submission:17:40:user:3:group:0:attempt:1:5:…" the pattern consumes everything up to
    // "attempt:1:", and the rest, "5:…", is compared with the course prefix.
    const QRegularExpressionMatch scope = submissionScope.match(fileKey);
    return scope.hasMatch() && QStringView(fileKey).mid(scope.capturedLength()).startsWith(prefix);
}

Done TeacherMaterialStore::checkAccess(qint64 courseId, const std::optional<QString> &identityScope) const
{
    // Erasing is tested before the revocations, so an account on its way out reports that reason
    // even when the course is revoked too.
    if (m_account.erasing())
        return Done::fail(TeacherFailure::state(kErasing));
    const QString probe = (identityScope ? *identityScope + u':' : QString()) + QString::number(courseId) + QStringLiteral(":0:");
    const QSet<QString> revoked = m_vault->revocations();
    for (const QString &key : revoked) {
        if (fileMatchesDenial(probe, key))
            return Done::fail(ApiFailure(ApiFailureKind::forbidden, kRevokedFile));
    }
    return Done::ok();
}

QCoro::Task<TeacherResult<std::optional<QString>>> TeacherMaterialStore::localCopy(
    qint64 courseId, qint64 moduleId, TeacherCourseFile file, std::optional<QString> identityScope)
{
    using R = TeacherResult<std::optional<QString>>;
    // Taken before the first await and kept to the end of the coroutine, since `this` is used
    // again after the suspensions.
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    if (Done access = checkAccess(courseId, identityScope); access.isError())
        co_return R::fail(access.error());
    const std::string key = json::toStd(TeacherOfflineFiles::indexKey(courseId, moduleId, file, identityScope));
    const Json files = index();
    const auto entry = files.find(key);
    std::optional<QString> result;
    // With no entry, or one that is not a string, the result stays empty and the call still
    // succeeds. "Not stored" is an answer here, not a failure.
    if (entry != files.end() && entry->is_string()) {
        QCoro::Task<TeacherResult<QString>> rooting = root();
        const TeacherResult<QString> directory = co_await std::move(rooting);
        if (directory.isError())
            co_return R::fail(directory.error());
        // An index entry alone does not prove a usable file. The stored name is checked against
        // the directory and the expected size, and a copy that does not pass is reported as
        // absent, which makes saveJob() download it again.
        QCoro::Task<std::optional<QString>> checking = TeacherOfflineFiles::valid(
            directory.value(), json::toQString(entry->get_ref<const std::string &>()), file.filesize);
        result = co_await std::move(checking);
    }
    // Repeated because a revocation or an erasure may have arrived during the awaits above;
    // without it a path could be handed out after access was withdrawn.
    if (Done access = checkAccess(courseId, identityScope); access.isError())
        co_return R::fail(access.error());
    co_return R::ok(result);
}

QCoro::Task<TeacherResult<QString>> TeacherMaterialStore::save(qint64 courseId, qint64 moduleId, TeacherCourseFile file,
                                                               std::optional<QString> identityScope)
{
    using R = TeacherResult<QString>;
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // Read when save() is called, not when the job starts. If the cache generation moves while the
    // job waits behind others, the job is refused instead of filling the cleared cache again.
    const qint64 generation = m_account.cacheGeneration();
    QCoro::Task<R> queued = m_fileQueue.enqueue<R>([this, owner, generation, courseId, moduleId, file, identityScope]() {
        if (m_account.cacheGeneration() != generation)
            return refused(TeacherFailure::state(kCleared));
        return saveJob(courseId, moduleId, file, identityScope);
    });
    co_return co_await std::move(queued);
}

QCoro::Task<TeacherResult<QString>> TeacherMaterialStore::saveJob(qint64 courseId, qint64 moduleId,
                                                                  TeacherCourseFile file,
                                                                  std::optional<QString> identityScope)
{
    using R = TeacherResult<QString>;
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // These two are the job's own baseline. The checks after the download compare with them to
    // notice a clearing or a new Moodle session in the meantime.
    const qint64 cache = m_account.cacheGeneration();
    const qint64 session = m_account.moodleSessionGeneration();

    // The lookup happens inside the queued job, so a second save of the same file, waiting behind
    // the first, finds the finished copy and does not download it twice.
    QCoro::Task<TeacherResult<std::optional<QString>>> looking = localCopy(courseId, moduleId, file, identityScope);
    const TeacherResult<std::optional<QString>> existing = co_await std::move(looking);
    if (existing.isError())
        co_return R::fail(existing.error());
    if (existing.value())
        co_return R::ok(*existing.value());

    LiveTeacherRepository *backend = m_account.live();
    // Tested after the lookup, so a stored copy can be returned while offline. From here on a live
    // backend is required, and a sign-in still in progress counts as having none.
    if (!m_account.networkAvailable() || m_account.connectingMoodle() || !backend)
        co_return R::fail(TeacherFailure::state(kNeedsNetwork));
    const QString key = TeacherOfflineFiles::indexKey(courseId, moduleId, file, identityScope);

    QCoro::Task<TeacherResult<QString>> rooting = root();
    const TeacherResult<QString> directory = co_await std::move(rooting);
    if (directory.isError())
        co_return R::fail(directory.error());
    // The backend lives as long as the repository, which the job holds.
    TeacherOfflineFiles::Write write = [backend, file](QString target) { return backend->downloadMaterial(file, target); };
    QCoro::Task<R> downloading =
        TeacherOfflineFiles::download(directory.value(), courseId, moduleId, file, std::move(write), m_clock);
    const R downloaded = co_await std::move(downloading);
    if (downloaded.isError()) {
        const TeacherFailure failure = downloaded.error();
        // Failures that did not come from the API say nothing about access, so they are returned
        // without touching the revocations.
        if (!failure.isApiFailure())
            co_return R::fail(failure);
        // Must precede the denial below: a refusal that belongs to a session since replaced must
        // not revoke files for the new one.
        if (m_account.moodleSessionGeneration() != session)
            co_return R::fail(moodleSessionChangedFailure());
        // Only Moodle's own refusal (its answer's status) withdraws saved copies; an address
        // the app itself will not send the token to is not the site denying access.
        if (failure.apiFailure().kind() == ApiFailureKind::forbidden && failure.apiFailure().statusCode()) {
            // The denial is as narrow as the request. A scope "submission:17:40:…" yields
            // "submissions:17", while a file without a submission scope in course 5 yields
            // "contents:5". Both are forms that fileMatchesDenial() understands.
            const QString denied = identityScope && identityScope->startsWith(QLatin1String("submission:"))
                                       ? QStringLiteral("submissions:") + secondPart(*identityScope)
                                       : QStringLiteral("contents:") + QString::number(courseId);
            // Awaited so that the denial has been dealt with before the caller sees the failure.
            QCoro::Task<> denying = m_account.recordDenial(denied, failure.apiFailure());
            co_await std::move(denying);
        }
        co_return R::fail(failure);
    }
    const QString stored = downloaded.value();

    // Any failure from here on removes the downloaded file.
    const auto discard = [&stored]() {
        // The path is copied into the inner lambda because that one runs on another thread. The
        // error_code overload keeps a failed removal from throwing; the original failure is the
        // one worth reporting.
        return storage::runOffThread([stored]() {
            std::error_code ignored;
            std::filesystem::remove(nativeFsPath(stored), ignored);
            return true;
        });
    };
    // Captures by value because a copy travels into the vault update below. It is run three times:
    // after the download, inside the update and after the update, since the state may change at
    // each wait.
    const auto checks = [this, owner, cache, session, courseId, identityScope]() -> Done {
        if (m_account.moodleSessionGeneration() != session)
            return Done::fail(moodleSessionChangedFailure());
        if (Done access = checkAccess(courseId, identityScope); access.isError())
            return access;
        if (m_account.cacheGeneration() != cache)
            return Done::fail(TeacherFailure::state(kCleared));
        return Done::ok();
    };
    std::optional<TeacherFailure> failure;
    // A single file above the limit is refused before it is indexed. Otherwise trimJob() would
    // evict the older files one by one and still have to drop this one, as it exceeds the limit
    // alone.
    if (Done checked = checks(); checked.isError())
        failure = checked.error();
    else if (QFileInfo(stored).size() > kStoreLimit)
        failure = TeacherFailure::state(kOverLimit);
    if (!failure) {
        const std::string indexKey = json::toStd(key);
        const std::string name = json::toStd(QFileInfo(stored).fileName());
        QCoro::Task<TeacherDone> indexing = m_vault->tryUpdate([checks, indexKey, name](Json &doc) -> TeacherDone {
            // Checked at the moment of writing, before the document is touched, so a revocation
            // that came while the update was waiting cannot be followed by a new entry.
            if (Done checked = checks(); checked.isError())
                return checked;
            if (!doc.contains("files") || !doc["files"].is_object())
                doc["files"] = Json::object();
            // Only the file name is stored, not the path; readers join it with root(). An earlier
            // name under the same key is overwritten, and its file, if no other entry names it, is
            // an orphan for the next trim.
            doc["files"][indexKey] = name;
            return TeacherDone::ok();
        });
        const TeacherDone indexed = co_await std::move(indexing);
        if (indexed.isError())
            failure = indexed.error();
        else if (Done checked = checks(); checked.isError())
            failure = checked.error();
    }
    if (failure) {
        QCoro::Task<bool> removing = discard();
        co_await std::move(removing);
        co_return R::fail(*failure);
    }
    m_account.notify();
    // Calls trimJob() directly, not trim(). This job occupies the serial queue, so awaiting
    // another queued job from here would never finish. The trim's result is ignored because the
    // file is already saved.
    QCoro::Task<Done> trimming = trimJob();
    co_await std::move(trimming);
    co_return R::ok(stored);
}

QCoro::Task<Done> TeacherMaterialStore::removeRevoked(QString key)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    const Json files = index();
    std::vector<std::pair<std::string, std::string>> matches;
    QStringList names;
    for (const auto &[fileKey, name] : files.items()) {
        // Entries that are not strings name no file and are passed over.
        if (name.is_string() && fileMatchesDenial(json::toQString(fileKey), key)) {
            matches.emplace_back(fileKey, name.get<std::string>());
            names.append(json::toQString(name.get_ref<const std::string &>()));
        }
    }
    // With nothing matched, neither the directory nor the vault is touched.
    if (matches.empty())
        co_return Done::ok();
    QCoro::Task<TeacherResult<QString>> rooting = root();
    const TeacherResult<QString> directory = co_await std::move(rooting);
    if (directory.isError())
        co_return Done::fail(directory.error());
    // Files go before index entries here. If the deletion fails, the entries remain and a later
    // call with the same key finds the files again.
    QCoro::Task<Done> deleting = TeacherOfflineFiles::deleteNamed(directory.value(), names);
    const Done deleted = co_await std::move(deleting);
    if (deleted.isError())
        co_return deleted;
    QCoro::Task<TeacherDone> dropping = m_vault->update([matches](Json &doc) {
        if (!doc.contains("files") || !doc["files"].is_object())
            return;
        Json &indexed = doc["files"];
        for (const auto &[fileKey, name] : matches) {
            const auto it = indexed.find(fileKey);
            // The name is compared as well as the key: a save may have stored a new file under
            // this key during the deletion, and that newer entry has to stay.
            if (it != indexed.end() && it->is_string() && it->get_ref<const std::string &>() == name)
                indexed.erase(fileKey);
        }
    });
    co_return co_await std::move(dropping);
}

QCoro::Task<Done> TeacherMaterialStore::trim()
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // Queued because trimJob() takes a file without an index entry for an orphan, and a download
    // in progress is exactly that until saveJob() has indexed it.
    QCoro::Task<Done> queued = m_fileQueue.enqueue<Done>([this, owner]() { return trimJob(); });
    co_return co_await std::move(queued);
}

QCoro::Task<Done> TeacherMaterialStore::trimJob()
{
    // Must run as part of a queue job, either trim()'s or the tail of saveJob(). Two kinds of file
    // are deleted: those the index does not name, and the oldest named ones until the rest fits.
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    QCoro::Task<TeacherResult<QString>> rooting = root();
    const TeacherResult<QString> directory = co_await std::move(rooting);
    if (directory.isError())
        co_return Done::fail(directory.error());
    QCoro::Task<TeacherResult<QStringList>> listing = TeacherOfflineFiles::regularFiles(directory.value());
    const TeacherResult<QStringList> files = co_await std::move(listing);
    if (files.isError())
        co_return Done::fail(files.error());
    // File status is read off the thread because it touches the disk once per file; the paths are
    // copied into the task.
    QCoro::Task<std::vector<StoredStatus>> statting = storage::runOffThread([paths = files.value()]() {
        std::vector<StoredStatus> statuses;
        for (const QString &path : paths) {
            const QFileInfo info(path);
            statuses.push_back({path, info.size(), info.lastModified().toMSecsSinceEpoch()});
        }
        return statuses;
    });
    const std::vector<StoredStatus> statuses = co_await std::move(statting);

    QSet<QString> named;
    const Json indexed = index();
    for (const auto &[key, name] : indexed.items()) {
        if (name.is_string())
            named.insert(json::toQString(name.get_ref<const std::string &>()));
    }
    std::vector<StoredStatus> doomed;
    std::vector<StoredStatus> candidates;
    qint64 total = 0;
    for (const StoredStatus &status : statuses) {
        // Matching is by bare file name, the form the index stores. Orphans are doomed whatever
        // their size and do not count towards the total.
        if (named.contains(QFileInfo(status.path).fileName())) {
            candidates.push_back(status);
            total += status.size;
        } else {
            doomed.push_back(status);
        }
    }
    // Oldest modification first. Being stable, the sort leaves files with equal times in the order
    // of the listing.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const StoredStatus &a, const StoredStatus &b) { return a.modified < b.modified; });
    for (const StoredStatus &candidate : candidates) {
        // Three indexed files of 200 MiB make 600 MiB: the oldest is doomed, the total falls to
        // 400 MiB and the loop ends with two files kept.
        if (total <= kStoreLimit)
            break;
        doomed.push_back(candidate);
        total -= candidate.size;
    }
    // Saves a vault write when there is nothing to delete.
    if (doomed.empty())
        co_return Done::ok();
    std::set<std::string> doomedNames;
    QStringList paths;
    for (const StoredStatus &status : doomed) {
        doomedNames.insert(json::toStd(QFileInfo(status.path).fileName()));
        paths.append(status.path);
    }
    // Entries go before files here, the reverse of removeRevoked(). If the deletion then fails,
    // the files left over are orphans, which the next trim dooms again.
    QCoro::Task<TeacherDone> dropping = m_vault->update([doomedNames](Json &doc) {
        if (!doc.contains("files") || !doc["files"].is_object())
            return;
        Json kept = Json::object();
        // Rebuilt from the document's current state, not from the earlier snapshot, so entries
        // added since are kept. If several keys share a doomed name, they are all dropped.
        for (const auto &[key, name] : doc["files"].items()) {
            if (!name.is_string() || doomedNames.count(name.get<std::string>()) == 0)
                kept[key] = name;
        }
        doc["files"] = std::move(kept);
    });
    const TeacherDone dropped = co_await std::move(dropping);
    if (dropped.isError())
        co_return dropped;
    QCoro::Task<Done> deleting = TeacherOfflineFiles::deletePaths(paths);
    co_return co_await std::move(deleting);
}

QCoro::Task<TeacherMaterialStore::Totals> TeacherMaterialStore::totals()
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    QCoro::Task<TeacherResult<QString>> rooting = root();
    const TeacherResult<QString> directory = co_await std::move(rooting);
    // A failure to find or list the directory is reported as zero bytes and zero files; the caller
    // cannot tell it from an empty store.
    if (directory.isError())
        co_return Totals{};
    QCoro::Task<TeacherResult<QStringList>> listing = TeacherOfflineFiles::regularFiles(directory.value());
    const TeacherResult<QStringList> files = co_await std::move(listing);
    if (files.isError())
        co_return Totals{};
    QCoro::Task<Totals> measuring = storage::runOffThread([paths = files.value()]() {
        Totals measured;
        for (const QString &path : paths) {
            // This does not wait for the file queue, so a file may vanish between listing and
            // measuring. It then adds 0 bytes but is still counted.
            measured.bytes += QFileInfo(path).size();
            ++measured.count;
        }
        return measured;
    });
    co_return co_await std::move(measuring);
}

QCoro::Task<Done> TeacherMaterialStore::clear(TeacherVault::Mutate alongside)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // On the queue, so a running save or trim ends before the index and the directory are emptied.
    QCoro::Task<Done> queued =
        m_fileQueue.enqueue<Done>([this, owner, alongside]() { return clearJob(alongside); });
    co_return co_await std::move(queued);
}

QCoro::Task<Done> TeacherMaterialStore::clearJob(TeacherVault::Mutate alongside)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    QCoro::Task<TeacherResult<QString>> rooting = root();
    const TeacherResult<QString> directory = co_await std::move(rooting);
    // The directory is resolved before the vault is changed, so a failure here leaves the index
    // and the caller's data as they were.
    if (directory.isError())
        co_return Done::fail(directory.error());
    QCoro::Task<TeacherDone> emptying = m_vault->update([alongside](Json &doc) {
        // The caller's change runs first and "files" is replaced afterwards, so the index ends up
        // empty whatever `alongside` did to it.
        alongside(doc);
        doc["files"] = Json::object();
    });
    const TeacherDone emptied = co_await std::move(emptying);
    if (emptied.isError())
        co_return emptied;
    // Reached only after the index was emptied. Files that resist deletion are then orphans and
    // are not offered by localCopy().
    QCoro::Task<Done> deleting = deleteAllFilesIn(directory.value());
    co_return co_await std::move(deleting);
}

QCoro::Task<Done> TeacherMaterialStore::keepRoot()
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    if (m_directory)
        co_return Done::ok();
    QCoro::Task<TeacherResult<QString>> rooting = root();
    const TeacherResult<QString> directory = co_await std::move(rooting);
    if (directory.isError())
        co_return Done::fail(directory.error());
    // Nothing in this class resets the kept path, so it answers root() for the rest of the store's
    // life. A second keepRoot() returns early and keeps the first one.
    m_directory = directory.value();
    co_return Done::ok();
}

QCoro::Task<Done> TeacherMaterialStore::removeAll()
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // Waits for the jobs queued so far; without it a running save could write a file after the
    // directory was listed. Jobs queued later are not waited for.
    QCoro::Task<Done> draining = m_fileQueue.enqueue<Done>([]() { return fileQueueIdle(); });
    co_await std::move(draining);
    // Answers the path kept by keepRoot(). Without that call it would be computed from the
    // profiles and metadata present at this point. The vault's index is not touched here.
    QCoro::Task<TeacherResult<QString>> rooting = root();
    const TeacherResult<QString> directory = co_await std::move(rooting);
    if (directory.isError())
        co_return Done::fail(directory.error());
    QCoro::Task<Done> deleting = deleteAllFilesIn(directory.value());
    co_return co_await std::move(deleting);
}

} // namespace kelmor::teacher
