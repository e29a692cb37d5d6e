#pragma once

#include "core/lifecycle/app_lifecycle.h"

namespace kelmor::testing {

// A lifecycle the test moves by hand.
class FakeLifecycle final : public AppLifecycle {
    Q_OBJECT
public:
    using AppLifecycle::AppLifecycle;
    void set(AppLifecycleState state) { setState(state); }
};

} // namespace kelmor::testing
