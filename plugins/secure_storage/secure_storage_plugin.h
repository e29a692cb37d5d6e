#pragma once

namespace kelmor::engine {
class PluginRegistrar;
}

inline constexpr char kSecureStoragePluginName[] = "SecureStoragePlugin";

// Hands the engine the SecureStore. Until the keychain-backed store is part of the
// build, the store registered here refuses every operation with an error: secrets are
// never kept anywhere less safe than the system's credential storage.
void SecureStoragePluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar);
