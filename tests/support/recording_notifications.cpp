/*
 * Stands in for a notification facility by keeping requests in public fields. A successful
 * initialize() stores the settings and tap handler and sets the flag that the other operations
 * check first; until then they fail. Failures set by a test are returned as ordinary results.
 */
#include "support/recording_notifications.h"

namespace kelmor::testing {

namespace {
template <typename T = std::monostate>
using NotificationOutcome = engine::NotificationResult<T>;

engine::NotificationError notInitialized()
{
    return engine::NotificationError{QStringLiteral("the facility is not initialised")};
}
} // namespace

void RecordingNotificationFacility::holdInitialize()
{
    m_gate.emplace();
}

void RecordingNotificationFacility::releaseInitialize()
{
    if (m_gate)
        m_gate->complete();
    // Dropped once completed, so later initialize() calls run straight through; a release without
    // a hold does nothing.
    m_gate.reset();
}

void RecordingNotificationFacility::tap(const std::optional<QString> &payload) const
{
    // Does nothing until an initialize() has succeeded and stored a handler.
    if (m_onTap)
        m_onTap(payload);
}

QCoro::Task<NotificationOutcome<>> RecordingNotificationFacility::initialize(engine::NotificationSettings given, TapHandler onTap)
{
    ++initializeCalls;
    if (m_gate) {
        // A copy of its own, because releaseInitialize() resets the member while callers may still
        // be waiting.
        const async::Deferred<void> gate = *m_gate;
        co_await gate;
    }
    // Read after the wait, so a test can set the failure while callers are held. A failed call
    // leaves the earlier settings, handler and flag untouched.
    if (m_initializeFailure)
        co_return NotificationOutcome<>::fail(engine::NotificationError{*m_initializeFailure});
    settings = std::move(given);
    m_onTap = std::move(onTap);
    initialized = true;
    co_return NotificationOutcome<>::ok();
}

QCoro::Task<NotificationOutcome<std::optional<engine::NotificationLaunchDetails>>> RecordingNotificationFacility::launchDetails()
{
    using Out = NotificationOutcome<std::optional<engine::NotificationLaunchDetails>>;
    ++launchDetailsCalls;
    if (!initialized)
        co_return Out::fail(notInitialized());
    if (m_launchFailure)
        co_return Out::fail(engine::NotificationError{*m_launchFailure});
    co_return Out::ok(m_launch);
}

QCoro::Task<NotificationOutcome<>> RecordingNotificationFacility::show(int id, QString title, QString body,
                                                          std::optional<QString> payload,
                                                          engine::NotificationDetails details)
{
    if (!initialized)
        co_return NotificationOutcome<>::fail(notInitialized());
    // Written before the title and body are moved away below.
    operations << QStringLiteral("show %1: %2 / %3").arg(id).arg(title, body);
    shown.push_back(Shown{id, std::move(title), std::move(body), std::move(payload), std::move(details)});
    co_return NotificationOutcome<>::ok();
}

QCoro::Task<NotificationOutcome<>> RecordingNotificationFacility::cancel(int id)
{
    if (!initialized)
        co_return NotificationOutcome<>::fail(notInitialized());
    operations << QStringLiteral("cancel %1").arg(id);
    cancelled.push_back(id);
    co_return NotificationOutcome<>::ok();
}

QCoro::Task<NotificationOutcome<>> RecordingNotificationFacility::cancelAll()
{
    // Counted before the checks, so failed calls count too.
    ++cancelAllCalls;
    if (!initialized)
        co_return NotificationOutcome<>::fail(notInitialized());
    if (m_cancelAllFailure)
        co_return NotificationOutcome<>::fail(engine::NotificationError{*m_cancelAllFailure});
    // Only here is the list emptied; cancel() notes the id and leaves it alone.
    shown.clear();
    co_return NotificationOutcome<>::ok();
}

} // namespace kelmor::testing
