// The teacher's forums and activity groups on the fake Moodle site over raw HTTP: paging,
// the posts' order and shape, the groups of a forum's module, and the refusals of a bad
// parameter and an unknown record.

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

class MoodleTeachingForumsFakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        moodle = MoodleFake::install(service);
        ASSERT_TRUE(service.start());
        client = std::make_unique<httplib::Client>(service.host(), service.port());
        client->set_read_timeout(30s);
    }

    Json call(const std::string &login, const std::string &function, const std::string &fields)
    {
        const std::string body = "wstoken=" + moodle->tokenFor(login) + "&moodlewsrestformat=json&wsfunction=" + function
                                 + "&" + fields;
        auto res = client->Post("/webservice/rest/server.php", body, "application/x-www-form-urlencoded");
        EXPECT_TRUE(res);
        return res ? Json::parse(res->body, nullptr, false) : Json();
    }
    // The error code of a refused call, or "ok".
    std::string outcome(const std::string &login, const std::string &function, const std::string &fields)
    {
        const Json reply = call(login, function, fields);
        return reply.is_object() && reply.contains("errorcode") ? reply["errorcode"].get<std::string>() : "ok";
    }

    FakeService service{"moodle", "127.0.0.4"};
    std::shared_ptr<MoodleFake> moodle;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(MoodleTeachingForumsFakeTest, TheTeachersForumsArePagedAndTheirPostsCarryAuthorAndCapabilities)
{
    const Json forums = call(kForumTeacher, "mod_forum_get_forums_by_courses", "courseids[0]=1911");
    ASSERT_EQ(forums.size(), 7u);
    EXPECT_EQ(forums[0]["type"], "news");

    const auto page = [&](const std::string &fields) {
        return call(kForumTeacher, "mod_forum_get_forum_discussions", "forumid=7101&" + fields)["discussions"];
    };
    EXPECT_EQ(page("page=0&perpage=20").size(), 20u);
    EXPECT_EQ(page("page=1&perpage=20").size(), 5u);
    EXPECT_EQ(page("page=-1&perpage=0").size(), 25u);
    const std::int64_t newest = page("page=0&perpage=1")[0]["discussion"].get<std::int64_t>();

    const std::string discussion = "discussionid=" + std::to_string(newest);
    const Json ascending = call(kForumTeacher, "mod_forum_get_discussion_posts", discussion + "&sortby=created&sortdirection=ASC");
    ASSERT_EQ(ascending["posts"].size(), 2u);
    EXPECT_EQ(ascending["posts"][0]["parentid"], nullptr);
    EXPECT_EQ(ascending["posts"][0]["author"]["fullname"], "Петров Сергей Викторович");
    EXPECT_EQ(ascending["posts"][1]["capabilities"]["reply"], true);
    EXPECT_EQ(ascending["forumid"], 7101);
    const Json descending = call(kForumTeacher, "mod_forum_get_discussion_posts", discussion);
    EXPECT_EQ(descending["posts"][0]["id"], ascending["posts"][1]["id"]);

    // The separate-groups forum: its mode, and every group for the teacher, her own for a student.
    EXPECT_EQ(call(kForumTeacher, "core_group_get_activity_groupmode", "cmid=77103")["groupmode"], 1);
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

TEST_F(MoodleTeachingForumsFakeTest, BadParametersAndUnknownRecordsAreRefused)
{
    const struct {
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
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcome(c.login, c.function, c.fields), c.expected) << c.function << " " << c.fields;
}

} // namespace
} // namespace kelmor::sandbox
