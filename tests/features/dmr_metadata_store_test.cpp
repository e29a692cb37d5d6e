// The student-cabinet metadata store on real files in a temporary directory.

#include "core/auth/owner_data_eraser.h"
#include "core/async/stale_session_exception.h"
#include "core/network/ardenta_api_client.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/object_store.h"
#include "features/dmr/dmr_metadata_store.h"
#include "support/owner_ids.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/demo_student.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

using namespace kelmor;
using kelmor::testing::FakeScheduler;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;

namespace {

using kelmor::testing::kStudent;
// The limit is 2,097,152 bytes and serves two checks below: the size of one saved document, and
// the total of an owner's files after pruning.
constexpr qint64 kMiB2 = 2 * 1024 * 1024;

// The tests share one session scope, and activating it again makes earlier snapshots stale, so a
// test that switches owner has to replace `snapshot` before it uses the helpers again.
class DmrMetadataStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock stands still until a test advances it. This moment appears literally as
        // savedAt in the expected file bytes, so changing it means changing that text too.
        scheduler = std::make_shared<FakeScheduler>(DateTime::utc(2026, 9, 1, 9, 0));
        scope = std::make_shared<SessionScope>();
        snapshot.emplace(scope->activate(kStudent));
        store.emplace(dir.filePath(QStringLiteral("dmr_cabinet_v1")), scope, operations, scheduler);
    }

    QString relative(qint64 owner, const QString &file) const
    {
        return QStringLiteral("dmr_cabinet_v1/%1/%2").arg(owner).arg(file);
    }
    QString fileOf(const QString &key, qint64 owner = kStudent) const
    {
        return relative(owner, key + QStringLiteral(".json"));
    }
    bool exists(const QString &relativePath) const { return QFileInfo::exists(dir.filePath(relativePath)); }
    // QDir::Files leaves directories out, so a directory placed at a ".part" path is not listed,
    // while a leftover temporary file would be. Sorting by name lets tests compare the whole list.
    QStringList filesOf(qint64 owner) const
    {
        return QDir(dir.filePath(QStringLiteral("dmr_cabinet_v1/%1").arg(owner))).entryList(QDir::Files, QDir::Name);
    }

    // Runs the write to its end with the snapshot held at the moment of the call. Tests that need
    // a write to stay pending call the store directly through StartedTask instead.
    Result<Unit, QString> write(const QString &key, Json value)
    {
        return runTask(store->write(*snapshot, key, std::move(value)));
    }
    std::optional<DmrSavedValue> read(const QString &key) { return runTask(store->read(*snapshot, key)); }

    // Members are destroyed in reverse order, so the store goes first and the directory with its
    // files last.
    kelmor::testing::TempAppDir dir;
    std::shared_ptr<FakeScheduler> scheduler;
    std::shared_ptr<SessionScope> scope;
    // The same queue object is handed to the store in SetUp, which is how a test can put its own
    // operation in front of the store's writes.
    std::shared_ptr<DmrOwnerOperations> operations = std::make_shared<DmrOwnerOperations>();
    std::optional<SessionSnapshot> snapshot;
    std::optional<DmrMetadataStore> store;
};

// A JSON text of exactly `size` bytes: a document of the store holding a padded text.
QByteArray documentOfSize(qint64 size, qint64 owner = kStudent)
{
    // The owner is filled in before the length is taken, so its digits count towards the size.
    // With owner 48213 the frame is 75 bytes; `size` must not be smaller than the frame.
    const QByteArray frame = QStringLiteral(R"({"version":1,"owner":%1,"savedAt":"2026-09-01T09:00:00.000Z","value":""})")
                                 .arg(owner)
                                 .toUtf8();
    QByteArray document = frame;
    // The frame ends in two quotes and a brace, so size() - 2 lies between the quotes and the
    // padding becomes the text value. Asking for 100 bytes with a 75-byte frame inserts 25
    // characters, one byte each.
    document.insert(frame.size() - 2, QByteArray(size - frame.size(), 'x'));
    return document;
}

// An operation of the owner's queue that lasts until the test opens its gate.
QCoro::Task<int> heldUntil(async::Deferred<void> gate)
{
    // The gate is taken by value, so the suspended coroutine owns its copy, and completing the
    // test's copy resumes it. The returned 0 carries no meaning.
    co_await gate;
    co_return 0;
}

// Occupies the owner's queue so that operations enqueued later for the same owner wait behind it.
// The lambda only passes the gate on and is no coroutine itself, so nothing refers to its capture
// after it returns.
StartedTask<int> holdQueue(DmrOwnerOperations &operations, qint64 owner, async::Deferred<void> gate)
{
    return StartedTask<int>(operations.enqueue<int>(kelmor::testing::ownerOf(owner), [gate]() { return heldUntil(gate); }));
}

} // namespace

TEST_F(DmrMetadataStoreTest, KeysAreShortPlainNames)
{
    struct Case {
        QString key;
        bool valid;
    };
    // The pairs mark the borders of the rule: 100 characters pass and 101 do not. Underscores,
    // hyphens and digits pass, while dots, slashes, spaces and Cyrillic letters are refused. The
    // key becomes the file name, so ".." or "a/b" would otherwise change the path.
    const Case cases[] = {
        {QStringLiteral("student_info_extra"), true},
        {QStringLiteral("mfc_detail_3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13"), true},
        {QString(100, u'k'), true},
        {QString(101, u'k'), false},
        {QString(), false},
        {QStringLiteral("mfc.roles"), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("mfc roles"), false},
        {QStringLiteral("заявки"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(DmrMetadataStore::isValidKey(c.key), c.valid);
        if (c.valid) {
            EXPECT_TRUE(write(c.key, Json(1)).isOk());
            ASSERT_TRUE(read(c.key));
            continue;
        }
        // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
        try {
            read(c.key);
            ADD_FAILURE() << "read accepted the key";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "Invalid metadata key");
        }
        // A bad key throws out of write, whereas a file that cannot be written comes back as an
        // error Result.
        EXPECT_THROW(write(c.key, Json(1)), std::invalid_argument);
    }
    // The three accepted keys left one file apiece, and the eight refused ones left nothing in the
    // owner's directory.
    EXPECT_EQ(filesOf(kStudent).size(), 3);
}

TEST_F(DmrMetadataStoreTest, AValueIsSavedWithItsOwnerAndFreshForFiveMinutes)
{
    const Json value = Json::parse(R"({"funding":"Бюджет","diplomaAverage":4.0,"dateFinish":null})");
    ASSERT_TRUE(write(QStringLiteral("student_info_extra"), value).isOk());
    // The comparison is byte for byte: members keep the order they were given in, there is no
    // spacing, Cyrillic text stays as UTF-8, 4.0 keeps its fraction and the null member is kept.
    EXPECT_EQ(dir.readFile(fileOf(QStringLiteral("student_info_extra"))),
              QByteArray(R"({"version":1,"owner":48213,"savedAt":"2026-09-01T09:00:00.000Z","value":)"
                         R"({"funding":"Бюджет","diplomaAverage":4.0,"dateFinish":null}})"));
    EXPECT_EQ(filesOf(kStudent), QStringList{QStringLiteral("student_info_extra.json")});
    EXPECT_EQ(store->ownerDirectory(*snapshot), dir.filePath(QStringLiteral("dmr_cabinet_v1/48213")));

    const auto saved = read(QStringLiteral("student_info_extra"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value, value);
    EXPECT_EQ(saved->savedAt, DateTime::utc(2026, 9, 1, 9, 0));
    EXPECT_TRUE(saved->fresh());

    // The border is tested from both sides: at 299 seconds the value is fresh, and one second
    // later, at exactly 300, it is not. An expired value is still returned, just marked as not
    // fresh.
    scheduler->advanceBy(seconds(299));
    EXPECT_TRUE(read(QStringLiteral("student_info_extra"))->fresh());
    scheduler->advanceBy(seconds(1));
    EXPECT_FALSE(read(QStringLiteral("student_info_extra"))->fresh());

    // A null value is a value; a key never written is nothing.
    ASSERT_TRUE(write(QStringLiteral("career_profile"), Json(nullptr)).isOk());
    ASSERT_TRUE(read(QStringLiteral("career_profile")));
    EXPECT_TRUE(read(QStringLiteral("career_profile"))->value.is_null());
    EXPECT_FALSE(read(QStringLiteral("mfc_services")));
}

TEST_F(DmrMetadataStoreTest, FilesOfOthersOrInOtherShapesReadAsNothing)
{
    struct Case {
        const char *name;
        QByteArray content;
        bool readable;
    };
    // A readable file needs version 1 and the owner as numbers, and savedAt as text holding a
    // date; milliseconds may be missing, and so may the value. The UTF-8 case is an ordinary
    // literal because a raw one could not hold the byte 0xff, which cannot occur in UTF-8.
    const Case cases[] = {
        {"the owner's", R"({"version":1,"owner":48213,"savedAt":"2026-09-01T08:00:00Z","value":[1]})", true},
        {"without a value", R"({"version":1,"owner":48213,"savedAt":"2026-09-01T08:00:00Z"})", true},
        {"another owner", R"({"version":1,"owner":48214,"savedAt":"2026-09-01T08:00:00Z","value":[1]})", false},
        {"version 2", R"({"version":2,"owner":48213,"savedAt":"2026-09-01T08:00:00Z","value":[1]})", false},
        {"version as text", R"({"version":"1","owner":48213,"savedAt":"2026-09-01T08:00:00Z","value":[1]})", false},
        {"owner as text", R"({"version":1,"owner":"48213","savedAt":"2026-09-01T08:00:00Z","value":[1]})", false},
        {"no time", R"({"version":1,"owner":48213,"value":[1]})", false},
        {"time not a date", R"({"version":1,"owner":48213,"savedAt":"вчера","value":[1]})", false},
        {"time as a number", R"({"version":1,"owner":48213,"savedAt":1788253200,"value":[1]})", false},
        {"not an object", R"([1,48213])", false},
        {"not JSON", R"({"version":1,)", false},
        {"not UTF-8", "{\"version\":1,\"owner\":48213,\"savedAt\":\"2026-09-01T08:00:00Z\",\"value\":\"\xff\"}", false},
        {"exactly 2 MiB", documentOfSize(kMiB2), true},
        {"one byte more", documentOfSize(kMiB2 + 1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The content is put in place without the store's write, which would produce well-formed
        // documents only. Every case overwrites the same file.
        ASSERT_TRUE(dir.writeFile(fileOf(QStringLiteral("mfc_roles")), c.content));
        EXPECT_EQ(read(QStringLiteral("mfc_roles")).has_value(), c.readable);
    }
    // The directory decides the owner too: the same file of another owner is not read.
    ASSERT_TRUE(dir.writeFile(fileOf(QStringLiteral("mfc_roles"), kStudent + 1), cases[0].content));
    // The loop leaves its last case in the student's own directory. With that removed, the one
    // copy left names owner 48213 but lies in the directory of 48214.
    ASSERT_TRUE(QFile::remove(dir.filePath(fileOf(QStringLiteral("mfc_roles")))));
    EXPECT_FALSE(read(QStringLiteral("mfc_roles")));
}

TEST_F(DmrMetadataStoreTest, TooLargeValuesAreDroppedAndTheOldValueStays)
{
    ASSERT_TRUE(write(QStringLiteral("mfc_services"), Json("old")).isOk());
    // Works backwards from the wanted file size: the store wraps the text in a 75-byte frame, so a
    // document of 2,097,152 bytes needs a text of 2,097,077. The letter x needs no escaping, so
    // characters and bytes agree.
    const auto padded = [](qint64 documentSize) {
        const qint64 frame = QByteArray(R"({"version":1,"owner":48213,"savedAt":"2026-09-01T09:00:00.000Z","value":""})").size();
        return Json(std::string(std::size_t(documentSize - frame), 'x'));
    };
    // A value one byte over the limit still gives a successful Result, so a caller cannot learn
    // from it that nothing was saved.
    ASSERT_TRUE(write(QStringLiteral("mfc_services"), padded(kMiB2 + 1)).isOk());
    EXPECT_EQ(read(QStringLiteral("mfc_services"))->value, Json("old"));
    ASSERT_TRUE(write(QStringLiteral("mfc_services"), padded(kMiB2)).isOk());
    // Confirms the arithmetic of `padded`: the file lands exactly on the limit, which is allowed.
    EXPECT_EQ(QFileInfo(dir.filePath(fileOf(QStringLiteral("mfc_services")))).size(), kMiB2);
    EXPECT_EQ(read(QStringLiteral("mfc_services"))->value, padded(kMiB2));
}

TEST_F(DmrMetadataStoreTest, EachWriteKeepsTheFortyNewestFilesWithinTwoMebibytes)
{
    // The loop makes 41 writes, 0 to 40, so the last one goes over the limit by one and pushes out
    // the oldest, number 0.
    for (int i = 0; i <= 40; ++i)
        ASSERT_TRUE(write(QStringLiteral("mfc_detail_%1").arg(i), Json(i)).isOk());
    QStringList files = filesOf(kStudent);
    EXPECT_EQ(files.size(), 40);
    EXPECT_FALSE(files.contains(QStringLiteral("mfc_detail_0.json")));

    // Writing a key again makes it the newest: the next write prunes the one after it.
    ASSERT_TRUE(write(QStringLiteral("mfc_detail_1"), Json("again")).isOk());
    ASSERT_TRUE(write(QStringLiteral("mfc_detail_41"), Json(41)).isOk());
    files = filesOf(kStudent);
    EXPECT_EQ(files.size(), 40);
    EXPECT_TRUE(files.contains(QStringLiteral("mfc_detail_1.json")));
    EXPECT_FALSE(files.contains(QStringLiteral("mfc_detail_2.json")));

    // Files saved while the clock ran ahead still count as older than the one just written.
    for (const QString &file : files) {
        QFile f(dir.filePath(relative(kStudent, file)));
        // The file has to be open for its time to be set, and ReadWrite keeps the content where
        // WriteOnly would truncate it.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The time is taken from the system clock, not the fake scheduler, because the new file
        // will get its modification time from the system.
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addDays(1), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(write(QStringLiteral("mfc_detail_42"), Json(42)).isOk());
    // By modification time alone the new file would be the oldest of 41 and the first to be
    // pruned, so reading it back shows that a write spares its own file.
    EXPECT_TRUE(read(QStringLiteral("mfc_detail_42")));
    EXPECT_EQ(filesOf(kStudent).size(), 40);

    // Large values: the oldest go until the rest fit in 2 MiB.
    const Json large(std::string(900 * 1024, 'x'));
    for (const char *key : {"big_a", "big_b", "big_c"})
        ASSERT_TRUE(write(QString::fromLatin1(key), large).isOk());
    files = filesOf(kStudent);
    // Each text is 921,600 bytes: two make 1,843,200 and fit, three make 2,764,800 and do not. The
    // small files go as well, since they are older than big_a and removing them does not free
    // enough.
    EXPECT_EQ(files, (QStringList{QStringLiteral("big_b.json"), QStringLiteral("big_c.json")}));
    qint64 total = 0;
    for (const QString &file : files)
        total += QFileInfo(dir.filePath(relative(kStudent, file))).size();
    EXPECT_LE(total, kMiB2);
}

TEST_F(DmrMetadataStoreTest, AFailedOrInterruptedWriteKeepsThePreviousValue)
{
    ASSERT_TRUE(write(QStringLiteral("career_profile"), Json("old")).isOk());

    // The temporary file cannot be written.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(fileOf(QStringLiteral("career_profile")) + QStringLiteral(".part"))));
    // A directory now occupies the path of the temporary file, so that file cannot be opened. The
    // failure comes before the real file is replaced, which is why the old value is still
    // readable.
    const auto failed = write(QStringLiteral("career_profile"), Json("new"));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(read(QStringLiteral("career_profile"))->value, Json("old"));
    // Cleared away so that the next write has no reason to fail other than its ended session.
    ASSERT_TRUE(QDir(dir.filePath(fileOf(QStringLiteral("career_profile")) + QStringLiteral(".part"))).removeRecursively());

    // The session ends while the write waits for its turn.
    async::Deferred<void> gate;
    auto held = holdQueue(*operations, kStudent, gate);
    StartedTask interrupted(store->write(*snapshot, QStringLiteral("career_profile"), Json("new")));
    // The write is already queued with a snapshot of the session that ends here. Once the gate
    // opens it gets its turn, finds the snapshot stale and throws instead of saving.
    scope->activate(kStudent + 1);
    gate.complete();
    EXPECT_THROW(interrupted.result(), StaleSessionException);
    snapshot.emplace(scope->activate(kStudent));
    EXPECT_EQ(read(QStringLiteral("career_profile"))->value, Json("old"));
    // The exact list also shows that the interrupted write left no temporary file behind.
    EXPECT_EQ(filesOf(kStudent), QStringList{QStringLiteral("career_profile.json")});

    // A stale snapshot reads nothing at all.
    const SessionSnapshot old = *snapshot;
    // Activating the same owner again starts a new session, so the earlier snapshot is stale
    // although its owner still matches.
    snapshot.emplace(scope->activate(kStudent));
    EXPECT_THROW(runTask(store->read(old, QStringLiteral("career_profile"))), StaleSessionException);
}

TEST_F(DmrMetadataStoreTest, WritesOfAnOwnerRunInOrderAndItsDeletionWaitsForThem)
{
    ASSERT_TRUE(write(QStringLiteral("mfc_roles"), Json("first")).isOk());
    // Another owner's data stays through everything below.
    snapshot.emplace(scope->activate(kStudent + 1));
    ASSERT_TRUE(write(QStringLiteral("mfc_roles"), Json("other")).isOk());
    snapshot.emplace(scope->activate(kStudent));

    // Both writes are started before either is awaited, so their order comes from the owner's
    // queue and the one started last decides the final value.
    StartedTask second(store->write(*snapshot, QStringLiteral("mfc_roles"), Json("second")));
    StartedTask third(store->write(*snapshot, QStringLiteral("mfc_roles"), Json("third")));
    EXPECT_TRUE(second.result().isOk());
    EXPECT_TRUE(third.result().isOk());
    EXPECT_EQ(read(QStringLiteral("mfc_roles"))->value, Json("third"));

    // Deleting the owner's data while a write is queued removes it after that write.
    async::Deferred<void> gate;
    auto held = holdQueue(*operations, kStudent, gate);
    StartedTask queued(store->write(*snapshot, QStringLiteral("mfc_applications"), Json::array()));
    StartedTask deleted(store->deleteOwnerData(kelmor::testing::ownerOf(kStudent)));
    // Lets pending events run first, so that an unfinished deletion means it is waiting in the
    // queue and not merely that it had no chance to run.
    kelmor::testing::drainEvents();
    EXPECT_FALSE(deleted.isDone());
    gate.complete();
    EXPECT_TRUE(deleted.result().isOk());
    // Checked before result() is called on the write, so it shows that the write was finished by
    // the time the deletion was.
    EXPECT_TRUE(queued.isDone());
    EXPECT_TRUE(queued.result().isOk());
    EXPECT_FALSE(exists(QStringLiteral("dmr_cabinet_v1/%1").arg(kStudent)));
    EXPECT_TRUE(exists(fileOf(QStringLiteral("mfc_roles"), kStudent + 1)));

    // A failed write does not hold up the waiters; no owner, nothing to delete.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(fileOf(QStringLiteral("mfc_roles")) + QStringLiteral(".part"))));
    StartedTask failing(store->write(*snapshot, QStringLiteral("mfc_roles"), Json(1)));
    // Waiting returns normally even though the operation ahead of it failed; the error stays with
    // the write's own Result.
    runTask(store->waitForOwnerOperations(kelmor::testing::ownerOf(kStudent)));
    EXPECT_TRUE(failing.isDone());
    EXPECT_TRUE(failing.result().isError());
    // Zero and negative numbers stand for no owner, and deletion then succeeds without touching
    // the neighbour's file checked below.
    EXPECT_TRUE(runTask(store->deleteOwnerData(kelmor::testing::ownerOf(0))).isOk());
    EXPECT_TRUE(runTask(store->deleteOwnerData(kelmor::testing::ownerOf(-1))).isOk());
    EXPECT_TRUE(exists(fileOf(QStringLiteral("mfc_roles"), kStudent + 1)));
}

// Logout deletes the owner's data through the owner data eraser; the owner's queued
// cabinet writes finish first, and the cabinet files go with the rest.
TEST(DmrOwnerDataDeletionTest, TheEraserWaitsForQueuedCabinetWritesAndRemovesThem)
{
    kelmor::testing::TempAppDir root;
    // The roots are set before the container builds its providers, because the store's root is
    // derived from the data directory, as checked below.
    setAppDirectoryRoots(AppDirectoryRoots{root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("support")),
                                           root.filePath(QStringLiteral("tmp"))});
    {
        // The container lives in an inner block so that it is gone before the roots are reset and
        // the temporary directory is removed.
        state::ProviderContainer container;
        // The owner deletion removes the assistant export's records from the keychain too.
        container.overrideWithValue<SecureStore>(secureStoreProvider, std::make_shared<InMemorySecureStore>());
        container.overrideWithValue<Scheduler>(schedulerProvider, std::make_shared<FakeScheduler>());
        const auto scope = container.read(sessionScopeProvider);
        const auto cabinet = container.read(dmrMetadataStoreProvider);
        EXPECT_EQ(cabinet->root(), QDir(root.filePath(QStringLiteral("data"))).filePath(QStringLiteral("dmr_cabinet_v1")));
        const SessionSnapshot other = scope->activate(6);
        // Owner 6's file has to be written before owner 5 is activated, since that activation
        // makes the snapshot `other` stale.
        ASSERT_TRUE(runTask(cabinet->write(other, QStringLiteral("career_profile"), Json::object())).isOk());
        const SessionSnapshot owner = scope->activate(5);

        async::Deferred<void> gate;
        // The queue has a provider of its own, so it outlives the store dropped below, and the
        // eraser still waits for a write begun through the old store.
        auto held = holdQueue(*container.read(dmrOwnerOperationsProvider), 5, gate);
        StartedTask queued(cabinet->write(owner, QStringLiteral("career_profile"), Json::object()));
        container.invalidate(dmrMetadataStoreProvider); // as logout drops the session's store
        StartedTask erasing(container.read(ownerDataEraserProvider)->eraseOwner(kelmor::testing::ownerOf(5)));
        kelmor::testing::drainEvents();
        EXPECT_FALSE(erasing.isDone());
        gate.complete();
        auto erased = erasing.result();
        ASSERT_TRUE(erased.isOk()) << erased.error().toStdString();
        EXPECT_TRUE(queued.isDone());
        EXPECT_TRUE(queued.result().isOk());
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("data/dmr_cabinet_v1/5"))));
        EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("data/dmr_cabinet_v1/6/career_profile.json"))));

        auto opened = runTask(container.read(appDatabaseProvider)->future());
        ASSERT_TRUE(opened);
        // Closed before the container and the temporary directory go, so that no open database
        // outlasts them.
        opened.value()->close();
    }
    // The roots are global, so they are reset to keep later tests in the same process from using
    // the removed directory.
    setAppDirectoryRoots(std::nullopt);
}
