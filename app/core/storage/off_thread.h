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
    co_return co_await QtConcurrent::run(std::move(work));
}

} // namespace kelmor::storage
