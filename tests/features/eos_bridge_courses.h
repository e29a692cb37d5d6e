#pragma once

// A course of the stored catalogue as the course bridge's tests write it.

#include "core/json/json.h"
#include "features/elearning/courses/moodle_course_models.h"

#include <QString>
#include <QStringList>

namespace kelmor::testing {

// The stored form of a course with its teachers as contacts.
inline Json bridgeCourse(qint64 id, const QString &fullname, const QStringList &teachers = {}, bool hidden = false)
{
    Course course;
    course.id = id;
    course.fullname = fullname;
    course.hidden = hidden;
    for (const QString &teacher : teachers)
        course.contacts.append(CourseContact{QString(), teacher});
    return course.toJson();
}

} // namespace kelmor::testing
