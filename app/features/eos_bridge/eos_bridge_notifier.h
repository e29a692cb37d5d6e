#pragma once

#include "core/async/shared_task.h"
#include "core/network/app_error.h"
#include "core/state/provider_container.h"
#include "core/storage/object_store.h"
#include "core/time/scheduler.h"
#include "core/utils/result.h"
#include "features/eos_bridge/eos_bridge_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace kelmor {

// The course bridge as the portal, the timetable and the grade cards read it: which Moodle
// course teaches each cabinet subject, its score, the unread count and the next deadlines.
//
// Built from what the device holds only (the store, the owner's metadata files, the
// Moodle client's kept replies): loading, then the state or the store's failure. Once the
// first state is out, a deadline refresh from Moodle follows as a task of its own and
// replaces only the deadline list. The state changes only through a new build (the
// provider invalidated) and that refresh; of the stored data it follows only the unread
// count, which is summed again whenever the owner's stored conversations change (a chat
// read here shows at once, and nothing is asked of Moodle for it).
//
// Metadata kept per owner: "course_links" ({"links": {subject key: course id, −1 for no
// course}}), "catalog_library" (the complete catalogue) and "calendar_upcoming"
// ({"events": [deadline, …]}, written by the refresh).
class EosBridgeNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
public:
    enum class Status { loading, data, error };

    // The metadata keys of the bridge.
    static inline const QString linksKey = QStringLiteral("course_links");
    static inline const QString catalogKey = QStringLiteral("catalog_library");
    static inline const QString deadlinesKey = QStringLiteral("calendar_upcoming");

    explicit EosBridgeNotifier(state::ProviderContainer &container, QObject *parent = nullptr);
    ~EosBridgeNotifier() override;

    // Starts the build (the provider calls it once); later calls do nothing.
    void build();
    // The provider's disposal: a running build or refresh drops its result.
    void dispose();

    Status status() const { return m_status; }
    bool isLoading() const { return m_status == Status::loading; }
    bool hasError() const { return m_status == Status::error; }
    QString errorText() const { return m_error ? m_error->message() : QString(); }
    const std::optional<EosBridgeData> &value() const { return m_value; }
    const std::optional<AppError> &error() const { return m_error; }

    // A fresh state from the stored data, in this order: the signed-in student, the open
    // store, the Moodle client; then the subjects (grades, timetable, exams), the cached
    // catalogue, the stored links, the links, the course totals, the unread count and the
    // deadlines: `deadlines` as given, else the stored "calendar_upcoming". A failing
    // store read is the result's error; a failing metadata read counts as nothing stored.
    QCoro::Task<Result<EosBridgeData, AppError>> load(std::optional<QList<EosDeadline>> deadlines = std::nullopt);

    // The student's choice for a subject: `course` (nothing: the subject has no course),
    // written into "course_links" for the current session, then a fresh state that keeps
    // the deadlines held now. Fails without a current session, when the write fails or
    // when the reload fails; the state then stays as it was.
    QCoro::Task<Result<Unit, AppError>> setLink(QString subjectName, std::optional<Course> course);
    // Drops the student's choice for a subject, so that the matcher decides again; the
    // same steps and failures as setLink.
    QCoro::Task<Result<Unit, AppError>> resetLink(QString subjectName);

    // Reads the action events of the next 30 days from Moodle (the kept copy after an
    // offline failure), stores them as "calendar_upcoming" for the session that was current
    // when it started and puts them into the state when one is held by then. One at a time:
    // a call while one runs returns at once. Needs the Moodle token; reports nothing.
    QCoro::Task<> refreshDeadlines();
    bool isRefreshingDeadlines() const { return m_deadlineRefresh.isRunning(0); }

    // The state's deadlines of the coming 7 days and a course's next deadline, by the
    // scheduler's clock; nothing without a state.
    QList<EosDeadline> upcoming() const;
    std::optional<EosDeadline> nextDeadline(qint64 courseId) const;

Q_SIGNALS:
    void stateChanged();
    // A deadline refresh ended, whatever its outcome.
    void deadlineRefreshFinished();

private:
    static QCoro::Task<> runBuild(QPointer<EosBridgeNotifier> self);
    static QCoro::Task<> runDeadlineRefresh(QPointer<EosBridgeNotifier> self);
    static QCoro::Task<> refreshDeadlinesOnce(QPointer<EosBridgeNotifier> self);
    void publish(Result<EosBridgeData, AppError> next);
    void watchUnread();
    static QCoro::Task<Result<Unit, AppError>> storeLink(QPointer<EosBridgeNotifier> self, QString subjectName,
                                                         std::optional<qint64> value);

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<Scheduler> m_scheduler;
    Status m_status = Status::loading;
    std::optional<EosBridgeData> m_value;
    std::optional<AppError> m_error;
    async::InFlight<int, void> m_deadlineRefresh;
    TimerHandle m_firstRefresh;
    storage::QueryWatch m_unreadWatch;
    bool m_built = false;
    bool m_disposed = false;
};

// The bridge of the signed-in session, kept for the run; logout disposes it after the
// Moodle client and its metadata store.
extern const state::Provider<EosBridgeNotifier> eosBridgeProvider;

} // namespace kelmor
