#pragma once

#include "core/time/date_time.h"

#include <QString>

namespace kelmor {

// Calendar arithmetic shared by the timetable and the sections that key data by day.
namespace KelmorDateUtils {

// The Monday of the date's week (weeks run Monday to Sunday): the date moved back by
// (weekday − 1) calendar days, with the same time of day on the same clock (local or
// UTC) — also across a daylight-saving change.
DateTime getStartOfWeek(const DateTime &date);

// The study year a date belongs to: its year from August on, the year before in January
// to July.
int getStudyYear(const DateTime &date);

} // namespace KelmorDateUtils

// "dd.MM.yyyy" of the date's own calendar components: day and month padded to two
// digits, the year as its plain decimal number. Every timetable day key is made by it.
QString shortDate(const DateTime &date);

} // namespace kelmor
