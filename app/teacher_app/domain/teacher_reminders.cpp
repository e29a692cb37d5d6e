/*
 * Plans reminders that fire 15 minutes before a teacher's lessons, keeps the scheduled set in step
 * with the timetable, and separately stores favourite ids per account. A refresh takes a new
 * generation, withdraws a set belonging to another person, loads three weeks of lessons and
 * schedules the resulting plan under a fixed block of ids. The stored manifest names the person
 * and the planned reminders, so an unchanged plan is not scheduled again. Switching off,
 * deactivating or a newer refresh raises the generation; a running refresh that finds itself
 * outdated after a wait stops, or takes back what it has scheduled.
 */
#include "teacher_app/domain/teacher_reminders.h"

#include "core/json/json.h"
#include "core/state/core_providers.h"
#include "teacher_app/domain/teacher_notification_target.h"
#include "teacher_app/domain/teacher_reminder_manifest.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace kelmor::teacher {

namespace {

// The notification title in scheduleStep spells out these 15 minutes, so the two have to change
// together.
constexpr qint64 kLeadSeconds = 900;
constexpr qint64 kHorizonSeconds = 1'296'000; // 15 days
// The same upper limit as in TeacherNotificationTarget: a larger id could not be encoded into the
// payload, so refresh turns it away at the start.
constexpr qint64 kMaxReminderPersonId = 2147483647;

TeacherFailure notificationFailure(const NotificationError &error)
{
    return TeacherFailure::state(QStringLiteral("Notifications: ") + error.message);
}

TeacherFailure preferencesFailure(const PreferencesError &error)
{
    return TeacherFailure::state(QStringLiteral("Preferences: ") + error.message);
}

QCoro::Task<NotificationResult<>> notSupported()
{
    co_return NotificationResult<>::fail(NotificationError{QStringLiteral("Scheduled reminders are not supported here")});
}

} // namespace

// Lesson times are wall-clock times in this zone, whatever zone the device is set to; the plan and
// the choice of the current week both use it.
QTimeZone teacherReminderZone()
{
    return QTimeZone(QByteArrayLiteral("Europe/Moscow"));
}

// Pure planning without any scheduling: each lesson gives at most one reminder, and the result is
// ordered by firing time and cut to the limit. With now at 08:00, a lesson at "09:00" today gets a
// reminder for 08:45.
std::vector<TeacherReminder> planTeacherReminders(const std::vector<TeacherLesson> &lessons, const QDateTime &now,
                                                  int limit)
{
    // Only the beginning of the time text is read, so "9:00-10:30" gives 9 and 00. A text that
    // does not begin with a time leaves the lesson without a reminder.
    static const QRegularExpression startPattern(QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})"));
    const QTimeZone zone = teacherReminderZone();
    const QDateTime horizon = now.addSecs(kHorizonSeconds);
    std::vector<TeacherReminder> planned;
    for (const TeacherLesson &lesson : lessons) {
        const QRegularExpressionMatch match = startPattern.match(lesson.time);
        if (!match.hasMatch())
            continue;
        const int hours = match.captured(1).toInt();
        const int minutes = match.captured(2).toInt();
        if (hours > 23 || minutes > 59)
            continue;
        const QDateTime start(QDate(lesson.date.year(), lesson.date.month(), lesson.date.day()), QTime(hours, minutes),
                              zone);
        if (!start.isValid())
            continue;
        // A lesson less than 15 minutes away, or exactly 15, gets no reminder, since its moment
        // has passed or is now. The horizon is measured against the lesson's start, not the
        // reminder's moment, and a start exactly on it is still planned.
        const QDateTime fireAt = start.addSecs(-kLeadSeconds);
        if (fireAt <= now || start > horizon)
            continue;
        // The key is made of the start in milliseconds, the title, the room and the kind. A change
        // in one of them gives another key and thus another manifest, which is how scheduleStep
        // notices that the timetable has changed. The person is not part of it; the manifest
        // carries the id separately.
        const Json identity = Json::array({start.toMSecsSinceEpoch(), json::toStd(lesson.title),
                                           json::toStd(lesson.room), json::toStd(lesson.kind)});
        TeacherReminder reminder{lesson, fireAt, QString::fromUtf8(json::dump(identity))};
        const auto same = std::find_if(planned.begin(), planned.end(),
                                       [&](const TeacherReminder &known) { return known.key == reminder.key; });
        // Lessons with equal keys give one reminder: the later one replaces the earlier in its
        // place, so a lesson listed twice does not take up two ids.
        if (same != planned.end())
            *same = std::move(reminder);
        else
            planned.push_back(std::move(reminder));
    }
    // The sort comes before the cut, so the limit drops the latest reminders. Being stable, it
    // leaves reminders of the same moment in the order of the lessons, which keeps the manifest
    // text the same for the same input.
    std::stable_sort(planned.begin(), planned.end(),
                     [](const TeacherReminder &a, const TeacherReminder &b) { return a.fireAt < b.fireAt; });
    // A negative limit counts as 0 and gives an empty plan; without the clamp the cast would turn
    // it into a huge size.
    if (planned.size() > static_cast<std::size_t>(std::max(limit, 0)))
        planned.resize(static_cast<std::size_t>(std::max(limit, 0)));
    return planned;
}

QCoro::Task<NotificationResult<QList<int>>> DesktopTeacherReminderScheduler::pendingIds()
{
    co_return NotificationResult<QList<int>>::ok({});
}

QCoro::Task<NotificationResult<>> DesktopTeacherReminderScheduler::schedule(TeacherScheduledNotification)
{
    return notSupported();
}

// Reports success although nothing was scheduled, so that code cancelling a whole range of ids
// does not fail here, while schedule() does.
QCoro::Task<NotificationResult<>> DesktopTeacherReminderScheduler::cancel(int)
{
    co_return NotificationResult<>::ok();
}

const QString TeacherReminders::kEnabledKey = QStringLiteral("teacher_reminders_enabled_v1");
const QString TeacherReminders::kManifestKey = QStringLiteral("teacher_reminders_manifest_v1");

TeacherReminders::TeacherReminders(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
}

// A switch that was never stored counts as off, so reminders have to be turned on explicitly.
bool TeacherReminders::enabled() const
{
    return m_deps.preferences->getBool(kEnabledKey).value_or(false);
}

std::optional<qint64> TeacherReminders::manifestPersonId(const std::optional<QString> &text)
{
    return teacherReminderManifestPerson(text);
}

// The value tells whether the request took effect: turning on where reminders are not supported
// gives false and writes nothing. Turning on only stores the switch; the reminders themselves come
// with the next refresh.
QCoro::Task<TeacherResult<bool>> TeacherReminders::setEnabled(bool enabled)
{
    const std::shared_ptr<TeacherReminders> self = shared_from_this();
    if (enabled) {
        if (!remindersSupported())
            co_return TeacherResult<bool>::ok(false);
        QCoro::Task<PreferencesWrite> writing = m_deps.preferences->setBool(kEnabledKey, true);
        const PreferencesWrite written = co_await std::move(writing);
        if (written.isError())
            co_return TeacherResult<bool>::fail(preferencesFailure(written.error()));
        co_return TeacherResult<bool>::ok(true);
    }
    // Raised before the first wait, so a refresh that is already under way finds itself outdated
    // at its next check and does not schedule for a switch that is being turned off.
    ++m_generation;
    m_person.reset();
    QCoro::Task<TeacherResult<std::monostate>> off =
        mutate<TeacherResult<std::monostate>>([self] { return self->switchOff(); });
    const TeacherResult<std::monostate> done = co_await std::move(off);
    if (done.isError())
        co_return TeacherResult<bool>::fail(done.error());
    co_return TeacherResult<bool>::ok(true);
}

// The switch is written first. If that write fails, nothing is cancelled and the scheduled set
// stays together with the stored setting; if the cancelling fails, the switch is already off and
// later refreshes do nothing.
QCoro::Task<TeacherResult<std::monostate>> TeacherReminders::switchOff()
{
    const std::shared_ptr<TeacherReminders> self = shared_from_this();
    QCoro::Task<PreferencesWrite> writing = m_deps.preferences->setBool(kEnabledKey, false);
    const PreferencesWrite written = co_await std::move(writing);
    if (written.isError())
        co_return TeacherResult<std::monostate>::fail(preferencesFailure(written.error()));
    QCoro::Task<TeacherResult<std::monostate>> cancelling = cancelOwned();
    TeacherResult<std::monostate> cancelled = co_await std::move(cancelling);
    co_return cancelled;
}

// Withdraws the scheduled set but leaves the stored switch alone, so a later refresh schedules
// again without the teacher turning reminders on anew.
QCoro::Task<TeacherResult<std::monostate>> TeacherReminders::deactivate()
{
    const std::shared_ptr<TeacherReminders> self = shared_from_this();
    ++m_generation;
    m_person.reset();
    QCoro::Task<TeacherResult<std::monostate>> cancelling =
        mutate<TeacherResult<std::monostate>>([self] { return self->cancelOwned(); });
    TeacherResult<std::monostate> cancelled = co_await std::move(cancelling);
    co_return cancelled;
}

// The answer is the number of reminders that stand scheduled, or none when the refresh did not
// apply or was overtaken by a newer call. None is therefore different from 0, which means an empty
// plan was carried out.
QCoro::Task<TeacherResult<std::optional<int>>> TeacherReminders::refresh(const TeacherRepository &repository,
                                                                         qint64 personId, LoadWeek load)
{
    // The repository comes by reference and is read only here, before the first wait; it is not
    // passed on, so it need not outlive the call's beginning.
    const bool demo = repository.isDemo();
    const std::shared_ptr<TeacherReminders> self = shared_from_this();
    if (demo || !remindersSupported() || personId < 1 || personId > kMaxReminderPersonId)
        co_return TeacherResult<std::optional<int>>::ok(std::nullopt);
    // The former person is remembered before being overwritten, because withdrawFor has to know
    // whose set this object last dealt with.
    const std::optional<qint64> previous = m_person;
    m_person = personId;
    const quint64 generation = ++m_generation;
    QCoro::Task<TeacherResult<std::optional<int>>> running = runRefresh(previous, personId, generation, std::move(load));
    TeacherResult<std::optional<int>> result = co_await std::move(running);
    co_return result;
}

QCoro::Task<TeacherResult<std::optional<int>>> TeacherReminders::runRefresh(std::optional<qint64> previous,
                                                                            qint64 personId, quint64 generation,
                                                                            LoadWeek load)
{
    using Answer = TeacherResult<std::optional<int>>;
    // Holds the object for the whole coroutine: the caller may drop its last reference during one
    // of the waits below.
    const std::shared_ptr<TeacherReminders> self = shared_from_this();
    if (!enabled())
        co_return Answer::ok(std::nullopt);
    QCoro::Task<TeacherResult<std::monostate>> initialising = initNotifications();
    const TeacherResult<std::monostate> initialised = co_await std::move(initialising);
    if (initialised.isError())
        co_return Answer::fail(initialised.error());
    if (!current(generation))
        co_return Answer::ok(std::nullopt);

    // A set scheduled for another person is withdrawn before anything else happens.
    QCoro::Task<TeacherResult<std::monostate>> withdrawing = mutate<TeacherResult<std::monostate>>(
        [self, previous, personId, generation] { return self->withdrawFor(previous, personId, generation); });
    const TeacherResult<std::monostate> withdrawn = co_await std::move(withdrawing);
    if (withdrawn.isError())
        co_return Answer::fail(withdrawn.error());
    if (!current(generation))
        co_return Answer::ok(std::nullopt);

    // Checked before the lessons are loaded, since a system without this zone's data could not
    // place a single start time.
    const QTimeZone zone = teacherReminderZone();
    if (!zone.isValid())
        co_return Answer::fail(TeacherFailure::state(QStringLiteral("The Europe/Moscow time zone is not available")));
    // Taken once, in Moscow time, and handed on to the planning, so the weeks loaded and the plan
    // rest on the same moment however long the loading takes.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_deps.clock->now().millisecondsSinceEpoch(), zone);
    // Qt numbers Monday as 1: on a Thursday (4) three days are subtracted, on a Monday none.
    const QDate monday = now.date().addDays(-(now.date().dayOfWeek() - 1));
    std::vector<TeacherLesson> lessons;
    // The 15-day horizon reaches beyond two calendar weeks: from a Thursday, day 3 counted from
    // Monday, it ends on day 18, in the third week. A week that fails to load ends the refresh
    // before scheduling, as a partial plan would cancel reminders of the missing week.
    for (int week = 0; week < 3; ++week) {
        QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> loading = load(personId, monday.addDays(7 * week));
        const TeacherResult<std::vector<TeacherLesson>> loaded = co_await std::move(loading);
        if (loaded.isError())
            co_return Answer::fail(loaded.error());
        if (!current(generation))
            co_return Answer::ok(std::nullopt);
        lessons.insert(lessons.end(), loaded.value().begin(), loaded.value().end());
    }

    QCoro::Task<Answer> scheduling = mutate<Answer>([self, personId, generation, now, lessons] {
        return self->scheduleStep(personId, generation, now, lessons);
    });
    Answer scheduled = co_await std::move(scheduling);
    co_return scheduled;
}

// Keeps the set only if both the person last refreshed and the manifest agree with the new id.
// With 7 in the manifest and a refresh for 8, all ids are cancelled. A missing or unreadable
// manifest names nobody and has the same effect, so leftovers of unknown origin go too.
QCoro::Task<TeacherResult<std::monostate>> TeacherReminders::withdrawFor(std::optional<qint64> previous,
                                                                         qint64 personId, quint64 generation)
{
    const std::shared_ptr<TeacherReminders> self = shared_from_this();
    const bool samePerson = (!previous || *previous == personId)
                            && manifestPersonId(m_deps.preferences->getString(kManifestKey)) == personId;
    if (!current(generation) || samePerson)
        co_return TeacherResult<std::monostate>::ok({});
    QCoro::Task<TeacherResult<std::monostate>> cancelling = cancelOwned();
    TeacherResult<std::monostate> cancelled = co_await std::move(cancelling);
    co_return cancelled;
}

QCoro::Task<TeacherResult<std::optional<int>>> TeacherReminders::scheduleStep(qint64 personId, quint64 generation,
                                                                              QDateTime now,
                                                                              std::vector<TeacherLesson> lessons)
{
    using Answer = TeacherResult<std::optional<int>>;
    const std::shared_ptr<TeacherReminders> self = shared_from_this();
    // Asked again because the loading took time, in which the switch may have been turned off or
    // another refresh begun.
    if (!current(generation) || !enabled())
        co_return Answer::ok(std::nullopt);
    QCoro::Task<NotificationResult<QList<int>>> listing = m_deps.scheduler->pendingIds();
    const NotificationResult<QList<int>> pending = co_await std::move(listing);
    if (pending.isError())
        co_return Answer::fail(notificationFailure(pending.error()));
    // The limit is the size of the id block, so each planned reminder has an id of its own within
    // it.
    const std::vector<TeacherReminder> plan = planTeacherReminders(lessons, now, kIdCount);
    if (!current(generation))
        co_return Answer::ok(std::nullopt);
    const int count = static_cast<int>(plan.size());

    // The keys stand in the order of the plan, and the reminder at position i gets id kFirstId +
    // i. Once the first of three reminders has fired, the other two move down one id, the text
    // differs and the set is written anew.
    Json manifest = Json::array({kTeacherReminderManifestTag, personId});
    for (const TeacherReminder &reminder : plan)
        manifest.push_back(json::toStd(reminder.key));
    const QString manifestText = QString::fromUtf8(json::dump(manifest));
    bool unchanged = m_deps.preferences->getString(kManifestKey) == manifestText;
    // An equal manifest is not enough: the scheduler may have lost reminders since, so each id of
    // the plan must also still be pending.
    for (int i = 0; unchanged && i < count; ++i)
        unchanged = pending.value().contains(kFirstId + i);
    if (unchanged)
        co_return Answer::ok(count);

    for (int i = 0; i < count; ++i) {
        const TeacherReminder &reminder = plan[static_cast<std::size_t>(i)];
        const TeacherLesson &lesson = reminder.lesson;
        TeacherScheduledNotification notification;
        notification.id = kFirstId + i;
        notification.title = QStringLiteral("Через 15 минут · ") + lesson.title;
        notification.body = lesson.time + QStringLiteral(" · ") + lesson.room + QLatin1Char('\n') + lesson.kind;
        notification.at = reminder.fireAt;
        // encode() throws for a date it cannot express; the exception is turned into a failure
        // here, so callers deal with results alone.
        try {
            notification.payload =
                TeacherNotificationTarget(personId, QDate(lesson.date.year(), lesson.date.month(), lesson.date.day()))
                    .encode();
        } catch (const std::invalid_argument &error) {
            co_return Answer::fail(TeacherFailure::argument(QString::fromUtf8(error.what())));
        }
        QCoro::Task<NotificationResult<>> scheduling = m_deps.scheduler->schedule(notification);
        const NotificationResult<> scheduled = co_await std::move(scheduling);
        if (scheduled.isError())
            co_return Answer::fail(notificationFailure(scheduled.error()));
        // Each scheduling is a wait in which the generation may move on. The reminders set so far
        // are then withdrawn, as otherwise they would outlive a switch-off. This step already runs
        // through mutate, so cancelOwned is called directly.
        if (!current(generation)) {
            QCoro::Task<TeacherResult<std::monostate>> cancelling = cancelOwned();
            const TeacherResult<std::monostate> cancelled = co_await std::move(cancelling);
            if (cancelled.isError())
                co_return Answer::fail(cancelled.error());
            co_return Answer::ok(std::nullopt);
        }
    }
    // Clears the ids a longer earlier plan may have used: with 3 reminders now, kFirstId + 3 and
    // everything after it in the block are cancelled.
    for (int id = kFirstId + count; id < kFirstId + kIdCount; ++id) {
        QCoro::Task<NotificationResult<>> cancelling = m_deps.scheduler->cancel(id);
        const NotificationResult<> cancelled = co_await std::move(cancelling);
        if (cancelled.isError())
            co_return Answer::fail(notificationFailure(cancelled.error()));
    }
    // Stored last, after all ids are settled. Written earlier, it could describe a set that a
    // failure had left half done.
    QCoro::Task<PreferencesWrite> storing = m_deps.preferences->setString(kManifestKey, manifestText);
    const PreferencesWrite stored = co_await std::move(storing);
    if (stored.isError())
        co_return Answer::fail(preferencesFailure(stored.error()));
    // The last wait was the write itself; if the refresh was overtaken during it, the set and the
    // manifest just stored are both taken back.
    if (current(generation))
        co_return Answer::ok(count);
    QCoro::Task<TeacherResult<std::monostate>> cancelling = cancelOwned();
    const TeacherResult<std::monostate> cancelled = co_await std::move(cancelling);
    if (cancelled.isError())
        co_return Answer::fail(cancelled.error());
    co_return Answer::ok(std::nullopt);
}

QCoro::Task<TeacherResult<std::monostate>> TeacherReminders::initNotifications()
{
    const std::shared_ptr<TeacherReminders> self = shared_from_this();
    QCoro::Task<NotificationResult<>> initialising = m_deps.notifications->init();
    const NotificationResult<> initialised = co_await std::move(initialising);
    if (initialised.isError())
        co_return TeacherResult<std::monostate>::fail(notificationFailure(initialised.error()));
    co_return TeacherResult<std::monostate>::ok({});
}

// Cancels the whole id block rather than the ids of the manifest, so it also works when the
// manifest is missing or outdated. It carries on after a failure and reports the first one, to
// withdraw as much as possible.
QCoro::Task<TeacherResult<std::monostate>> TeacherReminders::cancelOwned()
{
    const std::shared_ptr<TeacherReminders> self = shared_from_this();
    std::optional<TeacherFailure> first;
    // Where nothing can be scheduled there is nothing to cancel, and the notification
    // facility is left alone.
    if (remindersSupported()) {
        QCoro::Task<TeacherResult<std::monostate>> initialising = initNotifications();
        const TeacherResult<std::monostate> initialised = co_await std::move(initialising);
        if (initialised.isError())
            first = initialised.error();
        if (!first) {
            for (int id = kFirstId; id < kFirstId + kIdCount; ++id) {
                QCoro::Task<NotificationResult<>> cancelling = m_deps.scheduler->cancel(id);
                const NotificationResult<> cancelled = co_await std::move(cancelling);
                if (cancelled.isError() && !first)
                    first = notificationFailure(cancelled.error());
            }
        }
    }
    // Removed even when cancelling failed. The next refresh then finds no person in the manifest,
    // and withdrawFor cancels the block once more.
    QCoro::Task<PreferencesWrite> removing = m_deps.preferences->remove(kManifestKey);
    const PreferencesWrite removed = co_await std::move(removing);
    if (removed.isError() && !first)
        first = preferencesFailure(removed.error());
    if (first)
        co_return TeacherResult<std::monostate>::fail(*first);
    co_return TeacherResult<std::monostate>::ok({});
}

const state::Provider<TeacherReminderScheduler> teacherReminderSchedulerProvider{
    QStringLiteral("teacherReminderSchedulerProvider"),
    [](state::ProviderContainer &) -> std::shared_ptr<TeacherReminderScheduler> {
        return std::make_shared<DesktopTeacherReminderScheduler>();
    },
};

const state::Provider<TeacherReminders> teacherRemindersProvider{
    QStringLiteral("teacherRemindersProvider"),
    [](state::ProviderContainer &c) {
        const std::shared_ptr<Scheduler> scheduler = c.read(schedulerProvider);
        // The clock pointer shares ownership with the scheduler that holds the clock, so the
        // scheduler lives as long as the reminders use its clock.
        return std::make_shared<TeacherReminders>(TeacherReminders::Dependencies{
            c.read(sharedPrefsProvider), c.read(notificationServiceProvider), c.read(teacherReminderSchedulerProvider),
            std::shared_ptr<const Clock>(scheduler, &scheduler->clock())});
    },
};

TeacherPreferences::TeacherPreferences(std::shared_ptr<Preferences> preferences, QString account)
    : m_preferences(std::move(preferences))
    , m_account(std::move(account))
{
}

// The demo ignores the person id, so all demo use shares one list; person 42 gets "person-42" and
// the key "teacher_favourites_v1:person-42".
QString TeacherPreferences::accountOf(bool demo, qint64 personId)
{
    return demo ? QStringLiteral("demo") : QStringLiteral("person-%1").arg(personId);
}

QString TeacherPreferences::key() const
{
    return QStringLiteral("teacher_favourites_v1:") + m_account;
}

// Entries that are not positive whole numbers are skipped one by one, so a damaged entry does not
// cost the rest of the list. A missing list gives an empty set.
std::set<qint64> TeacherPreferences::favourites() const
{
    std::set<qint64> ids;
    for (const QString &text : m_preferences->getStringList(key()).value_or(QStringList())) {
        bool ok = false;
        const qint64 id = text.toLongLong(&ok);
        if (ok && id > 0)
            ids.insert(id);
    }
    return ids;
}

// Replaces the account's whole list, so the caller passes the full set and not just a change. A
// failed write comes back as false, without its reason.
QCoro::Task<bool> TeacherPreferences::saveFavourites(std::set<qint64> ids)
{
    QStringList texts;
    for (const qint64 id : ids)
        texts << QString::number(id);
    // Sorted as text, so 9 and 10 are stored as "10", "9"; reading does not depend on the order,
    // since the ids go into a set.
    texts.sort();
    QCoro::Task<PreferencesWrite> writing = m_preferences->setStringList(key(), texts);
    const PreferencesWrite written = co_await std::move(writing);
    co_return written.isOk();
}

QCoro::Task<bool> TeacherPreferences::clear()
{
    QCoro::Task<PreferencesWrite> removing = m_preferences->remove(key());
    const PreferencesWrite removed = co_await std::move(removing);
    co_return removed.isOk();
}

} // namespace kelmor::teacher
