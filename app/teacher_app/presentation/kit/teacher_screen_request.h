#pragma once

// What every teacher screen's controller shares for its requests: one at a time behind
// its busy mark, an attempt number that drops an answer a newer attempt (or the screen's
// hiding) overtook, and the failure text rule.
//
//     const std::optional<qint64> attempt = m_requests.begin();
//     if (!attempt)
//         co_return;                        // one is running
//     QPointer<XController> self(this);
//     … co_await … ;
//     if (!self || !self->m_requests.finish(*attempt))
//         co_return;                        // gone, or overtaken
//     self->m_error = teacherFailureText(failure, u"Не удалось загрузить курсы."_s);

#include "teacher_app/data/teacher_failure.h"

#include <QString>

#include <optional>

namespace kelmor::teacher {

class TeacherScreenRequests {
public:
    bool busy() const { return m_busy; }
    qint64 attempt() const { return m_attempt; }

    // A new attempt, or nothing while one is running.
    std::optional<qint64> begin();
    // A new attempt whatever runs: the running one's answer will be dropped.
    qint64 restart();
    // Ends `attempt`; false (and nothing changes) when a newer one overtook it.
    bool finish(qint64 attempt);
    // The screen was hidden or closed: whatever runs is dropped and busy goes off.
    void drop();

private:
    qint64 m_attempt = 0;
    bool m_busy = false;
};

// The text a teacher screen shows for a failure: the message of an ApiFailure or of a
// state error (both are written for the user), else the screen's own sentence.
QString teacherFailureText(const TeacherFailure &failure, const QString &sentence);

} // namespace kelmor::teacher
