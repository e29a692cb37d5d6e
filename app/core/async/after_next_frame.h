#pragma once

#include <functional>

class QObject;
class QQuickWindow;

namespace kelmor::async {

// Runs `fn` once on the UI thread after the window has presented its next frame, while
// `context` lives. A window that is not exposed renders no frames; there the call runs
// from the event loop instead, so it always happens.
void afterNextFrame(QQuickWindow *window, QObject *context, std::function<void()> fn);

} // namespace kelmor::async
