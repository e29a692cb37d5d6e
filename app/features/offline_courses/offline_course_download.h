#pragma once

// What saving a course for work without a network reports: its progress, its result and
// how it can fail.

#include "core/network/api_failure.h"
#include "core/storage/store_error.h"
#include "core/utils/result.h"
#include "features/offline_courses/offline_course_repository.h"

#include <QString>

#include <variant>

namespace kelmor {

// Files placed so far out of the files of the course.
struct OfflineCourseProgress {
    qint64 downloadedFiles = 0;
    qint64 totalFiles = 0;

    // 1.0 for a course without files, else the share placed, within 0..1.
    double fraction() const;

    bool operator==(const OfflineCourseProgress &) const = default;
};

// How a save ended. requiredBytes is what the free-space check demanded (0 when nothing
// had to be fetched); newFiles and changedFiles compare the course with the earlier copy.
struct OfflineCourseDownloadResult {
    qint64 totalFiles = 0;
    qint64 downloadedFiles = 0;
    qint64 failedFiles = 0;
    qint64 requiredBytes = 0;
    qint64 newFiles = 0;
    qint64 changedFiles = 0;

    // The notice the course screen shows.
    QString userMessage() const;

    bool operator==(const OfflineCourseDownloadResult &) const = default;
};

// A refusal the student must read, a Moodle failure, or a failure of the device's store.
using OfflineCourseDownloadFailure = std::variant<OfflineCourseStorageException, ApiFailure, storage::StoreError>;
using OfflineCourseDownload = Result<OfflineCourseDownloadResult, OfflineCourseDownloadFailure>;

namespace offline_download_messages {
inline constexpr char16_t importedCourse[] = u"Импортированный курс не синхронизируется с Moodle.";
inline constexpr char16_t connectionLost[] = u"Соединение потеряно. Предыдущая сохранённая копия оставлена без изменений.";
inline constexpr char16_t updateIncomplete[] =
    u"Обновление не завершено. Предыдущая сохранённая копия оставлена без изменений. Повторите скачивание.";
inline constexpr char16_t updateKept[] = u"Обновление не завершено. Предыдущая сохранённая копия сохранена.";
inline constexpr char16_t spaceUnknown[] =
    u"Не удалось проверить свободное место в папке курса. Проверьте доступ к папке и повторите попытку.";
inline constexpr char16_t interrupted[] = u"Загрузка прервана.";
inline constexpr char16_t htmlInsteadOfFile[] = u"Moodle вернул страницу вместо файла";
inline constexpr char16_t sizeMismatch[] = u"Размер загруженного файла не совпадает с Moodle";
// "Недостаточно свободного места: нужно <needed>, доступно <available>."
QString notEnoughSpace(qint64 needed, qint64 available);
// "Не удалось скачать <filename>."
QString fileFailed(const QString &filename);
} // namespace offline_download_messages

} // namespace kelmor
