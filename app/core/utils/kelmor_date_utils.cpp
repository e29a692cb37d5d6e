/*
 * Does calendar arithmetic on days, weeks and study years, and turns dates into Russian text and
 * day keys. Week functions first reduce a DateTime to the QDate on its own clock and then count in
 * whole days, so time of day and clock changes cannot affect them. Functions that return a
 * DateTime rebuild it from its components instead, keeping the UTC or local kind. The text
 * functions share the two name lists and the dotted format, which the week's day keys use too.
 */
#include "core/utils/kelmor_date_utils.h"

namespace kelmor {

DateTime KelmorDateUtils::getStartOfWeek(const DateTime &date)
{
    // By calendar components: a step of 24-hour days would shift the time of day across
    // a daylight-saving change, and near midnight land on the wrong day.
    const int day = date.day() - (date.weekday() - 1);
    // Milliseconds are folded into the microsecond argument and 0 is passed for milliseconds: 12
    // ms and 345 µs become 12345. The day may also be out of range, as Wednesday the 1st gives 1 -
    // 2 = -1, so both factories must carry such values over.
    const int microsecond = date.millisecond() * 1000 + date.microsecond();
    if (date.isUtc())
        return DateTime::utc(date.year(), date.month(), day, date.hour(), date.minute(), date.second(), 0, microsecond);
    return DateTime::local(date.year(), date.month(), day, date.hour(), date.minute(), date.second(), 0, microsecond);
}

DateTime KelmorDateUtils::addCalendarDays(const DateTime &date, int days)
{
    const int microsecond = date.millisecond() * 1000 + date.microsecond();
    if (date.isUtc())
        return DateTime::utc(date.year(), date.month(), date.day() + days, date.hour(), date.minute(), date.second(), 0,
                             microsecond);
    return DateTime::local(date.year(), date.month(), date.day() + days, date.hour(), date.minute(), date.second(), 0,
                           microsecond);
}

QDate KelmorDateUtils::calendarDate(const DateTime &date)
{
    return QDate(date.year(), date.month(), date.day());
}

QStringList KelmorDateUtils::CalendarWeek::dayKeys() const
{
    QStringList keys;
    for (int i = 0; i < 7; ++i)
        keys << shortDate(day(i));
    return keys;
}

KelmorDateUtils::CalendarWeek KelmorDateUtils::calendarWeek(const DateTime &date)
{
    const QDate day = calendarDate(date);
    // Qt numbers Monday 1 and Sunday 7, so a Sunday steps back 6 days and a Monday none.
    return CalendarWeek{day.addDays(1 - day.dayOfWeek())};
}

int KelmorDateUtils::weeksBetween(const DateTime &from, const DateTime &to)
{
    // Both ends are Mondays, so the division by 7 is exact in either direction; a Sunday and the
    // day after it are one week apart.
    return int(calendarWeek(from).monday.daysTo(calendarWeek(to).monday) / 7);
}

int KelmorDateUtils::getStudyYear(const DateTime &date)
{
    // July 2024 gives 2023, August 2024 gives 2024.
    return date.month() >= 8 ? date.year() : date.year() - 1;
}

namespace {
QString dottedDate(int day, int month, int year)
{
    return QStringLiteral("%1.%2.%3").arg(day, 2, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0')).arg(year);
}
} // namespace

QString shortDate(const DateTime &date)
{
    return dottedDate(date.day(), date.month(), date.year());
}

QString shortDate(const QDate &date)
{
    return dottedDate(date.day(), date.month(), date.year());
}

const QStringList &weekdayNames()
{
    static const QStringList names{QStringLiteral("Понедельник"), QStringLiteral("Вторник"), QStringLiteral("Среда"),
                                   QStringLiteral("Четверг"),     QStringLiteral("Пятница"), QStringLiteral("Суббота"),
                                   QStringLiteral("Воскресенье")};
    return names;
}

const QStringList &genitiveMonthNames()
{
    static const QStringList names{
        QStringLiteral("января"), QStringLiteral("февраля"), QStringLiteral("марта"),    QStringLiteral("апреля"),
        QStringLiteral("мая"),    QStringLiteral("июня"),    QStringLiteral("июля"),     QStringLiteral("августа"),
        QStringLiteral("сентября"), QStringLiteral("октября"), QStringLiteral("ноября"), QStringLiteral("декабря")};
    return names;
}

QString teacherDate(const DateTime &date)
{
    return teacherDate(KelmorDateUtils::calendarDate(date));
}

QString teacherDate(const QDate &date)
{
    // Qt counts weekdays and months from 1, the lists from 0. An invalid date has 0 for both, and
    // value() then yields an empty string where at() would be out of range.
    return weekdayNames().value(date.dayOfWeek() - 1) + QStringLiteral(", ") + QString::number(date.day())
           + QLatin1Char(' ') + genitiveMonthNames().value(date.month() - 1);
}

QString longDate(const QDate &date)
{
    return QString::number(date.day()) + QLatin1Char(' ') + genitiveMonthNames().value(date.month() - 1)
           + QLatin1Char(' ') + QString::number(date.year());
}

QString longDateOfText(const QString &text)
{
    // Only the part before "T" is parsed, so a time or zone offset after it never moves the date.
    const QDate date = QDate::fromString(text.section(u'T', 0, 0), Qt::ISODate);
    return date.isValid() ? longDate(date) : text;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace kelmor
