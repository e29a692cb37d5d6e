/*
 * Copies a file to a place the user picks in the save dialog. Both public methods take the same
 * path: check the source, wait for the dialog, then run placeCopy on a worker and turn its Placing
 * into a result. saveFile also refuses the application's own storage folders and reports each
 * cause with its own message, while shareFile skips that check and folds its later failures into
 * one message. A cancelled dialog is a success in both. The methods copy what they need out of the
 * service before the first wait.
 */
#include "core/platform/file_share_service.h"

#include "core/platform/save_path_dialog.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"
#include "core/utils/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <filesystem>
#include <system_error>

namespace kelmor {

namespace {

using namespace file_share_messages;

// Wraps a message constant in an error value; it is returned inside a Result, not thrown.
FileShareException exception(const char16_t *message)
{
    return FileShareException{QString::fromUtf16(message)};
}

// On Windows "C:/Data" and "c:/data" count as one path; on other platforms they are two.
Qt::CaseSensitivity platformCase()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

// An empty first path equals nothing, not even another empty one, because canonicalFilePath gives
// an empty string for whatever does not exist.
bool samePath(const QString &a, const QString &b)
{
    return !a.isEmpty() && a.compare(b, platformCase()) == 0;
}

bool isInsideOrEqual(const QString &path, const QString &directory)
{
    // The added slash keeps neighbours apart: "/data/exports2/a.zip" is not inside
    // "/data/exports", though it begins with the same characters.
    return samePath(path, directory) || path.startsWith(directory + u'/', platformCase());
}

// A directory as written and, where it exists, with its links resolved: a target
// is compared with both, so a linked data folder is no way around the refusal.
QStringList spellingsOf(const QString &directory)
{
    QStringList spellings{QDir::cleanPath(directory)};
    const QString resolved = QFileInfo(directory).canonicalFilePath();
    // A folder that does not exist yet has no resolved path, and one without links resolves to
    // itself; either way a single spelling remains.
    if (!resolved.isEmpty() && !spellings.contains(resolved))
        spellings << resolved;
    return spellings;
}

// Where a chosen path really leads: its folder with links resolved (the folder must
// exist), the chosen name in it, and, when something is there already, its resolved path.
struct Placement {
    QString folder;
    QString fileName;
    QString target;
};

std::optional<Placement> resolveChosen(const QString &chosen)
{
    const QFileInfo info(chosen);
    const QString fileName = info.fileName();
    // A path that ends in a slash has no file name, so there is nothing to save under.
    if (fileName.isEmpty())
        return std::nullopt;
    // The folder is resolved apart from the name, because the file itself usually does not exist
    // yet and would resolve to an empty string.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return std::nullopt;
    QString target = QDir(folder).filePath(fileName);
    const QString existing = QFileInfo(target).canonicalFilePath();
    // With "/home/u/Docs" linked to "/mnt/d", the choice "/home/u/Docs/a.zip" becomes
    // "/mnt/d/a.zip"; if that is itself a link to an existing file, the target is that file.
    if (!existing.isEmpty())
        target = existing;
    return Placement{folder, fileName, target};
}

// Only placed means that the target was written. saveFile has a message for each of the others,
// while shareFile counts sameFile as done and treats the rest as one failure.
enum class Placing { placed, insideAppStorage, sameFile, incomplete, failed };

// Copies `source` into a temporary folder beside the target, checks the copy's length
// and moves it over the target. The temporary folder goes in every case. Blocking.
Placing placeCopy(const QString &source, const QString &chosen, const QStringList &refused,
                  const std::function<bool(const QString &, const QString &)> &copyFile)
{
    const std::optional<Placement> placement = resolveChosen(chosen);
    if (!placement)
        return Placing::failed;
    // Tested on the resolved target and before anything is written, so a link into a refused
    // folder is caught and no temporary folder is left there.
    for (const QString &directory : refused) {
        if (isInsideOrEqual(placement->target, directory))
            return Placing::insideAppStorage;
    }
    // Without this the source would be replaced by its own copy, and the user would have no second
    // file.
    if (samePath(placement->target, QFileInfo(source).canonicalFilePath()))
        return Placing::sameFile;

    // Made in the chosen folder, not in the system's temporary one, so that the final step can be
    // a rename instead of a second copy. QTemporaryDir fills in the six X and removes the folder
    // on every return below.
    QTemporaryDir temporary(
        QDir(placement->folder).filePath(QString::fromUtf16(FileShareService::temporaryFolderPrefix) + u"XXXXXX"));
    if (!temporary.isValid())
        return Placing::failed;
    const QString copy = temporary.filePath(placement->fileName);
    // QFile::copy does not overwrite, which is no obstacle here: the folder is new, so the name is
    // free.
    if (!copyFile(source, copy))
        return Placing::failed;
    // Compared before the move, so a short copy goes with the temporary folder and a file already
    // at the target stays as it was.
    if (QFileInfo(copy).size() != QFileInfo(source).size())
        return Placing::incomplete;
    std::error_code error;
    // Replaces a file that is already at the target. The overload with an error code reports a
    // failed move there, so it can be answered as failed instead of being thrown on the worker.
    std::filesystem::rename(nativeFsPath(copy), nativeFsPath(placement->target), error);
    return error ? Placing::failed : Placing::placed;
}

using DialogAnswer = Result<std::optional<QString>, SavePathDialogError>;

// The save dialog with the file's name proposed.
QCoro::Task<DialogAnswer> askWhere(std::shared_ptr<SavePathDialog> dialog, QString filePath, QString title,
                                   QString extension)
{
    // The parameters are taken by value, so the dialog and the strings live in this coroutine for
    // as long as the user takes to answer.
    QCoro::Task<DialogAnswer> asking = dialog->choosePath({title, QFileInfo(filePath).fileName(), extension});
    const DialogAnswer answer = co_await std::move(asking);
    co_return answer;
}

// The application's internal storage directories, which a saved copy must stay out of.
std::optional<QStringList> internalStorageDirectories()
{
    const storage::StoreResult<QString> appData = getAppDataDirectory();
    const storage::StoreResult<QString> support = getAppSupportDirectory();
    // If either base folder is unknown the check cannot be made, and nothing is returned so that
    // the caller stops instead of saving unchecked.
    if (!appData || !support)
        return std::nullopt;
    QStringList refused;
    refused << spellingsOf(QDir(support.value()).filePath(QStringLiteral("course_exports")))
            << spellingsOf(QDir(appData.value()).filePath(QStringLiteral("moodle_courses_v2")))
            << spellingsOf(QDir(appData.value()).filePath(QStringLiteral("moodle_metadata_v1")));
    return refused;
}

class UnavailableSavePathDialog final : public SavePathDialog {
public:
    // The error carries no message, so saveFile falls back to its dialogFailed text.
    QCoro::Task<DialogAnswer> choosePath(Request) override { co_return DialogAnswer::fail({}); }
};

} // namespace

FileShareService::FileShareService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    // Filled in once here, so the copying code can call the function without testing for an empty
    // one.
    if (!m_deps.copyFile)
        m_deps.copyFile = [](const QString &from, const QString &to) { return QFile::copy(from, to); };
}

QCoro::Task<Result<bool, FileShareException>> FileShareService::saveFile(QString archivePath)
{
    using Out = Result<bool, FileShareException>;
    // Checked before the dialog opens, so the user is not asked for a place for an archive that is
    // gone.
    if (!QFileInfo(archivePath).isFile())
        co_return Out::fail(exception(notFound));
    // Nothing of `this` is used after the wait.
    const std::shared_ptr<SavePathDialog> dialog = m_deps.dialog;
    const auto copyFile = m_deps.copyFile;

    QCoro::Task<DialogAnswer> asking = askWhere(dialog, archivePath, QString::fromUtf16(FileShareService::dialogTitle),
                                                QString::fromUtf16(FileShareService::archiveExtension));
    const DialogAnswer answer = co_await std::move(asking);
    if (!answer) {
        if (answer.error().message.isEmpty())
            co_return Out::fail(exception(dialogFailed));
        co_return Out::fail(FileShareException{answer.error().message});
    }
    // A good answer without a path is a cancel, which is told to the caller as false and not as an
    // error.
    if (!answer.value())
        co_return Out::ok(false);

    const std::optional<QStringList> refused = internalStorageDirectories();
    if (!refused)
        co_return Out::fail(exception(cannotSave));
    const QString chosen = *answer.value();
    // The lambda owns copies of the paths, the refused list and the copy function, so the worker
    // depends on neither the service nor this coroutine's locals.
    QCoro::Task<Placing> placing = storage::runOffThread(
        [archivePath, chosen, refused, copyFile]() { return placeCopy(archivePath, chosen, *refused, copyFile); });
    const Placing placed = co_await std::move(placing);
    switch (placed) {
    case Placing::placed:
        co_return Out::ok(true);
    case Placing::insideAppStorage:
        co_return Out::fail(exception(insideAppStorage));
    case Placing::sameFile:
        co_return Out::fail(exception(sameFile));
    case Placing::incomplete:
        co_return Out::fail(exception(incomplete));
    case Placing::failed:
        break;
    }
    co_return Out::fail(exception(cannotSave));
}

QCoro::Task<Result<Unit, FileShareException>> FileShareService::shareFile(QString filePath, ShareDetails details)
{
    using Out = Result<Unit, FileShareException>;
    if (!QFileInfo(filePath).isFile())
        co_return Out::fail(exception(fileNotFound));
    // As in saveFile, both dependencies are copied before the wait, since the service may be gone
    // when the coroutine resumes.
    const std::shared_ptr<SavePathDialog> dialog = m_deps.dialog;
    const auto copyFile = m_deps.copyFile;

    // The offered extension is the part after the last dot: "notes.tar.gz" gives "gz".
    QCoro::Task<DialogAnswer> asking =
        askWhere(dialog, filePath, details.dialogTitle.value_or(QString::fromUtf16(FileShareService::dialogTitle)),
                 QFileInfo(filePath).suffix());
    const DialogAnswer answer = co_await std::move(asking);
    if (!answer)
        co_return Out::fail(exception(cannotSave));
    if (!answer.value())
        co_return Out::ok({});
    const QString chosen = *answer.value();
    // The empty list leaves out the storage check, so insideAppStorage cannot come back here.
    QCoro::Task<Placing> placing = storage::runOffThread(
        [filePath, chosen, copyFile]() { return placeCopy(filePath, chosen, {}, copyFile); });
    const Placing placed = co_await std::move(placing);
    // Choosing the file itself counts as done: it is already where the user wants it.
    if (placed == Placing::placed || placed == Placing::sameFile)
        co_return Out::ok({});
    co_return Out::fail(exception(cannotSave));
}

const state::Provider<SavePathDialog> savePathDialogProvider{
    QStringLiteral("savePathDialogProvider"),
    [](state::ProviderContainer &) { return std::make_shared<UnavailableSavePathDialog>(); },
};

const state::Provider<FileShareService> fileShareServiceProvider{
    QStringLiteral("fileShareServiceProvider"),
    [](state::ProviderContainer &c) {
        // The copy function is left empty, and the constructor puts QFile::copy in its place.
        return std::make_shared<FileShareService>(FileShareService::Dependencies{c.read(savePathDialogProvider), {}});
    },
};

} // namespace kelmor
