#pragma once

// The repository the teacher screens hold after a sign-in or at start: it wraps one
// backend (the live repository in practice), binds it to one account's vault, reads from
// the network first and serves the saved copy when the network fails, and withdraws saved
// copies the server has forbidden.
//
// Only connected() and restore() create one. It lives in a shared pointer: every running
// coroutine holds it, so it is never deleted under a wait. Three generation counters and
// one per key keep interleaved work apart: a read captures them before its fetch and
// fails without writing when one has moved.
//
// Its three parts work over the same vault: the attendance queue (teacher_attendance_queue.h),
// the material file store (teacher_material_store.h) and the maintenance
// (teacher_maintenance.h). They reach the account's state only through TeacherOfflineContext,
// which this class alone implements, and their work holds this object as its own does. The
// repository hands them out and keeps thin forwards of what the screens call.

#include "core/attendance/attendance_api.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_course_file.h"
#include "teacher_app/data/teacher_live_repository.h"
#include "teacher_app/data/teacher_offline_context.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_app/domain/teacher_diagnostics.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

class TeacherAttendanceQueue;
class TeacherMaintenance;
class TeacherMaterialStore;

// What the account keeps on this computer, for the storage screen.
struct TeacherStorageSummary {
    qint64 cacheBytes = 2;   // the vault's "cache" object as compact UTF-8 JSON ("{}" when absent)
    qint64 fileBytes = 0;    // every regular file of the account's file directory
    qint64 fileCount = 0;    // unindexed ones (a leftover ".part") included
    qint64 unsentDrafts = 0; // message drafts without "sent" and grade drafts not confirmed
    qint64 queuedWrites = 0; // attendance writes waiting to be sent
    qint64 journals = 0;     // local attendance journals

    bool operator==(const TeacherStorageSummary &other) const = default;
};

// What the latest read of one cache key served in this session.
struct TeacherReadInfo {
    bool cached = false;           // served from the vault
    std::optional<DateTime> saved; // save time of the vault copy; none when a fresh value was not saved
    bool stored = false;           // a vault copy of the key exists after the read

    bool operator==(const TeacherReadInfo &other) const = default;
};

class OfflineTeacherRepository final : public QObject,
                                       public TeacherRepository,
                                       private TeacherOfflineContext,
                                       public std::enable_shared_from_this<OfflineTeacherRepository> {
    Q_OBJECT
public:
    // Where the accounts' vaults live (the container outlives every repository) and what a
    // live backend restored from a stored session needs; its scheduler's clock stamps the
    // saved copies.
    struct Environment {
        state::ProviderContainer *container = nullptr;
        LiveTeacherRepository::Dependencies live;
    };

    using Pointer = std::shared_ptr<OfflineTeacherRepository>;
    using Fetch = TeacherOfflineContext::Fetch;

    // Opens the account of a freshly signed-in backend; refuses another Moodle user or
    // another set of staff profiles than the stored ones, writing nothing.
    static QCoro::Task<TeacherResult<Pointer>> connected(Environment environment,
                                                         std::unique_ptr<TeacherRepository> backend,
                                                         std::vector<TeacherProfile> profiles, QString account);
    // Reopens the latest account without signing in; nothing when none is remembered or
    // its vault holds no account. Without a stored session it is offline.
    static QCoro::Task<TeacherResult<Pointer>> restore(Environment environment);

    ~OfflineTeacherRepository() override;

    // The 34 Moodle functions the account's meta may list, in their order.
    static const QStringList &knownMoodleFunctions();
    using TeacherOfflineContext::wireKey;
    // "<year>-<month>-<day>" without leading zeros.
    static QString dateKey(QDate date);

    // --- Fields the screens read ---
    bool removed() const { return m_removed; }
    bool removing() const { return m_removing; }
    const std::shared_ptr<TeacherVault> &vault() const { return m_vault; }
    // The wrapped backend; none when the account was reopened without a stored session.
    TeacherRepository *auth() const { return m_backend.get(); }
    bool offline() const override { return m_offline; }
    // A run of the attendance queue's sync is under way.
    bool syncing() const;
    bool networkFailed() const override { return m_networkFailed; }
    // The failure marks were cleared to ask the servers again and no read has come back
    // since: what the account knows is still that they did not answer.
    bool recheckingNetwork() const { return m_recheckingNetwork; }
    const std::optional<QString> &storageWarning() const { return m_storageWarning; }
    int storageFailures() const override { return m_storageFailures; }
    // The oldest save time of the copies served from the vault in this session.
    const std::optional<DateTime> &savedAt() const { return m_savedAt; }
    // The maintenance is saving copies for offline use (a server has answered its reads).
    bool savingOffline() const;

    // --- Account ---
    QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> login(QString login, QString password) override;
    std::vector<TeacherProfile> profiles() const override;
    QString displayName() const override;
    bool isDemo() const override;
    bool moodleConnected() const override;
    std::optional<QString> moodleNotice() const override;
    bool needsLogin() const;
    bool networkAvailable() const override;
    // The live backend's Moodle user, else the one the account stored.
    std::optional<qint64> moodleUserId() const override;
    // Forces the account offline (or lets it use the network again) and clears the network
    // failure marks.
    void setOffline(bool value);
    // Connects Moodle through the live backend, expecting the stored Moodle user.
    QCoro::Task<TeacherResult<std::monostate>> connectMoodleToken(QString token);
    bool gradingBusy() const { return m_vault->gradingLeases() > 0; }
    // Advanced at the start and at the end of every Moodle token connection.
    qint64 moodleSessionGeneration() const override { return m_moodleSessionGeneration; }
    // Runs `action` under the grading lease of this account's vault.
    template <typename T>
    QCoro::Task<TeacherResult<T>> withGradingPublication(std::function<QCoro::Task<TeacherResult<T>>()> action);
    AttendanceApi &attendance() override;
    void dispose() override;

    // --- Reads ---
    std::optional<TeacherReadInfo> readInfo(const QString &key) const;
    // The saved copy of a list, read from the vault alone: no network, nothing recorded, so
    // a screen can show it while the network read runs. None when nothing readable is
    // saved, the server refused the list or the account is closing. `key` names the read
    // for readInfo.
    template <typename T>
    struct StoredRows {
        std::vector<T> rows;
        DateTime saved;
        QString key;
    };
    std::optional<StoredRows<TeacherCourse>> storedCourses() const;
    std::optional<StoredRows<TeacherLesson>> storedWeek(qint64 personId, QDate weekStart) const;
    std::optional<StoredRows<TeacherLesson>> storedExams(qint64 personId, int studyYear) const;
    std::optional<StoredRows<TeachingSubmission>> storedSubmissions(qint64 assignmentId) const;
    std::optional<StoredRows<TeachingAssignment>> storedAssignments(qint64 courseId) const;
    std::optional<StoredRows<CourseParticipant>> storedParticipants(qint64 courseId, qint64 groupId = 0) const;
    // The saved answer of a Moodle read moodleRead serves from the vault, the same way.
    std::optional<Json> storedMoodleRead(const QString &function, const MoodleParams &params) const;
    // The next reads try the network again. Does not notify.
    void retryReadSources() override;
    bool supports(const QString &function) const override;
    bool storedMoodleSupports(const QString &function) const;
    bool hasStoredMoodleCapabilities() const;
    // The week's lessons for reminder planning, the saved copy first.
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> reminderTimetable(qint64 personId, QDate weekStart);

    // --- Storage ---
    // Reads only; never refuses.
    QCoro::Task<TeacherStorageSummary> storageSummary();
    // Drops every saved read no queued write needs and every offline file, as one job of the
    // file queue; keeps drafts, journals and the write queue. A save under way fails.
    QCoro::Task<TeacherResult<std::monostate>> clearSavedCache();
    // Erases the account's vault, waits for the file queue, deletes its files and forgets
    // the account; refused while a connection, sync, grade publication or maintenance runs.
    // Final: once done, a later call returns at once; after a failure a call repeats it.
    QCoro::Task<TeacherResult<std::monostate>> removeAccountData();
    // The refusal removeAccountData would answer now, or none when it would run (or has
    // already run): a caller that must undo something of its own first asks this.
    std::optional<TeacherFailure> removalRefusal() const;
    // The text of that refusal.
    static QString removalBusyText();

    QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> courses() override;
    QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> contents(qint64 courseId) override;
    QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> participants(qint64 courseId, qint64 groupId = 0) override;
    QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> assignments(qint64 courseId) override;
    QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> submissions(qint64 assignmentId) override;
    QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> quizzes(qint64 courseId) override;
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> timetable(qint64 personId, QDate weekStart) override;
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> exams(qint64 personId, int studyYear) override;
    QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>> calendarEvents(std::vector<qint64> courseIds,
                                                                                 DateTime from, DateTime until) override;
    QCoro::Task<TeacherResult<TeacherGradeContext>> gradingContext(TeacherGradeTarget target,
                                                                   bool requireFresh = false) override;
    QCoro::Task<TeacherResult<Json>> moodleRead(QString function, MoodleParams params) override;
    // moodleRead from the network only, never the saved copy: for a caller that must know
    // what the site holds now. A fresh answer lets Moodle's reads use the network again.
    QCoro::Task<TeacherResult<Json>> freshMoodleRead(QString function, MoodleParams params);
    QCoro::Task<TeacherResult<Json>> moodleWrite(QString function, MoodleParams params) override;
    QCoro::Task<TeacherResult<std::monostate>> saveGrade(TeacherGradeCommand command) override;
    // Network first, then the saved copy (marked fromCache with its time); a refusal of
    // the assignment's module denies "contents:<course>".
    QCoro::Task<TeacherResult<TeacherGradingDefinition>> gradingDefinition(TeachingAssignment assignment) override;

    // --- Offline material files ---
    TeacherMaterialStore &materials() { return *m_materials; }
    // The store's localCopy and save, for the screens.
    QCoro::Task<TeacherResult<std::optional<QString>>> localMaterial(qint64 courseId, qint64 moduleId,
                                                                    TeacherCourseFile file,
                                                                    std::optional<QString> identityScope = std::nullopt);
    QCoro::Task<TeacherResult<QString>> saveMaterial(qint64 courseId, qint64 moduleId, TeacherCourseFile file,
                                                     std::optional<QString> identityScope = std::nullopt);

    // The read path: the network first when it may be used, else (and on a network failure)
    // the saved copy. The JSON value, fresh or a copy of the saved one.
    QCoro::Task<TeacherResult<Json>> read(QString key, Fetch fetch, bool requireFresh = false) override;
    // Records the server's refusal of `key` and withdraws the copies it covers.
    QCoro::Task<> recordDenial(QString key, ApiFailure failure) override;

    // --- Attendance: the router behind attendance(), the write queue and its sync ---
    TeacherAttendanceQueue &attendanceQueue() { return *m_attendanceQueue; }
    // The queue's pending, pendingCount, sync, resolve and storedSession, for the screens.
    std::vector<Json> pending() const;
    int pendingCount() const;
    QCoro::Task<TeacherResult<std::monostate>> sync();
    QCoro::Task<TeacherResult<std::monostate>> resolve(QString key, bool keepMine);
    std::optional<Json> storedSession(qint64 sessionId) const;

    // --- Course preparation and maintenance ---
    TeacherMaintenance &maintenance() { return *m_maintenance; }
    // The maintenance's prepareCourse and maintainAutomatically, for the screens.
    QCoro::Task<QStringList> prepareCourse(qint64 courseId, bool downloadFiles = true);
    QCoro::Task<TeacherResult<std::monostate>> maintainAutomatically();

    // --- Diagnostics ---
    // What this session's reads did, under exactly "university" and "moodle".
    std::map<QString, TeacherDiagnosticReads> diagnosticReadStates() const;

Q_SIGNALS:
    // At most once per turn of the event loop; never after dispose().
    void changed();

private:
    // The generations a job captured; the Moodle ones only for a Moodle read, the key's
    // own only once its fetch starts.
    struct Generations {
        std::optional<qint64> cache;
        std::optional<qint64> access;
        std::optional<qint64> moodleSession;
        std::optional<std::pair<QString, qint64>> read;
    };

    OfflineTeacherRepository(Environment environment, std::shared_ptr<TeacherVault> vault,
                             std::unique_ptr<TeacherRepository> backend, QString accountKey);
    static Pointer make(Environment environment, std::shared_ptr<TeacherVault> vault,
                        std::unique_ptr<TeacherRepository> backend, QString accountKey);

    // --- What the parts share (TeacherOfflineContext) ---
    std::shared_ptr<const void> holdOwner() const override;
    bool disposed() const override { return m_disposed; }
    bool erasing() const override { return m_removing || m_removed; }
    bool open() const override { return !m_disposed && !m_removing && !m_removed; }
    bool connectingMoodle() const override { return m_connectingMoodle; }
    TeacherRepository *backend() const override { return m_backend.get(); }
    LiveTeacherRepository *live() const override;
    Json meta() const override;
    qint64 cacheGeneration() const override { return m_cacheGeneration; }
    void notify() override;
    void markNetworkFailed() override { m_networkFailed = true; }
    void warnStorage(QString message) override { m_storageWarning = std::move(message); }
    TeacherRepository &reads() override { return *this; }
    std::optional<Json> cached(const QString &key) const override;
    std::optional<Json> storedCopy(const QString &key) const override;
    QCoro::Task<bool> keep(QString key, Json data) override;

    TeacherResult<std::monostate> checkAccountOpen() const;
    void bindSession();
    static QCoro::Task<TeacherResult<std::monostate>> onSession(std::weak_ptr<OfflineTeacherRepository> weak,
                                                                Json session);
    QCoro::Task<TeacherResult<std::monostate>> storeSession(Json session);
    QCoro::Task<TeacherResult<std::monostate>> connectMoodle(QString token);
    TeacherResult<std::monostate> checkBackendIdentity() const override;

    bool canRead(const QString &key) const;
    std::optional<TeacherFailure> checkReadGeneration(const QString &key, qint64 generation) const;
    // The first moved generation's failure, the cache generation's included when asked.
    std::optional<TeacherFailure> moved(const Generations &captured, bool withCache) const;
    QCoro::Task<TeacherResult<Json>> savedCopy(QString key);
    QCoro::Task<TeacherResult<Json>> communicationRead(QString function, MoodleParams params, bool requireFresh);
    QCoro::Task<bool> cache(QString key, Json data, Generations captured);
    QStringList revocationKeys(const QString &key) const;
    template <typename T>
    QCoro::Task<TeacherResult<std::vector<T>>> list(QString key, Fetch fetch,
                                                    std::function<ModelResult<T>(const Json &)> decode);
    // The vault's copy of `key` and its save time, as storedSubmissions and the like give it.
    template <typename T>
    std::optional<StoredRows<T>> storedRows(QString key, const std::function<ModelResult<T>(const Json &)> &decode) const;
    QCoro::Task<TeacherResult<std::monostate>> publishGrade(TeacherGradeCommand command);

    Environment m_environment;
    TeacherMoodleSite m_site;
    std::shared_ptr<const Clock> m_clock;
    QHash<QString, TeacherReadInfo> m_readInfo;
    bool m_removed = false;
    bool m_removing = false;
    qint64 m_cacheGeneration = 0;
    qint64 m_accessGeneration = 0;
    qint64 m_moodleSessionGeneration = 0;
    bool m_connectingMoodle = false;
    std::shared_ptr<TeacherVault> m_vault;
    std::unique_ptr<TeacherRepository> m_backend;
    QString m_accountKey;
    bool m_offline = false;
    bool m_networkFailed = false;
    bool m_recheckingNetwork = false;
    bool m_disposed = false;
    std::optional<QString> m_storageWarning;
    int m_storageFailures = 0;
    QSet<QString> m_failedSources;
    std::map<QString, ApiFailure> m_denials;
    QHash<QString, qint64> m_readGenerations;
    std::optional<DateTime> m_savedAt;
    std::unique_ptr<AttendanceApi> m_attendance;
    bool m_notifyScheduled = false;
    // The parts, over the vault and this object's shared state.
    std::unique_ptr<TeacherMaterialStore> m_materials;
    std::unique_ptr<TeacherAttendanceQueue> m_attendanceQueue;
    std::unique_ptr<TeacherMaintenance> m_maintenance;
};

template <typename T>
QCoro::Task<TeacherResult<T>> OfflineTeacherRepository::withGradingPublication(
    std::function<QCoro::Task<TeacherResult<T>>()> action)
{
    const Pointer self = shared_from_this();
    if (TeacherResult<std::monostate> open = checkAccountOpen(); open.isError())
        co_return TeacherResult<T>::fail(open.error());
    const std::shared_ptr<TeacherVault> leased = m_vault;
    leased->holdGradingLease();
    notify();
    QCoro::Task<TeacherResult<T>> running = action();
    TeacherResult<T> result = co_await std::move(running);
    leased->releaseGradingLease();
    notify();
    co_return result;
}

} // namespace kelmor::teacher
