#pragma once

#include <functional>

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelmor::testing {

namespace detail {
template <typename T>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool done = false;
};

// Runs the task to its end, keeps its outcome and, when given, quits `loop`.
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome, QEventLoop *loop)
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
    if (loop)
        loop->quit();
}
} // namespace detail

// Runs the event loop until the task is done and hands back its result (or rethrows
// its exception). Under a FakeScheduler, time moves on whenever the loop goes idle.
template <typename T>
T runTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    auto outcome = std::make_shared<detail::Outcome<T>>();
    detail::drive(std::move(task), outcome, &loop);
    if (!outcome->done)
        loop.exec();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// Runs the event loop until everything posted so far (and what that posts) is done.
void drainEvents();

// Runs the event loop until `done` holds, for work that finishes on another thread or a
// socket (a store opening on a worker, a reply from a fake server). Gives up after a
// generous bound and returns whether `done` held.
bool runUntil(const std::function<bool()> &done);

// Runs the event loop until every task started without waiting has ended, so none of a
// finished test's jobs writes into the next test's directories; a task still running
// after runUntil's bound fails the test with its label.
void awaitDetachedTasks();

// A task started at once whose outcome is kept, for a test that acts while it runs.
template <typename T>
class StartedTask {
public:
    explicit StartedTask(QCoro::Task<T> task)
        : m_outcome(std::make_shared<detail::Outcome<T>>())
    {
        detail::drive(std::move(task), m_outcome, nullptr);
    }

    bool isDone() const { return m_outcome->done; }

    // Runs the event loop until the task is done (within runUntil's bound) and hands back
    // its result, or rethrows its exception.
    T result()
    {
        const auto outcome = m_outcome;
        if (!runUntil([outcome]() { return outcome->done; }))
            throw std::runtime_error("the task did not finish");
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*outcome->value);
    }

private:
    std::shared_ptr<detail::Outcome<T>> m_outcome;
};

} // namespace kelmor::testing
