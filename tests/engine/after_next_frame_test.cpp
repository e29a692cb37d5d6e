/*
 * Checks that a callback handed to afterNextFrame runs once, and later than the call itself. An
 * exposed window must render first; a hidden one, which draws nothing, gets its callback from the
 * event loop instead. A context deleted before that cancels the callback.
 */
#include "core/async/after_next_frame.h"
#include "support/qml_harness.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

using kelmor::async::afterNextFrame;

TEST(AfterNextFrameTest, RunsOnceAfterARealFrameOfAnExposedWindow)
{
    kelmor::testing::QmlHarness harness;
    ASSERT_NE(harness.load(QStringLiteral("KelmorApp.qml")), nullptr) << harness.errors().toStdString();
    ASSERT_TRUE(harness.window().isExposed());

    int calls = 0;
    bool frameSeen = false;
    // The scene graph may render on its own thread. A direct connection sets the flag during the
    // frame, while a queued one could still be waiting when the callback ends the loop.
    QObject::connect(&harness.window(), &QQuickWindow::afterRendering, &harness.window(),
                     [&]() { frameSeen = true; }, Qt::DirectConnection);
    QObject context;
    QEventLoop loop;
    afterNextFrame(&harness.window(), &context, [&]() {
        ++calls;
        loop.quit();
    });
    EXPECT_EQ(calls, 0);
    loop.exec();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(frameSeen);

    // Later frames do not call it again.
    harness.window().update();
    harness.grab();
    kelmor::testing::drainEvents();
    EXPECT_EQ(calls, 1);
}

TEST(AfterNextFrameTest, HiddenWindowFallsBackToTheEventLoopAndDeadContextSkips)
{
    QQuickWindow hidden;
    int calls = 0;
    afterNextFrame(&hidden, nullptr, [&]() { ++calls; });
    auto *dead = new QObject;
    // Adding 100 makes a wrong call recognisable: the total would be 101 instead of 1.
    afterNextFrame(&hidden, dead, [&]() { calls += 100; });
    delete dead;
    EXPECT_EQ(calls, 0);
    kelmor::testing::drainEvents();
    EXPECT_EQ(calls, 1);
}
