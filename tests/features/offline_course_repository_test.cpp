// The owner's saved courses: rows, the watched list, deletion under the course lock, the
// catalog and the logout dialog's count.

#include "core/async/stale_session_exception.h"
#include "core/auth/session_scope.h"
#include "core/services/saved_courses_access.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/collection_catalogue.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/saved_course_catalog.h"
#include "support/owner_ids.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace kelmor;
using kelmor::testing::drainEvents;
using kelmor::testing::runTask;

namespace {

// The two owner ids double as directory names. The deletion test writes 48213 and 51177 out in its
// literal paths, so a change here has to be made in those strings too.
constexpr qint64 kSaver = 48213;
constexpr qint64 kOtherSaver = 51177;

// Leaves ownerStudentId unset. saveCourse fills it from the session, but a test that puts a row
// straight into the store must set the owner itself, or rowsOf will not find it.
OfflineCourse savedRow(qint64 courseId, DateTime downloadedAt, const QString &name = QStringLiteral("Курс"))
{
    OfflineCourse row;
    row.courseId = courseId;
    row.fullname = name;
    row.shortname = name;
    row.summary = QString();
    row.downloadedAt = downloadedAt;
    return row;
}

// The file name and address come from the last path component alone, so a path such as
// "../outside.pdf" yields an ordinary "outside.pdf" and only localPath carries the way out of the
// directory.
OfflineModuleContent savedFile(const QString &localPath)
{
    OfflineModuleContent content;
    content.filename = QFileInfo(localPath).fileName();
    content.filepath = QStringLiteral("/");
    content.filesize = 1;
    content.fileurl = QStringLiteral("https://eos.kelmor-univ.ru/pluginfile.php/1/") + content.filename.value();
    content.localPath = localPath;
    content.mimetype = QStringLiteral("application/pdf");
    content.timecreated = 0;
    content.timemodified = 0;
    content.type = QStringLiteral("file");
    return content;
}

// Keeps the row order, so comparing the result checks sorting as well as membership. Each row must
// have a courseId.
QList<qint64> courseIdsOf(const QList<OfflineCourse> &rows)
{
    QList<qint64> ids;
    for (const OfflineCourse &row : rows)
        ids << row.courseId.value();
    return ids;
}

QList<qint64> idsOf(const QList<Course> &courses)
{
    QList<qint64> ids;
    for (const Course &course : courses)
        ids << course.id;
    return ids;
}

// Each test gets its own temporary directories, a real object store and a repository wired to
// both. No session is active at the start, so a test must call scope->activate before anything
// that needs an owner. The repository shares the scope object, which is why a sign-in or logout
// made by the test reaches it at once.
class OfflineRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The roots are set for the whole process, not for one repository. They point below the
        // test's directory so that deletions work on the files made by put.
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("tmp"))});
        // The store sits beside the data and support roots, not under them, so removing course
        // files cannot touch the database.
        auto opened = storage::ObjectStore::open(dir.filePath(QStringLiteral("store")), QStringLiteral("offline"),
                                                 appCollectionSchemas());
        // A failed open ends SetUp here with store still null. TearDown runs even then, hence its
        // check before closing.
        ASSERT_TRUE(opened) << opened.error().toString().toStdString();
        store = opened.value();
        scope = std::make_shared<SessionScope>();
        // The callback reads the member on each call instead of capturing the pointer. It holds
        // `this`, so the repository must not outlive the fixture.
        repository = std::make_shared<OfflineCourseRepository>([this]() { return store; }, scope);
    }
    void TearDown() override
    {
        // The repository goes first so that nothing here still uses the store when it closes.
        // Watches are locals of the test bodies and have ended by this point.
        repository.reset();
        if (store)
            store->close();
        // Without this reset the next test in the process would start with roots inside a
        // directory that no longer exists.
        setAppDirectoryRoots(std::nullopt);
    }

    // Queries the store directly, past the repository and its session checks, so a test can look
    // at another owner's rows or at rows after a logout. A failed query is recorded as a test
    // failure and gives an empty list.
    QList<OfflineCourse> rowsOf(qint64 owner) const
    {
        auto rows = store->collection<OfflineCourse>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).findAll();
        EXPECT_TRUE(rows);
        return rows ? rows.value() : QList<OfflineCourse>();
    }
    // Builds paths for kSaver's directory and joins the text without normalising it. The deletion
    // test needs this: "../outside.pdf" becomes .../48213/../outside.pdf, which resolves to a file
    // beside the owner's directory.
    QString ownerPath(const QString &relative) const
    {
        return dir.filePath(QStringLiteral("data/moodle_courses_v2/") + QString::number(kSaver) + u'/' + relative);
    }
    // Creates missing parent directories, writes one byte and returns the path, so a file can be
    // made and named in one expression. QFile closes on leaving the function, so no open handle is
    // in the way of a later deletion.
    static QString put(const QString &path)
    {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    }

    // Declared first and therefore destroyed last: the store and repository are released before
    // their directory is.
    kelmor::testing::TempAppDir dir;
    std::shared_ptr<storage::ObjectStore> store;
    std::shared_ptr<SessionScope> scope;
    std::shared_ptr<OfflineCourseRepository> repository;
};

} // namespace

// Both owners have a course 5, so the test shows that a row is identified by owner and course
// together. Two saves for one owner leave one row, and the other owner's row stays as it was.
TEST_F(OfflineRepositoryTest, ASaveStampsTheOwnerReplacesItsRowAndKeepsAnotherOwners)
{
    const SessionSnapshot session = scope->activate(kSaver);
    OfflineCourse foreign = savedRow(5, DateTime::local(2025, 1, 1), QStringLiteral("Чужой"));
    foreign.ownerStudentId = kelmor::testing::ownerOf(kOtherSaver);
    // Written straight into the store, since saveCourse would replace the foreign owner with that
    // of the session.
    ASSERT_TRUE(store->writeTxn([&]() { return store->collection<OfflineCourse>().put(foreign); }));

    OfflineCourse row = savedRow(5, DateTime::local(2025, 2, 1), QStringLiteral("Первый"));
    row.ownerStudentId = kelmor::testing::ownerOf(kOtherSaver); // whatever it says, the session's owner is written
    ASSERT_TRUE(repository->saveCourse(row, session));
    ASSERT_TRUE(repository->saveCourse(savedRow(5, DateTime::local(2025, 2, 2), QStringLiteral("Второй")), session));
    const QList<OfflineCourse> mine = rowsOf(kSaver);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].fullname.value(), QStringLiteral("Второй"));
    const QList<OfflineCourse> theirs = rowsOf(kOtherSaver);
    ASSERT_EQ(theirs.size(), 1);
    EXPECT_EQ(theirs[0].fullname.value(), QStringLiteral("Чужой"));
    auto got = repository->getCourse(5);
    // Two layers are checked: the read succeeded, and it found a row.
    ASSERT_TRUE(got && got.value());
    EXPECT_EQ(got.value()->fullname.value(), QStringLiteral("Второй"));

    // A session that changed before the write: nothing written.
    scope->activate(kSaver);
    // The old snapshot names the same owner, so comparing owners would let this write through. The
    // second activation alone makes it stale, and the unchanged count shows that row 6 was refused
    // before it was stored.
    EXPECT_THROW((void)repository->saveCourse(savedRow(6, DateTime::local(2025, 3, 1)), session), StaleSessionException);
    EXPECT_EQ(rowsOf(kSaver).size(), 1);
}

TEST_F(OfflineRepositoryTest, WithoutAnOpenStoreNothingIsWrittenAndNothingFails)
{
    // The callback returns a null store, the state of the repository before the database is open.
    // The scope is shared with the fixture's repository.
    const OfflineCourseRepository opening([]() { return std::shared_ptr<storage::ObjectStore>(); }, scope);
    EXPECT_FALSE(opening.isReady());
    EXPECT_TRUE(repository->isReady());
    auto none = opening.getCourse(5);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value()) << "no store: no session check either";
    const SessionSnapshot session = scope->activate(kSaver);
    // The save reports success although there is nowhere to write. A caller cannot take success as
    // proof that the row exists.
    EXPECT_TRUE(opening.saveCourse(savedRow(5, DateTime::local(2025, 1, 1)), session));
    EXPECT_TRUE(rowsOf(kSaver).isEmpty());
    EXPECT_TRUE(opening.listCourses().value().isEmpty());
    QList<QList<OfflineCourse>> delivered;
    const storage::QueryWatch watch = opening.watchCourses(nullptr, [&](const auto &rows) { delivered << rows; });
    // One empty list is delivered inside the watchCourses call, so a listener has a first value
    // even without a store. The returned watch is inactive and has nothing to follow.
    EXPECT_EQ(delivered, QList<QList<OfflineCourse>>{QList<OfflineCourse>()});
    EXPECT_FALSE(watch.isActive());
}

TEST_F(OfflineRepositoryTest, TheOwnersCoursesComeNewestFirstAndTheWatchFollowsTheOwner)
{
    EXPECT_THROW((void)repository->getCourse(5), StaleSessionException) << "an open store needs a session";
    // Without a session the list reads answer with an empty list, unlike getCourse above, which
    // throws.
    EXPECT_TRUE(repository->listCourses().value().isEmpty());
    EXPECT_TRUE(repository->savedIdsByDownloadDate().value().isEmpty());

    const SessionSnapshot session = scope->activate(kSaver);
    ASSERT_TRUE(repository->saveCourse(savedRow(1, DateTime::local(2025, 1, 1)), session));
    ASSERT_TRUE(repository->saveCourse(savedRow(3, DateTime::local(2025, 3, 1)), session));
    // The dates put -2 between 3 and 1. Neither the order of saving nor sorting by id in either
    // direction gives 3, -2, 1, so the result can come only from the date.
    ASSERT_TRUE(repository->saveCourse(savedRow(-2, DateTime::local(2025, 2, 1)), session));
    // The newest row of all belongs to the other owner. If the owner filter were lost, course 9
    // would head the list.
    OfflineCourse foreign = savedRow(9, DateTime::local(2026, 1, 1));
    foreign.ownerStudentId = kelmor::testing::ownerOf(kOtherSaver);
    ASSERT_TRUE(store->writeTxn([&]() { return store->collection<OfflineCourse>().put(foreign); }));

    EXPECT_EQ(courseIdsOf(repository->listCourses().value()), (QList<qint64>{3, -2, 1}));
    EXPECT_EQ(repository->savedIdsByDownloadDate().value(), (QList<qint64>{3, -2, 1}));

    QList<QList<qint64>> delivered;
    // Declared before the watch, so the context outlives it.
    QObject context;
    const storage::QueryWatch watch =
        repository->watchCourses(&context, [&](const QList<OfflineCourse> &rows) { delivered << courseIdsOf(rows); });
    // The first list arrives during the call itself, before any change to the store.
    EXPECT_EQ(delivered, (QList<QList<qint64>>{{3, -2, 1}}));

    ASSERT_TRUE(repository->saveCourse(savedRow(4, DateTime::local(2025, 4, 1)), session));
    // No event loop runs between the save and this check, so the watch has delivered by the time
    // saveCourse returns. Looking at the last delivery leaves their number open.
    EXPECT_EQ(delivered.last(), (QList<qint64>{4, 3, -2, 1}));

    // A new session of the same owner keeps the list; another owner, or none, sees nothing.
    const SessionSnapshot again = scope->activate(kSaver);
    // Saving needs the new snapshot, since the old one is stale. The 2024 date sends course 5 to
    // the end of the list.
    ASSERT_TRUE(repository->saveCourse(savedRow(5, DateTime::local(2024, 1, 1)), again));
    EXPECT_EQ(delivered.last(), (QList<qint64>{4, 3, -2, 1, 5}));
    scope->activate(kOtherSaver);
    // Changing the session writes nothing to the store, so a row is written again to make the
    // watch deliver. Course 9 belongs to the owner now signed in, yet the list is empty: the watch
    // stays bound to the owner it was opened for.
    ASSERT_TRUE(store->writeTxn([&]() { return store->collection<OfflineCourse>().put(foreign); }));
    EXPECT_EQ(delivered.last(), QList<qint64>());
    scope->beginLogout();
    ASSERT_TRUE(store->writeTxn([&]() { return store->collection<OfflineCourse>().put(foreign); }));
    EXPECT_EQ(delivered.last(), QList<qint64>());
    EXPECT_TRUE(repository->listCourses().value().isEmpty());
}

TEST(OfflineCourseLockTest, AKeyIsHeldByOneOperationOfOneOwnerAndCourse)
{
    // The locks are static and shared by the whole process, so this test takes owner ids that the
    // other tests do not use.
    constexpr qint64 owner = 61001;
    EXPECT_TRUE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(owner), 5));
    EXPECT_FALSE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(owner), 5)) << "a second acquire is refused";
    EXPECT_TRUE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(owner), -5)) << "an imported copy has a key of its own";
    EXPECT_TRUE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(owner + 1), 5)) << "another owner's course never conflicts";
    // Releases one key of the three. The imported copy and the other owner's course stay held
    // until the loop at the end.
    OfflineCourseOperationLock::release(kelmor::testing::ownerOf(owner), 5);
    EXPECT_FALSE(OfflineCourseOperationLock::isHeld(kelmor::testing::ownerOf(owner), 5));
    EXPECT_TRUE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(owner), 5));
    // Keys outlive the test that took them, so each one acquired above is given back.
    for (const auto &[o, c] : {std::pair<qint64, qint64>{owner, 5}, {owner, -5}, {owner + 1, 5}})
        OfflineCourseOperationLock::release(kelmor::testing::ownerOf(o), c);
}

TEST_F(OfflineRepositoryTest, ADeletionIsRefusedWhileTheCourseIsBusyAndFreesItsKeyAfterwards)
{
    const SessionSnapshot session = scope->activate(kSaver);
    ASSERT_TRUE(repository->saveCourse(savedRow(5, DateTime::local(2025, 1, 1)), session));
    const QString manifest = put(ownerPath(QStringLiteral("courses/5/course_manifest.json")));

    // A download holds the course.
    ASSERT_TRUE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(kSaver), 5));
    // The test itself plays the download by holding the key. The refusal comes back as an error
    // result, not as an exception, with a text meant for the user.
    const auto refused = runTask(repository->deleteCourse(5));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error(), OfflineCourseFailure(OfflineCourseStorageException{
                                   QStringLiteral("Дождитесь завершения загрузки или экспорта курса.")}));
    // A refused deletion must change nothing: the file, the row and the key are all checked.
    EXPECT_TRUE(QFileInfo::exists(manifest));
    EXPECT_EQ(rowsOf(kSaver).size(), 1);
    EXPECT_TRUE(OfflineCourseOperationLock::isHeld(kelmor::testing::ownerOf(kSaver), 5)) << "the running operation keeps its key";

    OfflineCourseOperationLock::release(kelmor::testing::ownerOf(kSaver), 5);
    const auto deleted = runTask(repository->deleteCourse(5));
    EXPECT_TRUE(deleted.isOk());
    EXPECT_FALSE(QFileInfo::exists(ownerPath(QStringLiteral("courses/5"))));
    EXPECT_TRUE(rowsOf(kSaver).isEmpty());
    EXPECT_FALSE(OfflineCourseOperationLock::isHeld(kelmor::testing::ownerOf(kSaver), 5)) << "a download may start at once";
    EXPECT_EQ(OfflineCourseOperationLock::runningOperations(kelmor::testing::ownerOf(kSaver)), 0);

    scope->beginLogout();
    // A missing session is reported by an exception, unlike a busy course. The key must be free
    // afterwards, or a later operation on this course would be refused.
    EXPECT_THROW(runTask(repository->deleteCourse(5)), StaleSessionException);
    EXPECT_FALSE(OfflineCourseOperationLock::isHeld(kelmor::testing::ownerOf(kSaver), 5));
}

TEST_F(OfflineRepositoryTest, ADeletionRemovesOnlyWhatLiesInsideTheOwnersDirectory)
{
    const SessionSnapshot session = scope->activate(kSaver);
    const QString inCourse = put(ownerPath(QStringLiteral("courses/5/1_2_3_0_lecture.pdf")));
    // Outside the course's own directory but inside the owner's. It is deleted because the saved
    // row names it.
    const QString elsewhereInside = put(ownerPath(QStringLiteral("imports/notes.pdf")));
    // The next three files lie outside the owner's directory and must survive: one just above it,
    // one unrelated, and one of another owner's course with the same id.
    const QString sibling = put(dir.filePath(QStringLiteral("data/moodle_courses_v2/outside.pdf")));
    const QString unrelated = put(dir.filePath(QStringLiteral("elsewhere/target.pdf")));
    const QString otherOwners = put(dir.filePath(QStringLiteral("data/moodle_courses_v2/51177/courses/5/f.pdf")));
    ASSERT_TRUE(QDir().mkpath(ownerPath(QStringLiteral("courses"))));
    const QString linkedFolder = ownerPath(QStringLiteral("courses/linked"));
#ifndef Q_OS_WIN
    // The link itself lies in the owner's directory while its target does not. A check of the path
    // text alone would accept courses/linked/target.pdf, so the deletion has to look at where the
    // path really leads.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), linkedFolder));
#endif
    // Exports live under the support root by owner and course. Deleting course 5 must take its
    // folder and leave that of course 6.
    const QString exportArchive = put(dir.filePath(QStringLiteral("support/course_exports/48213/5/course-offline.zip")));
    const QString otherExport = put(dir.filePath(QStringLiteral("support/course_exports/48213/6/course-offline.zip")));

    OfflineCourse row = savedRow(5, DateTime::local(2025, 1, 1));
    OfflineModuleItem module;
    module.instance = 11;
    module.modicon = QString();
    module.modname = QStringLiteral("resource");
    module.moduleId = 301;
    module.name = QStringLiteral("Лекции");
    module.userVisible = true;
    // The first two paths may be deleted. The other four lead out by "..", through the link, into
    // another owner's directory and by an absolute path. In the fifth, "courses/.." returns to
    // 48213 and the next ".." to moodle_courses_v2, from where 51177 is reached.
    module.contents = {savedFile(inCourse), savedFile(elsewhereInside),
                       savedFile(ownerPath(QStringLiteral("../outside.pdf"))),
                       savedFile(ownerPath(QStringLiteral("courses/linked/target.pdf"))),
                       savedFile(ownerPath(QStringLiteral("courses/../../51177/courses/5/f.pdf"))), savedFile(unrelated)};
    OfflineCourseSection section;
    section.name = QStringLiteral("Тема 1");
    section.section = 1;
    section.sectionId = 20;
    section.summary = QString();
    section.userVisible = true;
    section.modules = {module};
    row.sections = {section};
    const storage::StoreResult<Unit> saved = repository->saveCourse(row, session);
    ASSERT_TRUE(saved) << saved.error().toString().toStdString();

    const auto deleted = runTask(repository->deleteCourse(5));
    // Paths that lead outside are passed over without failing the deletion, so the row and the
    // permitted files still go.
    ASSERT_TRUE(deleted.isOk());
    EXPECT_FALSE(QFileInfo::exists(inCourse));
    EXPECT_FALSE(QFileInfo::exists(elsewhereInside));
    EXPECT_FALSE(QFileInfo::exists(ownerPath(QStringLiteral("courses/5"))));
    EXPECT_FALSE(QFileInfo::exists(exportArchive));
    EXPECT_TRUE(rowsOf(kSaver).isEmpty());
    for (const QString &kept : {sibling, unrelated, otherOwners, otherExport})
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept;

    // A course without a row still loses its directories.
    const QString leftover = put(ownerPath(QStringLiteral("courses/-7/course_manifest.json")));
    const QString leftoverExport = put(dir.filePath(QStringLiteral("support/course_exports/48213/-7/a.zip")));
    // No row was saved for -7, so the directories must be found from the owner and course id
    // alone.
    EXPECT_TRUE(runTask(repository->deleteCourse(-7)).isOk());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(leftover).absolutePath()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(leftoverExport).absolutePath()));
}

// ---- the catalog --------------------------------------------------------------------

TEST(SavedCourseCatalogTest, ASavedRowIsAVisibleCourseWithTheContactsOfItsList)
{
    // Pairs a stored contacts text with the teacher names the model should give. Missing,
    // malformed and non-list texts all end as an empty list, not as a failure.
    struct Case {
        const char *name;
        std::optional<QString> contacts;
        QStringList teachers;
    };
    // In the first row the bare 5 is skipped because it is no object, and "petrov" comes from the
    // username because that entry has no fullname.
    const std::vector<Case> cases = {
        {"a list", QStringLiteral(R"([{"fullname":"Иванов И. И."},5,{"username":"petrov"}])"),
         {QStringLiteral("Иванов И. И."), QStringLiteral("petrov")}},
        {"an object", QStringLiteral("{}"), {}},
        {"not JSON", QStringLiteral("[{"), {}},
        {"none", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OfflineCourse row = savedRow(-12, DateTime::local(2025, 1, 1), QStringLiteral("Базы данных"));
        row.summary = QStringLiteral("<p>О курсе</p>");
        row.contactsJson = c.contacts;
        const Course course = savedCourseModel(row);
        EXPECT_EQ(course.id, -12);
        EXPECT_EQ(course.fullname, QStringLiteral("Базы данных"));
        EXPECT_EQ(course.summary, QStringLiteral("<p>О курсе</p>"));
        EXPECT_FALSE(course.hidden);
        EXPECT_TRUE(course.isvisible);
        EXPECT_EQ(course.teacherNames(), c.teachers);
    }
}

// Saved courses lead in the order given, followed by the catalog courses not yet placed: 2, 3,
// then 1. Course 2 is in both lists, appears once and takes the catalog's name; course 3 has only
// its saved row to draw on.
TEST(SavedCourseCatalogTest, SavedCoursesComeFirstTakingTheCatalogsVersion)
{
    Course a;
    a.id = 1;
    a.fullname = QStringLiteral("A");
    Course b;
    b.id = 2;
    b.fullname = QStringLiteral("B из каталога");
    const QList<Course> merged =
        mergeSavedCourses({a, b}, {savedRow(2, DateTime::local(2025, 1, 1)), savedRow(3, DateTime::local(2025, 1, 1))});
    EXPECT_EQ(idsOf(merged), (QList<qint64>{2, 3, 1}));
    EXPECT_EQ(merged[0].fullname, QStringLiteral("B из каталога"));
    EXPECT_EQ(merged[1].fullname, QStringLiteral("Курс"));
    EXPECT_TRUE(mergeSavedCourses({}, {}).isEmpty());
}

TEST(SavedCourseCatalogTest, TheLibrarySplitsCurrentCoursesFromTheChest)
{
    const auto course = [](qint64 id, bool hidden) {
        Course c;
        c.id = id;
        c.hidden = hidden;
        return c;
    };
    // Course 3 is in both lists, 4 is only saved, and the negative -9 is an imported copy, which
    // belongs to the chest in each case below.
    const QList<Course> catalog = {course(1, false), course(2, true), course(3, false)};
    const QList<OfflineCourse> saved = {savedRow(3, DateTime::local(2025, 1, 1)), savedRow(4, DateTime::local(2025, 1, 1)),
                                        savedRow(-9, DateTime::local(2025, 1, 1))};
    struct Case {
        const char *name;
        // Tells whether a course's absence from the catalog means anything. With a complete
        // catalog the unlisted course 4 goes to the chest; with an incomplete one it stays
        // current, and the saved courses 3 and 4 come before 1.
        bool complete;
        // Maps a course id to the hidden value the user has chosen, which overrides the catalog's
        // flag: {1, true} hides course 1 and {2, false} shows course 2.
        QHash<qint64, bool> pending;
        QList<qint64> current;
        QList<qint64> chest;
    };
    const std::vector<Case> cases = {
        {"complete catalog: an unlisted saved course goes to the chest", true, {}, {1, 3}, {-9, 4, 2}},
        {"incomplete catalog: saved Moodle courses are current", false, {}, {3, 4, 1}, {-9, 2}},
        {"a pending hide moves a course before Moodle confirms", true, {{1, true}}, {3}, {-9, 4, 1, 2}},
        {"a pending show brings a hidden one back", true, {{2, false}}, {1, 2, 3}, {-9, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CourseLibrary library(catalog, saved, c.complete, c.pending);
        EXPECT_EQ(idsOf(library.current), c.current);
        EXPECT_EQ(idsOf(library.chest), c.chest);
    }
}

TEST(SavedCoursesProviderTest, TheWatchedListAndTheLogoutCountFollowTheRepository)
{
    kelmor::testing::TempAppDir dir;
    setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                           dir.filePath(QStringLiteral("tmp"))});
    {
        // The inner block destroys the container, and with it the objects it holds, before the
        // store is closed below.
        state::ProviderContainer container;
        installSavedCoursesAccess(container);
        const std::shared_ptr<AppDatabase> database = container.read(appDatabaseProvider);
        database->build();
        // The database must have finished opening first. With no store a save would report success
        // and write nothing, and the checks below would find no courses.
        ASSERT_TRUE(runTask(database->future()));
        const SessionSnapshot session = container.read(sessionScopeProvider)->activate(kSaver);
        const auto repository = container.read(offlineCourseRepositoryProvider);
        ASSERT_TRUE(repository->saveCourse(savedRow(1, DateTime::local(2025, 1, 1)), session));

        // The subscription keeps the watched list in use while the test reads it. The same object
        // is asked again after the second save and already shows the new row.
        state::ProviderSubscription listening;
        const auto saved = container.listen(savedCoursesProvider, listening);
        EXPECT_EQ(courseIdsOf(saved->courses()), QList<qint64>{1});
        ASSERT_TRUE(repository->saveCourse(savedRow(2, DateTime::local(2025, 2, 1)), session));
        EXPECT_EQ(courseIdsOf(saved->courses()), (QList<qint64>{2, 1}));

        // The count is taken through the access interface the logout dialog uses and must agree
        // with the two saved rows.
        EXPECT_EQ(runTask(container.read(savedCoursesAccessProvider)->countSavedCourses()), 2);
        listening.release();
    }
    drainEvents();
    // The test holds no pointer to the store that the provider opened, so it is found by its name.
    // It must be closed before the temporary directory goes.
    if (auto open = storage::ObjectStore::instance(QStringLiteral("default")))
        open->close();
    setAppDirectoryRoots(std::nullopt);
}
