#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>

class QTimer;

namespace QKeychain {
class Job;
}

namespace kelmor::secure_storage::detail {

// What became of one keychain job.
struct JobOutcome {
    enum class Kind {
        Done,     // the keychain did it; `text` holds what a read found
        NotFound, // the keychain has no such entry
        Failed,   // the keychain answered with an error (`message`)
        TimedOut, // no answer within the time limit
    };
    Kind kind = Kind::Failed;
    QString text;
    QString message;
};

// Hands QtKeychain one job at a time, for the whole process, each under a time limit
// counted from submission.
//
// QtKeychain runs its jobs one after another, and a started job cannot be taken back: its
// backend holds a raw pointer to it until it answers. So a job whose limit passes while it
// is still waiting here is dropped without ever starting (it can have no late effect), and
// one that already started is left to finish; its late answer is swallowed, and the next
// job starts only after it, as QtKeychain would do anyway.
class KeychainJobGate final : public QObject {
    Q_OBJECT
public:
    // The process-wide gate (created on first use, a child of the application object).
    static KeychainJobGate *instance();

    // Takes ownership of `job` (not yet started) and calls `settle` exactly once, later
    // and never from inside submit(), with the outcome. Nothing is settled once the gate
    // is gone (the application is shutting down).
    void submit(QKeychain::Job *job, std::chrono::milliseconds limit,
                std::function<void(JobOutcome)> settle);

private:
    struct Request;

    explicit KeychainJobGate(QObject *parent);
    void startNext();
    void onFinished(std::shared_ptr<Request> request);
    void onTimeLimit(std::shared_ptr<Request> request);

    std::deque<std::shared_ptr<Request>> m_waiting;
    std::shared_ptr<Request> m_running;
};

// co_await JobCall(job, limit): submits `job` to the gate and resumes with its outcome.
class JobCall {
public:
    JobCall(QKeychain::Job *job, std::chrono::milliseconds limit)
        : m_job(job)
        , m_limit(limit)
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        KeychainJobGate::instance()->submit(m_job, m_limit, [this, waiter](JobOutcome outcome) {
            m_outcome = std::move(outcome);
            waiter.resume();
        });
    }
    JobOutcome await_resume() { return std::move(m_outcome); }

private:
    QKeychain::Job *m_job;
    std::chrono::milliseconds m_limit;
    JobOutcome m_outcome;
};

} // namespace kelmor::secure_storage::detail
