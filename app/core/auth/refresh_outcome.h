#pragma once

#include "core/network/app_error.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

// Asks the student to sign in again: the login screen over the current page. Core and
// the sections reach that screen only through this provider; the composition installs
// the real one (installAppSections), and the default shows nothing and answers false.
struct LoginPrompt {
    // True when the student signed in again.
    std::function<QCoro::Task<bool>()> show;
};

extern const state::Provider<LoginPrompt> loginPromptProvider;

// What a section does with the answer of its refresh: success clears the server's
// offline mark; a failure (or `thrown`, when the refresh threw) sets the offline
// indicator; an expired session opens the login screen (loginPromptProvider). True when the student signed
// in again there, so the refresh should run once more.
QCoro::Task<bool> settleSectionRefresh(QPointer<state::ProviderContainer> container,
                                       std::optional<Result<Unit, AppError>> result, QString thrown);

// A section's refresh from start to end: `busy(true)`, then `fetch` (a throw counts as a
// failure), `busy(false)`, then settleSectionRefresh; after a new sign-in there, all once
// more. Once `owner` is gone it ends without a word.
QCoro::Task<> refreshSection(QPointer<QObject> owner, QPointer<state::ProviderContainer> container,
                             std::function<QCoro::Task<Result<Unit, AppError>>(state::ProviderContainer &)> fetch,
                             std::function<void(bool)> busy);

// `fetch` of `repository`, which is kept until the answer is in.
template <typename Repository>
QCoro::Task<Result<Unit, AppError>> fetchHolding(std::shared_ptr<Repository> repository,
                                                 QCoro::Task<Result<Unit, AppError>> (Repository::*fetch)())
{
    QCoro::Task<Result<Unit, AppError>> fetching = ((*repository).*fetch)();
    Result<Unit, AppError> answer = co_await std::move(fetching);
    co_return answer;
}

} // namespace kelmor
