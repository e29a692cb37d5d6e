#pragma once

// A periodic timer on the application's scheduler: a chain of its single shots, so a
// test scheduler drives it as it drives them. It runs until its handle is cancelled or
// its context dies; a screen passes its controller as the context, so no timer outlives
// the screen.

#include "core/time/scheduler.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace kelmor {

namespace periodic_detail {

struct Run {
    QPointer<Scheduler> scheduler;
    QPointer<QObject> context;
    Duration interval{};
    std::function<void()> fn;
    TimerHandle pending;
    bool stopped = false;
};

inline void scheduleNext(const std::shared_ptr<Run> &run)
{
    if (run->stopped || !run->scheduler || !run->context)
        return;
    run->pending = run->scheduler->singleShot(run->interval, run->context, [run]() {
        if (run->stopped)
            return;
        run->fn();
        scheduleNext(run);
    });
}

} // namespace periodic_detail

// Runs `fn` every `interval` (more than zero) on the event loop.
inline TimerHandle every(Scheduler &scheduler, Duration interval, QObject *context, std::function<void()> fn)
{
    auto run = std::make_shared<periodic_detail::Run>();
    run->scheduler = &scheduler;
    run->context = context;
    run->interval = interval;
    run->fn = std::move(fn);
    auto state = std::make_shared<TimerHandle::State>();
    state->onCancel = [run]() {
        run->stopped = true;
        run->pending.cancel();
    };
    periodic_detail::scheduleNext(run);
    return TimerHandle(state);
}

} // namespace kelmor
