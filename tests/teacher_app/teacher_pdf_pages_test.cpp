// The PDF reader's document: opened and drawn on a thread of its own, answered on the UI
// thread, and left to that thread, which closes it after the page it is drawing, when the
// view goes first; and the sizes a page is laid out and drawn at, whatever its file states.

#include "teacher_app/presentation/materials/teacher_pdf_pages.h"

#include "sandbox/services/ardenta_fake.h"
#include "support/run_task.h"
#include "teacher_pdf_samples.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <thread>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::runUntil;
using namespace Qt::StringLiterals;
using Status = TeacherPdfPages::Status;

// Empty bytes count as a failure, because pdfOfSquares() returns an empty array when it cannot
// make a PDF; the caller's ASSERT then stops before a blank file is opened. The file is closed as
// the function returns, so its path can be opened straight after.
bool writePdfBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// False both when the wait runs out and when the document settles on another status. It needs
// setSource() to have left the previous status by the time it returns: a Ready kept from the file
// before would end the wait at once.
bool pdfOpenedAs(TeacherPdfPages &pages, const QUrl &source, Status expected)
{
    pages.setSource(source);
    return runUntil([&] { return pages.status() != Status::Loading; }) && pages.status() == expected;
}

class TeacherPdfPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writePdfBytes(path(u"two.pdf"_s), pdfOfSquares({QSizeF(420, 297), QSizeF(200, 600)})));
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    QTemporaryDir dir;
};

TEST_F(TeacherPdfPagesTest, OpensLocalFilesOneAfterAnotherAndFailsPlainlyOnTheRest)
{
    ASSERT_TRUE(writePdfBytes(path(u"damaged.pdf"_s), "%PDF-1.4\nnot a document\n"));
    ASSERT_TRUE(writePdfBytes(path(u"empty.pdf"_s),
                           QByteArray::fromStdString(sandbox::pdfOfObjects(
                               {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}))));
    // The order of the rows matters, since each is opened by the document that held the row
    // before: a count left over from "two pages" would show in "damaged" as 2 instead of 0. Having
    // no source at all ends as Null, not as Error.
    const struct {
        const char *name;
        QUrl source;
        Status status;
        int pages;
    } cases[] = {
        {"two pages", url(u"two.pdf"_s), Status::Ready, 2},
        {"damaged", url(u"damaged.pdf"_s), Status::Error, 0},
        {"again after a failure", url(u"two.pdf"_s), Status::Ready, 2},
        {"no page", url(u"empty.pdf"_s), Status::Error, 0},
        {"missing", url(u"missing.pdf"_s), Status::Error, 0},
        {"not on this computer", QUrl(u"https://moodle.example/lecture.pdf"_s), Status::Error, 0},
        {"none", QUrl(), Status::Null, 0},
    };
    // One document, its source changed from case to case, as a reader's view would.
    TeacherPdfPages pages;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pdfOpenedAs(pages, c.source, c.status)) << int(pages.status());
        EXPECT_EQ(pages.pageCount(), c.pages);
    }
    ASSERT_TRUE(pdfOpenedAs(pages, url(u"two.pdf"_s), Status::Ready));
    EXPECT_EQ(pages.pagePointSize(0), QSizeF(420, 297));
    EXPECT_EQ(pages.pagePointSize(1), QSizeF(200, 600));
    EXPECT_EQ(pages.pagePointSize(2), QSizeF());
    // The widest page and the highest are different ones, 420 from page 0 and 600 from page 1, so
    // the two values have to be found separately over the pages.
    EXPECT_EQ(pages.maxPageWidth(), 420.0);
    EXPECT_EQ(pages.maxPageHeight(), 600.0);
}

TEST_F(TeacherPdfPagesTest, DrawsTheAskedPartAtTheAskedSizeOnWhiteAndOnlyWhatIsStillWanted)
{
    TeacherPdfPages pages;
    ASSERT_TRUE(pdfOpenedAs(pages, url(u"two.pdf"_s), Status::Ready));
    QSignalSpy rendered(&pages, &TeacherPdfPages::rendered);
    // The square lies from 10 to 50 points; at twice the size, from 20 to 100 pixels.
    const QSize twice(840, 594);
    const struct {
        const char *name;
        int page;
        QSize scaled;
        // The clip is in pixels of the scaled page, while the two points below count from the
        // clip's corner. In "a part" the clip starts at (40, 40), so (10, 10) is page pixel (50,
        // 50), inside the square's 20 to 100, and (150, 50) is (190, 90), right of the square and
        // above the frame line at 120.
        QRect clip;
        QPoint black; // a pixel of the square, in the picture
        QPoint white; // a pixel of the paper
    } cases[] = {
        {"whole page", 0, twice, QRect(QPoint(), twice), QPoint(60, 60), QPoint(10, 10)},
        {"a part", 0, twice, QRect(40, 40, 200, 100), QPoint(10, 10), QPoint(150, 50)},
        {"the other page", 1, QSize(200, 600), QRect(0, 0, 200, 600), QPoint(30, 30), QPoint(100, 30)},
        {"no such page", 2, twice, QRect(QPoint(), twice), {}, {}},
        {"a part outside the page", 0, twice, QRect(800, 0, 100, 100), {}, {}},
        {"beyond the limits", 0, QSize(kMaxPdfPageSide + 1, 10), QRect(0, 0, kMaxPdfPageSide + 1, 10), {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rendered.clear();
        const quint64 ticket = pages.requestRender(c.page, c.scaled, c.clip);
        ASSERT_NE(ticket, 0u);
        ASSERT_TRUE(runUntil([&] { return rendered.size() == 1; }));
        EXPECT_EQ(rendered[0][0].value<quint64>(), ticket);
        const QImage image = rendered[0][1].value<QImage>();
        // The rows that cannot be drawn leave both points at (0, 0), which QPoint calls null. Such
        // a request still gets a ticket and one answer, with a null image. A row that is drawn
        // cannot use (0, 0) as its black pixel.
        if (c.black.isNull()) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        ASSERT_EQ(image.size(), c.clip.size());
        EXPECT_EQ(image.pixelColor(c.black), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(c.white), QColor(Qt::white));
    }

    // A ticket cancelled is never answered, whether its page was queued or being drawn.
    rendered.clear();
    const quint64 dropped = pages.requestRender(0, twice, QRect(QPoint(), twice));
    const quint64 kept = pages.requestRender(1, QSize(200, 600), QRect(0, 0, 200, 600));
    pages.cancelRender(dropped);
    ASSERT_TRUE(runUntil([&] { return !rendered.isEmpty(); }));
    ASSERT_EQ(rendered.size(), 1);
    EXPECT_EQ(rendered[0][0].value<quint64>(), kept);

    // Another file: what was asked of the first is never answered.
    ASSERT_TRUE(writePdfBytes(path(u"one.pdf"_s), pdfOfSquares({QSizeF(100, 100)})));
    rendered.clear();
    // Not waited for, so the source changes with this request outstanding. The wait below ends on
    // the fresh ticket, and a count of one then shows that no answer for this one came before it.
    ASSERT_NE(pages.requestRender(0, twice, QRect(QPoint(), twice)), 0u);
    ASSERT_TRUE(pdfOpenedAs(pages, url(u"one.pdf"_s), Status::Ready));
    const quint64 fresh = pages.requestRender(0, QSize(100, 100), QRect(0, 0, 100, 100));
    ASSERT_TRUE(runUntil([&] { return !rendered.isEmpty() && rendered.back()[0].value<quint64>() == fresh; }));
    EXPECT_EQ(rendered.size(), 1);
}

// A document whose pages are drawn only when the test lets them, and that says on which
// thread it was closed.
struct PdfGate {
    std::promise<void> entered;
    std::promise<void> release;
    // Declared after `release` because default member initialisers run in order of declaration;
    // the other way round, get_future() would be called on a promise not yet constructed.
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::thread::id> closed;
    std::atomic<int> drawn = 0;
    std::atomic<bool> drawing = false;
    std::atomic<bool> closedWhileDrawing = false;
};

class GatedPdfSource final : public TeacherPdfSource {
public:
    explicit GatedPdfSource(std::shared_ptr<PdfGate> gate)
        : m_gate(std::move(gate))
    {
    }
    ~GatedPdfSource() override
    {
        // Stored before the promise is set: setting it wakes the test, which then reads this flag.
        // The promise can be set once, so a gate serves a single document.
        m_gate->closedWhileDrawing = m_gate->drawing.load();
        m_gate->closed.set_value(std::this_thread::get_id());
    }
    int pageCount() const override { return 3; }
    QSizeF pagePointSize(int) const override { return {100, 100}; }
    QImage render(int, QSize, QRect clip) override
    {
        m_gate->drawing = true;
        // The counter lets the first page alone set `entered`, since setting a promise twice
        // throws. `drawing` is raised before that, so a close at any moment after the signal would
        // be seen as one during drawing.
        if (m_gate->drawn++ == 0)
            m_gate->entered.set_value();
        m_gate->released.wait();
        QImage image(clip.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        m_gate->drawing = false;
        return image;
    }

private:
    std::shared_ptr<PdfGate> m_gate;
};

TEST_F(TeacherPdfPagesTest, TheViewGoingMidPageLeavesTheDocumentToItsThreadUntilThePageIsDrawn)
{
    auto gate = std::make_shared<PdfGate>();
    // The opener ignores the path it is given, so gated.pdf need not exist. The gate is shared
    // with the document, whose destructor still writes to it after the view has gone.
    auto pages = std::make_unique<TeacherPdfPages>(
        [gate](const QString &) -> std::unique_ptr<TeacherPdfSource> { return std::make_unique<GatedPdfSource>(gate); });
    ASSERT_TRUE(pdfOpenedAs(*pages, url(u"gated.pdf"_s), Status::Ready));
    for (int page = 0; page < 3; ++page)
        ASSERT_NE(pages->requestRender(page, QSize(100, 100), QRect(0, 0, 100, 100)), 0u);
    gate->entered.get_future().wait();

    // The view goes while its first page is being drawn: that does not wait for the page.
    pages.reset();
    std::future<std::thread::id> closed = gate->closed.get_future();
    // A wait of zero only asks whether the promise is set. The gate is still shut and the first
    // page is inside render(), so a ready future here would mean that the document was destroyed
    // during the call.
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "closed under the page";

    gate->release.set_value();
    ASSERT_EQ(closed.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_NE(closed.get(), std::this_thread::get_id()) << "closed on the thread that drew from it";
    EXPECT_FALSE(gate->closedWhileDrawing);
    EXPECT_EQ(gate->drawn, 1) << "the pages still queued are dropped";
    // Whatever the thread still had to say reaches no one.
    QCoreApplication::sendPostedEvents();
}

TEST(PdfPageGeometry, PagesAreLaidOutAndDrawnWithinTheLimitsWhateverTheFileStates)
{
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    const qreal infinity = std::numeric_limits<qreal>::infinity();
    // Each side is judged by itself. A side that is zero, negative, NaN or infinite becomes 595
    // wide or 842 high, so {0, 297} keeps its 297; a finite positive one is kept within 1 and
    // 14400, so {1e9, 0.01} becomes {14400, 1}.
    const struct {
        QSizeF stated;
        QSizeF laidOut;
    } sizes[] = {
        {{420, 297}, {420, 297}},      {{0, 297}, {595, 297}},         {{-5, -5}, {595, 842}},
        {{nan, 100}, {595, 100}},      {{100, infinity}, {100, 842}},  {{1e9, 0.01}, {14400, 1}},
    };
    for (const auto &size : sizes)
        EXPECT_EQ(sanePdfPageSize(size.stated), size.laidOut) << size.stated.width() << "×" << size.stated.height();

    const auto within = [](QSize size) {
        return size.width() <= kMaxPdfPageSide && size.height() <= kMaxPdfPageSide
            && qint64(size.width()) * size.height() <= kMaxPdfPagePixels;
    };
    const QSize wholes[] = {{840, 594}, {4096, 2048}, {100000, 50}, {50, 100000}, {9520, 13472}, {3000, 3000}};
    for (const QSize &pixels : wholes) {
        const QSize whole = pdfWholePageSize(pixels);
        EXPECT_TRUE(within(whole)) << whole.width() << "×" << whole.height();
        if (within(pixels))
            EXPECT_EQ(whole, pixels);
        else
            EXPECT_NEAR(qreal(whole.width()) / whole.height(), qreal(pixels.width()) / pixels.height(),
                        qreal(pixels.width()) / pixels.height() * 0.05);
    }

    // In the first row half of 1000 × 600 is 500 and 300, so (4000, 6000) moves to (3500, 5700)
    // and the size doubles. In the third, half around would give about 4501 × 1500; 3548 × 1182
    // adds 547 and 182, some 0.18 of each side, so the margin shrinks in proportion. In the
    // fourth, 4096 of 6000 are kept, starting at (6000 - 4096) / 2 = 952.
    const struct {
        QSize scaled;
        QRect visible;
        QRect sharp;
    } views[] = {
        // Half a view around, cut at the page's edges.
        {{9520, 13472}, QRect(4000, 6000, 1000, 600), QRect(3500, 5700, 2000, 1200)},
        {{9520, 13472}, QRect(0, 0, 1000, 600), QRect(0, 0, 1500, 900)},
        // As much around as the limits leave.
        {{9520, 13472}, QRect(0, 0, 3001, 1000), QRect(0, 0, 3548, 1182)},
        // A view beyond the limits: its middle.
        {{20000, 20000}, QRect(0, 0, 6000, 1000), QRect(952, 0, 4096, 1000)},
        // Out of the page.
        {{9520, 13472}, QRect(10000, 0, 100, 100), QRect()},
    };
    for (const auto &view : views) {
        const QRect sharp = pdfSharpArea(view.scaled, view.visible);
        EXPECT_EQ(sharp, view.sharp) << view.visible.x() << "," << view.visible.y();
        EXPECT_TRUE(within(sharp.size()));
        // QRect::contains() is false for a null rectangle, so the view that lies out of the page
        // has to be let through by the second condition.
        EXPECT_TRUE(QRect(QPoint(), view.scaled).contains(sharp) || sharp.isEmpty());
    }
}

} // namespace
} // namespace kelmor::teacher::test
