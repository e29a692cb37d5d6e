// Saving a course with its files for work without a network: the structure and activities
// first, then every file streamed to disk one after the other, reusing the files of the
// earlier copy that are still right, and the earlier copy put back when an update does
// not finish.

#include "features/offline_courses/offline_course_download.h"
#include "features/offline_courses/offline_course_service.h"

#include "core/async/stale_session_exception.h"
#include "core/network/http_client.h"
#include "core/utils/private_files.h"
#include "core/storage/app_storage_paths.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_course_policy.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/offline_file_policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace kelmor {

namespace dlmsg = offline_download_messages;

// --- Values ---------------------------------------------------------------------------------

double OfflineCourseProgress::fraction() const
{
    // A course without files counts as finished, which also keeps the division below from a zero
    // total.
    if (totalFiles < 1)
        return 1.0;
    // With 3 of 4 files this gives 0.75. The clamp keeps the bar within its range even if the
    // counts disagree.
    return std::clamp(double(downloadedFiles) / double(totalFiles), 0.0, 1.0);
}

QString OfflineCourseDownloadResult::userMessage() const
{
    const QString total = QString::number(totalFiles);
    const QString downloaded = QString::number(downloadedFiles);
    // The order of these cases matters. No files at all is checked first, then total failure, then
    // partial failure, so that the messages for a save or an update are reached only when nothing
    // failed.
    if (totalFiles == 0)
        return QStringLiteral("Курс сохранён. Файлов для загрузки нет.");
    if (failedFiles > 0 && downloadedFiles < 1)
        return QStringLiteral("Не удалось загрузить ни один из %1 файлов.").arg(total);
    if (failedFiles > 0)
        return QStringLiteral("Курс сохранён частично: %1 из %2 файлов. Не загружено: %3.")
            .arg(downloaded, total, QString::number(failedFiles));
    // An update is recognised by its counts. A first save reports 0 new files, so it falls through
    // to the plain saved message, and so does an update that found nothing different.
    if (newFiles > 0 || changedFiles > 0)
        return QStringLiteral("Курс обновлён: %1 из %2 файлов.").arg(downloaded, total);
    return QStringLiteral("Курс сохранён: %1 из %2 файлов.").arg(downloaded, total);
}

QString dlmsg::notEnoughSpace(qint64 needed, qint64 available)
{
    return QStringLiteral("Недостаточно свободного места: нужно %1, доступно %2.")
        .arg(OfflineCourseService::_formatBytes(needed), OfflineCourseService::_formatBytes(available));
}

QString dlmsg::fileFailed(const QString &filename)
{
    return QStringLiteral("Не удалось скачать %1.").arg(filename);
}

QString OfflineCourseService::_formatBytes(qint64 bytes)
{
    constexpr qint64 mebibyte = 1048576;
    // From one mebibyte on, one decimal is shown: 1572864 bytes give 1.5.
    if (bytes >= mebibyte)
        return QString::number(double(bytes) / double(mebibyte), 'f', 1) + QStringLiteral(" МБ");
    // Smaller sizes are rounded up to whole kibibytes, so that 1 byte shows as 1 and 1025 bytes as
    // 2, never as 0. Zero and negative sizes show as 0.
    const qint64 kibibytes = bytes <= 0 ? 0 : (bytes + 1023) / 1024;
    return QString::number(kibibytes) + QStringLiteral(" КБ");
}

QString OfflineCourseService::_targetFile(const QString &directory, qint64 sectionId, qint64 moduleId,
                                          const OfflineModuleContent &content)
{
    // Only a short ending of Latin letters and digits is taken over: "notes.tar.gz" gives ".gz",
    // while a name without such an ending gives none. No other part of the remote name is copied
    // as it stands into the path.
    static const QRegularExpression extension(QStringLiteral("\\.[A-Za-z0-9]{1,12}$"));
    const QRegularExpressionMatch match = extension.match(content.filename.value());
    // The name depends on nothing but the section, the module and the file's key. Section 3,
    // module 17 and "a.pdf" give "3_17_", the key and ".pdf". A later run therefore computes the
    // same name and can find a file that an interrupted run left behind. Changing this scheme
    // would make such files unrecognisable.
    const QString name = QString::number(sectionId) + u'_' + QString::number(moduleId) + u'_'
        + storedOfflineFileKey(content) + (match.hasMatch() ? match.captured(0) : QString());
    return QDir(directory).filePath(name);
}

// --- The run --------------------------------------------------------------------------------

namespace {

// How often a run writes its row and manifest while files succeed.
constexpr Duration kProgressWriteInterval = std::chrono::seconds(1);

// A failure the run hands up to the caller: thrown inside the run so that every step can
// end it, caught where the earlier copy is put back.
struct DownloadAbort {
    // Holds the failure that _downloadPreservingPreviousCopy returns as a value after it has
    // restored the earlier copy. Other exceptions, such as the end of the session, are not turned
    // into a result there.
    OfflineCourseDownloadFailure failure;
};

[[noreturn]] void abortDownload(OfflineCourseDownloadFailure failure)
{
    throw DownloadAbort{std::move(failure)};
}

[[noreturn]] void abortDownloadWithMessage(const QString &message)
{
    abortDownload(OfflineCourseStorageException{message});
}

// One file that belongs in the course directory; `content` points into the new row.
struct DownloadCandidate {
    // The ids are kept beside the content because _targetFile builds the file name from them.
    qint64 sectionId = 0;
    qint64 moduleId = 0;
    // This points into the lists of the row being built. Once the candidates are collected, that
    // row must not gain or lose sections, modules or contents, or the pointer would dangle.
    OfflineModuleContent *content = nullptr;
    // Set when a valid copy is already on disk; the transfer loop then skips the file.
    std::optional<QString> reused;
};

OfflineModuleContent offlineContentOf(const ModuleContent &content)
{
    // The local path is left unset on purpose: it is filled in later, when a file on disk has been
    // checked or a transfer has succeeded. A path carried along here would pass for a saved file.
    OfflineModuleContent out;
    out.type = content.type;
    out.filename = content.filename;
    out.filepath = content.filepath;
    out.filesize = content.filesize;
    out.fileurl = content.fileurl;
    out.mimetype = content.mimetype;
    out.timecreated = content.timecreated;
    out.timemodified = content.timemodified;
    return out;
}

OfflineCourse offlineRowOf(const Course &course, const QList<CourseSection> &sections, const DateTime &now)
{
    OfflineCourse row;
    row.courseId = course.id;
    row.fullname = course.fullname;
    row.shortname = course.shortname;
    row.summary = course.summary;
    Json contacts = Json::array();
    for (const CourseContact &contact : course.contacts)
        contacts.push_back(contact.toJson());
    // The contacts are stored as one JSON text within the row, an empty array when there are none.
    row.contactsJson = QString::fromUtf8(json::dump(contacts));
    row.downloadedAt = now;
    for (const CourseSection &section : sections) {
        OfflineCourseSection outSection;
        outSection.sectionId = section.id;
        outSection.name = section.name;
        outSection.summary = section.summary;
        outSection.section = section.section;
        outSection.userVisible = section.uservisible;
        for (const ModuleItem &module : section.modules) {
            OfflineModuleItem outModule;
            outModule.moduleId = module.id;
            outModule.url = module.url;
            outModule.name = module.name;
            outModule.instance = module.instance;
            outModule.modname = module.modname;
            outModule.modicon = module.modicon;
            outModule.userVisible = module.uservisible;
            for (const ModuleContent &content : module.contents)
                outModule.contents.append(offlineContentOf(content));
            outSection.modules.append(std::move(outModule));
        }
        row.sections.append(std::move(outSection));
    }
    return row;
}

QString restoredCopyError(const OfflineCourseDownloadFailure &failure)
{
    // A storage refusal, such as too little space, keeps its own text, because it tells the
    // student what stands in the way. The other failures get the general note that the earlier
    // copy was kept.
    if (const auto *refusal = std::get_if<OfflineCourseStorageException>(&failure))
        return refusal->message;
    return QString::fromUtf16(dlmsg::updateKept);
}

void removeDownloadFile(const QString &path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

bool isRedirectStatus(int status)
{
    // Statuses such as 300 and 304 are not followed. In _transferFile they then fail the success
    // check and count as an error for that file.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// Everything one run keeps between its steps.
struct OfflineCourseService::DownloadRun {
    // The snapshot taken at the start is used for the whole run, so that the later checks compare
    // against the session that asked for the download.
    SessionSnapshot snapshot;
    Course course;
    std::function<void(double)> onFraction;
    std::function<void(const OfflineCourseProgress &)> onProgress;
    // The manifest lives here and not in the coroutine's locals, because the progress callback
    // reads its counts through the shared run.
    OfflineCourseManifest manifest;
};

// The entry point: it refuses what cannot be downloaded, holds the course's lock for the whole run
// and passes the work to _downloadPreservingPreviousCopy. Refusals come back as values; the end of
// the session leaves as an exception.
QCoro::Task<OfflineCourseDownload> OfflineCourseService::downloadAndSaveCourse(
    Course course, std::function<void(double)> onFraction, std::function<void(const OfflineCourseProgress &)> onProgress)
{
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    // Negative ids mark imported copies, which have no course on the site to load from. They are
    // turned away before the lock is taken, so there is nothing to release.
    if (course.id < 0)
        co_return OfflineCourseDownload::fail(OfflineCourseStorageException{QString::fromUtf16(dlmsg::importedCourse)});
    const OwnerId owner = snapshot.owner();
    const qint64 courseId = course.id;
    // One operation per owner and course: a second call while the first runs gets the busy message
    // at once instead of waiting.
    if (!OfflineCourseOperationLock::acquire(owner, courseId))
        co_return OfflineCourseDownload::fail(
            OfflineCourseStorageException{QString::fromUtf16(offline_course_busy_messages::download)});
    try {
        // The course is moved into the run here, so its id had to be copied out beforehand; the
        // lock needs it on both ways out.
        auto run = std::make_shared<DownloadRun>(
            DownloadRun{snapshot, std::move(course), std::move(onFraction), std::move(onProgress), {}});
        QCoro::Task<OfflineCourseDownload> work = _downloadPreservingPreviousCopy(run);
        QCoro::Task<OfflineCourseDownload> tracked = OfflineCourseOperationLock::track(owner, std::move(work));
        OfflineCourseDownload result = co_await std::move(tracked);
        // The lock must be released on success and on exception alike. If either path missed it,
        // later downloads of this course would be refused as busy.
        OfflineCourseOperationLock::release(owner, courseId);
        co_return result;
    } catch (...) {
        OfflineCourseOperationLock::release(owner, courseId);
        throw;
    }
}

// Reads the earlier copy before anything is changed, runs the download and, if it fails, writes
// that copy back. The failure is returned in either case; restoring does not turn it into a
// success.
QCoro::Task<OfflineCourseDownload> OfflineCourseService::_downloadPreservingPreviousCopy(std::shared_ptr<DownloadRun> run)
{
    QPointer<OfflineCourseService> self(this);
    // The scope and the repository are held by shared pointers, since the service itself may be
    // gone when the download returns.
    const std::shared_ptr<SessionScope> scope = m_scope;
    const std::shared_ptr<OfflineCourseRepository> repository = m_repository;
    const SessionSnapshot snapshot = run->snapshot;
    const qint64 courseId = run->course.id;

    const storage::StoreResult<std::optional<OfflineCourse>> previousRow = repository->getCourse(courseId);
    // If the earlier row cannot be read, the run stops here, because it could not be put back
    // later.
    if (previousRow.isError())
        co_return OfflineCourseDownload::fail(previousRow.error());
    const std::optional<OfflineCourseManifest> previousManifest = readCourseSnapshot(courseId);
    scope->ensureCurrent(snapshot);

    std::optional<OfflineCourseDownloadFailure> failure;
    OfflineCourseDownloadResult result;
    try {
        QCoro::Task<OfflineCourseDownloadResult> downloading = _downloadAndSaveCourse(run);
        result = co_await std::move(downloading);
        // An update with even one failed file counts as failed. With 9 of 10 files loaded, the
        // student keeps the earlier copy; a first save with the same outcome is returned as a
        // partial success. The throw sits inside the try so that the catch below takes it.
        if (previousRow.value() && result.failedFiles > 0)
            abortDownloadWithMessage(QString::fromUtf16(dlmsg::updateIncomplete));
    } catch (DownloadAbort &abort) {
        failure = std::move(abort.failure);
    }
    if (!failure)
        co_return OfflineCourseDownload::ok(result);

    // A session that ended meanwhile restores nothing.
    if (!self)
        throw StaleSessionException::instance();
    // The restore must not write into the store of a session that has replaced this one, so the
    // check comes before the first write.
    scope->ensureCurrent(snapshot);
    // After a first save there is nothing to restore, and whatever it had written stays as the
    // partial copy.
    if (previousRow.value()) {
        const storage::StoreResult<Unit> restored = repository->saveCourse(*previousRow.value(), snapshot);
        // The manifest is put back only after the row, and only if the row was saved, so that it
        // does not describe a copy that is not there. The one thing changed in it is the last
        // error.
        if (restored.isOk() && previousManifest) {
            OfflineCourseManifest kept = *previousManifest;
            kept.lastError = restoredCopyError(*failure);
            const storage::StoreResult<Unit> written = OfflineCourseManifestStore::write(
                snapshot.owner(), snapshot.generation(), kept, [scope, snapshot]() { scope->ensureCurrent(snapshot); });
            Q_UNUSED(written); // the failure that ended the run is what the student reads
        }
    }
    co_return OfflineCourseDownload::fail(std::move(*failure));
}

// Does the work in a fixed order: structure, activities, learning state, comparison with the
// earlier copy, space check, transfers, final writes and clean-up. Failures that end the run are
// thrown as DownloadAbort; single files that fail are counted in the result.
QCoro::Task<OfflineCourseDownloadResult> OfflineCourseService::_downloadAndSaveCourse(std::shared_ptr<DownloadRun> run)
{
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<SessionScope> scope = m_scope;
    const std::shared_ptr<ElearningApiClient> client = m_client;
    const std::shared_ptr<OfflineCourseRepository> repository = m_repository;
    const SessionSnapshot snapshot = run->snapshot;
    const OwnerId owner = snapshot.owner();
    const qint64 generation = snapshot.generation();
    const qint64 courseId = run->course.id;
    // This check has to follow each wait, since the session may have ended or the service gone in
    // the meantime. The same check is handed to the manifest store as its write guard.
    const auto check = [self, scope, snapshot]() { ensureLive(self, *scope, snapshot); };
    const OfflineWriteGuard guard = check;

    // The structure of the course, its activities and the learning state.
    QCoro::Task<MoodleResult<RemoteCourseSnapshot>> loading = _loadRemoteSnapshot(courseId, snapshot, false);
    const MoodleResult<RemoteCourseSnapshot> remote = co_await std::move(loading);
    check();
    // Nothing has been written yet at this point, so a failure here leaves the disk as it was.
    if (remote.isError())
        abortDownload(remote.error().toApiFailure());

    QList<CourseActivitySnapshot> captured;
    QHash<qint64, CourseActivitySnapshot> capturedById;
    for (const CourseSection &section : remote.value().sections) {
        for (const ModuleItem &module : section.modules) {
            QCoro::Task<CourseActivitySnapshot> capturing = self->captureActivity(courseId, module, false);
            CourseActivitySnapshot activity = co_await std::move(capturing);
            check();
            // A lost connection stops the run at once. Going on would save the remaining
            // activities as if they had nothing in them.
            if (activity.networkUnavailable)
                abortDownload(ApiFailure(ApiFailureKind::network, QString::fromUtf16(dlmsg::connectionLost)));
            // The map serves the lookup by module id below, the list keeps the order for the
            // writes. The activity is copied into the map before it is moved into the list.
            capturedById.insert(module.id, activity);
            captured.append(std::move(activity));
        }
    }

    const QList<CourseSection> sections = _copySections(remote.value().sections, [&](const ModuleItem &module) {
        QList<ModuleContent> list = module.contents;
        // The files found inside an activity are added to those the module lists, and the
        // identities keep a file that appears in both from being downloaded twice. If the module
        // lists A and B and the activity has B and C, the result is A, B, C.
        QSet<QString> identities;
        for (const ModuleContent &content : list)
            identities.insert(offlineRemoteFileIdentity(content));
        const auto activity = capturedById.constFind(module.id);
        if (activity != capturedById.constEnd()) {
            for (const ModuleContent &file : activity->files()) {
                const QString identity = offlineRemoteFileIdentity(file);
                if (identities.contains(identity))
                    continue;
                identities.insert(identity);
                list.append(file);
            }
        }
        return list;
    });

    // The merged list goes into the cache under the key that loadCachedCourseContents reads, so
    // that the course screen shows the activity files too.
    QCoro::Task<MoodleResult<Unit>> caching = client->cacheReadMetadata(
        contentsKey(courseId), contentsMetadata(sections, remote.value().assignments, remote.value().warnings), snapshot);
    const MoodleResult<Unit> cached = co_await std::move(caching);
    check();
    if (cached.isError())
        abortDownload(cached.error().toApiFailure());

    QCoro::Task<MoodleResult<OfflineLearningState>> learning = self->_fetchLearningState(
        courseId, sections, snapshot, remote.value().assignments, remote.value().warnings);
    const MoodleResult<OfflineLearningState> state = co_await std::move(learning);
    check();
    if (state.isError())
        abortDownload(state.error().toApiFailure());

    // The token is fetched before the transfers, so that a failed sign-in ends the run once
    // instead of failing file after file.
    if (!client->wsToken()) {
        QCoro::Task<ElearningApiClient::TokenResult> fetching = client->fetchWsTokenSilently();
        const ElearningApiClient::TokenResult token = co_await std::move(fetching);
        check();
        if (token.isError())
            abortDownload(token.error());
    }

    // The digests are taken from the merged sections, so files that came from activities take part
    // in the comparison with the earlier copy.
    QCoro::Task<CourseFileDigests> digesting = courseFileDigestsOffThread(sections);
    const CourseFileDigests digests = co_await std::move(digesting);
    check();

    const storage::StoreResult<std::optional<OfflineCourse>> previousRowRead = repository->getCourse(courseId);
    if (previousRowRead.isError())
        abortDownload(previousRowRead.error());
    const std::optional<OfflineCourse> previousRow = previousRowRead.value();
    const storage::StoreResult<std::optional<OfflineCourseManifest>> previousManifestRead =
        OfflineCourseManifestStore::read(courseId, generation, owner);
    if (previousManifestRead.isError())
        abortDownload(previousManifestRead.error());
    const std::optional<OfflineCourseManifest> previousManifest = previousManifestRead.value();

    // An update leaves the earlier row and manifest as they are until it completes: a run
    // cut short (a kill, the end of the session) keeps the earlier copy whole, and the
    // files it placed meanwhile lie at their target names, where the next run finds and
    // reuses them. A first save writes its row and manifest as it goes, so that a save cut
    // short shows as saved in part.
    const bool keepsEarlierCopy = previousRow.has_value();

    const DateTime startedAt = client->now();
    // The row starts without any local paths; the reuse check and the transfers below fill them
    // in.
    OfflineCourse row = offlineRowOf(run->course, sections, startedAt);

    QList<DownloadCandidate> candidates;
    for (OfflineCourseSection &section : row.sections) {
        for (OfflineModuleItem &module : section.modules) {
            for (OfflineModuleContent &content : module.contents) {
                // Contents that are not files, such as links, stay in the row but do not count
                // towards the totals.
                if (isOfflineFileContent(content.type, content.fileurl))
                    candidates.append(DownloadCandidate{section.sectionId, module.moduleId, &content, std::nullopt});
            }
        }
    }

    QList<Json> activityHeaders;
    QSet<qint64> capturedIds;
    for (const CourseActivitySnapshot &activity : captured) {
        activityHeaders.append(activity.toJson(false));
        capturedIds.insert(activity.moduleId);
    }

    // A reference into the shared run: the counts changed below are the ones that reportProgress
    // hands to the callbacks.
    OfflineCourseManifest &manifest = run->manifest;
    manifest = OfflineCourseManifest{
        .courseId = courseId,
        .fullname = run->course.fullname,
        .shortname = run->course.shortname,
        .remoteFingerprint = digests.fingerprint,
        .remoteFileKeys = digests.keys,
        .startedAt = startedAt,
        .lastCheckedAt = startedAt,
        .grades = state.value().grades,
        .assignments = state.value().assignments,
        .learningStateCheckedAt = state.value().checkedAt,
        .sections = _courseStructureSnapshot(sections),
        .learningStateWarnings = state.value().warnings,
        .activities = activityHeaders,
    };

    const auto writeManifest = [&manifest, owner, generation, guard]() {
        const storage::StoreResult<Unit> written = OfflineCourseManifestStore::write(owner, generation, manifest, guard);
        if (written.isError())
            abortDownload(written.error());
    };
    // The lambdas take the row, the manifest and the captured activities by reference, so each
    // call writes their state at that moment. They must not outlive this coroutine.
    const auto saveRow = [&row, repository, snapshot]() {
        const storage::StoreResult<Unit> saved = repository->saveCourse(row, snapshot);
        if (saved.isError())
            abortDownload(saved.error());
    };
    const auto writeActivities = [&captured, scope, snapshot, courseId]() {
        for (const CourseActivitySnapshot &activity : captured) {
            const storage::StoreResult<Unit> written = CourseActivityStore::write(*scope, snapshot, courseId, activity);
            if (written.isError())
                abortDownload(written.error());
        }
    };
    // The writes of a run under way: a first save's only.
    const auto writeProgress = [keepsEarlierCopy, &saveRow, &writeManifest](bool withRow) {
        if (keepsEarlierCopy)
            return;
        if (withRow)
            saveRow();
        writeManifest();
    };
    const auto retainActivities = [scope, snapshot, courseId, &capturedIds]() {
        const storage::StoreResult<Unit> kept = CourseActivityStore::retain(*scope, snapshot, courseId, capturedIds);
        if (kept.isError())
            abortDownload(kept.error());
    };

    // Without files there is no directory, space check or transfer. The course is complete as soon
    // as its structure is written, and the empty result leads to the message that there were no
    // files to load.
    if (candidates.isEmpty()) {
        manifest.state = QString::fromUtf16(offline_course_states::complete);
        manifest.completedAt = startedAt;
        writeActivities();
        saveRow();
        // The manifest comes after the activities and the row, so that the complete state is
        // recorded only once they are stored. Activities that no longer belong to the course are
        // dropped last.
        writeManifest();
        retainActivities();
        if (run->onFraction)
            run->onFraction(1.0);
        co_return OfflineCourseDownloadResult{};
    }

    const storage::StoreResult<QString> directoryRead = getOwnerOfflineCourseDirectory(owner, generation, courseId);
    if (directoryRead.isError())
        abortDownload(directoryRead.error());
    const QString directory = directoryRead.value();
    check();

    // Files of the earlier copy, and files already at their place, that are still right.
    QHash<QString, QString> previousPaths;
    // Paths are looked up by key and identities tell whether a file was known before. Both are
    // taken from the earlier row, so they stay empty on a first save.
    QSet<QString> storedIdentities;
    if (previousRow) {
        for (const OfflineCourseSection &section : previousRow->sections) {
            for (const OfflineModuleItem &module : section.modules) {
                for (const OfflineModuleContent &content : module.contents) {
                    if (content.fileurl.value().isEmpty())
                        continue;
                    if (content.localPath && !content.localPath->isEmpty())
                        previousPaths.insert(storedOfflineFileKey(content), *content.localPath);
                    if (content.type.value() == u"file")
                        storedIdentities.insert(storedOfflineFileIdentity(content));
                }
            }
        }
    }
    QList<qint64> sizesToTransfer;
    qint64 totalBytes = 0;
    qint64 reusedBytes = 0;
    qint64 reusedFiles = 0;
    for (DownloadCandidate &candidate : candidates) {
        const qint64 size = candidate.content->filesize;
        totalBytes += size;
        const QString key = storedOfflineFileKey(*candidate.content);
        std::optional<QString> reused;
        // Two places are tried in turn: the path the earlier row recorded, then the name this run
        // would give the file. The second finds files that an interrupted update placed without
        // recording them. Both are checked against the listed size.
        if (const auto previous = previousPaths.constFind(key); previous != previousPaths.constEnd())
            reused = validOfflinePath(*previous, size);
        if (!reused) {
            const QString target = _targetFile(directory, candidate.sectionId, candidate.moduleId, *candidate.content);
            if (isOfflineFileValid(target, size))
                reused = target;
        }
        if (reused) {
            candidate.reused = reused;
            candidate.content->localPath = reused;
            reusedBytes += size;
            ++reusedFiles;
        } else {
            // Only files that must be fetched count towards the space needed; reused ones already
            // take up theirs.
            sizesToTransfer.append(size);
        }
    }
    const qint64 requiredBytes = requiredOfflineStorageBytes(sizesToTransfer);

    QStringList storedKeys;
    // The keys kept in the manifest are preferred; those computed from the row stand in when the
    // manifest is missing or lists none.
    if (previousManifest && !previousManifest->remoteFileKeys.isEmpty())
        storedKeys = previousManifest->remoteFileKeys;
    else if (previousRow)
        storedKeys = storedCourseFileKeys(*previousRow);
    const QSet<QString> storedKeySet(storedKeys.begin(), storedKeys.end());
    qint64 newFiles = 0;
    qint64 changedFiles = 0;
    for (qsizetype i = 0; i < digests.keys.size(); ++i) {
        // A known key means that the file is unchanged. With an unknown key, a known identity
        // marks a changed file and an unknown one a new file. The keys and identities in the
        // digests belong together by index.
        if (storedKeySet.contains(digests.keys[i]))
            continue;
        if (storedIdentities.contains(digests.identities.value(i)))
            ++changedFiles;
        else
            ++newFiles;
    }

    manifest.state = QString::fromUtf16(offline_course_states::downloading);
    manifest.totalFiles = candidates.size();
    // Reused files count as downloaded from the start: with 2 of 5 reused, the first report is
    // 0.4. The transfer loop therefore must not count them again.
    manifest.downloadedFiles = reusedFiles;
    manifest.totalBytes = totalBytes;
    manifest.downloadedBytes = reusedBytes;
    // On a first save the row is stored before any transfer, so that an interrupted save already
    // shows the course.
    writeProgress(true);

    const auto reportProgress = [run]() {
        const OfflineCourseProgress progress{run->manifest.downloadedFiles, run->manifest.totalFiles};
        if (run->onFraction)
            run->onFraction(progress.fraction());
        if (run->onProgress)
            run->onProgress(progress);
    };
    reportProgress();

    // Free space is asked for only when something has to be stored. An answer that is missing, or
    // no way to ask, refuses the run just as too little space does.
    if (requiredBytes > 0) {
        std::optional<qint64> available;
        if (m_freeSpace) {
            QCoro::Task<std::optional<qint64>> asking = m_freeSpace(directory);
            available = co_await std::move(asking);
        }
        check();
        std::optional<QString> refusal;
        if (!available)
            refusal = QString::fromUtf16(dlmsg::spaceUnknown);
        else if (*available < requiredBytes)
            refusal = dlmsg::notEnoughSpace(requiredBytes, *available);
        if (refusal) {
            manifest.state = QString::fromUtf16(offline_course_states::partial);
            // The files that needed a transfer are counted as failed: with 10 files and 4 reused
            // that is 6.
            manifest.failedFiles = sizesToTransfer.size();
            manifest.lastError = refusal;
            writeProgress(false);
            abortDownloadWithMessage(*refusal);
        }
    }

    // The files, one after the other.
    DateTime lastProgressWrite = client->now();
    // Reused files are already in the byte count, so that it reaches the total when the remaining
    // transfers succeed.
    qint64 failures = 0;
    qint64 downloadedBytes = reusedBytes;
    try {
        for (const DownloadCandidate &candidate : candidates) {
            check();
            if (candidate.reused) {
                candidate.content->localPath = candidate.reused;
                reportProgress();
                continue;
            }
            const QString target = _targetFile(directory, candidate.sectionId, candidate.moduleId, *candidate.content);
            QCoro::Task<std::optional<ApiFailure>> transferring =
                self->_transferFile(snapshot, *candidate.content, target);
            const std::optional<ApiFailure> transferFailure = co_await std::move(transferring);
            check();
            if (!transferFailure) {
                // The path enters the row only after _transferFile has put the checked file in its
                // place, so a path in the row stands for a finished file.
                candidate.content->localPath = target;
                ++manifest.downloadedFiles;
                downloadedBytes += candidate.content->filesize;
                manifest.downloadedBytes = downloadedBytes;
                // The row and the manifest hold every file of the course, so writing both
                // after each of thousands of small files costs more than the files. While
                // files succeed they are written at most once a second: a run cut short
                // loses at most that second's files, which the next run reuses from disk.
                const DateTime now = client->now();
                // A skipped write loses nothing in memory: the row and the manifest already hold
                // the file, and the next write includes it. A file finished 0.4 seconds after the
                // last write only moves the progress on.
                if (now.difference(lastProgressWrite) < kProgressWriteInterval) {
                    reportProgress();
                    continue;
                }
                lastProgressWrite = now;
                if (!keepsEarlierCopy)
                    saveRow();
            } else {
                ++failures;
                manifest.failedFiles = failures;
                manifest.lastError = dlmsg::fileFailed(candidate.content->filename);
                // A retryable failure ends the loop, and files not yet tried count as failed. With
                // 10 files and 4 in place, failures becomes 6, which already includes any that
                // failed earlier. After another kind of failure the loop goes on with the next
                // file.
                if (transferFailure->isRetryable()) {
                    failures = manifest.totalFiles - manifest.downloadedFiles;
                    manifest.failedFiles = failures;
                    break;
                }
            }
            writeProgress(false);
            reportProgress();
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A first save leaves a trace of where it stopped, provided its session is still current.
        // An update leaves none, since its caller restores the earlier copy. The exception is
        // passed on in both cases.
        if (!keepsEarlierCopy && self && scope->isCurrent(snapshot)) {
            // Reused files count here too, so the state is failed only when not a single file is
            // in place.
            manifest.state = QString::fromUtf16(manifest.downloadedFiles < 1 ? offline_course_states::failed
                                                                              : offline_course_states::partial);
            manifest.failedFiles = failures;
            if (!manifest.lastError)
                manifest.lastError = QString::fromUtf16(dlmsg::interrupted);
            const storage::StoreResult<Unit> written = OfflineCourseManifestStore::write(owner, generation, manifest, guard);
            Q_UNUSED(written); // the failure that stopped the loop is the one passed on
        }
        std::rethrow_exception(error);
    }

    // The end of the run.
    const DateTime finishedAt = client->now();
    // The final state depends on failures alone. With 10 files and 2 failures it is partial, 8 are
    // counted as downloaded and no completion time is set.
    manifest.state = QString::fromUtf16(failures == 0 ? offline_course_states::complete : offline_course_states::partial);
    manifest.completedAt = failures == 0 ? std::optional<DateTime>(finishedAt) : std::nullopt;
    manifest.lastCheckedAt = finishedAt;
    manifest.downloadedFiles = manifest.totalFiles - failures;
    manifest.failedFiles = failures;
    manifest.downloadedBytes = downloadedBytes;
    // An update with failures is undone by the caller: the earlier copy stays as it was.
    if (failures == 0 || !keepsEarlierCopy) {
        // Here an update replaces the earlier row and manifest for the first time. The manifest is
        // again written last, after what it describes.
        writeActivities();
        saveRow();
        writeManifest();
    }
    // Old activities and files are removed only after a run without failures, when the new row and
    // manifest are stored and nothing refers to the old files any more.
    if (failures == 0) {
        retainActivities();
        QSet<QString> kept;
        for (const DownloadCandidate &candidate : candidates) {
            // The paths are compared as text, so both sides are made absolute first; otherwise a
            // file in use could look like a leftover and be deleted.
            if (candidate.content->localPath)
                kept.insert(QFileInfo(*candidate.content->localPath).absoluteFilePath());
        }
        const QString manifestPath = QDir(directory).filePath(QString::fromUtf16(OfflineCourseManifestStore::fileName));
        const QFileInfoList entries = QDir(directory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &entry : entries) {
            // The session is checked before each removal, so the clean-up stops as soon as the
            // session ends.
            check();
            if (entry.isSymLink() || !entry.isFile())
                continue;
            const QString path = entry.absoluteFilePath();
            // The manifest lies in the same directory as the files and has to be spared by name.
            if (path == QFileInfo(manifestPath).absoluteFilePath() || kept.contains(path))
                continue;
            QFile::remove(path);
        }
    }

    co_return OfflineCourseDownloadResult{
        .totalFiles = manifest.totalFiles,
        .downloadedFiles = manifest.totalFiles - failures,
        .failedFiles = failures,
        .requiredBytes = requiredBytes,
        .newFiles = previousRow ? newFiles : 0,
        .changedFiles = changedFiles,
    };
}

// --- One file ---------------------------------------------------------------------------------

bool OfflineCourseService::isFetchableAddress(const QUrl &url, const QUrl &site)
{
    // Plain http is accepted only when the site itself runs on http. An https site therefore never
    // leads to an unencrypted download.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return scheme == u"https" || (scheme == u"http" && site.scheme().toLower() == u"http");
}

bool OfflineCourseService::isSameOrigin(const QUrl &url, const QUrl &site)
{
    if (!isFetchableAddress(url, site))
        return false;
    // Scheme, host and port must all agree. A missing port is taken as the scheme's default, so an
    // address with port 443 written out equals one without it under https.
    return url.scheme().compare(site.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(site.host(), Qt::CaseInsensitive) == 0
        && url.port(url.scheme() == u"https" ? 443 : 80) == site.port(site.scheme() == u"https" ? 443 : 80);
}

// Streams one file into a neighbouring ".part" file and renames it once it has passed the checks.
// Returns nothing on success and the reason otherwise. The arguments are taken by value because
// the coroutine outlives the statement that starts it.
QCoro::Task<std::optional<ApiFailure>> OfflineCourseService::_transferFile(SessionSnapshot snapshot,
                                                                           OfflineModuleContent content, QString target)
{
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<SessionScope> scope = m_scope;
    const QString part = target + QStringLiteral(".part");
    const ApiFailure refused(ApiFailureKind::contract, dlmsg::fileFailed(content.filename));
    // A part left by an interrupted run is not continued; each transfer begins from nothing.
    removeDownloadFile(part);

    const QUrl site = m_client->site();
    // The listed address is checked before it goes to getAuthenticatedFileUrl, and the address
    // that comes back is checked again before use.
    if (!isFetchableAddress(QUrl(content.fileurl.value()), site))
        co_return refused;
    QUrl url(m_client->getAuthenticatedFileUrl(content.fileurl), QUrl::StrictMode);
    if (!isFetchableAddress(url, site))
        co_return refused;
    const std::shared_ptr<HttpClient> http = downloadHttp();
    if (!http)
        co_return refused;

    // The end of the session stops the transfer at once.
    HttpCancelToken cancel;
    // The connection is tied to this local object, so it ends with the coroutine and a later
    // change of session cannot reach a finished transfer.
    QObject watcher;
    QObject::connect(scope.get(), &SessionScope::changed, &watcher, [cancel, scope, snapshot]() mutable {
        if (!scope->isCurrent(snapshot))
            cancel.cancel();
    });

    std::optional<ApiFailure> failure;
    try {
        // One pass per request, and only a redirect leads to another pass. The counter is 0 for
        // the first request, so up to maxFileRedirects redirects are followed, which also ends a
        // redirect loop.
        for (int redirects = 0;; ++redirects) {
            QFile file(part);
            // Opening with Truncate empties the part again on each pass, so that the body of a
            // redirect does not end up in front of the file.
            if (!openPrivateFile(file, QIODevice::WriteOnly | QIODevice::Truncate)) {
                failure = refused;
                break;
            }
            // A file's body that runs past the size Moodle listed is cut off there: it
            // cannot be the file, and it would fill the disk the space check measured. A
            // listed size of 0 takes any body; a redirect's body is not the file's.
            const qint64 limit = content.filesize.value() > 0 ? content.filesize.value() : -1;
            int status = 0;
            qint64 written = 0;
            bool oversized = false;
            HttpRequest request;
            request.url = url;
            request.receiveTimeout = seconds(120);
            request.cancel = cancel;
            // The status is noted as the answer progresses, because the sink below needs it before
            // send returns. Both lambdas refer to locals of this pass, which stay alive while send
            // is awaited.
            request.watch = [&status](const HttpProgress &progress) {
                status = progress.statusCode;
                return true;
            };
            request.bodySink = [&file, &status, &written, &oversized, limit](const QByteArray &piece) {
                written += piece.size();
                // With a listed size of 1000, a body of exactly 1000 bytes passes and the piece
                // that reaches 1001 stops the transfer, unwritten. Returning false ends the
                // request, and the flag tells this apart from a failed write.
                if (limit >= 0 && written > limit && status >= 200 && status < 300) {
                    oversized = true;
                    return false;
                }
                return file.write(piece) == piece.size();
            };
            QCoro::Task<HttpResult> sending = http->send(std::move(request));
            const HttpResult answer = co_await std::move(sending);
            // The file is flushed and closed before the session check, which may throw: the catch
            // below then deletes a closed file, and the size check later sees all the bytes.
            const bool flushed = file.flush();
            file.close();
            ensureLive(self, *scope, snapshot);
            // This is tested before the general error, because a transfer stopped by the sink
            // would otherwise be reported as a network failure.
            if (oversized) {
                failure = ApiFailure(ApiFailureKind::contract, QString::fromUtf16(dlmsg::sizeMismatch));
                break;
            }
            if (answer.isError()) {
                failure = ApiFailure::fromException(answer.error());
                break;
            }
            const HttpResponse &response = answer.value();
            if (isRedirectStatus(response.statusCode)) {
                // A relative location is resolved against the address just requested. The target
                // must be of the same origin as the site, not merely as the previous address.
                const QUrl next = url.resolved(QUrl(QString::fromUtf8(response.header("location"))));
                if (redirects >= maxFileRedirects || !isSameOrigin(next, site)) {
                    failure = refused;
                    break;
                }
                url = next;
                continue;
            }
            if (!response.isSuccess()) {
                failure = ApiFailure::fromStatusCode(response.statusCode);
                break;
            }
            const QString contentType = QString::fromUtf8(response.header("content-type")).toLower();
            const QString mimetype = content.mimetype.value().toLower();
            // A page may arrive with a success status in place of the file. It is refused when the
            // listed type is known and is not HTML. This matters above all for a listed size of 0,
            // where no size limit applies.
            if (contentType.contains(u"text/html") && !mimetype.isEmpty() && !mimetype.contains(u"text/html")) {
                failure = ApiFailure(ApiFailureKind::contract, QString::fromUtf16(dlmsg::htmlInsteadOfFile));
                break;
            }
            if (!flushed || !isOfflineFileValid(part, content.filesize)) {
                failure = ApiFailure(ApiFailureKind::contract, QString::fromUtf16(dlmsg::sizeMismatch));
                break;
            }
            // QFile::rename does not replace an existing file, so the old one has to go first. By
            // now the part has passed its checks, so a failed transfer leaves the old file alone.
            removeDownloadFile(target);
            if (!QFile::rename(part, target)) {
                failure = refused;
                break;
            }
            break;
        }
    } catch (...) {
        // Covers the end of the session as well: the exception goes on to the caller, but no
        // half-written part stays behind.
        removeDownloadFile(part);
        throw;
    }
    // All failures that left the loop by break meet here, so the part is removed in one place.
    // After a success it no longer exists under that name.
    if (failure)
        removeDownloadFile(part);
    co_return failure;
}

} // namespace kelmor
