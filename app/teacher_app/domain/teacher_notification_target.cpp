/*
 * Turns a reminder's target into its payload text and back. The parser is the single judge of
 * validity: encode() builds the text and then has it parsed, so a payload that leaves here can be
 * read back.
 */
#include "teacher_app/domain/teacher_notification_target.h"

#include <QRegularExpression>

#include <stdexcept>

namespace kelmor {

namespace {

const QString kGeneralPayload = QStringLiteral("teacher:timetable");
constexpr qsizetype kMaxPayloadLength = 64;
constexpr qint64 kMaxPersonId = 2147483647;

} // namespace

TeacherNotificationTarget::TeacherNotificationTarget(std::optional<qint64> personId, std::optional<QDate> date)
    : m_personId(personId)
    , m_date(date)
{
}

std::optional<TeacherNotificationTarget> TeacherNotificationTarget::parse(const std::optional<QString> &payload)
{
    // The general payload carries no version, person or date, so it is matched whole before the
    // dated pattern is tried.
    if (payload && *payload == kGeneralPayload)
        return TeacherNotificationTarget{};
    if (!payload || payload->size() > kMaxPayloadLength)
        return std::nullopt;
    static const QRegularExpression pattern(
        QStringLiteral("^teacher:timetable:v1:([1-9][0-9]{0,9}):([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch match = pattern.match(*payload);
    if (!match.hasMatch())
        return std::nullopt;
    // Ten digits let through values up to 9999999999, so the id is read as 64 bits and compared
    // with the upper limit afterwards.
    const qint64 person = match.captured(1).toLongLong();
    const int year = match.captured(2).toInt();
    const int month = match.captured(3).toInt();
    const int day = match.captured(4).toInt();
    if (person > kMaxPersonId || year < 1)
        return std::nullopt;
    // QDate refuses what does not exist (30 February, month 13) instead of rolling over.
    const QDate date(year, month, day);
    if (!date.isValid() || date.year() != year || date.month() != month || date.day() != day)
        return std::nullopt;
    return TeacherNotificationTarget(person, date);
}

QString TeacherNotificationTarget::encode() const
{
    if (isGeneral())
        return kGeneralPayload;
    if (!m_personId || !m_date)
        throw std::invalid_argument("A reminder target requires both person and date");
    const QString text = QStringLiteral("teacher:timetable:v1:%1:%2-%3-%4")
                             .arg(*m_personId)
                             .arg(m_date->year(), 4, 10, QLatin1Char('0'))
                             .arg(m_date->month(), 2, 10, QLatin1Char('0'))
                             .arg(m_date->day(), 2, 10, QLatin1Char('0'));
    // Parsing the finished text catches what the formatting lets through: person 0 fails on the
    // leading digit, and year 10000 gives five digits where the pattern takes four.
    if (!m_date->isValid() || !parse(text))
        throw std::invalid_argument("Invalid reminder target");
    return text;
}

} // namespace kelmor
