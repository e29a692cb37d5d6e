// The saved-course service against the fake Moodle site: the preparation of likely
// courses, the remote course structure, activity captures and the learning state.

#include "moodle_fixture.h"

#include "core/async/stale_session_exception.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/storage/collection_catalogue.h"
#include "core/storage/object_store.h"
#include "core/sync/moodle_metadata_sync.h"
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

const std::string kContentsFn = "core_course_get_contents";
const std::string kGradesFn = "gradereport_user_get_grade_items";
const std::string kAssignmentsFn = "mod_assign_get_assignments";
const std::string kStatusFn = "mod_assign_get_submission_status";
const std::string kDiscussionsFn = "mod_forum_get_forum_discussions_paginated";
const QString kPartlyRead = QStringLiteral("Содержимое элемента получено не полностью.");
const QString kAssignmentsFnUnchecked = QStringLiteral("Вложения и описания заданий не удалось проверить. Повторите обновление.");

// Courses of the demo student with contents on the site.
constexpr qint64 kOsCourse = 2101;   // forums, page, book, quizzes, choices, feedback, lti
constexpr qint64 kDbCourse = 2102; // forum, lecture, lab 1 (assignment 6601)
constexpr qint64 kProbCourse = 2103;
constexpr qint64 kNetCourse = 2105;

MoodleFake::Reply cutShortReply()
{
    MoodleFake::Reply dropped{200, "application/json; charset=utf-8", R"({"warnings":[]})"};
    dropped.cutShort = true;
    return dropped;
}

MoodleFake::Reply refusal(const std::string &errorcode)
{
    return MoodleFake::Reply{200, "application/json; charset=utf-8",
                             R"({"exception":"moodle_exception","errorcode":")" + errorcode + R"(","message":"Ошибка"})"};
}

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

class OfflineCourseServiceTest : public kelmor::testing::MoodleFixture {
protected:
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
        auto opened = storage::ObjectStore::open(dir.filePath(QStringLiteral("store")), QStringLiteral("service"),
                                                 appCollectionSchemas());
        ASSERT_TRUE(opened) << opened.error().toString().toStdString();
        objectStore = opened.value();
        repository = std::make_shared<OfflineCourseRepository>([this]() { return objectStore; }, scope);
        service = makeService();
    }

    void TearDown() override
    {
        service.reset();
        moodleClient.reset();
        repository.reset();
        if (objectStore)
            objectStore->close();
        MoodleFixture::TearDown();
    }

    std::shared_ptr<OfflineCourseService> makeService()
    {
        moodleClient = makeClient();
        return std::make_shared<OfflineCourseService>(moodleClient, repository, scope, OfflineCourseService::FreeSpaceProbe{},
                                                      OfflineCourseService::HttpFactory{});
    }

    SessionSnapshot session() const { return scope->requireSnapshot(); }

    // Calls of `function` the site answered (a call with a token the site no longer
    // knows is asked again with a new one).
    std::size_t asked(const std::string &function) const
    {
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
            if (call.function == kContentsFn && !call.login.empty())
                ids.append(QString::fromStdString(call.fields.get("courseid").value_or("0")).toLongLong());
        }
        return ids;
    }

    void writeMetadata(const QString &key, Json data)
    {
        const storage::StoreResult<Unit> written = runTask(store->write(key, std::move(data), session()));
        ASSERT_TRUE(written.isOk());
    }

    QList<CourseSection> sectionsOf(qint64 courseId)
    {
        const MoodleResult<QList<CourseSection>> read = runTask(moodleClient->getCourseContents(courseId));
        EXPECT_TRUE(read.isOk());
        return read.isOk() ? read.value() : QList<CourseSection>{};
    }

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

    std::shared_ptr<storage::ObjectStore> objectStore;
    std::shared_ptr<OfflineCourseRepository> repository;
    std::shared_ptr<ElearningApiClient> moodleClient;
    std::shared_ptr<OfflineCourseService> service;
};

} // namespace

// --- Preparation of likely courses ------------------------------------------------------------

TEST(OfflineCourseCandidatesTest, TheLikelyCoursesComeInTheirOrderAtMostThree)
{
    struct Case {
        const char *name;
        QList<Course> courses;
        QList<qint64> saved;
        QList<qint64> recent;
        QList<qint64> expected;
    };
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
        EXPECT_EQ(candidateIds(OfflineCourseService::automaticCandidates(c.courses, c.saved, c.recent)), c.expected);
    }
}

TEST_F(OfflineCourseServiceTest, TheAutomaticPreparationFetchesTheLikelyCoursesOfThisGenerationOnly)
{
    saveCourse(kProbCourse, DateTime::local(2026, 8, 1));
    service->noteCourseOpened(kNetCourse);
    const QList<Course> catalog = {likelyCourse(kOsCourse, 100), likelyCourse(kDbCourse, 0, true), likelyCourse(kProbCourse),
                                   likelyCourse(kNetCourse)};
    runTask(service->prepareAutomaticMetadata(catalog));
    const QList<qint64> prepared = contentsAsked();
    EXPECT_EQ(QSet<qint64>(prepared.begin(), prepared.end()),
              (QSet<qint64>{kNetCourse, kDbCourse, kProbCourse}));
    EXPECT_EQ(asked(kGradesFn), 3u);
    for (const qint64 id : {kNetCourse, kDbCourse, kProbCourse})
        EXPECT_TRUE(storedData(OfflineCourseService::contentsKey(id)).has_value()) << id;

    // A new sign-in forgets the opened course; the catalog alone decides.
    scope->activate(kStudent);
    service = makeService();
    moodle = MoodleFake::install(moodleService);
    runTask(service->prepareAutomaticMetadata({likelyCourse(kOsCourse, 100), likelyCourse(kNetCourse)}));
    EXPECT_EQ(contentsAsked(), QList<qint64>{kOsCourse});

    // No courses, or nobody signed in: nothing is read or fetched.
    moodle = MoodleFake::install(moodleService);
    runTask(service->prepareAutomaticMetadata({}));
    scope->beginLogout();
    runTask(service->prepareAutomaticMetadata(catalog));
    EXPECT_TRUE(moodle->calls().empty());
}

TEST_F(OfflineCourseServiceTest, FreshCopiesAreKeptAndTheBoundaryCountsAsFresh)
{
    struct Case {
        const char *name;
        std::optional<Duration> contentsAge; // nothing: no copy
        bool warned;
        std::optional<Duration> gradesAge;
        std::size_t contentsCalls;
        std::size_t gradeCalls;
    };
    const std::vector<Case> cases = {
        {"both fresh", seconds(5 * 3600), false, seconds(10 * 60), 0, 0},
        {"both exactly at their limit", seconds(6 * 3600), false, seconds(30 * 60), 0, 0},
        {"both a second past their limit", seconds(6 * 3600 + 1), false, seconds(30 * 60 + 1), 1, 1},
        {"a warned structure is loaded at any age", seconds(60), true, seconds(60), 1, 0},
        {"no copies at all", std::nullopt, false, std::nullopt, 1, 1},
    };
    const DateTime start = scheduler->now();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        moodle = MoodleFake::install(moodleService);
        service = makeService();
        scheduler->setNow(start);
        QFile::remove(metadataPath(OfflineCourseService::contentsKey(kDbCourse)));
        QFile::remove(metadataPath(QStringLiteral("grades_2102")));
        if (c.contentsAge) {
            scheduler->setNow(start.subtract(*c.contentsAge));
            Json warnings = c.warned ? Json::array({"Повторите"}) : Json::array();
            writeMetadata(OfflineCourseService::contentsKey(kDbCourse),
                          Json{{"sections", Json::array()}, {"assignments", Json::array()}, {"warnings", warnings}});
        }
        if (c.gradesAge) {
            scheduler->setNow(start.subtract(*c.gradesAge));
            writeMetadata(QStringLiteral("grades_2102"), Json{{"items", Json::array()}});
        }
        scheduler->setNow(start);
        runTask(service->prepareMetadata({likelyCourse(kDbCourse)}));
        EXPECT_EQ(asked(kContentsFn), c.contentsCalls);
        EXPECT_EQ(asked(kGradesFn), c.gradeCalls);
    }
}

TEST_F(OfflineCourseServiceTest, ALostNetworkStopsTheCoursesNotYetTakenWhileOtherFailuresSkipOne)
{
    const QList<Course> four = {likelyCourse(kOsCourse), likelyCourse(kDbCourse), likelyCourse(kProbCourse), likelyCourse(kNetCourse)};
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
    EXPECT_EQ(asked(kContentsFn), 2u);
    EXPECT_EQ(cachedCourses(), 1);

    // A refused course is only skipped.
    QDir(metadataDirectory()).removeRecursively();
    service = makeService();
    const std::size_t before = calls(kContentsFn);
    moodle->planReply(kContentsFn, refusal("invalidrecord"));
    runTask(service->prepareMetadata(four));
    EXPECT_EQ(calls(kContentsFn) - before, 4u);
    EXPECT_EQ(cachedCourses(), 3);
}

TEST_F(OfflineCourseServiceTest, TheSyncRunsMoodleStepPreparesTheCoursesInProgressQuietly)
{
    state::ProviderContainer container;
    container.overrideWithValue(elearningApiClientProvider, moodleClient);
    container.overrideWithValue(offlineCourseServiceProvider, service);
    installMoodleMetadataSync(container);
    const std::shared_ptr<MoodleMetadataSync> step = container.read(moodleMetadataSyncProvider);

    int checks = 0;
    runTask(step->syncEnrolledCourses([&checks]() { ++checks; }));
    EXPECT_EQ(checks, 1);
    EXPECT_GE(asked(kContentsFn), 1u);
    EXPECT_LE(asked(kContentsFn), 3u);

    // Without a network the step ends without a failure.
    moodle = MoodleFake::install(moodleService);
    moodle->planReply("", cutShortReply());
    QDir(metadataDirectory()).removeRecursively();
    EXPECT_NO_THROW(runTask(step->syncEnrolledCourses([]() {})));
    // A session that ended while the courses came stops it before any preparation.
    moodle = MoodleFake::install(moodleService);
    EXPECT_THROW(runTask(step->syncEnrolledCourses([]() { throw StaleSessionException::instance(); })),
                 StaleSessionException);
    EXPECT_EQ(asked(kContentsFn), 0u);
}

// --- Remote course structure ------------------------------------------------------------------

TEST_F(OfflineCourseServiceTest, IdenticalStructureLoadsAreSharedAndOthersAreNot)
{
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
        ASSERT_TRUE(kelmor::testing::runUntil([&]() { return hold->arrived() == c.requests; }));
        hold->release();
        const MoodleResult<RemoteCourseSnapshot> a = first.result();
        const MoodleResult<RemoteCourseSnapshot> b = second.result();
        ASSERT_TRUE(a.isOk() && b.isOk());
        EXPECT_EQ(a.value().sections, b.value().sections);
        EXPECT_EQ(asked(kContentsFn), c.requests);
    }
    // A finished load is not shared with the next one.
    ASSERT_TRUE(runTask(service->_loadRemoteSnapshot(kDbCourse, session())).isOk());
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
    ASSERT_TRUE(CourseActivityStore::write(*scope, session(), kDbCourse, forum).isOk());

    const MoodleResult<RemoteCourseSnapshot> loaded = runTask(service->_loadRemoteSnapshot(kDbCourse, session()));
    ASSERT_TRUE(loaded.isOk()) << loaded.error().toString().toStdString();
    EXPECT_TRUE(loaded.value().warnings.isEmpty());
    EXPECT_EQ(loaded.value().assignments.size(), 2); // every row Moodle returned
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
    EXPECT_EQ(service->remoteAssignments(kDbCourse)->size(), 1);
    // Without activity files the capture's attachment stays out.
    const MoodleResult<RemoteCourseSnapshot> bare = runTask(service->_loadRemoteSnapshot(kDbCourse, session(), false));
    ASSERT_TRUE(bare.isOk());
    for (const CourseSection &section : bare.value().sections) {
        for (const ModuleItem &module : section.modules) {
            if (module.id == 57003) {
                EXPECT_TRUE(module.contents.isEmpty());
            }
        }
    }

    // The assignment list fails: the cached rows stand in, with the warning.
    moodle->planReply(kAssignmentsFn, refusal("nopermissions"));
    const MoodleResult<RemoteCourseSnapshot> fallback = runTask(service->_loadRemoteSnapshot(kDbCourse, session()));
    ASSERT_TRUE(fallback.isOk());
    EXPECT_EQ(fallback.value().assignments.size(), 1);
    EXPECT_EQ(fallback.value().warnings, QStringList{kAssignmentsFnUnchecked});
    EXPECT_EQ(service->remoteWarnings(kDbCourse), QStringList{kAssignmentsFnUnchecked});
    // …and without a cached copy there are no rows, only the warning.
    QFile::remove(metadataPath(OfflineCourseService::contentsKey(kDbCourse)));
    moodle->planReply(kAssignmentsFn, cutShortReply());
    const MoodleResult<RemoteCourseSnapshot> empty = runTask(service->_loadRemoteSnapshot(kDbCourse, session()));
    ASSERT_TRUE(empty.isOk());
    EXPECT_TRUE(empty.value().assignments.isEmpty());
    EXPECT_EQ(empty.value().warnings, QStringList{kAssignmentsFnUnchecked});

    // A failed structure caches nothing.
    QFile::remove(metadataPath(OfflineCourseService::contentsKey(kDbCourse)));
    moodle->planReply(kContentsFn, refusal("invalidrecord"));
    EXPECT_TRUE(runTask(service->_loadRemoteSnapshot(kDbCourse, session())).isError());
    EXPECT_FALSE(storedData(OfflineCourseService::contentsKey(kDbCourse)).has_value());
}
