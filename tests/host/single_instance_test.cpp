// One running instance per user: the guard, the activation endpoint and real second
// starts of the program against a first instance (this test process or the program).

#include "host_window.h"
#include "linked_module.h"
#include "platform/instance.h"
#include "platform/names.h"
#include "platform/posix/activation_server.h"
#include "platform/posix/runtime_paths.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelmor::host;

namespace {

// Identity the forked child in tryAsAnotherUser() takes on. It must own nothing in the runtime
// directory, or the refusals would prove nothing.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// The activation limit of a second start that must give up (nobody ever answers it).
// Every other second start keeps the program's own limit.
constexpr int kShortLimitMs = 300;

// What one run of the program left behind. The defaults describe a failure, so a run that never
// ended cannot pass for a success.
struct Outcome {
    // True only after a normal exit: a crash, a failed start and a timeout all leave it false. The
    // exit code means something only when this is set.
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits for the program with this process's event loop running, so that a first
// instance living in this process can answer it.
Outcome waitFor(QProcess &process)
{
    // A process that has already ended emits finished() no more, and the loop would then sit out
    // its whole 60 seconds.
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // A failed start emits errorOccurred() but not finished(), so both signals must end the
        // loop.
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Outcome outcome;
    // A program that could not be started is also NotRunning and reports NormalExit, hence the
    // separate check for FailedToStart.
    outcome.finished = process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart
        && process.exitStatus() == QProcess::NormalExit;
    outcome.exitCode = process.exitCode();
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

// The same for work on another thread: this thread's event loop keeps running, so a server living
// here can answer that work. No timer ends the wait, so the task must have a limit of its own.
template <typename T>
T waitFor(QFuture<T> future)
{
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    // Connected before setFuture(), so that the signal of a quickly finished future is not missed.
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

// Declared ahead because the fixture calls it; the default limit stands here, as a default
// argument may be given only once.
bool sendRaw(const QString &path, const QByteArray &message, int boundMs = 10000);

// Gives each test runtime and configuration directories of its own. Guards and servers made in
// this process find the runtime directory through the environment, and started programs are handed
// both, so no test meets a real running instance.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid() && m_config.isValid());
        setRuntimePermissions(0700);
        m_previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    }

    void TearDown() override
    {
        // A test may have opened the directory to others.
        setRuntimePermissions(0700);
        qputenv("XDG_RUNTIME_DIR", m_previousRuntime);
    }

    // ASSERT_EQ leaves only this helper when chmod fails; the test is marked as failed, but its
    // next lines still run.
    void setRuntimePermissions(mode_t mode) const
    {
        ASSERT_EQ(::chmod(m_runtime.path().toLocal8Bit().constData(), mode), 0);
    }

    // Must stay equal to the endpoint ActivationServer chooses; EndpointAcceptsOnlyTheExactMessage
    // compares the two.
    QString socketPath() const { return m_runtime.filePath(QStringLiteral("kelmor.socket")); }

    void startKelmor(QProcess &process, const QStringList &arguments, std::optional<int> activationLimitMs = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        // Removed first, so that a value inherited from the caller's environment cannot stand in
        // for the program's own limit when none is given.
        env.remove(QStringLiteral("KELMOR_ACTIVATION_TIME_LIMIT_MS"));
        if (activationLimitMs)
            env.insert(QStringLiteral("KELMOR_ACTIVATION_TIME_LIMIT_MS"), QString::number(*activationLimitMs));
        // The tests expect both output streams to be empty.
        env.remove(QStringLiteral("KELMOR_LOG"));
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("KELMOR_BIN_DIR") + QStringLiteral("/kelmor"), arguments);
    }

    Outcome runKelmor(const QStringList &arguments, std::optional<int> activationLimitMs = {}) const
    {
        QProcess process;
        startKelmor(process, arguments, activationLimitMs);
        return waitFor(process);
    }

    // Waits until `program` listens on the activation endpoint and answers there: its
    // event loop runs, so a second start is answered as soon as it asks. False when the
    // program ended first.
    bool waitUntilAnswering(QProcess &program) const
    {
        // Watching starts before the first look for the socket, so a socket created in between
        // still wakes the loop.
        QFileSystemWatcher runtime({m_runtime.path()});
        QEventLoop loop;
        QObject::connect(&runtime, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
        QObject::connect(&program, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // Any change in the directory ends the loop, for instance the lock file appearing, so the
        // socket is looked for again each time.
        while (!QFile::exists(socketPath()) && program.state() == QProcess::Running)
            loop.exec();
        // The socket file alone shows only that the name is bound. An acknowledged message proves
        // that the program's event loop runs; the program takes it as a real activation.
        return program.state() == QProcess::Running && QFile::exists(socketPath())
            && sendRaw(socketPath(), QByteArray(platform::posix::kActivationMessage), 60000);
    }

    QTemporaryDir m_runtime;
    QTemporaryDir m_config;
    QByteArray m_previousRuntime;
};

// A connection that says `message` and reports whether the other side acknowledged
// within `boundMs`.
bool sendRaw(const QString &path, const QByteArray &message, int boundMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    // The kernel completes a local connection from the listen queue, so this works even when the
    // server lives in this very thread. The reply does need the server's event loop, hence the
    // loop below.
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(message);
    socket.flush();
    QEventLoop loop;
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, &QEventLoop::quit);
    // A server that refuses by closing ends the wait early instead of using up the limit.
    QObject::connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    // If the reply or the disconnection is already here, its signal may not come again.
    if (socket.state() == QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
        loop.exec();
    // A closed connection and a timeout both leave nothing to read and so count as no
    // acknowledgement.
    return socket.readAll() == "1";
}

// What another local user achieves against this user's guard and endpoint, as the
// exit code of a forked child that drops to that user (plain system calls only).
enum AnotherUser { Activated = 0, Refused = 1, CannotConnect = 2, CannotBecomeThatUser = 3, TookTheLock = 4 };

// Returns the child's pid to the parent, and in the child never returns: each path ends in
// _exit(), which skips the exit handlers and destructors inherited from the test process.
pid_t tryAsAnotherUser(const std::string &lockPath, const std::string &socketPath)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // The user comes last: once it is no longer root, the process may not change its groups any
    // more.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)
        ::_exit(CannotBecomeThatUser);
    // Opening for reading counts as well, since a lock such as flock() can be taken through a
    // read-only descriptor.
    if (::open(lockPath.c_str(), O_RDWR) >= 0 || ::open(lockPath.c_str(), O_RDONLY) >= 0)
        ::_exit(TookTheLock);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and the copy stops one byte short of the array, so the path always
    // ends with a NUL.
    std::memcpy(address.sun_path, socketPath.c_str(), std::min(socketPath.size() + 1, sizeof address.sun_path - 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        ::_exit(CannotConnect);
    const char message[] = "KelmorMutex\n";
    // Sends 12 bytes, without the closing NUL. MSG_NOSIGNAL turns a connection already closed by
    // the server into an error, and so into Refused; a SIGPIPE would kill the child and lose its
    // exit code.
    if (::send(fd, message, sizeof message - 1, MSG_NOSIGNAL) != ssize_t(sizeof message - 1))
        ::_exit(Refused);
    struct pollfd waiting = {fd, POLLIN, 0};
    char reply = 0;
    // When the server closes without a reply, poll() reports the descriptor but recv() returns 0,
    // which falls through to Refused.
    if (::poll(&waiting, 1, 10000) == 1 && ::recv(fd, &reply, 1, 0) == 1 && reply == '1')
        ::_exit(Activated);
    ::_exit(Refused);
}

int waitForChild(pid_t child)
{
    int status = 0;
    QDeadlineTimer deadline(30000);
    // Polls instead of blocking, because the server under test lives in this thread. Without the
    // event processing below, the child would get no reply and report Refused whatever the
    // server's rule is.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // No AnotherUser value is negative, so a child that hung or was killed by a signal
            // matches no expectation.
            return -1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(SingleInstanceTest, GuardHasOneHolderAndNeedsAPrivateRuntimeDirectory)
{
    {
        platform::SingleInstanceGuard first;
        ASSERT_TRUE(first.created());
        EXPECT_FALSE(first.alreadyRunning());
        // Both guards live in one process, so the lock must conflict even there; classic fcntl()
        // record locks would not.
        platform::SingleInstanceGuard second;
        EXPECT_TRUE(second.created());
        EXPECT_TRUE(second.alreadyRunning());
        struct stat st = {};
        ASSERT_EQ(::stat(m_runtime.filePath(QStringLiteral("kelmor.lock")).toLocal8Bit().constData(), &st), 0);
        // Masks the bits of group and others: 0600 gives 0, while 0644 would give 044.
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    platform::SingleInstanceGuard again;
    EXPECT_TRUE(again.created());
    EXPECT_FALSE(again.alreadyRunning()) << "released with its holder";
}

TEST_F(SingleInstanceTest, EndpointAcceptsOnlyTheExactMessage)
{
    int activations = 0;
    // The callback runs in this thread, while its events are processed, so the tests drain events
    // before they look at the counter.
    platform::posix::ActivationServer server([&]() { ++activations; });
    ASSERT_TRUE(server.listen());
    EXPECT_EQ(server.endpoint(), socketPath());
    struct stat st = {};
    ASSERT_EQ(::stat(socketPath().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // A hidden second start returns at once without a word to the running instance.
    EXPECT_TRUE(platform::activateRunningInstance(kProductName, true, kActivationTimeLimitMs));
    kelmor::testing::drainEvents();
    EXPECT_EQ(activations, 0);

    // Wrong text, the right line with more after it, wrong case, and an empty line: none may be
    // acknowledged or counted.
    for (const QByteArray &message : {QByteArray("hello\n"), QByteArray("KelmorMutex\nmore"),
                                      QByteArray("kelmormutex\n"), QByteArray("\n")}) {
        SCOPED_TRACE(message.toStdString());
        EXPECT_FALSE(sendRaw(socketPath(), message));
        kelmor::testing::drainEvents();
        EXPECT_EQ(activations, 0);
    }

    // Run on another thread because the call waits for an answer that this thread's event loop has
    // to give.
    EXPECT_TRUE(waitFor(QtConcurrent::run(
        []() { return platform::activateRunningInstance(kProductName, false, kActivationTimeLimitMs); })));
    kelmor::testing::drainEvents();
    EXPECT_EQ(activations, 1);

    // A socket left behind by an instance that died is replaced by the next one.
    platform::posix::ActivationServer next([]() {});
    // The first server's socket file is still at this path, and binding to an existing name fails,
    // so listen() has to take the path over.
    EXPECT_TRUE(next.listen());
}

TEST_F(SingleInstanceTest, AnotherUserCanNeitherTakeTheGuardNorActivate)
{
    // Only root may switch the child to another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    platform::SingleInstanceGuard guard;
    ASSERT_TRUE(guard.created() && !guard.alreadyRunning());
    int activations = 0;
    platform::posix::ActivationServer server([&]() { ++activations; });
    ASSERT_TRUE(server.listen());

    const std::string lock = m_runtime.filePath(QStringLiteral("kelmor.lock")).toStdString();
    // The directory's mode 0700 stops the child before it reaches either file: both opens fail,
    // then connect() does.
    EXPECT_EQ(waitForChild(tryAsAnotherUser(lock, socketPath().toStdString())), CannotConnect);

    // Even with the directory, the lock file and the socket opened up, the lock stays
    // out of reach and the endpoint refuses a connection from another user.
    setRuntimePermissions(0755);
    ASSERT_EQ(::chmod(socketPath().toLocal8Bit().constData(), 0777), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    // The child can now connect, so this refusal comes from the server itself and not from file
    // permissions.
    EXPECT_EQ(waitForChild(tryAsAnotherUser(lock, socketPath().toStdString())), Refused);

    kelmor::testing::drainEvents();
    EXPECT_EQ(activations, 0);
}

TEST_F(SingleInstanceTest, SecondStartBringsTheRunningWindowToTheFront)
{
    // Held by the test in place of a first program, so that the programs started below find an
    // instance already running.
    platform::SingleInstanceGuard guard;
    ASSERT_TRUE(guard.created() && !guard.alreadyRunning());
    auto project = kelmor::testing::linkedModuleProject();
    project.entrypointArguments = {QStringLiteral("--kelmor-hide-to-tray")};
    HostWindow host(project, true);
    ASSERT_TRUE(host.createWindow(QStringLiteral("Кельмор"), QPoint(80, 40), QSize(480, 854)));
    ASSERT_TRUE(host.listenForActivation());
    kelmor::testing::drainEvents();
    // Without this the window might be invisible merely because its first frame had not come yet.
    ASSERT_TRUE(host.gate().firstFrameShown());
    EXPECT_FALSE(host.window()->isVisible()) << "started hidden";

    const Outcome hidden = runKelmor({QStringLiteral("--kelmor-hide-to-tray")});
    ASSERT_TRUE(hidden.finished);
    EXPECT_EQ(hidden.exitCode, 0);
    // The hidden start did not ask for an activation; checking the window alone would not show
    // whether it had.
    EXPECT_FALSE(host.gate().activationPending());
    EXPECT_FALSE(host.window()->isVisible());

    const Outcome second = runKelmor({});
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(host.gate().activationPending());
    EXPECT_TRUE(host.window()->isVisible());
    for (const Outcome &o : {hidden, second}) {
        EXPECT_EQ(o.out, QByteArray());
        EXPECT_EQ(o.err, QByteArray());
    }
}

TEST_F(SingleInstanceTest, NoRunningWindowWithinTheLimitGivesOne)
{
    platform::SingleInstanceGuard guard; // an instance that holds the guard but never listens
    ASSERT_TRUE(guard.created() && !guard.alreadyRunning());
    // The normal start asks, gets no answer within the limit and fails with 1. The hidden one
    // below has nothing to ask, so it ends with 0 although nobody listens.
    const Outcome normal = runKelmor({}, kShortLimitMs);
    ASSERT_TRUE(normal.finished);
    EXPECT_EQ(normal.exitCode, 1);
    const Outcome hidden = runKelmor({QStringLiteral("--kelmor-hide-to-tray")}, kShortLimitMs);
    ASSERT_TRUE(hidden.finished);
    EXPECT_EQ(hidden.exitCode, 0);
    EXPECT_EQ(normal.err + hidden.err + normal.out + hidden.out, QByteArray());
}

TEST_F(SingleInstanceTest, TwoRealProgramsShareOneInstance)
{
    QProcess first;
    startKelmor(first, {});
    ASSERT_TRUE(first.waitForStarted(30000));
    // Starting the second program earlier would be a race over which of the two becomes the first
    // instance.
    ASSERT_TRUE(waitUntilAnswering(first)) << first.readAllStandardError().toStdString();

    const Outcome second = runKelmor({});
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0);
    const Outcome hidden = runKelmor({QStringLiteral("--kelmor-hide-to-tray")});
    ASSERT_TRUE(hidden.finished);
    EXPECT_EQ(hidden.exitCode, 0);
    // Neither later start has ended the first program or taken its place.
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(pid_t(first.processId()), SIGTERM);
    // Collects the output of the first program's whole life, so the check below covers its start,
    // the activations and its shutdown.
    const Outcome end = waitFor(first);
    ASSERT_TRUE(end.finished);
    EXPECT_EQ(end.exitCode, 0);
    for (const Outcome &o : {second, hidden, end})
        EXPECT_EQ(o.out + o.err, QByteArray());
}
