#pragma once

#include "kelmor/engine/engine_project.h"
#include "kelmor/engine/messenger.h"
#include "kelmor/engine/platform_services.h"
#include "kelmor/engine/plugin.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLibrary;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace kelmor::engine {

class Engine;

// What a native plug-in receives when it registers: its name, the messenger for its
// channels and the registry for the platform services it provides.
class PluginRegistrar {
public:
    PluginRegistrar(Engine *engine, QString pluginName);

    const QString &pluginName() const { return m_pluginName; }
    Engine *engine() const { return m_engine; }
    Messenger *messenger() const;
    PlatformServiceRegistry &services() const;

    // Keeps the plug-in object for the life of the engine.
    void addPlugin(std::unique_ptr<Plugin> plugin);

private:
    Engine *m_engine;
    QString m_pluginName;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

// The signature of the application module's exported entry point.
using AppEntryPoint = int (*)(Engine *engine, const QStringList *arguments);
inline constexpr const char kAppEntryPointSymbol[] = "kelmor_app_main";

// One running engine: the QML engine, the window it renders into, the messenger, the
// platform services and the loaded application module.
class Engine : public QObject {
    Q_OBJECT
public:
    Engine(EngineProject project, QQmlEngine *qmlEngine, QQuickWindow *window,
           QQuickItem *rootItem, QObject *parent = nullptr);
    ~Engine() override;

    const EngineProject &project() const { return m_project; }
    QQmlEngine *qmlEngine() const { return m_qmlEngine; }
    QQuickWindow *window() const;
    QQuickItem *rootItem() const;
    Messenger *messenger() const { return m_messenger; }
    PlatformServiceRegistry &services() { return m_services; }

    PluginRegistrar *registrarForPlugin(const QString &pluginName);

    // Loads the module at project().modulePath and calls its entry point with the
    // project's entry-point arguments. False when the module or its entry point is
    // missing or the entry point reports failure; `error` then says why.
    bool run(QString *error = nullptr);

    // Runs the entry point directly (a module linked into the same program, as in tests).
    bool runEntryPoint(AppEntryPoint entry, QString *error = nullptr);

    // The module calls this once its root scene is loaded and ready to render. The
    // engine then reports its first frame (once) to every first-frame callback.
    void setRootScene(QQuickItem *scene);
    QQuickItem *rootScene() const;
    bool firstFrameReported() const { return m_firstFrameReported; }

    // Called once, on the event loop, when the first frame is reported (at once, queued,
    // when it already was). Dropped when `context` dies first.
    void onFirstFrame(QObject *context, std::function<void()> callback);

Q_SIGNALS:
    void firstFrame();

private:
    void reportFirstFrame();

    EngineProject m_project;
    QQmlEngine *m_qmlEngine;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_rootItem;
    Messenger *m_messenger;
    PlatformServiceRegistry m_services;
    std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
    std::unique_ptr<QLibrary> m_module;
    QPointer<QQuickItem> m_rootScene;
    bool m_firstFrameReported = false;
    bool m_firstFramePending = false;
};

} // namespace kelmor::engine
