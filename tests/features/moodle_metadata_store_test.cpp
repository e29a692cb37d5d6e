// The per-owner metadata store on real files in a temporary application directory.

#include "moodle_fixture.h"

#include "core/async/deferred.h"
#include "core/auth/owner_data_eraser.h"
#include "core/async/stale_session_exception.h"
#include "core/network/ardenta_api_client.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/object_store.h"
#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "support/printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace kelmor;
using kelmor::testing::drainEvents;
using kelmor::testing::runTask;

namespace {

// Gives the tests two routes to the same metadata files. write() goes through the store with a
// snapshot of the current session, while fileText(), putFile() and temporaryFiles() go straight to
// the disk, so what the store reports can be checked against the bytes that are there.
class MoodleMetadataStoreTest : public kelmor::testing::MoodleFixture {
protected:
    // The snapshot is taken at the moment of the call, so this needs a live session. Tests that
    // write with an older snapshot call the store directly.
    storage::StoreResult<Unit> write(const QString &key, Json data)
    {
        return runTask(store->write(key, std::move(data), scope->requireSnapshot()));
    }
    // A file that is missing or cannot be opened gives the same empty array as an empty file, so
    // only a comparison with non-empty content also proves that the file exists.
    QByteArray fileText(const QString &key) const
    {
        QFile file(metadataPath(key));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper, and
    // the calling test goes on.
    void putFile(const QString &key, const QByteArray &content) const
    {
        QDir().mkpath(metadataDirectory());
        QFile file(metadataPath(key));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // Every file of the owner's directory that a write left behind unfinished.
    QStringList temporaryFiles() const
    {
        return QDir(metadataDirectory()).entryList({QStringLiteral("*.tmp")}, QDir::Files);
    }
};

// A guard that lets the first `open` checks pass and then waits for the gate.
struct GatedGuard {
    // Held by shared pointer so that copies of the guard function and the coroutines they start
    // add to one count.
    std::shared_ptr<int> checks = std::make_shared<int>(0);
    // Tests complete this member after guard() has copied it, so they rely on copies of a Deferred
    // sharing one state.
    async::Deferred<void> gate;
    std::function<void()> onWait;
    // With 1, the first check passes and the second waits. With 0, the very first check waits.
    int open = 1;

    // Copies the members as they are now: set `open` and `onWait` before calling this, since later
    // changes to them do not reach the returned function.
    MoodleMetadataStore::OwnerGuard guard() const
    {
        return [checks = checks, gate = gate, onWait = onWait, open = open]() { return check(checks, gate, onWait, open); };
    }
    // Static, with parameters by value, so that the coroutine frame owns all it uses and may
    // outlive both the GatedGuard and the function that started it.
    static QCoro::Task<> check(std::shared_ptr<int> checks, async::Deferred<void> gate, std::function<void()> onWait,
                               int open)
    {
        // The count goes up before the comparison: with open = 1 the first call sees 1 <= 1 and
        // returns, the second sees 2 and goes on to the gate.
        if (++*checks <= open)
            co_return;
        // Runs before the gate is awaited, so its effect is in place even when the gate is already
        // complete.
        if (onWait)
            onWait();
        co_await gate;
    }
};

} // namespace

TEST_F(MoodleMetadataStoreTest, AValueIsWrappedInItsEnvelopeWithoutAnythingTokenLike)
{
    const Json data = Json::parse(R"({
        "b": 1, "a": 85.0,
        "link": "<a href=\"https://eos.example/pluginfile.php/1/a.pdf?forcedownload=1&amp;token=abc\">файл</a>",
        "Password": "secret",
        "nested": [{"WSTOKEN": "t", "kept": true, "deeper": {"Cookie": "c", "n": null}}]
    })");
    ASSERT_TRUE(write(QStringLiteral("site_info"), data));
    // The whole text is compared, which also pins the key order ("b" before "a"), the fraction in
    // 85.0 and the kept null. Secret keys go in any letter case and at any depth, and the link
    // loses its token parameter together with the "&amp;" before it.
    EXPECT_EQ(fileText(QStringLiteral("site_info")),
              QByteArray(R"({"version":1,"owner":48213,"savedAt":"2026-09-01T09:00:00.000Z","data":{"b":1,"a":85.0,)"
                         R"("link":"<a href=\"https://eos.example/pluginfile.php/1/a.pdf?forcedownload=1\">файл</a>",)"
                         R"("nested":[{"kept":true,"deeper":{"n":null}}]}})"));
    EXPECT_TRUE(temporaryFiles().isEmpty());

    const auto read = runTask(store->read(QStringLiteral("site_info")));
    ASSERT_TRUE(read.isOk());
    ASSERT_TRUE(read.value().has_value());
    EXPECT_EQ(read.value()->savedAt, DateTime::utc(2026, 9, 1, 9, 0));
    EXPECT_EQ(read.value()->data.at("nested"), Json::parse(R"([{"kept":true,"deeper":{"n":null}}])"));

    // A later write replaces the value whole.
    ASSERT_TRUE(write(QStringLiteral("site_info"), Json{{"c", 3}}));
    EXPECT_EQ(runTask(store->read(QStringLiteral("site_info"))).value()->data, (Json{{"c", 3}}));
}

TEST_F(MoodleMetadataStoreTest, KeysOutsideTheRuleFailBeforeTheDiskIsTouched)
{
    for (const QString &key : {QStringLiteral("Site_info"), QStringLiteral("a.b"), QStringLiteral(""),
                               QStringLiteral("../identity"), QStringLiteral("курс"), QStringLiteral("a b")}) {
        SCOPED_TRACE(key.toStdString());
        const auto written = write(key, Json::object());
        ASSERT_TRUE(written.isError());
        EXPECT_EQ(written.error().kind, storage::StoreError::Kind::Argument);
        // The error carries the rejected key unchanged.
        EXPECT_EQ(written.error().invalidValue.toString(), key);
        const auto read = runTask(store->read(key));
        ASSERT_TRUE(read.isError());
        EXPECT_EQ(read.error().kind, storage::StoreError::Kind::Argument);
    }
    // Neither the refused writes nor the refused reads created even the root directory of the
    // store.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("data/moodle_metadata_v1"))));
    EXPECT_TRUE(write(QStringLiteral("contents_2102-b"), Json::object()));
}

TEST_F(MoodleMetadataStoreTest, MissingForeignOutdatedAndDamagedFilesReadAsNothing)
{
    // Nothing written: nothing read, and no directory appears.
    auto missing = runTask(store->read(QStringLiteral("identity")));
    ASSERT_TRUE(missing.isOk());
    EXPECT_FALSE(missing.value().has_value());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("data/moodle_metadata_v1"))));

    // Shared by the cases so that most of them differ from a readable file in one respect only.
    const QByteArray saved = R"("savedAt":"2026-09-01T09:00:00.000Z")";
    struct Case {
        const char *name;
        QByteArray content;
    };
    const std::vector<Case> cases = {
        {"another owner", R"({"version":1,"owner":48214,)" + saved + R"(,"data":{"a":1}})"},
        {"version 2", R"({"version":2,"owner":48213,)" + saved + R"(,"data":{"a":1}})"},
        {"owner as text", R"({"version":1,"owner":"48213",)" + saved + R"(,"data":{"a":1}})"},
        {"data a list", R"({"version":1,"owner":48213,)" + saved + R"(,"data":[1]})"},
        {"no date", R"({"version":1,"owner":48213,"data":{"a":1}})"},
        {"a date that is not one", R"({"version":1,"owner":48213,"savedAt":"вчера","data":{"a":1}})"},
        {"cut short", R"({"version":1,"owner":48213,)" + saved + R"(,"data":{"a")"},
        {"a list", "[]"},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putFile(QStringLiteral("grades_7"), c.content);
        const auto read = runTask(store->read(QStringLiteral("grades_7")));
        ASSERT_TRUE(read.isOk());
        EXPECT_FALSE(read.value().has_value());
        EXPECT_EQ(fileText(QStringLiteral("grades_7")), c.content) << "a damaged file is left as it was";
    }
    // The counterpart of the cases: the same helper with an intact envelope is read, so the empty
    // results above come from the damage and not from how the file was placed.
    putFile(QStringLiteral("grades_7"), R"({"version":1,"owner":48213,)" + saved + R"(,"data":{"a":1}})");
    EXPECT_TRUE(runTask(store->read(QStringLiteral("grades_7"))).value().has_value());
}

TEST_F(MoodleMetadataStoreTest, ASessionThatEndsDuringAWriteLeavesThePreviousFile)
{
    ASSERT_TRUE(write(QStringLiteral("calendar_events"), Json{{"v", "old"}}));
    const QByteArray before = fileText(QStringLiteral("calendar_events"));

    // The session ends between the temporary file and the rename.
    GatedGuard gated;
    // Completed in advance, so the second check does not block the write but only runs onWait.
    gated.gate.complete();
    // The guard itself still returns normally after this, so the exception has to come from the
    // write finding its session gone.
    gated.onWait = [this]() { scope->beginLogout(); };
    auto guarded = std::make_shared<MoodleMetadataStore>(scope, scheduler, gated.guard());
    // Taken while the session is live, and used again below after it has ended.
    const SessionSnapshot snapshot = scope->requireSnapshot();
    EXPECT_THROW(runTask(guarded->write(QStringLiteral("calendar_events"), Json{{"v", "new"}}, snapshot)),
                 StaleSessionException);
    EXPECT_EQ(fileText(QStringLiteral("calendar_events")), before);
    EXPECT_TRUE(temporaryFiles().isEmpty());

    // Without a session: reads are refused, a write with the old snapshot too.
    EXPECT_THROW(runTask(store->read(QStringLiteral("calendar_events"))), StaleSessionException);
    EXPECT_THROW(runTask(store->write(QStringLiteral("calendar_events"), Json::object(), snapshot)),
                 StaleSessionException);
    EXPECT_EQ(fileText(QStringLiteral("calendar_events")), before);
}

TEST_F(MoodleMetadataStoreTest, AFileSystemFailureLeavesNoTemporaryFile)
{
    // The owner's directory is taken by a file: the temporary file cannot be written.
    QDir().mkpath(dir.filePath(QStringLiteral("data/moodle_metadata_v1")));
    QFile blocker(metadataDirectory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto written = write(QStringLiteral("identity"), Json::object());
    ASSERT_TRUE(written.isError());
    EXPECT_EQ(written.error().kind, storage::StoreError::Kind::FileSystem);

    // The target is a directory: the rename fails after the temporary file was written.
    QFile::remove(metadataDirectory());
    // Creating a subdirectory makes the target a directory that is not empty, which a file cannot
    // replace by a rename.
    QDir().mkpath(metadataPath(QStringLiteral("identity")) + QStringLiteral("/inside"));
    const auto renamed = write(QStringLiteral("identity"), Json::object());
    ASSERT_TRUE(renamed.isError());
    EXPECT_EQ(renamed.error().kind, storage::StoreError::Kind::FileSystem);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(MoodleMetadataStoreTest, WaitingForAnOwnerWaitsForItsRunningWritesOnly)
{
    // A QCoro task runs at once up to its first real suspension, so `done` may be set before the
    // call returns. The flag must outlive the task.
    auto watch = [](QCoro::Task<> task, bool *done) -> QCoro::Task<> {
        co_await std::move(task);
        *done = true;
    };
    // Nothing running: done at once.
    bool idleDone = false;
    auto idleWatch = watch(MoodleMetadataStore::waitForOwnerOperations(kelmor::testing::ownerOf(kStudent)), &idleDone);
    // Checked without draining events, so the wait must have finished synchronously.
    EXPECT_TRUE(idleDone);

    // A write that waits at its guard, and then fails: the wait ends with it, quietly.
    GatedGuard gated;
    gated.open = 0;
    auto guarded = std::make_shared<MoodleMetadataStore>(scope, scheduler, gated.guard());
    // The task is started here, before the waits below, so its write is already running when they
    // look for one.
    auto writing = guarded->write(QStringLiteral("identity"), Json::object(), scope->requireSnapshot());
    bool ownerDone = false;
    bool otherDone = false;
    auto ownerWatch = watch(MoodleMetadataStore::waitForOwnerOperations(kelmor::testing::ownerOf(kStudent)), &ownerDone);
    // Another owner, with no write running, must not be held up by this one.
    auto otherWatch = watch(MoodleMetadataStore::waitForOwnerOperations(kelmor::testing::ownerOf(kStudent + 1)), &otherDone);
    drainEvents();
    EXPECT_FALSE(ownerDone);
    EXPECT_TRUE(otherDone);
    // Logout comes before the gate opens, so the write resumes into an ended session and fails.
    // Its own caller gets the exception, while the task waiting for the owner completes normally.
    scope->beginLogout();
    gated.gate.complete();
    EXPECT_THROW(runTask(std::move(writing)), StaleSessionException);
    runTask(std::move(ownerWatch));
    EXPECT_TRUE(ownerDone);
}

TEST_F(MoodleMetadataStoreTest, LogoutDeletesTheOwnersMetadataOnlyAfterItsWrites)
{
    state::ProviderContainer container;
    // The owner deletion removes the assistant export's records from the keychain too.
    container.overrideWithValue<SecureStore>(secureStoreProvider, std::make_shared<InMemorySecureStore>());
    auto database = container.read(appDatabaseProvider);
    database->build();
    auto opened = runTask(database->future());
    ASSERT_TRUE(opened);

    GatedGuard gated;
    gated.open = 0;
    auto guarded = std::make_shared<MoodleMetadataStore>(scope, scheduler, gated.guard());
    // Stopped at its first check, the write is still unfinished when the erasure starts.
    auto writing = guarded->write(QStringLiteral("course_links"), Json{{"links", Json::array()}}, scope->requireSnapshot());
    auto erasing = container.read(ownerDataEraserProvider)->eraseOwner(kelmor::testing::ownerOf(kStudent));
    // Lets the erasure run as far as it can while the write is held. An erasure that did not wait
    // would delete now, and the write would then put the directory back and fail the last check.
    drainEvents();
    gated.gate.complete();
    // The session has not ended in this test, so the delayed write succeeds and there really is a
    // file to delete.
    EXPECT_TRUE(runTask(std::move(writing)));
    const auto erased = runTask(std::move(erasing));
    ASSERT_TRUE(erased.isOk()) << erased.error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(metadataDirectory())) << "the write finished before the owner's files went";
    opened.value()->close();
}
