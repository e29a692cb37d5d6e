// The student cabinet.

#include "sandbox/fake_service.h"
#include "sandbox/services/services.h"

namespace kelmor::sandbox {

void installDmrRoutes(FakeService &service)
{
    installHealthRoute(service);
}

} // namespace kelmor::sandbox
