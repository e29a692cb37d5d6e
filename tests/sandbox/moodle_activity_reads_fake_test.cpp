// The fake Moodle's reads of a course's activities over raw HTTP (pages, books, feedback
// items, forum pages) and the planned replies that wait their turn or break off.

#include "sandbox/fake_service.h"
#include "sandbox/services/moodle_fake.h"
#include "sandbox/services/moodle_people.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using Json = MoodleFake::Json;

// Each test gets its own service and site, so steering such as dropped chapters or planned replies
// does not leak into the next test.
class MoodleActivityReadsFakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = MoodleFake::install(service);
        ASSERT_TRUE(service.start());
        // The client can be made only after start(), because the port is not known earlier.
        client = std::make_unique<httplib::Client>(service.host(), service.port());
        client->set_read_timeout(30s);
    }

    // The fields are appended as they are, so callers pass text that is already form-encoded. The
    // result is returned unchecked, which lets a test look at a connection that broke.
    httplib::Result call(const std::string &fields, const std::string &login = "sokolova.av")
    {
        const std::string body = "wstoken=" + fake->tokenFor(login) + "&moodlewsrestformat=json&" + fields;
        return client->Post("/webservice/rest/server.php", body, "application/x-www-form-urlencoded");
    }
    // Refusals also arrive with status 200 and carry an errorcode in the body, so a test for a
    // refusal can use this too. With no reply at all the test is marked as failed and a null value
    // comes back.
    Json rest(const std::string &fields, const std::string &login = "sokolova.av")
    {
        auto res = call(fields, login);
        EXPECT_TRUE(res);
        if (!res)
            return Json();
        EXPECT_EQ(res->status, 200);
        return Json::parse(res->body);
    }
    // The bytes at a file address the site handed out, fetched with the token.
    std::string download(const std::string &fileurl)
    {
        // The address must begin with siteUrl(). Cutting that prefix leaves the path which the
        // client, already bound to host and port, expects.
        const std::string path = fileurl.substr(fake->siteUrl().size());
        auto res = client->Get((path + "?token=" + fake->tokenFor("sokolova.av")).c_str());
        EXPECT_TRUE(res);
        if (!res)
            return {};
        EXPECT_EQ(res->status, 200);
        return res->body;
    }
    // The order of the rows is kept, so comparing the result checks the order as well as the
    // content. A row without the key throws.
    std::vector<std::int64_t> ids(const Json &rows, const char *key = "id")
    {
        std::vector<std::int64_t> out;
        for (const Json &row : rows)
            out.push_back(row.at(key).get<std::int64_t>());
        return out;
    }

    // Members are destroyed in reverse order, so the client goes first and the service last.
    FakeService service{"moodle", "127.0.0.4"};
    std::shared_ptr<MoodleFake> fake;
    std::unique_ptr<httplib::Client> client;
};

} // namespace

TEST_F(MoodleActivityReadsFakeTest, PagesAndBooksComeForTheAskedCoursesWithTheirIntroFiles)
{
    struct Case {
        const char *function;
        const char *list;
        std::int64_t id;
        std::int64_t module;
        std::string introFile;
        std::size_t introSize;
    };
    const std::vector<Case> cases = {
        {"mod_page_get_pages_by_courses", "pages", 7601, 53002, "/webservice/pluginfile.php/90302/mod_page/intro/deadline-scheme.png", 2048},
        {"mod_book_get_books_by_courses", "books", 7603, 53007, "/webservice/pluginfile.php/90307/mod_book/intro/scheduling-map.pdf", 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        const std::string function = std::string("wsfunction=") + c.function;
        // Course 9999 is asked for along with a real one to show that an unreadable course gives a
        // warning and does not spoil the rest of the reply.
        const Json asked = rest(function + "&courseids[0]=2101&courseids[1]=9999");
        ASSERT_EQ(ids(asked.at(c.list)), std::vector<std::int64_t>{c.id});
        const Json &row = asked.at(c.list).at(0);
        EXPECT_EQ(row.at("coursemodule"), c.module);
        EXPECT_EQ(row.at("course"), 2101);
        // The context id appears only inside the file addresses and is not a field of the row.
        EXPECT_FALSE(row.contains("contextid"));
        EXPECT_EQ(asked.at("warnings"), Json::parse(R"([{"item":"course","itemid":9999,"warningcode":"1",
                                                        "message":"No access rights in course context"}])"));
        const Json &intro = row.at("introfiles").at(0);
        EXPECT_EQ(intro.at("fileurl"), fake->siteUrl() + c.introFile);
        // The stored text has a {site} placeholder that must be replaced before the reply goes
        // out.
        EXPECT_EQ(row.at("intro").get<std::string>().find("{site}"), std::string::npos);
        EXPECT_EQ(download(intro.at("fileurl")).size(), c.introSize);

        // Without courses: every course of the user; another course of hers has none.
        EXPECT_EQ(ids(rest(function).at(c.list)), std::vector<std::int64_t>{c.id});
        EXPECT_EQ(rest(function + "&courseids[0]=2102").at(c.list), Json::array());
        // value() falls back to an empty string, so a reply without an errorcode fails the
        // comparison instead of throwing.
        EXPECT_EQ(rest(function + "&courseids[0]=x").value("errorcode", ""), "invalidparameter");
    }
    const Json page = rest("wsfunction=mod_page_get_pages_by_courses").at("pages").at(0);
    EXPECT_NE(page.at("content").get<std::string>().find("Порядок сдачи"), std::string::npos);
    EXPECT_EQ(page.at("contentformat"), 1);
}

TEST_F(MoodleActivityReadsFakeTest, ABookKeepsItsChaptersInTheCourseContentsUntilTheyAreDropped)
{
    // Walks every section and module of the course and collects the file names of the matching
    // module. A module without a contents field counts as having none, so dropped chapters yield
    // an empty list whether the field is empty or gone.
    const auto chaptersOf = [this](std::int64_t moduleId) {
        std::vector<std::string> names;
        for (const Json &section : rest("wsfunction=core_course_get_contents&courseid=2101")) {
            for (const Json &module : section.at("modules")) {
                if (module.at("id") == moduleId) {
                    for (const Json &content : module.value("contents", Json::array()))
                        names.push_back(content.at("filename"));
                }
            }
        }
        return names;
    };
    EXPECT_EQ(chaptersOf(53007), std::vector<std::string>{"index.html"});
    fake->dropBookChapters(53007);
    EXPECT_TRUE(chaptersOf(53007).empty());
    fake->dropBookChapters(53002); // a page, not a book: untouched
    EXPECT_EQ(chaptersOf(53002), std::vector<std::string>{"index.html"});
}

TEST_F(MoodleActivityReadsFakeTest, FeedbackItemsComeWholeInOrderWithTheirPageBreaks)
{
    const Json reply = rest("wsfunction=mod_feedback_get_items&feedbackid=8101&courseid=2102");
    const Json &items = reply.at("items");
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(reply.at("warnings"), Json::array());
    // Starting from 0 and demanding a strictly larger value each time means that positions begin
    // at 1 or above and never repeat. Gaps are allowed.
    std::int64_t position = 0;
    bool pageBreak = false;
    for (const Json &item : items) {
        EXPECT_GT(item.at("position").get<std::int64_t>(), position);
        position = item.at("position");
        EXPECT_EQ(item.at("feedback"), 8101);
        // The two sides must agree: an item has a null number exactly when it takes no value.
        EXPECT_EQ(item.at("itemnumber").is_null(), item.at("hasvalue") == 0) << item.at("id");
        pageBreak = pageBreak || item.at("typ") == "pagebreak";
    }
    EXPECT_TRUE(pageBreak);
    // What the page reads leave out is exactly the page breaks.
    std::size_t paged = 0;
    // Pages count from 0, and only hasnextpage ends the loop, so the last page has to report
    // false.
    for (int page = 0;; ++page) {
        const Json pageItems = rest("wsfunction=mod_feedback_get_page_items&feedbackid=8101&page=" + std::to_string(page));
        paged += pageItems.at("items").size();
        if (!pageItems.at("hasnextpage").get<bool>())
            break;
    }
    std::size_t breaks = 0;
    for (const Json &item : items)
        breaks += item.at("typ") == "pagebreak" ? 1 : 0;
    // If the paged reads lost an item, repeated one or returned a page break, this sum would no
    // longer match the whole list.
    EXPECT_EQ(paged + breaks, items.size());

    EXPECT_EQ(rest("wsfunction=mod_feedback_get_items").value("errorcode", ""), "invalidparameter");
    // The same feedback was read above with course 2102, so it is the mismatched course that is
    // refused.
    EXPECT_EQ(rest("wsfunction=mod_feedback_get_items&feedbackid=8101&courseid=2101").value("errorcode", ""),
              "requireloginerror");
}

TEST_F(MoodleActivityReadsFakeTest, ForumDiscussionsComeInPagesAndARepeatedPageOnDemand)
{
    const std::string function = "wsfunction=mod_forum_get_forum_discussions_paginated&forumid=7001";
    // The read without paging is the reference that the pages below are compared with.
    const std::vector<std::int64_t> all = ids(rest(function).at("discussions"));
    ASSERT_EQ(all.size(), 2u);
    const auto page = [&](int number, int perPage) {
        return ids(rest(function + "&page=" + std::to_string(number) + "&perpage=" + std::to_string(perPage)).at("discussions"));
    };
    EXPECT_EQ(page(0, 100), all);
    // A page past the end is an empty list, not an error, so a reader can stop there.
    EXPECT_EQ(page(1, 100), std::vector<std::int64_t>{});
    EXPECT_EQ(page(0, 1), std::vector<std::int64_t>{all[0]});
    EXPECT_EQ(page(1, 1), std::vector<std::int64_t>{all[1]});
    // A negative page number turns paging off: both discussions come although perpage is 1.
    EXPECT_EQ(page(-1, 1), all);

    // From here on forum 7001 answers each page number with its first page, so page 1 at one per
    // page gives all[0] where it gave all[1] before. Forum 7003 is read afterwards to show that
    // the others still end normally.
    fake->people().repeatFirstPage(7001);
    EXPECT_EQ(page(1, 100), all);
    EXPECT_EQ(page(1, 1), std::vector<std::int64_t>{all[0]});
    EXPECT_EQ(ids(rest("wsfunction=mod_forum_get_forum_discussions_paginated&forumid=7003&page=1&perpage=100")
                      .at("discussions")),
              std::vector<std::int64_t>{});
}

TEST_F(MoodleActivityReadsFakeTest, APlannedReplyWaitsItsTurnAndMayBreakOff)
{
    const std::string function = "core_user_update_user_preferences";
    const std::string fields = "wsfunction=" + function
                               + "&preferences[0][type]=block_myoverview_hidden_course_2101&preferences[0][value]=1";
    MoodleFake::Reply dropped{200, "application/json; charset=utf-8", R"({"warnings":[]})"};
    // One call passes normally before the planned reply is used, so the second call is the one
    // that breaks.
    dropped.after = 1;
    dropped.cutShort = true;
    fake->planReply(function, dropped);

    auto first = call(fields);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "null");
    auto second = call(fields);
    EXPECT_FALSE(second) << "the connection closes half-way through the body";
    // The plan is used up by one reply, so the third call gets the ordinary answer again.
    auto third = call(fields);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->body, "null");
    // The call whose reply broke off is counted as well: the site had received it.
    EXPECT_EQ(fake->callCount(function), 3u);
}

} // namespace kelmor::sandbox
