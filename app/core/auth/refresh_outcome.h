#pragma once

#include "core/network/app_error.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

namespace kelmor {

namespace state {
class ProviderContainer;
}

// What a section does with the answer of its refresh: success clears the server's
// offline mark; a failure (or `thrown`, when the refresh threw) sets the offline
// indicator; an expired session opens the login screen. True when the student signed
// in again there, so the refresh should run once more.
QCoro::Task<bool> settleSectionRefresh(QPointer<state::ProviderContainer> container,
                                       std::optional<Result<Unit, AppError>> result, QString thrown);

} // namespace kelmor
