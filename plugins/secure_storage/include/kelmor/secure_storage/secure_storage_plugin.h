#pragma once

namespace kelmor::engine {
class PluginRegistrar;
}

// Registers the keychain-backed secure store (a KeychainSecureStore with the service name
// "Kelmor" and the default time limit) as the engine's kelmor::engine::SecureStore
// platform service.
void registerSecureStoragePlugin(kelmor::engine::PluginRegistrar *registrar);
