#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/store_error.h"

#include <QString>

#include <optional>

namespace kelmor {

// The three roots of the application's files.
struct AppDirectoryRoots {
    QString appData;   // database, offline courses, Moodle metadata
    QString support;   // course exports, the notification icon
    QString temporary; // private to the user and to this application
    // The user's folder that `temporary` lies in (the user's cache folder). The folders
    // between it and `temporary` are the application's own. Empty: the parent of
    // `temporary`.
    QString temporaryBase;
};

// Replaces the platform's roots (tests, the run command); nullopt goes back to them.
void setAppDirectoryRoots(std::optional<AppDirectoryRoots> roots);
// The roots in use, not created.
AppDirectoryRoots appDirectoryRoots();

// Every directory below is owner-only (0700) outside Windows, whatever the umask: made
// so when created here (with the missing parents), and made so when found readable to
// others (private_files.h).

// The application data directory: the user's Documents folder on Windows, the
// application's own data location elsewhere. Created with its parents when missing.
storage::StoreResult<QString> getAppDataDirectory();
// The application-support directory of this application, created when missing.
storage::StoreResult<QString> getAppSupportDirectory();
// The application's private temporary directory, created when missing with owner-only
// permissions (under the user's cache location on Linux, inside the user's temporary
// folder on Windows). Every folder of the application's own on the way (those below
// temporaryBase, created here or found there) must be a real directory of this user: one
// that is a link, wherever it points, or belongs to someone else is refused.
storage::StoreResult<QString> getAppTemporaryDirectory();

// app data/"moodle_courses_v2", created when missing.
storage::StoreResult<QString> getOfflineCoursesDirectory();
// …/moodle_courses_v2/<owner>; created only when `create` is set.
storage::StoreResult<QString> getOwnerOfflineCoursesDirectory(OwnerId ownerStudentId, bool create);
// …/moodle_courses_v2/<owner>/courses/<course>. `generation` (the caller's session
// generation) is only checked; negative course ids (imported copies) are accepted.
storage::StoreResult<QString> getOwnerOfflineCourseDirectory(OwnerId ownerStudentId, qint64 generation, qint64 courseId,
                                                             bool create = true);
// support/"course_exports"/<owner>; created (with parents) when `create` is set.
storage::StoreResult<QString> getOwnerCourseExportsDirectory(OwnerId ownerStudentId, bool create = true);
// temporary/"moodle_downloads_v1"/<owner>; never created.
storage::StoreResult<QString> getOwnerDownloadCacheDirectory(OwnerId ownerStudentId);
// app data/"moodle_metadata_v1"/<owner>; owned by the Moodle metadata store, never created here.
storage::StoreResult<QString> getOwnerMoodleMetadataDirectory(OwnerId ownerStudentId);
// app data/"moodle_courses", the offline-courses directory of an older layout; never created.
storage::StoreResult<QString> getLegacyOfflineCoursesDirectory();

} // namespace kelmor
