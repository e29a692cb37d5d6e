// Sign-in of the cloud document services: the consent page and the token exchange (see
// cloud_fake.h).

#include "sandbox/fake_service.h"
#include "sandbox/services/cloud_fake.h"
#include "sandbox/services/services.h"

namespace kelmor::sandbox {

void installOauthRoutes(FakeService &service)
{
    CloudFake::standard()->installOauth(service);
}

} // namespace kelmor::sandbox
