/*
 * Condenses grade items in a single pass that sums the activities and remembers the course total,
 * which is used only when the pass met no activity.
 */
#include "features/eos_bridge/moodle_course_score.h"

#include <cmath>
#include <limits>

namespace kelmor {

QString MoodleCourseScore::label() const
{
    if (!earned)
        return QStringLiteral(u"—");
    return number(*earned) + QStringLiteral(u" из ") + number(max);
}

QString MoodleCourseScore::number(double value)
{
    const double whole = std::round(value);
    if (value == whole) {
        // Converting a double beyond the qint64 range is undefined, so larger whole values are
        // printed from the double itself.
        if (std::fabs(whole) < double(std::numeric_limits<qint64>::max()))
            return QString::number(qint64(whole));
        return QString::number(whole, 'f', 0);
    }
    return QString::number(value, 'f', 1);
}

bool isMoodleCourseTotal(const MoodleGradeItem &item)
{
    return item.itemname == u"Итоговая оценка" && item.itemmodule.isEmpty();
}

MoodleCourseScore summarizeMoodleGrades(const QList<MoodleGradeItem> &items)
{
    const MoodleGradeItem *courseTotal = nullptr;
    MoodleCourseScore score;
    double earned = 0.0;
    for (const MoodleGradeItem &item : items) {
        if (isMoodleCourseTotal(item))
            courseTotal = &item;
        if (item.itemmodule.isEmpty())
            continue;
        ++score.activityCount;
        // Ungraded activities add their maximum too: 5 of 10, 8 of 20 and an ungraded 10 give "13
        // из 40".
        score.max += item.grademax;
        if (item.graderaw) {
            ++score.gradedCount;
            earned += *item.graderaw;
        }
    }
    if (score.activityCount > 0) {
        if (score.gradedCount > 0)
            score.earned = earned;
        return score;
    }
    if (courseTotal) {
        score.earned = courseTotal->graderaw;
        score.max = courseTotal->grademax;
    }
    return score;
}

} // namespace kelmor
