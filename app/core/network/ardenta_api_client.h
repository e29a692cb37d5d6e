#pragma once

#include "core/async/shared_task.h"
#include "core/auth/secure_store.h"
#include "core/config/service_endpoints.h"
#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "core/network/http_client.h"
#include "core/network/models/auth_models.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class Preferences;
class Scheduler;
class ServerReachability;
class TrustedUriPolicy;

using ApiResult = Result<HttpResponse, ApiFailure>;

// The secure-storage keys of the university session, removed in this order.
namespace ardenta_keys {
inline const QString accessToken = QStringLiteral("ardenta_access_token");
inline const QString refreshToken = QStringLiteral("ardenta_refresh_token");
inline const QString expiresAt = QStringLiteral("ardenta_expires_dt");
inline const QString studentId = QStringLiteral("ardenta_student_id");
inline const QString personId = QStringLiteral("ardenta_person_id");
inline const QString login = QStringLiteral("ardenta_user_login");
inline const QString password = QStringLiteral("ardenta_user_password");
inline const QString userGroup = QStringLiteral("ardenta_user_group");
QStringList all();
// Not a keychain key: the preference in which the client notes, without any secret,
// whether the keychain may hold one of the keys above (true from before the first is
// written until a logout has removed every one). False lets a start show the login
// without waiting for the keychain; absent (a store older than the note) says nothing.
inline const QString keychainInUse = QStringLiteral("ardenta_keychain_in_use");
} // namespace ardenta_keys

// The one client of the university API: bearer tokens refreshed 60 s before expiry and
// once after a 401, a silent re-login with the remembered login when a refresh is
// impossible, identical concurrent GETs shared, and the session mirrored into the
// secure storage when the user asked to be remembered.
//
// Failures are ApiFailure values (AuthApiException and ApiTransportException among
// them). A GET whose session changed meanwhile throws StaleSessionException, which its
// caller drops quietly. Only a definitive rejection of the credentials ends the session;
// any other failure of a refresh or re-login (transport, time-out, an unexpected status,
// an unreadable answer) fails the request and keeps the session.
class ArdentaApiClient : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<SecureStore> secureStore;
        std::shared_ptr<TrustedUriPolicy> trustPolicy;
        std::shared_ptr<ServerReachability> reachability;
        std::shared_ptr<Scheduler> scheduler;
        ServiceEndpoints endpoints;
        // Where ardenta_keys::keychainInUse is kept; none in tests that do not look at it.
        std::shared_ptr<Preferences> prefs;
    };

    static constexpr Duration getTimeLimit = seconds(20);
    static constexpr Duration postTimeLimit = seconds(20);
    static constexpr Duration uploadTimeLimit = seconds(120);
    static constexpr Duration authTimeLimit = seconds(30);
    static constexpr Duration expiryMargin = seconds(60);

    explicit ArdentaApiClient(Dependencies dependencies, QObject *parent = nullptr);
    ~ArdentaApiClient() override;

    // --- Session state (read-only outside the operations below) ---
    const std::optional<QString> &accessToken() const { return m_accessToken; }
    const std::optional<QString> &refreshToken() const { return m_refreshToken; }
    const std::optional<DateTime> &expiresAt() const { return m_expiresAt; }
    std::optional<qint64> studentId() const { return m_studentId; }
    std::optional<qint64> personId() const { return m_personId; }
    const std::optional<QString> &login() const { return m_login; }
    const std::optional<QString> &password() const { return m_password; }
    const std::optional<QString> &userGroup() const { return m_userGroup; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    bool rememberMe() const { return m_rememberMe; }
    qint64 generation() const { return m_generation; }
    bool hasSession() const { return hasText(m_accessToken); }
    bool isTokenExpired() const;
    bool hasSavedCredentials() const { return hasText(m_login) && hasText(m_password); }

    // Called (without waiting) when a session has ended for good.
    void setOnAuthFailure(std::function<void()> callback) { m_onAuthFailure = std::move(callback); }

    // --- Requests; `path` is an absolute path from the API's root ---
    QCoro::Task<ApiResult> get(QString path);
    QCoro::Task<ApiResult> post(QString path);
    QCoro::Task<ApiResult> post(QString path, std::optional<Json> body);
    QCoro::Task<Result<Unit, ApiFailure>> postMultipartFile(QString path, QString fileName, QString filePath);

    // --- Sign-in and session ---
    QCoro::Task<Result<Unit, ApiFailure>> loginAndLoadProfile(QString login, QString password, bool remember);
    QCoro::Task<Result<AuthTokensResponse, ApiFailure>> authenticate(QString login, QString password, bool remember);
    QCoro::Task<Result<QList<StudentProfile>, ApiFailure>> getStudentProfiles();
    QCoro::Task<bool> restoreSession();
    QCoro::Task<bool> ensureSessionReady();
    QCoro::Task<std::optional<qint64>> getStudentIdForRequest();
    QCoro::Task<bool> ensureCredentialsLoaded();
    QCoro::Task<bool> hasStoredAuthState();
    // Whether the keychain may hold a session, as noted in the preferences: false only
    // when nothing was written since the last logout that emptied it; nothing when no
    // note was made.
    std::optional<bool> keychainInUse() const;
    // Notes that the keychain holds nothing of the session, unless a note says otherwise
    // (a start that made the store: the sign-in replaces whatever an earlier installation
    // left).
    QCoro::Task<> noteKeychainUnused();
    QCoro::Task<std::optional<qint64>> loadStoredStudentId();
    void clearRuntimeSession();
    QCoro::Task<Result<Unit, ApiFailure>> clearStoredSession();
    QCoro::Task<Result<Unit, ApiFailure>> logout();

    // The text that explains a transport failure of the sign-in requests to the user.
    QString buildTransportMessage(const QString &operation, const ApiFailure &failure) const;
    // The text of an error answer of the token request.
    static QString parseError(const HttpResponse &response);
    // True for a failure of the secure storage (reading, writing or deleting the stored
    // session), as opposed to an answer of the server.
    static bool isSecureStorageFailure(const ApiFailure &failure);

private:
    // How an attempt to renew the session ended. `rejected` is a definitive refusal: the
    // sign-in route refused the stored credentials (or the token it had just issued was
    // refused), or nothing is stored to sign in with. Every other failure is `failed`:
    // the request fails with it, the session stays.
    enum class Renewal { renewed, rejected, failed };
    struct RenewalOutcome {
        Renewal renewal = Renewal::rejected;
        std::optional<ApiFailure> failure; // for failed
        // The client's generation when the renewal ended: a re-login attempt moves it on
        // by itself, which must not be mistaken for a sign-out in the meantime.
        qint64 generation = 0;
    };
    // A token request or a sign-in, and whether the server refused the credentials.
    template <typename T>
    struct Attempt {
        Result<T, ApiFailure> result;
        bool refused = false;
    };

    static bool hasText(const std::optional<QString> &value) { return value && !value->isEmpty(); }

    QCoro::Task<ApiResult> doGet(QString path, qint64 generation, bool renewOnUnauthorized);
    QCoro::Task<ApiResult> send(HttpRequest request);
    QList<std::pair<QByteArray, QByteArray>> buildHeaders() const;
    void reached(int status);

    QCoro::Task<Result<Unit, ApiFailure>> loadStoredSession(bool preserveMemoryWhenEmpty);
    QCoro::Task<Result<Unit, ApiFailure>> saveTokens(AuthTokensResponse tokens);
    QCoro::Task<Result<Unit, ApiFailure>> saveProfile(StudentProfile profile);
    QCoro::Task<bool> hydrateProfileIds();
    QCoro::Task<Result<Unit, ApiFailure>> ensureValidToken();
    QCoro::Task<RenewalOutcome> tryRefreshToken();
    QCoro::Task<RenewalOutcome> refreshOnce(qint64 generation);
    QCoro::Task<RenewalOutcome> performSilentReLogin();
    QCoro::Task<RenewalOutcome> reLoginOnce();
    QCoro::Task<Attempt<AuthTokensResponse>> requestTokens(QString login, QString password, bool remember);
    QCoro::Task<Attempt<Unit>> signIn(QString login, QString password, bool remember);
    // The failure a request ends with after a renewal that did not renew, or nothing.
    std::optional<ApiFailure> unrenewedFailure(const RenewalOutcome &outcome);
    QCoro::Task<Result<HttpResponse, ApiFailure>> runAuthRequest(QString operation, HttpRequest request);
    QCoro::Task<Result<QList<StudentProfile>, ApiFailure>> loadProfiles(bool shared);
    QCoro::Task<Result<Unit, ApiFailure>> clearStoredAuthKeys();
    QCoro::Task<Result<Unit, ApiFailure>> store(QString key, QString value);
    QCoro::Task<Result<Unit, ApiFailure>> unstore(QString key);
    ApiFailure handleAuthFailure();
    QUrl authUrl(const QString &path) const;
    QString apiHostName() const;

    Dependencies m_deps;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::optional<DateTime> m_expiresAt;
    std::optional<qint64> m_studentId;
    std::optional<qint64> m_personId;
    std::optional<QString> m_login;
    std::optional<QString> m_password;
    std::optional<QString> m_userGroup;
    std::optional<QString> m_lastError;
    bool m_rememberMe = true;
    qint64 m_generation = 0;
    std::function<void()> m_onAuthFailure;
    qint64 m_authFailureGeneration = -1; // the generation whose end was last reported

    async::InFlight<QString, ApiResult> m_inFlightGets;
    // Keyed by the generation they started in: one refresh and at most one silent
    // re-login per generation, whatever number of requests ask for them.
    async::InFlight<qint64, RenewalOutcome> m_renewals;
    async::InFlight<qint64, RenewalOutcome> m_reLogins;
};

// The secure storage the application uses: the engine's keychain service once the
// application starts; tests override it with their own. Until then every
// operation fails, so nothing is ever kept in the clear.
extern const state::Provider<SecureStore> secureStoreProvider;
extern const state::Provider<ArdentaApiClient> ardentaApiClientProvider;

} // namespace kelmor
