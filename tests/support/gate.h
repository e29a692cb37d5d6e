#pragma once

#include "core/async/deferred.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kelmor::testing {

// Holds an operation in flight while the test keeps it shut. Copies share one gate.
class Gate {
public:
    void close() { m_state->shut.emplace(); }
    void open()
    {
        if (m_state->shut)
            m_state->shut->complete();
        m_state->shut.reset();
    }
    // How many times something has come to the gate.
    int arrivals() const { return m_state->arrivals; }

    // Completes at once while open, otherwise once the gate opens.
    QCoro::Task<> pass() const { return pass(m_state); }

private:
    struct State {
        std::optional<async::Deferred<void>> shut;
        int arrivals = 0;
    };

    static QCoro::Task<> pass(std::shared_ptr<State> state)
    {
        ++state->arrivals;
        if (state->shut) {
            const async::Deferred<void> waiting = *state->shut;
            co_await waiting;
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace kelmor::testing
