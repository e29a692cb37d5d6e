#pragma once

#include "core/storage/store_error.h"

#include <QString>

#include <filesystem>

namespace kelmor::storage {

// Deletes `target` with everything in it, but only when it lies strictly inside `root`:
// compared component by component (letter case ignored only on Windows), its path with
// every link resolved must be the resolved root followed by the same components, and the
// target itself must not be a link. Otherwise nothing is deleted and a state error with
// `refusal` is returned; so is a root that is empty, relative or the top of a file
// system. Links met further down are removed, never followed. A target that does not
// exist is fine. Blocking: call it off the UI thread.
StoreResult<Unit> removeDirectoryInside(const QString &root, const QString &target, const QString &refusal);

// Deletes the one file (or link) `target` under the same rule: its folder with every link
// resolved must be the resolved `root` followed by the same components, so a path that
// climbs out ("..") or passes through a link is refused with `refusal`. A link at `target`
// itself is removed, never followed; a directory there is refused. A target that does not
// exist is fine. Blocks briefly (file-system calls).
StoreResult<Unit> removeFileInside(const QString &root, const QString &target, const QString &refusal);

// `path` as the platform's file-system API takes it, without a round trip through the
// local 8-bit encoding.
std::filesystem::path nativePath(const QString &path);

// Whether an entry (also a dangling link) exists at `path`.
bool fileEntryExists(const QString &path);

} // namespace kelmor::storage
