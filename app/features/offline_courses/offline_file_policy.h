#pragma once

// Whether a saved file of an offline course can be used as it lies on disk.

#include <QString>

#include <optional>

namespace kelmor {

// False when nothing exists at `path`; otherwise, for an expected size below 1, whether
// the file is not empty, else whether its length is exactly the expected size.
bool isOfflineFileValid(const QString &path, qint64 expectedSize);

// The path itself when it names a valid file (isOfflineFileValid); nothing for a missing
// or blank path and for a file that is missing or of another size.
std::optional<QString> validOfflinePath(const std::optional<QString> &path, qint64 expectedSize);

} // namespace kelmor
