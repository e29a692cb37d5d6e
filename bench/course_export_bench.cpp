// The course archive writer against `zip -0 -r` (scripts/bench-course-export.sh drives
// both under GNU time and compares throughput and peak memory).
//
//   course_export_bench make <dir> <MiB>   writes a saved course tree of mixed materials:
//                                          nine parts incompressible (already compressed
//                                          files of 1–24 MiB) to one part text
//   course_export_bench export <dir> <zip> writes the archive of that tree as the export
//                                          does (materials streamed, fragments of at most
//                                          4 MiB, the three text entries) and prints the
//                                          seconds it took
//
// Goals (release build): at least 0.8 × zip's throughput on the same disk, and a peak
// resident size of at most 100 MB whatever the archive size.

#include <nlohmann/json.hpp>

#include "bench_materials.h"
#include "features/course_archive/offline_course_archive.h"
#include "features/course_archive/offline_course_export.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

using namespace kelmor;

namespace {

int make(const QString &root, qint64 mebibytes)
{
    QRandomGenerator random(56);
    const qint64 total = mebibytes * 1024 * 1024;
    qint64 written = 0;
    int index = 0;
    while (written < total) {
        const bool text = index % 10 == 9;
        const qint64 size = std::min(total - written, qint64(1 + random.bounded(24)) * 1024 * 1024);
        const QString folder = root + QStringLiteral("/course/%1_section/%2_module/files").arg(index / 20, 2, 10, QChar(u'0')).arg(index % 20, 2, 10, QChar(u'0'));
        QDir().mkpath(folder);
        if (!bench::writeMaterial(folder + QStringLiteral("/material-%1.%2").arg(index).arg(text ? QStringLiteral("txt") : QStringLiteral("pdf")),
                                  size, text, random))
            return 1;
        written += size;
        ++index;
    }
    return 0;
}

int exportTree(const QString &root, const QString &zipPath)
{
    ArchiveWorkOrder order;
    order.path = zipPath;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        order.files.append({path, QDir(root).relativeFilePath(path)});
    }
    std::sort(order.files.begin(), order.files.end(),
              [](const auto &a, const auto &b) { return a.destination < b.destination; });
    order.manifest = "{\n  \"format\": \"kelmor-offline-course\"\n}\n";
    order.readme = _readme(QStringLiteral("Курс"), QStringLiteral("К"), order.files.size(), order.files.size()).toUtf8();
    order.index = QByteArray("# Курс\n");
    QElapsedTimer timer;
    timer.start();
    const std::optional<storage::StoreError> failed = _encodeArchive(order, {});
    if (failed) {
        std::fprintf(stderr, "%s\n", qPrintable(failed->toString()));
        return 1;
    }
    std::printf("%.3f\n", timer.nsecsElapsed() / 1e9);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"make")
        return make(args[2], args[3].toLongLong());
    if (args.size() == 4 && args[1] == u"export")
        return exportTree(args[2], args[3]);
    std::fprintf(stderr, "usage: course_export_bench make <dir> <MiB> | export <dir> <zip>\n");
    return 2;
}
