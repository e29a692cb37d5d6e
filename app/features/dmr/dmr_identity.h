#pragma once

#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace kelmor {

// The bearer identity of the student cabinet, obtained by the cabinet sign-in and kept in
// memory only.
struct DmrStudentIdentity {
    QString accessToken;
    std::optional<DateTime> expiresAt; // the token's own expiry, when it carries one

    bool operator==(const DmrStudentIdentity &) const = default;
};

// The one failure of the cabinet client: a Russian message for the user, the HTTP status
// when the server answered, and whether a write may already have been applied although
// the call failed (callers then refresh their lists before offering a retry).
struct DmrApiException {
    QString message;
    std::optional<int> statusCode;
    bool uncertain = false;

    bool operator==(const DmrApiException &) const = default;
};

// A failure that kept the cabinet identity from being obtained for a reason of its own:
// the cabinet sign-in's refusals, its deadline or its transport errors. The client passes
// it on as it came; callers show their general message for it.
struct DmrIdentityFailure {
    QString text;

    bool operator==(const DmrIdentityFailure &) const = default;
};

using DmrFailure = std::variant<DmrApiException, DmrIdentityFailure>;

template <typename T>
using DmrResult = Result<T, DmrFailure>;

// The client's own failure, or null for a failure of the sign-in.
inline const DmrApiException *dmrApiException(const DmrFailure &failure)
{
    return std::get_if<DmrApiException>(&failure);
}

// The cabinet sign-in with the student's university login (an OpenID Connect
// authorization-code sign-in with PKCE). `check` throws StaleSessionException once the
// session the sign-in runs for is over; it is called before anything else and before and
// after every request, so a logout stops the sign-in.
class DmrCabinetSignIn {
public:
    virtual ~DmrCabinetSignIn();
    virtual QCoro::Task<Result<DmrStudentIdentity, DmrIdentityFailure>> authorize(std::function<void()> check,
                                                                                 QString login, QString password,
                                                                                 QString recordBookNumber) = 0;
};

// The cabinet sign-in of the application (DmrPhotoClientSignIn over the sign-in and photo
// client).
extern const state::Provider<DmrCabinetSignIn> dmrCabinetSignInProvider;

} // namespace kelmor
