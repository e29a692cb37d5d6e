#pragma once

// The attendance web service of the teacher demonstration, answered from memory in the
// shapes AttendanceApi reads: sessions with their codes and marks, the request ids that make
// an open or an import happen once, the audit events and the period report. The teacher's
// transport sees every function, the demo student's only the check-in, one session and the
// own history. A refusal travels as an AttendanceRefusal with the text the screens show; a
// call that breaks the protocol (a required parameter missing, a text where an integer is
// read, an unknown course, user or status) fails with an AttendanceArgumentError. A failed
// call changes nothing.

#include "core/attendance/attendance_api.h"

#include <QString>

#include <map>
#include <optional>
#include <memory>
#include <vector>

namespace kelmor {
class Scheduler;
}

namespace kelmor::teacher {

class DemoAttendanceServer {
public:
    explicit DemoAttendanceServer(std::shared_ptr<Scheduler> scheduler);

    // One call of the attendance function `function` ("local_kelmor_open_session" …) by the
    // teacher or, with `student`, by the demo student.
    AttendanceResult<Json> call(const QString &function, const AttendanceParams &params, bool student);

    // Forgets every session, request and audit event. Ids are still never handed out twice.
    void clear();

    // A transport over this server for the teacher or the demo student; it keeps the server.
    static std::shared_ptr<AttendanceTransport> transport(std::shared_ptr<DemoAttendanceServer> server, bool student);

private:
    class Request;
    using Answer = AttendanceResult<Json>;

    qint64 nowSeconds() const;
    Answer roster(Request &request) const;
    // An import opens its session with `importDuration` whatever the call says.
    Answer open(Request &request, std::optional<qint64> importDuration);
    Answer importJournal(const AttendanceParams &params);
    Answer list(Request &request, bool student) const;
    Answer report(Request &request) const;
    Answer onSession(const QString &name, Request &request, bool student);
    Answer audit(qint64 sessionId, Request &request) const;
    Json sessionAnswer(const Json &session) const;
    Json studentAnswer(const Json &session) const;
    void writeEvent(const Json &session, const QString &action, const Json *entry, const QString &oldStatus,
                    const QString &note);

    std::shared_ptr<Scheduler> m_scheduler;
    // By id, which is also the order of creation.
    std::map<qint64, Json> m_sessions;
    std::map<QString, qint64> m_requests;
    std::vector<Json> m_auditLog;
    qint64 m_nextSessionId = 1;
    qint64 m_nextEventId = 1;
};

} // namespace kelmor::teacher
