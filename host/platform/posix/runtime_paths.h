#pragma once

#include <string>

namespace kelmor::host::platform::posix {

// The user's runtime directory ($XDG_RUNTIME_DIR, or Qt's per-user fallback), accepted
// only when it is a real directory owned by this user that nobody else may enter or
// write. Empty otherwise: the guard and the activation endpoint then do not exist.
std::string userRuntimeDirectory();

// The lock file held by the running instance and the local socket it listens on.
std::string lockFilePath();
std::string activationSocketPath();

// The one message a second start sends, and the running instance's acknowledgement.
inline constexpr char kActivationMessage[] = "KelmorMutex\n";
inline constexpr char kActivationAcknowledgement = '1';

// The user id of the process at the other end of a connected local socket, or -1.
long peerUserId(int socketDescriptor);

} // namespace kelmor::host::platform::posix
