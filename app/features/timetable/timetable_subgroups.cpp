/*
 * Works out which lessons a student sees once subgroups are chosen, and which subjects offer a
 * choice at all. Both directions rest on the same two readings of a lesson, its trimmed subject
 * and the subgroup text inside its type, so a choice saved under a listed subject matches that
 * subject's lessons when filtering. The functions keep no state and leave their inputs unchanged.
 */
#include "features/timetable/timetable_subgroups.h"

#include "features/settings/settings_state.h"

#include <QSet>

#include <algorithm>

namespace kelmor {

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
    // Cuts at the first comma alone: "Lab, 2" gives "2", while "Lab, 2, A" gives "2, A".
    const QString subgroup = lesson.type->mid(comma + 1).trimmed();
    if (subgroup.isEmpty())
        return std::nullopt;
    return subgroup;
}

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
            // With "1" chosen for a subject, its "2" lessons go, while "1" lessons and those
            // without a subgroup stay.
            if (chosen && *chosen != *subgroup)
                continue;
        }
        kept.append(lesson);
    }
    return kept;
}

TimetableDay dayWithSubgroupChoices(const TimetableDay &day, const SubgroupChoices &choices)
{
    if (choices.isEmpty())
        return day;
    // Copied field by field, so a field added to TimetableDay must be added here too or it is lost
    // whenever choices exist.
    TimetableDay filtered;
    filtered.id = day.id;
    filtered.ownerStudentId = day.ownerStudentId;
    filtered.dateStr = day.dateStr;
    filtered.weekday = day.weekday;
    filtered.lessons = applySubgroupChoices(day.lessons, choices);
    return filtered;
}

SubgroupsBySubject subgroupsBySubject(const QList<TimetableDay> &days)
{
    QStringList subjects; // in order of first appearance
    // The hash has no dependable order, which is why the subjects list records first appearances
    // beside it.
    QHash<QString, QSet<QString>> seen;
    for (const TimetableDay &day : days) {
        for (const TimetableLesson &lesson : day.lessons) {
            const std::optional<QString> subgroup = lessonSubgroup(lesson);
            const QString subject = lessonSubjectKey(lesson);
            if (!subgroup || subject.isEmpty())
                continue;
            auto it = seen.find(subject);
            if (it == seen.end()) {
                subjects << subject;
                it = seen.insert(subject, {});
            }
            it->insert(*subgroup);
        }
    }
    SubgroupsBySubject result;
    for (const QString &subject : std::as_const(subjects)) {
        const QSet<QString> &subgroups = seen[subject];
        if (subgroups.size() < 2)
            continue;
        QStringList sorted(subgroups.cbegin(), subgroups.cend());
        // Set order is arbitrary, so sorting makes the result repeatable. It compares text: "10"
        // comes before "2".
        std::sort(sorted.begin(), sorted.end());
        result.append({subject, sorted});
    }
    return result;
}

} // namespace kelmor
