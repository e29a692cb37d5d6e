#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelmor::testing {

namespace detail {
template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct TaskOutcome {
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    bool done = false;
};

// Takes its state by pointer: runTask() blocks until this coroutine has finished.
template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, TaskOutcome<T> *outcome, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    loop->quit();
}
} // namespace detail

// Runs the event loop until the task is done and hands back its result (or rethrows).
// Under a FakeScheduler, time moves on whenever the loop goes idle.
//
// Not QCoro::waitFor: in QCoro 0.8 that needs a default-constructible result (our
// Result<T> is not) and never returns when the task throws.
template <typename T>
T runTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    detail::TaskOutcome<T> outcome;
    QCoro::Task<> runner = detail::runInto(std::move(task), &outcome, &loop);
    if (!outcome.done)
        loop.exec();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

// Runs the event loop until everything posted so far (and what that posts) is done.
void drainEvents();

} // namespace kelmor::testing
