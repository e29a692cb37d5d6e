#pragma once

// The student-cabinet sign-in without a browser: an OpenID Connect authorization-code
// sign-in with PKCE driven over HTTP with the university login, the code taken out of the
// final redirect (the callback page is never fetched), exchanged for the cabinet token, and
// the cabinet account proven to be the signed-in student's. On top of it, the student's
// photo from the cabinet.
//
// Every run has its own HTTP session and cookie jar, one budget of 30 seconds, and closes
// the session however it ends; nothing of a run (cookie, code, verifier, token) outlives it
// except the returned identity. Nothing of a run is logged, and its failures carry only
// fixed texts, never an address, a code or a token.

#include "core/network/form_encoding.h"
#include "core/network/transport_error.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"
#include "core/utils/student_photo.h"
#include "features/dmr/dmr_identity.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace kelmor {

class HttpClient;
class Scheduler;
struct ServiceEndpoints;

// A refusal of the sign-in: which step failed and what went wrong, both fixed texts.
struct DmrPhotoException {
    QString stage;  // "identity", "authorization", …, "photo", "transport", "origin"
    QString detail; // e.g. "HTTP 403", "Invalid OAuth callback"

    // "DmrPhotoException(<stage>): <detail>"
    QString text() const;
    bool operator==(const DmrPhotoException &) const = default;
};

// What ends a run besides the checkpoint's StaleSessionException (which is thrown on): a
// refusal, or a transport failure (the budget's time-out among them, with its canonical
// text).
using DmrPhotoFailure = std::variant<DmrPhotoException, TransportError>;
QString dmrPhotoFailureText(const DmrPhotoFailure &failure);

template <typename T>
using DmrPhotoResult = Result<T, DmrPhotoFailure>;

// The three places a run talks to (or, for the web host, only names) and the public client
// identifier, from the service endpoints and the build's settings.
struct DmrSignInEndpoints {
    QUrl identity; // authorization, interaction and login; its text is the expected issuer
    QUrl web;      // the redirect's host; "<web>/callback" is never requested
    QUrl cabinet;  // token, student list and photo
    QString clientId;

    static DmrSignInEndpoints from(const ServiceEndpoints &endpoints);
    QUrl callback() const;
};

// One answer, read completely.
struct DmrPhotoResponse {
    int status = 0;
    QByteArray body;
    std::optional<QUrl> location;       // resolved against the request's address
    std::optional<QString> contentType; // type/subtype, parameters dropped
};

// Whether `uri` may be reached as `base`: the same scheme, host and port, and no user
// information. Release bases are https on port 443, so nothing weaker passes there.
bool dmrSameOrigin(const QUrl &uri, const QUrl &base);

// One HTTP conversation of a run: an HTTP client of its own (no automatic redirects, no
// automatic cookies) and a cookie jar kept by hand for the identity host alone.
class NativeDmrPhotoSession {
public:
    struct Cookie {
        QString name;
        QString value;
        QString path; // "/" when the cookie named none
        std::optional<DateTime> expiresAt;
    };

    NativeDmrPhotoSession(std::shared_ptr<Scheduler> scheduler, DmrSignInEndpoints endpoints);
    ~NativeDmrPhotoSession(); // closes
    NativeDmrPhotoSession(const NativeDmrPhotoSession &) = delete;
    NativeDmrPhotoSession &operator=(const NativeDmrPhotoSession &) = delete;

    // Seeds the jar with "client_id" (path "/") and "interaction_id" (path "/api/interaction").
    void setInteractionCookies(const QString &clientId, const QString &interactionId);

    // One exchange: a POST when `form` is given (to the identity host only), a GET otherwise;
    // `bearer` only to the two bearer targets; the jar's cookies only to the identity host;
    // the body read up to `maxBytes`, refused by the announced length or as soon as more
    // arrives; the whole exchange bounded by `timeout`.
    QCoro::Task<DmrPhotoResult<DmrPhotoResponse>> request(QUrl uri, QString bearer, std::optional<FormFields> form,
                                                         qint64 maxBytes, Duration timeout);

    // Empties the jar and closes the HTTP client at once, aborting what is still open.
    void close();

    // "<path>|<name>" → cookie.
    const std::map<QString, Cookie> &cookies() const { return m_cookies; }

    // Whether `uri` may carry the bearer token: the student list or a student's photo on the
    // cabinet, without query or fragment.
    bool isBearerTarget(const QUrl &uri) const;

private:
    void storeCookies(const QByteArray &setCookie);
    QByteArray cookieHeaderFor(const QUrl &uri) const;

    std::shared_ptr<Scheduler> m_scheduler;
    DmrSignInEndpoints m_endpoints;
    std::unique_ptr<HttpClient> m_client;
    std::map<QString, Cookie> m_cookies;
};

// The sign-in and photo client. Stateless between runs; runs may overlap.
class DmrStudentPhotoClient {
public:
    using SessionFactory = std::function<std::unique_ptr<NativeDmrPhotoSession>()>;
    // `count` cryptographically secure random bytes.
    using RandomBytes = std::function<QByteArray(int count)>;

    static constexpr Duration kDeadline = std::chrono::seconds(30);
    static constexpr qint64 kDefaultMaxBytes = 512 * 1024;
    static constexpr qint64 kPhotoMaxBytes = 8 * 1024 * 1024;
    static constexpr int kMaxResumes = 6;

    // Without a factory each run makes a NativeDmrPhotoSession; without a generator the
    // system's secure one is used.
    DmrStudentPhotoClient(std::shared_ptr<Scheduler> scheduler, DmrSignInEndpoints endpoints,
                          SessionFactory sessionFactory = {}, RandomBytes random = {});

    // `checkpoint` throws (StaleSessionException) once the caller's work is obsolete; it is
    // called at the start, before and after every exchange, and after the photo is ready.
    QCoro::Task<DmrPhotoResult<DmrStudentIdentity>> authorize(std::function<void()> checkpoint, QString login,
                                                             QString password, QString studentNumber);
    QCoro::Task<DmrPhotoResult<StudentPhoto>> fetch(std::function<void()> checkpoint, QString login,
                                                   QString password, QString studentNumber);

    // base64url without padding of `count` random bytes.
    static QString nonce(const RandomBytes &random, int count);
    // base64url without padding of SHA-256 over the verifier's ASCII bytes.
    static QString challengeOf(const QString &verifier);

private:
    struct Outcome {
        DmrStudentIdentity identity;
        std::optional<StudentPhoto> photo;
    };
    QCoro::Task<DmrPhotoResult<Outcome>> run(std::function<void()> checkpoint, bool withPhoto, QString login,
                                             QString password, QString studentNumber);

    std::shared_ptr<Scheduler> m_scheduler;
    DmrSignInEndpoints m_endpoints;
    SessionFactory m_sessionFactory;
    RandomBytes m_random;
};

// The cabinet sign-in over DmrStudentPhotoClient::authorize; a failure reaches the cabinet
// client as DmrIdentityFailure with the failure's text form.
class DmrPhotoClientSignIn final : public DmrCabinetSignIn {
public:
    explicit DmrPhotoClientSignIn(std::shared_ptr<DmrStudentPhotoClient> client);
    QCoro::Task<Result<DmrStudentIdentity, DmrIdentityFailure>> authorize(std::function<void()> check, QString login,
                                                                         QString password,
                                                                         QString recordBookNumber) override;

private:
    std::shared_ptr<DmrStudentPhotoClient> m_client;
};

// The application's one sign-in and photo client.
extern const state::Provider<DmrStudentPhotoClient> dmrStudentPhotoClientProvider;

} // namespace kelmor
