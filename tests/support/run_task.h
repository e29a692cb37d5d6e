#pragma once

#include <QCoro/QCoroTask>

#include <utility>

namespace kelmor::testing {

// Runs the event loop until the task is done and hands back its result (or rethrows).
// Under a FakeScheduler, time moves on whenever the loop goes idle.
template <typename T>
T runTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Runs the event loop until everything posted so far (and what that posts) is done.
void drainEvents();

} // namespace kelmor::testing
