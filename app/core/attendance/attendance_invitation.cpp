/*
 * Writes and reads the one-line invitation that carries a session number and a check-in code. The
 * prefix stands both in kPrefix, used by encode(), and in the pattern of tryParse(), so the two
 * must change together.
 */
#include "core/attendance/attendance_invitation.h"

#include <QRegularExpression>

namespace kelmor {

namespace {

const QString kPrefix = QStringLiteral("KELMOR:ATTENDANCE:1:");
constexpr qsizetype kMaxLength = 128;

} // namespace

QString AttendanceInvitation::encode() const
{
    return kPrefix + QString::number(sessionId) + u':' + code.toUpper();
}

std::optional<AttendanceInvitation> AttendanceInvitation::tryParse(const QString &text)
{
    // Measured before trimming, so surrounding spaces count towards the limit.
    if (text.size() > kMaxLength)
        return std::nullopt;
    // The session number has no leading zero and at most ten digits, which always fit a qint64.
    // Lower-case codes do not match; encode() upper-cases them beforehand.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("KELMOR:ATTENDANCE:1:([1-9][0-9]{0,9}):([0-9]{8}|[A-Z0-9]{12})")));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return AttendanceInvitation{match.captured(1).toLongLong(), match.captured(2)};
}

} // namespace kelmor
