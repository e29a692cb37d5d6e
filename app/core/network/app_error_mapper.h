#pragma once

#include "core/network/api_failure.h"
#include "core/network/app_error.h"
#include "core/storage/store_error.h"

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

// The repository error of a failure of the device's own store: always AppError::storage,
// never a network error. A damaged database file says so ("Файл с сохранёнными данными
// повреждён."); every other refusal is "Не удалось сохранить данные на устройстве.".
AppError appErrorFromStoreError(const storage::StoreError &error);

namespace failure_messages {
QString storeDamaged(); // "Файл с сохранёнными данными повреждён."
// storeFailed() is with the failure kinds' texts (api_failure.h).
} // namespace failure_messages

} // namespace kelmor
