// The storage screen's operations on a signed-in account over the fakes on loopback: the
// summary against the disk and the vault, clearing the saved copies while keeping what the
// teacher wrote, and removing the account's data for good.

#include "teacher_app/data/teacher_attendance_queue.h"
#include "teacher_app/data/teacher_maintenance.h"
#include "teacher_app/data/teacher_material_store.h"
#include "teacher_app/data/teacher_offline_files.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include "sandbox/services/moodle_attendance.h"
#include "teacher_account_test_support.h"
#include "teacher_app/domain/teacher_message_drafts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::StartedTask;
using sandbox::MoodleAttendance;

// The refusal that removal brings: expected both from a save caught in its download and from
// clearing asked for afterwards.
const QString kErasing = QStringLiteral("Данные аккаунта удаляются.");
// The refusal while maintenance is marked as running. It must leave the account usable, so the
// removal test checks removing() right after it.
const QString kBusy =
    QStringLiteral("Дождитесь завершения подключения, синхронизации, публикации оценки или подготовки курса.");
// What a save gets when clearing overtakes it. It differs from kErasing, so the text shows which
// operation ended the save.
const QString kCleared = QStringLiteral("Кэш очищен во время загрузки.");
// One path for addFile, holdFile and large(), which have to agree on it. The pluginfile.php part
// belongs to the address alone and is added in large().
const std::string kLarge = "/95703/mod_resource/content/1/slides.pdf"; // 3 MiB

// Each test gets its own account, attendance plugin, 3 MiB file on the fake and the directory of
// saved files. The helpers put in what an operation must remove or keep, partly through the
// repository and partly behind its back, and the tests then look at the disk, the vault and the
// fake.
class StorageTest : public LiveAccountTest {
protected:
    void SetUp() override
    {
        // The base has to run first, because the next two statements already use moodle.
        LiveAccountTest::SetUp();
        plugin = MoodleAttendance::install(*moodle);
        // The header with its line break takes 9 bytes, so the filler makes exactly 3145728, the
        // filesize that large() states.
        moodle->addFile(kLarge, std::string("%PDF-1.4\n") + std::string(3 * 1024 * 1024 - 9, 'x'), "application/pdf");
        repo = account();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a
        // null repository.
        ASSERT_TRUE(repo);
        // Asked from the store instead of built by hand, so putFile and filesLeft look where the
        // repository itself keeps its files.
        root = runTask(repo->materials().root()).value();
    }

    // Describes the file that SetUp put on the fake. The address is built from siteUrl() at run
    // time, and the size equals the bytes really served.
    TeacherCourseFile large() const
    {
        TeacherCourseFile file;
        file.filename = QStringLiteral("slides.pdf");
        file.fileurl = QString::fromStdString(moodle->siteUrl()) + QStringLiteral("/webservice/pluginfile.php")
                       + QString::fromStdString(kLarge);
        file.filesize = 3 * 1024 * 1024;
        file.timemodified = 1757000000;
        return file;
    }

    // Writes straight to the disk, past the store, so the file has no index entry. A failed open
    // ends this helper but not the test that called it.
    void putFile(const QString &name, qint64 size) const
    {
        QFile file(root + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }

    // Hidden and system entries are listed too, otherwise a leftover with a dot name would pass
    // for an empty directory.
    QStringList filesLeft() const { return QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // A session opened on the site, then, offline, a mark queued for it.
    qint64 queueMark()
    {
        // Opening the session needs the site, so the repository must be online when queueMark is
        // called.
        const auto opened = runTask(repo->attendanceQueue().route(
            QStringLiteral("local_kelmor_open_session"),
            {{QStringLiteral("courseid"), QString::number(MoodleAttendance::kCourse)},
             {QStringLiteral("title"), QStringLiteral("Практика")},
             {QStringLiteral("requestid"), QStringLiteral("s1")},
             {QStringLiteral("duration"), QStringLiteral("300")},
             {QStringLiteral("groupid"), QString::number(MoodleAttendance::kFirstGroup)}}));
        EXPECT_TRUE(opened.isOk());
        // After a failure the id falls back to 0 instead of reading a value that is not there; the
        // failed expectation is already recorded.
        const qint64 session = opened.isOk() ? opened.value()["id"].get<qint64>() : 0;
        // From here writes are queued instead of sent. The repository stays offline on return, so
        // a test that needs the site has to switch it back.
        repo->setOffline(true);
        const auto marked = runTask(repo->attendanceQueue().route(QStringLiteral("local_kelmor_set_mark"),
                                                          {{QStringLiteral("sessionid"), QString::number(session)},
                                                           {QStringLiteral("userid"), QStringLiteral("5120")},
                                                           {QStringLiteral("status"), QStringLiteral("late")},
                                                           {QStringLiteral("revision"), QStringLiteral("0")},
                                                           {QStringLiteral("note"), QStringLiteral("поезд")}}));
        EXPECT_TRUE(marked.isOk());
        return session;
    }

    // What the teacher wrote: message drafts in each state, grade drafts, a local journal.
    void writeDrafts() const
    {
        // Three of these five count as unsent: the first, not attempted yet, the second, attempted
        // without "sent", and the fourth, whose "sent" is null. The third has a "sent" id and is
        // done, and "broken" is not an object, so it must be passed over without failing the
        // count.
        ASSERT_TRUE(runTask(repo->vault()->update([](Json &doc) {
                        doc["messages"] = Json{{"forum:1911:1:0", {{"subject", "a"}, {"message", "b"}}},
                                               {"forum:1911:2:0", {{"subject", "a"}, {"attempted", true}}},
                                               {"forum:1911:3:0", {{"subject", "a"}, {"attempted", true}, {"sent", 5}}},
                                               {"forum:1911:4:0", {{"sent", nullptr}}},
                                               {"broken", "text"}};
                        doc["journals"] = Json{{"-1", {{"id", -1}}}};
                    })).isOk());
        // The uncertain grade counts as unsent and the confirmed one does not, which brings the
        // total to 3 + 1 = 4.
        for (const auto &[key, state] : {std::pair{"grade:a", "uncertain"}, std::pair{"grade:b", "confirmed"}}) {
            const Json draft{{"state", state}};
            ASSERT_TRUE(runTask(repo->vault()->updateGradeDraft(QString::fromLatin1(key), [draft](std::optional<Json>) {
                            return TeacherResult<Json>::ok(draft);
                        })).isOk());
        }
    }

    // The site's side of attendance, read to see whether a mark really arrived.
    std::shared_ptr<MoodleAttendance> plugin;
    Pointer repo;
    QString root;
};

TEST_F(StorageTest, TheSummaryCountsTheDiskAndTheVault)
{
    const TeacherStorageSummary fresh = runTask(repo->storageSummary());
    // The 2 is the length of an empty JSON object written as text, {}; the cache is measured by
    // its dump, so an empty one is not zero.
    EXPECT_EQ(fresh, (TeacherStorageSummary{2, 0, 0, 0, 0, 0}));

    // The two files give 1000 + 24 = 1024 bytes and a count of 2: the summary goes by what lies on
    // the disk, an unfinished .part included.
    putFile(QStringLiteral("1911_1_0_a.pdf"), 1000);
    putFile(QStringLiteral("1911_2_0_b.pdf.part"), 24); // not in the index
    queueMark();
    writeDrafts();
    const TeacherStorageSummary summary = runTask(repo->storageSummary());
    EXPECT_EQ(summary.cacheBytes, qint64(json::dump(repo->vault()->entry("cache")).size()));
    // Keeps the equality above from passing on a cache that is still empty.
    EXPECT_GT(summary.cacheBytes, 2);
    EXPECT_EQ(summary.fileBytes, 1024);
    EXPECT_EQ(summary.fileCount, 2);
    EXPECT_EQ(summary.unsentDrafts, 4); // a draft, an unconfirmed one, one with "sent" null, the uncertain grade
    EXPECT_EQ(summary.queuedWrites, 1);
    EXPECT_EQ(summary.journals, 1);
}

TEST_F(StorageTest, ClearingKeepsWhatTheTeacherWroteAndTheRowsItsQueueNeeds)
{
    // queueMark leaves the repository offline; it goes online again so that courses() can read the
    // site and fill the cache.
    const qint64 session = queueMark();
    repo->setOffline(false);
    writeDrafts();
    ASSERT_TRUE(runTask(repo->courses()).isOk());
    // The "courses" row is one that no queued write depends on. It has to be there before
    // clearing, or its absence afterwards would prove nothing.
    const QStringList before = repo->vault()->cacheKeys();
    ASSERT_TRUE(before.contains(QStringLiteral("courses")));
    putFile(QStringLiteral("leftover.part"), 10);

    // A save running in its download when the clearing starts fails and keeps nothing.
    auto hold = moodle->holdFile(kLarge);
    // The file is held before the save starts, and StartedTask does not wait for the end, so the
    // save stops inside its download.
    StartedTask<TeacherResult<QString>> saving(repo->saveMaterial(testing::kTeacherCourse, 77003, large()));
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return hold->arrived() > 0; }));
    // Clearing starts before the release. The other way round the save could finish first and its
    // file would be cleared like any other.
    StartedTask<TeacherResult<std::monostate>> clearing(repo->clearSavedCache());
    hold->release();
    const auto saved = saving.result();
    ASSERT_TRUE(saved.isError());
    EXPECT_EQ(saved.error().message(), kCleared);
    const auto cleared = clearing.result();
    ASSERT_TRUE(cleared.isOk()) << describe(cleared.error());

    EXPECT_TRUE(filesLeft().isEmpty()) << filesLeft().join(u',').toStdString();
    // The index is checked besides the disk: entries left here would point to files that are gone.
    EXPECT_TRUE(repo->vault()->entry("files").empty());
    const QStringList after = repo->vault()->cacheKeys();
    EXPECT_FALSE(after.contains(QStringLiteral("courses")));
    EXPECT_FALSE(after.isEmpty()); // the queued mark's session
    const TeacherStorageSummary summary = runTask(repo->storageSummary());
    // The same numbers as before clearing: drafts, queue and journal are untouched.
    EXPECT_EQ(summary.unsentDrafts, 4);
    EXPECT_EQ(summary.queuedWrites, 1);
    EXPECT_EQ(summary.journals, 1);
    EXPECT_EQ(summary.fileCount, 0);

    // The queued mark is still sent.
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_EQ(repo->pendingCount(), 0);
    // Read from the fake, by the id the session got before clearing, so the mark reached the right
    // session and did not merely leave the queue.
    EXPECT_EQ(plugin->session(session)["entries"][0]["status"], "late");
}

TEST_F(StorageTest, RemovalWaitsForWorkInHandAndLeavesNothingBehind)
{
    writeDrafts();
    putFile(QStringLiteral("old.pdf"), 10);
    // Stands for work in hand without having to run any.
    repo->maintenance().setRunning(true);
    const auto refused = runTask(repo->removeAccountData());
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().message(), kBusy);
    // A refused removal must not leave the account half closed, since the next one has to start
    // normally.
    EXPECT_FALSE(repo->removing());
    repo->maintenance().setRunning(false);

    // A save in its download when removal starts ends refused and keeps no file.
    auto hold = moodle->holdFile(kLarge);
    StartedTask<TeacherResult<QString>> saving(repo->saveMaterial(testing::kTeacherCourse, 77003, large()));
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return hold->arrived() > 0; }));
    StartedTask<TeacherResult<std::monostate>> removing(repo->removeAccountData());
    // The flag is up while the download is still held, so removal announces itself before it waits
    // for the save.
    EXPECT_TRUE(repo->removing());
    hold->release();
    const auto saved = saving.result();
    ASSERT_TRUE(saved.isError());
    EXPECT_EQ(saved.error().message(), kErasing);
    const auto removed = removing.result();
    ASSERT_TRUE(removed.isOk()) << describe(removed.error());
    EXPECT_TRUE(repo->removed());

    // The directory itself stays; its contents go.
    EXPECT_TRUE(QDir(root).exists());
    EXPECT_TRUE(filesLeft().isEmpty()) << filesLeft().join(u',').toStdString();
    const QStringList sealed = QDir(dir.filePath(QStringLiteral("vault"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(sealed.isEmpty()) << sealed.join(u',').toStdString();
    // The lookup succeeds and finds no key: value() opens the result, has_value() asks about the
    // key inside.
    EXPECT_FALSE(runTask(TeacherVault::latestKey(container)).value().has_value());

    // Nothing more to do, and nothing else is allowed.
    EXPECT_TRUE(runTask(repo->removeAccountData()).isOk());
    // Repeating the removal succeeds, while clearing is refused with the removal's message and not
    // its own.
    const auto clearing = runTask(repo->clearSavedCache());
    ASSERT_TRUE(clearing.isError());
    EXPECT_EQ(clearing.error().message(), kErasing);
}

} // namespace
} // namespace kelmor::teacher::test
