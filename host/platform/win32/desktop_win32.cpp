/*
 * Applies the user's light or dark setting to a window's title bar, gives a debugged process a
 * console, and enters and leaves the COM apartment. The theme is read from the registry at each
 * call, so calling again after a settings change is enough to update a window.
 */
#include "platform/process.h"
#include "platform/title_bar.h"

#include <windows.h>

#include <dwmapi.h>
#include <objbase.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace kelmor::host::platform {

namespace {

constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr DWORD kImmersiveDarkModeAttribute = 20;

void attachDebugConsole()
{
    if (!::AllocConsole())
        return;
    FILE *unused = nullptr;
    if (::freopen_s(&unused, "CONOUT$", "w", stdout) != 0)
        ::_dup2(::_fileno(stdout), 1);
    if (::freopen_s(&unused, "CONOUT$", "w", stderr) != 0)
        ::_dup2(::_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

} // namespace

TitleBarTheme applyTitleBarTheme(void *nativeWindow)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    // RRF_RT_REG_DWORD makes a value of another type fail, which then counts as no setting.
    const bool hasValue = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme",
                                         RRF_RT_REG_DWORD, nullptr, &value, &size)
        == ERROR_SUCCESS;
    const TitleBarTheme theme = titleBarThemeFor(hasValue, value);
    if (theme != TitleBarTheme::Unchanged && nativeWindow) {
        // The attribute is read as a four-byte BOOL, so a C++ bool would have the wrong size.
        const BOOL dark = theme == TitleBarTheme::Dark ? TRUE : FALSE;
        ::DwmSetWindowAttribute(static_cast<HWND>(nativeWindow), kImmersiveDarkModeAttribute, &dark, sizeof dark);
    }
    return theme;
}

void attachDebugConsoleWhenDebugged()
{
    // Attaching comes first: a program started from a terminal writes there, and no second console
    // opens even under a debugger.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent())
        attachDebugConsole();
}

void initializeComApartment()
{
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

// COM is initialised per thread, so this belongs on the thread that ran initializeComApartment().
void uninitializeComApartment()
{
    ::CoUninitialize();
}

} // namespace kelmor::host::platform
