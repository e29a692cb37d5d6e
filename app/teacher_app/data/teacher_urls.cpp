/*
 * Decodes form-encoded URL queries and removes secret parameters from addresses before they are
 * kept. teacherCacheableUrl calls teacherStrippedUrl, which splits the query into decoded fields,
 * drops those isTeacherTokenParameter names and encodes the rest again. Decoding is strict: one
 * malformed escape or invalid UTF-8 sequence rejects the whole address instead of passing it on
 * half read.
 */
#include "teacher_app/data/teacher_urls.h"


#include <QByteArray>
#include <QStringDecoder>

#include <utility>

namespace kelmor::teacher {

namespace {

int formHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One form-encoded name or value: "+" a blank, "%XX" a byte, the bytes UTF-8.
std::optional<QString> decodeFormPart(QByteArrayView part)
{
    return teacherPercentDecoded(part, true);
}

// The pairs of a form-encoded query, one per name: the last value, at the first place.
std::optional<FormFields> readFormQuery(const QByteArray &query)
{
    FormFields fields;
    for (const QByteArray &piece : query.split('&')) {
        if (piece.isEmpty())
            continue;
        // Only the first equals sign separates: a=b=c gives the value b=c, and a piece without one
        // is a name with an empty value.
        const qsizetype equals = piece.indexOf('=');
        const std::optional<QString> name = decodeFormPart(equals < 0 ? QByteArrayView(piece) : QByteArrayView(piece).first(equals));
        const std::optional<QString> value = decodeFormPart(equals < 0 ? QByteArrayView() : QByteArrayView(piece).sliced(equals + 1));
        if (!name || !value)
            return std::nullopt;
        bool replaced = false;
        // For a=1&b=2&a=3 the result is a=3, b=2.
        for (auto &[known, knownValue] : fields) {
            if (known == *name) {
                knownValue = *value;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            fields.append({*name, *value});
    }
    return fields;
}

} // namespace

std::optional<QString> teacherPercentDecoded(QByteArrayView part, bool plusIsBlank)
{
    // Bytes are collected first and decoded as UTF-8 at the end, because one character may span
    // several escapes: %D0%96 is a single Cyrillic letter.
    QByteArray bytes;
    bytes.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+' && plusIsBlank) {
            bytes += ' ';
        } else if (c == '%') {
            // Both digits must lie within the part, so a trailing %4 is an error. For %41 the byte
            // is 4 * 16 + 1 = 65, the letter A.
            const int high = i + 2 < part.size() ? formHexDigit(part[i + 1]) : -1;
            const int low = i + 2 < part.size() ? formHexDigit(part[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes += char(high * 16 + low);
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Stateless makes a sequence broken off at the end an error instead of holding it back for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<FormFields> teacherQueryFields(const QUrl &url)
{
    // The query is taken still encoded, so an escaped ampersand (%26) inside a value does not
    // split it.
    return readFormQuery(url.query(QUrl::FullyEncoded).toUtf8());
}

bool isTeacherTokenParameter(QStringView name)
{
    const QString lower = name.toString().toLower();
    return lower == u"token" || lower == u"wstoken" || lower == u"sesskey" || lower == u"password";
}

std::optional<QUrl> teacherStrippedUrl(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty())
        return std::nullopt;
    std::optional<FormFields> fields = teacherQueryFields(url);
    if (!fields)
        return std::nullopt;
    // Names are compared after decoding, so a parameter name written with escapes is recognised
    // too.
    fields->removeIf([](const std::pair<QString, QString> &field) { return isTeacherTokenParameter(field.first); });
    // An empty, not a null, query: the text keeps its "?".
    url.setQuery(QString::fromLatin1(encodeFormBody(*fields)), QUrl::StrictMode);
    if (url.query(QUrl::FullyEncoded).isNull())
        url.setQuery(QStringLiteral(""), QUrl::StrictMode);
    return url;
}

// Blank text and an address that cannot be stripped both give an empty string, so the unstripped
// text is never returned.
QString teacherCacheableUrl(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QString();
    const std::optional<QUrl> url = teacherStrippedUrl(text);
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

} // namespace kelmor::teacher
