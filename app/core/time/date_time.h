#pragma once

#include <QString>

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

class QDateTime;

namespace kelmor {

using Duration = std::chrono::microseconds;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// An instant with microsecond precision and a UTC/local flag. Components (year … microsecond,
// weekday) read in UTC or in the device's local zone according to the flag. Constructing
// from components normalises overflowing values (month 13, day 0, hour 25 …).
class DateTime {
public:
    DateTime() = default; // 1970-01-01 00:00 UTC

    static DateTime fromMicrosecondsSinceEpoch(std::int64_t us, bool isUtc = false);
    static DateTime fromMillisecondsSinceEpoch(std::int64_t ms, bool isUtc = false);
    static DateTime utc(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
                        int second = 0, int millisecond = 0, int microsecond = 0);
    static DateTime local(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
                          int second = 0, int millisecond = 0, int microsecond = 0);
    static DateTime fromQDateTime(const QDateTime &value);

    // ISO-8601 reading: "2024-09-01", "2024-09-01T08:30", "2024-09-01 08:30:00.123456",
    // compact "20240901T083000", with "Z" or "+03:00"/"+0300"/"+03" (then the value is UTC).
    // Fractions beyond microseconds are rounded. Nothing when the text is not such a form.
    static std::optional<DateTime> tryParse(const QString &text);

    std::int64_t microsecondsSinceEpoch() const { return m_us; }
    std::int64_t millisecondsSinceEpoch() const;
    bool isUtc() const { return m_utc; }

    DateTime toUtc() const { return fromMicrosecondsSinceEpoch(m_us, true); }
    DateTime toLocal() const { return fromMicrosecondsSinceEpoch(m_us, false); }
    QDateTime toQDateTime() const;

    int year() const { return fields().year; }
    int month() const { return fields().month; }
    int day() const { return fields().day; }
    int hour() const { return fields().hour; }
    int minute() const { return fields().minute; }
    int second() const { return fields().second; }
    int millisecond() const { return fields().microsecond / 1000; }
    int microsecond() const { return fields().microsecond % 1000; }
    int weekday() const; // 1 Monday … 7 Sunday
    // Offset of the value's zone from UTC at this instant.
    Duration timeZoneOffset() const;

    DateTime add(Duration d) const { return fromMicrosecondsSinceEpoch(m_us + d.count(), m_utc); }
    DateTime subtract(Duration d) const { return add(-d); }
    Duration difference(const DateTime &other) const { return Duration(m_us - other.m_us); }
    bool isBefore(const DateTime &o) const { return m_us < o.m_us; }
    bool isAfter(const DateTime &o) const { return m_us > o.m_us; }
    bool isAtSameMomentAs(const DateTime &o) const { return m_us == o.m_us; }

    // "2024-09-01T08:30:00.000" (+ microseconds when not zero) + "Z" when UTC.
    QString toIso8601String() const;
    // "2024-09-01 08:30:00.000" (+ microseconds when not zero) + "Z" when UTC.
    QString toString() const;

    // Equal when the same instant and the same flag.
    bool operator==(const DateTime &o) const { return m_us == o.m_us && m_utc == o.m_utc; }
    std::strong_ordering operator<=>(const DateTime &o) const { return m_us <=> o.m_us; }

private:
    struct Fields {
        int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        int microsecond = 0; // within the second, 0 … 999999
    };
    Fields fields() const;
    static DateTime fromFields(bool utc, std::int64_t year, std::int64_t month, std::int64_t day,
                               std::int64_t hour, std::int64_t minute, std::int64_t second,
                               std::int64_t microsecond);

    std::int64_t m_us = 0;
    bool m_utc = true;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
void civilFromDays(std::int64_t days, int &year, int &month, int &day);

} // namespace kelmor
