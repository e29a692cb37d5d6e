#pragma once

#include "core/time/date_time.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace kelmor {

// Calendar arithmetic shared by the timetable and the sections that key data by day.
namespace KelmorDateUtils {

// The Monday of the date's week (weeks run Monday to Sunday): the date moved back by
// (weekday − 1) calendar days, with the same time of day on the same clock (local or
// UTC) — also across a daylight-saving change.
DateTime getStartOfWeek(const DateTime &date);

// The date `days` calendar days later (earlier when negative) at the same time of day on
// the same clock: a day that lasts 23 or 25 hours across a daylight-saving change is still
// one day. A time of day that does not exist on the new date moves as DateTime::local does.
DateTime addCalendarDays(const DateTime &date, int days);

// The calendar date of a value on its own clock (local or UTC).
QDate calendarDate(const DateTime &date);

// The calendar dates of the week holding a date, Monday to Sunday, stepped by calendar
// days. Every day key of a timetable week and the range its request asks for come from
// here, never from 24-hour steps on a local time.
struct CalendarWeek {
    QDate monday;

    QDate day(int index) const { return monday.addDays(index); } // 0 Monday … 6 Sunday
    QDate sunday() const { return day(6); }
    // A week's calendar request covers the Sunday before it and the Monday after it.
    QDate requestFirst() const { return monday.addDays(-1); }
    QDate requestLast() const { return monday.addDays(7); }
    // The "dd.MM.yyyy" keys of the seven days, Monday first.
    QStringList dayKeys() const;

    bool operator==(const CalendarWeek &) const = default;
};

// The week of the date's own calendar date.
CalendarWeek calendarWeek(const DateTime &date);

// Whole weeks from the week of `from` to the week of `to` (negative when `to` is earlier).
int weeksBetween(const DateTime &from, const DateTime &to);

// The study year a date belongs to: its year from August on, the year before in January
// to July.
int getStudyYear(const DateTime &date);

} // namespace KelmorDateUtils

// "dd.MM.yyyy" of the date's own calendar components: day and month padded to two
// digits, the year as its plain decimal number. Every timetable day key is made by it.
QString shortDate(const DateTime &date);
QString shortDate(const QDate &date);

// "Понедельник" … "Воскресенье", Monday first: the weekday names of both sides.
const QStringList &weekdayNames();
// "января" … "декабря": the month names in the genitive, January first.
const QStringList &genitiveMonthNames();
// The weekday, ", ", the unpadded day, " " and the month in the genitive
// ("Среда, 5 марта"), of the date's own calendar components.
QString teacherDate(const DateTime &date);
QString teacherDate(const QDate &date);
// The unpadded day, " ", the month in the genitive, " " and the year ("1 сентября 2022").
QString longDate(const QDate &date);

// A number of a date or time written with two digits at least ("05").
QString twoDigits(int value);

// A date the services send as text: its calendar date ("2022-09-01", also with a time
// after "T") as longDate; any other text as it came, so nothing the service said is lost.
QString longDateOfText(const QString &text);

} // namespace kelmor
