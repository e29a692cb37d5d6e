// The lesson assessments of a term: the stored model first, then the refreshed one, kept
// for ten minutes, dropped on a session change; and the block that shows them.

#include "features/education/education_schema.h"
#include "features/exams/exams_schema.h"
#include "features/profile/profile_schema.h"
#include "features/semesters/semester_schema.h"
#include "features/timetable/lesson_assessment_details_controller.h"
#include "features/timetable/lesson_assessments_provider.h"
#include "features/timetable/timetable_schema.h"

#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/scoped_time_zone.h"
#include "support/looks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <atomic>
#include <future>

using namespace kelmor;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

// The timetable lesson, the plan row and the exam row share this name, and forLesson is asked with
// it. A different spelling in one of them would leave that source out of the result.
const QString kDb = u"Базы данных"_s;
// Matches a calendar request with a numeric id and two or three further path segments, such as the
// term's start and end. The tests register handlers under it to replace the fake's own calendar.
const std::string kCalendar = R"(/api/Calendar/(\d+)/([^/]+)/([^/]+)(?:/([^/]+))?)";

// Stands in for the study plan's and the exams' repositories: counts the calls and, on
// success, saves what such a repository would.
class RecordingRefresh final : public LessonAssessmentRefresh {
public:
    explicit RecordingRefresh(TimetableSession &session)
        : m_session(session)
    {
    }
    // Counts attempts and not successes: it is raised before a failure is chosen, so a refresh
    // that fails is still seen to have been tried.
    int planCalls = 0;
    // Holds the semester of each call in order, so a test sees both how often and for which
    // semester the exams were asked.
    QList<int> examCalls;
    bool planFails = false;
    bool planStale = false; // the session ends during the plan's refresh

    QCoro::Task<Result<QList<StudyPlanItem>, AppError>> syncStudyPlan() override
    {
        ++planCalls;
        // Thrown inside a coroutine, the exception reaches the caller when it awaits the task, not
        // at the call itself. It is tested before planFails and therefore wins if both are set.
        if (planStale)
            throw StaleSessionException();
        // An ordinary failure travels as a result value, and nothing is saved. The provider is
        // thus expected to go on with its stored data, unlike after the exception above.
        if (planFails)
            co_return Result<QList<StudyPlanItem>, AppError>::fail(AppError::network(u"no plan"_s));
        StudyPlanItem row;
        row.ownerStudentId = kelmor::testing::ownerOf(TimetableSession::student);
        row.subjectName = kDb;
        // The row is for semester 5, the one in the profile from SetUp. It names the exam but
        // gives no date, which has to come from the calendar or the exam schedule.
        row.numSemestr = 5;
        row.subjectTypeControlName = u"Экзамен"_s;
        // The row is in the store before the task completes, so whoever awaits it can read the
        // store again straight away.
        m_session.put(row);
        co_return Result<QList<StudyPlanItem>, AppError>::ok({row});
    }

    QCoro::Task<Result<Unit, AppError>> fetchAndSaveExams(int semester) override
    {
        examCalls << semester;
        ExamItem row;
        row.ownerStudentId = kelmor::testing::ownerOf(TimetableSession::student);
        row.workPlanSubjectItemId = 1;
        row.semesterNumber = semester;
        row.subjectName = kDb;
        // This date differs from the calendar's 17 January 2025 on purpose of comparison: the date
        // in the result tells which of the two sources was used.
        row.examDate = DateTime::local(2025, 1, 20, 9, 0);
        m_session.put(row);
        co_return Result<Unit, AppError>::ok(Unit{});
    }

private:
    // Borrowed from the fixture. The recorder may be called as long as that session exists;
    // TearDown ends the stream before it ends the session.
    TimetableSession &m_session;
};

// The tests obtain a key, watch its entry until the stream ends and then look at the recorded
// models, the recorder's calls and the requests that reached the fake service.
class LessonAssessmentsProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<TimetableSession>();
        refresh = std::make_shared<RecordingRefresh>(*session);
        // The override comes before the first entry is created, so that no stream picks up the
        // real repositories for the plan and the exams.
        session->container->overrideWithValue<LessonAssessmentRefresh>(lessonAssessmentRefreshProvider, refresh);
        UserProfile profile;
        profile.ownerStudentId = kelmor::testing::ownerOf(TimetableSession::student);
        profile.studentNumber = u"22-0417"_s;
        // The provider derives the term's semester from this number: the autumn term gives 5, and
        // the exams are then asked for 5.
        profile.semestrNum = 5;
        session->put(profile);
        TimetableDay day;
        day.ownerStudentId = kelmor::testing::ownerOf(TimetableSession::student);
        // The stored day is 14 October, while the fake calendar begins with 18 October. The first
        // day of a model therefore tells whether it came from the store or from the refresh.
        day.dateStr = u"14.10.2024"_s;
        day.weekday = u"понедельник"_s;
        TimetableLesson lesson;
        lesson.subject = kDb;
        lesson.type = u"Лекция"_s;
        day.lessons = {lesson};
        session->put(day);
    }

    void TearDown() override
    {
        // The watcher is released first, then the stream, and the session last, because the
        // subscription and the stream both come from its container.
        subscription.release();
        stream.reset();
        session.reset();
    }

    // The autumn term 2024, in the zone of the test.
    static DateTime autumn() { return DateTime::local(2024, 9, 1); }

    LessonAssessmentsKey key(std::optional<DateTime> start = std::nullopt)
    {
        // The key carries the generation of the session as it is now. After a session change an
        // earlier key no longer fits, and a test has to call key() again.
        const SessionSnapshot snapshot = session->scope().requireSnapshot();
        return {snapshot.generation(), snapshot.owner(), start.value_or(autumn())};
    }

    // Watches the entry of `k`, recording every model it hands out, until it ends.
    void watch(const LessonAssessmentsKey &k)
    {
        // The list starts empty for each watch, so a count of models speaks of one stream even in
        // tests that watch several times.
        models.clear();
        stream = session->container->listen(lessonAssessmentsProvider(k), subscription);
        // The stream is also the context object, so the connection ends with it, and a stream
        // replaced by a later watch no longer adds models through its own lifetime.
        QObject::connect(stream.get(), &LessonAssessmentsStream::changed, stream.get(), [this]() {
            // A notification that changes neither the loading flag nor the days is not recorded.
            // The usual pair is loading with the stored days and then not loading with the
            // refreshed days; a change in the plan or exams alone adds nothing.
            if (stream->value() && (models.isEmpty() || !(models.back().loading == stream->value()->loading
                                                          && models.back().days == stream->value()->days)))
                models << *stream->value();
        });
        // The end may be a success or an error, so callers check the stream's error or the last
        // model. A timeout ends this helper but not the calling test.
        ASSERT_TRUE(runUntil([this] { return stream->hasEnded(); }));
    }

    bool entryExists(const LessonAssessmentsKey &k)
    {
        // An entry may be removed by an event that is still queued. The queue is emptied first, so
        // the answer holds for the settled container.
        kelmor::testing::drainEvents();
        return session->container->exists(lessonAssessmentsProvider(k).name);
    }

    // As the first field it is set before SetUp builds its first date and is undone after the
    // session is gone.
    const test::ScopedTimeZone zone{"Europe/Moscow"};
    std::unique_ptr<TimetableSession> session;
    std::shared_ptr<RecordingRefresh> refresh;
    std::shared_ptr<LessonAssessmentsStream> stream;
    state::ProviderSubscription subscription;
    QList<LessonAssessments> models;
};

TEST_F(LessonAssessmentsProviderTest, TheStoredModelComesFirstThenTheRefreshedOne)
{
    watch(key());
    ASSERT_FALSE(stream->error()) << stream->error()->toStdString();
    // Exactly two models: one from the store before the refresh and one after it. A third would
    // mean that a half-finished refresh had shown other days.
    ASSERT_EQ(models.size(), 2);

    const LessonAssessments &local = models[0];
    EXPECT_TRUE(local.loading);
    EXPECT_EQ(local.termStart, autumn());
    EXPECT_EQ(local.semester, 5);
    ASSERT_EQ(local.days.size(), 1);
    EXPECT_EQ(local.days[0].dateStr.value(), u"14.10.2024"_s);
    // The plan and the exams were never saved, so their lists are empty and not missing. The
    // stored day shows regardless.
    EXPECT_TRUE(local.studyPlan.isEmpty());
    EXPECT_TRUE(local.exams.isEmpty());

    const LessonAssessments &refreshed = models[1];
    EXPECT_FALSE(refreshed.loading);
    EXPECT_FALSE(refreshed.failed);
    EXPECT_EQ(refreshed.days.first().dateStr.value(), u"18.10.2024"_s);
    EXPECT_EQ(refreshed.studyPlan.size(), 1);
    ASSERT_EQ(refreshed.exams.size(), 1);
    EXPECT_EQ(refresh->planCalls, 1);
    EXPECT_EQ(refresh->examCalls, QList<int>{5});
    // The bounds of the term are written as local wall-clock times with a Z after them, with no
    // shift by Moscow's three hours. Midnight of 1 September stays T00:00:00.000Z.
    EXPECT_EQ(session->requestsTo("/api/Calendar/48213/2024-09-01T00:00:00.000Z/2025-01-31T23:59:59.999Z"), 1u);

    // The plan names the exam, the calendar dates it and the checkpoints; the exam
    // schedule's other date loses to the calendar.
    const LessonAssessments::Entries expected{{u"Экзамен"_s, u"17.01.2025 · 09:00"_s},
                                              {u"БРК"_s, u"18.10.2024 · 10:10\n06.12.2024 · 10:10"_s}};
    // Kinds from the plan come first. Several dates of one kind are joined into one text by a line
    // break, the earlier first, so the two checkpoints make a single entry.
    EXPECT_EQ(refreshed.forLesson(kDb, std::nullopt), expected);
}

TEST_F(LessonAssessmentsProviderTest, TheTermsSemesterDecidesWhatIsReadAndWhatIsFetched)
{
    struct Case {
        const char *name;
        // No value means that no profile is stored at all. Zero means a profile whose semester is
        // unusable, so the highest number among the stored semesters is taken: 5 out of 3, 5 and
        // 4.
        std::optional<qint64> profileSemester;
        QList<qint64> semesters;
        DateTime start;
        bool planStored;
        bool examsStored;
        // The semester the model must report; 0 stands for unknown. In that case the plan is still
        // fetched once, but there is no semester to ask the exams for.
        int semester;
        int planCalls;
        QList<int> examCalls;
    };
    // The second row keeps the profile at 5 and moves the start to 1 February 2025, the term
    // after, so 6 is expected for both the model and the exam call.
    const Case cases[] = {
        {"the profile's semester", 5, {}, autumn(), false, false, 5, 1, {5}},
        {"the next term's semester", 5, {}, DateTime::local(2025, 2, 1), false, false, 6, 1, {6}},
        {"the highest stored semester without one in the profile", 0, {3, 5, 4}, autumn(), false, false, 5, 1, {5}},
        {"no semester known: no exams", std::nullopt, {}, autumn(), false, false, 0, 1, {}},
        {"what is stored is not fetched", 5, {}, autumn(), true, true, 5, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins without the rows of the one before. The recorder saves a plan whenever
        // it succeeds, and a leftover plan would make the next case skip the fetch it expects.
        ASSERT_TRUE(session->store().writeTxn([&]() {
            session->store().collection<UserProfile>().clear();
            session->store().collection<CourseSemesterEntity>().clear();
            session->store().collection<StudyPlanItem>().clear();
            session->store().collection<ExamItem>().clear();
        }));
        if (c.profileSemester) {
            UserProfile profile;
            profile.ownerStudentId = kelmor::testing::ownerOf(TimetableSession::student);
            profile.studentNumber = u"22-0417"_s;
            profile.semestrNum = *c.profileSemester;
            session->put(profile);
        }
        for (const qint64 number : c.semesters) {
            CourseSemesterEntity row;
            row.ownerStudentId = kelmor::testing::ownerOf(TimetableSession::student);
            row.numSemester = number;
            session->put(row);
        }
        // The recorder itself fills the store for the cases with stored rows, so those rows have
        // the same form as fetched ones.
        if (c.planStored)
            runTask(refresh->syncStudyPlan());
        if (c.examsStored)
            runTask(refresh->fetchAndSaveExams(c.semester));
        // Filling the store went through the recorder as well. The counts are cleared here, so
        // that what follows counts the provider's calls alone.
        refresh->planCalls = 0;
        refresh->examCalls.clear();
        // Requests add up over the whole session, so each case compares with the count before its
        // own watch.
        const std::size_t calendarBefore = session->requestsTo("/api/Calendar/");

        watch(key(c.start));
        ASSERT_FALSE(models.isEmpty());
        EXPECT_EQ(models.back().semester, c.semester);
        EXPECT_EQ(refresh->planCalls, c.planCalls);
        EXPECT_EQ(refresh->examCalls, c.examCalls);
        EXPECT_EQ(session->requestsTo("/api/Calendar/"), calendarBefore + 1) << "the calendar is always asked";
        // A successful entry is kept, and most cases use the same session and term start and so
        // the same key. Without this the next case would be handed the old result and fetch
        // nothing.
        session->container->invalidate(lessonAssessmentsProvider(key(c.start)));
    }
}

TEST_F(LessonAssessmentsProviderTest, AnEntryLivesTenMinutesUnlessARefreshStepFailed)
{
    const LessonAssessmentsKey k = key();
    watch(k);
    EXPECT_FALSE(models.back().failed);
    subscription.release();
    EXPECT_TRUE(entryExists(k)) << "kept without a watcher";
    // The scheduler's time is moved by hand: one second short of the limit the entry must still
    // exist, and one second later it must be gone. The time counts from the release of the last
    // watcher.
    session->scheduler->advanceBy(LessonAssessmentsStream::keepAliveFor - seconds(1));
    EXPECT_TRUE(entryExists(k));
    session->scheduler->advanceBy(seconds(1));
    EXPECT_FALSE(entryExists(k));

    // A failed step: the local data stays and the entry goes with its last watcher.
    const std::pair<const char *, std::function<void()>> failures[] = {
        {"the plan", [this] { refresh->planFails = true; }},
        {"the calendar",
         [this] {
             refresh->planFails = false;
             // The replaced route stays in the service for the rest of the test, which is why the
             // calendar failure comes last.
             session->service.route("GET", kCalendar, [](const httplib::Request &, httplib::Response &res) {
                 sandbox::replyJson(res, 500, R"({"Message":"boom"})");
             });
         }},
    };
    for (const auto &[name, fail] : failures) {
        SCOPED_TRACE(name);
        // A stored plan is not fetched, and the first watch has saved one. It is removed so that
        // the plan step really runs and can fail.
        ASSERT_TRUE(session->store().writeTxn([&]() { session->store().collection<StudyPlanItem>().clear(); }));
        fail();
        watch(k);
        // A failed step does not end the stream with an error. It still hands out a second model,
        // no longer loading and marked as failed.
        ASSERT_EQ(models.size(), 2);
        EXPECT_TRUE(models.back().failed);
        EXPECT_FALSE(models.back().loading);
        subscription.release();
        // No time is advanced here: without the keep-alive the entry goes as soon as its watcher
        // does, so the next opening tries again and does not show the failure for ten minutes.
        EXPECT_FALSE(entryExists(k));
    }
    // After the loop the models are those of the calendar failure, so the first and the last hold
    // the days as they were in the store.
    EXPECT_EQ(models.back().days, models.front().days) << "the stored days stay when the calendar fails";
}

TEST_F(LessonAssessmentsProviderTest, ASessionChangeEndsOrDropsTheEntry)
{
    // A key of another session ends without a value.
    LessonAssessmentsKey old = key();
    // One generation back stands for a key left over from an earlier session. The stream ends
    // quietly: no model, no error and no request in the name of the wrong session.
    old.generation -= 1;
    watch(old);
    EXPECT_TRUE(models.isEmpty());
    EXPECT_FALSE(stream->error());
    EXPECT_EQ(session->requestsTo("/api/Calendar/"), 0u);

    // Any change of the session drops a live entry.
    const LessonAssessmentsKey k = key();
    watch(k);
    subscription.release();
    EXPECT_TRUE(entryExists(k));
    // The same student is activated again, and still the entry goes. The session's generation
    // decides and not the owner, and the keep-alive does not protect the entry.
    session->scope().activate(TimetableSession::student);
    EXPECT_FALSE(entryExists(k));

    // A change during the refresh ends the stream with the stale session; the stored
    // model was handed out before.
    std::promise<void> release;
    // A shared future can be copied into the handler, which must be copyable, and can be waited on
    // by more than one request. If the test stops early, the promise is destroyed, which also
    // wakes the waiting handler.
    std::shared_future<void> released = release.get_future().share();
    session->service.route("GET", kCalendar, [released](const httplib::Request &, httplib::Response &res) {
        released.wait();
        sandbox::replyJson(res, 200, "[]");
    });
    const std::size_t before = session->service.requestCount();
    // Taken after the activation above, so it belongs to the running session. With `k` the stream
    // would end at once, as in the first part.
    const LessonAssessmentsKey current = key();
    // Listens directly and not through watch(), which waits for the stream to end. Here the end
    // cannot come before the held answer is released further down.
    stream = session->container->listen(lessonAssessmentsProvider(current), subscription);
    // Once the calendar request has arrived the refresh is under way, and the stored model must
    // already be there although the answer is held.
    ASSERT_TRUE(runUntil([&] { return session->service.requestCount() > before; }));
    ASSERT_TRUE(stream->value().has_value());
    EXPECT_TRUE(stream->value()->loading);
    // The session changes before the answer is let through, so the refresh finds out on its return
    // that it works for a session that is over.
    session->scope().activate(TimetableSession::student);
    release.set_value();
    ASSERT_TRUE(runUntil([this] { return stream->hasEnded(); }));
    ASSERT_TRUE(stream->error().has_value());
    EXPECT_TRUE(stream->error()->startsWith(u"StaleSessionException"_s)) << stream->error()->toStdString();
    // The error does not erase the last value: the stored model stays, with its loading flag still
    // set. Readers must not take that flag alone as a sign of work in progress.
    EXPECT_TRUE(stream->value()->loading);
}

// The block of the lesson sheet, offscreen.
class LessonAssessmentDetailsTest : public LessonAssessmentsProviderTest {
protected:
    void show(const QString &subject, bool dark = false, bool terminal = false, int width = 480)
    {
        // The scene is bound to the controller, so the old window goes before the controller is
        // replaced. This lets a test call show() repeatedly.
        harness.reset();
        // 14 October 2024 lies in the autumn term, so the controller uses the entry that key()
        // names. The tests rely on this when they invalidate that entry.
        controller = std::make_unique<LessonAssessmentDetailsController>(
            *session->container, subject, DateTime::local(2024, 10, 14), std::nullopt);
        harness = std::make_unique<kelmor::testing::QmlHarness>(width, 420);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/LessonAssessmentsHost.qml"))
                .toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(state::cppOwned(controller.get()))},
             {u"dark"_s, dark},
             {u"terminal"_s, terminal}});
        ASSERT_NE(root, nullptr) << harness->errors();
    }

    void settle()
    {
        // Waits for the refresh and then draws a frame, so that visibility and sizes match the
        // final state. A controller that is not busy yet passes at once.
        ASSERT_TRUE(runUntil([this] { return !controller->busy(); }));
        (void)harness->grab();
    }

    // Expects the item to exist. Where a part may be absent, shows() is the one to ask, as it
    // answers false for a missing item.
    QString text(const QString &name) { return harness->find(name)->property("text").toString(); }
    bool shows(const QString &name)
    {
        QQuickItem *item = harness->find(name);
        return item && item->isVisible();
    }

    void TearDown() override
    {
        // The window reads the controller and the controller watches an entry of the session's
        // container, so they are taken down in that order before the base class ends the session.
        harness.reset();
        controller.reset();
        LessonAssessmentsProviderTest::TearDown();
    }

    std::unique_ptr<LessonAssessmentDetailsController> controller;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
};

TEST_F(LessonAssessmentDetailsTest, TheBlockShowsTheKindsTheirDatesAndTheRetry)
{
    show(kDb);
    // Checked before the event loop has run, so the block reports work from the start and does not
    // flash its empty state.
    EXPECT_TRUE(controller->busy());
    (void)harness->grab();
    EXPECT_TRUE(shows(u"assessmentProgress"_s));
    settle();
    EXPECT_EQ(text(u"assessmentTitle"_s), u"Контроль по дисциплине"_s);
    EXPECT_FALSE(shows(u"assessmentProgress"_s));
    EXPECT_FALSE(shows(u"assessmentNone"_s));
    EXPECT_FALSE(shows(u"assessmentFailure"_s));
    EXPECT_EQ(text(u"assessmentKind0"_s), u"Экзамен"_s);
    EXPECT_EQ(text(u"assessmentDates0"_s), u"17.01.2025 · 09:00"_s);
    EXPECT_EQ(text(u"assessmentKind1"_s), u"БРК"_s);
    EXPECT_EQ(text(u"assessmentDates1"_s), u"18.10.2024 · 10:10\n06.12.2024 · 10:10"_s);

    // A subject without any form of control.
    show(u"Кураторский час"_s);
    settle();
    EXPECT_TRUE(shows(u"assessmentNone"_s));
    EXPECT_EQ(text(u"assessmentNone"_s), u"Форма контроля —"_s);

    // A failed refresh offers another try, which loads the entry anew.
    session->container->invalidate(lessonAssessmentsProvider(key()));
    // The flag is written by the test and read by the handler on the server's side, hence atomic.
    // It is shared because the handler stays registered after this test's locals are gone.
    auto failing = std::make_shared<std::atomic<bool>>(true);
    session->service.route("GET", kCalendar, [failing](const httplib::Request &, httplib::Response &res) {
        if (*failing)
            return sandbox::replyJson(res, 500, R"({"Message":"boom"})");
        // An empty calendar is a valid answer and not a failure. It takes away the dates known
        // from the calendar, so the exam falls back to the schedule's 20 January.
        sandbox::replyJson(res, 200, "[]");
    });
    show(kDb);
    settle();
    ASSERT_TRUE(shows(u"assessmentFailure"_s));
    EXPECT_EQ(text(u"assessmentFailureText"_s), u"Не удалось обновить данные"_s);
    EXPECT_EQ(text(u"assessmentRetry"_s), u"Повторить"_s);
    EXPECT_EQ(text(u"assessmentKind0"_s), u"Экзамен"_s) << "the stored data still shows";
    kelmor::testing::keepScreenshot(harness->grab(), u"lesson-assessments-failed"_s);
    *failing = false;
    const std::size_t before = session->requestsTo("/api/Calendar/");
    QQuickItem *retry = harness->find(u"assessmentRetry"_s);
    // The click needs window coordinates, so the middle of the button is mapped from its own
    // coordinates to the scene.
    QTest::mouseClick(&harness->window(), Qt::LeftButton, {},
                      retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2)).toPoint());
    // Right after the click the controller may not be busy yet, and settle() would return on the
    // old state. Waiting for one more calendar request makes sure that the new try has begun.
    ASSERT_TRUE(runUntil([&] { return session->requestsTo("/api/Calendar/") > before; }));
    settle();
    EXPECT_FALSE(shows(u"assessmentFailure"_s));
    // Without calendar dates the exam schedule's date is the exam's.
    EXPECT_EQ(text(u"assessmentDates0"_s), u"20.01.2025 · 09:00"_s);
}

TEST_F(LessonAssessmentDetailsTest, AStreamThatEndsStaleWhileLoadingLeavesTheBlockIdle)
{
    // The stored model (still loading) is the latest value when the stream fails.
    refresh->planStale = true;
    show(kDb);
    // Waits for the failure and not for idleness, since idleness is what the test is about to
    // check.
    ASSERT_TRUE(runUntil([this] { return controller->failed(); }));
    (void)harness->grab();
    // The last model still says that it is loading. The end of the stream must outweigh that flag,
    // or the progress bar would run forever.
    EXPECT_FALSE(controller->busy());
    EXPECT_FALSE(shows(u"assessmentProgress"_s));
    EXPECT_TRUE(shows(u"assessmentFailure"_s));
    EXPECT_TRUE(shows(u"assessmentNone"_s)) << "nothing stored names a form of control yet";
}

TEST_F(LessonAssessmentDetailsTest, WithoutASessionTheBlockIsEmpty)
{
    // The logout begins before the controller is created, so there is no session to make a key
    // from. The whole block stays hidden and no calendar request goes out.
    session->scope().beginLogout();
    show(kDb);
    (void)harness->grab();
    EXPECT_FALSE(controller->present());
    EXPECT_FALSE(shows(u"lessonAssessmentDetails"_s));
    EXPECT_EQ(session->requestsTo("/api/Calendar/"), 0u);
}

TEST_F(LessonAssessmentDetailsTest, LooksRightInEveryPalette)
{
    struct Look {
        const char *name;
        bool dark;
        bool terminal;
        // The narrow and the wide width bring out the two arrangements of a kind and its dates.
        int width;
    };
    for (const Look look : {Look{"light-narrow", false, false, 360}, Look{"dark-wide", true, false, 900},
                            Look{"terminal-narrow", true, true, 360}, Look{"light-wide", false, false, 900}}) {
        SCOPED_TRACE(look.name);
        // The first look loads the entry, and the later ones find it kept, so the block is the
        // same in each look apart from colours and width.
        show(kDb, look.dark, look.terminal, look.width);
        settle();
        // The kind and its dates share a line when they fit and stack when they do not.
        QQuickItem *kind = harness->find(u"assessmentKind1"_s);
        QQuickItem *dates = harness->find(u"assessmentDates1"_s);
        ASSERT_TRUE(kind && dates);
        // Holds for both arrangements: side by side the two lines of dates reach at least as low
        // as the one-line kind, and stacked they lie below it. Dates placed above their kind would
        // fail.
        EXPECT_LE(kind->mapToScene({}).y() + kind->height(), dates->mapToScene({}).y() + dates->height());
        const QImage image = harness->grab();
        ASSERT_FALSE(image.isNull());
        kelmor::testing::keepScreenshot(image, u"lesson-assessments-"_s + QLatin1String(look.name));
    }
}

} // namespace
