#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmor::host::platform {

// The system's own text unit: UTF-16 on Windows, bytes (UTF-8 by convention) elsewhere.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;
using NativeStringView = std::basic_string_view<NativeChar>;

// Splits a command line the way the system does: CommandLineToArgvW on Windows; on
// Linux the NUL-separated contents of /proc/<pid>/cmdline. Nothing when it cannot.
#ifdef _WIN32
std::optional<std::vector<NativeString>> splitCommandLine(const wchar_t *commandLine);
#else
std::optional<std::vector<NativeString>> splitCommandLine(std::string_view procCmdline);
#endif

// The process's own command line, split. Nothing when it cannot be read or split.
std::optional<std::vector<NativeString>> processArguments();

// Strict conversion to UTF-8: a null text gives the empty text, and so does one that is
// not valid (an unpaired surrogate on Windows, a malformed byte sequence elsewhere).
std::string toUtf8String(const NativeChar *text);
std::string toUtf8String(NativeStringView text);

// True when an argument after the program name is exactly the start-hidden switch
// (whole argument, case-sensitive). The program name is never examined.
bool hasHideToTraySwitch(const std::vector<NativeString> &arguments);
bool hasHideToTraySwitch(); // of the process; false when its command line cannot be split

// The arguments after the program name, each converted with toUtf8String. The
// application module's entry point receives exactly this list.
std::vector<std::string> collectLaunchArguments(const std::vector<NativeString> &arguments);
std::vector<std::string> collectLaunchArguments(); // of the process; empty when unsplittable

} // namespace kelmor::host::platform
