/*
 * Turns weather codes into Russian display texts and answers questions about a loaded forecast:
 * whether it has aged out, and which day or hours fall on a given date. Both text lengths come
 * from one range table. Date lookups read the key into three numbers, then compare them with each
 * entry's local calendar date.
 */
#include "features/weather/weather_models.h"

#include <QStringList>

#include <chrono>

namespace kelmor {

namespace {

struct CodeText {
    int from;
    int to;
    const char16_t *daily;
    const char16_t *hourly;
};

// Ranges include both ends.
constexpr CodeText kCodeTexts[] = {
    {0, 0, u"Ясно", u"Ясно"},
    {1, 1, u"Преимущественно ясно", u"Преим. ясно"},
    {2, 2, u"Переменная облачность", u"Переменно"},
    {3, 3, u"Пасмурно", u"Пасмурно"},
    {45, 45, u"Туман", u"Туман"},
    {48, 48, u"Туман", u"Туман"},
    {51, 55, u"Морось", u"Морось"},
    {56, 57, u"Ледяная морось", u"Лёд. морось"},
    {61, 65, u"Дождь", u"Дождь"},
    {66, 67, u"Ледяной дождь", u"Лёд. дождь"},
    {71, 75, u"Снег", u"Снег"},
    {77, 77, u"Снежная крупа", u"Крупа"},
    {80, 82, u"Ливень", u"Ливень"},
    {85, 86, u"Снежный ливень", u"Снеж. ливень"},
    {95, 95, u"Гроза", u"Гроза"},
    {96, 96, u"Гроза с градом", u"Гроза+град"},
    {99, 99, u"Гроза с градом", u"Гроза+град"},
};

// First range that holds the code: 53 falls in 51–55, while 50 lies in a gap and gives null, so
// callers need their own fallback text.
const CodeText *textOf(int code)
{
    for (const CodeText &entry : kCodeTexts) {
        if (code >= entry.from && code <= entry.to)
            return &entry;
    }
    return nullptr;
}

struct DayKey {
    int day;
    int month;
    int year;
};

// Leading zeros make no difference: "05.09.2024" and "5.9.2024" both give 5, 9, 2024. The calendar
// is not checked, so "31.2.2024" reads but matches no day.
std::optional<DayKey> readDayKey(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    bool dayOk = false, monthOk = false, yearOk = false;
    const DayKey key{parts[0].toInt(&dayOk), parts[1].toInt(&monthOk), parts[2].toInt(&yearOk)};
    if (!dayOk || !monthOk || !yearOk)
        return std::nullopt;
    return key;
}

bool onDay(const DateTime &value, const DayKey &key)
{
    // Converted before comparing, because the calendar day depends on the zone: 22:30 UTC on the
    // 4th is already the 5th at UTC+3.
    const DateTime local = value.toLocal();
    return local.day() == key.day && local.month() == key.month && local.year() == key.year;
}

} // namespace

QString dailyWeatherDescription(int weatherCode)
{
    const CodeText *entry = textOf(weatherCode);
    return entry ? QString::fromUtf16(entry->daily) : QStringLiteral("Неизвестно");
}

QString hourlyWeatherDescription(int weatherCode)
{
    const CodeText *entry = textOf(weatherCode);
    return entry ? QString::fromUtf16(entry->hourly) : QStringLiteral("—");
}

bool WeeklyForecast::isStale(const DateTime &now) const
{
    // The cast drops the seconds: an age of 60 min 59 s counts as 60 and is still fresh.
    return std::chrono::duration_cast<minutes>(now.difference(savedAt)).count() > 60;
}

std::optional<DailyWeather> WeeklyForecast::forDate(const QString &dayKey) const
{
    const std::optional<DayKey> key = readDayKey(dayKey);
    if (!key)
        return std::nullopt;
    for (const DailyWeather &day : daily) {
        if (onDay(day.date, *key))
            return day;
    }
    return std::nullopt;
}

QList<HourlyWeather> WeeklyForecast::hourlyForDate(const QString &dayKey) const
{
    QList<HourlyWeather> hours;
    const std::optional<DayKey> key = readDayKey(dayKey);
    if (!key)
        return hours;
    for (const HourlyWeather &hour : hourly) {
        if (onDay(hour.time, *key))
            hours.append(hour);
    }
    return hours;
}

} // namespace kelmor
