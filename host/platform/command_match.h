/*
 * Decides whether a command line starts a given executable by moving one index over it: leading
 * blanks, an optional quote, the path, the closing quote if one was opened, then the end or a
 * blank. The caller supplies the path comparison.
 */
#pragma once

#include <string_view>

namespace kelmor::host::platform::detail {

// The rule of commandLaunchesExecutable, shared by both implementations; `samePath`
// compares two runs of equal length.
template <typename Char, typename SamePath>
bool commandLaunchesExecutable(std::basic_string_view<Char> command,
                               std::basic_string_view<Char> executable, SamePath samePath)
{
    if (command.empty() || executable.empty())
        return false;
    std::size_t i = 0;
    while (i < command.size() && (command[i] == Char(' ') || command[i] == Char('\t')))
        ++i;
    if (i == command.size())
        return false;
    const bool quoted = command[i] == Char('"');
    if (quoted)
        ++i;
    // Guarantees that the substring taken next has the full length samePath expects.
    if (command.size() - i < executable.size())
        return false;
    if (!samePath(command.substr(i, executable.size()), executable))
        return false;
    i += executable.size();
    if (quoted) {
        if (i == command.size() || command[i] != Char('"'))
            return false;
        ++i;
    }
    // The path has to end here: "/opt/app" matches "/opt/app -x" but not "/opt/app2", where index
    // 8 holds '2'.
    return i == command.size() || command[i] == Char(' ') || command[i] == Char('\t');
}

} // namespace kelmor::host::platform::detail
