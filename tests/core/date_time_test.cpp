/*
 * Checks DateTime, an instant in microseconds with a flag that says UTC or local, through parsing,
 * rollover, formatting, calendar fields, arithmetic, comparison and conversion to and from
 * QDateTime. Expected instants and dates come largely from Qt, so the class isn't measured against
 * its own arithmetic. Cases whose result depends on the device's zone must use the
 * DateTimeInMoscow fixture, which switches TZ once for its suite and puts it back afterwards; the
 * plain tests hold in whatever zone the machine has.
 */
#include "core/time/date_time.h"
#include "support/printers.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <time.h>

namespace kelmor {
namespace {

constexpr std::int64_t kUsPerDay = 86'400'000'000;

// Microseconds since the epoch of a UTC wall time, worked out by Qt rather than by us.
std::int64_t utcUs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0)
{
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    // QTime stops at milliseconds, so microseconds are added after scaling; callers may pass more
    // than 999, such as 500000 for half a second.
    return t.toMSecsSinceEpoch() * 1000 + us;
}

struct ParseCase {
    const char *text;
    std::int64_t us;
};

TEST(DateTimeParse, ReadsZuluAndOffsetFormsAsUtc)
{
    // An offset is taken off to reach UTC: 08:30+03:00 is 05:30, 08:30-05:30 is 14:00, and
    // 01:00+03:00 falls on the day before. The offset itself isn't kept, as the results are
    // flagged UTC.
    const ParseCase cases[] = {
        {"2024-09-01T08:30:00Z", utcUs(2024, 9, 1, 8, 30)},
        {"2024-09-01 08:30:00z", utcUs(2024, 9, 1, 8, 30)},
        {"2024-09-01T08:30:00 Z", utcUs(2024, 9, 1, 8, 30)},
        {"2024-09-01T08:30Z", utcUs(2024, 9, 1, 8, 30)},
        {"2024-09-01T08Z", utcUs(2024, 9, 1, 8)},
        {"2024-09-01T08:30:00+03:00", utcUs(2024, 9, 1, 5, 30)},
        {"2024-09-01T08:30:00+0300", utcUs(2024, 9, 1, 5, 30)},
        {"2024-09-01T08:30:00+03", utcUs(2024, 9, 1, 5, 30)},
        {"2024-09-01T08:30:00 +03:00", utcUs(2024, 9, 1, 5, 30)},
        {"2024-09-01T08:30:00-05", utcUs(2024, 9, 1, 13, 30)},
        {"2024-09-01T08:30:00-05:30", utcUs(2024, 9, 1, 14, 0)},
        {"2024-09-01T08:30:00.123+03:00", utcUs(2024, 9, 1, 5, 30, 0, 123000)},
        {"2024-09-01T01:00:00+03:00", utcUs(2024, 8, 31, 22, 0)},
        {"2024-12-31T22:00:00-03:00", utcUs(2025, 1, 1, 1, 0)},
        {"20240901T083000Z", utcUs(2024, 9, 1, 8, 30)},
        {"20240901T0830+0300", utcUs(2024, 9, 1, 5, 30)},
        {"20240901 083000,5Z", utcUs(2024, 9, 1, 8, 30, 0, 500000)},
        {"+002024-09-01T08:30:00Z", utcUs(2024, 9, 1, 8, 30)},
        {"+010000-01-01T00:00:00Z", utcUs(10000, 1, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = DateTime::tryParse(QString::fromUtf8(c.text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_TRUE(parsed->isUtc());
        EXPECT_EQ(parsed->microsecondsSinceEpoch(), c.us);
    }
}

TEST(DateTimeParse, KeepsFractionsToTheMicrosecondAndRoundsBeyond)
{
    // Beyond six digits the value rounds half up: .1234565 gives 123457, .1234564 gives 123456,
    // and .000000499 gives 0. A comma serves as the point too.
    const struct {
        const char *fraction;
        std::int64_t us;
    } cases[] = {
        {".1", 100000},       {".12", 120000},     {".123", 123000},      {".1234", 123400},
        {".12345", 123450},   {".123456", 123456}, {".1234564", 123456},  {".1234565", 123457},
        {".12345678", 123457}, {".123456789", 123457}, {".000000499", 0}, {".0000005", 1},
        {",25", 250000},
        {".9999995", 1000000}, // rounds into the next second
    };
    const std::int64_t base = utcUs(2024, 9, 1, 8, 30);
    for (const auto &c : cases) {
        const QString text = QStringLiteral("2024-09-01T08:30:00") + QLatin1String(c.fraction) + u'Z';
        SCOPED_TRACE(text.toStdString());
        const auto parsed = DateTime::tryParse(text);
        ASSERT_TRUE(parsed.has_value());
        // Taking the base away leaves the fraction alone, and shows the carry of .9999995 as a
        // full 1000000 rather than a wrap to 0.
        EXPECT_EQ(parsed->microsecondsSinceEpoch() - base, c.us);
    }
}

TEST(DateTimeParse, RejectsTextsThatAreNotIsoForms)
{
    // A bad shape is refused, while a well-shaped text with a number out of range is not: the next
    // test has month 13 rolling over. QChar::isDigit() accepts Arabic-Indic digits, so the last
    // row needs a check for ASCII digits.
    const char *const cases[] = {
        "",
        "abc",
        "2024",
        "2024-09",
        "2024-9-01",
        "2024/09/01",
        "2024-09-01T",
        "2024-09-01T8:30",
        "2024-09-01T08:30:00.",
        "2024-09-01T08:30:00+3",
        "2024-09-01T08:30:00+03:00:00",
        "2024-09-01T08:30:00ZZ",
        "2024-09-01Z", // a zone needs a time
        " 2024-09-01",
        "2024-09-01 ",
        "2024-09-01x",
        "1234567-01-01",
        "\u0662\u0660\u0662\u0664-\u0660\u0669-\u0660\u0661", // Arabic-Indic digits
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DateTime::tryParse(QString::fromUtf8(text)).has_value());
    }
}

TEST(DateTimeNormalisation, OverflowingComponentsRollOver)
{
    // value() throws when the text is refused, so a parsed row can't go on with an empty result.
    const auto parsed = [](const char *text) { return DateTime::tryParse(QString::fromUtf8(text)).value(); };
    // Each unit carries into the next one up. Month 0 is December of the year before, and month
    // -11 is twelve months before month 1, so January 2023. Day 0 is the last day of the month
    // before, so March 0 gives February 29 in 2024 and 28 in 2023. Second 60 at 23:59 on December
    // 31 carries through to the new year. Parsed texts follow the same rules.
    const struct {
        const char *label;
        DateTime value;
        std::int64_t us;
    } cases[] = {
        {"month 13", DateTime::utc(2024, 13, 1), utcUs(2025, 1, 1)},
        {"month 0", DateTime::utc(2024, 0, 1), utcUs(2023, 12, 1)},
        {"month -11", DateTime::utc(2024, -11, 1), utcUs(2023, 1, 1)},
        {"day 0, leap year", DateTime::utc(2024, 3, 0), utcUs(2024, 2, 29)},
        {"day 0, common year", DateTime::utc(2023, 3, 0), utcUs(2023, 2, 28)},
        {"day 32", DateTime::utc(2024, 1, 32), utcUs(2024, 2, 1)},
        {"February 30", DateTime::utc(2024, 2, 30), utcUs(2024, 3, 1)},
        {"hour 24", DateTime::utc(2024, 9, 1, 24), utcUs(2024, 9, 2)},
        {"hour -1", DateTime::utc(2024, 9, 1, -1), utcUs(2024, 8, 31, 23)},
        {"minute 60", DateTime::utc(2024, 9, 1, 8, 60), utcUs(2024, 9, 1, 9)},
        {"second 60 at year end", DateTime::utc(2024, 12, 31, 23, 59, 60), utcUs(2025, 1, 1)},
        {"millisecond 1000", DateTime::utc(2024, 9, 1, 0, 0, 0, 1000), utcUs(2024, 9, 1, 0, 0, 1)},
        {"microsecond -1", DateTime::utc(2024, 9, 1, 0, 0, 0, 0, -1), utcUs(2024, 8, 31, 23, 59, 59, 999999)},
        {"parsed month 13", parsed("2024-13-01T00:00:00Z"), utcUs(2025, 1, 1)},
        {"parsed day 0", parsed("2024-03-00T00:00:00Z"), utcUs(2024, 2, 29)},
        {"parsed day 32", parsed("2024-01-32T00:00:00Z"), utcUs(2024, 2, 1)},
        {"parsed hour 24", parsed("2024-09-01T24:00:00Z"), utcUs(2024, 9, 2)},
        {"parsed second 60", parsed("2024-09-01T23:59:60Z"), utcUs(2024, 9, 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(c.value.isUtc());
        EXPECT_EQ(c.value.microsecondsSinceEpoch(), c.us);
    }
}

TEST(DateTimeFormat, WritesIsoFormsAndReadsThemBack)
{
    // The fraction has three digits when the microsecond part is zero and six otherwise: 250 ms
    // gives .250, while 7 ms and 8 microseconds give .007008. Years are padded to four digits, and
    // year 10000 takes a plus sign and six.
    const struct {
        DateTime value;
        const char *iso;
    } cases[] = {
        {DateTime(), "1970-01-01T00:00:00.000Z"},
        {DateTime::utc(2024, 9, 1, 8, 30), "2024-09-01T08:30:00.000Z"},
        {DateTime::utc(2024, 9, 1, 8, 30, 5, 250), "2024-09-01T08:30:05.250Z"},
        {DateTime::utc(2024, 9, 1, 8, 30, 0, 0, 123), "2024-09-01T08:30:00.000123Z"},
        {DateTime::utc(2024, 9, 1, 8, 30, 5, 7, 8), "2024-09-01T08:30:05.007008Z"},
        {DateTime::fromMicrosecondsSinceEpoch(-1, true), "1969-12-31T23:59:59.999999Z"},
        {DateTime::utc(99, 1, 2), "0099-01-02T00:00:00.000Z"},
        {DateTime::utc(10000, 1, 1), "+010000-01-01T00:00:00.000Z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.iso);
        const QString iso = QString::fromLatin1(c.iso);
        EXPECT_EQ(c.value.toIso8601String(), iso);
        // toString() is the same text with a space for the T. QString::replace() changes its
        // object in place, so it works on a copy and iso stays fit for the parse below.
        EXPECT_EQ(c.value.toString(), QString(iso).replace(u'T', u' '));
        EXPECT_EQ(DateTime::tryParse(iso), c.value);
    }
}

TEST(DateTimeCalendar, ComponentsAndWeekdayAgreeWithQDate)
{
    // Year 1 to year 9999 in steps of a prime number of days, at a fixed time of day.
    const QDate epoch(1970, 1, 1);
    // 13:07:42.123456 in microseconds. The LL is needed: 47262 seconds times 1000000 is too big
    // for a 32-bit int.
    const std::int64_t timeOfDay = ((13 * 60 + 7) * 60 + 42) * 1'000'000LL + 123'456;
    // 1009 days are 144 weeks and a day, so each step also moves on one weekday, and about 3600
    // dates are tried.
    for (std::int64_t d = -719'162; d <= 2'932'896; d += 1'009) {
        const QDate expected = epoch.addDays(d);
        // With a negative d the time of day still counts forward from that day's midnight, so day
        // -1 must come out as 13:07 on 1969-12-31; a division towards zero would land on
        // 1970-01-01.
        const DateTime t = DateTime::fromMicrosecondsSinceEpoch(d * kUsPerDay + timeOfDay, true);
        SCOPED_TRACE(expected.toString(Qt::ISODate).toStdString());
        ASSERT_EQ(t.year(), expected.year());
        ASSERT_EQ(t.month(), expected.month());
        ASSERT_EQ(t.day(), expected.day());
        ASSERT_EQ(t.weekday(), expected.dayOfWeek());
        ASSERT_EQ(std::make_tuple(t.hour(), t.minute(), t.second(), t.millisecond(), t.microsecond()),
                  std::make_tuple(13, 7, 42, 123, 456));
        ASSERT_EQ(daysFromCivil(t.year(), unsigned(t.month()), unsigned(t.day())), d);
    }
}

TEST(DateTimeCalendar, WeekdayRunsFromMondayToSunday)
{
    for (int i = 0; i < 7; ++i) // 2024-09-02 was a Monday
        EXPECT_EQ(DateTime::utc(2024, 9, 2 + i, 23, 59).weekday(), i + 1) << "day " << 2 + i;
    EXPECT_EQ(DateTime().weekday(), 4); // 1970-01-01, a Thursday
}

TEST(DateTimeArithmetic, AddSubtractAndDifferenceWorkOnTheInstant)
{
    const DateTime base = DateTime::utc(2024, 9, 1, 8, 30);
    const struct {
        const char *label;
        DateTime value;
        DateTime expected;
    } cases[] = {
        {"add 25 hours", base.add(hours(25)), DateTime::utc(2024, 9, 2, 9, 30)},
        {"add negative", base.add(-minutes(31)), DateTime::utc(2024, 9, 1, 7, 59)},
        {"add a microsecond", base.add(microseconds(1)), DateTime::utc(2024, 9, 1, 8, 30, 0, 0, 1)},
        {"subtract a day", base.subtract(days(1)), DateTime::utc(2024, 8, 31, 8, 30)},
        {"subtract over the year", DateTime::utc(2025, 1, 1).subtract(milliseconds(1)),
         DateTime::utc(2024, 12, 31, 23, 59, 59, 999)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value, c.expected);
    }

    // The result is the receiver minus the argument, here a full day less the microsecond by which
    // the argument is past midnight. An argument later than the receiver gives a negative
    // duration, as in the next check.
    EXPECT_EQ(DateTime::utc(2024, 9, 2).difference(DateTime::utc(2024, 9, 1, 0, 0, 0, 0, 1)),
              hours(24) - microseconds(1));
    EXPECT_EQ(base.difference(base.add(minutes(90))), -minutes(90));
    EXPECT_FALSE(DateTime::fromMicrosecondsSinceEpoch(0, false).add(hours(1)).isUtc());
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(1'500).millisecondsSinceEpoch(), 1);
    // Milliseconds round down, not towards zero: 1500 microseconds give 1, and -1 gives -1 rather
    // than 0.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1).millisecondsSinceEpoch(), -1);
}

TEST(DateTimeComparison, EqualityNeedsTheSameInstantAndTheSameFlag)
{
    const DateTime t = DateTime::utc(2024, 9, 1, 8, 30);
    const struct {
        const char *label;
        DateTime other;
        bool equal;
        std::strong_ordering order; // of t against other
    } cases[] = {
        {"same instant, both UTC", DateTime::utc(2024, 9, 1, 8, 30), true, std::strong_ordering::equal},
        {"same instant, other local", t.toLocal(), false, std::strong_ordering::equal},
        {"a microsecond later", t.add(microseconds(1)), false, std::strong_ordering::less},
        {"a microsecond earlier", t.subtract(microseconds(1)), false, std::strong_ordering::greater},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(t == c.other, c.equal);
        EXPECT_EQ(t != c.other, !c.equal);
        // Ordering looks at the instant alone, so the local copy of t orders as equal though ==
        // says it differs. Code that orders by <=> treats the two as the same value.
        EXPECT_TRUE((t <=> c.other) == c.order);
        EXPECT_EQ(t.isAtSameMomentAs(c.other), c.order == std::strong_ordering::equal);
        EXPECT_EQ(t.isBefore(c.other), c.order == std::strong_ordering::less);
        EXPECT_EQ(t.isAfter(c.other), c.order == std::strong_ordering::greater);
    }
    EXPECT_EQ(t.toLocal().toUtc(), t);
}

// Cases that read or write the device's local zone, run in Moscow time (UTC+3 since
// October 2014, UTC+4 from 2011 to 2014).
class DateTimeInMoscow : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so its tests share one zone and must not change it
    // themselves.
    static void SetUpTestSuite()
    {
        // Noted apart from the value because qgetenv() returns an empty array both for an unset
        // and for an empty variable.
        s_hadTz = qEnvironmentVariableIsSet("TZ");
        s_savedTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Moscow");
        // Setting TZ isn't enough: the C library may keep the zone it read earlier until told to
        // read it again.
        resetZone();
    }

    static void TearDownTestSuite()
    {
        // An unset TZ has to be unset again and not written back as empty, since an empty TZ means
        // UTC on POSIX systems.
        if (s_hadTz)
            qputenv("TZ", s_savedTz);
        else
            qunsetenv("TZ");
        resetZone();
    }

private:
    static void resetZone()
    {
#ifdef _WIN32
        _tzset();
#else
        tzset();
#endif
    }

    static inline bool s_hadTz = false;
    static inline QByteArray s_savedTz;
};

TEST_F(DateTimeInMoscow, TextsWithoutAZoneAreLocal)
{
    // Local midnight on 1 September is 21:00 UTC the day before. The 2012 row takes off four hours
    // instead of three, so the offset must come from the date being read. Rollover works on the
    // local clock: month 13 is 2025-01-01 00:00 in Moscow, which is 21:00 UTC on December 31.
    const ParseCase cases[] = {
        {"2024-09-01", utcUs(2024, 8, 31, 21)},
        {"2024-09-01T08:30:00", utcUs(2024, 9, 1, 5, 30)},
        {"2024-09-01 08:30:00.123456", utcUs(2024, 9, 1, 5, 30, 0, 123456)},
        {"20240901T083000", utcUs(2024, 9, 1, 5, 30)},
        {"2024-09-01T00:30", utcUs(2024, 8, 31, 21, 30)},
        {"2012-06-01T12:00:00", utcUs(2012, 6, 1, 8)},
        {"2024-13-01", utcUs(2024, 12, 31, 21)},
        {"2024-09-01T24:00:00", utcUs(2024, 9, 1, 21)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = DateTime::tryParse(QString::fromUtf8(c.text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_FALSE(parsed->isUtc());
        EXPECT_EQ(parsed->microsecondsSinceEpoch(), c.us);
    }
}

TEST_F(DateTimeInMoscow, ComponentsOffsetAndTextFollowTheFlag)
{
    // Text, offset and weekday follow the flag: 22:00 UTC on Sunday the 1st turned local is 01:00
    // on Monday the 2nd, and the weekday goes from 7 to 1. Local text has no Z, which is how
    // reading it back restores the flag.
    const struct {
        DateTime value;
        const char *iso;
        Duration offset;
        int weekday;
    } cases[] = {
        {DateTime::local(2024, 9, 1, 8, 30, 15, 250, 7), "2024-09-01T08:30:15.250007", hours(3), 7},
        {DateTime::utc(2024, 9, 1, 22), "2024-09-01T22:00:00.000Z", hours(0), 7},
        {DateTime::utc(2024, 9, 1, 22).toLocal(), "2024-09-02T01:00:00.000", hours(3), 1},
        {DateTime::local(2024, 9, 2, 1).toUtc(), "2024-09-01T22:00:00.000Z", hours(0), 7},
        {DateTime::fromMicrosecondsSinceEpoch(-1), "1970-01-01T02:59:59.999999", hours(3), 4},
        {DateTime::local(2012, 6, 1, 12), "2012-06-01T12:00:00.000", hours(4), 5},
        {DateTime::local(2024, 13, 1), "2025-01-01T00:00:00.000", hours(3), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.iso);
        const QString iso = QString::fromLatin1(c.iso);
        EXPECT_EQ(c.value.toIso8601String(), iso);
        EXPECT_EQ(c.value.timeZoneOffset(), c.offset);
        EXPECT_EQ(c.value.weekday(), c.weekday);
        EXPECT_EQ(DateTime::tryParse(iso), c.value);
    }

    const DateTime local = DateTime::local(2024, 9, 1, 8, 30, 15, 250, 7);
    EXPECT_EQ(std::make_tuple(local.year(), local.month(), local.day(), local.hour(), local.minute(),
                              local.second(), local.millisecond(), local.microsecond()),
              std::make_tuple(2024, 9, 1, 8, 30, 15, 250, 7));
    EXPECT_EQ(local.microsecondsSinceEpoch(), utcUs(2024, 9, 1, 5, 30, 15, 250007));
    EXPECT_EQ(local.toUtc().hour(), 5);
    EXPECT_EQ(local.toUtc().toLocal(), local);
}

TEST_F(DateTimeInMoscow, QDateTimeConversionKeepsInstantAndFlag)
{
    // The fraction is whole milliseconds because QDateTime holds nothing finer; a microsecond part
    // would be lost and the equality below would fail.
    for (const DateTime &value : {DateTime::local(2024, 9, 1, 8, 30, 0, 125), DateTime::utc(2024, 9, 1, 8, 30, 0, 125)}) {
        SCOPED_TRACE(value.toIso8601String().toStdString());
        const QDateTime q = value.toQDateTime();
        EXPECT_EQ(q.timeSpec(), value.isUtc() ? Qt::UTC : Qt::LocalTime);
        EXPECT_EQ(q.time().hour(), 8);
        EXPECT_EQ(DateTime::fromQDateTime(q), value);
    }

    const QDateTime instant(QDate(2024, 9, 1), QTime(5, 30), Qt::UTC);
    // The same 05:30 UTC instant in five guises. The UTC zones and a zero offset give the UTC
    // flag; Tokyo and +2 come back without it, so the instant is kept but the source zone isn't.
    const struct {
        const char *label;
        QDateTime value;
        bool utc;
    } zones[] = {
        {"UTC zone", instant.toTimeZone(QTimeZone::utc()), true},
        {"Etc/UTC", instant.toTimeZone(QTimeZone("Etc/UTC")), true},
        {"offset 0", instant.toOffsetFromUtc(0), true},
        {"Tokyo", instant.toTimeZone(QTimeZone("Asia/Tokyo")), false},
        {"offset +2", instant.toOffsetFromUtc(7200), false},
    };
    for (const auto &z : zones) {
        SCOPED_TRACE(z.label);
        const DateTime t = DateTime::fromQDateTime(z.value);
        EXPECT_EQ(t.isUtc(), z.utc);
        EXPECT_EQ(t.microsecondsSinceEpoch(), utcUs(2024, 9, 1, 5, 30));
    }
}

} // namespace
} // namespace kelmor
