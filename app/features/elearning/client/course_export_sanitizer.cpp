#include "features/elearning/client/course_export_sanitizer.h"

#include <nlohmann/json.hpp>

#include <QStringList>
#include <QUrl>

namespace kelmor {

namespace {

const QString kInvalidUrl = QStringLiteral("[invalid URL]");

bool endsAddress(QChar c)
{
    return c.isSpace() || c == u'"' || c == u'\'' || c == u'<' || c == u'>';
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Every "%" starts an escape of two hexadecimal digits.
bool hasValidEscapes(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

QString decodedQueryName(QString piece)
{
    const qsizetype equals = piece.indexOf(u'=');
    if (equals >= 0)
        piece.truncate(equals);
    piece.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(piece.toUtf8());
}

// "host:443" → "host" for https, ":80" likewise for http; an empty port goes as well.
QString withoutDefaultPort(const QString &hostPort, const QString &scheme)
{
    const qsizetype colon = hostPort.lastIndexOf(u':');
    if (colon < 0 || colon < hostPort.lastIndexOf(u']'))
        return hostPort;
    const QString port = hostPort.mid(colon + 1);
    bool ok = false;
    const int number = port.toInt(&ok);
    if (port.isEmpty() || (ok && ((scheme == u"https" && number == 443) || (scheme == u"http" && number == 80))))
        return hostPort.left(colon);
    return hostPort;
}

// One matched address, rebuilt without credentials.
QString sanitizeAddress(QString raw)
{
    raw.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    if (!hasValidEscapes(raw) || !QUrl(raw, QUrl::TolerantMode).isValid())
        return kInvalidUrl;

    const qsizetype schemeEnd = raw.indexOf(QStringLiteral("://"));
    const QString scheme = raw.left(schemeEnd);
    const QString rest = raw.mid(schemeEnd + 3);
    qsizetype authorityEnd = rest.size();
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    const QString authority = rest.left(authorityEnd);
    const QString hostPort = withoutDefaultPort(authority.mid(authority.lastIndexOf(u'@') + 1), scheme);

    QString remainder = rest.mid(authorityEnd);
    QString fragment;
    if (const qsizetype hash = remainder.indexOf(u'#'); hash >= 0) {
        fragment = remainder.mid(hash);
        remainder.truncate(hash);
    }
    QString path = remainder;
    QStringList kept;
    if (const qsizetype question = remainder.indexOf(u'?'); question >= 0) {
        path = remainder.left(question);
        const QStringList pieces = remainder.mid(question + 1).split(u'&', Qt::SkipEmptyParts);
        for (const QString &piece : pieces) {
            if (!isTokenParameterName(decodedQueryName(piece)))
                kept << piece;
        }
    }
    QString rebuilt = scheme + QStringLiteral("://") + hostPort + path;
    if (!kept.isEmpty())
        rebuilt += u'?' + kept.join(u'&');
    return rebuilt + fragment;
}

qsizetype nextAddress(const QString &text, qsizetype from)
{
    const qsizetype http = text.indexOf(QStringLiteral("http://"), from);
    const qsizetype https = text.indexOf(QStringLiteral("https://"), from);
    if (http < 0)
        return https;
    if (https < 0)
        return http;
    return std::min(http, https);
}

} // namespace

const QSet<QString> &tokenParameterNames()
{
    static const QSet<QString> names{
        QStringLiteral("token"),         QStringLiteral("wstoken"),      QStringLiteral("access_token"),
        QStringLiteral("refresh_token"), QStringLiteral("sesskey"),      QStringLiteral("private_token"),
        QStringLiteral("privatetoken"),  QStringLiteral("password"),     QStringLiteral("authorization"),
        QStringLiteral("cookie"),
    };
    return names;
}

bool isTokenParameterName(const QString &name)
{
    return tokenParameterNames().contains(name.toLower());
}

QString sanitizeUrlsInText(const QString &text)
{
    qsizetype start = nextAddress(text, 0);
    if (start < 0)
        return text;
    QString out;
    qsizetype copied = 0;
    while (start >= 0) {
        qsizetype end = start;
        while (end < text.size() && !endsAddress(text[end]))
            ++end;
        out += QStringView(text).mid(copied, start - copied);
        out += sanitizeAddress(text.mid(start, end - start));
        copied = end;
        start = nextAddress(text, end);
    }
    out += QStringView(text).mid(copied);
    return out;
}

Json sanitizeCourseExport(const Json &value)
{
    if (value.is_object()) {
        Json cleaned = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!isTokenParameterName(json::toQString(it.key())))
                cleaned[it.key()] = sanitizeCourseExport(it.value());
        }
        return cleaned;
    }
    if (value.is_array()) {
        Json cleaned = Json::array();
        for (const Json &element : value)
            cleaned.push_back(sanitizeCourseExport(element));
        return cleaned;
    }
    if (value.is_string())
        return json::toStd(sanitizeUrlsInText(json::toQString(value.get_ref<const std::string &>())));
    return value;
}

} // namespace kelmor
