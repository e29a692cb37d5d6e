#pragma once

#include "features/timetable/timetable_schema.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kelmor {

class DateTime;
class SubgroupChoices;

namespace state {
class ProviderContainer;
}

// The tray menu's line about today's lessons, for the minute of the day `minuteOfDay`
// (hour × 60 + minute): "Сегодня пар нет" without a stored day; otherwise the first
// lesson left by the subgroup choices that has not ended yet ("Следующая пара: <start> ·
// <subject>"; a lesson under way counts), or "Сегодня пар больше нет". A lesson whose
// end cannot be read from its time text always counts as not ended.
std::optional<QString> nextLessonLabelFor(std::optional<TimetableDay> day, int minuteOfDay,
                                          const SubgroupChoices &choices);

// The same line for the signed-in student's stored day of `now` (local time), with the
// subgroup choices of the settings. Nothing when no student is signed in, when the local
// store is not open yet, or when reading the day fails.
QCoro::Task<std::optional<QString>> nextLessonLabel(state::ProviderContainer &container, DateTime now);

} // namespace kelmor
