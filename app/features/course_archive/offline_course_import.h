#pragma once

// The import of a course archive from another person (or from oneself) as a local copy:
// a preview read before anything is written, then the import transaction that extracts
// the archive into a staging folder beside the course folders and moves it into place in
// one rename.

#include "core/auth/session_scope.h"
#include "core/state/provider_container.h"
#include "core/storage/storage_space.h"
#include "features/course_archive/course_archive_reader.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_repository.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kelmor {

// The import's own refusals (the reader's are in course_archive_messages).
namespace offline_course_import_messages {
inline constexpr char16_t storeNotReady[] = u"Хранилище ещё не готово. Повторите импорт через несколько секунд.";
inline constexpr char16_t conflict[] = u"Конфликт локальных копий. Этот архив не заменит существующий курс.";
inline constexpr char16_t noSpace[] = u"Недостаточно свободного места или не удалось проверить его объём.";
inline constexpr char16_t leftoverConflict[] = u"Конфликт локальных копий архива.";
inline constexpr char16_t badDirectory[] = u"Некорректный путь локальной копии.";
inline constexpr char16_t importedWarning[] =
    u"Импортированный снимок. Оценки и статусы относятся к отправителю и не подтверждаются Moodle.";
} // namespace offline_course_import_messages

// What a checked archive holds, shown to the user before the import. Immutable.
class CourseArchivePreview {
public:
    CourseArchivePreview() = default;
    explicit CourseArchivePreview(CourseArchiveReading reading);

    QString fingerprint() const { return m_reading.fingerprint; }
    // The id of the local copy: −1 … −2^52, the same for the same archive.
    qint64 localId() const { return m_localId; }
    qint64 totalFiles() const { return m_reading.totalFiles; }
    qint64 savedFiles() const { return m_reading.files.size(); }
    qint64 unpackedBytes() const { return m_reading.unpackedBytes; }
    // The manifest's "exportedAt" when it is a text.
    std::optional<QString> exportedAt() const;
    QString fullname() const;
    // The sender included grades, progress, completion data or personal activity data:
    // privacy.personalLearningStateIncluded, a grade, or an assignment with a progress.
    bool hasPersonalData() const;

    const CourseArchiveReading &reading() const { return m_reading; }

private:
    CourseArchiveReading m_reading;
    qint64 m_localId = -1;
};

using CourseArchivePreviewResult = Result<CourseArchivePreview, OfflineCourseFailure>;
using OfflineCourseImportResult = Result<OfflineCourse, OfflineCourseFailure>;

class OfflineCourseImportService {
public:
    OfflineCourseImportService(std::shared_ptr<OfflineCourseRepository> repository, std::shared_ptr<SessionScope> scope,
                               std::shared_ptr<StorageSpace> space);

    // Reads and checks the archive on a worker; writes nothing. StaleSessionException
    // without a session or when it changed while the worker ran.
    QCoro::Task<CourseArchivePreviewResult> inspect(QString file);

    // Imports the archive the user confirmed in `preview` as the local course
    // preview.localId() under that course's operation lock ("Этот архив уже
    // импортируется." while it is held), tracked for owner deletion. The row of the copy,
    // the existing one when this archive was imported before. A refused or failed import
    // leaves no staging folder, no course folder and no row behind.
    QCoro::Task<OfflineCourseImportResult> importArchive(QString file, CourseArchivePreview preview);

    // The body of an import, already holding the lock.
    QCoro::Task<OfflineCourseImportResult> _import(QString file, CourseArchivePreview preview, SessionSnapshot snapshot);

    // Deletes `directory` with everything in it when, links resolved, it is exactly a
    // direct child of `parent` (badDirectory otherwise, nothing deleted). A directory that
    // does not exist is fine. Runs on a worker.
    static QCoro::Task<Result<Unit, OfflineCourseFailure>> _removeImportDirectory(QString directory, QString parent);

private:
    std::shared_ptr<OfflineCourseRepository> m_repository;
    std::shared_ptr<SessionScope> m_scope;
    std::shared_ptr<StorageSpace> m_space;
};

// The row and the manifest of the copy built from an accepted reading, for `localId` in
// `courseDirectory` at `now`.
struct ImportedCourse {
    OfflineCourse row;
    OfflineCourseManifest manifest;
};
ImportedCourse _importedCourse(const CourseArchiveReading &reading, qint64 localId, const QString &courseDirectory,
                               const DateTime &now);

// The import service of the session; session-scoped.
extern const state::Provider<OfflineCourseImportService> offlineCourseImportServiceProvider;

} // namespace kelmor
