// The semester a grades or exams section shows and its refresh, over a real store, real
// settings and the fake university API on loopback.

#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/network/server_reachability.h"
#include "features/grades/grades_controller.h"
#include "features/semesters/semester_choice.h"
#include "sandbox/fixtures.h"

#include "held_answers.h"
#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/demo_student.h"

#include <gtest/gtest.h>

#include <QQuickItem>


using namespace kelmor;
using kelmor::testing::HeldAnswers;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kStudent;

// Tests start from `start`, which takes the test's own arguments, so a body calls it before
// touching `session` or `controller`. Route changes come after it too, since they go to the
// service that the session holds.
class SemesterChoiceTest : public ::testing::Test {
protected:
    // Saves the semester before it builds the controller, so the choice can begin from that
    // setting. Without `saved` the setting stays untouched, and the tests then expect 6.
    void start(TimetableSession::Start how = TimetableSession::Start::signedIn, std::optional<int> saved = {})
    {
        session = std::make_unique<TimetableSession>(how);
        if (saved) {
            ASSERT_TRUE(runTask(session->settings().set(setting::lastSelectedSemester, *saved)));
        }
        controller = std::make_unique<GradesController>(*session->container);
    }

    // Releases the users before what they use: the held answers were built on the session's
    // service and the controller on its container, so the session goes last. The table test also
    // calls this between its cases; resetting an empty pointer does nothing.
    void TearDown() override
    {
        held.clear();
        controller.reset();
        harness.reset();
        session.reset();
    }

    SemesterChoice &choice() { return *controller->semester(); }
    // Reads the settings rather than the choice, so a test can tell a semester that is only shown
    // from one that was also written.
    int saved() { return session->settings().state().lastSelectedSemester; }
    ServerReachability &reachability() { return session->container->get(serverReachabilityProvider); }

    // Puts the rows straight into the store for the demo student, without a request to the server.
    // An empty list writes nothing.
    void storeSemesters(std::initializer_list<qint64> numbers)
    {
        for (qint64 n : numbers) {
            CourseSemesterEntity row;
            row.ownerStudentId = kelmor::testing::ownerOf(kStudent);
            row.numSemester = n;
            session->put(row);
        }
    }

    // The semester list the server answers, instead of the fake's own.
    void answerSemesters(int status, std::string body)
    {
        // The handler captures copies and nothing of the fixture, because it runs later, when a
        // request arrives, after this method has returned.
        auto fake = session->fake;
        session->service.route("GET", "/api/CourseSemestrs/(\\d+)",
                               [fake, status, body](const httplib::Request &req, httplib::Response &res) {
                                   // When `authorize` returns false the handler adds nothing, so
                                   // the response stays as that call left it.
                                   if (fake->authorize(req, &res))
                                       sandbox::replyJson(res, status, body);
                               });
    }

    // The fake's grade reports, whatever the route answers else.
    sandbox::FakeService::Handler gradeReports()
    {
        auto fake = session->fake;
        return [fake](const httplib::Request &req, httplib::Response &res) {
            if (!fake->authorize(req, &res))
                return;
            // Group 2 is the semester and group 1 the student, so each route given this handler
            // needs two groups. That is why the held routes further down write a fixed semester as
            // `(5)` or `(4)`. A semester other than these two gets an empty list with status 200,
            // a success without rows.
            const std::string semester = req.matches[2];
            sandbox::replyJson(res, 200,
                               semester == "4" || semester == "5"
                                   ? sandbox::readFixture("ardenta/progress_semester_" + semester + ".json")
                                   : std::string("[]"));
        };
    }

    std::size_t gradeRequests(int semester)
    {
        return session->requestsTo("/api/ProgressSemestr/GetProgressSemestrWithAtt/48213/" + std::to_string(semester));
    }

    qsizetype storedGrades(int semester)
    {
        const auto rows =
            session->store().collection<GradeSubject>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(kStudent)).semesterNumberEqualTo(semester).findAll();
        // A failed query gives -1, so it can't pass for an empty store or match an expected row
        // count.
        return rows ? rows.value().size() : -1;
    }

    std::unique_ptr<TimetableSession> session;
    std::unique_ptr<GradesController> controller;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    std::vector<std::unique_ptr<HeldAnswers>> held;
};

TEST_F(SemesterChoiceTest, TheSavedSemesterGivesWayToTheOwnersHighest)
{
    const std::string fiveSemesters = sandbox::readFixture("ardenta/course_semesters.json");
    struct Case {
        const char *name;
        TimetableSession::Start start;
        std::optional<int> saved;
        std::initializer_list<qint64> stored;
        int status;
        std::string served;
        int shown;        // the semester shown at the end
        // -1 stands for no grade request at all.
        int refreshed;    // the semester whose grades were fetched
        bool savedChoice; // the choice was written to the settings
    };
    // In the fourth case the choice starts at 6, the stored semesters 1 and 2 lack it, and the
    // served list holds only 3, so 3 is shown and saved. In the first case the served list is
    // empty and the stored highest, 4, stands.
    const Case cases[] = {
        {"first start: the stored semesters decide", TimetableSession::Start::signedIn, std::nullopt, {1, 2, 3, 4},
         200, "[]", 4, 4, true},
        {"a saved semester the owner has stays", TimetableSession::Start::signedIn, 3, {1, 2, 3, 4}, 200,
         fiveSemesters, 3, 3, false},
        {"then the fetched list decides", TimetableSession::Start::signedIn, 6, {}, 200, fiveSemesters, 5, 5, true},
        {"the fetched list corrects the stored one", TimetableSession::Start::signedIn, 6, {1, 2}, 200,
         R"([{"NumSemestr": 3}])", 3, 3, true},
        {"a failed list leaves the choice", TimetableSession::Start::signedIn, 6, {}, 500, "{}", 6, 6, false},
        {"signed out: nothing to correct", TimetableSession::Start::signedOut, 6, {}, 200, fiveSemesters, 6, -1,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new session, so stored rows, settings and request counts do not carry
        // over.
        TearDown();
        start(c.start, c.saved);
        answerSemesters(c.status, c.served);
        if (c.start == TimetableSession::Start::signedIn)
            storeSemesters(c.stored);
        // Checked before `initialize`, while the stored rows and the served list have not yet
        // corrected anything.
        EXPECT_EQ(choice().selected(), c.saved.value_or(6)) << "first the saved semester";

        runTask(choice().initialize());
        EXPECT_EQ(choice().selected(), c.shown);
        EXPECT_EQ(saved(), c.savedChoice ? c.shown : c.saved.value_or(6));
        EXPECT_FALSE(choice().syncing());
        if (c.refreshed > 0) {
            // The two counts together show that grades are fetched once, for the final semester,
            // and not for one shown on the way there.
            EXPECT_EQ(gradeRequests(c.refreshed), 1u);
            EXPECT_EQ(session->requestsTo("/api/ProgressSemestr/"), 1u) << "no other semester";
        } else {
            // The whole API is counted here, so even the semester list must not be requested.
            EXPECT_EQ(session->requestsTo("/api/"), 0u);
        }
    }
}

// The served list holds 1 and 3 but not 2. If it still corrected the choice after the pick, the
// semester would jump from 2 to 3.
TEST_F(SemesterChoiceTest, APickWhileTheSemestersAreFetchedWins)
{
    start(TimetableSession::Start::signedIn, 6);
    storeSemesters({1, 2, 3});
    auto fake = session->fake;
    held.push_back(std::make_unique<HeldAnswers>(
        session->service, "/api/CourseSemestrs/(\\d+)", [fake](const httplib::Request &req, httplib::Response &res) {
            if (fake->authorize(req, &res))
                sandbox::replyJson(res, 200, R"([{"NumSemestr": 1}, {"NumSemestr": 3}])");
        }));

    QCoro::Task<> initializing = choice().initialize();
    // Once the request has arrived, `initialize` is waiting on the held answer, so the pick below
    // falls in the middle of it.
    ASSERT_TRUE(runUntil([&] { return session->requestsTo("/api/CourseSemestrs/") == 1; }));
    EXPECT_EQ(choice().selected(), 3) << "corrected by the stored semesters";

    choice().pick(2);
    EXPECT_EQ(choice().selected(), 2) << "at once";
    held.front()->release();
    runTask(std::move(initializing));
    // The pick starts work of its own that `initializing` need not cover, so its end is awaited
    // separately.
    ASSERT_TRUE(runUntil([&] { return !choice().syncing(); }));
    EXPECT_EQ(choice().selected(), 2) << "the list lacks 2, yet the pick stands";
    ASSERT_TRUE(runUntil([&] { return saved() == 2; }));
    // More than one request for 2 is allowed; what matters is that 3 is not fetched.
    EXPECT_GE(gradeRequests(2), 1u);
    EXPECT_EQ(gradeRequests(3), 0u);
}

TEST_F(SemesterChoiceTest, OnlyTheLatestRefreshEndsTheBusyState)
{
    start(TimetableSession::Start::signedIn, 4);
    // Both semesters' reports wait until the test lets each through.
    held.push_back(std::make_unique<HeldAnswers>(
        session->service, "/api/ProgressSemestr/GetProgressSemestrWithAtt/(\\d+)/(5)", gradeReports()));
    held.push_back(std::make_unique<HeldAnswers>(
        session->service, "/api/ProgressSemestr/GetProgressSemestrWithAtt/(\\d+)/(4)", gradeReports()));
    // The order of the two insertions decides which is which. The references stay valid because
    // the vector holds pointers to the objects.
    HeldAnswers &fifth = *held[0];
    HeldAnswers &fourth = *held[1];

    // The choice starts at 4, so picking 5 first makes the second pick a real change back.
    choice().pick(5);
    choice().pick(4);
    EXPECT_EQ(choice().selected(), 4);
    EXPECT_TRUE(choice().syncing());
    // Both requests must be at the server first, so that the release order alone decides which
    // answer comes first.
    ASSERT_TRUE(runUntil([&] { return gradeRequests(5) == 1 && gradeRequests(4) == 1; }));

    // Semester 5's answer is saved, but its refresh was overtaken: nothing else changes.
    fifth.release();
    // Waiting for the seven stored rows shows that the overtaken answer was processed, not
    // dropped.
    ASSERT_TRUE(runUntil([&] { return storedGrades(5) == 7; }));
    // Gives late effects of that answer a chance to run; without it the next checks could pass too
    // early.
    kelmor::testing::drainEvents();
    EXPECT_TRUE(choice().syncing());
    EXPECT_TRUE(controller->cards().isEmpty()) << "semester 4 has no rows yet";

    // The newest refresh's own answer ends the busy state.
    fourth.release();
    ASSERT_TRUE(runUntil([&] { return !choice().syncing(); }));
    EXPECT_EQ(storedGrades(4), 4);
    EXPECT_EQ(controller->cards().size(), 4) << "the shown semester's rows";
    ASSERT_TRUE(runUntil([&] { return saved() == 4; }));
}

TEST_F(SemesterChoiceTest, ARefreshReportsToTheServerMarkOrAsksToSignIn)
{
    start();
    // A server failure raises the offline mark once its grace has passed.
    session->service.route("GET", "/api/ProgressSemestr/GetProgressSemestrWithAtt/(\\d+)/(\\d+)",
                           [](const httplib::Request &, httplib::Response &res) {
                               sandbox::replyJson(res, 500, "{}");
                           });
    runTask(choice().triggerSync());
    EXPECT_FALSE(choice().syncing());
    EXPECT_FALSE(reachability().unreachable()) << "not before its grace has passed";
    // The test scheduler moves the time forward, so the grace passes without a real wait.
    session->scheduler->advanceBy(ServerReachability::failureGrace);
    EXPECT_TRUE(reachability().unreachable());

    // A success clears it.
    session->service.route("GET", "/api/ProgressSemestr/GetProgressSemestrWithAtt/(\\d+)/(\\d+)", gradeReports());
    runTask(choice().triggerSync());
    EXPECT_FALSE(reachability().unreachable());

    harness = std::make_unique<kelmor::testing::QmlHarness>();
    ASSERT_NE(harness->load(u"KelmorApp.qml"_s), nullptr) << harness->errors();
    const std::shared_ptr<Navigator> navigator = session->container->read(navigatorProvider);
    // The navigator needs the loaded stack before the refused refresh, which opens the login
    // screen on it.
    navigator->attach(harness->find(u"rootStack"_s));
    EXPECT_EQ(navigator->depth(), 0);

    // A session that ended opens the login screen once; closing it ends the refresh.
    session->fake->refuseAllBearerTokens(true);
    // The task is kept rather than run to its end, because it finishes only after the login screen
    // closes.
    QCoro::Task<> refreshing = choice().triggerSync();
    ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::login; }));
    EXPECT_FALSE(choice().syncing());
    EXPECT_EQ(navigator->depth(), 1);
    // Counted before the pop and including the refused attempt, so an equal count afterwards
    // proves there was no retry.
    const std::size_t asked = session->requestsTo("/api/ProgressSemestr/");
    navigator->pop();
    runTask(std::move(refreshing));
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_EQ(session->requestsTo("/api/ProgressSemestr/"), asked) << "no refresh without a sign-in";
    // The mark was clear after the good refresh, so passing the grace again would reveal one
    // raised by the refused session.
    session->scheduler->advanceBy(ServerReachability::failureGrace);
    EXPECT_FALSE(reachability().unreachable()) << "an expired session is no server failure";
}

} // namespace
