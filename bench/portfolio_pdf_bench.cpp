// The portfolio's PDF size reduction on a scan: 20 A4 pages of grainy grey paper with
// dark lines, about 6 MiB, reduced to at most 2 MiB.
//
//   portfolio_pdf_bench [--benchmark_filter=…]
//
// Reported per run: the time per rendered page (every page of every attempt counts), the
// attempt that fitted, the peak memory above the level before the run (VmHWM, reset
// through /proc/self/clear_refs; Linux only) next to one page bitmap plus the fitting
// attempt's JPEGs, and the longest stretch the calling thread's event loop went without
// a turn while the reduction ran.
//
// Goals: peak memory within one page bitmap plus the attempt's JPEGs (and the libraries'
// own buffers); the calling thread never waits on a page (its longest stall stays far
// below one page's time).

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

#include <cstdio>
#include <fstream>
#include <string>

using namespace kelmor;

namespace {

constexpr int kPages = 20;
const QSizeF kA4(595, 842);

// Grey paper with grain and lines of text-like strokes.
bool writeScan(const QString &path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(kA4, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    QRandomGenerator random(2024);
    const QSize pixels(580, 820);
    for (int page = 0; page < kPages; ++page) {
        if (page > 0)
            writer.newPage();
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

void resetPeakMemory()
{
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
        source, QStringLiteral("скан.pdf"), 2097152, [run](const PdfCompressionProgress &) { ++run->reports; });
    run->result = co_await std::move(working);
    loop->quit();
}

void BM_ReduceScan(benchmark::State &state)
{
    QTemporaryDir dir;
    setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                           dir.filePath(QStringLiteral("cache/kelmor")), dir.filePath(QStringLiteral("cache"))});
    const QString source = dir.filePath(QStringLiteral("scan.pdf"));
    if (!writeScan(source)) {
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
        if (run.result.isError()) {
            state.SkipWithError(run.result.error().message().toStdString().c_str());
            return;
        }
        const QString copy = run.result.value().filePath;
        const int attempt = QFileInfo(copy).completeBaseName().section(u'_', -1).toInt();
        const int rendered = kPages * (attempt + 1);
        const auto pixels = portfolioRasterSize(RasterizingPortfolioPdfCompressor::profiles[0].dpi, kA4.width(), kA4.height());
        state.counters["ms_per_page"] = seconds * 1000.0 / rendered;
        state.counters["attempt"] = attempt;
        state.counters["copy_MiB"] = double(QFileInfo(copy).size()) / 1048576.0;
        state.counters["peak_above_start_MiB"] = double(peak - before) / 1024.0;
        state.counters["page_bitmap_MiB"] = double(pixels->width()) * pixels->height() * 4 / 1048576.0;
        state.counters["longest_ui_stall_ms"] = double(run.longestStallMs);
        run.result.value().remove();
    }
    setAppDirectoryRoots(std::nullopt);
}

} // namespace

BENCHMARK(BM_ReduceScan)->Unit(benchmark::kSecond)->Iterations(2);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
