// The Kelmor program as it is built (the same host library), with the start-up probe:
// reports its first frame and the first frame that shows the login screen. For the
// signed-in figure the benchmark names the fake services' addresses in
// KELMOR_BENCH_ENDPOINTS, which this program hands to the module as a test's host does
// (an optimised build does not read KELMOR_ENDPOINTS itself).

#include "host_entry.h"
#include "startup_probe.h"

#include <kelmor/engine/developer_settings.h>
#include <kelmor/engine/engine.h>

namespace {
void installProbe()
{
    kelmor::bench::installStartupProbe(true);
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char *argv[])
{
    const QString endpoints = qEnvironmentVariable("KELMOR_BENCH_ENDPOINTS");
    return kelmor::host::runHost(argc, argv, [endpoints](kelmor::engine::Engine &engine) {
        if (endpoints.isEmpty())
            return;
        auto settings = std::make_shared<kelmor::engine::DeveloperSettings>();
        settings->endpointsFile = endpoints;
        engine.services().add<kelmor::engine::DeveloperSettings>(std::move(settings));
    });
}
