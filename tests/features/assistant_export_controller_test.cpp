// The export's controller over real loopback HTTP against the cloud fake (the sign-in and
// the section loader scripted), its stored binding, and the export screen offscreen.

#include "core/auth/session_scope.h"
#include "core/config/service_endpoints.h"
#include "core/desktop/desktop_wording.h"
#include "core/network/http_client.h"
#include "core/platform/url_launcher.h"
#include "core/state/provider_container.h"
#include "core/widgets/snack_bars.h"
#include "features/assistant_export/assistant_export_controller.h"
#include "features/assistant_export/export_controller.h"
#include "features/assistant_export/export_failure.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/cloud_fake.h"
#include "support/fake_clipboard.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/recording_url_opener.h"
#include "support/run_task.h"
#include "support/tab_walk.h"
#include "support/test_container.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace kelmor;
using namespace Qt::StringLiterals;
using kelmor::sandbox::CloudFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::FakeScheduler;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;

namespace {

// 45 characters long, while a marker made by ExportBinding::fresh has 43. Decoding accepts both,
// so the length of a fresh marker is not a condition for reading one back.
const QString kMarker = u"Marker_0123456789abcdefghijklmnopqrstuvwxyzAB"_s;

// ---- the stored binding ----------------------------------------------------------------

std::string described(const std::optional<ExportBinding> &binding)
{
    // Turns a decoded binding into text for a failure message. "(storage)" marks a text the
    // decoder refused, which the controller reports as the storage problem.
    return binding ? binding->encode().toStdString() : "(storage)";
}

// Each row is decoded and then encoded again, and the two encodings are compared. That shows both
// halves of the rule at once: a text is either refused whole or brought to the one canonical form,
// with absent fields filled in and unusable details dropped.
TEST(ExportBindingTest, DecodeTakesOnlyWhatTheEncoderWrites)
{
    // The marker member on its own, without braces. Rows add their own members after it, so a row
    // that fails does so because of what follows the marker and not because of the marker itself.
    const QString m = u"\"marker\":\""_s + kMarker + u"\""_s;
    struct Case {
        const char *name;
        QString text;
        std::optional<QString> expected; // the binding's encoding; nothing for storage
    };
    // The canonical form of a binding with nothing but a marker: id and success are null, the
    // three flags false, the selection an empty list. A row that leaves these members out still
    // has to come back with them spelled out.
    const QString plain = u"{"_s + m
        + u",\"id\":null,\"pending\":false,\"missing\":false,\"success\":null,\"written\":false,\"selected\":[]}"_s;
    // The date is in UTC with milliseconds, which is how the encoder writes it. The row read
    // leniently gives 2026-12-01 13:00+03:00, the same moment three hours ahead, and so has to
    // re-encode to exactly this text.
    const QString written = u"{"_s + m
        + u",\"id\":\"doc1\",\"pending\":false,\"missing\":false,\"success\":\"2026-12-01T10:00:00.000Z\","
          "\"written\":true,\"selected\":[\"timetable\",\"deadlines\"]}"_s;
    // The flags may be absent, but if present they must be real booleans: "true", null and 0 are
    // refused, although null is fine for id and success. An unreadable date costs only the date,
    // unless written is true, because a written binding needs both an id and a date. In the
    // selection, grades, nope, grades, 3, timetable, Timetable comes back as timetable, grades:
    // names are case-sensitive, strangers and repeats go, and the order becomes that of the
    // sections.
    const std::vector<Case> cases = {
        {"the encoder's text", plain, plain},
        {"written, with a selection", written, written},
        {"not JSON", u"{"_s, {}},
        {"not an object", u"[1]"_s, {}},
        {"no marker", u"{\"selected\":[]}"_s, {}},
        {"marker not a text", u"{\"marker\":5,\"selected\":[]}"_s, {}},
        {"marker not an id", u"{\"marker\":\"a b\",\"selected\":[]}"_s, {}},
        {"id not a text", u"{"_s + m + u",\"id\":7,\"selected\":[]}"_s, {}},
        {"id not an id", u"{"_s + m + u",\"id\":\"doc/1\",\"selected\":[]}"_s, {}},
        {"success not a text", u"{"_s + m + u",\"success\":5,\"selected\":[]}"_s, {}},
        {"success not a date is dropped", u"{"_s + m + u",\"success\":\"вчера\",\"selected\":[]}"_s, plain},
        {"success read leniently", u"{"_s + m + u",\"id\":\"doc1\",\"success\":\"2026-12-01 13:00+03:00\",\"written\":true,\"selected\":[\"timetable\",\"deadlines\"]}"_s,
         written},
        {"pending without an id: stored before the creation", u"{"_s + m + u",\"pending\":true,\"selected\":[]}"_s,
         u"{"_s + m + u",\"id\":null,\"pending\":true,\"missing\":false,\"success\":null,\"written\":false,\"selected\":[]}"_s},
        {"missing without an id", u"{"_s + m + u",\"missing\":true,\"selected\":[]}"_s, {}},
        {"written without an id", u"{"_s + m + u",\"written\":true,\"success\":\"2026-12-01T10:00:00Z\",\"selected\":[]}"_s, {}},
        {"written without a date", u"{"_s + m + u",\"id\":\"doc1\",\"written\":true,\"success\":\"вчера\",\"selected\":[]}"_s, {}},
        {"pending as a text", u"{"_s + m + u",\"id\":\"doc1\",\"pending\":\"true\",\"selected\":[]}"_s, {}},
        {"missing as null", u"{"_s + m + u",\"missing\":null,\"selected\":[]}"_s, {}},
        {"written as a number", u"{"_s + m + u",\"written\":0,\"selected\":[]}"_s, {}},
        {"no selection", u"{"_s + m + u"}"_s, {}},
        {"selection not a list", u"{"_s + m + u",\"selected\":\"timetable\"}"_s, {}},
        {"repeated and unknown names vanish, section order",
         u"{"_s + m + u",\"selected\":[\"grades\",\"nope\",\"grades\",3,\"timetable\",\"Timetable\"]}"_s,
         u"{"_s + m
             + u",\"id\":null,\"pending\":false,\"missing\":false,\"success\":null,\"written\":false,"
               "\"selected\":[\"timetable\",\"grades\"]}"_s},
        {"far too long", u"{"_s + m + u",\"selected\":[],\"x\":\""_s + QString(70000, u'a') + u"\"}"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ExportBinding> decoded = ExportBinding::decode(c.text);
        // Comparing encodings rather than bindings lets the expected column stay plain text. An
        // empty optional on both sides counts as equal, which is how the refused rows pass.
        EXPECT_EQ(decoded ? std::optional<QString>(decoded->encode()) : std::nullopt, c.expected) << described(decoded);
    }
}

// Covers a binding with nearly everything set and a fresh one, so both the present and the null
// form of id and success go through encode and decode.
TEST(ExportBindingTest, RoundTripsAndTheAddressesBuiltFromTheId)
{
    ExportBinding full;
    full.marker = kMarker;
    full.id = u"1AbC-d_9"_s;
    full.pending = false;
    full.missing = true;
    full.success = DateTime::local(2026, 12, 16, 12, 30);
    full.written = true;
    full.selected = {ExportSection::timetable, ExportSection::moodleGrades, ExportSection::announcements};
    // The random bytes come from a function passed in. A constant source makes the marker the same
    // on each run, so the test does not depend on chance.
    const ExportBinding fresh = ExportBinding::fresh([](int n) { return QByteArray(n, '\1'); });
    for (const ExportBinding &binding : {full, fresh}) {
        const std::optional<ExportBinding> back = ExportBinding::decode(binding.encode());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->encode(), binding.encode());
        // The encoded text shows milliseconds, so equal encodings alone would not reveal a finer
        // difference in the date. Microseconds are compared for that reason, with -1 standing for
        // no date on either side.
        EXPECT_EQ(back->success ? back->success->microsecondsSinceEpoch() : -1,
                  binding.success ? binding.success->microsecondsSinceEpoch() : -1);
    }
    EXPECT_EQ(fresh.marker.size(), 43);
    EXPECT_FALSE(fresh.id || fresh.success || fresh.pending || fresh.missing || fresh.written);

    // withSelection keeps the given order and nothing else changes.
    const ExportBinding reordered = full.withSelection({ExportSection::deadlines, ExportSection::grades});
    // The order is kept as given, deadlines before grades. Putting the old selection back gives a
    // binding equal to the original, which proves that id, marker, date and flags were carried
    // over and that full itself was not altered.
    EXPECT_EQ(reordered.selected, (QList<ExportSection>{ExportSection::deadlines, ExportSection::grades}));
    EXPECT_EQ(reordered.withSelection(full.selected), full);

    // Both the link and the prompt take their host from docsWeb, so setting that one endpoint is
    // enough here. The prompt embeds the same link that documentUrl builds.
    ServiceEndpoints endpoints;
    endpoints.docsWeb = QUrl(u"https://docs.example.test"_s);
    EXPECT_EQ(documentUrl(endpoints, u"abc_1"_s).toString(), u"https://docs.example.test/document/d/abc_1/edit"_s);
    const QString prompt = assistantPrompt(endpoints, u"abc_1"_s);
    EXPECT_TRUE(prompt.startsWith(u"Используй мой Google Документ „Кельмор“ как источник по расписанию, успеваемости и дедлайнам: https://docs.example.test/document/d/abc_1/edit. Когда я"_s));
    EXPECT_TRUE(prompt.endsWith(u"Ничего в документе не меняй"_s));
}

// ---- the controller ----------------------------------------------------------------------

class ExportControllerTest : public ::testing::Test {
public:
    // The handlers are installed and the server started before its address is read into the
    // endpoints. make() copies the endpoints into the controller, so they must be final by then.
    // No controller is built here, because building one already starts a restore, and tests first
    // want to seed the store, silentAccount or canned answers.
    void SetUp() override
    {
        cloud->installDocs(docs);
        ASSERT_TRUE(docs.start());
        endpoints.docs = endpoints.drive = endpoints.docsWeb = kelmor::testing::addressOf(docs);
        scope->activate(1);
    }

    // The controller's callbacks hold a raw pointer to this fixture. Disposing it first stops new
    // work, and waiting for the detached tasks keeps a late coroutine from running against a
    // fixture that has gone.
    void TearDown() override
    {
        if (controller)
            controller->dispose();
        controller.reset();
        kelmor::testing::awaitDetachedTasks();
    }

    // Stands in for the interactive sign-in. It is a static coroutine taking the fixture as a
    // parameter, because parameters live in the coroutine frame, while the captures of a coroutine
    // lambda would die with the lambda. The attempt is counted before a refusal is thrown, so
    // authorizations includes refused ones.
    static QCoro::Task<QString> authorizeNow(ExportControllerTest *test)
    {
        ++test->authorizations;
        if (test->refusal)
            throw ExportFailure(*test->refusal);
        const QString token = QString::fromStdString(test->cloud->tokenFor(test->account));
        test->issued.append(token);
        co_return token;
    }
    // Stands in for the sign-in without a window. The email is taken by value so that it survives
    // any suspension, and it is recorded even when no token follows. The token belongs to
    // silentAccount, whatever email was asked for, which is how tests produce a token of the wrong
    // account.
    static QCoro::Task<std::optional<QString>> silentNow(ExportControllerTest *test, QString email)
    {
        test->silentFor.append(email);
        if (!test->silentAccount)
            co_return std::nullopt;
        co_return QString::fromStdString(test->cloud->tokenFor(*test->silentAccount));
    }
    // Stands in for the section loader. The request is recorded before the failure check, so loads
    // also shows attempts that failed. The failure is returned as a result and not thrown, unlike
    // the one of the sign-in.
    static QCoro::Task<ExportLoadResult> loadNow(ExportControllerTest *test, QList<ExportSection> selection)
    {
        test->loads.append(selection);
        if (test->loaderFails)
            co_return ExportLoadResult::fail(ExportSourceError{u"сбой"_s});
        ExportSections sections;
        for (const ExportSection section : selection) {
            SectionData data;
            // The row carries the section's own name, so a test can look for "строка раздела
            // timetable" in the document and know which section was written.
            data.rows = {u"строка раздела "_s + exportSectionName(section)};
            data.period = u"неделя"_s;
            // Sections listed in cachedSections pass for stale data. The controller names those in
            // its message after an update, while verified ones go unmentioned.
            data.status = test->cachedSections.contains(section) ? SourceStatus::cached : SourceStatus::verified;
            sections.insert(section, data);
        }
        co_return ExportLoadResult::ok(sections);
    }

    // Builds a controller over the fixture's store, network and clock and waits for the restore
    // that creation sets off. Calling it again acts like a restart of the application: the
    // controller is new, but what the previous one stored in secure is still there.
    std::shared_ptr<ExportController> make(QString clientId = QString::fromLatin1(sandbox::kCloudClientId))
    {
        ExportController::Dependencies deps;
        deps.scope = scope;
        // A new wrapper each time around the same secure store, so nothing but the stored values
        // passes from one controller to the next.
        deps.store = std::make_shared<ProtectedExportStore>(secure);
        deps.authorizer.authorize = [this] { return authorizeNow(this); };
        deps.authorizer.authorizeSilently = [this](QString email) { return silentNow(this, std::move(email)); };
        deps.authorizer.clear = [this](QString token) { cleared.append(token); };
        deps.http = http;
        deps.scheduler = scheduler;
        deps.endpoints = endpoints;
        deps.clientId = std::move(clientId);
        // The session snapshot is ignored here. The fake rows depend on nothing but the selection,
        // so they are the same for both students.
        deps.loader = [this](QList<ExportSection> selection, SessionSnapshot) { return loadNow(this, std::move(selection)); };
        auto made = ExportController::create(std::move(deps));
        settle(*made);
        return made;
    }

    // The previous controller is disposed before the next one is made, so that two of them never
    // work on the same store and session at once.
    void start(QString clientId = QString::fromLatin1(sandbox::kCloudClientId))
    {
        if (controller)
            controller->dispose();
        controller = make(std::move(clientId));
    }

    // Work may still sit in the event queue when this is called, and busy() would then be false
    // too early. The first drain lets it begin, the wait lets it end, and the last drain delivers
    // the signals it queued on the way out.
    static void settle(ExportController &c)
    {
        kelmor::testing::drainEvents();
        EXPECT_TRUE(kelmor::testing::runUntil([&] { return !c.busy(); }));
        kelmor::testing::drainEvents();
    }

    // Connects and writes a document of the timetable.
    void connectAndWrite()
    {
        runTask(controller->connect());
        // An ASSERT leaves only this helper, not the test that called it. The calling test goes
        // on, so its later lines can fail as a consequence of the message printed here.
        ASSERT_TRUE(controller->connected()) << problemText();
        runTask(controller->select(ExportSection::timetable, true));
        runTask(controller->update());
        ASSERT_TRUE(controller->prompt().has_value()) << problemText();
    }

    // Text for failure messages. It needs a controller, so start() has to come first.
    std::string problemText() const
    {
        return controller->problem() ? exportProblemMessage(*controller->problem()).toStdString() : "(no problem)";
    }

    // Counts the creation requests that reached the server since the log was last cleared,
    // whatever was answered. One that got a 500 counts as well, which is what the tests on
    // unconfirmed creations rely on.
    std::size_t creations() const
    {
        std::size_t count = 0;
        for (const auto &r : docs.requests())
            if (r.method == "POST" && r.path == "/drive/v3/files")
                ++count;
        return count;
    }
    // The same path as a creation, but with GET, which lists files. This is how the controller
    // looks for a document whose creation was not confirmed.
    std::size_t searches() const
    {
        std::size_t count = 0;
        for (const auto &r : docs.requests())
            if (r.method == "GET" && r.path == "/drive/v3/files")
                ++count;
        return count;
    }
    // Reads one entry past the controller, straight from the secure store. An empty value counts
    // as absent, so the caller sees no difference between an entry that was removed and one that
    // was blanked.
    std::optional<QString> stored(const QString &hint) const
    {
        return secure->values().value(ProtectedExportStore::keyFor(hint)).isEmpty()
            ? std::nullopt
            : std::optional<QString>(secure->values().value(ProtectedExportStore::keyFor(hint)));
    }
    // The name under which the current student's connection is kept. It follows the active
    // session, so it must be asked for while the right student is active, and it dereferences the
    // snapshot, so some session must be active at all.
    QString connectedHint() const { return u"connected_"_s + ownerKey(*scope->currentSnapshot()); }
    const CloudFake::Account &account0() const { return cloud->accounts().at(0); }

    std::shared_ptr<CloudFake> cloud = std::make_shared<CloudFake>();
    FakeService docs{"docs", "127.0.0.6"};
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    // Shares the scheduler with the controller, so request timeouts run on the fake clock and a
    // test can reach them by advancing it. It is built from the scheduler member and therefore has
    // to be declared after it.
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>(scheduler);
    std::shared_ptr<InMemorySecureStore> secure = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<SessionScope> scope = std::make_shared<SessionScope>();
    ServiceEndpoints endpoints;
    std::shared_ptr<ExportController> controller;

    // Index into the cloud's accounts for the next interactive sign-in. Changing it before
    // connect() acts like the student picking another account.
    std::size_t account = 0;
    // Account of the next silent sign-in. Empty means that no token can be had without asking the
    // student, which is the default and makes a restore end in the login problem.
    std::optional<std::size_t> silentAccount;
    std::optional<ExportProblem> refusal;
    bool loaderFails = false;
    QList<ExportSection> cachedSections;
    int authorizations = 0;
    QStringList silentFor;
    QStringList cleared;
    QStringList issued;
    QList<QList<ExportSection>> loads;
};

// Follows one document through its ordinary life: connect, choose, create, update, empty the
// selection. The number of creations is checked along the way and stays at one after the first
// write.
TEST_F(ExportControllerTest, ConnectsWritesOneDocumentAndUpdatesIt)
{
    start();
    EXPECT_FALSE(controller->connected());
    EXPECT_EQ(controller->unavailable(), std::nullopt);

    runTask(controller->connect());
    ASSERT_TRUE(controller->connected()) << problemText();
    EXPECT_EQ(controller->user()->label, QString::fromStdString(account0().emailAddress));
    // The connection record holds just the account's id and email. A later start needs the email
    // to ask for a silent token and the id to check that the token belongs to the same account.
    EXPECT_EQ(stored(connectedHint()), QString::fromStdString(R"({"id":")" + account0().permissionId + R"(","email":")"
                                                              + account0().emailAddress + R"("})"));
    // Connecting gives a binding with a marker but no id. The document is not created until the
    // first update that has something to write.
    EXPECT_FALSE(controller->binding()->id.has_value());
    EXPECT_EQ(controller->prompt(), std::nullopt);

    // Nothing selected and no document yet: nothing happens.
    runTask(controller->update());
    EXPECT_EQ(creations(), 0u);
    EXPECT_TRUE(loads.isEmpty());

    // The selection is saved at once, in the order chosen.
    runTask(controller->select(ExportSection::deadlines, true));
    runTask(controller->select(ExportSection::timetable, true));
    EXPECT_EQ(controller->message(), u"Выбор сохранён. Для изменения документа нажмите «Обновить данные»."_s);
    EXPECT_EQ(controller->binding()->selected, (QList<ExportSection>{ExportSection::deadlines, ExportSection::timetable}));
    EXPECT_EQ(creations(), 0u);

    // Both sections are marked as cached so that the message has to name them. It lists them as
    // chosen, deadlines before timetable, and not in section order.
    cachedSections = {ExportSection::timetable, ExportSection::deadlines};
    runTask(controller->update());
    ASSERT_TRUE(controller->binding()->id.has_value()) << problemText();
    EXPECT_EQ(controller->problem(), std::nullopt);
    EXPECT_EQ(controller->message(), u"Документ обновлён. Проверьте статус разделов в документе — "_s
                                         + exportSectionTitle(ExportSection::deadlines) + u", "_s
                                         + exportSectionTitle(ExportSection::timetable) + u"."_s);
    const QString id = *controller->binding()->id;
    EXPECT_TRUE(controller->binding()->written);
    // The fake clock stands still unless a test advances it, so the stored success time can be
    // compared exactly instead of within a tolerance.
    EXPECT_EQ(controller->binding()->success->microsecondsSinceEpoch(), scheduler->now().microsecondsSinceEpoch());
    EXPECT_EQ(controller->prompt(), assistantPrompt(endpoints, id));
    EXPECT_TRUE(controller->canOpenDocument());
    const auto document = cloud->document(id.toStdString());
    ASSERT_TRUE(document.has_value());
    EXPECT_NE(CloudFake::utf8(document->text).find("строка раздела timetable"), std::string::npos);

    // The stored binding is the one shown.
    const std::optional<QString> pair = stored(u"pair_"_s + digest(u"[\""_s + ownerKey(*scope->currentSnapshot())
                                                                   + u"\",\""_s + controller->user()->permissionId + u"\"]"_s));
    // The key is a digest over the student's owner key and the account's permission id. One
    // student with two accounts therefore has two bindings, and switching accounts does not
    // overwrite either.
    ASSERT_TRUE(pair.has_value());
    // It reads back with the selection in section order.
    EXPECT_EQ(ExportBinding::decode(*pair),
              controller->binding()->withSelection({ExportSection::timetable, ExportSection::deadlines}));

    // The next update writes the same document, and an empty selection writes it too.
    cachedSections.clear();
    runTask(controller->select(ExportSection::deadlines, false));
    runTask(controller->select(ExportSection::timetable, false));
    // The selection is empty now, as it was at the first update that did nothing. The difference
    // is the id: an existing document has to be rewritten, or it would go on showing sections the
    // student has switched off.
    runTask(controller->update());
    EXPECT_EQ(controller->message(), u"Документ обновлён."_s);
    EXPECT_EQ(creations(), 1u);
    EXPECT_EQ(*controller->binding()->id, id);
    EXPECT_NE(CloudFake::utf8(cloud->document(id.toStdString())->text).find("Все разделы отключены."), std::string::npos);

    // A re-creation of a document that is not missing does nothing.
    runTask(controller->update(true));
    EXPECT_EQ(creations(), 1u);

    // A loader failure is the source's problem and writes nothing.
    runTask(controller->select(ExportSection::grades, true));
    loaderFails = true;
    runTask(controller->update());
    // Failing to load the sections says nothing about the cloud account, so the connection stays
    // up.
    EXPECT_EQ(controller->problem(), ExportProblem::source);
    EXPECT_TRUE(controller->connected());
}

// A 500 to a creation leaves open whether the document exists. The controller settles that by
// searching for the marker: in the first case the search finds the document and the update goes on
// to write it, in the second it finds nothing and the binding stays pending.
TEST_F(ExportControllerTest, AnUnconfirmedCreationNeverLeadsToASecondDocument)
{
    struct Case {
        const char *name;
        bool stored; // the fake keeps the document it answered 500 for
    };
    for (const Case c : {Case{"a search finds it", true}, Case{"no search finds it", false}}) {
        SCOPED_TRACE(c.name);
        // Without a stored connection or binding each case starts from a new marker. The request
        // log is cleared too, since creations() counts from the last clearing.
        secure->setValues({});
        docs.clearRequests();
        start();
        runTask(controller->connect());
        runTask(controller->select(ExportSection::timetable, true));
        if (c.stored)
            cloud->setCreation(500);
        else
            cloud->answerNext("POST /drive/v3/files", 500, sandbox::cloudError(500, "Internal Error", "INTERNAL"));
        runTask(controller->update());
        // setCreation lasts until it is changed, unlike answerNext, which is used up by one
        // request. It is put back so that the next case gets ordinary answers.
        cloud->setCreation(0);
        EXPECT_EQ(creations(), 1u);
        if (c.stored) {
            EXPECT_EQ(controller->problem(), std::nullopt) << problemText();
            ASSERT_TRUE(controller->binding()->id.has_value());
            EXPECT_TRUE(controller->binding()->written);
            EXPECT_NE(CloudFake::utf8(cloud->document(controller->binding()->id->toStdString())->text).find("строка раздела"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(controller->problem(), ExportProblem::uncertain);
        // Pending without an id is a state the store must be able to keep. It is what stops the
        // next update, even after a restart, from creating a second document.
        EXPECT_TRUE(controller->binding()->pending);
        EXPECT_FALSE(controller->binding()->id.has_value());
        EXPECT_FALSE(controller->canOpenDocument());

        // Every later update searches by the marker again and never creates.
        const std::size_t searched = searches();
        // The count goes up by exactly one search and creations stay at one. An empty search
        // result is not taken as proof that the document does not exist.
        runTask(controller->update());
        EXPECT_EQ(controller->problem(), ExportProblem::uncertain);
        EXPECT_EQ(searches(), searched + 1);
        EXPECT_EQ(creations(), 1u);

        // Connecting again shows the unconfirmed creation.
        silentAccount = 0;
        // A new controller knows about the unconfirmed creation only from the stored binding. The
        // silent account lets it connect by itself, so the problem shown comes from that record
        // and not from memory.
        start();
        EXPECT_TRUE(controller->connected());
        EXPECT_EQ(controller->problem(), ExportProblem::uncertain);
        runTask(controller->update());
        EXPECT_EQ(creations(), 1u);
        silentAccount.reset();
    }
}

// A document in the trash counts as gone. The controller does not replace it unasked: update()
// leaves things as they are, and only update(true) creates another one.
TEST_F(ExportControllerTest, AMissingDocumentIsWrittenAgainOnlyAsANewOne)
{
    start();
    connectAndWrite();
    const QString oldId = *controller->binding()->id;
    const QString oldMarker = controller->binding()->marker;

    // Deleted on the service's page: the next update finds it gone.
    cloud->change(oldId.toStdString(), [](CloudFake::Document &d) { d.trashed = true; });
    runTask(controller->update());
    EXPECT_EQ(controller->problem(), ExportProblem::file);
    EXPECT_TRUE(controller->binding()->missing);
    // The old id stays in the binding next to the missing flag. The decoder refuses missing
    // without an id, so clearing it here would make the stored binding unreadable.
    EXPECT_EQ(controller->binding()->id, oldId);
    EXPECT_FALSE(controller->canOpenDocument());
    EXPECT_EQ(controller->prompt(), std::nullopt);

    // An ordinary update does nothing; the re-creation starts a new binding.
    runTask(controller->update());
    EXPECT_EQ(creations(), 1u);
    runTask(controller->update(true));
    EXPECT_EQ(controller->problem(), std::nullopt) << problemText();
    EXPECT_EQ(creations(), 2u);
    EXPECT_NE(controller->binding()->id, oldId);
    // With a marker of its own the new document cannot be confused with the old one in a later
    // search. The selection is carried over, so the student does not have to choose again.
    EXPECT_NE(controller->binding()->marker, oldMarker);
    EXPECT_FALSE(controller->binding()->missing);
    EXPECT_TRUE(controller->binding()->written);
    EXPECT_EQ(controller->binding()->selected, QList<ExportSection>{ExportSection::timetable});
}

// Trashing removes the document but keeps the connection and the selection. Disconnecting does the
// opposite: it drops the connection and the token but leaves the document and its binding for the
// next time.
TEST_F(ExportControllerTest, TrashAndDisconnectKeepWhatTheNextConnectionNeeds)
{
    start();
    connectAndWrite();
    const QString id = *controller->binding()->id;

    runTask(controller->deleteExport());
    EXPECT_EQ(controller->message(), u"Выгрузка перемещена в корзину Google Drive."_s);
    EXPECT_TRUE(cloud->document(id.toStdString())->trashed);
    EXPECT_FALSE(controller->binding()->id.has_value());
    EXPECT_FALSE(controller->binding()->success.has_value());
    EXPECT_EQ(controller->binding()->selected, QList<ExportSection>{ExportSection::timetable});
    // Nothing left to trash: nothing runs.
    const std::size_t asked = docs.requestCount();
    runTask(controller->deleteExport());
    EXPECT_EQ(docs.requestCount(), asked);

    // Writes again after the trashing, so the binding has a new id. This is the state that both
    // the reconnection and the switch between accounts have to bring back unchanged.
    runTask(controller->update());
    const ExportBinding before = *controller->binding();
    runTask(controller->disconnect());
    EXPECT_FALSE(controller->connected());
    EXPECT_EQ(controller->prompt(), std::nullopt);
    EXPECT_EQ(controller->message(), u"Синхронизация отключена. Документ на диске сохранён."_s);
    EXPECT_EQ(stored(connectedHint()), std::nullopt);
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_FALSE(cloud->document(before.id->toStdString())->trashed);

    // The same account again finds the same document, marker and selection.
    runTask(controller->connect());
    EXPECT_EQ(*controller->binding(), before);

    // Another account of the student has a binding of its own; the first one's comes back.
    account = 1;
    // Connects while still connected. The new account takes over at once, without a disconnect in
    // between, and the first account's binding stays in the store under its own key.
    runTask(controller->connect());
    EXPECT_EQ(controller->user()->permissionId, QString::fromStdString(cloud->accounts().at(1).permissionId));
    EXPECT_FALSE(controller->binding()->id.has_value());
    account = 0;
    runTask(controller->connect());
    EXPECT_EQ(*controller->binding(), before);
}

// A rejected token leads to one silent attempt for the same email. No token gives login, a token
// of another account gives account. Both drop the connection in memory but leave its record in the
// store.
TEST_F(ExportControllerTest, LoginAndAccountForgetTheConnectionButKeepItsRecord)
{
    struct Case {
        const char *name;
        std::optional<std::size_t> renewedAs; // the silent sign-in's account
        ExportProblem expected;
    };
    for (const Case &c : {Case{"no renewed token", std::nullopt, ExportProblem::login},
                          Case{"renewed for another account", 1, ExportProblem::account}}) {
        SCOPED_TRACE(c.name);
        // With an empty store start() has nothing to restore and makes no silent attempt of its
        // own. The check on silentFor further down expects exactly one entry, the one from the
        // update.
        secure->setValues({});
        cleared.clear();
        start();
        connectAndWrite();
        const QString token = issued.back();
        // The canned answer is used up by one request, so just the first check of the account
        // during the update is rejected. It is set after connectAndWrite(), which makes such
        // requests itself.
        cloud->answerNext("GET /drive/v3/about", 401, sandbox::cloudError(401, "Invalid Credentials", "UNAUTHENTICATED"));
        silentAccount = c.renewedAs;
        runTask(controller->update());
        silentAccount.reset();
        EXPECT_EQ(controller->problem(), c.expected) << problemText();
        EXPECT_FALSE(controller->connected());
        EXPECT_EQ(controller->binding(), nullptr);
        EXPECT_EQ(silentFor, QStringList{QString::fromStdString(account0().emailAddress)});
        EXPECT_TRUE(cleared.contains(token));
        // The record outlives the failure, so a later start still knows which account to ask for.
        EXPECT_TRUE(stored(connectedHint()).has_value());
        silentFor.clear();
    }

    // A refused sign-in is one problem too.
    refusal = ExportProblem::denied;
    runTask(controller->connect());
    EXPECT_EQ(controller->problem(), ExportProblem::denied);
    EXPECT_FALSE(controller->connected());
}

// Restarts the controller over the same store again and again, changing what the silent sign-in
// and the service answer. Only the network failure offers a retry, because trying again with the
// same token cannot cure a missing sign-in or a wrong account.
TEST_F(ExportControllerTest, RestoreReconnectsAndOffersARetryAfterANetworkFailure)
{
    start();
    runTask(controller->connect());
    runTask(controller->select(ExportSection::grades, true));
    const ExportBinding binding = *controller->binding();

    // Without a silent token the stored connection needs a new sign-in.
    start();
    EXPECT_FALSE(controller->connected());
    EXPECT_EQ(controller->problem(), ExportProblem::login);
    EXPECT_FALSE(controller->retryRestore());

    // The service unreachable: a retry is offered, and the retry connects.
    silentAccount = 0;
    // Must be queued before start(), since creating the controller already sends the request that
    // is to fail. The retry afterwards meets the ordinary answer.
    cloud->answerNext("GET /drive/v3/about", 503, sandbox::cloudError(503, "Backend Error", "UNAVAILABLE"));
    start();
    EXPECT_EQ(controller->problem(), ExportProblem::network);
    EXPECT_TRUE(controller->retryRestore());
    EXPECT_FALSE(controller->connected());
    runTask(controller->restore());
    EXPECT_TRUE(controller->connected()) << problemText();
    EXPECT_FALSE(controller->retryRestore());
    EXPECT_EQ(*controller->binding(), binding);

    // A record of another account than the token's: `account`.
    silentAccount = 1;
    // The stored record still names the first account, while the silent token now belongs to the
    // second. The two ids differ, so the controller refuses instead of quietly changing accounts.
    start();
    EXPECT_EQ(controller->problem(), ExportProblem::account);
    EXPECT_FALSE(controller->connected());

    // A record that does not read: `login`; an unreadable binding: `storage`.
    silentAccount = 0;
    // Here the id is a number and the email is absent. Replacing the whole store also removes the
    // earlier binding, so the connect below begins with a fresh one.
    secure->setValues({{ProtectedExportStore::keyFor(connectedHint()), u"{\"id\":5}"_s}});
    start();
    EXPECT_EQ(controller->problem(), ExportProblem::login);
    runTask(controller->connect());
    ASSERT_TRUE(controller->connected());
    runTask(controller->select(ExportSection::grades, true)); // the binding is stored
    // Spoils each entry except the connection record, so the restore gets as far as reading the
    // binding. The text is valid JSON but claims to be written without an id, which the decoder
    // refuses.
    QMap<QString, QString> values = secure->values();
    for (auto it = values.begin(); it != values.end(); ++it)
        if (it.key() != ProtectedExportStore::keyFor(connectedHint()))
            it.value() = u"{\"marker\":\"x\",\"written\":true,\"selected\":[]}"_s;
    secure->setValues(values);
    start();
    EXPECT_EQ(controller->problem(), ExportProblem::storage);
}

// The silent account and a matching record are both in place, so a restore would succeed if it
// ran. That it does not can then only be due to the client id. Neither an empty id nor one of the
// wrong kind is accepted, and this shows as unavailable and not as a problem.
TEST_F(ExportControllerTest, WithoutADesktopClientIdNothingRuns)
{
    silentAccount = 0;
    secure->setValues({{ProtectedExportStore::keyFor(connectedHint()),
                        QString::fromStdString(R"({"id":")" + account0().permissionId + R"(","email":")" + account0().emailAddress + R"("})")}});
    for (const QString &id : {QString(), u"kelmor-sandbox"_s}) {
        start(id);
        EXPECT_EQ(controller->unavailable(), DesktopWording::current().cloudClientMissing) << "the system it runs on";
        runTask(controller->connect());
        runTask(controller->update());
        runTask(controller->restore());
        EXPECT_FALSE(controller->connected());
        EXPECT_EQ(controller->problem(), std::nullopt);
    }
    EXPECT_EQ(authorizations, 0);
    EXPECT_TRUE(silentFor.isEmpty());
    EXPECT_EQ(docs.requestCount(), 0u);
}

// The update of student 1 is caught between sending the creation and getting an answer. The
// session then changes to student 2, and whatever the late update brings must not reach the new
// student's state.
TEST_F(ExportControllerTest, ALogoutDuringAnUpdateDropsItsResultAndTheNextStudentIsRestored)
{
    // The second student has a stored connection of the second account.
    scope->activate(2);
    // Taken while student 2 is active, because the hint depends on the current session. The record
    // written under it is what the controller finds after the switch.
    const QString secondHint = connectedHint();
    secure->setValues({{ProtectedExportStore::keyFor(secondHint),
                        QString::fromStdString(R"({"id":")" + cloud->accounts().at(1).permissionId + R"(","email":")"
                                               + cloud->accounts().at(1).emailAddress + R"("})")}});
    scope->activate(1);
    start();
    runTask(controller->connect());
    runTask(controller->select(ExportSection::timetable, true));

    int notified = 0;
    QObject::connect(controller.get(), &ExportController::changed, [&] { ++notified; });
    // A held creation is received but gets no answer, so the update stays suspended at a known
    // point. Waiting for creations() to reach one makes sure that the request has really left
    // before the session changes.
    cloud->setCreationHeld(true);
    StartedTask<void> updating(controller->update());
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return creations() == 1; }));
    EXPECT_TRUE(controller->busy());

    // Set before the switch, since the restore for student 2 begins as soon as that session is
    // active and needs a token of the second account.
    silentAccount = 1;
    scope->beginLogout();
    scope->completeLogout();
    scope->activate(2);
    EXPECT_FALSE(controller->connected()); // forgotten at once
    scheduler->advanceBy(std::chrono::seconds(31)); // the held creation runs out of time
    // Waits for the old update to end before anything is checked. Otherwise its result could
    // arrive after the expectations and go unnoticed.
    updating.result();
    settle(*controller);

    ASSERT_TRUE(controller->connected()) << problemText();
    EXPECT_EQ(controller->user()->permissionId, QString::fromStdString(cloud->accounts().at(1).permissionId));
    EXPECT_EQ(controller->problem(), std::nullopt);
    EXPECT_EQ(controller->message(), std::nullopt);
    // A fresh binding without id or selection: neither the timetable chosen by student 1 nor the
    // pending creation has leaked into it.
    EXPECT_FALSE(controller->binding()->id.has_value());
    EXPECT_TRUE(controller->binding()->selected.isEmpty());
    EXPECT_GT(notified, 0);
    cloud->setCreationHeld(false);
}

// ---- the screen ----------------------------------------------------------------------------

class AssistantExportScreenTest : public ExportControllerTest {
public:
    // Taken down from the outside in: the QML scene uses the page object, and the page object uses
    // the controller that the base class disposes.
    void TearDown() override
    {
        harness.reset();
        page_.reset();
        ExportControllerTest::TearDown();
    }

    // Opens the screen in one look with a new window and a new page object on the existing
    // controller. Calling it again keeps the connection and the document, but pointers from the
    // previous window or page are dead afterwards. The old harness goes first, because its QML
    // still refers to page_.
    AssistantExportController *show(const Look &look = kLooks[0])
    {
        harness.reset();
        AssistantExportController::Dependencies deps{controller, scope, clipboard,
                                                     std::make_shared<UrlLauncher>(opener), snackBars};
        page_ = std::make_unique<AssistantExportController>(deps, std::nullopt);
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(state::cppOwned(page_.get()))},
             {u"page"_s, u"AssistantExportScreen.qml"_s},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        harness->reduceMotion();
        (void)harness->grab();
        return page_.get();
    }

    QQuickItem *item(const QString &name) const { return harness->find(name); }
    // Assumes that the item exists, as does enabled(). shows() is the one to use for an item that
    // may be absent, since it treats that the same as hidden.
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    bool shows(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // isEnabled() is the effective state: a control inside a disabled parent reads as disabled
    // even if its own property is true.
    bool enabled(const QString &name) const { return item(name)->isEnabled(); }
    QQuickItem *pageItem() const { return item(u"routePage"_s); }
    // Names the tab stop that has the keyboard. If there is none, the text tells which item holds
    // the focus instead, so a failed comparison already shows where it went.
    QString focused() const
    {
        QQuickItem *stop = kelmor::testing::focusedStop(harness->window(), pageItem());
        QQuickItem *held = harness->window().activeFocusItem();
        return stop ? stop->objectName()
                    : u"(none: "_s + (held ? QString::fromLatin1(held->metaObject()->className()) + u" "_s + held->objectName() : u"nothing"_s) + u")"_s;
    }
    // Keeps the page as it opens and scrolled to its end.
    void keepPage(const QString &prefix, const Look &look)
    {
        kelmor::testing::keepScreenshot(harness->grabPainted(), prefix, look);
        QQuickItem *list = item(u"assistantExportList"_s);
        ASSERT_NE(list, nullptr);
        // The largest scroll offset is the content height minus the visible height. Content of
        // 1000 in a list of 600 scrolls to 400, while content of 500 would give -100 and is held
        // at 0.
        list->setProperty("contentY", std::max(0.0, list->property("contentHeight").toReal() - list->height()));
        kelmor::testing::keepScreenshot(harness->grabPainted(), prefix + u"-end"_s, look);
    }
    // Asks the trash question from the keyboard and waits until its dialog is open.
    void askToTrash()
    {
        ASSERT_NE(kelmor::testing::tabTo(harness->window(), pageItem(), u"deleteButton"_s), nullptr);
        press(Qt::Key_Return);
        QObject *dialog = harness->root()->findChild<QObject *>(u"exportConfirmation"_s);
        ASSERT_NE(dialog, nullptr);
        // The focus is checked only once the dialog reports itself open, since it need not have
        // moved there before that.
        ASSERT_TRUE(kelmor::testing::runUntil([dialog] { return dialog->property("opened").toBool(); }));
        QQuickItem *cancel = item(u"exportConfirmationCancel"_s);
        // The dialog opens on the cancelling button, so a second Enter pressed by mistake does not
        // trash the document.
        EXPECT_TRUE(cancel->hasActiveFocus());
    }
    void press(int key) { QTest::keyClick(&harness->window(), Qt::Key(key)); }

    std::shared_ptr<kelmor::testing::FakeClipboard> clipboard = std::make_shared<kelmor::testing::FakeClipboard>();
    std::shared_ptr<kelmor::testing::RecordingUrlOpener> opener = std::make_shared<kelmor::testing::RecordingUrlOpener>();
    std::shared_ptr<SnackBars> snackBars = std::make_shared<SnackBars>(scheduler);
    // Declared before the harness and so destroyed after it, which keeps the object alive for as
    // long as the QML uses it.
    std::unique_ptr<AssistantExportController> page_;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
};

// Brings the controller into each state by its real methods and the fake's answers, then reads the
// page. The table is therefore the rule for how the screen follows the controller.
TEST_F(AssistantExportScreenTest, HeadlinesAndButtonsFollowTheState)
{
    struct Case {
        const char *name;
        // Gets the running test as an argument, so the table can be built before any state exists.
        // The lambdas are not members, which is why the fixtures keep what they use public.
        std::function<void(AssistantExportScreenTest &)> arrange;
        const char *headline;
        const char *connectText; // "" when the connect button is hidden
        const char *mainText;
        bool mainEnabled, sectionsEnabled, openEnabled, copyEnabled, deleteEnabled;
    };
    // The main button needs a connection and something to do: a chosen section, an existing
    // document or an unconfirmed creation. So it is off when connected with nothing chosen, yet on
    // for a written document with an empty selection. Its text changes with the binding: check the
    // creation while pending, create a new document while missing. Open, copy and delete need a
    // written document that is still there.
    const std::vector<Case> cases = {
        {"unavailable", [](auto &t) { t.start(QString()); }, "Недоступно в этой сборке", "Подключить Google Drive",
         "Обновить данные", false, false, false, false, false},
        {"not connected", [](auto &t) { t.start(); }, "Ещё не настроено", "Подключить Google Drive", "Обновить данные",
         false, false, false, false, false},
        {"stored connection needs a sign-in", [](auto &t) {
             t.start();
             runTask(t.controller->connect());
             t.start();
         },
         "Нужен повторный вход", "Войти снова", "Обновить данные", false, false, false, false, false},
        {"a retry after a network failure", [](auto &t) {
             t.start();
             runTask(t.controller->connect());
             t.silentAccount = 0;
             t.cloud->answerNext("GET /drive/v3/about", 503, sandbox::cloudError(503, "Backend Error", "UNAVAILABLE"));
             t.start();
         },
         "Ошибка", "Повторить подключение", "Обновить данные", false, false, false, false, false},
        {"connected, nothing chosen", [](auto &t) {
             t.start();
             runTask(t.controller->connect());
         },
         "Google Drive подключён", "", "Обновить данные", false, true, false, false, false},
        {"connected, a section chosen", [](auto &t) {
             t.start();
             runTask(t.controller->connect());
             runTask(t.controller->select(ExportSection::timetable, true));
         },
         "Google Drive подключён", "", "Обновить данные", true, true, false, false, false},
        {"written", [](auto &t) {
             t.start();
             t.connectAndWrite();
         },
         "Google Drive подключён", "", "Обновить данные", true, true, true, true, true},
        {"written, nothing chosen any more", [](auto &t) {
             t.start();
             t.connectAndWrite();
             runTask(t.controller->select(ExportSection::timetable, false));
         },
         "Google Drive подключён", "", "Обновить данные", true, true, true, true, true},
        {"creation unconfirmed", [](auto &t) {
             t.start();
             runTask(t.controller->connect());
             runTask(t.controller->select(ExportSection::timetable, true));
             t.cloud->answerNext("POST /drive/v3/files", 500, sandbox::cloudError(500, "Internal Error", "INTERNAL"));
             runTask(t.controller->update());
             runTask(t.controller->select(ExportSection::timetable, false));
         },
         "Нужно проверить создание документа", "", "Проверить создание документа", true, true, false, false, false},
        {"document missing", [](auto &t) {
             t.start();
             t.connectAndWrite();
             t.cloud->change(t.controller->binding()->id->toStdString(), [](CloudFake::Document &d) { d.trashed = true; });
             runTask(t.controller->update());
             runTask(t.controller->select(ExportSection::grades, true)); // clears the problem
         },
         "Документ недоступен", "", "Создать новый документ", true, true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty store and without a silent token, otherwise start() would
        // restore the connection of the row before.
        secure->setValues({});
        silentAccount.reset();
        c.arrange(*this);
        show();
        EXPECT_EQ(text(u"exportHeadline"_s), QString::fromUtf8(c.headline));
        EXPECT_EQ(shows(u"connectButton"_s), *c.connectText != '\0');
        if (*c.connectText) {
            EXPECT_EQ(text(u"connectButton"_s), QString::fromUtf8(c.connectText));
        }
        EXPECT_EQ(text(u"mainButton"_s), QString::fromUtf8(c.mainText));
        EXPECT_EQ(enabled(u"mainButton"_s), c.mainEnabled);
        EXPECT_EQ(enabled(u"sectionBox0"_s), c.sectionsEnabled);
        EXPECT_EQ(enabled(u"openButton"_s), c.openEnabled);
        EXPECT_EQ(enabled(u"copyButton"_s), c.copyEnabled);
        EXPECT_EQ(shows(u"exportFooter"_s), controller->connected());
        if (controller->connected()) {
            // The delete button is part of the footer shown while connected, so its state is
            // checked only then. In the other rows there is also no binding to ask about.
            EXPECT_EQ(enabled(u"deleteButton"_s), c.deleteEnabled);
            EXPECT_EQ(shows(u"promptHint"_s), !controller->binding()->written);
        }
        EXPECT_EQ(shows(u"exportUnavailable"_s), controller->unavailable().has_value());
        // When the export is unavailable the connect button stays visible but disabled, so
        // visibility and enabled state are checked separately.
        EXPECT_EQ(enabled(u"connectButton"_s), !controller->unavailable().has_value());
    }
}

// Goes through the whole screen with key presses and checks the effect on the controller, the fake
// cloud, the clipboard and the opener. The screenshots are taken in between, from the states
// reached on the way.
TEST_F(AssistantExportScreenTest, EveryActionWorksFromTheKeyboardAndTheLooksAreKept)
{
    start();
    show();
    // Valid until the next show(), which destroys this window. The steps after the loop over the
    // looks therefore ask the harness for its window again.
    QQuickWindow &window = harness->window();
    EXPECT_EQ(kelmor::testing::unreachableByTab(window, pageItem()), QStringList());
    ASSERT_NE(kelmor::testing::tabTo(window, pageItem(), u"connectButton"_s), nullptr);
    press(Qt::Key_Return);
    settle(*controller);
    ASSERT_TRUE(controller->connected()) << problemText();

    // Space on a check box chooses the section; Enter on the main button writes.
    ASSERT_NE(kelmor::testing::tabTo(window, pageItem(), u"sectionBox0"_s), nullptr);
    press(Qt::Key_Space);
    // The key press only starts the saving of the selection. Without waiting, the binding could
    // still be the old one when it is read.
    settle(*controller);
    EXPECT_EQ(controller->binding()->selected, QList<ExportSection>{ExportSection::timetable});
    EXPECT_TRUE(item(u"sectionBox0"_s)->property("checked").toBool());
    // The run disabled the box for a moment; the keyboard is back on it.
    kelmor::testing::drainEvents();
    EXPECT_EQ(focused(), u"sectionBox0"_s);
    ASSERT_NE(kelmor::testing::tabTo(window, pageItem(), u"mainButton"_s), nullptr);
    // The page scrolled to show it, below the sections as it is.
    QQuickItem *list = item(u"assistantExportList"_s);
    // The button's rectangle is mapped into the list's own coordinates, where the visible part
    // runs from 0 to the list's height. Top and bottom within that range mean that moving the
    // focus scrolled the button fully into view.
    const QRectF shown = item(u"mainButton"_s)->mapRectToItem(list, item(u"mainButton"_s)->boundingRect());
    EXPECT_GE(shown.top(), 0.0);
    EXPECT_LE(shown.bottom(), list->height());
    press(Qt::Key_Return);
    settle(*controller);
    ASSERT_TRUE(controller->prompt().has_value()) << problemText();
    kelmor::testing::drainEvents();
    EXPECT_EQ(focused(), u"mainButton"_s);
    EXPECT_EQ(kelmor::testing::unreachableByTab(window, pageItem()), QStringList());

    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        // Opens a new page for each look on the same controller, so the written document is shown
        // without being written again. Escape at the end leaves it in place for the next look.
        show(look);
        keepPage(u"assistant-export-written"_s, look);
        askToTrash();
        kelmor::testing::keepScreenshot(harness->grabPainted(), u"assistant-export-confirm"_s, look);
        press(Qt::Key_Escape);
    }
    show();

    // Copy and open.
    ASSERT_NE(kelmor::testing::tabTo(harness->window(), pageItem(), u"copyButton"_s), nullptr);
    press(Qt::Key_Return);
    EXPECT_EQ(clipboard->current, *controller->prompt());
    EXPECT_EQ(snackBars->text(), u"Промпт со ссылкой скопирован."_s);
    ASSERT_NE(kelmor::testing::tabTo(harness->window(), pageItem(), u"openButton"_s), nullptr);
    press(Qt::Key_Return);
    // An ASSERT, because the next line reads the first entry and would go out of range if nothing
    // had been opened.
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_EQ(opener->opened[0], documentUrl(endpoints, *controller->binding()->id));

    // The trash question: Escape keeps the document, Enter on "В корзину" trashes it.
    const QString id = *controller->binding()->id;
    askToTrash();
    press(Qt::Key_Escape);
    QObject *dialog = harness->root()->findChild<QObject *>(u"exportConfirmation"_s);
    // Closing may take a few turns of the event loop, and the focus returns to the asking button
    // after it. Both later checks need the dialog to be gone.
    ASSERT_TRUE(kelmor::testing::runUntil([dialog] { return !dialog->property("visible").toBool(); }));
    EXPECT_FALSE(cloud->document(id.toStdString())->trashed);
    EXPECT_EQ(focused(), u"deleteButton"_s) << "the keyboard goes back to the asking button";
    askToTrash();
    QQuickItem *accept = item(u"exportConfirmationAccept"_s);
    ASSERT_NE(accept, nullptr);
    // The dialog starts on its cancelling button, so the focus is moved by hand before Enter is
    // pressed.
    accept->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    settle(*controller);
    EXPECT_TRUE(cloud->document(id.toStdString())->trashed);
    EXPECT_EQ(text(u"exportMessage"_s), u"Выгрузка перемещена в корзину Google Drive."_s);

    // Not connected, in every look.
    runTask(controller->disconnect());
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        show(look);
        keepPage(u"assistant-export-not-connected"_s, look);
    }
}

// The page remembers the binding at the moment the question is asked, and a confirmation counts
// only if that binding and session are still the current ones. Otherwise a dialog left open could
// trash something the student was not asked about.
TEST_F(AssistantExportScreenTest, AConfirmationActsOnlyOnTheBindingItWasAskedAbout)
{
    start();
    connectAndWrite();
    const QString id = *controller->binding()->id;
    AssistantExportController *page = show();

    // Asked, then the selection changed (a new binding): confirming does nothing.
    page->rememberBinding();
    // The id stays the same here and just the selection changes. Even that makes it a different
    // binding, so comparing document ids would not be enough.
    runTask(controller->select(ExportSection::grades, true));
    page->confirmed(true);
    settle(*controller);
    EXPECT_FALSE(cloud->document(id.toStdString())->trashed);

    // Asked, then the session changed and came back with the same student: nothing.
    page->rememberBinding();
    // Activating the same student again starts a new session. The confirmation belongs to the
    // earlier one and must not carry over, although the student is the same.
    scope->activate(1);
    settle(*controller);
    page->confirmed(true);
    settle(*controller);
    EXPECT_FALSE(cloud->document(id.toStdString())->trashed);
}

TEST_F(AssistantExportScreenTest, CopyAndOpenFailuresAreShortMessagesOnlyWhileTheSessionIsCurrent)
{
    start();
    connectAndWrite();
    AssistantExportController *page = show();

    clipboard->unwritable = true;
    page->copyPrompt();
    EXPECT_EQ(snackBars->text(), u"Буфер обмена недоступен."_s);
    opener->succeeds = false;
    page->openDocument();
    EXPECT_EQ(snackBars->text(), u"Не удалось открыть Google Документ."_s);
    // The second message took the place of the first instead of queueing behind it, so nothing is
    // left waiting.
    EXPECT_EQ(snackBars->waiting(), 0);
    // Clears the last message, so that the check at the end can only see one that was raised after
    // the logout.
    snackBars->dismiss();

    // The session gone: the expired page, and no message at all.
    scope->beginLogout();
    kelmor::testing::drainEvents();
    EXPECT_TRUE(shows(u"expiredRoutePage"_s) || !shows(u"statusCard"_s));
    EXPECT_FALSE(shows(u"statusCard"_s));
    // The page object is called directly, as a late click might do, although its controls are no
    // longer shown. Both failures are still set on the fakes, so silence here comes from the ended
    // session and not from success.
    page->copyPrompt();
    page->openDocument();
    EXPECT_FALSE(snackBars->showing());
}

} // namespace
