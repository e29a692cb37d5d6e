#pragma once

// Names every start of the program shares. Plain C++ so that the Win32 layer, which is
// built without Qt, uses the same ones.

namespace kelmor::host {

// The product name: the window title a second start looks for and the name of the
// legacy autostart value.
inline constexpr char kProductName[] = "Кельмор";

// The name of the single-instance guard and of the activation message.
inline constexpr char kSingleInstanceName[] = "KelmorMutex";

// Starts the program hidden in the tray; a start with it never disturbs a running one.
inline constexpr char kHideToTraySwitch[] = "--kelmor-hide-to-tray";

// How long a second start keeps looking for the running instance, and how often.
inline constexpr unsigned kActivationTimeLimitMs = 5000;
inline constexpr unsigned kActivationPollIntervalMs = 50;

// Geometry of the host window in logical units (96 DPI).
inline constexpr int kWindowOriginX = 80;
inline constexpr int kWindowOriginY = 40;
inline constexpr int kWindowWidth = 480;
inline constexpr int kWindowHeight = 854;
// The smallest size the window can be resized to.
inline constexpr int kWindowMinimumWidth = 360;
inline constexpr int kWindowMinimumHeight = 560;

} // namespace kelmor::host
