#pragma once

// The saved courses as courses of the catalog: the model of a saved row, the merge with
// Moodle's course list, the split into the current list and the chest, and the watched
// list of the owner's saved courses.

#include "core/state/provider_container.h"
#include "core/storage/object_store.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/offline_courses/offline_course_schema.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>

#include <functional>

namespace kelmor {

class OfflineCourseRepository;

// The course of a saved row: its course id, names and summary, and the contacts of its
// contacts text (a JSON list; anything else, or no text, gives none). Neither hidden nor
// invisible.
Course savedCourseModel(const OfflineCourse &row);

// The saved rows' courses first, in the rows' order, each replaced by the catalog's
// course of the same id when `courses` has one; then the catalog's courses that are not
// saved, in catalog order.
QList<Course> mergeSavedCourses(const QList<Course> &courses, const QList<OfflineCourse> &savedRows);

// The two lists the portal shows: the current courses and the chest.
struct CourseLibrary {
    QList<Course> current;
    QList<Course> chest;

    // `courses`: Moodle's course list as the portal holds it; `savedRows`: the owner's
    // saved rows; `catalogComplete`: whether `courses` is the whole catalog;
    // `pendingHidden`: hide (true) and show (false) requests Moodle has not confirmed yet,
    // by course id, which win over a course's own hidden flag.
    // - With an incomplete catalog the saved Moodle courses (id > 0) join `courses`
    //   (mergeSavedCourses), so they show in the current list.
    // - current: the courses not hidden, in order;
    // - chest: mergeSavedCourses of the hidden courses and of the imported copies
    //   (id < 0) followed, for a complete catalog, by the saved rows it does not list.
    CourseLibrary(const QList<Course> &courses, const QList<OfflineCourse> &savedRows, bool catalogComplete,
                  const QHash<qint64, bool> &pendingHidden);
};

// The owner's saved rows, newest download first, kept current by the repository's watch
// from the moment it is made; empty without a session or a store.
class SavedCourses : public QObject {
    Q_OBJECT
public:
    explicit SavedCourses(const OfflineCourseRepository &repository, QObject *parent = nullptr);

    const QList<OfflineCourse> &courses() const { return m_courses; }
    // Whether the first list has arrived.
    bool loaded() const { return m_loaded; }

Q_SIGNALS:
    void coursesChanged();

private:
    QList<OfflineCourse> m_courses;
    bool m_loaded = false;
    storage::QueryWatch m_watch;
};

// The watched saved courses of the current repository; disposed when nobody listens, and
// at logout right after the repository.
extern const state::Provider<SavedCourses> savedCoursesProvider;

// Opens the saved courses page and completes once the student has left it.
using OpenSavedCoursesPage = std::function<QCoro::Task<>(state::ProviderContainer &container, bool startImport)>;

// Replaces the logout dialog's placeholder count by the repository's: the number of the
// owner's saved courses (nothing when the store cannot list them). The saved courses open
// through `openPage`, or the placeholder page without one.
void installSavedCoursesAccess(state::ProviderContainer &container, OpenSavedCoursesPage openPage = {});

} // namespace kelmor
