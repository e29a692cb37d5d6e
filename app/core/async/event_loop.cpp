/*
 * Queues functions on the QCoreApplication object, so they run in its thread whichever thread
 * posts.
 */
#include "core/async/event_loop.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kelmor::async {

void post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace kelmor::async
