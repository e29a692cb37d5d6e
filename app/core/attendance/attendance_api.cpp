/*
 * Turns each attendance operation into a named web-service call with text parameters and its reply
 * into a typed model. The public methods build the parameters and choose a reader; send() passes
 * them to the transport and folds both transport and reading failures into AttendanceFailure. Bad
 * arguments end in refuse() before the transport is touched. Only checkIn() inspects the model
 * further once it has been read.
 */
#include "core/attendance/attendance_api.h"

#include <nlohmann/json.hpp>

namespace kelmor {

namespace {

const QString kPageOfSessions = QStringLiteral("30");
const QString kPageOfEvents = QStringLiteral("50");

QString text(qint64 value)
{
    return QString::number(value);
}

// Whole seconds since the epoch.
QString epochSeconds(const DateTime &moment)
{
    // Integer division drops the fraction: 1'999'999 microseconds give "1".
    return text(moment.microsecondsSinceEpoch() / 1'000'000);
}

// Takes everything by value, so the coroutine itself keeps the transport alive and a call under
// way does not depend on the AttendanceApi that began it. `read` is a plain function pointer,
// which fits the static fromJson functions and the page readers alike.
template <typename T>
QCoro::Task<AttendanceResult<T>> send(std::shared_ptr<AttendanceTransport> transport, QString function,
                                      AttendanceParams params, ModelResult<T> (*read)(const Json &))
{
    auto call = transport->call(std::move(function), std::move(params));
    auto reply = co_await std::move(call);
    // A transport failure is passed on as it came, and `read` is not run. The value may be taken
    // only after this test.
    if (!reply)
        co_return AttendanceResult<T>::fail(std::move(reply).error());
    auto model = read(reply.value());
    if (!model)
        co_return AttendanceResult<T>::fail(std::move(model).error());
    co_return AttendanceResult<T>::ok(std::move(model).value());
}

// Wraps a local refusal in the same task type as a real call, so callers await both alike and find
// the text through argumentError().
template <typename T>
QCoro::Task<AttendanceResult<T>> refuse(QString message)
{
    co_return AttendanceResult<T>::fail(AttendanceArgumentError{std::move(message)});
}

} // namespace

// Asks for the alternatives one by one, since the variant holds one at a time. The last line
// dereferences without a test because only ApiFailure is then left; a further alternative in Value
// needs its own branch before it, or that pointer would be null.
QString AttendanceFailure::message() const
{
    if (const auto *refusal = argumentError())
        return refusal->message;
    if (const auto *reply = replyError())
        return reply->message();
    if (const auto *own = refusal())
        return own->message;
    return transportFailure()->message();
}

AttendanceApi::AttendanceApi(std::shared_ptr<AttendanceTransport> transport)
    : m_transport(std::move(transport))
{
}

QString AttendanceApi::normalizeCheckInCode(const QString &code)
{
    QString compact;
    compact.reserve(code.size());
    for (const QChar c : code) {
        // QChar::isSpace also covers tabs, line breaks and the no-break space, and inner spaces go
        // as well as outer ones.
        if (!c.isSpace())
            compact.append(c);
    }
    return compact.toUpper();
}

QCoro::Task<AttendanceResult<AttendancePage<AttendanceSession>>> AttendanceApi::history(qint64 courseId,
                                                                                       qint64 beforeId)
{
    // `beforeId` is sent even when it is 0. The reply's own nextbeforeid ends up in the page's
    // nextBeforeId.
    return send(m_transport, QStringLiteral("local_kelmor_list_sessions"),
                {{QStringLiteral("courseid"), text(courseId)},
                 {QStringLiteral("beforeid"), text(beforeId)},
                 {QStringLiteral("limit"), kPageOfSessions}},
                &readAttendanceSessionPage);
}

QCoro::Task<AttendanceResult<AttendancePage<AttendanceSession>>> AttendanceApi::myHistory(qint64 beforeId)
{
    return send(m_transport, QStringLiteral("local_kelmor_my_sessions"),
                {{QStringLiteral("beforeid"), text(beforeId)}, {QStringLiteral("limit"), kPageOfSessions}},
                &readAttendanceSessionPage);
}

QCoro::Task<AttendanceResult<AttendanceSession>> AttendanceApi::get(qint64 sessionId)
{
    return send(m_transport, QStringLiteral("local_kelmor_get_session"),
                {{QStringLiteral("sessionid"), text(sessionId)}}, &AttendanceSession::fromJson);
}

QCoro::Task<AttendanceResult<AttendanceOptions>> AttendanceApi::options(qint64 courseId)
{
    return send(m_transport, QStringLiteral("local_kelmor_get_options"),
                {{QStringLiteral("courseid"), text(courseId)}}, &AttendanceOptions::fromJson);
}

QCoro::Task<AttendanceResult<AttendanceSession>> AttendanceApi::open(qint64 courseId, seconds duration,
                                                                     qint64 groupId, QString requestId,
                                                                     QString title)
{
    // The duration travels as a count of seconds, so 45 minutes become "2700". Only the title is
    // tidied; `requestId` must go out exactly as given, because a retry is recognised by it.
    return send(m_transport, QStringLiteral("local_kelmor_open_session"),
                {{QStringLiteral("courseid"), text(courseId)},
                 {QStringLiteral("title"), title.trimmed()},
                 {QStringLiteral("requestid"), requestId},
                 {QStringLiteral("duration"), text(duration.count())},
                 {QStringLiteral("groupid"), text(groupId)}},
                &AttendanceSession::fromJson);
}

QCoro::Task<AttendanceResult<AttendanceSession>> AttendanceApi::close(qint64 sessionId)
{
    return send(m_transport, QStringLiteral("local_kelmor_close_session"),
                {{QStringLiteral("sessionid"), text(sessionId)}}, &AttendanceSession::fromJson);
}

// Sends the normalized code and then checks the reply itself, since a readable session alone does
// not show that the mark was taken. After the await it uses only its own parameters and locals,
// not the AttendanceApi object.
QCoro::Task<AttendanceResult<AttendanceSession>> AttendanceApi::checkIn(qint64 sessionId, QString code)
{
    using R = AttendanceResult<AttendanceSession>;
    auto call = send(m_transport, QStringLiteral("local_kelmor_check_in"),
                     {{QStringLiteral("sessionid"), text(sessionId)},
                      {QStringLiteral("code"), normalizeCheckInCode(code)}},
                     &AttendanceSession::fromJson);
    auto session = co_await std::move(call);
    if (!session)
        co_return session;
    // A student's reply carries the caller's own entry only; anything else is no proof
    // that the mark was taken.
    const AttendanceSession &reply = session.value();
    // For session 7, a reply with id 7 and one entry marked late is accepted; no entry, two
    // entries, another id or the status unknown is not. The size is tested before front(), which
    // must not be called on an empty vector.
    const bool confirmed = reply.id == sessionId && reply.entries.size() == 1
                           && reply.entries.front().status != AttendanceStatus::unknown;
    // Reported as a format error, so callers find it through replyError(), like a reply that could
    // not be read.
    if (!confirmed)
        co_return R::fail(JsonModelError::formatError(QStringLiteral("Сервер не подтвердил личную отметку.")));
    co_return session;
}

QCoro::Task<AttendanceResult<AttendanceSession>> AttendanceApi::setMark(qint64 sessionId, AttendanceEntry entry,
                                                                        AttendanceStatus status, QString note)
{
    // The trimmed text is both tested and sent, so a note of spaces alone is refused and outer
    // spaces never reach the server.
    const QString reason = note.trimmed();
    if (reason.isEmpty())
        return refuse<AttendanceSession>(QStringLiteral("Укажите причину исправления."));
    // `entry` supplies the student and the revision the change is based on; the new status comes
    // from `status`, and the entry's own status and note are not sent.
    return send(m_transport, QStringLiteral("local_kelmor_set_mark"),
                {{QStringLiteral("sessionid"), text(sessionId)},
                 {QStringLiteral("userid"), text(entry.userid)},
                 {QStringLiteral("status"), nameOf(status)},
                 {QStringLiteral("revision"), text(entry.revision)},
                 {QStringLiteral("note"), reason}},
                &AttendanceSession::fromJson);
}

QCoro::Task<AttendanceResult<AttendancePage<AttendanceAudit>>> AttendanceApi::audit(qint64 sessionId,
                                                                                   qint64 beforeId)
{
    return send(m_transport, QStringLiteral("local_kelmor_get_audit"),
                {{QStringLiteral("sessionid"), text(sessionId)},
                 {QStringLiteral("beforeid"), text(beforeId)},
                 {QStringLiteral("limit"), kPageOfEvents}},
                &readAttendanceAuditPage);
}

QCoro::Task<AttendanceResult<AttendanceReport>> AttendanceApi::report(qint64 courseId, DateTime from,
                                                                     DateTime until, qint64 groupId)
{
    // The cast cuts off part days: 370 days and 23 hours count as 370 and pass, while 371 days are
    // refused. Equal or reversed ends fail the isAfter test.
    const auto wholeDays = std::chrono::duration_cast<days>(until.difference(from)).count();
    if (!until.isAfter(from) || wholeDays > 370)
        return refuse<AttendanceReport>(QStringLiteral("Выберите период до одного года."));
    // Both ends are sent in whole seconds, so ends less than a second apart can arrive as the same
    // number.
    return send(m_transport, QStringLiteral("local_kelmor_get_report"),
                {{QStringLiteral("courseid"), text(courseId)},
                 {QStringLiteral("from"), epochSeconds(from)},
                 {QStringLiteral("until"), epochSeconds(until)},
                 {QStringLiteral("groupid"), text(groupId)}},
                &AttendanceReport::fromJson);
}

} // namespace kelmor
