// Forums: reply checks, models, the client's forum operations and the news headings,
// against the fake Moodle site.

#include "moodle_fixture.h"

#include "features/elearning/courses/course_api.h"
#include "features/elearning/forums/forum_api.h"
#include "features/elearning/forums/moodle_forum_api.h"
#include "sandbox/services/moodle_people.h"
#include "support/printers.h"

#include <nlohmann/json.hpp>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;

namespace {

const std::string kDiscussions = "mod_forum_get_forum_discussions_paginated";
const std::string kForumsByCourses = "mod_forum_get_forums_by_courses";

// The text must be valid JSON, because the parse result is dereferenced without a check.
Json parsed(const char *text)
{
    return *json::parse(QByteArray(text));
}

using kelmor::testing::serverError;

class MoodleForumsTest : public kelmor::testing::MoodleFixture {
protected:
    // The sign-in comes after the base set-up, which creates the university client it uses, and
    // before any test makes the Moodle client.
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
    }

    // The student's courses as the courses' room reads them, for the news headings.
    ForumApi::EnrolledCourses enrolledCourses()
    {
        // The lambda captures the fixture and calls client() only when invoked, so it must not
        // outlive the test that passes it on.
        return [this]() { return client().roomApi<CourseApi>().getEnrolledCourses(); };
    }
};

// --- Reply checks and models --------------------------------------------------------------

TEST(MoodleForumReplies, ChecksOfWarningsStatusAndIds)
{
    // The caller supplies this text, and it is expected back only where the reply carries no
    // warning of its own.
    const QString message = QStringLiteral("Moodle не подтвердил открытие форума.");
    struct Case {
        const char *reply;
        std::optional<ApiFailureKind> kind;
        QString message;
    };
    // Only the JSON boolean true confirms an operation; the number 1 does not. A warning outweighs
    // a true status and turns the failure from contract into validation. With two warnings the
    // first one's text is used, and a warning that is not an object gives the general refusal
    // text.
    const Case statuses[] = {
        {R"({"status":true})", std::nullopt, {}},
        {R"({"status":1})", ApiFailureKind::contract, message},
        {R"({"status":false,"warnings":[]})", ApiFailureKind::contract, message},
        {R"({"status":true,"warnings":[{"message":"Форум закрыт"},{"message":"второе"}]})", ApiFailureKind::validation,
         QStringLiteral("Форум закрыт")},
        {R"({"status":true,"warnings":["text"]})", ApiFailureKind::validation, QStringLiteral("Moodle отклонил операцию.")},
    };
    for (const Case &c : statuses) {
        const MoodleResult<Unit> checked = MoodleForumApi::requireSuccessfulStatus(parsed(c.reply), message);
        // This check is fatal because the lines below read the error, which exists only in a
        // failed result.
        ASSERT_EQ(checked.isError(), c.kind.has_value()) << c.reply;
        if (c.kind) {
            EXPECT_EQ(checked.error().kind(), *c.kind) << c.reply;
            EXPECT_EQ(checked.error().message(), c.message) << c.reply;
        }
    }
    // Numbers and numeric strings are accepted, and a fraction is cut off, so 15.9 gives 15. Zero,
    // negatives, other text, null and true are all refused; true in particular does not count as
    // 1.
    const std::pair<const char *, std::optional<qint64>> ids[] = {
        {"15", 15}, {"\"15\"", 15}, {"15.9", 15}, {"0", std::nullopt}, {"-2", std::nullopt},
        {"\"x\"", std::nullopt}, {"null", std::nullopt}, {"true", std::nullopt},
    };
    for (const auto &[value, expected] : ids) {
        const MoodleResult<qint64> id = MoodleForumApi::requirePositiveId(parsed(value), message);
        EXPECT_EQ(id.isOk() ? std::optional<qint64>(id.value()) : std::nullopt, expected) << value;
    }
}

TEST(MoodleForumModels, DiscussionsPostsAndAttachmentsWithTheirFallbacks)
{
    // Five entries go in and three come out: the one with id 0 and the bare string are dropped
    // without failing the list. "discussion" takes precedence over "id", so the first entry is 12
    // and not 99, whether the number arrives as a number or as a string.
    const ModelResult<QList<ForumDiscussion>> discussions = MoodleForumApi::parseDiscussions(parsed(R"([
        {"discussion":12,"id":99,"usermodifiedfullname":"Петров С. В.","usermodified":3071,"numreplies":"3"},
        {"discussion":"12","userfullname":"","name":"N"},
        {"id":0,"name":"dropped"},
        "not an object",
        {"id":5,"attachments":[{"filename":"","filesize":1},{"filename":"a.pdf","filesize":"2048"}]}
    ])"));
    ASSERT_TRUE(discussions.isOk());
    ASSERT_EQ(discussions.value().size(), 3);
    const ForumDiscussion &first = discussions.value()[0];
    EXPECT_EQ(first.id, 12);
    // With no userfullname the name comes from usermodifiedfullname, and the id below likewise
    // from usermodified.
    EXPECT_EQ(first.userfullname, QStringLiteral("Петров С. В."));
    EXPECT_EQ(first.userid, 3071);
    EXPECT_EQ(first.numreplies, 3);
    EXPECT_EQ(discussions.value()[1].id, 12);
    // An empty name counts as missing, and with no other name to fall back on the placeholder is
    // used.
    EXPECT_EQ(discussions.value()[1].userfullname, QStringLiteral("Неизвестно"));
    // The attachment with an empty filename is dropped. The one that stays has its size read from
    // the string "2048" and, having no path, gets the root path.
    ASSERT_EQ(discussions.value()[2].attachments.size(), 1);
    EXPECT_EQ(discussions.value()[2].attachments[0].filesize, 2048);
    EXPECT_EQ(discussions.value()[2].attachments[0].filepath, QStringLiteral("/"));

    // A text field of the wrong type fails the whole list, unlike an unusable entry, which is
    // merely left out.
    EXPECT_TRUE(MoodleForumApi::parseDiscussions(parsed(R"([{"id":1,"message":5}])")).isError());
    EXPECT_TRUE(MoodleForumApi::parseDiscussions(parsed(R"([{"id":1,"userpictureurl":7}])")).isError());
    const ModelResult<QList<ForumPost>> posts =
        MoodleForumApi::parsePosts(parsed(R"([{"id":"4","subject":"S","message":"<p>m</p>"},{"id":0}])"));
    ASSERT_TRUE(posts.isOk());
    // Posts follow the same id rule: "4" is read as a number and the post with id 0 disappears.
    ASSERT_EQ(posts.value().size(), 1);
    EXPECT_EQ(posts.value()[0].userfullname, QStringLiteral("Неизвестно"));
    EXPECT_TRUE(MoodleForumApi::parsePosts(parsed(R"([{"id":4,"subject":1}])")).isError());
    // An object where a list is expected gives an empty attachment list, not an error.
    EXPECT_TRUE(ForumAttachment::fromList(parsed(R"({"filename":"a"})")).value().isEmpty());
}

TEST(MoodleForumModels, FileSizesUseADecimalPointInAnyLocale)
{
    // A default-constructed QLocale takes the current default, so this keeps the value that the
    // last line restores for the tests that follow.
    const QLocale before;
    // Russian writes a decimal comma, so text formatted through the default locale would show up
    // here as "1,0".
    QLocale::setDefault(QLocale(QLocale::Russian));
    // The sizes sit on both sides of each unit change. 1048575 is one byte short of a megabyte, so
    // it stays in kilobytes and 1023.999 rounds to 1024.0; 2411724 / 1048576 is just under 2.3 and
    // rounds up to it.
    const std::pair<qint64, QString> cases[] = {
        {0, QStringLiteral("0 Б")},           {1023, QStringLiteral("1023 Б")},
        {1024, QStringLiteral("1.0 КБ")},     {1048575, QStringLiteral("1024.0 КБ")},
        {1048576, QStringLiteral("1.0 МБ")},  {2411724, QStringLiteral("2.3 МБ")},
    };
    for (const auto &[size, text] : cases) {
        ForumAttachment attachment;
        attachment.filesize = size;
        // A non-fatal check lets the loop finish, so the default locale is restored even when a
        // case fails.
        EXPECT_EQ(attachment.fileSizeFormatted(), text) << size;
    }
    QLocale::setDefault(before);
}

// --- Client operations --------------------------------------------------------------------

TEST_F(MoodleForumsTest, ListsAreRememberedPerForumAndServedOffline)
{
    MoodleResult<QList<ForumDiscussion>> discussions = runTask(client().roomApi<ForumApi>().getForumDiscussions(7001));
    ASSERT_TRUE(discussions.isOk()) << discussions.error().toString().toStdString();
    ASSERT_EQ(discussions.value().size(), 2);
    EXPECT_EQ(discussions.value()[0].attachments.size(), 1);
    // A successful read leaves two traces: the forum's id among the recent forums and its own
    // observed_forum entry.
    EXPECT_TRUE(storedData(QStringLiteral("recent_forums"))->at("items").contains("7001"));
    EXPECT_TRUE(storedData(QStringLiteral("observed_forum_7001")).has_value());

    // The site now fails, yet the same two discussions are expected, because forum 7001 was read
    // successfully before.
    moodle->planReply(kDiscussions, serverError());
    discussions = runTask(client().roomApi<ForumApi>().getForumDiscussions(7001));
    ASSERT_TRUE(discussions.isOk());
    EXPECT_EQ(discussions.value().size(), 2);
    moodle->planReply(kDiscussions, serverError());
    // Forum 7003 has not been read in this test, so there is no remembered list and the server
    // error reaches the caller.
    EXPECT_EQ(runTask(client().roomApi<ForumApi>().getForumDiscussions(7003)).error().kind(), ApiFailureKind::server);

    // A warning fails as validation and is not remembered.
    moodle->setWarnings(kDiscussions, MoodleFake::Json::parse(R"([{"item":"forum","warningcode":"1","message":"Нет доступа"}])"));
    discussions = runTask(client().roomApi<ForumApi>().getForumDiscussions(7002));
    ASSERT_TRUE(discussions.isError());
    EXPECT_EQ(discussions.error().kind(), ApiFailureKind::validation);
    EXPECT_EQ(discussions.error().message(), QStringLiteral("Нет доступа"));
    // Forum 7001 already created this entry, so the check can look inside it for the absence of
    // 7002.
    EXPECT_FALSE(storedData(QStringLiteral("recent_forums"))->at("items").contains("7002"));

    // Posts the same way, per discussion.
    MoodleResult<QList<ForumPost>> posts = runTask(client().roomApi<ForumApi>().getForumPosts(9003));
    ASSERT_TRUE(posts.isOk());
    ASSERT_EQ(posts.value().size(), 2);
    moodle->planReply("mod_forum_get_forum_discussion_posts", serverError());
    posts = runTask(client().roomApi<ForumApi>().getForumPosts(9003));
    ASSERT_TRUE(posts.isOk());
    // The text of the second post shows that content survives in the remembered copy, not just the
    // number of posts.
    EXPECT_EQ(posts.value()[1].message, QStringLiteral("<p>Срок сдачи — до конца недели.</p>"));
}

TEST_F(MoodleForumsTest, AdditionsSendTheAttachmentOptionOnlyForADraft)
{
    // A draft id of 0 is treated like no draft at all; only 7 makes the request carry the
    // attachment option.
    const std::pair<std::optional<qint64>, bool> drafts[] = {{std::nullopt, false}, {0, false}, {7, true}};
    for (const auto &[draft, option] : drafts) {
        const MoodleResult<qint64> post = runTask(client().roomApi<ForumApi>().addForumPost(12005, QStringLiteral("Re: вопрос"),
                                                                       QStringLiteral("<p>Спасибо</p>"), draft));
        ASSERT_TRUE(post.isOk()) << post.error().toString().toStdString();
        EXPECT_GT(post.value(), 0);
        // The addition must be the last request the client makes, since its fields are taken from
        // the end of the call list. The local name hides the fixture's sent() inside the loop.
        const MoodleFake::Call sent = moodle->calls().back();
        EXPECT_EQ(sent.fields.get("messageformat"), "1");
        EXPECT_EQ(sent.fields.has("options[0][name]"), option);
        if (option) {
            EXPECT_EQ(sent.fields.get("options[0][name]"), "attachmentsid");
            EXPECT_EQ(sent.fields.get("options[0][value]"), "7");
        }
    }
    const MoodleResult<qint64> discussion =
        runTask(client().roomApi<ForumApi>().addForumDiscussion(7002, QStringLiteral("Тема"), QStringLiteral("<p>Текст</p>"), 100000001));
    ASSERT_TRUE(discussion.isOk());
    // Unlike a reply, a new discussion is sent without a messageformat field.
    EXPECT_FALSE(moodle->calls().back().fields.has("messageformat"));
    // Reading the forum back shows that the returned id belongs to the discussion just added,
    // which the fake lists last.
    EXPECT_EQ(runTask(client().roomApi<ForumApi>().getForumDiscussions(7002)).value().last().id, discussion.value());

    // The HTTP status is 200 and there are no warnings, but a postid of 0 is not a positive id, so
    // the reply counts as unconfirmed and the caller gets a message about publishing.
    moodle->planReply("mod_forum_add_discussion_post",
                      MoodleFake::Reply{200, "application/json", R"({"postid":0,"warnings":[]})"});
    const MoodleResult<qint64> unconfirmed =
        runTask(client().roomApi<ForumApi>().addForumPost(12005, QStringLiteral("S"), QStringLiteral("M"), std::nullopt));
    ASSERT_TRUE(unconfirmed.isError());
    EXPECT_EQ(unconfirmed.error().message(), QStringLiteral("Moodle не подтвердил публикацию ответа."));
}

TEST_F(MoodleForumsTest, ViewRecordsAreSentOnlyWhenAllowed)
{
    ASSERT_TRUE(runTask(client().roomApi<ForumApi>().recordForumView(7001)).isOk());
    EXPECT_EQ(calls("mod_forum_view_forum"), 1u);
    // A false status without warnings must fail with the text for discussions, which differs from
    // the one for forums.
    moodle->planReply("mod_forum_view_forum_discussion",
                      MoodleFake::Reply{200, "application/json", R"({"status":false,"warnings":[]})"});
    const MoodleResult<Unit> refused = runTask(client().roomApi<ForumApi>().recordForumDiscussionView(9001));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().message(), QStringLiteral("Moodle не подтвердил открытие обсуждения."));

    // Running the set-up again installs a new fake with no recorded calls and drops the old
    // client. The ban below is therefore in place before the next client is made on first use.
    TearDown();
    SetUp();
    moodle->disallow("mod_forum_view_forum");
    // A view record the site does not allow is skipped and still reported as success, so the call
    // count below has to tell the two cases apart.
    ASSERT_TRUE(runTask(client().roomApi<ForumApi>().recordForumView(7001)).isOk());
    EXPECT_EQ(calls("mod_forum_view_forum"), 0u);
}

// --- News headings ------------------------------------------------------------------------

TEST_F(MoodleForumsTest, NewsHeadingsOfTwoBatchesLeaveOutWhatTheFiltersDrop)
{
    // 45 courses are more than one batch of 40 holds, which forces a second request with the
    // remaining 5.
    moodle->setCourseCount(kLogin.toStdString(), 45);
    MoodleFake::Json forums = MoodleFake::Json::array();
    for (int i = 0; i < 45; ++i) {
        forums.push_back({{"id", 8000 + i}, {"course", 10001 + i}, {"type", "news"}, {"name", "Объявления"}});
        // A forum of another type and one of a course outside the batch are left alone.
        forums.push_back({{"id", 8500 + i}, {"course", 10001 + i}, {"type", "general"}, {"name", "Форум"}});
        // Every news forum starts out empty, so the headings can come only from the two forums
        // filled below, one in each batch.
        moodle->people().setDiscussions(8000 + i, MoodleFake::Json::array());
    }
    forums.push_back({{"id", 8999}, {"course", 42}, {"type", "news"}});
    moodle->people().setForums(forums);
    // Only 1 and 7 survive. Group -1 and group 0 pass while group 5 does not; a private reply is
    // dropped even though 5120 is the student's own Moodle id; deleted counts as true or as 1; a
    // zero time is refused. Entry 7 has no subject and uses its name, whereas 8 has a subject that
    // is not text and is dropped.
    moodle->people().setDiscussions(8000, MoodleFake::Json::parse(R"([
        {"id":1,"subject":"Общая","groupid":-1,"timemodified":100},
        {"id":2,"subject":"Группа 5","groupid":5,"timemodified":500},
        {"id":3,"subject":"Личный ответ","privatereplyto":5120,"timemodified":500},
        {"id":4,"subject":"Удалено","deleted":true,"timemodified":500},
        {"id":5,"subject":"Удалено 1","deleted":1,"timemodified":500},
        {"id":6,"subject":"Без времени","timemodified":0},
        {"id":7,"name":"По имени","groupid":0,"privatereplyto":0,"timemodified":300},
        {"id":8,"subject":5,"timemodified":300}
    ])"));
    // Forum 8044 belongs to course 10045, the last of the 45, so this heading proves that the
    // second batch is read too.
    moodle->people().setDiscussions(8044, MoodleFake::Json::parse(R"([{"id":9,"subject":"Последняя","timemodified":200}])"));

    const MoodleResult<std::optional<QList<NewsHeading>>> headings = runTask(client().roomApi<ForumApi>().getNewsHeadings(enrolledCourses()));
    ASSERT_TRUE(headings.isOk()) << headings.error().toString().toStdString();
    ASSERT_TRUE(headings.value().has_value());
    // Headings of both batches are merged and ordered by time, newest first: 300, 200, 100. The
    // course 1 entries therefore end up on either side of the one from course 45.
    EXPECT_EQ(*headings.value(), (QList<NewsHeading>{{QStringLiteral("Курс 1"), 300, QStringLiteral("По имени")},
                                                     {QStringLiteral("Курс 45"), 200, QStringLiteral("Последняя")},
                                                     {QStringLiteral("Курс 1"), 100, QStringLiteral("Общая")}}));
    // A request has one field per course id plus the transport's three own fields, the ones sent()
    // filters out, so 43 fields mean 40 courses.
    std::vector<std::size_t> batchSizes;
    for (const MoodleFake::Call &call : moodle->calls()) {
        if (call.function == kForumsByCourses)
            batchSizes.push_back(call.fields.list.size() - 3);
    }
    EXPECT_EQ(batchSizes, (std::vector<std::size_t>{40, 5}));
    // One request for each news forum: the 45 general forums and the forum of course 42 are not
    // asked for discussions.
    EXPECT_EQ(calls(kDiscussions), 45u);
    // Reading a forum for its headings does not mark it as observed, unlike opening it through
    // getForumDiscussions.
    EXPECT_FALSE(storedData(QStringLiteral("observed_forum_8000")).has_value());
}

TEST_F(MoodleForumsTest, NewsHeadingsEndWithoutAPartialList)
{
    // One failed discussion list is enough to fail the whole result, so the caller does not
    // mistake a shortened list for a full one.
    moodle->planReply(kDiscussions, serverError());
    MoodleResult<std::optional<QList<NewsHeading>>> headings = runTask(client().roomApi<ForumApi>().getNewsHeadings(enrolledCourses()));
    ASSERT_TRUE(headings.isError());
    EXPECT_EQ(headings.error().kind(), ApiFailureKind::server);

    // The reply is valid JSON but an object where a plain array is expected, so it is reported as
    // a format error and not as an absence of news.
    moodle->planReply(kForumsByCourses, MoodleFake::Reply{200, "application/json", R"({"forums":[]})"});
    headings = runTask(client().roomApi<ForumApi>().getNewsHeadings(enrolledCourses()));
    ASSERT_TRUE(headings.isError());
    EXPECT_EQ(headings.error().toString(), QStringLiteral("FormatException: Invalid forum list"));

    moodle->disallow(kForumsByCourses);
    TearDown();
    SetUp();
    // The ban is set on the newly installed fake, before the first call to client() makes a client
    // for it.
    moodle->disallow(kDiscussions);
    headings = runTask(client().roomApi<ForumApi>().getNewsHeadings(enrolledCourses()));
    ASSERT_TRUE(headings.isOk());
    // An empty optional inside a successful result means the headings are not available on this
    // site, which is distinct from an empty list and from an error.
    EXPECT_FALSE(headings.value().has_value());
}

} // namespace
