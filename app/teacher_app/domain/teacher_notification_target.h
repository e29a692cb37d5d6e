#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace kelmor {

// What a teacher lesson reminder opens: the teacher timetable in general, or one staff
// person's timetable on one day. Its payload text is also the line between the two
// sides of the application: a payload that parses here belongs to the teacher side.
class TeacherNotificationTarget {
public:
    // The general target.
    TeacherNotificationTarget() = default;
    // A dated target; encode() checks the values.
    TeacherNotificationTarget(std::optional<qint64> personId, std::optional<QDate> date);

    std::optional<qint64> personId() const { return m_personId; }
    std::optional<QDate> date() const { return m_date; }
    bool isGeneral() const { return !m_personId && !m_date; }

    // "teacher:timetable", or "teacher:timetable:v1:<person>:<yyyy-mm-dd>" naming a real
    // day, at most 64 characters; anything else gives none. Never fails.
    static std::optional<TeacherNotificationTarget> parse(const std::optional<QString> &payload);

    // The payload text; throws std::invalid_argument "A reminder target requires both
    // person and date" when only one is set, "Invalid reminder target" when the text
    // would not parse back.
    QString encode() const;

    bool operator==(const TeacherNotificationTarget &other) const = default;

private:
    std::optional<qint64> m_personId;
    std::optional<QDate> m_date;
};

} // namespace kelmor
