#pragma once

// The record of a saved course's last download or import, "course_manifest.json" in its
// course directory, with the file keys and the structure fingerprint it keeps.

#include "core/json/json.h"
#include "core/storage/store_error.h"
#include "core/time/date_time.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/offline_courses/offline_course_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelmor {

namespace offline_course_states {
inline constexpr char16_t notStarted[] = u"not_started";
inline constexpr char16_t downloading[] = u"downloading";
inline constexpr char16_t partial[] = u"partial";
inline constexpr char16_t failed[] = u"failed";
inline constexpr char16_t complete[] = u"complete";
} // namespace offline_course_states

// How far the last download or import of a course got, what the course looked like on
// Moodle then, and the learning state saved with it. Built with designated initialisers;
// the download engine updates state, counters, times and lastError of the one it owns.
struct OfflineCourseManifest {
    qint64 courseId = 0; // negative for an imported copy
    QString fullname;
    QString shortname;
    QString remoteFingerprint;  // courseSectionsFingerprint when saved
    QStringList remoteFileKeys; // courseRemoteFileKeys when saved, in course order
    QString state = QString::fromUtf16(offline_course_states::notStarted);
    qint64 totalFiles = 0;
    qint64 downloadedFiles = 0;
    qint64 failedFiles = 0;
    qint64 totalBytes = 0;
    qint64 downloadedBytes = 0;
    std::optional<DateTime> startedAt;
    std::optional<DateTime> lastCheckedAt;
    std::optional<DateTime> completedAt;
    std::optional<QString> lastError;
    QList<Json> grades;      // objects
    QList<Json> assignments; // objects
    std::optional<DateTime> learningStateCheckedAt;
    QList<Json> sections; // objects, as _courseStructureSnapshot builds them
    QStringList learningStateWarnings;
    std::optional<qint64> sourceCourseId;     // imported copies only
    std::optional<DateTime> sourceExportedAt; // imported copies only
    std::optional<QString> importFingerprint; // imported copies only
    QList<Json> activities; // activity snapshot headers, objects

    // State "complete", no failed file and every file downloaded.
    bool isComplete() const;

    // Reads the document's object tolerantly, key by key, a missing key as null:
    // - counts and byte sums: a number cut towards zero, anything else 0;
    // - "fullname", "shortname", "remoteFingerprint", "state": null gives "" (the state
    //   "not_started"), any other value its text form; "lastError" likewise but null
    //   stays nothing;
    // - times: only a text in ISO 8601 (one with a zone is held in UTC), else nothing;
    // - "remoteFileKeys": an array gives the text form of each element, else empty;
    // - "grades", "assignments", "sections", "activities": the object elements of an
    //   array, else empty;
    // - "sourceCourseId": only an integer;
    // - "learningStateWarnings" (null or an array of anything) and "importFingerprint"
    //   (null or a text): a value of another kind makes the document unreadable.
    // "schemaVersion" is not read. Nothing for a value that is not an object.
    static std::optional<OfflineCourseManifest> fromJson(const Json &document);

    // The document: "schemaVersion" 2, then every field in declaration order except
    // "activities" before "learningStateWarnings", then "sourceCourseId",
    // "sourceExportedAt" and "importFingerprint" only when set. Times are
    // DateTime::toIso8601String (microseconds only when not zero, "Z" only for UTC);
    // null for what is not set.
    Json toJson() const;

    bool operator==(const OfflineCourseManifest &) const = default;
};

// Whether the job that writes may still write: throws (StaleSessionException) when not.
using OfflineWriteGuard = std::function<void()>;

// Writes `bytes` to "<path>.part", flushes it to disk and moves it over `path`, calling
// `guard` before the write and before the move. Whatever fails (the guard's exception
// passes through), `path` stays as it was and no part file is left.
storage::StoreResult<Unit> writeGuardedFile(const QString &path, const QByteArray &bytes, const OfflineWriteGuard &guard);

// The text form of a JSON value read into a text field: a text as it is, any other value
// its compact JSON.
QString offlineJsonText(const Json &value);

// The manifest files of saved courses. Holds no state.
class OfflineCourseManifestStore {
public:
    static constexpr char16_t fileName[] = u"course_manifest.json";

    // "course_manifest.json" in the course directory of `owner` (getOwnerOfflineCourseDirectory,
    // whose argument errors it passes on), created when `create` is set.
    static storage::StoreResult<QString> fileFor(qint64 courseId, qint64 generation, OwnerId owner, bool create = true);

    // The course's manifest; nothing when the file is missing, unreadable, not JSON, not
    // an object or unreadable by fromJson. Creates nothing; only argument errors fail.
    static storage::StoreResult<std::optional<OfflineCourseManifest>> read(qint64 courseId, qint64 generation,
                                                                           OwnerId owner);

    // Writes the manifest of `manifest.courseId`: `guard`, resolve the file (creating the
    // course directory), `guard`, write the indented JSON to "<file>.part" and flush it to
    // disk, `guard`, move the part over the file. The guard's exception passes through;
    // every failure (the guard's included) leaves the earlier manifest as it was and no
    // part file.
    static storage::StoreResult<Unit> write(OwnerId owner, qint64 generation, const OfflineCourseManifest &manifest,
                                            const OfflineWriteGuard &guard);
};

// The key of a saved content's file version, as offlineRemoteFileKey of the Moodle content
// it was saved from (null for a number the row lacks). Does not look at the type.
QString storedOfflineFileKey(const OfflineModuleContent &content);
// The keys of every file content (isOfflineFileContent), section by section, module by
// module, content by content; a file listed twice is there twice.
QStringList courseRemoteFileKeys(const QList<CourseSection> &sections);
// The same over a saved row.
QStringList storedCourseFileKeys(const OfflineCourse &course);

// The structure fingerprint: _hash of one flat list, per section
// ["section", id, number, visible, name, sanitised summary], after it per module
// ["module", id, instance, modname, visible, name, sanitised description, completion data],
// after each module per content ["content", type, filepath, filename, filesize,
// timecreated, timemodified, normalised fileurl, sanitised content text or null].
QString courseSectionsFingerprint(const QList<CourseSection> &sections);

// What an inspection or a save compares of a course: the keys and identities of its file
// contents (in course order, as courseRemoteFileKeys) and its structure fingerprint
// (courseSectionsFingerprint), each file address normalised once.
struct CourseFileDigests {
    QStringList keys;
    QStringList identities;
    QString fingerprint;

    bool operator==(const CourseFileDigests &) const = default;
};
CourseFileDigests courseFileDigests(const QList<CourseSection> &sections);
// The same on a worker of the thread pool: a large course takes longer than a frame on
// the UI thread (bench/offline_keys_bench.cpp). Never fails.
QCoro::Task<CourseFileDigests> courseFileDigestsOffThread(QList<CourseSection> sections);

// The "sections" of a manifest: per section "id", "name", "summary", "section",
// "visible", "modules"; per module "id", "url" (the trimmed link cleaned by
// sanitizeCourseExport when it parses with the scheme https, else null), "name",
// "modname", "instance", "visible", "description", "completionData", "contents"; per
// content "type", "filename", "filepath", "mimetype", "filesize", "timecreated",
// "timemodified", "content". No local path and no file address.
QList<Json> _courseStructureSnapshot(const QList<CourseSection> &sections);

} // namespace kelmor
