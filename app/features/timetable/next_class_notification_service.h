#pragma once

#include "core/async/serial_queue.h"
#include "core/services/notification_service.h"
#include "core/state/provider_container.h"
#include "core/storage/app_database_provider.h"
#include "core/time/scheduler.h"
#include "core/utils/result.h"
#include "features/timetable/timetable_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class Preferences;

// Preference keys of the reminder's own state.
namespace next_class_keys {
inline constexpr QLatin1String kMonitoringOwner{"next_class_monitoring_owner"};
inline constexpr QLatin1String kMonitoringRevision{"next_class_monitoring_revision"};
inline constexpr QLatin1String kPostedId{"next_class_posted_id"};
inline constexpr QLatin1String kLastReminder{"next_class_last_reminder"};
// Kept by the mobile alarm path of earlier versions; only ever removed.
inline constexpr QLatin1String kIosPlanned{"next_class_ios_planned"};
} // namespace next_class_keys

// Which student's reminders are planned, and the number of that plan. Every
// reconfiguration stores a new revision, so that a plan which no longer matches the
// preferences is stale and must not post, cancel or store anything more.
struct NextClassPlan {
    OwnerId owner;
    qint64 revision = 0;

    // Reminders are on and the preferences name this owner and this revision.
    bool matches(const Preferences &preferences) const;

    bool operator==(const NextClassPlan &) const = default;
};

// What the one reminder notification says. The key tells reminders apart, so that the
// same one is never posted twice.
struct NextClassReminder {
    QString key;
    QString title;
    QString body;

    bool operator==(const NextClassReminder &) const = default;
};

// The reminder due at `now` (local time) for the lessons of today: the upcoming lesson
// once it is no more than `leadMinutes` away (with `repeatMinutes` ≥ 1 a fresh one for
// every repeat interval of the lead period), the next lesson when the current one ends
// within 20 minutes, or the running lesson for the first `dismissMinutes` of it (0: never,
// below 0: the whole lesson). Lessons whose time text is not "HH:mm - HH:mm" are ignored.
std::optional<NextClassReminder> planNextClassReminder(const QList<TimetableLesson> &lessons, const DateTime &now,
                                                       int leadMinutes, int dismissMinutes, int repeatMinutes);

// When the reminder must be evaluated next (local time): the first moment after `now` at
// which it appears, changes or goes; 06:00 at the latest, and 06:00 during the quiet
// hours from 22:00 to 05:59.
DateTime nextClassCheckAt(const QList<TimetableLesson> &lessons, const DateTime &now, int leadMinutes,
                          int dismissMinutes, int repeatMinutes);

// Reminds the signed-in student of today's next class with one notification (id 42,
// opening today's timetable), from the stored timetable and the reminder settings, on a
// single timer that wakes exactly when the notification has to appear, change or go.
// Nothing is shown from 22:00 to 05:59.
//
// Reconfigurations and evaluations run one at a time. Each reconfiguration raises a
// generation counter at once, so every older chain of evaluations stops at its next
// step and arms no timer, and stores a new revision, so a plan another process replaced
// never writes. Preferences are reloaded before every decision. An evaluation that fails
// (the store cannot be opened, showing or cancelling fails) keeps what is on screen and
// tries again 900 s later.
class NextClassNotificationService : public QObject {
    Q_OBJECT
public:
    static constexpr int kNotificationId = 42;
    static constexpr seconds kRetryDelay{900};

    struct Dependencies {
        std::shared_ptr<Preferences> prefs;
        // Initialised by the main screen before monitoring starts.
        std::shared_ptr<NotificationService> notifications;
        std::shared_ptr<Scheduler> scheduler;
        // Opens the local store (openAppDatabase in the application).
        std::function<QCoro::Task<AppStoreResult>()> openStore;
    };

    // Without preferences (a stand-in) nothing is planned.
    explicit NextClassNotificationService(Dependencies dependencies, QObject *parent = nullptr);
    ~NextClassNotificationService() override;

    // Plans the reminders of `studentId` again from the settings; with nothing it stops.
    virtual QCoro::Task<> startMonitoring(std::optional<OwnerId> studentId);
    // Withdraws the reminder and forgets the monitored student (logout).
    virtual QCoro::Task<> stopMonitoring();
    // The student's stored timetable changed: plans again when this student is monitored
    // and reminders are on; otherwise does nothing.
    virtual QCoro::Task<> timetableChanged(OwnerId studentId);

    // How the reminder is shown: its own quiet channel, a short toast with the system's sound.
    static engine::NotificationDetails notificationDetails();

    // Reconfigurations and evaluations queued or running.
    int pendingJobs() const { return m_queue.pending(); }

private:
    QCoro::Task<> change(std::optional<OwnerId> owner, bool timetableOnly);
    QCoro::Task<> reconfigure(std::optional<OwnerId> owner, bool timetableOnly, int generation);
    QCoro::Task<> foregroundTick(int generation, NextClassPlan plan);
    QCoro::Task<Result<DateTime, QString>> performTick(int generation, NextClassPlan plan);
    void arm(int generation, NextClassPlan plan, const DateTime &next);
    QCoro::Task<> reloadPrefs();
    QCoro::Task<NotificationResult<>> showNotif(QString title, QString body);
    QCoro::Task<NotificationResult<>> cancelOngoingNotification(int id);

    Dependencies m_deps;
    int m_generation = 0;
    TimerHandle m_timer;
    async::SerialQueue m_queue;
};

// The reminders of the run.
extern const state::Provider<NextClassNotificationService> nextClassNotificationServiceProvider;

} // namespace kelmor
