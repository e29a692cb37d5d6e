#pragma once

// Watches the first window of the process from inside it: the steady-clock time of the
// first frame swapped and, when asked, of the first frame in which an item named
// "loginScreen" is visible. Prints "first_frame <ns>" and "login <ns>" on stdout and
// ends the process at once (no teardown is measured). On Linux it also prints
// "objects <n>", the shared objects mapped when the first frame was swapped.
//
// With KELMOR_BENCH_RSS_AFTER_MS=<ms> in the environment the process stays that long
// after its first frame (the login, when waited for, is still reported when drawn) and
// then prints "rss <kB>", its resident set, before it ends.
//
// With KELMOR_BENCH_SIGN_IN=<login>:<password> as well, the probe signs in on the login
// screen once it is drawn (not remembered), prints "shell <ns>" at the first frame that
// shows the signed-in shell, and takes the resident set that long after the shell instead.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kelmor::bench {

inline long long steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class StartupProbe : public QObject {
public:
    explicit StartupProbe(bool waitForLogin)
        : m_waitForLogin(waitForLogin)
        , m_rssAfterMs(qEnvironmentVariableIntValue("KELMOR_BENCH_RSS_AFTER_MS"))
        , m_signIn(qEnvironmentVariable("KELMOR_BENCH_SIGN_IN"))
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_window) {
            if (auto *window = qobject_cast<QQuickWindow *>(watched)) {
                m_window = window;
                connect(window, &QQuickWindow::frameSwapped, this, [this]() { onFrame(); }, Qt::DirectConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static int mappedObjects()
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return 0;
        QSet<QByteArray> objects;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const int path = line.indexOf('/');
            if (path >= 0 && line.indexOf(".so", path) > 0)
                objects.insert(line.mid(path));
        }
        return int(objects.size());
    }

    static long long residentKb()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return 0;
    }

    static void finish()
    {
        std::fflush(stdout);
        std::_Exit(0);
    }

    // In the window (a page built ahead of its push is not), visible and not faded out.
    bool drawn(QQuickItem *item) const
    {
        if (item->window() != m_window || !item->isVisible())
            return false;
        for (QQuickItem *at = item; at; at = at->parentItem()) {
            if (at->opacity() <= 0)
                return false;
        }
        return true;
    }

    void takeResidentSetLater() const
    {
        QTimer::singleShot(m_rssAfterMs, qApp, []() {
            std::printf("rss %lld\n", residentKb());
            finish();
        });
    }

    // Signs in on the login screen as a person would press "Войти", without remembering.
    void signIn(QQuickItem *login)
    {
        QMetaObject::invokeMethod(
            this,
            [login = QPointer<QQuickItem>(login), signIn = m_signIn]() {
                QObject *controller = login ? login->property("controller").value<QObject *>() : nullptr;
                const qsizetype colon = signIn.indexOf(u':');
                if (!controller || colon < 0) {
                    std::fprintf(stderr, "startup probe: cannot sign in\n");
                    finish();
                    return;
                }
                controller->setProperty("remember", false);
                QMetaObject::invokeMethod(controller, "submit", Q_ARG(QString, signIn.left(colon)),
                                          Q_ARG(QString, signIn.mid(colon + 1)));
            },
            Qt::QueuedConnection);
    }

    void onFrame()
    {
        const long long now = steadyNowNs();
        if (!m_firstFrame) {
            m_firstFrame = now;
            std::printf("first_frame %lld\nobjects %d\n", now, mappedObjects());
            if (m_rssAfterMs > 0 && m_signIn.isEmpty())
                takeResidentSetLater();
        }
        if (m_waitForLogin && !m_loginSeen) {
            auto *login = m_window->contentItem()->findChild<QQuickItem *>(QStringLiteral("loginScreen"));
            if (!login || !drawn(login))
                return;
            m_loginSeen = true;
            std::printf("login %lld\n", now);
            if (!m_signIn.isEmpty())
                signIn(login);
        }
        if (!m_signIn.isEmpty()) {
            if (m_shellSeen)
                return;
            auto *shell = m_window->contentItem()->findChild<QQuickItem *>(QStringLiteral("navShell"));
            if (!shell || !drawn(shell))
                return;
            m_shellSeen = true;
            std::printf("shell %lld\n", now);
            std::fflush(stdout);
            takeResidentSetLater();
            return;
        }
        if (m_rssAfterMs > 0) {
            std::fflush(stdout);
            return;
        }
        finish();
    }

    bool m_waitForLogin;
    int m_rssAfterMs;
    QString m_signIn;
    bool m_loginSeen = false;
    bool m_shellSeen = false;
    QQuickWindow *m_window = nullptr;
    long long m_firstFrame = 0;
};

// Call once the application object exists.
inline void installStartupProbe(bool waitForLogin)
{
    QCoreApplication::instance()->installEventFilter(new StartupProbe(waitForLogin));
}

} // namespace kelmor::bench
