// The saved-course service against the fake Moodle site: the preparation of likely
// courses, the remote course structure, activity captures and the learning state.

#include "offline_course_fixture.h"

#include "core/async/stale_session_exception.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/storage/collection_catalogue.h"
#include "core/storage/object_store.h"
#include "core/sync/moodle_metadata_sync.h"
#include "features/elearning/courses/course_api.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/offline_course_service.h"
#include "sandbox/services/moodle_people.h"
#include "sandbox/services/moodle_quiz_fake.h"
#include "support/printers.h"

#include <QSet>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;

namespace {

// These names serve to plan replies, to hold requests back and to count calls, so a misspelt one
// would make a count stay at zero.
const std::string kContentsFn = "core_course_get_contents";
const std::string kGradesFn = "gradereport_user_get_grade_items";
const std::string kAssignmentsFn = "mod_assign_get_assignments";
const std::string kStatusFn = "mod_assign_get_submission_status";
const std::string kDiscussionsFn = "mod_forum_get_forum_discussions_paginated";
// Warnings shown to the user are compared word for word, so a change of wording in the service has
// to be repeated here.
const QString kPartlyRead = QStringLiteral("Содержимое элемента получено не полностью.");
const QString kAssignmentsFnUnchecked = QStringLiteral("Вложения и описания заданий не удалось проверить. Повторите обновление.");

// Courses of the demo student with contents on the site.
constexpr qint64 kOsCourse = 2101;   // forums, page, book, quizzes, choices, feedback, lti
constexpr qint64 kDbCourse = 2102; // forum, lecture, lab 1 (assignment 6601)
constexpr qint64 kProbCourse = 2103;
constexpr qint64 kNetCourse = 2105;

// The status is 200 but the connection ends before the body is complete. The tests use it wherever
// the service must see a lost network and not a refusal by Moodle.
MoodleFake::Reply cutShortReply()
{
    MoodleFake::Reply dropped{200, "application/json; charset=utf-8", R"({"warnings":[]})"};
    dropped.cutShort = true;
    return dropped;
}

// Moodle reports its errors inside a normal 200 reply, so the failure can be recognised only from
// the body. The code is pasted into the JSON without escaping and must contain no quotes.
MoodleFake::Reply refusal(const std::string &errorcode)
{
    return MoodleFake::Reply{200, "application/json; charset=utf-8",
                             R"({"exception":"moodle_exception","errorcode":")" + errorcode + R"(","message":"Ошибка"})"};
}

// The defaults describe a course that is visible, never opened and no favourite, so each case
// spells out only what makes a course likely.
Course likelyCourse(qint64 id, qint64 lastaccess = 0, bool favourite = false, bool hidden = false, bool visible = true)
{
    Course c;
    c.id = id;
    c.fullname = QStringLiteral("Курс ") + QString::number(id);
    c.lastaccess = lastaccess;
    c.isfavourite = favourite;
    c.hidden = hidden;
    c.isvisible = visible;
    return c;
}

QList<qint64> candidateIds(const QList<Course> &courses)
{
    QList<qint64> ids;
    for (const Course &c : courses)
        ids.append(c.id);
    return ids;
}

// Adds readers of the site's call log and short ways to store data to the shared fixture. Many
// tests replace moodle and service halfway: a new fake starts with an empty log and no planned
// replies, and a new service starts without what the old one remembered.
class OfflineCourseServiceTest : public kelmor::testing::OfflineCourseFixture {
protected:
    // Calls of `function` the site answered (a call with a token the site no longer
    // knows is asked again with a new one).
    std::size_t asked(const std::string &function) const
    {
        // One copy is taken so that both iterators belong to the same vector.
        const std::vector<MoodleFake::Call> all = moodle->calls();
        return std::size_t(std::count_if(all.begin(), all.end(), [&function](const MoodleFake::Call &call) {
            return call.function == function && !call.login.empty();
        }));
    }

    // The course ids whose contents the site was asked for, in order.
    QList<qint64> contentsAsked() const
    {
        QList<qint64> ids;
        for (const MoodleFake::Call &call : moodle->calls()) {
            // A call without a login is one whose token was not known. Counting it would make the
            // repeated request look like a second load.
            if (call.function == kContentsFn && !call.login.empty())
                ids.append(QString::fromStdString(call.fields.get("courseid").value_or("0")).toLongLong());
        }
        return ids;
    }

    // The stored copy takes its time from the scheduler, so a test that needs an old copy must
    // move the clock back before calling this.
    void writeMetadata(const QString &key, Json data)
    {
        const storage::StoreResult<Unit> written = runTask(store->write(key, std::move(data), session()));
        // ASSERT leaves only this helper. The test goes on, with the failure recorded.
        ASSERT_TRUE(written.isOk());
    }

    // Asks the fake site and so adds to its call log. A test that counts calls takes its starting
    // number after this.
    QList<CourseSection> sectionsOf(qint64 courseId)
    {
        const MoodleResult<QList<CourseSection>> read = runTask(moodleClient->roomApi<CourseApi>().getCourseContents(courseId));
        EXPECT_TRUE(read.isOk());
        return read.isOk() ? read.value() : QList<CourseSection>{};
    }

    // An unknown module is recorded as a failure and an empty module is returned, so the test
    // fails without stopping here.
    ModuleItem moduleOf(qint64 courseId, qint64 moduleId)
    {
        for (const CourseSection &section : sectionsOf(courseId)) {
            for (const ModuleItem &module : section.modules) {
                if (module.id == moduleId)
                    return module;
            }
        }
        ADD_FAILURE() << "no module " << moduleId;
        return {};
    }

    // Writes only the row, with no manifest or files. That is enough to make the course count as
    // saved for the preparation.
    void saveCourse(qint64 courseId, DateTime downloadedAt)
    {
        OfflineCourse row;
        row.courseId = courseId;
        row.fullname = QStringLiteral("Сохранённый");
        row.shortname = QStringLiteral("С");
        row.summary = QString();
        row.downloadedAt = downloadedAt;
        ASSERT_TRUE(repository->saveCourse(row, session()));
    }

};

} // namespace

// --- Preparation of likely courses ------------------------------------------------------------

TEST(OfflineCourseCandidatesTest, TheLikelyCoursesComeInTheirOrderAtMostThree)
{
    // The choice takes the catalog, the saved ids and the ids opened lately, and returns at most
    // three courses. The last two are only hints: an id that the catalog lacks, such as 99 below,
    // adds nothing.
    struct Case {
        const char *name;
        QList<Course> courses;
        QList<qint64> saved;
        QList<qint64> recent;
        QList<qint64> expected;
    };
    // In the first case the opened course 1, the favourite 5 and the saved 6 each lead their
    // group, so 5 and 6 come before 2, 3 and 4 despite their later access. In the sixth, the
    // second copy of course 1 has lost the favourite mark, which leaves only 3.
    const std::vector<Case> cases = {
        {"the first of recent, favourites and saved lead",
         {likelyCourse(1, 50), likelyCourse(2, 40), likelyCourse(3, 30), likelyCourse(4, 20), likelyCourse(5, 0, true), likelyCourse(6)},
         {6},
         {1},
         {1, 5, 6}},
        {"a course opened last goes before a later access",
         {likelyCourse(1, 90), likelyCourse(2, 10)},
         {},
         {2},
         {2, 1}},
        {"a hidden saved course is still a candidate",
         {likelyCourse(1, 0, false, true), likelyCourse(2, 0, true, true)},
         {1},
         {},
         {1}},
        {"hidden courses are no recent or favourite ones",
         {likelyCourse(1, 70, true, true), likelyCourse(2, 60)},
         {},
         {1},
         {2}},
        {"without any, the first course neither hidden nor invisible",
         {likelyCourse(1, 0, false, true), likelyCourse(2, 0, false, false, false), likelyCourse(3), likelyCourse(4)},
         {99},
         {},
         {3}},
        {"a later course of the same id replaces the earlier",
         {likelyCourse(1, 0, true), likelyCourse(2), likelyCourse(1), likelyCourse(3, 0, true)},
         {},
         {},
         {3}},
        {"nothing to choose from", {}, {1}, {1}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The choice is a static function of its three lists, so it needs no session, store or
        // site.
        EXPECT_EQ(candidateIds(OfflineCourseService::automaticCandidates(c.courses, c.saved, c.recent)), c.expected);
    }
}

TEST_F(OfflineCourseServiceTest, TheAutomaticPreparationFetchesTheLikelyCoursesOfThisGenerationOnly)
{
    // One course is put into each group: kProbCourse is saved, kNetCourse was opened and kDbCourse
    // is a favourite. kOsCourse has only a last access and loses its place to the opened course.
    saveCourse(kProbCourse, DateTime::local(2026, 8, 1));
    service->noteCourseOpened(kNetCourse);
    const QList<Course> catalog = {likelyCourse(kOsCourse, 100), likelyCourse(kDbCourse, 0, true), likelyCourse(kProbCourse),
                                   likelyCourse(kNetCourse)};
    runTask(service->prepareAutomaticMetadata(catalog));
    const QList<qint64> prepared = contentsAsked();
    // Courses are prepared by more than one worker at a time, so the requests may come in a
    // different order. Only the set is compared.
    EXPECT_EQ(QSet<qint64>(prepared.begin(), prepared.end()),
              (QSet<qint64>{kNetCourse, kDbCourse, kProbCourse}));
    // The preparation fetches the grades too, once for each chosen course.
    EXPECT_EQ(asked(kGradesFn), 3u);
    for (const qint64 id : {kNetCourse, kDbCourse, kProbCourse})
        EXPECT_TRUE(storedData(OfflineCourseService::contentsKey(id)).has_value()) << id;

    // A new sign-in forgets the opened course; the catalog alone decides.
    scope->activate(kStudent);
    // The service is made again after the sign-in, and the new fake gives an empty log, so the
    // next check sees only requests of this generation.
    service = makeService();
    moodle = MoodleFake::install(moodleService);
    runTask(service->prepareAutomaticMetadata({likelyCourse(kOsCourse, 100), likelyCourse(kNetCourse)}));
    // kOsCourse was left out of the first round, so no fresh copy suppresses its request.
    // kNetCourse is now an ordinary catalog entry and is not taken, because a recent course was
    // found.
    EXPECT_EQ(contentsAsked(), QList<qint64>{kOsCourse});

    // No courses, or nobody signed in: nothing is read or fetched.
    moodle = MoodleFake::install(moodleService);
    runTask(service->prepareAutomaticMetadata({}));
    scope->beginLogout();
    runTask(service->prepareAutomaticMetadata(catalog));
    // One check covers both runs: the empty list with a session, and the full catalog after the
    // logout.
    EXPECT_TRUE(moodle->calls().empty());
}

TEST_F(OfflineCourseServiceTest, FreshCopiesAreKeptAndTheBoundaryCountsAsFresh)
{
    // The course structure and the grades have separate ages and limits, so each case states the
    // requests expected for both.
    struct Case {
        const char *name;
        std::optional<Duration> contentsAge; // nothing: no copy
        bool warned;
        std::optional<Duration> gradesAge;
        std::size_t contentsCalls;
        std::size_t gradeCalls;
    };
    // A structure stays fresh for six hours and grades for thirty minutes, with the limit itself
    // included: at 6 * 3600 seconds nothing is asked, one second later one request is made.
    // Warnings stored with the structure void its freshness even after a minute, while the grades
    // of the same age are kept.
    const std::vector<Case> cases = {
        {"both fresh", seconds(5 * 3600), false, seconds(10 * 60), 0, 0},
        {"both exactly at their limit", seconds(6 * 3600), false, seconds(30 * 60), 0, 0},
        {"both a second past their limit", seconds(6 * 3600 + 1), false, seconds(30 * 60 + 1), 1, 1},
        {"a warned structure is loaded at any age", seconds(60), true, seconds(60), 1, 0},
        {"no copies at all", std::nullopt, false, std::nullopt, 1, 1},
    };
    // Each case moves the clock back to write its copies. Taking the starting time once keeps
    // those shifts from adding up.
    const DateTime start = scheduler->now();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        moodle = MoodleFake::install(moodleService);
        service = makeService();
        scheduler->setNow(start);
        // Copies on disk outlast a new service, so those of the previous case are removed.
        // Otherwise the case without copies would find some.
        QFile::remove(metadataPath(OfflineCourseService::contentsKey(kDbCourse)));
        QFile::remove(metadataPath(QStringLiteral("grades_2102")));
        if (c.contentsAge) {
            // The age is made by writing in the past: the clock goes back by the wanted age, the
            // copy is stored, and the clock returns before the preparation runs.
            scheduler->setNow(start.subtract(*c.contentsAge));
            Json warnings = c.warned ? Json::array({"Повторите"}) : Json::array();
            writeMetadata(OfflineCourseService::contentsKey(kDbCourse),
                          Json{{"sections", Json::array()}, {"assignments", Json::array()}, {"warnings", warnings}});
        }
        if (c.gradesAge) {
            scheduler->setNow(start.subtract(*c.gradesAge));
            writeMetadata(QStringLiteral("grades_2102"), Json{{"items", Json::array()}});
        }
        // Without this the preparation would run at the time of the last write and see a copy of
        // age zero.
        scheduler->setNow(start);
        runTask(service->prepareMetadata({likelyCourse(kDbCourse)}));
        EXPECT_EQ(asked(kContentsFn), c.contentsCalls);
        EXPECT_EQ(asked(kGradesFn), c.gradeCalls);
    }
}

TEST_F(OfflineCourseServiceTest, ALostNetworkStopsTheCoursesNotYetTakenWhileOtherFailuresSkipOne)
{
    const QList<Course> four = {likelyCourse(kOsCourse), likelyCourse(kDbCourse), likelyCourse(kProbCourse), likelyCourse(kNetCourse)};
    // Counts the courses whose structure reached the disk. Together with the number of requests it
    // tells lost, refused and unstarted courses apart.
    const auto cachedCourses = [this]() {
        int cached = 0;
        for (const qint64 id : {kOsCourse, kDbCourse, kProbCourse, kNetCourse})
            cached += storedData(OfflineCourseService::contentsKey(id)).has_value() ? 1 : 0;
        return cached;
    };

    // The first structure request loses the network: the course the other worker already
    // took still finishes, the last two never start.
    moodle->planReply(kContentsFn, cutShortReply());
    runTask(service->prepareMetadata(four));
    // Two workers each took one course. One request was lost and the other answered, so one
    // structure is stored and two courses are never asked for.
    EXPECT_EQ(asked(kContentsFn), 2u);
    EXPECT_EQ(cachedCourses(), 1);

    // A refused course is only skipped.
    QDir(metadataDirectory()).removeRecursively();
    service = makeService();
    // The same fake serves both halves of the test, so the second half measures the difference
    // from here.
    const std::size_t before = calls(kContentsFn);
    // A refusal concerns one course, not the connection. All four are asked and the three others
    // are stored.
    moodle->planReply(kContentsFn, refusal("invalidrecord"));
    runTask(service->prepareMetadata(four));
    EXPECT_EQ(calls(kContentsFn) - before, 4u);
    EXPECT_EQ(cachedCourses(), 3);
}

TEST_F(OfflineCourseServiceTest, TheSyncRunsMoodleStepPreparesTheCoursesInProgressQuietly)
{
    state::ProviderContainer container;
    // The sync step gets the fixture's client and service through the container, so its requests
    // show in the same call log and its copies land in the same directory.
    container.overrideWithValue(elearningApiClientProvider, moodleClient);
    container.overrideWithValue(offlineCourseServiceProvider, service);
    installMoodleMetadataSync(container);
    const std::shared_ptr<MoodleMetadataSync> step = container.read(moodleMetadataSyncProvider);

    // The step calls this function once, after the courses have come and before any is prepared,
    // which gives the sync run its chance to stop.
    int checks = 0;
    runTask(step->syncEnrolledCourses([&checks]() { ++checks; }));
    EXPECT_EQ(checks, 1);
    // Which courses are in progress depends on the demo data, so only the bounds are checked: at
    // least one, and no more than the three that a preparation takes.
    EXPECT_GE(asked(kContentsFn), 1u);
    EXPECT_LE(asked(kContentsFn), 3u);

    // Without a network the step ends without a failure.
    moodle = MoodleFake::install(moodleService);
    moodle->planReply("", cutShortReply());
    QDir(metadataDirectory()).removeRecursively();
    EXPECT_NO_THROW(runTask(step->syncEnrolledCourses([]() {})));
    // A session that ended while the courses came stops it before any preparation.
    moodle = MoodleFake::install(moodleService);
    // The callback throws as a session check would. A lost network is swallowed by the step, but
    // this exception must pass through, and no course structure may have been asked for.
    EXPECT_THROW(runTask(step->syncEnrolledCourses([]() { throw StaleSessionException::instance(); })),
                 StaleSessionException);
    EXPECT_EQ(asked(kContentsFn), 0u);
}

TEST_F(OfflineCourseServiceTest, APreparationRunningForACourseIsJoinedAndALogoutLeavesNothingBehind)
{
    // The dashboard and the sync run prepare the same course at once: one preparation.
    const std::shared_ptr<MoodleFake::Hold> hold = moodle->hold(kContentsFn);
    // Both tasks are started before either is waited for, so they overlap while the hold keeps the
    // site's replies back.
    StartedTask<void> dashboard(service->prepareMetadata({likelyCourse(kDbCourse)}));
    StartedTask<void> sync(service->prepareMetadata({likelyCourse(kDbCourse), likelyCourse(kProbCourse)}));
    // Two requests in all: one for kDbCourse, shared by both tasks, and one for kProbCourse.
    // Without joining there would be three. Releasing only after both have arrived ensures that
    // the tasks really met.
    ASSERT_TRUE(kelmor::testing::runUntil([&]() { return hold->arrived() == 2; }));
    hold->release();
    dashboard.result();
    sync.result();
    EXPECT_EQ(contentsAsked().count(kDbCourse), 1);
    // Joining covers the whole preparation, so the grades too are fetched once for each course.
    EXPECT_EQ(asked(kGradesFn), 2u);

    // A structure that arrives after the student signed out is written nowhere.
    QDir(metadataDirectory()).removeRecursively();
    const std::shared_ptr<MoodleFake::Hold> late = moodle->hold(kContentsFn);
    // The session snapshot is taken while the student is still signed in. The load starts validly
    // and becomes stale only while it waits.
    StartedTask<MoodleResult<RemoteCourseSnapshot>> loading(service->_loadRemoteSnapshot(kNetCourse, session()));
    ASSERT_TRUE(kelmor::testing::runUntil([&]() { return late->arrived() == 1; }));
    // The logout falls between the request and its reply, so a check made only at the start of the
    // load would miss it.
    scope->beginLogout();
    late->release();
    EXPECT_THROW(loading.result(), StaleSessionException);
    EXPECT_FALSE(QFileInfo::exists(metadataPath(OfflineCourseService::contentsKey(kNetCourse))));
    // Nothing may remain in memory either: the service has no warnings entry for this course, not
    // even an empty one.
    EXPECT_FALSE(service->remoteWarnings(kNetCourse).has_value());
}

// --- Remote course structure ------------------------------------------------------------------

TEST_F(OfflineCourseServiceTest, IdenticalStructureLoadsAreSharedAndOthersAreNot)
{
    // The flag is part of what identifies a load. Two loads of one course are shared only if they
    // also agree on whether activity files are wanted.
    struct Case {
        const char *name;
        bool secondFlag;
        std::size_t requests;
    };
    for (const Case &c : {Case{"the same flag", true, 1}, Case{"another flag", false, 2}}) {
        SCOPED_TRACE(c.name);
        moodle = MoodleFake::install(moodleService);
        const std::shared_ptr<MoodleFake::Hold> hold = moodle->hold(kContentsFn);
        StartedTask<MoodleResult<RemoteCourseSnapshot>> first(service->_loadRemoteSnapshot(kDbCourse, session(), true));
        StartedTask<MoodleResult<RemoteCourseSnapshot>> second(
            service->_loadRemoteSnapshot(kDbCourse, session(), c.secondFlag));
        // The wait is for the expected number of requests. For two different flags both must reach
        // the site before the release, or the second load might merely have followed the first.
        ASSERT_TRUE(kelmor::testing::runUntil([&]() { return hold->arrived() == c.requests; }));
        hold->release();
        const MoodleResult<RemoteCourseSnapshot> a = first.result();
        const MoodleResult<RemoteCourseSnapshot> b = second.result();
        ASSERT_TRUE(a.isOk() && b.isOk());
        // The flag makes no difference to the sections here, because no activity capture was
        // stored for this course.
        EXPECT_EQ(a.value().sections, b.value().sections);
        EXPECT_EQ(asked(kContentsFn), c.requests);
    }
    // A finished load is not shared with the next one.
    ASSERT_TRUE(runTask(service->_loadRemoteSnapshot(kDbCourse, session())).isOk());
    // The fake was last replaced for the second case, which made two requests. This load adds the
    // third.
    EXPECT_EQ(asked(kContentsFn), 3u);

    // A stale snapshot is refused before anything is asked.
    const SessionSnapshot old = session();
    scope->activate(kStudent);
    EXPECT_THROW(runTask(service->_loadRemoteSnapshot(kDbCourse, old)), StaleSessionException);
    EXPECT_EQ(asked(kContentsFn), 3u);
}

TEST_F(OfflineCourseServiceTest, TheStructureAddsAssignmentAndActivityFilesOnceAndFallsBackOnCachedRows)
{
    // The assignment describes itself with a file, listed twice.
    const Json introFile = {{"filename", "условие.pdf"},
                            {"filepath", "/"},
                            {"filesize", 1200},
                            {"fileurl", moodle->siteUrl() + "/webservice/pluginfile.php/91013/mod_assign/intro/условие.pdf"},
                            {"mimetype", "application/pdf"}};
    // Replaces the site's assignment list with two rows. The first belongs to module 53013 and
    // names the same file in both of its file lists; the second refers to a module this course
    // does not have.
    moodle->function(kAssignmentsFn, [introFile](const MoodleFake::Call &, const MoodleFake::User &) {
        return MoodleFake::Json{{"courses",
                                 {{{"id", 2102},
                                   {"assignments",
                                    {{{"id", 6601}, {"cmid", 53013}, {"name", "Лабораторная работа 1"},
                                      {"introfiles", {introFile}}, {"introattachments", {introFile}}},
                                     {{"id", 7777}, {"cmid", 1}, {"name", "Чужое"}}}}}}},
                                {"warnings", MoodleFake::Json::array()}};
    });
    // A saved capture of the forum refers to an attachment.
    CourseActivitySnapshot forum{.moduleId = 57003,
                                 .instance = 7003,
                                 .kind = QStringLiteral("forum"),
                                 .data = Json{{"intro", ""},
                                              {"discussions",
                                               {{{"attachments",
                                                  {{{"filename", "a.pdf"}, {"fileurl", "https://eos/a.pdf"}}}}}}}},
                                 .state = QStringLiteral("complete"),
                                 .warning = std::nullopt};
    // The capture must be stored before the load, which reads it to find files that the course
    // structure itself does not list.
    ASSERT_TRUE(CourseActivityStore::write(*scope, session(), kDbCourse, forum).isOk());

    const MoodleResult<RemoteCourseSnapshot> loaded = runTask(service->_loadRemoteSnapshot(kDbCourse, session()));
    ASSERT_TRUE(loaded.isOk()) << loaded.error().toString().toStdString();
    EXPECT_TRUE(loaded.value().warnings.isEmpty());
    EXPECT_EQ(loaded.value().assignments.size(), 2); // every row Moodle returned
    // Collects the names without removing duplicates, so a file added twice would show as two
    // entries.
    QHash<qint64, QStringList> files;
    for (const CourseSection &section : loaded.value().sections) {
        for (const ModuleItem &module : section.modules) {
            for (const ModuleContent &content : module.contents)
                files[module.id].append(content.filename);
        }
    }
    EXPECT_EQ(files.value(53013), QStringList{QStringLiteral("условие.pdf")});
    EXPECT_EQ(files.value(57003), QStringList{QStringLiteral("a.pdf")});
    const std::optional<Json> cached = storedData(OfflineCourseService::contentsKey(kDbCourse));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->at("assignments").size(), 1u); // only this course's assignment modules
    // What the service remembers is narrowed in the same way as the stored copy: one row, although
    // the returned snapshot has two.
    EXPECT_EQ(service->remoteAssignments(kDbCourse)->size(), 1);
    // Without activity files the capture's attachment stays out.
    const MoodleResult<RemoteCourseSnapshot> bare = runTask(service->_loadRemoteSnapshot(kDbCourse, session(), false));
    ASSERT_TRUE(bare.isOk());
    for (const CourseSection &section : bare.value().sections) {
        for (const ModuleItem &module : section.modules) {
            // The forum has no files of its own in the structure, so an empty list means that the
            // capture was not consulted.
            if (module.id == 57003) {
                EXPECT_TRUE(module.contents.isEmpty());
            }
        }
    }

    // The assignment list fails: the cached rows stand in, with the warning.
    moodle->planReply(kAssignmentsFn, refusal("nopermissions"));
    const MoodleResult<RemoteCourseSnapshot> fallback = runTask(service->_loadRemoteSnapshot(kDbCourse, session()));
    ASSERT_TRUE(fallback.isOk());
    // One row and not two, because only this course's row had been stored. The fallback can give
    // back no more than the cache holds.
    EXPECT_EQ(fallback.value().assignments.size(), 1);
    EXPECT_EQ(fallback.value().warnings, QStringList{kAssignmentsFnUnchecked});
    // The warning is remembered for the course as well as returned.
    EXPECT_EQ(service->remoteWarnings(kDbCourse), QStringList{kAssignmentsFnUnchecked});
    // …and without a cached copy there are no rows, only the warning.
    QFile::remove(metadataPath(OfflineCourseService::contentsKey(kDbCourse)));
    // A lost network on the assignment list is treated like a refusal. The structure itself
    // arrived, so the load succeeds with a warning.
    moodle->planReply(kAssignmentsFn, cutShortReply());
    const MoodleResult<RemoteCourseSnapshot> empty = runTask(service->_loadRemoteSnapshot(kDbCourse, session()));
    ASSERT_TRUE(empty.isOk());
    EXPECT_TRUE(empty.value().assignments.isEmpty());
    EXPECT_EQ(empty.value().warnings, QStringList{kAssignmentsFnUnchecked});

    // A failed structure caches nothing.
    QFile::remove(metadataPath(OfflineCourseService::contentsKey(kDbCourse)));
    // Now the structure itself is refused, and nothing can stand in for it: the load fails. The
    // stored copy was removed first so that the last check cannot meet an older one.
    moodle->planReply(kContentsFn, refusal("invalidrecord"));
    EXPECT_TRUE(runTask(service->_loadRemoteSnapshot(kDbCourse, session())).isError());
    EXPECT_FALSE(storedData(OfflineCourseService::contentsKey(kDbCourse)).has_value());
}

// --- Activity snapshots -----------------------------------------------------------------------

namespace {

// Describes one capture: which module is read, how the site or the module is changed beforehand,
// and what should come of it. An empty steer leaves everything as it is, and an empty checkData
// skips the look at the content.
struct CaptureCase {
    const char *name;
    qint64 courseId;
    qint64 moduleId;
    std::function<void(MoodleFake &, ModuleItem &)> steer;
    QString state;
    // Left empty for a result that is not complete, it means that some warning is required but its
    // wording is open.
    std::optional<QString> warning; // checked when the state is not complete
    bool networkUnavailable;
    std::function<void(const Json &data)> checkData;
};

// A missing key and a value that is no list both count as zero. Using [] on a const object for a
// missing key is not allowed in this library, so the key is looked up first.
std::size_t listSize(const Json &data, const char *key)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_array() ? it->size() : 0;
}

} // namespace

TEST_F(OfflineCourseServiceTest, ACaptureReadsEachKindOfActivityAndTellsWhatItMissed)
{
    const QString restricted = QStringLiteral("Moodle ограничил доступ к содержимому элемента.");
    // The states follow one pattern. Complete means all was read, partial means something usable
    // is there, unavailable means no more than the description was obtained, and unsupported means
    // that the service has no read for the kind. Only the lost connection sets networkUnavailable.
    const std::vector<CaptureCase> cases = {
        {"a forum with every discussion and its posts", kOsCourse, 57001, {}, QStringLiteral("complete"), std::nullopt, false,
         [](const Json &data) {
             ASSERT_EQ(listSize(data, "discussions"), 2u);
             // The posts are stored inside the row of their discussion, so one JSON object holds
             // the whole forum.
             EXPECT_EQ(data["discussions"][0]["discussion"], 9001);
             EXPECT_EQ(listSize(data["discussions"][0], "posts"), 1u);
         }},
        {"a forum whose every page repeats the first", kOsCourse, 57001,
         [](MoodleFake &site, ModuleItem &) { site.people().repeatFirstPage(7001); }, QStringLiteral("partial"),
         kPartlyRead, false, [](const Json &data) { EXPECT_EQ(listSize(data, "discussions"), 2u); }},
        {"a forum the site does not let us read is partial: its list is there", kOsCourse, 57001,
         [](MoodleFake &site, ModuleItem &) { site.disallow(kDiscussionsFn); }, QStringLiteral("partial"),
         QStringLiteral("Университетский API не предоставляет содержимое этого элемента."), false,
         [](const Json &data) { EXPECT_EQ(listSize(data, "discussions"), 0u); }},
        {"a module the student cannot see asks nothing", kOsCourse, 53002,
         [](MoodleFake &, ModuleItem &module) { module.uservisible = false; }, QStringLiteral("unavailable"),
         QStringLiteral("Элемент недоступен этому пользователю Moodle."), false,
         [](const Json &data) { EXPECT_EQ(data.size(), 1u); }},
        {"a page with its row's fields", kOsCourse, 53002, {}, QStringLiteral("complete"), std::nullopt, false,
         [](const Json &data) {
             // The fields of the page's row lie at the top level of the data, next to the intro
             // that each capture has.
             EXPECT_EQ(data["name"], "Правила сдачи лабораторных работ");
             EXPECT_TRUE(data["content"].get<std::string>().starts_with("<h3>"));
         }},
        {"a page reply with warnings", kOsCourse, 53002,
         [](MoodleFake &site, ModuleItem &) {
             // A warning in an otherwise good reply is taken as restricted access, so the page
             // counts as unavailable.
             site.setWarnings("mod_page_get_pages_by_courses", MoodleFake::Json::array({{{"warningcode", "1"}}}));
         },
         QStringLiteral("unavailable"), restricted, false, {}},
        {"a page row of another course", kOsCourse, 53002,
         [](MoodleFake &site, ModuleItem &) {
             // The reply is well formed, but its row names course 9999. The service must compare
             // the course before it accepts a row, or another course's page would be stored under
             // this one.
             site.function("mod_page_get_pages_by_courses", [](const MoodleFake::Call &, const MoodleFake::User &) {
                 return MoodleFake::Json{{"pages", {{{"id", 7601}, {"course", 9999}, {"name", "Чужая"}}}},
                                         {"warnings", MoodleFake::Json::array()}};
             });
         },
         QStringLiteral("unavailable"), kPartlyRead, false, {}},
        {"the network drops on a page", kOsCourse, 53002,
         [](MoodleFake &site, ModuleItem &) { site.planReply("mod_page_get_pages_by_courses", cutShortReply()); },
         QStringLiteral("unavailable"), std::nullopt, true, {}},
        {"a book with its chapter", kOsCourse, 53007, {}, QStringLiteral("complete"), std::nullopt, false, {}},
        {"a book without chapters", kOsCourse, 53007,
         [](MoodleFake &, ModuleItem &module) {
             // Takes out each entry with an .html name or with content of its own. What is left is
             // a book that is listed but has nothing to read, which makes the copy partial.
             module.contents.erase(std::remove_if(module.contents.begin(), module.contents.end(),
                                                  [](const ModuleContent &c) {
                                                      return c.filename.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive)
                                                          || c.content;
                                                  }),
                                   module.contents.end());
         },
         QStringLiteral("partial"), QStringLiteral("API не вернул главы книги."), false, {}},
        {"a book whose chapter file is named in capitals", kOsCourse, 53007,
         [](MoodleFake &, ModuleItem &module) {
             for (ModuleContent &c : module.contents) {
                 // Moodle's chapter name is replaced with one in capitals. The book must still be
                 // complete, so the service has to ignore case when it looks for chapters.
                 if (c.filename.endsWith(QStringLiteral(".html")))
                     c.filename = QStringLiteral("INDEX.HTML");
             }
         },
         QStringLiteral("complete"), std::nullopt, false, {}},
        {"a questionnaire with items and access", kOsCourse, 53005, {}, QStringLiteral("complete"), std::nullopt, false,
         [](const Json &data) {
             EXPECT_GT(listSize(data, "items"), 0u);
             EXPECT_TRUE(data["access"].is_object());
         }},
        {"a choice with its options", kDbCourse, 53014, {}, QStringLiteral("complete"), std::nullopt, false,
         [](const Json &data) { EXPECT_GT(listSize(data, "options"), 0u); }},
        {"a closed choice keeps its row, its options refused", kOsCourse, 53003, {}, QStringLiteral("partial"),
         restricted, false, [](const Json &data) {
             // The choice's own row was read before its options were refused, so it is kept. The
             // options key is absent altogether, which differs from an empty list.
             EXPECT_EQ(data["id"], 7103);
             EXPECT_FALSE(data.contains("options"));
         }},
        {"a quiz with its limit and the finished attempts", kOsCourse, 7301,
         [](MoodleFake &site, ModuleItem &) { sandbox::MoodleQuizFake::install(site); }, QStringLiteral("complete"),
         std::nullopt, false,
         [](const Json &data) {
             // The limit and the attempts come from the fake quiz site, while the reviews are
             // taken from copies already stored on the device.
             EXPECT_EQ(data["attemptLimit"], 3);
             ASSERT_EQ(listSize(data, "attempts"), 1u);
             EXPECT_EQ(data["attempts"][0]["id"], 9001);
             EXPECT_EQ(listSize(data, "reviews"), 1u); // the one review the student opened
         }},
        {"a label is its description", kOsCourse, 53001, {}, QStringLiteral("complete"), std::nullopt, false,
         [](const Json &data) { EXPECT_EQ(data.size(), 1u); }},
        {"a kind without a read", kOsCourse, 53009, {}, QStringLiteral("unsupported"),
         QStringLiteral("Для этого типа элемента нет поддерживаемого API чтения. Сохранено доступное описание."), false,
         [](const Json &data) { EXPECT_EQ(data.size(), 1u); }},
    };
    // Two stored reviews for the quiz case. Attempt 9001 is one the site reports; 4444 is not
    // among its attempts, so that copy must stay out and one review is expected. Both were written
    // before the loop and remain while the fake and the service are replaced.
    writeMetadata(QStringLiteral("quiz_review_9001"), Json{{"attempt", {{"id", 9001}}}});
    writeMetadata(QStringLiteral("quiz_review_4444"), Json{{"attempt", {{"id", 4444}}}});
    for (const CaptureCase &c : cases) {
        SCOPED_TRACE(c.name);
        moodle = MoodleFake::install(moodleService);
        service = makeService();
        // A copy that steer may change. It is read before steering, so a planned failure cannot be
        // used up by this request.
        ModuleItem module = moduleOf(c.courseId, c.moduleId);
        // Counted after moduleOf, whose own request would otherwise be charged to the capture.
        const std::size_t before = moodle->calls().size();
        if (c.steer)
            c.steer(*moodle, module);
        // The last argument tells the service not to store the result, which the final check of
        // the loop confirms.
        const CourseActivitySnapshot captured = runTask(service->captureActivity(c.courseId, module, false));
        EXPECT_EQ(captured.moduleId, c.moduleId);
        EXPECT_EQ(captured.kind, module.modname);
        EXPECT_EQ(captured.state, c.state);
        EXPECT_EQ(captured.networkUnavailable, c.networkUnavailable);
        if (c.state == u"complete") {
            EXPECT_FALSE(captured.warning.has_value());
        } else if (c.warning) {
            EXPECT_EQ(captured.warning, c.warning);
        } else {
            EXPECT_TRUE(captured.warning.has_value());
        }
        // The intro is present in each state, even for a module that was never asked about. This
        // is why the cases with nothing more to show expect exactly one key.
        ASSERT_TRUE(captured.data.contains("intro"));
        if (c.checkData)
            c.checkData(captured.data);
        // Visibility is checked before any request, so a hidden module costs no call at all.
        if (!module.uservisible) {
            EXPECT_EQ(moodle->calls().size(), before);
        }
        // Nothing is kept without being asked to.
        EXPECT_FALSE(storedData(OfflineCourseService::activityKey(c.courseId, c.moduleId)).has_value());
    }
}

TEST_F(OfflineCourseServiceTest, AnIncompleteCaptureKeepsTheEarlierCopyAndReadsPreferTheLaterOne)
{
    // The module is fetched once and captured twice, so the only difference between the captures
    // is the reply to the second.
    const ModuleItem forum = moduleOf(kOsCourse, 57001);
    // Without the third argument the capture is also stored, which gives the second capture
    // something to fall back on.
    const CourseActivitySnapshot first = runTask(service->captureActivity(kOsCourse, forum));
    ASSERT_EQ(first.state, u"complete");
    ASSERT_TRUE(storedData(OfflineCourseService::activityKey(kOsCourse, 57001)).has_value());

    moodle->planReply(kDiscussionsFn, cutShortReply());
    const CourseActivitySnapshot second = runTask(service->captureActivity(kOsCourse, forum));
    EXPECT_EQ(second.state, u"partial");
    EXPECT_TRUE(second.networkUnavailable);
    // The result mixes two captures: the data and its time come from the first, the state and the
    // network flag from the second. The content is still there, and the caller learns that this
    // attempt failed.
    EXPECT_EQ(second.data, first.data);
    // The time stays with the data it describes. A new time would present the old content as just
    // captured.
    EXPECT_EQ(second.capturedAt.microsecondsSinceEpoch(), first.capturedAt.microsecondsSinceEpoch());
    // The kept copy is the earlier one, not the lost capture.
    const MoodleResult<std::optional<CourseActivitySnapshot>> kept = runTask(service->readActivity(kOsCourse, 57001));
    ASSERT_TRUE(kept.isOk() && kept.value());
    EXPECT_EQ(listSize(kept.value()->data, "discussions"), 2u);

    // Saved file against captured copy.
    struct Case {
        const char *name;
        qint64 courseId;
        qint64 metadataShift; // seconds after the saved file's time
        bool savedOnly;
        const char *expected;
    };
    // The fixed time given to each saved file. Each captured copy is placed before, at or after
    // it.
    const DateTime savedAt = DateTime::utc(2026, 9, 1, 9, 0);
    // The captured copy wins only if it is strictly later: one second is enough, an equal time is
    // not. The last two cases have a copy that is sixty seconds later and would win by time, but
    // the savedOnly flag and the negative course id each rule it out.
    for (const Case &c : {Case{"a later capture wins", kOsCourse, 1, false, "metadata"},
                          Case{"the same time keeps the saved file", kOsCourse, 0, false, "saved"},
                          Case{"an earlier capture loses", kOsCourse, -60, false, "saved"},
                          Case{"only the saved file when asked", kOsCourse, 60, true, "saved"},
                          Case{"an imported copy reads its file alone", -5, 60, false, "saved"}}) {
        SCOPED_TRACE(c.name);
        CourseActivitySnapshot file{.moduleId = 53001,
                                    .instance = 7600,
                                    .kind = QStringLiteral("label"),
                                    .data = Json{{"intro", "saved"}},
                                    .state = QStringLiteral("complete"),
                                    .warning = std::nullopt,
                                    .capturedAt = savedAt};
        ASSERT_TRUE(CourseActivityStore::write(*scope, session(), c.courseId, file).isOk());
        // The same snapshot with another intro and time, so the intro tells which of the two
        // sources was read.
        CourseActivitySnapshot captured = file;
        captured.data = Json{{"intro", "metadata"}};
        captured.capturedAt = savedAt.add(seconds(c.metadataShift));
        // Stored for the imported course as well. Without a rival copy that case would pass for
        // the wrong reason.
        writeMetadata(OfflineCourseService::activityKey(c.courseId, 53001), captured.toJson());
        const MoodleResult<std::optional<CourseActivitySnapshot>> read =
            runTask(service->readActivity(c.courseId, 53001, c.savedOnly));
        ASSERT_TRUE(read.isOk() && read.value());
        EXPECT_EQ(read.value()->data["intro"], c.expected);
    }
    // A captured copy that does not read as a snapshot is a failure, not a silent nothing.
    writeMetadata(OfflineCourseService::activityKey(kOsCourse, 53001), Json{{"moduleId", "x"}});
    // The saved file of this module is still present and readable, yet the read fails: a damaged
    // captured copy is not quietly replaced by the other source.
    EXPECT_TRUE(runTask(service->readActivity(kOsCourse, 53001)).isError());
}

TEST_F(OfflineCourseServiceTest, WhatTheStudentSawOnlineReadsAsAPartialCopy)
{
    ModuleItem forum = moduleOf(kOsCourse, 57001);
    // The key contains the forum's instance, not its module id. The three rows differ on purpose:
    // the first has both an id and a discussion, the second has only an id, and the third is no
    // object.
    writeMetadata(QStringLiteral("observed_forum_7001"),
                  Json{{"discussions", {{{"id", 12001}, {"discussion", 9001}}, {{"id", 9002}}, "not a row"}}});
    // Stored under the discussion number 9001, not under the row's id 12001. Only the first
    // discussion has posts on the device.
    writeMetadata(QStringLiteral("observed_posts_9001"), Json{{"posts", {{{"id", 1}}}}});
    const MoodleResult<std::optional<CourseActivitySnapshot>> read = runTask(service->readObservedActivity(kOsCourse, forum));
    ASSERT_TRUE(read.isOk() && read.value());
    const CourseActivitySnapshot &observed = *read.value();
    EXPECT_EQ(observed.state, u"partial");
    EXPECT_EQ(observed.warning, QStringLiteral("Сохранены ранее просмотренные данные. Полная копия активности не скачана."));
    EXPECT_FALSE(observed.networkUnavailable);
    EXPECT_EQ(observed.capturedAt.microsecondsSinceEpoch(), scheduler->now().microsecondsSinceEpoch());
    // The text "not a row" is dropped, which leaves two of the three entries.
    ASSERT_EQ(listSize(observed.data, "discussions"), 2u);
    EXPECT_EQ(observed.data["discussions"][0]["discussion"], 9001);
    EXPECT_EQ(listSize(observed.data["discussions"][0], "posts"), 1u);
    // The second row had no discussion field, so its id 9002 is used in that place.
    EXPECT_EQ(observed.data["discussions"][1]["discussion"], 9002);
    // No posts were stored for 9002. The discussion is kept without posts and is not left out.
    EXPECT_EQ(listSize(observed.data["discussions"][1], "posts"), 0u);

    // Names made of the course's data that the store would refuse read as nothing.
    for (const QString &modname : {QStringLiteral("forum/../forum"), QStringLiteral("Forum"), QString()}) {
        SCOPED_TRACE(modname.toStdString());
        // Only the kind is changed. It becomes part of a storage key, so a value with a path in
        // it, with capitals or without text must lead to no lookup. The answer is "nothing found"
        // and not a failure.
        ModuleItem odd = forum;
        odd.modname = modname;
        const MoodleResult<std::optional<CourseActivitySnapshot>> none = runTask(service->readObservedActivity(kOsCourse, odd));
        ASSERT_TRUE(none.isOk());
        EXPECT_FALSE(none.value().has_value());
    }
    // The observed data for this forum is on the device, but a course id of 0 finds nothing, again
    // without an error.
    const MoodleResult<std::optional<CourseActivitySnapshot>> imported = runTask(service->readObservedActivity(0, forum));
    ASSERT_TRUE(imported.isOk());
    EXPECT_FALSE(imported.value().has_value());
}

// --- Learning state ---------------------------------------------------------------------------

TEST(OfflineAssignmentSnapshotTest, ProgressComesFromTheStatusReply)
{
    // The row has fields the record must drop, course and configs, beside those it keeps. The
    // checks below look for both.
    const Json row = {{"id", 6601}, {"cmid", 53013}, {"course", 2102}, {"name", "Лаба"}, {"duedate", 5}, {"configs", Json::array()}};
    // Builds a reply for submitted and graded work in which only the grade object varies. The
    // gradingstatus is "graded" throughout, so a case that expects false shows that the flag comes
    // from the grade's value and not from this text.
    const auto withGrade = [](Json grade) {
        return Json{{"lastattempt", {{"submission", {{"status", "submitted"}, {"attemptnumber", 0}, {"timemodified", 77}}},
                                     {"gradingstatus", "graded"}}},
                    {"feedback", {{"grade", std::move(grade)}, {"gradefordisplay", "5,50 / 10,00"}}}};
    };
    struct Case {
        const char *name;
        std::optional<Json> status;
        // These are JSON values and not bool, because null and false mean different things:
        // unknown, and known to be not so.
        Json graded;
        Json submitted;
        Json submittedAt;
    };
    // A value of -1 means not graded, whether it comes as a number or as the text "-1.00000". Any
    // other value present counts as a grade, even an empty text, and a missing one gives null. In
    // the "new" case the time 3 is not passed on, because nothing has been submitted.
    const std::vector<Case> cases = {
        {"-1 written as text is no grade", withGrade({{"grade", "-1.00000"}, {"timemodified", 9}}), false, true, 77},
        {"-1 as a number is no grade", withGrade({{"grade", -1}}), false, true, 77},
        {"a real is a grade", withGrade({{"grade", 5.5}}), true, true, 77},
        {"an empty text counts as a grade", withGrade({{"grade", ""}}), true, true, 77},
        {"a missing value is nothing", withGrade(Json::object()), Json(), true, 77},
        {"a new submission is not submitted",
         Json{{"lastattempt", {{"submission", {{"status", "new"}, {"timemodified", 3}}}}}}, Json(), false, Json()},
        {"without a status every value is null", std::nullopt, Json(), Json(), Json()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json record = OfflineCourseService::_assignmentSnapshot(row, c.status);
        EXPECT_FALSE(record.contains("course"));
        EXPECT_FALSE(record.contains("configs"));
        EXPECT_EQ(record["name"], "Лаба");
        const Json &progress = record["progress"];
        // The nine keys are always written, with null for what is unknown, so a reader of the
        // record does not have to test for their presence.
        ASSERT_EQ(progress.size(), 9u);
        EXPECT_EQ(progress["graded"], c.graded);
        EXPECT_EQ(progress["submitted"], c.submitted);
        EXPECT_EQ(progress["submittedAt"], c.submittedAt);
    }
    const Json full = OfflineCourseService::_assignmentSnapshot(row, withGrade({{"grade", "8.00"}, {"timemodified", 9}}));
    // Shows where the two times come from: 77 is the submission's timemodified and 9 that of the
    // grade. The grade is kept as the text Moodle sent.
    EXPECT_EQ(full["progress"], (Json{{"submissionStatus", "submitted"},
                                      {"gradingStatus", "graded"},
                                      {"attemptNumber", 0},
                                      {"submittedAt", 77},
                                      {"grade", "8.00"},
                                      {"gradeFormatted", "5,50 / 10,00"},
                                      {"gradedAt", 9},
                                      {"submitted", true},
                                      {"graded", true}}));
}

TEST_F(OfflineCourseServiceTest, TheLearningStateKeepsSavedValuesForRefusalsAndFailsWithoutANetwork)
{
    const QList<CourseSection> sections = sectionsOf(kDbCourse);
    const MoodleResult<QList<Json>> rows = runTask(moodleClient->getAssignments({kDbCourse}));
    ASSERT_TRUE(rows.isOk());
    // A copy that can be extended. The rows are handed to the service instead of being fetched by
    // it, and it must pick out those of this course itself.
    QList<Json> given = rows.value();
    // Has no cmid and belongs to no module of the sections given, so no status may be asked for
    // it.
    given.append(Json{{"id", 6631}, {"name", "Чужое задание"}}); // a module of another course

    // The whole record is compared later. It has to match the one savePrevious writes, so the two
    // are changed together.
    const Json earlierRecord = {{"id", 6601}, {"name", "Лабораторная работа 1"}, {"progress", {{"submitted", true}}}};
    // Writes the manifest of an earlier download, from which the service takes its substitutes.
    // The grades are always in it, and the assignment record only when the case needs one.
    const auto savePrevious = [this](bool withRecord) {
        OfflineCourseManifest manifest{.courseId = kDbCourse};
        manifest.grades = {Json{{"id", 1}, {"itemname", "Сохранённая"}}};
        if (withRecord)
            manifest.assignments = {Json{{"id", 6601}, {"name", "Лабораторная работа 1"}, {"progress", {{"submitted", true}}}}};
        // One snapshot is used for both values, so the owner and the generation belong to the same
        // session.
        const SessionSnapshot now = session();
        ASSERT_TRUE(OfflineCourseManifestStore::write(now.owner(), now.generation(), manifest, []() {}).isOk());
    };
    const QString statusWarning = QStringLiteral("Статус задания «Лабораторная работа 1» не получен.");

    struct Case {
        const char *name;
        std::function<void(MoodleFake &)> steer;
        bool previousRecord;
        // Empty means that the state is expected to succeed. With a value, the warnings and the
        // content are not looked at.
        std::optional<ApiFailureKind> failure;
        QStringList warnings;
        std::function<void(const OfflineLearningState &)> check;
        // One request is the normal number, since one of the given rows belongs to the course. The
        // case in which the grades lose the network sets 0.
        std::size_t statusAsked = 1;
    };
    // A refusal is covered by saved values and adds a warning after the one passed in. A lost
    // network fails the whole state even when saved values exist, so a poor connection cannot pass
    // off old data as a fresh check.
    const std::vector<Case> cases = {
        {"everything answers", {}, false, std::nullopt, {QStringLiteral("начальное")},
         [](const OfflineLearningState &state) {
             EXPECT_FALSE(state.grades.isEmpty());
             ASSERT_EQ(state.assignments.size(), 1);
             EXPECT_EQ(state.assignments[0]["progress"]["submissionStatus"], "draft");
         }},
        {"a refused status keeps the earlier record",
         [](MoodleFake &site) { site.planReply(kStatusFn, refusal("nopermissions")); }, true, std::nullopt,
         {QStringLiteral("начальное"), statusWarning},
         [&earlierRecord](const OfflineLearningState &state) {
             ASSERT_EQ(state.assignments.size(), 1);
             // The earlier record is taken over whole, with its single progress key, and is not
             // rebuilt into the nine-key form.
             EXPECT_EQ(state.assignments[0], earlierRecord);
         }},
        {"a refused status without an earlier record gives empty progress",
         [](MoodleFake &site) { site.planReply(kStatusFn, refusal("nopermissions")); }, false, std::nullopt,
         {QStringLiteral("начальное"), statusWarning},
         [](const OfflineLearningState &state) {
             ASSERT_EQ(state.assignments.size(), 1);
             EXPECT_EQ(state.assignments[0]["name"], "Лабораторная работа 1");
             // With nothing saved to fall back on, the row still appears under its name. Null in
             // each field says that the progress is unknown, which is not the same as not
             // submitted.
             for (const auto &[key, value] : state.assignments[0]["progress"].items())
                 EXPECT_TRUE(value.is_null()) << key;
         }},
        {"refused grades keep the saved ones",
         [](MoodleFake &site) { site.planReply(kGradesFn, refusal("nopermissions")); }, true, std::nullopt,
         {QStringLiteral("начальное"), QStringLiteral("Оценки не удалось получить на момент сохранения.")},
         [](const OfflineLearningState &state) {
             // The grade comes from the manifest, as its made-up name shows.
             ASSERT_EQ(state.grades.size(), 1);
             EXPECT_EQ(state.grades[0]["itemname"], "Сохранённая");
         }},
        {"grades without a network fail the state",
         [](MoodleFake &site) { site.planReply(kGradesFn, cutShortReply()); }, true, ApiFailureKind::network, {}, {}, 0},
        {"a status without a network fails the state",
         [](MoodleFake &site) { site.planReply(kStatusFn, cutShortReply()); }, true, ApiFailureKind::network, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case, because a record left by the case before would serve as a
        // substitute where none is expected.
        savePrevious(c.previousRecord);
        if (c.steer)
            c.steer(*moodle);
        // The fake is not replaced between the cases, so its log keeps growing and only the
        // difference counts.
        const std::size_t statusCalls = calls(kStatusFn);
        const MoodleResult<OfflineLearningState> state = runTask(
            service->_fetchLearningState(kDbCourse, sections, session(), given, {QStringLiteral("начальное")}));
        // One status at most: the other course's row asks nothing, failed grades end it all.
        EXPECT_EQ(calls(kStatusFn) - statusCalls, c.statusAsked);
        // Must hold before the next lines, which read either the error or the value and need to
        // know which one is there.
        ASSERT_EQ(state.isError(), c.failure.has_value());
        if (c.failure) {
            EXPECT_EQ(state.error().kind(), c.failure);
            // The failing cases have an empty check function, and calling it would throw.
            continue;
        }
        EXPECT_EQ(state.value().warnings, c.warnings);
        c.check(state.value());
    }

    // A course without assignment modules asks for no status, whatever rows are given.
    const std::size_t statusCalls = calls(kStatusFn);
    const MoodleResult<OfflineLearningState> none =
        runTask(service->_fetchLearningState(kOsCourse, sectionsOf(kOsCourse), session(), given, {}));
    ASSERT_TRUE(none.isOk());
    EXPECT_TRUE(none.value().assignments.isEmpty());
    EXPECT_EQ(calls(kStatusFn), statusCalls);
}

TEST_F(OfflineCourseServiceTest, AnAssignmentWithoutANetworkTakesTheNewestOfTheSavedAndCachedCopies)
{
    // The time of the saved learning state, against which the age of each cached status is
    // measured.
    const DateTime checkedAt = DateTime::utc(2026, 9, 1, 9, 0);
    const Json savedRecord = {{"id", 6601}, {"name", "Сохранённое"}, {"duedate", 1}, {"progress", {{"graded", true}}}};
    // Saves a manifest whose learning state was checked at checkedAt. It is written for a Moodle
    // course and for an imported one.
    const auto saveManifest = [this, &checkedAt](qint64 courseId, QList<Json> assignments) {
        OfflineCourseManifest manifest{.courseId = courseId};
        manifest.assignments = std::move(assignments);
        manifest.learningStateCheckedAt = checkedAt;
        const SessionSnapshot now = session();
        ASSERT_TRUE(OfflineCourseManifestStore::write(now.owner(), now.generation(), manifest, []() {}).isOk());
    };
    saveManifest(kDbCourse, {savedRecord});
    saveManifest(-5, {savedRecord});
    // The cached rows are written a minute after the saved state, so they are the newer source for
    // everything but the progress.
    scheduler->setNow(checkedAt.add(seconds(60)));
    // Assignment 6601 is also in the manifest under another name, which shows the source of a
    // result. 6602 exists only here.
    writeMetadata(OfflineCourseService::contentsKey(kDbCourse),
                  Json{{"assignments", {{{"id", 6601}, {"name", "Из кэша"}}, {{"id", 6602}, {"name", "Только в кэше"}}}}});
    // The imported course gets a newer cached row as well, so its case proves that the row is
    // ignored and not merely missing.
    writeMetadata(OfflineCourseService::contentsKey(-5), Json{{"assignments", {{{"id", 6601}, {"name", "Из кэша"}}}}});
    const Json newStatus = {{"lastattempt", {{"submission", {{"status", "submitted"}, {"timemodified", 5}}}}}};

    struct Case {
        const char *name;
        qint64 courseId;
        qint64 assignment;
        bool localOnly;
        std::optional<qint64> statusShift; // seconds after the learning state; nothing: no status copy
        std::optional<Json> expectedName;  // nothing: no assignment
        std::optional<Json> expectedProgress; // nothing: no "progress" key
    };
    // Computed by the service's own function from an empty row. Only the progress is used, so the
    // missing name does not matter. It has nine keys where the saved progress has one, which keeps
    // the two from being confused.
    const Json recomputedProgress = OfflineCourseService::_assignmentSnapshot(Json::object(), newStatus)["progress"];
    // The row and the progress are chosen separately. In the three cases where 6601 is read with
    // the cache allowed, the name comes from the cache, but the progress changes only if the
    // status is strictly newer: at -60 and 0 seconds the saved one stays, at 60 it is computed
    // again.
    const std::vector<Case> cases = {
        {"an imported copy reads its manifest alone", -5, 6601, false, 60, Json("Сохранённое"), savedRecord["progress"]},
        {"the saved copy when the screen shows it", kDbCourse, 6601, true, 60, Json("Сохранённое"), savedRecord["progress"]},
        {"an older status keeps the saved progress", kDbCourse, 6601, false, -60, Json("Из кэша"), savedRecord["progress"]},
        {"a status as old as the state keeps it too", kDbCourse, 6601, false, 0, Json("Из кэша"), savedRecord["progress"]},
        {"a newer status is read again", kDbCourse, 6601, false, 60, Json("Из кэша"), recomputedProgress},
        {"a cached row alone has no progress", kDbCourse, 6602, false, std::nullopt, Json("Только в кэше"), std::nullopt},
        {"an assignment nobody has", kDbCourse, 9999, false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString statusKey = QStringLiteral("assignment_") + QString::number(c.assignment);
        // Several cases use the same assignment, so the status left by the previous one is removed
        // before the next is written.
        QFile::remove(metadataPath(statusKey));
        if (c.statusShift) {
            // The clock is set first, because the stored status takes its time from it.
            scheduler->setNow(checkedAt.add(seconds(*c.statusShift)));
            writeMetadata(statusKey, newStatus);
        }
        const std::optional<Json> read = runTask(service->readOfflineAssignment(c.courseId, c.assignment, c.localOnly));
        ASSERT_EQ(read.has_value(), c.expectedName.has_value());
        if (!read)
            continue;
        EXPECT_EQ((*read)["name"], *c.expectedName);
        // A missing progress key is told apart from progress full of nulls: a cached row alone
        // says nothing about progress.
        ASSERT_EQ(read->contains("progress"), c.expectedProgress.has_value());
        if (c.expectedProgress) {
            EXPECT_EQ((*read)["progress"], *c.expectedProgress);
        }
    }
}

TEST(OfflineCourseServiceOrderTest, TheServiceGoesAtLogoutAfterTheSavedCoursesAndRightBeforeTheChest)
{
    // The disposal order is a list of provider names, so renaming a provider without changing the
    // list would show up here as a missing entry.
    const QStringList order = SessionLogoutCoordinator::disposalOrder().afterClients;
    const qsizetype at = order.indexOf(QStringLiteral("offlineCourseServiceProvider"));
    ASSERT_GE(at, 0);
    EXPECT_GT(at, order.indexOf(QStringLiteral("offlineCourseRepositoryProvider")));
    EXPECT_GT(at, order.indexOf(QStringLiteral("savedCoursesProvider")));
    // The chest service must follow directly. Placing another provider between the two fails this
    // check even if the order of the rest is right.
    EXPECT_EQ(order.indexOf(QStringLiteral("courseChestServiceProvider")), at + 1);
}

TEST_F(OfflineCourseServiceTest, AnOpenedCourseLeadsTheRecentCoursesBeforeItsContentsArrive)
{
    // A marker within the list of opened courses, not a course id. The loop below turns it into a
    // sign-in.
    constexpr qint64 kNewSignIn = 0;
    // The list keeps three ids with the newest first. After four openings kOsCourse has dropped
    // out; opening kDbCourse again moves it from third place to the front without a second entry.
    const struct {
        const char *name;
        QList<qint64> opened; // kNewSignIn signs in again
        QList<qint64> expected;
    } cases[] = {
        {"the last three, newest first", {kOsCourse, kDbCourse, kProbCourse, kNetCourse}, {kNetCourse, kProbCourse, kDbCourse}},
        {"an opened course moves to the front",
         {kOsCourse, kDbCourse, kProbCourse, kNetCourse, kDbCourse},
         {kDbCourse, kNetCourse, kProbCourse}},
        {"a new sign-in starts a new list", {kOsCourse, kDbCourse, kNewSignIn, kProbCourse}, {kProbCourse}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a sign-in and a service of its own, so the courses opened in the
        // case before cannot appear.
        scope->activate(kStudent);
        service = makeService();
        // The loads of one sign-in start together; each takes its place before any answer.
        std::vector<std::unique_ptr<StartedTask<MoodleResult<QList<CourseSection>>>>> loads;
        // Waits for the started loads and then forgets them. Their results are checked because a
        // failed load would make the order it leaves behind meaningless.
        const auto finish = [&loads]() {
            for (const auto &load : loads)
                EXPECT_TRUE(load->result().isOk());
            loads.clear();
        };
        for (const qint64 id : c.opened) {
            if (id == kNewSignIn) {
                // The loads of the old session must end before the next sign-in. Otherwise their
                // snapshots would turn stale while they are still waiting.
                finish();
                scope->activate(kStudent);
                continue;
            }
            loads.push_back(std::make_unique<StartedTask<MoodleResult<QList<CourseSection>>>>(service->loadCourseContents(id)));
        }
        // Confirms that the first answer is still out, so the order checked next was set when the
        // loads began. Each case ends with a course after its last sign-in, so the list is not
        // empty here.
        EXPECT_FALSE(loads.front()->isDone());
        EXPECT_EQ(service->recentCourseIds(), c.expected);
        finish();
        // The same order is expected after all answers, so a reply that comes late must not move
        // its course to the front again.
        EXPECT_EQ(service->recentCourseIds(), c.expected);
    }
}
