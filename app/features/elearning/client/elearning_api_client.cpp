// The Moodle client's construction, token and transport.

#include "features/elearning/client/elearning_api_client.h"

#include "core/async/stale_session_exception.h"
#include "core/config/preferences.h"
#include "core/logging/log.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/http_client.h"
#include "core/json/json_reader.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/network/trusted_uri_policy.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/time/scheduler.h"
#include "features/elearning/client/moodle_values.h"

#include <QStringDecoder>

namespace kelmor {

namespace {

const QString kTokenPath = QStringLiteral("/login/token.php");
const QString kRestPath = QStringLiteral("/webservice/rest/server.php");
const QString kService = QStringLiteral("moodle_mobile_app");

const QString kUnexpectedAuthReply = QStringLiteral("Moodle вернул неожиданный ответ авторизации.");
const QString kAuthRejected = QStringLiteral("Moodle отклонил данные авторизации.");
const QString kUnexpectedReplyFormat = QStringLiteral("Moodle вернул неожиданный формат ответа.");
const QString kMoodleApiError = QStringLiteral("Ошибка Moodle API.");

ApiFailure contractFailure(QString message, QString cause = {})
{
    // The cause stays absent, rather than present and empty, when the caller gives none.
    std::optional<FailureCause> why;
    if (!cause.isEmpty())
        why = FailureCause{std::move(cause), std::nullopt};
    return ApiFailure(ApiFailureKind::contract, std::move(message), std::nullopt, std::move(why));
}

// A reply that is not JSON at all: the generic contract failure.
ApiFailure notJson()
{
    return contractFailure(failure_messages::contract(), QStringLiteral("FormatException: the reply is not JSON"));
}

// The reply's text in the charset its Content-Type declares; UTF-8 when it declares none
// or one this platform cannot decode (JSON is UTF-8 unless a server says otherwise).
QString decodeBody(const HttpResponse &response)
{
    QByteArray charset;
    const QList<QByteArray> parts = response.header("Content-Type").split(';');
    // Part 0 is the media type, so the search starts at 1. For `text/html; charset="windows-1251"`
    // the part is trimmed, the 8 characters of "charset=" are cut off and then the surrounding
    // quotes, which leaves windows-1251. If the parameter is repeated, the last one counts.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        if (part.toLower().startsWith("charset=")) {
            charset = part.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(response.body);
    }
    return QString::fromUtf8(response.body);
}

HttpRequest formPost(QUrl url, const FormFields &fields, Duration limit)
{
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                       {"Accept", "application/json"}};
    request.body = encodeFormBody(fields);
    request.timeout = limit;
    return request;
}

MoodleFailure secureStoreFailure(const SecureStoreError &error)
{
    return MoodleFailure::plain(QStringLiteral("SecureStoreError"), error.message);
}

// The three preferences that go whenever the token is stored or cleared, in this order.
QCoro::Task<MoodleResult<Unit>> removeTokenPreferences(std::shared_ptr<Preferences> preferences)
{
    // Stops at the first key that cannot be removed, and the keys after it stay in place.
    for (const QString &key : {moodle_keys::wsToken, moodle_keys::contextId, moodle_keys::userId}) {
        QCoro::Task<PreferencesWrite> removing = preferences->remove(key);
        const PreferencesWrite removed = co_await std::move(removing);
        if (removed.isError())
            co_return MoodleResult<Unit>::fail(
                MoodleFailure::plain(QStringLiteral("PreferencesError"), removed.error().message));
    }
    co_return MoodleResult<Unit>::ok({});
}

// The secure store goes first. When it fails, the preferences are left untouched and that failure
// is returned.
QCoro::Task<MoodleResult<Unit>> deleteStoredToken(std::shared_ptr<SecureStore> secureStore,
                                                  std::shared_ptr<Preferences> preferences)
{
    QCoro::Task<SecureStoreResult<>> deleting = secureStore->remove(moodle_keys::wsToken);
    const SecureStoreResult<> deleted = co_await std::move(deleting);
    if (deleted.isError())
        co_return MoodleResult<Unit>::fail(secureStoreFailure(deleted.error()));
    QCoro::Task<MoodleResult<Unit>> removing = removeTokenPreferences(std::move(preferences));
    co_return co_await std::move(removing);
}

// Loads the token kept from an earlier run. Never fails: a storage that cannot be read
// leaves the client without a stored token, and the next call fetches a new one.
QCoro::Task<> initializeStoredToken(ElearningApiClient::Dependencies deps, std::function<void(QString)> keep)
{
    // Read before anything is awaited or removed, as this preference is the only other place an
    // earlier token can come from. The dependencies are held by value, so the stores outlive a
    // client destroyed during the load.
    const QString legacy = deps.preferences->getString(moodle_keys::wsToken).value_or(QString());
    // Without "remember me" both stores are emptied and keep() is not called, so the client starts
    // with no token. A failed clearing is only logged, since nobody receives a result from here.
    if (!deps.universityClient->rememberMe()) {
        QCoro::Task<MoodleResult<Unit>> clearing = deleteStoredToken(deps.secureStore, deps.preferences);
        const MoodleResult<Unit> cleared = co_await std::move(clearing);
        if (cleared.isError())
            qCWarning(lcElearning).noquote() << "stored token not cleared:" << cleared.error().toString();
        co_return;
    }
    QCoro::Task<SecureStoreResult<std::optional<QString>>> reading = deps.secureStore->read(moodle_keys::wsToken);
    const SecureStoreResult<std::optional<QString>> stored = co_await std::move(reading);
    QString token;
    if (stored.isOk())
        token = stored.value().value_or(QString());
    else
        qCWarning(lcElearning).noquote() << "stored token not readable:" << stored.error().message;
    // The token in the secure store wins; the one from the preferences is used only when the store
    // gave nothing. It is used in this run even if writing it to the secure store fails.
    if (token.isEmpty() && !legacy.isEmpty()) {
        QCoro::Task<SecureStoreResult<>> writing = deps.secureStore->write(moodle_keys::wsToken, legacy);
        const SecureStoreResult<> written = co_await std::move(writing);
        if (written.isError())
            qCWarning(lcElearning).noquote() << "legacy token not moved:" << written.error().message;
        token = legacy;
    }
    QCoro::Task<PreferencesWrite> removing = deps.preferences->remove(moodle_keys::wsToken);
    const PreferencesWrite removed = co_await std::move(removing);
    if (removed.isError())
        qCWarning(lcElearning).noquote() << "legacy token not removed:" << removed.error().message;
    // An empty text is not handed over, so m_wsToken remains unset.
    if (!token.isEmpty())
        keep(token);
}

QCoro::Task<MoodleResult<Json>> staleCall()
{
    // The co_return below is never reached, but it makes this function a coroutine. The exception
    // therefore travels in the task and is thrown where the call is awaited; without it a plain
    // function would throw as soon as the transport is called.
    throw StaleSessionException::instance();
    co_return MoodleResult<Json>::ok(Json::object());
}

// Clears the shared token fetch once it ends, unless another one has taken its place.
QCoro::Task<> forgetTokenFetchWhenDone(async::SharedTask<ElearningApiClient::TokenResult> fetch,
                                       std::function<void()> forget)
{
    // A failure of the fetch belongs to the callers that await its result. Here it is swallowed so
    // that forget() runs however the fetch ended; otherwise a failed fetch would stay registered
    // and be handed to later callers.
    try {
        co_await fetch;
    } catch (...) {
    }
    forget();
}

} // namespace

// --- Owner check ------------------------------------------------------------------------

void ElearningApiClient::OwnerCheck::ensure() const
{
    if (!isCurrent())
        throw StaleSessionException::instance();
}

// Current means that the client still exists, that clearSession() has not raised its generation
// since the check was made, and that the session scope still accepts the snapshot. Without a
// snapshot the generation alone decides. m_scope is reached only with a snapshot, and
// currentSnapshot() gives one only when there is a scope.
bool ElearningApiClient::OwnerCheck::isCurrent() const
{
    if (!m_client || m_client->m_generation != m_generation)
        return false;
    return !m_snapshot || m_scope->isCurrent(*m_snapshot);
}

// --- Construction -----------------------------------------------------------------------

ElearningApiClient::ElearningApiClient(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    // Cache writes carry snapshots taken from sessionScope, so the metadata store has to work with
    // that same scope.
    Q_ASSERT(!m_deps.metadataStore || m_deps.metadataStore->scope() == m_deps.sessionScope);
    QPointer<ElearningApiClient> self(this);
    // The load starts with the client and is shared, so every call can wait for the same one. The
    // callback holds a QPointer because the load may finish after the client is destroyed.
    m_storedTokenInitialization = async::SharedTask<void>::start(initializeStoredToken(m_deps, [self](QString token) {
        if (self)
            self->m_wsToken = std::move(token);
    }));
}

ElearningApiClient::~ElearningApiClient() = default;

QCoro::Task<> ElearningApiClient::waitForStoredToken() const
{
    return m_storedTokenInitialization.join();
}

// With no metadata store or no scope there is no session to tie cached data to. Calls then run
// without a snapshot, and postMoodleFunction skips caching of what it observes.
std::optional<SessionSnapshot> ElearningApiClient::currentSnapshot() const
{
    if (!m_deps.metadataStore || !m_deps.sessionScope)
        return std::nullopt;
    return m_deps.sessionScope->currentSnapshot();
}

ElearningApiClient::OwnerCheck ElearningApiClient::ownerCheck() const
{
    OwnerCheck check;
    check.m_client = this;
    check.m_generation = m_generation;
    check.m_scope = m_deps.sessionScope;
    check.m_snapshot = currentSnapshot();
    return check;
}

DateTime ElearningApiClient::now() const
{
    // The scheduler's clock comes first, so time follows the scheduler wherever one is supplied;
    // the system clock is the fallback.
    if (m_deps.scheduler)
        return m_deps.scheduler->now();
    return SystemClock().now();
}

QUrl ElearningApiClient::endpoint(const QString &path) const
{
    QUrl url = m_deps.endpoints.moodle;
    // setPath() replaces the whole path, so a path in the configured Moodle address is not kept.
    url.setPath(path);
    return url;
}

// --- Token ------------------------------------------------------------------------------

QCoro::Task<ElearningApiClient::TokenResult> ElearningApiClient::fetchWsTokenSilently()
{
    // Callers that need a token at the same time share one login request. The first starts it and
    // the others join it further down.
    if (!m_pendingTokenFetch) {
        const quint64 fetch = ++m_tokenFetches;
        auto shared = async::SharedTask<TokenResult>::start(doFetchWsTokenSilently(m_generation));
        // Only a fetch that is still running is kept for others to join. It is registered before
        // the clean-up is started, so the clean-up cannot run ahead of the registration.
        if (!shared.isDone()) {
            m_pendingTokenFetch = shared;
            QPointer<ElearningApiClient> self(this);
            forgetTokenFetchWhenDone(shared, [self, fetch]() {
                // The number tells whether this fetch is still the latest. If clearSession() drops
                // fetch 1 and a new call starts fetch 2, the end of fetch 1 finds 2 in
                // m_tokenFetches and leaves the registration of fetch 2 alone.
                if (self && self->m_tokenFetches == fetch)
                    self->m_pendingTokenFetch.reset();
            });
        }
        // `shared` is a local, and no member is touched after the wait, so the client may
        // disappear meanwhile.
        TokenResult result = co_await shared;
        co_return result;
    }
    // A copy, because the member may be reset while this caller is waiting.
    const async::SharedTask<TokenResult> running = *m_pendingTokenFetch;
    TokenResult result = co_await running;
    co_return result;
}

QCoro::Task<ElearningApiClient::TokenResult> ElearningApiClient::doFetchWsTokenSilently(qint64 generation)
{
    QPointer<ElearningApiClient> self(this);
    // Taken out of m_deps before the first wait: these objects must stay alive even if the client
    // is destroyed while the coroutine is suspended.
    const std::shared_ptr<ArdentaApiClient> university = m_deps.universityClient;
    const std::shared_ptr<HttpClient> http = m_deps.http;
    QCoro::Task<> initialized = waitForStoredToken();
    co_await std::move(initialized);
    QCoro::Task<bool> loading = university->ensureCredentialsLoaded();
    co_await std::move(loading);
    const QString login = university->login().value_or(QString());
    const QString password = university->password().value_or(QString());
    // Missing credentials are not an error here but a success without a token, which
    // postMoodleFunction turns into its "no token" failure. The test of `self` also covers the
    // member accesses up to the next wait.
    if (!self || login.isEmpty() || password.isEmpty())
        co_return TokenResult::ok(std::nullopt);

    try {
        const QUrl url = endpoint(kTokenPath);
        // The policy is asked before the login and password are put into a request, so a refused
        // address never receives them.
        if (!m_deps.trustPolicy->trustedMoodleFile(url.toString()))
            co_return TokenResult::fail(TrustedUriPolicy::untrustedAddress());
        const HttpRequest request = formPost(
            url, {{QStringLiteral("username"), login}, {QStringLiteral("password"), password}, {QStringLiteral("service"), kService}},
            tokenTimeLimit);
        QCoro::Task<HttpResult> sending = http->send(request);
        const HttpResult answer = co_await std::move(sending);
        if (answer.isError())
            co_return TokenResult::fail(ApiFailure::fromException(answer.error()));
        const HttpResponse &response = answer.value();
        if (response.statusCode != 200)
            co_return TokenResult::fail(ApiFailure::fromStatusCode(response.statusCode));
        const std::optional<Json> body = json::parse(decodeBody(response));
        if (!body)
            co_return TokenResult::fail(notJson());
        if (!body->is_object())
            co_return TokenResult::fail(contractFailure(kUnexpectedAuthReply));
        const auto token = body->find("token");
        // A reply without a token has two meanings: with an "error" member Moodle refused the
        // credentials, and the failure is unauthorized; without one the reply has an unknown
        // shape, and the failure is contract.
        if (token == body->end()) {
            if (body->contains("error"))
                co_return TokenResult::fail(ApiFailure(ApiFailureKind::unauthorized, kAuthRejected));
            co_return TokenResult::fail(contractFailure(kUnexpectedAuthReply));
        }
        if (!token->is_string())
            co_return TokenResult::fail(contractFailure(
                failure_messages::contract(), QStringLiteral("TypeError: token: expected string, got ") + json::kindName(*token)));
        const QString fetched = json::toQString(token->get_ref<const std::string &>());
        // The session may have been cleared while the login request ran. Its token belongs to the
        // earlier session, so it is neither stored nor returned. `self` has to be tested first,
        // because m_generation is read through the client.
        if (!self || m_generation != generation)
            co_return TokenResult::ok(std::nullopt);
        QCoro::Task<MoodleResult<Unit>> storing = storeWsToken(fetched);
        const MoodleResult<Unit> stored = co_await std::move(storing);
        if (stored.isError())
            co_return TokenResult::fail(stored.error().toApiFailure());
        co_return TokenResult::ok(fetched);
    } catch (...) {
        co_return TokenResult::fail(ApiFailure::fromException(std::current_exception()));
    }
}

QCoro::Task<MoodleResult<Unit>> ElearningApiClient::storeWsToken(QString token)
{
    QPointer<ElearningApiClient> self(this);
    m_identityMarker.reset();
    // A different token may mean a different user, so the remembered site information and the
    // cached identity are dropped before the token is taken over. An unset m_wsToken differs from
    // any token, so the first token of a run, or one fetched after an "invalidtoken" reply, passes
    // through here too. If the identity cannot be reset, the old token stays.
    if (token != m_wsToken) {
        m_siteInfoFuture.reset();
        QCoro::Task<MoodleResult<Unit>> resetting =
            cacheReadMetadata(QStringLiteral("identity"), Json::object(), currentSnapshot());
        const MoodleResult<Unit> reset = co_await std::move(resetting);
        if (reset.isError())
            co_return reset;
        if (!self)
            throw StaleSessionException::instance();
    }
    // Set in memory before the stores are touched, so the running client can use the token even
    // when keeping it for later runs fails. That failure is still returned.
    m_wsToken = token;
    // Without "remember me" the token lives in memory only, and anything stored earlier is
    // deleted.
    if (!m_deps.universityClient->rememberMe()) {
        QCoro::Task<MoodleResult<Unit>> clearing = clearStoredTokenCache();
        co_return co_await std::move(clearing);
    }
    // Copied before the wait below, after which no member is used.
    const std::shared_ptr<Preferences> preferences = m_deps.preferences;
    QCoro::Task<SecureStoreResult<>> writing = m_deps.secureStore->write(moodle_keys::wsToken, token);
    const SecureStoreResult<> written = co_await std::move(writing);
    if (written.isError())
        co_return MoodleResult<Unit>::fail(secureStoreFailure(written.error()));
    QCoro::Task<MoodleResult<Unit>> removing = removeTokenPreferences(preferences);
    co_return co_await std::move(removing);
}

QCoro::Task<MoodleResult<Unit>> ElearningApiClient::clearStoredTokenCache()
{
    return deleteStoredToken(m_deps.secureStore, m_deps.preferences);
}

QCoro::Task<MoodleResult<Unit>> ElearningApiClient::clearSession()
{
    QPointer<ElearningApiClient> self(this);
    const std::shared_ptr<SecureStore> secureStore = m_deps.secureStore;
    const std::shared_ptr<Preferences> preferences = m_deps.preferences;
    m_identityMarker.reset();
    // The load of the stored token must end first. If it were still running, its callback could
    // put the old token back into m_wsToken after the reset below.
    QCoro::Task<> initialized = waitForStoredToken();
    co_await std::move(initialized);
    if (self) {
        // Raising the generation makes every OwnerCheck taken before fail, and stops a login
        // request under way from storing its token. Dropping the pending fetch makes the next
        // caller start one of its own instead of joining that of the closed session.
        ++m_generation;
        m_wsToken.reset();
        m_siteInfoFuture.reset();
        m_pendingTokenFetch.reset();
    }
    // Runs on the local copies, so the stored token is deleted even when the client was destroyed
    // during the wait.
    QCoro::Task<MoodleResult<Unit>> clearing = deleteStoredToken(secureStore, preferences);
    co_return co_await std::move(clearing);
}

// --- Transport --------------------------------------------------------------------------

MoodleTransport ElearningApiClient::transport()
{
    QPointer<ElearningApiClient> self(this);
    return [self](QString wsfunction, MoodleParams params, MoodleCallOptions options) {
        // API objects may hold this function longer than the client lives. A call made then
        // returns a task that ends in StaleSessionException instead of reaching a destroyed
        // object.
        if (!self)
            return staleCall();
        return self->postMoodleFunction(std::move(wsfunction), std::move(params), options);
    };
}

ApiFailure ElearningApiClient::moodleFailure(const Json &reply)
{
    QString code;
    QString message = kMoodleApiError;
    if (reply.is_object()) {
        if (const auto it = reply.find("errorcode"); it != reply.end() && !it->is_null())
            code = moodle_values::textForm(*it);
        if (const auto it = reply.find("message"); it != reply.end() && !it->is_null())
            message = moodle_values::textForm(*it);
    }
    // An error Moodle has no text for reads "<component>/<code>"; an access rule refusing
    // what the request carried (a wrong quiz password) travels so, its own sentence in place
    // of the code. Neither half is meant for the student: it is a refusal of the data sent.
    if (!code.isEmpty() && message.endsWith(u'/' + code) && !message.left(message.size() - code.size() - 1).contains(u' '))
        return ApiFailure(ApiFailureKind::validation, failure_messages::validation(), std::nullopt,
                          FailureCause{message, std::nullopt});
    // Codes are matched in lower case, while the test above needs the code as it was sent. That
    // test also takes precedence: the code "invalidrecord" with the message "error/invalidrecord"
    // is a validation failure, and with an ordinary sentence as the message it is notFound. A code
    // not listed below stays a contract failure.
    code = code.toLower();
    ApiFailureKind kind = ApiFailureKind::contract;
    if (code == u"invalidtoken")
        kind = ApiFailureKind::unauthorized;
    else if (code == u"nopermissions" || code == u"accessdenied")
        kind = ApiFailureKind::forbidden;
    else if (code == u"invalidparameter" || code == u"invalidparameterexception")
        kind = ApiFailureKind::validation;
    else if (code == u"invalidrecord")
        kind = ApiFailureKind::notFound;
    return ApiFailure(kind, std::move(message));
}

// Performs one call from token to decoded reply. It waits for the stored token, logs in if there
// is none, posts the form, then sorts the reply into empty, ordinary or exception. An
// "invalidtoken" exception leads to one new login and one repeat of the call. The owner is checked
// again after the waits, because a logout may happen during any of them.
QCoro::Task<MoodleResult<Json>> ElearningApiClient::postMoodleFunction(QString wsfunction, MoodleParams params,
                                                                       MoodleCallOptions options)
{
    using R = MoodleResult<Json>;
    QPointer<ElearningApiClient> self(this);
    // Taken before the first wait, so it describes the session in which the call began. Taken
    // later, it could describe the next session, and that session would receive an answer meant
    // for the previous one.
    const OwnerCheck owner = ownerCheck();
    const std::shared_ptr<HttpClient> http = m_deps.http;

    QCoro::Task<> initialized = waitForStoredToken();
    co_await std::move(initialized);
    owner.ensure();

    QString token = m_wsToken.value_or(QString());
    if (token.isEmpty()) {
        QCoro::Task<TokenResult> fetching = fetchWsTokenSilently();
        const TokenResult fetched = co_await std::move(fetching);
        if (fetched.isError())
            co_return R::fail(fetched.error());
        // Checked before the missing token is looked at: a logout during the fetch also yields no
        // token, and the caller should see a stale session then, not a "no token" failure.
        owner.ensure();
        if (!fetched.value())
            co_return R::fail(MoodleFailure::noToken());
        token = *fetched.value();
    }

    const QUrl url = endpoint(kRestPath);
    if (!m_deps.trustPolicy->trustedMoodleFile(url.toString()))
        co_return R::fail(TrustedUriPolicy::untrustedAddress());
    FormFields form{{QStringLiteral("wstoken"), token},
                    {QStringLiteral("wsfunction"), wsfunction},
                    {QStringLiteral("moodlewsrestformat"), QStringLiteral("json")}};
    // Copied rather than moved, because caching and the repeat after an expired token need the
    // parameters again.
    form.append(params);
    QCoro::Task<HttpResult> sending = http->send(formPost(url, form, callTimeLimit));
    const HttpResult answer = co_await std::move(sending);
    if (answer.isError())
        co_return R::fail(ApiFailure::fromException(answer.error()));
    // From here on members are used and signals are emitted, so the client must still exist and
    // belong to the same session. A request that failed is reported before this check.
    owner.ensure();

    const HttpResponse &response = answer.value();
    if (response.statusCode != 200)
        co_return R::fail(ApiFailure::fromStatusCode(response.statusCode));
    const QString text = decodeBody(response);
    const QString trimmed = text.trimmed();
    // An empty body or a bare null counts as success and becomes an empty object. It has to be
    // handled before parsing, since an empty text is not valid JSON. Nothing is cached for such a
    // reply.
    if (trimmed.isEmpty() || trimmed == u"null") {
        Q_EMIT networkSuccess();
        co_return R::ok(Json::object());
    }
    const std::optional<Json> decoded = json::parse(text);
    if (!decoded)
        co_return R::fail(notJson());
    const Json &value = *decoded;

    // A reply counts as an error only when it is an object with an "exception" member. Lists and
    // plain values take this branch as well.
    if (!value.is_object() || !value.contains("exception")) {
        if (options.cacheObserved && value.is_object() && owner.snapshot()) {
            QCoro::Task<MoodleResult<Unit>> caching = cacheObservedActivity(wsfunction, params, value, *owner.snapshot());
            const MoodleResult<Unit> cached = co_await std::move(caching);
            // A file system failure while caching does not spoil a reply that has already arrived;
            // any other cache failure ends the call.
            if (cached.isError() && !cached.error().isFileSystemFailure())
                co_return R::fail(cached.error());
            if (!self)
                throw StaleSessionException::instance();
        }
        Q_EMIT networkSuccess();
        // Callers always receive an object, so a list is wrapped: [1,2] becomes {"data":[1,2]}. A
        // bare text, number or boolean is a contract failure, although the network itself has been
        // reported as working.
        if (value.is_array())
            co_return R::ok(Json{{"data", value}});
        if (value.is_object())
            co_return R::ok(value);
        co_return R::fail(contractFailure(kUnexpectedReplyFormat));
    }

    const auto errorcode = value.find("errorcode");
    if (errorcode == value.end() || !errorcode->is_string() || errorcode->get_ref<const std::string &>() != "invalidtoken")
        co_return R::fail(moodleFailure(value));

    // The refused token is dropped from memory and from the stores before the retry is decided, so
    // even a call that gives up leaves nothing behind for the next one to reuse.
    m_wsToken.reset();
    QCoro::Task<MoodleResult<Unit>> clearing = clearStoredTokenCache();
    const MoodleResult<Unit> cleared = co_await std::move(clearing);
    if (cleared.isError())
        co_return R::fail(cleared.error());
    owner.ensure();
    // The repeated call arrives here with isRetry set and stops. A server that refuses every token
    // is therefore sent the function twice at most, not in an endless loop.
    if (options.isRetry)
        co_return R::fail(moodleFailure(value));
    QCoro::Task<TokenResult> refetching = fetchWsTokenSilently();
    const TokenResult refetched = co_await std::move(refetching);
    if (refetched.isError())
        co_return R::fail(refetched.error());
    owner.ensure();
    // No new token could be obtained, for example because no credentials are kept, so the caller
    // gets Moodle's own refusal.
    if (!refetched.value())
        co_return R::fail(moodleFailure(value));
    // The second option is isRetry. The repeat reads the new token from m_wsToken and takes its
    // own owner check, which is sound because ensure() has just confirmed the session.
    QCoro::Task<R> retrying = postMoodleFunction(wsfunction, params, MoodleCallOptions{options.cacheObserved, true});
    co_return co_await std::move(retrying);
}

// --- Provider ---------------------------------------------------------------------------

const state::Provider<ElearningApiClient> elearningApiClientProvider = state::sessionScoped(state::Provider<ElearningApiClient>{
    QStringLiteral("elearningApiClientProvider"),
    [](state::ProviderContainer &c) {
        ElearningApiClient::Dependencies deps;
        deps.preferences = c.read(sharedPrefsProvider);
        deps.universityClient = c.read(ardentaApiClientProvider);
        deps.secureStore = c.read(secureStoreProvider);
        deps.http = c.read(httpClientProvider);
        deps.trustPolicy = c.read(trustedUriPolicyProvider);
        deps.endpoints = *c.read(serviceEndpointsProvider);
        deps.sessionScope = c.read(sessionScopeProvider);
        deps.metadataStore = c.read(moodleMetadataStoreProvider);
        deps.scheduler = c.read(schedulerProvider);
        return std::make_shared<ElearningApiClient>(std::move(deps));
    },
});

namespace {
// The Moodle client of the closing session, created at logout when nobody has read it
// yet, so that a token stored by an earlier run never outlives the logout.
[[maybe_unused]] const bool kClearedAtLogout = declareSessionClient(
    QStringLiteral("Moodle"), [](state::ProviderContainer &container) -> QCoro::Task<Result<Unit, QString>> {
        // When this read creates the client, its constructor begins to load the stored token, and
        // clearSession() waits for that load before it deletes. The local pointer keeps the client
        // alive meanwhile.
        const std::shared_ptr<ElearningApiClient> moodle = container.read(elearningApiClientProvider);
        QCoro::Task<MoodleResult<Unit>> clearing = moodle->clearSession();
        const MoodleResult<Unit> cleared = co_await std::move(clearing);
        if (cleared.isError())
            co_return Result<Unit, QString>::fail(cleared.error().toString());
        co_return Result<Unit, QString>::ok(Unit{});
    });
} // namespace

} // namespace kelmor
