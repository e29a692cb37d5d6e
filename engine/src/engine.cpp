/*
 * Loads the application module, calls its entry point and holds what the module works with: the
 * messenger, the services, the plug-in registrars, the window and the root scene. run() passes the
 * engine itself to the entry point, and the module reaches everything else from there. The first
 * call of setRootScene() queues the first-frame report, which then sets off the callbacks given to
 * onFirstFrame(). Callbacks that come after the report are queued directly.
 */
#include "kelmor/engine/engine.h"

#include "kelmor/engine/log_categories.h"

#include <QLibrary>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace kelmor::engine {

PluginRegistrar::PluginRegistrar(Engine *engine, QString pluginName)
    : m_engine(engine)
    , m_pluginName(std::move(pluginName))
{
}

Messenger *PluginRegistrar::messenger() const
{
    return m_engine->messenger();
}

PlatformServiceRegistry &PluginRegistrar::services() const
{
    return m_engine->services();
}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin)
{
    // A null plug-in is dropped here, so the list holds real objects only.
    if (plugin)
        m_plugins.push_back(std::move(plugin));
}

Plugin::~Plugin() = default;

Engine::Engine(EngineProject project, QQmlEngine *qmlEngine, QQuickWindow *window,
               QQuickItem *rootItem, QObject *parent)
    : QObject(parent)
    , m_project(std::move(project))
    , m_qmlEngine(qmlEngine)
    , m_window(window)
    , m_rootItem(rootItem)
    , m_messenger(new Messenger(this))
{
}

QQuickWindow *Engine::window() const
{
    return m_window;
}

QQuickItem *Engine::rootItem() const
{
    return m_rootItem;
}

QQuickItem *Engine::rootScene() const
{
    return m_rootScene;
}

Engine::~Engine()
{
    // Services may hold on to the window or the QML engine; let them go first.
    m_services.clear();
    // Plug-ins end here while the messenger still exists: it is a child object, deleted later by
    // the QObject base destructor.
    m_registrars.clear();
}

PluginRegistrar *Engine::registrarForPlugin(const QString &pluginName)
{
    // The lookup inserts an empty slot for a new name, which is then filled. Asking twice for one
    // name gives the same registrar, and the engine keeps ownership of it.
    auto &slot = m_registrars[pluginName];
    if (!slot)
        slot = std::make_unique<PluginRegistrar>(this, pluginName);
    return slot.get();
}

// A failure before the library is stored leaves the engine as it was, so run() may be tried again.
// Once the library is stored, a further run() is refused, whatever the entry point returned.
bool Engine::run(QString *error)
{
    const auto fail = [error](const QString &why) {
        qCWarning(lcEngine).noquote() << "the application module did not start:" << why;
        if (error)
            *error = why;
        return false;
    };
    if (m_module)
        return fail(QStringLiteral("the application module is already running"));
    auto module = std::make_unique<QLibrary>(m_project.modulePath);
    if (!module->load())
        return fail(module->errorString());
    auto entry = reinterpret_cast<AppEntryPoint>(module->resolve(kAppEntryPointSymbol));
    if (!entry) {
        module->unload();
        return fail(QStringLiteral("the application module has no entry point"));
    }
    // The module stays loaded for the life of the process: objects and QML types it
    // created outlive any point where unloading would be safe.
    module->setLoadHints(QLibrary::PreventUnloadHint);
    m_module = std::move(module);
    return runEntryPoint(entry, error);
}

bool Engine::runEntryPoint(AppEntryPoint entry, QString *error)
{
    // The entry point gets the address of the engine's own argument list, which stays valid as
    // long as the engine does. Zero means success; a return of 3, say, makes run() fail with "(3)"
    // in the message.
    const int code = entry(this, &m_project.entrypointArguments);
    if (code != 0) {
        const QString why = QStringLiteral("the application module's entry point failed (%1)").arg(code);
        qCWarning(lcEngine).noquote() << why;
        if (error)
            *error = why;
        return false;
    }
    return true;
}

void Engine::setRootScene(QQuickItem *scene)
{
    m_rootScene = scene;
    // A later scene replaces the pointer but does not cause a second report.
    if (m_firstFrameReported || m_firstFramePending)
        return;
    // A hidden window renders nothing, so the first frame is reported as soon as the
    // root scene is in place and the event loop comes round.
    m_firstFramePending = true;
    QMetaObject::invokeMethod(this, &Engine::reportFirstFrame, Qt::QueuedConnection);
}

void Engine::reportFirstFrame()
{
    m_firstFramePending = false;
    if (m_firstFrameReported)
        return;
    // Set before the signal goes out, so a callback that calls onFirstFrame() itself is queued
    // instead of being connected to a signal that will not come again.
    m_firstFrameReported = true;
    Q_EMIT firstFrame();
}

// Runs the callback once, whether it is registered before or after the first frame. If the context
// is destroyed before then, the callback is dropped.
void Engine::onFirstFrame(QObject *context, std::function<void()> callback)
{
    if (m_firstFrameReported) {
        QMetaObject::invokeMethod(context ? context : this, std::move(callback),
                                  Qt::QueuedConnection);
        return;
    }
    // The lambda has to disconnect itself, but its connection is known only after connect()
    // returns; the shared pointer lets it read the value stored later.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &Engine::firstFrame, context ? context : this,
                          [connection, callback = std::move(callback)]() {
                              QObject::disconnect(*connection);
                              callback();
                          });
}

} // namespace kelmor::engine
