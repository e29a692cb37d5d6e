#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kelmor {

namespace course_logout_decision_qml {
Q_NAMESPACE
QML_NAMED_ELEMENT(CourseLogoutDecision)

// The answer of SavedCoursesLogoutDialog: sign out, save the courses first, or stay.
enum class CourseLogoutDecision { Logout, Backup, Cancel };
Q_ENUM_NS(CourseLogoutDecision)
} // namespace course_logout_decision_qml

using course_logout_decision_qml::CourseLogoutDecision;

} // namespace kelmor
