// The application as the host starts it, pointed at the fake university API the way the
// tests' program does it, signing in through its login screen.

#include "app_entry.h"
#include "support/in_memory_secure_store.h"
#include "core/network/ardenta_api_client.h"
#include "features/auth/login_controller.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "support/printers.h"
#include "support/recording_notifications.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <kelmor/engine/developer_settings.h>
#include <kelmor/engine/engine.h>
#include <kelmor/engine/view_controller.h>

#include <gtest/gtest.h>

#include <QQuickItem>

using namespace kelmor;
using namespace kelmor::engine;
using kelmor::testing::drainEvents;
using kelmor::testing::runTask;
using namespace Qt::Literals::StringLiterals;

namespace {

// The addresses file a test's host hands to the module, in every build type.
class EndpointsFile {
public:
    // Writes an object with the single key "ardenta". The address is pasted in unescaped, so it
    // must hold no quotes or backslashes.
    explicit EndpointsFile(const std::string &ardenta)
    {
        m_dir.writeFile(u"endpoints.json"_s, QByteArray(R"({"ardenta": ")") + ardenta.c_str() + "\"}");
    }
    // Each call makes new settings. The path they carry points into m_dir, so the EndpointsFile
    // has to stay alive while the application may read it.
    std::shared_ptr<DeveloperSettings> settings() const
    {
        auto settings = std::make_shared<DeveloperSettings>();
        settings->endpointsFile = m_dir.filePath(u"endpoints.json"_s);
        return settings;
    }

private:
    kelmor::testing::TempAppDir m_dir;
};

// Depth-first search with its own stack, starting with the scene itself, which must not be null.
// It follows visual children, not QObject ownership. The last child is taken first: with children
// A and B, the whole of B's subtree is searched before A, which decides the match when a name
// occurs twice. Returns null when nothing matches.
QQuickItem *child(QQuickItem *scene, const QString &name)
{
    std::vector<QQuickItem *> pending{scene};
    while (!pending.empty()) {
        QQuickItem *item = pending.back();
        pending.pop_back();
        if (item->objectName() == name)
            return item;
        const auto children = item->childItems();
        pending.insert(pending.end(), children.begin(), children.end());
    }
    return nullptr;
}

} // namespace

TEST(AppSignInTest, TheStartedApplicationShowsTheLoginAndSignsInAgainstTheFakeUniversity)
{
    sandbox::FakeService service{"ardenta", "127.0.0.2"};
    sandbox::ArdentaFake::install(service);
    ASSERT_TRUE(service.start());
    EndpointsFile endpoints(service.baseUrl());

    ViewController view(480, 854, EngineProject{});
    Engine *engine = view.engine();
    // Kept by the test as well as the engine, so that what the sign-in stored can be read at the
    // end.
    auto store = std::make_shared<InMemorySecureStore>();
    engine->services().add<engine::SecureStore>(store);
    engine->services().add<NotificationFacility>(std::make_shared<kelmor::testing::RecordingNotificationFacility>());
    // The services are registered before runApplication, so they are in place when start-up looks
    // for them.
    engine->services().add<DeveloperSettings>(endpoints.settings());
    ASSERT_EQ(runApplication(*engine, {}), 0);
    QQuickItem *scene = engine->rootScene();
    // The login screen comes up from the event loop, after runApplication has returned. The result
    // of the wait is not looked at, since the null check below covers a timeout.
    kelmor::testing::runUntil([&]() { return child(scene, u"loginScreen"_s) != nullptr; });
    QQuickItem *screen = child(scene, u"loginScreen"_s);
    ASSERT_NE(screen, nullptr) << "nothing is stored: the login screen is up";
    auto *controller = screen->property("controller").value<LoginController *>();
    ASSERT_NE(controller, nullptr);
    // Works through the items a student would use: fills both fields, emits the button's clicked
    // signal, then waits until the controller has settled. The items are looked up afresh and not
    // checked for null, so the login screen must be showing at each call.
    auto signIn = [&](const QString &password) {
        child(scene, u"loginField"_s)->setProperty("text", u"sokolova.av"_s);
        child(scene, u"passwordField"_s)->setProperty("text", password);
        QMetaObject::invokeMethod(child(scene, u"signInButton"_s), "clicked");
        runTask(controller->settled());
    };

    // The refused attempt goes first: it must leave the login screen in place, because the second
    // attempt types into the same fields.
    signIn(u"wrong"_s);
    EXPECT_EQ(child(scene, u"errorTitle"_s)->property("text").toString(), u"Ошибка входа"_s);
    EXPECT_EQ(child(scene, u"errorMessage"_s)->property("text").toString(),
              u"Неверный логин или пароль. Проверьте введённые данные."_s);

    signIn(u"kelmor-demo"_s);
    // Lets the events left over from the sign-in run before the scene is searched for the shell.
    drainEvents();
    EXPECT_EQ(child(scene, u"loginScreen"_s), nullptr);
    EXPECT_NE(child(scene, u"shellLoader"_s)->property("item").value<QObject *>(), nullptr) << "the shell is shown";
    EXPECT_NE(child(scene, u"profileScreen"_s), nullptr) << "with the application's own first section";
    EXPECT_EQ(child(scene, u"sectionNotFound"_s), nullptr);
    EXPECT_EQ(store->values().value(ardenta_keys::studentId), u"48213"_s) << "remembered in the keychain";
}
