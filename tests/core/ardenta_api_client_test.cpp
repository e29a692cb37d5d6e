// The university API client over real loopback HTTP against the fake university API.

#include "support/in_memory_secure_store.h"
#include "core/async/stale_session_exception.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/server_reachability.h"
#include "core/network/trusted_uri_policy.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "core/config/preferences.h"
#include "support/demo_student.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::FakeScheduler;
using kelmor::testing::runTask;

namespace {

using kelmor::testing::kLogin;
using kelmor::testing::kPassword;

// Each test gets its own loopback server with the fake installed, a fake clock, an in-memory store
// and a client wired to them. Tests change the server's behaviour by registering a route again
// after SetUp, and count on the newer handler to answer. They then run the client through runTask
// and compare counters, stored values or the request log.
class ArdentaClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = ArdentaFake::install(service);
        ASSERT_TRUE(service.start());
        endpoints = ServiceEndpoints::releaseDefaults();
        // The endpoints must point at the local server before makeClient runs, because the trust
        // policy is built from them as well as the client. The address is taken after start, once
        // the server is running.
        endpoints.ardenta = QUrl(QString::fromStdString(service.baseUrl()));
        scheduler = std::make_shared<FakeScheduler>();
        store = std::make_shared<InMemorySecureStore>();
        reachability = std::make_shared<ServerReachability>(scheduler);
        makeClient();
    }

    // Calling it again stands for a restart: the new client has no session in memory, while store,
    // clock and server carry on. prefs is read here, so a test that sets it must call this
    // afterwards. authFailures is not reset and adds up over clients.
    void makeClient()
    {
        ArdentaApiClient::Dependencies deps;
        deps.http = std::make_shared<HttpClient>(scheduler);
        deps.secureStore = store;
        deps.trustPolicy = std::make_shared<TrustedUriPolicy>(endpoints);
        deps.reachability = reachability;
        deps.scheduler = scheduler;
        deps.endpoints = endpoints;
        deps.prefs = prefs;
        client = std::make_unique<ArdentaApiClient>(deps);
        client->setOnAuthFailure([this]() { ++authFailures; });
    }

    // A failed ASSERT in a helper returns from the helper and not from the test, so the test goes
    // on with the failure recorded. remember defaults to true, which leaves the session in the
    // store.
    void signIn(bool remember = true)
    {
        auto result = runTask(client->loginAndLoadProfile(kLogin, kPassword, remember));
        ASSERT_TRUE(result.isOk()) << result.error().toString();
    }

    // Counts exact paths whatever the method, over the requests logged so far. Signing in already
    // loads the profiles, so tests compare with a count taken before the step they look at.
    std::size_t requestsTo(const std::string &path) const
    {
        std::size_t n = 0;
        for (const auto &r : service.requests())
            n += r.path == path;
        return n;
    }

    FakeService service{"ardenta", "127.0.0.2"};
    std::shared_ptr<ArdentaFake> fake;
    ServiceEndpoints endpoints;
    std::shared_ptr<FakeScheduler> scheduler;
    std::shared_ptr<InMemorySecureStore> store;
    std::shared_ptr<ServerReachability> reachability;
    std::shared_ptr<Preferences> prefs; // only where a test gives one
    std::unique_ptr<ArdentaApiClient> client;
    int authFailures = 0;
};

} // namespace

TEST_F(ArdentaClientTest, RememberedSignInStoresTheSessionAndPicksTheStudentProfile)
{
    // The first profile has no student id: the one that has it is chosen.
    service.route("GET", "/api/Student/GetProfiles", [this](const httplib::Request &req, httplib::Response &res) {
        // authorize is handed the response so that it can write a refusal itself; the handler adds
        // a body for an accepted token and nothing otherwise.
        if (fake->authorize(req, &res))
            sandbox::replyJson(res, 200,
                               R"([{"StudentId":0,"PersonId":1},{"StudentId":104233,"PersonId":90001,"Group":"ИВТ-21-1"}])");
    });
    store->setValues({{QStringLiteral("unrelated"), QStringLiteral("kept")}});
    signIn(true);
    EXPECT_EQ(client->studentId(), 104233);
    EXPECT_EQ(client->personId(), 90001);
    EXPECT_EQ(client->userGroup(), QStringLiteral("ИВТ-21-1"));
    EXPECT_FALSE(client->isTokenExpired());

    // What is stored is text: the ids as decimal digits and the expiry in a form that DateTime
    // parses back to the same moment. Comparing the parsed value leaves the exact format open.
    const auto stored = store->values();
    EXPECT_EQ(stored.value(ardenta_keys::login), kLogin);
    EXPECT_EQ(stored.value(ardenta_keys::password), kPassword);
    EXPECT_EQ(stored.value(ardenta_keys::accessToken), *client->accessToken());
    EXPECT_FALSE(stored.value(ardenta_keys::refreshToken).isEmpty());
    EXPECT_EQ(stored.value(ardenta_keys::studentId), QStringLiteral("104233"));
    EXPECT_EQ(stored.value(ardenta_keys::personId), QStringLiteral("90001"));
    EXPECT_EQ(stored.value(ardenta_keys::userGroup), QStringLiteral("ИВТ-21-1"));
    EXPECT_EQ(DateTime::tryParse(stored.value(ardenta_keys::expiresAt)), client->expiresAt());

    // Nothing of the session reaches the sandbox except over the wire it belongs to.
    const auto tokenRequest = service.requests().front();
    // The token request is the first in the log. No token exists at that point, so there is
    // nothing an Authorization header could rightly carry.
    EXPECT_EQ(tokenRequest.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(tokenRequest.hasHeader("Authorization"));
}

TEST_F(ArdentaClientTest, UnrememberedSignInWritesNothingAndClearsEarlierKeys)
{
    // Each session key is filled beforehand, as if left by an earlier remembered sign-in. That the
    // unrelated entry alone survives shows two things: the session's keys are removed without
    // emptying the store, and nothing of the new session is written. The student id is still known
    // to the client in memory.
    QMap<QString, QString> earlier;
    for (const QString &key : ardenta_keys::all())
        earlier.insert(key, QStringLiteral("old"));
    earlier.insert(QStringLiteral("unrelated"), QStringLiteral("kept"));
    store->setValues(earlier);

    signIn(false);
    EXPECT_EQ(store->values(), (QMap<QString, QString>{{QStringLiteral("unrelated"), QStringLiteral("kept")}}));
    EXPECT_EQ(client->studentId(), 48213);
}

// Three stages can fail: the password is refused, the account is accepted but has no student
// profile, or profiles arrive without a usable id. Each has its own text, so the message tells how
// far the sign-in came.
TEST_F(ArdentaClientTest, SignInFailuresCarryTheirTexts)
{
    auto wrong = runTask(client->loginAndLoadProfile(kLogin, QStringLiteral("nope"), true));
    ASSERT_TRUE(wrong.isError());
    EXPECT_TRUE(wrong.error().isAuthApiException());
    EXPECT_EQ(wrong.error().message(), QStringLiteral("Неверный логин или пароль"));
    EXPECT_FALSE(client->hasSession());

    auto teacher = runTask(client->loginAndLoadProfile(QStringLiteral("teacher.petrov"), kPassword, true));
    ASSERT_TRUE(teacher.isError());
    EXPECT_EQ(teacher.error().message(),
              QStringLiteral("Профили студента не найдены. Возможно, аккаунт не является студенческим."));

    service.route("GET", "/api/Student/GetProfiles", [](const httplib::Request &, httplib::Response &res) {
        // The list is not empty, but neither 0 nor "abc" is a usable id, so the expected text
        // speaks of the id and not of missing profiles.
        sandbox::replyJson(res, 200, R"([{"StudentId": 0}, {"studentId": "abc"}])");
    });
    auto noId = runTask(client->loginAndLoadProfile(kLogin, kPassword, true));
    ASSERT_TRUE(noId.isError());
    EXPECT_EQ(noId.error().message(), QStringLiteral("Не удалось определить ID студента. Попробуйте войти повторно."));
}

TEST_F(ArdentaClientTest, IdenticalConcurrentGetsShareOneRequest)
{
    signIn();
    const std::size_t before = requestsTo("/api/Student/GetProfiles");
    // Both requests are started before either is awaited, so the second finds the first still
    // running. Awaiting one before starting the other would give two requests.
    auto first = client->get(QStringLiteral("/api/Student/GetProfiles"));
    auto second = client->get(QStringLiteral("/api/Student/GetProfiles"));
    auto a = runTask(std::move(first));
    auto b = runTask(std::move(second));
    ASSERT_TRUE(a.isOk());
    ASSERT_TRUE(b.isOk());
    EXPECT_EQ(a.value().body, b.value().body);
    EXPECT_EQ(requestsTo("/api/Student/GetProfiles"), before + 1);

    // Sharing ends with the request: a later identical get goes to the server again, so answers
    // are not cached.
    ASSERT_TRUE(runTask(client->get(QStringLiteral("/api/Student/GetProfiles"))).isOk());
    EXPECT_EQ(requestsTo("/api/Student/GetProfiles"), before + 2);

    // A path without the leading slash is refused before anything is sent, so the count stays
    // where it was.
    auto relative = runTask(client->get(QStringLiteral("api/Student/GetProfiles")));
    ASSERT_TRUE(relative.isError());
    EXPECT_EQ(relative.error().message(), QStringLiteral("Ardenta API принимает только абсолютный путь от корня."));
    EXPECT_EQ(requestsTo("/api/Student/GetProfiles"), before + 2);
}

TEST_F(ArdentaClientTest, UnauthorizedAnswersRefreshOnceOrEndTheSessionOnce)
{
    signIn();
    // The server forgot the token: one refresh, then the retry succeeds.
    fake->expireAccessTokens();
    // The client is not told of the expiry: the caller sees the final success, and no failure is
    // reported.
    auto refreshed = runTask(client->get(QStringLiteral("/api/Student/GetProfiles")));
    ASSERT_TRUE(refreshed.isOk()) << refreshed.error().toString();
    EXPECT_EQ(fake->refreshesServed(), 1);
    EXPECT_EQ(authFailures, 0);

    // A route that refuses every token: one refresh, a second 401, the session ends once.
    service.route("GET", "/api/Student/Secret", [](const httplib::Request &, httplib::Response &res) {
        sandbox::replyJson(res, 401, "{}");
    });
    auto ended = runTask(client->get(QStringLiteral("/api/Student/Secret")));
    ASSERT_TRUE(ended.isError());
    EXPECT_TRUE(ended.error().isAuthApiException());
    EXPECT_EQ(ended.error().message(), QStringLiteral("Сессия истекла. Войдите снова."));
    // Queued events are run before the count is read, so a second report waiting in the event
    // queue would show up here.
    kelmor::testing::drainEvents();
    EXPECT_EQ(authFailures, 1);
}

TEST_F(ArdentaClientTest, TransportFailureDuringRenewalKeepsTheSession)
{
    signIn();
    const QString token = *client->accessToken();
    fake->expireAccessTokens();
    // Both ways to a new token, refresh and sign-in, answer 503. That says nothing about the
    // credentials, so the caller gets a server failure while the session and the student id stay.
    // Refusals from both, as in a later test, do end it.
    auto down = [](const httplib::Request &, httplib::Response &res) { sandbox::replyJson(res, 503, "{}"); };
    service.route("POST", "/api/Auth/RefreshToken", down);
    service.route("POST", "/api/Auth/GetToken", down);

    auto result = runTask(client->get(QStringLiteral("/api/Student/GetProfiles")));
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error().kind(), ApiFailureKind::server);
    kelmor::testing::drainEvents();
    EXPECT_EQ(authFailures, 0) << "a flaky server must never end the session";
    EXPECT_EQ(client->studentId(), 48213);
}

TEST_F(ArdentaClientTest, ConcurrentUnauthorizedAnswersShareOneRefresh)
{
    signIn();
    fake->expireAccessTokens();
    service.route("GET", "/api/Student/A", [this](const httplib::Request &req, httplib::Response &res) {
        if (fake->authorize(req, &res))
            sandbox::replyJson(res, 200, "[]");
    });
    // The two paths must differ, because identical gets would share one request and produce a
    // single 401. Here both are refused with the old token, and without a common refresh the fake
    // would count two.
    auto a = client->get(QStringLiteral("/api/Student/A"));
    auto b = client->get(QStringLiteral("/api/Student/GetProfiles"));
    EXPECT_TRUE(runTask(std::move(a)).isOk());
    EXPECT_TRUE(runTask(std::move(b)).isOk());
    EXPECT_EQ(fake->refreshesServed(), 1);
}

TEST_F(ArdentaClientTest, ClearingTheSessionDuringAGetEndsItStale)
{
    signIn();
    // The promise holds the server's answer back until the session is cleared, which fixes the
    // order of the two. A shared_future is used because the handler is stored as a copyable
    // function, and a plain future cannot be copied.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    service.route("GET", "/api/Student/Slow", [released](const httplib::Request &, httplib::Response &res) {
        released.wait();
        sandbox::replyJson(res, 200, "[]");
    });
    auto pending = client->get(QStringLiteral("/api/Student/Slow"));
    // Waits until the slow request has reached the server: the requests made by the sign-in plus
    // one. The wait is cut into 10 ms pieces with events processed in between, since the client
    // needs this thread's event loop to make progress.
    while (!service.waitForRequests(requestsTo("/api/Auth/GetToken") + requestsTo("/api/Student/GetProfiles") + 1,
                                    std::chrono::milliseconds(10)))
        QCoreApplication::processEvents();
    client->clearRuntimeSession();
    release.set_value();
    // The server answers 200, but for a session that is gone, so the task throws instead of
    // returning a result the caller might use.
    EXPECT_THROW(runTask(std::move(pending)), StaleSessionException);
    EXPECT_FALSE(client->hasSession());
}

TEST_F(ArdentaClientTest, ExpiryFollowsTheTokenAnswer)
{
    // The fake clock stands still unless a test moves it, so one reading serves as the base for
    // the expected times.
    const DateTime now = scheduler->now();
    struct Case {
        const char *answer;
        DateTime expected;
    };
    // A positive ExpiresIn counts from now: 3600 gives an hour later. With 0 the ExpiresDateTime
    // decides, read as local time because it names no zone. A date in the past or one that cannot
    // be parsed falls back to 1800 seconds.
    const QList<Case> cases = {
        {R"({"AccessToken":"a","ExpiresIn":3600})", now.add(hours(1))},
        {R"({"AccessToken":"a","ExpiresIn":0,"ExpiresDateTime":"2030-01-01T00:00:00"})", DateTime::local(2030, 1, 1)},
        {R"({"AccessToken":"a","ExpiresDateTime":"2000-12-31T00:00:00"})", now.add(seconds(1800))},
        {R"({"AccessToken":"a","ExpiresDateTime":"soon"})", now.add(seconds(1800))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string body = c.answer;
        service.route("POST", "/api/Auth/GetToken", [body](const httplib::Request &, httplib::Response &res) {
            sandbox::replyJson(res, 200, body);
        });
        auto tokens = runTask(client->authenticate(kLogin, kPassword, false));
        ASSERT_TRUE(tokens.isOk()) << tokens.error().toString();
        ASSERT_TRUE(client->expiresAt().has_value());
        EXPECT_TRUE(client->expiresAt()->isAtSameMomentAs(c.expected)) << client->expiresAt()->toIso8601String();
    }

    // 60 s of margin: 61 s ahead is fresh, 59 s ahead is already expired.
    service.route("POST", "/api/Auth/GetToken", [](const httplib::Request &, httplib::Response &res) {
        sandbox::replyJson(res, 200, R"({"AccessToken":"a","ExpiresIn":120})");
    });
    ASSERT_TRUE(runTask(client->authenticate(kLogin, kPassword, false)).isOk());
    scheduler->advanceBy(seconds(59));
    EXPECT_FALSE(client->isTokenExpired());
    scheduler->advanceBy(seconds(2));
    EXPECT_TRUE(client->isTokenExpired());

    service.route("POST", "/api/Auth/GetToken", [](const httplib::Request &, httplib::Response &res) {
        sandbox::replyJson(res, 200, R"({"AccessToken":"","ExpiresIn":120})");
    });
    auto invalid = runTask(client->authenticate(kLogin, kPassword, false));
    ASSERT_TRUE(invalid.isError());
    EXPECT_EQ(invalid.error().message(), QStringLiteral("Сервер вернул некорректный ответ авторизации."));
}

TEST_F(ArdentaClientTest, RestoreAndStoredStateFollowWhatIsRemembered)
{
    // Only the credentials: a silent sign-in restores the session.
    store->setValues({{ardenta_keys::login, kLogin}, {ardenta_keys::password, kPassword}});
    EXPECT_TRUE(runTask(client->hasStoredAuthState()));
    // No id is stored before the sign-in; the silent sign-in writes it, and it can then be read
    // back from the store.
    EXPECT_EQ(runTask(client->loadStoredStudentId()), std::nullopt);
    EXPECT_TRUE(runTask(client->restoreSession()));
    EXPECT_EQ(client->studentId(), 48213);
    EXPECT_EQ(runTask(client->loadStoredStudentId()), 48213);

    // A stored, still valid token restores without signing in again.
    const int issued = fake->tokensIssued();
    // The new client starts without a session, so what it restores has to come from the store. The
    // unchanged count of issued tokens shows that the stored one is reused.
    makeClient();
    EXPECT_TRUE(runTask(client->restoreSession()));
    EXPECT_EQ(fake->tokensIssued(), issued);
    EXPECT_TRUE(runTask(client->get(QStringLiteral("/api/Student/GetProfiles"))).isOk());

    // Nothing stored.
    store->setValues({});
    makeClient();
    EXPECT_FALSE(runTask(client->hasStoredAuthState()));
    EXPECT_FALSE(runTask(client->restoreSession()));
    EXPECT_EQ(client->lastError(), QStringLiteral("Сохраненные данные для входа отсутствуют. Войдите снова."));

    // A refresh token alone counts as a stored sign-in, since a session can be renewed from it. A
    // login without its password and a bare student id do not.
    struct StateCase {
        QMap<QString, QString> stored;
        bool expected;
    };
    const QList<StateCase> states = {
        {{{ardenta_keys::refreshToken, QStringLiteral("r")}}, true},
        {{{ardenta_keys::login, kLogin}}, false},
        {{{ardenta_keys::studentId, QStringLiteral("5")}}, false},
    };
    for (const StateCase &c : states) {
        store->setValues(c.stored);
        EXPECT_EQ(runTask(client->hasStoredAuthState()), c.expected);
    }
    store->setValues({{ardenta_keys::studentId, QStringLiteral("5")}});
    EXPECT_EQ(runTask(client->loadStoredStudentId()), std::nullopt) << "a stored id alone is not remembered";
    // With the store's operations failing, both calls answer false instead of passing the error
    // on, so a locked store looks like one without a session.
    store->failOperations(InMemorySecureStore::everyOperation, QStringLiteral("locked"));
    EXPECT_FALSE(runTask(client->hasStoredAuthState()));
    EXPECT_FALSE(runTask(client->restoreSession()));
}

TEST_F(ArdentaClientTest, ClearingTheStoredSessionRemovesEveryKeyItCan)
{
    QMap<QString, QString> stored;
    for (const QString &key : ardenta_keys::all())
        stored.insert(key, QStringLiteral("v"));
    store->setValues(stored);
    // The first key in the clearing order is locked: the password and tokens after it
    // must still go, and the failure is still reported.
    store->failRemoving(ardenta_keys::all().first(), QStringLiteral("locked"));
    EXPECT_TRUE(runTask(client->clearStoredSession()).isError());
    // The locked key is the one left, which shows that clearing goes on to the other keys after a
    // failure.
    EXPECT_EQ(store->values().keys(), QStringList{ardenta_keys::all().first()});
    store->clearFailures();
    EXPECT_TRUE(runTask(client->clearStoredSession()).isOk());
    EXPECT_TRUE(store->values().isEmpty());
}

// The note in the preferences lets a start skip the keychain only while the keychain holds
// nothing of the session: it turns true before the first key is written (even when the
// write then fails) and false only after a logout removed every key.
TEST_F(ArdentaClientTest, TheKeychainNoteIsFalseOnlyWhileTheKeychainHoldsNothing)
{
    kelmor::testing::TempAppDir dir;
    prefs = kelmor::testing::openPreferences(dir.filePath(QStringLiteral("prefs.json")));
    ASSERT_TRUE(prefs);
    // The client from SetUp was built without preferences, so it has to be built again to get
    // them.
    makeClient();
    EXPECT_EQ(client->keychainInUse(), std::nullopt) << "no note before one is made";
    runTask(client->noteKeychainUnused());
    EXPECT_EQ(client->keychainInUse(), false);

    // Writes alone fail here, so the sign-in gets past the server and stops at the store. The note
    // has to be true even if nothing was stored, because a false one would hide whatever did get
    // written.
    store->failOperations(InMemorySecureStore::Operation::write, QStringLiteral("locked"));
    EXPECT_TRUE(runTask(client->loginAndLoadProfile(kLogin, kPassword, true)).isError());
    EXPECT_EQ(client->keychainInUse(), true) << "a write that may have half-happened counts";
    store->clearFailures();
    EXPECT_TRUE(runTask(client->clearStoredSession()).isOk());
    EXPECT_EQ(client->keychainInUse(), false);

    signIn(true);
    EXPECT_EQ(client->keychainInUse(), true);
    // noteKeychainUnused sets a note where none exists; one that is already true stays.
    runTask(client->noteKeychainUnused());
    EXPECT_EQ(client->keychainInUse(), true) << "a later store does not overrule a sign-in";
    store->failRemoving(ardenta_keys::password, QStringLiteral("locked"));
    EXPECT_TRUE(runTask(client->logout()).isError());
    EXPECT_EQ(client->keychainInUse(), true) << "the password is still there";
    store->clearFailures();
    EXPECT_TRUE(runTask(client->logout()).isOk());
    EXPECT_EQ(client->keychainInUse(), false);

    // The note is on disk for the next start.
    auto reopened = Preferences::open(prefs->filePath());
    ASSERT_TRUE(reopened.isOk());
    EXPECT_EQ(reopened.value()->getBool(ardenta_keys::keychainInUse), false);
}

TEST_F(ArdentaClientTest, SignInTransportFailuresAreExplained)
{
    service.route("POST", "/api/Auth/GetToken", [this](const httplib::Request &, httplib::Response &) {
        service.waitUntilCancelled();
    });
    // Lets the fake clock run on while I/O is pending, so the client's time limit passes without
    // the test advancing it by hand.
    scheduler->setAdvanceDuringIo(true);
    auto timedOut = runTask(client->loginAndLoadProfile(kLogin, kPassword, true));
    ASSERT_TRUE(timedOut.isError());
    EXPECT_TRUE(timedOut.error().isApiTransportException());
    EXPECT_EQ(timedOut.error().kind(), ApiFailureKind::timeout);
    const QString host = endpoints.ardenta.host();
    EXPECT_EQ(timedOut.error().message(),
              QStringLiteral("Сервер авторизации не ответил вовремя. Интернет может работать, но текущий маршрут до ")
                  + host + QStringLiteral(" недоступен. Если включен VPN или прокси, отключите его или выберите российский маршрут."));

    // These messages are built from error values, without a request. The operation is inserted as
    // it is after the words for "during", so it has to be given in the genitive, as in "обновления
    // сессии". The last case also appends the error's own text.
    struct Case {
        TransportError error;
        QString operation;
        QString expected;
    };
    const QList<Case> cases = {
        {TransportError::hostLookupFailed(QStringLiteral("x")), QStringLiteral("обновления сессии"),
         QStringLiteral("Не удалось подключиться к ") + host
             + QStringLiteral(" во время обновления сессии. Проверьте интернет. Если используете VPN или прокси, попробуйте отключить его или выбрать российский маршрут.")},
        {TransportError::handshake(QStringLiteral("bad")), QStringLiteral("авторизации"),
         QStringLiteral("Ошибка защищенного соединения во время авторизации. Если используете VPN или прокси, попробуйте отключить его.")},
        {TransportError::httpClient(QStringLiteral("HttpException: Request aborted")), QStringLiteral("загрузки профиля"),
         QStringLiteral("Сбой сети во время загрузки профиля: HttpException: Request aborted")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(client->buildTransportMessage(c.operation, ApiFailure::fromException(c.error)), c.expected);
}

TEST(ArdentaErrorTextTest, ErrorAnswersGiveTheServerMessageOrTheStatusText)
{
    struct Case {
        int status;
        QByteArray body;
        QString expected;
    };
    // The server's text wins if it is a non-empty string under Message or message; an empty or
    // null Message is passed over. Otherwise the status decides, and one without a text of its
    // own, such as 402, is shown by number. An empty body, broken JSON and an array lead there
    // too.
    const QList<Case> cases = {
        {401, R"({"Message":""})", QStringLiteral("Неверный логин или пароль")},
        {400, R"({"message":"Логин заблокирован"})", QStringLiteral("Логин заблокирован")},
        {400, R"({"Message":null,"message":"Второй"})", QStringLiteral("Второй")},
        {402, "", QStringLiteral("Ошибка HTTP 402")},
        {500, "not json", QStringLiteral("Ошибка сервера. Попробуйте позже")},
        {403, R"(["Message"])", QStringLiteral("Доступ запрещён")},
    };
    for (const Case &c : cases) {
        HttpResponse response;
        response.statusCode = c.status;
        response.body = c.body;
        EXPECT_EQ(ArdentaApiClient::parseError(response), c.expected) << c.body.toStdString();
    }
}

TEST_F(ArdentaClientTest, RefreshRefusedFallsBackToSilentReLoginAndTheOldGetEndsStale)
{
    signIn();
    fake->expireAccessTokens();
    fake->revokeRefreshTokens();
    const qint64 generation = client->generation();
    // The refused refresh leads to a silent sign-in, and the generation rises. The get was started
    // under the older one, so it throws although a working session exists; a new get then
    // succeeds, and no end of session is reported.
    EXPECT_THROW(runTask(client->get(QStringLiteral("/api/Student/GetProfiles"))), StaleSessionException);
    EXPECT_GT(client->generation(), generation);
    EXPECT_EQ(authFailures, 0);
    EXPECT_TRUE(runTask(client->get(QStringLiteral("/api/Student/GetProfiles"))).isOk());
}

TEST_F(ArdentaClientTest, RefreshAndReLoginBothRefusedEndTheSessionOnce)
{
    signIn();
    // The password was changed elsewhere: the refresh is refused and so is the re-login.
    fake->expireAccessTokens();
    fake->revokeRefreshTokens();
    // Replaced after signIn, which still needed the fake's own route. A 401 here is a clear
    // refusal of the credentials, unlike a 503, so the session ends.
    service.route("POST", "/api/Auth/GetToken", [](const httplib::Request &, httplib::Response &res) {
        sandbox::replyJson(res, 401, R"({"Message":"Неверный логин или пароль"})");
    });
    auto ended = runTask(client->get(QStringLiteral("/api/Student/GetProfiles")));
    ASSERT_TRUE(ended.isError());
    EXPECT_TRUE(ended.error().isAuthApiException());
    EXPECT_EQ(ended.error().message(), QStringLiteral("Сессия истекла. Войдите снова."));
    kelmor::testing::drainEvents();
    EXPECT_EQ(authFailures, 1);
}

TEST_F(ArdentaClientTest, ARefusedFreshTokenSignsInOnceAndEndsTheSessionOnce)
{
    signIn();
    // Every token is refused, even the one a silent re-login gets; the refresh is refused
    // too. The re-login's own profile load must not renew again.
    fake->refuseAllBearerTokens(true);
    fake->revokeRefreshTokens();
    const int signIns = fake->signInAttempts();
    const int refreshes = fake->refreshAttempts();

    // After the first round the fake has seen one new sign-in and one refresh, after the second
    // still one sign-in but two refreshes. The failure count stays at 1, so the callback is not
    // run twice for the same ended session.
    for (int request = 1; request <= 2; ++request) {
        SCOPED_TRACE(request);
        auto ended = runTask(client->get(QStringLiteral("/api/Student/GetProfiles")));
        ASSERT_TRUE(ended.isError());
        EXPECT_TRUE(ended.error().isAuthApiException());
        EXPECT_EQ(ended.error().message(), QStringLiteral("Сессия истекла. Войдите снова."));
        kelmor::testing::drainEvents();
        // The second request refreshes with the re-login's token and is refused again; the
        // session it reports ended is the one already reported.
        EXPECT_EQ(fake->signInAttempts() - signIns, 1);
        EXPECT_EQ(fake->refreshAttempts() - refreshes, request);
        EXPECT_EQ(authFailures, 1);
    }
}

TEST_F(ArdentaClientTest, PostSendsJsonWithTheTokenAndRenewsOnceAfterA401)
{
    signIn();
    service.route("POST", "/api/Echo", [this](const httplib::Request &req, httplib::Response &res) {
        if (fake->authorize(req, &res))
            sandbox::replyJson(res, 200, req.body.empty() ? std::string("{}") : req.body);
    });
    service.route("POST", "/api/Missing", [this](const httplib::Request &req, httplib::Response &res) {
        if (fake->authorize(req, &res))
            sandbox::replyJson(res, 404, R"({"Message":"нет"})");
    });
    struct Case {
        std::optional<Json> body;
        std::string sent;
    };
    // Bodies are compared byte by byte: keys stay in the order they were added, and 85.0 keeps its
    // decimal. Without a body nothing is sent, yet the Content-Type header stays.
    const QList<Case> cases = {
        {Json{{"Name", "Анна"}, {"Count", 2}, {"Ball", 85.0}}, R"({"Name":"Анна","Count":2,"Ball":85.0})"},
        {std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        auto answer = runTask(client->post(QStringLiteral("/api/Echo"), c.body));
        ASSERT_TRUE(answer.isOk()) << answer.error().toString();
        const auto sent = service.requests().back();
        EXPECT_EQ(sent.body, c.sent);
        EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(sent.header("Accept"), "application/json");
        EXPECT_EQ(sent.header("Authorization"), "Bearer " + client->accessToken()->toStdString());
    }

    // The server forgot the token: one refresh, and the same body goes again with the new one.
    const QString oldToken = *client->accessToken();
    fake->expireAccessTokens();
    const std::size_t before = requestsTo("/api/Echo");
    auto renewed = runTask(client->post(QStringLiteral("/api/Echo"), Json{{"Id", 7}}));
    ASSERT_TRUE(renewed.isOk()) << renewed.error().toString();
    EXPECT_EQ(renewed.value().body, QByteArray(R"({"Id":7})"));
    // One refused request and one repeat. The echoed body shows that the repeat carried the same
    // content, and the last Authorization header that it used the new token.
    EXPECT_EQ(requestsTo("/api/Echo"), before + 2);
    EXPECT_EQ(fake->refreshesServed(), 1);
    EXPECT_NE(*client->accessToken(), oldToken);
    EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer " + client->accessToken()->toStdString());

    // A 404 is an answer about the route, not the token: it gets its own kind and leaves the
    // session alone.
    auto missing = runTask(client->post(QStringLiteral("/api/Missing")));
    ASSERT_TRUE(missing.isError());
    EXPECT_EQ(missing.error().kind(), ApiFailureKind::notFound);
    EXPECT_EQ(missing.error().statusCode(), 404);
    kelmor::testing::drainEvents();
    EXPECT_EQ(authFailures, 0);
}

TEST_F(ArdentaClientTest, UploadStreamsTheFileAndRenewsOnceAfterA401)
{
    kelmor::testing::TempAppDir dir;
    ASSERT_TRUE(dir.writeFile(QStringLiteral("Зачётка.pdf"), "%PDF-1.4 scan"));
    const QString filePath = dir.filePath(QStringLiteral("Зачётка.pdf"));
    signIn();
    service.route("POST", "/api/Upload", [this](const httplib::Request &req, httplib::Response &res) {
        if (fake->authorize(req, &res))
            sandbox::replyJson(res, 200, R"({"Id":1})");
    });

    struct Case {
        QString fileName;
        std::string sent;
    };
    const QList<Case> cases = {
        {QString(), "Зачётка.pdf"}, // the last segment of the path
        {QStringLiteral("scan.pdf"), "scan.pdf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        auto done = runTask(client->postMultipartFile(QStringLiteral("/api/Upload"), c.fileName, filePath));
        ASSERT_TRUE(done.isOk()) << done.error().toString();
        const auto sent = service.requests().back();
        ASSERT_EQ(sent.files.count("file"), 1u);
        const auto &part = sent.files.find("file")->second;
        EXPECT_EQ(part.filename, c.sent);
        EXPECT_EQ(part.content, "%PDF-1.4 scan");
        EXPECT_EQ(part.content_type, "application/octet-stream");
        EXPECT_EQ(sent.header("Authorization"), "Bearer " + client->accessToken()->toStdString());
        EXPECT_EQ(sent.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    }

    // The server forgot the token: one refresh, and the file goes once more with the new one.
    fake->expireAccessTokens();
    const std::size_t before = requestsTo("/api/Upload");
    auto renewed = runTask(client->postMultipartFile(QStringLiteral("/api/Upload"), QString(), filePath));
    ASSERT_TRUE(renewed.isOk()) << renewed.error().toString();
    EXPECT_EQ(requestsTo("/api/Upload"), before + 2);
    EXPECT_EQ(fake->refreshesServed(), 1);
    const auto retried = service.requests().back();
    EXPECT_EQ(retried.header("Authorization"), "Bearer " + client->accessToken()->toStdString());
    // The complete content again: the repeat sends the file from its start and does not continue
    // where the first attempt ended.
    EXPECT_EQ(retried.files.find("file")->second.content, "%PDF-1.4 scan");

    // A second 401 after the refresh ends the session, once.
    fake->refuseAllBearerTokens(true);
    auto ended = runTask(client->postMultipartFile(QStringLiteral("/api/Upload"), QString(), filePath));
    ASSERT_TRUE(ended.isError());
    EXPECT_TRUE(ended.error().isAuthApiException());
    kelmor::testing::drainEvents();
    EXPECT_EQ(authFailures, 1);

    // With tokens accepted again, the failure comes from the missing file and not from a refusal.
    // It is reported as contract, a kind separate from server and timeout.
    fake->refuseAllBearerTokens(false);
    auto absent = runTask(client->postMultipartFile(QStringLiteral("/api/Upload"), QString(), dir.filePath("nope.pdf")));
    ASSERT_TRUE(absent.isError());
    EXPECT_EQ(absent.error().kind(), ApiFailureKind::contract);
}

TEST_F(ArdentaClientTest, AnUploadHasTwoMinutesForItsAnswer)
{
    kelmor::testing::TempAppDir dir;
    ASSERT_TRUE(dir.writeFile(QStringLiteral("big.pdf"), QByteArray(64 * 1024, 'x')));
    signIn();
    service.route("POST", "/api/Upload", [this](const httplib::Request &, httplib::Response &) {
        service.waitUntilCancelled();
    });
    auto pending = client->postMultipartFile(QStringLiteral("/api/Upload"), QString(), dir.filePath(QStringLiteral("big.pdf")));
    // The request must be at the server before time moves; an earlier advance could pass before
    // the limit has started to run.
    ASSERT_TRUE(kelmor::testing::runUntil([this]() { return requestsTo("/api/Upload") == 1; }));

    // Far past the 20 s of a plain request, the upload is still waiting.
    scheduler->advanceBy(ArdentaApiClient::uploadTimeLimit - seconds(1));
    kelmor::testing::drainEvents();
    EXPECT_FALSE(pending.isReady());

    // This second makes the advanced time equal to the limit, which is already enough for the
    // timeout. A timeout says nothing about the token, so no end of session is reported.
    scheduler->advanceBy(seconds(1));
    auto timedOut = runTask(std::move(pending));
    ASSERT_TRUE(timedOut.isError());
    EXPECT_EQ(timedOut.error().kind(), ApiFailureKind::timeout);
    kelmor::testing::drainEvents();
    EXPECT_EQ(authFailures, 0);
}
