#include "features/timetable/next_class_notification_service.h"

#include "core/async/fire_and_forget.h"
#include "core/config/preferences.h"
#include "core/logging/log.h"
#include "core/services/session_work.h"
#include "core/state/core_providers.h"
#include "core/state/notification_payload.h"
#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "features/settings/settings_repository.h"
#include "features/timetable/timetable_subgroups.h"

#include <QDate>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace kelmor {

namespace {

// One lesson of the day being planned, with its times read.
struct Lesson {
    QString subject;
    QString room;
    QString timeText;
    DateTime start;
    DateTime end;
};

constexpr int kBetweenLessonsMinutes = 20;
constexpr int kQuietFrom = 22;
constexpr int kQuietUntil = 6;

// "HH:mm - HH:mm" on the date of `day`; nothing when the text is not of that form.
// Hours and minutes out of range roll over into the next hour or day.
std::optional<Lesson> parseLesson(const TimetableLesson &lesson, const DateTime &day)
{
    if (!lesson.time || !lesson.time->contains(u'-'))
        return std::nullopt;
    const QStringList parts = lesson.time->split(u'-');
    if (parts.size() != 2)
        return std::nullopt;
    int numbers[4] = {};
    for (int i = 0; i < 2; ++i) {
        const QStringList pieces = parts[i].trimmed().split(u':');
        if (pieces.size() != 2)
            return std::nullopt;
        for (int j = 0; j < 2; ++j) {
            bool ok = false;
            numbers[i * 2 + j] = pieces[j].toInt(&ok);
            if (!ok)
                return std::nullopt;
        }
    }
    Lesson out;
    out.subject = lesson.subject.value_or(QStringLiteral("Предмет"));
    out.room = lesson.room.value_or(QString());
    out.timeText = *lesson.time;
    out.start = DateTime::local(day.year(), day.month(), day.day(), numbers[0], numbers[1]);
    out.end = DateTime::local(day.year(), day.month(), day.day(), numbers[2], numbers[3]);
    return out;
}

QList<Lesson> parseLessons(const QList<TimetableLesson> &lessons, const DateTime &day)
{
    QList<Lesson> out;
    for (const TimetableLesson &lesson : lessons) {
        if (std::optional<Lesson> parsed = parseLesson(lesson, day))
            out.append(std::move(*parsed));
    }
    return out;
}

std::int64_t wholeSeconds(const DateTime &from, const DateTime &to)
{
    return std::chrono::duration_cast<seconds>(to.difference(from)).count();
}

// Minutes from `now` to `time`, rounded up; 0 once it has come.
int minutesUntil(const DateTime &time, const DateTime &now)
{
    const std::int64_t s = wholeSeconds(now, time);
    return s <= 0 ? 0 : static_cast<int>((s + 59) / 60);
}

QString fmt(int minutes)
{
    if (minutes < 1)
        return QStringLiteral("сейчас");
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" мин");
    const int hours = minutes / 60;
    const int rest = minutes % 60;
    if (rest == 0)
        return QString::number(hours) + QStringLiteral(" ч");
    return QString::number(hours) + QStringLiteral(" ч ") + QString::number(rest) + QStringLiteral(" мин");
}

bool inQuietHours(const DateTime &now)
{
    return now.hour() < kQuietUntil || now.hour() >= kQuietFrom;
}

// 06:00 of the same day before 06:00, otherwise of the next day.
DateTime nextMorning(const DateTime &now)
{
    const int day = now.hour() < kQuietUntil ? now.day() : now.day() + 1;
    return DateTime::local(now.year(), now.month(), day, kQuietUntil);
}

Duration minutesOf(int minutes)
{
    return std::chrono::minutes(minutes);
}

} // namespace

// --- The plan and the two planners --------------------------------------------------------

bool NextClassPlan::matches(const Preferences &preferences) const
{
    return readSetting(preferences, setting::nextClassNotificationEnabled)
        && preferences.getInt(next_class_keys::kMonitoringOwner) == owner.value()
        && preferences.getInt(next_class_keys::kMonitoringRevision).value_or(0) == revision;
}

std::optional<NextClassReminder> planNextClassReminder(const QList<TimetableLesson> &lessons, const DateTime &at,
                                                       int leadMinutes, int dismissMinutes, int repeatMinutes)
{
    const DateTime now = at.toLocal();
    QList<Lesson> parsed = parseLessons(lessons, now);
    std::stable_sort(parsed.begin(), parsed.end(), [](const Lesson &a, const Lesson &b) { return a.start < b.start; });

    const Lesson *current = nullptr;
    const Lesson *upcoming = nullptr;
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        if (now < parsed[i].start) {
            upcoming = &parsed[i];
            break;
        }
        if (now < parsed[i].end) {
            current = &parsed[i];
            if (i + 1 < parsed.size())
                upcoming = &parsed[i + 1];
            break;
        }
    }
    if (!current && !upcoming)
        return std::nullopt;

    const QString dateKey = QString::number(now.year()) + u'-' + QString::number(now.month()) + u'-'
        + QString::number(now.day());
    auto keyOf = [&](const QString &kind, const Lesson &lesson) -> QString {
        return kind + u'|' + dateKey + u'|' + lesson.timeText + u'|' + lesson.subject + u'|' + lesson.room;
    };
    const int untilUpcoming = upcoming ? minutesUntil(upcoming->start, now) : 0;
    auto upcomingReminder = [&](bool between) {
        const int slot = repeatMinutes < 1 ? 0 : std::max(leadMinutes - untilUpcoming, 0) / repeatMinutes;
        NextClassReminder reminder;
        reminder.key = keyOf(QStringLiteral("next"), *upcoming) + u'|' + QString::number(slot);
        if (between) {
            reminder.title = QStringLiteral("📚 Следующая пара через ") + fmt(untilUpcoming);
            reminder.body = upcoming->subject + QStringLiteral(" | ") + upcoming->room;
        } else {
            reminder.title = QStringLiteral("📚 ") + upcoming->subject + QStringLiteral(" через ") + fmt(untilUpcoming);
            reminder.body = upcoming->timeText + QStringLiteral(" | ") + upcoming->room;
        }
        return reminder;
    };

    if (current) {
        const int untilEnd = minutesUntil(current->end, now);
        if (upcoming && untilEnd <= kBetweenLessonsMinutes && leadMinutes >= untilUpcoming)
            return upcomingReminder(true);
        const std::int64_t elapsed = wholeSeconds(current->start, now) / 60;
        if (dismissMinutes != 0 && (dismissMinutes < 0 || elapsed < dismissMinutes)) {
            NextClassReminder reminder;
            reminder.key = keyOf(QStringLiteral("now"), *current);
            reminder.title = QStringLiteral("📖 Сейчас: ") + current->subject;
            reminder.body = current->room + QStringLiteral(" | До конца: ") + fmt(untilEnd);
            return reminder;
        }
        return std::nullopt;
    }
    if (leadMinutes >= untilUpcoming)
        return upcomingReminder(false);
    return std::nullopt;
}

DateTime nextClassCheckAt(const QList<TimetableLesson> &lessons, const DateTime &at, int leadMinutes,
                          int dismissMinutes, int repeatMinutes)
{
    const DateTime now = at.toLocal();
    if (inQuietHours(now))
        return nextMorning(now);
    DateTime best = nextMorning(now);
    auto offer = [&](const DateTime &t) {
        if (now < t && t < best)
            best = t;
    };
    for (const Lesson &lesson : parseLessons(lessons, now)) {
        if (!(now < lesson.end))
            continue;
        const DateTime leadStart = lesson.start.subtract(minutesOf(leadMinutes));
        offer(leadStart);
        offer(lesson.start);
        offer(lesson.end.subtract(minutesOf(kBetweenLessonsMinutes)));
        offer(lesson.end);
        if (dismissMinutes > 0)
            offer(lesson.start.add(minutesOf(dismissMinutes)));
        if (repeatMinutes >= 1 && !(now < leadStart) && now < lesson.start) {
            const std::int64_t k = wholeSeconds(leadStart, now) / 60 / repeatMinutes;
            offer(leadStart.add(minutesOf(static_cast<int>(repeatMinutes * (k + 1)))));
        }
    }
    if (planNextClassReminder(lessons, now, leadMinutes, dismissMinutes, repeatMinutes))
        offer(DateTime::local(now.year(), now.month(), now.day(), kQuietFrom));
    return best;
}

// --- The service ------------------------------------------------------------------------------

namespace {

using TickResult = Result<DateTime, QString>;

QCoro::Task<> nothingToDo()
{
    co_return;
}

int postedIdOf(const Preferences &prefs)
{
    return static_cast<int>(prefs.getInt(next_class_keys::kPostedId).value_or(NextClassNotificationService::kNotificationId));
}

// Runs `operation` on the platform's facility once the notification service is initialised.
QCoro::Task<NotificationResult<>> onFacility(
    std::shared_ptr<NotificationService> notifications,
    std::function<QCoro::Task<NotificationResult<>>(engine::NotificationFacility &)> operation)
{
    QCoro::Task<NotificationResult<>> initialising = notifications->init();
    const NotificationResult<> initialised = co_await std::move(initialising);
    if (initialised.isError())
        co_return initialised;
    QCoro::Task<NotificationResult<>> running = operation(*notifications->facility());
    co_return co_await std::move(running);
}

QCoro::Task<bool> writeLogged(QCoro::Task<PreferencesWrite> writing)
{
    const PreferencesWrite written = co_await std::move(writing);
    if (written.isError())
        qCWarning(lcTimetable).noquote() << "preferences not written:" << written.error().message;
    co_return written.isOk();
}

} // namespace

NextClassNotificationService::NextClassNotificationService(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
}

NextClassNotificationService::~NextClassNotificationService()
{
    m_timer.cancel();
}

engine::NotificationDetails NextClassNotificationService::notificationDetails()
{
    engine::NotificationChannel channel;
    channel.id = QStringLiteral("next_class_channel");
    channel.name = QStringLiteral("Следующая пара");
    channel.description = QStringLiteral("Обратный отсчёт до следующей пары");
    channel.playSound = false;
    channel.enableVibration = false;
    engine::NotificationDetails details;
    details.channel = channel;
    details.toastShortDuration = true;
    return details;
}

QCoro::Task<> NextClassNotificationService::startMonitoring(std::optional<OwnerId> studentId)
{
    return change(studentId, false);
}

QCoro::Task<> NextClassNotificationService::stopMonitoring()
{
    return change(std::nullopt, false);
}

QCoro::Task<> NextClassNotificationService::timetableChanged(OwnerId studentId)
{
    return change(studentId, true);
}

QCoro::Task<> NextClassNotificationService::change(std::optional<OwnerId> owner, bool timetableOnly)
{
    // Raised now, not when the job runs: a chain already queued or running stops at its
    // next step.
    if (!timetableOnly)
        ++m_generation;
    const int generation = m_generation;
    QPointer<NextClassNotificationService> self(this);
    return m_queue.enqueue<void>([self, owner, timetableOnly, generation]() {
        return self ? self->reconfigure(owner, timetableOnly, generation) : nothingToDo();
    });
}

QCoro::Task<> NextClassNotificationService::reloadPrefs()
{
    QCoro::Task<PreferencesWrite> reloading = m_deps.prefs->reload();
    const PreferencesWrite reloaded = co_await std::move(reloading);
    if (reloaded.isError())
        qCWarning(lcTimetable).noquote() << "preferences not reloaded:" << reloaded.error().message;
}

QCoro::Task<> NextClassNotificationService::reconfigure(std::optional<OwnerId> owner, bool timetableOnly, int generation)
{
    if (generation != m_generation || !m_deps.prefs)
        co_return;
    QPointer<NextClassNotificationService> self(this);
    const std::shared_ptr<Preferences> prefs = m_deps.prefs;
    QCoro::Task<> reloading = reloadPrefs();
    co_await std::move(reloading);
    if (!self || generation != m_generation)
        co_return;

    const std::optional<qint64> storedOwner = prefs->getInt(next_class_keys::kMonitoringOwner);
    const std::optional<qint64> ownerId = owner ? std::optional<qint64>(owner->value()) : std::nullopt;
    const bool enabled = readSetting(*prefs, setting::nextClassNotificationEnabled) && owner.has_value();
    if (timetableOnly) {
        if (!enabled || storedOwner != ownerId)
            co_return;
        generation = ++m_generation;
    }
    m_timer.cancel();

    const qint64 revision = prefs->getInt(next_class_keys::kMonitoringRevision).value_or(0) + 1;
    QCoro::Task<bool> revising = writeLogged(prefs->setInt(next_class_keys::kMonitoringRevision, revision));
    const bool revised = co_await std::move(revising);
    if (!self)
        co_return;

    if (storedOwner != ownerId || !enabled) {
        // Another student's reminder, or reminders off: nothing of the old plan stays.
        QCoro::Task<NotificationResult<>> cancelling = cancelOngoingNotification(postedIdOf(*prefs));
        const NotificationResult<> cancelled = co_await std::move(cancelling);
        if (!self)
            co_return;
        if (cancelled.isError())
            qCWarning(lcTimetable).noquote() << "reminder not withdrawn:" << cancelled.error().message;
        for (const QLatin1String key : {next_class_keys::kPostedId, next_class_keys::kLastReminder,
                                        next_class_keys::kIosPlanned}) {
            QCoro::Task<bool> removing = writeLogged(prefs->remove(key));
            co_await std::move(removing);
            if (!self)
                co_return;
        }
    }

    if (!enabled) {
        QCoro::Task<bool> forgetting = writeLogged(prefs->remove(next_class_keys::kMonitoringOwner));
        co_await std::move(forgetting);
        co_return;
    }
    if (!revised)
        co_return; // a plan that was not stored cannot match
    QCoro::Task<bool> storing = writeLogged(prefs->setInt(next_class_keys::kMonitoringOwner, owner->value()));
    const bool stored = co_await std::move(storing);
    if (!self || !stored)
        co_return;
    QCoro::Task<> ticking = foregroundTick(generation, NextClassPlan{*owner, revision});
    co_await std::move(ticking);
}

QCoro::Task<> NextClassNotificationService::foregroundTick(int generation, NextClassPlan plan)
{
    if (generation != m_generation)
        co_return;
    QPointer<NextClassNotificationService> self(this);
    const std::shared_ptr<Scheduler> scheduler = m_deps.scheduler;
    std::optional<TickResult> result;
    try {
        QCoro::Task<TickResult> evaluating = performTick(generation, plan);
        result = co_await std::move(evaluating);
    } catch (const std::exception &error) {
        result = TickResult::fail(QString::fromUtf8(error.what()));
    } catch (...) {
        result = TickResult::fail(QStringLiteral("unknown failure"));
    }
    if (!self || generation != m_generation)
        co_return;
    if (result->isError()) {
        // The chain goes on: what is on screen and in the preferences stays, and the
        // evaluation is tried again later.
        qCWarning(lcTimetable).noquote() << "evaluation failed:" << result->error();
        arm(generation, plan, scheduler->now().add(kRetryDelay));
        co_return;
    }
    arm(generation, plan, result->value());
}

void NextClassNotificationService::arm(int generation, NextClassPlan plan, const DateTime &next)
{
    m_timer.cancel();
    const Duration delay = std::max(Duration::zero(), next.difference(m_deps.scheduler->now()));
    QPointer<NextClassNotificationService> self(this);
    m_timer = m_deps.scheduler->singleShot(delay, this, [self, generation, plan]() {
        if (!self)
            return;
        QCoro::Task<> ticking = self->m_queue.enqueue<void>([self, generation, plan]() {
            return self ? self->foregroundTick(generation, plan) : nothingToDo();
        });
        async::fireAndForget(std::move(ticking), QStringLiteral("next-class reminder"));
    });
}

QCoro::Task<Result<DateTime, QString>> NextClassNotificationService::performTick(int generation, NextClassPlan plan)
{
    QPointer<NextClassNotificationService> self(this);
    const std::shared_ptr<Preferences> prefs = m_deps.prefs;
    const DateTime now = m_deps.scheduler->now().toLocal();
    // Still the plan of the newest reconfiguration; checked after every wait.
    auto live = [&]() { return self && generation == m_generation && plan.matches(*prefs); };
    auto reload = [&]() { return self ? reloadPrefs() : nothingToDo(); };

    QCoro::Task<> reloading1 = reload();
    co_await std::move(reloading1);
    if (!live())
        co_return TickResult::ok(nextMorning(now));

    if (inQuietHours(now)) {
        QCoro::Task<NotificationResult<>> cancelling = cancelOngoingNotification(postedIdOf(*prefs));
        const NotificationResult<> cancelled = co_await std::move(cancelling);
        if (cancelled.isError())
            co_return TickResult::fail(cancelled.error().message);
        co_return TickResult::ok(nextMorning(now));
    }

    QCoro::Task<AppStoreResult> opening = m_deps.openStore();
    const AppStoreResult opened = co_await std::move(opening);
    if (!opened) {
        qCDebug(lcTimetable).noquote() << "store not open:" << opened.error().message;
        co_return TickResult::ok(now.add(kRetryDelay));
    }
    const storage::StoreResult<std::optional<TimetableDay>> found = opened.value()
                                                                       ->collection<TimetableDay>()
                                                                       .query()
                                                                       .dateStrEqualTo(plan.owner, timetableDayKey(QDate(now.year(), now.month(), now.day())))
                                                                       .findFirst();
    if (!found)
        co_return TickResult::fail(found.error().toString());
    const std::optional<TimetableDay> &day = found.value();

    QCoro::Task<> reloading2 = reload();
    co_await std::move(reloading2);
    if (!live())
        co_return TickResult::ok(nextMorning(now));

    const SettingsRepository settings(prefs);
    const int lead = settings.get(setting::nextClassLeadMinutes);
    const int dismiss = settings.get(setting::nextClassDismissMinutes);
    const int repeat = std::max(settings.get(setting::nextClassRepeatMinutes), 0);
    const QList<TimetableLesson> lessons =
        day ? applySubgroupChoices(day->lessons, settings.get(setting::timetableSubgroups)) : QList<TimetableLesson>{};
    const DateTime next = nextClassCheckAt(lessons, now, lead, dismiss, repeat);
    const std::optional<NextClassReminder> reminder =
        day ? planNextClassReminder(lessons, now, lead, dismiss, repeat) : std::nullopt;
    const int postedId = postedIdOf(*prefs);
    const std::optional<QString> last = prefs->getString(next_class_keys::kLastReminder);

    if (!reminder) {
        if (last) {
            QCoro::Task<NotificationResult<>> cancelling = cancelOngoingNotification(postedId);
            const NotificationResult<> cancelled = co_await std::move(cancelling);
            if (cancelled.isError())
                co_return TickResult::fail(cancelled.error().message);
            QCoro::Task<> reloading3 = reload();
            co_await std::move(reloading3);
            if (live()) {
                QCoro::Task<bool> forgetting = writeLogged(prefs->remove(next_class_keys::kLastReminder));
                const bool forgotten = co_await std::move(forgetting);
                if (!forgotten)
                    co_return TickResult::fail(QStringLiteral("the last reminder was not forgotten"));
            }
        }
        co_return TickResult::ok(next);
    }

    if (last == reminder->key)
        co_return TickResult::ok(next); // already on screen
    if (postedId != kNotificationId && last) {
        QCoro::Task<NotificationResult<>> cancelling = cancelOngoingNotification(postedId);
        const NotificationResult<> cancelled = co_await std::move(cancelling);
        if (cancelled.isError())
            co_return TickResult::fail(cancelled.error().message);
        QCoro::Task<> reloading4 = reload();
        co_await std::move(reloading4);
        if (!live())
            co_return TickResult::ok(next);
    }
    QCoro::Task<NotificationResult<>> showing = showNotif(reminder->title, reminder->body);
    const NotificationResult<> shown = co_await std::move(showing);
    if (shown.isError())
        co_return TickResult::fail(shown.error().message);
    QCoro::Task<> reloading5 = reload();
    co_await std::move(reloading5);
    if (live()) {
        QCoro::Task<bool> storingId = writeLogged(prefs->setInt(next_class_keys::kPostedId, kNotificationId));
        const bool storedId = co_await std::move(storingId);
        if (!storedId || !self)
            co_return TickResult::fail(QStringLiteral("the posted reminder was not recorded"));
        QCoro::Task<bool> storingKey = writeLogged(prefs->setString(next_class_keys::kLastReminder, reminder->key));
        const bool storedKey = co_await std::move(storingKey);
        if (!storedKey)
            co_return TickResult::fail(QStringLiteral("the posted reminder was not recorded"));
    }
    co_return TickResult::ok(next);
}

QCoro::Task<NotificationResult<>> NextClassNotificationService::showNotif(QString title, QString body)
{
    return onFacility(m_deps.notifications, [title, body](engine::NotificationFacility &facility) {
        return facility.show(kNotificationId, title, body, QString::fromUtf16(payloads::timetableToday),
                             notificationDetails());
    });
}

QCoro::Task<NotificationResult<>> NextClassNotificationService::cancelOngoingNotification(int id)
{
    return onFacility(m_deps.notifications,
                      [id](engine::NotificationFacility &facility) { return facility.cancel(id); });
}

const state::Provider<NextClassNotificationService> nextClassNotificationServiceProvider{
    QStringLiteral("nextClassNotificationServiceProvider"),
    [](state::ProviderContainer &c) {
        NextClassNotificationService::Dependencies deps;
        deps.prefs = c.read(sharedPrefsProvider);
        deps.notifications = c.read(notificationServiceProvider);
        deps.scheduler = c.read(schedulerProvider);
        deps.openStore = []() { return openAppDatabase(); };
        return std::make_shared<NextClassNotificationService>(std::move(deps));
    },
};

namespace {
[[maybe_unused]] const bool kStopsAtLogout =
    declareSessionWork(QStringLiteral("the next-class reminders"), [](state::ProviderContainer &container) {
        return container.read(nextClassNotificationServiceProvider)->stopMonitoring();
    });
} // namespace

} // namespace kelmor
