#pragma once

#include <kelmor/engine/secure_store.h>

#include <string>

namespace kelmor::testing {

// A secure-store result's failure text for an expectation's message.
template <typename T>
std::string messageOf(const engine::SecureStoreResult<T> &result)
{
    return result.isError() ? result.error().message.toStdString() : std::string("(no error)");
}

} // namespace kelmor::testing
