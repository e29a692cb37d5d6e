// The attendance plug-in of the fake Moodle site (moodle_attendance.h).

#include "sandbox/services/moodle_attendance.h"

#include "sandbox/fixtures.h"
#include "sandbox/services/moodle_fields.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace kelmor::sandbox {

namespace {

using Json = MoodleAttendance::Json;
using moodle_fields::integerParam;
using moodle_fields::member;
using moodle_fields::requireInteger;

// Put in front of the names registered in install, so "open_session" is served as
// "local_kelmor_open_session". refuseNext, loseNextAnswer and hold do not add it: they hand the
// given name to the fake as it is.
const std::string kAttendancePrefix = "local_kelmor_";
// Serves two purposes: isStatusName accepts exactly these words, and report starts one counter per
// word in every fresh row. A word added here is therefore accepted by import and set_mark and also
// appears in the report; "partial" has a further version check in setMark.
const char *const kStatusNames[] = {"unknown", "present", "partial", "late", "excused", "absent"};

// Builds the exception without throwing it, so call sites read as "throw attendanceRefusal(...)".
// These refusals share the class "moodle_exception" and differ by `code`.
MoodleFake::Exception attendanceRefusal(const char *code, const char *message)
{
    return MoodleFake::Exception{"moodle_exception", code, message};
}

// Stands for a lookup that found no row, so its exception class differs from that of
// attendanceRefusal. setMark throws it when the userid has no entry in the session.
MoodleFake::Exception noSuchEntry()
{
    return MoodleFake::Exception{"dml_missing_record_exception", "invalidrecord",
                                 "Can't find data record in database table."};
}

// The comparison is exact and case-sensitive, so "Present" and the empty string are both rejected.
// An omitted status field arrives here as an empty string and fails the same way.
bool isStatusName(const std::string &status)
{
    return std::any_of(std::begin(kStatusNames), std::end(kStatusNames), [&status](const char *name) { return status == name; });
}

// Cuts ASCII white space from both ends and keeps it inside: " a b \n" has its first kept
// character at 1 and its last at 3, so substr(1, 3) gives "a b". Callers also use an empty result
// as the test for a blank note.
std::string trimmedText(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Text of nothing but white space must leave here, because the length computed below needs a
    // first and a last kept character.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

std::string callerName(const MoodleFake::User &user)
{
    return user.firstname + " " + user.lastname;
}

// Returns a pointer into the session's own array, so callers change the mark in place. It stays
// valid only while no entry is added to or removed from that array. The argument needs just an
// "entries" array, which lets import pass a bare object instead of a stored session.
Json *entryOfUser(Json &session, std::int64_t userId)
{
    for (Json &entry : session["entries"]) {
        if (member(entry, "userid") == userId)
            return &entry;
    }
    return nullptr;
}

// Read-only counterpart of entryOfUser for a const record; `at` is used because it does not insert
// a missing key.
bool hasEntryOf(const Json &session, std::int64_t userId)
{
    const Json &entries = session.at("entries");
    return std::any_of(entries.begin(), entries.end(), [userId](const Json &entry) { return member(entry, "userid") == userId; });
}

// A positive integer field, `fallback` when it was not sent.
std::int64_t positiveLimit(const MoodleFake::Call &call, const char *name, std::int64_t fallback)
{
    // Zero and negative values are refused rather than replaced by the fallback. The paging loops
    // rely on this: with a limit of 0 they would take the last element of a page that is still
    // empty. There is no upper bound.
    const std::int64_t value = requireInteger(call, name, fallback);
    if (value <= 0)
        throw MoodleFake::invalidParameter();
    return value;
}

} // namespace

// Loads teacher, course, groups and names from the fixtures once. Names are kept only for members
// of the course's groups, and roster looks them up with `at`, so each group member must also be in
// people.json or building a roster throws std::out_of_range.
MoodleAttendance::MoodleAttendance(MoodleFake &moodle) : m_moodle(moodle)
{
    const Json teaching = Json::parse(readFixture("moodle/teaching_petrov.json"));
    m_teacher = teaching.at("teacher").get<std::string>();
    for (const Json &course : teaching.at("courses")) {
        if (member(course, "id") == kCourse)
            m_courseName = course.at("fullname").get<std::string>();
    }
    // Collects the members of every group while they are read; it becomes group 0, which is what a
    // request without "groupid" means. Id 0 is therefore reserved and must not be used by a real
    // group in the fixture.
    Group whole{"Весь курс", {}};
    for (const Json &row : teaching.at("groups").at(std::to_string(kCourse))) {
        Group group{row.at("name").get<std::string>(), {}};
        for (const Json &id : row.at("members")) {
            group.members.push_back(id.get<std::int64_t>());
            whole.members.push_back(id.get<std::int64_t>());
        }
        m_groups[member(row, "id")] = std::move(group);
    }
    // Members were appended group by group; sorting puts the whole-course roster in order of user
    // id, while the single groups keep the order of the fixture.
    std::sort(whole.members.begin(), whole.members.end());
    // Must be stored before people.json is read, since the loop below uses group 0 to decide whose
    // names to keep.
    m_groups[0] = std::move(whole);
    const Json people = Json::parse(readFixture("moodle/people.json"));
    for (const Json &person : people.at("users")) {
        const std::int64_t id = member(person, "id");
        if (std::count(m_groups[0].members.begin(), m_groups[0].members.end(), id) != 0)
            m_names[id] = person.at("fullname").get<std::string>();
    }
}

// Creates the object and registers its functions with the fake. The handlers capture the shared
// pointer, so the object lives as long as any of them does, even if the caller drops the returned
// pointer. It holds `moodle` by reference, so the fake has to exist whenever the steering methods
// use it.
std::shared_ptr<MoodleAttendance> MoodleAttendance::install(MoodleFake &moodle)
{
    std::shared_ptr<MoodleAttendance> self(new MoodleAttendance(moodle));
    using Member = Json (MoodleAttendance::*)(const Call &, const User &);
    using Reader = Json (MoodleAttendance::*)(const Call &, const User &) const;
    // Wraps a member function so that m_mutex is held for the whole call. The handlers and their
    // helpers therefore must not lock it again, nor call the public steering methods that lock it:
    // std::mutex is not recursive.
    const auto add = [&](const char *name, auto handler, std::vector<std::string> required) {
        moodle.function(
            kAttendancePrefix + name,
            [self, handler](const Call &call, const User &user) {
                const std::lock_guard lock(self->m_mutex);
                return ((*self).*handler)(call, user);
            },
            std::move(required));
    };
    // The Reader and Member casts fix the pointer type `add` receives, const or not. Functions
    // that look up a session through find are Members even when they change nothing, because find
    // returns a mutable reference.
    add("get_options", Reader(&MoodleAttendance::options), {"courseid"});
    add("get_roster", Reader(&MoodleAttendance::rosterOf), {"courseid"});
    add("open_session", Member(&MoodleAttendance::open), {"courseid", "requestid"});
    add("import_session", Member(&MoodleAttendance::import), {"courseid", "requestid", "occurredat"});
    // list takes a third argument, so it does not fit the handler types above; both listings are
    // registered by hand and must take the lock themselves.
    moodle.function(
        kAttendancePrefix + "list_sessions",
        [self](const Call &call, const User &user) {
            const std::lock_guard lock(self->m_mutex);
            return self->list(call, user, false);
        },
        {"courseid"});
    // Has no required fields: the caller's own entries select the sessions, not a course id.
    moodle.function(kAttendancePrefix + "my_sessions", [self](const Call &call, const User &user) {
        const std::lock_guard lock(self->m_mutex);
        return self->list(call, user, true);
    });
    add("get_report", Reader(&MoodleAttendance::report), {"courseid", "from", "until"});
    add("get_session", Member(&MoodleAttendance::get), {"sessionid"});
    add("check_in", Member(&MoodleAttendance::checkIn), {"sessionid", "code"});
    add("set_mark", Member(&MoodleAttendance::setMark), {"sessionid", "userid", "status", "revision", "note"});
    add("close_session", Member(&MoodleAttendance::close), {"sessionid"});
    add("get_audit", Member(&MoodleAttendance::auditPage), {"sessionid"});
    return self;
}

// --- Steering and reading back ------------------------------------------------------------------

void MoodleAttendance::setVersion(int version)
{
    const std::lock_guard lock(m_mutex);
    m_version = version;
}

// Imitates a change made elsewhere. Unlike setMark it checks neither revision, status name nor
// note, but it does raise the revision, so a client still holding the old number is refused with
// "staterevision" on its next set_mark. An unknown session throws std::out_of_range.
void MoodleAttendance::changeMark(std::int64_t sessionId, std::int64_t userId, const std::string &status,
                                  const std::string &note)
{
    const std::lock_guard lock(m_mutex);
    Session &session = m_sessions.at(sessionId);
    Json *entry = entryOfUser(session.record, userId);
    if (!entry)
        throw std::invalid_argument("no such student in the session");
    const std::string old = (*entry)["status"].get<std::string>();
    (*entry)["status"] = status;
    (*entry)["note"] = note;
    (*entry)["revision"] = member(*entry, "revision") + 1;
    audit(session, "correction", "Деканат", entry, old, note);
}

// Drops the student from the session's entries without an audit event. Afterwards get_session and
// check_in by that student answer "notinsession", and set_mark for them fails as a missing record.
void MoodleAttendance::removeEntry(std::int64_t sessionId, std::int64_t userId)
{
    const std::lock_guard lock(m_mutex);
    Json &entries = m_sessions.at(sessionId).record["entries"];
    const auto before = entries.size();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [userId](const Json &entry) { return member(entry, "userid") == userId; }),
                  entries.end());
    if (entries.size() == before)
        throw std::invalid_argument("no such student in the session");
}

// Moves only this object's clock. Expiry is worked out from now() on each read, so advancing by
// 300 seconds ends a session of the default duration without touching its record.
void MoodleAttendance::advance(std::int64_t seconds)
{
    const std::lock_guard lock(m_mutex);
    m_offset += seconds;
}

// Plans a plain HTML reply with the given status in place of the JSON answer. m_mutex is not
// taken, since only the fake's own plan is changed. `function` and `after` are passed on
// unaltered.
void MoodleAttendance::refuseNext(const std::string &function, int status, std::size_t after)
{
    MoodleFake::Reply refused;
    refused.status = status;
    refused.contentType = "text/html; charset=utf-8";
    refused.body = "<html><body>Service Unavailable</body></html>";
    refused.after = after;
    m_moodle.planReply(function, refused);
}

// Sets cutShort and afterHandler where refuseNext sets a status. If the handler has already stored
// a session, a client repeating open_session or import_session with the same requestid and fields
// gets that session back, not a second one.
void MoodleAttendance::loseNextAnswer(const std::string &function)
{
    MoodleFake::Reply lost;
    lost.body = "{\"id\":0,\"lost\":\"the connection closed before the end\"}";
    lost.cutShort = true;
    lost.afterHandler = true;
    m_moodle.planReply(function, lost);
}

std::shared_ptr<MoodleFake::Hold> MoodleAttendance::hold(const std::string &function)
{
    return m_moodle.hold(function);
}

// Gives the record as the teacher would see it, with every entry and, while the session is open,
// the code; null for an unknown id. Filling in only the login is enough, because isTeacher
// compares nothing else.
Json MoodleAttendance::session(std::int64_t sessionId) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return nullptr;
    User teacher;
    teacher.login = m_teacher;
    return answer(it->second, teacher);
}

std::size_t MoodleAttendance::sessionCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

// Actions come oldest first, the reverse of get_audit. An imported session yields "open" and then
// "import", as openSession writes its own event.
std::vector<std::string> MoodleAttendance::auditActions(std::int64_t sessionId) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> actions;
    for (const Json &event : m_events) {
        if (member(event, "sessionid") == sessionId)
            actions.push_back(event.at("action").get<std::string>());
    }
    return actions;
}

// --- Shared steps -------------------------------------------------------------------------------

std::int64_t MoodleAttendance::now() const
{
    // Whole seconds of the system clock plus the offset set by advance. It reads m_offset without
    // locking, so callers must already hold m_mutex.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()
           + m_offset;
}

bool MoodleAttendance::isTeacher(const User &user) const
{
    return user.login == m_teacher;
}

// One exception covers both a caller who is not the teacher and a course other than kCourse, so
// the reply does not tell which check failed.
void MoodleAttendance::requireTeacher(const User &user, std::int64_t courseId) const
{
    if (!isTeacher(user) || courseId != kCourse)
        throw MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                    "Sorry, but you do not currently have permissions to do that (Take attendance)."};
}

// An unknown group is refused here, which means that building a roster also validates the group
// id; get_roster and import_session rely on that.
const MoodleAttendance::Group &MoodleAttendance::group(std::int64_t groupId) const
{
    const auto it = m_groups.find(groupId);
    if (it == m_groups.end())
        throw attendanceRefusal("nogroup", "Нет группы");
    return it->second;
}

// Builds fresh entries at status "unknown" and revision 0. The list is copied into the session
// when it opens, so the session keeps its own entries from then on.
Json MoodleAttendance::roster(std::int64_t groupId) const
{
    Json entries = Json::array();
    for (const std::int64_t id : group(groupId).members)
        entries.push_back(Json{{"userid", id}, {"fullname", m_names.at(id)}, {"status", "unknown"}, {"revision", 0}, {"note", ""}});
    return entries;
}

MoodleAttendance::Session &MoodleAttendance::find(std::int64_t sessionId)
{
    const auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        throw attendanceRefusal("sessionnotfound", "Сессия не найдена.");
    return it->second;
}

// Shapes every session reply from a copy, leaving the stored record alone. The record's "code"
// stays empty; the real one is put in only for the teacher and only while the session is open.
// Other callers get just their own entry, or an empty array if they have none.
Json MoodleAttendance::answer(const Session &session, const User &user) const
{
    Json copy = session.record;
    // The end is exclusive: at the very second of "expires" the session is no longer open. checkIn
    // and report use the same boundary.
    const bool open = !copy["closed"].get<bool>() && now() < member(copy, "expires");
    copy["code"] = open && isTeacher(user) ? session.code : std::string();
    if (!isTeacher(user)) {
        Json own = Json::array();
        for (const Json &entry : copy["entries"]) {
            if (member(entry, "userid") == user.id)
                own.push_back(entry);
        }
        copy["entries"] = std::move(own);
    }
    copy["servertime"] = now();
    return copy;
}

// Reads the new status from `entry`, so the caller must change the entry first and save the old
// status beforehand. A null `entry` marks an event about the whole session and leaves the student
// and both statuses blank when no old status is given.
void MoodleAttendance::audit(const Session &session, const std::string &action, const std::string &actor, const Json *entry,
                             const std::string &oldStatus, const std::string &note)
{
    // Ids run from 1 across all sessions and follow insertion order, which the "beforeid" paging
    // of auditPage depends on. Removing events would make ids repeat.
    m_events.push_back(Json{{"id", static_cast<std::int64_t>(m_events.size()) + 1},
                            {"sessionid", member(session.record, "id")},
                            {"action", action},
                            {"actor", actor},
                            {"student", entry ? entry->at("fullname") : Json("")},
                            {"oldstatus", oldStatus},
                            {"newstatus", entry ? entry->at("status") : Json("")},
                            {"note", note},
                            {"timecreated", now()}});
}

// Shared by open and import, which must check the request first: nothing here looks for an earlier
// use of the request id. It stores the session, binds the request id to it and writes the "open"
// event.
MoodleAttendance::Session &MoodleAttendance::openSession(const Call &call, const User &user, std::int64_t duration)
{
    const std::int64_t groupId = requireInteger(call, "groupid", 0);
    // Derived from the number of sessions, so ids stay unique only as long as sessions are never
    // erased.
    const std::int64_t id = static_cast<std::int64_t>(m_sessions.size()) + 1;
    char code[16];
    // The code follows from the id, which makes it predictable in tests: id 1 gives 7919 + 4051 =
    // 11970, printed as "00011970", and id 2 gives "00019889". The modulo keeps it at eight
    // digits, so it fits the buffer.
    std::snprintf(code, sizeof code, "%08lld", static_cast<long long>((id * 7919 + 4051) % 100000000));
    Session session;
    session.code = code;
    session.record = Json{{"id", id},
                          {"courseid", kCourse},
                          {"title", trimmedText(call.fields.get("title").value_or(""))},
                          {"groupid", groupId},
                          {"groupname", group(groupId).name},
                          {"coursename", m_courseName},
                          {"timecreated", now()},
                          {"duration", duration},
                          {"expires", now() + duration},
                          {"closed", false},
                          {"code", ""},
                          {"entries", roster(groupId)}};
    // Reached only after the record is complete; an unknown group throws above, before the request
    // id is taken.
    m_requests[call.fields.get("requestid").value_or("")] = id;
    Session &stored = m_sessions[id] = std::move(session);
    audit(stored, "open", callerName(user), nullptr, "", "Занятие открыто");
    return stored;
}

// --- Functions ----------------------------------------------------------------------------------

Json MoodleAttendance::options(const Call &call, const User &user) const
{
    requireTeacher(user, requireInteger(call, "courseid"));
    Json groups = Json::array();
    for (const auto &[id, g] : m_groups) {
        // Group 0 is left out of the list and announced by "wholecourse" instead.
        if (id != 0)
            groups.push_back(Json{{"id", id}, {"name", g.name}});
    }
    return Json{{"version", m_version}, {"wholecourse", true}, {"groups", std::move(groups)}};
}

Json MoodleAttendance::rosterOf(const Call &call, const User &user) const
{
    requireTeacher(user, requireInteger(call, "courseid"));
    return Json{{"entries", roster(requireInteger(call, "groupid", 0))}};
}

Json MoodleAttendance::open(const Call &call, const User &user)
{
    requireTeacher(user, requireInteger(call, "courseid"));
    const std::int64_t groupId = requireInteger(call, "groupid", 0);
    const std::int64_t duration = requireInteger(call, "duration", 300);
    // The group is checked here so that an unknown one is reported as "invalidsession"; otherwise
    // group() would answer "nogroup". Both ends are allowed: 60 and 600 pass, 59 and 601 do not.
    if (m_groups.count(groupId) == 0 || duration < 60 || duration > 600)
        throw attendanceRefusal("invalidsession", "Неверные параметры занятия.");
    const std::string requestId = call.fields.get("requestid").value_or("");
    // A repeated request returns the session it created, in its current state, and writes no audit
    // event. It must match in title (trimmed, as stored), group and duration. A request id already
    // used by import is refused too, because its importPayload is not empty.
    if (const auto it = m_requests.find(requestId); it != m_requests.end()) {
        const Session &earlier = m_sessions.at(it->second);
        if (!earlier.importPayload.empty() || earlier.record["title"] != trimmedText(call.fields.get("title").value_or(""))
            || member(earlier.record, "groupid") != groupId || member(earlier.record, "duration") != duration)
            throw attendanceRefusal("requestchanged", "Параметры повторного запроса изменились.");
        return answer(earlier, user);
    }
    return answer(openSession(call, user, duration), user);
}

Json MoodleAttendance::import(const Call &call, const User &user)
{
    requireTeacher(user, requireInteger(call, "courseid"));
    const std::int64_t occurred = requireInteger(call, "occurredat");
    Json sorted = Json::object();
    // The map orders fields by name, so a retry that sends them in another order still gives the
    // same payload. The token, function name and reply format are left out, as they do not
    // describe the import itself.
    std::map<std::string, std::string> fields;
    for (const auto &[name, value] : call.fields.list) {
        if (name != "wstoken" && name != "wsfunction" && name != "moodlewsrestformat")
            fields[name] = value;
    }
    for (const auto &[name, value] : fields)
        sorted[name] = value;
    const std::string payload = sorted.dump();
    const std::string requestId = call.fields.get("requestid").value_or("");
    if (const auto it = m_requests.find(requestId); it != m_requests.end()) {
        const Session &earlier = m_sessions.at(it->second);
        // The whole payload has to match, marks and notes included. A request id first used by
        // open_session always conflicts, since that session's importPayload is empty.
        if (earlier.importPayload != payload)
            throw attendanceRefusal("importconflict", "Конфликт импорта");
        return answer(earlier, user);
    }
    // Marks are applied to this separate roster first. A bad mark then throws before openSession
    // runs, leaving no session, no audit event and the request id unused.
    Json marked{{"entries", roster(requireInteger(call, "groupid", 0))}};
    std::vector<std::int64_t> named;
    for (int i = 0;; ++i) {
        const std::string at = "marks[" + std::to_string(i) + "]";
        const std::optional<std::string> userText = call.fields.get(at + "[userid]");
        // Indexes must run without gaps: with marks[0] and marks[2] sent, reading stops at 1 and
        // the third is not applied, though it is still part of the payload compared above.
        if (!userText)
            break;
        const std::optional<std::int64_t> userId = integerParam(userText);
        const std::string status = call.fields.get(at + "[status]").value_or("");
        if (!userId || !isStatusName(status))
            throw MoodleFake::invalidParameter();
        const std::string note = call.fields.get(at + "[note]").value_or("");
        Json *entry = entryOfUser(marked, *userId);
        // Each mark needs a student of the chosen group, named once, and a note that is not blank.
        // Students who are not named keep "unknown" at revision 0.
        if (!entry || std::count(named.begin(), named.end(), *userId) != 0 || trimmedText(note).empty())
            throw attendanceRefusal("importmark", "Нет участника или причины");
        named.push_back(*userId);
        (*entry)["status"] = status;
        (*entry)["note"] = note;
        (*entry)["revision"] = 1;
    }
    // The duration of 300 is only recorded; both times are overwritten below with the moment the
    // lesson took place. The session is closed from the start, so its code is not shown and nobody
    // can check in.
    Session &session = openSession(call, user, 300);
    session.record["entries"] = std::move(marked["entries"]);
    session.record["closed"] = true;
    session.record["timecreated"] = occurred;
    session.record["expires"] = occurred;
    session.importPayload = payload;
    audit(session, "import", callerName(user), nullptr, "", "Локальный журнал преподавателя");
    return answer(session, user);
}

Json MoodleAttendance::list(const Call &call, const User &user, bool mine) const
{
    if (!mine)
        requireTeacher(user, requireInteger(call, "courseid"));
    const std::int64_t before = requireInteger(call, "beforeid", 0);
    const std::int64_t limit = positiveLimit(call, "limit", 30);
    Json sessions = Json::array();
    std::int64_t next = 0;
    // Walks from the newest id to the oldest. With sessions 1 to 5 and a limit of 2, the first
    // page is 5, 4 with nextbeforeid 4; asking with beforeid 4 gives 3, 2 and then 2; the last
    // page is 1 with nextbeforeid 0.
    for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it) {
        if (before != 0 && it->first >= before)
            continue;
        Json copy = answer(it->second, user);
        if (mine && copy["entries"].empty())
            continue;
        // Checked only after the filters, so a nonzero nextbeforeid means at least one more
        // matching session exists. A page that ends exactly with the last match returns 0.
        if (static_cast<std::int64_t>(sessions.size()) == limit) {
            next = member(sessions.back(), "id");
            break;
        }
        // Listings leave the code out even for the teacher, who has to use get_session for it. The
        // teacher's course list drops the entries as well.
        copy["code"] = "";
        if (!mine)
            copy["entries"] = Json::array();
        sessions.push_back(std::move(copy));
    }
    return Json{{"sessions", std::move(sessions)}, {"nextbeforeid", next}};
}

// Counts marks per student over finished sessions created in [from, until). Group 0 here means no
// filter by group, so sessions of single groups are counted too. A student marked present, present
// and late in three sessions gets present 2, late 1 and 0 elsewhere.
Json MoodleAttendance::report(const Call &call, const User &user) const
{
    requireTeacher(user, requireInteger(call, "courseid"));
    const std::int64_t from = requireInteger(call, "from");
    const std::int64_t until = requireInteger(call, "until");
    const std::int64_t groupId = requireInteger(call, "groupid", 0);
    std::int64_t counted = 0;
    Json rows = Json::array();
    for (const auto &[id, session] : m_sessions) {
        const Json &record = session.record;
        const std::int64_t created = member(record, "timecreated");
        const bool finished = record["closed"].get<bool>() || now() >= member(record, "expires");
        if (created < from || created >= until || !finished || (groupId != 0 && member(record, "groupid") != groupId))
            continue;
        ++counted;
        for (const Json &entry : record["entries"]) {
            // Looked up anew for each entry, because adding a row can move the others and leave an
            // older pointer dangling.
            Json *row = nullptr;
            for (Json &existing : rows) {
                if (member(existing, "userid") == member(entry, "userid"))
                    row = &existing;
            }
            if (!row) {
                Json fresh{{"userid", entry["userid"]}, {"fullname", entry["fullname"]}};
                for (const char *status : kStatusNames)
                    fresh[status] = 0;
                rows.push_back(std::move(fresh));
                row = &rows.back();
            }
            const std::string status = entry["status"].get<std::string>();
            (*row)[status] = member(*row, status.c_str()) + 1;
        }
    }
    return Json{{"sessions", counted}, {"rows", std::move(rows)}};
}

Json MoodleAttendance::get(const Call &call, const User &user)
{
    const Session &session = find(requireInteger(call, "sessionid"));
    // Membership is judged by the session's stored entries, not by the current groups.
    if (!isTeacher(user) && !hasEntryOf(session.record, user.id))
        throw attendanceRefusal("notinsession", "Вы не входите в состав этого занятия.");
    return answer(session, user);
}

Json MoodleAttendance::checkIn(const Call &call, const User &user)
{
    Session &session = find(requireInteger(call, "sessionid"));
    Json *entry = entryOfUser(session.record, user.id);
    if (!entry)
        throw attendanceRefusal("notinsession", "Вы не входите в состав этого занятия.");
    // A student who already has a mark gets the session back with neither expiry nor code checked,
    // so a retried check-in succeeds and a mark set by the teacher is not overwritten.
    if ((*entry)["status"] == "unknown") {
        // Tested before the code, so a late attempt gets "checkinexpired" whether or not its code
        // was right.
        if (session.record["closed"].get<bool>() || now() >= member(session.record, "expires"))
            throw attendanceRefusal("checkinexpired", "Время отметки истекло. Обратитесь к преподавателю.");
        if (call.fields.get("code").value_or("") != session.code)
            throw attendanceRefusal("wrongcode", "Неверный код.");
        (*entry)["status"] = "present";
        (*entry)["revision"] = member(*entry, "revision") + 1;
        audit(session, "checkin", callerName(user), entry, "unknown", "Студент подтвердил присутствие");
    }
    return answer(session, user);
}

Json MoodleAttendance::setMark(const Call &call, const User &user)
{
    Session &session = find(requireInteger(call, "sessionid"));
    requireTeacher(user, member(session.record, "courseid"));
    const std::string status = call.fields.get("status").value_or("");
    // "partial" is accepted only from version 3 on; get_options reports that version to clients.
    if (!isStatusName(status) || (status == "partial" && m_version < 3))
        throw MoodleFake::invalidParameter();
    Json *entry = entryOfUser(session.record, requireInteger(call, "userid"));
    if (!entry)
        throw noSuchEntry();
    // The client must send the revision it last saw. Of two edits based on revision 0, the first
    // raises it to 1 and the second is refused, so it cannot silently overwrite the first. A
    // student's check-in raises the revision as well.
    if (requireInteger(call, "revision") != member(*entry, "revision"))
        throw attendanceRefusal("staterevision", "Журнал изменился. Обновите его.");
    const std::string note = call.fields.get("note").value_or("");
    // Only the test is trimmed; the note is stored and audited as it was sent.
    if (trimmedText(note).empty())
        throw attendanceRefusal("notemissing", "Нужна причина.");
    // Saved before the entry changes, since audit takes the new status from the entry and needs
    // the old one separately.
    const std::string old = (*entry)["status"].get<std::string>();
    (*entry)["status"] = status;
    (*entry)["note"] = note;
    (*entry)["revision"] = member(*entry, "revision") + 1;
    audit(session, "correction", callerName(user), entry, old, note);
    return answer(session, user);
}

Json MoodleAttendance::close(const Call &call, const User &user)
{
    Session &session = find(requireInteger(call, "sessionid"));
    requireTeacher(user, member(session.record, "courseid"));
    // Closing again succeeds but adds no second event. "expires" is left as it was; the "closed"
    // flag alone ends check-in, while set_mark still works on a closed session.
    if (!session.record["closed"].get<bool>())
        audit(session, "close", callerName(user), nullptr, "", "Отметка завершена");
    session.record["closed"] = true;
    return answer(session, user);
}

Json MoodleAttendance::auditPage(const Call &call, const User &user)
{
    const Session &session = find(requireInteger(call, "sessionid"));
    requireTeacher(user, member(session.record, "courseid"));
    const std::int64_t before = requireInteger(call, "beforeid", 0);
    const std::int64_t limit = positiveLimit(call, "limit", 50);
    const std::int64_t id = member(session.record, "id");
    Json events = Json::array();
    std::int64_t next = 0;
    // Pages newest first by the same rule as list: "beforeid" is exclusive, and nextbeforeid is
    // the last id returned, or 0 when no older event of this session remains. Ids on a page may
    // have gaps, as the numbering is shared between sessions.
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) {
        if (member(*it, "sessionid") != id || (before != 0 && member(*it, "id") >= before))
            continue;
        if (static_cast<std::int64_t>(events.size()) == limit) {
            next = member(events.back(), "id");
            break;
        }
        events.push_back(*it);
    }
    return Json{{"events", std::move(events)}, {"nextbeforeid", next}};
}

} // namespace kelmor::sandbox
