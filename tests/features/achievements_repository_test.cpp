// The portfolio repository over real loopback HTTP against the fake university API,
// writing into a real SQLite store; and the portfolio's date codec.

#include "features/achievements/achievements_repository.h"

#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/portfolio_models.h"
#include "core/network/server_reachability.h"
#include "core/network/trusted_uri_policy.h"
#include "core/storage/collection.h"
#include "core/storage/collection_catalogue.h"
#include "features/achievements/achievements_schema.h"
#include "features/achievements/portfolio_contract.h"
#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"
#include "support/owner_ids.h"
#include "support/ardenta_test_client.h"
#include "support/demo_student.h"
#include "support/fake_scheduler.h"
#include "support/gate.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QMetaObject>

#include <atomic>
#include <map>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::runTask;

namespace {

using kelmor::testing::kStudent;
// A second owner whose rows sit in the same store. No test signs this owner in, so a change in
// these rows would mean a fetch had reached beyond the signed-in student.
constexpr qint64 kAnotherOwner = 777;
// Both paths do double duty: tests override the answers on them and also look for them among the
// recorded requests, so they must match the paths the repository really asks for, student id
// included.
const std::string kPortfolioPath = "/api/Portfolio/" + std::to_string(kStudent);
const std::string kPgasPath = "/api/PgasRequest/GetPGASRequestPeriodAndRequest/" + std::to_string(kStudent);

// The error expected whenever a 200 answer can't be read as the agreed shape. It is also what a
// fetch returns when the session ends while a request is under way, even if both answers were well
// formed.
const AppError kBrokenContract = AppError::parsing(QStringLiteral("Ответ сервера не соответствует ожидаемому контракту."));

// Every figure differs from what the fake serves for direction 2 (scores 50 and 40 against 8 and
// 6, request 5 against 8812), so an assertion can tell a kept value from a fetched one. The link
// holds the kStudent number whichever owner is passed; its last two parts are the direction id and
// the request id 5 set above.
AchievementDirection storedDirection(qint64 owner, qint64 id, const QString &period)
{
    AchievementDirection row;
    row.ownerStudentId = kelmor::testing::ownerOf(owner);
    row.directionId = id;
    row.name = QStringLiteral("Сохранённое имя");
    row.totalScore = 50.0;
    row.pgasScore = 40.0;
    row.submissionPeriod = period;
    row.approvalPeriod = QStringLiteral("сохранённое утверждение");
    row.pgasRequestId = 5;
    row.isPgasAccepting = true;
    row.anketaUrl = QStringLiteral("/api/PgasRequest/GetPrintableRequest/48213/%1/5").arg(id);
    return row;
}

// Callers pass work ids the fake never serves (999, 998), so finding one after a fetch means the
// old row survived, and finding it gone means the fetch replaced the owner's works.
Achievement storedWork(qint64 owner, qint64 workId)
{
    Achievement row;
    row.ownerStudentId = kelmor::testing::ownerOf(owner);
    row.workId = workId;
    row.directionId = 2;
    row.contestName = QStringLiteral("Сохранённая работа");
    row.status = QStringLiteral("Утверждено");
    row.isActive = true;
    return row;
}

// Each test gets its own server, client, store and session. Tests that loop over cases call
// fresh() at the start of every pass, because a pass may leave changed rows, replaced routes or an
// ended session behind it.
class AchievementsRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = ArdentaFake::install(service);
        // The fake's day matches the default clock of fetch(), 1 October 2024, so the served
        // windows and the repository's idea of "now" agree: direction 2 is open, 4 is over and 5
        // has not begun.
        fake->setToday(std::chrono::sys_days(std::chrono::year(2024) / std::chrono::October / 1));
        ASSERT_TRUE(service.start());
        scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
        client = kelmor::testing::makeArdentaClient(service.baseUrl(), scheduler);
        auto opened = storage::ObjectStore::open(dir.path(), QStringLiteral("portfolio"), storage::appCollectionSchemas());
        ASSERT_TRUE(opened) << opened.error().toString().toStdString();
        store = opened.value();
        scope = std::make_shared<SessionScope>();
        // Comes last because it signs in through the client, activates the scope and writes to the
        // store, all of which have to exist by then.
        fresh();
    }

    void TearDown() override
    {
        service.stop();
        store->close();
    }

    // A signed-in student, the fake's own portfolio routes, and the owner's stored rows:
    // directions 2 and 9 with PGAS figures, work 999; another owner's direction and work.
    void fresh()
    {
        fake->refuseAllBearerTokens(false);
        // Signing in is a real round trip to the fake, so it is repeated only when an earlier case
        // has left the client without a session.
        if (!client->hasSession()) {
            auto signedIn = runTask(client->loginAndLoadProfile(QStringLiteral("sokolova.av"), QStringLiteral("kelmor-demo"), false));
            ASSERT_TRUE(signedIn.isOk()) << signedIn.error().toString().toStdString();
        }
        // Needed on every pass, not just the first: the session test calls beginLogout() on this
        // same scope.
        scope->activate(kStudent);
        sandbox::installPortfolioRoutes(service, fake);
        // Clearing and refilling share one transaction, and the first failed putAll is what the
        // lambda returns. The clears carry no owner filter, so the other owner's rows are reset as
        // well.
        auto written = store->writeTxn([&]() -> storage::StoreResult<Unit> {
            (void)store->collection<AchievementDirection>().clear();
            (void)store->collection<Achievement>().clear();
            QList<AchievementDirection> directions{storedDirection(kStudent, 2, QStringLiteral("сохранённый период")),
                                                   storedDirection(kStudent, 9, QStringLiteral("период девятого")),
                                                   storedDirection(kAnotherOwner, 2, QStringLiteral("чужой"))};
            QList<Achievement> works{storedWork(kStudent, 999), storedWork(kAnotherOwner, 998)};
            auto put = store->collection<AchievementDirection>().putAll(directions);
            if (!put)
                return put;
            return store->collection<Achievement>().putAll(works);
        });
        ASSERT_TRUE(written);
    }

    // Runs one whole fetch with a repository made just for it and blocks until the result is in.
    // The clock is pinned because whether a direction is accepting depends on the current day;
    // noon on 1 October falls inside direction 2's window of 24.09 to 08.10.
    Result<Unit> fetch(DateTime now = DateTime::local(2024, 10, 1, 12, 0))
    {
        AchievementsRepository repository(client, store, scope);
        repository.setClock([now]() { return now; });
        return runTask(repository.fetchAndSaveAchievements());
    }

    // Keys one owner's rows by direction id. Two rows for one direction would collapse into the
    // later one, so size() counts distinct directions rather than rows.
    std::map<qint64, AchievementDirection> directions(qint64 owner = kStudent) const
    {
        std::map<qint64, AchievementDirection> out;
        const QList<AchievementDirection> rows =
            store->collection<AchievementDirection>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).findAll().value();
        for (AchievementDirection row : rows) {
            // The row's own id is blanked so that what the tests see does not depend on the ids
            // held in the store.
            row.id = 0;
            out[row.directionId.value()] = row;
        }
        return out;
    }

    // Sorted, so that comparisons don't rest on the order in which the store returns rows.
    // Duplicates are kept: a work stored twice would show up as the same id twice.
    QList<qint64> workIds(qint64 owner = kStudent) const
    {
        QList<qint64> ids;
        const QList<Achievement> rows = store->collection<Achievement>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).findAll().value();
        for (const Achievement &row : rows)
            ids << row.workId.value();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Overrides the GET on one path only. The other request of the same fetch still gets the
    // fake's usual answer, which is how a test makes just one half fail.
    void answer(const std::string &path, int status, std::string body)
    {
        fake->answerWith("GET", path, ArdentaFake::Answer::of(status, std::move(body)));
    }

    // Everything the owner had before a case that must write nothing.
    void expectUntouched()
    {
        EXPECT_EQ(workIds(), QList<qint64>{999});
        const auto stored = directions();
        // Stops before the at() calls below, which throw on a missing key. A size of 2 also rules
        // out directions 4 and 5, which a saved portfolio would have added.
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored.at(2).submissionPeriod, QStringLiteral("сохранённый период"));
        // The name is the telling field for direction 9: a save after a failed PGAS read keeps its
        // period but renames it "Направление 9", so checking the period alone would miss that
        // write.
        EXPECT_EQ(stored.at(9).name.value(), QStringLiteral("Сохранённое имя"));
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the store's
    // files live under this path.
    kelmor::testing::TempAppDir dir;
    FakeService service{"ardenta", "127.0.0.2"};
    std::shared_ptr<ArdentaFake> fake;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler;
    std::shared_ptr<ArdentaApiClient> client;
    std::shared_ptr<storage::ObjectStore> store;
    std::shared_ptr<SessionScope> scope;
};

// In ascending order, to match workIds(). The fake's own route serves all seven, while the
// portfolio.json fixture read directly holds only the first three.
const QList<qint64> kServedWorks{15501, 15610, 15734, 15802, 15803, 15804, 15805};

} // namespace

TEST_F(AchievementsRepositoryTest, BothRequestsAreUnderWayBeforeEitherIsAnswered)
{
    // Each answer waits until both requests have arrived; a repository that waited for
    // one before sending the other would get neither.
    FakeService *fakeService = &service;
    // Looks through the server's record of requests instead of counting them, since signing in has
    // already added requests of its own.
    const auto bothArrived = [fakeService]() {
        bool portfolio = false, pgas = false;
        for (const auto &request : fakeService->requests()) {
            portfolio = portfolio || request.path == kPortfolioPath;
            pgas = pgas || request.path == kPgasPath;
        }
        return portfolio && pgas;
    };
    const std::string portfolio = sandbox::readFixture("ardenta/portfolio.json");
    // The fixture is a single object, but the PGAS answer has to be a list. Sent without the
    // brackets it is a contract error, as a case further down shows.
    const std::string pgas = "[" + sandbox::readFixture("ardenta/pgas_request.json") + "]";
    for (const auto &[path, body] : {std::pair{kPortfolioPath, portfolio}, std::pair{kPgasPath, pgas}}) {
        const std::string reply = body;
        service.route("GET", path, [fakeService, bothArrived, reply](const httplib::Request &, httplib::Response &res) {
            // Wakes the other handler if it is already waiting, so that it checks the condition
            // again now that this request has arrived too.
            fakeService->wake();
            // When the wait gives up, no JSON is sent and the fetch fails, so sequential requests
            // show up as a failed result below.
            if (fakeService->waitUntil(bothArrived))
                sandbox::replyJson(res, 200, reply);
        });
    }
    const Result<Unit> result = fetch();
    ASSERT_TRUE(result.isOk()) << result.error().toString().toStdString();
    EXPECT_EQ(workIds(), (QList<qint64>{15501, 15610, 15734}));
    // The three are 2, 4 and 5. The stored direction 9 goes, because the PGAS read succeeded and
    // neither answer mentions it.
    EXPECT_EQ(directions().size(), 3u);
}

// The main success path: both answers are good, so the owner's old rows are replaced as a whole.
// Work 999 and direction 9 disappear and nothing is merged from the stored copies.
TEST_F(AchievementsRepositoryTest, TheServedPortfolioIsStoredWithItsPeriods)
{
    ASSERT_TRUE(fetch().isOk());
    EXPECT_EQ(workIds(), kServedWorks);
    EXPECT_EQ(workIds(kAnotherOwner), QList<qint64>{998}) << "another owner's rows stay";
    EXPECT_EQ(directions(kAnotherOwner).size(), 1u);

    const auto stored = directions();
    ASSERT_EQ(stored.size(), 3u) << "direction 9 is in neither answer";
    const AchievementDirection &research = stored.at(2);
    EXPECT_EQ(research.name.value(), QStringLiteral("Научно-исследовательская деятельность"));
    EXPECT_EQ(research.totalScore.value(), 8.0);
    EXPECT_EQ(research.pgasScore.value(), 6.0);
    EXPECT_EQ(research.submissionPeriod, QStringLiteral("24.09.2024 - 08.10.2024"));
    EXPECT_EQ(research.approvalPeriod, QStringLiteral("11.10.2024 - 22.10.2024"));
    EXPECT_EQ(research.ratingPeriod, QStringLiteral("23.10.2024 - 20.02.2025"));
    EXPECT_EQ(research.pgasRequestId, 8812);
    EXPECT_TRUE(research.isPgasAccepting.value());
    // Built from the student id, the direction id and the request id. Direction 4 below has no
    // request id, and so no link either.
    EXPECT_EQ(research.anketaUrl, QStringLiteral("/api/PgasRequest/GetPrintableRequest/48213/2/8812"));
    EXPECT_FALSE(stored.at(4).isPgasAccepting.value()) << "its window is over";
    EXPECT_EQ(stored.at(4).pgasRequestId, std::nullopt);
    EXPECT_EQ(stored.at(4).anketaUrl, std::nullopt);
    EXPECT_FALSE(stored.at(5).isPgasAccepting.value()) << "its window has not begun";

    const auto works = store->collection<Achievement>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(kStudent)).findAll().value();
    const auto find = [&works](qint64 id) {
        // The result of the search is dereferenced at once, so only ids known to be stored may be
        // asked for.
        return *std::find_if(works.begin(), works.end(), [id](const Achievement &w) { return w.workId.value() == id; });
    };
    const Achievement published = find(15501);
    EXPECT_EQ(published.directionId.value(), 2);
    EXPECT_EQ(published.status.value(), QStringLiteral("Одобрено"));
    EXPECT_EQ(published.criterion, QStringLiteral("Публикация в сборнике трудов конференции"));
    EXPECT_EQ(published.score, 6.0);
    EXPECT_EQ(published.dateStart, DateTime::local(2024, 4, 18));
    EXPECT_EQ(published.documentUrl, QStringLiteral("/api/Files/portfolio/48213/15501"));
    EXPECT_EQ(find(15804).documentUrl, std::nullopt) << "no scan";
    EXPECT_FALSE(find(15805).isActive.value()) << "expired";
}

// The answer is checked as a whole before anything is saved. Two cases put a valid direction or
// work ahead of the bad one to show that the good part isn't written either. PGAS answers normally
// throughout, so the portfolio alone decides the outcome.
TEST_F(AchievementsRepositoryTest, APortfolioThatBreaksTheContractWritesNothing)
{
    const struct {
        const char *name;
        int status;
        std::string body;
        AppError error;
    } cases[] = {
        {"a direction id of 0", 200, R"([{"DirectionId": 0, "Works": []}])", kBrokenContract},
        {"a direction without an id", 200, R"([{"Direction": "Наука", "Works": []}])", kBrokenContract},
        {"a later direction without a valid id",
         200, R"([{"DirectionId": 2, "Works": []}, {"DirectionId": -3}])", kBrokenContract},
        {"a work id of 0", 200, R"([{"DirectionId": 2, "Works": [{"PortfolioWorkId": 15501}, {"PortfolioWorkId": 0}]}])",
         kBrokenContract},
        {"a work without an id", 200, R"([{"DirectionId": 2, "Works": [{"ContestName": "Без номера"}]}])", kBrokenContract},
        {"an object instead of a list", 200, R"({"DirectionId": 2})", kBrokenContract},
        {"a row that is not an object", 200, "[2]", kBrokenContract},
        {"not JSON", 200, "<html>", kBrokenContract},
        {"a server failure", 500, "{}", AppError::serverError(QStringLiteral("Сервер временно недоступен."), 500)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Goes before answer(), because it puts the usual routes and rows back; the case's own
        // answer is then laid over them.
        fresh();
        answer(kPortfolioPath, c.status, c.body);
        const Result<Unit> result = fetch();
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error(), c.error);
        expectUntouched();
    }
}

// The two requests don't weigh the same. If only PGAS fails, the portfolio is still saved and the
// stored periods are carried over, yet the caller gets the PGAS error. A 401 is the exception: the
// session is over, so the portfolio that did arrive is dropped too.
TEST_F(AchievementsRepositoryTest, AFailedPgasReadKeepsTheStoredPeriodsUnlessTheSessionIsOver)
{
    const struct {
        const char *name;
        int status; // 0: every bearer token refused on the PGAS route
        std::string body;
        AppError error;
        // Whether the portfolio half reaches the store. The fetch returns an error in every case,
        // so the result alone doesn't tell the two outcomes apart.
        bool saved;
    } cases[] = {
        {"a server failure", 500, R"({"Message":"Ошибка"})",
         AppError::serverError(QStringLiteral("Сервер временно недоступен."), 500), true},
        {"not JSON", 200, "<html>", kBrokenContract, true},
        {"an object instead of a list", 200, sandbox::readFixture("ardenta/pgas_request.json"), kBrokenContract, true},
        {"an element that is not an object", 200, "[1]", kBrokenContract, true},
        {"unauthorized", 401, R"({"Message":"Unauthorized"})",
         AppError::auth(QStringLiteral("Сессия истекла. Войдите снова.")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        answer(kPgasPath, c.status, c.body);
        const Result<Unit> result = fetch();
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error(), c.error) << result.error().toString().toStdString();
        if (!c.saved) {
            expectUntouched();
            continue;
        }
        EXPECT_EQ(workIds(), kServedWorks);
        const auto stored = directions();
        ASSERT_EQ(stored.size(), 4u) << "the portfolio's three and the stored 9";
        const AchievementDirection &research = stored.at(2);
        EXPECT_EQ(research.name.value(), QStringLiteral("Научно-исследовательская деятельность"));
        EXPECT_EQ(research.submissionPeriod, QStringLiteral("сохранённый период"));
        EXPECT_EQ(research.pgasRequestId, 5);
        EXPECT_TRUE(research.isPgasAccepting.value());
        EXPECT_EQ(stored.at(4).submissionPeriod, std::nullopt) << "nothing stored to carry over";
        // The portfolio doesn't list direction 9, so only its PGAS figures are carried over. The
        // stored name gives way to the numbered fallback, and the scores of 50 and 40 become 0
        // because scores aren't taken from the stored row.
        const AchievementDirection &ninth = stored.at(9);
        EXPECT_EQ(ninth.name.value(), QStringLiteral("Направление 9"));
        EXPECT_EQ(ninth.totalScore.value(), 0.0);
        EXPECT_EQ(ninth.pgasScore.value(), 0.0);
        EXPECT_EQ(ninth.submissionPeriod, QStringLiteral("период девятого"));
        EXPECT_EQ(ninth.anketaUrl, QStringLiteral("/api/PgasRequest/GetPrintableRequest/48213/9/5"));
    }
}

// Lets a held request's handler (on the fake's thread) answer once the test opens the gate.
QCoro::Task<> releaseAfter(kelmor::testing::Gate gate, std::shared_ptr<std::atomic<bool>> released, FakeService *service)
{
    // The gate and the flag are parameters taken by value, so they live in the coroutine's own
    // frame while it is suspended here, after the lambda that started it has returned.
    QCoro::Task<> passing = gate.pass();
    co_await std::move(passing);
    // The flag is set before the wake-up. The other way round, the handler could wake, see false
    // and go back to waiting.
    released->store(true);
    service->wake();
}

// Each pass holds one of the two requests open, ends the session and then lets the answer through.
// The repository has to notice the ended session after its answers arrive and before it writes.
TEST_F(AchievementsRepositoryTest, ASessionThatEndsDuringEitherRequestWritesNothing)
{
    for (const std::string &path : {kPortfolioPath, kPgasPath}) {
        SCOPED_TRACE(path);
        fresh();
        // Both bodies are valid, an empty PGAS list included, so the error can't be put down to a
        // malformed answer.
        const std::string body = path == kPortfolioPath ? sandbox::readFixture("ardenta/portfolio.json") : "[]";
        kelmor::testing::Gate held;
        // Closed before the route is installed, so the request is sure to stop at it. The copies
        // captured by the handler share their state with this one, which is why held.open() below
        // lets them through.
        held.close();
        auto released = std::make_shared<std::atomic<bool>>(false);
        FakeService *fakeService = &service;
        QObject *testThread = scope.get();
        // This request waits at the gate; the other one is answered at once.
        service.route("GET", path, [held, released, fakeService, testThread, body](const httplib::Request &, httplib::Response &res) {
            // The handler runs on the server's thread, so the call is queued to the thread that
            // owns the scope and runs when the test's event loop turns. The handler itself then
            // blocks below until the flag is set.
            QMetaObject::invokeMethod(testThread, [held, released, fakeService]() { releaseAfter(held, released, fakeService); });
            if (fakeService->waitUntil([released]() { return released->load(); }))
                sandbox::replyJson(res, 200, body);
        });
        // Stays in scope for the whole pass, because the task is still running while the test goes
        // on. Declared before the task, it is also destroyed after it.
        AchievementsRepository repository(client, store, scope);
        repository.setClock([]() { return DateTime::local(2024, 10, 1, 12, 0); });
        // The sign-in and any earlier pass have already been counted, so the two requests of this
        // fetch are measured from here.
        const std::size_t before = service.requestCount();
        kelmor::testing::StartedTask<Result<Unit>> fetching(repository.fetchAndSaveAchievements());
        // Both requests are in: the other one answered, this one held.
        ASSERT_TRUE(kelmor::testing::runUntil([&]() { return held.arrivals() == 1 && service.requestCount() >= before + 2; }));

        // The order matters: the session ends while the answer is still held, and only then is the
        // gate opened.
        scope->beginLogout();
        held.open();
        const Result<Unit> result = fetching.result();
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error(), kBrokenContract);
        scope->activate(kStudent);
        expectUntouched();
    }
}

TEST_F(AchievementsRepositoryTest, AWorkListedTwiceIsStoredOnceAsListedLast)
{
    // Work 77 appears under directions 2 and 4. The later listing wins as a whole, so its
    // direction becomes 4 and it turns inactive. Direction 5 shows that null works count as none
    // and don't break the contract.
    answer(kPortfolioPath, 200, R"([
      {"DirectionId": 2, "Direction": "Наука", "Works": [{"PortfolioWorkId": 77, "ContestName": "Первый"}]},
      {"DirectionId": 4, "Works": [{"PortfolioWorkId": 77, "ContestName": "Второй", "IsActive": false}]},
      {"DirectionId": 5, "Works": null}
    ])");
    answer(kPgasPath, 200, "[]");
    ASSERT_TRUE(fetch().isOk());
    const auto works = store->collection<Achievement>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(kStudent)).findAll().value();
    ASSERT_EQ(works.size(), 1);
    EXPECT_EQ(works[0].contestName.value(), QStringLiteral("Второй"));
    EXPECT_EQ(works[0].directionId.value(), 4);
    EXPECT_FALSE(works[0].isActive.value());
    // The answer has no status, yet value() succeeds: a missing status is stored as empty text,
    // not as nothing.
    EXPECT_EQ(works[0].status.value(), QString());
    const auto stored = directions();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored.at(4).name.value(), QStringLiteral("Направление 4"));
    EXPECT_EQ(stored.at(2).submissionPeriod, std::nullopt) << "a successful PGAS read carries nothing over";
}

// Calls buildDirection directly, with any of its three sources absent. Names come from the
// portfolio, then from PGAS, then from the number; the total score comes only from the portfolio;
// the stored row is a fallback for PGAS figures, never for the name.
TEST(AchievementDirectionRulesTest, EachFieldComesFromItsSource)
{
    // The expected texts depend on the zone: 1727730000000 is 21:00 UTC on 30 September, which in
    // Moscow is midnight on 1 October, hence "с 01.10.2024".
    const kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    const DateTime now = DateTime::local(2024, 10, 1, 12, 0);
    ApiPortfolioDirectionView row;
    row.directionId = 2;
    row.direction = QStringLiteral("Наука");
    row.grantWorksPointsSum = 8.5;
    ApiPortfolioDirectionView unnamed;
    unnamed.directionId = 12;
    const AchievementDirection stored = storedDirection(kStudent, 2, QStringLiteral("сохранённый"));

    const struct {
        const char *name;
        const ApiPortfolioDirectionView *row;
        std::string pgas; // empty: no PGAS item
        bool withStored;
        QString directionName;
        // Once a PGAS item is present, its dates alone decide the period. In the fourth case the
        // start is unreadable, so the period is empty although the stored row has one.
        std::optional<QString> submission;
        std::optional<QString> rating;
        // Follows the item in the same way: an item without a request id leaves this empty even
        // when 5 is stored. A zero is kept as 0 but yields no link.
        std::optional<qint64> requestId;
        // Falls back to the stored flag when the item gives no readable window. In the first case
        // the window ends on 1 October at midnight and noon that day still counts, because the
        // last day is included whole.
        bool accepting;
        std::optional<QString> anketa;
    } cases[] = {
        {"the portfolio's name over the PGAS one", &row,
         R"({"Direction": {"Id": 2, "Name": "ПГАС-имя"}, "RequestId": 7,
             "ReceiptionStartDate": "2024-09-16T00:00:00", "ReceiptionEndDate": "2024-10-01T00:00:00",
             "PretendentStartDate": "/Date(1727730000000+0300)/"})",
         false, QStringLiteral("Наука"), QStringLiteral("16.09.2024 - 01.10.2024"), QStringLiteral("с 01.10.2024"), 7,
         true, QStringLiteral("/api/PgasRequest/GetPrintableRequest/48213/2/7")},
        {"camel-case keys, the PGAS name", nullptr,
         R"({"direction": {"id": "2", "name": "ПГАС-имя"}, "requestId": 0,
             "receiptionStartDate": "2024-10-02", "receiptionEndDate": "2024-10-05"})",
         false, QStringLiteral("ПГАС-имя"), QStringLiteral("02.10.2024 - 05.10.2024"), std::nullopt, 0, false,
         std::nullopt},
        {"no name anywhere", &unnamed, "", false, QStringLiteral("Направление 12"), std::nullopt, std::nullopt,
         std::nullopt, false, std::nullopt},
        {"the stored figures stay where the PGAS item says nothing", nullptr,
         R"({"Direction": {"Id": 2}, "ReceiptionStartDate": "02.10.2024"})", true, QStringLiteral("Направление 2"),
         std::nullopt, std::nullopt, std::nullopt, true, stored.anketaUrl},
        {"only the stored row", nullptr, "", true, QStringLiteral("Направление 2"), QStringLiteral("сохранённый"),
         std::nullopt, 5, true, stored.anketaUrl},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Json> item = c.pgas.empty() ? std::nullopt : json::parse(QByteArray::fromStdString(c.pgas));
        // With no portfolio row the id is 2, the same as in the PGAS items and the stored row, so
        // all three sources describe one direction.
        const qint64 id = c.row ? *c.row->directionId : 2;
        const auto built = AchievementsRepository::buildDirection(kelmor::testing::ownerOf(kStudent), id, c.row, item ? &*item : nullptr,
                                                                  c.withStored ? &stored : nullptr, now);
        ASSERT_TRUE(built.isOk());
        const AchievementDirection &d = built.value();
        EXPECT_EQ(d.name.value(), c.directionName);
        EXPECT_EQ(d.submissionPeriod, c.submission);
        EXPECT_EQ(d.ratingPeriod, c.rating);
        EXPECT_EQ(d.pgasRequestId, c.requestId);
        EXPECT_EQ(d.isPgasAccepting.value(), c.accepting);
        EXPECT_EQ(d.anketaUrl, c.anketa);
        // 8.5 when the portfolio gives a sum and 0 otherwise, even where the stored row holds 50.
        EXPECT_EQ(d.totalScore.value(), c.row ? c.row->grantWorksPointsSum.value_or(0.0) : 0.0);
    }

    // Direction ids may come as text, as "2" does in the cases above, but a request id may not.
    const Json textId = *json::parse(QByteArray(R"({"Direction": {"Id": 2}, "RequestId": "7"})"));
    EXPECT_TRUE(AchievementsRepository::buildDirection(kelmor::testing::ownerOf(kStudent), 2, nullptr, &textId, nullptr, now).isError())
        << "a request id given as text fails the whole read";
}

TEST(AchievementDirectionRulesTest, PgasItemsWithoutAUsableDirectionIdAreLeftOut)
{
    // Zero, negative, non-numeric and boolean ids are skipped, as is a Direction that isn't an
    // object. 4.9 is cut to 4 and the text "6" is read as 6, so the last item, also 4, replaces
    // the 4.9 one.
    const Json body = *json::parse(QByteArray(R"([
      {"Direction": {"Id": 0}}, {"Direction": {"Id": -4}}, {"Direction": {"Id": "x"}}, {"Direction": 3},
      {"Direction": {"Id": true}}, {"Direction": {"Id": 4.9}, "RequestId": 1}, {"direction": {"id": "6"}},
      {"Direction": {"Id": 4}, "RequestId": 2}
    ])"));
    const AchievementsRepository::PgasLoad load = AchievementsRepository::readPgas(body);
    // Skipping such items is not a failure. That is kept for a body that isn't a list or an
    // element that isn't an object.
    ASSERT_FALSE(load.failure);
    ASSERT_EQ(load.items.size(), 2u);
    EXPECT_EQ(load.items[0].first, 4);
    EXPECT_EQ(load.items[0].second["RequestId"], 2) << "the later item of the same direction, in the first one's place";
    EXPECT_EQ(load.items[1].first, 6);
}

TEST(AchievementDirectionRulesTest, TheReceptionWindowRunsFromItsFirstMidnightToTheEndOfItsLastDay)
{
    const Json item = *json::parse(QByteArray(
        R"({"Direction": {"Id": 2}, "ReceiptionStartDate": "2025-03-01T00:00:00", "ReceiptionEndDate": "2025-03-10T00:00:00"})"));
    // In New York the clocks go forward on 9 March 2025, inside this window, so its end has to be
    // found by calendar day and not by adding fixed 24-hour steps.
    for (const char *zoneName : {"Europe/Moscow", "America/New_York"}) {
        const kelmor::test::ScopedTimeZone zone(zoneName);
        // Built inside the loop, after the zone is set, because DateTime::local reads the zone in
        // force. The pairs sit on either side of each edge: midnight on the 1st is in, midnight on
        // the 11th is out.
        const struct {
            DateTime now;
            bool accepting;
        } cases[] = {
            {DateTime::local(2025, 2, 28, 23, 59, 59), false},
            {DateTime::local(2025, 3, 1), true},
            {DateTime::local(2025, 3, 10, 23, 59, 59), true},
            {DateTime::local(2025, 3, 11), false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(zoneName) + " " + c.now.toString().toStdString());
            const auto built = AchievementsRepository::buildDirection(kelmor::testing::ownerOf(kStudent), 2, nullptr, &item, nullptr, c.now);
            ASSERT_TRUE(built.isOk());
            EXPECT_EQ(built.value().isPgasAccepting.value(), c.accepting);
        }
    }
}

// The zone is Moscow, three hours ahead of UTC, so 08:30Z becomes 11:30, and 08:30+05:00, which is
// 03:30 UTC, becomes 06:30. In the legacy form the number is already an instant, so its offset
// changes nothing. Text that can't be read gives nothing instead of an error.
TEST(PortfolioContractTest, DatesParseIntoLocalTime)
{
    const kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    const struct {
        const char *name;
        std::optional<QString> text;
        std::optional<DateTime> parsed;
    } cases[] = {
        {"legacy with an offset: the instant, offset ignored", QStringLiteral("/Date(1700000000000+0300)/"),
         DateTime::fromMillisecondsSinceEpoch(1700000000000, false)},
        {"legacy with another offset", QStringLiteral(" /Date(1700000000000-0500)/ "),
         DateTime::fromMillisecondsSinceEpoch(1700000000000, false)},
        {"legacy before the epoch", QStringLiteral("/Date(-86400000)/"), DateTime::fromMillisecondsSinceEpoch(-86400000, false)},
        {"ISO without a zone: local as written", QStringLiteral("2024-09-02T08:30:00"), DateTime::local(2024, 9, 2, 8, 30)},
        {"ISO in UTC", QStringLiteral("2024-09-02T08:30:00Z"), DateTime::local(2024, 9, 2, 11, 30)},
        {"ISO with an offset", QStringLiteral("2024-09-02T08:30:00+05:00"), DateTime::local(2024, 9, 2, 6, 30)},
        {"a date alone", QStringLiteral("2024-09-02"), DateTime::local(2024, 9, 2)},
        {"day.month.year", QStringLiteral("02.09.2024"), std::nullopt},
        {"blank", QStringLiteral("   "), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"nothing", std::nullopt, std::nullopt},
        {"words", QStringLiteral("вчера"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DateTime> parsed = PortfolioContract::parseDateTime(c.text);
        EXPECT_EQ(parsed, c.parsed) << (parsed ? parsed->toString().toStdString() : "nothing");
    }
}

// The local calendar day is written with a zero time and a Z, without converting the instant.
// Moscow's 00:30 on 2 September is still 1 September in UTC, and a plain conversion would send the
// wrong day.
TEST(PortfolioContractTest, AnEventDateIsItsLocalCalendarDayAtMidnightUtc)
{
    const struct {
        const char *zone;
        // Tells how the numbers are to be read. The UTC case, 02:00 on 1 January, is 21:00 on 31
        // December in New York, so the day sent is the 31st.
        bool utc;
        int year, month, day, hour, minute;
        QString encoded;
    } cases[] = {
        {"Europe/Moscow", false, 2024, 9, 2, 23, 59, QStringLiteral("2024-09-02T00:00:00.000Z")},
        {"Europe/Moscow", false, 2024, 9, 2, 0, 30, QStringLiteral("2024-09-02T00:00:00.000Z")},
        {"America/New_York", false, 2024, 12, 31, 23, 30, QStringLiteral("2024-12-31T00:00:00.000Z")},
        {"America/New_York", true, 2025, 1, 1, 2, 0, QStringLiteral("2024-12-31T00:00:00.000Z")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        const kelmor::test::ScopedTimeZone zone(c.zone);
        const DateTime date = c.utc ? DateTime::utc(c.year, c.month, c.day, c.hour, c.minute)
                                    : DateTime::local(c.year, c.month, c.day, c.hour, c.minute);
        EXPECT_EQ(PortfolioContract::encodeEventDate(date), c.encoded);
    }
}

// formatPeriod takes the JSON values as they arrive. Without a readable start there is no text at
// all, whatever the end says; without a readable end the text is only "с" and the start. The
// number 20240916 is read through its digits as 16 September, while a boolean is refused.
TEST(PortfolioContractTest, PeriodsReadRawValues)
{
    const kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    const struct {
        const char *name;
        Json start, end;
        std::optional<QString> text;
    } cases[] = {
        {"both", "2024-09-16T00:00:00", "2024-09-27T23:59:59", QStringLiteral("16.09.2024 - 27.09.2024")},
        {"no end", "2024-09-16T00:00:00", nullptr, QStringLiteral("с 16.09.2024")},
        {"an unreadable end", "2024-09-16", "27.09.2024", QStringLiteral("с 16.09.2024")},
        {"no start", nullptr, "2024-09-27", std::nullopt},
        {"a number by its text form", 20240916, "2024-09-27", QStringLiteral("16.09.2024 - 27.09.2024")},
        {"a flag is no date", true, "2024-09-27", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortfolioContract::formatPeriod(c.start, c.end), c.text);
    }
}
