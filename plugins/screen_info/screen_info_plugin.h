#pragma once

namespace kelmor::engine {
class PluginRegistrar;
}

inline constexpr char kScreenInfoPluginName[] = "ScreenInfoPlugin";

// Hands the engine the ScreenInfo: displays and cursor position.
void ScreenInfoPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar);
