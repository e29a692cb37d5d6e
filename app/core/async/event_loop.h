#pragma once

#include <functional>

namespace kelmor::async {

// Runs `fn` on the application's event loop after the current call stack has unwound.
void post(std::function<void()> fn);

} // namespace kelmor::async
