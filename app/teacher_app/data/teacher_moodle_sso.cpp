// The Moodle website sign-in: the attempt's passport, launch address and callback checks,
// and the native browser's channel.

#include "teacher_app/data/teacher_moodle_sso.h"

#include "core/async/deferred.h"
#include "teacher_app/data/teacher_moodle_sso_callback.h"

#include <kelmor/engine/messenger.h>

#include <QRandomGenerator>
#include <QUrlQuery>
#include <QVariantMap>

namespace kelmor::teacher {

namespace {

// Covers both an expired attempt and one whose callback was already accepted, since either way the
// passport is gone.
const QString kInactive = QStringLiteral("This Moodle sign-in attempt is no longer active.");
const QString kInvalidCallback = QStringLiteral("Invalid Moodle sign-in callback.");

// 32 bytes of the system's secure source as 64 lower-case hexadecimal digits.
QString ssoNewPassport()
{
    // The buffer may start uninitialized because generate() fills the whole range before it is
    // read.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

// --- The attempt ---------------------------------------------------------------------------

TeacherMoodleSsoAttempt::TeacherMoodleSsoAttempt(QUrl moodleBase, std::shared_ptr<Scheduler> scheduler, QString scheme,
                                                 QString passport)
    : m_base(std::move(moodleBase)), m_scheduler(std::move(scheduler)), m_scheme(std::move(scheme)),
      m_issuedAt(m_scheduler->now()), m_passport(std::move(passport))
{
}

TeacherResult<TeacherMoodleSsoAttempt> TeacherMoodleSsoAttempt::create(QUrl moodleBase,
                                                                       std::shared_ptr<Scheduler> scheduler,
                                                                       QString scheme)
{
    using R = TeacherResult<TeacherMoodleSsoAttempt>;
    // Each attempt gets a fresh passport, and its lifetime starts in the constructor, which reads
    // the scheduler's clock. A refused scheme or passport yields an argument failure and no
    // attempt object.
    const QString passport = ssoNewPassport();
    if (!moodleSsoSchemeAllowed(scheme))
        return R::fail(TeacherFailure::argument(QStringLiteral("A custom lowercase callback scheme is required.")));
    if (!moodleSsoPassportValid(passport))
        return R::fail(TeacherFailure::argument(QStringLiteral("Invalid SSO test passport.")));
    return R::ok(TeacherMoodleSsoAttempt(std::move(moodleBase), std::move(scheduler), std::move(scheme), passport));
}

TeacherResult<QString> TeacherMoodleSsoAttempt::activePassport()
{
    // The gate that both launchUri() and acceptCallback() pass through. The age is counted in
    // microseconds, hence the factor of 1000000 on the lifetime in seconds.
    const qint64 age = m_scheduler->now().difference(m_issuedAt).count();
    // The upper bound is exclusive: at exactly kLifetimeSeconds the attempt is over. A negative
    // age means the clock was set back past the issue time, and the attempt is ended rather than
    // given extra time.
    if (m_passport && age >= 0 && age < kLifetimeSeconds * 1000000)
        return TeacherResult<QString>::ok(*m_passport);
    // Makes the end final. Even if the clock later moves back into the valid range, the attempt
    // does not revive.
    m_passport.reset();
    return TeacherResult<QString>::fail(TeacherFailure::state(kInactive));
}

QString TeacherMoodleSsoAttempt::siteAddress() const
{
    // Used for the launch address and again for the callback check, so both sides work with the
    // same form of the site's address.
    return moodleSsoSiteAddress(m_base);
}

TeacherResult<QUrl> TeacherMoodleSsoAttempt::launchUri()
{
    // Does not use up the passport: within the lifetime the address can be built again, and it
    // comes out the same.
    const TeacherResult<QString> passport = activePassport();
    if (passport.isError())
        return TeacherResult<QUrl>::fail(passport.error());
    QUrl url(siteAddress() + QStringLiteral("/admin/tool/mobile/launch.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("service"), QStringLiteral("moodle_mobile_app"));
    // Ties the browser visit to this attempt: acceptCallback() hands the same value to the check
    // of the returned address.
    query.addQueryItem(QStringLiteral("passport"), passport.value());
    query.addQueryItem(QStringLiteral("urlscheme"), m_scheme);
    query.addQueryItem(QStringLiteral("oauthsso"), QStringLiteral("1"));
    url.setQuery(query);
    return TeacherResult<QUrl>::ok(url);
}

TeacherResult<QString> TeacherMoodleSsoAttempt::acceptCallback(const QString &url)
{
    using R = TeacherResult<QString>;
    const TeacherResult<QString> passport = activePassport();
    if (passport.isError())
        return R::fail(passport.error());
    // The callback is checked against the scheme, site and passport of this attempt. A callback
    // that fails leaves the passport in place, so a stray address does not end the attempt and the
    // proper one can still be accepted in time.
    std::optional<QString> token = moodleSsoCallbackToken(url, m_scheme, siteAddress(), passport.value());
    if (!token)
        return R::fail(TeacherFailure::format(kInvalidCallback));
    // Cleared only after a token was obtained, which makes the passport good for one success. A
    // second delivery of the same callback gets the inactive failure.
    m_passport.reset();
    return R::ok(std::move(*token));
}

// --- The browser ---------------------------------------------------------------------------

TeacherMoodleBrowser::TeacherMoodleBrowser(engine::Messenger *messenger, std::shared_ptr<Scheduler> scheduler)
    : m_messenger(messenger), m_scheduler(std::move(scheduler))
{
}

namespace {

// The channel's answer; nothing when the limit passed first.
QCoro::Task<std::optional<engine::MethodResponse>> invokeMoodleBrowser(QPointer<engine::Messenger> messenger, QString method,
                                                                 QVariant arguments, Scheduler *scheduler,
                                                                 qint64 limitSeconds)
{
    // The QPointer turns null when the messenger is destroyed. That is answered like a channel
    // nobody listens on, so callers need no separate case for it.
    if (!messenger)
        co_return engine::MethodResponse::noHandler();
    // Captured by both the reply handler and the timer below. Whichever completes it first decides
    // what the await returns: a response, or nullopt for the limit.
    async::Deferred<std::optional<engine::MethodResponse>> reply;
    engine::MethodChannel channel(messenger.data(), QString::fromLatin1(kMoodleAuthChannel));
    channel.invokeMethod(method, std::move(arguments), nullptr,
                         [reply](const engine::MethodResponse &response) mutable { reply.complete(response); });
    // The native side is the world outside the event loop: a test scheduler keeps its time
    // still while the answer may still come.
    Scheduler::IoToken waiting;
    // The token is held in the coroutine's frame and so covers the whole wait. Without a scheduler
    // it stays empty.
    if (scheduler)
        waiting = scheduler->beginIo();
    TimerHandle limit;
    // With no scheduler, or a limit of 0, no timer is set and the wait lasts until the channel
    // answers. cancel() calls it this way.
    if (scheduler && limitSeconds > 0) {
        limit = scheduler->singleShot(std::chrono::seconds(limitSeconds), scheduler, [reply]() mutable {
            reply.complete(std::nullopt);
        });
    }
    const std::optional<engine::MethodResponse> response = co_await reply;
    // Stops the timer once an answer has arrived, so it does not fire later for a finished call.
    limit.cancel();
    co_return response;
}

} // namespace

QCoro::Task<Result<QString, TeacherMoodleBrowserError>> TeacherMoodleBrowser::open(QUrl url, QString scheme) const
{
    using R = Result<QString, TeacherMoodleBrowserError>;
    using Kind = TeacherMoodleBrowserError::Kind;
    // Fully encoded, so that the percent-encoding of the query reaches the native side unchanged
    // as plain text.
    const QVariantMap arguments{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
                                {QStringLiteral("scheme"), scheme}};
    QCoro::Task<std::optional<engine::MethodResponse>> invoking =
        invokeMoodleBrowser(m_messenger, QStringLiteral("open"), arguments, m_scheduler.get(), kOpenLimitSeconds);
    const std::optional<engine::MethodResponse> answered = co_await std::move(invoking);
    // An empty optional means the limit passed first. Answers from the channel, including a
    // missing handler, come as a response and are sorted by the switch.
    if (!answered)
        co_return R::fail({Kind::timeout, {},
                           QStringLiteral("TimeoutException after %1 s: Future not completed").arg(kOpenLimitSeconds)});
    const engine::MethodResponse &response = *answered;
    switch (response.kind) {
    case engine::MethodResponse::Kind::NoHandler:
        co_return R::fail({Kind::noHandler, {}, QStringLiteral("No handler for %1").arg(QLatin1String(kMoodleAuthChannel))});
    case engine::MethodResponse::Kind::NotImplemented:
        co_return R::fail({Kind::notImplemented, {}, QStringLiteral("open is not implemented")});
    case engine::MethodResponse::Kind::Error:
        // The native side's own code and message are passed on, whereas the other kinds leave the
        // code empty.
        co_return R::fail({Kind::platform, response.errorCode, response.errorMessage});
    case engine::MethodResponse::Kind::Success:
        break;
    }
    // The call can succeed and still bring no address. That is kept apart from a platform error,
    // so an empty string is not mistaken for a callback.
    if (response.value.isNull() || !response.value.isValid())
        co_return R::fail({Kind::missingCallback, {}, QStringLiteral("Missing callback")});
    // The text is returned as received. Whether it belongs to the attempt is decided by
    // TeacherMoodleSsoAttempt::acceptCallback().
    co_return R::ok(response.value.toString());
}

QCoro::Task<> TeacherMoodleBrowser::cancel() const
{
    QCoro::Task<std::optional<engine::MethodResponse>> invoking =
        invokeMoodleBrowser(m_messenger, QStringLiteral("cancel"), QVariant(), nullptr, 0);
    // Waits for the native side to answer but drops the answer, so a missing handler or an error
    // here does not reach the caller.
    co_await std::move(invoking);
}

} // namespace kelmor::teacher
