#include "core/utils/kelmor_date_utils.h"

namespace kelmor {

DateTime KelmorDateUtils::getStartOfWeek(const DateTime &date)
{
    return date.subtract(hours(24) * (date.weekday() - 1));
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
