#pragma once

#include "core/config/preferences.h"
#include "core/time/date_time.h"

#include <QCoro/QCoroTask>
#include <QLatin1String>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

// A stored lease: who holds it and until when.
struct LeaseValue {
    QString token;
    DateTime expiresAt; // UTC

    bool operator==(const LeaseValue &) const = default;
};

// Makes background runs of different processes exclusive: the lease lives in the
// preferences as {"token": "<µs since epoch>-<holder>", "expiresAt": <ms since epoch>}
// and is taken over once it has expired, so a crashed holder blocks others for at most
// the time to live. Of two processes writing at the same moment, only the one that reads
// its own token back holds the lease.
class BackgroundSyncLease {
public:
    static constexpr QLatin1String key{"background_sync_execution_lease_v1"};
    static constexpr seconds defaultTimeToLive{1200};

    // `clock` gives the current time; the system clock when empty.
    explicit BackgroundSyncLease(std::shared_ptr<Preferences> preferences, std::function<DateTime()> clock = {},
                                 Duration timeToLive = defaultTimeToLive);

    // The new token, or nothing when another holder's lease has not expired yet or the
    // lease could not be written and read back.
    QCoro::Task<std::optional<QString>> tryAcquire();
    // Removes the lease only while it still holds `token`; a lease another process took
    // over stays. Fails when the preferences cannot be read or written.
    QCoro::Task<PreferencesWrite> release(QString token);

    // The stored text as a lease: an object with a text "token" and an integer
    // "expiresAt" within the range of dates; nothing for anything else.
    static std::optional<LeaseValue> decode(const std::optional<QString> &text);

private:
    std::shared_ptr<Preferences> m_preferences;
    std::function<DateTime()> m_clock;
    Duration m_timeToLive;
    // Tells this holder's tokens from another's written in the same microsecond.
    quint32 m_identity;
};

// The signed-in account a background run started with.
struct BackgroundSessionSnapshot {
    qint64 studentId = 0; // at least 1

    bool operator==(const BackgroundSessionSnapshot &) const = default;
};

// Checks that the stored account did not change while a background run worked.
class BackgroundSessionGuard {
public:
    // Yields the stored student id, or nothing.
    using Loader = std::function<QCoro::Task<std::optional<qint64>>()>;

    explicit BackgroundSessionGuard(Loader loader);

    // The stored account, or nothing when no id of at least 1 is stored.
    QCoro::Task<std::optional<BackgroundSessionSnapshot>> capture();
    // Throws StaleSessionException unless the stored id still equals the snapshot's.
    QCoro::Task<> ensureCurrent(BackgroundSessionSnapshot snapshot);

private:
    Loader m_loader;
};

} // namespace kelmor
