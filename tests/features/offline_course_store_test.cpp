// The saved-course store on disk: file addresses, keys and fingerprints, the space rule,
// the manifest and its guarded write, and the activity files.

#include "core/async/stale_session_exception.h"
#include "core/auth/session_scope.h"
#include "core/storage/app_storage_paths.h"
#include "features/offline_courses/course_activity_snapshot.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_policy.h"
#include "support/owner_ids.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace kelmor;

namespace {

// Owner id of the fixture's session. It is also a directory name in the paths built by
// courseDirectory, so a test that passes another owner to the stores would not meet these files.
constexpr qint64 kStoreOwner = 48213;
// Has no query of its own, so tests can append "?token=..." to it directly and still get one
// well-formed query.
const QString kFileUrl =
    QStringLiteral("https://eos.kelmor-univ.ru/webservice/pluginfile.php/45/mod_resource/content/3/f.pdf");

// Baseline file for the key tests. The creation and modification times differ, so a mix-up of the
// two between the remote and the stored form would give different keys. An empty address makes a
// content that has no key.
ModuleContent fileContent(const QString &url = kFileUrl)
{
    ModuleContent content;
    content.type = QStringLiteral("file");
    content.filename = QStringLiteral("Лекция 1.pdf");
    content.filepath = QStringLiteral("/");
    content.filesize = 2048;
    content.fileurl = url;
    content.mimetype = QStringLiteral("application/pdf");
    content.timecreated = 1700000000;
    content.timemodified = 1700000500;
    return content;
}

// Returns a fresh copy on each call, so a test may change its sections freely. Tests address the
// modules by position: 0 is the resource with one file, 1 is the label with neither files nor a
// link. Keep that order when extending the sample.
QList<CourseSection> sampleSections()
{
    ModuleItem resource;
    resource.id = 301;
    resource.instance = 11;
    resource.name = QStringLiteral("Лекции");
    resource.modname = QStringLiteral("resource");
    // The token stands after another parameter, so removing it must leave "?id=301" intact. The
    // structure snapshot test expects exactly that.
    resource.url = QStringLiteral("https://eos.kelmor-univ.ru/mod/resource/view.php?id=301&token=abc");
    resource.description = QStringLiteral("<p>Материалы</p>");
    resource.completiondata = Json{{"state", 0}};
    resource.contents = {fileContent()};
    ModuleItem label;
    label.id = 302;
    label.instance = 12;
    label.name = QStringLiteral("Объявление");
    label.modname = QStringLiteral("label");
    label.description = QStringLiteral("Текст");
    CourseSection section;
    section.id = 20;
    section.section = 1;
    section.name = QStringLiteral("Тема 1");
    // A link inside free text, with a token at its end. The fingerprint test swaps "token=z" for
    // another token, so this exact spelling has to stay here for that case to change anything.
    section.summary = QStringLiteral("см. https://eos.kelmor-univ.ru/x?id=1&token=z");
    section.modules = {resource, label};
    return {section};
}

// Gives each test its own temporary application directory and an active session. googletest builds
// a new fixture object per test, so files and sessions do not carry over from one test to the
// next.
class OfflineStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("tmp"))});
        // The session that the stores are called with. A test that activates the scope again makes
        // this snapshot stale, which is how the stale-session cases below are produced.
        snapshot = scope.activate(kStoreOwner);
    }
    // The roots are set through a free function and not held by the fixture, so they are reset
    // here, while the temporary directory still exists. Otherwise later tests would keep pointing
    // at this test's directory.
    void TearDown() override { setAppDirectoryRoots(std::nullopt); }

    // Spells the layout out by hand and does not ask the store, so a change of the layout on disk
    // fails these tests. Course 501 lies in data/moodle_courses_v2/48213/courses/501.
    QString courseDirectory(qint64 courseId) const
    {
        return dir.filePath(QStringLiteral("data/moodle_courses_v2/") + QString::number(kStoreOwner) + QStringLiteral("/courses/")
                            + QString::number(courseId));
    }
    QString manifestPath(qint64 courseId) const { return courseDirectory(courseId) + QStringLiteral("/course_manifest.json"); }
    QString activityPath(qint64 courseId, const QString &name) const
    {
        return courseDirectory(courseId) + QStringLiteral("/activities/") + name;
    }
    // Returns void because the fatal ASSERT macros need it. A failed ASSERT leaves only this
    // helper, not the calling test. The file is closed, and its text flushed, when the QFile goes
    // out of scope, so the caller can read it at once.
    static void writeText(const QString &path, const QByteArray &text)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // Yields an empty array for an empty file as well as for one that cannot be opened.
    static QByteArray readText(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    kelmor::testing::TempAppDir dir;
    SessionScope scope;
    // Placeholder with an empty owner, needed until SetUp assigns the snapshot of the activated
    // session.
    SessionSnapshot snapshot{OwnerId(), QString(), 0};
};

// Mixes the forms a round trip has to keep: a repeated file key, a local time with 123
// microseconds, a UTC time, and nested sections. Fields not named here, such as failedFiles and
// lastError, keep their defaults.
OfflineCourseManifest sampleManifest(qint64 courseId)
{
    return OfflineCourseManifest{
        .courseId = courseId,
        .fullname = QStringLiteral("Базы данных"),
        .shortname = QStringLiteral("БД"),
        .remoteFingerprint = QStringLiteral("f1"),
        .remoteFileKeys = {QStringLiteral("k1"), QStringLiteral("k1")},
        .state = QStringLiteral("complete"),
        .totalFiles = 2,
        .downloadedFiles = 2,
        .totalBytes = 4096,
        .downloadedBytes = 4096,
        .startedAt = DateTime::local(2025, 3, 1, 10, 0, 0, 0, 123),
        .completedAt = DateTime::utc(2025, 3, 1, 10, 5),
        .grades = {Json{{"id", 1}, {"graderaw", 5.5}}},
        .sections = _courseStructureSnapshot(sampleSections()),
        .learningStateWarnings = {QStringLiteral("Оценки не удалось получить на момент сохранения.")},
    };
}

} // namespace

// ---- addresses, keys, fingerprints --------------------------------------------------

TEST(OfflineFileKeyTest, AFileAddressHasOneNormalFormWhateverItsTokenOrderOrSpelling)
{
    const QString base = QStringLiteral("https://eos.kelmor-univ.ru/pluginfile.php/45/f.pdf");
    struct Case {
        const char *name;
        QString url;
        QString normal;
    };
    // A parsed address ends in "?", its query and "#", even when the query is empty, and its
    // fragment is dropped. Parameters are sorted by name with a stable order: b=2, a=1, b=1
    // becomes a=1, b=2, b=1. An address that cannot be parsed comes back as it was, token
    // included, as the "unchanged" rows show.
    const std::vector<Case> cases = {
        {"token and forcedownload", base + QStringLiteral("?token=abc&forcedownload=1"), base + QStringLiteral("?#")},
        {"no parameter", base, base + QStringLiteral("?#")},
        {"parameter order", base + QStringLiteral("?b=2&a=1"), base + QStringLiteral("?a=1&b=2#")},
        {"repeated names keep their order", base + QStringLiteral("?b=2&a=1&b=1"), base + QStringLiteral("?a=1&b=2&b=1#")},
        {"token names in any case", base + QStringLiteral("?WSTOKEN=1&Token=2&ForceDownload=1&id=3"), base + QStringLiteral("?id=3#")},
        {"fragment", base + QStringLiteral("?a=1#page=2"), base + QStringLiteral("?a=1#")},
        {"default https port", QStringLiteral("https://eos.kelmor-univ.ru:443/x"), QStringLiteral("https://eos.kelmor-univ.ru/x?#")},
        {"default http port", QStringLiteral("http://h.example:80/x"), QStringLiteral("http://h.example/x?#")},
        {"another port stays", QStringLiteral("http://h.example:443/x"), QStringLiteral("http://h.example:443/x?#")},
        {"scheme and host case", QStringLiteral("HTTPS://EOS.Kelmor-Univ.RU/Path"), QStringLiteral("https://eos.kelmor-univ.ru/Path?#")},
        {"escapes", QStringLiteral("https://h.example/%7euser/a%2fb?q=%41%2b"), QStringLiteral("https://h.example/~user/a%2Fb?q=A%2B#")},
        {"form spaces", QStringLiteral("https://h.example/x?q=a+b%20c"), QStringLiteral("https://h.example/x?q=a+b+c#")},
        {"bare empty value", QStringLiteral("https://h.example/x?a=&b&&c=1"), QStringLiteral("https://h.example/x?a&b&c=1#")},
        {"trailing ?#", QStringLiteral("https://h.example/x?#"), QStringLiteral("https://h.example/x?#")},
        {"non-ASCII path", QStringLiteral("https://h.example/файл.pdf"), QStringLiteral("https://h.example/%D1%84%D0%B0%D0%B9%D0%BB.pdf?#")},
        {"dot segments", QStringLiteral("https://h.example/a/./b/../c"), QStringLiteral("https://h.example/a/c?#")},
        {"bad escape: unchanged", QStringLiteral("https://h.example/a%zz?token=1"), QStringLiteral("https://h.example/a%zz?token=1")},
        {"open bracket: unchanged", QStringLiteral("https://[::1/x?token=1"), QStringLiteral("https://[::1/x?token=1")},
        {"port not digits: unchanged", QStringLiteral("https://h.example:8o/x"), QStringLiteral("https://h.example:8o/x")},
        {"scheme not a scheme: unchanged", QStringLiteral("1http://h.example/x"), QStringLiteral("1http://h.example/x")},
        {"control character: unchanged", QStringLiteral("https://h.example/a\tb"), QStringLiteral("https://h.example/a\tb")},
    };
    for (const Case &c : cases) {
        // Puts the row's name into a failure message. The check is not fatal, so the remaining
        // rows still run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_normalizedFileUrl(c.url), c.normal);
    }
}

// Two digests are compared. The key moves with name, folder, size and both times, while the
// identity moves with name and folder but not with size or times. A file whose identity matches
// but whose key does not is thus a new version of the same file. A token or mime type moves
// neither.
TEST(OfflineFileKeyTest, ANewSizeOrTimeIsANewKeyOfTheSameFile)
{
    const ModuleContent original = fileContent();
    const QString key = offlineRemoteFileKey(original);
    const QString identity = offlineRemoteFileIdentity(original);
    struct Case {
        const char *name;
        std::function<void(ModuleContent &)> change;
        bool sameKey;
        bool sameIdentity;
    };
    const std::vector<Case> cases = {
        {"a new token", [](ModuleContent &c) { c.fileurl = kFileUrl + QStringLiteral("?token=zzz&forcedownload=1"); }, true, true},
        {"another mime type", [](ModuleContent &c) { c.mimetype = QStringLiteral("text/plain"); }, true, true},
        {"a new size", [](ModuleContent &c) { c.filesize = 2049; }, false, true},
        {"a new modification time", [](ModuleContent &c) { c.timemodified += 1; }, false, true},
        {"a new creation time", [](ModuleContent &c) { c.timecreated += 1; }, false, true},
        {"another name", [](ModuleContent &c) { c.filename = QStringLiteral("Лекция 2.pdf"); }, false, false},
        {"another folder", [](ModuleContent &c) { c.filepath = QStringLiteral("/a/"); }, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row changes its own copy. On a shared one the increments and replaced names would
        // pile up, and later rows would no longer show the effect of a single change.
        ModuleContent changed = original;
        c.change(changed);
        EXPECT_EQ(offlineRemoteFileKey(changed) == key, c.sameKey);
        EXPECT_EQ(offlineRemoteFileIdentity(changed) == identity, c.sameIdentity);
    }

    // A stored content has the key of the Moodle content it was saved from.
    OfflineModuleContent stored;
    // The stored type is a separate struct, so the fields are copied one by one. Those that must
    // not count are set differently on purpose: the address gets an old token and the type is
    // another one.
    stored.filename = original.filename;
    stored.filepath = original.filepath;
    stored.filesize = original.filesize;
    stored.fileurl = original.fileurl + QStringLiteral("?token=old");
    stored.mimetype = original.mimetype;
    stored.timecreated = original.timecreated;
    stored.timemodified = original.timemodified;
    stored.type = QStringLiteral("url"); // not looked at
    EXPECT_EQ(storedOfflineFileKey(stored), key);
}

TEST(OfflineFileKeyTest, OnlyFileContentsWithAnAddressHaveKeysAndDuplicatesStay)
{
    QList<CourseSection> sections = sampleSections();
    // A reference into the list, so the contents set below reach courseRemoteFileKeys. It stays
    // valid because the sections and their modules are neither copied nor resized while it is in
    // use.
    ModuleItem &module = sections[0].modules[0];
    ModuleContent link = fileContent();
    link.type = QStringLiteral("url");
    ModuleContent noAddress = fileContent(QString());
    // Of the four contents the link is skipped for its type and the third for its empty address.
    // The two equal files remain, which gives two keys and not one.
    module.contents = {fileContent(), link, noAddress, fileContent()};
    const QStringList keys = courseRemoteFileKeys(sections);
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0], offlineRemoteFileKey(fileContent()));
    EXPECT_EQ(keys[1], keys[0]);

    // The same four contents in their stored form. The stored side must filter in the same way and
    // keep the same order and duplicates, because the two key lists are compared element by
    // element.
    OfflineCourse row;
    OfflineCourseSection savedSection;
    OfflineModuleItem savedModule;
    for (const ModuleContent &content : module.contents) {
        OfflineModuleContent saved;
        saved.type = content.type;
        saved.filename = content.filename;
        saved.filepath = content.filepath;
        saved.filesize = content.filesize;
        saved.fileurl = content.fileurl;
        saved.mimetype = content.mimetype;
        saved.timecreated = content.timecreated;
        saved.timemodified = content.timemodified;
        savedModule.contents.append(saved);
    }
    savedSection.modules = {savedModule};
    row.sections = {savedSection};
    EXPECT_EQ(storedCourseFileKeys(row), keys);
}

TEST(OfflineFileKeyTest, TheDigestsOfOnePassOnAWorkerAreTheSeparateOnes)
{
    QList<CourseSection> sections = sampleSections();
    ModuleContent link = fileContent();
    link.type = QStringLiteral("url");
    // The second module repeats the first module's file under a token and adds another file and a
    // link. The pass therefore has to cross modules, skip the link and count three files, two of
    // them the same.
    sections[0].modules[1].contents = {link, fileContent(kFileUrl + QStringLiteral("?token=x")), fileContent(QStringLiteral("https://h.example/b.pdf"))};
    QStringList identities;
    // The expected identities, built from contents without the token. The repeated file is listed
    // twice because the pass keeps duplicates, in the order of the modules.
    for (const ModuleContent &content : {fileContent(), fileContent(), fileContent(QStringLiteral("https://h.example/b.pdf"))})
        identities << offlineRemoteFileIdentity(content);
    // Put together from the separate functions, so the combined pass cannot drift away from them.
    // The keys, the identities and the fingerprint must each agree.
    const CourseFileDigests expected{courseRemoteFileKeys(sections), identities, courseSectionsFingerprint(sections)};
    EXPECT_EQ(courseFileDigests(sections), expected);
    // The worker variant has to give the same result as the direct call; runTask supplies its
    // value to the test.
    EXPECT_EQ(kelmor::testing::runTask(courseFileDigestsOffThread(sections)), expected);
}

TEST(OfflineFileKeyTest, TheDigestIsSha256OfTheCompactJsonAsWritten)
{
    struct Case {
        const char *name;
        Json values;
        const char *digest;
    };
    // The digests are fixed literals, so a change in how the JSON is written shows up even if the
    // code stays consistent with itself. Escaping, non-ASCII text and number format all count. The
    // two middle rows hold the same members in a different order and have different digests. The
    // last row is the digest of the two characters "[]".
    const std::vector<Case> cases = {
        {"escapes, non-ASCII, numbers and literals",
         Json::array({"a\"b\\c/d", "\u0001\u001f\b\t\n\f\r\u007f", "Привет 😀", 42, -7, true, false, nullptr}),
         "74c263d1f36f34a50eb3b1566486f5a02d289564d6d748cfc82d812b76d6911e"},
        {"members in their order", Json::array({Json{{"b", 1}, {"a", Json::array({2, "x"})}}}),
         "9ee848dbe1c288b77768569fca567302af49074558be38c2b4c8c32f4a650d16"},
        {"the other order", Json::array({Json{{"a", Json::array({2, "x"})}, {"b", 1}}}),
         "8511c48d5b4c483ac633e62bf90ba90c6b1d89d207ce7efb0cb61b7d8b4c8e0d"},
        {"empty", Json::array(), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_hash(c.values), QString::fromLatin1(c.digest));
    }
}

TEST(OfflineFileKeyTest, EveryChangeOfTheStructureButATokenChangesTheFingerprint)
{
    const QString original = courseSectionsFingerprint(sampleSections());
    struct Case {
        const char *name;
        std::function<void(QList<CourseSection> &)> change;
        bool changes;
    };
    // The last value of a row tells whether the fingerprint must change. Tokens are ignored both
    // in a file address and in a link within text. The order of the modules counts, so a swap
    // without any other change gives a new fingerprint.
    const std::vector<Case> cases = {
        {"a new token in a file address",
         [](QList<CourseSection> &s) { s[0].modules[0].contents[0].fileurl = kFileUrl + QStringLiteral("?token=new"); }, false},
        {"a new token in a link of the summary",
         [](QList<CourseSection> &s) { s[0].summary.replace(QStringLiteral("token=z"), QStringLiteral("token=y")); }, false},
        {"a section renamed", [](QList<CourseSection> &s) { s[0].name = QStringLiteral("Тема 2"); }, true},
        {"a module hidden", [](QList<CourseSection> &s) { s[0].modules[0].uservisible = false; }, true},
        {"a label's text", [](QList<CourseSection> &s) { s[0].modules[1].description = QStringLiteral("Новый текст"); }, true},
        {"a completion state", [](QList<CourseSection> &s) { s[0].modules[0].completiondata = Json{{"state", 1}}; }, true},
        {"a file's time", [](QList<CourseSection> &s) { s[0].modules[0].contents[0].timemodified += 1; }, true},
        {"an inline text", [](QList<CourseSection> &s) { s[0].modules[0].contents[0].content = QStringLiteral("x"); }, true},
        {"modules reordered", [](QList<CourseSection> &s) { s[0].modules.swapItemsAt(0, 1); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a fresh sample, so each row is compared with the original after exactly one
        // change.
        QList<CourseSection> changed = sampleSections();
        c.change(changed);
        EXPECT_EQ(courseSectionsFingerprint(changed) != original, c.changes);
    }
}

TEST(OfflineFileKeyTest, TheAssignmentFingerprintCountsOnlyTheAssignmentsOwnDescription)
{
    // The "course" member is there to be dropped: it does not appear in the expected text. The
    // names run against the ids, so sorting by name would give the same order as sorting by the
    // id's text, but sorting by the id's number would not.
    const Json nine = Json{{"id", 9}, {"name", "b"}, {"duedate", 100}, {"course", 5}};
    const Json ten = Json{{"id", 10}, {"name", "a"}, {"duedate", 200}};
    // Unlike the course fingerprint's digest cases, the result here is readable JSON text, so the
    // expected value can be written out.
    const QString fingerprint = _assignmentMetadataFingerprint({nine, ten});
    // Reduced to its own fields in their order, sorted by the id's text ("10" before "9").
    EXPECT_EQ(fingerprint, QStringLiteral(R"([{"id":10,"name":"a","duedate":200},{"id":9,"name":"b","duedate":100}])"));
    // Changes two things at once, the added progress and the order of the list. Neither may alter
    // the result, as the reduction drops the one and the sort undoes the other.
    Json withProgress = nine;
    withProgress["progress"] = Json{{"submissionStatus", "submitted"}};
    EXPECT_EQ(_assignmentMetadataFingerprint({ten, withProgress}), fingerprint) << "order and progress do not count";
    Json later = nine;
    later["duedate"] = 101;
    EXPECT_NE(_assignmentMetadataFingerprint({later, ten}), fingerprint);
    // The intro is added last but is expected between name and duedate, because the reduction sets
    // the field order. The token was the only parameter, so the "?" goes with it; a normalized
    // file address would keep "?#".
    Json withToken = ten;
    withToken["intro"] = "https://eos.kelmor-univ.ru/f.pdf?token=abc";
    EXPECT_EQ(_assignmentMetadataFingerprint({withToken}), QStringLiteral(R"([{"id":10,"name":"a","intro":"https://eos.kelmor-univ.ru/f.pdf","duedate":200}])"));
}

TEST(OfflineFileKeyTest, TheSpaceRuleAddsAtLeast16MiB)
{
    constexpr qint64 MiB = 1024 * 1024;
    struct Case {
        const char *name;
        QList<qint64> sizes;
        qint64 required;
    };
    // The result is the sum plus a margin, the larger of 16 MiB and 5 % rounded up. The two meet
    // at 320 MiB, where 5 % is exactly 16 MiB. One byte above 400 MiB makes 5 % a fraction over 20
    // MiB, so the margin becomes 20 MiB + 1. An empty list needs 0, but a single file of size 0
    // still gets the full margin.
    const std::vector<Case> cases = {
        {"nothing", {}, 0},
        {"one empty file", {0}, 16 * MiB},
        {"10 MiB", {10 * MiB}, 26 * MiB},
        {"300 MiB: the margin of 15 MiB is below 16", {300 * MiB}, 316 * MiB},
        {"exactly 320 MiB", {320 * MiB}, 336 * MiB},
        {"400 MiB: 5 %", {400 * MiB}, 420 * MiB},
        {"5 % rounded up", {400 * MiB + 1}, 400 * MiB + 1 + 20 * MiB + 1},
        {"sizes below 1 are ignored", {-5, 100}, 16 * MiB + 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requiredOfflineStorageBytes(c.sizes), c.required);
    }
}

TEST(OfflineFileKeyTest, TheStructureSnapshotKeepsOnlyCleanHttpsLinks)
{
    QList<CourseSection> sections = sampleSections();
    // An http link becomes null instead of being rewritten to https, although its host is the same
    // as in the resource's link.
    sections[0].modules[1].url = QStringLiteral("http://eos.kelmor-univ.ru/mod/label/view.php?id=302");
    // A copy of the label, so the text set next does not touch the http link of the original,
    // which is checked separately.
    ModuleItem third = sections[0].modules[1];
    third.url = QStringLiteral("not a link");
    sections[0].modules.append(third);
    const QList<Json> snapshot = _courseStructureSnapshot(sections);
    ASSERT_EQ(snapshot.size(), 1);
    const Json &modules = snapshot[0]["modules"];
    EXPECT_EQ(modules[0]["url"], Json("https://eos.kelmor-univ.ru/mod/resource/view.php?id=301"));
    EXPECT_TRUE(modules[1]["url"].is_null());
    EXPECT_TRUE(modules[2]["url"].is_null());
    const Json &content = modules[0]["contents"][0];
    std::vector<std::string> keys;
    // Collects the names in document order, so the comparison checks the order as well as the set.
    // The file address is absent from the expected names: a saved structure does not carry it.
    for (auto it = content.begin(); it != content.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "filename", "filepath", "mimetype", "filesize", "timecreated",
                                               "timemodified", "content"}));
    EXPECT_EQ(modules[0]["completionData"], Json({{"state", 0}}));
}

// ---- the manifest -------------------------------------------------------------------

TEST(OfflineManifestTest, ReadingIsTolerantKeyByKeyButAWrongKindOfTwoKeysIsUnreadable)
{
    using Check = std::function<void(const std::optional<OfflineCourseManifest> &)>;
    struct Case {
        const char *text;
        Check check;
    };
    // Each row gives one document and the checks on what was read from it. A value of the wrong
    // kind normally falls back to a default for its own key. Only learningStateWarnings and
    // importFingerprint of the wrong kind, or a root that is not an object, make the whole
    // manifest unreadable.
    const std::vector<Case> cases = {
        {R"({})",
         [](const auto &m) {
             // A fatal check inside a lambda returns from that lambda, so the lines after it do
             // not reach through an empty optional.
             ASSERT_TRUE(m);
             EXPECT_EQ(m->state, QStringLiteral("not_started"));
             EXPECT_EQ(m->courseId, 0);
             EXPECT_EQ(m->fullname, QString());
             EXPECT_FALSE(m->lastError);
             EXPECT_TRUE(m->learningStateWarnings.isEmpty());
         }},
        {R"({"courseId":"12","totalFiles":3.9,"failedFiles":-2.7,"downloadedBytes":true})",
         [](const auto &m) {
             ASSERT_TRUE(m);
             // A number given as text is not converted: "12" reads as 0, and so does the value
             // true further down.
             EXPECT_EQ(m->courseId, 0);
             // Fractions are cut towards zero: 3.9 becomes 3 and, in the next check, -2.7 becomes
             // -2 and not -3.
             EXPECT_EQ(m->totalFiles, 3);
             EXPECT_EQ(m->failedFiles, -2);
             EXPECT_EQ(m->downloadedBytes, 0);
         }},
        {R"({"fullname":42,"state":null,"lastError":false,"remoteFileKeys":[1,"k"]})",
         [](const auto &m) {
             ASSERT_TRUE(m);
             // Text fields take the written form of another plain value: 42 becomes "42" and false
             // becomes "false". A null counts as missing, so the state falls back to its default.
             // List items are converted in the same way.
             EXPECT_EQ(m->fullname, QStringLiteral("42"));
             EXPECT_EQ(m->state, QStringLiteral("not_started"));
             EXPECT_EQ(m->lastError, QStringLiteral("false"));
             EXPECT_EQ(m->remoteFileKeys, (QStringList{QStringLiteral("1"), QStringLiteral("k")}));
         }},
        {R"({"learningStateWarnings":"oops"})", [](const auto &m) { EXPECT_FALSE(m); }},
        {R"({"learningStateWarnings":{}})", [](const auto &m) { EXPECT_FALSE(m); }},
        {R"({"learningStateWarnings":[1,"two"]})",
         [](const auto &m) {
             ASSERT_TRUE(m);
             EXPECT_EQ(m->learningStateWarnings, (QStringList{QStringLiteral("1"), QStringLiteral("two")}));
         }},
        {R"({"importFingerprint":5})", [](const auto &m) { EXPECT_FALSE(m); }},
        {R"({"importFingerprint":"abc","sourceCourseId":12})",
         [](const auto &m) {
             ASSERT_TRUE(m);
             EXPECT_EQ(m->importFingerprint, QStringLiteral("abc"));
             EXPECT_EQ(m->sourceCourseId, 12);
         }},
        {R"({"sourceCourseId":12.5})",
         [](const auto &m) {
             ASSERT_TRUE(m);
             // A fractional source id is dropped, while a fractional count such as totalFiles is
             // cut to a whole number. An id cut to 12 would name another course.
             EXPECT_FALSE(m->sourceCourseId);
         }},
        {R"({"grades":[5,{"id":1}],"assignments":{"id":1},"sections":"x"})",
         [](const auto &m) {
             ASSERT_TRUE(m);
             // Within a list, an item that is not an object is skipped and the others stay. Where
             // the value itself is not a list, as with assignments and sections here, the result
             // is an empty list.
             ASSERT_EQ(m->grades.size(), 1);
             EXPECT_EQ(m->grades[0], Json({{"id", 1}}));
             EXPECT_TRUE(m->assignments.isEmpty());
             EXPECT_TRUE(m->sections.isEmpty());
         }},
        {R"({"startedAt":"2025-03-01T10:00:00.000Z","completedAt":"not a date","lastCheckedAt":12})",
         [](const auto &m) {
             ASSERT_TRUE(m);
             EXPECT_EQ(m->startedAt, DateTime::utc(2025, 3, 1, 10));
             // A date that cannot be parsed, or is not text, leaves its field unset without
             // affecting the other dates.
             EXPECT_FALSE(m->completedAt);
             EXPECT_FALSE(m->lastCheckedAt);
         }},
        {R"([])", [](const auto &m) { EXPECT_FALSE(m); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Json> document = json::parse(QByteArray(c.text));
        // Separates a mistake in a row's text from an unreadable manifest: the text must be valid
        // JSON before fromJson is asked about it.
        ASSERT_TRUE(document);
        c.check(OfflineCourseManifest::fromJson(*document));
    }
}

TEST(OfflineManifestTest, TheDocumentHasItsKeysInOrderAndReadsBackTheSame)
{
    const auto keysOf = [](const Json &document) {
        QStringList keys;
        for (auto it = document.begin(); it != document.end(); ++it)
            keys << QString::fromStdString(it.key());
        return keys;
    };
    // The expected order of the document, not just its set of names. A new manifest key has to be
    // added here at its place in the output.
    const QStringList common = {"schemaVersion", "courseId", "fullname", "shortname", "remoteFingerprint",
                                "remoteFileKeys", "state", "totalFiles", "downloadedFiles", "failedFiles",
                                "totalBytes", "downloadedBytes", "startedAt", "lastCheckedAt", "completedAt",
                                "lastError", "grades", "assignments", "learningStateCheckedAt", "sections",
                                "activities", "learningStateWarnings"};
    const OfflineCourseManifest downloaded = sampleManifest(501);
    const Json document = downloaded.toJson();
    EXPECT_EQ(keysOf(document), common) << "a downloaded course has no source keys";
    EXPECT_EQ(document["schemaVersion"], Json(2));
    EXPECT_EQ(document["startedAt"], Json("2025-03-01T10:00:00.000123")) << "a local time: microseconds, no zone";
    EXPECT_EQ(document["completedAt"], Json("2025-03-01T10:05:00.000Z")) << "a UTC time ends in Z";
    EXPECT_TRUE(document["lastCheckedAt"].is_null());
    EXPECT_TRUE(document["lastError"].is_null());
    EXPECT_TRUE(json::dumpIndented(document).startsWith("{\n  \"schemaVersion\": 2,\n  \"courseId\": 501,"));

    // An imported course: its own id is negative, while sourceCourseId holds the id it came from.
    // The three source keys follow the common ones and are written here because they are set.
    OfflineCourseManifest imported = sampleManifest(-77);
    imported.sourceCourseId = 501;
    imported.sourceExportedAt = DateTime::utc(2025, 2, 1);
    imported.importFingerprint = QStringLiteral("abc");
    EXPECT_EQ(keysOf(imported.toJson()),
              (common + QStringList{"sourceCourseId", "sourceExportedAt", "importFingerprint"}));

    for (const OfflineCourseManifest &manifest : {downloaded, imported}) {
        // Goes through the written text and not straight from the Json value, so printing and
        // parsing are covered too, including the local time's microseconds.
        const std::optional<Json> reread = json::parse(json::dumpIndented(manifest.toJson()));
        ASSERT_TRUE(reread);
        EXPECT_EQ(OfflineCourseManifest::fromJson(*reread), manifest);
    }
}

TEST(OfflineManifestTest, CompleteMeansEveryFileAndNoFailure)
{
    struct Case {
        const char *state;
        qint64 total;
        qint64 downloaded;
        qint64 failed;
        bool complete;
    };
    // Each incomplete row breaks a single condition: a failed file, a missing file, or another
    // state. A course with 0 of 0 files is complete.
    const std::vector<Case> cases = {
        {"complete", 10, 10, 0, true}, {"complete", 0, 0, 0, true},   {"complete", 10, 10, 1, false},
        {"complete", 10, 9, 0, false}, {"partial", 10, 10, 0, false},
    };
    for (const Case &c : cases) {
        OfflineCourseManifest manifest{.state = QString::fromLatin1(c.state), .totalFiles = c.total,
                                       .downloadedFiles = c.downloaded, .failedFiles = c.failed};
        EXPECT_EQ(manifest.isComplete(), c.complete) << c.state << ' ' << c.downloaded << '/' << c.total << ' ' << c.failed;
    }
}

TEST_F(OfflineStoreTest, AManifestIsReadBackAndAMissingOrBrokenOneIsNone)
{
    // The result has two levels: the outer one tells whether the read worked, the inner one
    // whether there is a manifest. A missing file is a successful read of nothing, not an error.
    auto missing = OfflineCourseManifestStore::read(501, snapshot.generation(), kelmor::testing::ownerOf(kStoreOwner));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing.value());
    EXPECT_FALSE(QFileInfo::exists(courseDirectory(501))) << "reading creates nothing";

    const OfflineCourseManifest manifest = sampleManifest(501);
    // The last argument is the guard, called during the write and able to stop it by throwing. An
    // empty one lets the write run through.
    ASSERT_TRUE(OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStoreOwner), snapshot.generation(), manifest, [] {}));
    EXPECT_TRUE(QFileInfo(courseDirectory(501)).isDir()) << "the write creates the course directory";
    auto read = OfflineCourseManifestStore::read(501, snapshot.generation(), kelmor::testing::ownerOf(kStoreOwner));
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), manifest);

    // Four ways to be unreadable: JSON cut short, a root that is a list, bytes that are not UTF-8,
    // and a key whose wrong kind spoils the document. Each is read as no manifest, like a missing
    // file.
    for (const QByteArray &broken : {QByteArray("{\"courseId\": 5"), QByteArray("[1]"), QByteArray("\xff\xfe"),
                                     QByteArray(R"({"learningStateWarnings":"x"})")}) {
        writeText(manifestPath(501), broken);
        auto unreadable = OfflineCourseManifestStore::read(501, snapshot.generation(), kelmor::testing::ownerOf(kStoreOwner));
        ASSERT_TRUE(unreadable);
        EXPECT_FALSE(unreadable.value()) << broken.toStdString();
    }

    auto noOwner = OfflineCourseManifestStore::read(501, snapshot.generation(), kelmor::testing::ownerOf(0));
    // Owner 0 is an error of the caller and is reported as such, so it cannot be mistaken for a
    // course without a manifest.
    ASSERT_TRUE(noOwner.isError());
    EXPECT_EQ(noOwner.error().kind, storage::StoreError::Kind::Argument);
}

TEST_F(OfflineStoreTest, AFailingGuardOrRenameLeavesTheOldManifestAndNoPartFile)
{
    const OfflineCourseManifest old = sampleManifest(501);
    ASSERT_TRUE(OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStoreOwner), snapshot.generation(), old, [] {}));
    const QByteArray oldText = readText(manifestPath(501));
    OfflineCourseManifest next = old;
    // The new manifest has to differ from the old one, or the comparison of the file's text below
    // would not notice a write that went through.
    next.state = QStringLiteral("downloading");

    // Makes the guard fail at its first, second and third call in turn, which stops the write at
    // successive stages. A write that called the guard fewer than three times would fail here for
    // want of the exception. If another call is added to the write, raise the limit so that it is
    // covered too.
    for (int failingCall = 1; failingCall <= 3; ++failingCall) {
        SCOPED_TRACE(failingCall);
        int calls = 0;
        const auto guard = [&]() {
            if (++calls == failingCall)
                throw StaleSessionException();
        };
        EXPECT_THROW((void)OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStoreOwner), snapshot.generation(), next, guard),
                     StaleSessionException);
        // The write must stop at the failing call: a higher count would mean that it swallowed the
        // exception and went on.
        EXPECT_EQ(calls, failingCall);
        EXPECT_EQ(readText(manifestPath(501)), oldText);
        EXPECT_FALSE(QFileInfo::exists(manifestPath(501) + QStringLiteral(".part")));
    }

    // A guard that fails at once creates nothing for a course never saved.
    EXPECT_THROW((void)OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStoreOwner), snapshot.generation(), sampleManifest(502),
                                                         [] { throw StaleSessionException(); }),
                 StaleSessionException);
    // Not even the directory may appear, so the guard has to be called before the path is created.
    EXPECT_FALSE(QFileInfo::exists(courseDirectory(502)));

    // The rename fails: a directory (not empty) stands where the manifest goes.
    ASSERT_TRUE(QDir().mkpath(manifestPath(503) + QStringLiteral("/inside")));
    // The guard passes here, so the failure comes from the file system. It is returned as an error
    // and not thrown, and the part file has to be removed on this path as well.
    const auto renamed = OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStoreOwner), snapshot.generation(), sampleManifest(503), [] {});
    ASSERT_TRUE(renamed.isError());
    EXPECT_EQ(renamed.error().kind, storage::StoreError::Kind::FileSystem);
    EXPECT_TRUE(QFileInfo(manifestPath(503) + QStringLiteral("/inside")).isDir());
    EXPECT_FALSE(QFileInfo::exists(manifestPath(503) + QStringLiteral(".part")));
}

// ---- activity snapshots -------------------------------------------------------------

TEST(CourseActivitySnapshotTest, TheFilesOfTheDataAreFoundOnceEach)
{
    CourseActivitySnapshot snapshot;
    // Files are searched at any depth. The two a.pdf entries differ only in size and count as one
    // file. Three entries are passed over: one with a number as its name, one with an empty
    // address, and c.pdf with a size that is text. A missing size, as with b.pdf, does no harm.
    snapshot.data = Json::parse(R"({
        "intro": "",
        "discussions": [
            {"id": 1, "attachments": [{"filename": "a.pdf", "fileurl": "https://h/a.pdf", "filesize": 3}],
             "posts": [{"attachments": [{"filename": "a.pdf", "fileurl": "https://h/a.pdf", "filesize": 4},
                                        {"filename": "b.pdf", "filepath": "/x/", "fileurl": "https://h/b.pdf"}]}]},
            {"filename": 5, "fileurl": "https://h/number.pdf"},
            {"filename": "empty.pdf", "fileurl": ""},
            {"filename": "c.pdf", "fileurl": "https://h/c.pdf", "filesize": "big"}
        ]})");
    const QList<ModuleContent> files = snapshot.files();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].filename, QStringLiteral("a.pdf"));
    // The entry names no folder, so the root "/" is filled in. The type is likewise set without
    // being in the data.
    EXPECT_EQ(files[0].filepath, QStringLiteral("/"));
    EXPECT_EQ(files[0].filesize, 4) << "a later equal file replaces the first in its place";
    EXPECT_EQ(files[0].type, QStringLiteral("file"));
    EXPECT_EQ(files[1].filepath, QStringLiteral("/x/"));
}

TEST_F(OfflineStoreTest, ASnapshotFileReadsOnlyWhenItIsThatModulesSnapshot)
{
    struct Case {
        const char *name;
        QByteArray text; // nothing written when empty
        bool reads;
        QString state;
    };
    // The module id must equal the requested 42 and be a number; the text "42" is refused. Data
    // must be an object if present, and a warning must be text or null. A missing state is
    // tolerated and reads as "unavailable".
    const std::vector<Case> cases = {
        {"complete", R"({"moduleId":42,"instance":7,"kind":"page","state":"complete","capturedAt":"2025-03-01T10:00:00.000Z","warning":null,"data":{"intro":"x"}})",
         true, QStringLiteral("complete")},
        {"no state", R"({"moduleId":42,"instance":7,"kind":"page","capturedAt":"2025-03-01T10:00:00.000Z"})", true,
         QStringLiteral("unavailable")},
        {"another module", R"({"moduleId":43,"instance":7,"kind":"page","state":"complete"})", false, {}},
        {"module id as text", R"({"moduleId":"42","instance":7,"kind":"page"})", false, {}},
        {"data a list", R"({"moduleId":42,"instance":7,"kind":"page","data":[]})", false, {}},
        {"warning a number", R"({"moduleId":42,"instance":7,"kind":"page","warning":1})", false, {}},
        {"broken", R"({"moduleId":42,)", false, {}},
        {"missing", {}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the previous row. Without this, the "missing" row would find the
        // broken file and pass for the wrong reason.
        QFile::remove(activityPath(501, QStringLiteral("42.json")));
        if (!c.text.isEmpty())
            writeText(activityPath(501, QStringLiteral("42.json")), c.text);
        const auto read = CourseActivityStore::read(snapshot, 501, 42);
        ASSERT_TRUE(read);
        // Fatal, because the checks below reach into the value. As with manifests, a refused
        // snapshot is an empty value inside a successful result.
        ASSERT_EQ(read.value().has_value(), c.reads);
        if (c.reads) {
            EXPECT_EQ(read.value()->state, c.state);
            EXPECT_EQ(read.value()->capturedAt, DateTime::utc(2025, 3, 1, 10));
        }
    }

    // A snapshot without a capture time gets the time of reading. That value cannot be known
    // beforehand, so the clock is read before and after and the result must lie between the two.
    const DateTime before = DateTime::fromQDateTime(QDateTime::currentDateTimeUtc());
    writeText(activityPath(501, QStringLiteral("42.json")), R"({"moduleId":42,"instance":7,"kind":"page"})");
    const auto undated = CourseActivityStore::read(snapshot, 501, 42);
    const DateTime after = DateTime::fromQDateTime(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(undated && undated.value());
    EXPECT_TRUE(undated.value()->capturedAt.isUtc());
    EXPECT_GE(undated.value()->capturedAt.microsecondsSinceEpoch(), before.microsecondsSinceEpoch());
    EXPECT_LE(undated.value()->capturedAt.microsecondsSinceEpoch(), after.microsecondsSinceEpoch());
    // Missing data reads as an empty object and not as null.
    EXPECT_EQ(undated.value()->data, Json::object());
}

TEST_F(OfflineStoreTest, ASnapshotIsWrittenCleanAndWholeOrNotAtAll)
{
    // The data holds one case of each kind: an empty text that must stay, a member named "token"
    // that must go, and a link in running text that must lose its wstoken parameter but keep its
    // id.
    CourseActivitySnapshot first{.moduleId = 42, .instance = 7, .kind = QStringLiteral("forum"),
                                 .data = Json{{"intro", ""}, {"token", "secret"},
                                              {"link", "см. https://h.example/f.pdf?id=1&wstoken=abc"}},
                                 .state = QStringLiteral("complete"), .capturedAt = DateTime::utc(2025, 3, 1, 10)};
    ASSERT_TRUE(CourseActivityStore::write(scope, snapshot, 501, first));
    // Has the same module id and so the same file name, which makes the second write a replacement
    // of the first.
    CourseActivitySnapshot second = first;
    second.state = QStringLiteral("partial");
    second.warning = QStringLiteral("Содержимое элемента получено не полностью.");
    ASSERT_TRUE(CourseActivityStore::write(scope, snapshot, 501, second));
    // Exactly one file may remain, so this also shows that no part file is left after a successful
    // write.
    EXPECT_EQ(QDir(courseDirectory(501) + QStringLiteral("/activities")).entryList(QDir::Files),
              (QStringList{QStringLiteral("42.json")}));
    // Compared byte by byte: compact JSON in a fixed member order, non-ASCII text unescaped, and
    // no line break at the end.
    EXPECT_EQ(readText(activityPath(501, QStringLiteral("42.json"))),
              QByteArray(R"({"moduleId":42,"instance":7,"kind":"forum","state":"partial","capturedAt":"2025-03-01T10:00:00.000Z",)"
                         R"("warning":"Содержимое элемента получено не полностью.","data":{"intro":"","link":"см. https://h.example/f.pdf?id=1"}})"));

    // A sign-out on the way: the earlier file stays, no part file.
    const QByteArray before = readText(activityPath(501, QStringLiteral("42.json")));
    // Activating the same owner again already makes the old snapshot stale: what counts is the
    // session, not just the owner id. The rejected write carries the state "complete" while the
    // file holds "partial", so a write that slipped through would change the text.
    scope.activate(kStoreOwner);
    EXPECT_THROW((void)CourseActivityStore::write(scope, snapshot, 501, first), StaleSessionException);
    EXPECT_EQ(readText(activityPath(501, QStringLiteral("42.json"))), before);
    EXPECT_FALSE(QFileInfo::exists(activityPath(501, QStringLiteral("42.json.part"))));
}

TEST_F(OfflineStoreTest, RetainDeletesOnlySnapshotsOfModulesNoLongerThere)
{
    EXPECT_TRUE(CourseActivityStore::retain(scope, snapshot, 501, {1})) << "no activities directory: nothing to do";
    // The first three are named like snapshots; the rest only resemble them. With modules 1 and 2
    // retained, 3.json is the one entry that may be deleted.
    for (const char *name : {"1.json", "2.json", "3.json", "notes.txt", "4.json.part", "x5.json"})
        writeText(activityPath(501, QString::fromLatin1(name)), "{}");
    // A directory with a snapshot's name. Module 6 is not retained, yet the entry must stay
    // because it is not a file.
    ASSERT_TRUE(QDir().mkpath(activityPath(501, QStringLiteral("6.json"))));
#ifndef Q_OS_WIN
    // A link with a snapshot's name, kept although module 7 is not retained. Left out on Windows,
    // where QFile::link creates a shortcut file instead of a symbolic link.
    ASSERT_TRUE(QFile::link(activityPath(501, QStringLiteral("1.json")), activityPath(501, QStringLiteral("7.json"))));
#endif
    ASSERT_TRUE(CourseActivityStore::retain(scope, snapshot, 501, {1, 2}));
    // The System filter also lists a link whose target is gone, so 7.json would still be seen if
    // 1.json were deleted by mistake.
    QStringList left = QDir(courseDirectory(501) + QStringLiteral("/activities")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    left.sort();
    QStringList expected = {"1.json", "2.json", "4.json.part", "6.json", "notes.txt", "x5.json"};
#ifndef Q_OS_WIN
    expected << QStringLiteral("7.json");
#endif
    // Both lists are sorted because 7.json is appended at the end, while the directory listing has
    // an order of its own.
    expected.sort();
    EXPECT_EQ(left, expected);

    scope.activate(kStoreOwner);
    // With nothing to retain, a valid session would delete 1.json and 2.json. The session must
    // therefore be checked before the first deletion, which the file still being there confirms.
    EXPECT_THROW((void)CourseActivityStore::retain(scope, snapshot, 501, {}), StaleSessionException);
    EXPECT_TRUE(QFileInfo::exists(activityPath(501, QStringLiteral("1.json"))));
}
