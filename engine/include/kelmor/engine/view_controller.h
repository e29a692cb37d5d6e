#pragma once

#include "kelmor/engine/engine_project.h"

#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace kelmor::engine {

class Engine;

// Creates the QML engine (Material style chosen first), the hidden window of the given
// logical size with an Item as its root, and the engine that runs the module in it.
// The window is owned by the controller unless someone destroys it first (closing the
// host window destroys it); the engine lives as long as the controller.
class ViewController {
public:
    ViewController(int width, int height, EngineProject project);
    ~ViewController();
    ViewController(const ViewController &) = delete;
    ViewController &operator=(const ViewController &) = delete;

    Engine *engine() const { return m_engine.get(); }
    QQuickWindow *view() const;

private:
    std::unique_ptr<QQmlEngine> m_qmlEngine;
    std::unique_ptr<Engine> m_engine;
};

// "qrc:/qt/qml" is where our compiled QML modules live; Qt 6.4 does not add it itself.
inline constexpr const char kQmlModuleImportPath[] = "qrc:/qt/qml";

} // namespace kelmor::engine
