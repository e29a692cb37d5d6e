#pragma once

#include <QString>

namespace kelmor {

class Navigator;

// The route names of the root navigator.
namespace routes {
inline const QString login = QStringLiteral("login");
inline const QString teacherEntry = QStringLiteral("teacherEntry");
inline const QString elearningDashboard = QStringLiteral("elearningDashboard");
inline const QString messengerDashboard = QStringLiteral("messengerDashboard");
// Takes "conversationId".
inline const QString chat = QStringLiteral("chat");
// The settings page "Подгруппы"; takes "controller" (TimetableSubgroupsController::open).
inline const QString timetableSubgroups = QStringLiteral("timetableSubgroups");
// The student's saved offline courses; left before logging out (SavedCoursesAccess).
inline const QString savedCourses = QStringLiteral("savedCourses");
inline const QString assistantExport = QStringLiteral("assistantExport");
} // namespace routes

// Registers the pages of the routes that exist in this build.
void registerAppRoutes(Navigator &navigator);

} // namespace kelmor
