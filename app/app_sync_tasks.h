#pragma once

#include "core/sync/sync_manager.h"

#include <QList>

namespace kelmor {

namespace state {
class ProviderContainer;
}

// The application's sync run, one task per cached section in the order a run starts them:
// "Profile", "Timetable", "Grants", "SocialDocs", "Achievements", "StudyPlan",
// "Academic" (semesters, then the grades and exams of one semester) and "MoodleMetadata".
// Each task calls the same repository operation as the section's screen.
SyncTaskList appSyncTasks();

// The semester a run fetches grades and exams for: the saved one, unless the fetched
// semester numbers are known and do not hold it; then the largest of them.
qint64 semesterToSync(qint64 saved, const QList<qint64> &fetched);

// Puts that list into `container` as syncTasksProvider (start-up and tests).
void installAppSyncTasks(state::ProviderContainer &container);

} // namespace kelmor
