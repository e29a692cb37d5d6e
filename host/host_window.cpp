#include "host_window.h"

#include "native_plugins.h"
#include "platform/names.h"
#include "platform/title_bar.h"
#include "storage_channel.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/messenger.h>
#include <kelmor/engine/view_controller.h>

#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QQuickWindow>

#ifdef Q_OS_WIN
#include "platform/win32/host_window.h"
#else
#include "platform/posix/activation_server.h"
#endif

namespace kelmor::host {

#ifdef Q_OS_WIN
namespace {

// Qt owns the visible window and its class name, so a hidden window of the host's own
// class and title is what second starts find; it hands their activations and the
// system's theme changes to the Qt window.
class ActivationAnchor final : public platform::win32::Win32Window {
public:
    explicit ActivationAnchor(HostWindow *host)
        : m_host(host)
    {
    }

protected:
    LRESULT handleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override
    {
        const UINT activation = platform::win32::activationMessageId();
        if (activation != 0 && message == activation) {
            m_host->activate();
            return 0;
        }
        if (message == WM_DWMCOLORIZATIONCOLORCHANGED || message == WM_SETTINGCHANGE) {
            if (QQuickWindow *visible = m_host->window())
                platform::applyTitleBarTheme(reinterpret_cast<void *>(visible->winId()));
        }
        return Win32Window::handleWindowMessage(window, message, wparam, lparam);
    }

private:
    HostWindow *m_host;
};

} // namespace

struct HostWindow::ActivationReceiver {
    explicit ActivationReceiver(HostWindow *host)
        : anchor(host)
    {
    }
    ActivationAnchor anchor;
};
#else
struct HostWindow::ActivationReceiver {
    explicit ActivationReceiver(HostWindow *host)
        : server([host]() { host->activate(); })
    {
    }
    platform::posix::ActivationServer server;
};
#endif

HostWindow::HostWindow(engine::EngineProject project, bool startHidden,
                       std::function<void(engine::Engine &)> prepareEngine, QObject *parent)
    : QObject(parent)
    , m_project(std::move(project))
    , m_startHidden(startHidden)
    , m_prepareEngine(std::move(prepareEngine))
{
}

HostWindow::~HostWindow()
{
    m_activationReceiver.reset();
    destroyWindow();
}

bool HostWindow::createWindow(const QString &title, QPoint origin, QSize size)
{
    destroyWindow();
    m_controller = std::make_unique<engine::ViewController>(size.width(), size.height(), m_project);
    QQuickWindow *view = m_controller->view();
    if (!m_controller->engine() || !view)
        return false;
    view->setPosition(origin);
    view->setTitle(title);
    // It can be made smaller, down to a size the screens still fit into.
    view->setMinimumSize(QSize(kWindowMinimumWidth, kWindowMinimumHeight));
    applyTitleBarTheme();
    return onWindowCreated();
}

bool HostWindow::onWindowCreated()
{
    engine::Engine *engine = m_controller->engine();
    registerNativePlugins(engine);
    if (m_prepareEngine)
        m_prepareEngine(*engine);
    m_storageChannel =
        std::make_unique<engine::MethodChannel>(engine->messenger(), QString::fromLatin1(kStorageChannel));
    m_storageChannel->setMethodCallHandler(handleStorageMethodCall);
    engine->onFirstFrame(this, [this]() { onFirstFrame(); });
    if (!engine->run())
        return false;
    if (QQuickWindow *view = window())
        view->update();
    return true;
}

bool HostWindow::listenForActivation()
{
#ifdef Q_OS_WIN
    auto receiver = std::make_unique<ActivationReceiver>(this);
    std::wstring title;
    for (const QChar c : QString::fromUtf8(kProductName))
        title.push_back(wchar_t(c.unicode()));
    if (!receiver->anchor.createWindow(title, {kWindowOriginX, kWindowOriginY}, {kWindowWidth, kWindowHeight}))
        return false;
#else
    auto receiver = std::make_unique<ActivationReceiver>(this);
    if (!receiver->server.listen())
        return false;
#endif
    m_activationReceiver = std::move(receiver);
    return true;
}

void HostWindow::activate()
{
    apply(m_gate.activation());
}

void HostWindow::onFirstFrame()
{
    apply(m_gate.firstFrame(m_startHidden));
    setIconAfterFirstFrame();
}

void HostWindow::setIconAfterFirstFrame()
{
    // Reading the icon file loads the image format plug-ins; a window that is shown gets
    // its icon once its first frame is drawn, a hidden one at once.
    QQuickWindow *view = window();
    if (!view || !view->isVisible()) {
        setIcon();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        view, &QQuickWindow::frameSwapped, this,
        [this, connection]() {
            if (!*connection)
                return;
            disconnect(*connection);
            *connection = {};
            setIcon();
        },
        Qt::QueuedConnection);
}

void HostWindow::setIcon()
{
    // The window's (and the task bar's) icon. Read as the PNG it is, by Qt's own reader: a
    // reader allowed to guess (a QIcon or QPixmap made from the file name, even with the
    // format named) first asks every image format plug-in whether it reads the file, which
    // loads them all and the libraries they link (about 2 MB resident), for one picture.
    if (QQuickWindow *view = window()) {
        QImageReader reader(QDir(m_project.assetsDirectory).filePath(QStringLiteral("icons/app_icon.png")), "png");
        reader.setAutoDetectImageFormat(false);
        view->setIcon(QIcon(QPixmap::fromImage(reader.read())));
    }
}

void HostWindow::apply(platform::ActivationGate::Action action)
{
    QQuickWindow *view = window();
    if (!view)
        return;
    switch (action) {
    case platform::ActivationGate::Action::Show:
        view->showNormal();
        break;
    case platform::ActivationGate::Action::BringToFront:
        bringToFront();
        break;
    case platform::ActivationGate::Action::None:
        break;
    }
}

void HostWindow::bringToFront()
{
    // Only a minimised window is restored: show() and showNormal() would also make a
    // maximised window normal.
    QQuickWindow *view = window();
    if (view->windowStates() & Qt::WindowMinimized)
        view->setWindowStates(view->windowStates() & ~Qt::WindowMinimized);
    view->setVisible(true);
    view->raise();
    view->requestActivate();
}

void HostWindow::applyTitleBarTheme()
{
#ifdef Q_OS_WIN
    if (QQuickWindow *view = window())
        platform::applyTitleBarTheme(reinterpret_cast<void *>(view->winId()));
#endif
}

void HostWindow::destroyWindow()
{
    // The channel goes first, then the view controller, which shuts the engine down.
    if (m_storageChannel) {
        m_storageChannel->setMethodCallHandler(nullptr);
        m_storageChannel.reset();
    }
    m_controller.reset();
}

QQuickWindow *HostWindow::window() const
{
    return m_controller ? m_controller->view() : nullptr;
}

engine::Engine *HostWindow::engine() const
{
    return m_controller ? m_controller->engine() : nullptr;
}

} // namespace kelmor::host
