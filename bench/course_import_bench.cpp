// The import reading of course archives against `unzip` of the same archive
// (scripts/bench-course-import.sh drives both under GNU time and compares throughput and
// peak memory).
//
//   course_import_bench make <zip> <MiB>   writes a course archive of at most that many MiB
//                                          as the export writes it (materials stored, not
//                                          compressed, one MiB left for the rest): nine parts
//                                          incompressible files of 1–24 MiB to one part
//                                          text, one module per file, in a manifest the
//                                          import accepts
//   course_import_bench read <zip> <dir>   the import's reading of the archive (hash, every
//                                          check, extraction into a fresh staging folder
//                                          inside <dir>), its seconds printed
//   course_import_bench inspect <zip>      the preview's reading (hash and every check, no
//                                          extraction), its seconds printed
//
// Goals (release build): at least 0.8 × unzip's throughput on the same disk, and a peak
// resident size that stays flat whatever the archive size.

#include <nlohmann/json.hpp>

#include "bench_materials.h"
#include "features/course_archive/course_archive_reader.h"
#include "features/course_archive/offline_course_archive.h"
#include "features/course_archive/offline_course_export.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <variant>

using namespace kelmor;

namespace {

int make(const QString &zipPath, qint64 mebibytes)
{
    QTemporaryDir tree(QFileInfo(zipPath).absolutePath() + QStringLiteral("/tree-XXXXXX"));
    if (!tree.isValid())
        return 1;
    QRandomGenerator random(57);
    // The archive may not pass 512 MiB and the materials go in uncompressed: one MiB is
    // left for the headers, the manifest and the texts.
    const qint64 total = (mebibytes - 1) * 1024 * 1024;
    ArchiveWorkOrder order;
    order.path = zipPath;
    Json sections = Json::array();
    qint64 written = 0;
    for (int index = 0; written < total; ++index) {
        const bool text = index % 10 == 9;
        const qint64 size = std::min(total - written, qint64(1 + random.bounded(24)) * 1024 * 1024);
        const QString name = QStringLiteral("material-%1.%2").arg(index).arg(text ? QStringLiteral("txt") : QStringLiteral("pdf"));
        const QString source = tree.filePath(name);
        if (!bench::writeMaterial(source, size, text, random))
            return 1;
        const QString entry = QStringLiteral("course/%1_Section/%2_Module/files/")
                                  .arg(index / 20 + 1, 2, 10, QChar(u'0'))
                                  .arg(index % 20 + 1, 2, 10, QChar(u'0'))
                              + name;
        order.files.append({source, entry});
        if (index % 20 == 0)
            sections.push_back(Json{{"id", 100 + index / 20}, {"name", "Section"}, {"modules", Json::array()}});
        sections.back()["modules"].push_back(
            Json{{"id", 1000 + index},
                 {"name", "Module"},
                 {"modname", "resource"},
                 {"instance", 5000 + index},
                 {"files", Json::array({Json{{"fileIdentity", "file-" + std::to_string(index)},
                                             {"type", "file"},
                                             {"filename", name.toStdString()},
                                             {"filepath", "/"},
                                             {"filesize", size},
                                             {"availableOffline", true},
                                             {"downloadable", true},
                                             {"archivePath", entry.toStdString()}}})}});
        written += size;
    }
    const Json manifest{{"format", "kelmor-offline-course"},
                        {"formatVersion", 2},
                        {"exportedAt", "2026-03-01T10:00:00"},
                        {"capturedAt", "2026-02-28T09:00:00"},
                        {"course", {{"id", 42}, {"fullname", "Курс"}, {"shortname", "К"}, {"summary", ""}, {"contacts", Json::array()}}},
                        {"sections", std::move(sections)},
                        {"activities", Json::array()},
                        {"learningState", {{"grades", Json::array()}, {"assignments", Json::array()}}},
                        {"privacy", {{"personalLearningStateIncluded", false}}}};
    order.manifest = json::dumpIndented(manifest);
    order.readme = _readme(QStringLiteral("Курс"), QStringLiteral("К"), order.files.size(), order.files.size()).toUtf8();
    order.index = QByteArray("# Курс\n");
    if (const std::optional<storage::StoreError> failed = _encodeArchive(order, {})) {
        std::fprintf(stderr, "%s\n", qPrintable(failed->toString()));
        return 1;
    }
    return 0;
}

int read(const QString &zipPath, std::optional<QString> parent)
{
    std::optional<QTemporaryDir> stage;
    if (parent) {
        stage.emplace(*parent + QStringLiteral("/stage-XXXXXX"));
        if (!stage->isValid())
            return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const CourseArchiveReadResult read =
        _readCourseArchive({zipPath, stage ? std::optional<QString>(stage->path()) : std::nullopt, std::nullopt});
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (read.isError()) {
        const OfflineCourseFailure &failure = read.error();
        const QString why = std::holds_alternative<OfflineCourseStorageException>(failure)
                                ? std::get<OfflineCourseStorageException>(failure).message
                                : std::get<storage::StoreError>(failure).toString();
        std::fprintf(stderr, "refused: %s\n", qPrintable(why));
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"make")
        return make(args[2], args[3].toLongLong());
    if (args.size() == 4 && args[1] == u"read")
        return read(args[2], args[3]);
    if (args.size() == 3 && args[1] == u"inspect")
        return read(args[2], std::nullopt);
    std::fprintf(stderr, "usage: course_import_bench make <zip> <MiB> | read <zip> <dir> | inspect <zip>\n");
    return 2;
}
