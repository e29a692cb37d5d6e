#pragma once

// Lesson reminders of the teacher side: a notification 15 minutes before each lesson of the
// current and the next two weeks, one set for one person at a time, withdrawn when
// reminders are switched off or the person changes; and the teacher's favourite courses.
// Both keep their state in the key-value preferences, not in the account's vault.

#include "core/async/serial_queue.h"
#include "core/config/preferences.h"
#include "core/services/notification_service.h"
#include "core/state/provider_container.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_repository.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kelmor::teacher {

// One planned reminder.
struct TeacherReminder {
    TeacherLesson lesson;
    // The lesson's start minus 15 minutes, in the Moscow zone.
    QDateTime fireAt;
    // The lesson's identity: compact JSON [start in ms since the epoch, title, room, kind].
    QString key;
};

// The zone lesson times are read in; invalid when the system has no time-zone data.
QTimeZone teacherReminderZone();

// The reminders of `lessons` that fire after `now` for lessons starting within 15 days,
// one per identity (the later lesson wins), the earliest `limit` of them by fire time. A
// lesson whose time text does not begin with hours and minutes gets none.
std::vector<TeacherReminder> planTeacherReminders(const std::vector<TeacherLesson> &lessons, const QDateTime &now,
                                                  int limit);

// One notification to show at a zoned time.
struct TeacherScheduledNotification {
    int id = 0;
    QString title;
    QString body;
    QString payload;
    QDateTime at;

    bool operator==(const TeacherScheduledNotification &other) const = default;
};

// Local notifications scheduled ahead, which the engine's notification facility cannot do.
class TeacherReminderScheduler {
public:
    virtual ~TeacherReminderScheduler() = default;

    // Whether a scheduled reminder fires where the program runs, also while it is closed.
    virtual bool remindersSupported() const = 0;
    // The ids of the notifications scheduled and not yet shown.
    virtual QCoro::Task<NotificationResult<QList<int>>> pendingIds() = 0;
    // An id already scheduled is replaced.
    virtual QCoro::Task<NotificationResult<>> schedule(TeacherScheduledNotification notification) = 0;
    virtual QCoro::Task<NotificationResult<>> cancel(int id) = 0;
};

// The desktop builds': nothing fires while the program is closed, so reminders are not
// offered; it holds nothing and refuses to schedule.
class DesktopTeacherReminderScheduler final : public TeacherReminderScheduler {
public:
    bool remindersSupported() const override { return false; }
    QCoro::Task<NotificationResult<QList<int>>> pendingIds() override;
    QCoro::Task<NotificationResult<>> schedule(TeacherScheduledNotification notification) override;
    QCoro::Task<NotificationResult<>> cancel(int id) override;
};

// The platform's scheduler: the desktop one on every build there is.
extern const state::Provider<TeacherReminderScheduler> teacherReminderSchedulerProvider;

// The scheduled lesson reminders of the process. Every change to the scheduled set and its
// manifest runs on one serial chain; a generation counter makes an older refresh stop once
// a newer refresh, a switch-off or a deactivation has started.
class TeacherReminders : public std::enable_shared_from_this<TeacherReminders> {
public:
    static constexpr int kFirstId = 410000;
    static constexpr int kIdCount = 24;
    // Preference keys.
    static const QString kEnabledKey;  // "teacher_reminders_enabled_v1"
    static const QString kManifestKey; // "teacher_reminders_manifest_v1"

    // The lessons of the week starting at the Monday given.
    using LoadWeek = std::function<QCoro::Task<TeacherResult<std::vector<TeacherLesson>>>(qint64 personId, QDate weekStart)>;

    struct Dependencies {
        std::shared_ptr<Preferences> preferences;
        std::shared_ptr<NotificationService> notifications;
        std::shared_ptr<TeacherReminderScheduler> scheduler;
        std::shared_ptr<const Clock> clock;
    };

    explicit TeacherReminders(Dependencies dependencies);

    bool remindersSupported() const { return m_deps.scheduler->remindersSupported(); }
    // The switch as stored; false when absent.
    bool enabled() const;
    // Off: withdraws the set and answers true. On: false where reminders are not supported,
    // nothing written; else stores the switch.
    QCoro::Task<TeacherResult<bool>> setEnabled(bool enabled);
    // Plans and schedules personId's reminders; the number scheduled, or none when nothing
    // was planned (demo, not supported, switched off, overtaken). A failure keeps the set
    // and the manifest of the last complete refresh. The repository is only asked whether it
    // is the demo, before the first wait.
    QCoro::Task<TeacherResult<std::optional<int>>> refresh(const TeacherRepository &repository, qint64 personId,
                                                           LoadWeek load);
    // Withdraws the set and forgets the person.
    QCoro::Task<TeacherResult<std::monostate>> deactivate();

    // The person of a stored manifest, in either form; none for anything else.
    static std::optional<qint64> manifestPersonId(const std::optional<QString> &text);

private:
    QCoro::Task<TeacherResult<std::optional<int>>> runRefresh(std::optional<qint64> previous, qint64 personId,
                                                              quint64 generation, LoadWeek load);
    QCoro::Task<TeacherResult<std::optional<int>>> scheduleStep(qint64 personId, quint64 generation, QDateTime now,
                                                                std::vector<TeacherLesson> lessons);
    QCoro::Task<TeacherResult<std::monostate>> withdrawFor(std::optional<qint64> previous, qint64 personId,
                                                           quint64 generation);
    // Cancels all owned ids (each tried) and removes the manifest.
    QCoro::Task<TeacherResult<std::monostate>> cancelOwned();
    QCoro::Task<TeacherResult<std::monostate>> switchOff();
    QCoro::Task<TeacherResult<std::monostate>> initNotifications();
    template <typename T>
    QCoro::Task<T> mutate(std::function<QCoro::Task<T>()> action)
    {
        return m_mutations.enqueue<T>(std::move(action));
    }
    bool current(quint64 generation) const { return m_generation == generation; }

    Dependencies m_deps;
    quint64 m_generation = 0;
    std::optional<qint64> m_person;
    async::SerialQueue m_mutations;
};

// The one TeacherReminders of the run.
extern const state::Provider<TeacherReminders> teacherRemindersProvider;

// One account's favourite courses: "demo" for the demo repository, else
// "person-<person id>".
class TeacherPreferences {
public:
    TeacherPreferences(std::shared_ptr<Preferences> preferences, QString account);

    static QString accountOf(bool demo, qint64 personId);
    const QString &account() const { return m_account; }
    // "teacher_favourites_v1:<account>".
    QString key() const;

    // The stored ids that read as integers above 0.
    std::set<qint64> favourites() const;
    // Stored as decimal texts in text order; false when the store refused.
    QCoro::Task<bool> saveFavourites(std::set<qint64> ids);
    // Removes the account's favourites; false when the store refused.
    QCoro::Task<bool> clear();

private:
    std::shared_ptr<Preferences> m_preferences;
    QString m_account;
};

} // namespace kelmor::teacher
