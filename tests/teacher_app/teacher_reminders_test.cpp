// Lesson reminders: the plan's rules, the scheduled set kept for one person over a
// recording scheduler, the desktop's answers, the favourite courses in the preferences and
// the payload a reminder carries.

#include "teacher_app/domain/teacher_reminders.h"

#include "core/config/preferences.h"
#include "core/state/core_providers.h"
#include "support/fake_scheduler.h"
#include "support/gate.h"
#include "support/printers.h"
#include "support/recording_notifications.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_app/domain/teacher_notification_target.h"
#include "teacher_offline_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::Gate;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;

// The zone is given explicitly, so the tests do not depend on the zone of the machine they run on.
QDateTime moscowTime(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), teacherReminderZone());
}

// Splits a start into what a lesson record holds, a local midnight and a text label. `start` has
// to be in the reminder zone, because date() and time() are read in its own zone. The end is 10:40
// whatever the start, which does no harm as the plan takes only the leading time of the label.
TeacherLesson lessonAt(const QDateTime &start, QString title = u"Лекция"_s, QString room = u"305"_s)
{
    const QDate date = start.date();
    return TeacherLesson{std::move(title), DateTime::local(date.year(), date.month(), date.day()),
                         start.time().toString(u"HH:mm"_s) + u" - 10:40"_s, std::move(room), u"Лекция · ИВТ-22-1"_s, {}};
}

QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> noLessons()
{
    co_return TeacherResult<std::vector<TeacherLesson>>::ok({});
}

// --- The plan ----------------------------------------------------------------------------------

TEST(TeacherReminderPlanTest, TheStartIsTheLessonsDateAtItsLeadingHourAndMinuteInMoscow)
{
    ASSERT_TRUE(teacherReminderZone().isValid()) << "the system needs its time-zone data (tzdata)";
    const QDateTime now = moscowTime(2024, 3, 1, 12, 0);
    // The hour may have one digit and spaces before it, but a word in front means no start. 24:00
    // and 12:60 look like times and are out of range. A lesson without a start is left out of the
    // plan; it is not an error.
    const struct {
        QString time;
        std::optional<QTime> start;
    } cases[] = {
        {u"9:05-10:40"_s, QTime(9, 5)},
        {u"  18:30 - 20:00"_s, QTime(18, 30)},
        {u"23:59"_s, QTime(23, 59)},
        {u"24:00"_s, std::nullopt},
        {u"12:60"_s, std::nullopt},
        {u"около 9:00"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto &c : cases) {
        const TeacherLesson lesson{u"Лекция"_s, DateTime::local(2024, 3, 4), c.time, u"305"_s, u"Лекция"_s, {}};
        const std::vector<TeacherReminder> plan = planTeacherReminders({lesson}, now, 24);
        ASSERT_EQ(plan.size(), c.start ? 1u : 0u) << c.time.toStdString();
        if (!c.start)
            continue;
        const QDateTime start(QDate(2024, 3, 4), *c.start, teacherReminderZone());
        EXPECT_EQ(plan[0].fireAt, start.addSecs(-900)) << c.time.toStdString();
        // The key is a JSON array of the start in milliseconds, the title, the room and the kind,
        // so a change in one of them makes another reminder.
        EXPECT_EQ(plan[0].key, QStringLiteral("[%1,\"Лекция\",\"305\",\"Лекция\"]").arg(start.toMSecsSinceEpoch()));
    }
    const std::vector<TeacherReminder> plan =
        planTeacherReminders({TeacherLesson{u"Лекция"_s, DateTime::local(2024, 3, 4), u"9:05-10:40"_s, {}, {}, {}}},
                             now, 24);
    ASSERT_EQ(plan.size(), 1u);
    // A check that does not lean on teacherReminderZone(): 9:05 less 15 minutes is 8:50, and
    // Moscow is three hours ahead of UTC, so 5:50.
    EXPECT_EQ(plan[0].fireAt.toUTC(), QDateTime(QDate(2024, 3, 4), QTime(5, 50), QTimeZone::utc())) << "08:50 in Moscow";
}

TEST(TeacherReminderPlanTest, OnlyLessonsWhoseReminderIsAheadAndWithinFifteenDaysArePlanned)
{
    const QDateTime now = moscowTime(2025, 3, 3, 9, 0);
    // A reminder fires 15 minutes before its lesson, so a start 15 minutes away is already too
    // late and one 16 minutes away has a minute left. The far end is measured to the lesson's
    // start: in the last row the reminder itself would fire 14 minutes short of fifteen days, yet
    // the lesson is not planned.
    const struct {
        QDateTime start;
        bool planned;
    } cases[] = {
        {now.addSecs(10 * 60), false},
        {now.addSecs(15 * 60), false}, // fires exactly now
        {now.addSecs(16 * 60), true},
        {now.addDays(15), true},
        {now.addDays(15).addSecs(60), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(planTeacherReminders({lessonAt(c.start)}, now, 24).size(), c.planned ? 1u : 0u)
            << c.start.toString(Qt::ISODate).toStdString();
}

TEST(TeacherReminderPlanTest, OneReminderPerLessonIdentityAndTheEarliestWithinTheLimit)
{
    const QDateTime now = moscowTime(2025, 3, 3, 7, 0);
    const QDateTime start = moscowTime(2025, 3, 4, 8, 30);
    EXPECT_EQ(planTeacherReminders({lessonAt(start), lessonAt(start)}, now, 24).size(), 1u);
    EXPECT_EQ(planTeacherReminders({lessonAt(start, u"Лекция"_s, u"305"_s), lessonAt(start, u"Лекция"_s, u"306"_s)},
                                   now, 24)
                  .size(),
              2u);

    // Added latest first, four hours apart, so the plan has to sort before it cuts: the limit of
    // 24 must drop the six latest lessons and not the last six of the input. The whole run takes
    // under five days, so the fifteen-day window removes none.
    std::vector<TeacherLesson> thirty;
    for (int i = 29; i >= 0; --i)
        thirty.push_back(lessonAt(start.addSecs(3600LL * 4 * i), u"Занятие %1"_s.arg(i)));
    const std::vector<TeacherReminder> plan = planTeacherReminders(thirty, now, 24);
    ASSERT_EQ(plan.size(), 24u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(plan[static_cast<std::size_t>(i)].lesson.title, u"Занятие %1"_s.arg(i));
}

// --- The scheduled set ------------------------------------------------------------------------

// Records what is scheduled and cancelled; a schedule can be held, a cancellation refused.
class RecordingReminderScheduler final : public TeacherReminderScheduler {
public:
    bool supported = true;
    std::map<int, TeacherScheduledNotification> pending;
    QStringList operations; // "schedule <id>", "cancel <id>"
    std::set<int> refusedCancels;
    std::set<int> refusedSchedules;

    bool remindersSupported() const override { return supported; }
    QCoro::Task<NotificationResult<QList<int>>> pendingIds() override
    {
        QList<int> ids;
        for (const auto &entry : pending)
            ids << entry.first;
        co_return NotificationResult<QList<int>>::ok(ids);
    }
    QCoro::Task<NotificationResult<>> schedule(TeacherScheduledNotification notification) override
    {
        // Noted before the refusal is looked at, so `operations` counts attempts. A refused call
        // leaves `pending` as it was, including an older notification under the same id.
        operations << u"schedule %1"_s.arg(notification.id);
        if (refusedSchedules.count(notification.id))
            co_return NotificationResult<>::fail(NotificationError{u"refused"_s});
        pending[notification.id] = notification;
        co_return NotificationResult<>::ok();
    }
    QCoro::Task<NotificationResult<>> cancel(int id) override
    {
        operations << u"cancel %1"_s.arg(id);
        if (refusedCancels.count(id))
            co_return NotificationResult<>::fail(NotificationError{u"refused"_s});
        pending.erase(id);
        co_return NotificationResult<>::ok();
    }
};

class TeacherRemindersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(preferences);
        // Without this, refresh() gives no value and loads nothing, and the tests that count
        // reminders would have nothing to count.
        ASSERT_TRUE(runTask(reminders->setEnabled(true)).value());
    }

    // Lessons on Tuesday 4 March 2025 and the Monday two weeks later.
    TeacherReminders::LoadWeek load()
    {
        // The lambda is a plain function that starts weekOf() and returns its task. Were it a
        // coroutine itself, its captures would be gone if the lambda were destroyed before the
        // task ended. The call is noted in `loads` before the gate, so a load that is held is
        // noted too.
        return [this](qint64 person, QDate week) -> QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> {
            loads << u"%1 %2"_s.arg(person).arg(week.toString(Qt::ISODate));
            return weekOf(lessons, loadGate, week);
        };
    }

    // The lessons, the gate and the week are taken by value and so live in the coroutine's own
    // frame while it waits. A test may then change `lessons` without touching a load already under
    // way.
    static QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> weekOf(std::vector<TeacherLesson> all, Gate gate,
                                                                        QDate week)
    {
        QCoro::Task<> passing = gate.pass();
        co_await std::move(passing);
        std::vector<TeacherLesson> found;
        for (const TeacherLesson &lesson : all) {
            const QDate date(lesson.date.year(), lesson.date.month(), lesson.date.day());
            // The week is half open: the Monday seven days on belongs to the next load, so a
            // lesson on the boundary is not found twice.
            if (date >= week && date < week.addDays(7))
                found.push_back(lesson);
        }
        co_return TeacherResult<std::vector<TeacherLesson>>::ok(found);
    }

    // Gives the number of reminders in the set, or no value when the refresh stopped without
    // planning. An error is reported as a test failure here, so tests that expect one call
    // reminders->refresh() themselves.
    std::optional<int> refresh(qint64 person)
    {
        const TeacherResult<std::optional<int>> result = runTask(reminders->refresh(repository, person, load()));
        EXPECT_TRUE(result.isOk()) << (result.isOk() ? "" : result.error().toString().toStdString());
        return result.isOk() ? result.value() : std::nullopt;
    }

    QStringList scheduledOnly() const { return recorder->operations.filter(u"schedule"_s); }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler =
        std::make_shared<kelmor::testing::FakeScheduler>(DateTime::utc(2025, 3, 3, 6, 0)); // Monday 09:00 Moscow
    std::shared_ptr<Preferences> preferences = kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s));
    std::shared_ptr<kelmor::testing::RecordingNotificationFacility> facility =
        std::make_shared<kelmor::testing::RecordingNotificationFacility>();
    std::shared_ptr<RecordingReminderScheduler> recorder = std::make_shared<RecordingReminderScheduler>();
    // Built from the members above it, which therefore must stay declared before it. The clock
    // pointer is made with shared_ptr's aliasing constructor: it points at the clock but shares
    // ownership of the scheduler, so the scheduler lives as long as the clock is in use.
    std::shared_ptr<TeacherReminders> reminders = std::make_shared<TeacherReminders>(TeacherReminders::Dependencies{
        preferences,
        std::make_shared<NotificationService>(NotificationService::Dependencies{facility, dir.path(), {}}),
        recorder,
        std::shared_ptr<const Clock>(scheduler, &scheduler->clock()),
    });
    // Three lessons in two different weeks. The last starts 14 days and 5 hours after the clock's
    // 09:00 on 3 March, just inside the fifteen days.
    std::vector<TeacherLesson> lessons{lessonAt(moscowTime(2025, 3, 4, 8, 30)),
                                       lessonAt(moscowTime(2025, 3, 4, 10, 10), u"Лабораторная"_s, u"Лаб. 214"_s),
                                       lessonAt(moscowTime(2025, 3, 17, 14, 0), u"Семинар"_s)};
    std::shared_ptr<Script> backend = std::make_shared<Script>();
    ScriptedTeacherRepository repository{backend};
    Gate loadGate;
    QStringList loads;
};

TEST_F(TeacherRemindersTest, ARefreshSchedulesTheWeeksLessonsAndAnUnchangedOneSchedulesNothing)
{
    EXPECT_EQ(refresh(5), 3);
    // Fifteen days from Monday 3 March end on the 18th, which falls in the week of the 17th, so
    // three weeks are asked for, each named by its Monday.
    EXPECT_EQ(loads, (QStringList{u"5 2025-03-03"_s, u"5 2025-03-10"_s, u"5 2025-03-17"_s}));
    EXPECT_EQ(scheduledOnly(), (QStringList{u"schedule 410000"_s, u"schedule 410001"_s, u"schedule 410002"_s}));
    QStringList rest;
    // The set owns 24 ids, 410000 to 410023. Three are used by the plan, and the other 21 are
    // cancelled after the last schedule, so reminders of a longer earlier plan do not stay behind.
    for (int id = 410003; id <= 410023; ++id)
        rest << u"cancel %1"_s.arg(id);
    const QStringList &done = recorder->operations;
    EXPECT_EQ(done.mid(done.indexOf(u"schedule 410002"_s) + 1), rest) << "the rest of the range is cleared";
    const TeacherScheduledNotification &first = recorder->pending.at(410000);
    EXPECT_EQ(first.title, u"Через 15 минут · Лекция"_s);
    EXPECT_EQ(first.body, u"08:30 - 10:40 · 305\nЛекция · ИВТ-22-1"_s);
    EXPECT_EQ(first.payload, u"teacher:timetable:v1:5:2025-03-04"_s);
    EXPECT_EQ(first.at, moscowTime(2025, 3, 4, 8, 15));
    // Comparing two QDateTime values compares moments and not zones, so the zone needs a check of
    // its own.
    EXPECT_EQ(first.at.timeZone(), teacherReminderZone());
    const std::optional<QString> manifest = preferences->getString(TeacherReminders::kManifestKey);
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->startsWith(u"[\"payload-v1\",5,\"["_s)) << manifest->toStdString();

    recorder->operations.clear();
    EXPECT_EQ(refresh(5), 3);
    EXPECT_TRUE(recorder->operations.isEmpty()) << recorder->operations.join(u", "_s).toStdString();

    // A pending reminder that went (shown, or removed by the user) is scheduled again.
    recorder->pending.erase(410001);
    EXPECT_EQ(refresh(5), 3);
    // All three are scheduled again, not just the missing one: the set is either left alone or
    // rebuilt.
    EXPECT_EQ(scheduledOnly().size(), 3);
}

TEST_F(TeacherRemindersTest, AnotherPersonsSetIsWithdrawnBeforeAnythingIsPlanned)
{
    ASSERT_EQ(refresh(5), 3);
    recorder->operations.clear();
    EXPECT_EQ(refresh(7), 3);
    ASSERT_GE(recorder->operations.size(), 24);
    // The whole range of ids is cancelled, including those that were not in use, before the first
    // reminder of person 7 is scheduled. No reminder of person 5 can remain under an id the new
    // plan does not fill.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(recorder->operations[i], u"cancel %1"_s.arg(410000 + i));
    EXPECT_EQ(recorder->pending.at(410000).payload, u"teacher:timetable:v1:7:2025-03-04"_s);

    // A manifest of the older form names its person first.
    const struct {
        std::optional<QString> text;
        // The id must be a JSON integer that fits a signed 64-bit value: 9223372036854775807 is
        // read, 18446744073709551615 is not. No value means that the owner is unknown. The
        // narrower range that a reminder's payload allows is not applied here.
        std::optional<qint64> person;
    } manifests[] = {
        {u"[\"payload-v1\",5,\"[1]\"]"_s, 5},
        {u"[5,\"[1]\"]"_s, 5},
        {u"[\"payload-v1\"]"_s, std::nullopt},
        {u"[]"_s, std::nullopt},
        {u"{\"person\":5}"_s, std::nullopt},
        {u"[5.5]"_s, std::nullopt},
        {u"[\"5\"]"_s, std::nullopt},
        {u"[\"payload-v1\",18446744073709551615]"_s, std::nullopt},
        {u"[9223372036854775807]"_s, 9223372036854775807LL},
        {u"not json"_s, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : manifests)
        EXPECT_EQ(TeacherReminders::manifestPersonId(c.text), c.person) << c.text.value_or(u"<none>"_s).toStdString();
}

TEST_F(TeacherRemindersTest, AnOverlappingOlderRefreshSchedulesNothing)
{
    // The gate holds the older refresh inside its load, and draining the events lets it get that
    // far before the newer one starts. Opening the gate releases both. The older one then ends
    // with no value, which is not an error, and only the newer one gives a count.
    loadGate.close();
    StartedTask<TeacherResult<std::optional<int>>> older(reminders->refresh(repository, 5, load()));
    kelmor::testing::drainEvents();
    StartedTask<TeacherResult<std::optional<int>>> newer(reminders->refresh(repository, 5, load()));
    kelmor::testing::drainEvents();
    loadGate.open();
    const TeacherResult<std::optional<int>> newerResult = newer.result();
    const TeacherResult<std::optional<int>> olderResult = older.result();
    ASSERT_TRUE(olderResult.isOk());
    ASSERT_TRUE(newerResult.isOk());
    EXPECT_EQ(olderResult.value(), std::nullopt);
    EXPECT_EQ(newerResult.value(), 3);
    EXPECT_EQ(scheduledOnly().size(), 3) << "only the newer refresh scheduled";

    // Switching off while a refresh loads: it stops, the set is withdrawn.
    loadGate.close();
    StartedTask<TeacherResult<std::optional<int>>> overtaken(reminders->refresh(repository, 5, load()));
    kelmor::testing::drainEvents();
    // Runs to its end while the refresh is still held, so the withdrawal is over before the loaded
    // lessons arrive. Were the overtaken refresh to go on after the gate opens, it would fill
    // `pending` again.
    EXPECT_TRUE(runTask(reminders->setEnabled(false)).value());
    loadGate.open();
    EXPECT_EQ(overtaken.result().value(), std::nullopt);
    EXPECT_TRUE(recorder->pending.empty());
    EXPECT_FALSE(preferences->contains(TeacherReminders::kManifestKey));
    EXPECT_EQ(preferences->getBool(TeacherReminders::kEnabledKey), false);
    EXPECT_EQ(refresh(5), std::nullopt) << "switched off";
}

TEST_F(TeacherRemindersTest, AFailedCancellationStillTriesTheRestAndRemovesTheManifest)
{
    ASSERT_EQ(refresh(5), 3);
    recorder->operations.clear();
    // 410001 is a scheduled reminder and 410005 is not in use, so two refusals leave just one
    // notification behind. All 24 ids are still tried. The manifest goes in spite of the error,
    // because one that was kept would describe a set that is no longer there.
    recorder->refusedCancels = {410001, 410005};
    const TeacherResult<std::monostate> result = runTask(reminders->deactivate());
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error().message(), u"Notifications: refused"_s);
    EXPECT_EQ(recorder->operations.size(), 24);
    EXPECT_EQ(recorder->operations.last(), u"cancel 410023"_s);
    EXPECT_FALSE(preferences->contains(TeacherReminders::kManifestKey));
    EXPECT_EQ(recorder->pending.size(), 1u) << "only the refused one is left";

    // A refresh after it finds no manifest and rebuilds the set.
    recorder->refusedCancels.clear();
    EXPECT_EQ(refresh(5), 3);
    EXPECT_EQ(recorder->pending.size(), 3u);
}

TEST_F(TeacherRemindersTest, AFailureReachesTheCallerAndKeepsTheLastCompleteSet)
{
    facility->setInitializeFailure(u"no notification server"_s);
    EXPECT_TRUE(runTask(reminders->refresh(repository, 5, load())).isError());
    EXPECT_TRUE(recorder->operations.isEmpty()) << "nothing without an initialised facility";
    facility->setInitializeFailure(std::nullopt);
    ASSERT_EQ(refresh(5), 3) << "the next refresh tries again";
    const std::optional<QString> complete = preferences->getString(TeacherReminders::kManifestKey);

    lessons.push_back(lessonAt(moscowTime(2025, 3, 5, 8, 30), u"Новая лекция"_s));
    // The new lesson of 5 March is third by time, so it gets 410002, the id the seminar held. The
    // refusal leaves the seminar under that id and ends the refresh before 410003, hence three
    // pending and not four. Keeping the old manifest makes the set differ from the next plan, so a
    // later refresh does not take it for complete.
    recorder->refusedSchedules = {410002};
    const TeacherResult<std::optional<int>> failed = runTask(reminders->refresh(repository, 5, load()));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.error().message(), u"Notifications: refused"_s);
    EXPECT_EQ(preferences->getString(TeacherReminders::kManifestKey), complete) << "the last complete set's";
    EXPECT_EQ(recorder->pending.size(), 3u) << "what was scheduled stays";
}

TEST_F(TeacherRemindersTest, NothingIsPlannedForTheDemoOrAPersonOutOfRange)
{
    backend->demo = true;
    EXPECT_EQ(refresh(5), std::nullopt);
    backend->demo = false;
    EXPECT_EQ(refresh(0), std::nullopt);
    // One above the largest signed 32-bit value. Like 0 and the demo, it is turned away before a
    // week is loaded, which the empty `loads` shows.
    EXPECT_EQ(refresh(2147483648LL), std::nullopt);
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_TRUE(recorder->operations.isEmpty());
}

TEST(TeacherRemindersDesktopTest, TheDesktopSaysNotSupportedWithoutTouchingNotifications)
{
    kelmor::testing::TempAppDir dir;
    const std::shared_ptr<Preferences> preferences = kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s));
    ASSERT_TRUE(preferences);
    auto container = kelmor::testing::makeContainer(
        {.scheduler = std::make_shared<kelmor::testing::FakeScheduler>(), .preferences = preferences});
    const auto facility = std::make_shared<kelmor::testing::RecordingNotificationFacility>();
    // Replaced before the reminders are first read from the container, so that they are built over
    // the recording facility and its counters can show that nothing reached it.
    container->overrideWithValue<engine::NotificationFacility>(notificationFacilityProvider, facility);
    const std::shared_ptr<TeacherReminders> reminders = container->read(teacherRemindersProvider);
    EXPECT_FALSE(reminders->remindersSupported());

    // Switching on where reminders are not supported gives false, not an error, and leaves the
    // preference unwritten. Switching off below succeeds and does write false.
    EXPECT_EQ(runTask(reminders->setEnabled(true)).value(), false);
    EXPECT_FALSE(preferences->contains(TeacherReminders::kEnabledKey)) << "nothing written";
    ScriptedTeacherRepository repository{std::make_shared<Script>()};
    int loads = 0;
    const TeacherResult<std::optional<int>> refreshed = runTask(reminders->refresh(
        repository, 5, [&loads](qint64, QDate) {
            ++loads;
            return noLessons();
        }));
    EXPECT_EQ(refreshed.value(), std::nullopt);
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(runTask(reminders->setEnabled(false)).value());
    EXPECT_EQ(preferences->getBool(TeacherReminders::kEnabledKey), false);
    EXPECT_TRUE(runTask(reminders->deactivate()).isOk());
    EXPECT_EQ(facility->initializeCalls, 0);
    EXPECT_TRUE(facility->operations.isEmpty());
    EXPECT_EQ(container->read(teacherRemindersProvider), reminders) << "one for the process";
    kelmor::testing::closeApplication(container);
}

// --- Favourites ------------------------------------------------------------------------------

TEST(TeacherPreferencesTest, FavouritesAreReadLenientlySavedAsSortedTextsAndSurviveARestart)
{
    kelmor::testing::TempAppDir dir;
    const QString file = dir.filePath(u"prefs.json"_s);
    EXPECT_EQ(TeacherPreferences::accountOf(true, 30577), u"demo"_s);
    EXPECT_EQ(TeacherPreferences::accountOf(false, 30577), u"person-30577"_s);
    // Each text must be a whole positive decimal number, with spaces around it allowed. Zero,
    // negatives, "5.0", "0x10" and a number too large for 64 bits are dropped one by one, and the
    // rest of the list still counts.
    const struct {
        QStringList stored;
        std::set<qint64> read;
    } reads[] = {
        {{u"12"_s, u"x"_s, u"-3"_s, u"0"_s, u"7"_s}, {12, 7}},
        {{u" 5 "_s, u"5.0"_s, u"0x10"_s, u"99999999999999999999"_s}, {5}},
        {{}, {}},
    };
    {
        // The block ends the life of these preferences before the file is opened again, so what is
        // read afterwards comes from the disk and not from this object.
        const std::shared_ptr<Preferences> preferences = kelmor::testing::openPreferences(file);
        ASSERT_TRUE(preferences);
        TeacherPreferences favourites(preferences, u"person-30577"_s);
        EXPECT_EQ(favourites.key(), u"teacher_favourites_v1:person-30577"_s);
        EXPECT_TRUE(favourites.favourites().empty()) << "absent";
        for (const auto &c : reads) {
            ASSERT_TRUE(runTask(preferences->setStringList(favourites.key(), c.stored)).isOk());
            EXPECT_EQ(favourites.favourites(), c.read) << c.stored.join(u","_s).toStdString();
        }
        ASSERT_TRUE(runTask(preferences->setBool(favourites.key(), true)).isOk());
        EXPECT_TRUE(favourites.favourites().empty()) << "a value of another kind";

        EXPECT_TRUE(runTask(favourites.saveFavourites({9, 12})));
        // The order is that of texts, not of numbers: "12" comes before "9".
        EXPECT_EQ(preferences->getStringList(favourites.key()), (QStringList{u"12"_s, u"9"_s}));
        TeacherPreferences demo(preferences, u"demo"_s);
        EXPECT_TRUE(runTask(demo.saveFavourites({3})));
        EXPECT_TRUE(runTask(demo.clear()));
        EXPECT_FALSE(preferences->contains(demo.key()));
    }
    const std::shared_ptr<Preferences> reopened = kelmor::testing::openPreferences(file);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(TeacherPreferences(reopened, u"person-30577"_s).favourites(), (std::set<qint64>{9, 12}));
    EXPECT_TRUE(TeacherPreferences(reopened, u"person-1"_s).favourites().empty()) << "per account";
}

// --- The payload ------------------------------------------------------------------------------

TEST(TeacherNotificationTargetTest, OnlyTheTeacherGrammarParses)
{
    const struct {
        // A payload is either the bare form, with neither person nor date, or the full form with
        // both. The person runs from 1 to 2147483647 without leading zeros. The date must exist:
        // 29 February passes in 2024 and fails in 2025. Letter case matters, and anything after
        // the date, even one space, makes the whole payload fail.
        std::optional<QString> payload;
        std::optional<qint64> person;
        std::optional<QDate> date;
        bool parses;
    } cases[] = {
        {u"teacher:timetable"_s, {}, {}, true},
        {u"teacher:timetable:v1:42:2025-03-10"_s, 42, QDate(2025, 3, 10), true},
        {u"teacher:timetable:v1:2147483647:2024-02-29"_s, 2147483647, QDate(2024, 2, 29), true},
        {u"teacher:timetable:v1:42:2025-02-29"_s, {}, {}, false},
        {u"teacher:timetable:v1:042:2025-03-10"_s, {}, {}, false},
        {u"teacher:timetable:v1:0:2025-03-10"_s, {}, {}, false},
        {u"teacher:timetable:v1:2147483648:2025-03-10"_s, {}, {}, false},
        {u"teacher:timetable:v1:42:0000-03-10"_s, {}, {}, false},
        {u"teacher:timetable:v1:42:2025-00-10"_s, {}, {}, false},
        {u"teacher:timetable:v1:42:2025-03-32"_s, {}, {}, false},
        {u"teacher:timetable:v1:42:2025-03-10 "_s, {}, {}, false},
        {u"teacher:timetable:v1:1:2025-03-10"_s + QString(50, u'0'), {}, {}, false},
        {u"Teacher:timetable"_s, {}, {}, false},
        {u"timetable:today"_s, {}, {}, false},
        {u"messenger"_s, {}, {}, false},
        {u"chat:42"_s, {}, {}, false},
        {std::nullopt, {}, {}, false},
    };
    for (const auto &c : cases) {
        const auto target = TeacherNotificationTarget::parse(c.payload);
        ASSERT_EQ(target.has_value(), c.parses) << c.payload.value_or(u"<none>"_s).toStdString();
        if (!target)
            continue;
        EXPECT_EQ(target->personId(), c.person);
        EXPECT_EQ(target->date(), c.date);
        EXPECT_EQ(target->encode(), *c.payload) << "encodes back";
    }

    // The constructor accepts these targets, and encode() is what refuses them. A person without a
    // date, or a date without a person, has its own message; values out of range share the other.
    // The year 10000 no longer fits the four digits of the date.
    const struct {
        TeacherNotificationTarget target;
        const char *error;
    } refused[] = {
        {TeacherNotificationTarget(42, std::nullopt), "A reminder target requires both person and date"},
        {TeacherNotificationTarget(std::nullopt, QDate(2025, 3, 10)), "A reminder target requires both person and date"},
        {TeacherNotificationTarget(0, QDate(2025, 3, 10)), "Invalid reminder target"},
        {TeacherNotificationTarget(2147483648LL, QDate(2025, 3, 10)), "Invalid reminder target"},
        {TeacherNotificationTarget(42, QDate(10000, 1, 1)), "Invalid reminder target"},
    };
    for (const auto &c : refused) {
        // Caught by hand and not with EXPECT_THROW, because the text of the exception is compared
        // as well. The ADD_FAILURE line is reached only when encode() returns.
        try {
            (void)c.target.encode();
            ADD_FAILURE() << "encoded: " << c.error;
        } catch (const std::invalid_argument &error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

} // namespace
} // namespace kelmor::teacher::test
