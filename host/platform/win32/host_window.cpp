/*
 * Creates the host's native window, routes its messages to a C++ object and decides when it
 * becomes visible. The system's window procedure finds the object through the window's user data,
 * which is set at WM_NCCREATE and cleared before the window goes. HostWindowCore sees messages
 * first, feeds first-frame and activation events to the gate, carries out the action it returns,
 * and passes other messages to the base. The window class is shared by all objects and
 * unregistered with the last one.
 */
#include "host_window.h"

#include "platform/title_bar.h"
#include "platform/window_geometry.h"

#include <shellscalingapi.h>

namespace kelmor::host::platform::win32 {

namespace {

constexpr int kIconResource = 101;
constexpr UINT kDefaultDpi = 96;

// Objects alive in the process, and whether the window class is registered.
int g_liveWindows = 0;
bool g_classRegistered = false;

// Falls back to 96, the unscaled value, so callers never get a zero DPI. 144 stands for a scale of
// 1.5.
UINT dpiNearest(POINT point)
{
    HMONITOR monitor = ::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    UINT dpiX = kDefaultDpi;
    UINT dpiY = kDefaultDpi;
    if (!monitor || FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0)
        return kDefaultDpi;
    return dpiX;
}

// Scales the frame (title bar, borders) with the monitor where the system still asks for it.
void enableNonClientDpiScaling(HWND window)
{
    HMODULE user32 = ::LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using EnableNonClientDpiScaling = BOOL(WINAPI *)(HWND);
    // Looked up at run time because older Windows versions lack this function; a direct import
    // would keep the program from starting there.
    auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
        reinterpret_cast<void *>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable)
        enable(window);
    ::FreeLibrary(user32);
}

} // namespace

Win32Window::Win32Window()
{
    ++g_liveWindows;
}

Win32Window::~Win32Window()
{
    // Counted down before destroy(), which unregisters the class only at a count of 0. The virtual
    // hook called from there is the base's empty one, as the derived part is already gone.
    --g_liveWindows;
    destroy();
}

bool Win32Window::createWindow(const std::wstring &title, Point origin, Size size)
{
    // Lets one object be created again. onWindowDestroyed() therefore runs even before the first
    // window exists, and overrides must cope with that.
    destroy();
    if (!g_classRegistered) {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = windowProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hIcon = ::LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kIconResource));
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kHostWindowClass;
        ::RegisterClassExW(&windowClass);
        g_classRegistered = true;
    }
    // The monitor is chosen with the unscaled origin, before the rectangle is scaled to that
    // monitor's DPI.
    const UINT dpi = dpiNearest(POINT{origin.x, origin.y});
    const WindowRect rect = scaleToDpi(WindowRect{origin.x, origin.y, size.width, size.height}, dpi);
    // Without WS_VISIBLE: the window waits hidden for the engine's first frame.
    HWND window = ::CreateWindowExW(0, kHostWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, rect.x, rect.y,
                                    rect.width, rect.height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    applyTitleBarTheme(window);
    // On false the hidden window still exists; destroy() or the destructor removes it.
    return onWindowCreated();
}

void Win32Window::show()
{
    if (m_window)
        ::ShowWindow(m_window, SW_SHOWNORMAL);
}

void Win32Window::destroy()
{
    onWindowDestroyed();
    if (HWND window = m_window) {
        // Cleared before DestroyWindow(), which sends WM_DESTROY synchronously. With the user data
        // cleared as well, that message goes to the default procedure, so an explicit destroy()
        // neither re-enters this object nor posts a quit message.
        m_window = nullptr;
        // Later messages of the dying window no longer reach this object.
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        ::DestroyWindow(window);
    }
    // Only the handle is forgotten here; the system destroys child windows with their parent. A
    // window created again needs setChildContent() again.
    m_child = nullptr;
    if (g_liveWindows == 0 && g_classRegistered) {
        ::UnregisterClassW(kHostWindowClass, ::GetModuleHandleW(nullptr));
        g_classRegistered = false;
    }
}

RECT Win32Window::clientArea() const
{
    RECT rect = {};
    if (m_window)
        ::GetClientRect(m_window, &rect);
    return rect;
}

void Win32Window::setChildContent(HWND child)
{
    m_child = child;
    // Without a window the child is only remembered, not attached to a parent.
    if (!child || !m_window)
        return;
    ::SetParent(child, m_window);
    const RECT frame = clientArea();
    ::MoveWindow(child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    ::SetFocus(child);
}

LRESULT CALLBACK Win32Window::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Carries the object pointer passed to CreateWindowExW(). m_window is set here because further
    // messages arrive before that call returns, and their handlers already need the handle.
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(create->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->m_window = window;
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    // Null for messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, and for those
    // after the link was cut.
    if (auto *self = reinterpret_cast<Win32Window *>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->handleWindowMessage(window, message, wparam, lparam);
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::handleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // The system is already destroying the window, so the handle is dropped first and
        // destroy() only runs the hook and the cleanup, without a second DestroyWindow().
        m_window = nullptr;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        destroy();
        // Reached when the window is closed by the user or the system, not through a call to
        // destroy().
        if (m_quitOnClose)
            ::PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        if (m_child) {
            const RECT frame = clientArea();
            ::MoveWindow(m_child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (m_child)
            ::SetFocus(m_child);
        return 0;
    case WM_DPICHANGED: {
        // The system proposes a rectangle for the new DPI. Applying it also leads to WM_SIZE,
        // which refits the child.
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applyTitleBarTheme(window);
        return 0;
    case WM_SETTINGCHANGE:
        // Switching between light and dark apps mode is announced as "ImmersiveColorSet".
        if (lparam && ::lstrcmpW(reinterpret_cast<LPCWSTR>(lparam), L"ImmersiveColorSet") == 0)
            applyTitleBarTheme(window);
        // Break, not return: the default procedure still gets every settings change.
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

HostWindowCore::HostWindowCore(bool startHidden)
    : m_startHidden(startHidden)
{
}

void HostWindowCore::firstFrame()
{
    // The gate decides between showing, coming to the front and doing nothing; m_startHidden is
    // only passed along.
    apply(m_gate.firstFrame(m_startHidden));
}

void HostWindowCore::apply(ActivationGate::Action action)
{
    switch (action) {
    case ActivationGate::Action::Show:
        showAtFirstFrame();
        break;
    case ActivationGate::Action::BringToFront:
        bringToFront();
        break;
    case ActivationGate::Action::None:
        break;
    }
}

LRESULT HostWindowCore::handleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    const UINT activation = activationMessageId();
    // An id of 0 means registration failed. Without this test WM_NULL, which is also 0, would
    // count as an activation.
    if (activation != 0 && message == activation) {
        apply(m_gate.activation());
        return 0;
    }
    if (message == WM_FONTCHANGE)
        onFontsChanged();
    // The hook runs before the base class updates the title bar, and the message is still passed
    // on.
    if (message == WM_DWMCOLORIZATIONCOLORCHANGED
        || (message == WM_SETTINGCHANGE && lparam
            && ::lstrcmpW(reinterpret_cast<LPCWSTR>(lparam), L"ImmersiveColorSet") == 0))
        onThemeChanged();
    return Win32Window::handleWindowMessage(window, message, wparam, lparam);
}

} // namespace kelmor::host::platform::win32
