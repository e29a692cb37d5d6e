#pragma once

// The routes of each fake service, one file per service.

#include <span>
#include <string_view>

namespace kelmor::sandbox {

class FakeService;

inline constexpr std::string_view kArdenta = "ardenta"; // university API
inline constexpr std::string_view kDmr = "dmr";         // student cabinet
inline constexpr std::string_view kMoodle = "moodle";   // Moodle (ЭОС)
inline constexpr std::string_view kWeather = "weather"; // weather forecast
inline constexpr std::string_view kDocs = "docs";       // cloud documents
inline constexpr std::string_view kOauth = "oauth";     // cloud documents sign-in
inline constexpr std::string_view kDmrIdentity = "dmrIdentity"; // student cabinet sign-in
inline constexpr std::string_view kDmrWeb = "dmrWeb";           // student cabinet web host (health only)

void installArdentaRoutes(FakeService &service);
void installDmrRoutes(FakeService &service);
void installMoodleRoutes(FakeService &service);
void installWeatherRoutes(FakeService &service);
void installDocsRoutes(FakeService &service);
void installOauthRoutes(FakeService &service);
void installDmrIdentityRoutes(FakeService &service);
void installDmrWebRoutes(FakeService &service);

// The further keys of the endpoints file that a service answers for, in order: one fake
// serves the three document bases ("drive", "docsWeb" beside "docs") and one both sign-in
// bases ("oauthToken" beside "oauth").
std::span<const std::string_view> endpointAliases(std::string_view name);

// GET /__health answering 200 {"status":"ok"}: every service has it, so the run command
// and the tests can tell that it is up.
void installHealthRoute(FakeService &service);

} // namespace kelmor::sandbox
