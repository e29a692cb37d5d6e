#pragma once

// The fake sign-in of the student cabinet: an OpenID Connect identity service with an
// authorization-code flow and PKCE, a login interaction driven by form posts and cookies,
// and resumes that end in a redirect to the cabinet web host's callback. The code it hands
// out is redeemed at the fake cabinet ("/auth/gettoken"), which checks the verifier; the two
// fakes pass codes through CabinetCodes. Accounts are the university data set's demo
// accounts; only the student has a cabinet profile.

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelmor::sandbox {

class FakeService;

// The public client the fake identity service knows.
inline constexpr const char *kCabinetClientId = "Qm7rTz4wLp2Hs9Vd6Bx3Kf";
// The loopback address of the cabinet web host, the registered redirect's host.
inline constexpr const char *kCabinetWebHost = "127.0.0.9";

// Authorization codes between the identity service that issues them and the cabinet that
// redeems them, each at most once.
class CabinetCodes {
public:
    struct Grant {
        std::string clientId;
        std::string challenge;  // S256 code challenge of the authorization request
        std::string recordBook; // whose code it is
    };
    static CabinetCodes &shared();
    std::string issue(Grant grant);
    std::optional<Grant> redeem(const std::string &code);

private:
    std::mutex m_mutex;
    std::map<std::string, Grant> m_codes;
};

// The base64url form without padding of SHA-256 over `text`: the S256 code challenge.
std::string s256Challenge(const std::string &text);

class DmrIdentityFake {
public:
    enum class Step { authorization, identifier, credentials, login, resume };

    static std::shared_ptr<DmrIdentityFake> install(FakeService &service);

    // `step` answers through `handler` instead of its own rules for as long as the handler
    // returns true (it may answer some requests and leave others to the step).
    using Override = std::function<bool(const httplib::Request &, httplib::Response &)>;
    void overrideStep(Step step, Override handler);
    // The login's redirect goes straight to the callback, with no resume.
    void setDirectCallback(bool on);
    // So many resumes within "/api/oidc/auth" before the callback (default 1).
    void setResumeHops(int hops);
    // Rewrites the callback address before it is sent as the Location.
    void setCallbackRewrite(std::function<std::string(std::string)> rewrite);

private:
    explicit DmrIdentityFake(FakeService &service);
    void installRoutes();
    bool overridden(Step step, const httplib::Request &req, httplib::Response &res);

    struct Interaction {
        std::string challenge;
        std::string state;
        std::string redirectUri;
        std::string session;    // set once the login succeeded
        std::string recordBook; // of the account that logged in
        int hops = 0;           // resumes answered so far
    };
    // The callback address that ends an interaction, with a new code (the lock held).
    std::string callbackFor(const Interaction &done);

    struct Account {
        std::string password;
        std::optional<std::string> recordBook; // only a student has a cabinet profile
    };

    FakeService &m_service;
    std::weak_ptr<DmrIdentityFake> m_self;
    std::map<std::string, Account> m_accounts;

    mutable std::mutex m_mutex;
    std::map<std::string, Interaction> m_interactions;
    std::map<Step, Override> m_overrides;
    bool m_directCallback = false;
    int m_resumeHops = 1;
    std::function<std::string(std::string)> m_callbackRewrite;
};

} // namespace kelmor::sandbox
