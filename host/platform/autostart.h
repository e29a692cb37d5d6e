#pragma once

#include "launch.h"

namespace kelmor::host::platform {

// Removes the autostart entry named with the product name when it starts this very
// program: on Windows the current user's Run value (and then its StartupApproved
// entry); on Linux the user's XDG autostart file "<product name>.desktop". Entries that
// start anything else stay. Failures are silent.
void removeLegacyAutostartEntry();

// True when `command` starts the program at `executablePath`: optional leading blanks
// and tabs, the path (in double quotes or not), then the end or a blank or tab before
// arguments. Windows compares the path ignoring case, Linux exactly.
bool commandLaunchesExecutable(NativeStringView command, NativeStringView executablePath);

} // namespace kelmor::host::platform
