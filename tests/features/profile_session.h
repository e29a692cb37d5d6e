/*
 * Brings up a signed-in application against local fake services, so that a profile test starts
 * from a finished login. The constructor does all the setup in a fixed order: routes, services,
 * directories, clock, container, database, login. After that a test acts through the accessors,
 * which resolve from the one container, and seeds or reads the profile row directly in the store.
 * It checks traffic through the request logs of the services. The fakes, clock and secure store
 * stay reachable as members, so a test can change conditions while the application runs.
 */
#pragma once

// The demo student signed in for the profile's tests: the fake university API, the fake
// cabinet with its identity service and web host on loopback, the store in a temporary
// directory, and a container wired to all of them.

#include "core/auth/auth_manager_notifier.h"
#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "features/profile/profile_schema.h"
#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/dmr_fake.h"
#include "sandbox/services/dmr_identity_fake.h"
#include "sandbox/services/services.h"
#include "support/demo_student.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace kelmor::testing {

class ProfileSession {
public:
    ProfileSession()
    {
        university = sandbox::ArdentaFake::install(universityService);
        cabinet = sandbox::DmrFake::install(cabinetService);
        identity = sandbox::DmrIdentityFake::install(identityService);
        sandbox::installDmrWebRoutes(webService);
        // Setup uses EXPECT because the fatal ASSERT macros cannot be used in a constructor. A
        // failed step is reported, but the steps after it still run.
        for (sandbox::FakeService *service : {&universityService, &cabinetService, &identityService, &webService})
            EXPECT_TRUE(service->start());
        // The roots must point into the temporary directory before the container is made and the
        // database opened below.
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")),
                                               dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("tmp"))});
        scheduler->setNow(DateTime::local(2024, 10, 16, 12, 0));
        container = makeContainer({.ardenta = addressOf(universityService),
                                   .dmr = addressOf(cabinetService),
                                   .dmrIdentity = addressOf(identityService),
                                   .dmrWeb = addressOf(webService),
                                   .scheduler = scheduler,
                                   .secureStore = secureStore,
                                   .preferences = openPreferences(dir.filePath(QStringLiteral("prefs.json"))),
                                   .logoutWithoutSteps = true});
        // Waiting on the future here is what lets store() dereference the database's store without
        // a check.
        database = container->read(appDatabaseProvider);
        EXPECT_TRUE(runTask(database->future()));
        EXPECT_TRUE(runTask(auth().login(kLogin, kPassword, true)));
    }

    ~ProfileSession()
    {
        // Runs in the destructor body, while the services and the temporary directory still exist;
        // members are destroyed only afterwards.
        closeApplication(container);
    }

    AuthManagerNotifier &auth() { return container->get(authManagerNotifierProvider); }
    SessionScope &scope() { return container->get(sessionScopeProvider); }
    ArdentaApiClient &client() { return container->get(ardentaApiClientProvider); }
    storage::ObjectStore &store() { return *database->store(); }

    // The owner's stored record, whoever it names as its owner.
    std::optional<UserProfile> stored() { return store().collection<UserProfile>().get(kStudent).value(); }
    void put(UserProfile row)
    {
        EXPECT_TRUE(store().writeTxn([&]() { return store().collection<UserProfile>().put(row); }));
    }
    void clear()
    {
        // Deletes the same id that stored() reads, so stored() is empty afterwards; rows under
        // other ids stay.
        EXPECT_TRUE(store().writeTxn([&]() { return store().collection<UserProfile>().deleteById(kStudent); }));
    }

    // The university login leaves memory and the secure store; the session's tokens stay.
    void forgetCredentials()
    {
        // Edits a full copy of the map and writes it back, which keeps the other keys. The secure
        // store has to lose the login before restoreSession() runs, or the restore could bring it
        // back into memory.
        QMap<QString, QString> values = secureStore->values();
        values.remove(ardenta_keys::login);
        values.remove(ardenta_keys::password);
        secureStore->setValues(values);
        client().clearRuntimeSession();
        EXPECT_TRUE(runTask(client().restoreSession()));
    }

    static std::size_t requestsTo(const sandbox::FakeService &service, const std::string &prefix)
    {
        std::size_t n = 0;
        for (const auto &r : service.requests())
            n += r.path.rfind(prefix, 0) == 0;
        return n;
    }
    // The constructor's login comes before the test body, so call this first when only later
    // requests should count.
    void clearRequests()
    {
        for (sandbox::FakeService *service : {&universityService, &cabinetService, &identityService, &webService})
            service->clearRequests();
    }

    // A fixture picture as the profile stores it.
    static QString photoOf(const char *fixture, const char *type)
    {
        // Bytes FF D8 FF with type image/jpeg give "data:image/jpeg;base64,/9j/".
        return QStringLiteral("data:") + QLatin1String(type) + QStringLiteral(";base64,")
            + QString::fromLatin1(QByteArray::fromStdString(sandbox::readFixture(fixture)).toBase64());
    }
    static QString universityPhoto() { return photoOf("ardenta/student_photo.jpg", "image/jpeg"); }
    static QString cabinetPhoto() { return photoOf("dmr/student_photo.jpg", "image/jpeg"); }

    // Declared first so that it is destroyed last, after the members that may use files in it.
    TempAppDir dir;
    sandbox::FakeService universityService{"ardenta", "127.0.0.2"};
    sandbox::FakeService cabinetService{"dmr", "127.0.0.3"};
    sandbox::FakeService identityService{"dmrIdentity", "127.0.0.8"};
    sandbox::FakeService webService{"dmrWeb", sandbox::kCabinetWebHost};
    std::shared_ptr<sandbox::ArdentaFake> university;
    std::shared_ptr<sandbox::DmrFake> cabinet;
    std::shared_ptr<sandbox::DmrIdentityFake> identity;
    // The container holds this same object, so moving the time here moves it for the application
    // too.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<InMemorySecureStore> secureStore = std::make_shared<InMemorySecureStore>();
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<AppDatabase> database;
};

} // namespace kelmor::testing
