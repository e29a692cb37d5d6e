#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace kelmor {

struct StudyPlanItem;
struct UserProfile;

// How the education section words the programme and groups the study plan.
namespace education_presentation {

// "4 года", "5 лет 1 месяц", "1 год 6 месяцев"; a month count below 1 is left out.
QString formatDuration(qint64 years, qint64 months);

// The colour of a form of control: red for an exam, orange for a graded credit, green
// for a credit, blue for a course work (tested on the lower-cased name, "зачет" with
// "е"); nothing, meaning the theme's primary colour, for any other name.
std::optional<QColor> controlColor(const QString &controlName);

// 1 for semesters 0, 1 and 2; 2 for 3 and 4; …
qint64 courseOfSemester(qint64 semester);

// The header card over the plan, from the student card.
struct ProgrammeHeader {
    QString code;          // empty: not shown
    QString name;          // empty: not shown
    QStringList chips;     // qualification, study form, duration
    QList<std::pair<QString, QString>> details; // label, value
};
ProgrammeHeader programmeHeader(const UserProfile &profile);

struct Discipline {
    QString subjectName;
    QString control;      // empty: no badge
    QString controlColor; // "#aarrggbb", or empty for the primary colour
    QStringList hours;    // "Лекции: 36", …
    QString total;        // "72 ч."
    QString kafedra;      // empty: no line
};

struct SemesterGroup {
    qint64 semester = 0;
    qint64 course = 1;
    qint64 hoursTotal = 0;
    QList<Discipline> disciplines;
};
// By semester ascending (a missing one counts as 0), rows in their order.
QList<SemesterGroup> groupBySemester(const QList<StudyPlanItem> &items);

QVariantMap toVariant(const ProgrammeHeader &header);
QVariantMap toVariant(const SemesterGroup &group);

} // namespace education_presentation

} // namespace kelmor
