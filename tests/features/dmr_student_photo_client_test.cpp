// The cabinet sign-in over real loopback HTTP: the fake identity service, the fake cabinet
// and the cabinet web host (which must never be asked).

#include "core/async/stale_session_exception.h"
#include "core/config/service_endpoints.h"
#include "core/network/ardenta_api_client.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/object_store.h"
#include "features/dmr/dmr_api_client.h"
#include "features/dmr/dmr_student_photo_client.h"
#include "features/profile/profile_schema.h"
#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/dmr_fake.h"
#include "sandbox/services/dmr_identity_fake.h"
#include "sandbox/services/services.h"
#include "support/owner_ids.h"
#include "support/demo_student.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <tuple>

using namespace kelmor;
using kelmor::sandbox::DmrFake;
using kelmor::sandbox::DmrIdentityFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::FakeScheduler;
using kelmor::testing::runTask;
using Step = DmrIdentityFake::Step;
using Answer = DmrFake::Answer;

namespace {

using kelmor::testing::kLogin;
using kelmor::testing::kPassword;
// The number the caller claims. The run succeeds only if the cabinet's student list shows the same
// one.
const QString kRecordBook = QStringLiteral("22-0417");
const std::string kStudentList = "/lkstudent/student/GetAllCurrentStudents";
// The last segment is the studPersonId from the student list, so a request here shows that the
// client built the path from the list it had read.
const std::string kPhoto = "/lkstudent/studperson/GetStudPersonPhoto/8d3b5a1e-6c2f-4f0a-b7e9-1a2b3c4d5e6f";

// Bytes 0, 1, 2, … from every call: the run's state and verifier are known in advance.
QByteArray countingBytes(int count)
{
    // The client takes its random bytes from this function. A request for 24 bytes gives 0 to 23
    // each time, so the tests can compute the same state and verifier themselves.
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i)
        bytes[i] = char(i);
    return bytes;
}

DmrPhotoException refusalOf(const DmrPhotoFailure &failure)
{
    // Reduces both kinds of failure to one comparable type. A transport error gets a stage in
    // brackets that no expected refusal has, so a comparison fails and shows the error's text.
    if (const auto *refusal = std::get_if<DmrPhotoException>(&failure))
        return *refusal;
    return DmrPhotoException{QStringLiteral("(transport error)"), std::get<TransportError>(failure).text};
}

// Whether the recorded request carries the cookie `name`.
bool hasCookie(const sandbox::RecordedRequest &request, const std::string &name)
{
    const std::string header = request.header("Cookie");
    // The name must stand at the start of the header or right after "; ". In "_interaction=1;
    // client_id=2" this finds client_id but not interaction_id, and a name that merely ends in the
    // wanted one does not match.
    return header.rfind(name + "=", 0) == 0 || header.find("; " + name + "=") != std::string::npos;
}

// For comparison with token expiries, and as the start of fake clocks that have to agree with real
// dates.
DateTime realNow()
{
    return DateTime::fromQDateTime(QDateTime::currentDateTimeUtc());
}

// Every message of every category while it lives.
class AllMessages {
public:
    // Qt has one message handler for the whole process, so the old one is kept and put back by the
    // destructor. Messages are not passed on to it meanwhile; they are only collected.
    AllMessages() { m_previous = qInstallMessageHandler(&AllMessages::handle); }
    ~AllMessages() { qInstallMessageHandler(m_previous); }
    bool mention(const QString &text) const
    {
        return std::any_of(s_lines.begin(), s_lines.end(), [&](const QString &line) { return line.contains(text); });
    }

private:
    // Qt takes a plain function pointer with no room for an object, so the handler is static and
    // the lines it collects have to be static as well.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_lines << message; }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Signs in against three servers on different loopback addresses, so that a cookie, token or
// redirect meant for one host can be told from the others. Tests change a fake's behaviour, run
// authorize(), and then read the requests that the servers recorded.
class DmrSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fakes and routes are installed before the servers start. The addresses are read
        // afterwards, once each server is running.
        identityFake = DmrIdentityFake::install(identity);
        cabinetFake = DmrFake::install(cabinet);
        sandbox::installDmrWebRoutes(web);
        ASSERT_TRUE(identity.start());
        ASSERT_TRUE(cabinet.start());
        ASSERT_TRUE(web.start());
        endpoints = DmrSignInEndpoints{kelmor::testing::addressOf(identity), kelmor::testing::addressOf(web),
                                       kelmor::testing::addressOf(cabinet), QString::fromLatin1(sandbox::kCabinetClientId)};
        // The empty factory leaves the client to its own session, so the requests really travel
        // over HTTP. The last argument replaces the random source and makes the state and the
        // verifier predictable.
        client = std::make_unique<DmrStudentPhotoClient>(scheduler, endpoints, DmrStudentPhotoClient::SessionFactory{},
                                                         &countingBytes);
    }

    std::function<void()> checkpoint()
    {
        // Counts first and then calls the hook, so the hook sees 1 for the first checkpoint. It
        // may move the clock or throw, and so act in the middle of a run. The count goes on across
        // runs in one test unless the test resets it.
        return [this]() {
            ++checkpoints;
            if (onCheckpoint)
                onCheckpoint(checkpoints);
        };
    }

    DmrPhotoResult<DmrStudentIdentity> authorize(QString login = kLogin, QString password = kPassword,
                                                 QString number = kRecordBook)
    {
        return runTask(client->authorize(checkpoint(), login, password, number));
    }

    // The refusal of a run that must fail.
    DmrPhotoException refusal(QString login = kLogin)
    {
        const auto result = authorize(login);
        // A success is turned into a refusal with the stage "(none)", so a run that should have
        // failed shows up as a plain mismatch.
        if (result.isOk())
            return DmrPhotoException{QStringLiteral("(none)"), QStringLiteral("signed in")};
        return refusalOf(result.error());
    }

    // Matches by the start of the path, because some paths end in an id that the fake makes up.
    std::vector<sandbox::RecordedRequest> on(const FakeService &service, const std::string &pathStart) const
    {
        std::vector<sandbox::RecordedRequest> found;
        for (const auto &r : service.requests())
            if (r.path.rfind(pathStart, 0) == 0)
                found.push_back(r);
        return found;
    }

    FakeService identity{"dmrIdentity", "127.0.0.8"};
    FakeService cabinet{"dmr", "127.0.0.3"};
    // This address takes part only as the redirect target. The client reads the callback from the
    // Location header, and the tests check that the host itself got no request.
    FakeService web{"dmrWeb", sandbox::kCabinetWebHost};
    std::shared_ptr<DmrIdentityFake> identityFake;
    std::shared_ptr<DmrFake> cabinetFake;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    DmrSignInEndpoints endpoints;
    std::unique_ptr<DmrStudentPhotoClient> client;
    int checkpoints = 0;
    std::function<void(int)> onCheckpoint;
};

} // namespace

TEST_F(DmrSignInTest, SignsInWithTheUniversityLoginAndProvesTheStudent)
{
    // Created before the run so that each message logged during it is caught.
    const AllMessages log;
    const auto result = authorize();
    ASSERT_TRUE(result.isOk()) << dmrPhotoFailureText(result.error()).toStdString();
    EXPECT_EQ(cabinetFake->codesRedeemed(), 1);
    ASSERT_TRUE(result.value().expiresAt);
    // Compared with the real clock, not the scheduler's, which is a fake one here.
    EXPECT_GT(*result.value().expiresAt, realNow());

    // The exact conversation with the identity service, in order.
    const auto asked = identity.requests();
    // In order: authorization, identifier check, credentials check, login, resume. The indexes
    // below depend on this count, so a mismatch must end the test here.
    ASSERT_EQ(asked.size(), 5u);
    // Recomputed with the same byte source the client was given, which is why the exact values can
    // be expected in the requests.
    const QString state = DmrStudentPhotoClient::nonce(&countingBytes, 24);
    const QString verifier = DmrStudentPhotoClient::nonce(&countingBytes, 32);
    // 24 bytes are 192 bits, or 32 characters of 6 bits. 32 bytes are 256 bits and need 43
    // characters, with no padding added.
    EXPECT_EQ(state.size(), 32);
    EXPECT_EQ(verifier.size(), 43);
    // The redirect address as it appears percent-encoded in a query. The port is known only once
    // the web server runs.
    const std::string callback = "http%3A%2F%2F127.0.0.9%3A" + std::to_string(web.port()) + "%2Fcallback";
    EXPECT_EQ(asked[0].method, "GET");
    // The whole target is compared, so the order of the parameters is fixed too. Only the
    // challenge, derived from the verifier, goes out at this point; the verifier itself is kept
    // for the token request.
    EXPECT_EQ(asked[0].target, "/api/oidc/auth?client_id=Qm7rTz4wLp2Hs9Vd6Bx3Kf&redirect_uri=" + callback
                                   + "&response_type=code&scope=openid+profile+email&code_challenge="
                                   + DmrStudentPhotoClient::challengeOf(verifier).toStdString()
                                   + "&code_challenge_method=S256&state=" + state.toStdString());
    EXPECT_EQ(asked[1].target, "/api/v1/auth/check_identifier");
    EXPECT_EQ(asked[1].body, "identifier=sokolova.av");
    EXPECT_EQ(asked[2].target, "/api/v1/auth/check_credentials");
    EXPECT_EQ(asked[2].body, "identifier=sokolova.av&password=kelmor-demo");
    // The checks and the login send forms, not JSON.
    EXPECT_EQ(asked[2].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(asked[3].method, "POST");
    // The interaction id in the middle belongs to the fake, so only the start and the end of the
    // target are compared.
    EXPECT_TRUE(asked[3].path.rfind("/api/interaction/", 0) == 0 && asked[3].target.ends_with("/auth?type=login"));
    EXPECT_EQ(asked[3].body, "identifier=sokolova.av&password=kelmor-demo&prompt=login");
    EXPECT_TRUE(asked[4].path.rfind("/api/oidc/auth/", 0) == 0);

    // Cookies: the seeded pair and the service's own, each only where its path reaches.
    EXPECT_TRUE(hasCookie(asked[1], "client_id"));
    // The seeded pair does not share one path: client_id reaches the checks, while interaction_id
    // goes only to the interaction's own address.
    EXPECT_FALSE(hasCookie(asked[1], "interaction_id"));
    // At the login the seeded pair meets the cookie set by the service itself.
    for (const char *name : {"client_id", "interaction_id", "_interaction"})
        EXPECT_TRUE(hasCookie(asked[3], name)) << name;
    EXPECT_TRUE(hasCookie(asked[4], "_session"));
    // Resuming takes place outside the interaction path, so that cookie has to stay behind while
    // the session cookie goes along.
    EXPECT_FALSE(hasCookie(asked[4], "_interaction"));

    // The cabinet: the code for a token (no cookie, no bearer), then the list with the bearer.
    const auto token = on(cabinet, "/auth/gettoken");
    ASSERT_EQ(token.size(), 1u);
    // The verifier goes out in the clear here, which lets the receiver hash it and compare it with
    // the challenge from the first request.
    EXPECT_TRUE(token[0].target.find("?code=") != std::string::npos
                && token[0].target.find("&clientId=Qm7rTz4wLp2Hs9Vd6Bx3Kf&codeVerifier=" + verifier.toStdString())
                       != std::string::npos);
    // The session has no token yet, and the cookies of the identity host are not for the cabinet.
    EXPECT_FALSE(token[0].hasHeader("Authorization"));
    EXPECT_FALSE(token[0].hasHeader("Cookie"));
    const auto list = on(cabinet, kStudentList);
    ASSERT_EQ(list.size(), 1u);
    // The token handed to the caller is the one that the student list was read with, so it has
    // already been used to prove the student.
    EXPECT_EQ(list[0].header("Authorization"), "Bearer " + result.value().accessToken.toStdString());
    EXPECT_EQ(list[0].header("Accept"), "application/json, image/*");
    EXPECT_EQ(web.requestCount(), 0u);

    // Nothing of the run in the log.
    for (const QString &secret : {kPassword, verifier, result.value().accessToken})
        EXPECT_FALSE(log.mention(secret));
}

TEST_F(DmrSignInTest, FetchesThePhotoOfTheProvenStudent)
{
    // fetch() signs in by itself before it asks for the photo, so it needs the same arguments as
    // authorize().
    const auto photo = runTask(client->fetch(checkpoint(), kLogin, kPassword, kRecordBook));
    ASSERT_TRUE(photo.isOk()) << dmrPhotoFailureText(photo.error()).toStdString();
    EXPECT_EQ(photo.value().mimeType, QStringLiteral("image/jpeg"));
    // The picture is passed on byte for byte, not decoded and encoded again.
    EXPECT_EQ(photo.value().bytes, QByteArray::fromStdString(sandbox::readFixture("dmr/student_photo.jpg")));
    EXPECT_EQ(on(cabinet, kPhoto).size(), 1u);
}

// One row per refusal: what the fakes are made to do, and the stage and detail that result.
TEST_F(DmrSignInTest, EveryRefusalNamesItsStageAndDetail)
{
    // Start of a callback address on the web host, with the port this run was given.
    const std::string callbackHost = "http://127.0.0.9:" + std::to_string(web.port());
    // Builds a step override that answers with a redirect. Location and status are copied into the
    // handler, since it runs later, when the request arrives.
    auto redirectTo = [](std::string location, int status = 303) {
        return [location, status](const httplib::Request &, httplib::Response &res) {
            res.status = status;
            res.set_header("Location", location);
            return true;
        };
    };
    // An HTML page in place of the redirect or JSON that a step expects.
    auto plain = [](int status) {
        return [status](const httplib::Request &, httplib::Response &res) {
            res.status = status;
            res.set_content("<html>login</html>", "text/html");
            return true;
        };
    };
    // These helpers reach the fakes through the fixture's members at the time of the call, so they
    // act on the fakes that the loop has just installed.
    auto rewriteCallback = [this](std::function<std::string(std::string)> f) { identityFake->setCallbackRewrite(f); };
    auto token = [this](Answer answer) { cabinetFake->answerTokenWith(answer); };
    auto claims = [this](std::function<void(nlohmann::ordered_json &)> f) { cabinetFake->setTokenClaimsRewrite(f); };
    auto studentList = [this](std::string body) {
        cabinetFake->answerWith("GET", kStudentList, Answer::of(200, body));
    };
    // An entry that would pass by itself. The row with the same student twice shows that a second
    // match is refused as well.
    const std::string student =
        R"({"externalId":"5f0c2d8e-3b7a-4c1e-9a64-2d7f1b8e4c90","studentNumber":"22-0417","studPersonId":"8d3b5a1e-6c2f-4f0a-b7e9-1a2b3c4d5e6f"})";

    // The last member has a default, so only a row about another login names one. The stage tells
    // how far the run got, and a refusal of the destination has the stage "origin" at whatever
    // step it happens.
    const struct {
        const char *name;
        std::function<void()> arrange;
        const char *stage;
        const char *detail;
        QString login = kLogin;
    } rows[] = {
        {"a login page instead of a redirect", [&] { identityFake->overrideStep(Step::authorization, plain(200)); },
         "authorization", "Expected protocol redirect; HTTP 200"},
        {"a permanent redirect", [&] { identityFake->overrideStep(Step::authorization, redirectTo("/api/interaction/abc", 301)); },
         "authorization", "Expected protocol redirect; HTTP 301"},
        {"four path segments", [&] { identityFake->overrideStep(Step::authorization, redirectTo("/api/interaction/abc/x")); },
         "authorization", "Unexpected interaction"},
        {"a dot in the id", [&] { identityFake->overrideStep(Step::authorization, redirectTo("/api/interaction/a.b")); },
         "authorization", "Unexpected interaction"},
        {"an interaction elsewhere", [&] { identityFake->overrideStep(Step::authorization, redirectTo(callbackHost + "/api/interaction/abc")); },
         "origin", "Untrusted destination"},
        {"no cabinet profile", [] {}, "identifier", "HTTP 403", QStringLiteral("teacher.petrov")},
        {"a wrong password", [&] { identityFake->overrideStep(Step::credentials, plain(401)); }, "credentials", "HTTP 401"},
        {"a login that does not redirect", [&] { identityFake->overrideStep(Step::login, plain(200)); },
         "authentication", "Expected protocol redirect; HTTP 200"},
        {"an interactive step", [&] { identityFake->overrideStep(Step::login, redirectTo("/api/interaction/abc/consent")); },
         "resume", "Interactive authorization required"},
        {"a resume that does not redirect", [&] { identityFake->overrideStep(Step::resume, plain(200)); },
         "resume", "Expected protocol redirect; HTTP 200"},
        {"another scheme", [&] { rewriteCallback([](std::string l) { return "https" + l.substr(4); }); },
         "origin", "Untrusted destination"},
        {"another port", [&] {
             // Cuts off scheme, host and port and puts another port in front of the unchanged path
             // and query, so the port is the only difference.
             rewriteCallback([callbackHost](std::string l) { return "http://127.0.0.9:8443" + l.substr(callbackHost.size()); });
         }, "origin", "Untrusted destination"},
        {"user information", [&] { rewriteCallback([](std::string l) { return "http://x@" + l.substr(7); }); },
         "origin", "Untrusted destination"},
        {"state twice", [&] { rewriteCallback([](std::string l) { return l + "&state=again"; }); }, "callback", "Invalid OAuth callback"},
        {"a fragment", [&] { rewriteCallback([](std::string l) { return l + "#x"; }); }, "callback", "Invalid OAuth callback"},
        {"an empty code", [&] {
             // Empties the value up to the next "&" but leaves the key, which shows that the
             // presence of a code is not enough.
             rewriteCallback([](std::string l) { return std::regex_replace(l, std::regex("code=[^&]*"), "code="); });
         }, "callback", "Invalid OAuth callback"},
        {"an issuer with a slash", [&] {
             // Appends an encoded slash to the issuer. An issuer that differs by just that slash
             // does not match.
             rewriteCallback([](std::string l) { return std::regex_replace(l, std::regex("(iss=[^&]*)"), "$1%2F"); });
         }, "callback", "Invalid OAuth callback"},
        {"another path", [&] {
             // Scheme, host and port stay right, so this passes the check of the origin and is
             // refused one stage later, as a callback.
             rewriteCallback([](std::string l) { return std::regex_replace(l, std::regex("/callback"), "/cb"); });
         }, "callback", "Invalid OAuth callback"},
        {"a token refused", [&] { token(Answer::of(500, "{}")); }, "token", "HTTP 500"},
        {"a token page", [&] { token(Answer::of(200, "<html/>", "text/html")); }, "token", "Expected JSON response"},
        {"a token not JSON", [&] { token(Answer::of(200, "{\"accessToken\":", "application/json")); }, "token", "Invalid JSON response"},
        {"no token", [&] { token(Answer::of(200, R"({"token":"x"})", "application/json")); }, "token", "Missing cabinet token"},
        {"a token of two parts", [&] { token(Answer::of(200, R"({"accessToken":"a.b"})", "application/json")); },
         "token", "Invalid cabinet token"},
        {"claims that are a list", [&] { token(Answer::of(200, R"({"accessToken":"a.WzFd.c"})", "application/json")); },
         "token", "Invalid cabinet token"},
        {"a list that is no list", [&] { studentList("{}"); }, "profile", "Missing current student identity"},
        {"no student claim", [&] { claims([](auto &c) { c.erase("student_id"); }); }, "profile", "Missing current student identity"},
        {"the student twice", [&] { studentList("[" + student + "," + student + "]"); }, "profile", "Student ownership mismatch"},
        {"the number as a number", [&] {
             // The number is sent as 220417, a JSON number, while the expected value is the text
             // 22-0417. The other two fields are right, so only this one can cause the refusal.
             studentList(R"([{"externalId":"5f0c2d8e-3b7a-4c1e-9a64-2d7f1b8e4c90","studentNumber":220417,"studPersonId":"8d3b5a1e-6c2f-4f0a-b7e9-1a2b3c4d5e6f"}])");
         }, "profile", "Student ownership mismatch"},
        {"a person id that is no UUID", [&] {
             // The id becomes a part of the photo's path, so it must have the form of a UUID;
             // "../x" would lead to another path.
             studentList(R"([{"externalId":"5f0c2d8e-3b7a-4c1e-9a64-2d7f1b8e4c90","studentNumber":"22-0417","studPersonId":"../x"}])");
         }, "profile", "Student ownership mismatch"},
        {"the list refused", [&] { cabinetFake->answerWith("GET", kStudentList, Answer::of(403, "{}")); }, "profile", "HTTP 403"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from fakes that behave.
        identityFake = DmrIdentityFake::install(identity);
        // The servers keep running and only their fakes are replaced. That drops the overrides of
        // the row before, and it has to happen before arrange() adds new ones.
        cabinetFake = DmrFake::install(cabinet);
        row.arrange();
        const DmrPhotoException got = refusal(row.login);
        EXPECT_EQ(got.stage, QString::fromUtf8(row.stage));
        EXPECT_EQ(got.detail, QString::fromUtf8(row.detail));
        // The text form is made of the stage and the detail, in this fixed pattern.
        EXPECT_EQ(got.text(), QStringLiteral("DmrPhotoException(") + got.stage + QStringLiteral("): ") + got.detail);
    }
    // Checked once after all rows: none of the wrong redirects made the client visit the web host.
    EXPECT_EQ(web.requestCount(), 0u);
}

TEST_F(DmrSignInTest, AnEmptyIdentitySendsNothing)
{
    // Each of the three values is empty once while the other two are good, so a check that leaves
    // one out would be noticed.
    for (const auto &[login, password, number] : {std::tuple{QString(), kPassword, kRecordBook},
                                                  std::tuple{kLogin, QString(), kRecordBook},
                                                  std::tuple{kLogin, kPassword, QString()}}) {
        const auto result = authorize(login, password, number);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(refusalOf(result.error()), (DmrPhotoException{QStringLiteral("identity"),
                                                                 QStringLiteral("Missing account identity")}));
    }
    // The refusal comes before the first request, so no part of an incomplete identity leaves the
    // device.
    EXPECT_EQ(identity.requestCount(), 0u);
}

TEST_F(DmrSignInTest, ResumesAtMostSixTimes)
{
    // With seven hops the sixth resume still answers with an address on the identity host. The
    // client follows no further and takes that address for the callback, whose origin is wrong.
    identityFake->setResumeHops(7);
    EXPECT_EQ(refusal(), (DmrPhotoException{QStringLiteral("origin"), QStringLiteral("Untrusted destination")}));
    EXPECT_EQ(on(identity, "/api/oidc/auth/").size(), 6u);

    identityFake = DmrIdentityFake::install(identity);
    // Here the sixth resume leads to the callback, so six is the highest number that still
    // succeeds.
    identityFake->setResumeHops(6);
    // The server's record outlives a new fake, so without this the six requests of the first run
    // would be counted again.
    identity.clearRequests();
    EXPECT_TRUE(authorize().isOk());
    EXPECT_EQ(on(identity, "/api/oidc/auth/").size(), 6u);

    // A login that lands on the callback at once makes no resume.
    identityFake = DmrIdentityFake::install(identity);
    // The login redirects straight to the callback, so resuming must be optional.
    identityFake->setDirectCallback(true);
    identity.clearRequests();
    EXPECT_TRUE(authorize().isOk());
    EXPECT_EQ(on(identity, "/api/oidc/auth/").size(), 0u);
}

TEST_F(DmrSignInTest, AcceptsTwoHundredAndOneFromTheChecks)
{
    // Only the identifier check is overridden, to answer 201 in place of its usual status; the
    // steps after it use the fake's normal answers.
    identityFake->overrideStep(Step::identifier, [](const httplib::Request &, httplib::Response &res) {
        sandbox::replyJson(res, 201, "{}");
        return true;
    });
    EXPECT_TRUE(authorize().isOk());
}

TEST_F(DmrSignInTest, ReadsTheExpiryFromTheTokenClaim)
{
    // A claim that is missing or is not a number gives no expiry, and the sign-in still succeeds.
    // The seconds are turned into microseconds: 1900000000.9 loses its fraction first and becomes
    // 1900000000000000. The LL suffix keeps the product in 64 bits.
    const struct {
        const char *name;
        std::function<void(nlohmann::ordered_json &)> rewrite;
        std::optional<DateTime> expected;
    } rows[] = {
        {"none", [](auto &c) { c.erase("exp"); }, std::nullopt},
        {"a text", [](auto &c) { c["exp"] = "1900000000"; }, std::nullopt},
        {"whole seconds", [](auto &c) { c["exp"] = 1900000000; }, DateTime::fromMicrosecondsSinceEpoch(1900000000LL * 1000000, true)},
        {"a fraction cut off", [](auto &c) { c["exp"] = 1900000000.9; }, DateTime::fromMicrosecondsSinceEpoch(1900000000LL * 1000000, true)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each rewrite replaces the one before, so the fakes need not be installed again between
        // rows.
        cabinetFake->setTokenClaimsRewrite(row.rewrite);
        const auto result = authorize();
        ASSERT_TRUE(result.isOk()) << dmrPhotoFailureText(result.error()).toStdString();
        EXPECT_EQ(result.value().expiresAt, row.expected);
    }
    // A number, but far too large for a 64-bit count. Unlike the text claim it ends the run, and
    // as a transport error, not as a refusal with a stage.
    cabinetFake->setTokenClaimsRewrite([](auto &c) { c["exp"] = 1e300; });
    const auto outOfRange = authorize();
    ASSERT_TRUE(outOfRange.isError());
    EXPECT_TRUE(std::holds_alternative<TransportError>(outOfRange.error()));
}

TEST_F(DmrSignInTest, ThePhotoIsBoundedAndChecked)
{
    auto fetch = [this]() { return runTask(client->fetch(checkpoint(), kLogin, kPassword, kRecordBook)); };
    // A PNG of exactly 8 MiB (padded with a chunk every reader skips) is taken; a byte more is not.
    QByteArray png = QByteArray::fromStdString(sandbox::readFixture("dmr/statement_scan.png"));
    // padded() relies on the PNG layout, so a fixture of another kind must stop the test here.
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    // Returns a picture of exactly the given size. A chunk costs 12 bytes besides its data (4 for
    // the length, 4 for the type, 4 for the checksum), so the data gets size - png.size() - 12
    // bytes. The chunk goes in before the last 12 bytes, which are the closing chunk of a PNG.
    const auto padded = [&png](qint64 size) {
        QByteArray data(size - png.size() - 12, 'x');
        QByteArray chunk(4, '\0');
        const quint32 length = quint32(data.size());
        // PNG lengths are written with the highest byte first, so the shifts are 24, 16, 8 and 0.
        // A length of 300 gives the bytes 0, 0, 1, 44.
        for (int i = 0; i < 4; ++i)
            chunk[i] = char(length >> (24 - 8 * i));
        // CRC of an ancillary chunk that is wrong is ignored by every reader; keep it zero.
        return QByteArray(png.left(png.size() - 12) + chunk + "zzPd" + data + QByteArray(4, '\0') + png.right(12));
    };
    cabinetFake->answerWith("GET", kPhoto, Answer::of(200, padded(DmrStudentPhotoClient::kPhotoMaxBytes).toStdString(), "image/png"));
    // Exactly at the limit is still accepted, so together with the first row below the border is
    // fixed to one byte.
    const auto largest = fetch();
    ASSERT_TRUE(largest.isOk()) << dmrPhotoFailureText(largest.error()).toStdString();

    // The oversized picture comes once with its length announced and once in chunks without it, so
    // both the header and the bytes really read must be checked. The small GIF arrives with status
    // 200 and is refused for its content.
    const struct {
        const char *name;
        Answer answer;
        DmrPhotoException expected;
    } rows[] = {
        {"one byte over", Answer::of(200, padded(DmrStudentPhotoClient::kPhotoMaxBytes + 1).toStdString(), "image/png"),
         {QStringLiteral("transport"), QStringLiteral("Response exceeds size limit")}},
        {"one byte over, unannounced", Answer::chunked(200, padded(DmrStudentPhotoClient::kPhotoMaxBytes + 1).toStdString(), "image/png"),
         {QStringLiteral("transport"), QStringLiteral("Response exceeds size limit")}},
        {"no photo", Answer::of(404, "{}"), {QStringLiteral("photo"), QStringLiteral("HTTP 404")}},
        {"no picture", Answer::of(200, "GIF89a", "image/gif"), {QStringLiteral("photo"), QStringLiteral("Invalid student image")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        cabinetFake->answerWith("GET", kPhoto, row.answer);
        const auto result = fetch();
        ASSERT_TRUE(result.isError());
        // The size refusals carry the stage "transport" but are still refusals; a real
        // TransportError would show up here with the stage in brackets.
        EXPECT_EQ(refusalOf(result.error()), row.expected);
    }
}

TEST_F(DmrSignInTest, TheBudgetAndTheCheckpointEndTheRun)
{
    // Time runs out while the credentials are checked: the login is never sent.
    onCheckpoint = [this](int n) {
        // Moves the clock past the time allowed for the whole run while the run is going on. Each
        // request alone is quick, so only a deadline kept across the steps can notice it.
        if (n == 6)
            scheduler->advanceBy(std::chrono::seconds(31));
    };
    auto late = authorize();
    ASSERT_TRUE(late.isError());
    ASSERT_TRUE(std::holds_alternative<TransportError>(late.error()));
    // Running out of time is reported as a transport error of type timeout and not as a refusal
    // with a stage.
    EXPECT_EQ(std::get<TransportError>(late.error()).text, QStringLiteral("TimeoutException: DMR deadline"));
    EXPECT_EQ(std::get<TransportError>(late.error()).type, TransportError::Type::timeout);
    // A full run sends five requests to this service. Only the first two arrived before the time
    // was up.
    EXPECT_EQ(identity.requestCount(), 2u);

    // The session ends during the run: the checkpoint's error reaches the caller as it is,
    // after the exchange in progress, and nothing more is sent.
    identity.clearRequests();
    // The counter still stands at the value of the run before, at least 6, so without the reset
    // the hook would throw at the very first checkpoint.
    checkpoints = 0;
    onCheckpoint = [](int n) {
        // Throws at the fifth checkpoint and at any later one, so the run cannot go on even if a
        // checkpoint is passed again.
        if (n >= 5)
            throw StaleSessionException::instance();
    };
    // The exception leaves authorize() as it is; it is not wrapped into the failure part of the
    // result.
    EXPECT_THROW(authorize(), StaleSessionException);
    EXPECT_EQ(identity.requestCount(), 2u);
    // Covers both runs: neither got as far as exchanging a code for a token.
    EXPECT_EQ(cabinetFake->codesRedeemed(), 0);
}

// The session on its own: cookies, limits and the targets a form or a token may reach.
class DmrSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both hosts answer a GET on any path, so a request that should have been refused would
        // succeed and be counted instead of failing for lack of a route.
        for (FakeService *service : {&identity, &cabinet})
            service->route("GET", "/.*", [](const httplib::Request &req, httplib::Response &res) {
                // The test chooses the body's length by the query, and without a size gets 2
                // bytes.
                const std::string body(std::stoul(req.has_param("size") ? req.get_param_value("size") : "2"), 'x');
                // A chunked answer carries no Content-Length, so the client learns its size only
                // while reading.
                if (req.has_param("chunked"))
                    res.set_chunked_content_provider("text/plain", [body](std::size_t offset, httplib::DataSink &sink) {
                        // The provider runs after the handler has returned and therefore owns a
                        // copy of the body. It sends the rest from the offset in one piece and
                        // then ends the stream.
                        sink.write(body.data() + offset, body.size() - offset);
                        sink.done();
                        return true;
                    });
                else
                    res.set_content(body, "text/plain");
            });
        // Reads setCookies when the request arrives, so a test can change the list between two
        // calls. Each entry becomes a Set-Cookie header of its own.
        identity.route("GET", "/set", [this](const httplib::Request &, httplib::Response &res) {
            for (const std::string &cookie : setCookies)
                res.set_header("Set-Cookie", cookie);
            res.set_content("{}", "application/json");
        });
        ASSERT_TRUE(identity.start());
        ASSERT_TRUE(cabinet.start());
        // The web address is a configured one, but no server of this test listens there. A request
        // to it has to be refused by the session itself, even though the host is known.
        endpoints = DmrSignInEndpoints{kelmor::testing::addressOf(identity), QUrl(QStringLiteral("http://127.0.0.9:1")),
                                       kelmor::testing::addressOf(cabinet), QStringLiteral("client")};
        session = std::make_unique<NativeDmrPhotoSession>(scheduler, endpoints);
    }

    QUrl at(const FakeService &service, const QString &pathAndQuery) const
    {
        return QUrl(kelmor::testing::addressOf(service).toString() + pathAndQuery);
    }

    // The defaults are a plain GET with a small limit, without token or form. A request with a
    // form is sent as a POST.
    DmrPhotoResult<DmrPhotoResponse> get(const QUrl &url, qint64 maxBytes = 1000, QString bearer = {},
                                         std::optional<FormFields> form = {})
    {
        return runTask(session->request(url, bearer, std::move(form), maxBytes, std::chrono::seconds(30)));
    }

    std::string cookieSentTo(const FakeService &service, const QString &path)
    {
        // The count tells a request without cookies, which gives an empty text, from one that was
        // never sent.
        const std::size_t before = service.requestCount();
        EXPECT_TRUE(get(at(service, path)).isOk());
        const auto requests = service.requests();
        return requests.size() > before ? requests.back().header("Cookie") : std::string("(no request)");
    }

    FakeService identity{"dmrIdentity", "127.0.0.8"};
    FakeService cabinet{"dmr", "127.0.0.3"};
    // Cookie lifetimes are measured on this clock. Starting it at the real date puts the Expires
    // date of 2020 in the past.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(realNow());
    DmrSignInEndpoints endpoints;
    std::unique_ptr<NativeDmrPhotoSession> session;
    std::vector<std::string> setCookies;
};

TEST_F(DmrSessionTest, KeepsCookiesByPathForTheIdentityHostAlone)
{
    // Four of the six are kept at first. The one for a foreign domain is refused and the one from
    // 2020 has already expired. The cookie without a path gets "/" from the address /set and is
    // therefore sent everywhere on this host.
    setCookies = {"a=1; Path=/api", "b=2", "c=3; Path=/api/x; Max-Age=60", "d=4; Domain=other.example",
                  "e=5; Path=/; Expires=Wed, 01 Jan 2020 00:00:00 GMT", "gone=6; Path=/api"};
    ASSERT_TRUE(get(at(identity, QStringLiteral("/set"))).isOk());
    // A Max-Age of 0 deletes the stored cookie of the same name and path, which leaves a, b and c.
    setCookies = {"gone=; Path=/api; Max-Age=0"};
    ASSERT_TRUE(get(at(identity, QStringLiteral("/set"))).isOk());
    EXPECT_EQ(session->cookies().size(), 3u);

    // A cookie's path ends at a segment: /api covers /api and /api/x/y but not /apis. The cookie c
    // needs /api/x, so it appears in the last row only.
    const struct {
        const char *path;
        const char *cookies;
    } rows[] = {
        {"/api/interaction/abc", "a=1; b=2"},
        {"/api", "a=1; b=2"},
        {"/apis", "b=2"},
        {"/", "b=2"},
        {"/api/x/y", "a=1; c=3; b=2"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        const std::string sent = cookieSentTo(identity, QString::fromLatin1(row.path));
        // The jar's order is by key ("<path>|<name>"), which the server does not care about.
        std::vector<std::string> got;
        std::stringstream parts(sent);
        // Splits at the semicolons and drops the blank after each, so both sides become bare
        // name=value entries.
        for (std::string part; std::getline(parts, part, ';');)
            got.push_back(part.substr(part.find_first_not_of(' ')));
        std::vector<std::string> expected;
        std::stringstream wanted(row.cookies);
        for (std::string part; std::getline(wanted, part, ';');)
            expected.push_back(part.substr(part.find_first_not_of(' ')));
        // Both lists are sorted, so the rows check which cookies are sent and not their order.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }

    // A cookie past its Max-Age is no longer sent.
    scheduler->advanceBy(std::chrono::seconds(61));
    // Max-Age was 60 and the fake clock, which has stood still since the cookie was stored, moves
    // 61 seconds.
    EXPECT_EQ(cookieSentTo(identity, QStringLiteral("/api/x/y")).find("c=3"), std::string::npos);

    // Never to the cabinet, and never stored from it.
    session->setInteractionCookies(QStringLiteral("client"), QStringLiteral("id1"));
    // The path matches the seeded cookie exactly, so only the difference in host can keep it back.
    EXPECT_EQ(cookieSentTo(cabinet, QStringLiteral("/api/interaction/id1")), "");
    // The counterpart on the right host shows that the cookies were really stored and the empty
    // text above is no accident.
    EXPECT_NE(cookieSentTo(identity, QStringLiteral("/api/interaction/id1")).find("interaction_id=id1"), std::string::npos);
}

TEST_F(DmrSessionTest, BoundsTheAnswerByItsAnnouncedAndItsReadLength)
{
    // The limit itself is allowed: 1000 of 1000 bytes pass and 1001 do not, whether or not the
    // length is announced.
    const struct {
        const char *name;
        QString query;
        qint64 limit;
        bool accepted;
    } rows[] = {
        {"announced, at the limit", QStringLiteral("?size=1000"), 1000, true},
        {"announced, one over", QStringLiteral("?size=1001"), 1000, false},
        {"streamed, at the limit", QStringLiteral("?size=1000&chunked=1"), 1000, true},
        {"streamed, one over", QStringLiteral("?size=1001&chunked=1"), 1000, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = get(at(identity, QStringLiteral("/body") + row.query), row.limit);
        if (row.accepted) {
            ASSERT_TRUE(answer.isOk());
            // An accepted body arrives whole and is not cut at the limit.
            EXPECT_EQ(answer.value().body.size(), row.limit);
            EXPECT_EQ(answer.value().contentType, QStringLiteral("text/plain"));
        } else {
            ASSERT_TRUE(answer.isError());
            EXPECT_EQ(refusalOf(answer.error()),
                      (DmrPhotoException{QStringLiteral("transport"), QStringLiteral("Response exceeds size limit")}));
        }
    }
}

TEST_F(DmrSessionTest, FormsAndTokensReachOnlyTheirTargets)
{
    const FormFields secret{{QStringLiteral("password"), QStringLiteral("p")}};
    const QString uuid = QStringLiteral("8d3b5a1e-6c2f-4f0a-b7e9-1a2b3c4d5e6f");
    // A row without a refusal has to get through. The token may go to two places only, the student
    // list and a photo, and there only without a query and on the cabinet's host.
    const struct {
        const char *name;
        QUrl url;
        QString bearer;
        std::optional<FormFields> form;
        std::optional<DmrPhotoException> refusal;
    } rows[] = {
        {"a form to the identity host", at(identity, QStringLiteral("/form")), {}, secret, std::nullopt},
        {"a form to the cabinet", at(cabinet, QStringLiteral("/form")), {}, secret,
         DmrPhotoException{QStringLiteral("transport"), QStringLiteral("Unexpected credential target")}},
        {"the token to the student list", at(cabinet, QStringLiteral("/lkstudent/student/GetAllCurrentStudents")),
         QStringLiteral("t"), {}, std::nullopt},
        {"the token to a photo", at(cabinet, QStringLiteral("/lkstudent/studperson/GetStudPersonPhoto/") + uuid),
         QStringLiteral("t"), {}, std::nullopt},
        {"the token to another path", at(cabinet, QStringLiteral("/lkstudent/student/GetStudentInfo/")),
         QStringLiteral("t"), {}, DmrPhotoException{QStringLiteral("transport"), QStringLiteral("Unexpected token target")}},
        {"the token with a query", at(cabinet, QStringLiteral("/lkstudent/student/GetAllCurrentStudents?x=1")),
         QStringLiteral("t"), {}, DmrPhotoException{QStringLiteral("transport"), QStringLiteral("Unexpected token target")}},
        {"the token to the identity host", at(identity, QStringLiteral("/lkstudent/student/GetAllCurrentStudents")),
         QStringLiteral("t"), {}, DmrPhotoException{QStringLiteral("transport"), QStringLiteral("Unexpected token target")}},
        {"another host", QUrl(QStringLiteral("http://127.0.0.9:1/x")), {}, {},
         DmrPhotoException{QStringLiteral("origin"), QStringLiteral("Untrusted destination")}},
    };
    // The routes from SetUp() answer GET only. The cabinet gets the form route too, although it
    // must never be used, so that a form sent there by mistake would be answered like any other.
    identity.route("POST", "/form", [](const httplib::Request &, httplib::Response &res) { res.set_content("{}", "application/json"); });
    cabinet.route("POST", "/form", [](const httplib::Request &, httplib::Response &res) { res.set_content("{}", "application/json"); });
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Taken over both servers, because a wrong request could land on either of them.
        const std::size_t before = identity.requestCount() + cabinet.requestCount();
        const auto answer = get(row.url, 1000, row.bearer, row.form);
        if (!row.refusal) {
            EXPECT_TRUE(answer.isOk());
            continue;
        }
        ASSERT_TRUE(answer.isError());
        EXPECT_EQ(refusalOf(answer.error()), *row.refusal);
        // The refusal has to come before anything is sent; an error after the password or the
        // token has left would be too late.
        EXPECT_EQ(identity.requestCount() + cabinet.requestCount(), before) << "sent although refused";
    }
}

TEST(DmrOriginTest, OnlyTheConfiguredSchemeHostAndPort)
{
    // The base names no port, so https stands for 443: an address with an explicit 443 is the same
    // origin and one with 8443 is not. Case in the host name makes no difference, any user
    // information does, and a host that only begins with the right name is another host.
    const QUrl base(QStringLiteral("https://id.kelmor-univ.ru"));
    const struct {
        const char *url;
        bool same;
    } rows[] = {
        {"https://id.kelmor-univ.ru/api/oidc/auth", true},
        {"https://id.kelmor-univ.ru:443/x", true},
        {"https://ID.kelmor-univ.ru/x", true},
        {"http://id.kelmor-univ.ru/x", false},
        {"https://id.kelmor-univ.ru:8443/x", false},
        {"https://user@id.kelmor-univ.ru/x", false},
        {"https://user:pw@id.kelmor-univ.ru/x", false},
        {"https://my.kelmor-univ.ru/x", false},
        {"https://id.kelmor-univ.ru.evil.example/x", false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(dmrSameOrigin(QUrl(QString::fromLatin1(row.url)), base), row.same) << row.url;
}

// The cabinet client the application builds signs in through this client once and reuses
// the identity for its calls.
TEST(DmrSignInProviderTest, ACabinetCallSignsInOnce)
{
    FakeService cabinet("dmr", "127.0.0.3");
    FakeService university("ardenta", "127.0.0.2");
    FakeService identity("dmrIdentity", "127.0.0.8");
    FakeService web("dmrWeb", sandbox::kCabinetWebHost);
    // Only this fake is kept in a variable, because the test later asks it how many codes were
    // redeemed.
    const auto cabinetFake = DmrFake::install(cabinet);
    sandbox::ArdentaFake::install(university);
    DmrIdentityFake::install(identity);
    sandbox::installDmrWebRoutes(web);
    for (FakeService *service : {&cabinet, &university, &identity, &web})
        ASSERT_TRUE(service->start());
    kelmor::testing::TempAppDir dir;
    // Points the application's folders into the temporary directory. This is a setting for the
    // whole process, so it has to be in place before the container opens its database and is taken
    // back at the end.
    setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                           dir.filePath(QStringLiteral("tmp"))});
    {
        // The inner block ends the container, and all it built, before the folder setting is reset
        // below.
        state::ProviderContainer container;
        // Addresses, clock and secure store are replaced before the first read, so the providers
        // are built with them. The clock starts at the real time to agree with the expiry in the
        // fake's tokens.
        kelmor::testing::wire(container, {.ardenta = kelmor::testing::addressOf(university),
                                          .dmr = kelmor::testing::addressOf(cabinet),
                                          .dmrIdentity = kelmor::testing::addressOf(identity),
                                          .dmrWeb = kelmor::testing::addressOf(web),
                                          .scheduler = std::make_shared<FakeScheduler>(realNow()),
                                          .secureStore = std::make_shared<InMemorySecureStore>()});
        const auto scope = container.read(sessionScopeProvider);
        // The cabinet calls below are made under this snapshot, so the session must be active
        // first.
        const SessionSnapshot snapshot = scope->activate(kelmor::testing::kStudent);
        auto universityClient = container.read(ardentaApiClientProvider);
        // The only place where the test gives a login and password. The cabinet client is handed
        // neither and has to sign in with what the application itself holds after this.
        ASSERT_TRUE(runTask(universityClient->loginAndLoadProfile(kLogin, kPassword, false)));
        auto opened = runTask(container.read(appDatabaseProvider)->future());
        ASSERT_TRUE(opened);
        const auto store = opened.value();
        UserProfile own;
        own.id = kelmor::testing::kStudent;
        own.ownerStudentId = kelmor::testing::ownerOf(kelmor::testing::kStudent);
        // The stored profile supplies the record book number that the cabinet's student list is
        // checked against, so it must be the one the fake knows.
        own.studentNumber = kRecordBook;
        ASSERT_TRUE(store->writeTxn([&]() -> storage::StoreResult<Unit> {
            // A failed put is returned from the callback, so the transaction reports it and the
            // assertion around it stops the test.
            if (auto r = store->collection<UserProfile>().put(own); !r)
                return storage::StoreResult<Unit>::fail(r.error());
            return storage::storeOk();
        }));

        const auto client = container.read(dmrApiClientProvider);
        // The first call has to sign in. The second finds the identity from the first and must not
        // sign in again.
        for (int i = 0; i < 2; ++i) {
            auto info = runTask(client->json(snapshot, QStringLiteral("/lkstudent/student/GetStudentInfo/")));
            ASSERT_TRUE(info.isOk());
        }
        // Each sign-in redeems one code, so this number is the number of sign-ins.
        EXPECT_EQ(cabinetFake->codesRedeemed(), 1);
        EXPECT_EQ(web.requestCount(), 0u);
        // The database is closed while the container is still alive and before the temporary
        // folder goes away.
        store->close();
    }
    setAppDirectoryRoots(std::nullopt);
}
