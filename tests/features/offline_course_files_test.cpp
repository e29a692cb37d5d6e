// Saved course files on disk: the file checks, the ownership check of a saved document and
// the register of running operations that owner deletion waits for.

#include "core/async/deferred.h"
#include "core/auth/session_scope.h"
#include "core/storage/app_storage_paths.h"
#include "features/offline_courses/moodle_file_cache.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_file_policy.h"
#include "support/owner_ids.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

using namespace kelmor;
using kelmor::testing::drainEvents;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;

namespace {

// The three application roots point into one temporary directory, so code under test that looks up
// the data directory finds the files written by put().
class OfflineCourseFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("tmp"))});
    }
    // The roots are set through a free function and would outlive the fixture. TearDown runs
    // before `dir` is destroyed, so the override is gone before its folder is.
    void TearDown() override { setAppDirectoryRoots(std::nullopt); }

    // Writes `bytes` bytes at `relative` under the application data directory.
    QString put(const QString &relative, int bytes = 10) const
    {
        const QString path = dir.filePath(QStringLiteral("data/") + relative);
        // QFile::open does not create missing parent folders, and the course paths below are
        // several levels deep.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // A count of 0 leaves an empty file, which the size cases need. The bytes reach the disk
        // when `file` closes at the end of the function.
        file.write(QByteArray(bytes, 'x'));
        return path;
    }

    kelmor::testing::TempAppDir dir;
};

// An operation whose end the test decides: it stays suspended until the gate completes, then
// throws or returns 7. The gate is taken by value, so the copy in the coroutine and the one the
// test completes must share one state.
QCoro::Task<int> waitThen(async::Deferred<void> gate, bool fail)
{
    co_await gate;
    if (fail)
        throw std::runtime_error("the operation failed");
    co_return 7;
}

} // namespace

TEST_F(OfflineCourseFilesTest, AFileIsValidOnlyWithTheExpectedSize)
{
    const QString ten = put(QStringLiteral("ten.bin"), 10);
    const QString empty = put(QStringLiteral("empty.bin"), 0);
    struct Case {
        const char *name;
        std::optional<QString> path;
        qint64 expected;
        bool valid;
    };
    // A positive expected size must match exactly: the ten-byte file passes for 10 and fails for 9
    // and 11. Zero or a negative number accepts whatever size the file has as long as it is not
    // empty, so `ten` passes for 0 and -1 while `empty` fails for 0.
    const std::vector<Case> cases = {
        {"exact size", ten, 10, true},
        {"one byte more than expected", ten, 9, false},
        {"one byte less than expected", ten, 11, false},
        {"any size asked, not empty", ten, 0, true},
        {"any size asked, negative", ten, -1, true},
        {"any size asked, empty", empty, 0, false},
        {"missing", dir.filePath(QStringLiteral("data/none.bin")), 0, false},
        {"a directory", dir.filePath(QStringLiteral("data")), 0, false},
        {"blank path", QStringLiteral("  "), 0, false},
        {"no path", std::nullopt, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // isOfflineFileValid takes a plain string, so the case without a path goes to
        // validOfflinePath alone.
        if (c.path) {
            EXPECT_EQ(isOfflineFileValid(*c.path, c.expected), c.valid);
        }
        // A valid path must come back exactly as it was given, an invalid one as no value.
        EXPECT_EQ(validOfflinePath(c.path, c.expected), c.valid ? c.path : std::nullopt);
    }
}

TEST_F(OfflineCourseFilesTest, ASavedDocumentMustLieDirectlyInItsOwnersCourseDirectory)
{
    const SessionSnapshot snapshot(kelmor::testing::ownerOf(48213), SessionScope::ownerKey(48213), 3);
    const QString course = QStringLiteral("moodle_courses_v2/48213/courses/2102/");
    // The files here get the default ten bytes of put(), so with an expected size of 10 a refusal
    // comes from where the file lies and not from its size.
    const QString direct = put(course + QStringLiteral("lecture1.pdf"));
    const QString nested = put(course + QStringLiteral("files/lecture1.pdf"));
    const QString otherCourse = put(QStringLiteral("moodle_courses_v2/48213/courses/2103/lecture1.pdf"));
    const QString otherOwner = put(QStringLiteral("moodle_courses_v2/50000/courses/2102/lecture1.pdf"));
    const QString outside = put(QStringLiteral("elsewhere/secret.pdf"));
    const QString escaping = dir.filePath(QStringLiteral("data/") + course + QStringLiteral("escape.pdf"));
    // The link itself sits directly in the course directory, so a check of the unresolved path
    // would accept it.
    ASSERT_TRUE(QFile::link(outside, escaping));
    const QString alias = dir.filePath(QStringLiteral("data/") + course + QStringLiteral("alias.pdf"));
    ASSERT_TRUE(QFile::link(direct, alias));
    // The folder `files` exists because `nested` was written into it; without it the path could
    // not be resolved through `files/..`.
    const QString roundabout = dir.filePath(QStringLiteral("data/") + course + QStringLiteral("files/../lecture1.pdf"));

    struct Case {
        const char *name;
        std::optional<QString> path;
        qint64 expected;
        qint64 courseId;
        std::optional<QString> owned;
    };
    // The temporary directory may itself be reached through a link, so the expected value is the
    // resolved path and not the string that put() returned.
    const QString resolvedDirect = QFileInfo(direct).canonicalFilePath();
    const std::vector<Case> cases = {
        {"a direct child", direct, 10, 2102, resolvedDirect},
        {"a direct child of any non-empty size", direct, 0, 2102, resolvedDirect},
        {"a path that comes back into the directory", roundabout, 10, 2102, resolvedDirect},
        {"a link to a direct child, resolved", alias, 10, 2102, resolvedDirect},
        {"the same file asked under another course", direct, 10, 2103, std::nullopt},
        {"a file of the wrong size", direct, 11, 2102, std::nullopt},
        {"a file in a subdirectory", nested, 10, 2102, std::nullopt},
        {"a file of another course", otherCourse, 10, 2102, std::nullopt},
        {"a file of another owner", otherOwner, 10, 2102, std::nullopt},
        {"a link that escapes the directory", escaping, 10, 2102, std::nullopt},
        {"no path", std::nullopt, 10, 2102, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ownedOfflineDocument(c.path, c.expected, snapshot, c.courseId), c.owned);
    }
}

TEST(OfflineCourseOperationLockTest, WaitingForAnOwnerOutlastsItsOperationsHoweverTheyEnd)
{
    constexpr qint64 owner = 48213;
    async::Deferred<void> failing;
    async::Deferred<void> succeeding;
    async::Deferred<void> late;
    // Both operations are registered before the wait starts. Otherwise the waiter would find
    // nothing running and finish at once, as the one for the other owner does.
    StartedTask failed(OfflineCourseOperationLock::track(kelmor::testing::ownerOf(owner), waitThen(failing, true)));
    StartedTask succeeded(OfflineCourseOperationLock::track(kelmor::testing::ownerOf(owner), waitThen(succeeding, false)));
    StartedTask waited(OfflineCourseOperationLock::waitForOwner(kelmor::testing::ownerOf(owner)));
    StartedTask otherOwner(OfflineCourseOperationLock::waitForOwner(kelmor::testing::ownerOf(owner + 1)));
    // Pending events get their turn first, so that a waiter which is still not done is really
    // waiting and not merely late.
    drainEvents();
    EXPECT_TRUE(otherOwner.isDone());
    EXPECT_FALSE(waited.isDone());

    // One operation ends by failing. Its exception belongs to the caller of track(); the waiter
    // only needs to learn that it has ended.
    failing.complete();
    EXPECT_THROW(failed.result(), std::runtime_error) << "the caller gets the operation's own failure";
    // An operation that starts while the owner is waited for is waited for too.
    StartedTask later(OfflineCourseOperationLock::track(kelmor::testing::ownerOf(owner), waitThen(late, false)));
    // Both of the first two operations have ended after this, but `later` still runs. The owner's
    // running operations go 2, 1, 2, 1, 0 over the test, and the waiter may finish only at the 0.
    succeeding.complete();
    EXPECT_EQ(succeeded.result(), 7);
    drainEvents();
    EXPECT_FALSE(waited.isDone());
    late.complete();
    EXPECT_EQ(later.result(), 7);
    // This would throw if the failure of the first operation had leaked into the wait.
    waited.result();
    EXPECT_EQ(OfflineCourseOperationLock::runningOperations(kelmor::testing::ownerOf(owner)), 0);
}
