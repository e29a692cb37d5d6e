// The window's own frame offscreen: its title strip moves and maximises the window, its
// edges and corners resize it.

#include "core/desktop/window_controls.h"
#include "support/qml_harness.h"
#include "support/run_task.h"

#include <kelmor/engine/window_service.h>

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace kelmor;
using namespace Qt::Literals::StringLiterals;

namespace {

// Records what the frame asks of the window.
class FrameWindow final : public engine::WindowService {
public:
    // Both requests go into one list, so a test sees their order and any extra call.
    QStringList calls;
    std::vector<Qt::Edges> resizes;

    void startDragging() override { calls << u"drag"_s; }
    void startResizing(Qt::Edges edges) override { resizes.push_back(edges); }
    // Stays false even after the test maximises the view, so the edges going quiet at the end
    // can't come from this answer.
    bool isMaximized() const override { return false; }
    void maximize() override { calls << u"maximize"_s; }
    void show() override {}
    void hide() override {}
    void focus() override {}
    bool isVisible() const override { return true; }
    bool isMinimized() const override { return false; }
    void minimize() override {}
    void unmaximize() override {}
    void restoreNormalState() override {}
    void centerOnCursorScreen() override {}
    void requestClose() override {}
    void setTitle(const QString &) override {}
    void setSize(QSize) override {}
    void setPosition(QPoint) override {}
    void setTitleBarHidden(bool) override {}
    void setPreventClose(bool) override {}
    void setCloseRequestHandler(std::function<void()>) override {}
    void destroy() override {}
    void requestExit() override {}
    void setExitRequestHandler(std::function<void()>) override {}
};

} // namespace

TEST(DesktopFrameTest, TheStripMovesTheWindowAndTheEdgesResizeIt)
{
    // Shared with the controls, so the test can still read the records after handing it over.
    auto window = std::make_shared<FrameWindow>();
    WindowControls controls(window);
    kelmor::testing::QmlHarness harness(480, 854);
    // controls is declared before the harness and so outlives the scene that is given a pointer to
    // it.
    QQuickItem *frame = harness.load(u"DesktopFrame.qml"_s, {{u"windowControls"_s, QVariant::fromValue<QObject *>(&controls)}});
    ASSERT_NE(frame, nullptr) << harness.errors().toStdString();
    (void)harness.grab();
    QQuickWindow &view = harness.window();

    // Pressed and moved on the strip: the system moves the window; a double click maximises.
    const QPoint onStrip(200, 17);
    QTest::mousePress(&view, Qt::LeftButton, {}, onStrip);
    QTest::mouseMove(&view, onStrip + QPoint(10, 0));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, onStrip + QPoint(10, 0));
    // The 400 ms delay sets this gesture apart from the drag before it.
    QTest::mouseDClick(&view, Qt::LeftButton, {}, onStrip, 400);
    // The exact list also shows that the double click starts no drag of its own.
    EXPECT_EQ(window->calls, (QStringList{u"drag"_s, u"maximize"_s}));

    // The view is 480 by 854, so x ends at 479 and y at 853. These points lie at most two pixels
    // in from a border, and the corner points are that close to two borders and combine both
    // flags.
    const struct {
        QPoint at;
        Qt::Edges edges;
    } cases[] = {
        {{1, 400}, Qt::LeftEdge},
        {{478, 400}, Qt::RightEdge},
        {{240, 1}, Qt::TopEdge},
        {{240, 852}, Qt::BottomEdge},
        {{2, 2}, Qt::TopEdge | Qt::LeftEdge},
        {{477, 2}, Qt::TopEdge | Qt::RightEdge},
        {{2, 851}, Qt::BottomEdge | Qt::LeftEdge},
        {{477, 851}, Qt::BottomEdge | Qt::RightEdge},
    };
    for (const auto &c : cases) {
        // Cleared so that the comparison finds exactly one resize per click, with nothing left
        // from the row before.
        window->resizes.clear();
        QTest::mouseClick(&view, Qt::LeftButton, {}, c.at, 400);
        EXPECT_EQ(window->resizes, std::vector<Qt::Edges>{c.edges}) << c.at.x() << ", " << c.at.y();
    }

    // Maximised, the edges belong to the pages again.
    view.showMaximized();
    // The change of window state reaches the scene through events, so they must run before the
    // click.
    kelmor::testing::drainEvents();
    window->resizes.clear();
    // The same point that asked for a left edge resize in the first row.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(1, 400), 400);
    EXPECT_TRUE(window->resizes.empty());
}
