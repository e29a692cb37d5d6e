/*
 * Records each call, then answers it from the first source that applies: a held answer, the played
 * student side, or the fixed reply. The played side reads the parameters, looks sessions up in
 * demoSessions and turns them into JSON cut down to the demo student's own entry. A check-in
 * writes into that same vector, so later answers and the test itself see the mark. No clock is
 * involved: the times sent are constants, and a session has expired when its flag says so.
 */
#include "support/recording_attendance_transport.h"

#include "core/attendance/attendance_demo_student.h"

#include <algorithm>

namespace kelmor::testing {

namespace student_side {

using Reply = RecordingTransport::Reply;

// The demonstration's check-in window, in seconds since the epoch: opened 2024-09-02
// 08:30 UTC, five minutes long.
constexpr qint64 kOpenedAt = 1725265800;
constexpr qint64 kDuration = 300;

Reply refused(const QString &message)
{
    return Reply::fail(AttendanceRefusal{AttendanceRefusal::Kind::state, message});
}

// The first pair with the name wins if it occurs twice.
std::optional<QString> param(const AttendanceParams &params, const QString &name)
{
    for (const auto &[key, value] : params) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// The integer in `name`, or `fallback` when it is absent; nothing when it is not one.
std::optional<qint64> intParam(const AttendanceParams &params, const QString &name, std::optional<qint64> fallback)
{
    const std::optional<QString> text = param(params, name);
    if (!text)
        return fallback;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

Json entryJson(const AttendanceEntry &entry)
{
    Json value = Json::object();
    value["userid"] = entry.userid;
    value["fullname"] = json::toStd(entry.fullname);
    value["status"] = json::toStd(nameOf(entry.status));
    value["revision"] = entry.revision;
    value["note"] = json::toStd(entry.note);
    return value;
}

// The pointer reaches into the session's entries, so it holds only while that vector is unchanged;
// null means the demo student does not take part.
const AttendanceEntry *ownEntry(const RecordingTransport::DemoSession &session)
{
    for (const AttendanceEntry &entry : session.entries) {
        if (entry.userid == attendanceDemoStudent.userId)
            return &entry;
    }
    return nullptr;
}

// The student's answer: an empty code and the student's own entry only.
Json studentAnswer(const RecordingTransport::DemoSession &session)
{
    Json value = Json::object();
    value["id"] = session.id;
    value["courseid"] = 7;
    value["title"] = json::toStd(session.title);
    value["groupid"] = 1;
    value["groupname"] = json::toStd(session.groupName);
    value["coursename"] = json::toStd(session.courseName);
    value["timecreated"] = kOpenedAt;
    value["duration"] = kDuration;
    value["expires"] = kOpenedAt + kDuration;
    value["closed"] = session.closed;
    value["code"] = "";
    value["entries"] = Json::array();
    if (const AttendanceEntry *own = ownEntry(session))
        value["entries"].push_back(entryJson(*own));
    // One minute into the window: 1725265860 against an expiry of 1725266100 leaves 240 seconds,
    // whatever the closed and expired flags say.
    value["servertime"] = kOpenedAt + 60;
    return value;
}

} // namespace student_side


// The test completes the returned copy while call() awaits another, so this relies on copies of a
// Deferred sharing one answer.
async::Deferred<RecordingTransport::Reply> RecordingTransport::holdNext()
{
    m_held.emplace();
    return *m_held;
}

void RecordingTransport::playDemoStudent(std::vector<DemoSession> sessions)
{
    m_demo = true;
    demoSessions = std::move(sessions);
}

AttendanceEntry RecordingTransport::demoStudentEntry()
{
    return classmateEntry(attendanceDemoStudent.userId);
}

// Given the demo student's own id it yields that student's name, which is how demoStudentEntry()
// is made; another id, say 12, gives "Участник 12".
AttendanceEntry RecordingTransport::classmateEntry(qint64 userId)
{
    AttendanceEntry entry;
    entry.userid = userId;
    entry.fullname = userId == attendanceDemoStudent.userId ? attendanceDemoStudent.fullName
                                                            : QString(QStringLiteral("Участник ") + QString::number(userId));
    return entry;
}

QCoro::Task<RecordingTransport::Reply> RecordingTransport::call(QString function, AttendanceParams params)
{
    // Recorded before any wait, so a test can look at the call while its answer is still held.
    calls.push_back({function, params});
    if (m_held) {
        // The hold is taken out before the wait, so it covers this call alone: one arriving
        // meanwhile is answered at once, and holdNext() can be used again.
        const async::Deferred<Reply> held = *m_held;
        m_held.reset();
        Reply answer = co_await held;
        co_return answer;
    }
    if (m_demo)
        co_return answerAsDemoStudent(function, params);
    co_return reply;
}

RecordingTransport::Reply RecordingTransport::answerAsDemoStudent(const QString &function, const AttendanceParams &params)
{
    const QString checkIn = QStringLiteral("local_kelmor_check_in");
    const QString getSession = QStringLiteral("local_kelmor_get_session");
    const QString mySessions = QStringLiteral("local_kelmor_my_sessions");
    if (function != checkIn && function != getSession && function != mySessions)
        return student_side::refused(QStringLiteral("Недостаточно прав."));

    if (function == mySessions) {
        const std::optional<qint64> beforeId = student_side::intParam(params, QStringLiteral("beforeid"), 0);
        const std::optional<qint64> limit = student_side::intParam(params, QStringLiteral("limit"), 30);
        // A limit of at least 1 also keeps the index listed - 1 below from wrapping when the page
        // is cut short.
        if (!beforeId || !limit || *limit <= 0)
            return student_side::refused(QStringLiteral("Неверные параметры."));
        std::vector<const DemoSession *> matching;
        // Walked backwards because sessions are stored in the order they were opened, so the
        // newest comes first. A beforeid of 0 sets no bound.
        for (auto it = demoSessions.rbegin(); it != demoSessions.rend(); ++it) {
            if (student_side::ownEntry(*it) && (*beforeId == 0 || it->id < *beforeId))
                matching.push_back(&*it);
        }
        Json page = Json::object();
        page["sessions"] = Json::array();
        const std::size_t listed = std::min<std::size_t>(matching.size(), std::size_t(*limit));
        for (std::size_t i = 0; i < listed; ++i)
            page["sessions"].push_back(student_side::studentAnswer(*matching[i]));
        // The last id listed becomes the next beforeid, and 0 means nothing is left. With sessions
        // 3, 4, 5 and a limit of 2, the first page holds 5 and 4 and gives 4; asking again with
        // beforeid 4 returns 3 and gives 0.
        page["nextbeforeid"] = listed < matching.size() ? matching[listed - 1]->id : 0;
        if (offlineSaved)
            page["offline_saved"] = json::toStd(*offlineSaved);
        return Reply::ok(std::move(page));
    }

    // Without a fallback, a missing id and one that is no number both come back empty and get the
    // same refusal.
    const std::optional<qint64> sessionId = student_side::intParam(params, QStringLiteral("sessionid"), std::nullopt);
    if (!sessionId)
        return student_side::refused(QStringLiteral("Неверные параметры."));
    // Points into demoSessions, not at a copy, so that the check-in below lasts.
    DemoSession *session = nullptr;
    for (DemoSession &each : demoSessions) {
        if (each.id == *sessionId)
            session = &each;
    }
    if (!session)
        return student_side::refused(QStringLiteral("Сессия не найдена."));
    if (!student_side::ownEntry(*session))
        return student_side::refused(QStringLiteral("Вы не входите в состав этого занятия."));
    if (function == checkIn) {
        // The ownEntry() check above guarantees a match, so the result is dereferenced without
        // comparing it to end().
        auto own = std::find_if(session->entries.begin(), session->entries.end(),
                                [](const AttendanceEntry &e) { return e.userid == attendanceDemoStudent.userId; });
        // Only an unmarked entry is tested against the window and the code. Once marked, a
        // repeated check-in gets the session back as it stands, even with a wrong code or after
        // closing.
        if (own->status == AttendanceStatus::unknown) {
            // Tested before the code, so a wrong code in a closed session is answered with the
            // time refusal.
            if (session->closed || session->expired)
                return student_side::refused(QStringLiteral("Время отметки истекло. Обратитесь к преподавателю."));
            if (student_side::param(params, QStringLiteral("code")).value_or(QString()) != session->code)
                return student_side::refused(QStringLiteral("Неверный код."));
            own->status = AttendanceStatus::present;
            own->revision = 1;
            ++checkInEvents;
        }
    }
    return Reply::ok(student_side::studentAnswer(*session));
}

} // namespace kelmor::testing
