#pragma once

namespace kelmor {

class Preferences;

// What a request to close the main window does, read from the preferences at that
// moment: hide the window to the tray while "settings_hide_to_tray_on_close" is on or
// was never set; otherwise close it for good (which ends the application).
bool hideToTrayOnClose(const Preferences &prefs);

} // namespace kelmor
