#pragma once

// The Moodle grades section of the assistant export: for every visible current course
// the gradebook's assignment items with their points and, for assignments, the
// submission, the due dates, the feedback and the assignment's text. A copy of each
// course's rows (without feedback and conditions) is kept in the Moodle metadata store
// under "assistant_grades_<user>_<course>" for a later run without a network.

#include "core/json/json.h"
#include "core/time/date_time.h"
#include "features/assistant_export/assignment_export.h"
#include "features/assistant_export/export_model.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace kelmor {

class ElearningApiClient;

// The section; three courses are read at a time. A changed session or Moodle user throws
// StaleSessionException.
QCoro::Task<SectionData> loadMoodleGrades(std::shared_ptr<ElearningApiClient> client, DateTime now,
                                          moodle_export::Guard guard);

namespace moodle_export {

// The activity rows of one course: a head with the counts, then a line per assignment-like
// gradebook item followed by its detail lines (`details` by assignment id).
QStringList moodleActivityRows(const QList<Json> &items, const QHash<qint64, QStringList> &details, const QUrl &site,
                               bool includeFeedback = true);

} // namespace moodle_export
} // namespace kelmor
