#pragma once

// The Moodle side's pages over the real application: the signed-in demo student, the fake
// university API and the fake Moodle site on loopback, the store and the metadata files in
// a temporary directory, the application's root view offscreen with its navigator, a fake
// clock, lifecycle and clipboard.

#include "core/auth/auth_manager_notifier.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/navigation/navigator.h"
#include "core/platform/clipboard.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/time/qml_one_shot.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/client/moodle_image_provider.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/moodle_fake.h"
#include "support/demo_student.h"
#include "support/fake_clipboard.h"
#include "support/fake_lifecycle.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/tab_walk.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace kelmor::testing {

class MoodleScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox::ArdentaFake::install(ardentaService);
        ASSERT_TRUE(ardentaService.start());
        moodle = sandbox::MoodleFake::install(moodleService);
        ASSERT_TRUE(moodleService.start());
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("tmp"))});
        scheduler->setNow(DateTime::local(2024, 10, 16, 12, 0));
        container = makeContainer({.ardenta = addressOf(ardentaService),
                                   .moodle = addressOf(moodleService),
                                   .scheduler = scheduler,
                                   .secureStore = std::make_shared<InMemorySecureStore>(),
                                   .preferences = openPreferences(dir.filePath(QStringLiteral("prefs.json")))});
        container->overrideWithValue<Clipboard>(clipboardProvider, clipboard);
        container->overrideWithValue<AppLifecycle>(appLifecycleProvider, lifecycle);
        lifecycle->set(AppLifecycleState::resumed);
        ASSERT_TRUE(runTask(container->read(appDatabaseProvider)->future()));
        ASSERT_TRUE(runTask(container->get(authManagerNotifierProvider).login(kLogin, kPassword, true)));
        snackBars = container->read(snackBarsProvider);
    }

    void TearDown() override
    {
        harness.reset();
        closeApplication(container);
    }

    // The root view with the navigator and the snack bars.
    void showApp()
    {
        harness = std::make_unique<QmlHarness>();
        harness->engine().addImageProvider(QString::fromLatin1(MoodleImageProvider::providerId), new MoodleImageProvider(*container));
        ASSERT_NE(harness->load(QStringLiteral("KelmorApp.qml"), {{QStringLiteral("snackBars"), QVariant::fromValue<QObject *>(snackBars.get())}}),
                  nullptr)
            << harness->errors().toStdString();
        navigator = container->read(navigatorProvider);
        navigator->attach(item(QStringLiteral("rootStack")));
    }

    // A route's page of the module under the theme of `look`, outside the navigator, in a
    // window of its own; the application's view, if shown, goes.
    QQuickItem *showPage(const QString &file, QObject *controller, const Look &look)
    {
        // The last window goes first, so that no two engines ever show one controller. A test
        // that owns the controller resets the harness before the controller goes: a page
        // still shown would read its controller as null.
        harness.reset();
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        harness->engine().addImageProvider(QString::fromLatin1(MoodleImageProvider::providerId), new MoodleImageProvider(*container));
        setQmlScheduler(harness->engine(), scheduler);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{QStringLiteral("controller"), QVariant::fromValue(controller)},
             {QStringLiteral("page"), file},
             {QStringLiteral("dark"), look.dark},
             {QStringLiteral("terminal"), look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        (void)harness->grab();
        return root;
    }

    // The names of the controls under `root` that a walk with Tab, once round from where the
    // keyboard is, never reaches (support/tab_walk.h).
    QStringList unreachableByTab(QQuickItem *root) { return kelmor::testing::unreachableByTab(harness->window(), root); }
    // Tabs on until the control under `root` named `name` holds the keyboard; nullptr when
    // it never does.
    QQuickItem *tabTo(QQuickItem *root, const QString &name) { return kelmor::testing::tabTo(harness->window(), root, name); }

    // The controller of the page on top, as its type.
    template <typename T>
    T *top()
    {
        QQuickItem *page = item(QStringLiteral("rootStack"))->property("currentItem").value<QQuickItem *>();
        return page ? qobject_cast<T *>(page->property("controller").value<QObject *>()) : nullptr;
    }

    // Runs the event loop until `done`, moving fake time on whenever nothing is on its way.
    bool settle(const std::function<bool()> &done)
    {
        return runUntil([&]() {
            if (done())
                return true;
            scheduler->advanceWhenIdle();
            return false;
        });
    }

    QQuickItem *item(const QString &name) { return harness->find(name); }
    // The page on top of the root view.
    QQuickItem *topPage() { return item(QStringLiteral("rootStack"))->property("currentItem").value<QQuickItem *>(); }
    // Whether the page on top holds the keyboard (itself or one of its controls) with no
    // ring showing, as a page just opened does.
    ::testing::AssertionResult topPageHoldsTheKeyboard()
    {
        QQuickItem *page = topPage();
        QQuickItem *holder = harness->window().activeFocusItem();
        if (!page || !holder || (holder != page && !page->isAncestorOf(holder)))
            return ::testing::AssertionFailure()
                   << "the keyboard is with " << (holder ? holder->metaObject()->className() : "nobody");
        if (holder->property("visualFocus").toBool())
            return ::testing::AssertionFailure() << "a ring shows before the keyboard moves";
        return ::testing::AssertionSuccess();
    }
    QString text(const QString &name)
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    bool shows(const QString &name)
    {
        (void)harness->grab();
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        (void)harness->grab();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&harness->window(), k, modifiers);
        (void)harness->grab();
    }
    std::optional<Json> storedData(const QString &key)
    {
        auto read = runTask(container->get(moodleMetadataStoreProvider).read(key));
        return read.isOk() && read.value() ? std::optional<Json>(read.value()->data) : std::nullopt;
    }
    void writeMetadata(const QString &key, const Json &data)
    {
        MoodleMetadataStore &store = container->get(moodleMetadataStoreProvider);
        ASSERT_TRUE(runTask(store.write(key, data, container->get(sessionScopeProvider).requireSnapshot())).isOk());
    }

    TempAppDir dir;
    sandbox::FakeService ardentaService{"ardenta", "127.0.0.2"};
    sandbox::FakeService moodleService{"moodle", "127.0.0.4"};
    std::shared_ptr<sandbox::MoodleFake> moodle;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::unique_ptr<state::ProviderContainer> container;
    std::unique_ptr<QmlHarness> harness;
    std::shared_ptr<Navigator> navigator;
    std::shared_ptr<SnackBars> snackBars;
};

} // namespace kelmor::testing
