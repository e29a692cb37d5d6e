// The kelmor-sandbox program as the run command uses it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 20000; // a bound for a stuck program, not an expectation

// The rows stand in the order in which the program prints its services, because output lines are
// matched to rows by index.
struct ExpectedService {
    const char *name;
    const char *host;
};
constexpr ExpectedService kExpectedServices[] = {
    {"ardenta", "127.0.0.2"}, {"dmr", "127.0.0.3"},  {"moodle", "127.0.0.4"},
    {"weather", "127.0.0.5"}, {"docs", "127.0.0.6"}, {"oauth", "127.0.0.7"},
    {"dmrIdentity", "127.0.0.8"}, {"dmrWeb", "127.0.0.9"},
};

TEST(SandboxProgram, ServesUntilTerminatedAndDescribesItsServices)
{
    const QString binDir = qEnvironmentVariable("KELMOR_BIN_DIR");
    // An empty value would make the path "/kelmor-sandbox" at the root of the file system, so the
    // test stops here with a clear message.
    ASSERT_FALSE(binDir.isEmpty()) << "KELMOR_BIN_DIR is not set";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString endpoints = dir.filePath(QStringLiteral("endpoints.json"));

    QProcess program;
    // Standard output is compared line by line, so error text must not mix into it. Standard error
    // is kept for the failure messages.
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(binDir + QStringLiteral("/kelmor-sandbox"),
                  {QStringLiteral("--endpoints"), endpoints});
    ASSERT_TRUE(program.waitForStarted(kWaitMs)) << program.errorString().toStdString();

    // The file appears once every service listens; it is written in one piece.
    const QDeadlineTimer deadline(kWaitMs);
    // Ends when the file is there, the time is up or the program has exited. The short
    // waitForReadyRead also lets QProcess notice an exit, as no event loop runs here.
    while (!QFile::exists(endpoints) && !deadline.hasExpired()
           && program.state() == QProcess::Running)
        program.waitForReadyRead(20);
    ASSERT_TRUE(QFile::exists(endpoints)) << program.readAllStandardError().toStdString();

    QFile file(endpoints);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto written = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    file.close();
    ASSERT_TRUE(written.is_object());
    // Three more keys name the bases the document and sign-in fakes also serve.
    ASSERT_EQ(written.size(), std::size(kExpectedServices) + 3);
    // The two defaults differ on purpose: if both keys were missing, "" against "-" would still
    // fail instead of comparing equal.
    EXPECT_EQ(written.value("drive", ""), written.value("docs", "-"));
    EXPECT_EQ(written.value("docsWeb", ""), written.value("docs", "-"));
    EXPECT_EQ(written.value("oauthToken", ""), written.value("oauth", "-"));

    // One "name url" line per service, in the same order.
    QByteArray out = program.readAllStandardOutput();
    // Output may come in pieces, so reading goes on until there are eight line ends. The time left
    // is what remains of the deadline already used for the file.
    while (out.count('\n') < qsizetype(std::size(kExpectedServices)) && !deadline.hasExpired()
           && program.waitForReadyRead(deadline.remainingTime()))
        out += program.readAllStandardOutput();
    // Without trimmed() the final line end would give an extra empty element and the count would
    // be nine.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(std::size(kExpectedServices))) << out.toStdString();

    for (std::size_t i = 0; i < std::size(kExpectedServices); ++i) {
        const ExpectedService &expected = kExpectedServices[i];
        SCOPED_TRACE(expected.name);
        ASSERT_TRUE(written.contains(expected.name));
        const std::string url = written[expected.name].get<std::string>();
        const std::string prefix = std::string("http://") + expected.host + ":";
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The port after it is left open.
        ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
        EXPECT_EQ(lines[qsizetype(i)].toStdString(), std::string(expected.name) + " " + url);

        httplib::Client client(url);
        client.set_read_timeout(30s);
        const auto res = client.Get("/__health");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(nlohmann::json::parse(res->body, nullptr, false), nlohmann::json({{"status", "ok"}}));
    }

    program.terminate(); // SIGTERM
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    // A process killed by the signal itself would report CrashExit, so this shows that the program
    // caught SIGTERM and left on its own.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    // The endpoints file is removed on the way out, so its presence stands for a running sandbox.
    EXPECT_FALSE(QFile::exists(endpoints));
}

TEST(SandboxProgram, RefusesUnknownArguments)
{
    QProcess program;
    program.start(qEnvironmentVariable("KELMOR_BIN_DIR") + QStringLiteral("/kelmor-sandbox"),
                  {QStringLiteral("--bogus")});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    // A wrong argument ends the program by itself with code 2, and the message on standard error
    // names the argument.
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_TRUE(program.readAllStandardError().contains("--bogus"));
}

} // namespace
