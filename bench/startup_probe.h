#pragma once

// Watches the first window of the process from inside it: the steady-clock time of the
// first frame swapped and, when asked, of the first frame in which an item named
// "loginScreen" is visible. Prints "first_frame <ns>" and "login <ns>" on stdout and
// ends the process at once (no teardown is measured). On Linux it also prints
// "objects <n>", the shared objects mapped when the first frame was swapped.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QSet>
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

    void onFrame()
    {
        const long long now = steadyNowNs();
        if (!m_firstFrame) {
            m_firstFrame = now;
            std::printf("first_frame %lld\nobjects %d\n", now, mappedObjects());
        }
        if (m_waitForLogin) {
            auto *login = m_window->contentItem()->findChild<QQuickItem *>(QStringLiteral("loginScreen"));
            if (!login || !drawn(login))
                return;
            std::printf("login %lld\n", now);
        }
        std::fflush(stdout);
        std::_Exit(0);
    }

    bool m_waitForLogin;
    QQuickWindow *m_window = nullptr;
    long long m_firstFrame = 0;
};

// Call once the application object exists.
inline void installStartupProbe(bool waitForLogin)
{
    QCoreApplication::instance()->installEventFilter(new StartupProbe(waitForLogin));
}

} // namespace kelmor::bench
