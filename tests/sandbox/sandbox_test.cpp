// The standard set of services, the endpoints file and the fixtures.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/sandbox.h"

#include "support/temp_app_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Expected {
    const char *name;
    const char *host;
};
constexpr Expected kExpected[] = {
    {"ardenta", "127.0.0.2"}, {"dmr", "127.0.0.3"},  {"moodle", "127.0.0.4"},
    {"weather", "127.0.0.5"}, {"docs", "127.0.0.6"}, {"oauth", "127.0.0.7"},
    {"dmrIdentity", "127.0.0.8"}, {"dmrWeb", "127.0.0.9"},
};

// A file that cannot be opened gives an empty string. Parsed without exceptions, that becomes a
// discarded value, which the is_object checks reject.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An ordered_json keeps the order of the text, so comparing these lists checks the order of the
// keys as well as their names.
std::vector<std::string> keysOf(const nlohmann::ordered_json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    return keys;
}

TEST(Sandbox, StandardServicesAnswerHealthOnTheirOwnAddresses)
{
    Sandbox sandbox;
    sandbox.addAllStandard();
    ASSERT_TRUE(sandbox.startAll());
    ASSERT_EQ(sandbox.services().size(), std::size(kExpected));

    // A set drops duplicates, so its size equals the table's only if no two services share an
    // address.
    std::set<std::string> hosts;
    for (const Expected &expected : kExpected) {
        SCOPED_TRACE(expected.name);
        FakeService *service = sandbox.service(expected.name);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->host(), expected.host);
        EXPECT_EQ(service->baseUrl(), std::string("http://") + expected.host + ":"
                                          + std::to_string(service->port()));
        hosts.insert(service->host());

        httplib::Client client(service->host(), service->port());
        client.set_read_timeout(30s);
        const auto res = client.Get("/__health");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        const auto body = nlohmann::json::parse(res->body, nullptr, false);
        EXPECT_EQ(body, nlohmann::json({{"status", "ok"}}));
    }
    EXPECT_EQ(hosts.size(), std::size(kExpected));

    // Every request reached only the service it was sent to.
    for (FakeService *service : sandbox.services()) {
        const auto log = service->requests();
        // The loop above sent one health request to each service. The logged local address shows
        // that it also arrived on that service's own address.
        ASSERT_EQ(log.size(), 1u) << service->name();
        EXPECT_EQ(log.front().path, "/__health");
        EXPECT_EQ(log.front().localAddress, service->host());
    }

    // Stopping does not remove the services, so they can still be listed and asked for their
    // state.
    sandbox.stopAll();
    for (FakeService *service : sandbox.services())
        EXPECT_FALSE(service->isRunning()) << service->name();
}

TEST(Sandbox, EndpointsFileNamesExactlyTheRunningServices)
{
    kelmor::testing::TempAppDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "endpoints.json";
    fs::path part = file;
    // Appends to the full name and gives "endpoints.json.part". The operator /= would have made a
    // child path instead.
    part += ".part";

    Sandbox sandbox;
    sandbox.addAllStandard();

    // The steps build on each other: the services of earlier steps keep running, so the expected
    // keys are those of all steps so far.
    struct Step {
        std::vector<std::string> start;
        std::vector<std::string> expectedKeys;
    };
    // Moodle is started before ardenta but listed after it, so the order does not follow the
    // starts. In the last step six services give nine keys, since docs brings two more and oauth
    // one. The two services never started are absent.
    const Step steps[] = {
        {{}, {}},
        {{"moodle", "ardenta"}, {"ardenta", "moodle"}},
        {{"dmr", "weather", "docs", "oauth"},
         {"ardenta", "dmr", "moodle", "weather", "docs", "drive", "docsWeb", "oauth", "oauthToken"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expectedKeys.size());
        for (const std::string &name : step.start)
            ASSERT_TRUE(sandbox.service(name)->start()) << name;

        std::string error;
        ASSERT_TRUE(sandbox.writeEndpoints(file, &error)) << error;
        // After a successful write only the target is left, with no temporary file beside it.
        EXPECT_FALSE(fs::exists(part));

        const auto written = nlohmann::ordered_json::parse(readFile(file), nullptr, false);
        ASSERT_TRUE(written.is_object());
        EXPECT_EQ(keysOf(written), step.expectedKeys);
        for (const auto &[key, value] : written.items()) {
            ASSERT_TRUE(value.is_string()) << key;
            // The extra keys are mapped back to the service whose address they must carry.
            const std::string owner = key == "drive" || key == "docsWeb" ? "docs" : key == "oauthToken" ? "oauth" : key;
            EXPECT_EQ(value.get<std::string>(), sandbox.service(owner)->baseUrl());
        }
    }

    // Stopping one service takes all its keys out of the next file: docs, drive and docsWeb go
    // together, and six of the nine remain.
    sandbox.service("docs")->stop();
    ASSERT_TRUE(sandbox.writeEndpoints(file));
    const auto written = nlohmann::ordered_json::parse(readFile(file), nullptr, false);
    EXPECT_EQ(keysOf(written), (std::vector<std::string>{"ardenta", "dmr", "moodle", "weather", "oauth", "oauthToken"}));
}

// The old endpoints file stays as it was when the new one cannot be put in place, and no
// half-written file is left behind.
TEST(Sandbox, FailedEndpointsWriteLeavesTheTargetAlone)
{
    Sandbox sandbox;
    sandbox.addStandard("weather");
    ASSERT_TRUE(sandbox.startAll());

    struct Case {
        const char *what;
        bool partBlocked;   // "<file>.part" cannot be created
        bool targetIsDirectory; // the rename cannot replace the target
    };
    const Case cases[] = {
        {"part file blocked", true, false},
        {"target is a directory", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own directory, so the obstacle set up for one cannot affect the other.
        kelmor::testing::TempAppDir dir;
        const fs::path file = fs::path(dir.path().toStdString()) / "endpoints.json";
        fs::path part = file;
        part += ".part";
        if (c.partBlocked) {
            ASSERT_TRUE(dir.writeFile(QStringLiteral("endpoints.json"), "{\"old\":true}"));
            // A directory in the place of the temporary file keeps it from being opened for
            // writing.
            fs::create_directory(part);
        }
        if (c.targetIsDirectory) {
            // The file inside creates the directory and keeps it from being empty, so a rename
            // cannot replace it.
            ASSERT_TRUE(dir.writeFile(QStringLiteral("endpoints.json/keep"), "x"));
        }

        std::string error;
        EXPECT_FALSE(sandbox.writeEndpoints(file, &error));
        EXPECT_FALSE(error.empty());
        if (c.partBlocked) {
            EXPECT_EQ(readFile(file), "{\"old\":true}");
            // The failed write must not clear away something it did not create.
            EXPECT_TRUE(fs::is_directory(part));
        }
        if (c.targetIsDirectory) {
            EXPECT_TRUE(fs::is_directory(file));
            // Here the temporary file could be written and only the last step failed, so it has to
            // be cleaned up.
            EXPECT_FALSE(fs::exists(part));
        }
    }
}

TEST(Sandbox, RejectsUnknownAndDuplicateServices)
{
    Sandbox sandbox;
    sandbox.addStandard("ardenta");
    EXPECT_THROW(sandbox.addStandard("ardenta"), std::invalid_argument);
    // This address is not used in this sandbox, so the refusal comes from the name alone.
    EXPECT_THROW(sandbox.add("ardenta", "127.0.0.9"), std::invalid_argument);
    EXPECT_THROW(sandbox.addStandard("nowhere"), std::invalid_argument);
    // Looking up an unknown name gives null, while adding one throws. The failed additions leave
    // the list with its one service.
    EXPECT_EQ(sandbox.service("nowhere"), nullptr);
    EXPECT_EQ(sandbox.services().size(), 1u);
    // Nothing runs yet, so nothing is listed.
    EXPECT_EQ(nlohmann::json::parse(sandbox.endpointsJson()), nlohmann::json::object());
}

TEST(Fixtures, AreReadFromTheSourceTreeAndStayInside)
{
    EXPECT_TRUE(fs::is_directory(fixturesDirectory()));
    EXPECT_EQ(fixturePath("health.json"), fixturesDirectory() / "health.json");
    // The path is normalised as text before it is compared, so "sub" takes no part in the result.
    EXPECT_EQ(fixturePath("./sub/../health.json"), fixturesDirectory() / "health.json");
    EXPECT_EQ(nlohmann::json::parse(readFixture("health.json"), nullptr, false),
              nlohmann::json({{"status", "ok"}}));

    // "a/../../x" begins inside but comes down to "../x". An absolute path and an empty name are
    // refused too.
    for (const char *outside : {"../CMakeLists.txt", "a/../../x", "/etc/hostname", ""})
        EXPECT_THROW(fixturePath(outside), std::invalid_argument) << outside;
    // A path that stays inside but has no file is another error: runtime_error from reading, not
    // invalid_argument.
    EXPECT_THROW(readFixture("no/such/fixture.json"), std::runtime_error);
}

} // namespace
} // namespace kelmor::sandbox
