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

QString writeFileDurably(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString message = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.close();
        file.remove();
        return message;
    }
#ifdef Q_OS_WIN
    const bool synced = ::_commit(file.handle()) == 0;
#else
    const bool synced = ::fsync(file.handle()) == 0;
#endif
    file.close();
    if (!synced) {
        file.remove();
        return QStringLiteral("cannot flush %1 to disk").arg(path);
    }
    return {};
}

QString replaceFile(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(nativeFsPath(from), nativeFsPath(to), error);
    if (error) {
        QFile::remove(from);
        return QStringLiteral("cannot replace %1: %2").arg(to, QString::fromStdString(error.message()));
    }
    return {};
}

QString writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot create the folder of %1").arg(path);
    const QString partPath = path + QStringLiteral(".part");
    if (QString failure = writeFileDurably(partPath, bytes); !failure.isEmpty())
        return failure;
    return replaceFile(partPath, path);
}

} // namespace kelmor
