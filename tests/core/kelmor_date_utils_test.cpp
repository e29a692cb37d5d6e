// Week starts and study years.

#include "core/utils/kelmor_date_utils.h"

#include "support/printers.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace kelmor {
namespace {

TEST(KelmorDateUtilsTest, AWeekStartsOnItsMondayAtTheSameTimeOfDay)
{
    struct Wall {
        int year, month, day, hour, minute;
    };
    struct Case {
        const char *zone;
        bool utc;
        Wall date;
        Wall monday;
    };
    const Case cases[] = {
        {"Europe/Moscow", false, {2025, 10, 19, 18, 30}, {2025, 10, 13, 18, 30}}, // a Sunday
        {"Europe/Moscow", false, {2025, 10, 13, 8, 0}, {2025, 10, 13, 8, 0}},     // a Monday
        {"Europe/Moscow", false, {2025, 1, 1, 0, 0}, {2024, 12, 30, 0, 0}},
        {"Europe/Moscow", true, {2025, 10, 19, 23, 30}, {2025, 10, 13, 23, 30}},
        // Across a daylight-saving change the wall-clock time stays, and so does the day.
        {"Europe/Berlin", false, {2025, 10, 26, 23, 30}, {2025, 10, 20, 23, 30}},
        {"Europe/Berlin", false, {2025, 3, 30, 0, 30}, {2025, 3, 24, 0, 30}},
        {"Europe/Berlin", false, {2025, 3, 30, 23, 30}, {2025, 3, 24, 23, 30}},
    };
    for (const Case &c : cases) {
        const test::ScopedTimeZone zone(c.zone);
        const auto at = [&c](const Wall &w) {
            return c.utc ? DateTime::utc(w.year, w.month, w.day, w.hour, w.minute, 0, 1, 2)
                         : DateTime::local(w.year, w.month, w.day, w.hour, w.minute, 0, 1, 2);
        };
        const DateTime monday = KelmorDateUtils::getStartOfWeek(at(c.date));
        EXPECT_EQ(monday, at(c.monday)) << c.zone << ' ' << at(c.date).toString();
        EXPECT_EQ(monday.weekday(), 1);
    }
}

TEST(KelmorDateUtilsTest, AStudyYearBeginsInAugust)
{
    const std::pair<DateTime, int> cases[] = {
        {DateTime::local(2025, 7, 31, 23, 59), 2024}, {DateTime::local(2025, 8, 1), 2025},
        {DateTime::local(2025, 12, 31), 2025},        {DateTime::local(2026, 1, 1), 2025},
        {DateTime::local(2026, 9, 1), 2026},
    };
    for (const auto &[date, year] : cases)
        EXPECT_EQ(KelmorDateUtils::getStudyYear(date), year) << date.toString();
}

TEST(KelmorDateUtilsTest, AServiceDateReadsInWordsAndAnythingElseStaysAsItCame)
{
    const std::pair<const char *, const char *> cases[] = {
        {"2022-09-01T00:00:00", "1 сентября 2022"}, {"2026-05-09", "9 мая 2026"},
        {"2025-12-31T23:59:59+03:00", "31 декабря 2025"}, {"2026-02-30", "2026-02-30"},
        {"01.09.2022", "01.09.2022"}, {"", ""},
    };
    for (const auto &[text, shown] : cases)
        EXPECT_EQ(longDateOfText(QString::fromUtf8(text)), QString::fromUtf8(shown)) << text;
}

} // namespace
} // namespace kelmor
