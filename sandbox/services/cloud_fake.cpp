/*
 * Imitates the Google sign-in, Drive and Docs endpoints over documents kept in memory. A client
 * gets a code from the consent page, trades it for a bearer token at /token, and sends that token
 * to the Drive and Docs routes, where authorized maps it to an account index. Both sets of routes
 * share the accounts, tokens and documents of one CloudFake, with m_mutex guarding what changes.
 * Tests steer it through setters that plan failures, delays or foreign edits, which the handlers
 * pick up on a later request. Document text is held as UTF-16 because the Docs indexes count
 * UTF-16 units.
 */
#include "sandbox/services/cloud_fake.h"

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/dmr_identity_fake.h"
#include "sandbox/services/services.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>

namespace kelmor::sandbox {

namespace {

using Json = nlohmann::ordered_json;

// A missing parameter reads as an empty string, so the checks below treat absent and empty alike.
std::string param(const httplib::Request &request, const std::string &name)
{
    return request.has_param(name) ? request.get_param_value(name) : std::string();
}

void replyHtml(httplib::Response &response, int status, const std::string &body)
{
    response.status = status;
    response.set_content("<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Кельмор</title></head><body>"
                             + body + "</body></html>",
                         "text/html; charset=utf-8");
}

// A loopback redirect address as a desktop client registers it: "http://127.0.0.1:<port>/".
bool loopbackRedirect(const std::string &uri)
{
    // regex_match needs the whole address to fit, so a path after the slash, a missing port or a
    // port with a leading zero is refused. The port is checked by digit count only.
    static const std::regex pattern(R"(http://127\.0\.0\.1:[1-9][0-9]{0,4}/)");
    return std::regex_match(uri, pattern);
}

} // namespace

// Builds the JSON error body shared by the Drive and Docs routes. Drive handlers pass reasons and
// get an "errors" list, one entry for each; without reasons the key is left out.
std::string cloudError(int status, const std::string &message, const std::string &state,
                       const std::vector<std::string> &reasons)
{
    Json error = {{"code", status}, {"message", message}, {"status", state}};
    if (!reasons.empty()) {
        Json list = Json::array();
        for (const std::string &reason : reasons)
            list.push_back({{"message", message}, {"domain", "global"}, {"reason", reason}});
        error["errors"] = std::move(list);
    }
    return Json{{"error", error}}.dump();
}

// Decodes by the lead byte, which gives the sequence length and the first bits. Example: "п" is D0
// BF, so 0xD0 gives 0x10 and length 2, and (0x10 << 6) | 0x3F is 0x43F, one unit.
std::u16string CloudFake::utf16(const std::string &utf8)
{
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        char32_t code = byte;
        std::size_t length = 1;
        if (byte >= 0xF0) {
            code = byte & 0x07;
            length = 4;
        } else if (byte >= 0xE0) {
            code = byte & 0x0F;
            length = 3;
        } else if (byte >= 0xC0) {
            code = byte & 0x1F;
            length = 2;
        }
        // Each continuation byte adds six bits. The bound on i + k keeps a sequence cut off at the
        // end of the string from being read past it.
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        // Code points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction: the top bits 0x3D give 0xD83D and the low ten bits 0x200 give 0xDE00, so
        // the text grows by two units.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

// The reverse of utf16, used wherever document text leaves the fake as JSON or HTML or is compared
// with an address.
std::string CloudFake::utf8(const std::u16string &utf16)
{
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t code = utf16[i];
        // Joins a surrogate pair into one code point and skips its second unit: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < utf16.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// The order of the fixture matters: tokens, codes and setConsentAccount refer to an account by its
// position in this list. A missing field throws, so a broken fixture fails at construction.
CloudFake::CloudFake()
{
    const Json accounts = Json::parse(readFixture("cloud/accounts.json"));
    for (const Json &account : accounts)
        m_accounts.push_back({account.at("permissionId").get<std::string>(), account.at("emailAddress").get<std::string>(),
                              account.at("displayName").get<std::string>()});
}

// One instance for the whole process, created on first use. Its documents, tokens and settings
// carry over between all callers that use it.
std::shared_ptr<CloudFake> CloudFake::standard()
{
    static const std::shared_ptr<CloudFake> shared = std::make_shared<CloudFake>();
    return shared;
}

// Gives a working token without the consent flow; the token handler uses it for its last step too.
// It takes m_mutex itself, so it is called with the lock free. The index is not checked here: a
// wrong one throws only when a route looks up the account.
std::string CloudFake::tokenFor(std::size_t account)
{
    const std::string token = "ya29." + randomToken(60);
    const std::lock_guard lock(m_mutex);
    m_tokens[token] = account;
    return token;
}

// Applies to consent pages opened from now on; a code already handed out keeps the account it was
// made for.
void CloudFake::setConsentAccount(std::size_t account)
{
    const std::lock_guard lock(m_mutex);
    m_consentAccount = account;
}

// Any value but 200 makes /token fail with that status for otherwise valid requests, until 200 is
// set again.
void CloudFake::setTokenStatus(int status)
{
    const std::lock_guard lock(m_mutex);
    m_tokenStatus = status;
}

// Replaces the scope reported by /token, for instance to play a user who granted less. The token
// itself works as before, since the routes do not check scopes.
void CloudFake::setTokenScope(std::string scope)
{
    const std::lock_guard lock(m_mutex);
    m_tokenScope = std::move(scope);
}

// Queues a one-time answer for the next request whose path, or method and path, starts with
// `path`. Several may be queued; among those that match, the one added first is used first.
void CloudFake::answerNext(std::string path, int status, std::string body, std::string location)
{
    const std::lock_guard lock(m_mutex);
    m_planned.push_back({std::move(path), status, std::move(body), std::move(location)});
}

// The document is stored even when a failing status is set, so the client sees an error for a file
// that exists. Zero means a normal answer.
void CloudFake::setCreation(int status)
{
    const std::lock_guard lock(m_mutex);
    m_creationStatus = status;
}

// While on, a create request stores its document and then gets no answer until the service is
// cancelled.
void CloudFake::setCreationHeld(bool held)
{
    const std::lock_guard lock(m_mutex);
    m_creationHeld = held;
}

// Copied into each document created through the API from now on: with 2, the first two reads of
// its text fail and the third succeeds. Documents added by addDocument keep their own count.
void CloudFake::setNewDocumentUnreadable(int reads)
{
    const std::lock_guard lock(m_mutex);
    m_unreadable = reads;
}

// One-shot: the next authorized batchUpdate first finds the document changed by someone else, so
// the revision the client read is out of date.
void CloudFake::editBeforeNextWrite()
{
    const std::lock_guard lock(m_mutex);
    m_editBeforeWrite = true;
}

void CloudFake::setSearchIncomplete(bool on)
{
    const std::lock_guard lock(m_mutex);
    m_searchIncomplete = on;
}

void CloudFake::setSearchNextPage(bool on)
{
    const std::lock_guard lock(m_mutex);
    m_searchNextPage = on;
}

// Returns a copy, so the caller can read it without the lock but sees no later changes; edits go
// through change.
std::optional<CloudFake::Document> CloudFake::document(const std::string &id) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_documents.find(id);
    if (found == m_documents.end())
        return std::nullopt;
    return found->second;
}

// Runs `edit` with m_mutex held, so the callback must not call methods that take the lock. An
// unknown id does nothing, which means callers have to check for existence themselves.
void CloudFake::change(const std::string &id, const std::function<void(Document &)> &edit)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_documents.find(id);
    if (found != m_documents.end())
        edit(found->second);
}

// An id given by the caller is kept, and a document already stored under it is replaced. To be
// reachable through the routes it may hold only letters, digits, "_" and "-".
std::string CloudFake::addDocument(Document document)
{
    const std::lock_guard lock(m_mutex);
    if (document.id.empty())
        document.id = "1" + randomToken(43);
    // The id is copied before the document is moved from.
    const std::string id = document.id;
    m_documents[id] = std::move(document);
    return id;
}

std::vector<CloudFake::Document> CloudFake::documents() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<Document> all;
    for (const auto &[id, document] : m_documents)
        all.push_back(document);
    return all;
}

// ---- sign-in ------------------------------------------------------------------------

void CloudFake::installOauth(FakeService &service)
{
    installHealthRoute(service);
    // The handlers capture a plain `this`, so the CloudFake must outlive the service it is
    // installed in.
    service.route("GET", "/o/oauth2/v2/auth",
                  [this](const httplib::Request &request, httplib::Response &response) { consent(request, response); });
    service.route("POST", "/token",
                  [this](const httplib::Request &request, httplib::Response &response) { token(request, response); });
}

// Checks the sign-in request, makes a code and shows a page with two links, allow and deny, which
// lead back to the client's loopback address. The code is stored before the page is sent, so it is
// already good when the link is followed.
void CloudFake::consent(const httplib::Request &request, httplib::Response &response)
{
    const std::string redirect = param(request, "redirect_uri");
    const std::string challenge = param(request, "code_challenge");
    // An S256 challenge is a 32-byte hash in unpadded base64url: 256 bits at 6 per character give
    // 43 characters. The state must be present because both links return it to the client.
    const bool valid = param(request, "client_id") == kCloudClientId && param(request, "response_type") == "code"
                       && loopbackRedirect(redirect) && param(request, "scope") == kCloudScope
                       && param(request, "code_challenge_method") == "S256" && challenge.size() == 43
                       && !param(request, "state").empty();
    if (!valid) {
        replyHtml(response, 400, "<h1>Ошибка 400: invalid_request</h1><p>Запрос приложения неверен.</p>");
        return;
    }
    const std::string code = "4/0" + randomToken(60);
    std::string name;
    {
        const std::lock_guard lock(m_mutex);
        // The code remembers the challenge, redirect and account of this request; the token
        // handler compares the first two with what the client sends later.
        m_codes[code] = {challenge, redirect, m_consentAccount};
        name = m_accounts.at(m_consentAccount).emailAddress;
    }
    // The parameter arrives decoded, so it is encoded again: a "&" in the state would otherwise
    // split the redirect's query.
    const std::string state = httplib::detail::encode_query_param(param(request, "state"));
    const std::string allow = redirect + "?state=" + state + "&code=" + httplib::detail::encode_query_param(code)
                              + "&scope=" + httplib::detail::encode_query_param(kCloudScope);
    const std::string deny = redirect + "?error=access_denied&state=" + state;
    // The links are escaped a second time, now for HTML: "&" becomes "&amp;" in the href and the
    // browser turns it back.
    replyHtml(response, 200,
              "<h1>Кельмор запрашивает доступ к аккаунту " + escapeHtml(name)
                  + "</h1><p>Приложение сможет видеть и изменять только те файлы Google Диска, которые оно "
                    "создало.</p><p><a id=\"allow\" href=\""
                  + escapeHtml(allow) + "\">Разрешить</a> <a id=\"deny\" href=\"" + escapeHtml(deny)
                  + "\">Отказать</a></p>");
}

// Exchanges a code for an access token. The planned status and scope are read in the same locked
// block as the code, and the answers are written outside it.
void CloudFake::token(const httplib::Request &request, httplib::Response &response)
{
    const auto refuse = [&](const std::string &error) {
        replyJson(response, 400, Json{{"error", error}, {"error_description", "Bad Request"}}.dump());
    };
    if (param(request, "grant_type") != "authorization_code" || param(request, "client_id") != kCloudClientId)
        return refuse("invalid_client");
    std::optional<Grant> grant;
    int status = 200;
    std::string scope = kCloudScope;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_codes.find(param(request, "code"));
        if (found != m_codes.end()) {
            grant = found->second;
            // The code is spent at the first lookup, before the redirect and verifier are checked,
            // so a failed exchange cannot be repeated with the same code.
            m_codes.erase(found);
        }
        status = m_tokenStatus;
        if (m_tokenScope)
            scope = *m_tokenScope;
    }
    // The S256 hash of the verifier must equal the challenge stored at consent, which ties the
    // exchange to the client that started it. An unknown or used code gets the same invalid_grant.
    if (!grant || grant->redirect != param(request, "redirect_uri")
        || s256Challenge(param(request, "code_verifier")) != grant->challenge)
        return refuse("invalid_grant");
    // Comes after the checks, so a planned failure still uses up the code and the client has to
    // start again at the consent page.
    if (status != 200) {
        replyJson(response, status, Json{{"error", "temporarily_unavailable"}}.dump());
        return;
    }
    // Called after the locked block above has ended, because tokenFor locks m_mutex itself.
    const std::string access = tokenFor(grant->account);
    replyJson(response, 200,
              Json{{"access_token", access}, {"expires_in", 3599}, {"scope", scope}, {"token_type", "Bearer"}}.dump());
}

// ---- documents ----------------------------------------------------------------------

bool CloudFake::authorized(const httplib::Request &request, httplib::Response &response, std::size_t *account)
{
    // On false the response is already complete and the handler must return at once. On true
    // `account` holds an index into m_accounts.
    const std::string header = request.get_header_value("Authorization");
    {
        const std::lock_guard lock(m_mutex);
        // Prefix match: "/drive/v3/files" also catches "/drive/v3/files/abc", while "POST
        // /drive/v3/files" leaves reads alone.
        const auto planned = std::find_if(m_planned.begin(), m_planned.end(), [&](const Planned &p) {
            return request.path.rfind(p.path, 0) == 0 || (request.method + " " + request.path).rfind(p.path, 0) == 0;
        });
        // Planned answers come before the token check, so they reach a request with a bad token as
        // well, and the route's own work is not done. The entry is erased after its fields are
        // used, which makes it a single answer.
        if (planned != m_planned.end()) {
            replyJson(response, planned->status, planned->body);
            if (!planned->location.empty())
                response.set_header("Location", planned->location);
            m_planned.erase(planned);
            return false;
        }
        // "Bearer " is seven characters, so substr(7) is the token. Tokens have no expiry here,
        // although /token reports one.
        if (header.rfind("Bearer ", 0) == 0) {
            const auto found = m_tokens.find(header.substr(7));
            if (found != m_tokens.end()) {
                *account = found->second;
                return true;
            }
        }
    }
    replyJson(response, 401,
              cloudError(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED"));
    return false;
}

void CloudFake::installDocs(FakeService &service)
{
    // The create handler needs the service later to wait for cancellation, so the service must
    // stay alive while its handlers run.
    m_docs = &service;
    installHealthRoute(service);

    service.route("GET", "/drive/v3/about", [this](const httplib::Request &request, httplib::Response &response) {
        std::size_t account = 0;
        if (!authorized(request, response, &account))
            return;
        const Account &user = m_accounts.at(account);
        replyJson(response, 200,
                  Json{{"user",
                        {{"permissionId", user.permissionId},
                         {"emailAddress", user.emailAddress},
                         {"displayName", user.displayName}}}}
                      .dump());
    });

    service.route("POST", "/drive/v3/files", [this](const httplib::Request &request, httplib::Response &response) {
        std::size_t account = 0;
        if (!authorized(request, response, &account))
            return;
        const Json body = Json::parse(request.body, nullptr, false);
        // appProperties are required because the search finds files by them alone; properties that
        // are not strings are dropped below.
        if (!body.is_object() || !body.contains("appProperties") || !body["appProperties"].is_object()) {
            replyJson(response, 400, cloudError(400, "Invalid request body.", "INVALID_ARGUMENT", {"badRequest"}));
            return;
        }
        Document document;
        document.name = body.value("name", "");
        document.mimeType = body.value("mimeType", "");
        for (const auto &[key, value] : body["appProperties"].items())
            if (value.is_string())
                document.appProperties[key] = value.get<std::string>();
        document.owner = m_accounts.at(account).permissionId;
        int status = 0;
        bool held = false;
        {
            // The settings are copied in one locked block, which has to end before addDocument
            // takes the lock.
            const std::lock_guard lock(m_mutex);
            document.unreadableReads = m_unreadable;
            status = m_creationStatus;
            held = m_creationHeld;
        }
        // Stored before any planned failure or hold. A client that gets an error or no answer can
        // then find the file by search, and creating again without searching makes a second one.
        const std::string id = addDocument(std::move(document));
        if (held) {
            m_docs->waitUntilCancelled();
            return;
        }
        if (status != 0) {
            replyJson(response, status, cloudError(status, "Internal Error", "INTERNAL", {"internalError"}));
            return;
        }
        replyJson(response, 200, Json{{"id", id}}.dump());
    });

    service.route("GET", "/drive/v3/files", [this](const httplib::Request &request, httplib::Response &response) {
        std::size_t account = 0;
        if (!authorized(request, response, &account))
            return;
        // Only this exact form of query is understood, down to the spaces. A query with key='app'
        // and value='notes' gives those two words as match[1] and match[2]; other forms get a 400.
        static const std::regex query(
            R"(trashed = false and appProperties has \{ key='([A-Za-z0-9_-]+)' and value='([A-Za-z0-9_-]+)' \})");
        std::smatch match;
        const std::string q = param(request, "q");
        if (!std::regex_match(q, match, query)) {
            replyJson(response, 400, cloudError(400, "Invalid Value", "INVALID_ARGUMENT", {"invalid"}));
            return;
        }
        const std::string owner = m_accounts.at(account).permissionId;
        Json files = Json::array();
        bool incomplete = false;
        bool nextPage = false;
        {
            const std::lock_guard lock(m_mutex);
            // Lists the documents that are not trashed, belong to the token's account and carry
            // the property with exactly that value. Several can match, and all are returned in one
            // answer.
            for (const auto &[id, document] : m_documents) {
                const auto marker = document.appProperties.find(match[1].str());
                if (!document.trashed && document.owner == owner && marker != document.appProperties.end()
                    && marker->second == match[2].str())
                    files.push_back({{"id", id}});
            }
            incomplete = m_searchIncomplete;
            nextPage = m_searchNextPage;
        }
        // The two flags only add their keys to the answer; the list stays complete. They let a
        // test see how a client treats a result that claims to be partial.
        Json answer = {{"files", files}};
        if (nextPage)
            answer["nextPageToken"] = "~!!~AI9FV7" + randomToken(20);
        if (incomplete)
            answer["incompleteSearch"] = true;
        replyJson(response, 200, answer.dump());
    });

    service.route("GET", "/drive/v3/files/([A-Za-z0-9_-]+)",
                  [this](const httplib::Request &request, httplib::Response &response) {
                      std::size_t account = 0;
                      if (!authorized(request, response, &account))
                          return;
                      const std::optional<Document> document = this->document(request.matches[1].str());
                      if (!document) {
                          replyJson(response, 404,
                                    cloudError(404, "File not found: " + request.matches[1].str() + ".", "",
                                               {"notFound"}));
                          return;
                      }
                      // Another account's document is not refused here: it is returned with
                      // ownedByMe false. The PATCH and Docs routes answer 404 for it instead.
                      const std::string me = m_accounts.at(account).permissionId;
                      Json properties = Json::object();
                      for (const auto &[key, value] : document->appProperties)
                          properties[key] = value;
                      Json answer = {{"id", document->id},
                                     {"mimeType", document->mimeType},
                                     {"appProperties", properties},
                                     {"ownedByMe", document->owner == me},
                                     {"owners", Json::array({{{"permissionId", document->owner}}})},
                                     {"trashed", document->trashed},
                                     {"shared", document->shared}};
                      // The key is present only when the document has a drive id, so a client can
                      // test for its absence.
                      if (document->driveId)
                          answer["driveId"] = *document->driveId;
                      replyJson(response, 200, answer.dump());
                  });

    service.route("PATCH", "/drive/v3/files/([A-Za-z0-9_-]+)",
                  [this](const httplib::Request &request, httplib::Response &response) {
                      std::size_t account = 0;
                      if (!authorized(request, response, &account))
                          return;
                      const std::string id = request.matches[1].str();
                      const Json body = Json::parse(request.body, nullptr, false);
                      const std::optional<Document> document = this->document(id);
                      if (!document || document->owner != m_accounts.at(account).permissionId) {
                          replyJson(response, 404, cloudError(404, "File not found: " + id + ".", "", {"notFound"}));
                          return;
                      }
                      // Only a boolean "trashed" is applied, and false restores the file. Other
                      // fields are ignored and the answer still reports the current state.
                      if (body.is_object() && body.contains("trashed") && body["trashed"].is_boolean())
                          change(id, [&](Document &d) { d.trashed = body["trashed"].get<bool>(); });
                      replyJson(response, 200, Json{{"id", id}, {"trashed", this->document(id)->trashed}}.dump());
                  });

    service.route("GET", "/v1/documents/([A-Za-z0-9_-]+)",
                  [this](const httplib::Request &request, httplib::Response &response) {
                      std::size_t account = 0;
                      if (!authorized(request, response, &account))
                          return;
                      const std::string id = request.matches[1].str();
                      bool pending = false;
                      // The count is tested and lowered in one locked step, so two reads at once
                      // cannot use up the same pending failure. The result goes out through
                      // `pending` because the answer is written after the lock is released.
                      change(id, [&](Document &d) {
                          if (d.unreadableReads > 0) {
                              --d.unreadableReads;
                              pending = true;
                          }
                      });
                      const std::optional<Document> document = this->document(id);
                      if (!document || document->owner != m_accounts.at(account).permissionId) {
                          replyJson(response, 404,
                                    cloudError(404, "Requested entity was not found.", "NOT_FOUND"));
                          return;
                      }
                      // Checked after existence and ownership, so a missing document gives 404 and
                      // not the "not ready" error.
                      if (pending) {
                          replyJson(response, 400,
                                    cloudError(400, "The document is not ready yet.", "FAILED_PRECONDITION"));
                          return;
                      }
                      // The text starts at index 1 and a final newline follows it, so the end is
                      // size + 2. For "abc" the run covers 1 to 5: three letters at 1 to 3 and the
                      // newline at 4. The size is in UTF-16 units, so an emoji may count as two.
                      const auto end = static_cast<long long>(document->text.size()) + 2;
                      const Json body = {{"content",
                                          Json::array({{{"endIndex", 1}, {"sectionBreak", Json::object()}},
                                                       {{"startIndex", 1},
                                                        {"endIndex", end},
                                                        {"paragraph",
                                                         {{"elements",
                                                           Json::array({{{"startIndex", 1},
                                                                         {"endIndex", end},
                                                                         {"textRun",
                                                                          {{"content", utf8(document->text) + "\n"}}}}})}}}}})}};
                      Json tabs = Json::array();
                      // Every tab shows the same body, so a count other than 1 only changes the
                      // shape of the answer. nestedTab adds a child to the first tab, and has no
                      // effect when there are no tabs.
                      for (int i = 0; i < document->tabs; ++i) {
                          Json tab = {{"tabProperties", {{"tabId", "t." + std::to_string(i)}, {"index", i}}},
                                      {"documentTab", {{"body", body}}}};
                          if (i == 0 && document->nestedTab)
                              tab["childTabs"] = Json::array({{{"tabProperties", {{"tabId", "t.child"}}}}});
                          tabs.push_back(std::move(tab));
                      }
                      replyJson(response, 200,
                                Json{{"documentId", id},
                                     {"title", document->name},
                                     {"tabs", tabs},
                                     {"revisionId", "rev-" + std::to_string(document->revision)}}
                                    .dump());
                  });

    // Applies a list of edits as a whole: they run on a copy, which is stored only when each step
    // succeeded. The checks go from document to request shape to revision, so a stale revision is
    // reported before any edit is looked at.
    service.route("POST", "/v1/documents/([A-Za-z0-9_-]+):batchUpdate",
                  [this](const httplib::Request &request, httplib::Response &response) {
                      std::size_t account = 0;
                      if (!authorized(request, response, &account))
                          return;
                      const std::string id = request.matches[1].str();
                      {
                          const std::lock_guard lock(m_mutex);
                          const auto found = m_documents.find(id);
                          // Must run before the document is read below: with the client at rev-3
                          // the foreign edit makes it rev-4, and the revision check refuses the
                          // write. The flag is cleared even when the id is unknown.
                          if (m_editBeforeWrite && found != m_documents.end()) {
                              found->second.text += u" правка";
                              ++found->second.revision;
                          }
                          m_editBeforeWrite = false;
                      }
                      const Json body = Json::parse(request.body, nullptr, false);
                      const std::optional<Document> document = this->document(id);
                      if (!document || document->owner != m_accounts.at(account).permissionId) {
                          replyJson(response, 404, cloudError(404, "Requested entity was not found.", "NOT_FOUND"));
                          return;
                      }
                      const std::string current = "rev-" + std::to_string(document->revision);
                      if (!body.is_object() || !body.contains("requests") || !body["requests"].is_array()) {
                          replyJson(response, 400, cloudError(400, "Invalid requests.", "INVALID_ARGUMENT"));
                          return;
                      }
                      // A missing revision reads as an empty string and never equals "rev-N", so a
                      // write without writeControl is refused as well.
                      if (body.value("/writeControl/requiredRevisionId"_json_pointer, std::string()) != current) {
                          replyJson(response, 400,
                                    cloudError(400,
                                               "The document was modified: the required revision ID does not "
                                               "match the latest revision.",
                                               "FAILED_PRECONDITION"));
                          return;
                      }
                      // An early return from a failed step leaves the stored text and revision as
                      // they were. The links start empty, so they describe this batch only.
                      Document next = *document;
                      next.links.clear();
                      for (const Json &step : body["requests"]) {
                          const auto fail = [&]() {
                              replyJson(response, 400,
                                        cloudError(400, "Invalid requests: " + step.dump(), "INVALID_ARGUMENT"));
                          };
                          // Computed again for each step because earlier steps change the length:
                          // indexes refer to the text as it stands after them.
                          const long long end = static_cast<long long>(next.text.size()) + 2;
                          if (step.contains("deleteContentRange")) {
                              const long long from = step.value("/deleteContentRange/range/startIndex"_json_pointer, 0LL);
                              const long long to = step.value("/deleteContentRange/range/endIndex"_json_pointer, 0LL);
                              // The range must not be empty and must stop before the final
                              // newline. With "abc" end is 5, so 1 to 4 deletes all the text and 1
                              // to 5 is refused.
                              if (from < 1 || to <= from || to > end - 1)
                                  return fail();
                              next.text.erase(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from));
                          } else if (step.contains("insertText")) {
                              const long long at = step.value("/insertText/location/index"_json_pointer, 0LL);
                              // Text may go anywhere up to just before the final newline: with
                              // "abc" index 4 appends, and in an empty document only index 1 is
                              // valid.
                              if (at < 1 || at > end - 1)
                                  return fail();
                              // Document index 1 is offset 0 of the stored text. The insert is
                              // converted to UTF-16 so that later indexes count the same units as
                              // the client's.
                              next.text.insert(static_cast<std::size_t>(at - 1),
                                               utf16(step.value("/insertText/text"_json_pointer, std::string())));
                          } else if (step.contains("updateTextStyle")) {
                              const long long from = step.value("/updateTextStyle/range/startIndex"_json_pointer, 0LL);
                              const long long to = step.value("/updateTextStyle/range/endIndex"_json_pointer, 0LL);
                              const std::string url = step.value("/updateTextStyle/textStyle/link/url"_json_pointer,
                                                                 std::string());
                              if (from < 1 || to <= from || to > end - 1)
                                  return fail();
                              // The linked range must hold exactly the address.
                              if (utf8(next.text.substr(static_cast<std::size_t>(from - 1),
                                                        static_cast<std::size_t>(to - from)))
                                  != url)
                                  return fail();
                              // Kept in the order of the requests, so a test can read from the
                              // document which addresses were linked.
                              next.links.push_back(url);
                          } else {
                              // An unsupported kind of request fails the whole batch, including
                              // the steps before it.
                              return fail();
                          }
                      }
                      // One batch raises the revision by one, however many steps it holds. The
                      // answer carries the new value, so the client can write again without
                      // another read.
                      ++next.revision;
                      change(id, [&](Document &d) { d = next; });
                      replyJson(response, 200,
                                Json{{"documentId", id},
                                     {"replies", Json::array()},
                                     {"writeControl", {{"requiredRevisionId", "rev-" + std::to_string(next.revision)}}}}
                                    .dump());
                  });

    // The page a user opens: the text, and a button that deletes the document.
    service.route("GET", "/document/d/([A-Za-z0-9_-]+)/edit",
                  [this](const httplib::Request &request, httplib::Response &response) {
                      // This page asks for no token and does not check the owner, unlike the API
                      // routes. A trashed document is not found here, though the API still returns
                      // it.
                      const std::optional<Document> document = this->document(request.matches[1].str());
                      if (!document || document->trashed) {
                          replyHtml(response, 404, "<p>Файл не найден.</p>");
                          return;
                      }
                      replyHtml(response, 200,
                                "<h1>" + escapeHtml(document->name) + "</h1><pre>" + escapeHtml(utf8(document->text))
                                    + "</pre><form method=\"post\" action=\"/document/d/" + document->id
                                    + "/delete\"><button>Удалить</button></form>");
                  });
    service.route("POST", "/document/d/([A-Za-z0-9_-]+)/delete",
                  [this](const httplib::Request &request, httplib::Response &response) {
                      const std::string id = request.matches[1].str();
                      {
                          const std::lock_guard lock(m_mutex);
                          // Removes the entry outright instead of marking it trashed, so later API
                          // reads get a 404. Deleting an unknown id does nothing and gets the same
                          // page.
                          m_documents.erase(id);
                      }
                      replyHtml(response, 200, "<p>Документ удалён.</p>");
                  });
}

} // namespace kelmor::sandbox
