#pragma once

#include <kelmor/engine/log_categories.h>

#include <QString>

#include <exception>

namespace kelmor {
// The type name of a failure, readable where the compiler allows. Logs name a failure by
// its type only: its text may carry what a log must not show.
QString failureTypeName(const std::exception_ptr &failure);
} // namespace kelmor
