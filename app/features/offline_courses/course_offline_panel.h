#pragma once

// What the course page's offline block shows under its buttons: the saved copy's status
// panel, the texts of the archive dialog and of a share. Pure and synchronous.

#include "core/time/date_time.h"
#include "features/offline_courses/offline_course_download.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_status.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kelmor {

// What the panel is drawn from: the page's offline state.
struct OfflinePanelInput {
    std::optional<OfflineCourseSyncStatus> status;
    std::optional<OfflineCourseProgress> progress;
    std::optional<OfflineCourseManifest> manifest;
    std::optional<double> syncProgress;
    bool sharing = false;
    bool localOnly = false;
    bool missingFromMoodle = false;
    bool showingSavedCopy = false;
    qint64 courseId = 0;
    int externalLinks = 0;
};

struct OfflinePanel {
    bool visible = false;       // a status or a running save's counts are known
    QString icon;               // "offline_pin" or "download"
    QString headline;           // bold
    bool syncVisible = false;   // the refresh button
    bool syncEnabled = false;
    double fraction = 0.0;      // the bar
    QString changeLine;         // empty: none
    QStringList details;        // small lines, in order
    QString error;              // empty: none

    QVariantMap toVariant() const;
};

OfflinePanel offlinePanel(const OfflinePanelInput &input);

// "05.03.2024 09:07", in local time.
QString formatSnapshotDate(const DateTime &time);

// The archive dialog of a share (`saveToDevice` false) or of a save to the device.
struct ArchiveDialogTexts {
    QString title;
    QStringList notes;       // the external links and the incomplete copy, when they apply
    QString personalTitle;   // the check box row
    QString personalSubtitle;
    bool personalDefault = false;
    QString confirm;

    QVariantMap toVariant() const;
};

ArchiveDialogTexts archiveDialogTexts(bool saveToDevice, qint64 courseId, int externalLinks, bool needsUpdate);

// The subject and text a shared archive goes out with.
QString archiveShareSubject(const QString &displayName);
QString archiveShareText(const QString &displayName, qint64 courseId, bool includePersonal);

} // namespace kelmor
