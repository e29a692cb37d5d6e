// The course communication reads over a scripted repository (plain text, the forum filter
// and order, strict flags, shape errors, the audiences by group mode), then over the demo
// repository with messages published through the drafts, and over loopback against the fake
// site, whose answers the offline account keeps for a stopped site.

#include "teacher_app/domain/teacher_communication.h"

#include "support/fake_scheduler.h"
#include "support/run_task.h"
#include "teacher_account_test_support.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_app/data/teacher_live_replies.h"
#include "teacher_app/domain/teacher_message_drafts.h"
#include "teacher_offline_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::runTask;

// The tests script answers through answer() or script->failures, run a read, then inspect
// script->asked to see which function was called and with which parameters. GoogleTest builds a
// new fixture per test, so each starts with an empty script.
class CommunicationTest : public ::testing::Test {
protected:
    TeacherCommunication communication() const
    {
        // Each call makes a new reader over a new repository, yet all of them hold the same
        // script. Answers set between two calls therefore take effect, and the log in
        // script->asked goes on growing within a test.
        return TeacherCommunication(std::make_shared<ScriptedTeacherRepository>(script));
    }
    // The answer is keyed by the Moodle function name, so a second call for the same function
    // replaces the earlier answer.
    void answer(const char *function, Json value) { script->reads[QString::fromLatin1(function)] = std::move(value); }

    std::shared_ptr<Script> script = std::make_shared<Script>();
};

Json forum(qint64 id, qint64 course, const char *name, const char *type, Json canCreate = true)
{
    // The module id is derived as id + 50000, so forum 2 has module 50002 and a mix-up of the two
    // ids would show. The creation flag is taken as Json, not bool, so that a test can pass 1 or
    // "1" and check how strictly it is read.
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
    // A br and a closing p each give one line break, so the fourth case has two between "A & B"
    // and "C", while the closing div adds none between "C" and "D". Scripts and styles vanish with
    // their contents, and breaks left at the ends are trimmed, as after the last list item.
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
    // The JSON type counts, not just the value. nlohmann compares Json(1) and Json(1.0) as equal,
    // so a plain comparison with 1 would let the real number through.
    for (const Json &no : {Json(false), Json(0), Json(2), Json("1"), Json("true"), Json(1.0), Json(), Json::array()})
        EXPECT_FALSE(teacherYes(no)) << no.dump();
}

TEST_F(CommunicationTest, ForumsOfTheCourseComeNewsFirstThenByName)
{
    // The rows arrive as 3, 4, 1, 2 and should leave as 2, 1, 3: forum 4 belongs to course 99 and
    // is dropped, the news forum goes first though its name is "Z", and "A" precedes "B". Forum 1
    // has its flag as the text "1", which does not count as permission to create discussions,
    // while the integer 1 of forum 2 does.
    answer("mod_forum_get_forums_by_courses",
           Json{{"data", Json::array({forum(3, 12, "B", "general"), forum(4, 99, "Чужой", "news"),
                                      forum(1, 12, "A", "general", "1"), forum(2, 12, "Z", "news", 1)})}});
    const auto forums = runTask(communication().forums(12));
    ASSERT_TRUE(forums.isOk()) << forums.error().toString().toStdString();
    // The size is asserted before the elements are indexed, because a failed EXPECT would carry on
    // and read past the end.
    ASSERT_EQ(forums.value().size(), 3u);
    EXPECT_EQ(forums.value()[0], (TeacherForum{2, 50002, QStringLiteral("Z"), true, true}));
    EXPECT_EQ(forums.value()[1], (TeacherForum{1, 50001, QStringLiteral("A"), false, false}));
    EXPECT_EQ(forums.value()[2].name, QStringLiteral("B"));
    ASSERT_EQ(script->asked.size(), 1u);
    EXPECT_EQ(script->asked[0].second, (MoodleParams{{QStringLiteral("courseids[0]"), QStringLiteral("12")}}));
}

TEST_F(CommunicationTest, DiscussionsAndPostsAreReadAsAsked)
{
    // The reply count is read leniently, unlike the ids: the text "3" becomes 3, while a missing
    // count or one that is not a number becomes 0 and keeps the row. The tags in the first name
    // are stripped.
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
    // The page number is passed on unchanged, and the page size is always sent as 20.
    EXPECT_EQ(script->asked.back().second, (MoodleParams{{QStringLiteral("forumid"), QStringLiteral("55")},
                                                         {QStringLiteral("page"), QStringLiteral("2")},
                                                         {QStringLiteral("perpage"), QStringLiteral("20")}}));

    // The second post has almost nothing in it: missing texts read as empty, and its reply
    // capability, the text "1", reads as no. Only the integer 1 of the first post allows a reply.
    answer("mod_forum_get_discussion_posts",
           Json{{"posts", Json::array({Json{{"id", 1}, {"subject", "S"}, {"message", "<p>M</p>"},
                                            {"author", {{"fullname", "Петров"}, {"id", 3071}}}, {"capabilities", {{"reply", 1}}},
                                            {"isprivatereply", true}, {"timecreated", 1736604800}},
                                       Json{{"id", 2}, {"capabilities", {{"reply", "1"}}}, {"timecreated", "1736604800"}}})}});
    // The argument 7 comes back as the discussion id in both expected posts, because the scripted
    // rows carry no such field.
    const auto posts = runTask(communication().posts(7));
    ASSERT_TRUE(posts.isOk());
    // An author's id or a time that is not an integer (or a saved copy without them) reads as 0.
    EXPECT_EQ(posts.value(),
              (std::vector<TeacherPost>{{1, QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("Петров"), true, true, 7,
                                         3071, 1736604800},
                                        {2, QString(), QString(), QString(), false, false, 7, 0, 0}}));
    EXPECT_EQ(script->asked.back().second, (MoodleParams{{QStringLiteral("discussionid"), QStringLiteral("7")},
                                                         {QStringLiteral("sortby"), QStringLiteral("created")},
                                                         {QStringLiteral("sortdirection"), QStringLiteral("ASC")}}));
}

// A value inside `levels` lists.
Json nestedLists(int levels)
{
    // With levels = 2 the result is [["глубоко"]]; with 0 it is the bare string.
    Json value = "глубоко";
    for (int i = 0; i < levels; ++i)
        value = Json::array({std::move(value)});
    return value;
}

TEST_F(CommunicationTest, AnswersOfTheWrongShapeFailWholly)
{
    struct Case {
        const char *label;
        const char *function;
        Json answer;
    };
    // Each case has one flaw, and one bad row must fail the whole read instead of being skipped.
    // In the row-limit case each row is valid and only their number, kMaxReplyRows + 1, is wrong.
    // In the depth case the message alone has kMaxReplyDepth lists, and the post, the posts list
    // and the outer object around it take the answer past the bound.
    const Case cases[] = {
        {"a forum id as text", "mod_forum_get_forums_by_courses", Json{{"data", Json::array({Json{{"id", "1"}, {"course", 12}, {"cmid", 5}}})}}},
        {"a forum without a module", "mod_forum_get_forums_by_courses", Json{{"data", Json::array({Json{{"id", 1}, {"course", 12}}})}}},
        {"a list that is a map", "mod_forum_get_forums_by_courses", Json{{"data", Json::object()}}},
        {"a discussion id as a real", "mod_forum_get_forum_discussions", Json{{"discussions", Json::array({Json{{"discussion", 1.0}}})}}},
        {"a discussion that is a number", "mod_forum_get_forum_discussions", Json{{"discussions", Json::array({1})}}},
        {"an author that is text", "mod_forum_get_discussion_posts", Json{{"posts", Json::array({Json{{"id", 1}, {"author", "Петров"}}})}}},
        {"capabilities that are a list", "mod_forum_get_discussion_posts", Json{{"posts", Json::array({Json{{"id", 1}, {"capabilities", Json::array()}}})}}},
        {"more discussions than a reply may list", "mod_forum_get_forum_discussions",
         Json{{"discussions", Json(std::vector<Json>(live_replies::kMaxReplyRows + 1, Json{{"discussion", 1}}))}}},
        {"a post nested past the depth bound", "mod_forum_get_discussion_posts",
         Json{{"posts", Json::array({Json{{"id", 1}, {"message", nestedLists(live_replies::kMaxReplyDepth)}}})}}},
    };
    for (const Case &c : cases) {
        // Clearing leaves only the answer of the current case, so a failure cannot come from an
        // earlier one.
        script->reads.clear();
        answer(c.function, c.answer);
        // A std::string makes the comparisons below go by content; == on two const char pointers
        // would compare addresses.
        const std::string name = c.function;
        bool failed = false;
        // The malformed forum rows carry course 12, the course asked for here, so the course
        // filter is no reason to pass over them.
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
    // The failure is keyed by the repository method moodleRead, not by a Moodle function name.
    script->failures.emplace(QStringLiteral("moodleRead"), ApiFailure(ApiFailureKind::network, QStringLiteral("offline")));
    const auto failed = runTask(communication().posts(1));
    ASSERT_TRUE(failed.isError());
    // The exact error matters, not just that there is one: the too deeply nested posts answer of
    // the last case is still scripted and would fail as well, but with a shape error.
    EXPECT_EQ(failed.error(), TeacherFailure(ApiFailure(ApiFailureKind::network, QStringLiteral("offline"))));
}

TEST_F(CommunicationTest, AudiencesFollowTheGroupMode)
{
    const TeacherForum news{7, 57007, QStringLiteral("Новости"), true, true};
    // Counts the requests for allowed groups made so far in this test.
    const auto groupsAsked = [this] {
        return std::count_if(script->asked.begin(), script->asked.end(), [](const auto &call) {
            return call.first == QLatin1String("core_group_get_activity_allowed_groups");
        });
    };
    // Group mode 0 means no groups, so the whole course is the one audience. A group is scripted
    // all the same, to show that it is neither asked for nor offered.
    answer("core_group_get_activity_groupmode", Json{{"groupmode", 0}});
    answer("core_group_get_activity_allowed_groups", Json{{"groups", Json::array({Json{{"id", 5}, {"name", "Г1"}}})}});
    EXPECT_EQ(runTask(communication().audiences(news)).value(), std::vector<TeacherAudience>{TeacherAudience::wholeCourse()});
    EXPECT_EQ(groupsAsked(), 0);
    // The group mode is asked by the module id 57007, not by the forum id 7.
    EXPECT_EQ(script->asked[0].second, (MoodleParams{{QStringLiteral("cmid"), QStringLiteral("57007")}}));

    struct Case {
        const char *label;
        Json groups;
        std::vector<TeacherAudience> audiences;
    };
    // The whole course is offered, ahead of the groups, only when canaccessallgroups is a strict
    // yes. The text "1" is not, so the second case yields just the group. An empty result is a
    // success, meaning the teacher has nowhere to publish.
    const Case cases[] = {
        {"all groups and two groups",
         Json{{"groups", Json::array({Json{{"id", 5}, {"name", "Г1"}}, Json{{"id", 6}, {"name", "Г2"}}})},
              {"canaccessallgroups", true}},
         {TeacherAudience::wholeCourse(), {5, QStringLiteral("Г1")}, {6, QStringLiteral("Г2")}}},
        {"only an own group", Json{{"groups", Json::array({Json{{"id", 6}, {"name", "Г2"}}})}, {"canaccessallgroups", "1"}},
         {{6, QStringLiteral("Г2")}}},
        {"nowhere to publish", Json{{"groups", Json::array()}, {"canaccessallgroups", false}}, {}},
    };
    // Mode 1 stays scripted for all the cases and for the check after the loop, so each of them
    // goes on to ask for the groups.
    answer("core_group_get_activity_groupmode", Json{{"groupmode", 1}});
    for (const Case &c : cases) {
        answer("core_group_get_activity_allowed_groups", c.groups);
        const auto audiences = runTask(communication().audiences(news));
        ASSERT_TRUE(audiences.isOk()) << c.label;
        EXPECT_EQ(audiences.value(), c.audiences) << c.label;
    }
    // A group id given as text fails the whole read, as with forum ids.
    answer("core_group_get_activity_allowed_groups", Json{{"groups", Json::array({Json{{"id", "5"}}})}});
    EXPECT_TRUE(runTask(communication().audiences(news)).isError());
}

// --- Over the demo and over loopback ---------------------------------------------------------

std::vector<qint64> discussionIds(const std::vector<TeacherDiscussion> &discussions)
{
    // The order is kept, so comparing the ids also checks the order of the discussions.
    std::vector<qint64> ids;
    for (const TeacherDiscussion &discussion : discussions)
        ids.push_back(discussion.discussion);
    return ids;
}

TEST(CommunicationOverTheDemoTest, PublishedMessagesAreReadBackWhereTheyWereSent)
{
    auto scheduler = std::make_shared<kelmor::testing::FakeScheduler>(DateTime::utc(2026, 9, 1, 9, 0));
    // The reader and the drafts below must share this one repository, otherwise a published
    // message could not be read back.
    auto demo = std::make_shared<DemoTeacherRepository>(
        DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
    const TeacherCommunication communication(demo);

    const auto forums = runTask(communication.forums(22));
    ASSERT_TRUE(forums.isOk()) << forums.error().toString().toStdString();
    ASSERT_EQ(forums.value().size(), 1u);
    const TeacherForum news = forums.value()[0];
    EXPECT_TRUE(news.news);
    EXPECT_TRUE(news.canCreateDiscussions);
    const auto audiences = runTask(communication.audiences(news));
    ASSERT_TRUE(audiences.isOk());
    // The assertion also makes index 1 below valid, which is taken as a group to publish to.
    ASSERT_GE(audiences.value().size(), 3u); // the whole course and the demo groups
    EXPECT_EQ(audiences.value()[0], TeacherAudience::wholeCourse());
    const TeacherAudience group = audiences.value()[1];

    // Read before publishing, so that the later list can be compared with the one discussion
    // already there.
    const auto seeded = runTask(communication.discussions(news.id));
    ASSERT_TRUE(seeded.isOk());
    ASSERT_EQ(seeded.value().size(), 1u);

    auto drafts = runTask(TeacherMessageDrafts::forRepository(demo)).value();
    // The angle brackets and the line break are the point of this text: sent unescaped, "<завтра>"
    // would be taken for a tag and lost on reading.
    ASSERT_TRUE(runTask(drafts->save(QStringLiteral("a"), QStringLiteral("Перенос"), QStringLiteral("Пара <завтра>\nв 10:00")))
                    .isOk());
    // With the flag false the last argument is the forum to open a discussion in, and the result
    // is the id of the new discussion, used below to read its posts.
    const auto opened = runTask(drafts->publish(QStringLiteral("a"), demo, group.id, false, news.id));
    ASSERT_TRUE(opened.isOk()) << opened.error().toString().toStdString();

    const auto discussions = runTask(communication.discussions(news.id));
    ASSERT_TRUE(discussions.isOk());
    // The new discussion comes ahead of the seeded one.
    ASSERT_EQ(discussionIds(discussions.value()), (std::vector<qint64>{opened.value(), seeded.value()[0].discussion}));
    EXPECT_EQ(discussions.value()[0].name, QStringLiteral("Перенос"));
    const auto posts = runTask(communication.posts(opened.value()));
    ASSERT_TRUE(posts.isOk());
    ASSERT_EQ(posts.value().size(), 1u);
    EXPECT_EQ(posts.value()[0].message, QStringLiteral("Пара <завтра>\nв 10:00")); // sent as HTML, read as text

    ASSERT_TRUE(runTask(drafts->save(QStringLiteral("r"), QStringLiteral("Re: Перенос"), QStringLiteral("Понял."))).isOk());
    // With the flag true the last argument is the post being answered, not a forum or a
    // discussion, and the group is passed as 0.
    ASSERT_TRUE(runTask(drafts->publish(QStringLiteral("r"), demo, 0, true, posts.value()[0].id)).isOk());
    EXPECT_EQ(runTask(communication.posts(opened.value())).value().size(), 2u);
    // The opening post is not counted as a reply, so two posts give a count of 1.
    EXPECT_EQ(runTask(communication.discussions(news.id)).value()[0].replies, 1);
}

class CommunicationOverLoopbackTest : public LiveAccountTest {};

TEST_F(CommunicationOverLoopbackTest, TheCourseForumsReadAsTheSiteHasThemAndStayReadableOffline)
{
    // The local variable hides the fixture method of the same name, hence this->.
    Pointer account = this->account();
    ASSERT_TRUE(account);
    const TeacherCommunication communication(account);

    struct Reading {
        std::vector<TeacherForum> forums;
        std::vector<TeacherDiscussion> first, second;
        std::vector<TeacherPost> posts;
        std::vector<TeacherAudience> grouped, whole;
    };
    // The same reads run once online and once offline, so the two results can be compared field by
    // field. EXPECT is used because ASSERT returns without a value and does not compile in a
    // lambda that returns a Reading.
    const auto readAll = [&]() -> Reading {
        Reading r;
        const auto forums = runTask(communication.forums(testing::kTeacherCourse));
        EXPECT_TRUE(forums.isOk()) << (forums.isOk() ? "" : describe(forums.error()));
        // Returning early leaves the remaining fields empty, and the assertions on the online
        // sizes then fail instead of an index going out of range.
        if (forums.isError() || forums.value().size() < 3)
            return r;
        r.forums = forums.value();
        r.first = runTask(communication.discussions(r.forums[0].id, 0)).value();
        r.second = runTask(communication.discussions(r.forums[0].id, 1)).value();
        if (!r.first.empty())
            r.posts = runTask(communication.posts(r.first[0].discussion)).value();
        // Two forums are picked by id to cover both outcomes: 7103 offers groups, 7102 only the
        // whole course. If either were absent, its list would stay empty and the checks below
        // would fail.
        for (const TeacherForum &forum : r.forums) {
            if (forum.id == 7103)
                r.grouped = runTask(communication.audiences(forum)).value();
            if (forum.id == 7102)
                r.whole = runTask(communication.audiences(forum)).value();
        }
        return r;
    };

    const Reading online = readAll();
    std::vector<QString> names;
    for (const TeacherForum &forum : online.forums)
        names.push_back(forum.name);
    // The news forum comes first, and the other six follow in alphabetical order.
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Объявления"), QStringLiteral("Вопросы по лабораторным"),
                                           QStringLiteral("Консультации"), QStringLiteral("Литература"),
                                           QStringLiteral("Обсуждение проектов"), QStringLiteral("Свободное общение"),
                                           QStringLiteral("Экзамен")}));
    ASSERT_FALSE(online.forums.empty());
    EXPECT_TRUE(online.forums[0].news);
    // 25 news discussions, newest first, 20 on the first page.
    ASSERT_EQ(online.first.size(), 20u);
    // Pages count from 0, so page 1 holds the remaining 25 - 20 = 5 discussions. The ids run down
    // from 9625 to 9601.
    ASSERT_EQ(online.second.size(), 5u);
    EXPECT_EQ(online.first[0].discussion, 9625);
    EXPECT_EQ(online.second.back().discussion, 9601);
    EXPECT_EQ(online.first[0].replies, 1);
    // Two posts agree with the reply count of 1 above: the opening post and its answer.
    ASSERT_EQ(online.posts.size(), 2u);
    EXPECT_EQ(online.posts[0].author, QStringLiteral("Петров Сергей Викторович"));
    EXPECT_EQ(online.posts[1].subject, QStringLiteral("Re: Объявления: тема 25"));
    EXPECT_TRUE(online.posts[1].canReply);
    ASSERT_EQ(online.grouped.size(), 3u); // the teacher sees the whole course and both groups
    EXPECT_EQ(online.grouped[0], TeacherAudience::wholeCourse());
    EXPECT_EQ(online.grouped[1].id, testing::kTeacherGroupOne);
    EXPECT_EQ(online.grouped[2].id, testing::kTeacherGroupTwo);
    EXPECT_EQ(online.whole, std::vector<TeacherAudience>{TeacherAudience::wholeCourse()});

    // With the site stopped, the account answers the same reads from what it kept.
    moodleService.stop();
    // This works only after the online pass, which made the same requests with the same parameters
    // and so gave the account something to keep. The online lists were checked for their sizes
    // above, so empty offline answers could not pass as equal.
    const Reading offline = readAll();
    EXPECT_EQ(offline.forums, online.forums);
    EXPECT_EQ(offline.first, online.first);
    EXPECT_EQ(offline.second, online.second);
    EXPECT_EQ(offline.posts, online.posts);
    EXPECT_EQ(offline.grouped, online.grouped);
}

} // namespace
} // namespace kelmor::teacher::test
