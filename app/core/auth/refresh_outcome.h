#pragma once

#include "core/network/app_error.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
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

} // namespace kelmor
