// The fake Moodle site over raw HTTP: it refuses what the real site refuses and answers
// in the real site's shapes.

#include "sandbox/fake_service.h"
#include "sandbox/services/moodle_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using Json = MoodleFake::Json;

// Default body type of post(). The REST server reads its parameters from a form body; the refusal
// test below shows that a JSON body counts as carrying none.
const std::string kForm = "application/x-www-form-urlencoded";

// Runs one fake site per test. gtest builds a new fixture for each test, so revoked tokens,
// disallowed functions, recorded calls and shortened files never carry over to the next one.
class MoodleFakeTest : public ::testing::Test {
protected:
    // The order matters: the fake is installed on the service before it starts, and the client is
    // built from the service's host and port after the start has succeeded. A failed start ends
    // SetUp there, and gtest then skips the test body.
    void SetUp() override
    {
        fake = MoodleFake::install(service);
        ASSERT_TRUE(service.start());
        client = std::make_unique<httplib::Client>(service.host(), service.port());
        // Longer than the 20 second bounds in the tests that hold a reply, so a held request is
        // still open when the test gives up waiting or releases it.
        client->set_read_timeout(30s);
    }

    // Returns the raw result, for tests that compare the exact body text or expect something other
    // than JSON.
    httplib::Result post(const std::string &path, const std::string &body, const std::string &type = kForm)
    {
        return client->Post(path.c_str(), body, type.c_str());
    }
    // Calls the REST server as the student and decodes the reply. The fields must name the
    // wsfunction and be form-encoded already, because they are appended as they stand. Refusals
    // pass through here too, since they also come with status 200; a reply that is not JSON makes
    // parse() throw and fails the test.
    Json rest(const std::string &fields)
    {
        auto res = post("/webservice/rest/server.php", "wstoken=" + token() + "&moodlewsrestformat=json&" + fields);
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        return Json::parse(res->body);
    }
    // Takes the token from the fake directly instead of signing in, so it adds nothing to the
    // count of token requests that the first test checks.
    std::string token() { return fake->tokenFor("sokolova.av"); }

    // Declared first and therefore destroyed last: the client goes before the service it is
    // connected to.
    FakeService service{"moodle", "127.0.0.4"};
    std::shared_ptr<MoodleFake> fake;
    std::unique_ptr<httplib::Client> client;
};

} // namespace

TEST_F(MoodleFakeTest, TheTokenEndpointChecksTheUniversityAccount)
{
    struct Case {
        const char *name;
        std::string body;
        std::string answer;
    };
    // The end that the error answers share, closing brace included. The first halves in the table
    // are therefore unclosed JSON and make sense only with this appended.
    const std::string ajaxTail = R"(,"stacktrace":null,"debuginfo":null,"reproductionlink":null})";
    // The answers are compared as text, which also pins the order of the keys and the null fields.
    // The servicenotavailable row needs the R"x( delimiter because its message contains a
    // parenthesis followed by a quote, which would end a plain raw string.
    const std::vector<Case> cases = {
        {"wrong password", "username=sokolova.av&password=x&service=moodle_mobile_app",
         R"({"error":"Invalid login, please try again","errorcode":"invalidlogin")" + ajaxTail},
        {"unknown user", "username=nobody&password=kelmor-demo&service=moodle_mobile_app",
         R"({"error":"Invalid login, please try again","errorcode":"invalidlogin")" + ajaxTail},
        {"no service", "username=sokolova.av&password=kelmor-demo",
         R"({"error":"A required parameter (service) was missing","errorcode":"missingparam")" + ajaxTail},
        {"another service", "username=sokolova.av&password=kelmor-demo&service=local_app",
         R"x({"error":"Web service is not available (it doesn't exist or might be disabled)","errorcode":"servicenotavailable")x"
             + ajaxTail},
        {"site check", "appsitecheck=1", R"({"appsitecheck":"ok"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto res = post("/login/token.php", c.body);
        ASSERT_TRUE(res);
        // A refused login is still a 200. A client has to look for the error in the body and can't
        // rely on the status.
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, c.answer);
    }
    auto signedIn = post("/login/token.php", "username=sokolova.av&password=kelmor-demo&service=moodle_mobile_app");
    ASSERT_TRUE(signedIn);
    // The endpoint hands out the same token that tokenFor() gives, so tests that skip the login
    // and tests that go through it act with the same credentials.
    EXPECT_EQ(Json::parse(signedIn->body), (Json{{"token", token()}, {"privatetoken", nullptr}}));
    EXPECT_EQ(signedIn->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // Until revoked, the user keeps the token.
    fake->revokeTokens();
    // A login after the revocation must still succeed: at() throws if the reply is an error
    // without a token.
    EXPECT_NE(Json::parse(post("/login/token.php", "username=sokolova.av&password=kelmor-demo&service=moodle_mobile_app")->body)
                  .at("token"),
              Json(""));
    // Five table rows, the good login and the login after the revocation make 7. Refused logins
    // and the site check count as well.
    EXPECT_EQ(fake->tokenRequests(), 7);
}

TEST_F(MoodleFakeTest, TheRestServerRefusesLikeTheRealOne)
{
    // The third row depends on this. Without it the same call for course 2102 succeeds, as the
    // next test shows.
    fake->disallow("core_course_get_contents");
    struct Case {
        const char *name;
        std::string body;
        std::string type;
        std::string answer;
    };
    // A token and format that are in order, so the rows built on it are refused for the function
    // or its parameters and not for the caller.
    const std::string valid = "wstoken=" + token() + "&moodlewsrestformat=json";
    // Each row breaks one thing. The last two differ in the cause, a classification left out
    // against offset=x, yet get the same answer: the reply does not tell a client which parameter
    // was wrong.
    const std::vector<Case> cases = {
        {"an unknown token", "wstoken=abc&moodlewsrestformat=json&wsfunction=core_webservice_get_site_info", kForm,
         R"({"exception":"moodle_exception","errorcode":"invalidtoken","message":"Invalid token - token not found"})"},
        {"an unknown function", valid + "&wsfunction=local_nothing", kForm,
         R"({"exception":"dml_missing_record_exception","errorcode":"invalidrecord","message":"Can't find data record in database table external_functions."})"},
        {"a function the service does not allow", valid + "&wsfunction=core_course_get_contents&courseid=2102", kForm,
         R"({"exception":"webservice_access_exception","errorcode":"accessexception","message":"Access control exception"})"},
        {"a missing required parameter",
         valid + "&wsfunction=core_course_get_enrolled_courses_by_timeline_classification", kForm,
         R"({"exception":"invalid_parameter_exception","errorcode":"invalidparameter","message":"Invalid parameter value detected"})"},
        {"a parameter of the wrong kind",
         valid + "&wsfunction=core_course_get_enrolled_courses_by_timeline_classification&classification=all&offset=x", kForm,
         R"({"exception":"invalid_parameter_exception","errorcode":"invalidparameter","message":"Invalid parameter value detected"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto res = post("/webservice/rest/server.php", c.body, c.type);
        ASSERT_TRUE(res);
        // Web service exceptions arrive with status 200 too, so the body alone tells them from a
        // result.
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, c.answer);
    }
    // A JSON body is not read at all, so it carries no token and no format (the default is XML).
    auto unread = post("/webservice/rest/server.php",
                       Json{{"wstoken", token()}, {"moodlewsrestformat", "json"}, {"wsfunction", "core_webservice_get_site_info"}}.dump(),
                       "application/json");
    ASSERT_TRUE(unread);
    // Proves both halves at once: the error is invalidtoken although the JSON held a good token,
    // and it is XML although the JSON asked for json.
    EXPECT_NE(unread->body.find("<EXCEPTION class=\"moodle_exception\">\n<ERRORCODE>invalidtoken</ERRORCODE>"),
              std::string::npos)
        << unread->body;
}

TEST_F(MoodleFakeTest, RepliesKeepTheSitesShapesAndCallsAreRecordedInOrder)
{
    // The first of the five calls that are counted at the end of this test. Adding or moving a
    // request in between shifts the indexes used there.
    const Json info = rest("wsfunction=core_webservice_get_site_info");
    EXPECT_EQ(info.at("userid"), 5120);
    EXPECT_EQ(info.at("siteurl"), service.baseUrl());
    EXPECT_TRUE(info.contains("userprivateaccesskey"));
    // The site info must list the functions the token may call, including the one that produced
    // the reply.
    bool listsItself = false;
    for (const Json &function : info.at("functions"))
        listsItself = listsItself || function.at("name") == "core_webservice_get_site_info";
    EXPECT_TRUE(listsItself);

    // A bare list, escaped as PHP escapes it.
    auto raw = post("/webservice/rest/server.php",
                    "wstoken=" + token() + "&moodlewsrestformat=json&wsfunction=core_course_get_contents&courseid=2102");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->body.front(), '[');
    // Checked on the raw body because parsing would undo the escapes. The four code units spell
    // the word in the failure message.
    EXPECT_NE(raw->body.find("\\u0422\\u0435\\u043c\\u0430"), std::string::npos) << "Тема";
    // PHP's json_encode writes a slash as \/ by default, so a link shows up in the raw text with
    // both slashes escaped.
    EXPECT_NE(raw->body.find("http:\\/\\/"), std::string::npos);
    // The literal text {site} must not reach a client.
    EXPECT_EQ(raw->body.find("{site}"), std::string::npos);

    // Hiding answers null, and the hidden course moves between the classifications.
    const std::string hide = "wsfunction=core_user_update_user_preferences&preferences%5B0%5D%5Btype%5D=block_myoverview_hidden_course_2101&preferences%5B0%5D%5Bvalue%5D=1";
    // The %5B and %5D in the fields are encoded square brackets, PHP's way of sending nested
    // arrays. The raw post is used so that the literal body can be checked.
    auto hidden = post("/webservice/rest/server.php", "wstoken=" + token() + "&moodlewsrestformat=json&" + hide);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->body, "null");
    // Just one course was hidden above and the page holds two, so another was hidden already. The
    // next offset is 2, the number of courses returned.
    const Json page = rest("wsfunction=core_course_get_enrolled_courses_by_timeline_classification&classification=hidden");
    ASSERT_EQ(page.at("courses").size(), 2u);
    EXPECT_EQ(page.at("nextoffset"), 2);
    EXPECT_FALSE(page.contains("warnings"));

    // Warnings are set per function and appear in its later replies. Json::array is spelled out
    // because a bare braced list of pairs would be taken for an object.
    fake->setWarnings("core_webservice_get_site_info", Json::array({{{"warningcode", "1"}, {"message", "w"}}}));
    EXPECT_EQ(rest("wsfunction=core_webservice_get_site_info").at("warnings").size(), 1u);

    const auto calls = fake->calls();
    // Site info, course contents, the preference update, the hidden courses and site info again:
    // five calls, with the preference update at index 2.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[2].function, "core_user_update_user_preferences");
    EXPECT_EQ(calls[2].login, "sokolova.av");
    std::vector<std::string> names;
    for (const auto &[name, value] : calls[2].fields.list)
        names.push_back(name);
    // The recorded names are decoded, so %5B0%5D appears as [0], and they keep the order in which
    // they were sent.
    EXPECT_EQ(names, (std::vector<std::string>{"wstoken", "moodlewsrestformat", "wsfunction", "preferences[0][type]",
                                               "preferences[0][value]"}));
}

TEST_F(MoodleFakeTest, UploadsAndProtectedFilesNeedTheToken)
{
    // The items are name, content, file name and content type. The form fields leave the last two
    // empty; the token is the one thing left out here.
    const httplib::MultipartFormDataItems noToken{{"itemid", "0", "", ""}, {"file", "%PDF", "a.pdf", "application/pdf"}};
    auto refused = client->Post("/webservice/upload.php", noToken);
    ASSERT_TRUE(refused);
    EXPECT_EQ(Json::parse(refused->body).at("errorcode"), "missingparam");

    const httplib::MultipartFormDataItems upload{{"token", token(), "", ""},
                                                 {"itemid", "0", "", ""},
                                                 {"file", "%PDF-1.4", "a.pdf", "application/pdf"}};
    auto uploaded = client->Post("/webservice/upload.php", upload);
    ASSERT_TRUE(uploaded);
    const Json files = Json::parse(uploaded->body);
    ASSERT_TRUE(files.is_array());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].at("filearea"), "draft");
    // The content %PDF-1.4 is 8 bytes long.
    EXPECT_EQ(files[0].at("filesize"), 8);
    // The request sent itemid 0, and the site answers with the draft area it used. The download
    // path has to be built from that reply, not from the id that was sent.
    const std::string draft = std::to_string(files[0].at("itemid").get<std::int64_t>());
    const std::string path = "/webservice/pluginfile.php/84512/user/draft/" + draft + "/a.pdf";

    auto withToken = client->Get((path + "?token=" + token()).c_str());
    ASSERT_TRUE(withToken);
    EXPECT_EQ(withToken->status, 200);
    EXPECT_EQ(withToken->body, "%PDF-1.4");
    auto withoutToken = client->Get(path.c_str());
    ASSERT_TRUE(withoutToken);
    EXPECT_EQ(Json::parse(withoutToken->body).at("error"), "A required parameter (token) was missing");
    auto wrongToken = client->Get((path + "?token=abc").c_str());
    ASSERT_TRUE(wrongToken);
    EXPECT_EQ(Json::parse(wrongToken->body).at("errorcode"), "invalidtoken");
    // With a good token an unknown path is a plain 404, unlike the token failures above, which are
    // told apart by their JSON body.
    auto missing = client->Get(("/webservice/pluginfile.php/1/x.pdf?token=" + token()).c_str());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(MoodleFakeTest, HeldCallsAnswerWhenReleased)
{
    // Taken before the call is made, otherwise the call could be answered before the test looks.
    auto hold = fake->hold("core_webservice_get_site_info");
    Json answered;
    {
        // The jthread joins when the block ends, so the main thread reads the finished answer
        // below without a lock.
        std::jthread caller([&]() { answered = rest("wsfunction=core_webservice_get_site_info"); });
        ASSERT_TRUE(service.waitForRequests(1, 20s));
        // The request has reached the service and the hold keeps the reply back, so the variable
        // is still the null it started as.
        EXPECT_TRUE(answered.is_null());
        // Has to come before the block ends. The join would otherwise wait for a reply that is
        // still held.
        hold->release();
    }
    EXPECT_EQ(answered.at("username"), "sokolova.av");
}

TEST_F(MoodleFakeTest, TheGradeBookAnswersForTheCallerOnly)
{
    const Json own = rest("wsfunction=gradereport_user_get_grade_items&courseid=2102&userid=5120");
    ASSERT_EQ(own.at("usergrades").size(), 1u);
    const Json &row = own.at("usergrades")[0];
    EXPECT_EQ(row.at("userid"), 5120);
    EXPECT_EQ(row.at("courseid"), 2102);
    ASSERT_EQ(row.at("gradeitems").size(), 2u);
    EXPECT_EQ(row.at("gradeitems")[0].at("cmid"), 53013);
    // Compared as text because the JSON number 85 would equal 85.0 by value. The dump shows that
    // the grade is sent as a decimal.
    EXPECT_EQ(row.at("gradeitems")[0].at("graderaw").dump(), "85.0");
    EXPECT_TRUE(row.at("gradeitems")[1].at("itemname").is_null()) << "the course total has no name";
    EXPECT_EQ(own.at("warnings"), Json::array());
    // A course without grades yet still has its course total.
    EXPECT_EQ(rest("wsfunction=gradereport_user_get_grade_items&courseid=2104").at("usergrades")[0].at("gradeitems").size(), 1u);

    struct Case {
        const char *name;
        std::string fields;
        std::string errorcode;
    };
    const std::vector<Case> refusals = {
        {"another student", "courseid=2102&userid=5121", "nopermissions"},
        {"a course of someone else", "courseid=999&userid=5120", "requireloginerror"},
        {"no course", "userid=5120", "invalidparameter"},
        {"a course id that is no number", "courseid=x", "invalidparameter"},
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.name);
        // value() gives an empty string when there is no errorcode, so a call that wrongly
        // succeeds fails as a mismatch under the row's name.
        EXPECT_EQ(rest("wsfunction=gradereport_user_get_grade_items&" + c.fields).value("errorcode", ""), c.errorcode);
    }

    // Steers the fake into a reply about someone else: the student asks without a userid and gets
    // a row for user 5200. A client can be tested against that.
    fake->setForeignGradeRows(5200);
    EXPECT_EQ(rest("wsfunction=gradereport_user_get_grade_items&courseid=2102").at("usergrades")[0].at("userid"), 5200);
}

TEST_F(MoodleFakeTest, ActionEventsHonourTheirRangeAndLimit)
{
    // Keeps the order of the reply, so the comparisons below check the sorting as well as the
    // selection.
    const auto ids = [](const Json &reply) {
        std::vector<std::int64_t> list;
        for (const Json &event : reply.at("events"))
            list.push_back(event.at("id").get<std::int64_t>());
        return list;
    };
    const std::string function = "wsfunction=core_calendar_get_action_events_by_timesort";
    struct Case {
        const char *name;
        std::string fields;
        std::vector<std::int64_t> events;
    };
    // The demo events lie in the days after the asked start (here 1 September 2026, noon
    // in Moscow): 4 September 23:59, 10 September 23:59, the quiz closing 15 September
    // 21:00, 25 September 23:59.
    const std::string from = "&timesortfrom=1788253200";
    // The upper bound is inclusive: 1789073940 is 10 September 23:59 in Moscow, the very moment of
    // event 70102, which is still returned, and 1789495200 is the quiz closing itself. The event
    // named by aftereventid is left out, so 70102 yields 70103 and 70104.
    const std::vector<Case> cases = {
        {"everything", "", {70101, 70102, 70103, 70104}},
        {"from a moment", from, {70101, 70102, 70103, 70104}},
        {"up to a moment", from + "&timesortto=1789073940", {70101, 70102}},
        {"a range", from + "&timesortto=1789495200", {70101, 70102, 70103}},
        {"the limit", from + "&limitnum=2", {70101, 70102}},
        {"after an event", from + "&aftereventid=70102", {70103, 70104}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(rest(function + c.fields)), c.events);
    }
    // With a limit of 1 the first and the last id are the same event.
    const Json first = rest(function + from + "&limitnum=1");
    EXPECT_EQ(first.at("firstid"), 70101);
    EXPECT_EQ(first.at("lastid"), 70101);
    const Json &event = first.at("events")[0];
    EXPECT_EQ(event.at("course").at("id"), 2102);
    EXPECT_EQ(event.at("modulename"), "assign");
    EXPECT_EQ(event.at("instance"), 6601);
    // 4 September 2026, 23:59 in Moscow, the same moment that the formatted text below spells out.
    EXPECT_EQ(event.at("timesort"), 1788555540);
    EXPECT_NE(event.at("formattedtime").get<std::string>().find("пятница, 4 сентября 2026, 23:59"), std::string::npos);
    // The link carries 53013, the cmid seen in the grade book, and not the instance 6601. The two
    // ids are not interchangeable.
    EXPECT_EQ(event.at("url"), service.baseUrl() + "/mod/assign/view.php?id=53013");

    // The range ends 86400 seconds after its start, on 2 September at noon, before the first
    // event. An empty page has null ids, not zeros.
    const Json empty = rest(function + from + "&timesortto=1788339600");
    EXPECT_EQ(empty.at("events"), Json::array());
    EXPECT_TRUE(empty.at("firstid").is_null());
    // Values just outside what is accepted are refused, not clamped.
    for (const char *limit : {"0", "51"}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(rest(function + "&limitnum=" + limit).value("errorcode", ""), "invalidparameter");
    }
}

TEST_F(MoodleFakeTest, TheDemoCoursesFilesAreServedWholeShortOrHeld)
{
    // The fake's file controls take this path, without the pluginfile.php prefix or the query, so
    // it is kept apart from the URL.
    const std::string path = "/90212/mod_resource/content/1/lecture1.pdf";
    const std::string url = "/webservice/pluginfile.php" + path + "?forcedownload=1&token=" + token();
    auto whole = client->Get(url.c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body.size(), 482133u) << "the size the course contents declare";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(whole->body.rfind("%PDF-1.4", 0), 0u);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "application/pdf");
    auto other = client->Get(("/webservice/pluginfile.php/90523/mod_resource/content/1/labs-guide.docx?token=" + token()).c_str());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body.size(), 48640u);

    // Cuts the body to its first 1000 bytes. It stays in force, which is why the held download at
    // the end is compared with the short body too.
    fake->shortenFile(path, 1000);
    auto shortened = client->Get(url.c_str());
    ASSERT_TRUE(shortened);
    EXPECT_EQ(shortened->body, whole->body.substr(0, 1000));

    auto hold = fake->holdFile(path);
    std::string received;
    {
        std::jthread reader([&]() {
            // A failed download leaves the string empty, and the last comparison then fails.
            if (auto res = client->Get(url.c_str()))
                received = res->body;
        });
        // Polls until the download has reached the hold, with a bound so that a request that never
        // comes fails the test instead of hanging it.
        const auto bound = std::chrono::steady_clock::now() + 20s;
        while (hold->arrived() == 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        EXPECT_EQ(hold->arrived(), 1u);
        EXPECT_TRUE(received.empty());
        // Released inside the block for the same reason as the held call above: the reader is
        // joined at its end.
        hold->release();
    }
    EXPECT_EQ(received, whole->body.substr(0, 1000));
}

} // namespace kelmor::sandbox
