// The student-cabinet client over real loopback HTTP against the fake cabinet.

#include "core/async/deferred.h"
#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "core/async/stale_session_exception.h"
#include "core/config/service_endpoints.h"
#include "core/network/ardenta_api_client.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/object_store.h"
#include "features/dmr/dmr_api_client.h"
#include "features/profile/profile_schema.h"
#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/dmr_fake.h"
#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "support/demo_student.h"
#include "support/dmr_sign_in_double.h"

#include <gtest/gtest.h>

#include <array>

using namespace kelmor;
using kelmor::sandbox::DmrFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::FakeScheduler;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;
using Answer = DmrFake::Answer;

namespace {

using kelmor::testing::kStudent;
// The tests spell out the messages they expect and compare them in full, so rewording one in the
// client means changing it here too.
const QString kOffline = QStringLiteral("Нет соединения с новым ЛКС. Доступны сохранённые данные.");
const QString kUnconfirmed = QStringLiteral("Не удалось подтвердить сохранение. Обновите список перед повтором.");
const QString kTooLarge = QStringLiteral("Ответ превышает допустимый размер.");
const QString kMaybeSaved = QStringLiteral("Заявка могла сохраниться. Обновите список заявок.");
const QString kNoDocument = QStringLiteral("Сервер не вернул документ.");
const QString kBadData = QStringLiteral("Новый ЛКС вернул некорректные данные.");
const QString kApplications = QStringLiteral("/mfc/application/GetAll");
// The client takes paths as QString and the fake takes std::string, hence the two forms. Both must
// name the same path, because the canned answers are set by method and path. This POST counts as a
// read, so its failures are expected without the uncertain mark.
const std::string kApplicationsPath = "/mfc/application/GetAll";
const std::string kStudentInfoPath = "/lkstudent/student/GetStudentInfo/";
// Built from the constant above it. Constants in one source file are initialised in order of
// declaration, so this line has to stay below kStudentInfoPath.
const QString kStudentInfo = QString::fromStdString(kStudentInfoPath);
// The body of a real list request. The error tables below also send it as filler for writes, where
// the canned answer decides the outcome.
const Json kFirstPage = Json::parse(R"({"page":{"number":1,"size":100}})");

using SignInDouble = kelmor::testing::DmrSignInDouble;

// Narrows a failure to the API kind. It throws on the identity kind because a function returning a
// reference has nothing to return then; GoogleTest reports the exception as a test failure, with
// the identity text in it. The reference points into the argument, so the result must outlive its
// use.
const DmrApiException &apiFailure(const DmrFailure &failure)
{
    const DmrApiException *api = dmrApiException(failure);
    if (!api)
        throw std::runtime_error("not a DmrApiException: " + std::get<DmrIdentityFailure>(failure).text.toStdString());
    return *api;
}

// GoogleTest builds a new fixture for each test, so request counts, the sign-in count and the
// clock start anew and the numbers asserted below are absolute within one test.
class DmrApiClientTest : public ::testing::Test {
protected:
    // The order matters: the fake is installed before the server starts, and the client gets the
    // server's address only after the start. A failed assertion here ends the set-up, and
    // GoogleTest then skips the test body.
    void SetUp() override
    {
        fake = DmrFake::install(service);
        ASSERT_TRUE(service.start());
        signIn.fake = fake;
        scheduler = std::make_shared<FakeScheduler>();
        scope = std::make_shared<SessionScope>();
        // The client takes a snapshot with every call. Tests that activate the session again must
        // replace this one, or their calls go out under an ended session.
        snapshot.emplace(scope->activate(kStudent));
        DmrApiClient::Dependencies deps;
        deps.scope = scope;
        deps.scheduler = scheduler;
        deps.base = QUrl(QString::fromStdString(service.baseUrl()));
        // The loader captures the fixture and uses its sign-in double, so the client must not
        // outlive the fixture.
        deps.identityLoader = [this](SessionSnapshot s) { return signIn.load(std::move(s)); };
        client = std::make_unique<DmrApiClient>(std::move(deps));
    }

    // Runs the call to its end before returning. The snapshot is read at the moment of the call,
    // so replacing it affects the calls that follow.
    DmrResult<std::optional<Json>> get(const QString &path) { return runTask(client->json(*snapshot, path)); }

    DmrResult<std::optional<Json>> call(const QString &path, QByteArray method, std::optional<Json> body = {})
    {
        return runTask(client->json(*snapshot, path, std::move(method), std::move(body)));
    }

    // Returns copies in the order the server recorded them, matched on the exact path. Callers
    // that take front() rely on at least one such request having been made.
    std::vector<sandbox::RecordedRequest> requestsTo(const std::string &path) const
    {
        std::vector<sandbox::RecordedRequest> found;
        for (const auto &r : service.requests())
            if (r.path == path)
                found.push_back(r);
        return found;
    }

    // A loopback address of its own, so the address check can be tested by host as well as by
    // port.
    FakeService service{"dmr", "127.0.0.3"};
    std::shared_ptr<DmrFake> fake;
    SignInDouble signIn;
    std::shared_ptr<FakeScheduler> scheduler;
    std::shared_ptr<SessionScope> scope;
    std::optional<SessionSnapshot> snapshot;
    // Declared last and therefore destroyed first, while the scope, the scheduler and the sign-in
    // double it uses still exist.
    std::unique_ptr<DmrApiClient> client;
};

} // namespace

TEST_F(DmrApiClientTest, OnlyAllowedPathsOfTheCabinetPassTheAddressCheck)
{
    struct Case {
        const char *path;
        bool allowed;
    };
    // Matching is exact about case and about the trailing slash: GetStudentInfo/ passes and
    // GetStudentInfo does not. Escapes are judged by what they decode to. In %c1%9c the payload
    // bits give 1 * 64 + 28 = 92, a backslash in a form UTF-8 forbids, while the well-formed
    // Cyrillic escapes pass. %252e still holds an escape after one decoding and is refused.
    const Case cases[] = {
        {"/mfc/application/GetAll", true},
        {"/mfc/application/comments/7d8e9f0a/f1e2d3c4", true},
        {"/mfc/dict/Role/?page=1", true},
        {"/lkstudent/student/GetStudentInfo/", true},
        {"/lkstudent/student/GetStudentInfo/?full=true", true},
        {"/lkstudent/employment-profile", true},
        {"/lkstudent/employment-profile/specialties?sort=name", true},
        {"/lkstudent/student/GetStudentInfo", false},
        {"/lkstudent/studperson/GetStudPersonPhoto/1", false},
        {"/api/Student/GetProfiles", false},
        {"/MFC/application/GetAll", false},
        {"mfc/application/GetAll", false},
        {"", false},
        {"/mfc/../lkstudent/studperson/x", false},
        {"/mfc/a..b", false},
        {"/mfc/x?next=..", false},
        // Escaped dots and separators are read as the server reads them.
        {"/mfc/%2e%2e/lkstudent/studperson/x", false},
        {"/mfc/%2E%2E/x", false},
        {"/mfc/.%2e/x", false},
        {"/mfc/%2e/x", false},
        {"/mfc/./x", false},
        {"/mfc%2f..%2fapi/x", false},
        {"/mfc/x%2fy", false},
        {"/mfc/x%5cy", false},
        {"/mfc/%252e%252e/x", false},
        // Overlong UTF-8 forms of the dot, the slash and the backslash, and bytes that are no UTF-8.
        {"/mfc/%c0%ae%c0%ae/lkstudent/studperson/x", false},
        {"/mfc/%C0%AE%C0%AE/x", false},
        {"/mfc/.%c0%ae/x", false},
        {"/mfc/%e0%80%ae%e0%80%ae/x", false},
        {"/mfc/%f0%80%80%ae%f0%80%80%ae/x", false},
        {"/mfc/x%c0%afy", false},
        {"/mfc/x%c1%9cy", false},
        {"/mfc/x%ffy", false},
        {"/mfc/application/%d0%b7%d0%b0%d1%8f%d0%b2%d0%ba%d0%b0", true},
        {"/mfc/%0d%0aHost:evil", false},
        {"/mfc/x#fragment", false},
        {"//evil.example/mfc/x", false},
        {"/mfc/x y", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const auto url = client->endpoint(QString::fromUtf8(c.path));
        // A non-fatal check, so one wrong row does not hide the rest. The branch below follows the
        // actual result, so value() is not asked of an error even when the expectation fails.
        EXPECT_EQ(url.isOk(), c.allowed);
        if (url.isOk()) {
            // A passing path must also resolve to the configured server, since a path accepted but
            // joined wrongly could name another host.
            EXPECT_EQ(url.value().host(), QStringLiteral("127.0.0.3"));
            EXPECT_EQ(url.value().port(), service.port());
        } else {
            // No status, because no answer was received, and not uncertain, because nothing was
            // sent that could have changed data.
            EXPECT_EQ(url.error(), (DmrApiException{QStringLiteral("Недопустимый адрес нового ЛКС."), std::nullopt, false}));
        }
    }

    // A refused path never reaches the network, not even the sign-in.
    auto refused = get(QStringLiteral("/mfc/%2e%2e/lkstudent/studperson/x"));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(apiFailure(refused.error()).message, QStringLiteral("Недопустимый адрес нового ЛКС."));
    // The counters also cover the loop above: endpoint() checks and builds an address without
    // signing in or sending anything.
    EXPECT_EQ(signIn.calls, 0);
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(DmrApiClientTest, JsonCallsCarryTheBearerAndDecodeTheAnswer)
{
    auto info = get(kStudentInfo);
    ASSERT_TRUE(info.isOk()) << apiFailure(info.error()).message;
    // Two layers to check: the result says whether the call succeeded, the optional whether the
    // answer had content. A success may be empty, so the value is tested before it is
    // dereferenced.
    ASSERT_TRUE(info.value().has_value());
    EXPECT_EQ((*info.value())["recordBookNumber"], "22-0417");
    EXPECT_EQ((*info.value())["diplomaAverage"], 4.62);

    // Copied by value on purpose: requestsTo returns a temporary vector, and a reference to its
    // front would dangle after this line.
    const auto sent = requestsTo(kStudentInfoPath).front();
    // rfind with position 0 can match at the start alone, which makes it a prefix test. The rest
    // of the token is issued at run time and is not compared.
    EXPECT_EQ(sent.header("Authorization").rfind("Bearer ey", 0), 0u) << sent.header("Authorization");
    EXPECT_EQ(sent.header("Accept"), "application/json, application/octet-stream");

    // A write with a JSON body; the cabinet answers 204, which gives nothing.
    auto status = call(QStringLiteral("/lkstudent/employment-profile/status"), "PUT", Json{{"status", 3}});
    ASSERT_TRUE(status.isOk()) << apiFailure(status.error()).message;
    // A 204 is a success with an empty optional, not an error and not a JSON null.
    EXPECT_FALSE(status.value().has_value());
    EXPECT_EQ(requestsTo("/lkstudent/employment-profile/status").front().header("Content-Type"), "application/json");
    auto profile = get(QStringLiteral("/lkstudent/employment-profile"));
    ASSERT_TRUE(profile.isOk());
    // Reading the value back shows that the PUT body arrived intact, which the empty 204 answer
    // cannot show.
    EXPECT_EQ((*profile.value())["status"], 3);

    // The list of applications is read with a POST.
    auto list = call(kApplications, "POST", kFirstPage);
    ASSERT_TRUE(list.isOk()) << apiFailure(list.error()).message;
    const Json &applications = (*list.value())["applications"];
    ASSERT_EQ(applications.size(), 3u);
    EXPECT_EQ(applications[0]["status"], 1); // the newest: a draft

    // An empty answer gives nothing; one sign-in served everything.
    fake->answerWith("GET", "/mfc/dict/Role/", Answer::of(200, ""));
    auto empty = get(QStringLiteral("/mfc/dict/Role/"));
    ASSERT_TRUE(empty.isOk());
    EXPECT_FALSE(empty.value().has_value());
    // Five calls went out by now: two reads, a write, the list and the empty answer. One sign-in
    // means the identity is kept between calls whatever their method.
    EXPECT_EQ(signIn.calls, 1);
}

TEST_F(DmrApiClientTest, ErrorStatusesFailWithTheirMessagesAndUncertainWrites)
{
    struct Case {
        const char *name;
        QByteArray method;
        std::string path;
        Answer answer;
        QString message;
        int status;
        bool uncertain;
    };
    // The last column says whether a write may have taken effect. A 400 is a definite refusal, so
    // the write is certain not to be saved; a 502 leaves it open. The 503 on the list stays
    // certain although it is a POST, because that path reads. A redirect is reported under its own
    // status.
    const Case cases[] = {
        {"missing", "GET", "/mfc/application/nothing-here", Answer::of(404, "{}"),
         QStringLiteral("Новый ЛКС недоступен (HTTP 404)."), 404, false},
        {"redirect is not followed", "GET", "/mfc/dict/Role/", Answer::of(302, "", "text/html"),
         QStringLiteral("Новый ЛКС недоступен (HTTP 302)."), 302, false},
        {"write refused", "PUT", "/lkstudent/employment-profile/status", Answer::of(400, "{}"),
         QStringLiteral("Новый ЛКС недоступен (HTTP 400)."), 400, false},
        {"write with a server error", "POST", "/lkstudent/employment-profile/specialties", Answer::of(502, "bad gateway", "text/plain"),
         QStringLiteral("Новый ЛКС недоступен (HTTP 502)."), 502, true},
        {"list read with a server error", "POST", kApplicationsPath, Answer::of(503, "{}"),
         QStringLiteral("Новый ЛКС недоступен (HTTP 503)."), 503, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake->answerWith(c.method.toStdString(), c.path, c.answer);
        // Reads go without a body. The second branch is a typed optional so that both sides of the
        // conditional have a common type.
        auto result = call(QString::fromStdString(c.path), c.method, c.method == "GET" ? std::nullopt : std::optional<Json>(kFirstPage));
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(apiFailure(result.error()), (DmrApiException{c.message, c.status, c.uncertain}));
    }
    // Five failed calls and still one sign-in: none of these statuses discards the identity,
    // unlike the 401 below.
    EXPECT_EQ(signIn.calls, 1);

    // A 401 forgets the identity: the next call signs in again and succeeds.
    fake->expireAccessTokens();
    auto expired = get(kStudentInfo);
    ASSERT_TRUE(expired.isError());
    EXPECT_EQ(apiFailure(expired.error()),
              (DmrApiException{QStringLiteral("Сессия нового ЛКС истекла. Повторите действие."), 401, false}));
    // The count has not moved, so the call that met the 401 was neither repeated nor followed by a
    // sign-in of its own. The renewal is left to the next call.
    EXPECT_EQ(signIn.calls, 1);
    ASSERT_TRUE(get(kStudentInfo).isOk());
    EXPECT_EQ(signIn.calls, 2);
}

TEST_F(DmrApiClientTest, OneSignInIsSharedAndKeptUntilItsMargin)
{
    // Concurrent calls that need an identity share one sign-in.
    signIn.gate.emplace();
    // Both tasks run until they wait at the gate, so the second asks for an identity while the
    // first sign-in is still pending. Without the gate the first could finish early, and the test
    // would show caching instead of sharing.
    StartedTask first(client->json(*snapshot, kStudentInfo));
    StartedTask second(client->json(*snapshot, QStringLiteral("/lkstudent/employment-profile")));
    EXPECT_EQ(signIn.calls, 1);
    signIn.gate->complete();
    EXPECT_TRUE(first.result().isOk());
    EXPECT_TRUE(second.result().isOk());
    EXPECT_EQ(signIn.calls, 1);
    // The later parts count plain sign-ins and must not wait at this gate.
    signIn.gate.reset();

    // Without an expiry of its own an identity lasts 900 s, and is renewed 60 s before.
    struct Case {
        const char *name;
        std::optional<Duration> expiresIn; // from the sign-in
        Duration later;
        bool renewed;
    };
    // Rows sit one second either side of the limit. Without an expiry it is 900 - 60 = 840 s, so
    // 839 keeps the identity and 841 renews it. With an expiry of 3600 s it is 3540 s, so 3539
    // keeps it and 3541 renews it. The exact second is not pinned down.
    const Case cases[] = {
        {"no expiry, 839 s later", std::nullopt, seconds(839), false},
        {"no expiry, 841 s later", std::nullopt, seconds(841), true},
        {"expiry 61 s ahead", seconds(3600), seconds(3539), false},
        {"expiry 59 s ahead", seconds(3600), seconds(3541), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        snapshot.emplace(scope->activate(kStudent)); // a new generation starts afresh
        // The double takes a moment in time, not a duration. It is worked out per row because
        // earlier rows have already moved the fake clock.
        signIn.expiresAt = c.expiresIn ? std::optional(scheduler->now().add(*c.expiresIn)) : std::nullopt;
        ASSERT_TRUE(get(kStudentInfo).isOk());
        // Read after the first call, so the difference counts just what the second call causes and
        // not the row's own first sign-in.
        const int before = signIn.calls;
        scheduler->advanceBy(c.later);
        ASSERT_TRUE(get(kStudentInfo).isOk());
        EXPECT_EQ(signIn.calls - before, c.renewed ? 1 : 0);
    }

    // A failed sign-in passes on unchanged and leaves nothing behind.
    snapshot.emplace(scope->activate(kStudent));
    signIn.failure = DmrIdentityFailure{QStringLiteral("DmrPhotoException(credentials): HTTP 401")};
    auto failed = get(kStudentInfo);
    ASSERT_TRUE(failed.isError());
    // Compares the whole variant, which shows the identity failure is not turned into a
    // DmrApiException. apiFailure would throw here.
    EXPECT_EQ(failed.error(), (DmrFailure{DmrIdentityFailure{QStringLiteral("DmrPhotoException(credentials): HTTP 401")}}));
    signIn.failure.reset();
    const int before = signIn.calls;
    ASSERT_TRUE(get(kStudentInfo).isOk());
    // The snapshot is the same one that just failed, so a failure kept for the session would show
    // up here as a missing sign-in.
    EXPECT_EQ(signIn.calls, before + 1);
}

TEST_F(DmrApiClientTest, TheDeadlineCoversTheWholeBody)
{
    // The head and a first piece arrive; the rest never does.
    fake->answerWith("GET", kStudentInfoPath, Answer::stalled(R"({"recordBookNumber":)", 400));
    // Time now moves only by the advanceBy calls below, which lets the test stop just short of the
    // deadline.
    scheduler->setAutoAdvance(false);
    StartedTask slow(client->json(*snapshot, kStudentInfo));
    // Waits until the partial answer is under way. Moving the clock earlier could end the call
    // before its body began, and the test would then say nothing about the body.
    ASSERT_TRUE(kelmor::testing::runUntil([&]() { return fake->stalledAnswersStarted() == 1; }));
    scheduler->advanceBy(seconds(29));
    // Lets pending events run before the check. Otherwise a deadline that fired too early could go
    // unnoticed, its completion still queued.
    kelmor::testing::drainEvents();
    EXPECT_FALSE(slow.isDone());
    // 29 + 1 = 30 s since the start. The piece that arrived in between did not extend the
    // deadline.
    scheduler->advanceBy(seconds(1));
    auto result = slow.result();
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(apiFailure(result.error()), (DmrApiException{kOffline, std::nullopt, false}));

    // A peer that never answers: reads fail plainly, writes as unconfirmed.
    scheduler->setAutoAdvance(true);
    // The peer stays silent, so nothing but the clock can end these calls. The fake one moves
    // while they wait, which spares the test a real wait.
    scheduler->setAdvanceDuringIo(true);
    fake->answerWith("POST", kApplicationsPath, Answer::never());
    fake->answerWith("POST", "/mfc/application/", Answer::never());
    auto list = call(kApplications, "POST", kFirstPage);
    ASSERT_TRUE(list.isError());
    EXPECT_EQ(apiFailure(list.error()), (DmrApiException{kOffline, std::nullopt, false}));
    // The multipart call posts to /mfc/application/, the second canned path. The form may have
    // arrived before the silence, so the failure carries the uncertain mark and tells the user to
    // refresh before trying again.
    auto save = runTask(client->multipart(*snapshot, {{QStringLiteral("applicationConstructorId"), QStringLiteral("x")}}));
    ASSERT_TRUE(save.isError());
    EXPECT_EQ(apiFailure(save.error()), (DmrApiException{kUnconfirmed, std::nullopt, true}));
}

TEST_F(DmrApiClientTest, ASessionThatEndsWhileTheBodyArrivesEndsTheCall)
{
    scheduler->setAutoAdvance(false);
    // The head declares 100000 bytes, but 100 come at first and 100 more on release. The answer
    // therefore cannot complete, and the call can end only through the session change.
    fake->answerWith("GET", kStudentInfoPath, Answer::stalled(std::string(100, ' '), 100000, std::string(100, ' ')));
    StartedTask call(client->json(*snapshot, kStudentInfo));
    ASSERT_TRUE(kelmor::testing::runUntil([&]() { return fake->stalledAnswersStarted() == 1; }));
    // Activating another student ends the session the call was started under. The release
    // afterwards makes more of the body arrive under that ended session.
    scope->activate(kStudent + 1);
    fake->releaseStalled();
    // A stale session leaves as an exception, not as an error result, so callers cannot mistake it
    // for a network failure to show.
    EXPECT_THROW(call.result(), StaleSessionException);

    // Closing the client ends what is in flight; later calls find no connection.
    snapshot.emplace(scope->activate(kStudent));
    fake->answerWith("GET", "/mfc/dict/Role/", Answer::never());
    StartedTask hanging(client->json(*snapshot, QStringLiteral("/mfc/dict/Role/")));
    // Two requests: the stalled one above and this one. Waiting for the second makes sure close()
    // meets an exchange in flight and not a call still being prepared.
    ASSERT_TRUE(kelmor::testing::runUntil([&]() { return service.requestCount() == 2; }));
    client->close();
    // The session is still current here, so closing gives an ordinary offline result instead of
    // the exception above.
    auto ended = hanging.result();
    ASSERT_TRUE(ended.isError());
    EXPECT_EQ(apiFailure(ended.error()).message, kOffline);
    auto afterwards = get(kStudentInfo);
    ASSERT_TRUE(afterwards.isError());
    EXPECT_EQ(apiFailure(afterwards.error()).message, kOffline);
}

TEST_F(DmrApiClientTest, AnswersAreCappedAtTwoAndTwentyMebibytes)
{
    // A JSON text of exactly `size` bytes.
    const auto jsonOfSize = [](qint64 size) {
        // The frame is 10 bytes, so a size of 100 gets 90 letters of padding. Sizes below 10 would
        // wrap the unsigned subtraction.
        const std::string frame = R"({"pad":""})";
        return R"({"pad":")" + std::string(std::size_t(size) - frame.size(), 'x') + R"("})";
    };
    struct Case {
        const char *name;
        Answer answer;
        bool accepted;
    };
    // With a declared length the client can refuse from the head; a chunked answer has none, so
    // the bytes must be counted as they arrive. Both ways must agree to the byte: the limit itself
    // passes, one more fails.
    const Case cases[] = {
        {"exactly the limit", Answer::of(200, jsonOfSize(DmrApiClient::dataLimit)), true},
        {"one byte more, declared", Answer::of(200, jsonOfSize(DmrApiClient::dataLimit + 1)), false},
        {"exactly the limit, undeclared", Answer::chunked(200, jsonOfSize(DmrApiClient::dataLimit)), true},
        {"one byte more, undeclared", Answer::chunked(200, jsonOfSize(DmrApiClient::dataLimit + 1)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake->answerWith("GET", "/mfc/dict/Role/", c.answer);
        auto result = get(QStringLiteral("/mfc/dict/Role/"));
        EXPECT_EQ(result.isOk(), c.accepted);
        if (result.isError()) {
            EXPECT_EQ(apiFailure(result.error()), (DmrApiException{kTooLarge, std::nullopt, false}));
        }
    }

    // A document may be larger, up to 20 MiB; a longer one is refused by its head alone.
    const std::string path = "/mfc/application/GetCompletedTemplate/a/b";
    // 3 MiB is above the JSON limit, so success shows that downloads have a limit of their own.
    fake->answerWith("GET", path, Answer::of(200, "%PDF-" + std::string(3 * 1024 * 1024, 'x'), "application/pdf"));
    auto document = runTask(client->download(*snapshot, QString::fromStdString(path)));
    ASSERT_TRUE(document.isOk());
    // The 5 extra bytes are the %PDF- prefix.
    EXPECT_EQ(document.value().bytes.size(), 3 * 1024 * 1024 + 5);
    // Five bytes are sent while the head declares one byte over the limit, and the rest is never
    // released. A client that waited for the body would end with the offline message instead.
    fake->answerWith("GET", path, Answer::stalled("%PDF-", std::size_t(DmrApiClient::documentLimit + 1), {}, "application/pdf"));
    auto huge = runTask(client->download(*snapshot, QString::fromStdString(path)));
    ASSERT_TRUE(huge.isError());
    EXPECT_EQ(apiFailure(huge.error()), (DmrApiException{kTooLarge, std::nullopt, false}));
}

TEST_F(DmrApiClientTest, UnreadableAnswersOfWritesStayUncertain)
{
    // The bytes FF and FE do not occur in UTF-8. The text around them is well-formed JSON, so the
    // encoding alone is at fault.
    const std::string notUtf8 = "{\"id\":\"\xff\xfe\"}";
    struct Case {
        const char *name;
        QByteArray method;
        std::string path;
        Answer answer;
        bool uncertain;
    };
    // The server answered 200 in every row, so a write has probably been carried out and is marked
    // uncertain. Reads, the POST list among them, can simply be repeated. The status is left out
    // of the error because the HTTP exchange itself succeeded.
    const Case cases[] = {
        {"read, not UTF-8", "GET", "/mfc/dict/Role/", Answer::of(200, notUtf8), false},
        {"read, not JSON", "GET", "/mfc/dict/Role/", Answer::of(200, "<html>"), false},
        {"list read, not JSON", "POST", kApplicationsPath, Answer::of(200, "{"), false},
        {"write, not UTF-8", "POST", "/lkstudent/employment-profile/specialties", Answer::of(200, notUtf8), true},
        {"write, not JSON", "PUT", "/lkstudent/employment-profile/status", Answer::of(200, "ok", "text/plain"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake->answerWith(c.method.toStdString(), c.path, c.answer);
        auto result = call(QString::fromStdString(c.path), c.method, c.method == "GET" ? std::nullopt : std::optional<Json>(kFirstPage));
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(apiFailure(result.error()), (DmrApiException{kBadData, std::nullopt, c.uncertain}));
    }
}

TEST_F(DmrApiClientTest, MultipartSavesAnApplicationAndReadsJsonOrText)
{
    // Against the cabinet itself: a draft of a service with a way of receiving it.
    const QList<std::pair<QString, QString>> fields = {
        {QStringLiteral("ApplicationPropertiesValueDto.IntProperties[0].ApplicationConstructorPropertyId"),
         QStringLiteral("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c01")},
        {QStringLiteral("ApplicationPropertiesValueDto.IntProperties[0].Value"), QStringLiteral("2")},
        {QStringLiteral("applicationConstructorId"), QStringLiteral("4b5c6d7e-8f9a-4b0c-8d1e-2f3a4b5c6d7e")},
        {QStringLiteral("dictTypeReceiptId"), QStringLiteral("5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b")},
    };
    auto saved = runTask(client->multipart(*snapshot, fields));
    ASSERT_TRUE(saved.isOk()) << apiFailure(saved.error()).message;
    // The answer is a variant of nothing, text or JSON. The fake sends JSON here, and the id is
    // read from that alternative.
    ASSERT_TRUE(std::holds_alternative<Json>(saved.value()));
    const std::string draftId = std::get<Json>(saved.value())["id"].get<std::string>();
    const auto posted = requestsTo("/mfc/application/").front();
    // One part per field. The fake records the text fields among the files, which is why they are
    // looked up there.
    EXPECT_EQ(posted.files.size(), 4u);
    EXPECT_EQ(posted.files.find("ApplicationPropertiesValueDto.IntProperties[0].Value")->second.content, "2");
    // Sending the draft by the returned id shows that the id belongs to an application the fake
    // really stored.
    auto sent = call(QStringLiteral("/mfc/application/%1/Send").arg(QString::fromStdString(draftId)), "PUT");
    EXPECT_TRUE(sent.isOk());

    struct Case {
        const char *name;
        Answer answer;
        DmrAnswer expected;
    };
    // The content type picks the alternative, compared without regard to case. Plain text is
    // trimmed and becomes a QString; a quoted JSON string stays a Json value, though both hold the
    // same characters. An empty body gives the empty answer, not an empty string.
    const Case answers[] = {
        {"text, trimmed", Answer::of(200, "  e7a1c0de-42 \n", "text/plain"), DmrAnswer{QStringLiteral("e7a1c0de-42")}},
        {"JSON text", Answer::of(200, "\"e7a1c0de-42\"", "Application/JSON"), DmrAnswer{Json("e7a1c0de-42")}},
        {"empty", Answer::of(200, "", "text/plain"), DmrAnswer{}},
    };
    for (const Case &c : answers) {
        SCOPED_TRACE(c.name);
        fake->answerWith("POST", "/mfc/application/", c.answer);
        auto result = runTask(client->multipart(*snapshot, fields));
        ASSERT_TRUE(result.isOk());
        EXPECT_EQ(result.value(), c.expected);
    }

    // Accepted, but the answer cannot be read: the application may well be saved.
    for (const Answer &unreadable : {Answer::of(200, "{\"id\":", "application/json"), Answer::of(200, "id \xff", "text/plain")}) {
        // One answer is JSON cut short, the other plain text with a byte that is not UTF-8, so
        // both ways of reading fail once.
        fake->answerWith("POST", "/mfc/application/", unreadable);
        auto result = runTask(client->multipart(*snapshot, fields));
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(apiFailure(result.error()), (DmrApiException{kMaybeSaved, std::nullopt, true}));
    }
}

TEST_F(DmrApiClientTest, DownloadsAcceptOnlyDocuments)
{
    // The cabinet's own documents: a certificate and a scan attached to a comment.
    auto pdf = runTask(client->download(
        *snapshot, QStringLiteral("/mfc/application/GetApplicationDocumentByPdf/3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13/"
                                  "c0a8e1f2-6b3d-4e7a-9f10-2a4b6c8d0e12")));
    ASSERT_TRUE(pdf.isOk()) << apiFailure(pdf.error()).message;
    EXPECT_EQ(pdf.value(), (DmrBinary{QByteArray::fromStdString(sandbox::readFixture("dmr/certificate.pdf")),
                                      QStringLiteral("application/pdf")}));
    auto scan = runTask(client->download(*snapshot, QStringLiteral("/mfc/application/comments/"
                                                                   "7d8e9f0a-1b2c-4d3e-8f4a-5b6c7d8e9f01/"
                                                                   "f1e2d3c4-b5a6-4978-8a9b-0c1d2e3f4a5b")));
    ASSERT_TRUE(scan.isOk());
    EXPECT_EQ(scan.value().contentType, QStringLiteral("image/png"));
    auto missing = runTask(client->download(*snapshot, QStringLiteral("/mfc/application/GetGeneratedFile/"
                                                                      "3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13/x")));
    ASSERT_TRUE(missing.isError());
    // An HTTP error keeps its status in downloads too, unlike the refused contents below, which
    // came with a 200.
    EXPECT_EQ(apiFailure(missing.error()).statusCode, 404);

    struct Case {
        const char *name;
        Answer answer;
        QString contentType; // empty: refused
    };
    // Both the type and the content can refuse an answer. An HTML or JSON type is refused even
    // over PDF bytes, and a page is refused under a document type, after leading white space and
    // in either case. Accepted types are lowered and lose their parameters; a missing one becomes
    // application/octet-stream.
    const Case cases[] = {
        {"type with parameters", Answer::of(200, "%PDF-1.4", "Application/PDF; name=\"a.pdf\""), QStringLiteral("application/pdf")},
        {"no type", Answer::of(200, "PK\x03\x04", ""), QStringLiteral("application/octet-stream")},
        {"a page behind a document type", Answer::of(200, " \r\n\t<HTML><body>Вход</body></HTML>", "application/pdf"), {}},
        {"a doctype", Answer::of(200, "<!DOCTYPE html><html></html>", "application/octet-stream"), {}},
        {"html type", Answer::of(200, "%PDF-1.4", "text/html; charset=utf-8"), {}},
        {"json type", Answer::of(200, "{}", "application/problem+json"), {}},
        {"empty", Answer::of(200, "", "application/pdf"), {}},
    };
    const std::string path = "/mfc/application/GetCompletedTemplate/a/b";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake->answerWith("GET", path, c.answer);
        auto result = runTask(client->download(*snapshot, QString::fromStdString(path)));
        if (c.contentType.isEmpty()) {
            ASSERT_TRUE(result.isError());
            EXPECT_EQ(apiFailure(result.error()), (DmrApiException{kNoDocument, std::nullopt, false}));
        } else {
            ASSERT_TRUE(result.isOk());
            EXPECT_EQ(result.value().contentType, c.contentType);
        }
    }
}

namespace {

// The cabinet sign-in the identity loader calls, answering with a token of the fake.
class RecordingSignIn final : public DmrCabinetSignIn {
public:
    explicit RecordingSignIn(std::shared_ptr<DmrFake> fake)
        : m_fake(std::move(fake))
    {
    }

    // The parameters are taken by value because this is a coroutine: its frame keeps its own
    // copies, while references could dangle once the caller moves on.
    QCoro::Task<Result<DmrStudentIdentity, DmrIdentityFailure>> authorize(std::function<void()> check, QString login,
                                                                         QString password, QString recordBook) override
    {
        // The callback returns nothing, so it can stop the sign-in only by throwing. Running it
        // first means a stopped attempt is not recorded.
        check();
        calls.push_back({login, password, recordBook});
        // The token comes from the same fake that later checks it, and is issued for the record
        // book passed in. No expiry is given, so the client's default lifetime applies.
        co_return Result<DmrStudentIdentity, DmrIdentityFailure>::ok(
            DmrStudentIdentity{QString::fromStdString(m_fake->issueAccessToken(recordBook.toStdString())), std::nullopt});
    }

    // One entry per attempt: login, password, record book, in that order.
    std::vector<std::array<QString, 3>> calls;

private:
    std::shared_ptr<DmrFake> m_fake;
};

} // namespace

// The client the application builds: its identity comes from the university login and the
// record book of the owner's stored profile, and logout's disposal closes it.
TEST(DmrApiClientProviderTest, SignsInWithTheUniversityLoginAndTheStoredRecordBook)
{
    FakeService cabinet("dmr", "127.0.0.3");
    const auto fake = DmrFake::install(cabinet);
    FakeService university("ardenta", "127.0.0.2");
    sandbox::ArdentaFake::install(university);
    ASSERT_TRUE(cabinet.start());
    ASSERT_TRUE(university.start());
    kelmor::testing::TempAppDir dir;
    // The roots are global to the process. They must be set before the container opens its
    // database and are reset on the last line, so that later tests do not inherit this temporary
    // directory.
    setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                           dir.filePath(QStringLiteral("tmp"))});
    {
        // Lives in an inner block so that it is destroyed before the roots are reset and the
        // temporary directory goes.
        state::ProviderContainer container;
        kelmor::testing::wire(container, {.ardenta = kelmor::testing::addressOf(university),
                                          .dmr = kelmor::testing::addressOf(cabinet),
                                          .scheduler = std::make_shared<FakeScheduler>(),
                                          .secureStore = std::make_shared<InMemorySecureStore>()});
        const auto signIn = std::make_shared<RecordingSignIn>(fake);
        // Replaced before the client is first read from the container, so that the client is built
        // with the recording sign-in.
        container.overrideWithValue<DmrCabinetSignIn>(dmrCabinetSignInProvider, signIn);
        const auto scope = container.read(sessionScopeProvider);
        const SessionSnapshot snapshot = scope->activate(kStudent);
        const auto client = container.read(dmrApiClientProvider);

        // Nobody has logged in to the university yet, so there are no credentials to pass on and
        // the call fails with a request to sign in.
        auto signedOut = runTask(client->json(snapshot, kStudentInfo));
        ASSERT_TRUE(signedOut.isError());
        EXPECT_EQ(apiFailure(signedOut.error()).message, QStringLiteral("Войдите в личный кабинет, чтобы открыть этот раздел."));

        auto university = container.read(ardentaApiClientProvider);
        ASSERT_TRUE(runTask(university->loginAndLoadProfile(QStringLiteral("sokolova.av"), QStringLiteral("kelmor-demo"), false)));
        // The login is there now, but no profile is stored in the database, so the record book is
        // still missing.
        auto noProfile = runTask(client->json(snapshot, kStudentInfo));
        ASSERT_TRUE(noProfile.isError());
        EXPECT_EQ(apiFailure(noProfile.error()).message, QStringLiteral("Не найден номер зачётной книжки. Обновите профиль."));

        auto opened = runTask(container.read(appDatabaseProvider)->future());
        ASSERT_TRUE(opened);
        const auto store = opened.value();
        // Another student's profile, written first. A lookup that ignored the owner and took the
        // first profile would sign in with 21-0001 and fail the comparison below.
        UserProfile other;
        other.id = kStudent + 1;
        other.ownerStudentId = kelmor::testing::ownerOf(kStudent + 1);
        other.studentNumber = QStringLiteral("21-0001");
        UserProfile own;
        own.id = kStudent;
        own.ownerStudentId = kelmor::testing::ownerOf(kStudent);
        own.studentNumber = QStringLiteral("22-0417");
        // Both profiles go in with one transaction, and the first failed put is returned from it,
        // so the assertion fails instead of the test going on with half the data.
        ASSERT_TRUE(store->writeTxn([&]() -> storage::StoreResult<Unit> {
            for (UserProfile *profile : {&other, &own})
                if (auto r = store->collection<UserProfile>().put(*profile); !r)
                    return storage::StoreResult<Unit>::fail(r.error());
            return storage::storeOk();
        }));
        auto info = runTask(client->json(snapshot, kStudentInfo));
        ASSERT_TRUE(info.isOk());
        // One attempt in total: the two refused calls above stopped before the cabinet sign-in.
        // This has to be a fatal check, since the next line indexes the list.
        ASSERT_EQ(signIn->calls.size(), 1u);
        EXPECT_EQ(signIn->calls[0],
                  (std::array<QString, 3>{QStringLiteral("sokolova.av"), QStringLiteral("kelmor-demo"), QStringLiteral("22-0417")}));

        // Logout drops the client: it closes, so an exchange in flight ends.
        fake->answerWith("GET", "/mfc/dict/Role/", Answer::never());
        StartedTask hanging(client->json(snapshot, QStringLiteral("/mfc/dict/Role/")));
        // The recording sign-in sends nothing and the refused calls did not get this far, so the
        // two requests are the student info and this one.
        ASSERT_TRUE(kelmor::testing::runUntil([&]() { return cabinet.requestCount() == 2; }));
        // Logout comes before the disposal, so the exchange ends under a stale session and throws.
        // Closing under a live session would give the offline error instead.
        scope->beginLogout();
        container.invalidate(dmrApiClientProvider);
        EXPECT_THROW(hanging.result(), StaleSessionException);
        // Closed by hand while its directory still exists.
        store->close();
    }
    setAppDirectoryRoots(std::nullopt);
}
