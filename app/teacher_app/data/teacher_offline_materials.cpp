// The offline repository's material files (saved copies of course files and of the files
// of students' submissions, per account, at most 500 MiB together) and its grading
// definition read.

#include "core/storage/off_thread.h"
#include "core/utils/atomic_file.h"
#include "core/utils/file_paths.h"
#include "teacher_app/data/teacher_grading_definition_loader.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <set>

namespace kelmor::teacher {

namespace {

using Done = TeacherResult<std::monostate>;

// 500 × 1024 × 1024 bytes. It bounds a single download in saveMaterialJob() and the sum of the
// indexed files in trimFiles().
constexpr qint64 kStoreLimit = 524288000;

const QString kErasing = QStringLiteral("Данные аккаунта удаляются.");
const QString kRevokedFile = QStringLiteral("Доступ к сохранённым данным отозван. Обновите их при доступной связи.");
const QString kNeedsNetwork = QStringLiteral("Для загрузки файла нужен интернет и вход Moodle.");
const QString kOverLimit = QStringLiteral("Файл превышает лимит офлайн-хранилища 500 МБ.");
const QString kCleared = QStringLiteral("Кэш очищен во время загрузки.");
const QString kOtherAssignment = QStringLiteral("Критерии относятся к другому заданию. Обновите данные.");

// The second ":"-separated part of a key ("17" of "submission:17:40:…").
QString secondPart(const QString &key)
{
    // A key without ":" gives an empty text.
    return key.section(u':', 1, 1);
}

QCoro::Task<TeacherResult<QString>> refused(TeacherFailure failure)
{
    // Wraps a failure in a finished task, so that the queued lambda in saveMaterial() returns the
    // same type whether it refuses or starts the job.
    co_return TeacherResult<QString>::fail(std::move(failure));
}

// A file's status as the trim needs it.
struct StoredStatus {
    QString path;
    qint64 size = 0;
    qint64 modified = 0; // ms since the epoch
};

bool sameAssignment(const TeacherGradingDefinition &definition, const TeachingAssignment &assignment)
{
    // All three ids have to agree; a definition that shares only the course or the module belongs
    // to another assignment.
    return definition.courseId() == assignment.course && definition.assignmentId() == assignment.id
           && definition.moduleId() == assignment.cmid;
}

// The network step of the offline definition read.
QCoro::Task<TeacherResult<Json>> freshDefinition(OfflineTeacherRepository::Pointer self, TeacherRepository *backend,
                                                 TeachingAssignment assignment, qint64 connection)
{
    using R = TeacherResult<Json>;
    QCoro::Task<TeacherResult<TeacherGradingDefinition>> loading = backend->gradingDefinition(assignment);
    const TeacherResult<TeacherGradingDefinition> loaded = co_await std::move(loading);
    if (loaded.isError()) {
        // Other failures go back unchanged, with nothing recorded as denied; read() decides what
        // to do with them.
        if (!isTeacherGradingDefinitionModuleDenied(loaded.error()))
            co_return R::fail(loaded.error());
        // The account may have begun to be erased during the wait, and a denial must not be
        // written into data that is being removed.
        if (self->removing() || self->removed())
            co_return R::fail(TeacherFailure::state(kErasing));
        // A refusal meant for an earlier Moodle session says nothing about the rights of the
        // present one, so it is not recorded.
        if (self->moodleSessionGeneration() != connection)
            co_return R::fail(moodleSessionChangedFailure());
        // The refusal is recorded for the course contents, not just for this definition.
        // fileMatchesDenial() then applies it to the stored files of the same course as well.
        QCoro::Task<> denying =
            self->recordDenial(QStringLiteral("contents:") + QString::number(assignment.course), loaded.error().apiFailure());
        co_await std::move(denying);
        co_return R::fail(loaded.error());
    }
    const TeacherGradingDefinition &definition = loaded.value();
    // Checked before the JSON is handed back for storing, so another assignment's criteria are not
    // saved under this key.
    if (!sameAssignment(definition, assignment))
        co_return R::fail(ApiFailure(ApiFailureKind::contract, kOtherAssignment));
    // This step has to bring fresh data. A copy the backend took from its own cache would
    // otherwise be saved again as if it were new.
    if (definition.fromCache())
        co_return R::fail(ApiFailure(ApiFailureKind::contract, QStringLiteral("Сервер не подтвердил актуальность критериев.")));
    co_return R::ok(definition.toJson());
}

} // namespace

// --- Grading definitions ---------------------------------------------------------------------

QCoro::Task<TeacherResult<TeacherGradingDefinition>> OfflineTeacherRepository::gradingDefinition(TeachingAssignment assignment)
{
    using R = TeacherResult<TeacherGradingDefinition>;
    // Holds the repository through the waits below, even if the caller lets go of it.
    const Pointer self = shared_from_this();
    if (assignment.course <= 0 || assignment.cmid <= 0 || assignment.id <= 0)
        co_return R::fail(
            ApiFailure(ApiFailureKind::validation, QStringLiteral("Не удалось определить задание для просмотра критериев.")));
    // Course 17, module 40 and assignment 5 give "gradingDefinition:17:40:5".
    const QString key = QStringLiteral("gradingDefinition:%1:%2:%3").arg(assignment.course).arg(assignment.cmid).arg(assignment.id);
    // Taken before the read starts, so that freshDefinition() can tell whether the Moodle session
    // changed while the request was under way.
    const qint64 connection = m_moodleSessionGeneration;
    TeacherRepository *backend = m_backend.get();
    // The lambda only starts freshDefinition(), which takes its arguments by value; the running
    // coroutine therefore does not depend on the lambda's captures staying alive.
    QCoro::Task<TeacherResult<Json>> reading =
        read(key, [self, backend, assignment, connection] { return freshDefinition(self, backend, assignment, connection); });
    const TeacherResult<Json> value = co_await std::move(reading);
    if (value.isError())
        co_return R::fail(value.error());
    TeacherResult<TeacherGradingDefinition> definition = TeacherGradingDefinition::fromJson(value.value());
    if (definition.isError())
        co_return definition;
    // The check is repeated because the value may be a saved copy that never went through
    // freshDefinition() in this call.
    if (!sameAssignment(definition.value(), assignment))
        co_return R::fail(ApiFailure(ApiFailureKind::contract, kOtherAssignment));
    // When the read was answered from the saved copy, the definition is marked with the time of
    // that save, so the caller can tell it from a fresh one.
    const std::optional<TeacherReadInfo> info = readInfo(key);
    if (info && info->cached && info->saved)
        co_return definition.value().asCached(*info->saved);
    co_return definition;
}

// --- Material files --------------------------------------------------------------------------

Json OfflineTeacherRepository::fileIndex() const
{
    // A missing or malformed entry becomes an empty object, so callers can search and iterate
    // without checking the type.
    Json files = m_vault->entry("files");
    return files.is_object() ? files : Json::object();
}

QCoro::Task<TeacherResult<QString>> OfflineTeacherRepository::filesRoot()
{
    // A directory set on the repository takes precedence and is used as it is, without
    // TeacherOfflineFiles::root().
    if (m_filesDirectory)
        co_return TeacherResult<QString>::ok(*m_filesDirectory);
    std::vector<qint64> ids;
    for (const TeacherProfile &profile : profiles())
        ids.push_back(profile.personId);
    const Json stored = meta();
    // Stays 0 when the stored "meta" holds no integer "moodleid"; the directory name then ends in
    // "_moodle_0".
    qint64 moodleId = 0;
    if (const auto it = stored.find("moodleid"); it != stored.end() && it->is_number_integer())
        moodleId = it->get<qint64>();
    QCoro::Task<TeacherResult<QString>> making = TeacherOfflineFiles::root(std::move(ids), moodleId);
    co_return co_await std::move(making);
}

bool OfflineTeacherRepository::fileMatchesDenial(const QString &fileKey, const QString &deniedKey)
{
    // The course number has to end at ":" or at the end of the key, so "contents:17" and
    // "contents:17:x" both give course 17.
    static const QRegularExpression courseKey(QStringLiteral("^(contents|participants|assignments):(\\d+)(:|$)"));
    static const QRegularExpression submissionScope(
        QStringLiteral("^submission:[^:]+:[^:]+:user:[^:]+:group:[^:]+:attempt:[^:]+:"));
    // Losing the course list covers every stored file.
    if (deniedKey == u"courses")
        return true;
    // "submissions:9" covers the file keys that begin with "submission:9:", whatever course they
    // belong to. The closing ":" keeps assignment 90 out.
    if (deniedKey.startsWith(QLatin1String("submissions:")))
        return fileKey.startsWith(QStringLiteral("submission:") + secondPart(deniedKey) + u':');
    const QRegularExpressionMatch course = courseKey.match(deniedKey);
    if (!course.hasMatch())
        return false;
    // With the ":" added, a denial of course 17 matches "17:40:…" but not "170:40:…".
    const QString prefix = course.captured(2) + u':';
    if (fileKey.startsWith(prefix))
        return true;
    // A submission's file key carries its scope before the course, so the scope is cut off first.
    // In "submission:9:12:user:3:group:0:attempt:1:17:40:…" the rest is "17:40:…", which a denial
    // of course 17 covers.
    const QRegularExpressionMatch scope = submissionScope.match(fileKey);
    return scope.hasMatch() && QStringView(fileKey).mid(scope.capturedLength()).startsWith(prefix);
}

Done OfflineTeacherRepository::checkFileAccess(qint64 courseId, const std::optional<QString> &identityScope) const
{
    if (m_removing || m_removed)
        return Done::fail(TeacherFailure::state(kErasing));
    // The probe is the beginning of a file key. Denials look only at the scope and the course, so
    // module 0 can stand for any module: course 17 without a scope gives "17:0:", which
    // "contents:17" matches.
    const QString probe = (identityScope ? *identityScope + u':' : QString()) + QString::number(courseId) + QStringLiteral(":0:");
    const QSet<QString> revoked = m_vault->revocations();
    for (const QString &key : revoked) {
        if (fileMatchesDenial(probe, key))
            return Done::fail(ApiFailure(ApiFailureKind::forbidden, kRevokedFile));
    }
    return Done::ok();
}

QCoro::Task<TeacherResult<std::optional<QString>>> OfflineTeacherRepository::localMaterial(
    qint64 courseId, qint64 moduleId, TeacherCourseFile file, std::optional<QString> identityScope)
{
    using R = TeacherResult<std::optional<QString>>;
    const Pointer self = shared_from_this();
    // Access is checked before the index is read and again after the waits, because a denial or
    // the removal of the account may arrive between the two.
    if (Done access = checkFileAccess(courseId, identityScope); access.isError())
        co_return R::fail(access.error());
    const std::string key = json::toStd(TeacherOfflineFiles::indexKey(courseId, moduleId, file, identityScope));
    // A copy of the index, so `entry` stays valid through the waits below even if the vault's
    // document changes.
    const Json index = fileIndex();
    const auto entry = index.find(key);
    std::optional<QString> result;
    if (entry != index.end() && entry->is_string()) {
        QCoro::Task<TeacherResult<QString>> rooting = filesRoot();
        const TeacherResult<QString> directory = co_await std::move(rooting);
        if (directory.isError())
            co_return R::fail(directory.error());
        // A file that is gone or has the wrong size leaves `result` empty. The caller sees "not
        // stored" instead of a failure, and saveMaterialJob() then downloads it again.
        QCoro::Task<std::optional<QString>> checking = TeacherOfflineFiles::valid(
            directory.value(), json::toQString(entry->get_ref<const std::string &>()), file.filesize);
        result = co_await std::move(checking);
    }
    if (Done access = checkFileAccess(courseId, identityScope); access.isError())
        co_return R::fail(access.error());
    co_return R::ok(result);
}

QCoro::Task<TeacherResult<QString>> OfflineTeacherRepository::saveMaterial(qint64 courseId, qint64 moduleId,
                                                                          TeacherCourseFile file,
                                                                          std::optional<QString> identityScope)
{
    using R = TeacherResult<QString>;
    const Pointer self = shared_from_this();
    // Read when the save is requested, not when its turn comes. If the cache is cleared while the
    // job waits in the queue, the job is refused before it downloads anything.
    const qint64 generation = m_cacheGeneration;
    QCoro::Task<R> queued = m_fileQueue.enqueue<R>([self, generation, courseId, moduleId, file, identityScope]() {
        if (self->m_cacheGeneration != generation)
            return refused(TeacherFailure::state(kCleared));
        return self->saveMaterialJob(courseId, moduleId, file, identityScope);
    });
    co_return co_await std::move(queued);
}

QCoro::Task<TeacherResult<QString>> OfflineTeacherRepository::saveMaterialJob(qint64 courseId, qint64 moduleId,
                                                                             TeacherCourseFile file,
                                                                             std::optional<QString> identityScope)
{
    using R = TeacherResult<QString>;
    const Pointer self = shared_from_this();
    // Both generations are fixed before the first wait; the checks further down compare against
    // them to notice a cleared cache or a changed Moodle session.
    const qint64 cache = m_cacheGeneration;
    const qint64 session = m_moodleSessionGeneration;

    // Looking in the store first means that a second request for the same file, queued behind the
    // first, gets the copy just saved instead of downloading it again.
    QCoro::Task<TeacherResult<std::optional<QString>>> looking = localMaterial(courseId, moduleId, file, identityScope);
    const TeacherResult<std::optional<QString>> existing = co_await std::move(looking);
    if (existing.isError())
        co_return R::fail(existing.error());
    if (existing.value())
        co_return R::ok(*existing.value());

    LiveTeacherRepository *backend = live();
    // Evaluated after the wait above, so it reflects the present state. A stored copy has already
    // been returned by now, which is why being offline matters only for a new download.
    if (m_removing || m_removed || !m_backend || m_offline || m_networkFailed || m_connectingMoodle || !backend)
        co_return R::fail(TeacherFailure::state(kNeedsNetwork));
    const QString key = TeacherOfflineFiles::indexKey(courseId, moduleId, file, identityScope);

    QCoro::Task<TeacherResult<QString>> rooting = filesRoot();
    const TeacherResult<QString> directory = co_await std::move(rooting);
    if (directory.isError())
        co_return R::fail(directory.error());
    // The backend lives as long as this repository, which the job holds.
    TeacherOfflineFiles::Write write = [backend, file](QString target) { return backend->downloadMaterial(file, target); };
    QCoro::Task<R> downloading =
        TeacherOfflineFiles::download(directory.value(), courseId, moduleId, file, std::move(write), m_clock);
    const R downloaded = co_await std::move(downloading);
    if (downloaded.isError()) {
        const TeacherFailure failure = downloaded.error();
        // A failure on this device, such as a wrong size or a failed move, says nothing about
        // access and goes back as it is.
        if (!failure.isApiFailure())
            co_return R::fail(failure);
        // Comes before the denial is recorded, so that a refusal given to an old session does not
        // revoke copies under the new one.
        if (m_moodleSessionGeneration != session)
            co_return R::fail(moodleSessionChangedFailure());
        if (failure.apiFailure().kind() == ApiFailureKind::forbidden) {
            // The denial is as wide as the source of the file: a scope beginning "submission:9:"
            // gives "submissions:9", while a file of course 17 outside a submission gives
            // "contents:17".
            const QString denied = identityScope && identityScope->startsWith(QLatin1String("submission:"))
                                       ? QStringLiteral("submissions:") + secondPart(*identityScope)
                                       : QStringLiteral("contents:") + QString::number(courseId);
            QCoro::Task<> denying = recordDenial(denied, failure.apiFailure());
            co_await std::move(denying);
        }
        co_return R::fail(failure);
    }
    const QString stored = downloaded.value();

    // Any failure from here on removes the downloaded file.
    const auto discard = [&stored]() {
        // The path is copied into the worker's lambda, so the removal does not depend on the local
        // variable it came from.
        return storage::runOffThread([stored]() {
            std::error_code ignored;
            std::filesystem::remove(nativeFsPath(stored), ignored);
            return true;
        });
    };
    const auto checks = [self, cache, session, courseId, identityScope]() -> Done {
        // Run three times: after the download, inside the index update and once that update is
        // done. Each follows a wait during which the session, the access or the cache may have
        // changed.
        if (self->m_moodleSessionGeneration != session)
            return Done::fail(moodleSessionChangedFailure());
        if (Done access = self->checkFileAccess(courseId, identityScope); access.isError())
            return access;
        if (self->m_cacheGeneration != cache)
            return Done::fail(TeacherFailure::state(kCleared));
        return Done::ok();
    };
    std::optional<TeacherFailure> failure;
    // A file larger than the whole limit is refused here. If it were indexed, trimFiles() could
    // not get below the limit until it had dropped every older copy and then this one.
    if (Done checked = checks(); checked.isError())
        failure = checked.error();
    else if (QFileInfo(stored).size() > kStoreLimit)
        failure = TeacherFailure::state(kOverLimit);
    if (!failure) {
        const std::string indexKey = json::toStd(key);
        const std::string name = json::toStd(QFileInfo(stored).fileName());
        QCoro::Task<TeacherDone> indexing = m_vault->tryUpdate([checks, indexKey, name](Json &doc) -> TeacherDone {
            // Checked right before the entry is written, so a denial or a clearing that came in
            // since the last check keeps the name out of the index.
            if (Done checked = checks(); checked.isError())
                return checked;
            if (!doc.contains("files") || !doc["files"].is_object())
                doc["files"] = Json::object();
            // Only the file name is stored; the directory is found anew through filesRoot() on
            // each use. If the key already had an entry, its former file loses its name in the
            // index, and trimFiles() removes it unless another key names it.
            doc["files"][indexKey] = name;
            return TeacherDone::ok();
        });
        const TeacherDone indexed = co_await std::move(indexing);
        if (indexed.isError())
            failure = indexed.error();
        else if (Done checked = checks(); checked.isError())
            failure = checked.error();
    }
    // If the last check failed, the index may already hold the name. The entry then points to a
    // missing file, which localMaterial() reports as not stored.
    if (failure) {
        QCoro::Task<bool> removing = discard();
        co_await std::move(removing);
        co_return R::fail(*failure);
    }
    notify();
    // Called directly and not through trimStoredFiles(): this job already runs from the file
    // queue, and waiting there for a later entry could block it. The result is not looked at, so a
    // failed trim does not turn a finished save into a failure.
    QCoro::Task<Done> trimming = trimFiles();
    co_await std::move(trimming);
    co_return R::ok(stored);
}

QCoro::Task<Done> OfflineTeacherRepository::removeRevokedFiles(QString key)
{
    const Pointer self = shared_from_this();
    const Json index = fileIndex();
    // Key and name are kept together, so that the update below can tell whether an entry still
    // names the file that was deleted.
    std::vector<std::pair<std::string, std::string>> matches;
    QStringList names;
    for (const auto &[fileKey, name] : index.items()) {
        if (name.is_string() && fileMatchesDenial(json::toQString(fileKey), key)) {
            matches.emplace_back(fileKey, name.get<std::string>());
            names.append(json::toQString(name.get_ref<const std::string &>()));
        }
    }
    // Returning here also avoids filesRoot(), which may create the account directory for nothing.
    if (matches.empty())
        co_return Done::ok();
    QCoro::Task<TeacherResult<QString>> rooting = filesRoot();
    const TeacherResult<QString> directory = co_await std::move(rooting);
    if (directory.isError())
        co_return Done::fail(directory.error());
    // The files go first and the index entries after. If a deletion fails, the entries remain, and
    // a later call can find the files through them.
    QCoro::Task<Done> deleting = TeacherOfflineFiles::deleteNamed(directory.value(), names);
    const Done deleted = co_await std::move(deleting);
    if (deleted.isError())
        co_return deleted;
    QCoro::Task<TeacherDone> dropping = m_vault->update([matches](Json &doc) {
        if (!doc.contains("files") || !doc["files"].is_object())
            return;
        Json &files = doc["files"];
        for (const auto &[fileKey, name] : matches) {
            const auto it = files.find(fileKey);
            // An entry is dropped only while it still holds the deleted name. A save that put a
            // new file under the same key during the waits keeps its entry.
            if (it != files.end() && it->is_string() && it->get_ref<const std::string &>() == name)
                files.erase(fileKey);
        }
    });
    co_return co_await std::move(dropping);
}

QCoro::Task<Done> OfflineTeacherRepository::trimStoredFiles()
{
    const Pointer self = shared_from_this();
    // The queue is shared with saveMaterial(). A trim deletes files the index does not name, and a
    // download is such a file until its entry is written, so a trim must not run in the middle of
    // a save.
    QCoro::Task<Done> queued = m_fileQueue.enqueue<Done>([self]() { return self->trimFiles(); });
    co_return co_await std::move(queued);
}

QCoro::Task<Done> OfflineTeacherRepository::trimFiles()
{
    const Pointer self = shared_from_this();
    QCoro::Task<TeacherResult<QString>> rooting = filesRoot();
    const TeacherResult<QString> directory = co_await std::move(rooting);
    if (directory.isError())
        co_return Done::fail(directory.error());
    QCoro::Task<TeacherResult<QStringList>> listing = TeacherOfflineFiles::regularFiles(directory.value());
    const TeacherResult<QStringList> files = co_await std::move(listing);
    if (files.isError())
        co_return Done::fail(files.error());
    // Size and time are read on the worker too, since each file needs a call to the file system.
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
    // The index is read after the directory has been listed, so a name entered during those waits
    // already counts as in use.
    const Json index = fileIndex();
    for (const auto &[key, name] : index.items()) {
        if (name.is_string())
            named.insert(json::toQString(name.get_ref<const std::string &>()));
    }
    std::vector<StoredStatus> doomed;
    std::vector<StoredStatus> candidates;
    qint64 total = 0;
    for (const StoredStatus &status : statuses) {
        // Files no index entry names, including ".part" files left behind, are removed whatever
        // the total is, and their size does not count towards it.
        if (named.contains(QFileInfo(status.path).fileName())) {
            candidates.push_back(status);
            total += status.size;
        } else {
            doomed.push_back(status);
        }
    }
    // Oldest modification first, so the newest copies survive longest; files with equal times keep
    // the order of the listing.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const StoredStatus &a, const StoredStatus &b) { return a.modified < b.modified; });
    for (const StoredStatus &candidate : candidates) {
        // Three indexed files of 200 MiB make 600 MiB: the oldest goes, 400 MiB remain and the
        // loop stops. A total exactly at the limit is kept.
        if (total <= kStoreLimit)
            break;
        doomed.push_back(candidate);
        total -= candidate.size;
    }
    if (doomed.empty())
        co_return Done::ok();
    std::set<std::string> doomedNames;
    QStringList paths;
    for (const StoredStatus &status : doomed) {
        doomedNames.insert(json::toStd(QFileInfo(status.path).fileName()));
        paths.append(status.path);
    }
    // Here the index is changed before the files, the reverse of removeRevokedFiles(). If a
    // deletion then fails, the file is left without an entry, and the next trim picks it up again.
    QCoro::Task<TeacherDone> dropping = m_vault->update([doomedNames](Json &doc) {
        if (!doc.contains("files") || !doc["files"].is_object())
            return;
        Json kept = Json::object();
        for (const auto &[key, name] : doc["files"].items()) {
            // All keys that share a removed name go together. Entries that are not text name no
            // file and stay as they are.
            if (!name.is_string() || doomedNames.count(name.get<std::string>()) == 0)
                kept[key] = name;
        }
        doc["files"] = std::move(kept);
    });
    const TeacherDone dropped = co_await std::move(dropping);
    // Without the saved index the files must stay, or its entries would point to copies that no
    // longer exist.
    if (dropped.isError())
        co_return dropped;
    // The paths come straight from regularFiles(), which is what deletePaths() relies on, as it
    // checks nothing itself.
    QCoro::Task<Done> deleting = TeacherOfflineFiles::deletePaths(paths);
    co_return co_await std::move(deleting);
}

} // namespace kelmor::teacher
