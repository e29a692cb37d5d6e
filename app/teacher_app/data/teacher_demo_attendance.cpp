/*
 * Plays the attendance web service in memory for the demo, for a teacher and for one demo student.
 * A transport passes each call to a shared server, which checks the student's rights, picks the
 * handler by function name and reads the parameters through Request. Sessions are JSON objects
 * kept by id. A second map leads from request ids to sessions, so a repeated opening or import
 * finds the first one, and changes append to an audit log. Answers are copies adjusted for the
 * caller. Handlers must check Request's failure before they change anything.
 */
#include "teacher_app/data/teacher_demo_attendance.h"

#include "core/attendance/attendance_demo_student.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_demo_data.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kelmor::teacher {

namespace {

const QString kJournalPrefix = QStringLiteral("local_kelmor_");

const QString kJournalNoRights = QStringLiteral("Недостаточно прав.");
const QString kJournalNoGroup = QStringLiteral("Нет группы");
const QString kJournalBadMark = QStringLiteral("Нет участника или причины");
const QString kJournalImportConflict = QStringLiteral("Конфликт импорта");
const QString kJournalBadSession = QStringLiteral("Неверные параметры занятия.");
const QString kJournalRepeatChanged = QStringLiteral("Параметры повторного запроса изменились.");
const QString kJournalNoSession = QStringLiteral("Сессия не найдена.");
const QString kJournalNotMember = QStringLiteral("Вы не входите в состав этого занятия.");
const QString kJournalExpired = QStringLiteral("Время отметки истекло. Обратитесь к преподавателю.");
const QString kJournalWrongCode = QStringLiteral("Неверный код.");
const QString kJournalRevisionChanged = QStringLiteral("Журнал изменился. Обновите его.");
const QString kJournalNeedReason = QStringLiteral("Нужна причина.");
const QString kJournalUnknownFunction = QStringLiteral("Неизвестная функция.");

// A refusal means the call was well formed but the journal's rules or state forbid it; its text is
// in the language of the screens.
AttendanceFailure journalRefusal(const QString &message)
{
    return AttendanceRefusal{AttendanceRefusal::Kind::state, message};
}

// Misuse means the call itself is wrong, such as a missing parameter or an unknown status, and is
// a different failure type from a refusal.
AttendanceFailure journalMisuse(const QString &message)
{
    return AttendanceArgumentError{message};
}

std::string journalStd(const QString &text)
{
    return json::toStd(text);
}

QString journalText(const Json &value)
{
    return value.is_string() ? json::toQString(value.get_ref<const std::string &>()) : QString();
}

// Anything but an integer reads as 0, so a wrong type does not throw but compares like id or time
// 0.
qint64 journalInt(const Json &value)
{
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

bool journalKnownStatus(const QString &name)
{
    return attendanceStatusFromName(name).has_value();
}

// Revision 0 goes with the status "unknown"; the first mark or check-in raises it to 1, and
// set_mark compares it to detect stale edits.
Json journalNewEntry(const CourseParticipant &participant)
{
    return {{"userid", participant.id}, {"fullname", journalStd(participant.fullname)}, {"status", "unknown"},
            {"revision", 0}, {"note", ""}};
}

Json journalRoster(qint64 groupId)
{
    Json entries = Json::array();
    for (const CourseParticipant &participant : demo::participantsOf(groupId))
        entries.push_back(journalNewEntry(participant));
    return entries;
}

// The result points into the session's own entries, so writing through it changes the stored
// journal. It is null when the user is not listed.
Json *journalEntryOf(Json &session, qint64 userId)
{
    for (Json &entry : session["entries"]) {
        if (journalInt(entry["userid"]) == userId)
            return &entry;
    }
    return nullptr;
}

// Membership is decided by the roster stored in the session, and it governs both the student's
// list and access to a single session.
bool journalHasDemoStudent(const Json &session)
{
    const Json &entries = session["entries"];
    return std::any_of(entries.begin(), entries.end(),
                       [](const Json &entry) { return journalInt(entry["userid"]) == attendanceDemoStudent.userId; });
}

// The answer of a list: its items and the id after which the next page starts (0 when the
// list ends here).
template <typename Pick>
Json journalPage(const std::vector<const Json *> &matching, qint64 limit, const char *key, Pick pick)
{
    Json items = Json::array();
    // The limit must already be known to be positive, since a negative one would turn into a huge
    // unsigned number here.
    const std::size_t count = std::min<std::size_t>(matching.size(), std::size_t(limit));
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(pick(*matching[i]));
    // The cursor is the last id handed out, and callers select ids strictly below it. With ids 9,
    // 8, 7, 6 and limit 2 the page holds 9 and 8 and gives 8; asking with beforeid 8 then yields 7
    // and 6, followed by 0.
    const qint64 next = count < matching.size() ? journalInt((*matching[count - 1])["id"]) : 0;
    return {{key, std::move(items)}, {"nextbeforeid", next}};
}

} // namespace

// The parameters of one call. Every read records the first journalMisuse (a required parameter
// missing, an integer that is not one); the caller checks `failure` before it acts.
class DemoAttendanceServer::Request {
public:
    explicit Request(const AttendanceParams &params) : m_params(params) {}

    // When a name occurs more than once the last value wins, which is also how importJournal
    // builds its canonical form.
    std::optional<QString> find(const QString &name) const
    {
        std::optional<QString> found;
        for (const auto &[key, value] : m_params) {
            if (key == name)
                found = value;
        }
        return found;
    }

    QString text(const QString &name) const { return find(name).value_or(QString()); }

    // A missing parameter gives an empty text and a recorded failure, so a handler can read
    // several parameters in a row and check once.
    QString required(const QString &name)
    {
        const std::optional<QString> value = find(name);
        if (!value)
            fail(QStringLiteral("Missing parameter %1").arg(name));
        return value.value_or(QString());
    }

    // The integer in the parameter, or in `fallback` when it is absent; without a fallback
    // the parameter is required.
    qint64 integer(const QString &name, std::optional<QString> fallback = std::nullopt)
    {
        // The fallback is text and is parsed like a sent value, so both take the same path. A
        // parameter that is present but malformed fails instead of falling back.
        const std::optional<QString> value = find(name) ? find(name) : fallback;
        if (!value) {
            fail(QStringLiteral("Missing parameter %1").arg(name));
            return 0;
        }
        bool ok = false;
        const qint64 number = value->toLongLong(&ok);
        if (!ok)
            fail(QStringLiteral("Parameter %1 is not an integer").arg(name));
        return number;
    }

    // The page size of a list, positive.
    qint64 limit(const QString &fallback)
    {
        const qint64 value = integer(QStringLiteral("limit"), fallback);
        if (!failure && value < 1)
            fail(QStringLiteral("Parameter limit must be positive"));
        return value;
    }

    void fail(const QString &message)
    {
        // Later failures are dropped, so the caller hears about the first problem in reading
        // order.
        if (!failure)
            failure = journalMisuse(message);
    }

    std::optional<AttendanceFailure> failure;

private:
    // Held by reference: the parameters must outlive the request, which therefore must not be kept
    // beyond the call.
    const AttendanceParams &m_params;
};

DemoAttendanceServer::DemoAttendanceServer(std::shared_ptr<Scheduler> scheduler)
    : m_scheduler(std::move(scheduler))
{
}

// Sessions and request ids go together, because a request id left behind would lead to a session
// that no longer exists. The id counters are not reset, so ids handed out before are not reused.
void DemoAttendanceServer::clear()
{
    m_sessions.clear();
    m_requests.clear();
    m_auditLog.clear();
}

qint64 DemoAttendanceServer::nowSeconds() const
{
    return m_scheduler->now().microsecondsSinceEpoch() / 1'000'000;
}

DemoAttendanceServer::Answer DemoAttendanceServer::call(const QString &function, const AttendanceParams &params,
                                                        bool student)
{
    // A function without the prefix gets an empty name. A student is refused for it, and for a
    // teacher it falls through to onSession, which knows no such name.
    const QString name = function.startsWith(kJournalPrefix) ? function.mid(kJournalPrefix.size()) : QString();
    static const QStringList studentFunctions{QStringLiteral("check_in"), QStringLiteral("get_session"),
                                              QStringLiteral("my_sessions")};
    // The right is checked before any parameter is read, so a student learns nothing about
    // sessions from a forbidden function.
    if (student && !studentFunctions.contains(name))
        return Answer::fail(journalRefusal(kJournalNoRights));
    Request request(params);
    if (name == u"get_options") {
        return Answer::ok({{"version", 3}, {"wholecourse", true}, {"groups", demo::groups()}});
    }
    if (name == u"get_roster")
        return roster(request);
    // The import gets the raw parameters because it compares the complete call with an earlier
    // one, not just the fields it reads.
    if (name == u"import_session")
        return importJournal(params);
    if (name == u"open_session")
        return open(request, std::nullopt);
    if (name == u"list_sessions" || name == u"my_sessions")
        return list(request, name == u"my_sessions");
    if (name == u"get_report")
        return report(request);
    // What remains needs a session id. An unknown function is therefore reported as unknown only
    // when the session exists; before that the missing id or session is reported.
    return onSession(name, request, student);
}

DemoAttendanceServer::Answer DemoAttendanceServer::roster(Request &request) const
{
    const qint64 group = request.integer(QStringLiteral("groupid"), QStringLiteral("0"));
    if (request.failure)
        return Answer::fail(*request.failure);
    if (group < 0 || group > 2)
        return Answer::fail(journalRefusal(kJournalNoGroup));
    return Answer::ok({{"entries", journalRoster(group)}});
}

// `importDuration` replaces the "duration" parameter, which is then not read at all. Both callers
// share the same checks, the repeat detection and the storing of the session.
DemoAttendanceServer::Answer DemoAttendanceServer::open(Request &request, std::optional<qint64> importDuration)
{
    const QString key = request.required(QStringLiteral("requestid"));
    const QString courseId = request.required(QStringLiteral("courseid"));
    const QString title = request.text(QStringLiteral("title"));
    const qint64 group = request.integer(QStringLiteral("groupid"), QStringLiteral("0"));
    const qint64 duration =
        importDuration ? *importDuration : request.integer(QStringLiteral("duration"), QStringLiteral("300"));
    if (request.failure)
        return Answer::fail(*request.failure);
    // A session may last from 60 to 600 seconds, both included.
    if (group < 0 || group > 2 || duration < 60 || duration > 600)
        return Answer::fail(journalRefusal(kJournalBadSession));
    // Repeating a request id must not open a second session. The same parameters return the
    // existing session in its present state, even if it has been marked or closed since; changed
    // ones are refused. The lookup cannot miss, as both maps are filled together.
    if (const auto repeated = m_requests.find(key); repeated != m_requests.end()) {
        const Json &session = m_sessions.at(repeated->second);
        const bool same = QString::number(journalInt(session["courseid"])) == courseId
                          && journalText(session["title"]) == title && journalInt(session["groupid"]) == group
                          && journalInt(session["duration"]) == duration;
        if (!same)
            return Answer::fail(journalRefusal(kJournalRepeatChanged));
        return Answer::ok(sessionAnswer(session));
    }
    const std::optional<TeacherCourse> course = demo::courseNamed(courseId);
    if (!course)
        return Answer::fail(journalMisuse(QStringLiteral("No demo course %1").arg(courseId)));
    // The id is taken after the last check that can fail, so a refused call uses up no number.
    const qint64 id = m_nextSessionId++;
    const qint64 now = nowSeconds();
    // The code is the id padded with zeros to eight digits, so session 42 gets 00000042. The
    // roster is copied into the session, and marks are kept there.
    Json session = {{"id", id},
                    {"courseid", course->id},
                    {"title", journalStd(title)},
                    {"groupid", group},
                    {"groupname", journalStd(demo::groupName(group))},
                    {"coursename", journalStd(course->fullname)},
                    {"timecreated", now},
                    {"duration", duration},
                    {"expires", now + duration},
                    {"closed", false},
                    {"code", journalStd(QStringLiteral("%1").arg(id, 8, 10, QLatin1Char('0')))},
                    {"entries", journalRoster(group)}};
    const Json &stored = m_sessions[id] = std::move(session);
    // From here on a retry with this key finds the session instead of opening another.
    m_requests[key] = id;
    writeEvent(stored, QStringLiteral("open"), nullptr, QString(), QStringLiteral("Занятие открыто"));
    return Answer::ok(sessionAnswer(stored));
}

// Validates the whole journal on a copy of the roster before it opens a session, so a refused
// import leaves neither a session nor an audit event behind.
DemoAttendanceServer::Answer DemoAttendanceServer::importJournal(const AttendanceParams &params)
{
    // The canonical form of the call: every parameter, keys in ascending order.
    std::map<std::string, std::string> sorted;
    // Sorting makes the comparison independent of the order in which the parameters were sent.
    for (const auto &[key, value] : params)
        sorted[journalStd(key)] = journalStd(value);
    Json canonical = Json::object();
    for (const auto &[key, value] : sorted)
        canonical[key] = value;
    const std::string payload = json::dump(canonical).toStdString();

    Request request(params);
    const QString key = request.required(QStringLiteral("requestid"));
    if (request.failure)
        return Answer::fail(*request.failure);
    if (const auto repeated = m_requests.find(key); repeated != m_requests.end()) {
        const Json &session = m_sessions.at(repeated->second);
        // A session opened by open_session under the same request id has no payload, so importing
        // under that id is a conflict, just like an import with different content.
        if (!session.contains("importpayload") || session["importpayload"] != payload)
            return Answer::fail(journalRefusal(kJournalImportConflict));
        return Answer::ok(sessionAnswer(session));
    }
    // Called only to record a missing course; the value itself is read again in open(). Failures
    // from here and from "occurredat" come back through roster(), which checks the request.
    request.required(QStringLiteral("courseid"));
    const qint64 occurredAt = request.integer(QStringLiteral("occurredat"));
    Answer listed = roster(request);
    if (listed.isError())
        return listed;
    // The marks are laid over a fresh roster. Participants without a mark stay "unknown" at
    // revision 0.
    Json entries = listed.value()["entries"];
    std::vector<qint64> named;
    // Marks are numbered from 0 without gaps, and reading ends at the first index without a user
    // id: after marks[0] and marks[2] only marks[0] is applied.
    for (int i = 0;; ++i) {
        const QString mark = QStringLiteral("marks[%1]").arg(i);
        if (!request.find(mark + u"[userid]"))
            break;
        const qint64 userId = request.integer(mark + u"[userid]");
        const QString status = request.required(mark + u"[status]");
        const QString note = request.text(mark + u"[note]");
        if (request.failure)
            return Answer::fail(*request.failure);
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [userId](const Json &e) { return journalInt(e["userid"]) == userId; });
        // A second mark for the same user is refused, so the result does not depend on which came
        // last. A mark also needs a listed participant and a note that is more than spaces.
        const bool again = std::find(named.begin(), named.end(), userId) != named.end();
        if (entry == entries.end() || again || note.trimmed().isEmpty())
            return Answer::fail(journalRefusal(kJournalBadMark));
        if (!journalKnownStatus(status))
            return Answer::fail(journalMisuse(QStringLiteral("Unknown attendance status %1").arg(status)));
        named.push_back(userId);
        (*entry)["status"] = journalStd(status);
        (*entry)["note"] = journalStd(note);
        (*entry)["revision"] = 1;
    }
    if (request.failure)
        return Answer::fail(*request.failure);
    // A journal lasts the default five minutes; it is closed at once all the same.
    Answer opened = open(request, 300);
    if (opened.isError())
        return opened;
    // The answer of open() is a copy, so the stored session has to be looked up again to be
    // changed.
    Json &session = m_sessions.at(journalInt(opened.value()["id"]));
    session["entries"] = std::move(entries);
    session["closed"] = true;
    session["code"] = "";
    session["importpayload"] = payload;
    // The journal is dated by when the lesson took place, not by the upload, so report() counts it
    // in the right period.
    session["timecreated"] = occurredAt;
    session["expires"] = occurredAt;
    // An import leaves two events in the log, the "open" written by open() and this one.
    writeEvent(session, QStringLiteral("import"), nullptr, QString(), QStringLiteral("Локальный журнал преподавателя"));
    // Built anew, because `opened` still shows the session before the marks and the closing.
    return Answer::ok(sessionAnswer(session));
}

DemoAttendanceServer::Answer DemoAttendanceServer::list(Request &request, bool student) const
{
    const qint64 beforeId = request.integer(QStringLiteral("beforeid"), QStringLiteral("0"));
    const qint64 limit = request.limit(QStringLiteral("30"));
    if (request.failure)
        return Answer::fail(*request.failure);
    const QString courseId = request.text(QStringLiteral("courseid"));
    std::vector<const Json *> matching;
    // Going backwards through the ids gives the newest sessions first, the order the paging cursor
    // relies on.
    for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it) {
        const Json &session = it->second;
        // A student sees the sessions whose roster includes them, whatever course was asked for; a
        // teacher sees those of the course, compared as text.
        const bool mine = student ? journalHasDemoStudent(session) : QString::number(journalInt(session["courseid"])) == courseId;
        if (mine && (beforeId == 0 || it->first < beforeId))
            matching.push_back(&session);
    }
    return Answer::ok(journalPage(matching, limit, "sessions", [this, student](const Json &session) {
        Json listed = student ? studentAnswer(session) : sessionAnswer(session);
        // A list shows no codes, even for open sessions. The teacher's rows also lose their
        // entries, while the student's keep the one entry of their own.
        listed["code"] = "";
        if (!student)
            listed["entries"] = Json::array();
        return listed;
    }));
}

DemoAttendanceServer::Answer DemoAttendanceServer::report(Request &request) const
{
    const qint64 from = request.integer(QStringLiteral("from"));
    const qint64 until = request.integer(QStringLiteral("until"));
    const qint64 group = request.integer(QStringLiteral("groupid"), QStringLiteral("0"));
    if (request.failure)
        return Answer::fail(*request.failure);
    const QString courseId = request.text(QStringLiteral("courseid"));
    const qint64 now = nowSeconds();
    qint64 counted = 0;
    Json rows = Json::array();
    for (const auto &[id, session] : m_sessions) {
        const qint64 created = journalInt(session["timecreated"]);
        // A session still open for marking is left out, as its unknown marks may yet change.
        // Running out of time counts as finished without an explicit close: created at 1000 for
        // 300 seconds, it counts from 1300 on.
        const bool finished = session["closed"].get<bool>() || now >= journalInt(session["expires"]);
        // The period includes `from` and excludes `until`, so adjoining periods count no session
        // twice. Group 0 here means no restriction by group.
        if (QString::number(journalInt(session["courseid"])) != courseId || created < from || created >= until
            || (group != 0 && journalInt(session["groupid"]) != group) || !finished)
            continue;
        ++counted;
        for (const Json &entry : session["entries"]) {
            auto row = std::find_if(rows.begin(), rows.end(),
                                    [&](const Json &r) { return r["userid"] == entry["userid"]; });
            // A participant gets a row with zero counters at the first session that lists them, so
            // rows follow the order of first appearance.
            if (row == rows.end()) {
                rows.push_back({{"userid", entry["userid"]}, {"fullname", entry["fullname"]}, {"unknown", 0},
                                {"present", 0}, {"partial", 0}, {"late", 0}, {"excused", 0}, {"absent", 0}});
                // Adding a row may move the array's storage, so the iterator is taken again.
                row = rows.end() - 1;
            }
            // The status name is itself the key of the counter, so the names in the new row above
            // must match the statuses stored in entries.
            Json &count = (*row)[entry["status"].get<std::string>()];
            count = journalInt(count) + 1;
        }
    }
    return Answer::ok({{"sessions", counted}, {"rows", std::move(rows)}});
}

// Serves the functions that work on one existing session. A branch either returns a failure or
// changes the session and falls through to the common answer at the end, which already shows the
// change.
DemoAttendanceServer::Answer DemoAttendanceServer::onSession(const QString &name, Request &request, bool student)
{
    const qint64 sessionId = request.integer(QStringLiteral("sessionid"));
    if (request.failure)
        return Answer::fail(*request.failure);
    const auto found = m_sessions.find(sessionId);
    if (found == m_sessions.end())
        return Answer::fail(journalRefusal(kJournalNoSession));
    Json &session = found->second;
    // No membership check is needed before this, since call() does not let a student ask for the
    // audit.
    if (name == u"get_audit")
        return audit(sessionId, request);
    if (student && !journalHasDemoStudent(session))
        return Answer::fail(journalRefusal(kJournalNotMember));
    if (name == u"check_in") {
        Json *entry = journalEntryOf(session, attendanceDemoStudent.userId);
        if (!entry)
            return Answer::fail(journalMisuse(QStringLiteral("The demo student is not in session %1").arg(sessionId)));
        // A check-in on an entry that already has a status changes nothing and succeeds, without
        // looking at the time or the code. A repeated tap is harmless, and a mark set by the
        // teacher is not overwritten.
        if (journalText((*entry)["status"]) == u"unknown") {
            // Must come before the code check: closing empties the stored code, and a call without
            // a code would then match it.
            if (session["closed"].get<bool>() || nowSeconds() >= journalInt(session["expires"]))
                return Answer::fail(journalRefusal(kJournalExpired));
            if (request.text(QStringLiteral("code")) != journalText(session["code"]))
                return Answer::fail(journalRefusal(kJournalWrongCode));
            (*entry)["status"] = "present";
            (*entry)["revision"] = 1;
            writeEvent(session, QStringLiteral("checkin"), entry, QStringLiteral("unknown"),
                       QStringLiteral("Студент подтвердил присутствие"));
        }
    } else if (name == u"set_mark") {
        // The user id is compared as text and is not required, so a missing or malformed one
        // simply matches nobody and ends as misuse below.
        const QString userId = request.text(QStringLiteral("userid"));
        const QString note = request.required(QStringLiteral("note"));
        if (request.failure)
            return Answer::fail(*request.failure);
        Json *entry = nullptr;
        for (Json &candidate : session["entries"]) {
            if (QString::number(journalInt(candidate["userid"])) == userId)
                entry = &candidate;
            if (entry)
                break;
        }
        if (!entry)
            return Answer::fail(journalMisuse(QStringLiteral("No user %1 in session %2").arg(userId).arg(sessionId)));
        // Guards against overwriting someone else's edit. If two screens both hold revision 3, the
        // first mark raises it to 4 and the second, still sending 3, is refused until it reloads.
        if (QString::number(journalInt((*entry)["revision"])) != request.text(QStringLiteral("revision")))
            return Answer::fail(journalRefusal(kJournalRevisionChanged));
        if (note.trimmed().isEmpty())
            return Answer::fail(journalRefusal(kJournalNeedReason));
        const QString status = request.text(QStringLiteral("status"));
        if (!journalKnownStatus(status))
            return Answer::fail(journalMisuse(QStringLiteral("Unknown attendance status %1").arg(status)));
        // Kept before the entry is overwritten, because the event records both statuses and takes
        // the new one from the entry itself.
        const QString before = journalText((*entry)["status"]);
        (*entry)["status"] = journalStd(status);
        (*entry)["note"] = journalStd(note);
        (*entry)["revision"] = journalInt((*entry)["revision"]) + 1;
        writeEvent(session, QStringLiteral("correction"), entry, before, note);
    } else if (name == u"close_session") {
        // Closing again succeeds but writes no second event. The flag must be read before it is
        // set below.
        if (!session["closed"].get<bool>())
            writeEvent(session, QStringLiteral("close"), nullptr, QString(), QStringLiteral("Отметка завершена"));
        session["closed"] = true;
        session["code"] = "";
    } else if (name != u"get_session") {
        // get_session is the one name that reaches the answer without touching the session.
        return Answer::fail(journalRefusal(kJournalUnknownFunction));
    }
    return Answer::ok(student ? studentAnswer(session) : sessionAnswer(session));
}

DemoAttendanceServer::Answer DemoAttendanceServer::audit(qint64 sessionId, Request &request) const
{
    const qint64 beforeId = request.integer(QStringLiteral("beforeid"), QStringLiteral("0"));
    const qint64 limit = request.limit(QStringLiteral("50"));
    if (request.failure)
        return Answer::fail(*request.failure);
    std::vector<const Json *> matching;
    // The log is appended in id order, so reading it backwards gives the newest events first and
    // fits the cursor.
    for (auto it = m_auditLog.rbegin(); it != m_auditLog.rend(); ++it) {
        const qint64 id = journalInt((*it)["id"]);
        // The pointers lead into the log and are used only within this call, which adds no events.
        if (journalInt((*it)["sessionid"]) == sessionId && (beforeId == 0 || id < beforeId))
            matching.push_back(&*it);
    }
    return Answer::ok(journalPage(matching, limit, "events", [](const Json &event) { return event; }));
}

Json DemoAttendanceServer::sessionAnswer(const Json &session) const
{
    Json answer = session; // a deep copy: nothing of the stored state goes out
    const qint64 now = nowSeconds();
    // Expiry is worked out from the clock on each answer; nothing marks a session closed when its
    // time runs out. The stored code stays, but the answer no longer shows it.
    const bool open = !session["closed"].get<bool>() && now < journalInt(session["expires"]);
    if (!open)
        answer["code"] = "";
    answer["servertime"] = now;
    return answer;
}

Json DemoAttendanceServer::studentAnswer(const Json &session) const
{
    Json answer = sessionAnswer(session);
    // The code has to reach the student some other way, so it is withheld even while the session
    // is open.
    answer["code"] = "";
    // Only the student's own entry goes out, so classmates' marks and notes are not disclosed.
    Json own = Json::array();
    for (const Json &entry : session["entries"]) {
        if (journalInt(entry["userid"]) == attendanceDemoStudent.userId)
            own.push_back(entry);
    }
    answer["entries"] = std::move(own);
    return answer;
}

// Appends one event describing a change. `entry` is null for events about the whole session, which
// then carry empty student and status fields. With an entry, the call must come after the change,
// as the new status is read from it.
void DemoAttendanceServer::writeEvent(const Json &session, const QString &action, const Json *entry,
                                      const QString &oldStatus, const QString &note)
{
    // The actor follows from the action alone: a check-in is the student's, and everything else is
    // the teacher's.
    const bool byStudent = action == u"checkin";
    m_auditLog.push_back({{"id", m_nextEventId++},
                          {"sessionid", session["id"]},
                          {"action", journalStd(action)},
                          {"actor", journalStd(byStudent ? attendanceDemoStudent.fullName : demo::teacherName())},
                          {"student", entry ? (*entry)["fullname"] : Json("")},
                          {"oldstatus", entry ? journalStd(oldStatus) : std::string()},
                          {"newstatus", entry ? (*entry)["status"] : Json("")},
                          {"note", journalStd(note)},
                          {"timecreated", nowSeconds()}});
}

namespace {

// Binds the server to one role. The role is fixed when the transport is made and is not taken from
// the call, so a caller cannot claim the teacher's rights through a parameter.
class DemoAttendanceTransport final : public AttendanceTransport {
public:
    DemoAttendanceTransport(std::shared_ptr<DemoAttendanceServer> server, bool student)
        : m_server(std::move(server)), m_student(student)
    {
    }

    QCoro::Task<Result<Json, AttendanceFailure>> call(QString function, AttendanceParams params) override
    {
        // The server answers without suspending. The parameters are the coroutine's own copies, so
        // the reference that Request keeps stays valid throughout.
        co_return m_server->call(function, params, m_student);
    }

private:
    std::shared_ptr<DemoAttendanceServer> m_server;
    bool m_student;
};

} // namespace

// Transports made from the same server share its sessions, so a code opened through the teacher's
// can be used through the student's. Each one also keeps the server alive.
std::shared_ptr<AttendanceTransport> DemoAttendanceServer::transport(std::shared_ptr<DemoAttendanceServer> server,
                                                                     bool student)
{
    return std::make_shared<DemoAttendanceTransport>(std::move(server), student);
}

} // namespace kelmor::teacher
