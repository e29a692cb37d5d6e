// The application's sync run over the real repositories: the demo student signed in
// against the fake university API on loopback, the store in a temporary directory.

#include "app_sync_tasks.h"

#include "core/sync/moodle_metadata_sync.h"
#include "features/achievements/achievements_schema.h"
#include "features/education/education_schema.h"
#include "features/exams/exams_schema.h"
#include "features/dmr/dmr_api_client.h"
#include "features/grades/grades_schema.h"
#include "features/profile/dmr_student_info_repository.h"
#include "features/profile/profile_schema.h"
#include "features/grants/grants_schema.h"
#include "features/semesters/semester_schema.h"
#include "features/settings/settings_repository.h"
#include "features/timetable/timetable_schema.h"
#include "sandbox/fixtures.h"

#include "support/owner_ids.h"
#include "support/captured_log.h"
#include "profile_session.h"
#include "timetable_session.h"
#include "support/demo_student.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace kelmor;
using kelmor::testing::CapturedLog;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kStudent;

// Counts only rows owned by the demo student, so a row saved under another owner does not show up
// in any count below.
template <typename T>
qsizetype ownerRows(TimetableSession &session)
{
    return session.store().collection<T>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(kStudent)).findAll().value().size();
}

// Row counts of eight tables taken together. The defaulted comparison lets a test hold a whole
// store against StoredSections{}, where every count is 0.
struct StoredSections {
    qsizetype days = 0, plan = 0, semesters = 0, grades = 0, exams = 0;
    qsizetype assignments = 0, payments = 0, candidates = 0;
    bool operator==(const StoredSections &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StoredSections. Without it a failed comparison would print raw bytes instead of named counts.
void PrintTo(const StoredSections &s, std::ostream *os)
{
    *os << "{days " << s.days << ", plan " << s.plan << ", semesters " << s.semesters << ", grades " << s.grades
        << ", exams " << s.exams << ", assignments " << s.assignments << ", payments " << s.payments
        << ", candidates " << s.candidates << "}";
}

// The values fill the fields by position, in the order StoredSections declares them. All are
// qsizetype, so two swapped entries would still compile and put counts under the wrong names.
StoredSections storedSections(TimetableSession &session)
{
    return {ownerRows<TimetableDay>(session),     ownerRows<StudyPlanItem>(session),
            ownerRows<CourseSemesterEntity>(session), ownerRows<GradeSubject>(session),
            ownerRows<ExamItem>(session),         ownerRows<GrantAssignment>(session),
            ownerRows<GrantPayment>(session),     ownerRows<GrantCandidate>(session)};
}

// Installs the tasks before the manager starts and blocks until the run is over, so callers can
// check rows and requests right after. Settings, fake routes and provider overrides have to be in
// place before this call.
void runSync(TimetableSession &session)
{
    installAppSyncTasks(*session.container);
    runTask(session.container->read(syncManagerProvider)->syncAllInBackground());
}

// The semester is the last segment, so a test can ask for one semester with the full path or for
// all grades requests with just the leading part.
std::string gradesPath(qint64 semester)
{
    return "/api/ProgressSemestr/GetProgressSemestrWithAtt/" + std::to_string(kStudent) + "/" + std::to_string(semester);
}

std::string examsPath(qint64 semester)
{
    return "/api/Exams/" + std::to_string(kStudent) + "/" + std::to_string(semester);
}

TEST(AppSyncTest, ARunRefreshesEverySectionThatHasARepository)
{
    TimetableSession session;
    // The fake's semester list runs from 1 to 5, so 5 is a semester the student has and the grades
    // and exams requests below must carry it.
    runTask(session.settings().set(setting::lastSelectedSemester, 5));
    // Has to exist before the run starts, otherwise lines logged during the run would be missed.
    const CapturedLog log("kelmor.SyncManager");
    runSync(session);

    QStringList names;
    for (const SyncTask &task : appSyncTasks())
        names << task.name;
    // List equality covers order as well as content, so moving a task in appSyncTasks() fails here
    // too.
    EXPECT_EQ(names, (QStringList{u"Profile"_s, u"Timetable"_s, u"Grants"_s, u"SocialDocs"_s, u"Achievements"_s,
                                  u"StudyPlan"_s, u"Academic"_s, u"MoodleMetadata"_s}));
    const StoredSections stored = storedSections(session);
    EXPECT_EQ(stored.days, 7) << "the week of today";
    EXPECT_GT(stored.plan, 0);
    EXPECT_EQ(stored.semesters, 5);
    EXPECT_GT(stored.grades, 0);
    EXPECT_GT(stored.exams, 0);
    EXPECT_EQ(ownerRows<UserProfile>(session), 1);
    EXPECT_EQ(ownerRows<AchievementDirection>(session), 3) << "the portfolio's directions with their periods";
    EXPECT_EQ(ownerRows<Achievement>(session), 7);
    // The portfolio and the grants both read the ПГАС periods; a read still in flight is
    // shared, so the server sees one request or two.
    const std::size_t periodReads = session.requestsTo("/api/PgasRequest/GetPGASRequestPeriodAndRequest/");
    EXPECT_TRUE(periodReads == 1u || periodReads == 2u) << periodReads;
    EXPECT_EQ(stored.assignments, 4) << "the candidacy is no assignment";
    EXPECT_EQ(stored.payments, 3);
    EXPECT_EQ(stored.candidates, 3) << "one ПГАС period per portfolio direction";
    EXPECT_EQ(session.requestsTo(gradesPath(5)), 1u);
    EXPECT_EQ(session.requestsTo(examsPath(5)), 1u);
    // A section that fails leaves a line in this log, so no lines means none of those failed. The
    // Moodle step is the exception: its failure is silent, as a later test shows.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
}

TEST(AppSyncTest, GradesAndExamsComeForTheSavedSemesterUnlessTheStudentHasNoSuchSemester)
{
    // The rule the rows spell out: a saved semester found in the list is used as it is, one not in
    // the list gives way to the highest listed, and without a usable list the saved one stands. In
    // the last row 9 is not among 2, 8 and 4, so 8 is fetched, which is neither the first nor the
    // last entry.
    const struct {
        const char *name;
        int saved;
        int status;
        std::string semesters; // the answer of the semester list; empty: the fake's own (1 to 5)
        qint64 fetched;
    } cases[] = {
        {"a semester the student has", 3, 200, {}, 3},
        {"a semester beyond the student's", 6, 200, {}, 5},
        {"the semester list fails", 6, 500, R"({"Message":"Ошибка сервера"})", 6},
        {"the semester list is empty", 7, 200, "[]", 7},
        {"an unordered list", 9, 200, R"([{"NumSemestr":2},{"NumSemestr":8},{"NumSemestr":4}])", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each row starts the request counts at zero and drops the route
        // replaced by the row before.
        TimetableSession session;
        runTask(session.settings().set(setting::lastSelectedSemester, c.saved));
        // Rows with an empty body keep the fake's own route, so their status is not used.
        if (!c.semesters.empty()) {
            // The handler gets its own copies, so it does not depend on the loop variable when the
            // server calls it.
            const int status = c.status;
            const std::string body = c.semesters;
            session.service.route("GET", R"(/api/CourseSemestrs/(\d+))",
                                  [status, body](const httplib::Request &, httplib::Response &res) {
                                      sandbox::replyJson(res, status, body);
                                  });
        }
        runSync(session);
        EXPECT_EQ(session.requestsTo(gradesPath(c.fetched)), 1u);
        EXPECT_EQ(session.requestsTo(examsPath(c.fetched)), 1u);
        // Together with the exact path above, a total of one proves that no other semester was
        // asked for.
        EXPECT_EQ(session.requestsTo("/api/ProgressSemestr/"), 1u);
        EXPECT_EQ(session.requestsTo("/api/Exams/"), 1u);
        // Falling back is for the fetch alone: with 6 saved and 5 fetched, the setting still reads
        // 6.
        EXPECT_EQ(session.settings().state().lastSelectedSemester, c.saved) << "the saved choice stays";
    }
}

// Holds answers until the test lets them go (or a generous bound passes).
class Latch {
public:
    // The flag changes under the mutex, so a waiter cannot check it, miss the notification and
    // then sleep. Nothing resets it: once open, later waits return at once.
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // The predicate covers spurious wake-ups and an open() that came first. After 60 seconds it
    // returns as if opened, so a test that stops before open() does not leave the server's
    // handlers blocked for good.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

TEST(AppSyncTest, ALogoutDuringTheRunWritesNothingForTheOldOwner)
{
    TimetableSession session;
    // Shared with the handlers, because this local is destroyed before the session whose server
    // runs them.
    auto latch = std::make_shared<Latch>();
    // The sections that ask the network hold their answers until the logout (the run's three
    // workers reach the timetable, the grants and the plan; the semesters wait behind them).
    // Each answer is one that would be saved; the grants section writes once all three lists are in.
    const struct {
        const char *pattern;
        std::string body;
    } held[] = {
        {R"(/api/Calendar/(\d+)/([^/]+)/([^/]+)(?:/([^/]+))?)", "[]"},
        {R"(/api/BasicStudyPlan/(\d+))", sandbox::readFixture("ardenta/study_plan.json")},
        {R"(/api/CourseSemestrs/(\d+))", sandbox::readFixture("ardenta/course_semesters.json")},
        {R"(/api/Grant/(\d+))", sandbox::readFixture("ardenta/grants.json")},
    };
    for (const auto &route : held) {
        // Copied for the same reason: the held array is gone before the session is.
        const std::string body = route.body;
        session.service.route("GET", route.pattern, [latch, body](const httplib::Request &, httplib::Response &res) {
            latch->wait();
            sandbox::replyJson(res, 200, body);
        });
    }
    installAppSyncTasks(*session.container);
    // A QCoro::Task starts running when it is called, so the requests go out while the test keeps
    // the handle. Waiting for it here would stall, as the answers need the latch.
    QCoro::Task<> run = session.container->read(syncManagerProvider)->syncAllInBackground();
    // The logout must fall while the requests are in flight; going on earlier could log out before
    // a section had started.
    ASSERT_TRUE(runUntil([&] {
        // The run's three workers are all held: the timetable, the grants and the plan.
        return session.requestsTo("/api/Calendar/") == 1 && session.requestsTo("/api/BasicStudyPlan/") == 1
               && session.requestsTo("/api/Grant/" + std::to_string(kStudent)) == 1;
    }));

    // The order matters: with the latch opened first, answers could be saved before the logout and
    // the zero counts below would not hold.
    session.scope().beginLogout();
    latch->open();
    // The run still has to finish after the logout, and only then is it settled what was written.
    runTask(std::move(run));

    EXPECT_EQ(storedSections(session), StoredSections{});
    EXPECT_EQ(session.requestsTo("/api/CourseSemestrs/"), 0u) << "no section starts after the logout";
    EXPECT_EQ(session.requestsTo("/api/ProgressSemestr/"), 0u);
    EXPECT_EQ(session.requestsTo("/api/Exams/"), 0u);
}

// Stands in for the Moodle step and fails each time; the counter proves that the step was reached.
class FailingMoodleMetadata final : public MoodleMetadataSync {
public:
    int calls = 0;
    QCoro::Task<> syncEnrolledCourses(std::function<void()> ensureCurrent) override
    {
        // Counted first, so the call is on record even if ensureCurrent throws.
        ++calls;
        ensureCurrent();
        throw std::runtime_error("Moodle is down");
        // Never reached, but its presence makes the function a coroutine, so the exception travels
        // through the task to whoever awaits it instead of leaving the call itself.
        co_return;
    }
};

TEST(AppSyncTest, TheMoodleStepFailsWithoutALineOrAnError)
{
    TimetableSession session;
    auto moodle = std::make_shared<FailingMoodleMetadata>();
    // Set before the run, so that the sync picks up the failing double.
    session.container->overrideWithValue<MoodleMetadataSync>(moodleMetadataSyncProvider, moodle);
    const CapturedLog log("kelmor.SyncManager");
    runSync(session);
    EXPECT_EQ(moodle->calls, 1);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(storedSections(session).semesters, 5) << "the other sections were refreshed";
}

TEST(AppSyncTest, WithoutAnOpenStoreEverySectionFailsAloneAndTheRunEnds)
{
    TimetableSession session(TimetableSession::Start::brokenStore);
    session.scope().activate(kStudent);
    const CapturedLog log("kelmor.SyncManager");
    runSync(session);
    // Of the eight tasks six log this line, the timetable logs its own kind below, and the Moodle
    // step logs nothing.
    EXPECT_EQ(log.lines().filter(u"Sync failed: runtime_error"_s).size(), 6)
        << "the profile, the portfolio, the grants, the social documents, the study plan and the academic records";
    EXPECT_EQ(log.lines().filter(u"[Timetable] AppError.network"_s).size(), 1);
    // The sections give up before asking the network, so even the timetable's network error comes
    // without a request.
    EXPECT_EQ(session.service.requestCount(), 0u);
}

// The cabinet signs in with the record book of the stored profile, so the profile step
// comes first and a cabinet call after it works.
TEST(AppSyncProfileTest, TheProfileStepStoresTheRecordBookTheCabinetSignsInWith)
{
    kelmor::testing::ProfileSession session;
    const SessionSnapshot snapshot = *session.scope().currentSnapshot();
    const std::shared_ptr<DmrApiClient> cabinet = session.container->read(dmrApiClientProvider);
    // Asked before any sync, while no record book is stored, so the cabinet client has to refuse
    // with the message checked below.
    const auto early = runTask(cabinet->json(snapshot, DmrStudentInfoRepository::kPath));
    ASSERT_TRUE(early.isError());
    // Stops the test here on null, since the next line dereferences the pointer.
    ASSERT_NE(dmrApiException(early.error()), nullptr);
    EXPECT_EQ(dmrApiException(early.error())->message, u"Не найден номер зачётной книжки. Обновите профиль."_s);

    installAppSyncTasks(*session.container);
    runTask(session.container->read(syncManagerProvider)->syncAllInBackground());
    const std::optional<UserProfile> profile = session.stored();
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile->studentNumber, u"22-0417"_s);
    EXPECT_EQ(profile->photoUrl, kelmor::testing::ProfileSession::universityPhoto());

    // The same cabinet that refused before now answers, and the only step in between is the sync
    // run.
    const auto details = runTask(session.container->read(dmrStudentInfoRepositoryProvider)->load());
    ASSERT_TRUE(details.isOk());
    EXPECT_EQ(details.value().funding, u"Бюджет"_s);
    // The count spans the whole test: the refused early call and the successful load together
    // redeem one code.
    EXPECT_EQ(session.cabinet->codesRedeemed(), 1);
    const auto checks = session.identityService.requests();
    // Searched for by path, so the test does not depend on where the check falls among the other
    // identity requests.
    const auto identifier = std::find_if(checks.begin(), checks.end(),
                                         [](const auto &r) { return r.path == "/api/v1/auth/check_identifier"; });
    ASSERT_NE(identifier, checks.end());
}

} // namespace
