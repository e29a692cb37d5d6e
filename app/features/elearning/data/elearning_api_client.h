#pragma once

#include "core/async/shared_task.h"
#include "core/auth/secure_store.h"
#include "core/auth/session_scope.h"
#include "core/config/service_endpoints.h"
#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "core/network/form_encoding.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "features/elearning/data/moodle_capabilities.h"
#include "features/elearning/data/moodle_course_models.h"
#include "features/elearning/data/moodle_failure.h"
#include "features/elearning/data/moodle_metadata_store.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>

namespace kelmor {

class ArdentaApiClient;
class HttpClient;
class Preferences;
class TrustedUriPolicy;

// The parameters of one web-service call, in the order they are sent. Array and record
// parameters are spelled by the caller in Moodle's bracket form ("courseids[0]",
// "preferences[0][type]").
using MoodleParams = FormFields;

struct MoodleCallOptions {
    // Run the observed-activity cache on a warning-free object reply.
    bool cacheObserved = true;
    // This call is already the one retry after an invalid token.
    bool isRetry = false;
};

// The client's transport as a function: what the activity API objects call Moodle through.
using MoodleTransport =
    std::function<QCoro::Task<MoodleResult<Json>>(QString wsfunction, MoodleParams params, MoodleCallOptions options)>;

// Keys the client keeps outside its memory.
namespace moodle_keys {
// Secure storage: the token. Preferences: a legacy plain copy, migrated and removed.
inline const QString wsToken = QStringLiteral("moodle_wstoken");
inline const QString contextId = QStringLiteral("moodle_contextid");
inline const QString userId = QStringLiteral("moodle_userid");
} // namespace moodle_keys

// The one Moodle web-service client of the student side.
//
// Token: loaded at construction from the secure storage (a legacy plain copy in the
// preferences is migrated there and removed); every operation waits for that load first.
// Without a token one is fetched silently from the saved university login
// ("/login/token.php", service "moodle_mobile_app", 30 s), one fetch shared by all who
// ask meanwhile. With remember-me the token is kept in the secure storage, otherwise in
// memory only. A token fetched under an older client generation is never stored nor
// returned.
//
// Transport: every web-service function is one form POST to "/webservice/rest/server.php"
// with "wstoken", "wsfunction", "moodlewsrestformat" = "json" and then the call's
// parameters (20 s). The reply is decoded with the charset it declares (UTF-8 when it
// declares none or one we do not know). An empty or "null" body is an empty object; a
// list comes back as {"data": list}; a Moodle exception reply becomes an ApiFailure by
// its errorcode; an "invalidtoken" reply drops the token and its stored copies, fetches a
// new one once and retries once. After every wait the call checks its owner: the client
// generation (raised only by clearSession) and, when the client has a metadata store and
// a session was active at the start, the session; a changed one throws
// StaleSessionException and nothing further is written. Every reply that reached the
// client and is not a Moodle exception emits networkSuccess.
//
// The site information, current user, capabilities and metadata doors are in
// elearning_site_info.cpp; the course catalog and contents in elearning_course_catalog.cpp.
class ElearningApiClient : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<Preferences> preferences;
        std::shared_ptr<ArdentaApiClient> universityClient; // saved login, password, remember-me
        std::shared_ptr<SecureStore> secureStore;
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<TrustedUriPolicy> trustPolicy;
        ServiceEndpoints endpoints;
        // The session the calls are checked against; it must be the metadata store's.
        std::shared_ptr<SessionScope> sessionScope;
        // Per-owner cache; without one nothing is cached and no session is checked.
        std::shared_ptr<MoodleMetadataStore> metadataStore;
    };

    static constexpr Duration tokenTimeLimit = seconds(30);
    static constexpr Duration callTimeLimit = seconds(20);

    // Checks that a call still belongs to the client generation and the session it started in.
    class OwnerCheck {
    public:
        // Throws StaleSessionException when the client is gone, its generation moved on or
        // the captured session is no longer current.
        void ensure() const;
        bool isCurrent() const;
        const std::optional<SessionSnapshot> &snapshot() const { return m_snapshot; }

    private:
        friend class ElearningApiClient;
        QPointer<const ElearningApiClient> m_client;
        qint64 m_generation = 0;
        std::shared_ptr<SessionScope> m_scope;
        std::optional<SessionSnapshot> m_snapshot;
    };

    explicit ElearningApiClient(Dependencies dependencies, QObject *parent = nullptr);
    ~ElearningApiClient() override;

    // --- Token and transport ----------------------------------------------------------

    // Completes once the stored token has been loaded (or found missing). Never fails.
    QCoro::Task<> waitForStoredToken() const;
    // The token in memory.
    const std::optional<QString> &wsToken() const { return m_wsToken; }
    qint64 generation() const { return m_generation; }
    // The current session's snapshot when the client has a metadata store, else nothing.
    std::optional<SessionSnapshot> currentSnapshot() const;
    // The client generation and session of now, for a check after later waits.
    OwnerCheck ownerCheck() const;
    // The Moodle site's base address.
    const QUrl &site() const { return m_deps.endpoints.moodle; }

    // A new token from the saved university login, or nothing when no login is saved (no
    // request is made then) or the client generation changed meanwhile.
    using TokenResult = Result<std::optional<QString>, ApiFailure>;
    QCoro::Task<TokenResult> fetchWsTokenSilently();

    // The transport, bound to this client. A call through it after the client is gone
    // throws StaleSessionException.
    MoodleTransport transport();

    // The failure of a Moodle exception reply, by its lower-cased "errorcode":
    // "invalidtoken" unauthorized; "nopermissions", "accessdenied" forbidden;
    // "invalidparameter", "invalidparameterexception" validation; "invalidrecord"
    // notFound; anything else contract. The message is the reply's "message", or
    // "Ошибка Moodle API."; no HTTP status.
    static ApiFailure moodleFailure(const Json &reply);

    // Logout: forgets the identity marker, waits for the stored token, raises the client
    // generation, drops the token, the site information and a running token fetch, then
    // deletes the stored token copies. A call still running fails its next owner check.
    QCoro::Task<MoodleResult<Unit>> clearSession();

    // An activity API object, built on first use from transport() and kept for the
    // client's life. `Api` is constructible from a MoodleTransport.
    template <typename Api>
    std::shared_ptr<Api> activityApi()
    {
        std::shared_ptr<void> &slot = m_activityApis[std::type_index(typeid(Api))];
        if (!slot)
            slot = std::make_shared<Api>(transport());
        return std::static_pointer_cast<Api>(slot);
    }

    // --- Site information, current user, capabilities, metadata ----------------------

    // "core_webservice_get_site_info", asked once and shared while it succeeds. When it
    // times out or the network or server fails, the caller that started the request gets
    // the owner's cached copy instead (callers that joined it get the failure).
    QCoro::Task<MoodleResult<Json>> getSiteInfo();
    // The Moodle user id: the preference "moodle_userid", else the cached identity, else
    // the site information's "userid"; nothing when none has one.
    QCoro::Task<MoodleResult<std::optional<qint64>>> getCurrentUserId();
    QCoro::Task<MoodleResult<MoodleCapabilities>> getCapabilities();
    // Writes `data` under `key` for the current session; a file-system failure is ignored.
    // Without a store or an active session it does nothing.
    QCoro::Task<MoodleResult<Unit>> cacheReadMetadata(QString key, Json data);
    // The current owner's value under `key`; nothing without a store. Throws
    // StaleSessionException when the client has a store and no session is active.
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readMetadata(QString key);
    // One of the activity reads allowed for saving a course (courseActivityFunctions()),
    // when the site allows it; not cached as observed activity.
    QCoro::Task<MoodleResult<Json>> readCourseActivityFunction(QString wsfunction, MoodleParams params);
    static const QStringList &courseActivityFunctions();

    // --- Course catalog and contents ----------------------------------------------------

    // Every course of one classification ("inprogress", "all", "hidden",
    // "allincludinghidden"), read in pages of 100; simultaneous callers of one
    // classification, session and client generation share one read. Cached under
    // "catalog_<classification>".
    QCoro::Task<MoodleResult<QList<Course>>> getEnrolledCourses(QString classification = QStringLiteral("inprogress"));
    // Every course of the student, hidden ones marked, with teacher contacts wherever they
    // can be found. Cached under "catalog_library".
    QCoro::Task<MoodleResult<QList<Course>>> getCompleteCourseCatalog();
    // The courses of the cached "catalog_inprogress", or nothing when there is none.
    QCoro::Task<MoodleResult<std::optional<QList<Course>>>> getCachedCourses();
    // Hides or shows a course on the student's Moodle dashboard.
    QCoro::Task<MoodleResult<Unit>> setCourseHidden(qint64 courseId, bool hidden);
    QCoro::Task<MoodleResult<QList<CourseSection>>> getCourseContents(qint64 courseId);

Q_SIGNALS:
    void networkSuccess();

private:
    QCoro::Task<MoodleResult<Json>> postMoodleFunction(QString wsfunction, MoodleParams params,
                                                       MoodleCallOptions options);
    QCoro::Task<TokenResult> doFetchWsTokenSilently(qint64 generation);
    QCoro::Task<MoodleResult<Unit>> storeWsToken(QString token);
    QCoro::Task<MoodleResult<Unit>> clearStoredTokenCache();
    QUrl endpoint(const QString &path) const;

    QCoro::Task<MoodleResult<Json>> fetchSiteInfo();
    QCoro::Task<MoodleResult<Unit>> cacheObservedActivity(QString wsfunction, MoodleParams params, Json reply,
                                                          SessionSnapshot snapshot);
    QCoro::Task<MoodleResult<QList<Course>>> fetchEnrolledCourses(QString classification);

    Dependencies m_deps;
    std::optional<QString> m_wsToken;
    qint64 m_generation = 0;
    std::optional<async::SharedTask<MoodleResult<Json>>> m_siteInfoFuture;
    quint64 m_siteInfoRequests = 0;
    std::optional<QString> m_identityMarker; // "<owner>/<session generation>/<user id>"
    async::InFlight<QString, MoodleResult<QList<Course>>> m_enrolledCourseRequests;
    async::SharedTask<void> m_storedTokenInitialization;
    std::optional<async::SharedTask<TokenResult>> m_pendingTokenFetch;
    quint64 m_tokenFetches = 0;
    std::map<std::type_index, std::shared_ptr<void>> m_activityApis;
};

// The application's client. Logout awaits its clearSession and then drops it, so the next
// reader gets a new client, which loads the stored token again.
extern const state::Provider<ElearningApiClient> elearningApiClientProvider;

} // namespace kelmor
