#include "app_entry.h"

#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/config/preferences.h"
#include "core/desktop/freedesktop_notifications.h"
#include "core/network/ardenta_api_client.h"
#include "core/logging/log.h"
#include "core/navigation/navigator.h"
#include "core/services/notification_service.h"
#include "core/state/core_providers.h"
#include "core/state/provider_container.h"
#include "core/storage/temp_file_pruner.h"
#include "features/auth/startup_sign_in.h"
#include "features/settings/settings_repository.h"
#include "core/logging/sensitive_data_redactor.h"

#include <kelmor/engine/engine.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace kelmor {

int runApplication(engine::Engine &engine, const QStringList &arguments)
{
    Q_UNUSED(arguments)
    configureSecureDebugLogging();

    // The state container of the run, and the preferences it hands out as sharedPrefs.
    auto *container = new state::ProviderContainer(&engine);
    auto prefs = Preferences::open(defaultPreferencesPath());
    if (!prefs) {
        // Going on would write defaults over settings that could not be read.
        qCWarning(lcApp) << "preferences failed to open:" << prefs.error().message;
        return 1;
    }
    installSharedPrefs(*container, prefs.value());
    // Credentials live only in the platform's keychain, handed over by the engine.
    if (auto store = engine.services().get<engine::SecureStore>())
        container->overrideWithValue(secureStoreProvider, store);
    // Local notifications: the host's facility when it registered one (a test host
    // registers a fake), otherwise the desktop's own.
    if (!engine.services().has<engine::NotificationFacility>()) {
        if (auto platform = makePlatformNotificationFacility())
            engine.services().add<engine::NotificationFacility>(platform);
    }
    if (auto notifications = engine.services().get<engine::NotificationFacility>())
        container->overrideWithValue(notificationFacilityProvider, notifications);
    initSettingsRepository(*container, prefs.value());

    const std::shared_ptr<AuthManagerNotifier> auth = container->read(authManagerNotifierProvider);
    QQmlComponent component(engine.qmlEngine(),
                            QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/KelmorApp.qml")));
    if (!component.isReady()) { // creating from a broken component crashes in Qt 6.4
        qCWarning(lcApp) << "root view failed to load:" << component.errorString();
        return 1;
    }
    QObject *created =
        component.createWithInitialProperties({{QStringLiteral("auth"), QVariant::fromValue<QObject *>(auth.get())}});
    auto *root = qobject_cast<QQuickItem *>(created);
    if (!root) {
        qCWarning(lcApp) << "root view failed to load:" << component.errorString();
        delete created;
        return 1;
    }
    QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
    root->setParentItem(engine.rootItem());
    root->setParent(engine.rootItem());
    container->read(navigatorProvider)->attach(root->findChild<QQuickItem *>(QStringLiteral("rootStack")));

    // Once the first frame is out, the sign-in is decided.
    auto *signIn = new StartupSignIn(*container, engine.window(), root);
    engine.onFirstFrame(signIn, [signIn]() { signIn->start(); });
    // Leftovers of earlier runs in our private temporary directory go once we are up.
    engine.onFirstFrame(root, [container]() {
        async::fireAndForget(pruneAppTempFilesOnStart(container->read(schedulerProvider)->now()),
                             QStringLiteral("pruneAppTempFilesOnStart"));
    });

    if (QQuickWindow *window = engine.window())
        window->setTitle(QString::fromUtf16(kWindowTitle));
    engine.setRootScene(root);
    return 0;
}

} // namespace kelmor

extern "C" Q_DECL_EXPORT int kelmor_app_main(kelmor::engine::Engine *engine,
                                             const QStringList *arguments)
{
    if (!engine)
        return 1;
    return kelmor::runApplication(*engine, arguments ? *arguments : QStringList{});
}
