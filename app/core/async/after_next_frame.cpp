/*
 * Defers work until a window has shown a frame. afterFirstFrameOnce waits until the page has a
 * window, sets the caller's mark and hands over to afterNextFrame, which waits for the frame or,
 * where none will come, uses the event loop.
 */
#include "core/async/after_next_frame.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace kelmor::async {

void afterNextFrame(QQuickWindow *window, QObject *context, std::function<void()> fn)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    auto once = std::make_shared<std::function<void()>>([guard, hasContext, fn = std::move(fn)]() {
        if (hasContext && !guard)
            return;
        fn();
    });

    if (!window || !window->isExposed()) {
        QObject *target = context ? context : static_cast<QObject *>(window);
        if (!target)
            target = QCoreApplication::instance();
        QMetaObject::invokeMethod(target, [once]() { (*once)(); }, Qt::QueuedConnection);
        return;
    }

    // frameSwapped is emitted on the render thread: hop to the UI thread with a queued
    // connection whose receiver lives there.
    auto connection = std::make_shared<QMetaObject::Connection>();
    QObject *receiver = context ? context : static_cast<QObject *>(window);
    *connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, receiver,
        [connection, once]() {
            // Another frame may be swapped before the first queued call runs. Its call can still
            // arrive after the disconnect; it then finds the connection cleared and returns.
            if (!*connection)
                return;
            QObject::disconnect(*connection);
            *connection = {};
            (*once)();
        },
        Qt::QueuedConnection);
    // An idle window renders nothing by itself, so the awaited frame has to be requested.
    window->update();
}

void afterFirstFrameOnce(QQuickItem *page, QObject *context, bool &started, std::function<void()> fn)
{
    if (started)
        return;
    if (page && !page->window()) {
        // The mark is held by reference, so it must live as long as context does.
        QObject::connect(page, &QQuickItem::windowChanged, context, [page, context, &started, fn](QQuickWindow *window) {
            if (window && !started)
                afterFirstFrameOnce(page, context, started, fn);
        });
        return;
    }
    started = true;
    afterNextFrame(page ? page->window() : nullptr, context, std::move(fn));
}

} // namespace kelmor::async
