#pragma once

// The saved content of one activity of a course, and its files beside the saved course:
// "activities/<moduleId>.json" in the course directory, one compact JSON object each.

#include "core/auth/session_scope.h"
#include "core/json/json.h"
#include "core/storage/store_error.h"
#include "core/time/date_time.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/offline_courses/offline_course_manifest.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace kelmor {

// Makes the view of one saved text of an activity, owned by `parent`: its images only from
// the activity's saved files, its links only to them. A page over a saved activity takes
// one from its opener (the course page, which builds `SavedActivityHtml`), so that it
// needs no other room's view.
using SavedTextFactory = std::function<QObject *(const QString &html, QObject *parent)>;

namespace activity_snapshot_states {
inline constexpr char16_t complete[] = u"complete";
inline constexpr char16_t partial[] = u"partial";
inline constexpr char16_t unavailable[] = u"unavailable";
inline constexpr char16_t unsupported[] = u"unsupported";
} // namespace activity_snapshot_states

// The captured content of one activity (module) with its state.
struct CourseActivitySnapshot {
    qint64 moduleId = 0;
    qint64 instance = 0;
    QString kind;              // Moodle's modname
    Json data = Json::object(); // the captured content, "intro" first
    QString state;             // activity_snapshot_states
    std::optional<QString> warning;
    DateTime capturedAt = DateTime::fromQDateTime(QDateTime::currentDateTimeUtc());
    bool networkUnavailable = false; // never stored

    // "moduleId", "instance", "kind", "state", "capturedAt" (ISO 8601), "warning" and,
    // with `includeData`, "data".
    Json toJson(bool includeData = true) const;

    // The snapshot of `object`: "moduleId" and "instance" integers and "kind" a text, else
    // a type error (its text); "data" an object (missing: empty; another kind: a type
    // error); "state" in its text form, "unavailable" when missing; "warning" a text or
    // null (another kind: a type error); "capturedAt" in its text form read as ISO 8601,
    // the current UTC time when missing or unreadable.
    static Result<CourseActivitySnapshot, QString> fromJson(const Json &object);

    // The distinct files the data refers to: depth first, every object whose "fileurl" and
    // "filename" are texts is read as a content of type "file" ("filepath" "/" when
    // missing) and kept when its address is not empty, once per path, name and address (a
    // later equal one replaces the content in the first one's place).
    QList<ModuleContent> files() const;

    bool operator==(const CourseActivitySnapshot &) const = default;
};

// The activity files of saved courses. Holds no state.
class CourseActivityStore {
public:
    // "<course directory>/activities/<moduleId>.json" of the snapshot's owner and
    // generation; nothing is created. Argument errors of the course directory pass on.
    static storage::StoreResult<QString> file(const SessionSnapshot &snapshot, qint64 courseId, qint64 moduleId);

    // The module's saved snapshot; nothing when the file is missing, unreadable, not a
    // snapshot object or one of another module. Only argument errors fail.
    static storage::StoreResult<std::optional<CourseActivitySnapshot>> read(const SessionSnapshot &snapshot,
                                                                            qint64 courseId, qint64 moduleId);

    // Writes the snapshot with its data, cleaned by sanitizeCourseExport, as compact JSON:
    // resolve the file, check the session, create "activities", write "<file>.part" and
    // flush it, check the session, move it over the file. A session that is no longer
    // current throws StaleSessionException before the move; the earlier file stays and no
    // part file is left, whatever failed.
    static storage::StoreResult<Unit> write(const SessionScope &scope, const SessionSnapshot &snapshot,
                                            qint64 courseId, const CourseActivitySnapshot &activity);

    // Deletes from the course's "activities" directory every file named digits + ".json"
    // whose number is not in `keep`; other entries, links and directories stay. Nothing
    // to do without the directory. The session is checked before each entry
    // (StaleSessionException).
    static storage::StoreResult<Unit> retain(const SessionScope &scope, const SessionSnapshot &snapshot,
                                             qint64 courseId, const QSet<qint64> &keep);
};

} // namespace kelmor
