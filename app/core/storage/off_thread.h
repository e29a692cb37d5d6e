#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>

namespace kelmor::storage {

// Runs blocking work (hashing, copying, waiting for a file lock) on the thread pool and
// resumes the caller on its own thread with the plain value the work returned.
template <typename F>
QCoro::Task<std::invoke_result_t<F &>> runOffThread(F work)
{
    // The awaited future is a named local: temporaries inside a co_await expression are
    // not safe with every compiler we build with.
    QFuture<std::invoke_result_t<F &>> future = QtConcurrent::run(std::move(work));
    auto result = co_await future;
    co_return result;
}

} // namespace kelmor::storage
