// Saving into the downloads folder: safe names, never overwriting, and nothing left
// behind by a save that fails or is no longer wanted.

#include "core/utils/atomic_file.h"
#include "core/utils/download_save.h"

#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace kelmor {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;

// Reserved and control characters are replaced one for one, blanks go from both ends and dots from
// the tail, and a name with nothing left becomes "download". Blanks inside the name stay as they
// are, even two in a row.
TEST(DownloadFileNameTest, ReservedCharactersBecomeUnderscoresAndEmptyNamesADefault)
{
    // An underscore put in for a reserved character counts as content, so "::" gives "__", while
    // ".." is trimmed to nothing and gives the default. Leading dots stay: ".hidden" is unchanged,
    // and "../../etc/passwd" turns its three slashes into underscores, which leaves one name with
    // no path separator in it.
    const std::pair<QString, QString> cases[] = {
        {u"Отчёт по практике.pdf"_s, u"Отчёт по практике.pdf"_s},
        {u"a\\b/c:d*e?f\"g<h>i|j.txt"_s, u"a_b_c_d_e_f_g_h_i_j.txt"_s},
        {u"tab\there\nnew\x01line"_s, u"tab_here_new_line"_s},
        {u"  spaced  name.docx  "_s, u"spaced  name.docx"_s},
        {u"report. . ."_s, u"report"_s},
        {u"report.pdf..."_s, u"report.pdf"_s},
        {u"..."_s, u"download"_s},
        {u"   "_s, u"download"_s},
        {u"."_s, u"download"_s},
        {u".."_s, u"download"_s},
        {u""_s, u"download"_s},
        {u".hidden"_s, u".hidden"_s},
        {u"../../etc/passwd"_s, u".._.._etc_passwd"_s},
        {u"::"_s, u"__"_s},
    };
    for (const auto &[name, safe] : cases)
        EXPECT_EQ(sanitizeDownloadFileName(name), safe) << name;

    // A name past the file system's 255 bytes (with the ".part" of its write) keeps its
    // extension within them.
    const QString longName = QString(200, u'ж') + u".pdf"_s;
    // 255 bytes less 5 for ".part" leave 250, and ".pdf" takes 4 of them. The other 246 bytes hold
    // 123 letters, since each ж is two bytes in UTF-8.
    EXPECT_EQ(sanitizeDownloadFileName(longName), QString(123, u'ж') + u".pdf"_s);
}

// The limit counts UTF-8 bytes, not QString's UTF-16 units. The stem is shortened to make room for
// the extension, and the cut falls between whole characters, so a result may end up a little under
// the limit.
TEST(DownloadSaveNamesTest, LongNamesAreCutByBytesKeepingTheirExtension)
{
    const QString emoji = u"\U0001F4C4"_s; // four bytes, two UTF-16 units
    // In the prefixed row, 100 bytes less 7 for "mfc_42_" and 5 for ".docx" leave 88, which is 44
    // letters. In the 13-byte row 9 bytes are left after ".pdf"; four letters take 8 and the ninth
    // stays unused. In the last row 17 bytes are left, the word takes 10 and the blanks and dots
    // the other 7, and those are then trimmed off.
    const struct {
        const char *what;
        QString name;
        qsizetype maxBytes;
        QString capped;
    } cases[] = {
        {"within the limit", u"Справка.pdf"_s, 255, u"Справка.pdf"_s},
        {"100 Cyrillic letters behind a prefix", u"mfc_42_"_s + QString(100, u'я') + u".docx"_s, 100,
         u"mfc_42_"_s + QString(44, u'я') + u".docx"_s},
        {"a letter is never split", QString(10, u'я') + u".pdf"_s, 13, QString(4, u'я') + u".pdf"_s},
        {"a pair of units is never split", u"a"_s + emoji + emoji + u".txt"_s, 10, u"a"_s + emoji + u".txt"_s},
        {"no extension, the default limit", QString(300, u'b'), kMaxFileNameBytes, QString(250, u'b')},
        {"a long tail is no extension", u"a."_s + QString(40, u'c'), 20, u"a."_s + QString(18, u'c')},
        {"a leading dot is no extension", u"."_s + QString(300, u'h'), 255, u"."_s + QString(254, u'h')},
        {"an extension that fills the limit is cut as the rest", u"ab.pdf"_s, 4, u"ab.p"_s},
        {"blanks and dots at the cut go", u"слово . . . ещё.pdf"_s, 21, u"слово.pdf"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString capped = capFileNameBytes(c.name, c.maxBytes);
        EXPECT_EQ(capped, c.capped);
        // Measures the limit in UTF-8 directly, so a wrong expected name in the table cannot hide
        // a result that is too long.
        EXPECT_LE(capped.toUtf8().size(), c.maxBytes);
    }
}

// Points the downloads folder at a directory inside a temporary one and puts a source file beside
// it, outside Downloads, so that the folder's listing shows just what a save left there.
class DownloadSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to exist before a test lists it or puts an occupying file into it.
        ASSERT_TRUE(QDir().mkpath(downloads()));
        setDownloadsDirectoryOverride(downloads());
        ASSERT_TRUE(dir.writeFile(u"cache/lecture.pdf"_s, "%PDF lecture"));
    }
    // The override is set through a free function and outlives the fixture object, so it is
    // withdrawn here; otherwise later tests would save into a deleted temporary folder.
    void TearDown() override { setDownloadsDirectoryOverride(std::nullopt); }

    QString downloads() const { return dir.filePath(u"Downloads"_s); }
    QString inDownloads(const QString &name) const { return QDir(downloads()).filePath(name); }
    QString source() const { return dir.filePath(u"cache/lecture.pdf"_s); }
    // Hidden and system entries are listed too, so a leftover temporary file or folder shows up
    // whatever its name. Sorting by name makes the list comparable.
    QStringList downloadsContent() const
    {
        return QDir(downloads()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    }
    // A file that cannot be opened reads as empty, so this can't tell a missing file from an empty
    // one. The tests compare against non-empty content for that reason.
    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TempAppDir dir;
};

TEST_F(DownloadSaveTest, AFileIsCopiedUnderItsSafeNameAndNothingElseStays)
{
    const DownloadSave saved = runTask(saveFileToDownloads(u"Лекция 1: введение.pdf"_s, source(), [] { return true; }));
    ASSERT_TRUE(saved.isOk()) << saved.error().message;
    const QString target = inDownloads(u"Лекция 1_ введение.pdf"_s);
    // The result carries the name as it was really used, with the colon replaced, not the name
    // that was asked for.
    EXPECT_EQ(saved.value(), DownloadSaveResult::saved(u"Лекция 1_ введение.pdf"_s, target));
    EXPECT_EQ(saved.value().userMessage(), u"Сохранено: "_s + QDir::toNativeSeparators(target));
    EXPECT_EQ(contentOf(target), "%PDF lecture");
    EXPECT_EQ(downloadsContent(), QStringList{u"Лекция 1_ введение.pdf"_s});
    // The source is still there: saving copies the cached file and does not move it.
    EXPECT_EQ(contentOf(source()), "%PDF lecture");

    // The lookup gets the original name with its colon and still finds the file, so it must clean
    // names by the same rules as the save.
    const std::optional<QString> found = runTask(findExistingDownloadedFile(u"Лекция 1: введение.pdf"_s));
    EXPECT_EQ(found, target);
    EXPECT_EQ(runTask(findExistingDownloadedFile(u"Лекция 2.pdf"_s)), std::nullopt);
}

TEST_F(DownloadSaveTest, AnExistingFileIsNeverOverwritten)
{
    ASSERT_TRUE(dir.writeFile(u"Downloads/lecture.pdf"_s, "mine"));
    const QString target = inDownloads(u"lecture.pdf"_s);
    const DownloadSaveResult exists = DownloadSaveResult::alreadyExists(u"lecture.pdf"_s, target);

    int asked = 0;
    const DownloadSave copied = runTask(saveFileToDownloads(u"lecture.pdf"_s, source(), [&] { return ++asked > 0; }));
    ASSERT_TRUE(copied.isOk());
    // An occupied name is a normal outcome inside an ok result, with the path of the file already
    // there, and not an error.
    EXPECT_EQ(copied.value(), exists);
    EXPECT_EQ(copied.value().userMessage(),
              u"Файл с таким именем уже существует: "_s + QDir::toNativeSeparators(target));
    const DownloadSave written = runTask(saveBytesToDownloads(u"lecture.pdf"_s, "bytes"));
    ASSERT_TRUE(written.isOk());
    EXPECT_EQ(written.value(), exists);

    EXPECT_EQ(contentOf(target), "mine");
    EXPECT_EQ(downloadsContent(), QStringList{u"lecture.pdf"_s});
}

TEST_F(DownloadSaveTest, ASaveThatIsNoLongerWantedOrLosesTheRaceLeavesNothing)
{
    struct Case {
        const char *name;
        // Answers the still-wanted check; `call` counts from 1.
        std::function<bool(int call, const TempAppDir &)> wanted;
        DownloadSaveStatus status;
        QStringList left;
    };
    // The check is asked once before the copy and again between the copy and the move. Answering
    // true just for call 1 therefore cancels with the copy already made. In the last row the
    // second call creates the target itself, so a test for existence made earlier can't help and
    // the move has to refuse.
    const Case cases[] = {
        {"gone before the copy", [](int, const TempAppDir &) { return false; }, DownloadSaveStatus::cancelled, {}},
        {"gone during the copy", [](int call, const TempAppDir &) { return call == 1; },
         DownloadSaveStatus::cancelled, {}},
        {"another save got there first",
         [](int call, const TempAppDir &t) {
             if (call == 2) // the copy is made; another save puts its file in place
                 t.writeFile(u"Downloads/lecture.pdf"_s, "theirs");
             return true;
         },
         DownloadSaveStatus::alreadyExists, {u"lecture.pdf"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last row leaves a file behind, so each case starts by clearing the name.
        QFile::remove(inDownloads(u"lecture.pdf"_s));
        int calls = 0;
        const DownloadSave result =
            runTask(saveFileToDownloads(u"lecture.pdf"_s, source(), [&] { return c.wanted(++calls, dir); }));
        ASSERT_TRUE(result.isOk()) << result.error().message;
        EXPECT_EQ(result.value().status, c.status);
        EXPECT_EQ(downloadsContent(), c.left);
        // In the cancelled rows there is no file to read; here the winner's content must have
        // survived.
        if (c.status == DownloadSaveStatus::alreadyExists) {
            EXPECT_EQ(contentOf(inDownloads(u"lecture.pdf"_s)), "theirs");
        }
    }
}

TEST_F(DownloadSaveTest, BytesAreWrittenWholeUnderTheSafeName)
{
    // 204800 bytes, so a write that stopped partway would show in the comparison below.
    const QByteArray bytes(200 * 1024, 'x');
    const DownloadSave saved = runTask(saveBytesToDownloads(u"scan?.jpg"_s, bytes));
    ASSERT_TRUE(saved.isOk()) << saved.error().message;
    EXPECT_EQ(saved.value(), DownloadSaveResult::saved(u"scan_.jpg"_s, inDownloads(u"scan_.jpg"_s)));
    EXPECT_EQ(contentOf(inDownloads(u"scan_.jpg"_s)), bytes);
    EXPECT_EQ(downloadsContent(), QStringList{u"scan_.jpg"_s});
}

TEST_F(DownloadSaveTest, FailuresReachTheCallerAndLeaveNothingBehind)
{
    // A source that is not there: the copy fails inside the temporary folder.
    const DownloadSave missing =
        runTask(saveFileToDownloads(u"lecture.pdf"_s, dir.filePath(u"cache/gone.pdf"_s), [] { return true; }));
    ASSERT_TRUE(missing.isError());
    EXPECT_TRUE(missing.error().message.contains(u"gone.pdf"_s)) << missing.error().message;
    EXPECT_EQ(downloadsContent(), QStringList{});

    // A downloads "folder" that is a file: nothing can be saved into it.
    ASSERT_TRUE(dir.writeFile(u"not-a-folder"_s, "plain"));
    // Replaces the fixture's override for the rest of this test; TearDown clears whichever one is
    // set.
    setDownloadsDirectoryOverride(dir.filePath(u"not-a-folder"_s));
    EXPECT_TRUE(runTask(saveBytesToDownloads(u"a.txt"_s, "a")).isError());
    EXPECT_TRUE(runTask(saveFileToDownloads(u"a.txt"_s, source(), [] { return true; })).isError());
    // The lookup has no error to give back, so an unusable folder reads as "not found".
    EXPECT_EQ(runTask(findExistingDownloadedFile(u"a.txt"_s)), std::nullopt);
    EXPECT_EQ(contentOf(dir.filePath(u"not-a-folder"_s)), "plain");
}

TEST_F(DownloadSaveTest, TheMoveIntoPlaceRefusesAnOccupiedName)
{
    ASSERT_TRUE(dir.writeFile(u"a.txt"_s, "a"));
    ASSERT_TRUE(dir.writeFile(u"b.txt"_s, "b"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"folder"_s)));
    using Outcome = NoReplaceMove::Outcome;
    EXPECT_EQ(moveFileNoReplace(dir.filePath(u"a.txt"_s), dir.filePath(u"b.txt"_s)).outcome, Outcome::targetExists);
    // A folder under the target name blocks the move just as a file does; the source is not moved
    // into it.
    EXPECT_EQ(moveFileNoReplace(dir.filePath(u"a.txt"_s), dir.filePath(u"folder"_s)).outcome, Outcome::targetExists);
    EXPECT_EQ(contentOf(dir.filePath(u"a.txt"_s)), "a");
    EXPECT_EQ(contentOf(dir.filePath(u"b.txt"_s)), "b");

    EXPECT_EQ(moveFileNoReplace(dir.filePath(u"a.txt"_s), dir.filePath(u"c.txt"_s)).outcome, Outcome::moved);
    EXPECT_FALSE(QFile::exists(dir.filePath(u"a.txt"_s)));
    EXPECT_EQ(contentOf(dir.filePath(u"c.txt"_s)), "a");

    // The move above took a.txt away, so this one has no source. That is a failure with a text,
    // distinct from an occupied target.
    const NoReplaceMove missing = moveFileNoReplace(dir.filePath(u"a.txt"_s), dir.filePath(u"d.txt"_s));
    EXPECT_EQ(missing.outcome, Outcome::failed);
    EXPECT_FALSE(missing.error.isEmpty());
}

} // namespace
} // namespace kelmor
