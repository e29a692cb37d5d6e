// The cabinet study details over real loopback HTTP against the fake cabinet, with the
// saved copy in a real cabinet metadata store and fake time.

#include "features/profile/dmr_student_info_repository.h"

#include "core/async/stale_session_exception.h"
#include "core/auth/session_scope.h"
#include "features/dmr/dmr_api_client.h"
#include "features/dmr/dmr_metadata_store.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/dmr_fake.h"
#include "support/demo_student.h"
#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QDir>

using namespace kelmor;
using kelmor::sandbox::DmrFake;
using kelmor::testing::kStudent;
using kelmor::testing::runTask;
using namespace std::chrono_literals;

namespace {

// Compared with r.path as a whole in requests(), so the trailing slash counts. The same string
// keys the answers that tests put into the fake.
const std::string kInfoPath = "/lkstudent/student/GetStudentInfo/";
// One wording for two sources: an unusable server answer and an unusable saved copy both end in
// this message.
const QString kIncomplete = QStringLiteral("Профиль нового ЛКС вернул неполные данные.");

// The fixture's study details.
const DmrStudentInfo kServedInfo{QStringLiteral("Бюджет"), QStringLiteral("Общий конкурс"), QStringLiteral("4.62"),
                             QStringLiteral("Обучается"), QStringLiteral("2022-09-01T00:00:00"),
                             QStringLiteral("2026-06-30T00:00:00")};
// A copy saved earlier, unlike the fixture.
const DmrStudentInfo kSaved{QStringLiteral("Контракт"), std::nullopt, QStringLiteral("4.1"),
                            QStringLiteral("Академический отпуск"), std::nullopt, std::nullopt};

// Members are destroyed in reverse order of declaration, so the repository, store and client go
// before the service and the folder they work on. Keep that order when adding one.
class DmrStudentInfoRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The routes go in before the server starts, and its address is read only after start()
        // has succeeded.
        fake = DmrFake::install(service);
        ASSERT_TRUE(service.start());
        // save() and savedValue() use this snapshot, so they touch the copy of the same student
        // whose session the repository finds in the scope.
        snapshot.emplace(scope->activate(kStudent));
        DmrApiClient::Dependencies deps;
        deps.scope = scope;
        deps.scheduler = scheduler;
        deps.base = QUrl(QString::fromStdString(service.baseUrl()));
        // The loader holds its own shared pointer instead of capturing the fixture, so the fake
        // lives as long as the client may ask it for a token.
        std::shared_ptr<DmrFake> issuing = fake;
        deps.identityLoader = [issuing](SessionSnapshot) -> QCoro::Task<DmrResult<DmrStudentIdentity>> {
            co_return DmrResult<DmrStudentIdentity>::ok(
                DmrStudentIdentity{QString::fromStdString(issuing->issueAccessToken("22-0417")), std::nullopt});
        };
        client = std::make_shared<DmrApiClient>(std::move(deps));
        store = std::make_shared<DmrMetadataStore>(dir.filePath(QStringLiteral("dmr_cabinet_v1")), scope,
                                                   std::make_shared<DmrOwnerOperations>(), scheduler);
        repository = std::make_shared<DmrStudentInfoRepository>(client, store, scope);
    }

    // Runs the coroutine to its end. An exception thrown inside comes out of this call, which the
    // test without a session relies on.
    DmrResult<DmrStudentInfo> load() { return runTask(repository->load()); }

    // The assertion returns from this helper only: a failed write marks the test as failed, but
    // the lines after the call still run.
    void save(const Json &value) { ASSERT_TRUE(runTask(store->write(*snapshot, DmrStudentInfoRepository::kCacheKey, value))); }
    std::optional<Json> savedValue()
    {
        // Reads the store directly, past the repository, so a check of what was saved cannot start
        // a request or fall back to anything.
        const auto saved = runTask(store->read(*snapshot, DmrStudentInfoRepository::kCacheKey));
        return saved ? std::optional<Json>(saved->value) : std::nullopt;
    }

    std::size_t requests() const
    {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise. Calls to other paths of the fake are
        // left out.
        for (const auto &r : service.requests())
            n += r.path == kInfoPath;
        return n;
    }

    static QString messageOf(const DmrFailure &failure)
    {
        // A failure holds either a cabinet error or a sign-in error. The prefix on the second kind
        // keeps it from ever equalling an expected cabinet message, and the failed check then
        // shows which kind it was.
        const DmrApiException *api = dmrApiException(failure);
        return api ? api->message : QStringLiteral("(sign-in) ") + std::get<DmrIdentityFailure>(failure).text;
    }

    kelmor::testing::TempAppDir dir;
    sandbox::FakeService service{"dmr", "127.0.0.3"};
    std::shared_ptr<DmrFake> fake;
    // The clock starts at a fixed moment and moves only through advanceBy(), so the age of a saved
    // copy is exact.
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler =
        std::make_shared<kelmor::testing::FakeScheduler>(DateTime::utc(2026, 9, 1, 9, 0));
    std::shared_ptr<SessionScope> scope = std::make_shared<SessionScope>();
    std::optional<SessionSnapshot> snapshot;
    std::shared_ptr<DmrApiClient> client;
    std::shared_ptr<DmrMetadataStore> store;
    std::shared_ptr<DmrStudentInfoRepository> repository;
};

} // namespace

TEST_F(DmrStudentInfoRepositoryTest, AFreshCopyServesWithoutARequestAndAnOldOneOnlyWhenTheServiceFails)
{
    auto first = load();
    ASSERT_TRUE(first.isOk()) << messageOf(first.error()).toStdString();
    EXPECT_EQ(first.value(), kServedInfo);
    // A successful load also writes the copy, in the very form toJson() gives.
    EXPECT_EQ(savedValue(), DmrStudentInfoRepository::toJson(kServedInfo));
    EXPECT_EQ(requests(), 1u);

    // Replaces the copy just written by load() with different details. From here on the returned
    // value tells its source: kSaved can only have come from the store.
    save(DmrStudentInfoRepository::toJson(kSaved));
    fake->answerWith("GET", kInfoPath, DmrFake::Answer::of(503, R"({"title":"Service Unavailable"})"));
    // The request counts run over the whole test, including the first load. So 1 means no new
    // request was made, and 2 means the service was asked once more and its 503 was covered by the
    // copy.
    const struct {
        const char *name;
        Duration after; // since the copy was saved
        std::size_t requests;
    } rows[] = {
        {"saved a little under five minutes ago", 4min + 59s, 1},
        {"saved a little over five minutes ago", 5min + 1s, 2},
    };
    Duration waited{};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The offsets count from the save, so the clock moves by the difference: 4:59 in the first
        // row, then only 2 seconds more to reach 5:01.
        scheduler->advanceBy(row.after - waited);
        waited = row.after;
        const auto loaded = load();
        ASSERT_TRUE(loaded.isOk()) << messageOf(loaded.error()).toStdString();
        EXPECT_EQ(loaded.value(), kSaved);
        EXPECT_EQ(requests(), row.requests);
    }
    EXPECT_EQ(savedValue(), DmrStudentInfoRepository::toJson(kSaved)) << "a failure keeps the copy";
}

TEST_F(DmrStudentInfoRepositoryTest, WithoutACopyTheServiceFailureIsPassedOn)
{
    fake->answerWith("GET", kInfoPath, DmrFake::Answer::of(503, R"({"title":"Service Unavailable"})"));
    const auto refused = load();
    ASSERT_TRUE(refused.isError());
    // Compares the whole failure, so the status 503 and the flag must match as well as the text.
    EXPECT_EQ(refused.error(), DmrFailure(DmrApiException{QStringLiteral("Новый ЛКС недоступен (HTTP 503)."), 503, false}));

    service.stop();
    // With the server stopped there is no HTTP status at all, and the message is another one than
    // for a 503.
    const auto unreachable = load();
    ASSERT_TRUE(unreachable.isError());
    EXPECT_EQ(messageOf(unreachable.error()), QStringLiteral("Нет соединения с новым ЛКС. Доступны сохранённые данные."));
    EXPECT_EQ(savedValue(), std::nullopt);
}

TEST_F(DmrStudentInfoRepositoryTest, AnIncompleteAnswerFailsUnlessACopyIsSaved)
{
    // All three are success statuses without a JSON object in the body.
    const struct {
        const char *name;
        DmrFake::Answer answer;
    } answers[] = {
        {"an array", DmrFake::Answer::of(200, "[]")},
        {"an empty answer", DmrFake::Answer::of(200, "")},
        {"no content", DmrFake::Answer::of(204, "")},
    };
    for (const auto &a : answers) {
        SCOPED_TRACE(a.name);
        fake->answerWith("GET", kInfoPath, a.answer);
        const auto refused = load();
        ASSERT_TRUE(refused.isError());
        EXPECT_EQ(messageOf(refused.error()), kIncomplete);
        // A refused answer must not be saved. If it were, the next round would find a fresh copy
        // and send no request.
        EXPECT_EQ(savedValue(), std::nullopt);
    }

    save(DmrStudentInfoRepository::toJson(kSaved));
    // Six minutes make the copy too old to serve directly. The 204 from the last round is still in
    // force, so the load asks, gets nothing usable and returns the copy.
    scheduler->advanceBy(6min);
    const auto fallback = load();
    ASSERT_TRUE(fallback.isOk());
    EXPECT_EQ(fallback.value(), kSaved);

    // A copy that is no object is no fallback; a fresh one fails without a request.
    save(Json::array());
    // Counted after the unusable copy is saved, so that only the next load can change the number.
    const std::size_t before = requests();
    const auto fresh = load();
    ASSERT_TRUE(fresh.isError());
    EXPECT_EQ(messageOf(fresh.error()), kIncomplete);
    EXPECT_EQ(requests(), before);
    // Now the copy is both old and unusable. The service is asked, and its own failure is reported
    // rather than the message about incomplete details.
    scheduler->advanceBy(6min);
    fake->answerWith("GET", kInfoPath, DmrFake::Answer::of(500, "{}"));
    const auto stale = load();
    ASSERT_TRUE(stale.isError());
    EXPECT_EQ(messageOf(stale.error()), QStringLiteral("Новый ЛКС недоступен (HTTP 500)."));
}

TEST_F(DmrStudentInfoRepositoryTest, AFailedWriteOfTheNewCopyServesTheSavedOne)
{
    // The part file cannot be written where a folder stands.
    const QString part = store->ownerDirectory(*snapshot) + QStringLiteral("/student_info_extra.json.part");
    ASSERT_TRUE(QDir().mkpath(part));
    // No copy exists yet, so the write error itself is the result although the service answered.
    const auto unsaved = load();
    ASSERT_TRUE(unsaved.isError());
    EXPECT_EQ(messageOf(unsaved.error()), QStringLiteral("Не удалось сохранить данные на устройстве."));

    // The folder has to go while save() runs, because that write goes through the same store. It
    // is put back before the next load.
    ASSERT_TRUE(QDir(part).removeRecursively());
    save(DmrStudentInfoRepository::toJson(kSaved));
    ASSERT_TRUE(QDir().mkpath(part));
    // Without this the copy would still be fresh and the load would neither ask nor write.
    scheduler->advanceBy(6min);
    const auto served = load();
    ASSERT_TRUE(served.isOk()) << messageOf(served.error()).toStdString();
    EXPECT_EQ(served.value(), kSaved);
    EXPECT_EQ(requests(), 2u) << "the answer arrived both times";
}

TEST_F(DmrStudentInfoRepositoryTest, EachFieldTakesItsFirstKeyThatIsNotNull)
{
    // Expected values are filled in field order and the rest stay empty, so {nullopt, "Целевое"}
    // means only the second field is set. The search stops at the first key that is not null: with
    // studentBudgetName null and studyFundingName absent, funding is taken, but an empty
    // studentBudgetName ends the search and leaves the field empty.
    const struct {
        const char *name;
        const char *json;
        DmrStudentInfo expected;
    } rows[] = {
        {"the first key wins", R"({"studentBudgetName":"Бюджет","studyFundingName":"Федеральный","funding":"x"})",
         {QStringLiteral("Бюджет")}},
        {"null and absent alike", R"({"studentBudgetName":null,"funding":"Контракт"})", {QStringLiteral("Контракт")}},
        {"an empty first key hides the rest", R"({"studentBudgetName":"","studyFundingName":"Федеральный"})", {}},
        {"blanks hide the rest", R"({"budgetCategoryName":"  ","budgetCategory":"Целевое"})", {}},
        {"trimmed", R"({"budgetCategory":"  Целевое \n"})", {std::nullopt, QStringLiteral("Целевое")}},
        {"a real", R"({"diplomaAverage":4.5})", {std::nullopt, std::nullopt, QStringLiteral("4.5")}},
        {"an integer", R"({"averageGrade":5})", {std::nullopt, std::nullopt, QStringLiteral("5")}},
        {"a text number", R"({"diplomaAverage":" 4,62 "})", {std::nullopt, std::nullopt, QStringLiteral("4,62")}},
        {"the word null", R"({"academicStateName":"null","academicState":"Обучается","dateFinish":"null"})", {}},
        {"blank dates", R"({"dateStart":"   ","dateFinish":"2026-06-30"})",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("2026-06-30")}},
        {"no keys at all", R"({"other":1})", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // parse() needs no server, so the rows check the reading of keys alone.
        const auto parsed = DmrStudentInfoRepository::parse(json::parse(QByteArray(row.json)));
        ASSERT_TRUE(parsed.isOk());
        EXPECT_EQ(parsed.value(), row.expected);
    }
    // Valid JSON that is not an object is an error, while an object without a single known key is
    // accepted with empty fields.
    for (const char *incomplete : {"[]", "\"text\"", "4", "null"}) {
        const auto parsed = DmrStudentInfoRepository::parse(json::parse(QByteArray(incomplete)));
        ASSERT_TRUE(parsed.isError()) << incomplete;
        EXPECT_EQ(parsed.error(), (DmrApiException{kIncomplete, std::nullopt, false}));
    }
    EXPECT_TRUE(DmrStudentInfoRepository::parse(std::nullopt).isError());

    // The saved form reads back as the same details.
    const Json saved = DmrStudentInfoRepository::toJson(kSaved);
    // One key per field, although three fields of kSaved are empty: those are written as null, not
    // left out.
    EXPECT_EQ(saved.size(), 6u);
    EXPECT_TRUE(saved.at("budgetCategory").is_null());
    // Holds only while each key that toJson() writes is also one that parse() reads.
    EXPECT_EQ(DmrStudentInfoRepository::parse(saved).value(), kSaved);
}

TEST_F(DmrStudentInfoRepositoryTest, WithoutASessionNothingIsAsked)
{
    scope->beginLogout();
    // The ended session comes out as an exception, not as a DmrFailure in the result.
    EXPECT_THROW(load(), StaleSessionException);
    // Counts requests to any path, so a call other than the one for the details would show too.
    EXPECT_EQ(service.requestCount(), 0u);
}
