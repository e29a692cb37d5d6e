// The Kelmor program: creates the application and its one window, loads the application
// module from the "data" directory beside the program and runs until the window is gone.

#include "host_signals.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/view_controller.h>

#include <QApplication>
#include <QDir>
#include <QQuickWindow>

namespace {

void silentMessageHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

// Closing the window destroys it.
class CloseToDestroy : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            watched->deleteLater();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 854;

} // namespace

int main(int argc, char *argv[])
{
    // Nothing the process says reaches the console; the module installs its own printer.
    qInstallMessageHandler(silentMessageHandler);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Kelmor"));
    QApplication::setOrganizationName(QStringLiteral("Kelmor"));

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();

    kelmor::engine::EngineProject project = kelmor::engine::EngineProject::fromDataDirectory(
        QDir(QApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("data")));
    project.entrypointArguments = arguments;

    kelmor::engine::ViewController controller(kWindowWidth, kWindowHeight, project);
    kelmor::engine::Engine *engine = controller.engine();
    QQuickWindow *window = controller.view();
    if (!engine || !window)
        return -1;

    // Closing the window destroys it, and the program ends with it.
    window->installEventFilter(new CloseToDestroy(window));
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
    engine->onFirstFrame(window, [window]() { window->show(); });

    QString error;
    if (!engine->run(&error))
        return -1;

    // A termination request closes the window like the user would.
    kelmor::host::onTerminationRequest([window = QPointer<QQuickWindow>(window)]() {
        if (window)
            window->deleteLater();
    });

    return QApplication::exec();
}
