/*
 * Exercises the deletion of one owner's data against a real store on disk, with owner 5 as the one
 * to erase and owner 6 as the bystander whose rows and files must stay. The fixture seeds both
 * owners, and its tests call OwnerCacheService directly to check the order of waits, the rollback,
 * the refusal of links and the path checks. The last two tests go through ownerDataEraserProvider
 * in a provider container, where the secure store takes part too, and check that one failing part
 * does not hold back the others. The directory roots are global state, so they are set before
 * storage is touched and cleared once a test is done.
 */
#include "core/async/deferred.h"
#include "core/auth/owner_data_eraser.h"
#include "core/network/ardenta_api_client.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/database_maintenance.h"
#include "core/storage/owner_cache_service.h"
#include "features/assistant_export/export_model.h"

#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "support/raw_sql.h"
#include "support/run_task.h"
#include "support/sample_records.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace kelmor;
using namespace kelmor::storage;
using kelmor::testing::putSampleRecords;
using kelmor::testing::rawExec;
using kelmor::testing::runTask;

namespace {

// The owner's row count of each owner-scoped collection, in catalogue order.
QList<qint64> rowsOf(ObjectStore &store, qint64 owner)
{
    QList<qint64> counts;
    QueryDefinition ofOwner;
    // The owner is bound as a parameter, and the same condition serves each collection because the
    // column has the same name wherever it exists.
    ofOwner.conditions.append({QStringLiteral("\"ownerStudentId\" = ?"), {QueryValue(owner)}});
    for (const CollectionSchemaInfo *schema : appCollectionSchemas()) {
        // A collection without the property gives a negative index and adds no entry, so the
        // result lines up with kOneEach and kNone only while each owner-scoped collection also has
        // a sample.
        if (schema->propertyIndex(QStringLiteral("ownerStudentId")) >= 0)
            counts << store.countRows(*schema, ofOwner).value();
    }
    return counts;
}

// One count per collection with a sample (every owner-scoped one).
const qsizetype kCollections = kelmor::testing::sampledCollections().size();
// Built from kCollections, which must stay declared above: globals of one source file are
// initialised in the order of their declaration. The value 1 relies on putSampleRecords adding one
// row per owner to each sampled collection.
const QList<qint64> kOneEach = QList<qint64>(kCollections, 1);
const QList<qint64> kNone = QList<qint64>(kCollections, 0);

// Gives each test a fresh directory tree and an open store with the rows and files of owners 5 and
// 6. What a test does to 5 can then be compared with what is left of 6.
class OwnerDeletionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The roots come first, since the service finds the owner directories through them and not
        // through the fixture's path().
        setAppDirectoryRoots(AppDirectoryRoots{path(QStringLiteral("data")), path(QStringLiteral("support")),
                                               path(QStringLiteral("tmp"))});
        auto opened = ObjectStore::open(path(QStringLiteral("data")), QStringLiteral("owners"), appCollectionSchemas());
        ASSERT_TRUE(opened);
        store = opened.value();
        putSampleRecords(*store, 5);
        putSampleRecords(*store, 6);
        // This record belongs to no owner. Deleting an owner must leave it alone, which the first
        // test checks through the version 2 stored here.
        ASSERT_TRUE(store->writeTxn([&]() {
            DatabaseMaintenance m;
            m.ownerCleanupVersion = 2;
            store->collection<DatabaseMaintenance>().put(m);
        }));
        for (const char *owner : {"5", "6"}) {
            for (const QString &file : ownerFiles(QString::fromLatin1(owner)))
                ASSERT_TRUE(root.writeFile(file, "data"));
        }
    }
    void TearDown() override
    {
        // The store is closed while its directory still exists; root removes the tree only when
        // the fixture itself is destroyed.
        store->close();
        setAppDirectoryRoots(std::nullopt);
    }

    // One file in each of the four owner directories, so that a directory wrongly kept or wrongly
    // deleted shows up as a file that is there or missing.
    static QStringList ownerFiles(const QString &owner)
    {
        return {QStringLiteral("data/moodle_courses_v2/%1/courses/77/manifest.json").arg(owner),
                QStringLiteral("data/moodle_metadata_v1/%1/courses.json").arg(owner),
                QStringLiteral("support/course_exports/%1/course.zip").arg(owner),
                QStringLiteral("tmp/moodle_downloads_v1/%1/file.pdf").arg(owner)};
    }
    // The parents of the paths in ownerFiles; the two lists have to name the same four places, or
    // a directory would be checked that was never filled.
    static QStringList ownerDirectories(const QString &owner)
    {
        return {QStringLiteral("data/moodle_courses_v2/") + owner, QStringLiteral("data/moodle_metadata_v1/") + owner,
                QStringLiteral("support/course_exports/") + owner, QStringLiteral("tmp/moodle_downloads_v1/") + owner};
    }
    QString path(const QString &relative) const { return root.filePath(relative); }
    bool exists(const QString &relative) const { return QFileInfo::exists(path(relative)); }
    // Runs the deletion to its end before returning. With the default waits no callback is set, so
    // there is nothing for the deletion to wait on.
    StoreResult<Unit> deleteOwner(qint64 owner, OwnerOperationWaits waits = {})
    {
        return runTask(OwnerCacheService::deleteOwnerData(store, kelmor::testing::ownerOf(owner), waits));
    }

    kelmor::testing::TempAppDir root;
    // Declared after root and therefore released before it, so the store's files are let go before
    // the directory is cleaned up.
    std::shared_ptr<ObjectStore> store;
};

// Logs the moment at which a wait begins, then stays pending until the deferred is completed. The
// arguments that must survive the suspension are taken by value; log is a plain pointer and has to
// outlive the task.
QCoro::Task<> waitFor(async::Deferred<void> done, QStringList *log, QString name, qint64 owner)
{
    log->append(name + QString::number(owner));
    co_await done;
}

// Runs a deletion whose first wait the caller controls and whose second wait takes a snapshot of
// the rows. The two pointers lead to locals of the test, which must be declared before the task so
// that they outlive it.
QCoro::Task<StoreResult<Unit>> deleteAfterPendingWrites(std::shared_ptr<ObjectStore> store, async::Deferred<void> metadata,
                                                        QStringList *log, QList<qint64> *rowsWhileWaiting)
{
    OwnerOperationWaits waits;
    // The callback is an ordinary lambda that hands copies to waitFor, so the suspended coroutine
    // does not depend on the lambda's captures. The captured deferred shares its state with the
    // caller's, which is how completing the test's own object ends this wait.
    waits.metadataOperations = [metadata, log](OwnerId owner) {
        return waitFor(metadata, log, QStringLiteral("metadata "), owner.value());
    };
    waits.savedCourseOperations = [log, store, rowsWhileWaiting](OwnerId owner) {
        *rowsWhileWaiting = rowsOf(*store, owner.value()); // the metadata wait is over; no row is gone yet
        // Already completed, so this wait is logged and ends without holding the deletion up.
        async::Deferred<void> none;
        none.complete();
        return waitFor(none, log, QStringLiteral("courses "), owner.value());
    };
    auto deleting = OwnerCacheService::deleteOwnerData(store, kelmor::testing::ownerOf(5), waits);
    auto deleted = co_await std::move(deleting);
    co_return deleted;
}

// Holds the deletion at its first wait, checks that nothing has been removed yet, then releases it
// and checks rows, commits and directories.
TEST_F(OwnerDeletionTest, RemovesOneOwnersRowsInOneTransactionAndItsDirectories)
{
    // Attached after SetUp has written its samples, so that only commits made by the deletion are
    // counted.
    QSignalSpy commits(store.get(), &ObjectStore::committed);
    async::Deferred<void> metadata;
    QStringList log;
    QList<qint64> rowsWhileWaiting;
    auto task = deleteAfterPendingWrites(store, metadata, &log, &rowsWhileWaiting);
    // Lets the task run as far as it can get. It stops at the metadata wait, so the log holds one
    // entry; a second one would mean that both waits had been started together.
    kelmor::testing::drainEvents();
    EXPECT_EQ(log, QStringList{QStringLiteral("metadata 5")});
    EXPECT_EQ(rowsOf(*store, 5), kOneEach);
    metadata.complete();
    auto deleted = runTask(std::move(task));
    ASSERT_TRUE(deleted) << deleted.error().toString().toStdString();
    EXPECT_EQ(log, (QStringList{QStringLiteral("metadata 5"), QStringLiteral("courses 5")}));
    EXPECT_EQ(rowsWhileWaiting, kOneEach);

    EXPECT_EQ(rowsOf(*store, 5), kNone);
    EXPECT_EQ(rowsOf(*store, 6), kOneEach);
    // The maintenance record has no owner and keeps its version.
    EXPECT_EQ(store->collection<DatabaseMaintenance>().get(1).value()->ownerCleanupVersion, 2);
    // One commit for all collections shows that a reader can't see the owner half deleted. The
    // signal's first argument lists the changed collections, and its size must equal the number of
    // owner-scoped ones.
    ASSERT_EQ(commits.count(), 1);
    EXPECT_EQ(commits.first().first().toStringList().size(), kCollections);
    for (const QString &dir : ownerDirectories(QStringLiteral("5")))
        EXPECT_FALSE(exists(dir)) << dir.toStdString();
    for (const QString &file : ownerFiles(QStringLiteral("6")))
        EXPECT_TRUE(exists(file)) << file.toStdString();

    // Nothing left: the next run succeeds and changes nothing.
    EXPECT_TRUE(deleteOwner(5));
    EXPECT_EQ(commits.count(), 1);
}

// An id of zero or below stands for no owner: the call succeeds at once, before any wait is asked
// for.
TEST_F(OwnerDeletionTest, NoOwnerMeansNothingIsWaitedForOrDeleted)
{
    int waited = 0;
    OwnerOperationWaits waits;
    waits.metadataOperations = [&waited](OwnerId) {
        ++waited;
        // Left incomplete on purpose: if the callback were called, the deletion could not finish.
        // The null log is acceptable only because waitFor is not reached.
        async::Deferred<void> never;
        return waitFor(never, nullptr, QString(), 0);
    };
    // The row check below uses owner 5, so it would also notice if -5 were taken for 5.
    for (qint64 owner : {qint64(0), qint64(-5)})
        EXPECT_TRUE(deleteOwner(owner, waits));
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(rowsOf(*store, 5), kOneEach);
}

// Rows and directories are handled independently: a row error is reported, yet it does not stop
// the directories from being removed.
TEST_F(OwnerDeletionTest, AFailedRowDeletionRollsBackAndTheDirectoriesGoAllTheSame)
{
    // The trigger makes SQLite abort the delete on one table only. Rows of other tables deleted
    // earlier in the same transaction must then come back, which is why the counts below are
    // compared for all collections.
    rawExec(store->path(), "CREATE TRIGGER keep BEFORE DELETE ON \"OfflineMessage\" "
                           "BEGIN SELECT RAISE(ABORT, 'messages are kept'); END;");
    auto failed = deleteOwner(5);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.contains(QStringLiteral("messages are kept")));
    EXPECT_EQ(rowsOf(*store, 5), kOneEach);
    for (const QString &dir : ownerDirectories(QStringLiteral("5")))
        EXPECT_FALSE(exists(dir)) << dir.toStdString();
    for (const QString &file : ownerFiles(QStringLiteral("6")))
        EXPECT_TRUE(exists(file)) << file.toStdString();

    // With the obstacle gone a second run finishes the job. It finds the directories already
    // missing and must not take that for an error.
    rawExec(store->path(), "DROP TRIGGER keep;");
    EXPECT_TRUE(deleteOwner(5));
    EXPECT_EQ(rowsOf(*store, 5), kNone);
}

// An owner directory that has been replaced by a link must be neither followed nor emptied,
// wherever the link leads.
TEST_F(OwnerDeletionTest, LinksAwayFromTheOwnersDirectoryAreRefused)
{
    kelmor::testing::TempAppDir elsewhere;
    ASSERT_TRUE(elsewhere.writeFile(QStringLiteral("precious.txt"), "keep"));
    // The real directory has to go first, because QFile::link does not replace an existing entry.
    ASSERT_TRUE(QDir(path(QStringLiteral("tmp/moodle_downloads_v1/5"))).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), path(QStringLiteral("tmp/moodle_downloads_v1/5"))));

    auto refused = deleteOwner(5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreError::Kind::State);
    EXPECT_EQ(refused.error().message, QStringLiteral("Refusing to delete a download cache outside its owner directory"));
    EXPECT_EQ(elsewhere.readFile(QStringLiteral("precious.txt")), QByteArray("keep"));
    // A refusal over one directory undoes nothing: the rows are already gone and stay gone.
    EXPECT_EQ(rowsOf(*store, 5), kNone);
    EXPECT_FALSE(exists(QStringLiteral("support/course_exports/5"))); // deleted before the refusal

    // An owner directory that leads to another owner's directory is refused as well.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("tmp/moodle_downloads_v1/5"))));
    // The first run removed this directory, so its name is free for the link. The target lies
    // inside the data directory, so testing only whether the resolved path is under data would let
    // owner 6 lose its files.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("data/moodle_metadata_v1/6")), path(QStringLiteral("data/moodle_metadata_v1/5"))));
    auto again = deleteOwner(5);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, QStringLiteral("Refusing to delete a directory outside app data"));
    EXPECT_TRUE(exists(QStringLiteral("data/moodle_metadata_v1/6/courses.json")));

    // QFile::remove takes away the link and not its target, so the files of 6 are still there for
    // the last check.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("data/moodle_metadata_v1/5"))));
    EXPECT_TRUE(deleteOwner(5));
    for (const QString &file : ownerFiles(QStringLiteral("6")))
        EXPECT_TRUE(exists(file)) << file.toStdString();
}

// Calls the directory helper on its own with different spellings of a path: what counts is where
// the path leads, not how its text begins.
TEST_F(OwnerDeletionTest, DeletingInsideAppDataChecksThePathComponentByComponent)
{
    // Both directories get a child, so that a wrongly accepted case would visibly destroy
    // something.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("data-suffix/x"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("outside/x"))));
    const QString data = path(QStringLiteral("data"));
    struct Case {
        const char *name;
        QString directory;
        bool accepted;
        QString gone; // relative to the test root, when accepted
    };
    // Comparing text would go wrong both ways here: "data-suffix" starts with "data" but is a
    // sibling, while "data//moodle_metadata_v1/./6/" looks odd but names a real sub-directory. The
    // missing directory is accepted although it lies outside, as there is nothing to delete.
    const QList<Case> cases = {
        {"the data directory itself", data, false, {}},
        {"the data directory spelt with a trailing separator", data + QStringLiteral("/"), false, {}},
        {"a sibling sharing the prefix", path(QStringLiteral("data-suffix")), false, {}},
        {"a way out through ..", data + QStringLiteral("/../outside"), false, {}},
        {"a directory that does not exist", data + QStringLiteral("/../nowhere"), true, {}},
        {"a sub-directory spelt with extra separators", data + QStringLiteral("//moodle_metadata_v1/./6/"), true,
         QStringLiteral("data/moodle_metadata_v1/6")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = runTask(OwnerCacheService::deleteDirectoryInsideAppData(c.directory));
        EXPECT_EQ(bool(r), c.accepted) << (r ? "" : r.error().toString().toStdString());
        if (!r) {
            EXPECT_EQ(r.error().message, QStringLiteral("Refusing to delete a directory outside app data"));
        }
        if (!c.gone.isEmpty()) {
            EXPECT_FALSE(exists(c.gone));
        }
    }
    EXPECT_TRUE(exists(QStringLiteral("data")));
    EXPECT_TRUE(exists(QStringLiteral("data-suffix/x")));
    EXPECT_TRUE(exists(QStringLiteral("outside/x")));

    // A link met inside is removed, not followed.
    kelmor::testing::TempAppDir elsewhere;
    ASSERT_TRUE(elsewhere.writeFile(QStringLiteral("precious.txt"), "keep"));
    // The folder "courses" exists already, because SetUp wrote a manifest below it.
    ASSERT_TRUE(QFile::link(elsewhere.path(), path(QStringLiteral("data/moodle_courses_v2/5/courses/link"))));
    ASSERT_TRUE(runTask(OwnerCacheService::deleteDirectoryInsideAppData(path(QStringLiteral("data/moodle_courses_v2/5")))));
    EXPECT_FALSE(exists(QStringLiteral("data/moodle_courses_v2/5")));
    EXPECT_EQ(elsewhere.readFile(QStringLiteral("precious.txt")), QByteArray("keep"));
}


// Each part of the erasure failing in turn: the erasure reports it, and every other part
// still ran (the rows, each owner directory, the student cabinet's copies).
TEST(OwnerDataEraserTest, EveryPartRunsWhenAnotherFails)
{
    // The fixture's four directories plus the cabinet's, which the eraser handles as well.
    const auto ownerDirectories = [](const QString &owner) {
        return QStringList{QStringLiteral("data/moodle_courses_v2/") + owner, QStringLiteral("data/moodle_metadata_v1/") + owner,
                           QStringLiteral("support/course_exports/") + owner, QStringLiteral("tmp/moodle_downloads_v1/") + owner,
                           QStringLiteral("data/dmr_cabinet_v1/") + owner};
    };
    // One row describes one obstacle. An empty linkedAway means no link is planted, and an empty
    // message means that only the failure itself is checked, not its text.
    struct Case {
        const char *name;
        bool storeDamaged;
        bool rowsRefused;
        QString linkedAway; // an owner directory that is a link to a directory elsewhere
        QString message;
        bool keychainRefuses = false;
    };
    const QList<Case> cases = {
        {"the store cannot be opened", true, false, {}, {}},
        {"the rows refuse", false, true, {}, QStringLiteral("messages are kept")},
        {"saved courses lead elsewhere", false, false, QStringLiteral("data/moodle_courses_v2/5"),
         QStringLiteral("Refusing to delete a directory outside app data")},
        {"Moodle metadata leads elsewhere", false, false, QStringLiteral("data/moodle_metadata_v1/5"),
         QStringLiteral("Refusing to delete a directory outside app data")},
        {"course exports lead elsewhere", false, false, QStringLiteral("support/course_exports/5"),
         QStringLiteral("Refusing to delete course exports outside their owner directory")},
        {"the download cache leads elsewhere", false, false, QStringLiteral("tmp/moodle_downloads_v1/5"),
         QStringLiteral("Refusing to delete a download cache outside its owner directory")},
        {"the cabinet copies lead elsewhere", false, false, QStringLiteral("data/dmr_cabinet_v1/5"),
         QStringLiteral("Refusing to delete cabinet metadata outside its directory")},
        {"the keychain keeps the assistant export's records", false, false, {},
         QStringLiteral("the assistant export's records"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree, so damage done by one can't leak into the next.
        kelmor::testing::TempAppDir root;
        kelmor::testing::TempAppDir elsewhere;
        ASSERT_TRUE(elsewhere.writeFile(QStringLiteral("precious.txt"), "keep"));
        setAppDirectoryRoots(AppDirectoryRoots{root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("support")),
                                               root.filePath(QStringLiteral("tmp"))});
        for (const QString &owner : {QStringLiteral("5"), QStringLiteral("6")}) {
            for (const QString &dir : ownerDirectories(owner))
                ASSERT_TRUE(root.writeFile(dir + QStringLiteral("/file"), "data"));
        }
        {
            // The inner scope destroys the container, and whatever it opened, before the roots are
            // cleared and the temporary directory goes.
            state::ProviderContainer container;
            auto secure = std::make_shared<InMemorySecureStore>();
            // Overridden before anything is read, so the providers that need a secure store get
            // the in-memory one.
            container.overrideWithValue<SecureStore>(secureStoreProvider, secure);
            if (c.keychainRefuses)
                secure->failOperations(InMemorySecureStore::Operation::remove, QStringLiteral("keychain locked"));
            std::shared_ptr<ObjectStore> store;
            if (c.storeDamaged) {
                // These bytes are not a valid SQLite file. They are written before the database
                // provider is read, so the eraser is the first to try opening the store.
                ASSERT_TRUE(root.writeFile(QStringLiteral("data/default.sqlite"), QByteArray(4096, '\x5a')));
            } else {
                auto database = container.read(appDatabaseProvider);
                database->build();
                // The store comes from the application's own provider, so the test and the eraser
                // work on the same open database.
                auto opened = runTask(database->future());
                ASSERT_TRUE(opened);
                store = opened.value();
                putSampleRecords(*store, 5);
                putSampleRecords(*store, 6);
            }
            if (c.rowsRefused) {
                rawExec(store->path(), "CREATE TRIGGER keep BEFORE DELETE ON \"OfflineMessage\" "
                                       "BEGIN SELECT RAISE(ABORT, 'messages are kept'); END;");
            }
            if (!c.linkedAway.isEmpty()) {
                ASSERT_TRUE(QDir(root.filePath(c.linkedAway)).removeRecursively());
                ASSERT_TRUE(QFile::link(elsewhere.path(), root.filePath(c.linkedAway)));
            }

            auto erased = runTask(container.read(ownerDataEraserProvider)->eraseOwner(kelmor::testing::ownerOf(5)));
            ASSERT_FALSE(erased.isOk());
            if (!c.message.isEmpty()) {
                EXPECT_TRUE(erased.error().contains(c.message)) << erased.error().toStdString();
            }
            for (const QString &dir : ownerDirectories(QStringLiteral("5"))) {
                // The planted link is skipped, since the refusal may leave it standing; the other
                // four directories must be gone in every case.
                if (dir != c.linkedAway) {
                    EXPECT_FALSE(QFileInfo::exists(root.filePath(dir))) << dir.toStdString();
                }
            }
            for (const QString &dir : ownerDirectories(QStringLiteral("6")))
                EXPECT_TRUE(QFileInfo::exists(root.filePath(dir + QStringLiteral("/file")))) << dir.toStdString();
            EXPECT_EQ(elsewhere.readFile(QStringLiteral("precious.txt")), QByteArray("keep"));
            // A damaged store was never opened, so there are no rows to count. Otherwise the rows
            // of 5 survive only where the trigger refused them, as the rollback brings back all
            // collections.
            if (store) {
                EXPECT_EQ(rowsOf(*store, 5), c.rowsRefused ? kOneEach : kNone);
                EXPECT_EQ(rowsOf(*store, 6), kOneEach);
                store->close();
            }
        }
        setAppDirectoryRoots(std::nullopt);
    }
}

// Logout erases through the application's store, opened on demand.
TEST(OwnerDataEraserTest, LogoutErasesOneOwnerThroughTheApplicationStore)
{
    kelmor::testing::TempAppDir root;
    setAppDirectoryRoots(AppDirectoryRoots{root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("support")),
                                           root.filePath(QStringLiteral("tmp"))});
    {
        state::ProviderContainer container;
        auto secure = std::make_shared<InMemorySecureStore>();
        container.overrideWithValue<SecureStore>(secureStoreProvider, secure);
        auto database = container.read(appDatabaseProvider);
        database->build();
        auto opened = runTask(database->future());
        ASSERT_TRUE(opened);
        auto store = opened.value();
        putSampleRecords(*store, 5);
        putSampleRecords(*store, 6);
        // The assistant export's records of both: the connection (with the account's
        // address) and the timetable's load time.
        const std::shared_ptr<ProtectedExportStore> records = container.read(protectedExportStoreProvider);
        // Each owner gets two records under names that contain its key, so that erasing by owner
        // can be told apart from clearing the whole store.
        for (const qint64 owner : {5, 6}) {
            const QString key = ownerKeyOf(kelmor::testing::ownerOf(owner));
            ASSERT_TRUE(runTask(records->writeOwned(key, ProtectedExportStore::connectedHint(key),
                                                    QStringLiteral("{\"id\":\"p1\",\"email\":\"a@b.c\"}")))
                            .isOk());
            ASSERT_TRUE(runTask(records->writeOwned(key, QStringLiteral("week_") + key, QStringLiteral("[]"))).isOk());
        }

        auto erased = runTask(container.read(ownerDataEraserProvider)->eraseOwner(kelmor::testing::ownerOf(5)));
        ASSERT_TRUE(erased.isOk()) << erased.error().toStdString();
        EXPECT_EQ(rowsOf(*store, 5), kNone);
        EXPECT_EQ(rowsOf(*store, 6), kOneEach);
        const QString six = ownerKeyOf(kelmor::testing::ownerOf(6));
        // Three keys for two writes: the "owned_" entry is not written by the test but comes from
        // writeOwned. Of the six entries in total, the three of owner 5 must be gone.
        QStringList sixes{ProtectedExportStore::keyFor(ProtectedExportStore::connectedHint(six)),
                          ProtectedExportStore::keyFor(QStringLiteral("week_") + six),
                          ProtectedExportStore::keyFor(QStringLiteral("owned_") + six)};
        // Lists are compared position by position, so the expected keys are brought into sorted
        // order first.
        sixes.sort();
        EXPECT_EQ(secure->values().keys(), sixes) << "the export's records of 5 went with 5; those of 6 stay";
        store->close();
    }
    setAppDirectoryRoots(std::nullopt);
}

} // namespace
