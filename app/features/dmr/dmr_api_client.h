#pragma once

#include "core/auth/session_scope.h"
#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "features/dmr/dmr_identity.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace kelmor {

class Scheduler;

namespace dmr_detail {
struct ClientState;
}

// A document downloaded from the cabinet: its bytes and its media type (lower case,
// parameters removed).
struct DmrBinary {
    QByteArray bytes;
    QString contentType;

    bool operator==(const DmrBinary &) const = default;
};

// The answer of a multipart call: nothing, the decoded JSON value or the answer's text.
using DmrAnswer = std::variant<std::monostate, Json, QString>;

// The client of the student cabinet (service-centre applications, the career office, the
// study details of the profile). Every call is bound to a session snapshot: it throws
// StaleSessionException as soon as that session is no longer current, also between the
// pieces of an answer. Other failures are values: DmrApiException with a message for the
// user, or the sign-in's own failure.
//
// Strict about where it connects (the cabinet's base address, an allow-list of paths
// checked after decoding, no redirects), how long an exchange may take (30 s for sending,
// the status and the whole body) and how large an answer may be (2 MiB of data, 20 MiB for
// a document). The bearer identity comes from the identity loader; it is kept for the
// session generation it was obtained in until 60 s before it runs out, one sign-in is
// shared by every call that needs it, and a 401 answer forgets it.
class DmrApiClient {
public:
    using IdentityLoader = std::function<QCoro::Task<DmrResult<DmrStudentIdentity>>(SessionSnapshot)>;

    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<Scheduler> scheduler;
        QUrl base; // "https://<cabinet host>"
        IdentityLoader identityLoader;
    };

    static constexpr Duration timeLimit = seconds(30);
    static constexpr qint64 dataLimit = 2 * 1024 * 1024;
    static constexpr qint64 documentLimit = 20 * 1024 * 1024;
    // An identity without an expiry of its own is kept this long after it was obtained.
    static constexpr Duration identityLifetime = seconds(900);
    static constexpr Duration identityMargin = seconds(60);

    explicit DmrApiClient(Dependencies dependencies);
    ~DmrApiClient();
    DmrApiClient(const DmrApiClient &) = delete;
    DmrApiClient &operator=(const DmrApiClient &) = delete;

    // A JSON call; nothing for status 204 or an empty answer. `body`, when given, is sent
    // as JSON text.
    QCoro::Task<DmrResult<std::optional<Json>>> json(SessionSnapshot snapshot, QString path,
                                                     QByteArray method = "GET",
                                                     std::optional<Json> body = std::nullopt);

    // Saves a service-centre application: a multipart POST of the text fields, in order,
    // to "/mfc/application/".
    QCoro::Task<DmrResult<DmrAnswer>> multipart(SessionSnapshot snapshot,
                                                QList<std::pair<QString, QString>> fields);

    // A document; an answer that is a web page or JSON rather than a document fails.
    QCoro::Task<DmrResult<DmrBinary>> download(SessionSnapshot snapshot, QString path);

    // The identity to use for the snapshot's session.
    QCoro::Task<DmrResult<DmrStudentIdentity>> identity(SessionSnapshot snapshot);

    // The full address of an absolute path of the service (with an optional query), when
    // the path is allowed: anything under "/mfc/", exactly
    // "/lkstudent/student/GetStudentInfo/", or anything beginning
    // "/lkstudent/employment". Otherwise "Недопустимый адрес нового ЛКС.".
    Result<QUrl, DmrApiException> endpoint(const QString &path) const;

    // Forgets the identity and closes the HTTP client; exchanges in flight end, and every
    // later call fails as if the service were unreachable.
    void close();

private:
    // Kept by the client and by each call in flight, so a call may outlive the client.
    std::shared_ptr<dmr_detail::ClientState> m_state;
};

// The cabinet client of the session. Its identity loader signs in to the cabinet with the
// university login and the record-book number of the owner's stored profile. Disposing it
// closes it.
extern const state::Provider<DmrApiClient> dmrApiClientProvider;

} // namespace kelmor
