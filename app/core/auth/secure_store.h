#pragma once

#include <kelmor/engine/secure_store.h>

namespace kelmor {

// Credential storage as the application sees it; provided by the engine's platform
// services (the keychain plug-in), or a test double.
using SecureStore = engine::SecureStore;
using SecureStoreError = engine::SecureStoreError;
template <typename T = std::monostate>
using SecureStoreResult = engine::SecureStoreResult<T>;

} // namespace kelmor
