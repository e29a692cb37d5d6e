// kelmor-sandbox: runs every fake service on its loopback address, writes the endpoints
// file a developer build of Kelmor reads (KELMOR_ENDPOINTS) and serves until SIGTERM or
// SIGINT. The endpoints file is removed again on the way out.

#include "sandbox/fake_service.h"
#include "sandbox/sandbox.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#else
#include <csignal>
#include <pthread.h>
#endif

namespace {

constexpr int kUsageError = 2;

void printUsage(std::ostream &out)
{
    out << "usage: kelmor-sandbox [--endpoints <file>]\n"
           "  Serves the fake services until SIGTERM or SIGINT and describes them in <file>\n"
           "  (default: kelmor-endpoints.json in the current directory).\n";
}

#ifdef _WIN32
std::atomic<bool> g_stopRequested = false;
void onSignal(int)
{
    g_stopRequested = true;
}
#endif

// Called before any thread starts, so that every thread inherits the mask and the
// signals are only taken by waitForTermination().
void blockTerminationSignals()
{
#ifdef _WIN32
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#else
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A blocked signal stays pending instead of ending the process, so one that arrives during
    // startup is still picked up by sigwait() later.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

void waitForTermination()
{
#ifdef _WIN32
    // The handler only sets a flag, so a stop is noticed within about a tenth of a second.
    while (!g_stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
#else
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    int received = 0;
    // A result other than zero is an error, not a signal, so the wait is taken up again.
    while (sigwait(&set, &received) != 0) {
    }
#endif
}

} // namespace

// Returns 0 after a normal run or --help, 1 when the services or the endpoints file cannot be set
// up, and kUsageError for a bad command line.
int main(int argc, char *argv[])
{
    std::filesystem::path endpointsFile;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // As the last argument, "--endpoints" has no value to take and falls through to the usage
        // error.
        if (argument == "--endpoints" && i + 1 < argc) {
            endpointsFile = argv[++i];
        } else if (argument.starts_with("--endpoints=")) {
            endpointsFile = std::string(argument.substr(std::string_view("--endpoints=").size()));
        } else if (argument == "--help" || argument == "-h") {
            printUsage(std::cout);
            return 0;
        } else {
            std::cerr << "kelmor-sandbox: unexpected argument '" << argument << "'\n";
            printUsage(std::cerr);
            return kUsageError;
        }
    }
    // Also reached with "--endpoints=" and nothing after it, which counts as not given.
    if (endpointsFile.empty()) {
        std::error_code ec;
        endpointsFile = std::filesystem::current_path(ec) / "kelmor-endpoints.json";
    }
    // Made absolute once, so that the file removed at the end is the one written, whatever the
    // current directory is by then.
    endpointsFile = std::filesystem::absolute(endpointsFile);

    blockTerminationSignals();

    kelmor::sandbox::Sandbox sandbox;
    try {
        sandbox.addAllStandard();
    } catch (const std::exception &e) {
        std::cerr << "kelmor-sandbox: " << e.what() << '\n';
        return 1;
    }
    for (kelmor::sandbox::FakeService *service : sandbox.services()) {
        if (!service->start()) {
            std::cerr << "kelmor-sandbox: cannot listen on " << service->host() << " for "
                      << service->name() << '\n';
            return 1;
        }
    }

    std::string error;
    // start() picks each port, so the addresses are known only after the loop above.
    if (!sandbox.writeEndpoints(endpointsFile, &error)) {
        std::cerr << "kelmor-sandbox: " << error << '\n';
        return 1;
    }
    for (const kelmor::sandbox::FakeService *service : sandbox.services())
        std::cout << service->name() << ' ' << service->baseUrl() << '\n';
    // Without the flush, a program reading this through a pipe might not see the list until exit.
    std::cout.flush();

    waitForTermination();

    sandbox.stopAll();
    std::error_code ignored;
    // A file that is already gone must not turn a normal stop into a failure, so the error is
    // dropped.
    std::filesystem::remove(endpointsFile, ignored);
    return 0;
}
