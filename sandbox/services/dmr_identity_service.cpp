// The student cabinet's sign-in (identity service) and its web host.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/dmr_identity_fake.h"
#include "sandbox/services/services.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <regex>

namespace kelmor::sandbox {

namespace {

using Json = nlohmann::ordered_json;

// Bytes enter `buffer` from the right and leave six bits at a time from the left. At most 4 bits
// wait when a byte arrives, so old bits falling off the top of the unsigned buffer do no harm. A
// 32-byte digest has 256 bits: 42 characters take 252, and the last 4 bits make a 43rd. Empty
// input gives an empty string.
std::string base64UrlBytes(const unsigned char *bytes, std::size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        buffer = buffer << 8 | bytes[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[buffer >> bits & 63];
        }
    }
    // Leftover bits are padded with zeros on the right to fill the last character; no "=" follows.
    if (bits > 0)
        out += alphabet[buffer << (6 - bits) & 63];
    return out;
}

void replyError(httplib::Response &res, int status, const std::string &error, const std::string &description)
{
    replyJson(res, status, Json{{"error", error}, {"error_description", description}}.dump());
}

// The value of cookie `name` in the request's Cookie header, or nothing.
std::optional<std::string> cookieOf(const httplib::Request &req, const std::string &name)
{
    // A missing header reads as an empty string, so the loop does not run and the result is
    // nothing.
    const std::string header = req.get_header_value("Cookie");
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(at, end - at);
        // Browsers separate cookies with "; ", so from "a=1; b=2" the second piece is " b=2" and
        // needs its leading space removed. A piece of spaces only becomes empty and is then
        // skipped for want of a "=".
        pair.erase(0, pair.find_first_not_of(' '));
        // Splitting at the first "=" keeps later ones in the value. A cookie with an empty value
        // returns an empty string, which differs from nothing; the resume route depends on that
        // difference.
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name)
            return pair.substr(eq + 1);
        at = end + 1;
    }
    return std::nullopt;
}

std::string encodeQueryValue(const std::string &value)
{
    // `httplib::detail` is the library's internal namespace, so an upgrade may change this
    // function; going through the wrapper leaves one place to adapt.
    return httplib::detail::encode_query_param(value);
}

} // namespace

// One instance serves the whole process, created on first use, so issuer and redeemer meet without
// being handed to each other.
CabinetCodes &CabinetCodes::shared()
{
    static CabinetCodes codes;
    return codes;
}

std::string CabinetCodes::issue(Grant grant)
{
    std::string code = randomToken(43);
    const std::lock_guard lock(m_mutex);
    m_codes[code] = std::move(grant);
    return code;
}

// Lookup and removal happen under one lock, so of two simultaneous redemptions only one gets the
// grant. An unknown code and a spent one both give nothing.
std::optional<CabinetCodes::Grant> CabinetCodes::redeem(const std::string &code)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_codes.find(code);
    if (it == m_codes.end())
        return std::nullopt;
    Grant grant = std::move(it->second);
    m_codes.erase(it);
    return grant;
}

// SHA-256 yields 32 bytes, hence 43 characters, the length `challengePattern` demands. A failed
// digest gives an empty string, which can't equal a challenge accepted by the authorization route.
std::string s256Challenge(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return base64UrlBytes(digest, length);
}

DmrIdentityFake::DmrIdentityFake(FakeService &service)
    : m_service(service)
{
}

std::shared_ptr<DmrIdentityFake> DmrIdentityFake::install(FakeService &service)
{
    // The constructor is private, so `std::make_shared` can't reach it. `m_self` must be set
    // before installRoutes(), which locks it to give the handlers their owning pointer.
    std::shared_ptr<DmrIdentityFake> fake(new DmrIdentityFake(service));
    fake->m_self = fake;
    const Json students = Json::parse(readFixture("dmr/current_students.json"));
    const std::string recordBook = students.at(0).at("studentNumber").get<std::string>();
    for (const Json &account : Json::parse(readFixture("ardenta/accounts.json"))) {
        const Json &profiles = account.at("profiles");
        // A string or a non-empty array of profiles marks a student; an empty array or null does
        // not, and such an account gets no record book.
        const bool student = profiles.is_string() || (profiles.is_array() && !profiles.empty());
        // A student's own record book where the account names one, else the demo student's.
        const std::string own = account.value("recordBook", recordBook);
        // The map is filled before the routes exist and not changed afterwards, which is why the
        // handlers read `m_accounts` without the lock.
        fake->m_accounts[account.at("login").get<std::string>()] =
            Account{account.at("password").get<std::string>(), student ? std::optional(own) : std::nullopt};
    }
    installHealthRoute(service);
    fake->installRoutes();
    return fake;
}

void DmrIdentityFake::overrideStep(Step step, Override handler)
{
    const std::lock_guard lock(m_mutex);
    m_overrides[step] = std::move(handler);
}

void DmrIdentityFake::setDirectCallback(bool on)
{
    const std::lock_guard lock(m_mutex);
    m_directCallback = on;
}

// The value is read at each resume, so a change also affects interactions already under way.
void DmrIdentityFake::setResumeHops(int hops)
{
    const std::lock_guard lock(m_mutex);
    m_resumeHops = hops;
}

// The function runs while `m_mutex` is held, so it must not call this object's setters, which
// would wait for the same lock. An empty function turns rewriting off.
void DmrIdentityFake::setCallbackRewrite(std::function<std::string(std::string)> rewrite)
{
    const std::lock_guard lock(m_mutex);
    m_callbackRewrite = std::move(rewrite);
}

bool DmrIdentityFake::overridden(Step step, const httplib::Request &req, httplib::Response &res)
{
    // The handler is copied and called after the lock is released, so it may call the setters
    // itself, and a slow one does not hold up other requests.
    Override handler;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_overrides.find(step);
        if (it == m_overrides.end())
            return false;
        handler = it->second;
    }
    return handler(req, res);
}

// Appending "?" is right because an accepted redirect ends in "/callback" and so has no query yet.
// The code is stored before the rewrite runs, so it stays redeemable whatever the rewrite does to
// the address.
std::string DmrIdentityFake::callbackFor(const Interaction &done)
{
    const std::string code = CabinetCodes::shared().issue({kCabinetClientId, done.challenge, done.recordBook});
    std::string location = done.redirectUri + "?code=" + encodeQueryValue(code) + "&state=" + encodeQueryValue(done.state)
                           + "&iss=" + encodeQueryValue(m_service.baseUrl());
    return m_callbackRewrite ? m_callbackRewrite(location) : location;
}

void DmrIdentityFake::installRoutes()
{
    // Each handler captures this shared pointer by value, which keeps the fake alive even when the
    // caller drops the handle.
    std::shared_ptr<DmrIdentityFake> self = m_self.lock();
    // The dots of the host are escaped, since a bare "." would match any character. The port is
    // optional, and the pattern is static so that the handlers can use it without capturing it.
    static const std::regex redirectPattern(std::string(R"(^https?://)") + std::regex_replace(kCabinetWebHost, std::regex(R"(\.)"), R"(\.)")
                                            + R"((:\d+)?/callback$)");
    static const std::regex challengePattern(R"(^[A-Za-z0-9_-]{43}$)");

    // Authorization: the client, its registered redirect and a PKCE challenge; the answer
    // sends the browser to a new login interaction.
    m_service.route("GET", "/api/oidc/auth", [self](const httplib::Request &req, httplib::Response &res) {
        if (self->overridden(Step::authorization, req, res))
            return;
        const std::string redirect = req.get_param_value("redirect_uri");
        if (req.get_param_value("client_id") != kCabinetClientId)
            return replyError(res, 400, "invalid_client", "unknown client");
        if (!std::regex_match(redirect, redirectPattern))
            return replyError(res, 400, "invalid_request", "redirect_uri is not registered");
        // The scope only has to contain "openid", so "openid profile" passes too. An absent
        // parameter reads as empty and fails like a wrong one.
        if (req.get_param_value("response_type") != "code"
            || req.get_param_value("scope").find("openid") == std::string::npos)
            return replyError(res, 400, "invalid_request", "unsupported response_type or scope");
        if (req.get_param_value("code_challenge_method") != "S256"
            || !std::regex_match(req.get_param_value("code_challenge"), challengePattern))
            return replyError(res, 400, "invalid_request", "PKCE S256 challenge required");
        if (req.get_param_value("state").empty())
            return replyError(res, 400, "invalid_request", "state required");
        const std::string id = randomToken(21);
        {
            const std::lock_guard lock(self->m_mutex);
            // The empty session marks an interaction nobody has logged in to yet.
            self->m_interactions[id] = Interaction{req.get_param_value("code_challenge"), req.get_param_value("state"),
                                                   redirect, {}, {}, 0};
        }
        res.status = 303;
        res.set_header("Location", "/api/interaction/" + id);
        res.set_header("Set-Cookie", "_interaction=" + id + "; Path=/api/interaction/" + id + "; HttpOnly");
    });

    // The identifier and the credentials, each checked on its own.
    m_service.route("POST", "/api/v1/auth/check_identifier", [self](const httplib::Request &req, httplib::Response &res) {
        if (self->overridden(Step::identifier, req, res))
            return;
        const auto it = self->m_accounts.find(req.get_param_value("identifier"));
        if (it == self->m_accounts.end())
            return replyError(res, 404, "not_found", "unknown account");
        if (!it->second.recordBook)
            return replyError(res, 403, "forbidden", "no cabinet profile");
        replyJson(res, 200, R"({"exists":true})");
    });
    // This checks the password alone and records nothing: an account without a record book passes
    // here but is refused at the login, which repeats the checks.
    m_service.route("POST", "/api/v1/auth/check_credentials", [self](const httplib::Request &req, httplib::Response &res) {
        if (self->overridden(Step::credentials, req, res))
            return;
        const auto it = self->m_accounts.find(req.get_param_value("identifier"));
        if (it == self->m_accounts.end() || it->second.password != req.get_param_value("password"))
            return replyError(res, 401, "invalid_credentials", "wrong login or password");
        replyJson(res, 200, R"({"valid":true})");
    });

    // The login of an interaction: both seeded cookies and the account; the answer resumes
    // the authorization with a session cookie of the identity service.
    m_service.route("POST", R"(/api/interaction/([A-Za-z0-9_-]+)/auth)", [self](const httplib::Request &req,
                                                                                  httplib::Response &res) {
        if (self->overridden(Step::login, req, res))
            return;
        const std::string id = req.matches[1];
        if (req.get_param_value("type") != "login" || req.get_param_value("prompt") != "login")
            return replyError(res, 400, "invalid_request", "login interaction expected");
        // The authorization route sets only `_interaction`, so the client has to supply these two
        // cookies itself.
        if (cookieOf(req, "client_id") != std::optional<std::string>(kCabinetClientId)
            || cookieOf(req, "interaction_id") != std::optional(id))
            return replyError(res, 400, "invalid_request", "interaction cookies missing");
        // Requiring a record book here is what permits dereferencing it below.
        const auto account = self->m_accounts.find(req.get_param_value("identifier"));
        if (account == self->m_accounts.end() || account->second.password != req.get_param_value("password")
            || !account->second.recordBook)
            return replyError(res, 401, "invalid_credentials", "wrong login or password");
        // Held to the end of the handler, because callbackFor() expects the lock.
        const std::lock_guard lock(self->m_mutex);
        const auto it = self->m_interactions.find(id);
        if (it == self->m_interactions.end())
            return replyError(res, 404, "not_found", "unknown interaction");
        // Logging in again replaces the session, so the earlier session cookie stops working.
        it->second.session = randomToken(32);
        it->second.recordBook = *account->second.recordBook;
        res.status = 303;
        // The interaction is copied before it is erased, as `it` is invalid afterwards.
        if (self->m_directCallback) {
            // The callback at once, as when the identity service needs no further step.
            const Interaction done = it->second;
            self->m_interactions.erase(it);
            res.set_header("Location", self->callbackFor(done));
            return;
        }
        res.set_header("Location", "/api/oidc/auth/" + id);
        res.set_header("Set-Cookie", "_session=" + it->second.session + "; Path=/api/oidc/auth; HttpOnly");
        // `set_header` adds a header rather than replacing one, so both cookies are sent. A
        // browser drops the old cookie only if the path equals the one it was set with.
        res.set_header("Set-Cookie", "_interaction=; Path=/api/interaction/" + id + "; Max-Age=0");
    });

    // Resumes: with the session cookie, the authorization ends in the callback with the code.
    m_service.route("GET", R"(/api/oidc/auth/([A-Za-z0-9_-]+))", [self](const httplib::Request &req,
                                                                         httplib::Response &res) {
        if (self->overridden(Step::resume, req, res))
            return;
        const std::string id = req.matches[1];
        const std::lock_guard lock(self->m_mutex);
        const auto it = self->m_interactions.find(id);
        // Without the empty check, a request with an empty `_session` cookie would match an
        // interaction that has had no login.
        if (it == self->m_interactions.end() || it->second.session.empty()
            || cookieOf(req, "_session") != std::optional(it->second.session))
            return replyError(res, 400, "invalid_request", "no login for this interaction");
        res.status = 303;
        // With 1 hop the first resume goes to the callback; with 2 the first redirects to this
        // same address (1 < 2) and the second finishes. Zero or less behaves like 1.
        if (++it->second.hops < self->m_resumeHops) {
            res.set_header("Location", "/api/oidc/auth/" + id);
            return;
        }
        const Interaction done = it->second;
        // The interaction ends here, so repeating the resume gets a 400 and no second code.
        self->m_interactions.erase(it);
        res.set_header("Location", self->callbackFor(done));
    });
}

// The handle is dropped, so this fake keeps its default settings: one resume and no overrides.
void installDmrIdentityRoutes(FakeService &service)
{
    DmrIdentityFake::install(service);
}

void installDmrWebRoutes(FakeService &service)
{
    installHealthRoute(service);
}

} // namespace kelmor::sandbox
