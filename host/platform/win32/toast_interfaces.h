#pragma once

// The COM interface through which Windows hands an opened toast to the program that
// registered its activator. mingw-w64 ships no header for it; this is its ABI.

#include <windows.h>
#include <unknwn.h>

extern "C" {

typedef struct NOTIFICATION_USER_INPUT_DATA {
    LPCWSTR Key;
    LPCWSTR Value;
} NOTIFICATION_USER_INPUT_DATA;

} // extern "C"

// IID 53E31837-6600-4A81-9395-75CFFE746F94
struct INotificationActivationCallback : public IUnknown {
    // `invokedArgs` is the toast's launch attribute; `data` holds the toast's inputs.
    virtual HRESULT STDMETHODCALLTYPE Activate(LPCWSTR appUserModelId, LPCWSTR invokedArgs,
                                               const NOTIFICATION_USER_INPUT_DATA *data, ULONG count) = 0;
};
__CRT_UUID_DECL(INotificationActivationCallback, 0x53e31837, 0x6600, 0x4a81, 0x93, 0x95, 0x75, 0xcf, 0xfe, 0x74,
                0x6f, 0x94)

// The Windows Runtime interfaces behind the system's toasts, as far as the notifier calls
// them (mingw-w64 ships no headers for Windows.UI.Notifications or Windows.Data.Xml.Dom).
// Every method of an interface is declared up to the last one called, in the system's
// order: the order is the ABI. Methods never called take untyped pointers.

#include <inspectable.h>
#include <winstring.h>

namespace kelmor::host::platform::win32::winrt {

// Windows.Data.Xml.Dom.XmlDocument: only handed over, never called.
struct IXmlDocument : public IInspectable {};

// Windows.Data.Xml.Dom.IXmlDocumentIO
struct IXmlDocumentIO : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, void *settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(void *file, void **operation) = 0;
};

// Windows.UI.Notifications.ToastNotification: only handed over, never called.
struct IToastNotification : public IInspectable {};

// Windows.UI.Notifications.IToastNotification2: the tag and group that name a toast; a
// second toast with the same pair replaces the first.
struct IToastNotification2 : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Tag(HSTRING value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Tag(HSTRING *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Group(HSTRING value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Group(HSTRING *value) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory
struct IToastNotificationFactory : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument *content,
                                                              IToastNotification **notification) = 0;
};

// Windows.UI.Notifications.IToastNotifier
struct IToastNotifier : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification *notification) = 0;
    virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification *notification) = 0;
};

// Windows.UI.Notifications.IToastNotificationHistory: the toasts an application shows
// and keeps in the notification centre.
struct IToastNotificationHistory : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE RemoveGroup(HSTRING group) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveGroupWithId(HSTRING group, HSTRING applicationId) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTagWithId(HSTRING tag, HSTRING group, HSTRING applicationId) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTag(HSTRING tag, HSTRING group) = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove(HSTRING tag) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearWithId(HSTRING applicationId) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
struct IToastNotificationManagerStatics : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier **notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId, IToastNotifier **notifier) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics2
struct IToastNotificationManagerStatics2 : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_History(IToastNotificationHistory **history) = 0;
};

inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t kToastNotificationManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";

} // namespace kelmor::host::platform::win32::winrt

__CRT_UUID_DECL(kelmor::host::platform::win32::winrt::IXmlDocument, 0xf7f3a506, 0x1e87, 0x42d6, 0xbc, 0xfb, 0xb8,
                0xc8, 0x09, 0xfa, 0x54, 0x94)
__CRT_UUID_DECL(kelmor::host::platform::win32::winrt::IXmlDocumentIO, 0x6cd0e74e, 0xee65, 0x4489, 0x9e, 0xbf,
                0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37)
__CRT_UUID_DECL(kelmor::host::platform::win32::winrt::IToastNotification, 0x997e2675, 0x059e, 0x4e60, 0x8b, 0x06,
                0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80)
__CRT_UUID_DECL(kelmor::host::platform::win32::winrt::IToastNotification2, 0x9dfb9fd1, 0x143a, 0x490e, 0x90,
                0xbf, 0xb9, 0xfb, 0xa7, 0x13, 0x2d, 0xe7)
__CRT_UUID_DECL(kelmor::host::platform::win32::winrt::IToastNotificationFactory, 0x04124b20, 0x82c6, 0x4229,
                0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53)
__CRT_UUID_DECL(kelmor::host::platform::win32::winrt::IToastNotifier, 0x75927b93, 0x03f3, 0x41ec, 0x91, 0xd3,
                0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7)
__CRT_UUID_DECL(kelmor::host::platform::win32::winrt::IToastNotificationHistory, 0x5caddc63, 0x01d3, 0x4c97,
                0x98, 0x6f, 0x05, 0x33, 0x48, 0x3f, 0xee, 0x14)
__CRT_UUID_DECL(kelmor::host::platform::win32::winrt::IToastNotificationManagerStatics, 0x50ac103f, 0xd235,
                0x4598, 0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4)
__CRT_UUID_DECL(kelmor::host::platform::win32::winrt::IToastNotificationManagerStatics2, 0x7ab93c52, 0x0e48,
                0x4750, 0xba, 0x9d, 0x1a, 0x41, 0x13, 0x98, 0x18, 0x47)
