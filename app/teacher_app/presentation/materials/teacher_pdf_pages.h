#pragma once

// A PDF document for the reader and the items that show its pages. The document is opened,
// drawn and closed on a thread of its own and nowhere else: a page is asked for by ticket and
// answered on the UI thread, and when the view goes the thread drops what is queued, ends
// after the page it is drawing and closes the document itself. So closing the view never
// waits for a page, and no page is drawn from a document that is gone.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QSet>
#include <QSizeF>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <vector>

namespace kelmor::teacher {

// The most pixels, and the longest side, of one picture drawn of a page: a page that would
// be larger at its zoom is drawn whole at this size, and sharp only around what is in view.
inline constexpr qint64 kMaxPdfPagePixels = 8LL * 1024 * 1024;
inline constexpr int kMaxPdfPageSide = 4096;

// A document as the page thread reads it: opened, read and closed on that thread.
class TeacherPdfSource {
public:
    virtual ~TeacherPdfSource() = default;
    virtual int pageCount() const = 0;
    // The page's size in points (1/72 inch), as the file states it.
    virtual QSizeF pagePointSize(int page) const = 0;
    // The part `clip` of the page drawn at `scaled` pixels (a clip of the whole of `scaled`
    // draws the whole page), on opaque white; or a null image.
    virtual QImage render(int page, QSize scaled, QRect clip) = 0;
};

// Opens the file at `path`, or answers nothing when it is no PDF it can read (damaged,
// truncated, protected by a password).
using TeacherPdfOpener = std::function<std::unique_ptr<TeacherPdfSource>(const QString &path)>;
// Qt Pdf's reader.
TeacherPdfOpener qtPdfOpener();

// A page's size as the view lays it out: a side the file leaves unusable (zero, negative, not
// a number) is an A4 page's, and no side is beyond what a PDF page may have.
QSizeF sanePdfPageSize(QSizeF points);
// The size at which a page of `pixels` is drawn whole: itself, or scaled down to the limits.
QSize pdfWholePageSize(QSize pixels);
// The part of a page of `scaled` pixels drawn sharp for the part `visible` in view: what is in
// view and half a view's worth around it, within the page and the limits, centred on the view.
QRect pdfSharpArea(QSize scaled, QRect visible);

class TeacherPdfThread;

class TeacherPdfPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY statusChanged)
    Q_PROPERTY(qreal maxPageWidth READ maxPageWidth NOTIFY statusChanged)
    Q_PROPERTY(qreal maxPageHeight READ maxPageHeight NOTIFY statusChanged)

public:
    // Error: the file is no PDF that can be read, or has no page.
    enum class Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit TeacherPdfPages(QObject *parent = nullptr);
    explicit TeacherPdfPages(TeacherPdfOpener opener, QObject *parent = nullptr);
    ~TeacherPdfPages() override;

    QUrl source() const { return m_source; }
    // A file on this computer; any other address fails.
    void setSource(const QUrl &source);
    Status status() const { return m_status; }
    int pageCount() const { return m_status == Status::Ready ? int(m_sizes.size()) : 0; }
    qreal maxPageWidth() const { return m_maxPage.width(); }
    qreal maxPageHeight() const { return m_maxPage.height(); }
    // The size of `page` in points (sanePdfPageSize), or an empty size outside the document.
    Q_INVOKABLE QSizeF pagePointSize(int page) const;

    // Asks for the part `clip` of `page` drawn at `scaled` pixels, while the document is
    // ready (else the ticket is 0). `rendered` answers the ticket on this thread, with a null
    // image when the page could not be drawn; a ticket cancelled, or asked of the file before
    // another, is never answered.
    quint64 requestRender(int page, QSize scaled, QRect clip);
    void cancelRender(quint64 ticket);

Q_SIGNALS:
    void sourceChanged();
    void statusChanged();
    void rendered(quint64 ticket, const QImage &image);

private:
    friend class TeacherPdfThread;
    void opened(quint64 generation, std::vector<QSizeF> sizes);
    void delivered(quint64 ticket, const QImage &image);
    void setStatus(Status status);

    TeacherPdfOpener m_opener;
    QPointer<TeacherPdfThread> m_thread;
    QUrl m_source;
    Status m_status = Status::Null;
    quint64 m_generation = 0;
    quint64 m_lastTicket = 0;
    // The tickets asked for and neither answered nor cancelled.
    QSet<quint64> m_tickets;
    std::vector<QSizeF> m_sizes;
    QSizeF m_maxPage;
};

// One page of a TeacherPdfPages at the item's size: drawn whole while that is within the
// limits, else drawn whole at the limits with the part around `viewport` drawn sharp on top.
// It draws nothing until the first picture comes (the view's paper shows through), keeps the
// last picture, scaled, while a new zoom is drawn, and asks only while it is in a window.
class TeacherPdfPage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kelmor::teacher::TeacherPdfPages *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)
    // The part of the view this page lies under, in the item's coordinates; none (the
    // default) draws the whole page only.
    Q_PROPERTY(QRectF viewport READ viewport WRITE setViewport NOTIFY viewportChanged)
    // Whether what shows is drawn at the item's present size.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit TeacherPdfPage(QQuickItem *parent = nullptr);
    ~TeacherPdfPage() override;

    TeacherPdfPages *document() const { return m_document; }
    void setDocument(TeacherPdfPages *document);
    int page() const { return m_page; }
    void setPage(int page);
    QRectF viewport() const { return m_viewport; }
    void setViewport(const QRectF &viewport);
    bool ready() const { return m_ready; }

    // The whole page's picture, in pixels.
    QSize wholeSize() const { return m_whole.image.size(); }
    // The part drawn sharp on top of it, in the item's coordinates; empty when none.
    QRectF sharpArea() const;

Q_SIGNALS:
    void documentChanged();
    void pageChanged();
    void viewportChanged();
    void readyChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;

private:
    // A picture shown or asked for: `scaled` is the whole page's size in pixels it is part
    // of and `clip` its part.
    struct Picture {
        QImage image;
        QSize scaled;
        QRect clip;
        bool uploaded = false;
    };
    struct Request {
        quint64 ticket = 0;
        QSize scaled;
        QRect clip;
    };

    void onRendered(quint64 ticket, const QImage &image);
    void reconsider();
    void ask(Request &request, QSize scaled, QRect clip);
    void forget(Request &request);
    void dropAll();
    void setReady(bool ready);
    // Whether `request` is for a picture of the page at `scaled` pixels that holds `visible`.
    static bool covers(const Request &request, QSize scaled, QRect visible);

    QPointer<TeacherPdfPages> m_document;
    int m_page = -1;
    QRectF m_viewport;
    bool m_ready = false;
    Picture m_whole;
    Picture m_sharp;
    Request m_wholeAsked;
    Request m_sharpAsked;
    // What the last answers were for, failed ones too, so a page that cannot be drawn is
    // not asked for again at the same size.
    Request m_wholeAnswered;
    Request m_sharpAnswered;
};

} // namespace kelmor::teacher
