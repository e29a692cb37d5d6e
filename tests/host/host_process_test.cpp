// Runs the real program offscreen, as a user would start it.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

// True once the process has installed its SIGTERM handler (Linux /proc status).
bool catchesSigterm(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return mask & (quint64(1) << (SIGTERM - 1));
        }
    }
    return false;
}

} // namespace

TEST(HostProcessTest, StartsOffscreenPrintsNothingAndExitsCleanlyOnClose)
{
    const QString bin = qEnvironmentVariable("KELMOR_BIN_DIR");
    ASSERT_FALSE(bin.isEmpty());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The program keeps its data, settings and autostart entry in a home of its own.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(name));
    env.remove(QStringLiteral("KELMOR_LOG"));
    process.setProcessEnvironment(env);
    process.start(bin + QStringLiteral("/kelmor"), {});
    ASSERT_TRUE(process.waitForStarted(30000));

    // Wait (bounded) until the program listens for termination, then ask it to close.
    QDeadlineTimer deadline(60000);
    while (!catchesSigterm(process.processId()) && !deadline.hasExpired()
           && process.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
    EXPECT_EQ(process.readAllStandardError(), QByteArray());
}
