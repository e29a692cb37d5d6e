#pragma once

// What the entry and reminder tests share: the teacher entry's repositories from a script
// (each counting its disposals, each step able to wait at a gate or fail), and the
// application's root view with its navigator.

#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/navigation/section_registry.h"
#include "core/navigation/teacher_entry_opener.h"
#include "core/time/qml_one_shot.h"
#include "support/fake_scheduler.h"
#include "support/gate.h"
#include "support/in_memory_secure_store.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_app/presentation/workspace/teacher_entry_controller.h"
#include "teacher_offline_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kelmor::teacher::test {

// The entry's repositories as a test scripts them.
struct EntryScript : std::enable_shared_from_this<EntryScript> {
    std::shared_ptr<Script> backend = std::make_shared<Script>(); // every backend made (login passes its gate)
    std::shared_ptr<Script> account = std::make_shared<Script>(); // the account a sign-in opens
    std::shared_ptr<Script> restored = std::make_shared<Script>(); // the account reopened from the computer
    int created = 0;
    std::optional<TeacherFailure> connectFailure;
    kelmor::testing::Gate restoreGate;
    std::optional<TeacherFailure> restoreFailure;
    bool saved = false; // an account is saved on this computer
    std::vector<TeacherProfile> profiles{{30577, QStringLiteral("teacher.petrov")}};
    // Where the workspace opens: a placeholder page of the route (see TeacherRootTest).
    std::weak_ptr<Navigator> navigator;

    TeacherEntryController::Backends backends()
    {
        const std::shared_ptr<EntryScript> self = shared_from_this();
        TeacherEntryController::Backends made;
        made.create = [self](bool) -> std::unique_ptr<TeacherRepository> {
            ++self->created;
            return std::make_unique<ScriptedTeacherRepository>(self->backend);
        };
        made.connect = [self](std::unique_ptr<TeacherRepository> backend, std::vector<TeacherProfile>, QString) {
            return connect(self, std::move(backend));
        };
        made.restore = [self]() { return restore(self); };
        made.openWorkspace = [self](std::shared_ptr<TeacherRepository>,
                                    QList<TeacherProfile>) -> std::optional<Navigator::Route> {
            const std::shared_ptr<Navigator> shown = self->navigator.lock();
            if (!shown)
                return std::nullopt;
            return shown->push(routes::teacherWorkspace,
                               {{QStringLiteral("title"), QStringLiteral("Рабочее пространство преподавателя")}});
        };
        return made;
    }

private:
    static QCoro::Task<TeacherResult<std::shared_ptr<TeacherRepository>>> connect(std::shared_ptr<EntryScript> self,
                                                                                  std::unique_ptr<TeacherRepository>)
    {
        using R = TeacherResult<std::shared_ptr<TeacherRepository>>;
        if (self->connectFailure)
            co_return R::fail(*self->connectFailure);
        co_return R::ok(std::make_shared<ScriptedTeacherRepository>(self->account));
    }

    static QCoro::Task<TeacherResult<std::optional<TeacherEntryController::Opened>>>
    restore(std::shared_ptr<EntryScript> self)
    {
        using R = TeacherResult<std::optional<TeacherEntryController::Opened>>;
        QCoro::Task<> passing = self->restoreGate.pass();
        co_await std::move(passing);
        if (self->restoreFailure)
            co_return R::fail(*self->restoreFailure);
        if (!self->saved)
            co_return R::ok(std::nullopt);
        co_return R::ok(TeacherEntryController::Opened{std::make_shared<ScriptedTeacherRepository>(self->restored),
                                                       self->profiles});
    }
};

// The application's root view over a test container, its navigator attached.
struct TeacherRoot {
    explicit TeacherRoot(std::shared_ptr<kelmor::testing::FakeScheduler> scheduler)
        : scheduler(std::move(scheduler))
    {
    }
    TeacherRoot(const TeacherRoot &) = delete;
    TeacherRoot &operator=(const TeacherRoot &) = delete;

    ~TeacherRoot()
    {
        harness.reset();
        navigator.reset();
        if (container)
            kelmor::testing::closeApplication(container);
    }

    // The container with `wiring` and the teacher vault, the root view loaded.
    void build(kelmor::testing::TestWiring wiring)
    {
        wiring.scheduler = scheduler;
        wiring.preferences = kelmor::testing::openPreferences(dir.filePath(QStringLiteral("prefs.json")));
        if (!wiring.secureStore)
            wiring.secureStore = std::make_shared<InMemorySecureStore>();
        container = kelmor::testing::makeContainer(wiring);
        container->overrideWithValue(teacherVaultStoreProvider, vault);
        harness = std::make_unique<kelmor::testing::QmlHarness>();
        setQmlScheduler(harness->engine(), scheduler);
        ASSERT_NE(harness->load(QStringLiteral("KelmorApp.qml")), nullptr) << harness->errors().toStdString();
        navigator = container->read(navigatorProvider);
        navigator->attach(harness->find(QStringLiteral("rootStack")));
    }

    // The controller of the entry page shown.
    TeacherEntryController *entry() const
    {
        QQuickItem *page = harness->find(QStringLiteral("teacherEntryScreen"));
        return page ? qobject_cast<TeacherEntryController *>(page->property("controller").value<QObject *>()) : nullptr;
    }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler;
    std::shared_ptr<SecureStore> vault = std::make_shared<InMemorySecureStore>();
    std::unique_ptr<state::ProviderContainer> container;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    std::shared_ptr<Navigator> navigator;
};

// A page of the module shown outside the navigator in `look`, over its controller.
inline QQuickItem *showPage(kelmor::testing::QmlHarness &view, QObject *controller, const QString &page,
                            const kelmor::testing::Look &look)
{
    QQuickItem *root = view.load(
        QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
        {{QStringLiteral("controller"), QVariant::fromValue(controller)},
         {QStringLiteral("page"), page},
         {QStringLiteral("dark"), look.dark},
         {QStringLiteral("terminal"), look.terminal}});
    EXPECT_NE(root, nullptr) << view.errors().toStdString();
    if (root)
        view.reduceMotion();
    return root;
}

class TeacherRootTest : public ::testing::Test {
protected:
    // The entry's own tests stand a placeholder page for the workspace, whose tests are
    // its own: the scripted repositories are not enough for it.
    void SetUp() override
    {
        root.build({});
        navigator->registerRoute(routes::teacherWorkspace, modulePage(QStringLiteral("ComingLaterPage.qml")));
    }

    // The entry screen pushed over the script's repositories.
    std::optional<Navigator::Route> openEntry(const std::shared_ptr<EntryScript> &script)
    {
        script->navigator = navigator;
        return TeacherEntryController::open(*container, script->backends());
    }

    // The entry's opener of the run takes the script's repositories.
    void installEntry(const std::shared_ptr<EntryScript> &script)
    {
        script->navigator = navigator;
        container->overrideWithValue(teacherEntryOpenerProvider,
                                     std::make_shared<TeacherEntryOpener>(TeacherEntryOpener{
                                         [script](state::ProviderContainer &c) {
                                             return TeacherEntryController::open(c, script->backends());
                                         }}));
    }

    TeacherEntryController *entry() const { return root.entry(); }

    // Pending frames and events run.
    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            kelmor::testing::drainEvents();
    }

    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    TeacherRoot root{scheduler};
    std::unique_ptr<state::ProviderContainer> &container = root.container;
    std::unique_ptr<kelmor::testing::QmlHarness> &harness = root.harness;
    std::shared_ptr<Navigator> &navigator = root.navigator;
};

} // namespace kelmor::teacher::test
