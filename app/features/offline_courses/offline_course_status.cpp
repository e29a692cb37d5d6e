// The state of a saved course against Moodle's contents or on its own.

#include "features/offline_courses/offline_course_status.h"

#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_policy.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/offline_course_service.h"
#include "features/offline_courses/offline_file_policy.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace kelmor {

// The clamp matters because an inspection without the network takes the total from the manifest
// but counts copies in the saved row, so 7 copies against a total of 5 would otherwise give 1.4.
// Without files there is no ratio: a saved course counts as complete, an unsaved one as 0.
double OfflineCourseSyncStatus::fraction() const
{
    if (totalFiles > 0)
        return std::clamp(double(downloadedFiles) / double(totalFiles), 0.0, 1.0);
    return saved ? 1.0 : 0.0;
}

QString OfflineCourseSyncStatus::coverageLabel() const
{
    if (totalFiles > 0) {
        // 1 of 8 files is 12.5 and shows as 13%.
        const qint64 percent = qint64(std::round(fraction() * 100.0)); // halves away from zero
        return QStringLiteral("Сохранено %1 из %2 файлов (%3%)")
            .arg(QString::number(downloadedFiles), QString::number(totalFiles), QString::number(percent));
    }
    return saved ? QStringLiteral("Структура курса сохранена") : QStringLiteral("Не сохранён");
}

// Goes through the same function as files reported by Moodle, so that both sides yield comparable
// identities. inspectCourse relies on this to tell a changed file from a new one.
QString storedOfflineFileIdentity(const OfflineModuleContent &content)
{
    return offlineRemoteFileIdentity(ModuleContent{.type = content.type,
                                                   .filename = content.filename,
                                                   .filepath = content.filepath,
                                                   .filesize = content.filesize,
                                                   .fileurl = content.fileurl});
}

namespace {

// The saved row's file contents (type "file", an address), in course order.
QList<const OfflineModuleContent *> savedFiles(const std::optional<OfflineCourse> &row)
{
    QList<const OfflineModuleContent *> files;
    if (!row)
        return files;
    for (const OfflineCourseSection &section : row->sections) {
        for (const OfflineModuleItem &module : section.modules) {
            for (const OfflineModuleContent &content : module.contents) {
                if (content.type.value() == u"file" && !content.fileurl.value().isEmpty())
                    files.append(&content);
            }
        }
    }
    return files;
}

// The recorded size goes into the check along with the path, so a recorded path alone does not
// make a file count as downloaded.
bool hasValidCopy(const OfflineModuleContent &content)
{
    return validOfflinePath(content.localPath, content.filesize).has_value();
}

// The fields both inspections take from the row and the manifest.
void fillSaved(OfflineCourseSyncStatus &status, const std::optional<OfflineCourse> &row,
               const std::optional<OfflineCourseManifest> &manifest)
{
    status.saved = true;
    status.failedFiles = manifest ? manifest->failedFiles : status.missingFiles;
    if (manifest) {
        status.state = manifest->state;
        status.lastError = manifest->lastError;
    }
    // The manifest's completion time wins; the row's download time stands in when the manifest is
    // absent or has none.
    if (manifest && manifest->completedAt)
        status.completedAt = manifest->completedAt;
    else if (row)
        status.completedAt = row->downloadedAt.value();
}

} // namespace

// Either half may exist without the other. The inspections report nothing saved only when both are
// absent.
struct OfflineCourseService::SavedCopy {
    std::optional<OfflineCourse> row;
    std::optional<OfflineCourseManifest> manifest;
};

storage::StoreResult<OfflineCourseService::SavedCopy> OfflineCourseService::readSavedCopy(qint64 courseId,
                                                                                         const SessionSnapshot &snapshot) const
{
    const storage::StoreResult<std::optional<OfflineCourse>> row = m_repository->getCourse(courseId);
    if (row.isError())
        return storage::StoreResult<SavedCopy>::fail(row.error());
    const storage::StoreResult<std::optional<OfflineCourseManifest>> manifest =
        OfflineCourseManifestStore::read(courseId, snapshot.generation(), snapshot.owner());
    // Comes before the manifest's result is examined, so a session that ended during the reads
    // throws instead of surfacing as a store failure. A failed row read has already returned by
    // this point.
    ensureCurrent(snapshot);
    if (manifest.isError())
        return storage::StoreResult<SavedCopy>::fail(manifest.error());
    return storage::StoreResult<SavedCopy>::ok(SavedCopy{row.value(), manifest.value()});
}

QCoro::Task<storage::StoreResult<OfflineCourseSyncStatus>> OfflineCourseService::inspectCourse(Course course,
                                                                                               QList<CourseSection> sections)
{
    using R = storage::StoreResult<OfflineCourseSyncStatus>;
    // The service may be destroyed during the wait below, so the coroutine keeps a guarded pointer
    // to it and its own share of the scope for the check that follows.
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<SessionScope> scope = m_scope;
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    const storage::StoreResult<SavedCopy> read = readSavedCopy(course.id, snapshot);
    if (read.isError())
        co_return R::fail(read.error());
    const std::optional<OfflineCourse> &row = read.value().row;
    const std::optional<OfflineCourseManifest> &manifest = read.value().manifest;
    if (!row && !manifest)
        co_return R::ok(OfflineCourseSyncStatus{});

    QCoro::Task<CourseFileDigests> digesting = courseFileDigestsOffThread(sections);
    const CourseFileDigests digests = co_await std::move(digesting);
    // Must precede every later access through `self`, which is null once the service is gone.
    ensureLive(self, *scope, snapshot);

    // Keys find the copy of exactly this file, while identities recognise a file whose key has
    // changed. If two saved contents share a key, the later one in course order is kept.
    QHash<QString, const OfflineModuleContent *> savedByKey;
    QSet<QString> savedKeys;
    QSet<QString> savedIdentities;
    for (const OfflineModuleContent *content : savedFiles(row)) {
        const QString key = storedOfflineFileKey(*content);
        savedByKey.insert(key, content);
        savedKeys.insert(key);
        savedIdentities.insert(storedOfflineFileIdentity(*content));
    }

    OfflineCourseSyncStatus status;
    // The total counts Moodle's present files, so saved files no longer in the course affect
    // neither the total nor the missing count.
    status.totalFiles = digests.keys.size();
    for (const QString &key : digests.keys) {
        const auto saved = savedByKey.constFind(key);
        if (saved != savedByKey.constEnd() && hasValidCopy(**saved))
            ++status.downloadedFiles;
    }
    status.missingFiles = status.totalFiles - status.downloadedFiles;

    // The manifest's key list takes precedence over the row's. A file listed there without a valid
    // copy counts as missing, but neither as new nor as changed.
    const QSet<QString> storedKeys = manifest ? QSet<QString>(manifest->remoteFileKeys.begin(), manifest->remoteFileKeys.end())
                                              : savedKeys;
    for (qsizetype i = 0; i < digests.keys.size(); ++i) {
        if (storedKeys.contains(digests.keys[i]))
            continue;
        // With 10 remote files and 8 known keys, two remain: one whose identity was saved counts
        // as changed, the other as new. Identities come from the row alone, so without a row both
        // are new.
        if (savedIdentities.contains(digests.identities.value(i)))
            ++status.changedFiles;
        else
            ++status.newFiles;
    }

    const QStringList liveWarnings = self->m_remoteWarnings.value(course.id);
    bool assignmentsChanged = false;
    // Rows are compared only after a load without warnings. Skipping the comparison otherwise
    // loses nothing, since live warnings alone already demand an update.
    if (manifest && self->m_remoteAssignments.contains(course.id) && liveWarnings.isEmpty())
        assignmentsChanged = _assignmentMetadataFingerprint(self->m_remoteAssignments.value(course.id))
            != _assignmentMetadataFingerprint(manifest->assignments);
    // The test for a missing manifest must stay ahead of the terms that dereference it.
    status.needsUpdate = status.missingFiles > 0 || !manifest || manifest->remoteFingerprint != digests.fingerprint
        || !manifest->isComplete() || assignmentsChanged || !manifest->learningStateWarnings.isEmpty()
        || !liveWarnings.isEmpty();

    fillSaved(status, row, manifest);
    QStringList warnings = manifest ? manifest->learningStateWarnings : QStringList{};
    warnings.append(liveWarnings);
    // Keeps the first of equal texts, so the stored warnings stay ahead of the live ones.
    warnings.removeDuplicates();
    status.warnings = warnings;
    co_return R::ok(status);
}

QCoro::Task<storage::StoreResult<OfflineCourseSyncStatus>> OfflineCourseService::inspectCachedCourse(Course course)
{
    using R = storage::StoreResult<OfflineCourseSyncStatus>;
    // Nothing here waits, so the service cannot vanish midway and needs no guard as in
    // inspectCourse.
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    const storage::StoreResult<SavedCopy> read = readSavedCopy(course.id, snapshot);
    if (read.isError())
        co_return R::fail(read.error());
    const std::optional<OfflineCourse> &row = read.value().row;
    const std::optional<OfflineCourseManifest> &manifest = read.value().manifest;
    if (!row && !manifest)
        co_return R::ok(OfflineCourseSyncStatus{});

    OfflineCourseSyncStatus status;
    qint64 savedTotal = 0;
    for (const OfflineModuleContent *content : savedFiles(row)) {
        ++savedTotal;
        if (hasValidCopy(*content))
            ++status.downloadedFiles;
    }
    status.totalFiles = manifest ? manifest->totalFiles : savedTotal;
    // Total 5 with 7 valid copies gives -2, reported as 0. The upper bound is itself kept at 0 or
    // more because std::clamp requires its bounds in order, even for a negative total.
    status.missingFiles = std::clamp(status.totalFiles - status.downloadedFiles, qint64(0), std::max(status.totalFiles, qint64(0)));
    // For a complete copy only learning-state warnings can still ask for an update, and not for
    // course ids below 1.
    if (status.missingFiles > 0 || !manifest || !manifest->isComplete())
        status.needsUpdate = true;
    else
        status.needsUpdate = course.id >= 1 && !manifest->learningStateWarnings.isEmpty();
    fillSaved(status, row, manifest);
    status.warnings = manifest ? manifest->learningStateWarnings : QStringList{};
    co_return R::ok(status);
}

} // namespace kelmor
