#pragma once

#include "kelmor/engine/result.h"

namespace kelmor {

struct AppError;

// Repositories return Result<T> (error side AppError); network clients return
// Result<T, ApiFailure>, the store Result<T, StoreError>.
template <typename T, typename E = AppError>
class Result;

} // namespace kelmor
