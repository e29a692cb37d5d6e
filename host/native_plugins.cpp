/*
 * Holds the table of native plug-ins and walks it to register them with an engine. A row pairs a
 * name with a function; registerNativePlugins asks the engine for a registrar under that name and
 * passes it to the function. Secure storage has its own registration function here, which adds an
 * OnDemandSecureStore to the registrar's services.
 */
#include "native_plugins.h"

#include "on_demand_secure_store.h"

#include <audio_player/audio_player_plugin.h>
#include <screen_info/screen_info_plugin.h>
#include <spacegauge_plugin/spacegauge_plugin_c_api.h>
#include <store_native_library/store_native_library_plugin.h>
#include <tray/tray_plugin.h>
#include <url_opener/url_opener_plugin.h>
#include <window_manager/window_manager_plugin.h>

#include <kelmor/engine/engine.h>

namespace kelmor::host {

namespace {

// The keychain's module is loaded on the first secure-storage operation, not at start-up.
void registerOnDemandSecureStorage(engine::PluginRegistrar *registrar)
{
    registrar->services().add<engine::SecureStore>(std::make_shared<OnDemandSecureStore>());
}

} // namespace

const std::vector<NativePluginRegistration> &nativePluginRegistrations()
{
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // until the program exits.
    static const std::vector<NativePluginRegistration> registrations = {
        {kAudioPlayerPluginName, AudioPlayerPluginRegisterWithRegistrar},
        {kSpacegaugePluginName, SpacegaugePluginCApiRegisterWithRegistrar},
        {"SecureStoragePlugin", registerOnDemandSecureStorage},
        {kStoreNativeLibraryPluginName, StoreNativeLibraryPluginRegisterWithRegistrar},
        {kScreenInfoPluginName, ScreenInfoPluginRegisterWithRegistrar},
        {kTrayPluginName, TrayPluginRegisterWithRegistrar},
        {kUrlOpenerPluginName, UrlOpenerPluginRegisterWithRegistrar},
        {kWindowManagerPluginName, WindowManagerPluginRegisterWithRegistrar},
    };
    return registrations;
}

void registerNativePlugins(engine::Engine *engine)
{
    if (!engine)
        return;
    for (const NativePluginRegistration &plugin : nativePluginRegistrations()) {
        // A row with a null function is skipped before a registrar is requested under its name.
        if (plugin.registerWithRegistrar)
            plugin.registerWithRegistrar(engine->registrarForPlugin(QString::fromLatin1(plugin.name)));
    }
}

} // namespace kelmor::host
