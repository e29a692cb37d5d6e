#include "features/elearning/client/course_export_sanitizer.h"

#include <nlohmann/json.hpp>

#include <QStringList>
#include <QUrl>

#include <optional>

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

// Moodle's file address that carries the token in its path,
// "/tokenpluginfile.php/<token>/<context>/…", becomes the same file's address without it,
// "/pluginfile.php/<context>/…".
QString withoutPathToken(const QString &path)
{
    static const QString marker = QStringLiteral("/tokenpluginfile.php");
    const qsizetype at = path.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return path;
    const qsizetype tokenStart = at + marker.size();
    if (tokenStart < path.size() && path[tokenStart] != u'/')
        return path;
    qsizetype tokenEnd = path.indexOf(u'/', tokenStart + 1);
    if (tokenEnd < 0)
        tokenEnd = path.size();
    return path.left(at) + QStringLiteral("/pluginfile.php") + withoutPathToken(path.mid(tokenEnd));
}

// Where the next address starts, with its scheme ("http", "https", or empty for a
// protocol-relative "//host…") and where its authority begins.
struct AddressStart {
    qsizetype at = -1;
    QString scheme;
    qsizetype authority = 0; // from `at`
};

AddressStart nextAddress(const QString &text, qsizetype from)
{
    for (qsizetype i = from; i + 1 < text.size(); ++i) {
        if (text[i] != u'/' || text[i + 1] != u'/')
            continue;
        // "//" right after "http:" or "https:", in any case.
        for (const QString &scheme : {QStringLiteral("https"), QStringLiteral("http")}) {
            const qsizetype schemeStart = i - scheme.size() - 1;
            if (schemeStart >= from && text[i - 1] == u':'
                && QStringView(text).mid(schemeStart, scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0)
                return {schemeStart, scheme, scheme.size() + 3};
        }
        // A protocol-relative "//host…": at the start, or after a blank, a quotation mark,
        // an angle bracket, "=", an opening bracket, "," or ";" (never inside a path), and
        // followed by a host.
        if (i + 2 >= text.size() || !(text[i + 2].isLetterOrNumber() || text[i + 2] == u'['))
            continue;
        const QChar before = i > from ? text[i - 1] : QChar(u' ');
        if (endsAddress(before) || before == u'=' || before == u'(' || before == u'[' || before == u','
            || before == u';')
            return {i, QString(), 2};
    }
    return {};
}

QString sanitizeText(const QString &text, int depth);
QStringList keptParameters(const QString &parameters, int depth, Qt::SplitBehavior empties);

// How deep addresses hidden in parameter values ("?redirect=https%3A%2F%2F…") are followed.
constexpr int kNestedAddressDepth = 4;

// What a percent-encoded parameter value stands for, without credentials: the addresses
// in it rebuilt, or, where it is no address, its path without the file token and its
// query and fragment without token parameters.
QString sanitizedDecodedValue(const QString &decoded, int depth)
{
    if (nextAddress(decoded, 0).at >= 0)
        return sanitizeText(decoded, depth);
    QString rest = decoded;
    std::optional<QString> fragment;
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    QString out;
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        out = withoutPathToken(rest.left(question)) + u'?'
            + keptParameters(rest.mid(question + 1), depth, Qt::KeepEmptyParts).join(u'&');
    } else if (rest.contains(u'=') || rest.contains(u'&') || rest.contains(u'%')) {
        out = keptParameters(rest, depth, Qt::KeepEmptyParts).join(u'&');
    } else {
        out = withoutPathToken(rest);
    }
    if (fragment)
        out += u'#' + keptParameters(*fragment, depth, Qt::KeepEmptyParts).join(u'&');
    return out;
}

// A parameter's value as written, unless percent-encoding hides an address or a query
// with a token in it ("https%3A%2F%2Fh%2F%3Ftoken%3D…", also encoded twice): then the
// value cleaned of it, encoded again.
QString withoutNestedTokens(const QString &value, int depth)
{
    if (depth >= kNestedAddressDepth || !value.contains(u'%'))
        return value;
    const QString decoded = QUrl::fromPercentEncoding(value.toUtf8());
    if (decoded == value)
        return value;
    const QString cleaned = sanitizedDecodedValue(decoded, depth + 1);
    if (cleaned == decoded)
        return value;
    return QString::fromLatin1(QUrl::toPercentEncoding(cleaned));
}

// "a=1&token=x" without its token parameters, the others as written and in order, but
// for what an encoded address in a value carries.
QStringList keptParameters(const QString &parameters, int depth, Qt::SplitBehavior empties)
{
    QStringList kept;
    for (const QString &piece : parameters.split(u'&', empties)) {
        if (isTokenParameterName(serverParameterName(piece)))
            continue;
        const qsizetype equals = piece.indexOf(u'=');
        kept << (equals < 0 ? withoutNestedTokens(piece, depth)
                            : piece.left(equals + 1) + withoutNestedTokens(piece.mid(equals + 1), depth));
    }
    return kept;
}

// One matched address, rebuilt without credentials. `scheme` is "http", "https" (in
// lower case, whatever the text wrote) or empty for an address that starts with "//".
QString sanitizeAddress(QString raw, const QString &scheme, qsizetype authorityStart, int depth)
{
    for (const QString &ampersand : {QStringLiteral("&amp;"), QStringLiteral("&#38;"), QStringLiteral("&#x26;")})
        raw.replace(ampersand, QStringLiteral("&"), Qt::CaseInsensitive);
    const QString rest = raw.mid(authorityStart);
    if (!hasValidEscapes(raw) || !QUrl(scheme.isEmpty() ? raw : scheme + QStringLiteral("://") + rest,
                                       QUrl::TolerantMode)
                                      .isValid())
        return kInvalidUrl;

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
        fragment = remainder.mid(hash + 1);
        remainder.truncate(hash);
    }
    QString path = remainder;
    QStringList kept;
    if (const qsizetype question = remainder.indexOf(u'?'); question >= 0) {
        path = remainder.left(question);
        kept = keptParameters(remainder.mid(question + 1), depth, Qt::SkipEmptyParts);
    }
    QString rebuilt = (scheme.isEmpty() ? QString() : scheme + u':') + QStringLiteral("//") + hostPort
        + withoutPathToken(path);
    if (!kept.isEmpty())
        rebuilt += u'?' + kept.join(u'&');
    // A fragment may carry parameters too ("#access_token=…&state=…"); a plain anchor
    // ("#section-2") stays as it is.
    if (!fragment.isEmpty()) {
        const QStringList fragmentKept = keptParameters(fragment, depth, Qt::SkipEmptyParts);
        if (!fragmentKept.isEmpty())
            rebuilt += u'#' + fragmentKept.join(u'&');
    } else if (raw.endsWith(u'#')) {
        rebuilt += u'#';
    }
    return rebuilt;
}

// The text rule at a depth of addresses hidden in parameter values.
QString sanitizeText(const QString &text, int depth)
{
    AddressStart start = nextAddress(text, 0);
    if (start.at < 0)
        return text;
    QString out;
    qsizetype copied = 0;
    while (start.at >= 0) {
        qsizetype end = start.at + start.authority;
        while (end < text.size() && !endsAddress(text[end]))
            ++end;
        out += QStringView(text).mid(copied, start.at - copied);
        out += sanitizeAddress(text.mid(start.at, end - start.at), start.scheme, start.authority, depth);
        copied = end;
        start = nextAddress(text, end);
    }
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace

QString sanitizeUrlsInText(const QString &text)
{
    return sanitizeText(text, 0);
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
