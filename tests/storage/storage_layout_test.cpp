/*
 * Checks the storage layer around the database on real temporary directories: where the
 * application's folders lie and who may read them, when a file may be deleted, how free space is
 * asked for, and which temporary files are pruned. LayoutTest redirects the global directory roots
 * into a test tree and clears them afterwards. The free-space tests put a scripted handler behind
 * the messenger channel, and the pruning tests give files chosen sizes and modification times
 * against a fixed clock. The permission, link and deletion tests rely on POSIX behaviour and are
 * left out on Windows.
 */
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/database_maintenance.h"
#include "core/storage/safe_delete.h"
#include "core/utils/atomic_file.h"
#include "core/storage/storage_space.h"
#include "support/owner_ids.h"
#include "support/fake_storage_space.h"
#include "core/storage/temp_file_pruner.h"

#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <kelmor/engine/messenger.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kelmor;
using namespace kelmor::storage;
using kelmor::testing::runTask;

namespace {

// Points the application at a tree that does not exist yet. Nothing is created in SetUp, so a test
// can tell which call made a directory.
class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary root is two levels deep, so that the folder between the root and "tmp" is
        // covered by the tests as well.
        setAppDirectoryRoots(AppDirectoryRoots{path(QStringLiteral("data")), path(QStringLiteral("support")),
                                               path(QStringLiteral("cache/tmp"))});
    }
    void TearDown() override { setAppDirectoryRoots(std::nullopt); }
    QString path(const QString &relative) const { return root.filePath(relative); }
    bool exists(const QString &relative) const { return QFileInfo::exists(path(relative)); }

    kelmor::testing::TempAppDir root;
};

// Covers the argument checks, the order in which they run, and the flag that decides whether a
// lookup also creates the directory.
TEST_F(LayoutTest, OwnerDirectoriesCheckTheirArgumentsAndCreateOnlyWhenAsked)
{
    struct Bad {
        const char *name;
        StoreResult<QString> result;
        QString argument;
        QVariant value;
    };
    // The calls run while this list is built, so the check after the loop covers them all. In the
    // first entry generation and course id are both zero and generation is the one reported. The
    // export and download lookups reject the owner without naming an argument.
    const QList<Bad> bad = {
        {"generation before the course id", getOwnerOfflineCourseDirectory(kelmor::testing::ownerOf(5), 0, 0), QStringLiteral("generation"), 0},
        {"course id zero", getOwnerOfflineCourseDirectory(kelmor::testing::ownerOf(5), 1, 0), QStringLiteral("courseId"), 0},
        {"owner through the course", getOwnerOfflineCourseDirectory(kelmor::testing::ownerOf(0), 1, 3), QStringLiteral("ownerStudentId"), 0},
        {"owner zero", getOwnerOfflineCoursesDirectory(kelmor::testing::ownerOf(0), true), QStringLiteral("ownerStudentId"), 0},
        {"exports of no owner", getOwnerCourseExportsDirectory(kelmor::testing::ownerOf(-1)), QString(), -1},
        {"download cache of no owner", getOwnerDownloadCacheDirectory(kelmor::testing::ownerOf(0)), QString(), 0},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        ASSERT_FALSE(b.result);
        EXPECT_EQ(b.result.error().kind, StoreError::Kind::Argument);
        EXPECT_EQ(b.result.error().argumentName, b.argument);
        EXPECT_EQ(b.result.error().invalidValue.toLongLong(), b.value.toLongLong());
    }
    // The owner-zero entry asked for creation; its refusal must come before anything is made on
    // disk.
    EXPECT_FALSE(exists(QStringLiteral("data/moodle_courses_v2/0")));

    // A negative course id is valid, only zero is refused. The generation of 1 is checked but does
    // not appear in the path.
    auto course = getOwnerOfflineCourseDirectory(kelmor::testing::ownerOf(5), 1, -3, false);
    ASSERT_TRUE(course);
    EXPECT_EQ(course.value(), path(QStringLiteral("data/moodle_courses_v2/5/courses/-3")));
    EXPECT_FALSE(exists(QStringLiteral("data/moodle_courses_v2/5")));
    // Without the last argument the directory is created, unlike in the call above.
    ASSERT_TRUE(getOwnerOfflineCourseDirectory(kelmor::testing::ownerOf(5), 1, -3));
    EXPECT_TRUE(QFileInfo(course.value()).isDir());

    EXPECT_EQ(getOwnerCourseExportsDirectory(kelmor::testing::ownerOf(5), false).value(), path(QStringLiteral("support/course_exports/5")));
    EXPECT_FALSE(exists(QStringLiteral("support")));
    ASSERT_TRUE(getOwnerCourseExportsDirectory(kelmor::testing::ownerOf(5)));
    EXPECT_TRUE(exists(QStringLiteral("support/course_exports/5")));

    // The download cache lookup only computes the path. It creates no directory even though no
    // flag was passed to prevent it.
    EXPECT_EQ(getOwnerDownloadCacheDirectory(kelmor::testing::ownerOf(5)).value(), path(QStringLiteral("cache/tmp/moodle_downloads_v1/5")));
    EXPECT_FALSE(exists(QStringLiteral("cache/tmp/moodle_downloads_v1")));
}

#ifndef Q_OS_WIN
#ifndef Q_OS_WIN
// The permission bits of `path` (-1 when it is missing).
int modeOf(const QString &path)
{
    struct stat st {};
    // lstat looks at the entry itself, so a link would report its own mode and not that of its
    // target.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file-type bits and keeps the permission bits with setuid, setgid and sticky, so
    // that the result compares directly with values like 0700.
    return static_cast<int>(st.st_mode & 07777);
}

// Sets the process's umask for the scope, and back.
struct ScopedUmask {
    // umask sets the new mask and returns the old one, so a single call both changes and saves it.
    // The mask belongs to the whole process, which is why the destructor has to put it back.
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

// The modes must come from the code itself and not from the user's umask.
TEST_F(LayoutTest, TheApplicationsFoldersAndFilesAreOwnerOnlyWhateverTheUmask)
{
    // A mask of 0 takes no bits away: a folder requested with 0777 would really become 0777 and
    // fail the check below. The object needs a name, as an unnamed temporary would restore the old
    // mask at once.
    const ScopedUmask permissive(0);
    ASSERT_TRUE(getAppDataDirectory());
    ASSERT_TRUE(getAppSupportDirectory());
    ASSERT_TRUE(getAppTemporaryDirectory());
    ASSERT_TRUE(getOfflineCoursesDirectory());
    ASSERT_TRUE(getOwnerCourseExportsDirectory(kelmor::testing::ownerOf(7)));
    // This function answers with an error text, so empty means success. It also has to create the
    // metadata folders on the way, whose modes are checked further down.
    ASSERT_TRUE(writeFileAtomically(path(QStringLiteral("data/moodle_metadata_v1/7/site_info.json")), QByteArrayLiteral("{}")).isEmpty());

    auto opened = runTask(openAppDatabase());
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    const std::shared_ptr<ObjectStore> store = opened.value();
    // The start value equals modeOf's answer for a missing file, so a journal that was never there
    // fails the 0600 check too.
    int journalMode = -1;
    ASSERT_TRUE(store->writeTxn([&]() {
        DatabaseMaintenance record;
        record.ownerCleanupVersion = 3;
        // The write comes before the measurement, since the journal appears only once something is
        // changed. Its result is kept and returned, so that a failed put also fails the
        // transaction.
        auto put = store->collection<DatabaseMaintenance>().put(record);
        // The rollback journal exists while the transaction writes.
        journalMode = modeOf(path(QStringLiteral("data/default.sqlite-journal")));
        return put;
    }));
    ASSERT_TRUE(store->close());

    // Includes folders that were made only as parents of others, such as "cache" and
    // "data/moodle_courses_v2"; they must be as private as the ones asked for.
    for (const char *folder : {"data", "support", "cache", "cache/tmp", "data/moodle_courses_v2",
                               "support/course_exports", "support/course_exports/7", "data/moodle_metadata_v1",
                               "data/moodle_metadata_v1/7"}) {
        EXPECT_EQ(modeOf(path(QString::fromLatin1(folder))), 0700) << folder;
    }
    for (const char *file : {"data/default.sqlite", "data/moodle_metadata_v1/7/site_info.json",
                             "data/.default.engine-3.3.1.complete", "data/.default.engine-migration.lock"}) {
        EXPECT_EQ(modeOf(path(QString::fromLatin1(file))), 0600) << file;
    }
    EXPECT_EQ(journalMode, 0600);

    // A store file an earlier start left readable to others is made owner-only.
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("data/default.sqlite"))).constData(), 0644), 0);
    // The folder is loosened along with the file, as opening the database has to tighten both.
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("data"))).constData(), 0755), 0);
    auto reopened = runTask(openAppDatabase());
    ASSERT_TRUE(reopened) << reopened.error().toString().toStdString();
    ASSERT_TRUE(reopened.value()->close());
    EXPECT_EQ(modeOf(path(QStringLiteral("data/default.sqlite"))), 0600);
    EXPECT_EQ(modeOf(path(QStringLiteral("data"))), 0700);
}
#endif

// Creation, repair and refusal of the temporary directory. The fourth root marks where the user's
// own folder ends; the folders below it are the application's and must be real directories of this
// user.
TEST_F(LayoutTest, TheTemporaryDirectoryIsPrivateAndNoFolderOfOursOnTheWayIsALink)
{
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // The user's own folder is the test's root; "cache" and "cache/tmp" are the application's.
    setAppDirectoryRoots(AppDirectoryRoots{path(QStringLiteral("data")), path(QStringLiteral("support")),
                                           path(QStringLiteral("cache/tmp")), root.path()});
    auto created = getAppTemporaryDirectory();
    ASSERT_TRUE(created) << created.error().toString().toStdString();
    // Qt also reports the current user's rights in the 0x0700 digit, which the mask 0x7077 leaves
    // out. A folder with mode 0700 reads as 0x7700, and masked it becomes 0x7000, the same as
    // ownerOnly.
    for (const char *ours : {"cache", "cache/tmp"})
        EXPECT_EQ(QFile::permissions(path(QString::fromLatin1(ours))) & 0x7077, ownerOnly & 0x7077) << ours;

    // Permissions that were opened up are closed again.
    ASSERT_TRUE(QFile::setPermissions(created.value(), ownerOnly | QFileDevice::ReadOther | QFileDevice::ExeOther));
    ASSERT_TRUE(getAppTemporaryDirectory());
    EXPECT_EQ(QFile::permissions(created.value()) & 0x7077, ownerOnly & 0x7077);

    // Elsewhere a folder that looks right: "planted/tmp", a real directory of this user.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("planted/tmp"))));
    struct Case {
        const char *name;
        const char *link; // put in place of this folder of ours, pointing at "planted…"
        const char *target;
    };
    const Case cases[] = {
        {"the temporary folder itself", "cache/tmp", "planted/tmp"},
        {"the application's folder above it", "cache", "planted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(path(QStringLiteral("cache"))).removeRecursively());
        const QString link = path(QString::fromLatin1(c.link));
        // For "cache/tmp" this recreates the "cache" folder just removed; for "cache" the parent
        // is the test root, which is there already.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
        ASSERT_TRUE(QFile::link(path(QString::fromLatin1(c.target)), link));
        auto refused = getAppTemporaryDirectory();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, StoreError::Kind::State);
        // The error names the folder that is the link. In the second case that is "cache",
        // although the path asked for was "cache/tmp".
        EXPECT_EQ(refused.error().path, link);
        // The download cache lies below the temporary directory, so its lookup must fail too and
        // not hand out a path through the link.
        EXPECT_FALSE(getOwnerDownloadCacheDirectory(kelmor::testing::ownerOf(5)));
        // Without this the next removeRecursively on "cache" could work through the link and empty
        // the planted folder.
        ASSERT_TRUE(QFile::remove(link));
    }

    // A folder of ours that belongs to someone else is refused as well.
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir(path(QStringLiteral("cache"))).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("cache"))));
        ASSERT_EQ(::chown(QFile::encodeName(path(QStringLiteral("cache"))).constData(), 65534, 65534), 0);
        auto foreign = getAppTemporaryDirectory();
        ASSERT_FALSE(foreign);
        EXPECT_EQ(foreign.error().path, path(QStringLiteral("cache")));
    }

    // The user's own folder may itself be a link: it is the user's, not ours.
    ASSERT_TRUE(QDir(path(QStringLiteral("cache"))).removeRecursively());
    const QString userLink = path(QStringLiteral("user-cache"));
    // The link leads back to the test root, so "user-cache/cache/tmp" and "cache/tmp" are the same
    // place, and the last check can look for the result there.
    ASSERT_TRUE(QFile::link(root.path(), userLink));
    setAppDirectoryRoots(AppDirectoryRoots{path(QStringLiteral("data")), path(QStringLiteral("support")),
                                           userLink + QStringLiteral("/cache/tmp"), userLink});
    auto throughLink = getAppTemporaryDirectory();
    ASSERT_TRUE(throughLink) << throughLink.error().toString().toStdString();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("cache/tmp"))).isDir());
}
#endif

#ifndef Q_OS_WIN
// Deletion is decided by where the folder holding the entry really lies. The entry itself may be a
// link, which is then removed without touching its target.
TEST_F(LayoutTest, AFileIsDeletedOnlyWhereItsResolvedFolderLiesInsideTheRoot)
{
    // Hides the fixture's member of the same name inside this test; path() still resolves against
    // the member.
    const QString root = path(QStringLiteral("data/owner"));
    const auto put = [](const QString &file) {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    put(root + QStringLiteral("/courses/5/inside.pdf"));
    put(path(QStringLiteral("data/outside.pdf")));
    put(path(QStringLiteral("elsewhere/target.pdf")));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), root + QStringLiteral("/courses/linked")));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere/target.pdf")), root + QStringLiteral("/courses/5/link.pdf")));
    const QString refusal = QStringLiteral("refused");
    struct Case {
        const char *name;
        QString target;
        bool removed;        // the entry is gone afterwards
        bool refused;        // the answer is the refusal
        QString stays;       // a file that must still be there
    };
    // The order matters: "inside.pdf" is the witness for the directory and root cases, so the case
    // that removes it comes after them. The first target, data/owner/courses/../../outside.pdf,
    // resolves to data/outside.pdf, one level above the root. A missing file counts as removed and
    // is no error.
    const std::vector<Case> cases = {
        {"climbing out through ..", root + QStringLiteral("/courses/../../outside.pdf"), false, true,
         path(QStringLiteral("data/outside.pdf"))},
        {"through a linked folder", root + QStringLiteral("/courses/linked/target.pdf"), false, true,
         path(QStringLiteral("elsewhere/target.pdf"))},
        {"a directory", root + QStringLiteral("/courses/5"), false, true, root + QStringLiteral("/courses/5/inside.pdf")},
        {"the root itself", root, false, true, root + QStringLiteral("/courses/5/inside.pdf")},
        {"a link inside: the link goes, its target stays", root + QStringLiteral("/courses/5/link.pdf"), true, false,
         path(QStringLiteral("elsewhere/target.pdf"))},
        {"a file inside", root + QStringLiteral("/courses/5/inside.pdf"), true, false, path(QStringLiteral("data/outside.pdf"))},
        {"missing", root + QStringLiteral("/courses/5/none.pdf"), true, false, path(QStringLiteral("data/outside.pdf"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StoreResult<Unit> result = removeFileInside(root, c.target, refusal);
        EXPECT_EQ(result.isError(), c.refused);
        if (c.refused) {
            // The error carries the caller's text and the target exactly as it was spelt, not its
            // resolved form.
            EXPECT_EQ(result.error(), StoreError::state(refusal, c.target));
        }
        EXPECT_EQ(!fileEntryExists(c.target), c.removed);
        EXPECT_TRUE(QFileInfo::exists(c.stays));
    }
}
#endif

// ---- free space -----------------------------------------------------------------------

QCoro::Task<std::optional<qint64>> askFreeSpace(StorageSpace space, QString path)
{
    // The wrapper takes the space and the path by value, so both live in its frame for as long as
    // the answer is pending.
    auto asking = space.availableBytes(path);
    auto bytes = co_await std::move(asking);
    co_return bytes;
}

// An unusable answer must become "unknown" and not a number, because a false 0 would read as a
// full disk.
TEST(StorageSpaceTest, AsksTheHostChannelAndTurnsEveryUnusableAnswerIntoNothing)
{
    engine::Messenger messenger;
    StorageSpace space(&messenger);
    kelmor::testing::TempAppDir dir;

    // No handler yet.
    EXPECT_EQ(runTask(askFreeSpace(space, dir.path())), std::nullopt);

    int calls = 0;
    QVariant scripted;
    // Plays the host's side. It checks the method and the path, then replies with the scripted
    // value, or with the volume's real free space while scripted is still invalid.
    messenger.setMethodCallHandler(QString::fromLatin1(kStorageChannel), [&](const engine::MethodCall &call,
                                                                             std::unique_ptr<engine::MethodResult> result) {
        ++calls;
        if (call.method != QLatin1String(kGetAvailableBytesMethod)) {
            result->notImplemented();
            return;
        }
        const QString path = call.arguments.toMap().value(QStringLiteral("path")).toString();
        if (path.isEmpty()) {
            result->error(QStringLiteral("INVALID_ARGUMENTS"));
            return;
        }
        if (scripted.isValid()) {
            if (scripted.toString() == QLatin1String("error"))
                result->error(QStringLiteral("STORAGE_QUERY_FAILED"), QStringLiteral("no volume"));
            else
                result->success(scripted);
            return;
        }
        result->success(qint64(QStorageInfo(path).bytesAvailable()));
    });

    const auto real = runTask(askFreeSpace(space, dir.path()));
    ASSERT_TRUE(real.has_value());
    EXPECT_GT(*real, 0);
    EXPECT_EQ(calls, 1);

    // Paths that never reach the host.
    EXPECT_EQ(runTask(askFreeSpace(space, QString())), std::nullopt);
    // A path with an embedded null character is turned down before the channel, like the empty
    // one; the call count of 1 proves it for both.
    EXPECT_EQ(runTask(askFreeSpace(space, dir.path() + QChar(u'\0') + QStringLiteral("x"))), std::nullopt);
    EXPECT_EQ(calls, 1);

    // Negative numbers, errors and numbers sent as text give nothing. Zero is a valid answer and
    // must stay distinct from nothing, and 2 to the power of 40 shows that the value isn't cut to
    // 32 bits.
    const QList<std::pair<QVariant, std::optional<qint64>>> answers = {
        {QVariant(qint64(-1)), std::nullopt},
        {QVariant(QStringLiteral("error")), std::nullopt},
        {QVariant(QStringLiteral("12")), std::nullopt},
        {QVariant(int(0)), 0},
        {QVariant(qint64(1) << 40), qint64(1) << 40},
    };
    for (const auto &[answer, expected] : answers) {
        scripted = answer;
        EXPECT_EQ(runTask(askFreeSpace(space, dir.path())), expected) << answer.toString().toStdString();
    }
}

// Unless it is overridden, the provider gives an object that answers with nothing and does not
// fail.
TEST(StorageSpaceTest, TheRunsProviderTellsNothingUntilStartUpHandsItTheHostAndTestsSetTheirOwn)
{
    kelmor::testing::TempAppDir dir;
    {
        // Uses a container of its own, so that the value read here is not the one the override
        // below has to replace.
        state::ProviderContainer container;
        EXPECT_EQ(runTask(container.read(storageSpaceProvider)->availableBytes(dir.path())), std::nullopt);
    }
    state::ProviderContainer container;
    auto fake = std::make_shared<kelmor::testing::FakeStorageSpace>();
    // 5 shifted by 30 is 5 GiB, again too large for 32 bits.
    fake->bytes = qint64(5) << 30;
    container.overrideWithValue<StorageSpace>(storageSpaceProvider, fake);
    EXPECT_EQ(runTask(container.read(storageSpaceProvider)->availableBytes(dir.path())), qint64(5) << 30);
    EXPECT_EQ(fake->asked(), QStringList{dir.path()});
}

// ---- temporary-file pruning ----------------------------------------------------------

class PruneTest : public ::testing::Test {
protected:
    // Creates a file with a chosen size and age.
    QString make(const QString &name, qint64 size, QDateTime modified) const
    {
        const QString file = dir.filePath(name);
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size)); // sparse: the size without the bytes
        // Comes after the resize, which would otherwise set the modification time to the present.
        // The file must still be open for this call.
        EXPECT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
        return file;
    }
    bool has(const QString &name) const { return QFileInfo::exists(dir.filePath(name)); }

    kelmor::testing::TempAppDir dir;
    // A fixed moment, so that ages do not depend on when the test runs. It must stay declared
    // before qnow, which is derived from it.
    const DateTime now = DateTime::local(2026, 9, 1, 12, 0);
    const QDateTime qnow = now.toQDateTime();
};

// The files are only 10 bytes each, so here age, name and kind of entry decide and the size cap
// plays no part.
TEST_F(PruneTest, OldFilesGoFirstThenTheOldestUntilTheRestFitsTheCap)
{
    make(QStringLiteral("eos_old.pdf"), 10, qnow.addDays(-8));
    make(QStringLiteral("ach_7_temp.pdf"), 10, qnow.addDays(-7).addSecs(60)); // just inside the age
    make(QStringLiteral("report_old.pdf"), 10, qnow.addDays(-400));          // not ours
    make(QStringLiteral("EOS_upper.pdf"), 10, qnow.addDays(-30));             // prefixes are exact
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("save_folder"))));
    // A link to an old file elsewhere is not a file of ours.
    kelmor::testing::TempAppDir outside;
    ASSERT_TRUE(outside.writeFile(QStringLiteral("target"), "x"));
    {
        QFile target(outside.filePath(QStringLiteral("target")));
        // Opened only because setFileTime needs an open file; the content "x" is left alone and
        // checked at the end.
        ASSERT_TRUE(target.open(QIODevice::ReadWrite));
        ASSERT_TRUE(target.setFileTime(qnow.addDays(-30), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("target")), dir.filePath(QStringLiteral("anketa_pgas_link"))));

    auto pruned = runTask(pruneAppTempFiles(dir.path(), now));
    ASSERT_TRUE(pruned) << pruned.error().toString().toStdString();
    // One of six entries goes: "eos_old.pdf" is eight days old, while its neighbour is a minute
    // short of seven days.
    EXPECT_EQ(pruned.value(), 1);
    EXPECT_FALSE(has(QStringLiteral("eos_old.pdf")));
    for (const char *kept : {"ach_7_temp.pdf", "report_old.pdf", "EOS_upper.pdf", "save_folder", "anketa_pgas_link"})
        EXPECT_TRUE(has(QString::fromLatin1(kept))) << kept;
    EXPECT_EQ(outside.readFile(QStringLiteral("target")), QByteArray("x"));

    // A directory that does not exist is an empty result, not an error.
    EXPECT_EQ(runTask(pruneAppTempFiles(dir.filePath(QStringLiteral("missing")), now)).value(), 0);
}

// Uses the inner function with its own remove callback, so that a locked file can be imitated.
TEST_F(PruneTest, TheSizeCapRemovesTheOldestAndCountsAFileThatStaysAsFreed)
{
    const qint64 mib = 1024 * 1024;
    QStringList files;
    // Five files of 40 MiB, the first five hours old and the last one hour old, so the number in
    // the name follows the age. At 160 MiB the total is still over the cap, at 120 MiB it fits.
    for (int i = 0; i < 5; ++i)
        files << make(QStringLiteral("save_%1.bin").arg(i), 40 * mib, qnow.addSecs(-3600 * (5 - i)));

    // 200 MiB: the two oldest go and 120 MiB remain.
    auto pruned = kelmor::detail::pruneTempFilesNow(dir.path(), now, [](const QString &p) { return QFile::remove(p); });
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned.value(), 2);
    EXPECT_FALSE(has(QStringLiteral("save_0.bin")));
    EXPECT_FALSE(has(QStringLiteral("save_1.bin")));
    EXPECT_TRUE(has(QStringLiteral("save_2.bin")));

    // A locked file is skipped and not counted; its size still counts as freed.
    make(QStringLiteral("save_a.bin"), 40 * mib, qnow.addSecs(-7200 * 10));
    make(QStringLiteral("save_b.bin"), 40 * mib, qnow.addSecs(-7200 * 9));
    const QString locked = dir.filePath(QStringLiteral("save_a.bin"));
    auto again = kelmor::detail::pruneTempFilesNow(dir.path(), now, [&](const QString &p) {
        // Answering false imitates a file that can't be removed. Its 40 MiB are still subtracted,
        // giving 160, and removing "save_b.bin" gives 120, where pruning stops. If they were not
        // subtracted, "save_2.bin" would have to go as well.
        return p == locked ? false : QFile::remove(p);
    });
    ASSERT_TRUE(again);
    // Only files really removed are counted, so the locked one is missing from the result.
    EXPECT_EQ(again.value(), 1);
    EXPECT_TRUE(has(QStringLiteral("save_a.bin")));
    EXPECT_FALSE(has(QStringLiteral("save_b.bin")));
    EXPECT_TRUE(has(QStringLiteral("save_2.bin")));
}

} // namespace
