/*
 * Holds the out-of-line destructors of the service interfaces and the call that empties the
 * service registry.
 */
#include "kelmor/engine/platform_services.h"

#include "kelmor/engine/audio_service.h"
#include "kelmor/engine/disk_space_service.h"
#include "kelmor/engine/notification_service.h"
#include "kelmor/engine/screen_info.h"
#include "kelmor/engine/store_native_library.h"
#include "kelmor/engine/tray_service.h"
#include "kelmor/engine/url_opener.h"
#include "kelmor/engine/window_service.h"

namespace kelmor::engine {

// The interfaces' type information lives here, once, for every library that uses them.
AudioService::~AudioService() = default;
DiskSpaceService::~DiskSpaceService() = default;
NotificationFacility::~NotificationFacility() = default;
ScreenInfo::~ScreenInfo() = default;
StoreNativeLibrary::~StoreNativeLibrary() = default;
TrayService::~TrayService() = default;
UrlOpener::~UrlOpener() = default;
// The other virtual methods of WindowService are pure or have an inline body, so this definition
// is what ties its type information to this library.
WindowService::~WindowService() = default;

// The engine's destructor calls this first, before the plug-ins are destroyed.
void PlatformServiceRegistry::clear()
{
    m_services.clear();
}

} // namespace kelmor::engine
