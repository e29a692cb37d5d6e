#include "features/timetable/timetable_subgroups.h"

#include "features/settings/settings_state.h"

namespace kelmor {

namespace {

QString lessonSubjectKey(const TimetableLesson &lesson)
{
    return lesson.subject.value_or(QString()).trimmed();
}

std::optional<QString> lessonSubgroup(const TimetableLesson &lesson)
{
    if (!lesson.type)
        return std::nullopt;
    const qsizetype comma = lesson.type->indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QString subgroup = lesson.type->mid(comma + 1).trimmed();
    if (subgroup.isEmpty())
        return std::nullopt;
    return subgroup;
}

} // namespace

QList<TimetableLesson> applySubgroupChoices(const QList<TimetableLesson> &lessons, const SubgroupChoices &choices)
{
    if (choices.isEmpty())
        return lessons;
    QList<TimetableLesson> kept;
    kept.reserve(lessons.size());
    for (const TimetableLesson &lesson : lessons) {
        const std::optional<QString> subgroup = lessonSubgroup(lesson);
        if (subgroup) {
            const std::optional<QString> chosen = choices.value(lessonSubjectKey(lesson));
            if (chosen && *chosen != *subgroup)
                continue;
        }
        kept.append(lesson);
    }
    return kept;
}

} // namespace kelmor
