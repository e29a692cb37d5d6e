#pragma once

#include "platform/activation_gate.h"

#include <kelmor/engine/engine_project.h>

#include <QObject>
#include <QPoint>
#include <QSize>

#include <functional>
#include <memory>

class QQuickWindow;

namespace kelmor::engine {
class Engine;
class MethodChannel;
class ViewController;
} // namespace kelmor::engine

namespace kelmor::host {

// The program's one window: created hidden with the engine's view, the native
// plug-ins and the storage channel; shown at the engine's first frame unless the
// program was started hidden; brought to the front when a second start asks.
class HostWindow : public QObject {
    Q_OBJECT
public:
    // `prepareEngine` (may be empty) runs after the plug-ins' registration, before the
    // module starts.
    HostWindow(engine::EngineProject project, bool startHidden,
               std::function<void(engine::Engine &)> prepareEngine = {}, QObject *parent = nullptr);
    ~HostWindow() override;

    // Origin and size are logical units: Qt applies the monitor's scale. Runs the
    // application module; false when the engine, its view or the module fails.
    bool createWindow(const QString &title, QPoint origin, QSize size);

    // Starts receiving activations from second starts of this user's session.
    bool listenForActivation();

    // A second start asks for the window. Before the engine's first frame this only
    // waits for that frame; afterwards the window comes to the front at once.
    void activate();

    QQuickWindow *window() const;
    engine::Engine *engine() const;
    const platform::ActivationGate &gate() const { return m_gate; }

private:
    struct ActivationReceiver;

    bool onWindowCreated();
    void onFirstFrame();
    void setIconAfterFirstFrame();
    void setIcon();
    void apply(platform::ActivationGate::Action action);
    void bringToFront();
    void applyTitleBarTheme();
    void destroyWindow();

    engine::EngineProject m_project;
    bool m_startHidden;
    std::function<void(engine::Engine &)> m_prepareEngine;
    std::unique_ptr<engine::ViewController> m_controller;
    std::unique_ptr<engine::MethodChannel> m_storageChannel;
    std::unique_ptr<ActivationReceiver> m_activationReceiver;
    platform::ActivationGate m_gate;
};

} // namespace kelmor::host
