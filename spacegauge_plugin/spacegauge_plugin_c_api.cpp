/*
 * Exported C entry point that passes a non-null registrar to SpacegaugePlugin and ignores null.
 */
#include "spacegauge_plugin/spacegauge_plugin_c_api.h"

#include "spacegauge_plugin.h"

void SpacegaugePluginCApiRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    if (registrar)
        spacegauge::SpacegaugePlugin::RegisterWithRegistrar(registrar);
}
