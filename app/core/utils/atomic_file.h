#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace kelmor {

// A path for std::filesystem that keeps every character of `path` (wide on Windows, the
// local 8-bit encoding elsewhere).
std::filesystem::path nativeFsPath(const QString &path);

// Writes `bytes` to "<path>.part" (creating the folder when missing), flushes it to disk
// and moves it over `path`, so readers see the old file or the new one, never a part.
// Folders and files made here are owner-only (private_files.h).
// Returns the reason of a failure, or an empty text; a failed write leaves no ".part".
// Blocks: callers on the UI thread keep it to small files.
QString writeFileAtomically(const QString &path, const QByteArray &bytes);

// The two steps of writeFileAtomically, for a caller with checks of its own between them.
// Writes `bytes` to `path` (replacing it; a new file is owner-only) and flushes them to
// disk; a failed write leaves no file. Returns the reason of a failure, or an empty text.
QString writeFileDurably(const QString &path, const QByteArray &bytes);
// Moves `from` over `to` in one step, replacing a `to` that exists; a failure leaves `to`
// as it was and removes `from`. Returns the reason of a failure, or an empty text.
QString replaceFile(const QString &from, const QString &to);

} // namespace kelmor

namespace kelmor {

// The outcome of moveFileNoReplace().
struct NoReplaceMove {
    enum class Outcome { moved, targetExists, failed };
    Outcome outcome = Outcome::failed;
    QString error; // the reason, for `failed`
};

// Renames `from` to `to` on the same volume, never replacing what is at `to`: the check
// and the move are one step, so a file that appears at `to` in the meantime stays and
// the answer is targetExists. Blocks briefly (file-system calls).
NoReplaceMove moveFileNoReplace(const QString &from, const QString &to);

} // namespace kelmor
