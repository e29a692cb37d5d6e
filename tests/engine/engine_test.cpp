/*
 * Exercises the engine from its parts up to a whole application start. Messages sent through a
 * Messenger get their replies later, from the event loop, so the tests send first, drain events
 * and then count. The ViewController tests look at the window, the engine and the services before
 * anything runs. The start-up tests follow the order the application keeps: root view, first
 * frame, pages, login. One of them puts a fake clock in place of real time to reach the case where
 * a shown window is never drawn.
 */
#include "app_entry.h"
#include "core/startup/root_pages.h"
#include "support/fake_scheduler.h"
#include "support/run_task.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/messenger.h>
#include <kelmor/engine/view_controller.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>

using namespace kelmor::engine;

TEST(EngineProjectTest, DataDirectoryHoldsAssetsAndModule)
{
    // Just the composed paths are compared, so the directory need not exist.
    const auto project = EngineProject::fromDataDirectory(QStringLiteral("/opt/kelmor/data"));
    EXPECT_EQ(project.assetsDirectory, QStringLiteral("/opt/kelmor/data/assets"));
    EXPECT_EQ(project.modulePath, QStringLiteral("/opt/kelmor/data/app.so"));
}

namespace {

// The count tells a lost reply (0) from a doubled one (2), which the last response alone could not
// show.
struct Reply {
    int count = 0;
    MethodResponse last;
};

} // namespace

TEST(MessengerTest, RepliesArriveExactlyOnceAndQueued)
{
    Messenger messenger;
    MethodChannel channel(&messenger, QStringLiteral("ru.kelmor.mobile/storage"));
    channel.setMethodCallHandler([](const MethodCall &call, std::unique_ptr<MethodResult> result) {
        if (call.method == u"echo") {
            // The first answer wins: the caller gets 42 back, and the second success below changes
            // neither the value nor the count.
            result->success(call.arguments);
            result->success(QStringLiteral("second answer is ignored"));
        } else if (call.method == u"fail") {
            result->error(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("bad"), 7);
        } else if (call.method == u"later") {
            // Dropped without an answer: the caller still hears once.
        } else {
            // A handler that does not know the method says so itself. The caller sees the same
            // kind as for "later", where the result object is destroyed unanswered.
            result->notImplemented();
        }
    });

    // One call and the kind of reply it must get. NotImplemented means that the channel has a
    // handler which gave no answer of its own; NoHandler, in the last row, means that nobody
    // listens on the channel.
    struct Case {
        QString channel;
        QString method;
        MethodResponse::Kind kind;
    };
    const QList<Case> cases = {
        {QStringLiteral("ru.kelmor.mobile/storage"), QStringLiteral("echo"), MethodResponse::Kind::Success},
        {QStringLiteral("ru.kelmor.mobile/storage"), QStringLiteral("fail"), MethodResponse::Kind::Error},
        {QStringLiteral("ru.kelmor.mobile/storage"), QStringLiteral("later"), MethodResponse::Kind::NotImplemented},
        {QStringLiteral("ru.kelmor.mobile/storage"), QStringLiteral("what"), MethodResponse::Kind::NotImplemented},
        {QStringLiteral("spacegauge"), QStringLiteral("getDiskSpace"), MethodResponse::Kind::NoHandler},
    };
    // Sized before the calls are made: the callbacks keep a reference to the vector and an index
    // into it, and run after the sending loop has ended. That is also why i is captured by value.
    std::vector<Reply> replies(cases.size());
    QObject context;
    for (int i = 0; i < cases.size(); ++i) {
        messenger.invokeMethod(cases[i].channel, MethodCall{cases[i].method, qint64(42)}, &context,
                               [&replies, i](const MethodResponse &r) {
                                   ++replies[i].count;
                                   replies[i].last = r;
                               });
        EXPECT_EQ(replies[i].count, 0) << "replies must never arrive inside invokeMethod";
    }
    kelmor::testing::drainEvents();
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].method.toStdString());
        EXPECT_EQ(replies[i].count, 1);
        EXPECT_EQ(replies[i].last.kind, cases[i].kind);
    }
    // The indexes follow the table above: 0 is "echo", 1 is "fail".
    EXPECT_EQ(replies[0].last.value.toLongLong(), 42);
    EXPECT_EQ(replies[1].last.errorCode, QStringLiteral("INVALID_ARGUMENTS"));
    EXPECT_EQ(replies[1].last.errorDetails.toInt(), 7);
}

TEST(MessengerTest, ReplyToADeadContextIsDropped)
{
    Messenger messenger;
    messenger.setMethodCallHandler(QStringLiteral("c"), [](const MethodCall &, std::unique_ptr<MethodResult> r) {
        r->success(1);
    });
    int heard = 0;
    auto *context = new QObject;
    messenger.invokeMethod(QStringLiteral("c"), MethodCall{QStringLiteral("m"), {}}, context,
                           [&](const MethodResponse &) { ++heard; });
    // The context dies after the call but before the queued reply is delivered, the one moment at
    // which the reply has to be dropped.
    delete context;
    kelmor::testing::drainEvents();
    EXPECT_EQ(heard, 0);
}

TEST(ViewControllerTest, CreatesMaterialEngineAndHiddenWindowOfTheRequestedSize)
{
    // The data directory does not exist. Building the controller, its engine and its window must
    // work all the same; the missing module matters first in run(), below.
    ViewController controller(480, 854, EngineProject::fromDataDirectory(QStringLiteral("/nonexistent")));
    ASSERT_NE(controller.engine(), nullptr);
    QQuickWindow *window = controller.view();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->width(), 480);
    EXPECT_EQ(window->height(), 854);
    EXPECT_EQ(QQuickStyle::name(), QStringLiteral("Material"));
    ASSERT_NE(controller.engine()->rootItem(), nullptr);
    // The engine's root item hangs under the window's content item, so whatever is parented to it
    // appears in this window.
    EXPECT_EQ(controller.engine()->rootItem()->parentItem(), window->contentItem());

    // A module that is not there: run() fails and says why.
    QString error;
    EXPECT_FALSE(controller.engine()->run(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ViewControllerTest, RegistrarIsOnePerPluginAndServicesAreTyped)
{
    // A service type known to this test alone, so the lookup by type cannot find one registered by
    // anybody else.
    struct DiskSpace {
        virtual ~DiskSpace() = default;
        virtual qint64 freeBytes() const { return 5; }
    };
    ViewController controller(100, 100, EngineProject{});
    Engine *engine = controller.engine();
    PluginRegistrar *a = engine->registrarForPlugin(QStringLiteral("SpacegaugePlugin"));
    EXPECT_EQ(a, engine->registrarForPlugin(QStringLiteral("SpacegaugePlugin")));
    EXPECT_NE(a, engine->registrarForPlugin(QStringLiteral("WindowManagerPlugin")));
    EXPECT_EQ(a->pluginName(), QStringLiteral("SpacegaugePlugin"));

    EXPECT_EQ(engine->services().get<DiskSpace>(), nullptr);
    // Added through the plugin's registrar and then found through the engine: both reach the same
    // set of services.
    a->services().add<DiskSpace>(std::make_shared<DiskSpace>());
    ASSERT_NE(engine->services().get<DiskSpace>(), nullptr);
    EXPECT_EQ(engine->services().get<DiskSpace>()->freeBytes(), 5);
}

TEST(AppEntryTest, RootViewIsTitledAndFirstFrameIsReportedOnce)
{
    ViewController controller(480, 854, EngineProject{});
    Engine *engine = controller.engine();
    // Two counters for two moments of registering: early is asked for before the application
    // starts, late after the first frame has been reported.
    int early = 0;
    int late = 0;
    QObject context;
    engine->onFirstFrame(&context, [&]() { ++early; });

    ASSERT_EQ(kelmor::runApplication(*engine, {}), 0);
    EXPECT_EQ(early, 0) << "the first frame is reported from the event loop";
    kelmor::testing::drainEvents();
    EXPECT_EQ(early, 1);
    // Registering after the report still brings a call, again from the event loop, and does not
    // repeat the earlier one.
    engine->onFirstFrame(&context, [&]() { ++late; });
    kelmor::testing::drainEvents();
    EXPECT_EQ(late, 1);
    EXPECT_EQ(early, 1);

    EXPECT_EQ(controller.view()->title(), QStringLiteral("Кельмор"));
    EXPECT_EQ(QLocale().language(), QLocale::Russian);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена")) << "Qt's own texts";
    QQuickItem *scene = engine->rootScene();
    ASSERT_NE(scene, nullptr);
    EXPECT_NE(scene->findChild<QObject *>(QStringLiteral("titleStrip")), nullptr) << "the window's own frame";
    // The pages follow the first frame (this window is not shown, so at once), once the
    // loader thread has compiled them. Nothing is stored (this host has no keychain): once
    // the store is open the root view shows the login itself, and the main screen's
    // decision pushes no other.
    QQuickItem *stack = nullptr;
    ASSERT_TRUE(kelmor::testing::runUntil([&]() {
        stack = scene->findChild<QQuickItem *>(QStringLiteral("rootStack"));
        return stack != nullptr;
    }));
    auto *startLogin = scene->findChild<QQuickItem *>(QStringLiteral("startLoginLoader"));
    ASSERT_NE(startLogin, nullptr);
    ASSERT_TRUE(kelmor::testing::runUntil([&]() {
        auto *login = startLogin->property("item").value<QQuickItem *>();
        return login && login->objectName() == QStringLiteral("loginScreen");
    }));
    // Gives a wrongly pushed second login time to show up; the depth would then be 2.
    for (int i = 0; i < 3; ++i)
        kelmor::testing::drainEvents();
    EXPECT_EQ(stack->property("depth").toInt(), 1) << "the home page alone";
}

TEST(AppEntryTest, AShownWindowDrawsItsFirstFrameBeforeThePagesAreMade)
{
    ViewController controller(480, 854, EngineProject{});
    Engine *engine = controller.engine();
    QQuickWindow *window = controller.view();
    // Shown for the first frame, as the host does.
    engine->onFirstFrame(window, [window]() { window->show(); });
    // The pages' file compiled already: only the first frame holds them back.
    QQmlComponent pagesFile(engine->qmlEngine(), QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/KelmorPages.qml")));
    // Waiting for the compiler would also delay the pages and could hide a missing wait for the
    // frame, so the file must be ready before the start.
    ASSERT_TRUE(pagesFile.isReady()) << pagesFile.errorString().toStdString();
    ASSERT_EQ(kelmor::runApplication(*engine, {}), 0);
    QQuickItem *scene = engine->rootScene();
    ASSERT_NE(scene, nullptr);

    int frames = 0;
    // Both flags start at the value that fails the test, so a run in which no frame was swapped
    // cannot pass.
    bool stripInFirstFrame = false;
    bool pagesInFirstFrame = true;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&]() {
            // The scene is examined at the first swap alone: frames++ gives 0 then and 1 or more
            // afterwards, when the pages are expected to be there.
            if (frames++ > 0)
                return;
            stripInFirstFrame = scene->findChild<QQuickItem *>(QStringLiteral("titleStrip")) != nullptr;
            pagesInFirstFrame = scene->findChild<QQuickItem *>(QStringLiteral("rootPages")) != nullptr;
        },
        Qt::DirectConnection);
    ASSERT_TRUE(kelmor::testing::runUntil(
        [&]() { return scene->findChild<QQuickItem *>(QStringLiteral("rootStack")) != nullptr; }));
    EXPECT_GE(frames, 1);
    EXPECT_TRUE(stripInFirstFrame) << "the first frame shows the window's own frame";
    EXPECT_FALSE(pagesInFirstFrame) << "the pages follow the first frame";
    // Nothing is stored: the login the root view shows has the keyboard, not the pages.
    ASSERT_TRUE(kelmor::testing::runUntil(
        [&]() { return scene->findChild<QQuickItem *>(QStringLiteral("loginField")) != nullptr; }));
    kelmor::testing::drainEvents();
    // Focus is checked after the field exists and the pending events have run, since it may arrive
    // later than the item itself.
    EXPECT_TRUE(scene->findChild<QQuickItem *>(QStringLiteral("loginField"))->hasActiveFocus());
}

TEST(RootPagesTest, AShownWindowThatIsNotDrawnGetsItsPagesAfterAWhile)
{
    ViewController controller(480, 854, EngineProject{});
    Engine *engine = controller.engine();
    // The root view alone, its pages held back, and the pages' file compiled already.
    QQmlComponent rootView(engine->qmlEngine(), QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/KelmorApp.qml")));
    QQmlComponent pagesFile(engine->qmlEngine(), QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/KelmorPages.qml")));
    ASSERT_TRUE(rootView.isReady()) << rootView.errorString().toStdString();
    ASSERT_TRUE(pagesFile.isReady()) << pagesFile.errorString().toStdString();
    auto *root = qobject_cast<QQuickItem *>(rootView.createWithInitialProperties({{QStringLiteral("pagesWanted"), false}}));
    ASSERT_NE(root, nullptr);
    // Two different parents are needed: the parent item puts the view into the window's scene, the
    // QObject parent takes ownership of an object that createWithInitialProperties leaves to its
    // caller.
    root->setParentItem(engine->rootItem());
    root->setParent(engine->rootItem());

    // Shown for its first frame, as the host does (it asks before the module starts).
    engine->onFirstFrame(controller.view(), [&]() { controller.view()->show(); });
    // Its time moves when the test calls advanceBy, so the wait is checked to the millisecond
    // without really waiting.
    auto scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    bool made = false;
    auto *starter = new kelmor::RootPagesStarter(*engine, {}, root);
    starter->start(root, scheduler, [&]() { made = true; });
    // Only the engine's report is delivered, so the window draws nothing.
    engine->setRootScene(root);
    // Delivers just the queued calls addressed to the engine. That is enough for the report that
    // shows the window, while events for the window stay queued and no frame is drawn.
    QCoreApplication::sendPostedEvents(engine, QEvent::MetaCall);
    ASSERT_TRUE(controller.view()->isVisible());
    EXPECT_FALSE(made) << "a shown window waits for its first frame";

    // One millisecond short of the limit nothing may happen; the next millisecond reaches it
    // exactly and must make the pages.
    scheduler->advanceBy(kelmor::RootPagesStarter::undrawnWindowWait - std::chrono::milliseconds(1));
    EXPECT_FALSE(made);
    scheduler->advanceBy(std::chrono::milliseconds(1));
    EXPECT_TRUE(made) << "not drawn in time: the pages come all the same";
    EXPECT_NE(root->findChild<QQuickItem *>(QStringLiteral("rootStack")), nullptr);
}
