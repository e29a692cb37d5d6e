#include "core/theme/kelm_motion.h"
#include "core/theme/kelm_palette.h"
#include "core/theme/kelm_theme.h"
#include "core/widgets/crt_scanline_painter.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/run_task.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

#include <QDeadlineTimer>
#include <QFontDatabase>

#include <cmath>
#include <numbers>
#include <set>

using namespace kelmor;
using kelmor::testing::contrast;
using kelmor::testing::QmlHarness;

namespace {

QString testQml(const char *name)
{
    return QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/core/qml/") + QLatin1String(name)).toString();
}

template <typename T>
T *singleton(QQmlEngine &engine, const char *name)
{
    return engine.singletonInstance<T *>(qmlTypeId("Kelmor", 1, 0, name));
}

QPointF endOf(const QPainterPath &path) { return path.pointAtPercent(1); }

// Lets frames run until `done` holds; false if it never did within the bound.
template <typename F>
bool frameUntil(F done, int boundMs = 5000)
{
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace

TEST(ThemeTest, ActivatingThePaletteReportsOnlyRealChanges)
{
    KelmPalette palette;
    QSignalSpy changed(&palette, &KelmPalette::activeChanged);
    EXPECT_FALSE(palette.isDark()) << "light at start";
    EXPECT_EQ(palette.blue(), QColor::fromRgba(0xFF0B3D8C));

    EXPECT_FALSE(palette.activate(false));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(palette.activate(true));
    EXPECT_FALSE(palette.activate(true));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(palette.isDark());
    EXPECT_EQ(palette.colors(), KelmColors::dark());
    EXPECT_EQ(palette.blueBright(), QColor::fromRgba(0xFF8DB4FF));
    EXPECT_EQ(palette.surface(), QColor::fromRgba(0xFF172131));
    EXPECT_TRUE(palette.activate(false));
    EXPECT_EQ(palette.navHandle(), QColor::fromRgba(0xFF4A5568));
}

TEST(ThemeTest, BuiltThemesFollowTheirSetAndTheTerminalChangesOnlyTheFont)
{
    const KelmThemeData light = KelmTheme::make(false, false);
    const KelmThemeData dark = KelmTheme::make(true, false);
    const KelmThemeData terminal = KelmTheme::make(true, true);

    // Roles whose value depends on the brightness.
    EXPECT_EQ(light.scheme.onPrimary, QColor(Qt::white));
    EXPECT_EQ(dark.scheme.onPrimary, QColor::fromRgba(0xFF0B1F44));
    EXPECT_EQ(dark.scheme.onError, KelmColors::dark().background);
    EXPECT_EQ(light.scheme.inverseSurface, KelmColors::light().navBar);
    EXPECT_EQ(dark.scheme.inverseSurface, KelmColors::dark().ink);
    EXPECT_EQ(dark.scheme.onInverseSurface, KelmColors::dark().background);
    EXPECT_EQ(light.scheme.primary, KelmColors::light().blueText);
    EXPECT_EQ(light.scheme.surfaceContainerHighest, KelmColors::light().background);

    EXPECT_EQ(light.requestedFontFamily, "Onest");
    EXPECT_EQ(terminal.requestedFontFamily, "PT Mono");
    const QStringList installed = QFontDatabase::families();
    EXPECT_TRUE(installed.contains(light.fontFamily)) << "the sans family or its stand-in is installed";
    EXPECT_TRUE(installed.contains(terminal.fontFamily));

    KelmThemeData sameFont = terminal;
    sameFont.terminal = false;
    sameFont.requestedFontFamily = dark.requestedFontFamily;
    sameFont.fontFamily = dark.fontFamily;
    EXPECT_EQ(sameFont, dark);
    EXPECT_NE(terminal.fontFamily, dark.fontFamily);

    // Headings are heavier than the material defaults; every style is in the text colour.
    EXPECT_EQ(light.text.at("headlineLarge").weight, 800);
    EXPECT_DOUBLE_EQ(light.text.at("headlineLarge").letterSpacing, -0.5);
    EXPECT_DOUBLE_EQ(light.text.at("headlineMedium").letterSpacing, -0.4);
    EXPECT_EQ(light.text.at("titleMedium").weight, 600);
    EXPECT_EQ(light.text.size(), 15u);
    for (const auto &[role, style] : dark.text)
        EXPECT_EQ(style.color, KelmColors::dark().ink) << role.toStdString();
    const QFont title = light.font(QStringLiteral("titleSmall"));
    EXPECT_EQ(title.family(), light.fontFamily);
    EXPECT_EQ(title.pixelSize(), 14);
    EXPECT_EQ(title.weight(), QFont::Bold);
}

TEST(ThemeTest, EdgeProgressFollowsTheCardsRoundedBottomEdge)
{
    const double w = 400, h = 46, r = 32, y = h - 4.5;
    const double length = edge_progress::pathLength(w, h);
    EXPECT_NEAR(length, std::numbers::pi * r + w - 2 * r, 1e-9);

    const QPainterPath whole = edge_progress::path(w, h);
    EXPECT_NEAR(whole.length(), length, 0.5);
    EXPECT_NEAR(whole.pointAtPercent(0).x(), 0, 1e-6);
    EXPECT_NEAR(whole.pointAtPercent(0).y(), y - r, 1e-6);
    EXPECT_NEAR(endOf(whole).x(), w, 1e-6);
    EXPECT_NEAR(endOf(whole).y(), y - r, 1e-6);
    // Half way along, the line is at the bottom, in the middle.
    EXPECT_NEAR(whole.pointAtPercent(0.5).x(), w / 2, 0.5);
    EXPECT_NEAR(whole.pointAtPercent(0.5).y(), y, 1e-6);

    // Parts of the path: inside one corner, across both corners, and empty.
    struct Part {
        double from, to;
    };
    for (const Part part : {Part{5, 40}, Part{20, length - 20}, Part{length - 10, length}}) {
        const QPainterPath piece = edge_progress::path(w, h, part.from, part.to);
        EXPECT_NEAR(piece.length(), part.to - part.from, 0.5) << part.from;
    }
    EXPECT_TRUE(edge_progress::path(w, h, 50, 50).isEmpty());
    const QPainterPath rightCorner = edge_progress::path(w, h, length - 10, length);
    EXPECT_GT(rightCorner.pointAtPercent(0).y(), y - r);
    EXPECT_NEAR(endOf(rightCorner).x(), w, 1e-6);
}

TEST(ThemeTest, TheBrightSegmentEntersRunsAndLeaves)
{
    const double length = 1000, size = 0.28 * length;
    struct Case {
        double progress;
        double start, end;
    };
    const double at035 = easeInOut(0.35) * (length + size);
    const Case cases[] = {
        {0.0, 0, 0},                                   // nothing but the track
        {0.05, 0, easeInOut(0.05) * (length + size)}, // entering: cut at the start
        {0.35, std::max(0.0, at035 - size), at035},   // where reduced motion stands still
        {0.5, (length + size) / 2 - size, (length + size) / 2},
        {0.97, easeInOut(0.97) * (length + size) - size, length}, // leaving: cut at the end
        {1.0, length, length},
    };
    for (const Case &c : cases) {
        const auto segment = edge_progress::segmentAt(c.progress, length);
        EXPECT_NEAR(segment.start, c.start, 1e-9) << c.progress;
        EXPECT_NEAR(segment.end, c.end, 1e-9) << c.progress;
    }
    EXPECT_FALSE(edge_progress::segmentAt(0, length).visible());
    EXPECT_FALSE(edge_progress::segmentAt(1, length).visible());
    EXPECT_LT(edge_progress::segmentAt(0.05, length).end, size);
    EXPECT_NEAR(edge_progress::segmentAt(0.5, length).end - edge_progress::segmentAt(0.5, length).start, size, 1e-9);

    // The easing: symmetric, flat at both ends, steep in the middle.
    EXPECT_NEAR(easeInOut(0.5), 0.5, 0.01);
    EXPECT_NEAR(easeInOut(0.25) + easeInOut(0.75), 1.0, 0.01);
    EXPECT_LT(easeInOut(0.1), 0.05);
    EXPECT_GT(easeInOut(0.9), 0.95);
}

TEST(ThemeTest, WobbleRocksWithinItsAngleAtItsOwnPace)
{
    EXPECT_DOUBLE_EQ(wobble::angleAt(0), -0.05);
    EXPECT_DOUBLE_EQ(wobble::angleAt(1), 0.05);
    EXPECT_NEAR(wobble::angleAt(0.5), 0.0, 0.002);
    std::set<int> periods;
    for (int i = 0; i < 400; ++i) {
        const int period = wobble::randomPeriodMs();
        ASSERT_GE(period, 90);
        ASSERT_LE(period, 119);
        periods.insert(period);
    }
    EXPECT_GT(periods.size(), 10u) << "neighbours are out of step";
    EXPECT_NEAR(KelmMotion().wobbleDegrees(), 2.8648, 0.001);
}

class HeroViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = harness.load(testQml("HeroView.qml"));
        ASSERT_TRUE(root) << harness.errors().toStdString();
        palette = singleton<KelmPalette>(harness.engine(), "KelmPalette");
        motion = singleton<KelmMotion>(harness.engine(), "KelmMotion");
        ASSERT_TRUE(palette && motion);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&harness.window()));
    }
    QQuickItem *item(const char *name) const
    {
        QQuickItem *found = harness.find(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QPointF inHero(const char *name, const char *heroName = "hero") const
    {
        return item(name)->mapToItem(item(heroName), QPointF(0, 0));
    }

    QmlHarness harness{480, 854};
    QQuickItem *root = nullptr;
    KelmPalette *palette = nullptr;
    KelmMotion *motion = nullptr;
};

TEST_F(HeroViewTest, ShowsItsTextsRowsAndTabs)
{
    EXPECT_EQ(item("heroLabel")->property("text").toString(), "Расписание");
    EXPECT_EQ(item("heroTitle")->property("text").toString(), "Неделя 12");
    EXPECT_EQ(item("heroTitle")->property("color").value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(item("heroLabel")->property("color").value<QColor>(), palette->heroMuted());
    EXPECT_TRUE(item("heroActionButton"));

    // Chips: white text on white at 16 % unless given colours.
    QQuickItem *chip = item("chipDefault");
    EXPECT_EQ(chip->findChild<QQuickItem *>("heroChipText")->property("text").toString(), "Чётная неделя");
    const QColor chipFill = chip->property("color").value<QColor>();
    EXPECT_EQ(chipFill.rgb() & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NEAR(chipFill.alphaF(), 0.16, 0.01);
    EXPECT_EQ(chip->findChild<QQuickItem *>("heroChipText")->property("color").value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(item("chipGold")->property("color").value<QColor>(), palette->gold());
    EXPECT_EQ(chip->height(), chip->findChild<QQuickItem *>("heroChipText")->height() + 12);

    // Rows follow the title row 14 apart; a card with rows only starts 14 below its padding.
    const QPointF chipRow = inHero("chipRow");
    const QPointF tabs = inHero("heroTabs");
    EXPECT_DOUBLE_EQ(tabs.y(), chipRow.y() + item("chipRow")->height() + 14);
    EXPECT_DOUBLE_EQ(inHero("bareFirst", "bareHero").y(), 20 + 14);
    EXPECT_DOUBLE_EQ(inHero("bareFirst", "bareHero").x(), 22);
    EXPECT_DOUBLE_EQ(item("bareHero")->height(), 20 + 14 + 20 + 20);

    // Tabs: one per label, the selected one on the surface colour with brand text.
    QQuickItem *tab0 = item("heroTab0");
    QQuickItem *tab1 = item("heroTab1");
    ASSERT_TRUE(tab0 && tab1);
    EXPECT_EQ(tab0->property("text").toString(), "День");
    EXPECT_EQ(tab1->property("text").toString(), "Неделя");
    EXPECT_DOUBLE_EQ(tab0->height(), 40);
    QTest::mouseClick(&harness.window(), Qt::LeftButton, {},
                      tab1->mapToScene(QPointF(tab1->width() / 2, tab1->height() / 2)).toPoint());
    EXPECT_EQ(item("heroTabs")->property("currentIndex").toInt(), 1);
}

TEST_F(HeroViewTest, TheBusyLineRunsAlongTheBottomEdgeAndStandsStillWithReducedMotion)
{
    QQuickItem *card = item("heroCard");
    auto *line = qobject_cast<KelmEdgeProgressLine *>(item("kelmEdgeProgress"));
    ASSERT_TRUE(line);
    EXPECT_DOUBLE_EQ(line->width(), card->width());
    EXPECT_DOUBLE_EQ(line->height(), 46);
    EXPECT_DOUBLE_EQ(line->mapToItem(card, QPointF(0, line->height())).y(), card->height() + 6);
    EXPECT_EQ(line->trackColor(), palette->blueSoft());
    EXPECT_EQ(line->segmentColor(), palette->blueBright());
    EXPECT_TRUE(line->acceptedMouseButtons() == Qt::NoButton);
    if (QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(line)) {
        EXPECT_EQ(a11y->text(QAccessible::Name), "Обновление данных");
    }

    // Running: the controller moves on by itself, frame by frame.
    const double first = line->property("controllerValue").toDouble();
    EXPECT_TRUE(frameUntil([&] { return line->property("controllerValue").toDouble() != first; }));

    motion->setReduced(true);
    EXPECT_DOUBLE_EQ(line->progress(), 0.35);
    const auto still = edge_progress::segmentAt(0.35, edge_progress::pathLength(line->width(), line->height()));
    EXPECT_DOUBLE_EQ(line->segmentStart(), still.start);
    EXPECT_DOUBLE_EQ(line->segmentEnd(), still.end);
    EXPECT_TRUE(still.visible());

    // Not busy: the line and its animation are gone.
    item("hero")->setProperty("busy", false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(harness.find("kelmEdgeProgress"));
}

TEST_F(HeroViewTest, TheWobbleRocksUntilReducedMotionStopsIt)
{
    QQuickItem *wobble = item("wobble");
    EXPECT_DOUBLE_EQ(wobble->width(), 60);
    const int period = wobble->property("period").toInt();
    EXPECT_GE(period, 90);
    EXPECT_LE(period, 119);
    const double limit = KelmMotion().wobbleDegrees() + 1e-9;
    const double first = wobble->rotation();
    EXPECT_TRUE(frameUntil([&] { return wobble->rotation() != first; }));
    EXPECT_LE(std::abs(wobble->rotation()), limit);

    motion->setReduced(true);
    EXPECT_DOUBLE_EQ(wobble->rotation(), 0);
}

TEST_F(HeroViewTest, ThePaletteFollowsTheScopeAndOfFindsIt)
{
    QQuickItem *card = item("heroCard");
    EXPECT_EQ(card->property("color").value<QColor>(), KelmColors::light().blue);
    EXPECT_EQ(palette->of(card).value<KelmColors>(), KelmColors::light());

    root->setProperty("dark", true);
    EXPECT_TRUE(palette->isDark());
    EXPECT_EQ(card->property("color").value<QColor>(), KelmColors::dark().blue);
    EXPECT_EQ(palette->of(card).value<KelmColors>(), KelmColors::dark());

    QQuickItem outside;
    EXPECT_FALSE(palette->of(&outside).isValid());

    auto *theme = singleton<KelmTheme>(harness.engine(), "KelmTheme");
    ASSERT_TRUE(theme);
    EXPECT_TRUE(theme->current().dark);
    root->setProperty("terminal", true);
    EXPECT_EQ(theme->current(), KelmTheme::make(true, true));
    EXPECT_EQ(root->property("font").value<QFont>().family(), KelmTheme::make(true, true).fontFamily);

    // The bottom inset comes from the navigation shell's declaration, 0 without one.
    EXPECT_EQ(theme->barInset(card), 0);
    root->setProperty("kelmBarInset", 88); // a dynamic property stands in for the shell's
    EXPECT_EQ(theme->barInset(card), 88);
}

TEST(ThemeSampleTest, SamplePageTakesEachPalette)
{
    struct Look {
        const char *name;
        bool dark;
        bool terminal;
    };
    for (const Look look : {Look{"light", false, false}, Look{"dark", true, false}, Look{"terminal", true, true}}) {
        SCOPED_TRACE(look.name);
        QmlHarness harness(480, 854);
        QQuickItem *root = harness.load(testQml("ThemeSample.qml"),
                                        {{"dark", look.dark}, {"terminal", look.terminal}});
        ASSERT_TRUE(root) << harness.errors().toStdString();
        auto *motion = singleton<KelmMotion>(harness.engine(), "KelmMotion");
        motion->setReduced(true); // a still picture
        const QImage image = harness.grab();
        ASSERT_FALSE(image.isNull());
        const KelmColors &colors = look.dark ? KelmColors::dark() : KelmColors::light();
        const qreal dpr = image.devicePixelRatio();
        // Page background at the bottom left, header card at the top left.
        EXPECT_EQ(image.pixelColor(QPoint(4, int(700 * dpr))).rgb(), colors.background.rgb());
        EXPECT_EQ(image.pixelColor(QPoint(4, 4)).rgb(), colors.blue.rgb());
        kelmor::testing::keepScreenshot(image, QStringLiteral("kelmor-theme-") + QLatin1String(look.name));
    }
}

// A text button's label reads against its page in every look; in the terminal look as
// the window shows it, under the old monitor's darkened edges, where a back button stands.
TEST(ThemeTextButtonTest, TheLabelKeepsAContrastOfAtLeastFourAndAHalf)
{
    for (const kelmor::testing::Look &look : kelmor::testing::kLooks) {
        SCOPED_TRACE(look.name);
        QmlHarness harness(look.width, look.height);
        QQuickItem *root = harness.load(testQml("TextButtonSample.qml"), {{"dark", look.dark}, {"terminal", look.terminal}});
        ASSERT_TRUE(root) << harness.errors().toStdString();
        QQuickItem *button = QmlHarness::findInItemTree(root, QStringLiteral("textButton"));
        ASSERT_NE(button, nullptr);
        QImage image = harness.grab().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = image.devicePixelRatio();
        if (look.terminal) {
            QPainter painter(&image);
            painter.scale(dpr, dpr);
            crt::paint(painter, look.width, look.height);
        }
        const QRect face = (QRectF(button->mapToScene(QPointF(0, 0)), button->size()).toRect());
        const QRect pixels(face.topLeft() * dpr, face.size() * dpr);
        const QColor page = image.pixelColor(pixels.topLeft() + QPoint(1, 1));
        double best = 1;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                best = std::max(best, contrast(image.pixelColor(x, y), page));
        EXPECT_GE(best, 4.5);
        kelmor::testing::keepScreenshot(image.copy(pixels), QStringLiteral("kelmor-text-button"), look);
    }
}

// Under the pointer, pressed and with the keyboard focus, a tool button, a check box and
// a radio button change on themselves and nowhere else: the stock ripple painted its
// circle at the window's top-left corner under the software renderer. The boxes still
// take Space.
TEST(ThemeToolButtonTest, HoverAndFocusShowOnTheButtonAndNotInTheCorner)
{
    // The software renderer, whatever the process runs otherwise; the next windows get
    // the process's own again.
    const QSGRendererInterface::GraphicsApi before = QQuickWindow::graphicsApi();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    const auto restore = qScopeGuard([before] { QQuickWindow::setGraphicsApi(before); });
    struct Case {
        const char *name;
        bool checkable;
    };
    for (const bool dark : {false, true}) {
        for (const Case c : {Case{"toolButton", false}, Case{"checkBox", true}, Case{"radioButton", true}}) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + c.name);
            QmlHarness harness(480, 320);
            QQuickItem *root = harness.load(testQml("PressableSample.qml"), {{"dark", dark}, {"terminal", false}});
            ASSERT_TRUE(root) << harness.errors().toStdString();
            QQuickItem *control = QmlHarness::findInItemTree(root, QString::fromLatin1(c.name));
            ASSERT_NE(control, nullptr);
            const QColor page = (dark ? KelmColors::dark() : KelmColors::light()).background;
            const QImage still = harness.grab();
            const qreal dpr = still.devicePixelRatio();
            const QPoint corner(int(12 * dpr), int(12 * dpr));
            // Inside the round tint: beside a tool button's glyph, below a box's mark.
            const auto *indicator = control->property("indicator").value<QQuickItem *>();
            const QPointF inTint = c.checkable
                                       ? indicator->mapToScene(QPointF(indicator->width() / 2, indicator->height() + 4))
                                       : control->mapToScene(QPointF(control->width() / 2 - 10, control->height() / 2));
            const QPoint onControl = (inTint * dpr).toPoint();
            ASSERT_EQ(still.pixelColor(onControl).rgb(), page.rgb());

            const QPoint middle = (c.checkable ? indicator->mapToScene(QPointF(indicator->width() / 2, indicator->height() / 2))
                                               : control->mapToScene(QPointF(control->width() / 2, control->height() / 2)))
                                      .toPoint();
            QTest::mouseMove(&harness.window(), middle);
            ASSERT_TRUE(frameUntil([&] { return control->property("hovered").toBool(); }));
            // The tint may fade in: wait for the page to change anywhere.
            QImage hovered;
            frameUntil([&] {
                hovered = harness.grab();
                return hovered != still;
            });
            EXPECT_NE(hovered.pixelColor(onControl).rgb(), page.rgb()) << "the tint lies on the control";
            EXPECT_EQ(hovered.pixelColor(corner).rgb(), page.rgb()) << "and not in the corner";

            QTest::mouseMove(&harness.window(), QPoint(440, 300));
            control->forceActiveFocus(Qt::TabFocusReason);
            const QImage focused = harness.grab();
            EXPECT_TRUE(QmlHarness::findInItemTree(control, QStringLiteral("focusRing"))->isVisible());
            EXPECT_EQ(focused.pixelColor(corner).rgb(), page.rgb());

            QTest::mousePress(&harness.window(), Qt::LeftButton, {}, middle);
            ASSERT_TRUE(frameUntil([&] { return control->property("pressed").toBool(); }));
            EXPECT_EQ(harness.grab().pixelColor(corner).rgb(), page.rgb()) << "pressed";
            QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, middle);
            if (c.checkable) {
                // Checked by the click; Space unchecks the box and leaves the radio chosen.
                ASSERT_TRUE(control->property("checked").toBool());
                QTest::keyClick(&harness.window(), Qt::Key_Space);
                EXPECT_EQ(control->property("checked").toBool(), std::string(c.name) == "radioButton");
            }
        }
    }
}

// A popup that closes leaves the page as it was under the software renderer (where there
// is no graphics device): a drop-down list chosen from by the keys and by the pointer, a
// sheet whose button took the keyboard and a dialog. The stock entries and buttons drew
// Material's ripple, whose moving part that renderer paints at the window's top-left
// corner and leaves there.
TEST(ThemePopupTest, AClosedPopupLeavesThePageAsItWasUnderTheSoftwareRenderer)
{
    const QSGRendererInterface::GraphicsApi before = QQuickWindow::graphicsApi();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    const auto restore = qScopeGuard([before] { QQuickWindow::setGraphicsApi(before); });
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QmlHarness harness(480, 854);
        QQuickItem *root = harness.load(testQml("PopupSample.qml"), {{"dark", dark}, {"terminal", false}});
        ASSERT_TRUE(root) << harness.errors().toStdString();
        auto *box = qobject_cast<QQuickItem *>(root->findChild<QObject *>(QStringLiteral("sampleChoices")));
        ASSERT_TRUE(box);
        QObject *list = box->property("popup").value<QObject *>();
        QObject *sheet = root->findChild<QObject *>(QStringLiteral("sampleSheet"));
        QObject *dialog = root->findChild<QObject *>(QStringLiteral("sampleDialog"));
        ASSERT_TRUE(list && sheet && dialog);
        const auto settleOpen = [&](QObject *popup, bool wanted) {
            return kelmor::testing::runUntil([&] {
                (void)harness.grab();
                return popup->property("opened").toBool() == wanted && popup->property("visible").toBool() == wanted;
            });
        };
        const auto key = [&](Qt::Key k) {
            QTest::keyClick(&harness.window(), k);
            (void)harness.grab();
        };
        // The window's top: nothing there belongs to any of the popups or the box.
        const QImage still = harness.grab();
        const QRect top(0, 0, still.width(), int(60 * still.devicePixelRatio()));
        const auto topAsBefore = [&] { return harness.grab().copy(top) == still.copy(top); };

        // The list by the keys: open, move the highlight, choose.
        box->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
        ASSERT_TRUE(settleOpen(list, true));
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        EXPECT_TRUE(topAsBefore()) << "while the list is open";
        key(Qt::Key_Return);
        ASSERT_TRUE(settleOpen(list, false));
        EXPECT_TRUE(topAsBefore()) << "after the list closed";

        // The list by the pointer: over an entry, then a click on it.
        QTest::mouseClick(&harness.window(), Qt::LeftButton, {}, box->mapToScene(QPointF(20, box->height() / 2)).toPoint());
        ASSERT_TRUE(settleOpen(list, true));
        auto *entries = list->property("contentItem").value<QQuickItem *>();
        ASSERT_TRUE(entries);
        const QPoint entry = entries->mapToScene(QPointF(30, entries->height() - 10)).toPoint();
        QTest::mouseMove(&harness.window(), entry);
        (void)harness.grab();
        QTest::mouseClick(&harness.window(), Qt::LeftButton, {}, entry);
        ASSERT_TRUE(settleOpen(list, false));
        QTest::mouseMove(&harness.window(), QPoint(460, 840));
        EXPECT_TRUE(topAsBefore()) << "after a click chose from the list";

        // The sheet: its button takes the keyboard, Escape closes it.
        QMetaObject::invokeMethod(sheet, "open");
        ASSERT_TRUE(settleOpen(sheet, true));
        auto *sheetButton = qobject_cast<QQuickItem *>(root->findChild<QObject *>(QStringLiteral("sheetButton")));
        ASSERT_TRUE(sheetButton);
        sheetButton->forceActiveFocus(Qt::TabFocusReason);
        (void)harness.grab();
        key(Qt::Key_Escape);
        ASSERT_TRUE(settleOpen(sheet, false));
        EXPECT_TRUE(topAsBefore()) << "after the sheet closed";

        // The dialog: Tab through its buttons, Escape closes it.
        QMetaObject::invokeMethod(dialog, "open");
        ASSERT_TRUE(settleOpen(dialog, true));
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        key(Qt::Key_Escape);
        ASSERT_TRUE(settleOpen(dialog, false));
        EXPECT_TRUE(topAsBefore()) << "after the dialog closed";
    }
}

// The themed drop-down list works from the keyboard: Space opens it on the focused box,
// the arrows move through the entries, Enter chooses one and Esc leaves it unchanged.
TEST(ThemePopupTest, TheDropDownListIsChosenFromTheKeyboard)
{
    QmlHarness harness(480, 854);
    QQuickItem *root = harness.load(testQml("PopupSample.qml"), {{"dark", false}, {"terminal", false}});
    ASSERT_TRUE(root) << harness.errors().toStdString();
    auto *box = qobject_cast<QQuickItem *>(root->findChild<QObject *>(QStringLiteral("sampleChoices")));
    ASSERT_TRUE(box);
    auto *list = box->property("popup").value<QObject *>();
    ASSERT_TRUE(list);
    box->forceActiveFocus(Qt::TabFocusReason);
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(&harness.window(), key);
        (void)harness.grab();
    };
    const auto opened = [&](bool wanted) {
        return kelmor::testing::runUntil([&] {
            (void)harness.grab();
            return list->property("opened").toBool() == wanted && list->property("visible").toBool() == wanted;
        });
    };

    press(Qt::Key_Space);
    ASSERT_TRUE(opened(true));
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_TRUE(opened(false));
    EXPECT_EQ(box->property("currentIndex").toInt(), 2);
    EXPECT_EQ(box->property("currentText").toString(), QStringLiteral("Третий"));
    EXPECT_TRUE(box->hasActiveFocus()) << "the focus comes back to the box";

    press(Qt::Key_Space);
    ASSERT_TRUE(opened(true));
    press(Qt::Key_Up);
    press(Qt::Key_Escape);
    ASSERT_TRUE(opened(false));
    EXPECT_EQ(box->property("currentIndex").toInt(), 2) << "Esc keeps the choice";
}

// A focused button takes Enter (main or keypad) as it takes Space, once however long the
// key is held; a button that answers Enter itself is pressed once, not twice.
TEST(ThemeButtonTest, EnterAndSpacePressAFocusedButtonOnce)
{
    QmlHarness harness(480, 854);
    QQuickItem *root = harness.load(testQml("ButtonSample.qml"), {{"dark", false}, {"terminal", false}});
    ASSERT_TRUE(root) << harness.errors().toStdString();
    const auto button = [&](const char *name) {
        return qobject_cast<QQuickItem *>(root->findChild<QObject *>(QLatin1String(name)));
    };
    ASSERT_TRUE(button("plainButton"));
    ASSERT_TRUE(button("ownEnterButton"));
    const auto send = [&](QEvent::Type type, Qt::Key key, bool autoRepeat) {
        QKeyEvent event(type, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(&harness.window(), &event);
    };

    struct Case {
        const char *button;
        Qt::Key key;
        int repeats; // auto-repeated presses while the key is held
        const char *counter;
    };
    for (const Case c : {Case{"plainButton", Qt::Key_Return, 0, "plainPresses"},
                         Case{"plainButton", Qt::Key_Enter, 0, "plainPresses"},
                         Case{"plainButton", Qt::Key_Space, 0, "plainPresses"},
                         Case{"plainButton", Qt::Key_Return, 3, "plainPresses"},
                         Case{"ownEnterButton", Qt::Key_Return, 0, "ownPresses"}}) {
        SCOPED_TRACE(std::string(c.button) + " key " + std::to_string(c.key) + " repeats " + std::to_string(c.repeats));
        button(c.button)->forceActiveFocus(Qt::TabFocusReason);
        const int before = root->property(c.counter).toInt();
        send(QEvent::KeyPress, c.key, false);
        for (int i = 0; i < c.repeats; ++i)
            send(QEvent::KeyPress, c.key, true);
        send(QEvent::KeyRelease, c.key, false);
        (void)harness.grab();
        EXPECT_EQ(root->property(c.counter).toInt(), before + 1);
    }
}

// A popup lives on the window's overlay, outside the theme scope of the page that opens
// it, and would take the window's light Material colours and default font. The theme's
// sheet, dialog and drop-down list carry the page's style themselves: the surface
// colour, the text colour, the font and, behind the modal ones, the veil.
TEST(ThemePopupTest, SheetsDialogsAndListsTakeTheStyleOfTheirPage)
{
    struct Shown {
        const char *popup;
        const char *text; // a label without a font or colour of its own; none in the list
        bool modal;
    };
    for (const kelmor::testing::Look &look : kelmor::testing::kLooks) {
        SCOPED_TRACE(look.name);
        QmlHarness harness(look.width, look.height);
        QQuickItem *root = harness.load(testQml("PopupSample.qml"), {{"dark", look.dark}, {"terminal", look.terminal}});
        ASSERT_TRUE(root) << harness.errors().toStdString();
        const KelmThemeData theme = KelmTheme::make(look.dark, look.terminal);
        const KelmColors &colors = theme.colors;
        const QRgb page = harness.grab().pixel(look.width - 10, look.height - 14);
        ASSERT_EQ(page, colors.background.rgb());

        for (const Shown shown : {Shown{"sampleSheet", "sheetText", true}, Shown{"sampleDialog", "dialogText", true},
                                  Shown{"sampleChoices", nullptr, false}}) {
            SCOPED_TRACE(shown.popup);
            QObject *popup = root->findChild<QObject *>(QLatin1String(shown.popup));
            ASSERT_TRUE(popup);
            // A drop-down list's popup belongs to its box.
            if (const QVariant list = popup->property("popup"); list.isValid())
                popup = list.value<QObject *>();
            ASSERT_TRUE(popup);
            QMetaObject::invokeMethod(popup, "open");
            ASSERT_TRUE(kelmor::testing::runUntil([&] {
                (void)harness.grab();
                return popup->property("opened").toBool();
            }));
            const QImage image = harness.grab();
            kelmor::testing::keepScreenshot(image, QStringLiteral("kelmor-popup-") + QLatin1String(shown.popup), look);

            // The surface, beside the content, away from the rounded corners.
            auto *background = popup->property("background").value<QQuickItem *>();
            ASSERT_TRUE(background);
            const QPoint inside = background->mapToScene(QPointF(8, background->height() / 2)).toPoint();
            // Within a step or two of each channel: a loaded machine can draw the last
            // frame of the entry fade a hair short of opaque.
            const auto near = [](QRgb a, QRgb b) {
                return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2
                    && std::abs(qBlue(a) - qBlue(b)) <= 2;
            };
            const QRgb surface = image.pixel(inside);
            EXPECT_PRED2(near, surface, colors.surface.rgb());
            if (look.dark) {
                EXPECT_LT(qGray(surface), 80) << "a dark surface in the dark styles";
            }

            // Stock buttons at the dialog's foot lie on its surface, inside its rounded corners.
            auto *footer = popup->property("footer").value<QQuickItem *>();
            if (footer && footer->isVisible()) {
                EXPECT_PRED2(near, image.pixel(footer->mapToScene(QPointF(8, footer->height() / 2)).toPoint()),
                             colors.surface.rgb());
                const QPoint corner = background->mapToScene(QPointF(2, background->height() - 2)).toPoint();
                EXPECT_FALSE(near(image.pixel(corner), colors.surface.rgb())) << "a rounded bottom corner";
            }

            // The theme's font and, for text without a colour of its own, the ink.
            EXPECT_EQ(popup->property("font").value<QFont>().family(), theme.fontFamily);
            if (shown.text) {
                QQuickItem *text = harness.find(QLatin1String(shown.text));
                ASSERT_TRUE(text);
                EXPECT_EQ(text->property("font").value<QFont>().family(), theme.fontFamily);
                EXPECT_EQ(text->property("color").value<QColor>().rgb(), colors.ink.rgb());
            }

            // The page behind a modal popup lies under the theme's veil.
            const QRgb veiled = image.pixel(look.width - 10, 4);
            if (shown.modal) {
                const qreal a = colors.scrim.alphaF();
                const QRgb expected = qRgb(qRound(qRed(page) * (1 - a)), qRound(qGreen(page) * (1 - a)),
                                           qRound(qBlue(page) * (1 - a)));
                EXPECT_LE(std::abs(qGray(veiled) - qGray(expected)), 3)
                    << std::hex << veiled << " under the veil, expected " << expected;
            } else {
                EXPECT_EQ(veiled, page) << "no veil behind the list";
            }

            QMetaObject::invokeMethod(popup, "close");
            ASSERT_TRUE(kelmor::testing::runUntil([&] {
                (void)harness.grab();
                return !popup->property("visible").toBool();
            }));
        }

        // The bubble that tool tips attached to controls share.
        QQuickItem *tipButton = harness.find(QStringLiteral("tipButton"));
        ASSERT_TRUE(tipButton);
        QQmlProperty(tipButton, QStringLiteral("ToolTip.visible"), qmlContext(tipButton)).write(true);
        auto *tip = QQmlProperty(tipButton, QStringLiteral("ToolTip.toolTip"), qmlContext(tipButton)).read().value<QObject *>();
        ASSERT_TRUE(tip);
        ASSERT_TRUE(kelmor::testing::runUntil([&] {
            (void)harness.grab();
            return tip->property("opened").toBool();
        }));
        EXPECT_EQ(tip->property("font").value<QFont>().family(), theme.fontFamily);
        kelmor::testing::keepScreenshot(harness.grab(), QStringLiteral("kelmor-popup-tooltip"), look);

        // A control in a popup takes the popup's font.
        QQuickItem *button = harness.find(QStringLiteral("sheetButton"));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->property("font").value<QFont>().family(), theme.fontFamily);
    }
}

// A tip shown while its control has the keyboard or the pointer goes when neither is left:
// when the keyboard moves on, when the control is hidden and when it goes.
TEST(ThemeToolTipTest, ATipGoesWhenItsControlLosesTheKeyboard)
{
    QmlHarness harness(480, 854);
    QQuickItem *root = harness.load(testQml("ToolTipSample.qml"), {{"dark", false}, {"terminal", false}});
    ASSERT_TRUE(root) << harness.errors().toStdString();
    const auto control = [&](const char *name) {
        return qobject_cast<QQuickItem *>(root->findChild<QObject *>(QLatin1String(name)));
    };
    QObject *tip = qvariant_cast<QObject *>(QQmlProperty::read(root, QStringLiteral("ToolTip.toolTip"), qmlContext(root)));
    ASSERT_NE(tip, nullptr);
    const auto shows = [&](QQuickItem *owner) {
        return runUntil([&] {
            (void)harness.grab();
            return tip->property("visible").toBool() && tip->property("parent").value<QQuickItem *>() == owner;
        });
    };
    const auto gone = [&] {
        return runUntil([&] {
            (void)harness.grab();
            return !tip->property("visible").toBool();
        });
    };
    struct Case {
        const char *control;
        const char *what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"hiddenButton", "the keyboard moves on", [&] { control("stayingButton")->forceActiveFocus(Qt::MouseFocusReason); }},
        {"hiddenButton", "hidden", [&] { root->setProperty("shown", false); }},
        {"madeButton", "taken away", [&] { root->setProperty("made", false); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.control) + ": " + c.what);
        root->setProperty("shown", true);
        root->setProperty("made", true);
        (void)harness.grab();
        QQuickItem *owner = control(c.control);
        ASSERT_NE(owner, nullptr);
        owner->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(shows(owner));
        c.act();
        EXPECT_TRUE(gone());
    }
}
