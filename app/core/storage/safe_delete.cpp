#include "core/storage/safe_delete.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <optional>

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

struct SafeTarget {
    QString root;     // the root, absolute and clean
    QString clean;    // the target, absolute and clean
    QString relative; // the target's components below the root
};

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

namespace {

// `target` as the root's clean path followed by its components, when it lies strictly
// inside a root that may be one of ours; nothing otherwise.
std::optional<SafeTarget> targetInside(const QString &root, const QString &target)
{
    // A root that is unknown, relative or the top of a file system is never one of ours.
    if (root.isEmpty() || QDir::isRelativePath(root) || QDir(root).isRoot())
        return std::nullopt;
    const QString cleanRoot = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString cleanTarget = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    const QString prefix = cleanRoot.endsWith(u'/') ? cleanRoot : cleanRoot + u'/';
    if (cleanTarget.size() <= prefix.size() || !cleanTarget.startsWith(prefix, kPathCase))
        return std::nullopt;
    return SafeTarget{cleanRoot, cleanTarget, cleanTarget.mid(prefix.size())};
}

// Whether `resolved` is the resolved root followed by `relative`.
bool resolvesInside(const QString &cleanRoot, const QString &relative, const QString &resolved)
{
    const QString resolvedRoot = QFileInfo(cleanRoot).canonicalFilePath();
    if (resolvedRoot.isEmpty() || resolved.isEmpty())
        return false;
    const QString expected = (resolvedRoot.endsWith(u'/') ? resolvedRoot : resolvedRoot + u'/') + relative;
    return QString::compare(resolved, expected, kPathCase) == 0;
}

} // namespace

StoreResult<Unit> removeDirectoryInside(const QString &root, const QString &target, const QString &refusal)
{
    if (!fileEntryExists(target))
        return storeOk();
    const auto refuse = [&]() { return StoreResult<Unit>::fail(StoreError::state(refusal, target)); };
    const std::optional<SafeTarget> inside = targetInside(root, target);
    if (!inside || isLink(inside->clean))
        return refuse();
    if (!resolvesInside(inside->root, inside->relative, QFileInfo(inside->clean).canonicalFilePath()))
        return refuse();
    const QString cleanTarget = inside->clean;

    std::error_code ec;
    std::filesystem::remove_all(nativePath(cleanTarget), ec);
    if (ec)
        return StoreResult<Unit>::fail(StoreError::fileSystem(
            QStringLiteral("Deletion failed: ") + QString::fromLocal8Bit(ec.message().c_str()), target, ec.value()));
    return storeOk();
}

StoreResult<Unit> removeFileInside(const QString &root, const QString &target, const QString &refusal)
{
    if (!fileEntryExists(target))
        return storeOk();
    const auto refuse = [&]() { return StoreResult<Unit>::fail(StoreError::state(refusal, target)); };
    const std::optional<SafeTarget> inside = targetInside(root, target);
    if (!inside)
        return refuse();
    // The folder is resolved, the entry itself is not: a link there is removed as a link.
    const QFileInfo entry(inside->clean);
    if (entry.isDir() && !isLink(inside->clean))
        return refuse();
    const QString folder = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return refuse();
    const QString resolved = (folder.endsWith(u'/') ? folder : folder + u'/') + entry.fileName();
    if (!resolvesInside(inside->root, inside->relative, resolved))
        return refuse();

    std::error_code ec;
    std::filesystem::remove(nativePath(inside->clean), ec);
    if (ec)
        return StoreResult<Unit>::fail(StoreError::fileSystem(
            QStringLiteral("Deletion failed: ") + QString::fromLocal8Bit(ec.message().c_str()), target, ec.value()));
    return storeOk();
}

} // namespace kelmor::storage
