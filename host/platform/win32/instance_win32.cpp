/*
 * Detects a second start through a named mutex and wakes the running instance by posting a
 * registered message to its window. The mutex and the message take their names from the same
 * constant, so both processes agree without exchanging anything. The sender looks the window up by
 * class and title, so the title passed in must match the running window's exactly.
 */
#include "platform/instance.h"
#include "platform/names.h"
#include "host_window.h"
#include "win32_text.h"

namespace kelmor::host::platform {

struct SingleInstanceGuard::Native {
    HANDLE mutex = nullptr;
};

SingleInstanceGuard::SingleInstanceGuard()
    : m_native(std::make_unique<Native>())
{
    std::wstring name;
    DWORD error = 0;
    if (!win32::utf8ToWide(kSingleInstanceName, &name, &error))
        return;
    // A plain name without a namespace prefix: the guard holds within the logon session.
    m_native->mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!m_native->mutex)
        return;
    m_created = true;
    // CreateMutexW() also succeeds when the mutex exists, and only the last error tells the cases
    // apart. It must be read before another system call replaces it. The mutex is never owned; its
    // existence is the signal, so the handle stays open for the guard's lifetime.
    m_alreadyRunning = ::GetLastError() == ERROR_ALREADY_EXISTS;
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (m_native && m_native->mutex)
        ::CloseHandle(m_native->mutex);
}

bool activateRunningInstance(std::string_view utf8Title, bool startHidden, unsigned timeLimitMs)
{
    if (startHidden)
        return true;
    const UINT message = win32::activationMessageId();
    if (message == 0)
        return false;
    std::wstring title;
    DWORD error = 0;
    if (!win32::utf8ToWide(utf8Title, &title, &error))
        return false;
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        // Hidden windows are found too: a running instance may sit in the tray.
        if (HWND window = ::FindWindowW(win32::kHostWindowClass, title.c_str())) {
            DWORD processId = 0;
            ::GetWindowThreadProcessId(window, &processId);
            // Windows restricts who may take the foreground. The process just started by the user
            // passes that right on, and must do so before the message is posted.
            if (processId != 0)
                ::AllowSetForegroundWindow(processId);
            if (::PostMessageW(window, message, 0, 0))
                return true;
        }
        // Checked after the search, so a limit of 0 still makes one attempt.
        if (::GetTickCount64() >= start + timeLimitMs)
            return false;
        ::Sleep(kActivationPollIntervalMs);
    }
}

namespace win32 {

namespace {

INIT_ONCE g_activationMessageOnce = INIT_ONCE_STATIC_INIT;
UINT g_activationMessage = 0;

BOOL CALLBACK registerActivationMessage(PINIT_ONCE, PVOID, PVOID *)
{
    std::wstring name;
    DWORD error = 0;
    // On failure the id stays 0. Returning TRUE marks the step as done either way, so it is not
    // tried again.
    if (utf8ToWide(kSingleInstanceName, &name, &error))
        g_activationMessage = ::RegisterWindowMessageW(name.c_str());
    return TRUE;
}

} // namespace

UINT activationMessageId()
{
    ::InitOnceExecuteOnce(&g_activationMessageOnce, registerActivationMessage, nullptr, nullptr);
    return g_activationMessage;
}

void bringWindowToFront(HWND window)
{
    if (!window)
        return;
    ::ShowWindow(window, ::IsIconic(window) ? SW_RESTORE : SW_SHOW);
    ::SetForegroundWindow(window);
}

} // namespace win32
} // namespace kelmor::host::platform
