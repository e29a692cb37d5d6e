#pragma once

// The set of fake services that stands in for the university's servers: started and
// stopped together, and described to the application by an endpoints file.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmor::sandbox {

class FakeService;

// One of the services the application talks to, with the loopback address it gets and
// the function that installs its routes.
struct ServiceDefinition {
    std::string_view name;
    std::string_view host;
    void (*install)(FakeService &);
};

// ardenta, dmr, moodle, weather, docs, oauth, dmrIdentity, dmrWeb — in that order, each on
// its own address.
std::span<const ServiceDefinition> standardServices();

class Sandbox {
public:
    Sandbox();
    ~Sandbox(); // stops every service
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // A bare service without routes. A name used twice is a programming error
    // (std::invalid_argument).
    FakeService &add(std::string name, std::string host);
    // One of standardServices() with its routes installed; an unknown name is a
    // programming error (std::invalid_argument).
    FakeService &addStandard(std::string_view name);
    void addAllStandard();

    // nullptr when there is no service of that name.
    FakeService *service(std::string_view name) const;
    // In the order they were added.
    std::vector<FakeService *> services() const;

    // Starts every service that is not running; when one fails, stops them all and
    // returns false.
    bool startAll();
    void stopAll();

    // {"ardenta": "http://127.0.0.2:43123", …}: the base URL of every running service,
    // in the order the services were added.
    std::string endpointsJson() const;
    // Writes endpointsJson() to "<file>.part" and renames it over `file`, so a reader
    // sees the old file or the complete new one. On failure returns false with a reason
    // in `error` and leaves `file` as it was.
    bool writeEndpoints(const std::filesystem::path &file, std::string *error = nullptr) const;

private:
    std::vector<std::unique_ptr<FakeService>> m_services;
};

} // namespace kelmor::sandbox
