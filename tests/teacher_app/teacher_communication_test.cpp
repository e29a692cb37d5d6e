// The course communication reads over a scripted repository: plain text, the forum filter
// and order, strict flags, shape errors, and the audiences by group mode.

#include "teacher_app/domain/teacher_communication.h"

#include "support/run_task.h"
#include "teacher_offline_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::runTask;

class CommunicationTest : public ::testing::Test {
protected:
    TeacherCommunication communication() const
    {
        return TeacherCommunication(std::make_shared<ScriptedTeacherRepository>(script));
    }
    void answer(const char *function, Json value) { script->reads[QString::fromLatin1(function)] = std::move(value); }

    std::shared_ptr<Script> script = std::make_shared<Script>();
};

Json forum(qint64 id, qint64 course, const char *name, const char *type, Json canCreate = true)
{
    return Json{{"id", id}, {"course", course}, {"cmid", id + 50000}, {"name", name}, {"type", type},
                {"cancreatediscussions", std::move(canCreate)}};
}

TEST(TeacherPlainTextTest, MarkupBecomesTrimmedPlainText)
{
    struct Case {
        const char *label;
        Json value;
        QString text;
    };
    const Case cases[] = {
        {"line breaks, a closing paragraph and a script", "Первое<br/>второе</p><script>alert(1)</script>",
         QStringLiteral("Первое\nвторое")},
        {"null", Json(), QString()},
        {"a number", 5, QStringLiteral("5")},
        {"references, tags and case", "<P>A &amp; B</P><BR >C<style>p{}</style><div>D</DIV>",
         QStringLiteral("A & B\n\nCD")},
        {"a list item and surrounding space", "  <ul><li>x</li><li>y</li></ul>  ", QStringLiteral("x\ny")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(teacherPlainText(c.value), c.text) << c.label;
}

TEST(TeacherYesTest, OnlyTrueAndTheIntegerOneAreYes)
{
    EXPECT_TRUE(teacherYes(true));
    EXPECT_TRUE(teacherYes(1));
    for (const Json &no : {Json(false), Json(0), Json(2), Json("1"), Json("true"), Json(1.0), Json(), Json::array()})
        EXPECT_FALSE(teacherYes(no)) << no.dump();
}

TEST_F(CommunicationTest, ForumsOfTheCourseComeNewsFirstThenByName)
{
    answer("mod_forum_get_forums_by_courses",
           Json{{"data", Json::array({forum(3, 12, "B", "general"), forum(4, 99, "Чужой", "news"),
                                      forum(1, 12, "A", "general", "1"), forum(2, 12, "Z", "news", 1)})}});
    const auto forums = runTask(communication().forums(12));
    ASSERT_TRUE(forums.isOk()) << forums.error().toString().toStdString();
    ASSERT_EQ(forums.value().size(), 3u);
    EXPECT_EQ(forums.value()[0], (TeacherForum{2, 50002, QStringLiteral("Z"), true, true}));
    EXPECT_EQ(forums.value()[1], (TeacherForum{1, 50001, QStringLiteral("A"), false, false}));
    EXPECT_EQ(forums.value()[2].name, QStringLiteral("B"));
    ASSERT_EQ(script->asked.size(), 1u);
    EXPECT_EQ(script->asked[0].second, (MoodleParams{{QStringLiteral("courseids[0]"), QStringLiteral("12")}}));
}

TEST_F(CommunicationTest, DiscussionsAndPostsAreReadAsAsked)
{
    answer("mod_forum_get_forum_discussions",
           Json{{"discussions", Json::array({Json{{"discussion", 7}, {"name", "<b>Тема</b>"}, {"numreplies", "3"},
                                                  {"userfullname", "Иванов"}},
                                             Json{{"discussion", 8}, {"name", "Без ответов"}},
                                             Json{{"discussion", 9}, {"numreplies", "много"}}})}});
    const auto discussions = runTask(communication().discussions(55, 2));
    ASSERT_TRUE(discussions.isOk());
    EXPECT_EQ(discussions.value(),
              (std::vector<TeacherDiscussion>{{7, 3, QStringLiteral("Тема"), QStringLiteral("Иванов")},
                                              {8, 0, QStringLiteral("Без ответов"), QString()},
                                              {9, 0, QString(), QString()}}));
    EXPECT_EQ(script->asked.back().second, (MoodleParams{{QStringLiteral("forumid"), QStringLiteral("55")},
                                                         {QStringLiteral("page"), QStringLiteral("2")},
                                                         {QStringLiteral("perpage"), QStringLiteral("20")}}));

    answer("mod_forum_get_discussion_posts",
           Json{{"posts", Json::array({Json{{"id", 1}, {"subject", "S"}, {"message", "<p>M</p>"},
                                            {"author", {{"fullname", "Петров"}}}, {"capabilities", {{"reply", 1}}},
                                            {"isprivatereply", true}},
                                       Json{{"id", 2}, {"capabilities", {{"reply", "1"}}}}})}});
    const auto posts = runTask(communication().posts(7));
    ASSERT_TRUE(posts.isOk());
    EXPECT_EQ(posts.value(),
              (std::vector<TeacherPost>{{1, QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("Петров"), true, true},
                                        {2, QString(), QString(), QString(), false, false}}));
    EXPECT_EQ(script->asked.back().second, (MoodleParams{{QStringLiteral("discussionid"), QStringLiteral("7")},
                                                         {QStringLiteral("sortby"), QStringLiteral("created")},
                                                         {QStringLiteral("sortdirection"), QStringLiteral("ASC")}}));
}

TEST_F(CommunicationTest, AnswersOfTheWrongShapeFailWholly)
{
    struct Case {
        const char *label;
        const char *function;
        Json answer;
    };
    const Case cases[] = {
        {"a forum id as text", "mod_forum_get_forums_by_courses", Json{{"data", Json::array({Json{{"id", "1"}, {"course", 12}, {"cmid", 5}}})}}},
        {"a forum without a module", "mod_forum_get_forums_by_courses", Json{{"data", Json::array({Json{{"id", 1}, {"course", 12}}})}}},
        {"a list that is a map", "mod_forum_get_forums_by_courses", Json{{"data", Json::object()}}},
        {"a discussion id as a real", "mod_forum_get_forum_discussions", Json{{"discussions", Json::array({Json{{"discussion", 1.0}}})}}},
        {"a discussion that is a number", "mod_forum_get_forum_discussions", Json{{"discussions", Json::array({1})}}},
        {"an author that is text", "mod_forum_get_discussion_posts", Json{{"posts", Json::array({Json{{"id", 1}, {"author", "Петров"}}})}}},
        {"capabilities that are a list", "mod_forum_get_discussion_posts", Json{{"posts", Json::array({Json{{"id", 1}, {"capabilities", Json::array()}}})}}},
    };
    for (const Case &c : cases) {
        script->reads.clear();
        answer(c.function, c.answer);
        const std::string name = c.function;
        bool failed = false;
        if (name == "mod_forum_get_forums_by_courses")
            failed = runTask(communication().forums(12)).isError();
        else if (name == "mod_forum_get_forum_discussions")
            failed = runTask(communication().discussions(1)).isError();
        else
            failed = runTask(communication().posts(1)).isError();
        EXPECT_TRUE(failed) << c.label;
    }
    // A missing list is an empty one, and the repository's own failure passes through.
    answer("mod_forum_get_forum_discussions", Json::object());
    EXPECT_TRUE(runTask(communication().discussions(1)).value().empty());
    script->failures.emplace(QStringLiteral("moodleRead"), ApiFailure(ApiFailureKind::network, QStringLiteral("offline")));
    const auto failed = runTask(communication().posts(1));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.error(), TeacherFailure(ApiFailure(ApiFailureKind::network, QStringLiteral("offline"))));
}

TEST_F(CommunicationTest, AudiencesFollowTheGroupMode)
{
    const TeacherForum news{7, 57007, QStringLiteral("Новости"), true, true};
    const auto groupsAsked = [this] {
        return std::count_if(script->asked.begin(), script->asked.end(), [](const auto &call) {
            return call.first == QLatin1String("core_group_get_activity_allowed_groups");
        });
    };
    answer("core_group_get_activity_groupmode", Json{{"groupmode", 0}});
    answer("core_group_get_activity_allowed_groups", Json{{"groups", Json::array({Json{{"id", 5}, {"name", "Г1"}}})}});
    EXPECT_EQ(runTask(communication().audiences(news)).value(), std::vector<TeacherAudience>{TeacherAudience::wholeCourse()});
    EXPECT_EQ(groupsAsked(), 0);
    EXPECT_EQ(script->asked[0].second, (MoodleParams{{QStringLiteral("cmid"), QStringLiteral("57007")}}));

    struct Case {
        const char *label;
        Json groups;
        std::vector<TeacherAudience> audiences;
    };
    const Case cases[] = {
        {"all groups and two groups",
         Json{{"groups", Json::array({Json{{"id", 5}, {"name", "Г1"}}, Json{{"id", 6}, {"name", "Г2"}}})},
              {"canaccessallgroups", true}},
         {TeacherAudience::wholeCourse(), {5, QStringLiteral("Г1")}, {6, QStringLiteral("Г2")}}},
        {"only an own group", Json{{"groups", Json::array({Json{{"id", 6}, {"name", "Г2"}}})}, {"canaccessallgroups", "1"}},
         {{6, QStringLiteral("Г2")}}},
        {"nowhere to publish", Json{{"groups", Json::array()}, {"canaccessallgroups", false}}, {}},
    };
    answer("core_group_get_activity_groupmode", Json{{"groupmode", 1}});
    for (const Case &c : cases) {
        answer("core_group_get_activity_allowed_groups", c.groups);
        const auto audiences = runTask(communication().audiences(news));
        ASSERT_TRUE(audiences.isOk()) << c.label;
        EXPECT_EQ(audiences.value(), c.audiences) << c.label;
    }
    answer("core_group_get_activity_allowed_groups", Json{{"groups", Json::array({Json{{"id", "5"}}})}});
    EXPECT_TRUE(runTask(communication().audiences(news)).isError());
}

} // namespace
} // namespace kelmor::teacher::test
