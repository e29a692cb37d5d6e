// The fake Moodle's grade book, calendar and the demo courses' files.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/moodle_fake.h"
#include "sandbox/services/moodle_fields.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kelmor::sandbox {

namespace {

using Json = MoodleFake::Json;
using moodle_fields::integerParam;
using moodle_fields::member;
using moodle_fields::requireInteger;

// Marks where a file's key starts: serveDemoFile stores a file under whatever follows this text in
// its address.
const std::string kPluginFile = "/webservice/pluginfile.php";

// Moscow time, as the site shows it: UTC+3 all year.
std::tm moscowTime(std::int64_t epoch)
{
    // The three hours are added first and the sum is then read as UTC, so the fields show Moscow's
    // clock whatever zone the host runs in.
    const std::time_t shifted = std::time_t(epoch + 3 * 3600);
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    return parts;
}

// Shifts into Moscow time, cuts off the part of the day gone by, and shifts back to epoch seconds.
// For 1725526800, noon in Moscow, the shifted value leaves a remainder of 43200, and the result is
// 1725483600. Meant for times from 1970 on, since % truncates toward zero.
std::int64_t moscowMidnight(std::int64_t epoch)
{
    const std::int64_t shifted = epoch + 3 * 3600;
    return shifted - shifted % 86400 - 3 * 3600;
}

// "пятница, 1 ноября 2024, 00:00".
std::string russianTime(std::int64_t epoch)
{
    // The order must follow tm_wday, which counts from Sunday as 0; the months follow tm_mon,
    // where January is 0.
    static const char *const days[] = {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"};
    static const char *const months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                         "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
    const std::tm t = moscowTime(epoch);
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", t.tm_hour, t.tm_min);
    return std::string(days[t.tm_wday]) + ", " + std::to_string(t.tm_mday) + " " + months[t.tm_mon] + " "
           + std::to_string(t.tm_year + 1900) + ", " + clock;
}

// Bytes of a file of the demo courses: a plausible head for its kind, then filler, exactly
// `size` bytes long.
std::string demoFileBytes(const std::string &name, std::size_t size)
{
    std::string head;
    // The strict size check means a name that is nothing but the extension gets no special head,
    // just filler.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0)
        head = "%PDF-1.4\n% Kelmor demo file: " + name + "\n";
    else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".docx") == 0)
        head = std::string("PK\x03\x04", 4) + name;
    // A file smaller than its head gets a cut head, so the length still matches the size the
    // course contents announce.
    std::string bytes = head.substr(0, size);
    // Each filler letter depends on its position in the file, not on where the filler starts:
    // after a 30-byte head the first one is 'e' (30 % 26 = 4). The same name and size therefore
    // give the same bytes on every run.
    for (std::size_t i = bytes.size(); i < size; ++i)
        bytes.push_back(char('a' + i % 26));
    return bytes;
}

} // namespace

// Seconds from the anchor day's Moscow midnight to the event. Day 2 at "09:30" gives 172800 +
// 32400 + 1800 = 207000; without "time" the event falls at midnight. Hours need two digits,
// because the minutes are read from the fourth character on.
std::int64_t MoodleFake::eventOffset(const Json &entry)
{
    const std::string time = entry.value("time", "00:00");
    const int hours = std::stoi(time.substr(0, 2));
    const int minutes = std::stoi(time.substr(3, 2));
    return member(entry, "day") * 86400 + hours * 3600 + minutes * 60;
}

// An entry with "at" has a fixed time. Any other moves with the anchor: its offset is added to the
// Moscow midnight of `from`, or of today when `from` is zero or negative. With `from` 1725526800
// and an offset of 207000 the event is at 1725690600.
std::int64_t MoodleFake::eventTime(const Json &entry, std::int64_t from)
{
    if (entry.contains("at"))
        return member(entry, "at");
    const std::int64_t anchor = from > 0 ? from : std::int64_t(std::time(nullptr));
    return moscowMidnight(anchor) + eventOffset(entry);
}

void MoodleFake::installLearningData()
{
    m_grades = Json::parse(readFixture("moodle/grades_sokolova.json"));
    m_events = Json::parse(readFixture("moodle/calendar_sokolova.json"));
    // Sorted by offset, so deadlineOf, which takes the first match, finds the earliest of several
    // fixture events for one activity. Entries with equal offsets keep the fixture's order.
    std::stable_sort(m_events.begin(), m_events.end(),
                     [](const Json &a, const Json &b) { return eventOffset(a) < eventOffset(b); });
    // Walks course, section, module and content; a level without its list counts as empty, so such
    // modules simply add no files.
    for (const auto &[course, sections] : m_contents.items()) {
        for (const Json &section : sections) {
            for (const Json &module : section.value("modules", Json::array())) {
                for (const Json &content : module.value("contents", Json::array()))
                    serveDemoFile(content);
            }
        }
    }
    // Both handlers capture this object by pointer, so it must outlive any call to them.
    function(
        "gradereport_user_get_grade_items", [this](const Call &call, const User &user) { return gradeItems(call, user); },
        {"courseid"});
    function("core_calendar_get_action_events_by_timesort",
             [this](const Call &call, const User &user) { return actionEvents(call, user); });
}

void MoodleFake::serveDemoFile(const Json &file)
{
    const std::string url = file.value("fileurl", "");
    // An address ending in "/webservice/pluginfile.php/12/a%20b.pdf?x=1" is stored as "/12/a
    // b.pdf". Without a query, find gives npos, the computed length runs far past the end, and
    // substr stops at the end of the address. The false passed to decode_url keeps a plus sign as
    // it is.
    const std::size_t at = url.find(kPluginFile);
    if (at == std::string::npos)
        return;
    // The site writes a file's address percent-encoded; the server reads the path decoded.
    const std::string path =
        httplib::detail::decode_url(url.substr(at + kPluginFile.size(), url.find('?') - at - kPluginFile.size()), false);
    // Two contents with the same decoded path share one entry, and the later one replaces the
    // earlier.
    m_files[path] = StoredFile{demoFileBytes(file.value("filename", ""), file.value("filesize", 0)),
                               file.value("mimetype", "application/octet-stream")};
}

// Relative events are resolved against today, as `from` is passed as 0. An activity without an
// event gives nullopt, which is different from a deadline of 0.
std::optional<std::int64_t> MoodleFake::deadlineOf(const std::string &module, std::int64_t instance) const
{
    const std::lock_guard lock(m_mutex);
    for (const Json &entry : m_events) {
        if (entry.value("modulename", "") == module && member(entry, "instance") == instance)
            return eventTime(entry, 0);
    }
    return std::nullopt;
}

// --- Steering ---------------------------------------------------------------------------

void MoodleFake::setForeignGradeRows(std::int64_t userId)
{
    const std::lock_guard lock(m_mutex);
    // From here on gradeItems labels its rows with this user id, whoever asks; 0 goes back to the
    // caller's own id.
    m_foreignGradeUser = userId;
}

void MoodleFake::shortenFile(const std::string &path, std::size_t bytes)
{
    const std::lock_guard lock(m_mutex);
    // sendFile cuts the body before it announces its length, so the client gets a complete but
    // shorter file. A count above the file's size changes nothing.
    m_shortFiles[path] = bytes;
}

std::shared_ptr<MoodleFake::Hold> MoodleFake::holdFile(const std::string &path, bool bodyFirst)
{
    auto hold = newHold();
    const std::lock_guard lock(m_mutex);
    // A new hold on the same path replaces the old one for later downloads; a download already
    // under way keeps its shared pointer to the old hold.
    m_fileHolds[path] = hold;
    // The set lists paths that wait before the first body byte, and a path not in it sends half
    // first. The erase is needed because an earlier hold on this path may have put it there.
    if (bodyFirst)
        m_fileHoldsBeforeBody.erase(path);
    else
        m_fileHoldsBeforeBody.insert(path);
    return hold;
}

void MoodleFake::dropFileDownload(std::size_t n)
{
    const std::lock_guard lock(m_mutex);
    // Counts downloads of all files together: 1 drops the very next one, 3 lets two pass and drops
    // the third, and 0 turns dropping off.
    m_fileDropCountdown = n;
}

void MoodleFake::redirectFile(const std::string &path, const std::string &target)
{
    const std::lock_guard lock(m_mutex);
    m_fileRedirects[path] = target;
}

void MoodleFake::planFileReply(const std::string &path, Reply reply)
{
    const std::lock_guard lock(m_mutex);
    m_fileReplies[path] = std::move(reply);
}

void MoodleFake::addCalendarEvent(std::int64_t time, const std::string &name, std::int64_t courseId)
{
    const std::lock_guard lock(m_mutex);
    // The ids derive from the list's size, which grows with each added event, so added events
    // differ from one another. With five events present the new one gets id 80006, instance 7006
    // and module 54006.
    const std::int64_t n = std::int64_t(m_events.size());
    // Appended without sorting, since actionEvents sorts by time itself. The "at" member keeps the
    // time fixed whatever range is asked for, and a course id of 0 shows the event to every user.
    m_events.push_back(Json{{"id", 80001 + n},
                            {"course", courseId},
                            {"modulename", "assign"},
                            {"instance", 7001 + n},
                            {"cmid", 54001 + n},
                            {"activityname", name},
                            {"name", name},
                            {"eventtype", "due"},
                            {"at", time},
                            {"action", "Добавить ответ на задание"}});
}

// --- Grades -----------------------------------------------------------------------------

bool MoodleFake::isEnrolled(const Account &account, std::int64_t courseId) const
{
    return std::any_of(account.courses.begin(), account.courses.end(),
                       [courseId](const Json &course) { return member(course, "id") == courseId; });
}

// The course total of a course whose grade book holds nothing else yet.
MoodleFake::Json MoodleFake::gradeTotal(std::int64_t courseId) const
{
    // The ids are offsets from the course id, so course 101 gets 40101 and 2101. The raw grade is
    // null rather than 0, which keeps "not graded" apart from a real zero.
    return Json{{"id", 40000 + courseId},
                {"itemname", nullptr},
                {"itemtype", "course"},
                {"itemmodule", nullptr},
                {"iteminstance", 2000 + courseId},
                {"itemnumber", nullptr},
                {"idnumber", ""},
                {"categoryid", nullptr},
                {"outcomeid", nullptr},
                {"scaleid", nullptr},
                {"locked", false},
                {"status", ""},
                {"graderaw", nullptr},
                {"gradedatesubmitted", nullptr},
                {"gradedategraded", nullptr},
                {"gradehiddenbydate", false},
                {"gradeneedsupdate", false},
                {"gradeishidden", false},
                {"gradeislocked", false},
                {"gradeisoverridden", false},
                {"gradeformatted", "-"},
                {"grademin", 0.0},
                {"grademax", 100.0},
                {"rangeformatted", "0&ndash;100"},
                {"percentageformatted", "-"},
                {"feedback", ""},
                {"feedbackformat", 0}};
}

MoodleFake::Json MoodleFake::gradeItems(const Call &call, const User &user) const
{
    const std::int64_t courseId = requireInteger(call, "courseid", 0);
    const std::int64_t userId = requireInteger(call, "userid", 0);
    // The group does not narrow the reply; the value read is not used.
    requireInteger(call, "groupid", 0);
    const std::lock_guard lock(m_mutex);
    // A user id of 0 means the caller; naming one's own id is allowed too, and any other id is
    // refused before the enrolment is looked at.
    if (userId != 0 && userId != user.id)
        throw Exception{"required_capability_exception", "nopermissions",
                        "Sorry, but you do not currently have permissions to do that (View all user grades)."};
    const Account &account = m_accounts.at(user.login);
    if (!isEnrolled(account, courseId))
        throw Exception{"require_login_exception", "requireloginerror", "Course or activity not accessible. (Not enrolled)"};
    Json items = Json::array({gradeTotal(courseId)});
    // One account has a prepared grade book, keyed by course id as text because JSON object keys
    // are strings. Its rows replace the default total instead of joining it, so the fixture must
    // hold the total row itself. Its courses missing from the fixture keep the default.
    if (user.login == "sokolova.av") {
        if (const auto it = m_grades.find(std::to_string(courseId)); it != m_grades.end())
            items = *it;
    }
    // Only the user id and name change for foreign rows; the items stay those of the caller, so a
    // client can tell the mismatch by "userid" alone.
    const std::int64_t rowsOf = m_foreignGradeUser != 0 ? m_foreignGradeUser : user.id;
    const std::string fullname = rowsOf == user.id ? user.firstname + " " + user.lastname : "Другой Студент";
    return Json{{"usergrades", Json::array({Json{{"courseid", courseId},
                                                 {"courseidnumber", ""},
                                                 {"userid", rowsOf},
                                                 {"userfullname", fullname},
                                                 {"useridnumber", ""},
                                                 {"maxdepth", 2},
                                                 {"gradeitems", items}}})},
                {"warnings", Json::array()}};
}

// --- Calendar ---------------------------------------------------------------------------

MoodleFake::Json MoodleFake::actionEvent(const Json &entry, std::int64_t time, const Account &account) const
{
    const std::string site = siteUrl();
    const std::int64_t courseId = member(entry, "course");
    const std::int64_t cmid = member(entry, "cmid");
    const std::string module = entry.value("modulename", "");
    const std::string activity = entry.value("activityname", "");
    const bool quiz = module == "quiz";
    const std::string view = site + "/mod/" + module + "/view.php?id=" + std::to_string(cmid);
    const std::string dayUrl = site + "/calendar/view.php?view=day&time=" + std::to_string(time);
    // Filled from the caller's own course list, so the course shown carries that user's view of
    // it. It stays an empty object when no course matches.
    Json course = Json::object();
    for (const Json &candidate : account.courses) {
        if (member(candidate, "id") == courseId)
            course = courseForUser(candidate, account);
    }
    // "timesort" equals "timestart", the value actionEvents filters and sorts by, while "overdue"
    // compares with the real clock and not with the requested range. A quiz action opens the view
    // page; other modules get the same address with "&action=editsubmission" added.
    Json event{{"id", member(entry, "id")},
                {"name", entry.value("name", activity + (quiz ? ": закрывается" : ": срок сдачи"))},
                {"description", ""},
                {"descriptionformat", 1},
                {"location", ""},
                {"userid", 3102},
                {"component", "mod_" + module},
                {"modulename", module},
                {"activityname", activity},
                {"activitystr", quiz ? "Тест" : "Задание"},
                {"instance", member(entry, "instance")},
                {"eventtype", entry.value("eventtype", "due")},
                {"timestart", time},
                {"timeduration", 0},
                {"timesort", time},
                {"timeusermidnight", moscowMidnight(time)},
                {"visible", 1},
                {"timemodified", 1725526800},
                {"overdue", time < std::int64_t(std::time(nullptr))},
                {"icon",
                 Json{{"key", "monologo"},
                      {"component", module},
                      {"alttext", quiz ? "Тест" : "Задание"},
                      {"iconurl", site + "/theme/image.php/boost/" + module + "/1/monologo"},
                      {"iconclass", ""}}},
                {"course", course},
                {"canedit", false},
                {"candelete", false},
                {"deleteurl", site + "/calendar/delete.php?id=" + std::to_string(member(entry, "id"))},
                {"editurl", site + "/course/mod.php?update=" + std::to_string(cmid)},
                {"viewurl", dayUrl + "#event_" + std::to_string(member(entry, "id"))},
                {"formattedtime", "<span class=\"dimmed_text\"><a href=\"" + dayUrl + "\">" + russianTime(time) + "</a></span>"},
                {"formattedlocation", ""},
                {"isactionevent", true},
                {"iscourseevent", false},
                {"iscategoryevent", false},
                {"groupname", nullptr},
                {"normalisedeventtype", "course"},
                {"normalisedeventtypetext", "Событие курса"},
                {"action",
                 Json{{"name", entry.value("action", "")},
                      {"url", quiz ? view : view + "&action=editsubmission"},
                      {"itemcount", 1},
                      {"actionable", true},
                      {"showitemcount", false}}},
                {"purpose", "assessment"},
                {"url", view}};
    // An event of no course must lack the member altogether instead of showing an empty object.
    if (courseId == 0)
        event.erase("course");
    return event;
}

MoodleFake::Json MoodleFake::actionEvents(const Call &call, const User &user) const
{
    const std::int64_t from = requireInteger(call, "timesortfrom", 0);
    // Without "timesortto" the range is open at the top.
    const std::int64_t to = call.fields.get("timesortto") ? requireInteger(call, "timesortto", 0)
                                                          : std::numeric_limits<std::int64_t>::max();
    // The paging cursor: a client passes the "lastid" of one page to get the next.
    const std::int64_t after = requireInteger(call, "aftereventid", 0);
    const std::int64_t limit = requireInteger(call, "limitnum", 20);
    if (limit < 1 || limit > 50)
        throw Exception{"invalid_parameter_exception", "invalidparameter",
                        "Invalid parameter value detected (Limit must be between 1 and 50 (inclusive))"};
    // Held to the end of the method, because the range below keeps pointers into m_events, and an
    // event added meanwhile could reallocate the list and leave them dangling.
    const std::lock_guard lock(m_mutex);
    const Account &account = m_accounts.at(user.login);
    // The events of the range by sort time; one of no course is the user's own.
    std::vector<std::pair<std::int64_t, const Json *>> inRange;
    for (const Json &entry : m_events) {
        const std::int64_t time = eventTime(entry, from);
        const std::int64_t course = member(entry, "course");
        // Both ends of the range are inclusive, and events of courses the user is not enrolled in
        // are left out before paging, so they take no place within the limit.
        if ((course == 0 || isEnrolled(account, course)) && time >= from && time <= to)
            inRange.emplace_back(time, &entry);
    }
    // Sorting again is needed although the fixture was sorted at load: events with a fixed time
    // stand at the end of the list and may fall between relative ones.
    std::stable_sort(inRange.begin(), inRange.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Json events = Json::array();
    // Skips up to and including the cursor event. With events 1, 2, 3, 4, a cursor of 2 and a
    // limit of 1, the page holds event 3. A cursor that is not in the range skips everything and
    // gives an empty page.
    bool skipping = after != 0;
    for (const auto &[time, entry] : inRange) {
        if (skipping) {
            skipping = member(*entry, "id") != after;
            continue;
        }
        if (std::int64_t(events.size()) == limit)
            break;
        events.push_back(actionEvent(*entry, time, account));
    }
    // Both ids are copied out before the list is moved into the reply; an empty page reports null
    // for each.
    const Json first = events.empty() ? Json(nullptr) : events.front().at("id");
    const Json last = events.empty() ? Json(nullptr) : events.back().at("id");
    return Json{{"events", std::move(events)}, {"firstid", first}, {"lastid", last}};
}

// --- Files ------------------------------------------------------------------------------

void MoodleFake::handleUserPicture(const httplib::Request &req, httplib::Response &res)
{
    const std::string path = req.matches[1].str();
    // A copy of the file, so the lock is free again before sending starts and sendFile can take
    // it.
    const std::optional<StoredFile> file = findFile(path);
    if (!file) {
        res.status = 404;
        res.set_content("Not found", "text/plain");
        return;
    }
    sendFile(path, *file, res);
}

std::optional<MoodleFake::StoredFile> MoodleFake::findFile(const std::string &path) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_files.find(path);
    if (it == m_files.end())
        return std::nullopt;
    return it->second;
}

void MoodleFake::sendFile(const std::string &path, const StoredFile &file, httplib::Response &res)
{
    // A page names the site by its address, known only once the site listens.
    std::string bytes = file.mimeType.starts_with("text/html") ? replaceSite(file.bytes) : file.bytes;
    std::shared_ptr<Hold> held;
    bool dropped = false;
    bool bodyFirst = true;
    {
        // All steering for this download is read in one go and the lock is released before
        // anything is sent, so a held download does not block other calls or the code that
        // releases it.
        const std::lock_guard lock(m_mutex);
        // The countdown stops at 0, so exactly one download is dropped for each setting. It runs
        // before the other checks, so shortened and held files count as well.
        if (m_fileDropCountdown > 0)
            dropped = --m_fileDropCountdown == 0;
        if (const auto it = m_shortFiles.find(path); it != m_shortFiles.end())
            bytes.resize(std::min(bytes.size(), it->second));
        if (const auto it = m_fileHolds.find(path); it != m_fileHolds.end())
            held = it->second;
        bodyFirst = !m_fileHoldsBeforeBody.contains(path);
    }
    res.status = 200;
    // Dropping wins over a hold: the method returns before the hold is used, and its arrival count
    // does not rise.
    if (dropped) {
        const std::string half = bytes.substr(0, bytes.size() / 2);
        // The full length is announced, but half is written and then false ends the transfer, so
        // the client sees the connection close early. For 1000 bytes it gets 500. The status is
        // still 200, so the loss shows in the body alone.
        res.set_content_provider(bytes.size(), file.mimeType.c_str(),
                                 [half](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     if (offset == 0 && !half.empty())
                                         sink.write(half.data(), half.size());
                                     return false;
                                 });
        return;
    }
    if (!held) {
        res.set_content(bytes, file.mimeType.c_str());
        return;
    }
    // The provider runs after this method has returned, so the body must live on the heap, shared
    // with the lambda; the hold is kept alive the same way.
    auto body = std::make_shared<std::string>(std::move(bytes));
    FakeService *service = m_service;
    res.set_content_provider(body->size(), file.mimeType.c_str(),
                             [body, held, service, bodyFirst](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                 // The server calls the provider again with a growing offset until
                                 // the body is complete. For 101 bytes, half is 50: those go out
                                 // first, and the call at offset 50 waits and then sends the
                                 // remaining 51. With bodyFirst off, half is 0 and the first call
                                 // waits at once.
                                 const std::size_t half = bodyFirst ? body->size() / 2 : 0;
                                 if (offset < half)
                                     return sink.write(body->data() + offset, half - offset);
                                 // Counted before the wait, so a test can see that the download
                                 // has reached the hold before releasing it.
                                 ++held->m_arrived;
                                 // When the wait ends without a release, false breaks off the
                                 // transfer instead of sending the rest.
                                 if (!service->waitUntil([&held]() { return held->m_released.load(); }))
                                     return false;
                                 return sink.write(body->data() + offset, body->size() - offset);
                             });
}

} // namespace kelmor::sandbox
