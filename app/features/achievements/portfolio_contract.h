#pragma once

// The date codec of the portfolio API, shared by the portfolio's reader and its writes.

#include "core/json/json.h"
#include "core/time/date_time.h"

#include <QString>

#include <optional>

namespace kelmor::PortfolioContract {

// A date of the portfolio API as a local date-time:
// - nothing for nothing or blank text;
// - "/Date(<ms>…)/": the milliseconds as a UTC instant, shown in local time; whatever
//   follows the number (an offset) is ignored;
// - otherwise an ISO-8601 date or date-time: one with a zone is that instant in local
//   time, one without is local time as written; anything else is nothing.
std::optional<DateTime> parseDateTime(const std::optional<QString> &text);

// The calendar date of `date` in local time at midnight UTC:
// "yyyy-MM-ddT00:00:00.000Z". The time of day is dropped.
QString encodeEventDate(const DateTime &date);

// The text of a period between two raw JSON values (each read by its text form with
// parseDateTime): nothing without a readable start; "с dd.MM.yyyy" without a readable
// end; otherwise "dd.MM.yyyy - dd.MM.yyyy".
std::optional<QString> formatPeriod(const Json &start, const Json &end);

} // namespace kelmor::PortfolioContract
