// The portfolio's PDF size reduction on scans of A4 pages of grainy grey paper with dark
// lines, reduced to at most 2 MiB: 20 pages (about 3 MiB, fits at a coarser attempt) and
// 1,000 pages (ten distinct scans over and over, about 3.6 MiB, fits at none).
//
//   portfolio_pdf_bench [--benchmark_filter=…]
//
// Reported per run: the pages rendered (every page of every attempt counts) and the time
// per page, the attempt that fitted (-1 for none), the peak memory above the level before
// the run (VmHWM, reset through /proc/self/clear_refs; Linux only) next to one page
// bitmap, and the longest stretch the calling thread's event loop went without a turn
// while the reduction ran.
//
// Goals: peak memory at most 100 MiB above the start for the 1,000-page file (one page
// bitmap, at most 2 MiB of an attempt's JPEGs with the writer's copies, and the libraries'
// own buffers, whatever the page count); an attempt stops once it passes the limit, so the
// pages rendered stay far below five times the page count; the calling thread never
// waits on a page (its longest stall stays far below one page's time).

#include "core/storage/app_storage_paths.h"
#include "features/achievements/portfolio_pdf_compressor.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstdio>
#include <fstream>
#include <string>

using namespace kelmor;

namespace {

const QSizeF kA4(595, 842);
constexpr int kDistinctScans = 10;

// Grey paper with grain and lines of text-like strokes; past the first ten pages the
// earlier scans come again (the writer stores each once).
bool writeScan(const QString &path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(kA4, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    QRandomGenerator random(2024);
    const QSize pixels(580, 820);
    QList<QImage> scans;
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        if (page >= kDistinctScans) {
            painter.drawImage(QRectF(QPointF(0, 0), kA4), scans[page % kDistinctScans]);
            continue;
        }
        QImage image(pixels, QImage::Format_RGB32);
        for (int y = 0; y < pixels.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            const bool ink = (y / 14) % 3 == 1 && y > 80 && y < pixels.height() - 80;
            for (int x = 0; x < pixels.width(); ++x) {
                int grey = 200 + int(random.bounded(40));
                if (ink && x > 60 && x < pixels.width() - 60 && random.bounded(3) == 0)
                    grey = int(random.bounded(90));
                line[x] = qRgb(grey, grey, grey - 8);
            }
        }
        painter.drawImage(QRectF(QPointF(0, 0), kA4), image);
        scans << image;
    }
    return painter.end();
}

long long statusKilobytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    }
    return -1;
}

// The heap's free memory goes back to the system first, so the peak counts what the run
// takes rather than what it reuses.
void resetPeakMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Run {
    Result<CompressedPortfolioPdf, ApiFailure> result = Result<CompressedPortfolioPdf, ApiFailure>::fail(
        ApiFailure(ApiFailureKind::validation, QString()));
    int reports = 0;
    qint64 longestStallMs = 0;
};

QCoro::Task<> reduce(QString source, Run *run, QEventLoop *loop)
{
    RasterizingPortfolioPdfCompressor compressor;
    QCoro::Task<Result<CompressedPortfolioPdf, ApiFailure>> working = compressor.compressToLimit(
        source, QStringLiteral("скан.pdf"), 2097152,
        [run](const PdfCompressionProgress &p) { run->reports += p.message.startsWith(QStringLiteral("Сжатие PDF")); },
        PdfCompressionCancel());
    run->result = co_await std::move(working);
    loop->quit();
}

void BM_ReduceScan(benchmark::State &state)
{
    QTemporaryDir dir;
    setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                           dir.filePath(QStringLiteral("cache/kelmor")), dir.filePath(QStringLiteral("cache"))});
    const int pages = int(state.range(0));
    const QString source = dir.filePath(QStringLiteral("scan.pdf"));
    if (!writeScan(source, pages)) {
        state.SkipWithError("the scan could not be written");
        return;
    }
    state.counters["source_MiB"] = double(QFileInfo(source).size()) / 1048576.0;
    for (auto _ : state) {
        Run run;
        QEventLoop loop;
        // The calling thread's turns: the longest gap between two is its longest stall.
        QElapsedTimer sinceTurn;
        QTimer turns;
        turns.setInterval(0);
        QObject::connect(&turns, &QTimer::timeout, [&]() {
            run.longestStallMs = std::max(run.longestStallMs, sinceTurn.restart());
        });
        resetPeakMemory();
        const long long before = statusKilobytes("VmRSS");
        QElapsedTimer elapsed;
        elapsed.start();
        sinceTurn.start();
        turns.start();
        QCoro::Task<> running = reduce(source, &run, &loop);
        loop.exec();
        turns.stop();
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        const long long peak = statusKilobytes("VmHWM");
        const bool fitted = run.result.isOk();
        if (!fitted && !run.result.error().message().startsWith(QStringLiteral("Не удалось сжать PDF до "))) {
            state.SkipWithError(run.result.error().message().toStdString().c_str());
            return;
        }
        const QString copy = fitted ? run.result.value().filePath : QString();
        const int attempt = fitted ? QFileInfo(copy).completeBaseName().section(u'_', -1).toInt() : -1;
        const int rendered = run.reports;
        const auto pixels = portfolioRasterSize(RasterizingPortfolioPdfCompressor::profiles[0].dpi, kA4.width(), kA4.height());
        state.counters["pages_rendered"] = rendered;
        state.counters["ms_per_page"] = seconds * 1000.0 / std::max(rendered, 1);
        state.counters["attempt"] = attempt;
        state.counters["copy_MiB"] = fitted ? double(QFileInfo(copy).size()) / 1048576.0 : 0.0;
        state.counters["peak_above_start_MiB"] = double(peak - before) / 1024.0;
        state.counters["page_bitmap_MiB"] = double(pixels->width()) * pixels->height() * 4 / 1048576.0;
        state.counters["longest_ui_stall_ms"] = double(run.longestStallMs);
        if (fitted)
            run.result.value().remove();
    }
    setAppDirectoryRoots(std::nullopt);
}

} // namespace

BENCHMARK(BM_ReduceScan)->Arg(20)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(2);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
