// How the grades, exams and education sections word, colour and order the stored records.

#include "features/education/education_presentation.h"
#include "features/education/education_schema.h"
#include "features/exams/exams_presentation.h"
#include "features/exams/exams_schema.h"
#include "features/grades/grades_presentation.h"
#include "features/grades/grades_schema.h"
#include "features/profile/profile_schema.h"
#include "features/semesters/semester_choice.h"

#include "support/printers.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

using namespace kelmor;
using namespace Qt::Literals::StringLiterals;
using grades_presentation::MarkTone;

namespace {

// Builds the subject row that the grade tests vary. Name and control type are fixed here, so the
// "Экз · " that opens the expected subtitles comes from this helper. A missing description stays
// nullopt, which the cases keep apart from a text that cleans to nothing, such as "$$ ".
GradeSubject subject(std::optional<QString> description, std::optional<double> current = std::nullopt)
{
    GradeSubject s;
    s.subjectName = u"Базы данных"_s;
    s.controlType = u"Экз"_s;
    s.markDescription = std::move(description);
    s.currentBall = current;
    return s;
}

// Pins what decides the badge: a usable description outranks the current ball, so
// "Неудовлетворительно" with 80.0 still gives "2". The ball appears in the rows whose description
// is absent or holds nothing but dollar signs and spaces, and with neither the badge is "-".
TEST(GradesPresentationTest, AMarkDescriptionGivesTheBadgeAndItsColours)
{
    struct Case {
        std::optional<QString> description;
        std::optional<double> current;
        QString badge;
        // True for the badges of one or two characters in the table ("5", "17", "•", "-") and
        // false for the longer ones ("зач", "72.5").
        bool large;
        MarkTone tone;
    };
    // Several descriptions contain one another: "удовлетворительно" sits inside
    // "неудовлетворительно" and "зачтено" inside "не зачтено". Matching by substring in the wrong
    // order would show a fail as a pass, so both members of each pair are listed. Letter case and
    // ё also vary, and must not change the result.
    const Case cases[] = {
        {u"Отлично"_s, std::nullopt, u"5"_s, true, MarkTone::green},
        {u"хорошо"_s, std::nullopt, u"4"_s, true, MarkTone::blue},
        {u"удовлетворительно"_s, std::nullopt, u"3"_s, true, MarkTone::amber},
        {u"неудовлетворительно"_s, std::nullopt, u"2"_s, true, MarkTone::red},
        {u"Неудовлетворительно"_s, 80.0, u"2"_s, true, MarkTone::red},
        {u"зачтено"_s, std::nullopt, u"зач"_s, false, MarkTone::green},
        {u"Зачтёно"_s, std::nullopt, u"зач"_s, false, MarkTone::green},
        {u"не зачтено"_s, std::nullopt, u"•"_s, true, MarkTone::red},
        {u"неявка"_s, std::nullopt, u"•"_s, true, MarkTone::red},
        {u"Не явился"_s, std::nullopt, u"•"_s, true, MarkTone::red},
        {u"Академический отпуск"_s, std::nullopt, u"•"_s, true, MarkTone::neutral},
        {u"$$ "_s, 72.5, u"72.5"_s, false, MarkTone::neutral},
        {std::nullopt, 72.5, u"72.5"_s, false, MarkTone::neutral},
        {std::nullopt, 17.0, u"17"_s, true, MarkTone::neutral},
        {std::nullopt, std::nullopt, u"-"_s, true, MarkTone::neutral},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description.value_or(u"<none>"_s).toStdString());
        const grades_presentation::GradeCard card = grades_presentation::gradeCard(subject(c.description, c.current));
        EXPECT_EQ(card.badge, c.badge);
        EXPECT_EQ(card.largeBadge, c.large);
        EXPECT_EQ(card.tone, c.tone);
    }
}

TEST(GradesPresentationTest, BallsLoseTheirTrailingZeros)
{
    // The cases fit rounding to two decimals and then dropping zeros after the point: 0.004
    // becomes 0.00 and then "0". 100.0 guards the zeros before the point, since stripping the
    // whole text would leave "1". No ball gives "-", which differs from a real ball of 0.
    const std::pair<std::optional<double>, QString> cases[] = {
        {85.0, u"85"_s},   {85.5, u"85.5"_s}, {85.25, u"85.25"_s}, {0.0, u"0"_s},
        {100.0, u"100"_s}, {100.5, u"100.5"_s}, {0.004, u"0"_s},   {std::nullopt, u"-"_s},
    };
    for (const auto &[ball, text] : cases)
        EXPECT_EQ(grades_presentation::formatBall(ball), text);
}

TEST(GradesPresentationTest, TheSubtitleShowsTheFinalBallOnlyAboveZero)
{
    struct Case {
        const char *name;
        std::optional<QString> description;
        std::optional<double> total, exam;
        QString subtitle;
        // The description as the card should show it, as against the stored text in `description`:
        // " $Отлично$ " comes out as "Отлично".
        QString description2;
    };
    // The exam ball is taken whenever it is present, and only then tested against zero. In the
    // third row 0.0 is chosen over 78.0 and then hidden, with no return to the semester ball.
    // Without a description neither ball is shown and the current ball takes their place.
    const Case cases[] = {
        {"exam ball first", u" $Отлично$ "_s, 70.0, 91.5, u"Экз · Итог: 91.5 · "_s, u"Отлично"_s},
        {"semester ball without an exam ball", u"Хорошо"_s, 78.0, std::nullopt, u"Экз · Итог: 78 · "_s, u"Хорошо"_s},
        {"an exam ball of 0 hides it", u"Хорошо"_s, 78.0, 0.0, u"Экз · "_s, u"Хорошо"_s},
        {"no balls", u"Зачтено"_s, std::nullopt, std::nullopt, u"Экз · "_s, u"Зачтено"_s},
        {"no description", std::nullopt, 78.0, 90.0, u"Экз · текущий балл 40"_s, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The current ball of 40 goes into every row, so the rows with a description also prove
        // that it stays out of their subtitle.
        GradeSubject s = subject(c.description, 40.0);
        s.totalBall = c.total;
        s.totalBallExam = c.exam;
        const grades_presentation::GradeCard card = grades_presentation::gradeCard(s);
        EXPECT_EQ(card.subtitle, c.subtitle);
        EXPECT_EQ(card.description, c.description2);
    }
}

TEST(GradesPresentationTest, TheOpenedCardShowsBallsDateAndAttestations)
{
    // Declared before the dates, so that they are made and formatted under one known zone, not
    // that of the machine running the test.
    const test::ScopedTimeZone zone("Europe/Moscow");
    GradeSubject s = subject(u"Отлично"_s, 45.0);
    s.totalBall = 85.0;
    s.markDate = DateTime::local(2023, 6, 2);
    // The values stand for maximum, minimum, number and ball, in that order: the first row reads
    // back as "45 (от 30 до 40)".
    s.attestations = {
        {40.0, 30.0, 1, 45.0},                   // above the upper bound
        {40.0, 10.0, 2, 20.0},                   // half way
        {std::nullopt, 10.0, std::nullopt, 5.0}, // no maximum, no number
        {0.0, 0.0, 4, 3.0},                      // a maximum of 0 is no bound
    };
    const grades_presentation::GradeCard card = grades_presentation::gradeCard(s);
    // resultBall comes from currentBall (45), while semesterBall comes from totalBall (85).
    EXPECT_EQ(card.resultBall, u"45"_s);
    EXPECT_EQ(card.semesterBall, u"85"_s);
    EXPECT_EQ(card.examBall, std::nullopt) << "no tile without an exam ball";
    EXPECT_EQ(card.date, u"Дата: 02.06.2023"_s);
    using Row = grades_presentation::AttestationRow;
    // Fatal on purpose: the lines below index the list, so a shorter one must end the test here.
    ASSERT_EQ(card.attestations.size(), 4);
    // The fraction is ball over maximum, held at 1.0: 45 / 40 would be 1.125. The flag is true
    // here, where the ball exceeds the maximum. Passing the minimum is not enough for it, as the
    // next row shows with 20 against 10.
    EXPECT_EQ(card.attestations[0], (Row{u"Атт 1"_s, true, 1.0, u"45 (от 30 до 40)"_s}));
    EXPECT_EQ(card.attestations[1], (Row{u"Атт 2"_s, false, 0.5, u"20 (от 10 до 40)"_s}));
    // Without a maximum there is nothing to divide by, so the fraction stays 0.0 and the bound
    // prints as "-"; a row without a number gets "?".
    EXPECT_EQ(card.attestations[2], (Row{u"Атт ?"_s, false, 0.0, u"5 (от 10 до -)"_s}));
    // A maximum of 0 still prints as 0 but must not be used as a divisor, since 3 / 0 is no usable
    // fraction.
    EXPECT_EQ(card.attestations[3], (Row{u"Атт 4"_s, false, 0.0, u"3 (от 0 до 0)"_s}));

    // The tile depends on the exam ball being present, not on its being above zero, so 0 shows as
    // "0" here although the subtitle hides it.
    s.totalBallExam = 0.0;
    s.markDate.reset();
    EXPECT_EQ(grades_presentation::gradeCard(s).examBall, u"0"_s);
    EXPECT_EQ(grades_presentation::gradeCard(s).date, QString());
}

TEST(GradesPresentationTest, TheSummaryPrefersMarksThenCurrentBalls)
{
    using Summary = grades_presentation::GradeSummary;
    struct Case {
        const char *name;
        QList<GradeSubject> rows;
        Summary summary;
    };
    // First row: (5 + 4) / 2 gives "4,5"; the credit is counted apart and the ball of 50 is
    // ignored because marks exist. Third row: (60 + 75) / 2 gives "67.5"; the 99 is left out
    // because its row has a description. "не зачтено" counts neither as a mark nor as a credit.
    // With nothing to average, the text counts all rows. The mark average uses a comma, the ball
    // average a point.
    const Case cases[] = {
        {"marks and credits",
         {subject(u"Отлично"_s), subject(u"хорошо"_s), subject(u"зачтено"_s), subject(std::nullopt, 50.0)},
         {u"4,5"_s, u"средняя оценка"_s, u"2 с оценкой · 1 зачтено"_s}},
        {"marks only", {subject(u"Отлично"_s), subject(u"не зачтено"_s)}, {u"5,0"_s, u"средняя оценка"_s, u"1 с оценкой"_s}},
        {"current balls of the rows without a description",
         {subject(std::nullopt, 60.0), subject(u"  "_s, 75.0), subject(u"зачтено"_s, 99.0), subject(std::nullopt)},
         {u"67.5"_s, u"средний текущий балл"_s, u"итоговых оценок пока нет"_s}},
        {"nothing to average",
         {subject(u"зачтено"_s, 80.0), subject(std::nullopt), subject(u"неявка"_s)},
         {u"—"_s, u"итогов пока нет"_s, u"3 дисциплин в семестре"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grades_presentation::gradeSummary(c.rows), c.summary);
    }
}

// Sets only the name and the date; tests that need a place, a teacher or session dates assign them
// afterwards.
ExamItem exam(const QString &name, std::optional<DateTime> date)
{
    ExamItem e;
    e.subjectName = name;
    e.examDate = date;
    return e;
}

TEST(ExamsPresentationTest, ExamsAreOrderedByRealDateWithTheUndatedLast)
{
    const test::ScopedTimeZone zone("Europe/Moscow");
    // The two exams on 20 January share date and time, so their order shows that ties keep the
    // stored order. The year 1 date is not a real one: sorted by value it would come first, but it
    // belongs with the undated, again in stored order, after "без даты".
    const QList<ExamItem> stored{
        exam(u"без даты"_s, std::nullopt),
        exam(u"позже"_s, DateTime::local(2025, 1, 20, 9)),
        exam(u"год 1"_s, DateTime::local(1, 1, 1)),
        exam(u"раньше"_s, DateTime::local(2025, 1, 13, 9)),
        exam(u"позже, тоже"_s, DateTime::local(2025, 1, 20, 9)),
    };
    QStringList names;
    for (const ExamItem &e : exams_presentation::ordered(stored))
        names << e.subjectName;
    EXPECT_EQ(names, (QStringList{u"раньше"_s, u"позже"_s, u"позже, тоже"_s, u"без даты"_s, u"год 1"_s}));
}

TEST(ExamsPresentationTest, AnExamCardShowsItsDayTimePlaceAndWhetherItIsPast)
{
    const test::ScopedTimeZone zone("Europe/Moscow");
    // Noon, so that the first case, at midnight of the same day, lies before this moment and still
    // must not be past. The comparison is by calendar day.
    const DateTime now = DateTime::local(2025, 1, 20, 12, 0);
    struct Case {
        const char *name;
        std::optional<DateTime> date;
        std::optional<QString> building, room, location;
        QString details;
        bool past;
    };
    // The details join time, building and room with " · " and leave out whatever is absent or
    // blank. They follow the separate building and room, not the comma form in `location`.
    // Midnight is read as a date without a time, so no "00:00" appears.
    const Case cases[] = {
        {"midnight shows no time", DateTime::local(2025, 1, 20), u"Корпус 3"_s, u"305"_s, u"Корпус 3, 305"_s,
         u"Корпус 3 · 305"_s, false},
        {"a time in 24 hours", DateTime::local(2025, 1, 21, 9, 30), std::nullopt, u" 305 "_s, u"305"_s,
         u"09:30 · 305"_s, false},
        {"yesterday is past", DateTime::local(2025, 1, 19, 23, 59), u"Корпус 3"_s, u"  "_s, u"Корпус 3"_s,
         u"23:59 · Корпус 3"_s, true},
        {"no date, no place", std::nullopt, std::nullopt, std::nullopt, std::nullopt, QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExamItem e = exam(u"Базы данных"_s, c.date);
        e.buildingName = c.building;
        e.roomName = c.room;
        e.location = c.location;
        // Set for each case: the padded name must come out trimmed after its label, and a blank
        // department must give an empty text.
        e.teacherFio = u" Кузнецова Ольга Петровна "_s;
        e.subjectKafedra = u"  "_s;
        const exams_presentation::ExamCard card = exams_presentation::examCard(e, now);
        EXPECT_EQ(card.details, c.details);
        EXPECT_EQ(card.past, c.past);
        EXPECT_EQ(card.hasDate, c.date.has_value());
        EXPECT_EQ(card.teacher, u"Преподаватель: Кузнецова Ольга Петровна"_s);
        EXPECT_EQ(card.kafedra, QString());
    }
    // A Monday and a Sunday check both ends of the week table, where an index off by one would
    // show. The May date also fixes a day without a leading zero and the form "мая".
    const exams_presentation::ExamCard monday = exams_presentation::examCard(exam(u"x"_s, DateTime::local(2025, 1, 20, 9)), now);
    EXPECT_EQ((QStringList{monday.day, monday.month, monday.weekday}), (QStringList{u"20"_s, u"янв"_s, u"пн"_s}));
    const exams_presentation::ExamCard sunday = exams_presentation::examCard(exam(u"x"_s, DateTime::local(2024, 5, 5, 9)), now);
    EXPECT_EQ((QStringList{sunday.day, sunday.month, sunday.weekday}), (QStringList{u"5"_s, u"мая"_s, u"вс"_s}));
}

TEST(ExamsPresentationTest, TheCountdownCountsWholeDaysToTheFirstExamAhead)
{
    const test::ScopedTimeZone zone("Europe/Moscow");
    // Half an hour before midnight. The exam at 00:30 on the 13th is only 49 hours away, which is
    // two full days of 24 hours, but the expected answer is 3, the difference between the calendar
    // dates.
    const DateTime now = DateTime::local(2025, 1, 10, 23, 30);
    using Countdown = exams_presentation::Countdown;
    const QString fourExams = u"Экзаменов в семестре: 4"_s;
    struct Case {
        const char *name;
        QList<std::optional<DateTime>> dates;
        Countdown countdown;
    };
    // An exam earlier today still counts as today, so 9:00 against 23:30 gives "0". "All behind"
    // needs at least one real date; dates in year 1 or 1899 count as none, so the last case has
    // nothing to count to and its flag is false.
    const Case cases[] = {
        {"three days ahead",
         {DateTime::local(2025, 1, 9, 9), DateTime::local(2025, 1, 13, 0, 30), DateTime::local(2025, 1, 20, 9), std::nullopt},
         {true, u"3"_s, u"дн. до первого экзамена"_s, fourExams}},
        {"an exam today, earlier than now",
         {DateTime::local(2025, 1, 10, 9), DateTime::local(2025, 1, 20, 9), std::nullopt, std::nullopt},
         {true, u"0"_s, u"экзамен сегодня"_s, fourExams}},
        {"all behind",
         {DateTime::local(2025, 1, 9, 9), DateTime::local(2024, 12, 30, 9), std::nullopt, DateTime::local(1, 1, 1)},
         {true, u"✓"_s, u"все экзамены семестра позади"_s, fourExams}},
        {"no dates",
         {std::nullopt, DateTime::local(1899, 12, 31), std::nullopt, std::nullopt},
         {false, QString(), u"даты экзаменов ещё не назначены"_s, fourExams}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<ExamItem> exams;
        // Undated exams are added as well: each case has four entries, and the session total
        // counts them all.
        for (const std::optional<DateTime> &date : c.dates)
            exams << exam(u"x"_s, date);
        EXPECT_EQ(exams_presentation::countdown(exams_presentation::ordered(exams), now), c.countdown);
    }

    // The session comes from the first exam in the list with both of its dates.
    QList<ExamItem> exams{exam(u"a"_s, DateTime::local(2025, 1, 13)), exam(u"b"_s, DateTime::local(2025, 1, 14)),
                          exam(u"c"_s, DateTime::local(2025, 1, 15))};
    exams[0].sessionBegin = DateTime::local(2025, 1, 9);
    // An end in year 1 counts as no date, so this exam is passed over although its beginning is
    // real. The third exam's wider range, 1 January to 1 February, shows that ranges are not
    // merged.
    exams[0].sessionEnd = DateTime::local(1, 1, 1);
    exams[1].sessionBegin = DateTime::local(2025, 1, 9);
    exams[1].sessionEnd = DateTime::local(2025, 1, 31);
    exams[2].sessionBegin = DateTime::local(2025, 1, 1);
    exams[2].sessionEnd = DateTime::local(2025, 2, 1);
    EXPECT_EQ(exams_presentation::countdown(exams, now).session, u"Сессия 09.01.2025 – 31.01.2025"_s);
}

TEST(SemesterStripTest, TheSelectedSemesterAlwaysHasAChipAndRowsGiveTheirCourse)
{
    auto row = [](qint64 n, std::optional<qint64> course) {
        CourseSemesterEntity e;
        e.numSemester = n;
        e.numCourse = course;
        return e;
    };
    using Chips = QList<SemesterChip>;
    // A chip is {semester, course}. Without a stored row the course follows from two semesters a
    // year: (6 + 1) / 2 = 3.
    EXPECT_EQ(semesterChips(6, {}), (Chips{{6, 3}}));
    // The selected semester 2 has no row and is slotted in by number, not appended. Semester 3 has
    // a row without a course and gets the computed 2, while semester 7 keeps its stored 3 where
    // the formula would give 4.
    EXPECT_EQ(semesterChips(2, {row(3, std::nullopt), row(1, 1), row(7, 3)}),
              (Chips{{1, 1}, {2, 1}, {3, 2}, {7, 3}}));
    QList<CourseSemesterEntity> eight;
    for (qint64 n = 1; n <= 8; ++n)
        eight << row(n, std::nullopt);
    // The selection lies past the last row, so the list grows to nine; (9 + 1) / 2 = 5.
    const Chips nine = semesterChips(9, eight);
    ASSERT_EQ(nine.size(), 9);
    EXPECT_EQ(nine.last(), (SemesterChip{9, 5}));
}

TEST(EducationPresentationTest, DurationsAndCoursesReadInRussian)
{
    // Covers the Russian number forms: "год" for 1, "года" for 2 and 4, "лет" for 0 and 5. 11
    // takes "лет" although it ends in 1. Months of zero or below are left out.
    const std::tuple<qint64, qint64, QString> durations[] = {
        {4, 0, u"4 года"_s},           {5, 1, u"5 лет 1 месяц"_s}, {1, 6, u"1 год 6 месяцев"_s},
        {0, 0, u"0 лет"_s},            {2, 3, u"2 года 3 месяца"_s}, {11, -1, u"11 лет"_s},
        {-1, 0, u"-1 лет"_s},
    };
    for (const auto &[years, months, text] : durations)
        EXPECT_EQ(education_presentation::formatDuration(years, months), text);

    // Semester 0 is the edge: (0 + 1) / 2 is 0 in whole numbers, so the result has to be raised to
    // 1.
    const std::pair<qint64, qint64> courses[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}};
    for (const auto &[semester, course] : courses)
        EXPECT_EQ(education_presentation::courseOfSemester(semester), course) << semester;
}

TEST(EducationPresentationTest, FormsOfControlHaveTheirColours)
{
    // Order matters where one name holds another: an exam wins over the course work named beside
    // it, and "Зачет с оценкой" must be recognised before the plain "Зачет" it contains. The
    // spelling with ё has no colour here.
    const std::pair<QString, std::optional<QRgb>> cases[] = {
        {u"Экзамен"_s, 0xFFEF5350},
        {u"Курсовая работа, экзамен"_s, 0xFFEF5350},
        {u"Зачет с оценкой"_s, 0xFFFFA726},
        {u"Зачет"_s, 0xFF66BB6A},
        {u"Курсовая работа"_s, 0xFF42A5F5},
        {u"Зачёт"_s, std::nullopt},
        {u"Реферат"_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &[name, colour] : cases) {
        const std::optional<QColor> got = education_presentation::controlColor(name);
        EXPECT_EQ(got.has_value(), colour.has_value()) << name;
        // EXPECT does not stop the test, so without this guard a mismatch above would go on to
        // read an empty optional.
        if (got && colour) {
            EXPECT_EQ(got->rgba(), *colour) << name;
        }
    }
}

TEST(EducationPresentationTest, ThePlanIsGroupedBySemester)
{
    auto item = [](std::optional<qint64> semester, const QString &name, std::optional<qint64> total) {
        StudyPlanItem i;
        i.numSemestr = semester;
        i.subjectName = name;
        i.hoursTotal = total;
        return i;
    };
    StudyPlanItem practice = item(1, u"Физика"_s, 72);
    // Zero lecture hours must leave no "Лекции" entry: only the two kinds with 36 hours are
    // expected in `hours`.
    practice.hoursLec = 0;
    practice.hoursPrac = 36;
    practice.hoursSelfWork = 36;
    practice.subjectTypeControlName = u"Зачет"_s;
    practice.kafedraNameFull = u"Кафедра физики"_s;
    StudyPlanItem nameless = item(2, QString(), std::nullopt);
    // item() always sets a name, so it is reset here to reach the "—" shown for a subject without
    // one.
    nameless.subjectName.reset();

    // Given as semesters 2, 1, none, 1. The groups must come out ascending, while the disciplines
    // inside a group keep the order given, Физика before История.
    const QList<education_presentation::SemesterGroup> groups = education_presentation::groupBySemester(
        {nameless, practice, item(std::nullopt, u"Введение"_s, 10), item(1, u"История"_s, 108)});
    ASSERT_EQ(groups.size(), 3);
    // An item without a semester is grouped under 0, which courseOfSemester turns into course 1.
    EXPECT_EQ(groups[0].semester, 0);
    EXPECT_EQ(groups[0].course, 1);
    EXPECT_EQ(groups[1].semester, 1);
    // 72 + 108. In group 2 the missing total adds 0 instead of spoiling the sum.
    EXPECT_EQ(groups[1].hoursTotal, 180);
    ASSERT_EQ(groups[1].disciplines.size(), 2);
    const education_presentation::Discipline &physics = groups[1].disciplines[0];
    EXPECT_EQ(physics.subjectName, u"Физика"_s);
    EXPECT_EQ(physics.hours, (QStringList{u"Практики: 36"_s, u"Сам. работа: 36"_s}));
    EXPECT_EQ(physics.total, u"72 ч."_s);
    // The colour travels as text with alpha first; it is the 0xFF66BB6A expected for "Зачет"
    // above.
    EXPECT_EQ(physics.controlColor, u"#ff66bb6a"_s);
    EXPECT_EQ(physics.kafedra, u"Кафедра физики"_s);
    EXPECT_EQ(groups[1].disciplines[1].subjectName, u"История"_s);
    EXPECT_EQ(groups[2].semester, 2);
    EXPECT_EQ(groups[2].hoursTotal, 0);
    EXPECT_EQ(groups[2].disciplines[0].subjectName, u"—"_s);
    EXPECT_EQ(groups[2].disciplines[0].total, u"0 ч."_s);

    const QVariantMap shown = education_presentation::toVariant(groups[1]);
    EXPECT_EQ(shown[u"chip"_s].toString(), u"Сем 1"_s);
    EXPECT_EQ(shown[u"course"_s].toString(), u"Курс 1"_s);
    EXPECT_EQ(shown[u"count"_s].toString(), u"2 дисц."_s);
    EXPECT_EQ(shown[u"hours"_s].toString(), u"Всего часов: 180"_s);
}

TEST(EducationPresentationTest, TheProgrammeHeaderTakesWhatTheStudentCardHas)
{
    UserProfile card;
    card.specialtyCode = u"09.03.01"_s;
    card.specialty = u"Информатика и вычислительная техника"_s;
    card.qualification = u"Бакалавр"_s;
    card.studyDurationYears = 4;
    card.kafedra = u"Кафедра вычислительной техники"_s;
    education_presentation::ProgrammeHeader header = education_presentation::programmeHeader(card);
    EXPECT_EQ(header.code, u"09.03.01"_s);
    EXPECT_EQ(header.name, u"Информатика и вычислительная техника"_s) << "the specialty stands in for the standard";
    // Study form and months are not set yet, so they leave no chip and no "0 месяцев" after the
    // years.
    EXPECT_EQ(header.chips, (QStringList{u"Бакалавр"_s, u"4 года"_s}));
    using Details = QList<std::pair<QString, QString>>;
    EXPECT_EQ(header.details, (Details{{u"Профиль"_s, u"Информатика и вычислительная техника"_s},
                                       {u"Выпускающая кафедра"_s, u"Кафедра вычислительной техники"_s}}));

    // The same card is changed and read again. The standard's name now takes the heading from the
    // specialty, and the code, qualification and four years carry over from above.
    card.standardName = u"Программная инженерия"_s;
    card.specialty = u""_s;
    card.studyForm = u"Очная"_s;
    card.studyDurationMonth = 6;
    card.studyFormTypeName = u"Традиционная"_s;
    // Dropping the department must drop its whole row, not leave a label with an empty value.
    card.kafedra.reset();
    header = education_presentation::programmeHeader(card);
    EXPECT_EQ(header.name, u"Программная инженерия"_s);
    EXPECT_EQ(header.chips, (QStringList{u"Бакалавр"_s, u"Очная"_s, u"4 года 6 месяцев"_s}));
    EXPECT_EQ(header.details, (Details{{u"Технология обучения"_s, u"Традиционная"_s}}));
}

} // namespace
