#pragma once

// A signed-in demo student for the timetable's view and provider tests: the fake
// university API and the fake forecast service on loopback, the application's store in a temporary directory, the
// settings in a temporary preferences file, and a container wired to all of them.

#include "core/auth/auth_manager_notifier.h"
#include "support/demo_student.h"
#include "support/in_memory_secure_store.h"
#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "features/settings/settings_notifier.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/weather_fake.h"

#include "support/fake_scheduler.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace kelmor::testing {

class TimetableSession {
public:
    static constexpr qint64 student = kelmor::testing::kStudent;

    enum class Start {
        signedIn,
        signedOut,   // the store opens, nobody signs in
        brokenStore, // the store cannot open (a file stands where its directory belongs)
    };

    explicit TimetableSession(Start start = Start::signedIn)
    {
        fake = sandbox::ArdentaFake::install(service);
        // The academic records as the fixtures hold them: today in their study year.
        fake->setToday(std::chrono::sys_days(std::chrono::year(2024) / std::chrono::October / 1));
        EXPECT_TRUE(service.start());
        weather = sandbox::WeatherFake::install(weatherService);
        weather->setFirstDay(std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::October,
                                                         std::chrono::day{14}});
        EXPECT_TRUE(weatherService.start());
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")),
                                               dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("tmp"))});
        scheduler->setNow(DateTime::local(2024, 10, 16, 12, 0));
        container = makeContainer({.ardenta = addressOf(service),
                                   .weather = addressOf(weatherService),
                                   .scheduler = scheduler,
                                   .secureStore = std::make_shared<InMemorySecureStore>(),
                                   .preferences = openPreferences(dir.filePath(QStringLiteral("prefs.json"))),
                                   .logoutWithoutSteps = true});

        if (start == Start::brokenStore) {
            EXPECT_TRUE(dir.writeFile(QStringLiteral("data"), "in the way"));
        }
        database = container->read(appDatabaseProvider);
        const AppStoreResult opened = runTask(database->future());
        EXPECT_EQ(bool(opened), start != Start::brokenStore);
        if (start == Start::signedIn) {
            EXPECT_TRUE(runTask(auth().login(kelmor::testing::kLogin, kelmor::testing::kPassword, false)));
        }
    }

    ~TimetableSession()
    {
        closeApplication(container);
    }

    AuthManagerNotifier &auth() { return container->get(authManagerNotifierProvider); }
    SessionScope &scope() { return container->get(sessionScopeProvider); }
    SettingsNotifier &settings() { return container->get(settingsProvider); }
    storage::ObjectStore &store() { return *database->store(); }

    template <typename T>
    void put(T row)
    {
        const auto written = store().writeTxn([&]() { return store().collection<T>().put(row); });
        EXPECT_TRUE(written);
    }

    std::size_t requestsTo(const std::string &prefix) const
    {
        std::size_t n = 0;
        for (const auto &r : service.requests())
            n += r.path.rfind(prefix, 0) == 0;
        return n;
    }

    TempAppDir dir;
    sandbox::FakeService service{"ardenta", "127.0.0.2"};
    std::shared_ptr<sandbox::ArdentaFake> fake;
    // The forecast starts on the Monday of the demo week.
    sandbox::FakeService weatherService{"weather", "127.0.0.5"};
    std::shared_ptr<sandbox::WeatherFake> weather;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<AppDatabase> database;
};

} // namespace kelmor::testing
