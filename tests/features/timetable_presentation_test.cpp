// What the timetable screen shows of its days, the forecast and the clock.

#include "core/utils/russian_words.h"
#include "features/eos_bridge/subject_course_matcher.h"
#include "features/timetable/timetable_presentation.h"

#include <gtest/gtest.h>

using namespace kelmor;
namespace tp = kelmor::timetable_presentation;

namespace {

// A null time leaves the optional field unset rather than empty, so lesson(nullptr) stands for a
// lesson without a time.
TimetableLesson lesson(const char *time, const char *type = nullptr)
{
    TimetableLesson l;
    if (time)
        l.time = QString::fromUtf8(time);
    if (type)
        l.type = QString::fromUtf8(type);
    l.subject = QStringLiteral("Физика");
    return l;
}

// The date is fixed at 5 January 2026, so the weather cases differ in the hour, the temperature
// and the code.
HourlyWeather hour(int h, double t, int code = 0)
{
    HourlyWeather w;
    w.time = DateTime::local(2026, 1, 5, h);
    w.temperature = t;
    w.weatherCode = code;
    return w;
}

} // namespace

TEST(TimetableTexts, FormattersGiveTheScreensTexts)
{
    // The got texts are computed while the array is built, so the formatter calls have run before
    // the first comparison.
    struct Case {
        QString got;
        const char *want;
    };
    const QList<TimetableLesson> three{lesson("08:00 - 09:30"), lesson("11:10 - 12:40"), lesson("15:10 - 16:40")};
    // Plurals look at the last two digits before the last one: 11, 14 and 111 take the third form,
    // while 21 takes the first and 22 the second. A month 13 has no name, so dayCardTitle gives
    // the date back as it came. formatTemp rounds halves away from zero (4.5 to +5, -0.5 to -1)
    // and takes the sign from the rounded value, so 0.4 is a plain 0°. The codes 83 and 94 get the
    // question mark, and a colour other than blue or red gives an empty text.
    const Case cases[] = {
        {russian_words::plural(1, u"неделю"_qs, u"недели"_qs, u"недель"_qs), "1 неделю"},
        {russian_words::plural(2, u"неделю"_qs, u"недели"_qs, u"недель"_qs), "2 недели"},
        {russian_words::plural(11, u"неделю"_qs, u"недели"_qs, u"недель"_qs), "11 недель"},
        {russian_words::plural(14, u"неделю"_qs, u"недели"_qs, u"недель"_qs), "14 недель"},
        {russian_words::plural(21, u"неделю"_qs, u"недели"_qs, u"недель"_qs), "21 неделю"},
        {russian_words::plural(22, u"неделю"_qs, u"недели"_qs, u"недель"_qs), "22 недели"},
        {russian_words::plural(111, u"неделю"_qs, u"недели"_qs, u"недель"_qs), "111 недель"},
        {tp::relativeWeekText(0), "текущая неделя"},
        {tp::relativeWeekText(-1), "1 неделю назад"},
        {tp::relativeWeekText(-5), "5 недель назад"},
        {tp::relativeWeekText(3), "через 3 недели"},
        {tp::relativeWeekText(21), "через 21 неделю"},
        {tp::weekLabel(QDate(2025, 12, 29), QDate(2026, 1, 4)), "29 дек – 4 янв"},
        {tp::weekLabel(QDate(2026, 5, 4), QDate(2026, 5, 10)), "4–10 мая"},
        {tp::weekColorChipText(u"blue"_qs), "Синяя неделя"},
        {tp::weekColorChipText(u"red"_qs), "Красная неделя"},
        {tp::weekColorChipText(u"green"_qs), ""},
        {tp::duration(50), "50 мин"},
        {tp::duration(120), "2 ч"},
        {tp::duration(100), "1 ч 40 мин"},
        {tp::formatLessonType(u"лекция, 1 подгруппа"_qs), "Лекция"},
        {tp::formatLessonType(tp::typeOnly(u"лекция, 1 подгруппа"_qs)), "Лекция"},
        {tp::formatLessonType(u"Зачет"_qs), "Зачёт"},
        {tp::formatLessonType(u"Дифференцированный зачет"_qs), "Зачёт с оценкой"},
        {tp::formatLessonType(u"Консультация перед экзаменом"_qs), "Консультация"},
        {tp::formatLessonType(u"Семинар"_qs), "Семинар"},
        {tp::formatLessonType(std::nullopt), ""},
        {tp::dayCardTitle(u"понедельник"_qs, u"05.01.2026"_qs), "Понедельник, 5 янв"},
        {tp::dayCardTitle(u"среда"_qs, u"5.13.2026"_qs), "Среда, 5.13.2026"},
        {tp::dayCardSubtitle({}, false), "нет занятий"},
        {tp::dayCardSubtitle({}, true), "сегодня · нет занятий"},
        {tp::dayCardSubtitle(three, false), "3 пары · до 16:40"},
        {tp::dayCardSubtitle(three, true), "сегодня · 3 пары"},
        {tp::dayCardSubtitle({lesson("08:00 - 09:30")}, false), "1 пара · до 09:30"},
        {tp::dayCardSubtitle({lesson(nullptr)}, false), "1 пара"},
        {tp::dayViewTitle(0, QDate(2026, 1, 5), true), "Понедельник, 5 янв · сегодня"},
        {tp::initials(u"Иванов И.И."_qs), "ИИ"},
        {splitTeacherNames(u"Иванов И.И.; Петров П.П."_qs).join(u'|'), "Иванов И.И.|Петров П.П."},
        {tp::formatTemp(4.5), "+5°"},
        {tp::formatTemp(0.4), "0°"},
        {tp::formatTemp(-0.5), "-1°"},
        {tp::formatTemp(-3.2), "-3°"},
        {tp::formatTemp(0), "0°"},
        {tp::weatherIcon(45), "☁️"},
        {tp::weatherIcon(56), "🌦️"},
        {tp::weatherIcon(66), "🌧️"},
        {tp::weatherIcon(77), "🌨️"},
        {tp::weatherIcon(83), "❓"},
        {tp::weatherIcon(94), "❓"},
        {tp::weatherIcon(99), "⛈️"},
        {tp::weatherIcon(2), "⛅"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.want));
}

TEST(TimetableTexts, TemperatureColoursFollowTheScale)
{
    // The upper bound of a step belongs to that step: -20 has the first colour and -19.9 the next,
    // 0 differs from 0.1, and 30 differs from 31.
    const std::pair<double, QRgb> cases[] = {{-20, 0xFF0D47A1}, {-19.9, 0xFF1976D2}, {0, 0xFF42A5F5}, {0.1, 0xFF00ACC1},
                                             {10, 0xFF00ACC1},  {20.5, 0xFFF4511E}, {30, 0xFFF4511E}, {31, 0xFFD32F2F}};
    for (const auto &[t, colour] : cases)
        EXPECT_EQ(tp::tempColor(t).rgba(), colour) << t;
}

TEST(TimetableTexts, SpansAndBreaksReadTheLessonTimes)
{
    // Times are minutes from midnight: 9 * 60 + 30 = 570.
    EXPECT_EQ(tp::lessonSpan(lesson("08:00 - 09:30")).end, 570);
    EXPECT_FALSE(tp::lessonSpan(lesson("08:00")).end);
    EXPECT_FALSE(tp::lessonSpan(lesson("9-10")).start);
    // The index names the lesson after the break: 11:10 is minute 670, less the end at 570 leaves
    // 100.
    EXPECT_EQ(tp::weekGapMinutes({lesson("08:00 - 09:30"), lesson("11:10 - 12:40")}, 1), 100);
    EXPECT_FALSE(tp::weekGapMinutes({lesson("08:00 - 09:30"), lesson("09:40 - 11:10")}, 1));
    // A break is reported from 50 minutes on: 09:30 to 10:20 is exactly 50 and counts, while 09:30
    // to 10:19 is 49 and gives no value.
    EXPECT_EQ(tp::weekGapMinutes({lesson("08:00 - 09:30"), lesson("10:20 - 11:50")}, 1), 50);
    EXPECT_FALSE(tp::weekGapMinutes({lesson("08:00 - 09:30"), lesson("10:19 - 11:50")}, 1));
    // A day is past when it lies strictly before the given one; a date that cannot be read is not
    // past.
    EXPECT_TRUE(tp::isPastDay(u"04.01.2026"_qs, QDate(2026, 1, 5)));
    EXPECT_FALSE(tp::isPastDay(u"05.01.2026"_qs, QDate(2026, 1, 5)));
    EXPECT_FALSE(tp::isPastDay(u"x.01.2026"_qs, QDate(2026, 1, 5)));
}

TEST(TimetableDayState, FollowsTheClockOfToday)
{
    const QList<TimetableLesson> lessons{lesson("08:00 - 09:30"), lesson("09:40 - 11:10"), lesson("11:20 - 12:50")};
    const QDate today(2026, 1, 5);
    struct Case {
        DateTime now;
        QDate shown;
        QList<bool> current;
        QList<bool> past;
        int target;
    };
    // At 10:00:30 the second lesson runs and is the target. At 09:35, in the break, none is
    // current and the target is the next lesson. After the last end the target is -1. On another
    // day the clock time plays no part: yesterday is wholly past, tomorrow not at all, and neither
    // has a target.
    const Case cases[] = {
        {DateTime::local(2026, 1, 5, 10, 0, 30), today, {false, true, false}, {true, false, false}, 1},
        {DateTime::local(2026, 1, 5, 9, 35), today, {false, false, false}, {true, false, false}, 1},
        {DateTime::local(2026, 1, 5, 7, 0), today, {false, false, false}, {false, false, false}, 0},
        {DateTime::local(2026, 1, 5, 13, 0), today, {false, false, false}, {true, true, true}, -1},
        {DateTime::local(2026, 1, 5, 10, 0), today.addDays(-1), {false, false, false}, {true, true, true}, -1},
        {DateTime::local(2026, 1, 5, 10, 0), today.addDays(1), {false, false, false}, {false, false, false}, -1},
    };
    for (const Case &c : cases) {
        const tp::DayView view = tp::dayView(lessons, c.shown, c.now);
        EXPECT_EQ(view.target, c.target) << c.now.toString().toStdString();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(view.lessons.at(i).current, c.current.at(i)) << i;
            EXPECT_EQ(view.lessons.at(i).past, c.past.at(i)) << i;
        }
    }
    const tp::DayView now = tp::dayView(lessons, today, DateTime::local(2026, 1, 5, 10, 0, 30));
    // 600 is 10:00 and 580 is 09:40; the 30 seconds add half a minute, so 20.5 of the lesson's 90
    // minutes are over.
    EXPECT_NEAR(now.lessons.at(1).progress, (600 - 580 + 0.5) / 90, 1e-9);
    // The seconds are not taken off here: 11:10 is 670, and 670 - 600 = 70, though 69.5 minutes
    // remain.
    EXPECT_EQ(now.lessons.at(1).minutesLeft, 70);

    // A lesson without an end is never current nor past, stops the walk, and the next
    // break is measured from the last known end.
    const QList<TimetableLesson> open{lesson("08:00 - 09:30"), lesson("10:00"), lesson("11:00 - 12:00")};
    const tp::DayView walk = tp::dayView(open, today, DateTime::local(2026, 1, 5, 13, 0));
    // By 13:00 the third lesson is over as well, yet the walk halts at the one with no end, index
    // 1, instead of giving -1.
    EXPECT_EQ(walk.target, 1);
    EXPECT_FALSE(walk.lessons.at(1).past);
    // 11:00 is 660 and the last known end, 09:30, is 570; the lesson at 10:00 does not shorten the
    // break.
    EXPECT_EQ(walk.lessons.at(2).gapBefore, 90);
}

TEST(TimetableWeather, TheChipShowsTheHourOfTheFirstLesson)
{
    // These values make the fallback text "☁️ +3°", which the cases expect whenever no hour can be
    // chosen.
    DailyWeather daily;
    daily.maxTemp = 3;
    daily.weatherCode = 3;
    QList<HourlyWeather> all;
    // The temperature equals the hour and code 61 stands at 10 alone, so the text reveals which
    // hour was picked.
    for (int h = 0; h < 24; ++h)
        all << hour(h, h, h == 10 ? 61 : 0);
    struct Case {
        QList<TimetableLesson> lessons;
        QList<HourlyWeather> hours;
        const char *want;
    };
    // With just 9 and 11 on offer, a lesson at 10:10 shows 9, although 11:00 is nearer by the
    // clock (50 minutes against 70). No lessons, a time without an end, an unreadable start or an
    // empty hour list fall back to the daily values.
    const Case cases[] = {
        {{lesson("10:10 - 11:40")}, all, "🌧️ +10°"},
        {{lesson("10:10 - 11:40")}, {hour(9, 9), hour(11, 11)}, "☀️ +9°"},
        {{}, all, "☁️ +3°"},
        {{lesson("10:10")}, all, "☁️ +3°"},
        {{lesson("10:10 - 11:40")}, {}, "☁️ +3°"},
        {{lesson("ab:10 - 11:40")}, all, "☁️ +3°"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tp::weatherChipText(c.lessons, daily, c.hours), QString::fromUtf8(c.want));
}
