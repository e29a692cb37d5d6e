/*
 * Runs an HTTP server that answers from registered routes and logs what it was asked. Catch-all
 * handlers pass each request to dispatch(), which records it, waits while its path is held, then
 * runs the newest matching route or answers 404. This happens on the server's worker threads, so
 * the routes, the log and the cancel state each have their own mutex, and a fourth makes start()
 * and stop() take turns. Stopping, wake() and release() share one condition variable. The free
 * functions at the end build replies, escape text and make tokens and timestamps.
 */
#include "sandbox/fake_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <utility>

#ifndef _WIN32
#include <csignal>
#endif

namespace kelmor::sandbox {

namespace {

// Keep in step with the catch-all handlers in start(): a method listed here but not there would
// register and never be reached.
constexpr std::array<std::string_view, 6> kMethods = {"GET",    "POST",   "PUT",
                                                      "PATCH", "DELETE", "OPTIONS"};

// cpp-httplib adds the connection's ends to the headers under these names; they are not
// part of what the client sent.
constexpr std::array<const char *, 4> kPseudoHeaders = {"REMOTE_ADDR", "REMOTE_PORT",
                                                        "LOCAL_ADDR", "LOCAL_PORT"};

// A connection is closed after every answer and an idle one is dropped after this long,
// so stopping never waits long for a connection to a client that went quiet.
constexpr time_t kIdleConnectionSeconds = 1;

// cpp-httplib writes with plain send(): an answer to a client that has gone away would
// raise SIGPIPE and end the process, so the process ignores it once a service starts.
void ignoreBrokenPipes()
{
#ifndef _WIN32
    static std::once_flag once;
    // The signal setting belongs to the whole process, and several services may start at once.
    std::call_once(once, []() { std::signal(SIGPIPE, SIG_IGN); });
#endif
}

} // namespace

// Never changed once registered, so worker threads can share it without a lock.
struct FakeService::Route {
    std::string method;
    std::regex pattern;
    Handler handler;
};

// A missing header and an empty one both give an empty string; hasHeader() tells them apart.
std::string RecordedRequest::header(const std::string &name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

FakeService::FakeService(std::string name, std::string host)
    : m_name(std::move(name))
    , m_host(std::move(host))
{
}

FakeService::~FakeService()
{
    stop();
}

void FakeService::route(std::string_view method, const std::string &pathPattern, Handler handler)
{
    bool known = false;
    for (std::string_view m : kMethods)
        known = known || m == method;
    if (!known)
        throw std::invalid_argument("unsupported HTTP method: " + std::string(method));
    // The pattern is compiled before the lock is taken; a malformed one throws std::regex_error
    // and leaves the routes as they were.
    auto entry = std::make_shared<const Route>(
        Route{std::string(method), std::regex(pathPattern, std::regex::ECMAScript), std::move(handler)});
    const std::lock_guard lock(m_routesMutex);
    m_routes.push_back(std::move(entry));
}

bool FakeService::start()
{
    const std::lock_guard lifecycle(m_lifecycleMutex);
    if (m_server)
        return true;
    ignoreBrokenPipes();

    auto server = std::make_unique<httplib::Server>();
    server->set_keep_alive_max_count(1);
    server->set_keep_alive_timeout(kIdleConnectionSeconds);
    const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        dispatch(request, response);
    };
    // The server matches everything and dispatch() does the real routing, which is why routes can
    // be added while it runs.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);

    // Binding comes before the thread, so a failure can be returned here. Nothing has been stored
    // yet, and start() may be tried again.
    const int port = server->bind_to_any_port(m_host);
    if (port <= 0)
        return false;

    {
        // Clears what an earlier stop() left behind, before any request can arrive; otherwise
        // waiting handlers of a restarted service would return at once.
        const std::lock_guard lock(m_cancelMutex);
        m_cancelRequested = false;
    }
    // Ends the wait below if listening fails and is_running() never becomes true. It is shared
    // because the thread may outlive this call.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    httplib::Server *raw = server.get();
    m_thread = std::thread([raw, finished]() {
        raw->listen_after_bind();
        finished->store(true);
    });
    // The listening loop marks itself running before it accepts anything; stop() is only
    // heard once it has, so wait for it here.
    while (!raw->is_running() && !finished->load())
        std::this_thread::yield();

    m_server = std::move(server);
    m_port.store(port);
    m_running.store(true);
    return true;
}

void FakeService::stop()
{
    const std::lock_guard lifecycle(m_lifecycleMutex);
    m_running.store(false);
    {
        // Set under the mutex, so that a waiter cannot check the flag, miss the notification and
        // then sleep on.
        const std::lock_guard lock(m_cancelMutex);
        m_cancelRequested = true;
    }
    // Handlers first: the server joins its workers when it stops.
    m_cancelled.notify_all();
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    // Only now is the server free to go, as the thread used it by raw pointer. m_port is left
    // alone, so port() still gives the last port after a stop.
    m_server.reset();
}

bool FakeService::isRunning() const
{
    return m_running.load();
}

int FakeService::port() const
{
    return m_port.load();
}

std::string FakeService::baseUrl() const
{
    return "http://" + m_host + ":" + std::to_string(port());
}

void FakeService::waitUntilCancelled()
{
    std::unique_lock lock(m_cancelMutex);
    m_cancelled.wait(lock, [this]() { return m_cancelRequested; });
}

bool FakeService::waitUntil(const std::function<bool()> &ready)
{
    std::unique_lock lock(m_cancelMutex);
    // `ready` runs with m_cancelMutex held and must not call hold(), release() or wake(), which
    // lock it too. If the service stops just as `ready` turns true, the stop wins and the result
    // is false.
    m_cancelled.wait(lock, [&]() { return m_cancelRequested || ready(); });
    return !m_cancelRequested;
}

void FakeService::wake()
{
    {
        // Empty on purpose: passing through the mutex means a waiter has either yet to check its
        // condition or is already asleep and gets the notification.
        const std::lock_guard lock(m_cancelMutex);
    }
    m_cancelled.notify_all();
}

void FakeService::hold(const std::string &pathPattern)
{
    const std::lock_guard lock(m_cancelMutex);
    m_held.push_back(pathPattern);
}

void FakeService::release(const std::string &pathPattern)
{
    {
        const std::lock_guard lock(m_cancelMutex);
        // Patterns are compared as text, so releasing "/a" does not lift a hold on "/.*"; a
        // pattern held twice is released by one call.
        std::erase(m_held, pathPattern);
    }
    m_cancelled.notify_all();
}

std::vector<RecordedRequest> FakeService::requests() const
{
    const std::lock_guard lock(m_logMutex);
    return m_log;
}

std::size_t FakeService::requestCount() const
{
    const std::lock_guard lock(m_logMutex);
    return m_log.size();
}

void FakeService::clearRequests()
{
    const std::lock_guard lock(m_logMutex);
    m_log.clear();
}

bool FakeService::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_logMutex);
    // Only record() signals this; a stop does not cut the wait short. After clearRequests() the
    // count begins again at zero.
    return m_logChanged.wait_for(lock, limit, [&]() { return m_log.size() >= count; });
}

void FakeService::record(const httplib::Request &request)
{
    RecordedRequest entry;
    entry.method = request.method;
    entry.path = request.path;
    entry.target = request.target;
    entry.params = request.params;
    entry.headers = request.headers;
    for (const char *name : kPseudoHeaders)
        entry.headers.erase(name);
    entry.body = request.body;
    entry.files = request.files;
    entry.localAddress = request.local_addr;
    {
        const std::lock_guard lock(m_logMutex);
        m_log.push_back(std::move(entry));
    }
    m_logChanged.notify_all();
}

void FakeService::dispatch(const httplib::Request &request, httplib::Response &response)
{
    // Recorded before the hold, so waitForRequests() can see a request that is still being held.
    record(request);
    waitUntil([this, &request]() {
        return std::none_of(m_held.begin(), m_held.end(), [&request](const std::string &pattern) {
            return std::regex_match(request.path, std::regex(pattern));
        });
    });

    const std::string method = request.method == "HEAD" ? std::string("GET") : request.method;
    std::vector<std::shared_ptr<const Route>> routes;
    {
        const std::lock_guard lock(m_routesMutex);
        // Copying the pointers lets the handler run without the lock: it may block for long or add
        // routes itself.
        routes = m_routes;
    }
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        const Route &candidate = **it;
        if (candidate.method != method || !std::regex_match(request.path, candidate.pattern))
            continue;
        // The handler sees the groups of its own pattern.
        httplib::Request matched = request;
        // The match results point into the string they were made from, so they are taken from the
        // copy's own path, which lives as long as the handler runs.
        std::regex_match(matched.path, matched.matches, candidate.pattern);
        candidate.handler(matched, response);
        return;
    }
    response.status = 404;
    response.set_content("no route for " + request.method + " " + request.path, "text/plain");
}

void replyJson(httplib::Response &response, int status, const std::string &json)
{
    response.status = status;
    response.set_content(json, "application/json; charset=utf-8");
}

void replyMessage(httplib::Response &response, int status, const std::string &message)
{
    replyJson(response, status, nlohmann::json{{"Message", message}}.dump());
}

bool isJsonRequest(const httplib::Request &request)
{
    // A prefix test, so that "application/json; charset=utf-8" counts as well.
    return request.get_header_value("Content-Type").rfind("application/json", 0) == 0;
}

std::string escapeRegex(const std::string &text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // "$&" stands for the matched character and the backslash goes before it: "a.b" becomes
    // "a\.b".
    return std::regex_replace(text, special, R"(\$&)");
}

std::string escapeHtml(const std::string &text)
{
    std::string out;
    // One pass over the input, so the "&" of an entity just written is not escaped again: "<&"
    // gives "&lt;&amp;".
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string randomToken(std::size_t length)
{
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The generator is shared by all callers and is not thread-safe by itself.
    const std::lock_guard lock(mutex);
    std::string token;
    for (std::size_t i = 0; i < length; ++i)
        token += alphabet[generator() % (sizeof(alphabet) - 1)];
    return token;
}

std::string isoUtc(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    // The "Z" is literal and holds because gmtime_r() gives UTC. Fractions of a second are
    // dropped.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

} // namespace kelmor::sandbox
