// The Moodle client's transport against the fake Moodle site: replies of every shape,
// failures, time limits and the form it sends.

#include "moodle_fixture.h"

#include "core/async/stale_session_exception.h"
#include "support/printers.h"

#include <QSignalSpy>

using namespace kelmor;
using namespace Qt::StringLiterals;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;

namespace {

using Reply = MoodleFake::Reply;

// The signed-in starting point for the transport tests. The base SetUp runs first because signIn()
// belongs to that fixture and works on what it has prepared; an override that left out the base
// call would sign in on an unprepared fixture.
class MoodleTransportTest : public kelmor::testing::MoodleFixture {
protected:
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
    }
};

// An activity API object as the activity features build them: it holds the bound transport.
struct ProbeApi {
    // activityApi<ProbeApi>() has to be able to build the object from a transport and nothing
    // else, so this constructor is the contract the client relies on. The transport is taken by
    // value and moved into the member.
    explicit ProbeApi(MoodleTransport transport)
        : post(std::move(transport))
    {
    }
    // The object's own transport, called like a function. It stays callable in form after the
    // client is gone, which is what the last test in this file uses: the call then throws instead
    // of reaching the site.
    MoodleTransport post;
};

// One planned reply with its outcome. An engaged value selects the success branch of the loop, and
// failure is then left empty and not read; a disengaged value means the failure text has to match.
struct ReplyCase {
    const char *name;
    Reply reply;
    // The expected value, or the expected failure's text form.
    std::optional<Json> value;
    QString failure;
    // How many networkSuccess signals the call must emit. This is not the same as success of the
    // call: the bare number 42 is a readable reply, so it counts 1, although the result is a
    // contract failure.
    int successEvents;
};

} // namespace

// Each case plans one reply for the same function and compares the whole outcome: the value or the
// failure text, the number of success signals, and finally that no case made the client ask for
// another token.
TEST_F(MoodleTransportTest, EveryReplyShapeBecomesAValueOrAFailure)
{
    const QString json = QStringLiteral("application/json; charset=utf-8");
    // The rows run from bodies that read as values to refusals and HTTP statuses. An empty body
    // and a null both become an empty object, and the list [1, 2] arrives under a key as {"data":
    // [1, 2]}, so callers get an object in each of these cases. The latin-1 row sends the single
    // byte E9 for é, which reads correctly only when the declared charset is obeyed. Status 201 is
    // a contract failure even with a valid JSON body.
    const std::vector<ReplyCase> cases = {
        {"empty body", Reply{200, "application/json", ""}, Json::object(), {}, 1},
        {"null between blanks", Reply{200, "application/json", " \n null \t"}, Json::object(), {}, 1},
        {"a list", Reply{200, "application/json", "[1, 2]"}, Json{{"data", {1, 2}}}, {}, 1},
        {"an object", Reply{200, "application/json", R"({"a":"b"})"}, Json{{"a", "b"}}, {}, 1},
        {"a bare number", Reply{200, "application/json", "42"}, std::nullopt,
         "ApiFailure(contract): Moodle вернул неожиданный формат ответа.", 1},
        {"not JSON", Reply{200, "text/html", "<html>Ошибка</html>"}, std::nullopt,
         "ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту.", 0},
        {"Cyrillic escaped by PHP", Reply{200, "application/json", R"({"n":"\u0411\u0414","u":"a\/b"})"},
         Json{{"n", "БД"}, {"u", "a/b"}}, {}, 1},
        {"a declared latin-1 body", Reply{200, "application/json; charset=ISO-8859-1", "{\"n\":\"caf\xe9\"}"},
         Json{{"n", "café"}}, {}, 1},
        {"no permission", Reply{200, "application/json", R"({"exception":"required_capability_exception","errorcode":"nopermissions","message":"Нет прав"})"},
         std::nullopt, "ApiFailure(forbidden): Нет прав", 0},
        {"access denied in capitals", Reply{200, "application/json", R"({"exception":"moodle_exception","errorcode":"ACCESSDENIED","message":"Запрещено"})"},
         std::nullopt, "ApiFailure(forbidden): Запрещено", 0},
        {"invalid parameter", Reply{200, "application/json", R"({"exception":"invalid_parameter_exception","errorcode":"invalidparameter","message":"Invalid parameter value detected"})"},
         std::nullopt, "ApiFailure(validation): Invalid parameter value detected", 0},
        {"missing record", Reply{200, "application/json", R"({"exception":"dml_missing_record_exception","errorcode":"invalidrecord","message":"Нет записи"})"},
         std::nullopt, "ApiFailure(notFound): Нет записи", 0},
        {"an unknown code and no message", Reply{200, "application/json", R"({"exception":"coding_exception","errorcode":"codingerror"})"},
         std::nullopt, "ApiFailure(contract): Ошибка Moodle API.", 0},
        // Moodle's stand-in for a text it lacks: an access rule's refusal (a wrong quiz
        // password) or a bare code; neither half reaches the student.
        {"a rule's sentence as the code", Reply{200, "application/json", R"({"exception":"moodle_exception","errorcode":"Введён неверный пароль","message":"quiz/Введён неверный пароль"})"},
         std::nullopt, "ApiFailure(validation): Сервер отклонил данные запроса.", 0},
        {"a code without its text", Reply{200, "application/json", R"({"exception":"moodle_exception","errorcode":"noquestionsfound","message":"quiz/noquestionsfound"})"},
         std::nullopt, "ApiFailure(validation): Сервер отклонил данные запроса.", 0},
        // Not exactly "invalidtoken": mapped by its lower case, without a new token.
        {"an invalid token in capitals", Reply{200, "application/json", R"({"exception":"moodle_exception","errorcode":"INVALIDTOKEN","message":"Invalid token - token not found"})"},
         std::nullopt, "ApiFailure(unauthorized): Invalid token - token not found", 0},
        {"server error", Reply{500, "text/html", "<h1>500</h1>"}, std::nullopt,
         "ApiFailure(server): Сервер временно недоступен.", 0},
        {"gateway time-out", Reply{504, "text/html", ""}, std::nullopt, "ApiFailure(timeout): Сервер не ответил вовремя.", 0},
        {"not found", Reply{404, "text/html", ""}, std::nullopt, "ApiFailure(notFound): Ресурс не найден.", 0},
        {"created", Reply{201, "application/json", "{}"}, std::nullopt, "ApiFailure(contract): Неожиданный HTTP-ответ.", 0},
    };
    // One token for all the cases.
    ASSERT_TRUE(call(QStringLiteral("core_webservice_get_site_info")).isOk());
    // Read after the first call has obtained a token, so the count already includes that request.
    // Equality after the loop then shows that none of the replies caused another one, the
    // INVALIDTOKEN in capitals included.
    const int tokenRequests = moodle->tokenRequests();
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        moodle->planReply("local_probe", c.reply);
        // Made anew for each case and before the call: a spy counts from its construction, so an
        // earlier case's signals do not leak into this count.
        QSignalSpy successes(&client(), &ElearningApiClient::networkSuccess);
        const MoodleResult<Json> result = call(QStringLiteral("local_probe"));
        // The ASSERT macros leave the whole test at the first mismatch, because reading value() of
        // a failed result or error() of a good one would make no sense. The trace above names the
        // case that stopped it.
        if (c.value) {
            ASSERT_TRUE(result.isOk()) << result.error().toString();
            EXPECT_EQ(result.value(), *c.value);
        } else {
            ASSERT_TRUE(result.isError());
            // The text form carries kind and message together, as in "ApiFailure(forbidden): Нет
            // прав", so one comparison covers both the mapping of the error code and the choice of
            // the sentence.
            EXPECT_EQ(result.error().toString(), c.failure);
            EXPECT_TRUE(result.error().isApiFailure());
        }
        EXPECT_EQ(successes.count(), c.successEvents);
    }
    EXPECT_EQ(moodle->tokenRequests(), tokenRequests);
    // The client must still hold the very token the site issued for this login; an equal request
    // count alone would not show a token that had been dropped.
    EXPECT_EQ(client().wsToken(), QString::fromStdString(moodle->tokenFor(kLogin.toStdString())));
}

// Here the fake site itself decides to refuse, with no planned reply, so the test covers the
// exceptions the site raises as well as their mapping to kinds.
TEST_F(MoodleTransportTest, TheSitesOwnRefusalsArriveAsItsExceptions)
{
    // A function the site does not have, one its service does not allow, and one called
    // without a parameter it requires.
    moodle->disallow("core_course_get_contents");
    // The site looks the function up as a record, so an unknown name comes back as a missing
    // record and maps to notFound, not to a contract failure.
    const MoodleResult<Json> unknown = call(QStringLiteral("local_missing"));
    const MoodleResult<Json> disallowed =
        call(QStringLiteral("core_course_get_contents"), {{QStringLiteral("courseid"), QStringLiteral("2102")}});
    // Allowed again before the third call; otherwise that call would meet the same access refusal,
    // and the missing courseid would not be what the site complains about.
    moodle->allow("core_course_get_contents");
    const MoodleResult<Json> incomplete = call(QStringLiteral("core_course_get_contents"));
    // All three results are checked before any error() is read below.
    ASSERT_TRUE(unknown.isError() && disallowed.isError() && incomplete.isError());
    EXPECT_EQ(unknown.error().toString(),
              QStringLiteral("ApiFailure(notFound): Can't find data record in database table external_functions."));
    EXPECT_EQ(disallowed.error().toString(), QStringLiteral("ApiFailure(contract): Access control exception"));
    EXPECT_EQ(incomplete.error().toString(), QStringLiteral("ApiFailure(validation): Invalid parameter value detected"));
}

// What a screen shows of any failure: the client's own Russian sentence, Moodle's message,
// or the fixed text of what failed; never a kind, a type or "Exception: ".
TEST(MoodleFailureTextTest, EveryFailureReadsAsASentenceWithoutAKindName)
{
    // Words that must not occur in a text for the student. The search is case-sensitive and finds
    // parts of words, so "Exception" also covers names such as SocketException.
    const QString kinds[] = {u"unauthorized"_s, u"forbidden"_s, u"notFound"_s, u"validation"_s, u"timeout"_s,
                             u"server"_s,       u"contract"_s,  u"network"_s,  u"ApiFailure"_s, u"Exception"_s,
                             u"Error"_s};
    // Three groups of failures. A message of its own is shown as it is, and a blank one such as "
    // " counts as no message, so the kind's fixed sentence replaces it. A failure made with
    // plain() is judged by its type name, and its detail stays hidden: "Cannot open file" becomes
    // the sentence about saving on the device. The name may carry more than the type, as in
    // "TimeoutException after 30 s".
    const struct {
        const char *name;
        MoodleFailure failure;
        QString text;
    } cases[] = {
        {"a message of its own", ApiFailure(ApiFailureKind::timeout, u"Сервер не ответил вовремя."_s),
         u"Сервер не ответил вовремя."_s},
        {"Moodle's message", ApiFailure(ApiFailureKind::contract, u"Попытка всё ещё выполняется"_s),
         u"Попытка всё ещё выполняется"_s},
        {"sign-in refused", ApiFailure::authApiException(u"Неверный логин или пароль."_s), u"Неверный логин или пароль."_s},
        {"unauthorized without a message", ApiFailure(ApiFailureKind::unauthorized, {}), u"Требуется повторная авторизация."_s},
        {"forbidden without a message", ApiFailure(ApiFailureKind::forbidden, u" "_s), u"Доступ к ресурсу запрещён."_s},
        {"not found without a message", ApiFailure(ApiFailureKind::notFound, {}), u"Ресурс не найден."_s},
        {"validation without a message", ApiFailure(ApiFailureKind::validation, {}), u"Сервер отклонил данные запроса."_s},
        {"timeout without a message", ApiFailure(ApiFailureKind::timeout, {}), u"Сервер не ответил вовремя."_s},
        {"server without a message", ApiFailure(ApiFailureKind::server, {}), u"Сервер временно недоступен."_s},
        {"network without a message", ApiFailure(ApiFailureKind::network, {}), u"Не удалось подключиться к серверу."_s},
        {"contract without a message", ApiFailure(ApiFailureKind::contract, {}),
         u"Ответ сервера не соответствует ожидаемому контракту."_s},
        {"the client's own sentence", MoodleFailure::noToken(), u"Не удалось получить токен авторизации ЭОС"_s},
        {"a reply member of the wrong type", MoodleFailure::typeError(u"id"_s, u"integer"_s, Json("7")),
         u"Ответ сервера не соответствует ожидаемому контракту."_s},
        {"a reply that does not read", MoodleFailure::plain(u"FormatException"_s, u"Invalid forum list"_s),
         u"Ответ сервера не соответствует ожидаемому контракту."_s},
        {"a file of the device", MoodleFailure::plain(u"FileSystemException"_s, u"Cannot open file"_s),
         u"Не удалось сохранить данные на устройстве."_s},
        {"the preferences", MoodleFailure::plain(u"PreferencesError"_s, u"disk full"_s),
         u"Не удалось сохранить данные на устройстве."_s},
        {"an argument", MoodleFailure::plain(u"Invalid argument (courseId)"_s, u"0"_s),
         u"Не удалось сохранить данные на устройстве."_s},
        {"a dropped connection", MoodleFailure::plain(u"SocketException"_s, u"Connection reset by peer"_s),
         u"Не удалось подключиться к серверу."_s},
        {"an aborted download", MoodleFailure::plain(u"HttpException"_s, u"Request aborted"_s),
         u"Не удалось подключиться к серверу."_s},
        {"a secure connection", MoodleFailure::plain(u"HandshakeException"_s, u"certificate expired"_s),
         u"Не удалось установить защищённое сетевое соединение."_s},
        {"a time limit", MoodleFailure::plain(u"TimeoutException after 30 s"_s, u"Future not completed"_s),
         u"Сервер не ответил вовремя."_s},
        {"an ended session", MoodleFailure::plain(u"StaleSessionException"_s, u"session is no longer current"_s),
         u"Требуется повторная авторизация."_s},
        {"an empty sentence", MoodleFailure::plain(u"Exception"_s, {}), u"Ответ сервера не соответствует ожидаемому контракту."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = c.failure.userText();
        EXPECT_EQ(text, c.text);
        // The comparison above already fixes the text; this loop guards the table too, so a row
        // whose expected sentence contained a kind's name would fail.
        for (const QString &kind : kinds)
            EXPECT_FALSE(text.contains(kind)) << kind.toStdString();
    }
}

// The site echoes the form it decoded, so a character lost in encoding, a reordered field or a
// dropped empty value shows up as a difference in the reply.
TEST_F(MoodleTransportTest, TheFormKeepsEveryCharacterAndTheOrderOfItsFields)
{
    // The fields come back as an array of [name, value] pairs, because the members of a JSON
    // object have no order to rely on and a repeated name would collapse into one.
    moodle->function("local_echo", [](const MoodleFake::Call &call, const MoodleFake::User &) {
        MoodleFake::Json fields = MoodleFake::Json::array();
        for (const auto &[name, value] : call.fields.list)
            fields.push_back(MoodleFake::Json::array({name, value}));
        return MoodleFake::Json{{"fields", fields}};
    });
    // The names are deliberately out of alphabetical order, so sorting would be noticed. The first
    // value holds the characters that have a meaning in a form: a plus sent raw would decode as a
    // blank, and a raw & or = would split the field. The null string of alpha must still arrive as
    // an empty field.
    const MoodleParams params{{QStringLiteral("zeta"), QStringLiteral("a+b c&d=e%f")},
                              {QStringLiteral("courseids[0]"), QStringLiteral("Базы данных ~.-_*")},
                              {QStringLiteral("alpha"), QString()}};
    const MoodleResult<Json> result = call(QStringLiteral("local_echo"), params);
    ASSERT_TRUE(result.isOk()) << result.error().toString();
    // The token, the function name and the reply format precede the caller's fields. Json::array
    // is spelled out for every pair because a braced list of string-first pairs would otherwise be
    // built as an object.
    const Json expected = Json::array({Json::array({"wstoken", moodle->tokenFor(kLogin.toStdString())}),
                                       Json::array({"wsfunction", "local_echo"}),
                                       Json::array({"moodlewsrestformat", "json"}),
                                       Json::array({"zeta", "a+b c&d=e%f"}),
                                       Json::array({"courseids[0]", "Базы данных ~.-_*"}),
                                       Json::array({"alpha", ""})});
    EXPECT_EQ(result.value().at("fields"), expected);

    const auto requests = moodleService.requests();
    // The last request received is the echo call, since nothing is sent after it.
    const auto &sent = requests.back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/webservice/rest/server.php");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    // The target equals the bare path, so there is no query string at all, and the token is
    // carried by the body.
    EXPECT_EQ(sent.target, "/webservice/rest/server.php") << "the token never travels in the address";
}

// Both limits are measured on the scheduler's clock, which makes exact comparisons possible: 20
// seconds for a function call and 30 for the token request.
TEST_F(MoodleTransportTest, TimeLimitsEndCallsThatGetNoAnswer)
{
    // A first call obtains the token before the clock is read, so the interval measured below
    // holds the silent call alone.
    ASSERT_TRUE(call(QStringLiteral("core_webservice_get_site_info")).isOk());
    scheduler->setAdvanceDuringIo(true);
    moodle->holdForever("local_silent");
    const DateTime start = scheduler->now();
    const MoodleResult<Json> silent = call(QStringLiteral("local_silent"));
    ASSERT_TRUE(silent.isError());
    EXPECT_EQ(silent.error().toString(), QStringLiteral("ApiFailure(timeout): Сервер не ответил вовремя."));
    EXPECT_EQ(scheduler->now().difference(start), seconds(20));

    // The token request has a limit of its own.
    moodleService.route("POST", "/login/token.php", [this](const httplib::Request &, httplib::Response &) {
        // The handler returns without filling in a response and not before it is cancelled, so the
        // limit is what ends the request.
        moodleService.waitUntilCancelled();
    });
    const DateTime tokenStart = scheduler->now();
    // A separate client asks for a token directly, with no function call around it, so the
    // 20-second limit plays no part in the measurement.
    auto fetched = runTask(makeClient()->fetchWsTokenSilently());
    ASSERT_TRUE(fetched.isError());
    EXPECT_EQ(fetched.error().kind(), ApiFailureKind::timeout);
    EXPECT_EQ(scheduler->now().difference(tokenStart), seconds(30));
}

// A connection that is refused must end as a failed result of kind network, not as an exception or
// a time-out.
TEST_F(MoodleTransportTest, ARefusedConnectionIsANetworkFailure)
{
    // A loopback address with a port on which nothing is expected to listen, so the refusal comes
    // at once. It is set before makeClient(), because the client made next is the one that has to
    // use it.
    endpoints.moodle = QUrl(QStringLiteral("http://127.0.0.4:1"));
    // With a token already in the store, the web service call itself is what runs into the
    // refusal.
    secureStore->setValues({{moodle_keys::wsToken, QStringLiteral("kept")}});
    auto offline = makeClient();
    auto result = runTask(offline->transport()(QStringLiteral("core_webservice_get_site_info"), {}, {}));
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error().kind(), ApiFailureKind::network);
}

// One object per type and client, handed out as a shared pointer. Such a pointer can outlive the
// client, so the test also fixes what a call does then.
TEST_F(MoodleTransportTest, ActivityApisAreMadeOnceAndCannotOutliveTheirClient)
{
    auto owner = makeClient();
    const std::shared_ptr<ProbeApi> api = owner->activityApi<ProbeApi>();
    EXPECT_EQ(owner->activityApi<ProbeApi>(), api);
    // The same call succeeds while the owner lives, which ties the exception below to the owner's
    // end and not to the function or the session.
    EXPECT_TRUE(runTask(api->post(QStringLiteral("core_webservice_get_site_info"), {}, {})).isOk());
    owner.reset();
    // A call through the surviving object throws instead of returning a failed result, just as
    // work of an ended session does.
    EXPECT_THROW(runTask(api->post(QStringLiteral("core_webservice_get_site_info"), {}, {})), StaleSessionException);
}
