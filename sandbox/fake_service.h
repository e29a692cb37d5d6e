#pragma once

// One fake HTTP service on its own loopback address, served by cpp-httplib on a thread of
// its own. Tests and the kelmor-sandbox program register routes, start the service and
// read back what it was asked.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelmor::sandbox {

// One request as the service received it.
struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string target; // as sent, with the query
    std::multimap<std::string, std::string> params;
    httplib::Headers headers; // names compare case-insensitively
    std::string body;         // empty for multipart bodies: see `files`
    httplib::MultipartFormDataMap files;
    std::string localAddress; // the address the request arrived on

    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const { return headers.count(name) > 0; }
};

class FakeService {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // `host` is the loopback address to listen on ("127.0.0.2").
    FakeService(std::string name, std::string host);
    ~FakeService();
    FakeService(const FakeService &) = delete;
    FakeService &operator=(const FakeService &) = delete;

    // Registers a handler for `method` (GET, POST, PUT, PATCH, DELETE, OPTIONS; HEAD is
    // answered by the GET routes) on paths that match `pathPattern` as a whole
    // (an ECMAScript regular expression; its groups land in Request::matches). Routes may
    // be added at any time; the last one registered for a path wins. An unknown method
    // is a programming error (std::invalid_argument).
    void route(std::string_view method, const std::string &pathPattern, Handler handler);

    // Binds a free port on the address and returns once the service accepts connections.
    // False when the address cannot be bound. Starting a running service does nothing.
    bool start();
    // Releases every handler blocked in waitUntilCancelled(), then stops the server and
    // joins its threads. Safe to call twice; the destructor calls it.
    void stop();
    bool isRunning() const;

    const std::string &name() const { return m_name; }
    const std::string &host() const { return m_host; }
    // The port of the running service; 0 before the first start.
    int port() const;
    // "http://127.0.0.2:43123"
    std::string baseUrl() const;

    // For a handler that must never answer: blocks until the service is stopped.
    // Returns at once when the service is already stopping.
    void waitUntilCancelled();
    // For a handler that waits for a signal of the test: blocks until `ready` holds or the
    // service is stopped, and returns false when it was stopped. `ready` is checked again
    // on every wake(), so whoever makes it true calls wake() afterwards.
    bool waitUntil(const std::function<bool()> &ready);
    void wake();

    // Requests whose path matches `pathPattern` as a whole (recorded first) wait before
    // their handler until release(pathPattern) or the service stops; requests already
    // answered are not touched. A hold of a test: the reply of one session still on its
    // way when the next one begins.
    void hold(const std::string &pathPattern);
    void release(const std::string &pathPattern);

    // The requests received so far, oldest first. Every request is recorded before its
    // handler runs, so a client that got its answer finds its request here.
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();
    // Blocks until at least `count` requests arrived or `limit` passed; true when they did.
    // For requests whose answer never comes (a handler in waitUntilCancelled()).
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    struct Route;
    void dispatch(const httplib::Request &request, httplib::Response &response);
    void record(const httplib::Request &request);

    const std::string m_name;
    const std::string m_host;

    std::mutex m_lifecycleMutex; // start and stop
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    // Read by handlers while stop() holds the lifecycle lock, hence atomics.
    std::atomic<int> m_port = 0;
    std::atomic<bool> m_running = false;

    mutable std::mutex m_routesMutex;
    std::vector<std::shared_ptr<const Route>> m_routes;

    // Guarded by m_cancelMutex, so that a release wakes the held requests.
    std::vector<std::string> m_held;

    mutable std::mutex m_logMutex;
    mutable std::condition_variable m_logChanged;
    std::vector<RecordedRequest> m_log;

    std::mutex m_cancelMutex;
    std::condition_variable m_cancelled;
    bool m_cancelRequested = false;
};

// Answers `status` with `json` as an application/json body.
void replyJson(httplib::Response &response, int status, const std::string &json);

// Answers `status` with {"Message": message}, as the university's services phrase an error.
void replyMessage(httplib::Response &response, int status, const std::string &message);

// Whether the request's body is declared as JSON.
bool isJsonRequest(const httplib::Request &request);

// `text` with "&", "<", ">" and '"' written as HTML entities.
std::string escapeHtml(const std::string &text);

// `text` as a route pattern that matches exactly that text.
std::string escapeRegex(const std::string &text);

// `length` random letters and digits, for tokens and ids.
std::string randomToken(std::size_t length = 40);

// "2024-10-04T13:02:10Z".
std::string isoUtc(std::chrono::system_clock::time_point when);

} // namespace kelmor::sandbox
