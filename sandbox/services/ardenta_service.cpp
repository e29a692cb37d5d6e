// The university API.

#include "sandbox/fake_service.h"
#include "sandbox/services/services.h"

namespace kelmor::sandbox {

void installArdentaRoutes(FakeService &service)
{
    installHealthRoute(service);
}

} // namespace kelmor::sandbox
