#pragma once

#include "core/async/serial_queue.h"
#include "core/async/shared_task.h"
#include "core/auth/secure_store.h"
#include "core/auth/session_scope.h"
#include "core/config/service_endpoints.h"
#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "core/network/form_encoding.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/network/moodle_capabilities.h"
#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/elearning/quiz/quiz_attempt_api.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>

namespace kelmor {

class ArdentaApiClient;
class AssignmentAnswer;
class AssignmentFileChanges;
struct AssignmentSaveResult;
struct AssignmentSubmitResult;
class HttpClient;
class Preferences;
class Scheduler;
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
// elearning_site_info.cpp. Each room of the Moodle side speaks through an API object of its
// own (CourseApi, ForumApi, …; roomApi()), built over this client and kept with it.
class ElearningApiClient : public QObject, public QuizAttemptApi {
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
        // The clock of "now" (message ids, times Moodle leaves out); the system's without one.
        std::shared_ptr<Scheduler> scheduler;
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
    // What the client was built with.
    const Dependencies &dependencies() const { return m_deps; }
    // The address of `path` on the Moodle site.
    QUrl endpoint(const QString &path) const;
    // The present moment by the client's clock.
    DateTime now() const;

    // A new token from the saved university login, or nothing when no login is saved (no
    // request is made then) or the client generation changed meanwhile.
    using TokenResult = Result<std::optional<QString>, ApiFailure>;
    QCoro::Task<TokenResult> fetchWsTokenSilently();

    // The transport, bound to this client. A call through it after the client is gone
    // throws StaleSessionException.
    MoodleTransport transport();
    // One web-service call as described above; what transport() calls.
    QCoro::Task<MoodleResult<Json>> postMoodleFunction(QString wsfunction, MoodleParams params,
                                                       MoodleCallOptions options);

    // The failure of a Moodle exception reply, by its lower-cased "errorcode":
    // "invalidtoken" unauthorized; "nopermissions", "accessdenied" forbidden;
    // "invalidparameter", "invalidparameterexception" validation; "invalidrecord"
    // notFound; anything else contract. The message is the reply's "message", or
    // "Ошибка Moodle API."; no HTTP status. A "message" that is Moodle's stand-in for a
    // text it lacks, "<component>/<errorcode>", gives validation with the fixed text of that
    // kind and the stand-in as the cause.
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

    // A room's API object (CourseApi, ForumApi, …), built over this client on first use
    // and kept for the client's life, so that it never outlives the client. `Api` is
    // constructible from an ElearningApiClient &.
    template <typename Api>
    Api &roomApi()
    {
        std::shared_ptr<void> &slot = m_roomApis[std::type_index(typeid(Api))];
        if (!slot)
            slot = std::make_shared<Api>(*this);
        return *std::static_pointer_cast<Api>(slot);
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
    // Writes `data` under `key` for the owner of `snapshot`: the session the read began
    // in, taken before its first wait. A session that is no longer current throws
    // StaleSessionException, so a reply never lands in another owner's folder. Without a
    // store or a snapshot it does nothing; a file-system failure is ignored.
    QCoro::Task<MoodleResult<Unit>> cacheReadMetadata(QString key, Json data, std::optional<SessionSnapshot> snapshot);
    // The current owner's value under `key`; nothing without a store. Throws
    // StaleSessionException when the client has a store and no session is active.
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readMetadata(QString key);
    // One of the activity reads allowed for saving a course (courseActivityFunctions()),
    // when the site allows it; not cached as observed activity.
    QCoro::Task<MoodleResult<Json>> readCourseActivityFunction(QString wsfunction, MoodleParams params);
    static const QStringList &courseActivityFunctions();

    // --- Protected files (elearning_files.cpp) -------------------------------------------

    // `url` with the web-service token, when it is a file of the Moodle site the client
    // may send its token to: "/pluginfile.php/" becomes "/webservice/pluginfile.php/"
    // (user pictures keep their path) and "token" is set (replaced when present). Anything
    // else, and everything while the client holds no token, comes back unchanged.
    QString getAuthenticatedFileUrl(const QString &url) const;
    // --- Remembered-recent lists (elearning_recent.cpp) -----------------------------------

    // Remembers `value` under `key` in the bucket (most recent last, the oldest beyond
    // `limit` dropped); without a value the key is forgotten. Writes to one bucket run one
    // after another per session generation, and each stops once its session or client
    // generation is gone. Never fails.
    QCoro::Task<> rememberRecent(QString bucket, QString key, std::optional<Json> value, int limit = 15);
    // The value remembered under `key` in the bucket, or nothing. Never fails.
    QCoro::Task<std::optional<Json>> recallRecent(QString bucket, QString key);

    // --- Draft uploads (elearning_draft_upload.cpp; the proof in moodle_draft_upload.h) ---

    // The token for a request outside the REST endpoint: the one in memory once the stored
    // one has loaded, else one fetched silently. A failed fetch fails with its own
    // failure; without a saved login the failure is MoodleFailure::noToken().
    QCoro::Task<MoodleResult<QString>> tokenForUpload(OwnerCheck check);
    // The time limits of an upload (and of an answer file's copy).
    static constexpr Duration uploadConnectTimeLimit = seconds(15);
    static constexpr Duration uploadSendTimeLimit = seconds(120);
    static constexpr Duration uploadReceiveTimeLimit = seconds(120);

    // Uploads the local file at `file` into the user's draft area `itemId` (0: a new one)
    // and returns the draft item id once the site's reply proves the file stands there
    // under its own name and size (verifyDraftUpload). The file is named by the platform:
    // "\" separates folders only on Windows. `onProgress(sent, total)` follows the request
    // while its total is known and above 0. Without a token and none obtainable it fails
    // with the plain error "Не удалось получить токен авторизации ЭОС"; a stale owner
    // throws StaleSessionException; every other failure is an ApiFailure (a missing file a
    // `contract` one whose cause holds "Файл не найден по пути: <path>").
    QCoro::Task<MoodleResult<qint64>> uploadFileToDraft(QString file, qint64 itemId,
                                                        std::function<void(qint64, qint64)> onProgress = {});
    // Copies one file object of an assignment answer ("filename", "fileurl", "filesize")
    // into the draft area `itemId` (0: a new one), streamed from the site into the upload
    // with its bytes counted, and returns the proven draft item id. `checkOwner` runs after
    // every wait and before every piece of the file. Every failure is the `validation`
    // failure "Не удалось перенести остальные файлы. Ответ не изменён."; a stale owner
    // throws StaleSessionException. Nothing is sent for a bad name, size or address.
    QCoro::Task<Result<qint64, ApiFailure>> streamAnswerFile(Json file, qint64 itemId,
                                                             std::function<void()> checkOwner);

    // --- Assignments (elearning_assignments.cpp) -----------------------------------------
    //
    // The writes and the uncached status read are those of the client's MoodleAssignmentApi
    // (assignment_api.h, activityApi<MoodleAssignmentApi>()).

    // The assignment records of the courses ("courseids[i]" in the given order), flattened
    // in reply order, as Moodle sent them. A reply without a "courses" list is a contract
    // failure ("Moodle не вернул задания."); transport failures pass on unchanged.
    QCoro::Task<MoodleResult<QList<Json>>> getAssignments(QList<qint64> courseIds);
    // The submission-status reply of one assignment, kept under "assignment_<id>" for the
    // session the read began in: the copy is written only after that session proved still
    // current (a changed one throws StaleSessionException and nothing is written). A copy
    // that cannot be written to the disk is only a missing copy.
    QCoro::Task<MoodleResult<Json>> getSubmissionStatus(qint64 assignId);
    // The comments of one submission ("core_comment_get_comments" on the submission's
    // comment area of the course module `cmid`). Every error, a stale session included,
    // comes back as an ApiFailure; a reply without a "comments" list is a contract failure
    // ("Moodle не вернул комментарии к заданию.").
    QCoro::Task<Result<QList<Json>, ApiFailure>> getSubmissionComments(qint64 cmid, qint64 submissionId);
    // MoodleAssignmentApi's writes, results and failures unchanged.
    QCoro::Task<MoodleResult<AssignmentSaveResult>> saveAssignmentDraft(qint64 assignId,
                                                                        std::optional<qint64> draftItemId,
                                                                        std::optional<QString> html);
    QCoro::Task<MoodleResult<AssignmentSubmitResult>> submitAssignmentForGrading(qint64 assignId, bool acceptStatement,
                                                                                 bool usesDrafts);
    // The changes of an answer's files (assignment_file_changes.h), bound to this client and
    // to the session and client generation of now: a change stops with
    // StaleSessionException at its next check once either moved on. Throws
    // StaleSessionException at once when the client has a metadata store and no session is
    // active. A new object on every call.
    AssignmentFileChanges assignmentFiles();
    // assignmentFiles().removeFiles with the same arguments.
    QCoro::Task<MoodleResult<Json>> removeAssignmentFiles(qint64 assignId, AssignmentAnswer answer, QList<Json> files,
                                                          std::optional<QString> html);
    // --- Quizzes (elearning_quiz.cpp) ---------------------------------------------------

    // The course's quizzes, the student's attempts of a quiz (all states) and the best
    // grade (the reply when its "hasgrade" is true, else nothing). Every error, stale
    // sessions included, comes back converted to an ApiFailure.
    QCoro::Task<Result<QList<MoodleQuiz>, ApiFailure>> getQuizzes(qint64 courseId);
    QCoro::Task<Result<QList<QuizAttempt>, ApiFailure>> getUserAttempts(qint64 quizId);
    QCoro::Task<Result<std::optional<Json>, ApiFailure>> getUserBestGrade(qint64 quizId);
    // The access rules for the resumable attempt (0 when there is none); nothing, without a
    // request, when the site does not allow the function. Nothing converted.
    QCoro::Task<MoodleResult<std::optional<QuizAccessInformation>>> getQuizAccessInformation(qint64 quizId,
                                                                                             qint64 attemptId);
    QCoro::Task<Result<QuizAttempt, ApiFailure>> startAttempt(qint64 quizId, QuizPreflightData preflight);

    // The open attempt, through the client's MoodleQuizAttemptApi (writes of one attempt
    // in order); results and errors unchanged.
    QCoro::Task<MoodleResult<Json>> getAttemptData(qint64 attemptId, qint64 page, QuizPreflightData preflight) override;
    QCoro::Task<MoodleResult<QuizSaveResult>> saveQuizAttempt(qint64 attemptId, OrderedTextMap answers,
                                                              QuizPreflightData preflight) override;
    QCoro::Task<MoodleResult<QuizFinishResult>> finishQuizAttempt(qint64 attemptId, OrderedTextMap answers,
                                                                  QuizPreflightData preflight,
                                                                  bool timeUp = false) override;
    QCoro::Task<MoodleResult<Json>> getAttemptSummary(qint64 attemptId, QuizPreflightData preflight);
    // "mod_quiz_get_attempt_review"; the reply is kept under "quiz_review_<id>" when the
    // session it was asked in is still current (a stale one throws).
    QCoro::Task<MoodleResult<Json>> getAttemptReview(qint64 attemptId);

Q_SIGNALS:
    void networkSuccess();

private:
    QCoro::Task<TokenResult> doFetchWsTokenSilently(qint64 generation);
    QCoro::Task<MoodleResult<Unit>> storeWsToken(QString token);
    QCoro::Task<MoodleResult<Unit>> clearStoredTokenCache();

    QCoro::Task<MoodleResult<Json>> fetchSiteInfo();
    QCoro::Task<MoodleResult<Unit>> cacheObservedActivity(QString wsfunction, MoodleParams params, Json reply,
                                                          SessionSnapshot snapshot);

    Dependencies m_deps;
    std::optional<QString> m_wsToken;
    qint64 m_generation = 0;
    std::optional<async::SharedTask<MoodleResult<Json>>> m_siteInfoFuture;
    quint64 m_siteInfoRequests = 0;
    std::optional<QString> m_identityMarker; // "<owner>/<session generation>/<user id>"
    async::SharedTask<void> m_storedTokenInitialization;
    std::optional<async::SharedTask<TokenResult>> m_pendingTokenFetch;
    quint64 m_tokenFetches = 0;
    std::map<std::type_index, std::shared_ptr<void>> m_activityApis;
    std::map<std::type_index, std::shared_ptr<void>> m_roomApis;
    // Remembered-recent writes by "<session generation>/<bucket>"; an entry goes when its
    // last write ends.
    std::map<QString, std::shared_ptr<async::SerialQueue>> m_recentWrites;
};

// `client`'s room API as a shared pointer that keeps the client alive, as `client` does.
template <typename Api>
std::shared_ptr<Api> sharedRoomApi(const std::shared_ptr<ElearningApiClient> &client)
{
    return std::shared_ptr<Api>(client, &client->roomApi<Api>());
}

// The application's client. Logout awaits its clearSession and then drops it, so the next
// reader gets a new client, which loads the stored token again.
extern const state::Provider<ElearningApiClient> elearningApiClientProvider;

// The address a protected file is fetched from, with the web-service token. A file may be
// asked for before anything reached Moodle (contents from the cache, the fresh load still on
// its way, the stored token still loading): the token is waited for, or fetched, first, since
// without it the site answers with an error instead of the file.
QCoro::Task<MoodleResult<QString>> authenticatedFileUrlWhenReady(std::shared_ptr<ElearningApiClient> client,
                                                                 QString url);

} // namespace kelmor
