// The Moodle website sign-in: the attempt's passport, launch address and callback checks,
// and the native browser's channel.

#include "teacher_app/data/teacher_moodle_sso.h"

#include "core/async/deferred.h"
#include "teacher_app/data/teacher_urls.h"

#include <kelmor/engine/messenger.h>

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QVariantMap>

namespace kelmor::teacher {

namespace {

const QString kInactive = QStringLiteral("This Moodle sign-in attempt is no longer active.");
const QString kInvalidCallback = QStringLiteral("Invalid Moodle sign-in callback.");

// The whole text matches.
bool ssoWholly(const QRegularExpression &pattern, const QString &text)
{
    const QRegularExpressionMatch match = pattern.match(text, 0, QRegularExpression::NormalMatch,
                                                        QRegularExpression::AnchorAtOffsetMatchOption);
    return match.hasMatch() && match.capturedStart() == 0 && match.capturedEnd() == text.size();
}

const QRegularExpression &schemePattern()
{
    static const QRegularExpression pattern(QStringLiteral("[a-z][a-z0-9+.-]{0,63}"));
    return pattern;
}
const QRegularExpression &passportPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z0-9_-]{1,128}"));
    return pattern;
}
const QRegularExpression &base64Pattern()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z0-9+/]+={0,2}"));
    return pattern;
}
const QRegularExpression &hashPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[a-f0-9]{32}"));
    return pattern;
}
const QRegularExpression &tokenPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Fa-f0-9]{32}"));
    return pattern;
}
const QRegularExpression &privatePattern()
{
    static const QRegularExpression pattern(QStringLiteral("[\\x{21}-\\x{7e}]{1,128}"));
    return pattern;
}

// 32 bytes of the system's secure source as 64 lower-case hexadecimal digits.
QString ssoNewPassport()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

// The bytes of a canonical standard Base64 text, padded or unpadded.
std::optional<QByteArray> ssoCanonicalBase64(const QString &payload)
{
    if (!ssoWholly(base64Pattern(), payload))
        return std::nullopt;
    const QByteArray text = payload.toLatin1();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    const QByteArray again = decoded.decoded.toBase64();
    if (again != text) {
        QByteArray unpadded = again;
        unpadded.replace('=', QByteArray());
        if (text.contains('=') || unpadded != text)
            return std::nullopt;
    }
    return decoded.decoded;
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
    static const QStringList reserved{QStringLiteral("http"),    QStringLiteral("https"),      QStringLiteral("file"),
                                      QStringLiteral("data"),    QStringLiteral("javascript"), QStringLiteral("intent"),
                                      QStringLiteral("content")};
    const QString passport = ssoNewPassport();
    if (!ssoWholly(schemePattern(), scheme) || reserved.contains(scheme))
        return R::fail(TeacherFailure::argument(QStringLiteral("A custom lowercase callback scheme is required.")));
    if (!ssoWholly(passportPattern(), passport))
        return R::fail(TeacherFailure::argument(QStringLiteral("Invalid SSO test passport.")));
    return R::ok(TeacherMoodleSsoAttempt(std::move(moodleBase), std::move(scheduler), std::move(scheme), passport));
}

TeacherResult<QString> TeacherMoodleSsoAttempt::activePassport()
{
    const qint64 age = m_scheduler->now().difference(m_issuedAt).count();
    if (m_passport && age >= 0 && age < kLifetimeSeconds * 1000000)
        return TeacherResult<QString>::ok(*m_passport);
    m_passport.reset();
    return TeacherResult<QString>::fail(TeacherFailure::state(kInactive));
}

QString TeacherMoodleSsoAttempt::siteAddress() const
{
    QString address = m_base.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                      | QUrl::RemoveUserInfo)
                          .toString();
    while (address.endsWith(u'/'))
        address.chop(1);
    return address;
}

TeacherResult<QUrl> TeacherMoodleSsoAttempt::launchUri()
{
    const TeacherResult<QString> passport = activePassport();
    if (passport.isError())
        return TeacherResult<QUrl>::fail(passport.error());
    QUrl url(siteAddress() + QStringLiteral("/admin/tool/mobile/launch.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("service"), QStringLiteral("moodle_mobile_app"));
    query.addQueryItem(QStringLiteral("passport"), passport.value());
    query.addQueryItem(QStringLiteral("urlscheme"), m_scheme);
    query.addQueryItem(QStringLiteral("oauthsso"), QStringLiteral("1"));
    url.setQuery(query);
    return TeacherResult<QUrl>::ok(url);
}

bool TeacherMoodleSsoAttempt::digestMatches(const QString &digest, const QString &passport) const
{
    const QByteArray expected =
        QCryptographicHash::hash((siteAddress() + passport).toUtf8(), QCryptographicHash::Md5).toHex();
    const QByteArray given = digest.toLatin1();
    if (expected.size() != 32 || given.size() != 32)
        return false;
    unsigned char difference = 0;
    for (int i = 0; i < 32; ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return difference == 0;
}

TeacherResult<QString> TeacherMoodleSsoAttempt::acceptCallback(const QString &url)
{
    using R = TeacherResult<QString>;
    const TeacherResult<QString> passport = activePassport();
    if (passport.isError())
        return R::fail(passport.error());
    const R invalid = R::fail(TeacherFailure::format(kInvalidCallback));
    const QString prefix = m_scheme + QStringLiteral("://token=");
    if (url.size() > kMaxCallbackLength || !url.startsWith(prefix))
        return invalid;
    const std::optional<QString> payload = teacherPercentDecoded(url.mid(prefix.size()).toUtf8(), false);
    if (!payload)
        return invalid;
    const std::optional<QByteArray> bytes = ssoCanonicalBase64(*payload);
    if (!bytes)
        return invalid;
    for (const char byte : *bytes) {
        if (static_cast<unsigned char>(byte) > 127)
            return invalid;
    }
    const QStringList parts = QString::fromLatin1(*bytes).split(QStringLiteral(":::"));
    if (parts.size() != 2 && parts.size() != 3)
        return invalid;
    if (!ssoWholly(hashPattern(), parts[0]) || !ssoWholly(tokenPattern(), parts[1])
        || (parts.size() == 3 && !ssoWholly(privatePattern(), parts[2])))
        return invalid;
    if (!digestMatches(parts[0], passport.value()))
        return invalid;
    m_passport.reset();
    return R::ok(parts[1]);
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
    if (!messenger)
        co_return engine::MethodResponse::noHandler();
    async::Deferred<std::optional<engine::MethodResponse>> reply;
    engine::MethodChannel channel(messenger.data(), QString::fromLatin1(kMoodleAuthChannel));
    channel.invokeMethod(method, std::move(arguments), nullptr,
                         [reply](const engine::MethodResponse &response) mutable { reply.complete(response); });
    // The native side is the world outside the event loop: a test scheduler keeps its time
    // still while the answer may still come.
    Scheduler::IoToken waiting;
    if (scheduler)
        waiting = scheduler->beginIo();
    TimerHandle limit;
    if (scheduler && limitSeconds > 0) {
        limit = scheduler->singleShot(std::chrono::seconds(limitSeconds), scheduler, [reply]() mutable {
            reply.complete(std::nullopt);
        });
    }
    const std::optional<engine::MethodResponse> response = co_await reply;
    limit.cancel();
    co_return response;
}

} // namespace

QCoro::Task<Result<QString, TeacherMoodleBrowserError>> TeacherMoodleBrowser::open(QUrl url, QString scheme) const
{
    using R = Result<QString, TeacherMoodleBrowserError>;
    using Kind = TeacherMoodleBrowserError::Kind;
    const QVariantMap arguments{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
                                {QStringLiteral("scheme"), scheme}};
    QCoro::Task<std::optional<engine::MethodResponse>> invoking =
        invokeMoodleBrowser(m_messenger, QStringLiteral("open"), arguments, m_scheduler.get(), kOpenLimitSeconds);
    const std::optional<engine::MethodResponse> answered = co_await std::move(invoking);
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
        co_return R::fail({Kind::platform, response.errorCode, response.errorMessage});
    case engine::MethodResponse::Kind::Success:
        break;
    }
    if (response.value.isNull() || !response.value.isValid())
        co_return R::fail({Kind::missingCallback, {}, QStringLiteral("Missing callback")});
    co_return R::ok(response.value.toString());
}

QCoro::Task<> TeacherMoodleBrowser::cancel() const
{
    QCoro::Task<std::optional<engine::MethodResponse>> invoking =
        invokeMoodleBrowser(m_messenger, QStringLiteral("cancel"), QVariant(), nullptr, 0);
    co_await std::move(invoking);
}

} // namespace kelmor::teacher
