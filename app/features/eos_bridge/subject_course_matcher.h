#pragma once

#include "features/eos_bridge/eos_bridge_models.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelmor {

// The prefix the university writes in front of a course's full name:
// "(09.03.01_Информатика_3 сем) Базы данных" → specialty "09.03.01", semester 3. Only
// recognised at the very start of the name, case-sensitively, with a non-empty programme
// name between the underscores and an optional "_…" suffix after "сем".
struct CoursePrefix {
    QString specialtyCode; // dd.dd.dd
    int semester = 0;

    static std::optional<CoursePrefix> parse(const QString &fullName);

    bool operator==(const CoursePrefix &) const = default;
};

// A course with the parts of it the matcher compares, worked out once.
struct MatchableCourse {
    Course course;
    QString normalizedName; // normalize(displayName())
    QSet<QString> stems;    // stems(displayName())
    std::optional<CoursePrefix> prefix;
};

// Scores how well each Moodle course fits a cabinet subject and decides when one is
// certain enough to be linked without asking. Pure: it reads nothing and keeps nothing.
//
// The score: the name (equal 1.0; from 5 characters one containing the other 0.8;
// otherwise 0.7 × the stems' overlap), then the teachers (+0.3 for a pair that
// teacherNameMatches, else +0.15 when a course teacher's words hold the subject teacher's
// first word), the semester of the course's prefix (+0.15 equal, −0.4 another) and its
// specialty (−0.2 another), added in that order. A course scores only through its name
// and is a candidate above 0.2.
class SubjectCourseMatcher {
public:
    SubjectCourseMatcher() = default;
    SubjectCourseMatcher(std::optional<qint64> semester, std::optional<QString> specialtyCode);

    // Lower case, "ё" as "е", academic-year tags such as "(2023/2024)" and the
    // punctuation «»"“”().,:;!?–—- as blanks, every run of white space as one blank,
    // trimmed.
    static QString normalize(const QString &text);
    // The key a subject is known by: normalize(name).
    static QString subjectKey(const QString &name) { return normalize(name); }
    // The words of normalize(text) of at least 3 characters that are no stop words ("и",
    // "в", "для", "по", "на", "основы", "введение"), each cut to its first 5 characters.
    static QSet<QString> stems(const QString &text);

    // The courses with their names worked out, for ranking many subjects against them.
    static QList<MatchableCourse> prepare(const QList<Course> &courses);

    // The candidates, best first; equal scores keep the courses' order.
    QList<CourseCandidate> rank(const CabinetSubject &subject, const QList<Course> &courses) const;
    QList<CourseCandidate> rank(const CabinetSubject &subject, const QList<MatchableCourse> &courses) const;
    // The course to link without asking: nothing when the cabinet says the subject is not
    // in Moodle, when the best score is below 0.9, or when the runner-up is less than 0.25
    // behind it.
    std::optional<CourseCandidate> autoMatch(const CabinetSubject &subject, const QList<Course> &courses) const;
    // The same choice from an already ranked list.
    static std::optional<CourseCandidate> choose(const CabinetSubject &subject, const QList<CourseCandidate> &ranked);

    const std::optional<qint64> &semester() const { return m_semester; }
    const std::optional<QString> &specialtyCode() const { return m_specialtyCode; }

private:
    std::optional<qint64> m_semester;
    std::optional<QString> m_specialtyCode;
};

// Whether the person named `a` may be the one named `b`: each word of `a` (lower case,
// "ё" as "е", split at blanks and full stops) takes a word of `b` once, a one-letter word
// (an initial) the first one that starts with it, any other an equal one. Words of `b`
// may be left over, so "Соколов О. В." matches "Соколов Олег Викторович" and not the
// other way round.
bool teacherNameMatches(const QString &a, const QString &b);

// "Соколов О.В.; Белов Е.Д., " → the two names: split at ";" and ",", trimmed, empty
// pieces left out; nothing gives no names.
QStringList splitTeacherNames(const std::optional<QString> &text);

} // namespace kelmor
