/*
 * Turns exam rows into display-ready texts and flags, and those into maps for QML. Exam and
 * session dates first pass through realDate(), so a year before 1900 counts as no date in sorting,
 * cards and countdown alike. Days are compared as local calendar day numbers, not as spans of
 * hours. The clock is not read here; callers pass `now`.
 */
#include "features/exams/exams_presentation.h"

#include "core/utils/kelmor_date_utils.h"
#include "features/exams/exams_schema.h"

#include <algorithm>
#include <array>

namespace kelmor::exams_presentation {

namespace {

const std::array<const char16_t *, 12> kMonths{u"янв", u"фев", u"мар", u"апр", u"мая", u"июн",
                                               u"июл", u"авг", u"сен", u"окт", u"ноя", u"дек"};
const std::array<const char16_t *, 7> kWeekdays{u"пн", u"вт", u"ср", u"чт", u"пт", u"сб", u"вс"};

QString trimmed(const std::optional<QString> &text)
{
    return text.value_or(QString()).trimmed();
}

// Days since the epoch of the local calendar date of `date`.
std::int64_t dayNumber(const DateTime &date)
{
    // Whole days put 23:50 and 00:10 the next morning one day apart, which a difference in hours
    // would not.
    const DateTime local = date.toLocal();
    return daysFromCivil(local.year(), unsigned(local.month()), unsigned(local.day()));
}


} // namespace

std::optional<DateTime> realDate(const std::optional<DateTime> &date)
{
    if (!date || date->toLocal().year() < 1900)
        return std::nullopt;
    return date->toLocal();
}

QList<ExamItem> ordered(QList<ExamItem> exams)
{
    std::stable_sort(exams.begin(), exams.end(), [](const ExamItem &a, const ExamItem &b) {
        const std::optional<DateTime> left = realDate(a.examDate);
        const std::optional<DateTime> right = realDate(b.examDate);
        // A dated exam precedes an undated one, and two undated ones count as equal; returning
        // true for such a pair would break the strict ordering std::stable_sort requires.
        if (!left || !right)
            return left.has_value() && !right.has_value();
        return left->isBefore(*right);
    });
    return exams;
}

ExamCard examCard(const ExamItem &exam, const DateTime &now)
{
    ExamCard card;
    card.subjectName = exam.subjectName;
    card.kafedra = trimmed(exam.subjectKafedra);
    if (const QString teacher = trimmed(exam.teacherFio); !teacher.isEmpty())
        card.teacher = QStringLiteral("Преподаватель: ") + teacher;

    const std::optional<DateTime> date = realDate(exam.examDate);
    QStringList details;
    // Midnight counts as no known time, so 00:00 is left out while 09:30 is shown.
    if (date && (date->hour() != 0 || date->minute() != 0))
        details << twoDigits(date->hour()) + u':' + twoDigits(date->minute());
    const QString building = trimmed(exam.buildingName);
    const QString room = trimmed(exam.roomName);
    // Building and room are used only as a pair; if either is blank, the location text stands in.
    // With 09:30, building "A" and room "101" the line reads "09:30 · A · 101".
    if (!building.isEmpty() && !room.isEmpty())
        details << building + QStringLiteral(" · ") + room;
    else if (const QString location = trimmed(exam.location); !location.isEmpty())
        details << location;
    card.details = details.join(QStringLiteral(" · "));

    if (date) {
        card.hasDate = true;
        card.day = QString::number(date->day());
        // Months and weekdays count from 1, with Monday as 1, while the arrays start at 0: January
        // reads kMonths[0].
        card.month = QString::fromUtf16(kMonths[std::size_t(date->month() - 1)]);
        card.weekday = QString::fromUtf16(kWeekdays[std::size_t(date->weekday() - 1)]);
        // An exam from earlier today is not past until the local date changes.
        card.past = dayNumber(*date) < dayNumber(now);
    }
    return card;
}

Countdown countdown(const QList<ExamItem> &exams, const DateTime &now)
{
    Countdown card;
    const std::int64_t today = dayNumber(now);
    std::optional<std::int64_t> first;
    for (const ExamItem &exam : exams) {
        const std::optional<DateTime> date = realDate(exam.examDate);
        if (!date)
            continue;
        card.anyDate = true;
        const std::int64_t day = dayNumber(*date);
        // Finds the nearest day from today on without relying on the list's order. With today the
        // 10th and exams on the 8th, 15th and 20th, the 15th is kept and the number becomes 5.
        if (day >= today && (!first || day < *first))
            first = day;
    }
    if (!card.anyDate)
        card.title = QStringLiteral("даты экзаменов ещё не назначены");
    else if (!first) {
        card.number = QStringLiteral("✓");
        card.title = QStringLiteral("все экзамены семестра позади");
    } else {
        card.number = QString::number(*first - today);
        card.title = *first == today ? QStringLiteral("экзамен сегодня") : QStringLiteral("дн. до первого экзамена");
    }

    card.session = QStringLiteral("Экзаменов в семестре: ") + QString::number(exams.size());
    // The first exam in list order with both session dates replaces the count set above; one with
    // a single date is passed over.
    for (const ExamItem &exam : exams) {
        const std::optional<DateTime> begin = realDate(exam.sessionBegin);
        const std::optional<DateTime> end = realDate(exam.sessionEnd);
        if (begin && end) {
            card.session = QStringLiteral("Сессия ") + shortDate(*begin) + QStringLiteral(" – ") + shortDate(*end);
            break;
        }
    }
    return card;
}

// ExamsController compares these maps to decide whether to signal, so a card field left out here
// would neither reach QML nor trigger rowsChanged.
QVariantMap toVariant(const ExamCard &card)
{
    return {{QStringLiteral("subjectName"), card.subjectName}, {QStringLiteral("kafedra"), card.kafedra},
            {QStringLiteral("details"), card.details},         {QStringLiteral("teacher"), card.teacher},
            {QStringLiteral("hasDate"), card.hasDate},         {QStringLiteral("day"), card.day},
            {QStringLiteral("month"), card.month},             {QStringLiteral("weekday"), card.weekday},
            {QStringLiteral("past"), card.past}};
}

QVariantMap toVariant(const Countdown &countdown)
{
    return {{QStringLiteral("anyDate"), countdown.anyDate},
            {QStringLiteral("number"), countdown.number},
            {QStringLiteral("title"), countdown.title},
            {QStringLiteral("session"), countdown.session}};
}

} // namespace kelmor::exams_presentation
