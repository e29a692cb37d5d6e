// The authentication state over the university client against the fake university API,
// and the logout coordinator the application runs.

#include "core/auth/auth_manager_notifier.h"
#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "core/auth/owner_data_eraser.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/auth/session_scope.h"
#include "core/auth/session_task_registry.h"
#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "features/tutorial/tutorial_notifier.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/server_reachability.h"
#include "core/services/notification_service.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/object_store.h"
#include "core/sync/sync_manager.h"
#include "features/timetable/timetable_schema.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/recording_notifications.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "support/demo_student.h"

#include <gtest/gtest.h>

#include <QSet>

#include <stdexcept>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::FakeScheduler;
using kelmor::testing::RecordingNotificationFacility;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;
using namespace Qt::Literals::StringLiterals;

namespace kelmor {
// GoogleTest finds PrintTo through argument-dependent lookup, so it has to stand in the namespace
// of AuthState. Elsewhere a failed comparison of two states would fall back to a dump of raw
// bytes.
inline void PrintTo(const AuthState &s, std::ostream *os)
{
    *os << nameOf(s.status).toStdString() << " id=" << s.studentIdOrZero() << " login=" << s.loginText().toStdString()
        << " group=" << s.groupText().toStdString() << " error=" << s.errorText().toStdString();
}
} // namespace kelmor

namespace {

using kelmor::testing::kLogin;
using kelmor::testing::kPassword;
using kelmor::testing::kStudent;
const QString kGroup = u"ИВТ-22-1"_s;

// What the recording coordinator's steps did, and how they should behave.
struct StepLog {
    // Each entry is the step's name with its owner in brackets: "clearOwnerData(48213)" for a call
    // with an owner, "stopWork()" for one without.
    QStringList calls;
    // Names of the steps that report a failure. Such a step is still logged in calls, because the
    // entry is made before this set is looked at.
    QSet<QString> failing;
    std::optional<async::Deferred<void>> gate; // the first step waits on it when set
};

// The log, name and owner are taken by value because this is a coroutine: its frame keeps the
// copies while the step waits on the gate, when the lambda call that started it has long returned.
// References could dangle by then.
QCoro::Task<SessionLogoutCoordinator::StepResult> recordStep(std::shared_ptr<StepLog> log, QString name,
                                                             std::optional<OwnerId> owner)
{
    log->calls << name + u'(' + (owner ? owner->toString() : QString()) + u')';
    if (log->gate && name == u"stopWork"_s) {
        // Waiting happens on a copy held in the coroutine frame, not on the optional inside the
        // log. The copy shares its completion with the original, which is how completing
        // steps->gate from the test lets this step go on.
        const async::Deferred<void> gate = *log->gate;
        co_await gate;
    }
    if (log->failing.contains(name))
        co_return SessionLogoutCoordinator::StepResult::fail(u"broken"_s);
    co_return SessionLogoutCoordinator::StepResult::ok({});
}

// Builds a coordinator whose five steps only write to the log. Steps is filled by position, so the
// names must follow the order of its fields; two names swapped here would make the order checks in
// the tests compare the wrong things.
std::shared_ptr<SessionLogoutCoordinator> recordingCoordinator(std::shared_ptr<StepLog> log)
{
    auto step = [log](const QString &name) {
        return [log, name](std::optional<OwnerId> owner) { return recordStep(log, name, owner); };
    };
    return std::make_shared<SessionLogoutCoordinator>(SessionLogoutCoordinator::Steps{
        step(u"stopWork"_s), step(u"clearRuntimeState"_s), step(u"clearOwnerData"_s),
        step(u"cancelNotifications"_s), step(u"clearStoredAuth"_s)});
}

// The notifier, the session scope and the university client are the real ones, wired in a provider
// container and talking to a fake HTTP service. The logout coordinator is replaced by the
// recording one; tests that need the application's coordinator override the provider again with
// its own create function.
class AuthManagerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The fake is installed before the service starts. If the start fails, the fatal assertion
        // ends SetUp and GoogleTest skips the test body, so no test runs without a container.
        fake = ArdentaFake::install(service);
        ASSERT_TRUE(service.start());
        newRun();
    }

    // A fresh start of the application over the same secure storage.
    void newRun(QUrl ardenta = {})
    {
        // Only states published from this start on are kept, so a test can compare the whole list
        // without the states of an earlier sign-in.
        published.clear();
        // An empty address selects the fake service; a test passes kUnreachable to start against a
        // server that refuses connections.
        const QUrl address = ardenta.isEmpty() ? kelmor::testing::addressOf(service) : ardenta;
        // Scheduler and secure store are handed on to the new container, so the clock and whatever
        // was stored survive the restart, while everything held in memory goes with the old
        // container. References obtained from auth(), scope() or client() before this line must
        // not be used after it.
        container = kelmor::testing::makeContainer({.ardenta = address, .scheduler = scheduler, .secureStore = store});
        // The lambda gets its own shared pointer to the log, so the override does not depend on
        // the fixture's this pointer.
        auto log = steps;
        container->overrideWith<SessionLogoutCoordinator>(sessionLogoutCoordinatorProvider,
                                [log](state::ProviderContainer &) { return recordingCoordinator(log); });
        // The signal carries the previous and the current state, of which the second is recorded.
        // The connection belongs to this run's notifier, which is why every new run has to connect
        // again.
        QObject::connect(&auth(), &AuthManagerNotifier::published,
                         [this](const AuthState &, const AuthState &current) { published.push_back(current); });
    }

    AuthManagerNotifier &auth() { return container->get(authManagerNotifierProvider); }
    SessionScope &scope() { return container->get(sessionScopeProvider); }
    ArdentaApiClient &client() { return container->get(ardentaApiClientProvider); }

    // Signs in with remember set, so the owner is in the secure store for a later newRun to find.
    // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on and reports its
    // own mismatches as well.
    void signIn()
    {
        ASSERT_TRUE(runTask(auth().login(kLogin, kPassword, true))) << auth().state().errorText();
    }

    // The expected state with an owner and no error. It serves for offline and loading as well as
    // authenticated, since the owner's id, login and group stay in place across those three.
    static AuthState signedIn(AuthStatus status)
    {
        return AuthState{status, kStudent, kLogin, kGroup, std::nullopt};
    }
    static AuthState signedOut(std::optional<QString> error)
    {
        return AuthState{AuthStatus::unauthenticated, std::nullopt, std::nullopt, std::nullopt, std::move(error)};
    }

    // Members are destroyed in reverse order of declaration, so the container with its clients
    // goes before the store, the scheduler and the service they use.
    FakeService service{"ardenta", "127.0.0.2"};
    std::shared_ptr<ArdentaFake> fake;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    // One log serves every run of a test: newRun does not empty it, so calls pile up until the
    // test clears them.
    std::shared_ptr<StepLog> steps = std::make_shared<StepLog>();
    std::unique_ptr<state::ProviderContainer> container;
    std::vector<AuthState> published;
};

// Nothing listens there: every request is refused.
const QUrl kUnreachable(u"http://127.0.0.2:1"_s);

} // namespace

TEST_F(AuthManagerTest, AnOfflineStartShowsTheStoredOwnerUntilTheRestoreSucceeds)
{
    // Nothing stored: no owner, and the state stays where it was.
    EXPECT_EQ(runTask(auth().prepareOfflineSession()), std::nullopt);
    EXPECT_EQ(auth().state(), AuthState::initial());
    EXPECT_FALSE(scope().active());

    signIn();
    newRun();
    // The restart has dropped the session from memory, so the id can come only from the secure
    // store that signIn filled.
    EXPECT_EQ(runTask(auth().prepareOfflineSession()), kStudent);
    EXPECT_EQ(auth().state(), signedIn(AuthStatus::offline));
    EXPECT_TRUE(auth().state().hasSession());
    ASSERT_TRUE(scope().currentSnapshot().has_value());
    EXPECT_EQ(scope().currentSnapshot()->owner().value(), kStudent);
    // The service counts over the whole test. Both requests belong to signIn; neither the restart
    // nor the offline start has added one.
    EXPECT_EQ(service.requestCount(), 2u) << "the offline start sends nothing";

    EXPECT_TRUE(runTask(auth().restoreSession()));
    // While the restore runs the owner stays visible: the loading state has the same id, login and
    // group as the offline one. The three published states therefore differ in their status alone.
    AuthState loading = signedIn(AuthStatus::loading);
    EXPECT_EQ(published, (std::vector<AuthState>{signedIn(AuthStatus::offline), loading,
                                                 signedIn(AuthStatus::authenticated)}));
    EXPECT_TRUE(scope().active());
}

TEST_F(AuthManagerTest, AFailedRestoreKeepsAnActiveOwnerOfflineAndOtherwiseAsksForTheLogin)
{
    signIn();
    // An hour later the token has expired and the server cannot be reached.
    scheduler->advanceBy(seconds(2 * 3600));
    // Both passes work with the session that signIn stored once before the loop, because newRun
    // keeps the store and the advanced clock. The only difference between them is whether an owner
    // is already active when the restore fails.
    for (const bool offlineStart : {true, false}) {
        SCOPED_TRACE(offlineStart ? "after an offline start" : "without an offline start");
        newRun(kUnreachable);
        if (offlineStart) {
            ASSERT_EQ(runTask(auth().prepareOfflineSession()), kStudent);
        }
        EXPECT_FALSE(runTask(auth().restoreSession()));

        // The fixed beginning of the text is checked first; then the complete text becomes the
        // expected error of the state. The notifier must therefore hand on the client's message
        // unchanged.
        const std::optional<QString> lastError = client().lastError();
        ASSERT_TRUE(lastError.has_value());
        EXPECT_TRUE(lastError->startsWith(u"Не удалось подключиться к 127.0.0.2 во время авторизации."_s)) << *lastError;
        if (offlineStart) {
            // Written out because signedIn() leaves the error empty: here the owner and the reason
            // for the failure must be present together.
            EXPECT_EQ(auth().state(), (AuthState{AuthStatus::offline, kStudent, kLogin, kGroup, lastError}));
            EXPECT_TRUE(scope().active());
        } else {
            EXPECT_EQ(auth().state(), signedOut(lastError));
            EXPECT_FALSE(scope().active());
        }
    }
}

TEST_F(AuthManagerTest, SignInOutcomesAndTheirTexts)
{
    struct Case {
        const char *name;
        QString login;
        QString password;
        bool remember;
        // Runs just before the login, after the store and the container have been reset. It gets
        // the whole fixture, so a case can restart against another address, make the store refuse
        // or replace a route.
        std::function<void(AuthManagerTest &)> setUp;
        std::optional<QString> error; // nothing: signed in
        // For texts whose fixed beginning alone is known to the test; the check then compares the
        // start of the message instead of the whole.
        bool errorIsPrefix = false;
        // The account signed in, but is no student's: its tokens stay stored until the
        // next clearing, as the client keeps them.
        bool keepsTokens = false;
    };
    const QString storageText = QString::fromUtf16(auth_texts::secureStorageUnavailable);
    const std::vector<Case> cases = {
        {"remembered", kLogin, kPassword, true, {}, std::nullopt},
        {"not remembered", kLogin, kPassword, false, {}, std::nullopt},
        {"wrong password", kLogin, u"nope"_s, true, {}, u"Неверный логин или пароль"_s},
        {"no student profile", u"teacher.petrov"_s, kPassword, true, {},
         u"Профили студента не найдены. Возможно, аккаунт не является студенческим."_s, false, true},
        {"server unreachable", kLogin, kPassword, true, [](AuthManagerTest &t) { t.newRun(kUnreachable); },
         u"Не удалось подключиться к 127.0.0.2 во время авторизации."_s, true},
        {"keychain refuses to keep the session", kLogin, kPassword, true,
         [](AuthManagerTest &t) {
             // Only writes are refused here, so reading and removing still work when the failed
             // sign-in is cleared up. The next case refuses those too.
             t.store->failOperations(InMemorySecureStore::Operation::write, u"locked"_s);
         },
         storageText},
        {"keychain refuses everything", kLogin, kPassword, false,
         [](AuthManagerTest &t) {
             // This case signs in with remember off and still expects the storage text: a store
             // that refuses everything fails the sign-in even when the session was not meant to be
             // remembered.
             t.store->failOperations(InMemorySecureStore::everyOperation, u"no secret service"_s);
         },
         storageText},
        {"server error", kLogin, kPassword, true,
         [](AuthManagerTest &t) {
             // The loop resets the store and the container but not the service, so this route
             // stays for the rest of the test. A case placed after this one would get status 500
             // for its sign-in as well.
             t.service.route("POST", "/api/Auth/GetToken", [](const httplib::Request &, httplib::Response &res) {
                 res.status = 500;
             });
         },
         u"Ошибка подключения к серверу"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared by the cases. Without these resets a refusal set up by one case, or
        // the tokens left by the account with no student profile, would reach the next one.
        store->clearFailures();
        store->setValues({});
        newRun();
        // Whoever was active before is out the moment a sign-in starts.
        scope().activate(77);
        if (c.setUp)
            c.setUp(*this);
        const bool ok = runTask(auth().login(c.login, c.password, c.remember));
        EXPECT_EQ(ok, !c.error.has_value());
        if (!c.error) {
            EXPECT_EQ(auth().state(), signedIn(AuthStatus::authenticated));
            ASSERT_TRUE(scope().currentSnapshot().has_value());
            EXPECT_EQ(scope().currentSnapshot()->owner().value(), kStudent);
            // QMap::value gives a default QString for a missing key, so without remember this
            // expects no id in the store, although the session is active in memory.
            EXPECT_EQ(store->values().value(ardenta_keys::studentId), c.remember ? u"48213"_s : QString());
            continue;
        }
        const AuthState &state = auth().state();
        EXPECT_EQ(state.status, AuthStatus::unauthenticated);
        EXPECT_FALSE(state.studentId || state.login || state.group);
        if (c.errorIsPrefix) {
            EXPECT_TRUE(state.errorText().startsWith(*c.error)) << state.errorText();
        } else {
            EXPECT_EQ(state.error, c.error);
        }
        // A failed sign-in leaves no owner at all; the one who was active before it is not brought
        // back.
        EXPECT_EQ(scope().currentSnapshot(), std::nullopt);
        if (!c.keepsTokens) {
            EXPECT_TRUE(store->values().isEmpty()) << "nothing of a failed sign-in is kept";
        }
    }
}

TEST(AuthFailureTextTest, OtherFailuresAreNamedByTheFirstMatchingWord)
{
    const QString connect = QString::fromUtf16(auth_texts::cannotConnect);
    const QString slow = QString::fromUtf16(auth_texts::serverTooSlow);
    const QString ssl = QString::fromUtf16(auth_texts::sslFailed);
    const QString other = QString::fromUtf16(auth_texts::connectionFailed);
    // The order of the checks matters, as the first row shows: its text holds both
    // TimeoutException and SocketException and must get the connection text. The third row has the
    // timeout word alone and gets the text for a slow server. A text with none of the known words
    // falls through to the general one.
    const std::pair<QString, QString> cases[] = {
        {u"TimeoutException after 20 s: Future not completed (SocketException underneath)"_s, connect},
        {u"ClientException: Connection refused"_s, connect},
        {u"TimeoutException after 30 s: Future not completed"_s, slow},
        {u"HandshakeException: certificate expired"_s, ssl},
        {u"StaleSessionException: session is no longer current"_s, other},
        {u"ApiFailure(server): Сервер временно недоступен."_s, other},
    };
    for (const auto &[failure, expected] : cases)
        EXPECT_EQ(AuthManagerNotifier::loginFailureText(failure), expected) << failure;

    // The client's own sign-in failures carry their message as it is.
    const ApiFailure rejected = ApiFailure::authApiException(u"Неверный логин или пароль"_s);
    EXPECT_EQ(AuthManagerNotifier::loginFailureText(rejected), u"Неверный логин или пароль"_s);
    const ApiFailure transport = ApiFailure::apiTransportException(ApiFailureKind::timeout, u"Сервер авторизации не ответил вовремя."_s);
    EXPECT_EQ(AuthManagerNotifier::loginFailureText(transport), u"Сервер авторизации не ответил вовремя."_s);
    // Status 408 is HTTP's Request Timeout, and a failure built from it gets the same text as a
    // timeout noticed on the client's side.
    EXPECT_EQ(AuthManagerNotifier::loginFailureText(ApiFailure::fromStatusCode(408)), slow);
}

TEST_F(AuthManagerTest, LogoutRunsOnceAtATimeForTheClosingOwner)
{
    signIn();
    // The gate holds the first logout inside stopWork, so the second call is certain to meet a run
    // still in progress. Without it the first could finish before the second began, and two
    // separate runs would be correct.
    steps->gate.emplace();
    auto first = auth().logout();
    // Asks for the expired text while the first call did not. The closing state below has no
    // error, so the argument of the call that joins a running logout has no effect.
    auto second = auth().logout(true);
    // QCoro tasks start at once and run to their first suspension, so the scope is already closed
    // here although nothing has awaited either logout.
    EXPECT_FALSE(scope().active()) << "the session is stale before the clean-up starts";
    // Must come before the runTask calls: the first logout cannot finish while the gate is shut.
    steps->gate->complete();
    runTask(std::move(first));
    runTask(std::move(second));
    // Five entries, not ten, prove that the two calls shared one run. The owner's id still reaches
    // clearOwnerData and clearStoredAuth although the scope is closed by then, so the notifier has
    // to take it before closing the scope.
    EXPECT_EQ(steps->calls, (QStringList{u"stopWork()"_s, u"clearRuntimeState()"_s, u"clearOwnerData(48213)"_s,
                                         u"cancelNotifications()"_s, u"clearStoredAuth(48213)"_s}));
    // The run that went first decides the closing text.
    EXPECT_EQ(auth().state(), signedOut(std::nullopt));
    EXPECT_EQ(scope().studentId(), std::nullopt);

    // A logout after that one has finished is a run of its own; with nobody signed in
    // every step still runs, for no owner.
    steps->gate.reset();
    // The log outlives newRun, so the five entries of the first run have to go before the second
    // can be compared.
    steps->calls.clear();
    newRun();
    runTask(auth().logout());
    EXPECT_EQ(steps->calls, (QStringList{u"stopWork()"_s, u"clearRuntimeState()"_s, u"clearOwnerData()"_s,
                                         u"cancelNotifications()"_s, u"clearStoredAuth()"_s}));
}

// The cases fix a precedence: an expired session gives the expiry text whatever happened to the
// clean-up; otherwise a failed step or a broken coordinator gives the partial clean-up text; a
// clean logout the user asked for gives none.
TEST_F(AuthManagerTest, TheClosingTextSaysWhetherTheSessionExpiredOrTheCleanUpFellShort)
{
    struct Case {
        const char *name;
        bool sessionExpired;
        QSet<QString> failing;
        // The coordinator cannot even be created, so none of its steps runs and the notifier has
        // to fall back on the client's own logout.
        bool coordinatorBreaks;
        bool storeBreaks;
        std::optional<QString> error;
    };
    const QString expired = QString::fromUtf16(auth_texts::sessionExpired);
    const QString partial = QString::fromUtf16(auth_texts::partialCleanup);
    const std::vector<Case> cases = {
        {"clean", false, {}, false, false, std::nullopt},
        {"one step failed", false, {u"cancelNotifications"_s}, false, false, partial},
        {"expired, steps failed", true, {u"stopWork"_s, u"clearOwnerData"_s, u"clearStoredAuth"_s}, false, false, expired},
        {"coordinator broke, client's logout worked", false, {}, true, false, partial},
        {"coordinator and client's logout broke", false, {}, true, true, partial},
        {"expired, coordinator broke", true, {}, true, false, expired},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store->clearFailures();
        store->setValues({});
        newRun();
        signIn();
        steps->failing = c.failing;
        if (c.coordinatorBreaks)
            container->overrideWith<SessionLogoutCoordinator>(sessionLogoutCoordinatorProvider,
                                    [](state::ProviderContainer &) -> std::shared_ptr<SessionLogoutCoordinator> {
                                        throw std::runtime_error("coordinator broke");
                                    });
        // Removals are refused only from here on, after signIn has written its session. The
        // client's logout can then clear its memory but not the storage, and the stored values
        // remain.
        if (c.storeBreaks)
            store->failOperations(InMemorySecureStore::Operation::remove, u"locked"_s);
        runTask(auth().logout(c.sessionExpired));
        EXPECT_EQ(auth().state(), signedOut(c.error));
        EXPECT_FALSE(scope().active());
        if (c.coordinatorBreaks) {
            // The client's own logout took the session out of memory, and out of the
            // storage when it could.
            EXPECT_FALSE(client().hasSession());
            EXPECT_EQ(store->values().isEmpty(), !c.storeBreaks);
        }
    }
}

TEST_F(AuthManagerTest, ASessionThatEndsForGoodIsLoggedOutWithTheExpiryText)
{
    signIn();
    // Even a fresh token is refused from now on.
    service.route("GET", "/api/Student/GetProfiles", [](const httplib::Request &, httplib::Response &res) {
        // The route answers 401 whatever token comes with the request, so renewing the token does
        // not help and the client has to give the session up.
        sandbox::replyJson(res, 401, R"({"Message": "Unauthorized"})");
    });
    const ApiResult answer = runTask(client().get(u"/api/Student/GetProfiles"_s));
    ASSERT_TRUE(answer.isError());
    EXPECT_EQ(answer.error().message(), QString::fromUtf16(auth_texts::sessionExpired));
    kelmor::testing::drainEvents(); // the client's callback runs the logout
    EXPECT_EQ(auth().state(), signedOut(QString::fromUtf16(auth_texts::sessionExpired)));
    // One entry for each of the five steps: the expiry led to exactly one logout.
    EXPECT_EQ(steps->calls.size(), 5);
}

// --- Whether a silent re-login ends the session ------------------------------------------

// The token is gone and the refresh token refused, so the request signs in again with the
// stored credentials. Only a refusal of those credentials may end the session; the
// logout that follows would delete the owner's cached data.
TEST_F(AuthManagerTest, OnlyARefusalOfTheStoredCredentialsEndsTheSessionAndItsData)
{
    TempAppDir dir;
    setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(u"data"_s), dir.filePath(u"support"_s), dir.filePath(u"tmp"_s)});
    // These preferences and the two overrides below live in the container, so this test signs in
    // again for each case instead of calling newRun, which would drop them.
    installSharedPrefs(*container, Preferences::open(dir.filePath(u"prefs.json"_s)).value());
    auto facility = std::make_shared<RecordingNotificationFacility>();
    container->overrideWith<NotificationService>(notificationServiceProvider, [&](state::ProviderContainer &) {
        return std::make_shared<NotificationService>(NotificationService::Dependencies{facility, dir.path(), {}});
    });
    // Puts the application's own coordinator in place of the recording one. The recording steps
    // delete nothing, so with them the cached day would outlast every logout and the check for
    // zero days could not hold.
    container->overrideWith<SessionLogoutCoordinator>(sessionLogoutCoordinatorProvider, sessionLogoutCoordinatorProvider.create);
    const std::shared_ptr<AppDatabase> database = container->read(appDatabaseProvider);
    database->build();
    const AppStoreResult opened = runTask(database->future());
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    const std::shared_ptr<storage::ObjectStore> db = opened.value();
    auto cachedDays = [&db]() { return db->collection<TimetableDay>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(kStudent)).count().value(); };
    const QString expired = QString::fromUtf16(auth_texts::sessionExpired);

    using Answer = ArdentaFake::Answer;
    struct Case {
        const char *name;
        Answer signInAnswer;
        std::optional<ApiFailureKind> failure; // nothing: the session ends
    };
    // The status class alone does not decide. 400 and 401 count as a refusal of the credentials,
    // but 403 and 429 are also client errors with a JSON message and must leave the session alone,
    // as must redirects, unreadable answers, server errors and silence.
    const QList<Case> cases = {
        {"credentials refused", Answer::of(401, R"({"Message":"Неверный логин или пароль"})"), std::nullopt},
        {"credentials refused as a bad request", Answer::of(400, R"({"Message":"Логин заблокирован"})"), std::nullopt},
        {"too many requests", Answer::of(429, R"({"Message":"Слишком много запросов"})"), ApiFailureKind::contract},
        {"a redirect", Answer::redirect("https://portal.example/login"), ApiFailureKind::contract},
        {"forbidden", Answer::of(403, R"({"Message":"Доступ запрещён"})"), ApiFailureKind::forbidden},
        {"a page instead of JSON", Answer::of(200, "<html>Вход в сеть</html>", "text/html"), ApiFailureKind::contract},
        {"JSON of the wrong shape", Answer::of(200, R"({"AccessToken":5})"), ApiFailureKind::contract},
        {"server unavailable", Answer::of(503, "Service Unavailable", "text/plain"), ApiFailureKind::server},
        {"no answer", Answer::hang(), ApiFailureKind::timeout},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the fake's normal sign-in answer. The previous case left its own in force, and
        // signIn below would fail on it.
        fake->answerSignInWith(std::nullopt);
        signIn();
        // Cases that keep the session follow one another and put the same owner and date each
        // time. The count of 1 checked below therefore also needs the repeated day not to pile up.
        ASSERT_TRUE(db->writeTxn([&]() {
            TimetableDay day;
            day.ownerStudentId = kelmor::testing::ownerOf(kStudent);
            day.dateStr = u"14.10.2024"_s;
            day.weekday = u"понедельник"_s;
            db->collection<TimetableDay>().put(day);
        }));
        // Taken while the session is still good. A failed silent sign-in that keeps the session
        // must leave the stored values exactly like this, credentials included.
        const QMap<QString, QString> storedSession = store->values();
        // Both kinds of token have to be spoiled. With a valid access token the request would
        // simply succeed, and with a valid refresh token the client could renew it without using
        // the stored credentials.
        fake->expireAccessTokens();
        fake->revokeRefreshTokens();
        fake->answerSignInWith(c.signInAnswer);
        // The fake counts attempts across all cases, signIn above included, so the check below
        // uses the difference from this point.
        const int signIns = fake->signInAttempts();

        // Started but not awaited yet, since the case without an answer has to move the clock
        // while the request is under way.
        QCoro::Task<ApiResult> pending = client().get(u"/api/Student/GetProfiles"_s);
        if (c.signInAnswer.never) {
            // The clock may move only once the sign-in request has reached the server. Advanced
            // earlier, the time limit might not be running yet, and the request would then wait
            // for an answer that does not come.
            ASSERT_TRUE(kelmor::testing::runUntil([&]() { return fake->signInAttempts() > signIns; }));
            scheduler->advanceBy(ArdentaApiClient::authTimeLimit);
        }
        const ApiResult answer = runTask(std::move(pending));
        kelmor::testing::drainEvents(); // runs the client's callback, if it called one
        ASSERT_TRUE(answer.isError());
        // One silent sign-in per request: a refusal or a failure is not tried again with the same
        // credentials.
        EXPECT_EQ(fake->signInAttempts() - signIns, 1);
        if (!c.failure) {
            EXPECT_EQ(answer.error().message(), expired);
            // The request's error arrives before the logout has finished, because the logout also
            // clears the database. The loop waits for the closing state before looking at the
            // data.
            ASSERT_TRUE(kelmor::testing::runUntil([&]() { return auth().state().status == AuthStatus::unauthenticated; }));
            EXPECT_EQ(auth().state(), signedOut(expired));
            EXPECT_EQ(cachedDays(), 0);
            EXPECT_TRUE(store->values().isEmpty());
        } else {
            EXPECT_EQ(answer.error().kind(), *c.failure) << answer.error().toString().toStdString();
            EXPECT_TRUE(scope().active()) << "no logout began";
            // signedIn() carries no error, so this also checks that the failed request left no
            // message in the authentication state.
            EXPECT_EQ(auth().state(), signedIn(AuthStatus::authenticated));
            EXPECT_EQ(cachedDays(), 1);
            EXPECT_EQ(store->values(), storedSession);
        }
    }
    db->close();
    // The roots are set outside the container and would otherwise outlast this test, pointing into
    // its temporary directory.
    setAppDirectoryRoots(std::nullopt);
}

// --- The coordinator the application runs -------------------------------------------------

namespace {

class RecordingEraser final : public OwnerDataEraser {
public:
    // Called in the middle of the erase step, which lets a test look at what the earlier steps
    // have already cleared and what is still there.
    std::function<void()> onErase;
    // The id is noted before the result is chosen, so a failing erase appears here as well.
    std::vector<qint64> erased;
    bool fail = false;
    QCoro::Task<Result<Unit, QString>> eraseOwner(OwnerId ownerId) override
    {
        erased.push_back(ownerId.value());
        if (onErase)
            onErase();
        if (fail)
            co_return Result<Unit, QString>::fail(u"disk full"_s);
        co_return Result<Unit, QString>::ok({});
    }
};

} // namespace

TEST_F(AuthManagerTest, TheApplicationsLogoutClearsEverythingInOrderAndCountsFailures)
{
    TempAppDir dir;
    auto prefs = Preferences::open(dir.filePath(u"prefs.json"_s)).value();
    for (const QString &key : {u"api_token"_s, u"moodle_userid"_s, u"current_user_id"_s, u"settings_run_on_startup"_s,
                               u"moodle_token"_s})
        ASSERT_TRUE(runTask(prefs->setString(key, u"x"_s)).isOk());
    auto eraser = std::make_shared<RecordingEraser>();
    auto facility = std::make_shared<RecordingNotificationFacility>();
    installSharedPrefs(*container, prefs);
    container->overrideWithValue<OwnerDataEraser>(ownerDataEraserProvider, eraser);
    container->overrideWith<NotificationService>(notificationServiceProvider, [&](state::ProviderContainer &) {
        return std::make_shared<NotificationService>(NotificationService::Dependencies{facility, dir.path(), {}});
    });
    container->overrideWith<SessionLogoutCoordinator>(sessionLogoutCoordinatorProvider, sessionLogoutCoordinatorProvider.create);
    signIn();
    ASSERT_FALSE(store->values().isEmpty());
    // Empty until the eraser runs. Comparing it with false later thus fails in both wrong cases:
    // when a session was still in memory, and when the eraser was not called at all.
    std::optional<bool> tokenInMemoryWhileErasing;
    bool storedWhileErasing = false;
    eraser->onErase = [&]() {
        tokenInMemoryWhileErasing = client().hasSession();
        storedWhileErasing = !store->values().isEmpty();
    };

    auto &coordinator = container->get(sessionLogoutCoordinatorProvider);
    // run() returns the number of failed steps, so 0 means that each of them succeeded.
    EXPECT_EQ(runTask(coordinator.run(kelmor::testing::ownerOf(kStudent))), 0);
    EXPECT_EQ(tokenInMemoryWhileErasing, false) << "the runtime session goes before the owner's data";
    EXPECT_TRUE(storedWhileErasing) << "the stored session goes last";
    EXPECT_EQ(eraser->erased, std::vector<qint64>{kStudent});
    EXPECT_EQ(facility->cancelAllCalls, 1);
    EXPECT_EQ(facility->cancelled, std::vector<int>{42}) << "the next-class reminder stopped first";
    EXPECT_TRUE(store->values().isEmpty());
    // The reminders' plan counter belongs to the installation and keeps rising.
    EXPECT_EQ(prefs->keys(), (QStringList{u"settings_run_on_startup"_s, u"next_class_monitoring_revision"_s}));

    // Failing steps are counted and the later ones still run; no owner, nothing erased.
    signIn();
    facility->setCancelAllFailure(u"no notification server"_s);
    eraser->fail = true;
    // Two failures are prepared but only one counts: without an owner the eraser is not called, so
    // its failure cannot occur, and cancelling the notifications is the one step that fails. The
    // erased list keeps its single entry from the first run.
    EXPECT_EQ(runTask(coordinator.run(std::nullopt)), 1);
    EXPECT_EQ(eraser->erased.size(), 1u);
    EXPECT_TRUE(store->values().isEmpty());
    signIn();
    // The same two failures with an owner: now the erase fails as well as the cancelling, which
    // makes 2.
    EXPECT_EQ(runTask(coordinator.run(kelmor::testing::ownerOf(kStudent))), 2);

    // Through the notifier the count becomes the closing text.
    signIn();
    runTask(auth().logout());
    EXPECT_EQ(auth().state(), signedOut(QString::fromUtf16(auth_texts::partialCleanup)));
    EXPECT_FALSE(client().hasSession());
}

// One action of a step fails: the actions after it in the same step still run, and so do
// the later steps; the step counts once.
TEST_F(AuthManagerTest, EveryActionOfAStepRunsAfterOneFailedAndTheStepCountsOnce)
{
    // What is broken in a pass. Each case breaks one thing and expects the rest of the logout to
    // be done as usual.
    enum class Broken { sessionTask, disposal, ownerData, notifications, storedSession };
    struct Case {
        const char *name;
        Broken broken;
        int failedSteps;
    };
    // A refusing keychain also stops the Moodle client from forgetting its token in step 2.
    const Case cases[] = {
        {"a session task throws", Broken::sessionTask, 1},
        {"a provider fails to go", Broken::disposal, 1},
        {"the owner's data stays", Broken::ownerData, 1},
        {"notifications cannot be cancelled", Broken::notifications, 1},
        {"the keychain refuses", Broken::storedSession, 2},
    };
    // Two providers of this test's own, session-scoped while it runs; the first may fail
    // when it is disposed.
    struct Probe {
        bool failOnDispose = false;
    };
    // Held by shared pointer because the dispose callbacks keep it too and may run after the pass
    // that created them.
    auto disposedProbes = std::make_shared<QStringList>();
    auto probe = [disposedProbes](const QString &name, bool fail) {
        return state::Provider<Probe>{name, [fail](state::ProviderContainer &) { return std::make_shared<Probe>(Probe{fail}); },
                                      true, [disposedProbes, name](Probe &p) {
                                          *disposedProbes << name;
                                          // The name is noted before the throw, so a probe that
                                          // fails to go still shows that its disposal was tried.
                                          if (p.failOnDispose)
                                              throw std::runtime_error("still in use");
                                      }};
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempAppDir dir;
        newRun();
        auto prefs = Preferences::open(dir.filePath(u"prefs.json"_s)).value();
        for (const QString &key : {u"api_token"_s, u"current_user_id"_s, u"moodle_userid"_s, u"moodle_token"_s,
                                   u"settings_run_on_startup"_s})
            ASSERT_TRUE(runTask(prefs->setString(key, u"x"_s)).isOk());
        installSharedPrefs(*container, prefs);
        auto eraser = std::make_shared<RecordingEraser>();
        eraser->fail = c.broken == Broken::ownerData;
        container->overrideWithValue<OwnerDataEraser>(ownerDataEraserProvider, eraser);
        auto facility = std::make_shared<RecordingNotificationFacility>();
        if (c.broken == Broken::notifications)
            facility->setCancelAllFailure(u"no notification server"_s);
        container->overrideWith<NotificationService>(notificationServiceProvider, [&](state::ProviderContainer &) {
            return std::make_shared<NotificationService>(NotificationService::Dependencies{facility, dir.path(), {}});
        });
        container->overrideWith<SessionLogoutCoordinator>(sessionLogoutCoordinatorProvider,
                                                          sessionLogoutCoordinatorProvider.create);
        const state::Provider<Probe> first = probe(u"testFirstProbeProvider"_s, c.broken == Broken::disposal);
        const state::Provider<Probe> second = probe(u"testSecondProbeProvider"_s, false);
        // These have to be named objects: the declaration lasts as long as the object does, and an
        // unnamed temporary would withdraw it at the end of its own line. At the end of each pass
        // both probes are undeclared again.
        const state::TemporarySessionScoped firstDeclared(first);
        const state::TemporarySessionScoped secondDeclared(second);
        disposedProbes->clear();
        signIn();
        // Reading creates the instances. A provider that nobody has read would have nothing to
        // dispose.
        container->read(first);
        container->read(second);
        int laterTaskCalls = 0;
        auto &tasks = container->get(sessionTaskRegistryProvider);
        if (c.broken == Broken::sessionTask)
            tasks.registerTask([] { throw std::runtime_error("timer already gone"); });
        // Registered after the throwing task, so a count of 1 shows that the registry went on past
        // the failure.
        tasks.registerTask([&laterTaskCalls] { ++laterTaskCalls; });
        if (c.broken == Broken::storedSession)
            store->failOperations(InMemorySecureStore::Operation::remove, u"keychain locked"_s);

        EXPECT_EQ(runTask(container->get(sessionLogoutCoordinatorProvider).run(kelmor::testing::ownerOf(kStudent))), c.failedSteps);

        EXPECT_EQ(laterTaskCalls, 1);
        // The registry is emptied even when one of its tasks threw, so that task cannot run again
        // at the next logout.
        EXPECT_EQ(tasks.size(), 0);
        EXPECT_EQ(*disposedProbes, (QStringList{first.name, second.name}));
        // A provider whose disposal threw is removed from the container all the same.
        EXPECT_FALSE(container->exists(first));
        EXPECT_FALSE(client().hasSession()) << "no token stays in memory";
        EXPECT_EQ(eraser->erased, std::vector<qint64>{kStudent});
        EXPECT_EQ(facility->cancelAllCalls, 1);
        EXPECT_EQ(store->values().isEmpty(), c.broken != Broken::storedSession);
        EXPECT_EQ(prefs->keys(), (QStringList{u"settings_run_on_startup"_s, u"next_class_monitoring_revision"_s}))
            << "the legacy and Moodle keys go also when the stored session cannot";
        // The store belongs to the fixture, not to the pass: the refusal and the session it kept
        // back would otherwise reach the next case.
        store->clearFailures();
        store->setValues({});
    }
}

TEST(SessionScopedProvidersTest, TheLogoutOrderNamesEveryDeclaredProviderOnceAndNothingElse)
{
    QStringList declared;
    for (const state::SessionScopedDeclaration &declaration : state::sessionScopedDeclarations())
        declared << declaration.name;
    const QStringList order = SessionLogoutCoordinator::disposalOrder().all();
    // The two loops check both directions. This one finds a declared provider that is missing from
    // the logout order or stands there twice; the next finds a name in the order that is not
    // declared, or is declared more than once. std::as_const keeps the loop from detaching the Qt
    // list.
    for (const QString &name : std::as_const(declared))
        EXPECT_EQ(order.count(name), 1) << name.toStdString() << " is session-scoped: logout needs one place for it";
    for (const QString &name : order)
        EXPECT_EQ(declared.count(name), 1) << name.toStdString() << " in the logout order is not declared once";
}

TEST_F(AuthManagerTest, LogoutDisposesTheSessionsProvidersInOrderAndFamiliesWithEveryMember)
{
    TempAppDir dir;
    installSharedPrefs(*container, Preferences::open(dir.filePath(u"prefs.json"_s)).value());
    container->overrideWith<SessionLogoutCoordinator>(sessionLogoutCoordinatorProvider,
                                                      sessionLogoutCoordinatorProvider.create);
    // A family of this test's own, session-scoped while the test runs. The logout order
    // has no place for it, so it goes after the others (and the order test above would
    // fail for it).
    struct Course {
        int id = 0;
    };
    const state::ProviderFamily<Course, int> courseProvider{
        u"testCourseProvider"_s, [](state::ProviderContainer &, const int &id) { return std::make_shared<Course>(Course{id}); }};
    const state::TemporarySessionScoped declaration(courseProvider);

    signIn();
    // Member 7 is read before member 3, and the expected list has them in that order, so members
    // go in the order of their creation and not of their keys.
    container->read(courseProvider(7));
    container->read(courseProvider(3));
    // Read before tutorialProvider but expected after it in the list below: the place in the
    // logout order decides, not the order of creation.
    container->read(syncManagerProvider);
    container->read(tutorialProvider);
    container->read(serverReachabilityProvider);
    QStringList disposed;
    // The context object of the connection. Declared after the list, it is destroyed first and
    // cuts the connection, so the container's own teardown after the test cannot write to a list
    // that no longer exists.
    const QObject listening;
    QObject::connect(container.get(), &state::ProviderContainer::disposed, &listening,
                     [&disposed](const QString &name) { disposed << name; });

    // Without a notification facility there is nothing to cancel: every step succeeds.
    // The Moodle client is read by the logout itself (to clear its stored token), so it
    // and its metadata store go in their places too.
    EXPECT_EQ(runTask(container->get(sessionLogoutCoordinatorProvider).run(kelmor::testing::ownerOf(kStudent))), 0);
    EXPECT_EQ(disposed, (QStringList{u"tutorialProvider"_s, u"elearningApiClientProvider"_s,
                                     u"moodleMetadataStoreProvider"_s, u"syncManagerProvider"_s,
                                     u"testCourseProvider(7)"_s, u"testCourseProvider(3)"_s}));
    EXPECT_TRUE(container->exists(serverReachabilityProvider)) << "what belongs to the installation stays";
    EXPECT_FALSE(client().hasSession());
}
