#pragma once

namespace kelmor::engine {
class PluginRegistrar;
}

inline constexpr char kUrlOpenerPluginName[] = "UrlOpenerPlugin";

// Hands the engine the UrlOpener: addresses and files open in the system's default handler.
void UrlOpenerPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar);
