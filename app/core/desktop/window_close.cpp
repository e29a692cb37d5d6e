/*
 * Looks the preference up on each call, so a changed setting applies to the next close request.
 */
#include "core/desktop/window_close.h"

#include "core/config/preferences.h"
#include "features/settings/settings_keys.h"

namespace kelmor {

bool hideToTrayOnClose(const Preferences &prefs)
{
    return prefs.getBool(settings_keys::kHideToTrayOnClose).value_or(settings_keys::kDefaultHideToTrayOnClose);
}

} // namespace kelmor
