// The Win32 side of UserRegistry, over the platform layer's registry functions (which the
// Win32 tests run under Wine); compiled on Windows only.

#include "core/desktop/user_registry.h"

#ifdef Q_OS_WIN

#include "platform/win32/registry.h"

#include <qt_windows.h>

namespace kelmor {

namespace {

// Borrows the string's own UTF-16 buffer, which works because wchar_t is 16 bits on Windows. The
// pointer is good only while `text` lives unchanged, so use it within the call and never store it.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

RegistryResult outcome(const QString &what, const QString &keyPath, LSTATUS status)
{
    if (status == ERROR_SUCCESS)
        return RegistryResult::ok({});
    // The registry status is itself the error code, so it is passed on explicitly; without an
    // argument qt_error_string would read GetLastError. A failed set of "Run" under "Software\X"
    // reads "cannot set Run of HKCU\Software\X: " and then the system's text.
    return RegistryResult::fail(what + QStringLiteral(" HKCU\\") + keyPath + QStringLiteral(": ")
                                + qt_error_string(int(status)));
}

// The platform layer's registry functions, with their failures put into words.
class WindowsUserRegistry final : public UserRegistry {
public:
    RegistryResult setString(const QString &keyPath, const QString &name, const QString &value) override
    {
        // The length counts UTF-16 units without the terminator, so a null character inside the
        // value does not cut the view short.
        const LSTATUS status = host::platform::win32::setUserString(
            wide(keyPath), wide(name), std::wstring_view(wide(value), std::size_t(value.size())));
        return outcome(QStringLiteral("cannot set ") + name + QStringLiteral(" of"), keyPath, status);
    }

    RegistryResult setBinary(const QString &keyPath, const QString &name, const QByteArray &data) override
    {
        const LSTATUS status =
            host::platform::win32::setUserBinary(wide(keyPath), wide(name), data.constData(), DWORD(data.size()));
        return outcome(QStringLiteral("cannot set ") + name + QStringLiteral(" of"), keyPath, status);
    }

    RegistryResult deleteValue(const QString &keyPath, const QString &name) override
    {
        // A missing value gets no special case here: the status returned for it decides between
        // success and failure.
        const LSTATUS status = host::platform::win32::deleteUserValue(wide(keyPath), wide(name));
        return outcome(QStringLiteral("cannot delete ") + name + QStringLiteral(" of"), keyPath, status);
    }
};

} // namespace

std::shared_ptr<UserRegistry> makeWindowsUserRegistry()
{
    return std::make_shared<WindowsUserRegistry>();
}

} // namespace kelmor

#endif // Q_OS_WIN
