// The Kelmor program as it is built (the same host library), with the start-up probe:
// reports its first frame and the first frame that shows the login screen.

#include "host_entry.h"
#include "startup_probe.h"

namespace {
void installProbe()
{
    kelmor::bench::installStartupProbe(true);
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char *argv[])
{
    return kelmor::host::runHost(argc, argv);
}
