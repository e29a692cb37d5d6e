// The keychain store where no secret service answers: no bus at all, or a bus that
// never replies. The real keychain path is in keychain_integration_test.cpp.

#include "support/printers.h"
#include "support/run_task.h"
#include "keychain/secure_store_messages.h"

#include <kelmor/engine/engine.h>
#include <kelmor/secure_storage/keychain_secure_store.h>
#include <kelmor/secure_storage/secure_storage_plugin.h>

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <string>

namespace kelmor::secure_storage {
namespace {

using namespace std::chrono_literals;
using kelmor::testing::runTask;

using kelmor::testing::messageOf;

// Points the process's session bus at `address` for one test. These tests must not run
// in the process that talks to the real keychain (the bus connection is per process).
class SessionBusOverride {
public:
    explicit SessionBusOverride(const QString &address)
        : m_saved(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
        , m_wasSet(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
    {
        set(address);
    }
    ~SessionBusOverride()
    {
        if (m_wasSet)
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_saved);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    static void set(const QString &address) { qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8()); }

private:
    QByteArray m_saved;
    bool m_wasSet;
};

bool underRealKeychain()
{
    return qEnvironmentVariableIsSet("KELMOR_KEYCHAIN_INTEGRATION");
}

QStringList filesUnder(const QString &path)
{
    QStringList files;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

TEST(KeychainWithoutSecretServiceTest, EveryOperationFailsAndNothingIsStored)
{
    if (underRealKeychain())
        GTEST_SKIP() << "needs a process without a secret service";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SessionBusOverride bus(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    // Where a plaintext fallback (QSettings) would put its file.
    const QString settingsPath = dir.filePath(QStringLiteral("settings"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsPath);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsPath);

    KeychainSecureStore store(QStringLiteral("KelmorNoServiceTest"));
    const QString secret = QStringLiteral("секретный-токен-42");

    const auto writeResult = runTask(store.write(QStringLiteral("ardenta_refresh_token"), secret));
    ASSERT_TRUE(writeResult.isError());
    EXPECT_FALSE(writeResult.error().message.isEmpty());
    EXPECT_FALSE(writeResult.error().message.contains(secret));

    // Not "absent": the caller must be able to tell a missing value from a missing keychain.
    const auto read = runTask(store.read(QStringLiteral("ardenta_refresh_token")));
    EXPECT_TRUE(read.isError()) << "read answered as if the keychain had said no such key";
    EXPECT_TRUE(runTask(store.containsKey(QStringLiteral("ardenta_refresh_token"))).isError());
    EXPECT_TRUE(runTask(store.readAll()).isError());
    EXPECT_TRUE(runTask(store.remove(QStringLiteral("ardenta_refresh_token"))).isError());
    EXPECT_TRUE(runTask(store.removeAll()).isError());

    EXPECT_EQ(filesUnder(dir.path()), QStringList()) << "something was written outside the keychain";
}

// A bus that accepts the connection and never says a word: every job runs into its
// time limit, including one that was still waiting for its turn, and the store keeps
// working once the stuck job finally answers (late, and ignored).
TEST(KeychainSilentServiceTest, TimeLimitEndsEveryWaitAndTheLateAnswerIsIgnored)
{
    if (underRealKeychain())
        GTEST_SKIP() << "needs a process without a secret service";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QLocalServer silentBus;
    ASSERT_TRUE(silentBus.listen(dir.filePath(QStringLiteral("silent-bus"))));
    QList<QLocalSocket *> held;
    QObject::connect(&silentBus, &QLocalServer::newConnection, &silentBus, [&] {
        while (QLocalSocket *socket = silentBus.nextPendingConnection())
            held.append(socket);
    });
    const SessionBusOverride bus(QStringLiteral("unix:path=") + silentBus.fullServerName());

    KeychainSecureStore store(QStringLiteral("KelmorSilentTest"), 200ms);
    auto reading = store.read(QStringLiteral("moodle_token"));
    auto writing = store.write(QStringLiteral("moodle_token"), QStringLiteral("значение"));
    const auto read = runTask(std::move(reading));
    const auto written = runTask(std::move(writing));
    ASSERT_TRUE(read.isError());
    EXPECT_TRUE(read.error().message.startsWith(QStringLiteral("The keychain did not answer within 200 ms")))
        << messageOf(read);
    // The write never reached the keychain: its first job waited behind the stuck one
    // and was dropped when its own limit passed.
    ASSERT_TRUE(written.isError());
    EXPECT_TRUE(written.error().message.startsWith(QStringLiteral("The keychain did not answer within 200 ms")))
        << messageOf(written);

    // The stuck job now gets its (late) answer: the bus hangs up.
    for (QLocalSocket *socket : held)
        socket->abort();
    silentBus.close();

    // The next job can only run once the late answer has been taken in; with no bus at
    // all it then fails at once with the keychain's own error rather than a time limit.
    SessionBusOverride::set(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    KeychainSecureStore patient(QStringLiteral("KelmorSilentTest"));
    const auto after = runTask(patient.read(QStringLiteral("moodle_token")));
    ASSERT_TRUE(after.isError());
    EXPECT_TRUE(after.error().message.startsWith(QStringLiteral("The keychain could not read \"moodle_token\"")))
        << messageOf(after);
}

TEST(SecureStoragePluginTest, RegistersTheKeychainStoreAsTheSecureStoreService)
{
    engine::Engine engine(engine::EngineProject{}, nullptr, nullptr, nullptr);
    registerSecureStoragePlugin(engine.registrarForPlugin(QStringLiteral("SecureStoragePlugin")));

    const auto service = engine.services().get<engine::SecureStore>();
    ASSERT_TRUE(service);
    const auto *store = dynamic_cast<const KeychainSecureStore *>(service.get());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->serviceName(), QStringLiteral("Kelmor"));
    EXPECT_EQ(store->timeLimit(), 10s);
}

} // namespace
} // namespace kelmor::secure_storage
