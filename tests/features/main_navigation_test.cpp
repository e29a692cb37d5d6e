// The root view and the main navigation screen offscreen, with the sign-in decided
// against the fake university API, the payload routing, the session end, the teacher
// side's deferral and the window and tray handling over recording platform services.

#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "app_sections.h"
#include "shell/main_navigation_controller.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/navigation/section_registry.h"
#include "core/network/ardenta_api_client.h"
#include "core/services/notification_service.h"
#include "features/elearning/messenger/chat_controller.h"
#include "features/elearning/messenger/messenger_polling_service.h"
#include "features/timetable/next_class_notification_service.h"
#include "core/startup/app_startup.h"
#include "core/state/core_providers.h"
#include "core/state/notification_payload.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/object_store.h"
#include "core/lifecycle/pending_saves.h"
#include "core/sync/sync_manager.h"
#include "core/theme/kelm_motion.h"
#include "features/auth/login_controller.h"
#include "features/settings/settings_state.h"
#include "features/settings/settings_notifier.h"
#include "features/settings/settings_repository.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "features/tutorial/tutorial_notifier.h"
#include "shell/nav_shell_controller.h"
#include "support/fake_scheduler.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/recording_notifications.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "support/watching_animation_driver.h"
#include "core/navigation/teacher_entry_opener.h"
#include "teacher_app/presentation/workspace/teacher_notification_navigation.h"
#include "support/demo_student.h"

#include <kelmor/engine/tray_service.h>
#include <kelmor/engine/window_service.h>

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVariantAnimation>

#include <stdexcept>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::drainEvents;
using kelmor::testing::QmlHarness;
using kelmor::testing::WatchingAnimationDriver;
using kelmor::testing::runTask;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kLooks;
using kelmor::testing::Look;

ThemeMode themeModeOf(const Look &look)
{
    return look.dark ? ThemeMode::Dark : ThemeMode::Light;
}

QSize sizeOf(const Look &look)
{
    return {look.width, look.height};
}

using kelmor::testing::kLogin;
using kelmor::testing::kPassword;
// Nothing listens there: every request is refused.
const QUrl kUnreachable(u"http://127.0.0.2:1"_s);

// The window as the screen drives it.
class RecordingWindow final : public engine::WindowService {
public:
    QStringList calls;
    bool visible = true;
    bool maximized = false;
    std::function<void()> closeHandler;

    void show() override { calls << u"show"_s, visible = true; }
    void hide() override { calls << u"hide"_s, visible = false; }
    void focus() override { calls << u"focus"_s; }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return false; }
    bool isMaximized() const override { return maximized; }
    void minimize() override { calls << u"minimize"_s; }
    void maximize() override { calls << u"maximize"_s, maximized = true; }
    void unmaximize() override { calls << u"unmaximize"_s, maximized = false; }
    void restoreNormalState() override { calls << u"restoreNormalState"_s; }
    void centerOnCursorScreen() override { calls << u"center"_s; }
    void startDragging() override { calls << u"drag"_s; }
    void requestClose() override
    {
        calls << u"requestClose"_s;
        if (closeHandler)
            closeHandler();
    }
    void setTitle(const QString &) override {}
    void setSize(QSize) override {}
    void setPosition(QPoint) override {}
    void setTitleBarHidden(bool) override {}
    void setPreventClose(bool) override {}
    void setCloseRequestHandler(std::function<void()> handler) override { closeHandler = std::move(handler); }
    void destroy() override
    {
        calls << u"destroy"_s;
        if (onDestroy)
            onDestroy();
    }
    std::function<void()> onDestroy;
    void requestExit() override
    {
        calls << u"requestExit"_s;
        if (exitHandler)
            exitHandler();
    }
    void setExitRequestHandler(std::function<void()> handler) override { exitHandler = std::move(handler); }
    std::function<void()> exitHandler;
};

class RecordingTray final : public engine::TrayService {
public:
    bool available = true;
    QList<MenuItem> menu;
    std::function<void(const QString &)> itemHandler;
    std::function<void()> activationHandler;
    std::function<void()> menuRequestHandler;

    bool isAvailable() const override { return available; }
    void setIcon(const QString &) override {}
    void setToolTip(const QString &) override {}
    void setMenu(const QList<MenuItem> &items) override { menu = items; }
    void setMenuItemHandler(std::function<void(const QString &)> handler) override { itemHandler = std::move(handler); }
    void setActivationHandler(std::function<void()> handler) override { activationHandler = std::move(handler); }
    void setMenuRequestHandler(std::function<void()> handler) override { menuRequestHandler = std::move(handler); }
    void show() override {}
    void hide() override {}
};

class CountingSync final : public SyncManager {
public:
    int runs = 0;
    QCoro::Task<> syncAllInBackground() override
    {
        ++runs;
        co_return;
    }
};

class CountingPolling final : public MessengerPollingService {
public:
    CountingPolling()
        : MessengerPollingService(nullptr)
    {
    }
    int starts = 0;
    void startPolling() override { ++starts; }
};

class RecordingReminders final : public NextClassNotificationService {
public:
    RecordingReminders()
        : NextClassNotificationService({})
    {
    }
    std::vector<std::optional<qint64>> monitored;
    QCoro::Task<> startMonitoring(std::optional<OwnerId> studentId) override
    {
        monitored.push_back(kelmor::testing::idOf(studentId));
        co_return;
    }
};

class MainNavigationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ArdentaFake::install(service);
        ASSERT_TRUE(service.start());
    }

    void TearDown() override
    {
        closeRun();
        // A test that gave the stores a data directory of its own hands the shared one back,
        // whatever it met: the tests after it must not write into a removed folder.
        if (ownData) {
            if (auto open = storage::ObjectStore::instance(u"default"_s))
                open->close();
            setAppDirectoryRoots(std::nullopt);
            ownData.reset();
        }
    }

    // The stores' data directory becomes a new empty one of this test's own.
    kelmor::testing::TempAppDir &useOwnDataDirectory()
    {
        if (auto open = storage::ObjectStore::instance(u"default"_s))
            open->close();
        ownData = std::make_unique<kelmor::testing::TempAppDir>();
        setAppDirectoryRoots(AppDirectoryRoots{ownData->filePath(u"data"_s), ownData->filePath(u"support"_s),
                                               ownData->filePath(u"tmp"_s)});
        return *ownData;
    }

    QUrl server() const { return kelmor::testing::addressOf(service); }

    // Signs the demo student in once, so that the next run finds what "remember" keeps.
    void storeSignedInStudent()
    {
        newContainer(server());
        ASSERT_TRUE(runTask(container->read(authManagerNotifierProvider)->login(kLogin, kPassword, true)));
        closeRun();
    }

    void newContainer(const QUrl &ardenta)
    {
        sharedPrefs = kelmor::testing::openPreferences(prefsDir.filePath(u"prefs.json"_s));
        ASSERT_TRUE(sharedPrefs);
        container = kelmor::testing::makeContainer({.ardenta = ardenta,
                                                    .scheduler = scheduler,
                                                    .secureStore = store,
                                                    .preferences = sharedPrefs,
                                                    .logoutWithoutSteps = true});
        container->overrideWithValue<engine::NotificationFacility>(notificationFacilityProvider, notifications);
        container->overrideWithValue<SyncManager>(syncManagerProvider, sync);
        container->overrideWithValue<MessengerPollingService>(messengerPollingServiceProvider, polling);
        container->overrideWithValue<NextClassNotificationService>(nextClassNotificationServiceProvider, reminders);
    }

    // A new start of the application: the root view with the main screen once the store
    // is open, the sign-in check after its first frame.
    // `pages` false holds the root view's pages back, as the entry point does until the
    // first frame is drawn.
    void newRun(const QUrl &ardenta, const std::function<void()> &beforeStart = {}, QSize size = {480, 854},
                bool pages = true)
    {
        closeRun();
        newContainer(ardenta);
        if (beforeStart)
            beforeStart();
        harness = std::make_unique<kelmor::testing::QmlHarness>(
            size.width(), size.height(), window->visible ? QmlHarness::Window::shown : QmlHarness::Window::hidden);
        installAppImageProviders(harness->engine(), *container);
        const std::shared_ptr<AppDatabase> database = container->read(appDatabaseProvider);
        database->build();
        ASSERT_TRUE(runTask(database->future()) || damagedStore) << "the store opens";
        controller = new MainNavigationController(*container, &harness->window(),
                                                  MainNavigationController::Desktop{window, tray}, container.get());
        QQuickItem *root = harness->load(
            u"KelmorApp.qml"_s,
            {{u"database"_s, QVariant::fromValue<QObject *>(database.get())},
             {u"settings"_s, QVariant::fromValue<QObject *>(container->read(settingsProvider).get())},
             {u"mainController"_s, QVariant::fromValue<QObject *>(state::cppOwned(controller.data()))},
             {u"pagesWanted"_s, pages}});
        ASSERT_NE(root, nullptr) << harness->errors();
        navigator = container->read(navigatorProvider);
        if (!pages)
            return;
        navigator->attach(harness->find(u"rootStack"_s));
        settle();
    }

    // Before a start: the look's settings.
    std::function<void()> chooseLook(const Look &look)
    {
        return [this, look]() {
            SettingsNotifier &settings = container->get(settingsProvider);
            ASSERT_TRUE(runTask(settings.set(setting::themeMode, themeModeOf(look))));
            ASSERT_TRUE(runTask(settings.set(setting::isFalloutTheme, look.terminal)));
        };
    }

    void closeRun()
    {
        harness.reset();
        navigator.reset();
        container.reset();
        drainEvents();
    }

    // Frames drawn (while the window is shown) and everything queued behind them done.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            if (harness->window().isVisible())
                (void)harness->grab();
            drainEvents();
        }
    }

    // Runs the loop until `done` holds (a reply from the fake server is on its way).
    void waitFor(const std::function<bool()> &done)
    {
        EXPECT_TRUE(kelmor::testing::runUntil(done));
        settle();
    }

    LoginController *loginController()
    {
        QQuickItem *page = harness->find(u"loginScreen"_s);
        return page ? page->property("controller").value<LoginController *>() : nullptr;
    }

    void signInOnScreen()
    {
        LoginController *login = loginController();
        ASSERT_NE(login, nullptr);
        harness->find(u"loginField"_s)->setProperty("text", kLogin);
        harness->find(u"passwordField"_s)->setProperty("text", kPassword);
        QMetaObject::invokeMethod(harness->find(u"signInButton"_s), "clicked");
        runTask(login->settled());
        settle();
    }

    bool dialogShown()
    {
        auto *dialog = harness->root()->findChild<QObject *>(u"retryDialog"_s);
        return controller->isRetryDialogVisible() && dialog && dialog->property("visible").toBool();
    }
    AuthManagerNotifier &auth() { return container->get(authManagerNotifierProvider); }
    NotificationPayloadHolder &payloads() { return container->get(notificationPayloadProvider); }

    FakeService service{"ardenta", "127.0.0.2"};
    kelmor::testing::TempAppDir prefsDir;
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    std::shared_ptr<kelmor::testing::RecordingNotificationFacility> notifications =
        std::make_shared<kelmor::testing::RecordingNotificationFacility>();
    std::shared_ptr<CountingSync> sync = std::make_shared<CountingSync>();
    std::shared_ptr<CountingPolling> polling = std::make_shared<CountingPolling>();
    std::shared_ptr<RecordingReminders> reminders = std::make_shared<RecordingReminders>();
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
    std::shared_ptr<Preferences> sharedPrefs;
    bool damagedStore = false; // the run starts over a store that cannot be read
    std::unique_ptr<kelmor::testing::TempAppDir> ownData; // see useOwnDataDirectory
    std::unique_ptr<state::ProviderContainer> container;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    std::shared_ptr<Navigator> navigator;
    QPointer<MainNavigationController> controller;
};

} // namespace

TEST(StartupRulesTest, OnlyTheExactSwitchStartsInTheTray)
{
    const struct {
        QStringList arguments;
        QStringList process;
        bool hidden;
    } cases[] = {
        {{u"--kelmor-hide-to-tray"_s}, {}, true},
        {{u"--other"_s, u"--kelmor-hide-to-tray"_s}, {}, true},
        {{}, {u"/opt/kelmor/Kelmor"_s, u"--kelmor-hide-to-tray"_s}, true},
        {{u"--KELMOR-HIDE-TO-TRAY"_s}, {}, false},
        {{u"--kelmor-hide-to-tray=1"_s}, {}, false},
        {{u" --kelmor-hide-to-tray"_s}, {u"x--kelmor-hide-to-tray"_s}, false},
        {{}, {}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shouldStartHiddenToTray(c.arguments, c.process), c.hidden) << c.arguments.join(u'|') << c.process.join(u'|');
}

TEST(StartupRulesTest, StartupTasksStartInOrderAndAFailingOneStopsNothing)
{
    QStringList log;
    QStringList failures;
    async::setUnhandledFailureHook([&](const QString &label, const QString &what) { failures << label + u": "_s + what; });
    async::Deferred<void> gate;
    runStartupTasks({
        [&]() -> QCoro::Task<> { log << u"throws at once"_s; throw std::runtime_error("broken"); },
        [&, gate]() -> QCoro::Task<> {
            log << u"waits"_s;
            co_await gate;
            log << u"throws later"_s;
            throw std::runtime_error("broken later");
        },
        [&]() -> QCoro::Task<> {
            log << u"runs"_s;
            co_return;
        },
    });
    EXPECT_EQ(log, (QStringList{u"throws at once"_s, u"waits"_s, u"runs"_s})) << "started one after the other";
    gate.complete();
    drainEvents();
    EXPECT_EQ(log.last(), u"throws later"_s);
    async::setUnhandledFailureHook({});
    EXPECT_EQ(failures, (QStringList{u"Startup task 1: broken"_s, u"Startup task 2: broken later"_s}));
}

TEST_F(MainNavigationTest, WithNothingStoredTheLoginFollowsAndASignInStartsTheStudentsWork)
{
    newRun(server());
    ASSERT_NE(loginController(), nullptr) << "the login screen is up";
    EXPECT_TRUE(controller->isCheckingAuth());
    EXPECT_EQ(sync->runs, 0);

    signInOnScreen();
    EXPECT_FALSE(controller->isCheckingAuth());
    EXPECT_NE(harness->find(u"navShell"_s), nullptr) << "the shell is shown";
    EXPECT_EQ(sync->runs, 1);
    EXPECT_EQ(polling->starts, 1);
    EXPECT_TRUE(notifications->initialized);
    EXPECT_EQ(reminders->monitored.back(), std::optional<qint64>(48213)) << "reminders follow the signed-in student";
}

TEST_F(MainNavigationTest, AStoredOwnerShowsTheShellAtOnceWhateverTheNetworkSays)
{
    storeSignedInStudent();
    // A day later the stored token has expired.
    scheduler->advanceBy(std::chrono::hours(24));
    for (const bool reachable : {false, true}) {
        SCOPED_TRACE(reachable ? "server up" : "server down");
        sync->runs = 0;
        newRun(reachable ? server() : kUnreachable);
        EXPECT_FALSE(controller->isCheckingAuth());
        waitFor([&]() { return auth().state().status != AuthStatus::loading; });
        EXPECT_EQ(loginController(), nullptr);
        EXPECT_FALSE(dialogShown());
        EXPECT_EQ(auth().state().status, reachable ? AuthStatus::authenticated : AuthStatus::offline);
        EXPECT_EQ(sync->runs, reachable ? 1 : 0) << "sync only after a restored session";
    }
}

// A start that makes the store finds nobody's data, so nobody stayed signed in: what an
// earlier installation left in the keychain is not read, and the login comes at once,
// even where a restore would have met a network failure.
TEST_F(MainNavigationTest, AStartThatMakesTheStoreAsksForTheLoginWithoutTheKeychain)
{
    // A data directory of its own, with no store in it yet.
    useOwnDataDirectory();
    runTask(store->write(ardenta_keys::login, kLogin));
    runTask(store->write(ardenta_keys::password, kPassword));
    newRun(kUnreachable);
    ASSERT_NE(loginController(), nullptr) << "the login screen is up";
    EXPECT_FALSE(dialogShown());
    EXPECT_TRUE(auth().state().errorText().isEmpty()) << "no restore was tried: " << auth().state().errorText();
    EXPECT_TRUE(controller->isCheckingAuth());

    // The next start finds the store the first one made, and the note it left: the keychain
    // holds nothing of this installation's, so it is not read.
    EXPECT_EQ(sharedPrefs->getBool(ardenta_keys::keychainInUse), false);
    const int reads = store->reads();
    newRun(kUnreachable);
    waitFor([&]() { return controller->isRetryDialogVisible() || loginController() != nullptr; });
    EXPECT_FALSE(dialogShown());
    EXPECT_EQ(store->reads(), reads);

    // Without the note (a store older than it), what the keychain holds counts.
    runTask(sharedPrefs->remove(ardenta_keys::keychainInUse));
    newRun(kUnreachable);
    waitFor([&]() { return controller->isRetryDialogVisible() || loginController() != nullptr; });
    EXPECT_TRUE(dialogShown()) << "the remembered details were tried";
}

// On a start that makes the store the root view shows the login itself once its first frame
// is drawn, before its pages (Qt Quick Controls, the main screen) are made. When they come,
// the main screen's decision keeps that login: no second one, nothing typed lost, the
// keyboard stays in it. The teacher's entry covers it while open, and a sign-in on it
// shows the shell.
TEST_F(MainNavigationTest, AFirstStartShowsTheLoginBeforeThePagesAndKeepsItWhenTheyCome)
{
    useOwnDataDirectory();
    // The teacher side is not part of this test: its opener shows a cover page.
    newRun(server(), [this]() {
        container->read(navigatorProvider)
            ->registerRoute(u"cover"_s, QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/CoverPage.qml")));
        container->overrideWithValue(teacherEntryOpenerProvider,
                                     std::make_shared<TeacherEntryOpener>(TeacherEntryOpener{[](state::ProviderContainer &c) {
                                         return c.read(navigatorProvider)->push(u"cover"_s);
                                     }}));
    }, {480, 854}, false);
    controller->openStartLogin();
    settle();
    ASSERT_EQ(harness->find(u"rootPages"_s), nullptr) << "the pages are not made yet";
    QQuickItem *startLogin = harness->find(u"startLoginLoader"_s);
    ASSERT_NE(startLogin, nullptr);
    ASSERT_NE(loginController(), nullptr) << "the login is up before the pages";
    QQuickItem *field = harness->find(u"loginField"_s);
    EXPECT_TRUE(field->hasActiveFocus());
    field->setProperty("text", u"sokolova"_s);

    harness->root()->setProperty("pagesWanted", true);
    ASSERT_NE(harness->find(u"rootStack"_s), nullptr);
    navigator->attach(harness->find(u"rootStack"_s));
    settle();
    settle();
    EXPECT_TRUE(controller->isCheckingAuth());
    int logins = 0;
    for (QQuickItem *item : harness->root()->findChildren<QQuickItem *>())
        logins += item->objectName() == u"loginScreen"_s ? 1 : 0;
    EXPECT_EQ(logins, 1) << "the main screen waits for the login that is up";
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_EQ(harness->find(u"loginField"_s), field);
    EXPECT_EQ(field->property("text").toString(), u"sokolova"_s);
    EXPECT_TRUE(field->hasActiveFocus()) << "the pages took the keyboard";

    loginController()->openTeacherWorkspace();
    settle();
    EXPECT_EQ(navigator->currentRoute(), u"cover"_s);
    EXPECT_FALSE(startLogin->isVisible()) << "the teacher's entry covers the login";
    navigator->pop();
    settle();
    EXPECT_TRUE(startLogin->isVisible());
    EXPECT_TRUE(field->hasActiveFocus());

    signInOnScreen();
    EXPECT_FALSE(controller->isCheckingAuth());
    EXPECT_FALSE(startLogin->property("active").toBool());
    EXPECT_EQ(loginController(), nullptr);
    EXPECT_NE(harness->find(u"navShell"_s), nullptr) << "the shell is shown";
    EXPECT_EQ(sync->runs, 1);
}

// A start that finds a store shows the login before the pages only when the keychain holds
// nothing to sign in with; a remembered student is left to the main screen's decision,
// which shows the shell.
TEST_F(MainNavigationTest, ALaterStartShowsTheLoginEarlyOnlyWhenTheKeychainHoldsNothing)
{
    useOwnDataDirectory();
    newRun(server()); // the first start makes the store
    for (const bool remembered : {false, true}) {
        SCOPED_TRACE(remembered ? "a remembered student" : "nothing remembered");
        if (remembered)
            storeSignedInStudent();
        newRun(server(), {}, {480, 854}, false);
        const int reads = store->reads();
        controller->openStartLogin();
        QQuickItem *startLogin = harness->find(u"startLoginLoader"_s);
        if (!remembered) {
            waitFor([&]() { return loginController() != nullptr; });
            EXPECT_TRUE(startLogin->property("active").toBool()) << "the root view shows it before its pages";
            EXPECT_EQ(store->reads(), reads) << "the first start noted that the keychain holds nothing";
            continue;
        }
        harness->root()->setProperty("pagesWanted", true);
        navigator->attach(harness->find(u"rootStack"_s));
        waitFor([&]() { return !controller->isCheckingAuth(); });
        EXPECT_FALSE(startLogin->property("active").toBool());
        EXPECT_EQ(loginController(), nullptr);
        EXPECT_NE(harness->find(u"navShell"_s), nullptr);
    }
}

// A student who signs in on the root view's login before the pages come keeps that session:
// the main screen's decision, coming after, neither restores nor asks again, and the sign-in
// stays remembered.
TEST_F(MainNavigationTest, ASignInBeforeThePagesComeIsTheSessionTheyShow)
{
    useOwnDataDirectory();
    for (const bool firstStart : {true, false}) {
        SCOPED_TRACE(firstStart ? "a first start" : "a later start");
        newRun(server(), {}, {480, 854}, false);
        controller->openStartLogin();
        waitFor([&]() { return loginController() != nullptr; });
        signInOnScreen();
        EXPECT_EQ(loginController(), nullptr);
        harness->root()->setProperty("pagesWanted", true);
        navigator->attach(harness->find(u"rootStack"_s));
        waitFor([&]() { return !controller->isCheckingAuth(); });
        EXPECT_EQ(loginController(), nullptr) << "no second login";
        EXPECT_NE(harness->find(u"navShell"_s), nullptr);
        EXPECT_EQ(auth().state().status, AuthStatus::authenticated);
        EXPECT_EQ(store->values().value(ardenta_keys::studentId), u"48213"_s) << "remembered in the keychain";
        EXPECT_EQ(sync->runs, 1);
        sync->runs = 0;
        // The next start finds a store and a keychain emptied by a logout.
        runTask(auth().logout());
        store->setValues({});
    }
}

TEST_F(MainNavigationTest, StoredCredentialsWithoutOwnerRetryOnNetworkFailuresAndOtherwiseAskForTheLogin)
{
    // An earlier start made the store; remembered sign-in details without a remembered owner.
    newRun(server());
    closeRun();
    runTask(store->write(ardenta_keys::login, kLogin));
    runTask(store->write(ardenta_keys::password, kPassword));

    newRun(kUnreachable);
    const auto decided = [&]() { return controller->isRetryDialogVisible() || loginController() != nullptr; };
    waitFor(decided);
    EXPECT_TRUE(auth().state().errorText().contains(u"подключиться"_s)) << auth().state().errorText();
    EXPECT_TRUE(dialogShown()) << "a network failure offers the retry";
    EXPECT_EQ(loginController(), nullptr);
    EXPECT_TRUE(controller->isCheckingAuth());

    // The dialog follows the style and the window's size; KELMOR_SCREENSHOT_DIR keeps the pictures.
    SettingsNotifier &settings = container->get(settingsProvider);
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        chooseLook(look)();
        harness->window().resize(sizeOf(look));
        settle();
        EXPECT_TRUE(dialogShown());
        // The picture is taken once the dialog has faded in.
        waitFor([&]() { return harness->root()->findChild<QObject *>(u"retryDialog"_s)->property("opened").toBool(); });
        const QImage shot = harness->grab();
        ASSERT_FALSE(shot.isNull());
        kelmor::testing::keepScreenshot(shot, u"retry-dialog"_s, look);
    }
    ASSERT_TRUE(runTask(settings.set(setting::themeMode, ThemeMode::Light)));
    ASSERT_TRUE(runTask(settings.set(setting::isFalloutTheme, false)));
    harness->window().resize(480, 854);
    settle();

    int checks = 0;
    QObject::connect(&auth(), &AuthManagerNotifier::published, [&](const AuthState &, const AuthState &current) {
        checks += current.status == AuthStatus::loading;
    });
    QQuickItem *retry = harness->find(u"retryButton"_s);
    ASSERT_NE(retry, nullptr);
    // From the keyboard: the button has the focus as soon as the dialog is up.
    ASSERT_TRUE(retry->hasActiveFocus());
    QTest::keyClick(&harness->window(), Qt::Key_Space);
    EXPECT_FALSE(controller->isRetryDialogVisible()) << "the dialog closes first";
    waitFor(decided);
    EXPECT_EQ(checks, 1) << "Повторить runs the whole check again";
    EXPECT_TRUE(dialogShown());

    // Rejected credentials are no network failure: the login screen follows.
    runTask(store->write(ardenta_keys::password, u"changed"_s));
    newRun(server());
    waitFor(decided);
    EXPECT_FALSE(dialogShown());
    EXPECT_NE(loginController(), nullptr);
}

TEST_F(MainNavigationTest, PayloadsOpenTheirScreensOnlyWhenWellFormedAndAreClearedAfterwards)
{
    storeSignedInStudent();
    newRun(server());
    const struct {
        QString payload;
        QString route; // empty: nothing opens
        qint64 conversation;
    } cases[] = {
        {u"chat:42"_s, u"chat"_s, 42},
        {u"messenger"_s, u"messengerDashboard"_s, 0},
        {u"chat:"_s, {}, 0},
        {u"chat:x"_s, {}, 0},
        {u"chat:1:2"_s, {}, 0},
        {u"timetable:today"_s, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        navigator->popToFirst();
        payloads().set(c.payload);
        settle();
        EXPECT_EQ(navigator->currentRoute(), c.route);
        if (c.route == u"messengerDashboard"_s) {
            EXPECT_NE(harness->find(u"messengerDashboardScreen"_s), nullptr);
        }
        if (c.conversation != 0) {
            QQuickItem *page = harness->find(u"chatScreen"_s);
            ASSERT_NE(page, nullptr);
            const auto *chat = qobject_cast<ChatController *>(page->property("controller").value<QObject *>());
            ASSERT_NE(chat, nullptr);
            EXPECT_EQ(chat->requestedConversationId(), c.conversation);
        }
        EXPECT_EQ(payloads().value(), std::nullopt) << "cleared after the next frame";
    }

    // A tapped teacher reminder stays with the teacher side.
    notifications->tap(u"teacher:timetable"_s);
    notifications->tap(u"messenger"_s);
    EXPECT_EQ(payloads().value(), std::optional<QString>(u"messenger"_s));
}

TEST_F(MainNavigationTest, TwoSessionEndsGiveOneLoginAndATeacherRouteDefersIt)
{
    storeSignedInStudent();
    newRun(server());
    ASSERT_EQ(auth().state().status, AuthStatus::authenticated);

    runTask(auth().logout());
    runTask(auth().logout());
    settle();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(navigator->currentRoute(), u"login"_s);
    signInOnScreen();
    EXPECT_EQ(navigator->depth(), 0);

    // While a teacher route is open the session end waits, then its login follows once.
    TeacherNotificationNavigation &teacher = container->get(teacherNotificationNavigationProvider);
    const auto entry = teacher.registerRoute([] { return true; });
    runTask(auth().logout());
    settle();
    EXPECT_EQ(navigator->depth(), 0) << "nothing covers the teacher's route";
    entry->dispose();
    ASSERT_TRUE(teacher.receive(u"teacher:timetable"_s));
    settle();
    EXPECT_EQ(navigator->depth(), 0) << "a pending teacher reminder still has the user";
    const auto workspace = teacher.registerRoute([] { return true; }, true);
    ASSERT_TRUE(teacher.take(*workspace).has_value());
    settle();
    EXPECT_EQ(navigator->depth(), 0) << "the workspace still has the user";
    workspace->dispose();
    settle();
    EXPECT_EQ(navigator->currentRoute(), u"login"_s);
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(MainNavigationTest, AKeyboardUserFinishesTheTutorialOpensASectionSignsOutAndTypesTheNextLogin)
{
    newRun(server(), [&] { installAppSections(*container); });
    signInOnScreen();
    NavShellController *shell = controller->shell();
    ASSERT_NE(shell, nullptr);
    const QString startSection = shell->currentId();
    QQuickWindow &window = harness->window();
    window.requestActivate(); // the shortcuts are the active window's
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&window, k, modifiers);
        settle();
    };
    waitFor([&] { return shell->tutorialVisible(); });

    // While the tutorial shows, Tab and Shift+Tab go round its controls and the sections,
    // never into the dimmed page below.
    const auto tabRound = [&](Qt::Key move) {
        QStringList stops;
        for (int i = 0; i < 4; ++i) {
            key(move);
            QQuickItem *held = window.activeFocusItem();
            stops.append(held ? held->objectName() : u"(nothing)"_s);
        }
        return stops;
    };
    EXPECT_EQ(window.activeFocusItem(), harness->find(u"tutorialOpenPanel"_s));
    EXPECT_EQ(tabRound(Qt::Key_Tab), (QStringList{u"navKeys"_s, u"tutorialSkip"_s, u"tutorialOpenPanel"_s, u"navKeys"_s}));
    EXPECT_EQ(tabRound(Qt::Key_Backtab),
              (QStringList{u"tutorialOpenPanel"_s, u"tutorialSkip"_s, u"navKeys"_s, u"tutorialOpenPanel"_s}));

    // The tutorial: "Открыть облако", section editing, "Готово".
    key(Qt::Key_Return);
    EXPECT_EQ(shell->tutorialStep(), int(TutorialStep::longPress));
    EXPECT_EQ(tabRound(Qt::Key_Tab), (QStringList{u"tutorialSkip"_s, u"navKeys"_s, u"tutorialSkip"_s, u"navKeys"_s}));
    key(Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(shell->tutorialStep(), int(TutorialStep::drag));
    EXPECT_EQ(tabRound(Qt::Key_Tab), (QStringList{u"tutorialDone"_s, u"navKeys"_s, u"tutorialDone"_s, u"navKeys"_s}));
    EXPECT_EQ(tabRound(Qt::Key_Backtab), (QStringList{u"tutorialDone"_s, u"navKeys"_s, u"tutorialDone"_s, u"navKeys"_s}));
    key(Qt::Key_Tab);
    ASSERT_EQ(window.activeFocusItem(), harness->find(u"tutorialDone"_s));
    key(Qt::Key_Return);
    EXPECT_FALSE(shell->tutorialVisible());
    waitFor([&] { return !shell->panelOpen(); });

    // The fifth section of the bar is the settings.
    key(Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(shell->currentId(), u"settings"_s);
    QQuickItem *logout = harness->find(u"logoutRow"_s);
    ASSERT_NE(logout, nullptr);
    const QPointer<NavShellController> former(shell);
    const QPointer<QQuickItem> formerPage(logout);
    logout->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    QObject *dialog = harness->root()->findChild<QObject *>(u"savedCoursesLogoutDialog"_s);
    ASSERT_NE(dialog, nullptr);
    waitFor([&] { return dialog->property("opened").toBool(); });
    QQuickItem *leave = harness->find(u"logoutDialogLogout"_s);
    ASSERT_NE(leave, nullptr);
    leave->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    waitFor([&] { return loginController() != nullptr && navigator->currentRoute() == u"login"_s; });

    // The keyboard is in the login field: what is typed lands there.
    QQuickItem *loginField = harness->find(u"loginField"_s);
    ASSERT_NE(loginField, nullptr);
    EXPECT_TRUE(loginField->hasActiveFocus());
    for (const Qt::Key letter : {Qt::Key_S, Qt::Key_O, Qt::Key_K})
        QTest::keyClick(&window, letter);
    settle();
    EXPECT_EQ(loginField->property("text").toString(), u"sok"_s);

    // The next person to sign in gets a shell of their own on the start section: the one
    // who left took their open section, its page and its scroll along.
    EXPECT_EQ(controller->shell(), nullptr);
    signInOnScreen();
    waitFor([&] { return former.isNull() && formerPage.isNull(); });
    ASSERT_NE(controller->shell(), nullptr);
    EXPECT_EQ(controller->shell()->currentId(), startSection);
    EXPECT_NE(startSection, u"settings"_s);
    waitFor([&] { return harness->find(u"logoutRow"_s) == nullptr; });
}

TEST_F(MainNavigationTest, TheShellTheTimetableAndTheSettingsInEveryLook)
{
    storeSignedInStudent();
    const QString shots = qEnvironmentVariable("KELMOR_SCREENSHOT_DIR");
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        newRun(
            server(),
            [&] {
                chooseLook(look)();
                installAppSections(*container);
            },
            sizeOf(look));
        NavShellController *shell = controller->shell();
        ASSERT_NE(shell, nullptr);
        shell->skipTutorial();
        waitFor([&] { return !shell->tutorialVisible() && !shell->panelOpen(); });
        harness->window().requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&harness->window()));
        // Each picture once the panel and the pages' cross-fade have come to rest.
        const auto shoot = [&](const QString &name) {
            waitFor([&] {
                QQuickItem *panel = harness->find(u"navPanel"_s);
                const bool panelAtRest = !shell->panelOpen() || (panel && panel->opacity() == 1);
                return panelAtRest && harness->find(u"navBody"_s)->childItems().size() == 1;
            });
            const QImage shot = harness->grab();
            ASSERT_FALSE(shot.isNull());
            if (!shots.isEmpty())
                shot.save(QDir(shots).filePath(name + u"-"_s + QLatin1String(look.name) + u".png"_s));
        };

        // The cloud open from the keyboard, its place ringed: F6 brings the keyboard to
        // the sections from wherever it is (the first page may hold it already).
        harness->window().contentItem()->forceActiveFocus();
        QQuickItem *sections = harness->find(u"navKeys"_s);
        ASSERT_NE(sections, nullptr);
        if (!sections->hasActiveFocus())
            QTest::keyClick(&harness->window(), Qt::Key_F6);
        ASSERT_TRUE(sections->hasActiveFocus());
        QTest::keyClick(&harness->window(), Qt::Key_Up);
        QTest::keyClick(&harness->window(), Qt::Key_Right);
        waitFor([&] { return shell->panelOpen(); });
        shoot(u"shell-cloud"_s);
        QTest::keyClick(&harness->window(), Qt::Key_Escape);
        waitFor([&] { return !shell->panelOpen(); });

        shell->selectItem(u"timetable"_s);
        waitFor([&] { return harness->find(u"timetableScreen"_s) != nullptr; });
        for (int i = 0; i < 20; ++i)
            settle(); // the week's answer from the fake
        shoot(u"shell-timetable"_s);

        shell->selectItem(u"settings"_s);
        waitFor([&] { return harness->find(u"hideOnCloseSwitch"_s) != nullptr; });
        QQuickItem *row = harness->find(u"hideOnCloseSwitch"_s);
        ASSERT_NE(row, nullptr);
        row->forceActiveFocus(Qt::TabFocusReason);
        shoot(u"shell-settings"_s);
    }
}

TEST_F(MainNavigationTest, ClosingHidesIntoTheTrayOrEndsTheApplication)
{
    newRun(server());
    const struct {
        std::optional<bool> hideOnClose;
        bool trayAvailable;
        QString expected;
    } cases[] = {
        {std::nullopt, true, u"hide"_s},
        {true, true, u"hide"_s},
        {false, true, u"destroy"_s},
        {true, false, u"destroy"_s},
    };
    for (const auto &c : cases) {
        if (c.hideOnClose)
            ASSERT_TRUE(runTask(sharedPrefs->setBool(setting::hideToTrayOnClose.key, *c.hideOnClose)));
        else
            ASSERT_TRUE(runTask(sharedPrefs->remove(setting::hideToTrayOnClose.key)));
        tray->available = c.trayAvailable;
        window->calls.clear();
        window->requestClose();
        EXPECT_EQ(window->calls, (QStringList{u"requestClose"_s, c.expected}));
    }

    // The tray: a left click brings the window back; the items do their work.
    window->calls.clear();
    tray->activationHandler();
    EXPECT_EQ(window->calls, (QStringList{u"show"_s, u"focus"_s}));
    tray->itemHandler(u"timetable_today"_s);
    EXPECT_EQ(payloads().value(), std::optional<QString>(u"timetable:today"_s));
    tray->itemHandler(u"refresh_data"_s);
    EXPECT_EQ(sync->runs, 1);
    const bool autostart = container->get(settingsProvider).state().runOnStartup;
    tray->itemHandler(u"toggle_autostart"_s);
    waitFor([&]() { return container->get(settingsProvider).state().runOnStartup != autostart; });
    EXPECT_EQ(container->get(settingsProvider).state().runOnStartup, !autostart);
    window->calls.clear();
    tray->itemHandler(u"exit_app"_s);
    EXPECT_EQ(window->calls, (QStringList{u"destroy"_s}));
}

TEST_F(MainNavigationTest, ATerminationRequestStoresThePendingDraftsBeforeTheWindowGoes)
{
    newRun(server());
    // An editor's draft still waiting for its autosave: its flush writes to a real file.
    const QString path = sharedPrefs->filePath();
    const std::function<void()> unregister = container->read(pendingSavesProvider)->add([prefs = sharedPrefs]() -> QCoro::Task<> {
        co_await prefs->setString(u"draft"_s, u"Итог за семестр"_s);
    });
    std::optional<QString> onDiskAtDestroy;
    window->onDestroy = [&]() {
        auto reopened = Preferences::open(path);
        onDiskAtDestroy = reopened ? reopened.value()->getString(u"draft"_s) : std::nullopt;
    };
    window->calls.clear();
    // The signal handler of the host asks the window service to end the program.
    window->requestExit();
    waitFor([&]() { return window->calls.contains(u"destroy"_s); });
    EXPECT_EQ(window->calls, (QStringList{u"requestExit"_s, u"destroy"_s}));
    EXPECT_EQ(onDiskAtDestroy, std::optional<QString>(u"Итог за семестр"_s));
    unregister();
    window->onDestroy = nullptr;
}

TEST_F(MainNavigationTest, TheFirstFrameShowsTheFrameOnThePagesOwnBackground)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        newRun(server(), chooseLook(look), sizeOf(look), false);
        ASSERT_EQ(harness->find(u"rootPages"_s), nullptr);
        ASSERT_NE(harness->find(u"closeButton"_s), nullptr) << "the window's own frame";
        const QImage first = harness->grab();
        ASSERT_FALSE(first.isNull());
        kelmor::testing::keepScreenshot(first, u"first-frame"_s, look);

        harness->root()->setProperty("pagesWanted", true);
        ASSERT_NE(harness->find(u"rootStack"_s), nullptr);
        navigator->attach(harness->find(u"rootStack"_s));
        const QImage withPages = harness->grab();
        // Away from the progress ring in the middle, the pages change nothing: no flash of
        // another colour between the first frame and the next.
        const QSize size = sizeOf(look);
        for (const QPoint at : {QPoint(20, 200), QPoint(size.width() - 20, size.height() - 20), QPoint(size.width() / 2, 60)})
            EXPECT_EQ(QColor(first.pixel(at)), QColor(withPages.pixel(at))) << at.x() << ", " << at.y();
        settle();
    }
}

TEST_F(MainNavigationTest, TheTerminalStyleWrapsTheFrameWithoutLosingTheOpenPages)
{
    newRun(server());
    const QString placeholder = u"placeholder"_s;
    navigator->registerRoute(placeholder, modulePage(u"ComingLaterPage.qml"_s));
    navigator->push(placeholder);
    settle();
    QQuickItem *frame = harness->find(u"desktopFrame"_s);
    ASSERT_NE(frame, nullptr);
    const auto insideSkin = [&]() {
        for (QQuickItem *at = frame->parentItem(); at; at = at->parentItem()) {
            if (at->objectName() == u"terminalScreen")
                return true;
        }
        return false;
    };
    SettingsNotifier &settings = container->get(settingsProvider);
    QObject *root = harness->root();
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal on" : "terminal off");
        ASSERT_TRUE(runTask(settings.set(setting::isFalloutTheme, terminal)));
        settle();
        EXPECT_EQ(insideSkin(), terminal);
        EXPECT_EQ(root->property("dark").toBool(), terminal) << "the terminal style is dark whatever themeMode says";
        QObject *pages = harness->find(u"rootPages"_s);
        ASSERT_NE(pages, nullptr);
        EXPECT_EQ(pages->property("dark").toBool(), terminal) << "the pages' theme follows the root view";
        EXPECT_EQ(pages->property("terminal").toBool(), terminal);
        EXPECT_EQ(navigator->currentRoute(), placeholder) << "the navigator's pages stay";
        EXPECT_EQ(harness->find(u"desktopFrame"_s), frame) << "the frame is moved, not rebuilt";
    }
}


TEST_F(MainNavigationTest, AWindowStartedInTheTrayAnimatesNothingUntilItIsShown)
{
    // The driver notices a running animation, and that it stops again.
    WatchingAnimationDriver driver;
    QVariantAnimation probe;
    probe.setDuration(1000);
    probe.start();
    drainEvents();
    ASSERT_TRUE(driver.isRunning());
    driver.runFor(std::chrono::seconds(10));
    ASSERT_FALSE(driver.isRunning());

    // A remembered session, started hidden: the progress gives way to the shell and its
    // first-run tutorial, all in a window that has never been on screen.
    storeSignedInStudent();
    window->visible = false;
    newRun(server());
    waitFor([&]() {
        return auth().state().status == AuthStatus::authenticated && controller->shell()
               && controller->shell()->tutorialVisible();
    });
    NavShellController *shell = controller->shell();
    ASSERT_TRUE(shell && shell->tutorialVisible());
    driver.runFor(std::chrono::seconds(10));
    EXPECT_FALSE(driver.isRunning()) << "an animation waits for frames that never come";
    EXPECT_EQ(KelmFrameClock::tickingCount(), 0) << "the tutorial's hand moves in a hidden window";

    // Shown, the hand moves; hidden again, it stops.
    harness->window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&harness->window()));
    settle();
    EXPECT_GT(KelmFrameClock::tickingCount(), 0);
    shell->activateEditMode();
    settle();
    harness->window().hide();
    drainEvents();
    EXPECT_EQ(KelmFrameClock::tickingCount(), 0) << "edit mode wobbles in a hidden window";
}

TEST_F(MainNavigationTest, AFirstStartInTheTrayBlinksNoCaretUntilTheWindowIsShown)
{
    WatchingAnimationDriver driver;
    // Nothing stored: the login screen comes up in a window that has never been on screen.
    window->visible = false;
    newRun(server());
    ASSERT_NE(loginController(), nullptr) << "the login screen is up";
    QQuickItem *field = harness->find(u"loginField"_s);
    ASSERT_NE(field, nullptr);
    const auto blinking = [field]() {
        const QObject *blink = field->findChild<QObject *>(u"caretBlink"_s);
        return blink && blink->property("running").toBool();
    };
    EXPECT_FALSE(blinking()) << "the caret blinks in a hidden window";
    // What the screen's arrival set going comes to its end; nothing runs on.
    driver.runFor(std::chrono::seconds(1));
    EXPECT_FALSE(driver.isRunning()) << "an animation or timer runs in a hidden window";

    // Shown, the field has the keyboard and its caret blinks.
    harness->window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&harness->window()));
    settle();
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_TRUE(blinking());
}

TEST_F(MainNavigationTest, ADamagedStoreOffersOneWayOutAndTheLoginFollowsOnAFreshStore)
{
    // A store of its own, whose first bytes are overwritten.
    kelmor::testing::TempAppDir &dir = useOwnDataDirectory();
    const QByteArray damaged = QByteArray("not a database ").repeated(300);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"data"_s)));
    ASSERT_TRUE(dir.writeFile(u"data/default.sqlite"_s, damaged));
    damagedStore = true;

    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        newRun(server(), chooseLook(look), sizeOf(look));
        ASSERT_NE(harness->find(u"databaseErrorPage"_s), nullptr);
        // The pages are made in the style chosen before the start.
        EXPECT_EQ(harness->find(u"rootPages"_s)->property("dark").toBool(),
                  look.dark);
        EXPECT_EQ(harness->find(u"rootPages"_s)->property("terminal").toBool(), look.terminal);
        EXPECT_EQ(harness->find(u"databaseError"_s)->property("text").toString(), u"Ошибка базы данных"_s)
            << "no raw engine text";
        EXPECT_TRUE(harness->find(u"databaseDamagedText"_s)->isVisible());
        const QString note = harness->find(u"databaseAsideNote"_s)->property("text").toString();
        EXPECT_TRUE(note.contains(dir.filePath(u"data/default.sqlite"_s))) << note.toStdString();
        EXPECT_TRUE(note.contains(u"default.sqlite.damaged-"_s)) << note.toStdString();
        const QImage shot = harness->grab();
        ASSERT_FALSE(shot.isNull());
        kelmor::testing::keepScreenshot(shot, u"damaged-store"_s, look);
    }

    // The one action, from the keyboard: the file goes aside whole, a fresh store opens and
    // the sign-in follows.
    const QString aside = harness->find(u"databaseAsideNote"_s)->property("text").toString().section(u": "_s, -1);
    QQuickItem *button = harness->find(u"startAfreshButton"_s);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->hasActiveFocus());
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    waitFor([&]() { return loginController() != nullptr; });
    EXPECT_EQ(harness->find(u"databaseErrorPage"_s), nullptr);
    EXPECT_EQ(dir.readFile(u"data/"_s + QFileInfo(aside).fileName()), damaged);
    EXPECT_TRUE(container->get(appDatabaseProvider).store() != nullptr);
}
