// The live teacher repository's university side over loopback HTTP: sign-in, the shared
// token refresh, the week and exam reads, the session map and disposal.

#include "support/scoped_time_zone.h"
#include "teacher_app/teacher_live_test_support.h"

#include <QCoreApplication>

namespace kelmor::teacher::test {
namespace {

using sandbox::ArdentaFake;
using Json = nlohmann::ordered_json;

// Expected when the refresh itself worked but the read sent again was still answered 401. The next
// constant is for a refresh that gave no new access token. Both cases leave the session expired,
// so the text is what tells them apart.
const QString kExpired = QStringLiteral("Вход ЛАРИ истёк. Сохранённые данные доступны; войдите снова для обновления.");
const QString kRefreshRefused = QStringLiteral("Нужно войти снова. Сохранённые данные доступны.");
// The path the repository builds for person 30577 and the week starting on 13 October 2025. It
// must match the date passed to timetable() in the refresh outcome test, because that test holds
// this path and waits until a request to it is logged; with another date the wait would not end.
const std::string kWeekPath = "/api/Calendar/GetPersonCalendar/30577/2025-10-13T00:00:00/2025-10-19T23:59:59";
const QString kReplaced = QStringLiteral("Подключение ЭОС закрыто или заменено новой попыткой.");

// Two reads started together and awaited together.
template <typename A, typename B>
QCoro::Task<std::pair<A, B>> both(QCoro::Task<A> first, QCoro::Task<B> second)
{
    // QCoro tasks start running when they are called, so both requests are already under way
    // before this body begins. Awaiting them in turn only orders the collection of results. The
    // shared refresh test depends on this overlap.
    A a = co_await std::move(first);
    B b = co_await std::move(second);
    co_return std::make_pair(std::move(a), std::move(b));
}

class LiveTeacherSessionTest : public LiveTeacherTest {};

TEST_F(LiveTeacherSessionTest, TheDemoTeacherSignsInAndReadsHisWeekExamsCoursesAndSubmissions)
{
    auto repo = repository();
    const auto profiles = runTask(repo->login(testing::kTeacherLogin, testing::kTeacherPassword));
    // value() is only meaningful on a successful result, so each read is asserted before its value
    // is used. The size is asserted too wherever elements are then indexed.
    ASSERT_TRUE(profiles.isOk()) << describe(profiles.error());
    ASSERT_EQ(profiles.value().size(), 2u);
    EXPECT_EQ(profiles.value()[0].personId, testing::kTeacherPerson);
    EXPECT_EQ(profiles.value()[1].personId, testing::kTeacherSecondPerson);
    EXPECT_TRUE(repo->hasUniversitySession());
    EXPECT_TRUE(repo->moodleConnected());
    EXPECT_EQ(repo->moodleUserId(), testing::kTeacherMoodleUser);
    EXPECT_EQ(repo->moodleIssue(), std::nullopt);
    EXPECT_EQ(repo->displayName(), QStringLiteral("Сергей Петров"));

    // A teaching week of the autumn term: lectures, labs of both subgroups, an untimed event.
    const auto week = runTask(repo->timetable(testing::kTeacherPerson, QDate(2025, 10, 13)));
    ASSERT_TRUE(week.isOk()) << describe(week.error());
    QStringList titles;
    for (const TeacherLesson &lesson : week.value())
        titles.append(lesson.title);
    EXPECT_TRUE(titles.contains(QStringLiteral("Проектирование алгоритмов")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Консультации по курсовым работам")));
    EXPECT_GE(week.value().size(), 4u);

    // The year argument is not the calendar year of the results: the exam time test below makes
    // the same call with 2025 and expects dates in January 2026.
    const auto exams = runTask(repo->exams(testing::kTeacherPerson, 2025));
    ASSERT_TRUE(exams.isOk()) << describe(exams.error());
    EXPECT_EQ(exams.value().size(), 4u);

    const auto courses = runTask(repo->courses());
    ASSERT_TRUE(courses.isOk()) << describe(courses.error());
    ASSERT_EQ(courses.value().size(), 2u);
    EXPECT_EQ(courses.value()[0].id, testing::kTeacherCourse);

    const auto submissions = runTask(repo->submissions(testing::kTeacherLab));
    ASSERT_TRUE(submissions.isOk()) << describe(submissions.error());
    std::vector<SubmissionReviewState> states;
    for (const TeachingSubmission &submission : submissions.value())
        states.push_back(submission.reviewState());
    // The whole vector is compared, so the number of submissions and their order matter as well as
    // the states. A change to the fake's submissions for this lab has to be mirrored here.
    EXPECT_EQ(states, (std::vector<SubmissionReviewState>{
                          SubmissionReviewState::needsReview, SubmissionReviewState::inProgress,
                          SubmissionReviewState::awaitingRelease, SubmissionReviewState::graded,
                          SubmissionReviewState::notSubmitted, SubmissionReviewState::notSubmitted}));
}

TEST_F(LiveTeacherSessionTest, OnlyProfilesWithAPersonIdCountAndNoneLeftRefusesTheSignIn)
{
    // A profile counts only when its id is above zero, and the key is accepted as PersonId or
    // personId. In the mixed row 0 and -4 are dropped, and 30577 and 30578 remain in the order of
    // the answer.
    const struct {
        const char *name;
        const char *answer;
        std::vector<qint64> kept; // empty: the sign-in is refused
    } cases[] = {
        {"mixed", R"([{"PersonId":0},{"PersonId":30577,"Login":"a"},{"PersonId":-4},{"personId":30578}])", {30577, 30578}},
        {"none above zero", R"([{"PersonId":0},{"PersonId":-1}])", {}},
        {"empty", "[]", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ardenta->answerWith("GET", "/api/Person/GetProfiles", ArdentaFake::Answer::of(200, c.answer));
        auto repo = repository();
        const auto profiles = runTask(repo->login(testing::kTeacherLogin, testing::kTeacherPassword));
        if (c.kept.empty()) {
            ASSERT_TRUE(profiles.isError());
            EXPECT_TRUE(isApiFailure(profiles.error(), ApiFailureKind::forbidden,
                                     QStringLiteral("У аккаунта нет профиля сотрудника ЛАРИ.")));
            // login() reads the profiles as part of signing in, so this refusal comes late in the
            // attempt. It must still leave neither a university session nor a Moodle connection
            // behind.
            EXPECT_FALSE(repo->hasUniversitySession());
            EXPECT_FALSE(repo->moodleConnected());
            continue;
        }
        ASSERT_TRUE(profiles.isOk()) << describe(profiles.error());
        std::vector<qint64> ids;
        for (const TeacherProfile &profile : profiles.value())
            ids.push_back(profile.personId);
        EXPECT_EQ(ids, c.kept);
    }
}

TEST_F(LiveTeacherSessionTest, TheSignInRefusalsCarryTheirTexts)
{
    // Each row breaks the sign-in answer in a different way: its status, a missing AccessToken in
    // a 200, a redirect, and a body that is not JSON. The 401 row carries its own Message, yet the
    // expected text is the repository's fixed one, so the server's wording is not passed on.
    const struct {
        const char *name;
        ArdentaFake::Answer answer;
        ApiFailureKind kind;
        QString message;
    } cases[] = {
        {"wrong password", ArdentaFake::Answer::of(401, R"({"Message":"Неверный логин или пароль"})"),
         ApiFailureKind::unauthorized, QStringLiteral("Требуется повторная авторизация.")},
        {"no access token", ArdentaFake::Answer::of(200, R"({"RefreshToken":"r"})"), ApiFailureKind::unauthorized,
         QStringLiteral("ЛАРИ не подтвердил вход.")},
        {"redirect", ArdentaFake::Answer::redirect("http://127.0.0.9/elsewhere"), ApiFailureKind::contract,
         QStringLiteral("Неожиданный HTTP-ответ.")},
        {"not JSON", ArdentaFake::Answer::of(200, "<html>", "text/html"), ApiFailureKind::contract,
         QStringLiteral("Ответ сервера не соответствует ожидаемому контракту.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ardenta->answerSignInWith(c.answer);
        auto repo = repository();
        // A distinctive password makes a leak visible: the check below searches the error's full
        // text for it, so a request body or credentials copied into the error would fail the test.
        const auto profiles = runTask(repo->login(testing::kTeacherLogin, QStringLiteral("secret-password")));
        ASSERT_TRUE(profiles.isError());
        EXPECT_TRUE(isApiFailure(profiles.error(), c.kind, c.message));
        EXPECT_FALSE(profiles.error().toString().contains(QStringLiteral("secret-password")));
        EXPECT_FALSE(repo->hasUniversitySession());
    }
}

TEST_F(LiveTeacherSessionTest, ConcurrentExpiredReadsShareOneRefreshAndAreEachSentAgainOnce)
{
    auto repo = signedIn();
    ardenta->expireAccessTokens();
    // Attempts are compared with this earlier count, so only a refresh caused by the two reads
    // below is measured.
    const int refreshesBefore = ardenta->refreshAttempts();
    const auto [week, exams] = runTask(both(repo->timetable(testing::kTeacherPerson, QDate(2025, 10, 13)),
                                            repo->exams(testing::kTeacherPerson, 2025)));
    ASSERT_TRUE(week.isOk()) << describe(week.error());
    ASSERT_TRUE(exams.isOk()) << describe(exams.error());
    EXPECT_EQ(ardenta->refreshAttempts() - refreshesBefore, 1);
    // Two requests are the first one, refused because its token had expired, and one repeat with
    // the refreshed token. A third would mean the read was retried more than once.
    EXPECT_EQ(ardentaRequestsTo("/api/Exams/GetPersonExams/30577/2025"), 2u);
    EXPECT_FALSE(repo->expired());
}

TEST_F(LiveTeacherSessionTest, AReadWhoseTokenWasAlreadyReplacedRetriesWithoutARefreshOfItsOwn)
{
    auto repo = signedIn();
    ardenta->expireAccessTokens();
    const std::string held = "/api/Exams/GetPersonExams/30577/2025";
    ardenta->holdPath(held);
    // Sent with the old token, answered only after another read has refreshed it.
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> late = repo->exams(testing::kTeacherPerson, 2025);
    // This read meets the expired token first and performs the one refresh. The exam read is still
    // held at that point, so its 401 arrives when the repository already has a newer token than
    // the one it was sent with.
    const auto week = runTask(repo->timetable(testing::kTeacherPerson, QDate(2025, 10, 13)));
    ASSERT_TRUE(week.isOk()) << describe(week.error());
    EXPECT_EQ(ardenta->refreshAttempts(), 1);
    ardenta->releasePath(held);
    const auto exams = runTask(std::move(late));
    ASSERT_TRUE(exams.isOk()) << describe(exams.error());
    // The count stays at 1 because the late read only has to be repeated with the current token.
    // Refreshing again here would replace a token that had just been obtained.
    EXPECT_EQ(ardenta->refreshAttempts(), 1);
    EXPECT_EQ(ardentaRequestsTo(held), 2u);
}

TEST_F(LiveTeacherSessionTest, TheRefreshOutcomesDecideTheExpiryAndWhatIsKept)
{
    enum class Steer { refuse, noToken, refuseAgain, serverDown };
    // The two flags show what each outcome leaves behind. A refresh that yields no token expires
    // the session and drops the refresh token. A second 401 after a good refresh expires it but
    // keeps the token. A network failure changes neither, so an outage does not end the session.
    const struct {
        const char *name;
        Steer steer;
        ApiFailureKind kind;
        QString message;
        bool expired;
        bool refreshKept;
    } cases[] = {
        {"refused", Steer::refuse, ApiFailureKind::unauthorized, kRefreshRefused, true, false},
        {"200 without a token", Steer::noToken, ApiFailureKind::unauthorized, kRefreshRefused, true, false},
        {"401 again after the refresh", Steer::refuseAgain, ApiFailureKind::unauthorized, kExpired, true, true},
        // Last: the service stops once the read has been answered 401.
        {"network failure", Steer::serverDown, ApiFailureKind::network, QStringLiteral("Не удалось подключиться к серверу."),
         false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake clears what the previous case set up, such as the replaced refresh route or
        // the refusal of all bearer tokens. It has to be in place before signedIn(), which obtains
        // its tokens from it.
        ardenta = ArdentaFake::install(ardentaService); // the routes afresh
        auto repo = signedIn();
        std::vector<Json> told;
        // The listener is attached after the sign-in, so it collects only the session maps
        // reported from here on. It answers ok so that a failure to store the session plays no
        // part in the outcome.
        repo->setSessionListener([&told](Json session) -> QCoro::Task<TeacherResult<std::monostate>> {
            told.push_back(session);
            co_return TeacherResult<std::monostate>::ok();
        });
        ardenta->expireAccessTokens();
        switch (c.steer) {
        case Steer::refuse:
            ardenta->revokeRefreshTokens();
            break;
        case Steer::noToken:
            ardentaService.route("POST", "/api/Auth/RefreshToken", [](const httplib::Request &, httplib::Response &res) {
                sandbox::replyJson(res, 200, R"({"RefreshToken":"only-this"})");
            });
            break;
        case Steer::refuseAgain:
            // The refresh still succeeds here, but the new access token is refused like the old
            // one, which leads to the second 401.
            ardenta->refuseAllBearerTokens(true);
            break;
        case Steer::serverDown:
            // Holding the read keeps its 401 back until the service is stopped, so that the
            // refresh which follows finds nothing to connect to.
            ardenta->holdPath(kWeekPath);
            break;
        }
        // The service's request log outlives the cases, which all read this week.
        const std::size_t weekReads = ardentaRequestsTo(kWeekPath);
        QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> reading =
            repo->timetable(testing::kTeacherPerson, QDate(2025, 10, 13));
        if (c.steer == Steer::serverDown) {
            // Running the Qt event loop lets the client send its request, and the loop ends once
            // the service has logged it. Stopping earlier could make the read itself fail to
            // connect, and the refresh path would not be exercised.
            while (ardentaRequestsTo(kWeekPath) == weekReads)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            ardentaService.stop(); // answers the held read (401) and refuses what follows
        }
        const auto week = runTask(std::move(reading));
        ASSERT_TRUE(week.isError());
        EXPECT_TRUE(isApiFailure(week.error(), c.kind, c.message));
        EXPECT_EQ(repo->expired(), c.expired);
        EXPECT_TRUE(repo->hasUniversitySession()); // the access token is kept either way
        const Json session = repo->sessionSnapshot();
        // Indexing a const JSON object requires the key to exist, so the snapshot must carry
        // "refresh" even after the token is dropped, with a value that is not a string.
        EXPECT_EQ(session["refresh"].is_string(), c.refreshKept);
        EXPECT_EQ(session["expired"], c.expired);
        if (c.expired) {
            // The last map reported must already show the expiry, so that whoever stores it does
            // not keep a session that still looks valid. The list is checked first because back()
            // on an empty vector is undefined.
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(told.back()["expired"], true);
        }
    }
}

TEST_F(LiveTeacherSessionTest, ASignInReplacedOrClosedWhileItWaitsFails)
{
    enum class Replace { login, moodleToken, dispose };
    const struct {
        const char *name;
        Replace by;
    } cases[] = {{"a newer sign-in", Replace::login}, {"a Moodle token connection", Replace::moodleToken},
                 {"dispose", Replace::dispose}};
    const std::string held = "/api/Person/GetProfiles";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = repository();
        // Holding the profile read stops the first sign-in midway, after its sign-in request has
        // been answered. That leaves a window in which another call can replace it.
        ardenta->holdPath(held);
        QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> first =
            repo->login(testing::kTeacherLogin, testing::kTeacherPassword);
        switch (c.by) {
        case Replace::login: {
            // The second sign-in is made to fail, which shows that starting a newer attempt is
            // enough to replace the older one. The 401 also ends it before the profile read, which
            // is still held and would keep it waiting.
            ardenta->answerSignInWith(ArdentaFake::Answer::of(401, "{}"));
            const auto second = runTask(repo->login(testing::kTeacherLogin, QStringLiteral("wrong")));
            EXPECT_TRUE(second.isError());
            // Clearing the override brings back the normal sign-in answer, which the remaining
            // cases need for their first attempt to reach the held profile read.
            ardenta->answerSignInWith(std::nullopt);
            break;
        }
        case Replace::moodleToken: {
            // The token with a blank is rejected, yet the attempt still replaces the waiting
            // sign-in, just as the failed sign-in does above.
            const auto connected = runTask(repo->connectMoodleToken(QStringLiteral("has a blank")));
            EXPECT_TRUE(connected.isError());
            break;
        }
        case Replace::dispose:
            repo->dispose();
            break;
        }
        ardenta->releasePath(held);
        const auto outcome = runTask(std::move(first));
        ASSERT_TRUE(outcome.isError());
        // The late profile answer is a good one, so the failure comes from the repository noticing
        // that the attempt is no longer current. It is therefore a local state error and not an
        // API failure.
        EXPECT_TRUE(outcome.error().is(TeacherLocalError::Kind::state)) << describe(outcome.error());
        EXPECT_EQ(outcome.error().message(), kReplaced);
        EXPECT_FALSE(repo->moodleConnected());
    }
}

TEST_F(LiveTeacherSessionTest, DisposeDuringAReadFailsItAndRefusesALaterSignIn)
{
    auto repo = signedIn();
    const std::string held = "/api/Exams/GetPersonExams/30577/2025";
    ardenta->holdPath(held);
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> reading = repo->exams(testing::kTeacherPerson, 2025);
    repo->dispose();
    ardenta->releasePath(held);
    const auto exams = runTask(std::move(reading));
    ASSERT_TRUE(exams.isError());
    // A read cut off by dispose() reports a contract failure from the API layer, whereas a sign-in
    // cut off the same way reports a local state error. Callers that tell the two apart depend on
    // this.
    EXPECT_TRUE(isApiFailure(exams.error(), ApiFailureKind::contract,
                             QStringLiteral("Ответ сервера не соответствует ожидаемому контракту.")));
    EXPECT_FALSE(repo->hasUniversitySession());
    EXPECT_FALSE(repo->moodleConnected());
    // Disposal is final: correct credentials do not reopen the repository, and a new sign-in is
    // refused with its own text.
    const auto again = runTask(repo->login(testing::kTeacherLogin, testing::kTeacherPassword));
    ASSERT_TRUE(again.isError());
    EXPECT_EQ(again.error().message(), QStringLiteral("Репозиторий закрыт."));
}

TEST_F(LiveTeacherSessionTest, AWeekAsksForSevenCalendarDatesWhateverTheZoneAndTheHour)
{
    // The range must come from calendar dates, not from instants or 24-hour steps. In New York,
    // 23:59 on 2 March is already 3 March in UTC. Summer time also starts there on 8 March, so
    // seven times 24 hours from midnight on the 2nd ends at 01:00 on the 9th, one date too far.
    const struct {
        const char *zone;
        int year, month, day, hour, minute; // local, late in the evening
        const char *path;
    } cases[] = {
        {"UTC", 2025, 10, 13, 23, 30, "/api/Calendar/GetPersonCalendar/30577/2025-10-13T00:00:00/2025-10-19T23:59:59"},
        // Summer time ends on 26 October: the week still ends on the seventh date.
        {"Europe/Berlin", 2025, 10, 20, 23, 30,
         "/api/Calendar/GetPersonCalendar/30577/2025-10-20T00:00:00/2025-10-26T23:59:59"},
        {"America/New_York", 2026, 3, 2, 23, 59,
         "/api/Calendar/GetPersonCalendar/30577/2026-03-02T00:00:00/2026-03-08T23:59:59"},
    };
    auto repo = signedIn();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        // The zone has to be set before DateTime::local() is called, so that the late evening hour
        // is interpreted in it. It applies to this iteration only.
        const kelmor::test::ScopedTimeZone zone(c.zone);
        const DateTime local = DateTime::local(c.year, c.month, c.day, c.hour, c.minute);
        const auto week = runTask(repo->timetable(testing::kTeacherPerson, QDate(local.year(), local.month(), local.day())));
        ASSERT_TRUE(week.isOk()) << describe(week.error());
        // The three paths differ, so each is expected exactly once without subtracting an earlier
        // count.
        EXPECT_EQ(ardentaRequestsTo(c.path), 1u);
    }
}

TEST_F(LiveTeacherSessionTest, ExamTimesWithAZoneBecomeMoscowWallClockOthersStayAsWritten)
{
    // A zone far from Moscow exposes any use of the machine's clock: 07:00Z must become 10:00,
    // while New York's own January time would give 02:00.
    const kelmor::test::ScopedTimeZone zone("America/New_York");
    auto repo = signedIn();
    const auto exams = runTask(repo->exams(testing::kTeacherPerson, 2025));
    ASSERT_TRUE(exams.isOk()) << describe(exams.error());
    // A date alone becomes midnight with an empty time text, so an exam without a time can be told
    // from one at 00:00. Values with Z or an offset are converted to Moscow time, and 10:00+03:00
    // therefore stays 10:00.
    const struct {
        int month, day, hour, minute;
        const char *time;
        const char *title;
    } expected[] = {
        {1, 13, 0, 0, "", "Приём курсовых работ"},            // a date alone
        {1, 20, 10, 0, "10:00", "Проектирование алгоритмов"}, // 07:00Z
        {1, 26, 14, 0, "14:00", "Алгоритмы и структуры данных"}, // no zone: as written
        {1, 27, 10, 0, "10:00", "Алгоритмы и структуры данных"}, // +03:00
    };
    ASSERT_EQ(exams.value().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const TeacherLesson &lesson = exams.value()[i];
        // The expected value puts the Moscow digits into a local DateTime, so the date carries
        // wall clock fields for display and not the true instant of the exam.
        EXPECT_EQ(lesson.date, DateTime::local(2026, expected[i].month, expected[i].day, expected[i].hour,
                                               expected[i].minute));
        EXPECT_EQ(lesson.time, QString::fromUtf8(expected[i].time));
        EXPECT_EQ(lesson.title, QString::fromUtf8(expected[i].title));
        EXPECT_TRUE(lesson.category.isEmpty());
    }
    EXPECT_EQ(exams.value()[1].room, QStringLiteral("Корпус 3, 305"));
    EXPECT_EQ(exams.value()[1].kind, QStringLiteral("ИВТ-22-1"));

    // Another account's person is refused by the university.
    const auto foreign = runTask(repo->exams(48213, 2025));
    ASSERT_TRUE(foreign.isError());
    EXPECT_TRUE(isApiFailure(foreign.error(), ApiFailureKind::forbidden, QStringLiteral("Доступ к ресурсу запрещён.")));
}

TEST_F(LiveTeacherSessionTest, ASessionMapRestoresWhatItCanAndRefusesWrongTypes)
{
    // An unknown issue code becomes "credentials" without a Moodle token and is dropped with one.
    // Capabilities are known when functions are listed, or when the list is empty but a user id is
    // present; an absent list leaves them unknown. Only a boolean true means expired, while a
    // wrong type in access, moodleid or functions refuses the whole map.
    const struct {
        const char *name;
        const char *session;
        bool ok;
        std::optional<QString> issue;
        bool capabilitiesKnown;
        bool expired;
    } cases[] = {
        {"browser issue kept", R"({"access":"a","moodleIssue":"browser_required"})", true,
         QStringLiteral("browser_required"), false, false},
        {"unknown code, no token", R"({"access":"a","moodleIssue":"weird"})", true, QStringLiteral("credentials"), false,
         false},
        {"unknown code, a token", R"({"moodle":"t","moodleIssue":"weird","functions":["core_x"]})", true, std::nullopt,
         true, false},
        {"no functions but a user", R"({"moodle":"t","moodleid":7,"functions":[]})", true, std::nullopt, true, false},
        {"functions absent", R"({"moodle":"t","moodleid":7})", true, std::nullopt, false, false},
        {"expired only when true", R"({"access":"a","expired":true})", true, QStringLiteral("credentials"), false, true},
        {"expired as text", R"({"access":"a","expired":"true"})", true, QStringLiteral("credentials"), false, false},
        {"access not text", R"({"access":5})", false, std::nullopt, false, false},
        {"moodle id as text", R"({"moodleid":"7"})", false, std::nullopt, false, false},
        {"functions not a list", R"({"functions":"core_x"})", false, std::nullopt, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto restored = LiveTeacherRepository::fromSession(dependencies(), Json::parse(c.session));
        ASSERT_EQ(restored.isOk(), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(restored.error().is(TeacherLocalError::Kind::type)) << describe(restored.error());
            continue;
        }
        const LiveTeacherRepository &repo = *restored.value();
        EXPECT_EQ(repo.moodleIssue(), c.issue);
        EXPECT_EQ(repo.moodleCapabilitiesKnown(), c.capabilitiesKnown);
        EXPECT_EQ(repo.expired(), c.expired);
        // A restored Moodle token has not been checked against the server yet, so it must not
        // count as verified, even where its capabilities are known.
        EXPECT_FALSE(repo.moodleVerifiedThisSession());
    }
    // Restoring must work without any network traffic. These counts have to be read before
    // signedIn() below, which sends requests of its own.
    EXPECT_EQ(ardentaService.requestCount(), 0u);
    EXPECT_EQ(moodleService.requestCount(), 0u);

    // What a session map holds comes back from it.
    auto repo = signedIn();
    const Json saved = repo->sessionSnapshot();
    auto restored = LiveTeacherRepository::fromSession(dependencies(), saved);
    ASSERT_TRUE(restored.isOk());
    // An ordered JSON object compares its keys in order, so the restored repository must write the
    // same values in the same sequence as the original.
    EXPECT_EQ(restored.value()->sessionSnapshot(), saved);
    EXPECT_TRUE(restored.value()->supports(QStringLiteral("mod_assign_get_submissions")));
}

} // namespace
} // namespace kelmor::teacher::test
