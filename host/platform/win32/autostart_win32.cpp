/*
 * Removes the program's value from the user's Run key, but only when its command starts this very
 * executable. Each step returns early on failure, so the StartupApproved value is touched only
 * after the Run value has been deleted.
 */
#include "platform/autostart.h"
#include "platform/command_match.h"
#include "platform/names.h"
#include "registry.h"
#include "win32_text.h"

#include <vector>

namespace kelmor::host::platform {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr DWORD kPathBufferLength = 32768;
constexpr DWORD kMaxValueSize = 65536;

} // namespace

bool commandLaunchesExecutable(NativeStringView command, NativeStringView executablePath)
{
    return detail::commandLaunchesExecutable(command, executablePath, [](std::wstring_view a, std::wstring_view b) {
        // Ordinal comparison that ignores case, independent of the user's locale.
        return ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
    });
}

void removeLegacyAutostartEntry()
{
    std::vector<wchar_t> executable(kPathBufferLength, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, executable.data(), kPathBufferLength);
    // A result equal to the buffer length means the path was cut off, and a cut path must not be
    // compared.
    if (length == 0 || length >= kPathBufferLength)
        return;

    std::wstring name;
    DWORD error = 0;
    if (!win32::utf8ToWide(kProductName, &name, &error))
        return;

    const win32::RegistryKey run(kRunKey, KEY_QUERY_VALUE | KEY_SET_VALUE);
    std::wstring command;
    if (!run.readString(name.c_str(), kMaxValueSize, &command))
        return;
    // An entry of the same name that starts another program, or another copy of this one, stays.
    if (!commandLaunchesExecutable(command, std::wstring_view(executable.data(), length)))
        return;
    if (::RegDeleteValueW(run.handle(), name.c_str()) != ERROR_SUCCESS)
        return;
    // Explorer keeps the enabled or disabled state here under the same value name. A failed
    // deletion is ignored, as the value may not exist.
    const win32::RegistryKey approved(kStartupApprovedKey, KEY_SET_VALUE);
    if (approved.handle())
        ::RegDeleteValueW(approved.handle(), name.c_str());
}

} // namespace kelmor::host::platform
