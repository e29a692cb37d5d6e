/*
 * Holds a per-user lock file to detect a second start, and lets that second start wake the running
 * instance over a local socket. The lock lasts as long as the guard's descriptor is open, so the
 * guard must outlive everything that relies on being the sole instance. Activation is independent
 * of the guard object: it makes a fresh connection per attempt and repeats until one is
 * acknowledged or the time runs out.
 */
#include "platform/instance.h"
#include "platform/names.h"
#include "runtime_paths.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmor::host::platform {

struct SingleInstanceGuard::Native {
    int fd = -1;
};

SingleInstanceGuard::SingleInstanceGuard()
    : m_native(std::make_unique<Native>())
{
    const std::string path = posix::lockFilePath();
    if (path.empty())
        return;
    // O_CLOEXEC keeps a started child program from inheriting the descriptor, which would hold the
    // lock after this process has ended. O_NOFOLLOW refuses a symbolic link as the last path
    // component.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    struct stat st = {};
    // Checking the open descriptor rather than the path means the file examined is the very one
    // that gets locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_native->fd = fd;
        m_created = true;
        return;
    }
    // Saved first because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Another open descriptor holds the lock, so the guard exists but belongs to someone else.
    // Other errors leave both flags untouched.
    if (error == EWOULDBLOCK) {
        m_created = true;
        m_alreadyRunning = true;
    }
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (m_native && m_native->fd >= 0)
        ::close(m_native->fd); // releases the lock
}

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// One attempt: the endpoint must be a socket of this user, served by a process of this
// user, which acknowledges the exact activation message within `budget`.
bool tryActivate(const std::string &path, std::chrono::milliseconds budget)
{
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 do not.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // Non-blocking, so a full listen queue fails the attempt at once instead of stalling past the
    // budget; the caller's loop tries again.
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return false;
    if (posix::peerUserId(socket.get()) != long(::geteuid()))
        return false;
    const std::size_t length = std::strlen(posix::kActivationMessage);
    if (::send(socket.get(), posix::kActivationMessage, length, MSG_NOSIGNAL) != ssize_t(length))
        return false;
    // A peer that hangs up also ends the wait, but recv() then returns 0 and the attempt fails.
    struct pollfd waiting = {socket.get(), POLLIN, 0};
    if (::poll(&waiting, 1, int(budget.count())) != 1)
        return false;
    char reply = 0;
    return ::recv(socket.get(), &reply, 1, 0) == 1 && reply == posix::kActivationAcknowledgement;
}

} // namespace

bool activateRunningInstance(std::string_view, bool startHidden, unsigned timeLimitMs)
{
    // A hidden start has nothing to bring forward, so it reports success without contacting
    // anyone.
    if (startHidden)
        return true;
    const std::string path = posix::activationSocketPath();
    if (path.empty())
        return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each attempt waits at most a second for the answer, and never past the limit.
        const auto budget = std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
        if (tryActivate(path, budget))
            return true;
        // Tested after the attempt, so even a limit of 0 ms gives one try, with a budget of 1 ms.
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kActivationPollIntervalMs));
    }
}

} // namespace kelmor::host::platform
