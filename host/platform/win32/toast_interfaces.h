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
