#pragma once

#include <vector>

namespace kelmor::engine {
class Engine;
class PluginRegistrar;
} // namespace kelmor::engine

namespace kelmor::host {

// One native plug-in: the name the engine gives its registrar under, and the function
// it registers with.
struct NativePluginRegistration {
    const char *name;
    void (*registerWithRegistrar)(engine::PluginRegistrar *registrar);
};

// The plug-ins in the order they register: audio player, disk space, secure storage,
// the object store's native library, screen information, tray, URL opening, window
// management.
const std::vector<NativePluginRegistration> &nativePluginRegistrations();

// Registers every plug-in of this build with the engine, in that order.
void registerNativePlugins(engine::Engine *engine);

} // namespace kelmor::host
