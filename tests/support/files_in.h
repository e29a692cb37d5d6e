#pragma once

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace kelmor::testing {

// The files directly in `directory` whose names match `pattern`, and, on Linux, every file
// directly in it that this process still holds open — a temporary file there may have no
// name at all (O_TMPFILE). Each comes as a path that can be opened for reading.
inline QStringList filesIn(const QString &directory, const QString &pattern)
{
    QStringList found;
    for (const QString &name : QDir(directory).entryList({pattern}, QDir::Files | QDir::Hidden))
        found << directory + u'/' + name;
#ifdef Q_OS_LINUX
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : descriptors.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(descriptors.filePath(fd)).symLinkTarget();
        if (target.startsWith(directory + u'/') && !target.mid(directory.size() + 1).contains(u'/'))
            found << descriptors.filePath(fd);
    }
#endif
    return found;
}

} // namespace kelmor::testing
