// The service centre's repository over real loopback HTTP against the fake cabinet, with
// its saved copies in a real value store in a temporary directory.

#include "core/async/stale_session_exception.h"
#include "features/dmr/dmr_metadata_store.h"
#include "features/mfc/mfc_document_file.h"
#include "features/mfc/mfc_repository.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/dmr_fake.h"
#include "support/owner_ids.h"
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
// Kept with its closing slash, because requestsTo() compares whole paths and a route spelled
// differently would count as zero requests.
const std::string kCatalogueRoute = "/mfc/GetCategoriesAndApplicationTypes/";
// The list is asked for with POST, the filter going in the body, so an answer for it has to be set
// under "POST".
const std::string kApplicationsRoute = "/mfc/application/GetAll";
// The client's own failure text. It reaches the caller when the service is stopped and no saved
// copy can stand in.
const QString kCabinetOffline = u"Нет соединения с новым ЛКС. Доступны сохранённые данные."_s;
const QString kInvalidMfcId = u"Недопустимый идентификатор МФЦ."_s;
const QString kNoDraftIdMessage = u"МФЦ не вернул идентификатор черновика."_s;
// Doubles as the first service expected from the fake's catalogue and as the service whose form
// the draft tests load, so its id, name and category must agree with the fake's data set.
const MfcService kCertificateService{u"4b5c6d7e-8f9a-4b0c-8d1e-2f3a4b5c6d7e"_s, u"Справка об обучении"_s, u"Справки"_s};

// Json::parse throws on malformed text, so a slip in a test's literal ends that test instead of
// passing on as a null value.
Json jsonOf(const char *text)
{
    return Json::parse(text);
}

// GoogleTest builds a new fixture for each test, so the saved copies, the request log and the
// sign-in count start afresh. The scope is shared by client, store and repository: activating
// another student id on it changes the owner for all three at once.
class MfcRepositoryTest : public ::testing::Test {
protected:
    // The order matters: the fake is installed before the service starts taking requests, and the
    // client takes the base URL after the start. Store and client get the same fake scheduler, so
    // advancing it moves time for both.
    void SetUp() override
    {
        fake = DmrFake::install(service);
        ASSERT_TRUE(service.start());
        signIn.fake = fake;
        scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
        scope = std::make_shared<SessionScope>();
        // A session is active from here on. save() and saved() take their snapshot from it, which
        // is why a test that switches owner must switch back before it looks at the student's
        // copies.
        scope->activate(kStudent);
        store = std::make_shared<DmrMetadataStore>(dir.filePath(u"dmr_cabinet_v1"_s), scope,
                                                   std::make_shared<DmrOwnerOperations>(), scheduler);
        client = kelmor::testing::dmrClientSignedInBy(signIn, scope, scheduler,
                                                      QUrl(QString::fromStdString(service.baseUrl())));
        repository = std::make_shared<MfcRepository>(client, store, scope);
    }

    // Writes a copy for the owner active at the moment of the call. A failed ASSERT in a void
    // helper leaves just the helper, so the test body carries on after it.
    void save(const QString &key, Json value)
    {
        ASSERT_TRUE(runTask(store->write(scope->requireSnapshot(), key, std::move(value))).isOk());
    }
    // Reads for the owner active at the moment of the call and gives nullopt when that owner has
    // nothing under the key, which the logout test uses to show that no copy was written.
    std::optional<Json> saved(const QString &key)
    {
        const std::optional<DmrSavedValue> value = runTask(store->read(scope->requireSnapshot(), key));
        return value ? std::optional(value->value) : std::nullopt;
    }
    // Sets a 200 answer for one method and path, and a later call for the same pair takes the
    // earlier one's place, as the loops over answers need. Other statuses and stalled answers go
    // through fake->answerWith directly.
    void answer(const std::string &method, const std::string &path, const std::string &body,
                const std::string &type = "application/json; charset=utf-8")
    {
        fake->answerWith(method, path, Answer::of(200, body, type));
    }
    // The requests that reached the service after the bearer check's own sign-in.
    std::size_t requestsTo(const std::string &path) const
    {
        // Counts by path alone, whatever the method, so it suits routes that are used with one
        // method.
        std::size_t n = 0;
        for (const auto &r : service.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    // Members are destroyed in reverse order of declaration. The directory comes first so that it
    // outlives the store writing into it, and the service stands before the client that talks to
    // it.
    kelmor::testing::TempAppDir dir;
    FakeService service{"dmr", "127.0.0.3"};
    std::shared_ptr<DmrFake> fake;
    // Counts the sign-ins asked of it, so a test can show that a refused id did not even lead to a
    // sign-in.
    kelmor::testing::DmrSignInDouble signIn;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler;
    std::shared_ptr<SessionScope> scope;
    std::shared_ptr<DmrMetadataStore> store;
    std::shared_ptr<DmrApiClient> client;
    std::shared_ptr<MfcRepository> repository;
};

// Runs loadServices() against one catalogue after another and checks both the returned list and
// what was saved. An answer of an unexpected shape still counts as a successful, empty catalogue
// here, not as a failure that would bring the old copy back.
TEST_F(MfcRepositoryTest, TheCatalogueOffersOnlyMarkedTypesAndReplacesTheSavedCopy)
{
    struct Case {
        const char *name;
        const char *answer; // nullptr: the fake's own catalogue
        QList<MfcService> expected;
    };
    // The case without an answer comes first because it needs the fake's own catalogue, before
    // answer() has put something else on the route. In the second case just a JSON true marks a
    // type as offered, so a missing mark, false and the text "true" drop out. The numeric id 7 is
    // read as "7", and a type without an id under a category without a name is still offered, with
    // both texts empty.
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
        // Planted anew in each round, so the comparison at the end proves a replacement and cannot
        // be met by what the round before left behind.
        save(MfcRepository::servicesKey, jsonOf(R"([{"id": "old", "name": "Старая", "category": "Старое"}])"));
        if (c.answer)
            answer("GET", kCatalogueRoute, c.answer);
        const MfcResult<QList<MfcService>> services = runTask(repository->loadServices());
        ASSERT_TRUE(services.isOk()) << services.error().message();
        EXPECT_EQ(services.value(), c.expected);
        // Even an empty list replaces the copy.
        Json copy = Json::array();
        // The expected copy starts as an explicit array, because a default-built Json is null and
        // would not equal the saved [] of an empty catalogue.
        for (const MfcService &s : c.expected)
            copy.push_back(s.toSavedJson());
        EXPECT_EQ(saved(MfcRepository::servicesKey), copy);
    }
}

// The service is stopped for the whole test while the store stays usable, since it lives on disk.
// The same two loads are run before and after copies exist, so the copies alone make the
// difference.
TEST_F(MfcRepositoryTest, OfflineTheListsComeFromTheirSavedCopiesOrTheFailurePassesOn)
{
    // Without copies the client's failure passes on.
    service.stop();
    // The store is still empty at this point. This has to run before the saves below, which would
    // turn the failure into a success.
    const auto noServices = runTask(repository->loadServices());
    ASSERT_TRUE(noServices.isError());
    EXPECT_EQ(noServices.error().message(), kCabinetOffline);
    const auto noApplications = runTask(repository->loadApplications());
    ASSERT_TRUE(noApplications.isError());
    EXPECT_EQ(noApplications.error().message(), kCabinetOffline);

    // With copies: their object elements in saved order, missing members as empty text.
    save(MfcRepository::servicesKey,
         jsonOf(R"([{"id": "b", "name": "Б"}, 3, {"name": "А", "category": "Справки"}])"));
    // The text element "x" is dropped, leaving two applications. The second has neither number nor
    // status and is still read, with its type name taken from the nested object.
    save(MfcRepository::applicationsKey,
         jsonOf(R"([{"id": "2", "number": "15", "status": 8}, "x", {"id": "1", "type": {"name": "Справка"}}])"));
    const auto services = runTask(repository->loadServices());
    ASSERT_TRUE(services.isOk());
    // "Б" stays in front of "А", so the copy is not sorted by name on the way out.
    EXPECT_EQ(services.value(), (QList<MfcService>{{u"b"_s, u"Б"_s, {}}, {{}, u"А"_s, u"Справки"_s}}));
    const auto applications = runTask(repository->loadApplications());
    ASSERT_TRUE(applications.isOk());
    // Asserted, not just expected, because indexing a QList past its end is not allowed and the
    // next lines use elements 0 and 1.
    ASSERT_EQ(applications.value().size(), 2);
    EXPECT_EQ(applications.value()[0].number, u"15"_s);
    EXPECT_EQ(applications.value()[0].status, 8);
    EXPECT_EQ(applications.value()[1].typeName, u"Справка"_s);
}

// The service answers 200 here, so it is the reading that fails and not the connection. The load
// still succeeds, by way of the saved copy.
TEST_F(MfcRepositoryTest, AnAnswerThatCannotBeReadFallsBackToTheCopy)
{
    // A status that is no number spoils the whole list; the copy stands in, unchanged.
    const Json copy = jsonOf(R"([{"id": "1", "number": "7", "status": 2}])");
    save(MfcRepository::applicationsKey, copy);
    // The first element is readable and the second is not, since its status is the text "2". A
    // partial list would hold id 9; the checks below find the single saved application with number
    // 7 instead.
    answer("POST", kApplicationsRoute, R"({"applications": [{"id": "9", "status": 1}, {"id": "8", "status": "2"}]})");
    const auto applications = runTask(repository->loadApplications());
    ASSERT_TRUE(applications.isOk());
    ASSERT_EQ(applications.value().size(), 1);
    EXPECT_EQ(applications.value()[0].number, u"7"_s);
    // The unreadable answer must not be written over the good copy, or the next offline load would
    // have nothing to show.
    EXPECT_EQ(saved(MfcRepository::applicationsKey), copy);
}

// A load is held in the middle of its answer, the session is switched, and then the answer is let
// through. Both rounds must end in the exception: neither the finished answer nor the saved list
// may be handed over.
TEST_F(MfcRepositoryTest, ALoadWhoseSessionEndedFailsWhateverIsSaved)
{
    // The next owner never gets the earlier one's saved copy: with a copy or without, the
    // load of an ended session leaves with StaleSessionException, as the career office's.
    constexpr qint64 kOther = 51007;
    for (const bool withCopy : {true, false}) {
        SCOPED_TRACE(withCopy ? "with a copy" : "without a copy");
        // The previous round ended with the other owner active, so the student has to be made
        // current again before his copy is saved or deleted.
        scope->activate(kStudent);
        if (withCopy)
            save(MfcRepository::servicesKey, jsonOf(R"([{"id": "a", "name": "Сохранённая", "category": "С"}])"));
        else
            ASSERT_TRUE(runTask(store->deleteOwnerData(kelmor::testing::ownerOf(kStudent))).isOk());
        // The counter keeps growing over both rounds, so the wait below compares with the value
        // taken here instead of a fixed 1.
        const int started = fake->stalledAnswersStarted();
        // The two halves join to {"categories": []}, a catalogue that would load successfully.
        // With it the failure can come from nothing but the ended session.
        fake->answerWith("GET", kCatalogueRoute, Answer::stalled(R"({"categ)", 64, R"(ories": []})"));
        StartedTask<MfcResult<QList<MfcService>>> loading(repository->loadServices());
        // Waits until the fake has begun the answer, so that the switch surely falls inside the
        // running load. Switching sooner could end the session before the request was sent.
        ASSERT_TRUE(runUntil([&] { return fake->stalledAnswersStarted() == started + 1; }));
        // Must come before releaseStalled(); the other way round the load might finish within its
        // own session and the test would depend on timing.
        scope->activate(kOther);
        fake->releaseStalled();
        // The exception leaves through the task's result. A stale session is not reported as an
        // ordinary MfcResult error.
        EXPECT_THROW(loading.result(), StaleSessionException);
    }
}

// Follows one list from the request body through the answer and its saved copy to an offline load,
// each compared with the list first returned.
TEST_F(MfcRepositoryTest, ApplicationsAskForTheNewestHundredAndTheirCopyReadsBackEqual)
{
    const auto applications = runTask(repository->loadApplications());
    ASSERT_TRUE(applications.isOk()) << applications.error().message();
    ASSERT_EQ(applications.value().size(), 3);
    for (const auto &r : service.requests()) {
        if (r.path != kApplicationsRoute)
            continue;
        // Compared as text, so the order of members counts and the unused filters must be written
        // out as null instead of being left out.
        EXPECT_EQ(r.body, R"({"page":{"number":1,"size":100},"sortParameters":{"columnName":"CreatedAt","mode":"DESC"},)"
                              R"("filter":{"number":null,"createdAt":null,"category":null,"type":null,"statuses":null,"statusDate":null}})");
    }
    // Also keeps the loop above honest: with no matching request it would have compared nothing
    // and passed.
    EXPECT_EQ(requestsTo(kApplicationsRoute), 1u);
    EXPECT_TRUE(applications.value()[0].createdAt.has_value());
    // At least one status date must be present, otherwise the comparison of the copy below would
    // say nothing about how that date survives saving.
    EXPECT_TRUE(std::any_of(applications.value().begin(), applications.value().end(),
                            [](const MfcApplication &a) { return a.statusDate.has_value(); }));

    // The copy, read back the way an offline load reads it, is the answer, dates included.
    const std::optional<Json> copy = saved(MfcRepository::applicationsKey);
    ASSERT_TRUE(copy && copy->is_array());
    // Each saved object goes through fromJson() by hand. value() throws if one does not read back,
    // which fails the test.
    QList<MfcApplication> readBack;
    for (const Json &object : *copy)
        readBack << MfcApplication::fromJson(object).value();
    EXPECT_EQ(readBack, applications.value());
    // With the service down the list can come from the copy alone, so equality here covers the
    // repository's own offline path as well as the reading done by hand above.
    service.stop();
    const auto offline = runTask(repository->loadApplications());
    ASSERT_TRUE(offline.isOk());
    EXPECT_EQ(offline.value(), applications.value());
}

// Reads single applications without repository or service. The rule it pins: a missing or null
// number counts as 0, while a number of the wrong JSON kind makes the whole reading fail.
TEST(MfcApplicationTest, ReadsLooseValuesAndLabelsItsStatus)
{
    struct Case {
        const char *json;
        std::optional<int> status; // nothing: the reading fails
        QString label;
        int notifications = 0;
    };
    // Statuses 0, 4 and 9 have no label of their own and show as "Статус" with the number. 8.9 is
    // cut down to 8 and so reads "Готово"; rounding would have given 9. The text "2" as a status
    // and true as a notification count each end in nullopt.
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
        // Compares whether there is a result with whether one is expected, so a case that wrongly
        // reads and one that wrongly fails are both caught before either optional is opened.
        ASSERT_EQ(application.has_value(), c.status.has_value());
        if (!application)
            continue;
        EXPECT_EQ(application->status, *c.status);
        EXPECT_EQ(application->statusLabel(), c.label);
        EXPECT_EQ(application->notificationCount, c.notifications);
    }

    // Texts and dates are read more leniently than numbers: the numeric id becomes "12", a
    // category that is not an object gives an empty name, and a date that cannot be read is simply
    // absent.
    const MfcApplication read = MfcApplication::fromJson(jsonOf(R"({
        "id": 12, "number": "15", "category": "not an object", "type": {"name": ""},
        "createdAt": "2024-09-02T10:15:30.250+03:00", "statusDate": "вчера"})"))
                                    .value();
    EXPECT_EQ(read.id, u"12"_s);
    EXPECT_EQ(read.categoryName, QString());
    // The type's name is empty, so the title falls back to the number.
    EXPECT_EQ(read.title(), u"Заявка 15"_s);
    // The time is given at +03:00 and kept in UTC: 10:15:30.250 less three hours is 07:15:30.250,
    // milliseconds included.
    EXPECT_EQ(read.createdAt, DateTime::utc(2024, 9, 2, 7, 15, 30, 250));
    EXPECT_FALSE(read.statusDate.has_value());
    // A date given as a number is no date, yet the application itself still reads.
    EXPECT_FALSE(MfcApplication::fromJson(jsonOf(R"({"createdAt": 1725261330})"))->createdAt.has_value());
}

// Loads the fake's form first, then a made-up form for the order and fallback rules, and lastly
// answers that must be refused.
TEST_F(MfcRepositoryTest, AFormTakesTheEditableFieldsWithTheirTypesAndChoices)
{
    const MfcResult<MfcForm> loaded = runTask(repository->loadForm(kCertificateService));
    ASSERT_TRUE(loaded.isOk()) << loaded.error().message();
    const MfcForm &form = loaded.value();
    // The form keeps the id of the service it was loaded for, and the draft later sends it back as
    // applicationConstructorId.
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
    // The service's name stands in for the form's own settings here, because this answer gives
    // only the ways of receipt under "basicSettings".
    const MfcResult<MfcForm> own = runTask(repository->loadForm({u"abc"_s, u"Своя"_s, {}}));
    ASSERT_TRUE(own.isOk()) << own.error().message();
    EXPECT_EQ(own.value().applicationConstructorId, u"abc"_s);
    // The first entry of the list is taken, and the number 42 becomes text.
    EXPECT_EQ(own.value().dictTypeReceiptId, u"42"_s);
    // "own" gets type 8 from its dictProperty over its own 1.7, is not required because "true" is
    // text, and keeps a choice with an empty id while the 3 is skipped. "off" is gone, since false
    // and the text "true" do not make a field editable. "plain" keeps 13, its dictProperty naming
    // no type, and has no choices because they are not a list. "extra" falls back to type 1 and
    // the name "Поле", and stands last although its list comes first in the answer.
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
    // Two kinds of failure with two messages: an answer that is not a JSON object cannot be opened
    // as a form, while a member of the wrong kind inside one gives the general failure. In the
    // third answer the field has no edit mark and would have been left out, yet its text "7" still
    // spoils the form.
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

// Checks the names and order of the multipart fields without sending anything. Each group name has
// its own counter, which moves on only when a field is really written.
TEST(MfcDraftFieldsTest, FilledFieldsAreNumberedPerTypeNameInFormOrder)
{
    MfcForm form;
    // One field for each way through: filled text, single choice, blank text, multiple choice, a
    // field with no value at all, a second text and an empty multiple choice.
    form.properties = {
        {u"t1"_s, u"Текст"_s, 1, true, std::nullopt, {}},
        {u"c1"_s, u"Список"_s, 7, false, std::nullopt, {}},
        {u"t2"_s, u"Пустой"_s, 1, false, std::nullopt, {}},
        {u"m1"_s, u"Несколько"_s, 8, false, std::nullopt, {}},
        {u"n1"_s, u"Не введено"_s, 3, false, std::nullopt, {}},
        {u"t3"_s, u"Ещё текст"_s, 2, false, std::nullopt, {}},
        {u"m2"_s, u"Ничего не выбрано"_s, 8, true, std::nullopt, {}},
    };
    // "n1" is missing on purpose. The blank "t2" and the missing "n1" are skipped and use up no
    // index, so "t3" becomes StringProperties[1] and not [2].
    const MfcValues values{
        {u"t1"_s, u"  по месту работы "_s}, {u"c1"_s, u"choice-1"_s},   {u"t2"_s, u" \t "_s},
        {u"m1"_s, QStringList{u"a"_s, u"b"_s}}, {u"t3"_s, u"вторая"_s}, {u"m2"_s, QStringList{}},
    };
    // Types 1 and 2 go under the first name, 7 under the second and 8 under the third.
    const QString s = u"ApplicationPropertiesValueDto.StringProperties"_s;
    const QString d = u"ApplicationPropertiesValueDto.DictGuidProperties"_s;
    const QString a = u"ApplicationPropertiesValueDto.DictGuidArrayProperties"_s;
    // Text is sent as typed, spaces included; trimming merely decides whether it is blank. Chosen
    // values of a multiple choice get an index of their own, Value[0] and Value[1]. The empty
    // choice "m2" is still written with its id, type and required mark, but has no Value part.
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

// Takes a draft through its whole life: form, values, upload, sending, and a second send that the
// service refuses.
TEST_F(MfcRepositoryTest, ADraftSendsItsFieldsThenTheTwoIdsAndIsSentByItsId)
{
    const MfcForm form = runTask(repository->loadForm(kCertificateService)).value();
    // Two of the form's three fields are filled; the third is left out of the values and must not
    // show up in the upload.
    const MfcValues values{{form.properties[0].id, u"2"_s}, {form.properties[1].id, u" в банк "_s}};
    const MfcResult<QString> draft = runTask(repository->createDraft(form, values));
    ASSERT_TRUE(draft.isOk()) << draft.error().message();

    // Held in one vector so that begin(), end() and the iterator found below belong to the same
    // sequence.
    const std::vector<sandbox::RecordedRequest> requests = service.requests();
    const auto posted = std::find_if(requests.begin(), requests.end(),
                                     [](const auto &r) { return r.method == "POST" && r.path == "/mfc/application/"; });
    ASSERT_NE(posted, requests.end());
    // Two filled fields of four parts each, then the two ids.
    EXPECT_EQ(posted->files.size(), 10u);
    // Index 0 although this is the form's second field: the first one, of type 3, is counted under
    // another group name. The spaces around the text must survive the upload.
    EXPECT_EQ(posted->files.find("ApplicationPropertiesValueDto.StringProperties[0].Value")->second.content, " в банк ");
    EXPECT_EQ(posted->files.find("applicationConstructorId")->second.content, kCertificateService.id.toStdString());
    EXPECT_EQ(posted->files.find("dictTypeReceiptId")->second.content, form.dictTypeReceiptId->toStdString());

    ASSERT_TRUE(runTask(repository->sendDraft(draft.value())).isOk());
    // The list is asked for newest first, so the application just created is expected at the top,
    // and status 2 is the one labelled "Отправлено".
    const auto listed = runTask(repository->loadApplications()).value();
    EXPECT_EQ(listed[0].status, 2);
    // The fake refuses a second send of the same draft.
    const auto again = runTask(repository->sendDraft(draft.value()));
    ASSERT_TRUE(again.isError());
    // A refusal by the service keeps its HTTP status in error().api, which lets a caller tell a
    // conflict from other failures.
    EXPECT_EQ(again.error().api->statusCode, 409);
}

// The service may answer with bare text or with a JSON object, and both go through the same check
// of what counts as an id.
TEST_F(MfcRepositoryTest, TheDraftIdIsTakenFromTextOrObjectAnswers)
{
    const MfcForm form = runTask(repository->loadForm(kCertificateService)).value();
    struct Case {
        const char *body;
        const char *type;
        std::optional<QString> id; // nothing: "МФЦ не вернул идентификатор черновика."
    };
    // Text is trimmed at its ends, so "  d-17_a \n" gives "d-17_a", but a line break inside it is
    // refused. In an object a null "id" gives way to "externalId" and a number becomes text. "x/y"
    // is found but is no valid id, and "number" is not taken for one.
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
        // No values are needed: a draft without filled fields may be sent, and only the answer
        // matters here.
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

// Ids become part of the request path, so they are checked before anything is sent. The closing
// counts show that the refusals happened on this side.
TEST_F(MfcRepositoryTest, NoWayOfReceiptAndBadIdsFailBeforeAnyRequest)
{
    MfcForm withoutReceipt;
    withoutReceipt.applicationConstructorId = u"abc"_s;
    const auto noReceipt = runTask(repository->createDraft(withoutReceipt, {}));
    ASSERT_TRUE(noReceipt.isError());
    EXPECT_EQ(noReceipt.error().message(), u"Для этой услуги не найден способ получения."_s);
    // An empty way of receipt is refused just like one that was never set.
    withoutReceipt.dictTypeReceiptId = QString();
    EXPECT_TRUE(runTask(repository->createDraft(withoutReceipt, {})).isError());

    // Covers a slash, one character over the length limit, an empty id, a step up the path, a
    // closing line break and letters outside ASCII. The line break is worth its own entry, since a
    // pattern ending in "$" may accept one at the end of the text.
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
    // The longest id allowed has 100 characters; the 101 in the list above are one too many.
    EXPECT_TRUE(MfcRepository::checkId(QString(100, u'Z')).isOk());
    EXPECT_TRUE(MfcRepository::checkId(u"a-B_9"_s).isOk());
}

} // namespace

// --- One application: approval sheet, role names, comments, documents ---

namespace {

// An application in the fake's data set with documents, role names and comments. The route below
// repeats the id, so the two must be changed together.
const QString kReadyId = u"3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13"_s;
const std::string kReadyRoute = "/mfc/application/3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13";

// The settings are pasted in as raw JSON, so a case can pass a text or an object where a list
// belongs. Role names and signatory names stay apart because steps look them up by different ids.
MfcApplicationDetail detailOf(const char *settings, MfcNames roles = {}, MfcNames signatories = {})
{
    MfcApplicationDetail detail;
    detail.application = Json::parse(std::string(R"({"approvalSettings": )") + settings + "}");
    detail.roleNames = std::move(roles);
    detail.signatoryRoleNames = std::move(signatories);
    return detail;
}

// "<sequence>:<state letter>" per step: a(ccepted), r(ejected), c(urrent), p(ending).
QString shapeOf(const QList<MfcApprovalStep> &steps)
{
    QStringList parts;
    // The letter is the character at index 17 of toString()'s text, so it holds only while the
    // part before the state's name keeps its length.
    for (const MfcApprovalStep &step : steps)
        parts << QString::number(step.sequence) + QLatin1Char(':') + toString(step.state).mid(17, 1);
    return parts.join(u' ');
}

} // namespace

// Steps are sorted by stage, and one stage at most is current: the lowest when nothing is
// approved, the last approved one while it still has undecided steps, otherwise the next.
TEST(MfcApprovalStepsTest, TheCurrentStageFollowsTheLastApprovedStep)
{
    struct Case {
        const char *name;
        const char *settings;
        const char *shape;
    };
    // With stage 1 approved and stages 3 and 2 undecided, the next by number is 2, whatever the
    // order in the list. With one of two steps in stage 2 approved, the other stays current and 3
    // waits. Rejections do not move the stage on: three of them in stage 1 leave its fourth step
    // current. The 5 in the third case is no object and is skipped.
    const Case cases[] = {
        {"not a list", R"({"numberInApprovalSequence": 1})", ""},
        {"empty", "[]", ""},
        {"nothing approved: the first stage is current",
         R"([{"numberInApprovalSequence": 2}, {"numberInApprovalSequence": 1}, 5, {"numberInApprovalSequence": 1}])",
         "1:c 1:c 2:p"},
        {"every stage approved: none current",
         R"([{"numberInApprovalSequence": 1, "completedApprovalStep": {"approvalResult": true}},
             {"numberInApprovalSequence": 2, "completedApprovalStep": {"approvalResult": true}}])",
         "1:a 2:a"},
        {"a whole stage approved: the next is current",
         R"([{"numberInApprovalSequence": 1, "completedApprovalStep": {"approvalResult": true}},
             {"numberInApprovalSequence": 3}, {"numberInApprovalSequence": 2}])",
         "1:a 2:c 3:p"},
        {"part of a stage approved: it stays current",
         R"([{"numberInApprovalSequence": 1, "completedApprovalStep": {"approvalResult": true}},
             {"numberInApprovalSequence": 2, "completedApprovalStep": {"approvalResult": true}},
             {"numberInApprovalSequence": 2}, {"numberInApprovalSequence": 3}])",
         "1:a 2:a 2:c 3:p"},
        {"a decision without a true result is a rejection, also in the current stage",
         R"([{"numberInApprovalSequence": 1, "completedApprovalStep": {"approvalResult": false}},
             {"numberInApprovalSequence": 1, "completedApprovalStep": {"approvalResult": null}},
             {"numberInApprovalSequence": 1, "completedApprovalStep": {}},
             {"numberInApprovalSequence": 1}])",
         "1:r 1:r 1:r 1:c"},
        {"missing sequences sort as stage 0",
         R"([{"numberInApprovalSequence": 1}, {"isExecutor": true}, {"numberInApprovalSequence": null}])",
         "0:c 0:c 1:p"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shapeOf(detailOf(c.settings).approvalSteps()), QString::fromUtf8(c.shape));
    }

    // Equal stages keep the server's order.
    const QList<MfcApprovalStep> steps = detailOf(
        R"([{"numberInApprovalSequence": 1, "dictRoleId": "a"}, {"numberInApprovalSequence": 0, "dictRoleId": "z"},
            {"numberInApprovalSequence": 1, "dictRoleId": "b"}])",
        {{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}, {u"z"_s, u"Z"_s}}).approvalSteps();
    // The list came as A, Z, B with stages 1, 0, 1. Z moves to the front, while A must stay before
    // B, which a sort that is not stable would not promise.
    ASSERT_EQ(steps.size(), 3);
    EXPECT_EQ(steps[0].roleLabel, u"Z"_s);
    EXPECT_EQ(steps[1].roleLabel, u"A"_s);
    EXPECT_EQ(steps[2].roleLabel, u"B"_s);
}

// One sheet with an approved, a current and a pending step shows where each takes its label and
// text from; a short table then covers the check for unresolved roles.
TEST(MfcApprovalStepsTest, LabelsTextsPersonsAndUnresolvedRoles)
{
    const MfcApplicationDetail detail = detailOf(
        R"([{"numberInApprovalSequence": 1, "dictRoleId": " r1 ", "isExecutor": true, "yesText": "  Проверено ",
             "completedApprovalStep": {"approvalResult": true, "personName": " Иванова ", "post": "МФЦ",
                                       "approvalDateTime": "2024-10-03T10:11:00Z"}},
            {"numberInApprovalSequence": 2, "dictSignatoryRoleIds": ["s1", "s9", "s2"], "onApprovalText": " ",
             "inWorkInfo": {"lastName": "Кузнецова", "firstName": " ", "middleName": "Игоревна", "dateTime": "нет"}},
            {"numberInApprovalSequence": 3, "dictSignatoryRoleIds": ["s9"], "notMarkedText": "Ждёт"}])",
        {{u"r1"_s, u"Специалист"_s}}, {{u"s1"_s, u"Проректор"_s}, {u"s2"_s, u"Декан"_s}});
    const QList<MfcApprovalStep> steps = detail.approvalSteps();
    ASSERT_EQ(steps.size(), 3);
    // The role id is trimmed before the lookup, so " r1 " finds the name stored under "r1".
    EXPECT_EQ(steps[0].roleLabel, u"Специалист"_s);
    EXPECT_TRUE(steps[0].isExecutor);
    EXPECT_EQ(steps[0].statusText, u"Проверено"_s);
    ASSERT_TRUE(steps[0].completedBy);
    EXPECT_EQ(*steps[0].completedBy, (MfcApprovalPerson{u"Иванова"_s, u"МФЦ"_s, DateTime::utc(2024, 10, 3, 10, 11)}));
    // The names follow the order of the ids, and "s9", which has none, is left out without leaving
    // an empty place between the commas.
    EXPECT_EQ(steps[1].roleLabel, u"Проректор, Декан"_s);
    // The text sent for this state is blank, so the built-in one is used.
    EXPECT_EQ(steps[1].statusText, u"На согласовании"_s);
    ASSERT_TRUE(steps[1].inWorkBy);
    // The blank first name is dropped before joining, so a single space remains. "нет" is no date,
    // and the person is kept without one.
    EXPECT_EQ(*steps[1].inWorkBy, (MfcApprovalPerson{u"Кузнецова Игоревна"_s, {}, std::nullopt}));
    // None of the step's signatories has a name, so the default label stands in for an empty one.
    EXPECT_EQ(steps[2].roleLabel, kMfcDefaultRoleLabel);
    EXPECT_EQ(steps[2].statusText, u"Ждёт"_s);
    // The signatory "s9" has no name.
    EXPECT_TRUE(detail.hasUnresolvedApprovalRoles());

    struct Case {
        const char *name;
        const char *settings;
        bool unresolved;
    };
    // Looked up with the names from above: role "r1", signatories "s1" and "s2". In the third case
    // "s9" would be unresolved, but the step has a role id and its signatories are not consulted.
    // A blank role id counts as no id, so there is nothing left to resolve.
    const Case cases[] = {
        {"all known", R"([{"dictRoleId": "r1"}, {"dictSignatoryRoleIds": ["s1"]}])", false},
        {"an unknown role", R"([{"dictRoleId": "r2"}])", true},
        {"a role id wins over signatories", R"([{"dictRoleId": "r1", "dictSignatoryRoleIds": ["s9"]}])", false},
        {"no list", R"("x")", false},
        {"no ids at all", R"([{"dictRoleId": " "}])", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detailOf(c.settings, detail.roleNames, detail.signatoryRoleNames).hasUnresolvedApprovalRoles(),
                  c.unresolved);
    }
}

// The functions work in a chain: the MIME type is settled first, it then supplies an extension for
// a name that lacks one, and whether the file may be opened is judged by the finished name.
TEST(MfcDocumentFileTest, TypesAndNamesOfDownloadedDocuments)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString displayName;
        QString contentType;
        QString mime;
        QString fileName;
        bool openable;
    };
    const QString pdf = u"application/pdf"_s;
    // The type comes from the first bytes, then the server's type unless it is a generic one, then
    // the name's extension, and last the generic type itself. "%PDF" without its dash is too short
    // to count, while "%PDF-" is enough. "run.exe" keeps its extension even with PDF content and
    // is therefore not opened. ".pdf" has no extension in this sense and becomes ".pdf.pdf".
    const Case cases[] = {
        {"PDF bytes win over type and name", "%PDF-1.7", u"Справка.docx"_s, u"text/plain"_s, pdf, u"Справка.docx"_s, true},
        {"old Word bytes", QByteArray::fromHex("D0CF11E0A1B11AE1"), u"Заявление"_s, {}, u"application/msword"_s,
         u"Заявление.doc"_s, true},
        {"a short prefix is not a signature", "%PDF", u"x"_s, {}, u"application/octet-stream"_s, u"x"_s, false},
        {"server type reduced", "..", u"Скан"_s, u"IMAGE/PNG; charset=x"_s, u"image/png"_s, u"Скан.png"_s, true},
        {"generic type: the extension decides", "..", u"a.JPEG"_s, u"application/octet-stream"_s, u"image/jpeg"_s,
         u"a.JPEG"_s, true},
        {"generic type kept when nothing else", "..", u"файл"_s, u"binary/octet-stream"_s, u"binary/octet-stream"_s,
         u"файл"_s, false},
        {"a leading dot is no extension", "%PDF-", u".pdf"_s, {}, pdf, u".pdf.pdf"_s, true},
        {"an unknown extension stays, and is not opened", "%PDF-", u"run.exe"_s, {}, pdf, u"run.exe"_s, false},
        {"scripts and pages are not opened", "..", u"page.html"_s, u"text/html"_s, u"text/html"_s, u"page.html"_s, false},
        {"a name made safe", "..", u"a/b:c"_s, u"application/zip"_s, u"application/zip"_s, u"a_b_c.zip"_s, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString mime = mfcDocumentMimeType(c.bytes, c.displayName, c.contentType);
        EXPECT_EQ(mime, c.mime);
        const QString fileName = mfcDocumentFileName(c.displayName, mime);
        EXPECT_EQ(fileName, c.fileName);
        // Takes the finished name and not the MIME type, which is how "run.exe" is turned down
        // although its type is PDF.
        EXPECT_EQ(mfcDocumentOpenable(fileName), c.openable);
    }
}

// Short keys stay readable; a key that would grow too long keeps its prefix and gets a fixed 32
// characters in place of the id.
TEST(MfcDocumentFileTest, LongIdsGetHashedKeysWithinTheStoreLimit)
{
    const QString guid = u"3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13"_s;
    // The prefix has 11 characters and the id 36, 47 together, so the id is kept as it is.
    EXPECT_EQ(MfcRepository::recordKey(MfcRepository::detailKeyPrefix, guid), u"mfc_detail_"_s + guid);
    const QString longId(100, u'a');
    for (const QString &prefix : {MfcRepository::detailKeyPrefix, MfcRepository::commentsKeyPrefix}) {
        const QString key = MfcRepository::recordKey(prefix, longId);
        EXPECT_TRUE(key.startsWith(prefix));
        EXPECT_EQ(key.size(), prefix.size() + 32);
        EXPECT_TRUE(DmrMetadataStore::isValidKey(key));
        // Two ids of equal length must still get different keys, or one application's copy would
        // overwrite the other's.
        EXPECT_NE(key, MfcRepository::recordKey(prefix, QString(100, u'b')));
    }
    // The boundary: 2 + 98 = 100 characters are kept whole. The ids of 100 characters above go
    // over it once a prefix is added.
    EXPECT_EQ(MfcRepository::recordKey(u"p_"_s, QString(98, u'x')), u"p_"_s + QString(98, u'x'));
}

// Follows one application through a good load, a server error, an incomplete answer and a stopped
// service. A copy stands in for the server error but not for the incomplete answer.
TEST_F(MfcRepositoryTest, AnApplicationLoadsWithItsRoleNamesAndFallsBackToItsCopy)
{
    const auto loaded = runTask(repository->loadApplication(kReadyId));
    ASSERT_TRUE(loaded.isOk()) << loaded.error().message();
    const MfcApplicationDetail &detail = loaded.value();
    ASSERT_EQ(detail.documents.size(), 2);
    EXPECT_EQ(detail.documents[0].type, 1);
    EXPECT_EQ(detail.documents[1].name, u"Скан заявления"_s);
    const QList<MfcApprovalStep> steps = detail.approvalSteps();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].roleLabel, u"Специалист МФЦ"_s);
    EXPECT_EQ(steps[1].roleLabel, u"Начальник отдела кадров обучающихся"_s);
    EXPECT_FALSE(detail.hasUnresolvedApprovalRoles());

    // The network failing: the saved copy, equal to what was loaded.
    fake->answerWith("GET", kReadyRoute, Answer::of(500, "{}"));
    const auto offline = runTask(repository->loadApplication(kReadyId));
    ASSERT_TRUE(offline.isOk());
    EXPECT_EQ(offline.value().application, detail.application);
    EXPECT_EQ(offline.value().documents, detail.documents);
    // The role names are saved along with the application, so the sheet shows the same labels
    // offline.
    EXPECT_EQ(offline.value().roleNames, detail.roleNames);
    EXPECT_EQ(offline.value().approvalSteps(), steps);

    // An answer without the application fails although a copy exists.
    answer("GET", kReadyRoute, R"({"applicationX": {}})");
    const auto incomplete = runTask(repository->loadApplication(kReadyId));
    ASSERT_TRUE(incomplete.isError());
    EXPECT_EQ(incomplete.error().message(), u"МФЦ вернул неполные данные заявки."_s);

    // Without a copy the client's failure passes on; a bad id asks nothing.
    service.stop();
    // A different id, one that was not loaded in this test, so no copy of it exists.
    const auto other = runTask(repository->loadApplication(u"a92d4b70-1c3e-4f58-b6a2-7e9f0d1c2b34"_s));
    ASSERT_TRUE(other.isError());
    EXPECT_EQ(other.error().message(), kCabinetOffline);
    const auto bad = runTask(repository->loadApplication(u"../x"_s));
    ASSERT_TRUE(bad.isError());
    EXPECT_EQ(bad.error().message(), kInvalidMfcId);
}

// The counterpart for a single application of the stalled catalogue test, looking at the store
// afterwards as well as at the exception.
TEST_F(MfcRepositoryTest, ALogoutDuringALoadWritesNothing)
{
    // The halves join to a complete answer, {"application": {"documents": []}}, which would have
    // been saved had the session lasted.
    fake->answerWith("GET", kReadyRoute, Answer::stalled(R"({"applic)", 40, R"(ation": {"documents": []}})"));
    StartedTask<MfcResult<MfcApplicationDetail>> loading(repository->loadApplication(kReadyId));
    ASSERT_TRUE(runUntil([&] { return fake->stalledAnswersStarted() == 1; }));
    scope->activate(51007);
    fake->releaseStalled();
    EXPECT_THROW(loading.result(), StaleSessionException);
    // saved() reads for the active owner, so the student has to be current again for these two
    // checks to look in the right place.
    scope->activate(kStudent);
    EXPECT_FALSE(saved(MfcRepository::recordKey(MfcRepository::detailKeyPrefix, kReadyId)));
    EXPECT_FALSE(saved(MfcRepository::rolesKey));
}

// Counts requests to the role dictionary to show when a load asks for it. The counts run on
// through the test, so each expectation builds on the ones before it.
TEST_F(MfcRepositoryTest, RoleDictionariesAreAskedOnlyWhenStaleOrIncompleteAndOnlyGrow)
{
    const std::string roles = "/mfc/dict/Role/";
    // GoogleTest's ASSERT macros need a function returning void, so this lambda uses EXPECT and
    // returns an empty detail when the load fails.
    const auto load = [&] {
        const auto loaded = runTask(repository->loadApplication(kReadyId));
        EXPECT_TRUE(loaded.isOk());
        return loaded.isOk() ? loaded.value() : MfcApplicationDetail();
    };
    load();
    EXPECT_EQ(requestsTo(roles), 1u);
    EXPECT_EQ(requestsTo("/mfc/dict/DictSignatoryRole/"), 1u);
    // The scheduler has not moved and the first load saved the names, so the dictionary need not
    // be asked again.
    load();
    EXPECT_EQ(requestsTo(roles), 1u) << "fresh and complete";

    // Fresh but missing the wanted id (and no saved detail knowing it): asked again;
    // names it had stay.
    ASSERT_TRUE(runTask(store->deleteOwnerData(kelmor::testing::ownerOf(kStudent))).isOk());
    // Deleting the owner's data also removed the saved detail, which could have supplied the
    // missing name. What is left is a dictionary without the role this application needs.
    save(MfcRepository::rolesKey, jsonOf(R"({"old": "Старая роль"})"));
    load();
    EXPECT_EQ(requestsTo(roles), 2u);
    const std::optional<Json> grown = saved(MfcRepository::rolesKey);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->value("old", ""), "Старая роль");
    EXPECT_EQ(grown->value("8e1f0a2b-3c4d-4e5f-a6b7-c8d9e0f1a2b3", ""), "Специалист МФЦ");

    // Stale but complete: asked again.
    scheduler->advanceBy(seconds(301));
    load();
    EXPECT_EQ(requestsTo(roles), 3u);

    // A failure keeps the names known from the saved detail and the dictionary as it was.
    ASSERT_TRUE(runTask(store->deleteOwnerData(kelmor::testing::ownerOf(kStudent))).isOk());
    // The dictionary is gone while the saved detail knows the role under a name of its own. That
    // name differs from the server's, so the label below shows where it came from.
    save(MfcRepository::recordKey(MfcRepository::detailKeyPrefix, kReadyId),
         jsonOf(R"({"application": {}, "roles": {"8e1f0a2b-3c4d-4e5f-a6b7-c8d9e0f1a2b3": "Из копии"}})"));
    fake->answerWith("GET", roles, Answer::of(500, "{}"));
    const MfcApplicationDetail failed = load();
    EXPECT_EQ(requestsTo(roles), 4u);
    // value(0) gives a default step when the list is empty, so a failed load shows up as a wrong
    // label instead of an index out of range.
    EXPECT_EQ(failed.approvalSteps().value(0).roleLabel, u"Из копии"_s);
    EXPECT_FALSE(saved(MfcRepository::rolesKey));
}

// A document can be had from several paths, tried in turn. The test first fixes their order, then
// what happens on 404 and on another failure.
TEST_F(MfcRepositoryTest, DocumentsAreTriedPathByPathAndOnlyA404MovesOn)
{
    const QString app = kReadyId;
    const QString doc = u"d0000000-0000-4000-8000-000000000001"_s;
    const auto pathsOf = [&](bool preferPdf) {
        QStringList paths = MfcRepository::documentDownloadPaths(app, doc, preferPdf);
        // section() counts from 0 and the text before the leading slash is an empty field 0, so
        // field 3 is the third segment, the part that tells the paths apart.
        for (QString &path : paths)
            path = path.section(u'/', 3, 3);
        return paths;
    };
    // With PDF preferred there are two paths and GetGeneratedFile is not among them; otherwise
    // there are three, with the PDF one last.
    EXPECT_EQ(pathsOf(true), (QStringList{u"GetApplicationDocumentByPdf"_s, u"GetCompletedTemplate"_s}));
    EXPECT_EQ(pathsOf(false), (QStringList{u"GetGeneratedFile"_s, u"GetCompletedTemplate"_s,
                                          u"GetApplicationDocumentByPdf"_s}));

    const QStringList pdfPaths = MfcRepository::documentDownloadPaths(app, doc, true);
    // 404 then 500: the 500 failure.
    fake->answerWith("GET", pdfPaths[0].toStdString(), Answer::of(404, "{}"));
    fake->answerWith("GET", pdfPaths[1].toStdString(), Answer::of(500, "{}"));
    const auto failed = runTask(repository->downloadDocument(app, doc, true));
    ASSERT_TRUE(failed.isError());
    // Asserted because error().api is opened on the next line, and a failure need not carry an
    // HTTP status.
    ASSERT_TRUE(failed.error().api);
    EXPECT_EQ(failed.error().api->statusCode, 500);

    // All 404: the not-found failure after every path was asked once.
    const QStringList otherPaths =
        MfcRepository::documentDownloadPaths(app, u"d0000000-0000-4000-8000-000000000002"_s, false);
    for (const QString &path : otherPaths)
        fake->answerWith("GET", path.toStdString(), Answer::of(404, "{}"));
    const auto missing =
        runTask(repository->downloadDocument(app, u"d0000000-0000-4000-8000-000000000002"_s, false));
    ASSERT_TRUE(missing.isError());
    EXPECT_EQ(missing.error().api, (DmrApiException{u"Документ не найден в новом ЛКС (HTTP 404)."_s, 404, false}));
    // Exactly one request for each path: a 404 leads to the next path and is not repeated on the
    // same one.
    for (const QString &path : otherPaths)
        EXPECT_EQ(requestsTo(path.toStdString()), 1u) << path.toStdString();

    // The fake's printed document comes as PDF from the first path; an empty id asks nothing.
    const auto printed = runTask(repository->downloadDocument(app, u"c0a8e1f2-6b3d-4e7a-9f10-2a4b6c8d0e12"_s, true));
    ASSERT_TRUE(printed.isOk());
    EXPECT_EQ(printed.value().contentType, u"application/pdf"_s);
    // Earlier steps have already sent requests, so the two refusals are measured against this
    // count and not against zero.
    const std::size_t before = service.requests().size();
    const auto empty = runTask(repository->downloadDocument(app, {}, true));
    ASSERT_TRUE(empty.isError());
    EXPECT_EQ(empty.error().message(), kInvalidMfcId);
    // The comment id "c" is valid, so it is the space in the file id that causes the refusal: both
    // ids are checked.
    const auto badFile = runTask(repository->downloadCommentFile(u"c"_s, u"a b"_s));
    ASSERT_TRUE(badFile.isError());
    EXPECT_EQ(badFile.error().message(), kInvalidMfcId);
    EXPECT_EQ(service.requests().size(), before);
}

// Unlike a single application, whose incomplete answer fails even with a copy, comments fall back
// to their copy when the answer lacks the expected list.
TEST_F(MfcRepositoryTest, CommentsAreSavedWholeAndServeOffline)
{
    const auto loaded = runTask(repository->loadComments(kReadyId));
    ASSERT_TRUE(loaded.isOk());
    EXPECT_EQ(loaded.value().size(), 3);
    // A 200 answer without the comments. The service is up, so this tests the reading and not the
    // connection.
    answer("GET", "/mfc/application/comments/" + kReadyId.toStdString(), R"({"nothing": []})");
    const auto fallback = runTask(repository->loadComments(kReadyId));
    ASSERT_TRUE(fallback.isOk());
    EXPECT_EQ(fallback.value(), loaded.value());
    // With the copy gone the same answer becomes a failure, and its message speaks of incomplete
    // data, not of a lost connection.
    ASSERT_TRUE(runTask(store->deleteOwnerData(kelmor::testing::ownerOf(kStudent))).isOk());
    const auto none = runTask(repository->loadComments(kReadyId));
    ASSERT_TRUE(none.isError());
    EXPECT_EQ(none.error().message(), u"МФЦ вернул неполные данные комментариев."_s);
}
