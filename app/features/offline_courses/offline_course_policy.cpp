/*
 * Turns course files and assignments into stable texts and digests that can be compared for
 * equality between visits, and works out the free space a download needs. An address goes through
 * parseUri, which checks its characters, splits it and normalizes authority and path;
 * _normalizedFileUrl then puts it together again with the query filtered and sorted. The file
 * digests hash that form with the file's path and name, and for a version also its size and times.
 * The character check has to come first, because later steps read the two digits after a "%"
 * without testing them. The functions share no changing state.
 */
#include "features/offline_courses/offline_course_policy.h"

#include "features/elearning/client/course_export_sanitizer.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace kelmor {

namespace {

// The floor of the spare space: 5 % of the sizes exceeds these 16 MiB only once the sizes add up
// to more than 320 MiB.
constexpr qint64 kMinimumSpaceMargin = 16 * 1024 * 1024;
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexCharacter(char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHexCharacter accepts; others give a meaningless number. Setting bit
// 0x20 folds capitals onto small letters, so "F" (0x46) becomes "f" (0x66) and gives 5 + 10 = 15.
int hexDigitValue(char c)
{
    if (isAsciiDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool isUnreservedByte(char c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimByte(char c)
{
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Which literal characters a part of the address keeps as they are.
enum class UriPart { userInfo, host, path };

// A "%" is in none of these sets. An "@" inside the user information is not kept either, so it
// comes out as "%40" and cannot be confused with the "@" that ends that part.
bool keepsLiterally(char c, UriPart part)
{
    if (isUnreservedByte(c) || isSubDelimByte(c))
        return true;
    switch (part) {
    case UriPart::userInfo:
        return c == ':';
    case UriPart::host:
        return false;
    case UriPart::path:
        return c == ':' || c == '@' || c == '/';
    }
    return false;
}

// The byte must be unsigned: a negative char shifted right would index before the start of
// kUpperHex. 0xE9 gives "%E9".
void appendEscape(QByteArray &out, unsigned char byte)
{
    out += '%';
    out += kUpperHex[byte >> 4];
    out += kUpperHex[byte & 0x0F];
}

// One part in its normal form: escapes of unreserved characters decoded, the others in
// capital hex, characters the part cannot hold escaped; letters lowered for the host.
// The escapes were checked before.
QString normalizedPart(const QString &text, UriPart part)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        bool escaped = false;
        if (c == '%') {
            // The two reads past i stay in range only because hasOnlyUriCharacters has passed the
            // whole address. "%41" gives 4 * 16 + 1 = 65, the letter "A".
            c = char(hexDigitValue(bytes[i + 1]) * 16 + hexDigitValue(bytes[i + 2]));
            i += 2;
            escaped = true;
        }
        // A decoded character that is not unreserved goes back to an escape, even if the part
        // could hold it literally: "%2f" becomes "%2F" and not "/", so it never turns into a path
        // separator.
        if (isUnreservedByte(c) || (!escaped && keepsLiterally(c, part))) {
            // The letter test has to guard the bit trick: "_" (0x5F) with 0x20 set would become
            // 0x7F.
            out += part == UriPart::host && isAsciiLetter(c) ? char(c | 0x20) : c;
        } else {
            appendEscape(out, static_cast<unsigned char>(c));
        }
    }
    return QString::fromLatin1(out);
}

// A name or value of the query as form data: "+" a space, escapes decoded as UTF-8.
QString decodedFormComponent(QString text)
{
    // Has to come before the escapes are decoded, otherwise a real plus would be lost: "a+b%2Bc"
    // gives "a b+c".
    text.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The counterpart of decodedFormComponent. Everything outside the unreserved set is escaped, "&"
// and "=" included, so a value cannot break the pair it is written into: "a b&c" gives "a+b%26c".
QString encodedFormComponent(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (isUnreservedByte(c))
            out += c;
        else if (c == ' ')
            out += '+';
        else
            appendEscape(out, static_cast<unsigned char>(c));
    }
    return QString::fromLatin1(out);
}

// The path with its "." and ".." segments resolved (for a path that starts with "/").
QString withoutDotSegments(const QString &path)
{
    if (!path.startsWith(u'/'))
        return path;
    const QStringList segments = path.split(u'/');
    QStringList kept;
    // Starts at 1 because the split leaves an empty text before the leading "/", which the return
    // puts back.
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString &segment = segments[i];
        const bool last = i == segments.size() - 1;
        if (segment == u"." || segment == u"..") {
            // A ".." with nothing left to remove is dropped, so the path cannot climb above its
            // root: "/../a" gives "/a".
            if (segment == u".." && !kept.isEmpty())
                kept.removeLast();
            // A dot segment at the end names a folder, so the empty segment keeps the closing
            // slash: "/a/b/.." gives "/a/".
            if (last)
                kept << QString();
            continue;
        }
        kept << segment;
    }
    return u'/' + kept.join(u'/');
}

// Every "%" starts an escape of two hexadecimal digits, and no control character appears.
bool hasOnlyUriCharacters(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c != u'%')
            continue;
        // The tests against 0x7F come before the narrowing to char, which would cut U+0141 down to
        // 0x41 and take it for an "A". A "%" with fewer than two characters after it fails on the
        // length.
        if (i + 2 >= text.size() || text[i + 1].unicode() > 0x7F || text[i + 2].unicode() > 0x7F
            || !isHexCharacter(char(text[i + 1].unicode())) || !isHexCharacter(char(text[i + 2].unicode())))
            return false;
        i += 2;
    }
    return true;
}

bool isValidScheme(const QString &scheme)
{
    if (scheme.isEmpty() || scheme[0].unicode() > 0x7F || !isAsciiLetter(char(scheme[0].unicode())))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](QChar q) {
        const char16_t c = q.unicode();
        return c <= 0x7F && (isAsciiLetter(char(c)) || isAsciiDigit(char(c)) || c == u'+' || c == u'-' || c == u'.');
    });
}

// True for an empty text, so an empty host and an empty port pass.
bool hasOnlyCharacters(QStringView text, bool (*allowed)(char16_t))
{
    return std::all_of(text.begin(), text.end(), [allowed](QChar c) { return allowed(c.unicode()); });
}

// "%" may pass here because its two digits were already checked for the whole address; in a
// bracketed host it may not.
bool isRegNameCharacter(char16_t c)
{
    return c <= 0x7F && (isUnreservedByte(char(c)) || isSubDelimByte(char(c)) || c == u'%');
}

bool isIpLiteralCharacter(char16_t c)
{
    return c <= 0x7F && (isUnreservedByte(char(c)) || isSubDelimByte(char(c)) || c == u':');
}

// The authority in its normal form, or nothing when it does not parse.
std::optional<QString> normalizedAuthority(const QString &authority, const QString &scheme)
{
    // The last "@" separates, so earlier ones belong to the user information. Without one, at is
    // -1 and mid(0) takes the whole text.
    const qsizetype at = authority.lastIndexOf(u'@');
    const QString userInfo = at >= 0 ? authority.left(at) : QString();
    const QString hostPort = authority.mid(at + 1);
    QString host;
    QString port;
    // A bracketed host is handled apart because the colons inside it do not introduce a port.
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0 || !hasOnlyCharacters(QStringView(hostPort).mid(1, close - 1), isIpLiteralCharacter))
            return std::nullopt;
        host = hostPort.left(close + 1).toLower();
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return std::nullopt;
        port = after.mid(1);
    } else {
        // Splitting at the last colon leaves any other colon in the host, where isRegNameCharacter
        // refuses it: "a:b:80" does not parse.
        const qsizetype colon = hostPort.lastIndexOf(u':');
        host = colon >= 0 ? hostPort.left(colon) : hostPort;
        port = colon >= 0 ? hostPort.mid(colon + 1) : QString();
        if (!hasOnlyCharacters(host, isRegNameCharacter))
            return std::nullopt;
        host = normalizedPart(host, UriPart::host);
    }
    if (!hasOnlyCharacters(port, [](char16_t c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    // Leading zeros go before the comparison with the default ports, so "0080" counts as "80" for
    // http; the size test leaves one digit, so "000" becomes "0".
    while (port.size() > 1 && port.startsWith(u'0'))
        port.remove(0, 1);
    // Relies on parseUri having lowered the scheme already.
    if ((scheme == u"http" && port == u"80") || (scheme == u"https" && port == u"443"))
        port.clear();

    QString out;
    if (at >= 0)
        out += normalizedPart(userInfo, UriPart::userInfo) + u'@';
    out += host;
    if (!port.isEmpty())
        out += u':' + port;
    return out;
}

QString normalizedQuery(const QString &query)
{
    std::vector<std::pair<QString, QString>> kept;
    for (const QString &piece : query.split(u'&', Qt::SkipEmptyParts)) {
        // Only the first "=" separates: "a=b=c" has the name "a" and the value "b=c", written back
        // as "a=b%3Dc".
        const qsizetype equals = piece.indexOf(u'=');
        QString name = decodedFormComponent(equals >= 0 ? piece.left(equals) : piece);
        // The test sees the decoded name, so an escaped spelling such as "forcedown%6Coad" is
        // dropped as well.
        if (isTokenParameterName(name) || name.toLower() == u"forcedownload")
            continue;
        kept.emplace_back(std::move(name), equals >= 0 ? decodedFormComponent(piece.mid(equals + 1)) : QString());
    }
    // The sort must be stable, since the order of equal names may carry meaning: "b=2&a=1&b=1"
    // becomes "a=1&b=2&b=1".
    std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList pairs;
    for (const auto &[name, value] : kept) {
        pairs << (value.isEmpty() ? encodedFormComponent(name)
                                  : encodedFormComponent(name) + u'=' + encodedFormComponent(value));
    }
    return pairs.join(u'&');
}

// The text form of an assignment's id, for the order of the fingerprint.
QString idText(const Json &assignment)
{
    const auto id = assignment.find("id");
    if (id == assignment.end())
        return QStringLiteral("null");
    if (id->is_string())
        return json::toQString(id->get_ref<const std::string &>());
    return QString::fromUtf8(json::dump(*id));
}

} // namespace

QString _hash(const Json &values)
{
    return QString::fromLatin1(QCryptographicHash::hash(json::dump(values), QCryptographicHash::Sha256).toHex());
}

namespace {

// An address split by RFC 3986 (appendix B), its parts already in their normal form
// except the query.
struct ParsedUri {
    QString scheme; // lower case; empty for a relative reference
    // Empty and absent differ: an address with "//" and no host keeps its "//", one without an
    // authority gets none.
    std::optional<QString> authority;
    QString path;
    QString query;
};

std::optional<ParsedUri> parseUri(const QString &url)
{
    if (!hasOnlyUriCharacters(url))
        return std::nullopt;
    ParsedUri parsed;
    QString rest = url;
    // The fragment is cut first, so that a ":", "/" or "?" inside it cannot steer the splitting
    // below.
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
        rest.truncate(hash);
    // A colon ends a scheme only when no "/" or "?" comes before it: "a/b:c" is a relative path,
    // while ":c" fails for its empty scheme.
    qsizetype firstDelimiter = 0;
    while (firstDelimiter < rest.size() && rest[firstDelimiter] != u':' && rest[firstDelimiter] != u'/'
           && rest[firstDelimiter] != u'?')
        ++firstDelimiter;
    if (firstDelimiter < rest.size() && rest[firstDelimiter] == u':') {
        if (!isValidScheme(rest.left(firstDelimiter)))
            return std::nullopt;
        parsed.scheme = rest.left(firstDelimiter).toLower();
        rest = rest.mid(firstDelimiter + 1);
    }
    if (rest.startsWith(QStringLiteral("//"))) {
        qsizetype end = 2;
        while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?')
            ++end;
        parsed.authority = normalizedAuthority(rest.mid(2, end - 2), parsed.scheme);
        if (!parsed.authority)
            return std::nullopt;
        rest = rest.mid(end);
    }
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        parsed.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    // Unescaping has to precede the removal of dot segments, so that "%2E%2E" is resolved like
    // "..". The query was split off before, so an escaped "?" stays in the path.
    parsed.path = normalizedPart(rest, UriPart::path);
    if (!parsed.scheme.isEmpty() || parsed.authority)
        parsed.path = withoutDotSegments(parsed.path);
    return parsed;
}

} // namespace

// For example "/f/x.pdf?forcedownload=1&v=2#p" becomes "/f/x.pdf?v=2#". As "?" and "#" are written
// in any case, an address whose last parameter was dropped equals one that had no query.
QString _normalizedFileUrl(const QString &url)
{
    const std::optional<ParsedUri> parsed = parseUri(url);
    if (!parsed)
        return url;
    QString out;
    if (!parsed->scheme.isEmpty())
        out += parsed->scheme + u':';
    if (parsed->authority)
        out += QStringLiteral("//") + *parsed->authority;
    return out + parsed->path + u'?' + normalizedQuery(parsed->query) + u'#';
}

// Runs the whole parse, so a bad port or host gives nothing even where the scheme itself is well
// formed.
std::optional<QString> parsedUriScheme(const QString &text)
{
    const std::optional<ParsedUri> parsed = parseUri(text);
    if (!parsed)
        return std::nullopt;
    return parsed->scheme;
}

bool isOfflineFileContent(const QString &type, const QString &fileurl)
{
    return type == u"file" && !fileurl.isEmpty();
}

// Size and times are left out, so a file replaced at the same place keeps its identity while its
// key changes. The values are hashed as an array, which keeps their borders: "ab", "c" and "a",
// "bc" differ.
QString offlineRemoteFileIdentity(const ModuleContent &content)
{
    return _hash(Json::array({json::toStd(content.filepath), json::toStd(content.filename),
                              json::toStd(_normalizedFileUrl(content.fileurl))}));
}

// The order and the types of the values are part of the digest; changing either makes keys
// computed earlier stop matching.
QString offlineRemoteFileKey(const ModuleContent &content)
{
    return _hash(Json::array({json::toStd(content.filepath), json::toStd(content.filename), content.filesize,
                              content.timecreated, content.timemodified, json::toStd(_normalizedFileUrl(content.fileurl))}));
}

Json assignmentOwnFields(const Json &assignment)
{
    static const char *const keys[] = {"id",      "cmid",    "name",       "intro", "introformat",
                                       "duedate", "allowsubmissionsfromdate", "cutoffdate", "grade", "visible"};
    Json reduced = Json::object();
    if (!assignment.is_object())
        return reduced;
    for (const char *key : keys) {
        // A missing entry stays missing and is not written as null, so the two cases give
        // different fingerprints.
        if (const auto it = assignment.find(key); it != assignment.end())
            reduced[key] = *it;
    }
    return reduced;
}

QString _assignmentMetadataFingerprint(const QList<Json> &assignments)
{
    std::vector<std::pair<QString, Json>> reduced;
    reduced.reserve(std::size_t(assignments.size()));
    for (const Json &assignment : assignments) {
        Json own = assignmentOwnFields(assignment);
        // std::move is only a cast here: own is emptied inside emplace_back, after idText has read
        // it, whichever argument is evaluated first.
        reduced.emplace_back(idText(own), std::move(own));
    }
    // Sorting makes the order of the incoming list irrelevant, except between assignments with
    // equal id texts, which keep theirs.
    std::stable_sort(reduced.begin(), reduced.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Json list = Json::array();
    for (auto &entry : reduced)
        list.push_back(std::move(entry.second));
    return QString::fromUtf8(json::dump(sanitizeCourseExport(list)));
}

qint64 requiredOfflineStorageBytes(const QList<qint64> &sizes)
{
    if (sizes.isEmpty())
        return 0;
    qint64 sum = 0;
    // Sizes of zero or below add nothing, yet a list holding only such sizes still asks for the 16
    // MiB margin.
    for (const qint64 size : sizes) {
        if (size > 0)
            sum += size;
    }
    // 100 MiB give a margin of 5 MiB, so the floor applies and 116 MiB are needed; 400 MiB give 20
    // MiB and need 420 MiB.
    const auto margin = static_cast<qint64>(std::ceil(double(sum) * 0.05));
    return sum + (margin > kMinimumSpaceMargin ? margin : kMinimumSpaceMargin);
}

} // namespace kelmor
