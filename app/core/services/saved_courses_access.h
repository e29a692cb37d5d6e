#pragma once

#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace kelmor {

// What the logout confirmation needs of the signed-in student's saved offline courses:
// how many there are, and their page, where the student can export them before the
// logout deletes them.
class SavedCoursesAccess {
public:
    virtual ~SavedCoursesAccess();
    // The number of saved courses; nothing when they could not be counted.
    virtual QCoro::Task<std::optional<int>> countSavedCourses() = 0;
    // Opens the saved-courses page and completes once the student has left it; with
    // `startImport` the page asks for an archive to import as soon as it shows.
    virtual QCoro::Task<> openSavedCourses(bool startImport) = 0;
};

// Until the offline courses exist no course can be saved: the count is 0, and the page
// (routes::savedCourses) says that it comes later.
extern const state::Provider<SavedCoursesAccess> savedCoursesAccessProvider;

} // namespace kelmor
