// The student cabinet.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/dmr_fake.h"
#include "sandbox/services/dmr_identity_fake.h"
#include "sandbox/services/services.h"

#include <algorithm>
#include <cstdio>
#include <regex>

namespace kelmor::sandbox {

namespace {

using Json = nlohmann::ordered_json;

const std::string kJson = "application/json; charset=utf-8";
// The class leaves out the slash, so a captured id spans exactly one path segment. That keeps
// "/mfc/application/<id>" from also matching "/mfc/application/comments/<id>".
const std::string kId = "([A-Za-z0-9_-]+)";

// Errors in the shape of the cabinet's ASP.NET problem details.
void replyProblem(httplib::Response &res, int status, const std::string &title, const std::string &detail = {})
{
    Json problem{{"title", title}, {"status", status}};
    if (!detail.empty())
        problem["detail"] = detail;
    res.status = status;
    res.set_content(problem.dump(), "application/problem+json; charset=utf-8");
}

void replyNotFound(httplib::Response &res)
{
    replyProblem(res, 404, "Not Found");
}

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit indexes into the
// alphabet: "Man" becomes "TWFu". The alphabet ends in "-_" and no "=" padding is added, as the
// parts of a JWT require.
std::string base64Url(const std::string &bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char matter: where char is signed, a byte from 0x80 up would be
        // sign-extended and its high bits would spill over the neighbouring bytes. Payloads can
        // hold such bytes, as JSON text is UTF-8.
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
        out += alphabet[n & 63];
    }
    // One byte left over gives two characters, two bytes give three: "M" becomes "TQ" and "Ma"
    // becomes "TWE". The missing low bits are zero. An input whose length is a multiple of three,
    // the empty one included, takes neither branch.
    if (i + 1 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16;
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
    }
    return out;
}

// An id in the cabinet's GUID form, distinct for each `n`.
std::string guid(int n)
{
    // The fixed part is 24 characters and the number is padded to 12, so with the terminating zero
    // 37 of the 40 bytes are used. guid(1) ends in "000000000001".
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "e7a1c0de-0000-4000-8000-%012d", n);
    return buffer;
}

// The number of characters of a UTF-8 text.
std::size_t characters(const std::string &text)
{
    // Continuation bytes have the bit form 10xxxxxx, so counting the bytes that are not of this
    // form counts one per code point. Four Cyrillic letters take 8 bytes and count as 4.
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Returns a pointer into the array itself, so that sendDraft can change the application in place.
// Adding to the array, as saveDraft does, may move its elements, so the pointer must not be kept
// beyond the lock under which it was obtained.
Json *findApplication(Json &applications, const std::string &id)
{
    for (Json &application : applications)
        if (application.value("id", "") == id)
            return &application;
    return nullptr;
}

// The row of the applications list: the application without its detail.
Json listEntry(const Json &application)
{
    Json entry = Json::object();
    // A key the application lacks is left out of the row, while a key holding null is copied as
    // null, which is how a new draft shows its statusDate. The row keeps the order of this list
    // because Json is the ordered variant.
    for (const char *key : {"id", "number", "category", "type", "status", "createdAt", "statusDate", "notificationCount"})
        if (application.contains(key))
            entry[key] = application[key];
    return entry;
}

// The application as its own route answers it: the list row's values under the names the
// detail uses, the receipt details, the status change, the documents and the approval sheet.
Json detailOf(const Json &application)
{
    Json detail = Json::object();
    detail["id"] = application.value("id", "");
    // Missing values become null instead of dropping the key, so these names are present in the
    // answer whatever the stored application holds. The nested lookups below fall back to an empty
    // object first, so an application without a type or category also ends in null.
    detail["applicationNumber"] = application.value("number", Json());
    detail["applicationTypeName"] = application.value("type", Json::object()).value("name", Json());
    detail["applicationCategoryName"] = application.value("category", Json::object()).value("name", Json());
    detail["statusEnum"] = application.value("status", 0);
    detail["createdAt"] = application.value("createdAt", Json());
    if (application.contains("dictTypeReceiptName"))
        detail["dictReceiptType"] = Json{{"name", application["dictTypeReceiptName"]}};
    for (const char *key : {"receiptTypeExplanation", "systemNotification"})
        if (application.contains(key))
            detail[key] = application[key];
    // Who changed the status last: a member of staff, or the student who sent it.
    const Json changedBy = application.value("statusChangedBy", Json());
    // A draft has a null statusDate until sendDraft fills it in; until then the time of creation
    // stands in as the time of the last status change.
    const Json statusDate = application.value("statusDate", Json());
    detail["applicationStatusInfo"] = Json{{"statusUpdatedAt", statusDate.is_null() ? detail["createdAt"] : statusDate},
                                           {"personFIO", changedBy},
                                           {"studentFIO", "Соколова Анна Викторовна"}};
    detail["propertyValues"] = application.value("propertyValues", Json::array());
    detail["documents"] = application.value("documents", Json::array());
    detail["approvalSettings"] = application.value("approvalSettings", Json::array());
    return detail;
}

} // namespace

// The base for the chunked and stalled variants, which call it and then change only the delivery
// and what belongs to it.
DmrFake::Answer DmrFake::Answer::of(int status, std::string body, std::string contentType)
{
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = std::move(contentType);
    return answer;
}

DmrFake::Answer DmrFake::Answer::chunked(int status, std::string body, std::string contentType)
{
    Answer answer = of(status, std::move(body), std::move(contentType));
    answer.delivery = Delivery::chunked;
    return answer;
}

// The status is fixed at 200. The declared length is announced to the client independently of the
// texts, so it should equal the sizes of `first` and `rest` together if the response is to
// complete after a release. A larger value leaves the client waiting for the difference; see the
// stalled case in reply.
DmrFake::Answer DmrFake::Answer::stalled(std::string first, std::size_t declaredLength, std::string rest,
                                         std::string contentType)
{
    Answer answer = of(200, std::move(first), std::move(contentType));
    answer.delivery = Delivery::stalled;
    answer.declaredLength = declaredLength;
    answer.rest = std::move(rest);
    return answer;
}

// Carries no status or body of its own, since reply only blocks for this delivery and sets nothing
// on the response.
DmrFake::Answer DmrFake::Answer::never()
{
    Answer answer;
    answer.delivery = Delivery::never;
    return answer;
}

DmrFake::DmrFake(FakeService &service)
    : m_service(service)
{
}

// Builds the fake, loads its fixtures and registers its routes. The order counts: m_self has to be
// set before installRoutes, which locks it to get the pointer its handlers capture, and the
// cabinets have to be loaded before a request can look one up.
std::shared_ptr<DmrFake> DmrFake::install(FakeService &service)
{
    std::shared_ptr<DmrFake> fake(new DmrFake(service));
    // A weak pointer to itself lets later methods hand shared ownership to the route handlers.
    // Those handlers keep the fake alive, even if the caller drops the returned pointer.
    fake->m_self = fake;
    fake->m_constructors = Json::parse(readFixture("dmr/constructors.json"));
    // The demo student's cabinet in dmr/, the second student's in dmr/students/<record book>/.
    for (const std::string folder : {"dmr/", "dmr/students/23-1184/"}) {
        Cabinet cabinet;
        cabinet.currentStudents = readFixture(folder + "current_students.json");
        // The first entry of the student list identifies the cabinet: its studentNumber becomes
        // the key in m_cabinets and its externalId the student_id claim of the tokens. An empty
        // list or a missing field throws here, during set-up.
        const Json student = Json::parse(cabinet.currentStudents).at(0);
        cabinet.externalId = student.at("externalId").get<std::string>();
        cabinet.studentInfo = readFixture(folder + "student_info.json");
        cabinet.applications = Json::parse(readFixture(folder + "applications.json"));
        cabinet.employmentProfile = Json::parse(readFixture(folder + "employment_profile.json"));
        cabinet.comments = Json::parse(readFixture(folder + "comments.json"));
        const std::string recordBook = student.at("studentNumber").get<std::string>();
        // The first folder in the loop supplies the record book that cabinetOf falls back to, so
        // swapping the two folders would change the default student.
        if (fake->m_cabinets.empty())
            fake->m_demoRecordBook = recordBook;
        fake->m_cabinets[recordBook] = std::move(cabinet);
    }
    installHealthRoute(service);
    fake->installRoutes();
    return fake;
}

// Builds a token in the three-part JWT form and records it in m_tokens, where authorize looks it
// up as a whole string. The third part comes from randomToken and is not computed from the other
// two. A lifetime of zero or less gives a token that authorize already rejects, which is a direct
// way to get a 401.
std::string DmrFake::issueAccessToken(const std::string &recordBook, std::chrono::seconds lifetime)
{
    const auto now = std::chrono::system_clock::now();
    const auto expires = now + lifetime;
    const auto epoch = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    const Json header{{"alg", "RS256"}, {"typ", "JWT"}};
    Json payload{{"iss", "https://lk.kelmor-univ.ru/auth"},
                 {"sub", recordBook},
                 {"iat", epoch(now)},
                 {"exp", epoch(expires)}};
    const std::lock_guard lock(m_mutex);
    // A record book with no cabinet of its own gets the demo student's externalId here, while the
    // `sub` claim keeps the record book as given.
    payload["student_id"] = cabinetOf(recordBook).externalId;
    // The rewrite comes after the standard claims are set, so it can replace or remove any of
    // them. It runs with m_mutex held and should touch nothing but the payload it is given.
    if (m_claimsRewrite)
        m_claimsRewrite(payload);
    const std::string token = base64Url(header.dump()) + "." + base64Url(payload.dump()) + "." + randomToken(43);
    // The expiry stored here comes from `lifetime` and not from the payload. If a rewrite changes
    // `exp`, the client reads the new value but authorize goes on using this one.
    m_tokens[token] = Token{recordBook, expires};
    ++m_tokensIssued;
    return token;
}

void DmrFake::setTokenClaimsRewrite(std::function<void(nlohmann::ordered_json &)> rewrite)
{
    const std::lock_guard lock(m_mutex);
    m_claimsRewrite = std::move(rewrite);
}

// Replaces the whole token exchange: as long as an answer is set, the sign-in route sends it
// without looking at the code, so neither codesRedeemed nor tokensIssued goes up.
void DmrFake::answerTokenWith(Answer answer)
{
    const std::lock_guard lock(m_mutex);
    m_tokenAnswer = std::move(answer);
}

int DmrFake::codesRedeemed() const
{
    const std::lock_guard lock(m_mutex);
    return m_codesRedeemed;
}

// Forgets the issued tokens, so the next request with one of them gets a 401 whatever its `exp`
// claim says. The count in tokensIssued stays as it is, which lets a caller see whether a client
// has fetched a new token since.
void DmrFake::expireAccessTokens()
{
    const std::lock_guard lock(m_mutex);
    m_tokens.clear();
}

int DmrFake::tokensIssued() const
{
    const std::lock_guard lock(m_mutex);
    return m_tokensIssued;
}

// Returns the record book behind the request's token, or nothing if the header is missing, has
// another scheme, or names a token that is unknown or has expired. `answer` may be null when only
// the result is wanted; otherwise it is filled with the 401.
std::optional<std::string> DmrFake::authorize(const httplib::Request &request, httplib::Response *answer)
{
    const std::string header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    {
        const std::lock_guard lock(m_mutex);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. It is case-sensitive and expects exactly one space after "Bearer".
        if (header.rfind(prefix, 0) == 0) {
            const auto it = m_tokens.find(header.substr(prefix.size()));
            if (it != m_tokens.end() && it->second.expiresAt > std::chrono::system_clock::now())
                return it->second.recordBook;
        }
    }
    if (answer) {
        answer->set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        replyProblem(*answer, 401, "Unauthorized");
    }
    return std::nullopt;
}

// Registers a route whose handler runs only after authorize has accepted the token, and passes it
// the record book so that it works on that student's cabinet. authorize has let go of m_mutex by
// then, so a handler that uses shared state takes the lock itself.
void DmrFake::guarded(const std::string &method, const std::string &pattern,
                      std::function<void(const std::string &, const httplib::Request &, httplib::Response &)> handler)
{
    std::shared_ptr<DmrFake> self = m_self.lock();
    m_service.route(method, pattern, [self, handler](const httplib::Request &req, httplib::Response &res) {
        if (const std::optional<std::string> recordBook = self->authorize(req, &res))
            handler(*recordBook, req, res);
    });
}

// Returns a reference into m_cabinets, so callers hold m_mutex for as long as they use it. An
// unknown record book gets the demo student's cabinet instead of an error, and changes made
// through it then land in that cabinet.
DmrFake::Cabinet &DmrFake::cabinetOf(const std::string &recordBook)
{
    const auto found = m_cabinets.find(recordBook);
    return found != m_cabinets.end() ? found->second : m_cabinets.at(m_demoRecordBook);
}

// Puts a prepared answer on one literal path: the path is escaped, so a dot or a question mark in
// it has no regex meaning. The route is still guarded, so a request without a valid token gets the
// 401 and not the prepared answer.
void DmrFake::answerWith(const std::string &method, const std::string &path, Answer answer)
{
    std::shared_ptr<DmrFake> self = m_self.lock();
    // A release let the stalls set before this one go, not this one.
    if (answer.delivery == Answer::Delivery::stalled)
        m_released.store(false);
    guarded(method, escapeRegex(path),
            [self, answer](const std::string &, const httplib::Request &, httplib::Response &res) { self->reply(answer, res); });
}

// Sets the flag before waking the waiters, because each one checks it again on waking and would go
// back to waiting if it were still false. The flag stays set until answerWith prepares another
// stalled answer.
void DmrFake::releaseStalled()
{
    m_released.store(true);
    m_service.wake();
}

int DmrFake::stalledAnswersStarted() const
{
    return m_stalledStarted.load();
}

// Turns a prepared answer into a response. Only `never` blocks inside this call; the chunked and
// stalled cases install a provider that the HTTP library calls after the handler has returned.
// Those providers therefore hold copies of the texts and not references to `answer`.
void DmrFake::reply(const Answer &answer, httplib::Response &res)
{
    switch (answer.delivery) {
    case Answer::Delivery::never:
        m_service.waitUntilCancelled();
        return;
    case Answer::Delivery::whole:
        res.status = answer.status;
        res.set_content(answer.body, answer.contentType);
        return;
    case Answer::Delivery::chunked: {
        res.status = answer.status;
        const std::string body = answer.body;
        res.set_chunked_content_provider(answer.contentType, [body](std::size_t offset, httplib::DataSink &sink) {
            // Each call sends at most 64 KiB from the offset reached so far. A body of 150000
            // bytes goes out as 65536, 65536 and 18928 bytes, and the third call also ends the
            // stream. An empty body writes nothing and ends on the first call.
            const std::size_t piece = std::min<std::size_t>(64 * 1024, body.size() - offset);
            if (piece > 0)
                sink.write(body.data() + offset, piece);
            if (offset + piece >= body.size())
                sink.done();
            return true;
        });
        return;
    }
    case Answer::Delivery::stalled: {
        res.status = answer.status;
        std::shared_ptr<DmrFake> self = m_self.lock();
        // Shared between the calls of the provider, so that the second call for the same response
        // can tell that the first has already written its part. Each response gets its own flag.
        auto started = std::make_shared<bool>(false);
        const std::string first = answer.body;
        const std::string rest = answer.rest;
        res.set_content_provider(answer.declaredLength, answer.contentType,
                                 [self, started, first, rest](std::size_t, std::size_t, httplib::DataSink &sink) {
                                     FakeService &service = self->m_service;
                                     // The library calls again only while fewer bytes than
                                     // declared have been sent. With 10 declared, 4 in `first` and
                                     // 3 in `rest`, the second call comes at offset 7 and holds
                                     // the connection open until the service cancels. With 6 in
                                     // `rest` the response is complete and there is no second
                                     // call.
                                     if (*started) {
                                         service.waitUntilCancelled();
                                         return false;
                                     }
                                     *started = true;
                                     if (!first.empty())
                                         sink.write(first.data(), first.size());
                                     // Counted after the first part has been written and before
                                     // the wait, so a caller that sees stalledAnswersStarted go up
                                     // knows that this response has reached its pause.
                                     ++self->m_stalledStarted;
                                     // A false result means the wait ended without a release.
                                     // Returning false then makes the library abandon the response
                                     // instead of sending `rest`.
                                     if (!service.waitUntil([self]() { return self->m_released.load(); }))
                                         return false;
                                     if (!rest.empty())
                                         sink.write(rest.data(), rest.size());
                                     return true;
                                 });
        return;
    }
    }
}

// Registers the cabinet's routes. Fixtures that do not change are read once here and copied into
// the handlers, so those need no lock. Handlers that reach cabinets, constructors or tokens take
// m_mutex, and the methods they pass a Cabinet to rely on that lock being held already.
void DmrFake::installRoutes()
{
    const std::string categories = readFixture("dmr/categories.json");
    const std::string roles = readFixture("dmr/dict_role.json");
    const std::string signatoryRoles = readFixture("dmr/dict_signatory_role.json");
    const std::string certificate = readFixture("dmr/certificate.pdf");
    const std::string scan = readFixture("dmr/statement_scan.png");
    std::shared_ptr<DmrFake> self = m_self.lock();

    // --- Sign-in: the code of the identity service for a token, and the students behind it ---
    const std::string photo = readFixture("dmr/student_photo.jpg");
    // Not guarded, since the client has no token before this call.
    m_service.route("GET", "/auth/gettoken", [self](const httplib::Request &req, httplib::Response &res) {
        std::optional<Answer> canned;
        {
            // The answer is copied so that the lock is released before reply, which may block
            // until the service is cancelled. Holding m_mutex through that would stall the other
            // routes as well.
            const std::lock_guard lock(self->m_mutex);
            canned = self->m_tokenAnswer;
        }
        if (canned)
            return self->reply(*canned, res);
        // The grant has to match the request in two ways: the same clientId, and a codeVerifier
        // whose S256 challenge equals the one stored with the code. An absent parameter reads as
        // an empty string, and any mismatch gives the same 400.
        const std::optional<CabinetCodes::Grant> grant = CabinetCodes::shared().redeem(req.get_param_value("code"));
        if (!grant || grant->clientId != req.get_param_value("clientId")
            || grant->challenge != s256Challenge(req.get_param_value("codeVerifier")))
            return replyProblem(res, 400, "invalid_grant");
        {
            // The lock covers only the counter, because issueAccessToken below takes m_mutex
            // itself.
            const std::lock_guard lock(self->m_mutex);
            ++self->m_codesRedeemed;
        }
        replyJson(res, 200, Json{{"accessToken", self->issueAccessToken(grant->recordBook)}}.dump());
    });
    guarded("GET", "/lkstudent/student/GetAllCurrentStudents",
            [self](const std::string &book, const httplib::Request &, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                replyJson(res, 200, self->cabinetOf(book).currentStudents);
            });
    guarded("GET", "/lkstudent/studperson/GetStudPersonPhoto/" + kId,
            [self, photo](const std::string &book, const httplib::Request &req, httplib::Response &res) {
                std::string currentStudents;
                {
                    const std::lock_guard lock(self->m_mutex);
                    currentStudents = self->cabinetOf(book).currentStudents;
                }
                // The id has to belong to one of the students in the caller's own list; another
                // student's id gives 404. The image is the same for whichever entry matches.
                // Parsing works on a copy, outside the lock.
                for (const Json &student : Json::parse(currentStudents))
                    if (student.value("studPersonId", "") == std::string(req.matches[1])) {
                        res.status = 200;
                        res.set_content(photo, "image/jpeg");
                        return;
                    }
                replyNotFound(res);
            });

    // --- Student card and career office ---
    guarded("GET", "/lkstudent/student/GetStudentInfo/",
            [self](const std::string &book, const httplib::Request &, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                replyJson(res, 200, self->cabinetOf(book).studentInfo);
            });
    guarded("GET", "/lkstudent/employment-profile",
            [self](const std::string &book, const httplib::Request &, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                replyJson(res, 200, self->cabinetOf(book).employmentProfile.dump());
            });
    guarded("PUT", "/lkstudent/employment-profile/status",
            [self](const std::string &book, const httplib::Request &req, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                self->setEmploymentStatus(self->cabinetOf(book), req, res);
            });
    guarded("POST", "/lkstudent/employment-profile/specialties",
            [self](const std::string &book, const httplib::Request &req, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                self->addSpecialty(self->cabinetOf(book), req, res);
            });

    // --- Service centre: catalogue, applications, forms, drafts ---
    guarded("GET", "/mfc/GetCategoriesAndApplicationTypes/",
            [categories](const std::string &, const httplib::Request &, httplib::Response &res) {
                replyJson(res, 200, categories);
            });
    guarded("POST", "/mfc/application/GetAll",
            [self](const std::string &book, const httplib::Request &req, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                self->listApplications(self->cabinetOf(book), req, res);
            });
    guarded("GET", "/mfc/application/" + kId,
            [self](const std::string &book, const httplib::Request &req, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                const Json *application = findApplication(self->cabinetOf(book).applications, req.matches[1].str());
                if (!application)
                    return replyNotFound(res);
                replyJson(res, 200, Json{{"application", detailOf(*application)}}.dump());
            });
    guarded("GET", "/mfc/applicationConstructor/" + kId + "/",
            [self](const std::string &, const httplib::Request &req, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                // The constructors form an object keyed by constructor id and are common to all
                // cabinets, so the record book is not used here.
                const auto it = self->m_constructors.find(req.matches[1].str());
                if (it == self->m_constructors.end())
                    return replyNotFound(res);
                replyJson(res, 200, it->dump());
            });
    guarded("POST", "/mfc/application/",
            [self](const std::string &book, const httplib::Request &req, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                self->saveDraft(self->cabinetOf(book), req, res);
            });
    guarded("PUT", "/mfc/application/" + kId + "/Send",
            [self](const std::string &book, const httplib::Request &req, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                self->sendDraft(self->cabinetOf(book), req.matches[1].str(), res);
            });
    guarded("GET", "/mfc/dict/Role/", [roles](const std::string &, const httplib::Request &, httplib::Response &res) {
        replyJson(res, 200, roles);
    });
    guarded("GET", "/mfc/dict/DictSignatoryRole/",
            [signatoryRoles](const std::string &, const httplib::Request &, httplib::Response &res) {
                replyJson(res, 200, signatoryRoles);
            });

    // --- Comments and documents ---
    guarded("GET", "/mfc/application/comments/" + kId,
            [self](const std::string &book, const httplib::Request &req, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                Cabinet &cabinet = self->cabinetOf(book);
                const std::string id = req.matches[1].str();
                // Tells two cases apart: an application the student does not have gives 404, while
                // one that exists without comments gives 200 with an empty array.
                if (!findApplication(cabinet.applications, id))
                    return replyNotFound(res);
                replyJson(res, 200, Json{{"comments", cabinet.comments.value(id, Json::array())}}.dump());
            });
    guarded("GET", "/mfc/application/comments/" + kId + "/" + kId,
            [self, scan](const std::string &book, const httplib::Request &req, httplib::Response &res) {
                const std::lock_guard lock(self->m_mutex);
                // The path names a comment and a file but no application, so the search goes
                // through the comments of all applications in the caller's cabinet. Both ids must
                // match within the same comment; the scan sent is the same for any file found.
                for (const auto &[application, comments] : self->cabinetOf(book).comments.items())
                    for (const Json &comment : comments) {
                        if (comment.value("id", "") != req.matches[1].str())
                            continue;
                        for (const Json &file : comment.value("files", Json::array()))
                            if (file.value("id", "") == req.matches[2].str()) {
                                res.set_header("Content-Disposition", "attachment; filename=\"scan.png\"");
                                res.set_content(scan, "image/png");
                                return;
                            }
                    }
                replyNotFound(res);
            });
    guarded("GET", "/mfc/application/(GetApplicationDocumentByPdf|GetCompletedTemplate|GetGeneratedFile)/" + kId + "/" + kId,
            [self, certificate, scan](const std::string &book, const httplib::Request &req, httplib::Response &res) {
                const std::string endpoint = req.matches[1].str();
                // Stays empty if the application or the document is not found, which has to be
                // distinct from type 0, the value for scans. A document with no documentType
                // counts as 0 and so is answered as a scan.
                std::optional<int> type;
                {
                    const std::lock_guard lock(self->m_mutex);
                    if (const Json *application = findApplication(self->cabinetOf(book).applications, req.matches[2].str()))
                        for (const Json &document : application->value("documents", Json::array()))
                            if (document.value("externalId", "") == req.matches[3].str())
                                type = document.value("documentType", 0);
                }
                // Printed documents come as PDF from both endpoints; scans only as the
                // completed template; nothing here is generated.
                if (type && *type != 0 && endpoint != "GetGeneratedFile") {
                    res.set_header("Content-Disposition", "attachment; filename=\"certificate.pdf\"");
                    return res.set_content(certificate, "application/pdf");
                }
                if (type && *type == 0 && endpoint == "GetCompletedTemplate") {
                    res.set_header("Content-Disposition", "attachment; filename=\"scan.png\"");
                    return res.set_content(scan, "image/png");
                }
                replyNotFound(res);
            });
}

// Answers one page of the student's applications, newest first, with the total over all pages.
// Works on a copy, so the stored order does not change. The caller holds m_mutex.
void DmrFake::listApplications(Cabinet &cabinet, const httplib::Request &req, httplib::Response &res)
{
    if (!isJsonRequest(req))
        return replyProblem(res, 415, "Unsupported Media Type");
    // With exceptions turned off, malformed JSON gives a discarded value that is not an object. It
    // then ends as a null `page` and a 400, just like a body without the field.
    const Json body = Json::parse(req.body, nullptr, false);
    const Json page = body.is_object() ? body.value("page", Json()) : Json();
    if (!page.is_object() || !page.value("number", Json()).is_number_integer()
        || !page.value("size", Json()).is_number_integer() || page["number"].get<int>() < 1 || page["size"].get<int>() < 1)
        return replyProblem(res, 400, "One or more validation errors occurred.", "page.number and page.size are required");
    const int number = page["number"].get<int>();
    const int size = page["size"].get<int>();

    std::vector<Json> newestFirst(cabinet.applications.begin(), cabinet.applications.end());
    // Compares the times as text, which gives the order in time as long as they share one ISO
    // format and zone. Applications without createdAt compare as empty and come last; equal times
    // keep their stored order.
    std::stable_sort(newestFirst.begin(), newestFirst.end(), [](const Json &a, const Json &b) {
        return a.value("createdAt", "") > b.value("createdAt", "");
    });
    Json rows = Json::array();
    // Pages count from 1. With 25 applications and a size of 10, page 3 starts at index 20 and has
    // 5 rows; page 4 starts past the end and gives an empty list, still with totalCount 25.
    for (std::size_t i = std::size_t(number - 1) * size; i < newestFirst.size() && rows.size() < std::size_t(size); ++i)
        rows.push_back(listEntry(newestFirst[i]));
    replyJson(res, 200, Json{{"applications", rows}, {"totalCount", newestFirst.size()}}.dump());
}

// Checks the form against its constructor, then adds an application with status 1 to the cabinet.
// It is stored under the same keys that listEntry, detailOf and findApplication read, so it
// appears in the list and on its own route at once. Only the new id is returned, which the client
// needs for the Send route.
void DmrFake::saveDraft(Cabinet &cabinet, const httplib::Request &req, httplib::Response &res)
{
    if (!req.is_multipart_form_data())
        return replyProblem(res, 415, "Unsupported Media Type");
    // An absent field reads as an empty string, so it falls into the same 400 as an unknown id in
    // the checks below.
    const auto field = [&req](const std::string &name) {
        return req.has_file(name) ? req.get_file_value(name).content : std::string();
    };
    const std::string constructorId = field("applicationConstructorId");
    const std::string receiptId = field("dictTypeReceiptId");

    const auto constructor = m_constructors.find(constructorId);
    if (constructor == m_constructors.end())
        return replyProblem(res, 400, "One or more validation errors occurred.", "unknown applicationConstructorId");
    const Json receipts = (*constructor).value("basicSettings", Json::object()).value("dictTypeReceiptIds", Json::array());
    // The receipt type must be one that this constructor lists. A constructor without the setting
    // yields an empty list and so accepts none.
    if (std::find(receipts.begin(), receipts.end(), Json(receiptId)) == receipts.end())
        return replyProblem(res, 400, "One or more validation errors occurred.", "unknown dictTypeReceiptId");

    // The constructor's id is also the externalId of an application type in the catalogue, and the
    // group holding that type gives the category. If the catalogue does not have it, the category
    // stays an empty object and the draft is still saved.
    const Json categories = Json::parse(readFixture("dmr/categories.json"));
    Json category = Json::object();
    for (const Json &c : categories["categories"])
        for (const Json &type : c["dictApplicationTypes"])
            if (type.value("externalId", "") == constructorId)
                category = Json{{"id", c.value("externalId", "")}, {"name", c.value("name", "")}};

    // One counter serves all cabinets, so two students' drafts do not share an id or number. The
    // first draft gets guid(1) and a number ending in 002101.
    const int n = ++m_draftsCreated;
    Json values = Json::array();
    // Keeps the parts whose name ends in ".Value" with something before it: "a.Value" is taken,
    // ".Value" alone is not. The files are kept in a multimap, so the values come out sorted by
    // field name and not in the order they were sent.
    for (const auto &[name, part] : req.files)
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".Value") == 0)
            values.push_back(Json{{"field", name}, {"value", part.content}});
    char number[32];
    std::snprintf(number, sizeof number, "МФЦ-2024-%06d", 2100 + n);
    Json draft{{"id", guid(n)},
               {"number", number},
               {"category", category},
               {"type", Json{{"id", constructorId}, {"name", (*constructor).value("name", "")}}},
               {"status", 1},
               {"createdAt", isoUtc(std::chrono::system_clock::now())},
               {"statusDate", nullptr},
               {"notificationCount", 0},
               {"propertyValues", values},
               {"documents", Json::array()},
               {"approvalSettings", Json::array()}};
    cabinet.applications.push_back(draft);
    replyJson(res, 200, Json{{"id", draft["id"]}}.dump());
}

// Moves a draft from status 1 to 2 and stamps the time, which detailOf then reports instead of
// createdAt. Any other status gives 409, so sending the same draft twice succeeds only the first
// time.
void DmrFake::sendDraft(Cabinet &cabinet, const std::string &id, httplib::Response &res)
{
    Json *application = findApplication(cabinet.applications, id);
    if (!application)
        return replyNotFound(res);
    if (application->value("status", 0) != 1)
        return replyProblem(res, 409, "Conflict", "Заявка уже отправлена");
    (*application)["status"] = 2;
    (*application)["statusDate"] = isoUtc(std::chrono::system_clock::now());
    res.status = 200;
}

void DmrFake::setEmploymentStatus(Cabinet &cabinet, const httplib::Request &req, httplib::Response &res)
{
    if (!isJsonRequest(req))
        return replyProblem(res, 415, "Unsupported Media Type");
    const Json body = Json::parse(req.body, nullptr, false);
    const Json status = body.is_object() ? body.value("status", Json()) : Json();
    // The type is tested first, so a missing, null or text status gives 400 before get<int> could
    // throw on it. Only 1 to 3 pass.
    if (!status.is_number_integer() || status.get<int>() < 1 || status.get<int>() > 3)
        return replyProblem(res, 400, "One or more validation errors occurred.", "status must be 1, 2 or 3");
    cabinet.employmentProfile["status"] = status;
    // The answer has no body; the client sees the new value by reading the profile again.
    res.status = 204;
}

// Validates the entry, appends it to the profile and returns it with its new id. The later GET of
// the profile reads the same object and so includes it.
void DmrFake::addSpecialty(Cabinet &cabinet, const httplib::Request &req, httplib::Response &res)
{
    if (!isJsonRequest(req))
        return replyProblem(res, 415, "Unsupported Media Type");
    const Json body = Json::parse(req.body, nullptr, false);
    const Json category = body.is_object() ? body.value("category", Json()) : Json();
    const Json name = body.is_object() ? body.value("name", Json()) : Json();
    // The order matters: each type check stands before the conversion that would throw without it.
    // The limit of 200 is in characters and not bytes, so a Cyrillic name of 200 letters, 400
    // bytes long, is accepted.
    if (!category.is_number_integer() || category.get<int>() < 1 || category.get<int>() > 3 || !name.is_string()
        || name.get<std::string>().empty() || characters(name.get<std::string>()) > 200)
        return replyProblem(res, 400, "One or more validation errors occurred.", "category and name are required");
    // The id follows from the number of entries: with two present, the new one gets guid(1002).
    // This stays distinct because entries are only appended; removing one would let the next id
    // repeat. A profile without the list starts at guid(1000), and push_back then creates the
    // array.
    const Json specialty{{"id", guid(1000 + int(cabinet.employmentProfile["specialties"].size()))},
                         {"category", category},
                         {"name", name}};
    cabinet.employmentProfile["specialties"].push_back(specialty);
    replyJson(res, 200, specialty.dump());
}

// For callers that need only the routes. The returned pointer can be dropped, as the registered
// handlers own the fake.
void installDmrRoutes(FakeService &service)
{
    DmrFake::install(service);
}

} // namespace kelmor::sandbox
