#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtGlobal>

#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace kelmor::testing {

// Loads a QML view of the Kelmor module into an offscreen window and finds its items by
// objectName. The window is exposed, so views render real frames, unless it is made
// hidden (as the window of a start in the tray is).
//
// Every QML warning while it lives fails the running test: the engine's warnings (binding
// loops, missing properties, values of the wrong type, unresolved names, script errors)
// and the warnings of the QML and Qt Quick log categories (console.warn among them). A
// test that provokes one on purpose takes it with takeWarnings().
//
// So does a Material ripple in any frame it shows: Qt Quick's software renderer paints the
// ripple's moving part at the window's top-left corner and may leave it there, so the
// theme's controls draw their own states (materialRipples()).
class QmlHarness {
public:
    enum class Window { shown, hidden };

    explicit QmlHarness(int width = 480, int height = 854, Window shown = Window::shown);
    ~QmlHarness();

    QQmlEngine &engine() const { return *m_engine; }
    QQuickWindow &window() const { return *m_window; }

    // `file` is a QML file name of the module ("KelmorApp.qml") or a full URL.
    // Returns nullptr and fills errors() when it does not load.
    QQuickItem *load(const QString &file, const QVariantMap &initialProperties = {});
    QQuickItem *root() const { return m_root; }
    QString errors() const { return m_errors; }

    // Searches the object tree, then the item tree (repeater and view delegates).
    QQuickItem *find(const QString &objectName) const;
    // Waits, within runUntil's bound, until the popup (dialog, sheet, menu) named
    // `objectName` has finished opening, its enter transition over, so a screenshot shows
    // it at rest and not mid-fade or mid-slide. False when there is none or it stays shut.
    bool waitOpened(const QString &objectName) const;
    // Renders a frame and returns it.
    QImage grab() const;
    // The frame a reader sees once the page has come to rest, for screenshots: a canvas
    // (the outline icons) paints a frame or two after it first shows, since its set-up
    // and first paint are queued. Frames are drawn, with what is queued handled in
    // between, until two in a row are alike; a running spinner never is, so a few at most.
    QImage grabPainted() const;
    // Transitions snap to their end, as for a reader who asks for reduced motion: offscreen
    // they do not run on by themselves, and a screenshot shows where the page comes to rest.
    void reduceMotion() const;

    // The first item below `item` (in its item tree, not `item` itself) named `objectName`.
    static QQuickItem *findInItemTree(QQuickItem *item, const QString &objectName);

    // The controls under `root` that hold a Material ripple that is shown, each by its type
    // and nearest name, once.
    static QStringList materialRipples(QQuickItem *root);

    // The QML warnings so far; taking them keeps them from failing the test.
    QStringList warnings() const { return m_warnings; }
    QStringList takeWarnings();

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void reportWarnings();

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_root = nullptr;
    QString m_errors;
    QStringList m_warnings;
};

} // namespace kelmor::testing
