// The grants repository over real loopback HTTP against the fake university API, writing
// into a real SQLite store: the three lists asked for together, each replacing only its own
// collection, the first failure to finish as the result, and nothing written for an ended
// session.

#include "core/network/ardenta_api_client.h"
#include "core/network/models/grant_models.h"
#include "features/grants/grants_repository.h"
#include "features/grants/grants_schema.h"
#include "sandbox/fixtures.h"

#include "held_answers.h"
#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/demo_student.h"
#include "support/printers.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::StartedTask;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace kelmor {
// Declared in namespace kelmor, not in the anonymous one below, because GoogleTest finds PrintTo
// by argument-dependent lookup on AppError. With it a failed EXPECT_EQ on errors shows their text.
inline void PrintTo(const AppError &error, std::ostream *os)
{
    *os << error.toString().toStdString();
}
} // namespace kelmor

namespace {

using kelmor::testing::kStudent;
// Must differ from kStudent: its rows stand in the same store during a refresh for kStudent and
// have to come through unchanged.
constexpr qint64 kOtherOwner = 777;

// Compared as a whole value with EXPECT_EQ, so the wording is part of what the tests pin down. One
// error covers an empty 204, a body that is no list, an element of the wrong shape and a body that
// is no JSON.
const AppError kContract = AppError::parsing(u"Ответ сервера не соответствует ожидаемому контракту."_s);
// Expected wrapped in AppError::network both when the logout comes during the requests and when
// nobody was signed in at the start.
const QString kStale = u"Ошибка загрузки стипендий: StaleSessionException: session is no longer current"_s;

// Each path serves twice: as the key under which an answer is set or held, and as the text the
// recorded requests are matched against. Both uses need the exact path with the student's id at
// its end.
const std::string kGrants = "/api/Grant/" + std::to_string(kStudent);
const std::string kPayments = "/api/Grant/payments/" + std::to_string(kStudent);
const std::string kPeriods = "/api/PgasRequest/GetPGASRequestPeriodAndRequest/" + std::to_string(kStudent);

// What one list's route answers.
struct ListAnswer {
    // While true, the table test installs nothing for this route and canned keeps its default
    // value.
    bool served = true; // the fake's own route
    ArdentaFake::Answer canned;

    static ListAnswer fake() { return {}; }
    static ListAnswer with(int status, std::string body) { return {false, ArdentaFake::Answer::of(status, body)}; }
    // The table test reads canned.never to learn that it must move the clock for this case.
    static ListAnswer never() { return {false, ArdentaFake::Answer::hang()}; }
};

// The names of one owner's stored rows of each collection, in store order.
struct Stored {
    // Lists, not sets, so the defaulted comparison also checks row order and repeated names.
    QStringList assignments, payments, candidates;
    bool operator==(const Stored &) const = default;
};

// Sits in the same namespace as Stored so that GoogleTest finds it.
void PrintTo(const Stored &s, std::ostream *os)
{
    *os << "{assignments [" << s.assignments.join(u", "_s).toStdString() << "], payments ["
        << s.payments.join(u", "_s).toStdString() << "], candidates [" << s.candidates.join(u", "_s).toStdString()
        << "]}";
}

// None of these names occurs in kGrantsServed, so a single comparison tells a collection that was
// kept from one that was replaced.
const Stored kOld{{u"Старое назначение"_s}, {u"Старая выплата"_s}, {u"Старая заявка"_s}};
// A repeated name is a separate row: four assignments are expected, two of them with the same
// name, and three payments, again with one name twice.
const Stored kGrantsServed{{u"Государственная академическая стипендия"_s,
                      u"Повышенная государственная академическая стипендия"_s,
                      u"Стипендия Учёного совета университета"_s, u"Государственная академическая стипендия"_s},
                     {u"Государственная академическая стипендия"_s, u"Государственная академическая стипендия"_s,
                      u"Повышенная государственная академическая стипендия"_s},
                     // the fake's ПГАС answer: one period per portfolio direction
                     {u"Научно-исследовательская деятельность"_s, u"Общественная деятельность"_s,
                      u"Культурно-творческая и спортивная деятельность"_s}};

class GrantsRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override { session = std::make_unique<TimetableSession>(); }

    // Writes one row into each collection straight through the store, without a request. The ids
    // are 1 for every owner, so only the owner id tells the rows of two students apart.
    void putOld(qint64 owner)
    {
        GrantAssignment assignment;
        assignment.ownerStudentId = kelmor::testing::ownerOf(owner);
        assignment.grantId = 1;
        assignment.name = kOld.assignments[0];
        session->put(assignment);
        GrantPayment payment;
        payment.ownerStudentId = kelmor::testing::ownerOf(owner);
        payment.paymentId = 1;
        payment.type = kOld.payments[0];
        payment.cost = 1.0;
        session->put(payment);
        GrantCandidate candidate;
        candidate.ownerStudentId = kelmor::testing::ownerOf(owner);
        candidate.candidateId = 1;
        candidate.name = kOld.candidates[0];
        candidate.category = u"Подана"_s;
        session->put(candidate);
    }

    // The names of one collection's rows of an owner. The found list is held in a local:
    // a range-for over `findAll().value()` would walk a list whose result is already gone.
    template <typename Row, typename Name>
    QStringList namesOf(qint64 owner, Name name)
    {
        const auto found = session->store().collection<Row>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).findAll();
        QStringList names;
        for (const Row &row : found.value())
            names << (row.*name).value();
        return names;
    }

    // Payments have no name field in this comparison; their type takes its place, which is why
    // namesOf takes a member pointer.
    Stored stored(qint64 owner)
    {
        return {namesOf<GrantAssignment>(owner, &GrantAssignment::name),
                namesOf<GrantPayment>(owner, &GrantPayment::type),
                namesOf<GrantCandidate>(owner, &GrantCandidate::name)};
    }

    // Reads the repository from the container of the current session, so it has to be called after
    // a test has swapped the session, never before.
    QCoro::Task<Result<Unit>> fetch()
    {
        return session->container->read(grantsRepositoryProvider)->fetchAndSaveGrants();
    }

    // Runs one refresh; a list that never answers fails at the client's time limit, once
    // the other two are in.
    Result<Unit> refresh(bool oneNeverAnswers)
    {
        StartedTask<Result<Unit>> running(fetch());
        if (oneNeverAnswers) {
            // Waits until each route was asked once and a single request is still open, meaning
            // the other two have their answers. Moving the clock earlier could run those into the
            // time limit as well.
            EXPECT_TRUE(runUntil([&] {
                return session->requestsTo(kGrants) == 1 && session->requestsTo(kPayments) == 1
                       && session->requestsTo(kPeriods) == 1 && session->scheduler->pendingIo() == 1;
            }));
            // Lets work queued by the two finished requests run first; the refresh must still be
            // unfinished after that, since it waits for all three lists.
            kelmor::testing::drainEvents();
            EXPECT_FALSE(running.isDone());
            // Moves the scheduler's clock by the client's own limit, so the test needs no real
            // waiting and follows a change of that limit.
            session->scheduler->advanceBy(ArdentaApiClient::getTimeLimit);
        }
        return running.result();
    }

    std::size_t requestsTo(const std::string &path) const
    {
        std::size_t n = 0;
        for (const auto &r : session->service.requests())
            n += r.path == path;
        return n;
    }

    std::unique_ptr<TimetableSession> session;
};

// Every case starts from old rows and sets an answer per route. A list that arrives well replaces
// its rows even when another one fails, and a failed list leaves its old rows standing.
TEST_F(GrantsRepositoryTest, EachListThatArrivesReplacesOnlyItsOwnCollection)
{
    struct Case {
        const char *name;
        ListAnswer grants, payments, periods;
        // Empty means that the refresh must succeed.
        std::optional<AppError> error;
        Stored after;
    };
    // An empty list and an empty body differ: 200 with [] is a valid answer and clears the old
    // rows, giving Stored{}, while 204 breaks the contract and keeps them. In the 204 case the
    // assignments stay old while payments and candidates are the served ones.
    const Case cases[] = {
        {"all three served", ListAnswer::fake(), ListAnswer::fake(), ListAnswer::fake(), std::nullopt, kGrantsServed},
        {"all three empty", ListAnswer::with(200, "[]"), ListAnswer::with(200, "[]"), ListAnswer::with(200, "[]"),
         std::nullopt, Stored{}},
        {"payments never answer", ListAnswer::fake(), ListAnswer::never(), ListAnswer::fake(),
         AppError::network(u"Сервер не ответил вовремя."_s), {kGrantsServed.assignments, kOld.payments, kGrantsServed.candidates}},
        {"grants answer 204", ListAnswer::with(204, ""), ListAnswer::fake(), ListAnswer::fake(), kContract,
         {kOld.assignments, kGrantsServed.payments, kGrantsServed.candidates}},
        {"periods are no list", ListAnswer::fake(), ListAnswer::fake(), ListAnswer::with(200, R"({"PeriodId":31})"),
         kContract, {kGrantsServed.assignments, kGrantsServed.payments, kOld.candidates}},
        {"a payment is no object", ListAnswer::fake(), ListAnswer::with(200, "[1]"), ListAnswer::fake(), kContract,
         {kGrantsServed.assignments, kOld.payments, kGrantsServed.candidates}},
        {"a grant of the wrong kind", ListAnswer::with(200, R"([{"Cost":"много"}])"), ListAnswer::fake(),
         ListAnswer::fake(), kContract, {kOld.assignments, kGrantsServed.payments, kGrantsServed.candidates}},
        {"the body is no JSON", ListAnswer::fake(), ListAnswer::fake(), ListAnswer::with(200, "<html>"), kContract,
         {kGrantsServed.assignments, kGrantsServed.payments, kOld.candidates}},
        {"a server failure", ListAnswer::with(500, "{}"), ListAnswer::fake(), ListAnswer::fake(),
         AppError::serverError(u"Ошибка сервера."_s, 500), {kOld.assignments, kGrantsServed.payments, kGrantsServed.candidates}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Destroys the old session before the next one is built. The assignment alone would
        // construct the new one while the old one was still alive.
        session.reset();
        session = std::make_unique<TimetableSession>();
        putOld(kStudent);
        putOld(kOtherOwner);
        const std::pair<const std::string &, const ListAnswer &> routes[] = {
            {kGrants, c.grants}, {kPayments, c.payments}, {kPeriods, c.periods}};
        bool never = false;
        for (const auto &[path, answer] : routes) {
            if (!answer.served)
                session->fake->answerWith("GET", path, answer.canned);
            // One route that never answers is enough to make refresh move the clock.
            never = never || answer.canned.never;
        }

        const Result<Unit> result = refresh(never);
        if (c.error) {
            ASSERT_TRUE(result.isError());
            // Server errors are compared by status code only, so the message given in the table's
            // 500 case is not checked. Other errors are compared whole.
            if (const auto *server = c.error->as<AppError::ServerError>()) {
                const auto *got = result.error().as<AppError::ServerError>();
                // An assertion rather than an expectation, because the next line dereferences the
                // pointer.
                ASSERT_NE(got, nullptr) << result.error().toString().toStdString();
                EXPECT_EQ(got->statusCode, server->statusCode);
            } else {
                EXPECT_EQ(result.error(), *c.error);
            }
        } else {
            // The streamed text is evaluated only when the check fails, so error() is not called
            // on a successful result.
            EXPECT_TRUE(result.isOk()) << result.error().toString().toStdString();
        }
        EXPECT_EQ(stored(kStudent), c.after);
        EXPECT_EQ(stored(kOtherOwner), kOld) << "another owner's rows stay";
        // The total stays at three in the failing cases too: neither a 500 nor a timeout leads to
        // a second request.
        EXPECT_EQ(requestsTo(kGrants) + requestsTo(kPayments) + requestsTo(kPeriods), 3u);
    }
}

TEST_F(GrantsRepositoryTest, OfTwoFailuresTheOneThatFinishedFirstIsTheResult)
{
    // The grants, awaited first, fail last: their answer is held until the payments have
    // failed.
    putOld(kStudent);
    auto fake = session->fake;
    kelmor::testing::HeldAnswers held(session->service, kGrants, [fake](const httplib::Request &req, httplib::Response &res) {
        // This handler answers in place of the fake's route, so it has to do the authorization
        // itself; a request that is turned down does not get the 500.
        if (fake->authorize(req, &res))
            sandbox::replyJson(res, 500, "{}");
    });
    // The two failures carry different codes, 404 here and 500 for the held grants, so the result
    // shows which one was reported.
    session->fake->answerWith("GET", kPayments, ArdentaFake::Answer::of(404, R"({"Message":"Not found"})"));
    StartedTask<Result<Unit>> running(fetch());
    // With one request open, the payments and periods are answered and only the held grants
    // remain.
    ASSERT_TRUE(runUntil([&] {
        return requestsTo(kGrants) == 1 && requestsTo(kPayments) == 1 && requestsTo(kPeriods) == 1
               && session->scheduler->pendingIo() == 1;
    }));
    // Gives the payments' failure the chance to be recorded before the grants are let go;
    // otherwise the order of the two would be left to chance.
    kelmor::testing::drainEvents();
    held.release();
    const Result<Unit> result = running.result();

    ASSERT_TRUE(result.isError());
    const auto *server = result.error().as<AppError::ServerError>();
    ASSERT_NE(server, nullptr) << result.error().toString().toStdString();
    EXPECT_EQ(server->statusCode, 404) << "the payments' failure, recorded first";
    // Both failed lists keep their old rows, while the periods are stored although the refresh as
    // a whole failed.
    EXPECT_EQ(stored(kStudent), (Stored{kOld.assignments, kOld.payments, kGrantsServed.candidates}));
}

TEST_F(GrantsRepositoryTest, AnEndedSessionWritesNothingAndIsTheNetworkError)
{
    // A logout while the requests run.
    putOld(kStudent);
    auto fake = session->fake;
    kelmor::testing::HeldAnswers held(session->service, kPeriods, [fake](const httplib::Request &req, httplib::Response &res) {
        // A valid 200 list, so an error can come only from the ended session. The fixture holds a
        // single object, hence the brackets around it.
        if (fake->authorize(req, &res))
            sandbox::replyJson(res, 200, "[" + sandbox::readFixture("ardenta/pgas_request.json") + "]");
    });
    StartedTask<Result<Unit>> running(fetch());
    ASSERT_TRUE(runUntil([&] { return requestsTo(kPeriods) == 1 && session->scheduler->pendingIo() == 1; }));
    // Must come before the release: the last answer has to arrive when the session is already
    // ending.
    session->scope().beginLogout();
    held.release();
    Result<Unit> result = running.result();
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error(), AppError::network(kStale));
    // The grants and payments were not held, yet they are not written either.
    EXPECT_EQ(stored(kStudent), kOld);

    // No session at the start: nothing is asked.
    session.reset();
    session = std::make_unique<TimetableSession>(TimetableSession::Start::signedOut);
    // The rows go directly into the store, so this works without a signed-in student.
    putOld(kStudent);
    result = runTask(fetch());
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error(), AppError::network(kStale));
    // Counts requests to any path, not just to the three lists.
    EXPECT_EQ(session->service.requestCount(), 0u);
    EXPECT_EQ(stored(kStudent), kOld);
}

// Sets only the two fields that decide whether a grant is kept and which id it gets; the rest
// stays unset to bring out the defaults.
ApiGrant grant(std::optional<QString> status, std::optional<qint64> typeId = std::nullopt)
{
    ApiGrant g;
    g.status = std::move(status);
    g.grantsTypeId = typeId;
    return g;
}

// Goes through the real JSON parsing, so a missing object and an empty one reach the conversion
// just as they would from an answer.
ApiPGASRequestPeriodAndRequest period(const char *json)
{
    return ApiPGASRequestPeriodAndRequest::fromJson(nlohmann::ordered_json::parse(json)).value();
}

TEST(GrantsConversionTest, TheRowsFollowTheAnswerWithTheirDefaults)
{
    // Has to be in place before any date is converted or built, and lasts until the end of the
    // test.
    const test::ScopedTimeZone zone("Europe/Moscow");

    // Only the exact word "Претендент" is no assignment; positions count it.
    const QList<GrantAssignment> assignments = GrantsRepository::toAssignments(
        {grant(u"Назначена"_s), grant(u"Претендент"_s), grant(std::nullopt), grant(u"претендент"_s, 7),
         grant(u" Претендент"_s)},
        kelmor::testing::ownerOf(kStudent));
    // Five grants go in and the second is dropped. The id is the grant's type id if it has one,
    // else its 1-based position in the answer: the third grant gets 3, the fourth its own 7, the
    // fifth 5. Neither lower case nor a leading space matches the excluded word.
    ASSERT_EQ(assignments.size(), 4);
    EXPECT_EQ(assignments[0].grantId.value(), 1);
    EXPECT_EQ(assignments[1].grantId.value(), 3);
    EXPECT_EQ(assignments[2].grantId.value(), 7);
    EXPECT_EQ(assignments[3].grantId.value(), 5);
    EXPECT_EQ(assignments[3].status, u" Претендент"_s);
    EXPECT_EQ(assignments[1].name.value(), u"Стипендия"_s);
    EXPECT_EQ(assignments[1].cost, std::nullopt) << "a grant without a cost keeps none";
    EXPECT_EQ(assignments[1].ownerStudentId, kelmor::testing::ownerOf(kStudent));

    ApiGrantPayment bare;
    ApiGrantPayment full;
    full.studentPaymentId = 605521;
    full.cost = 3100.0;
    full.grantType = u"Государственная академическая стипендия"_s;
    full.paymentDate = u"2024-09-25T00:00:00"_s;
    const QList<GrantPayment> payments = GrantsRepository::toPayments({bare, full}, kelmor::testing::ownerOf(kStudent));
    ASSERT_EQ(payments.size(), 2);
    EXPECT_EQ(payments[0].paymentId.value(), 0);
    EXPECT_EQ(payments[0].type.value(), u"Стипендия"_s);
    // A payment without a cost becomes 0.0, unlike a grant, whose missing cost stays empty.
    EXPECT_EQ(payments[0].cost.value(), 0.0);
    EXPECT_EQ(payments[0].paymentDate, std::nullopt);
    EXPECT_EQ(payments[0].direction, std::nullopt);
    EXPECT_EQ(payments[1].paymentId.value(), 605521);
    EXPECT_EQ(payments[1].paymentDate, DateTime::local(2024, 9, 25));

    // The name comes from Direction and the category from RequestStatus, and one of the two
    // objects is enough to keep a period. The first has only a status and gets the default name;
    // the third has an empty status, so it gets the default category, and id 0 for want of a
    // PeriodId.
    const QList<GrantCandidate> candidates = GrantsRepository::toCandidates(
        {period(R"({"PeriodId":31,"PretendentStartDate":"2024-10-01T00:00:00","RequestStatus":{"StatusName":"Подана"}})"),
         period(R"({"PeriodId":32})"), period(R"({"Direction":{"Name":"Учебная деятельность"},"RequestStatus":{}})")},
        kelmor::testing::ownerOf(kStudent));
    ASSERT_EQ(candidates.size(), 2) << "a period with neither object is dropped";
    EXPECT_EQ(candidates[0].candidateId.value(), 31);
    EXPECT_EQ(candidates[0].name.value(), u"Направление"_s);
    EXPECT_EQ(candidates[0].category.value(), u"Подана"_s);
    EXPECT_EQ(candidates[0].journalDate, DateTime::local(2024, 10, 1));
    EXPECT_EQ(candidates[1].candidateId.value(), 0);
    EXPECT_EQ(candidates[1].name.value(), u"Учебная деятельность"_s);
    EXPECT_EQ(candidates[1].category.value(), u"Нет заявки"_s);
}

TEST(GrantsConversionTest, ADateIsTheLocalMidnightOfItsDayFrom2000On)
{
    // Moscow is ahead of UTC, so its midnight falls on the previous day in UTC; a date read as UTC
    // by mistake would differ from the expected one.
    const test::ScopedTimeZone zone("Europe/Moscow");
    // The time part is dropped, so 10:30 and 23:59:59 both give midnight of the same day. The year
    // 2000 is the lower bound: its first day is accepted, the day before gives no date. Text in
    // another order, such as 31.01.2025, gives none either.
    const struct {
        std::optional<QString> text;
        std::optional<DateTime> date;
    } cases[] = {
        {u"2023-09-01"_s, DateTime::local(2023, 9, 1)},
        {u"2024-02-01T10:30:00"_s, DateTime::local(2024, 2, 1)},
        {u"2025-01-31T23:59:59"_s, DateTime::local(2025, 1, 31)},
        {u"2000-01-01T00:00:00"_s, DateTime::local(2000, 1, 1)},
        {u"1999-12-31"_s, std::nullopt},
        {u"1900-01-01"_s, std::nullopt},
        {u"0001-01-01T00:00:00"_s, std::nullopt},
        {u"31.01.2025"_s, std::nullopt},
        {u"2024-13-01"_s, DateTime::local(2025, 1, 1)}, // a month past December rolls into the next year
        {u""_s, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.value_or(u"<none>"_s).toStdString());
        const std::optional<DateTime> parsed = GrantsRepository::parseDate(c.text);
        EXPECT_EQ(parsed, c.date);
        // Rows that expect no date have nothing further to check.
        if (parsed) {
            EXPECT_FALSE(parsed->isUtc());
            EXPECT_EQ(parsed->hour(), 0);
        }
    }
}

} // namespace
