#pragma once

// The signed-in owner's saved courses: their rows in the store, their deletion with their
// files, and the failure of the saved-course store.

#include "core/auth/session_scope.h"
#include "core/state/provider_container.h"
#include "core/storage/object_store.h"
#include "core/storage/store_error.h"
#include "features/offline_courses/offline_course_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace kelmor {

// The failure of the saved-course store, its download, import and export: one Russian
// sentence that screens show unchanged. A value, never thrown.
struct OfflineCourseStorageException {
    QString message;
    bool operator==(const OfflineCourseStorageException &) const = default;
};

// What a saved-course operation may fail with: its own refusal, or a failure of the
// device's files or store passed on as it was (the caller shows its own message then).
using OfflineCourseFailure = std::variant<OfflineCourseStorageException, storage::StoreError>;

// Reads, watches, saves and deletes the rows of `OfflineCourse` of the current session's
// owner. Every query is limited to that owner and checked against the session after it
// ran (StaleSessionException when the owner or the generation changed).
class OfflineCourseRepository {
public:
    // The open store, or null while it is still opening or failed to open; read at every
    // call, so the repository follows the store as it opens.
    using StoreSource = std::function<std::shared_ptr<storage::ObjectStore>()>;

    OfflineCourseRepository(StoreSource store, std::shared_ptr<SessionScope> scope);

    // Whether the store is open.
    bool isReady() const;

    // The owner's rows, newest download first (equal times in store order). Empty without
    // a session or a store.
    storage::StoreResult<QList<OfflineCourse>> listCourses() const;

    // Hands the owner's rows, sorted as listCourses, to `onCourses` at once and after every
    // change of the collection while the watch lives (and `context`, when given). A
    // delivery while no session is active or while another owner is signed in is an empty
    // list; a later session of the same owner still receives the rows. Without a session
    // or a store: one empty list, and an inactive watch.
    storage::QueryWatch watchCourses(QObject *context, std::function<void(const QList<OfflineCourse> &)> onCourses) const;

    // The owner's course ids, newest download first. Empty without a session or a store.
    storage::StoreResult<QList<qint64>> savedIdsByDownloadDate() const;

    // The owner's row of `courseId`. Nothing without a store (no session check then);
    // StaleSessionException without a session.
    storage::StoreResult<std::optional<OfflineCourse>> getCourse(qint64 courseId) const;

    // Stamps `row` with the snapshot's owner and puts it, replacing the owner's row of the
    // same course (another owner's row stays). The session is checked before and inside
    // the one write transaction (StaleSessionException: nothing written). Without a store
    // nothing is written and nothing fails.
    storage::StoreResult<Unit> saveCourse(OfflineCourse row, const SessionSnapshot &snapshot) const;

    // Deletes the saved course under its operation lock: the files of its contents that
    // lie inside the owner's offline directory (by resolved path; others are left alone),
    // its course directory, its exports directory, then its row. A course without a row
    // still loses its directories. Fails with OfflineCourseStorageException
    // (offline_course_busy_messages::deletion) at once while another operation holds the
    // course; a failure of the files or the store passes on after the key is released.
    // StaleSessionException without a session or when it changes on the way; what was not
    // yet deleted stays.
    QCoro::Task<Result<Unit, OfflineCourseFailure>> deleteCourse(qint64 courseId) const;

    // Clears what saves cut short by a kill left behind, for the signed-in owner: a row
    // without its manifest (the save died between its first two writes, before any file
    // was placed) is deleted as deleteCourse deletes it, and the part files of writes that
    // never finished (the manifest's, a file's "<target>.part", an activity's) go from
    // every course directory, with a row or without. A course that another operation
    // holds is passed over. Answers the number of rows deleted; nothing without a session
    // or a store. Failures of the files or the store pass on after the course's key is
    // released; StaleSessionException when the session changes on the way.
    QCoro::Task<Result<int, OfflineCourseFailure>> removeInterruptedSaves() const;

private:
    StoreSource m_store;
    std::shared_ptr<SessionScope> m_scope;
};

// The newest download first; equal times keep their order.
void sortByDownloadDateDesc(QList<OfflineCourse> &rows);

// The repository over the application's store and session scope; session-scoped.
extern const state::Provider<OfflineCourseRepository> offlineCourseRepositoryProvider;

} // namespace kelmor
