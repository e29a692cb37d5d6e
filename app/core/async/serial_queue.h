#pragma once

#include "core/async/deferred.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace kelmor::async {

// Runs jobs one after another in the order they were queued. A job that fails hands its
// exception to its own caller; the queue goes on with the next job.
class SerialQueue {
public:
    SerialQueue() { m_tail.complete(); }

    template <typename T>
    QCoro::Task<T> enqueue(std::function<QCoro::Task<T>()> job)
    {
        Deferred<void> previous = m_tail;
        Deferred<void> mine;
        m_tail = mine;
        ++*m_counter;
        return run<T>(previous, mine, std::move(job), m_counter);
    }

    // Number of jobs queued or running.
    int pending() const { return *m_counter; }

private:
    template <typename T>
    static QCoro::Task<T> run(Deferred<void> previous, Deferred<void> mine,
                              std::function<QCoro::Task<T>()> job, std::shared_ptr<int> counter)
    {
        try {
            co_await previous;
        } catch (...) {
        }
        struct Done {
            Deferred<void> &d;
            std::shared_ptr<int> &c;
            ~Done()
            {
                --*c;
                d.complete();
            }
        } done{mine, counter};
        if constexpr (std::is_void_v<T>)
            co_await job();
        else
            co_return co_await job();
    }

    Deferred<void> m_tail;
    std::shared_ptr<int> m_counter = std::make_shared<int>(0);
};

} // namespace kelmor::async
