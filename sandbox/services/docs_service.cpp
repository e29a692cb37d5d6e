// The cloud document services: the file service, the document service and the documents'
// web pages, one fake for the three (see cloud_fake.h).

#include "sandbox/fake_service.h"
#include "sandbox/services/cloud_fake.h"
#include "sandbox/services/services.h"

namespace kelmor::sandbox {

void installDocsRoutes(FakeService &service)
{
    CloudFake::standard()->installDocs(service);
}

} // namespace kelmor::sandbox
