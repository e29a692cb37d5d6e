#pragma once

// The program's toasts: shown, replaced and cancelled through the system's toast manager,
// and the payloads of opened toasts handed to listeners. Plain Win32, COM and the Windows
// Runtime's ABI, no Qt; the application module's notification facility sits on top.

#include "platform/toast_xml.h"
#include "platform/win32/toast_activation.h"

#include <windows.h>
#include <winstring.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelmor::host::platform::win32 {

// How the notifier reaches a Windows Runtime class's activation factory: the system's
// RoGetActivationFactory, or a stand-in in the tests.
using ActivationFactoryGetter = HRESULT(WINAPI *)(HSTRING className, REFIID iid, void **factory);

// The outcome of one operation: the system's code and, on failure, what was being done.
struct ToastResult {
    HRESULT code = S_OK;
    const char *failedStep = "";

    bool ok() const { return SUCCEEDED(code); }
};

class ToastNotifier {
public:
    // `launchedProgram` is true for the toast whose opening started this process (only
    // the first payload after such a start).
    using PayloadListener = std::function<void(const std::wstring &payload, bool launchedProgram)>;
    using ListenerId = std::uint64_t;

    // The group every toast of the program carries; the tag is the toast's id in
    // decimal. Windows replaces a shown toast by one with the same tag and group.
    static constexpr wchar_t kGroup[] = L"kelmor";

    // `startedByToast`: the process was started by the activator's command (see
    // startedByToast below). COM must be initialised on the calling thread, and every
    // call but the listeners' comes from that thread.
    explicit ToastNotifier(bool startedByToast, ActivationFactoryGetter getFactory = nullptr);
    ~ToastNotifier();
    ToastNotifier(const ToastNotifier &) = delete;
    ToastNotifier &operator=(const ToastNotifier &) = delete;

    // Starts the activator's class object and hands what it receives to the listeners.
    // A process started by a toast does this first of all: Windows waits only so long
    // for the class object. Again is harmless.
    ToastResult listen(const std::wstring &activatorClsid);

    // Registers the identity and its activator for the program at `executablePath`
    // (registerToastIdentity), listens (above) and reaches the system's toast manager,
    // notifier, history and the factories `show` needs. May be called again after a
    // failure; once it succeeded, again is a no-op.
    ToastResult initialize(const ToastIdentity &identity, const std::wstring &executablePath);
    bool initialized() const { return m_runtime != nullptr; }

    // Shows the toast document of `content` (toastXml) tagged with `id`; a toast of the
    // same id still shown or kept in the notification centre is replaced.
    ToastResult show(int id, const ToastContent &content);
    // The toast of `id`; succeeds also when there is none.
    ToastResult cancel(int id);
    // Every toast of the program, shown or kept in the notification centre.
    ToastResult cancelAll();

    // Listeners are called in the order they were added, on the thread COM calls the
    // activator on; one added or removed while a payload is handed out takes effect
    // with the next payload. A listener that throws does not keep the others from it.
    ListenerId addPayloadListener(PayloadListener listener);
    void removePayloadListener(ListenerId id);

    // True when an argument after the program name is exactly the activator's switch.
    static bool startedByToast(const std::vector<std::wstring> &arguments);

private:
    struct Runtime;

    void dispatch(const std::wstring &payload);

    ActivationFactoryGetter m_getFactory;
    std::unique_ptr<Runtime> m_runtime;
    std::wstring m_appUserModelId;

    SRWLOCK m_lock = SRWLOCK_INIT;
    bool m_awaitingLaunchPayload;
    ListenerId m_nextListener = 1;
    std::map<ListenerId, PayloadListener> m_listeners;
};

} // namespace kelmor::host::platform::win32
