// The live teacher repository's Moodle side over loopback HTTP: the connection at sign-in,
// the token connection and its checks, the transport's error and warning rules, and the
// reads built on it.

#include "teacher_app/data/teacher_live_replies.h"
#include "teacher_app/teacher_live_test_support.h"

#include <functional>

namespace kelmor::teacher::test {
namespace {

using sandbox::MoodleFake;
using Json = nlohmann::ordered_json;

// Expected failure texts, handed to isApiFailure together with a failure kind. They are written
// out here, so a change of wording in the repository needs the same change here. This one covers
// two cases: a token refused before anything is sent, and a site information answer of the wrong
// shape.
const QString kConnectionContract = QStringLiteral("ЭОС вернула неполные данные подключения. Повторите вход в ЭОС.");
// Expected both when a signed-in repository meets another user's token and when a fresh one is
// told which user to expect.
const QString kOtherAccount =
    QStringLiteral("В ЭОС выбран другой аккаунт. Войдите в прежний аккаунт; сохранённые данные не изменены.");
// Goes with the kind forbidden when an answer carries warnings that its contents do not explain.
const QString kWarnings = QStringLiteral("Moodle вернул неполные данные с предупреждениями. Проверьте права на курс.");
// One text for every malformed calendar, whether a single entry is wrong, the list is absent or it
// holds too many rows.
const QString kCalendarContract =
    QStringLiteral("Moodle вернул неполный или некорректный календарь курса. Повторите обновление.");

// Success without a value, returned by a session listener that accepts the session it is given.
TeacherResult<std::monostate> ok()
{
    return TeacherResult<std::monostate>::ok();
}

// How many records a read gave, or its failure.
template <typename T>
TeacherResult<std::size_t> sizeOf(const TeacherResult<std::vector<T>> &read)
{
    // The failure is passed on unchanged, because the bounds test compares it whole with the
    // expected one.
    if (read.isError())
        return TeacherResult<std::size_t>::fail(read.error());
    // Reducing each list to its size lets reads with different record types share one function
    // type in a table.
    return TeacherResult<std::size_t>::ok(read.value().size());
}

// Adds a call filter to the base fixture, which supplies the fake site, its HTTP service and the
// repositories. Tests that need a working connection start from signedIn(); tests of the
// connection itself start from repository() or from a stored session.
class LiveTeacherMoodleTest : public LiveTeacherTest {
protected:
    // The calls of `function` the site received.
    std::vector<MoodleFake::Call> callsOf(const std::string &function) const
    {
        // The result holds copies in the order of calls(), so later traffic does not change it and
        // back() serves as the newest call. It may be empty, so a test must have made such a call
        // before it takes back().
        std::vector<MoodleFake::Call> found;
        for (const MoodleFake::Call &call : moodle->calls())
            if (call.function == function)
                found.push_back(call);
        return found;
    }
};

TEST_F(LiveTeacherMoodleTest, ThePublicConfigurationDecidesTheConnectionIssueAtSignIn)
{
    enum class Token { requested, notRequested };
    // Two issues are told apart. A value of the wrong type or outside the accepted ones gives
    // "contract", while a well-formed value that switches the site off gives
    // "service_unavailable". So enablewebservices false means unavailable, but the text "1" is a
    // contract issue, even though it reads like "on".
    const struct {
        const char *name;
        const char *config; // members over the defaults; "error" makes the site fail
        std::optional<QString> issue;
        Token token;
    } cases[] = {
        {"standard", "{}", std::nullopt, Token::requested},
        {"browser login type still asks for a token", R"({"typeoflogin":2})", std::nullopt, Token::requested},
        {"embedded login type", R"({"typeoflogin":3})", std::nullopt, Token::requested},
        {"unknown login type", R"({"typeoflogin":4})", QStringLiteral("contract"), Token::notRequested},
        {"login type as text", R"({"typeoflogin":"1"})", QStringLiteral("contract"), Token::notRequested},
        {"login type missing", R"({"typeoflogin":null})", QStringLiteral("contract"), Token::notRequested},
        {"mobile service off", R"({"enablemobilewebservice":0})", QStringLiteral("service_unavailable"),
         Token::notRequested},
        {"web services off", R"({"enablewebservices":false})", QStringLiteral("service_unavailable"), Token::notRequested},
        {"web services flag as text", R"({"enablewebservices":"1"})", QStringLiteral("contract"), Token::notRequested},
        {"maintenance", R"({"maintenanceenabled":1})", QStringLiteral("service_unavailable"), Token::notRequested},
        {"maintenance as true", R"({"maintenanceenabled":true})", QStringLiteral("service_unavailable"),
         Token::notRequested},
        {"error", "error", QStringLiteral("service_unavailable"), Token::notRequested},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each row keeps the counts of token and configuration requests from adding
        // up, so exactly one configuration request can be expected every time.
        moodle = MoodleFake::install(moodleService);
        // The conversion to std::string makes this a comparison of text; comparing two const char
        // pointers would compare addresses.
        if (std::string(c.config) == "error")
            moodle->teaching().failPublicConfig(true);
        else
            moodle->teaching().setPublicConfig(Json::parse(c.config));
        auto repo = repository();
        const auto profiles = runTask(repo->login(testing::kTeacherLogin, testing::kTeacherPassword));
        // Sign-in must succeed in every row, also when Moodle cannot be used: the trouble is kept
        // beside the session as an issue instead of failing login.
        ASSERT_TRUE(profiles.isOk()) << describe(profiles.error());
        EXPECT_EQ(repo->moodleIssue(), c.issue);
        // Being connected and having an issue exclude each other, so one expected value decides
        // both checks.
        EXPECT_EQ(repo->moodleConnected(), !c.issue.has_value());
        // In the refused rows the token endpoint must see no request at all, which means the
        // password is not sent to a site whose configuration was not accepted.
        EXPECT_EQ(moodle->tokenRequests() > 0, c.token == Token::requested);
        EXPECT_EQ(moodle->teaching().publicConfigRequests(), 1);
        if (c.issue) {
            EXPECT_EQ(repo->moodleNotice(), LiveTeacherRepository::issueText(*c.issue));
        }
    }
    // The first request received must be the public configuration, ahead of any token request. The
    // body is parsed before the comparison so that spacing does not matter.
    const auto sent = moodleService.requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().target, "/lib/ajax/service.php?info=tool_mobile_get_public_config");
    EXPECT_EQ(Json::parse(sent.front().body),
              Json::parse(R"([{"index":0,"methodname":"tool_mobile_get_public_config","args":{}}])"));
}

TEST_F(LiveTeacherMoodleTest, TokenRequestFailuresBecomeIssuesAndNoRedirectIsFollowed)
{
    // A second server on another loopback address. Its request count is the evidence that no
    // redirect was followed.
    sandbox::FakeService elsewhere{"elsewhere", "127.0.0.4"};
    ASSERT_TRUE(elsewhere.start());
    const std::string target = elsewhere.baseUrl() + "/login/token.php";
    // A 200 answer with an error code or an empty token counts as wrong credentials. A redirect
    // and a body that is not JSON are breaches of the contract, and a 503 means the service is
    // unavailable.
    const struct {
        const char *name;
        int status;
        std::string body;
        std::string location;
        QString issue;
    } cases[] = {
        {"wrong password", 200, R"({"error":"Invalid login, please try again","errorcode":"invalidlogin"})", "",
         QStringLiteral("credentials")},
        {"empty token", 200, R"({"token":""})", "", QStringLiteral("credentials")},
        {"redirect", 302, "", target, QStringLiteral("contract")},
        {"server error", 503, "", "", QStringLiteral("service_unavailable")},
        {"not JSON", 200, "<html></html>", "", QStringLiteral("contract")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The handler holds a reference to the table row, so the table must outlive every request.
        // The last row's handler is still in place after the loop and answers the direct token
        // request further down.
        moodleService.route("POST", "/login/token.php", [&c](const httplib::Request &, httplib::Response &res) {
            res.status = c.status;
            if (!c.location.empty())
                res.set_header("Location", c.location);
            res.set_content(c.body, "application/json");
        });
        auto repo = repository();
        const auto profiles = runTask(repo->login(testing::kTeacherLogin, testing::kTeacherPassword));
        // As with the configuration issues, a failed token request leaves the sign-in itself
        // successful.
        ASSERT_TRUE(profiles.isOk()) << describe(profiles.error());
        EXPECT_EQ(repo->moodleIssue(), c.issue);
        EXPECT_FALSE(repo->moodleConnected());
        EXPECT_FALSE(repo->sessionSnapshot().dump().find("kelmor-demo") != std::string::npos);
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);

    // The password token's own failure names neither the password nor a token.
    auto repo = repository();
    // The spaces around the login are deliberate input for the form check below. The route left
    // over from the loop answers with HTML, so this request has to fail.
    const auto token = runTask(repo->requestMoodlePasswordToken(QStringLiteral(" teacher.petrov "), QStringLiteral("p@ss w0rd")));
    ASSERT_TRUE(token.isError());
    EXPECT_FALSE(token.error().toString().contains(QStringLiteral("p@ss")));
    // The form shows the login trimmed and the password encoded: "p@ss w0rd" becomes
    // "p%40ss+w0rd", with the at sign as a percent escape and the space as a plus.
    const auto form = moodleService.requests().back();
    EXPECT_EQ(form.body, "username=teacher.petrov&password=p%40ss+w0rd&service=moodle_mobile_app");
}

TEST_F(LiveTeacherMoodleTest, ATokenOfTheWrongFormIsRefusedWithoutARequest)
{
    auto repo = repository();
    // 4096 characters is the longest token accepted. The table adds one more character to be
    // refused locally, and the call after the loop sends exactly this length.
    const QString longest(4096, QLatin1Char('a'));
    const struct {
        const char *name;
        QString token;
        // The user the token should belong to. Zero is a given value and differs from nullopt,
        // which expects nobody in particular; it is refused although the token "abc" has a good
        // form.
        std::optional<qint64> expected;
    } refused[] = {
        {"empty", QString(), std::nullopt},
        {"too long", longest + QLatin1Char('a'), std::nullopt},
        {"a blank", QStringLiteral("abc def"), std::nullopt},
        {"a line break", QStringLiteral("abc\n"), std::nullopt},
        {"expected user 0", QStringLiteral("abc"), 0},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const auto connected = runTask(repo->connectMoodleToken(c.token, c.expected));
        ASSERT_TRUE(connected.isError());
        EXPECT_TRUE(isApiFailure(connected.error(), ApiFailureKind::contract, kConnectionContract));
    }
    // Checked once after the loop, so it covers every row: a refusal here happens entirely on the
    // client.
    EXPECT_EQ(moodleService.requestCount(), 0u);

    // The longest acceptable token is sent; the site does not know it.
    const auto sent = runTask(repo->connectMoodleToken(longest));
    // The failure now comes from the site, with the kind unauthorized instead of contract, and the
    // single site information call shows that the token did go out.
    ASSERT_TRUE(sent.isError());
    EXPECT_TRUE(isApiFailure(sent.error(), ApiFailureKind::unauthorized,
                             QStringLiteral("Moodle отклонил запрос (invalidtoken). Обновите данные; проверьте права на курс.")));
    EXPECT_EQ(callsOf("core_webservice_get_site_info").size(), 1u);
    // The token must not appear in the failure's text, since such text can end up on a screen or
    // in a log.
    EXPECT_FALSE(sent.error().toString().contains(longest));
}

TEST_F(LiveTeacherMoodleTest, ASiteInformationOfTheWrongShapeChangesNothing)
{
    auto repo = signedIn();
    const Json before = repo->sessionSnapshot();
    // Each answer breaks one rule: the user id must be a positive number and not text, functions
    // must be present, each entry must be an object with a name in the accepted form, and a full
    // name must be text.
    const char *answers[] = {
        R"({"userid":0,"functions":[]})",
        R"({"userid":"3071","functions":[]})",
        R"({"userid":3071})",
        R"({"userid":3071,"functions":[{"name":"Core_webservice_get_site_info"}]})",
        R"({"userid":3071,"functions":["core_x"]})",
        R"({"userid":3071,"functions":[],"fullname":5})",
    };
    // The token is one the fake knows and belongs to the signed-in teacher, so the shape of the
    // answer is the only reason left for a refusal.
    const std::string token = moodle->tokenFor("teacher.petrov");
    for (const char *answer : answers) {
        SCOPED_TRACE(answer);
        // The bad answer is installed only after signedIn(), so the sign-in still meets a good one
        // and just the new connection attempt sees this.
        moodle->function("core_webservice_get_site_info",
                         [answer](const MoodleFake::Call &, const MoodleFake::User &) { return Json::parse(answer); });
        const auto connected = runTask(repo->connectMoodleToken(QString::fromStdString(token)));
        ASSERT_TRUE(connected.isError());
        EXPECT_TRUE(isApiFailure(connected.error(), ApiFailureKind::contract, kConnectionContract));
        // Compared with the same first snapshot each time, so neither a single refusal nor several
        // in a row may leave a trace in the session.
        EXPECT_EQ(repo->sessionSnapshot(), before);
    }
}

TEST_F(LiveTeacherMoodleTest, ATokenOfAnotherAccountChangesNothing)
{
    auto repo = signedIn();
    const Json before = repo->sessionSnapshot();
    // A valid token, only of another user; the refusal therefore has to come from comparing
    // accounts and not from the site.
    const QString foreign = QString::fromStdString(moodle->tokenFor("sokolova.av"));
    const auto connected = runTask(repo->connectMoodleToken(foreign));
    ASSERT_TRUE(connected.isError());
    EXPECT_TRUE(isApiFailure(connected.error(), ApiFailureKind::unauthorized, kOtherAccount));
    EXPECT_EQ(repo->sessionSnapshot(), before);
    // The earlier token must still work after the refusal, which the snapshot alone would not
    // prove.
    EXPECT_TRUE(runTask(repo->courses()).isOk());

    // The expected user of a stored account decides on a fresh repository too.
    auto fresh = repository();
    // A fresh repository has no account of its own to compare with, so the expected user id passed
    // in takes that part.
    const auto expected = runTask(fresh->connectMoodleToken(foreign, testing::kTeacherMoodleUser));
    ASSERT_TRUE(expected.isError());
    EXPECT_TRUE(isApiFailure(expected.error(), ApiFailureKind::unauthorized, kOtherAccount));
    EXPECT_FALSE(fresh->moodleConnected());
}

TEST_F(LiveTeacherMoodleTest, AnInvalidTokenAnswerDropsTheStoredTokenAndTellsTheListener)
{
    auto repo = signedIn();
    std::vector<Json> told;
    // The listener is set after sign-in, so what it records begins with the revocation. That makes
    // the later check for exactly one message meaningful.
    repo->setSessionListener([&told](Json session) -> QCoro::Task<TeacherResult<std::monostate>> {
        told.push_back(session);
        co_return ok();
    });
    // The site forgets its tokens while the repository still holds one, so the next read is the
    // first to learn of it.
    moodle->revokeTokens();
    const auto courses = runTask(repo->courses());
    ASSERT_TRUE(courses.isError());
    EXPECT_TRUE(isApiFailure(courses.error(), ApiFailureKind::unauthorized,
                             QStringLiteral("Moodle отклонил запрос (invalidtoken). Обновите данные; проверьте права на курс.")));
    EXPECT_FALSE(repo->moodleConnected());
    EXPECT_EQ(repo->moodleIssue(), QStringLiteral("expired"));
    // The user id outlives the token: the repository still knows whose account it was and only the
    // connection is gone.
    EXPECT_EQ(repo->moodleUserId(), testing::kTeacherMoodleUser);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told.back()["moodle"].is_null());

    // With the token dropped, the second read fails with the "not connected" text instead of the
    // site's refusal. The kind stays unauthorized in both cases.
    const auto again = runTask(repo->courses());
    ASSERT_TRUE(again.isError());
    EXPECT_TRUE(isApiFailure(again.error(), ApiFailureKind::unauthorized,
                             QStringLiteral("ЭОС не подключена. Войдите в ЭОС; сохранённые данные доступны.")));
}

TEST_F(LiveTeacherMoodleTest, ATokenTheListenerRefusesIsRolledBack)
{
    // A stored session that names the Moodle user but holds no token, so the repository knows its
    // account without being connected. Functions are plain names here, unlike the objects in the
    // site's own answer.
    auto restored = LiveTeacherRepository::fromSession(
        dependencies(), Json{{"access", "a"}, {"moodleid", 3071}, {"name", "Петров"}, {"functions", Json::array({"core_x"})}});
    ASSERT_TRUE(restored.isOk());
    // The repository is owned by restored, which must stay alive as long as this reference is
    // used.
    LiveTeacherRepository &repo = *restored.value();
    const Json before = repo.sessionSnapshot();
    int told = 0;
    // Counts its calls and refuses every session, standing for a store that cannot accept the new
    // state.
    repo.setSessionListener([&told](Json) -> QCoro::Task<TeacherResult<std::monostate>> {
        ++told;
        co_return TeacherResult<std::monostate>::fail(TeacherFailure::state(QStringLiteral("Другая учётная запись.")));
    });
    // The token is known to the site and belongs to user 3071, so nothing but the listener's
    // refusal can fail this call.
    const auto connected = runTask(repo.connectMoodleToken(QString::fromStdString(moodle->tokenFor("teacher.petrov"))));
    ASSERT_TRUE(connected.isError());
    // The caller gets the listener's own message, not one of the connection texts.
    EXPECT_EQ(connected.error().message(), QStringLiteral("Другая учётная запись."));
    // Once only: going back to the old state is not announced to the listener as another change.
    EXPECT_EQ(told, 1);
    EXPECT_EQ(repo.sessionSnapshot(), before);
    EXPECT_FALSE(repo.moodleConnected());
    EXPECT_FALSE(repo.moodleVerifiedThisSession());
    // The name is still the one from the stored session, so what the site reported about the user
    // was rolled back along with the token.
    EXPECT_EQ(repo.displayName(), QStringLiteral("Петров"));
}

TEST_F(LiveTeacherMoodleTest, OnlyTheWarningsAnAnswerAccountsForAreTolerated)
{
    // A warning passes only with code 3, for an assignment that was asked for and has no rows. For
    // grades and user flags the item is "assignment", and the entry may be empty or absent. For
    // submissions the item is "module", and the entry must be present with an empty list. Codes
    // and ids may come as numbers or as text: 3 and "5" are accepted like "3" and 5. Other
    // functions get no such allowance, though null counts as no warnings.
    const struct {
        const char *name;
        const char *function;
        FormFields params;
        const char *answer;
        bool tolerated;
    } cases[] = {
        {"grades of an ungraded assignment", "mod_assign_get_grades", {{"assignmentids[0]", "5"}},
         R"({"assignments":[{"assignmentid":5,"grades":[]}],"warnings":[{"warningcode":"3","item":"assignment","itemid":5}]})",
         true},
        {"grades with rows", "mod_assign_get_grades", {{"assignmentids[0]", "5"}},
         R"({"assignments":[{"assignmentid":5,"grades":[{"id":1}]}],"warnings":[{"warningcode":"3","item":"assignment","itemid":5}]})",
         false},
        {"grades of another assignment", "mod_assign_get_grades", {{"assignmentids[0]", "5"}},
         R"({"assignments":[],"warnings":[{"warningcode":"3","item":"assignment","itemid":6}]})", false},
        {"user flags, none", "mod_assign_get_user_flags", {{"assignmentids[0]", "5"}},
         R"({"assignments":[],"warnings":[{"warningcode":3,"item":"assignment","itemid":"5"}]})", true},
        {"submissions of a module without any", "mod_assign_get_submissions", {{"assignmentids[0]", "7"}},
         R"({"assignments":[{"assignmentid":7,"submissions":[]}],"warnings":[{"warningcode":"3","item":"module","itemid":7}]})",
         true},
        {"submissions warning, module absent", "mod_assign_get_submissions", {{"assignmentids[0]", "7"}},
         R"({"assignments":[],"warnings":[{"warningcode":"3","item":"module","itemid":7}]})", false},
        {"another code", "mod_assign_get_submissions", {{"assignmentids[0]", "7"}},
         R"({"assignments":[{"assignmentid":7,"submissions":[]}],"warnings":[{"warningcode":"1","item":"module","itemid":7}]})",
         false},
        {"any warning of another function", "core_course_get_contents", {{"courseid", "7"}},
         R"({"warnings":[{"warningcode":"3","item":"module","itemid":7}]})", false},
        {"null warnings", "core_course_get_contents", {{"courseid", "7"}}, R"({"warnings":null})", true},
    };
    // The repository refuses functions that the site does not offer, so every function in the
    // table has a handler before sign-in. Where a function occurs in several rows the last answer
    // stands for now; the second loop installs each row's own.
    for (const auto &c : cases) {
        const std::string answer = c.answer;
        moodle->function(c.function, [answer](const MoodleFake::Call &, const MoodleFake::User &) { return Json::parse(answer); });
    }
    auto repo = signedIn();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = c.answer;
        moodle->function(c.function, [answer](const MoodleFake::Call &, const MoodleFake::User &) { return Json::parse(answer); });
        const auto called = runTask(repo->callMoodle(QString::fromLatin1(c.function), c.params));
        // The message is built only when the check fails, and then the call may just as well have
        // succeeded, so error() is asked only of a failed result.
        EXPECT_EQ(called.isOk(), c.tolerated) << (called.isOk() ? "" : describe(called.error()));
        if (!c.tolerated) {
            EXPECT_TRUE(isApiFailure(called.error(), ApiFailureKind::forbidden, kWarnings));
        }
    }
}

TEST_F(LiveTeacherMoodleTest, TheTransportsErrorAnswersAndShapes)
{
    auto repo = signedIn();
    // A refusal is recognised by an exception or by an error code alone; without a code the text
    // shows "error" in its place. A successful result is always handed on as an object here: a
    // list is placed under "data" and null becomes an empty object.
    const struct {
        const char *name;
        const char *answer;
        std::optional<QString> failure; // forbidden with this text, or nothing for success
        const char *result;
    } cases[] = {
        {"exception without a code", R"({"exception":"moodle_exception","message":"x"})",
         QStringLiteral("Moodle отклонил запрос (error). Обновите данные; проверьте права на курс."), ""},
        {"code alone", R"({"errorcode":"nopermissions"})",
         QStringLiteral("Moodle отклонил запрос (nopermissions). Обновите данные; проверьте права на курс."), ""},
        {"a list", R"([1,2])", std::nullopt, R"({"data":[1,2]})"},
        {"null", "null", std::nullopt, "{}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = c.answer;
        moodle->function("core_course_get_contents",
                         [answer](const MoodleFake::Call &, const MoodleFake::User &) { return Json::parse(answer); });
        const auto called = runTask(repo->callMoodle(QStringLiteral("core_course_get_contents"), {{"courseid", "1"}}));
        if (c.failure) {
            ASSERT_TRUE(called.isError());
            EXPECT_TRUE(isApiFailure(called.error(), ApiFailureKind::forbidden, *c.failure));
            // The refusal was read from the body of the answer, so the failure carries no HTTP
            // status.
            EXPECT_EQ(called.error().apiFailure().statusCode(), std::nullopt);
        } else {
            ASSERT_TRUE(called.isOk()) << describe(called.error());
            EXPECT_EQ(called.value(), Json::parse(c.result));
        }
    }
    // Refusals of this sort leave the connection in place, unlike the invalidtoken answer, which
    // drops the stored token.
    EXPECT_TRUE(repo->moodleConnected());

    // A function the site does not offer is refused before any request.
    const std::size_t before = moodle->calls().size();
    const auto missing = runTask(repo->callMoodle(QStringLiteral("local_kelmor_get_options"), {}));
    ASSERT_TRUE(missing.isError());
    EXPECT_TRUE(isApiFailure(missing.error(), ApiFailureKind::forbidden,
                             QStringLiteral("Эта функция не включена в мобильный сервис Moodle. Нужна настройка администратором.")));
    EXPECT_EQ(moodle->calls().size(), before);

    // A redirect of a call is not followed: the token never reaches the other host.
    sandbox::FakeService elsewhere{"elsewhere", "127.0.0.4"};
    ASSERT_TRUE(elsewhere.start());
    moodleService.route("POST", "/webservice/rest/server.php", [&elsewhere](const httplib::Request &, httplib::Response &res) {
        // Status 307 asks the client to repeat the request with the same method and body, so
        // following it would post the whole call to the other host.
        res.status = 307;
        res.set_header("Location", elsewhere.baseUrl() + "/webservice/rest/server.php");
    });
    const auto redirected = runTask(repo->callMoodle(QStringLiteral("core_course_get_contents"), {{"courseid", "1"}}));
    ASSERT_TRUE(redirected.isError());
    EXPECT_TRUE(isApiFailure(redirected.error(), ApiFailureKind::contract, QStringLiteral("Неожиданный HTTP-ответ.")));
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST_F(LiveTeacherMoodleTest, ParticipantsArriveInPagesUpToTheCap)
{
    // A course of `count` participants, ids 1…count; `repeat` makes the second page begin
    // with the first page's last id under a new name.
    struct Course {
        int count;
        bool repeat;
    };
    // Shared with the handler, so the loop can change the course through the pointer while one
    // handler, installed before sign-in, serves all rows.
    auto course = std::make_shared<Course>();
    moodle->function("core_enrol_get_enrolled_users", [course](const MoodleFake::Call &call, const MoodleFake::User &) {
        // The first option is the offset and the second the page size, both sent as text. An
        // offset of 100 with a size of 100 gives ids 101 to 200, cut off at the course's count;
        // past the end the page is empty.
        const int from = std::stoi(*call.fields.get("options[0][value]"));
        const int number = std::stoi(*call.fields.get("options[1][value]"));
        Json page = Json::array();
        for (int id = from + 1; id <= std::min(course->count, from + number); ++id) {
            // Only the first row of a later page is altered: with offset 100, the row that would
            // be id 101 carries id 100 and a new name. Id 101 is then never sent, so 150 rows hold
            // 149 different people.
            const bool repeated = course->repeat && id == from + 1 && from > 0;
            page.push_back(Json{{"id", repeated ? from : id}, {"fullname", repeated ? "Новое имя" : "Студент " + std::to_string(id)}});
        }
        return page;
    });
    auto repo = signedIn();
    // A page of 100 that comes back full does not show the end, so 100 participants take a second,
    // empty request, while 250 end with a third page of 50. At 10000 all 100 pages are full; the
    // cap is reached without a short page and the read fails, although nobody is left out.
    const struct {
        const char *name;
        Course course;
        std::size_t requests;
        std::optional<std::size_t> participants; // nothing: the cap fails the read
    } cases[] = {
        {"250", {250, false}, 3, 250},
        {"exactly one page", {100, false}, 2, 100},
        {"a repeated id", {150, true}, 2, 149},
        {"exactly the cap", {10000, false}, 100, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        *course = c.course;
        // The fake keeps the calls of earlier rows, so each row is measured as a difference.
        const std::size_t before = callsOf("core_enrol_get_enrolled_users").size();
        const auto people = runTask(repo->participants(77));
        EXPECT_EQ(callsOf("core_enrol_get_enrolled_users").size() - before, c.requests);
        if (!c.participants) {
            ASSERT_TRUE(people.isError());
            EXPECT_TRUE(isApiFailure(people.error(), ApiFailureKind::contract,
                                     QStringLiteral("Список участников превышает лимит загрузки.")));
            continue;
        }
        ASSERT_TRUE(people.isOk()) << describe(people.error());
        EXPECT_EQ(people.value().size(), *c.participants);
        if (c.course.repeat) {
            // Id 100 keeps the place where it first appeared, index 99, and takes the name from
            // its later record. A repeated id therefore updates the entry and neither adds a
            // second one nor moves it.
            EXPECT_EQ(people.value()[99].id, 100);
            EXPECT_EQ(people.value()[99].fullname, QStringLiteral("Новое имя"));
        }
    }
    // This is the last call of the row at the cap: the hundredth page begins at 99 × 100 = 9900.
    // No group was given, so the group option is not sent.
    const auto last = callsOf("core_enrol_get_enrolled_users").back();
    EXPECT_FALSE(last.fields.has("options[4][name]"));
    EXPECT_EQ(last.fields.get("options[0][value]"), "9900");
}

TEST_F(LiveTeacherMoodleTest, TheTeachersCourseReadsServeHisGroupsAndRefuseOtherCourses)
{
    auto repo = signedIn();
    const auto group = runTask(repo->participants(testing::kTeacherCourse, testing::kTeacherGroupTwo));
    ASSERT_TRUE(group.isOk()) << describe(group.error());
    ASSERT_EQ(group.value().size(), 3u);
    EXPECT_EQ(group.value()[0].id, 5123);
    // The group is filtered by the site: its id travels as a fifth option, next to the offset and
    // page size.
    const auto sent = callsOf("core_enrol_get_enrolled_users").back();
    EXPECT_EQ(sent.fields.get("options[4][name]"), "groupid");
    EXPECT_EQ(sent.fields.get("options[4][value]"), "402");

    const auto whole = runTask(repo->participants(testing::kTeacherCourse));
    ASSERT_TRUE(whole.isOk());
    // The same course without a group gives seven people against three above, so the filter did
    // make a difference.
    EXPECT_EQ(whole.value().size(), 7u);

    const auto contents = runTask(repo->contents(testing::kTeacherCourse));
    ASSERT_TRUE(contents.isOk()) << describe(contents.error());
    EXPECT_EQ(contents.value().size(), 3u);

    const auto assignments = runTask(repo->assignments(testing::kTeacherCourse));
    ASSERT_TRUE(assignments.isOk()) << describe(assignments.error());
    EXPECT_EQ(assignments.value().size(), 3u);
    // The request asks only for courses in which the teacher may grade.
    EXPECT_EQ(callsOf("mod_assign_get_assignments").back().fields.get("capabilities[0]"), "mod/assign:grade");
    // The site warns of a course he does not teach: the read fails rather than look empty.
    const auto notTaught = runTask(repo->assignments(2102));
    ASSERT_TRUE(notTaught.isError());
    EXPECT_TRUE(isApiFailure(notTaught.error(), ApiFailureKind::forbidden, kWarnings));

    const auto quizzes = runTask(repo->quizzes(testing::kTeacherCourse));
    ASSERT_TRUE(quizzes.isOk()) << describe(quizzes.error());
    EXPECT_EQ(quizzes.value().size(), 1u);

    // An assignment without work is a success with an empty list, which callers must be able to
    // tell from the refusal below.
    const auto empty = runTask(repo->submissions(testing::kTeacherEmptyLab));
    ASSERT_TRUE(empty.isOk()) << describe(empty.error());
    EXPECT_TRUE(empty.value().empty());

    const auto foreign = runTask(repo->submissions(6601));
    ASSERT_TRUE(foreign.isError());
    EXPECT_TRUE(isApiFailure(foreign.error(), ApiFailureKind::forbidden,
                             QStringLiteral("Moodle отклонил запрос (nopermissions). Обновите данные; проверьте права на курс.")));
}

TEST_F(LiveTeacherMoodleTest, SubmissionsNeedExactlyOneEntryOfTheAssignment)
{
    // Reading assignment 5 needs exactly one entry whose id is the number 5. Another assignment
    // beside it does no harm, but a duplicate leaves open which list counts, and the text "5" is
    // not taken as a match.
    const struct {
        const char *name;
        const char *answer;
        bool ok;
    } cases[] = {
        {"one", R"({"assignments":[{"assignmentid":5,"submissions":[]},{"assignmentid":6,"submissions":[]}]})", true},
        {"two of the same id", R"({"assignments":[{"assignmentid":5,"submissions":[]},{"assignmentid":5,"submissions":[]}]})",
         false},
        {"the id as text", R"({"assignments":[{"assignmentid":"5","submissions":[]}]})", false},
        {"none", R"({"assignments":[]})", false},
    };
    auto repo = signedIn();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = c.answer;
        moodle->function("mod_assign_get_submissions",
                         [answer](const MoodleFake::Call &, const MoodleFake::User &) { return Json::parse(answer); });
        const auto submissions = runTask(repo->submissions(5));
        EXPECT_EQ(submissions.isOk(), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(isApiFailure(submissions.error(), ApiFailureKind::contract,
                                     QStringLiteral("Moodle не подтвердил список работ этого задания.")));
        }
    }
}

TEST_F(LiveTeacherMoodleTest, EveryListReadTakesItsBoundAndRefusesAReplyPastIt)
{
    // `count` rows made by `row`; a value nested `levels` deep.
    const auto rows = [](std::size_t count, const std::function<Json(std::size_t)> &row) {
        Json list = Json::array();
        // Ids run from 1 to count, because rows must have positive ids that differ; repeated ones
        // could be merged, as the participants read does.
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(row(i + 1));
        return list;
    };
    // Wraps the number 1 in the given count of arrays, so nested(2) is [[1]].
    const auto nested = [](int levels) {
        Json value = 1;
        for (int i = 0; i < levels; ++i)
            value = Json::array({std::move(value)});
        return value;
    };
    const auto course = [](std::size_t id) { return Json{{"id", id}, {"fullname", "Курс"}}; };
    const auto assignment = [](std::size_t id) { return Json{{"id", id}, {"course", 7}, {"cmid", id}, {"name", "Задание"}}; };
    const auto quiz = [](std::size_t id) { return Json{{"id", id}, {"course", 7}, {"coursemodule", id}, {"name", "Тест"}}; };
    const auto person = [](std::size_t id) { return Json{{"id", id}, {"fullname", "Студент"}}; };
    // Taken from the production constants, so the test follows the bounds when they change.
    const std::size_t bound = live_replies::kMaxReplyRows;
    // Expected for the replies that are bare lists, which the transport places under "data". The
    // other rows name the failure of their own read.
    const TeacherFailure typeFailure = live_replies::beyondBounds("data");
    const struct {
        const char *name;
        const char *function;
        // For participants this is 99 rows, one short of a page: the handler gives the same answer
        // at any offset, so a full page would make the read ask again.
        Json within; // read whole
        // Most rows go one record over a limit. The assignments do so only in sum, with the full
        // bound in one course entry and one more in a second, so each list alone would pass.
        // Contents break the depth bound, because the value sits inside a list and an object that
        // count too. For submissions the long list is an extra member, while the list of work is
        // empty.
        Json beyond; // refused with `failure`
        std::function<TeacherResult<std::size_t>(LiveTeacherRepository &)> read;
        TeacherFailure failure;
    } cases[] = {
        {"courses", "core_enrol_get_users_courses", rows(bound, course), rows(bound + 1, course),
         [](LiveTeacherRepository &r) { return sizeOf(runTask(r.courses())); }, typeFailure},
        {"contents nested too deep", "core_course_get_contents", Json::array({Json{{"name", "Раздел"}, {"extra", nested(8)}}}),
         Json::array({Json{{"name", "Раздел"}, {"extra", nested(live_replies::kMaxReplyDepth)}}}),
         [](LiveTeacherRepository &r) { return sizeOf(runTask(r.contents(7))); }, typeFailure},
        // The site lists only the courses the teacher grades in.
        {"assignments", "mod_assign_get_assignments",
         Json{{"courses", Json::array({Json{{"id", testing::kTeacherCourse}, {"assignments", rows(bound, assignment)}}})}},
         Json{{"courses", Json::array({Json{{"id", testing::kTeacherCourse}, {"assignments", rows(bound, assignment)}},
                                       Json{{"id", testing::kTeacherCourse}, {"assignments", rows(1, assignment)}}})}},
         [](LiveTeacherRepository &r) { return sizeOf(runTask(r.assignments(7))); }, live_replies::beyondBounds("assignments")},
        {"quizzes", "mod_quiz_get_quizzes_by_courses", Json{{"quizzes", rows(bound, quiz)}}, Json{{"quizzes", rows(bound + 1, quiz)}},
         [](LiveTeacherRepository &r) { return sizeOf(runTask(r.quizzes(7))); },
         ApiFailure(ApiFailureKind::contract, QStringLiteral("Moodle вернул неполный список тестов курса."))},
        {"submissions", "mod_assign_get_submissions", Json{{"assignments", Json::array({Json{{"assignmentid", 5}, {"submissions", Json::array()}}})}},
         Json{{"assignments", Json::array({Json{{"assignmentid", 5}, {"submissions", Json::array()}, {"extra", rows(bound + 1, course)}}})}},
         [](LiveTeacherRepository &r) { return sizeOf(runTask(r.submissions(5))); },
         ApiFailure(ApiFailureKind::contract, QStringLiteral("Moodle не подтвердил список работ этого задания."))},
        {"one page of participants past the roster's cap", "core_enrol_get_enrolled_users", rows(99, person),
         rows(live_replies::kMaxParticipants + 1, person),
         [](LiveTeacherRepository &r) { return sizeOf(runTask(r.participants(7))); }, live_replies::participantLimitFailure()},
    };
    auto repo = signedIn();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool past : {false, true}) {
            // Held by pointer because these replies are large: copying the handler then does not
            // copy the JSON, though every answer still does.
            const auto answer = std::make_shared<Json>(past ? c.beyond : c.within);
            moodle->function(c.function, [answer](const MoodleFake::Call &, const MoodleFake::User &) { return *answer; });
            const TeacherResult<std::size_t> read = c.read(*repo);
            if (past) {
                ASSERT_TRUE(read.isError());
                // The whole failure is compared, not just its text, so a read that fails for some
                // other reason does not pass.
                EXPECT_EQ(read.error(), c.failure) << describe(read.error());
            } else {
                EXPECT_TRUE(read.isOk()) << describe(read.error());
            }
        }
    }

    // The calendar's events: a week of them to the bound, one more refused as any malformed calendar.
    const qint64 monday = DateTime::utc(2026, 3, 2, 9).microsecondsSinceEpoch() / 1000000;
    const auto event = [monday](std::size_t id) {
        // Visible, in the requested course and alike but for the id: no filter applies, and the
        // result must have exactly as many events as were sent.
        return Json{{"id", id},         {"name", "Событие"}, {"courseid", 7},         {"timestart", monday},
                    {"timeduration", 0}, {"modulename", ""},  {"instance", 0},         {"eventtype", "course"},
                    {"groupid", 0},      {"visible", 1}};
    };
    for (const std::size_t count : {bound, bound + 1}) {
        const auto answer = std::make_shared<Json>(Json{{"events", rows(count, event)}});
        moodle->function("core_calendar_get_calendar_events",
                         [answer](const MoodleFake::Call &, const MoodleFake::User &) { return *answer; });
        const auto events = runTask(repo->calendarEvents({7}, DateTime::utc(2026, 3, 2, 12), DateTime::utc(2026, 3, 9, 12)));
        if (count == bound) {
            ASSERT_TRUE(events.isOk()) << describe(events.error());
            EXPECT_EQ(events.value().size(), bound);
        } else {
            ASSERT_TRUE(events.isError());
            // Going past the row bound is reported with the calendar's own text, not with the
            // general bounds failure used for courses.
            EXPECT_TRUE(isApiFailure(events.error(), ApiFailureKind::contract, kCalendarContract));
        }
    }
}

TEST(TeacherReplyBoundsTest, ListsToTheRowBoundAndNestingToTheDepthBoundPass)
{
    // The innermost empty object is the first level, hence the loop from 1: nested(3) is
    // {"in":{"in":{}}}. Unlike the helper in the test above, the count here is the full depth of
    // the value.
    const auto nested = [](int levels) {
        Json value = Json::object();
        for (int i = 1; i < levels; ++i)
            value = Json{{"in", std::move(value)}};
        return value;
    };
    // The bound itself still passes and one level more does not; the same holds for rows below.
    EXPECT_TRUE(live_replies::withinBounds(nested(live_replies::kMaxReplyDepth)));
    EXPECT_FALSE(live_replies::withinBounds(nested(live_replies::kMaxReplyDepth + 1)));
    // The long list sits inside another list under "data", so the row bound must be checked at
    // every level and not only on the outermost list.
    EXPECT_TRUE(live_replies::withinBounds(Json{{"data", Json::array({Json(std::vector<int>(live_replies::kMaxReplyRows, 0))})}}));
    EXPECT_FALSE(live_replies::withinBounds(Json{{"data", Json::array({Json(std::vector<int>(live_replies::kMaxReplyRows + 1, 0))})}}));
    EXPECT_TRUE(live_replies::withinBounds(Json("scalars have no depth")));
}

TEST_F(LiveTeacherMoodleTest, CalendarEventsAreFilteredSortedAndCheckedAsAWhole)
{
    // Monday 2 March 2026 to the next Monday: seven Moscow dates.
    const DateTime from = DateTime::utc(2026, 3, 2, 12);
    const DateTime until = DateTime::utc(2026, 3, 9, 12);
    // Midnight in Moscow, UTC+3, is 21:00 UTC of the day before. The window from noon on 2 March
    // is thus widened back to the start of that Moscow date, and it ends where 9 March begins, so
    // the date of until is left out.
    const qint64 start = DateTime::utc(2026, 3, 1, 21).microsecondsSinceEpoch() / 1000000;
    const qint64 end = DateTime::utc(2026, 3, 8, 21).microsecondsSinceEpoch() / 1000000;
    // The visible flag is passed as JSON so that rows can give it a wrong number or text.
    const auto event = [](int id, qint64 course, qint64 time, qint64 duration, const Json &visible) {
        return Json{{"id", id},       {"name", "Событие " + std::to_string(id)},
                    {"courseid", course}, {"timestart", time},
                    {"timeduration", duration}, {"modulename", ""},
                    {"instance", 0},  {"eventtype", "course"},
                    {"groupid", 0},   {"visible", visible}};
    };
    // Event 8 began 600 seconds early and lasts 600, so it ends exactly at the start and stays;
    // event 9 lasts 599 and is dropped. Event 10 begins at the end, which is outside. Event 6 is
    // hidden and 7 belongs to a course not asked for. The rest go by start time and then by id,
    // which puts 3 before 4. In the failing rows a single bad entry fails the whole read instead
    // of being skipped; visible must be the number 0 or 1.
    const struct {
        const char *name;
        Json events;
        std::optional<std::vector<int>> ids; // nothing: the read fails
    } cases[] = {
        {"filters and order",
         Json::array({event(5, 1911, start + 7200, 0, 1), event(4, 1911, start + 3600, 0, 1),
                      event(3, 1911, start + 3600, 0, 1), event(6, 1911, start + 100, 0, 0),
                      event(7, 2102, start + 100, 0, 1), event(8, 1911, start - 600, 600, 1),
                      event(9, 1911, start - 600, 599, 1), event(10, 1911, end, 0, 1)}),
         std::vector<int>{8, 3, 4, 5}},
        {"visible 2", Json::array({event(1, 1911, start, 0, 2)}), std::nullopt},
        {"visible as text", Json::array({event(1, 1911, start, 0, "1")}), std::nullopt},
        {"an entry not an object", Json::array({1}), std::nullopt},
        {"an event without a name", Json::array({Json{{"id", 1}}}), std::nullopt},
        {"events not a list", Json::object(), std::nullopt},
    };
    auto repo = signedIn();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Json events = c.events;
        moodle->function("core_calendar_get_calendar_events", [events](const MoodleFake::Call &, const MoodleFake::User &) {
            // A row whose events are not an array stands for a reply that has no events member at
            // all.
            return events.is_array() ? Json{{"events", events}, {"warnings", Json::array()}} : Json{{"warnings", Json::array()}};
        });
        // The course is given twice on purpose; the request checked below must name it once.
        const auto read = runTask(repo->calendarEvents({1911, 1911}, from, until));
        if (!c.ids) {
            ASSERT_TRUE(read.isError());
            EXPECT_TRUE(isApiFailure(read.error(), ApiFailureKind::contract, kCalendarContract));
            continue;
        }
        ASSERT_TRUE(read.isOk()) << describe(read.error());
        std::vector<int> ids;
        for (const TeacherCalendarEvent &e : read.value())
            ids.push_back(int(e.id));
        EXPECT_EQ(ids, *c.ids);
    }
    const auto sent = callsOf("core_calendar_get_calendar_events").back();
    EXPECT_EQ(sent.fields.get("events[courseids][0]"), "1911");
    EXPECT_FALSE(sent.fields.has("events[courseids][1]"));
    EXPECT_EQ(sent.fields.get("options[timestart]"), std::to_string(start));
    // The last second asked of the site is one before the end, because the window does not include
    // its end.
    EXPECT_EQ(sent.fields.get("options[timeend]"), std::to_string(end - 1));
    EXPECT_EQ(sent.fields.get("options[ignorehidden]"), "1");

    // Argument errors come before any call; no ids make no call.
    const std::size_t before = moodle->calls().size();
    // Course ids must be positive, so 0 is an argument error.
    const auto wrong = runTask(repo->calendarEvents({0}, from, until));
    ASSERT_TRUE(wrong.isError());
    EXPECT_TRUE(wrong.error().is(TeacherLocalError::Kind::argument));
    // One day more makes eight Moscow dates, where seven were accepted above.
    const auto tooLong = runTask(repo->calendarEvents({1911}, from, until.add(days(1))));
    EXPECT_TRUE(tooLong.isError());
    EXPECT_EQ(moodle->calls().size(), before);
}

TEST_F(LiveTeacherMoodleTest, TheTeachersCalendarOnTheSiteSkipsHiddenEvents)
{
    auto repo = signedIn();
    // The cast fixes the unit at microseconds, since the tick of system_clock differs between
    // platforms.
    const DateTime today = DateTime::fromMicrosecondsSinceEpoch(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count(),
        true);
    const auto read = runTask(repo->calendarEvents({testing::kTeacherCourse}, today, today.add(days(7))));
    ASSERT_TRUE(read.isOk()) << describe(read.error());
    std::vector<qint64> ids;
    for (const TeacherCalendarEvent &e : read.value())
        ids.push_back(e.id);
    // 61002 comes before 61001 although its id is larger: start time decides first and the id only
    // breaks ties.
    EXPECT_EQ(ids, (std::vector<qint64>{61002, 61001}));
}

TEST_F(LiveTeacherMoodleTest, ReadsAndWritesOutsideTheirListsAreRefusedWithoutACall)
{
    auto repo = signedIn();
    const std::size_t before = moodle->calls().size();
    // Both functions are checked against a list of supported names on the client, so the failure
    // is a local argument error and not an answer of the site.
    const auto read = runTask(repo->moodleRead(QStringLiteral("core_user_get_users_by_field"), {}));
    ASSERT_TRUE(read.isError());
    EXPECT_TRUE(read.error().is(TeacherLocalError::Kind::argument));
    EXPECT_EQ(read.error().message(), QStringLiteral("Not a supported read"));
    const auto write = runTask(repo->moodleWrite(QStringLiteral("mod_forum_delete_post"), {}));
    ASSERT_TRUE(write.isError());
    EXPECT_EQ(write.error().message(), QStringLiteral("Not a supported publication"));
    // Taken after both refusals, so neither the read nor the write reached the site.
    EXPECT_EQ(moodle->calls().size(), before);

    // A supported read passes by the same route, which shows that the refusals above depend on the
    // name. Its list of groups arrives under "data", as with any bare list.
    const auto groups = runTask(repo->moodleRead(QStringLiteral("core_group_get_course_groups"), {{"courseid", "1911"}}));
    ASSERT_TRUE(groups.isOk()) << describe(groups.error());
    EXPECT_EQ(groups.value()["data"].size(), 2u);
}

} // namespace
} // namespace kelmor::teacher::test
