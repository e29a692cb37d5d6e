#pragma once

// The course materials the archive benchmarks write: random bytes standing for files that
// are compressed already, or a repeated line standing for text.

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>

namespace kelmor::bench {

// Writes one material of `size` bytes at `path`; false when it could not be written.
inline bool writeMaterial(const QString &path, qint64 size, bool text, QRandomGenerator &random)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1024 * 1024, '\0');
    for (qint64 left = size; left > 0;) {
        const qint64 part = std::min<qint64>(left, chunk.size());
        if (text) {
            for (qint64 i = 0; i < part; ++i)
                chunk[i] = "Lecture on the database "[i % 24];
        } else {
            random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        }
        if (file.write(chunk.constData(), part) != part)
            return false;
        left -= part;
    }
    return true;
}

} // namespace kelmor::bench
