#pragma once

// Answers of one route of a fake that wait until the test lets them through.

#include "sandbox/fake_service.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace kelmor::testing {

class HeldAnswers {
public:
    // Every request to `pattern` waits; `answer` then replies.
    HeldAnswers(sandbox::FakeService &service, const std::string &pattern, sandbox::FakeService::Handler answer)
    {
        std::shared_ptr<State> state = m_state;
        service.route("GET", pattern, [state, answer](const httplib::Request &req, httplib::Response &res) {
            {
                std::unique_lock lock(state->mutex);
                state->changed.wait(lock, [&]() { return state->open; });
            }
            answer(req, res);
        });
    }
    ~HeldAnswers() { release(); }

    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace kelmor::testing
