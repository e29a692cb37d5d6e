#pragma once

// The university's attendance plug-in on the fake Moodle site: the "local_kelmor_*"
// functions over a small state kept per course and group.
//
// The course is the teacher's 1911 (moodle/teaching_petrov.json) with its two groups, 401
// and 402, of three students each (names from moodle/people.json); group 0 is the whole
// course. Only the course's teacher may read options, rosters, lists, audits and reports,
// open, import, mark and close; any other user gets "nopermissions" as the site reports a
// missing capability. A student reads and checks in to the sessions he belongs to and sees
// only his own entry, without the code.
//
// - Sessions are numbered from 1 and listed newest first with "nextbeforeid"; every session
//   answer carries "servertime", and the check-in code only while the session is open (not
//   closed, before "expires").
// - An open and an import are answered again for the same "requestid" with the same
//   parameters; other parameters under a used request id are refused.
// - Options report plug-in version 3 (steerable), the whole course and the two groups.
// - A mark must name the entry's current revision; it raises the revision by one and
//   writes an audit event ("open", "import", "checkin", "correction", "close").
// - The report counts the finished sessions (closed, or past "expires") of a period.
// Refusals are Moodle exceptions in an HTTP 200 body, with the plug-in's own messages.

#include "sandbox/services/moodle_fake.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kelmor::sandbox {

class MoodleAttendance {
public:
    using Json = MoodleFake::Json;

    static constexpr std::int64_t kCourse = 1911;
    static constexpr std::int64_t kFirstGroup = 401;  // students 5120 to 5122
    static constexpr std::int64_t kSecondGroup = 402; // students 5123 to 5125

    // Registers the functions on `moodle`; the returned object steers them. The functions
    // keep the plug-in alive as long as the site.
    static std::shared_ptr<MoodleAttendance> install(MoodleFake &moodle);

    // --- Steering ---
    // The plug-in's version in the options (3: partial marks allowed).
    void setVersion(int version);
    // Someone changes a mark on the site: the entry takes `status` and `note`, its
    // revision grows and a "correction" is written.
    void changeMark(std::int64_t sessionId, std::int64_t userId, const std::string &status, const std::string &note);
    // The student leaves the session's journal (moved to another group): his entry is gone.
    void removeEntry(std::int64_t sessionId, std::int64_t userId);
    // The site's clock moves on (check-in windows run out).
    void advance(std::int64_t seconds);
    // The next call of `function`, after `after` calls answered as usual, is refused with
    // HTTP `status` and applies nothing.
    void refuseNext(const std::string &function, int status = 503, std::size_t after = 0);
    // The next call of `function` is applied and its answer is lost on the way.
    void loseNextAnswer(const std::string &function);
    // Calls of `function` wait at the hold until it is released.
    std::shared_ptr<MoodleFake::Hold> hold(const std::string &function);

    // --- Reading back ---
    // The stored session as the teacher sees it now; null when there is none.
    Json session(std::int64_t sessionId) const;
    std::size_t sessionCount() const;
    // The actions of the audit events of a session, oldest first.
    std::vector<std::string> auditActions(std::int64_t sessionId) const;

private:
    explicit MoodleAttendance(MoodleFake &moodle);

    struct Session {
        Json record;               // the session object without "servertime"
        std::string code;          // the check-in code, kept after closing
        std::string importPayload; // set on sessions made by an import
    };
    struct Group {
        std::string name;
        std::vector<std::int64_t> members;
    };

    using Call = MoodleFake::Call;
    using User = MoodleFake::User;

    std::int64_t now() const;
    bool isTeacher(const User &user) const;
    void requireTeacher(const User &user, std::int64_t courseId) const;
    const Group &group(std::int64_t groupId) const;
    Json roster(std::int64_t groupId) const;
    Session &find(std::int64_t sessionId);
    Json answer(const Session &session, const User &user) const;
    void audit(const Session &session, const std::string &action, const std::string &actor, const Json *entry,
               const std::string &oldStatus, const std::string &note);
    Session &openSession(const Call &call, const User &user, std::int64_t duration);

    Json options(const Call &call, const User &user) const;
    Json rosterOf(const Call &call, const User &user) const;
    Json open(const Call &call, const User &user);
    Json import(const Call &call, const User &user);
    Json list(const Call &call, const User &user, bool mine) const;
    Json report(const Call &call, const User &user) const;
    Json get(const Call &call, const User &user);
    Json checkIn(const Call &call, const User &user);
    Json setMark(const Call &call, const User &user);
    Json close(const Call &call, const User &user);
    Json auditPage(const Call &call, const User &user);

    MoodleFake &m_moodle;
    mutable std::mutex m_mutex;
    std::string m_teacher;
    std::string m_courseName;
    std::map<std::int64_t, Group> m_groups;         // 0: the whole course
    std::map<std::int64_t, std::string> m_names;    // student → full name
    std::map<std::int64_t, Session> m_sessions;     // by id, in order of creation
    std::map<std::string, std::int64_t> m_requests; // request id → session id
    Json m_events = Json::array();
    int m_version = 3;
    std::int64_t m_offset = 0;
};

} // namespace kelmor::sandbox
