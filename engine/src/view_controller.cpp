#include "kelmor/engine/view_controller.h"

#include "kelmor/engine/engine.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace kelmor::engine {

namespace {

// A Linux desktop without a graphics device (a virtual machine or a remote session
// without one) draws OpenGL with Mesa's software rasteriser, which redraws the whole
// window for every frame of an animation; Qt Quick's own software renderer redraws only
// what changed, so a moving hand or wobbling sections cost a small part of a core
// instead of half of one. A renderer named in QT_QUICK_BACKEND or QSG_RHI_BACKEND wins.
// Chosen before the first window exists.
void chooseSceneGraph()
{
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland"))
        return;
    const QString forced = qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE");
    const bool softwareGl = !forced.isEmpty() && forced != QLatin1String("0") && forced != QLatin1String("false");
    const bool graphicsDevice =
        !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
    if (softwareGl || !graphicsDevice)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#endif
}

} // namespace

ViewController::ViewController(int width, int height, EngineProject project)
{
    // The style must be chosen before the first QML engine exists.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    chooseSceneGraph();

    m_qmlEngine = std::make_unique<QQmlEngine>();
    m_qmlEngine->addImportPath(QString::fromLatin1(kQmlModuleImportPath));
    // Qt Quick, which every root view imports, is read (and its plug-in loaded) by the QML
    // engine's loader thread while the window is made and the application module is
    // loaded and starts; the root view then finds it ready.
    new QQmlComponent(m_qmlEngine.get(), QUrl(QStringLiteral("qrc:/kelmor/engine/imports.qml")),
                      QQmlComponent::Asynchronous, m_qmlEngine.get());

    auto *window = new QQuickWindow();
    window->setWidth(width);
    window->setHeight(height);

    auto *root = new QQuickItem(window->contentItem());
    root->setObjectName(QStringLiteral("engineRoot"));
    root->setSize(window->contentItem()->size());
    QObject::connect(window->contentItem(), &QQuickItem::widthChanged, root,
                     [root]() { root->setWidth(root->parentItem()->width()); });
    QObject::connect(window->contentItem(), &QQuickItem::heightChanged, root,
                     [root]() { root->setHeight(root->parentItem()->height()); });

    m_engine = std::make_unique<Engine>(std::move(project), m_qmlEngine.get(), window, root);
}

ViewController::~ViewController()
{
    // Items made by the QML engine go before the engine that made them.
    if (QQuickWindow *window = view())
        delete window;
    m_engine.reset();
    m_qmlEngine.reset();
}

QQuickWindow *ViewController::view() const
{
    return m_engine ? m_engine->window() : nullptr;
}

} // namespace kelmor::engine
