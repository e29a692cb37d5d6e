/*
 * Implements a point in time as microseconds since 1970 plus a flag that says whether its calendar
 * fields are read in UTC or in local time. UTC fields are computed here with whole-day arithmetic,
 * while local ones go through QDateTime, which knows the zone's rules but only keeps milliseconds;
 * the microseconds are therefore carried past it separately. Construction from fields and parsing
 * both end in fromFields(), which carries values that are out of range into the next larger unit.
 * The text output is built from fields().
 */
#include "core/time/date_time.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace kelmor {

namespace {
constexpr std::int64_t kUsPerSecond = 1'000'000;
// Every day counts as 86,400 seconds; leap seconds are not represented.
constexpr std::int64_t kUsPerDay = 86'400 * kUsPerSecond;

// C++ division rounds towards zero, which would put times before 1970 in the wrong unit. Here -1 /
// 1000 gives -1 and floorMod() gives 999. The divisor must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b)
{
    return a - floorDiv(a, b) * b;
}

// The width counts digits only; a minus sign comes on top of it.
QString pad(std::int64_t value, int width)
{
    const bool negative = value < 0;
    QString digits = QString::number(negative ? -value : value).rightJustified(width, u'0');
    return negative ? u'-' + digits : digits;
}

// Year 12345 becomes "+012345" and -44 becomes "-000044", forms that tryParse() accepts again.
QString yearText(int year)
{
    if (year >= 0 && year <= 9999)
        return pad(year, 4);
    // Outside four digits: sign and six digits, as ISO-8601's extended years.
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(year < 0 ? -year : year, 6);
}
} // namespace

// Days from 1970-01-01 to a date, negative before it. m must be 1 to 12, which fromFields()
// ensures.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so that a leap day falls at the end. 1970-01-01 thus belongs
    // to year 1969: era 4, year 369 of the era, day 306 of the year, day 135080 of the era, and 4
    // * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    // With unsigned m, adding -3 wraps around and still yields m - 3, so March becomes 0 and
    // February 11.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil(), using the same March-based years and eras of 400 years with
// 146097 days.
void civilFromDays(std::int64_t z, int &year, int &month, int &day)
{
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so the calendar year is one
    // higher.
    year = int(yoe + era * 400 + (month <= 2));
}

DateTime DateTime::fromMicrosecondsSinceEpoch(std::int64_t us, bool isUtc)
{
    DateTime t;
    t.m_us = us;
    t.m_utc = isUtc;
    return t;
}

// The product must fit 64 bits, so ms has to stay within about 9.2e15 either way.
DateTime DateTime::fromMillisecondsSinceEpoch(std::int64_t ms, bool isUtc)
{
    return fromMicrosecondsSinceEpoch(ms * 1000, isUtc);
}

std::int64_t DateTime::millisecondsSinceEpoch() const
{
    return floorDiv(m_us, 1000);
}

DateTime DateTime::fromFields(bool utc, std::int64_t year, std::int64_t month, std::int64_t day,
                              std::int64_t hour, std::int64_t minute, std::int64_t second,
                              std::int64_t microsecond)
{
    // Month 14 of 2023 becomes February 2024, and month 0 becomes December of the year before.
    year += floorDiv(month - 1, 12);
    month = floorMod(month - 1, 12) + 1;
    const std::int64_t timeOfDay = ((hour * 60 + minute) * 60 + second) * kUsPerSecond + microsecond;
    // Counting from the first of the month lets any day number carry over: 31 February 2024 is 30
    // days after 1 February, that is 2 March. Hours beyond the day carry in the same way.
    const std::int64_t days = daysFromCivil(year, unsigned(month), 1) + (day - 1)
                              + floorDiv(timeOfDay, kUsPerDay);
    const std::int64_t tod = floorMod(timeOfDay, kUsPerDay);
    if (utc)
        return fromMicrosecondsSinceEpoch(days * kUsPerDay + tod, true);

    int y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    const std::int64_t secs = tod / kUsPerSecond;
    const std::int64_t within = tod % kUsPerSecond;
    const QDateTime wall(QDate(y, m, d),
                         QTime(int(secs / 3600), int(secs / 60 % 60), int(secs % 60), int(within / 1000)),
                         Qt::LocalTime);
    // QTime holds whole milliseconds, so the remaining microseconds are added after the
    // conversion.
    return fromMicrosecondsSinceEpoch(wall.toMSecsSinceEpoch() * 1000 + within % 1000, false);
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, int microsecond)
{
    return fromFields(true, year, month, day, hour, minute, second,
                      std::int64_t(millisecond) * 1000 + microsecond);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, int microsecond)
{
    return fromFields(false, year, month, day, hour, minute, second,
                      std::int64_t(millisecond) * 1000 + microsecond);
}

DateTime DateTime::fromQDateTime(const QDateTime &value)
{
    // Qt 6.4 reports a value in the UTC zone (QTimeZone::utc(), toTimeZone(…"UTC")) as
    // Qt::TimeZone rather than Qt::UTC; it is still UTC. Any other zone reads as local.
    bool utc = value.timeSpec() == Qt::UTC;
    if (value.timeSpec() == Qt::TimeZone) {
        const QTimeZone zone = value.timeZone();
        utc = zone == QTimeZone::utc() || zone.id() == "Etc/UTC";
    }
    return fromMillisecondsSinceEpoch(value.toMSecsSinceEpoch(), utc);
}

// Microseconds below a millisecond are lost here, rounded down, so a round trip through QDateTime
// may give an earlier value.
QDateTime DateTime::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(), m_utc ? Qt::UTC : Qt::LocalTime);
}

DateTime::Fields DateTime::fields() const
{
    Fields f;
    if (m_utc) {
        // For -1 microsecond this gives day -1 and the last microsecond of that day: 1969-12-31
        // 23:59:59.999999.
        const std::int64_t days = floorDiv(m_us, kUsPerDay);
        const std::int64_t tod = floorMod(m_us, kUsPerDay);
        civilFromDays(days, f.year, f.month, f.day);
        const std::int64_t secs = tod / kUsPerSecond;
        f.hour = int(secs / 3600);
        f.minute = int(secs / 60 % 60);
        f.second = int(secs % 60);
        f.microsecond = int(tod % kUsPerSecond);
        return f;
    }
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(floorDiv(m_us, 1000), Qt::LocalTime);
    const QDate date = dt.date();
    const QTime time = dt.time();
    f.year = date.year();
    f.month = date.month();
    f.day = date.day();
    f.hour = time.hour();
    f.minute = time.minute();
    f.second = time.second();
    // The part below a millisecond comes from the stored value, using floorMod() to match the
    // rounding down above.
    f.microsecond = time.msec() * 1000 + int(floorMod(m_us, 1000));
    return f;
}

int DateTime::weekday() const
{
    const Fields f = fields();
    const std::int64_t days = daysFromCivil(f.year, unsigned(f.month), unsigned(f.day));
    // Monday is 1 and Sunday 7; day 0 gives 3 + 1 = 4. The date comes from fields(), so a local
    // value uses its local day.
    return int(floorMod(days + 3, 7)) + 1; // 1970-01-01 was a Thursday
}

Duration DateTime::timeZoneOffset() const
{
    if (m_utc)
        return Duration(0);
    // The offset is the one in force at this instant, so it can differ between summer and winter.
    return seconds(toQDateTime().offsetFromUtc());
}

QString DateTime::toIso8601String() const
{
    const Fields f = fields();
    QString text = yearText(f.year) + u'-' + pad(f.month, 2) + u'-' + pad(f.day, 2) + u'T'
                   + pad(f.hour, 2) + u':' + pad(f.minute, 2) + u':' + pad(f.second, 2) + u'.'
                   + pad(f.microsecond / 1000, 3);
    // The last three digits appear only when needed: 5 milliseconds give ".005", 5 microseconds
    // ".000005".
    if (f.microsecond % 1000 != 0)
        text += pad(f.microsecond % 1000, 3);
    if (m_utc)
        text += u'Z';
    return text;
}

QString DateTime::toString() const
{
    QString text = toIso8601String();
    text[text.indexOf(u'T')] = u' ';
    return text;
}

// Accepts a date alone or with a time, with or without separators. Only the shape is checked:
// out-of-range fields carry over in fromFields(). Text without a zone is read as local time.
std::optional<DateTime> DateTime::tryParse(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"((?:( ?[zZ])| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;

    auto number = [&](int group) -> std::int64_t {
        const QString part = match.captured(group);
        // Groups that did not take part in the match count as 0, so a date alone means midnight.
        return part.isEmpty() ? 0 : part.toLongLong();
    };

    std::int64_t microsecond = 0;
    const QString fraction = match.captured(7);
    if (!fraction.isEmpty()) {
        QString six = fraction.left(6).leftJustified(6, u'0');
        microsecond = six.toLongLong();
        // The seventh digit rounds the sixth. ".9999996" gives 1000000 microseconds, which
        // fromFields() carries into the next second.
        if (fraction.size() > 6 && fraction[6] >= u'5')
            ++microsecond;
    }

    const bool hasZ = !match.captured(8).isEmpty();
    const bool hasOffset = !match.captured(9).isEmpty();
    const bool utc = hasZ || hasOffset;
    std::int64_t minute = number(5);
    if (hasOffset) {
        const std::int64_t offsetMinutes = number(10) * 60 + number(11);
        // The offset is taken off to reach UTC: 12:00+02:00 becomes minute -120 of hour 12, that
        // is 10:00 UTC. The offset itself is not kept.
        minute += match.captured(9) == u"-" ? offsetMinutes : -offsetMinutes;
    }
    return fromFields(utc, number(1), number(2), number(3), number(4), minute, number(6), microsecond);
}

} // namespace kelmor
