// The career office over real loopback HTTP against the fake cabinet, with its saved copy
// in a real value store in a temporary directory: the profile's reading, the checks made
// before any request, the saved copy standing in, and no write the cabinet took ever
// shown as undone. The screen offscreen in the section frame, driven from the keyboard.

#include "app_sections.h"
#include "core/navigation/section_registry.h"
#include "core/widgets/snack_bars.h"
#include "features/career/career_controller.h"
#include "features/career/career_repository.h"
#include "features/dmr/dmr_api_client.h"
#include "features/dmr/dmr_metadata_store.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/dmr_fake.h"

#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/demo_student.h"
#include "support/dmr_sign_in_double.h"
#include "support/fake_scheduler.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <optional>
#include <ostream>
#include <string>

using namespace kelmor;
using kelmor::sandbox::DmrFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using Answer = DmrFake::Answer;
using namespace Qt::Literals::StringLiterals;

namespace kelmor {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the profile's
// own namespace, kelmor. With it a failed comparison prints both profiles as JSON and not as raw
// bytes.
void PrintTo(const CareerProfile &profile, std::ostream *os)
{
    *os << json::dump(CareerRepository::toJson(profile)).toStdString();
}
} // namespace kelmor

namespace {

using kelmor::testing::kStudent;
const std::string kCareerProfileRoute = "/lkstudent/employment-profile";
const std::string kCareerStatusRoute = "/lkstudent/employment-profile/status";
const std::string kCareerSpecialtiesRoute = "/lkstudent/employment-profile/specialties";
// The expected messages are spelled out here and compared whole, so a change of wording in the
// repository or the client has to be repeated in these constants.
const QString kCareerOffline = u"Нет соединения с новым ЛКС. Доступны сохранённые данные."_s;
const QString kCareerIncomplete = u"Центр карьеры вернул неполные данные."_s;
const QString kCareerBadStatus = u"Недопустимый статус занятости."_s;
const QString kCareerBadSpecialty = u"Проверьте название и категорию специальности."_s;
const QString kCareerOperator = u"Оператор электронно-вычислительных машин"_s;
// The profile of the data set.
const CareerProfile kCareerServed{2, {{u"15"_s, 1, kCareerOperator}}};
// Differs from kCareerServed in the status and in every part of its specialty, so a comparison
// tells at once whether a result came from the saved copy or from the cabinet.
const CareerProfile kCareerSaved{3, {{u"a"_s, 2, u"Медсестра"_s}}};

// Drives the repository directly, without a screen. The helpers write, read and delete the saved
// copy through the store itself, so a test can set up or check the copy without relying on the
// repository's own load.
class CareerRepositoryTest : public ::testing::Test {
protected:
    // The order matters: the fake is installed before the service starts listening, the base URL
    // is read only after the start, and the scope is activated before anything asks it for a
    // snapshot. Store, client and repository share the one scope, so they work for the same
    // student.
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
        repository = std::make_shared<CareerRepository>(client, store, scope);
    }

    // Puts a copy under the repository's own key and in its own saved form, as if an earlier load
    // had left it. A failed ASSERT here returns only from this helper; the failure is recorded,
    // but the calling test runs on.
    void save(const CareerProfile &profile)
    {
        ASSERT_TRUE(
            runTask(store->write(scope->requireSnapshot(), CareerRepository::kCacheKey, CareerRepository::toJson(profile)))
                .isOk());
    }
    void forgetCopy() { ASSERT_TRUE(runTask(store->deleteOwnerData(kelmor::testing::ownerOf(kStudent))).isOk()); }
    // Nothing comes back when no copy is stored. That is distinct from a stored empty value, so a
    // comparison with std::nullopt proves that no copy exists.
    std::optional<Json> saved()
    {
        const std::optional<DmrSavedValue> value = runTask(store->read(scope->requireSnapshot(), CareerRepository::kCacheKey));
        return value ? std::optional(value->value) : std::nullopt;
    }
    // Counts the requests since the service started whose method and path both match exactly.
    // Tests that want only the later ones take the count first and compare with it.
    std::size_t requestsTo(const std::string &method, const std::string &path) const
    {
        std::size_t n = 0;
        for (const auto &r : service.requests())
            n += r.method == method && r.path == path ? 1 : 0;
        return n;
    }
    static QString messageOf(const DmrResult<CareerProfile> &result)
    {
        if (result.isOk())
            return u"<a profile>"_s;
        const DmrApiException *refusal = dmrApiException(result.error());
        return refusal ? refusal->message : u"<not the client's failure>"_s;
    }

    // Members are destroyed in reverse order: the repository, client and store go first, then the
    // sign-in double and the service they use, and the directory holding the store's file goes
    // last.
    kelmor::testing::TempAppDir dir;
    FakeService service{"dmr", "127.0.0.3"};
    std::shared_ptr<DmrFake> fake;
    kelmor::testing::DmrSignInDouble signIn;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler;
    std::shared_ptr<SessionScope> scope;
    std::shared_ptr<DmrMetadataStore> store;
    std::shared_ptr<DmrApiClient> client;
    std::shared_ptr<CareerRepository> repository;
};

// One reader has to take two shapes: the cabinet's, where the id may be null and a numeric
// externalId takes its place, and the saved one, where the id is already text. Absent or null
// values fall back to zero or empty, while a number that comes as text or boolean refuses the
// whole profile.
TEST(CareerProfileTest, TheOneReaderTakesTheCabinetsAnswersAndTheSavedCopy)
{
    struct Case {
        const char *name;
        const char *json; // nullptr: no value at all
        std::optional<CareerProfile> profile; // nothing: "Центр карьеры вернул неполные данные."
    };
    // Some conversions to keep: externalId 15 becomes the id "15", an id of 4.0 stays "4.0",
    // category 1.7 is cut to 1 and status 2.9 to 2. An empty id counts as present, so externalId 5
    // is not used in its place. Status 7 is kept as read, but 1e300 does not fit and is an error.
    const Case cases[] = {
        {"the data set's shape: id null, a numeric externalId",
         R"({"status": 2, "specialties": [{"id": null, "externalId": 15, "category": 1, "name": "Оператор электронно-вычислительных машин"}]})",
         kCareerServed},
        {"status absent, specialties absent", R"({})", CareerProfile{}},
        {"status null", R"({"status": null, "specialties": []})", CareerProfile{}},
        {"a real status is cut", R"({"status": 2.9})", CareerProfile{2, {}}},
        {"a status outside 1 to 3 stays", R"({"status": 7})", CareerProfile{7, {}}},
        {"specialties that are an object", R"({"status": 1, "specialties": {"id": "a"}})", CareerProfile{1, {}}},
        {"elements that are no object are skipped",
         R"({"specialties": [1, "a", null, {"id": "x", "externalId": "y", "category": 7, "name": "Сварщик"}]})",
         CareerProfile{0, {{u"x"_s, 7, u"Сварщик"_s}}}},
        {"an empty specialty", R"({"specialties": [{}]})", CareerProfile{0, {{{}, 0, {}}}}},
        {"an empty id is an id", R"({"specialties": [{"id": "", "externalId": 5}]})", CareerProfile{0, {{{}, 0, {}}}}},
        {"text forms", R"({"specialties": [{"id": 4.0, "category": 1.7, "name": 12}]})",
         CareerProfile{0, {{u"4.0"_s, 1, u"12"_s}}}},
        {"a huge status stays out of range", R"({"status": 1e300})", std::nullopt},
        {"no value", nullptr, std::nullopt},
        {"an array", R"([{"status": 1}])", std::nullopt},
        {"a text", R"("Работаю")", std::nullopt},
        {"a status as text", R"({"status": "2"})", std::nullopt},
        {"a status as a boolean", R"({"status": true})", std::nullopt},
        {"a category as text", R"({"specialties": [{"category": "1"}]})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Json> value = c.json ? json::parse(QByteArray(c.json)) : std::nullopt;
        // A slip in a case's JSON would parse to nothing and look like the "no value" case, so an
        // error case could pass for the wrong reason. This stops the test there.
        ASSERT_EQ(value.has_value(), c.json != nullptr);
        const auto parsed = CareerRepository::parse(value);
        if (!c.profile) {
            ASSERT_TRUE(parsed.isError());
            // The whole failure is compared, not only its text: it carries no HTTP status, since
            // the trouble is in the content of the answer.
            EXPECT_EQ(parsed.error(), (DmrApiException{kCareerIncomplete, std::nullopt, false}));
            // A refused case has no value to read, so the checks below are skipped for it.
            continue;
        }
        ASSERT_TRUE(parsed.isOk()) << parsed.error().message.toStdString();
        EXPECT_EQ(parsed.value(), *c.profile);
        // The saved form reads back as the same profile.
        EXPECT_EQ(CareerRepository::parse(CareerRepository::toJson(parsed.value())).value(), *c.profile);
    }
    // The saved form is narrower than the cabinet's: the id is written as the text "15" and no
    // externalId is kept.
    EXPECT_EQ(CareerRepository::toJson(kCareerServed),
              *json::parse(QByteArray(
                  R"({"status": 2, "specialties": [{"id": "15", "category": 1, "name": "Оператор электронно-вычислительных машин"}]})")));
    EXPECT_EQ(careerCategoryLabel(1), u"Рабочая специальность"_s);
    EXPECT_EQ(careerCategoryLabel(3), u"Другая"_s);
    // 0 and 4 lie just outside the known categories 1 to 3, 7 and -1 further off. The reader lets
    // such numbers through, so the label has to cope with them.
    for (const int other : {0, 4, 7, -1})
        EXPECT_EQ(careerCategoryLabel(other), u"Категория не указана"_s);
}

// The limits are a status from 1 to 3, a category from 1 to 3 and a name of 1 to 200 characters
// once the spaces around it are gone. Each bad case breaks one of them, then values at the limits
// go through.
TEST_F(CareerRepositoryTest, TheChecksRefuseBeforeAnyRequest)
{
    struct Case {
        const char *name;
        // A function and not a ready task, because a QCoro task starts running as soon as it is
        // made. Built straight into the table, the calls would all begin before the loop and
        // outside their traces.
        std::function<QCoro::Task<DmrResult<CareerProfile>>()> call;
        QString message;
    };
    // One character over the limit. The letter takes two bytes in UTF-8, so the 200 of them
    // accepted further down also show that characters are counted and not bytes.
    const QString tooLong(201, u'ж');
    const Case cases[] = {
        {"status 0", [&] { return repository->setStatus(0); }, kCareerBadStatus},
        {"status 4", [&] { return repository->setStatus(4); }, kCareerBadStatus},
        {"status -1", [&] { return repository->setStatus(-1); }, kCareerBadStatus},
        {"a name of spaces", [&] { return repository->addSpecialty(1, u"   "_s); }, kCareerBadSpecialty},
        {"an empty name", [&] { return repository->addSpecialty(2, QString()); }, kCareerBadSpecialty},
        {"201 characters", [&] { return repository->addSpecialty(1, tooLong); }, kCareerBadSpecialty},
        {"category 0", [&] { return repository->addSpecialty(0, u"Сварщик"_s); }, kCareerBadSpecialty},
        {"category 4", [&] { return repository->addSpecialty(4, u"Сварщик"_s); }, kCareerBadSpecialty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DmrResult<CareerProfile> refused = runTask(c.call());
        ASSERT_TRUE(refused.isError());
        EXPECT_EQ(refused.error(), DmrFailure(DmrApiException{c.message, std::nullopt, false}));
    }
    // Nothing was loaded in this test so far, so the count must be exactly zero and not merely
    // unchanged.
    EXPECT_EQ(service.requests().size(), 0u) << "nothing reached the cabinet";
    EXPECT_EQ(signIn.calls, 0) << "not even the sign-in";

    // 200 characters with spaces around them pass: the spaces go first.
    const QString longest(200, u'ж');
    // The raw text is 2 + 200 + 1 = 203 characters long. It would be refused if the length were
    // checked before the spaces are cut.
    const DmrResult<CareerProfile> added = runTask(repository->addSpecialty(2, u"  "_s + longest + u" "_s));
    ASSERT_TRUE(added.isOk()) << messageOf(added).toStdString();
    // Index 0 is the specialty of the data set and index 1 the one just added. The size is
    // asserted first because the lines below read index 1.
    ASSERT_EQ(added.value().specialties.size(), 2);
    EXPECT_EQ(added.value().specialties[1].name, longest);
    EXPECT_EQ(added.value().specialties[1].category, 2);
    EXPECT_FALSE(added.value().specialties[1].id.isEmpty()) << "the cabinet's own id, read after the write";
    const DmrResult<CareerProfile> set = runTask(repository->setStatus(3));
    ASSERT_TRUE(set.isOk());
    EXPECT_EQ(set.value().status, 3);
    // These counts cover the whole test, so one request on each route also shows that the refused
    // calls above sent none later on.
    EXPECT_EQ(requestsTo("POST", kCareerSpecialtiesRoute), 1u);
    EXPECT_EQ(requestsTo("PUT", kCareerStatusRoute), 1u);
    // The copy holds the profile after the last write, not the one after the first.
    EXPECT_EQ(saved(), CareerRepository::toJson(set.value()));
}

// A load that succeeds overwrites the copy. A load that fails returns the copy as a success if
// there is a usable one, and otherwise passes on its own failure. The failures cover an HTTP
// error, answers of the wrong shape, a body that is no JSON, and no connection.
TEST_F(CareerRepositoryTest, AnAnswerReplacesTheCopyAndAnyFailureFallsBackToIt)
{
    // An answer is saved as it was read.
    const DmrResult<CareerProfile> loaded = runTask(repository->loadProfile());
    ASSERT_TRUE(loaded.isOk());
    EXPECT_EQ(loaded.value(), kCareerServed);
    EXPECT_EQ(saved(), CareerRepository::toJson(kCareerServed));

    struct Case {
        const char *name;
        Answer answer;
        // The message expected once the copy is gone. It belongs to the failed load itself and
        // does not mention the absent copy.
        QString withoutCopy;
    };
    const Case cases[] = {
        {"a server failure", Answer::of(500, R"({"title": "Internal"})"), u"Новый ЛКС недоступен (HTTP 500)."_s},
        {"an array", Answer::of(200, R"([{"status": 1}])"), kCareerIncomplete},
        {"an empty answer", Answer::of(200, ""), kCareerIncomplete},
        {"a status of the wrong kind", Answer::of(200, R"({"status": "1"})"), kCareerIncomplete},
        {"no JSON", Answer::of(200, "<html>"), u"Новый ЛКС вернул некорректные данные."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A canned answer stays on the route until another replaces it, so both loads of this
        // round, with the copy and without it, meet the same failure.
        fake->answerWith("GET", kCareerProfileRoute, c.answer);
        save(kCareerSaved);
        const DmrResult<CareerProfile> fromCopy = runTask(repository->loadProfile());
        ASSERT_TRUE(fromCopy.isOk()) << messageOf(fromCopy).toStdString();
        EXPECT_EQ(fromCopy.value(), kCareerSaved);
        EXPECT_EQ(saved(), CareerRepository::toJson(kCareerSaved)) << "the copy stays";

        // The second half of the round: with the copy deleted, the same failure must come through,
        // and it must leave nothing behind in the store.
        forgetCopy();
        EXPECT_EQ(messageOf(runTask(repository->loadProfile())), c.withoutCopy);
        EXPECT_EQ(saved(), std::nullopt);
    }

    // A copy that is no object does not stand in.
    fake->answerWith("GET", kCareerProfileRoute, Answer::of(500, "{}"));
    // An array is a valid stored value but no profile, so the reader refuses it. The load then
    // reports the cabinet's HTTP 500 and not the copy's own "incomplete" error.
    ASSERT_TRUE(runTask(store->write(scope->requireSnapshot(), CareerRepository::kCacheKey, Json::array())).isOk());
    EXPECT_EQ(messageOf(runTask(repository->loadProfile())), u"Новый ЛКС недоступен (HTTP 500)."_s);

    // Offline.
    service.stop();
    // The store is a local file, so the copy can still be written after the service has stopped.
    save(kCareerSaved);
    const DmrResult<CareerProfile> offline = runTask(repository->loadProfile());
    ASSERT_TRUE(offline.isOk());
    EXPECT_EQ(offline.value(), kCareerSaved);
    forgetCopy();
    EXPECT_EQ(messageOf(runTask(repository->loadProfile())), kCareerOffline);
}

// After a write the repository reads the profile again. If that read fails, it applies the write
// to the saved copy and returns the result as a success, because an error would make the user
// repeat something the cabinet has already done.
TEST_F(CareerRepositoryTest, AWriteTheCabinetTookIsNeverShownAsUndone)
{
    // This load leaves the copy that the writes below are applied to. Without it there would be
    // nothing to build the result on, which is the last case of this test.
    ASSERT_TRUE(runTask(repository->loadProfile()).isOk());
    // Every read after a write fails from now on; the writes themselves go through.
    fake->answerWith("GET", kCareerProfileRoute, Answer::of(503, "{}"));

    const DmrResult<CareerProfile> set = runTask(repository->setStatus(1));
    ASSERT_TRUE(set.isOk()) << messageOf(set).toStdString();
    // The status comes from the write, the specialties from the copy.
    EXPECT_EQ(set.value(), (CareerProfile{1, kCareerServed.specialties}));
    const DmrResult<CareerProfile> added = runTask(repository->addSpecialty(3, u" Сварщик "_s));
    ASSERT_TRUE(added.isOk()) << messageOf(added).toStdString();
    // The new specialty has the trimmed name but an empty id, because the cabinet gives the id and
    // only a read can bring it. Status 1 is still there from the first write, so the second one
    // built on the updated copy.
    const CareerProfile written{1, {kCareerServed.specialties[0], {{}, 3, u"Сварщик"_s}}};
    EXPECT_EQ(added.value(), written);
    EXPECT_EQ(requestsTo("PUT", kCareerStatusRoute), 1u);
    EXPECT_EQ(requestsTo("POST", kCareerSpecialtiesRoute), 1u);

    // The copy keeps both writes until a read succeeds.
    EXPECT_EQ(saved(), CareerRepository::toJson(written));
    // The cabinet still answers reads with 503, so this profile comes from the copy with both
    // writes in it.
    const DmrResult<CareerProfile> later = runTask(repository->loadProfile());
    ASSERT_TRUE(later.isOk());
    EXPECT_EQ(later.value(), written);
    fake->answerWith("GET", kCareerProfileRoute,
                     Answer::of(200, R"({"status": 1, "specialties": [{"id": "g", "category": 3, "name": "Сварщик"}]})"));
    // A good read replaces the copy whole and is not merged with it: the data set's specialty and
    // the entry without an id are gone, and only "g" remains.
    const CareerProfile read{1, {{u"g"_s, 3, u"Сварщик"_s}}};
    EXPECT_EQ(runTask(repository->loadProfile()).value(), read);
    EXPECT_EQ(saved(), CareerRepository::toJson(read));

    // A refused write changes nothing and reads nothing.
    const std::size_t reads = requestsTo("GET", kCareerProfileRoute);
    fake->answerWith("PUT", kCareerStatusRoute, Answer::of(400, R"({"title": "One or more validation errors occurred."})"));
    const DmrResult<CareerProfile> refused = runTask(repository->setStatus(2));
    ASSERT_TRUE(refused.isError());
    EXPECT_NE(dmrApiException(refused.error()), nullptr);
    EXPECT_EQ(requestsTo("GET", kCareerProfileRoute), reads);
    EXPECT_EQ(saved(), CareerRepository::toJson(read));

    // Without a copy, the failed read after a write passes on.
    forgetCopy();
    fake->answerWith("GET", kCareerProfileRoute, Answer::of(503, "{}"));
    // The cabinet took the specialty, but with neither a read nor a copy there is no full profile
    // to return. The failure of the read comes back, and no partial profile is saved.
    EXPECT_EQ(messageOf(runTask(repository->addSpecialty(1, u"Токарь"_s))), u"Новый ЛКС недоступен (HTTP 503)."_s);
    EXPECT_EQ(saved(), std::nullopt);
}

// The section as the shell shows it, over the fake cabinet and the signed-in demo student.
class CareerScreenTest : public ::testing::Test {
protected:
    // The container belongs to the session, so the session is made first. The client is replaced
    // before any page is created, so that the page's controller gets the one that talks to the
    // fake.
    void SetUp() override
    {
        session = std::make_unique<kelmor::testing::TimetableSession>();
        fake = DmrFake::install(dmr);
        ASSERT_TRUE(dmr.start());
        signIn.fake = fake;
        const QUrl base(QString::fromStdString(dmr.baseUrl()));
        // The scope is read from the container, so the client works for the same signed-in student
        // as the rest of the session. The base URL is captured by value because it is local to
        // SetUp.
        session->container->overrideWith<DmrApiClient>(dmrApiClientProvider, [this, base](state::ProviderContainer &c) {
            return kelmor::testing::dmrClientSignedInBy(signIn, c.read(sessionScopeProvider), session->scheduler, base);
        });
        snackBars = session->container->read(snackBarsProvider);
        // Texts are collected as the bars come up, so a test can ask for them after a bar has
        // gone. The change to no bar is skipped.
        QObject::connect(snackBars.get(), &SnackBars::currentChanged, snackBars.get(), [this] {
            if (snackBars->showing())
                snacks << snackBars->text();
        });
    }
    // The window with its page goes before the session, because the page was created from the
    // session's container and uses what it holds.
    void TearDown() override
    {
        harness.reset();
        session.reset();
    }

    // Opens the section in a new window of the given look and waits for its first load, which the
    // page starts by itself. The session is kept between calls, so a second call finds the copy an
    // earlier load saved. Returns null if the page could not be made.
    CareerController *show(const kelmor::testing::Look &look = kelmor::testing::kLooks[0])
    {
        // The old window is destroyed before the new one is built. The assignment below alone
        // would have both alive for a while.
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a pointer. The null checks below do the stopping.
        EXPECT_NE(root, nullptr) << harness->errors();
        QQuickItem *frame = harness->find(u"sectionFrame"_s);
        SectionRegistry sections;
        registerAppSections(sections);
        QQuickItem *page = frame ? sections.createPage(u"career"_s, *session->container, frame) : nullptr;
        EXPECT_NE(page, nullptr) << harness->errors();
        if (!page)
            return nullptr;
        page->setSize(frame->size());
        auto *controller = qobject_cast<CareerController *>(page->property("controller").value<QObject *>());
        EXPECT_NE(controller, nullptr);
        if (controller) {
            EXPECT_TRUE(settled(controller));
        }
        return controller;
    }
    // Waits until nothing is being loaded or saved. A load that ended in an error counts as
    // settled too, so tests check loadState themselves. The frame grabbed afterwards lets the
    // items catch up with the new state.
    bool settled(CareerController *controller)
    {
        const bool done = runUntil([&] { return controller->loadState() != u"loading"_s && !controller->saving(); });
        (void)harness->grab();
        return done;
    }

    QQuickItem *item(const QString &name) { return harness->find(name); }
    // A missing item gives a marker and not an empty string, so it cannot pass for an item whose
    // text is empty.
    QString text(const QString &name)
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : u"<missing>"_s;
    }
    // The specialty cards use the same inner names, so the search has to stay within one card.
    QString textIn(const QString &parent, const QString &name)
    {
        QQuickItem *found = item(parent);
        QQuickItem *inner = found ? kelmor::testing::QmlHarness::findInItemTree(found, name) : nullptr;
        return inner ? inner->property("text").toString() : u"<missing>"_s;
    }
    // Qt reports an item as visible only if its parents are visible too, so this also turns false
    // when a whole section is hidden.
    bool shows(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    bool enabled(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isEnabled();
    }
    // A Qt Quick Controls popup is a plain object and not an item, so the item search cannot find
    // it. It is looked for under the root first and then under the window.
    QObject *dialog()
    {
        if (QObject *found = harness->root()->findChild<QObject *>(u"careerAddDialog"_s))
            return found;
        return harness->window().findChild<QObject *>(u"careerAddDialog"_s);
    }
    // Waits for the dialog to finish opening or closing; whether it is open. Its transitions
    // move with the frames, and offscreen a frame is drawn only when the window is grabbed.
    bool dialogOpen()
    {
        QObject *found = dialog();
        if (!found)
            return false;
        (void)runUntil([&] {
            (void)harness->grab();
            // While a transition runs, the dialog is visible but not yet, or no longer, opened.
            // The wait ends when it is fully open or fully gone.
            const bool opened = found->property("opened").toBool();
            return opened || !found->property("visible").toBool();
        });
        return found->property("opened").toBool();
    }
    // Null if the dialog or the item is missing. The tests use the result unchecked, so they first
    // assert that the dialog is open.
    QQuickItem *inDialog(const QString &name)
    {
        QObject *found = dialog();
        auto *content = found ? found->property("contentItem").value<QQuickItem *>() : nullptr;
        return content ? kelmor::testing::QmlHarness::findInItemTree(content, name) : nullptr;
    }
    void key(Qt::Key k)
    {
        QTest::keyClick(&harness->window(), k);
        (void)harness->grab();
    }
    // The field takes the text carried by the event, so one key code does for every letter,
    // Cyrillic included. Only the space gets its own code.
    void type(const QString &text)
    {
        for (const QChar c : text) {
            const Qt::Key code = c == u' ' ? Qt::Key_Space : Qt::Key_A;
            QTest::sendKeyEvent(QTest::Press, &harness->window(), code, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, &harness->window(), code, QString(c), Qt::NoModifier);
        }
        (void)harness->grab();
    }
    // The tab reason gives the item focus as keyboard use would. As in any helper with ASSERT, a
    // missing item ends only this function.
    void focus(const QString &name)
    {
        QQuickItem *found = item(name);
        ASSERT_NE(found, nullptr);
        found->forceActiveFocus(Qt::TabFocusReason);
        (void)harness->grab();
    }
    std::size_t requestsTo(const std::string &method, const std::string &path) const
    {
        std::size_t n = 0;
        for (const auto &r : dmr.requests())
            n += r.method == method && r.path == path ? 1 : 0;
        return n;
    }
    QStringList takeSnacks()
    {
        // Dismissing one bar may bring up the next, and the listener records it, so the loop runs
        // until none is left. The list is then handed over and left empty for the following check.
        while (snackBars->showing())
            snackBars->dismiss();
        return std::exchange(snacks, {});
    }
    void screenshot(const QString &name, const kelmor::testing::Look &look)
    {
        kelmor::testing::keepScreenshot(harness->grabPainted(), name, look);
    }

    std::unique_ptr<kelmor::testing::TimetableSession> session;
    FakeService dmr{"dmr", "127.0.0.3"};
    std::shared_ptr<DmrFake> fake;
    // Kept outside the session, so a test can set a failure before the page opens and clear it
    // while the client is in use.
    kelmor::testing::DmrSignInDouble signIn;
    std::shared_ptr<SnackBars> snackBars;
    QStringList snacks;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
};

TEST_F(CareerScreenTest, TheProfileShowsItsStatusAndSpecialties)
{
    CareerController *career = show();
    ASSERT_NE(career, nullptr);
    EXPECT_EQ(textIn(u"careerHero"_s, u"heroLabel"_s), u"Трудоустройство"_s);
    EXPECT_EQ(textIn(u"careerHero"_s, u"heroTitle"_s), u"Центр карьеры"_s);
    EXPECT_EQ(text(u"careerEmploymentHeading"_s), u"Занятость"_s);
    EXPECT_EQ(text(u"careerStatusLabel"_s), u"Мой статус"_s);
    EXPECT_EQ(text(u"careerSpecialtiesHeading"_s), u"Мои специальности"_s);
    // Status 2 is the second of the three entries, so the list position is the status minus one.
    EXPECT_EQ(item(u"careerStatus"_s)->property("displayText").toString(), u"Планирую работать"_s);
    EXPECT_EQ(item(u"careerStatus"_s)->property("model").toStringList(),
              (QStringList{u"Работаю"_s, u"Планирую работать"_s, u"Пока не планирую"_s}));
    EXPECT_EQ(textIn(u"careerSpecialty0"_s, u"specialtyName"_s), kCareerOperator);
    EXPECT_EQ(textIn(u"careerSpecialty0"_s, u"specialtyCategory"_s), u"Рабочая специальность"_s);
    EXPECT_FALSE(shows(u"careerEmpty"_s));
    EXPECT_EQ(career->profile().specialties[0].id, u"15"_s);

    struct Case {
        const char *name;
        const char *body;
        bool empty;
        QString category; // of the first card
    };
    // Both profiles are readable but have a status without an entry: null is read as 0, and 5 is
    // kept as it is. In both cases nothing is selected and the page still shows its data.
    const Case cases[] = {
        {"no status, specialties an object", R"({"status": null, "specialties": {"id": 1}})", true, {}},
        {"status 5, category 7", R"({"status": 5, "specialties": [{"id": "s", "category": 7, "name": "Сварщик"}]})",
         false, u"Категория не указана"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake->answerWith("GET", kCareerProfileRoute, Answer::of(200, c.body));
        // F5 reaches the page only while something inside it has the keyboard.
        focus(u"careerList"_s);
        key(Qt::Key_F5);
        // Checked before settled() waits, because once the load is over the progress is gone.
        EXPECT_TRUE(shows(u"careerProgress"_s));
        ASSERT_TRUE(settled(career));
        EXPECT_EQ(item(u"careerStatus"_s)->property("currentIndex").toInt(), -1);
        EXPECT_EQ(item(u"careerStatus"_s)->property("displayText").toString(), QString());
        EXPECT_EQ(shows(u"careerEmpty"_s), c.empty);
        if (c.empty) {
            EXPECT_EQ(text(u"careerEmpty"_s), u"Специальности пока не добавлены."_s);
        } else {
            EXPECT_EQ(textIn(u"careerSpecialty0"_s, u"specialtyCategory"_s), c.category);
        }
    }
}

// One pass through the dialog by keys alone: cancelled, closed with a blank name, then saved. The
// focus has to return to the add button after each close, because the next key press relies on it
// to open the dialog again.
TEST_F(CareerScreenTest, TheDialogAddsFromTheKeyboardAndTheNewSpecialtyShowsAtOnce)
{
    CareerController *career = show();
    ASSERT_NE(career, nullptr);

    // Escape cancels: nothing is sent, and the dialog opens empty again.
    focus(u"careerAdd"_s);
    key(Qt::Key_Space);
    ASSERT_TRUE(dialogOpen());
    EXPECT_EQ(dialog()->property("title").toString(), u"Добавить специальность"_s);
    EXPECT_TRUE(inDialog(u"careerNameField"_s)->hasActiveFocus()) << "the name takes the keyboard";
    EXPECT_EQ(inDialog(u"careerNameField"_s)->property("label").toString(), u"Название"_s);
    // A new specialty starts in category 3, the last entry. That is why a single Up further down
    // selects category 2.
    EXPECT_EQ(inDialog(u"careerCategoryBox"_s)->property("displayText").toString(), u"Другая"_s);
    type(u"Токарь"_s);
    EXPECT_EQ(inDialog(u"careerNameCounter"_s)->property("text").toString(), u"6/200"_s);
    key(Qt::Key_Escape);
    EXPECT_FALSE(dialogOpen());
    EXPECT_TRUE(item(u"careerAdd"_s)->hasActiveFocus()) << "the keyboard comes back";
    key(Qt::Key_Return);
    ASSERT_TRUE(dialogOpen());
    EXPECT_EQ(inDialog(u"careerNameField"_s)->property("text").toString(), QString());

    // A name of spaces closes the dialog and sends nothing.
    type(u"   "_s);
    // Return in the name field submits as the save button does. The blank name is dropped without
    // a message.
    key(Qt::Key_Return);
    EXPECT_FALSE(dialogOpen());
    EXPECT_FALSE(career->saving());

    // The field takes at most 200 characters.
    key(Qt::Key_Space);
    ASSERT_TRUE(dialogOpen());
    EXPECT_EQ(inDialog(u"careerNameField"_s)->property("maximumLength").toInt(), 200);

    // A name, another category from the keyboard, "Сохранить".
    type(u"Сварщик"_s);
    QQuickItem *category = inDialog(u"careerCategoryBox"_s);
    category->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Up);
    EXPECT_EQ(category->property("displayText").toString(), u"Средний медицинский персонал"_s);
    inDialog(u"careerAddSave"_s)->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    EXPECT_FALSE(dialogOpen());
    ASSERT_TRUE(settled(career));
    // Counted over the whole test, so a request from the cancelled or the blank attempt would show
    // here as a second one.
    EXPECT_EQ(requestsTo("POST", kCareerSpecialtiesRoute), 1u);
    EXPECT_EQ(textIn(u"careerSpecialty1"_s, u"specialtyName"_s), u"Сварщик"_s);
    EXPECT_EQ(textIn(u"careerSpecialty1"_s, u"specialtyCategory"_s), u"Средний медицинский персонал"_s);
    EXPECT_EQ(requestsTo("GET", kCareerProfileRoute), 2u) << "the opening load and the read after the write";
    EXPECT_EQ(takeSnacks(), QStringList());
}

TEST_F(CareerScreenTest, SavingHoldsTheControlsAndARefusalSaysSo)
{
    CareerController *career = show();
    ASSERT_NE(career, nullptr);
    // The cabinet's answer is held back until releaseStalled, which keeps the save in progress
    // long enough to look at the controls.
    fake->answerWith("PUT", kCareerStatusRoute, Answer::stalled("", 2, "{}"));

    // Down chooses the next status from the keyboard and saves it.
    focus(u"careerStatus"_s);
    QTest::keyClick(&harness->window(), Qt::Key_Down);
    ASSERT_TRUE(career->saving());
    EXPECT_FALSE(enabled(u"careerStatus"_s));
    EXPECT_FALSE(enabled(u"careerAdd"_s));
    EXPECT_TRUE(enabled(u"careerRefresh"_s)) << "the header's refresh stays";
    // The chosen status shows while the cabinet has not yet answered.
    EXPECT_EQ(item(u"careerStatus"_s)->property("displayText").toString(), u"Пока не планирую"_s);
    fake->releaseStalled();
    ASSERT_TRUE(settled(career));
    EXPECT_TRUE(enabled(u"careerStatus"_s));
    EXPECT_TRUE(enabled(u"careerAdd"_s));

    // A refusal of the cabinet shows its message; the shown profile stays.
    fake->answerWith("PUT", kCareerStatusRoute, Answer::of(400, R"({"title": "One or more validation errors occurred."})"));
    // The call goes straight to the controller, since the key path was covered above.
    career->saveStatus(1);
    ASSERT_TRUE(settled(career));
    // The user sees the client's message with the HTTP code, not the title from the cabinet's
    // answer. The list has exactly one entry, so the save before it showed no bar.
    EXPECT_EQ(takeSnacks(), QStringList{u"Новый ЛКС недоступен (HTTP 400)."_s});
    // The status expected here is 2 and not the 3 chosen earlier: that PUT got a canned answer,
    // and the profile read from the fake stayed that of the data set.
    EXPECT_EQ(career->profile(), kCareerServed);
    EXPECT_EQ(item(u"careerStatus"_s)->property("displayText").toString(), u"Планирую работать"_s);
}

TEST_F(CareerScreenTest, OfflineTheSavedProfileStaysAndWithoutItTheFailureOffersARetry)
{
    // The cabinet sign-in fails: the general message, and "Повторить" from the keyboard.
    signIn.failure = DmrIdentityFailure{u"refused"_s};
    CareerController *career = show();
    ASSERT_NE(career, nullptr);
    EXPECT_EQ(career->loadState(), u"error"_s);
    EXPECT_TRUE(shows(u"careerError"_s));
    // A failed sign-in is not a failure of the client and brings no message of its own, so the
    // controller's general text is shown. Offline, further down, the client's message appears
    // instead.
    EXPECT_EQ(text(u"careerErrorMessage"_s), CareerController::kLoadFailure);
    EXPECT_EQ(text(u"careerRetry"_s), u"Повторить"_s);
    // Cleared before the retry, so that the same page and controller can recover without being
    // opened again.
    signIn.failure.reset();
    focus(u"careerRetry"_s);
    key(Qt::Key_Return);
    EXPECT_TRUE(shows(u"careerProgress"_s));
    ASSERT_TRUE(settled(career));
    EXPECT_EQ(career->loadState(), u"data"_s);

    // Offline with the copy the load saved: the list gives way to the progress and comes back.
    dmr.stop();
    career->reload();
    EXPECT_TRUE(shows(u"careerProgress"_s));
    EXPECT_FALSE(shows(u"careerList"_s));
    ASSERT_TRUE(settled(career));
    EXPECT_EQ(career->loadState(), u"data"_s);
    EXPECT_EQ(textIn(u"careerSpecialty0"_s, u"specialtyName"_s), kCareerOperator);
    // The cabinet is still stopped, so each new window fills itself from the saved copy, and the
    // pictures show the data as it looks offline.
    for (const kelmor::testing::Look &look : kelmor::testing::kLooks) {
        ASSERT_NE(show(look), nullptr);
        screenshot(u"career"_s, look);
    }

    // Without the copy: the client's message and "Повторить".
    ASSERT_TRUE(runTask(session->container->read(dmrMetadataStoreProvider)->deleteOwnerData(kelmor::testing::ownerOf(kStudent))).isOk());
    // A new page is opened so that it starts without a profile; the former one had already shown
    // its data.
    career = show();
    ASSERT_NE(career, nullptr);
    EXPECT_EQ(career->loadState(), u"error"_s);
    EXPECT_TRUE(shows(u"careerError"_s));
    EXPECT_EQ(text(u"careerErrorMessage"_s), kCareerOffline);
    for (const kelmor::testing::Look &look : kelmor::testing::kLooks) {
        ASSERT_NE(show(look), nullptr);
        screenshot(u"career-offline"_s, look);
    }
}

} // namespace
