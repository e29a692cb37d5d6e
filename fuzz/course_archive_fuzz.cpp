// The course archive reader on any bytes as an archive file: the end records, the ZIP64
// records, the directory, the local headers, the bounded decompression, the manifest and
// fragment checks, and the extraction into a staging folder. Properties: the reader never
// crashes, a refusal is one of its messages, and it writes nothing outside the staging
// folder.

#include "features/course_archive/course_archive_reader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace kelmor;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QTemporaryDir &dir = workDir();
    check(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("input.zip"));
    const QString stage = dir.filePath(QStringLiteral("stage"));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    QDir(stage).removeRecursively();
    check(QDir().mkdir(stage));

    const CourseArchiveReadResult result = _readCourseArchive({path, stage, std::nullopt});
    if (!result) {
        const auto *refusal = std::get_if<OfflineCourseStorageException>(&result.error());
        // A staging folder of our own never refuses a write here, so every failure is a
        // refusal with a message.
        check(refusal && !refusal->message.isEmpty());
    } else {
        check(result.value().fingerprint.size() == 64);
        check(result.value().unpackedBytes >= 0);
    }
    // Nothing but the input and the staging folder.
    check(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
          == (QStringList{QStringLiteral("input.zip"), QStringLiteral("stage")}));
    return 0;
}
