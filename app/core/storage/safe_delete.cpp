#include "core/storage/safe_delete.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>

namespace kelmor::storage {

namespace {

constexpr Qt::CaseSensitivity kPathCase =
#ifdef Q_OS_WIN
    Qt::CaseInsensitive;
#else
    Qt::CaseSensitive;
#endif

bool isLink(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction();
}

} // namespace

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

bool fileEntryExists(const QString &path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(nativePath(path), ec));
}

StoreResult<Unit> removeDirectoryInside(const QString &root, const QString &target, const QString &refusal)
{
    if (!fileEntryExists(target))
        return storeOk();
    const auto refuse = [&]() { return StoreResult<Unit>::fail(StoreError::state(refusal, target)); };

    // A root that is unknown, relative or the top of a file system is never one of ours.
    if (root.isEmpty() || QDir::isRelativePath(root) || QDir(root).isRoot())
        return refuse();
    const QString cleanRoot = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString cleanTarget = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    const QString prefix = cleanRoot.endsWith(u'/') ? cleanRoot : cleanRoot + u'/';
    if (cleanTarget.size() <= prefix.size() || !cleanTarget.startsWith(prefix, kPathCase))
        return refuse();
    const QString relative = cleanTarget.mid(prefix.size());

    if (isLink(cleanTarget))
        return refuse();
    const QString resolvedRoot = QFileInfo(cleanRoot).canonicalFilePath();
    const QString resolvedTarget = QFileInfo(cleanTarget).canonicalFilePath();
    if (resolvedRoot.isEmpty() || resolvedTarget.isEmpty())
        return refuse();
    const QString expected = (resolvedRoot.endsWith(u'/') ? resolvedRoot : resolvedRoot + u'/') + relative;
    if (QString::compare(resolvedTarget, expected, kPathCase) != 0)
        return refuse();

    std::error_code ec;
    std::filesystem::remove_all(nativePath(cleanTarget), ec);
    if (ec)
        return StoreResult<Unit>::fail(StoreError::fileSystem(
            QStringLiteral("Deletion failed: ") + QString::fromLocal8Bit(ec.message().c_str()), target, ec.value()));
    return storeOk();
}

} // namespace kelmor::storage
