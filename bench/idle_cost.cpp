// What the running application costs while nobody uses it: wake-ups of the UI thread
// per second, the share of a core the whole process takes and the frames drawn per
// second, for a first start hidden in the tray on a fresh home (nobody signed in, so the
// login screen comes up unseen; a process of its own), then for a window started hidden
// in the tray with a remembered session (the progress gives way to the shell and its
// first-run tutorial unseen), then shown with the tutorial, the shell sitting idle, edit
// mode, the same in a window as large as the screen (Xvfb has no window manager to
// maximise it), the tutorial restarted from the settings, the window hidden in the tray
// again and the login screen.
//
//   bench/idle_cost.sh [seconds per phase, default 10] [build] [renderers] [looks]
//
// With KELMOR_WALK_MINUTES=<n> the signed-in part walks through the sections instead for n
// minutes and prints the resident set every minute.
//
// The program itself takes the seconds per phase and, optionally, the look to run in:
// "light", "dark" or "terminal" (left out: the settings' default, which follows the desktop).
//
// The script runs this program on a private Xvfb twice: with Qt Quick's OpenGL renderer
// on Mesa's software rasteriser (what virtual machines and remote desktops without a GPU
// get) and with Qt Quick's own software renderer. The application is the real module with
// its QML, started the way the host starts it, against the fake university API.
//
// Goals: 0 wake-ups per second hidden (the first start at the login included) and while
// the shell sits idle; the tutorial and edit mode under 10 % of a core at 480 × 854 and
// under 15 % in the large window, with the OpenGL renderer on the software rasteriser.

// The application headers name JSON values; they need the whole type here.
#include <nlohmann/json.hpp>

#include "app_entry.h"
#include "core/auth/auth_manager_notifier.h"
#include "support/in_memory_secure_store.h"
#include "core/config/service_endpoints.h"
#include "shell/main_navigation_controller.h"
#include "core/network/ardenta_api_client.h"
#include "core/state/core_providers.h"
#include "core/state/provider_container.h"
#include "core/storage/app_database_provider.h"
#include "features/settings/settings_notifier.h"
#include "features/tutorial/tutorial_notifier.h"
#include "shell/nav_shell_controller.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/view_controller.h>
#include <kelmor/engine/window_service.h>
#include <window_manager/window_manager_plugin.h>

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

using namespace kelmor;

namespace {

// Voluntary and involuntary context switches of one thread of this process: each time
// the thread stopped running, it had woken up before.
long long switchesOf(long long tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    long long total = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `seconds` with nothing of this program's own in it: a second
// thread waits out the time and then ends the loop.
void runFor(double seconds)
{
    QEventLoop loop;
    std::thread waiter([&loop, seconds]() {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    waiter.join();
}

// Runs the loop until `done` holds, looking again every 50 ms, for at most 30 s.
bool runUntil(const std::function<bool()> &done)
{
    for (int i = 0; i < 600 && !done(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

QCoro::Task<> drive(QCoro::Task<bool> task, std::optional<bool> *result, QEventLoop *loop)
{
    QCoro::Task<bool> running = std::move(task);
    result->emplace(co_await std::move(running));
    loop->quit();
}

// Runs the loop until the task is done.
bool await(QCoro::Task<bool> task)
{
    QEventLoop loop;
    std::optional<bool> result;
    QCoro::Task<> driving = drive(std::move(task), &result, &loop);
    if (!result)
        loop.exec();
    return *result;
}

QCoro::Task<bool> done(QCoro::Task<> task)
{
    QCoro::Task<> running = std::move(task);
    co_await std::move(running);
    co_return true;
}

// Opens the store (making it when none is there) and lets it go again.
QCoro::Task<bool> openStore()
{
    QCoro::Task<AppStoreResult> opening = openAppDatabase();
    const AppStoreResult opened = co_await std::move(opening);
    co_return bool(opened);
}

// Chooses the look the settings screen offers: the terminal skin, or the light or dark theme.
QCoro::Task<bool> chooseLook(SettingsNotifier &settings, QString look)
{
    if (look == QStringLiteral("terminal")) {
        QCoro::Task<PreferencesWrite> write = settings.set(setting::isFalloutTheme, true);
        co_await std::move(write);
        co_return true;
    }
    if (look != QStringLiteral("light") && look != QStringLiteral("dark"))
        co_return false;
    QCoro::Task<PreferencesWrite> write =
        settings.set(setting::themeMode, look == QStringLiteral("dark") ? ThemeMode::Dark : ThemeMode::Light);
    co_await std::move(write);
    co_return true;
}

std::atomic<long long> g_frames{0};

void measure(const char *phase, double seconds)
{
    const long long mainThread = getpid();
    runFor(2); // animations that were started (panel, fades) come to rest
    const long long framesBefore = g_frames.load();
    const long long before = switchesOf(mainThread);
    const double cpuBefore = cpuSeconds();
    runFor(seconds);
    const long long after = switchesOf(mainThread);
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("%-34s %10.1f %10.1f %10.1f\n", phase, double(after - before) / seconds, 100.0 * cpu / seconds,
                double(g_frames.load() - framesBefore) / seconds);
    std::fflush(stdout);
}

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// A student walking through the sections for `minutes`: the next section every second,
// the panel opened and closed with every round; the resident set printed every minute,
// after a rest of two seconds, so that a leak shows as a line that keeps rising.
int walk(NavShellController &shell, int minutes)
{
    QStringList sections;
    for (const QVariantList &items : {shell.barItems(), shell.panelItems()})
        for (const QVariant &item : items)
            sections << item.toMap().value(QStringLiteral("id")).toString();
    sections.removeAll(QString());
    if (sections.isEmpty())
        return 1;
    std::printf("%-8s %12s %10s\n", "minute", "resident MB", "sections");
    runFor(2);
    std::printf("%-8d %12.1f %10d\n", 0, residentMb(), 0);
    std::fflush(stdout);
    long long shown = 0;
    for (int minute = 1; minute <= minutes; ++minute) {
        for (int second = 0; second < 58; ++second) {
            shell.selectItem(sections.at(int(shown % sections.size())));
            if (++shown % sections.size() == 0) {
                shell.openPanel();
                runFor(0.5);
                shell.closePanel();
            }
            runFor(1);
        }
        runFor(2);
        std::printf("%-8d %12.1f %10lld\n", minute, residentMb(), shown);
        std::fflush(stdout);
    }
    return 0;
}

enum class IdleStart {
    freshLogin,       // nothing stored: the login screen, never shown
    rememberedShell,  // an earlier sign-in with "remember me": the shell and its tutorial
};

void printTableHead(QQuickWindow *window, const char *look)
{
    const bool softwareRenderer = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    std::printf("renderer: %s\n", softwareRenderer ? "Qt Quick software" : "Qt Quick OpenGL (RHI)");
    std::printf("look: %s\n", look ? look : "the settings' default");
    std::printf("%-34s %10s %10s %10s\n", "phase", "wakeups/s", "cpu %", "frames/s");
    std::fflush(stdout);
}

// One start of the application from the session's autostart entry (hidden in the tray)
// in a home of its own, and its phases.
int runIdleCost(int argc, char **argv, IdleStart start, double seconds, const char *look)
{
    // The run's preferences and store live in a directory of their own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());

    // The earlier sign-in below runs before the application installs its own printer.
    QLoggingCategory::setFilterRules(QStringLiteral("kelmor.*.debug=false"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    sandbox::FakeService ardenta{"ardenta", "127.0.0.2"};
    sandbox::ArdentaFake::install(ardenta);
    if (!ardenta.start()) {
        std::fprintf(stderr, "idle_cost: the fake university API did not start\n");
        return 1;
    }
    const QString endpoints = home.filePath(QStringLiteral("endpoints.json"));
    QFile file(endpoints);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QByteArray(R"({"ardenta": ")") + ardenta.baseUrl().c_str() + "\"}") <= 0)
        return 1;
    file.close();
    qputenv("KELMOR_ENDPOINTS", endpoints.toLocal8Bit());

    auto store = std::make_shared<InMemorySecureStore>();
    if (start == IdleStart::rememberedShell) {
        // An earlier run signed in with "remember me".
        state::ProviderContainer earlier;
        ServiceEndpoints addresses = ServiceEndpoints::releaseDefaults();
        addresses.ardenta = QUrl(QString::fromStdString(ardenta.baseUrl()));
        earlier.overrideWithValue(serviceEndpointsProvider, std::make_shared<ServiceEndpoints>(addresses));
        earlier.overrideWithValue<SecureStore>(secureStoreProvider, store);
        if (!await(earlier.get(authManagerNotifierProvider).login(QStringLiteral("sokolova.av"),
                                                                   QStringLiteral("kelmor-demo"), true))) {
            std::fprintf(stderr, "idle_cost: the sign-in failed\n");
            return 1;
        }
        // That run made the store; a start that makes it shows the login.
        if (!await(openStore())) {
            std::fprintf(stderr, "idle_cost: the store did not open\n");
            return 1;
        }
    }

    // Started from the session's autostart entry: hidden in the tray.
    engine::ViewController view(480, 854, engine::EngineProject{});
    engine::Engine *engine = view.engine();
    engine->services().add<engine::SecureStore>(store);
    WindowManagerPluginRegisterWithRegistrar(engine->registrarForPlugin(QString::fromLatin1(kWindowManagerPluginName)));
    if (runApplication(*engine, {QStringLiteral("--kelmor-hide-to-tray")}) != 0)
        return 1;
    QObject::connect(engine->window(), &QQuickWindow::frameSwapped, engine->window(), []() { ++g_frames; },
                     Qt::DirectConnection);
    QQuickItem *scene = engine->rootScene();
    auto *main = scene->property("mainController").value<MainNavigationController *>();
    auto *container = engine->findChild<state::ProviderContainer *>();
    const auto window = engine->services().get<engine::WindowService>();
    if (!main || !container || !window)
        return 1;

    if (start == IdleStart::freshLogin) {
        if (!runUntil([&]() { return scene->findChild<QQuickItem *>(QStringLiteral("loginField")) != nullptr; })) {
            std::fprintf(stderr, "idle_cost: the login screen did not come up\n");
            return 1;
        }
        if (look && !await(chooseLook(container->get(settingsProvider), QString::fromLatin1(look))))
            return 1;
        printTableHead(engine->window(), look);
        measure("hidden first start (login)", seconds);
        return 0;
    }

    if (!runUntil([&]() { return main->shell() && main->shell()->tutorialVisible(); })) {
        std::fprintf(stderr, "idle_cost: the shell did not come up with its tutorial\n");
        return 1;
    }
    if (look && !await(chooseLook(container->get(settingsProvider), QString::fromLatin1(look))))
        return 1;
    // The first start printed the table's head.
    measure("hidden start (shell, tutorial)", seconds);

    window->show();
    measure("shown: tutorial", seconds);

    main->shell()->skipTutorial();
    if (const int minutes = qEnvironmentVariableIntValue("KELMOR_WALK_MINUTES"); minutes > 0)
        return walk(*main->shell(), minutes);
    measure("shown: shell idle", seconds);

    main->shell()->activateEditMode();
    measure("shown: edit mode", seconds);

    main->shell()->closePanel();
    runFor(1);

    // The window as large as the screen, as a maximised one is.
    QQuickWindow *quickWindow = engine->window();
    const QRect normal = quickWindow->geometry();
    quickWindow->setGeometry(quickWindow->screen()->availableGeometry());
    container->get(tutorialProvider).restartTutorial();
    measure("large window: tutorial", seconds);
    main->shell()->skipTutorial();
    main->shell()->activateEditMode();
    measure("large window: edit mode", seconds);
    main->shell()->closePanel();
    runFor(1);
    quickWindow->setGeometry(normal);

    // The tutorial asked for again from the settings.
    main->shell()->selectItem(QStringLiteral("settings"));
    runFor(1);
    container->get(tutorialProvider).restartTutorial();
    measure("shown: tutorial from the settings", seconds);
    main->shell()->skipTutorial();
    runFor(1);

    window->hide();
    measure("hidden in the tray", seconds);

    // The user at the login form, away from the keyboard for a while.
    window->show();
    (void)await(done(container->get(authManagerNotifierProvider).logout()));
    window->focus();
    measure("shown: login screen, caret blinking", 5);
    runFor(5);
    measure("shown: login screen, caret resting", seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
    const char *look = argc > 2 ? argv[2] : nullptr;
    if (look && std::strcmp(look, "light") != 0 && std::strcmp(look, "dark") != 0 && std::strcmp(look, "terminal") != 0) {
        std::fprintf(stderr, "idle_cost: unknown look %s (light, dark or terminal)\n", look);
        return 1;
    }

    // The first start on a fresh home runs in a process of its own, before this one
    // starts anything: each start has its own application, store and fake service.
    std::fflush(stdout);
    const pid_t first = fork();
    if (first < 0)
        return 1;
    if (first == 0)
        return runIdleCost(argc, argv, IdleStart::freshLogin, seconds, look);
    int status = 0;
    if (waitpid(first, &status, 0) != first || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    return runIdleCost(argc, argv, IdleStart::rememberedShell, seconds, look);
}
