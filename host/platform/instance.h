#pragma once

#include <memory>
#include <string_view>

namespace kelmor::host::platform {

// Keeps one running instance per user session: a named mutex on Windows; on Linux a
// lock file in the user's own runtime directory. Released when the guard is destroyed.
class SingleInstanceGuard {
public:
    SingleInstanceGuard();
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    // False when the guard could not be created at all; the program then ends with 1.
    bool created() const { return m_created; }
    // True when another instance of this user already holds it.
    bool alreadyRunning() const { return m_alreadyRunning; }

private:
    struct Native;
    std::unique_ptr<Native> m_native;
    bool m_created = false;
    bool m_alreadyRunning = false;
};

// A second start hands over to the running instance. With the start-hidden switch it
// returns true at once and disturbs nothing. Otherwise it looks for the running
// instance at once and then every 50 ms, and asks it to come to the front; true once
// the request was delivered, false when `timeLimitMs` passed first. The title is the
// running window's title (Windows finds the window by class and title; the Linux
// activation endpoint belongs to the user, not to a title).
bool activateRunningInstance(std::string_view utf8Title, bool startHidden, unsigned timeLimitMs);

} // namespace kelmor::host::platform
