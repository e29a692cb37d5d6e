// The portfolio's PDF size reduction: real PDFs rendered with Qt Pdf and written with
// libharu into the application's private temporary directory, and a stand-in renderer for
// the pages a PDF library would not produce.

#include "features/achievements/portfolio_pdf_compressor.h"

#include "core/storage/app_storage_paths.h"
#include "portfolio_pdf_samples.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>

using namespace kelmor;
using kelmor::testing::runTask;

namespace {

using Compression = Result<CompressedPortfolioPdf, ApiFailure>;

// Pages as a stand-in renderer reports them.
class StandInRasterizer final : public PortfolioPdfRasterizer {
public:
    // With `renders` false the page still reports its size, but drawing it gives a null image;
    // this separates a page that cannot be measured from one that cannot be drawn.
    struct Page {
        QSizeF points;
        bool renders = true;
    };
    bool isAvailable = true;
    QList<Page> pages;
    // Counts calls to `open`, so a test can prove that a run stopped before touching the source.
    int opened = 0;
    // Pages rendered so far, and what runs (on the worker) after each.
    std::atomic<int> rendered = 0;
    // Receives the running count over all attempts, not a page index. Left empty, it is skipped;
    // set it between runs, since `render` reads it without a lock.
    std::function<void(int rendered)> afterRender;

    bool available() const override { return isAvailable; }
    std::unique_ptr<Document> open(const QString &) override
    {
        // The path is ignored: whatever file is passed, the document shows the configured pages.
        // It holds a plain pointer back to this object, so the rasterizer must outlive every
        // document it opens.
        ++opened;
        return std::make_unique<Pages>(this);
    }

private:
    class Pages final : public Document {
    public:
        explicit Pages(StandInRasterizer *owner)
            : m_owner(owner)
        {
        }
        int pageCount() const override { return int(m_owner->pages.size()); }
        QSizeF pageSize(int index) const override { return m_owner->pages[index].points; }
        QImage render(int index, QSize pixels) override
        {
            // The count goes up before the `renders` check, so a page that fails to draw is
            // counted too. The callback gets the value of this very increment rather than a second
            // read of the counter.
            const int count = ++m_owner->rendered;
            if (m_owner->afterRender)
                m_owner->afterRender(count);
            if (!m_owner->pages[index].renders)
                return {};
            // A new QImage has uninitialised pixels; filling it makes the encoded size of a page
            // the same from run to run.
            QImage image(pixels, QImage::Format_RGB32);
            image.fill(Qt::white);
            return image;
        }

    private:
        StandInRasterizer *m_owner;
    };
};

class PortfolioPdfCompressorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // All four roots are moved below the test's own directory, so the compressor's files land
        // there and not in the user's real folders.
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("cache/kelmor")),
                                               dir.filePath(QStringLiteral("cache"))});
    }
    // The roots are process-wide state; resetting them keeps later tests from using a directory
    // that is removed with this fixture.
    void TearDown() override { setAppDirectoryRoots(std::nullopt); }

    QString temporaryFolder() const { return getAppTemporaryDirectory().value(); }
    QStringList leftInTemporaryFolder() const
    {
        // Hidden files are listed as well, so a leftover partial file with a dot name would be
        // noticed. Subdirectories are not listed.
        return QDir(temporaryFolder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QString source(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(dir.writeFile(name, bytes));
        return path;
    }

    // Compresses, collecting the progress reports.
    Compression compress(const std::shared_ptr<PortfolioPdfRasterizer> &rasterizer, const QString &path,
                     const QString &fileName, qint64 maxBytes, PdfCompressionCancel cancel = {})
    {
        RasterizingPortfolioPdfCompressor compressor(rasterizer);
        // Some tests compress more than once; without this the reports of an earlier run would be
        // mixed into the next comparison.
        progress.clear();
        return runTask(compressor.compressToLimit(
            path, fileName, maxBytes, [this](const PdfCompressionProgress &p) { progress << p; }, std::move(cancel)));
    }

    kelmor::testing::TempAppDir dir;
    QList<PdfCompressionProgress> progress;
};

// The reports of one attempt over `pages` pages, counted from `done`.
QList<PdfCompressionProgress> attemptReports(int pages, int done)
{
    // The scale covers five attempts, each with one step a page and one for the assembly. For 3
    // pages the total is 20: the first attempt reports 0, 0.05 and 0.1 for its pages and 0.15 for
    // its assembly, and the second starts from `done` = 4, at 0.2.
    const double total = 5.0 * (pages + 1);
    QList<PdfCompressionProgress> reports;
    // A page's report counts only the steps before it, hence `k - 1`, while its text numbers pages
    // from 1.
    for (int k = 1; k <= pages; ++k)
        reports << PdfCompressionProgress{(done + k - 1) / total, QStringLiteral("Сжатие PDF: страница %1 из %2").arg(k).arg(pages)};
    reports << PdfCompressionProgress{(done + pages) / total, QStringLiteral("Сборка сжатого PDF…")};
    return reports;
}

// Only this report reaches 1.0: the assembly of a fifth attempt over 3 pages stands at 19 / 20 =
// 0.95.
const PdfCompressionProgress kReady{1.0, QStringLiteral("PDF сжат и готов к загрузке")};

} // namespace

TEST(PortfolioRasterSizeTest, EachLimitHoldsAndInvalidSidesHaveNoSize)
{
    // Infinity and NaN need cases of their own: infinity passes a check for a positive side, and
    // every ordered comparison with NaN is false.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *name;
        double dpi, width, height;
        std::optional<QSize> pixels;
    } cases[] = {
        {"A4 at 144 dpi: twice its points", 144, 595, 842, QSize(1190, 1684)},
        {"the resolution alone", 108, 300, 150, QSize(450, 225)},
        {"a long page: 8192 on its long side", 144, 100, 16384, QSize(50, 8192)},
        {"a large square: 2048 × 2048", 144, 4096, 4096, QSize(2048, 2048)},
        {"a sliver keeps one pixel", 64, 0.01, 500, QSize(1, 444)},
        {"no width", 144, 0, 842, std::nullopt},
        {"a negative height", 144, 595, -1, std::nullopt},
        {"an infinite side", 144, inf, 842, std::nullopt},
        {"not a number", 144, 595, nan, std::nullopt},
    };
    // Points become pixels as points × dpi / 72. The long page would be 200 × 32768, so a quarter
    // of that brings it to 50 × 8192. The square would be 8192 × 8192 and ends at 2048 × 2048,
    // although its sides are within 8192, so the area is bounded too. The sliver's width comes to
    // about 0.009 and is raised to 1, while 500 × 64 / 72 = 444.4 gives 444.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(portfolioRasterSize(c.dpi, c.width, c.height), c.pixels);
    }
}

TEST(PortfolioFileNamesTest, StemsAndMegabytes)
{
    const struct {
        const char *name;
        QString fileName;
        QString stem;
    } stems[] = {
        {"Cyrillic words, digits, spaces, dots, hyphens and underscores stay",
         QStringLiteral("Диплом 2024 г. — итог_v2-final.pdf"), QStringLiteral("Диплом 2024 г. _ итог_v2-final")},
        {"a colon and a question mark become _", QStringLiteral("отчёт: что?.pdf"), QStringLiteral("отчёт_ что_")},
        {"the folder goes", QStringLiteral("/home/anna/Сканы/грамота.PDF"), QStringLiteral("грамота")},
        {"a Windows folder goes", QStringLiteral("C:\\Users\\anna\\скан 1.pdf"), QStringLiteral("скан 1")},
        {"surrounding blanks go", QStringLiteral("  грамота  .pdf"), QStringLiteral("грамота")},
        {"only the last extension goes", QStringLiteral("архив.tar.pdf"), QStringLiteral("архив.tar")},
        {"nothing left", QStringLiteral("   .pdf"), QStringLiteral("document")},
        {"empty", QString(), QStringLiteral("document")},
    };
    // The first case also pins the long dash, which becomes an underscore although plain hyphens
    // stay.
    for (const auto &c : stems) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safeFileStem(c.fileName), c.stem);
    }
    // A megabyte is 1048576 bytes here, shown with one decimal after a comma. The last value is
    // just under 2.4 of them, so cutting digits off instead of rounding would give 2,3.
    EXPECT_EQ(formatMegabytes(2097152), QStringLiteral("2,0"));
    EXPECT_EQ(formatMegabytes(2621440), QStringLiteral("2,5"));
    EXPECT_EQ(formatMegabytes(0), QStringLiteral("0,0"));
    EXPECT_EQ(formatMegabytes(2516582), QStringLiteral("2,4"));
}

TEST_F(PortfolioPdfCompressorTest, AScanThatFitsAtTheFirstAttemptIsRenderedOnce)
{
    const QString path = dir.filePath(QStringLiteral("scan.pdf"));
    ASSERT_TRUE(kelmor::testing::writeScanLikePdf(path, 3, QSizeF(300, 400), QSize(900, 1200)));
    const qint64 size = QFileInfo(path).size();

    // One byte under the source size is the largest limit the compressor accepts, which gives the
    // first attempt the best chance to fit.
    const Compression result = compress(qtPdfRasterizer(), path, QStringLiteral("Грамота: олимпиада.pdf"), size - 1);
    ASSERT_TRUE(result.isOk()) << result.error().message().toStdString();
    const CompressedPortfolioPdf &copy = result.value();
    EXPECT_EQ(copy.uploadName, QStringLiteral("Грамота_ олимпиада_compressed.pdf"));
    const QFileInfo file(copy.filePath);
    EXPECT_EQ(file.absolutePath(), QDir(temporaryFolder()).absolutePath());
    EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("Грамота_ олимпиада_compressed_")));
    // The number that ends the file name is the attempt, counted from 0.
    EXPECT_TRUE(file.fileName().endsWith(QStringLiteral("_0.pdf"))) << file.fileName().toStdString();
    EXPECT_LE(file.size(), size - 1);
    EXPECT_EQ(leftInTemporaryFolder(), QStringList{file.fileName()}) << "no part file stays";

    // Three pages, one assembly and the ready report: five reports in all, with none from a second
    // attempt.
    QList<PdfCompressionProgress> expected = attemptReports(3, 0);
    expected << kReady;
    EXPECT_EQ(progress, expected);

    QPdfDocument reopened;
    ASSERT_EQ(reopened.load(copy.filePath), QPdfDocument::Error::None);
    ASSERT_EQ(reopened.pageCount(), 3);
    for (int page = 0; page < 3; ++page) {
        // The copy keeps the page size in points, not pixels. The tolerance allows for the
        // rounding of fractional numbers on the way through the file.
        EXPECT_NEAR(reopened.pagePointSize(page).width(), 300, 0.01);
        EXPECT_NEAR(reopened.pagePointSize(page).height(), 400, 0.01);
    }
    copy.remove();
    EXPECT_FALSE(QFileInfo::exists(copy.filePath));
    copy.remove(); // a second time does nothing
}

TEST_F(PortfolioPdfCompressorTest, AScanTooLargeAtFirstFitsAtACoarserAttempt)
{
    const QString path = dir.filePath(QStringLiteral("scan.pdf"));
    ASSERT_TRUE(kelmor::testing::writeScanLikePdf(path, 2, QSizeF(300, 300), QSize(900, 900)));
    // This run only measures what an easy limit produces; the second run then asks for one byte
    // less, which rules out the same result whatever the encoder's exact sizes are.
    const Compression first = compress(qtPdfRasterizer(), path, QStringLiteral("scan.pdf"), QFileInfo(path).size() - 1);
    ASSERT_TRUE(first.isOk());
    const qint64 firstSize = QFileInfo(first.value().filePath).size();
    first.value().remove();

    const Compression later = compress(qtPdfRasterizer(), path, QStringLiteral("scan.pdf"), firstSize - 1);
    ASSERT_TRUE(later.isOk()) << later.error().message().toStdString();
    const QFileInfo file(later.value().filePath);
    EXPECT_LE(file.size(), firstSize - 1);
    EXPECT_FALSE(file.fileName().endsWith(QStringLiteral("_0.pdf")));
    // The base name loses `.pdf`, and its last part after an underscore is the attempt: a name
    // ending in `_2.pdf` gives 2. Text that is no number would give 0 and fail the check below.
    const int attempt = file.completeBaseName().section(u'_', -1).toInt();
    ASSERT_GE(attempt, 1);
    QList<PdfCompressionProgress> expected;
    // Two pages and an assembly make 3 steps an attempt. Attempts that do not fit are expected to
    // report their assembly as well: with a limit this close, the finished file is too large, not
    // its page images alone.
    for (int a = 0; a <= attempt; ++a)
        expected << attemptReports(2, a * 3);
    expected << kReady;
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(later.value().uploadName, QStringLiteral("scan_compressed.pdf"));
    QPdfDocument reopened;
    ASSERT_EQ(reopened.load(file.filePath()), QPdfDocument::Error::None);
    EXPECT_EQ(reopened.pageCount(), 2);
}

TEST_F(PortfolioPdfCompressorTest, AScanThatNeverFitsNamesTheSmallestSizeAndLeavesNoFile)
{
    const QString path = dir.filePath(QStringLiteral("scan.pdf"));
    ASSERT_TRUE(kelmor::testing::writeScanLikePdf(path, 1, QSizeF(1000, 1000), QSize(1000, 1000)));
    const Compression result = compress(qtPdfRasterizer(), path, QStringLiteral("scan.pdf"), 20480);
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error().kind(), ApiFailureKind::validation);
    // The 20480 byte limit is about 0.02 MB and so reads 0,0. The size reached depends on the
    // encoder, so only the text around it is compared.
    EXPECT_TRUE(result.error().message().startsWith(
        QStringLiteral("Не удалось сжать PDF до 0,0 МБ. Минимальный полученный размер — ")))
        << result.error().message().toStdString();
    EXPECT_TRUE(result.error().message().endsWith(QStringLiteral(" МБ.")));
    QList<PdfCompressionProgress> expected;
    // With one page an attempt spans 2 steps, so the five reports stand at 0, 0.2, 0.4, 0.6 and
    // 0.8.
    for (int attempt = 0; attempt < 5; ++attempt) // each ends with its only page, past the limit
        expected << attemptReports(1, attempt * 2).first();
    EXPECT_EQ(progress, expected) << "every attempt ran; no ready report";
    EXPECT_TRUE(leftInTemporaryFolder().isEmpty()) << leftInTemporaryFolder().join(u' ').toStdString();
}

TEST_F(PortfolioPdfCompressorTest, UnreadableSourcesFailWithTheirMessageAndLeaveNothing)
{
    const QString scan = dir.filePath(QStringLiteral("scan.pdf"));
    ASSERT_TRUE(kelmor::testing::writeScanLikePdf(scan, 1, QSizeF(300, 300), QSize(300, 300)));
    QFile whole(scan);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // The first 120 bytes keep the PDF header but lose the trailer and cross-reference data that
    // stand at the end of the file.
    const QByteArray truncated = whole.read(120);
    const QString encrypted = dir.filePath(QStringLiteral("encrypted.pdf"));
    ASSERT_TRUE(kelmor::testing::writePasswordProtectedPdf(encrypted));
    const QString damaged =
        QStringLiteral("Не удалось прочитать или сжать PDF. Возможно, файл повреждён или защищён паролем.");

    const struct {
        const char *name;
        QString path;
        QString message;
    } cases[] = {
        {"no pages", source(QStringLiteral("empty.pdf"), kelmor::testing::pdfWithoutPages()),
         QStringLiteral("Выбранный PDF не содержит страниц.")},
        {"truncated", source(QStringLiteral("truncated.pdf"), truncated), damaged},
        {"protected by a password", encrypted, damaged},
        {"not a PDF", source(QStringLiteral("text.pdf"), QByteArray("just some text, no PDF at all")), damaged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A limit of 10 bytes is below the size of every source here, so each run gets past the
        // size precondition and fails on the content.
        const Compression result = compress(qtPdfRasterizer(), c.path, QStringLiteral("x.pdf"), 10);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error().kind(), ApiFailureKind::validation);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_TRUE(leftInTemporaryFolder().isEmpty());
    }
}

TEST_F(PortfolioPdfCompressorTest, PagesTheRendererCannotDrawFailTheWholeCopy)
{
    const QString path = source(QStringLiteral("scan.pdf"), QByteArray(1 << 20, 'x'));
    const QString damaged =
        QStringLiteral("Не удалось прочитать или сжать PDF. Возможно, файл повреждён или защищён паролем.");
    const struct {
        const char *name;
        bool available;
        QList<StandInRasterizer::Page> pages;
        QString message;
        int opened;
    } cases[] = {
        {"the renderer is unavailable: the source is never opened", false, {{QSizeF(100, 100)}},
         QStringLiteral("Компонент PDF недоступен. Восстановите установку приложения."), 0},
        {"a page of 0 × 0 points", true, {{QSizeF(100, 100)}, {QSizeF(0, 0)}}, damaged, 1},
        {"the second page renders to nothing", true, {{QSizeF(100, 100)}, {QSizeF(100, 100), false}},
         QStringLiteral("Не удалось обработать страницу 2 PDF."), 1},
        {"a page larger than a PDF page may be", true, {{QSizeF(20000, 100)}}, damaged, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh renderer for each case starts `opened` at 0, so the count belongs to one run.
        auto rasterizer = std::make_shared<StandInRasterizer>();
        rasterizer->isAvailable = c.available;
        rasterizer->pages = c.pages;
        const Compression result = compress(rasterizer, path, QStringLiteral("x.pdf"), 1 << 19);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error().kind(), ApiFailureKind::validation);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(rasterizer->opened, c.opened);
        EXPECT_TRUE(leftInTemporaryFolder().isEmpty());
    }
}

TEST_F(PortfolioPdfCompressorTest, AnAttemptEndsOnceItsPagesPassTheLimitAndACancelEndsTheWork)
{
    // 400 pages of 300 × 300 points: every page's JPEG takes a few kilobytes, so 20 KiB
    // are passed within a few pages of each attempt.
    const QString path = source(QStringLiteral("scan.pdf"), QByteArray(8 << 20, 'x'));
    constexpr int kPages = 400;
    auto rasterizer = std::make_shared<StandInRasterizer>();
    for (int k = 0; k < kPages; ++k)
        rasterizer->pages << StandInRasterizer::Page{QSizeF(300, 300)};

    const Compression never = compress(rasterizer, path, QStringLiteral("scan.pdf"), 20480);
    ASSERT_TRUE(never.isError());
    const int rendered = rasterizer->rendered;
    // Each of the five attempts must render at least one page to learn that it does not fit.
    EXPECT_GE(rendered, 5);
    EXPECT_LT(rendered, 5 * 20) << "of " << 5 * kPages << " pages";
    EXPECT_EQ(progress.size(), rendered) << "one report a page, none for an assembly";
    // Each attempt's reports count on from where a whole attempt would end.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // An attempt cut short still hands over at the next full step: an attempt is worth 401
        // steps of 2005, so the second starts at 401 / 2005 = 0.2 however few pages the first
        // rendered.
        const PdfCompressionProgress first = attemptReports(kPages, attempt * (kPages + 1)).first();
        EXPECT_TRUE(progress.contains(first)) << attempt;
    }
    // The size named is reckoned for the whole document: far above what was held.
    const QString message = never.error().message();
    QString named = message.section(u'—', 1).section(u' ', 1, 1);
    EXPECT_GE(named.replace(u',', u'.').toDouble(), 0.1) << message.toStdString();
    EXPECT_TRUE(leftInTemporaryFolder().isEmpty());

    // A cancel during the third page: nothing after it is rendered, no copy stays.
    const struct {
        const char *name;
        // The second limit is one byte below the 8 MiB source, roomy enough for all 400 pages to
        // be rendered in one attempt.
        qint64 maxBytes;
    } cases[] = {{"while an attempt runs", 20480}, {"on the last page of an attempt that fits", (8 << 20) - 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfCompressionCancel cancel;
        const int lastPage = std::string_view(c.name).starts_with("on the last") ? kPages : 3;
        // The counter still holds the previous run's pages, and the callback compares it with
        // `lastPage`, so it must restart at 0.
        rasterizer->rendered = 0;
        // The lambda holds its own copy of `cancel`, so the test relies on copies sharing one
        // cancelled state. It runs inside `render`, before the compressor has received that page's
        // image.
        rasterizer->afterRender = [cancel, lastPage](int count) {
            if (count == lastPage)
                cancel.cancel();
        };
        const Compression stopped = compress(rasterizer, path, QStringLiteral("scan.pdf"), c.maxBytes, cancel);
        ASSERT_TRUE(stopped.isError());
        EXPECT_EQ(stopped.error().message(), QStringLiteral("Сжатие PDF отменено."));
        EXPECT_EQ(rasterizer->rendered, lastPage);
        // One report for each page and none for an assembly, even when the cancel comes on the
        // last page of an attempt that would have fitted.
        EXPECT_EQ(progress.size(), lastPage);
        EXPECT_TRUE(leftInTemporaryFolder().isEmpty()) << leftInTemporaryFolder().join(u' ').toStdString();
    }
}

TEST_F(PortfolioPdfCompressorTest, ASourceWithinTheLimitIsTheCallersFault)
{
    const QString path = source(QStringLiteral("small.pdf"), QByteArray(100, 'x'));
    RasterizingPortfolioPdfCompressor compressor(std::make_shared<StandInRasterizer>());
    // A source of 100 bytes is refused at a limit of exactly 100 as well as above it: the caller
    // must compress only files strictly larger than the limit. Breaking that rule throws instead
    // of returning a failure to show the user.
    for (const qint64 limit : {qint64(100), qint64(101)}) {
        EXPECT_THROW(runTask(compressor.compressToLimit(path, QStringLiteral("small.pdf"), limit, {}, {})),
                     std::invalid_argument);
    }
}
