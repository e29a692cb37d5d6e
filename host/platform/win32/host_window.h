#pragma once

// The host's top-level window in plain Win32: the window a second start finds by its
// class and title, created hidden at the monitor's scale, with the title-bar rule and
// the activation message. Built without Qt.

#include "platform/activation_gate.h"

#include <windows.h>

#include <string>

namespace kelmor::host::platform::win32 {

// Every instance of the host uses this class name; a second start searches for it.
inline constexpr wchar_t kHostWindowClass[] = L"KelmorHostWindow";

// The window message registered for "KelmorMutex", once per process; 0 when the
// registration failed.
UINT activationMessageId();

// Shows the window (restored when it is minimised) and asks for the foreground.
void bringWindowToFront(HWND window);

class Win32Window {
public:
    struct Point {
        int x = 0;
        int y = 0;
    };
    struct Size {
        int width = 0;
        int height = 0;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window hidden; origin and size are logical units (96 DPI) scaled to
    // the monitor nearest to the origin. False when the system refuses or when
    // onWindowCreated reports failure.
    bool createWindow(const std::wstring &title, Point origin, Size size);
    void show();
    void destroy();
    void setQuitOnClose(bool quitOnClose) { m_quitOnClose = quitOnClose; }
    HWND windowHandle() const { return m_window; }
    RECT clientArea() const;
    void setChildContent(HWND child);

protected:
    virtual LRESULT handleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool onWindowCreated() { return true; }
    virtual void onWindowDestroyed() {}

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HWND m_window = nullptr;
    HWND m_child = nullptr;
    bool m_quitOnClose = false;
};

// The host window's activation rules on top of the base window: hidden until the
// engine's first frame, shown then unless started hidden, and brought to the front by
// the activation message (one that came before the first frame waits for it).
class HostWindowCore : public Win32Window {
public:
    explicit HostWindowCore(bool startHidden);

    // The engine produced its first frame.
    void firstFrame();
    const ActivationGate &gate() const { return m_gate; }

protected:
    LRESULT handleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    // What showing and coming to the front mean; a host whose visible window is
    // another one (a toolkit's) redirects them there.
    virtual void showAtFirstFrame() { show(); }
    virtual void bringToFront() { bringWindowToFront(windowHandle()); }
    virtual void onThemeChanged() {}
    virtual void onFontsChanged() {}

private:
    void apply(ActivationGate::Action action);

    ActivationGate m_gate;
    bool m_startHidden;
};

} // namespace kelmor::host::platform::win32
