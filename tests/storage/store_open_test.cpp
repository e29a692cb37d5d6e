/*
 * Tests how the application's SQLite store is opened, by driving real opens in a temporary
 * directory and checking both the returned result and the files left on disk: the database, a
 * completion marker, and a backup with its digest. The main fixture redirects the application
 * directories there and closes the shared instance afterwards, so tests do not see one another's
 * store. A derived fixture opens a separately named store and runs the ownerless clean-up by hand.
 * Later tests add a second process that competes for the lock, and files damaged on purpose, which
 * must lead to an error state and a fresh start.
 */
#include "core/network/app_error_mapper.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/database_maintenance.h"
#include "core/storage/owner_cache_service.h"
#include "features/elearning/messenger/messenger_schema.h"
#include "features/grades/grades_schema.h"
#include "features/profile/profile_schema.h"
#include "features/timetable/timetable_schema.h"

#include "support/owner_ids.h"
#include "support/fake_scheduler.h"
#include "support/raw_sql.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <sqlite3.h>
#include <sys/stat.h>

#include <random>

using namespace kelmor;
using namespace kelmor::storage;
using kelmor::testing::rawExec;
using kelmor::testing::runTask;

namespace {

class StoreOpenTest : public ::testing::Test {
protected:
    // Only paths are set here. The data directory does not exist yet, so a test that plants a file
    // in it creates the directory first.
    void SetUp() override
    {
        // openAppDatabase() takes no path, so these process-wide roots are what steers it into the
        // temporary directory. They must be set before the first open.
        setAppDirectoryRoots(AppDirectoryRoots{data(), root.filePath(QStringLiteral("support")),
                                               root.filePath(QStringLiteral("tmp"))});
    }
    void TearDown() override
    {
        // The instance is looked up by name across the process, so one left open would be handed
        // to the next test with a path in the old directory. The lookup gives null when the test
        // closed the store or its open failed.
        if (auto open = ObjectStore::instance(QStringLiteral("default")))
            open->close();
        setAppDirectoryRoots(std::nullopt);
    }

    QString data() const { return root.filePath(QStringLiteral("data")); }
    QString inData(const QString &name) const { return data() + u'/' + name; }
    QByteArray readData(const QString &name) const { return root.readFile(QStringLiteral("data/") + name); }
    bool hasData(const QString &name) const { return QFileInfo::exists(inData(name)); }

    kelmor::testing::TempAppDir root;
};

// Builds an unsaved row and leaves its lessons at their default. An owner of 0 gives the kind of
// row the clean-up treats as ownerless.
TimetableDay ownerDay(qint64 owner, const QString &date)
{
    TimetableDay d;
    d.ownerStudentId = kelmor::testing::ownerOf(owner);
    d.dateStr = date;
    d.weekday = QStringLiteral("вторник");
    return d;
}

// Reads the clean-up progress from record 1. A result of -1 means there is no record, which
// differs from a record whose version is NULL: that one reads as the smallest qint64. A failed
// read is not turned into -1.
qint64 maintenanceVersion(ObjectStore &store)
{
    auto record = store.collection<DatabaseMaintenance>().get(1).value();
    return record ? record->ownerCleanupVersion : -1;
}

TEST_F(StoreOpenTest, AFirstStartCreatesTheStoreAndSettles)
{
    auto opened = runTask(openAppDatabase());
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    auto store = opened.value();
    EXPECT_EQ(store->path(), inData(QStringLiteral("default.sqlite")));
    // The marker's content is compared as well as its presence, down to the trailing newline.
    EXPECT_EQ(readData(QStringLiteral(".default.engine-3.3.1.complete")), QByteArray("store_engine=3.3.1\n"));
    EXPECT_FALSE(hasData(QStringLiteral(".default.pre-engine-3.3.1.bak")));
    EXPECT_FALSE(hasData(QStringLiteral(".default.pre-engine-3.3.1.bak.sha256")));
    // Version 2 means that both clean-up steps, rows and legacy directory, count as done, even
    // though a new store had nothing to remove.
    EXPECT_EQ(maintenanceVersion(*store), 2);

    // While it is open, every caller gets the same instance.
    EXPECT_EQ(runTask(openAppDatabase()).value(), store);
}

TEST_F(StoreOpenTest, TheWholeOpenRunsWhileTheCallingThreadIsBusyAndTheStoreIsHandedToIt)
{
    // The calling thread never returns to its event loop until the worker is done: the
    // guard's lock, the tables of a new store, the clean-up and the commit all happen
    // without it.
    QCoro::Task<AppStoreResult> opening = openAppDatabase();
    // QCoro tasks start eagerly, so the open is already under way. This call blocks without
    // running the event loop; a step that needed the calling thread would hang here instead of
    // passing by luck.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(readData(QStringLiteral(".default.engine-3.3.1.complete")), QByteArray("store_engine=3.3.1\n"));
    EXPECT_FALSE(hasData(QStringLiteral(".default.pre-engine-3.3.1.bak.sha256")));

    auto opened = runTask(std::move(opening));
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    const std::shared_ptr<ObjectStore> store = opened.value();
    // The worker built the store, but a QObject belongs to one thread. It must have been moved to
    // the caller's thread before being handed over, and the write and count below use it from
    // there.
    EXPECT_EQ(store->thread(), QThread::currentThread());
    EXPECT_EQ(maintenanceVersion(*store), 2);
    TimetableDay day = ownerDay(3, QStringLiteral("01.09.2025"));
    ASSERT_TRUE(store->writeTxn([&]() { store->collection<TimetableDay>().put(day); }));
    EXPECT_EQ(store->collection<TimetableDay>().query().count().value(), 1);
}

// Starts both opens before awaiting either, so the second call arrives while the first is still in
// flight. Awaiting the first before making the second call would test two opens in a row instead.
QCoro::Task<std::pair<AppStoreResult, AppStoreResult>> openTwiceAtOnce()
{
    auto first = openAppDatabase();
    auto second = openAppDatabase();
    auto a = co_await std::move(first);
    auto b = co_await std::move(second);
    co_return std::make_pair(a, b);
}

TEST_F(StoreOpenTest, ConcurrentCallersShareOneOpenAndAFailedOpenIsNotRemembered)
{
    // The data directory cannot be created while a file stands in its place.
    ASSERT_TRUE(root.writeFile(QStringLiteral("data"), "in the way"));
    auto failed = runTask(openTwiceAtOnce());
    ASSERT_FALSE(failed.first);
    ASSERT_FALSE(failed.second);
    // Equal errors show that both callers got the outcome of the shared attempt.
    EXPECT_EQ(failed.first.error(), failed.second.error());
    EXPECT_EQ(failed.first.error().kind, StoreError::Kind::FileSystem);

    // With the obstacle gone, the same call must succeed. If the failure had been cached, this
    // second round would report it again.
    ASSERT_TRUE(QFile::remove(data()));
    auto both = runTask(openTwiceAtOnce());
    ASSERT_TRUE(both.first) << both.first.error().toString().toStdString();
    ASSERT_TRUE(both.second);
    EXPECT_EQ(both.first.value(), both.second.value());
}

TEST_F(StoreOpenTest, AnExistingDatabaseIsOpenedUnderTheGuardAndLosesItsOwnerlessRows)
{
    // This also creates the data directory, which the raw SQL below needs before it can create the
    // database file.
    ASSERT_TRUE(QDir().mkpath(inData(QStringLiteral("moodle_courses/12"))));
    ASSERT_TRUE(root.writeFile(QStringLiteral("data/moodle_courses/12/file.pdf"), "legacy"));
    // A database of an older version: no owner-scoped unique key yet, rows without owner.
    rawExec(inData(QStringLiteral("default.sqlite")),
            "CREATE TABLE \"TimetableDay\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"dateStr\" TEXT, "
            "\"ownerStudentId\" INTEGER, \"weekday\" TEXT);"
            "INSERT INTO \"TimetableDay\" VALUES (1, '01.09.2025', 0, 'понедельник');"
            "INSERT INTO \"TimetableDay\" VALUES (2, '02.09.2025', 5, 'вторник');");

    auto opened = runTask(openAppDatabase());
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    auto store = opened.value();
    auto days = store->collection<TimetableDay>().query().findAll().value();
    // Row 1 has owner 0 and is removed; row 2 has owner 5 and stays.
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days.first().ownerStudentId, kelmor::testing::ownerOf(5));
    // The old table was created without a column for lessons, so the surviving row must read back
    // with an empty list after the schema is brought up to date.
    EXPECT_TRUE(days.first().lessons.isEmpty());
    EXPECT_FALSE(hasData(QStringLiteral("moodle_courses")));
    EXPECT_EQ(maintenanceVersion(*store), 2);
    EXPECT_TRUE(hasData(QStringLiteral(".default.engine-3.3.1.complete")));
    // After a successful open the marker stands and the backup and its digest are gone. The
    // failing test below checks the reverse.
    EXPECT_FALSE(hasData(QStringLiteral(".default.pre-engine-3.3.1.bak")));
    EXPECT_FALSE(hasData(QStringLiteral(".default.pre-engine-3.3.1.bak.sha256")));
}

TEST_F(StoreOpenTest, AFailedCleanUpRestoresTheDatabaseAndKeepsTheBackupForTheNextStart)
{
    ASSERT_TRUE(QDir().mkpath(data()));
    // The trigger aborts any insert into the maintenance table, so the open gets as far as
    // recording its clean-up and then fails with a recognisable message.
    rawExec(inData(QStringLiteral("default.sqlite")),
            "CREATE TABLE \"DatabaseMaintenance\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
            "\"ownerCleanupVersion\" INTEGER);"
            "CREATE TRIGGER refuse BEFORE INSERT ON \"DatabaseMaintenance\" "
            "BEGIN SELECT RAISE(ABORT, 'maintenance refused'); END;");
    // Taken before the first open, so the checks below compare the restored file byte for byte,
    // not just its rows. The digest file must hold the lower-case hex form with nothing after it.
    const QByteArray original = readData(QStringLiteral("default.sqlite"));
    const QByteArray digest = QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex();

    // The second pass begins with the backup left by the first. It must fail in the same way and
    // leave the same bytes, so repeated failing starts do not wear down the user's data.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        auto opened = runTask(openAppDatabase());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, StoreError::Kind::Database);
        EXPECT_TRUE(opened.error().message.contains(QStringLiteral("maintenance refused")));
        // A failed open must not stay registered, or the next caller would be given a store whose
        // file was since restored underneath it.
        EXPECT_EQ(ObjectStore::instance(QStringLiteral("default")), nullptr);
        EXPECT_EQ(readData(QStringLiteral("default.sqlite")), original);
        EXPECT_EQ(readData(QStringLiteral(".default.pre-engine-3.3.1.bak")), original);
        EXPECT_EQ(readData(QStringLiteral(".default.pre-engine-3.3.1.bak.sha256")), digest);
        EXPECT_FALSE(hasData(QStringLiteral(".default.engine-3.3.1.complete")));
        // A leftover journal beside the restored file could be taken by SQLite for an interrupted
        // transaction and rolled back into it, changing the restored data.
        EXPECT_FALSE(hasData(QStringLiteral("default.sqlite-journal")));
    }
}

TEST_F(StoreOpenTest, TheProviderOpensOnceAndKeepsTheStoreOrTheFailure)
{
    state::ProviderContainer container;
    auto database = container.read(appDatabaseProvider);
    // A second read of the provider returns the same object, so it does not begin another open.
    EXPECT_EQ(container.read(appDatabaseProvider), database);
    EXPECT_EQ(database->status(), AppDatabase::Status::Loading);
    QSignalSpy changed(database.get(), &AppDatabase::stateChanged);
    auto store = runTask(database->future());
    ASSERT_TRUE(store);
    kelmor::testing::drainEvents();
    EXPECT_EQ(database->status(), AppDatabase::Status::Data);
    EXPECT_EQ(database->store(), store.value());
    // The spy was attached while the status was Loading, so the one signal is the change to Data.
    EXPECT_EQ(changed.count(), 1);
    // Closed before the roots change. While this instance is open, callers are given it, and the
    // next open would succeed without ever trying the blocked path.
    store.value()->close();

    // The data directory would lie beneath "blocked", which the next line makes a plain file, so
    // the directory cannot be created and the open must fail.
    setAppDirectoryRoots(AppDirectoryRoots{root.filePath(QStringLiteral("blocked/data")), QString(), QString()});
    ASSERT_TRUE(root.writeFile(QStringLiteral("blocked"), "a file"));
    AppDatabase failing;
    failing.build();
    EXPECT_FALSE(runTask(failing.future()));
    kelmor::testing::drainEvents();
    EXPECT_EQ(failing.status(), AppDatabase::Status::Error);
    EXPECT_TRUE(failing.error().has_value());
}

// Opens a store named "cleanup" directly through ObjectStore, not through openAppDatabase(). The
// clean-up has therefore not run when a test starts, and the test decides when each pass happens.
class OwnerlessCleanUpTest : public StoreOpenTest {
protected:
    void SetUp() override
    {
        StoreOpenTest::SetUp();
        auto opened = ObjectStore::open(data(), QStringLiteral("cleanup"), appCollectionSchemas());
        ASSERT_TRUE(opened);
        store = opened.value();
    }
    void TearDown() override
    {
        // The base class closes only the instance named "default", so this store is closed here
        // first.
        store->close();
        StoreOpenTest::TearDown();
    }

    // Writes one row for the owner into each of four collections in a single transaction, so one
    // call adds 4 to rowsOf(owner).
    void putRows(qint64 owner, const QString &date)
    {
        ASSERT_TRUE(store->writeTxn([&]() {
            TimetableDay d = ownerDay(owner, date);
            store->collection<TimetableDay>().put(d);
            GradeSubject g;
            g.ownerStudentId = kelmor::testing::ownerOf(owner);
            g.workplanSubjectItemId = 1;
            g.subjectName = g.controlType = QString();
            store->collection<GradeSubject>().put(g);
            UserProfile p;
            // Derives a distinct profile id for each owner, so profiles do not overwrite one
            // another: owner 0 gets 1000 and owner 5 gets 1005.
            p.id = owner + 1000;
            p.ownerStudentId = kelmor::testing::ownerOf(owner);
            p.studentNumber = QString();
            store->collection<UserProfile>().put(p);
            OfflineMessage m;
            m.ownerStudentId = kelmor::testing::ownerOf(owner);
            store->collection<OfflineMessage>().put(m);
        }));
    }
    // Sums the owner's rows over the same four collections that putRows() fills. A collection
    // missed by the clean-up would leave a remainder above 0.
    qint64 rowsOf(qint64 owner)
    {
        return store->collection<TimetableDay>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).count().value()
            + store->collection<GradeSubject>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).count().value()
            + store->collection<UserProfile>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).count().value()
            + store->collection<OfflineMessage>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).count().value();
    }
    StoreResult<Unit> clean() { return OwnerCacheService::clearOwnerlessCache(store); }

    std::shared_ptr<ObjectStore> store;
};

TEST_F(OwnerlessCleanUpTest, RowsWithoutOwnerGoOnceAndTheLegacyDirectoryUntilItIsGone)
{
    putRows(0, QStringLiteral("01.09.2025"));
    putRows(5, QStringLiteral("01.09.2025"));
    // A legacy directory that cannot be removed: it leads out of the data directory.
    kelmor::testing::TempAppDir elsewhere;
    ASSERT_TRUE(elsewhere.writeFile(QStringLiteral("keep.txt"), "not ours"));
    // The legacy name is a symbolic link to a directory outside the data directory. The clean-up
    // must neither follow it nor delete what it points to.
    ASSERT_TRUE(QFile::link(elsewhere.path(), inData(QStringLiteral("moodle_courses"))));

    ASSERT_TRUE(clean());
    EXPECT_EQ(rowsOf(0), 0);
    EXPECT_EQ(rowsOf(5), 4);
    // Version 1 records that the rows are done while the directory is still outstanding. The call
    // itself succeeds, so a stubborn directory does not block the open.
    EXPECT_EQ(maintenanceVersion(*store), 1);
    EXPECT_EQ(elsewhere.readFile(QStringLiteral("keep.txt")), QByteArray("not ours"));

    // At version 1 only the directory is tried again; new rows without owner stay.
    putRows(0, QStringLiteral("02.09.2025"));
    ASSERT_TRUE(clean());
    // The four new ownerless rows survive, which shows that the row step is not repeated once
    // version 1 is recorded.
    EXPECT_EQ(rowsOf(0), 4);
    EXPECT_EQ(maintenanceVersion(*store), 1);

    // Removes the link itself, not its target. A real directory takes its place, which the next
    // pass can delete and so reach version 2.
    ASSERT_TRUE(QFile::remove(inData(QStringLiteral("moodle_courses"))));
    ASSERT_TRUE(QDir().mkpath(inData(QStringLiteral("moodle_courses/3"))));
    ASSERT_TRUE(clean());
    EXPECT_FALSE(hasData(QStringLiteral("moodle_courses")));
    EXPECT_EQ(maintenanceVersion(*store), 2);
    EXPECT_EQ(rowsOf(0), 4);

    // At version 2 nothing is written any more.
    QSignalSpy commits(store.get(), &ObjectStore::committed);
    ASSERT_TRUE(QDir().mkpath(inData(QStringLiteral("moodle_courses"))));
    ASSERT_TRUE(clean());
    EXPECT_EQ(commits.count(), 0);
    // The directory is back but stays, so it is the recorded version that decides whether work is
    // done, not what is found on disk.
    EXPECT_TRUE(hasData(QStringLiteral("moodle_courses")));
}

TEST_F(OwnerlessCleanUpTest, ARecordWithoutItsVersionRunsBothStepsAgain)
{
    ASSERT_TRUE(clean());
    ASSERT_EQ(maintenanceVersion(*store), 2);
    putRows(0, QStringLiteral("01.09.2025"));
    // Closed so that the raw SQL can edit the file, then reopened below to read the changed record
    // afresh.
    store->close();
    rawExec(inData(QStringLiteral("cleanup.sqlite")),
            "UPDATE \"DatabaseMaintenance\" SET \"ownerCleanupVersion\" = NULL WHERE \"id\" = 1;");
    store = ObjectStore::open(data(), QStringLiteral("cleanup"), appCollectionSchemas()).value();
    // A NULL integer reads as the smallest qint64. That is below both 1 and 2, so the next pass
    // starts from the beginning and removes the ownerless rows again.
    EXPECT_EQ(maintenanceVersion(*store), std::numeric_limits<qint64>::min());
    ASSERT_TRUE(clean());
    EXPECT_EQ(rowsOf(0), 0);
    EXPECT_EQ(maintenanceVersion(*store), 2);
}

// ---- two processes -------------------------------------------------------------------

// Whether a process waits for a flock on the file (Linux lists waiters in /proc/locks).
bool waitsForLock(qint64 pid, const QString &file)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // A waiter's line looks like "1: -> FLOCK ADVISORY WRITE 1234 08:01:5678 0 EOF", with the
    // inode after the last colon. The delimiters force whole numbers to match: ":5678 " does not
    // match inode 56789, and " 1234 " does not match pid 12345.
    const QByteArray inode = QByteArray(":") + QByteArray::number(qulonglong(st.st_ino)) + QByteArray(" ");
    const QByteArray process = QByteArray(" ") + QByteArray::number(pid) + QByteArray(" ");
    for (const QByteArray &line : locks.readAll().split('\n')) {
        if (line.contains("->") && line.contains("FLOCK") && line.contains(inode)
            && line.contains(process))
            return true;
    }
    return false;
}

// Runs while this process holds the lock. The guard and directory are taken by value because a
// coroutine keeps its parameters across suspensions, whereas child and sawWaiting are plain
// pointers that the caller must keep alive until the task ends.
QCoro::Task<AppStoreResult> openWhileTheOtherWaits(StoreUpgradeGuard guard, QString directory, QProcess *child,
                                                   bool *sawWaiting)
{
    // Holding the lock: the other process has asked for the store and must now wait.
    child->waitForReadyRead(-1);
    const bool canSee = QFileInfo::exists(QStringLiteral("/proc/locks"));
    // Polls until the child shows up as a waiter or is no longer reported as running, so a child
    // that died early does not keep the loop going. Without /proc/locks the loop is skipped and
    // sawWaiting stays false.
    while (canSee && child->state() == QProcess::Running && !waitsForLock(child->processId(), guard.lockFile()))
        QThread::msleep(5);
    *sawWaiting = canSee && child->state() == QProcess::Running;
    EXPECT_FALSE(QFileInfo::exists(guard.databaseFile())); // it has prepared nothing
    // The lock is already held through guard.synchronized, so the variant for a locked caller is
    // used instead of openAppDatabase().
    auto opening = openAppDatabaseLocked(guard, directory);
    auto opened = co_await std::move(opening);
    if (opened) {
        // This row is written before the task ends and thus before the lock is released. The child
        // later reports it as "rows=1", which proves it opened the store prepared here and not one
        // of its own.
        TimetableDay day = ownerDay(7, QStringLiteral("07.09.2025"));
        opened.value()->writeTxn([&]() { opened.value()->collection<TimetableDay>().put(day); });
    }
    co_return opened;
}

TEST_F(StoreOpenTest, ASecondProcessWaitsForTheLockAndFindsTheSettledStore)
{
    ASSERT_TRUE(QDir().mkpath(data()));
    auto guard = StoreUpgradeGuard::create(data()).value();
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The helper program gets the same root, so both processes compete for one lock file and one
    // database.
    child.start(QStringLiteral(KELMOR_STORE_OPEN_HELPER), {root.path()});
    ASSERT_TRUE(child.waitForStarted(-1));

    bool sawWaiting = false;
    // The lambda captures locals by reference. That holds because runTask() does not return before
    // the task is finished.
    auto opened = runTask(guard.synchronized<std::shared_ptr<ObjectStore>>(
        [&]() { return openWhileTheOtherWaits(guard, data(), &child, &sawWaiting); }));
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    if (QFileInfo::exists(QStringLiteral("/proc/locks"))) {
        // Checked only where the lock list exists; elsewhere the wait cannot be observed, and the
        // child's output is the remaining evidence.
        EXPECT_TRUE(sawWaiting);
    }

    // The child can go on only once the lock has been released, so waiting for it inside the
    // locked section would block both processes.
    ASSERT_TRUE(child.waitForFinished(-1));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("opened rows=1"))) << output.toStdString();
    EXPECT_EQ(readData(QStringLiteral(".default.engine-3.3.1.complete")), QByteArray("store_engine=3.3.1\n"));
    EXPECT_FALSE(hasData(QStringLiteral(".default.pre-engine-3.3.1.bak.sha256")));
    EXPECT_FALSE(hasData(QStringLiteral("default.sqlite.incomplete")));
}

// A settled store with enough rows to span many pages, closed again.
void fillAndClose(int rows)
{
    auto opened = runTask(openAppDatabase());
    // A fatal assertion returns from this helper alone, not from the test that called it.
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    auto store = opened.value();
    ASSERT_TRUE(store->writeTxn([&]() {
        for (int i = 0; i < rows; ++i) {
            TimetableDay day = ownerDay(5, QStringLiteral("day %1").arg(i));
            // 200 Cyrillic letters take 400 bytes of text, so 3000 rows hold about 1.2 MB and 300
            // rows about 120 KB.
            day.weekday = QString(200, u'д');
            store->collection<TimetableDay>().put(day);
        }
    }));
    // The file is damaged directly after this, so the store must have let go of it first.
    ASSERT_TRUE(store->close());
}

TEST_F(StoreOpenTest, ADamagedStoreIsSetAsideWholeAndAFreshOneOpens)
{
    struct Case {
        const char *name;
        bool halfTruncated; // otherwise the first bytes are overwritten
        bool settled;       // the completion marker is there (otherwise the open is guarded by a backup)
    };
    // Covers both kinds of damage, each with and without the completion marker.
    for (const Case &c : {Case{"half truncated", true, true}, Case{"garbage head", false, true},
                          Case{"half truncated, first open by this engine", true, false},
                          Case{"garbage head, first open by this engine", false, false}}) {
        SCOPED_TRACE(c.name);
        // Starts each case from nothing. QDir also reports success when the directory does not
        // exist, as on the first pass.
        ASSERT_TRUE(QDir(data()).removeRecursively());
        fillAndClose(3000);
        const QString file = inData(QStringLiteral("default.sqlite"));
        {
            QFile db(file);
            ASSERT_TRUE(db.open(QIODevice::ReadWrite));
            // Truncation leaves a valid header that describes more pages than the file holds. The
            // other branch destroys the whole 100-byte SQLite header, so the file is no longer
            // recognised as a database.
            if (c.halfTruncated) {
                ASSERT_TRUE(db.resize(db.size() / 2));
            } else {
                ASSERT_EQ(db.write(QByteArray(100, '\x5a')), 100);
            }
        }
        if (!c.settled) {
            ASSERT_TRUE(QFile::remove(inData(QStringLiteral(".default.engine-3.3.1.complete"))));
        }
        const QByteArray damaged = readData(QStringLiteral("default.sqlite"));

        // The name of the set-aside file carries a timestamp. Taking the time from a fake clock
        // lets the test predict that name to the second.
        auto scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
        AppDatabase database(scheduler);
        database.build();
        ASSERT_FALSE(runTask(database.future()));
        kelmor::testing::drainEvents();
        ASSERT_EQ(database.status(), AppDatabase::Status::Error);
        EXPECT_TRUE(database.isDamaged()) << database.errorText().toStdString();
        EXPECT_EQ(database.damagedFile(), file);
        EXPECT_EQ(database.asideFile(),
                  file + QStringLiteral(".damaged-") + scheduler->now().toQDateTime().toString(u"yyyyMMdd-HHmmss"));
        // Nothing is touched until the user asks: the next start finds the same file.
        EXPECT_EQ(readData(QStringLiteral("default.sqlite")), damaged);

        // Kept before starting afresh, because the name is still needed once the database has left
        // the damaged state.
        const QString aside = database.asideFile();
        database.startAfresh();
        EXPECT_EQ(database.status(), AppDatabase::Status::Loading);
        // The future is fetched again after startAfresh(); the earlier one has already ended in
        // failure.
        auto fresh = runTask(database.future());
        ASSERT_TRUE(fresh) << fresh.error().toString().toStdString();
        kelmor::testing::drainEvents();
        EXPECT_EQ(database.status(), AppDatabase::Status::Data);
        EXPECT_EQ(fresh.value()->collection<TimetableDay>().query().count().value(), 0);
        EXPECT_EQ(root.readFile(QStringLiteral("data/") + QFileInfo(aside).fileName()), damaged)
            << "the damaged file is kept byte for byte";
        EXPECT_EQ(readData(QStringLiteral(".default.engine-3.3.1.complete")), QByteArray("store_engine=3.3.1\n"));
        EXPECT_FALSE(hasData(QStringLiteral(".default.pre-engine-3.3.1.bak")));
        // The backup takes over the last dot-separated part of the aside name:
        // "default.sqlite.damaged-20250901-120000" gives
        // ".default.pre-engine-3.3.1.bak.damaged-20250901-120000".
        if (!c.settled) {
            // The failed open's backup holds the same damaged bytes and goes aside with it.
            EXPECT_EQ(root.readFile(QStringLiteral("data/.default.pre-engine-3.3.1.bak.") + aside.section(u'.', -1)),
                      damaged);
        }
        // Closed so that the next case can delete the directory and open a new instance.
        fresh.value()->close();
    }
}

// One integer that `sql` answers on the closed store file.
qint64 rawInteger(const QString &file, const char *sql)
{
    sqlite3 *db = nullptr;
    // Stays -1 if opening, preparing or stepping fails, which the callers' greater-than checks
    // then reject.
    qint64 value = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    // SQLite usually hands back a handle even when opening fails, so it is closed on both paths.
    // Finalizing a null statement, as after a failed prepare, does nothing.
    sqlite3_close(db);
    return value;
}

// Random bytes over the whole page `page` (numbered from 1) of the closed store file.
void overwritePage(const QString &file, qint64 page, qint64 pageSize)
{
    // Seeding with the page number makes the noise the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(static_cast<unsigned>(page));
    QByteArray noise(pageSize, Qt::Uninitialized);
    for (char &byte : noise)
        byte = static_cast<char>(random() & 0xff);
    QFile db(file);
    ASSERT_TRUE(db.open(QIODevice::ReadWrite));
    // Pages count from 1 but offsets from 0: page 5 of 4096 bytes starts at 16384.
    ASSERT_TRUE(db.seek((page - 1) * pageSize));
    ASSERT_EQ(db.write(noise), pageSize);
}

TEST_F(StoreOpenTest, DamageAnywhereInTheFileLeadsToTheDamagedStateOnce)
{
    struct Case {
        const char *name;
        const char *rootOf; // the b-tree whose root page is overwritten
        bool opens;         // the open itself does not meet it
    };
    // The two cases separate damage that already fails the open from damage that surfaces later,
    // when an open store is used.
    const Case cases[] = {
        {"a table's root", "SELECT rootpage FROM sqlite_schema WHERE name = 'TimetableDay'", false},
        {"an index's root", "SELECT rootpage FROM sqlite_schema WHERE name = 'TimetableDay__ownerStudentId'", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(data()).removeRecursively());
        fillAndClose(300);
        const QString file = inData(QStringLiteral("default.sqlite"));
        const qint64 pageSize = rawInteger(file, "PRAGMA page_size");
        const qint64 rootPage = rawInteger(file, c.rootOf);
        ASSERT_GT(pageSize, 0);
        // Page 1 holds the file header and the schema table. Overwriting it would repeat the
        // damaged-header test, so the root must lie beyond it.
        ASSERT_GT(rootPage, 1);
        overwritePage(file, rootPage, pageSize);
        const QByteArray damaged = readData(QStringLiteral("default.sqlite"));

        auto scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
        AppDatabase database(scheduler);
        int turnedDamaged = 0;
        // Connected before build(), so the change to the damaged state is counted whether it comes
        // from the open or from a later query.
        QObject::connect(&database, &AppDatabase::stateChanged, &database, [&]() {
            if (database.isDamaged())
                ++turnedDamaged;
        });
        QSignalSpy openDamaged(&database, &AppDatabase::openStoreDamaged);
        database.build();
        const AppStoreResult opened = runTask(database.future());
        kelmor::testing::drainEvents();
        ASSERT_EQ(opened.isOk(), c.opens) << (opened ? "" : opened.error().toString().toStdString());
        if (c.opens) {
            const std::shared_ptr<ObjectStore> store = opened.value();
            // What a screen reads and what a sync writes both meet the damage; neither is a
            // network failure, and the page comes once.
            const auto read = store->collection<TimetableDay>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(5)).findAll();
            ASSERT_TRUE(read.isError());
            EXPECT_TRUE(read.error().isDamagedStore()) << read.error().toString().toStdString();
            TimetableDay day = ownerDay(5, QStringLiteral("x"));
            const auto written = store->writeTxn([&]() { return store->collection<TimetableDay>().put(day); });
            // Storing a row must also update the owner index, so the write meets the same damaged
            // page as the read.
            ASSERT_TRUE(written.isError());
            EXPECT_EQ(appErrorFromStoreError(written.error()),
                      AppError::storage(QStringLiteral("Файл с сохранёнными данными повреждён.")));
            // Both failures have been reported, yet the status is unchanged because no events have
            // run. The store is closed once control returns to the event loop, which the next line
            // allows.
            EXPECT_EQ(database.status(), AppDatabase::Status::Data) << "the store is closed only between statements";
            kelmor::testing::drainEvents();
            EXPECT_FALSE(store->isOpen());
            EXPECT_FALSE(store->collection<TimetableDay>().query().findAll().isOk());
            kelmor::testing::drainEvents();
            // One signal, despite a failed read, a failed write and another read on the closed
            // store.
            EXPECT_EQ(openDamaged.count(), 1);
        }
        ASSERT_EQ(database.status(), AppDatabase::Status::Error);
        EXPECT_TRUE(database.isDamaged()) << database.errorText().toStdString();
        EXPECT_EQ(turnedDamaged, 1);
        EXPECT_EQ(database.damagedFile(), file);
        EXPECT_FALSE(database.store());
        // Asking again after the damage yields the failure, even in the case where the future had
        // once delivered a store.
        EXPECT_FALSE(runTask(database.future()).isOk());

        // The way out is the same as for a damaged header.
        QSignalSpy replaced(&database, &AppDatabase::storeReplaced);
        const QString aside = database.asideFile();
        database.startAfresh();
        auto fresh = runTask(database.future());
        ASSERT_TRUE(fresh) << fresh.error().toString().toStdString();
        kelmor::testing::drainEvents();
        EXPECT_EQ(database.status(), AppDatabase::Status::Data);
        EXPECT_EQ(replaced.count(), 1);
        EXPECT_EQ(fresh.value()->collection<TimetableDay>().query().count().value(), 0);
        EXPECT_EQ(root.readFile(QStringLiteral("data/") + QFileInfo(aside).fileName()), damaged)
            << "the damaged file is kept byte for byte";
        fresh.value()->close();
    }
}

// SQLite accepts a zero-byte file as an empty database, so this must count as a first start and
// not as damage; the clean-up still runs through to version 2.
TEST_F(StoreOpenTest, AStoreThatIsAnEmptyFileIsCreatedAfresh)
{
    ASSERT_TRUE(QDir().mkpath(data()));
    ASSERT_TRUE(root.writeFile(QStringLiteral("data/default.sqlite"), QByteArray()));
    auto opened = runTask(openAppDatabase());
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    EXPECT_EQ(maintenanceVersion(*opened.value()), 2);
}

} // namespace
