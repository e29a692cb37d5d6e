// The desktop notification facility against a notification server of our own on a
// private D-Bus daemon.

#include "core/async/deferred.h"
#include "core/desktop/freedesktop_notifications.h"
#include "core/services/notification_service.h"
#include "support/printers.h"
#include "support/private_session_bus.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>

using namespace kelmor;
using kelmor::testing::runTask;
using namespace Qt::Literals::StringLiterals;

namespace {

// Answers like a desktop notification server and records every call.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // The arguments of one Notify call, kept for comparison. The last argument, the expiry time,
    // is not recorded.
    struct Notified {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    // Copies of a QDBusConnection refer to the same connection, so signals leave from the one the
    // object is registered on.
    explicit FakeNotificationServer(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    std::vector<Notified> notified;
    std::vector<uint> closed;

    // Sends a broadcast without a destination, so the client receives it only if it has subscribed
    // to the signal.
    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/Notifications"_s,
                                                         u"org.freedesktop.Notifications"_s, name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }

public Q_SLOTS:
    // The slot's parameter types and order form its D-Bus signature, so a call with other types
    // would not reach it. The return value is sent back as the reply.
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int)
    {
        notified.push_back(Notified{appName, replacesId, icon, summary, body, actions, hints});
        // A replacement keeps its id, while new notifications are numbered from 100. Starting
        // there keeps server ids apart from the caller's own, such as 7, so mixing them up shows.
        return replacesId != 0 ? replacesId : m_nextId++;
    }
    // Only records the id; no closing signal is sent back to the client.
    void CloseNotification(uint id) { closed.push_back(id); }
    // Announcing body-markup is what makes the escaped body in the test below the expected one.
    QStringList GetCapabilities() { return {u"body"_s, u"body-markup"_s, u"actions"_s}; }

private:
    QDBusConnection m_bus;
    uint m_nextId = 100;
};

class FreedesktopNotificationsTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies can take a
    // started bus for granted.
    void SetUp() override
    {
        if (!kelmor::testing::PrivateSessionBus::installed())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(m_bus.start());
    }

    QDBusConnection connect(const QString &name) { return m_bus.connect(name); }

    kelmor::testing::PrivateSessionBus m_bus;
};

// Wraps the deferred value in a task that runTask can drive. The parameter is a copy, so it must
// share its state with the original, which the tap callback completes.
QCoro::Task<QString> nextTap(async::Deferred<QString> tapped)
{
    co_return co_await tapped;
}

} // namespace

TEST_F(FreedesktopNotificationsTest, ShowsReplacesReportsTheDefaultActionAndCancels)
{
    QDBusConnection serverBus = connect(u"server"_s);
    ASSERT_TRUE(serverBus.isConnected());
    FakeNotificationServer server(serverBus);
    // The object is registered before the name is claimed, so there is no moment when the service
    // can be found but does not answer.
    ASSERT_TRUE(serverBus.registerObject(u"/org/freedesktop/Notifications"_s, &server,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverBus.registerService(u"org.freedesktop.Notifications"_s));

    FreedesktopNotifications facility(connect(u"client"_s));
    std::vector<std::optional<QString>> taps;
    async::Deferred<QString> tapped;
    engine::NotificationSettings settings;
    settings.appName = u"Кельмор"_s;
    settings.iconPath = u"/tmp/kelmor/app_icon.png"_s;
    // The list counts taps, while the deferred value lets the test wait for the first one instead
    // of guessing how long delivery takes.
    auto onTap = [&](const std::optional<QString> &payload) {
        taps.push_back(payload);
        tapped.complete(payload.value_or(QString()));
    };
    ASSERT_TRUE(runTask(facility.initialize(settings, onTap)).isOk());

    // The first argument governs sound: false here leads to the suppress-sound hint, true further
    // down leaves the hint out entirely.
    const auto quiet = NotificationService::messageDetails(false, true);
    ASSERT_TRUE(runTask(facility.show(7, u"Иван"_s, u"<b>привет</b> & пока"_s, u"chat:17"_s, quiet)).isOk());
    ASSERT_EQ(server.notified.size(), 1u);
    const auto &first = server.notified.front();
    EXPECT_EQ(first.appName, u"Кельмор"_s);
    // Zero asks the server for a new notification; it answers with 100, which the facility must
    // remember for its id 7.
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.icon, u"file:///tmp/kelmor/app_icon.png"_s);
    EXPECT_EQ(first.summary, u"Иван"_s);
    EXPECT_EQ(first.body, u"&lt;b&gt;привет&lt;/b&gt; &amp; пока"_s) << "a markup server gets plain text";
    EXPECT_EQ(first.actions, (QStringList{u"default"_s, QString()}));
    EXPECT_TRUE(first.hints.value(u"suppress-sound"_s).toBool());

    // The same id again replaces the notification on screen.
    const auto loud = NotificationService::messageDetails(true, true);
    ASSERT_TRUE(runTask(facility.show(7, u"Иван"_s, u"ещё"_s, u"chat:17"_s, loud)).isOk());
    ASSERT_EQ(server.notified.size(), 2u);
    // The caller's 7 has been translated into the server's 100, which replaces the notification
    // instead of adding a second.
    EXPECT_EQ(server.notified.back().replacesId, 100u);
    EXPECT_FALSE(server.notified.back().hints.contains(u"suppress-sound"_s));

    // Another application's notification is not ours; ours reports its payload.
    server.emitSignal(u"ActionInvoked"_s, {uint(55), u"default"_s});
    server.emitSignal(u"ActionInvoked"_s, {uint(100), u"default"_s});
    EXPECT_EQ(runTask(nextTap(tapped)), u"chat:17"_s);
    EXPECT_EQ(taps.size(), 1u);

    ASSERT_TRUE(runTask(facility.cancelAll()).isOk());
    EXPECT_EQ(server.closed, std::vector<uint>{100u});
    // cancelAll has dropped the link between 7 and 100, so this succeeds without another call to
    // the server.
    ASSERT_TRUE(runTask(facility.cancel(7)).isOk()) << "nothing left to cancel";
    EXPECT_EQ(server.closed.size(), 1u);
}

// The fixture starts a bus for each test, so here nobody owns the notification name. Initialising
// must not depend on a server, while showing has to report the bus's own error.
TEST_F(FreedesktopNotificationsTest, WithoutAServerInitialisingWorksAndShowingFails)
{
    FreedesktopNotifications facility(connect(u"lonely"_s));
    ASSERT_TRUE(runTask(facility.initialize({}, {})).isOk());
    const auto shown = runTask(facility.show(1, u"t"_s, u"b"_s, std::nullopt, {}));
    ASSERT_TRUE(shown.isError());
    // The message begins with the D-Bus error name; only the common prefix is checked, not the
    // particular error.
    EXPECT_TRUE(shown.error().message.startsWith(u"org.freedesktop.DBus.Error"_s)) << shown.error().message;
    EXPECT_TRUE(runTask(facility.cancelAll()).isOk()) << "nothing of ours is on screen";

    const auto launch = runTask(facility.launchDetails());
    ASSERT_TRUE(launch.isOk());
    EXPECT_FALSE(launch.value()->launchedByNotification);
}

#include "freedesktop_notifications_test.moc"
