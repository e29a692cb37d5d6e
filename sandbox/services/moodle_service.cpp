// The university's Moodle site (ЭОС).

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/moodle_assignments.h"
#include "sandbox/services/moodle_attendance.h"
#include "sandbox/services/moodle_choice_feedback.h"
#include "sandbox/services/moodle_drafts.h"
#include "sandbox/services/moodle_fake.h"
#include "sandbox/services/moodle_messaging.h"
#include "sandbox/services/moodle_fields.h"
#include "sandbox/services/moodle_grading.h"
#include "sandbox/services/moodle_people.h"
#include "sandbox/services/moodle_quiz_fake.h"
#include "sandbox/services/moodle_teaching.h"
#include "sandbox/services/services.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>

namespace kelmor::sandbox {

namespace {

using Json = MoodleFake::Json;
using moodle_fields::integerParam;

// The first section of a course without contents of its own, with no module.
Json generalSection(std::int64_t courseId)
{
    // The section id is worked out from the course id, so course 42 gets section 420 and keeps it
    // between calls.
    return Json{{"id", courseId * 10},
                {"name", "Общее"},
                {"visible", 1},
                {"summary", ""},
                {"summaryformat", 1},
                {"section", 0},
                {"hiddenbynumsections", 0},
                {"uservisible", true},
                {"modules", Json::array()}};
}

// A forum's module as "core_course_get_contents" lists it (the demo forums' module context
// is their module id + 10000).
Json forumModule(const Json &forum)
{
    const std::int64_t cmid = forum.at("cmid").get<std::int64_t>();
    // The "{site}" marks stay in the stored JSON; storedContents puts the server's address in
    // their place on each read.
    return Json{{"id", cmid},
                {"url", "{site}/mod/forum/view.php?id=" + std::to_string(cmid)},
                {"name", forum.at("name")},
                {"instance", forum.at("id")},
                {"contextid", cmid + 10000},
                {"visible", 1},
                {"uservisible", true},
                {"visibleoncoursepage", 1},
                {"modicon", "{site}/theme/image.php/boost/forum/1/monologo"},
                {"modname", "forum"},
                {"purpose", "collaboration"},
                {"branded", false},
                {"modplural", "Форумы"},
                {"indent", 0},
                {"onclick", ""},
                {"activitybadge", Json::array()},
                {"customdata", "\"\""},
                {"noviewlink", false},
                {"completion", 0},
                {"downloadcontent", 1},
                {"dates", Json::array()},
                {"groupmode", 0}};
}

// Every forum is a module of its course, as on a real site: a forum that the stored
// contents do not list goes into its course's first section, made ("Общее") for a course
// without stored contents.
void addForumModules(Json &contents, const Json &forums)
{
    for (const Json &forum : forums) {
        const std::int64_t course = forum.at("course").get<std::int64_t>();
        // For a course id that is not stored yet, operator[] inserts a null under its key, and the
        // null test below then fills it. A second forum of the same course finds the section made
        // here and joins it instead of making another.
        Json &sections = contents[std::to_string(course)];
        if (sections.is_null())
            sections = Json::array({generalSection(course)});
        bool listed = false;
        // The modules of all sections are searched, not just those of the first, so a forum the
        // fixture lists under a later section is not added twice.
        for (const Json &section : sections) {
            for (const Json &module : section.at("modules"))
                listed = listed || module.at("id") == forum.at("cmid");
        }
        if (!listed)
            sections[0]["modules"].push_back(forumModule(forum));
    }
}
using moodle_fields::member;
using moodle_fields::requireInteger;

// handleToken gives tokens for this service name and refuses others with "servicenotavailable".
const std::string kService = "moodle_mobile_app";
const std::string kVersion = "2024100700";
// The course id follows this prefix: updatePreferences reads
// "block_myoverview_hidden_course_10001" as course 10001.
const std::string kHiddenCoursePreference = "block_myoverview_hidden_course_";

// PHP's json_encode as Moodle calls it: non-ASCII characters and "/" escaped.
std::string phpJson(const Json &value)
{
    const std::string text = value.dump(-1, ' ', true);
    std::string out;
    out.reserve(text.size());
    // In the dumped text a slash can stand only inside a string, so escaping each one cannot break
    // the JSON: "a/b" becomes "a\/b".
    for (const char c : text) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

// Sets the status to 200 itself; a caller that wants another one must set it after this call.
void replyPhpJson(httplib::Response &res, const Json &value)
{
    res.status = 200;
    res.set_header("Cache-Control", "private, must-revalidate, pre-check=0, post-check=0, max-age=0");
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(phpJson(value), "application/json; charset=utf-8");
}

// The error of a script outside the REST server (token, upload, files), in HTTP 200.
void replyAjaxError(httplib::Response &res, const std::string &message, const std::string &errorcode, int status = 200)
{
    replyPhpJson(res, Json{{"error", message},
                           {"errorcode", errorcode},
                           {"stacktrace", nullptr},
                           {"debuginfo", nullptr},
                           {"reproductionlink", nullptr}});
    // This has to follow replyPhpJson, which sets 200; set earlier, the 404 of handlePluginFile
    // would be lost.
    res.status = status;
}

// The REST server's error body, also in HTTP 200: a client tells a failure by the "exception"
// member. An empty errorcode is left out instead of being sent as an empty string.
void replyException(httplib::Response &res, const MoodleFake::Exception &e)
{
    Json body = Json::object();
    body["exception"] = e.exception;
    if (!e.errorcode.empty())
        body["errorcode"] = e.errorcode;
    body["message"] = e.message;
    replyPhpJson(res, body);
}

// Appends the pairs of a query or form body to the fields, keeping their order and any repeated
// names. For "a=1&b=2" the pieces end at 3 and 7, and start becomes 8, past the size, which ends
// the loop. Empty pieces, as in "a=1&&b=2" or after a closing "&", are skipped.
void parseForm(const std::string &text, MoodleFake::Fields &fields)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        if (!piece.empty()) {
            // A piece without "=" is a name with an empty value: with npos as the length, substr
            // takes the whole piece.
            const std::size_t equals = piece.find('=');
            const std::string name = piece.substr(0, equals);
            const std::string value = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
            // Decoding comes after the split, so an encoded "&" or "=" inside a value does not cut
            // it. The true argument also turns "+" into a space.
            fields.list.emplace_back(httplib::detail::decode_url(name, true), httplib::detail::decode_url(value, true));
        }
        start = end + 1;
    }
}

// GET and POST parameters merged, in the order they were sent. Like PHP, a body is read
// only when it is a form.
MoodleFake::Fields formFields(const httplib::Request &req)
{
    MoodleFake::Fields fields;
    // The query is parsed from the raw target because httplib's own parameters are a multimap
    // sorted by name, which would lose the sending order. Query fields come first, so Fields::get
    // prefers them to body fields of the same name.
    if (const std::size_t question = req.target.find('?'); question != std::string::npos)
        parseForm(req.target.substr(question + 1), fields);
    const std::string type = req.get_header_value("Content-Type");
    // A prefix test, so a type followed by "; charset=UTF-8" still counts as a form.
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0)
        parseForm(req.body, fields);
    // In a multipart body the parts without a file name are ordinary fields; handleUpload takes
    // the others itself.
    for (const auto &[name, part] : req.files) {
        if (part.filename.empty())
            fields.list.emplace_back(name, part.content);
    }
    return fields;
}

// Returns `length` lowercase hex digits. The generator is shared by all callers, so the mutex
// guards each whole draw; concurrent requests would otherwise race on its state.
std::string randomHex(std::size_t length)
{
    static std::mt19937_64 generator{std::random_device{}()};
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += digits[generator() % 16];
    return text;
}

} // namespace

namespace moodle_fields {

// Gives a number only when the whole text is one: "12" gives 12, while a missing or empty text
// gives none, so callers can tell a bad value from 0.
std::optional<std::int64_t> integerParam(const std::optional<std::string> &text)
{
    if (!text || text->empty())
        return std::nullopt;
    try {
        std::size_t used = 0;
        // stoll stops at the first character it cannot use, so "12abc" reads 12 with 2 characters
        // used out of 5, and the length test refuses it.
        const long long value = std::stoll(*text, &used);
        if (used != text->size())
            return std::nullopt;
        return value;
    } catch (const std::exception &) {
        // stoll throws when there are no digits or the number does not fit a long long; both count
        // as no number.
        return std::nullopt;
    }
}

// For parameters without a default: missing, empty and malformed values all end the call with
// "invalidparameter".
std::int64_t requireInteger(const MoodleFake::Call &call, const std::string &name)
{
    const std::optional<std::int64_t> value = integerParam(call.fields.get(name));
    if (!value)
        throw MoodleFake::invalidParameter();
    return *value;
}

// The fallback stands for a missing parameter only. One that was sent but is empty or malformed is
// refused: "limit=" throws instead of giving 0.
std::int64_t requireInteger(const MoodleFake::Call &call, const std::string &name, std::int64_t fallback)
{
    const std::optional<std::string> text = call.fields.get(name);
    if (!text)
        return fallback;
    const std::optional<std::int64_t> value = integerParam(text);
    if (!value)
        throw MoodleFake::invalidParameter();
    return *value;
}

// Reads a JSON member leniently: a missing one, a null, a boolean or a number kept as a string all
// give 0. Callers therefore cannot tell 0 from absent, and enrolledCourses treats an "enddate" of
// 0 as no end.
std::int64_t member(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Percent-encodes a path byte by byte and keeps "/" so that its segments stay apart. A two-byte
// UTF-8 letter such as C3 A9 becomes "%C3%A9".
std::string encodedPath(const std::string &path)
{
    std::string out;
    // The bytes are taken as unsigned because isalnum is undefined for the negative values that
    // non-ASCII bytes have where char is signed.
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += char(c);
        } else {
            // Room for the percent sign, two digits and the closing zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string mimeTypeOf(const std::string &name)
{
    // The size test must come first: for a name shorter than the suffix the subtraction would wrap
    // around. The comparison heeds case, so "A.PDF" falls through to the general type.
    const auto endsWith = [&name](const std::string &suffix) {
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".pdf"))
        return "application/pdf";
    if (endsWith(".docx"))
        return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    if (endsWith(".txt"))
        return "text/plain";
    return "application/octet-stream";
}

} // namespace moodle_fields

MoodleFake::Exception MoodleFake::invalidParameter()
{
    return Exception{"invalid_parameter_exception", "invalidparameter", "Invalid parameter value detected"};
}

// The first field of that name wins when it was sent more than once; none means that it was not
// sent, which differs from an empty value.
std::optional<std::string> MoodleFake::Fields::get(const std::string &name) const
{
    for (const auto &[key, value] : list) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

void MoodleFake::Hold::release()
{
    // The flag is set before the wake, so that a waiting call which checks it again on waking
    // finds it true. The other order could leave the call asleep.
    m_released.store(true);
    if (m_service)
        m_service->wake();
}

// Builds the fake from the fixtures, lets the helpers add their functions, and registers the
// routes last, so no request meets a half-built object. That is also why members are filled here
// without the lock.
std::shared_ptr<MoodleFake> MoodleFake::install(FakeService &service)
{
    auto fake = std::make_shared<MoodleFake>();
    // Set before the rest because siteUrl and newHold work through this pointer.
    fake->m_service = &service;

    const Json accounts = Json::parse(readFixture("ardenta/accounts.json"));
    const Json users = Json::parse(readFixture("moodle/users.json"));
    for (const Json &user : users) {
        Account account;
        account.user = User{user.at("login").get<std::string>(), user.at("id").get<std::int64_t>(),
                            user.at("firstname").get<std::string>(), user.at("lastname").get<std::string>(),
                            user.at("email").get<std::string>(), user.at("contextid").get<std::int64_t>()};
        // The password comes from the accounts fixture. A login that is missing there keeps an
        // empty password, and handleToken refuses such an account.
        for (const Json &university : accounts) {
            if (university.at("login") == account.user.login)
                account.password = university.at("password").get<std::string>();
        }
        const Json &courses = user.at("courses");
        // "courses" is either the list itself or the name of a fixture file under moodle/ that
        // holds it, so users can share one list.
        account.courses = courses.is_string() ? Json::parse(readFixture("moodle/" + courses.get<std::string>())) : courses;
        for (const Json &id : user.at("hidden"))
            account.hidden.insert(id.get<std::int64_t>());
        fake->m_accounts[account.user.login] = account;
    }
    fake->m_contents = Json::parse(readFixture("moodle/course_contents.json"));
    addForumModules(fake->m_contents, Json::parse(readFixture("moodle/forums_and_files.json")).at("forums"));
    // function() replaces an entry of the same name, so the order of these installers decides
    // which handler remains if two of them register one function.
    fake->installStandardFunctions();
    fake->m_messaging = MoodleMessaging::install(*fake);
    fake->installLearningData();
    fake->installPagesAndBooks();
    fake->m_people = MoodlePeople::install(*fake);
    fake->m_choiceFeedback = MoodleChoiceFeedback::install(*fake);
    fake->m_drafts = MoodleDrafts::install(*fake);
    fake->m_assignments = MoodleAssignments::install(*fake);
    // handleRest passes its calls through m_teaching without a null test, so this must be set
    // before the routes exist.
    fake->m_teaching = MoodleTeaching::install(*fake, service);

    installHealthRoute(service);
    // Each route's lambda holds the shared pointer, so the fake lives as long as the service keeps
    // its routes. The fake keeps only a plain pointer back, which avoids an ownership cycle.
    const auto route = [&service, fake](const char *method, const std::string &path, auto member) {
        service.route(method, path, [fake, member](const httplib::Request &req, httplib::Response &res) {
            ((*fake).*member)(req, res);
        });
    };
    route("POST", "/login/token.php", &MoodleFake::handleToken);
    route("GET", "/login/token.php", &MoodleFake::handleToken);
    route("POST", "/webservice/rest/server.php", &MoodleFake::handleRest);
    route("GET", "/webservice/rest/server.php", &MoodleFake::handleRest);
    route("POST", "/webservice/upload.php", &MoodleFake::handleUpload);
    // The group in the pattern is the file's path with its leading slash; handlePluginFile reads
    // it as matches[1].
    route("GET", "/webservice/pluginfile.php(/.*)", &MoodleFake::handlePluginFile);
    route("GET", "/pluginfile.php(/[0-9]+/user/icon/.*)", &MoodleFake::handleUserPicture);
    return fake;
}

void MoodleFake::installStandardFunctions()
{
    function("core_webservice_get_site_info", [this](const Call &, const User &user) { return siteInfo(user); });
    // Because "classification" is listed as required, handleRest refuses a call without it, and
    // enrolledCourses can dereference it untested.
    function(
        "core_course_get_enrolled_courses_by_timeline_classification",
        [this](const Call &call, const User &user) { return enrolledCourses(call, user); }, {"classification"});
    function("core_course_get_courses_by_field",
             [this](const Call &call, const User &user) { return coursesByField(call, user); });
    function("core_user_update_user_preferences",
             [this](const Call &call, const User &user) { return updatePreferences(call, user); });
    function(
        "core_course_get_contents", [this](const Call &call, const User &user) { return courseContents(call, user); },
        {"courseid"});
}

// Registers a function or replaces the one of that name. The names in `required` are checked by
// handleRest before the handler runs, for presence only: an empty value passes.
void MoodleFake::function(const std::string &name, Handler handler, std::vector<std::string> required)
{
    const std::lock_guard lock(m_mutex);
    m_functions[name] = Function{std::move(handler), std::move(required)};
}

// Returns the handler alone, or an empty one for an unknown name. The required names are not part
// of it, so whoever calls it directly must make sure they were sent.
MoodleFake::Handler MoodleFake::handler(const std::string &name) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_functions.find(name);
    return it == m_functions.end() ? Handler() : it->second.handler;
}

// --- Steering ---------------------------------------------------------------------------

void MoodleFake::revokeTokens()
{
    const std::lock_guard lock(m_mutex);
    m_tokens.clear();
}

// A disallowed function stays registered: a call gets "accessexception" rather than the
// unknown-function error, and siteInfo stops listing it.
void MoodleFake::disallow(const std::string &function)
{
    const std::lock_guard lock(m_mutex);
    m_disallowed.insert(function);
}

void MoodleFake::allow(const std::string &function)
{
    const std::lock_guard lock(m_mutex);
    m_disallowed.erase(function);
}

// Replies for one name are queued and used up in order. An empty name stands for any REST
// function, and "/webservice/upload.php" for the upload script.
void MoodleFake::planReply(const std::string &function, Reply reply)
{
    const std::lock_guard lock(m_mutex);
    m_plannedReplies[function].push_back(std::move(reply));
}

// The warnings stay until they are set again, and replace the handler's own in replies that are
// JSON objects.
void MoodleFake::setWarnings(const std::string &function, Json warnings)
{
    const std::lock_guard lock(m_mutex);
    m_warnings[function] = std::move(warnings);
}

std::shared_ptr<MoodleFake::Hold> MoodleFake::newHold() const
{
    auto hold = std::make_shared<Hold>();
    hold->m_service = m_service;
    return hold;
}

// A new hold takes the place of an earlier one in the map, but calls already waiting keep their
// own pointer to the old one. A released hold stays in the map and lets later calls straight
// through.
std::shared_ptr<MoodleFake::Hold> MoodleFake::hold(const std::string &function)
{
    auto hold = newHold();
    const std::lock_guard lock(m_mutex);
    m_holds[function] = hold;
    return hold;
}

// Nothing releases such calls; they end without a reply when the service cancels its waits.
void MoodleFake::holdForever(const std::string &function)
{
    const std::lock_guard lock(m_mutex);
    m_heldForever.insert(function);
}

// enrolledCourses then refuses this classification as an invalid parameter, just as it does one it
// does not know.
void MoodleFake::forgetClassification(const std::string &classification)
{
    const std::lock_guard lock(m_mutex);
    m_forgottenClassifications.insert(classification);
}

// Replaces the login's courses by `count` made-up ones and clears its hidden set; a count of 3
// gives the ids 10001 to 10003, and 0 an empty list. The login must have an account, as at()
// throws otherwise.
void MoodleFake::setCourseCount(const std::string &login, int count)
{
    const std::lock_guard lock(m_mutex);
    Account &account = m_accounts.at(login);
    account.courses = Json::array();
    account.hidden.clear();
    for (int i = 1; i <= count; ++i) {
        const std::string number = std::to_string(i);
        // An end date of 0 means no end to enrolledCourses, so these courses do not fall under
        // "past".
        account.courses.push_back(Json{{"id", 10000 + i},
                                       {"fullname", "Курс " + number},
                                       {"shortname", "C" + number},
                                       {"idnumber", ""},
                                       {"summary", ""},
                                       {"summaryformat", 1},
                                       {"startdate", 1725138000},
                                       {"enddate", 0},
                                       {"visible", true},
                                       {"showactivitydates", true},
                                       {"showcompletionconditions", true},
                                       {"fullnamedisplay", "Курс " + number},
                                       {"hasprogress", false},
                                       {"isfavourite", false},
                                       {"hidden", false},
                                       {"showshortname", false},
                                       {"coursecategory", "Курсы"},
                                       {"contacts", Json::array()}});
    }
}

// Stores the file under its path and overwrites one already there, unlike handleUpload, which
// reports the clash.
void MoodleFake::addFile(const std::string &path, std::string bytes, std::string mimeType)
{
    const std::lock_guard lock(m_mutex);
    m_files[path] = StoredFile{std::move(bytes), std::move(mimeType)};
}

// --- Reading back -----------------------------------------------------------------------

std::vector<MoodleFake::Call> MoodleFake::calls() const
{
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

// Counts REST calls by their arrival, so refused, held and planned ones are included. Token,
// upload and file requests are not among them.
std::size_t MoodleFake::callCount(const std::string &function) const
{
    const std::lock_guard lock(m_mutex);
    return std::size_t(std::count_if(m_calls.begin(), m_calls.end(),
                                     [&function](const Call &call) { return call.function == function; }));
}

int MoodleFake::tokenRequests() const
{
    const std::lock_guard lock(m_mutex);
    return m_tokenRequests;
}

// Gives the login's present token or makes one, so repeated logins share a token until
// revokeTokens. The map is keyed by token, hence the search by owner. The login is not checked
// here; callers must pass one that has an account, since userOfToken looks it up with at().
std::string MoodleFake::tokenFor(const std::string &login)
{
    const std::lock_guard lock(m_mutex);
    for (const auto &[token, owner] : m_tokens) {
        if (owner == login)
            return token;
    }
    const std::string token = randomHex(32);
    m_tokens[token] = login;
    return token;
}

// An unknown login gives false, the same as a course that is not hidden.
bool MoodleFake::isHidden(const std::string &login, std::int64_t courseId) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_accounts.find(login);
    return it != m_accounts.end() && it->second.hidden.count(courseId) != 0;
}

std::string MoodleFake::siteUrl() const
{
    return m_service->baseUrl();
}

// An empty or unknown token gives no user. handleRest relies on this when it passes an empty
// string for a missing token.
std::optional<MoodleFake::User> MoodleFake::userOfToken(const std::string &token) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_tokens.find(token);
    if (token.empty() || it == m_tokens.end())
        return std::nullopt;
    return m_accounts.at(it->second).user;
}

std::string MoodleFake::replaceSite(std::string text) const
{
    const std::string site = siteUrl();
    // 6 is the length of "{site}". The search goes on after the inserted address, so that text is
    // not scanned again and the loop ends.
    for (std::size_t at = text.find("{site}"); at != std::string::npos; at = text.find("{site}", at + site.size()))
        text.replace(at, 6, site);
    return text;
}

// --- Endpoints --------------------------------------------------------------------------

void MoodleFake::handleToken(const httplib::Request &req, httplib::Response &res)
{
    const Fields fields = formFields(req);
    {
        const std::lock_guard lock(m_mutex);
        ++m_tokenRequests;
    }
    if (fields.get("appsitecheck") == "1")
        return replyPhpJson(res, Json{{"appsitecheck", "ok"}});
    // The first missing name in this order is the one reported. After the loop all three are
    // present, so they can be dereferenced below.
    for (const char *name : {"username", "password", "service"}) {
        if (!fields.has(name))
            return replyAjaxError(res, std::string("A required parameter (") + name + ") was missing", "missingparam");
    }
    if (*fields.get("service") != kService)
        return replyAjaxError(res, "Web service is not available (it doesn't exist or might be disabled)",
                              "servicenotavailable");
    const std::string login = *fields.get("username");
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_accounts.find(login);
        // The test for an empty stored password keeps an account that has none from being opened
        // with an empty one.
        if (it == m_accounts.end() || it->second.password.empty() || it->second.password != *fields.get("password"))
            return replyAjaxError(res, "Invalid login, please try again", "invalidlogin");
    }
    // tokenFor locks m_mutex itself, so it is called after the block above has let the lock go.
    replyPhpJson(res, Json{{"token", tokenFor(login)}, {"privatetoken", nullptr}});
}

// A call is recorded, then held if asked, then answered with a planned reply if one is due, and
// only then checked and passed to its handler.
void MoodleFake::handleRest(const httplib::Request &req, httplib::Response &res)
{
    Call call;
    call.fields = formFields(req);
    call.function = call.fields.get("wsfunction").value_or(std::string());
    // The user is looked up before any hold, so tokens revoked while the call waits do not affect
    // it.
    const std::optional<User> user = userOfToken(call.fields.get("wstoken").value_or(std::string()));
    if (user)
        call.login = user->login;

    // Everything that steers this call is copied out under one lock. The waits and the handler run
    // without it: handlers lock m_mutex themselves, and a held call must not block the others.
    std::shared_ptr<Hold> held;
    bool forever = false;
    std::optional<Reply> planned;
    std::optional<Function> function;
    bool allowed = false;
    Json warnings;
    {
        const std::lock_guard lock(m_mutex);
        // Recorded before any check, so that calls() also shows those that are refused or never
        // answered.
        m_calls.push_back(call);
        if (const auto it = m_holds.find(call.function); it != m_holds.end())
            held = it->second;
        forever = m_heldForever.count(call.function) != 0;
        // The function's own queue is looked at first, then the one for any function under the
        // empty name. Once the first gives a reply, the second is left untouched.
        for (const std::string &key : {call.function, std::string()}) {
            auto it = m_plannedReplies.find(key);
            if (!planned && it != m_plannedReplies.end() && !it->second.empty()) {
                Reply &next = it->second.front();
                // `after` counts the calls to let by: with 2, two calls go on normally and the
                // third gets the reply. Only the front entry counts down, so the next one's count
                // starts when it reaches the front.
                if (next.after > 0) {
                    --next.after;
                    continue;
                }
                // Copied before the erase, which destroys the entry that `next` refers to.
                planned = next;
                it->second.erase(it->second.begin());
            }
        }
        if (const auto it = m_functions.find(call.function); it != m_functions.end())
            function = it->second;
        allowed = m_disallowed.count(call.function) == 0;
        if (const auto it = m_warnings.find(call.function); it != m_warnings.end())
            warnings = it->second;
    }

    if (forever) {
        m_service->waitUntilCancelled();
        return;
    }
    if (held) {
        // Raised before the wait, so the holder of the Hold can see that a call has arrived while
        // it is still blocked.
        ++held->m_arrived;
        if (!m_service->waitUntil([&held]() { return held->m_released.load(); }))
            return;
    }
    // The handler runs for its effects and its reply is dropped, as when a site did the work but
    // the answer went wrong. It is called directly, without the access and required-parameter
    // checks or m_teaching.
    if (planned && planned->afterHandler && user && function) {
        try {
            (void)function->handler(call, *user);
        } catch (const Exception &) {
            // The call failed on the site; the planned reply still stands for it.
        }
    }
    // A planned reply goes out before the token, function and format checks, so even a call with
    // an unknown token gets it.
    if (planned) {
        res.status = planned->status;
        if (!planned->cutShort) {
            res.set_content(planned->body, planned->contentType.c_str());
            return;
        }
        const std::string half = planned->body.substr(0, planned->body.size() / 2);
        // The full length is announced but only half is written before the provider returns false,
        // which breaks the transfer: a 100-byte body sends 50 bytes under a Content-Length of 100.
        // `half` is captured by value because httplib calls the provider after this method has
        // returned.
        res.set_content_provider(planned->body.size(), planned->contentType.c_str(),
                                 [half](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     if (offset == 0 && !half.empty())
                                         sink.write(half.data(), half.size());
                                     return false;
                                 });
        return;
    }
    // Only JSON is spoken; a request that asks for the default XML gets its refusal in XML.
    const bool json = call.fields.get("moodlewsrestformat").value_or("xml") == "json";
    const auto refuse = [&res, json](const Exception &e) {
        if (json)
            return replyException(res, e);
        res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<EXCEPTION class=\"" + e.exception
                            + "\">\n<ERRORCODE>" + e.errorcode + "</ERRORCODE>\n<MESSAGE>" + e.message
                            + "</MESSAGE>\n</EXCEPTION>\n",
                        "application/xml; charset=utf-8");
    };
    // The order of the refusals decides what a call with several faults is told: token, function,
    // access, required parameters, format. One with a bad token and a missing parameter gets
    // "invalidtoken".
    if (!user)
        return refuse(Exception{"moodle_exception", "invalidtoken", "Invalid token - token not found"});
    if (!function)
        return refuse(Exception{"dml_missing_record_exception", "invalidrecord",
                                "Can't find data record in database table external_functions."});
    if (!allowed)
        return refuse(Exception{"webservice_access_exception", "accessexception", "Access control exception"});
    for (const std::string &name : function->required) {
        if (!call.fields.has(name))
            return refuse(invalidParameter());
    }
    if (!json)
        return refuse(Exception{"invalid_parameter_exception", "invalidparameter",
                                "This site answers web-service calls in JSON only"});
    try {
        // The handler is handed to m_teaching instead of being called here, so that object stands
        // between every normal call and its handler.
        Json reply = m_teaching->handle(call, *user, function->handler);
        // Only an object can take the member; replies that are arrays or null go out unchanged.
        if (reply.is_object() && !warnings.is_null())
            reply["warnings"] = warnings;
        replyPhpJson(res, reply);
    } catch (const Exception &e) {
        refuse(e);
    }
}

// Stores the uploaded files in a draft area and answers with one entry for each, stored or
// refused. The token may come in the query or as a form part.
void MoodleFake::handleUpload(const httplib::Request &req, httplib::Response &res)
{
    const Fields fields = formFields(req);
    const std::optional<std::string> token = fields.get("token");
    if (!token)
        return replyAjaxError(res, "A required parameter (token) was missing", "missingparam");
    const std::optional<User> user = userOfToken(*token);
    if (!user)
        return replyAjaxError(res, "Invalid token - token not found", "invalidtoken");
    std::shared_ptr<Hold> held;
    std::optional<Reply> planned;
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_holds.find("/webservice/upload.php"); it != m_holds.end())
            held = it->second;
        // Only the status, body and content type of the planned reply are used here; its `after`,
        // `afterHandler` and `cutShort` are not read.
        if (auto it = m_plannedReplies.find("/webservice/upload.php"); it != m_plannedReplies.end() && !it->second.empty()) {
            planned = it->second.front();
            it->second.erase(it->second.begin());
        }
    }
    if (held) {
        ++held->m_arrived;
        if (!m_service->waitUntil([&held]() { return held->m_released.load(); }))
            return;
    }
    if (planned) {
        res.status = planned->status;
        return res.set_content(planned->body, planned->contentType.c_str());
    }
    // A refusal ends the upload before a draft number is taken or a file stored.
    if (const std::optional<Json> refusal = m_drafts->takeRefusal())
        return replyPhpJson(res, *refusal);
    // A missing or malformed item id counts as 0, which asks for a new draft area.
    std::int64_t itemId = integerParam(fields.get("itemid")).value_or(0);
    const std::string filepath = fields.get("filepath").value_or("/");
    // One lock covers the numbering, the clash test and the store, so two uploads at once cannot
    // take the same number or both find a path free.
    std::unique_lock lock(m_mutex);
    // The number is taken once per request, so all its files land in the same area.
    if (itemId == 0)
        itemId = m_nextDraftItem++;
    Json results = Json::array();
    for (const auto &[name, part] : req.files) {
        if (part.filename.empty())
            continue;
        // With context 55, item 7, file path "/" and the name a.txt this gives
        // "/55/user/draft/7/a.txt". The parts are joined as they are, so the file path must begin
        // and end with a slash.
        const std::string path = "/" + std::to_string(user->contextId) + "/user/draft/" + std::to_string(itemId) + filepath
                                 + part.filename;
        // A clash concerns this file alone; the others of the request are still stored. It also
        // catches two files of one name in the same request, as the first is already in the map.
        if (m_files.count(path) != 0) {
            results.push_back(Json{{"filename", part.filename},
                                   {"filepath", filepath},
                                   {"errortype", "filenameexist"},
                                   {"error", "There is already a file called " + part.filename}});
            continue;
        }
        m_files[path] = StoredFile{part.content, part.content_type};
        results.push_back(Json{{"component", "user"},
                               {"contextid", user->contextId},
                               {"userid", std::to_string(user->id)},
                               {"filearea", "draft"},
                               {"filename", part.filename},
                               {"filepath", filepath},
                               {"itemid", itemId},
                               {"license", "unknown"},
                               {"author", user->firstname + " " + user->lastname},
                               {"source", "O:8:\"stdClass\":1:{s:6:\"source\";s:0:\"\";}"},
                               {"filesize", part.content.size()}});
    }
    // Released before m_drafts gets the results and before the reply is written; neither needs the
    // file map.
    lock.unlock();
    m_drafts->shapeUploadReply(results);
    replyPhpJson(res, results);
}

// After the token check the order is: a planned reply for the path, then a redirect, then the
// stored file.
void MoodleFake::handlePluginFile(const httplib::Request &req, httplib::Response &res)
{
    const Fields fields = formFields(req);
    const std::optional<std::string> token = fields.get("token");
    if (!token)
        return replyAjaxError(res, "A required parameter (token) was missing", "missingparam");
    if (!userOfToken(*token))
        return replyAjaxError(res, "Invalid token - token not found", "invalidtoken");
    const std::string path = req.matches[1].str();
    std::optional<std::string> redirect;
    std::optional<Reply> planned;
    {
        const std::lock_guard lock(m_mutex);
        if (const auto found = m_fileRedirects.find(path); found != m_fileRedirects.end())
            redirect = found->second;
        // A planned reply is erased as it is taken and serves one request, while a redirect stays
        // in force. With both set, the first request gets the reply and the next one the redirect.
        if (const auto found = m_fileReplies.find(path); found != m_fileReplies.end()) {
            planned = found->second;
            m_fileReplies.erase(found);
        }
    }
    if (planned) {
        res.status = planned->status;
        res.set_content(planned->body, planned->contentType.c_str());
        return;
    }
    if (redirect) {
        // A target beginning with "/" is a path under this same script and gets the caller's
        // token, without which the next request would be refused. Other targets are used as they
        // stand.
        const std::string location = redirect->starts_with("/")
            ? siteUrl() + "/webservice/pluginfile.php" + *redirect + "?token=" + *token
            : *redirect;
        res.status = 303;
        res.set_header("Location", location);
        return;
    }
    const std::optional<StoredFile> file = findFile(path);
    // Token errors go out in HTTP 200 with an error body; a missing file is the case here that
    // carries a 404.
    if (!file)
        return replyAjaxError(res, "Sorry, the requested file could not be found", "filenotfound", 404);
    sendFile(path, *file, res);
}

// --- Standard functions -----------------------------------------------------------------

MoodleFake::Json MoodleFake::siteInfo(const User &user) const
{
    const std::string site = siteUrl();
    Json functions = Json::array();
    {
        const std::lock_guard lock(m_mutex);
        // Disallowed functions are left out, so the list agrees with what handleRest would let
        // this user call.
        for (const auto &[name, function] : m_functions) {
            if (m_disallowed.count(name) == 0)
                functions.push_back(Json{{"name", name}, {"version", kVersion}});
        }
    }
    // The private access key is random in each reply, so two answers for the same user are not
    // equal.
    return Json{{"sitename", "ЭОС Кельморского университета"},
                {"username", user.login},
                {"firstname", user.firstname},
                {"lastname", user.lastname},
                {"fullname", user.firstname + " " + user.lastname},
                {"lang", "ru"},
                {"userid", user.id},
                {"siteurl", site},
                {"userpictureurl", site + "/theme/image.php/boost/core/1/u/f1"},
                {"functions", std::move(functions)},
                {"downloadfiles", 1},
                {"uploadfiles", 1},
                {"release", "4.5 (Build: 20241007)"},
                {"version", kVersion},
                {"mobilecssurl", ""},
                {"advancedfeatures",
                 Json::array({Json{{"name", "usecomments"}, {"value", 1}}, Json{{"name", "usetags"}, {"value", 1}},
                              Json{{"name", "enablenotes"}, {"value", 1}}, Json{{"name", "messaging"}, {"value", 1}},
                              Json{{"name", "enablecompletion"}, {"value", 1}}})},
                {"usercanmanageownfiles", true},
                {"userquota", 104857600},
                {"usermaxuploadfilesize", 52428800},
                {"userhomepage", 1},
                {"userprivateaccesskey", randomHex(32)},
                {"siteid", 1},
                {"sitecalendartype", "gregorian"},
                {"usercalendartype", "gregorian"},
                {"userissiteadmin", false},
                {"theme", "boost"}};
}

// Gives the course as the timeline lists it. enrolledCourses holds m_mutex during this call,
// because `account` refers into m_accounts.
MoodleFake::Json MoodleFake::courseForUser(const Json &course, const Account &account) const
{
    Json out = course;
    out.erase("contacts");
    const std::int64_t id = member(course, "id");
    // The account's hidden set decides, not the fixture's own "hidden" member, so changes made by
    // updatePreferences show at once.
    out["hidden"] = account.hidden.count(id) != 0;
    out["viewurl"] = siteUrl() + "/course/view.php?id=" + std::to_string(id);
    if (!out.contains("courseimage"))
        out["courseimage"] = "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=";
    return out;
}

MoodleFake::Json MoodleFake::enrolledCourses(const Call &call, const User &user) const
{
    // "search" and "customfield" are accepted but have no branch below, so they give an empty list
    // instead of an error.
    static const std::set<std::string> known{"all",        "inprogress", "future", "past", "favourites",
                                             "hidden",     "allincludinghidden", "search", "customfield"};
    const std::string classification = *call.fields.get("classification");
    const std::int64_t offset = requireInteger(call, "offset", 0);
    const std::int64_t limit = requireInteger(call, "limit", 0);
    const std::string sort = call.fields.get("sort").value_or(std::string());
    const std::int64_t now = std::time(nullptr);

    const std::lock_guard lock(m_mutex);
    // Negative values must be refused here: converted to size_t below, an offset of -1 would
    // become a huge index.
    if (known.count(classification) == 0 || m_forgottenClassifications.count(classification) != 0 || offset < 0
        || limit < 0)
        throw invalidParameter();
    const Account &account = m_accounts.at(user.login);
    std::vector<Json> chosen;
    for (const Json &course : account.courses) {
        const std::int64_t id = member(course, "id");
        const bool hidden = account.hidden.count(id) != 0;
        const std::int64_t start = member(course, "startdate");
        const std::int64_t end = member(course, "enddate");
        const bool favourite = course.value("isfavourite", false);
        bool take = false;
        if (classification == "allincludinghidden")
            take = true;
        else if (classification == "hidden")
            take = hidden;
        else if (!hidden) {
            // A hidden course reaches none of these and shows only under "hidden" and
            // "allincludinghidden". A course whose end is exactly now is "past", and one that
            // starts exactly now is already "inprogress".
            if (classification == "all")
                take = true;
            else if (classification == "inprogress")
                take = start <= now && (end == 0 || end > now);
            else if (classification == "past")
                take = end > 0 && end <= now;
            else if (classification == "future")
                take = start > now;
            else if (classification == "favourites")
                take = favourite;
        }
        if (take)
            chosen.push_back(courseForUser(course, account));
    }
    // Only a sort beginning with "id" has an effect; with others the courses keep their stored
    // order. "DESC" is looked for in capitals.
    if (sort.rfind("id", 0) == 0) {
        const bool descending = sort.find("DESC") != std::string::npos;
        std::stable_sort(chosen.begin(), chosen.end(), [descending](const Json &a, const Json &b) {
            return descending ? member(a, "id") > member(b, "id") : member(a, "id") < member(b, "id");
        });
    }
    Json page = Json::array();
    // A limit of 0 means no limit. With 5 courses, offset 3 and limit 3 the page holds the last
    // two.
    for (std::size_t i = std::size_t(offset); i < chosen.size() && (limit == 0 || page.size() < std::size_t(limit)); ++i)
        page.push_back(chosen[i]);
    // The offset moves on by what was really given: 3 plus 2 courses gives 5. An offset past the
    // end gives an empty page and comes back unchanged, which tells the client that there is no
    // more.
    const std::int64_t next = offset + std::int64_t(page.size());
    return Json{{"courses", std::move(page)}, {"nextoffset", next}};
}

// Lists only the account's own courses. "id", "ids" and "shortname" narrow the list; an empty
// field, "idnumber" or "category" gives all of them.
MoodleFake::Json MoodleFake::coursesByField(const Call &call, const User &user) const
{
    const std::string field = call.fields.get("field").value_or(std::string());
    const std::string value = call.fields.get("value").value_or(std::string());
    if (field != "" && field != "id" && field != "ids" && field != "shortname" && field != "idnumber"
        && field != "category")
        throw invalidParameter();
    std::set<std::int64_t> ids;
    if (field == "id" || field == "ids") {
        std::size_t start = 0;
        // "12,15" gives two ids. An empty value or a closing comma yields an empty piece, which is
        // no number, so the call is refused.
        while (start <= value.size()) {
            std::size_t comma = value.find(',', start);
            if (comma == std::string::npos)
                comma = value.size();
            const std::optional<std::int64_t> id = integerParam(value.substr(start, comma - start));
            if (!id)
                throw invalidParameter();
            ids.insert(*id);
            start = comma + 1;
        }
    }
    const std::lock_guard lock(m_mutex);
    const Account &account = m_accounts.at(user.login);
    Json courses = Json::array();
    for (const Json &course : account.courses) {
        const std::int64_t id = member(course, "id");
        // An empty set means that no filter by id was asked for; a search by id cannot end up with
        // one, since an empty value has already thrown.
        if (!ids.empty() && ids.count(id) == 0)
            continue;
        if (field == "shortname" && course.value("shortname", "") != value)
            continue;
        courses.push_back(Json{{"id", id},
                               {"fullname", course.value("fullname", "")},
                               {"displayname", course.value("fullname", "")},
                               {"shortname", course.value("shortname", "")},
                               {"categoryid", 7},
                               {"categoryname", course.value("coursecategory", "")},
                               {"sortorder", 70001},
                               {"summary", course.value("summary", "")},
                               {"summaryformat", 1},
                               {"summaryfiles", Json::array()},
                               {"overviewfiles", Json::array()},
                               {"showactivitydates", true},
                               {"showcompletionconditions", true},
                               {"contacts", course.value("contacts", Json::array())},
                               {"enrollmentmethods", Json::array({"manual"})}});
    }
    return Json{{"courses", std::move(courses)}, {"warnings", Json::array()}};
}

// Shows or hides courses by their preference names. Entries are applied as they are read, so those
// before a malformed one stay in force when the call is refused.
MoodleFake::Json MoodleFake::updatePreferences(const Call &call, const User &user)
{
    const std::lock_guard lock(m_mutex);
    Account &account = m_accounts.at(user.login);
    // The entries are read by index until the first gap: with 0, 1 and 3 sent, the last is not
    // seen.
    for (int i = 0;; ++i) {
        const std::string prefix = "preferences[" + std::to_string(i) + "]";
        const std::optional<std::string> type = call.fields.get(prefix + "[type]");
        if (!type)
            break;
        // Other preferences are passed over without an error and are not stored.
        if (type->rfind(kHiddenCoursePreference, 0) != 0)
            continue;
        const std::optional<std::int64_t> course = integerParam(type->substr(kHiddenCoursePreference.size()));
        if (!course)
            throw invalidParameter();
        // Whether a value was sent decides, not what it is: even "0" hides the course, and an
        // entry without a value shows it again.
        if (call.fields.has(prefix + "[value]"))
            account.hidden.insert(*course);
        else
            account.hidden.erase(*course);
    }
    // The reply is a bare JSON null, so warnings set for this function are not added to it.
    return nullptr;
}

MoodleFake::Json MoodleFake::courseContents(const Call &call, const User &user) const
{
    const std::int64_t courseId = requireInteger(call, "courseid", 0);
    {
        // The lock covers the enrolment check only and ends before storedContents, which takes it
        // again itself.
        const std::lock_guard lock(m_mutex);
        const Account &account = m_accounts.at(user.login);
        const bool enrolled = std::any_of(account.courses.begin(), account.courses.end(),
                                          [courseId](const Json &course) { return member(course, "id") == courseId; });
        if (!enrolled)
            throw Exception{"require_login_exception", "requireloginerror",
                            "Course or activity not accessible. (Not enrolled)"};
    }
    return storedContents(courseId);
}

// Does not check enrolment; courseContents does that before it calls this.
MoodleFake::Json MoodleFake::storedContents(std::int64_t courseId) const
{
    Json contents;
    {
        // The contents are copied under the lock, so the slower dump and parse below run without
        // it.
        const std::lock_guard lock(m_mutex);
        const auto it = m_contents.find(std::to_string(courseId));
        if (it != m_contents.end())
            contents = *it;
    }
    // Replacing in the dumped text reaches every nested string in one pass, without walking the
    // sections and modules. The stored copy keeps its marks.
    if (!contents.is_null())
        return Json::parse(replaceSite(contents.dump()));
    // A course without stored contents still gets one empty section, as a client expects a list
    // with a first section.
    return Json::array({generalSection(courseId)});
}

void installMoodleRoutes(FakeService &service)
{
    // This comes first because the installers below add their functions to the finished fake. The
    // local pointer may go at the end, since the routes hold their own.
    const std::shared_ptr<MoodleFake> moodle = MoodleFake::install(service);
    MoodleQuizFake::install(*moodle);
    MoodleAttendance::install(*moodle);
    MoodleGrading::installOnTeachersCourses(*moodle);
}

} // namespace kelmor::sandbox
