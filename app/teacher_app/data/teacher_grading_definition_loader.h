#pragma once

// Reads from Moodle how one assignment is graded and, for a rubric or a marking guide, its
// criteria. It distrusts the answers: every id must match the assignment, every list has a
// limit, every text a length budget, Moodle HTML becomes plain text, and anything malformed
// becomes one contract failure with a user text.

#include "teacher_app/data/teacher_grading_definition.h"
#include "teacher_app/data/teacher_records.h"
#include "teacher_app/data/teacher_repository.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace kelmor::teacher {

// Moodle refused the assignment's course module itself (kind forbidden, "Доступ к заданию
// Moodle больше не подтверждён.").
ApiFailure teacherGradingDefinitionModuleDenied();
bool isTeacherGradingDefinitionModuleDenied(const TeacherFailure &failure);

class TeacherGradingDefinitionLoader {
public:
    using Supports = std::function<bool(const QString &function)>;
    using CallMoodle = std::function<QCoro::Task<TeacherResult<Json>>(QString function, MoodleParams params)>;

    TeacherGradingDefinitionLoader(Supports supports, CallMoodle callMoodle);

    QCoro::Task<TeacherResult<TeacherGradingDefinition>> load(TeachingAssignment assignment);

    // The two answers read alone (also what the fuzz target drives). The module answer gives
    // the module's method: nothing when the module tells none, "" for direct grading.
    static TeacherResult<std::optional<QString>> moduleMethod(const TeachingAssignment &assignment,
                                                              const Json &answer);
    // The definitions answer of "core_grading_get_definitions" under that module method.
    static TeacherResult<TeacherGradingDefinition> definitionOf(const TeachingAssignment &assignment,
                                                                const std::optional<QString> &moduleMethod,
                                                                const Json &answer);
    // Control and direction characters removed, line ends made "\n", trimmed.
    static QString clean(QStringView text);
    // Moodle HTML as readable plain text (at most 131 072 characters of input).
    static QString htmlText(QStringView text);

private:
    QCoro::Task<TeacherResult<TeacherGradingDefinition>> run(TeachingAssignment assignment);

    Supports m_supports;
    CallMoodle m_callMoodle;
};

} // namespace kelmor::teacher
