// The course bridge over a real store and metadata files in a temporary directory, with
// the fake university API for the sign-in and the fake Moodle site for the deadlines.

#include "core/auth/auth_manager_notifier.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/auth/session_scope.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/elearning/messenger/messenger_schema.h"
#include "features/elearning/portal/moodle_avatar_provider.h"
#include "features/elearning/portal/teacher_chip_controller.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/eos_bridge/eos_bridge_notifier.h"
#include "features/exams/exams_schema.h"
#include "features/grades/grades_schema.h"
#include "features/profile/profile_schema.h"
#include "features/timetable/timetable_schema.h"
#include "eos_bridge_courses.h"
#include "features/elearning/grades/moodle_grade_item.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/moodle_fake.h"
#include "support/owner_ids.h"
#include "support/demo_student.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/sample_records.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::StringLiterals;

namespace {

// The fake site holds, scripts and counts its calls by this name, so it has to be the very
// function the client asks for. With another name the checks for zero calls would pass without
// proving anything.
const std::string kCalendarEvents = "core_calendar_get_action_events_by_timesort";

// Each test gets its own directory, two fake services, a clock moved by hand and a fresh provider
// container. A test stores rows and metadata files first and then looks at them in one of two
// ways: load() reads them through a notifier of its own, while builtBridge() gives the
// application's instance after its first deadline refresh. Sign-in comes before either, because
// the stored data belongs to the owner of the session.
class EosBridgeTest : public ::testing::Test {
protected:
    // The order matters: the fakes are installed and listening before their addresses go into the
    // container, and the directories and the clock are set before anything opens a file or reads
    // the time.
    void SetUp() override
    {
        sandbox::ArdentaFake::install(ardentaService);
        ASSERT_TRUE(ardentaService.start());
        moodle = sandbox::MoodleFake::install(moodleService);
        ASSERT_TRUE(moodleService.start());
        // The roots apply to the whole process, so they are set before the container opens the
        // database and are cleared again in TearDown.
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(u"data"_s), dir.filePath(u"support"_s), dir.filePath(u"tmp"_s)});
        // Expected values are worked out from this noon: a deadline seven days ahead, for example,
        // reads as 23 October, 12:00.
        scheduler->setNow(DateTime::local(2024, 10, 16, 12, 0));
        container = makeContainer({.ardenta = addressOf(ardentaService),
                                   .moodle = addressOf(moodleService),
                                   .scheduler = scheduler,
                                   .secureStore = secureStore,
                                   .preferences = openPreferences(dir.filePath(u"prefs.json"_s)),
                                   .logoutWithoutSteps = true});
        // The database opens asynchronously. Waiting for its future here is what lets store()
        // dereference the pointer without a check.
        database = container->read(appDatabaseProvider);
        ASSERT_TRUE(runTask(database->future()).isOk());
    }

    // The container goes first, so that its providers let go of the store, and the events still
    // queued run before the store is closed.
    void TearDown() override
    {
        container.reset();
        drainEvents();
        // The fixture's own database pointer outlives the container, so the store may still be
        // open under its name. It is closed explicitly, before the directory that holds its files
        // is removed.
        if (auto open = storage::ObjectStore::instance(u"default"_s))
            open->close();
        setAppDirectoryRoots(std::nullopt);
    }

    // Remembered: the Moodle client keeps its token in the secure storage only then.
    void signIn() { ASSERT_TRUE(runTask(container->get(authManagerNotifierProvider).login(kLogin, kPassword, true))); }
    // The Moodle token as an earlier sign-in left it in the secure storage.
    void keepMoodleToken()
    {
        // The token comes from the fake itself, so the requests carry one that the site knows for
        // this user.
        ASSERT_TRUE(runTask(secureStore->write(moodle_keys::wsToken, QString::fromStdString(moodle->tokenFor("sokolova.av")))).isOk());
    }
    // The bridge's first state is out; its deadline refresh, queued on the scheduler, starts.
    void startFirstRefresh(const EosBridgeNotifier &bridge)
    {
        // The wait ends when loading does, whether it gave data or an error; tests that need the
        // data check the status or the value themselves.
        ASSERT_TRUE(runUntil([&]() { return !bridge.isLoading(); }));
        // Advancing by zero runs what is already due without moving the clock, so the time windows
        // are still counted from the noon set in SetUp.
        scheduler->advanceBy(Duration::zero());
    }

    // Usable only after SetUp has waited for the database to open.
    storage::ObjectStore &store() { return *database->store(); }
    // Stores one row in a transaction of its own, with the collection picked by the row's type. A
    // row with the identity of a stored one replaces it, which is why the tests give their rows
    // distinct ids and why a changed copy can be written back.
    template <typename T>
    void put(T row)
    {
        ASSERT_TRUE(store().writeTxn([&]() { return store().collection<T>().put(row); }));
    }
    // Writes under the snapshot of the current session, so the file belongs to whoever is signed
    // in at that moment. A session must be active.
    void writeMetadata(const QString &key, const Json &data)
    {
        MoodleMetadataStore &metadata = container->get(moodleMetadataStoreProvider);
        ASSERT_TRUE(runTask(metadata.write(key, data, container->get(sessionScopeProvider).requireSnapshot())).isOk());
    }
    // Reads for the current session's owner. A failed read and an absent key both come back as
    // nullopt, so a test that needs the data asserts that there is some.
    std::optional<Json> storedData(const QString &key)
    {
        auto read = runTask(container->get(moodleMetadataStoreProvider).read(key));
        if (read.isError() || !read.value())
            return std::nullopt;
        return read.value()->data;
    }

    // Builds a separate notifier for each call and reads everything anew, so a second call sees
    // metadata rewritten since the first. On failure the test is marked as failed and goes on with
    // empty data.
    EosBridgeData load()
    {
        EosBridgeNotifier notifier(*container);
        Result<EosBridgeData, AppError> loaded = runTask(notifier.load());
        EXPECT_TRUE(loaded.isOk());
        return loaded.isOk() ? std::move(loaded).value() : EosBridgeData{};
    }

    // The application's bridge, built and its first deadline refresh ended.
    EosBridgeNotifier &builtBridge()
    {
        // The container owns this instance, so the model and the tests that ask the provider work
        // with the same bridge.
        EosBridgeNotifier &bridge = container->get(eosBridgeProvider);
        // The spy is attached before the scheduler runs the queued refresh; attached later, it
        // could miss the signal and the wait below would time out.
        if (!refreshes)
            refreshes = std::make_unique<QSignalSpy>(&bridge, &EosBridgeNotifier::deadlineRefreshFinished);
        startFirstRefresh(bridge);
        // Both conditions are needed: the signal shows that a refresh has ended, the flag that
        // none is running any more, so a test can start its own refresh right after.
        EXPECT_TRUE(runUntil([&]() { return refreshes->count() >= 1 && !bridge.isRefreshingDeadlines(); }));
        return bridge;
    }

    // Members are destroyed in reverse order, so the directory, declared first, is removed after
    // everything that may still have files in it.
    TempAppDir dir;
    // The two services listen on different loopback addresses, so a request meant for one cannot
    // reach the other.
    sandbox::FakeService ardentaService{"ardenta", "127.0.0.2"};
    sandbox::FakeService moodleService{"moodle", "127.0.0.4"};
    std::shared_ptr<sandbox::MoodleFake> moodle;
    // Shared with the container: moving this clock moves the time that the code under test sees.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<InMemorySecureStore> secureStore = std::make_shared<InMemorySecureStore>();
    std::unique_ptr<state::ProviderContainer> container;
    // Shared ownership, so the database object is still there in TearDown after the container is
    // gone.
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<QSignalSpy> refreshes;
};

// One expected row of the bridge's links. The key is the normalised name by which spellings are
// joined, the name is the form shown to the student.
struct ExpectedLink {
    QString key;
    QString name;
    CourseLinkState state;
    qint64 course; // 0: none
    // Course ids in the order the matcher ranks them; the order is compared too.
    QList<qint64> candidates;
};

// Compares the links position by position, so it checks the order of the subjects as well as their
// contents.
void expectLinks(const EosBridgeData &data, const QList<ExpectedLink> &expected)
{
    // Fatal, because the loop below indexes both lists with one counter.
    ASSERT_EQ(data.links.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const auto &[key, link] = data.links.at(i);
        const ExpectedLink &want = expected.at(i);
        SCOPED_TRACE(want.key.toStdString());
        EXPECT_EQ(key, want.key);
        EXPECT_EQ(link.subject.name, want.name);
        // The states are compared by name so that a failure prints a readable word instead of a
        // number.
        EXPECT_EQ(courseLinkStateName(link.state), courseLinkStateName(want.state));
        // A link without a course is compared as 0, the value the expected rows use for none.
        EXPECT_EQ(link.course ? link.course->id : 0, want.course);
        QList<qint64> candidates;
        for (const CourseCandidate &candidate : link.candidates)
            candidates << candidate.course.id;
        EXPECT_EQ(candidates, want.candidates);
    }
}

} // namespace

// Fills every source the bridge reads, with one odd case per row, and checks the gathered result
// once. A second load then runs over damaged metadata with the same database rows.
TEST_F(EosBridgeTest, LoadGathersSubjectsInOrderAndLinksThemByTheStoredChoicesAndTheMatcher)
{
    signIn();
    // Semester 5 decides which grades and exams count. The specialty code agrees with course 11
    // and differs from course 12, which is what separates two courses of the same name.
    UserProfile profile = sampleRecord<UserProfile>(kStudent);
    profile.semestrNum = 5;
    profile.specialtyCode = u"09.03.01"_s;
    put(profile);

    // Each row leads to a different outcome. Физика is of semester 4, so its grade is dropped and
    // the subject enters later through the timetable; История has spaces around it that must be
    // trimmed; the two rows with false differ only in that Экономика has a stored link.
    const struct {
        QString name;
        qint64 semester;
        std::optional<bool> inMoodle;
    } grades[] = {
        {u"Базы данных"_s, 5, true},         {u"Физика"_s, 4, std::nullopt},   {u"Иностранный язык"_s, 5, false},
        {u"Экономика"_s, 5, false},         {u" История "_s, 5, std::nullopt}, {u"Химия"_s, 5, std::nullopt},
        {u"Программная инженерия"_s, 5, {}}, {u"Правоведение"_s, 5, {}},
    };
    // One counter runs on through grades, exams and conversations, so no two rows of a kind share
    // an id and replace each other.
    qint64 item = 100;
    for (const auto &g : grades) {
        GradeSubject row = sampleRecord<GradeSubject>(kStudent);
        row.workplanSubjectItemId = ++item;
        row.subjectName = g.name;
        row.semesterNumber = g.semester;
        row.inMoodle = g.inMoodle;
        put(row);
    }
    // A row of another owner in the same store; it must not appear among the ten expected links.
    GradeSubject otherOwner = sampleRecord<GradeSubject>(kStudent + 1);
    otherOwner.subjectName = u"Чужой предмет"_s;
    put(otherOwner);

    TimetableDay day = sampleRecord<TimetableDay>(kStudent);
    // The first lesson joins the grade of the same name despite its case and spaces, and its
    // teacher text splits at the semicolon into two names. The lesson whose subject is only spaces
    // gives no link at all.
    day.lessons = {TimetableLesson{{}, u"  базы данных "_s, u"Кузнецова О. П.; Громов А. И."_s, {}, {}, {}, {}},
                   TimetableLesson{{}, u"Физика"_s, u"Иванов И. И."_s, {}, {}, {}, {}},
                   TimetableLesson{{}, u"Философия"_s, std::nullopt, {}, {}, {}, {}},
                   TimetableLesson{{}, u"  "_s, u"Никто Н. Н."_s, {}, {}, {}, {}}};
    put(day);
    // The first exam joins Базы данных and adds a third teacher, Логика falls out because of its
    // semester, and Социология is new and therefore comes last.
    const struct {
        QString name;
        qint64 semester;
        QString teacher;
    } exams[] = {{u"БАЗЫ ДАННЫХ"_s, 5, u"Кузнецова Ольга Петровна"_s}, {u"Логика"_s, 4, u"Орлов П. А."_s},
                 {u"Социология"_s, 5, u"Орлов П. А."_s}};
    for (const auto &e : exams) {
        ExamItem row = sampleRecord<ExamItem>(kStudent);
        row.workPlanSubjectItemId = ++item;
        row.subjectName = e.name;
        row.semesterNumber = e.semester;
        row.teacherFio = e.teacher;
        put(row);
    }
    // A conversation without a count adds nothing: 2 + none + 3 gives the 5 expected below.
    for (const std::optional<qint64> unread : {std::optional<qint64>(2), std::optional<qint64>(), std::optional<qint64>(3)}) {
        OfflineConversation conversation = sampleRecord<OfflineConversation>(kStudent);
        conversation.conversationId = ++item;
        conversation.unreadCount = unread;
        put(conversation);
    }
    OfflineConversation foreign = sampleRecord<OfflineConversation>(kStudent + 1);
    foreign.unreadCount = 40;
    put(foreign);

    // The array has eleven entries. The text among them is skipped and the other ten are kept,
    // among them the hidden courses and both entries of id 14.
    writeMetadata(u"catalog_library"_s,
                  Json{{"courses",
                        {bridgeCourse(11, u"(09.03.01_Информатика_5 сем) Базы данных"_s, {u"Кузнецова Ольга Петровна"_s}),
                         bridgeCourse(12, u"(09.03.02_Прикладная информатика_5 сем) Базы данных"_s),
                         bridgeCourse(13, u"Иностранный язык"_s), bridgeCourse(14, u"Физика"_s, {}, true),
                         bridgeCourse(15, u"Химия"_s), bridgeCourse(16, u"История"_s), bridgeCourse(17, u"История России"_s),
                         bridgeCourse(18, u"Экономика предприятия"_s), "not a course",
                         bridgeCourse(19, u"Философия"_s, {}, true), bridgeCourse(14, u"Физика (2024/2025)"_s, {}, true)}}});
    // One case per member: 14 is a hidden course and still holds, -1 means the student chose no
    // course, 999 is not in the catalogue, and 0 and the text "16" are no valid ids. The last
    // three leave the subject to the matcher.
    writeMetadata(u"course_links"_s, Json{{"links",
                                           {{"физика", 14},
                                            {"программная инженерия", -1},
                                            {"химия", 0},
                                            {"история", 999},
                                            {"экономика", 18},
                                            {"правоведение", "16"}}}});
    // Two graded items and one without a grade, each given a maximum of 10 below. The total counts
    // the ungraded one in the maximum: 8 + 5 out of 3 × 10, so "13 из 30".
    const Json graded = Json{{"items",
                              {MoodleGradeItem{1, 7, 8.0, u"Лаб 1"_s, u"assign"_s}.toJson(),
                               MoodleGradeItem{2, 8, 5.0, u"Тест"_s, u"quiz"_s}.toJson(),
                               MoodleGradeItem{3, std::nullopt, std::nullopt, u"Лаб 2"_s, u"assign"_s}.toJson()}}};
    Json tens = graded;
    for (Json &row : tens["items"])
        row["grademax"] = 10.0;
    writeMetadata(u"grades_11"_s, tens);
    // Course 15 has an item but no grade yet, so it must be absent from the totals instead of
    // showing zero points.
    writeMetadata(u"grades_15"_s, Json{{"items", {MoodleGradeItem{4, 9, std::nullopt, u"Лаб"_s, u"assign"_s}.toJson()}}});
    const DateTime now = scheduler->now();
    // The later deadline is stored first, so the expected order proves the sorting. The last event
    // has only a course id; it is left out and the other two stay.
    writeMetadata(u"calendar_upcoming"_s,
                  Json{{"events",
                        {EosDeadline{2, u"later"_s, now.add(days(2)), {}, {}, {}}.toJson(),
                         EosDeadline{1, u"sooner"_s, now.add(days(1)), {}, u"quiz"_s, 5}.toJson(), Json{{"courseId", 1}}}}});

    const EosBridgeData data = load();
    EXPECT_EQ(data.semester, 5);
    EXPECT_EQ(data.unreadMessages, 5);
    EXPECT_EQ(data.courses.size(), 10) << "every course of the library, hidden ones and repeated ids included";
    // Grades of the profile's semester, then every lesson, then exams of the semester; the
    // first form of a name stays; a stored link overrides the cabinet's "not in Moodle".
    expectLinks(data, {
                          {u"базы данных"_s, u"Базы данных"_s, CourseLinkState::automatic, 11, {11, 12}},
                          {u"иностранный язык"_s, u"Иностранный язык"_s, CourseLinkState::notInMoodle, 0, {}},
                          {u"экономика"_s, u"Экономика"_s, CourseLinkState::confirmed, 18, {}},
                          {u"история"_s, u"История"_s, CourseLinkState::unlinked, 0, {16, 17}},
                          {u"химия"_s, u"Химия"_s, CourseLinkState::automatic, 15, {15}},
                          {u"программная инженерия"_s, u"Программная инженерия"_s, CourseLinkState::none, 0, {}},
                          {u"правоведение"_s, u"Правоведение"_s, CourseLinkState::notFound, 0, {}},
                          {u"физика"_s, u"Физика"_s, CourseLinkState::confirmed, 14, {}},
                          {u"философия"_s, u"Философия"_s, CourseLinkState::notFound, 0, {}},
                          {u"социология"_s, u"Социология"_s, CourseLinkState::notFound, 0, {}},
                      });
    const SubjectLink *databases = data.link(u"базы данных"_s);
    // Fatal, since the checks below read through the pointer.
    ASSERT_TRUE(databases);
    // Teachers are collected in the order of the sources, the lesson's two names and then the
    // exam's. The short and the full form of one name are both kept, as they differ as text.
    EXPECT_EQ(databases->subject.teachers,
              (QStringList{u"Кузнецова О. П."_s, u"Громов А. И."_s, u"Кузнецова Ольга Петровна"_s}));
    // The semester in this reason comes from "5 сем" in the course's name, the teacher from its
    // contacts.
    EXPECT_EQ(databases->candidates.at(0).reasons,
              (QStringList{u"Совпадает название"_s, u"Совпадает преподаватель"_s, u"5 семестр"_s}));
    // The specialty code in this course's name differs from the profile's, so it ranks second, and
    // course 11 can be linked without asking the student.
    EXPECT_EQ(databases->candidates.at(1).reasons,
              (QStringList{u"Совпадает название"_s, u"5 семестр"_s, u"Другая специальность"_s}));
    EXPECT_EQ(data.link(u"физика"_s)->course->fullname, u"Физика (2024/2025)"_s) << "of two courses of one id the later wins";
    EXPECT_EQ(data.courseTotals, (QMap<qint64, QString>{{11, u"13 из 30"_s}}));
    QStringList deadlines;
    for (const EosDeadline &deadline : data.deadlines)
        deadlines << deadline.name;
    EXPECT_EQ(deadlines, (QStringList{u"sooner"_s, u"later"_s}));
    // Only История counts, having candidates but no choice. The three subjects for which nothing
    // was found are not included.
    EXPECT_EQ(data.unlinkedCount(), 1);

    // One malformed stored deadline empties the list; a library that does not read, the catalogue.
    writeMetadata(u"calendar_upcoming"_s,
                  Json{{"events", {EosDeadline{1, u"sooner"_s, now.add(days(1)), {}, {}, {}}.toJson(),
                                   Json{{"courseId", 1}, {"at", 1}, {"module", 5}}}}});
    // An entry that is an object with a text id spoils the whole list, the good course included,
    // unlike the plain text entry above, which was just skipped.
    writeMetadata(u"catalog_library"_s, Json{{"courses", {bridgeCourse(11, u"Базы данных"_s), Json{{"id", "11"}}}}});
    // The database rows are unchanged, so the subjects are the same and only what came from the
    // two rewritten files differs.
    const EosBridgeData malformed = load();
    EXPECT_TRUE(malformed.deadlines.isEmpty());
    EXPECT_TRUE(malformed.courses.isEmpty());
    EXPECT_EQ(courseLinkStateName(malformed.link(u"физика"_s)->state), u"notFound"_s)
        << "a stored id that left the catalogue is matched again";
}

// Covers the load with the profile missing and the kept course list standing in for the library.
TEST_F(EosBridgeTest, WithoutAProfileRowEverySemesterCountsAndNothingChangesAScore)
{
    // The bridge reads the owner of the session: signed in without a profile row, every
    // semester's grades count and neither the semester nor the specialty changes a score.
    signIn();
    // Semester 4, while the course below names semester 5: with a known semester the two would not
    // agree.
    GradeSubject grade = sampleRecord<GradeSubject>(kStudent);
    grade.subjectName = u"Базы данных"_s;
    grade.semesterNumber = 4;
    put(grade);
    OfflineConversation conversation = sampleRecord<OfflineConversation>(kStudent);
    conversation.unreadCount = 3;
    put(conversation);
    // Only the list of courses in progress is written, so the catalogue has to come from this
    // second key.
    writeMetadata(u"catalog_inprogress"_s, Json{{"courses", {bridgeCourse(12, u"(09.03.02_Прикладная информатика_5 сем) Базы данных"_s)}}});
    writeMetadata(u"calendar_upcoming"_s, Json{{"events", {EosDeadline{12, u"Лаб"_s, scheduler->now().add(days(1)), {}, {}, {}}.toJson()}}});
    const EosBridgeData data = load();
    EXPECT_FALSE(data.semester);
    EXPECT_EQ(data.unreadMessages, 3);
    ASSERT_EQ(data.courses.size(), 1) << "without a library the kept course list serves";
    EXPECT_EQ(data.deadlines.size(), 1);
    expectLinks(data, {{u"базы данных"_s, u"Базы данных"_s, CourseLinkState::automatic, 12, {12}}});
    // The name alone gives the full score. The semester and the specialty code in the course's
    // name leave no reason behind, as there is no profile to compare them with.
    EXPECT_EQ(data.links.at(0).second.candidates.at(0).score, 1.0);
    EXPECT_EQ(data.links.at(0).second.candidates.at(0).reasons, QStringList{u"Совпадает название"_s});
}

// Stops the first refresh halfway by holding the site's reply, checks what is shown meanwhile,
// then lets the reply through and checks the request, the new state and the stored copy.
TEST_F(EosBridgeTest, TheBuildShowsTheStoredStateThenTheDeadlinesOfTheComingWeeks)
{
    signIn();
    keepMoodleToken();
    writeMetadata(u"calendar_upcoming"_s, Json{{"events", {EosDeadline{2102, u"stored"_s, scheduler->now().add(days(1)), {}, {}, {}}.toJson()}}});
    // Set before the bridge is built, so that its very first request is already held when it
    // arrives.
    const std::shared_ptr<sandbox::MoodleFake::Hold> held = moodle->hold(kCalendarEvents);
    EosBridgeNotifier &bridge = container->get(eosBridgeProvider);
    // Attached before the refresh starts, so that exactly one signal can be expected later.
    QSignalSpy finished(&bridge, &EosBridgeNotifier::deadlineRefreshFinished);
    startFirstRefresh(bridge);
    // From here the request is at the site and unanswered, so whatever the bridge shows can only
    // come from the stored file.
    ASSERT_TRUE(runUntil([&]() { return held->arrived() == 1; }));
    ASSERT_EQ(bridge.status(), EosBridgeNotifier::Status::data);
    ASSERT_EQ(bridge.value()->deadlines.size(), 1);
    EXPECT_EQ(bridge.value()->deadlines.at(0).name, u"stored"_s);

    // A second call while one runs returns at once and asks nothing.
    EXPECT_TRUE(bridge.isRefreshingDeadlines());
    // The reply is released only after this line, so a second call that waited for the first would
    // never return here.
    runTask(bridge.refreshDeadlines());
    held->release();
    ASSERT_TRUE(runUntil([&]() { return finished.count() == 1 && !bridge.isRefreshingDeadlines(); }));
    EXPECT_EQ(moodle->callCount(kCalendarEvents), 1u);
    // The last recorded call is the events request, and its form fields are checked against the
    // fixed clock.
    const auto sent = moodle->calls().back().fields;
    // The site takes whole seconds, the clock gives milliseconds.
    const qint64 from = scheduler->now().millisecondsSinceEpoch() / 1000;
    EXPECT_EQ(sent.get("timesortfrom"), std::to_string(from));
    // The window is thirty days long, 30 × 86400 = 2592000 seconds after its start.
    EXPECT_EQ(sent.get("timesortto"), std::to_string(from + 30 * 24 * 3600));

    // The fake's three assignments and its quiz, ascending; stored to the millisecond.
    QStringList names;
    for (const EosDeadline &deadline : bridge.value()->deadlines)
        names << deadline.name + (deadline.isQuiz() ? u" (quiz)"_s : QString());
    EXPECT_EQ(names, (QStringList{u"Лабораторная работа 1: срок сдачи"_s, u"Контрольная работа 1: срок сдачи"_s,
                                  u"Тест 1. Модель OSI: закрывается (quiz)"_s,
                                  u"Лабораторная работа 2. Настройка VLAN: срок сдачи"_s}));
    const std::optional<Json> stored = storedData(u"calendar_upcoming"_s);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->at("events").size(), 4u);
    // The quiz is compared in its stored form, so the file and the state must agree on every field
    // that toJson writes.
    EXPECT_EQ(stored->at("events").at(2), bridge.value()->deadlines.at(2).toJson());
    EXPECT_EQ(bridge.upcoming().size(), 1) << "only the first is due within the week";
    EXPECT_EQ(bridge.nextDeadline(2105)->name, u"Тест 1. Модель OSI: закрывается"_s);
}

// A conversation read here (its stored count set to 0) lowers the count at once, with no
// request to Moodle; another owner's conversations do not count.
TEST_F(EosBridgeTest, TheUnreadCountFollowsTheStoredConversationsWithoutAskingMoodle)
{
    signIn();
    keepMoodleToken();
    // Ids 702 and 701 keep the two conversations apart; their counts add up to 3.
    for (const qint64 unread : {2, 1}) {
        OfflineConversation conversation = sampleRecord<OfflineConversation>(kStudent);
        conversation.conversationId = 700 + unread;
        conversation.unreadCount = unread;
        put(conversation);
    }
    EosBridgeNotifier &bridge = builtBridge();
    ASSERT_EQ(bridge.status(), EosBridgeNotifier::Status::data);
    EXPECT_EQ(bridge.value()->unreadMessages, 3);
    // Taken after the first refresh has ended, so any request counted beyond it would come from
    // the change of the count.
    const size_t asked = moodle->calls().size();
    QSignalSpy changed(&bridge, &EosBridgeNotifier::stateChanged);

    auto stored = store().collection<OfflineConversation>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(kStudent)).findAll();
    ASSERT_TRUE(stored.isOk());
    ASSERT_EQ(stored.value().size(), 2);
    OfflineConversation read = stored.value().first();
    // Makes sure the row about to be changed is the one with 2 unread, since the remaining 1 is
    // expected below.
    ASSERT_EQ(read.unreadCount.value_or(-1), 2);
    read.unreadCount = 0;
    // Written back with its identity unchanged, so the stored conversation is replaced and the sum
    // becomes 0 + 1.
    put(read);
    ASSERT_TRUE(runUntil([&]() { return bridge.value()->unreadMessages == 1; }));
    EXPECT_EQ(changed.count(), 1);

    OfflineConversation foreign = sampleRecord<OfflineConversation>(kStudent + 1);
    foreign.unreadCount = 40;
    put(foreign);
    // Lets a pending store notification reach the bridge first; without this the checks below
    // could pass before it had any chance to react.
    drainEvents();
    EXPECT_EQ(bridge.value()->unreadMessages, 1);
    EXPECT_EQ(changed.count(), 1) << "an unchanged count tells nobody";
    EXPECT_EQ(moodle->calls().size(), asked);
}

// Goes through three ways a refresh can end without new deadlines: no token, a failing site, and a
// session that changes on the way. The same stored deadline must survive all of them.
TEST_F(EosBridgeTest, ARefreshThatCannotFinishLeavesTheStateAndTheStoredCopy)
{
    signIn();
    const Json storedEvents = Json{{"events", {EosDeadline{2102, u"stored"_s, scheduler->now().add(days(1)), {}, {}, {}}.toJson()}}};
    // The only deadline there is, named so that it cannot be confused with those of the fake site.
    writeMetadata(u"calendar_upcoming"_s, storedEvents);

    // Without a Moodle token nothing is sent, not even a token request.
    EosBridgeNotifier &bridge = builtBridge();
    EXPECT_EQ(moodle->callCount(kCalendarEvents), 0u);
    EXPECT_EQ(moodle->tokenRequests(), 0);

    // The site fails: the state and the stored copy stay.
    keepMoodleToken();
    // The client in use was built while no token was stored. Dropping it makes the next request
    // build one that reads the token just written.
    container->invalidate(elearningApiClientProvider);
    moodle->planReply(kCalendarEvents, sandbox::MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"});
    runTask(bridge.refreshDeadlines());
    EXPECT_EQ(moodle->callCount(kCalendarEvents), 1u);
    ASSERT_EQ(bridge.value()->deadlines.size(), 1);
    EXPECT_EQ(bridge.value()->deadlines.at(0).name, u"stored"_s);
    EXPECT_EQ(storedData(u"calendar_upcoming"_s), storedEvents);
    EXPECT_TRUE(runUntil([&]() { return !bridge.isRefreshingDeadlines(); })) << "the flag is cleared after a failure";

    // The session changes while the events are read: nothing is written for either owner.
    const std::shared_ptr<sandbox::MoodleFake::Hold> held = moodle->hold(kCalendarEvents);
    // Started without waiting for its end, so the session can be changed while the request is
    // held.
    StartedTask<void> refreshing(bridge.refreshDeadlines());
    ASSERT_TRUE(runUntil([&]() { return held->arrived() == 1; }));
    SessionScope &scope = container->get(sessionScopeProvider);
    // The switch happens after the request has arrived and before its reply, so the reply comes
    // back to a session other than the one that asked.
    scope.beginLogout();
    scope.activate(kStudent + 1);
    held->release();
    refreshing.result();
    EXPECT_TRUE(runUntil([&]() { return !bridge.isRefreshingDeadlines(); }));
    EXPECT_EQ(bridge.value()->deadlines.at(0).name, u"stored"_s);
    // storedData() reads for the current owner, so the first student has to be active again before
    // the file can be compared.
    scope.beginLogout();
    scope.activate(kStudent);
    EXPECT_EQ(storedData(u"calendar_upcoming"_s), storedEvents);
    // The folder name contains the owner's id, which allows a look at the second owner's file
    // without making that session active.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"data/moodle_metadata_v1/%1/calendar_upcoming.json"_s.arg(kStudent + 1))));
}

// Needs no fixture, as the order is a plain list of provider names.
TEST(EosBridgeLogoutTest, TheBridgeGoesRightAfterTheMoodleClientAndItsStore)
{
    const QStringList order = SessionLogoutCoordinator::disposalOrder().afterClients;
    const qsizetype bridge = order.indexOf(u"eosBridgeProvider"_s);
    // Covers a missing name too, for which indexOf gives -1, and keeps the two positions before it
    // within the list.
    ASSERT_GT(bridge, 1);
    // Only the portal's saved course list, which reads through both, goes in between.
    EXPECT_EQ(order.at(bridge - 2), u"moodleMetadataStoreProvider"_s);
    EXPECT_EQ(order.at(bridge - 1), u"moodleCourseCatalogProvider"_s);
    EXPECT_LT(order.indexOf(u"elearningApiClientProvider"_s), bridge);
}

// --- The student's choices ---------------------------------------------------------------

TEST_F(EosBridgeTest, ChoicesRewriteTheStoredLinksAndReloadKeepingTheDeadlines)
{
    signIn();
    for (const QString &name : {u"Базы данных"_s, u"Физика"_s}) {
        GradeSubject row = sampleRecord<GradeSubject>(kStudent);
        // The lengths of the two names, 11 and 6, serve as distinct ids.
        row.workplanSubjectItemId = name.size();
        row.subjectName = name;
        put(row);
    }
    const Json catalog{{"courses", {bridgeCourse(11, u"Базы данных"_s), bridgeCourse(12, u"Физика"_s),
                                    bridgeCourse(13, u"Алгебра"_s)}}};
    writeMetadata(EosBridgeNotifier::catalogKey, catalog);
    // A choice of an earlier run is kept; a member that is no whole number is not.
    writeMetadata(EosBridgeNotifier::linksKey, Json::parse(R"({"links": {"химия": 5, "физика": "x"}})"));
    const DateTime due = scheduler->now().add(days(2));
    writeMetadata(EosBridgeNotifier::deadlinesKey, Json{{"events", {EosDeadline{11, u"Лаб"_s, due, {}, {}, {}}.toJson()}}});
    EosBridgeNotifier &bridge = builtBridge();
    ASSERT_TRUE(bridge.value());
    const QList<EosDeadline> shown = bridge.value()->deadlines;
    ASSERT_EQ(shown.size(), 1);
    // The stored deadlines change behind the state's back: a choice keeps those shown.
    writeMetadata(EosBridgeNotifier::deadlinesKey, Json{{"events", Json::array()}});

    // Takes the course as the bridge shows it, the way a choice on the screen would; an unknown id
    // gives an empty course.
    const auto course = [&](qint64 id) {
        for (const Course &c : bridge.value()->courses) {
            if (c.id == id)
                return c;
        }
        return Course{};
    };
    // Each step starts from the links the previous one left, so their order is part of the test.
    // The expected text is the whole map of links, which also shows that other members were not
    // touched.
    const struct {
        const char *step;
        // A function rather than a task, so that the choice is made in its own step and not while
        // the table is built.
        std::function<QCoro::Task<Result<Unit, AppError>>()> act;
        const char *stored;
        const char *subject;
        CourseLinkState state;
        qint64 linked; // 0: none
    } steps[] = {
        {"a course for a spelling of the subject", [&]() { return bridge.setLink(u"  ФИЗИКА!"_s, course(13)); },
         R"({"химия":5,"физика":13})", "Физика", CourseLinkState::confirmed, 13},
        {"no course", [&]() { return bridge.setLink(u"Базы данных"_s, std::nullopt); },
         R"({"химия":5,"физика":13,"базы данных":-1})", "Базы данных", CourseLinkState::none, 0},
        {"another course replaces its member in place", [&]() { return bridge.setLink(u"Физика"_s, course(12)); },
         R"({"химия":5,"физика":12,"базы данных":-1})", "Физика", CourseLinkState::confirmed, 12},
        {"back to the matcher", [&]() { return bridge.resetLink(u"физика"_s); },
         R"({"химия":5,"базы данных":-1})", "Физика", CourseLinkState::automatic, 12},
        {"a subject without a choice is written unchanged", [&]() { return bridge.resetLink(u"Астрономия"_s); },
         R"({"химия":5,"базы данных":-1})", "Базы данных", CourseLinkState::none, 0},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        const Result<Unit, AppError> done = runTask(step.act());
        ASSERT_TRUE(done.isOk()) << done.error().toString().toStdString();
        EXPECT_EQ(storedData(EosBridgeNotifier::linksKey), (Json{{"links", Json::parse(step.stored)}}));
        // Looks the subject up by its displayed name, which linkFor brings to the same key as the
        // spelling used for the choice.
        const SubjectLink *link = bridge.value()->linkFor(QString::fromUtf8(step.subject));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(courseLinkStateName(link->state), courseLinkStateName(step.state));
        // After the reset the matcher finds course 12 again by its name, so the course is
        // unchanged while the state goes from confirmed to automatic.
        EXPECT_EQ(link->course ? link->course->id : 0, step.linked);
        // The file holds an empty list by now, so a reload that read the deadlines again would
        // lose the one shown.
        EXPECT_EQ(bridge.value()->deadlines, shown);
    }
    EXPECT_EQ(storedData(EosBridgeNotifier::catalogKey), catalog) << "other keys stay as they were";
}

// Both ways of changing a choice are tried after the logout has begun; each must return an error
// and leave the file and the state alone.
TEST_F(EosBridgeTest, WithoutASessionAChoiceFailsAndNothingIsStoredOrShown)
{
    signIn();
    writeMetadata(EosBridgeNotifier::catalogKey, Json{{"courses", {bridgeCourse(11, u"Базы данных"_s)}}});
    writeMetadata(EosBridgeNotifier::linksKey, Json::parse(R"({"links": {"химия": 5}})"));
    EosBridgeNotifier &bridge = builtBridge();
    const std::optional<EosBridgeData> before = bridge.value();
    ASSERT_TRUE(before);
    // The path is taken while the owner is known. The bytes are then read directly, because
    // reading through the store depends on the session that this test ends.
    const QString file = MoodleMetadataStore::filePath(kelmor::testing::ownerOf(kStudent), EosBridgeNotifier::linksKey).value();
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    stored.close();

    SessionScope &scope = container->get(sessionScopeProvider);
    scope.beginLogout();
    // Attached after the logout has begun, so that it counts only changes caused by the choices.
    QSignalSpy changes(&bridge, &EosBridgeNotifier::stateChanged);
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        const Result<Unit, AppError> done =
            runTask(reset ? bridge.resetLink(u"Химия"_s) : bridge.setLink(u"Химия"_s, before->courses.at(0)));
        ASSERT_TRUE(done.isError());
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(stored.readAll(), bytes);
        stored.close();
        EXPECT_EQ(bridge.value(), before);
    }
    EXPECT_EQ(changes.count(), 0);
    scope.activate(kStudent);
}

// Keeps one deadline and moves the clock around it, comparing the chip, which has a limit of one
// week, with the sheet, which has none.
TEST_F(EosBridgeTest, TheLessonCardsChipShowsTheNextDeadlineUpToAWeekAhead)
{
    signIn();
    TimetableDay day = sampleRecord<TimetableDay>(kStudent);
    day.lessons = {TimetableLesson{}};
    day.lessons[0].subject = u"Базы данных"_s;
    put(day);
    writeMetadata(EosBridgeNotifier::catalogKey, Json{{"courses", {bridgeCourse(11, u"Базы данных"_s)}}});
    writeMetadata(EosBridgeNotifier::linksKey, Json::parse(R"({"links": {"базы данных": 11}})"));
    const DateTime now = scheduler->now();
    writeMetadata(EosBridgeNotifier::deadlinesKey,
                  Json{{"events", {EosDeadline{11, u"Лабораторная 3"_s, now.add(days(7)), {}, {}, {}}.toJson()}}});
    // Created before the bridge has loaded, so it has to take over the data when the state
    // arrives.
    EosBridgeModel model(*container);
    builtBridge();
    ASSERT_TRUE(model.hasValue());

    // The first two rows mark the limit: exactly seven days away is still shown on the chip, one
    // microsecond more is not. In the last row the deadline falls on the current moment and
    // already counts as past.
    const struct {
        Duration moved; // the clock moved from the start
        const char *chip;
        const char *sheet;
    } cases[] = {
        {Duration::zero(), "Лабораторная 3 — 23 окт, 12:00", "Лабораторная 3 — 23 окт, 12:00"},
        {-microseconds(1), "", "Лабораторная 3 — 23 окт, 12:00"}, // the sheet shows it at any distance
        {days(6), "Лабораторная 3 — завтра в 12:00", "Лабораторная 3 — завтра в 12:00"},
        {days(7), "", ""}, // past: no next deadline
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chip);
        // Set from the starting time and not from the previous case, so the rows do not depend on
        // each other. The texts are worked out again at each call, since nothing is reloaded in
        // between.
        scheduler->setNow(now.add(c.moved));
        EXPECT_EQ(model.deadlineChip(u"Базы данных"_s), QString::fromUtf8(c.chip));
        EXPECT_EQ(model.lessonBridge(u"базы данных"_s).value(u"deadline"_s).toString(), QString::fromUtf8(c.sheet));
    }
    // A subject without a link gives an empty text and no error.
    EXPECT_EQ(model.deadlineChip(u"Физика"_s), QString());
}

// --- Teachers' pictures ----------------------------------------------------------------

TEST_F(EosBridgeTest, AvatarsBelongToTheSessionOfTheMomentAndSkipTheDefaultPicture)
{
    // Waits for one user's entry and returns its address. The subscription keeps the entry alive
    // during the wait and ends with the call.
    const auto avatar = [&](qint64 user) {
        state::ProviderSubscription held;
        const std::shared_ptr<MoodleAvatar> entry = container->listen(moodleAvatarProvider(user), held);
        EXPECT_TRUE(runUntil([&]() { return !entry->loading(); }));
        return entry->url();
    };

    // Nobody signed in: nothing is asked.
    EXPECT_EQ(avatar(3102), std::nullopt);
    EXPECT_EQ(moodle->callCount("core_user_get_users_by_field"), 0u);

    signIn();
    keepMoodleToken();
    // The earlier request was made with nobody signed in, so the client is dropped and built again
    // with the token now stored.
    container->invalidate(elearningApiClientProvider);
    const std::optional<QString> url = avatar(3102);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->contains(u"/pluginfile.php/93102/user/icon/boost/f1"_s)) << url->toStdString();
    // The address kept in the entry carries the token, in contrast to the chip's source checked
    // further down.
    EXPECT_TRUE(url->contains(u"token="_s));

    // Moodle's own picture for a user without one.
    moodle->planReply("core_user_get_users_by_field",
                      sandbox::MoodleFake::Reply{200, "application/json; charset=utf-8",
                                                 R"([{"id": 3103, "fullname": "Белов И. С.", "profileimageurl":
                                                 "https://eos.example/theme/image.php/boost/core/1/u/f1"}])"});
    // The picture in the planned reply lies under theme/image.php, not among the user's own files,
    // so it counts as no picture.
    EXPECT_EQ(avatar(3103), std::nullopt);

    // A chip shows it through the image provider, without the token; a session change
    // drops the entry and the chip asks again for the new one.
    EosBridgeModel model(*container);
    // Declared after the model, so it is destroyed first and its pointer to the bridge stays valid
    // for as long as it lives.
    TeacherChipController chip;
    chip.setBridge(&model);
    chip.setUserId(3102);
    ASSERT_TRUE(runUntil([&]() { return !chip.avatarSource().isEmpty(); }));
    // The chip hands out an address of the image provider's scheme, which keeps the site's address
    // and its token out of the interface.
    EXPECT_EQ(chip.avatarSource().scheme(), u"image"_s);
    EXPECT_FALSE(chip.avatarSource().toString().contains(u"token"_s));
    // Counted before the session changes, so that a larger number can only mean a new request.
    const std::size_t asked = moodle->callCount("core_user_get_users_by_field");
    SessionScope &scope = container->get(sessionScopeProvider);
    scope.beginLogout();
    // The same student signs in again, and even so the entry of the earlier session must not be
    // reused.
    scope.activate(kStudent);
    EXPECT_TRUE(runUntil([&]() { return moodle->callCount("core_user_get_users_by_field") > asked; }));
    EXPECT_TRUE(runUntil([&]() { return !chip.avatarSource().isEmpty(); }));
}

// The strip on a grade card is checked for a linked subject, for the cases in which it stays
// empty, and for one whose outcome is left to the matcher.
TEST_F(EosBridgeTest, TheGradeCardsStripFollowsTheSemesterAndTheLinkState)
{
    signIn();
    UserProfile profile = sampleRecord<UserProfile>(kStudent);
    // The bridge's semester. A card of another semester shows no strip, even for a linked subject.
    profile.semestrNum = 5;
    put(profile);
    const struct {
        QString name;
        std::optional<bool> inMoodle;
    } subjects[] = {{u"Базы данных"_s, true}, {u"Химия"_s, true}, {u"История"_s, true}, {u"Право"_s, false}};
    qint64 item = 500;
    for (const auto &s : subjects) {
        GradeSubject row = sampleRecord<GradeSubject>(kStudent);
        row.workplanSubjectItemId = ++item;
        row.subjectName = s.name;
        row.semesterNumber = 5;
        row.inMoodle = s.inMoodle;
        put(row);
    }
    // Химия has only a longer name to match against, so the test does not fix what the matcher
    // decides for it.
    writeMetadata(EosBridgeNotifier::catalogKey,
                  Json{{"courses", {bridgeCourse(11, u"Базы данных"_s), bridgeCourse(12, u"Органическая химия"_s)}}});
    // Базы данных gets its course and История the mark for no course, so neither depends on the
    // matcher.
    writeMetadata(EosBridgeNotifier::linksKey, Json::parse(R"({"links": {"базы данных": 11, "история": -1}})"));
    EosBridgeModel model(*container);
    builtBridge();
    ASSERT_TRUE(model.hasValue());
    const SubjectLink *chemistry = model.value()->linkFor(u"Химия"_s);
    // Fatal, because the last check reads the state through this pointer.
    ASSERT_NE(chemistry, nullptr);

    const struct {
        QString subject;
        int semester;
        const char *text; // "" for nothing shown
        bool unlinked;
    } cases[] = {
        {u"Базы данных"_s, 5, "ЭОС: баллов пока нет · Базы данных", false},
        {u"Базы данных"_s, 4, "", false}, // another semester than the bridge's
        {u"История"_s, 5, "", false},     // marked as having no course
        {u"Право"_s, 5, "", false},       // not taught in Moodle
        {u"Астрономия"_s, 5, "", false},  // no link
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject.toStdString() + " " + std::to_string(c.semester));
        // A subject with nothing to show gives a map without these members, which read as an empty
        // text and false.
        const QVariantMap strip = model.gradeBridge(c.subject, c.semester);
        EXPECT_EQ(strip.value(u"text"_s).toString(), QString::fromUtf8(c.text));
        EXPECT_EQ(strip.value(u"unlinked"_s).toBool(), c.unlinked);
    }
    // Chemistry is linked or offered to be linked, whatever the matcher made of it.
    const QVariantMap strip = model.gradeBridge(u"Химия"_s, 5);
    // Each outcome the matcher can reach has its own expectation: an offer to choose when there
    // are only candidates, the course's strip when one is linked, and nothing when none was found.
    if (chemistry->state == CourseLinkState::unlinked)
        EXPECT_EQ(strip.value(u"text"_s).toString(), u"Курс в ЭОС не связан — выбрать"_s);
    else if (chemistry->course)
        EXPECT_TRUE(strip.value(u"text"_s).toString().startsWith(u"ЭОС: "_s));
    else
        EXPECT_TRUE(strip.isEmpty());
}
