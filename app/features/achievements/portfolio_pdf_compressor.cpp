/*
 * Shrinks a PDF by turning its pages into images. The coroutine `compressToLimit` checks its
 * preconditions on the calling thread, then hands the whole job to one worker. The worker goes
 * through the quality profiles from finest to coarsest, feeds each page's JPEG to a PDF writer and
 * stops at the first copy that fits. Progress comes back as queued calls on an object held by the
 * coroutine, the result through a future, and cancellation goes in through a flag that copies
 * share. A file is written only for the attempt that fits.
 */
#include "features/achievements/portfolio_pdf_compressor.h"

#include <QCoreApplication>

#include "core/storage/app_storage_paths.h"
#include "core/utils/atomic_file.h"
#include "core/utils/file_paths.h"

#include <kelmor/engine/pdf.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace kelmor {

namespace portfolio_pdf_messages {
QString engineMissing()
{
    return QStringLiteral("Компонент PDF недоступен. Восстановите установку приложения.");
}
QString noPages()
{
    return QStringLiteral("Выбранный PDF не содержит страниц.");
}
QString pageFailed(int page)
{
    return QStringLiteral("Не удалось обработать страницу %1 PDF.").arg(page);
}
QString damaged()
{
    return QStringLiteral("Не удалось прочитать или сжать PDF. Возможно, файл повреждён или защищён паролем.");
}
QString cancelled()
{
    return QStringLiteral("Сжатие PDF отменено.");
}
QString tooLarge(qint64 limit, qint64 smallest)
{
    return QStringLiteral("Не удалось сжать PDF до ") + formatMegabytes(limit)
           + QStringLiteral(" МБ. Минимальный полученный размер — ") + formatMegabytes(smallest) + QStringLiteral(" МБ.");
}
} // namespace portfolio_pdf_messages

namespace {

// Both limits feed `portfolioRasterSize`. At four bytes a pixel, the area limit keeps a page
// bitmap to 16 MiB.
constexpr int kMaxRasterSide = 8192;
constexpr double kMaxRasterPixels = 4194304.0;

ApiFailure pdfRefusal(const QString &message)
{
    return ApiFailure(ApiFailureKind::validation, message);
}

// A page image on opaque white: whatever the renderer left transparent becomes white, in
// place, so the page needs no second bitmap.
void flattenOntoWhite(QImage &image)
{
    if (!image.hasAlphaChannel())
        return;
    // The loop below reads each scan line as 32-bit QRgb values, so any other format with alpha
    // has to be converted first.
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            // An opaque pixel reads the same in both formats and needs no blending.
            if (alpha == 255)
                continue;
            // Blends one channel over white. Straight alpha: channel 100 at alpha 128 gives 100 *
            // 128 / 255 = 50, then 50 + 255 - 128 = 177. A premultiplied channel already holds the
            // 50. The cap matters for a premultiplied channel larger than its alpha, which would
            // otherwise spill past 255.
            const auto over = [alpha, premultiplied](int channel) {
                const int covered = premultiplied ? channel : channel * alpha / 255;
                return qMin(255, covered + 255 - alpha);
            };
            line[x] = qRgb(over(qRed(pixel)), over(qGreen(pixel)), over(qBlue(pixel)));
        }
    }
    // Every pixel now has alpha 255 and both formats are 32 bits deep, so relabelling the buffer
    // is enough and nothing is converted or copied.
    image.reinterpretAsFormat(QImage::Format_RGB32);
}

// Adapts the engine's document to the rasterizer interface and owns it, so destroying this object
// lets go of the source.
class ModulePdfDocumentPages final : public PortfolioPdfRasterizer::Document {
public:
    explicit ModulePdfDocumentPages(std::unique_ptr<engine::pdf::Document> document)
        : m_document(std::move(document))
    {
    }
    int pageCount() const override { return m_document->pageCount(); }
    QSizeF pageSize(int index) const override { return m_document->pagePointSize(index); }
    QImage render(int index, QSize pixels) override
    {
        QImage image = m_document->render(index, pixels, QRect(QPoint(), pixels), false);
        // The interface promises exactly `pixels`. A bitmap of another size is turned into a null
        // image, which the worker reports as a failed page.
        if (image.isNull() || image.size() != pixels)
            return {};
        flattenOntoWhite(image);
        return image;
    }

private:
    std::unique_ptr<engine::pdf::Document> m_document;
};

class ModulePdfRasterizer final : public PortfolioPdfRasterizer {
public:
    bool available() const override { return engine::pdf::available(); }
    std::unique_ptr<Document> open(const QString &path) override
    {
        std::unique_ptr<engine::pdf::Document> document = engine::pdf::open(path);
        if (!document)
            return nullptr;
        return std::make_unique<ModulePdfDocumentPages>(std::move(document));
    }
};

// Encodes in memory. The buffer writes into `bytes`, so `bytes` must be declared before it. A
// writer error gives nothing, which the worker reports as a damaged PDF.
std::optional<QByteArray> encodeJpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

// Progress handed from the worker to the caller's thread, in the order it was posted.
using ProgressPost = std::function<void(double value, QString message)>;

// Exactly one of the two is set. `compressToLimit` relies on this when it dereferences `filePath`
// after finding no failure.
struct CompressionOutcome {
    std::optional<QString> filePath;
    std::optional<ApiFailure> failure;
};

// The whole reduction on a worker: open, every attempt page by page (render, encode,
// add) until its JPEGs pass the limit, and the winning copy written in `folder`.
CompressionOutcome compressOnWorker(std::shared_ptr<PortfolioPdfRasterizer> rasterizer, QString source,
                                    qint64 maxBytes, QString folder, QString stem, qint64 stamp, ProgressPost post,
                                    PdfCompressionCancel cancel)
{
    // Used only before a copy is started, so there is no file to remove on this path.
    const auto stopped = [] { return CompressionOutcome{std::nullopt, pdfRefusal(portfolio_pdf_messages::cancelled())}; };
    using Profiles = RasterizingPortfolioPdfCompressor;
    // Declared outside the try block so that the code after the catch can still remove a copy
    // whose writing was interrupted.
    QString written;
    try {
        std::unique_ptr<PortfolioPdfRasterizer::Document> document = rasterizer->open(source);
        if (!document)
            return {std::nullopt, pdfRefusal(portfolio_pdf_messages::damaged())};
        const int pages = document->pageCount();
        if (pages < 1)
            return {std::nullopt, pdfRefusal(portfolio_pdf_messages::noPages())};
        // Progress is counted in steps: five attempts, each with one step per page and one for
        // assembly. Three pages make 20 steps, so the second page of the first attempt reports 1 /
        // 20 = 0.05. The 5 must match the number of profiles.
        const double total = 5.0 * (pages + 1);
        int done = 0;
        std::optional<qint64> smallest;
        for (std::size_t attempt = 0; attempt < Profiles::profiles.size(); ++attempt) {
            const Profiles::Profile profile = Profiles::profiles[attempt];
            // Each attempt starts with an empty writer, because pages of the previous quality must
            // not mix with the new ones. A null writer is caught where the first page is added.
            std::unique_ptr<engine::pdf::JpegPagesWriter> output = engine::pdf::createJpegPagesWriter();
            qint64 jpegBytes = 0;
            bool passed = false;
            for (int k = 0; k < pages && !passed; ++k) {
                if (cancel.isCancelled())
                    return stopped();
                post(done / total, QStringLiteral("Сжатие PDF: страница %1 из %2").arg(k + 1).arg(pages));
                const QSizeF points = document->pageSize(k);
                const std::optional<QSize> pixels = portfolioRasterSize(profile.dpi, points.width(), points.height());
                if (!pixels)
                    return {std::nullopt, pdfRefusal(portfolio_pdf_messages::damaged())};
                std::optional<QByteArray> jpeg;
                {
                    // The inner block frees the page bitmap before the JPEG goes to the writer, so
                    // the two steps do not add up in memory.
                    const QImage page = document->render(k, *pixels);
                    if (page.isNull())
                        return {std::nullopt, pdfRefusal(portfolio_pdf_messages::pageFailed(k + 1))};
                    jpeg = encodeJpeg(page, profile.quality);
                }
                if (!jpeg || !output || !output->addPage(*jpeg, points))
                    return {std::nullopt, pdfRefusal(portfolio_pdf_messages::damaged())};
                ++done;
                // The copy holds at least its JPEGs: once they pass the limit the attempt
                // cannot fit, and its size is reckoned from the pages done.
                jpegBytes += jpeg->size();
                // Estimates the full size from the average page so far. With a limit of 1000 bytes
                // and ten pages, 1200 bytes after four pages are reckoned as 1200 * 10 / 4 = 3000.
                // The smallest such figure ends up in the "too large" message.
                if (jpegBytes > maxBytes) {
                    passed = true;
                    const qint64 reckoned = qint64(double(jpegBytes) * pages / (k + 1));
                    smallest = smallest ? qMin(*smallest, reckoned) : reckoned;
                }
            }
            if (passed) {
                // Jumps over the steps this attempt skipped, so progress never goes back. With
                // three pages, an attempt given up on its first page moves `done` from 1 to 4,
                // where the next attempt begins.
                done = int(attempt + 1) * (pages + 1);
                continue;
            }
            if (cancel.isCancelled())
                return stopped();
            post(done / total, QStringLiteral("Сборка сжатого PDF…"));
            std::optional<QByteArray> bytes = output->bytes();
            output.reset(); // the writer's copy of the pages goes before the file is written
            if (!bytes)
                return {std::nullopt, pdfRefusal(portfolio_pdf_messages::damaged())};
            ++done;
            smallest = smallest ? qMin(*smallest, qint64(bytes->size())) : qint64(bytes->size());
            // The container can push the file over the limit although its JPEGs fit. The source
            // stays open here because the next profile renders from it again.
            if (bytes->size() > maxBytes)
                continue;
            document.reset(); // the source is closed before the copy is written
            written = joinPath(folder, QStringLiteral("%1_compressed_%2_%3.pdf").arg(stem).arg(stamp).arg(attempt));
            // An empty text means success. Otherwise whatever stands under the name is removed
            // before the refusal is returned.
            const QString failure = writeFileAtomically(written, *bytes);
            if (!failure.isEmpty()) {
                QFile::remove(written);
                return {std::nullopt, pdfRefusal(portfolio_pdf_messages::damaged())};
            }
            return {written, std::nullopt};
        }
        // Every attempt that ends without returning has set `smallest`, either reckoned or
        // measured, so the 0 is only a formal fallback.
        return {std::nullopt, pdfRefusal(portfolio_pdf_messages::tooLarge(maxBytes, smallest.value_or(0)))};
    } catch (const std::exception &) {
        // The renderer and the writer fail only on inputs they cannot handle.
    }
    // `written` is filled just before the write starts, so an exception from rendering or encoding
    // leaves it empty and nothing is deleted.
    if (!written.isEmpty())
        QFile::remove(written);
    return {std::nullopt, pdfRefusal(portfolio_pdf_messages::damaged())};
}

} // namespace

PdfCompressionCancel::PdfCompressionCancel()
    : m_cancelled(std::make_shared<std::atomic<bool>>(false))
{
}

// Const because only the shared flag changes, not the pointer to it. This lets a captured const
// copy stop the worker.
void PdfCompressionCancel::cancel() const
{
    m_cancelled->store(true);
}

bool PdfCompressionCancel::isCancelled() const
{
    return m_cancelled->load();
}

void CompressedPortfolioPdf::remove() const
{
    if (!filePath.isEmpty() && QFileInfo::exists(filePath))
        QFile::remove(filePath);
}

std::shared_ptr<PortfolioPdfRasterizer> qtPdfRasterizer()
{
    return std::make_shared<ModulePdfRasterizer>();
}

RasterizingPortfolioPdfCompressor::RasterizingPortfolioPdfCompressor(std::shared_ptr<PortfolioPdfRasterizer> rasterizer)
    : m_rasterizer(std::move(rasterizer))
{
}

QCoro::Task<Result<CompressedPortfolioPdf, ApiFailure>>
RasterizingPortfolioPdfCompressor::compressToLimit(QString source, QString fileName, qint64 maxBytes,
                                                   PdfProgressCallback onProgress, PdfCompressionCancel cancel)
{
    using Out = Result<CompressedPortfolioPdf, ApiFailure>;
    // QFileInfo gives size 0 for a missing file, so with a non-negative limit such a source ends
    // in the exception below too. As this is a coroutine, the exception reaches the caller at its
    // co_await.
    const qint64 length = QFileInfo(source).size();
    if (length <= maxBytes) {
        throw std::invalid_argument("source: Compression is only needed above the configured limit ("
                                    + std::to_string(length) + ")");
    }
    if (!m_rasterizer->available())
        co_return Out::fail(pdfRefusal(portfolio_pdf_messages::engineMissing()));
    const storage::StoreResult<QString> folder = getAppTemporaryDirectory();
    if (folder.isError())
        co_return Out::fail(pdfRefusal(portfolio_pdf_messages::damaged()));
    const QString stem = safeFileStem(fileName);
    // Milliseconds scaled to microseconds. Together with the stem and the attempt number this
    // forms the temporary file's name.
    const qint64 stamp = QDateTime::currentMSecsSinceEpoch() * 1000;

    // Reports reach the caller through this thread's event loop, all of them before the
    // worker's result does.
    QObject receiver;
    // The receiver lives in the coroutine frame and belongs to the calling thread, so calls queued
    // to it run there and not on the worker.
    const QPointer<QObject> target(&receiver);
    const ProgressPost post = [target, onProgress](double value, QString message) {
        QMetaObject::invokeMethod(
            target.data(),
            [onProgress, value, message]() {
                if (onProgress)
                    onProgress(PdfCompressionProgress{value, message});
            },
            Qt::QueuedConnection);
    };
    // The arguments are copied for the worker. The copy of `cancel` still shares its flag with the
    // caller's, which is how a later cancel() reaches the page loop.
    QFuture<CompressionOutcome> working =
        QtConcurrent::run(compressOnWorker, m_rasterizer, source, maxBytes, folder.value(), stem, stamp, post, cancel);
    const CompressionOutcome outcome = co_await working;
    // A worker that ended before the wait began resumes here at once, with its reports
    // still queued: they reach the caller now, before the receiver goes.
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    if (outcome.failure)
        co_return Out::fail(*outcome.failure);
    // The worker last looks at the flag before assembly, so a cancel during assembly or writing is
    // noticed only here.
    if (cancel.isCancelled()) {
        // Stopped after the last page: the copy goes with the page that wanted it.
        CompressedPortfolioPdf{*outcome.filePath, QString()}.remove();
        co_return Out::fail(pdfRefusal(portfolio_pdf_messages::cancelled()));
    }
    // The worker's own reports stay below 1, since the last one is posted before the final step is
    // counted. Completion is therefore reported here, after the cancel check.
    if (onProgress)
        onProgress(PdfCompressionProgress{1.0, QStringLiteral("PDF сжат и готов к загрузке")});
    co_return Out::ok(CompressedPortfolioPdf{*outcome.filePath, stem + QStringLiteral("_compressed.pdf")});
}

std::optional<QSize> portfolioRasterSize(double dpi, double width, double height)
{
    const auto valid = [](double side) { return std::isfinite(side) && side > 0.0; };
    if (!valid(width) || !valid(height))
        return std::nullopt;
    // The smallest of three scales wins. A page of 595 × 842 points at 144 dpi gets 144 / 72 = 2
    // and becomes 1190 × 1684. One of 2000 × 3000 points is held by the area limit to about 0.836
    // and becomes 1672 × 2508.
    const double scale =
        std::min({dpi / 72.0, kMaxRasterSide / std::max(width, height), std::sqrt(kMaxRasterPixels / width / height)});
    // Rounding down keeps the area within its limit, and the minimum of 1 keeps a very thin page
    // from getting an empty bitmap.
    const auto side = [scale](double points) { return std::max(1, int(std::floor(points * scale))); };
    return QSize(side(width), side(height));
}

QString safeFileStem(const QString &name)
{
    // Backslashes become slashes first, so that a Windows path also loses its folders on other
    // platforms.
    QString stem = QFileInfo(QString(name).replace(u'\\', u'/')).fileName();
    const qsizetype dot = stem.lastIndexOf(u'.');
    // A dot in first place is no extension separator: ".pdf" stays whole, while "scan.v2.pdf"
    // becomes "scan.v2".
    if (dot > 0)
        stem.truncate(dot);
    QString safe;
    for (const QChar c : stem.trimmed()) {
        // Works on UTF-16 units, so a character outside the basic plane, such as an emoji, turns
        // into two underscores.
        const bool kept = c.isLetter() || c.isDigit() || c == u'.' || c == u'_' || c == u' ' || c == u'-';
        safe += kept ? c : QChar(u'_');
    }
    return safe.isEmpty() ? QStringLiteral("document") : safe;
}

QString formatMegabytes(qint64 bytes)
{
    // QString::number writes a point whatever the locale, so the replacement is reliable: 1572864
    // gives "1,5".
    return QString::number(double(bytes) / 1048576.0, 'f', 1).replace(u'.', u',');
}

} // namespace kelmor
