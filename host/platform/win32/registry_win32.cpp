/*
 * Opens an existing key under HKEY_CURRENT_USER for the length of one operation and reads, writes
 * or deletes a value in it. The key object carries the open status, and the free functions return
 * that status before they touch a value. Both setters go through one helper and differ in the
 * value type and in how the byte count is found.
 */
#include "registry.h"

#include <vector>

namespace kelmor::host::platform::win32 {

// m_key is declared before m_status, so its nullptr initializer has run by the time the open call
// writes the handle; the other order would wipe the handle.
RegistryKey::RegistryKey(const wchar_t *path, REGSAM access)
    : m_status(::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &m_key))
{
    if (m_status != ERROR_SUCCESS)
        m_key = nullptr;
}

RegistryKey::~RegistryKey()
{
    if (m_key)
        ::RegCloseKey(m_key);
}

bool RegistryKey::readString(const wchar_t *name, DWORD maxBytes, std::wstring *value) const
{
    if (!m_key)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    // The first query fetches type and size alone, so a wrong type or an oversized value is
    // refused before memory is allocated.
    if (::RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ || size == 0 || size > maxBytes || size % 2 != 0)
        return false;
    // Zeroed and one unit longer: stored data need not end in a zero.
    std::vector<wchar_t> buffer(size / 2 + 1, L'\0');
    // The value may change between the two queries: one that has grown fails with ERROR_MORE_DATA,
    // and the type is checked again. "ab" stored without its zero has size 4, giving a buffer of 3
    // units whose last stays zero.
    DWORD readSize = size;
    DWORD readType = 0;
    if (::RegQueryValueExW(m_key, name, nullptr, &readType, reinterpret_cast<BYTE *>(buffer.data()), &readSize)
            != ERROR_SUCCESS
        || readType != REG_SZ)
        return false;
    *value = buffer.data();
    return true;
}

namespace {

LSTATUS setUserValue(const wchar_t *keyPath, const wchar_t *name, DWORD type, const void *data, DWORD size)
{
    const RegistryKey key(keyPath, KEY_ALL_ACCESS);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    return ::RegSetValueExW(key.handle(), name, 0, type, static_cast<const BYTE *>(data), size);
}

} // namespace

LSTATUS setUserString(const wchar_t *keyPath, const wchar_t *name, std::wstring_view value)
{
    // A string_view need not end in a zero, so a terminated copy is made. "ab" is written as (2 +
    // 1) * 2 = 6 bytes.
    const std::wstring terminated(value);
    return setUserValue(keyPath, name, REG_SZ, terminated.c_str(), DWORD((terminated.size() + 1) * sizeof(wchar_t)));
}

LSTATUS setUserBinary(const wchar_t *keyPath, const wchar_t *name, const void *data, DWORD size)
{
    return setUserValue(keyPath, name, REG_BINARY, data, size);
}

LSTATUS deleteUserValue(const wchar_t *keyPath, const wchar_t *name)
{
    const RegistryKey key(keyPath, KEY_ALL_ACCESS);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    // A missing key was already reported above, also as ERROR_FILE_NOT_FOUND; here that code can
    // only mean the value.
    const LSTATUS status = ::RegDeleteValueW(key.handle(), name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

} // namespace kelmor::host::platform::win32
