#include "platform/autostart.h"
#include "platform/command_match.h"
#include "platform/names.h"
#include "win32_text.h"

#include <vector>

namespace kelmor::host::platform {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr DWORD kPathBufferLength = 32768;
constexpr DWORD kMaxValueSize = 65536;

class Key {
public:
    Key(const wchar_t *path, REGSAM access)
    {
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~Key()
    {
        if (m_key)
            ::RegCloseKey(m_key);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// The command of a plain-string value of a sensible size, up to its first zero.
bool readCommand(HKEY key, const wchar_t *name, std::wstring *command)
{
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ || size == 0 || size > kMaxValueSize || size % 2 != 0)
        return false;
    std::vector<wchar_t> buffer(size / 2 + 1, L'\0');
    DWORD readSize = size;
    DWORD readType = 0;
    if (::RegQueryValueExW(key, name, nullptr, &readType, reinterpret_cast<BYTE *>(buffer.data()),
                           &readSize) != ERROR_SUCCESS
        || readType != REG_SZ)
        return false;
    *command = buffer.data();
    return true;
}

} // namespace

bool commandLaunchesExecutable(NativeStringView command, NativeStringView executablePath)
{
    return detail::commandLaunchesExecutable(command, executablePath, [](std::wstring_view a, std::wstring_view b) {
        return ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
    });
}

void removeLegacyAutostartEntry()
{
    std::vector<wchar_t> executable(kPathBufferLength, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, executable.data(), kPathBufferLength);
    if (length == 0 || length >= kPathBufferLength)
        return;

    std::wstring name;
    DWORD error = 0;
    if (!win32::utf8ToWide(kProductName, &name, &error))
        return;

    const Key run(kRunKey, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!run.get())
        return;
    std::wstring command;
    if (!readCommand(run.get(), name.c_str(), &command))
        return;
    if (!commandLaunchesExecutable(command, std::wstring_view(executable.data(), length)))
        return;
    if (::RegDeleteValueW(run.get(), name.c_str()) != ERROR_SUCCESS)
        return;
    const Key approved(kStartupApprovedKey, KEY_SET_VALUE);
    if (approved.get())
        ::RegDeleteValueW(approved.get(), name.c_str());
}

} // namespace kelmor::host::platform
