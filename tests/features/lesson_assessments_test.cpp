// The forms of control of a lesson's subject, merged from the study plan, the grade
// record, the calendar and the exam schedule.

#include "features/timetable/lesson_assessments.h"

#include "support/printers.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

using namespace kelmor;
using namespace Qt::Literals::StringLiterals;

namespace {

using Entries = LessonAssessments::Entries;

// Builds one row of the study plan, setting just the three fields these cases need. A nullopt
// control stands for a plan that lists the subject without naming its form of control; the kind
// then has to come from another source, as in the case where the grade record names it.
StudyPlanItem plan(const QString &subject, std::optional<qint64> semester, std::optional<QString> control)
{
    StudyPlanItem row;
    row.subjectName = subject;
    row.numSemestr = semester;
    row.subjectTypeControlName = std::move(control);
    return row;
}

// The control text may name several kinds at once: "Экзамен, БРК" beside a plan that says
// "Экзамен" is expected to add the БРК entry and leave the exam as it is.
GradeSubject grade(const QString &subject, qint64 semester, const QString &control)
{
    GradeSubject row;
    row.subjectName = subject;
    row.semesterNumber = semester;
    row.controlType = control;
    return row;
}

// A nullopt date is an exam that is listed but not yet dated: it still yields the kind, shown with
// "—". A date at 00:00 yields the day without a time, so 1 December 2025 at midnight reads
// "01.12.2025".
ExamItem exam(const QString &subject, qint64 semester, std::optional<DateTime> date)
{
    ExamItem row;
    row.subjectName = subject;
    row.semesterNumber = semester;
    row.examDate = date;
    return row;
}

// A calendar event of the day: the type ("Экзамен", "БРК, 2 подгруппа") and the time.
struct Event {
    // Becomes the day's dateStr, written dd.MM.yyyy with both digits of the day: "1.10.2025" lies
    // after the term's start, yet its case expects nothing from it.
    QString key;
    QString subject;
    // A subgroup, when there is one, follows the kind after a comma; a type without one counts for
    // every subgroup.
    std::optional<QString> type;
    // Only the start of a range reaches the result: "09:00 - 11:00" shows as 09:00. With nullopt,
    // "00:00" or "25:00" the date stands alone.
    std::optional<QString> time;
};

// Gives each event a day of its own with a single lesson, in the order of the list. Nothing is
// sorted here, so ascending dates in a result come from the model.
QList<TimetableDay> days(const QList<Event> &events)
{
    QList<TimetableDay> out;
    for (const Event &e : events) {
        TimetableLesson lesson;
        lesson.subject = e.subject;
        lesson.type = e.type;
        lesson.time = e.time;
        TimetableDay day;
        day.dateStr = e.key;
        // The same weekday goes to every date, though 20.01.2026 is a Tuesday; the expected
        // results do not depend on it.
        day.weekday = u"понедельник"_s;
        day.lessons = {lesson};
        out << day;
    }
    return out;
}

// Runs a table of cases through forLesson and compares the whole list of entries, so their order
// counts too: the main kind comes before the checkpoint, БРК.
TEST(LessonAssessmentsTest, ForLessonMergesTheFourSources)
{
    // Set before the table is built, because its exam dates are made with DateTime::local, and
    // kept until the test ends, so the term start and the results use the same zone.
    const test::ScopedTimeZone zone("Europe/Moscow");
    const QString db = u"Базы данных"_s;
    const QString sg1 = u"1 подгруппа"_s, sg2 = u"2 подгруппа"_s;
    struct Case {
        const char *name;
        QList<StudyPlanItem> plan;
        QList<GradeSubject> grades;
        QList<ExamItem> exams;
        QList<Event> events;
        // The student's subgroup, in the wording that event types use after the comma; nullopt
        // lets the events of every subgroup count.
        std::optional<QString> subgroup;
        // Pairs of a kind and its dates: several dates are joined by a line break, and "—" stands
        // for none.
        Entries expected;
        // Zero is an unknown semester: plan rows then count only if the subject has them in a
        // single semester, so 3 and 3 give both kinds while 3 and 4 give nothing. This field and
        // the next have defaults and stay last, so most cases can leave them out.
        int semester = 5;
        // A case that changes the subject must spell out the semester before it. The last case
        // does so with " (2025/2026) ", whose key is empty, and a plan row named "…"; the row must
        // not be taken for a match.
        QString subject = u"Базы данных"_s;
    };
    // The exam schedule's date goes to a kind only when the calendar has not dated it. With
    // "Зачет" in the plan and БРК in the grade record, 26.12.2025 goes to the credit and БРК keeps
    // its dash; where БРК is the only kind, it takes the date itself.
    const Case cases[] = {
        {"the calendar's date wins over the exam schedule",
         {plan(db, 5, u"Экзамен"_s)}, {}, {exam(db, 5, DateTime::local(2026, 1, 23, 9, 0))},
         {{u"20.01.2026"_s, db, u"Экзамен"_s, u"09:00 - 11:00"_s}}, std::nullopt,
         {{u"Экзамен"_s, u"20.01.2026 · 09:00"_s}}},
        {"the plan's kind stands; the grade record adds no credit",
         {plan(db, 5, u"Зачет"_s)}, {grade(db, 5, u"Зачет с оценкой"_s)}, {}, {}, std::nullopt,
         {{u"Зачёт"_s, u"—"_s}}},
        {"the grade record names the kind when the plan does not",
         {plan(db, 5, std::nullopt)}, {grade(db, 5, u"Дифференцированный зачет"_s)}, {}, {}, std::nullopt,
         {{u"Зачёт с оценкой"_s, u"—"_s}}},
        {"the grade record only adds the checkpoint to the plan's kind",
         {plan(db, 5, u"Экзамен"_s)}, {grade(db, 5, u"Экзамен, БРК"_s), grade(db, 4, u"Зачет"_s)}, {}, {},
         std::nullopt, {{u"Экзамен"_s, u"—"_s}, {u"БРК"_s, u"—"_s}}},
        {"a graded credit of the calendar replaces the plan's credit",
         {plan(db, 5, u"Зачет"_s)}, {}, {}, {{u"15.01.2026"_s, db, u"Дифференцированный зачет, 1 подгруппа"_s,
                                             u"10:10 - 11:40"_s}},
         std::nullopt, {{u"Зачёт с оценкой"_s, u"15.01.2026 · 10:10"_s}}},
        {"… also for its own subgroup",
         {plan(db, 5, u"Зачет"_s)}, {}, {}, {{u"15.01.2026"_s, db, u"Дифференцированный зачет, 1 подгруппа"_s,
                                             u"10:10 - 11:40"_s}},
         sg1, {{u"Зачёт с оценкой"_s, u"15.01.2026 · 10:10"_s}}},
        {"… but not for another subgroup",
         {plan(db, 5, u"Зачет"_s)}, {}, {}, {{u"15.01.2026"_s, db, u"Дифференцированный зачет, 1 подгруппа"_s,
                                             u"10:10 - 11:40"_s}},
         sg2, {{u"Зачёт"_s, u"—"_s}}},
        {"events of another subgroup are left out, events without one always count",
         {}, {}, {}, {{u"20.10.2025"_s, db, u"БРК, 2 подгруппа"_s, u"08:30 - 10:00"_s},
                      {u"10.11.2025"_s, db, u"БРК"_s, u"08:30 - 10:00"_s}},
         sg1, {{u"БРК"_s, u"10.11.2025 · 08:30"_s}}},
        {"without a subgroup every event counts",
         {}, {}, {}, {{u"20.10.2025"_s, db, u"БРК, 2 подгруппа"_s, u"08:30 - 10:00"_s},
                      {u"10.11.2025"_s, db, u"БРК"_s, u"08:30 - 10:00"_s}},
         std::nullopt, {{u"БРК"_s, u"20.10.2025 · 08:30\n10.11.2025 · 08:30"_s}}},
        {"dates ascend whatever their order; 00:00 or no time shows the date alone; 7:05 shows 07:05",
         {}, {}, {}, {{u"15.01.2026"_s, db, u"Экзамен"_s, u"09:00 - 12:00"_s},
                      {u"10.01.2026"_s, db, u"Экзамен"_s, u"14:00"_s},
                      {u"12.12.2025"_s, db, u"БРК"_s, u"00:00 - 01:00"_s},
                      {u"13.12.2025"_s, db, u"БРК"_s, std::nullopt},
                      {u"14.12.2025"_s, db, u"БРК"_s, u"7:05 - 8:35"_s},
                      {u"15.12.2025"_s, db, u"БРК"_s, u"25:00"_s}},
         std::nullopt,
         {{u"Экзамен"_s, u"10.01.2026 · 14:00\n15.01.2026 · 09:00"_s},
          {u"БРК"_s, u"12.12.2025\n13.12.2025\n14.12.2025 · 07:05\n15.12.2025"_s}}},
        {"events and exam dates of another term add nothing, not even their kind",
         {}, {}, {exam(db, 5, DateTime::local(2026, 2, 3, 9, 0))},
         {{u"10.02.2026"_s, db, u"Экзамен"_s, u"09:00"_s}, {u"31.08.2025"_s, db, u"Зачет"_s, u"09:00"_s},
          {u"1.10.2025"_s, db, u"БРК"_s, u"09:00"_s}},
         std::nullopt, {}},
        {"a plan's control type without a kind is the last resort", {plan(db, 5, u"Курсовая работа"_s)}, {}, {}, {},
         std::nullopt, {{u"Курсовая работа"_s, u"—"_s}}},
        {"a dash names no control", {plan(db, 5, u" - "_s), plan(db, 5, u"—"_s)}, {}, {}, {}, std::nullopt, {}},
        {"an exam without a date and no other source", {}, {}, {exam(db, 5, std::nullopt)}, {}, std::nullopt,
         {{u"Экзамен"_s, u"—"_s}}},
        {"an exam with a date in the term", {}, {}, {exam(db, 5, DateTime::local(2026, 1, 17, 9, 0))}, {},
         std::nullopt, {{u"Экзамен"_s, u"17.01.2026 · 09:00"_s}}},
        {"the plan's only kind takes the exam schedule's date", {plan(db, 5, u"БРК"_s)}, {},
         {exam(db, 5, DateTime::local(2025, 12, 1, 0, 0))}, {}, std::nullopt, {{u"БРК"_s, u"01.12.2025"_s}}},
        {"the only kind besides the checkpoint takes it", {plan(db, 5, u"Зачет"_s)}, {grade(db, 5, u"БРК"_s)},
         {exam(db, 5, DateTime::local(2025, 12, 26, 12, 0))}, {}, std::nullopt,
         {{u"Зачёт"_s, u"26.12.2025 · 12:00"_s}, {u"БРК"_s, u"—"_s}}},
        {"rows of other semesters and subjects do not count",
         {plan(db, 4, u"Экзамен"_s), plan(u"Физика"_s, 5, u"Экзамен"_s)},
         {grade(db, 6, u"Зачет"_s)}, {exam(db, 6, std::nullopt), exam(u"Физика"_s, 5, std::nullopt)}, {},
         std::nullopt, {}},
        {"subjects match by their key", {plan(u"БАЗЫ ДАННЫХ (2025/2026)"_s, 5, u"Экзамен"_s)}, {}, {},
         {{u"20.01.2026"_s, u" базы  данных."_s, u"Экзамен"_s, u"09:00"_s}}, std::nullopt,
         {{u"Экзамен"_s, u"20.01.2026 · 09:00"_s}}},
        {"an unknown semester counts the plan when the subject has one semester",
         {plan(db, 3, u"Экзамен"_s), plan(db, 3, u"БРК"_s)}, {}, {}, {}, std::nullopt,
         {{u"Экзамен"_s, u"—"_s}, {u"БРК"_s, u"—"_s}}, 0},
        {"… and not when it has two", {plan(db, 3, u"Экзамен"_s), plan(db, 4, u"Зачет"_s)}, {}, {}, {},
         std::nullopt, {}, 0},
        {"an empty subject key has nothing", {plan(u"…"_s, 5, u"Экзамен"_s)}, {}, {}, {}, std::nullopt, {}, 5,
         u" (2025/2026) "_s},
    };
    for (const Case &c : cases) {
        // All cases share one expectation, so the name is what tells which of them failed.
        SCOPED_TRACE(c.name);
        // A fresh model for each case keeps the sources of one from leaking into the next.
        LessonAssessments model;
        // The first day of the term: an event of 31.08.2025 falls just before it and adds neither
        // a date nor its kind.
        model.termStart = DateTime::local(2025, 9, 1);
        model.semester = c.semester;
        model.studyPlan = c.plan;
        model.grades = c.grades;
        model.exams = c.exams;
        model.days = days(c.events);
        EXPECT_EQ(model.forLesson(c.subject, c.subgroup), c.expected);
    }
}

} // namespace
