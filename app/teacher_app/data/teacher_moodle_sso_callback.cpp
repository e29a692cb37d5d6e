// The Moodle website sign-in's checks of a scheme and of the callback address.

#include "teacher_app/data/teacher_moodle_sso_callback.h"

#include "teacher_app/data/teacher_urls.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

namespace kelmor::teacher {

namespace {

// The whole text matches.
bool ssoWholly(const QRegularExpression &pattern, const QString &text)
{
    // The anchor ties the match to the first character, and the end check refuses text that goes
    // on past what the pattern took. A 65-character scheme matches only its first 64 characters,
    // so it fails.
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

// The bytes of a canonical standard Base64 text, padded or unpadded.
std::optional<QByteArray> ssoCanonicalBase64(const QString &payload)
{
    // This also keeps characters outside Latin-1 away from the conversion below, so no character
    // is lost in it.
    if (!ssoWholly(base64Pattern(), payload))
        return std::nullopt;
    const QByteArray text = payload.toLatin1();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    // Encoding the decoded bytes again exposes a text that is not the canonical one. "YWI=" stands
    // for "ab"; "YWJ=" differs only in unused trailing bits, and is refused because "ab" encodes
    // to "YWI=".
    const QByteArray again = decoded.decoded.toBase64();
    if (again != text) {
        // The one difference accepted is absent padding: "YWI" equals "YWI=" without its "=". A
        // text with an "=" of its own has to match in full.
        QByteArray unpadded = again;
        unpadded.replace('=', QByteArray());
        if (text.contains('=') || unpadded != text)
            return std::nullopt;
    }
    return decoded.decoded;
}

// The digest of the site and passport, compared in a time that does not depend on where
// the two differ.
bool ssoDigestMatches(const QString &digest, const QString &siteAddress, const QString &passport)
{
    // The passport follows the address with no separator, so the address must be spelled exactly
    // as moodleSsoSiteAddress() gives it, down to the missing trailing slash.
    const QByteArray expected =
        QCryptographicHash::hash((siteAddress + passport).toUtf8(), QCryptographicHash::Md5).toHex();
    const QByteArray given = digest.toLatin1();
    // The loop below indexes 32 characters of both arrays, so the lengths have to be settled
    // first.
    if (expected.size() != 32 || given.size() != 32)
        return false;
    // Differing bits pile up here with no early exit; the value stays zero only when all 32
    // characters agree.
    unsigned char difference = 0;
    for (int i = 0; i < 32; ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return difference == 0;
}

} // namespace

bool moodleSsoSchemeAllowed(const QString &scheme)
{
    // These names fit the scheme pattern too, so they need a list. An exact comparison is enough
    // because the pattern admits no capitals.
    static const QStringList reserved{QStringLiteral("http"),    QStringLiteral("https"),      QStringLiteral("file"),
                                      QStringLiteral("data"),    QStringLiteral("javascript"), QStringLiteral("intent"),
                                      QStringLiteral("content")};
    return ssoWholly(schemePattern(), scheme) && !reserved.contains(scheme);
}

bool moodleSsoPassportValid(const QString &passport)
{
    return ssoWholly(passportPattern(), passport);
}

QString moodleSsoSiteAddress(const QUrl &base)
{
    // A port written in `base` stays, while a Moodle path such as "/moodle" is dropped.
    QString address =
        base.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
    while (address.endsWith(u'/'))
        address.chop(1);
    return address;
}

std::optional<QString> moodleSsoCallbackToken(const QString &url, const QString &scheme, const QString &siteAddress,
                                              const QString &passport)
{
    const QString prefix = scheme + QStringLiteral("://token=");
    // The length limit comes before decoding, which bounds the work done for an oversized address.
    if (url.size() > kMoodleSsoMaxCallbackLength || !url.startsWith(prefix))
        return std::nullopt;
    // A "+" must survive the percent decoding, because it is a Base64 digit and a blank would fail
    // the alphabet check.
    const std::optional<QString> payload = teacherPercentDecoded(url.mid(prefix.size()).toUtf8(), false);
    if (!payload)
        return std::nullopt;
    const std::optional<QByteArray> bytes = ssoCanonicalBase64(*payload);
    if (!bytes)
        return std::nullopt;
    // Only ASCII may pass, so each byte becomes one character in the split below.
    for (const char byte : *bytes) {
        if (static_cast<unsigned char>(byte) > 127)
            return std::nullopt;
    }
    // A trailing ":::" with nothing after it gives an empty third part, which is refused, since a
    // private token needs at least one character.
    const QStringList parts = QString::fromLatin1(*bytes).split(QStringLiteral(":::"));
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    if (!ssoWholly(hashPattern(), parts[0]) || !ssoWholly(tokenPattern(), parts[1])
        || (parts.size() == 3 && !ssoWholly(privatePattern(), parts[2])))
        return std::nullopt;
    if (!ssoDigestMatches(parts[0], siteAddress, passport))
        return std::nullopt;
    // The private token is checked for its form but not returned.
    return parts[1];
}

} // namespace kelmor::teacher
