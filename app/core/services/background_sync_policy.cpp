/*
 * Keeps background runs apart and tied to one account. The lease is a small JSON text in the
 * shared preferences: taking it means reloading, checking expiry, writing a fresh token and
 * reading it back, and releasing it needs that same token. The session guard works separately:
 * capture() notes the stored account id at the start of a run, and ensureCurrent() loads it again
 * later and throws when it differs. Methods that wait first copy the members they need, so a
 * suspended call does not depend on the object.
 */
#include "core/services/background_sync_policy.h"

#include "core/async/stale_session_exception.h"
#include "core/json/json.h"
#include "core/time/scheduler.h"

#include <QRandomGenerator>

#include <nlohmann/json.hpp>

namespace kelmor {

namespace {

// The range of representable dates: 100,000,000 days either side of the epoch.
constexpr qint64 kLatestMilliseconds = 8'640'000'000'000'000;

DateTime systemNow()
{
    return SystemClock().now();
}

} // namespace

BackgroundSyncLease::BackgroundSyncLease(std::shared_ptr<Preferences> preferences, std::function<DateTime()> clock,
                                         Duration timeToLive)
    : m_preferences(std::move(preferences))
    , m_clock(clock ? std::move(clock) : systemNow)
    , m_timeToLive(timeToLive)
    , m_identity(QRandomGenerator::system()->generate())
{
}

// Text that does not decode counts as no lease at all, so tryAcquire() overwrites it instead of
// being blocked by it.
std::optional<LeaseValue> BackgroundSyncLease::decode(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const std::optional<Json> parsed = json::parse(*text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto token = parsed->find("token");
    const auto expiresAt = parsed->find("expiresAt");
    if (token == parsed->end() || !token->is_string() || expiresAt == parsed->end() || !expiresAt->is_number_integer())
        return std::nullopt;
    qint64 milliseconds = 0;
    // The parser stores non-negative integers as unsigned. The bound is checked before the cast,
    // since a value above the signed 64-bit range would otherwise turn negative and pass for an
    // old date.
    if (expiresAt->is_number_unsigned()) {
        const auto value = expiresAt->get<std::uint64_t>();
        if (value > std::uint64_t(kLatestMilliseconds))
            return std::nullopt;
        milliseconds = qint64(value);
    } else {
        milliseconds = expiresAt->get<std::int64_t>();
        if (milliseconds < -kLatestMilliseconds || milliseconds > kLatestMilliseconds)
            return std::nullopt;
    }
    return LeaseValue{json::toQString(token->get<std::string>()), DateTime::fromMillisecondsSinceEpoch(milliseconds, true)};
}

QCoro::Task<std::optional<QString>> BackgroundSyncLease::tryAcquire()
{
    // Nothing of `this` is used after the first wait.
    const std::shared_ptr<Preferences> prefs = m_preferences;
    const std::function<DateTime()> clock = m_clock;
    const Duration timeToLive = m_timeToLive;
    const quint32 identity = m_identity;
    // Another process may have written since this one read the file.
    QCoro::Task<PreferencesWrite> reloading = prefs->reload();
    const PreferencesWrite reloaded = co_await std::move(reloading);
    if (!reloaded)
        co_return std::nullopt;
    const DateTime now = clock().toUtc();
    const std::optional<LeaseValue> held = decode(prefs->getString(key));
    // A lease that expires exactly now is already free, because only a later expiry blocks.
    if (held && held->expiresAt.isAfter(now))
        co_return std::nullopt;

    // At 5,000,000 µs since the epoch with identity 42 the token is "5000000-42"; with the default
    // time to live, expiresAt is then 5,000 + 1,200,000 = 1,205,000 ms.
    const QString token = QString::number(now.microsecondsSinceEpoch()) + u'-' + QString::number(identity);
    Json lease = Json::object();
    lease["token"] = json::toStd(token);
    lease["expiresAt"] = now.add(timeToLive).millisecondsSinceEpoch();
    QCoro::Task<PreferencesWrite> writing = prefs->setString(QString(key), QString::fromUtf8(json::dump(lease)));
    const PreferencesWrite written = co_await std::move(writing);
    if (!written)
        co_return std::nullopt;

    // A successful write does not yet mean the lease is held: another process may have written its
    // own token over this one, which shows after the reload as a mismatch.
    QCoro::Task<PreferencesWrite> readingBack = prefs->reload();
    const PreferencesWrite readBack = co_await std::move(readingBack);
    if (!readBack)
        co_return std::nullopt;
    const std::optional<LeaseValue> stored = decode(prefs->getString(key));
    if (!stored || stored->token != token)
        co_return std::nullopt;
    co_return token;
}

QCoro::Task<PreferencesWrite> BackgroundSyncLease::release(QString token)
{
    const std::shared_ptr<Preferences> prefs = m_preferences;
    QCoro::Task<PreferencesWrite> reloading = prefs->reload();
    const PreferencesWrite reloaded = co_await std::move(reloading);
    if (!reloaded)
        co_return reloaded;
    const std::optional<LeaseValue> stored = decode(prefs->getString(key));
    // A lease that is gone or belongs to another holder is a success here, as there is nothing of
    // ours left to remove.
    if (!stored || stored->token != token)
        co_return PreferencesWrite::ok({});
    QCoro::Task<PreferencesWrite> removing = prefs->remove(QString(key));
    const PreferencesWrite removed = co_await std::move(removing);
    co_return removed;
}

BackgroundSessionGuard::BackgroundSessionGuard(Loader loader)
    : m_loader(std::move(loader))
{
}

QCoro::Task<std::optional<BackgroundSessionSnapshot>> BackgroundSessionGuard::capture()
{
    // The copy keeps the loader's captures alive while its task is suspended, even if the guard is
    // destroyed meanwhile.
    const Loader loader = m_loader;
    QCoro::Task<std::optional<qint64>> loading = loader();
    const std::optional<qint64> stored = co_await std::move(loading);
    if (!stored || *stored < 1)
        co_return std::nullopt;
    co_return BackgroundSessionSnapshot{*stored};
}

QCoro::Task<> BackgroundSessionGuard::ensureCurrent(BackgroundSessionSnapshot snapshot)
{
    const Loader loader = m_loader;
    QCoro::Task<std::optional<qint64>> loading = loader();
    const std::optional<qint64> stored = co_await std::move(loading);
    // An empty optional never equals an id, so signing out counts as a change just as switching
    // accounts does.
    if (stored != snapshot.studentId)
        throw StaleSessionException();
}

} // namespace kelmor
