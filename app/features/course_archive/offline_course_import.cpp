/*
 * Turns a course archive into a local course in two readings of the same file. inspect reads it on
 * a worker and yields a preview, whose fingerprint and derived negative id then steer
 * importArchive. That call takes the lock on the id and lets _import extract into a staging
 * folder, build the row and manifest with _importedCourse, rename the folder into place, and save
 * the manifest before the row. After each wait the session snapshot is checked again, so work
 * begun in one session is not finished in another. Failures of the later steps meet at one
 * cleanup, which deletes the staging folder or, once renamed, the course folder.
 */
#include "features/course_archive/offline_course_import.h"

#include "core/async/stale_session_exception.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"
#include "core/storage/safe_delete.h"
#include "core/utils/file_paths.h"
#include "features/course_archive/offline_course_archive.h"
#include "features/offline_courses/course_activity_snapshot.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_course_policy.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <exception>

namespace kelmor {

namespace {

namespace importMessages = offline_course_import_messages;

// For refusals with a sentence of their own; failures coming from the store, the file system or
// the reader go through importFailed, which keeps their value as it is.
OfflineCourseImportResult importRefused(const char16_t *message)
{
    return OfflineCourseImportResult::fail(OfflineCourseStorageException{QString::fromUtf16(message)});
}

OfflineCourseImportResult importFailed(OfflineCourseFailure failure)
{
    return OfflineCourseImportResult::fail(std::move(failure));
}

// Looks up a key without throwing: a missing key, or an object that is no JSON object, gives a
// shared null. Lookups can therefore be nested, as in field(field(payload, "course"), "id"), with
// no check in between. The result is a reference into the object, so the object must outlive it;
// do not pass a temporary.
const Json &field(const Json &object, const char *key)
{
    static const Json null;
    if (!object.is_object())
        return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// A text field: the text, another value's compact JSON, `fallback` when absent or null.
QString textField(const Json &object, const char *key, const QString &fallback = QString())
{
    const Json &value = field(object, key);
    return value.is_null() ? fallback : offlineJsonText(value);
}

// Anything but a JSON integer counts as 0, so a missing value, "5" as text and 5.0 all give 0.
qint64 integerField(const Json &object, const char *key)
{
    const Json &value = field(object, key);
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

// Only an explicit false hides an item. A missing field, null or the text "false" leaves it
// visible.
bool visibleField(const Json &object)
{
    const Json &value = field(object, "visible");
    return !(value.is_boolean() && !value.get<bool>());
}

std::optional<DateTime> dateField(const Json &object, const char *key)
{
    const Json &value = field(object, key);
    // get_ref throws on a value of another type, so the type is tested first; a date given as a
    // number counts as no date.
    if (!value.is_string())
        return std::nullopt;
    return DateTime::tryParse(json::toQString(value.get_ref<const std::string &>()));
}

} // namespace

// The id is computed from m_reading, not from the parameter, which has been moved from by then.
// This relies on m_reading being declared before m_localId in the class, since members are
// initialised in declaration order. When no id can be derived from the fingerprint, -1 stands in.
CourseArchivePreview::CourseArchivePreview(CourseArchiveReading reading)
    : m_reading(std::move(reading)), m_localId(archiveLocalId(m_reading.fingerprint).value_or(-1))
{
}

std::optional<QString> CourseArchivePreview::exportedAt() const
{
    const Json &value = field(m_reading.payload, "exportedAt");
    // Stricter than textField: a number or an object here means no export date, not its JSON text.
    if (!value.is_string())
        return std::nullopt;
    return json::toQString(value.get_ref<const std::string &>());
}

QString CourseArchivePreview::fullname() const { return textField(field(m_reading.payload, "course"), "fullname"); }

// Does not rely on the archive's own flag alone. A true flag settles it, but with a false or
// missing flag the content still decides: one entry in "grades", or one assignment whose
// "progress" is not null, makes the answer true.
bool CourseArchivePreview::hasPersonalData() const
{
    const Json &privacy = field(m_reading.payload, "privacy");
    const Json &included = field(privacy, "personalLearningStateIncluded");
    if (included.is_boolean() && included.get<bool>())
        return true;
    const Json &learningState = field(m_reading.payload, "learningState");
    const Json &grades = field(learningState, "grades");
    if (grades.is_array() && !grades.empty())
        return true;
    const Json &assignments = field(learningState, "assignments");
    // Iterating a JSON object would visit its values as if they were assignments, so anything but
    // an array ends the search here.
    if (!assignments.is_array())
        return false;
    return std::any_of(assignments.begin(), assignments.end(), [](const Json &assignment) {
        return assignment.is_object() && !field(assignment, "progress").is_null();
    });
}

// Builds the row and the manifest in memory and touches no file. File paths are formed with the
// final courseDirectory although the files still lie in the staging folder at that time, so they
// become valid only after the rename.
ImportedCourse _importedCourse(const CourseArchiveReading &reading, qint64 localId, const QString &courseDirectory,
                               const DateTime &now)
{
    const Json &payload = reading.payload;
    const Json &course = field(payload, "course");
    // Maps the name inside the archive to the name the reader gave the file locally. Should an
    // archive path occur twice, the later entry wins, as insert replaces the value.
    QHash<QString, QString> localNames;
    for (const CourseArchiveFile &file : reading.files)
        localNames.insert(file.archivePath, file.localName);

    OfflineCourse row;
    row.courseId = localId;
    row.fullname = textField(course, "fullname");
    row.shortname = textField(course, "shortname");
    row.summary = textField(course, "summary");
    const Json &contacts = field(course, "contacts");
    // The row stores contacts as JSON text, and anything other than an array becomes an empty
    // list, so that the text always parses as an array.
    row.contactsJson = contacts.is_array() ? QString::fromUtf8(json::dump(contacts)) : QStringLiteral("[]");
    row.downloadedAt = now;

    QList<Json> manifestSections;
    // A missing "sections" gives the shared null, over which the loop makes no pass; the same
    // holds for the modules, files, assignments, grades and warnings below. Each section is built
    // twice in step: a typed one for the row and a JSON copy for the manifest.
    for (const Json &section : field(payload, "sections")) {
        OfflineCourseSection saved;
        saved.sectionId = integerField(section, "id");
        saved.name = textField(section, "name");
        saved.summary = textField(section, "summary");
        // The position comes from the order in the archive, not from a number stored there: the
        // size is read before the append, so the third section gets 2.
        saved.section = qint64(row.sections.size());
        saved.userVisible = visibleField(section);
        Json sectionCopy = section;
        // The copy starts with an empty module list, refilled below with the extended module
        // copies. Without this the original modules would stay in and each would appear twice.
        sectionCopy["modules"] = Json::array();
        for (const Json &module : field(section, "modules")) {
            OfflineModuleItem item;
            item.moduleId = integerField(module, "id");
            item.name = textField(module, "name");
            item.instance = integerField(module, "instance");
            item.modname = textField(module, "modname");
            item.modicon = QString();
            const Json &url = field(module, "url");
            if (url.is_string())
                item.url = json::toQString(url.get_ref<const std::string &>());
            item.userVisible = visibleField(module);
            // Counts all file records of the module, including links and files that were not
            // saved, so it equals the record's index in "files".
            qint64 position = 0;
            for (const Json &record : field(module, "files")) {
                OfflineModuleContent content;
                const QString type = textField(record, "type");
                content.type = type;
                content.filename = textField(record, "filename");
                content.filepath = textField(record, "filepath", QStringLiteral("/"));
                content.filesize = integerField(record, "filesize");
                content.mimetype = textField(record, "mimetype");
                content.timecreated = integerField(record, "timecreated");
                content.timemodified = integerField(record, "timemodified");
                const Json &downloadable = field(record, "downloadable");
                if (type == u"url")
                    content.fileurl = textField(record, "url");
                else if (downloadable.is_boolean() && downloadable.get<bool>())
                    content.fileurl = QStringLiteral("local-course://%1/%2/%3").arg(localId).arg(item.moduleId.value()).arg(position);
                else
                    content.fileurl = QString();
                const Json &archivePath = field(record, "archivePath");
                const Json &offline = field(record, "availableOffline");
                // A local path is set only when the record names an archive entry, says it is
                // available offline, and the reader really returned that entry. If one of these
                // fails, the record stays listed without a path.
                if (archivePath.is_string() && offline.is_boolean() && offline.get<bool>()) {
                    const auto local = localNames.constFind(json::toQString(archivePath.get_ref<const std::string &>()));
                    if (local != localNames.constEnd())
                        content.localPath = joinPath(courseDirectory, local.value());
                }
                item.contents.append(std::move(content));
                ++position;
            }
            saved.modules.append(std::move(item));
            Json moduleCopy = module;
            // The manifest's module copy carries the file records under "contents" as well as
            // under their original key "files". A module without files gets a null there.
            moduleCopy["contents"] = field(module, "files");
            sectionCopy["modules"].push_back(std::move(moduleCopy));
        }
        row.sections.append(std::move(saved));
        manifestSections.append(std::move(sectionCopy));
    }

    // Files the sender's archive lists but does not hold count as failed. With totalFiles 10 and 8
    // files read, the state is partial, with 8 downloaded and 2 failed; only 10 of 10 gives
    // complete.
    const qint64 extracted = reading.files.size();
    OfflineCourseManifest manifest;
    manifest.courseId = localId;
    manifest.fullname = row.fullname.value();
    manifest.shortname = row.shortname.value();
    manifest.remoteFingerprint = reading.fingerprint;
    manifest.state = QString::fromUtf16(extracted == reading.totalFiles ? offline_course_states::complete
                                                                        : offline_course_states::partial);
    manifest.totalFiles = reading.totalFiles;
    manifest.downloadedFiles = extracted;
    manifest.failedFiles = reading.totalFiles - extracted;
    // Both byte counts are the unpacked size of what was read, so they agree even when the state
    // is partial; missing files show only in the file counts.
    manifest.totalBytes = reading.unpackedBytes;
    manifest.downloadedBytes = reading.unpackedBytes;
    manifest.startedAt = now;
    manifest.completedAt = now;
    manifest.sections = manifestSections;
    for (const Json &activity : reading.activities) {
        // Activities pass through the snapshot type instead of being copied raw. One that does not
        // parse is dropped, and the import goes on without it.
        Result<CourseActivitySnapshot, QString> snapshot = CourseActivitySnapshot::fromJson(activity);
        if (snapshot)
            manifest.activities.append(snapshot.value().toJson(false));
    }
    const Json &learningState = field(payload, "learningState");
    for (const Json &assignment : field(learningState, "assignments")) {
        if (assignment.is_object())
            manifest.assignments.append(assignment);
    }
    for (const Json &grade : field(learningState, "grades")) {
        if (grade.is_object())
            manifest.grades.append(grade);
    }
    manifest.learningStateCheckedAt = dateField(learningState, "capturedAt");
    // Put in before the sender's own warnings, so an imported copy has at least this one and has
    // it first.
    manifest.learningStateWarnings.append(QString::fromUtf16(importMessages::importedWarning));
    for (const Json &warning : field(learningState, "warnings"))
        manifest.learningStateWarnings.append(offlineJsonText(warning));
    manifest.sourceCourseId = integerField(course, "id");
    // A "capturedAt" that is present and not null wins over "exportedAt", even if it then yields
    // no date: with the number 5 there, the result is empty and "exportedAt" is not tried.
    manifest.sourceExportedAt = field(payload, "capturedAt").is_null() ? dateField(payload, "exportedAt")
                                                                         : dateField(payload, "capturedAt");
    // This mark lets a later import recognise the copy as coming from the same archive, both for
    // an existing course and for a folder left without a row.
    manifest.importFingerprint = reading.fingerprint;
    return {std::move(row), std::move(manifest)};
}

OfflineCourseImportService::OfflineCourseImportService(std::shared_ptr<OfflineCourseRepository> repository,
                                                       std::shared_ptr<SessionScope> scope,
                                                       std::shared_ptr<StorageSpace> space)
    : m_repository(std::move(repository)), m_scope(std::move(scope)), m_space(std::move(space))
{
}

QCoro::Task<CourseArchivePreviewResult> OfflineCourseImportService::inspect(QString file)
{
    // A copy of the pointer keeps the scope alive while the worker runs, even if the service is
    // destroyed meanwhile.
    const std::shared_ptr<SessionScope> scope = m_scope;
    const SessionSnapshot snapshot = scope->requireSnapshot();
    // With neither a staging folder nor an expected fingerprint, this request is for looking only;
    // _import fills in both for the second reading.
    CourseArchiveRequest request{file, std::nullopt, std::nullopt};
    QCoro::Task<CourseArchiveReadResult> reading =
        storage::runOffThread([request = std::move(request)]() { return _readCourseArchive(request); });
    CourseArchiveReadResult result = co_await std::move(reading);
    // Checked before the result is looked at, so after a session change the caller gets the stale
    // session exception and not an error or preview belonging to the old session.
    scope->ensureCurrent(snapshot);
    if (!result)
        co_return CourseArchivePreviewResult::fail(std::move(result).error());
    co_return CourseArchivePreviewResult::ok(CourseArchivePreview(std::move(result).value()));
}

QCoro::Task<OfflineCourseImportResult> OfflineCourseImportService::importArchive(QString file,
                                                                                 CourseArchivePreview preview)
{
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    const OwnerId owner = snapshot.owner();
    const qint64 localId = preview.localId();
    // The id follows from the archive's fingerprint, so two imports of the same archive by one
    // owner meet at the same key. The acquire stands outside the try block: a refused call must
    // not release a lock that another operation holds.
    if (!OfflineCourseOperationLock::acquire(owner, localId))
        co_return importRefused(offline_course_busy_messages::import);
    try {
        QCoro::Task<OfflineCourseImportResult> work = _import(std::move(file), std::move(preview), snapshot);
        QCoro::Task<OfflineCourseImportResult> tracked = OfflineCourseOperationLock::track(owner, std::move(work));
        OfflineCourseImportResult result = co_await std::move(tracked);
        OfflineCourseOperationLock::release(owner, localId);
        co_return result;
    } catch (...) {
        // Covers exceptions such as a session change inside _import. Without the release the id
        // would stay locked and later imports of this archive would be refused as busy.
        OfflineCourseOperationLock::release(owner, localId);
        throw;
    }
}

QCoro::Task<OfflineCourseImportResult> OfflineCourseImportService::_import(QString file, CourseArchivePreview preview,
                                                                           SessionSnapshot snapshot)
{
    // Shared copies, as the service may be gone after a wait. m_space is used only before the
    // first suspension, and from then on no member is touched.
    const std::shared_ptr<SessionScope> scope = m_scope;
    const std::shared_ptr<OfflineCourseRepository> repository = m_repository;
    const qint64 localId = preview.localId();
    const OwnerId owner = snapshot.owner();
    const QString fingerprint = preview.fingerprint();

    // 2–4. The store, and a copy already there.
    if (!repository->isReady())
        co_return importRefused(importMessages::storeNotReady);
    storage::StoreResult<std::optional<OfflineCourse>> existing = repository->getCourse(localId);
    if (!existing)
        co_return importFailed(existing.error());
    scope->ensureCurrent(snapshot);
    if (existing.value()) {
        storage::StoreResult<std::optional<OfflineCourseManifest>> saved =
            OfflineCourseManifestStore::read(localId, snapshot.generation(), owner);
        if (!saved)
            co_return importFailed(saved.error());
        scope->ensureCurrent(snapshot);
        // Importing the same archive again succeeds and returns the existing row, writing nothing.
        // A different fingerprint under the same id, or a row whose manifest is missing, is a
        // conflict, and the existing copy stays untouched.
        if (saved.value() && saved.value()->importFingerprint == fingerprint)
            co_return OfflineCourseImportResult::ok(*existing.value());
        co_return importRefused(importMessages::conflict);
    }

    // 5–6. The course folder's place and the room for it.
    storage::StoreResult<QString> resolved = getOwnerOfflineCourseDirectory(owner, snapshot.generation(), localId, false);
    if (!resolved)
        co_return importFailed(resolved.error());
    const QString courseDirectory = resolved.value();
    // Only the parent is created here. The course folder must not exist yet, because the staging
    // folder is renamed to that very path.
    const QString parent = QFileInfo(courseDirectory).absolutePath();
    if (!QDir().mkpath(parent))
        co_return importFailed(storage::StoreError::fileSystem(QStringLiteral("The courses folder could not be created"), parent));
    QCoro::Task<std::optional<qint64>> asking = m_space->availableBytes(parent);
    const std::optional<qint64> available = co_await std::move(asking);
    scope->ensureCurrent(snapshot);
    // Unknown free space is treated like too little. The check comes before the staging folder is
    // made, so a refusal here has nothing to clean up.
    if (!available || *available < requiredOfflineStorageBytes({preview.unpackedBytes()}))
        co_return importRefused(importMessages::noSpace);

    // 7. The staging folder, new and ours alone.
    const QString stagePrefix = QStringLiteral(".import-%1-").arg(localId);
    QString stage;
    for (int attempt = 0; attempt < 8 && stage.isEmpty(); ++attempt) {
        const QString name = stagePrefix + QUuid::createUuid().toString(QUuid::Id128);
        // mkdir returns false for a folder that already exists, so success means a new one. A name
        // clash or a failure leads to another random name, eight tries at most.
        if (QDir(parent).mkdir(name))
            stage = joinPath(parent, name);
    }
    if (stage.isEmpty())
        co_return importFailed(storage::StoreError::fileSystem(QStringLiteral("The staging folder could not be created"), parent));

    // 8–15, cleaned up after whatever fails: the staging folder until it is moved, the
    // course folder after.
    bool moved = false;
    std::optional<OfflineCourseImportResult> result;
    // co_await is not allowed inside a catch handler, so the exception is kept here, the cleanup
    // awaited after the block, and the exception thrown again at the end.
    std::exception_ptr thrown;
    try {
        // 8. The second reading, which extracts.
        CourseArchiveRequest request{file, stage, fingerprint};
        QCoro::Task<CourseArchiveReadResult> reading =
            storage::runOffThread([request = std::move(request)]() { return _readCourseArchive(request); });
        CourseArchiveReadResult read = co_await std::move(reading);
        scope->ensureCurrent(snapshot);
        if (!read) {
            result = importFailed(std::move(read).error());
        } else {
            // 9. The row and the manifest.
            const DateTime now = DateTime::fromQDateTime(QDateTime::currentDateTime());
            ImportedCourse imported = _importedCourse(read.value(), localId, courseDirectory, now);

            // 10. A course folder left without a row by an earlier attempt.
            if (storage::fileEntryExists(courseDirectory)) {
                // Decides whether the leftover may go. Left by the same archive, or with no
                // manifest or no import fingerprint, it is deleted to make room for the rename;
                // with the fingerprint of another archive it stays and the import is refused. An
                // unreadable manifest also stops the import, with the folder kept.
                storage::StoreResult<std::optional<OfflineCourseManifest>> left =
                    OfflineCourseManifestStore::read(localId, snapshot.generation(), owner);
                if (!left) {
                    result = importFailed(left.error());
                } else if (left.value() && left.value()->importFingerprint
                           && *left.value()->importFingerprint != fingerprint) {
                    result = importRefused(importMessages::leftoverConflict);
                } else {
                    scope->ensureCurrent(snapshot);
                    QCoro::Task<Result<Unit, OfflineCourseFailure>> removal = _removeImportDirectory(courseDirectory, parent);
                    Result<Unit, OfflineCourseFailure> removed = co_await std::move(removal);
                    if (!removed)
                        result = importFailed(removed.error());
                }
            }
            // 11. Staging folders of earlier attempts at this archive.
            if (!result) {
                // The staging names start with a dot, which makes them hidden on Unix, so they
                // would not be listed without the Hidden flag.
                const QFileInfoList entries =
                    QDir(parent).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
                for (const QFileInfo &entry : entries) {
                    // Skips links, folders of other ids and the staging folder in use now. The
                    // lock on this id is held, so what remains under the prefix is not the work of
                    // another import holding that lock.
                    if (entry.isSymLink() || !entry.fileName().startsWith(stagePrefix)
                        || entry.absoluteFilePath() == QFileInfo(stage).absoluteFilePath())
                        continue;
                    scope->ensureCurrent(snapshot);
                    QCoro::Task<Result<Unit, OfflineCourseFailure>> removal =
                        _removeImportDirectory(entry.absoluteFilePath(), parent);
                    Result<Unit, OfflineCourseFailure> removed = co_await std::move(removal);
                    if (!removed) {
                        result = importFailed(removed.error());
                        break;
                    }
                }
            }
            if (!result) {
                // 12. One rename.
                scope->ensureCurrent(snapshot);
                // From here to the saved row nothing is awaited, so no other work on this thread's
                // event loop is let in between by a suspension.
                if (!QDir().rename(stage, courseDirectory)) {
                    result = importFailed(storage::StoreError::fileSystem(
                        QStringLiteral("The imported course could not be moved into place"), courseDirectory));
                } else {
                    // From now on the cleanup must aim at the course folder, as the staging path
                    // no longer exists. Set it before the writes below, which may fail or throw.
                    moved = true;
                    // 13. The manifest, then 14. the row.
                    const OfflineWriteGuard guard = [scope, snapshot]() { scope->ensureCurrent(snapshot); };
                    // The manifest goes first: if the program stops before the row is saved, the
                    // next import finds a folder without a row and clears it in step 10. A row
                    // without a manifest would instead be reported as a conflict each time.
                    storage::StoreResult<Unit> written =
                        OfflineCourseManifestStore::write(owner, snapshot.generation(), imported.manifest, guard);
                    if (!written) {
                        result = importFailed(written.error());
                    } else if (!repository->isReady()) {
                        // A store that closed meanwhile would take the row without a word.
                        result = importRefused(importMessages::storeNotReady);
                    } else {
                        storage::StoreResult<Unit> saved = repository->saveCourse(imported.row, snapshot);
                        result = saved ? OfflineCourseImportResult::ok(imported.row) : importFailed(saved.error());
                    }
                }
            }
        }
    } catch (...) {
        thrown = std::current_exception();
    }
    // Runs for an exception, a missing result and a failed one alike. What the cleanup itself
    // returns is dropped, so the caller learns the first failure, not a later one from deleting.
    if (thrown || !result || !*result) {
        QCoro::Task<Result<Unit, OfflineCourseFailure>> cleanup =
            _removeImportDirectory(moved ? courseDirectory : stage, parent);
        co_await std::move(cleanup);
    }
    if (thrown)
        std::rethrow_exception(thrown);
    co_return std::move(*result);
}

QCoro::Task<Result<Unit, OfflineCourseFailure>> OfflineCourseImportService::_removeImportDirectory(QString directory,
                                                                                                 QString parent)
{
    QCoro::Task<Result<Unit, OfflineCourseFailure>> removal =
        storage::runOffThread([directory, parent]() -> Result<Unit, OfflineCourseFailure> {
            const auto refusal = []() {
                return Result<Unit, OfflineCourseFailure>::fail(
                    OfflineCourseStorageException{QString::fromUtf16(importMessages::badDirectory)});
            };
            if (!storage::fileEntryExists(directory))
                return Result<Unit, OfflineCourseFailure>::ok(Unit{});
            const QFileInfo target(directory);
            // Both paths are resolved before they are compared, so a parent reached through a link
            // still matches. canonicalFilePath gives an empty text for a path that does not exist,
            // which the check below refuses.
            const QString resolvedParent = QFileInfo(parent).canonicalFilePath();
            const QString resolved = target.canonicalFilePath();
            // The resolved path must be the resolved parent plus the folder's own name. For the
            // parent "/a/courses", "/a/courses/-5" passes, while "/a/courses/-5/files" and
            // "/a/courses/../x" are refused, as they resolve to something other than
            // "/a/courses/files" and "/a/courses/x".
            if (target.isSymLink() || resolvedParent.isEmpty() || resolved.isEmpty()
                || resolved != joinPath(resolvedParent, target.fileName()))
                return refusal();
            storage::StoreResult<Unit> removed =
                storage::removeDirectoryInside(resolvedParent, resolved, QString::fromUtf16(importMessages::badDirectory));
            if (!removed) {
                // An error carrying the very message passed in above means the path was refused.
                // It is turned into the same exception type as the checks before it, while other
                // errors keep their details.
                if (removed.error().message == QString::fromUtf16(importMessages::badDirectory))
                    return refusal();
                return Result<Unit, OfflineCourseFailure>::fail(removed.error());
            }
            return Result<Unit, OfflineCourseFailure>::ok(Unit{});
        });
    Result<Unit, OfflineCourseFailure> result = co_await std::move(removal);
    co_return result;
}

// Built per session from the session's repository and scope plus the storage space service, so the
// snapshots it takes and the store it writes to belong together.
const state::Provider<OfflineCourseImportService> offlineCourseImportServiceProvider =
    state::sessionScoped(state::Provider<OfflineCourseImportService>{
        QStringLiteral("offlineCourseImportServiceProvider"),
        [](state::ProviderContainer &c) {
            return std::make_shared<OfflineCourseImportService>(c.read(offlineCourseRepositoryProvider),
                                                                c.read(sessionScopeProvider), c.read(storageSpaceProvider));
        },
    });

} // namespace kelmor
