/*
 * Merges the study plan, grade record, timetable and exam schedule into the forms of control of
 * one subject in one term, each with its dates. forLesson reads the sources in that order, and the
 * order matters: what the plan names limits what the grades may add, and dates from the timetable
 * keep out exam rows of the same kind. The Merge object carries the state between the steps: the
 * kinds found, the control names without a kind, and the dates by kind.
 */
#include "features/timetable/lesson_assessments.h"

#include "core/utils/kelmor_date_utils.h"
#include "features/eos_bridge/subject_course_matcher.h"
#include "features/timetable/assessment_kinds.h"
#include "features/timetable/timetable_subgroups.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <set>

namespace kelmor {

namespace {

// An insertion-ordered set of texts.
class OrderedSet {
public:
    bool contains(const QString &text) const { return m_items.contains(text); }
    void add(const QString &text)
    {
        if (!m_items.contains(text))
            m_items << text;
    }
    void remove(const QString &text) { m_items.removeAll(text); }
    bool isEmpty() const { return m_items.isEmpty(); }
    qsizetype size() const { return m_items.size(); }
    const QStringList &items() const { return m_items; }

private:
    QStringList m_items;
};

// The merge of one lesson's sources; see LessonAssessments::forLesson.
class Merge {
public:
    // termStart has to be exactly what assessmentTerm returns, as add() compares for equality and
    // drops the date on a difference.
    explicit Merge(const DateTime &termStart)
        : m_termStart(termStart)
    {
    }

    // Filled directly by the sources without dates, which can leave a credit and a graded credit
    // side by side until forLesson removes the plain one.
    OrderedSet kinds;
    OrderedSet unknown;

    // The one way a date enters the result.
    void add(QString kind, const DateTime &at)
    {
        if (assessmentTerm(at) != m_termStart)
            return;
        if (kind == assessment_kind::credit && kinds.contains(assessment_kind::gradedCredit))
            kind = assessment_kind::gradedCredit;
        // A graded credit takes over the plain one with its dates: a "Зачёт" on 15.01 followed by
        // a "Зачёт с оценкой" on 20.01 ends as one graded entry with both dates.
        if (kind == assessment_kind::gradedCredit) {
            kinds.remove(assessment_kind::credit);
            const QList<DateTime> moved = m_dates.take(assessment_kind::credit);
            for (const DateTime &date : moved)
                addDate(kind, date);
        }
        kinds.add(kind);
        addDate(kind, at);
    }

    bool hasDates(const QString &kind) const { return !m_dates.value(kind).isEmpty(); }

    LessonAssessments::Entries entries() const
    {
        LessonAssessments::Entries result;
        for (const QString &kind : kinds.items()) {
            QList<DateTime> dates = m_dates.value(kind);
            if (dates.isEmpty()) {
                result.append({kind, QStringLiteral("—")});
                continue;
            }
            std::sort(dates.begin(), dates.end());
            QStringList lines;
            for (const DateTime &date : std::as_const(dates))
                lines << display(date);
            result.append({kind, lines.join(u'\n')});
        }
        return result;
    }

private:
    void addDate(const QString &kind, const DateTime &at)
    {
        QList<DateTime> &dates = m_dates[kind];
        // The same moment from two sources is listed once; the same day with and without a time
        // stays as two dates.
        if (!dates.contains(at))
            dates << at;
    }

    static QString display(const DateTime &at)
    {
        // Midnight stands for a date without a known time, so 00:00 is not shown.
        if (at.hour() == 0 && at.minute() == 0)
            return shortDate(at);
        return shortDate(at) + QStringLiteral(" · ")
            + QStringLiteral("%1:%2").arg(at.hour(), 2, 10, QLatin1Char('0')).arg(at.minute(), 2, 10, QLatin1Char('0'));
    }

    DateTime m_termStart;
    QHash<QString, QList<DateTime>> m_dates;
};

// Hour and minute at the very start of a lesson's time ("9:05 - 10:35"); 0:00 otherwise.
std::pair<int, int> startClock(const std::optional<QString> &time)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,2}):([0-9]{2})"));
    const QRegularExpressionMatch match = pattern.match(time.value_or(QString()).trimmed());
    if (!match.hasMatch())
        return {0, 0};
    return {match.captured(1).toInt(), match.captured(2).toInt()};
}

std::optional<QString> typeBeforeComma(const std::optional<QString> &type)
{
    if (!type)
        return std::nullopt;
    // Only the text before the first comma is read for a kind, so "Зачет, экзамен" counts as a
    // credit alone.
    return type->section(u',', 0, 0);
}

} // namespace

LessonAssessments::Entries LessonAssessments::forLesson(const QString &subject,
                                                        const std::optional<QString> &subgroup) const
{
    const QString key = SubjectCourseMatcher::subjectKey(subject);
    if (key.isEmpty())
        return {};
    const auto matches = [&key](const std::optional<QString> &text) {
        return SubjectCourseMatcher::normalize(text.value_or(QString())) == key;
    };
    Merge merge(termStart);

    // The study plan: the rows of the term's semester, or of the subject's only semester
    // when the semester is not known.
    QList<const StudyPlanItem *> planRows;
    // A row without a semester counts as a value of its own: rows with semester 3 and with none
    // make two values, so none of them counts while the term's semester is unknown.
    std::set<std::optional<qint64>> planSemesters;
    for (const StudyPlanItem &row : studyPlan) {
        if (matches(row.subjectName)) {
            planRows << &row;
            planSemesters.insert(row.numSemestr);
        }
    }
    for (const StudyPlanItem *row : std::as_const(planRows)) {
        const bool counts = (row->numSemestr && *row->numSemestr == semester)
            || (semester == 0 && planSemesters.size() == 1);
        if (!counts)
            continue;
        const QString control = row->subjectTypeControlName.value_or(QString()).trimmed();
        const QStringList kinds = assessmentKinds(control);
        if (kinds.isEmpty() && !control.isEmpty() && control != u"-" && control != u"—")
            merge.unknown.add(control);
        for (const QString &kind : kinds)
            merge.kinds.add(kind);
    }
    // Taken before the grades are read, so that it speaks for the plan alone.
    const bool planGaveKinds = !merge.kinds.isEmpty();

    // The grade record; once the plan has named the credit or the exam, it can only add
    // the checkpoint.
    for (const GradeSubject &row : grades) {
        if (row.semesterNumber != semester || !matches(row.subjectName.value()))
            continue;
        for (const QString &kind : assessmentKinds(row.controlType.value())) {
            if (!planGaveKinds || kind == assessment_kind::brk)
                merge.kinds.add(kind);
        }
    }
    if (merge.kinds.contains(assessment_kind::gradedCredit))
        merge.kinds.remove(assessment_kind::credit);

    // The calendar.
    for (const TimetableDay &day : days) {
        const std::optional<DateTime> date = parseTimetableDate(day.dateStr.value());
        if (!date || assessmentTerm(*date) != termStart)
            continue;
        for (const TimetableLesson &lesson : day.lessons) {
            if (!matches(lesson.subject))
                continue;
            const std::optional<QString> eventSubgroup = lessonSubgroup(lesson);
            if (subgroup && eventSubgroup && *subgroup != *eventSubgroup)
                continue;
            const auto [hour, minute] = startClock(lesson.time);
            // An impossible clock such as "25:70" passes the pattern, so it falls back to the
            // date's midnight.
            const DateTime at =
                hour < 24 && minute < 60 ? DateTime::local(date->year(), date->month(), date->day(), hour, minute) : *date;
            for (const QString &kind : assessmentKinds(typeBeforeComma(lesson.type)))
                merge.add(kind, at);
        }
    }
    // Frozen before the exam rows are read: they yield to timetable dates but not to each other,
    // so two rows of one kind can both add theirs.
    QSet<QString> calendarKinds;
    for (const QString &kind : merge.kinds.items()) {
        if (merge.hasDates(kind))
            calendarKinds.insert(kind);
    }

    // The exam schedule; the calendar's dates win over it.
    for (const ExamItem &row : exams) {
        if (row.semesterNumber != semester || !matches(row.subjectName.value()))
            continue;
        // An exam row is filed under the one kind known besides the checkpoint: with "БРК" and
        // "Зачёт" its date goes to "Зачёт". With both "Зачёт" and "Экзамен" it stays an exam; with
        // "БРК" alone, named by the plan, the date goes to "БРК".
        QStringList besidesCheckpoint = merge.kinds.items();
        besidesCheckpoint.removeAll(assessment_kind::brk);
        QString kind = assessment_kind::exam;
        if (besidesCheckpoint.size() == 1)
            kind = besidesCheckpoint.first();
        else if (planGaveKinds && merge.kinds.size() == 1)
            kind = merge.kinds.items().first();
        if (calendarKinds.contains(kind))
            continue;
        if (row.examDate)
            merge.add(kind, *row.examDate);
        else if (merge.kinds.isEmpty() && merge.unknown.isEmpty())
            merge.kinds.add(kind);
    }

    if (merge.kinds.isEmpty()) {
        for (const QString &control : merge.unknown.items())
            merge.kinds.add(control);
    }
    return merge.entries();
}

} // namespace kelmor
