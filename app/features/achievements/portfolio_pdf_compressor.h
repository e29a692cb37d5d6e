#pragma once

// Size reduction of a portfolio scan: every page rendered to an image, encoded as JPEG
// and put into a new PDF of page images, trying ever coarser resolutions and qualities
// until the result fits the limit. Text, links, forms and metadata are not carried over.

#include "core/network/api_failure.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

// One progress report of a portfolio upload: `value` from 0 to 1 and the text to show.
struct PdfCompressionProgress {
    double value = 0.0;
    QString message;
    bool operator==(const PdfCompressionProgress &) const = default;
};
using PdfProgressCallback = std::function<void(const PdfCompressionProgress &)>;

// The reduced copy: a file in the application's private temporary directory and the name
// it is uploaded under. The caller removes it once it is done with it.
struct CompressedPortfolioPdf {
    QString filePath;
    QString uploadName;

    // Removes the file when it exists; nothing otherwise.
    void remove() const;
};

// Stops a running reduction: the worker ends before its next page and the reduction
// fails with `portfolio_pdf_messages::cancelled()`, leaving no copy behind. Copies share
// one flag; it may be set from any thread, and setting it again does nothing.
class PdfCompressionCancel {
public:
    PdfCompressionCancel();

    void cancel() const;
    bool isCancelled() const;

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

class PortfolioPdfCompressor {
public:
    virtual ~PortfolioPdfCompressor() = default;

    // A copy of `source` of at most `maxBytes`, named after `fileName` (the name the user
    // picked). `onProgress` is called on the calling thread, values rising from 0 to 1.
    // Every expected failure is a validation failure with a message for the user; a source
    // that is not above `maxBytes` is a caller's fault (std::invalid_argument). `cancel`
    // stops it (the page that asked for it has closed).
    virtual QCoro::Task<Result<CompressedPortfolioPdf, ApiFailure>>
    compressToLimit(QString source, QString fileName, qint64 maxBytes, PdfProgressCallback onProgress,
                    PdfCompressionCancel cancel) = 0;
};

// What renders the source's pages. A document is opened, read and closed on one worker
// thread.
class PortfolioPdfRasterizer {
public:
    class Document {
    public:
        virtual ~Document() = default;
        virtual int pageCount() const = 0;
        // The page's size in points (1/72 inch).
        virtual QSizeF pageSize(int index) const = 0;
        // The page at exactly `pixels` on opaque white, or a null image.
        virtual QImage render(int index, QSize pixels) = 0;
    };

    virtual ~PortfolioPdfRasterizer() = default;
    // Whether the rendering engine can be used at all; checked before the source is opened.
    virtual bool available() const = 0;
    // The opened document, or nothing when the file cannot be read as a PDF (damaged,
    // truncated, protected by a password).
    virtual std::unique_ptr<Document> open(const QString &path) = 0;
};

// Qt Pdf's renderer.
std::shared_ptr<PortfolioPdfRasterizer> qtPdfRasterizer();

class RasterizingPortfolioPdfCompressor final : public PortfolioPdfCompressor {
public:
    struct Profile {
        int dpi;
        int quality;
    };
    // The attempts, in order.
    static constexpr std::array<Profile, 5> profiles{{{144, 76}, {120, 66}, {96, 56}, {78, 46}, {64, 38}}};

    explicit RasterizingPortfolioPdfCompressor(std::shared_ptr<PortfolioPdfRasterizer> rasterizer = qtPdfRasterizer());

    // One page is rendered and encoded at a time, and an attempt ends as soon as its JPEGs
    // alone pass `maxBytes`, so memory holds one page bitmap and at most `maxBytes` of
    // JPEGs (with the writer's copy of them) whatever the page count.
    QCoro::Task<Result<CompressedPortfolioPdf, ApiFailure>>
    compressToLimit(QString source, QString fileName, qint64 maxBytes, PdfProgressCallback onProgress,
                    PdfCompressionCancel cancel) override;

private:
    std::shared_ptr<PortfolioPdfRasterizer> m_rasterizer;
};

namespace portfolio_pdf_messages {
QString engineMissing();  // "Компонент PDF недоступен. Восстановите установку приложения."
QString noPages();        // "Выбранный PDF не содержит страниц."
QString pageFailed(int page); // "Не удалось обработать страницу <page> PDF."
QString damaged();        // "Не удалось прочитать или сжать PDF. Возможно, файл повреждён или защищён паролем."
QString cancelled();      // "Сжатие PDF отменено."
QString tooLarge(qint64 limit, qint64 smallest); // "Не удалось сжать PDF до <limit> МБ. Минимальный полученный размер — <smallest> МБ."
} // namespace portfolio_pdf_messages

// The pixel size of a page of `width` × `height` points at `dpi`, held to 8192 pixels on
// either side and 4194304 pixels in all; each side at least 1. Nothing for a side that is
// not a finite number above 0.
std::optional<QSize> portfolioRasterSize(double dpi, double width, double height);

// The file name without folder and extension, trimmed, every character other than a
// letter, a digit, ".", "_", " " or "-" replaced by "_"; "document" when nothing is left.
QString safeFileStem(const QString &name);

// Mebibytes with one decimal and a decimal comma: 2097152 gives "2,0".
QString formatMegabytes(qint64 bytes);

} // namespace kelmor
