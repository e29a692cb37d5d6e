/*
 * Judges a saved file by its presence and length alone, without reading its content.
 */
#include "features/offline_courses/offline_file_policy.h"

#include <QFileInfo>

namespace kelmor {

bool isOfflineFileValid(const QString &path, qint64 expectedSize)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists() || !file.isFile())
        return false;
    if (expectedSize < 1)
        return file.size() > 0;
    return file.size() == expectedSize;
}

std::optional<QString> validOfflinePath(const std::optional<QString> &path, qint64 expectedSize)
{
    // The trimming serves only the blank test; the path is checked and returned as given,
    // surrounding spaces included.
    if (!path || path->trimmed().isEmpty())
        return std::nullopt;
    if (!isOfflineFileValid(*path, expectedSize))
        return std::nullopt;
    return path;
}

} // namespace kelmor
