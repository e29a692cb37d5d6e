#pragma once

#include "core/state/provider_container.h"
#include "core/time/scheduler.h"

namespace kelmor {

// The application's clock and timers: real time in the app, a FakeScheduler in tests
// (override this provider in the test's container).
extern const state::Provider<Scheduler> schedulerProvider;

} // namespace kelmor
