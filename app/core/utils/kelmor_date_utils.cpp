#include "core/utils/kelmor_date_utils.h"

namespace kelmor {

DateTime KelmorDateUtils::getStartOfWeek(const DateTime &date)
{
    // By calendar components: a step of 24-hour days would shift the time of day across
    // a daylight-saving change, and near midnight land on the wrong day.
    const int day = date.day() - (date.weekday() - 1);
    const int microsecond = date.millisecond() * 1000 + date.microsecond();
    if (date.isUtc())
        return DateTime::utc(date.year(), date.month(), day, date.hour(), date.minute(), date.second(), 0, microsecond);
    return DateTime::local(date.year(), date.month(), day, date.hour(), date.minute(), date.second(), 0, microsecond);
}

int KelmorDateUtils::getStudyYear(const DateTime &date)
{
    return date.month() >= 8 ? date.year() : date.year() - 1;
}

QString shortDate(const DateTime &date)
{
    return QStringLiteral("%1.%2.%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year());
}

} // namespace kelmor
