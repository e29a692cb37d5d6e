#pragma once

#include "core/async/event_loop.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace kelmor::async {

// A one-shot result that any number of coroutines can co_await. Completing it resumes
// every waiter from the event loop (never inside the completer's stack); waiters that
// arrive later get the stored result at once. Copies share one state.
template <typename T>
class Deferred {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    Deferred()
        : m_state(std::make_shared<State>())
    {
    }

    bool isDone() const { return m_state->done; }
    bool hasError() const { return m_state->done && m_state->error != nullptr; }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    void complete(U value)
    {
        if (m_state->done)
            return;
        m_state->value.emplace(std::move(value));
        finish();
    }

    template <typename U = T>
        requires std::is_void_v<U>
    void complete()
    {
        if (m_state->done)
            return;
        m_state->value.emplace();
        finish();
    }

    void fail(std::exception_ptr error)
    {
        if (m_state->done)
            return;
        m_state->error = std::move(error);
        finish();
    }

    // The stored value; only valid once done without error.
    const Stored &peek() const { return *m_state->value; }

    auto operator co_await() const noexcept
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            T await_resume()
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return *state->value; // each waiter gets its own copy
            }
        };
        return Awaiter{m_state};
    }

private:
    void finish()
    {
        m_state->done = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        for (auto h : waiters)
            post([h, keep = m_state]() { h.resume(); });
    }

    std::shared_ptr<State> m_state;
};

} // namespace kelmor::async
