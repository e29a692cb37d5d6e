// The next-class reminder: its two planners, and the service over a real store and real
// preferences on fake time.

#include "core/config/preferences.h"
#include "features/timetable/next_class_notification_service.h"
#include "core/services/notification_service.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "core/time/date_time.h"
#include "features/timetable/timetable_schema.h"

#include "support/owner_ids.h"
#include "support/fake_scheduler.h"
#include "support/gate.h"
#include "support/printers.h"
#include "support/recording_notifications.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QDate>

using namespace kelmor;
using kelmor::testing::FakeScheduler;
using kelmor::testing::Gate;
using kelmor::testing::RecordingNotificationFacility;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;
using namespace Qt::Literals::StringLiterals;

namespace kelmor {
// GoogleTest finds this printer by the namespace of its argument, so it has to stay in kelmor and
// not move into the unnamed namespace below. A failed comparison then shows key, title and body in
// readable form.
inline void PrintTo(const NextClassReminder &reminder, std::ostream *os)
{
    *os << '{' << reminder.key.toStdString() << " / " << reminder.title.toStdString() << " / "
        << reminder.body.toStdString() << '}';
}
} // namespace kelmor

namespace {

// Leaving out an argument gives subject "S" and room "R"; passing std::nullopt gives a lesson that
// really lacks the field. The planner cases need both, so the defaults are not empty.
TimetableLesson lesson(std::optional<QString> time, std::optional<QString> subject = u"S"_s,
                       std::optional<QString> room = u"R"_s, std::optional<QString> type = std::nullopt)
{
    TimetableLesson out;
    out.time = std::move(time);
    out.subject = std::move(subject);
    out.room = std::move(room);
    out.type = std::move(type);
    return out;
}

// 1 September 2026 at the given local time.
DateTime at(int hour, int minute, int second = 0, int day = 1)
{
    // The value is a local time, so a ScopedTimeZone must be in force before the first call;
    // otherwise the expected moments depend on the machine that runs the tests.
    return DateTime::local(2026, 9, day, hour, minute, second);
}

NextClassReminder reminder(const QString &key, const QString &title, const QString &body)
{
    return NextClassReminder{key, title, body};
}

// --- The planners ---------------------------------------------------------------------------------

TEST(NextClassPlanner, TheExamplesOfADay)
{
    // Declared before any call of at() and kept until the end of the test, so that the inputs and
    // the planners' answers use one zone.
    const kelmor::test::ScopedTimeZone moscow("Europe/Moscow");
    const TimetableLesson s = lesson(u"10:00-11:30"_s);
    const QList<TimetableLesson> day{s};
    // The same day with lessons whose times cannot be read: they change nothing.
    const QList<TimetableLesson> withJunk{lesson(u"утро"_s), lesson(u"10:00-11:30-12:00"_s), lesson(u"10-11"_s),
                                          lesson(u"aa:bb-cc:dd"_s), lesson(std::nullopt), s};
    // The later lesson stands first, so a planner that trusted the order of the list would fail
    // here. Its time has spaces round the dash, and they are kept in the key and the body.
    const QList<TimetableLesson> twoLessons{lesson(u"11:40 - 13:10"_s, u"T"_s, u"Q"_s), s};
    // The key is what tells two reminders apart: state, date without leading zeros, time, subject
    // and room. The upcoming form ends in a bar because each case adds its repeat slot; the form
    // for a running lesson has no slot.
    const QString upcomingKey = u"next|2026-9-1|10:00-11:30|S|R|"_s;
    const QString nowKey = u"now|2026-9-1|10:00-11:30|S|R"_s;

    struct Case {
        const char *name;
        QList<TimetableLesson> lessons;
        DateTime now;
        // All three are minutes. A dismiss of 0 means a running lesson is not shown, and a
        // negative one keeps it for its whole length; a repeat of 0 or below gives one slot for
        // the whole lead.
        int lead, dismiss, repeat;
        // std::nullopt means that nothing should be on screen at that moment.
        std::optional<NextClassReminder> expected;
        // The moment of the next evaluation, which the service uses for its single timer.
        DateTime checkAt;
    };
    // With a lesson at 10:00 and a lead of 60, the window opens at 9:00. With a repeat of 15, 9:30
    // is 30 minutes into it, so the slot is 30 / 15 = 2 and the next check is 9:45. Minutes left
    // are rounded up: from 9:58:59 there are 61 seconds, shown as 2 minutes. Once a running lesson
    // is dismissed, the next check is 20 minutes before its end, 11:30 - 0:20 = 11:10. Checks are
    // not planned between 22:00 and 6:00, though at 22:00 the planner itself still returns a
    // reminder.
    const Case cases[] = {
        {"half a minute too early", day, at(8, 59, 30), 60, 5, 0, std::nullopt, at(9, 0)},
        {"exactly the lead away", day, at(9, 0), 60, 5, 0,
         reminder(upcomingKey + u"0"_s, u"📚 S через 1 ч"_s, u"10:00-11:30 | R"_s), at(10, 0)},
        {"unreadable lessons are ignored", withJunk, at(9, 0), 60, 5, 0,
         reminder(upcomingKey + u"0"_s, u"📚 S через 1 ч"_s, u"10:00-11:30 | R"_s), at(10, 0)},
        {"later in the lead: the same key", day, at(9, 10), 60, 5, 0,
         reminder(upcomingKey + u"0"_s, u"📚 S через 50 мин"_s, u"10:00-11:30 | R"_s), at(10, 0)},
        {"61 seconds count as 2 minutes", day, at(9, 58, 59), 60, 5, 0,
         reminder(upcomingKey + u"0"_s, u"📚 S через 2 мин"_s, u"10:00-11:30 | R"_s), at(10, 0)},
        {"hours and minutes", day, at(8, 25), 120, 5, 0,
         reminder(upcomingKey + u"0"_s, u"📚 S через 1 ч 35 мин"_s, u"10:00-11:30 | R"_s), at(10, 0)},
        {"repeat 15, slot 0", day, at(9, 0), 60, 5, 15,
         reminder(upcomingKey + u"0"_s, u"📚 S через 1 ч"_s, u"10:00-11:30 | R"_s), at(9, 15)},
        {"repeat 15, slot 1", day, at(9, 15), 60, 5, 15,
         reminder(upcomingKey + u"1"_s, u"📚 S через 45 мин"_s, u"10:00-11:30 | R"_s), at(9, 30)},
        {"repeat 15, slot 2", day, at(9, 30), 60, 5, 15,
         reminder(upcomingKey + u"2"_s, u"📚 S через 30 мин"_s, u"10:00-11:30 | R"_s), at(9, 45)},
        {"repeat 15, slot 3", day, at(9, 45), 60, 5, 15,
         reminder(upcomingKey + u"3"_s, u"📚 S через 15 мин"_s, u"10:00-11:30 | R"_s), at(10, 0)},
        {"repeat -1 is repeat 0", day, at(9, 15), 60, 5, -1,
         reminder(upcomingKey + u"0"_s, u"📚 S через 45 мин"_s, u"10:00-11:30 | R"_s), at(10, 0)},
        {"the lesson begins", day, at(10, 0), 60, 5, 0,
         reminder(nowKey, u"📖 Сейчас: S"_s, u"R | До конца: 1 ч 30 мин"_s), at(10, 5)},
        {"dismissed after 5 minutes", day, at(10, 5), 60, 5, 0, std::nullopt, at(11, 10)},
        {"dismiss 0: never a running lesson", day, at(10, 0), 60, 0, 0, std::nullopt, at(11, 10)},
        {"dismiss below 0: the whole lesson", day, at(11, 0), 60, -1, 0,
         reminder(nowKey, u"📖 Сейчас: S"_s, u"R | До конца: 30 мин"_s), at(11, 10)},
        {"the next lesson 20 minutes before the end", twoLessons, at(11, 10), 60, 5, 0,
         reminder(u"next|2026-9-1|11:40 - 13:10|T|Q|0"_s, u"📚 Следующая пара через 30 мин"_s, u"T | Q"_s),
         at(11, 30)},
        {"between the lessons: the same key", twoLessons, at(11, 30), 60, 5, 0,
         reminder(u"next|2026-9-1|11:40 - 13:10|T|Q|0"_s, u"📚 T через 10 мин"_s, u"11:40 - 13:10 | Q"_s),
         at(11, 40)},
        {"no subject, no room", {lesson(u"10:00-11:30"_s, std::nullopt, std::nullopt)}, at(9, 30), 60, 5, 0,
         reminder(u"next|2026-9-1|10:00-11:30|Предмет||0"_s, u"📚 Предмет через 30 мин"_s, u"10:00-11:30 | "_s),
         at(10, 0)},
        {"a reminder is withdrawn at 22:00", {lesson(u"22:30-23:50"_s)}, at(21, 30), 60, 5, 0,
         reminder(u"next|2026-9-1|22:30-23:50|S|R|0"_s, u"📚 S через 1 ч"_s, u"22:30-23:50 | R"_s), at(22, 0)},
        {"quiet hours in the evening", {lesson(u"22:30-23:50"_s)}, at(22, 0), 60, 5, 0,
         reminder(u"next|2026-9-1|22:30-23:50|S|R|0"_s, u"📚 S через 30 мин"_s, u"22:30-23:50 | R"_s),
         at(6, 0, 0, 2)},
        {"quiet hours after midnight", day, at(3, 0), 60, 5, 0, std::nullopt, at(6, 0)},
        {"every lesson over", day, at(12, 0), 60, 5, 0, std::nullopt, at(6, 0, 0, 2)},
        {"no lessons", {}, at(9, 0), 60, 5, 0, std::nullopt, at(6, 0, 0, 2)},
    };
    for (const Case &c : cases) {
        // Both planners get the same arguments because their answers belong together: the reminder
        // holds until the check time, when it is replaced, kept or withdrawn.
        EXPECT_EQ(planNextClassReminder(c.lessons, c.now, c.lead, c.dismiss, c.repeat), c.expected) << c.name;
        EXPECT_EQ(nextClassCheckAt(c.lessons, c.now, c.lead, c.dismiss, c.repeat), c.checkAt) << c.name;
    }
}

// --- The service -------------------------------------------------------------------------------------

// The service over its own store and preferences files, with the notification facility
// initialised as the main screen leaves it. Time moves only when the test says so.
class NextClassServiceTest : public ::testing::Test {
protected:
    // These need only be different. No test stores a day for kOther, so monitoring that student
    // has nothing to show.
    static constexpr qint64 kStudent = 48213;
    static constexpr qint64 kOther = 51077;

    void SetUp() override
    {
        // The roots come first, because openAppDatabase() in putDay() below takes no path and has
        // to find its files under this test's own directory.
        setAppDirectoryRoots(AppDirectoryRoots{root.filePath(u"data"_s), root.filePath(u"support"_s),
                                               root.filePath(u"tmp"_s)});
        // Half a minute before the first lesson's 60-minute lead opens, so that starting the
        // service posts nothing and the first timer falls on 9:00.
        scheduler = std::make_shared<FakeScheduler>(at(8, 59, 30));
        scheduler->setAutoAdvance(false);
        prefs = Preferences::open(prefsPath()).value();
        notifications = std::make_shared<NotificationService>(
            NotificationService::Dependencies{facility, root.filePath(u"support"_s), {}});
        // Done before the service exists, so the tests of normal running do not depend on a first
        // initialisation inside an evaluation. The failure test below replaces this object to get
        // that very situation.
        ASSERT_TRUE(runTask(notifications->init()));

        NextClassNotificationService::Dependencies deps{prefs, notifications, scheduler, {}};
        // The lambda reads the gate and the failure flag from the fixture at every opening. It
        // holds a bare this, so the service must not outlive the fixture; TearDown() destroys it
        // first.
        deps.openStore = [this]() { return openStore(storeGate, storeFails); };
        service = std::make_unique<NextClassNotificationService>(deps);

        setReminders(true);
        // One morning lesson and one that starts inside the quiet hours, so a single day leads the
        // timeline through the lead, the running lesson, the dismissal and the night.
        putDay(kStudent, 1, {lesson(u"10:00-11:30"_s), lesson(u"22:30 - 23:59"_s, u"L"_s, u"Зал"_s)});
    }

    void TearDown() override
    {
        // The order matters: the service goes first because it can still open the store, then the
        // store is closed, and only then are the directory roots withdrawn from under it.
        service.reset();
        if (auto open = storage::ObjectStore::instance(u"default"_s))
            open->close();
        setAppDirectoryRoots(std::nullopt);
    }

    // A static coroutine with arguments by value: its frame owns copies of the gate and of the
    // flag's pointer, so it can wait without touching the fixture. Copies of a Gate have to share
    // one state, since a test opens the fixture's gate while a copy is being waited on.
    static QCoro::Task<AppStoreResult> openStore(Gate gate, std::shared_ptr<bool> fails)
    {
        QCoro::Task<> passing = gate.pass();
        co_await std::move(passing);
        // Read after the gate, so the flag's value at the moment of release decides, not its value
        // when the opening was asked for.
        if (*fails)
            co_return AppStoreResult::fail(storage::StoreError::fileSystem(u"the disk is gone"_s));
        QCoro::Task<AppStoreResult> opening = openAppDatabase();
        co_return co_await std::move(opening);
    }

    QString prefsPath() const { return root.filePath(u"prefs.json"_s); }

    // Writes all four settings each time, so a call with just the switch also puts lead, dismiss
    // and repeat back to 60, 5 and 0 after a test has changed them.
    void setReminders(bool on, int lead = 60, int dismiss = 5, int repeat = 0)
    {
        ASSERT_TRUE(runTask(prefs->setBool(u"settings_next_class_notif_enabled"_s, on)));
        ASSERT_TRUE(runTask(prefs->setInt(u"settings_next_class_lead_minutes"_s, lead)));
        ASSERT_TRUE(runTask(prefs->setInt(u"settings_next_class_dismiss_minutes"_s, dismiss)));
        ASSERT_TRUE(runTask(prefs->setInt(u"settings_next_class_repeat_minutes"_s, repeat)));
    }

    // Another process (or an older version) writes into the same preferences file.
    void writeFromElsewhere(const QString &key, qint64 value)
    {
        // The file is opened again instead of writing through prefs, the object the service holds.
        // The service can then notice the change only by looking at the file.
        auto other = Preferences::open(prefsPath()).value();
        ASSERT_TRUE(runTask(other->setInt(key, value)));
    }

    void putDay(qint64 owner, int day, QList<TimetableLesson> lessons)
    {
        // Opens the database directly and not through openStore(), so neither a closed gate nor
        // the failure flag gets in the way of preparing data.
        auto opened = runTask(openAppDatabase());
        ASSERT_TRUE(opened);
        TimetableDay stored;
        stored.ownerStudentId = kelmor::testing::ownerOf(owner);
        stored.dateStr = timetableDayKey(QDate(2026, 9, day));
        // 1 September 2026 is a Tuesday, and every call passes day 1. A call for another day would
        // need its own weekday.
        stored.weekday = u"вторник"_s;
        stored.lessons = std::move(lessons);
        // Storing the same student and date again has to replace the earlier day: several tests
        // call this after SetUp() and expect only their own lessons.
        ASSERT_TRUE(opened.value()->writeTxn([&]() { opened.value()->collection<TimetableDay>().put(stored); }));
    }

    // Waits until every queued reconfiguration and evaluation is done.
    void settle()
    {
        // Firing a timer only starts an evaluation, which then waits for the store and the
        // preferences. Checking before the count is back at zero would see half-finished work.
        ASSERT_TRUE(kelmor::testing::runUntil([&]() { return service->pendingJobs() == 0; }));
    }

    // Fires the next timer and waits for the evaluation it starts.
    DateTime step()
    {
        // EXPECT and not ASSERT, because ASSERT can return only from a void function. The result
        // is the moment the timer was set for, so comparing it also checks nextClassCheckAt() as
        // the service uses it.
        EXPECT_TRUE(scheduler->advanceToNextTimer());
        settle();
        return scheduler->now();
    }

    // std::nullopt means the key is gone, which is how the tests tell a forgotten value from a
    // stored zero.
    std::optional<qint64> stored(const QString &key) const { return prefs->getInt(key); }
    std::optional<QString> lastReminder() const { return prefs->getString(u"next_class_last_reminder"_s); }

    // What the facility was asked to show or cancel since the last call, in order.
    QStringList actions()
    {
        // Each call takes the operations from the last seen position and moves the mark, so a bare
        // call of actions() serves to throw away what the preparation caused.
        const QStringList out = facility->operations.mid(m_seen);
        m_seen = facility->operations.size();
        return out;
    }

    // The first member, so the zone is set before anything else in the fixture is built and given
    // back after everything else is gone.
    const kelmor::test::ScopedTimeZone moscow{"Europe/Moscow"};
    // Declared above the objects that work with files in it, and so destroyed after them.
    TempAppDir root;
    std::shared_ptr<FakeScheduler> scheduler;
    std::shared_ptr<Preferences> prefs;
    std::shared_ptr<RecordingNotificationFacility> facility = std::make_shared<RecordingNotificationFacility>();
    std::shared_ptr<NotificationService> notifications;
    Gate storeGate;
    // Shared and not a plain bool, because openStore() keeps a copy of the pointer; a change made
    // here reaches an opening that is already waiting.
    std::shared_ptr<bool> storeFails = std::make_shared<bool>(false);
    std::unique_ptr<NextClassNotificationService> service;

private:
    qsizetype m_seen = 0;
};

TEST_F(NextClassServiceTest, RemindersFollowTheStoredDayOnOneTimer)
{
    runTask(service->startMonitoring(kelmor::testing::ownerOf(kStudent)));
    // A reminder left by an earlier run goes; nothing is due an hour and half a minute
    // before the lesson.
    EXPECT_EQ(actions(), QStringList{u"cancel 42"_s});
    // The owner and the revision are stored and not only kept in memory. Each evaluation compares
    // its plan with them, which is what makes a plan stale when another process changes them.
    EXPECT_EQ(stored(u"next_class_monitoring_owner"_s), kStudent);
    EXPECT_EQ(stored(u"next_class_monitoring_revision"_s), 1);

    struct Step {
        DateTime time;
        QStringList actions;
    };
    // Each time follows from the lessons: 10:00 less the lead of 60 is 9:00, 10:00 plus the
    // dismiss of 5 is 10:05, and 11:30 less 20 minutes is 11:10. At 11:10 and 11:30 the next
    // lesson is hours away, so nothing is done. 22:30 less 60 gives 21:30, and at 22:00 the quiet
    // hours take the reminder down until 6:00.
    const Step timeline[] = {
        {at(9, 0), {u"show 42: 📚 S через 1 ч / 10:00-11:30 | R"_s}},
        {at(10, 0), {u"show 42: 📖 Сейчас: S / R | До конца: 1 ч 30 мин"_s}},
        {at(10, 5), {u"cancel 42"_s}},
        {at(11, 10), {}},
        {at(11, 30), {}},
        {at(21, 30), {u"show 42: 📚 L через 1 ч / 22:30 - 23:59 | Зал"_s}},
        {at(22, 0), {u"cancel 42"_s}},
        // No day is stored for the 2nd: the reminder kept over the night is withdrawn.
        {at(6, 0, 0, 2), {u"cancel 42"_s}},
        {at(6, 0, 0, 3), {}},
    };
    for (const Step &expected : timeline) {
        EXPECT_EQ(step(), expected.time);
        EXPECT_EQ(actions(), expected.actions) << expected.time.toString();
        // A second timer would mean that an older chain still runs beside the current one and
        // could post or cancel on its own.
        EXPECT_EQ(scheduler->pendingTimers(), 1) << "one timer per chain";
        if (expected.time == at(9, 0)) {
            const auto &shown = facility->shown.back();
            EXPECT_EQ(shown.payload, u"timetable:today"_s);
            EXPECT_EQ(shown.details, NextClassNotificationService::notificationDetails());
            EXPECT_TRUE(shown.details.silent());
            // The key and the posted id are stored together with the notification. A later
            // evaluation compares its own key with this one to decide whether there is anything to
            // post.
            EXPECT_EQ(lastReminder(), u"next|2026-9-1|10:00-11:30|S|R|0"_s);
            EXPECT_EQ(stored(u"next_class_posted_id"_s), 42);
        }
        if (expected.time == at(10, 5)) {
            // An ordinary withdrawal also forgets the key, so the same reminder could be posted
            // again.
            EXPECT_EQ(lastReminder(), std::nullopt);
        }
        if (expected.time == at(22, 0)) {
            // Here the notification is cancelled as well, but the key stays, unlike at 10:05. That
            // is why the evaluation at 6:00 still finds something to withdraw and cancels once
            // more, and the one a day later does nothing.
            EXPECT_EQ(lastReminder(), u"next|2026-9-1|22:30 - 23:59|L|Зал|0"_s) << "kept over the quiet hours";
        }
    }
}

TEST_F(NextClassServiceTest, SettingsAndSubgroupsAreReadAtEveryEvaluation)
{
    // Two lessons at the same time in the same subject, told apart by the number after the comma
    // in their type. The wrong subgroup stands first, so taking the first match would show room R.
    putDay(kStudent, 1,
           {lesson(u"10:00-11:30"_s, u"Английский язык"_s, u"R"_s, u"Практика, 2"_s),
            lesson(u"10:00-11:30"_s, u"Английский язык"_s, u"R2"_s, u"Практика, 1"_s)});
    // A JSON object from subject to subgroup, with the number as a string. "1" selects the lesson
    // of type "Практика, 1", the one in room R2.
    ASSERT_TRUE(runTask(prefs->setString(u"settings_timetable_subgroups"_s, uR"({"Английский язык":"1"})"_s)));
    scheduler->setNow(at(10, 0));
    runTask(service->startMonitoring(kelmor::testing::ownerOf(kStudent)));
    EXPECT_EQ(actions(),
              (QStringList{u"cancel 42"_s, u"show 42: 📖 Сейчас: Английский язык / R2 | До конца: 1 ч 30 мин"_s}))
        << "only the chosen subgroup's lesson";

    // Another process keeps the running lesson on screen for its whole length: the plan
    // reads that at its next evaluation, without a reconfiguration.
    writeFromElsewhere(u"settings_next_class_dismiss_minutes"_s, -1);
    // This timer was set while dismiss was still 5, so it fires at 10:05. The evaluation then
    // reads -1, arrives at the same key and leaves the notification alone; with a remembered 5 it
    // would cancel it.
    EXPECT_EQ(step(), at(10, 5));
    EXPECT_EQ(actions(), QStringList{}) << "kept, not withdrawn";
    EXPECT_EQ(step(), at(11, 10));
}

TEST_F(NextClassServiceTest, AStalePlanWritesNothing)
{
    struct Case {
        const char *name;
        QString key;
        qint64 value;
    };
    // Each row breaks one of the conditions under which a plan may act. In the last row the value
    // is not used, because a settings key takes the branch that writes a bool.
    const Case cases[] = {
        {"a newer revision", u"next_class_monitoring_revision"_s, 7},
        {"another owner", u"next_class_monitoring_owner"_s, kOther},
        {"reminders switched off", u"settings_next_class_notif_enabled"_s, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The round before ended at 6:00 on the 2nd, so the clock is set back, the reminders are
        // switched on again and monitoring starts anew with its own owner and revision.
        scheduler->setNow(at(8, 59, 30));
        setReminders(true);
        runTask(service->startMonitoring(kelmor::testing::ownerOf(kStudent)));
        // Throws away whatever the start itself did, so that the checks below see the stale
        // evaluation alone.
        actions();
        if (c.key.startsWith(u"settings"_s)) {
            auto other = Preferences::open(prefsPath()).value();
            ASSERT_TRUE(runTask(other->setBool(c.key, false)));
        } else {
            writeFromElsewhere(c.key, c.value);
        }
        // Taken after the outside write and from a fresh opening of the file, so the comparison
        // covers just the evaluation. A posted id or a last reminder written by a stale plan would
        // appear as a new key.
        const QStringList keysBefore = Preferences::open(prefsPath()).value()->keys();

        EXPECT_EQ(step(), at(9, 0));
        EXPECT_EQ(actions(), QStringList{}) << "nothing posted or cancelled";
        EXPECT_EQ(Preferences::open(prefsPath()).value()->keys(), keysBefore) << "nothing stored";
        EXPECT_EQ(lastReminder(), std::nullopt);
        // The chain is not dropped: it keeps one timer, but skips the 10:00 check that a valid
        // plan would make.
        EXPECT_EQ(step(), at(6, 0, 0, 2)) << "a stale chain waits for the morning";
        EXPECT_EQ(actions(), QStringList{});
    }
}

TEST_F(NextClassServiceTest, AReconfigurationKeepsOrWithdrawsThePostedReminder)
{
    scheduler->setNow(at(9, 0));
    runTask(service->startMonitoring(kelmor::testing::ownerOf(kStudent)));
    // Starting inside the lead evaluates at once, without waiting for a timer. The cancel comes
    // first because no monitored student was stored before.
    EXPECT_EQ(actions(), (QStringList{u"cancel 42"_s, u"show 42: 📚 S через 1 ч / 10:00-11:30 | R"_s}));

    // A settings change for the same student: the same reminder stays and is not posted again.
    scheduler->advanceBy(minutes(10));
    runTask(service->startMonitoring(kelmor::testing::ownerOf(kStudent)));
    // At 9:10 the text would now say 50 minutes, but the key still ends in slot 0, so the reminder
    // counts as the same and its first text stays on screen.
    EXPECT_EQ(actions(), QStringList{});
    EXPECT_EQ(stored(u"next_class_monitoring_revision"_s), 2);
    // The restart has replaced the timer of the first chain and not added a second one.
    EXPECT_EQ(scheduler->pendingTimers(), 1);

    // Another student signs in: the reminder goes first; that student has nothing today.
    runTask(service->startMonitoring(kelmor::testing::ownerOf(kOther)));
    EXPECT_EQ(actions(), QStringList{u"cancel 42"_s});
    EXPECT_EQ(stored(u"next_class_monitoring_owner"_s), kOther);
    EXPECT_EQ(lastReminder(), std::nullopt);
    EXPECT_EQ(stored(u"next_class_posted_id"_s), std::nullopt);

    // Logout: withdrawn, forgotten, no timer; the revision keeps rising.
    ASSERT_TRUE(runTask(prefs->setInt(u"next_class_ios_planned"_s, 1)));
    runTask(service->stopMonitoring());
    EXPECT_EQ(actions(), QStringList{u"cancel 42"_s});
    EXPECT_EQ(stored(u"next_class_monitoring_owner"_s), std::nullopt);
    EXPECT_EQ(stored(u"next_class_ios_planned"_s), std::nullopt);
    // Two starts for the first student, one for the other and the stop make 4. Were the revision
    // removed or reset at logout, a plan from before could match a later one and act again.
    EXPECT_EQ(stored(u"next_class_monitoring_revision"_s), 4);
    EXPECT_EQ(scheduler->pendingTimers(), 0);
}

TEST_F(NextClassServiceTest, ANewerReconfigurationSilencesATickInFlight)
{
    struct Case {
        const char *name;
        bool signOut;
        QStringList actions;
        int timers;
    };
    const Case cases[] = {
        {"a settings change", false, {u"show 42: 📚 S через 1 ч / 10:00-11:30 | R"_s}, 1},
        {"a logout", true, {u"cancel 42"_s}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous round left. With the reminder of that round still remembered,
        // the same key would come up and nothing would be posted.
        runTask(service->stopMonitoring());
        scheduler->setNow(at(8, 59, 30));
        runTask(service->startMonitoring(kelmor::testing::ownerOf(kStudent)));
        actions();

        // The 09:00 evaluation waits for the store; meanwhile a reconfiguration arrives.
        storeGate.close();
        // Counted before the timer fires, so the wait below ends only when the evaluation has
        // really reached the closed gate. Otherwise the reconfiguration could arrive before there
        // was anything in flight.
        const int opensBefore = storeGate.arrivals();
        ASSERT_TRUE(scheduler->advanceToNextTimer());
        ASSERT_TRUE(kelmor::testing::runUntil([&]() { return storeGate.arrivals() > opensBefore; }));
        // A QCoro::Task runs from the moment of the call up to its first real wait, so the
        // reconfiguration is already under way before the gate opens. Opening the gate first would
        // let the old evaluation finish undisturbed.
        QCoro::Task<> reconfiguring = c.signOut ? service->stopMonitoring() : service->startMonitoring(kelmor::testing::ownerOf(kStudent));
        storeGate.open();
        runTask(std::move(reconfiguring));
        // The task above covers the reconfiguration; the overtaken evaluation may still be
        // running, and it must end before its silence can be checked.
        settle();

        // Only the newer plan speaks, once, and only its chain holds a timer.
        EXPECT_EQ(actions(), c.actions);
        EXPECT_EQ(scheduler->pendingTimers(), c.timers);
    }
}

TEST_F(NextClassServiceTest, AFailedEvaluationTriesAgainAfter900Seconds)
{
    struct Case {
        const char *name;
        bool storeFails; // otherwise the notification facility refuses to start
    };
    const Case cases[] = {{"the store cannot be opened", true}, {"the notification cannot be shown", false}};
    for (const Case &c : cases) {
        // Switches the failure of the current case on or off, so both cases share the steps below.
        // The store reports an error on opening; the facility refuses to initialise.
        auto fail = [&](bool on) {
            if (c.storeFails)
                *storeFails = on;
            else
                facility->setInitializeFailure(on ? std::optional<QString>(u"no server"_s) : std::nullopt);
        };
        SCOPED_TRACE(c.name);
        // A new service on which init() has not been called. The one from SetUp() is already
        // initialised, so a failure set in the facility now might never be met.
        notifications = std::make_shared<NotificationService>(
            NotificationService::Dependencies{facility, root.filePath(u"support"_s), {}});
        NextClassNotificationService::Dependencies deps{prefs, notifications, scheduler, {}};
        deps.openStore = [this]() { return openStore(storeGate, storeFails); };
        // The assignment destroys the previous service, which leaves the new one as the only user
        // of the scheduler in this round.
        service = std::make_unique<NextClassNotificationService>(deps);
        // Each round begins with no remembered reminder, so the post expected at the retry cannot
        // be held back by one from the round before.
        ASSERT_TRUE(runTask(prefs->remove(u"next_class_last_reminder"_s)));
        scheduler->setNow(at(9, 0));
        fail(true);
        const size_t shownBefore = facility->shown.size();
        runTask(service->startMonitoring(kelmor::testing::ownerOf(kStudent)));
        EXPECT_EQ(facility->shown.size(), shownBefore);
        actions();

        fail(false);
        // 9:00 plus 900 seconds is 9:15; with a repeat of 0 the planned check would be 10:00.
        EXPECT_EQ(step(), at(9, 15)) << "900 s later, not at the next planned check";
        // The text is worked out again at the retry, hence 45 minutes and not an hour. The failed
        // attempt must not have stored its key, or the retry would take the reminder as already
        // posted and stay silent.
        EXPECT_EQ(actions(), QStringList{u"show 42: 📚 S через 45 мин / 10:00-11:30 | R"_s});
        EXPECT_EQ(step(), at(10, 0)) << "then back on plan";
    }
}

TEST_F(NextClassServiceTest, ASavedTimetablePlansAgainOnlyForTheMonitoredStudent)
{
    scheduler->setNow(at(9, 30));
    // Monitoring starts on an empty day, so nothing has been posted and any reminder below must
    // come from timetableChanged().
    putDay(kStudent, 1, {});
    runTask(service->startMonitoring(kelmor::testing::ownerOf(kStudent)));
    actions();

    struct Case {
        const char *name;
        qint64 owner;
        bool remindersOn;
        QStringList actions;
        qint64 revision;
    };
    // The two ignored calls come first and must leave the revision at 1, which shows that they did
    // not plan again at all. The last one raises it to 2 and finds the 10:00 lesson 30 minutes
    // away.
    const Case cases[] = {
        {"another student's week", kOther, true, {}, 1},
        {"reminders off", kStudent, false, {}, 1},
        {"the monitored student's week", kStudent, true, {u"show 42: 📚 S через 30 мин / 10:00-11:30 | R"_s}, 2},
    };
    // Stored before the loop, so the lesson is there in all rounds; what differs is whose
    // timetable is reported and whether reminders are on.
    putDay(kStudent, 1, {lesson(u"10:00-11:30"_s)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(runTask(prefs->setBool(u"settings_next_class_notif_enabled"_s, c.remindersOn)));
        runTask(service->timetableChanged(kelmor::testing::ownerOf(c.owner)));
        EXPECT_EQ(actions(), c.actions);
        EXPECT_EQ(stored(u"next_class_monitoring_revision"_s), c.revision);
        // An ignored call must leave the running chain's timer in place, and the accepted one must
        // replace it.
        EXPECT_EQ(scheduler->pendingTimers(), 1);
    }
}

} // namespace
