#pragma once

// The demo teacher of the fake services (sandbox/fixtures): the university login and
// password they accept, his two staff profiles and his Moodle user with the courses he
// teaches.

#include <QString>
#include <QtGlobal>

namespace kelmor::testing {

inline const QString kTeacherLogin = QStringLiteral("teacher.petrov");
inline const QString kTeacherPassword = QStringLiteral("kelmor-demo");
inline constexpr qint64 kTeacherPerson = 30577;       // the staff profile with the lessons
inline constexpr qint64 kTeacherSecondPerson = 30578; // a second staff post, no lessons
inline constexpr qint64 kTeacherMoodleUser = 3071;
inline constexpr qint64 kTeacherCourse = 1911;     // this term's course, two groups
inline constexpr qint64 kTeacherPastCourse = 1901; // last term's course
inline constexpr qint64 kTeacherGroupOne = 401;
inline constexpr qint64 kTeacherGroupTwo = 402;
inline constexpr qint64 kTeacherLab = 7711;        // a lab with answers in every review state
inline constexpr qint64 kTeacherEmptyLab = 7713;   // an assignment nobody has answered yet

} // namespace kelmor::testing
