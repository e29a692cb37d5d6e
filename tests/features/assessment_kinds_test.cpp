// Assessment kinds read from free text, the assessment terms, day keys and subject keys.

#include "core/utils/kelmor_date_utils.h"
#include "features/eos_bridge/subject_course_matcher.h"
#include "features/timetable/assessment_kinds.h"

#include "support/printers.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

using namespace kelmor;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(AssessmentKindsTest, FreeTextNamesItsKindsInTheFixedOrder)
{
    const QString brk = u"БРК"_s, credit = u"Зачёт"_s, graded = u"Зачёт с оценкой"_s, exam = u"Экзамен"_s;
    // Each list follows the fixed order credit test after БРК and before exam, not the order of
    // the text: "зачет, экзамен, брк" gives БРК, Зачёт, Экзамен. A mention of a consultation
    // empties the list even next to "экзамен". "Контроль" counts when it is the whole trimmed
    // text, so "Контроль знаний" gives nothing, and neither does "рубежный  контроль" with two
    // blanks inside.
    const std::pair<std::optional<QString>, QStringList> cases[] = {
        {u"Экзамен"_s, {exam}},
        {u"экз."_s, {exam}},
        {u"Экзаменационная работа"_s, {exam}},
        {u"Зачет"_s, {credit}},
        {u"Зачёт"_s, {credit}},
        {u"зач."_s, {credit}},
        {u"зач"_s, {credit}},
        {u"Зачет с оценкой"_s, {graded}},
        {u"Дифференцированный зачет"_s, {graded}},
        {u"дифзачет"_s, {graded}},
        {u"Диф. зачет"_s, {graded}},
        {u"ДИФФЕРЕНЦИРОВАННЫЙ ЗАЧЁТ"_s, {graded}},
        {u"Экзамен, зачет"_s, {credit, exam}},
        {u"зачет, экзамен, брк"_s, {brk, credit, exam}},
        {u"БРК"_s, {brk}},
        {u"Б.Р.К."_s, {brk}},
        {u"Рейтинг"_s, {brk}},
        {u"Рубежный контроль"_s, {brk}},
        {u"Контрольная точка"_s, {brk}},
        {u"Контроль"_s, {brk}},
        {u"  Контроль "_s, {brk}},
        {u"Контроль знаний"_s, {}},
        {u"рубежный  контроль"_s, {}},
        {u"Консультация"_s, {}},
        {u"Консультация перед экзаменом"_s, {}},
        {u"экзамен (консультация)"_s, {}},
        {u"Курсовая работа"_s, {}},
        {u"Зачтено"_s, {}},
        {u"Лекция"_s, {}},
        {QString(), {}},
        {std::nullopt, {}},
    };
    // A missing text prints as <null> here, which tells it apart from the null QString row above
    // it in a failure message.
    for (const auto &[text, kinds] : cases)
        EXPECT_EQ(assessmentKinds(text), kinds) << text.value_or(u"<null>"_s).toStdString();
}

TEST(AssessmentKindsTest, DayKeysParseOnlyWhenCanonical)
{
    // The expected values are local times, so the zone is fixed before the table is built and does
    // not depend on the machine.
    const test::ScopedTimeZone zone("Europe/Moscow");
    // A key has to be a real date written exactly as dd.MM.yyyy. 29.02.2024 passes because 2024 is
    // a leap year, while 31.02.2025 is refused instead of rolling over into March. A trailing
    // blank or a one-digit day is refused too.
    const std::pair<QString, std::optional<DateTime>> cases[] = {
        {u"05.01.2026"_s, DateTime::local(2026, 1, 5)},
        {u"29.02.2024"_s, DateTime::local(2024, 2, 29)},
        {u"5.1.2026"_s, std::nullopt},
        {u"31.02.2025"_s, std::nullopt},
        {u"05.01"_s, std::nullopt},
        {u"05.xx.01.2026"_s, std::nullopt},
        {u"05.01.2026 "_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &[key, date] : cases)
        EXPECT_EQ(parseTimetableDate(key), date) << key.toStdString();
}

TEST(AssessmentKindsTest, TermsStartOnTheFirstOfSeptemberAndFebruary)
{
    struct Case {
        DateTime date;
        DateTime term;
        DateTime next;
    };
    // January belongs to the term begun in the previous September, so 15.01.2026 maps to
    // 01.09.2025. The boundaries are exact: 31.08.2025 23:59 is still in the February term, and
    // midnight on 1 September opens the new one.
    const Case cases[] = {
        {DateTime::local(2026, 1, 15, 10, 30), DateTime::local(2025, 9, 1), DateTime::local(2026, 2, 1)},
        {DateTime::local(2025, 8, 31, 23, 59), DateTime::local(2025, 2, 1), DateTime::local(2025, 9, 1)},
        {DateTime::local(2025, 9, 1), DateTime::local(2025, 9, 1), DateTime::local(2026, 2, 1)},
        {DateTime::local(2026, 2, 1), DateTime::local(2026, 2, 1), DateTime::local(2026, 9, 1)},
        {DateTime::local(2025, 12, 31), DateTime::local(2025, 9, 1), DateTime::local(2026, 2, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date.toString().toStdString());
        EXPECT_EQ(assessmentTerm(c.date), c.term);
        EXPECT_EQ(nextAssessmentTerm(c.term), c.next);
    }

    // Each term before or after the current one shifts the semester by one.
    struct Semester {
        int current;
        DateTime now;
        DateTime start;
        int semester;
    };
    // On 10.10.2025 the current term began on 01.09.2025. A start of 01.09.2024 lies two terms
    // back, so semester 1 becomes 1 - 2 = -1; the result is not clamped. On 20.01.2026 the
    // September term still runs, so the semester stays 5.
    const Semester semesters[] = {
        {5, DateTime::local(2025, 10, 10), DateTime::local(2026, 2, 1), 6},
        {5, DateTime::local(2025, 10, 10), DateTime::local(2025, 2, 1), 4},
        {5, DateTime::local(2026, 1, 20), DateTime::local(2025, 9, 1), 5},
        {1, DateTime::local(2025, 10, 10), DateTime::local(2024, 9, 1), -1},
    };
    for (const Semester &s : semesters)
        EXPECT_EQ(semesterForTerm(s.current, s.now, s.start), s.semester) << s.start.toString().toStdString();
}

TEST(AssessmentKindsTest, WeeksStartOnMondayAndStudyYearsInAugust)
{
    // 19.10.2025 is a Sunday, the last day of its week, so the result goes back six days. The time
    // of day is kept, not reset to midnight.
    EXPECT_EQ(KelmorDateUtils::getStartOfWeek(DateTime::local(2025, 10, 19, 18, 30)),
              DateTime::local(2025, 10, 13, 18, 30));
    EXPECT_EQ(KelmorDateUtils::getStartOfWeek(DateTime::local(2025, 10, 13, 8, 0)), DateTime::local(2025, 10, 13, 8, 0));
    EXPECT_EQ(KelmorDateUtils::getStudyYear(DateTime::local(2025, 7, 31)), 2024);
    EXPECT_EQ(KelmorDateUtils::getStudyYear(DateTime::local(2025, 8, 1)), 2025);
    // The time is dropped, and the zero-padded form is the one parseTimetableDate accepts as a
    // key.
    EXPECT_EQ(shortDate(DateTime::local(2026, 1, 5, 23, 59)), u"05.01.2026"_s);
}

TEST(SubjectKeyTest, NamesMatchWhateverTheirCaseYearTagsAndPunctuation)
{
    // A bracketed year tag is cut out when its second year has two or four digits; "(2023/2)"
    // loses just its brackets. Dashes, tabs and no-break spaces become single blanks, ё becomes е,
    // and a name made of nothing but a tag leaves an empty key.
    const std::pair<QString, QString> cases[] = {
        {u"Базы данных"_s, u"базы данных"_s},
        {u"  БАЗЫ   данных (2023/2024) "_s, u"базы данных"_s},
        {u"Базы данных ( 2023 / 24 )"_s, u"базы данных"_s},
        {u"Теория вероятностей и математическая статистика"_s, u"теория вероятностей и математическая статистика"_s},
        {u"Пёстрые «числа»: основы, часть-1!"_s, u"пестрые числа основы часть 1"_s},
        {u"Химия\u00a0и\tфизика—практикум"_s, u"химия и физика практикум"_s},
        {u"(2023/2024)"_s, QString()},
        {u"Курс (2023/2)"_s, u"курс 2023/2"_s},
        {QString(), QString()},
    };
    for (const auto &[name, key] : cases)
        EXPECT_EQ(SubjectCourseMatcher::subjectKey(name), key) << name.toStdString();
}

} // namespace
