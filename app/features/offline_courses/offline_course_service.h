#pragma once

// The one long-lived object of the saved courses: the course structure as Moodle reports
// it (cached as "contents_<courseId>"), the background preparation of a few likely
// courses, the capture and reading of activity snapshots and the student's learning state
// in a course.

#include "core/async/shared_task.h"
#include "core/auth/session_scope.h"
#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/offline_courses/course_activity_snapshot.h"
#include "features/offline_courses/offline_course_download.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_status.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class HttpClient;
class OfflineCourseRepository;

// The course structure of one remote load: the sections completed with the files of saved
// activity snapshots and of assignment descriptions, every assignment row Moodle returned
// for the course, and the warnings of the load.
struct RemoteCourseSnapshot {
    QList<CourseSection> sections;
    QList<Json> assignments;
    QStringList warnings;
};

// The student's standing in a course when it was saved.
struct OfflineLearningState {
    QList<Json> grades;      // MoodleGradeItem::toJson
    QList<Json> assignments; // OfflineCourseService::_assignmentSnapshot
    DateTime checkedAt;      // local time
    QStringList warnings;
};

// Reads one activity's own content through the web-service reads allowed for saving a
// course. Never fails for a Moodle or format failure: the snapshot's state and warning
// tell what happened; only StaleSessionException passes.
class CourseActivityReader {
public:
    using Call = std::function<QCoro::Task<MoodleResult<Json>>(QString wsfunction, MoodleParams params)>;

    explicit CourseActivityReader(Call call);

    // Forum discussions are read in pages of this size.
    static constexpr int forumPageSize = 100;
    // A forum capture stops (incomplete) past this many distinct discussions.
    static constexpr int maxForumDiscussions = 10000;

    QCoro::Task<CourseActivitySnapshot> capture(qint64 courseId, ModuleItem module) const;

private:
    Call m_call;
};

class OfflineCourseService : public QObject {
    Q_OBJECT
public:
    // The free bytes for a path, or nothing when that cannot be told.
    using FreeSpaceProbe = std::function<QCoro::Task<std::optional<qint64>>(QString path)>;
    // The new contents of one module while copying sections.
    using ModuleContents = std::function<QList<ModuleContent>(const ModuleItem &module)>;
    // Makes the client of file downloads.
    using HttpFactory = std::function<std::shared_ptr<HttpClient>()>;

    // A cached course structure older than this is loaded again.
    static constexpr Duration contentsFreshness = seconds(6 * 3600);
    // Cached grades older than this are fetched again.
    static constexpr Duration gradesFreshness = seconds(30 * 60);
    // Courses prepared by one automatic preparation, and request chains at a time.
    static constexpr int maxPreparedCourses = 3;
    static constexpr int preparationWorkers = 2;
    // Courses remembered as opened last.
    static constexpr int maxRecentCourses = 3;

    OfflineCourseService(std::shared_ptr<ElearningApiClient> client, std::shared_ptr<OfflineCourseRepository> repository,
                         std::shared_ptr<SessionScope> scope, FreeSpaceProbe freeSpace, HttpFactory makeHttp,
                         QObject *parent = nullptr);
    ~OfflineCourseService() override;

    // The metadata keys of a course's structure and of one captured activity.
    static QString contentsKey(qint64 courseId);
    static QString activityKey(qint64 courseId, qint64 moduleId);

    const std::shared_ptr<ElearningApiClient> &client() const { return m_client; }
    const std::shared_ptr<OfflineCourseRepository> &repository() const { return m_repository; }
    const std::shared_ptr<SessionScope> &scope() const { return m_scope; }
    const FreeSpaceProbe &freeSpace() const { return m_freeSpace; }
    // The client of file downloads, made on first need and kept for the service's life;
    // null without a factory.
    std::shared_ptr<HttpClient> downloadHttp();

    // --- Preparation of likely courses ---------------------------------------------------

    // Prepares at most 3 of `courses` (the catalog the caller holds): first the course
    // opened last (or accessed last), the first favourite and the newest saved one, then
    // the rest of those lists in that order; without any, the first course that is neither
    // hidden nor invisible. Nothing without a session or courses. Never fails for a course;
    // only a session that ended while the saved ids were read throws StaleSessionException.
    QCoro::Task<> prepareAutomaticMetadata(QList<Course> courses);
    // The courses prepareAutomaticMetadata prepares, given the owner's saved course ids
    // (newest download first) and the ids opened last in this session generation.
    static QList<Course> automaticCandidates(const QList<Course> &courses, const QList<qint64> &savedIds,
                                             const QList<qint64> &recentIds);
    // Prepares exactly `courses`, in order, two at a time. A timeout, network or server
    // failure stops the courses not yet taken; other failures skip their course.
    QCoro::Task<> prepareMetadata(QList<Course> courses);
    // The course the student has just opened moves to the front of the recent courses of
    // this session generation (an earlier generation's list is forgotten).
    void noteCourseOpened(qint64 courseId);
    QList<qint64> recentCourseIds() const;

    // --- Remote course structure ---------------------------------------------------------

    // The course's structure from Moodle, completed and cached as "contents_<courseId>".
    // Identical loads (owner, generation, course, flag) running at once are one load whose
    // result or failure every caller gets. A stale snapshot throws StaleSessionException at
    // once and after every wait.
    QCoro::Task<MoodleResult<RemoteCourseSnapshot>> _loadRemoteSnapshot(qint64 courseId, SessionSnapshot snapshot,
                                                                       bool includeActivityFiles = true);
    // The warnings and assignment rows of the course's last remote load in this service.
    std::optional<QStringList> remoteWarnings(qint64 courseId) const;
    std::optional<QList<Json>> remoteAssignments(qint64 courseId) const;

    // The cached form of a course's structure: "sections" (courseSectionMetadata),
    // "assignments" and "warnings".
    static Json contentsMetadata(const QList<CourseSection> &sections, const QList<Json> &assignments,
                                 const QStringList &warnings);
    // A deep copy of `sections` in which each module's contents are `contents(module)`.
    static QList<CourseSection> _copySections(const QList<CourseSection> &sections, const ModuleContents &contents);

    // --- Contents for the course screen -------------------------------------------------------

    // The course's structure from Moodle (through _loadRemoteSnapshot), its saved files
    // marked with their local paths. The course becomes the most recent one before the
    // first wait. Failures of the remote load come back as values; StaleSessionException
    // without a session or when it ends meanwhile.
    QCoro::Task<MoodleResult<QList<CourseSection>>> loadCourseContents(qint64 courseId);
    // The cached structure ("contents_<courseId>") with the saved files marked, its
    // warnings and assignment rows taken as the course's last remote load; the saved copy's
    // structure without a cache (and always for an imported copy); nothing when neither
    // exists. A cache whose "sections" is not a list of objects fails.
    QCoro::Task<MoodleResult<std::optional<QList<CourseSection>>>> loadCachedCourseContents(qint64 courseId);
    // The structure rebuilt from the saved row, completed from the manifest when there is
    // one: module descriptions and completion data by module id, file identities by
    // position, content texts by file name and path. Nothing without a saved row.
    QCoro::Task<MoodleResult<std::optional<QList<CourseSection>>>> loadSavedCourseContents(qint64 courseId);
    // Copies of `sections` whose contents carry the local path of the saved file with the
    // same file key (none otherwise) and no identity. Reads the snapshot owner's row.
    MoodleResult<QList<CourseSection>> _attachDownloadedPaths(const QList<CourseSection> &sections, qint64 courseId,
                                                              const SessionSnapshot &snapshot) const;

    // --- Activity snapshots --------------------------------------------------------------

    // Captures the activity now. An incomplete capture of an activity whose earlier
    // snapshot holds more than its description gives that snapshot's data as "partial"
    // with the new warning; a quiz gets the attempt reviews the student opened; with
    // `persistMetadata` the capture is kept as "activity_<courseId>_<moduleId>". Never
    // fails for Moodle or the files; throws StaleSessionException without a session or
    // when it ends meanwhile.
    QCoro::Task<CourseActivitySnapshot> captureActivity(qint64 courseId, ModuleItem module, bool persistMetadata = true);
    // The saved snapshot of the module, or the metadata copy when it was captured strictly
    // later (not for imported copies, nor with `savedSnapshotOnly`). Fails for an argument
    // the course directory refuses, a store failure, or a metadata copy that does not read.
    QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> readActivity(qint64 courseId, qint64 moduleId,
                                                                                  bool savedSnapshotOnly = false);
    // What the student saw of the activity online (the client's "observed_" copies) as a
    // partial snapshot; nothing without one, for a course id below 1, or for an activity
    // whose key the store would refuse.
    QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> readObservedActivity(qint64 courseId,
                                                                                          ModuleItem module);

    // --- Saving a course with its files -----------------------------------------------------

    // A file transfer follows at most this many redirects, each to the Moodle site itself.
    static constexpr int maxFileRedirects = 3;

    // Saves the course of the signed-in owner with its structure, activities, learning
    // state and files, or brings the saved copy up to date. Runs under the course's
    // operation lock (a second start is refused, never queued) and is tracked for the
    // owner's data deletion. Files already saved and still of their size are reused
    // without reading them; the others are streamed one by one into "<file>.part" and
    // moved into place once checked. An update that does not finish puts the earlier row
    // and manifest back. `onFraction` (0..1) and then `onProgress` follow every file.
    // Throws StaleSessionException when the session ends; its end also stops the running
    // transfer at once.
    QCoro::Task<OfflineCourseDownload> downloadAndSaveCourse(
        Course course, std::function<void(double)> onFraction = {},
        std::function<void(const OfflineCourseProgress &)> onProgress = {});
    // "<sectionId>_<moduleId>_<file key><extension>" in `directory`; the extension is the
    // file name's last "." with 1 to 12 letters or digits after it, case kept.
    static QString _targetFile(const QString &directory, qint64 sectionId, qint64 moduleId,
                               const OfflineModuleContent &content);
    // "16.0 МБ" from 1 MiB up, else whole KiB rounded up ("1 КБ", "0 КБ").
    static QString _formatBytes(qint64 bytes);

    // --- Status of the saved copy ------------------------------------------------------------

    // The saved copy against `sections`, contents just read from the cache or from Moodle:
    // files with a valid local copy, new and changed files, and whether an update is due.
    // The empty status when nothing is saved. StaleSessionException without a session or
    // when it changes during the reads; store failures come back as values.
    QCoro::Task<storage::StoreResult<OfflineCourseSyncStatus>> inspectCourse(Course course, QList<CourseSection> sections);
    // The saved copy on its own, without a network.
    QCoro::Task<storage::StoreResult<OfflineCourseSyncStatus>> inspectCachedCourse(Course course);

    // --- Learning state --------------------------------------------------------------------

    // The course's manifest for the signed-in owner, or nothing. Throws
    // StaleSessionException without a session.
    std::optional<OfflineCourseManifest> readCourseSnapshot(qint64 courseId) const;
    // Grades and assignment progress of the course. A timeout, network or server failure
    // fails the whole state; other failures keep the saved values with a warning.
    QCoro::Task<MoodleResult<OfflineLearningState>> _fetchLearningState(qint64 courseId, QList<CourseSection> sections,
                                                                       SessionSnapshot snapshot, QList<Json> rows,
                                                                       QStringList warnings);
    // The assignment's own fields of `row` followed by "progress" from the submission
    // status reply (every progress value null without one).
    static Json _assignmentSnapshot(const Json &row, const std::optional<Json> &status);
    // The assignment as the course screen shows it without a network, or nothing.
    QCoro::Task<std::optional<Json>> readOfflineAssignment(qint64 courseId, qint64 assignmentId, bool localOnly);

private:
    struct Preparation;
    struct DownloadRun;
    struct SavedCopy;

    // The course's row and manifest of the snapshot's owner, the session checked after.
    storage::StoreResult<SavedCopy> readSavedCopy(qint64 courseId, const SessionSnapshot &snapshot) const;

    QCoro::Task<OfflineCourseDownload> _downloadPreservingPreviousCopy(std::shared_ptr<DownloadRun> run);
    QCoro::Task<OfflineCourseDownloadResult> _downloadAndSaveCourse(std::shared_ptr<DownloadRun> run);
    // Streams one file to "<target>.part" and moves it over `target` once its type and
    // size are right; the failure of the file otherwise (no part file left). Throws
    // StaleSessionException when the session ended meanwhile.
    QCoro::Task<std::optional<ApiFailure>> _transferFile(SessionSnapshot snapshot, OfflineModuleContent content,
                                                         QString target);
    // Only web addresses are fetched: https, or http while the Moodle site itself is http.
    static bool isFetchableAddress(const QUrl &url, const QUrl &site);
    static bool isSameOrigin(const QUrl &url, const QUrl &site);

    QCoro::Task<MoodleResult<RemoteCourseSnapshot>> _fetchRemoteSnapshot(qint64 courseId, SessionSnapshot snapshot,
                                                                        bool includeActivityFiles);
    QCoro::Task<MoodleResult<Unit>> _prepareCourseMetadata(qint64 courseId, SessionSnapshot snapshot);
    QCoro::Task<> prepareInWorker(std::shared_ptr<Preparation> preparation);
    // Throws StaleSessionException when the snapshot is no longer current.
    void ensureCurrent(const SessionSnapshot &snapshot) const;
    // The check after every wait: the service may be gone (logout disposed it) or the
    // session over; either throws StaleSessionException.
    static void ensureLive(const QPointer<OfflineCourseService> &self, const SessionScope &scope,
                           const SessionSnapshot &snapshot);

    std::shared_ptr<ElearningApiClient> m_client;
    std::shared_ptr<OfflineCourseRepository> m_repository;
    std::shared_ptr<SessionScope> m_scope;
    FreeSpaceProbe m_freeSpace;
    HttpFactory m_makeHttp;
    std::shared_ptr<HttpClient> m_downloadHttp;

    QHash<qint64, QStringList> m_remoteWarnings;
    QHash<qint64, QList<Json>> m_remoteAssignments;
    async::InFlight<QString, MoodleResult<Unit>> m_metadataInFlight;
    async::InFlight<QString, MoodleResult<RemoteCourseSnapshot>> m_snapshotInFlight;
    std::optional<qint64> m_recentGeneration;
    QList<qint64> m_recentCourseIds;
};

// The service of the signed-in session, from its Moodle client, saved-course repository,
// session scope and the free-space probe; disposed at logout.
extern const state::Provider<OfflineCourseService> offlineCourseServiceProvider;

// The sync run's Moodle step: the courses in progress are prepared quietly.
void installMoodleMetadataSync(state::ProviderContainer &container);

} // namespace kelmor
