#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Reading and writing PDF files through the PDF module (Qt Pdf and libharu), loaded on
// first use from any thread, so that neither is mapped before a feature needs it. Without
// the module nothing opens (null) and nothing is written.
namespace kelmor::engine::pdf {

// One open PDF file. Used on one thread at a time.
class Document {
public:
    virtual ~Document();
    virtual int pageCount() const = 0;
    // The page's size in points as the file states it (unchecked).
    virtual QSizeF pagePointSize(int page) const = 0;
    // The page drawn at `scaled` pixels, of which only `clip` is returned, with or without
    // its annotations; transparent where the page draws nothing. Null when drawing failed.
    virtual QImage render(int page, QSize scaled, QRect clip, bool annotations) = 0;
};

// The file at `path` opened; null when it is no PDF the module can read, or the module is
// missing.
std::unique_ptr<Document> open(const QString &path);

// A new PDF made of JPEG pictures, one per page, the bytes embedded as they are.
class JpegPagesWriter {
public:
    virtual ~JpegPagesWriter();
    // False once any step failed; nothing more is added then.
    virtual bool addPage(const QByteArray &jpeg, QSizeF points) = 0;
    // The whole file; nothing when a step failed.
    virtual std::optional<QByteArray> bytes() = 0;
};

// Null when the module is missing.
std::unique_ptr<JpegPagesWriter> createJpegPagesWriter();

// The module is there (loading it on the first call).
bool available();

// The version of the module's exports and of the classes above, which it states as
// "kelmor_pdf_interface"; raised whenever one of them changes (OnDemandModule refuses a
// module of another version).
inline constexpr std::uint64_t kModuleInterface = 1;

// The module's exports.
inline constexpr char kOpenDocument[] = "kelmor_pdf_open"; // Document *(const QString &)
inline constexpr char kCreateJpegPagesWriter[] = "kelmor_pdf_jpeg_pages_writer"; // JpegPagesWriter *()

} // namespace kelmor::engine::pdf
