// The teacher's forums and activity groups on the fake Moodle site over raw HTTP: paging,
// the posts' order and shape, the groups of a forum's module, new discussions and replies
// and who may post them, and the refusals of a bad parameter and an unknown record.

#include "sandbox/fake_service.h"
#include "sandbox/services/moodle_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using Json = MoodleFake::Json;

const std::string kForumTeacher = "teacher.petrov";
const std::string kForumStudent = "sokolova.av";  // in course 1911, group 401
const std::string kForumStranger = "morozov.is";  // not in course 1911

// gtest builds a new fixture object for each test, so each test gets its own service and fake.
// That is why one test can count 25 discussions in forum 7101 while another adds one and expects
// 26.
class MoodleTeachingForumsFakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake is put on the service before it starts, so the first request already finds it.
        // The client comes last because it needs the host and port of the started service.
        moodle = MoodleFake::install(service);
        ASSERT_TRUE(service.start());
        client = std::make_unique<httplib::Client>(service.host(), service.port());
        client->set_read_timeout(30s);
    }

    // Posts one web-service function as a form body with the login's token in it. The fields are
    // joined in as they are, so a caller must percent-encode them itself. A failed connection
    // records a test failure and gives a null Json.
    Json call(const std::string &login, const std::string &function, const std::string &fields)
    {
        const std::string body = "wstoken=" + moodle->tokenFor(login) + "&moodlewsrestformat=json&wsfunction=" + function
                                 + "&" + fields;
        auto res = client->Post("/webservice/rest/server.php", body, "application/x-www-form-urlencoded");
        EXPECT_TRUE(res);
        // The last argument turns off parse exceptions, so a body that is not JSON gives a
        // discarded value instead of a throw from here.
        return res ? Json::parse(res->body, nullptr, false) : Json();
    }
    // The error code of a refused call, or "ok".
    std::string outcome(const std::string &login, const std::string &function, const std::string &fields)
    {
        const Json reply = call(login, function, fields);
        // Successful replies may be arrays or objects, so the type is checked before the key. A
        // lost connection also ends in "ok" here, but call() has by then failed the test.
        return reply.is_object() && reply.contains("errorcode") ? reply["errorcode"].get<std::string>() : "ok";
    }

    // Members are destroyed in reverse order of declaration, so the client goes before the service
    // it talks to.
    FakeService service{"moodle", "127.0.0.4"};
    std::shared_ptr<MoodleFake> moodle;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(MoodleTeachingForumsFakeTest, TheTeachersForumsArePagedAndTheirPostsCarryAuthorAndCapabilities)
{
    const Json forums = call(kForumTeacher, "mod_forum_get_forums_by_courses", "courseids[0]=1911");
    // An ASSERT, because indexing a const Json array past its end is undefined. The same holds for
    // the other size checks that stand before an index.
    ASSERT_EQ(forums.size(), 7u);
    EXPECT_EQ(forums[0]["type"], "news");

    // Gives only the discussions array of forum 7101, with the paging fields left to the caller.
    const auto page = [&](const std::string &fields) {
        return call(kForumTeacher, "mod_forum_get_forum_discussions", "forumid=7101&" + fields)["discussions"];
    };
    EXPECT_EQ(page("page=0&perpage=20").size(), 20u);
    // The forum holds 25 discussions: page 0 takes 20 and page 1 the remaining 5.
    EXPECT_EQ(page("page=1&perpage=20").size(), 5u);
    // Page -1 with perpage 0 turns paging off, so all 25 come in one reply.
    EXPECT_EQ(page("page=-1&perpage=0").size(), 25u);
    // A page of one row gives the front discussion. Its "discussion" field is the id that the
    // posts function takes; the row's "id" is a different number, that of a post.
    const std::int64_t newest = page("page=0&perpage=1")[0]["discussion"].get<std::int64_t>();

    const std::string discussion = "discussionid=" + std::to_string(newest);
    const Json ascending = call(kForumTeacher, "mod_forum_get_discussion_posts", discussion + "&sortby=created&sortdirection=ASC");
    ASSERT_EQ(ascending["posts"].size(), 2u);
    // In ascending order the opening post is first, and it is the one with no parent.
    EXPECT_EQ(ascending["posts"][0]["parentid"], nullptr);
    EXPECT_EQ(ascending["posts"][0]["author"]["fullname"], "Петров Сергей Викторович");
    EXPECT_EQ(ascending["posts"][1]["capabilities"]["reply"], true);
    EXPECT_EQ(ascending["forumid"], 7101);
    const Json descending = call(kForumTeacher, "mod_forum_get_discussion_posts", discussion);
    // Without sort fields the newest post comes first, so the two posts change places.
    EXPECT_EQ(descending["posts"][0]["id"], ascending["posts"][1]["id"]);

    // The separate-groups forum: its mode, and every group for the teacher, her own for a student.
    EXPECT_EQ(call(kForumTeacher, "core_group_get_activity_groupmode", "cmid=77103")["groupmode"], 1);
    // The module of an ungrouped forum answers 0, against 1 for separate groups.
    EXPECT_EQ(call(kForumTeacher, "core_group_get_activity_groupmode", "cmid=77101")["groupmode"], 0);
    const Json all = call(kForumTeacher, "core_group_get_activity_allowed_groups", "cmid=77103");
    EXPECT_EQ(all["groups"].size(), 2u);
    EXPECT_EQ(all["canaccessallgroups"], true);
    const Json own = call(kForumStudent, "core_group_get_activity_allowed_groups", "cmid=77103");
    ASSERT_EQ(own["groups"].size(), 1u);
    EXPECT_EQ(own["groups"][0]["id"], 401);
    EXPECT_EQ(own["canaccessallgroups"], false);

    // The student side's forum of course 1901 answers in the same shape.
    const Json studentPosts = call(kForumTeacher, "mod_forum_get_discussion_posts", "discussionid=9001");
    ASSERT_FALSE(studentPosts["posts"].empty());
    EXPECT_TRUE(studentPosts["posts"][0]["author"].contains("fullname"));
}

TEST_F(MoodleTeachingForumsFakeTest, NewDiscussionsAndRepliesShowAtTheFrontOfTheirForum)
{
    // The subject and message are percent-encoded by hand because call() does not encode. The loop
    // below compares their decoded text.
    const Json added = call(kForumTeacher, "mod_forum_add_discussion",
                            "forumid=7101&subject=%D0%9F%D0%B5%D1%80%D0%B5%D0%BD%D0%BE%D1%81&message=%3Cp%3E"
                            "%D0%97%D0%B0%D0%BD%D1%8F%D1%82%D0%B8%D0%B5%3C%2Fp%3E&groupid=0");
    // The presence of the key is checked before it is read from the const reply, and a refusal
    // prints the whole answer.
    ASSERT_TRUE(added.contains("discussionid")) << added.dump();
    ASSERT_TRUE(added["discussionid"].is_number_integer());
    EXPECT_EQ(added["warnings"], Json::array());
    const std::int64_t discussion = added["discussionid"].get<std::int64_t>();

    // The news forum lists it first, with its author, for the teacher and for a student alike.
    for (const std::string &login : {kForumTeacher, kForumStudent}) {
        const Json first = call(login, "mod_forum_get_forum_discussions", "forumid=7101&page=0&perpage=20")["discussions"][0];
        EXPECT_EQ(first["discussion"], discussion);
        EXPECT_EQ(first["subject"], "Перенос");
        EXPECT_EQ(first["message"], "<p>Занятие</p>");
        EXPECT_EQ(first["userfullname"], "Петров Сергей Викторович");
        // A discussion sent with groupid 0, meaning no single group, is listed with -1.
        EXPECT_EQ(first["groupid"], -1);
        // The opening post is not a reply: the count is 0 here, although the posts function below
        // returns one post.
        EXPECT_EQ(first["numreplies"], 0);
    }
    // 25 discussions at the start and the one just added.
    EXPECT_EQ(call(kForumTeacher, "mod_forum_get_forums_by_courses", "courseids[0]=1911")[0]["numdiscussions"], 26);
    const Json opener = call(kForumTeacher, "mod_forum_get_discussion_posts", "discussionid=" + std::to_string(discussion));
    ASSERT_EQ(opener["posts"].size(), 1u);
    EXPECT_EQ(opener["forumid"], 7101);
    EXPECT_EQ(opener["posts"][0]["author"]["fullname"], "Петров Сергей Викторович");
    EXPECT_EQ(opener["posts"][0]["parentid"], nullptr);

    // A student answers an older discussion of a general forum: it moves to the front.
    const Json older = call(kForumTeacher, "mod_forum_get_forum_discussions", "forumid=7102")["discussions"];
    // The test replies to the second of two, so the move to the front can be seen.
    ASSERT_EQ(older.size(), 2u);
    // A reply names its parent post, not the discussion. The "id" of a listed discussion is the id
    // of its opening post, which is why the reply's parentid must equal it.
    const Json replied = call(kForumStudent, "mod_forum_add_discussion_post",
                              "postid=" + std::to_string(older[1]["id"].get<std::int64_t>()) + "&subject=Re&message=ok");
    ASSERT_TRUE(replied.contains("postid")) << replied.dump();
    EXPECT_EQ(replied["post"]["parentid"], older[1]["id"]);
    const Json after = call(kForumTeacher, "mod_forum_get_forum_discussions", "forumid=7102")["discussions"];
    EXPECT_EQ(after[0]["discussion"], older[1]["discussion"]);
    // One reply was there already and this one makes two. With the opening post that gives the
    // three posts checked below.
    EXPECT_EQ(after[0]["numreplies"], 2);
    const Json posts = call(kForumTeacher, "mod_forum_get_discussion_posts",
                            "discussionid=" + std::to_string(older[1]["discussion"].get<std::int64_t>()) + "&sortdirection=ASC");
    ASSERT_EQ(posts["posts"].size(), 3u);
    // Ascending order puts the latest post last, at index 2.
    EXPECT_EQ(posts["posts"][2]["id"], replied["postid"]);

    // The separate-groups forum: the teacher may post to all or to any group, a student to her own only.
    const auto groupOf = [&](const std::string &login, const std::string &group) {
        // Gives the group the new discussion landed in, or the error code of a refusal, both as
        // text so that one comparison serves for both.
        const Json reply = call(login, "mod_forum_add_discussion", "forumid=7103&subject=s&message=m&groupid=" + group);
        if (!reply.contains("discussionid"))
            return reply.value("errorcode", std::string("?"));
        // Relies on a new discussion being first in the list. dump() of a number gives bare
        // digits, such as 401 without quotes.
        return call(login, "mod_forum_get_forum_discussions", "forumid=7103")["discussions"][0]["groupid"].dump();
    };
    EXPECT_EQ(groupOf(kForumTeacher, "0"), "-1");
    EXPECT_EQ(groupOf(kForumTeacher, "402"), "402");
    // The same groupid 0 that means everyone for the teacher falls back to the student's own
    // group, 401. Naming group 402 outright is refused.
    EXPECT_EQ(groupOf(kForumStudent, "0"), "401");
    EXPECT_EQ(groupOf(kForumStudent, "402"), "cannotcreatediscussion");
}

TEST_F(MoodleTeachingForumsFakeTest, BadParametersAndUnknownRecordsAreRefused)
{
    // The rows cover bad sort fields, unknown ids, missing or non-numeric fields, and rights. A
    // student may read the news forum but not open a discussion there, and someone outside the
    // course is stopped with requireloginerror.
    const struct {
        // A reference is enough, since the logins are constants at file level and outlive the
        // table.
        const std::string &login;
        const char *function;
        const char *fields;
        const char *expected;
    } cases[] = {
        {kForumTeacher, "mod_forum_get_discussion_posts", "discussionid=9601&sortby=name", "invalidparameter"},
        {kForumTeacher, "mod_forum_get_discussion_posts", "discussionid=9601&sortdirection=up", "invalidparameter"},
        {kForumTeacher, "mod_forum_get_discussion_posts", "discussionid=1", "invalidrecord"},
        {kForumTeacher, "mod_forum_get_forum_discussions", "forumid=1", "invalidrecord"},
        {kForumTeacher, "core_group_get_activity_groupmode", "cmid=1", "invalidrecord"},
        {kForumTeacher, "core_group_get_activity_allowed_groups", "", "invalidparameter"},
        {kForumStudent, "mod_forum_get_forum_discussions", "forumid=7101&page=0&perpage=5", "ok"},
        {kForumStudent, "mod_forum_add_discussion", "forumid=7101&subject=s&message=m", "cannotcreatediscussion"},
        {kForumStranger, "mod_forum_add_discussion", "forumid=7102&subject=s&message=m", "requireloginerror"},
        {kForumStranger, "mod_forum_add_discussion_post", "postid=14001&subject=s&message=m", "requireloginerror"},
        {kForumTeacher, "mod_forum_add_discussion", "forumid=7102&subject=s", "invalidparameter"},
        {kForumTeacher, "mod_forum_add_discussion", "forumid=7102&subject=s&message=m&groupid=x", "invalidparameter"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcome(c.login, c.function, c.fields), c.expected) << c.function << " " << c.fields;
}

} // namespace
} // namespace kelmor::sandbox
