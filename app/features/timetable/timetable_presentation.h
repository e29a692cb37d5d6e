#pragma once

#include "core/time/date_time.h"
#include "features/timetable/timetable_schema.h"
#include "features/weather/weather_models.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelmor {

struct KelmColors;

// What the timetable screen shows of its stored days, the forecast and the clock: texts,
// states and colours, free of any view.
namespace timetable_presentation {

// "Понедельник" … "Воскресенье", Monday first.
const QStringList &weekdayNames();
// "Пн" … "Вс".
const QStringList &shortWeekdayNames();
// "5–11 янв", or "29 дек – 4 янв" across a month.
QString weekLabel(const QDate &monday, const QDate &sunday);
// "текущая неделя", "2 недели назад", "через 1 неделю".
QString relativeWeekText(int offset);
// "Синяя неделя" / "Красная неделя" for "blue" / "red", else "".
QString weekColorChipText(const QString &color);

// Minute of the day of "HH:mm"; none unless two integer parts.
std::optional<int> minutesOfDay(const QString &text);
struct Span {
    std::optional<int> start;
    std::optional<int> end;
};
Span lessonSpan(const TimetableLesson &lesson);
// "50 мин", "2 ч", "1 ч 40 мин".
QString duration(int minutes);
// The break before lesson `index` of a week-view card, when it is 50 minutes or longer.
std::optional<int> weekGapMinutes(const QList<TimetableLesson> &lessons, int index);

// The type before its first comma, trimmed.
std::optional<QString> typeOnly(const std::optional<QString> &type);
// "Лекция", "Практическая", "Лабораторная", "Консультация", the assessment kinds, or the text.
QString formatLessonType(const std::optional<QString> &type);
struct ChipColors {
    QColor background;
    QColor text;
};
ChipColors typeColors(const QString &label, bool dark, const KelmColors &palette);

// "Понедельник, 5 янв" from the stored weekday and key; the raw key when it does not read.
QString dayCardTitle(const QString &weekday, const QString &dateStr);
QString dayCardSubtitle(const QList<TimetableLesson> &lessons, bool isToday);
// The key names a calendar day before `today`.
bool isPastDay(const QString &dateStr, const QDate &today);
// "ИИ" for "Иванов И.И.".
QString initials(const QString &name);

// One lesson card of the day view at a given moment.
struct DayLesson {
    bool current = false;
    bool past = false;
    double progress = 0; // 0..1
    int minutesLeft = 0;
    std::optional<int> gapBefore; // a break row of that many minutes comes first
};
struct DayView {
    QList<DayLesson> lessons;
    int target = -1; // the lesson under way or the next one today; -1 for none
};
DayView dayView(const QList<TimetableLesson> &lessons, const QDate &shown, const DateTime &now);
// "Понедельник, 5 янв" with " · сегодня" for today.
QString dayViewTitle(int weekdayIndex, const QDate &shown, bool isToday);

// Weather.
QString weatherIcon(int code);
// "+5°", "0°", "-3°".
QString formatTemp(double t);
QColor tempColor(double t);
// The hour nearest to the start hour of the first lesson, when there is one to read.
std::optional<HourlyWeather> representativeHour(const QList<TimetableLesson> &lessons,
                                                const QList<HourlyWeather> &hours);
// "🌧️ +7°" for a day's chip.
QString weatherChipText(const QList<TimetableLesson> &lessons, const DailyWeather &daily,
                        const QList<HourlyWeather> &hours);

} // namespace timetable_presentation
} // namespace kelmor
