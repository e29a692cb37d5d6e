#pragma once

#include "features/timetable/timetable_schema.h"

#include <QList>

namespace kelmor {

class SubgroupChoices;

// The lessons the student's subgroup choices leave, in the given order. A lesson goes
// only when it has a subgroup (the trimmed text after the first comma of its type), its
// subject (trimmed) has a choice, and the choice is another subgroup. Lessons without a
// subgroup, or of subjects without a choice, always stay; with no choices at all the
// given list itself comes back.
QList<TimetableLesson> applySubgroupChoices(const QList<TimetableLesson> &lessons, const SubgroupChoices &choices);

} // namespace kelmor
