/*
 * Parses the head of one HTTP request from the bytes received so far and reads parameters from its
 * query. The caller repeats readLoopbackHead on the growing buffer until the state is no longer
 * incomplete.
 */
#include "features/assistant_export/loopback_request.h"

#include <QList>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace kelmor {

namespace {

LoopbackHead invalid()
{
    return {LoopbackHeadState::invalid, {}};
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    // Bytes from 0x80 up fail whether char is signed (negative) or unsigned, leaving visible
    // ASCII.
    for (const char c : text)
        if (c <= ' ' || c >= 0x7F)
            return false;
    return true;
}

} // namespace

LoopbackHead readLoopbackHead(const QByteArray &received)
{
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return received.size() > kLoopbackHeadLimit ? invalid() : LoopbackHead{};
    // The four bytes of the blank-line ending count towards the limit.
    if (end + 4 > kLoopbackHeadLimit)
        return invalid();

    QList<QByteArray> lines;
    // For "GET / HTTP/1.1", "Host: a" and the ending, end is 23: lines start at 0 and 16, and 25
    // stops the loop.
    for (qsizetype start = 0; start <= end;) {
        qsizetype next = received.indexOf("\r\n", start);
        lines.append(received.mid(start, next - start));
        start = next + 2;
    }
    for (const QByteArray &line : lines)
        if (line.contains('\n') || line.contains('\r') || line.contains('\0'))
            return invalid();
    const QList<QByteArray> parts = lines.front().split(' ');
    // A doubled space yields an empty fourth part and is refused.
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') || !isToken(parts[1])
        || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
        return invalid();

    LoopbackHead head;
    head.state = LoopbackHeadState::complete;
    head.request.method = parts[0];
    const qsizetype mark = parts[1].indexOf('?');
    const QByteArray rawPath = mark < 0 ? parts[1] : parts[1].left(mark);
    // Decoded after the split, so "%3F" stays in the path.
    head.request.path = QUrl::fromPercentEncoding(rawPath);
    if (mark >= 0)
        head.request.query = QUrlQuery(QString::fromLatin1(parts[1].mid(mark + 1)));

    int hosts = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return invalid();
        if (line.left(colon).toLower() == "host") {
            ++hosts;
            head.request.host = line.mid(colon + 1).trimmed();
        }
    }
    // A missing or repeated Host leaves an empty one, which cannot match the listener's address.
    if (hosts != 1)
        head.request.host.clear();
    return head;
}

std::optional<QString> loopbackParameter(const QUrlQuery &query, const QString &name)
{
    if (!query.hasQueryItem(name))
        return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace kelmor
