// Saving a course with its files against the fake Moodle site: the files streamed to the
// course directory, reuse on the next save, updates that keep the earlier copy when they
// do not finish, the free-space check, the lock and the end of the session mid-transfer.

#include "offline_course_fixture.h"

#include "core/async/stale_session_exception.h"
#include "core/network/http_client.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection_catalogue.h"
#include "core/storage/object_store.h"
#include "features/elearning/courses/course_api.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/offline_course_service.h"
#include "support/owner_ids.h"
#include "support/captured_log.h"
#include "support/fake_storage_space.h"
#include "support/files_in.h"
#include "support/printers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;

namespace {

// The course nearly all these tests save. The ids right after it serve as other courses, and
// negative ids stand for imported copies.
constexpr qint64 kCourse = 2102;

// One file of the course as Moodle lists it and as the site serves it.
struct SiteFile {
    // The cases fill this struct by position, so the order of its members matters. What Moodle
    // lists and what the site serves are separate members, which lets a test make the two
    // disagree.
    std::string name;
    std::string bytes;
    std::string listedType = "application/pdf";
    std::string servedType = "application/pdf";
    std::optional<qint64> listedSize; // the body's size when not set
    // Raising this time is how the tests tell the service that a file has changed on the site.
    qint64 timemodified = 1700000000;
    std::string url; // the site's address of the file when empty
};

// Replaces the site's course contents function with one that lists whatever publish() was given
// last, and offers short readers for the three places a save leaves its mark: the row, the
// manifest and the course directory.
class OfflineCourseDownloadTest : public kelmor::testing::OfflineCourseFixture {
protected:
    void SetUp() override
    {
        OfflineCourseFixture::SetUp();
        // The handler gets its own share of the list, not a copy of the files, so a later
        // publish() shows in the next reply without registering the function again.
        auto listed = contents;
        const std::string site = moodle->siteUrl();
        moodle->function(
            "core_course_get_contents",
            [listed, site](const MoodleFake::Call &, const MoodleFake::User &) {
                MoodleFake::Json files = MoodleFake::Json::array();
                for (const SiteFile &file : *listed) {
                    files.push_back(MoodleFake::Json{
                        {"type", "file"},
                        {"filename", file.name},
                        {"filepath", "/"},
                        {"filesize", file.listedSize.value_or(qint64(file.bytes.size()))},
                        {"fileurl", file.url.empty() ? site + "/webservice/pluginfile.php/77/mod_folder/content/0/" + file.name
                                                     : file.url},
                        {"mimetype", file.listedType},
                        {"timecreated", 1690000000},
                        {"timemodified", file.timemodified}});
                }
                // One section, 31, with one folder module, 701. Both ids come back later in the
                // names of saved files, which begin with section and module, as in "31_701_".
                MoodleFake::Json module{{"id", 701},     {"url", site + "/mod/folder/view.php?id=701"},
                                        {"name", "Материалы"}, {"instance", 77},
                                        {"modname", "folder"}, {"modicon", ""},
                                        {"visible", 1},       {"uservisible", true},
                                        {"contents", files}};
                return MoodleFake::Json::array({MoodleFake::Json{{"id", 31},
                                                                 {"name", "Общее"},
                                                                 {"summary", ""},
                                                                 {"section", 0},
                                                                 {"visible", 1},
                                                                 {"uservisible", true},
                                                                 {"modules", MoodleFake::Json::array({module})}}});
            },
            {"courseid"});
    }

    // The course lists `files` from now on; the site serves their bodies.
    void publish(std::vector<SiteFile> files)
    {
        // Bodies are placed on the site before the list changes, so nothing is listed that cannot
        // yet be fetched. A file with an address of its own is listed but not served, since the
        // test wants that address to be judged.
        for (const SiteFile &file : files) {
            if (file.url.empty())
                moodle->addFile("/77/mod_folder/content/0/" + file.name, file.bytes, file.servedType);
        }
        *contents = std::move(files);
    }

    // Names and bodies count from 1 while the vector counts from 0: element 4 is file5.pdf with
    // the body "body 5".
    static std::vector<SiteFile> numbered(int count, const std::string &prefix = "body")
    {
        std::vector<SiteFile> files;
        for (int i = 1; i <= count; ++i)
            files.push_back(SiteFile{"file" + std::to_string(i) + ".pdf", prefix + " " + std::to_string(i)});
        return files;
    }

    Course course(qint64 id = kCourse) const
    {
        Course c;
        c.id = id;
        c.fullname = QStringLiteral("Базы данных");
        c.shortname = QStringLiteral("БД");
        return c;
    }

    // Runs a whole save to its end and collects the two kinds of progress report for tests that
    // pass a list. The pointers are used only while the call runs.
    OfflineCourseDownload save(QList<double> *fractions = nullptr, QList<OfflineCourseProgress> *progress = nullptr)
    {
        return runTask(service->downloadAndSaveCourse(
            course(), [fractions](double f) { if (fractions) fractions->append(f); },
            [progress](const OfflineCourseProgress &p) { if (progress) progress->append(p); }));
    }

    // The final false asks for the path without creating the directory, so looking at it does not
    // change what a test is about to check; the tests that need a directory made pass true.
    QString courseDirectory() const
    {
        return getOwnerOfflineCourseDirectory(kelmor::testing::ownerOf(kStudent), scope->generation(), kCourse, false).value();
    }

    // Read from the disk at each call, so two calls around an action show what that action wrote.
    std::optional<OfflineCourseManifest> manifest() const
    {
        return OfflineCourseManifestStore::read(kCourse, scope->generation(), kelmor::testing::ownerOf(kStudent)).value();
    }

    std::optional<OfflineCourse> row() const { return repository->getCourse(kCourse).value(); }

    // The local paths of the saved row's files, in course order.
    QStringList savedPaths() const
    {
        // A file without a local copy adds an empty string, so positions match the published list.
        // Without a row the result is an empty list, which is why tests check its size before
        // indexing.
        QStringList paths;
        const std::optional<OfflineCourse> saved = row();
        if (!saved)
            return paths;
        for (const OfflineCourseSection &section : saved->sections) {
            for (const OfflineModuleItem &module : section.modules) {
                for (const OfflineModuleContent &content : module.contents)
                    paths.append(content.localPath.value_or(QString()));
            }
        }
        return paths;
    }

    // A file that cannot be opened reads as empty, so a comparison with a body that is not empty
    // also proves that the file exists.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Reduces a result to one text, whichever kind of failure it holds, for comparisons and for
    // the messages of failed assertions. The last line takes the store's error as the one kind
    // left.
    static QString failureText(const OfflineCourseDownload &result)
    {
        if (result.isOk())
            return QStringLiteral("<ok>");
        if (const auto *refusal = std::get_if<OfflineCourseStorageException>(&result.error()))
            return refusal->message;
        if (const auto *api = std::get_if<ApiFailure>(&result.error()))
            return api->message();
        return std::get<storage::StoreError>(result.error()).message;
    }

    // publish() replaces the vector behind this pointer, not the pointer; assigning a new one
    // would leave the site's handler with the old list.
    std::shared_ptr<std::vector<SiteFile>> contents = std::make_shared<std::vector<SiteFile>>();
};

} // namespace

// The parts of a save that need no site: the file name on disk, the size texts, the closing
// message and the progress fraction.
TEST(OfflineCourseDownloadValuesTest, NamesSizesAndMessages)
{
    OfflineModuleContent content;
    content.type = QStringLiteral("file");
    content.filepath = QStringLiteral("/");
    content.filesize = 10;
    content.fileurl = QStringLiteral("https://eos.example/pluginfile.php/1/a");
    content.mimetype = QString();
    content.timecreated = 1;
    content.timemodified = 2;
    const struct {
        QString filename;
        QString extension;
    } names[] = {
        {QStringLiteral("report.final.PDF"), QStringLiteral(".PDF")},
        {QStringLiteral("archive.tar.gz"), QStringLiteral(".gz")},
        {QStringLiteral("README"), QString()},
        {QStringLiteral("x.tar-gz"), QString()},
        {QStringLiteral("a.abcdefghijklm"), QString()},
    };
    for (const auto &name : names) {
        content.filename = name.filename;
        // The name is section, module, key and extension. The content is given its new filename
        // before the key is computed, so the expectation holds whatever part the name plays in the
        // key. The extension is what follows the last dot, with its case kept; "tar-gz" with its
        // hyphen and a run of 13 letters do not count as extensions.
        const QString expected = QStringLiteral("/d/3_7_") + storedOfflineFileKey(content) + name.extension;
        EXPECT_EQ(OfflineCourseService::_targetFile(QStringLiteral("/d"), 3, 7, content), expected) << name.filename;
    }

    // Sizes below one mebibyte are shown in whole units of 1024 bytes, so 1000 bytes round to 1,
    // and 1048575 still reads 1024 КБ. One byte more switches to the larger unit with one decimal.
    const struct {
        qint64 bytes;
        QString text;
    } sizes[] = {{0, QStringLiteral("0 КБ")},           {1000, QStringLiteral("1 КБ")},
                 {1048575, QStringLiteral("1024 КБ")},  {1048576, QStringLiteral("1.0 МБ")},
                 {16777216, QStringLiteral("16.0 МБ")}, {331350016, QStringLiteral("316.0 МБ")}};
    for (const auto &size : sizes)
        EXPECT_EQ(OfflineCourseService::_formatBytes(size.bytes), size.text) << size.bytes;

    // The order of the checks shows in the rows: no files at all, none of them fetched, some
    // missing, then a complete copy, which is called updated as soon as one file was changed or
    // new.
    const struct {
        OfflineCourseDownloadResult result;
        QString text;
    } messages[] = {
        {{}, QStringLiteral("Курс сохранён. Файлов для загрузки нет.")},
        {{.totalFiles = 4, .downloadedFiles = 0, .failedFiles = 4}, QStringLiteral("Не удалось загрузить ни один из 4 файлов.")},
        {{.totalFiles = 10, .downloadedFiles = 2, .failedFiles = 8},
         QStringLiteral("Курс сохранён частично: 2 из 10 файлов. Не загружено: 8.")},
        {{.totalFiles = 3, .downloadedFiles = 3, .changedFiles = 1}, QStringLiteral("Курс обновлён: 3 из 3 файлов.")},
        {{.totalFiles = 3, .downloadedFiles = 3, .newFiles = 2}, QStringLiteral("Курс обновлён: 3 из 3 файлов.")},
        {{.totalFiles = 3, .downloadedFiles = 3}, QStringLiteral("Курс сохранён: 3 из 3 файлов.")},
    };
    for (const auto &message : messages)
        EXPECT_EQ(message.result.userMessage(), message.text);

    // No files at all count as finished, which also avoids a division by zero, and more files than
    // expected stay at 1.
    EXPECT_EQ((OfflineCourseProgress{0, 0}).fraction(), 1.0);
    EXPECT_EQ((OfflineCourseProgress{1, 4}).fraction(), 0.25);
    EXPECT_EQ((OfflineCourseProgress{5, 4}).fraction(), 1.0);
}

// With nothing to fetch, the save still writes a complete manifest and a row, reports the single
// fraction 1.0, and does not ask about free space.
TEST_F(OfflineCourseDownloadTest, ACourseWithoutFilesIsCompleteAtOnce)
{
    publish({});
    QList<double> fractions;
    QList<OfflineCourseProgress> progress;
    const OfflineCourseDownload result = save(&fractions, &progress);
    ASSERT_TRUE(result.isOk()) << failureText(result).toStdString();
    EXPECT_EQ(result.value(), OfflineCourseDownloadResult{});
    EXPECT_EQ(result.value().userMessage(), QStringLiteral("Курс сохранён. Файлов для загрузки нет."));
    EXPECT_EQ(fractions, QList<double>{1.0});
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_TRUE(space->asked().isEmpty());
    ASSERT_TRUE(manifest());
    EXPECT_EQ(manifest()->state, QStringLiteral("complete"));
    EXPECT_TRUE(manifest()->completedAt.has_value());
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->fullname.value(), QStringLiteral("Базы данных"));
}

// Three saves in a row over the same directory: everything fetched, everything reused, and one
// file replaced.
TEST_F(OfflineCourseDownloadTest, TwoHundredFilesAreSavedThenReusedAndOneChangedFileReplaced)
{
    publish(numbered(200));
    QList<double> fractions;
    QList<OfflineCourseProgress> progress;
    const OfflineCourseDownload first = save(&fractions, &progress);
    ASSERT_TRUE(first.isOk()) << failureText(first).toStdString();
    EXPECT_EQ(first.value().totalFiles, 200);
    EXPECT_EQ(first.value().downloadedFiles, 200);
    EXPECT_EQ(first.value().failedFiles, 0);
    // The bodies are a few bytes each, so nearly all of this is a reserve kept free on top of the
    // files themselves.
    EXPECT_GT(first.value().requiredBytes, 16 * 1048576);
    EXPECT_EQ(first.value().userMessage(), QStringLiteral("Курс сохранён: 200 из 200 файлов."));
    // One report before the first file and one after each, from 0 of 200 to 200 of 200.
    ASSERT_EQ(progress.size(), 201);
    for (int i = 0; i <= 200; ++i)
        EXPECT_EQ(progress[i], (OfflineCourseProgress{i, 200}));
    EXPECT_EQ(fractions.size(), progress.size());
    EXPECT_EQ(fractions.back(), 1.0);
    const QStringList paths = savedPaths();
    ASSERT_EQ(paths.size(), 200);
    EXPECT_EQ(readAll(paths[0]), QByteArray("body 1"));
    EXPECT_EQ(readAll(paths[199]), QByteArray("body 200"));
    EXPECT_TRUE(kelmor::testing::filesIn(courseDirectory(), QStringLiteral("*.part")).isEmpty());
    EXPECT_EQ(manifest()->state, QStringLiteral("complete"));
    EXPECT_EQ(manifest()->downloadedFiles, 200);
    EXPECT_EQ(space->asked().size(), 1);

    // Nothing is fetched again: a fetch would now fail, being shorter than listed.
    for (int i = 1; i <= 200; ++i)
        moodle->shortenFile("/77/mod_folder/content/0/file" + std::to_string(i) + ".pdf", 1);
    const OfflineCourseDownload second = save();
    ASSERT_TRUE(second.isOk()) << failureText(second).toStdString();
    // Reused files count as downloaded, and the other counts are zero: nothing new, changed or
    // failed, and no bytes needed.
    EXPECT_EQ(second.value(), (OfflineCourseDownloadResult{200, 200, 0, 0, 0, 0}));
    EXPECT_EQ(second.value().userMessage(), QStringLiteral("Курс сохранён: 200 из 200 файлов."));
    // Still one question from the first save: with nothing to fetch, the free space does not
    // matter.
    EXPECT_EQ(space->asked().size(), 1);
    EXPECT_EQ(savedPaths(), paths);

    // One file changes on the site: fetched under its new name, the old one removed.
    std::vector<SiteFile> changed = *contents;
    changed[4] = SiteFile{"changed5.pdf", "a longer body 5"};
    // Back to the listed name of the fifth file, so it counts as a changed file and not as one
    // removed and another added.
    changed[4].name = "file5.pdf";
    changed[4].timemodified = 1700000500;
    moodle->addFile("/77/mod_folder/content/0/file5.pdf", "a longer body 5", "application/pdf");
    // Replaces the cut at 1 byte made above. The new body has 15 bytes, so a cut at 1000 leaves it
    // whole and the fetch can succeed.
    moodle->shortenFile("/77/mod_folder/content/0/file5.pdf", 1000);
    *contents = changed;
    const OfflineCourseDownload third = save();
    ASSERT_TRUE(third.isOk()) << failureText(third).toStdString();
    EXPECT_EQ(third.value().changedFiles, 1);
    EXPECT_EQ(third.value().newFiles, 0);
    EXPECT_EQ(third.value().userMessage(), QStringLiteral("Курс обновлён: 200 из 200 файлов."));
    const QStringList updated = savedPaths();
    // The changed file has a different key and therefore another path, so the new version can be
    // written while the old one is still in place.
    EXPECT_NE(updated[4], paths[4]);
    EXPECT_EQ(readAll(updated[4]), QByteArray("a longer body 5"));
    // The old version is removed once the update is complete; otherwise each change would leave a
    // file behind that no row mentions.
    EXPECT_FALSE(QFileInfo::exists(paths[4]));
    EXPECT_EQ(updated.mid(5), paths.mid(5));
    // 200 files and the manifest: neither a partial file nor the replaced version is left.
    EXPECT_EQ(QDir(courseDirectory()).entryList(QDir::Files).size(), 201); // the files and the manifest
}

// A file that fails its check is left out, and the save itself still ends well, as a partial copy
// that names the file.
TEST_F(OfflineCourseDownloadTest, EachFileIsCheckedBeforeItTakesItsPlace)
{
    // A file of this machine that a crafted address could try to copy into the course.
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    {
        // The inner block closes the file, so its six bytes are on the disk before its address is
        // used.
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("secret");
    }
    const std::string secretUrl = QUrl::fromLocalFile(secret).toString().toStdString();
    // An HTML body is refused when another type is listed, since it is likely a sign-in page, but
    // taken when the list gives HTML or no type. "twelve bytes" has 12 bytes against 20 listed and
    // fails. A listed size of 0 counts as unknown if a body comes, and as a failure if none does.
    // The last two rows list the true sizes, 6 and 1, so the address alone is what refuses them.
    const struct {
        const char *what;
        SiteFile file;
        bool saved;
    } cases[] = {
        {"an HTML page for a PDF", {"a.pdf", "<html>login</html>", "application/pdf", "text/html; charset=utf-8"}, false},
        {"HTML for a file without a type", {"b.bin", "<html>page</html>", "", "text/html"}, true},
        {"HTML for an HTML file", {"c.html", "<html>page</html>", "text/html", "text/html"}, true},
        {"a size other than listed", {"d.pdf", "twelve bytes", "application/pdf", "application/pdf", 20}, false},
        {"a listed size of 0 with a body", {"e.pdf", "body", "application/pdf", "application/pdf", 0}, true},
        {"a listed size of 0 and no body", {"f.pdf", "", "application/pdf", "application/pdf", 0}, false},
        {"a local file address", {"g.txt", "x", "text/plain", "text/plain", 6, 1700000000, secretUrl}, false},
        {"a data address", {"h.txt", "x", "text/plain", "text/plain", 1, 1700000000, "data:text/plain,x"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty directory, so the count of remaining files below belongs
        // to this case.
        QDir(courseDirectory()).removeRecursively();
        publish({c.file});
        const OfflineCourseDownload result = save();
        ASSERT_TRUE(result.isOk()) << failureText(result).toStdString();
        // The failure is counted in a good result: on a first save there is no earlier copy to
        // protect, so a partial one is kept.
        EXPECT_EQ(result.value().failedFiles, c.saved ? 0 : 1);
        const QStringList paths = savedPaths();
        ASSERT_EQ(paths.size(), 1);
        EXPECT_EQ(!paths[0].isEmpty(), c.saved);
        EXPECT_EQ(manifest()->state, c.saved ? QStringLiteral("complete") : QStringLiteral("partial"));
        if (!c.saved) {
            EXPECT_EQ(manifest()->lastError, QStringLiteral("Не удалось скачать %1.").arg(QString::fromStdString(c.file.name)));
            EXPECT_EQ(result.value().userMessage(), QStringLiteral("Не удалось загрузить ни один из 1 файлов."));
        }
        QStringList left = QDir(courseDirectory()).entryList(QDir::Files);
        // The manifest is written in both outcomes. Apart from it, a refused file leaves nothing,
        // not even the part that was received.
        left.removeAll(QStringLiteral("course_manifest.json"));
        EXPECT_EQ(left.size(), c.saved ? 1 : 0) << left.join(u' ').toStdString();
        // The row goes too, so the next case is a first save again. With an earlier copy present,
        // a failed file would turn the save into an unfinished update, which ends in an error.
        const auto removed = runTask(repository->deleteCourse(kCourse));
        ASSERT_TRUE(removed.isOk());
    }
}

// The same lost connection has two outcomes. A first save keeps what it has as a partial copy; an
// update reports an error and leaves the earlier copy as the valid one.
TEST_F(OfflineCourseDownloadTest, ALostConnectionEndsAFirstSaveAsPartialAndAnUpdateKeepsTheEarlierCopy)
{
    publish(numbered(10));
    // Downloads run in list order, so the third one is file3.pdf, and two files are in place when
    // the connection goes.
    moodle->dropFileDownload(3);
    const OfflineCourseDownload first = save();
    ASSERT_TRUE(first.isOk()) << failureText(first).toStdString();
    EXPECT_EQ(first.value().totalFiles, 10);
    EXPECT_EQ(first.value().downloadedFiles, 2);
    // Not just the third file: the lost connection ends the run, so files 4 to 10 count as failed
    // without being fetched, and the error names file3.pdf.
    EXPECT_EQ(first.value().failedFiles, 8);
    EXPECT_EQ(first.value().userMessage(), QStringLiteral("Курс сохранён частично: 2 из 10 файлов. Не загружено: 8."));
    EXPECT_EQ(manifest()->state, QStringLiteral("partial"));
    EXPECT_EQ(manifest()->lastError, QStringLiteral("Не удалось скачать file3.pdf."));
    EXPECT_TRUE(kelmor::testing::filesIn(courseDirectory(), QStringLiteral("*.part")).isEmpty());

    // The next run fetches the rest and completes the copy.
    const OfflineCourseDownload completed = save();
    ASSERT_TRUE(completed.isOk()) << failureText(completed).toStdString();
    EXPECT_EQ(completed.value().failedFiles, 0);
    // The row, the manifest and the paths of the complete copy, taken before the update so that
    // each can be compared afterwards.
    const std::optional<OfflineCourse> previousRow = row();
    const std::optional<OfflineCourseManifest> previousManifest = manifest();
    const QStringList previousPaths = savedPaths();

    // Every file changes; the connection drops at the third.
    std::vector<SiteFile> changed = numbered(10, "second version of");
    // Time and body both change, so none of the ten files can be reused and the drop again falls
    // on the third.
    for (SiteFile &file : changed)
        file.timemodified = 1700000900;
    publish(changed);
    moodle->dropFileDownload(3);
    const OfflineCourseDownload update = save();
    ASSERT_TRUE(update.isError());
    EXPECT_EQ(failureText(update),
              QStringLiteral("Обновление не завершено. Предыдущая сохранённая копия оставлена без изменений. Повторите скачивание."));
    EXPECT_EQ(row(), previousRow);
    // The manifest may differ in one member only: it records the failure of the update, while its
    // state and counts still describe the earlier copy.
    OfflineCourseManifest expected = *previousManifest;
    expected.lastError = failureText(update);
    EXPECT_EQ(manifest(), expected);
    for (const QString &path : previousPaths)
        EXPECT_EQ(readAll(path).left(4), QByteArray("body")) << path.toStdString();

    // The two files placed meanwhile are reused: fetching them again would now fail.
    moodle->shortenFile("/77/mod_folder/content/0/file1.pdf", 1);
    moodle->shortenFile("/77/mod_folder/content/0/file2.pdf", 1);
    const OfflineCourseDownload retried = save();
    ASSERT_TRUE(retried.isOk()) << failureText(retried).toStdString();
    EXPECT_EQ(retried.value().failedFiles, 0);
    // The count is taken against the earlier saved copy, so the two files placed by the
    // interrupted run count as changed along with the eight fetched now.
    EXPECT_EQ(retried.value().changedFiles, 10);
    EXPECT_EQ(readAll(savedPaths()[0]), QByteArray("second version of 1"));
    // The old versions go at this point and not before: until an update completes, the row still
    // points to them.
    for (const QString &path : previousPaths)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
}

// Each refusal has its own text, and none leaves the course locked.
TEST_F(OfflineCourseDownloadTest, RefusalsComeBeforeAnyFileIsFetched)
{
    publish(numbered(3));
    // An unknown amount of free space refuses the save just as too little does. In the second row
    // one mebibyte is free against the 16 of the reserve, which gives "нужно 16.0 МБ, доступно 1.0
    // МБ".
    const struct {
        const char *what;
        std::optional<qint64> available;
        QString text;
    } cases[] = {
        {"no answer", std::nullopt,
         QStringLiteral("Не удалось проверить свободное место в папке курса. Проверьте доступ к папке и повторите попытку.")},
        {"too little", 1048576, QStringLiteral("Недостаточно свободного места: нужно 16.0 МБ, доступно 1.0 МБ.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        space->bytes = c.available;
        const OfflineCourseDownload result = save();
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(failureText(result), c.text);
        // The structure of the course is recorded before the free space is checked, so a refusal
        // leaves a partial manifest with all three files counted as failed and the reason in
        // lastError.
        EXPECT_EQ(manifest()->state, QStringLiteral("partial"));
        EXPECT_EQ(manifest()->failedFiles, 3);
        EXPECT_EQ(manifest()->lastError, c.text);
        for (const QString &path : savedPaths())
            EXPECT_TRUE(path.isEmpty());
        // The refusal has to release the lock, or each later save or export of this course would
        // be told that it is busy.
        EXPECT_FALSE(OfflineCourseOperationLock::isHeld(kelmor::testing::ownerOf(kStudent), kCourse));
    }
    // Plenty of space again, so the refusals below can only come from the lock and from the course
    // id.
    space->bytes = kPlenty;

    // The test plays the part of another operation on the same course.
    ASSERT_TRUE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(kStudent), kCourse));
    const OfflineCourseDownload busy = save();
    // Released before the comparison, because the lock is shared state that would outlast a failed
    // expectation.
    OfflineCourseOperationLock::release(kelmor::testing::ownerOf(kStudent), kCourse);
    EXPECT_EQ(failureText(busy), QStringLiteral("Курс уже загружается или экспортируется."));

    // The lock is held for the imported course as well, yet the text is about the import: a
    // negative id is refused before the lock is looked at.
    ASSERT_TRUE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(kStudent), -5));
    const OfflineCourseDownload imported = runTask(service->downloadAndSaveCourse(course(-5)));
    OfflineCourseOperationLock::release(kelmor::testing::ownerOf(kStudent), -5);
    EXPECT_EQ(failureText(imported), QStringLiteral("Импортированный курс не синхронизируется с Moodle."));
}

// The session ends while the second file is held on the site. The save must stop without waiting
// for the body, leave no partial file, release the lock and write nothing more.
TEST_F(OfflineCourseDownloadTest, ASignOutStopsAHeldTransferAtOnce)
{
    std::vector<SiteFile> files = numbered(3);
    files[1].bytes = std::string(1 << 20, 'x');
    publish(files);
    // Two holds: the first gives the test time to move the clock before file 1 is finished, the
    // second keeps the transfer of file 2 open during the sign-out.
    const auto first = moodle->holdFile("/77/mod_folder/content/0/file1.pdf");
    const auto hold = moodle->holdFile("/77/mod_folder/content/0/file2.pdf");
    StartedTask<OfflineCourseDownload> running(service->downloadAndSaveCourse(course()));
    ASSERT_TRUE(kelmor::testing::runUntil([&first]() { return first->arrived() > 0; }));
    scheduler->advanceBy(std::chrono::seconds(1)); // so the first file's progress is written
    first->release();
    // Files are fetched one after another, so the request for file 2 means that file 1 is in place
    // and its progress has been handled.
    ASSERT_TRUE(kelmor::testing::runUntil([&hold]() { return hold->arrived() > 0; }));
    const std::optional<OfflineCourseManifest> during = manifest();
    ASSERT_TRUE(during);
    EXPECT_EQ(during->downloadedFiles, 1);
    // The path is taken while the session is still current, for use after the sign-out.
    const QString directory = courseDirectory();

    scope->beginLogout();
    // The ended session comes out as an exception, not as a failed result, so it cannot be
    // mistaken for a failure of the download.
    EXPECT_THROW(running.result(), StaleSessionException);
    EXPECT_FALSE(OfflineCourseOperationLock::isHeld(kelmor::testing::ownerOf(kStudent), kCourse));
    EXPECT_TRUE(kelmor::testing::filesIn(directory, QStringLiteral("*.part")).isEmpty());
    const std::optional<OfflineCourseManifest> after =
        OfflineCourseManifestStore::read(kCourse, scope->generation(), kelmor::testing::ownerOf(kStudent)).value();
    // Equal to the manifest read before the sign-out: the stopped save did not record its own end
    // in a session that was over.
    EXPECT_EQ(after, during);
    // Lets the site finish the request it is still holding.
    hold->release();
}

// Writing the manifest after every file would be costly for a large course, so progress is
// recorded by the clock. What is on the disk may therefore be ahead of the manifest, and that is
// allowed.
TEST_F(OfflineCourseDownloadTest, ProgressIsWrittenAtMostOnceASecondWhileFilesSucceed)
{
    // The clock stands still: the files placed so far are not yet in the manifest or the row
    // (a run cut short now finds them on disk and reuses them); the end writes everything.
    publish(numbered(4));
    const auto hold = moodle->holdFile("/77/mod_folder/content/0/file4.pdf");
    StartedTask<OfflineCourseDownload> running(service->downloadAndSaveCourse(course()));
    ASSERT_TRUE(kelmor::testing::runUntil([&hold]() { return hold->arrived() > 0; }));
    const std::optional<OfflineCourseManifest> during = manifest();
    ASSERT_TRUE(during);
    // Three files are already in place, as the next check shows, while the manifest still says
    // none.
    EXPECT_EQ(during->downloadedFiles, 0);
    EXPECT_EQ(QDir(courseDirectory()).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), 3);

    hold->release();
    const OfflineCourseDownload saved = running.result();
    ASSERT_TRUE(saved.isOk());
    EXPECT_EQ(saved.value().downloadedFiles, 4);
    // The final write does not wait for the second to pass; otherwise a quick save would end with
    // counts that are out of date.
    EXPECT_EQ(manifest()->downloadedFiles, 4);
}

// Two separate promises: a body longer than listed is cut off and refused instead of being read to
// its end, and a saved file gets permissions for its owner alone.
TEST_F(OfflineCourseDownloadTest, AFileStopsAtItsListedSizeAndSavedFilesAreTheOwnersAlone)
{
    // The second file's body runs far past the size Moodle lists; the site sends half of
    // it and then holds the rest back for good. The save does not wait for the rest.
    std::vector<SiteFile> files = numbered(2);
    files[1].bytes = std::string(1 << 20, 'x');
    // 1000 bytes listed against a body of 1048576. Half of the body is sent, far more than the
    // listed size, so the save has all it needs to decide.
    files[1].listedSize = 1000;
    publish(files);
    const auto hold = moodle->holdFile("/77/mod_folder/content/0/file2.pdf");
    StartedTask<OfflineCourseDownload> running(service->downloadAndSaveCourse(course()));
    // The outcome is kept and the hold released before it is asserted, so a save that did wait can
    // still come to an end and the test does not hang.
    const bool ended = kelmor::testing::runUntil([&running]() { return running.isDone(); });
    hold->release();
    ASSERT_TRUE(ended) << "the save waited for the body past its size";
    const OfflineCourseDownload result = running.result();
    ASSERT_TRUE(result.isOk()) << failureText(result).toStdString();
    EXPECT_EQ(result.value().failedFiles, 1);
    EXPECT_EQ(manifest()->lastError, QStringLiteral("Не удалось скачать file2.pdf."));
    const QStringList paths = savedPaths();
    ASSERT_EQ(paths.size(), 2);
    EXPECT_TRUE(paths[1].isEmpty());
    EXPECT_TRUE(kelmor::testing::filesIn(courseDirectory(), QStringLiteral("*.part")).isEmpty());

    // Whatever the umask, a saved file is readable by its owner alone.
    struct stat st = {};
    // encodeName gives the path in the file system's encoding, which stat needs. The mask below
    // keeps the nine permission bits and leaves out the file type.
    ASSERT_EQ(::stat(QFile::encodeName(paths[0]).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A killed program cannot clean up after itself, so the earlier copy has to stay valid at every
// moment of an update, and the leftovers are for the next start. The test goes through the kill,
// the cleaning and the save that finishes the update.
TEST_F(OfflineCourseDownloadTest, AnUpdateKilledMidFileKeepsTheEarlierCopyAndTheNextStartClearsWhatItLeft)
{
    std::vector<SiteFile> files = numbered(3);
    publish(files);
    ASSERT_TRUE(save().isOk());
    // Taken from the complete first save; the same three are compared after the kill, and the row
    // and manifest again after the cleaning.
    const std::optional<OfflineCourse> earlierRow = row();
    const std::optional<OfflineCourseManifest> earlierManifest = manifest();
    const QStringList earlierPaths = savedPaths();
    ASSERT_EQ(earlierPaths.size(), 3);

    // The second file changes; a program saving the update is killed halfway through it.
    files[1].bytes = std::string(1 << 18, 'n');
    files[1].timemodified = 1700000900;
    publish(files);
    const auto hold = moodle->holdFile("/77/mod_folder/content/0/file2.pdf");
    // A separate process, because a kill has to skip every destructor and handler of the program,
    // which cannot be shown inside the test's own process. It works on the same data directory,
    // site, token and course.
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(KELMOR_COURSE_SAVE_HELPER),
                {dir.path(), endpoints.moodle.toString(), QString::fromStdString(moodle->tokenFor(kLogin.toStdString())),
                 QString::number(kCourse)});
    ASSERT_TRUE(child.waitForStarted(-1));
    const QString directory = courseDirectory();
    // True once a partial file holds some bytes, so the kill falls in the middle of a file and not
    // before its first byte.
    const auto halfWritten = [&directory]() {
        for (const QString &part : kelmor::testing::filesIn(directory, QStringLiteral("*.part"))) {
            if (QFileInfo(part).size() > 0)
                return true;
        }
        return false;
    };
    // The wait also ends if the child stops by itself; its output then appears in the failure at
    // once instead of after a time-out.
    ASSERT_TRUE(kelmor::testing::runUntil([&]() {
        return (hold->arrived() > 0 && halfWritten()) || child.state() == QProcess::NotRunning;
    })) << child.readAll().toStdString();
    // The condition above can be met by a child that has already ended, and killing that one would
    // prove nothing.
    ASSERT_EQ(child.state(), QProcess::Running) << child.readAll().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(-1));
    hold->release();

    // The earlier copy stands whole: its row, its manifest and its files.
    EXPECT_EQ(row(), earlierRow);
    EXPECT_EQ(manifest(), earlierManifest);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readAll(earlierPaths[i]), QByteArray("body ") + QByteArray::number(i + 1));
    // The partial file is expected here: it shows that the kill did interrupt a transfer and gives
    // the cleaning below something to remove.
    EXPECT_FALSE(kelmor::testing::filesIn(directory, QStringLiteral("*.part")).isEmpty());

    // What kills leave elsewhere: a manifest cut short beside the copy, a first save of
    // another course that died between its row and its manifest (a file of it already in
    // place), and the same leftovers in a course another operation holds right now.
    ASSERT_TRUE(dir.writeFile(QDir(dir.path()).relativeFilePath(directory) + QStringLiteral("/course_manifest.json.part"),
                              "{\"courseId\": 21"));
    // The final true creates the directory, since this course has not been saved before.
    const QString unfinishedDirectory =
        getOwnerOfflineCourseDirectory(kelmor::testing::ownerOf(kStudent), scope->generation(), kCourse + 1, true).value();
    const QString unfinishedFile = unfinishedDirectory + QStringLiteral("/31_701_file.pdf");
    ASSERT_TRUE(QFile::copy(earlierPaths[0], unfinishedFile));
    // The unfinished course borrows the structure of the saved one. Its row id is cleared, because
    // the copied one belongs to the row of the first course.
    OfflineCourse unfinished = *earlierRow;
    unfinished.id = 0;
    unfinished.courseId = kCourse + 1;
    QList<OfflineModuleContent> &contents = unfinished.sections[0].modules[0].contents;
    // All the copied paths point into the first course's directory, so they are cleared, and just
    // the first file gets a copy of its own. No manifest is written, which is what marks this save
    // as interrupted.
    for (OfflineModuleContent &content : contents)
        content.localPath = std::nullopt;
    contents[0].localPath = unfinishedFile;
    ASSERT_TRUE(repository->saveCourse(unfinished, session()));
    const QString busyDirectory = getOwnerOfflineCourseDirectory(kelmor::testing::ownerOf(kStudent), scope->generation(), kCourse + 2, true).value();
    ASSERT_TRUE(QFile::copy(earlierPaths[0], busyDirectory + QStringLiteral("/31_701_file.pdf.part")));
    // Held across the cleaning, so the partial file in this course could belong to a transfer that
    // is still running.
    ASSERT_TRUE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(kStudent), kCourse + 2));

    // The next start clears them, except in the course that is busy.
    const Result<int, OfflineCourseFailure> cleared = runTask(repository->removeInterruptedSaves());
    OfflineCourseOperationLock::release(kelmor::testing::ownerOf(kStudent), kCourse + 2);
    ASSERT_TRUE(cleared.isOk());
    // Counts the courses removed: the one without a manifest. Partial files cleared from a course
    // that stays are not part of this number.
    EXPECT_EQ(cleared.value(), 1);
    EXPECT_FALSE(repository->getCourse(kCourse + 1).value().has_value());
    EXPECT_FALSE(QFileInfo::exists(unfinishedDirectory));
    EXPECT_TRUE(kelmor::testing::filesIn(directory, QStringLiteral("*.part")).isEmpty());
    // The cleaning passes over a locked course completely, its partial file included.
    EXPECT_EQ(QDir(busyDirectory).entryList(QDir::Files), QStringList{QStringLiteral("31_701_file.pdf.part")});
    EXPECT_EQ(row(), earlierRow);
    EXPECT_EQ(manifest(), earlierManifest);

    // The next save completes the update; the unchanged files are reused (fetching them
    // again would now fail) and the earlier version of the changed one goes.
    moodle->shortenFile("/77/mod_folder/content/0/file1.pdf", 1);
    moodle->shortenFile("/77/mod_folder/content/0/file3.pdf", 1);
    const OfflineCourseDownload updated = save();
    ASSERT_TRUE(updated.isOk()) << failureText(updated).toStdString();
    // The kill did not turn the update into a new start: the comparison is still with the earlier
    // copy, so one file has changed and two are reused at their old paths.
    EXPECT_EQ(updated.value().changedFiles, 1);
    EXPECT_EQ(updated.value().failedFiles, 0);
    const QStringList paths = savedPaths();
    EXPECT_EQ(paths[0], earlierPaths[0]);
    EXPECT_EQ(paths[2], earlierPaths[2]);
    EXPECT_EQ(readAll(paths[1]), QByteArray(1 << 18, 'n'));
    // The earlier version of the second file survived the kill and the cleaning, and goes now that
    // the row names the new one.
    EXPECT_FALSE(QFileInfo::exists(earlierPaths[1]));
}

// --- Status of the saved copy -------------------------------------------------------------------

TEST(OfflineCourseSyncStatusTest, TheLabelAndFractionFollowTheFiles)
{
    // The percentage is rounded to a whole number: 2 of 3 gives 67, and 1 of 8, which is 12.5,
    // gives 13. A saved course without files is whole at 1.0, while an unsaved one is at 0.0. More
    // files than listed are capped at 100%, although the label still shows both counts.
    const struct {
        bool saved;
        qint64 total;
        qint64 downloaded;
        QString label;
        double fraction;
    } cases[] = {
        {false, 0, 0, QStringLiteral("Не сохранён"), 0.0},
        {true, 0, 0, QStringLiteral("Структура курса сохранена"), 1.0},
        {true, 10, 9, QStringLiteral("Сохранено 9 из 10 файлов (90%)"), 0.9},
        {true, 3, 2, QStringLiteral("Сохранено 2 из 3 файлов (67%)"), 2.0 / 3.0},
        {true, 8, 1, QStringLiteral("Сохранено 1 из 8 файлов (13%)"), 0.125},
        {true, 4, 6, QStringLiteral("Сохранено 6 из 4 файлов (100%)"), 1.0},
    };
    for (const auto &c : cases) {
        const OfflineCourseSyncStatus status{.saved = c.saved, .totalFiles = c.total, .downloadedFiles = c.downloaded};
        EXPECT_EQ(status.coverageLabel(), c.label);
        EXPECT_DOUBLE_EQ(status.fraction(), c.fraction) << c.label.toStdString();
    }
}

// Two ways to get a status: against the contents Moodle lists now, and without Moodle, from the
// saved copy and the files actually on the disk.
TEST_F(OfflineCourseDownloadTest, TheStatusComparesTheSavedCopyWithMoodleAndWithItself)
{
    // Fetches the contents anew at each call, so a publish() in between is taken into account. The
    // checks are EXPECT because a lambda that returns a value cannot use ASSERT; a failure yields
    // an empty status.
    const auto inspect = [this]() {
        const MoodleResult<QList<CourseSection>> sections = runTask(moodleClient->roomApi<CourseApi>().getCourseContents(kCourse));
        EXPECT_TRUE(sections.isOk());
        const storage::StoreResult<OfflineCourseSyncStatus> status =
            runTask(service->inspectCourse(course(), sections.isOk() ? sections.value() : QList<CourseSection>{}));
        EXPECT_TRUE(status.isOk());
        return status.isOk() ? status.value() : OfflineCourseSyncStatus{};
    };
    const auto inspectCached = [this]() {
        const storage::StoreResult<OfflineCourseSyncStatus> status = runTask(service->inspectCachedCourse(course()));
        EXPECT_TRUE(status.isOk());
        return status.isOk() ? status.value() : OfflineCourseSyncStatus{};
    };

    publish(numbered(10));
    // For a course not yet saved, both ways give the default status, with no files counted as
    // missing.
    EXPECT_EQ(inspect(), OfflineCourseSyncStatus{});
    EXPECT_EQ(inspectCached(), OfflineCourseSyncStatus{});
    ASSERT_TRUE(save().isOk());

    const OfflineCourseSyncStatus current = inspect();
    EXPECT_TRUE(current.saved);
    EXPECT_FALSE(current.needsUpdate);
    EXPECT_EQ(current.coverageLabel(), QStringLiteral("Сохранено 10 из 10 файлов (100%)"));
    EXPECT_EQ(current.state, QStringLiteral("complete"));
    EXPECT_EQ(current.completedAt, manifest()->completedAt);

    // A file deleted by hand.
    ASSERT_TRUE(QFile::remove(savedPaths()[3]));
    const OfflineCourseSyncStatus cached = inspectCached();
    // The row still names ten files. The status looks for each on the disk, so a file removed
    // behind the program's back is noticed without Moodle.
    EXPECT_EQ(cached.downloadedFiles, 9);
    EXPECT_EQ(cached.missingFiles, 1);
    EXPECT_TRUE(cached.needsUpdate);
    EXPECT_EQ(cached.coverageLabel(), QStringLiteral("Сохранено 9 из 10 файлов (90%)"));
    // The next save fetches the missing file again, so the comparison with Moodle below starts
    // from ten good files.
    ASSERT_TRUE(save().isOk());

    // Moodle replaces one file and adds another.
    std::vector<SiteFile> files = numbered(10);
    files[0].timemodified = 1700000700;
    files.push_back(SiteFile{"extra.pdf", "extra"});
    publish(files);
    const OfflineCourseSyncStatus changed = inspect();
    // Eleven files are listed now. Nine of them match the saved copy; the two missing ones are
    // file1.pdf in its new version and extra.pdf, counted once as changed and once as new.
    EXPECT_EQ(changed.totalFiles, 11);
    EXPECT_EQ(changed.downloadedFiles, 9);
    EXPECT_EQ(changed.missingFiles, 2);
    EXPECT_EQ(changed.changedFiles, 1);
    EXPECT_EQ(changed.newFiles, 1);
    EXPECT_TRUE(changed.needsUpdate);
    EXPECT_EQ(changed.failedFiles, 0);
}

// Contents can come from Moodle, from the cache, or from the saved row and manifest. In each case
// the files carry the paths of their local copies, as long as the copy is still the listed
// version.
TEST_F(OfflineCourseDownloadTest, ContentsOnlineCachedAndSavedCarryTheSavedFiles)
{
    // The files of the first module in the first section, the only ones this site lists. An empty
    // or failed reply gives an empty list instead of an index out of range.
    const auto contentsOf = [](const MoodleResult<QList<CourseSection>> &sections) {
        EXPECT_TRUE(sections.isOk());
        return sections.isOk() && !sections.value().isEmpty() && !sections.value()[0].modules.isEmpty()
            ? sections.value()[0].modules[0].contents
            : QList<ModuleContent>{};
    };
    // Removes the optional layer so the other helper can be used for all three sources. A missing
    // value is recorded as a failure and replaced by an empty list.
    const auto unwrap = [](const MoodleResult<std::optional<QList<CourseSection>>> &read) {
        EXPECT_TRUE(read.isOk() && read.value().has_value());
        return read.isOk() && read.value() ? MoodleResult<QList<CourseSection>>::ok(*read.value())
                                           : MoodleResult<QList<CourseSection>>::ok({});
    };
    const auto paths = [](const QList<ModuleContent> &contents) {
        QStringList list;
        for (const ModuleContent &content : contents)
            list.append(content.localPath.value_or(QStringLiteral("<none>")));
        return list;
    };

    publish(numbered(3));
    EXPECT_EQ(paths(contentsOf(runTask(service->loadCourseContents(kCourse)))),
              (QStringList{QStringLiteral("<none>"), QStringLiteral("<none>"), QStringLiteral("<none>")}));
    ASSERT_TRUE(save().isOk());
    const QStringList saved = savedPaths();

    // Online and cached: the saved files by key; a file changed on Moodle has none.
    EXPECT_EQ(paths(contentsOf(runTask(service->loadCourseContents(kCourse)))), saved);
    std::vector<SiteFile> files = *contents;
    files[1].timemodified = 1700000900;
    publish(files);
    QList<ModuleContent> online = contentsOf(runTask(service->loadCourseContents(kCourse)));
    // The old copy of the second file is still on the disk, but its key no longer matches the
    // listed version, so it is not offered as that file's content.
    EXPECT_EQ(paths(online), (QStringList{saved[0], QStringLiteral("<none>"), saved[2]}));
    EXPECT_FALSE(online[0].fileIdentity.has_value());
    // The cache holds the reply of the load just above, so the changed file is without a path here
    // too.
    EXPECT_EQ(paths(contentsOf(unwrap(runTask(service->loadCachedCourseContents(kCourse))))),
              (QStringList{saved[0], QStringLiteral("<none>"), saved[2]}));

    // Saved: the manifest completes the row's structure; a module whose manifest lists
    // fewer contents gets no identity for the rest, texts are matched by name and path.
    OfflineCourseManifest edited = *manifest();
    // A reference into the edited manifest: it is used again near the end of the test to put a
    // damaged identity into the same module.
    Json &module = edited.sections[0]["modules"][0];
    module["description"] = "Лекции и задания";
    module["completionData"] = Json{{"state", 1}};
    // One entry for three files, and it names the third. That separates the two ways of matching:
    // the identity goes by position and lands on the first file, the text goes by name and path
    // and lands on file3.pdf.
    module["contents"] = Json::array({Json{{"filename", "file3.pdf"}, {"filepath", "/"}, {"content", "третий"},
                                           {"fileIdentity", "identity-1"}}});
    ASSERT_TRUE(OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStudent), scope->generation(), edited, [] {}).isOk());
    const QList<CourseSection> rebuilt = unwrap(runTask(service->loadSavedCourseContents(kCourse))).value();
    ASSERT_EQ(rebuilt.size(), 1);
    EXPECT_EQ(rebuilt[0].id, 31);
    EXPECT_EQ(rebuilt[0].name, QStringLiteral("Общее"));
    ASSERT_EQ(rebuilt[0].modules.size(), 1);
    const ModuleItem &item = rebuilt[0].modules[0];
    EXPECT_EQ(item.id, 701);
    EXPECT_EQ(item.modname, QStringLiteral("folder"));
    EXPECT_EQ(item.description, QStringLiteral("Лекции и задания"));
    EXPECT_EQ(item.completiondata, (Json{{"state", 1}}));
    // The paths come from the row, so the shortened list in the manifest does not take any of them
    // away.
    EXPECT_EQ(paths(item.contents), saved);
    EXPECT_EQ(item.contents[0].fileIdentity, QStringLiteral("identity-1"));
    EXPECT_EQ(item.contents[1].fileIdentity, std::nullopt);
    // The first file received the identity of that entry but not its text, because the name
    // differs.
    EXPECT_EQ(item.contents[0].content, std::nullopt);
    EXPECT_EQ(item.contents[2].content, QStringLiteral("третий"));

    // Without the manifest the row alone: the same structure and files, nothing more.
    ASSERT_TRUE(QFile::remove(OfflineCourseManifestStore::fileFor(kCourse, scope->generation(), kelmor::testing::ownerOf(kStudent)).value()));
    const QList<CourseSection> bare = unwrap(runTask(service->loadSavedCourseContents(kCourse))).value();
    ASSERT_EQ(bare.size(), 1);
    ASSERT_EQ(bare[0].modules.size(), 1);
    EXPECT_EQ(bare[0].modules[0].name, item.name);
    // The description came from the manifest, so it is now empty; the structure and the paths are
    // unaffected.
    EXPECT_EQ(bare[0].modules[0].description, QString());
    EXPECT_EQ(bare[0].modules[0].completiondata, std::nullopt);
    EXPECT_EQ(paths(bare[0].modules[0].contents), saved);
    for (const ModuleContent &content : bare[0].modules[0].contents) {
        EXPECT_EQ(content.fileIdentity, std::nullopt);
        EXPECT_EQ(content.content, std::nullopt);
    }

    // A course never saved has no saved contents; a damaged identity is refused.
    const MoodleResult<std::optional<QList<CourseSection>>> none = runTask(service->loadSavedCourseContents(kCourse + 1));
    ASSERT_TRUE(none.isOk());
    EXPECT_FALSE(none.value().has_value());
    // A number where a text belongs. The manifest is written again, since the file was removed
    // above, and the read must fail with an error that names the member instead of passing over
    // it.
    module["contents"] = Json::array({Json{{"fileIdentity", 7}}});
    ASSERT_TRUE(OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStudent), scope->generation(), edited, [] {}).isOk());
    const MoodleResult<std::optional<QList<CourseSection>>> damaged = runTask(service->loadSavedCourseContents(kCourse));
    ASSERT_TRUE(damaged.isError());
    EXPECT_TRUE(damaged.error().message().contains(QStringLiteral("fileIdentity"))) << damaged.error().toString().toStdString();
}

// A status made from cached contents also has to take in the warnings and assignments stored with
// them. The test rewrites the cache entry and follows it into the status.
TEST_F(OfflineCourseDownloadTest, CachedContentsBringTheirWarningsAndAssignmentsIntoTheStatus)
{
    publish(numbered(2));
    ASSERT_TRUE(save().isOk());
    // The save itself has left a cache entry for the course; its real content serves as the base
    // for all the cases.
    const std::optional<Json> cached = storedData(OfflineCourseService::contentsKey(kCourse));
    ASSERT_TRUE(cached.has_value());
    // The assignments as the manifest holds them, so the first case compares equal data and must
    // not ask for an update.
    Json savedAssignments = Json::array();
    for (const Json &assignment : manifest()->assignments)
        savedAssignments.push_back(assignment);

    const QString warning = QStringLiteral("Задания курса не удалось проверить.");
    // A warning alone is enough to call for an update. A changed assignment is enough as well, and
    // then no warning is shown. In the last row both occur, and the warning is what the status
    // reports.
    const struct {
        const char *name;
        Json warnings;
        Json assignments;
        bool needsUpdate;
        QStringList expectedWarnings;
    } cases[] = {
        {"as saved", Json::array(), savedAssignments, false, {}},
        {"a live warning", Json::array({json::toStd(warning)}), savedAssignments, true, {warning}},
        {"an assignment changed on Moodle", Json::array(), Json::array({Json{{"id", 6601}, {"name", "Лабораторная 1"}, {"duedate", 1}}}),
         true, {}},
        {"a changed assignment is not compared under a warning", Json::array({json::toStd(warning)}),
         Json::array({Json{{"id", 6601}, {"duedate", 2}}}), true, {warning}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for every case, so the changes of one do not carry over; the sections stay
        // as they were saved.
        Json entry = *cached;
        entry["warnings"] = c.warnings;
        entry["assignments"] = c.assignments;
        ASSERT_TRUE(runTask(store->write(OfflineCourseService::contentsKey(kCourse), entry, session())).isOk());
        // This load must come before inspectCourse(): it is what brings the entry's warnings and
        // assignments into the service, while the sections passed on below do not contain them.
        const MoodleResult<std::optional<QList<CourseSection>>> sections = runTask(service->loadCachedCourseContents(kCourse));
        ASSERT_TRUE(sections.isOk() && sections.value().has_value());
        EXPECT_EQ(service->remoteWarnings(kCourse), std::optional<QStringList>(c.expectedWarnings));
        const storage::StoreResult<OfflineCourseSyncStatus> status = runTask(service->inspectCourse(course(), *sections.value()));
        ASSERT_TRUE(status.isOk());
        EXPECT_EQ(status.value().needsUpdate, c.needsUpdate);
        EXPECT_EQ(status.value().warnings, c.expectedWarnings);
        // Both files stay counted in every case: warnings and assignments affect the need for an
        // update, not the coverage.
        EXPECT_EQ(status.value().downloadedFiles, 2);
    }
}

// An imported copy has no course on Moodle behind it, so it is described from its row and manifest
// alone and is not offered an update that could not be carried out.
TEST_F(OfflineCourseDownloadTest, AnImportedCopyIsInspectedAndRebuiltWithoutMoodle)
{
    constexpr qint64 kImported = -7;
    OfflineCourse row;
    row.courseId = kImported;
    row.fullname = QStringLiteral("Импорт");
    row.shortname = QStringLiteral("И");
    row.summary = QString();
    row.downloadedAt = DateTime::local(2026, 8, 1);
    // A section without modules: the course has no files, so its label speaks of the saved
    // structure and not of a number of files.
    OfflineCourseSection section;
    section.sectionId = 3;
    section.name = QStringLiteral("Тема");
    section.section = 1;
    section.summary = QString();
    section.userVisible = true;
    row.sections = {section};
    ASSERT_TRUE(repository->saveCourse(row, session()));
    const QString carriedOver = QStringLiteral("Оценки не удалось получить на момент сохранения.");
    // The warning dates from the time of the save and travels with the manifest; both cases below
    // must show it.
    const OfflineCourseManifest saved{.courseId = kImported, .state = QStringLiteral("complete"),
                                      .learningStateWarnings = {carriedOver}};
    ASSERT_TRUE(OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStudent), scope->generation(), saved, [] {}).isOk());

    const struct {
        const char *name;
        qint64 id;
        bool needsUpdate;
    } cases[] = {
        {"an imported copy is never due for an update", kImported, false},
        {"a course of Moodle with the same warnings is", kCourse, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same row and manifest are stored under a Moodle id, so the id is the one difference
        // between the cases and has to explain the different answers.
        if (c.id == kCourse) {
            OfflineCourse moodleRow = row;
            moodleRow.courseId = kCourse;
            ASSERT_TRUE(repository->saveCourse(moodleRow, session()));
            OfflineCourseManifest moodleManifest = saved;
            moodleManifest.courseId = kCourse;
            ASSERT_TRUE(OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStudent), scope->generation(), moodleManifest, [] {}).isOk());
        }
        Course target = course(c.id);
        const storage::StoreResult<OfflineCourseSyncStatus> status = runTask(service->inspectCachedCourse(target));
        ASSERT_TRUE(status.isOk());
        EXPECT_TRUE(status.value().saved);
        EXPECT_EQ(status.value().needsUpdate, c.needsUpdate);
        EXPECT_EQ(status.value().warnings, QStringList{carriedOver});
        EXPECT_EQ(status.value().coverageLabel(), QStringLiteral("Структура курса сохранена"));
    }

    // Its contents come from the saved copy: the cache is never asked for a negative id.
    const MoodleResult<std::optional<QList<CourseSection>>> contents = runTask(service->loadCachedCourseContents(kImported));
    ASSERT_TRUE(contents.isOk()) << contents.error().toString().toStdString();
    ASSERT_TRUE(contents.value().has_value());
    ASSERT_EQ(contents.value()->size(), 1);
    EXPECT_EQ(contents.value()->front().name, QStringLiteral("Тема"));
    // Nothing was read from Moodle or its cache for this course, so there are no remote warnings
    // at all, which differs from an empty list of them.
    EXPECT_FALSE(service->remoteWarnings(kImported).has_value());
}

// Redirects are followed within the site and up to three times. Tokens and transfer addresses
// travel with these requests, so the test also searches everything the save writes or shows for
// them.
TEST_F(OfflineCourseDownloadTest, RedirectsStayOnTheSiteAtMostThreeAndNoTokenReachesLogsOrTexts)
{
    publish(numbered(5));
    const std::string folder = "/77/mod_folder/content/0/";
    const std::string site = moodle->siteUrl();
    // The same port under another host name: another origin.
    const std::string elsewhere = "http://localhost" + site.substr(site.rfind(':'));
    // The comparison of origins needs two different hosts; if the site itself were reached as
    // localhost, the fourth case would test nothing.
    ASSERT_NE(elsewhere, site);

    // One hop and three hops succeed, and four are too many although the body waits at the end.
    // The fourth row leads to the right file at the right port under another host name, and the
    // fifth to a local file; both are refused for where they point.
    const struct {
        std::string file;
        std::vector<std::string> hops; // each redirects to the next; the last serves the body
        bool placed;
    } cases[] = {
        {"file1.pdf", {"/moved/a1"}, true},
        {"file2.pdf", {"/moved/b1", "/moved/b2", "/moved/b3"}, true},
        {"file3.pdf", {"/moved/c1", "/moved/c2", "/moved/c3", "/moved/c4"}, false},
        {"file4.pdf", {elsewhere + "/webservice/pluginfile.php" + folder + "file4.pdf"}, false},
        {"file5.pdf", {"file:///etc/hostname"}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        // Walks along the chain: each hop becomes the starting point of the next redirect, so
        // /moved/b1 leads to b2 and b2 to b3.
        std::string from = folder + c.file;
        for (const std::string &hop : c.hops) {
            moodle->redirectFile(from, hop);
            from = hop;
        }
        // A last hop on the site gets the listed body, also in the row with four hops, so that
        // file fails for the number of redirects and not for a missing body.
        if (c.hops.back().starts_with("/"))
            moodle->addFile(c.hops.back(), (*contents)[i].bytes, "application/pdf");
    }

    // Started after the redirects are set up and read right after the save, so the lines belong to
    // the save.
    kelmor::testing::CapturedLog log;
    const OfflineCourseDownload result = save();
    const QStringList lines = log.lines();
    ASSERT_TRUE(result.isOk()) << failureText(result).toStdString();
    EXPECT_EQ(result.value().downloadedFiles, 2);
    EXPECT_EQ(result.value().failedFiles, 3);
    const QStringList paths = savedPaths();
    ASSERT_EQ(paths.size(), 5);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].file);
        if (cases[i].placed)
            EXPECT_EQ(readAll(paths[int(i)]), QByteArray::fromStdString((*contents)[i].bytes));
        else
            EXPECT_TRUE(paths[int(i)].isEmpty() || !QFileInfo::exists(paths[int(i)]));
    }
    EXPECT_TRUE(kelmor::testing::filesIn(courseDirectory(), QStringLiteral("*.part")).isEmpty());

    // Neither the token nor a transfer address appears in a log line, the manifest or the
    // texts the student reads.
    std::string token;
    // The token is taken from the calls the site really received and could tie to a login, so the
    // search below looks for the value that was in use.
    for (const MoodleFake::Call &call : moodle->calls()) {
        if (const std::optional<std::string> sent = call.fields.get("wstoken"); sent && !call.login.empty())
            token = *sent;
    }
    // Every text contains the empty string, so without a token the search below would fail for a
    // reason that has nothing to do with a leak.
    ASSERT_FALSE(token.empty());
    QStringList texts = lines;
    // The texts a student may read are searched together with the log lines: the closing message,
    // the recorded error and the state.
    texts << result.value().userMessage() << manifest()->lastError.value_or(QString()) << manifest()->state;
    for (const QString &text : texts) {
        EXPECT_FALSE(text.contains(QString::fromStdString(token))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("pluginfile"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("/moved/"))) << text.toStdString();
    }
}
