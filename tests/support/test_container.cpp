/*
 * Builds a provider container for a test by overriding providers with the parts named in
 * TestWiring, and later takes the application down again. A part left null or empty gets no
 * override here. makeContainer creates the container and has wire fill it; closeApplication is the
 * counterpart, which waits for running work before it closes the store.
 */
#include "support/test_container.h"

#include "app_sections.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/http_client.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/object_store.h"
#include "core/time/scheduler.h"
#include "sandbox/fake_service.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace kelmor::testing {

void wire(state::ProviderContainer &container, const TestWiring &wiring)
{
    // One given address is enough to override the endpoints as a whole. With only moodle set, the
    // other five keep their release defaults; with none set, the provider is left alone.
    if (!wiring.ardenta.isEmpty() || !wiring.dmr.isEmpty() || !wiring.dmrIdentity.isEmpty() || !wiring.dmrWeb.isEmpty()
        || !wiring.moodle.isEmpty() || !wiring.weather.isEmpty()) {
        ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
        if (!wiring.ardenta.isEmpty())
            endpoints.ardenta = wiring.ardenta;
        if (!wiring.dmr.isEmpty())
            endpoints.dmr = wiring.dmr;
        if (!wiring.dmrIdentity.isEmpty())
            endpoints.dmrIdentity = wiring.dmrIdentity;
        if (!wiring.dmrWeb.isEmpty())
            endpoints.dmrWeb = wiring.dmrWeb;
        if (!wiring.moodle.isEmpty())
            endpoints.moodle = wiring.moodle;
        if (!wiring.weather.isEmpty())
            endpoints.weather = wiring.weather;
        container.overrideWithValue(serviceEndpointsProvider, std::make_shared<ServiceEndpoints>(endpoints));
    }
    if (wiring.scheduler)
        container.overrideWithValue<Scheduler>(schedulerProvider, wiring.scheduler);
    if (wiring.secureStore)
        container.overrideWithValue<SecureStore>(secureStoreProvider, wiring.secureStore);
    if (wiring.http)
        container.overrideWithValue(httpClientProvider, wiring.http);
    if (wiring.database)
        container.overrideWithValue(appDatabaseProvider, wiring.database);
    if (wiring.preferences)
        installSharedPrefs(container, wiring.preferences);
    // The sections reach each other as in the application (the login screen of an
    // expired session, the timetable's assessments through the study plan and exams).
    installSectionLinks(container);
    if (wiring.logoutWithoutSteps) {
        container.overrideWithValue(sessionLogoutCoordinatorProvider,
                                    std::make_shared<SessionLogoutCoordinator>(SessionLogoutCoordinator::Steps{}));
    }
}

std::unique_ptr<state::ProviderContainer> makeContainer(const TestWiring &wiring)
{
    auto container = std::make_unique<state::ProviderContainer>();
    wire(*container, wiring);
    return container;
}

QUrl addressOf(const sandbox::FakeService &service)
{
    return QUrl(QString::fromStdString(service.baseUrl()));
}

std::shared_ptr<Preferences> openPreferences(const QString &path)
{
    auto opened = Preferences::open(path);
    if (!opened) {
        // The function returns a value, which the ASSERT macros do not allow, so the failure is
        // recorded and the test goes on with a null pointer; wire skips null preferences.
        ADD_FAILURE() << "cannot open the preferences at " << path.toStdString();
        return nullptr;
    }
    return opened.value();
}

void closeApplication(std::unique_ptr<state::ProviderContainer> &container)
{
    // The caller's own pointer is null afterwards. The container goes before the wait, so tasks
    // and events left by its destruction still run while the default store is open.
    container.reset();
    awaitDetachedTasks();
    drainEvents();
    // When there is no default store, this step is skipped.
    if (auto open = storage::ObjectStore::instance(QStringLiteral("default")))
        open->close();
    setAppDirectoryRoots(std::nullopt);
}

} // namespace kelmor::testing
