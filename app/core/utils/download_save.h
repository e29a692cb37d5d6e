#pragma once

#include "core/utils/result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace kelmor {

// Keeping a document on the device: a file goes under a safe name into the user's
// downloads folder, never over an existing file, and the outcome comes with a ready
// message for the user.

enum class DownloadSaveStatus { saved, alreadyExists, cancelled };

struct DownloadSaveResult {
    DownloadSaveStatus status = DownloadSaveStatus::cancelled;
    QString fileName;            // the sanitised name
    std::optional<QString> file; // the file in the downloads folder (saved, alreadyExists)

    static DownloadSaveResult saved(QString fileName, std::optional<QString> file = std::nullopt);
    static DownloadSaveResult alreadyExists(QString fileName, QString file);
    static DownloadSaveResult cancelled(QString fileName);

    // "Сохранено: <path>" or "Файл с таким именем уже существует: <path>" (the name when
    // there is no file). Not meant for cancelled saves.
    QString userMessage() const;

    bool operator==(const DownloadSaveResult &) const = default;
};

// A failure of the file system (no folder to save into, a failed copy, write or move).
struct DownloadSaveError {
    QString message;
    bool operator==(const DownloadSaveError &) const = default;
};

using DownloadSave = Result<DownloadSaveResult, DownloadSaveError>;

// A name that is safe as a file name: reserved characters (\ / : * ? " < > | and control
// characters) become "_", surrounding blanks and trailing dots and blanks go, what is
// left empty (or "." or "..") becomes "download", and a longer one is cut to the limit
// of a file name (capFileNameBytes).
QString sanitizeDownloadFileName(const QString &name);

// The longest name a saved file may have, in bytes (of UTF-8 on Linux): the 255 most file
// systems take, less the ".part" its write goes through.
inline constexpr qsizetype kMaxFileNameBytes = 250;

// `name` cut to at most `maxBytes` bytes of UTF-8, keeping its extension (from the last
// dot when that is not the first character and what follows is at most 16 bytes) and
// never splitting a character; the blanks and dots the cut leaves at the end of the
// stem go. A name within the limit comes back as it is.
QString capFileNameBytes(const QString &name, qsizetype maxBytes = kMaxFileNameBytes);

// The user's downloads folder (created when missing); where the platform has none, the
// application's documents folder.
Result<QString, DownloadSaveError> resolveDownloadsDirectory();
// Replaces the downloads folder (tests); nullopt goes back to the platform's.
void setDownloadsDirectoryOverride(std::optional<QString> directory);

// Copies an existing file (a download cache entry) into the downloads folder under the
// sanitised name. The copy is made in a temporary folder inside the downloads folder
// (".kelmor-download-…") and moved into place without replacing anything; the temporary
// folder goes in every case. `stillWanted` is asked before anything is written and again
// just before the move: when it says no, the result is cancelled and nothing is left.
QCoro::Task<DownloadSave> saveFileToDownloads(QString fileName, QString sourcePath,
                                              std::function<bool()> stillWanted);

// Writes bytes held in memory to the downloads folder under the sanitised name, flushed
// to disk; an existing file is left as it is (alreadyExists). A failed write leaves
// nothing behind.
QCoro::Task<DownloadSave> saveBytesToDownloads(QString fileName, QByteArray bytes);

// The file saved earlier under that (sanitised) name, when there is one.
QCoro::Task<std::optional<QString>> findExistingDownloadedFile(QString fileName);

} // namespace kelmor
