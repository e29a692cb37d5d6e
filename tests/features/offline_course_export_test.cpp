// The export of a saved course into its portable archive: a course written with the
// store's own writers, exported and read back with libzip and unzip.

#include "offline_course_fixture.h"

#include "core/auth/session_logout_coordinator.h"
#include "core/storage/app_storage_paths.h"
#include "features/course_archive/offline_course_archive.h"
#include "features/course_archive/offline_course_export.h"
#include "features/offline_courses/course_activity_snapshot.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_course_policy.h"
#include "support/owner_ids.h"
#include "support/printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace kelmor;
using kelmor::testing::runTask;

namespace {

// The exportsFolder() helper spells this number out again in its path, so the two have to change
// together.
constexpr qint64 kExportedCourse = 42;
// Used for the file URLs of module contents, the module links and the forum attachments. The
// attachment URLs in the snapshot only match the content rows because both start from this value.
const QString kExportSite = QStringLiteral("https://eos.kelmor-univ.ru");

// One archive member as a reader gets it: the name decoded from UTF-8 and the bytes after
// decompression.
struct ExportedEntry {
    QString name;
    QByteArray bytes;
};

// Every entry of the archive in its stored order, read back with libzip.
QList<ExportedEntry> readExportedArchive(const QString &path)
{
    // Stored order matters to the callers: the tests address entries by position, for example the
    // manifest at index 6 and the README at index 7.
    QList<ExportedEntry> entries;
    int code = 0;
    // ZIP_CHECKCONS makes libzip run stricter consistency checks while opening, so an archive with
    // contradictory headers fails here instead of being read leniently.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is
    // recorded here and the early return below is written out by hand.
    EXPECT_NE(archive, nullptr) << code;
    if (!archive)
        return entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // Every member is expected to be deflated, including tiny ones such as the five-byte
        // notes.
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
        // The size in the stat is the uncompressed one, so a single read fills the buffer with the
        // whole member: 3000 bytes for a.pdf, however few it takes when packed.
        QByteArray bytes(static_cast<qsizetype>(stat.size), '\0');
        zip_file_t *file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        // zip_fread returns the number of bytes read or -1, so this one comparison catches both a
        // short read and a decompression error.
        EXPECT_EQ(zip_fread(file, bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
        zip_fclose(file);
        entries.append({QString::fromUtf8(stat.name), bytes});
    }
    // Closes the archive without writing anything back, which is all a read-only handle needs.
    zip_discard(archive);
    return entries;
}

// Finds the first entry with this name and parses it. A name that is not found records a test
// failure; bytes that do not parse give a null Json without one, and the caller's next lookup by
// key then throws.
Json exportedJson(const QList<ExportedEntry> &entries, const QString &name)
{
    for (const ExportedEntry &entry : entries) {
        if (entry.name == name)
            return json::parse(entry.bytes).value_or(Json());
    }
    ADD_FAILURE() << "no entry " << name;
    return Json();
}

// Adds an exporter to the base fixture, along with helpers that build a course in the store and
// export it. The tests go through saveFixtureCourse() and then exportCourse(); leaving out the
// first gives the refusal for an unsaved course.
class OfflineCourseExportTest : public kelmor::testing::OfflineCourseFixture {
protected:
    void SetUp() override
    {
        // The base has to run first, because the exporter is built from its repository and scope.
        OfflineCourseFixture::SetUp();
        exporter = std::make_shared<OfflineCourseExportService>(repository, scope);
    }

    // Creates the parent folders, replaces a file that is already there and returns the full path
    // for use as a content's localPath. The file is closed when the function returns, so the bytes
    // are on disk before an export looks for them.
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = dir.filePath(QStringLiteral("saved/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Builds one content row. The filepath has to begin and end with a slash, since it is joined
    // directly to the filename: "/sub/" and "short.bin" give ".../9/sub/short.bin". The size is
    // what the row claims and need not match the file on disk; the wrong-sized case relies on
    // that.
    static OfflineModuleContent content(const QString &type, const QString &filepath, const QString &filename,
                                        qint64 size, std::optional<QString> localPath)
    {
        OfflineModuleContent item;
        item.type = type;
        item.filename = filename;
        item.filepath = filepath;
        item.filesize = size;
        // Both kinds of URL carry a token so that the tests can search the archive for it. In the
        // external link the token stands before another parameter, so removing it must still leave
        // "?id=5".
        item.fileurl = type == u"url" ? QStringLiteral("https://drive.example/doc?token=SECRET&id=5")
                                      : kExportSite + QStringLiteral("/webservice/pluginfile.php/9") + filepath + filename +
                                            QStringLiteral("?token=SECRET");
        // No value means nothing was ever downloaded, as for a link. A path to a file that does
        // not exist is a different case, used for gone.pdf.
        item.localPath = std::move(localPath);
        item.mimetype = QStringLiteral("application/octet-stream");
        item.timecreated = 100;
        item.timemodified = 200;
        return item;
    }

    // Builds one module row whose link is made from the modname and id. The instance is a separate
    // number: it is what ties assignment 131 in the manifest to module 13.
    static OfflineModuleItem module(qint64 id, qint64 instance, const QString &modname, const QString &name,
                                    QList<OfflineModuleContent> contents)
    {
        OfflineModuleItem item;
        item.moduleId = id;
        item.instance = instance;
        item.modname = modname;
        item.name = name;
        item.modicon = QString();
        item.userVisible = true;
        item.url = kExportSite + QStringLiteral("/mod/") + modname + QStringLiteral("/view.php?id=") + QString::number(id);
        item.contents = std::move(contents);
        return item;
    }

    // Section 1 "Week: 1?" holds a resource with a saved file, two names differing in case,
    // a missing file, a wrong-sized file and a link; section 2 "CON" holds a forum whose
    // private reply has an attachment.
    void saveFixtureCourse()
    {
        // The saved files that reach the archive hold 3000 + 5 + 5 + 6 = 3016 bytes. The size
        // limits tested further down are tuned to these lengths, so a change here moves them too.
        const QString good = writeFile(QStringLiteral("a.pdf"), QByteArray(3000, 'a'));
        const QString upper = writeFile(QStringLiteral("Notes.PDF"), "upper");
        const QString lower = writeFile(QStringLiteral("notes.pdf"), "lower");
        // Two bytes on disk against the 99 claimed by the content row, so the export must treat
        // this file as not saved.
        const QString shortFile = writeFile(QStringLiteral("short.bin"), "12");
        const QString publicAttachment = writeFile(QStringLiteral("pub.txt"), "public");
        const QString privateAttachment = writeFile(QStringLiteral("priv.txt"), "private");

        OfflineCourse row;
        row.courseId = kExportedCourse;
        row.fullname = QStringLiteral("(ИВТ-21) Базы данных");
        row.shortname = QStringLiteral("БД");
        row.summary = QStringLiteral("<p>Курс о <b>SQL</b></p>");
        // Two objects that keep the name under different keys and a bare number. The export should
        // take a name from each object and drop the number, leaving two contacts.
        row.contactsJson = QStringLiteral(R"([{"username": "Иванов И. И."}, {"fullname": "Петров"}, 5])");
        row.downloadedAt = DateTime::local(2026, 3, 1);
        OfflineCourseSection first;
        first.sectionId = 100;
        first.section = 1;
        // The colon and the question mark are not allowed in Windows file names; in archive paths
        // both become underscores, giving "01_Week_ 1_".
        first.name = QStringLiteral("Week: 1?");
        first.summary = QString();
        first.userVisible = true;
        // The order of these contents is the order of the file records checked later: three saved
        // files, then the absent one, the wrong-sized one and the link.
        first.modules = {module(11, 111, QStringLiteral("resource"), QStringLiteral("Slides"),
                                {content(QStringLiteral("file"), QStringLiteral("/"), QStringLiteral("a.pdf"), 3000, good),
                                 content(QStringLiteral("file"), QStringLiteral("/"), QStringLiteral("Notes.PDF"), 5, upper),
                                 content(QStringLiteral("file"), QStringLiteral("/"), QStringLiteral("notes.pdf"), 5, lower),
                                 content(QStringLiteral("file"), QStringLiteral("/"), QStringLiteral("gone.pdf"), 9,
                                         dir.filePath(QStringLiteral("saved/gone.pdf"))),
                                 content(QStringLiteral("file"), QStringLiteral("/sub/"), QStringLiteral("short.bin"), 99,
                                         shortFile),
                                 content(QStringLiteral("url"), QStringLiteral("/"), QStringLiteral("Drive"), 0,
                                         std::nullopt)}),
                         module(13, 131, QStringLiteral("assign"), QString(), {})};
        // The second module list is what shows that numbering restarts in each section: the forum
        // gets "01_" again.
        OfflineCourseSection second;
        second.sectionId = 200;
        second.section = 2;
        // A reserved device name on Windows. Its folder becomes "_CON" after the number, hence
        // "02__CON", while the heading in COURSE.md keeps the plain name.
        second.name = QStringLiteral("CON");
        second.summary = QStringLiteral("<i>Форум</i>");
        second.userVisible = true;
        // Nothing in these rows marks priv.txt as private. Only the forum snapshot written below
        // ties it to a private reply, so the export has to consult the snapshot to leave the file
        // out.
        second.modules = {module(12, 121, QStringLiteral("forum"), QStringLiteral("Обсуждение"),
                                 {content(QStringLiteral("file"), QStringLiteral("/"), QStringLiteral("pub.txt"), 6,
                                          publicAttachment),
                                  content(QStringLiteral("file"), QStringLiteral("/"), QStringLiteral("priv.txt"), 7,
                                          privateAttachment)})};
        row.sections = {first, second};
        // A failed ASSERT here returns from this helper only, not from the test that called it.
        ASSERT_TRUE(repository->saveCourse(row, session()));

        // The manifest is stored apart from the course row and supplies what the row lacks:
        // grades, assignments, completion, descriptions and extracted text. The export has to join
        // the two.
        OfflineCourseManifest manifest;
        manifest.courseId = kExportedCourse;
        manifest.fullname = row.fullname.value();
        manifest.state = QStringLiteral("partial");
        manifest.completedAt = DateTime::local(2026, 3, 2, 10, 0);
        // An hour later than completedAt, so the "11:00" in COURSE.md shows which of the two times
        // is printed as the snapshot date.
        manifest.learningStateCheckedAt = DateTime::local(2026, 3, 2, 11, 0);
        // The grades here, the assignment's progress and the module's completionData are the
        // personal learning state. Each is left out of a plain export and kept in a personal one.
        manifest.grades = {Json{{"cmid", 13}, {"itemname", "Задание"}, {"graderaw", 5}}};
        manifest.assignments = {Json{{"id", 131}, {"intro", "<p>Сделать</p>"}, {"duedate", 1700000000},
                                     {"progress", {{"status", "submitted"}}}}};
        manifest.learningStateWarnings = {QStringLiteral("Оценки неполные")};
        // Covers only section 100 and module 11. The second section and the other modules have no
        // counterpart here, yet they must still be exported from the row.
        manifest.sections = {Json{{"id", 100},
                                  {"modules", Json::array({Json{{"id", 11},
                                                                {"url", json::toStd(kExportSite + "/mod/resource/view.php?id=11")},
                                                                {"description", "<p>Слайды</p>"},
                                                                {"completionData", {{"state", 1}}},
                                                                {"contents", Json::array({Json{{"filename", "a.pdf"},
                                                                                               {"filepath", "/"},
                                                                                               {"content", "текст"}}})}}})}}};
        ASSERT_TRUE(OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStudent), scope->generation(), manifest, [] {}).isOk());

        // The snapshot of module 12. Its first post is public; the second has "privatereplyto" set
        // and must vanish together with its attachment. The picture URL in the first post must go
        // as well.
        CourseActivitySnapshot forum;
        forum.moduleId = 12;
        forum.instance = 121;
        forum.kind = QStringLiteral("forum");
        forum.state = QStringLiteral("complete");
        // Together with a filename this gives the same URL that content() builds for a file in the
        // root folder, so an attachment and its file record describe the same file.
        const std::string base = json::toStd(kExportSite + QStringLiteral("/webservice/pluginfile.php/9/"));
        forum.data = {{"intro", "Форум"},
                      {"discussions",
                       Json::array({Json{{"discussion", 1},
                                         {"posts",
                                          Json::array({Json{{"id", 1},
                                                            {"parent", 0},
                                                            {"userpictureurl", "https://eos.kelmor-univ.ru/pic.png"},
                                                            {"attachments", Json::array({Json{{"filename", "pub.txt"},
                                                                                              {"filepath", "/"},
                                                                                              {"fileurl", base + "pub.txt?token=SECRET"}}})}},
                                                       Json{{"id", 2},
                                                            {"parent", 1},
                                                            {"privatereplyto", 7},
                                                            {"attachments", Json::array({Json{{"filename", "priv.txt"},
                                                                                              {"filepath", "/"},
                                                                                              {"fileurl", base + "priv.txt?token=SECRET"}}})}}})}}})}};
        ASSERT_TRUE(CourseActivityStore::write(*scope, session(), kExportedCourse, forum).isOk());
    }

    // The name passed here differs from the saved row by a colon. That shows where each text comes
    // from: the archive's file name follows this Course, while the README and COURSE.md follow the
    // row.
    OfflineCourseExportResult exportCourse(bool personal, QList<double> *progress = nullptr)
    {
        Course course;
        course.id = kExportedCourse;
        course.fullname = QStringLiteral("(ИВТ-21) Базы: данных");
        // Stays an empty function when no list is given, so these exports also cover a caller that
        // does not want progress.
        std::function<void(double)> onProgress;
        if (progress)
            onProgress = [progress](double fraction) { progress->append(fraction); };
        OfflineCourseExportResult result = runTask(exporter->exportCourse(course, personal, onProgress));
        // Runs events still queued after the task, so that the caller's checks come after them.
        kelmor::testing::drainEvents();
        return result;
    }

    QString exportsFolder() const
    {
        return getOwnerCourseExportsDirectory(kelmor::testing::ownerOf(kStudent), false).value() + QStringLiteral("/42/exports");
    }

    std::shared_ptr<OfflineCourseExportService> exporter;
};

// Exports without personal state and then checks the result from the outside in: file name, entry
// list, manifest, forum fragments, the two texts and finally a second zip reader.
TEST_F(OfflineCourseExportTest, ArchiveHoldsTheCourseInOrderWithoutPrivateRepliesOrTokens)
{
    saveFixtureCourse();
    QList<double> progress;
    const OfflineCourseExportResult exported = exportCourse(false, &progress);
    ASSERT_TRUE(exported.isOk());
    const QString path = exported.value();
    // The group in parentheses at the start of the course name is dropped and the colon becomes an
    // underscore.
    EXPECT_EQ(path, exportsFolder() + QStringLiteral("/Базы_ данных-offline.zip"));
    // An exact list rather than a lookup, so a leftover working file in the folder would fail the
    // test too.
    EXPECT_EQ(QDir(exportsFolder()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);

    const QList<ExportedEntry> entries = readExportedArchive(path);
    QStringList names;
    for (const ExportedEntry &entry : entries) {
        names << entry.name;
        // The search runs over decompressed bytes, so it covers the JSON and text members as well
        // as the materials. Entry names are covered by the exact list below.
        EXPECT_EQ(entry.bytes.indexOf("SECRET"), -1) << entry.name;
        EXPECT_EQ(entry.bytes.indexOf("priv.txt"), -1) << entry.name;
        EXPECT_EQ(entry.bytes.indexOf("pic.png"), -1) << entry.name;
    }
    // Materials come first, then activity fragments, the manifest and the two texts. "notes.pdf"
    // differs from "Notes.PDF" only in case and would overwrite it on a case-insensitive disk, so
    // it gets " (2)". The absent and the wrong-sized file have no entry.
    EXPECT_EQ(names, (QStringList{
                         QStringLiteral("course/01_Week_ 1_/01_Slides/files/a.pdf"),
                         QStringLiteral("course/01_Week_ 1_/01_Slides/files/Notes.PDF"),
                         QStringLiteral("course/01_Week_ 1_/01_Slides/files/notes (2).pdf"),
                         QStringLiteral("course/02__CON/01_Обсуждение/files/pub.txt"),
                         QStringLiteral("activities/12/0.json"),
                         QStringLiteral("activities/12/1.json"),
                         QStringLiteral("course_manifest.json"),
                         QStringLiteral("README.txt"),
                         QStringLiteral("COURSE.md"),
                     }));
    EXPECT_EQ(entries[0].bytes, QByteArray(3000, 'a'));
    // The renamed entry must carry its own bytes and not those of the file it collided with.
    EXPECT_EQ(entries[2].bytes, QByteArray("lower"));

    const Json manifest = exportedJson(entries, QStringLiteral("course_manifest.json"));
    // Compares raw text because looking up keys in the parsed manifest would show neither the
    // two-space indentation nor that the format keys come first.
    EXPECT_TRUE(entries[6].bytes.startsWith("{\n  \"format\": \"kelmor-offline-course\",\n  \"formatVersion\": 2,"));
    EXPECT_EQ(manifest.at("course").at("id"), kExportedCourse);
    EXPECT_EQ(manifest.at("course").at("contacts").size(), 2u);
    // The total is the five files of the resource plus pub.txt; the link and the private
    // attachment are not counted. Of these six, gone.pdf and short.bin are not usable, which
    // leaves four.
    EXPECT_EQ(manifest.at("sync"), (Json{{"state", "partial"}, {"downloadedFiles", 4}, {"totalFiles", 6},
                                         {"lastCheckedAt", nullptr}}));
    EXPECT_EQ(manifest.at("coverage").at("externalLinks"),
              Json::array({Json{{"section", "Week: 1?"}, {"moduleId", 11}, {"module", "Slides"},
                                {"url", "https://drive.example/doc?id=5"}}}));
    const Json &files = manifest.at("sections")[0].at("modules")[0].at("files");
    ASSERT_EQ(files.size(), 6u);
    // Parallel to the contents of the first module, in the same order. A null path means that the
    // record must have no archivePath at all.
    const struct {
        bool available;
        const char *archivePath;
    } expected[] = {{true, "course/01_Week_ 1_/01_Slides/files/a.pdf"},
                    {true, "course/01_Week_ 1_/01_Slides/files/Notes.PDF"},
                    {true, "course/01_Week_ 1_/01_Slides/files/notes (2).pdf"},
                    {false, nullptr},
                    {false, nullptr},
                    {false, nullptr}};
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].at("availableOffline"), expected[i].available) << i;
        // The key itself must be absent for an unavailable file; a null value would not pass.
        EXPECT_EQ(files[i].contains("archivePath"), expected[i].archivePath != nullptr) << i;
        if (expected[i].archivePath) {
            EXPECT_EQ(files[i].at("archivePath"), expected[i].archivePath);
        }
    }
    // This text exists only in the stored manifest, so finding it in the record shows that the
    // manifest's content was joined to the row's file.
    EXPECT_EQ(files[0].at("content"), "текст");
    EXPECT_EQ(files[5].at("downloadable"), false);
    const Json &forumFiles = manifest.at("sections")[1].at("modules")[0].at("files");
    ASSERT_EQ(forumFiles.size(), 1u) << "the private reply's attachment has no record";
    // The structure is one flat list across sections: modules 11 and 13 of the first section, then
    // module 12. Entry 2 is therefore the forum, and its section index counts from zero.
    EXPECT_EQ(manifest.at("structure")[2].at("section").at("index"), 1);

    // Without the personal learning state.
    EXPECT_EQ(manifest.at("learningState").at("grades"), Json::array());
    // Withheld state stays in place as null, while the list of grades above becomes empty.
    EXPECT_EQ(manifest.at("learningState").at("assignments")[0].at("progress"), nullptr);
    EXPECT_EQ(manifest.at("sections")[0].at("modules")[0].at("completionData"), nullptr);
    EXPECT_EQ(manifest.at("privacy").at("personalLearningStateIncluded"), false);

    // The forum's fragments merge back into the public post only.
    const Json activity = manifest.at("activities")[0];
    EXPECT_EQ(activity.at("fragments"), Json::array({"activities/12/0.json", "activities/12/1.json"}));
    // The fragments are passed in the order the manifest lists them. Merging uses the
    // application's own function, so the test also shows that the pieces can be put back together.
    const Json merged = mergeActivityFragments(
        {exportedJson(entries, QStringLiteral("activities/12/0.json")).at("data"),
         exportedJson(entries, QStringLiteral("activities/12/1.json")).at("data")},
        QStringLiteral("forum"));
    ASSERT_EQ(merged.at("discussions")[0].at("posts").size(), 1u);
    // The identity is what links an attachment inside a post to its file record, now that the URL
    // with its token is gone.
    EXPECT_EQ(merged.at("discussions")[0].at("posts")[0].at("attachments")[0].at("fileIdentity"),
              forumFiles[0].at("fileIdentity"));

    const QString readme = QString::fromUtf8(entries[7].bytes);
    EXPECT_TRUE(readme.startsWith(QStringLiteral("Кельмор — экспорт офлайн-курса\n\nКурс: (ИВТ-21) Базы данных\nКод: БД\n"
                                                 "В архиве: 4 из 6 файлов сохранённого снимка.\n\n")));
    const QString index = QString::fromUtf8(entries[8].bytes);
    // The summary appears without its HTML tags, and the contacts are joined with commas whichever
    // key held their names.
    EXPECT_TRUE(index.startsWith(QStringLiteral("# (ИВТ-21) Базы данных\n\nПреподаватели: Иванов И. И., Петров\nКурс о SQL\n\n"
                                                "Снимок данных: 2026-03-02T11:00:00.")))
        << index;
    EXPECT_TRUE(index.contains(QStringLiteral("\n## CON\n\nФорум\n\n### Обсуждение (forum, ID 12)\n\nСодержимое: complete. \n"
                                              "- [Содержимое активности](activities/12/0.json)\n")))
        << index;
    EXPECT_TRUE(index.contains(QStringLiteral("- a.pdf: course/01_Week_ 1_/01_Slides/files/a.pdf\nтекст\n")));
    EXPECT_TRUE(index.contains(QStringLiteral("- gone.pdf: не сохранён\n")));
    EXPECT_TRUE(index.contains(QStringLiteral("- Внешний материал (не скачан): https://drive.example/doc?id=5\n")));
    // Module 13 has no contents and no name; its text comes from the assignment whose id equals
    // the module's instance, 131. The null at the end is the withheld progress.
    EXPECT_TRUE(index.contains(QStringLiteral("\nУсловие задания:\nСделать\nСрок (Unix): 1700000000\nОтправка и оценка: null\n")));
    EXPECT_TRUE(index.endsWith(QStringLiteral("- Оценки неполные\n")));

    QProcess unzip;
    // A second reader, independent of libzip. With -t unzip tests every member without extracting
    // it; the program has to be on the PATH, otherwise the wait below returns false.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), path});
    ASSERT_TRUE(unzip.waitForFinished(-1));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().toStdString();
}

// Exports the same course twice, first without and then with personal state. The second archive
// has the same name, so it has to replace the first.
TEST_F(OfflineCourseExportTest, PersonalLearningStateTravelsOnlyWhenAsked)
{
    saveFixtureCourse();
    ASSERT_TRUE(exportCourse(false).isOk());
    const OfflineCourseExportResult exported = exportCourse(true);
    ASSERT_TRUE(exported.isOk());
    EXPECT_EQ(QDir(exportsFolder()).entryList(QDir::Files).size(), 1) << "the second export replaced the first";
    const QList<ExportedEntry> entries = readExportedArchive(exported.value());
    const Json manifest = exportedJson(entries, QStringLiteral("course_manifest.json"));
    EXPECT_EQ(manifest.at("learningState").at("grades").size(), 1u);
    EXPECT_EQ(manifest.at("learningState").at("assignments")[0].at("progress"), (Json{{"status", "submitted"}}));
    EXPECT_EQ(manifest.at("sections")[0].at("modules")[0].at("completionData"), (Json{{"state", 1}}));
    EXPECT_EQ(manifest.at("privacy").at("personalLearningStateIncluded"), true);
    // COURSE.md is the last entry, and it prints grades and completion as compact JSON.
    const QString index = QString::fromUtf8(entries.last().bytes);
    EXPECT_TRUE(index.contains(QStringLiteral("Оценка: {\"cmid\":13,")));
    EXPECT_TRUE(index.contains(QStringLiteral("Выполнение по Moodle: {\"state\":1}")));
}

// The order of the steps matters: the first refusal needs a store with no course in it, so it has
// to come before saveFixtureCourse().
TEST_F(OfflineCourseExportTest, RefusalsAndFailuresLeaveNoArchive)
{
    // No saved row.
    const OfflineCourseExportResult unsaved = exportCourse(false);
    ASSERT_TRUE(unsaved.isError());
    EXPECT_EQ(std::get<OfflineCourseExportException>(unsaved.error()).message,
              QStringLiteral("Сначала сохраните курс офлайн."));
    // A refused export must also give the lock back, or the next attempt would be told that the
    // course is busy.
    EXPECT_FALSE(OfflineCourseOperationLock::isHeld(kelmor::testing::ownerOf(kStudent), kExportedCourse));

    // Another operation holds the course.
    saveFixtureCourse();
    // The test takes the lock itself, for the same owner and course, to stand in for a running
    // download or export.
    ASSERT_TRUE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(kStudent), kExportedCourse));
    const OfflineCourseExportResult busy = exportCourse(false);
    // Released before the assertions, so that a failing one cannot leave the course locked.
    OfflineCourseOperationLock::release(kelmor::testing::ownerOf(kStudent), kExportedCourse);
    ASSERT_TRUE(busy.isError());
    EXPECT_EQ(std::get<OfflineCourseExportException>(busy.error()).message,
              QStringLiteral("Курс уже загружается или экспортируется."));
    EXPECT_TRUE(QDir(exportsFolder()).entryList(QDir::Files).isEmpty());

    // A material that vanished before the writer reached it: no part file, no archive.
    const QString folder = dir.filePath(QStringLiteral("broken"));
    QDir().mkpath(folder);
    // Calls the writer directly, because the service records an absent file as not saved and would
    // not hand it over. This reproduces a file that disappears between planning and writing.
    ArchiveWorkOrder order;
    order.path = folder + QStringLiteral("/x-offline.zip.part");
    order.files = {{dir.filePath(QStringLiteral("saved/nothing.bin")), QStringLiteral("course/01_a/01_b/files/x")}};
    order.manifest = "{}";
    const std::optional<storage::StoreError> failed = _encodeArchive(order, {});
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->kind, storage::StoreError::Kind::FileSystem);
    // The folder was created for this step alone, so the partly written file would be the only
    // thing in it. Hidden files are included in case it is one.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// First uses the real limit with one oversized file, then lowers the limits one at a time on the
// ordinary fixture course.
TEST_F(OfflineCourseExportTest, ACourseNoImportWouldTakeIsRefusedBeforeItIsWritten)
{
    // 600 MiB of saved material (a sparse file: nothing of it is read) against the
    // import's own limit of 512 MiB.
    const QString large = dir.filePath(QStringLiteral("saved/lecture.mp4"));
    QDir().mkpath(QFileInfo(large).absolutePath());
    {
        // The inner block closes the file before the course is saved and exported.
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(600 * qint64(1048576)));
    }
    OfflineCourse row;
    row.courseId = kExportedCourse;
    row.fullname = QStringLiteral("Видеокурс");
    row.shortname = QStringLiteral("ВК");
    row.summary = QString();
    row.downloadedAt = DateTime::local(2026, 3, 2, 11, 0);
    OfflineCourseSection section;
    section.sectionId = 1;
    section.name = QStringLiteral("Лекции");
    section.summary = QString();
    section.section = 1;
    section.userVisible = true;
    section.modules = {module(11, 1, QStringLiteral("resource"), QStringLiteral("Лекция"),
                              {content(QStringLiteral("file"), QStringLiteral("/"), QStringLiteral("lecture.mp4"),
                                       600 * qint64(1048576), large)})};
    row.sections = {section};
    ASSERT_TRUE(repository->saveCourse(row, session()));
    const OfflineCourseExportResult refused = exportCourse(false);
    ASSERT_TRUE(refused.isError());
    // The message counts 1048576 bytes to a megabyte, so the file created above comes out as
    // exactly 600.0.
    EXPECT_EQ(std::get<OfflineCourseExportException>(refused.error()).message,
              QStringLiteral("Архив курса занял бы не меньше 600.0 МБ, а импорт принимает архивы не больше 512 МБ."));
    EXPECT_TRUE(QDir(exportsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(OfflineCourseOperationLock::isHeld(kelmor::testing::ownerOf(kStudent), kExportedCourse));
    // The fixture course is saved under the same id next, so the large one is removed first.
    ASSERT_TRUE(runTask(repository->deleteCourse(kExportedCourse)).isOk());

    // Every other limit, made small for the fixture course. The materials come to 3036
    // bytes in the archive, which with its headers and texts passes 3100.
    saveFixtureCourse();
    // Each case lowers one field. The size limit 3035 is one byte under the materials' 3036, and
    // both round to 3 KB in the message. Eight entries is one fewer than the nine exported. The
    // first path has 40 characters against 30. The directory case reports 20000, the entry limit
    // it left unchanged.
    const struct {
        const char *name;
        std::function<void(ArchiveImportLimits &)> limit;
        QString refusal; // its beginning
    } cases[] = {
        {"the materials alone pass the size", [](ArchiveImportLimits &l) { l.archiveBytes = 3035; },
         QStringLiteral("Архив курса занял бы не меньше 3 КБ, а импорт принимает архивы не больше 3 КБ.")},
        {"the whole archive passes the size", [](ArchiveImportLimits &l) { l.archiveBytes = 3100; },
         QStringLiteral("Архив курса занял бы не меньше ")},
        {"too many entries", [](ArchiveImportLimits &l) { l.entries = 8; },
         QStringLiteral("В курсе слишком много файлов для одного архива: импорт принимает не больше 8 элементов.")},
        {"too large a directory", [](ArchiveImportLimits &l) { l.directoryBytes = 100; },
         QStringLiteral("В курсе слишком много файлов для одного архива: импорт принимает не больше 20000 элементов.")},
        {"too long a name", [](ArchiveImportLimits &l) { l.nameLength = 30; },
         QStringLiteral("Путь «course/01_Week_ 1_/01_Slides/files/a.pdf» в архиве курса длиннее 30 символов: "
                        "импорт не примет такой архив.")},
        {"too large a manifest", [](ArchiveImportLimits &l) { l.manifestBytes = 100; },
         QStringLiteral("Описание курса заняло бы ")},
        {"too long activity texts", [](ArchiveImportLimits &l) { l.activityTextBytes = 10; },
         QStringLiteral("Тексты активностей курса заняли бы ")},
        {"too many sections", [](ArchiveImportLimits &l) { l.sections = 1; },
         QStringLiteral("В курсе слишком много разделов или элементов для архива: разделов 2 (импорт принимает до 1)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh defaults for each case, so a limit lowered earlier cannot cause a later refusal.
        ArchiveImportLimits limits;
        c.limit(limits);
        // The limits are given to the constructor, so each case needs its own exporter.
        exporter = std::make_shared<OfflineCourseExportService>(repository, scope, limits);
        const OfflineCourseExportResult result = exportCourse(false);
        ASSERT_TRUE(result.isError());
        const QString message = std::get<OfflineCourseExportException>(result.error()).message;
        // Only the beginning is compared, because some messages go on with computed sizes that the
        // table leaves out.
        EXPECT_TRUE(message.startsWith(c.refusal)) << message.toStdString();
        EXPECT_TRUE(QDir(exportsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    exporter = std::make_shared<OfflineCourseExportService>(repository, scope);
    // The same course passes with the default limits, which shows that the refusals came from the
    // lowered ones and that none of them left the course locked.
    EXPECT_TRUE(exportCourse(false).isOk());
}

// Checks the position in the logout order by name: the export service must come directly after the
// chest, with nothing between them.
TEST(OfflineCourseExportOrderTest, TheExportServiceGoesAtLogoutRightAfterTheChest)
{
    const QStringList order = SessionLogoutCoordinator::disposalOrder().afterClients;
    const qsizetype chest = order.indexOf(QStringLiteral("courseChestServiceProvider"));
    // indexOf returns -1 for a name that is not found. Without this check, an absent chest would
    // let an export service at position 0 pass.
    ASSERT_GE(chest, 0);
    EXPECT_EQ(order.indexOf(QStringLiteral("offlineCourseExportServiceProvider")), chest + 1);
}

} // namespace
