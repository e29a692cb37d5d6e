#pragma once

namespace kelmor::engine {
class PluginRegistrar;
}

inline constexpr char kStoreNativeLibraryPluginName[] = "StoreNativeLibraryPlugin";

// Hands the engine the StoreNativeLibrary: the SQLite library the object store runs on.
void StoreNativeLibraryPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar);
