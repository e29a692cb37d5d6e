// The portable course archive's pieces: the cleaned copy of an activity that may leave the
// device, entry naming, activity fragments and their merge, and the archive's local id.

#include "features/course_archive/offline_course_archive.h"
#include "features/course_archive/shareable_activity.h"
#include "features/offline_courses/offline_course_policy.h"
#include "support/printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace kelmor;

namespace {

// Parses a literal of the tests. Invalid text is recorded as a failure and yields a null value;
// ASSERT is not possible here because it cannot leave a function that returns a value.
Json archiveJson(const char *text)
{
    std::optional<Json> value = json::parse(QByteArray(text));
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Json());
}

// A complete snapshot with fixed ids. The module id 7 matters to later checks: it is expected in
// the shared copy and in fragment paths such as "activities/7/0.json".
CourseActivitySnapshot archiveActivity(const QString &kind, const Json &data)
{
    CourseActivitySnapshot snapshot;
    snapshot.moduleId = 7;
    snapshot.instance = 70;
    snapshot.kind = kind;
    snapshot.state = QStringLiteral("complete");
    snapshot.data = data;
    return snapshot;
}

// The ids in listing order, so a comparison covers the order of the posts as well as their choice.
// A discussion without posts, or a post without an id, makes at() throw.
QList<qint64> archivePostIds(const Json &discussion)
{
    QList<qint64> ids;
    for (const Json &post : discussion.at("posts"))
        ids.append(post.at("id").get<qint64>());
    return ids;
}

// A reply can quote or reveal what it answers, so a private post takes its whole chain of replies
// with it. The posts give each privacy mark in several forms: as text, as a number and as a
// boolean.
TEST(ShareableActivityTest, ForumLosesPrivateDiscussionsAndWholeReplyChains)
{
    // Post 2 is private; 3 answers it, 5 answers 3 (listed before its parent), 4 answers 1.
    const Json data = archiveJson(R"({"discussions": [
        {"discussion": 1, "posts": [
            {"id": 1, "parent": 0},
            {"id": 5, "parent": 3},
            {"id": 2, "parent": 1, "privatereplyto": "12"},
            {"id": 3, "parent": 2},
            {"id": 4, "parent": 1, "privatereplyto": "0"},
            {"id": 6, "parent": 1, "privatereplyto": "abc"},
            {"id": 8, "parent": 1, "privatereplyto": 3},
            {"id": 9, "parent": 1, "isprivate": "1"},
            {"id": 10, "parent": 1, "isprivate": false},
            "not a post", 17]},
        {"discussion": 2, "isprivate": true, "posts": [{"id": 20}]},
        {"discussion": 3, "privatereplyto": "5", "posts": []},
        {"discussion": 4},
        "not a discussion", null]})");
    const CourseActivitySnapshot stored = archiveActivity(QStringLiteral("forum"), data);
    // Personal data is included here, so whatever disappears is dropped whether or not the user
    // chose to share their own data.
    const Json shared = shareableActivity(stored, true);

    const Json &discussions = shared.at("data").at("discussions");
    // Of the six entries, discussions 2 and 3 go as private, and the text and the null go because
    // they are not objects. Discussions 1 and 4 remain.
    ASSERT_EQ(discussions.size(), 2u) << json::dump(discussions).toStdString();
    EXPECT_EQ(discussions[0].at("discussion"), 1);
    // Post 2 is private, 3 answers 2, and 5 answers 3 although it is listed earlier, so one pass
    // in listing order would miss it. Posts 8 and 9 carry a mark of their own. The marks "0",
    // "abc" and false do not make a post private, so 4, 6 and 10 stay with 1.
    EXPECT_EQ(archivePostIds(discussions[0]), (QList<qint64>{1, 4, 6, 10}));
    EXPECT_EQ(discussions[1].at("discussion"), 4);
    // Discussion 4 came without a list of posts and leaves with an empty one.
    EXPECT_TRUE(discussions[1].at("posts").empty());
    EXPECT_EQ(stored.data, data) << "the stored snapshot is left as it was";

    // Another kind keeps its discussions as they are.
    const Json page = shareableActivity(archiveActivity(QStringLiteral("page"), data), true);
    // All six entries are still there, the malformed ones too: the filter belongs to forums.
    EXPECT_EQ(page.at("data").at("discussions").size(), 6u);
}

// One flag decides about the user's own data, and the rest of the activity must come through the
// same either way.
TEST(ShareableActivityTest, PersonalDataGoesOnlyWhenNotIncluded)
{
    const Json data = archiveJson(R"({"intro": "x", "access": {"a": 1}, "attempts": [1], "reviews": [2],
        "options": [{"id": 1, "text": "yes", "checked": true}, {"id": 2, "checked": false}, 5]})");
    const struct {
        bool include;
        bool kept;
    } cases[] = {{true, true}, {false, false}};
    for (const auto &c : cases) {
        // The inner data is copied into a value, since the document returned by the call is a
        // temporary that ends with this statement.
        const Json shared = shareableActivity(archiveActivity(QStringLiteral("choice"), data), c.include).at("data");
        SCOPED_TRACE(c.include);
        for (const char *key : {"access", "attempts", "reviews"})
            EXPECT_EQ(shared.contains(key), c.kept) << key;
        // The options keep their number and their places: an option loses its "checked" member but
        // not its text, and the entry 5, which is no object, passes through.
        ASSERT_EQ(shared.at("options").size(), 3u);
        EXPECT_EQ(shared.at("options")[0].contains("checked"), c.kept);
        EXPECT_EQ(shared.at("options")[0].at("text"), "yes");
        EXPECT_EQ(shared.at("intro"), "x");
    }
}

// The identity of a file is derived from its address, so it has to be computed before the address
// is removed. Without it the archive could no longer tell which stored file belongs to an
// attachment.
TEST(ShareableActivityTest, FileAddressesNameTheirFilesBeforeTheyGo)
{
    const Json data = archiveJson(R"({"discussions": [{"discussion": 1, "posts": [{"id": 1,
        "userpictureurl": "https://m.example/pic.png",
        "attachments": [{"filename": "a.pdf", "filepath": "/",
            "fileurl": "https://m.example/webservice/pluginfile.php/1/a.pdf?token=SECRET"}]}]}],
        "usermodifiedpictureurl": "https://m.example/p2.png",
        "link": "https://m.example/view.php?id=1&wstoken=SECRET",
        "file": {"filename": "b.txt", "fileurl": "https://m.example/b.txt"}})");
    // Describes the same attachment by name and full address, token included, so the identity
    // expected below comes from the original data and not from the cleaned copy.
    ModuleContent attachment;
    attachment.type = QStringLiteral("file");
    attachment.filename = QStringLiteral("a.pdf");
    attachment.fileurl = QStringLiteral("https://m.example/webservice/pluginfile.php/1/a.pdf?token=SECRET");
    const std::string identity = json::toStd(offlineRemoteFileIdentity(attachment));

    for (const bool strip : {true, false}) {
        SCOPED_TRACE(strip);
        const Json shared = shareableActivity(archiveActivity(QStringLiteral("forum"), data), true, strip);
        const Json &post = shared.at("data").at("discussions")[0].at("posts")[0];
        const Json &file = post.at("attachments")[0];
        EXPECT_EQ(file.at("fileIdentity"), identity);
        EXPECT_EQ(file.at("filename"), "a.pdf");
        // Only the address depends on the flag; the identity checked above is added in both runs.
        EXPECT_EQ(file.contains("fileurl"), !strip);
        EXPECT_TRUE(shared.at("data").at("file").contains("fileIdentity"));
        EXPECT_FALSE(post.contains("userpictureurl"));
        EXPECT_FALSE(shared.at("data").contains("usermodifiedpictureurl"));
        // An ordinary link is kept with its own parameter id=1 and loses just the token parameter.
        EXPECT_EQ(shared.at("data").at("link"), "https://m.example/view.php?id=1");
        // A search over the whole written document, which also covers the run that keeps the file
        // addresses: there the address stays but its token does not.
        EXPECT_EQ(json::dump(shared).indexOf("SECRET"), -1);
        EXPECT_EQ(shared.at("moduleId"), 7);
        EXPECT_EQ(shared.at("kind"), "forum");
    }
}

// A segment is one file or directory name inside the archive. The cases cover names reserved on
// Windows, characters not allowed there, blanks, empty results and the limit of 90 UTF-16 units.
TEST(ArchiveNamingTest, SegmentsAreSafeNamesOfBoundedLength)
{
    const QString longStem(300 - 5, u'x');
    const QString longPlain = QString(89, u'y') + QStringLiteral(". . z");
    // When a name is too long, its extension is kept and the stem is cut: 85 letters and ".docx"
    // make 90. Trailing blanks and dots are trimmed after the cut, so 89 letters followed by a dot
    // give 89. An emoji whose two units would straddle the limit is dropped whole. Reserved names
    // get an underscore, also before an extension, while CONSOLE and COM0 are ordinary names.
    const struct {
        QString value;
        QString fallback;
        QString expected;
    } cases[] = {
        {QStringLiteral("CON"), QStringLiteral("section"), QStringLiteral("_CON")},
        {QStringLiteral("con.txt"), QStringLiteral("item"), QStringLiteral("_con.txt")},
        {QStringLiteral("Lpt9"), QStringLiteral("item"), QStringLiteral("_Lpt9")},
        {QStringLiteral("CONSOLE"), QStringLiteral("item"), QStringLiteral("CONSOLE")},
        {QStringLiteral("COM0"), QStringLiteral("item"), QStringLiteral("COM0")},
        {QStringLiteral("Lecture: part 1?"), QStringLiteral("section"), QStringLiteral("Lecture_ part 1_")},
        {QStringLiteral("a<b>c\"d/e\\f|g*h"), QStringLiteral("item"), QStringLiteral("a_b_c_d_e_f_g_h")},
        {QStringLiteral("tab\there\x01"), QStringLiteral("item"), QStringLiteral("tab_here_")},
        {QStringLiteral("..."), QStringLiteral("section"), QStringLiteral("section")},
        {QStringLiteral(" . . "), QStringLiteral("file"), QStringLiteral("file")},
        {QString(), QStringLiteral("quiz"), QStringLiteral("quiz")},
        {QStringLiteral("  many   \u00a0 blanks  "), QStringLiteral("item"), QStringLiteral("many blanks")},
        {QStringLiteral("name. . "), QStringLiteral("item"), QStringLiteral("name")},
        {longStem + QStringLiteral(".docx"), QStringLiteral("file"), QString(85, u'x') + QStringLiteral(".docx")},
        {QString(85, u'x') + QStringLiteral("   tail") + QString(20, u'z') + QStringLiteral(".pdf"), QStringLiteral("file"),
         QString(85, u'x') + QStringLiteral(".pdf")},
        {QString(95, u'w'), QStringLiteral("item"), QString(90, u'w')},
        {longPlain, QStringLiteral("item"), QString(89, u'y')},
        {QString(89, u'q') + QStringLiteral("\U0001F600tail"), QStringLiteral("item"), QString(89, u'q')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_archiveSegment(c.value, c.fallback), c.expected) << c.value;
}

TEST(ArchiveNamingTest, FilePathsNumbersAndUniqueNames)
{
    // Backslashes separate directories just as slashes do, and "." and ".." are dropped, so a path
    // cannot climb out of its place: "\..\..\etc/./" with "passwd" gives "etc/passwd". A directory
    // "..." is cleaned to nothing and becomes "item", and a file name ".." becomes "file".
    const struct {
        QString path;
        QString name;
        QString expected;
    } paths[] = {
        {QStringLiteral("/"), QStringLiteral("a.pdf"), QStringLiteral("a.pdf")},
        {QStringLiteral("/week 1/slides/"), QStringLiteral("b.pdf"), QStringLiteral("week 1/slides/b.pdf")},
        {QStringLiteral("\\..\\..\\etc/./"), QStringLiteral("passwd"), QStringLiteral("etc/passwd")},
        {QStringLiteral("/.../"), QStringLiteral(".."), QStringLiteral("item/file")},
        {QStringLiteral("/NUL/"), QStringLiteral("x:y"), QStringLiteral("_NUL/x_y")},
    };
    for (const auto &c : paths)
        EXPECT_EQ(_archiveFilePath(c.path, c.name), c.expected) << c.path << c.name;

    // Numbers are padded to two digits, which keeps sections and modules in order when sorted by
    // name; from 100 on they simply grow.
    const struct {
        qint64 n;
        const char *expected;
    } numbers[] = {{1, "01"}, {7, "07"}, {10, "10"}, {99, "99"}, {123, "123"}};
    for (const auto &c : numbers)
        EXPECT_EQ(_number(c.n), QString::fromLatin1(c.expected));

    // The set remembers each name it has given out, so the cases below depend on their order.
    ArchivePathSet used;
    const QString files = QStringLiteral("course/01_A/01_B/files/");
    // Names are compared without regard to case, but the spelling asked for is kept. The third
    // spelling of notes.pdf gets (3), and a file really called "notes (2).pdf" finds that name
    // taken and becomes "notes (2) (2).pdf". The number goes before the extension; a leading dot,
    // or a dot in a directory such as 01_v1.0, does not start one.
    const struct {
        QString name;
        QString expected;
    } names[] = {
        {files + QStringLiteral("Notes.PDF"), files + QStringLiteral("Notes.PDF")},
        {files + QStringLiteral("notes.pdf"), files + QStringLiteral("notes (2).pdf")},
        {files + QStringLiteral("NOTES.pdf"), files + QStringLiteral("NOTES (3).pdf")},
        {files + QStringLiteral("notes (2).pdf"), files + QStringLiteral("notes (2) (2).pdf")},
        {files + QStringLiteral(".hidden"), files + QStringLiteral(".hidden")},
        {files + QStringLiteral(".Hidden"), files + QStringLiteral(".Hidden (2)")},
        {QStringLiteral("course/01_v1.0/01_m/files/README"), QStringLiteral("course/01_v1.0/01_m/files/README")},
        {QStringLiteral("course/01_v1.0/01_m/files/readme"), QStringLiteral("course/01_v1.0/01_m/files/readme (2)")},
    };
    for (const auto &c : names)
        EXPECT_EQ(used._uniqueArchivePath(c.name), c.expected);
}

// A forum record whose first discussion has posts with messages of the given sizes and ids from 1,
// and whose second has no posts. The other members of data let the tests see what travels outside
// the discussions.
Json archiveForumRecord(const QList<qint64> &postSizes)
{
    Json posts = Json::array();
    qint64 id = 1;
    for (const qint64 size : postSizes)
        posts.push_back(Json{{"id", id++}, {"message", std::string(static_cast<std::size_t>(size), 'm')}});
    Json record = archiveActivity(QStringLiteral("forum"), Json::object()).toJson();
    record["data"] = Json{{"intro", "hello"},
                          {"discussions", Json::array({Json{{"discussion", 11}, {"name", "d"}, {"posts", posts}},
                                                       Json{{"discussion", 12}, {"posts", Json::array()}}})},
                          {"forumtype", "general"}};
    return record;
}

// A round trip: the record is split, the shape of each fragment is checked, and the fragments
// merged again must equal the data they came from.
TEST(ArchiveFragmentsTest, PostsAreSlicedAtTwoMebibytesAndMergeBack)
{
    const qint64 kib900 = 900 * 1024;
    // Two posts of 900 KiB make 1800 KiB and fit under 2 MiB; a third would make 2700 and starts a
    // new slice. A post of 3 MiB is not divided but gets a slice to itself, even between two small
    // ones. A discussion without posts still yields one slice, or it would be lost in the merge.
    const struct {
        QList<qint64> posts;
        QList<QList<qint64>> slices; // post ids per fragment of the first discussion
    } cases[] = {
        {{kib900, kib900, kib900}, {{1, 2}, {3}}},
        {{3 * 1024 * 1024, 10}, {{1}, {2}}},
        {{10, 3 * 1024 * 1024, 10}, {{1}, {2}, {3}}},
        {{}, {{}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.posts.size());
        const Json record = archiveForumRecord(c.posts);
        const auto fragments = activityFragments(record);
        ASSERT_TRUE(fragments.isOk());
        const QList<ArchiveFragment> &items = fragments.value();
        // Two more than the slices: the first fragment holds the members other than discussions,
        // and the last holds the second, empty discussion.
        ASSERT_EQ(items.size(), c.slices.size() + 2);
        QList<Json> datas;
        for (qsizetype i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].path, QStringLiteral("activities/7/%1.json").arg(i));
            const std::optional<Json> fragment = json::parse(items[i].json);
            ASSERT_TRUE(fragment.has_value());
            EXPECT_EQ(fragment->at("moduleId"), 7);
            EXPECT_EQ(fragment->at("kind"), "forum");
            datas.append(fragment->at("data"));
        }
        EXPECT_EQ(datas[0], (Json{{"intro", "hello"}, {"forumtype", "general"}}));
        for (qsizetype i = 0; i < c.slices.size(); ++i) {
            const Json &discussion = datas[i + 1].at("discussions").at(0);
            // Each slice repeats the discussion's id and name, so the merge can join the slices by
            // id.
            EXPECT_EQ(discussion.at("discussion"), 11);
            EXPECT_EQ(discussion.at("name"), "d");
            EXPECT_EQ(archivePostIds(discussion), c.slices[i]);
        }
        EXPECT_TRUE(datas.last().at("discussions").at(0).at("posts").empty());

        Json expected = record.at("data");
        // The member is taken out and set again, which places it last where insertion order is
        // kept, as a merge that adds the discussions at the end would.
        expected.erase("discussions");
        expected["discussions"] = record.at("data").at("discussions");
        EXPECT_EQ(mergeActivityFragments(datas, QStringLiteral("forum")), expected);
        expected.erase("discussions");
        // Merged as another kind, the same fragments give no discussions at all: only a forum
        // collects them.
        EXPECT_EQ(mergeActivityFragments(datas, QStringLiteral("page")), expected);
    }
}

TEST(ArchiveFragmentsTest, AFragmentAboveFourMebibytesFailsTheExport)
{
    // The message alone fills 4 MiB, so the JSON around it takes the fragment over the limit. A
    // single post cannot be sliced further, and the export fails instead of writing an oversized
    // fragment.
    const auto fragments = activityFragments(archiveForumRecord({4 * 1024 * 1024}));
    ASSERT_TRUE(fragments.isError());
    EXPECT_EQ(fragments.error().message, QStringLiteral("Описание активности превышает безопасный размер фрагмента архива."));

    Json page = archiveActivity(QStringLiteral("page"), Json::object()).toJson();
    // Data of other kinds has nothing to slice, so the same limit applies to it as a whole.
    page["data"] = Json{{"content", std::string(4 * 1024 * 1024, 'c')}};
    EXPECT_TRUE(activityFragments(page).isError());
}

// The parts of a discussion need not be neighbours: discussion 6 stands between the two halves of
// discussion 5.
TEST(ArchiveFragmentsTest, MergeJoinsADiscussionSplitAcrossFragments)
{
    const QList<Json> datas{
        archiveJson(R"({"intro": "a", "name": "old"})"),
        archiveJson(R"({"discussions": [{"discussion": 5, "name": "first", "posts": [{"id": 1}]}]})"),
        archiveJson(R"({"discussions": [{"discussion": 6, "posts": [{"id": 9}]},
                                   {"discussion": 5, "name": "second", "posts": [{"id": 2}, {"id": 3}]}]})"),
        archiveJson(R"({"name": "new"})"),
    };
    // For plain members the later fragment wins, so name becomes "new". For a discussion the first
    // appearance wins: it keeps its place and the name "first", and later parts add just their
    // posts, 2 and 3 after 1.
    EXPECT_EQ(mergeActivityFragments(datas, QStringLiteral("forum")),
              archiveJson(R"({"intro": "a", "name": "new", "discussions": [
                  {"discussion": 5, "name": "first", "posts": [{"id": 1}, {"id": 2}, {"id": 3}]},
                  {"discussion": 6, "posts": [{"id": 9}]}]})"));
}

// Thirteen hexadecimal digits are 52 bits, which fit a qint64 with room to spare. The complement
// makes the id negative for every such value, zero included, where a plain minus would leave 0.
TEST(ArchiveFingerprintTest, LocalIdIsTheComplementOfThirteenDigits)
{
    // Zero gives -1, the value 1 gives -2, and thirteen digits f are 2^52 - 1, whose complement is
    // -2^52. The digits after the thirteenth do not count. Too few digits, or letters that are not
    // hexadecimal, give no id.
    const struct {
        QString fingerprint;
        std::optional<qint64> expected;
    } cases[] = {
        {QString(64, u'0'), -1},
        {QString(64, u'f'), -(qint64(1) << 52)},
        {QStringLiteral("0000000000001") + QString(51, u'f'), -2},
        {QStringLiteral("123"), std::nullopt},
        {QStringLiteral("zzzzzzzzzzzzz"), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(archiveLocalId(c.fingerprint), c.expected) << c.fingerprint;
}

} // namespace
