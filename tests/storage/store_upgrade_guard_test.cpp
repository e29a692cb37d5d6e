/*
 * Checks how a store directory moves through an engine upgrade, judged by the files left in it.
 * The tests lay out files, call prepare(), write bytes in place of the engine's work, then call
 * commit() or rollback() with the attempt that prepare() returned. prepare() leaves a receipt,
 * plus a backup when a database already existed; commit() replaces these with a marker, while
 * rollback() puts the original back or removes the new database. The last tests cover the copy
 * helper, instance names and the lock held around a coroutine body.
 */
#include "core/storage/store_upgrade_guard.h"

#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

using namespace kelmor;
using namespace kelmor::storage;

namespace {

// The names and the marker text are spelled out here rather than taken from the guard, so a change
// to the on-disk format makes these tests fail. The names with a leading dot sort before the
// database name, which is the order the expected lists use.
const QString kDb = QStringLiteral("default.sqlite");
const QString kBak = QStringLiteral(".default.pre-engine-3.3.1.bak");
const QString kReceipt = QStringLiteral(".default.pre-engine-3.3.1.bak.sha256");
const QString kMarker = QStringLiteral(".default.engine-3.3.1.complete");
const QByteArray kMarkerText = "store_engine=3.3.1\n";
// Receipt content for a creation, where there is no earlier database to hash. For an upgrade the
// receipt holds the digest of the backup instead.
const QByteArray kNewDb = "new-database\n";
// The length is passed because the text contains a NUL, where the constructor would otherwise
// stop: 15 characters, the NUL and 14 more make 30. Repeated 40000 times, that is 1,200,000 bytes
// against the 1,048,576 of one MiB.
const QByteArray kOriginal = QByteArray("SQLite format 3\0original pages", 30).repeated(40000); // > 1 MiB
const QByteArray kConverted = QByteArray("SQLite format 3\0converted pages", 31).repeated(30000);

// Yields 64 lower-case hex digits without a line end. The receipt must match this form exactly:
// the case table below has upper case and a trailing newline both refused.
QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

class GuardTest : public ::testing::Test {
protected:
    // Builds a new guard on every call, so prepare() and a later commit() share nothing but the
    // directory and the attempt passed between them, much as separate program starts would.
    StoreUpgradeGuard guard() const { return StoreUpgradeGuard::create(dir.path()).value(); }
    bool has(const QString &name) const { return QFileInfo::exists(dir.filePath(name)); }
    QByteArray read(const QString &name) const { return dir.readFile(name); }
    // A failed ASSERT leaves only this helper, not the calling test, so the test goes on after the
    // failure is recorded.
    void write(const QString &name, const QByteArray &bytes) const { ASSERT_TRUE(dir.writeFile(name, bytes)); }
    QStringList files() const
    {
        // Hidden is needed because the backup, receipt and marker begin with a dot; without it a
        // leftover would go unnoticed on platforms that hide such names.
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    }
    void setOld(const QString &name) const
    {
        // ReadWrite keeps the content, whereas WriteOnly alone would truncate the file.
        // setFileTime() needs the file to be open.
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Midnight is in local time, and year() reads local time too. If one side used UTC, a zone
        // west of it could report 2000 instead of 2001.
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime));
    }
    int year(const QString &name) const { return QFileInfo(dir.filePath(name)).lastModified().date().year(); }

    kelmor::testing::TempAppDir dir;
};

TEST_F(GuardTest, FirstStartWritesTheNewDatabaseReceiptAndSettlesOnCommit)
{
    auto attempt = guard().prepare();
    ASSERT_TRUE(attempt) << attempt.error().toString().toStdString();
    // The first flag says that work is pending and must be committed or rolled back; the second
    // says that a database existed beforehand and has a backup. A creation is therefore {true,
    // false}, an upgrade {true, true} and a settled store {false, false}.
    EXPECT_EQ(attempt.value(), (StoreUpgradeAttempt{true, false}));
    EXPECT_EQ(read(kReceipt), kNewDb);
    EXPECT_FALSE(has(kBak));

    write(kDb, kConverted); // what the engine creates
    ASSERT_TRUE(guard().commit(attempt.value()));
    EXPECT_EQ(read(kMarker), kMarkerText);
    // Comparing the whole listing also proves that commit() removed the receipt.
    EXPECT_EQ(files(), (QStringList{kMarker, kDb}));

    // The next start finds the settled state and touches nothing.
    EXPECT_EQ(guard().prepare().value(), (StoreUpgradeAttempt{false, false}));
    EXPECT_EQ(read(kDb), kConverted);
}

TEST_F(GuardTest, AnExistingDatabaseIsCopiedAndVerifiedBeforeTheEngineOpensIt)
{
    write(kDb, kOriginal);
    auto attempt = guard().prepare();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt.value(), (StoreUpgradeAttempt{true, true}));
    EXPECT_EQ(read(kBak), kOriginal);
    EXPECT_EQ(read(kReceipt), sha(kOriginal));
    // The copy is built under a ".part" name and must not remain there once the backup is in
    // place.
    EXPECT_FALSE(has(kBak + QStringLiteral(".part")));

    write(kDb, kConverted);
    ASSERT_TRUE(guard().commit(attempt.value()));
    EXPECT_EQ(files(), (QStringList{kMarker, kDb}));
    EXPECT_EQ(read(kDb), kConverted);
}

TEST_F(GuardTest, StartStatesBetweenTwoOpens)
{
    // One start: the files laid out first, the result expected from prepare(), and the complete
    // directory afterwards. For a failing case the attempt is left at its default and is not
    // compared.
    struct Case {
        const char *name;
        QMap<QString, QByteArray> before;
        bool succeeds;
        StoreUpgradeAttempt attempt;
        QMap<QString, QByteArray> after; // every file afterwards, with its content
    };
    const QByteArray goodReceipt = sha(kOriginal);
    // In the failing cases the files come out as they went in, apart from the stale marker in the
    // case that names it. A new case must list unchanged files in its last map too, because the
    // listing is compared as a whole.
    const QList<Case> cases = {
        {"settled with leftovers: they are discarded",
         {{kDb, kConverted}, {kMarker, kMarkerText}, {kBak, kOriginal}, {kReceipt, goodReceipt}},
         true,
         {false, false},
         {{kDb, kConverted}, {kMarker, kMarkerText}}},
        {"marker of another engine: deleted, and the start is an upgrade",
         {{kDb, kOriginal}, {kMarker, "store_engine=3.2.0\n"}},
         true,
         {true, true},
         {{kDb, kOriginal}, {kBak, kOriginal}, {kReceipt, goodReceipt}}},
        {"marker without a database: deleted, and the database is created",
         {{kMarker, kMarkerText}},
         true,
         {true, false},
         {{kReceipt, kNewDb}}},
        {"interrupted upgrade, database changed: the backup is copied back",
         {{kDb, kConverted}, {kBak, kOriginal}, {kReceipt, goodReceipt}},
         true,
         {true, true},
         {{kDb, kOriginal}, {kBak, kOriginal}, {kReceipt, goodReceipt}}},
        {"interrupted upgrade, journal beside the database: it does not survive the restore",
         {{kDb, kConverted}, {kDb + QStringLiteral("-journal"), "stale journal"}, {kBak, kOriginal},
          {kReceipt, goodReceipt}},
         true,
         {true, true},
         {{kDb, kOriginal}, {kBak, kOriginal}, {kReceipt, goodReceipt}}},
        {"receipt with a trailing line end fails verification",
         {{kDb, kConverted}, {kBak, kOriginal}, {kReceipt, goodReceipt + "\n"}},
         false,
         {},
         {{kDb, kConverted}, {kBak, kOriginal}, {kReceipt, goodReceipt + "\n"}}},
        {"receipt in upper case fails verification",
         {{kDb, kConverted}, {kBak, kOriginal}, {kReceipt, goodReceipt.toUpper()}},
         false,
         {},
         {{kDb, kConverted}, {kBak, kOriginal}, {kReceipt, goodReceipt.toUpper()}}},
        {"receipt of other bytes fails verification",
         {{kDb, kConverted}, {kBak, kOriginal}, {kReceipt, sha(kConverted)}},
         false,
         {},
         {{kDb, kConverted}, {kBak, kOriginal}, {kReceipt, sha(kConverted)}}},
        {"receipt without its backup fails verification",
         {{kDb, kConverted}, {kReceipt, goodReceipt}},
         false,
         {},
         {{kDb, kConverted}, {kReceipt, goodReceipt}}},
        {"backup without database or receipt: nothing is touched",
         {{kBak, kOriginal}},
         false,
         {},
         {{kBak, kOriginal}}},
        {"backup beside a new-database receipt: nothing is touched but a stale marker",
         {{kDb, kConverted}, {kBak, kOriginal}, {kReceipt, kNewDb}, {kMarker, "old"}},
         false,
         {},
         {{kDb, kConverted}, {kBak, kOriginal}, {kReceipt, kNewDb}}},
        {"unfinished creation: the half-made database and its journal are kept aside",
         {{kDb, kConverted}, {kDb + QStringLiteral("-journal"), "j"}, {kReceipt, kNewDb}},
         true,
         {true, false},
         {{kDb + QStringLiteral(".incomplete"), kConverted}, {kDb + QStringLiteral(".incomplete-journal"), "j"},
          {kReceipt, kNewDb}}},
        {"settled beside half-made databases of earlier creations: they go, other kept files stay",
         {{kDb, kConverted}, {kMarker, kMarkerText}, {kDb + QStringLiteral(".incomplete"), "half"},
          {kDb + QStringLiteral(".incomplete-journal"), "j"}, {kDb + QStringLiteral(".incomplete.1"), "half"},
          {kDb + QStringLiteral(".incomplete.1-wal"), "w"}, {kDb + QStringLiteral(".incomplete-notes"), "n"},
          {kDb + QStringLiteral(".unverified"), "u"}, {kDb + QStringLiteral(".damaged-20260101-120000"), "d"}},
         true,
         {false, false},
         {{kDb, kConverted}, {kMarker, kMarkerText}, {kDb + QStringLiteral(".incomplete-notes"), "n"},
          {kDb + QStringLiteral(".unverified"), "u"}, {kDb + QStringLiteral(".damaged-20260101-120000"), "d"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A directory per case keeps the files of one case from changing the start state of the
        // next.
        kelmor::testing::TempAppDir local;
        for (auto it = c.before.begin(); it != c.before.end(); ++it)
            ASSERT_TRUE(local.writeFile(it.key(), it.value()));
        auto attempt = StoreUpgradeGuard::create(local.path()).value().prepare();
        EXPECT_EQ(bool(attempt), c.succeeds) << (attempt ? "" : attempt.error().toString().toStdString());
        // When success and expectation disagree, the check above has already reported it, so the
        // value is compared only where one exists and was expected.
        if (attempt && c.succeeds) {
            EXPECT_EQ(attempt.value(), c.attempt);
        }
        if (!attempt) {
            EXPECT_EQ(attempt.error().kind, StoreError::Kind::FileSystem);
        }
        QStringList names = QDir(local.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        QStringList expected = c.after.keys();
        expected.sort();
        // Catches both missing and unexpected files; the loop below looks only at expected names
        // and would miss an extra one.
        EXPECT_EQ(names, expected);
        for (auto it = c.after.begin(); it != c.after.end(); ++it)
            EXPECT_EQ(local.readFile(it.key()), it.value()) << it.key().toStdString();
    }
}

// Follows one half-made database through a failed creation and then a successful one. The receipt
// for a new database, found beside an existing file, is what marks that file as unfinished.
TEST_F(GuardTest, AHalfMadeDatabaseKeptAsideIsRemovedOnlyOnceACreationHasSettled)
{
    const QString incomplete = kDb + QStringLiteral(".incomplete");
    write(kReceipt, kNewDb);
    write(kDb, kConverted);
    write(kDb + QStringLiteral("-journal"), "j");

    // A creation that fails again keeps it.
    auto failing = guard().prepare();
    ASSERT_TRUE(failing);
    EXPECT_EQ(read(incomplete), kConverted);
    // Stands for a second creation that breaks off. rollback() removes this file but must leave
    // the earlier one that was set aside.
    write(kDb, "also half-made");
    ASSERT_TRUE(guard().rollback(failing.value()));
    EXPECT_EQ(read(incomplete), kConverted);
    EXPECT_EQ(read(incomplete + QStringLiteral("-journal")), "j");

    // The next creation keeps it while it runs and removes it once it has settled.
    auto attempt = guard().prepare();
    ASSERT_TRUE(attempt);
    EXPECT_TRUE(has(incomplete));
    write(kDb, kConverted);
    ASSERT_TRUE(guard().commit(attempt.value()));
    EXPECT_EQ(files(), (QStringList{kMarker, kDb}));
}

// The steps build on one another in the same directory, so each relies on the failed prepare()
// before it having left the files alone. Changing their order changes which message appears.
TEST_F(GuardTest, InconsistentStatesFailWithTheirTexts)
{
    write(kBak, kOriginal);
    EXPECT_EQ(guard().prepare().error().message,
              QStringLiteral("Missing store database with an unverified legacy backup; files preserved"));
    write(kReceipt, kNewDb);
    EXPECT_EQ(guard().prepare().error().message,
              QStringLiteral("Unexpected backup for a new store database; files preserved"));
    // Neither the new-database text nor a digest of the backup, so verification fails now that a
    // database is present as well.
    write(kReceipt, "0");
    write(kDb, kOriginal);
    EXPECT_EQ(guard().prepare().error().message,
              QStringLiteral("Store migration backup verification failed; current database preserved"));
}

TEST_F(GuardTest, AnInterruptedUpgradeWithAnUnchangedDatabaseCopiesNothing)
{
    write(kDb, kOriginal);
    write(kBak, kOriginal);
    write(kReceipt, sha(kOriginal));
    // Has to follow the write of the database, which would set the time to now. A restore would
    // also give the file a current time, so the year 2001 surviving shows that nothing was copied.
    setOld(kDb);
    EXPECT_EQ(guard().prepare().value(), (StoreUpgradeAttempt{true, true}));
    EXPECT_EQ(year(kDb), 2001);
    EXPECT_EQ(read(kDb), kOriginal);
}

// A backup without a receipt cannot be verified, so it is compared with the database. Different
// bytes are moved aside: ".unverified" and ".unverified.1" are taken, which makes ".unverified.2"
// the first free name.
TEST_F(GuardTest, AnUnverifiedBackupIsKeptAsideUnderAFreeName)
{
    write(kDb, kOriginal);
    write(kBak, "someone else's bytes");
    write(kBak + QStringLiteral(".unverified"), "first");
    write(kBak + QStringLiteral(".unverified.1"), "second");
    EXPECT_EQ(guard().prepare().value(), (StoreUpgradeAttempt{true, true}));
    EXPECT_EQ(read(kBak + QStringLiteral(".unverified.2")), QByteArray("someone else's bytes"));
    EXPECT_EQ(read(kBak + QStringLiteral(".unverified")), QByteArray("first"));
    EXPECT_EQ(read(kBak + QStringLiteral(".unverified.1")), QByteArray("second"));
    EXPECT_EQ(read(kBak), kOriginal);
    EXPECT_EQ(read(kReceipt), sha(kOriginal));

    // A backup equal to the database is simply kept.
    kelmor::testing::TempAppDir other;
    ASSERT_TRUE(other.writeFile(kDb, kOriginal));
    ASSERT_TRUE(other.writeFile(kBak, kOriginal));
    EXPECT_EQ(StoreUpgradeGuard::create(other.path()).value().prepare().value(), (StoreUpgradeAttempt{true, true}));
    EXPECT_FALSE(QFileInfo::exists(other.filePath(kBak + QStringLiteral(".unverified"))));
}

TEST_F(GuardTest, RollbackRestoresTheDatabaseByteForByteOrRemovesANewOne)
{
    write(kDb, kOriginal);
    const auto attempt = guard().prepare().value();
    write(kDb, kConverted); // the engine converted it, then something failed
    write(kDb + QStringLiteral("-journal"), "journal of the failed open");
    ASSERT_TRUE(guard().rollback(attempt));
    EXPECT_EQ(read(kDb), kOriginal);
    // The journal belongs to the failed open, not to the restored bytes, so it must not stay
    // beside them.
    EXPECT_FALSE(has(kDb + QStringLiteral("-journal")));
    // Backup and receipt stay for the next start, which finds the upgrade unfinished.
    EXPECT_EQ(read(kBak), kOriginal);
    EXPECT_EQ(read(kReceipt), sha(kOriginal));
    EXPECT_EQ(guard().prepare().value(), (StoreUpgradeAttempt{true, true}));

    kelmor::testing::TempAppDir fresh;
    const auto freshGuard = StoreUpgradeGuard::create(fresh.path()).value();
    const auto created = freshGuard.prepare().value();
    ASSERT_TRUE(fresh.writeFile(kDb, kConverted));
    ASSERT_TRUE(freshGuard.rollback(created));
    EXPECT_FALSE(QFileInfo::exists(fresh.filePath(kDb)));

    // After a commit a rollback does nothing.
    const auto again = freshGuard.prepare().value();
    ASSERT_TRUE(fresh.writeFile(kDb, kConverted));
    ASSERT_TRUE(freshGuard.commit(again));
    // This attempt still describes a creation, for which rollback() would normally delete the
    // database. After the commit the same call must succeed and leave it in place.
    ASSERT_TRUE(freshGuard.rollback(again));
    EXPECT_EQ(fresh.readFile(kDb), kConverted);
}

// The expected digest belongs to other bytes, so the copy itself succeeds and the check fails. The
// target is replaced only after that check, which is why the full copy remains in "target.part".
TEST_F(GuardTest, ACopyThatDoesNotVerifyLeavesTheTargetUntouched)
{
    write(QStringLiteral("source"), kOriginal);
    write(QStringLiteral("target"), "old target");
    auto r = guardfiles::copyAndPublish(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("target")),
                                        QString::fromLatin1(sha("something else")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, QStringLiteral("Store migration copy verification failed"));
    EXPECT_EQ(r.error().path, QString());
    EXPECT_EQ(read(QStringLiteral("target")), QByteArray("old target"));
    EXPECT_EQ(read(QStringLiteral("target.part")), kOriginal);
}

TEST(GuardCreateTest, InstanceNamesWithSeparatorsAreRefused)
{
    // Both separators are refused whatever the platform, since the name becomes part of file names
    // in the directory.
    for (const QString &name : {QStringLiteral("a/b"), QStringLiteral("a\\b")}) {
        auto guard = StoreUpgradeGuard::create(QStringLiteral("/tmp"), name);
        ASSERT_FALSE(guard);
        EXPECT_EQ(guard.error().kind, StoreError::Kind::Argument);
        EXPECT_EQ(guard.error().argumentName, QStringLiteral("instanceName"));
        EXPECT_EQ(guard.error().invalidValue.toString(), name);
    }
}

// The name is taken by value and so lives in the coroutine's own frame, independent of the lambda
// that passed it. The list is only pointed to and must outlive the task.
QCoro::Task<StoreResult<int>> recordBody(QStringList *events, QString name, bool succeed)
{
    events->append(name);
    if (succeed)
        co_return StoreResult<int>::ok(1);
    co_return StoreResult<int>::fail(StoreError::state(QStringLiteral("body failed")));
}

QCoro::Task<StoreResult<int>> lockedTwice(StoreUpgradeGuard guard, QStringList *events)
{
    // The same guard's lock is released after each body, so a second run gets it again.
    auto firstRun = guard.synchronized<int>([events]() { return recordBody(events, QStringLiteral("first"), true); });
    auto first = co_await std::move(firstRun);
    auto secondRun =
        guard.synchronized<int>([events]() { return recordBody(events, QStringLiteral("second"), false); });
    auto second = co_await std::move(secondRun);
    // Encodes both outcomes in one number: 1 from the first body, plus 10 if the second succeeded
    // or 100 if it failed. The expected 101 shows that the failure came through as a result.
    co_return StoreResult<int>::ok(first.value() + (second ? 10 : 100));
}

TEST_F(GuardTest, SynchronizedRunsTheBodyUnderTheLockAndPassesItsResultOn)
{
    QStringList events;
    auto r = kelmor::testing::runTask(lockedTwice(guard(), &events));
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value(), 101);
    EXPECT_EQ(events, (QStringList{"first", "second"}));
    // The lock file itself stays after the release; only the hold on it ends.
    EXPECT_TRUE(has(QStringLiteral(".default.engine-migration.lock")));
    // Nobody holds it any more.
    auto lock = ExclusiveFileLock::acquire(guard().lockFile());
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock.value()->release());
}

} // namespace
