#pragma once

#include "features/timetable/timetable_schema.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace kelmor {

class SubgroupChoices;

// The key a lesson's subject is chosen by: its subject, trimmed ("" without one).
QString lessonSubjectKey(const TimetableLesson &lesson);

// The lesson's subgroup: the trimmed text after the first comma of its type; nothing when
// there is no type, no comma, or only blanks after it.
std::optional<QString> lessonSubgroup(const TimetableLesson &lesson);

// The lessons the student's subgroup choices leave, in the given order. A lesson goes
// only when it has a subgroup, its subject key has a choice, and the choice is another
// subgroup. Lessons without a subgroup, or of subjects without a choice, always stay;
// with no choices at all the given list itself comes back.
QList<TimetableLesson> applySubgroupChoices(const QList<TimetableLesson> &lessons, const SubgroupChoices &choices);

// The day with applySubgroupChoices on its lessons (id, owner, key and weekday kept);
// with no choices the given day itself.
TimetableDay dayWithSubgroupChoices(const TimetableDay &day, const SubgroupChoices &choices);

// Each subject key seen with at least two different subgroups in the days, in order of
// first appearance, with its subgroups sorted. Lessons without a subject key are left out.
using SubgroupsBySubject = QList<std::pair<QString, QStringList>>;
SubgroupsBySubject subgroupsBySubject(const QList<TimetableDay> &days);

} // namespace kelmor
