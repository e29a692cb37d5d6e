// The program started with a session that a previous run remembered in the real
// keychain: it shows the navigation shell at once and restores the session against the
// fake university API, without a login screen. (The very first start, which makes the
// store, asks for the login without reading the keychain.)

#include "core/auth/auth_manager_notifier.h"
#include "core/config/service_endpoints.h"
#include "core/network/ardenta_api_client.h"
#include "core/state/provider_container.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <kelmor/secure_storage/keychain_secure_store.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QProcess>

#include <csignal>

using namespace kelmor;
using kelmor::testing::runTask;
using namespace Qt::Literals::StringLiterals;

namespace {

// Reads the program's diagnostic lines until `line` shows up or the program ends.
bool waitForLine(QProcess &process, QByteArray &seen, const QByteArray &line)
{
    QDeadlineTimer deadline(120000);
    while (!seen.contains(line) && process.state() == QProcess::Running && !deadline.hasExpired()) {
        process.waitForReadyRead(200);
        seen += process.readAllStandardError();
    }
    return seen.contains(line);
}

} // namespace

TEST(KeychainIntegrationHostTest, ARememberedSessionOpensTheShellWithoutALogin)
{
    if (qEnvironmentVariableIsEmpty("KELMOR_KEYCHAIN_INTEGRATION"))
        GTEST_SKIP() << "runs under tests/keychain/run_keychain_integration.sh";

    sandbox::FakeService service{"ardenta", "127.0.0.2"};
    sandbox::ArdentaFake::install(service);
    ASSERT_TRUE(service.start());

    kelmor::testing::TempAppDir dir;
    ASSERT_TRUE(dir.writeFile(u"endpoints.json"_s,
                              QByteArray(R"({"ardenta": ")") + service.baseUrl().c_str() + "\"}"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"KELMOR_ENDPOINTS"_s, dir.filePath(u"endpoints.json"_s));
    env.insert(u"KELMOR_LOG"_s, u"Navigation,Auth"_s);
    // A home of its own, on the bus (and so the keychain) of the test.
    env.insert(u"HOME"_s, dir.filePath(u"home"_s));
    env.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"home/data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"home/config"_s));
    env.insert(u"XDG_CACHE_HOME"_s, dir.filePath(u"home/cache"_s));
    // The tests' program: it passes the addresses and the log on in every build type.
    const auto start = [&](QProcess &program) {
        program.setProcessEnvironment(env);
        program.start(qEnvironmentVariable("KELMOR_BIN_DIR") + u"/kelmor_test_host"_s, {});
        return program.waitForStarted(30000);
    };
    const auto stop = [](QProcess &program) {
        ::kill(pid_t(program.processId()), SIGTERM);
        return program.waitForFinished(60000) && program.exitCode() == 0;
    };

    // The very first start makes the store and, with nobody's data in it, asks for the login.
    {
        QProcess first;
        ASSERT_TRUE(start(first));
        QByteArray seen;
        EXPECT_TRUE(waitForLine(first, seen, "login shown")) << seen.toStdString();
        ASSERT_TRUE(stop(first));
    }

    // A run then signed in with "remember me": the session lies in the keychain, and the
    // program's preferences note that the keychain is in use.
    {
        QString prefsFile;
        QDirIterator files(dir.filePath(u"home/data"_s), {u"shared_preferences.json"_s}, QDir::Files,
                           QDirIterator::Subdirectories);
        if (files.hasNext())
            prefsFile = files.next();
        ASSERT_FALSE(prefsFile.isEmpty()) << "the first start left its preferences";
        state::ProviderContainer container;
        kelmor::testing::wire(container, {.ardenta = kelmor::testing::addressOf(service),
                                          .secureStore = std::make_shared<secure_storage::KeychainSecureStore>(),
                                          .preferences = kelmor::testing::openPreferences(prefsFile)});
        ASSERT_TRUE(runTask(container.get(authManagerNotifierProvider).login(u"sokolova.av"_s, u"kelmor-demo"_s, true)));
    }

    QProcess program;
    ASSERT_TRUE(start(program));

    QByteArray seen;
    EXPECT_TRUE(waitForLine(program, seen, "shell shown")) << seen.toStdString();
    EXPECT_TRUE(waitForLine(program, seen, "state authenticated")) << "the session was restored: " << seen.toStdString();
    EXPECT_FALSE(seen.contains("login shown")) << seen.toStdString();
    EXPECT_GE(service.requestCount(), 1u);

    EXPECT_TRUE(stop(program));
}
