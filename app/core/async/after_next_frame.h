#pragma once

#include <functional>

class QObject;
class QQuickItem;
class QQuickWindow;

namespace kelmor::async {

// Runs `fn` once on the UI thread after the window has presented its next frame, while
// `context` lives. A window that is not exposed renders no frames; there the call runs
// from the event loop instead, so it always happens.
void afterNextFrame(QQuickWindow *window, QObject *context, std::function<void()> fn);

// A page's first work: runs `fn` once, after the first frame of the window that shows
// `page` (a page not yet in a window waits for one; without a page, from the event loop),
// while `context` lives. `started` is the caller's own mark, set once it is under way, so
// later calls do nothing.
void afterFirstFrameOnce(QQuickItem *page, QObject *context, bool &started, std::function<void()> fn);

} // namespace kelmor::async
