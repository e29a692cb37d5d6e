/*
 * Numbers a screen's attempts so that only the newest one can end the busy state and have its
 * answer used.
 */
#include "teacher_app/presentation/kit/teacher_screen_request.h"

namespace kelmor::teacher {

std::optional<qint64> TeacherScreenRequests::begin()
{
    if (m_busy)
        return std::nullopt;
    return restart();
}

qint64 TeacherScreenRequests::restart()
{
    m_busy = true;
    return ++m_attempt;
}

bool TeacherScreenRequests::finish(qint64 attempt)
{
    if (attempt != m_attempt)
        return false;
    m_busy = false;
    return true;
}

void TeacherScreenRequests::drop()
{
    // Moving the number overtakes a running attempt: if it holds 3, its finish() meets 4 and
    // returns false.
    ++m_attempt;
    m_busy = false;
}

QString teacherFailureText(const TeacherFailure &failure, const QString &sentence)
{
    if (failure.isApiFailure())
        return failure.apiFailure().message();
    if (failure.is(TeacherLocalError::Kind::state))
        return failure.local().message;
    return sentence;
}

} // namespace kelmor::teacher
