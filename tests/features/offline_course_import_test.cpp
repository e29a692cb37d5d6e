// The import of a course archive as a local copy, on a real store and real folders: an
// exported course brought back, the same archive twice, conflicts, a file changed after its
// preview, free space, partial copies, leftovers of earlier attempts, and failures that
// must leave nothing behind.

#include "offline_course_fixture.h"

#include "core/async/stale_session_exception.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/storage/app_storage_paths.h"
#include "features/course_archive/offline_course_archive.h"
#include "features/course_archive/offline_course_export.h"
#include "features/course_archive/offline_course_import.h"
#include "features/offline_courses/course_activity_snapshot.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "support/owner_ids.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>

#include <csignal>
#include <optional>
#include <variant>

using namespace kelmor;
using kelmor::testing::buildZip;
using kelmor::testing::runTask;
using kelmor::testing::ZipEntry;

namespace {

namespace im = offline_course_import_messages;

// A probe that runs `onAsk` (when set) before it answers.
class ScriptedSpace final : public StorageSpace {
public:
    ScriptedSpace() : StorageSpace(nullptr) {}
    // No value stands for free space that cannot be determined, which the importer must refuse
    // just like too little.
    std::optional<qint64> bytes = qint64(1) << 40;
    // Lets a test change the world in the middle of an import, at the moment it asks for free
    // space: the store closes or a logout begins.
    std::function<void()> onAsk;
    QCoro::Task<std::optional<qint64>> availableBytes(QString) const override
    {
        // The hook runs before `bytes` is read, so a change it makes to the answer still counts.
        if (onAsk)
            onAsk();
        co_return bytes;
    }
};

// Turns either kind of failure into one comparable string. The "store: " prefix keeps a store
// error from being taken for an expected refusal message.
QString messageOf(const OfflineCourseFailure &failure)
{
    const auto *refusal = std::get_if<OfflineCourseStorageException>(&failure);
    return refusal ? refusal->message : QStringLiteral("store: ") + std::get<storage::StoreError>(failure).toString();
}

// Success gives an empty string, so one comparison checks both that an import was refused and why,
// and a comparison with QString() checks that it was not refused.
template <typename T>
QString refusalOf(const Result<T, OfflineCourseFailure> &result)
{
    return result ? QString() : messageOf(result.error());
}

// While it lives, a write that would take a file of this process past `bytes` fails with
// EFBIG, as on a full disk (SIGXFSZ ignored, so the write reports it instead of ending the
// process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // The signal is ignored before the limit drops, so no write can meet the lower limit while
        // the signal would still end the process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        // Only the soft limit is lowered. The hard limit stays, since an unprivileged process
        // could not raise it again in the destructor.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Reverses the constructor in the opposite order: the limit goes back up while the signal is
    // still ignored, then the earlier handler returns.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // A copy would restore the limit when it is destroyed, while the original still means to hold
    // it down.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
};

// A manifest of one module whose files are the given records, no activities.
Json manifestWithFiles(const Json &files)
{
    // The explicit Json::array calls matter, because a bare brace list of pairs that start with a
    // string becomes an object. Tests rely on some of these values: module 30 appears in the local
    // addresses of imported files, and the one warning must come back after the importer's own.
    return Json{{"format", "kelmor-offline-course"},
                {"formatVersion", 2},
                {"exportedAt", "2026-03-01T10:00:00"},
                {"course", {{"id", 7}, {"fullname", "Сети"}, {"shortname", "NET"}}},
                {"sections", Json::array({Json{{"id", 3},
                                               {"name", "One"},
                                               {"modules", Json::array({Json{{"id", 30},
                                                                             {"instance", 300},
                                                                             {"modname", "resource"},
                                                                             {"name", "Docs"},
                                                                             {"files", files}}})}}})},
                {"learningState", {{"warnings", Json::array({"старый снимок"})}}}};
}

// Runs the importer on the same object store as the base fixture but through a repository of its
// own. Tests can take the store away from the importer and still read the rows through the base
// fixture's `repository`.
class OfflineCourseImportTest : public kelmor::testing::OfflineCourseFixture {
protected:
    void SetUp() override
    {
        OfflineCourseFixture::SetUp();
        probe = std::make_shared<ScriptedSpace>();
        // The store is handed out by a callback and not as a pointer, so a change of `storeOpen`
        // takes effect even in the middle of an import.
        importer = std::make_shared<OfflineCourseImportService>(
            std::make_shared<OfflineCourseRepository>([this]() { return storeOpen ? objectStore : nullptr; }, scope), scope,
            probe);
    }

    // `name` is relative to the temporary directory. Truncate lets a second write under the same
    // name replace the file, which is how tests alter an archive after its preview.
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    // A saved course 42 with a file and a forum's saved discussion, exported.
    QString exportedArchive()
    {
        const QString saved = writeFile(QStringLiteral("saved/a.pdf"), "PDF bytes");
        OfflineModuleContent file;
        file.type = QStringLiteral("file");
        file.filename = QStringLiteral("a.pdf");
        file.filepath = QStringLiteral("/");
        // The size must agree with the nine characters of "PDF bytes" written above.
        file.filesize = 9;
        file.fileurl = QStringLiteral("https://eos.kelmor-univ.ru/webservice/pluginfile.php/9/a.pdf");
        file.localPath = saved;
        file.mimetype = QStringLiteral("application/pdf");
        file.timecreated = 1;
        file.timemodified = 2;
        // A copy of the file record that becomes an outside link. It has no local path, and its
        // type keeps it out of the file counts: the preview of this archive reports one file, not
        // two.
        OfflineModuleContent link = file;
        link.type = QStringLiteral("url");
        link.filename = QStringLiteral("Drive");
        link.fileurl = QStringLiteral("https://drive.example/doc");
        link.localPath = std::nullopt;
        OfflineModuleItem resource;
        resource.moduleId = 11;
        resource.instance = 111;
        resource.modname = QStringLiteral("resource");
        resource.modicon = QString();
        resource.name = QStringLiteral("Slides");
        resource.userVisible = true;
        resource.contents = {file, link};
        // Copies the flags of the resource, so its contents must be cleared below or the forum
        // would carry the same PDF.
        OfflineModuleItem forum = resource;
        forum.moduleId = 12;
        forum.instance = 121;
        forum.modname = QStringLiteral("forum");
        forum.name = QStringLiteral("Форум");
        forum.contents = {};
        OfflineCourseSection section;
        section.sectionId = 100;
        section.section = 1;
        section.name = QStringLiteral("Неделя 1");
        section.summary = QString();
        section.userVisible = true;
        section.modules = {resource, forum};
        OfflineCourse row;
        row.courseId = 42;
        row.fullname = QStringLiteral("Базы данных");
        row.shortname = QStringLiteral("БД");
        row.summary = QString();
        row.downloadedAt = DateTime::local(2026, 3, 1);
        row.sections = {section};
        EXPECT_TRUE(repository->saveCourse(row, session()));
        CourseActivitySnapshot activity;
        // Module and instance numbers repeat those of the forum module above, which ties the saved
        // discussion to it.
        activity.moduleId = 12;
        activity.instance = 121;
        activity.kind = QStringLiteral("forum");
        activity.state = QStringLiteral("complete");
        activity.data = {{"intro", "Форум"},
                         {"discussions", Json::array({Json{{"discussion", 1}, {"posts", Json::array({Json{{"id", 1}, {"message", "Привет"}}})}}})}};
        EXPECT_TRUE(CourseActivityStore::write(*scope, session(), 42, activity).isOk());

        OfflineCourseExportService exporter(repository, scope);
        Course course;
        course.id = 42;
        course.fullname = QStringLiteral("Базы данных");
        const OfflineCourseExportResult exported = runTask(exporter.exportCourse(course, false));
        EXPECT_TRUE(exported.isOk());
        // A failed export has already been recorded by the EXPECT above; the empty path then makes
        // the caller's next step fail too.
        return exported ? exported.value() : QString();
    }

    // On failure the test is marked as failed and goes on with an empty preview, because a
    // function that returns a value cannot use ASSERT.
    CourseArchivePreview inspect(const QString &path)
    {
        CourseArchivePreviewResult preview = runTask(importer->inspect(path));
        EXPECT_TRUE(preview.isOk()) << refusalOf(preview).toStdString();
        return preview ? preview.value() : CourseArchivePreview();
    }

    // The archive is read again from `path`, while `preview` says what it was when it was
    // inspected. Passing an older preview is how a test shows the importer a file that has changed
    // since.
    OfflineCourseImportResult importArchive(const QString &path, const CourseArchivePreview &preview)
    {
        return runTask(importer->importArchive(path, preview));
    }

    QString coursesFolder() const { return getOwnerOfflineCoursesDirectory(kelmor::testing::ownerOf(kStudent), false).value() + QStringLiteral("/courses"); }
    QString courseFolder(qint64 id) const { return coursesFolder() + u'/' + QString::number(id); }

    // Every path under the courses folder, relative, sorted.
    QStringList coursesTree() const
    {
        // Hidden entries are asked for because staging folders start with a dot (".import-");
        // without that flag a forgotten one would go unnoticed. Links are listed but not entered.
        // A folder that does not exist gives an empty list.
        QStringList found;
        QDirIterator it(coursesFolder(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(coursesFolder()).relativeFilePath(it.next());
        // Directory iteration promises no order, and the tests compare whole lists.
        found.sort();
        return found;
    }

    // The manifest goes in after the materials. With the default name, each call replaces the
    // archive of the call before, so a test that needs two archives at once must name one of them.
    QString craftedArchive(const Json &manifest, const QList<ZipEntry> &materials = {}, const QString &name = QStringLiteral("crafted.zip"))
    {
        QList<ZipEntry> entries = materials;
        entries.append(ZipEntry{.name = "course_manifest.json", .data = json::dumpIndented(manifest)});
        return writeFile(name, buildZip(entries));
    }

    // The importer holds this same object, so tests can change its answer or its hook after SetUp.
    std::shared_ptr<ScriptedSpace> probe;
    std::shared_ptr<OfflineCourseImportService> importer;
    bool storeOpen = true;
};

TEST_F(OfflineCourseImportTest, ExportedCourseImportsBackAndTheSameArchiveTwiceWritesNothing)
{
    const QString archive = exportedArchive();
    // The tree already holds what saving and exporting course 42 left there. It is the baseline
    // for the check that a preview writes nothing.
    const QStringList saved = coursesTree();
    const CourseArchivePreview preview = inspect(archive);
    EXPECT_EQ(preview.fullname(), QStringLiteral("Базы данных"));
    EXPECT_EQ(preview.savedFiles(), 1);
    EXPECT_EQ(preview.totalFiles(), 1);
    EXPECT_FALSE(preview.hasPersonalData());
    // The local id is derived from the fingerprint of the archive file. The same bytes therefore
    // lead to the same id, which is how a second import finds the first.
    EXPECT_EQ(preview.localId(), archiveLocalId(archiveFingerprint(archive).value()).value());
    EXPECT_EQ(coursesTree(), saved) << "inspect writes nothing";

    const OfflineCourseImportResult imported = importArchive(archive, preview);
    ASSERT_TRUE(imported.isOk()) << refusalOf(imported).toStdString();
    const OfflineCourse &row = imported.value();
    const qint64 id = preview.localId();
    EXPECT_EQ(row.courseId.value(), id);
    EXPECT_EQ(row.fullname.value(), QStringLiteral("Базы данных"));
    ASSERT_EQ(row.sections.size(), 1);
    const OfflineModuleItem &slides = row.sections[0].modules[0];
    ASSERT_EQ(slides.contents.size(), 2);
    const OfflineModuleContent &pdf = slides.contents[0];
    // An imported file drops its site address and gets one made of the local id, the module and
    // its position: the first content of module 11 ends in /11/0. An outside link keeps its own
    // address.
    EXPECT_EQ(pdf.fileurl.value(), QStringLiteral("local-course://%1/11/0").arg(id));
    ASSERT_TRUE(pdf.localPath.has_value());
    // The copy must lie in the folder of the imported course. The original in "saved" belongs to
    // course 42 and may go away with it.
    EXPECT_EQ(pdf.localPath->left(courseFolder(id).size()), courseFolder(id));
    QFile copied(*pdf.localPath);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), "PDF bytes");
    EXPECT_EQ(slides.contents[1].fileurl.value(), QStringLiteral("https://drive.example/doc"));
    EXPECT_FALSE(slides.contents[1].localPath.has_value());

    // Read back through the repository, to show that the returned row is also what was stored.
    const std::optional<OfflineCourse> stored = repository->getCourse(id).value();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->sections, row.sections);
    const std::optional<OfflineCourseManifest> manifest = OfflineCourseManifestStore::read(id, scope->generation(), kelmor::testing::ownerOf(kStudent)).value();
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->importFingerprint, preview.fingerprint());
    EXPECT_EQ(manifest->state, QStringLiteral("complete"));
    // The imported course lives under its own id, and the manifest keeps the id it had where it
    // was exported.
    EXPECT_EQ(manifest->sourceCourseId, 42);
    ASSERT_FALSE(manifest->learningStateWarnings.isEmpty());
    EXPECT_EQ(manifest->learningStateWarnings.first(), QString::fromUtf16(im::importedWarning));
    ASSERT_EQ(manifest->activities.size(), 1);
    // The manifest lists the activity without its data. The discussion itself is in the activity
    // store, under the new course id and the unchanged module id 12.
    EXPECT_FALSE(manifest->activities[0].contains("data"));
    const std::optional<CourseActivitySnapshot> forum = CourseActivityStore::read(session(), id, 12).value();
    ASSERT_TRUE(forum.has_value());
    EXPECT_EQ(forum->data["discussions"][0]["posts"][0]["message"], "Привет");

    const QStringList tree = coursesTree();
    EXPECT_FALSE(tree.join(u' ').contains(QStringLiteral(".import-"))) << tree.join(u' ').toStdString();
    const OfflineCourseImportResult again = importArchive(archive, preview);
    ASSERT_TRUE(again.isOk());
    // The second import returns the row already stored instead of building another.
    EXPECT_EQ(again.value(), stored.value());
    EXPECT_EQ(coursesTree(), tree);
    // Course 42, which was exported, and its one imported copy.
    EXPECT_EQ(repository->listCourses().value().size(), 2);
}

TEST_F(OfflineCourseImportTest, RefusalsLeaveNoStagingFolderCourseFolderOrRow)
{
    const Json files = Json::array({Json{{"type", "file"}, {"filename", "a.txt"}, {"availableOffline", true},
                                         {"downloadable", true}, {"archivePath", "m/a.txt"}, {"filesize", 3}}});
    // The preview is taken once from this archive and reused by the rows below, so they depend on
    // the same materials being zipped to the same bytes each time.
    const QString archive = craftedArchive(manifestWithFiles(files), {ZipEntry{.name = "m/a.txt", .data = "abc"}});
    const CourseArchivePreview preview = inspect(archive);
    const qint64 id = preview.localId();

    struct Row {
        const char *name;
        std::function<void()> arrange;
        QString message;
    };
    // Each row spoils one thing and names the refusal it must cause. For the row with too little
    // space, the need is the three bytes of "abc" on top of a floor of 16777216, so 16777218 is
    // one byte short.
    const QList<Row> rows{
        {"the archive is already being imported",
         [&] { OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(kStudent), id); }, QString::fromUtf16(offline_course_busy_messages::import)},
        {"the store is not open", [&] { storeOpen = false; }, QString::fromUtf16(im::storeNotReady)},
        {"free space unknown", [&] { probe->bytes = std::nullopt; }, QString::fromUtf16(im::noSpace)},
        {"free space too small", [&] { probe->bytes = 16777216 + 2; }, QString::fromUtf16(im::noSpace)},
        {"the file changed after the preview",
         [&] { craftedArchive(manifestWithFiles(files), {ZipEntry{.name = "m/a.txt", .data = "abd"}}); },
         QString::fromUtf16(course_archive_messages::changed)},
        {"a material's checksum is wrong",
         [&] { craftedArchive(manifestWithFiles(files), {ZipEntry{.name = "m/a.txt", .data = "abc", .crc = 5}}); },
         QString::fromUtf16(course_archive_messages::checksum)},
        {"a leftover course folder of another archive",
         [&] {
             // The planted folder has a manifest with another fingerprint and no row in the store.
             // It is not a remnant of this archive, so the importer must refuse and leave it
             // alone.
             OfflineCourseManifest other;
             other.courseId = id;
             other.importFingerprint = QStringLiteral("other");
             // ASSERT leaves just this lambda when it fails; the loop below still goes on with the
             // row.
             ASSERT_TRUE(OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStudent), scope->generation(), other, [] {}).isOk());
         },
         QString::fromUtf16(im::leftoverConflict)},
        {"the store closes before the row is written",
         [&] { probe->onAsk = [&] { storeOpen = false; }; }, QString::fromUtf16(im::storeNotReady)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Undoes what the previous row arranged: its folders, the closed store, the changed space
        // and hook, and the altered archive. The order matters, since `arrange` must come after
        // the reset.
        QDir(coursesFolder()).removeRecursively();
        storeOpen = true;
        probe->bytes = qint64(1) << 40;
        probe->onAsk = {};
        craftedArchive(manifestWithFiles(files), {ZipEntry{.name = "m/a.txt", .data = "abc"}});
        row.arrange();
        // Taken after `arrange`, so a folder that a row plants counts as already there and must
        // survive the refusal.
        const QStringList before = coursesTree();
        CourseArchivePreview current = preview;
        // With the old preview the altered archive would be refused as changed, and the import
        // would never get as far as the checksum.
        if (QString::fromUtf8(row.name).contains(QStringLiteral("checksum")))
            current = inspect(archive); // the preview does not decompress materials
        const OfflineCourseImportResult result = importArchive(archive, current);
        EXPECT_EQ(refusalOf(result), row.message);
        EXPECT_EQ(coursesTree(), before);
        // Opened again for the next steps; the row is looked up through the base fixture's
        // repository, which does not depend on this flag.
        storeOpen = true;
        EXPECT_FALSE(repository->getCourse(id).value().has_value());
        // The first row takes this lock itself and nothing else gives it back. Left held, it would
        // make the following rows fail as busy instead of for their own reason.
        OfflineCourseOperationLock::release(kelmor::testing::ownerOf(kStudent), id);
    }
}

TEST_F(OfflineCourseImportTest, AManifestThatCannotBeWrittenFailsTheImportAndLosesNothing)
{
    // An earlier import stays as it was.
    const QString earlier = craftedArchive(manifestWithFiles(Json::array()), {}, QStringLiteral("earlier.zip"));
    const CourseArchivePreview earlierPreview = inspect(earlier);
    ASSERT_TRUE(importArchive(earlier, earlierPreview).isOk());
    // The baseline includes the earlier import, so the comparison below shows both that the failed
    // attempt is cleared away and that the earlier copy is untouched.
    const QStringList tree = coursesTree();

    const Json files = Json::array({Json{{"type", "file"}, {"filename", "a.txt"}, {"availableOffline", true},
                                         {"downloadable", true}, {"archivePath", "m/a.txt"}, {"filesize", 3}}});
    const QString archive = craftedArchive(manifestWithFiles(files), {ZipEntry{.name = "m/a.txt", .data = "abc"}});
    const CourseArchivePreview preview = inspect(archive);
    // Declared outside the block so that the result outlives the limit. The checks then run with
    // normal file sizes, as the limit holds for the whole process.
    std::optional<OfflineCourseImportResult> result;
    {
        // The material fits; the manifest, written after the course folder is in place, does not.
        const FileSizeLimit full(64);
        result = importArchive(archive, preview);
    }
    ASSERT_TRUE(result->isError());
    // The failure must arrive as a store error and not as one of the importer's refusals, since
    // nothing is wrong with the archive.
    EXPECT_TRUE(std::holds_alternative<storage::StoreError>(result->error())) << refusalOf(*result).toStdString();
    EXPECT_EQ(coursesTree(), tree) << "neither the staging folder nor the moved course folder stays";
    EXPECT_FALSE(repository->getCourse(preview.localId()).value().has_value());
    EXPECT_TRUE(repository->getCourse(earlierPreview.localId()).value().has_value());
    // The lock must be given back on failure as well, or the second attempt below would be refused
    // as busy.
    EXPECT_FALSE(OfflineCourseOperationLock::isHeld(kelmor::testing::ownerOf(kStudent), preview.localId()));
    EXPECT_TRUE(QFile::exists(archive));

    // With room again the same archive imports.
    const OfflineCourseImportResult again = importArchive(archive, preview);
    // The preview from before the failure still serves, because the archive file was not touched.
    ASSERT_TRUE(again.isOk()) << refusalOf(again).toStdString();
    EXPECT_TRUE(QFile::exists(courseFolder(preview.localId()) + QStringLiteral("/course_manifest.json")));
}

TEST_F(OfflineCourseImportTest, ConflictWithAnotherCopyOfTheSameIdWritesNothing)
{
    const QString archive = craftedArchive(manifestWithFiles(Json::array()));
    const CourseArchivePreview preview = inspect(archive);
    // A row that some other copy holds under the id of this archive, with no course folder or
    // manifest to show that it came from the same file. The importer cannot take it for its own
    // earlier work, so it must neither replace it nor return it as a success.
    OfflineCourse row;
    row.courseId = preview.localId();
    row.fullname = QStringLiteral("Чужая копия");
    row.shortname = QString();
    row.summary = QString();
    row.downloadedAt = DateTime::local(2026, 1, 1);
    ASSERT_TRUE(repository->saveCourse(row, session()));
    const OfflineCourseImportResult result = importArchive(archive, preview);
    EXPECT_EQ(refusalOf(result), QString::fromUtf16(im::conflict));
    EXPECT_EQ(repository->getCourse(preview.localId()).value()->fullname.value(), QStringLiteral("Чужая копия"));
    EXPECT_TRUE(coursesTree().isEmpty() || coursesTree() == QStringList{});
}

TEST_F(OfflineCourseImportTest, PartialCopyKeepsLinksAndNeedsTheSixteenMiBFloor)
{
    // Four records, three of them files. The archive holds a.txt; b.txt and c.txt could be
    // downloaded but were not saved; the link is not a file at all. That gives the 1 downloaded
    // and 2 failed files checked below, and the state "partial".
    const Json files = Json::array({
        Json{{"type", "file"}, {"filename", "a.txt"}, {"availableOffline", true}, {"downloadable", true}, {"archivePath", "m/a.txt"}},
        Json{{"type", "file"}, {"filename", "b.txt"}, {"downloadable", true}},
        Json{{"type", "file"}, {"filename", "c.txt"}, {"downloadable", true}},
        Json{{"type", "url"}, {"filename", "Drive"}, {"url", "https://drive.example/x"}},
    });
    // The saved file is empty on purpose. Nothing needs unpacking, so the floor alone decides:
    // 16777215 free bytes are refused and 16777216 are enough.
    const QString archive = craftedArchive(manifestWithFiles(files), {ZipEntry{.name = "m/a.txt", .data = ""}});
    const CourseArchivePreview preview = inspect(archive);
    EXPECT_EQ(preview.unpackedBytes(), 0);
    probe->bytes = 16777215;
    EXPECT_EQ(refusalOf(importArchive(archive, preview)), QString::fromUtf16(im::noSpace));
    probe->bytes = 16777216;
    const OfflineCourseImportResult imported = importArchive(archive, preview);
    ASSERT_TRUE(imported.isOk()) << refusalOf(imported).toStdString();
    const QList<OfflineModuleContent> &contents = imported.value().sections[0].modules[0].contents;
    ASSERT_EQ(contents.size(), 4);
    // An empty file that is in the archive still counts as saved and gets a local path.
    EXPECT_TRUE(contents[0].localPath.has_value());
    EXPECT_FALSE(contents[1].localPath.has_value());
    // c.txt has no address in the manifest, so it gets a local one even without a saved copy. The
    // last number is its position among the module's contents, 2, and the link at position 3 keeps
    // its own address.
    EXPECT_EQ(contents[2].fileurl.value(), QStringLiteral("local-course://%1/30/2").arg(preview.localId()));
    EXPECT_EQ(contents[3].fileurl.value(), QStringLiteral("https://drive.example/x"));
    const std::optional<OfflineCourseManifest> manifest =
        OfflineCourseManifestStore::read(preview.localId(), scope->generation(), kelmor::testing::ownerOf(kStudent)).value();
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->state, QStringLiteral("partial"));
    EXPECT_EQ(manifest->downloadedFiles, 1);
    EXPECT_EQ(manifest->failedFiles, 2);
    // The importer's own warning comes first, then those the archive brought along.
    EXPECT_EQ(manifest->learningStateWarnings,
              (QStringList{QString::fromUtf16(im::importedWarning), QStringLiteral("старый снимок")}));
}

TEST_F(OfflineCourseImportTest, LeftoversOfThisArchiveGoAndOthersStay)
{
    const QString archive = craftedArchive(manifestWithFiles(Json::array()));
    const CourseArchivePreview preview = inspect(archive);
    const qint64 id = preview.localId();
    // Staging folders carry the local id in their name. This one is from an earlier attempt at the
    // same archive and must go, with what is inside it.
    QDir().mkpath(coursesFolder() + QStringLiteral("/.import-%1-crashed/sub").arg(id));
    // Another id, so perhaps another import still at work; it must stay.
    QDir().mkpath(coursesFolder() + QStringLiteral("/.import-%1-other").arg(id - 1));
    // A course folder under this id with neither a manifest nor a row is a remnant, and the import
    // replaces it whole. writeFile wants a path relative to the temporary directory, hence the
    // conversion.
    writeFile(QDir(dir.path()).relativeFilePath(courseFolder(id) + QStringLiteral("/stale.bin")), "old");
    // A link named like a leftover is not followed.
    QDir().mkpath(dir.filePath(QStringLiteral("outside")));
    writeFile(QStringLiteral("outside/keep.txt"), "keep");
    // The name matches the pattern for this id. A removal that went through the link would delete
    // keep.txt outside the courses folder, which is checked at the end.
    QFile::link(dir.filePath(QStringLiteral("outside")), coursesFolder() + QStringLiteral("/.import-%1-link").arg(id));

    const OfflineCourseImportResult imported = importArchive(archive, preview);
    ASSERT_TRUE(imported.isOk()) << refusalOf(imported).toStdString();
    const QStringList tree = coursesTree();
    EXPECT_FALSE(tree.contains(QStringLiteral(".import-%1-crashed").arg(id)));
    EXPECT_TRUE(tree.contains(QStringLiteral(".import-%1-other").arg(id - 1)));
    EXPECT_FALSE(tree.contains(QString::number(id) + QStringLiteral("/stale.bin")));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("outside/keep.txt"))));
}

TEST_F(OfflineCourseImportTest, SessionChangeDuringTheImportLeavesNothing)
{
    const QString archive = craftedArchive(manifestWithFiles(Json::array()));
    const CourseArchivePreview preview = inspect(archive);
    // The logout begins when the importer asks for free space, so the import has started under a
    // session that is no longer valid when it goes on.
    probe->onAsk = [this] { scope->beginLogout(); };
    // A changed session is thrown as an exception and does not come back as a failure value,
    // unlike the refusals in the other tests.
    EXPECT_THROW(importArchive(archive, preview), StaleSessionException);
    // The lock and the folders must be cleaned up on the way out of an exception too.
    EXPECT_FALSE(OfflineCourseOperationLock::isHeld(kelmor::testing::ownerOf(kStudent), preview.localId()));
    const QStringList tree = coursesTree();
    EXPECT_FALSE(tree.join(u' ').contains(QStringLiteral(".import-")));
    EXPECT_FALSE(tree.contains(QString::number(preview.localId())));
}

TEST_F(OfflineCourseImportTest, RemovingAnImportFolderTakesOnlyADirectChild)
{
    const QString parent = dir.filePath(QStringLiteral("parent"));
    QDir().mkpath(parent + QStringLiteral("/child/deep"));
    QDir().mkpath(dir.filePath(QStringLiteral("elsewhere")));
    writeFile(QStringLiteral("elsewhere/keep.txt"), "keep");
    // By name the link is a direct child of `parent`, but it leads to a folder outside it.
    QFile::link(dir.filePath(QStringLiteral("elsewhere")), parent + QStringLiteral("/link"));
    const QString refusal = QString::fromUtf16(im::badDirectory);
    // Three refusals: a link to a folder elsewhere, a folder two levels down, and a real folder
    // outside the parent. Being below the parent is not enough, and neither is a fitting name.
    EXPECT_EQ(refusalOf(runTask(OfflineCourseImportService::_removeImportDirectory(parent + QStringLiteral("/link"), parent))), refusal);
    EXPECT_EQ(refusalOf(runTask(OfflineCourseImportService::_removeImportDirectory(parent + QStringLiteral("/child/deep"), parent))), refusal);
    EXPECT_EQ(refusalOf(runTask(OfflineCourseImportService::_removeImportDirectory(dir.filePath(QStringLiteral("elsewhere")), parent))), refusal);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("elsewhere/keep.txt"))));
    EXPECT_TRUE(QFile::exists(parent + QStringLiteral("/child/deep")));
    // A real direct child is removed with its contents, here the folder `deep`; the empty string
    // means there was no refusal.
    EXPECT_EQ(refusalOf(runTask(OfflineCourseImportService::_removeImportDirectory(parent + QStringLiteral("/child"), parent))), QString());
    EXPECT_FALSE(QFile::exists(parent + QStringLiteral("/child")));
}

// Keeps an exported course among the archive reader's fuzz seeds; run by hand after a
// change of the export:
//   feature_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteExportedSeed'
TEST_F(OfflineCourseImportTest, DISABLED_WriteExportedSeed)
{
    // The variable must name the source tree. When it is unset, the path starts at the root of the
    // file system and the copy below fails.
    const QString root = QString::fromLocal8Bit(qgetenv("KELMOR_SOURCE_DIR")) + QStringLiteral("/fuzz/corpus/course_archive");
    const QString target = root + QStringLiteral("/exported-course.zip");
    // QFile::copy does not overwrite, so the seed of an earlier run has to go first.
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(exportedArchive(), target));
    QFile expected(root + QStringLiteral("/expected.txt"));
    // ReadWrite keeps the existing lines. Reading to the end leaves the position there, so the
    // write below appends.
    ASSERT_TRUE(expected.open(QIODevice::ReadWrite));
    // The line is added once, however often the test is run. The tab in the search makes the whole
    // file name match, up to the end of its column.
    if (!expected.readAll().contains("exported-course.zip\t"))
        expected.write("exported-course.zip\t\n");
}

TEST(CourseArchivePreviewTest, LocalIdsSpanTheirRangeAndPersonalDataIsFound)
{
    // Builds a preview straight from a reading, without an archive file; the two fields set here
    // are enough for the questions asked below.
    const auto preview = [](QString fingerprint, Json payload) {
        CourseArchiveReading reading;
        reading.fingerprint = std::move(fingerprint);
        reading.payload = std::move(payload);
        return CourseArchivePreview(std::move(reading));
    };
    // With 13 leading digits this makes the 64 characters of a fingerprint. Those 13 hex digits
    // are 52 bits, and the id is minus their value minus one: all zeros give -1, and all f, which
    // is 2^52 - 1, gives -2^52. The tail has no influence, and the id is negative at both ends.
    const QString tail(51, u'9');
    EXPECT_EQ(preview(QString(13, u'0') + tail, Json::object()).localId(), -1);
    EXPECT_EQ(preview(QString(13, u'f') + tail, Json::object()).localId(), -(qint64(1) << 52));

    // Either the privacy flag or actual data is enough. A grade counts without a flag, and saved
    // progress counts even where the flag says false. An empty list of grades and a null progress
    // are not data.
    const QList<std::pair<Json, bool>> personal{
        {Json{{"privacy", {{"personalLearningStateIncluded", true}}}}, true},
        {Json{{"learningState", {{"grades", Json::array({Json{{"graderaw", 5}}})}}}}, true},
        {Json{{"privacy", {{"personalLearningStateIncluded", false}}},
              {"learningState", {{"assignments", Json::array({Json{{"id", 1}, {"progress", {{"status", "new"}}}}})}}}},
         true},
        {Json{{"privacy", {{"personalLearningStateIncluded", false}}},
              {"learningState", {{"grades", Json::array()}, {"assignments", Json::array({Json{{"id", 1}, {"progress", nullptr}}})}}}},
         false},
    };
    for (const auto &[payload, expected] : personal)
        EXPECT_EQ(preview(QString(64, u'a'), payload).hasPersonalData(), expected) << payload.dump();
}

TEST(OfflineCourseImportOrderTest, TheImportServiceGoesAtLogoutRightAfterTheExport)
{
    const QStringList order = SessionLogoutCoordinator::disposalOrder().afterClients;
    const qsizetype exports = order.indexOf(QStringLiteral("offlineCourseExportServiceProvider"));
    // Needed for the next check to mean anything: if the export were missing, indexOf would give
    // -1, and an import service at position 0 would pass as following it.
    ASSERT_GE(exports, 0);
    EXPECT_EQ(order.indexOf(QStringLiteral("offlineCourseImportServiceProvider")), exports + 1);
}

} // namespace
