#pragma once

// The fixed people and courses of the teacher demonstration, shared by the demo repository
// and its simulated attendance service.

#include "teacher_app/data/teacher_records.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelmor::teacher::demo {

inline constexpr qint64 kTeacherPersonId = 1;
inline constexpr qint64 kProjectScaleId = 17;

const QString &teacherLogin();
// The demo teacher's name: the display name, the author of every demo post and the actor of
// the teacher's attendance events.
const QString &teacherName();

// Courses 21, 22 and 23, in this order.
const std::vector<TeacherCourse> &courses();
// The course whose id written as text is `id` exactly; nothing for any other text.
std::optional<TeacherCourse> courseNamed(const QString &id);

// Participants 101 to 106 in ascending id order; group 1 holds 101 to 103, group 2 the others.
const std::vector<CourseParticipant> &participants();
// Group 0: all six; 1: the first three; any other value: the last three.
std::vector<CourseParticipant> participantsOf(qint64 groupId);
// "Подгруппа 1" and "Подгруппа 2" as Moodle lists groups: [{"id", "name"}, …].
Json groups();
// "Весь курс" for group 0, else the group's name.
QString groupName(qint64 groupId);

} // namespace kelmor::teacher::demo
