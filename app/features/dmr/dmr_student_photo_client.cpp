/*
 * Signs a student in to the cabinet through the identity service and, on request, downloads the
 * student's photo. Each run gets a session of its own, holding the HTTP client and the cookies,
 * and passes through fixed stages from the authorization to the token, the ownership check and the
 * photo. One random value ties the callback to the run and another ties the token request to the
 * authorization, so the stages cannot be reordered. Each address is checked against the configured
 * origins before a request, and a refusal names its stage.
 */
#include "features/dmr/dmr_student_photo_client.h"

#include "core/config/service_endpoints.h"
#include "core/json/json.h"
#include "core/network/http_client.h"
#include "core/state/core_providers.h"
#include "core/time/scheduler.h"

#include <QCryptographicHash>
#include <QNetworkCookie>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <vector>

namespace kelmor {

namespace {

// Used both to build the request and to decide in isBearerTarget whether the token may go there.
const QString kStudentListPath = QStringLiteral("/lkstudent/student/GetAllCurrentStudents");
const QString kPhotoPathPrefix = QStringLiteral("/lkstudent/studperson/GetStudPersonPhoto/");
const QString kUuid = QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");

// The matched id is put into a cookie header as it stands, so characters such as ';', '=' or '%'
// have to be kept out.
const QRegularExpression &interactionIdPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return pattern;
}

const QRegularExpression &uuidPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^") + kUuid + QStringLiteral("$"));
    return pattern;
}

// Repeats the text of kPhotoPathPrefix, and the two must change together; otherwise the photo
// request is refused as an unexpected token target.
const QRegularExpression &photoPathPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^/lkstudent/studperson/GetStudPersonPhoto/") + kUuid
                                            + QStringLiteral("$"));
    return pattern;
}

// Callers pass fixed texts or a status number as the detail, so nothing from an answer, and no
// login or token, ends up in the message.
DmrPhotoFailure refused(const QString &stage, const QString &detail)
{
    return DmrPhotoException{stage, detail};
}

QString httpStatus(int status)
{
    return QStringLiteral("HTTP ") + QString::number(status);
}

const QString &untrusted()
{
    static const QString text = QStringLiteral("Untrusted destination");
    return text;
}

const QString &tooLarge()
{
    static const QString text = QStringLiteral("Response exceeds size limit");
    return text;
}

// Ignores scheme and port, unlike dmrSameOrigin. The resume loop uses it to notice that it is
// still on the identity host and then applies the strict check.
bool sameHost(const QUrl &uri, const QUrl &base)
{
    return uri.host().compare(base.host(), Qt::CaseInsensitive) == 0;
}

// Gives the explicit port or the scheme's usual one, so an https address without a port equals the
// same address with port 443.
int defaultPort(const QUrl &uri)
{
    return uri.port(uri.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

// A query of name=value pairs in the given order, each part form-encoded.
QString orderedQuery(const FormFields &pairs)
{
    QStringList parts;
    // Each part is encoded before joining, so a '&' or '=' inside a password or code cannot split
    // a pair.
    for (const auto &[name, value] : pairs)
        parts.append(QString::fromLatin1(encodeFormComponent(name) + '=' + encodeFormComponent(value)));
    return parts.join(u'&');
}

// The path replaces that of the base instead of being appended to it. The query arrives already
// encoded, hence the strict mode, and a base's own query stays when none is given.
QUrl withPath(const QUrl &base, const QString &path, const FormFields &query = {})
{
    QUrl url = base;
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(orderedQuery(query), QUrl::StrictMode);
    return url;
}

// Qt's own error texts may quote the request's address, which carries the code or the
// verifier; such a text is cut to its canonical opening.
TransportError withoutAddress(TransportError error)
{
    if (error.text.contains(QLatin1String("://"))) {
        // Looks for a colon followed by a space, which the "://" of an address does not contain.
        // "HttpException: " followed by a text with an address becomes "HttpException: Request
        // failed"; a text without such an opening gets that same wording.
        const qsizetype colon = error.text.indexOf(QLatin1String(": "));
        error.text = (colon > 0 ? error.text.left(colon) : QStringLiteral("HttpException"))
                     + QStringLiteral(": Request failed");
    }
    return error;
}

// The content type can be compared exactly because the session has already cut its parameters and
// lowered its case. The status is tested first, so an error page is reported by its HTTP status
// and not as bad JSON.
DmrPhotoResult<Json> jsonOf(const DmrPhotoResponse &response, const QString &stage)
{
    using R = DmrPhotoResult<Json>;
    if (response.status != 200)
        return R::fail(refused(stage, httpStatus(response.status)));
    if (response.contentType != QStringLiteral("application/json"))
        return R::fail(refused(stage, QStringLiteral("Expected JSON response")));
    std::optional<Json> parsed = json::parse(response.body);
    if (!parsed)
        return R::fail(refused(stage, QStringLiteral("Invalid JSON response")));
    return R::ok(std::move(*parsed));
}

// The target was already made absolute by the session, but its origin is not checked here: each
// caller has to do that before following it. A redirect status without a Location is refused too.
DmrPhotoResult<QUrl> redirectOf(const DmrPhotoResponse &response, const QString &stage)
{
    using R = DmrPhotoResult<QUrl>;
    const int s = response.status;
    if ((s == 302 || s == 303 || s == 307 || s == 308) && response.location)
        return R::ok(*response.location);
    return R::fail(refused(stage, QStringLiteral("Expected protocol redirect; ") + httpStatus(s)));
}

// Reads the claims from the middle one of three dot-separated parts. Decoding is strict, because
// Qt by default skips characters that are not Base64. On success the result is an object, which
// expiryOf and the student_id lookup rely on.
DmrPhotoResult<Json> claimsOf(const QString &token)
{
    using R = DmrPhotoResult<Json>;
    const QStringList parts = token.split(u'.');
    const DmrPhotoFailure invalid = refused(QStringLiteral("token"), QStringLiteral("Invalid cabinet token"));
    if (parts.size() != 3)
        return R::fail(invalid);
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return R::fail(invalid);
    std::optional<Json> claims = json::parse(*decoded);
    if (!claims || !claims->is_object())
        return R::fail(invalid);
    return R::ok(std::move(*claims));
}

// The token's "exp" as an instant: whole seconds after the epoch, a fraction cut toward
// zero; nothing when it is no number, a failure when no instant can hold it.
Result<std::optional<DateTime>, TransportError> expiryOf(const Json &claims)
{
    using R = Result<std::optional<DateTime>, TransportError>;
    const auto it = claims.find("exp");
    if (it == claims.end() || !it->is_number())
        return R::ok(std::nullopt);
    // What a DateTime can hold: 100 million days either side of the epoch.
    constexpr double kMaxSeconds = 8.64e12;
    // Cuts 1700000000.9 to 1700000000 and -1.5 to -1.
    const double seconds = std::trunc(it->get<double>());
    // The parser stores negative whole numbers as signed, so those are handled here without
    // passing through a double. Non-negative ones take the path below, where a double still holds
    // each whole number up to the limit exactly.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        const auto whole = it->get<std::int64_t>();
        if (whole > std::int64_t(kMaxSeconds) || whole < -std::int64_t(kMaxSeconds))
            return R::fail(TransportError::other(QStringLiteral("RangeError: token expiry out of range")));
        return R::ok(DateTime::fromMicrosecondsSinceEpoch(whole * 1'000'000, true));
    }
    // The range is tested before the cast, since converting a double that does not fit into an
    // int64 is undefined.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxSeconds)
        return R::fail(TransportError::other(QStringLiteral("RangeError: token expiry out of range")));
    // At the limit, 8.64e12 seconds times 1000000 gives 8.64e18 microseconds, which still fits
    // below the int64 maximum of about 9.22e18.
    return R::ok(DateTime::fromMicrosecondsSinceEpoch(std::int64_t(seconds) * 1'000'000, true));
}

// A missing member and one of another type both come back as an empty text, so the caller needs
// one test only.
QString stringMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

QString DmrPhotoException::text() const
{
    return QStringLiteral("DmrPhotoException(") + stage + QStringLiteral("): ") + detail;
}

// Anything that is not a refusal is taken to be a transport error; with a further alternative in
// the variant, std::get would throw here.
QString dmrPhotoFailureText(const DmrPhotoFailure &failure)
{
    if (const auto *refusal = std::get_if<DmrPhotoException>(&failure))
        return refusal->text();
    return std::get<TransportError>(failure).text;
}

// The members are filled by position, so this order has to follow their declaration.
DmrSignInEndpoints DmrSignInEndpoints::from(const ServiceEndpoints &endpoints)
{
    return DmrSignInEndpoints{endpoints.dmrIdentity, endpoints.dmrWeb, endpoints.dmr,
                              QStringLiteral(KELMOR_DMR_CLIENT_ID)};
}

// The same address is sent as redirect_uri and later compared with the final redirect, so both
// uses must come from here.
QUrl DmrSignInEndpoints::callback() const
{
    return withPath(web, QStringLiteral("/callback"));
}

// Compares scheme, host and effective port, and turns down an address that carries user
// information or has no host. Path and query play no part, so callers check those themselves.
bool dmrSameOrigin(const QUrl &uri, const QUrl &base)
{
    return uri.isValid() && uri.userInfo().isEmpty()
           && uri.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 && !uri.host().isEmpty()
           && sameHost(uri, base) && defaultPort(uri) == defaultPort(base);
}

// --- the session -------------------------------------------------------------------

NativeDmrPhotoSession::NativeDmrPhotoSession(std::shared_ptr<Scheduler> scheduler, DmrSignInEndpoints endpoints)
    : m_scheduler(std::move(scheduler))
    , m_endpoints(std::move(endpoints))
    , m_client(std::make_unique<HttpClient>(m_scheduler))
{
    // The session keeps its own cookies, so that they go only to the identity service; automatic
    // handling by the client would bypass that.
    m_client->setAutomaticCookies(false);
}

NativeDmrPhotoSession::~NativeDmrPhotoSession()
{
    close();
}

// May be called more than once. Afterwards request finds no client and fails with "Request
// aborted".
void NativeDmrPhotoSession::close()
{
    m_cookies.clear();
    m_client.reset();
}

// The keys have the same "path|name" form as in storeCookies, so a cookie the server sets with the
// same path and name replaces one of these. The interaction_id is limited to its path: it goes
// along with the login request but not with the calls under /api/v1/auth or /api/oidc/auth.
void NativeDmrPhotoSession::setInteractionCookies(const QString &clientId, const QString &interactionId)
{
    m_cookies[QStringLiteral("/|client_id")] = Cookie{QStringLiteral("client_id"), clientId, QStringLiteral("/"), {}};
    m_cookies[QStringLiteral("/api/interaction|interaction_id")] =
        Cookie{QStringLiteral("interaction_id"), interactionId, QStringLiteral("/api/interaction"), {}};
}

// The token may go to two places only: the student list and a photo address ending in a UUID, both
// on the cabinet's origin. The path is compared in encoded form, and a query or fragment rules the
// address out.
bool NativeDmrPhotoSession::isBearerTarget(const QUrl &uri) const
{
    if (!dmrSameOrigin(uri, m_endpoints.cabinet) || uri.hasQuery() || uri.hasFragment())
        return false;
    const QString path = uri.path(QUrl::FullyEncoded);
    return path == kStudentListPath || photoPathPattern().match(path).hasMatch();
}

QByteArray NativeDmrPhotoSession::cookieHeaderFor(const QUrl &uri) const
{
    const DateTime now = m_scheduler->now();
    const QString path = uri.path().isEmpty() ? QStringLiteral("/") : uri.path();
    QList<QByteArray> pairs;
    for (const auto &[key, cookie] : m_cookies) {
        // The added slash keeps the match at a segment border: a cookie for /api/interaction goes
        // to /api/interaction/abc/auth but not to /api/interactions.
        const QString prefix = cookie.path.endsWith(u'/') ? cookie.path : cookie.path + u'/';
        if (path != cookie.path && !path.startsWith(prefix))
            continue;
        // A cookie whose expiry equals the current time is already left out, the same border that
        // storeCookies uses.
        if (cookie.expiresAt && !(*cookie.expiresAt > now))
            continue;
        pairs.append(cookie.name.toUtf8() + '=' + cookie.value.toUtf8());
    }
    return pairs.join("; ");
}

void NativeDmrPhotoSession::storeCookies(const QByteArray &setCookie)
{
    const DateTime now = m_scheduler->now();
    const QString host = m_endpoints.identity.host();
    // Cookies are taken in turn, so of two with the same path and name the later one stays.
    for (const QNetworkCookie &parsed : QNetworkCookie::parseCookies(setCookie)) {
        // Qt gives a domain attribute with a leading "." whether or not the server wrote one.
        const QString domain = parsed.domain();
        // Accepts a cookie without a domain or with exactly the identity host, with or without the
        // leading dot. One set for a parent domain is skipped.
        if (!domain.isEmpty() && domain.compare(host, Qt::CaseInsensitive) != 0
            && domain.compare(u'.' + host, Qt::CaseInsensitive) != 0)
            continue;
        const QString path = parsed.path().isEmpty() ? QStringLiteral("/") : parsed.path();
        const QString name = QString::fromUtf8(parsed.name());
        const QString key = path + u'|' + name;
        std::optional<DateTime> expiresAt;
        if (!parsed.isSessionCookie()) {
            // Qt turns Max-Age into an expiry (a past one for zero or less); a cookie whose
            // expiry has come is removed, as it would never be sent again.
            expiresAt = DateTime::fromMicrosecondsSinceEpoch(parsed.expirationDate().toMSecsSinceEpoch() * 1000, true);
            if (!(*expiresAt > now)) {
                m_cookies.erase(key);
                continue;
            }
        }
        m_cookies[key] = Cookie{name, QString::fromUtf8(parsed.value()), path, expiresAt};
    }
}

// Sends one request and keeps each secret to its place: forms and cookies go to the identity
// service only, the bearer token only to the addresses isBearerTarget allows. These refusals come
// before anything is sent. The answer is returned whatever its status, so judging the status is
// left to the caller.
QCoro::Task<DmrPhotoResult<DmrPhotoResponse>> NativeDmrPhotoSession::request(QUrl uri, QString bearer,
                                                                             std::optional<FormFields> form,
                                                                             qint64 maxBytes, Duration timeout)
{
    using R = DmrPhotoResult<DmrPhotoResponse>;
    const bool toIdentity = dmrSameOrigin(uri, m_endpoints.identity);
    if (!toIdentity && !dmrSameOrigin(uri, m_endpoints.cabinet))
        co_return R::fail(refused(QStringLiteral("origin"), untrusted()));
    if (form && !toIdentity)
        co_return R::fail(refused(QStringLiteral("transport"), QStringLiteral("Unexpected credential target")));
    if (!m_client)
        co_return R::fail(TransportError::httpClient(QStringLiteral("HttpException: Request aborted")));

    HttpRequest request;
    request.url = uri;
    request.method = form ? "POST" : "GET";
    request.headers.append({QByteArray("accept"), QByteArray("application/json, image/*")});
    if (!bearer.isEmpty()) {
        if (!isBearerTarget(uri))
            co_return R::fail(refused(QStringLiteral("transport"), QStringLiteral("Unexpected token target")));
        request.headers.append({QByteArray("authorization"), "Bearer " + bearer.toUtf8()});
    }
    if (toIdentity) {
        const QByteArray cookies = cookieHeaderFor(uri);
        if (!cookies.isEmpty())
            request.headers.append({QByteArray("cookie"), cookies});
    }
    if (form) {
        request.headers.append({QByteArray("content-type"), QByteArray("application/x-www-form-urlencoded")});
        request.body = encodeFormBody(*form);
    }
    request.timeout = timeout;
    request.limitCoversBody = true;
    // Shared with the callback, which is moved away with the request and still has to report back
    // here.
    auto overLimit = std::make_shared<bool>(false);
    request.watch = [overLimit, maxBytes](const HttpProgress &progress) {
        // The declared length can stop a download before its body arrives; the received count
        // covers answers that declare none or too little.
        if (progress.declaredLength > maxBytes || progress.received > maxBytes) {
            *overLimit = true;
            return false;
        }
        return true;
    };

    QCoro::Task<HttpResult> sending = m_client->send(std::move(request));
    HttpResult sent = co_await std::move(sending);
    // Asked before the transport result, so a transfer stopped for its size is reported as too
    // large, whatever error the client gives for the stop.
    if (*overLimit)
        co_return R::fail(refused(QStringLiteral("transport"), tooLarge()));
    if (sent.isError())
        co_return R::fail(withoutAddress(sent.error()));

    const HttpResponse &answer = sent.value();
    // Cookies set by the cabinet are not kept, as they would never be sent.
    if (toIdentity) {
        const QByteArray setCookie = answer.header("set-cookie");
        if (!setCookie.isEmpty())
            storeCookies(setCookie);
    }
    DmrPhotoResponse response;
    response.status = answer.statusCode;
    response.body = answer.body;
    const QByteArray location = answer.header("location");
    // Location may be relative: "/api/interaction/abc" becomes a full address on the host that was
    // asked.
    if (!location.isEmpty())
        response.location = uri.resolved(QUrl::fromEncoded(location));
    const QByteArray contentType = answer.header("content-type");
    // Turns "Application/JSON; charset=utf-8" into "application/json", the form jsonOf compares
    // with.
    if (!contentType.isEmpty())
        response.contentType = QString::fromLatin1(contentType.split(';').first().trimmed()).toLower();
    co_return R::ok(std::move(response));
}

// --- the client ----------------------------------------------------------------------

DmrStudentPhotoClient::DmrStudentPhotoClient(std::shared_ptr<Scheduler> scheduler, DmrSignInEndpoints endpoints,
                                             SessionFactory sessionFactory, RandomBytes random)
    : m_scheduler(std::move(scheduler))
    , m_endpoints(std::move(endpoints))
    , m_sessionFactory(std::move(sessionFactory))
    , m_random(std::move(random))
{
    // An empty factory or random source selects the built-in one. The factory captures copies of
    // the scheduler and endpoints, not the client itself.
    if (!m_sessionFactory) {
        m_sessionFactory = [scheduler = m_scheduler, endpoints = m_endpoints]() {
            return std::make_unique<NativeDmrPhotoSession>(scheduler, endpoints);
        };
    }
    if (!m_random) {
        m_random = [](int count) {
            QByteArray bytes(count, Qt::Uninitialized);
            // Uses the system generator because state and verifier must not be predictable;
            // bounded(256) yields 0 to 255, so each byte value can occur.
            for (char &byte : bytes)
                byte = char(QRandomGenerator::system()->bounded(256));
            return bytes;
        };
    }
}

// Unpadded Base64url needs no further escaping in an address. 24 bytes give 32 characters and 32
// bytes give 43, the shortest verifier PKCE allows, so the count for the verifier must not be
// lowered.
QString DmrStudentPhotoClient::nonce(const RandomBytes &random, int count)
{
    return QString::fromLatin1(
        random(count).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Hashes the verifier's text, not the random bytes behind it, because the server repeats the
// calculation on the text it receives.
QString DmrStudentPhotoClient::challengeOf(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QCoro::Task<DmrPhotoResult<DmrStudentIdentity>> DmrStudentPhotoClient::authorize(std::function<void()> checkpoint,
                                                                                QString login, QString password,
                                                                                QString studentNumber)
{
    QCoro::Task<DmrPhotoResult<Outcome>> running =
        run(std::move(checkpoint), false, std::move(login), std::move(password), std::move(studentNumber));
    DmrPhotoResult<Outcome> outcome = co_await std::move(running);
    if (outcome.isError())
        co_return DmrPhotoResult<DmrStudentIdentity>::fail(outcome.error());
    co_return DmrPhotoResult<DmrStudentIdentity>::ok(outcome.value().identity);
}

QCoro::Task<DmrPhotoResult<StudentPhoto>> DmrStudentPhotoClient::fetch(std::function<void()> checkpoint,
                                                                      QString login, QString password,
                                                                      QString studentNumber)
{
    QCoro::Task<DmrPhotoResult<Outcome>> running =
        run(std::move(checkpoint), true, std::move(login), std::move(password), std::move(studentNumber));
    DmrPhotoResult<Outcome> outcome = co_await std::move(running);
    if (outcome.isError())
        co_return DmrPhotoResult<StudentPhoto>::fail(outcome.error());
    // Dereferenced without a test: a run started with the photo flag succeeds only after it has
    // set the photo.
    co_return DmrPhotoResult<StudentPhoto>::ok(*outcome.value().photo);
}

// Each stage needs the result of the one before, and the first failure ends the run. The
// checkpoint reports an ended session by throwing, which passes through here uncaught while the
// session object is still destroyed and closed.
QCoro::Task<DmrPhotoResult<DmrStudentPhotoClient::Outcome>> DmrStudentPhotoClient::run(
    std::function<void()> checkpoint, bool withPhoto, QString login, QString password, QString studentNumber)
{
    using R = DmrPhotoResult<Outcome>;
    using Answer = DmrPhotoResult<DmrPhotoResponse>;
    checkpoint();
    // Tested before a session is created, so a missing login, password or number causes no
    // request.
    if (login.isEmpty() || password.isEmpty() || studentNumber.isEmpty())
        co_return R::fail(refused(QStringLiteral("identity"), QStringLiteral("Missing account identity")));

    // The session closes when the run ends, however it ends (its destructor closes).
    const std::unique_ptr<NativeDmrPhotoSession> session = m_sessionFactory();
    // After the first suspension the run uses these local copies instead of the client's members.
    const std::shared_ptr<Scheduler> scheduler = m_scheduler;
    const DateTime started = scheduler->now();
    const DmrSignInEndpoints endpoints = m_endpoints;

    // The state comes back in the callback and is compared there. The verifier stays in the run
    // until the token request; the authorization sees only its challenge.
    const QString state = nonce(m_random, 24);
    const QString verifier = nonce(m_random, 32);
    const QString challenge = challengeOf(verifier);

    // One exchange of the run, inside the budget and between two checkpoints.
    auto exchange = [&](QString stage, QUrl uri, QString bearer = {}, std::optional<FormFields> form = {},
                        qint64 maxBytes = kDefaultMaxBytes) -> QCoro::Task<Answer> {
        checkpoint();
        // The session may come from another factory, so the origin is checked here as well as in
        // NativeDmrPhotoSession.
        if (!dmrSameOrigin(uri, endpoints.identity) && !dmrSameOrigin(uri, endpoints.cabinet))
            co_return Answer::fail(refused(QStringLiteral("origin"), untrusted()));
        // All requests share one budget, counted from the start of the run: when 5 s have gone,
        // the next request may take kDeadline minus 5 s. With nothing left, it fails without being
        // sent.
        const Duration remaining = kDeadline - scheduler->now().difference(started);
        if (remaining <= Duration::zero())
            co_return Answer::fail(TransportError{TransportError::Type::timeout, TransportError::RequestFailure::unknown,
                                                  QStringLiteral("TimeoutException: DMR deadline"), std::nullopt});
        QCoro::Task<Answer> sending = session->request(uri, bearer, std::move(form), maxBytes, remaining);
        Answer answer = co_await std::move(sending);
        // Comes before the answer is looked at, so an ended session wins over a failed request.
        checkpoint();
        if (answer.isOk() && answer.value().body.size() > maxBytes)
            co_return Answer::fail(refused(stage, tooLarge()));
        co_return answer;
    };

    // Authorization: the answer names the interaction.
    const QString authorizationStage = QStringLiteral("authorization");
    QCoro::Task<Answer> authorizing =
        exchange(authorizationStage, withPath(endpoints.identity, QStringLiteral("/api/oidc/auth"),
                                              {{QStringLiteral("client_id"), endpoints.clientId},
                                               {QStringLiteral("redirect_uri"), endpoints.callback().toString()},
                                               {QStringLiteral("response_type"), QStringLiteral("code")},
                                               {QStringLiteral("scope"), QStringLiteral("openid profile email")},
                                               {QStringLiteral("code_challenge"), challenge},
                                               {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                               {QStringLiteral("state"), state}}));
    const Answer authorization = co_await std::move(authorizing);
    if (authorization.isError())
        co_return R::fail(authorization.error());
    const DmrPhotoResult<QUrl> interactionRedirect = redirectOf(authorization.value(), authorizationStage);
    if (interactionRedirect.isError())
        co_return R::fail(interactionRedirect.error());
    const QUrl interaction = interactionRedirect.value();
    if (!dmrSameOrigin(interaction, endpoints.identity))
        co_return R::fail(refused(QStringLiteral("origin"), untrusted()));
    // "/api/interaction/abc" splits into an empty part, "api", "interaction" and "abc"; mid(1)
    // drops the empty one. A trailing slash would give a fourth segment and is refused.
    const QStringList segments = interaction.path(QUrl::FullyEncoded).split(u'/').mid(1);
    if (segments.size() != 3 || segments[0] != QLatin1String("api") || segments[1] != QLatin1String("interaction")
        || !interactionIdPattern().match(segments[2]).hasMatch())
        co_return R::fail(refused(authorizationStage, QStringLiteral("Unexpected interaction")));
    // Has to happen before the next requests: client_id goes with all that follow to the identity
    // service, interaction_id with the login.
    session->setInteractionCookies(endpoints.clientId, segments[2]);

    // The identifier and the credentials, each checked on its own.
    const std::array<std::pair<QString, FormFields>, 2> checks = {{
        {QStringLiteral("identifier"), FormFields{{QStringLiteral("identifier"), login}}},
        {QStringLiteral("credentials"),
         FormFields{{QStringLiteral("identifier"), login}, {QStringLiteral("password"), password}}},
    }};
    // The order matters: the first form carries the login alone, so the password is not sent when
    // the identifier is refused. The stage name both selects the address and labels a failure.
    for (const auto &[stage, form] : checks) {
        const QString path = stage == QLatin1String("identifier") ? QStringLiteral("/api/v1/auth/check_identifier")
                                                                  : QStringLiteral("/api/v1/auth/check_credentials");
        QCoro::Task<Answer> checking = exchange(stage, withPath(endpoints.identity, path), {}, form);
        const Answer checked = co_await std::move(checking);
        if (checked.isError())
            co_return R::fail(checked.error());
        if (checked.value().status != 200 && checked.value().status != 201)
            co_return R::fail(refused(stage, httpStatus(checked.value().status)));
    }

    // The login itself; the answer leads back into the authorization.
    const QString authenticationStage = QStringLiteral("authentication");
    // Built from the interaction address, giving /api/interaction/abc/auth?type=login, which lies
    // under the path of the interaction_id cookie.
    QUrl loginUrl = interaction;
    loginUrl.setPath(interaction.path() + QStringLiteral("/auth"));
    loginUrl.setQuery(orderedQuery({{QStringLiteral("type"), QStringLiteral("login")}}), QUrl::StrictMode);
    QCoro::Task<Answer> loggingIn = exchange(authenticationStage, loginUrl, {},
                                             FormFields{{QStringLiteral("identifier"), login},
                                                        {QStringLiteral("password"), password},
                                                        {QStringLiteral("prompt"), QStringLiteral("login")}});
    const Answer loggedIn = co_await std::move(loggingIn);
    if (loggedIn.isError())
        co_return R::fail(loggedIn.error());
    const DmrPhotoResult<QUrl> afterLogin = redirectOf(loggedIn.value(), authenticationStage);
    if (afterLogin.isError())
        co_return R::fail(afterLogin.error());
    QUrl current = afterLogin.value();

    // Resumes of the authorization while the identity service keeps the browser with it.
    const QString resumeStage = QStringLiteral("resume");
    // Ends when the redirect leaves the identity host or after kMaxResumes rounds, which bounds a
    // redirect loop. This relies on the web address having another host: a callback on the
    // identity host would be taken for a resume and refused.
    for (int resumes = 0; resumes < kMaxResumes && sameHost(current, endpoints.identity); ++resumes) {
        if (!dmrSameOrigin(current, endpoints.identity))
            co_return R::fail(refused(QStringLiteral("origin"), untrusted()));
        const QString path = current.path(QUrl::FullyEncoded);
        // Only the authorization address and those below it can be resumed without the user; a
        // redirect to any other page there means a prompt that this client cannot answer.
        if (path != QLatin1String("/api/oidc/auth") && !path.startsWith(QLatin1String("/api/oidc/auth/")))
            co_return R::fail(refused(resumeStage, QStringLiteral("Interactive authorization required")));
        QCoro::Task<Answer> resuming = exchange(resumeStage, current);
        const Answer resumed = co_await std::move(resuming);
        if (resumed.isError())
            co_return R::fail(resumed.error());
        const DmrPhotoResult<QUrl> next = redirectOf(resumed.value(), resumeStage);
        if (next.isError())
            co_return R::fail(next.error());
        current = next.value();
    }
    // Also catches the case where the rounds ran out and the redirect still points to the identity
    // service.
    if (!dmrSameOrigin(current, endpoints.web))
        co_return R::fail(refused(QStringLiteral("origin"), untrusted()));

    // The callback: read, never requested.
    const QUrlQuery callbackQuery(current);
    auto single = [&callbackQuery](const QString &name) -> std::optional<QString> {
        // A parameter counts only when it occurs exactly once, so "code=a&code=b" is treated like
        // a missing code and no choice between the two is made.
        const QStringList values = callbackQuery.allQueryItemValues(name, QUrl::FullyDecoded);
        if (values.size() != 1)
            return std::nullopt;
        return values.first();
    };
    const std::optional<QString> returnedState = single(QStringLiteral("state"));
    const std::optional<QString> issuer = single(QStringLiteral("iss"));
    const std::optional<QString> code = single(QStringLiteral("code"));
    // The returned state must equal the one sent, which shows that the callback belongs to this
    // run. The issuer is compared as text with the configured identity address, so even a trailing
    // slash makes a difference.
    if (current.path() != endpoints.callback().path() || !returnedState || !issuer || !code
        || *returnedState != state || *issuer != endpoints.identity.toString() || code->isEmpty()
        || current.hasFragment())
        co_return R::fail(refused(QStringLiteral("callback"), QStringLiteral("Invalid OAuth callback")));

    // The cabinet's token for the code.
    const QString tokenStage = QStringLiteral("token");
    QCoro::Task<Answer> exchanging =
        exchange(tokenStage, withPath(endpoints.cabinet, QStringLiteral("/auth/gettoken"),
                                      {{QStringLiteral("code"), *code},
                                       {QStringLiteral("clientId"), endpoints.clientId},
                                       {QStringLiteral("codeVerifier"), verifier}}));
    const Answer tokenAnswer = co_await std::move(exchanging);
    if (tokenAnswer.isError())
        co_return R::fail(tokenAnswer.error());
    const DmrPhotoResult<Json> tokenJson = jsonOf(tokenAnswer.value(), tokenStage);
    if (tokenJson.isError())
        co_return R::fail(tokenJson.error());
    const Json &tokenReply = tokenJson.value();
    // The order of the tests matters: contains only makes sense on an object, and reading an
    // absent key of a constant JSON value with [] is undefined.
    if (!tokenReply.is_object() || !tokenReply.contains("accessToken") || !tokenReply["accessToken"].is_string())
        co_return R::fail(refused(tokenStage, QStringLiteral("Missing cabinet token")));
    const QString token = QString::fromStdString(tokenReply["accessToken"].get<std::string>());
    // The claims are read before the token is used, so a malformed token ends the run without
    // being sent.
    const DmrPhotoResult<Json> claims = claimsOf(token);
    if (claims.isError())
        co_return R::fail(claims.error());

    // The cabinet account must be this student's.
    const QString profileStage = QStringLiteral("profile");
    QCoro::Task<Answer> listing = exchange(profileStage, withPath(endpoints.cabinet, kStudentListPath), token);
    const Answer listAnswer = co_await std::move(listing);
    if (listAnswer.isError())
        co_return R::fail(listAnswer.error());
    const DmrPhotoResult<Json> list = jsonOf(listAnswer.value(), profileStage);
    if (list.isError())
        co_return R::fail(list.error());
    const auto studentId = claims.value().find("student_id");
    if (!list.value().is_array() || studentId == claims.value().end() || !studentId->is_string())
        co_return R::fail(refused(profileStage, QStringLiteral("Missing current student identity")));
    // Comparison is by JSON type as well as content: the number is a JSON string, so an entry
    // holding 123 does not match "123". The same goes for externalId, as student_id was required
    // to be a string.
    const Json number = json::toStd(studentNumber);
    std::vector<const Json *> matches;
    for (const Json &entry : list.value()) {
        if (!entry.is_object())
            continue;
        const auto external = entry.find("externalId");
        const auto recorded = entry.find("studentNumber");
        if (external != entry.end() && *external == *studentId && recorded != entry.end() && *recorded == number)
            matches.push_back(&entry);
    }
    // Exactly one entry must match both the token's student_id and the given number; none or two
    // leave the id empty and end in the refusal below. The UUID test matters because the id
    // becomes part of the photo address. It applies to a plain sign-in too.
    const QString personId = matches.size() == 1 ? stringMember(*matches.front(), "studPersonId") : QString();
    if (personId.isEmpty() || !uuidPattern().match(personId).hasMatch())
        co_return R::fail(refused(profileStage, QStringLiteral("Student ownership mismatch")));

    // A token without a numeric expiry gives an identity without one, whereas an expiry out of
    // range fails the whole run.
    const Result<std::optional<DateTime>, TransportError> expiry = expiryOf(claims.value());
    if (expiry.isError())
        co_return R::fail(expiry.error());
    Outcome outcome{DmrStudentIdentity{token, expiry.value()}, std::nullopt};
    if (!withPhoto)
        co_return R::ok(std::move(outcome));

    // The photo, checked and normalised off the event loop.
    const QString photoStage = QStringLiteral("photo");
    QCoro::Task<Answer> downloading =
        exchange(photoStage, withPath(endpoints.cabinet, kPhotoPathPrefix + personId), token, {}, kPhotoMaxBytes);
    const Answer photoAnswer = co_await std::move(downloading);
    if (photoAnswer.isError())
        co_return R::fail(photoAnswer.error());
    // The status is checked here because jsonOf is not involved. The content type is not looked
    // at; StudentPhoto::prepare decides whether the bytes are an image.
    if (photoAnswer.value().status != 200)
        co_return R::fail(refused(photoStage, httpStatus(photoAnswer.value().status)));
    QCoro::Task<std::optional<StudentPhoto>> preparing = StudentPhoto::prepare(photoAnswer.value().body);
    std::optional<StudentPhoto> photo = co_await std::move(preparing);
    if (!photo)
        co_return R::fail(refused(photoStage, QStringLiteral("Invalid student image")));
    // Preparing the image suspends outside of exchange, so the session has to be checked once more
    // before the photo is returned.
    checkpoint();
    outcome.photo = std::move(photo);
    co_return R::ok(std::move(outcome));
}

// --- the application's sign-in -------------------------------------------------------

DmrPhotoClientSignIn::DmrPhotoClientSignIn(std::shared_ptr<DmrStudentPhotoClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<Result<DmrStudentIdentity, DmrIdentityFailure>> DmrPhotoClientSignIn::authorize(
    std::function<void()> check, QString login, QString password, QString recordBookNumber)
{
    using R = Result<DmrStudentIdentity, DmrIdentityFailure>;
    // Holds the client for as long as the sign-in runs, even if this object is released meanwhile.
    const std::shared_ptr<DmrStudentPhotoClient> client = m_client;
    QCoro::Task<DmrPhotoResult<DmrStudentIdentity>> signingIn =
        client->authorize(std::move(check), std::move(login), std::move(password), std::move(recordBookNumber));
    DmrPhotoResult<DmrStudentIdentity> identity = co_await std::move(signingIn);
    // Refusals and transport errors alike are reduced to their text, for example
    // "DmrPhotoException(credentials): HTTP 401". An exception thrown by the check is not
    // converted and reaches the caller as it is.
    if (identity.isError())
        co_return R::fail(DmrIdentityFailure{dmrPhotoFailureText(identity.error())});
    co_return R::ok(std::move(identity).value());
}

const state::Provider<DmrStudentPhotoClient> dmrStudentPhotoClientProvider{
    QStringLiteral("dmrStudentPhotoClientProvider"),
    [](state::ProviderContainer &c) {
        // The client can be shared, because each run asks the factory for a new session and so no
        // cookies pass from one run to the next.
        return std::make_shared<DmrStudentPhotoClient>(
            c.read(schedulerProvider), DmrSignInEndpoints::from(*c.read(serviceEndpointsProvider)));
    },
};

} // namespace kelmor
