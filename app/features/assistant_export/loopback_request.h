#pragma once

// The head of one HTTP/1.1 request as the sign-in's loopback listener reads it: a request
// line and header lines up to an empty line, at most kLoopbackHeadLimit bytes. Whatever
// follows the head (a body) is never read.

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <optional>

namespace kelmor {

inline constexpr qsizetype kLoopbackHeadLimit = 8 * 1024;

struct LoopbackRequest {
    QByteArray method;
    QString path;     // percent-decoded
    QUrlQuery query;
    QByteArray host;  // the "Host" header's value; empty when absent or given twice
};

enum class LoopbackHeadState { incomplete, complete, invalid };

struct LoopbackHead {
    LoopbackHeadState state = LoopbackHeadState::incomplete;
    LoopbackRequest request; // only when complete
};

// Reads what has arrived so far: incomplete until the empty line (and still within the
// limit), invalid when the limit is passed without one or the head is not a request.
LoopbackHead readLoopbackHead(const QByteArray &received);

// The value of the query parameter, decoded; nothing when absent.
std::optional<QString> loopbackParameter(const QUrlQuery &query, const QString &name);

} // namespace kelmor
