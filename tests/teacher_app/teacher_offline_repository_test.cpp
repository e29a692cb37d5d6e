// The offline teacher repository over a scripted backend and an in-memory secure store:
// opening an account and its identity refusals, the session listener, the read path's
// failure table and generations, denials and their lifting, leases and notifications.

#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/data/teacher_vault_document.h"
#include "teacher_app/domain/teacher_agenda.h"

#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "teacher_fixture.h"
#include "teacher_live_test_support.h"
#include "teacher_offline_test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::Gate;
using kelmor::testing::StartedTask;
using Pointer = OfflineTeacherRepository::Pointer;
using Fetch = OfflineTeacherRepository::Fetch;

// The result is taken by value, so it lives in the coroutine's own frame and nothing refers back
// to the caller. The task has no suspension point of its own: it ends with the given result,
// success or failure.
QCoro::Task<TeacherResult<Json>> ready(TeacherResult<Json> result)
{
    co_return result;
}

// The value is captured by copy and copied again on each call, so one Fetch can be run more than
// once and outlives the argument it was built from.
Fetch answering(Json value)
{
    return [value] { return ready(TeacherResult<Json>::ok(value)); };
}

// The failure counterpart of answering(): the backend call itself runs and ends in this failure,
// which is what the repository's choice between a saved copy and an error depends on.
Fetch failingWith(TeacherFailure failure)
{
    return [failure] { return ready(TeacherResult<Json>::fail(failure)); };
}

// The default text matters to the tests that look at a denial later: a key denied through this
// helper is expected to answer with "refused" again, long after the fetch that was refused.
ApiFailure api(ApiFailureKind kind, const char *message = "refused")
{
    return ApiFailure(kind, QString::fromUtf8(message));
}

// Folds success and failure into one string, so a test can compare a read with either a saved
// value or an error by the same EXPECT_EQ and see both in the failure output.
std::string outcome(const TeacherResult<Json> &result)
{
    return result.isOk() ? dumped(result.value()) : result.error().toString().toStdString();
}

// Fixture for one test: the secure store, the script behind the backend and the fake scheduler
// outlive the repositories opened over them. A restart is therefore a disposed repository followed
// by restore() on the same environment, while table rows that must not affect one another open
// accounts under different names.
class OfflineTeacherTest : public ::testing::Test {
protected:
    // The override has to be in place before a repository opens its vault. The store is handed
    // over as its base type, while the fixture keeps the RefusingStore pointer so that a test can
    // change the refused keys while an account is open.
    void SetUp() override { container.overrideWithValue(teacherVaultStoreProvider, std::shared_ptr<SecureStore>(store)); }

    OfflineTeacherRepository::Environment environment()
    {
        return {&container, {scheduler, ServiceEndpoints::releaseDefaults()}};
    }

    // Keeps the order of the ids as given, because one opening case passes the same people in
    // reverse. The login is the same for every profile, so the tests tell profiles apart by id
    // alone.
    static std::vector<TeacherProfile> profilesOf(std::vector<qint64> people)
    {
        std::vector<TeacherProfile> profiles;
        for (qint64 id : people)
            profiles.push_back({id, QStringLiteral("sokolova")});
        return profiles;
    }

    // Runs the opening to its end and returns the result unjudged, so refusals can be examined.
    // The backend moves into the call, so a caller needs a new one for each attempt, including an
    // attempt that is refused.
    TeacherResult<Pointer> connect(std::unique_ptr<TeacherRepository> backend, std::vector<qint64> people = {30577},
                                   const QString &account = QStringLiteral("sokolova"))
    {
        return runTask(OfflineTeacherRepository::connected(environment(), std::move(backend), profilesOf(people), account));
    }

    // Opens an account over the scripted backend with the single profile 30577. A failed opening
    // is recorded with EXPECT and gives nullptr, since ASSERT cannot be used in a function that
    // returns a value; callers that go on to dereference should check the pointer.
    Pointer open(const QString &account = QStringLiteral("sokolova"))
    {
        TeacherResult<Pointer> opened = connect(std::make_unique<ScriptedTeacherRepository>(script), {30577}, account);
        EXPECT_TRUE(opened.isOk()) << (opened.isOk() ? "" : opened.error().toString().toStdString());
        return opened.isOk() ? opened.value() : nullptr;
    }

    // Builds a live repository from a session given as JSON, without a login. The result is moved
    // from before value() because it holds a unique_ptr, which cannot be copied out.
    std::unique_ptr<LiveTeacherRepository> liveFrom(const Json &session)
    {
        auto live = LiveTeacherRepository::fromSession({scheduler, ServiceEndpoints::releaseDefaults()}, session);
        EXPECT_TRUE(live.isOk());
        return std::move(live).value();
    }

    // Cache rows {"saved", "data"} written straight into the account's vault.
    static void seed(const Pointer &repo, const std::vector<std::pair<std::string, std::string>> &rows)
    {
        // All rows go in with one vault update, past the read path, so no read information or
        // source state arises from them. Each row's data is an array holding its own key:
        // "contents:1" is stored as ["contents:1"]. The saved times carry no zone and are read
        // back as local time.
        const TeacherDone written = runTask(repo->vault()->update([rows](Json &doc) {
            for (const auto &[key, saved] : rows)
                doc["cache"][key] = Json{{"saved", saved}, {"data", Json::array({key})}};
        }));
        ASSERT_TRUE(written.isOk());
    }

    static QStringList cacheKeys(const Pointer &repo)
    {
        QStringList keys;
        // Works on a local copy of the document, which keeps the rows alive for the whole loop. A
        // document without a "cache" object gives an empty list instead of failing.
        const Json document = repo->vault()->data();
        if (document.contains("cache"))
            for (const auto &[key, row] : document["cache"].items())
                keys.append(json::toQString(key));
        // Sorted so the result can be compared with a literal list; expected lists in the tests
        // must therefore be written in sorted order too.
        keys.sort();
        return keys;
    }

    // Looks straight into the memory store beneath the refusing one, so it shows what was really
    // written, whatever the repository believes. An absent key gives nullopt, which differs from a
    // stored empty string.
    std::optional<QString> entry(const QString &key) const
    {
        const auto it = memory->values().find(key);
        return it == memory->values().end() ? std::nullopt : std::optional<QString>(*it);
    }

    std::shared_ptr<InMemorySecureStore> memory = std::make_shared<InMemorySecureStore>();
    // Wraps the memory store; saving under a key put into its refused set fails. Tests usually add
    // keys after opening the account, because opening writes the account's document as well.
    std::shared_ptr<RefusingStore> store = std::make_shared<RefusingStore>(memory);
    state::ProviderContainer container;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // The store key of the default account. The same string is the value of the latest-account
    // entry and the beginning of the key for the separate list of revocations.
    const QString account = TeacherVault::accountKey(QStringLiteral("sokolova"));
};

// --- Opening an account ------------------------------------------------------------------------

TEST_F(OfflineTeacherTest, OpeningWritesMetaAndAuthAndRefusesAnotherIdentityWritingNothing)
{
    // The account as an earlier run left it: two profiles, Moodle user 42 and no "auth". Every row
    // below starts from this text, so a difference in the outcome comes from the backend and the
    // profiles offered.
    const std::string stored =
        R"({"version":1,"meta":{"profileids":[30577,30578],"profiles":[],"name":"Соколова","functions":["mod_assign_get_grades"],)"
        R"("moodleid":42,"account":"sokolova","demo":false},"revocations":[]})";
    const struct {
        const char *name;
        // A factory and not a backend, because opening takes ownership and the table is const:
        // each row makes its own backend when its turn comes.
        std::function<std::unique_ptr<TeacherRepository>()> backend;
        std::vector<qint64> people;
        QString refusal; // empty: opens
    } cases[] = {
        {"another Moodle user", [this] { return liveFrom(js(R"({"access":"a","moodle":"t","moodleid":43})")); },
         {30577, 30578},
         QStringLiteral("Moodle подтвердил другой аккаунт. Прежние офлайн-журналы сохранены и не будут отправлены от другого пользователя.")},
        {"another set of profiles", [this] { return std::make_unique<ScriptedTeacherRepository>(script); }, {30577},
         QStringLiteral("Учётная запись изменилась. Офлайн-данные прежнего профиля сохранены; автоматическое объединение запрещено.")},
        {"the same profiles in another order", [this] { return std::make_unique<ScriptedTeacherRepository>(script); },
         {30578, 30577}, {}},
        {"the same Moodle user", [this] { return liveFrom(js(R"({"access":"a","moodle":"t","moodleid":42})")); },
         {30577, 30578}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the whole store, which also removes the latest-account entry that an earlier
        // accepted row wrote. Without it the comparison after a refusal would find that entry.
        memory->setValues({{account, QString::fromStdString(stored)}});
        const TeacherResult<Pointer> opened = connect(c.backend(), c.people);
        if (!c.refusal.isEmpty()) {
            ASSERT_TRUE(opened.isError());
            EXPECT_EQ(opened.error(), TeacherFailure::state(c.refusal));
            // Comparing the whole map, not just the document, also shows that a refused opening
            // did not make this account the latest one.
            EXPECT_EQ(memory->values(), (QMap<QString, QString>{{account, QString::fromStdString(stored)}}));
            continue;
        }
        ASSERT_TRUE(opened.isOk()) << opened.error().toString().toStdString();
        const Json document = opened.value()->vault()->data();
        // The row that passes 30578 before 30577 ends with the ids in this order as well, so the
        // profiles are matched as a set and the stored order does not follow the caller's.
        EXPECT_EQ(document["meta"]["profileids"], js("[30577,30578]"));
        // The scripted backend brings no Moodle user, as the null in the new account's meta
        // further down shows. Opening with it must still leave the stored 42 alone, or the next
        // Moodle user could be taken for the account's own.
        EXPECT_EQ(document["meta"]["moodleid"], 42);
        EXPECT_EQ(entry(TeacherVault::latestEntry()), account);
        EXPECT_EQ(opened.value()->profiles().size(), 2u);
        EXPECT_FALSE(opened.value()->offline());
    }

    // The scripted backend is no live one: no "auth"; its Moodle functions are the known
    // ones it offers, in the known order.
    memory->setValues({});
    const TeacherResult<Pointer> first = connect(std::make_unique<ScriptedTeacherRepository>(script));
    ASSERT_TRUE(first.isOk());
    const Json document = first.value()->vault()->data();
    // Compared as text, so the order of the fields counts along with their values. A new account
    // with no confirmed Moodle user is written with an explicit null "moodleid", not without the
    // field.
    EXPECT_EQ(dumped(document["meta"]),
              R"({"profileids":[30577],"profiles":[{"PersonId":30577,"Login":"sokolova"}],"name":"Ирина Соколова",)"
              R"("functions":["core_enrol_get_users_courses","mod_assign_save_grade"],"moodleid":null,"account":"sokolova","demo":false})");
    EXPECT_FALSE(document.contains("auth"));
    // These questions are answered from the function list stored in meta, which is what remains to
    // decide by when the account is later opened without a backend.
    EXPECT_TRUE(first.value()->storedMoodleSupports(QStringLiteral("mod_assign_save_grade")));
    EXPECT_FALSE(first.value()->storedMoodleSupports(QStringLiteral("not_a_known_one")));
    EXPECT_TRUE(first.value()->hasStoredMoodleCapabilities());
}

TEST_F(OfflineTeacherTest, TheSessionListenerKeepsTheMoodleIdentityAndStoresTheSession)
{
    // The session names Moodle user 42, so opening fixes that user in meta, and the listener calls
    // below are judged against it.
    const TeacherResult<Pointer> opened = connect(
        liveFrom(js(R"({"access":"a","moodle":"t","moodleid":42,"name":"Соколова","functions":["mod_assign_get_grades"]})")));
    ASSERT_TRUE(opened.isOk());
    const Pointer repo = opened.value();
    // Opening installs the listener on the live backend. The test calls it directly with sessions
    // of its own, in place of the repository telling it of a renewed one.
    auto *live = dynamic_cast<LiveTeacherRepository *>(repo->auth());
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(live->sessionListener());
    // Taken once, before the loop. Every accepted row expects this first meta plus its own
    // changes, which works because the one row that changes meta comes last; a row added after it
    // would have to expect those changes too.
    const Json meta = repo->vault()->data()["meta"];

    const struct {
        const char *name;
        const char *session;
        bool accepted;
        const char *meta; // after an accepted session; nullptr: unchanged
    } cases[] = {
        {"(a) an id that is text", R"({"access":"b","moodle":"t","moodleid":"42"})", false, nullptr},
        {"(a) an id below 1", R"({"access":"b","moodle":"t","moodleid":0})", false, nullptr},
        {"(b) another user", R"({"access":"b","moodle":"t","moodleid":43})", false, nullptr},
        {"(c) a token without a user", R"({"access":"b","moodle":"t","moodleid":null})", false, nullptr},
        {"no Moodle token, the same user", R"({"access":"b","moodle":"","moodleid":42})", true, nullptr},
        {"a token of the same user",
         R"({"access":"c","moodle":"t2","moodleid":42,"name":"Ирина","functions":["core_grading_get_definitions","x_y","mod_assign_get_grades"]})",
         true,
         R"({"moodleid":42,"functions":["core_grading_get_definitions","mod_assign_get_grades"],"name":"Ирина"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Json before = repo->vault()->data();
        const TeacherResult<std::monostate> told = runTask(live->sessionListener()(js(c.session)));
        if (!c.accepted) {
            ASSERT_TRUE(told.isError());
            EXPECT_TRUE(isApiFailure(told.error(), ApiFailureKind::unauthorized, kOtherMoodle));
            // The refusal leaves the entire document as it was, including "auth": the new access
            // value "b" must not be kept when the Moodle identity beside it is refused.
            EXPECT_EQ(repo->vault()->data(), before);
            continue;
        }
        ASSERT_TRUE(told.isOk()) << told.error().toString().toStdString();
        const Json after = repo->vault()->data();
        // The session is stored word for word, unknown functions included. In the last row "x_y"
        // stays in "auth", while meta gets just the two functions the program knows.
        EXPECT_EQ(after["auth"], js(c.session));
        Json expected = meta;
        // update() replaces the fields named in the patch and leaves the others, so profile ids
        // and account must come through a new session unchanged. Where the patch is null, even the
        // name and functions stay.
        if (c.meta)
            expected.update(js(c.meta));
        EXPECT_EQ(after["meta"], expected);
    }

    // A session that cannot be stored stays in use with a warning.
    store->refused.insert(account);
    const Json before = repo->vault()->data();
    const TeacherResult<std::monostate> told = runTask(live->sessionListener()(js(R"({"access":"d","moodleid":42})")));
    EXPECT_TRUE(told.isOk());
    // The document in memory must not run ahead of the store: after a failed write it still shows
    // the previous session, although the listener reported success and the live repository goes on
    // with the new one.
    EXPECT_EQ(repo->vault()->data(), before);
    EXPECT_EQ(repo->storageWarning(),
              QStringLiteral("Обновлённый вход не удалось сохранить. После перезапуска может потребоваться вход."));
}

TEST_F(OfflineTeacherTest, RestoringWithoutAStoredSessionIsOfflineAndDisposingTwiceDisposesOnce)
{
    // An empty store is no error: restore() succeeds with a null pointer, meaning there is no
    // account to open. Callers have to test the pointer as well as the result.
    EXPECT_EQ(runTask(OfflineTeacherRepository::restore(environment())).value(), nullptr);
    {
        // The block ends the first repository's life before the restart. Its scripted backend left
        // no "auth" in the document, and that absence is what makes the restored account offline.
        const Pointer repo = open();
        ASSERT_TRUE(repo);
        EXPECT_FALSE(repo->needsLogin());
        EXPECT_TRUE(repo->networkAvailable());
        repo->dispose();
        repo->dispose();
        EXPECT_EQ(script->disposed, 1);
        // A disposed repository answers with a state failure of its own. It does not fall back on
        // saved copies and does not reach the backend that was released.
        EXPECT_EQ(runTask(repo->courses()).error(), TeacherFailure::state(QStringLiteral("Данные аккаунта удаляются.")));
    }
    const TeacherResult<Pointer> restored = runTask(OfflineTeacherRepository::restore(environment()));
    ASSERT_TRUE(restored.isOk());
    const Pointer repo = restored.value();
    ASSERT_TRUE(repo);
    EXPECT_EQ(repo->auth(), nullptr);
    EXPECT_TRUE(repo->offline());
    EXPECT_TRUE(repo->needsLogin());
    EXPECT_FALSE(repo->networkAvailable());
    EXPECT_EQ(repo->displayName(), QStringLiteral("Ирина Соколова"));
    // Offline there is no backend to sign in with, so the call is refused as unsupported, whereas
    // connecting Moodle is refused as a matter of order: the account has to be signed in first.
    EXPECT_EQ(runTask(repo->login(QStringLiteral("a"), QStringLiteral("b"))).error(),
              TeacherFailure::unsupported(QStringLiteral("Use the entry screen")));
    const auto connecting = runTask(repo->connectMoodleToken(QStringLiteral("t")));
    EXPECT_EQ(connecting.error(), TeacherFailure::state(QStringLiteral("Сначала войдите в аккаунт ЛАРИ.")));
}

// --- Reads --------------------------------------------------------------------------------------

TEST_F(OfflineTeacherTest, EachBackendFailureServesTheSavedCopyOrPassesOn)
{
    const Json saved = js(R"([{"id":1}])");
    // Two independent decisions per row. A copy is served for timeout, network, server and
    // unauthorized failures, unless a fresh answer was required. The network is marked failed for
    // the first three in either mode. So an expired sign-in shows saved data without claiming the
    // connection is down, and a timeout under requireFresh gives an error yet still marks the
    // network.
    const struct {
        std::optional<ApiFailureKind> kind; // none: a failure that is no ApiFailure
        bool requireFresh;
        bool served;
        bool marksNetwork;
    } cases[] = {
        {ApiFailureKind::timeout, false, true, true},     {ApiFailureKind::network, false, true, true},
        {ApiFailureKind::server, false, true, true},      {ApiFailureKind::unauthorized, false, true, false},
        {ApiFailureKind::forbidden, false, false, false}, {ApiFailureKind::notFound, false, false, false},
        {ApiFailureKind::validation, false, false, false}, {ApiFailureKind::contract, false, false, false},
        {std::nullopt, false, false, false},              {ApiFailureKind::timeout, true, false, true},
        {ApiFailureKind::network, true, false, true},     {ApiFailureKind::server, true, false, true},
        {ApiFailureKind::unauthorized, true, false, false}, {ApiFailureKind::forbidden, true, false, false},
        {ApiFailureKind::validation, true, false, false},
    };
    int row = 0;
    for (const auto &c : cases) {
        const QString kind = c.kind ? nameOf(*c.kind) : QStringLiteral("state error");
        SCOPED_TRACE(kind.toStdString() + (c.requireFresh ? " fresh" : ""));
        // A new account for each row, since a failed source or a denial left by one row would
        // decide the next row's answer.
        const Pointer repo = open(QStringLiteral("row%1").arg(++row));
        const QString key = QStringLiteral("assignments:7");
        // Fills the cache through the normal read path, so every later refusal in this row happens
        // although a copy exists.
        ASSERT_EQ(outcome(runTask(repo->read(key, answering(saved)))), dumped(saved));
        const TeacherFailure failure = c.kind ? TeacherFailure(api(*c.kind)) : TeacherFailure::state(QStringLiteral("boom"));
        const TeacherResult<Json> result = runTask(repo->read(key, failingWith(failure), c.requireFresh));
        if (c.served) {
            EXPECT_EQ(outcome(result), dumped(saved));
            ASSERT_TRUE(repo->readInfo(key));
            EXPECT_TRUE(repo->readInfo(key)->cached);
        } else {
            ASSERT_TRUE(result.isError());
            EXPECT_EQ(result.error(), failure);
            // The successful first read had left information under this key. The failed one must
            // clear it, or a screen would describe data it has not been given.
            EXPECT_FALSE(repo->readInfo(key));
        }
        EXPECT_EQ(repo->networkFailed(), c.marksNetwork);
        // A forbidden answer withdraws the saved copy; nothing else does.
        const bool denied = c.kind == ApiFailureKind::forbidden;
        EXPECT_EQ(repo->vault()->revocations().contains(key), denied);
        // Needed so that the next read runs its fetch again: after a timeout the source stays
        // marked as failed and the read would go to the copy by itself.
        repo->retryReadSources();
        const TeacherResult<Json> later = runTask(repo->read(key, failingWith(api(ApiFailureKind::network))));
        // Rows that failed without a denial still have their copy, including those that required a
        // fresh answer. The forbidden row repeats the first denial, although this last fetch
        // failed with a network error.
        EXPECT_EQ(outcome(later), denied ? TeacherFailure(api(ApiFailureKind::forbidden)).toString().toStdString() : dumped(saved));
    }
}

TEST_F(OfflineTeacherTest, AFailedSourceGoesStraightToTheSavedCopyUntilRetried)
{
    const Pointer repo = open();
    int notified = 0;
    QObject::connect(repo.get(), &OfflineTeacherRepository::changed, repo.get(), [&notified] { ++notified; });
    ASSERT_TRUE(runTask(repo->courses()).isOk());
    ASSERT_TRUE(runTask(repo->timetable(30577, QDate(2025, 3, 3))).isOk());
    // Month and day are not padded in the key: 3 March 2025 gives 2025-3-3. Code that builds the
    // key elsewhere has to do the same to find the copy.
    EXPECT_TRUE(repo->readInfo(QStringLiteral("week:30577:2025-3-3")));
    // Both reads came fresh from the backend. The overall saved time speaks of copies served, not
    // of copies written, so there is none yet.
    EXPECT_EQ(repo->savedAt(), std::nullopt);

    script->failures.insert_or_assign(QStringLiteral("courses"), api(ApiFailureKind::timeout));
    // Changed together with the failure, so the name in the result tells where it came from: the
    // old name means the saved copy, the new one the backend.
    script->courseName = QStringLiteral("Новое имя");
    const auto saved = runTask(repo->courses());
    ASSERT_TRUE(saved.isOk());
    EXPECT_EQ(saved.value().at(0).fullname, QStringLiteral("Алгоритмы"));
    EXPECT_TRUE(repo->networkFailed());
    const std::optional<TeacherReadInfo> info = repo->readInfo(QStringLiteral("courses"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->cached && info->stored && info->saved);
    EXPECT_EQ(repo->savedAt(), info->saved);

    // Moodle is not asked again; the university still is.
    script->failures.clear();
    EXPECT_TRUE(runTask(repo->courses()).isOk());
    // The count includes the call that failed: one success, one timeout, and nothing for the third
    // read, even though the script would now answer it. The timetable count below rises to two
    // because the failed state is held per source.
    EXPECT_EQ(script->calls[QStringLiteral("courses")], 2);
    EXPECT_TRUE(runTask(repo->timetable(30577, QDate(2025, 3, 3))).isOk());
    EXPECT_EQ(script->calls[QStringLiteral("timetable")], 2);
    // Nothing saved of a Moodle read: its own failure, and the screens hear of it.
    notified = 0;
    const auto unsaved = runTask(repo->participants(7, 3));
    ASSERT_TRUE(unsaved.isError());
    EXPECT_TRUE(isApiFailure(unsaved.error(), ApiFailureKind::network, kNotSaved));
    // The failure comes from the repository itself. With Moodle marked as failed and no copy of
    // this key, the read ends before the backend is called.
    EXPECT_EQ(script->calls[QStringLiteral("participants")], 0);
    // The signal is delivered from the event loop, so the count is meaningful once pending events
    // have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(notified, 1);

    repo->retryReadSources();
    const auto fresh = runTask(repo->courses());
    ASSERT_TRUE(fresh.isOk());
    // The retry cleared the mark on the source, the backend was asked again, and its new name
    // replaced the saved one.
    EXPECT_EQ(fresh.value().at(0).fullname, QStringLiteral("Новое имя"));
    EXPECT_FALSE(repo->readInfo(QStringLiteral("courses"))->cached);
    EXPECT_TRUE(runTask(repo->participants(7, 3)).isOk());
    // The group is part of the key, so the list for group 3 does not overwrite the list of another
    // group of the same course.
    EXPECT_TRUE(cacheKeys(repo).contains(QStringLiteral("participants:7:group:3")));
}

TEST_F(OfflineTeacherTest, SavedAtIsTheOldestCopyServed)
{
    const Pointer repo = open();
    seed(repo, {{"contents:1", "2026-08-31T09:00:00.000"}, {"contents:2", "2026-08-31T10:00:00.000"}});
    script->failures.insert_or_assign(QStringLiteral("contents"), api(ApiFailureKind::network));
    // This failure marks Moodle as failed, so the second read can be served without its fetch.
    // Both copies count as served, whichever way they were reached.
    ASSERT_TRUE(runTask(repo->read(QStringLiteral("contents:1"), failingWith(api(ApiFailureKind::network)))).isOk());
    ASSERT_TRUE(runTask(repo->read(QStringLiteral("contents:2"), failingWith(api(ApiFailureKind::network)))).isOk());
    // The copies are from 09:00 and 10:00. Serving the newer one second does not move the time
    // forward: the overall time stays at 09:00, while the key's own information keeps 10:00.
    EXPECT_EQ(repo->savedAt(), DateTime::local(2026, 8, 31, 9));
    EXPECT_EQ(repo->readInfo(QStringLiteral("contents:2"))->saved, DateTime::local(2026, 8, 31, 10));
}

TEST_F(OfflineTeacherTest, WorkDuringAHeldFetchMakesItFailWithoutStoring)
{
    // Each row does something while the course read is held at the backend. Clearing the cache
    // ends the read with its own message, a denial of the same key with that denial's words, and a
    // denial of another Moodle key with the general one. A denied week belongs to the other source
    // and leaves the course read alone.
    const struct {
        const char *name;
        std::function<void(const Pointer &)> meanwhile;
        std::optional<TeacherFailure> failure; // none: the read succeeds and is stored
    } cases[] = {
        {"the cache cleared", [](const Pointer &repo) { ASSERT_TRUE(runTask(repo->clearSavedCache()).isOk()); },
         TeacherFailure::state(QStringLiteral("Кэш очищен во время загрузки."))},
        {"the same key denied",
         [](const Pointer &repo) { runTask(repo->recordDenial(QStringLiteral("courses"), api(ApiFailureKind::forbidden, "нет"))); },
         TeacherFailure(api(ApiFailureKind::forbidden, "нет"))},
        {"another Moodle key denied",
         [](const Pointer &repo) { runTask(repo->recordDenial(QStringLiteral("submissions:5"), api(ApiFailureKind::forbidden))); },
         TeacherFailure(ApiFailure(ApiFailureKind::forbidden, kRevoked))},
        {"a week denied",
         [](const Pointer &repo) { runTask(repo->recordDenial(QStringLiteral("week:1:2025-3-3"), api(ApiFailureKind::forbidden))); },
         std::nullopt},
    };
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Pointer repo = open(QStringLiteral("race%1").arg(++row));
        script->gate.close();
        StartedTask<TeacherResult<std::vector<TeacherCourse>>> reading(repo->courses());
        c.meanwhile(repo);
        // Shows that the work really overlapped the read: it is still waiting at the gate, so its
        // answer will arrive after the cache or the denials have changed.
        EXPECT_FALSE(reading.isDone());
        // Must come before result(), which waits for the read to end; with the gate closed it
        // would not.
        script->gate.open();
        const auto result = reading.result();
        if (c.failure) {
            ASSERT_TRUE(result.isError());
            EXPECT_EQ(result.error(), *c.failure);
            // The late answer was a good one, so storing it would bring back a copy that was just
            // cleared or withdrawn.
            EXPECT_FALSE(cacheKeys(repo).contains(QStringLiteral("courses")));
        } else {
            ASSERT_TRUE(result.isOk());
            EXPECT_TRUE(repo->readInfo(QStringLiteral("courses"))->stored);
        }
    }

    // A fresh value that cannot be saved is still returned.
    const Pointer repo = open(QStringLiteral("unsaved"));
    // Set after the account is open, so the opening writes succeed and the first write to fail is
    // that of the fetched courses.
    store->refused.insert(TeacherVault::accountKey(QStringLiteral("unsaved")));
    const auto unsaved = runTask(repo->courses());
    ASSERT_TRUE(unsaved.isOk());
    // Neither cached nor stored, and with no time: the data is fresh, but the screen must not
    // promise it will be there offline.
    EXPECT_EQ(repo->readInfo(QStringLiteral("courses")), (TeacherReadInfo{false, std::nullopt, false}));
    EXPECT_EQ(repo->storageWarning(), QStringLiteral("Данные загружены, но сохранить их для офлайн не удалось."));
    EXPECT_EQ(repo->storageFailures(), 1);
}

TEST_F(OfflineTeacherTest, ReadsCheckTheirArgumentsAndTheSubmissionPolicyRunsOnSave)
{
    const Pointer repo = open();
    // The two entry points accept separate sets of functions. A publication cannot slip through
    // the read path, where it would be cached and repeated, and a read cannot be sent as a
    // publication.
    const auto unsupported = runTask(repo->moodleRead(QStringLiteral("mod_forum_add_discussion"), {}));
    EXPECT_EQ(unsupported.error(), TeacherFailure::argument(QStringLiteral("Not a supported read")));
    const auto unpublishable = runTask(repo->moodleWrite(QStringLiteral("core_course_get_contents"), {}));
    EXPECT_EQ(unpublishable.error(), TeacherFailure::argument(QStringLiteral("Not a supported publication")));
    const DateTime from = DateTime::utc(2025, 3, 2, 21);
    const auto none = runTask(repo->calendarEvents({}, from, from.add(std::chrono::hours(24))));
    ASSERT_TRUE(none.isOk());
    EXPECT_TRUE(none.value().empty());
    // No courses means no events, so the answer is an empty success without a backend call. An id
    // of -1 is an error instead, not something to be dropped from the list.
    EXPECT_EQ(script->calls[QStringLiteral("calendarEvents")], 0);
    EXPECT_TRUE(runTask(repo->calendarEvents({-1}, from, from.add(std::chrono::hours(24)))).isError());

    ASSERT_TRUE(runTask(repo->calendarEvents({5, 3, 5}, from, from.add(std::chrono::hours(24)))).isOk());
    const Json document = repo->vault()->data();
    // The account opened with two stored functions, neither of them this one. After the calendar
    // read it stands at the end of the list, so a successful read widens what the account is known
    // to support.
    EXPECT_TRUE(document["meta"]["functions"].back() == "core_calendar_get_calendar_events");
    // The arguments are put in order by name before they enter the key: b=2, a=1 and a=1, b=2 give
    // the same text and so the same saved copy.
    EXPECT_EQ(OfflineTeacherRepository::wireKey(QStringLiteral("f"), {{QStringLiteral("b"), QStringLiteral("2")},
                                                                      {QStringLiteral("a"), QStringLiteral("1")}}),
              QStringLiteral(R"(f:{"a":"1","b":"2"})"));
}

TEST_F(OfflineTeacherTest, GradingReadsAndPublicationsGoThroughTheWrapper)
{
    const Pointer repo = open();
    const TeacherGradeTarget target{3, 17, 88, 40, 5, 0, 1};
    TeacherGradeContext context;
    context.target = target;
    context.maxGrade = 10;
    context.fingerprint = QStringLiteral("f1");
    const TeacherFailure notFresh =
        ApiFailure(ApiFailureKind::contract, QStringLiteral("Не получен свежий контекст выбранной попытки."));
    // A context is accepted when it belongs to the attempt asked for and, if freshness is
    // required, is not itself marked as cached. The last row shows that the attempt is checked
    // even without requireFresh: attempt 2 is refused for a target with attempt 1.
    const struct {
        const char *name;
        bool cached;
        qint64 attempt;
        bool requireFresh;
        bool accepted;
    } answers[] = {
        {"fresh", false, 1, false, true},
        {"a cached context when a fresh one is needed", true, 1, true, false},
        {"another attempt", false, 2, false, false},
    };
    for (const auto &a : answers) {
        SCOPED_TRACE(a.name);
        TeacherGradeContext answer = context;
        answer.cached = a.cached;
        answer.target.attempt = a.attempt;
        script->context = answer;
        const auto read = runTask(repo->gradingContext(target, a.requireFresh));
        if (a.accepted) {
            ASSERT_TRUE(read.isOk());
            EXPECT_FALSE(read.value().cached);
        } else {
            EXPECT_EQ(read.error(), notFresh);
        }
    }

    // The saved copy comes marked as such; a fresh grading read opens Moodle again.
    script->failures.insert_or_assign(QStringLiteral("gradingContext"), api(ApiFailureKind::timeout));
    const auto saved = runTask(repo->gradingContext(target));
    ASSERT_TRUE(saved.isOk());
    // The context was stored from an answer whose flag was false, so the flag is set while
    // serving. A caller can rely on it to know that this context is not a basis for publishing.
    EXPECT_TRUE(saved.value().cached);
    EXPECT_EQ(saved.value().fingerprint, QStringLiteral("f1"));
    const auto draftKept = runTask(repo->moodleWrite(QStringLiteral("mod_forum_add_discussion"), {}));
    EXPECT_EQ(draftKept.error(),
              TeacherFailure::state(QStringLiteral("Черновик сохранён. Для публикации нужна связь и действующий вход.")));
    // The timeout above closed Moodle for writes as well, so the publication is refused before it
    // reaches the backend and the caller still has its text.
    EXPECT_EQ(script->calls[QStringLiteral("moodleWrite")], 0);
    script->failures.clear();
    script->context = context;
    // A required fresh read goes to the backend even while the source is marked as failed, and its
    // success clears the mark. That is why the course read after it reaches the backend with no
    // retryReadSources() in between.
    ASSERT_TRUE(runTask(repo->gradingContext(target, true)).isOk());
    ASSERT_TRUE(runTask(repo->courses()).isOk());
    EXPECT_EQ(script->calls[QStringLiteral("courses")], 1);

    // Without a backend a grade is not published.
    repo->dispose();
    const Pointer offline = runTask(OfflineTeacherRepository::restore(environment())).value();
    ASSERT_TRUE(offline);
    TeacherGradeCommand command;
    command.target = target;
    const auto published = runTask(offline->saveGrade(command));
    EXPECT_TRUE(isApiFailure(published.error(), ApiFailureKind::network,
                             QStringLiteral("Для публикации оценки нужен действующий вход и связь с Moodle.")));
    // The refusal must not leave a publication lease behind, or the account would look busy with a
    // grade that is not being sent.
    EXPECT_FALSE(offline->gradingBusy());
    const auto fresh = runTask(offline->gradingContext(target, true));
    EXPECT_TRUE(isApiFailure(fresh.error(), ApiFailureKind::network, QStringLiteral("Свежие данные Moodle сейчас недоступны.")));
    // The copy outlived the restart and is still served, marked as cached, when freshness is not
    // asked for. The same target with requireFresh fails just above.
    EXPECT_TRUE(runTask(offline->gradingContext(target)).value().cached);
}

// --- Denials ------------------------------------------------------------------------------------

TEST_F(OfflineTeacherTest, ADenialWithdrawsTheCopiesItCovers)
{
    const std::vector<std::pair<std::string, std::string>> rows{
        {"courses", "2026-08-31T09:00:00.000"},          {"contents:12", "2026-08-31T09:00:00.000"},
        {"submissions:5", "2026-08-31T09:00:00.000"},    {"calendar:12:1:2", "2026-08-31T09:00:00.000"},
        {"calendar:12:3:4", "2026-08-31T09:00:00.000"},  {"week:1:2025-3-3", "2026-08-31T09:00:00.000"},
        {"exams:1:2025", "2026-08-31T09:00:00.000"},
    };
    // How far each denial reaches. Contents of course 12 take the course list and all the Moodle
    // rows with them, leaving exams and weeks. One calendar range takes the other range of the
    // same course. Submissions and a week take just themselves.
    const struct {
        const char *denied;
        QStringList kept;
    } cases[] = {
        {"contents:12", {"exams:1:2025", "week:1:2025-3-3"}},
        {"calendar:12:1:2", {"contents:12", "courses", "exams:1:2025", "submissions:5", "week:1:2025-3-3"}},
        {"submissions:5", {"calendar:12:1:2", "calendar:12:3:4", "contents:12", "courses", "exams:1:2025", "week:1:2025-3-3"}},
        {"week:1:2025-3-3", {"calendar:12:1:2", "calendar:12:3:4", "contents:12", "courses", "exams:1:2025", "submissions:5"}},
    };
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.denied);
        const Pointer repo = open(QStringLiteral("denial%1").arg(++row));
        seed(repo, rows);
        const QString denied = QString::fromLatin1(c.denied);
        const auto refused = runTask(repo->read(denied, failingWith(api(ApiFailureKind::forbidden, "нет доступа"))));
        EXPECT_TRUE(isApiFailure(refused.error(), ApiFailureKind::forbidden, QStringLiteral("нет доступа")));
        // Checked before the reads below: the copies are gone from the document itself, not merely
        // hidden when asked for.
        EXPECT_EQ(cacheKeys(repo), c.kept);
        for (const auto &[key, saved] : rows) {
            const QString name = QString::fromStdString(key);
            // The fetch fails with a network error, which would normally bring out a saved copy.
            // Keys that were withdrawn answer with the denial instead, in the words of the key
            // that was actually refused, even when that was another key.
            const auto served = runTask(repo->read(name, failingWith(api(ApiFailureKind::network))));
            EXPECT_EQ(served.isOk(), c.kept.contains(name)) << key;
            if (!c.kept.contains(name)) {
                EXPECT_TRUE(isApiFailure(served.error(), ApiFailureKind::forbidden, QStringLiteral("нет доступа"))) << key;
            }
        }
    }
}

TEST_F(OfflineTeacherTest, ARevocationOutlivesARestartWhenEitherStoreTookIt)
{
    const QString revocations = account + QStringLiteral("_revocations");
    // A denial is written in two places, the separate list and the account's document. One of them
    // is enough for it to hold after a restart, so the warning is due just when both writes fail;
    // then the old copy is served again.
    const struct {
        const char *name;
        QSet<QString> refused;
        bool served; // after the restart
        bool warned;
    } cases[] = {
        {"both stored", {}, false, false},
        {"only the list", {account}, false, false},
        {"only the document", {revocations}, false, false},
        {"neither", {account, revocations}, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        memory->setValues({});
        store->refused.clear();
        {
            const Pointer repo = open();
            seed(repo, {{"submissions:5", "2026-08-31T09:00:00.000"}});
            // The account and its copy are already stored at this point, so the refusals affect
            // what the denial writes and nothing before it.
            store->refused = c.refused;
            script->failures.insert_or_assign(QStringLiteral("submissions"), api(ApiFailureKind::forbidden));
            ASSERT_TRUE(runTask(repo->submissions(5)).isError());
            script->failures.clear();
            EXPECT_EQ(repo->storageWarning() == kDenialNotSaved, c.warned);
            EXPECT_EQ(repo->storageFailures() > 0, c.warned);
            repo->dispose();
        }
        // The restarted account gets a working store, so what it does not know was lost in the
        // writes before and not in its own reading.
        store->refused.clear();
        const Pointer restarted = runTask(OfflineTeacherRepository::restore(environment())).value();
        ASSERT_TRUE(restarted);
        const auto served = runTask(restarted->read(QStringLiteral("submissions:5"), failingWith(api(ApiFailureKind::network))));
        EXPECT_EQ(served.isOk(), c.served);
        if (!c.served) {
            // The kind of failure survives the restart but the server's words do not: the stored
            // denial is a key, and the general text is given for it.
            EXPECT_TRUE(isApiFailure(served.error(), ApiFailureKind::forbidden, kRevoked));
        }
    }
}

// --- Large saved copies --------------------------------------------------------------------------

TEST_F(OfflineTeacherTest, TenThousandCoursesAreSavedServedAndListedWhole)
{
    std::vector<TeacherCourse> many;
    for (qint64 id = 1; id <= 10000; ++id)
        many.push_back({id, QStringLiteral("Курс %1").arg(id), QStringLiteral("K%1").arg(id)});
    script->courseList = many;
    const Pointer repo = open();
    // The sizes are compared first because std::equal with three iterators takes the second range
    // to be at least as long as the first. Order counts too, so a reordered list fails as a
    // shortened one does.
    const auto sameAsSent = [&many](const std::vector<TeacherCourse> &rows) {
        return rows.size() == many.size()
               && std::equal(rows.begin(), rows.end(), many.begin(), [](const TeacherCourse &a, const TeacherCourse &b) {
                      return a.id == b.id && a.fullname == b.fullname && a.shortname == b.shortname;
                  });
    };
    const auto fresh = runTask(repo->courses());
    ASSERT_TRUE(fresh.isOk());
    EXPECT_TRUE(sameAsSent(fresh.value()));

    script->failures.insert_or_assign(QStringLiteral("courses"), api(ApiFailureKind::network));
    const auto served = runTask(repo->courses());
    ASSERT_TRUE(served.isOk()) << served.error().toString().toStdString();
    EXPECT_TRUE(sameAsSent(served.value()));
    ASSERT_TRUE(repo->readInfo(QStringLiteral("courses")));
    EXPECT_TRUE(repo->readInfo(QStringLiteral("courses"))->cached);
    // Reads the saved copy directly, without a fetch, so all the rows have to come back through
    // this path as well and not just through a failed read.
    const auto stored = repo->storedCourses();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(sameAsSent(stored->rows));
}

// A saved copy larger than a row may be (another program wrote it, or a damaged disk) is
// refused with the words for an unreadable store, as a row without its stamp is; the
// account opens, its other copies are served, and the stored document stays as it was.
TEST_F(OfflineTeacherTest, ASavedCopyOverTheCapIsRefusedAsUnreadableAndKept)
{
    {
        // An ordinary session writes the document first, so the damaged one differs from a real
        // one in a single added row.
        const Pointer repo = open();
        ASSERT_TRUE(runTask(repo->courses()).isOk());
        repo->dispose();
    }
    Json document = js(entry(account)->toStdString());
    // A genuine stamp is borrowed from the courses row, so the added row is well formed in every
    // respect but its size.
    const Json stamp = document["cache"]["courses"]["saved"];
    // The name alone takes up the full cap in bytes; the quotes, field names and brackets around
    // it push the row over the limit.
    document["cache"]["assignments:7"] =
        Json{{"saved", stamp},
             {"data", Json::array({Json{{"id", 7}, {"name", std::string(std::size_t(TeacherVaultContents::kMaxCacheRowBytes), 'x')}}})}};
    const QString written = QString::fromUtf8(json::dump(document));
    // setValues() replaces everything, so the latest-account entry has to be given again; without
    // it restore() would find no account.
    memory->setValues({{account, written}, {TeacherVault::latestEntry(), account}});

    const TeacherResult<Pointer> restored = runTask(OfflineTeacherRepository::restore(environment()));
    ASSERT_TRUE(restored.isOk() && restored.value()) << (restored.isOk() ? "no account" : restored.error().toString().toStdString());
    const Pointer repo = restored.value();
    const auto refused = runTask(repo->read(QStringLiteral("assignments:7"), failingWith(api(ApiFailureKind::network))));
    ASSERT_TRUE(refused.isError());
    // A format failure and not the "not saved" one: the user is told that a copy exists but cannot
    // be read. The direct accessor below has no room for a reason and just gives nothing.
    EXPECT_EQ(refused.error(), TeacherFailure::format(QStringLiteral("Не удалось прочитать офлайн-хранилище.")));
    EXPECT_FALSE(repo->storedAssignments(7));
    const auto courses = repo->storedCourses();
    ASSERT_TRUE(courses);
    EXPECT_EQ(courses->rows.size(), 1u);
    EXPECT_EQ(entry(account), written) << "nothing deleted";
}

TEST_F(OfflineTeacherTest, OnlyAFreshReadOfTheKeyLiftsItsDenial)
{
    const Pointer repo = open();
    seed(repo, {{"courses", "2026-08-31T09:00:00.000"}, {"contents:12", "2026-08-31T09:00:00.000"}});
    ASSERT_TRUE(runTask(repo->read(QStringLiteral("contents:12"), failingWith(api(ApiFailureKind::forbidden)))).isError());
    // The denial of the contents reached the course list as well, so two keys now need lifting,
    // each by its own read.
    EXPECT_EQ(repo->vault()->revocations(), (QSet<QString>{QStringLiteral("courses"), QStringLiteral("contents:12")}));

    const auto fresh = runTask(repo->read(QStringLiteral("contents:12"), answering(js("[1]"))));
    EXPECT_EQ(outcome(fresh), "[1]");
    EXPECT_TRUE(repo->readInfo(QStringLiteral("contents:12"))->stored);
    // The fresh contents clear their own key. The course list stays denied, because an answer for
    // one course says nothing of the right to see the list.
    EXPECT_EQ(repo->vault()->revocations(), QSet<QString>{QStringLiteral("courses")});
    // The copy served now is [1] from the fresh read, not the seeded one, which the denial
    // removed.
    EXPECT_EQ(outcome(runTask(repo->read(QStringLiteral("contents:12"), failingWith(api(ApiFailureKind::network))))), "[1]");
    const auto stillDenied = runTask(repo->read(QStringLiteral("courses"), failingWith(api(ApiFailureKind::network))));
    EXPECT_TRUE(isApiFailure(stillDenied.error(), ApiFailureKind::forbidden, QStringLiteral("refused")));
    // The reminders refuse a denied week too.
    ASSERT_TRUE(runTask(repo->read(QStringLiteral("week:1:2025-3-3"), failingWith(api(ApiFailureKind::forbidden)))).isError());
    // Reminders read the week by a path of their own, so the denial has to be checked there too;
    // otherwise a withdrawn timetable would go on producing reminders.
    EXPECT_TRUE(runTask(repo->reminderTimetable(1, QDate(2025, 3, 3))).isError());
}

// --- Writes, leases and notifications ----------------------------------------------------------

TEST_F(OfflineTeacherTest, LeasesOverlapAndNotificationsCoalesceAndStopAtDispose)
{
    const Pointer repo = open();
    int notified = 0;
    QObject::connect(repo.get(), &OfflineTeacherRepository::changed, repo.get(), [&notified] { ++notified; });
    // Delivers what opening the account may have queued, so the count below starts from the leases
    // alone.
    QCoreApplication::processEvents();
    notified = 0;

    Gate first;
    Gate second;
    first.close();
    second.close();
    // The gate is taken by copy and later opened through the original, which works because copies
    // of a Gate share one state.
    const auto heldBy = [](Gate gate, bool fails) {
        return std::function<QCoro::Task<TeacherResult<int>>()>([gate, fails]() -> QCoro::Task<TeacherResult<int>> {
            // The inner lambda captures nothing and takes the gate and flag as parameters, since a
            // coroutine copies its parameters into its frame. Captures would stay in the closure
            // object, which may be gone when the coroutine resumes after the gate.
            return [](Gate held, bool failing) -> QCoro::Task<TeacherResult<int>> {
                QCoro::Task<> passing = held.pass();
                co_await std::move(passing);
                if (failing)
                    co_return TeacherResult<int>::fail(TeacherFailure::state(QStringLiteral("отказ")));
                co_return TeacherResult<int>::ok(7);
            }(gate, fails);
        });
    };
    StartedTask<TeacherResult<int>> failing(repo->withGradingPublication<int>(heldBy(first, true)));
    StartedTask<TeacherResult<int>> passing(repo->withGradingPublication<int>(heldBy(second, false)));
    std::vector<StartedTask<TeacherResult<int>>> more;
    for (int i = 0; i < 18; ++i)
        more.emplace_back(repo->withGradingPublication<int>(heldBy(second, false)));
    EXPECT_TRUE(repo->gradingBusy());
    QCoreApplication::processEvents();
    EXPECT_EQ(notified, 1); // twenty leases taken in one turn

    first.open();
    EXPECT_EQ(failing.result().error(), TeacherFailure::state(QStringLiteral("отказ")));
    // One of twenty leases has ended, and in failure. The lease is given back either way, but the
    // account stays busy until the other nineteen are done, so this is a count and not a flag.
    EXPECT_TRUE(repo->gradingBusy());
    second.open();
    EXPECT_EQ(passing.result().value(), 7);
    for (auto &task : more)
        EXPECT_TRUE(task.result().isOk());
    EXPECT_FALSE(repo->gradingBusy());

    // A grade refused by the server denies its context; offline, the caller keeps its draft.
    TeacherGradeCommand command;
    command.target = TeacherGradeTarget{3, 17, 88, 40, 5, 0, 1};
    script->failures.insert_or_assign(QStringLiteral("saveGrade"), api(ApiFailureKind::forbidden));
    EXPECT_TRUE(runTask(repo->saveGrade(command)).isError());
    // The refused write withdraws the grading context under the key a read would use, the fields
    // of the target joined in order. The next attempt cannot start from a context the server no
    // longer allows.
    EXPECT_TRUE(repo->vault()->revocations().contains(QStringLiteral("grading:3:17:88:40:5:0:1")));

    QCoreApplication::processEvents();
    notified = 0;
    repo->retryReadSources();
    // The first gate is already open, so this lease is taken and returned without waiting, just
    // before the account is disposed.
    StartedTask<TeacherResult<int>> last(repo->withGradingPublication<int>(heldBy(first, false)));
    repo->dispose();
    QCoreApplication::processEvents();
    EXPECT_TRUE(last.result().isOk());
    QCoreApplication::processEvents();
    // The retry and the lease came before dispose(), but their signal was still waiting for the
    // event loop. Disposing has to silence what is queued as well as what comes later.
    EXPECT_EQ(notified, 0);
}

TEST_F(OfflineTeacherTest, TheAgendaTellsAFreshReadANotStoredOneAndASavedCopyApart)
{
    const Pointer repo = open();
    ASSERT_TRUE(repo);
    TeacherAgendaLoader loader(repo);
    TeacherAgendaRequest request;
    request.from = DateTime::utc(2025, 10, 13);
    request.until = DateTime::utc(2025, 10, 20);
    request.personId = 30577;
    // Loads the same request anew each time and returns the first source, which is the week's. The
    // lesson count is checked in all three states, because the source of the data must change its
    // label and not its content.
    const auto weekSource = [&] {
        const TeacherResult<TeacherAgendaSnapshot> loaded = runTask(loader.load(request));
        EXPECT_TRUE(loaded.isOk());
        EXPECT_EQ(loaded.value().items.size(), 1u) << "the week's lesson either way";
        return loaded.value().sources.front();
    };

    // Refused after opening, so the lesson arrives but its copy cannot be written. The source is
    // then fresh with no cache behind it, and carries a message to say so.
    store->refused.insert(account);
    const TeacherAgendaSource notStored = weekSource();
    EXPECT_EQ(notStored.key, QStringLiteral("week:30577:2025-10-13"));
    EXPECT_EQ(notStored.state, TeacherAgendaSourceState::fresh);
    EXPECT_FALSE(notStored.hasCache);
    EXPECT_EQ(notStored.message, QStringLiteral("Полученные данные не удалось сохранить на устройстве."));

    // The next load succeeds in saving, and the message is gone: it belongs to one load and is not
    // carried over.
    store->refused.clear();
    const TeacherAgendaSource stored = weekSource();
    EXPECT_EQ(stored.state, TeacherAgendaSourceState::fresh);
    EXPECT_TRUE(stored.hasCache);
    EXPECT_TRUE(stored.saved);
    EXPECT_FALSE(stored.message);

    script->failures.emplace(QStringLiteral("timetable"), api(ApiFailureKind::network));
    const TeacherAgendaSource served = weekSource();
    EXPECT_EQ(served.state, TeacherAgendaSourceState::cache);
    // The time is that of the save in the second load, not of this one, so the agenda tells the
    // age of the data and not when it was shown.
    EXPECT_EQ(served.saved, stored.saved);
    EXPECT_TRUE(served.hasCache);
}

} // namespace
} // namespace kelmor::teacher::test
