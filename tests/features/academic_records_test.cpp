// The grades, exams, semester and study plan repositories over real loopback HTTP against
// the fake university API, writing into a real SQLite store.

#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/course_semester.h"
#include "core/network/models/exam_models.h"
#include "core/network/models/progress_models.h"
#include "core/network/server_reachability.h"
#include "core/network/trusted_uri_policy.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "features/education/education_repository.h"
#include "features/exams/exams_repository.h"
#include "features/exams/exams_schema.h"
#include "features/grades/grades_repository.h"
#include "features/grades/grades_schema.h"
#include "features/semesters/semester_repository.h"
#include "features/semesters/semester_schema.h"
#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"
#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/demo_student.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include <QMetaObject>

#include <functional>
#include <tuple>
#include <optional>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;

namespace kelmor {
// GoogleTest finds this printer by looking in the namespace of the argument's type, so it has to
// stand in kelmor, not in the unnamed namespace below. Without it a failed comparison of errors
// could show raw bytes in place of a message.
inline void PrintTo(const AppError &error, std::ostream *os)
{
    *os << error.toString().toStdString();
}
} // namespace kelmor

namespace {

using kelmor::testing::kStudent;
// The owner whose rows must survive each replacement; it has to differ from kStudent.
constexpr qint64 kOtherOwner = 777;

// Expected for answers of the wrong shape, and also where the session ends during a grades, exams
// or semesters request. The study plan reports such failures with its own texts.
const AppError kContract = AppError::parsing(QStringLiteral("Ответ сервера не соответствует ожидаемому контракту."));

std::string fixture(const char *name)
{
    return sandbox::readFixture(std::string("ardenta/") + name);
}

// How the server answers one case.
struct ServerAnswer {
    enum class Kind {
        served,       // the fake's own route
        canned,       // `status` and `body`
        logoutMidway, // the session ends while the request is under way; then `body` arrives
        refused,      // every bearer token refused: the session is over for good
    };
    // The defaults are what served() relies on: an empty initialiser already means the fake's own
    // route.
    Kind kind = Kind::served;
    int status = 200;
    std::string body;

    static ServerAnswer served() { return {}; }
    static ServerAnswer canned(int status, std::string body) { return {Kind::canned, status, std::move(body)}; }
    static ServerAnswer logoutMidway(std::string body) { return {Kind::logoutMidway, 200, std::move(body)}; }
    // prepare() reads neither status nor body for this kind; the refusal comes from the fake's
    // check of the token.
    static ServerAnswer refused() { return {Kind::refused, 0, {}}; }
};

// Runs the repositories from request to stored row: a fake university service, a client signed in
// to it, an object store in a temporary directory and the session scope that names the current
// owner. A test chooses the server's answer with prepare(), runs a repository built from client,
// store and scope, then reads the store to see what was kept. Session, routes and rows outlast a
// single case, so the tables reset all three before each one.
class AcademicRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = ArdentaFake::install(service);
        // The records as the fixtures hold them: today in their study year.
        fake->setToday(std::chrono::sys_days(std::chrono::year(2024) / std::chrono::October / 1));
        // The service's address is read just below, so the start comes first; a failed start ends
        // SetUp here and the test body is not run.
        ASSERT_TRUE(service.start());
        ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
        // Changed before the trust policy and the client receive their copies of the endpoints.
        // Done later, they would still hold the release address and not that of the fake.
        endpoints.ardenta = QUrl(QString::fromStdString(service.baseUrl()));
        // The HTTP client, the reachability tracker and the API client share one scheduler, and
        // the study plan test hands the same one to its providers, so advancing it moves time for
        // all of them.
        scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
        ArdentaApiClient::Dependencies deps;
        deps.http = std::make_shared<HttpClient>(scheduler);
        deps.secureStore = std::make_shared<InMemorySecureStore>();
        deps.trustPolicy = std::make_shared<TrustedUriPolicy>(endpoints);
        deps.reachability = std::make_shared<ServerReachability>(scheduler);
        deps.scheduler = scheduler;
        deps.endpoints = endpoints;
        client = std::make_shared<ArdentaApiClient>(deps);
        signIn();

        // Opened with the application's own schemas, so the collections and queries used here are
        // the real ones.
        auto opened = storage::ObjectStore::open(dir.path(), QStringLiteral("academic"), appCollectionSchemas());
        ASSERT_TRUE(opened) << opened.error().toString().toStdString();
        store = opened.value();
        scope = std::make_shared<SessionScope>();
        // The repositories take the owner from this scope, not from the client's sign-in. Both
        // name the same student until a test separates them.
        scope->activate(kStudent);
    }

    void TearDown() override
    {
        service.stop();
        store->close();
    }

    // Also used by prepare(), when the case before it has cost the client its session.
    void signIn()
    {
        auto signedIn =
            runTask(client->loginAndLoadProfile(QStringLiteral("sokolova.av"), QStringLiteral("kelmor-demo"), false));
        ASSERT_TRUE(signedIn.isOk()) << signedIn.error().toString();
    }

    // Makes the fake answer the GETs of `pattern` as the case says, with a fresh session
    // for the student.
    void prepare(const std::string &pattern, const ServerAnswer &answer)
    {
        // Undoes what the previous case left behind. The refusal is lifted first, because a
        // sign-in that loads the profile needs its token accepted.
        fake->refuseAllBearerTokens(false);
        if (!client->hasSession())
            signIn();
        // A case with a logout midway leaves the scope ended, so the student is made current again
        // whatever ran before.
        scope->activate(kStudent);
        // Puts the standard routes back over the one an earlier case installed. The served kind
        // depends on this, since it adds no route of its own.
        sandbox::installAcademicRecordRoutes(service, fake);
        switch (answer.kind) {
        case ServerAnswer::Kind::served:
            break;
        case ServerAnswer::Kind::canned:
            // The answer is captured by value: the handler runs later, on a server thread, when
            // the case's arguments may no longer be there.
            service.route("GET", pattern, [answer](const httplib::Request &, httplib::Response &res) {
                sandbox::replyJson(res, answer.status, answer.body);
            });
            break;
        case ServerAnswer::Kind::logoutMidway: {
            // The session ends on the application's thread before the answer leaves.
            std::shared_ptr<SessionScope> session = scope;
            // The handler holds its own shared pointer, so the scope stays alive for as long as
            // the route can be called.
            service.route("GET", pattern, [session, answer](const httplib::Request &, httplib::Response &res) {
                // The blocking call makes the order certain: the server thread waits until
                // beginLogout() has run on the scope's own thread, and only then replies. That
                // thread must be processing events, as it is while the test waits for its task.
                // Called from the scope's own thread, this connection type would deadlock.
                QMetaObject::invokeMethod(
                    session.get(), [session]() { session->beginLogout(); }, Qt::BlockingQueuedConnection);
                sandbox::replyJson(res, 200, answer.body);
            });
            break;
        }
        case ServerAnswer::Kind::refused:
            fake->refuseAllBearerTokens(true);
            break;
        }
    }

    // Writes rows straight to the store, past the repositories, in one transaction. A failed write
    // ends only this helper, but the failure is still recorded against the test.
    template <typename T>
    void put(QList<T> rows)
    {
        auto written = store->writeTxn([&]() { return store->collection<T>().putAll(rows); });
        ASSERT_TRUE(written) << written.error().toString().toStdString();
    }

    // Empties the collection for all owners, so the other owner's row has to be put back for each
    // case.
    template <typename T>
    void clear()
    {
        auto cleared = store->writeTxn([&]() { return store->collection<T>().clear(); });
        ASSERT_TRUE(cleared);
    }

    // Counts by exact path, which keeps the sign-in's own requests out of the number.
    std::size_t requestsTo(const std::string &path) const
    {
        std::size_t n = 0;
        for (const auto &r : service.requests())
            n += r.path == path;
        return n;
    }

    // One case of a semester's table: before it the owner has "Старая запись" in semester 5
    // and "Прошлый семестр" in 4, another owner "Чужая запись" in 5; afterwards only the
    // owner's semester 5 may hold `stored`.
    struct SemesterCase {
        // `error` left empty means the fetch must succeed. `stored` is compared by position, so it
        // fixes the order as well as the names.
        const char *name;
        ServerAnswer answer;
        std::optional<AppError> error;
        QStringList stored;
    };
    // Serves both grades and exams, which share the owner, semester and subject name fields used
    // here. The semester is fixed at 5 in the seeded rows and the checks, so `path` and `fetch`
    // must both ask for semester 5.
    template <typename T>
    void expectSemesterReplaced(const std::string &path, const QList<SemesterCase> &cases,
                                const std::function<T(qint64 owner, qint64 semester, const QString &name)> &row,
                                const std::function<QCoro::Task<Result<Unit>>()> &fetch)
    {
        for (const SemesterCase &c : cases) {
            SCOPED_TRACE(c.name);
            clear<T>();
            put<T>({row(kStudent, 5, QStringLiteral("Старая запись")),
                    row(kStudent, 4, QStringLiteral("Прошлый семестр")),
                    row(kOtherOwner, 5, QStringLiteral("Чужая запись"))});
            prepare(path, c.answer);
            expectOutcome(runTask(fetch()), c.error);
            // Reads the collection directly, not through a repository, because after a logout case
            // there is no current session to read with.
            auto names = [this](qint64 owner, qint64 semester) {
                QStringList out;
                const auto rows = store->collection<T>()
                                      .query()
                                      .ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner))
                                      .semesterNumberEqualTo(semester)
                                      .findAll();
                for (const T &stored : rows.value())
                    out << stored.subjectName.value();
                return out;
            };
            EXPECT_EQ(names(kStudent, 5), c.stored);
            // These two checks hold for every case, including an accepted empty list: clearing
            // semester 5 must not reach the same student's semester 4 or another owner's semester
            // 5.
            EXPECT_EQ(names(kStudent, 4), QStringList{QStringLiteral("Прошлый семестр")});
            EXPECT_EQ(names(kOtherOwner, 5), QStringList{QStringLiteral("Чужая запись")});
        }
    }

    // Returns void because ASSERT_TRUE needs that; it stops the comparison of errors when the
    // result turns out to be a success.
    template <typename V>
    static void expectOutcome(const Result<V> &result, const std::optional<AppError> &error)
    {
        if (error) {
            ASSERT_TRUE(result.isError());
            EXPECT_EQ(result.error(), *error);
        } else {
            // The streamed text is evaluated only if the check fails, so error() is not asked of a
            // successful result.
            EXPECT_TRUE(result.isOk()) << result.error().toString();
        }
    }

    // Members are destroyed in reverse order, so the directory, declared first, goes last, after
    // the fixture has let go of the store inside it.
    kelmor::testing::TempAppDir dir;
    FakeService service{"ardenta", "127.0.0.2"};
    std::shared_ptr<ArdentaFake> fake;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler;
    std::shared_ptr<ArdentaApiClient> client;
    std::shared_ptr<storage::ObjectStore> store;
    std::shared_ptr<SessionScope> scope;
};

} // namespace

// ---- Grades --------------------------------------------------------------------------

namespace {

// The item id differs between the seeded rows: 51 and 41 for the student's semesters 5 and 4, and
// 52 for the other owner's semester 5.
GradeSubject gradeRow(qint64 owner, qint64 semester, const QString &name)
{
    GradeSubject row;
    row.ownerStudentId = kelmor::testing::ownerOf(owner);
    row.semesterNumber = semester;
    row.workplanSubjectItemId = semester * 10 + (owner == kStudent ? 1 : 2);
    row.subjectName = name;
    row.controlType = QStringLiteral("Экз");
    return row;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Text that does not
// parse is recorded as a failure, and an empty record lets the caller go on.
ProgressSemestrWithAtt progress(const char *json)
{
    auto read = ProgressSemestrWithAtt::fromJson(Json::parse(json));
    EXPECT_TRUE(read.isOk()) << json;
    return read.isOk() ? read.value() : ProgressSemestrWithAtt{};
}

} // namespace

TEST_F(AcademicRecordsTest, GradesReplaceExactlyTheOwnersSemester)
{
    // Holds the student's number and semester 5. It must match what the repository requests, or a
    // canned answer would never be reached.
    const std::string path = "/api/ProgressSemestr/GetProgressSemestrWithAtt/48213/5";
    const QStringList before = {QStringLiteral("Старая запись")};
    // The whole list in the order it must be stored, since the comparison is by position.
    const QStringList report = {
        QStringLiteral("Операционные системы"), QStringLiteral("Базы данных"), QStringLiteral("Компьютерные сети"),
        QStringLiteral("Теория вероятностей и математическая статистика"),
        QStringLiteral("Архитектура вычислительных систем"), QStringLiteral("Иностранный язык"),
        QStringLiteral("Элективные курсы по физической культуре и спорту")};
    // An answer is taken whole or not at all. An empty list is valid and clears the semester, but
    // one bad element, such as the ball "17" given as text, rejects everything and leaves the old
    // row. Server failures and an ended session keep their own errors and are not reported as a
    // broken contract.
    const QList<SemesterCase> cases = {
        {"the report", ServerAnswer::served(), std::nullopt, report},
        {"an empty list", ServerAnswer::canned(200, "[]"), std::nullopt, {}},
        {"an object instead of a list", ServerAnswer::canned(200, R"({"Items": []})"), kContract, before},
        {"not JSON", ServerAnswer::canned(200, "<html>"), kContract, before},
        {"an element that is not an object", ServerAnswer::canned(200, "[1]"), kContract, before},
        {"a ball given as text", ServerAnswer::canned(200, R"([{"SubjectName": "Физика", "ActualBall": "17"}])"),
         kContract, before},
        {"a server failure", ServerAnswer::canned(500, "{}"),
         AppError::serverError(QStringLiteral("Сервер временно недоступен."), 500), before},
        {"a session that ended for good", ServerAnswer::refused(),
         AppError::auth(QStringLiteral("Сессия истекла. Войдите снова.")), before},
        {"a logout during the request", ServerAnswer::logoutMidway(fixture("progress_semester_5.json")), kContract,
         before},
    };
    // In the logout case the body is a complete semester report, so the ended session is the only
    // thing that can keep it out of the store.
    expectSemesterReplaced<GradeSubject>(path, cases, gradeRow, [this]() {
        return GradesRepository(client, store, scope).fetchAndSaveGrades(5);
    });
}

TEST_F(AcademicRecordsTest, AFinishedSemesterIsStoredWithMarksBallsAndAttestations)
{
    GradesRepository repository(client, store, scope);
    ASSERT_TRUE(runTask(repository.fetchAndSaveGrades(4)).isOk());
    const auto rows = store->collection<GradeSubject>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(kStudent)).findAll().value();
    // The row count is fatal here because first() and the checks after it need a list that is not
    // empty.
    ASSERT_EQ(rows.size(), 4);
    const GradeSubject &oop = rows.first();
    EXPECT_EQ(oop.subjectName.value(), QStringLiteral("Объектно-ориентированное программирование"));
    EXPECT_EQ(oop.workplanSubjectItemId.value(), 760118);
    EXPECT_EQ(oop.semesterNumber, 4);
    EXPECT_EQ(oop.controlType.value(), QStringLiteral("Экз"));
    EXPECT_EQ(oop.currentBall, 90.5); // "ResultBalls" before "ActualBall" 54.5
    EXPECT_EQ(oop.totalBall, 90.5);
    // The exam's share is kept apart from the total: 54.5 from the semester plus 36 from the exam
    // make the 90.5 above.
    EXPECT_EQ(oop.totalBallExam, 36.0);
    EXPECT_EQ(oop.markValue, 5);
    EXPECT_EQ(oop.markDescription, QStringLiteral("отлично"));
    EXPECT_EQ(oop.markDate, DateTime::local(2024, 6, 14));
    EXPECT_EQ(oop.inMoodle, true);
    ASSERT_EQ(oop.attestations.size(), 3);
    // Same order as in the presentation tests: maximum 20, minimum 10, number 3, ball 17.5.
    EXPECT_EQ(oop.attestations[2], (GradeAttestation{20.0, 10.0, 3, 17.5}));
}

TEST(GradeRulesTest, TheCurrentBallIsTheFirstPresentSource)
{
    struct Case {
        const char *json;
        std::optional<double> current;
    };
    // The sources are tried in the order ResultBalls, ActualBall, RecalcBalls, SemestrControlBall,
    // and the first that is not null wins. Zero is a real ball: in the second row ActualBall 0 is
    // taken and 71.5 is not reached. A check for "greater than zero" would break that row.
    const QList<Case> cases = {
        {R"({"ResultBalls": 80, "ActualBall": 70, "RecalcBalls": 60, "SemestrControlBall": 50})", 80.0},
        {R"({"ResultBalls": null, "ActualBall": 0, "RecalcBalls": 71.5})", 0.0},
        {R"({"RecalcBalls": 71.5, "SemestrControlBall": 50})", 71.5},
        {R"({"SemestrControlBall": 12.25})", 12.25},
        {R"({"ResultBalls": null, "ActualBall": null, "RecalcBalls": null, "SemestrControlBall": null})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(GradeBallPolicy::fromProgress(progress(c.json)).currentBall, c.current);
    }
    // The totals are carried over on their own and never stand in for the current ball, which
    // stays empty although both are present.
    EXPECT_EQ(GradeBallPolicy::fromProgress(progress(R"({"TotalBalls": 64, "TotalBallsExam": 30.5})")),
              (GradeBallValues{std::nullopt, 64.0, 30.5}));
}

TEST(GradeRulesTest, MarkDescriptionTakesTheFirstTextThatIsNotBlank)
{
    struct Case {
        const char *json;
        std::optional<QString> description;
    };
    // Blankness is judged on the trimmed text, but the value is returned with its own spaces: "
    // хорошо " stays padded and "  " gives way to the next source. Dollar signs are removed
    // wherever they stand, so "$от$лично" becomes "отлично". With nothing usable the result is
    // nullopt, not a blank text.
    const QList<Case> cases = {
        {R"({"MarkDescription": "  ", "MarkReasonName": "неявка$"})", QStringLiteral("неявка")},
        {R"({"MarkDescription": " хорошо ", "MarkReasonName": "неявка"})", QStringLiteral(" хорошо ")},
        {R"({"MarkExamRecommended": "\t", "MarkRecommended": "$от$лично"})", QStringLiteral("отлично")},
        {R"({"MarkDescription": "", "MarkReasonName": " ", "MarkExamRecommended": null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(GradesRepository::pickMarkDescription(progress(c.json)), c.description);
    }
}

TEST(GradeRulesTest, MarkDateIsTheLocalDayFrom2000On)
{
    struct Case {
        std::optional<QString> text;
        std::optional<DateTime> date;
    };
    // 1 January 2000 is accepted and the day before is not, which fixes the limit as inclusive and
    // drops the year 1 placeholder. The time of day is cut off. 15:45+03:00 is 12:45 UTC, still 20
    // June in zones from UTC-12 to UTC+11. The dotted form is not parsed and gives no date.
    const QList<Case> cases = {
        {QStringLiteral("2023-06-20T00:00:00"), DateTime::local(2023, 6, 20)},
        {QStringLiteral("2024-01-15"), DateTime::local(2024, 1, 15)},
        {QStringLiteral("2023-06-20T15:45:00+03:00"), DateTime::local(2023, 6, 20)},
        {QStringLiteral("2000-01-01"), DateTime::local(2000, 1, 1)},
        {QStringLiteral("0001-01-01T00:00:00"), std::nullopt},
        {QStringLiteral("1999-12-31"), std::nullopt},
        {QStringLiteral("20.06.2023"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.value_or(QStringLiteral("<null>")).toStdString());
        EXPECT_EQ(GradesRepository::markDateOf(c.text), c.date);
    }
}

TEST(GradeRulesTest, ASubjectWithoutNameOrItemGetsTheFallbacks)
{
    // An empty object is a valid record, so a row is still produced. The semester and owner come
    // from the arguments and not from the answer, which is why they are set even here.
    const GradeSubject bare = GradesRepository::toGradeSubject(progress("{}"), kelmor::testing::ownerOf(kStudent), 3);
    EXPECT_EQ(bare.subjectName.value(), QStringLiteral("Неизвестный предмет"));
    // 0 stands in for an absent item id, so code that reads it must not take 0 for a real item.
    EXPECT_EQ(bare.workplanSubjectItemId.value(), 0);
    EXPECT_EQ(bare.controlType.value(), QString());
    EXPECT_TRUE(bare.attestations.isEmpty());
    EXPECT_EQ(bare.semesterNumber, 3);
    EXPECT_EQ(bare.ownerStudentId, kelmor::testing::ownerOf(kStudent));
    EXPECT_EQ(GradesRepository::toGradeSubject(progress(R"({"SubjectName": ""})"), kelmor::testing::ownerOf(kStudent), 3).subjectName.value(),
              QString());
}

// ---- Exams ---------------------------------------------------------------------------

namespace {

// The item id is just the semester, so the student's and the other owner's rows for semester 5
// share id 5 and differ by owner and name. A replacement that went by item id alone would hit
// both.
ExamItem examRow(qint64 owner, qint64 semester, const QString &name)
{
    ExamItem row;
    row.ownerStudentId = kelmor::testing::ownerOf(owner);
    row.semesterNumber = semester;
    row.workPlanSubjectItemId = semester;
    row.subjectName = name;
    return row;
}

} // namespace

TEST_F(AcademicRecordsTest, ExamsReplaceExactlyTheOwnersSemester)
{
    const std::string path = "/api/Exams/48213/5";
    const QStringList before = {QStringLiteral("Старая запись")};
    // The two entries agree in subject, item and examiner's name and differ only in ExamPersonId,
    // yet both must be stored. Telling exams apart by the visible name would lose one.
    const char *twoExaminers =
        R"([{"SubjectName": "Физика", "WorkPlanSubjectItemId": 5, "ExamPersonId": 1, "Fio": "Иванов И. И."},
            {"SubjectName": "Физика", "WorkPlanSubjectItemId": 5, "ExamPersonId": 2, "Fio": "Иванов И. И."}])";
    // Here the person id agrees too, so the second entry is a repeat and a single row is expected.
    const char *sameTwice =
        R"([{"SubjectName": "Физика", "WorkPlanSubjectItemId": 5, "ExamPersonId": 1},
            {"SubjectName": "Физика", "WorkPlanSubjectItemId": 5, "ExamPersonId": 1}])";
    // A blank name is replaced by a fallback, while a name of the wrong JSON kind rejects the
    // whole answer. A 404 is an error and not an empty semester, so the stored exams stay.
    const QList<SemesterCase> cases = {
        {"the session's exams", ServerAnswer::served(), std::nullopt,
         {QStringLiteral("Операционные системы"), QStringLiteral("Базы данных"), QStringLiteral("Компьютерные сети"),
          QStringLiteral("Теория вероятностей и математическая статистика")}},
        {"an empty list", ServerAnswer::canned(200, "[]"), std::nullopt, {}},
        {"two examiners of one subject", ServerAnswer::canned(200, twoExaminers), std::nullopt,
         {QStringLiteral("Физика"), QStringLiteral("Физика")}},
        {"the same exam twice", ServerAnswer::canned(200, sameTwice), std::nullopt, {QStringLiteral("Физика")}},
        {"a blank subject name", ServerAnswer::canned(200, R"([{"SubjectName": "   "}])"), std::nullopt,
         {QStringLiteral("Неизвестный экзамен")}},
        {"an object instead of a list", ServerAnswer::canned(200, R"({"Exams": []})"), kContract, before},
        {"a subject name of the wrong kind", ServerAnswer::canned(200, R"([{"SubjectName": 5}])"),
         kContract, before},
        {"a missing semester", ServerAnswer::canned(404, "{}"),
         AppError::serverError(QStringLiteral("Ресурс не найден."), 404), before},
        {"a logout during the request", ServerAnswer::logoutMidway(fixture("exams_semester_5.json")), kContract,
         before},
    };
    // The logout case again sends a usable list of exams, so a stored "Старая запись" afterwards
    // shows that the write was stopped by the session and not by the content.
    expectSemesterReplaced<ExamItem>(path, cases, examRow, [this]() {
        return ExamsRepository(client, store, scope).fetchAndSaveExams(5);
    });
}

TEST_F(AcademicRecordsTest, AnExamKeepsItsPlaceDatesAndExaminer)
{
    ExamsRepository repository(client, store, scope);
    ASSERT_TRUE(runTask(repository.fetchAndSaveExams(5)).isOk());
    const auto rows = store->collection<ExamItem>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(kStudent)).findAll().value();
    ASSERT_EQ(rows.size(), 4);
    // rows.first() and rows.last() below rely on the exams coming back in the order of the
    // server's answer.
    const ExamItem &os = rows.first();
    // Building and room are joined with a comma here. The exam card ignores this form when it has
    // the separate fields and joins them with " · ".
    EXPECT_EQ(os.location, QStringLiteral("Корпус 3, 305"));
    EXPECT_EQ(os.teacherFio, QStringLiteral("Морозов Дмитрий Алексеевич"));
    EXPECT_EQ(os.subjectKafedra, QStringLiteral("Кафедра вычислительной техники"));
    EXPECT_EQ(os.examDate, DateTime::local(2025, 1, 13, 9, 0)); // Moscow wall-clock time
    EXPECT_EQ(os.sessionEnd, DateTime::local(2025, 1, 31));
    EXPECT_EQ(os.semesterNumber, 5);
    // Not scheduled yet: no date, no room, no place.
    const ExamItem &unscheduled = rows.last();
    // An exam without a date is still stored, with its examiner, so that the semester's exam count
    // includes it.
    EXPECT_EQ(unscheduled.examDate, std::nullopt);
    EXPECT_EQ(unscheduled.location, std::nullopt);
    EXPECT_EQ(unscheduled.teacherFio, QStringLiteral("Никитина Елена Юрьевна"));

    // Called directly, without HTTP, because only the joining matters: a room of spaces must leave
    // the building alone, with no comma after it.
    ApiExamItem buildingOnly;
    buildingOnly.buildingName = QStringLiteral("Корпус 3");
    buildingOnly.roomName = QStringLiteral("  ");
    EXPECT_EQ(ExamsRepository::toExamItem(buildingOnly, kelmor::testing::ownerOf(kStudent), 5).location, QStringLiteral("Корпус 3"));
}

// ---- Semesters -----------------------------------------------------------------------

namespace {

CourseSemesterEntity semesterRow(qint64 owner, qint64 number)
{
    CourseSemesterEntity row;
    row.ownerStudentId = kelmor::testing::ownerOf(owner);
    row.numSemester = number;
    return row;
}

} // namespace

TEST_F(AcademicRecordsTest, SemestersReplaceTheOwnersListOnePerNumberAscending)
{
    const std::string path = "/api/CourseSemestrs/48213";
    // The student's seeded numbers, expected to be still there after each failing case.
    const QList<qint64> before = {3, 4};
    struct Case {
        const char *name;
        ServerAnswer answer;
        std::optional<AppError> error;
        QList<CourseSemester> saved; // the value side and the stored rows
    };
    // In the second case 2 arrives twice: the later entry, with course 1, replaces the earlier one
    // without a course, and the result is sorted although 2 came first. A block name of one space
    // is stored as none. A semester 0 rejects the whole list, including the valid semester 1
    // beside it. The `saved` of failing cases is not looked at.
    const QList<Case> cases = {
        {"the student's semesters", ServerAnswer::served(), std::nullopt,
         {{1, 1, QStringLiteral("Осенний семестр 2022/2023")},
          {2, 1, QStringLiteral("Весенний семестр 2022/2023")},
          {3, 2, QStringLiteral("Осенний семестр 2023/2024")},
          {4, 2, QStringLiteral("Весенний семестр 2023/2024")},
          {5, 3, QStringLiteral("Осенний семестр 2024/2025")}}},
        {"repeated numbers, the later one kept",
         ServerAnswer::canned(200, R"([{"NumSemestr": 2}, {"NumSemestr": 1, "NumCourse": 1},
                                       {"NumSemestr": 2, "NumCourse": 1, "BlockName": " "}])"),
         std::nullopt, {{1, 1, std::nullopt}, {2, 1, std::nullopt}}},
        {"an empty list", ServerAnswer::canned(200, "[]"), std::nullopt, {}},
        {"an object instead of a list", ServerAnswer::canned(200, R"({"NumSemestr": 1})"), kContract, {}},
        {"a semester 0", ServerAnswer::canned(200, R"([{"NumSemestr": 1}, {"NumSemestr": 0}])"), kContract, {}},
        {"a semester number that is no number", ServerAnswer::canned(200, R"([{"NumSemestr": "пятый"}])"),
         kContract, {}},
        {"a logout during the request", ServerAnswer::logoutMidway(fixture("course_semesters.json")), kContract, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear<CourseSemesterEntity>();
        // Other students' semesters live in the same collection; this third row is the one counted
        // at the end of each case.
        put<CourseSemesterEntity>({semesterRow(kStudent, 3), semesterRow(kStudent, 4), semesterRow(kOtherOwner, 1)});
        prepare(path, c.answer);

        SemesterRepository repository(client, store, scope);
        const auto result = runTask(repository.fetchAndSaveSemesters());
        // Starts from the old numbers and is rebuilt from `saved` only when the fetch succeeds, so
        // one check further down covers both outcomes.
        QList<qint64> expectedNumbers = before;
        expectOutcome(result, c.error);
        if (result.isOk()) {
            ASSERT_TRUE(result.isOk()) << result.error().toString();
            const auto stored = store->collection<CourseSemesterEntity>()
                                    .query()
                                    .ownerStudentIdEqualTo(kelmor::testing::ownerOf(kStudent))
                                    .sortBy(QStringLiteral("numSemester"))
                                    .findAll()
                                    .value();
            // Both sizes are asserted before the loop, which indexes the returned list and the
            // stored rows together.
            ASSERT_EQ(result.value().size(), c.saved.size());
            ASSERT_EQ(stored.size(), c.saved.size());
            expectedNumbers.clear();
            for (qsizetype i = 0; i < c.saved.size(); ++i) {
                const CourseSemester &want = c.saved[i];
                const CourseSemester &got = result.value()[i];
                // std::tie compares number, course and block name in one check, against the
                // returned value here and against the stored row below.
                EXPECT_EQ(std::tie(got.numSemestr, got.numCourse, got.blockName),
                          std::tie(want.numSemestr, want.numCourse, want.blockName));
                EXPECT_EQ(std::tie(stored[i].numSemester, stored[i].numCourse, stored[i].blockName),
                          std::tie(want.numSemestr, want.numCourse, want.blockName));
                expectedNumbers << want.numSemestr;
            }
        }
        // The logout case leaves no current session, and getLocalSemesterNumbers() throws without
        // one, so the student is activated again before reading.
        scope->activate(kStudent);
        EXPECT_EQ(runTask(repository.getLocalSemesterNumbers()).value(), expectedNumbers);
        EXPECT_EQ(store->collection<CourseSemesterEntity>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(kOtherOwner)).count().value(), 1);
    }

    // An owner without rows, another student's records, no session.
    scope->activate(kOtherOwner + 1);
    SemesterRepository other(client, store, scope);
    EXPECT_EQ(runTask(other.getLocalSemesterNumbers()).value(), QList<qint64>{});
    // The fake refuses another student's records.
    sandbox::installAcademicRecordRoutes(service, fake);
    const auto refused = runTask(other.fetchAndSaveSemesters());
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error(), AppError::serverError(QStringLiteral("Доступ к ресурсу запрещён."), 403));
    scope->beginLogout();
    // Reading local rows without a session throws and does not return an empty list, so a caller
    // cannot mistake a logout for a student without semesters.
    EXPECT_THROW(runTask(other.getLocalSemesterNumbers()), StaleSessionException);
}

// ---- Study plan ----------------------------------------------------------------------

namespace {

// Has no semester argument because a study plan is replaced as a whole for its owner.
StudyPlanItem planRow(qint64 owner, const QString &name)
{
    StudyPlanItem row;
    row.ownerStudentId = kelmor::testing::ownerOf(owner);
    row.subjectName = name;
    return row;
}

// The repository puts this prefix before the inner error's text. The text is decoded as UTF-8
// because one of the cases passes Russian words.
QString planFailure(const char *text)
{
    return QStringLiteral("Ошибка при получении учебного плана: ") + QString::fromUtf8(text);
}

} // namespace

TEST_F(AcademicRecordsTest, StudyPlanReplacesTheOwnersRows)
{
    const std::string path = "/api/BasicStudyPlan/48213";
    const QStringList before = {QStringLiteral("Сохранённая дисциплина")};
    // Expected names are taken from the fixture in its own order, so a changed fixture needs no
    // edit here. The check with 13 items in the refresh test does depend on its size.
    QStringList plan;
    for (const Json &item : Json::parse(fixture("study_plan.json")))
        plan << QString::fromStdString(item["SubjectName"].get<std::string>());
    struct Case {
        const char *name;
        ServerAnswer answer;
        std::optional<AppError> error;
        QStringList stored; // the owner's rows afterwards, in order
    };
    // Most failures here end up as a network error that carries the inner message, where grades
    // and exams give the contract or server error itself. The exact texts are compared, so
    // rewording an inner exception changes these results. A 201 is refused although its empty list
    // would be valid, and an ended session stays an auth error.
    const QList<Case> cases = {
        {"the plan", ServerAnswer::served(), std::nullopt, plan},
        {"an empty list", ServerAnswer::canned(200, "[]"), std::nullopt, {}},
        {"an object instead of a list", ServerAnswer::canned(200, R"({"Items": []})"),
         AppError::network(planFailure("FormatException: Study plan response is not a list")), before},
        {"hours given as a real", ServerAnswer::canned(200, R"([{"SubjectName": "Физика", "HoursTotal": 72.5}])"),
         AppError::network(planFailure("TypeError: [0].HoursTotal: expected integer, got real")), before},
        {"an element that is not an object", ServerAnswer::canned(200, R"(["Физика"])"),
         AppError::network(planFailure("TypeError: [0]: expected object, got string")), before},
        {"another success than 200", ServerAnswer::canned(201, "[]"),
         AppError::network(QStringLiteral("Ошибка загрузки учебного плана: 201")), before},
        {"a server failure", ServerAnswer::canned(500, "{}"),
         AppError::network(planFailure("ApiFailure(server): Сервер временно недоступен.")), before},
        {"a session that ended for good", ServerAnswer::refused(),
         AppError::auth(QStringLiteral("Требуется авторизация: Сессия истекла. Войдите снова.")), before},
        {"a logout during the request", ServerAnswer::logoutMidway(fixture("study_plan.json")),
         AppError::network(planFailure("StaleSessionException: session is no longer current")), before},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear<StudyPlanItem>();
        put<StudyPlanItem>({planRow(kStudent, QStringLiteral("Сохранённая дисциплина")),
                            planRow(kOtherOwner, QStringLiteral("Чужая дисциплина"))});
        // Lifts whatever the previous case set before this one runs: its route, a refused token or
        // an ended session.
        prepare(path, c.answer);

        EducationRepository repository(client, store, scope);
        const auto result = runTask(repository.syncStudyPlan());
        // Needed after the logout case, because the local plan is read for the current owner.
        scope->activate(kStudent);
        const auto stored = runTask(repository.getLocalStudyPlan()).value();
        QStringList names;
        for (const StudyPlanItem &row : stored)
            names << row.subjectName.value_or(QString());
        EXPECT_EQ(names, c.stored);
        expectOutcome(result, c.error);
        if (result.isOk()) {
            // The returned plan must equal the rows read back from the store, in content and
            // order, so callers may show either.
            EXPECT_EQ(result.value(), stored);
        }
        // The other owner's discipline must remain in every case, even when the student's plan
        // becomes empty.
        EXPECT_EQ(store->collection<StudyPlanItem>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(kOtherOwner)).count().value(), 1);
    }
}

TEST(StudyPlanReadingTest, KeysFallBackToCamelCaseAndOnlyTwoValuesAreConverted)
{
    auto read = [](const char *json) { return EducationRepository::studyPlanItemFromJson(Json::parse(json)); };

    // A null under the main key counts as absent, so hoursTotal 72 is used. Where both keys have a
    // value the main one wins, giving semester 5 and not 6. Only two fields change type: the whole
    // number 1 becomes 1.0 in investment, and the number 3 becomes the text "3" in numBySelect.
    const auto item = read(R"({"HoursTotal": null, "hoursTotal": 72, "subjectName": "Физика",
                              "NumSemestr": 5, "numSemestr": 6, "Investment": 1, "NumBySelect": 3,
                              "kafedraName": "ВТ", "CycleType": 2})");
    ASSERT_TRUE(item.isOk()) << item.error().toString().toStdString();
    EXPECT_EQ(item.value().hoursTotal, 72);
    EXPECT_EQ(item.value().subjectName, QStringLiteral("Физика"));
    EXPECT_EQ(item.value().numSemestr, 5);
    EXPECT_EQ(item.value().investment, 1.0);
    EXPECT_EQ(item.value().numBySelect, QStringLiteral("3"));
    EXPECT_EQ(item.value().kafedraName, QStringLiteral("ВТ"));
    EXPECT_EQ(item.value().cycleType, 2);
    EXPECT_EQ(item.value().hoursLab, std::nullopt);
    EXPECT_EQ(read(R"({"NumBySelect": "А1"})").value().numBySelect, QStringLiteral("А1"));
    EXPECT_EQ(read(R"({"Investment": 2.5})").value().investment, 2.5);

    // Elsewhere the JSON kind must match exactly. 34.0 is refused for hours although it is a whole
    // value, and "4" is refused for investment, which takes whole numbers but no text.
    for (const char *wrong : {R"({"HoursLec": "34"})", R"({"HoursLec": 34.0})", R"({"SubjectName": 5})",
                              R"({"BlockName": {}})", R"({"Investment": "4"})", R"([])"}) {
        SCOPED_TRACE(wrong);
        EXPECT_TRUE(read(wrong).isError());
    }
}

TEST_F(AcademicRecordsTest, StudyPlanShowsStoredRowsFirstThenOneSharedRefresh)
{
    const std::string path = "/api/BasicStudyPlan/48213";
    // Seeded before the commit counter is connected further down, so this write is not part of the
    // counts.
    put<StudyPlanItem>({planRow(kStudent, QStringLiteral("Сохранённая дисциплина"))});
    state::ProviderContainer container;
    // The notifier must use the fixture's scheduler, otherwise advanceBy() below would not release
    // its first refresh.
    container.overrideWithValue<Scheduler>(schedulerProvider, scheduler);
    container.overrideWith<EducationRepository>(educationRepositoryProvider, [this](state::ProviderContainer &) {
        return std::make_shared<EducationRepository>(client, store, scope);
    });
    int commits = 0;
    QObject::connect(store.get(), &storage::ObjectStore::committed, store.get(), [&commits]() { ++commits; });

    // The stored rows at once, then the automatic refresh.
    state::ProviderSubscription watching;
    // Listening builds the notifier, and `watching` keeps it in use. The test ends that use on
    // purpose further down.
    std::shared_ptr<StudyPlan> plan = container.listen(studyPlanProvider, watching);
    ASSERT_EQ(plan->state().status, StudyPlanState::Status::data);
    ASSERT_EQ(plan->state().items.size(), 1);
    EXPECT_EQ(plan->state().items.first().subjectName, QStringLiteral("Сохранённая дисциплина"));
    // The stored rows must be on show before any request is made; the refresh is only queued at
    // this point.
    EXPECT_EQ(requestsTo(path), 0u);
    scheduler->advanceBy(Duration::zero()); // the refresh waits for the event after the build
    // The request goes over real HTTP, so moving the fake clock only starts it. The test then
    // waits until the fixture's 13 disciplines replace the single stored one.
    ASSERT_TRUE(runUntil([&]() { return plan->state().items.size() == 13; }));
    EXPECT_EQ(requestsTo(path), 1u);
    // One commit for the whole replacement: removing the old rows and writing the new ones happen
    // in a single transaction, so no listener sees an empty plan in between.
    EXPECT_EQ(commits, 1);

    // Two pulls in a row share one refresh.
    QCoro::Task<> first = plan->refresh();
    QCoro::Task<> second = plan->refresh();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(requestsTo(path), 2u);
    EXPECT_EQ(commits, 2);

    // A failing refresh keeps the plan shown.
    service.route("GET", path, [](const httplib::Request &, httplib::Response &res) {
        sandbox::replyJson(res, 500, "{}");
    });
    // Connected only now, so the changes made by the earlier refreshes are not counted.
    int changes = 0;
    QObject::connect(plan.get(), &StudyPlan::stateChanged, plan.get(), [&changes]() { ++changes; });
    runTask(plan->refresh());
    EXPECT_EQ(plan->state().items.size(), 13);
    // No signal at all, which also means that a refresh does not announce a loading state over a
    // plan already shown.
    EXPECT_EQ(changes, 0);

    // Leaving the screen while a refresh runs: its result changes nothing.
    service.route("GET", path, [](const httplib::Request &, httplib::Response &res) {
        sandbox::replyJson(res, 200, "[]");
    });
    // The answer is now an empty list, so a late result that did reach the notifier would be seen
    // as 13 items turning into none.
    QCoro::Task<> running = plan->refresh();
    watching.release(); // the provider disposes the notifier
    EXPECT_TRUE(plan->isDisposed());
    // The task is still run to its end after the disposal: the refresh goes on without its
    // notifier and must finish without an error.
    runTask(std::move(running));
    EXPECT_EQ(plan->state().items.size(), 13);
    EXPECT_EQ(changes, 0);
    // The count covers all owners, but this test stored rows for the student only, so 0 means the
    // empty answer was written.
    EXPECT_EQ(store->collection<StudyPlanItem>().count().value(), 0); // the repository itself did save
}

TEST_F(AcademicRecordsTest, StudyPlanWithoutSessionOrStoreFailsWithoutRequests)
{
    state::ProviderContainer container;
    container.overrideWithValue<Scheduler>(schedulerProvider, scheduler);
    container.overrideWithValue<SessionScope>(sessionScopeProvider, scope);
    container.overrideWithValue<ArdentaApiClient>(ardentaApiClientProvider, client);
    container.overrideWith<EducationRepository>(educationRepositoryProvider, [this](state::ProviderContainer &) {
        return std::make_shared<EducationRepository>(client, store, scope);
    });
    // The sign-in in SetUp has already made requests, so the later check compares with this number
    // and not with 0.
    const std::size_t requests = service.requestCount();

    // No session: the build fails and a refresh stops before the network.
    scope->beginLogout();
    state::ProviderSubscription watching;
    std::shared_ptr<StudyPlan> plan = container.listen(studyPlanProvider, watching);
    // The failure to read the local plan is caught while the notifier is built and becomes its
    // state, whereas refresh() below passes the exception on to its caller.
    EXPECT_EQ(plan->state().status, StudyPlanState::Status::error);
    EXPECT_THROW(runTask(plan->refresh()), StaleSessionException);
    // Lets queued work run first. Without it, an automatic refresh still waiting in the event
    // queue would escape the request count.
    kelmor::testing::drainEvents();
    EXPECT_EQ(service.requestCount(), requests);

    // No open store: no repository, and the notifier shows the failure.
    state::ProviderContainer unopened;
    unopened.overrideWithValue<SessionScope>(sessionScopeProvider, scope);
    unopened.overrideWithValue<ArdentaApiClient>(ardentaApiClientProvider, client);
    // A database object that was never opened. The provider itself is present, so what fails is
    // the lack of a store inside it.
    unopened.overrideWithValue<AppDatabase>(appDatabaseProvider, std::make_shared<AppDatabase>());
    // Wrapped in functions so that each read happens inside the try block below; read directly,
    // the first would throw before the loop began.
    const std::vector<std::function<void()>> reads = {
        [&]() { unopened.read(gradesRepositoryProvider); },
        [&]() { unopened.read(examsRepositoryProvider); },
        [&]() { unopened.read(semesterRepositoryProvider); },
        [&]() { unopened.read(educationRepositoryProvider); },
    };
    for (const auto &read : reads) {
        // Written out in place of EXPECT_THROW because the message is compared too. Reaching
        // ADD_FAILURE means a repository was created without a store, and an exception of another
        // type passes the handler and fails the test.
        try {
            read();
            ADD_FAILURE() << "a repository without an open store";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "Local database is not initialized yet");
        }
    }
    state::ProviderSubscription unopenedWatch;
    std::shared_ptr<StudyPlan> orphan = unopened.listen(studyPlanProvider, unopenedWatch);
    EXPECT_EQ(orphan->state().status, StudyPlanState::Status::error);
    // The exception's message appears unchanged in the state, the same text that the direct reads
    // above throw.
    EXPECT_EQ(orphan->state().error, QStringLiteral("Local database is not initialized yet"));
}
