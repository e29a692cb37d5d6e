/*
 * Holds the canned people, courses and groups of the demonstration as immutable data. The lists
 * and names are function-local statics, built on the first call and returned by reference, so
 * callers may keep those references for the life of the program, while the group functions build a
 * fresh value per call.
 */
#include "teacher_app/data/teacher_demo_data.h"

#include "core/attendance/attendance_demo_student.h"

#include <nlohmann/json.hpp>

namespace kelmor::teacher::demo {

const QString &teacherLogin()
{
    static const QString login = QStringLiteral("demo.teacher");
    return login;
}

const QString &teacherName()
{
    static const QString name = QStringLiteral("Ирина Сергеевна");
    return name;
}

const std::vector<TeacherCourse> &courses()
{
    static const std::vector<TeacherCourse> canned{
        {21, QStringLiteral("Информационные системы"), QStringLiteral("ИС · ИВТ-21")},
        {22, QStringLiteral("Базы данных"), QStringLiteral("БД · ПИ-31")},
        {23, QStringLiteral("Проектный практикум"), QStringLiteral("ПРОЕКТ · ИВТ-41")},
    };
    return canned;
}

// The comparison is made on text, not on numbers: "21" finds the first course, while "021", "+21"
// or " 21" find nothing although they would parse to the same id.
std::optional<TeacherCourse> courseNamed(const QString &id)
{
    for (const TeacherCourse &course : courses()) {
        if (QString::number(course.id) == id)
            return course;
    }
    return std::nullopt;
}

const std::vector<CourseParticipant> &participants()
{
    // Participant 101 is the student whose side the attendance demonstration plays.
    static const std::vector<CourseParticipant> canned{
        {attendanceDemoStudent.userId, attendanceDemoStudent.fullName},
        {102, QStringLiteral("Морозов Дмитрий Алексеевич")},
        {103, QStringLiteral("Кузнецова Полина Игоревна")},
        {104, QStringLiteral("Волков Артём Сергеевич")},
        {105, QStringLiteral("Лебедева Мария Олеговна")},
        {106, QStringLiteral("Никитин Егор Павлович")},
    };
    return canned;
}

std::vector<CourseParticipant> participantsOf(qint64 groupId)
{
    std::vector<CourseParticipant> chosen;
    for (const CourseParticipant &participant : participants()) {
        const bool first = participant.id <= 103;
        // Two truth values are compared: group 1 takes those up to 103, any other non-zero group
        // takes the rest. For group 2 and participant 104 both sides are false, hence equal, and
        // 104 is chosen.
        if (groupId == 0 || (groupId == 1) == first)
            chosen.push_back(participant);
    }
    return chosen;
}

Json groups()
{
    Json list = Json::array();
    for (qint64 id : {1, 2})
        list.push_back({{"id", id}, {"name", json::toStd(groupName(id))}});
    return list;
}

QString groupName(qint64 groupId)
{
    if (groupId == 0)
        return QStringLiteral("Весь курс");
    return QStringLiteral("Подгруппа %1").arg(groupId);
}

} // namespace kelmor::teacher::demo
