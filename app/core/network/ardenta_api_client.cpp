/*
 * Keeps the user's session with the Ardenta server and sends requests under it. get, post and
 * postMultipartFile resolve the path through the trust policy, obtain a token through
 * ensureValidToken, and after a 401 renew at most once before a single retry. A renewal tries the
 * refresh token and then a silent sign-in with the saved credentials, each shared by the callers
 * of one generation. m_generation moves on at every sign-in and when the session is cleared; work
 * that finds it changed after a suspension throws StaleSessionException. The session lives in
 * memory, and in the secure store too when the user is remembered.
 */
#include "core/network/ardenta_api_client.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/config/preferences.h"
#include "core/logging/log.h"
#include "core/network/server_reachability.h"
#include "core/network/trusted_uri_policy.h"
#include "core/state/core_providers.h"
#include "core/time/scheduler.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>

namespace kelmor {

namespace ardenta_keys {
// clearStoredAuthKeys removes exactly these keys, so a new key written through store() has to be
// listed here or it outlives a sign-out. keychainInUse is absent because it is kept in the
// preferences, not in the secure store.
QStringList all()
{
    return {accessToken, refreshToken, expiresAt, studentId, personId, login, password, userGroup};
}
} // namespace ardenta_keys

namespace {

const QString kSessionExpired = QStringLiteral("Сессия истекла. Войдите снова.");
const QString kSessionNotRestored = QStringLiteral("Сессия не восстановлена. Показаны сохранённые данные.");
const QString kNoSavedCredentials = QStringLiteral("Сохраненные данные для входа отсутствуют. Войдите снова.");
// Marker as well as text: storageFailure puts it in front of the cause, and isSecureStorageFailure
// recognises the failure by it.
const QString kStorageCause = QStringLiteral("SecureStoreError: ");

// The operation names are in the genitive because buildTransportMessage places them after "Сервер"
// and "во время"; another case would break those sentences.
const QString kOpSignIn = QStringLiteral("авторизации");
const QString kOpRefresh = QStringLiteral("обновления сессии");
const QString kOpProfile = QStringLiteral("загрузки профиля");

const QString kTokenPath = QStringLiteral("/api/Auth/GetToken");
const QString kRefreshPath = QStringLiteral("/api/Auth/RefreshToken");
const QString kProfilesPath = QStringLiteral("/api/Student/GetProfiles");

// A failure of the secure storage: not a rejection of the session, and never shown as
// one. Its cause names the store's error (which never contains a stored value).
ApiFailure storageFailure(const SecureStoreError &error)
{
    return ApiFailure(ApiFailureKind::contract, failure_messages::contract(), std::nullopt,
                      FailureCause{kStorageCause + error.message, std::nullopt});
}

// Reads an id from stored text: " 42 " gives 42, while "0", "-5", "abc" and an absent value all
// give nullopt, so callers need no range check.
std::optional<qint64> positiveId(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    if (!ok || value < 1)
        return std::nullopt;
    return value;
}

// Picks the first profile with a positive student id: ids 0, 7, 9 give 7. When none has one, the
// first profile is returned and the caller must test its id. The list must not be empty, since
// front() has no fallback, and the result refers into the list, so callers copy it.
const StudentProfile &chooseProfile(const QList<StudentProfile> &profiles)
{
    for (const StudentProfile &profile : profiles)
        if (profile.studentId > 0)
            return profile;
    return profiles.front();
}

HttpHeaders jsonHeaders()
{
    return {{"Content-Type", "application/json; charset=utf-8"}, {"Accept", "application/json"}};
}

// Runs a callback that the caller does not wait for.
void notifyLater(QObject *context, const std::function<void()> &callback)
{
    // Queued, so the callback runs from the event loop and cannot change the session in the middle
    // of the coroutine step that asked for it. Qt drops the call if the context object is
    // destroyed first.
    if (callback)
        QMetaObject::invokeMethod(context, callback, Qt::QueuedConnection);
}

} // namespace

ArdentaApiClient::ArdentaApiClient(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
}

ArdentaApiClient::~ArdentaApiClient() = default;

bool ArdentaApiClient::isTokenExpired() const
{
    // An unknown expiry counts as expired, which leads to a renewal instead of a request with a
    // token of unknown age.
    if (!m_expiresAt)
        return true;
    // The margin brings the limit forward, so a token about to run out is renewed before it is
    // sent. At exactly the limit the token still counts as valid.
    return m_deps.scheduler->now().isAfter(m_expiresAt->subtract(expiryMargin));
}

QString ArdentaApiClient::apiHostName() const
{
    return m_deps.endpoints.ardenta.host();
}

QUrl ArdentaApiClient::authUrl(const QString &path) const
{
    // Used for the token and refresh requests, which are built straight from the configured
    // endpoint. setPath replaces the whole path, so a path prefix configured there is not kept.
    QUrl url = m_deps.endpoints.ardenta;
    url.setPath(path);
    return url;
}

HttpHeaders ArdentaApiClient::buildHeaders() const
{
    HttpHeaders headers{{"Accept", "application/json"}};
    // Reads the token at the moment of the call. A request that is repeated after a renewal must
    // therefore have its headers built again. Without a token the Authorization header is left out
    // altogether.
    if (hasText(m_accessToken))
        headers.append(std::pair<QByteArray, QByteArray>("Authorization", QByteArray("Bearer ") + m_accessToken->toUtf8()));
    return headers;
}

void ArdentaApiClient::reached(int status)
{
    // Any answer below 500 shows that the server is working, even a 401 or a 404. A 500 or above
    // is not reported as a success.
    if (status < 500 && m_deps.reachability)
        m_deps.reachability->reportSuccess();
}

QCoro::Task<ApiResult> ArdentaApiClient::send(HttpRequest request)
{
    HttpResult result = co_await m_deps.http->send(std::move(request));
    // Only a failed exchange becomes an error here. An answer with status 401 or 503 is still an
    // ok result, and the callers judge its status.
    if (result.isError())
        co_return ApiResult::fail(ApiFailure::fromException(result.error()));
    reached(result.value().statusCode);
    co_return ApiResult::ok(std::move(result).value());
}

// Reached when a renewal was rejected or when the retry got a 401 as well. Each caller gets the
// failure back, including those for whom the callback has already been queued in this generation.
ApiFailure ArdentaApiClient::handleAuthFailure()
{
    // A session ends once, however many requests saw it end.
    if (m_authFailureGeneration != m_generation) {
        m_authFailureGeneration = m_generation;
        notifyLater(this, m_onAuthFailure);
    }
    return ApiFailure::authApiException(kSessionExpired);
}

std::optional<ApiFailure> ArdentaApiClient::unrenewedFailure(const RenewalOutcome &outcome)
{
    // Sorts the outcome for a request waiting on it: nullopt means go on with the retry, a failed
    // renewal hands on its reason and leaves the session alone, and a rejected one ends the
    // session. A failed outcome has to carry a failure, because callers would read an empty one as
    // "renewed".
    switch (outcome.renewal) {
    case Renewal::renewed:
        return std::nullopt;
    case Renewal::failed:
        return outcome.failure;
    case Renewal::rejected:
        break;
    }
    return handleAuthFailure();
}

// --- Requests ---------------------------------------------------------------------------

QCoro::Task<ApiResult> ArdentaApiClient::get(QString path)
{
    // The generation is part of the key, so a GET of a new session does not join one begun under
    // the previous session. In generation 3 the profile list has the key
    // "3//api/Student/GetProfiles".
    const qint64 generation = m_generation;
    const QString key = QString::number(generation) + u'/' + path;
    auto shared = m_inFlightGets.join(key, [this, path, generation]() { return doGet(path, generation, true); });
    co_return co_await shared;
}

QCoro::Task<ApiResult> ArdentaApiClient::doGet(QString path, qint64 generation, bool renewOnUnauthorized)
{
    // The path is resolved before any token work, so a refused address costs neither a renewal nor
    // a request.
    auto url = m_deps.trustPolicy->resolveArdentaApi(path);
    if (url.isError())
        co_return ApiResult::fail(url.error());

    if (renewOnUnauthorized) {
        auto valid = co_await ensureValidToken();
        if (valid.isError())
            co_return ApiResult::fail(valid.error());
    } else if (!hasText(m_accessToken)) {
        // A profile load inside a sign-in or a refresh: it never starts a renewal of its own.
        co_return ApiResult::fail(ApiFailure::apiTransportException(ApiFailureKind::network, kSessionNotRestored));
    }
    // ensureValidToken may have signed in silently, which starts another generation. A GET that
    // began before that belongs to the earlier session and ends here.
    if (m_generation != generation)
        throw StaleSessionException();

    HttpRequest request;
    request.url = url.value();
    request.headers = buildHeaders();
    request.timeout = getTimeLimit;
    // Remembers which token this request carried, so that a later 401 can be told apart from one
    // for a token already replaced.
    const std::optional<QString> sentToken = m_accessToken;
    ApiResult answer = co_await send(request);
    if (m_generation != generation)
        throw StaleSessionException();
    if (answer.isError())
        co_return answer;
    if (answer.value().statusCode != 401)
        co_return answer.value().isSuccess() ? answer : ApiResult::fail(ApiFailure::fromStatusCode(answer.value().statusCode));
    // A profile load inside a sign-in or a refresh gets the plain 401 back. signIn reads its kind
    // to decide whether the fresh token was refused.
    if (!renewOnUnauthorized)
        co_return ApiResult::fail(ApiFailure::fromStatusCode(401));

    // A 401 for a token that another request has renewed meanwhile needs no renewal of
    // its own: the retry carries the new token.
    if (!hasText(m_accessToken) || m_accessToken == sentToken) {
        auto renewing = tryRefreshToken();
        const RenewalOutcome renewal = co_await std::move(renewing);
        // A renewal that did not renew may have moved the generation on by its own
        // re-login attempt; only a change after it ended (a sign-out or a sign-in
        // meanwhile) makes this GET stale. A successful re-login always does: it starts
        // another session.
        if (m_generation != renewal.generation)
            throw StaleSessionException();
        // Placed after the check above so that a rejected outcome ends the session the renewal
        // finished with, and not one the user has started since.
        if (const std::optional<ApiFailure> failure = unrenewedFailure(renewal))
            co_return ApiResult::fail(*failure);
        // Catches a renewal that succeeded by signing in again. A GET begun in generation 4 then
        // sees 5 both in the outcome and in m_generation, passes the first check, and is stale
        // here because 5 differs from 4. A plain refresh keeps the generation and goes on.
        if (m_generation != generation)
            throw StaleSessionException();
    }

    // The request still holds the headers with the old token, so they are replaced before it is
    // sent again.
    request.headers = buildHeaders();
    ApiResult retry = co_await send(request);
    if (m_generation != generation)
        throw StaleSessionException();
    if (retry.isError())
        co_return retry;
    // The server refuses the current token as well. There is no third try: the session is treated
    // as over.
    if (retry.value().statusCode == 401)
        co_return ApiResult::fail(handleAuthFailure());
    co_return retry.value().isSuccess() ? retry : ApiResult::fail(ApiFailure::fromStatusCode(retry.value().statusCode));
}

QCoro::Task<ApiResult> ArdentaApiClient::post(QString path)
{
    // An empty optional sends no body at all, which differs from a JSON null, as that would be
    // serialised and sent.
    return post(std::move(path), std::optional<Json>());
}

// Follows the same steps as doGet, but equal POSTs are not joined: two calls send two requests.
// The request is sent a second time only after the first was answered with 401, never after a
// transport failure, when the server may already have acted on it.
QCoro::Task<ApiResult> ArdentaApiClient::post(QString path, std::optional<Json> body)
{
    auto url = m_deps.trustPolicy->resolveArdentaApi(path);
    if (url.isError())
        co_return ApiResult::fail(url.error());
    auto valid = co_await ensureValidToken();
    if (valid.isError())
        co_return ApiResult::fail(valid.error());

    HttpRequest request;
    request.method = "POST";
    request.url = url.value();
    request.timeout = postTimeLimit;
    if (body)
        request.body = json::dump(*body);
    // Works on a copy, so the original request stays complete for the retry, and reads the token
    // anew on each call.
    auto withHeaders = [this](HttpRequest r) {
        r.headers = buildHeaders();
        r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json; charset=utf-8"));
        return r;
    };

    ApiResult answer = co_await send(withHeaders(request));
    if (answer.isError())
        co_return answer;
    if (answer.value().statusCode != 401)
        co_return answer.value().isSuccess() ? answer : ApiResult::fail(ApiFailure::fromStatusCode(answer.value().statusCode));

    auto renewing = tryRefreshToken();
    const RenewalOutcome renewal = co_await std::move(renewing);
    if (const std::optional<ApiFailure> failure = unrenewedFailure(renewal))
        co_return ApiResult::fail(*failure);
    ApiResult retry = co_await send(withHeaders(request));
    if (retry.isError())
        co_return retry;
    if (retry.value().statusCode == 401)
        co_return ApiResult::fail(handleAuthFailure());
    co_return retry.value().isSuccess() ? retry : ApiResult::fail(ApiFailure::fromStatusCode(retry.value().statusCode));
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::postMultipartFile(QString path, QString fileName,
                                                                          QString filePath)
{
    using Out = Result<Unit, ApiFailure>;
    auto url = m_deps.trustPolicy->resolveArdentaApi(path);
    if (url.isError())
        co_return Out::fail(url.error());
    auto valid = co_await ensureValidToken();
    if (valid.isError())
        co_return Out::fail(valid.error());

    // Without a given name the last part of the path is used: "/tmp/report.pdf" is sent as
    // "report.pdf".
    if (fileName.isEmpty())
        fileName = QFileInfo(filePath).fileName();
    const QList<MultipartFile> files{MultipartFile{"file", fileName, filePath, "application/octet-stream"}};
    // Builds the whole request anew on each call, so the second upload carries the renewed token.
    // The address and the file list are captured by value and serve both attempts.
    auto upload = [this, url = url.value(), files]() {
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = buildHeaders();
        request.timeout = uploadTimeLimit;
        request.limitCoversBody = false;
        return m_deps.http->sendMultipart(request, {}, files);
    };

    HttpResult answer = co_await upload();
    if (answer.isError())
        co_return Out::fail(ApiFailure::fromException(answer.error()));
    if (answer.value().statusCode == 401) {
        auto renewing = tryRefreshToken();
        const RenewalOutcome renewal = co_await std::move(renewing);
        // The upload is repeated only when this gives no failure; a failed or rejected renewal
        // ends the call without sending the file again.
        if (const std::optional<ApiFailure> failure = unrenewedFailure(renewal))
            co_return Out::fail(*failure);
        answer = co_await upload();
        if (answer.isError())
            co_return Out::fail(ApiFailure::fromException(answer.error()));
        if (answer.value().statusCode == 401)
            co_return Out::fail(handleAuthFailure());
    }
    if (!answer.value().isSuccess())
        co_return Out::fail(ApiFailure::fromStatusCode(answer.value().statusCode));
    co_return Out::ok({});
}

// --- Tokens and sign-in -----------------------------------------------------------------

QString ArdentaApiClient::buildTransportMessage(const QString &operation, const ApiFailure &failure) const
{
    // Turns a failure into text for the user. The typed transport cause is preferred; without one
    // the failure's own text is searched for known phrases. The order of the tests decides when
    // several match: "SSL handshake timed out" is reported as a timeout, not as a problem with the
    // secure connection.
    const std::optional<TransportError> transport =
        failure.cause() ? failure.cause()->transport : std::optional<TransportError>{};
    const QString text = transport ? transport->text : failure.toString();
    // The phrases below are in lower case, so the search runs on a lowered copy; the original text
    // is kept for the last message.
    const QString t = text.toLower();
    const QString host = apiHostName();
    const bool isTimeout = (transport && transport->type == TransportError::Type::timeout)
                           || failure.kind() == ApiFailureKind::timeout;
    if (isTimeout || t.contains(QStringLiteral("timed out")) || t.contains(QStringLiteral("future not completed")))
        return QStringLiteral("Сервер ") + operation
               + QStringLiteral(" не ответил вовремя. Интернет может работать, но текущий маршрут до ") + host
               + QStringLiteral(" недоступен. Если включен VPN или прокси, отключите его или выберите российский маршрут.");
    const bool isSocket = transport && transport->type == TransportError::Type::socket;
    if (isSocket || t.contains(QStringLiteral("failed host lookup")) || t.contains(QStringLiteral("connection refused"))
        || t.contains(QStringLiteral("network is unreachable")))
        return QStringLiteral("Не удалось подключиться к ") + host + QStringLiteral(" во время ") + operation
               + QStringLiteral(". Проверьте интернет. Если используете VPN или прокси, попробуйте отключить его или выбрать российский маршрут.");
    const bool isHandshake = transport && transport->type == TransportError::Type::handshake;
    if (isHandshake || t.contains(QStringLiteral("ssl")) || t.contains(QStringLiteral("handshake"))
        || t.contains(QStringLiteral("certificate")))
        return QStringLiteral("Ошибка защищенного соединения во время ") + operation
               + QStringLiteral(". Если используете VPN или прокси, попробуйте отключить его.");
    // Nothing matched, so the raw text is shown with the operation, in its original case.
    return QStringLiteral("Сбой сети во время ") + operation + QStringLiteral(": ") + text;
}

bool ArdentaApiClient::isSecureStorageFailure(const ApiFailure &failure)
{
    return failure.cause() && failure.cause()->text.startsWith(kStorageCause);
}

QString ArdentaApiClient::parseError(const HttpResponse &response)
{
    // The server's own message wins when the body is a JSON object with a non-empty one. Otherwise
    // the status chooses a fixed text: a 400 with an empty body gives "Неверный запрос", a 418
    // gives "Ошибка HTTP 418".
    if (auto body = json::parse(response.body); body && body->is_object()) {
        auto message = ApiErrorMsg::fromJson(*body);
        if (message.isOk() && message.value().message && !message.value().message->isEmpty())
            return *message.value().message;
    }
    switch (response.statusCode) {
    case 400:
        return QStringLiteral("Неверный запрос");
    case 401:
        return QStringLiteral("Неверный логин или пароль");
    case 403:
        return QStringLiteral("Доступ запрещён");
    case 404:
        return QStringLiteral("Ресурс не найден");
    case 500:
        return QStringLiteral("Ошибка сервера. Попробуйте позже");
    default:
        return QStringLiteral("Ошибка HTTP ") + QString::number(response.statusCode);
    }
}

QCoro::Task<Result<HttpResponse, ApiFailure>> ArdentaApiClient::runAuthRequest(QString operation, HttpRequest request)
{
    using Out = Result<HttpResponse, ApiFailure>;
    // Sends without asking for a valid token first, since these requests are the ones that produce
    // tokens; going through ensureValidToken would lead back here.
    HttpResult answer = co_await m_deps.http->send(std::move(request));
    if (answer.isError()) {
        const ApiFailure failure = ApiFailure::fromException(answer.error());
        // The message is replaced by one fit for the user while the kind is kept, so code that
        // branches on the kind still works. An answer with an error status is not a failure at
        // this point; the callers separate a refusal from other statuses.
        co_return Out::fail(ApiFailure::apiTransportException(failure.kind(), buildTransportMessage(operation, failure)));
    }
    reached(answer.value().statusCode);
    co_return Out::ok(std::move(answer).value());
}

QCoro::Task<Result<AuthTokensResponse, ApiFailure>> ArdentaApiClient::authenticate(QString login, QString password,
                                                                                   bool remember)
{
    // Only the token half of a sign-in: the generation is not moved on and no profile is loaded.
    // The refused flag is dropped here, because it serves the renewal code.
    auto requesting = requestTokens(std::move(login), std::move(password), remember);
    Attempt<AuthTokensResponse> attempt = co_await std::move(requesting);
    co_return std::move(attempt.result);
}

QCoro::Task<ArdentaApiClient::Attempt<AuthTokensResponse>> ArdentaApiClient::requestTokens(QString login,
                                                                                         QString password,
                                                                                         bool remember)
{
    using Out = Result<AuthTokensResponse, ApiFailure>;
    // Taken before the first suspension, so a sign-out while the store is being cleared or the
    // request is running is noticed below.
    const qint64 generation = m_generation;
    m_rememberMe = remember;
    // A sign-in that is not to be remembered removes the stored session before the request, so an
    // older one cannot come back at the next start. If a key cannot be removed, the sign-in stops
    // with that failure.
    if (!remember) {
        auto cleared = co_await clearStoredAuthKeys();
        if (cleared.isError())
            co_return Attempt<AuthTokensResponse>{Out::fail(cleared.error())};
    }

    HttpRequest request;
    request.method = "POST";
    request.url = authUrl(kTokenPath);
    request.headers = jsonHeaders();
    request.body = json::dump(AuthGetTokenRequest{login, password}.toJson());
    request.timeout = authTimeLimit;
    auto answer = co_await runAuthRequest(kOpSignIn, request);
    if (answer.isError())
        co_return Attempt<AuthTokensResponse>{Out::fail(answer.error())};
    // Must stay ahead of the assignments below: an answer arriving late would otherwise put its
    // tokens and credentials into a session that has since been replaced or closed.
    if (m_generation != generation)
        throw StaleSessionException();

    const HttpResponse &response = answer.value();
    if (response.statusCode == 200) {
        const auto body = json::parse(response.body);
        if (!body || !body->is_object())
            co_return Attempt<AuthTokensResponse>{Out::fail(ApiFailure::fromException(TransportError::other(
                QStringLiteral("FormatException: the token answer is not a JSON object"))))};
        auto tokens = AuthTokensResponse::fromJson(*body);
        if (tokens.isError())
            co_return Attempt<AuthTokensResponse>{Out::fail(toApiFailure(tokens.error()))};
        // A 200 alone is not enough; the parsed tokens have to pass their own validity test before
        // anything is kept.
        if (!tokens.value().isValid())
            co_return Attempt<AuthTokensResponse>{Out::fail(
                ApiFailure::authApiException(QStringLiteral("Сервер вернул некорректный ответ авторизации.")))};
        // Kept in memory even when the user is not remembered, so a silent sign-in stays possible
        // as long as the session is in memory.
        m_login = login;
        m_password = password;
        if (m_rememberMe) {
            auto saved = co_await store(ardenta_keys::login, login);
            if (saved.isOk())
                saved = co_await store(ardenta_keys::password, password);
            if (saved.isError())
                co_return Attempt<AuthTokensResponse>{Out::fail(saved.error())};
        }
        auto saved = co_await saveTokens(tokens.value());
        if (saved.isError())
            co_return Attempt<AuthTokensResponse>{Out::fail(saved.error())};
        co_return Attempt<AuthTokensResponse>{Out::ok(tokens.value())};
    }
    // The credentials refused: the one answer of the sign-in that is a rejection.
    if (response.statusCode == 400 || response.statusCode == 401)
        co_return Attempt<AuthTokensResponse>{Out::fail(ApiFailure::authApiException(parseError(response))), true};
    // Any other status, such as 503, says nothing about the credentials. The refused flag stays
    // off, and a silent sign-in counts this as failed instead of rejected.
    co_return Attempt<AuthTokensResponse>{Out::fail(ApiFailure::fromStatusCode(response.statusCode))};
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::loginAndLoadProfile(QString login, QString password,
                                                                            bool remember)
{
    // signIn also reports whether the server refused the credentials, which matters to
    // reLoginOnce; callers from outside get just the result.
    auto signingIn = signIn(std::move(login), std::move(password), remember);
    Attempt<Unit> attempt = co_await std::move(signingIn);
    co_return std::move(attempt.result);
}

QCoro::Task<ArdentaApiClient::Attempt<Unit>> ArdentaApiClient::signIn(QString login, QString password, bool remember)
{
    using Out = Result<Unit, ApiFailure>;
    // Moved on before the first suspension, so requests of the previous session are stale from
    // this moment, even if the sign-in fails later.
    ++m_generation;
    m_rememberMe = remember;
    if (!remember) {
        auto cleared = co_await clearStoredAuthKeys();
        if (cleared.isError())
            co_return Attempt<Unit>{Out::fail(cleared.error())};
    }
    auto requesting = requestTokens(login, password, remember);
    Attempt<AuthTokensResponse> tokens = co_await std::move(requesting);
    // The refused flag travels with the error, so that a renewal can tell a wrong password from a
    // network fault.
    if (tokens.result.isError())
        co_return Attempt<Unit>{Out::fail(tokens.result.error()), tokens.refused};
    // The profile list with the token just issued. It never renews the session itself: a
    // sign-in inside a renewal must not start another one.
    auto loading = loadProfiles(false);
    auto profiles = co_await std::move(loading);
    if (profiles.isError()) {
        // The token the server has just issued is refused as well.
        const bool refused = profiles.error().kind() == ApiFailureKind::unauthorized;
        co_return Attempt<Unit>{Out::fail(profiles.error()), refused};
    }
    // The credentials were accepted here, so the attempt is not marked as refused although the
    // sign-in fails.
    if (profiles.value().isEmpty())
        co_return Attempt<Unit>{Out::fail(ApiFailure::authApiException(
            QStringLiteral("Профили студента не найдены. Возможно, аккаунт не является студенческим.")))};
    const StudentProfile profile = chooseProfile(profiles.value());
    // chooseProfile falls back to the first entry when none has a usable id, so the id is tested
    // before the profile is saved.
    if (profile.studentId <= 0)
        co_return Attempt<Unit>{Out::fail(ApiFailure::authApiException(
            QStringLiteral("Не удалось определить ID студента. Попробуйте войти повторно.")))};
    auto saving = saveProfile(profile);
    Result<Unit, ApiFailure> saved = co_await std::move(saving);
    co_return Attempt<Unit>{std::move(saved)};
}

QCoro::Task<Result<QList<StudentProfile>, ApiFailure>> ArdentaApiClient::getStudentProfiles()
{
    // The variant for ordinary callers: it is joined with an equal GET in progress and may renew
    // the session.
    return loadProfiles(true);
}

// With shared set, the list is loaded by get, which may renew the token. Without it, doGet uses
// the token at hand; a sign-in or refresh needs this, because a load that asked for a renewal
// could end up waiting for the very one it is part of.
QCoro::Task<Result<QList<StudentProfile>, ApiFailure>> ArdentaApiClient::loadProfiles(bool shared)
{
    using Out = Result<QList<StudentProfile>, ApiFailure>;
    std::optional<ApiResult> fetched;
    if (shared)
        fetched = co_await get(kProfilesPath);
    else
        fetched = co_await doGet(kProfilesPath, m_generation, false);
    ApiResult answer = std::move(*fetched);
    if (answer.isError()) {
        const ApiFailure &failure = answer.error();
        // Only the text changes. The kind has to survive, because signIn looks for unauthorized to
        // recognise a refused token.
        co_return Out::fail(ApiFailure::apiTransportException(failure.kind(), buildTransportMessage(kOpProfile, failure)));
    }
    const auto body = json::parse(answer.value().body);
    if (!body)
        co_return Out::fail(ApiFailure::fromException(
            TransportError::other(QStringLiteral("FormatException: the profile list is not JSON"))));
    auto profiles = StudentProfile::listFromJson(*body);
    if (profiles.isError())
        co_return Out::fail(toApiFailure(profiles.error()));
    co_return Out::ok(QList<StudentProfile>(profiles.value().begin(), profiles.value().end()));
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::saveTokens(AuthTokensResponse tokens)
{
    using Out = Result<Unit, ApiFailure>;
    // Memory is updated first and the store afterwards, so the new token is usable even while the
    // writes are still running.
    m_accessToken = tokens.accessToken;
    // An answer without a refresh token leaves the present one in place, as clearing it would
    // force a sign-in at the next expiry. The login is treated the same way.
    if (tokens.refreshToken)
        m_refreshToken = tokens.refreshToken;
    if (tokens.login)
        m_login = tokens.login;

    const DateTime now = m_deps.scheduler->now();
    std::optional<DateTime> stated;
    if (tokens.expiresDateTime)
        stated = DateTime::tryParse(*tokens.expiresDateTime);
    // The lifetime in seconds wins over the stated date. At 12:00 an expiresIn of 3600 gives
    // 13:00. With 0 or none, the stated date is used if it parses and its year is 2001 or later;
    // failing that, 1800 seconds are assumed, which gives 12:30.
    if (tokens.expiresIn && *tokens.expiresIn >= 1)
        m_expiresAt = now.add(seconds(*tokens.expiresIn));
    else if (stated && stated->year() >= 2001)
        m_expiresAt = *stated;
    else
        m_expiresAt = now.add(seconds(1800));

    if (!m_rememberMe)
        co_return Out::ok({});
    // Each write runs only if those before it succeeded, and the first error is what the caller
    // gets. Values already written stay in the store.
    auto saved = co_await store(ardenta_keys::accessToken, m_accessToken.value_or(QString()));
    if (saved.isOk() && hasText(m_refreshToken))
        saved = co_await store(ardenta_keys::refreshToken, *m_refreshToken);
    // Written in ISO 8601 because loadStoredSession reads it back with DateTime::tryParse.
    if (saved.isOk())
        saved = co_await store(ardenta_keys::expiresAt, m_expiresAt->toIso8601String());
    if (saved.isOk() && hasText(m_login))
        saved = co_await store(ardenta_keys::login, *m_login);
    co_return saved;
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::saveProfile(StudentProfile profile)
{
    using Out = Result<Unit, ApiFailure>;
    // Ids below 1 are held as absent, so the rest of the class can test the optional alone.
    m_studentId = profile.studentId >= 1 ? std::optional<qint64>(profile.studentId) : std::nullopt;
    m_personId = profile.personId >= 1 ? std::optional<qint64>(profile.personId) : std::nullopt;
    m_userGroup = profile.group;
    // Without a student id nothing is written, as the other values describe that student.
    if (!m_rememberMe || !m_studentId)
        co_return Out::ok({});
    auto saved = co_await store(ardenta_keys::studentId, QString::number(*m_studentId));
    // (No co_await inside ?: — g++ 12 miscompiles it.)
    if (saved.isOk()) {
        // A missing person id is removed from the store, not skipped; otherwise the id of an
        // earlier profile would be read back next to the new student. The group below follows the
        // same rule.
        if (m_personId)
            saved = co_await store(ardenta_keys::personId, QString::number(*m_personId));
        else
            saved = co_await unstore(ardenta_keys::personId);
    }
    if (saved.isOk()) {
        if (hasText(m_userGroup))
            saved = co_await store(ardenta_keys::userGroup, *m_userGroup);
        else
            saved = co_await unstore(ardenta_keys::userGroup);
    }
    co_return saved;
}

// Fills in the ids when a session has a token but no complete profile. A failed load, an empty
// list, an unusable id, a failed write and a stale session all come out as false, and the caller
// decides whether that matters.
QCoro::Task<bool> ArdentaApiClient::hydrateProfileIds()
{
    try {
        auto profiles = co_await loadProfiles(false);
        if (profiles.isError() || profiles.value().isEmpty())
            co_return false;
        const StudentProfile profile = chooseProfile(profiles.value());
        if (profile.studentId < 1)
            co_return false;
        auto saved = co_await saveProfile(profile);
        co_return saved.isOk();
    } catch (const StaleSessionException &) {
        co_return false;
    }
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::loadStoredSession(bool preserveMemoryWhenEmpty)
{
    using Out = Result<Unit, ApiFailure>;
    // One read supplies all fields, and a failed read returns before any of them is touched, so
    // memory is not left half replaced.
    auto all = co_await m_deps.secureStore->readAll();
    if (all.isError())
        co_return Out::fail(storageFailure(all.error()));
    const QMap<QString, QString> &stored = all.value();
    auto value = [&stored](const QString &key) -> std::optional<QString> {
        const auto it = stored.find(key);
        if (it == stored.end())
            return std::nullopt;
        return *it;
    };
    // With the flag set, a stored value replaces memory only if it has text; otherwise memory
    // becomes what the store holds. Given a token "A" in memory and an empty store, true keeps "A"
    // and false clears it.
    auto take = [preserveMemoryWhenEmpty](std::optional<QString> &field, const std::optional<QString> &storedValue) {
        if (!preserveMemoryWhenEmpty || hasText(storedValue))
            field = storedValue;
    };
    take(m_accessToken, value(ardenta_keys::accessToken));
    take(m_refreshToken, value(ardenta_keys::refreshToken));
    take(m_login, value(ardenta_keys::login));
    take(m_password, value(ardenta_keys::password));
    take(m_userGroup, value(ardenta_keys::userGroup));

    const auto expires = value(ardenta_keys::expiresAt);
    // Not governed by the flag: a stored expiry that is missing or unreadable leaves the field
    // empty, and isTokenExpired then answers true.
    m_expiresAt = expires ? DateTime::tryParse(*expires) : std::nullopt;

    const auto student = positiveId(value(ardenta_keys::studentId));
    const auto person = positiveId(value(ardenta_keys::personId));
    if (!preserveMemoryWhenEmpty || student)
        m_studentId = student;
    if (!preserveMemoryWhenEmpty || person)
        m_personId = person;

    // Whether the user is remembered is not stored itself but derived: either token is enough, or
    // login and password together. A login alone does not count.
    const bool remembered = hasText(value(ardenta_keys::accessToken)) || hasText(value(ardenta_keys::refreshToken))
                            || (hasText(value(ardenta_keys::login)) && hasText(value(ardenta_keys::password)));
    if (!preserveMemoryWhenEmpty || remembered)
        m_rememberMe = remembered;
    co_return Out::ok({});
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::ensureValidToken()
{
    using Out = Result<Unit, ApiFailure>;
    // Memory without a token may just mean that the store has not been read yet, so it is read
    // before deciding that a sign-in is needed.
    if (!hasText(m_accessToken)) {
        auto loaded = co_await loadStoredSession(true);
        if (loaded.isError())
            co_return loaded;
    }
    // With a token in memory or from the store, an unexpired one is accepted without any request
    // and an expired one is refreshed. With none, there is nothing to refresh, and the saved
    // credentials are tried directly.
    RenewalOutcome outcome;
    if (hasText(m_accessToken)) {
        if (!isTokenExpired())
            co_return Out::ok({});
        outcome = co_await tryRefreshToken();
    } else {
        outcome = co_await performSilentReLogin();
    }
    if (outcome.renewal == Renewal::renewed)
        co_return Out::ok({});
    // Even a rejected renewal is reported as a network failure here and does not go through
    // handleAuthFailure, so the user is not signed out before the request itself was sent. A more
    // exact reason left in m_lastError replaces the general text.
    co_return Out::fail(ApiFailure::apiTransportException(ApiFailureKind::network,
                                                          hasText(m_lastError) ? *m_lastError : kSessionNotRestored));
}

QCoro::Task<ArdentaApiClient::RenewalOutcome> ArdentaApiClient::tryRefreshToken()
{
    // Concurrent 401s of one generation share one refresh (and at most one re-login).
    const qint64 generation = m_generation;
    // The shared task goes into a local first: g++ 12 may destroy temporaries of a
    // co_await operand twice.
    auto shared = m_renewals.join(generation, [this, generation]() { return refreshOnce(generation); });
    // Everyone who joined gets the same outcome, including the generation in which the renewal
    // ended; a caller compares that with m_generation once it resumes.
    RenewalOutcome outcome = co_await shared;
    co_return outcome;
}

// Tries the refresh token first. Success ends here; every other course that is not stale goes on
// to the silent sign-in. refreshFailure stays empty in two cases, when there is no refresh token
// and when the server answered 400 or 401, and that difference decides below whether the session
// may be called over.
QCoro::Task<ArdentaApiClient::RenewalOutcome> ArdentaApiClient::refreshOnce(qint64 generation)
{
    // Why the refresh failed when the server did not refuse the refresh token itself.
    std::optional<ApiFailure> refreshFailure;
    if (hasText(m_refreshToken)) {
        HttpRequest request;
        request.method = "POST";
        request.url = authUrl(kRefreshPath);
        request.headers = jsonHeaders();
        request.body = json::dump(AuthRefreshTokenRequest{*m_refreshToken}.toJson());
        request.timeout = authTimeLimit;
        auto sending = runAuthRequest(kOpRefresh, request);
        auto answer = co_await std::move(sending);
        // A sign-out or sign-in during the request makes the answer worthless, so this comes
        // before its tokens can be saved.
        if (m_generation != generation)
            throw StaleSessionException();
        if (answer.isError()) {
            refreshFailure = answer.error();
        } else if (answer.value().statusCode == 200) {
            const auto body = json::parse(answer.value().body);
            const auto tokens = body && body->is_object()
                                    ? std::optional(AuthTokensResponse::fromJson(*body))
                                    : std::nullopt;
            if (tokens && tokens->isOk() && tokens->value().isValid()) {
                auto saving = saveTokens(tokens->value());
                auto saved = co_await std::move(saving);
                if (saved.isOk()) {
                    // The token is already renewed, so a failed profile load does not undo it, and
                    // its result is dropped.
                    if (!m_studentId || !m_personId)
                        (void)co_await hydrateProfileIds();
                    co_return RenewalOutcome{Renewal::renewed, std::nullopt, m_generation};
                }
                // Tokens that could not be stored count as a failed refresh, and the silent
                // sign-in is tried next.
                refreshFailure = saved.error();
            } else {
                refreshFailure = ApiFailure::fromException(TransportError::other(
                    QStringLiteral("FormatException: the refresh answer holds no token")));
            }
        } else if (answer.value().statusCode != 400 && answer.value().statusCode != 401) {
            refreshFailure = ApiFailure::fromStatusCode(answer.value().statusCode);
        }
    }
    // Needed a second time because saving the tokens suspends too.
    if (m_generation != generation)
        throw StaleSessionException();
    auto reLogging = performSilentReLogin();
    // An example of the rule below: the refresh timed out and no credentials are saved. The silent
    // sign-in reports rejected, which is turned into failed with the timeout as its reason, so the
    // user stays signed in. Had the refresh been answered with 401, rejected would stand.
    RenewalOutcome relogin = co_await std::move(reLogging);
    // Nothing stored to sign in with, but the refresh token was never refused: the refresh
    // only failed, and the session is not over.
    if (relogin.renewal == Renewal::rejected && refreshFailure && !hasSavedCredentials())
        relogin = RenewalOutcome{Renewal::failed, refreshFailure};
    // Set last, after the replacement above, which carries no generation of its own. The sign-in
    // attempt may have moved the number from 4 to 5, and doGet needs the 5 to see that nothing
    // else changed since.
    relogin.generation = m_generation;
    co_return relogin;
}

QCoro::Task<ArdentaApiClient::RenewalOutcome> ArdentaApiClient::performSilentReLogin()
{
    // Callers of one generation share one attempt; the attempt itself starts the next
    // generation, so a generation signs in silently at most once.
    const qint64 generation = m_generation;
    auto shared = m_reLogins.join(generation, [this]() { return reLoginOnce(); });
    RenewalOutcome outcome = co_await shared;
    co_return outcome;
}

QCoro::Task<ArdentaApiClient::RenewalOutcome> ArdentaApiClient::reLoginOnce()
{
    // Credentials in memory are preferred; the store is read if either is missing.
    if (!hasText(m_login) || !hasText(m_password)) {
        auto loading = loadStoredSession(true);
        auto loaded = co_await std::move(loading);
        // An unreadable store does not prove that no credentials exist, so this is a failure and
        // not a rejection, and the session is not ended for it.
        if (loaded.isError())
            co_return RenewalOutcome{Renewal::failed, loaded.error(), m_generation};
    }
    if (!hasText(m_login) || !hasText(m_password)) {
        // An earlier message is kept, as it names the first cause; the general one fills the gap.
        if (!hasText(m_lastError))
            m_lastError = kNoSavedCredentials;
        co_return RenewalOutcome{Renewal::rejected, std::nullopt, m_generation};
    }
    // signIn takes both strings by value, so a sign-out that resets the members while it is
    // suspended does not affect its copies. The present remember choice is passed on unchanged.
    auto signingIn = signIn(*m_login, *m_password, m_rememberMe);
    const Attempt<Unit> attempt = co_await std::move(signingIn);
    if (attempt.result.isOk())
        co_return RenewalOutcome{Renewal::renewed, std::nullopt, m_generation};
    const ApiFailure &failure = attempt.result.error();
    // Keeps the text of a transport failure, because ensureValidToken shows m_lastError in place
    // of its general message.
    if (failure.isApiTransportException())
        m_lastError = failure.message();
    // Refused means the server turned down the credentials or the token it had just issued. Other
    // errors, such as a 503 or a failed write, leave open whether the credentials are good and
    // come out as failed.
    if (attempt.refused)
        co_return RenewalOutcome{Renewal::rejected, std::nullopt, m_generation};
    co_return RenewalOutcome{Renewal::failed, failure, m_generation};
}

// --- Session restore and readiness ------------------------------------------------------

QCoro::Task<bool> ArdentaApiClient::restoreSession()
{
    try {
        // Cleared first, because the steps below set a message only where none is present; an old
        // one would hide the reason of this attempt.
        m_lastError.reset();
        // Memory is replaced by the content of the store, including its gaps, so nothing of an
        // earlier session is mixed in.
        auto loaded = co_await loadStoredSession(false);
        if (loaded.isError())
            co_return false;
        if (hasText(m_accessToken)) {
            if (isTokenExpired()) {
                const RenewalOutcome refreshed = co_await tryRefreshToken();
                if (refreshed.renewal != Renewal::renewed) {
                    if (!hasText(m_lastError))
                        m_lastError = QStringLiteral("Не удалось восстановить сессию. Войдите снова.");
                    co_return false;
                }
            }
            // The student id is required: if the profile cannot be loaded, a silent sign-in is the
            // last resort. A missing person id alone is fetched without regard to the result, and
            // the session still counts as restored.
            if (!m_studentId) {
                if (!co_await hydrateProfileIds()) {
                    if (!hasText(m_lastError))
                        m_lastError = QStringLiteral("Не удалось восстановить профиль пользователя. Войдите снова.");
                    co_return (co_await performSilentReLogin()).renewal == Renewal::renewed;
                }
            } else if (!m_personId) {
                (void)co_await hydrateProfileIds();
            }
            co_return true;
        }
        // No token was stored, but a saved login and password can still open a new session.
        if ((co_await performSilentReLogin()).renewal == Renewal::renewed)
            co_return true;
        if (!hasText(m_lastError))
            m_lastError = QStringLiteral("Сохраненная сессия не найдена. Войдите снова.");
        co_return false;
    } catch (...) {
        // Everything thrown ends here, StaleSessionException included, so the caller sees false
        // and not an exception.
        async::reportCaughtFailure(QStringLiteral("restoring the saved session"));
        co_return false;
    }
}

// Resembles restoreSession but is meant for a running session: values in memory survive an empty
// store, the store is read only if the token or student id is missing, and this method sets no
// message of its own.
QCoro::Task<bool> ArdentaApiClient::ensureSessionReady()
{
    try {
        if (!hasText(m_accessToken) || !m_studentId) {
            auto loaded = co_await loadStoredSession(true);
            if (loaded.isError())
                co_return false;
        }
        if (!hasText(m_accessToken))
            co_return (co_await performSilentReLogin()).renewal == Renewal::renewed;
        if (isTokenExpired() && (co_await tryRefreshToken()).renewal != Renewal::renewed)
            co_return false;
        if (!m_studentId && !co_await hydrateProfileIds())
            co_return (co_await performSilentReLogin()).renewal == Renewal::renewed;
        // The session is ready only with a positive student id; a valid token alone is not enough.
        co_return m_studentId.value_or(0) > 0;
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("checking the session"));
        co_return false;
    }
}

QCoro::Task<std::optional<qint64>> ArdentaApiClient::getStudentIdForRequest()
{
    // The quick way needs no suspension. Expiry is not looked at here, since get and post check
    // the token themselves before sending.
    if (hasText(m_accessToken) && m_studentId.value_or(0) > 0)
        co_return m_studentId;
    if (co_await ensureSessionReady())
        co_return m_studentId;
    co_return std::nullopt;
}

QCoro::Task<bool> ArdentaApiClient::ensureCredentialsLoaded()
{
    // A failed load is ignored because the second test answers false in that case too.
    if (hasSavedCredentials())
        co_return true;
    (void)co_await loadStoredSession(true);
    co_return hasSavedCredentials();
}

QCoro::Task<bool> ArdentaApiClient::hasStoredAuthState()
{
    // Looks into the store without changing the session in memory. An unreadable store answers
    // false, the same as an empty one.
    auto all = co_await m_deps.secureStore->readAll();
    if (all.isError())
        co_return false;
    const QMap<QString, QString> &stored = all.value();
    auto set = [&stored](const QString &key) { return !stored.value(key).isEmpty(); };
    co_return set(ardenta_keys::accessToken) || set(ardenta_keys::refreshToken)
        || (set(ardenta_keys::login) && set(ardenta_keys::password));
}

QCoro::Task<std::optional<qint64>> ArdentaApiClient::loadStoredStudentId()
{
    // Has a side effect: the session in memory is replaced by the stored one, so a session that
    // was not remembered is lost by this call. The id is given out only if the store also holds a
    // token or complete credentials.
    auto loaded = co_await loadStoredSession(false);
    if (loaded.isError() || !m_rememberMe || m_studentId.value_or(0) < 1)
        co_return std::nullopt;
    co_return m_studentId;
}

void ArdentaApiClient::clearRuntimeSession()
{
    // Moving the generation on is what makes requests still in progress stale, so their late
    // answers do not bring the cleared values back. m_lastError is left as it is.
    ++m_generation;
    m_accessToken.reset();
    m_refreshToken.reset();
    m_expiresAt.reset();
    m_studentId.reset();
    m_personId.reset();
    m_login.reset();
    m_password.reset();
    m_userGroup.reset();
    m_rememberMe = false;
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::clearStoredSession()
{
    return clearStoredAuthKeys();
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::logout()
{
    // Memory goes first and without suspension: the session is over for this process even when a
    // key cannot be removed from the store afterwards.
    clearRuntimeSession();
    return clearStoredSession();
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::clearStoredAuthKeys()
{
    // Every key is tried even when one cannot be removed, so a locked entry does not
    // leave the password or the tokens behind; the first failure is reported.
    std::optional<Result<Unit, ApiFailure>> firstFailure;
    for (const QString &key : ardenta_keys::all()) {
        auto removed = co_await unstore(key);
        if (removed.isError() && !firstFailure)
            firstFailure = std::move(removed);
    }
    if (firstFailure)
        co_return std::move(*firstFailure);
    // The note is reset only after every key is gone. After a failed removal it stays as it was,
    // and a start that reads it still looks into the keychain.
    if (m_deps.prefs)
        (void)co_await m_deps.prefs->setBool(ardenta_keys::keychainInUse, false);
    co_return Result<Unit, ApiFailure>::ok({});
}

std::optional<bool> ArdentaApiClient::keychainInUse() const
{
    // Three answers are possible: true, false, or nullopt when nothing is known, which is the case
    // without preferences.
    return m_deps.prefs ? m_deps.prefs->getBool(ardenta_keys::keychainInUse) : std::nullopt;
}

QCoro::Task<> ArdentaApiClient::noteKeychainUnused()
{
    // Writes only when there is no note yet, so a true set by store() is not overwritten.
    if (m_deps.prefs && !m_deps.prefs->contains(ardenta_keys::keychainInUse))
        (void)co_await m_deps.prefs->setBool(ardenta_keys::keychainInUse, false);
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::store(QString key, QString value)
{
    // The note comes first: a start that reads it never skips a keychain that holds a
    // session. A note that cannot be written leaves the sign-in as it is.
    if (m_deps.prefs && m_deps.prefs->getBool(ardenta_keys::keychainInUse) != true)
        (void)co_await m_deps.prefs->setBool(ardenta_keys::keychainInUse, true);
    // Reached even if the note could not be written, since the result of that write is dropped;
    // only the secure store decides the outcome.
    auto written = co_await m_deps.secureStore->write(key, value);
    if (written.isError())
        co_return Result<Unit, ApiFailure>::fail(storageFailure(written.error()));
    co_return Result<Unit, ApiFailure>::ok({});
}

QCoro::Task<Result<Unit, ApiFailure>> ArdentaApiClient::unstore(QString key)
{
    auto removed = co_await m_deps.secureStore->remove(key);
    if (removed.isError())
        co_return Result<Unit, ApiFailure>::fail(storageFailure(removed.error()));
    co_return Result<Unit, ApiFailure>::ok({});
}

// --- Providers --------------------------------------------------------------------------

namespace {

// Stands in until the application hands over the engine's keychain: refuses everything.
class UnavailableSecureStore final : public SecureStore {
public:
    // Answers with an error and not with an empty value, so loadStoredSession reports a failed
    // read. An empty answer would look like a user without a saved session.
    QCoro::Task<SecureStoreResult<std::optional<QString>>> read(QString) override
    {
        co_return SecureStoreResult<std::optional<QString>>::fail(error());
    }
    QCoro::Task<SecureStoreResult<>> write(QString, QString) override { co_return SecureStoreResult<>::fail(error()); }
    QCoro::Task<SecureStoreResult<>> remove(QString) override { co_return SecureStoreResult<>::fail(error()); }
    QCoro::Task<SecureStoreResult<bool>> containsKey(QString) override
    {
        co_return SecureStoreResult<bool>::fail(error());
    }
    QCoro::Task<SecureStoreResult<QMap<QString, QString>>> readAll() override
    {
        co_return SecureStoreResult<QMap<QString, QString>>::fail(error());
    }
    QCoro::Task<SecureStoreResult<>> removeAll() override { co_return SecureStoreResult<>::fail(error()); }

private:
    static SecureStoreError error() { return SecureStoreError{QStringLiteral("no secure storage is available")}; }
};

} // namespace

// The default refuses all access, so this provider has to be overridden before a session can be
// remembered or restored.
const state::Provider<SecureStore> secureStoreProvider{
    QStringLiteral("secureStoreProvider"),
    [](state::ProviderContainer &) -> std::shared_ptr<SecureStore> { return std::make_shared<UnavailableSecureStore>(); },
};

const state::Provider<ArdentaApiClient> ardentaApiClientProvider{
    QStringLiteral("ardentaApiClientProvider"),
    [](state::ProviderContainer &c) {
        ArdentaApiClient::Dependencies deps;
        deps.http = c.read(httpClientProvider);
        deps.secureStore = c.read(secureStoreProvider);
        deps.trustPolicy = c.read(trustedUriPolicyProvider);
        deps.reachability = c.read(serverReachabilityProvider);
        deps.scheduler = c.read(schedulerProvider);
        deps.endpoints = *c.read(serviceEndpointsProvider);
        // The preferences are optional: without an override the field stays empty, and the client
        // tests it before each use. reachability is tested as well, while the scheduler, HTTP
        // client, store and policy are used unchecked and must be present.
        if (c.hasOverride(sharedPrefsProvider))
            deps.prefs = c.read(sharedPrefsProvider);
        return std::make_shared<ArdentaApiClient>(std::move(deps));
    },
};

} // namespace kelmor
