#pragma once

#include "core/network/api_failure.h"
#include "core/network/app_error.h"

#include <exception>

namespace kelmor {

// Maps any caught error onto the repository error: first through
// ApiFailure::fromException, then by kind — unauthorized → auth; timeout and network →
// network; server → serverError (status or 500); forbidden, notFound and validation →
// serverError (status or 400); contract → parsing. The message is the failure's.
AppError appErrorFromApiFailure(const ApiFailure &failure);
AppError appErrorFromApiFailure(const TransportError &error);
AppError appErrorFromApiFailure(const std::exception &error);
AppError appErrorFromApiFailure(std::exception_ptr error);

} // namespace kelmor
