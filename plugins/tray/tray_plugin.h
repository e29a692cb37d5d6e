#pragma once

namespace kelmor::engine {
class PluginRegistrar;
}

inline constexpr char kTrayPluginName[] = "TrayPlugin";

// Hands the engine the TrayService: the notification-area icon and its menu.
void TrayPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar);
