// Sign-in of the cloud document service.

#include "sandbox/fake_service.h"
#include "sandbox/services/services.h"

namespace kelmor::sandbox {

void installOauthRoutes(FakeService &service)
{
    installHealthRoute(service);
}

} // namespace kelmor::sandbox
