#pragma once

// The cabinet sign-in as the cabinet client sees it, for tests of the cabinet's screens and
// repositories: a token the fake cabinet issued for the demo student. It can be held
// open, made to fail, and given an expiry.

#include "core/async/deferred.h"
#include "core/auth/session_scope.h"
#include "features/dmr/dmr_api_client.h"
#include "sandbox/services/dmr_fake.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>

namespace kelmor::testing {

// The demo student's record-book number, which the fake cabinet knows.
inline const std::string kRecordBook = "22-0417";

struct DmrSignInDouble {
    std::shared_ptr<sandbox::DmrFake> fake;
    int calls = 0;
    std::optional<async::Deferred<void>> gate;
    std::optional<DmrFailure> failure;
    std::optional<DateTime> expiresAt;

    QCoro::Task<DmrResult<DmrStudentIdentity>> load(SessionSnapshot)
    {
        ++calls;
        if (gate) {
            const async::Deferred<void> waiting = *gate;
            co_await waiting;
        }
        if (failure)
            co_return DmrResult<DmrStudentIdentity>::fail(*failure);
        co_return DmrResult<DmrStudentIdentity>::ok(
            DmrStudentIdentity{QString::fromStdString(fake->issueAccessToken(kRecordBook)), expiresAt});
    }
};

// A cabinet client on `base` that signs in through `signIn`, which must outlive it.
inline std::shared_ptr<DmrApiClient> dmrClientSignedInBy(DmrSignInDouble &signIn, std::shared_ptr<SessionScope> scope,
                                                         std::shared_ptr<Scheduler> scheduler, const QUrl &base)
{
    DmrApiClient::Dependencies deps;
    deps.scope = std::move(scope);
    deps.scheduler = std::move(scheduler);
    deps.base = base;
    deps.identityLoader = [&signIn](SessionSnapshot s) { return signIn.load(std::move(s)); };
    return std::make_shared<DmrApiClient>(std::move(deps));
}

} // namespace kelmor::testing
