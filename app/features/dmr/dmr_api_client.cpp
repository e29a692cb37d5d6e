/*
 * Runs signed-in HTTP exchanges with the student cabinet and turns their answers into JSON, text
 * or documents. The client's public calls hand the shared ClientState to free coroutines;
 * jsonCall, multipartCall and downloadCall check the address with endpointOn and pass the request
 * to exchange, which gets a bearer token from identityOf, sends, and sorts out failures. Only then
 * does the caller decode the body. The session is checked again after waits, since it may have
 * ended meanwhile. A flag marks writes the server may have applied and travels from exchange to
 * the decoding step.
 */
#include "features/dmr/dmr_api_client.h"
#include "features/dmr/dmr_record_book.h"
#include "features/dmr/dmr_student_photo_client.h"

#include "core/async/shared_task.h"
#include "core/config/service_endpoints.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/http_client.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/object_store.h"
#include "core/time/scheduler.h"

#include <QStringDecoder>

namespace kelmor {

namespace {

const QString kAddressRefused = QStringLiteral("Недопустимый адрес нового ЛКС.");
const QString kSessionExpired = QStringLiteral("Сессия нового ЛКС истекла. Повторите действие.");
const QString kUnavailable = QStringLiteral("Новый ЛКС недоступен (HTTP %1).");
const QString kTooLarge = QStringLiteral("Ответ превышает допустимый размер.");
// Replaces kOffline when a write got no usable answer, because repeating it blindly could save the
// same thing twice.
const QString kUnconfirmed = QStringLiteral("Не удалось подтвердить сохранение. Обновите список перед повтором.");
const QString kOffline = QStringLiteral("Нет соединения с новым ЛКС. Доступны сохранённые данные.");
const QString kBadData = QStringLiteral("Новый ЛКС вернул некорректные данные.");
const QString kMaybeSaved = QStringLiteral("Заявка могла сохраниться. Обновите список заявок.");
const QString kNoDocument = QStringLiteral("Сервер не вернул документ.");
const QString kSignInRequired = QStringLiteral("Войдите в личный кабинет, чтобы открыть этот раздел.");
const QString kNoRecordBook = QStringLiteral("Не найден номер зачётной книжки. Обновите профиль.");

// The one request whose POST only reads: the list of the student's applications.
const QString kApplicationList = QStringLiteral("/mfc/application/GetAll");

DmrApiException refusal(QString message, bool uncertain = false)
{
    return DmrApiException{std::move(message), std::nullopt, uncertain};
}

// The failure of an exchange that got no usable answer.
DmrApiException unanswered(bool uncertainWrite)
{
    return refusal(uncertainWrite ? kUnconfirmed : kOffline, uncertainWrite);
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object, so it is the conversion to QString that does the decoding
    // and sets the error flag; the text itself is not needed. Being stateless, the decoder also
    // treats a sequence cut off at the end as an error.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// Lets an address without a port equal one that names the default, such as https with 443. -1 is
// what QUrl itself gives for no port, so other schemes compare plainly.
int defaultPort(const QString &scheme)
{
    return scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
}

bool isAllowedPath(const QString &path)
{
    return path.startsWith(QLatin1String("/mfc/")) || path == QLatin1String("/lkstudent/student/GetStudentInfo/")
        || path.startsWith(QLatin1String("/lkstudent/employment"));
}

// The path as the server will read it holds no way out of where it seems to lead: no
// dot segments and no separators, once percent escapes are decoded, nothing left
// encoded twice, and no escaped bytes that are not well-formed UTF-8 (an overlong form
// such as "%c0%ae" is a dot to a lenient decoder).
bool isPlainPath(const QUrl &url)
{
    const QString encoded = url.path(QUrl::FullyEncoded);
    // Works on the raw bytes, since the decoded QString used below no longer shows how they were
    // written.
    if (!isValidUtf8(QByteArray::fromPercentEncoding(encoded.toLatin1())))
        return false;
    const QString decoded = url.path(QUrl::FullyDecoded);
    // Comparing slash counts finds escaped separators: "/mfc/a%2Fb" has two slashes encoded and
    // three decoded. A percent sign left after decoding means a double escape, as "%252e" becomes
    // "%2e".
    if (decoded.contains(QLatin1String("..")) || decoded.contains(u'%') || decoded.contains(u'\\')
        || encoded.count(u'/') != decoded.count(u'/'))
        return false;
    for (const QChar c : decoded)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    for (const QString &segment : decoded.split(u'/'))
        if (segment == QLatin1String("."))
            return false;
    return isAllowedPath(decoded);
}

Result<QUrl, DmrApiException> endpointOn(const QUrl &base, const QString &path)
{
    using R = Result<QUrl, DmrApiException>;
    // The path is joined to the origin as text, so it must begin with a slash: otherwise it could
    // run on into the host name or port. The test for two dots covers the query as well.
    if (!path.startsWith(u'/') || path.contains(QLatin1String("..")) || base.host().isEmpty())
        return R::fail(refusal(kAddressRefused));
    const QString origin = base.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const QUrl url(origin + path, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString baseScheme = base.scheme().toLower();
    if (!url.isValid() || url.hasFragment() || !url.userInfo().isEmpty() || scheme != baseScheme
        || url.host().compare(base.host(), Qt::CaseInsensitive) != 0
        || url.port(defaultPort(scheme)) != base.port(defaultPort(baseScheme)) || !isPlainPath(url))
        return R::fail(refusal(kAddressRefused));
    return R::ok(url);
}

// What one exchange gave: a success status, the body and its content type.
struct Exchanged {
    int status = 0;
    QByteArray body;
    QString contentType;
    bool uncertainWrite = false;
};

using MultipartFields = QList<std::pair<QByteArray, QByteArray>>;

} // namespace

namespace dmr_detail {

// What the client and its running calls share. identity and identityLoad belong to the session in
// identityGeneration and are dropped together when another one appears.
struct ClientState {
    std::shared_ptr<SessionScope> scope;
    std::shared_ptr<Scheduler> scheduler;
    QUrl base;
    DmrApiClient::IdentityLoader identityLoader;
    std::unique_ptr<HttpClient> http; // null once closed

    std::optional<DmrStudentIdentity> identity;
    // Counts only for an identity without expiresAt; its lifetime then runs from this moment.
    DateTime identityFetchedAt;
    std::optional<qint64> identityGeneration;
    std::optional<async::SharedTask<DmrResult<DmrStudentIdentity>>> identityLoad;
    quint64 identityLoadSerial = 0;

    // Clears the shared load only if it is still the one the caller waited for. Say load 1 fails
    // and its first waiter clears it, then a new call starts load 2: a second waiter of load 1
    // must not drop load 2.
    void forgetLoad(quint64 serial)
    {
        if (identityLoadSerial == serial)
            identityLoad.reset();
    }
};

} // namespace dmr_detail

using dmr_detail::ClientState;

namespace {

// Gives the kept identity while it is fresh; otherwise joins the sign-in under way or starts one.
// A failed sign-in is not kept, so the next call tries again.
QCoro::Task<DmrResult<DmrStudentIdentity>> identityOf(std::shared_ptr<ClientState> s, SessionSnapshot snapshot)
{
    s->scope->ensureCurrent(snapshot);
    // On the first call the generation is empty, which also differs. Dropping the load matters as
    // much as dropping the identity: a sign-in begun for an earlier session must not serve this
    // one.
    if (s->identityGeneration != snapshot.generation()) {
        s->identityGeneration = snapshot.generation();
        s->identity.reset();
        s->identityLoad.reset();
    }
    if (s->identity) {
        const DateTime validUntil =
            s->identity->expiresAt.value_or(s->identityFetchedAt.add(DmrApiClient::identityLifetime));
        // With no expiry, an identity obtained at 12:00:00 is valid until 12:15:00 and reused
        // while more than 60 s remain; from 12:14:00 on, a new sign-in is needed.
        if (validUntil.difference(s->scheduler->now()) > DmrApiClient::identityMargin)
            co_return DmrResult<DmrStudentIdentity>::ok(*s->identity);
    }
    if (!s->identityLoad) {
        s->identityLoad = async::SharedTask<DmrResult<DmrStudentIdentity>>::start(s->identityLoader(snapshot));
        ++s->identityLoadSerial;
    }
    // A copy of the handle and its serial, because identityLoad may be reset or replaced while
    // this call waits.
    const async::SharedTask<DmrResult<DmrStudentIdentity>> load = *s->identityLoad;
    const quint64 serial = s->identityLoadSerial;
    std::optional<DmrResult<DmrStudentIdentity>> loaded;
    try {
        loaded = co_await load;
        // Inside the try, so a session that ended during the wait also clears the load before the
        // exception goes on.
        s->scope->ensureCurrent(snapshot);
    } catch (...) {
        s->forgetLoad(serial);
        throw;
    }
    s->forgetLoad(serial);
    if (loaded->isOk()) {
        s->identity = loaded->value();
        s->identityFetchedAt = s->scheduler->now();
    }
    co_return std::move(*loaded);
}

// One exchange with the cabinet, under one deadline from sending to the last byte of the
// answer. The sign-in before it has its own deadline and its failures pass unchanged.
QCoro::Task<DmrResult<Exchanged>> exchange(std::shared_ptr<ClientState> s, SessionSnapshot snapshot,
                                           HttpRequest request, std::optional<MultipartFields> fields,
                                           qint64 maximum)
{
    using R = DmrResult<Exchanged>;
    QCoro::Task<DmrResult<DmrStudentIdentity>> identifying = identityOf(s, snapshot);
    const DmrResult<DmrStudentIdentity> identity = co_await std::move(identifying);
    if (identity.isError())
        co_return R::fail(identity.error());
    s->scope->ensureCurrent(snapshot);

    request.headers.append({"Authorization", "Bearer " + identity.value().accessToken.toUtf8()});
    request.headers.append({QByteArray("Accept"), QByteArray("application/json, application/octet-stream")});
    // path() leaves out the query, so the list call counts as a read with any parameters. Methods
    // other than GET are otherwise taken as writes.
    const bool uncertainWrite = request.method != "GET" && request.url.path() != kApplicationList;
    request.timeout = DmrApiClient::timeLimit;
    request.limitCoversBody = true;

    // The answer is watched as it arrives: the session and the size are checked at its
    // head (the declared length) and after every piece of the body.
    struct Watched {
        int status = 0;
        bool tooLarge = false;
    };
    auto watched = std::make_shared<Watched>();
    // Returns false when the transfer should not go on. The closure owns its copies and a share of
    // Watched, so it does not depend on this coroutine's frame.
    request.watch = [scope = s->scope, snapshot, maximum, watched](const HttpProgress &progress) {
        watched->status = progress.statusCode;
        if (!scope->isCurrent(snapshot))
            return false;
        // The declared length lets a large answer be refused before its body arrives; the received
        // count covers answers whose declaration is missing or too small.
        if (progress.declaredLength > maximum || progress.received > maximum) {
            watched->tooLarge = true;
            return false;
        }
        return true;
    };

    // close() may have run while the identity was awaited, so the pointer is tested here, right
    // before use.
    if (!s->http)
        co_return R::fail(unanswered(uncertainWrite));
    std::optional<QCoro::Task<HttpResult>> sending;
    if (fields)
        sending.emplace(s->http->sendMultipart(request, *fields, {}));
    else
        sending.emplace(s->http->send(request));
    const HttpResult result = co_await std::move(*sending);
    // Comes before the result is looked at, so a transfer stopped for an ended session surfaces as
    // the stale-session exception and not as kOffline.
    s->scope->ensureCurrent(snapshot);

    // A failed transfer may still have delivered its head: a 503 whose body breaks off is reported
    // as 503, not as a lost connection.
    const int status = result.isOk() ? result.value().statusCode : watched->status;
    if (status != 0 && !isSuccess(status)) {
        // Forgetting the identity makes the next call sign in afresh; this call is not repeated.
        if (status == 401)
            s->identity.reset();
        // A 4xx answer is taken to mean the write was turned down, while a 5xx, such as 502,
        // leaves open whether it was applied.
        co_return R::fail(DmrApiException{status == 401 ? kSessionExpired : kUnavailable.arg(status), status,
                                          uncertainWrite && status >= 500});
    }
    // Tested before the general error, because a transfer stopped by the watcher could otherwise
    // be reported as a lost connection.
    if (watched->tooLarge)
        co_return R::fail(refusal(kTooLarge));
    if (result.isError())
        co_return R::fail(unanswered(uncertainWrite));

    Exchanged out;
    out.status = status;
    out.body = result.value().body;
    const QByteArray contentType = result.value().header("content-type");
    out.contentType = contentType.isEmpty() ? QStringLiteral("application/octet-stream") : QString::fromLatin1(contentType);
    out.uncertainWrite = uncertainWrite;
    co_return R::ok(std::move(out));
}

QCoro::Task<DmrResult<std::optional<Json>>> jsonCall(std::shared_ptr<ClientState> s, SessionSnapshot snapshot,
                                                     QString path, QByteArray method, std::optional<Json> body)
{
    using R = DmrResult<std::optional<Json>>;
    const auto url = endpointOn(s->base, path);
    if (url.isError())
        co_return R::fail(url.error());
    HttpRequest request;
    request.method = method;
    request.url = url.value();
    if (body) {
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
        request.body = json::dump(*body);
    }
    QCoro::Task<DmrResult<Exchanged>> exchanging = exchange(s, snapshot, std::move(request), std::nullopt,
                                                            DmrApiClient::dataLimit);
    const DmrResult<Exchanged> answer = co_await std::move(exchanging);
    if (answer.isError())
        co_return R::fail(answer.error());
    const Exchanged &exchanged = answer.value();
    if (exchanged.status == 204 || exchanged.body.isEmpty())
        co_return R::ok(std::nullopt);
    std::optional<Json> decoded;
    // Malformed UTF-8 and malformed JSON both leave decoded empty and share the failure below.
    if (isValidUtf8(exchanged.body))
        decoded = json::parse(exchanged.body);
    if (!decoded) {
        // A write the server accepted stays a write that may have been applied.
        co_return R::fail(refusal(kBadData, exchanged.uncertainWrite));
    }
    co_return R::ok(std::move(decoded));
}

QCoro::Task<DmrResult<DmrAnswer>> multipartCall(std::shared_ptr<ClientState> s, SessionSnapshot snapshot,
                                                QList<std::pair<QString, QString>> fields)
{
    using R = DmrResult<DmrAnswer>;
    const auto url = endpointOn(s->base, QStringLiteral("/mfc/application/"));
    if (url.isError())
        co_return R::fail(url.error());
    HttpRequest request;
    request.method = "POST";
    request.url = url.value();
    MultipartFields parts;
    for (const auto &[name, value] : fields)
        parts.append({name.toUtf8(), value.toUtf8()});
    QCoro::Task<DmrResult<Exchanged>> exchanging = exchange(s, snapshot, std::move(request), std::move(parts),
                                                            DmrApiClient::dataLimit);
    const DmrResult<Exchanged> answer = co_await std::move(exchanging);
    if (answer.isError())
        co_return R::fail(answer.error());
    const Exchanged &exchanged = answer.value();
    if (exchanged.body.isEmpty())
        co_return R::ok(DmrAnswer{});
    // The application was accepted: an answer that cannot be read leaves it possibly saved.
    if (!isValidUtf8(exchanged.body))
        co_return R::fail(refusal(kMaybeSaved, true));
    const QString text = QString::fromUtf8(exchanged.body).trimmed();
    // Matches anywhere in the header, so "application/json; charset=utf-8" and
    // "application/problem+json" are both parsed; other types are passed on as trimmed text.
    if (!exchanged.contentType.toLower().contains(QLatin1String("json")))
        co_return R::ok(DmrAnswer{text});
    std::optional<Json> decoded = json::parse(text);
    if (!decoded)
        co_return R::fail(refusal(kMaybeSaved, true));
    co_return R::ok(DmrAnswer{std::move(*decoded)});
}

QString leftTrimmed(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.mid(start);
}

QCoro::Task<DmrResult<DmrBinary>> downloadCall(std::shared_ptr<ClientState> s, SessionSnapshot snapshot, QString path)
{
    using R = DmrResult<DmrBinary>;
    const auto url = endpointOn(s->base, path);
    if (url.isError())
        co_return R::fail(url.error());
    HttpRequest request;
    request.url = url.value();
    QCoro::Task<DmrResult<Exchanged>> exchanging = exchange(s, snapshot, std::move(request), std::nullopt,
                                                            DmrApiClient::documentLimit);
    const DmrResult<Exchanged> answer = co_await std::move(exchanging);
    if (answer.isError())
        co_return R::fail(answer.error());
    const Exchanged &exchanged = answer.value();
    const QString mediaType = exchanged.contentType.section(u';', 0, 0).trimmed().toLower();
    // Web pages can arrive labelled as something else, so the beginning of the body is examined
    // too. Cutting at 128 bytes may split a character, but that only touches the end of the
    // sample, not the prefixes tested.
    const QString head = leftTrimmed(QString::fromUtf8(exchanged.body.left(128))).toLower();
    const bool document = !exchanged.body.isEmpty() && !mediaType.contains(QLatin1String("html"))
        && !mediaType.contains(QLatin1String("json")) && !head.startsWith(QLatin1String("<!doctype"))
        && !head.startsWith(QLatin1String("<html"));
    if (!document)
        co_return R::fail(refusal(kNoDocument));
    co_return R::ok(DmrBinary{exchanged.body, mediaType});
}

bool hasText(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

// Signs in to the cabinet for the snapshot's owner: the university login of the session
// and the record-book number of the owner's stored profile.
QCoro::Task<DmrResult<DmrStudentIdentity>> loadStudentIdentity(std::shared_ptr<ArdentaApiClient> university,
                                                               std::shared_ptr<AppDatabase> database,
                                                               std::shared_ptr<SessionScope> scope,
                                                               std::shared_ptr<DmrCabinetSignIn> signIn,
                                                               SessionSnapshot snapshot)
{
    using R = DmrResult<DmrStudentIdentity>;
    QCoro::Task<bool> loadingCredentials = university->ensureCredentialsLoaded();
    const bool credentials = co_await std::move(loadingCredentials);
    if (!credentials || !hasText(university->login()) || !hasText(university->password()))
        co_return R::fail(refusal(kSignInRequired));
    // Copied before the next wait, so the same pair is used even if the client's credentials
    // change while the database opens.
    const QString login = *university->login();
    const QString password = *university->password();

    database->build();
    QCoro::Task<AppStoreResult> opening = database->future();
    const AppStoreResult opened = co_await std::move(opening);
    scope->ensureCurrent(snapshot);
    if (opened.isError())
        co_return R::fail(DmrIdentityFailure{opened.error().message});
    const storage::StoreResult<std::optional<QString>> recordBook = storedRecordBook(*opened.value(), snapshot.owner());
    // Two different outcomes: a failed read passes the store's message on, while a profile without
    // a number gets the message asking for a profile update.
    if (recordBook.isError())
        co_return R::fail(DmrIdentityFailure{recordBook.error().message});
    if (!recordBook.value())
        co_return R::fail(refusal(kNoRecordBook));

    // Handed to the sign-in so that it can check the session during its own steps; it throws once
    // the session is over. The captures are copies, so it does not depend on this frame.
    std::function<void()> check = [scope, snapshot]() { scope->ensureCurrent(snapshot); };
    QCoro::Task<Result<DmrStudentIdentity, DmrIdentityFailure>> authorizing =
        signIn->authorize(std::move(check), login, password, *recordBook.value());
    const Result<DmrStudentIdentity, DmrIdentityFailure> identity = co_await std::move(authorizing);
    if (identity.isError())
        co_return R::fail(identity.error());
    co_return R::ok(identity.value());
}


} // namespace

DmrCabinetSignIn::~DmrCabinetSignIn() = default;

DmrApiClient::DmrApiClient(Dependencies dependencies)
    : m_state(std::make_shared<ClientState>())
{
    m_state->scope = std::move(dependencies.scope);
    m_state->scheduler = std::move(dependencies.scheduler);
    m_state->base = std::move(dependencies.base);
    m_state->identityLoader = std::move(dependencies.identityLoader);
    // The scheduler must be in the state before this line. No other place creates the HTTP client,
    // so a closed client stays closed.
    m_state->http = std::make_unique<HttpClient>(m_state->scheduler);
}

DmrApiClient::~DmrApiClient()
{
    // Needed although m_state is shared: running calls may keep the state alive, and the HTTP
    // client with it. After an earlier close() the resets find nothing left to drop.
    close();
}

// The coroutine gets its own shared_ptr to the state by value and does not touch this object, so
// the client may be destroyed before the task ends. multipart, download and identity work the same
// way.
QCoro::Task<DmrResult<std::optional<Json>>> DmrApiClient::json(SessionSnapshot snapshot, QString path,
                                                               QByteArray method, std::optional<Json> body)
{
    return jsonCall(m_state, std::move(snapshot), std::move(path), std::move(method), std::move(body));
}

QCoro::Task<DmrResult<DmrAnswer>> DmrApiClient::multipart(SessionSnapshot snapshot,
                                                          QList<std::pair<QString, QString>> fields)
{
    return multipartCall(m_state, std::move(snapshot), std::move(fields));
}

QCoro::Task<DmrResult<DmrBinary>> DmrApiClient::download(SessionSnapshot snapshot, QString path)
{
    return downloadCall(m_state, std::move(snapshot), std::move(path));
}

QCoro::Task<DmrResult<DmrStudentIdentity>> DmrApiClient::identity(SessionSnapshot snapshot)
{
    return identityOf(m_state, std::move(snapshot));
}

Result<QUrl, DmrApiException> DmrApiClient::endpoint(const QString &path) const
{
    return endpointOn(m_state->base, path);
}

// Scope, scheduler and base stay in place, since calls still running go on using them; a null http
// is the sign of a closed client that exchange looks for.
void DmrApiClient::close()
{
    m_state->identity.reset();
    m_state->identityLoad.reset();
    m_state->http.reset();
}

const state::Provider<DmrCabinetSignIn> dmrCabinetSignInProvider{
    QStringLiteral("dmrCabinetSignInProvider"),
    [](state::ProviderContainer &c) -> std::shared_ptr<DmrCabinetSignIn> {
        return std::make_shared<DmrPhotoClientSignIn>(c.read(dmrStudentPhotoClientProvider));
    },
};

const state::Provider<DmrApiClient> dmrApiClientProvider = state::sessionScoped(state::Provider<DmrApiClient>{
    QStringLiteral("dmrApiClientProvider"),
    [](state::ProviderContainer &c) {
        const std::shared_ptr<SessionScope> scope = c.read(sessionScopeProvider);
        const std::shared_ptr<ArdentaApiClient> university = c.read(ardentaApiClientProvider);
        const std::shared_ptr<AppDatabase> database = c.read(appDatabaseProvider);
        const std::shared_ptr<DmrCabinetSignIn> signIn = c.read(dmrCabinetSignInProvider);
        DmrApiClient::Dependencies deps;
        deps.scope = scope;
        deps.scheduler = c.read(schedulerProvider);
        deps.base = c.read(serviceEndpointsProvider)->dmr;
        // The loader holds shared pointers to the services, not the container, so it can run long
        // after this factory has returned.
        deps.identityLoader = [university, database, scope, signIn](SessionSnapshot snapshot) {
            return loadStudentIdentity(university, database, scope, signIn, std::move(snapshot));
        };
        return std::make_shared<DmrApiClient>(std::move(deps));
    },
    true,
    [](DmrApiClient &client) { client.close(); },
});

} // namespace kelmor
