#include "app_entry.h"
#include "app_sections.h"
#include "app_sync_tasks.h"

#include "core/async/fire_and_forget.h"
#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "core/desktop/autostart_controller.h"
#include "core/desktop/freedesktop_notifications.h"
#include "core/desktop/tray_menu.h"
#include "core/desktop/window_controls.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/logging/log.h"
#include "core/logging/sensitive_data_redactor.h"
#include "shell/main_navigation_controller.h"
#include "core/navigation/navigator.h"
#include "core/navigation/section_registry.h"
#include "core/navigation/teacher_entry_opener.h"
#include "core/network/ardenta_api_client.h"
#include "core/platform/file_opener.h"
#include "core/platform/qml_open_files_dialog.h"
#include "core/platform/qml_save_path_dialog.h"
#include "core/platform/qt_texts.h"
#include "core/platform/url_launcher.h"
#include "core/services/notification_service.h"
#include "core/startup/app_startup.h"
#include "core/startup/root_pages.h"
#include "core/state/core_providers.h"
#include "core/state/provider_container.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/storage_space.h"
#include "core/storage/temp_file_pruner.h"
#include "core/time/qml_one_shot.h"
#include "core/utils/heap_policy.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/courses/saved_courses_controller.h"
#include "features/elearning/messenger/messenger_poll_source.h"
#include "features/offline_courses/offline_course_service.h"
#include "features/offline_courses/saved_course_catalog.h"
#include "features/settings/settings_notifier.h"
#include "features/settings/settings_repository.h"
#include "teacher_app/presentation/workspace/teacher_entry_controller.h"
#include "teacher_app/presentation/workspace/teacher_notification_host.h"

#include <kelmor/engine/developer_settings.h>
#include <kelmor/engine/engine.h>
#include <kelmor/engine/tray_service.h>
#include <kelmor/engine/url_opener.h>
#include <kelmor/engine/window_service.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace kelmor {

namespace {

constexpr QSize kWindowSize(480, 854);

// The window as it should appear once it is ready to show (the engine's first frame):
// our own title strip instead of the system's, the normal state at 480 × 854 centred
// under the cursor, and the title a second start looks for; then shown and focused,
// unless started in the tray. A window started in the tray is left as the host keeps
// it, so that a second start which asked for it meanwhile is not undone.
void prepareWindow(engine::Engine &engine, const std::shared_ptr<engine::WindowService> &window, bool hidden)
{
    engine.onFirstFrame(engine.rootItem(), [window, hidden]() {
        window->setTitleBarHidden(true);
        window->restoreNormalState();
        window->setSize(kWindowSize);
        window->centerOnCursorScreen();
        window->setTitle(QString::fromUtf16(kWindowTitle));
        if (!hidden) {
            window->show();
            window->focus();
        }
    });
}

QList<engine::TrayService::MenuItem> firstTrayMenu(std::shared_ptr<Preferences> prefs)
{
    return toTrayServiceItems(buildTrayMenu(SettingsRepository(prefs).get(setting::runOnStartup)));
}

} // namespace

int runApplication(engine::Engine &engine, const QStringList &arguments)
{
    configureSecureDebugLogging();
    // Freed memory stays with the process while it works and goes back once the loop rests.
    applyHeapPolicy();
    new HeapTrim(std::chrono::seconds(1), &engine);
    // Only a test's host hands these over; the shipped program never does.
    const auto developer = engine.services().get<engine::DeveloperSettings>();
    if (developer)
        showLogComponents(developer->logComponents);
    // Russian is the application's only language: dates, numbers and Qt's own texts
    // (context menus, standard dialogs) follow it.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    installQtTexts(&engine);
    engine.qmlEngine()->setUiLanguage(QStringLiteral("ru"));

    // The state container of the run, and the preferences it hands out as sharedPrefs.
    auto *container = new state::ProviderContainer(&engine);
    if (developer && !developer->endpointsFile.isEmpty())
        container->overrideWithValue(serviceEndpointsProvider, std::make_shared<ServiceEndpoints>(
                                                                   ServiceEndpoints::fromFileOrRelease(developer->endpointsFile)));
    auto prefs = Preferences::open(defaultPreferencesPath());
    if (!prefs) {
        // Going on would write defaults over settings that could not be read.
        qCWarning(lcApp) << "preferences failed to open:" << prefs.error().message;
        return 1;
    }
    const std::shared_ptr<Preferences> sharedPrefs = prefs.value();
    installSharedPrefs(*container, sharedPrefs);
    // Credentials live only in the platform's keychain, handed over by the engine.
    if (auto store = engine.services().get<engine::SecureStore>())
        container->overrideWithValue(secureStoreProvider, store);
    // Local notifications: the host's facility when it registered one (a test host
    // registers a fake), otherwise the desktop's own.
    if (!engine.services().has<engine::NotificationFacility>()) {
        if (auto platform = makePlatformNotificationFacility())
            engine.services().add<engine::NotificationFacility>(platform);
    }
    if (auto notifications = engine.services().get<engine::NotificationFacility>())
        container->overrideWithValue(notificationFacilityProvider, notifications);
    container->overrideWithValue(autostartControllerProvider, makePlatformAutostartController());
    // Free space as the host's storage channel reports it.
    container->overrideWithValue(storageSpaceProvider, std::make_shared<StorageSpace>(engine.messenger()));
    initSettingsRepository(*container, sharedPrefs);
    installAppSections(*container);
    // The one way into the teacher side: the login screen, the settings and the reminder
    // host open the entry screen through it.
    container->overrideWithValue(teacherEntryOpenerProvider,
                                 std::make_shared<TeacherEntryOpener>(TeacherEntryOpener{
                                     [](state::ProviderContainer &c) { return teacher::TeacherEntryController::open(c); }}));
    installAppSyncTasks(*container);
    // The sync run's Moodle step prepares the likely courses through the saved-course service.
    installMoodleMetadataSync(*container);
    container->overrideWithValue<SavePathDialog>(
        savePathDialogProvider, std::make_shared<QmlSavePathDialog>(engine.qmlEngine(), engine.window()));
    container->overrideWithValue<OpenFilesDialog>(
        openFilesDialogProvider, std::make_shared<QmlOpenFilesDialog>(engine.qmlEngine(), engine.window()));
    // Local files open with the system's handler through the engine's URL opener.
    container->overrideWithValue(fileOpenerProvider,
                                 std::make_shared<FileOpener>(engine.services().get<engine::UrlOpener>()));
    // Web addresses open in the system's browser through the same opener.
    container->overrideWithValue(urlLauncherProvider,
                                 std::make_shared<UrlLauncher>(engine.services().get<engine::UrlOpener>()));
    // QML's one-shot timers run on the application's scheduler.
    setQmlScheduler(*engine.qmlEngine(), container->read(schedulerProvider));
    // The messenger polling reads conversations through the Moodle messenger.
    installMoodleMessengerPollSource(*container);
    // The logout dialog counts the owner's saved courses.
    installSavedCoursesAccess(*container, [](state::ProviderContainer &c, bool startImport) {
        return SavedCoursesController::open(c, startImport);
    });
    installAppImageProviders(*engine.qmlEngine(), *container);

    const auto window = engine.services().get<engine::WindowService>();
    const auto tray = engine.services().get<engine::TrayService>();
    const bool hidden = shouldStartHiddenToTray(arguments, QCoreApplication::arguments());
    if (window) {
        prepareWindow(engine, window, hidden);
        // A close request becomes the main screen's close handling.
        window->setPreventClose(true);
    }
    // Shown whether or not a tray is there yet: a desktop's tray may come up later, and
    // asking would wait for it. Whether one shows the icon is asked when the window closes.
    if (tray) {
        tray->setIcon(QDir(engine.project().assetsDirectory).filePath(QStringLiteral("icons/app_icon.ico")));
        tray->setToolTip(QString::fromUtf16(kWindowTitle));
        tray->setMenu(firstTrayMenu(sharedPrefs));
        tray->show();
    }
    engine.onFirstFrame(container, [container, sharedPrefs]() {
        runStartupTasks({
            [container, sharedPrefs]() {
                return container->read(autostartControllerProvider)
                    ->configureDesktopStartup(SettingsRepository(sharedPrefs).getAutostartPlan());
            },
            [container]() { return pruneAppTempFilesOnStart(container->read(schedulerProvider)->now()); },
        });
    });

    // Foreground work follows the main window from here on.
    watchMainWindow(*container, engine.window());

    // The root view.
    const std::shared_ptr<AppDatabase> database = container->read(appDatabaseProvider);
    database->build();
    auto *controls = new WindowControls(window, container);
    auto *mainController = new MainNavigationController(
        *container, engine.window(), MainNavigationController::Desktop{window, tray}, container);
    QQmlComponent component(engine.qmlEngine(), QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/KelmorApp.qml")));
    if (!component.isReady()) { // creating from a broken component crashes in Qt 6.4
        qCWarning(lcApp) << "root view failed to load:" << component.errorString();
        return 1;
    }
    // In the terminal style the root view loads the skin around its frame. The loader
    // thread reads one file at a time: it compiles the skin before the pages, which would
    // otherwise hold the first frame up.
    if (container->read(settingsProvider)->state().isFalloutTheme)
        new QQmlComponent(engine.qmlEngine(), modulePage(QStringLiteral("TerminalSkin.qml")),
                          QQmlComponent::Asynchronous, container);
    // The pages (the root navigator and the screens in it) follow the first frame; the
    // QML engine's loader thread compiles the login screen (which the root view shows
    // itself on a first start, once its first frame is drawn), the pages, then the main
    // screen, while the root view is made and drawn.
    auto *pages = new RootPagesStarter(engine, {modulePage(QStringLiteral("MainNavigationScreen.qml"))}, container,
                                       {modulePage(QStringLiteral("LoginScreen.qml"))});
    QObject *created = component.createWithInitialProperties({
        {QStringLiteral("database"), QVariant::fromValue<QObject *>(database.get())},
        {QStringLiteral("settings"), QVariant::fromValue<QObject *>(container->read(settingsProvider).get())},
        {QStringLiteral("mainController"), QVariant::fromValue<QObject *>(state::cppOwned(mainController))},
        {QStringLiteral("windowControls"), QVariant::fromValue<QObject *>(state::cppOwned(controls))},
        {QStringLiteral("snackBars"), QVariant::fromValue<QObject *>(container->read(snackBarsProvider).get())},
        {QStringLiteral("pagesWanted"), false},
    });
    auto *root = qobject_cast<QQuickItem *>(created);
    if (!root) {
        qCWarning(lcApp) << "root view failed to load:" << component.errorString();
        delete created;
        return 1;
    }
    if (QQuickWindow *view = engine.window())
        view->setTitle(QString::fromUtf16(kWindowTitle));
    QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
    root->setParentItem(engine.rootItem());
    root->setParent(engine.rootItem());
    const std::shared_ptr<Navigator> navigator = container->read(navigatorProvider);
    QQuickWindow *view = engine.window();
    pages->start(root, container->read(schedulerProvider), [root, navigator, container, view]() {
        navigator->attach(root->findChild<QQuickItem *>(QStringLiteral("rootStack")));
        // Teacher reminders reach the teacher side from here on.
        (new TeacherNotificationHost(*container, view, container))->start();
    }, [mainController = QPointer<MainNavigationController>(mainController)]() {
        if (mainController)
            mainController->openStartLogin();
    });
    engine.setRootScene(root);
    return 0;
}

} // namespace kelmor

extern "C" Q_DECL_EXPORT int kelmor_app_main(kelmor::engine::Engine *engine,
                                             const QStringList *arguments)
{
    if (!engine)
        return 1;
    return kelmor::runApplication(*engine, arguments ? *arguments : QStringList{});
}
