#pragma once

namespace kelmor::host::platform {

// What the title-bar rule decided for a window.
enum class TitleBarTheme {
    Unchanged, // no theme setting could be read (or the system draws all title bars)
    Light,
    Dark,
};

// The rule: the apps-use-light-theme value 0 gives a dark title bar, any other value a
// light one, no value leaves the title bar as the system draws it.
constexpr TitleBarTheme titleBarThemeFor(bool hasValue, unsigned appsUseLightTheme)
{
    if (!hasValue)
        return TitleBarTheme::Unchanged;
    return appsUseLightTheme == 0 ? TitleBarTheme::Dark : TitleBarTheme::Light;
}

// Reads the user's apps theme and applies the rule to the native top-level window (an
// HWND on Windows). Elsewhere the window manager draws the title bar: Unchanged.
TitleBarTheme applyTitleBarTheme(void *nativeWindow);

} // namespace kelmor::host::platform
