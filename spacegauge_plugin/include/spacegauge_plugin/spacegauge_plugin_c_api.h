#pragma once

#if defined(_WIN32)
#if defined(SPACEGAUGE_PLUGIN_BUILD)
#define SPACEGAUGE_PLUGIN_EXPORT __declspec(dllexport)
#else
#define SPACEGAUGE_PLUGIN_EXPORT __declspec(dllimport)
#endif
#else
#define SPACEGAUGE_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace kelmor::engine {
class PluginRegistrar;
}

// The engine asks for the registrar of this name and passes it here, once.
inline constexpr char kSpacegaugePluginName[] = "SpacegaugePluginCApi";

extern "C" SPACEGAUGE_PLUGIN_EXPORT void
SpacegaugePluginCApiRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar);
