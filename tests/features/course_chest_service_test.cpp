// The course chest against the fake Moodle site: intents stored on the device, sent in
// order, settled against the catalog, and the foreground tries.

#include "moodle_fixture.h"

#include "core/lifecycle/app_lifecycle.h"
#include "core/services/session_work.h"
#include "core/state/provider_container.h"
#include "core/auth/auth_manager_notifier.h"
#include "features/elearning/courses/course_api.h"
#include "features/offline_courses/course_chest_service.h"
#include "features/offline_courses/course_chest_sync.h"
#include "support/fake_lifecycle.h"
#include "support/printers.h"
#include "support/test_container.h"

#include <QDir>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::FakeLifecycle;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;

namespace {

const std::string kPreferences = "core_user_update_user_preferences";
const std::string kCatalog = "core_course_get_enrolled_courses_by_timeline_classification";
const QString kChestUnconfirmed = QStringLiteral("Moodle не подтвердил перемещение курса. Оставлено серверное состояние.");

// Courses of the demo student; 1902 is hidden on her dashboard from the start.
constexpr qint64 kSystems = 2101;
constexpr qint64 kDatabases = 2102;
constexpr qint64 kProbability = 2103;
constexpr qint64 kDiscrete = 1902;
constexpr qint64 kNotHers = 4242;

// Moodle reports a refused call with HTTP status 200 and an exception object in the body, so the
// client can tell the refusal from success only by the JSON. Both arguments are pasted in
// unescaped: a quote or backslash in either would break the body.
MoodleFake::Reply chestMoodleException(const std::string &errorcode, const std::string &message)
{
    return MoodleFake::Reply{200, "application/json; charset=utf-8",
                             R"({"exception":"moodle_exception","errorcode":")" + errorcode + R"(","message":")" + message
                                 + R"("})"};
}

// Each test gets a signed-in student, a foreground app and one chest over the fake site. The store
// comes from the base fixture and outlives a chest, so a second chest made in the same test finds
// what the first one stored.
class CourseChestTest : public kelmor::testing::MoodleFixture {
protected:
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
        lifecycle->set(AppLifecycleState::resumed);
        chest = makeChest();
    }

    void TearDown() override
    {
        chest.reset();
        moodleClient.reset();
        MoodleFixture::TearDown();
    }

    std::shared_ptr<CourseChestService> makeChest()
    {
        moodleClient = makeClient();
        auto made = std::make_shared<CourseChestService>(moodleClient, store, lifecycle);
        // With the service itself as context the connection ends with it, and a replaced chest can
        // no longer append to `published`. The lambda holds the fixture by pointer, which stays
        // valid because TearDown drops the chest first.
        QObject::connect(made.get(), &CourseChestService::catalogChanges, made.get(),
                         [this](const QList<Course> &catalog) { published.append(catalog); });
        return made;
    }

    void queue(qint64 course, bool hidden)
    {
        const MoodleResult<Unit> queued = runTask(chest->queue(course, hidden));
        ASSERT_TRUE(queued.isOk()) << queued.error().toString().toStdString();
    }

    // Reads the list back through the service, with its filtering of malformed entries;
    // storedData() is used where the raw JSON matters. A failed read is recorded and yields an
    // empty list, so a comparison after it can still run.
    CourseChestIntents pending()
    {
        const MoodleResult<CourseChestIntents> read = runTask(chest->pending());
        EXPECT_TRUE(read.isOk()) << read.error().toString().toStdString();
        return read.isOk() ? read.value() : CourseChestIntents{};
    }

    // A reply of the site to the chest's client (never served from memory).
    void siteReplies() { ASSERT_TRUE(runTask(moodleClient->roomApi<CourseApi>().getCourseContents(kSystems)).isOk()); }

    bool hiddenOnSite(qint64 course) const { return moodle->isHidden(kLogin.toStdString(), course); }

    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::shared_ptr<ElearningApiClient> moodleClient;
    std::shared_ptr<CourseChestService> chest;
    QList<QList<Course>> published;
};

std::optional<bool> hiddenIn(const QList<Course> &catalog, qint64 course)
{
    for (const Course &c : catalog) {
        if (c.id == course)
            return c.hidden;
    }
    return std::nullopt;
}

// One row of the settlement table: what is stored, how the site is made to misbehave, and what
// must hold after a single refresh. `sends` counts requests that reached the site, so a refused or
// cut reply still counts, while a function the student may not call counts zero.
struct SettlementCase {
    const char *name;
    CourseChestIntents queued;
    std::function<void(MoodleFake &)> steer;
    std::size_t sends;                 // preference calls the site receives
    CourseChestIntents left;           // stored after the refresh
    std::optional<ApiFailureKind> failure;
    QString failureMessage;            // checked when not empty
    QList<std::pair<qint64, bool>> site; // hidden flags on the site afterwards
};

} // namespace

// The rule behind the rows: an intent leaves the list once the site has answered on it, or does
// not allow the call at all, and the catalog has been read, whether the move was confirmed,
// refused or not shown. An intent whose send was lost on the network stays, and so do those after
// it.
TEST_F(CourseChestTest, ARefreshSendsInOrderAndSettlesEachIntentAgainstTheCatalog)
{
    // Discrete starts hidden and Systems visible, so the first row moves one course each way; a
    // flag that already had its expected value would pass without any send.
    const std::vector<SettlementCase> cases = {
        {"confirmed both ways",
         {{kSystems, true}, {kDiscrete, false}},
         {},
         2,
         {},
         std::nullopt,
         {},
         {{kSystems, true}, {kDiscrete, false}}},
        {"the network drops on the second of three sends",
         {{kSystems, true}, {kDatabases, true}, {kProbability, true}},
         [](MoodleFake &site) {
             // `after = 1` lets the first preference call through and cuts the second reply short.
             // Systems is therefore hidden on the site, Databases stays pending because its send
             // was not answered in full, and Probability is not tried: two sends, two intents
             // left.
             MoodleFake::Reply dropped{200, "application/json; charset=utf-8", R"({"warnings":[]})"};
             dropped.after = 1;
             dropped.cutShort = true;
             site.planReply(kPreferences, dropped);
         },
         2,
         {{kDatabases, true}, {kProbability, true}},
         ApiFailureKind::network,
         {},
         {{kSystems, true}, {kDatabases, false}, {kProbability, false}}},
        {"the site refuses one course and the next is still sent",
         {{kSystems, true}, {kDatabases, true}},
         [](MoodleFake &site) { site.planReply(kPreferences, chestMoodleException("invalidparameter", "Invalid parameter value detected")); },
         2,
         {},
         ApiFailureKind::validation,
         QStringLiteral("Invalid parameter value detected"),
         {{kSystems, false}, {kDatabases, true}}},
        {"the site does not allow the chest",
         {{kSystems, true}},
         [](MoodleFake &site) { site.disallow(kPreferences); },
         0,
         {},
         ApiFailureKind::forbidden,
         QStringLiteral("Moodle не разрешает изменение сундука через API."),
         {{kSystems, false}}},
        {"a clean send the catalog does not show",
         {{kSystems, true}, {kDatabases, true}},
         [](MoodleFake &site) { site.planReply(kPreferences, MoodleFake::Reply{200, "application/json", "null"}); },
         2,
         {},
         ApiFailureKind::validation,
         kChestUnconfirmed,
         {{kSystems, false}, {kDatabases, true}}},
        {"a course no longer in the catalog",
         {{kNotHers, true}},
         {},
         1,
         {},
         std::nullopt,
         {},
         {}},
    };

    for (const SettlementCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake per row drops the planned replies, disallowed functions and hidden flags of
        // the row before; the chest is rebuilt so that its last failure starts empty too.
        moodle = MoodleFake::install(moodleService);
        chest = makeChest();
        published.clear();
        for (const CourseChestIntent &intent : c.queued)
            queue(intent.courseId, intent.hidden);
        if (c.steer)
            c.steer(*moodle);

        // A failed send does not fail the refresh: the result carries the catalog, and the trouble
        // with the moves is left in lastFailure().
        const MoodleResult<QList<Course>> refreshed = runTask(chest->refresh());
        ASSERT_TRUE(refreshed.isOk()) << refreshed.error().toString().toStdString();
        EXPECT_EQ(calls(kPreferences), c.sends);
        EXPECT_EQ(pending(), c.left);
        EXPECT_EQ(chest->hasPendingIntents(), !c.left.isEmpty());
        EXPECT_FALSE(chest->isSyncing());
        ASSERT_EQ(chest->lastFailure().has_value(), c.failure.has_value());
        if (c.failure) {
            EXPECT_EQ(chest->lastFailure()->kind(), *c.failure);
            if (!c.failureMessage.isEmpty()) {
                EXPECT_EQ(chest->lastFailure()->message(), c.failureMessage);
            }
        }
        for (const auto &[course, hidden] : c.site) {
            EXPECT_EQ(hiddenOnSite(course), hidden) << course;
            EXPECT_EQ(hiddenIn(refreshed.value(), course), hidden) << course;
        }
        // The catalog reaches the listeners once.
        ASSERT_TRUE(runUntil([this]() { return !published.isEmpty(); }));
        // Comparing the whole list checks the number of publications along with the content: a
        // second, even identical, catalog makes it fail.
        EXPECT_EQ(published, QList<QList<Course>>{refreshed.value()});

        // Leave nothing for the next case.
        moodleService.clearRequests();
        // The store is shared by the rows, and the network row leaves Databases and Probability in
        // it; without this write they would be sent in the next row and spoil its count of sends.
        ASSERT_TRUE(runTask(store->write(CourseChestService::intentsKey, Json{{"intents", Json::array()}},
                                         scope->requireSnapshot()))
                        .isOk());
    }
}

// Without a catalog there is nothing to settle against, so the refresh returns the error and
// leaves the stored value alone, although it had moves to send.
TEST_F(CourseChestTest, ACatalogThatCannotBeReadLeavesTheIntentsAsTheyWere)
{
    queue(kSystems, true);
    queue(kDatabases, false);
    const std::optional<Json> before = storedData(CourseChestService::intentsKey);
    moodleService.stop(); // the sends and the catalog fail on the network

    const MoodleResult<QList<Course>> refreshed = runTask(chest->refresh());
    ASSERT_TRUE(refreshed.isError());
    EXPECT_EQ(refreshed.error().kind(), ApiFailureKind::network);
    EXPECT_EQ(storedData(CourseChestService::intentsKey), before);
    EXPECT_TRUE(chest->hasPendingIntents());
    EXPECT_FALSE(chest->isSyncing());
    // A published catalog may still wait in the event queue; running it first gives the empty
    // check its meaning.
    kelmor::testing::drainEvents();
    EXPECT_TRUE(published.isEmpty());
}

TEST_F(CourseChestTest, EachCourseKeepsOneIntentInItsFirstPlaceAndOnlyWellFormedOnesAreRead)
{
    queue(kSystems, true);
    queue(kDatabases, true);
    queue(kSystems, false);
    // Systems was queued first and then changed its direction: its flag becomes false in place and
    // Databases stays second. Appending the newer intent instead would reverse the sending order.
    EXPECT_EQ(pending(), (CourseChestIntents{{kSystems, false}, {kDatabases, true}}));

    const MoodleResult<Unit> zero = runTask(chest->queue(0, true));
    ASSERT_TRUE(zero.isError());
    EXPECT_EQ(zero.error().toString(), QStringLiteral("Invalid argument (courseId): must be above 0: 0"));
    EXPECT_EQ(pending(), (CourseChestIntents{{kSystems, false}, {kDatabases, true}}));

    // What an older or damaged copy may hold.
    const Json stored = Json::parse(R"({"intents": [
        {"id": "2101", "hidden": true}, {"id": 0, "hidden": true}, {"id": 2102, "hidden": 1},
        {"id": 21.5, "hidden": true}, 7, {"id": 2103, "hidden": true}, {"id": -4, "hidden": false}]})");
    // Written past the service to reach its reader. Dropped one by one: the text id, the zero,
    // `hidden` as the number 1, the fractional id, the bare 7 and the negative id. Only 2103 with
    // a real boolean remains, and the bad neighbours do not make the read fail.
    ASSERT_TRUE(runTask(store->write(CourseChestService::intentsKey, stored, scope->requireSnapshot())).isOk());
    EXPECT_EQ(pending(), (CourseChestIntents{{kProbability, true}}));
    EXPECT_TRUE(chest->hasPendingIntents());
}

TEST_F(CourseChestTest, AMoveTheDeviceDidNotStoreIsNeverReportedAsStored)
{
    queue(kSystems, true);
    const std::optional<Json> before = storedData(CourseChestService::intentsKey);

    // The value's file cannot be replaced: its place is taken by a directory.
    const QString file = metadataPath(CourseChestService::intentsKey);
    const QString kept = dir.filePath(QStringLiteral("kept.json"));
    ASSERT_TRUE(QFile::rename(file, kept));
    // The subdirectory makes the obstacle non-empty, so it cannot be removed or renamed over as an
    // empty directory could; the write has to fail.
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
    // A second service that has stored nothing itself: its pending flag would turn true only if
    // the failed write were taken for a success.
    auto fresh = makeChest();
    const MoodleResult<Unit> failed = runTask(fresh->queue(kDatabases, true));
    ASSERT_TRUE(failed.isError());
    EXPECT_TRUE(failed.error().isFileSystemFailure()) << failed.error().toString().toStdString();
    EXPECT_FALSE(fresh->hasPendingIntents());
    // The obstacle goes first because QFile::rename refuses to replace an existing target.
    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(QFile::rename(kept, file));
    EXPECT_EQ(storedData(CourseChestService::intentsKey), before);

    // Without a signed-in student nothing is queued or sent.
    scope->beginLogout();
    // A missing session is thrown as StaleSessionException rather than returned in the result, so
    // a caller that checks isError() alone does not see it.
    EXPECT_THROW(runTask(chest->queue(kDatabases, true)), StaleSessionException);
    EXPECT_THROW(runTask(chest->refresh()), StaleSessionException);
    EXPECT_EQ(calls(kPreferences), 0u);
}

TEST_F(CourseChestTest, IntentsSurviveARestartAndSettleWithTheNextService)
{
    queue(kSystems, true);
    queue(kDiscrete, false);
    chest.reset();

    // A new run: a new store object on the same files, a new client and service.
    store = std::make_shared<MoodleMetadataStore>(scope, scheduler);
    chest = makeChest();
    EXPECT_EQ(pending(), (CourseChestIntents{{kSystems, true}, {kDiscrete, false}}));
    const MoodleResult<QList<Course>> refreshed = runTask(chest->refresh());
    ASSERT_TRUE(refreshed.isOk()) << refreshed.error().toString().toStdString();
    EXPECT_TRUE(hiddenOnSite(kSystems));
    EXPECT_FALSE(hiddenOnSite(kDiscrete));
    EXPECT_TRUE(pending().isEmpty());
}

TEST_F(CourseChestTest, InTheBackgroundNothingIsSentAndReturningToTheForegroundSendsThePendingMoves)
{
    queue(kSystems, true);
    lifecycle->set(AppLifecycleState::hidden);
    chest->startForegroundSync();
    // A reply of the site while hidden.
    siteReplies();
    runTask(chest->syncPendingInForeground());
    kelmor::testing::drainEvents();
    EXPECT_EQ(calls(kPreferences), 0u);
    EXPECT_TRUE(chest->hasPendingIntents());

    lifecycle->set(AppLifecycleState::resumed);
    // Nothing but the lifecycle change triggers this sync. The catalog is awaited too, since it is
    // delivered separately from the clearing of the intents.
    ASSERT_TRUE(runUntil([this]() { return !chest->hasPendingIntents() && !published.isEmpty(); }));
    EXPECT_EQ(calls(kPreferences), 1u);
    EXPECT_TRUE(hiddenOnSite(kSystems));
}

TEST_F(CourseChestTest, AReplyOfTheSiteStartsASyncOnlyWhileMovesArePending)
{
    chest->startForegroundSync();
    siteReplies();
    kelmor::testing::drainEvents();
    // With nothing pending a reply must not lead to a catalog read; otherwise ordinary browsing
    // would add requests of its own.
    EXPECT_EQ(calls(kCatalog), 0u);
    EXPECT_FALSE(chest->lastFailure().has_value());

    queue(kDatabases, true);
    siteReplies();
    ASSERT_TRUE(runUntil([this]() { return !chest->hasPendingIntents() && !published.isEmpty(); }));
    EXPECT_EQ(calls(kPreferences), 1u);
    EXPECT_TRUE(hiddenOnSite(kDatabases));
}

TEST_F(CourseChestTest, AForegroundSyncLeavesItsFailureForTheDashboard)
{
    queue(kSystems, true);
    moodle->disallow(kPreferences);
    // Both calls are spoiled. With a readable catalog the forbidden move would be dropped, as the
    // settlement table shows; here the catalog fails as well, so the intent stays and the
    // catalog's server failure is the one kept, not the refusal of the move.
    moodle->planReply(kCatalog, kelmor::testing::serverError());
    runTask(chest->syncPendingInForeground());
    ASSERT_TRUE(chest->lastFailure().has_value());
    EXPECT_EQ(chest->lastFailure()->kind(), ApiFailureKind::server);
    EXPECT_TRUE(chest->hasPendingIntents());
    EXPECT_FALSE(chest->isSyncing());
}

TEST_F(CourseChestTest, NothingIsPublishedOrStartedAfterDispose)
{
    queue(kSystems, true);
    chest->startForegroundSync();
    // The catalog is read after the sends, so once its request is held the preference call has
    // already reached the site, and dispose falls between the two.
    const auto held = moodle->hold(kCatalog);
    ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
    EXPECT_TRUE(chest->isSyncing());

    chest->dispose();
    held->release();
    ASSERT_TRUE(runUntil([this]() { return !chest->isSyncing(); }));
    kelmor::testing::drainEvents();
    EXPECT_TRUE(published.isEmpty());
    EXPECT_TRUE(hiddenOnSite(kSystems));

    // Neither the foreground nor a reply of the site starts anything any more.
    queue(kDatabases, true);
    // A baseline, since the held read has been counted already. The move queued just above is
    // still stored, but the three triggers below, lifecycle, reply and direct call, must add no
    // read.
    const std::size_t catalogReads = calls(kCatalog);
    lifecycle->set(AppLifecycleState::hidden);
    lifecycle->set(AppLifecycleState::resumed);
    siteReplies();
    runTask(chest->syncPendingInForeground());
    kelmor::testing::drainEvents();
    EXPECT_EQ(calls(kCatalog), catalogReads);
    EXPECT_TRUE(chest->hasPendingIntents());
}

TEST_F(CourseChestTest, TheLogoutDisposesTheSessionsChestAndMakesNoneForIt)
{
    state::ProviderContainer container;
    kelmor::testing::wire(container, {.moodle = kelmor::testing::addressOf(moodleService),
                                      .scheduler = scheduler,
                                      .secureStore = secureStore,
                                      .preferences = preferences});
    container.overrideWithValue<AppLifecycle>(appLifecycleProvider, lifecycle);
    container.get(sessionScopeProvider).activate(kStudent);
    // Finds the chest's entry by its name in the list of session work; if the name changes there,
    // nothing is stopped and the last expectation fails.
    const auto stopChest = [&container]() {
        for (const SessionWork &work : sessionWork()) {
            if (work.name == QStringLiteral("the course chest"))
                runTask(work.stop(container));
        }
    };

    // The first stop runs before anyone asked for the chest and must not create one merely to
    // dispose of it.
    stopChest();
    EXPECT_FALSE(container.exists(courseChestServiceProvider));
    const std::shared_ptr<CourseChestService> made = container.read(courseChestServiceProvider);
    EXPECT_FALSE(made->isDisposed());
    stopChest();
    EXPECT_TRUE(made->isDisposed());
    kelmor::testing::drainEvents();
}

TEST_F(CourseChestTest, ASignInAnOfflineStartOrAnotherStudentSyncsTheChestOnce)
{
    state::ProviderContainer container;
    auto auth = std::make_shared<AuthManagerNotifier>(container);
    container.overrideWithValue(authManagerNotifierProvider, auth);
    container.overrideWithValue(courseChestServiceProvider, chest);
    CourseChestSync sync(container);

    const auto state = [](AuthStatus status, std::optional<qint64> student) {
        AuthState s;
        s.status = status;
        s.studentId = student;
        return s;
    };
    // A sync starts when a student becomes usable, online or offline, who was not so just before:
    // coming from loading or unknown counts even with the same id, and a different id counts too.
    // Offline to authenticated for the same student does not, nor does a state without an id or a
    // sign-out.
    const struct {
        const char *name;
        AuthState previous;
        AuthState next;
        bool syncs;
    } cases[] = {
        {"a sign-in", state(AuthStatus::loading, std::nullopt), state(AuthStatus::authenticated, kStudent), true},
        {"an offline start", state(AuthStatus::unknown, std::nullopt), state(AuthStatus::offline, kStudent), true},
        {"the network back for the same student", state(AuthStatus::offline, kStudent),
         state(AuthStatus::authenticated, kStudent), false},
        {"a refresh of the same student", state(AuthStatus::authenticated, kStudent),
         state(AuthStatus::authenticated, kStudent), false},
        {"another student", state(AuthStatus::authenticated, kStudent), state(AuthStatus::authenticated, kStudent + 1), true},
        {"the same student after a sign-in screen", state(AuthStatus::loading, kStudent),
         state(AuthStatus::authenticated, kStudent), true},
        {"no student id", state(AuthStatus::loading, std::nullopt), state(AuthStatus::authenticated, std::nullopt), false},
        {"signed out", state(AuthStatus::authenticated, kStudent), state(AuthStatus::unauthenticated, std::nullopt), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = sync.started();
        Q_EMIT auth->published(c.previous, c.next);
        EXPECT_EQ(sync.started() - before, c.syncs ? 1 : 0);
        EXPECT_EQ(CourseChestSync::startsSync(c.previous, c.next), c.syncs);
    }

    // A started sync is the chest's own: its pending move reaches Moodle. The syncs the
    // table started end first, so the one below is the sign-in's own.
    ASSERT_TRUE(runUntil([this]() { return !chest->isSyncing(); }));
    queue(kDatabases, true);
    const std::size_t sent = calls(kPreferences);
    Q_EMIT auth->published(state(AuthStatus::loading, std::nullopt), state(AuthStatus::authenticated, kStudent));
    ASSERT_TRUE(runUntil([this]() { return !chest->hasPendingIntents() && !chest->isSyncing(); }));
    EXPECT_GT(calls(kPreferences), sent);
    EXPECT_TRUE(container.exists(courseChestServiceProvider));
}
