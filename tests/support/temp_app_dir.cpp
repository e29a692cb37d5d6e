/*
 * Holds the file access of a temporary application directory and the event loop helpers by which
 * tests wait for work. runUntil drains the queue, asks its condition and lets the loop run again
 * until the condition holds or time is up; awaitDetachedTasks waits through it.
 */
#include "support/temp_app_dir.h"

#include "support/run_task.h"

#include "core/async/fire_and_forget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

namespace kelmor::testing {

TempAppDir::TempAppDir() = default;

bool TempAppDir::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString target = filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

QByteArray TempAppDir::readFile(const QString &relative) const
{
    QFile file(filePath(relative));
    // A file that cannot be opened gives the same result as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void drainEvents()
{
    // The fixed count ends the drain even when handlers keep posting new events.
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Asks for deferred deletions by name, as processEvents may leave them in the queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool runUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer bound(std::chrono::seconds(30));
    while (!bound.hasExpired()) {
        drainEvents();
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 25);
    }
    // Asked once more, so work that ended during the last wait still counts.
    return done();
}

void awaitDetachedTasks()
{
    if (!runUntil([]() { return async::runningDetachedTasks().isEmpty(); }))
        ADD_FAILURE() << "tasks still running: " << async::runningDetachedTasks().join(QStringLiteral(", ")).toStdString();
}

} // namespace kelmor::testing
