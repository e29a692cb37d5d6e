/*
 * Answers GET /__health with status 200 and the fixture's text, which is read once at installation
 * and reused for later requests.
 */
#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/services.h"

namespace kelmor::sandbox {

void installHealthRoute(FakeService &service)
{
    service.route("GET", "/__health",
                  [body = readFixture("health.json")](const httplib::Request &, httplib::Response &res) {
                      replyJson(res, 200, body);
                  });
}

} // namespace kelmor::sandbox
