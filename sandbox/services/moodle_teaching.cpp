// The teacher's courses on the fake Moodle site and its public configuration.

#include "sandbox/services/moodle_teaching.h"

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/moodle_fields.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

namespace kelmor::sandbox {

namespace {

using Json = MoodleTeaching::Json;
using moodle_fields::integerParam;
using moodle_fields::member;
using moodle_fields::requireInteger;

// Seconds by which Moscow time runs ahead of UTC. moment() adds it before rounding to a whole day
// and takes it off again, so days begin at Moscow midnight.
constexpr std::int64_t kMoscowOffset = 3 * 3600;

// Builds the exception but does not throw it, so callers write "throw noPermission(...)". The text
// in `what` ends up in the parentheses of the message.
MoodleFake::Exception noPermission(const std::string &what)
{
    return MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                 "Sorry, but you do not currently have permissions to do that (" + what + ")."};
}

// The values of "<prefix>[0]", "<prefix>[1]", … as sent.
std::vector<std::string> listed(const MoodleFake::Call &call, const std::string &prefix)
{
    std::vector<std::string> values;
    // The first missing index ends the list, so a gap cuts it short: with "[0]" and "[2]" sent,
    // only the first value is returned. A parameter that was not sent at all gives an empty
    // vector.
    for (int i = 0;; ++i) {
        const std::optional<std::string> value = call.fields.get(prefix + "[" + std::to_string(i) + "]");
        if (!value)
            return values;
        values.push_back(*value);
    }
}

// The "options[i][name]" = name pairs of core_enrol_get_enrolled_users.
std::map<std::string, std::string> options(const MoodleFake::Call &call)
{
    std::map<std::string, std::string> found;
    for (int i = 0;; ++i) {
        const std::string at = "options[" + std::to_string(i) + "]";
        const std::optional<std::string> name = call.fields.get(at + "[name]");
        if (!name)
            return found;
        // A name without a value is kept with an empty string, so callers can still see that it
        // was asked. When a name is sent twice, the later value replaces the earlier one.
        found[*name] = call.fields.get(at + "[value]").value_or(std::string());
    }
}

// The starting value of m_config, which setPublicConfig() then changes. The site address is put in
// directly because publicConfig() sends the configuration without passing it through withSite().
Json publicConfigDefaults(const std::string &site)
{
    return Json{{"wwwroot", site},
                {"httpswwwroot", site},
                {"sitename", "ЭОС Кельморского университета"},
                {"guestlogin", 0},
                {"rememberusername", 1},
                {"authloginviaemail", 0},
                {"registerauth", ""},
                {"forgottenpasswordurl", ""},
                {"authinstructions", ""},
                {"authnoneenabled", 0},
                {"enablewebservices", 1},
                {"enablemobilewebservice", 1},
                {"maintenanceenabled", 0},
                {"maintenancemessage", ""},
                {"typeoflogin", 1},
                {"launchurl", site + "/admin/tool/mobile/launch.php"},
                {"mobilecssurl", ""},
                {"tool_mobile_disabledfeatures", ""},
                {"country", "RU"},
                {"autolang", 1},
                {"lang", "ru"},
                {"langmenu", 0},
                {"langlist", ""},
                {"locale", "ru_RU.UTF-8"},
                {"tool_mobile_minimumversion", ""},
                {"supportname", "Служба поддержки ЭОС"},
                {"supportemail", "eos@kelmor-univ.example"},
                {"warnings", Json::array()}};
}

} // namespace

// Only binds the reference, so `moodle` has to outlive this object. install() loads the data and
// registers the functions.
MoodleTeaching::MoodleTeaching(MoodleFake &moodle)
    : m_moodle(moodle)
{
}

// The files of the teacher's course contents and of the students' submissions, at their
// addresses: a page's or a book chapter's "index.html" as the HTML page the site generates,
// every other file with its declared size and type. A file whose fixture names a "body"
// is served with those bytes instead (its declared size becomes theirs; a page keeps the
// site's 0), and the member is dropped from what the site answers.
void MoodleTeaching::serveFiles()
{
    static const std::string pluginFile = "/webservice/pluginfile.php";
    // A walk over both trees with a stack of pointers into m_data instead of recursion. The
    // pointers stay valid because an object with a "fileurl" is edited only after it is popped,
    // and its children are never put on the stack.
    std::vector<Json *> pending{&m_data.at("contents"), &m_data.at("submissions")};
    while (!pending.empty()) {
        Json &value = *pending.back();
        pending.pop_back();
        if (value.is_object() && value.contains("fileurl") && value["fileurl"].is_string()) {
            const std::string url = value["fileurl"].get<std::string>();
            const std::size_t at = url.find(pluginFile);
            // An address that does not lead through pluginfile.php registers no file, and the walk
            // does not look inside that object.
            if (at == std::string::npos)
                continue;
            const std::string filename = value.value("filename", "");
            // The zero size tells a generated page from an uploaded file that happens to be called
            // "index.html". The latter has a real size and is served like other files.
            const bool page = filename == "index.html" && value.value("filesize", 0) == 0;
            std::optional<std::string> body;
            if (value.contains("body")) {
                // The bytes are read before the member is erased, since the member holds the name
                // of the fixture to read.
                body = readFixture(value.at("body").get<std::string>());
                value.erase("body");
            }
            const std::size_t end = url.find('?');
            // The path is what follows pluginfile.php, without the query:
            // "{site}/webservice/pluginfile.php/12/a/index.html?x=1" becomes "/12/a/index.html".
            // Without a '?' `end` is npos, which is passed on as it is so that substr takes the
            // rest of the string.
            const std::string path =
                url.substr(at + pluginFile.size(), end == std::string::npos ? end : end - at - pluginFile.size());
            if (page) {
                // The page's text is the fixture body if there is one, else the object's
                // "content", else nothing.
                m_moodle.addFile(path,
                                 "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + filename
                                     + "</title></head>\n<body>" + body.value_or(value.value("content", ""))
                                     + "</body></html>\n",
                                 "text/html; charset=utf-8");
            } else if (body) {
                // The size is written back into m_data, so the contents and submissions answers
                // announce the same length as the bytes served here.
                value["filesize"] = body->size();
                m_moodle.addFile(path, *body, value.value("mimetype", "application/octet-stream"));
            } else {
                m_moodle.serveDemoFile(value);
            }
            continue;
        }
        if (value.is_object() || value.is_array()) {
            // Scalars are pushed too, but they match neither branch when popped and so drop out.
            for (Json &child : value)
                pending.push_back(&child);
        }
    }
}

std::shared_ptr<MoodleTeaching> MoodleTeaching::install(MoodleFake &moodle, FakeService &service)
{
    // The constructor is private, so std::make_shared cannot reach it. This static member can call
    // it through new.
    std::shared_ptr<MoodleTeaching> self(new MoodleTeaching(moodle));
    self->m_data = Json::parse(readFixture("moodle/teaching_petrov.json"));
    self->m_teacher = self->m_data.at("teacher").get<std::string>();
    for (const Json &id : self->m_data.at("taught"))
        self->m_taught.insert(id.get<std::int64_t>());
    const Json people = Json::parse(readFixture("moodle/people.json"));
    // Only the "users" list is taken over. enrolledUsers() finds the names and pictures of the
    // participants in it.
    self->m_data["users"] = people.at("users");
    self->m_config = publicConfigDefaults(moodle.siteUrl());
    // This edits m_data without taking m_mutex, so it has to run before the functions and the
    // route below are registered and can read the data.
    self->serveFiles();
    self->installForums();

    using Call = MoodleFake::Call;
    using User = MoodleFake::User;
    // The function handlers capture this plain pointer and do not keep the object alive. The route
    // further down captures the shared pointer, so the object lives at least as long as that
    // handler.
    MoodleTeaching *raw = self.get();
    moodle.function(
        "core_enrol_get_users_courses", [raw](const Call &call, const User &user) { return raw->usersCourses(call, user); },
        {"userid"});
    moodle.function(
        "mod_assign_get_submissions", [raw](const Call &call, const User &user) { return raw->submissions(call, user); },
        {"assignmentids[0]"});
    moodle.function("core_calendar_get_calendar_events",
                    [raw](const Call &call, const User &user) { return raw->calendarEvents(call, user); });
    moodle.function(
        "core_group_get_course_groups", [raw](const Call &call, const User &user) { return raw->courseGroups(call, user); },
        {"courseid"});
    service.route("POST", "/lib/ajax/service.php", [self](const httplib::Request &req, httplib::Response &res) {
        self->publicConfig(req, res);
    });
    return self;
}

// The first branch that returns decides the answer. A function not named here, or a call that its
// branch does not settle, reaches `fallback` at the end.
Json MoodleTeaching::handle(const MoodleFake::Call &call, const MoodleFake::User &user,
                            const MoodleFake::Handler &fallback)
{
    // The function name is tested first, so "forumid" is demanded only from calls that start a
    // discussion. A discussion in a forum that is not the teacher side's goes on to `fallback`.
    if (call.function == "mod_forum_add_discussion" && teacherForum(requireInteger(call, "forumid")))
        return addDiscussion(call, user);
    if (call.function == "mod_forum_add_discussion_post") {
        // An empty result means the post does not belong to a teacher forum. The call then passes
        // the remaining tests and ends at `fallback`.
        if (std::optional<Json> reply = addReply(call, user))
            return *reply;
    }
    if (call.function == "core_enrol_get_enrolled_users")
        return enrolledUsers(call, user, fallback);
    if (call.function == "mod_assign_get_assignments")
        return assignments(call, user, fallback);
    if (call.function == "mod_quiz_get_quizzes_by_courses")
        return quizzes(call, user, fallback);
    if (call.function == "mod_forum_get_forums_by_courses")
        return teacherForums(call, user, fallback);
    if (call.function == "core_course_get_contents") {
        const std::string course = std::to_string(requireInteger(call, "courseid"));
        if (m_data.at("contents").contains(course)) {
            // A course listed under "contents" needs an entry under "enrolments" as well, because
            // at() throws for a missing key.
            const Json &members = m_data.at("enrolments").at(course);
            // Enrolment is what counts here, not teaches(), so students of the course can read the
            // same contents.
            const bool enrolled = std::any_of(members.begin(), members.end(),
                                              [&user](const Json &entry) { return member(entry, "id") == user.id; });
            if (!enrolled)
                throw MoodleFake::Exception{"require_login_exception", "requireloginerror",
                                            "Course or activity not accessible. (Not enrolled)"};
            return withSite(m_data.at("contents").at(course));
        }
        // A course the teacher teaches without contents of this side: the site's own.
        if (teaches(user, requireInteger(call, "courseid")))
            return m_moodle.storedContents(requireInteger(call, "courseid"));
    }
    return fallback(call, user);
}

// Both conditions are needed: the login has to be the fixture's teacher and the course one of
// those listed as "taught". A student enrolled in a taught course therefore gets false.
bool MoodleTeaching::teaches(const MoodleFake::User &user, std::int64_t courseId) const
{
    return user.login == m_teacher && m_taught.count(courseId) != 0;
}

// The result is worked out from the current day on each call, so fixture dates move along with the
// calendar. With now = 1757000000, midnight is 1756933200, and moment(1, "23:59") gives 1756933200
// + 86400 + 86340 = 1757105940. A negative day lies in the past.
std::int64_t MoodleTeaching::moment(std::int64_t day, const std::string &time)
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // The integer division drops the part of the day already gone. Without the offset the day
    // would change at 03:00 Moscow time instead of midnight.
    const std::int64_t midnight = (now + kMoscowOffset) / 86400 * 86400 - kMoscowOffset;
    int hours = 0, minutes = 0;
    // Whatever cannot be read keeps its zero, so a text without a number means 00:00.
    std::sscanf(time.c_str(), "%d:%d", &hours, &minutes);
    return midnight + day * 86400 + hours * 3600 + minutes * 60;
}

Json MoodleTeaching::withSite(const Json &value) const
{
    // Working on the serialized text replaces the placeholder in strings at any depth in one pass.
    // The address goes into raw JSON, so it must not contain quotes or backslashes, which would
    // need escaping.
    std::string text = value.dump();
    const std::string site = m_moodle.siteUrl();
    // The search resumes behind the inserted address, so the replacement itself is never scanned
    // again. The 6 below is the length of "{site}".
    for (std::size_t at = text.find("{site}"); at != std::string::npos; at = text.find("{site}", at + site.size()))
        text.replace(at, 6, site);
    return Json::parse(text);
}

Json MoodleTeaching::usersCourses(const MoodleFake::Call &call, const MoodleFake::User &user) const
{
    // Even the teacher is refused when asking for somebody else's courses.
    if (requireInteger(call, "userid") != user.id)
        throw noPermission("View courses of other users");
    Json list = Json::array();
    // Any other account asking about itself gets an empty list, not an error.
    if (user.login != m_teacher)
        return list;
    // Each course is copied, so m_data keeps "startdate_day" and the next call can compute the
    // date afresh.
    for (Json course : m_data.at("courses")) {
        course["startdate"] = moment(course.at("startdate_day").get<std::int64_t>(), "00:00");
        course.erase("startdate_day");
        list.push_back(std::move(course));
    }
    return list;
}

Json MoodleTeaching::enrolledUsers(const MoodleFake::Call &call, const MoodleFake::User &user,
                                   const MoodleFake::Handler &fallback) const
{
    const std::int64_t courseId = requireInteger(call, "courseid");
    const std::string course = std::to_string(courseId);
    const std::map<std::string, std::string> asked = options(call);
    // A course without groups gets an empty array. Asking for a particular group in it then leaves
    // nobody in the list.
    Json groups = m_data.at("groups").contains(course) ? m_data.at("groups").at(course) : Json::array();
    // The groups of one user in the shape the answer needs, without the member ids. It serves
    // twice: for each participant's "groups" and for the filter by "groupid".
    const auto groupsOf = [&groups](std::int64_t userId) {
        Json own = Json::array();
        for (const Json &group : groups) {
            const Json &members = group.at("members");
            // The id is wrapped as Json to be compared with the array's elements, which compare
            // numbers by value.
            if (std::find(members.begin(), members.end(), Json(userId)) != members.end())
                own.push_back(Json{{"id", group.at("id")}, {"name", group.at("name")}, {"description", ""},
                                   {"descriptionformat", 1}});
        }
        return own;
    };
    // Courses of the student side keep that side's answer as it is.
    if (!m_data.at("enrolments").contains(course))
        return fallback(call, user);
    Json list = Json::array();
    {
        // Joins the enrolments with the people by id. The result follows the order of the
        // enrolments, and an enrolled id that has no person entry is left out.
        for (const Json &member : m_data.at("enrolments").at(course)) {
            const std::int64_t id = member.at("id").get<std::int64_t>();
            for (const Json &person : m_data.at("users")) {
                if (person.at("id").get<std::int64_t>() != id)
                    continue;
                Json roles = Json::array();
                // The role's short name selects the number: "student" gives 5, and any other role
                // gives 3.
                for (const Json &role : member.at("roles"))
                    roles.push_back(Json{{"roleid", role == "student" ? 5 : 3}, {"name", ""}, {"shortname", role},
                                         {"sortorder", 0}});
                list.push_back(Json{{"id", id},
                                    {"fullname", person.at("fullname")},
                                    {"profileimageurl", person.at("profileimageurl")},
                                    {"groups", groupsOf(id)},
                                    {"roles", roles}});
            }
        }
        list = withSite(list);
    }
    // The options: a group's members only, sorted by a field, then one page.
    if (const auto group = asked.find("groupid"); group != asked.end()) {
        const std::optional<std::int64_t> groupId = integerParam(group->second);
        if (!groupId)
            throw MoodleFake::invalidParameter();
        // A group id of zero or less does not filter, and needs no right to see the groups.
        if (*groupId > 0) {
            if (!teaches(user, courseId))
                throw noPermission("Access all groups");
            Json kept = Json::array();
            for (const Json &entry : list)
                for (const Json &own : groupsOf(member(entry, "id")))
                    if (member(own, "id") == *groupId) {
                        kept.push_back(entry);
                        // One match is enough. Leaving the loop keeps a participant from being
                        // added twice.
                        break;
                    }
            list = kept;
        }
    }
    // Any other "sortby" value leaves the enrolment order as it is.
    if (const auto sort = asked.find("sortby"); sort != asked.end() && sort->second == "id")
        std::stable_sort(list.begin(), list.end(),
                         [](const Json &a, const Json &b) { return member(a, "id") < member(b, "id"); });
    // Text that is not a number becomes -1, so the check below refuses it together with real
    // negative values. An option that was not sent counts as 0.
    const std::int64_t from = asked.count("limitfrom") ? integerParam(asked.at("limitfrom")).value_or(-1) : 0;
    const std::int64_t number = asked.count("limitnumber") ? integerParam(asked.at("limitnumber")).value_or(-1) : 0;
    if (from < 0 || number < 0)
        throw MoodleFake::invalidParameter();
    Json page = Json::array();
    // A "limitnumber" of 0 means no limit. With 25 participants, from = 20 and number = 10 give
    // entries 20 to 24, and a start past the end gives an empty page.
    for (std::int64_t i = from; i < std::int64_t(list.size()) && (number == 0 || i < from + number); ++i)
        page.push_back(list[std::size_t(i)]);
    return page;
}

Json MoodleTeaching::assignments(const MoodleFake::Call &call, const MoodleFake::User &user,
                                 const MoodleFake::Handler &fallback) const
{
    const std::vector<std::string> capabilities = listed(call, "capabilities");
    const bool grading = std::find(capabilities.begin(), capabilities.end(), "mod/assign:grade") != capabilities.end();
    // The student side answers first, and its answer is the base: its courses are filtered, the
    // teacher's are appended, and its warnings are thinned out. An exception it throws ends the
    // call here.
    Json answer = fallback(call, user);
    Json courses = Json::array();
    // A course is listed only when the caller holds every asked capability in it.
    for (const Json &course : answer.value("courses", Json::array()))
        if (!grading || teaches(user, member(course, "id")))
            courses.push_back(course);
    // Teacher courses are added only when named in "courseids". Without that parameter the loop
    // does not run and the answer holds the student side's courses alone.
    for (const std::string &id : listed(call, "courseids")) {
        const std::optional<std::int64_t> courseId = integerParam(id);
        // An id that is not a number is skipped here, while submissions() refuses the whole call
        // for one.
        if (!courseId || !m_data.at("assignments").contains(id) || !teaches(user, *courseId))
            continue;
        Json list = Json::array();
        for (Json assignment : m_data.at("assignments").at(id)) {
            // The deadline is 23:59 Moscow time on the fixture's relative day. The helper member
            // is removed from the copy so that it does not show in the answer.
            assignment["duedate"] = moment(assignment.at("due_day").get<std::int64_t>(), "23:59");
            assignment.erase("due_day");
            list.push_back(std::move(assignment));
        }
        // Stays null when the course has assignments but no entry under "courses". The names are
        // then sent as empty strings.
        const Json *row = nullptr;
        for (const Json &course : m_data.at("courses"))
            if (member(course, "id") == *courseId)
                row = &course;
        courses.push_back(Json{{"id", *courseId},
                               {"fullname", row ? row->at("fullname") : Json("")},
                               {"shortname", row ? row->at("shortname") : Json("")},
                               {"timemodified", 1757000000},
                               {"assignments", withSite(list)}});
    }
    answer["courses"] = courses;
    // The student side's refusal of a course this teacher is answered for does not stand.
    Json warnings = Json::array();
    for (const Json &warning : answer.value("warnings", Json::array()))
        if (!(warning.value("item", std::string()) == "course" && teaches(user, member(warning, "itemid"))))
            warnings.push_back(warning);
    // Set even when the student side sent no warnings, so the member is always an array.
    answer["warnings"] = warnings;
    return answer;
}

Json MoodleTeaching::submissions(const MoodleFake::Call &call, const MoodleFake::User &user) const
{
    Json assignments = Json::array();
    Json warnings = Json::array();
    for (const std::string &id : listed(call, "assignmentids")) {
        const std::optional<std::int64_t> assignmentId = integerParam(id);
        // One malformed id fails the whole call, including the assignments already collected.
        if (!assignmentId)
            throw MoodleFake::invalidParameter();
        // The request names only assignments, so the course is found by searching all of them.
        // Zero stands for "not found". The keys of "assignments" are course ids written as text,
        // which stoll turns back into numbers.
        std::int64_t course = 0;
        for (const auto &[courseId, list] : m_data.at("assignments").items())
            for (const Json &assignment : list)
                if (member(assignment, "id") == *assignmentId)
                    course = std::stoll(courseId);
        // The site's other assignments belong to courses this teacher does not teach.
        if (course == 0 || !teaches(user, course))
            throw noPermission("Grade assignment");
        Json list = Json::array();
        {
            // setSubmission() may change the submissions during a call. The list is copied under
            // the lock, and the slower text replacement in withSite() works on the copy after the
            // lock is released.
            const std::lock_guard lock(m_mutex);
            if (m_data.at("submissions").contains(id))
                list = m_data.at("submissions").at(id);
        }
        // True both for an assignment without an entry and for one with an empty array. The
        // warning comes in addition to the assignment, which is still listed with no submissions.
        if (list.empty())
            warnings.push_back(Json{{"item", "module"}, {"itemid", *assignmentId}, {"warningcode", "3"},
                                    {"message", "No submissions found"}});
        assignments.push_back(Json{{"assignmentid", *assignmentId}, {"submissions", withSite(list)}});
    }
    return Json{{"assignments", assignments}, {"warnings", warnings}};
}

Json MoodleTeaching::calendarEvents(const MoodleFake::Call &call, const MoodleFake::User &user) const
{
    // A set, so a course asked twice does not matter. With no courses asked it is empty and no
    // event passes the test below.
    std::set<std::int64_t> courses;
    for (const std::string &id : listed(call, "events[courseids]")) {
        const std::optional<std::int64_t> courseId = integerParam(id);
        if (!courseId)
            throw MoodleFake::invalidParameter();
        courses.insert(*courseId);
    }
    const std::int64_t start = requireInteger(call, "options[timestart]", 0);
    const std::int64_t end = requireInteger(call, "options[timeend]", 0);
    const bool ignoreHidden = requireInteger(call, "options[ignorehidden]", 1) != 0;
    Json events = Json::array();
    for (const Json &entry : m_data.at("events")) {
        const std::int64_t course = member(entry, "courseid");
        // Events of a course the user does not teach are left out without an error or a warning.
        if (!courses.count(course) || !teaches(user, course))
            continue;
        if (ignoreHidden && member(entry, "visible") == 0)
            continue;
        const std::int64_t time = moment(member(entry, "day"), entry.at("time").get<std::string>());
        const std::int64_t duration = member(entry, "timeduration");
        // Keeps events that overlap the asked range, both ends included; an end of 0 leaves it
        // open. An event at 1000 lasting 600 passes for a start of 1500, since it ends at 1600,
        // but not for 1700.
        if ((end > 0 && time > end) || time + duration < start)
            continue;
        Json event = entry;
        event.erase("day");
        event.erase("time");
        event["description"] = "";
        event["format"] = 1;
        event["categoryid"] = 0;
        event["repeatid"] = 0;
        event["timestart"] = time;
        event["uuid"] = "";
        event["sequence"] = 1;
        event["timemodified"] = 1757000000;
        events.push_back(std::move(event));
    }
    // Sorted after the loop because the fixture holds only a relative day and a time, and
    // "timestart" exists only once computed. Events at the same moment keep their fixture order.
    std::stable_sort(events.begin(), events.end(),
                     [](const Json &a, const Json &b) { return member(a, "timestart") < member(b, "timestart"); });
    return Json{{"events", events}, {"warnings", Json::array()}};
}

Json MoodleTeaching::courseGroups(const MoodleFake::Call &call, const MoodleFake::User &user) const
{
    const std::int64_t courseId = requireInteger(call, "courseid");
    if (!teaches(user, courseId))
        throw noPermission("View all groups");
    Json list = Json::array();
    const std::string course = std::to_string(courseId);
    if (m_data.at("groups").contains(course))
        for (Json group : m_data.at("groups").at(course)) {
            // The member ids are used inside this class to match users with groups. They are
            // removed from the copy and do not reach the caller.
            group.erase("members");
            list.push_back(std::move(group));
        }
    return list;
}

Json MoodleTeaching::quizzes(const MoodleFake::Call &call, const MoodleFake::User &user,
                             const MoodleFake::Handler &fallback) const
{
    // As in assignments(), the student side's answer is the base. Quizzes form one flat list, so
    // the teacher's are simply appended to it.
    Json answer = fallback(call, user);
    Json list = answer.value("quizzes", Json::array());
    for (const std::string &id : listed(call, "courseids")) {
        const std::optional<std::int64_t> courseId = integerParam(id);
        if (!courseId || !m_data.at("quizzes").contains(id) || !teaches(user, *courseId))
            continue;
        for (Json quiz : m_data.at("quizzes").at(id)) {
            // Quizzes close at 21:00 Moscow time on their relative day, counted from today on each
            // call.
            quiz["timeclose"] = moment(quiz.at("close_day").get<std::int64_t>(), "21:00");
            quiz.erase("close_day");
            list.push_back(std::move(quiz));
        }
    }
    answer["quizzes"] = withSite(list);
    if (!answer.contains("warnings"))
        answer["warnings"] = Json::array();
    return answer;
}

// --- Public configuration ---------------------------------------------------------------------

void MoodleTeaching::setSubmission(std::int64_t assignmentId, std::int64_t submissionId, const Json &members)
{
    // The same lock as in submissions(), so a reader sees the submission either before or after
    // all the members are merged.
    const std::lock_guard lock(m_mutex);
    // An assignment without a "submissions" entry makes at() throw, while an unknown submission id
    // changes nothing. Members are replaced whole: a nested object is overwritten, not merged.
    for (Json &submission : m_data.at("submissions").at(std::to_string(assignmentId)))
        if (member(submission, "id") == submissionId)
            for (const auto &[key, value] : members.items())
                submission[key] = value;
}

void MoodleTeaching::setPublicConfig(const Json &members)
{
    const std::lock_guard lock(m_mutex);
    // For example, {"maintenanceenabled": 1, "supportname": null} sets the first member and
    // removes the second. Removing a member that is not there has no effect, and members not named
    // keep their values.
    for (const auto &[key, value] : members.items()) {
        if (value.is_null())
            m_config.erase(key);
        else
            m_config[key] = value;
    }
}

// The setting lasts until it is called again with false. The configuration itself is kept
// meanwhile.
void MoodleTeaching::failPublicConfig(bool fail)
{
    const std::lock_guard lock(m_mutex);
    m_configFails = fail;
}

// Counts each request that reached the route, including malformed ones and those answered with an
// error.
int MoodleTeaching::publicConfigRequests() const
{
    const std::lock_guard lock(m_mutex);
    return m_configRequests;
}

void MoodleTeaching::publicConfig(const httplib::Request &req, httplib::Response &res)
{
    Json config;
    bool fails = false;
    {
        // Takes one consistent snapshot, so that parsing the request and writing the answer need
        // no lock and cannot mix old and new settings.
        const std::lock_guard lock(m_mutex);
        ++m_configRequests;
        config = m_config;
        fails = m_configFails;
    }
    // The AJAX service reads a JSON list of calls; only the public configuration is
    // served without a session.
    const Json calls = Json::parse(req.body, nullptr, false);
    // Errors travel in the JSON body, as a list with one entry to match the list of calls. No HTTP
    // status is set here.
    const auto error = [&res](const std::string &message, const std::string &code) {
        const Json answer = Json::array({Json{{"error", true},
                                              {"exception", Json{{"message", message},
                                                                 {"errorcode", code},
                                                                 {"link", ""},
                                                                 {"moreinfourl", ""}}}}});
        res.set_content(answer.dump(), "application/json; charset=utf-8");
    };
    // A body that is not valid JSON ends up here too: parsing is told not to throw and gives a
    // discarded value, which is not an array. Exactly one call is accepted, so a batch of two is
    // refused.
    if (!calls.is_array() || calls.size() != 1 || !calls[0].is_object())
        return error("Invalid parameter value detected", "invalidparameter");
    if (calls[0].value("methodname", std::string()) != "tool_mobile_get_public_config")
        return error("Web service is not available (it doesn't exist or might be disabled)", "servicerequireslogin");
    // Tested last, so the forced failure affects only well-formed requests for the public
    // configuration. The others keep their own errors.
    if (fails)
        return error("Error reading from database", "dmlreadexception");
    const Json answer = Json::array({Json{{"error", false}, {"data", config}}});
    res.set_content(answer.dump(), "application/json; charset=utf-8");
}

} // namespace kelmor::sandbox
