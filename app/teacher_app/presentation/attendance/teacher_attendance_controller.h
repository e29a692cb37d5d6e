#pragma once

// "Посещаемость": the attendance sessions of one course. The journal list (the next
// session's card and the earlier sessions) or one session with its code, its actions and
// its journal of marks. Every request goes through the attendance API of the teacher
// repository, one at a time; without a connection the offline repository keeps a local
// journal that it imports later.

#include "core/attendance/attendance_api.h"
#include "core/attendance/file_save_dialog.h"
#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_records.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelmor {
class AppLifecycle;
}

namespace kelmor::teacher {

class OfflineTeacherRepository;

// The text of a failed attendance request: the message of an ApiFailure or of the
// repository's refusal as it stands, else the screen's general sentence.
QString attendanceFailureText(const AttendanceFailure &failure);

// The group values a new session may take: 0 (the whole course) when allowed, then the
// groups in the order given.
std::vector<qint64> allowedAttendanceGroups(const AttendanceOptions &options);
// `current` when allowed, else the first allowed value, else none.
std::optional<qint64> chooseAttendanceGroup(std::optional<qint64> current, const std::vector<qint64> &allowed);

// The label of the open button.
QString attendanceOpenLabel(bool keyHeld, bool localMode, bool advancedTools, int durationSeconds);

// How a held session is shown.
enum class AttendanceSessionState { accepting, codeTimeOver, closed, local };
AttendanceSessionState attendanceSessionState(const AttendanceSession &session, const DateTime &now);

// The code in pieces of four characters, the last one shorter when it must be.
QStringList attendanceCodeChips(const QString &code);

// The note a quick mark sends; `minutes` counts only for partial (0: not stated).
QString attendanceQuickMarkNote(AttendanceStatus status, int minutes);

// The statuses the correction offers: all six in order, partial only when allowed or when
// the entry already holds it (so the list always holds the status it starts at).
std::vector<AttendanceStatus> attendanceCorrectionStatuses(bool partialAllowed, AttendanceStatus current);

// An entry is listed when its lower-cased name contains `search` and, with advanced tools,
// the filter is none or its status.
bool attendanceEntryListed(const AttendanceEntry &entry, const QString &search,
                           std::optional<AttendanceStatus> filter, bool advancedTools);

// Pushes `route` with `controller` as its page's controller, owned by the route from then
// on: the route's id, or nothing when the page could not be pushed.
std::optional<Navigator::RouteId> pushAttendancePage(Navigator &navigator, const QString &route, QObject *controller);

// The view a CSV save starts from: shown while `route` (when known) is active, its messages
// as snack bars.
CallingView attendanceCallingView(state::ProviderContainer &container, QObject *owner,
                                  std::shared_ptr<Navigator> navigator, std::optional<Navigator::RouteId> route);

// A 32-character request key: 16 bytes of the system's secure random source in lower-case hex.
QString newAttendanceRequestKey();

class TeacherAttendanceController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherAttendanceController::open")
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)
    Q_PROPERTY(QString courseName READ courseName CONSTANT)
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(bool connected READ connected CONSTANT)
    Q_PROPERTY(bool advancedTools READ advancedTools NOTIFY changed)
    Q_PROPERTY(bool localMode READ localMode NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // The journal list
    Q_PROPERTY(QString topic READ topic WRITE setTopic NOTIFY changed)
    Q_PROPERTY(bool optionsLoaded READ optionsLoaded NOTIFY changed)
    Q_PROPERTY(QVariantList groupItems READ groupItems NOTIFY changed)
    Q_PROPERTY(int groupIndex READ groupIndex NOTIFY changed)
    Q_PROPERTY(QVariantList durationItems READ durationItems CONSTANT)
    Q_PROPERTY(int durationIndex READ durationIndex NOTIFY changed)
    Q_PROPERTY(bool inputsEnabled READ inputsEnabled NOTIFY changed)
    Q_PROPERTY(bool openEnabled READ openEnabled NOTIFY changed)
    Q_PROPERTY(QString openLabel READ openLabel NOTIFY changed)
    Q_PROPERTY(QString groupLine READ groupLine NOTIFY changed)
    Q_PROPERTY(QVariantList history READ history NOTIFY changed)
    Q_PROPERTY(bool hasEarlier READ hasEarlier NOTIFY changed)
    // The session view
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY changed)
    Q_PROPERTY(QVariantMap session READ session NOTIFY changed)
    // The journal
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(bool partialAllowed READ partialAllowed NOTIFY changed)
    Q_PROPERTY(QVariantList filterItems READ filterItems CONSTANT)
    Q_PROPERTY(int filterIndex READ filterIndex NOTIFY changed)
    // A dialog of the screen is open: no periodic refresh meanwhile.
    Q_PROPERTY(bool dialogOpen READ dialogOpen WRITE setDialogOpen NOTIFY changed)

public:
    static inline const QString kGeneralFailure = QStringLiteral(
        "Операция не подтверждена. Обновите журнал перед повторным исправлением. При недоступном модуле или правах "
        "курса обратитесь к администратору Moodle.");
    static inline const QString kTopicMissing = QStringLiteral("Укажите тему занятия.");
    static constexpr int kTopicLimit = 160;
    static constexpr int kReasonLimit = 500;
    static constexpr Duration kRefreshInterval = std::chrono::seconds(10);

    TeacherAttendanceController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                TeacherCourse course, QObject *parent = nullptr);
    ~TeacherAttendanceController() override;

    // Pushes the screen for `course`; the repository is borrowed, never disposed. The
    // controller, owned by the route, or null when the page could not be pushed.
    static TeacherAttendanceController *open(state::ProviderContainer &container,
                                             std::shared_ptr<TeacherRepository> repository,
                                             const TeacherCourse &course);

    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }
    QString courseName() const { return m_course.fullname; }
    bool demo() const { return m_repository->isDemo(); }
    bool connected() const;
    bool advancedTools() const { return m_appearance->advancedTools(); }
    bool localMode() const;
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }

    QString topic() const { return m_topic; }
    void setTopic(const QString &topic);
    bool optionsLoaded() const { return m_options.has_value(); }
    QVariantList groupItems() const;
    int groupIndex() const;
    QVariantList durationItems() const;
    int durationIndex() const;
    bool inputsEnabled() const { return !m_busy && !m_requestKey; }
    bool openEnabled() const;
    QString openLabel() const;
    QString groupLine() const;
    QVariantList history() const;
    bool hasEarlier() const { return m_nextBeforeId > 0; }

    bool hasSession() const { return m_session.has_value(); }
    QVariantMap session() const;

    QVariantList entries() const;
    bool partialAllowed() const { return m_options && m_options->supportsPartial; }
    QVariantList filterItems() const;
    int filterIndex() const;

    bool dialogOpen() const { return m_dialogOpen; }
    void setDialogOpen(bool open);

    // What the tests read.
    const std::optional<AttendanceSession> &currentSession() const { return m_session; }
    const std::vector<AttendanceSession> &historySessions() const { return m_history; }
    std::optional<qint64> group() const { return m_group; }
    int duration() const { return m_duration; }
    const std::optional<QString> &requestKey() const { return m_requestKey; }
    std::optional<AttendanceStatus> statusFilter() const { return m_filter; }
    // The periodic refresh would run now.
    bool refreshDue() const;
    // Marks shown but not yet answered by the repository.
    int marksOnTheirWay() const { return int(m_localMarks.size()); }

    Q_INVOKABLE void setGroupIndex(int index);
    Q_INVOKABLE void setDurationIndex(int index);
    Q_INVOKABLE void setSearch(const QString &text);
    Q_INVOKABLE void setFilterIndex(int index);

    Q_INVOKABLE void openSession();
    Q_INVOKABLE void refresh();
    // The app bar's action: the history in the list, the session in the session view.
    Q_INVOKABLE void refreshAction();
    Q_INVOKABLE void closeSession();
    Q_INVOKABLE void loadEarlier();
    Q_INVOKABLE void showSession(qint64 id);
    Q_INVOKABLE void allSessions();
    Q_INVOKABLE void quickMark(qint64 userId, const QString &status, int minutes = 0);
    Q_INVOKABLE void correct(qint64 userId, const QString &status, const QString &reason);
    // The correction's choices for one entry: maps of "name", "label"; and where it starts.
    Q_INVOKABLE QVariantList correctionItems(qint64 userId) const;
    Q_INVOKABLE int correctionIndex(qint64 userId) const;

    Q_INVOKABLE void copyInvitation();
    Q_INVOKABLE void copyJournal();
    Q_INVOKABLE void saveJournal();
    Q_INVOKABLE void openProjection();
    Q_INVOKABLE void openAudit();
    Q_INVOKABLE void openReport();
    Q_INVOKABLE void openDemoStudent();

    // What the actions run, for callers that wait.
    QCoro::Task<> loadHistoryNow(bool more);
    QCoro::Task<> openNow();
    QCoro::Task<> refreshNow();
    QCoro::Task<> closeNow();
    QCoro::Task<> showSessionNow(qint64 id);
    QCoro::Task<> quickMarkNow(qint64 userId, AttendanceStatus status, int minutes);
    QCoro::Task<> correctNow(qint64 userId, AttendanceStatus status, QString reason);
    QCoro::Task<> saveJournalNow();

Q_SIGNALS:
    void changed();

private:
    using Outcome = std::optional<AttendanceFailure>;
    using Operation = std::function<QCoro::Task<Outcome>()>;

    // One request at a time: busy and the error cleared, the operation, its failure text.
    QCoro::Task<> run(Operation operation);
    // A mark: shown at once as waiting, then sent through the repository's queue whatever
    // else the screen is doing; the journal it answers replaces the shown one.
    QCoro::Task<> sendMark(qint64 userId, AttendanceStatus status, QString note);
    static QCoro::Task<> awaitMark(QPointer<TeacherAttendanceController> self,
                                   std::shared_ptr<TeacherRepository> repository, quint64 serial, qint64 userId,
                                   QCoro::Task<AttendanceResult<AttendanceSession>> request);
    // Shows `session` with the marks still on their way laid over it.
    void showSessionWithMarks(AttendanceSession session);
    static QCoro::Task<> runOperation(QPointer<TeacherAttendanceController> self, Operation operation);
    static QCoro::Task<Outcome> readHistory(QPointer<TeacherAttendanceController> self,
                                            std::shared_ptr<TeacherRepository> repository,
                                            qint64 courseId, bool more, bool readOptions, qint64 beforeId);
    // Awaits `request` (made on `repository`'s client) and shows the session it returns.
    static QCoro::Task<Outcome> replaceSession(QPointer<TeacherAttendanceController> self,
                                               std::shared_ptr<TeacherRepository> repository,
                                               QCoro::Task<AttendanceResult<AttendanceSession>> request);
    static QCoro::Task<Outcome> openRequest(QPointer<TeacherAttendanceController> self,
                                            std::shared_ptr<TeacherRepository> repository,
                                            qint64 courseId, int duration, qint64 group, QString key, QString topic);

    void tick();
    bool routeCurrent() const;
    const AttendanceEntry *entryOf(qint64 userId) const;
    void showMessage(const QString &text);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    std::shared_ptr<OfflineTeacherRepository> m_offline;
    TeacherCourse m_course;
    std::shared_ptr<TeacherAppearance> m_appearance;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    TeacherOfflineBannerController *m_banner = nullptr;
    std::shared_ptr<Navigator> m_navigator;
    // A screen pushed from here is open: refresh once this one is on top again.
    bool m_refreshOnReturn = false;
    TimerHandle m_refreshTimer;
    std::optional<Navigator::RouteId> m_route;

    QString m_topic;
    std::optional<AttendanceSession> m_session;
    std::vector<AttendanceSession> m_history;
    std::optional<AttendanceOptions> m_options;
    std::optional<qint64> m_group = 0;
    int m_duration = 300;
    qint64 m_nextBeforeId = 0;
    bool m_busy = false;
    // A journal refresh runs in the background; the shown journal stays usable.
    bool m_refreshing = false;
    quint64 m_refreshingAt = 0;
    quint64 m_refreshSerial = 0;
    // Marks sent but not yet answered, by student: the status and note shown meanwhile and
    // the serial of the latest one.
    struct LocalMark {
        AttendanceStatus status;
        QString note;
        quint64 serial;
    };
    std::map<qint64, LocalMark> m_localMarks;
    // The session as the repository last answered it, without the marks on their way.
    std::optional<AttendanceSession> m_answered;
    quint64 m_markSerial = 0;
    // Counts the answers put on view; a refresh that started before a newer one is dropped.
    quint64 m_answers = 0;
    QString m_error;
    std::optional<QString> m_requestKey;
    QString m_search;
    std::optional<AttendanceStatus> m_filter;
    bool m_dialogOpen = false;
};

} // namespace kelmor::teacher
