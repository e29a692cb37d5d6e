#pragma once

#include <functional>

namespace kelmor::host {

// Turns SIGTERM and SIGINT into a call on the event loop (through a self-pipe), so the
// program closes its window and shuts down like a user closing it.
void onTerminationRequest(std::function<void()> handler);

} // namespace kelmor::host
