#pragma once

#include "core/async/deferred.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>

namespace kelmor::async {

// A running task whose result every caller can join. The result is kept (copied to
// each joiner), so joining after the task has finished still yields it.
template <typename T>
class SharedTask {
public:
    SharedTask() = default;

    static SharedTask start(QCoro::Task<T> task)
    {
        SharedTask shared;
        drive(shared.m_result, std::move(task));
        return shared;
    }

    bool isDone() const { return m_result.isDone(); }

    auto operator co_await() const noexcept { return m_result.operator co_await(); }

    // A task of its own for one joiner (useful where a QCoro::Task is expected).
    QCoro::Task<T> join() const { return joinImpl(m_result); }

private:
    static QCoro::Task<> drive(Deferred<T> result, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.complete();
            } else {
                result.complete(co_await std::move(task));
            }
        } catch (...) {
            result.fail(std::current_exception());
        }
    }

    static QCoro::Task<T> joinImpl(Deferred<T> result) { co_return co_await result; }

    Deferred<T> m_result;
};

// Identical work running at the same time is done once: callers with the same key
// join the running task; a finished task is forgotten, so the next call starts anew.
template <typename Key, typename T>
class InFlight {
public:
    using Factory = std::function<QCoro::Task<T>()>;

    SharedTask<T> join(const Key &key, const Factory &factory)
    {
        auto it = m_running->find(key);
        if (it != m_running->end() && !it->second.isDone())
            return it->second;
        SharedTask<T> task = SharedTask<T>::start(factory());
        if (task.isDone())
            return task; // finished without waiting: nothing to share
        (*m_running)[key] = task;
        forgetWhenDone(std::weak_ptr<Map>(m_running), key, task);
        return task;
    }

    bool isRunning(const Key &key) const
    {
        auto it = m_running->find(key);
        return it != m_running->end() && !it->second.isDone();
    }

private:
    using Map = std::map<Key, SharedTask<T>>;

    static QCoro::Task<> forgetWhenDone(std::weak_ptr<Map> running, Key key, SharedTask<T> task)
    {
        try {
            co_await task;
        } catch (...) {
        }
        if (auto map = running.lock()) {
            auto it = map->find(key);
            if (it != map->end() && it->second.isDone())
                map->erase(it);
        }
    }

    std::shared_ptr<Map> m_running = std::make_shared<Map>();
};

} // namespace kelmor::async
