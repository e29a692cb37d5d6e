/*
 * Keeps an owned list of fake services and turns the running ones into a JSON map from service
 * name to base URL. A standard service comes from a constant table: it is created bare through the
 * same path as a hand-made one, and then the table's function installs its routes. Services that
 * are not running are left out of the map, so the services have to be started before the endpoints
 * are written.
 */
#include "sandbox/sandbox.h"

#include "sandbox/fake_service.h"
#include "sandbox/services/dmr_identity_fake.h"
#include "sandbox/services/services.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace kelmor::sandbox {

namespace {

// The table order is also the order addAllStandard adds in, and so the order of the endpoints. The
// names and hosts are views, so they must refer to static storage: standardServices() hands out a
// span over this very table.
constexpr std::array<ServiceDefinition, 8> kStandardServices = {{
    {kArdenta, "127.0.0.2", &installArdentaRoutes},
    {kDmr, "127.0.0.3", &installDmrRoutes},
    {kMoodle, "127.0.0.4", &installMoodleRoutes},
    {kWeather, "127.0.0.5", &installWeatherRoutes},
    {kDocs, "127.0.0.6", &installDocsRoutes},
    {kOauth, "127.0.0.7", &installOauthRoutes},
    {kDmrIdentity, "127.0.0.8", &installDmrIdentityRoutes},
    {kDmrWeb, kCabinetWebHost, &installDmrWebRoutes},
}};

// Further endpoint keys that get the base URL of an existing service; no separate service runs
// behind them.
constexpr std::array<std::string_view, 2> kDocsAliases = {"drive", "docsWeb"};
constexpr std::array<std::string_view, 1> kOauthAliases = {"oauthToken"};

} // namespace

std::span<const std::string_view> endpointAliases(std::string_view name)
{
    if (name == kDocs)
        return kDocsAliases;
    if (name == kOauth)
        return kOauthAliases;
    return {};
}

std::span<const ServiceDefinition> standardServices()
{
    return kStandardServices;
}

Sandbox::Sandbox() = default;

Sandbox::~Sandbox()
{
    stopAll();
}

FakeService &Sandbox::add(std::string name, std::string host)
{
    // The name is both the lookup key and the JSON key, so a second service of the same name would
    // be unreachable through service() and would overwrite the first one's endpoint.
    if (service(name))
        throw std::invalid_argument("service added twice: " + name);
    // Held by pointer so that the reference returned here stays valid when a later add makes the
    // vector grow.
    m_services.push_back(std::make_unique<FakeService>(std::move(name), std::move(host)));
    return *m_services.back();
}

FakeService &Sandbox::addStandard(std::string_view name)
{
    for (const ServiceDefinition &definition : kStandardServices) {
        if (definition.name != name)
            continue;
        FakeService &added = add(std::string(definition.name), std::string(definition.host));
        definition.install(added);
        return added;
    }
    throw std::invalid_argument("no such service: " + std::string(name));
}

void Sandbox::addAllStandard()
{
    // Throws if one of the standard services was added before; those added up to that point stay
    // in the list.
    for (const ServiceDefinition &definition : kStandardServices)
        addStandard(definition.name);
}

FakeService *Sandbox::service(std::string_view name) const
{
    for (const auto &candidate : m_services)
        if (candidate->name() == name)
            return candidate.get();
    return nullptr;
}

std::vector<FakeService *> Sandbox::services() const
{
    std::vector<FakeService *> all;
    all.reserve(m_services.size());
    for (const auto &candidate : m_services)
        all.push_back(candidate.get());
    return all;
}

bool Sandbox::startAll()
{
    for (const auto &candidate : m_services) {
        if (!candidate->start()) {
            // Stops the whole list, including the services after the failed one that this call has
            // not reached.
            stopAll();
            return false;
        }
    }
    return true;
}

void Sandbox::stopAll()
{
    for (const auto &candidate : m_services)
        candidate->stop();
}

std::string Sandbox::endpointsJson() const
{
    // The ordered variant keeps insertion order, whereas plain nlohmann::json would sort the keys
    // by name.
    nlohmann::ordered_json endpoints = nlohmann::ordered_json::object();
    for (const auto &candidate : m_services)
        if (candidate->isRunning()) {
            // Aliases follow their service directly: docs, drive, docsWeb, all with one URL.
            endpoints[candidate->name()] = candidate->baseUrl();
            for (const std::string_view alias : endpointAliases(candidate->name()))
                endpoints[std::string(alias)] = candidate->baseUrl();
        }
    return endpoints.dump(2) + "\n";
}

bool Sandbox::writeEndpoints(const std::filesystem::path &file, std::string *error) const
{
    const auto fail = [error](std::string reason) {
        if (error)
            *error = std::move(reason);
        return false;
    };
    // The temporary file sits beside the target, so the rename stays within one directory and does
    // not have to copy.
    std::filesystem::path part = file;
    part += ".part";
    const std::string text = endpointsJson();
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            return fail("cannot write " + part.string());
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closed by hand because buffered text may reach the disk only now; the destructor would
        // hide a failure, and an incomplete file would then be renamed over the good one.
        out.close();
        if (!out) {
            // An error from the clean-up is dropped so that the caller gets the reason for the
            // failed write.
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            return fail("cannot write " + part.string());
        }
    }
    std::error_code ec;
    std::filesystem::rename(part, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return fail("cannot replace " + file.string() + ": " + ec.message());
    }
    return true;
}

} // namespace kelmor::sandbox
