/*
 * Forwards registration to registerSecureStoragePlugin() and keeps no state of its own.
 */
#include "secure_storage_plugin.h"

#include <kelmor/secure_storage/secure_storage_plugin.h>

void SecureStoragePluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    registerSecureStoragePlugin(registrar);
}
