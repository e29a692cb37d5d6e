#pragma once

#include "core/storage/store_error.h"
#include "core/time/date_time.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace kelmor {

// Temporary files that other parts of the application leave directly in the application's
// temporary directory, by name prefix.
const QStringList &prunableTempFilePrefixes(); // "eos_", "save_", "ach_", "anketa_pgas_"
inline constexpr qint64 kTempFileMaxAgeMicroseconds = 604'800'000'000; // 7 days
inline constexpr qint64 kTempFilesSizeCap = 157'286'400;                // 150 MiB

// Removes the prunable files (never directories or links, never below the directory) of
// `directory`: first every one strictly older than 7 days, then the oldest of the rest
// until they take no more than 150 MiB. Completes with the number of files removed; a file
// that cannot be removed is skipped (its size still counts as freed). The work runs off
// the UI thread. A missing directory gives 0.
QCoro::Task<storage::StoreResult<int>> pruneAppTempFiles(QString directory, DateTime now);

// Prunes the application's temporary directory; every failure is dropped.
QCoro::Task<> pruneAppTempFilesOnStart(DateTime now);

namespace detail {
// The blocking pruning, with the file removal that tests can replace.
storage::StoreResult<int> pruneTempFilesNow(const QString &directory, DateTime now,
                                            const std::function<bool(const QString &)> &removeFile);
} // namespace detail

} // namespace kelmor
