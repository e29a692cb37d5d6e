// One fake service: where it listens, how it routes, what it records, how it stops.

#include "sandbox/fake_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;

// The read timeout is longer than the 20 s the tests allow waitForRequests(), so a request held by
// a handler is still open on the client side when such a wait ends.
httplib::Client clientFor(const std::string &host, int port)
{
    httplib::Client client(host, port);
    client.set_connection_timeout(5s);
    client.set_read_timeout(30s);
    return client;
}

// Only POST, PUT and PATCH carry a body, "payload", which a handler can echo to prove that it
// arrived. A method name not tested for here ends up as OPTIONS. The result is empty when the
// exchange failed, so test it before reading the status.
httplib::Result send(httplib::Client &client, const std::string &method, const std::string &path)
{
    if (method == "GET")
        return client.Get(path);
    if (method == "HEAD")
        return client.Head(path);
    if (method == "POST")
        return client.Post(path, "payload", "text/plain");
    if (method == "PUT")
        return client.Put(path, "payload", "text/plain");
    if (method == "PATCH")
        return client.Patch(path, "payload", "text/plain");
    if (method == "DELETE")
        return client.Delete(path);
    return client.Options(path);
}

TEST(FakeService, AnswersOnItsOwnAddressAndRecordsTheRequest)
{
    FakeService service("ardenta", "127.0.0.2");
    // Capture group 1 of the pattern becomes the id, and the body is pasted in without quotes, so
    // it has to be JSON itself: abc and {"a":1} give {"id":"abc","got":{"a":1}}.
    service.route("POST", R"(/echo/(\w+))", [](const httplib::Request &req, httplib::Response &res) {
        replyJson(res, 201, "{\"id\":\"" + req.matches[1].str() + "\",\"got\":" + req.body + "}");
    });
    ASSERT_TRUE(service.start());
    // The constructor is given no port, so the number has to be read after start() has succeeded.
    ASSERT_GT(service.port(), 0);
    EXPECT_EQ(service.host(), "127.0.0.2");
    EXPECT_EQ(service.baseUrl(), "http://127.0.0.2:" + std::to_string(service.port()));

    auto client = clientFor(service.host(), service.port());
    const httplib::Headers headers = {{"X-Kelmor-Probe", "yes"}, {"Authorization", "Bearer t0k"}};
    // The repeated term shows whether the record keeps both values or only the last one. The query
    // must stay in target and be absent from path.
    const auto res = client.Post("/echo/abc?term=2&term=3&q=x", headers, R"({"a":1})", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res->body, R"({"id":"abc","got":{"a":1}})");

    const std::vector<RecordedRequest> log = service.requests();
    ASSERT_EQ(log.size(), 1u);
    // This refers into the local log, not into the service, so clearing the service's record
    // further down does not touch it.
    const RecordedRequest &seen = log.front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/echo/abc");
    EXPECT_EQ(seen.target, "/echo/abc?term=2&term=3&q=x");
    EXPECT_EQ(seen.params.count("term"), 2u);
    EXPECT_EQ(seen.params.find("q")->second, "x");
    // Sent as X-Kelmor-Probe and looked up in lower case: header names are matched without regard
    // to case.
    EXPECT_EQ(seen.header("x-kelmor-probe"), "yes");
    EXPECT_EQ(seen.header("Authorization"), "Bearer t0k");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    // The HTTP library's server adds entries such as these to the request headers by itself. The
    // client never sent them, so the record must not show them.
    EXPECT_FALSE(seen.hasHeader("REMOTE_ADDR"));
    EXPECT_FALSE(seen.hasHeader("LOCAL_PORT"));
    EXPECT_EQ(seen.body, R"({"a":1})");
    EXPECT_EQ(seen.localAddress, "127.0.0.2");

    // The same port on another loopback address is not this service.
    auto elsewhere = clientFor("127.0.0.1", service.port());
    elsewhere.set_connection_timeout(2s);
    (void)elsewhere.Post("/echo/abc", "{}", "application/json");
    // Whether the call above is refused or times out does not matter, so its result is dropped.
    // What counts is that the service has still seen one request.
    EXPECT_EQ(service.requestCount(), 1u);

    service.clearRequests();
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST(FakeService, RoutesByMethodAndWholePath)
{
    FakeService service("moodle", "127.0.0.4");
    for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        // The lambda copies the pointer, not the text. That holds because the method names are
        // string literals, which outlive the loop and the service.
        service.route(method, "/items", [method](const httplib::Request &req, httplib::Response &res) {
            res.set_content(std::string(method) + " list " + req.body, "text/plain");
        });
        service.route(method, R"(/items/(\d+))", [method](const httplib::Request &req, httplib::Response &res) {
            res.set_content(std::string(method) + " item " + req.matches[1].str(), "text/plain");
        });
    }
    ASSERT_TRUE(service.start());

    // A null body skips the body check, as for the 404 rows, while an empty string demands an
    // empty body.
    struct Case {
        const char *method;
        const char *path;
        int status;
        const char *body;
    };
    // No HEAD route is registered, so the HEAD row shows that the GET route answers it with the
    // body left out. The rows without a request body end in a space because the handler appends
    // the empty body after "list ".
    const Case cases[] = {
        {"GET", "/items", 200, "GET list "},
        {"GET", "/items?page=2", 200, "GET list "},
        {"HEAD", "/items", 200, ""},
        {"POST", "/items", 200, "POST list payload"},
        {"PUT", "/items/7", 200, "PUT item 7"},
        {"PATCH", "/items/12", 200, "PATCH item 12"},
        {"DELETE", "/items/7", 200, "DELETE item 7"},
        {"OPTIONS", "/items", 200, "OPTIONS list "},
        // Unknown routes: the pattern must match the whole path.
        {"GET", "/items/", 404, nullptr},
        {"GET", "/items/7/extra", 404, nullptr},
        {"PUT", "/items/x", 404, nullptr},
        {"GET", "/nothing/here", 404, nullptr},
        {"DELETE", "/", 404, nullptr},
    };
    auto client = clientFor(service.host(), service.port());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const auto res = send(client, c.method, c.path);
        // A failed exchange ends the whole test here, since reading the status of an empty result
        // would be invalid.
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        if (c.body) {
            EXPECT_EQ(res->body, c.body);
        }
    }
    // Unanswered requests are recorded like the others.
    const auto log = service.requests();
    // The 8 answered and 5 unanswered rows make 13 records, the HEAD request included. The last
    // record matching the last row shows that they are kept in order of arrival.
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log.back().method, "DELETE");
    EXPECT_EQ(log.back().path, "/");
}

TEST(FakeService, RoutesAddedLaterTakeOverWhileRunning)
{
    FakeService service("weather", "127.0.0.5");
    service.route("GET", "/forecast", [](const httplib::Request &, httplib::Response &res) {
        replyJson(res, 200, R"({"t":1})");
    });
    ASSERT_TRUE(service.start());
    auto client = clientFor(service.host(), service.port());
    auto res = client.Get("/forecast");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"t":1})");

    // Both patterns match /forecast, so the 503 below proves that the newer route is tried before
    // the older one, without a restart.
    service.route("GET", "/fore.*", [](const httplib::Request &, httplib::Response &res) {
        replyJson(res, 503, R"({"error":"down"})");
    });
    res = client.Get("/forecast");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->body, R"({"error":"down"})");
}

TEST(FakeService, RejectsUnknownMethodsAndUnbindableAddresses)
{
    FakeService service("docs", "192.0.2.1"); // not an address of this machine
    // The method name is checked when the route is added, case included, so the empty handler is
    // never called.
    EXPECT_THROW(service.route("FETCH", "/", {}), std::invalid_argument);
    EXPECT_THROW(service.route("get", "/", {}), std::invalid_argument);
    // A failed bind is reported by the return value, not by an exception, and leaves the service
    // stopped.
    EXPECT_FALSE(service.start());
    EXPECT_FALSE(service.isRunning());
    service.stop(); // harmless
}

TEST(FakeService, StartsAgainAfterStop)
{
    FakeService service("dmr", "127.0.0.3");
    service.route("GET", "/ping", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("pong", "text/plain");
    });
    service.stop(); // before any start: harmless
    ASSERT_TRUE(service.start());
    const int first = service.port();
    // A second start() reports success without binding again, which the unchanged port confirms.
    EXPECT_TRUE(service.start()); // already running
    EXPECT_EQ(service.port(), first);

    service.stop();
    EXPECT_FALSE(service.isRunning());
    service.stop();

    ASSERT_TRUE(service.start());
    EXPECT_TRUE(service.isRunning());
    // The client is made after the restart because the new run may listen on another port. The
    // route was added before the first start and has to survive stop().
    auto client = clientFor(service.host(), service.port());
    const auto res = client.Get("/ping");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "pong");
}

// A handler that never answers must not keep teardown waiting, whether the service is
// stopped explicitly or destroyed.
TEST(FakeService, TeardownReleasesHandlersThatNeverAnswer)
{
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "destructor" : "stop()");
        auto service = std::make_unique<FakeService>("oauth", "127.0.0.7");
        std::atomic<int> released = 0;
        // unique_ptr::reset() stores null before it deletes the object, so the handlers need a
        // plain pointer that still names the service while its destructor runs.
        FakeService *raw = service.get();
        service->route("GET", "/never", [raw, &released](const httplib::Request &, httplib::Response &) {
            raw->waitUntilCancelled();
            ++released;
        });
        ASSERT_TRUE(service->start());

        constexpr int kClients = 3;
        std::vector<std::jthread> clients; // joined even when an assertion bails out
        for (int i = 0; i < kClients; ++i) {
            // Host and port are copied into the closure, so the client threads never touch the
            // service, which the destructor round deletes while they are still running.
            clients.emplace_back([host = service->host(), port = service->port()]() {
                auto client = clientFor(host, port);
                (void)client.Get("/never");
            });
        }
        // Without this wait the teardown could begin before all three requests had reached the
        // handler, and the final count would fall short.
        ASSERT_TRUE(service->waitForRequests(kClients, 20s));
        EXPECT_EQ(released.load(), 0);

        if (byDestructor) {
            service.reset();
        } else {
            service->stop();
            EXPECT_FALSE(service->isRunning());
            // Once stopping, a late waiter does not block either.
            service->waitUntilCancelled();
        }
        // The joins make sure that each client call has returned before the count is read.
        for (std::jthread &t : clients)
            t.join();
        EXPECT_EQ(released.load(), kClients);
    }
}

// A held handler answers once the test releases it, or gives up when the service stops.
TEST(FakeService, HeldHandlersAnswerWhenReleasedOrGiveUpOnStop)
{
    FakeService service("oauth", "127.0.0.7");
    std::atomic<bool> released = false;
    std::atomic<int> gaveUp = 0;
    service.route("GET", "/held", [&](const httplib::Request &, httplib::Response &res) {
        // True means that the condition came to hold, false that the service is stopping. The
        // counter is raised only in the second case.
        if (service.waitUntil([&released]() { return released.load(); }))
            res.set_content("released", "text/plain");
        else
            ++gaveUp;
    });
    ASSERT_TRUE(service.start());
    std::string answer;
    {
        // The inner block joins this thread at its closing brace, so answer is completely written
        // before it is compared.
        std::jthread first([&]() {
            auto client = clientFor(service.host(), service.port());
            if (auto res = client.Get("/held"))
                answer = res->body;
        });
        ASSERT_TRUE(service.waitForRequests(1, 20s));
        // The flag is set before wake(), so that the woken handler finds the condition true when
        // it checks again.
        released = true;
        service.wake();
    }
    EXPECT_EQ(answer, "released");

    // Left at true, the flag would let the second request be answered at once and nothing would be
    // held when the service stops.
    released = false;
    std::jthread second([&]() {
        auto client = clientFor(service.host(), service.port());
        (void)client.Get("/held");
    });
    // The count covers the whole run of the service, so the second request is awaited as number 2.
    ASSERT_TRUE(service.waitForRequests(2, 20s));
    service.stop();
    second.join();
    EXPECT_EQ(gaveUp.load(), 1);
}

} // namespace
} // namespace kelmor::sandbox
