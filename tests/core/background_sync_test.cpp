// The background task of mobile platforms: its cross-process lease in the preferences,
// the guard on the stored account, and the task body over a fake Moodle messenger.

#include "support/in_memory_secure_store.h"
#include "core/auth/session_scope.h"
#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/http_client.h"
#include "core/network/server_reachability.h"
#include "core/network/trusted_uri_policy.h"
#include "core/services/background_sync_service.h"
#include "core/services/notification_service.h"
#include "features/settings/settings_repository.h"

#include "support/fake_scheduler.h"
#include "support/recording_notifications.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/demo_student.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace kelmor;
using kelmor::testing::FakeScheduler;
using kelmor::testing::RecordingNotificationFacility;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;
using namespace Qt::Literals::StringLiterals;

namespace {

// A fixed time makes the expected expiry and token prefix exact; the tests hand it to the code
// through a clock function.
const DateTime kNow = DateTime::utc(2026, 3, 2, 9, 30);
const QString kKey = QString(BackgroundSyncLease::key);

// Builds the stored form of a lease, with the expiry in milliseconds since the epoch. The token is
// inserted without escaping, so it must not contain quotes or backslashes.
QString leaseText(const QString &token, const DateTime &expiresAt)
{
    return u"{\"token\":\""_s + token + u"\",\"expiresAt\":"_s + QString::number(expiresAt.millisecondsSinceEpoch())
           + u'}';
}

// Each call opens a separate Preferences object over the same prefs.json, which is how one test
// can play two processes. The caller must keep the folder alive while it uses the result.
std::shared_ptr<Preferences> openPrefs(const TempAppDir &dir)
{
    auto opened = Preferences::open(dir.filePath(u"prefs.json"_s));
    EXPECT_TRUE(opened);
    return opened.value();
}

// --- The lease ------------------------------------------------------------------------

TEST(BackgroundSyncLeaseTest, DecodingTakesOnlyATextTokenAndAnIntegerExpiry)
{
    // Malformed text decodes to nothing instead of raising an error, and numbers are not rounded:
    // 1000.5 is refused. The date limit is 8640000000000000 ms, that is 100 million days from the
    // epoch; that value is accepted and one millisecond more is not. 18446744073709551615 is the
    // largest unsigned 64-bit number and does not fit a signed one. The last row shows that the
    // order of the fields is free and that a negative expiry is valid.
    const struct {
        const char *name;
        std::optional<QString> text;
        std::optional<LeaseValue> decoded;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt},
        {"not JSON", u"lease"_s, std::nullopt},
        {"not an object", u"[\"a\", 1]"_s, std::nullopt},
        {"a numeric token", u"{\"token\":7,\"expiresAt\":1000}"_s, std::nullopt},
        {"a textual expiry", u"{\"token\":\"a\",\"expiresAt\":\"1000\"}"_s, std::nullopt},
        {"a real expiry", u"{\"token\":\"a\",\"expiresAt\":1000.5}"_s, std::nullopt},
        {"no expiry", u"{\"token\":\"a\"}"_s, std::nullopt},
        {"beyond the range of dates", u"{\"token\":\"a\",\"expiresAt\":8640000000000001}"_s, std::nullopt},
        {"far beyond it", u"{\"token\":\"a\",\"expiresAt\":18446744073709551615}"_s, std::nullopt},
        {"a lease", leaseText(u"1-2"_s, kNow), LeaseValue{u"1-2"_s, kNow}},
        {"the last date", u"{\"token\":\"a\",\"expiresAt\":8640000000000000}"_s,
         LeaseValue{u"a"_s, DateTime::fromMillisecondsSinceEpoch(8'640'000'000'000'000, true)}},
        {"before the epoch", u"{\"expiresAt\":-1000,\"token\":\"b\"}"_s,
         LeaseValue{u"b"_s, DateTime::fromMillisecondsSinceEpoch(-1000, true)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BackgroundSyncLease::decode(c.text), c.decoded);
    }
}

TEST(BackgroundSyncLeaseTest, ALeaseIsTakenUnlessAnotherHoldsOneThatHasNotExpired)
{
    // Unreadable text counts as no lease, since otherwise one damaged value would block background
    // runs for good. A lease holds only while its expiry is later than now, so one that ends
    // exactly at kNow can be taken.
    const struct {
        const char *name;
        std::optional<QString> stored;
        bool acquired;
    } cases[] = {
        {"no lease", std::nullopt, true},
        {"a lease that is not JSON", u"{broken"_s, true},
        {"an expiry given as text", u"{\"token\":\"x\",\"expiresAt\":\"soon\"}"_s, true},
        {"another's lease for ten more minutes", leaseText(u"other"_s, kNow.add(std::chrono::minutes(10))), false},
        {"another's lease ending now", leaseText(u"other"_s, kNow), true},
        {"another's lease that ended", leaseText(u"other"_s, kNow.subtract(seconds(1))), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TempAppDir dir;
        const std::shared_ptr<Preferences> prefs = openPrefs(dir);
        if (c.stored) {
            ASSERT_TRUE(runTask(prefs->setString(kKey, *c.stored)));
        }
        BackgroundSyncLease lease(prefs, [] { return kNow; });

        const std::optional<QString> token = runTask(lease.tryAcquire());

        // This has to stop the test on a mismatch, because the token is dereferenced further down.
        ASSERT_EQ(token.has_value(), c.acquired);
        if (!c.acquired) {
            EXPECT_EQ(prefs->getString(kKey), c.stored) << "the holder's lease stays";
            continue;
        }
        // The token begins with the time of acquisition in microseconds and a dash. What follows
        // the dash is left open here.
        EXPECT_TRUE(token->startsWith(QString::number(kNow.microsecondsSinceEpoch()) + u'-'));
        const std::optional<Json> stored = json::parse(prefs->getString(kKey).value_or(QString()));
        ASSERT_TRUE(stored);
        // The lease runs for 1200 seconds, so one taken at 09:30 expires at 09:50. Comparing the
        // whole dump also shows that the stored token is the one handed to the caller.
        EXPECT_EQ(json::dump(*stored),
                  QByteArray("{\"token\":\"") + token->toUtf8() + "\",\"expiresAt\":"
                      + QByteArray::number(kNow.add(seconds(1200)).millisecondsSinceEpoch()) + "}");
    }
}

TEST(BackgroundSyncLeaseTest, TwoProcessesShareTheLeaseThroughTheFile)
{
    const TempAppDir dir;
    DateTime now = kNow;
    // The clock captures now by reference, so moving that one variable moves time for both leases.
    const auto clock = [&now] { return now; };
    // Each "process" has its own preferences over the same file.
    BackgroundSyncLease first(openPrefs(dir), clock);
    // Kept in a variable, unlike the first process's preferences, because the test later reads and
    // reloads them.
    const std::shared_ptr<Preferences> secondPrefs = openPrefs(dir);
    BackgroundSyncLease second(secondPrefs, clock);

    const std::optional<QString> firstToken = runTask(first.tryAcquire());
    ASSERT_TRUE(firstToken);
    // The second preferences were opened before the first lease was written, so their copy in
    // memory knew nothing of it. The refusal therefore proves that tryAcquire reads the file
    // again.
    EXPECT_FALSE(runTask(second.tryAcquire())) << "the other process reads the lease back from the file";

    // Time moves to the exact end of the lease, which already counts as expired.
    now = now.add(seconds(1200)); // the first holder crashed and its lease ran out
    const std::optional<QString> secondToken = runTask(second.tryAcquire());
    ASSERT_TRUE(secondToken);
    EXPECT_NE(*secondToken, *firstToken);

    // Releasing with an outdated token still reports success. The first process no longer owns
    // anything, so there is nothing for it to undo.
    EXPECT_TRUE(runTask(first.release(*firstToken)));
    EXPECT_EQ(BackgroundSyncLease::decode(secondPrefs->getString(kKey))->token, *secondToken)
        << "a release with an outdated token leaves the new holder's lease";
    EXPECT_TRUE(runTask(second.release(*secondToken)));
    // The reload makes the next check look at the file and not at the values this object holds in
    // memory.
    EXPECT_TRUE(runTask(secondPrefs->reload()));
    EXPECT_FALSE(secondPrefs->contains(kKey));
}

TEST(BackgroundSyncLeaseTest, ALeaseThatCannotBeWrittenIsNotHeld)
{
    const TempAppDir dir;
    // A plain file stands where the folder should be. Opening the preferences still succeeds, but
    // saving them cannot.
    ASSERT_TRUE(dir.writeFile(u"blocked"_s, "a file where the preferences' folder belongs"));
    auto opened = Preferences::open(dir.filePath(u"blocked/prefs.json"_s));
    ASSERT_TRUE(opened);
    BackgroundSyncLease lease(opened.value(), [] { return kNow; });
    // No token may be returned here: a lease that exists only in memory is invisible to other
    // processes and would not keep them out.
    EXPECT_FALSE(runTask(lease.tryAcquire()));
}

// --- The guard ------------------------------------------------------------------------

TEST(BackgroundSessionGuardTest, TheStoredAccountMustStayTheSame)
{
    // Only a positive id counts as an account. With 0, a negative id or none, capture gives no
    // snapshot, and the rest of the row is not checked.
    const struct {
        const char *name;
        std::optional<qint64> atStart;
        std::optional<qint64> later;
        bool captured;
        bool current;
    } cases[] = {
        {"the same account", 5, 5, true, true},
        {"another account", 5, 6, true, false},
        {"signed out meanwhile", 5, std::nullopt, true, false},
        {"nobody signed in", std::nullopt, std::nullopt, false, false},
        {"an id of 0", 0, 0, false, false},
        {"a negative id", -3, -3, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The id lives behind a shared pointer so that the test can change it between capture and
        // ensureCurrent; the guard's reader looks it up anew on each call.
        auto stored = std::make_shared<std::optional<qint64>>(c.atStart);
        BackgroundSessionGuard guard([stored]() -> QCoro::Task<std::optional<qint64>> {
            // The inner lambda is the coroutine and takes the id as a parameter, which is copied
            // into the coroutine's own frame. A coroutine lambda that used its captures would
            // depend on the lambda object still being alive when it runs.
            return [](std::optional<qint64> id) -> QCoro::Task<std::optional<qint64>> { co_return id; }(*stored);
        });
        const std::optional<BackgroundSessionSnapshot> snapshot = runTask(guard.capture());
        ASSERT_EQ(snapshot.has_value(), c.captured);
        if (!snapshot)
            continue;
        EXPECT_EQ(snapshot->studentId, *c.atStart);
        *stored = c.later;
        if (c.current) {
            EXPECT_NO_THROW(runTask(guard.ensureCurrent(*snapshot)));
        } else {
            // A different account and no account at all end the same way, so work begun for one
            // student cannot go on after a sign-out either.
            EXPECT_THROW(runTask(guard.ensureCurrent(*snapshot)), StaleSessionException);
        }
    }
}

// --- The task body --------------------------------------------------------------------

using kelmor::testing::kStudent;

// The Moodle side of a run as the test arranges it.
class FakeMessenger final : public BackgroundMessenger {
public:
    explicit FakeMessenger(BackgroundRunSession session)
        : session(std::move(session))
    {
    }

    // Public so that a test can inspect the session scope after the run has ended.
    BackgroundRunSession session;
    // The defaults describe a run in which everything works and nothing is new; a test changes
    // only what its case is about.
    bool hasToken = true;
    std::optional<qint64> userId = 9001;
    Result<ConversationPoll> poll = Result<ConversationPoll>::ok({});
    // Runs during the poll, before it answers.
    std::function<void(FakeMessenger &)> whilePolling;
    // The poll checks the owner, as the messenger's store does before it writes.
    bool pollChecksOwner = false;
    // Tells a run that stopped before polling, with 0, from one that polled.
    int polls = 0;

    QCoro::Task<bool> ensureToken() override { co_return hasToken; }
    QCoro::Task<std::optional<qint64>> currentUserId() override { co_return userId; }
    QCoro::Task<Result<ConversationPoll>> pollConversations() override
    {
        // Counted before anything that can throw, so a poll broken off by the owner check still
        // shows up as 1.
        ++polls;
        // The hook runs before the owner check. An account switched by the hook is therefore
        // already in the store when the check looks.
        if (whilePolling)
            whilePolling(*this);
        // An exception from validateOwner leaves through the co_await, and then the arranged poll
        // result is not returned.
        if (pollChecksOwner) {
            QCoro::Task<> checking = session.validateOwner();
            co_await std::move(checking);
        }
        co_return poll;
    }
};

ConversationPoll unreadFiveAndOne()
{
    ConversationPoll poll;
    poll.conversations = {{11, 5, u"Ирина Петрова"_s, u"Завтра семинар"_s},
                          {12, 1, u"Олег Смирнов"_s, u"Привет"_s},
                          {13, 0, u"Анна Ким"_s, std::nullopt}};
    // The earlier counts are keyed by conversation id. Against them the first conversation has 3
    // new messages, the second 1 and the third none; the third also has no last message text.
    poll.previousUnread = {{11, 2}, {12, 0}, {13, 0}};
    return poll;
}

using Arrange = std::function<void(FakeMessenger &, const std::shared_ptr<InMemorySecureStore> &)>;

// One background process: its preferences with notifications on and sound off, the
// demo student's stored session, and a recording notification facility.
struct BackgroundProcess {
    // The default member initialisers have run by now, so the preferences, the store and the
    // facility exist. Only the notification service is built here, as its dependencies have to be
    // filled in first.
    BackgroundProcess()
    {
        // Both a token and a student id are needed for a signed-in account; the case with nobody
        // signed in empties this store.
        secureStore->setValues({{ardenta_keys::accessToken, u"stored-token"_s},
                                {ardenta_keys::studentId, QString::number(kStudent)}});
        EXPECT_TRUE(runTask(SettingsRepository(prefs).set(setting::notificationsEnabled, true)));
        EXPECT_TRUE(runTask(SettingsRepository(prefs).set(setting::notificationSound, false)));
        NotificationService::Dependencies deps;
        deps.facility = facility;
        deps.supportDirectory = dir.filePath(u"support"_s);
        // Every asset is reported as absent, so the service works here without the application's
        // files.
        deps.readAsset = [](const QString &) { return std::optional<QByteArray>(); };
        notifications = std::make_shared<NotificationService>(deps);
    }

    BackgroundSyncEnvironment environment(Arrange arrange)
    {
        BackgroundSyncEnvironment env;
        env.preferences = prefs;
        env.clock = [] { return kNow; };
        // The settings are read when the function is called, not when the environment is built, so
        // a choice changed before the run takes effect. The capture copies the shared pointer and
        // does not depend on this object.
        env.notificationChoices = [prefs = prefs](const Preferences &) {
            const SettingsRepository settings(prefs);
            return BackgroundNotificationChoices{settings.get(setting::notificationsEnabled), settings.get(setting::notificationSound),
                                                 settings.get(setting::notificationVibrate)};
        };
        // The client gets the same secure store that the tests write to, so an account switched in
        // the middle of a run is visible to it.
        env.makeUniversityClient = [scheduler = scheduler, secureStore = secureStore] {
            const ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
            ArdentaApiClient::Dependencies deps;
            deps.http = std::make_shared<HttpClient>(scheduler);
            deps.secureStore = secureStore;
            deps.trustPolicy = std::make_shared<TrustedUriPolicy>(endpoints);
            deps.reachability = std::make_shared<ServerReachability>(scheduler);
            deps.scheduler = scheduler;
            deps.endpoints = endpoints;
            return std::make_shared<ArdentaApiClient>(deps);
        };
        // Keeps the messenger in the process object so that a test can examine it afterwards. The
        // pointer stays null when a run ends before it needs the Moodle side. As this is captured,
        // the process must outlive the environment.
        env.makeMessenger = [this, arrange](BackgroundRunSession session) {
            messenger = std::make_shared<FakeMessenger>(std::move(session));
            // Calling an empty std::function throws, so a case without arrangements has to be
            // skipped.
            if (arrange)
                arrange(*messenger, secureStore);
            return messenger;
        };
        env.notifications = notifications;
        return env;
    }

    bool run(Arrange arrange = {})
    {
        return runTask(runBackgroundSyncTask(u"kelmor-background-sync"_s, {}, environment(std::move(arrange))));
    }

    TempAppDir dir;
    // Must come after dir, whose folder holds the file opened here.
    std::shared_ptr<Preferences> prefs = openPrefs(dir);
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<InMemorySecureStore> secureStore = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<RecordingNotificationFacility> facility = std::make_shared<RecordingNotificationFacility>();
    std::shared_ptr<NotificationService> notifications;
    std::shared_ptr<FakeMessenger> messenger;
};

// Replaces token and id together, as a real sign-in would. A guard that captured the demo student
// then finds 777.
void signInAnotherAccount(const std::shared_ptr<InMemorySecureStore> &store)
{
    store->setValues({{ardenta_keys::accessToken, u"other-token"_s}, {ardenta_keys::studentId, u"777"_s}});
}

TEST(BackgroundTaskTest, ASummaryOfNewMessagesAfterAPollOfTheStoredAccount)
{
    BackgroundProcess process;
    EXPECT_TRUE(process.run([](FakeMessenger &m, const auto &) { m.poll = Result<ConversationPoll>::ok(unreadFiveAndOne()); }));

    // Stops the test if nothing was shown, since the next line takes the first element.
    ASSERT_EQ(process.facility->shown.size(), 1u);
    const RecordingNotificationFacility::Shown &shown = process.facility->shown[0];
    EXPECT_EQ(shown.id, 9999);
    // The number is the growth in unread messages and not their total: (5 - 2) + (1 - 0) + (0 - 0)
    // = 4, while 6 are unread.
    EXPECT_EQ(shown.title, u"Новые сообщения (4)"_s);
    EXPECT_EQ(shown.body, u"Отправитель: Ирина Петрова"_s);
    EXPECT_EQ(shown.payload, u"messenger"_s);
    EXPECT_EQ(shown.details, NotificationService::messageDetails(false, true)) << "the user's sound choice";
    const std::shared_ptr<SessionScope> scope = process.messenger->session.sessionScope;
    EXPECT_EQ(kelmor::testing::idOf(scope->studentId()), kStudent) << "the run's own session, for the stored account";
    // A successful run leaves its session active; only the owner check inside the poll is expected
    // to end it.
    EXPECT_TRUE(scope->active());
    EXPECT_FALSE(process.prefs->contains(kKey)) << "the lease is released";
}

TEST(BackgroundTaskTest, EveryOtherEndOfARunShowsNothingAndReleasesTheLease)
{
    // Ends ten minutes after kNow, so it is still in force when the run tries to take its own.
    const QString othersLease = leaseText(u"other-process"_s, kNow.add(std::chrono::minutes(10)));
    const auto withUnread = [](FakeMessenger &m) { m.poll = Result<ConversationPoll>::ok(unreadFiveAndOne()); };
    // The result is true when there was simply nothing to do, such as a lease held elsewhere, no
    // account or no token, and false when the poll failed or the account changed. A count of 0
    // means that the messenger was made but not polled.
    const struct {
        const char *name;
        std::function<void(BackgroundProcess &)> before;
        Arrange arrange;
        bool result;
        int polls; // -1: no Moodle side was made
        bool loggedOut;
    } cases[] = {
        {"another process holds the lease",
         [othersLease](BackgroundProcess &p) { EXPECT_TRUE(runTask(p.prefs->setString(kKey, othersLease))); }, {},
         true, -1, false},
        {"nobody is signed in", [](BackgroundProcess &p) { p.secureStore->setValues({}); }, {}, true, -1, false},
        {"no Moodle token", {}, [](FakeMessenger &m, const auto &) { m.hasToken = false; }, true, 0, false},
        {"no Moodle user", {}, [](FakeMessenger &m, const auto &) { m.userId.reset(); }, true, 0, false},
        {"notifications are off",
         [](BackgroundProcess &p) { EXPECT_TRUE(runTask(SettingsRepository(p.prefs).set(setting::notificationsEnabled, false))); },
         [withUnread](FakeMessenger &m, const auto &) { withUnread(m); }, true, 1, false},
        {"nothing new", {}, {}, true, 1, false},
        {"the poll fails", {},
         [](FakeMessenger &m, const auto &) {
             m.poll = Result<ConversationPoll>::fail(AppError::network(u"Moodle недоступен"_s));
         },
         false, 1, false},
        {"another account signs in during the poll", {},
         [withUnread](FakeMessenger &m, const std::shared_ptr<InMemorySecureStore> &store) {
             withUnread(m);
             // The poll itself succeeds here with unread messages. The change of account is
             // noticed only after it, so no summary appears, yet the session scope stays active.
             m.whilePolling = [store](FakeMessenger &) { signInAnotherAccount(store); };
         },
         false, 1, false},
        {"the poll's owner check finds another account", {},
         [withUnread](FakeMessenger &m, const std::shared_ptr<InMemorySecureStore> &store) {
             withUnread(m);
             // The same switch, but noticed inside the poll. This is the one case in which the
             // run's session ends up logged out.
             m.pollChecksOwner = true;
             m.whilePolling = [store](FakeMessenger &) { signInAnotherAccount(store); };
         },
         false, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundProcess process;
        if (c.before)
            c.before(process);
        // Empty in each case but the first, where it is the other process's lease. One comparison
        // after the run thus covers both keeping that lease and releasing our own.
        const std::optional<QString> leaseBefore = process.prefs->getString(kKey);

        EXPECT_EQ(process.run(c.arrange), c.result);

        EXPECT_TRUE(process.facility->shown.empty());
        // The messenger is null when the run ended before making one, which the table writes as
        // -1.
        EXPECT_EQ(process.messenger ? process.messenger->polls : -1, c.polls);
        if (process.messenger) {
            EXPECT_EQ(process.messenger->session.sessionScope->active(), !c.loggedOut);
        }
        EXPECT_EQ(process.prefs->getString(kKey), leaseBefore) << "another's lease stays, ours is released";
    }
}

TEST(BackgroundDispatcherTest, HandsTheBodyToTheSchedulerThatCallsIt)
{
    // Stores the body without running it, so the test can check the handover and the run
    // separately.
    struct RecordingScheduler final : BackgroundTaskScheduler {
        std::vector<TaskBody> bodies;
        void executeTask(TaskBody body) override { bodies.push_back(std::move(body)); }
    } scheduler;
    // Installing nullptr selects Qt's default message handler and returns the current one. Putting
    // that back afterwards keeps a handler set during the dispatcher call from reaching later
    // tests.
    const QtMessageHandler before = qInstallMessageHandler(nullptr);
    // The factory yields no environment, as when the background process cannot set itself up.
    callbackDispatcher(scheduler, [] { return std::optional<BackgroundSyncEnvironment>(); });
    qInstallMessageHandler(before);
    ASSERT_EQ(scheduler.bodies.size(), 1u);
    EXPECT_FALSE(runTask(scheduler.bodies[0](u"kelmor-background-sync"_s, {}))) << "a run without its environment fails";
}

} // namespace
