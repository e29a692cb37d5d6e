/*
 * Walks a course's contacts once and turns those with a name into chip entries.
 */
#include "features/elearning/portal/course_teachers.h"

#include <QRegularExpression>

namespace kelmor {

QList<TeacherChipEntry> courseTeacherChips(const Course &course)
{
    // The id must follow ? or &, so "?courseid=7&id=42" gives 42 and not 7.
    static const QRegularExpression idParameter(QStringLiteral("[?&]id=(\\d+)"));
    QList<TeacherChipEntry> chips;
    for (const CourseContact &contact : course.contacts) {
        const QString name = contact.username.trimmed();
        if (name.isEmpty())
            continue;
        TeacherChipEntry chip{QStringLiteral("teacher-") + contact.userurl + u'-' + contact.username, name, std::nullopt};
        if (course.id >= 1) {
            const QRegularExpressionMatch match = idParameter.match(contact.userurl);
            // Digits too large for qint64 leave ok false, and the chip then carries no id.
            bool ok = false;
            const qint64 id = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
            if (ok)
                chip.userId = id;
        }
        chips.append(std::move(chip));
    }
    return chips;
}

} // namespace kelmor
