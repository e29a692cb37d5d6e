/*
 * Prunes leftover temporary files in two passes: files past the age limit go while the directory
 * is being listed, and the size cap is then applied to what that pass kept. The start-up task
 * looks up the directory and awaits the general task, which runs the blocking pass off the calling
 * thread with QFile::remove as its removal callback. Listing errors come back as a failed result,
 * which the start-up task only logs at debug level.
 */
#include "core/storage/temp_file_pruner.h"

#include "core/logging/log.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kelmor {

using storage::StoreError;
using storage::StoreResult;

const QStringList &prunableTempFilePrefixes()
{
    static const QStringList prefixes = {QStringLiteral("eos_"), QStringLiteral("save_"), QStringLiteral("ach_"),
                                         QStringLiteral("anketa_pgas_")};
    return prefixes;
}

namespace detail {

StoreResult<int> pruneTempFilesNow(const QString &directory, DateTime now,
                                   const std::function<bool(const QString &)> &removeFile)
{
    namespace fs = std::filesystem;
    // Paths cross between QString and std::filesystem as UTF-16, so the conversion does not depend
    // on the local 8-bit encoding.
    const fs::path root(directory.toStdU16String());
    std::error_code ec;
    // symlink_status does not follow links, so a root that is itself a link also ends here with 0.
    if (!fs::is_directory(fs::symlink_status(root, ec)))
        return StoreResult<int>::ok(0);

    struct Candidate {
        QString path;
        qint64 modifiedUs = 0;
        qint64 size = 0;
    };
    std::vector<Candidate> remainder;
    int removed = 0;
    const auto listingFailed = [&directory](const std::error_code &error) {
        return StoreResult<int>::fail(StoreError::fileSystem(
            QStringLiteral("Directory listing failed: ") + QString::fromLocal8Bit(error.message().c_str()), directory,
            error.value()));
    };

    fs::directory_iterator it(root, ec);
    if (ec)
        return listingFailed(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return listingFailed(ec);
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            return listingFailed(ec);
        if (!fs::is_regular_file(status))
            continue;
        const QString name = QString::fromStdU16String(it->path().filename().u16string());
        // The match is case-sensitive and anchored at the start: "save_1" qualifies, "mysave_1"
        // does not.
        const bool prunable = std::any_of(prunableTempFilePrefixes().begin(), prunableTempFilePrefixes().end(),
                                          [&name](const QString &prefix) { return name.startsWith(prefix); });
        if (!prunable)
            continue;
        const QString path = QString::fromStdU16String(it->path().u16string());
        const QFileInfo info(path);
        const QDateTime modified = info.lastModified();
        if (!modified.isValid())
            continue; // gone meanwhile
        // Qt gives milliseconds, while the age test below works in microseconds. A modification
        // time in the future gives a negative age, so that file is kept for the size pass.
        Candidate candidate{path, modified.toMSecsSinceEpoch() * 1000, info.size()};
        if (now.microsecondsSinceEpoch() - candidate.modifiedUs > kTempFileMaxAgeMicroseconds) {
            // A file that fails to go here is neither counted nor added to the remainder, so its
            // size plays no part in the cap.
            if (removeFile(path))
                ++removed;
        } else {
            remainder.push_back(std::move(candidate));
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop ends without
    // reaching its own check. Without this one, a half-read listing would pass for a complete one.
    if (ec)
        return listingFailed(ec);

    std::stable_sort(remainder.begin(), remainder.end(),
                     [](const Candidate &a, const Candidate &b) { return a.modifiedUs < b.modifiedUs; });
    qint64 total = 0;
    for (const Candidate &c : remainder)
        total += c.size;
    // With 100, 40 and 30 MiB, oldest first, the total of 170 exceeds 150, so the first file goes
    // and the loop stops at 70.
    for (const Candidate &c : remainder) {
        if (total <= kTempFilesSizeCap)
            break;
        total -= c.size;
        if (removeFile(c.path))
            ++removed;
    }
    return StoreResult<int>::ok(removed);
}

} // namespace detail

QCoro::Task<StoreResult<int>> pruneAppTempFiles(QString directory, DateTime now)
{
    // The lambda holds its own copies of the directory and time, so the work does not refer to
    // this coroutine's parameters.
    auto pruning = storage::runOffThread([directory, now]() {
        return kelmor::detail::pruneTempFilesNow(directory, now, [](const QString &path) { return QFile::remove(path); });
    });
    StoreResult<int> pruned = co_await std::move(pruning);
    co_return pruned;
}

QCoro::Task<> pruneAppTempFilesOnStart(DateTime now)
{
    auto temporary = getAppTemporaryDirectory();
    if (!temporary) {
        qCDebug(lcStorage) << "temporary files not pruned:" << temporary.error().toString();
        co_return;
    }
    auto pruning = pruneAppTempFiles(temporary.value(), now);
    auto pruned = co_await std::move(pruning);
    if (!pruned)
        qCDebug(lcStorage) << "temporary files not pruned:" << pruned.error().toString();
}

} // namespace kelmor
