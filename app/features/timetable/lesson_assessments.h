#pragma once

#include "core/time/date_time.h"
#include "features/education/education_schema.h"
#include "features/exams/exams_schema.h"
#include "features/grades/grades_schema.h"
#include "features/timetable/timetable_schema.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace kelmor {

// What a lesson's "Контроль по дисциплине" block is made of for one assessment term:
// the study plan, the grade record and the exam schedule of the term's semester, and
// days whose lessons are read as calendar events. An immutable value.
struct LessonAssessments {
    // Kind ("БРК", "Зачёт", "Зачёт с оценкой", "Экзамен" or, as a last resort, a control
    // type of the plan without a kind) → its dates, one line each ("15.01.2026 · 09:00",
    // or the date alone at 00:00), ascending; "—" without a date. In the order of the kinds.
    using Entries = QList<std::pair<QString, QString>>;

    DateTime termStart; // local midnight of the term's first day
    int semester = 0;   // 0 when not known
    QList<StudyPlanItem> studyPlan;
    QList<GradeSubject> grades;
    QList<ExamItem> exams;
    QList<TimetableDay> days;
    bool loading = false; // a refresh is still running
    bool failed = false;  // a step of the last refresh failed

    // The forms of control of the subject in the term, merged from the four sources.
    // Subjects match by SubjectCourseMatcher::subjectKey. Calendar events of another
    // subgroup than `subgroup` are left out (none: every event counts).
    Entries forLesson(const QString &subject, const std::optional<QString> &subgroup) const;
};

} // namespace kelmor
