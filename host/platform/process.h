#pragma once

namespace kelmor::host::platform {

// Windows: when the program has no parent console to attach to and a debugger is
// present, opens a console of its own for the standard streams. Elsewhere nothing.
void attachDebugConsoleWhenDebugged();

// Windows: the main thread becomes a single-threaded COM apartment (the result is
// ignored) and leaves it again at the end. Elsewhere nothing.
void initializeComApartment();
void uninitializeComApartment();

} // namespace kelmor::host::platform
