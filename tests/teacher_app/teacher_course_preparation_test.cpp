// Course preparation and automatic maintenance of the offline teacher repository, over
// loopback against the fake university API and the fake Moodle site with its attendance
// plug-in: what a prepared course keeps for work without a network, the labels of what
// was not prepared, the spacing of full maintenance runs and the small files it saves.

#include "teacher_app/data/teacher_attendance_queue.h"
#include "teacher_app/data/teacher_maintenance.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include "core/storage/app_storage_paths.h"
#include "sandbox/services/moodle_attendance.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_live_test_support.h"
#include "teacher_offline_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QStringList>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::StartedTask;
using kelmor::testing::runUntil;
using Pointer = OfflineTeacherRepository::Pointer;

constexpr qint64 kCourse = testing::kTeacherCourse;
// Bytes in one mebibyte; the planned sizes and the limits they are checked against are all counted
// in it.
constexpr qint64 kMiB = 1048576;

// The labels are compared as whole strings, so changing one in the repository breaks these tests
// until the text here is changed too.
const QString kNeedsConnection = QStringLiteral("Нужно подключение к Moodle для подготовки курса");
const QString kConnectionLost = QStringLiteral("Связь прервалась: часть данных взята из прежнего сохранения");
const QString kNotStored = QStringLiteral("Часть данных не удалось записать на устройство");
// This is a suffix, not a full label: the expected entry is the file's name followed directly by
// it, as in "c.pdf: ...".
const QString kBatchNote = QStringLiteral(": превышен предел пакетной загрузки 500 МБ, скачайте отдельно");

// One file of a planned course contents: a Moodle page when `document`, else a plain file
// at "/<module>/mod_resource/content/1/<name>".
struct PlannedFile {
    // For a plain file this is also the last segment of its address; a page takes only its module
    // name from here, since its file is always index.html.
    const char *name;
    // The size the site declares, in bytes; 0 plays the part of a file whose size is not stated.
    qint64 size;
    bool document = false;
};

// Fixture that runs the offline repository on top of a live one against the fake services. A test
// first steers the fake site, then calls open(), and only then uses repo, which stays null until
// open() has succeeded. Storage goes to a temporary directory and to an in-memory store that can
// be told to refuse chosen keys.
class CoursePreparationTest : public LiveTeacherTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the next line dereferences moodle, which this
        // class does not create itself.
        LiveTeacherTest::SetUp();
        plugin = sandbox::MoodleAttendance::install(*moodle);
        // Every root lies under the temporary directory, so vault and material files written by
        // one test are not seen by another.
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("cache/kelmor")),
                                               dir.filePath(QStringLiteral("cache"))});
        // The override must be in place before open(), which hands the container to the
        // repository.
        container.overrideWithValue(teacherVaultStoreProvider, std::shared_ptr<SecureStore>(store));
    }
    void TearDown() override
    {
        // The repository goes first: it was built with the address of container and with the
        // dependencies of the base fixture, so it should not outlive either of them.
        repo.reset();
        LiveTeacherTest::TearDown();
        // The roots are set through a free function and not through the fixture, so they would
        // otherwise still point at this test's temporary directory when the next test starts.
        setAppDirectoryRoots(std::nullopt);
    }

    // The demo teacher's account, signed in now (after any steering of the site's functions).
    void open()
    {
        // Signing in happens on the live repository itself; only afterwards is it moved into the
        // offline one, so live must not be used past that call.
        auto live = repository();
        const auto profiles = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        ASSERT_TRUE(profiles.isOk());
        const auto opened = runTask(OfflineTeacherRepository::connected({&container, dependencies()}, std::move(live),
                                                                        profiles.value(), testing::kTeacherLogin));
        ASSERT_TRUE(opened.isOk()) << describe(opened.error());
        repo = opened.value();
    }

    // The result lists what could not be prepared, so an empty list means full success. With
    // downloadFiles false the data steps still run and the batch limit is still worked out, but no
    // file is fetched.
    QStringList prepare(bool downloadFiles = true) { return runTask(repo->prepareCourse(kCourse, downloadFiles)); }

    TeacherResult<std::monostate> maintain() { return runTask(repo->maintainAutomatically()); }

    // The module id is part of the path, which keeps equal names apart: "a.pdf" in module 88001
    // gives "/988001/mod_resource/content/1/a.pdf".
    std::string fileUrl(const PlannedFile &file, qint64 module) const
    {
        const std::string path = file.document ? "/9" + std::to_string(module) + "/mod_page/content/1/index.html"
                                               : "/9" + std::to_string(module) + "/mod_resource/content/1/" + file.name;
        return moodle->siteUrl() + "/webservice/pluginfile.php" + path;
    }

    // The next course contents answer: one section, one module per file (ids from 88001).
    void planContents(const std::vector<PlannedFile> &files)
    {
        nlohmann::json modules = nlohmann::json::array();
        // Ids follow the order of the list, so file i sits in module 88001 + i; tests that call
        // serve() count on this to reach the same address.
        qint64 module = 88001;
        for (const PlannedFile &file : files) {
            modules.push_back({{"id", module},
                               {"name", file.name},
                               {"modname", file.document ? "page" : "resource"},
                               {"instance", module},
                               {"visible", 1},
                               {"contents",
                                nlohmann::json::array({{{"type", "file"},
                                                        {"filename", file.document ? "index.html" : file.name},
                                                        {"filepath", "/"},
                                                        {"filesize", file.size},
                                                        {"fileurl", fileUrl(file, module)},
                                                        {"timecreated", 1757000000},
                                                        {"timemodified", 1757000000}}})}});
            ++module;
        }
        // All modules go into a single section, which is why tests find them under sections[0].
        const nlohmann::json sections = nlohmann::json::array({{{"id", 1}, {"name", "Материалы"}, {"summary", ""},
                                                                {"summaryformat", 1}, {"modules", modules}}});
        sandbox::MoodleFake::Reply reply;
        reply.body = sections.dump();
        // The plan covers the next call only, so it has to be repeated before each read that
        // should see these files.
        moodle->planReply("core_course_get_contents", reply);
    }

    // Serves the planned file with exactly its declared size.
    void serve(const PlannedFile &file, qint64 module)
    {
        const std::string url = fileUrl(file, module);
        // The 26 is the length of "/webservice/pluginfile.php"; what remains, such as
        // "/988001/mod_resource/content/1/a.pdf", is the path under which the fake site registers
        // the file.
        const std::string path = url.substr(url.find("/webservice/pluginfile.php") + 26);
        moodle->addFile(path, std::string(std::size_t(file.size), 'k'), "application/octet-stream");
    }

    // The downloads of files whose address ends with `suffix`.
    std::size_t downloadsOf(const std::string &suffix) const
    {
        // Requests are counted whether or not the site had the file, so a download that failed
        // still shows up here. Counting starts again after moodleService.clearRequests().
        std::size_t count = 0;
        for (const auto &request : moodleService.requests()) {
            const std::string &path = request.path;
            // The length check must come before the comparison: for a path shorter than the suffix
            // the unsigned subtraction would wrap round and compare would throw.
            count += path.find("pluginfile.php") != std::string::npos && path.size() >= suffix.size()
                             && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0
                         ? 1
                         : 0;
        }
        return count;
    }

    // An empty suffix matches every path, which leaves the pluginfile.php test as the only
    // condition.
    std::size_t downloads() const { return downloadsOf(""); }

    // The form field `name` of every call of `function`, in order.
    std::vector<std::string> sent(const std::string &function, const std::string &name) const
    {
        // A call that lacks the field adds "-" and is not skipped, so the positions in the list
        // still match the order of the calls.
        std::vector<std::string> values;
        for (const auto &call : moodle->calls())
            if (call.function == function)
                values.push_back(call.fields.get(name).value_or("-"));
        return values;
    }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<InMemorySecureStore> memory = std::make_shared<InMemorySecureStore>();
    // Wraps memory and is what the repository sees; a key put into refused makes writes under it
    // fail while the others go through.
    std::shared_ptr<RefusingStore> store = std::make_shared<RefusingStore>(memory);
    // Declared before repo, so it is destroyed after it; the repository was given its address.
    state::ProviderContainer container;
    std::shared_ptr<sandbox::MoodleAttendance> plugin;
    Pointer repo;
};

// --- Course preparation ----------------------------------------------------------------------

TEST_F(CoursePreparationTest, APreparedCourseOpensFromTheDeviceWithTheSiteStopped)
{
    // The test has two halves: with the site running it checks exactly which requests preparation
    // made, then it stops the site and repeats the reads a teacher would make.
    open();
    EXPECT_EQ(prepare(), QStringList());

    // Five of the seven forums, five of the first page of the news forum's discussions and
    // the two of each other forum.
    EXPECT_EQ(sent("mod_forum_get_forum_discussions", "forumid"),
              (std::vector<std::string>{"7101", "7102", "7103", "7104", "7105"}));
    EXPECT_EQ(sent("mod_forum_get_forum_discussions", "page"), std::vector<std::string>(5, "0"));
    EXPECT_EQ(sent("mod_forum_get_forum_discussions", "perpage"), std::vector<std::string>(5, "20"));
    // Five news discussions plus two in each of the other four forums make 13, the same number of
    // sort directions expected on the next line.
    EXPECT_EQ(moodle->callCount("mod_forum_get_discussion_posts"), 5u + 4u * 2u);
    EXPECT_EQ(sent("mod_forum_get_discussion_posts", "sortdirection"), std::vector<std::string>(13, "ASC"));
    EXPECT_EQ(moodle->callCount("core_group_get_activity_groupmode"), 5u);
    EXPECT_EQ(moodle->callCount("core_group_get_activity_allowed_groups"), 5u);
    // One roster is asked for with groupid 0 and one for each of the groups 401 and 402; the
    // roster of 401 is read again below without the site.
    EXPECT_EQ(sent("local_kelmor_get_roster", "groupid"), (std::vector<std::string>{"0", "401", "402"}));
    EXPECT_EQ(downloadsOf("index.html"), 6u); // the three pages and the three book chapters

    // From here on nothing can be fetched, so each successful read must come from what preparation
    // stored.
    moodleService.stop();
    const QString course = QString::number(kCourse);
    EXPECT_TRUE(runTask(repo->participants(kCourse)).isOk());
    EXPECT_TRUE(runTask(repo->participants(kCourse, testing::kTeacherGroupTwo)).isOk());
    // The arguments repeat those preparation sent, page 0 and 20 per page, because the stored
    // answer belongs to that particular request.
    const auto discussions = runTask(repo->moodleRead(
        QStringLiteral("mod_forum_get_forum_discussions"),
        {{QStringLiteral("forumid"), QStringLiteral("7101")}, {QStringLiteral("page"), QStringLiteral("0")},
         {QStringLiteral("perpage"), QStringLiteral("20")}}));
    ASSERT_TRUE(discussions.isOk());
    EXPECT_EQ(discussions.value()["discussions"].size(), 20u);
    // Preparation fetched posts for only five of these 20 discussions, so the one read next has to
    // be among them; the first in the list is.
    const qint64 newest = discussions.value()["discussions"][0]["discussion"].get<qint64>();
    const auto posts = runTask(repo->moodleRead(QStringLiteral("mod_forum_get_discussion_posts"),
                                                {{QStringLiteral("discussionid"), QString::number(newest)},
                                                 {QStringLiteral("sortby"), QStringLiteral("created")},
                                                 {QStringLiteral("sortdirection"), QStringLiteral("ASC")}}));
    ASSERT_TRUE(posts.isOk());
    EXPECT_EQ(posts.value()["posts"][0]["author"]["fullname"], "Петров Сергей Викторович");
    EXPECT_EQ(posts.value()["posts"][1]["capabilities"]["reply"], true);
    const auto sections = runTask(repo->contents(kCourse));
    ASSERT_TRUE(sections.isOk());
    const TeacherCourseFile page = sections.value()[0].modules[0].contents[0];
    const auto stored = runTask(repo->localMaterial(kCourse, sections.value()[0].modules[0].id, page));
    ASSERT_TRUE(stored.isOk());
    // An ok result alone proves little here, since it may hold an empty optional; the value shows
    // that the file is really on the device.
    EXPECT_TRUE(stored.value().has_value());
    EXPECT_TRUE(runTask(repo->assignments(kCourse)).isOk());
    EXPECT_TRUE(runTask(repo->submissions(testing::kTeacherLab)).isOk());
    EXPECT_TRUE(runTask(repo->attendance().options(kCourse)).isOk());
    const auto roster = runTask(repo->attendanceQueue().route(
        QStringLiteral("local_kelmor_get_roster"), {{QStringLiteral("courseid"), course}, {QStringLiteral("groupid"), QStringLiteral("401")}}));
    EXPECT_TRUE(roster.isOk());
    // Confirms that the reads above did meet the stopped site and fell back, and were not answered
    // by a live one.
    EXPECT_TRUE(repo->networkFailed());
}

TEST_F(CoursePreparationTest, WithoutTheNetworkOrOptionalFunctionsTheResultSaysOnlyWhatFailed)
{
    // Both functions are withdrawn before open(), because the repository has to learn at sign-in
    // what the site supports.
    moodle->disallow("core_group_get_course_groups");
    moodle->disallow("mod_quiz_get_quizzes_by_courses");
    open();

    // Unsupported steps are neither tried nor reported.
    EXPECT_EQ(prepare(false), QStringList());
    EXPECT_EQ(moodle->callCount("core_group_get_course_groups"), 0u);
    EXPECT_EQ(moodle->callCount("mod_quiz_get_quizzes_by_courses"), 0u);
    EXPECT_EQ(downloads(), 0u);

    // Forced offline: the one label, and no request at all.
    repo->setOffline(true);
    // Preparation above has already made calls, so the offline check compares against this count
    // and not against zero.
    const std::size_t before = moodle->calls().size();
    EXPECT_EQ(prepare(), QStringList{kNeedsConnection});
    EXPECT_EQ(moodle->calls().size(), before);
}

TEST_F(CoursePreparationTest, FilesBeyondTheBatchLimitAreNamedAndNotDownloaded)
{
    // In the first case 200 + 200 = 400 MiB fit and 150 more would make 550, so c.pdf is named;
    // d.txt follows it and is named too, although 1 KiB would fit beside the 400. In the second,
    // 450 + 100 assumed = 550. In the third, 497 + 2 assumed + 1 = 500 is still accepted, and the
    // single byte of g.txt goes over.
    const struct {
        const char *name;
        std::vector<PlannedFile> files;
        QStringList noted;
    } cases[] = {
        {"the file that crosses 500 MiB and every later one",
         {{"a.pdf", 200 * kMiB}, {"b.pdf", 200 * kMiB}, {"c.pdf", 150 * kMiB}, {"d.txt", 1024}},
         {QStringLiteral("c.pdf") + kBatchNote, QStringLiteral("d.txt") + kBatchNote}},
        {"a file without a size counts 100 MiB",
         {{"a.pdf", 450 * kMiB}, {"e.zip", 0}},
         {QStringLiteral("e.zip") + kBatchNote}},
        {"a Moodle page without a size counts 2 MiB, and exactly 500 MiB is within the limit",
         {{"a.pdf", 497 * kMiB}, {"page", 0, true}, {"f.txt", kMiB}, {"g.txt", 1}},
         {QStringLiteral("g.txt") + kBatchNote}},
    };
    open();
    for (const auto &c : cases) {
        // Planned anew for each case, because preparation uses up the reply.
        planContents(c.files);
        EXPECT_EQ(prepare(false), c.noted) << c.name;
    }
    EXPECT_EQ(downloads(), 0u);
}

// Stops the site at a known point in the middle of preparation, so that the exact list of labels
// can be checked, order included.
TEST_F(CoursePreparationTest, ALostNetworkNamesEveryRemainingStepThenTheClosingNote)
{
    open();
    // The hold is set before preparation starts and so catches the first forum's discussions, at a
    // moment when that forum's groups have already been read.
    const auto held = moodle->hold("mod_forum_get_forum_discussions");
    StartedTask<QStringList> preparing(repo->prepareCourse(kCourse));
    // Waiting for the request to arrive fixes the point of failure; stopping earlier would also
    // make preceding steps fail and lengthen the list.
    ASSERT_TRUE(runUntil([&held] { return held->arrived() == 1; }));
    moodleService.stop();

    // Forum 1 adds only its discussions, its groups being done. Forums 2 to 5 add two labels each,
    // then come four course steps and the closing note: 1 + 8 + 4 + 1 = 14 entries.
    QStringList expected{QStringLiteral("Последние обсуждения")};
    for (int forum = 2; forum <= 5; ++forum)
        expected << QStringLiteral("Группы форума") << QStringLiteral("Последние обсуждения");
    expected << QStringLiteral("Материалы") << QStringLiteral("Тесты курса") << QStringLiteral("Работы студентов")
             << QStringLiteral("Состав групп для офлайн-журнала") << kConnectionLost;
    EXPECT_EQ(preparing.result(), expected);
}

TEST_F(CoursePreparationTest, ARefusedVaultWriteGivesTheStorageNote)
{
    open();
    // Refused only after open(), so that signing in can still write the account's entry and just
    // the later writes fail.
    store->refused.insert(TeacherVault::accountKey(testing::kTeacherLogin));
    EXPECT_EQ(prepare(false), QStringList{kNotStored});
    EXPECT_GT(repo->storageFailures(), 0);
}

// --- Automatic maintenance -------------------------------------------------------------------

TEST_F(CoursePreparationTest, MaintenanceRunsInFullAtMostEvery900SecondsUnlessAReadFailed)
{
    open();
    // Time comes from the scheduler and moves only through setNow, which is why the recorded run
    // can be compared for equality.
    const DateTime start = scheduler->now();
    ASSERT_TRUE(maintain().isOk());
    ASSERT_TRUE(repo->maintenance().lastMaintenance().has_value());
    EXPECT_EQ(*repo->maintenance().lastMaintenance(), start);
    EXPECT_FALSE(repo->savingOffline());
    // Both courses answered their teacher; only the attendance plug-in, which serves one
    // course, refused the other.
    EXPECT_EQ(repo->vault()->revocations(), QSet<QString>{QStringLiteral(R"(local_kelmor_get_options:{"courseid":"1901"})")});
    // A full run reads the course list once, so the growth of this count tells a full run from a
    // skipped one.
    const std::size_t fullRuns = moodle->callCount("core_enrol_get_users_courses");

    // The minutes add up, giving runs at 10, 11, 20 and 36 minutes after the start. At 10 only 600
    // s have passed, so nothing runs; at 11 the failed read forces a run; at 20 that run is 540 s
    // old and still counts; at 36 it is 1500 s old, past the 900.
    const struct {
        const char *name;
        int minutes; // after the run before
        bool readFails;
        bool full;
    } cases[] = {
        {"ten minutes after a complete run", 10, false, false},
        {"a read failed since", 1, true, true},
        {"nine minutes after that run", 9, false, false},
        {"sixteen minutes after it", 16, false, true},
    };
    DateTime last = start;
    DateTime now = start;
    std::size_t runs = fullRuns;
    for (const auto &c : cases) {
        now = now.add(std::chrono::minutes(c.minutes));
        scheduler->setNow(now);
        // The 503 makes the live read fail while courses() still succeeds from the saved copy;
        // networkFailed() is what then lets maintenance run before its time.
        if (c.readFails) {
            sandbox::MoodleFake::Reply unavailable;
            unavailable.status = 503;
            moodle->planReply("core_enrol_get_users_courses", unavailable);
            const auto served = runTask(repo->courses());
            EXPECT_TRUE(served.isOk()) << c.name << (served.isOk() ? "" : describe(served.error())); // the saved copy
            ASSERT_TRUE(repo->networkFailed()) << c.name;
            // The failed read called the same function, so it has to be counted before judging
            // what maintenance added.
            runs += 1;
        }
        ASSERT_TRUE(maintain().isOk()) << c.name;
        const std::size_t calls = moodle->callCount("core_enrol_get_users_courses");
        EXPECT_EQ(calls, runs + (c.full ? 1 : 0)) << c.name;
        // Carrying on from the real count keeps one wrong case from making the following ones fail
        // as well.
        runs = calls;
        // A skipped run must leave the recorded time alone, so last moves only with a full one.
        if (c.full)
            last = now;
        EXPECT_EQ(repo->maintenance().lastMaintenance(), std::optional<DateTime>(last)) << c.name;
    }
}

TEST_F(CoursePreparationTest, ForcedOfflineDoesNothingAndAnotherRunFirstSendsTheQueue)
{
    open();
    // The session is opened online so that it has an id from the site, which the offline mark then
    // refers to.
    const auto opened = runTask(repo->attendanceQueue().route(
        QStringLiteral("local_kelmor_open_session"),
        {{QStringLiteral("courseid"), QString::number(kCourse)}, {QStringLiteral("title"), QStringLiteral("Практика")},
         {QStringLiteral("requestid"), QStringLiteral("r1")}, {QStringLiteral("duration"), QStringLiteral("300")},
         {QStringLiteral("groupid"), QStringLiteral("401")}}));
    ASSERT_TRUE(opened.isOk());
    const QString session = QString::number(opened.value()["id"].get<qint64>());
    repo->setOffline(true);
    // Forced offline, the mark is accepted and waits in the queue; that is the one pending item
    // checked next.
    ASSERT_TRUE(runTask(repo->attendanceQueue().route(QStringLiteral("local_kelmor_set_mark"),
                                              {{QStringLiteral("sessionid"), session},
                                               {QStringLiteral("userid"), QStringLiteral("5120")},
                                               {QStringLiteral("status"), QStringLiteral("late")},
                                               {QStringLiteral("revision"), QStringLiteral("0")},
                                               {QStringLiteral("note"), QStringLiteral("поезд")}}))
                    .isOk());
    ASSERT_EQ(repo->pendingCount(), 1);

    const std::size_t moodleCalls = moodle->calls().size();
    const std::size_t universityCalls = ardentaService.requestCount();
    // Doing nothing while offline counts as success, so the proof lies in the unchanged queue, the
    // unchanged request counts of both services and the missing run time.
    ASSERT_TRUE(maintain().isOk());
    EXPECT_EQ(repo->pendingCount(), 1);
    EXPECT_EQ(moodle->calls().size(), moodleCalls);
    EXPECT_EQ(ardentaService.requestCount(), universityCalls);
    EXPECT_FALSE(repo->maintenance().lastMaintenance().has_value());

    // Online again, while a run holds at the course list, a second call returns at once.
    repo->setOffline(false);
    const std::size_t courseLists = moodle->callCount("core_enrol_get_users_courses");
    const auto held = moodle->hold("core_enrol_get_users_courses");
    // Left running on purpose: it stops at the held course list, which gives the test time to look
    // at the state in the middle of a run.
    StartedTask<TeacherResult<std::monostate>> first(repo->maintainAutomatically());
    ASSERT_TRUE(runUntil([&held] { return held->arrived() == 1; }));
    EXPECT_EQ(repo->pendingCount(), 0); // sent before anything else
    EXPECT_TRUE(repo->savingOffline());
    // The second call neither waits for the first nor starts its own run: the first is still
    // unfinished and the course list has been asked for just once more.
    EXPECT_TRUE(maintain().isOk());
    EXPECT_FALSE(first.isDone());
    EXPECT_EQ(moodle->callCount("core_enrol_get_users_courses"), courseLists + 1);
    held->release();
    EXPECT_TRUE(first.result().isOk());
    EXPECT_TRUE(repo->maintenance().lastMaintenance().has_value());
    // Read from the plug-in itself, this shows that the queued mark reached the site and was not
    // merely dropped from the queue.
    EXPECT_EQ(plugin->session(opened.value()["id"].get<qint64>())["entries"][0]["status"], "late");
}

TEST_F(CoursePreparationTest, MaintenanceSavesOnlySmallFilesOfAllowedKindsWithinItsBudget)
{
    // Each file tests one rule: big.pdf is too large, archive.zip is small enough but of a kind
    // not saved, notes.docx passes, page passes without a size, empty.pdf is left out because a
    // plain file needs one, and stored.pdf is already on the device.
    const std::vector<PlannedFile> files{
        {"big.pdf", 6 * kMiB},     {"archive.zip", 3 * kMiB}, {"notes.docx", kMiB}, {"page", 0, true},
        {"empty.pdf", 0},          {"stored.pdf", 10000},
    };
    // The index points into files and, added to 88001, also gives the module id.
    const struct {
        std::size_t index;
        std::size_t downloads; // during maintenance
    } expected[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 0}};
    for (std::size_t i = 0; i < files.size(); ++i)
        serve(files[i], 88001 + qint64(i));
    open();

    // One file is stored before the run.
    planContents(files);
    const auto read = runTask(repo->contents(kCourse));
    ASSERT_TRUE(read.isOk());
    // Module 5 is stored.pdf, the last in the list. The reference points into read, which must
    // therefore stay alive until the save is done.
    const TeacherCourseActivity &storedModule = read.value()[0].modules[5];
    ASSERT_TRUE(runTask(repo->saveMaterial(kCourse, storedModule.id, storedModule.contents[0])).isOk());
    // Forgets the download made by saveMaterial just above, which would otherwise count against
    // stored.pdf.
    moodleService.clearRequests();

    planContents(files);
    ASSERT_TRUE(maintain().isOk());
    for (const auto &e : expected) {
        const PlannedFile &file = files[e.index];
        const std::string url = fileUrl(file, 88001 + qint64(e.index));
        EXPECT_EQ(downloadsOf(url.substr(url.find("/webservice/pluginfile.php") + 26)), e.downloads) << file.name;
    }
    EXPECT_TRUE(repo->maintenance().lastMaintenance().has_value());

    // The budget: ten 5 MiB files take all 50 MiB (even when their saves fail), so an
    // eleventh small file waits for the next run.
    std::vector<PlannedFile> many(10, PlannedFile{"part.pdf", 5 * kMiB});
    many.push_back({"last.txt", 100});
    // The eleventh entry has module id 88001 + 10 = 88011. It is served, so only the spent budget
    // can explain why it is not fetched.
    serve(many.back(), 88011);
    // Sixteen minutes are 960 s, just over the 900 between full runs; without this step the second
    // run would be skipped.
    scheduler->setNow(scheduler->now().add(std::chrono::minutes(16)));
    moodleService.clearRequests();
    planContents(many);
    ASSERT_TRUE(maintain().isOk());
    EXPECT_EQ(downloadsOf("part.pdf"), 10u);
    EXPECT_EQ(downloadsOf("last.txt"), 0u);
}

TEST_F(CoursePreparationTest, ANetworkFailurePartWayLeavesTheLastCompleteRun)
{
    open();
    const DateTime start = scheduler->now();
    ASSERT_TRUE(maintain().isOk());
    // Far enough on for a full run to be due, so the next call really starts work.
    scheduler->setNow(start.add(std::chrono::minutes(20)));
    const auto held = moodle->hold("mod_forum_get_forums_by_courses");
    StartedTask<TeacherResult<std::monostate>> running(repo->maintainAutomatically());
    ASSERT_TRUE(runUntil([&held] { return held->arrived() == 1; }));
    moodleService.stop();
    // Losing the site part way is not reported as an error; it shows only in the run time, which
    // stays at the earlier run, so the unfinished one does not count as complete.
    EXPECT_TRUE(running.result().isOk());
    EXPECT_EQ(repo->maintenance().lastMaintenance(), std::optional<DateTime>(start));
    EXPECT_FALSE(repo->savingOffline());
}

TEST_F(CoursePreparationTest, WeekKeysAreCalendarDaysAcrossADaylightSavingChange)
{
    // Tuesday 20 October 2026 in Berlin; summer time ends on Sunday 25 October.
    const kelmor::test::ScopedTimeZone zone("Europe/Berlin");
    // This is noon in Berlin, in the week of Monday 19 October, which contains the 25-hour Sunday.
    scheduler->setNow(DateTime::utc(2026, 10, 20, 10, 0));
    open();
    ASSERT_TRUE(maintain().isOk());
    // The current week, the two after it and the one before, each named by its Monday. The day is
    // written without a leading zero, so 2 November gives "2026-11-2".
    for (const char *date : {"2026-10-19", "2026-10-26", "2026-11-2", "2026-10-12"}) {
        for (const qint64 person : {testing::kTeacherPerson, testing::kTeacherSecondPerson})
            EXPECT_TRUE(repo->vault()->cacheRow(QStringLiteral("week:%1:%2").arg(person).arg(QLatin1String(date))).has_value())
                << person << " " << date;
    }
    EXPECT_TRUE(repo->vault()->cacheRow(QStringLiteral("exams:%1:2026").arg(testing::kTeacherPerson)).has_value());
    // Adding 7 x 24 hours to Monday's local midnight would end at 23:00 on Sunday the 25th and
    // produce this key; its absence shows that whole calendar days are added.
    EXPECT_FALSE(repo->vault()->cacheRow(QStringLiteral("week:%1:2026-10-25").arg(testing::kTeacherPerson)).has_value());
}


TEST_F(CoursePreparationTest, OverTheDemoBackendAFullRunCompletesWithoutFiles)
{
    // The offline repository may wrap the demonstration too: its canned reads are saved,
    // no file is fetched from anywhere, and the run counts as complete.
    ServiceEndpoints endpoints = dependencies().endpoints;
    auto demo = std::make_unique<DemoTeacherRepository>(DemoTeacherRepository::Dependencies{scheduler, endpoints});
    const auto profiles = runTask(demo->login(QStringLiteral("demo.teacher"), QString()));
    ASSERT_TRUE(profiles.isOk()) << describe(profiles.error());
    const auto opened = runTask(OfflineTeacherRepository::connected({&container, dependencies()}, std::move(demo),
                                                                    profiles.value(), QStringLiteral("demo.teacher")));
    ASSERT_TRUE(opened.isOk()) << describe(opened.error());
    repo = opened.value();
    EXPECT_TRUE(repo->isDemo());
    // Taken after sign-in as the baseline: maintenance must not add a single request to the Moodle
    // service.
    const std::size_t asked = moodleService.requests().size();
    ASSERT_TRUE(maintain().isOk());
    // The clock has not moved since the run, so a complete run carries exactly the current time.
    EXPECT_EQ(repo->maintenance().lastMaintenance(), std::optional<DateTime>(scheduler->now()));
    EXPECT_EQ(moodleService.requests().size(), asked) << "nothing is asked of a real site";
    EXPECT_FALSE(repo->savingOffline());
    const auto courses = runTask(repo->courses());
    ASSERT_TRUE(courses.isOk());
    EXPECT_FALSE(courses.value().empty());
    // The row in the vault shows that the demonstration's course contents were saved by the run,
    // as a live site's would be.
    EXPECT_TRUE(repo->vault()->cacheRow(QStringLiteral("contents:%1").arg(courses.value().front().id)).has_value());
}

} // namespace
} // namespace kelmor::teacher::test
