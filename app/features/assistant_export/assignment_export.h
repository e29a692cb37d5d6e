#pragma once

// The assignments of a Moodle course as the assistant export states them: the submission,
// the due dates, the teachers' feedback and the assignment's own text, and the routines
// that make a course's texts safe to leave the computer.

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class ElearningApiClient;

namespace moodle_export {

// The check of one run: throws StaleSessionException once the run's session changed.
using Guard = std::function<void()>;

// The object's member `name`, or null when the value is no object or lacks it.
const Json &member(const Json &object, const char *name);

// Moodle time (whole seconds since 1970, UTC) as "yyyy-MM-dd HH:mm МСК": only an integer
// above 0 and below 32503680000 (the year 3000).
std::optional<QString> timestamp(const Json &value);
// The raw seconds when timestamp accepts them.
std::optional<qint64> validTime(const Json &value);
// The value's text read as an integer ("7", 7; not 7.0).
std::optional<qint64> id(const Json &value);

// A course's HTML text as one quoted line: markup, links and private fragments removed,
// at most 2200 characters (code points) before the cut marks. Nothing for a blank text.
std::optional<QString> courseText(const Json &value);
// A task's name when it is safe to show; a citation of a standard ("ГОСТ 19.701-90") is
// kept as it stands.
std::optional<QString> taskName(const Json &value);
// The text with every standard citation made "ГОСТ".
QString withoutGost(const QString &text);
// None of the gradebook item's hiding flags is set.
bool visibleGrade(const Json &item);

// "/mod/assign/view.php?id=<cmid>" on the scheme, host and port of the Moodle site.
QString assignmentPage(const QUrl &site, qint64 cmid);

struct Feedback {
    QStringList lines;
    bool older = false; // a feedback predates the current submission or attempt
};
// The feedback lines of one assignment from the gradebook's feedback and the status reply.
Feedback feedback(const Json &gradebookFeedback, const std::optional<Json> &status,
                  std::optional<qint64> gradebookTime, const Json &submission);

// The detail lines of one assignment. A submission of another user than `userId` throws
// StaleSessionException.
QStringList assignmentDetails(const Json &assignment, const std::optional<Json> &status, qint64 userId,
                              const Json &gradebookFeedback, std::optional<double> gradebookPoints,
                              std::optional<qint64> gradebookTime, const std::optional<QString> &problem);

// The detail lines of the course's visible assignments by assignment id. Gradebook items
// are added for assignments without one (marked "outsideGradebook"), and names are made
// safe in place; problems go to `notes`. The submission statuses are read one after another.
QCoro::Task<QHash<qint64, QStringList>> loadAssignments(std::shared_ptr<ElearningApiClient> client, qint64 courseId,
                                                        qint64 userId, std::shared_ptr<QList<Json>> items,
                                                        QString courseName, std::shared_ptr<QStringList> notes,
                                                        Guard guard);

} // namespace moodle_export
} // namespace kelmor
