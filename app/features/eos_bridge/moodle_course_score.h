#pragma once

// A course's Moodle grade items condensed into one figure: points earned out of points
// possible, with how many activities are graded.

#include "features/elearning/grades/moodle_grade_item.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

struct MoodleCourseScore {
    // Nothing when nothing is graded.
    std::optional<double> earned;
    double max = 0.0;
    // Activities with a raw grade, and all activities.
    int gradedCount = 0;
    int activityCount = 0;

    // "13 из 30", or "—" when nothing is earned.
    QString label() const;
    // A whole value as a whole number ("12"), any other with one decimal after a full stop
    // ("7.5", "8.3"), whatever the locale.
    static QString number(double value);

    bool operator==(const MoodleCourseScore &) const = default;
};

// With activities (items with a module): the sums of their maxima and of the raw grades
// given, the course total left aside. Without: the last course total's raw grade out of
// its maximum (0 without a course total). Other items (category totals) count nowhere.
MoodleCourseScore summarizeMoodleGrades(const QList<MoodleGradeItem> &items);

// The item named "Итоговая оценка" without a module.
bool isMoodleCourseTotal(const MoodleGradeItem &item);

} // namespace kelmor
