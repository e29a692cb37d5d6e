// The Kelmor program as tests start it: the same host, which also hands the module the
// service addresses file named by KELMOR_ENDPOINTS and the log components named by
// KELMOR_LOG, in every build type. The shipped program takes neither in a release build.

#include "host_entry.h"

#include <kelmor/engine/developer_settings.h>
#include <kelmor/engine/engine.h>

#include <memory>

int main(int argc, char *argv[])
{
    return kelmor::host::runHost(argc, argv, [](kelmor::engine::Engine &engine) {
        auto settings = std::make_shared<kelmor::engine::DeveloperSettings>();
        settings->endpointsFile = qEnvironmentVariable("KELMOR_ENDPOINTS");
        settings->logComponents = qEnvironmentVariable("KELMOR_LOG").split(u',', Qt::SkipEmptyParts);
        engine.services().add<kelmor::engine::DeveloperSettings>(settings);
    });
}
