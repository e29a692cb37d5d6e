#pragma once

namespace kelmor::engine {
class PluginRegistrar;
}

inline constexpr char kSecureStoragePluginName[] = "SecureStoragePlugin";

// Hands the engine the keychain-backed SecureStore (see kelmor/secure_storage/).
void SecureStoragePluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar);
