#include "tray_plugin.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/tray_service.h>

#ifdef Q_OS_WIN
#include "widgets_tray.h"
#else
#include "status_notifier_tray.h"
#endif

void TrayPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
#ifdef Q_OS_WIN
    registrar->services().add<kelmor::engine::TrayService>(makeWidgetsTray());
#else
    registrar->services().add<kelmor::engine::TrayService>(std::make_shared<kelmor::tray::StatusNotifierTray>());
#endif
}
