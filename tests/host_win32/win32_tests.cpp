// The host's Win32 layer, run under Wine: command line and text conversion, the Run
// value clean-up and the autostart entry, the program's resources, the toasts' identity,
// activator and notifier, free space, the title-bar rule, the host window and the single
// instance with its activation between two real processes.
//
// The program starts copies of itself for the first-instance side (see firstInstance).

#include "platform/autostart.h"
#include "platform/instance.h"
#include "platform/launch.h"
#include "platform/names.h"
#include "platform/space.h"
#include "platform/title_bar.h"
#include "platform/toast_xml.h"
#include "platform/win32/host_window.h"
#include "platform/win32/registry.h"
#include "platform/win32/toast_activation.h"
#include "platform/win32/toast_interfaces.h"
#include "platform/win32/toast_notifier.h"
#include "platform/win32/win32_text.h"

#include <windows.h>

#include <activation.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelmor::host;
using namespace kelmor::host::platform;

namespace {

// Counts failed checks over the whole run. wmain compares it before and after each test to decide
// whether that test passed.
int g_failures = 0;
// Appended to the failure messages, so that a check inside a loop names its case. It has to be
// cleared after the loop, or later failures would carry the wrong case.
std::string g_context;

// Reports and carries on without leaving the test. Code that depends on a checked pointer or
// optional therefore needs a condition of its own afterwards.
void check(bool condition, const char *expression, int line)
{
    if (condition)
        return;
    ++g_failures;
    std::fprintf(stderr, "win32_tests.cpp:%d: failed: %s%s%s\n", line, expression, g_context.empty() ? "" : " -- ",
                 g_context.c_str());
}

// Evaluates the condition once and passes on its source text and the line of the call, which a
// plain function could not see.
#define CHECK(condition) check((condition), #condition, __LINE__)

const std::wstring kTitle = L"Кельмор";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

std::wstring ownPath()
{
    // Holds the longest path Windows can return, 32767 characters and the terminating zero, so
    // truncation needs no handling. On failure the length is 0 and the result is empty.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    return std::wstring(buffer.data(), length);
}

// Takes a copy and changes it in place. The clean-up test uses the result to show that a path
// matches whatever the case of its letters.
std::wstring upper(std::wstring text)
{
    ::CharUpperBuffW(text.data(), DWORD(text.size()));
    return text;
}

// ---------------------------------------------------------------- command line

void testCommandLine()
{
    // hidden is true when one whole argument equals the switch, letter case included. The
    // arguments come back without the program name, in order, and the switch itself stays among
    // them.
    struct Case {
        const wchar_t *commandLine;
        bool hidden;
        std::vector<std::string> arguments;
    };
    // The quoted line shows both steps at once: the program path is dropped although it contains a
    // blank, and "b c" arrives as one argument without its quotes.
    const Case cases[] = {
        {L"kelmor.exe", false, {}},
        {L"kelmor.exe --kelmor-hide-to-tray", true, {"--kelmor-hide-to-tray"}},
        {L"\"C:\\Program Files\\Kelmor\\Kelmor.exe\" a \"b c\" --kelmor-hide-to-tray", true,
         {"a", "b c", "--kelmor-hide-to-tray"}},
        {L"kelmor.exe --KELMOR-HIDE-TO-TRAY", false, {"--KELMOR-HIDE-TO-TRAY"}},
        {L"kelmor.exe --kelmor-hide-to-tray=1", false, {"--kelmor-hide-to-tray=1"}},
        {L"kelmor.exe x--kelmor-hide-to-tray", false, {"x--kelmor-hide-to-tray"}},
        {L"kelmor.exe --kelmor-hide-to-traytray", false, {"--kelmor-hide-to-traytray"}},
        // The program name itself is never examined.
        {L"--kelmor-hide-to-tray", false, {}},
        {L"kelmor.exe Кельмор", false, {"Кельмор"}},
        // An unpaired surrogate cannot become UTF-8: that argument arrives empty.
        {L"kelmor.exe a \xD800z b", false, {"a", "", "b"}},
    };
    for (const Case &c : cases) {
        g_context = toUtf8String(c.commandLine);
        const auto split = splitCommandLine(c.commandLine);
        CHECK(split.has_value());
        // CHECK does not stop the test, so an empty result has to be passed over before it is
        // dereferenced.
        if (!split)
            continue;
        CHECK(hasHideToTraySwitch(*split) == c.hidden);
        CHECK(collectLaunchArguments(*split) == c.arguments);
    }
    g_context.clear();
    // A null command line gives no result at all, while a null or unconvertible text below gives
    // an empty string.
    CHECK(!splitCommandLine(nullptr).has_value());
    CHECK(toUtf8String(static_cast<const wchar_t *>(nullptr)).empty());
    CHECK(toUtf8String(L"\xDC00").empty());
    CHECK(toUtf8String(L"Кельмор") == kProductName);
    // This very process: started without the switch.
    CHECK(!hasHideToTraySwitch());
}

// ---------------------------------------------------------------- autostart

void testCommandLaunchesExecutable()
{
    const std::wstring exe = L"C:\\Program Files\\Kelmor\\Kelmor.exe";
    // A match needs the full path, compared without regard to case after leading blanks and tabs.
    // An opening quote has to be closed right after the path, and an unquoted path has to be
    // followed by a blank, a tab or the end.
    struct Case {
        std::wstring command;
        bool launches;
    };
    // The unquoted path counts as a whole although it contains a blank. With one more letter,
    // "Kelmor.exex" begins with the same characters, but an "x" follows where a blank or the end
    // is required.
    const Case cases[] = {
        {L"\"C:\\Program Files\\Kelmor\\Kelmor.exe\"", true},
        {L"  \"c:\\program files\\kelmor\\KELMOR.EXE\" --kelmor-hide-to-tray", true},
        {L"\t" + exe + L"\t--x", true},
        {exe, true},
        {exe + L"x", false},                              // a longer file name
        {L"\"" + exe + L"x\"", false},
        {L"\"" + exe + L" --kelmor-hide-to-tray", false}, // no closing quote
        {L"\"" + exe, false},
        {L"C:\\Other\\Kelmor.exe", false},
        {L"C:\\Program Files\\Kelmor\\Kelmor.ex", false}, // shorter than the path
        {L"   ", false},
        {L"", false},
    };
    for (const Case &c : cases) {
        g_context = toUtf8String(c.command);
        CHECK(commandLaunchesExecutable(c.command, exe) == c.launches);
    }
    g_context.clear();
    // An empty path has to be refused outright, since as a prefix it would fit the start of any
    // command.
    CHECK(!commandLaunchesExecutable(exe, L""));
}

// Type and raw bytes, so that a test can also store values no well-behaved program would write: an
// empty one or one with an odd number of bytes.
struct RunValue {
    DWORD type;
    std::vector<BYTE> data;
};

RunValue stringValue(const std::wstring &text, DWORD type = REG_SZ)
{
    // The terminating zero is part of the stored data: "abc" gives four UTF-16 units, 8 bytes.
    // c_str() guarantees that the extra unit can be read.
    const auto *bytes = reinterpret_cast<const BYTE *>(text.c_str());
    return {type, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

void setValue(const wchar_t *keyPath, const wchar_t *name, const RunValue &value)
{
    HKEY key = nullptr;
    // Opens the key or creates it when it is not there, because a fresh Wine prefix need not
    // contain it.
    CHECK(::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
          == ERROR_SUCCESS);
    CHECK(::RegSetValueExW(key, name, 0, value.type, value.data.empty() ? nullptr : value.data.data(),
                           DWORD(value.data.size()))
          == ERROR_SUCCESS);
    ::RegCloseKey(key);
}

bool valueExists(const wchar_t *keyPath, const wchar_t *name)
{
    // With no buffers given, the call answers just whether the value exists, whatever its type.
    return ::RegGetValueW(HKEY_CURRENT_USER, keyPath, name, RRF_RT_ANY | RRF_NOEXPAND, nullptr, nullptr, nullptr)
        == ERROR_SUCCESS;
}

void deleteValue(const wchar_t *keyPath, const wchar_t *name)
{
    HKEY key = nullptr;
    // A missing key or value is not counted as a failure, so this can be called before the state
    // of the registry is known.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        ::RegDeleteValueW(key, name);
        ::RegCloseKey(key);
    }
}

void testLegacyAutostartCleanUp()
{
    // The clean-up takes no path as an argument and works for the running program, so the matching
    // cases have to name this test executable.
    const std::wstring self = ownPath();
    const std::wstring name = kTitle;
    const RunValue approved{REG_BINARY, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

    // One extra byte leaves the data at 2n + 1 bytes, which is not a whole number of UTF-16 units.
    RunValue oddSized = stringValue(self);
    oddSized.data.push_back(0);

    struct Case {
        const char *what;
        RunValue value;
        bool removed;
    };
    // Removal needs both a plain REG_SZ value and a command that starts this program; the
    // expandable string with the right path therefore stays.
    const Case cases[] = {
        {"quoted path in another case with the switch",
         stringValue(L"  \"" + upper(self) + L"\" --kelmor-hide-to-tray"), true},
        {"bare path", stringValue(self), true},
        {"longer file name", stringValue(self + L"x --kelmor-hide-to-tray"), false},
        {"another program", stringValue(L"\"C:\\Other\\Other.exe\" --kelmor-hide-to-tray"), false},
        {"quoted path without closing quote", stringValue(L"\"" + self + L" --kelmor-hide-to-tray"), false},
        {"expandable string", stringValue(L"\"" + self + L"\"", REG_EXPAND_SZ), false},
        {"empty value", RunValue{REG_SZ, {}}, false},
        {"odd byte size", oddSized, false},
    };
    for (const Case &c : cases) {
        g_context = c.what;
        // The values are written anew in each round because the case before may have removed them.
        setValue(kRunKey, name.c_str(), c.value);
        setValue(kApprovedKey, name.c_str(), approved);
        // Another program's own entries are never touched.
        setValue(kRunKey, L"Kelmor", stringValue(L"\"" + self + L"\" --kelmor-hide-to-tray"));

        removeLegacyAutostartEntry();

        // The Run value and its StartupApproved companion share one fate: both go or both stay.
        CHECK(valueExists(kRunKey, name.c_str()) == !c.removed);
        CHECK(valueExists(kApprovedKey, name.c_str()) == !c.removed);
        // Its command names the same executable, so the value's name is all that keeps it from
        // being removed.
        CHECK(valueExists(kRunKey, L"Kelmor"));
    }
    g_context.clear();

    // No Run value: the StartupApproved entry stays.
    deleteValue(kRunKey, name.c_str());
    setValue(kApprovedKey, name.c_str(), approved);
    removeLegacyAutostartEntry();
    CHECK(valueExists(kApprovedKey, name.c_str()));

    deleteValue(kRunKey, name.c_str());
    deleteValue(kApprovedKey, name.c_str());
    deleteValue(kRunKey, L"Kelmor");
}

// ---------------------------------------------------------------- registry layer

// The value as stored: its type and bytes; type REG_NONE when it is not there.
RunValue storedValue(const wchar_t *keyPath, const wchar_t *name)
{
    // REG_NONE marks a missing value here, so a value really stored with that type could not be
    // told from an absent one.
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, keyPath, name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size)
        != ERROR_SUCCESS)
        return {REG_NONE, {}};
    // The first call gives a size that can be larger than the data the second one copies, so the
    // buffer is cut to the size reported last.
    std::vector<BYTE> data(size);
    ::RegGetValueW(HKEY_CURRENT_USER, keyPath, name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size);
    data.resize(size);
    return {type, data};
}

// The autostart entry as the application module keeps it, through the registry functions
// its Windows UserRegistry calls: the Run value's command (read back exactly, and
// recognised by the host's own matcher), the StartupApproved data, deletion, and a key
// that does not exist.
void testAutostartRegistry()
{
    using namespace kelmor::host::platform::win32;
    // The functions under test open a key but do not create it, as the end of this test shows, so
    // both keys have to exist beforehand.
    for (const wchar_t *keyPath : {kRunKey, kApprovedKey}) {
        HKEY key = nullptr;
        CHECK(::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr)
              == ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    const std::vector<BYTE> enabled{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<BYTE> userDisabled{3, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
    const std::wstring spaced = L"C:\\Program Files\\Кельмор 3\\Kelmor.exe";

    // run says whether autostart is being switched on; command is the exact text expected in the
    // registry, and program the path that this text has to be recognised as starting.
    struct Case {
        const char *what;
        bool run;
        std::wstring program;
        std::wstring command;
        std::vector<BYTE> approvedBefore; // empty: no StartupApproved value
    };
    const Case cases[] = {
        {"absent, stays absent", false, L"C:\\Kelmor\\Kelmor.exe", L"", {}},
        {"set", true, L"C:\\Kelmor\\Kelmor.exe", L"\"C:\\Kelmor\\Kelmor.exe\"", {}},
        {"path with blanks, quoted", true, spaced, L"\"" + spaced + L"\"", {}},
        {"hide switch", true, spaced, L"\"" + spaced + L"\" --kelmor-hide-to-tray", enabled},
        // Turning autostart on in the program enables an entry the user disabled elsewhere.
        {"user-disabled entry switched on", true, spaced, L"\"" + spaced + L"\"", userDisabled},
        {"removed", false, spaced, L"", userDisabled},
    };
    for (const Case &c : cases) {
        g_context = c.what;
        // Each case starts without either value, so nothing left by the one before can make it
        // pass.
        deleteValue(kRunKey, L"Kelmor");
        deleteValue(kApprovedKey, L"Kelmor");
        if (!c.approvedBefore.empty())
            setValue(kApprovedKey, L"Kelmor", RunValue{REG_BINARY, c.approvedBefore});
        if (c.run) {
            CHECK(setUserString(kRunKey, L"Kelmor", c.command) == ERROR_SUCCESS);
            CHECK(setUserBinary(kApprovedKey, L"Kelmor", enabled.data(), DWORD(enabled.size())) == ERROR_SUCCESS);
        } else {
            // Deleting a value that is not there counts as success. The "absent" case relies on
            // it, since neither value exists at that point; a missing key, in contrast, is an
            // error.
            CHECK(deleteUserValue(kRunKey, L"Kelmor") == ERROR_SUCCESS);
            CHECK(deleteUserValue(kApprovedKey, L"Kelmor") == ERROR_SUCCESS);
        }

        const RunValue run = storedValue(kRunKey, L"Kelmor");
        const RunValue approved = storedValue(kApprovedKey, L"Kelmor");
        if (!c.run) {
            // For a removed entry there is no command to examine, so the case ends here.
            CHECK(run.type == REG_NONE && approved.type == REG_NONE);
            continue;
        }
        // REG_SZ with its terminating zero, exactly the command.
        CHECK(run.type == REG_SZ && run.data == stringValue(c.command).data);
        // In the user-disabled case other bytes stood here before, so equality proves that they
        // were replaced as a whole.
        CHECK(approved.type == REG_BINARY && approved.data == enabled);
        std::wstring readBack;
        // The text comes back without its terminating zero, since it has to equal the command
        // itself.
        CHECK(RegistryKey(kRunKey, KEY_QUERY_VALUE).readString(L"Kelmor", 65536, &readBack) && readBack == c.command);
        CHECK(commandLaunchesExecutable(readBack, c.program));
        // Cutting the last four characters turns "C:\Kelmor\Kelmor.exe" into "C:\Kelmor\Kelmor".
        // The command still begins with that, but a dot follows instead of the closing quote, so
        // it must not match.
        CHECK(!commandLaunchesExecutable(readBack, c.program.substr(0, c.program.size() - 4)));
    }
    g_context.clear();
    deleteValue(kRunKey, L"Kelmor");
    deleteValue(kApprovedKey, L"Kelmor");

    // A key that does not exist is an error and is not created.
    constexpr wchar_t kMissing[] = L"Software\\Kelmor Tests\\Missing";
    const BYTE byte = 1;
    CHECK(setUserString(kMissing, L"Kelmor", L"x") == ERROR_FILE_NOT_FOUND);
    CHECK(setUserBinary(kMissing, L"Kelmor", &byte, 1) == ERROR_FILE_NOT_FOUND);
    CHECK(deleteUserValue(kMissing, L"Kelmor") == ERROR_FILE_NOT_FOUND);
    CHECK(RegistryKey(kMissing, KEY_READ).status() == ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------- toasts

std::wstring classesString(const std::wstring &subKey, const wchar_t *name)
{
    const std::wstring path = L"Software\\Classes\\" + subKey;
    // The size passed on is in bytes while the buffer is counted in characters. A failure gives a
    // text that no expected value equals; a null name reads the key's default value.
    std::vector<wchar_t> buffer(1024, L'\0');
    DWORD size = DWORD(buffer.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size)
        != ERROR_SUCCESS)
        return L"(missing)";
    return buffer.data();
}

// What Wine can run of the toasts: the identity registered for the running program, the
// payloads that arrive before the module listens, and the activator reached through COM.
void testToastActivation()
{
    using namespace kelmor::host::platform::win32;
    const std::wstring self = ownPath();
    const std::wstring clsid = L"{D2D2F4EC-62BB-4C11-84F6-52236C7A7C02}";
    const ToastIdentity identity{kTitle, L"ru.kelmor.mobile.kelmorMobile", clsid, L"C:\\Data\\app_icon.png"};

    CHECK(registerToastIdentity(identity, self) == S_OK);
    const std::wstring idKey = L"AppUserModelId\\ru.kelmor.mobile.kelmorMobile";
    CHECK(classesString(idKey, L"DisplayName") == kTitle);
    CHECK(classesString(idKey, L"IconUri") == L"C:\\Data\\app_icon.png");
    CHECK(classesString(idKey, L"CustomActivator") == clsid);
    // The path is quoted because it may contain blanks. A copy started with this switch leaves
    // wmain at once instead of running the tests again.
    CHECK(classesString(L"CLSID\\" + clsid + L"\\LocalServer32", nullptr) == L"\"" + self + L"\" -ToastActivated");
    // Wine accepts the process's application user model id but cannot give it back
    // (GetCurrentProcessExplicitAppUserModelID is not implemented there).
    // Without the server entry, COM can only reach the class object this process
    // registers below; it never starts a copy of this program.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\CLSID\\" + clsid).c_str());

    // A toast that started the program is opened before anyone listens: kept, in order.
    std::vector<std::wstring> received;
    ToastActivator::deliver(L"chat:17");
    ToastActivator::deliver(L"messenger");
    // The handler is given the kept payloads before setHandler returns, since the list is compared
    // straight afterwards.
    ToastActivator::setHandler([&received](const std::wstring &payload) { received.push_back(payload); });
    CHECK((received == std::vector<std::wstring>{L"chat:17", L"messenger"}));

    // The round trip through COM, as the system makes it when a toast is opened.
    CHECK(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    CHECK(ToastActivator::start(clsid) == S_OK);
    // A repeated start succeeds with S_FALSE, meaning that the activator was already running; the
    // single stop() below ends it.
    CHECK(ToastActivator::start(clsid) == S_FALSE);
    CLSID id{};
    ::CLSIDFromString(clsid.c_str(), &id);
    INotificationActivationCallback *callback = nullptr;
    const HRESULT created = ::CoCreateInstance(id, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                               __uuidof(INotificationActivationCallback),
                                               reinterpret_cast<void **>(&callback));
    // Puts the result code into the message, so that a failure shows why COM gave no object.
    g_context = "CoCreateInstance " + std::to_string(unsigned(created));
    CHECK(SUCCEEDED(created) && callback);
    g_context.clear();
    if (callback) {
        CHECK(callback->Activate(identity.appUserModelId.c_str(), L"timetable:today", nullptr, 0) == S_OK);
        // A toast opened without arguments arrives as an empty payload instead of being dropped,
        // which is the last entry expected below.
        CHECK(callback->Activate(identity.appUserModelId.c_str(), nullptr, nullptr, 0) == S_OK);
        callback->Release();
    }
    CHECK((received == std::vector<std::wstring>{L"chat:17", L"messenger", L"timetable:today", L""}));
    // The activator is stopped before the handler is taken away, so no activation can arrive in
    // between. The handler refers to a local list and must not outlive this function.
    ToastActivator::stop();
    ToastActivator::setHandler(nullptr);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + idKey).c_str());
    ::CoUninitialize();
}

// ---------------------------------------------------------------- toast notifier

// A stand-in for the system's toast manager, reached through the notifier's factory
// getter: it keeps what would be on screen by tag and group, as Windows does.
struct FakeToastSystem {
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> onScreen; // (tag, group) → XML
    // Counts successful calls to Show, replacements included, so it can be higher than the number
    // of toasts on screen.
    int shown = 0;
    std::vector<std::wstring> notifierIds;
    std::vector<std::wstring> historyIds; // the application id of each removal
    std::wstring missingClass;            // a class the getter does not find
    // Returned by Show when it is a failure, before anything is recorded.
    HRESULT showResult = S_OK;
};
// A global because fakeFactory is a plain function without a context argument; the fakes it
// creates have no other way to reach the test. Tests assign an empty value to start afresh.
FakeToastSystem g_toasts;

std::wstring text(HSTRING string)
{
    UINT32 length = 0;
    // The buffer belongs to the string handle, so its characters are copied with their explicit
    // length. A null handle stands for the empty string and gives length 0.
    const wchar_t *raw = ::WindowsGetStringRawBuffer(string, &length);
    return std::wstring(raw, length);
}

// A counted COM object answering for each of `Interfaces` (the first stands for IUnknown).
template <typename First, typename... Rest>
class Fake : public First, public Rest... {
public:
    // Release() deletes through this base, so the destructor has to be virtual for the derived
    // fakes' strings to be freed.
    virtual ~Fake() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // IUnknown is answered with the same base pointer every time, as COM identity requires.
        // Naming First also settles which of several IUnknown bases is meant.
        if (iid == IID_IUnknown || iid == __uuidof(IInspectable) || iid == __uuidof(First))
            *object = static_cast<First *>(this);
        // Tries the remaining interfaces in turn and stops at the one that matches, storing the
        // pointer to that base, which can differ from the object's address. The leading false
        // makes the expression valid when there is just one interface.
        const bool found = (false || ... || (iid == __uuidof(Rest) && (*object = static_cast<Rest *>(this))));
        // found covers the remaining interfaces and a filled *object covers the first, so the call
        // fails only when neither applies, leaving *object null.
        if (!found && !*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // The count is a plain number and not an atomic one, so a fake has to stay on one thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    // Methods the notifier does not need report E_NOTIMPL; should it start to call one, the test
    // fails instead of passing on an invented answer.
    HRESULT STDMETHODCALLTYPE GetIids(ULONG *, IID **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel *) override { return E_NOTIMPL; }

private:
    // A new object belongs to whoever created it. The methods that hand one out pass this first
    // reference to the caller and so do not call AddRef.
    ULONG m_references = 1;
};

namespace rt = kelmor::host::platform::win32::winrt;

// One object behind two interfaces: the XML is loaded through the first, and the toast factory
// later receives the same object through the second.
class FakeDocument final : public Fake<rt::IXmlDocumentIO, rt::IXmlDocument> {
public:
    HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) override
    {
        // Keeps the text as it came, without parsing it, so the test compares exactly what the
        // notifier sent. The parameter hides the member, hence this->.
        this->xml = text(xml);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING, void *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveToFileAsync(void *, void **) override { return E_NOTIMPL; }
    std::wstring xml;
};

class FakeDocumentFactory final : public Fake<IActivationFactory> {
public:
    // The document has two bases derived from IInspectable, so the pointer is converted through
    // one of them explicitly. The caller receives the single reference.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable **instance) override
    {
        *instance = static_cast<rt::IXmlDocumentIO *>(new FakeDocument);
        return S_OK;
    }
};

// Tag and group are set through the second interface, which the notifier has to query for on the
// toast it gets from the factory.
class FakeToast final : public Fake<rt::IToastNotification, rt::IToastNotification2> {
public:
    HRESULT STDMETHODCALLTYPE put_Tag(HSTRING value) override
    {
        tag = text(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Tag(HSTRING *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Group(HSTRING value) override
    {
        group = text(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Group(HSTRING *) override { return E_NOTIMPL; }
    std::wstring xml, tag, group;
};

class FakeToastFactory final : public Fake<rt::IToastNotificationFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateToastNotification(rt::IXmlDocument *content,
                                                      rt::IToastNotification **notification) override
    {
        auto *toast = new FakeToast;
        // The cast is valid because documents come from FakeDocumentFactory in these tests. The
        // XML is copied, so the toast does not depend on how long the document lives.
        toast->xml = static_cast<FakeDocument *>(content)->xml;
        *notification = toast;
        return S_OK;
    }
};

class FakeNotifier final : public Fake<rt::IToastNotifier> {
public:
    HRESULT STDMETHODCALLTYPE Show(rt::IToastNotification *notification) override
    {
        // A refusal returns before the screen and the counter are touched, which lets the test
        // show that a failed toast leaves no trace.
        if (FAILED(g_toasts.showResult))
            return g_toasts.showResult;
        const auto *toast = static_cast<FakeToast *>(notification);
        // Assigning under the pair of tag and group replaces an earlier toast with the same pair,
        // as Windows does.
        g_toasts.onScreen[{toast->tag, toast->group}] = toast->xml;
        ++g_toasts.shown;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Hide(rt::IToastNotification *) override { return E_NOTIMPL; }
};

class FakeHistory final : public Fake<rt::IToastNotificationHistory> {
public:
    HRESULT STDMETHODCALLTYPE RemoveGroup(HSTRING) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveGroupWithId(HSTRING, HSTRING) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveGroupedTagWithId(HSTRING tag, HSTRING group, HSTRING applicationId) override
    {
        // Recorded whether or not the toast exists. Erasing an absent key changes nothing, so
        // cancelling an unknown id still succeeds.
        g_toasts.historyIds.push_back(text(applicationId));
        g_toasts.onScreen.erase({text(tag), text(group)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveGroupedTag(HSTRING, HSTRING) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Remove(HSTRING) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clear() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClearWithId(HSTRING applicationId) override
    {
        g_toasts.historyIds.push_back(text(applicationId));
        // Empties the whole screen without looking at the id, which is enough while a single
        // application shows toasts here.
        g_toasts.onScreen.clear();
        return S_OK;
    }
};

class FakeManager final : public Fake<rt::IToastNotificationManagerStatics, rt::IToastNotificationManagerStatics2> {
public:
    HRESULT STDMETHODCALLTYPE CreateToastNotifier(rt::IToastNotifier **) override { return E_NOTIMPL; }
    // The variant without an id is left unimplemented: a desktop program without a package has to
    // name its application id to get a notifier.
    HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId, rt::IToastNotifier **notifier) override
    {
        g_toasts.notifierIds.push_back(text(applicationId));
        *notifier = new FakeNotifier;
        return S_OK;
    }
    // A new object for each request is enough because the fake history has no state of its own;
    // removals go to g_toasts.
    HRESULT STDMETHODCALLTYPE get_History(rt::IToastNotificationHistory **history) override
    {
        *history = new FakeHistory;
        return S_OK;
    }
};

// Has the same parameters as RoGetActivationFactory, so it can take its place in the notifier.
HRESULT WINAPI fakeFactory(HSTRING className, REFIID iid, void **factory)
{
    *factory = nullptr;
    const std::wstring name = text(className);
    IInspectable *made = nullptr;
    // Looked at before the known names, so a class that exists can be made to appear missing.
    if (name == g_toasts.missingClass)
        return REGDB_E_CLASSNOTREG;
    if (name == rt::kToastNotificationManagerClass)
        made = static_cast<rt::IToastNotificationManagerStatics *>(new FakeManager);
    else if (name == rt::kToastNotificationClass)
        made = new FakeToastFactory;
    else if (name == rt::kXmlDocumentClass)
        made = new FakeDocumentFactory;
    else
        return REGDB_E_CLASSNOTREG;
    // QueryInterface raises the count from 1 to 2 and Release brings it back to 1, the caller's
    // reference. If the interface is not supported, Release takes it to 0 and the object is gone.
    const HRESULT result = made->QueryInterface(iid, factory);
    made->Release();
    return result;
}

std::wstring wide(const std::string &utf8)
{
    std::wstring result;
    DWORD error = 0;
    // The outcome of the conversion is not examined, so this suits only the valid UTF-8 texts the
    // tests use.
    win32::utf8ToWide(utf8, &result, &error);
    return result;
}

const win32::ToastIdentity kIdentity{kTitle, L"ru.kelmor.mobile.kelmorMobile",
                                     L"{D2D2F4EC-62BB-4C11-84F6-52236C7A7C02}", L""};

// Initialising: every system class the notifier needs, and a retry after a failure.
void testToastNotifierInitialize()
{
    using win32::ToastNotifier;
    {
        // The first attempt has to come before CoInitializeEx, and it relies on earlier tests
        // having left COM uninitialised on this thread.
        ToastNotifier notifier(false, fakeFactory);
        // COM is the caller's to initialise: without it the activator cannot start.
        const win32::ToastResult withoutCom = notifier.initialize(kIdentity, ownPath());
        CHECK(withoutCom.code == CO_E_NOTINITIALIZED
              && std::string(withoutCom.failedStep) == "starting the toast activator");
        CHECK(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // The step texts are compared word for word with the notifier's, so rewording one there
        // means changing it here too.
        const struct {
            const wchar_t *missing;
            const char *step;
        } cases[] = {
            {rt::kToastNotificationManagerClass, "reaching the toast notification manager"},
            {rt::kToastNotificationClass, "reaching the toast notification factory"},
            {rt::kXmlDocumentClass, "reaching the XML document factory"},
        };
        // The same notifier goes through all three failures and then succeeds, so a failed attempt
        // must leave nothing behind that blocks the next one.
        for (const auto &c : cases) {
            g_context = c.step;
            g_toasts.missingClass = c.missing;
            const win32::ToastResult result = notifier.initialize(kIdentity, ownPath());
            CHECK(result.code == REGDB_E_CLASSNOTREG && std::string(result.failedStep) == c.step);
            CHECK(!notifier.initialized());
            // Until initialize() succeeds, showing and cancelling are turned down with a code of
            // their own instead of reaching a manager that is not there.
            CHECK(notifier.show(1, {}).code == HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
            CHECK(notifier.cancelAll().code == HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
        }
        g_context.clear();
        // Makes the missing class available again and drops the ids noted during the failed
        // attempts, so the later check sees just the successful one.
        g_toasts = {};
        CHECK(notifier.initialize(kIdentity, ownPath()).ok());
        CHECK(notifier.initialized());
        CHECK(notifier.initialize(kIdentity, ownPath()).ok()); // once is enough
        // One entry after two successful calls: the second initialize() must not ask for another
        // notifier.
        CHECK((g_toasts.notifierIds == std::vector<std::wstring>{L"ru.kelmor.mobile.kelmorMobile"}));
    }

    // This Wine has no toast manager: the identity is registered all the same, and the
    // failure says where it stopped.
    {
        // Without a factory argument the notifier uses the system's own getter.
        ToastNotifier notifier(false);
        const win32::ToastResult result = notifier.initialize(kIdentity, ownPath());
        // Set before the check so that an unexpected outcome prints the step and the code it
        // stopped with.
        g_context = std::string(result.failedStep) + " " + std::to_string(unsigned(result.code));
        CHECK(!result.ok() && std::string(result.failedStep) == "reaching the toast notification manager");
        CHECK(classesString(L"AppUserModelId\\ru.kelmor.mobile.kelmorMobile", L"CustomActivator")
              == kIdentity.activatorClsid);
        g_context.clear();
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\AppUserModelId\\ru.kelmor.mobile.kelmorMobile");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\CLSID\\" + kIdentity.activatorClsid).c_str());
    ::CoUninitialize();
}

// Showing, replacing by id and cancelling, as the toast manager sees it.
void checkShowAndCancel();

void testToastNotifierShow()
{
    g_toasts = {};
    CHECK(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The notifier lives inside this function, so it is destroyed and has released its COM objects
    // before CoUninitialize below.
    checkShowAndCancel();
    g_toasts = {};
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\AppUserModelId\\ru.kelmor.mobile.kelmorMobile");
    ::CoUninitialize();
}

void checkShowAndCancel()
{
    win32::ToastNotifier notifier(false, fakeFactory);
    CHECK(notifier.initialize(kIdentity, ownPath()).ok());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\CLSID\\" + kIdentity.activatorClsid).c_str());

    // Title and text contain markup characters and the sound is silent, so the comparison with
    // toastXml() covers escaping and the audio element too.
    const ToastContent message{"Иван <Петров>", "Привет & пока", "chat:17", true,
                               ToastAudio{"ms-winsoundevent:Notification.Default", true, false}, ""};
    const ToastContent newer{"Иван", "Ещё одно", "chat:17", true, std::nullopt, ""};
    const ToastContent summary{"Кельмор", "3 новых сообщения", "messenger", true, std::nullopt, ""};
    using Screen = std::map<std::pair<std::wstring, std::wstring>, std::wstring>;
    const std::wstring group = win32::ToastNotifier::kGroup;

    CHECK(notifier.show(7, message).ok());
    // The tag is the id in decimal, "7" for 7, and the group is the same for all toasts of the
    // notifier. Comparing the whole map also rules out additional toasts.
    CHECK((g_toasts.onScreen == Screen{{{L"7", group}, wide(toastXml(message))}}));
    CHECK(notifier.show(7, newer).ok()); // the same id replaces
    CHECK(notifier.show(9999, summary).ok());
    CHECK((g_toasts.onScreen
           == Screen{{{L"7", group}, wide(toastXml(newer))}, {{L"9999", group}, wide(toastXml(summary))}}));
    // Three calls to Show for two toasts on screen, since the second one replaced the first.
    CHECK(g_toasts.shown == 3);

    CHECK(notifier.cancel(7).ok());
    CHECK(notifier.cancel(12345).ok()); // none of that id
    CHECK((g_toasts.onScreen == Screen{{{L"9999", group}, wide(toastXml(summary))}}));
    CHECK(notifier.cancelAll().ok());
    CHECK(g_toasts.onScreen.empty());
    // One entry for each of the two cancel() calls and one for cancelAll(), which shows that the
    // removals name the application.
    CHECK(g_toasts.historyIds == std::vector<std::wstring>(3, L"ru.kelmor.mobile.kelmorMobile"));

    // The system refuses (toasts switched off for the program): said, nothing kept.
    g_toasts.showResult = E_ACCESSDENIED;
    const win32::ToastResult refused = notifier.show(8, message);
    // The caller gets the system's own code together with the step at which it came, and the
    // screen, emptied by cancelAll(), stays empty.
    CHECK(refused.code == E_ACCESSDENIED && std::string(refused.failedStep) == "showing the toast");
    CHECK(g_toasts.onScreen.empty());
}

// Opened toasts reach the listeners through COM, as the system delivers them; the first
// after a start by a toast is marked as the one that started the program.
void testToastNotifierPayloads()
{
    using win32::ToastNotifier;
    // The switch counts anywhere after the first argument, but just as a whole argument and in
    // this letter case.
    struct Case {
        std::vector<std::wstring> arguments;
        bool started;
    };
    const Case starts[] = {
        {{L"Kelmor.exe", L"-ToastActivated"}, true},
        {{L"Kelmor.exe", L"--kelmor-hide-to-tray", L"-ToastActivated"}, true},
        {{L"-ToastActivated"}, false}, // the program name is never examined
        {{L"Kelmor.exe", L"-toastactivated"}, false},
        {{L"Kelmor.exe", L"-ToastActivated=1"}, false},
        {{}, false},
    };
    for (const Case &c : starts) {
        // back() must not be called on an empty vector, and the last case has no arguments.
        g_context = c.arguments.empty() ? "" : toUtf8String(c.arguments.back());
        CHECK(ToastNotifier::startedByToast(c.arguments) == c.started);
    }
    g_context.clear();

    CHECK(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        // Started by a toast: listening comes first, before the toast manager is reached
        // (Wine has none).
        ToastNotifier notifier(true);
        // A class id without braces is not a valid CLSID string. The refusal must not spoil the
        // notifier, which starts listening with the proper form right after.
        const win32::ToastResult noBraces = notifier.listen(L"D2D2F4EC-62BB-4C11-84F6-52236C7A7C02");
        CHECK(noBraces.code == CO_E_CLASSSTRING && std::string(noBraces.failedStep) == "starting the toast activator");
        CHECK(notifier.listen(kIdentity.activatorClsid).ok());
        CHECK(notifier.listen(kIdentity.activatorClsid).ok());

        std::vector<std::string> heard;
        ToastNotifier::ListenerId second = 0;
        // Makes a listener that writes down its name, the payload and whether it started the
        // program. heard is captured by reference and so has to outlive the listeners' last call.
        auto listener = [&heard](const char *who) {
            return [&heard, who](const std::wstring &payload, bool launched) {
                heard.push_back(std::string(who) + " " + toUtf8String(payload) + (launched ? " (start)" : ""));
            };
        };
        // The listeners are called in the order they were added, which the expected list relies
        // on.
        const ToastNotifier::ListenerId first = notifier.addPayloadListener(listener("first"));
        second = notifier.addPayloadListener(listener("second"));
        // One that fails and one that removes the second while a payload is handed out.
        notifier.addPayloadListener([](const std::wstring &, bool) { throw std::runtime_error("listener failed"); });
        // Added after the listener that throws, so it is reached only if that exception does not
        // end the round.
        const ToastNotifier::ListenerId remover = notifier.addPayloadListener(
            [&notifier, &second](const std::wstring &payload, bool) {
                // By the time "messenger" gets here the second listener has already heard it, so
                // the removal takes effect from "timetable:today" on, which just the first one
                // records.
                if (payload == L"messenger")
                    notifier.removePayloadListener(second);
            });

        CLSID id{};
        ::CLSIDFromString(kIdentity.activatorClsid.c_str(), &id);
        INotificationActivationCallback *callback = nullptr;
        CHECK(SUCCEEDED(::CoCreateInstance(id, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                           __uuidof(INotificationActivationCallback),
                                           reinterpret_cast<void **>(&callback))));
        if (callback) {
            const wchar_t *aumid = kIdentity.appUserModelId.c_str();
            // S_OK although one listener throws: the exception has to be caught before the COM
            // boundary.
            CHECK(callback->Activate(aumid, L"chat:17", nullptr, 0) == S_OK);
            CHECK(callback->Activate(aumid, L"messenger", nullptr, 0) == S_OK);
            CHECK(callback->Activate(aumid, L"timetable:today", nullptr, 0) == S_OK);
            notifier.removePayloadListener(first);
            notifier.removePayloadListener(first); // twice is harmless
            notifier.removePayloadListener(remover);
            // Only the listener that throws is left now, so this payload reaches nobody who writes
            // it down, and the list below ends at five entries.
            CHECK(callback->Activate(aumid, nullptr, nullptr, 0) == S_OK);
            callback->Release();
        }
        // Both listeners see the start mark on the first payload and neither sees it later, so it
        // belongs to the payload and not to a listener's first call.
        CHECK((heard
               == std::vector<std::string>{"first chat:17 (start)", "second chat:17 (start)", "first messenger",
                                           "second messenger", "first timetable:today"}));
    }
    ::CoUninitialize();
}

// ---------------------------------------------------------------- resources

std::wstring versionString(const std::vector<BYTE> &block, const wchar_t *name)
{
    // Version strings are filed under a language and code page; a string stored under another pair
    // would count as missing here.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\041904b0\\") + name;
    void *value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0)
        return L"(missing)";
    // The value points into the block, so it is copied while the block is still alive.
    return std::wstring(static_cast<const wchar_t *>(value));
}

// The program carries its version, the icon group 101 in every size the shell asks for,
// and the manifest the process runs under (no elevation, per-monitor DPI awareness).
void testResources()
{
    const std::wstring self = ownPath();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(self.c_str(), &ignored);
    CHECK(size > 0);
    std::vector<BYTE> block(size);
    CHECK(::GetFileVersionInfoW(self.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedLength = 0;
    // A successful query points fixed into block: there is nothing to free, but block has to
    // outlive its use.
    CHECK(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixedLength));
    if (fixed) {
        // MAKELONG takes the low word first: 17 and 3 read as 3.17, 2045 and 2 as 2.2045, together
        // 3.17.2.2045, which the strings below write as 3.17.2+2045.
        CHECK(fixed->dwFileVersionMS == MAKELONG(17, 3) && fixed->dwFileVersionLS == MAKELONG(2045, 2));
        CHECK(fixed->dwProductVersionMS == fixed->dwFileVersionMS);
        CHECK(fixed->dwProductVersionLS == fixed->dwFileVersionLS);
        CHECK(fixed->dwFileType == VFT_APP);
    }
    const struct {
        const wchar_t *name;
        std::wstring value;
    } strings[] = {
        {L"FileVersion", L"3.17.2+2045"}, {L"ProductVersion", L"3.17.2+2045"}, {L"FileDescription", kTitle},
        {L"ProductName", kTitle},         {L"InternalName", L"Kelmor"},        {L"OriginalFilename", L"Kelmor.exe"},
    };
    for (const auto &expected : strings) {
        g_context = toUtf8String(expected.name);
        CHECK(versionString(block, expected.name) == expected.value);
    }
    // Only its presence is required, not a particular text.
    CHECK(versionString(block, L"CompanyName") != L"(missing)");
    g_context.clear();

    const HINSTANCE module = ::GetModuleHandleW(nullptr);
    // The group holds exactly the five sizes (LoadImageW alone would scale a missing one).
    const HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));
    CHECK(group != nullptr);
    if (group) {
        const auto *directory = static_cast<const BYTE *>(::LockResource(::LoadResource(module, group)));
        // The directory begins with three 16-bit fields, and the third, at byte 4, is the number
        // of pictures, low byte first.
        const WORD count = WORD(directory[4] | (directory[5] << 8));
        std::vector<int> sides;
        for (WORD i = 0; i < count; ++i) {
            // The entries follow the 6-byte header and take 14 bytes each, with the width first:
            // entry 0 starts at byte 6 and entry 1 at byte 20. A byte cannot hold 256, so the
            // format writes it as 0.
            const BYTE width = directory[6 + 14 * i];
            sides.push_back(width == 0 ? 256 : width);
        }
        CHECK((sides == std::vector<int>{16, 24, 32, 48, 256}));
    }
    for (const int side : {16, 24, 32, 48, 256}) {
        g_context = "icon " + std::to_string(side);
        // Loaded without sharing, so the handle belongs to the test and is destroyed at the end of
        // the round.
        const auto icon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, side, side, 0));
        CHECK(icon != nullptr);
        if (!icon)
            continue;
        ICONINFO info{};
        // Gives copies of the icon's bitmaps, which the caller has to delete separately from the
        // icon.
        CHECK(::GetIconInfo(icon, &info));
        BITMAP colour{};
        // The colour bitmap is null for a monochrome icon, so it is checked before its size is
        // read.
        CHECK(info.hbmColor && ::GetObjectW(info.hbmColor, sizeof colour, &colour) && colour.bmWidth == side
              && colour.bmHeight == side);
        if (info.hbmColor)
            ::DeleteObject(info.hbmColor);
        if (info.hbmMask)
            ::DeleteObject(info.hbmMask);
        ::DestroyIcon(icon);
    }
    g_context.clear();

    // The manifest: embedded as the process's own, and in force.
    const HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    CHECK(manifest != nullptr);
    if (manifest) {
        const auto *text = static_cast<const char *>(::LockResource(::LoadResource(module, manifest)));
        // Resource data has no terminating zero, so the length has to come from the resource
        // itself.
        const std::string xml(text, ::SizeofResource(module, manifest));
        for (const char *needle : {"level=\"asInvoker\"", ">PerMonitorV2<", ">UTF-8<",
                                   "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
            g_context = needle;
            CHECK(xml.find(needle) != std::string::npos);
        }
        g_context.clear();
    }
    // Wine takes per-monitor awareness from the manifest but knows no second version of
    // it; Windows 10 and later give PerMonitorV2 for the same manifest.
    CHECK(::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()) == DPI_AWARENESS_PER_MONITOR_AWARE);
}

// ---------------------------------------------------------------- free space

void testFreeSpace()
{
    // A bare drive, either kind of slash, and a folder in lower case have to be accepted alike.
    for (const char *path : {"C:", "C:\\", "C:/", "c:\\windows"}) {
        g_context = path;
        const AvailableBytes result = queryAvailableBytes(path);
        CHECK(result.error == 0);
        CHECK(result.bytes > 0);
    }

    struct Failure {
        std::string path;
        std::uint32_t error;
    };
    // The second path is given with length 4 so that it keeps its embedded zero after the
    // backslash; as a plain literal it would end there and become a valid "C:\". In the third, C3
    // opens a two-byte UTF-8 sequence that 28 cannot complete.
    const Failure failures[] = {
        {"", ERROR_INVALID_PARAMETER},
        {std::string("C:\\\0x", 4), ERROR_INVALID_PARAMETER},
        {"C:\\\xC3\x28", ERROR_NO_UNICODE_TRANSLATION},
        {"Q:", ERROR_PATH_NOT_FOUND}, // no such drive
        {"C:\\no-such-directory\\below\\", ERROR_PATH_NOT_FOUND},
    };
    for (const Failure &f : failures) {
        g_context = f.path;
        const AvailableBytes result = queryAvailableBytes(f.path);
        CHECK(result.error == f.error);
        // A failed query reports 0 bytes, so a caller has to look at error before taking 0 for a
        // full disk.
        CHECK(result.bytes == 0);
    }
    g_context.clear();
    CHECK(invalidTextError() == ERROR_NO_UNICODE_TRANSLATION);

    // A user folder with Cyrillic letters.
    wchar_t temp[MAX_PATH + 1] = {};
    CHECK(::GetTempPathW(MAX_PATH, temp) > 0);
    const std::wstring folder = std::wstring(temp) + L"Кельмор проверка";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::string utf8Folder = toUtf8String(folder);
    CHECK(queryAvailableBytes(utf8Folder).error == 0);
    const VolumeSpace volume = queryVolumeSpace(utf8Folder);
    CHECK(volume.error == 0);
    CHECK(volume.totalBytes > 0);
    // Free space cannot exceed the total, and what the user may take can be below what is free,
    // for instance under a quota.
    CHECK(volume.freeBytes <= volume.totalBytes);
    CHECK(volume.availableBytes <= volume.freeBytes);
    ::RemoveDirectoryW(folder.c_str());

    CHECK(std::string(defaultVolumePath()) == "C:\\");
    CHECK(queryVolumeSpace(defaultVolumePath()).totalBytes > 0);
    CHECK(queryVolumeSpace("Q:\\").error == ERROR_PATH_NOT_FOUND);
}

// ---------------------------------------------------------------- title bar

void testTitleBarRule()
{
    // Uses the predefined STATIC class, so no class has to be registered, and an overlapped style,
    // which gives the window a title bar. It is created without WS_VISIBLE and stays hidden.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"theme", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    CHECK(window != nullptr);
    struct Case {
        const char *what;
        bool present;
        DWORD type;
        DWORD value;
        TitleBarTheme theme;
    };
    // A number of 0 means dark and another number light, so 7 gives Light. A value of another type
    // or none at all leaves the title bar as it is, even when the text reads "0".
    const Case cases[] = {
        {"dark apps", true, REG_DWORD, 0, TitleBarTheme::Dark},
        {"light apps", true, REG_DWORD, 1, TitleBarTheme::Light},
        {"unusual value", true, REG_DWORD, 7, TitleBarTheme::Light},
        {"not a number", true, REG_SZ, 0, TitleBarTheme::Unchanged},
        {"no value", false, REG_DWORD, 0, TitleBarTheme::Unchanged},
    };
    for (const Case &c : cases) {
        g_context = c.what;
        // Removes what the case before wrote; "no value" would otherwise find the string of "not a
        // number".
        deleteValue(kPersonalizeKey, L"AppsUseLightTheme");
        if (c.present && c.type == REG_DWORD)
            setValue(kPersonalizeKey, L"AppsUseLightTheme",
                     RunValue{REG_DWORD, std::vector<BYTE>(reinterpret_cast<const BYTE *>(&c.value),
                                                           reinterpret_cast<const BYTE *>(&c.value) + 4)});
        else if (c.present)
            setValue(kPersonalizeKey, L"AppsUseLightTheme", stringValue(L"0"));
        CHECK(applyTitleBarTheme(window) == c.theme);
    }
    g_context.clear();
    deleteValue(kPersonalizeKey, L"AppsUseLightTheme");
    ::DestroyWindow(window);
}

// ---------------------------------------------------------------- host window

void testHostWindowLifecycle()
{
    {
        // The inner scope ends the object's life before the check that its window class is gone.
        win32::HostWindowCore window(false);
        // Without this, closing the window would not be expected to end the program, and the
        // WM_QUIT looked for below depends on it.
        window.setQuitOnClose(true);
        // A size that fits the virtual screen here (the system clamps larger windows).
        CHECK(window.createWindow(kTitle, {80, 40}, {400, 600}));
        HWND handle = window.windowHandle();
        CHECK(handle != nullptr);
        CHECK(!::IsWindowVisible(handle)); // hidden until the first frame
        // The window can be found by class and title together, so both belong to what other
        // processes may look for.
        CHECK(::FindWindowW(win32::kHostWindowClass, kTitle.c_str()) == handle);

        // The monitor here has 96 DPI: logical units are pixels.
        RECT rect = {};
        ::GetWindowRect(handle, &rect);
        CHECK(rect.left == 80 && rect.top == 40);
        CHECK(rect.right - rect.left == 400 && rect.bottom - rect.top == 600);

        window.firstFrame();
        CHECK(::IsWindowVisible(handle));

        // Destroying the window posts the quit message with 0.
        ::DestroyWindow(handle);
        // The object has to forget the handle when the window is destroyed from outside, since
        // Windows may give the same value to another window.
        CHECK(window.windowHandle() == nullptr);
        MSG message = {};
        // Also takes the message out of the queue; left there, it would end a later message loop
        // on this thread at once.
        CHECK(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        CHECK(message.message == WM_QUIT && message.wParam == 0);
    }
    // The last window object is gone: so is the class.
    WNDCLASSEXW info = {};
    info.cbSize = sizeof info;
    // Expected to fail: the class can be looked up only while it is registered.
    CHECK(!::GetClassInfoExW(::GetModuleHandleW(nullptr), win32::kHostWindowClass, &info));
    CHECK(win32::activationMessageId() != 0);
    // Windows returns the same number for the same text in each process of a session, so two
    // instances agree on the message without sharing anything else.
    CHECK(win32::activationMessageId() == ::RegisterWindowMessageW(L"KelmorMutex"));
}

// ---------------------------------------------------------------- two processes

// The first instance, started hidden. With `early` the activation arrives before the
// engine's first frame. Exit code 0 when the window came to the front as it should.
class FirstInstanceWindow : public win32::HostWindowCore {
public:
    FirstInstanceWindow()
        : HostWindowCore(true)
    {
    }
};

// Runs in the child process. The codes 10 to 16 each name the step that failed, while 98 and 99
// come from the parent when it ends the child or cannot read its code.
int firstInstance(bool early, const wchar_t *readyEventName)
{
    // Held until the function returns, so the parent's own guard finds an instance running for as
    // long as this window exists.
    SingleInstanceGuard guard;
    if (!guard.created() || guard.alreadyRunning())
        return 10;
    FirstInstanceWindow window;
    if (!window.createWindow(kTitle, {80, 40}, {480, 854}))
        return 11;
    HWND handle = window.windowHandle();
    // In the usual case the first frame comes before the parent is told to go on; with early it is
    // held back until the activation has arrived.
    if (!early)
        window.firstFrame();
    if (::IsWindowVisible(handle))
        return 12; // started hidden: nothing shows by itself

    // The event was created by the parent before this process started. It is set only now that the
    // window exists, because the parent may look for the window from then on.
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEventName);
    if (!ready || !::SetEvent(ready))
        return 13;
    ::CloseHandle(ready);

    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    // Wakes for a message or after 100 milliseconds, so the 30-second limit is noticed even when
    // no message comes.
    while (!window.gate().activationPending() && ::GetTickCount64() < deadline) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message = {};
        // Empties the queue before looking at the gate again. Messages have to be dispatched so
        // that the window procedure can record the activation there.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    if (!window.gate().activationPending())
        return 14;
    if (early) {
        if (::IsWindowVisible(handle))
            return 15; // before the first frame the activation only waits
        // The activation that was kept waiting has to take effect with this frame, although the
        // window was started hidden.
        window.firstFrame();
    }
    return ::IsWindowVisible(handle) ? 0 : 16;
}

// Starts this program as the first instance and waits until its window exists.
HANDLE startFirstInstance(bool early)
{
    const wchar_t *eventName = L"KelmorWin32TestsReady";
    // A manual-reset event, initially unset. It is created before the process so that the child
    // can open it by name.
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, eventName);
    std::wstring commandLine = L"\"" + ownPath() + L"\" " + (early ? L"--first-early " : L"--first ") + eventName;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own modifiable
    // buffer and not a literal.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        ::CloseHandle(ready);
        return nullptr;
    }
    ::CloseHandle(process.hThread);
    // Waiting for the process as well ends the wait at once if the child stops before it is ready.
    // The event stands first, so WAIT_OBJECT_0 means ready.
    HANDLE waits[] = {ready, process.hProcess};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, 30000);
    ::CloseHandle(ready);
    // Covers a child that has already ended, a wait that timed out and one that failed; in each
    // case the handle is closed here and the caller gets null.
    if (woke != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 99);
        ::CloseHandle(process.hProcess);
        return nullptr;
    }
    // The handle now belongs to the caller; waitForExit() closes it.
    return process.hProcess;
}

DWORD waitForExit(HANDLE process)
{
    DWORD code = 99;
    // A child that does not finish in 30 seconds is ended with 98, so a hanging window turns into
    // a failed check and not a stuck run.
    if (::WaitForSingleObject(process, 30000) != WAIT_OBJECT_0)
        ::TerminateProcess(process, 98);
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return code;
}

void testSecondStartActivatesTheFirst()
{
    const std::string title = kProductName;
    for (bool early : {false, true}) {
        g_context = early ? "activation before the first frame" : "activation after the first frame";
        HANDLE first = startFirstInstance(early);
        CHECK(first != nullptr);
        // Without a first instance the remaining checks would say nothing, and waitForExit() would
        // get a null handle.
        if (!first)
            continue;
        {
            // Kept in its own scope so that this guard is released before the first instance ends;
            // the check after the loop expects that no guard is left.
            SingleInstanceGuard second;
            CHECK(second.created());
            CHECK(second.alreadyRunning());
        }
        CHECK(activateRunningInstance(title, false, kActivationTimeLimitMs));
        // Success of the call above says what the second side saw; exit code 0 adds that the first
        // side's window really became visible.
        CHECK(waitForExit(first) == 0);
    }
    g_context.clear();

    // Nobody runs now: the guard is free, a hidden start is done at once, a normal one
    // gives up when the time is up.
    {
        SingleInstanceGuard guard;
        CHECK(guard.created());
        CHECK(!guard.alreadyRunning());
    }
    // A hidden start asks nothing of a running instance, so it succeeds without one, while the
    // normal start needs a window to bring forward.
    CHECK(activateRunningInstance(title, true, kActivationTimeLimitMs));
    CHECK(!activateRunningInstance(title, false, 200));
    // A window of another title is not the running instance.
    win32::HostWindowCore other(true);
    CHECK(other.createWindow(L"Другое окно", {0, 0}, {100, 100}));
    // The window created above has the same class, so this shows that the title has to match as
    // well.
    CHECK(!activateRunningInstance(title, false, 200));
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    // Started by COM for a toast: never the tests again.
    if (argc == 2 && std::wstring(argv[1]) == kelmor::host::platform::win32::kToastActivatedSwitch)
        return 0;
    // These two modes are used by startFirstInstance(); the third argument is the name of the
    // event that tells the parent the window is ready.
    if (argc == 3 && std::wstring(argv[1]) == L"--first")
        return firstInstance(false, argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"--first-early")
        return firstInstance(true, argv[2]);

    struct Test {
        const char *name;
        void (*run)();
    };
    // The tests share one process, one registry and one COM state and run in this order, so each
    // has to clean up after itself. The notifier's initialisation test, for one, needs COM to be
    // uninitialised when it begins.
    const Test tests[] = {
        {"command line", testCommandLine},
        {"command launches executable", testCommandLaunchesExecutable},
        {"legacy autostart clean-up", testLegacyAutostartCleanUp},
        {"autostart registry", testAutostartRegistry},
        {"resources", testResources},
        {"toast activation", testToastActivation},
        {"toast notifier initialisation", testToastNotifierInitialize},
        {"toast notifier show and cancel", testToastNotifierShow},
        {"toast notifier payloads", testToastNotifierPayloads},
        {"free space", testFreeSpace},
        {"title bar rule", testTitleBarRule},
        {"host window lifecycle", testHostWindowLifecycle},
        {"second start activates the first", testSecondStartActivatesTheFirst},
    };
    int passed = 0;
    int failed = 0;
    for (const Test &test : tests) {
        // Comparing the total before and after counts a test as one failure however many of its
        // checks went wrong.
        const int before = g_failures;
        test.run();
        const bool ok = g_failures == before;
        std::printf("[%s] %s\n", ok ? "PASS" : "FAIL", test.name);
        (ok ? passed : failed)++;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // The exit code is 1 as soon as one test failed, so a caller need not read the output.
    return failed == 0 ? 0 : 1;
}
