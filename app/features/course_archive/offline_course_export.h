#pragma once

// The export of a saved course into one portable archive in the owner's exports folder
// ("<exports>/<course id>/exports/<name>-offline.zip"), read only from local data.

#include "core/auth/session_scope.h"
#include "core/state/provider_container.h"
#include "core/storage/store_error.h"
#include "core/utils/result.h"
#include "features/course_archive/course_archive_reader.h"
#include "features/course_archive/offline_course_archive.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_repository.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace kelmor {

// An export refused: one Russian sentence that screens show unchanged. A value, never
// thrown.
struct OfflineCourseExportException {
    QString message;
    bool operator==(const OfflineCourseExportException &) const = default;
};

namespace offline_course_export_messages {
inline constexpr char16_t notSaved[] = u"Сначала сохраните курс офлайн.";
} // namespace offline_course_export_messages

// The import's limits that an export could break (course_archive_limits): an archive past
// any of them would be written whole and then refused by every import.
struct ArchiveImportLimits {
    qint64 archiveBytes = course_archive_limits::maxArchiveBytes;
    qint64 entries = course_archive_limits::maxEntries;
    qint64 directoryBytes = course_archive_limits::maxDirectoryBytes;
    qint64 manifestBytes = course_archive_limits::maxJsonEntryBytes;
    qint64 activityTextBytes = course_archive_limits::maxActivityTextBytes;
    qint64 sections = course_archive_limits::maxSections;
    qint64 modules = course_archive_limits::maxModules;
    qint64 nameLength = course_archive_limits::maxNameLength;
};

// What an export fails with: its own refusal, or a failure of the device's files or store
// passed on as it was.
using OfflineCourseExportFailure = std::variant<OfflineCourseExportException, storage::StoreError>;
// The path of the finished archive.
using OfflineCourseExportResult = Result<QString, OfflineCourseExportFailure>;

// Everything the archive writer needs, as plain values: paths and texts only.
struct ArchiveWorkOrder {
    struct Material {
        QString source;      // the saved file
        QString destination; // its entry name
    };
    QString path; // the part file written
    QList<Material> files;
    QList<ArchiveFragment> activities;
    QByteArray manifest;
    QByteArray readme;
    QByteArray index;
};

// Writes the archive of `order` to order.path (replacing it): the materials streamed from
// their files with their modification times, then the fragments, "course_manifest.json",
// "README.txt" and "COURSE.md"; every entry Deflate-compressed, UTF-8 names, no directory
// entries, ZIP64 only where a size needs it. `onProgress` (any thread; may be empty)
// receives the written fraction. Blocks: runs on a worker. On failure the part file is
// removed and the error says what failed.
std::optional<storage::StoreError> _encodeArchive(const ArchiveWorkOrder &order,
                                                  const std::function<void(double)> &onProgress);

// The bytes a material of `size` bytes takes in the archive as stored Deflate blocks, its
// headers left out: the least the archive grows by for it.
qint64 storedMaterialBytes(qint64 size);

// Why no import would accept the archive of `order` (its materials of the sizes given, in
// the order's order), or nothing: the materials alone pass the archive's size, or the
// entries, their names or the central directory, the manifest, the activity texts, the
// sections (`sections`) or the modules (`modules`) pass their limit. Reads no file.
std::optional<QString> archiveLimitRefusal(const ArchiveWorkOrder &order, const QList<qint64> &materialSizes,
                                           qint64 sections, qint64 modules, const ArchiveImportLimits &limits);
// The refusal of an archive that came out larger than the import takes.
QString archiveTooLargeRefusal(qint64 bytes, const ArchiveImportLimits &limits);

class OfflineCourseExportService {
public:
    // `limits`: those of the import, which no export passes (tests make them small).
    OfflineCourseExportService(std::shared_ptr<OfflineCourseRepository> repository, std::shared_ptr<SessionScope> scope,
                               ArchiveImportLimits limits = {});

    // Exports the saved copy of `course` (its id and displayName) under the course's
    // operation lock (offline_course_busy_messages::exportArchive when it is held), tracked
    // for owner deletion, the key released however it ends. An archive that no import
    // would accept is refused before it is written (archiveLimitRefusal), and one that
    // comes out larger than the import takes is removed and refused. Without
    // `includePersonalLearningState` no grades, progress, completion data or personal
    // activity data go in. `onProgress` receives the written fraction on the calling
    // thread. StaleSessionException without a session or when it changes on the way.
    QCoro::Task<OfflineCourseExportResult> exportCourse(Course course, bool includePersonalLearningState,
                                                        std::function<void(double)> onProgress = {});

    // The body of an export, already holding the lock.
    QCoro::Task<OfflineCourseExportResult> _exportCourse(Course course, SessionSnapshot snapshot,
                                                         bool includePersonalLearningState,
                                                         std::function<void(double)> onProgress);

    // The saved course snapshot's module objects by "<section id>:<module id>".
    static QHash<QString, Json> _snapshotModules(const std::optional<OfflineCourseManifest> &manifest);

private:
    std::shared_ptr<OfflineCourseRepository> m_repository;
    std::shared_ptr<SessionScope> m_scope;
    ArchiveImportLimits m_limits;
};

// The export service of the session; session-scoped.
extern const state::Provider<OfflineCourseExportService> offlineCourseExportServiceProvider;

} // namespace kelmor
