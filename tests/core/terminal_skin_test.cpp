#include "core/widgets/crt_scanline_painter.h"
#include "support/qml_harness.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <cstdlib>

using namespace kelmor;
using kelmor::testing::QmlHarness;

namespace {

QString sampleQml()
{
    return QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/core/qml/TerminalSkinSample.qml")).toString();
}

::testing::AssertionResult near(QRgb actual, QColor expected, int tolerance = 2)
{
    const int dr = std::abs(qRed(actual) - expected.red());
    const int dg = std::abs(qGreen(actual) - expected.green());
    const int db = std::abs(qBlue(actual) - expected.blue());
    if (dr <= tolerance && dg <= tolerance && db <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << qRed(actual) << ", " << qGreen(actual) << ", "
                                         << qBlue(actual) << "), expected (" << expected.red() << ", "
                                         << expected.green() << ", " << expected.blue() << ")";
}

} // namespace

TEST(CrtPictureTest, ScanLinesAre2HighEvery4FromTheTop)
{
    struct Case {
        qreal height;
        QList<qreal> tops;
    };
    const Case cases[] = {{0, {}}, {3, {0}}, {4, {0}}, {5, {0, 4}}, {9, {0, 4, 8}}};
    for (const Case &c : cases) {
        const QList<QRectF> lines = crt::scanLines(30, c.height);
        ASSERT_EQ(lines.size(), c.tops.size()) << "height " << c.height;
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], QRectF(0, c.tops[i], 30, 2)) << "height " << c.height;
    }
}

TEST(CrtPictureTest, FaintGreenLinesAndEdgesDarkenedToHalf)
{
    // 200 × 100 over mid grey: radius 85, clear within 63.75 of the centre (100, 50).
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(QColor(128, 128, 128));
    {
        QPainter painter(&picture);
        crt::paint(painter, 200, 100);
    }
    // Rows 48 and 49 are a line: 3 % of green 27/255/0 over the grey.
    EXPECT_TRUE(near(picture.pixel(100, 49), QColor(125, 132, 124), 1));
    EXPECT_TRUE(near(picture.pixel(100, 50), QColor(128, 128, 128), 0)) << "a gap near the centre";
    EXPECT_TRUE(near(picture.pixel(140, 50), QColor(128, 128, 128), 0)) << "0.47 of the radius";

    // Beyond the radius the vignette keeps its last colour: black at half opacity.
    for (const QPoint outside : {QPoint(0, 2), QPoint(199, 98), QPoint(6, 50)})
        EXPECT_TRUE(near(picture.pixel(outside), QColor(64, 64, 64), 1)) << outside.x() << "," << outside.y();
    // Between 0.75 and 1.0 of the radius it darkens gradually: at 0.875 by about 25 %.
    const int between = qGreen(picture.pixel(100 + 74, 50));
    EXPECT_GT(between, 80);
    EXPECT_LT(between, 112);
}

// Runs on whatever renderer the process has. The software renderer runs no shaders:
// there the content must stay visible in its own colours. With a GPU renderer (the
// terminal_skin_gpu_tests entry runs this under Xvfb with OpenGL) every colour goes
// through the green matrix.
TEST(TerminalSkinTest, RecoloursTheContentToGreenMonochrome)
{
    QmlHarness harness(160, 120);
    harness.window().setColor(QColor(0, 0, 255));
    ASSERT_TRUE(harness.load(sampleQml())) << harness.errors().toStdString();
    const QImage frame = harness.grab();
    const bool software =
        harness.window().rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    if (qEnvironmentVariableIsSet("KELMOR_REQUIRE_GPU")) {
        ASSERT_FALSE(software) << "this run must render with a GPU API";
    }

    struct Case {
        const char *what;
        QPoint at;
        QColor green;    // through the matrix
        QColor original; // what the software renderer shows
    };
    const Case cases[] = {
        // Red: 0.0226·255 = 5.8, 0.2126·255 + 6 = 60.2, 0.0042·255 = 1.1.
        {"red", {20, 20}, QColor(6, 60, 1), QColor(255, 0, 0)},
        // White: the rows' sums 0.1059, 1.0 (+6 clamped), 0.0199.
        {"white", {60, 20}, QColor(27, 255, 5), QColor(255, 255, 255)},
        // White at 50 % over the blue window: half of the white result, plus half the
        // blue, which lies outside the skin and keeps its colour.
        {"half-transparent white", {100, 20}, QColor(14, 128, 130), QColor(128, 128, 255)},
        // Transparent content leaves the window's colour untouched.
        {"transparent", {140, 20}, QColor(0, 0, 255), QColor(0, 0, 255)},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(near(frame.pixel(c.at), software ? c.original : c.green)) << c.what;

    // A popup lies on the window's overlay, above the skin's content: it is recoloured
    // all the same.
    harness.root()->setProperty("popupShown", true);
    const QImage withPopup = harness.grab();
    EXPECT_TRUE(near(withPopup.pixel(120, 110), software ? QColor(255, 255, 255) : QColor(27, 255, 5)))
        << "white popup";
    EXPECT_TRUE(near(withPopup.pixel(60, 20), software ? QColor(255, 255, 255) : QColor(27, 255, 5)))
        << "the content stays recoloured once";
}

TEST(TerminalSkinTest, TheCrtLayerComesWithTheFlagAndLetsClicksThrough)
{
    for (const bool crtOn : {false, true}) {
        SCOPED_TRACE(crtOn ? "crt on" : "crt off");
        QmlHarness harness(160, 120);
        QQuickItem *root = harness.load(sampleQml(), {{"crt", crtOn}});
        ASSERT_TRUE(root) << harness.errors().toStdString();
        (void)harness.grab();

        auto *layer = qobject_cast<CrtScanlinePainter *>(harness.find("crtLayer"));
        EXPECT_EQ(layer != nullptr, crtOn);
        // A corner on a gap between scan lines, where the content is empty: the white
        // window, darkened by the vignette when the layer is there. Pixel (1, 118) lies
        // 97.9 from the centre, 0.96 of the radius 102: 42 % black, 255 · 0.58 = 148.
        const int corner = crtOn ? 148 : 255;
        EXPECT_TRUE(near(harness.grab().pixel(1, 118), QColor(corner, corner, corner), 4));
        if (layer) {
            EXPECT_EQ(layer->size(), QSizeF(160, 120)) << "covers the whole content";
            EXPECT_EQ(layer->renders(), 1);
        }

        QTest::mouseClick(&harness.window(), Qt::LeftButton, {}, QPoint(80, 80));
        QTest::mouseClick(&harness.window(), Qt::LeftButton, {}, QPoint(30, 90));
        EXPECT_EQ(root->property("clicks").toInt(), 2);

        if (layer) {
            (void)harness.grab();
            EXPECT_EQ(layer->renders(), 1) << "content changes below do not repaint the layer";
            harness.window().resize(200, 120);
            root->setWidth(200);
            (void)harness.grab();
            EXPECT_EQ(layer->renders(), 2) << "a new size does";
        }
    }

    // Switching the flag at run time adds and removes the layer.
    QmlHarness harness(160, 120);
    QQuickItem *root = harness.load(sampleQml());
    ASSERT_TRUE(root);
    root->setProperty("crt", true);
    QPointer<QQuickItem> added = harness.find("crtLayer");
    EXPECT_TRUE(added);
    root->setProperty("crt", false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(added);
}
