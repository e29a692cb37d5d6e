#pragma once

// The application's provider container as tests wire it: the fakes and doubles a test
// names take the place of the real things, everything else stays as the application
// builds it.

#include "core/auth/secure_store.h"
#include "core/state/provider_container.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace kelmor {
class AppDatabase;
class HttpClient;
class Preferences;
class Scheduler;
} // namespace kelmor

namespace kelmor::sandbox {
class FakeService;
}

namespace kelmor::testing {

struct TestWiring {
    // Addresses of fake services: each one given replaces its release address (and then
    // the endpoints are the release ones with these in their place).
    QUrl ardenta;
    QUrl dmr;
    QUrl dmrIdentity;
    QUrl dmrWeb;
    QUrl moodle;
    QUrl weather;

    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<SecureStore> secureStore;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<AppDatabase> database;
    // The shared preferences; the settings read them.
    std::shared_ptr<Preferences> preferences;
    // A logout that runs no step (nothing to stop, erase or cancel).
    bool logoutWithoutSteps = false;
};

// Puts the wiring's parts into `container`; call it before anything is read.
void wire(state::ProviderContainer &container, const TestWiring &wiring);
std::unique_ptr<state::ProviderContainer> makeContainer(const TestWiring &wiring);

// Ends the application a test built: the container goes, the events it left run, the
// default store closes and the directory roots return to the platform's.
void closeApplication(std::unique_ptr<state::ProviderContainer> &container);

// The base address of a started fake service.
QUrl addressOf(const sandbox::FakeService &service);

// The preferences file at `path`; fails the test (and returns nothing) when it cannot be
// opened.
std::shared_ptr<Preferences> openPreferences(const QString &path);

} // namespace kelmor::testing
