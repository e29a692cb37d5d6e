#pragma once

// An attendance transport for tests: it records every call and answers with `reply`, or
// holds the next answer until the test gives it, or plays the demonstration's student
// side over a few sessions in memory.

#include "core/async/deferred.h"
#include "core/attendance/attendance_api.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelmor::testing {

class RecordingTransport : public AttendanceTransport {
public:
    using Reply = Result<Json, AttendanceFailure>;

    struct Call {
        QString function;
        AttendanceParams params;
    };

    // A session of the student-side demonstration, in the order it was opened.
    struct DemoSession {
        qint64 id = 0;
        QString title;
        QString courseName;
        QString groupName;
        QString code;
        bool closed = false;
        bool expired = false;
        // The participants' marks; the demo student's among them or not.
        std::vector<AttendanceEntry> entries;
    };

    std::vector<Call> calls;
    // The answer of every call that is neither held nor played.
    Reply reply = Reply::ok(Json::object());

    // The next call waits for the returned answer; a test completes it when it likes.
    async::Deferred<Reply> holdNext();

    // From now on the transport answers as the demonstration's student side does: only
    // check-in, one session and the own sessions; the refusals of the demonstration
    // ("Недостаточно прав.", "Сессия не найдена.", "Вы не входите в состав этого занятия.",
    // "Время отметки истекло. Обратитесь к преподавателю.", "Неверный код."), an unmarked
    // entry marked present once, a repeated check-in changing nothing, and replies with an
    // empty code and only the demo student's own entry.
    void playDemoStudent(std::vector<DemoSession> sessions);
    bool playsDemoStudent() const { return m_demo; }
    // The played sessions as they stand.
    std::vector<DemoSession> demoSessions;
    // The check-ins that marked the demo student, as the demonstration's audit counts them.
    int checkInEvents = 0;
    // Set: the own sessions come as a copy saved on the device at this time (ISO text).
    std::optional<QString> offlineSaved;

    // The demo student's entry, unmarked.
    static AttendanceEntry demoStudentEntry();
    // Another participant's entry, unmarked.
    static AttendanceEntry classmateEntry(qint64 userId);

    QCoro::Task<Reply> call(QString function, AttendanceParams params) override;

private:
    Reply answerAsDemoStudent(const QString &function, const AttendanceParams &params);

    std::optional<async::Deferred<Reply>> m_held;
    bool m_demo = false;
};

} // namespace kelmor::testing
