// The helpers every teacher repository shares: the calendar window and its cache key, and
// the fields kept of a communication read.

#include "teacher_app/data/teacher_repository.h"

#include "teacher_fixture.h"

#include <gtest/gtest.h>

namespace kelmor::teacher {
namespace {

using test::dumped;
using test::js;

// The key, or "!" + the failure's message.
std::string keyOrError(const TeacherResult<QString> &key)
{
    if (key.isOk())
        return key.value().toStdString();
    // Each failing row must also be of the argument kind. The check is non-fatal, so the message
    // is still returned and compared.
    EXPECT_TRUE(key.error().is(TeacherLocalError::Kind::argument)) << key.error().toString().toStdString();
    // The mark keeps a failure apart from a key, since the keys expected below begin with
    // "calendar:".
    return "!" + key.error().message().toStdString();
}

TEST(TeacherRepositoryHelpersTest, CalendarCacheKeyWindowsAndIds)
{
    // The key holds Unix seconds of Moscow midnights: 1741554000 is 9 March 21:00 UTC, which is 10
    // March 00:00 in Moscow.
    const DateTime march10 = DateTime::local(2025, 3, 10);
    const char *window = "!Calendar window must contain one to seven Moscow dates";
    const char *badIds = "!Expected positive course ids";
    struct Case {
        const char *name;
        std::vector<qint64> ids;
        DateTime from;
        DateTime until;
        const char *key;
    };
    // The end date is exclusive: 10 to 17 March is 604800 seconds, seven dates, and passes, while
    // 10 to 18 March is eight and fails. Times of day are dropped first, so 23:30 to 00:01 counts
    // as one date although it lasts 31 minutes, and 00:00 to 22:00 on one date counts as none. An
    // empty id list is valid and leaves its part of the key empty.
    const std::vector<Case> cases{
        {"seven dates, ids sorted once", {12, 5, 12}, march10, DateTime::local(2025, 3, 17),
         "calendar:5,12:1741554000:1742158800"},
        {"one date", {5}, march10, DateTime::local(2025, 3, 11), "calendar:5:1741554000:1741640400"},
        {"only the date counts", {5}, DateTime::local(2025, 3, 10, 23, 30), DateTime::local(2025, 3, 11, 0, 1),
         "calendar:5:1741554000:1741640400"},
        {"no ids", {}, march10, DateTime::local(2025, 3, 11), "calendar::1741554000:1741640400"},
        {"same date", {5}, march10, DateTime::local(2025, 3, 10, 22), window},
        {"eight dates", {5}, march10, DateTime::local(2025, 3, 18), window},
        {"until before from", {5}, march10, DateTime::local(2025, 3, 9), window},
        {"zero id", {3, 0}, march10, DateTime::local(2025, 3, 11), badIds},
        {"bad ids fail before the window", {-4}, march10, march10, badIds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyOrError(TeacherRepository::calendarCacheKey(c.ids, c.from, c.until)), c.key);
    }
    // The id list is also checked by itself: it comes back ascending and without the repeated 7.
    const TeacherResult<std::vector<qint64>> ids = TeacherRepository::calendarCourseIds({7, 3, 7});
    ASSERT_TRUE(ids.isOk());
    EXPECT_EQ(ids.value(), (std::vector<qint64>{3, 7}));
}

// The snapshots are compared as text, so the order of the fields matters too. It comes from the
// snapshot and not from the answer: the first row sends name before id and expects id before name.
TEST(TeacherRepositoryHelpersTest, CommunicationSnapshotKeepsListedFields)
{
    struct Case {
        const char *function;
        const char *answer;
        const char *snapshot; // "!" + kind name for a failure
    };
    // Absent and null are treated differently from place to place. A null or missing list becomes
    // [], a missing canaccessallgroups becomes null, a null userfullname stays null, and a post
    // with nothing but an id gains an empty author and empty capabilities but no null subject. A
    // value of the wrong shape fails the whole read instead of being skipped.
    const std::vector<Case> cases{
        {"core_group_get_course_groups", R"({"data":[{"name":"Б","id":2,"idnumber":"x"}]})",
         R"({"data":[{"id":2,"name":"Б"}]})"},
        {"core_group_get_course_groups", R"({"data":null})", R"({"data":[]})"},
        {"mod_forum_get_forums_by_courses", R"({"data":[{"id":1,"cmid":4,"course":9,"name":"Ф","type":"general","intro":"i","cancreatediscussions":true}]})",
         R"({"data":[{"id":1,"cmid":4,"course":9,"name":"Ф","type":"general","cancreatediscussions":true}]})"},
        {"mod_forum_get_forum_discussions", R"({"discussions":[{"id":3,"discussion":8,"name":"Т","numreplies":2,"userfullname":null,"groupid":-1,"message":"m"}],"warnings":[]})",
         R"({"discussions":[{"id":3,"discussion":8,"name":"Т","numreplies":2,"userfullname":null,"groupid":-1}]})"},
        {"mod_forum_get_discussion_posts",
         R"({"posts":[{"id":1,"subject":"s","message":"m","isprivatereply":false,"author":{"id":7,"fullname":"А","urls":{"profileimage":"p"}},"capabilities":{"reply":true,"edit":false},"timecreated":1700000000,"timemodified":1700000060},{"id":2}]})",
         R"({"posts":[{"id":1,"subject":"s","message":"m","isprivatereply":false,"author":{"fullname":"А","id":7},"capabilities":{"reply":true},"timecreated":1700000000},{"id":2,"author":{},"capabilities":{}}]})"},
        {"core_group_get_activity_groupmode", R"({"groupmode":1,"warnings":[]})", R"({"groupmode":1})"},
        {"core_group_get_activity_allowed_groups", R"({"groups":[{"id":4,"name":"Г","description":""}]})",
         R"({"groups":[{"id":4,"name":"Г"}],"canaccessallgroups":null})"},
        {"core_group_get_activity_allowed_groups", R"({"canaccessallgroups":true})",
         R"({"groups":[],"canaccessallgroups":true})"},
        {"core_group_get_course_groups", R"({"data":[1]})", "!TypeError"},
        {"mod_forum_get_forum_discussions", R"({"discussions":{"id":1}})", "!TypeError"},
        {"mod_forum_get_discussion_posts", R"({"posts":[{"id":1,"author":"А"}]})", "!TypeError"},
        {"mod_forum_get_discussion_posts", R"({"posts":[{"id":1,"capabilities":[]}]})", "!TypeError"},
        {"core_group_get_activity_groupmode", "[1]", "!TypeError"},
        {"core_course_get_contents", R"({"data":[]})", "!ArgumentError"},
    };
    for (const Case &c : cases) {
        // The same function stands in several rows, so the trace needs the answer as well to tell
        // which one failed.
        SCOPED_TRACE(std::string(c.function) + " " + c.answer);
        const TeacherResult<Json> snapshot =
            TeacherRepository::communicationSnapshot(QString::fromLatin1(c.function), js(c.answer));
        if (snapshot.isOk())
            EXPECT_EQ(dumped(snapshot.value()), c.snapshot);
        else
            EXPECT_EQ("!" + snapshot.error().local().typeName().toStdString(), c.snapshot);
    }
    // The table compares the type name of a failure; here its message is fixed as well.
    EXPECT_EQ(TeacherRepository::communicationSnapshot(QStringLiteral("core_course_get_contents"), Json::object())
                  .error()
                  .message(),
              QStringLiteral("Not a supported read"));
}

} // namespace
} // namespace kelmor::teacher
