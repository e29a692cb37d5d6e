/*
 * Shows, replaces and removes toasts through the Windows Runtime's toast manager, and passes the
 * payloads of opened toasts to listeners. Initialize registers the identity, starts listening and
 * collects four runtime objects; show, cancel and cancelAll fail until it has succeeded. Payloads
 * take a separate path: the activator's handler calls dispatch, which calls the listeners outside
 * the lock. That lock guards the listeners and the launch flag, while the runtime objects belong
 * to the calling thread. System calls are checked through their HRESULT, and the first failure is
 * returned with the name of its step.
 */
#include "toast_notifier.h"
#include "toast_interfaces.h"
#include "win32_lock.h"
#include "win32_text.h"

#include <activation.h>
#include <roapi.h>

#include <exception>
#include <string_view>

namespace kelmor::host::platform::win32 {

namespace {

// One counted reference to a COM object, released with the holder.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;

    T *get() const { return m_object; }
    T *operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // For an out parameter: drops what is held first.
    T **put()
    {
        reset();
        return &m_object;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }

    // This holder must not be empty. The IID comes from U, so the pointer received matches the
    // type of the other holder.
    template <typename U>
    HRESULT queryInto(ComRef<U> &other) const
    {
        return m_object->QueryInterface(__uuidof(U), other.putVoid());
    }

    void reset()
    {
        if (m_object)
            m_object->Release();
        m_object = nullptr;
    }

private:
    T *m_object = nullptr;
};

// A Windows Runtime string, deleted with the holder.
class HString {
public:
    // WindowsDeleteString accepts null, so a string whose creation failed needs no check here.
    ~HString() { ::WindowsDeleteString(m_string); }
    HString(const HString &) = delete;
    HString &operator=(const HString &) = delete;

    // Empty text gives a null HSTRING with S_OK, so only status() tells failure from an empty
    // string.
    explicit HString(std::wstring_view text)
        : m_status(::WindowsCreateString(text.data(), UINT32(text.size()), &m_string))
    {
    }

    HRESULT status() const { return m_status; }
    HSTRING get() const { return m_string; }

private:
    // Declared before m_status, because the call that initializes m_status writes the handle here.
    HSTRING m_string = nullptr;
    HRESULT m_status;
};

// A call before initialize succeeded.
const HRESULT kNotInitialised = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The step is kept as a bare pointer, so it must outlive the result; the callers here pass string
// literals.
ToastResult failure(HRESULT code, const char *step)
{
    return {code, step};
}

// T selects both the interface asked for and the holder's type, so the two cannot disagree. The
// class name's HSTRING is needed only during the call.
template <typename T>
HRESULT getFactory(ActivationFactoryGetter getter, const wchar_t *className, ComRef<T> &factory)
{
    const HString name(className);
    if (FAILED(name.status()))
        return name.status();
    return getter(name.get(), __uuidof(T), factory.putVoid());
}

// Show and cancel both build the tag here, so they agree on it: id 7 is "7" and -1 is "-1".
std::wstring tagOf(int id)
{
    return std::to_wstring(id);
}

} // namespace

// Stored in the notifier only when all four references are filled, so the methods that use it
// check m_runtime alone.
struct ToastNotifier::Runtime {
    ComRef<winrt::IToastNotifier> notifier;
    ComRef<winrt::IToastNotificationHistory> history;
    ComRef<winrt::IToastNotificationFactory> toastFactory;
    ComRef<IActivationFactory> xmlFactory;
};

// Without a getter, the system's own function is used.
ToastNotifier::ToastNotifier(bool startedByToast, ActivationFactoryGetter getFactory)
    : m_getFactory(getFactory ? getFactory : &::RoGetActivationFactory)
    , m_awaitingLaunchPayload(startedByToast)
{
}

ToastNotifier::~ToastNotifier()
{
    // The handler set by listen captures this object, so it has to be cleared before the members
    // go. Payloads delivered after that are queued in the activator's state.
    ToastActivator::stop();
    ToastActivator::setHandler(nullptr);
}

ToastResult ToastNotifier::listen(const std::wstring &activatorClsid)
{
    const HRESULT result = ToastActivator::start(activatorClsid);
    // S_FALSE from a second start is not a failure, so listening again just sets the handler anew.
    if (FAILED(result))
        return failure(result, "starting the toast activator");
    // Payloads that arrived since the start were queued, and setHandler hands them to dispatch
    // before it returns. A listener that is to hear of them must be added before listen is called.
    ToastActivator::setHandler([this](const std::wstring &payload) { dispatch(payload); });
    return {};
}

ToastResult ToastNotifier::initialize(const ToastIdentity &identity, const std::wstring &executablePath)
{
    if (m_runtime)
        return {};
    HRESULT result = registerToastIdentity(identity, executablePath);
    if (FAILED(result))
        return failure(result, "registering the toast identity");
    const ToastResult listening = listen(identity.activatorClsid);
    if (!listening.ok())
        return listening;

    // Filled locally and stored at the end: a failure on the way releases what was reached and
    // leaves the notifier uninitialized, so that a later call starts afresh. The activator started
    // above keeps running.
    auto runtime = std::make_unique<Runtime>();
    ComRef<winrt::IToastNotificationManagerStatics> manager;
    result = getFactory(m_getFactory, winrt::kToastNotificationManagerClass, manager);
    if (FAILED(result))
        return failure(result, "reaching the toast notification manager");
    const HString appId(identity.appUserModelId);
    if (FAILED(appId.status()))
        return failure(appId.status(), "creating the toast notifier");
    result = manager->CreateToastNotifierWithId(appId.get(), runtime->notifier.put());
    if (FAILED(result))
        return failure(result, "creating the toast notifier");
    // The history is offered by a second interface of the same manager object, hence the query
    // instead of another factory call.
    ComRef<winrt::IToastNotificationManagerStatics2> managerWithHistory;
    result = manager.queryInto(managerWithHistory);
    if (SUCCEEDED(result))
        result = managerWithHistory->get_History(runtime->history.put());
    if (FAILED(result))
        return failure(result, "reaching the toast history");
    result = getFactory(m_getFactory, winrt::kToastNotificationClass, runtime->toastFactory);
    if (FAILED(result))
        return failure(result, "reaching the toast notification factory");
    result = getFactory(m_getFactory, winrt::kXmlDocumentClass, runtime->xmlFactory);
    if (FAILED(result))
        return failure(result, "reaching the XML document factory");

    // Kept because cancel and cancelAll name the application to the history explicitly. m_runtime
    // is set last, as its being non-null is what marks success.
    m_appUserModelId = identity.appUserModelId;
    m_runtime = std::move(runtime);
    return {};
}

ToastResult ToastNotifier::show(int id, const ToastContent &content)
{
    if (!m_runtime)
        return failure(kNotInitialised, "showing a toast before the notifier is initialised");
    std::wstring xml;
    DWORD error = 0;
    // toastXml yields UTF-8 and the runtime takes UTF-16. Malformed text ends here with its error
    // code, before a runtime object is created.
    if (!utf8ToWide(toastXml(content), &xml, &error))
        return failure(HRESULT_FROM_WIN32(error), "converting the toast's text");

    // One document object is used through three interfaces: ActivateInstance returns it as
    // IInspectable, IXmlDocumentIO loads the text, and the toast factory takes it as IXmlDocument.
    // Each needs its own QueryInterface, since a COM pointer of one interface cannot simply be
    // cast to another.
    ComRef<IInspectable> instance;
    HRESULT result = m_runtime->xmlFactory->ActivateInstance(instance.put());
    ComRef<winrt::IXmlDocumentIO> loader;
    if (SUCCEEDED(result))
        result = instance.queryInto(loader);
    if (FAILED(result))
        return failure(result, "creating the toast's XML document");
    const HString text(xml);
    result = text.status();
    if (SUCCEEDED(result))
        result = loader->LoadXml(text.get());
    if (FAILED(result))
        return failure(result, "loading the toast's XML");
    ComRef<winrt::IXmlDocument> document;
    result = instance.queryInto(document);
    if (FAILED(result))
        return failure(result, "loading the toast's XML");

    ComRef<winrt::IToastNotification> toast;
    result = m_runtime->toastFactory->CreateToastNotification(document.get(), toast.put());
    if (FAILED(result))
        return failure(result, "creating the toast");
    // Tag and group belong to a further interface of the toast and must be set before Show, as
    // Windows decides by them whether an earlier toast is replaced. Showing id 7 twice leaves one
    // toast, with the second content.
    ComRef<winrt::IToastNotification2> named;
    result = toast.queryInto(named);
    const HString tag(tagOf(id));
    const HString group(kGroup);
    // Both strings are checked before either is used; result then carries the first failure past
    // the remaining calls.
    if (SUCCEEDED(result))
        result = FAILED(tag.status()) ? tag.status() : group.status();
    if (SUCCEEDED(result))
        result = named->put_Tag(tag.get());
    if (SUCCEEDED(result))
        result = named->put_Group(group.get());
    if (FAILED(result))
        return failure(result, "naming the toast");
    result = m_runtime->notifier->Show(toast.get());
    if (FAILED(result))
        return failure(result, "showing the toast");
    return {};
}

ToastResult ToastNotifier::cancel(int id)
{
    if (!m_runtime)
        return failure(kNotInitialised, "cancelling a toast before the notifier is initialised");
    const HString tag(tagOf(id));
    const HString group(kGroup);
    const HString appId(m_appUserModelId);
    // Takes the first failing status in the order tag, group, application id. If all three strings
    // were created, it is the last one's success code and the removal goes ahead.
    HRESULT result = FAILED(tag.status()) ? tag.status() : FAILED(group.status()) ? group.status() : appId.status();
    if (SUCCEEDED(result))
        result = m_runtime->history->RemoveGroupedTagWithId(tag.get(), group.get(), appId.get());
    if (FAILED(result))
        return failure(result, "cancelling the toast");
    return {};
}

ToastResult ToastNotifier::cancelAll()
{
    if (!m_runtime)
        return failure(kNotInitialised, "cancelling the toasts before the notifier is initialised");
    const HString appId(m_appUserModelId);
    HRESULT result = appId.status();
    // Clears by application id alone, without regard to kGroup.
    if (SUCCEEDED(result))
        result = m_runtime->history->ClearWithId(appId.get());
    if (FAILED(result))
        return failure(result, "cancelling every toast");
    return {};
}

ToastNotifier::ListenerId ToastNotifier::addPayloadListener(PayloadListener listener)
{
    const Lock lock(m_lock);
    // Ids start at 1, count up and are not reused after a removal. The map sorts by id, which is
    // why dispatch meets the listeners in the order they were added.
    const ListenerId id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void ToastNotifier::removePayloadListener(ListenerId id)
{
    const Lock lock(m_lock);
    // An unknown or already removed id is ignored.
    m_listeners.erase(id);
}

void ToastNotifier::dispatch(const std::wstring &payload)
{
    // The listeners are copied under the lock and called after it is released, so a listener may
    // add or remove listeners, itself included, without deadlock. Such a change does not touch the
    // copy being worked through.
    std::vector<PayloadListener> listeners;
    bool launched = false;
    {
        const Lock lock(m_lock);
        // Read and cleared under one lock, so a single payload gets true even if two arrive
        // together. In a process started by a toast the first is passed on with true, the second
        // with false.
        launched = m_awaitingLaunchPayload;
        m_awaitingLaunchPayload = false;
        listeners.reserve(m_listeners.size());
        for (const auto &entry : m_listeners)
            listeners.push_back(entry.second);
    }
    for (const PayloadListener &listener : listeners) {
        try {
            listener(payload, launched);
        } catch (...) {
            // Nothing may leave through COM; the other listeners still hear of the toast.
        }
    }
}

bool ToastNotifier::startedByToast(const std::vector<std::wstring> &arguments)
{
    // Index 0 is the program name and is skipped; an empty list gives false. The whole argument
    // must match, including case, so "-toastactivated" does not count.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == kToastActivatedSwitch)
            return true;
    }
    return false;
}

} // namespace kelmor::host::platform::win32
