#pragma once

// The typed client of the attendance functions of the university's Moodle site. It does not
// know how a call travels: its owner hands it a transport (the live Moodle web service, the
// offline journal's queue or the demonstration backend).

#include "core/attendance/attendance_models.h"
#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "core/network/models/model_error.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace kelmor {

// The parameters of one call, in the order they are sent; every value is text.
using AttendanceParams = std::vector<std::pair<QString, QString>>;

class AttendanceFailure;

class AttendanceTransport {
public:
    virtual ~AttendanceTransport() = default;

    // Sends the web-service function `function` with `params` and hands back the decoded
    // JSON of the reply, or the failure as it is: the network's or Moodle's ApiFailure, or
    // the refusal of the transport's own owner (AttendanceRefusal).
    virtual QCoro::Task<Result<Json, AttendanceFailure>> call(QString function, AttendanceParams params) = 0;
};

// A request refused before anything was sent.
struct AttendanceArgumentError {
    QString message;
    bool operator==(const AttendanceArgumentError &other) const = default;
};

// A transport that refused the call itself, without asking the server: the state of the
// owner forbids it now (a sync runs, a journal is missing) or the owner never does it.
// The message is for the screens as it stands.
struct AttendanceRefusal {
    enum class Kind { state, unsupported };

    Kind kind = Kind::state;
    QString message;
    bool operator==(const AttendanceRefusal &other) const = default;
};

// Why an attendance operation failed: a request refused before the call, a reply that could
// not be read or was not what the operation needs (type and format errors), or the
// transport's own failure or refusal, passed on unchanged.
class AttendanceFailure {
public:
    using Value = std::variant<AttendanceArgumentError, JsonModelError, ApiFailure, AttendanceRefusal>;

    AttendanceFailure(AttendanceArgumentError error) : m_value(std::move(error)) {}
    AttendanceFailure(JsonModelError error) : m_value(std::move(error)) {}
    AttendanceFailure(ApiFailure failure) : m_value(std::move(failure)) {}
    AttendanceFailure(AttendanceRefusal refusal) : m_value(std::move(refusal)) {}

    const Value &value() const { return m_value; }
    const AttendanceArgumentError *argumentError() const { return std::get_if<AttendanceArgumentError>(&m_value); }
    const JsonModelError *replyError() const { return std::get_if<JsonModelError>(&m_value); }
    const ApiFailure *transportFailure() const { return std::get_if<ApiFailure>(&m_value); }
    const AttendanceRefusal *refusal() const { return std::get_if<AttendanceRefusal>(&m_value); }

    // The refusal's text, the reply error's message ("Обновите модуль посещаемости Moodle.",
    // "entries[0].status: expected string, got null"), the transport failure's or the
    // transport's refusal's message.
    QString message() const;

    bool operator==(const AttendanceFailure &other) const = default;

private:
    Value m_value;
};

template <typename T>
using AttendanceResult = Result<T, AttendanceFailure>;

class AttendanceApi {
public:
    explicit AttendanceApi(std::shared_ptr<AttendanceTransport> transport);

    // The transport the calls travel by, for an owner that routes raw calls of its own.
    const std::shared_ptr<AttendanceTransport> &transport() const { return m_transport; }

    // Sessions of a course, newest first, 30 to a page.
    QCoro::Task<AttendanceResult<AttendancePage<AttendanceSession>>> history(qint64 courseId, qint64 beforeId = 0);
    // The caller's own sessions as a student, 30 to a page.
    QCoro::Task<AttendanceResult<AttendancePage<AttendanceSession>>> myHistory(qint64 beforeId);
    QCoro::Task<AttendanceResult<AttendanceSession>> get(qint64 sessionId);
    QCoro::Task<AttendanceResult<AttendanceOptions>> options(qint64 courseId);
    // Opens a session whose code lives for `duration`; a group id of 0 means the whole
    // course. `requestId` is chosen once per session to be opened and repeated unchanged on
    // a retry, so that the server opens it only once.
    QCoro::Task<AttendanceResult<AttendanceSession>> open(qint64 courseId, seconds duration, qint64 groupId,
                                                          QString requestId, QString title);
    QCoro::Task<AttendanceResult<AttendanceSession>> close(qint64 sessionId);
    // Marks the caller present with the code shown in class (white space dropped, upper
    // case). Succeeds only when the server confirms the caller's own mark in that session.
    QCoro::Task<AttendanceResult<AttendanceSession>> checkIn(qint64 sessionId, QString code);
    // Corrects a mark; the note (the reason) must not be blank. The entry's revision is sent
    // so that the server refuses a change made against an outdated mark.
    QCoro::Task<AttendanceResult<AttendanceSession>> setMark(qint64 sessionId, AttendanceEntry entry,
                                                             AttendanceStatus status, QString note);
    // The changes of a session, 50 to a page.
    QCoro::Task<AttendanceResult<AttendancePage<AttendanceAudit>>> audit(qint64 sessionId, qint64 beforeId);
    // Counts per student from `from` to `until`, a period of at most 370 whole days.
    QCoro::Task<AttendanceResult<AttendanceReport>> report(qint64 courseId, DateTime from, DateTime until,
                                                           qint64 groupId);

    // White space removed, then upper case: "ab12 cd34\n" gives "AB12CD34".
    static QString normalizeCheckInCode(const QString &code);

private:
    std::shared_ptr<AttendanceTransport> m_transport;
};

} // namespace kelmor
