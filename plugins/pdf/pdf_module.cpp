// kelmor/engine/pdf.h over Qt Pdf (reading and drawing pages) and libharu (writing a PDF
// of JPEG pages), through the module's exports.

#include <kelmor/engine/pdf.h>

#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <hpdf.h>

namespace {

// Keeps the loaded QPdfDocument alive for as long as pages are being asked for.
class QtPdfDocument final : public kelmor::engine::pdf::Document {
public:
    explicit QtPdfDocument(std::unique_ptr<QPdfDocument> document)
        : m_document(std::move(document))
    {
    }
    int pageCount() const override { return m_document->pageCount(); }
    QSizeF pagePointSize(int page) const override { return m_document->pagePointSize(page); }
    // scaled is the pixel size of the whole page and clip the part of it to draw; the image has
    // the size of clip. For example, scaled 1000 x 1400 with clip at (0, 700) sized 1000 x 700
    // gives the lower half of the page.
    QImage render(int page, QSize scaled, QRect clip, bool annotations) override
    {
        QPdfDocumentRenderOptions options;
        if (annotations)
            options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        // A clip covering the whole page needs neither option, as the requested image size already
        // sets the scale.
        if (clip != QRect(QPoint(), scaled)) {
            options.setScaledSize(scaled);
            options.setScaledClipRect(clip);
        }
        return m_document->render(page, clip.size(), options);
    }

private:
    std::unique_ptr<QPdfDocument> m_document;
};

// Builds the PDF in memory. The first libharu error sets m_failed for good, after which addPage()
// and bytes() refuse to work.
class HaruJpegPagesWriter final : public kelmor::engine::pdf::JpegPagesWriter {
public:
    HaruJpegPagesWriter()
        : m_pdf(HPDF_New(&HaruJpegPagesWriter::onError, this))
    {
    }
    ~HaruJpegPagesWriter() override
    {
        if (m_pdf)
            HPDF_Free(m_pdf);
    }
    // libharu holds this object's address for its error callback, and the destructor frees m_pdf,
    // so a copy would break both.
    HaruJpegPagesWriter(const HaruJpegPagesWriter &) = delete;
    HaruJpegPagesWriter &operator=(const HaruJpegPagesWriter &) = delete;

    bool addPage(const QByteArray &jpeg, QSizeF points) override
    {
        if (!m_pdf || m_failed)
            return false;
        // The image is loaded before the page is added, so an unreadable JPEG leaves no blank page
        // behind.
        const HPDF_Image image = HPDF_LoadJpegImageFromMem(m_pdf, reinterpret_cast<const HPDF_BYTE *>(jpeg.constData()),
                                                           HPDF_UINT(jpeg.size()));
        const HPDF_Page page = image ? HPDF_AddPage(m_pdf) : nullptr;
        if (!page || m_failed)
            return false;
        const auto width = HPDF_REAL(points.width());
        const auto height = HPDF_REAL(points.height());
        // The status of these calls is not read here; an error arrives through onError() and shows
        // in m_failed below. The image is stretched from the lower left corner over the whole
        // page.
        HPDF_Page_SetWidth(page, width);
        HPDF_Page_SetHeight(page, height);
        HPDF_Page_DrawImage(page, image, 0, 0, width, height);
        return !m_failed;
    }

    std::optional<QByteArray> bytes() override
    {
        if (!m_pdf || m_failed || HPDF_SaveToStream(m_pdf) != HPDF_OK)
            return std::nullopt;
        QByteArray out;
        out.resize(qsizetype(HPDF_GetStreamSize(m_pdf)));
        // size goes in as the buffer's capacity and comes back as the count of bytes read. A
        // status other than HPDF_OK fails only if nothing was read; otherwise out is cut to that
        // count.
        HPDF_UINT32 size = HPDF_UINT32(out.size());
        if (HPDF_ReadFromStream(m_pdf, reinterpret_cast<HPDF_BYTE *>(out.data()), &size) != HPDF_OK && size == 0)
            return std::nullopt;
        out.resize(qsizetype(size));
        return out;
    }

private:
    // Only records the error and returns, so control goes back through libharu to the calling
    // method.
    static void onError(HPDF_STATUS, HPDF_STATUS, void *self) { static_cast<HaruJpegPagesWriter *>(self)->m_failed = true; }

    HPDF_Doc m_pdf = nullptr;
    bool m_failed = false;
};

} // namespace

extern "C" {

Q_DECL_EXPORT std::uint64_t kelmor_pdf_interface()
{
    return kelmor::engine::pdf::kModuleInterface;
}

// The caller owns the returned document; any load error gives null.
Q_DECL_EXPORT kelmor::engine::pdf::Document *kelmor_pdf_open(const QString &path)
{
    auto document = std::make_unique<QPdfDocument>();
    if (document->load(path) != QPdfDocument::Error::None)
        return nullptr;
    return new QtPdfDocument(std::move(document));
}

Q_DECL_EXPORT kelmor::engine::pdf::JpegPagesWriter *kelmor_pdf_jpeg_pages_writer()
{
    return new HaruJpegPagesWriter;
}

} // extern "C"
