#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

// One category per component. Lines read "[Component] …"; the installed message
// handler drops them all unless a developer build names the component in KELMOR_LOG.
Q_DECLARE_LOGGING_CATEGORY(lcAsync)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
Q_DECLARE_LOGGING_CATEGORY(lcSession)

// Declares a further component category next to its user: KELMOR_LOG_CATEGORY(lcSync, "SyncManager").
#define KELMOR_LOG_CATEGORY(var, component) Q_LOGGING_CATEGORY(var, "kelmor." component)

namespace kelmor {
// The type name of a failure, readable where the compiler allows. Logs name a failure by
// its type only: its text may carry what a log must not show.
QString failureTypeName(const std::exception_ptr &failure);
} // namespace kelmor
