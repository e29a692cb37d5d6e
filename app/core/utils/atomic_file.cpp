#include "core/utils/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kelmor {

std::filesystem::path nativeFsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot create the folder of %1").arg(path);
    const QString partPath = path + QStringLiteral(".part");
    {
        QFile part(partPath);
        if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write %1: %2").arg(partPath, part.errorString());
        if (part.write(bytes) != bytes.size() || !part.flush()) {
            const QString message = QStringLiteral("cannot write %1: %2").arg(partPath, part.errorString());
            part.close();
            part.remove();
            return message;
        }
#ifdef Q_OS_WIN
        const bool synced = ::_commit(part.handle()) == 0;
#else
        const bool synced = ::fsync(part.handle()) == 0;
#endif
        part.close();
        if (!synced) {
            part.remove();
            return QStringLiteral("cannot flush %1 to disk").arg(partPath);
        }
    }
    std::error_code error;
    std::filesystem::rename(nativeFsPath(partPath), nativeFsPath(path), error);
    if (error) {
        QFile::remove(partPath);
        return QStringLiteral("cannot replace %1: %2").arg(path, QString::fromStdString(error.message()));
    }
    return {};
}

} // namespace kelmor
