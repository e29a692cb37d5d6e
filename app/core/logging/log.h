#pragma once

#include <kelmor/engine/log_categories.h>

#include <QString>

#include <exception>

namespace kelmor {
// The type's own name of a failure ("StaleSessionException", "runtime_error"): readable
// where the compiler allows, without its namespaces. Logs name a failure by its type
// only: its text may carry what a log must not show.
QString failureTypeName(const std::exception_ptr &failure);
} // namespace kelmor
