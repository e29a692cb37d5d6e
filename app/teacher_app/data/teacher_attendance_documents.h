#pragma once

// What the attendance queue reads and writes of the vault's document (its "pending" queue,
// its local "journals" and their "sequence", the cached session reads) and of the site's
// attendance answers, apart from the queue's calls: each function is given the document or
// the answer and nothing else.

#include "core/attendance/attendance_api.h"
#include "core/json/json.h"
#include "teacher_app/data/teacher_failure.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace kelmor::teacher {

// The refusal of a local journal that is not kept.
QString attendanceNoJournalText();
// The texts of a mark the site refused as it stands, which wait for the teacher's decision.
QString attendanceOtherMarkText();
QString attendanceLeftJournalText();

// The text of a string or an integer; "" for anything else.
QString attendanceText(const Json &value);
// An integer; 0 for anything else.
qint64 attendanceInteger(const Json &value);
// The member `name` of an object; null when absent or for anything that is not an object.
Json attendanceField(const Json &value, const char *name);
// Whether `item` is a queued write of `kind` ("open", "import", "mark").
bool isAttendanceItem(const Json &item, const char *kind);

// The document's queue, made an empty one when it is not an array.
Json &attendanceQueue(Json &document);
// The queued item `key`, or nothing.
Json *attendanceItem(Json &document, const QString &key);
void removeAttendanceItem(Json &document, const QString &key);

// The local journal `id` (below 0) of the document's "journals", when it is an object.
std::optional<Json> attendanceJournal(const Json &journals, qint64 id);
// A copy of `session` with the marks queued for it in `queue` applied; "pending" tells
// whether any is, and the check-in code is left out when the network is not usable.
Json overlayAttendanceSession(const Json &session, const Json &queue, bool networkUsable);
// The item of `queue` with `key`, or nothing.
std::optional<Json> queuedAttendanceItem(const Json &queue, const QString &key);
// The items of `queue` whose keys are not in `tried`, in queue order.
std::vector<Json> untriedAttendanceItems(const Json &queue, const std::set<QString> &tried);
// Whether an open with `requestId` is queued.
bool attendanceOpenQueued(const Json &queue, const QString &requestId);
// The site's list of sessions of `course` (the first page) with the course's local journals
// not yet imported ahead of them, newest first.
Json attendanceListWithJournals(Json answer, const Json &journals, const QString &course);

// The student entries of a cached roster row ({"data": {"entries": [...]}}); nothing when
// the row holds no roster.
std::optional<Json> attendanceRosterEntries(const Json &row);
// The parameters of a queued open, as they were given.
AttendanceParams attendanceOpenParams(const Json &item);
// The parameters of the import of a local journal: its fields and its marks.
AttendanceParams attendanceImportParams(const Json &journal);

// What the site's journal `session` says of the queued mark `item`.
struct AttendanceMarkCheck {
    enum class Verdict {
        incomplete,  // the answer has no list of student entries
        leftJournal, // the student is not in it
        applied,     // the site holds the mark, in a later revision
        conflict,    // another revision: `conflict` holds the site's entry
        send,        // the mark goes to the site
    };
    Verdict verdict = Verdict::incomplete;
    Json conflict;
};
AttendanceMarkCheck checkAttendanceMark(const Json &session, const Json &item);
// For a queued mark the site refused as it stands, the text the sync screen shows for it.
std::optional<QString> attendanceTeacherDecision(const Json &item);

// A local journal asked for by an open made without the network.
struct LocalJournalRequest {
    QString requestId;
    QString course;
    QString group;
    QString groupName;
    QString title;
    Json entries;
    qint64 now = 0;
    QString importKey;
};
// The journal of the request: the one made before for the same request, or a new one with
// the next local id and its import queued. Refused when a journal of the request differs.
TeacherResult<Json> addLocalJournal(Json &document, const LocalJournalRequest &request);

// A mark as the queue keeps it.
struct QueuedAttendanceMark {
    QString key;
    qint64 sessionId = 0;
    qint64 userId = 0;
    qint64 revision = 0;
    Json status;
    Json note;
    Json title;
};
// Applies the mark to its local journal (a session below 0) or queues it in place of an
// earlier one of the same student, keeping the earlier one's revision.
TeacherResult<std::monostate> queueAttendanceMark(Json &document, const QueuedAttendanceMark &mark);
// Removes the item `key`, keeps the site's answer as its session's read (saved at `saved`)
// and, for an import, names the server session of the local journal `journal`.
void confirmAttendanceItem(Json &document, const QString &key, const Json &answer, bool import, qint64 journal,
                           const QString &saved);
// Settles the conflict of the queued mark `key`.
TeacherResult<std::monostate> resolveAttendanceConflict(Json &document, const QString &key, bool keepMine);

} // namespace kelmor::teacher
