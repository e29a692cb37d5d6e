#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kelmor::host::platform::win32 {

// Strict UTF-8 to UTF-16: invalid sequences fail. On failure `error` holds the
// system's code from the failing step.
bool utf8ToWide(std::string_view utf8, std::wstring *wide, DWORD *error);

} // namespace kelmor::host::platform::win32
