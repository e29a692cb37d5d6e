#pragma once

// The current user's registry hive (HKEY_CURRENT_USER) in the few operations the
// program needs: the host's legacy autostart clean-up and, through its UserRegistry,
// the application module's autostart entry. Plain Win32, no Qt. Nothing here creates
// keys: opening one that does not exist fails.

#include <windows.h>

#include <string>
#include <string_view>

namespace kelmor::host::platform::win32 {

// A key of the current user's hive, open for the lifetime of the object.
class RegistryKey {
public:
    RegistryKey(const wchar_t *path, REGSAM access);
    ~RegistryKey();
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    // ERROR_SUCCESS when the key is open.
    LSTATUS status() const { return m_status; }
    HKEY handle() const { return m_key; }

    // A plain-string (REG_SZ, not expandable) value of at most `maxBytes` bytes, a
    // positive even size, read up to its first terminating zero. False for anything else.
    bool readString(const wchar_t *name, DWORD maxBytes, std::wstring *value) const;

private:
    HKEY m_key = nullptr;
    LSTATUS m_status;
};

// Each opens `keyPath` with full access and closes it again; the result is the first
// failing call's status, ERROR_SUCCESS otherwise.
// Sets the REG_SZ value `name` (stored with its terminating zero).
LSTATUS setUserString(const wchar_t *keyPath, const wchar_t *name, std::wstring_view value);
// Sets the REG_BINARY value `name`.
LSTATUS setUserBinary(const wchar_t *keyPath, const wchar_t *name, const void *data, DWORD size);
// Deletes the value `name`; a value that is not there is no failure (the key must be).
LSTATUS deleteUserValue(const wchar_t *keyPath, const wchar_t *name);

} // namespace kelmor::host::platform::win32
