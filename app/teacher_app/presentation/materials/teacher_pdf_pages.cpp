#include "teacher_app/presentation/materials/teacher_pdf_pages.h"

#include <kelmor/engine/pdf.h>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGTransformNode>
#include <QSGTexture>
#include <QSet>
#include <QThread>
#include <QWaitCondition>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace kelmor::teacher {

namespace {

// The largest page side a PDF may state, in points (200 inches).
constexpr qreal kLargestPdfPageSide = 14400;
// An A4 page, for a side the file leaves unusable.
constexpr QSizeF kPdfFallbackPage(595, 842);
// How many page sizes the thread reads between looks at whether it is still wanted.
constexpr int kPdfSizesBetweenChecks = 256;

class ModulePdfPageSource final : public TeacherPdfSource {
public:
    explicit ModulePdfPageSource(std::unique_ptr<engine::pdf::Document> document)
        : m_document(std::move(document))
    {
    }
    int pageCount() const override { return m_document->pageCount(); }
    QSizeF pagePointSize(int page) const override { return m_document->pagePointSize(page); }
    QImage render(int page, QSize scaled, QRect clip) override
    {
        const QImage drawn = m_document->render(page, scaled, clip, true);
        if (drawn.isNull() || drawn.size() != clip.size())
            return {};
        // The page draws only what it holds; its paper is white.
        QImage paper(clip.size(), QImage::Format_RGB32);
        paper.fill(Qt::white);
        QPainter painter(&paper);
        painter.drawImage(0, 0, drawn);
        return paper;
    }

private:
    std::unique_ptr<engine::pdf::Document> m_document;
};

bool withinPdfLimits(QSize size)
{
    return size.width() <= kMaxPdfPageSide && size.height() <= kMaxPdfPageSide
        && qint64(size.width()) * size.height() <= kMaxPdfPagePixels;
}

// `size` scaled by `scale`, made smaller until it is within the limits.
QSize pdfScaledWithinLimits(QSizeF size, qreal scale)
{
    // A hair of slack, so that a side scaled to exactly the limit is not a pixel short.
    constexpr qreal slack = 1e-6;
    QSize scaled(std::max(1, int(std::floor(size.width() * scale + slack))),
                 std::max(1, int(std::floor(size.height() * scale + slack))));
    while (!withinPdfLimits(scaled)) {
        if (scaled.width() >= scaled.height())
            scaled.rwidth() -= 1;
        else
            scaled.rheight() -= 1;
    }
    return scaled;
}

// `area` cut about its centre to the limits: each side to the longest, then both to the
// most pixels.
QRect pdfAreaWithinLimits(QRect area)
{
    if (area.isEmpty())
        return {};
    const QSizeF sides(std::min(area.width(), kMaxPdfPageSide), std::min(area.height(), kMaxPdfPageSide));
    const QSize size = pdfScaledWithinLimits(
        sides, std::min(1.0, std::sqrt(qreal(kMaxPdfPagePixels) / (sides.width() * sides.height()))));
    return {QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2), size};
}

// The threads that draw pages, each until it has ended; whatever still runs when the
// application object goes is waited for then, so no page is drawn while the process ends.
struct TeacherPdfThreadList {
    QMutex mutex;
    QSet<TeacherPdfThread *> running;
    bool joinedAtExit = false;
};

TeacherPdfThreadList &teacherPdfThreads()
{
    static TeacherPdfThreadList list;
    return list;
}

void joinTeacherPdfThreads();

} // namespace

// The thread of one TeacherPdfPages. It holds the document from its opening to its close and
// answers its owner through queued calls; released, it answers no one, drops what is
// queued and ends after the page it is drawing, and then deletes itself.
class TeacherPdfThread final : public QThread {
public:
    TeacherPdfThread(TeacherPdfOpener opener, TeacherPdfPages *owner)
        : m_opener(std::move(opener))
        , m_owner(owner)
    {
        connect(this, &QThread::finished, this, &QObject::deleteLater);
        TeacherPdfThreadList &list = teacherPdfThreads();
        QMutexLocker lock(&list.mutex);
        list.running.insert(this);
        if (!list.joinedAtExit) {
            list.joinedAtExit = true;
            qAddPostRoutine(joinTeacherPdfThreads);
        }
    }

    ~TeacherPdfThread() override
    {
        release();
        wait();
        TeacherPdfThreadList &list = teacherPdfThreads();
        QMutexLocker lock(&list.mutex);
        list.running.remove(this);
    }

    // Opens `path` in place of the document held (none for an empty path); whatever was
    // queued is dropped.
    void open(quint64 generation, const QString &path)
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.clear();
        m_jobs.push_back({generation, path, true, -1, {}, {}});
        m_wake.wakeOne();
    }

    void render(quint64 ticket, int page, QSize scaled, QRect clip)
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.push_back({ticket, {}, false, page, scaled, clip});
        m_wake.wakeOne();
    }

    void cancel(quint64 ticket)
    {
        QMutexLocker lock(&m_mutex);
        std::erase_if(m_jobs, [ticket](const Job &job) { return !job.open && job.id == ticket; });
    }

    void release()
    {
        QMutexLocker lock(&m_mutex);
        m_owner = nullptr;
        m_jobs.clear();
        m_wake.wakeOne();
    }

protected:
    void run() override
    {
        std::unique_ptr<TeacherPdfSource> document;
        std::vector<QSizeF> sizes;
        Job job;
        while (next(job)) {
            if (job.open) {
                document.reset();
                sizes.clear();
                if (job.path.isEmpty())
                    continue;
                document = m_opener(job.path);
                if (document && !readSizes(*document, sizes))
                    break;
                if (sizes.empty())
                    document.reset();
                answer([generation = job.id, sizes](TeacherPdfPages *owner) mutable {
                    owner->opened(generation, std::move(sizes));
                });
            } else {
                QImage image;
                const QRect page(QPoint(), job.scaled);
                if (document && job.page >= 0 && job.page < int(sizes.size()) && !job.clip.isEmpty()
                    && page.contains(job.clip) && withinPdfLimits(job.clip.size()))
                    image = document->render(job.page, job.scaled, job.clip);
                answer([ticket = job.id, image](TeacherPdfPages *owner) { owner->delivered(ticket, image); });
            }
        }
        // The document closes here, on the thread that drew from it.
        document.reset();
    }

private:
    struct Job {
        quint64 id = 0; // the generation of an opening, the ticket of a page
        QString path;
        bool open = false;
        int page = -1;
        QSize scaled;
        QRect clip;
    };

    // The next job, waiting for one; false once released.
    bool next(Job &job)
    {
        QMutexLocker lock(&m_mutex);
        while (m_owner && m_jobs.empty())
            m_wake.wait(&m_mutex);
        if (!m_owner)
            return false;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
        return true;
    }

    bool released()
    {
        QMutexLocker lock(&m_mutex);
        return !m_owner;
    }

    // Every page's size; false when released meanwhile.
    bool readSizes(const TeacherPdfSource &document, std::vector<QSizeF> &sizes)
    {
        const int count = std::max(0, document.pageCount());
        sizes.reserve(std::size_t(count));
        for (int page = 0; page < count; ++page) {
            if (page % kPdfSizesBetweenChecks == 0 && released())
                return false;
            sizes.push_back(sanePdfPageSize(document.pagePointSize(page)));
        }
        return true;
    }

    template <typename Call>
    void answer(Call call)
    {
        QMutexLocker lock(&m_mutex);
        if (TeacherPdfPages *owner = m_owner)
            QMetaObject::invokeMethod(owner, [owner, call = std::move(call)]() mutable { call(owner); },
                                      Qt::QueuedConnection);
    }

    const TeacherPdfOpener m_opener;
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Job> m_jobs;
    TeacherPdfPages *m_owner;
};

namespace {

void joinTeacherPdfThreads()
{
    TeacherPdfThreadList &list = teacherPdfThreads();
    for (;;) {
        TeacherPdfThread *thread = nullptr;
        {
            QMutexLocker lock(&list.mutex);
            if (list.running.isEmpty())
                break;
            thread = *list.running.begin();
        }
        delete thread; // releases it and waits for its end
    }
}

} // namespace

TeacherPdfOpener qtPdfOpener()
{
    return [](const QString &path) -> std::unique_ptr<TeacherPdfSource> {
        std::unique_ptr<engine::pdf::Document> document = engine::pdf::open(path);
        if (!document)
            return nullptr;
        return std::make_unique<ModulePdfPageSource>(std::move(document));
    };
}

QSizeF sanePdfPageSize(QSizeF points)
{
    const auto side = [](qreal value, qreal fallback) {
        return std::isfinite(value) && value > 0 ? std::clamp(value, 1.0, kLargestPdfPageSide) : fallback;
    };
    return {side(points.width(), kPdfFallbackPage.width()), side(points.height(), kPdfFallbackPage.height())};
}

QSize pdfWholePageSize(QSize pixels)
{
    if (pixels.isEmpty() || withinPdfLimits(pixels))
        return pixels;
    const qreal width = pixels.width();
    const qreal height = pixels.height();
    return pdfScaledWithinLimits(pixels, std::min({kMaxPdfPageSide / width, kMaxPdfPageSide / height,
                                                  std::sqrt(qreal(kMaxPdfPagePixels) / (width * height))}));
}

QRect pdfSharpArea(QSize scaled, QRect visible)
{
    const QRect page(QPoint(), scaled);
    const QRect seen = pdfAreaWithinLimits(visible & page);
    if (seen.isEmpty())
        return {};
    // As much of half a view on every side as the limits leave.
    const qreal width = seen.width();
    const qreal height = seen.height();
    const qreal grow = std::clamp(std::min({(kMaxPdfPageSide / width - 1) / 2, (kMaxPdfPageSide / height - 1) / 2,
                                            (std::sqrt(qreal(kMaxPdfPagePixels) / (width * height)) - 1) / 2}),
                                  0.0, 0.5);
    const int across = int(std::floor(width * grow));
    const int down = int(std::floor(height * grow));
    return seen.adjusted(-across, -down, across, down) & page;
}

// --- The document ------------------------------------------------------------------------------

TeacherPdfPages::TeacherPdfPages(QObject *parent)
    : TeacherPdfPages(qtPdfOpener(), parent)
{
}

TeacherPdfPages::TeacherPdfPages(TeacherPdfOpener opener, QObject *parent)
    : QObject(parent)
    , m_opener(std::move(opener))
{
}

TeacherPdfPages::~TeacherPdfPages()
{
    // The thread ends by itself after the page it may be drawing.
    if (m_thread)
        m_thread->release();
}

void TeacherPdfPages::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    ++m_generation;
    m_tickets.clear();
    m_sizes.clear();
    m_maxPage = {};
    Q_EMIT sourceChanged();
    // Only a file of this computer is read; an empty path closes what the thread holds.
    const QString path = source.isLocalFile() ? source.toLocalFile() : QString();
    if (!path.isEmpty() && !m_thread) {
        m_thread = new TeacherPdfThread(m_opener, this);
        m_thread->start();
    }
    if (m_thread)
        m_thread->open(m_generation, path);
    setStatus(source.isEmpty() ? Status::Null : path.isEmpty() ? Status::Error : Status::Loading);
}

QSizeF TeacherPdfPages::pagePointSize(int page) const
{
    if (m_status != Status::Ready || page < 0 || page >= int(m_sizes.size()))
        return {};
    return m_sizes[std::size_t(page)];
}

quint64 TeacherPdfPages::requestRender(int page, QSize scaled, QRect clip)
{
    if (!m_thread || m_status != Status::Ready)
        return 0;
    const quint64 ticket = ++m_lastTicket;
    m_tickets.insert(ticket);
    m_thread->render(ticket, page, scaled, clip);
    return ticket;
}

void TeacherPdfPages::cancelRender(quint64 ticket)
{
    if (!m_tickets.remove(ticket))
        return;
    if (m_thread)
        m_thread->cancel(ticket);
}

void TeacherPdfPages::opened(quint64 generation, std::vector<QSizeF> sizes)
{
    if (generation != m_generation)
        return;
    m_sizes = std::move(sizes);
    m_maxPage = {};
    for (const QSizeF &size : m_sizes)
        m_maxPage = m_maxPage.expandedTo(size);
    setStatus(m_sizes.empty() ? Status::Error : Status::Ready);
}

void TeacherPdfPages::delivered(quint64 ticket, const QImage &image)
{
    if (m_tickets.remove(ticket))
        Q_EMIT rendered(ticket, image);
}

void TeacherPdfPages::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

// --- A page ------------------------------------------------------------------------------------

namespace {

// The page's pictures in the scene: the whole page, and the sharp part on top of it. A
// transform node (of no transform), not a plain one: Qt Quick's software renderer places a
// child added later to a plain node as if it stood at the window's corner.
struct TeacherPdfPageNode final : QSGTransformNode {
    QSGImageNode *whole = nullptr;
    QSGImageNode *sharp = nullptr;
};

} // namespace

TeacherPdfPage::TeacherPdfPage(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

TeacherPdfPage::~TeacherPdfPage()
{
    forget(m_wholeAsked);
    forget(m_sharpAsked);
}

void TeacherPdfPage::setDocument(TeacherPdfPages *document)
{
    if (document == m_document)
        return;
    dropAll();
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    if (document) {
        connect(document, &TeacherPdfPages::rendered, this, &TeacherPdfPage::onRendered);
        connect(document, &TeacherPdfPages::statusChanged, this, [this] {
            dropAll();
            polish();
        });
    }
    polish();
    Q_EMIT documentChanged();
}

void TeacherPdfPage::setPage(int page)
{
    if (page == m_page)
        return;
    dropAll();
    m_page = page;
    polish();
    Q_EMIT pageChanged();
}

void TeacherPdfPage::setViewport(const QRectF &viewport)
{
    if (viewport == m_viewport)
        return;
    m_viewport = viewport;
    reconsider();
    Q_EMIT viewportChanged();
}

void TeacherPdfPage::reconsider()
{
    // Until the next polish has looked, what shows may not be what the page now needs.
    setReady(false);
    polish();
}

QRectF TeacherPdfPage::sharpArea() const
{
    const Picture &sharp = m_sharp;
    if (sharp.image.isNull() || sharp.scaled.isEmpty())
        return {};
    const qreal across = width() / sharp.scaled.width();
    const qreal down = height() / sharp.scaled.height();
    return {sharp.clip.x() * across, sharp.clip.y() * down, sharp.clip.width() * across, sharp.clip.height() * down};
}

void TeacherPdfPage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        reconsider();
        update();
    }
}

void TeacherPdfPage::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        // The textures belonged to the window the page leaves.
        m_whole.uploaded = false;
        m_sharp.uploaded = false;
        reconsider();
    } else if (change == ItemDevicePixelRatioHasChanged) {
        reconsider();
    }
    QQuickItem::itemChange(change, value);
}

void TeacherPdfPage::updatePolish()
{
    const TeacherPdfPages *document = m_document;
    if (!document || !window() || document->status() != TeacherPdfPages::Status::Ready || m_page < 0
        || m_page >= document->pageCount() || width() <= 0 || height() <= 0) {
        setReady(false);
        return;
    }
    const qreal ratio = window()->effectiveDevicePixelRatio();
    const QSize full(std::max(1, qCeil(width() * ratio)), std::max(1, qCeil(height() * ratio)));
    const QSize whole = pdfWholePageSize(full);
    const QRect wholeClip(QPoint(), whole);
    if (!covers(m_wholeAnswered, whole, wholeClip) && !covers(m_wholeAsked, whole, wholeClip))
        ask(m_wholeAsked, whole, wholeClip);
    bool sharpShown = true;
    if (whole == full) {
        forget(m_sharpAsked);
        if (!m_sharp.image.isNull()) {
            m_sharp = {};
            update();
        }
    } else {
        const QRectF seenHere = m_viewport & boundingRect();
        const QRect visible = seenHere.isEmpty() ? QRect()
            : QRectF(seenHere.topLeft() * ratio, seenHere.size() * ratio).toAlignedRect() & QRect(QPoint(), full);
        const QRect needed = pdfAreaWithinLimits(visible);
        if (needed.isEmpty()) {
            // Out of view: the sharp part is of no use until it comes back.
            forget(m_sharpAsked);
            m_sharpAnswered = {};
            if (!m_sharp.image.isNull()) {
                m_sharp = {};
                update();
            }
        } else {
            sharpShown = m_sharp.scaled == full && m_sharp.clip.contains(needed);
            if (!covers(m_sharpAnswered, full, needed) && !covers(m_sharpAsked, full, needed))
                ask(m_sharpAsked, full, pdfSharpArea(full, visible));
        }
    }
    setReady(m_whole.scaled == whole && sharpShown);
}

bool TeacherPdfPage::covers(const Request &request, QSize scaled, QRect visible)
{
    return request.scaled == scaled && request.clip.contains(visible);
}

void TeacherPdfPage::ask(Request &request, QSize scaled, QRect clip)
{
    forget(request);
    if (!m_document)
        return;
    const quint64 ticket = m_document->requestRender(m_page, scaled, clip);
    if (ticket != 0)
        request = {ticket, scaled, clip};
}

void TeacherPdfPage::forget(Request &request)
{
    if (request.ticket != 0 && m_document)
        m_document->cancelRender(request.ticket);
    request = {};
}

void TeacherPdfPage::dropAll()
{
    forget(m_wholeAsked);
    forget(m_sharpAsked);
    m_wholeAnswered = {};
    m_sharpAnswered = {};
    m_whole = {};
    m_sharp = {};
    setReady(false);
    update();
}

void TeacherPdfPage::onRendered(quint64 ticket, const QImage &image)
{
    for (auto [asked, answered, picture] : {std::tuple{&m_wholeAsked, &m_wholeAnswered, &m_whole},
                                            std::tuple{&m_sharpAsked, &m_sharpAnswered, &m_sharp}}) {
        if (ticket == 0 || asked->ticket != ticket)
            continue;
        *answered = *asked;
        *asked = {};
        if (!image.isNull()) {
            *picture = {image, answered->scaled, answered->clip, false};
            update();
        }
        polish();
        return;
    }
}

void TeacherPdfPage::setReady(bool ready)
{
    if (ready == m_ready)
        return;
    m_ready = ready;
    Q_EMIT readyChanged();
}

QSGNode *TeacherPdfPage::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    if (m_whole.image.isNull() && m_sharp.image.isNull()) {
        delete old;
        return nullptr;
    }
    auto *node = static_cast<TeacherPdfPageNode *>(old);
    if (!node) {
        node = new TeacherPdfPageNode;
        m_whole.uploaded = false;
        m_sharp.uploaded = false;
    }
    const auto place = [this, node](QSGImageNode *&slot, Picture &picture, bool below) {
        if (picture.image.isNull()) {
            if (slot) {
                node->removeChildNode(slot);
                delete slot;
                slot = nullptr;
            }
            return;
        }
        const bool made = !slot;
        if (made) {
            slot = window()->createImageNode();
            slot->setFiltering(QSGTexture::Linear);
            slot->setOwnsTexture(true);
            picture.uploaded = false;
        }
        if (!picture.uploaded) {
            QSGTexture *texture = window()->createTextureFromImage(picture.image);
            slot->setTexture(texture);
            slot->setSourceRect(QRectF(QPointF(), texture->textureSize()));
            picture.uploaded = true;
        }
        const qreal across = width() / picture.scaled.width();
        const qreal down = height() / picture.scaled.height();
        slot->setRect(picture.clip.x() * across, picture.clip.y() * down, picture.clip.width() * across,
                      picture.clip.height() * down);
        // Into the scene only with its texture: a renderer looks at a node as soon as it is added.
        if (made && below)
            node->prependChildNode(slot);
        else if (made)
            node->appendChildNode(slot);
    };
    place(node->whole, m_whole, true);
    place(node->sharp, m_sharp, false);
    return node;
}

} // namespace kelmor::teacher
