// The university's Moodle site (ЭОС).

#include "sandbox/fake_service.h"
#include "sandbox/services/services.h"

namespace kelmor::sandbox {

void installMoodleRoutes(FakeService &service)
{
    installHealthRoute(service);
}

} // namespace kelmor::sandbox
