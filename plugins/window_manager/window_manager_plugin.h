#pragma once

namespace kelmor::engine {
class PluginRegistrar;
}

inline constexpr char kWindowManagerPluginName[] = "WindowManagerPlugin";

// Hands the engine the WindowService over the engine's window. Closing the window
// destroys it (and so ends the program) unless the module prevents the close.
void WindowManagerPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar);
