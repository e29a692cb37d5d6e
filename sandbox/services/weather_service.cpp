// The weather forecast.

#include "sandbox/fake_service.h"
#include "sandbox/services/services.h"

namespace kelmor::sandbox {

void installWeatherRoutes(FakeService &service)
{
    installHealthRoute(service);
}

} // namespace kelmor::sandbox
