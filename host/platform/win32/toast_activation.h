#pragma once

// The toast identity of the running program and its activator: what lets Windows show
// the program's toasts under its own name and hand an opened toast's launch payload
// back, also by starting the program. Plain Win32 and COM, no Qt; the module's toast
// facility sits on top.

#include <windows.h>

#include <functional>
#include <string>

namespace kelmor::host::platform::win32 {

struct ToastIdentity {
    std::wstring displayName;
    std::wstring appUserModelId;
    // The activator's class id in braces, "{D2D2F4EC-…}".
    std::wstring activatorClsid;
    // A PNG file shown with the program's toasts; empty for none.
    std::wstring iconPath;
};

// The argument Windows adds to the activator's command when it starts the program to
// deliver an opened toast.
inline constexpr wchar_t kToastActivatedSwitch[] = L"-ToastActivated";

// Registers the identity for the program at `executablePath` in the current user's
// classes: Software\Classes\AppUserModelId\<id> (DisplayName, IconUri when there is an
// icon, CustomActivator) and Software\Classes\CLSID\<activator>\LocalServer32 (the
// program in quotes followed by the switch above); then gives the process that
// application user model id. The result is the first failure's code, S_OK otherwise.
HRESULT registerToastIdentity(const ToastIdentity &identity, const std::wstring &executablePath);

// The process's COM class object for the activator. Payloads that arrive before a
// handler is set are kept, in order, and handed to the first handler (a toast that
// started the program is opened before the module is ready). The handler runs on the
// thread COM calls in on: it passes the payload on to its own thread itself.
class ToastActivator {
public:
    using PayloadHandler = std::function<void(const std::wstring &payload)>;

    // Registers the class object (multiple use, local server). Once per process; a
    // second start is S_FALSE.
    static HRESULT start(const std::wstring &activatorClsid);
    // Revokes it; keeps the handler.
    static void stop();
    static void setHandler(PayloadHandler handler);
    // What Activate does with a toast's launch payload (public for the tests that call
    // it without COM).
    static void deliver(const std::wstring &payload);
};

} // namespace kelmor::host::platform::win32
