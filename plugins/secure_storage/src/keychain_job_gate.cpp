#include "keychain_job_gate.h"

#include <kelmor/engine/log_categories.h>

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kelmor::secure_storage::detail {

struct KeychainJobGate::Request {
    QPointer<QKeychain::Job> job;
    QPointer<QTimer> limit;
    std::function<void(JobOutcome)> settle; // empty once settled
    bool started = false;
};

namespace {

JobOutcome outcomeOf(QKeychain::Job *job)
{
    JobOutcome outcome;
    switch (job->error()) {
    case QKeychain::NoError:
        outcome.kind = JobOutcome::Kind::Done;
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
            outcome.text = read->textData();
        break;
    case QKeychain::EntryNotFound:
        outcome.kind = JobOutcome::Kind::NotFound;
        break;
    default:
        outcome.kind = JobOutcome::Kind::Failed;
        outcome.message = job->errorString();
        if (outcome.message.isEmpty())
            outcome.message = QStringLiteral("error %1").arg(int(job->error()));
        break;
    }
    return outcome;
}

} // namespace

KeychainJobGate *KeychainJobGate::instance()
{
    static QPointer<KeychainJobGate> gate;
    if (!gate)
        gate = new KeychainJobGate(QCoreApplication::instance());
    return gate;
}

KeychainJobGate::KeychainJobGate(QObject *parent)
    : QObject(parent)
{
}

void KeychainJobGate::submit(QKeychain::Job *job, std::chrono::milliseconds limit,
                             std::function<void(JobOutcome)> settle)
{
    job->setParent(this);
    job->setAutoDelete(false);
    // Never store anything in plain files when the keychain is missing.
    job->setInsecureFallback(false);

    auto request = std::make_shared<Request>();
    request->job = job;
    request->settle = std::move(settle);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, request] { onTimeLimit(request); });
    request->limit = timer;
    timer->start(limit);

    m_waiting.push_back(std::move(request));
    startNext();
}

void KeychainJobGate::startNext()
{
    if (m_running || m_waiting.empty())
        return;
    m_running = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_running->started = true;
    auto request = m_running;
    connect(request->job, &QKeychain::Job::finished, this, [this, request] { onFinished(request); });
    // start() queues the job: its answer never arrives inside this call.
    request->job->start();
}

void KeychainJobGate::onFinished(std::shared_ptr<Request> request)
{
    const JobOutcome outcome = outcomeOf(request->job);
    request->job->disconnect(this);
    request->job->deleteLater();
    if (m_running == request)
        m_running.reset();

    auto settle = std::exchange(request->settle, nullptr);
    if (request->limit)
        request->limit->deleteLater();
    // The next job may start before the waiter resumes; the waiter may itself submit more.
    startNext();
    if (settle)
        settle(outcome);
}

void KeychainJobGate::onTimeLimit(std::shared_ptr<Request> request)
{
    auto settle = std::exchange(request->settle, nullptr);
    if (!settle)
        return;
    if (request->limit)
        request->limit->deleteLater();
    if (!request->started) {
        // Still waiting its turn: drop it unstarted, so it can never take effect.
        m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), request), m_waiting.end());
        delete request->job;
    }
    // A started job stays m_running until it answers; onFinished then swallows the answer.
    qCWarning(lcSecureStorage) << "a keychain job did not answer in time";
    JobOutcome outcome;
    outcome.kind = JobOutcome::Kind::TimedOut;
    settle(std::move(outcome));
}

} // namespace kelmor::secure_storage::detail
