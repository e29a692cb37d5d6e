#pragma once

// The fake university API: sign-in with tokens that expire, refresh, and bearer checks
// for every protected route. Accounts come from fixtures/ardenta/accounts.json.

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelmor::sandbox {

class FakeService;

class ArdentaFake {
public:
    struct Account {
        std::string login;
        std::string password;
        std::string profilesJson; // the GetProfiles answer
    };

    // Installs the routes on `service`; the returned handle lets a test steer the fake.
    static std::shared_ptr<ArdentaFake> install(FakeService &service);

    // The account behind a valid, unexpired bearer token, or nothing (the route then
    // answers 401 itself when `answer` is given).
    std::optional<Account> authorize(const httplib::Request &request, httplib::Response *answer = nullptr);

    // Steering for tests.
    void expireAccessTokens();
    void revokeRefreshTokens();
    void setTokenLifetime(std::chrono::seconds lifetime);
    int tokensIssued() const;
    int refreshesServed() const;

private:
    void handleGetToken(const httplib::Request &request, httplib::Response &response);
    void handleRefresh(const httplib::Request &request, httplib::Response &response);
    std::string issueTokens(const std::string &login);

    mutable std::mutex m_mutex;
    std::map<std::string, Account> m_accounts; // by login
    struct Token {
        std::string login;
        std::chrono::system_clock::time_point expiresAt;
    };
    std::map<std::string, Token> m_accessTokens;
    std::map<std::string, std::string> m_refreshTokens; // token → login
    std::chrono::seconds m_lifetime{3600};
    int m_tokensIssued = 0;
    int m_refreshesServed = 0;
};

} // namespace kelmor::sandbox
