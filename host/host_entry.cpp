#include "host_entry.h"

#include "host_signals.h"
#include "host_window.h"
#include "platform/autostart.h"
#include "platform/instance.h"
#include "platform/launch.h"
#include "platform/names.h"
#include "platform/process.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/engine_project.h>
#include <kelmor/engine/log_categories.h>
#include <kelmor/engine/window_service.h>

#include <QDir>
#include <QFontDatabase>
#include <QThreadPool>
#include <QQuickWindow>

#ifdef Q_OS_WIN
#include <QApplication>
#else
#include <QGuiApplication>
#endif

namespace kelmor::host {

namespace {

// The tray of Windows is Qt's QSystemTrayIcon, which needs Qt Widgets and their
// application object; elsewhere the program is a Qt Quick program alone.
#ifdef Q_OS_WIN
using HostApplication = QApplication;
#else
using HostApplication = QGuiApplication;
#endif

void silentMessageHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

unsigned activationTimeLimitMs()
{
#ifdef KELMOR_DEV_BUILD
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("KELMOR_ACTIVATION_TIME_LIMIT_MS", &ok);
    if (ok && limit > 0 && unsigned(limit) <= kActivationTimeLimitMs)
        return unsigned(limit);
#endif
    return kActivationTimeLimitMs;
}

QStringList toStringList(const std::vector<std::string> &utf8Texts)
{
    QStringList list;
    list.reserve(qsizetype(utf8Texts.size()));
    for (const std::string &text : utf8Texts)
        list.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
    return list;
}

int runHost(int argc, char **argv, const EngineSetup &prepareEngine)
{
    // Nothing the process says reaches a console; the module installs its own printer.
    qInstallMessageHandler(silentMessageHandler);

    const platform::SingleInstanceGuard guard;
    if (!guard.created()) {
        qCWarning(lcHost) << "the single-instance guard could not be created";
        return 1;
    }
    const bool startHidden = platform::hasHideToTraySwitch();
    if (guard.alreadyRunning())
        return platform::activateRunningInstance(kProductName, startHidden, activationTimeLimitMs()) ? 0 : 1;

    platform::removeLegacyAutostartEntry();
    platform::attachDebugConsoleWhenDebugged();
    platform::initializeComApartment();

    HostApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(QStringLiteral("Kelmor"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kelmor"));
    // The desktop entry the window belongs to ("kelmor.desktop"), for task bars that
    // group windows by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("kelmor"));
    // The system's font list (fontconfig's configuration and cache) is read on a worker
    // thread while the window is made and the module starts; the first text finds it.
    QThreadPool::globalInstance()->start([]() { QFontDatabase::families(); });

    engine::EngineProject project = engine::EngineProject::fromDataDirectory(
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("data")));
    // The module receives the process's own arguments, unchanged by Qt's option parsing.
    project.entrypointArguments = toStringList(platform::collectLaunchArguments());

    auto window = std::make_unique<HostWindow>(project, startHidden, prepareEngine);
    if (!window->createWindow(QString::fromUtf8(kProductName), QPoint(kWindowOriginX, kWindowOriginY),
                              QSize(kWindowWidth, kWindowHeight))) {
        qCWarning(lcHost) << "the window or the engine did not start";
        return 1;
    }
    // Without the endpoint the program still runs; second starts then give up with 1.
    window->listenForActivation();

    // Destroying the window ends the program.
    QObject::connect(window->window(), &QObject::destroyed, &app, &QCoreApplication::quit);
    // A termination request (SIGTERM, SIGINT) ends the program the way the tray's exit
    // item does: the module's exit handler stores the pending drafts, then destroys the
    // window. Without a window service the window goes at once.
    std::weak_ptr<engine::WindowService> windowService;
    if (engine::Engine *engine = window->engine())
        windowService = engine->services().get<engine::WindowService>();
    onTerminationRequest([windowService, view = QPointer<QQuickWindow>(window->window())]() {
        if (const auto service = windowService.lock())
            service->requestExit();
        else if (view)
            view->deleteLater();
    });

    QGuiApplication::exec();
    window.reset();
    platform::uninitializeComApartment();
    return 0;
}

} // namespace kelmor::host
