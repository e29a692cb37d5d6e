#pragma once

#include <kelmor/engine/messenger.h>

#include <memory>

namespace kelmor::host {

// The host's own channel: free disk space for the application module's storage checks.
inline constexpr char kStorageChannel[] = "ru.kelmor.mobile/storage";

// "getAvailableBytes" {"path": text} answers the bytes free to the user on the volume
// of that directory (64-bit integer), or:
// - "INVALID_ARGUMENTS" "A storage directory is required." when the arguments are not a
//   map holding a text under "path";
// - "STORAGE_QUERY_FAILED" "Could not query storage space." with the system's error code
//   as details when the path is empty, holds a zero character, is not valid Unicode or
//   cannot be queried.
// Any other method is not implemented.
void handleStorageMethodCall(const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result);

} // namespace kelmor::host
