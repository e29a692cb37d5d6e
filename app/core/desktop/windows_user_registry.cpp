// The Win32 side of UserRegistry; compiled on Windows only.

#include "core/desktop/user_registry.h"

#ifdef Q_OS_WIN

#include <qt_windows.h>

namespace kelmor {

namespace {

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

RegistryResult failure(const QString &what, const QString &keyPath, LSTATUS status)
{
    return RegistryResult::fail(what + QStringLiteral(" HKCU\\") + keyPath + QStringLiteral(": ")
                                + qt_error_string(int(status)));
}

// A key of the current user's hive, opened with full access for the lifetime of the object.
class OpenKey {
public:
    explicit OpenKey(const QString &keyPath)
        : m_status(::RegOpenKeyExW(HKEY_CURRENT_USER, wide(keyPath), 0, KEY_ALL_ACCESS, &m_key))
    {
    }
    ~OpenKey()
    {
        if (m_status == ERROR_SUCCESS)
            ::RegCloseKey(m_key);
    }
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;

    LSTATUS status() const { return m_status; }
    HKEY handle() const { return m_key; }

private:
    HKEY m_key = nullptr;
    LSTATUS m_status;
};

class WindowsUserRegistry final : public UserRegistry {
public:
    RegistryResult setString(const QString &keyPath, const QString &name, const QString &value) override
    {
        // REG_SZ data: UTF-16 with its terminating zero, size in bytes.
        const auto size = DWORD((value.size() + 1) * sizeof(wchar_t));
        return setValue(keyPath, name, REG_SZ, reinterpret_cast<const BYTE *>(value.utf16()), size);
    }

    RegistryResult setBinary(const QString &keyPath, const QString &name, const QByteArray &data) override
    {
        return setValue(keyPath, name, REG_BINARY, reinterpret_cast<const BYTE *>(data.constData()),
                        DWORD(data.size()));
    }

    RegistryResult deleteValue(const QString &keyPath, const QString &name) override
    {
        const OpenKey key(keyPath);
        if (key.status() != ERROR_SUCCESS)
            return failure(QStringLiteral("cannot open"), keyPath, key.status());
        const LSTATUS status = ::RegDeleteValueW(key.handle(), wide(name));
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return failure(QStringLiteral("cannot delete ") + name + QStringLiteral(" of"), keyPath, status);
        return RegistryResult::ok({});
    }

private:
    static RegistryResult setValue(const QString &keyPath, const QString &name, DWORD type, const BYTE *data,
                                   DWORD size)
    {
        const OpenKey key(keyPath);
        if (key.status() != ERROR_SUCCESS)
            return failure(QStringLiteral("cannot open"), keyPath, key.status());
        const LSTATUS status = ::RegSetValueExW(key.handle(), wide(name), 0, type, data, size);
        if (status != ERROR_SUCCESS)
            return failure(QStringLiteral("cannot set ") + name + QStringLiteral(" of"), keyPath, status);
        return RegistryResult::ok({});
    }
};

} // namespace

std::shared_ptr<UserRegistry> makeWindowsUserRegistry()
{
    return std::make_shared<WindowsUserRegistry>();
}

} // namespace kelmor

#endif // Q_OS_WIN
