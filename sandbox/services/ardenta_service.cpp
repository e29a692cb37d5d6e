// The university API.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_calendar.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/services.h"

#include <nlohmann/json.hpp>

namespace kelmor::sandbox {

namespace {

using Json = nlohmann::ordered_json;

} // namespace

ArdentaFake::ArdentaFake(FakeService &service)
    : m_service(service)
{
}

// Loads the accounts before it registers a route, so a handler cannot run against an empty account
// list. Each route handler holds a shared pointer to the fake, so the fake lives as long as its
// routes even if the caller drops the returned pointer.
std::shared_ptr<ArdentaFake> ArdentaFake::install(FakeService &service)
{
    std::shared_ptr<ArdentaFake> fake(new ArdentaFake(service));
    // answerWith builds its handlers from m_self, so it has to be set before the fake is handed
    // out.
    fake->m_self = fake;
    const Json accounts = Json::parse(readFixture("ardenta/accounts.json"));
    for (const Json &account : accounts) {
        // "profiles" is the answer itself or the name of a fixture file holding it.
        const Json &profiles = account.at("profiles");
        const std::string answer =
            profiles.is_string() ? readFixture("ardenta/" + profiles.get<std::string>()) : profiles.dump();
        Account a{account.at("login").get<std::string>(), account.at("password").get<std::string>(), answer};
        // Accounts are keyed by login, so a repeated login in the fixture replaces the earlier
        // entry.
        fake->m_accounts[a.login] = a;
    }

    installHealthRoute(service);
    service.route("POST", "/api/Auth/GetToken", [fake](const httplib::Request &req, httplib::Response &res) {
        fake->handleGetToken(req, res);
    });
    service.route("POST", "/api/Auth/RefreshToken", [fake](const httplib::Request &req, httplib::Response &res) {
        fake->handleRefresh(req, res);
    });
    service.route("GET", "/api/Student/GetProfiles", [fake](const httplib::Request &req, httplib::Response &res) {
        if (auto account = fake->authorize(req, &res))
            replyJson(res, 200, account->profilesJson);
    });
    installArdentaCalendarRoutes(service, fake);
    installAcademicRecordRoutes(service, fake);
    installStudentCardRoutes(service, fake);
    installPortfolioRoutes(service, fake);
    installGrantRoutes(service, fake);
    installTeacherRoutes(service, fake);
    return fake;
}

// Returns a copy of the account, which stays valid after the lock is released. With a null
// `answer` a refusal is only the empty result; otherwise the 401 is already written and the caller
// just returns.
std::optional<ArdentaFake::Account> ArdentaFake::authorize(const httplib::Request &request,
                                                           httplib::Response *answer)
{
    // A held path blocks here, before the token is looked at, so a token that expires during the
    // hold is refused afterwards. The predicate takes m_mutex for each check, so authorize must be
    // called without it.
    m_service.waitUntil([this, &request]() {
        std::lock_guard lock(m_mutex);
        return m_heldPaths.count(request.path) == 0;
    });
    const std::string header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    std::lock_guard lock(m_mutex);
    if (header.rfind(prefix, 0) == 0 && !m_refuseBearerTokens) {
        const auto it = m_accessTokens.find(header.substr(prefix.size()));
        if (it != m_accessTokens.end() && it->second.expiresAt > std::chrono::system_clock::now())
            return m_accounts.at(it->second.login);
    }
    if (answer) {
        answer->set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        replyMessage(*answer, 401, "Unauthorized");
    }
    return std::nullopt;
}

// Takes no lock itself although it changes both token maps and the counter: callers must already
// hold m_mutex, as both handlers do. The expiry is fixed here, so a later setTokenLifetime affects
// only tokens issued after it.
std::string ArdentaFake::issueTokens(const std::string &login)
{
    const auto expires = std::chrono::system_clock::now() + m_lifetime;
    const std::string access = randomToken();
    const std::string refresh = randomToken();
    m_accessTokens[access] = Token{login, expires};
    m_refreshTokens[refresh] = login;
    ++m_tokensIssued;
    return Json{{"AccessToken", access},
                {"RefreshToken", refresh},
                {"ExpiresIn", m_lifetime.count()},
                {"ExpiresDateTime", isoUtc(expires)},
                {"Login", login}}
        .dump();
}

// Can block until the service is cancelled when `never` is set, so it must not be called with
// m_mutex held.
void ArdentaFake::reply(const Answer &answer, httplib::Response &res)
{
    if (answer.never) {
        m_service.waitUntilCancelled();
        return;
    }
    for (const auto &[name, value] : answer.headers)
        res.set_header(name, value);
    res.status = answer.status;
    res.set_content(answer.body, answer.contentType);
}

// Every attempt is counted, canned or refused ones included. The canned answer is copied under the
// lock and sent after it is released, because reply may block.
void ArdentaFake::handleGetToken(const httplib::Request &req, httplib::Response &res)
{
    std::optional<Answer> canned;
    {
        std::lock_guard lock(m_mutex);
        ++m_signInAttempts;
        canned = m_signInAnswer;
    }
    if (canned)
        return reply(*canned, res);
    if (!isJsonRequest(req))
        return replyMessage(res, 415, "Unsupported Media Type");
    // Parsing without exceptions turns malformed text into a discarded value, which fails
    // is_object and gets the 400. The contains checks must come before the lookups, since
    // operator[] on a const object needs the key to exist.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("Login") || !body["Login"].is_string() || !body.contains("Password")
        || !body["Password"].is_string())
        return replyMessage(res, 400, "Логин и пароль обязательны");
    std::lock_guard lock(m_mutex);
    const auto it = m_accounts.find(body["Login"].get<std::string>());
    if (it == m_accounts.end() || it->second.password != body["Password"].get<std::string>())
        return replyMessage(res, 401, "Неверный логин или пароль");
    replyJson(res, 200, issueTokens(it->first));
}

// Exchanges a refresh token for a new pair. The access token issued earlier is not removed and
// works until it expires.
void ArdentaFake::handleRefresh(const httplib::Request &req, httplib::Response &res)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_refreshAttempts;
    }
    if (!isJsonRequest(req))
        return replyMessage(res, 415, "Unsupported Media Type");
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("RefreshToken") || !body["RefreshToken"].is_string())
        return replyMessage(res, 400, "Не указан токен обновления");
    std::lock_guard lock(m_mutex);
    const auto it = m_refreshTokens.find(body["RefreshToken"].get<std::string>());
    if (it == m_refreshTokens.end())
        return replyMessage(res, 401, "Токен обновления недействителен");
    // The login is copied first because erase invalidates the iterator.
    const std::string login = it->second;
    m_refreshTokens.erase(it); // refresh tokens are single-use
    ++m_refreshesServed;
    replyJson(res, 200, issueTokens(login));
}

// Refresh tokens stay, so a client gets a 401 on its next call and can still recover through
// RefreshToken.
void ArdentaFake::expireAccessTokens()
{
    std::lock_guard lock(m_mutex);
    m_accessTokens.clear();
}

// Access tokens already issued go on working; only the next refresh fails, with a 401.
void ArdentaFake::revokeRefreshTokens()
{
    std::lock_guard lock(m_mutex);
    m_refreshTokens.clear();
}

// With a lifetime of zero a token expires at the moment it is issued, so authorize refuses it.
void ArdentaFake::setTokenLifetime(std::chrono::seconds lifetime)
{
    std::lock_guard lock(m_mutex);
    m_lifetime = lifetime;
}

// Stays in force for each later sign-in until it is replaced; nullopt brings back the real
// password check.
void ArdentaFake::answerSignInWith(std::optional<Answer> answer)
{
    std::lock_guard lock(m_mutex);
    m_signInAnswer = std::move(answer);
}

// The path is escaped because routes are regular expressions: a dot in it then matches only a dot.
// The answer is sent only after authorize accepts the token, so held paths and refused tokens
// apply here too. The weak pointer keeps this route from extending the fake's life.
void ArdentaFake::answerWith(const std::string &method, const std::string &path, Answer answer)
{
    const std::weak_ptr<ArdentaFake> steering = m_self;
    m_service.route(method, escapeRegex(path), [steering, answer](const httplib::Request &req, httplib::Response &res) {
        const std::shared_ptr<ArdentaFake> self = steering.lock();
        if (self && self->authorize(req, &res))
            self->reply(answer, res);
    });
}

// Compared with the whole request path, so holding a path does not hold the paths below it.
void ArdentaFake::holdPath(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_heldPaths.insert(path);
}

// The path is erased before the wake, so that a waiting authorize finds it gone when it checks
// again. The lock is released first because that check takes m_mutex.
void ArdentaFake::releasePath(const std::string &path)
{
    {
        std::lock_guard lock(m_mutex);
        m_heldPaths.erase(path);
    }
    m_service.wake();
}

// The tokens are kept, so switching this off makes the unexpired ones valid again.
void ArdentaFake::refuseAllBearerTokens(bool refuse)
{
    std::lock_guard lock(m_mutex);
    m_refuseBearerTokens = refuse;
}

void ArdentaFake::setToday(std::optional<std::chrono::sys_days> day)
{
    std::lock_guard lock(m_mutex);
    m_today = day;
}

// Without a set day this is the current UTC date, since system_clock counts from a UTC midnight:
// 23:30 UTC still gives the same day.
std::chrono::sys_days ArdentaFake::today() const
{
    std::lock_guard lock(m_mutex);
    return m_today ? *m_today : std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

int ArdentaFake::signInAttempts() const
{
    std::lock_guard lock(m_mutex);
    return m_signInAttempts;
}

// Counts refused refreshes as well, while refreshesServed counts only those that gave new tokens.
int ArdentaFake::refreshAttempts() const
{
    std::lock_guard lock(m_mutex);
    return m_refreshAttempts;
}

// Counts token pairs, from sign-in and refresh together: one sign-in and two refreshes give 3.
int ArdentaFake::tokensIssued() const
{
    std::lock_guard lock(m_mutex);
    return m_tokensIssued;
}

int ArdentaFake::refreshesServed() const
{
    std::lock_guard lock(m_mutex);
    return m_refreshesServed;
}

void installArdentaRoutes(FakeService &service)
{
    // The returned pointer can be dropped because the route handlers keep the fake alive.
    ArdentaFake::install(service);
}

} // namespace kelmor::sandbox
