// The service centre's repository over real loopback HTTP against the fake cabinet, with
// its saved copies in a real value store in a temporary directory.

#include "core/async/stale_session_exception.h"
#include "features/dmr/dmr_metadata_store.h"
#include "features/mfc/mfc_repository.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/dmr_fake.h"
#include "support/demo_student.h"
#include "support/dmr_sign_in_double.h"
#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace kelmor;
using kelmor::sandbox::DmrFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::StartedTask;
using Answer = DmrFake::Answer;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kStudent;
const std::string kCatalogueRoute = "/mfc/GetCategoriesAndApplicationTypes/";
const std::string kApplicationsRoute = "/mfc/application/GetAll";
const QString kCabinetOffline = u"Нет соединения с новым ЛКС. Доступны сохранённые данные."_s;
const QString kInvalidMfcId = u"Недопустимый идентификатор МФЦ."_s;
const QString kNoDraftIdMessage = u"МФЦ не вернул идентификатор черновика."_s;
const MfcService kCertificateService{u"4b5c6d7e-8f9a-4b0c-8d1e-2f3a4b5c6d7e"_s, u"Справка об обучении"_s, u"Справки"_s};

Json jsonOf(const char *text)
{
    return Json::parse(text);
}

class MfcRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = DmrFake::install(service);
        ASSERT_TRUE(service.start());
        signIn.fake = fake;
        scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
        scope = std::make_shared<SessionScope>();
        scope->activate(kStudent);
        store = std::make_shared<DmrMetadataStore>(dir.filePath(u"dmr_cabinet_v1"_s), scope,
                                                   std::make_shared<DmrOwnerOperations>(), scheduler);
        client = kelmor::testing::dmrClientSignedInBy(signIn, scope, scheduler,
                                                      QUrl(QString::fromStdString(service.baseUrl())));
        repository = std::make_shared<MfcRepository>(client, store, scope);
    }

    void save(const QString &key, Json value)
    {
        ASSERT_TRUE(runTask(store->write(scope->requireSnapshot(), key, std::move(value))).isOk());
    }
    std::optional<Json> saved(const QString &key)
    {
        const std::optional<DmrSavedValue> value = runTask(store->read(scope->requireSnapshot(), key));
        return value ? std::optional(value->value) : std::nullopt;
    }
    void answer(const std::string &method, const std::string &path, const std::string &body,
                const std::string &type = "application/json; charset=utf-8")
    {
        fake->answerWith(method, path, Answer::of(200, body, type));
    }
    // The requests that reached the service after the bearer check's own sign-in.
    std::size_t requestsTo(const std::string &path) const
    {
        std::size_t n = 0;
        for (const auto &r : service.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    kelmor::testing::TempAppDir dir;
    FakeService service{"dmr", "127.0.0.3"};
    std::shared_ptr<DmrFake> fake;
    kelmor::testing::DmrSignInDouble signIn;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler;
    std::shared_ptr<SessionScope> scope;
    std::shared_ptr<DmrMetadataStore> store;
    std::shared_ptr<DmrApiClient> client;
    std::shared_ptr<MfcRepository> repository;
};

TEST_F(MfcRepositoryTest, TheCatalogueOffersOnlyMarkedTypesAndReplacesTheSavedCopy)
{
    struct Case {
        const char *name;
        const char *answer; // nullptr: the fake's own catalogue
        QList<MfcService> expected;
    };
    const Case cases[] = {
        {"the data set", nullptr,
         {kCertificateService,
          {u"6d7e8f9a-0b1c-4d2e-8f3a-4b5c6d7e8f9a"_s, u"Справка в военкомат"_s, u"Справки"_s},
          {u"9a0b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d"_s, u"Заявление на академический отпуск"_s, u"Заявления"_s},
          {u"1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"_s, u"Заявление на материальную помощь"_s, u"Заявления"_s}}},
        {"marks missing, false or text; odd elements skipped",
         R"({"categories": [{"name": "A", "dictApplicationTypes": [
              {"externalId": "x", "name": "missing"},
              {"externalId": "y", "name": "false", "displayInAddForm": false},
              {"externalId": "z", "name": "text", "displayInAddForm": "true"},
              5,
              {"externalId": 7, "name": "offered", "displayInAddForm": true}]},
            "not a category",
            {"dictApplicationTypes": [{"name": "no id", "displayInAddForm": true}]},
            {"name": "no types"}]})",
         {{u"7"_s, u"offered"_s, u"A"_s}, {{}, u"no id"_s, {}}}},
        {"no categories", R"({"items": []})", {}},
        {"categories not an array", R"({"categories": {"name": "A"}})", {}},
        {"an array", R"([{"categories": []}])", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        save(MfcRepository::servicesKey, jsonOf(R"([{"id": "old", "name": "Старая", "category": "Старое"}])"));
        if (c.answer)
            answer("GET", kCatalogueRoute, c.answer);
        const MfcResult<QList<MfcService>> services = runTask(repository->loadServices());
        ASSERT_TRUE(services.isOk()) << services.error().message();
        EXPECT_EQ(services.value(), c.expected);
        // Even an empty list replaces the copy.
        Json copy = Json::array();
        for (const MfcService &s : c.expected)
            copy.push_back(s.toSavedJson());
        EXPECT_EQ(saved(MfcRepository::servicesKey), copy);
    }
}

TEST_F(MfcRepositoryTest, OfflineTheListsComeFromTheirSavedCopiesOrTheFailurePassesOn)
{
    // Without copies the client's failure passes on.
    service.stop();
    const auto noServices = runTask(repository->loadServices());
    ASSERT_TRUE(noServices.isError());
    EXPECT_EQ(noServices.error().message(), kCabinetOffline);
    const auto noApplications = runTask(repository->loadApplications());
    ASSERT_TRUE(noApplications.isError());
    EXPECT_EQ(noApplications.error().message(), kCabinetOffline);

    // With copies: their object elements in saved order, missing members as empty text.
    save(MfcRepository::servicesKey,
         jsonOf(R"([{"id": "b", "name": "Б"}, 3, {"name": "А", "category": "Справки"}])"));
    save(MfcRepository::applicationsKey,
         jsonOf(R"([{"id": "2", "number": "15", "status": 8}, "x", {"id": "1", "type": {"name": "Справка"}}])"));
    const auto services = runTask(repository->loadServices());
    ASSERT_TRUE(services.isOk());
    EXPECT_EQ(services.value(), (QList<MfcService>{{u"b"_s, u"Б"_s, {}}, {{}, u"А"_s, u"Справки"_s}}));
    const auto applications = runTask(repository->loadApplications());
    ASSERT_TRUE(applications.isOk());
    ASSERT_EQ(applications.value().size(), 2);
    EXPECT_EQ(applications.value()[0].number, u"15"_s);
    EXPECT_EQ(applications.value()[0].status, 8);
    EXPECT_EQ(applications.value()[1].typeName, u"Справка"_s);
}

TEST_F(MfcRepositoryTest, AnAnswerThatCannotBeReadFallsBackToTheCopy)
{
    // A status that is no number spoils the whole list; the copy stands in, unchanged.
    const Json copy = jsonOf(R"([{"id": "1", "number": "7", "status": 2}])");
    save(MfcRepository::applicationsKey, copy);
    answer("POST", kApplicationsRoute, R"({"applications": [{"id": "9", "status": 1}, {"id": "8", "status": "2"}]})");
    const auto applications = runTask(repository->loadApplications());
    ASSERT_TRUE(applications.isOk());
    ASSERT_EQ(applications.value().size(), 1);
    EXPECT_EQ(applications.value()[0].number, u"7"_s);
    EXPECT_EQ(saved(MfcRepository::applicationsKey), copy);
}

TEST_F(MfcRepositoryTest, AnOwnerChangeMidCallGivesTheSavedCopyOrPassesOn)
{
    constexpr qint64 kOther = 51007;
    for (const bool withCopy : {true, false}) {
        SCOPED_TRACE(withCopy ? "with a copy" : "without a copy");
        scope->activate(kStudent);
        if (withCopy)
            save(MfcRepository::servicesKey, jsonOf(R"([{"id": "a", "name": "Сохранённая", "category": "С"}])"));
        else
            ASSERT_TRUE(runTask(store->deleteOwnerData(kStudent)).isOk());
        const int started = fake->stalledAnswersStarted();
        fake->answerWith("GET", kCatalogueRoute, Answer::stalled(R"({"categ)", 64, R"(ories": []})"));
        StartedTask<MfcResult<QList<MfcService>>> loading(repository->loadServices());
        ASSERT_TRUE(runUntil([&] { return fake->stalledAnswersStarted() == started + 1; }));
        scope->activate(kOther);
        fake->releaseStalled();
        if (withCopy) {
            const auto services = loading.result();
            ASSERT_TRUE(services.isOk());
            EXPECT_EQ(services.value(), (QList<MfcService>{{u"a"_s, u"Сохранённая"_s, u"С"_s}}));
        } else {
            EXPECT_THROW(loading.result(), StaleSessionException);
        }
    }
}

TEST_F(MfcRepositoryTest, ApplicationsAskForTheNewestHundredAndTheirCopyReadsBackEqual)
{
    const auto applications = runTask(repository->loadApplications());
    ASSERT_TRUE(applications.isOk()) << applications.error().message();
    ASSERT_EQ(applications.value().size(), 3);
    for (const auto &r : service.requests()) {
        if (r.path != kApplicationsRoute)
            continue;
        EXPECT_EQ(r.body, R"({"page":{"number":1,"size":100},"sortParameters":{"columnName":"CreatedAt","mode":"DESC"},)"
                              R"("filter":{"number":null,"createdAt":null,"category":null,"type":null,"statuses":null,"statusDate":null}})");
    }
    EXPECT_EQ(requestsTo(kApplicationsRoute), 1u);
    EXPECT_TRUE(applications.value()[0].createdAt.has_value());
    EXPECT_TRUE(std::any_of(applications.value().begin(), applications.value().end(),
                            [](const MfcApplication &a) { return a.statusDate.has_value(); }));

    // The copy, read back the way an offline load reads it, is the answer, dates included.
    const std::optional<Json> copy = saved(MfcRepository::applicationsKey);
    ASSERT_TRUE(copy && copy->is_array());
    QList<MfcApplication> readBack;
    for (const Json &object : *copy)
        readBack << MfcApplication::fromJson(object).value();
    EXPECT_EQ(readBack, applications.value());
    service.stop();
    const auto offline = runTask(repository->loadApplications());
    ASSERT_TRUE(offline.isOk());
    EXPECT_EQ(offline.value(), applications.value());
}

TEST(MfcApplicationTest, ReadsLooseValuesAndLabelsItsStatus)
{
    struct Case {
        const char *json;
        std::optional<int> status; // nothing: the reading fails
        QString label;
        int notifications = 0;
    };
    const Case cases[] = {
        {R"({})", 0, u"Статус 0"_s},
        {R"({"status": null, "notificationCount": null})", 0, u"Статус 0"_s},
        {R"({"status": 1})", 1, u"Черновик"_s},
        {R"({"status": 2})", 2, u"Отправлено"_s},
        {R"({"status": 3})", 3, u"В работе"_s},
        {R"({"status": 4})", 4, u"Статус 4"_s},
        {R"({"status": 5})", 5, u"На доработке"_s},
        {R"({"status": 6})", 6, u"Отклонено"_s},
        {R"({"status": 7})", 7, u"Отозвано"_s},
        {R"({"status": 8.9, "notificationCount": 3})", 8, u"Готово"_s, 3},
        {R"({"status": 9})", 9, u"Статус 9"_s},
        {R"({"status": "2"})", std::nullopt, {}},
        {R"({"status": 2, "notificationCount": true})", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const std::optional<MfcApplication> application = MfcApplication::fromJson(jsonOf(c.json));
        ASSERT_EQ(application.has_value(), c.status.has_value());
        if (!application)
            continue;
        EXPECT_EQ(application->status, *c.status);
        EXPECT_EQ(application->statusLabel(), c.label);
        EXPECT_EQ(application->notificationCount, c.notifications);
    }

    const MfcApplication read = MfcApplication::fromJson(jsonOf(R"({
        "id": 12, "number": "15", "category": "not an object", "type": {"name": ""},
        "createdAt": "2024-09-02T10:15:30.250+03:00", "statusDate": "вчера"})"))
                                    .value();
    EXPECT_EQ(read.id, u"12"_s);
    EXPECT_EQ(read.categoryName, QString());
    EXPECT_EQ(read.title(), u"Заявка 15"_s);
    EXPECT_EQ(read.createdAt, DateTime::utc(2024, 9, 2, 7, 15, 30, 250));
    EXPECT_FALSE(read.statusDate.has_value());
    EXPECT_FALSE(MfcApplication::fromJson(jsonOf(R"({"createdAt": 1725261330})"))->createdAt.has_value());
}

TEST_F(MfcRepositoryTest, AFormTakesTheEditableFieldsWithTheirTypesAndChoices)
{
    const MfcResult<MfcForm> loaded = runTask(repository->loadForm(kCertificateService));
    ASSERT_TRUE(loaded.isOk()) << loaded.error().message();
    const MfcForm &form = loaded.value();
    EXPECT_EQ(form.applicationConstructorId, kCertificateService.id);
    EXPECT_EQ(form.name, u"Справка об обучении"_s);
    EXPECT_EQ(form.dictTypeReceiptId, u"5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b"_s);
    // The field nobody may edit is left out.
    ASSERT_EQ(form.properties.size(), 3);
    EXPECT_EQ(form.properties[0].propertyTypeEnum, 3);
    EXPECT_TRUE(form.properties[0].required);
    EXPECT_EQ(form.properties[1].tooltip, u"Например: по месту работы родителей"_s);
    EXPECT_EQ(form.properties[2].propertyTypeEnum, 7);
    EXPECT_EQ(form.properties[2].dictValues,
              (QList<MfcDictionaryValue>{{u"b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d01"_s, u"Русский"_s},
                                         {u"b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d02"_s, u"Английский"_s}}));
    EXPECT_FALSE(form.hasUnfillableField());

    // Order, precedence and fallbacks, in a form of its own.
    answer("GET", "/mfc/applicationConstructor/abc/", R"({
        "basicSettings": {"dictTypeReceiptIds": [42, "r2"]},
        "tabs": [5, {"groupProperties": [{
            "additionalProperties": [{"externalId": "extra", "isEditableForAll": true}],
            "properties": [
                {"id": "own", "propertyTypeEnum": 1.7, "isEditableForInitiator": true, "required": "true",
                 "dictProperty": {"propertyTypeEnum": 8, "dict": {"dictValues": [{"name": "без id"}, 3]}}},
                {"id": "off", "propertyTypeEnum": 2, "isEditableForAll": false, "isEditableForInitiator": "true"},
                {"id": "plain", "name": "Номер", "propertyTypeEnum": 13, "isEditableForAll": true, "required": true,
                 "dictProperty": {"dict": {"dictValues": {"id": "x"}}}}]}]}]})");
    const MfcResult<MfcForm> own = runTask(repository->loadForm({u"abc"_s, u"Своя"_s, {}}));
    ASSERT_TRUE(own.isOk()) << own.error().message();
    EXPECT_EQ(own.value().applicationConstructorId, u"abc"_s);
    EXPECT_EQ(own.value().dictTypeReceiptId, u"42"_s);
    const QList<MfcFormProperty> expected{
        {u"own"_s, u"Поле"_s, 8, false, std::nullopt, {{{}, u"без id"_s}}},
        {u"plain"_s, u"Номер"_s, 13, true, std::nullopt, {}},
        {u"extra"_s, u"Поле"_s, 1, false, std::nullopt, {}},
    };
    EXPECT_EQ(own.value().properties, expected);

    // Wrong kinds fail the form, even in a field that is not taken.
    struct Refusal {
        const char *answer;
        QString message;
    };
    const Refusal refusals[] = {
        {R"([{"tabs": []}])", u"Не удалось открыть форму МФЦ."_s},
        {R"("form")", u"Не удалось открыть форму МФЦ."_s},
        {R"({"tabs": [{"groupProperties": [{"properties": [{"id": "a", "propertyTypeEnum": "7"}]}]}]})",
         kMfcGeneralFailure},
        {R"({"tabs": [{"groupProperties": [{"properties": [{"id": "a", "isEditableForAll": true, "tooltip": 5}]}]}]})",
         kMfcGeneralFailure},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.answer);
        answer("GET", "/mfc/applicationConstructor/abc/", r.answer);
        const MfcResult<MfcForm> refused = runTask(repository->loadForm({u"abc"_s, u"Своя"_s, {}}));
        ASSERT_TRUE(refused.isError());
        EXPECT_EQ(refused.error().message(), r.message);
    }
}

TEST(MfcDraftFieldsTest, FilledFieldsAreNumberedPerTypeNameInFormOrder)
{
    MfcForm form;
    form.properties = {
        {u"t1"_s, u"Текст"_s, 1, true, std::nullopt, {}},
        {u"c1"_s, u"Список"_s, 7, false, std::nullopt, {}},
        {u"t2"_s, u"Пустой"_s, 1, false, std::nullopt, {}},
        {u"m1"_s, u"Несколько"_s, 8, false, std::nullopt, {}},
        {u"n1"_s, u"Не введено"_s, 3, false, std::nullopt, {}},
        {u"t3"_s, u"Ещё текст"_s, 2, false, std::nullopt, {}},
        {u"m2"_s, u"Ничего не выбрано"_s, 8, true, std::nullopt, {}},
    };
    const MfcValues values{
        {u"t1"_s, u"  по месту работы "_s}, {u"c1"_s, u"choice-1"_s},   {u"t2"_s, u" \t "_s},
        {u"m1"_s, QStringList{u"a"_s, u"b"_s}}, {u"t3"_s, u"вторая"_s}, {u"m2"_s, QStringList{}},
    };
    const QString s = u"ApplicationPropertiesValueDto.StringProperties"_s;
    const QString d = u"ApplicationPropertiesValueDto.DictGuidProperties"_s;
    const QString a = u"ApplicationPropertiesValueDto.DictGuidArrayProperties"_s;
    const QList<std::pair<QString, QString>> expected{
        {s + u"[0].ApplicationConstructorPropertyId"_s, u"t1"_s},
        {s + u"[0].PropertyType"_s, u"1"_s},
        {s + u"[0].Required"_s, u"true"_s},
        {s + u"[0].Value"_s, u"  по месту работы "_s},
        {d + u"[0].ApplicationConstructorPropertyId"_s, u"c1"_s},
        {d + u"[0].PropertyType"_s, u"7"_s},
        {d + u"[0].Required"_s, u"false"_s},
        {d + u"[0].Value"_s, u"choice-1"_s},
        {a + u"[0].ApplicationConstructorPropertyId"_s, u"m1"_s},
        {a + u"[0].PropertyType"_s, u"8"_s},
        {a + u"[0].Required"_s, u"false"_s},
        {a + u"[0].Value[0]"_s, u"a"_s},
        {a + u"[0].Value[1]"_s, u"b"_s},
        {s + u"[1].ApplicationConstructorPropertyId"_s, u"t3"_s},
        {s + u"[1].PropertyType"_s, u"2"_s},
        {s + u"[1].Required"_s, u"false"_s},
        {s + u"[1].Value"_s, u"вторая"_s},
        {a + u"[1].ApplicationConstructorPropertyId"_s, u"m2"_s},
        {a + u"[1].PropertyType"_s, u"8"_s},
        {a + u"[1].Required"_s, u"true"_s},
    };
    EXPECT_EQ(mfc_reading::draftFields(form, values), expected);
}

TEST_F(MfcRepositoryTest, ADraftSendsItsFieldsThenTheTwoIdsAndIsSentByItsId)
{
    const MfcForm form = runTask(repository->loadForm(kCertificateService)).value();
    const MfcValues values{{form.properties[0].id, u"2"_s}, {form.properties[1].id, u" в банк "_s}};
    const MfcResult<QString> draft = runTask(repository->createDraft(form, values));
    ASSERT_TRUE(draft.isOk()) << draft.error().message();

    const std::vector<sandbox::RecordedRequest> requests = service.requests();
    const auto posted = std::find_if(requests.begin(), requests.end(),
                                     [](const auto &r) { return r.method == "POST" && r.path == "/mfc/application/"; });
    ASSERT_NE(posted, requests.end());
    // Two filled fields of four parts each, then the two ids.
    EXPECT_EQ(posted->files.size(), 10u);
    EXPECT_EQ(posted->files.find("ApplicationPropertiesValueDto.StringProperties[0].Value")->second.content, " в банк ");
    EXPECT_EQ(posted->files.find("applicationConstructorId")->second.content, kCertificateService.id.toStdString());
    EXPECT_EQ(posted->files.find("dictTypeReceiptId")->second.content, form.dictTypeReceiptId->toStdString());

    ASSERT_TRUE(runTask(repository->sendDraft(draft.value())).isOk());
    const auto listed = runTask(repository->loadApplications()).value();
    EXPECT_EQ(listed[0].status, 2);
    // The fake refuses a second send of the same draft.
    const auto again = runTask(repository->sendDraft(draft.value()));
    ASSERT_TRUE(again.isError());
    EXPECT_EQ(again.error().api->statusCode, 409);
}

TEST_F(MfcRepositoryTest, TheDraftIdIsTakenFromTextOrObjectAnswers)
{
    const MfcForm form = runTask(repository->loadForm(kCertificateService)).value();
    struct Case {
        const char *body;
        const char *type;
        std::optional<QString> id; // nothing: "МФЦ не вернул идентификатор черновика."
    };
    const Case cases[] = {
        {"  d-17_a \n", "text/plain", u"d-17_a"_s},
        {R"({"externalId": 17})", "application/json", u"17"_s},
        {R"({"id": null, "externalId": "e1"})", "application/json", u"e1"_s},
        {R"({"id": "x/y"})", "application/json", std::nullopt},
        {R"({"number": "5"})", "application/json", std::nullopt},
        {R"(["d1"])", "application/json", std::nullopt},
        {"", "text/plain", std::nullopt},
        {"abc\ndef", "text/plain", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        answer("POST", "/mfc/application/", c.body, c.type);
        const MfcResult<QString> draft = runTask(repository->createDraft(form, {}));
        if (c.id) {
            ASSERT_TRUE(draft.isOk()) << draft.error().message();
            EXPECT_EQ(draft.value(), *c.id);
        } else {
            ASSERT_TRUE(draft.isError());
            EXPECT_EQ(draft.error().message(), kNoDraftIdMessage);
        }
    }
}

TEST_F(MfcRepositoryTest, NoWayOfReceiptAndBadIdsFailBeforeAnyRequest)
{
    MfcForm withoutReceipt;
    withoutReceipt.applicationConstructorId = u"abc"_s;
    const auto noReceipt = runTask(repository->createDraft(withoutReceipt, {}));
    ASSERT_TRUE(noReceipt.isError());
    EXPECT_EQ(noReceipt.error().message(), u"Для этой услуги не найден способ получения."_s);
    withoutReceipt.dictTypeReceiptId = QString();
    EXPECT_TRUE(runTask(repository->createDraft(withoutReceipt, {})).isError());

    for (const QString &id : {u"a/b"_s, QString(101, u'a'), QString(), u"../x"_s, u"abc\n"_s, u"черновик"_s}) {
        SCOPED_TRACE(id.toStdString());
        const auto sent = runTask(repository->sendDraft(id));
        ASSERT_TRUE(sent.isError());
        EXPECT_EQ(sent.error().message(), kInvalidMfcId);
        const auto form = runTask(repository->loadForm({id, u"Услуга"_s, {}}));
        ASSERT_TRUE(form.isError());
        EXPECT_EQ(form.error().message(), kInvalidMfcId);
    }
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_EQ(signIn.calls, 0);
    EXPECT_TRUE(MfcRepository::checkId(QString(100, u'Z')).isOk());
    EXPECT_TRUE(MfcRepository::checkId(u"a-B_9"_s).isOk());
}

} // namespace
