#pragma once

#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class SavePathDialog;

// Why a file could not be handed over: a Russian sentence that callers show unchanged.
struct FileShareException {
    QString message;
    bool operator==(const FileShareException &) const = default;
};

namespace file_share_messages {
inline constexpr char16_t notFound[] = u"Архив курса не найден.";
inline constexpr char16_t fileNotFound[] = u"Файл не найден.";
inline constexpr char16_t insideAppStorage[] = u"Выберите папку вне внутреннего хранилища приложения.";
inline constexpr char16_t sameFile[] = u"Выберите другое место для отдельной копии архива.";
inline constexpr char16_t incomplete[] = u"Не удалось сохранить архив целиком.";
inline constexpr char16_t dialogFailed[] = u"Не удалось сохранить архив курса.";
inline constexpr char16_t cannotSave[] = u"Не удалось сохранить архив в выбранную папку.";
} // namespace file_share_messages

// Hands a file the application produced (a saved course's archive, a downloaded
// document) to the user: the save dialog asks where, and the file is copied there.
//
// A copy is written into a temporary folder ".kelmor-export-…" beside the target, its
// length compared with the source's, and only then moved over the target name; the
// temporary folder goes in every case. So the target is either untouched or the whole
// copy, and a file is never copied onto itself. The copying runs on a worker.
class FileShareService {
public:
    struct Dependencies {
        std::shared_ptr<SavePathDialog> dialog;
        // Copies the file `from` to the new file `to`; false when it failed. QFile::copy
        // unless a test replaces it.
        std::function<bool(const QString &from, const QString &to)> copyFile;
    };

    struct ShareDetails {
        // Accepted for callers that share elsewhere; a desktop save does not use them.
        std::optional<QString> subject;
        std::optional<QString> text;
        std::optional<QString> mimeType;
        // The save dialog's title; "Сохранить архив курса" when not given.
        std::optional<QString> dialogTitle;
    };

    static inline constexpr char16_t dialogTitle[] = u"Сохранить архив курса";
    static inline constexpr char16_t archiveExtension[] = u"zip";
    static inline constexpr char16_t temporaryFolderPrefix[] = u".kelmor-export-";

    explicit FileShareService(Dependencies dependencies);

    // Keeps a copy of the archive where the user chooses: true once it is in place, false
    // when the dialog was cancelled. Refuses a target inside the application's own
    // storage (course exports, saved courses, Moodle metadata) and the archive itself.
    QCoro::Task<Result<bool, FileShareException>> saveFile(QString archivePath);

    // The plain save-as of any file, offering the file's own extension: completes when the
    // file was copied, when the dialog was cancelled, or when the chosen target is the
    // file itself (nothing is copied then). A missing file gives "Файл не найден.".
    // Every failure after the dialog is the one message "Не удалось сохранить архив в
    // выбранную папку.".
    QCoro::Task<Result<Unit, FileShareException>> shareFile(QString filePath, ShareDetails details = {});

private:
    Dependencies m_deps;
};

// The application's service over its save dialog.
extern const state::Provider<FileShareService> fileShareServiceProvider;

} // namespace kelmor
