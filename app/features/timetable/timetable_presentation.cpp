/*
 * Turns stored lessons, forecast values and a clock reading into the texts, colours and card
 * states of the timetable screen. A lesson's time text goes through minutesOfDay into lessonSpan,
 * and the breaks and the day view's current, past and target states are worked out from those
 * spans. typeColors compares whole labels of the kind formatLessonType returns, so the wording of
 * the two has to stay in step. Text that does not parse gives an empty optional or a plain
 * fallback instead of an error. Nothing is kept between calls except constant tables.
 */
#include "features/timetable/timetable_presentation.h"

#include "core/theme/kelm_colors.h"
#include "core/utils/kelmor_date_utils.h"
#include "core/utils/russian_words.h"
#include "features/timetable/assessment_kinds.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdlib>

namespace kelmor::timetable_presentation {

using russian_words::monthAbbreviation;
using russian_words::plural;

namespace {

QString capitalised(const QString &text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

QString dayMonth(const QDate &date)
{
    return QString::number(date.day()) + u' ' + monthAbbreviation(date.month());
}

// Reads base 10 whatever the leading zeros, so "08" gives 8. Empty or non-numeric text gives
// nothing, which keeps a real 0 apart from a failed read.
std::optional<int> integer(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

const QStringList &weekdayNames()
{
    return kelmor::weekdayNames();
}

const QStringList &shortWeekdayNames()
{
    static const QStringList names{QStringLiteral("Пн"), QStringLiteral("Вт"), QStringLiteral("Ср"), QStringLiteral("Чт"),
                                   QStringLiteral("Пт"), QStringLiteral("Сб"), QStringLiteral("Вс")};
    return names;
}

QString weekLabel(const QDate &monday, const QDate &sunday)
{
    // Monday and Sunday are six days apart, so equal month numbers also mean the same year, and
    // the month needs printing only once.
    if (monday.month() == sunday.month())
        return QStringLiteral("%1–%2 %3").arg(monday.day()).arg(sunday.day()).arg(monthAbbreviation(sunday.month()));
    return dayMonth(monday) + QStringLiteral(" – ") + dayMonth(sunday);
}

QString relativeWeekText(int offset)
{
    if (offset == 0)
        return QStringLiteral("текущая неделя");
    // The absolute value picks the Russian plural form and the sign only picks the wording around
    // it: -2 gives "2 недели назад", 5 gives "через 5 недель".
    const QString weeks = plural(std::abs(offset), QStringLiteral("неделю"), QStringLiteral("недели"),
                                 QStringLiteral("недель"));
    return offset < 0 ? weeks + QStringLiteral(" назад") : QStringLiteral("через ") + weeks;
}

QString weekColorChipText(const QString &color)
{
    if (color == u"blue")
        return QStringLiteral("Синяя неделя");
    if (color == u"red")
        return QStringLiteral("Красная неделя");
    return {};
}

// "08:30" gives 8 × 60 + 30 = 510. Hours and minutes are not held to clock ranges, so "24:00"
// gives 1440, which still works as the end of a span.
std::optional<int> minutesOfDay(const QString &text)
{
    const QStringList parts = text.trimmed().split(u':');
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<int> hour = integer(parts.at(0));
    const std::optional<int> minute = integer(parts.at(1));
    if (!hour || !minute)
        return std::nullopt;
    return *hour * 60 + *minute;
}

Span lessonSpan(const TimetableLesson &lesson)
{
    // Splitting an empty text still yields one empty part, so first() is valid for a lesson
    // without a time. "08:30 - 10:00" gives 510 and 600; the spaces are trimmed in minutesOfDay.
    // Without a "-" the end stays empty.
    const QStringList parts = lesson.time.value_or(QString()).split(u'-');
    Span span;
    span.start = minutesOfDay(parts.first());
    if (parts.size() >= 2)
        span.end = minutesOfDay(parts.last());
    return span;
}

QString duration(int minutes)
{
    const int h = minutes / 60;
    const int r = minutes % 60;
    if (h == 0)
        return QStringLiteral("%1 мин").arg(r);
    if (r == 0)
        return QStringLiteral("%1 ч").arg(h);
    return QStringLiteral("%1 ч %2 мин").arg(h).arg(r);
}

std::optional<int> weekGapMinutes(const QList<TimetableLesson> &lessons, int index)
{
    if (index < 1 || index >= lessons.size())
        return std::nullopt;
    const std::optional<int> previousEnd = lessonSpan(lessons.at(index - 1)).end;
    const std::optional<int> nextStart = lessonSpan(lessons.at(index)).start;
    // A previous lesson ending at 10:00 and a next one starting at 10:50 give 50, while 10:49
    // gives nothing. Overlapping lessons have a negative difference and fall out here too. Only
    // the direct neighbour is looked at, so a missing time on either side means no gap.
    if (!previousEnd || !nextStart || *nextStart - *previousEnd < 50)
        return std::nullopt;
    return *nextStart - *previousEnd;
}

std::optional<QString> typeOnly(const std::optional<QString> &type)
{
    if (!type)
        return std::nullopt;
    return type->section(u',', 0, 0).trimmed();
}

QString formatLessonType(const std::optional<QString> &type)
{
    if (!type)
        return {};
    // The stems are tested in order and the first match wins, so a text naming both a lecture and
    // a practical class becomes "Лекция". The assessment kinds come last and are read from the
    // original text, which is also returned unchanged when no kind is found.
    const QString t = type->toLower().replace(u'ё', u'е');
    if (t.contains(u"лекци"))
        return QStringLiteral("Лекция");
    if (t.contains(u"практическ"))
        return QStringLiteral("Практическая");
    if (t.contains(u"лабораторн"))
        return QStringLiteral("Лабораторная");
    if (t.contains(u"консульт"))
        return QStringLiteral("Консультация");
    const QStringList kinds = assessmentKinds(type);
    return kinds.isEmpty() ? *type : kinds.join(QStringLiteral(", "));
}

// The whole label is compared, so several assessment kinds joined with ", " match no branch and
// take the neutral pair at the end. `dark` matters only for the two labels with fixed colours; the
// others rely on the palette passed in.
ChipColors typeColors(const QString &label, bool dark, const KelmColors &palette)
{
    if (label == u"Лекция")
        return {dark ? palette.blueSoft : QColor(0xFFE3ECFB), palette.blueText};
    if (label == u"Практическая")
        return {palette.greenSoft, palette.green};
    if (label == u"Лабораторная")
        return dark ? ChipColors{QColor(0xFF2A2140), QColor(0xFFC9A8F5)} : ChipColors{QColor(0xFFF1E7FA), QColor(0xFF6B3FA0)};
    if (label == u"Консультация")
        return {palette.amberSoft, palette.amber};
    if (label == u"Экзамен" || label == u"Зачёт")
        return {palette.redSoft, palette.red};
    return {palette.background, palette.muted};
}

QString dayCardTitle(const QString &weekday, const QString &dateStr)
{
    const QStringList parts = dateStr.split(u'.');
    QString date = dateStr;
    if (parts.size() >= 2) {
        const std::optional<int> day = integer(parts.at(0));
        const std::optional<int> month = integer(parts.at(1));
        // The month is checked before it reaches monthAbbreviation. "05.01.2026" gives "5 янв"; a
        // key with month 13 is shown as it stands.
        if (day && month && *month >= 1 && *month <= 12)
            date = QString::number(*day) + u' ' + monthAbbreviation(*month);
    }
    return capitalised(weekday) + QStringLiteral(", ") + date;
}

QString dayCardSubtitle(const QList<TimetableLesson> &lessons, bool isToday)
{
    if (lessons.isEmpty())
        return isToday ? QStringLiteral("сегодня · нет занятий") : QStringLiteral("нет занятий");
    const QString count = plural(lessons.size(), QStringLiteral("пара"), QStringLiteral("пары"), QStringLiteral("пар"));
    if (isToday)
        return QStringLiteral("сегодня · ") + count;
    // The closing time is that of the last list element, so the lessons must come sorted by time.
    // "08:30-10:00" gives "до 10:00"; a text without "-" is shown whole.
    const std::optional<QString> &lastTime = lessons.last().time;
    if (!lastTime)
        return count;
    return count + QStringLiteral(" · до ") + lastTime->section(u'-', -1).trimmed();
}

// `today` itself is not past, and neither is a key that does not read. With the roll-over,
// "31.02.2026" is 1 February plus 30 days, that is 3 March 2026.
bool isPastDay(const QString &dateStr, const QDate &today)
{
    const QStringList parts = dateStr.split(u'.');
    if (parts.size() != 3)
        return false;
    const std::optional<int> day = integer(parts.at(0));
    const std::optional<int> month = integer(parts.at(1));
    const std::optional<int> year = integer(parts.at(2));
    if (!day || !month || !year)
        return false;
    // Out-of-range parts roll over, as a calendar date built from them would.
    const QDate date = QDate(*year, 1, 1).addMonths(*month - 1).addDays(*day - 1);
    return date < today;
}

QString initials(const QString &name)
{
    static const QRegularExpression separators(QStringLiteral("[\\s.]+"));
    const QStringList pieces = name.split(separators, Qt::SkipEmptyParts);
    QString letters;
    for (qsizetype i = 0; i < pieces.size() && i < 2; ++i)
        letters += pieces.at(i).left(1).toUpper();
    return letters;
}

// Each lesson's state is worked out from its own span, except for the gap, which carries the last
// known end forward. On another day only the date decides: lessons are all past or all not past,
// and the target stays -1.
DayView dayView(const QList<TimetableLesson> &lessons, const QDate &shown, const DateTime &now)
{
    const DateTime local = now.toLocal();
    const QDate today(local.year(), local.month(), local.day());
    const bool isToday = shown == today;
    const int nowMinute = local.hour() * 60 + local.minute();
    DayView view;
    std::optional<int> previousEnd;
    for (qsizetype i = 0; i < lessons.size(); ++i) {
        const Span span = lessonSpan(lessons.at(i));
        DayLesson lesson;
        // previousEnd survives a lesson without a readable end. After 08:30-10:00 and an untimed
        // lesson, one starting at 11:00 gets a gap of 60, where weekGapMinutes would find none.
        if (previousEnd && span.start && *span.start - *previousEnd >= 50)
            lesson.gapBefore = *span.start - *previousEnd;
        if (isToday) {
            // The end is exclusive: at 10:00 a lesson of 08:30-10:00 is already past, and one
            // starting at 10:00 is current.
            lesson.current = span.start && span.end && *span.start <= nowMinute && nowMinute < *span.end;
            lesson.past = !lesson.current && span.end && nowMinute >= *span.end;
            // The first lesson not yet over becomes the target. One without a readable end counts
            // as not over, since nothing shows that it has finished.
            if (view.target < 0 && (!span.end || *span.end > nowMinute))
                view.target = int(i);
        } else {
            lesson.past = shown < today;
        }
        if (lesson.current) {
            if (*span.start < *span.end) {
                // Seconds make the bar move between minutes: for 08:30-10:00 at 09:15:30 this is
                // 45.5 of 90, about 0.51. minutesLeft ignores seconds and gives 600 - 555 = 45.
                const double done = nowMinute - *span.start + local.second() / 60.0;
                lesson.progress = std::clamp(done / (*span.end - *span.start), 0.0, 1.0);
            }
            lesson.minutesLeft = *span.end - nowMinute;
        }
        if (span.end)
            previousEnd = span.end;
        view.lessons.append(lesson);
    }
    return view;
}

QString dayViewTitle(int weekdayIndex, const QDate &shown, bool isToday)
{
    // value() gives an empty name for an index outside the list, where at() would assert.
    return weekdayNames().value(weekdayIndex) + QStringLiteral(", ") + dayMonth(shown) +
           (isToday ? QStringLiteral(" · сегодня") : QString());
}

// Codes between the listed ranges, such as 4 or 90, and negative ones end at "❓". The range from
// 95 has no upper limit.
QString weatherIcon(int code)
{
    if (code == 0)
        return QStringLiteral("☀️");
    if (code == 1)
        return QStringLiteral("🌤️");
    if (code == 2)
        return QStringLiteral("⛅");
    if (code == 3 || code == 45 || code == 48)
        return QStringLiteral("☁️");
    if (code >= 51 && code <= 57)
        return QStringLiteral("🌦️");
    if ((code >= 61 && code <= 67) || (code >= 80 && code <= 82))
        return QStringLiteral("🌧️");
    if ((code >= 71 && code <= 77) || code == 85 || code == 86)
        return QStringLiteral("🌨️");
    if (code >= 95)
        return QStringLiteral("⛈️");
    return QStringLiteral("❓");
}

QString formatTemp(double t)
{
    // Rounding comes before the sign is chosen, so 0.4 and -0.4 both give "0°" without a sign, and
    // 0.5 gives "+1°".
    const long long n = std::llround(t);
    return (n > 0 ? QStringLiteral("+") : QString()) + QString::number(n) + QStringLiteral("°");
}

// Upper bounds are inclusive and the unrounded value is compared: 10 takes the fifth-from-warmest
// step's limit colour, 10.3 already the next one.
QColor tempColor(double t)
{
    if (t <= -20)
        return QColor(0xFF0D47A1);
    if (t <= -10)
        return QColor(0xFF1976D2);
    if (t <= 0)
        return QColor(0xFF42A5F5);
    if (t <= 10)
        return QColor(0xFF00ACC1);
    if (t <= 20)
        return QColor(0xFFFB8C00);
    if (t <= 30)
        return QColor(0xFFF4511E);
    return QColor(0xFFD32F2F);
}

std::optional<HourlyWeather> representativeHour(const QList<TimetableLesson> &lessons, const QList<HourlyWeather> &hours)
{
    if (hours.isEmpty() || lessons.isEmpty())
        return std::nullopt;
    const std::optional<QString> &time = lessons.first().time;
    if (!time || !time->contains(u'-'))
        return std::nullopt;
    const QStringList start = time->section(u'-', 0, 0).trimmed().split(u':');
    if (start.size() != 2)
        return std::nullopt;
    const std::optional<int> hour = integer(start.at(0));
    if (!hour)
        return std::nullopt;
    const HourlyWeather *best = nullptr;
    for (const HourlyWeather &entry : hours) {
        // Only the hour counts, so a start of 08:30 is compared as 8. The strict "<" keeps the
        // earlier entry on a tie: of hours 6 and 10, listed in that order, 6 stays. `best` is set
        // by the first entry, as the list is not empty here.
        if (!best || std::abs(entry.time.hour() - *hour) < std::abs(best->time.hour() - *hour))
            best = &entry;
    }
    return *best;
}

QString weatherChipText(const QList<TimetableLesson> &lessons, const DailyWeather &daily,
                        const QList<HourlyWeather> &hours)
{
    // Icon and temperature come from the same source, either the chosen hour or the whole day with
    // its maximum, so the two cannot describe different moments.
    const std::optional<HourlyWeather> hour = representativeHour(lessons, hours);
    const QString icon = weatherIcon(hour ? hour->weatherCode : daily.weatherCode);
    return icon + u' ' + formatTemp(hour ? hour->temperature : daily.maxTemp);
}

} // namespace kelmor::timetable_presentation
