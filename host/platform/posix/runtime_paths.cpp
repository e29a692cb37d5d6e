/*
 * Finds the per-user directory for the lock file and the activation socket, and asks the kernel
 * who is at the other end of a connection. Both paths are built on the same directory check,
 * repeated at each call, and an empty result passes straight through to the caller.
 */
#include "runtime_paths.h"

#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmor::host::platform::posix {

std::string userRuntimeDirectory()
{
    const std::string dir =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    if (dir.empty() || dir.front() != '/')
        return {};
    struct stat st = {};
    // lstat() does not follow a symbolic link, so a link to a directory fails S_ISDIR. Mode 0700
    // passes; 0750 does not.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    return dir;
}

std::string lockFilePath()
{
    const std::string dir = userRuntimeDirectory();
    return dir.empty() ? std::string{} : dir + "/kelmor.lock";
}

std::string activationSocketPath()
{
    const std::string dir = userRuntimeDirectory();
    return dir.empty() ? std::string{} : dir + "/kelmor.socket";
}

long peerUserId(int socketDescriptor)
{
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    // The kernel supplies these credentials; they are not data sent by the peer.
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof credentials)
        return -1;
    return long(credentials.uid);
}

} // namespace kelmor::host::platform::posix
