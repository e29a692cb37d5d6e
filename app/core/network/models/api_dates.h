#pragma once

// Dates of the university API.
//
// The API writes a date either in the legacy form "/Date(<ms since the epoch>[±hhmm])/"
// or as ISO-like text. Whatever the form, the result is the clock reading shown at the
// university, kept as a local date-time: "2024-09-02T08:30:00+05:00" reads as 08:30
// local time, and "/Date(1700000000000+0300)/" as 01:13:20 on 15 November 2023 whatever
// the device's zone. Readers never fail: an unreadable date is nothing.

#include "core/json/json.h"
#include "core/time/date_time.h"

#include <QString>

#include <optional>

namespace kelmor {

// The calendar's reader:
// 1. the text is trimmed; empty text is nothing;
// 2. legacy form: the milliseconds as a UTC instant; with an offset, the clock reading at
//    that offset; without one, the instant in the device's zone;
// 3. "yyyy-MM-dd" with an optional "[T ]HH:mm[:ss]": those fields in local time; whatever
//    follows (fractions, "Z", an offset) is dropped;
// 4. anything else: DateTime::tryParse, whose result may be UTC.
std::optional<DateTime> parseWallClockDateTime(const QString &text);
// A JSON value: null is nothing; a string is read as above; a number or a flag by its
// JSON text.
std::optional<DateTime> parseWallClockDateTime(const Json &value);

// The exams' reader: as the calendar's, except that the text is not trimmed, the
// ISO-like form needs its time of day ("2024-09-02" goes to DateTime::tryParse), and a
// result before the year 1900 is nothing (the API's placeholder for "not scheduled" is
// the year 1).
std::optional<DateTime> parseExamDateTime(const QString &text);
std::optional<DateTime> parseExamDateTime(const Json &value);

// "HH:mm" of the date-time in its own zone; nothing for nothing.
std::optional<QString> formatClockTime(const std::optional<DateTime> &value);

} // namespace kelmor
