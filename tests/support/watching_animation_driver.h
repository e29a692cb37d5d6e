#pragma once

// Stands in for the animation timer's own driver: it runs exactly while some animation
// wants frames, and its time moves only when the test says so. A window that is not on
// screen draws no frames, so an animation that waits for one (a render-thread fade) keeps
// it running; a test asks isRunning() after runFor() to see that nothing does.

#include "support/run_task.h"

#include <QAnimationDriver>

#include <chrono>

namespace kelmor::testing {

class WatchingAnimationDriver final : public QAnimationDriver {
public:
    WatchingAnimationDriver() { install(); }
    ~WatchingAnimationDriver() override { uninstall(); }

    qint64 elapsed() const override { return m_elapsedMs; }

    // Frame after frame over `span`: every animation with an end has come to it.
    void runFor(std::chrono::milliseconds span)
    {
        for (qint64 end = m_elapsedMs + span.count(); m_elapsedMs < end && isRunning();) {
            m_elapsedMs += 16;
            advance();
            drainEvents();
        }
    }

private:
    qint64 m_elapsedMs = 0;
};

} // namespace kelmor::testing
