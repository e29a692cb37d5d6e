/*
 * Splits a command line, the process's own or a given one, into owned strings by the system's
 * quoting rules; nullopt means there was no input or the split failed.
 */
#include "platform/launch.h"

#include <windows.h>

#include <shellapi.h>

namespace kelmor::host::platform {

std::optional<std::vector<NativeString>> splitCommandLine(const wchar_t *commandLine)
{
    if (!commandLine)
        return std::nullopt;
    int count = 0;
    // An empty string does not give an empty list: the system answers it with the program's own
    // path.
    LPWSTR *argv = ::CommandLineToArgvW(commandLine, &count);
    if (!argv)
        return std::nullopt;
    std::vector<NativeString> arguments;
    for (int i = 0; i < count; ++i)
        arguments.emplace_back(argv[i]);
    ::LocalFree(argv);
    return arguments;
}

std::optional<std::vector<NativeString>> processArguments()
{
    return splitCommandLine(::GetCommandLineW());
}

} // namespace kelmor::host::platform
