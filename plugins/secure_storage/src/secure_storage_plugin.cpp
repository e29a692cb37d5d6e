/*
 * Offers the keychain store either as a service shared through an engine's registrar or as a plain
 * object from a C-linkage export; each call makes a separate store with its own line of waiting
 * operations.
 */
#include "kelmor/secure_storage/secure_storage_plugin.h"

#include "kelmor/secure_storage/keychain_secure_store.h"

#include <kelmor/engine/engine.h>

#include <memory>

void registerSecureStoragePlugin(kelmor::engine::PluginRegistrar *registrar)
{
    registrar->services().add<kelmor::engine::SecureStore>(
        std::make_shared<kelmor::secure_storage::KeychainSecureStore>());
}

extern "C" Q_DECL_EXPORT std::uint64_t kelmor_secure_storage_plugin_interface()
{
    return kelmor::engine::kSecureStorageModuleInterface;
}

// The caller owns the returned store and must delete it.
extern "C" Q_DECL_EXPORT kelmor::engine::SecureStore *kelmor_secure_storage_create_store()
{
    return new kelmor::secure_storage::KeychainSecureStore();
}
