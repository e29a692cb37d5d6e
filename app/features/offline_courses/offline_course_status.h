#pragma once

// How complete and how current a saved course is, as the course screen shows it.

#include "core/time/date_time.h"
#include "features/offline_courses/offline_course_schema.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kelmor {

struct OfflineCourseSyncStatus {
    bool saved = false;        // a saved row or a manifest exists
    bool needsUpdate = false;  // incomplete, or different from Moodle
    qint64 totalFiles = 0;     // Moodle's files (inspectCourse) or the saved ones (inspectCachedCourse)
    qint64 downloadedFiles = 0; // of these, the ones with a valid local copy
    qint64 missingFiles = 0;
    qint64 failedFiles = 0;   // the manifest's, else missingFiles
    qint64 newFiles = 0;      // identity not in the saved copy
    qint64 changedFiles = 0;  // identity saved, key changed
    std::optional<QString> state;
    std::optional<DateTime> completedAt; // the manifest's, else the row's downloadedAt
    std::optional<QString> lastError;
    QStringList warnings;

    // downloadedFiles / totalFiles within 0..1; without files 1.0 when saved, else 0.0.
    double fraction() const;
    // "Сохранено <n> из <total> файлов (<p>%)", "Структура курса сохранена" or "Не сохранён".
    QString coverageLabel() const;

    bool operator==(const OfflineCourseSyncStatus &) const = default;
};

// The identity (offlineRemoteFileIdentity) of the Moodle file a saved content came from.
QString storedOfflineFileIdentity(const OfflineModuleContent &content);

} // namespace kelmor
