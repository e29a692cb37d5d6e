/*
 * Makes the program known to Windows as a sender of toasts and receives the launch payloads of
 * opened ones. COM asks the factory for the activator, whose Activate passes the payload to
 * deliver; deliver calls the handler or queues the payload until one is set. Start, stop,
 * setHandler and deliver share one process-wide state under one lock. The handler is called with
 * the lock released.
 */
#include "toast_activation.h"
#include "toast_interfaces.h"
#include "win32_lock.h"

#include <shobjidl.h>

#include <vector>

namespace kelmor::host::platform::win32 {

namespace {

// RegSetKeyValueW creates the subkey when it is missing, which the helpers in registry.h do not. A
// null name sets the key's default value.
LSTATUS setClassesString(const std::wstring &subKey, const wchar_t *name, const std::wstring &value)
{
    const std::wstring path = L"Software\\Classes\\" + subKey;
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), name, REG_SZ, value.c_str(),
                             DWORD((value.size() + 1) * sizeof(wchar_t)));
}

// The lock guards the other fields. Payloads are added to waiting only while handler is empty, and
// cookie has a meaning only while registered is true.
struct ActivatorState {
    SRWLOCK lock = SRWLOCK_INIT;
    ToastActivator::PayloadHandler handler;
    std::vector<std::wstring> waiting;
    DWORD cookie = 0;
    bool registered = false;
};

// Built on first use, and the language makes that first use thread-safe, so a call from a COM
// thread needs no earlier set-up.
ActivatorState &state()
{
    static ActivatorState instance;
    return instance;
}

// QueryInterface of an object with one interface besides IUnknown.
HRESULT answerQuery(IUnknown *self, REFIID own, REFIID iid, void **object)
{
    if (!object)
        return E_POINTER;
    // COM expects an AddRef on the pointer handed out; it is left out because both classes that
    // answer through here ignore their counts.
    if (iid == IID_IUnknown || iid == own) {
        *object = self;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// One object for the process, never freed: reference counts are not tracked.
class Activator final : public INotificationActivationCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        return answerQuery(this, __uuidof(INotificationActivationCallback), iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR invokedArgs, const NOTIFICATION_USER_INPUT_DATA *,
                                       ULONG) override
    {
        // Building a std::wstring from a null pointer is undefined, so a missing argument is
        // delivered as an empty payload.
        ToastActivator::deliver(invokedArgs ? invokedArgs : L"");
        return S_OK;
    }
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        return answerQuery(this, IID_IClassFactory, iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // Each request gets the same activator; it holds no data, as payloads go to the shared
        // state.
        static Activator activator;
        return activator.QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

} // namespace

HRESULT registerToastIdentity(const ToastIdentity &identity, const std::wstring &executablePath)
{
    const std::wstring idKey = L"AppUserModelId\\" + identity.appUserModelId;
    // Each write runs only if the ones before it succeeded, so status keeps the first failure.
    // Values written before that stay in the registry.
    LSTATUS status = setClassesString(idKey, L"DisplayName", identity.displayName);
    if (status == ERROR_SUCCESS && !identity.iconPath.empty())
        status = setClassesString(idKey, L"IconUri", identity.iconPath);
    if (status == ERROR_SUCCESS)
        status = setClassesString(idKey, L"CustomActivator", identity.activatorClsid);
    // The null name makes this the key's default value, where COM looks for the command. The
    // quotes keep a path with spaces in one piece, as in "C:\My Apps\a.exe" -ToastActivated.
    if (status == ERROR_SUCCESS)
        status = setClassesString(L"CLSID\\" + identity.activatorClsid + L"\\LocalServer32", nullptr,
                                  L"\"" + executablePath + L"\" " + kToastActivatedSwitch);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    return ::SetCurrentProcessExplicitAppUserModelID(identity.appUserModelId.c_str());
}

HRESULT ToastActivator::start(const std::wstring &activatorClsid)
{
    ActivatorState &s = state();
    // Held from the check to the registration, so two callers cannot both register. A second start
    // returns before its class id is looked at.
    const Lock lock(s.lock);
    if (s.registered)
        return S_FALSE;
    CLSID clsid{};
    HRESULT result = ::CLSIDFromString(activatorClsid.c_str(), &clsid);
    if (FAILED(result))
        return result;
    static Factory factory;
    result = ::CoRegisterClassObject(clsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &s.cookie);
    if (SUCCEEDED(result))
        s.registered = true;
    return result;
}

// Without a registration this does nothing; after a revoke, start can register again.
void ToastActivator::stop()
{
    ActivatorState &s = state();
    const Lock lock(s.lock);
    if (!s.registered)
        return;
    ::CoRevokeClassObject(s.cookie);
    s.registered = false;
    s.cookie = 0;
}

void ToastActivator::setHandler(PayloadHandler handler)
{
    ActivatorState &s = state();
    std::vector<std::wstring> waiting;
    {
        const Lock lock(s.lock);
        // A copy is stored, so the parameter can still be called below without the lock. A null
        // handler leaves the queue alone, and later payloads wait for the next handler.
        s.handler = handler;
        if (handler)
            waiting.swap(s.waiting);
    }
    // The queued payloads are handled on the caller's thread, before setHandler returns.
    for (const std::wstring &payload : waiting)
        handler(payload);
}

void ToastActivator::deliver(const std::wstring &payload)
{
    ActivatorState &s = state();
    PayloadHandler handler;
    {
        const Lock lock(s.lock);
        if (!s.handler) {
            s.waiting.push_back(payload);
            return;
        }
        // Copied so that the call happens outside the lock: SRW locks are not recursive, and a
        // handler that came back to setHandler or stop would otherwise deadlock.
        handler = s.handler;
    }
    handler(payload);
}

} // namespace kelmor::host::platform::win32
