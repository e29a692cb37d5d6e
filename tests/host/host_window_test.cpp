// The host window with the real application module: created hidden with the plug-ins
// and the storage channel, shown at the first frame unless started hidden, and brought
// to the front by activations.

#include "host_window.h"
#include "linked_module.h"
#include "native_plugins.h"
#include "on_demand_secure_store.h"
#include "platform/names.h"
#include "support/run_task.h"

#include <kelmor/engine/audio_service.h>
#include <kelmor/engine/disk_space_service.h>
#include <kelmor/engine/engine.h>
#include <kelmor/engine/screen_info.h>
#include <kelmor/engine/secure_store.h>
#include <kelmor/secure_storage/keychain_secure_store.h>
#include <kelmor/engine/store_native_library.h>
#include <kelmor/engine/tray_service.h>
#include <kelmor/engine/url_opener.h>
#include <kelmor/engine/view_controller.h>
#include <kelmor/engine/window_service.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QQuickWindow>
#include <QSignalSpy>

using namespace kelmor::engine;
using kelmor::host::HostWindow;

namespace {

EngineProject realProject()
{
    return kelmor::testing::linkedModuleProject();
}

std::unique_ptr<HostWindow> createHostWindow(bool startHidden)
{
    EngineProject project = realProject();
    // The module reads the same switch from its arguments.
    if (startHidden)
        project.entrypointArguments = {QStringLiteral("--kelmor-hide-to-tray")};
    auto host = std::make_unique<HostWindow>(project, startHidden);
    EXPECT_TRUE(host->createWindow(QString::fromUtf8(kelmor::host::kProductName), QPoint(80, 40), QSize(480, 854)));
    return host;
}

} // namespace

TEST(NativePluginsTest, EightPluginsRegisterInOrderAndHandTheirServicesToTheEngine)
{
    std::vector<std::string> names;
    for (const auto &plugin : kelmor::host::nativePluginRegistrations())
        names.emplace_back(plugin.name);
    EXPECT_EQ(names, (std::vector<std::string>{"AudioPlayerPlugin", "SpacegaugePluginCApi", "SecureStoragePlugin",
                                               "StoreNativeLibraryPlugin", "ScreenInfoPlugin", "TrayPlugin",
                                               "UrlOpenerPlugin", "WindowManagerPlugin"}));

    ViewController controller(480, 854, EngineProject{});
    Engine *engine = controller.engine();
    kelmor::host::registerNativePlugins(engine);
    EXPECT_NE(engine->services().get<AudioService>(), nullptr);
    EXPECT_NE(engine->services().get<DiskSpaceService>(), nullptr);
    EXPECT_NE(engine->services().get<ScreenInfo>(), nullptr);
    EXPECT_NE(engine->services().get<TrayService>(), nullptr);
    EXPECT_NE(engine->services().get<SecureStore>(), nullptr);
    EXPECT_NE(engine->services().get<UrlOpener>(), nullptr);
    EXPECT_NE(engine->services().get<WindowService>(), nullptr);
    EXPECT_TRUE(engine->messenger()->hasHandler(QStringLiteral("spacegauge")));

    const auto store = engine->services().get<StoreNativeLibrary>();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->version().startsWith(u'3'));
    // Secrets go to the platform keychain and nowhere else; its module is loaded on the
    // first operation, not at start-up (nothing is written here: a developer's real
    // keychain must stay untouched by tests).
    const auto onDemand = std::dynamic_pointer_cast<kelmor::host::OnDemandSecureStore>(
        engine->services().get<SecureStore>());
    ASSERT_NE(onDemand, nullptr);
    EXPECT_FALSE(onDemand->isLoaded());
    const auto *keychain = dynamic_cast<kelmor::secure_storage::KeychainSecureStore *>(onDemand->target());
    ASSERT_NE(keychain, nullptr);
    EXPECT_EQ(keychain->serviceName(), QStringLiteral("Kelmor"));

    const auto screens = engine->services().get<ScreenInfo>()->screens();
    ASSERT_FALSE(screens.isEmpty());
    EXPECT_EQ(std::count_if(screens.begin(), screens.end(), [](const ScreenDescription &s) { return s.primary; }), 1);
}

TEST(HostWindowTest, CreatedHiddenWithPluginsChannelAndTitle)
{
    auto host = createHostWindow(false);
    QQuickWindow *window = host->window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible()) << "hidden until the engine's first frame";
    EXPECT_EQ(window->title(), QStringLiteral("Кельмор"));
    EXPECT_EQ(window->size(), QSize(480, 854));
    EXPECT_EQ(window->position(), QPoint(80, 40));
    EXPECT_TRUE(window->icon().isNull()) << "the icon (image plug-ins) waits for the first frame";
    EXPECT_EQ(window->minimumSize(), QSize(360, 560));
    EXPECT_TRUE(host->engine()->messenger()->hasHandler(QStringLiteral("ru.kelmor.mobile/storage")));
    EXPECT_TRUE(host->engine()->messenger()->hasHandler(QStringLiteral("spacegauge")));
    EXPECT_NE(host->engine()->services().get<WindowService>(), nullptr);

    // A data directory without the module: the window cannot be created.
    HostWindow broken(EngineProject::fromDataDirectory(QStringLiteral("/nonexistent")), false);
    EXPECT_FALSE(broken.createWindow(QStringLiteral("Кельмор"), QPoint(80, 40), QSize(480, 854)));
}

TEST(HostWindowTest, FirstFrameAndActivationsShowTheWindowAsTheRulesSay)
{
    struct Case {
        const char *what;
        bool startHidden;
        bool activateBeforeFirstFrame;
        bool visibleAfterFirstFrame;
    };
    const Case cases[] = {
        {"normal start", false, false, true},
        {"hidden start", true, false, false},
        {"early activation, hidden start", true, true, true},
        {"early activation, normal start", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto host = createHostWindow(c.startHidden);
        QQuickWindow *window = host->window();
        ASSERT_NE(window, nullptr);
        if (c.activateBeforeFirstFrame) {
            host->activate();
            EXPECT_FALSE(window->isVisible()) << "an activation before the first frame only waits";
        }
        kelmor::testing::drainEvents();
        ASSERT_TRUE(host->engine()->firstFrameReported());
        EXPECT_EQ(window->isVisible(), c.visibleAfterFirstFrame);
        // The application's icon, not a generic one: at once for a hidden window, after its
        // first drawn frame for a shown one.
        EXPECT_TRUE(kelmor::testing::runUntil([window]() { return !window->icon().isNull(); }));

        // Afterwards every activation brings it to the front, also from minimised.
        window->hide();
        host->activate();
        EXPECT_TRUE(window->isVisible());
        window->showMinimized();
        host->activate();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);
    }
}

TEST(HostWindowTest, ClosingDestroysTheWindowUnlessTheModulePreventsIt)
{
    auto host = createHostWindow(false);
    kelmor::testing::drainEvents();
    QPointer<QQuickWindow> window = host->window();
    const auto service = host->engine()->services().get<WindowService>();
    ASSERT_NE(service, nullptr);

    int closeRequests = 0;
    service->setPreventClose(true);
    service->setCloseRequestHandler([&]() { ++closeRequests; });
    window->close();
    kelmor::testing::drainEvents();
    EXPECT_EQ(closeRequests, 1);
    ASSERT_FALSE(window.isNull());
    service->hide();
    EXPECT_FALSE(window->isVisible());
    service->focus();
    EXPECT_TRUE(window->isVisible());

    service->setPreventClose(false);
    QSignalSpy destroyed(window.data(), &QObject::destroyed);
    window->close();
    kelmor::testing::drainEvents();
    EXPECT_EQ(destroyed.count(), 1);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(closeRequests, 1);
    EXPECT_EQ(host->window(), nullptr);
}

// Showing the window from the tray or a notification: a minimised window comes back as
// it was before, a maximised one is not made normal.
TEST(HostWindowTest, ShowingRestoresOnlyAMinimisedWindow)
{
    struct Case {
        const char *what;
        Qt::WindowStates before;
        Qt::WindowStates after;
    };
    const Case cases[] = {
        {"normal", Qt::WindowNoState, Qt::WindowNoState},
        {"maximised", Qt::WindowMaximized, Qt::WindowMaximized},
        {"minimised", Qt::WindowMinimized, Qt::WindowNoState},
        {"minimised while maximised", Qt::WindowMinimized | Qt::WindowMaximized, Qt::WindowMaximized},
    };
    auto host = createHostWindow(false);
    kelmor::testing::drainEvents();
    QQuickWindow *window = host->window();
    const auto service = host->engine()->services().get<WindowService>();
    ASSERT_NE(service, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool hiddenFirst : {false, true}) {
            window->setWindowStates(c.before);
            window->setVisible(true); // show() would make it normal
            if (hiddenFirst)
                service->hide();
            kelmor::testing::drainEvents(); // the platform reports the state it applied
            ASSERT_EQ(window->windowStates(), c.before);
            service->show();
            service->focus();
            kelmor::testing::drainEvents();
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(window->windowStates(), c.after);
            EXPECT_EQ(service->isMaximized(), bool(c.after & Qt::WindowMaximized));
        }
        // A second start brings the window to the front by the same rule.
        window->setWindowStates(c.before);
        window->setVisible(true);
        service->hide();
        kelmor::testing::drainEvents();
        host->activate();
        kelmor::testing::drainEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowStates(), c.after) << "after a second start";
    }
}
