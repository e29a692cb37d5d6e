// The portfolio's write service against the fake university API on loopback: the
// creation form's dictionaries, a new work with its scan, the PGAS request and downloads.

#include "features/achievements/achievements_service.h"

#include "core/async/deferred.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/server_reachability.h"
#include "core/network/trusted_uri_policy.h"
#include "core/storage/app_storage_paths.h"
#include "portfolio_pdf_samples.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "support/ardenta_test_client.h"
#include "support/demo_student.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::runTask;

namespace {

using kelmor::testing::kStudent;
using Creation = Result<AchievementCreationResult, ApiFailure>;

// A compressor that reports three steps and hands back a small copy it wrote.
class StandInCompressor final : public PortfolioPdfCompressor {
public:
    explicit StandInCompressor(QString folder)
        : m_folder(std::move(folder))
    {
    }
    // Counted before the gate is awaited, so a test can poll for the moment a reduction has begun
    // while it is still held.
    int calls = 0;
    // Set once the gate has opened, just before the copy is written. Tests look here afterwards to
    // see whether the service removed the file.
    QString copyPath;
    // Size in bytes of the copy to write. A value above kPortfolioScanLimit plays a reduction that
    // did not reduce enough.
    qint64 copySize = 1000;
    // Holds the reduction until the test completes it.
    std::optional<async::Deferred<void>> gate;

    // Ignores the source path, the limit and the cancel handle, and succeeds whatever it is given.
    // Only the file name shapes the answer: "scan.pdf" comes back as "scan_compressed.pdf", while
    // the copy on disk is named reduced.pdf, so a test can tell the name sent from the name
    // stored.
    QCoro::Task<Result<CompressedPortfolioPdf, ApiFailure>>
    compressToLimit(QString, QString fileName, qint64, PdfProgressCallback onProgress, PdfCompressionCancel) override
    {
        ++calls;
        if (gate) {
            // Awaits a local copy of the handle, so the suspended coroutine does not depend on the
            // optional member. The test completes the member itself, and that resumes this copy
            // too.
            const async::Deferred<void> waiting = *gate;
            co_await waiting;
        }
        // The service squeezes these values into the first 0.8 of its own scale, so callers of
        // createAchievement see 0.0, 0.4 and 0.8 with the same messages.
        for (const double value : {0.0, 0.5, 1.0})
            onProgress(PdfCompressionProgress{value, QStringLiteral("шаг %1").arg(value)});
        copyPath = m_folder + QStringLiteral("/reduced.pdf");
        QFile copy(copyPath);
        copy.open(QIODevice::WriteOnly);
        // Filler bytes rather than a real PDF: the tests that use this class look at the size, the
        // name and the existence of the copy, not at its content.
        copy.write(QByteArray(copySize, '%'));
        copy.close();
        co_return Result<CompressedPortfolioPdf, ApiFailure>::ok(
            CompressedPortfolioPdf{copyPath, safeFileStem(fileName) + QStringLiteral("_compressed.pdf")});
    }

private:
    QString m_folder;
};

// Gives each test its own server, client and folder. The writers a test makes share the client,
// the compressor and the session scope, so a change to one of those reaches a writer already at
// work.
class AchievementsServiceTest : public ::testing::Test {
protected:
    // The order matters. The directories are redirected before anything can ask for them, the
    // routes are installed before the server starts, and the client comes after start() because it
    // needs the base URL. A failed start skips the test body, but TearDown still runs.
    void SetUp() override
    {
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("cache/kelmor")),
                                               dir.filePath(QStringLiteral("cache"))});
        fake = ArdentaFake::install(service);
        // Pins the fake's idea of today, so its answers do not hang on the day the tests are run.
        fake->setToday(std::chrono::sys_days(std::chrono::year(2024) / std::chrono::October / 1));
        ASSERT_TRUE(service.start());
        scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
        client = kelmor::testing::makeArdentaClient(service.baseUrl(), scheduler);
        compressor = std::make_shared<StandInCompressor>(dir.path());
    }

    // The directory roots are process-wide, so they are reset here. Otherwise the next code to ask
    // for them would get paths inside this test's temporary folder.
    void TearDown() override
    {
        service.stop();
        setAppDirectoryRoots(std::nullopt);
    }

    // Signs in on the client and then opens the session scope for the same student. Both are
    // needed: the client holds the session and the scope ties a writer's work to one student. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    void signIn()
    {
        auto signedIn = runTask(client->loginAndLoadProfile(QStringLiteral("sokolova.av"), QStringLiteral("kelmor-demo"), false));
        ASSERT_TRUE(signedIn.isOk());
        scope->activate(client->studentId().value_or(0));
    }

    // Builds a new writer on each call. A caller whose task outlives one statement has to keep the
    // writer in a variable for as long as the task runs.
    AchievementsService service_() { return AchievementsService(client, compressor, scope); }

    // Writes the file to disk as well as filling in the form, so a test that wants a missing file
    // must delete it afterwards. The write is checked with EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    NewAchievement newWork(const QString &fileName, const QByteArray &bytes)
    {
        EXPECT_TRUE(dir.writeFile(fileName, bytes));
        NewAchievement work;
        work.contestName = QStringLiteral("Городская олимпиада");
        work.directionId = 2;
        // Late in the evening on purpose: in a zone west of Greenwich this moment already belongs
        // to the next day in UTC, so a plain conversion would send the wrong date.
        work.date = DateTime::local(2024, 9, 2, 23, 30);
        work.fileName = fileName;
        work.filePath = dir.filePath(fileName);
        work.ratio = 0.5;
        work.subTypeId = 121;
        return work;
    }

    // Runs one creation to its end. Earlier reports are cleared first, so a test that loops over
    // cases sees only those of the latest run. The writer and the callback's captured fixture both
    // outlive the task, because runTask returns only with its result.
    Creation create(const NewAchievement &work)
    {
        progress.clear();
        AchievementsService writer = service_();
        return runTask(writer.createAchievement(work, [this](const PdfCompressionProgress &p) { progress << p; }));
    }

    QList<sandbox::RecordedRequest> requests(const std::string &method, const std::string &prefix) const
    {
        QList<sandbox::RecordedRequest> out;
        for (const auto &request : service.requests()) {
            // rfind with position 0 can match only at the start of the path, so this is a prefix
            // test. It is case-sensitive and anchored: "/api/Portfolio/" finds the creations but
            // not the uploads under "/api/Files/portfolio/".
            if (request.method == method && request.path.rfind(prefix, 0) == 0)
                out << request;
        }
        return out;
    }

    // Drops the messages, so a whole run can be compared with a plain list of numbers.
    QList<double> progressValues() const
    {
        QList<double> values;
        for (const PdfCompressionProgress &p : progress)
            values << p.value;
        return values;
    }

    // The works of the served portfolio, by id.
    std::map<qint64, Json> listedWorks()
    {
        std::map<qint64, Json> works;
        const auto answer = runTask(client->get(QStringLiteral("/api/Portfolio/48213")));
        EXPECT_TRUE(answer.isOk());
        const Json directions = *json::parse(answer.value().body);
        for (const Json &row : directions) {
            // When "Works" is not an array an empty one is walked instead, so such a direction
            // adds nothing to the map.
            for (const Json &item : row["Works"].is_array() ? row["Works"] : Json::array())
                works[item["PortfolioWorkId"].get<qint64>()] = item;
        }
        return works;
    }

    // Declared first and so destroyed last: the folder outlives the server, the client and the
    // compressor that use paths inside it.
    kelmor::testing::TempAppDir dir;
    FakeService service{"ardenta", "127.0.0.2"};
    std::shared_ptr<ArdentaFake> fake;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler;
    std::shared_ptr<ArdentaApiClient> client;
    std::shared_ptr<StandInCompressor> compressor;
    // Shared with each writer, so a test can end or change the session while a writer's task is
    // suspended.
    std::shared_ptr<SessionScope> scope = std::make_shared<SessionScope>();
    QList<PdfCompressionProgress> progress;
};

} // namespace

// Entries are compared by position, so a reader that sorted or regrouped the server's list would
// fail. The second half shows where looseness ends: a mark may come in several forms, an id or a
// name may not.
TEST_F(AchievementsServiceTest, DictionariesKeepTheServersOrderAndReadMarksLoosely)
{
    signIn();
    AchievementsService writer = service_();
    const auto directions = runTask(writer.fetchDirections());
    ASSERT_TRUE(directions.isOk());
    ASSERT_EQ(directions.value().size(), 3);
    EXPECT_EQ(directions.value()[1], (DirectionOption{4, QStringLiteral("Общественная деятельность")}));
    const auto criteria = runTask(writer.fetchCriteria(2));
    ASSERT_TRUE(criteria.isOk());
    EXPECT_EQ(criteria.value().size(), 2);
    EXPECT_EQ(criteria.value()[1], (CriterionOption{12, QStringLiteral("Участие в олимпиаде")}));
    const auto subCriteria = runTask(writer.fetchSubCriteria(12));
    ASSERT_TRUE(subCriteria.isOk());
    EXPECT_EQ(subCriteria.value(),
              (QList<SubCriterionOption>{{121, QStringLiteral("Призёр регионального этапа"), 4.0},
                                         {122, QStringLiteral("Участник регионального этапа"), 2.5}}));

    const struct {
        const char *name;
        const char *body;
    } refused[] = {
        {"an id given as text", R"([{"Id": "11", "Name": "Публикация"}])"},
        {"a name that is a number", R"([{"Id": 11, "Name": 11}])"},
        {"an object instead of a list", R"({"Id": 11, "Name": "Публикация"})"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // The status stays 200, so the failure can come only from reading the body, which is why
        // the expected kind is contract and not server.
        fake->answerWith("GET", "/api/Dict/GetDictPortfolioWorkTypes/2", ArdentaFake::Answer::of(200, c.body));
        const auto read = runTask(writer.fetchCriteria(2));
        ASSERT_TRUE(read.isError());
        EXPECT_EQ(read.error().kind(), ApiFailureKind::contract);
    }
}

// Covers the two tolerant parsers without a server. Text is trimmed and a comma counts as a
// decimal point, so " 2,5 " gives 2.5, while true gives no mark rather than 1.
TEST(AchievementsServiceValuesTest, MarksAndCreatedIdsReadLoosely)
{
    const struct {
        const char *json;
        std::optional<double> mark;
    } marks[] = {
        {"3", 3.0}, {"2.75", 2.75}, {R"(" 2,5 ")", 2.5}, {R"("4")", 4.0}, {R"("два")", std::nullopt},
        {"null", std::nullopt}, {"true", std::nullopt}, {"[1]", std::nullopt},
    };
    for (const auto &c : marks) {
        SCOPED_TRACE(c.json);
        const Json value = *json::parse(QByteArray(c.json));
        EXPECT_EQ(AchievementsService::parseOptionalDouble(&value), c.mark);
    }
    // A null pointer is accepted and gives no mark, just as a JSON null does.
    EXPECT_EQ(AchievementsService::parseOptionalDouble(nullptr), std::nullopt);

    // An id may be bare, quoted or surrounded by whitespace, and a fraction is cut off, so 123.9
    // gives 123. Zero and negative numbers are still parsed here; createAchievement is what turns
    // an answer of 0 into a failure.
    const struct {
        const char *body;
        std::optional<qint64> id;
    } ids[] = {
        {"123", 123}, {"\"123\"", 123}, {"  123 \n", 123}, {"123.9", 123}, {"0", 0}, {"-5", -5},
        {"{}", std::nullopt}, {R"({"Id": 123})", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
        {"\"abc\"", std::nullopt}, {"12abc", std::nullopt}, {"true", std::nullopt},
    };
    for (const auto &c : ids) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(AchievementsService::parseCreatedWorkId(QByteArray(c.body)), c.id);
    }
}

TEST_F(AchievementsServiceTest, ASmallScanIsPostedAsItIsAndTheWorkIsListed)
{
    // New York is four hours behind UTC in September, so newWork's 23:30 on the 2nd is 03:30 on
    // the 3rd in UTC. The body must still carry the 2nd, written as midnight with a Z.
    const kelmor::test::ScopedTimeZone zone("America/New_York");
    signIn();
    // Exactly the limit: sent unchanged, under the name the user picked (upper case too).
    const QByteArray scan = QByteArray("%PDF-1.4\n") + QByteArray(kPortfolioScanLimit - 9, 'x');
    // The header "%PDF-1.4\n" is 9 bytes long, which is why 9 is taken off the filler: the file
    // comes to kPortfolioScanLimit bytes exactly, the largest size that skips the reduction.
    const Creation created = create(newWork(QStringLiteral("Олимпиада.PDF"), scan));
    ASSERT_TRUE(created.isOk()) << created.error().message().toStdString();
    EXPECT_FALSE(created.value().uploadFailure);
    EXPECT_EQ(compressor->calls, 0);
    // The reports start at 0.84 because the stretch up to 0.8 belongs to the reduction, which did
    // not run.
    EXPECT_EQ(progressValues(), (QList<double>{0.84, 0.92, 1.0}));
    EXPECT_EQ(progress.last().message, QStringLiteral("Достижение загружено"));

    const auto posts = requests("POST", "/api/Portfolio/");
    ASSERT_EQ(posts.size(), 1);
    const Json body = *json::parse(QByteArray::fromStdString(posts[0].body));
    QStringList keys;
    for (const auto &[key, value] : body.items())
        keys << QString::fromStdString(key);
    // Compared as an ordered list, so this checks the order in which the fields are sent as well
    // as their names.
    EXPECT_EQ(keys, (QStringList{"Date", "Document", "SubTypeId", "Ratio", "IsUsedForGrants", "ContestName", "HasScan",
                                 "DirectionId", "UpdateScanAndDocumentFields", "ScanFilename"}));
    EXPECT_EQ(body["Date"], "2024-09-02T00:00:00.000Z") << "the local day, late in the evening";
    EXPECT_TRUE(body["Document"].is_null());
    EXPECT_EQ(body["SubTypeId"], 121);
    EXPECT_EQ(body["Ratio"], 0.5);
    EXPECT_EQ(body["ScanFilename"], "Олимпиада.PDF");

    const auto uploads = requests("POST", "/api/Files/portfolio/");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].path, "/api/Files/portfolio/48213/" + std::to_string(created.value().workId));
    // Guards the next line, which dereferences the result of find().
    ASSERT_EQ(uploads[0].files.count("file"), 1u);
    EXPECT_EQ(uploads[0].files.find("file")->second.content.size(), std::size_t(kPortfolioScanLimit));

    const auto works = listedWorks();
    ASSERT_TRUE(works.count(created.value().workId));
    const Json &listed = works.at(created.value().workId);
    EXPECT_EQ(listed["Status"]["StatusName"], "Добавлено");
    EXPECT_EQ(listed["HasScan"], true);
    EXPECT_EQ(listed["ContestName"], "Городская олимпиада");

    AchievementsService writer = service_();
    // Completes the round trip: the bytes fetched back must equal the ones posted, so neither
    // direction may alter the scan.
    const auto downloaded =
        runTask(writer.downloadByApiPath(QStringLiteral("/api/Files/portfolio/48213/%1").arg(created.value().workId)));
    ASSERT_TRUE(downloaded.isOk());
    EXPECT_EQ(downloaded.value().body, scan);
}

// One byte over the limit is enough to start the reduction. The copy must be deleted after a
// success, after a failed upload and after a refusal, while the student's own file is left alone.
TEST_F(AchievementsServiceTest, ALargeScanIsReducedAndItsCopyIsGoneHoweverTheUploadEnds)
{
    signIn();
    const QByteArray large(kPortfolioScanLimit + 1, '%');
    const struct {
        const char *name;
        std::optional<ArdentaFake::Answer> upload;
        qint64 copySize;
        std::optional<ApiFailureKind> uploadFailure;
    } cases[] = {
        {"uploaded", std::nullopt, 1000, std::nullopt},
        {"the upload fails", ArdentaFake::Answer::of(500, R"({"Message":"Ошибка"})"), 1000, ApiFailureKind::server},
        {"the copy is still above the limit", std::nullopt, kPortfolioScanLimit + 1, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Installed again for each case so that the work numbers start over. Without this the
        // second case would not get id 16001, and its prepared upload answer would sit on a path
        // nobody calls.
        sandbox::installPortfolioRoutes(service, fake);
        service.clearRequests();
        compressor->copySize = c.copySize;
        if (c.upload) {
            // The next work's upload route; the fake numbers works from 16001.
            fake->answerWith("POST", "/api/Files/portfolio/48213/16001", *c.upload);
        }
        const Creation created = create(newWork(QStringLiteral("scan.pdf"), large));
        // Checked before the branches below, so it holds for the refused case too.
        EXPECT_FALSE(QFileInfo::exists(compressor->copyPath)) << "the reduced copy is removed";
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("scan.pdf")))) << "the picked file stays";
        // The size is checked again after the reduction and before the creation request, so a copy
        // that is still too large leaves no work without a scan on the server.
        if (c.copySize > kPortfolioScanLimit) {
            ASSERT_TRUE(created.isError());
            EXPECT_EQ(created.error().message(), QStringLiteral("Сжатая PDF-копия всё ещё превышает допустимые 2 МБ."));
            EXPECT_TRUE(requests("POST", "/api/").isEmpty()) << "nothing was sent";
            continue;
        }
        ASSERT_TRUE(created.isOk()) << created.error().message().toStdString();
        EXPECT_EQ(created.value().workId, 16001);
        // A failed upload does not make the result an error. The work already exists on the server
        // by then, so the caller gets its id together with the reason the scan is missing.
        EXPECT_EQ(created.value().uploadFailure.has_value(), c.uploadFailure.has_value());
        if (c.uploadFailure) {
            EXPECT_EQ(created.value().uploadFailure->kind(), *c.uploadFailure);
        }
        // The compressor's 0.0, 0.5 and 1.0 are scaled by 0.8, then the creation and upload steps
        // add 0.84 and 0.92. The final 1.0 is reported only when the scan has arrived.
        QList<double> expected{0.0, 0.4, 0.8, 0.84, 0.92};
        if (!c.uploadFailure)
            expected << 1.0;
        EXPECT_EQ(progressValues(), expected);
        EXPECT_EQ(progress[1].message, QStringLiteral("шаг 0.5"));
        const auto posts = requests("POST", "/api/Portfolio/");
        ASSERT_EQ(posts.size(), 1);
        // The work and the uploaded file must carry the same name, the one the compressor returned
        // and not the one the student picked.
        EXPECT_EQ(json::parse(QByteArray::fromStdString(posts[0].body))->at("ScanFilename"), "scan_compressed.pdf");
        const auto uploads = requests("POST", "/api/Files/portfolio/");
        ASSERT_EQ(uploads.size(), 1);
        EXPECT_EQ(uploads[0].files.find("file")->second.filename, "scan_compressed.pdf");
    }
}

// The rows run in order: the one without a student id must come first, because the later rows sign
// in and the session then stays.
TEST_F(AchievementsServiceTest, ACreationThatCannotStartSendsNothing)
{
    const struct {
        const char *name;
        bool signedIn;
        QString fileName;
        bool fileExists;
        ApiFailure failure;
    } cases[] = {
        {"no student id", false, QStringLiteral("scan.pdf"), true,
         ApiFailure(ApiFailureKind::unauthorized, QStringLiteral("Требуется повторная авторизация."))},
        {"not named .pdf", true, QStringLiteral("scan.pdf.doc"), true,
         ApiFailure(ApiFailureKind::validation, QStringLiteral("Выбранный PDF-файл недоступен."))},
        {"the file is gone", true, QStringLiteral("gone.pdf"), false,
         ApiFailure(ApiFailureKind::validation, QStringLiteral("Выбранный PDF-файл недоступен."))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Signs in once, at the first row that needs it; later rows reuse that session.
        if (c.signedIn && !client->hasSession())
            signIn();
        // Comes after the sign-in, so that the login's own requests are not counted by the check
        // that nothing was posted.
        service.clearRequests();
        NewAchievement work = newWork(c.fileName, QByteArray("%PDF-1.4"));
        if (!c.fileExists)
            QFile::remove(work.filePath);
        const Creation created = create(work);
        ASSERT_TRUE(created.isError());
        EXPECT_EQ(created.error(), c.failure);
        EXPECT_TRUE(requests("POST", "/").isEmpty());
        // The checks come before the first progress report, so a refused creation does not make a
        // progress bar appear.
        EXPECT_TRUE(progress.isEmpty());
    }
    service.clearRequests();
    client->clearRuntimeSession();
    AchievementsService writer = service_();
    const auto sent = runTask(writer.submitPgasRequest(2));
    ASSERT_TRUE(sent.isError());
    EXPECT_EQ(sent.error(), ApiFailure(ApiFailureKind::unauthorized, QStringLiteral("Требуется повторная авторизация.")));
    EXPECT_TRUE(requests("POST", "/").isEmpty());
}

TEST_F(AchievementsServiceTest, AStudentWhoSignsOutDuringTheReductionSendsNothingUnderTheNextOnesToken)
{
    signIn();
    sandbox::installPortfolioRoutes(service, fake);
    service.clearRequests();
    // Set before the task starts; otherwise the reduction would run straight through and leave no
    // moment for the sign-out.
    compressor->gate = async::Deferred<void>();
    // Kept in a variable because the task is suspended across the statements below and still
    // belongs to this writer.
    AchievementsService writer = service_();
    kelmor::testing::StartedTask<Creation> creating(
        writer.createAchievement(newWork(QStringLiteral("scan.pdf"), QByteArray(kPortfolioScanLimit + 1, '%')), {}));
    // Once the call is counted, the creation has passed its opening checks as the first student
    // and is waiting inside the compressor. A sign-out before that point would exercise a
    // different path.
    ASSERT_TRUE(kelmor::testing::runUntil([this]() { return compressor->calls == 1; }));

    // She signs out and he signs in while her scan is being reduced.
    scope->beginLogout();
    client->clearRuntimeSession();
    scope->completeLogout();
    ASSERT_TRUE(runTask(client->loginAndLoadProfile(kelmor::testing::kSecondLogin, kelmor::testing::kSecondPassword,
                                                    false))
                    .isOk());
    // From here the client holds a valid token and the scope is active, but both belong to the
    // second student. A writer that only asked whether somebody is signed in would go on and post
    // the work to the wrong session.
    scope->activate(kelmor::testing::kSecondStudent);
    compressor->gate->complete();

    // The stale session surfaces as an exception, not as an ApiFailure in the result. It is asked
    // for first because the checks below mean something only once the task has ended.
    EXPECT_THROW(creating.result(), StaleSessionException) << "her work ends quietly";
    EXPECT_TRUE(requests("POST", "/api/Portfolio/").isEmpty()) << "nothing of hers went, under any token";
    EXPECT_TRUE(requests("POST", "/api/Files/").isEmpty());
    // The compressor did write its copy after the gate opened, so the removal has to happen on the
    // way out of the exception as well.
    EXPECT_FALSE(QFileInfo::exists(compressor->copyPath)) << "the reduced copy is removed";
}

// "0" parses as a number but is refused as an id; the other three answers do not parse at all. The
// upload path contains the work's id, so without one there is nowhere to send the scan.
TEST_F(AchievementsServiceTest, AnAnswerWithoutAUsableIdFailsBeforeAnyUpload)
{
    signIn();
    for (const char *answer : {"0", "{}", "", "\"abc\""}) {
        SCOPED_TRACE(answer);
        service.clearRequests();
        fake->answerWith("POST", "/api/Portfolio/48213", ArdentaFake::Answer::of(200, answer));
        const Creation created = create(newWork(QStringLiteral("scan.pdf"), QByteArray("%PDF-1.4")));
        ASSERT_TRUE(created.isError());
        EXPECT_EQ(created.error(),
                  ApiFailure(ApiFailureKind::contract, QStringLiteral("Сервер не вернул ID созданного достижения.")));
        EXPECT_TRUE(requests("POST", "/api/Files/").isEmpty());
    }
}

TEST_F(AchievementsServiceTest, APgasRequestGoesOnlyWhileItsDirectionReceivesThemAndItsFormDownloads)
{
    signIn();
    AchievementsService writer = service_();
    const struct {
        const char *name;
        qint64 direction;
        bool sent;
    } cases[] = {{"a window that is over", 4, false}, {"a window not begun", 5, false}, {"an open window", 2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = runTask(writer.submitPgasRequest(c.direction));
        EXPECT_EQ(sent.isOk(), c.sent);
        if (!c.sent) {
            EXPECT_EQ(sent.error().kind(), ApiFailureKind::validation);
        }
    }
    // All three requests reached the server, including the two that were refused: the decision
    // about the window is the server's, and the service passes it on as a validation failure.
    EXPECT_EQ(requests("POST", "/api/PgasRequest/48213/").size(), 3);
    const auto form = runTask(writer.downloadByApiPath(QStringLiteral("/api/PgasRequest/GetPrintableRequest/48213/2/8812")));
    ASSERT_TRUE(form.isOk());
    EXPECT_TRUE(form.value().body.startsWith("%PDF-"));
    const auto missing = runTask(writer.downloadByApiPath(QStringLiteral("/api/PgasRequest/GetPrintableRequest/48213/4/1")));
    ASSERT_TRUE(missing.isError());
    EXPECT_EQ(missing.error().kind(), ApiFailureKind::notFound);
}

TEST_F(AchievementsServiceTest, ASixMebibyteScanIsReducedUploadedAndListed)
{
    signIn();
    const QString path = dir.filePath(QStringLiteral("big.pdf"));
    ASSERT_TRUE(kelmor::testing::writeScanLikePdf(path, 3, QSizeF(595, 842), QSize(1240, 1754)));
    // Guards the sample itself: at or below the limit the file would be sent unchanged and the
    // reduction would go untested.
    ASSERT_GT(QFileInfo(path).size(), kPortfolioScanLimit);
    NewAchievement work;
    work.contestName = QStringLiteral("Всероссийский конкурс");
    work.directionId = 2;
    work.date = DateTime::local(2024, 9, 2);
    // Differs from the name on disk, big.pdf, to show that the uploaded name is built from this
    // field and not from the path.
    work.fileName = QStringLiteral("Грамота.pdf");
    work.filePath = path;
    work.subTypeId = 111;
    AchievementsService writer(client, std::make_shared<RasterizingPortfolioPdfCompressor>(), scope);
    QList<PdfCompressionProgress> reports;
    const Creation created = runTask(
        writer.createAchievement(work, [&reports](const PdfCompressionProgress &p) { reports << p; }));
    ASSERT_TRUE(created.isOk()) << created.error().message().toStdString();
    EXPECT_FALSE(created.value().uploadFailure);
    ASSERT_FALSE(reports.isEmpty());
    // The number of steps is left open, so only neighbours are compared: a value may repeat but
    // not fall, even where the reduction hands over to the creation and upload.
    for (qsizetype i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].value, reports[i].value) << i;
    EXPECT_DOUBLE_EQ(reports.last().value, 1.0);
    const auto uploads = requests("POST", "/api/Files/portfolio/");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_LE(uploads[0].files.find("file")->second.content.size(), std::size_t(kPortfolioScanLimit));
    EXPECT_EQ(uploads[0].files.find("file")->second.filename, "Грамота_compressed.pdf");
    EXPECT_EQ(listedWorks().at(created.value().workId)["HasScan"], true);
    // The real compressor does not tell the test where its copy was, so the whole temporary
    // directory must be empty. SetUp placed it inside this test's folder, so files of other
    // programs cannot interfere, and hidden files are listed too.
    const QString temporary = getAppTemporaryDirectory().value();
    EXPECT_TRUE(QDir(temporary).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "the reduced copy is gone";
}
