// The Moodle token: loading the stored one, the silent fetch, the invalid-token retry,
// remember-me and logout.

#include "moodle_fixture.h"

#include "core/async/stale_session_exception.h"
#include "support/printers.h"

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;

namespace {

using kelmor::testing::kSiteInfo;

// Follows the Moodle token through its life: loaded from storage, fetched with the saved login,
// replaced when the site calls it invalid, and forgotten on clearing. Tests arrange the secure
// store and preferences, let a client act, then compare three places: the client's memory, the
// secure store and the fake site's request counts. No sign-in happens in a shared SetUp, so each
// test picks its own, with or without remember-me, or leaves it out.
class MoodleTokenTest : public kelmor::testing::MoodleFixture {
protected:
    std::string siteToken() { return moodle->tokenFor(kLogin.toStdString()); }
    // A missing entry reads as an empty string, so this cannot tell "absent" from "stored empty".
    QString storedToken() const { return secureStore->values().value(moodle_keys::wsToken); }

    void setPreferences(std::initializer_list<QString> keys)
    {
        // The value "old" is just a filler; tests look at whether the keys survive. A failed
        // assertion here leaves this helper, not the calling test.
        for (const QString &key : keys) {
            ASSERT_TRUE(runTask(preferences->setString(key, QStringLiteral("old"))).isOk());
        }
    }
    QStringList moodlePreferences() const
    {
        // The order is the one keys() gives, and callers compare whole lists, so an expected list
        // has to follow it.
        QStringList keys;
        for (const QString &key : preferences->keys())
            if (key.startsWith(QStringLiteral("moodle_")))
                keys << key;
        return keys;
    }
};

} // namespace

TEST_F(MoodleTokenTest, TheStoredTokenIsLoadedMigratedOrClearedByRememberMe)
{
    // An empty secure or legacy means that the copy is not written at all. In the expectations, an
    // empty secureAfter means no stored token, and an empty loaded means the client holds none.
    struct Case {
        const char *name;
        bool remember;
        QString secure;
        QString legacy;
        std::optional<QString> loaded;
        QString secureAfter;
    };
    const std::vector<Case> cases = {
        {"kept token", true, QStringLiteral("kept"), QString(), QStringLiteral("kept"), QStringLiteral("kept")},
        {"legacy copy moves into the secure storage", true, QString(), QStringLiteral("legacy"),
         QStringLiteral("legacy"), QStringLiteral("legacy")},
        {"the secure copy wins over a legacy one", true, QStringLiteral("kept"), QStringLiteral("legacy"),
         QStringLiteral("kept"), QStringLiteral("kept")},
        {"nothing stored", true, QString(), QString(), std::nullopt, QString()},
        {"remember-me off clears every copy", false, QStringLiteral("kept"), QStringLiteral("legacy"), std::nullopt,
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signIn(c.remember);
        // Edits a copy of the present values, so that entries other than the token, such as the
        // saved login, survive. Removing the token first keeps the previous case's one from
        // showing up in this case.
        QMap<QString, QString> values = secureStore->values();
        values.remove(moodle_keys::wsToken);
        if (!c.secure.isEmpty())
            values.insert(moodle_keys::wsToken, c.secure);
        secureStore->setValues(values);
        // Written in every case, so that the final check can tell a cleanup of the legacy token
        // alone from a cleanup of everything.
        setPreferences({moodle_keys::contextId, moodle_keys::userId});
        if (!c.legacy.isEmpty()) {
            ASSERT_TRUE(runTask(preferences->setString(moodle_keys::wsToken, c.legacy)).isOk());
        }

        // Created after the stores are prepared, because a stored token is loaded per client; the
        // wait makes sure loading is over before anything is compared.
        auto client = makeClient();
        runTask(client->waitForStoredToken());
        EXPECT_EQ(client->wsToken(), c.loaded);
        EXPECT_EQ(storedToken(), c.secureAfter);
        // The legacy copy always goes; the other two only when nothing may be remembered.
        const QStringList kept = c.remember ? QStringList{moodle_keys::contextId, moodle_keys::userId} : QStringList{};
        EXPECT_EQ(moodlePreferences(), kept);
    }
}

TEST_F(MoodleTokenTest, TenCallsWithoutATokenShareOneTokenRequest)
{
    signIn();
    // All ten calls are under way before the first is awaited; run one after another, the later
    // ones would simply find a token and prove nothing about sharing.
    std::vector<QCoro::Task<MoodleResult<Json>>> started;
    for (int i = 0; i < 10; ++i)
        started.push_back(client().transport()(kSiteInfo, {}, {}));
    for (auto &running : started)
        EXPECT_TRUE(runTask(std::move(running)).isOk());
    EXPECT_EQ(moodle->tokenRequests(), 1);
    // The token request is shared but the calls are not: the transport sends each of the ten by
    // itself, even with identical arguments.
    EXPECT_EQ(calls(kSiteInfo.toStdString()), 10u);
    EXPECT_EQ(client().wsToken(), QString::fromStdString(siteToken()));
    EXPECT_EQ(storedToken(), QString::fromStdString(siteToken()));
}

TEST_F(MoodleTokenTest, WithoutASavedLoginNoTokenAndNoRequest)
{
    // There is no signIn in this test, so the silent fetch has no login to send and gives up
    // before reaching the network, as the two zero counts below confirm.
    const MoodleResult<Json> result = call(kSiteInfo);
    ASSERT_TRUE(result.isError());
    EXPECT_FALSE(result.error().isApiFailure());
    EXPECT_EQ(result.error().toString(), QStringLiteral("Exception: Не удалось получить токен авторизации ЭОС"));
    // Converted like any caught error: a contract failure that keeps it as the cause.
    const ApiFailure converted = result.error().toApiFailure();
    EXPECT_EQ(converted.kind(), ApiFailureKind::contract);
    ASSERT_TRUE(converted.cause().has_value());
    EXPECT_EQ(converted.cause()->text, result.error().toString());
    EXPECT_EQ(moodle->tokenRequests(), 0);
    EXPECT_EQ(moodleService.requestCount(), 0u);
}

TEST_F(MoodleTokenTest, TokenEndpointRefusalsBecomeFailures)
{
    struct Case {
        const char *name;
        int status;
        std::string body;
        QString failure;
    };
    const std::vector<Case> cases = {
        {"rejected login", 200,
         R"({"error":"Invalid login, please try again","errorcode":"invalidlogin","stacktrace":null,"debuginfo":null,"reproductionlink":null})",
         QStringLiteral("ApiFailure(unauthorized): Moodle отклонил данные авторизации.")},
        {"an object without a token", 200, R"({"privatetoken":null})",
         QStringLiteral("ApiFailure(contract): Moodle вернул неожиданный ответ авторизации.")},
        {"a list", 200, "[]", QStringLiteral("ApiFailure(contract): Moodle вернул неожиданный ответ авторизации.")},
        {"a token that is a number", 200, R"({"token":42})",
         QStringLiteral("ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту.")},
        {"not JSON", 200, "<html>", QStringLiteral("ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту.")},
        {"service unavailable", 503, "", QStringLiteral("ApiFailure(server): Сервер временно недоступен.")},
    };
    // A saved login is needed, or the fetch would fail before reaching the token endpoint and no
    // row would be exercised.
    signIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes over the token endpoint for this case. The row is captured by value, so the
        // handler owns its status and body for as long as it stays registered.
        moodleService.route("POST", "/login/token.php", [c](const httplib::Request &, httplib::Response &res) {
            res.status = c.status;
            res.set_content(c.body, "application/json; charset=utf-8");
        });
        // A new client each time, so that no token or unfinished fetch carries over from the
        // previous row.
        auto fetched = runTask(makeClient()->fetchWsTokenSilently());
        ASSERT_TRUE(fetched.isError());
        EXPECT_EQ(fetched.error().toString(), c.failure);
    }
    // The real site refuses a wrong password the same way.
    moodle = sandbox::MoodleFake::install(moodleService);
    // The order matters: the login and the wrong password are written after the logout, so the
    // logout cannot remove them before the fetch reads them.
    ASSERT_TRUE(runTask(university->logout()).isOk());
    ASSERT_TRUE(runTask(secureStore->write(QStringLiteral("ardenta_user_login"), kLogin)).isOk());
    ASSERT_TRUE(runTask(secureStore->write(QStringLiteral("ardenta_user_password"), QStringLiteral("wrong"))).isOk());
    auto wrong = runTask(makeClient()->fetchWsTokenSilently());
    ASSERT_TRUE(wrong.isError());
    EXPECT_EQ(wrong.error().kind(), ApiFailureKind::unauthorized);
}

TEST_F(MoodleTokenTest, AnInvalidTokenIsReplacedOnceAndTheCallRetriedOnce)
{
    signIn();
    // The site never issued this token, so the first call is refused. That gives the two calls
    // counted below, the refused one and its retry, with one token request between them.
    secureStore->setValues([&] {
        auto values = secureStore->values();
        values.insert(moodle_keys::wsToken, QStringLiteral("revoked"));
        return values;
    }());
    setPreferences({moodle_keys::contextId, moodle_keys::userId});
    const MoodleResult<Json> renewed = call(kSiteInfo);
    ASSERT_TRUE(renewed.isOk()) << renewed.error().toString();
    EXPECT_EQ(calls(kSiteInfo.toStdString()), 2u);
    EXPECT_EQ(moodle->tokenRequests(), 1);
    EXPECT_EQ(storedToken(), QString::fromStdString(siteToken()));
    EXPECT_TRUE(moodlePreferences().isEmpty()) << "stored and cleared tokens take the user's ids with them";

    // The retry meets an invalid token again: unauthorized, and no third token.
    const MoodleFake::Reply invalid{200, "application/json; charset=utf-8",
                                    R"({"exception":"moodle_exception","errorcode":"invalidtoken","message":"Invalid token - token not found"})"};
    // Two replies are planned, one for the call and one for its retry. A further attempt would get
    // past them and succeed, which would break the checks below.
    moodle->planReply(kSiteInfo.toStdString(), invalid);
    moodle->planReply(kSiteInfo.toStdString(), invalid);
    const MoodleResult<Json> refused = call(kSiteInfo);
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().toString(), QStringLiteral("ApiFailure(unauthorized): Invalid token - token not found"));
    // The counts run on from the first half: token requests 1 + 1 = 2, calls 2 + 2 = 4.
    EXPECT_EQ(moodle->tokenRequests(), 2);
    EXPECT_EQ(calls(kSiteInfo.toStdString()), 4u);
    // Even the token just fetched for the retry is dropped once the site refuses it, from memory
    // and from the secure store.
    EXPECT_FALSE(client().wsToken().has_value());
    EXPECT_TRUE(storedToken().isEmpty());
}

TEST_F(MoodleTokenTest, ATokenFetchedAcrossClearSessionIsNeitherStoredNorReturned)
{
    signIn();
    // Shared with the handler, which can outlive this scope, and atomic because the handler waits
    // on the server's side while the test sets it.
    auto released = std::make_shared<std::atomic<bool>>(false);
    moodleService.route("POST", "/login/token.php", [this, released](const httplib::Request &, httplib::Response &res) {
        if (!moodleService.waitUntil([released]() { return released->load(); }))
            return;
        sandbox::replyJson(res, 200, R"({"token":"late","privatetoken":null})");
    });
    auto fetching = client().fetchWsTokenSilently();
    // The session is cleared only once the token request is at the site, so the reply is certain
    // to arrive after the clearing.
    ASSERT_TRUE(runUntil([this]() { return moodleService.requestCount() == 1; }));
    ASSERT_TRUE(runTask(client().clearSession()).isOk());
    // Set before the wake, because the woken handler checks the flag again and would go back to
    // waiting if it were still false.
    released->store(true);
    moodleService.wake();
    auto fetched = runTask(std::move(fetching));
    // A fetch overtaken by a clearing counts as a success without a token, so callers must check
    // the optional and not just isOk.
    ASSERT_TRUE(fetched.isOk());
    EXPECT_FALSE(fetched.value().has_value());
    EXPECT_FALSE(client().wsToken().has_value());
    EXPECT_TRUE(storedToken().isEmpty());
}

TEST_F(MoodleTokenTest, WithoutRememberMeTheTokenStaysInMemory)
{
    signIn(false);
    ASSERT_TRUE(call(kSiteInfo).isOk());
    EXPECT_EQ(client().wsToken(), QString::fromStdString(siteToken()));
    // Asks for the key itself and not its value, so an empty entry left behind would fail as well.
    EXPECT_FALSE(secureStore->values().contains(moodle_keys::wsToken));
}

TEST_F(MoodleTokenTest, ClearSessionEndsRunningCallsAndForgetsTheToken)
{
    signIn();
    // Puts a token in memory and in the store, so that clearing has something to remove, and
    // leaves the slow call as the one request outstanding.
    ASSERT_TRUE(call(kSiteInfo).isOk());
    auto held = moodle->hold("local_slow");
    moodle->function("local_slow", [](const MoodleFake::Call &, const MoodleFake::User &) { return MoodleFake::Json::object(); });
    auto running = client().transport()(QStringLiteral("local_slow"), {}, {});
    ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
    const qint64 generation = client().generation();
    ASSERT_TRUE(runTask(client().clearSession()).isOk());
    // The generation rises by exactly one per clearing; a running call can be recognised as
    // outdated by the number it started with.
    EXPECT_EQ(client().generation(), generation + 1);
    EXPECT_FALSE(client().wsToken().has_value());
    EXPECT_TRUE(storedToken().isEmpty());
    held->release();
    // The reply is released after the clearing and would have been a good one, yet the call ends
    // with the exception instead of delivering it.
    EXPECT_THROW(runTask(std::move(running)), StaleSessionException);
}
