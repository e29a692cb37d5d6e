/*
 * Recognises forms of control in free text and does the calendar arithmetic of assessment terms.
 * Text is lower-cased, has "ё" replaced and is cut into words before most keywords are looked up,
 * since the word test knows lower-case letters only. The term functions pass a term around as its
 * first day, and semesterForTerm turns the distance between two such days into semester steps.
 */
#include "features/timetable/assessment_kinds.h"

#include "core/utils/kelmor_date_utils.h"

#include <algorithm>

namespace kelmor {

namespace {

bool isTokenCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'а' && u <= u'я') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

QStringList tokensOf(const QString &text)
{
    QString spaced;
    spaced.reserve(text.size());
    bool inGap = false;
    for (const QChar c : text) {
        if (isTokenCharacter(c)) {
            spaced.append(c);
            inGap = false;
        } else if (!inGap) {
            spaced.append(u' ');
            inGap = true;
        }
    }
    return spaced.trimmed().split(u' ', Qt::SkipEmptyParts);
}

// 2 × year for a February term, 2 × year + 1 for a September term: consecutive terms
// have consecutive indexes.
int termIndex(const DateTime &termStart)
{
    return 2 * termStart.year() + (termStart.month() == 9 ? 1 : 0);
}

} // namespace

QStringList assessmentKinds(const std::optional<QString> &text)
{
    QString t = text.value_or(QString()).toLower();
    t.replace(u'ё', u'е');
    // Tested before the keywords, because "консультация перед экзаменом" holds a word starting
    // with "экзамен" and would count as an exam.
    if (t.contains(u"консультац"))
        return {};
    const QStringList tokens = tokensOf(t);
    const auto anyToken = [&tokens](auto &&test) {
        return std::any_of(tokens.cbegin(), tokens.cend(), test);
    };

    QStringList kinds;
    // "б.р.к" is sought in the uncut text, as its dots split it into three one-letter words; a
    // bare "контроль" counts only when it is the whole text.
    if (anyToken([](const QString &w) { return w == u"брк"; }) || t.contains(u"рейтинг")
        || t.contains(u"рубежный контроль") || t.contains(u"контрольная точка") || t.trimmed() == u"контроль"
        || t.contains(u"б.р.к"))
        kinds << assessment_kind::brk;
    if (anyToken([](const QString &w) {
            return w == u"зач" || w.startsWith(u"зачет") || w.startsWith(u"дифзач");
        }))
        kinds << (t.contains(u"диф") || t.contains(u"с оц") ? assessment_kind::gradedCredit : assessment_kind::credit);
    if (anyToken([](const QString &w) { return w == u"экз" || w.startsWith(u"экзамен"); }))
        kinds << assessment_kind::exam;
    return kinds;
}

std::optional<DateTime> parseTimetableDate(const QString &key)
{
    QList<int> numbers;
    for (const QString &part : key.split(u'.')) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (ok)
            numbers << n;
    }
    if (numbers.size() != 3)
        return std::nullopt;
    const DateTime date = DateTime::local(numbers[2], numbers[1], numbers[0]);
    // Writing the date back rejects what toInt let through: "5.1.2026" gives three numbers but
    // comes back as "05.01.2026".
    if (shortDate(date) != key)
        return std::nullopt;
    return date;
}

DateTime assessmentTerm(const DateTime &date)
{
    const int month = date.month();
    if (month == 1)
        return DateTime::local(date.year() - 1, 9, 1);
    if (month <= 8)
        return DateTime::local(date.year(), 2, 1);
    return DateTime::local(date.year(), 9, 1);
}

DateTime nextAssessmentTerm(const DateTime &termStart)
{
    if (termStart.month() == 9)
        return DateTime::local(termStart.year() + 1, 2, 1);
    return DateTime::local(termStart.year(), 9, 1);
}

// With semester 3 in October 2025 (index 4051), the term of 1 February 2026 (index 4052) is
// semester 4.
int semesterForTerm(int current, const DateTime &now, const DateTime &start)
{
    return current + termIndex(assessmentTerm(start)) - termIndex(assessmentTerm(now));
}

} // namespace kelmor
