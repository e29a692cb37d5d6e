#pragma once

#include "features/elearning/courses/moodle_course_models.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// One teacher chip of a course card.
struct TeacherChipEntry {
    // "teacher-<userurl>-<username>", the contact's values as stored.
    QString key;
    // The trimmed name.
    QString name;
    // The Moodle user id from the first "[?&]id=<digits>" of the profile address; nothing
    // for an imported copy (a course id below 1) or an address without one.
    std::optional<qint64> userId;

    bool operator==(const TeacherChipEntry &) const = default;
};

// The course's contacts with a non-blank name, in their order.
QList<TeacherChipEntry> courseTeacherChips(const Course &course);

} // namespace kelmor
