/*
 * Carries SIGTERM and SIGINT out of the signal handler, where only async-signal-safe calls are
 * allowed, over a socket pair to a callback run by the Qt event loop; on Windows the handler is
 * ignored.
 */
#include "host_signals.h"

#include <QSocketNotifier>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kelmor::host {

#ifndef Q_OS_WIN
namespace {
int g_pipe[2] = {-1, -1};

void signalHandler(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[0], &byte, 1);
}
} // namespace

void onTerminationRequest(std::function<void()> handler)
{
    // On failure both signals keep their existing disposition, because the handlers are installed
    // last, after the descriptors and the notifier exist.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [handler = std::move(handler)]() {
                         char byte = 0;
                         [[maybe_unused]] const auto got = ::read(g_pipe[1], &byte, 1);
                         handler();
                     });
    struct sigaction action = {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
#else
void onTerminationRequest(std::function<void()>) {}
#endif

} // namespace kelmor::host
