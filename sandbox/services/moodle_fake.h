#pragma once

// The fake Moodle site (ЭОС). It checks what the real site checks and answers in the real
// shapes (errors of the web services as JSON in an HTTP 200 body):
// - "/login/token.php": a form with "username", "password" and "service" =
//   "moodle_mobile_app", checked against the university accounts; one token per user
//   until tokens are revoked;
// - "/webservice/rest/server.php": form fields (a body that is not a form is not read,
//   as PHP does), the token, a function that exists, one the service allows, its required
//   parameters; then the function's handler. Only "moodlewsrestformat" = "json" is spoken;
// - "/webservice/upload.php" (multipart, into draft areas) and
//   "/webservice/pluginfile.php/…" (files by path, the demo courses' files among them),
//   both behind the token; user pictures ("/pluginfile.php/<context>/user/icon/…") are
//   public, as on a site without forced login.
// Functions live in a table that tests and later features fill with function(); the site
// information lists the table. Beside the standard ones the site serves the messenger
// (moodle_messaging.h), grades, calendar and course files (moodle_learning_data.cpp),
// people, forums and private files (moodle_people.h), choices and questionnaires
// (moodle_choice_feedback.h), assignments with the students' answers
// (moodle_assignments.h) and pages and books with their intro files
// (moodle_pages_books.cpp). Every REST call is recorded with its form fields in the order
// they were sent.

#include <nlohmann/json.hpp>

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelmor::sandbox {

class FakeService;
class MoodleMessaging;
class MoodlePeople;
class MoodleChoiceFeedback;
class MoodleDrafts;
class MoodleAssignments;
class MoodleTeaching;

class MoodleFake {
public:
    using Json = nlohmann::ordered_json;

    // Thrown by a handler to answer with a Moodle exception.
    struct Exception {
        std::string exception = "moodle_exception";
        std::string errorcode;
        std::string message;
    };
    // invalid_parameter_exception, as the site reports a parameter it refuses.
    static Exception invalidParameter();

    // Form fields in the order they were sent.
    struct Fields {
        std::vector<std::pair<std::string, std::string>> list;
        std::optional<std::string> get(const std::string &name) const;
        bool has(const std::string &name) const { return get(name).has_value(); }
    };

    struct User {
        std::string login;
        std::int64_t id = 0;
        std::string firstname;
        std::string lastname;
        std::string email;
        std::int64_t contextId = 0;
    };

    // One REST call as the site received it.
    struct Call {
        std::string function;
        Fields fields;     // every field, "wstoken" and "wsfunction" included
        std::string login; // the token's user; empty when the token was not accepted
    };

    // A handler gets the call and its user and returns the reply (any JSON value; null is
    // sent as "null"), or throws Exception.
    using Handler = std::function<Json(const Call &call, const User &user)>;

    // An HTTP answer sent as it stands.
    struct Reply {
        int status = 200;
        std::string contentType = "application/json; charset=utf-8";
        std::string body;
        // Calls of the function answered as usual before this reply is sent (REST calls).
        std::size_t after = 0;
        // The connection closes after the first half of the body, as a dropped network does
        // (REST calls).
        bool cutShort = false;
        // The function's handler runs first, its effects kept and its answer dropped, so
        // the call took effect while its reply is this one (REST calls).
        bool afterHandler = false;
    };

    // Calls held until release(); the service's stop releases them too, unanswered.
    class Hold {
    public:
        void release();
        // Calls that have reached the hold so far.
        std::size_t arrived() const { return m_arrived.load(); }

    private:
        friend class MoodleFake;
        FakeService *m_service = nullptr;
        std::atomic<bool> m_released = false;
        std::atomic<std::size_t> m_arrived = 0;
    };

    // Installs the routes and the standard functions on `service`.
    static std::shared_ptr<MoodleFake> install(FakeService &service);

    // Adds or replaces a function of the site, with the parameters it requires.
    void function(const std::string &name, Handler handler, std::vector<std::string> required = {});
    // The handler of a function of the site, empty when the site has none of that name.
    Handler handler(const std::string &name) const;

    // --- Steering ---
    void revokeTokens();
    // The site's service stops (or starts again) allowing the function.
    void disallow(const std::string &function);
    void allow(const std::string &function);
    // The next call of `function` ("" for any call; "/webservice/upload.php" for an upload)
    // after `reply.after` calls answered as usual gets `reply` instead of an answer.
    void planReply(const std::string &function, Reply reply);
    // Object replies of `function` carry these warnings.
    void setWarnings(const std::string &function, Json warnings);
    // Calls of `function` wait at the returned hold until it is released; uploads wait
    // at the hold of "/webservice/upload.php".
    std::shared_ptr<Hold> hold(const std::string &function);
    // Calls of `function` are never answered (until the service stops).
    void holdForever(const std::string &function);
    // The site no longer knows this course classification (an older Moodle).
    void forgetClassification(const std::string &classification);
    // The user's course list becomes `count` generated courses ("Курс 1" …, ids from 10001).
    void setCourseCount(const std::string &login, int count);
    // Serves `bytes` at "/webservice/pluginfile.php<path>".
    void addFile(const std::string &path, std::string bytes, std::string mimeType);
    // The book module's chapters leave its course contents: no chapter page and no inline
    // content remain, other files stay (moodle_pages_books.cpp).
    void dropBookChapters(std::int64_t moduleId);

    // Conversations, messages and contacts (moodle_messaging.h).
    MoodleMessaging &messaging() { return *m_messaging; }
    // --- Steering of grades and files (moodle_learning_data.cpp) ---
    // Grade replies carry the rows of this other Moodle user instead of the caller's own
    // (0: the caller's own again).
    void setForeignGradeRows(std::int64_t userId);
    // The file at `path` is served with only its first `bytes` bytes (a consistent,
    // shorter answer, as when the file changed on the site).
    void shortenFile(const std::string &path, std::size_t bytes);
    // Downloads of the file at `path` send their head and the first half of the body,
    // then wait at the returned hold until it is released (or the service stops).
    // With `bodyFirst` false nothing of the body is sent before the release: the head is
    // the last thing the client hears, so a wait measured from it is exact.
    std::shared_ptr<Hold> holdFile(const std::string &path, bool bodyFirst = true);
    // The `n`-th file download from now on (1 for the next one) sends its head and the
    // first half of its body, then the connection closes, as a dropped network does.
    void dropFileDownload(std::size_t n);
    // Downloads of the file at `path` answer "303 See Other" to `target`: a path under
    // "/webservice/pluginfile.php" (on this site, with the caller's token) or any address
    // as it stands.
    void redirectFile(const std::string &path, const std::string &target);
    // The next download of the file at `path` gets `reply` (its status, content type and
    // body) instead of the file: a login page, a JSON error, a page where a file was due.
    void planFileReply(const std::string &path, Reply reply);
    // An assignment event at `time` (Unix seconds) beside the fixture's, named `name` as
    // it stands; course 0 makes an event of no course, sent without its "course" member.
    void addCalendarEvent(std::int64_t time, const std::string &name, std::int64_t courseId);
    // People, forums and private files (moodle_people.h).
    MoodlePeople &people() { return *m_people; }
    // Choices and questionnaires (moodle_choice_feedback.h).
    MoodleChoiceFeedback &choiceFeedback() { return *m_choiceFeedback; }
    // Draft areas: listings, unused draft ids, odd upload replies (moodle_drafts.h).
    MoodleDrafts &drafts() { return *m_drafts; }
    // Assignments and the students' answers (moodle_assignments.h).
    MoodleAssignments &assignments() { return *m_assignments; }
    // The teacher's courses and the public configuration (moodle_teaching.h).
    MoodleTeaching &teaching() { return *m_teaching; }

    // --- Reading back ---
    std::vector<Call> calls() const;
    std::size_t callCount(const std::string &function) const;
    int tokenRequests() const;
    // The token the site holds for `login`, issuing one when there is none.
    std::string tokenFor(const std::string &login);
    bool isHidden(const std::string &login, std::int64_t courseId) const;
    // The moment the calendar gives an activity ("assign" 6601, "quiz" 9121) counted from
    // today, so that the activity's own date and its event agree; nothing when the
    // calendar has no event of it.
    std::optional<std::int64_t> deadlineOf(const std::string &module, std::int64_t instance) const;
    std::string siteUrl() const;

private:
    friend class MoodleDrafts;
    friend class MoodleAssignments;
    friend class MoodlePeople;
    friend class MoodleTeaching;

    struct Function {
        Handler handler;
        std::vector<std::string> required;
    };
    struct Account {
        User user;
        std::string password; // the university password
        Json courses = Json::array();
        std::set<std::int64_t> hidden;
    };
    struct DraftFile {
        std::string filename;
        std::string filepath;
        std::string bytes;
    };
    struct StoredFile {
        std::string bytes;
        std::string mimeType;
    };

    void installStandardFunctions();
    // The files of one draft area of the user context (moodle_assignments.cpp).
    std::vector<DraftFile> draftAreaFiles(std::int64_t contextId, std::int64_t itemId) const;
    std::shared_ptr<Hold> newHold() const;
    // Grades, calendar events and the demo courses' files (moodle_learning_data.cpp).
    void installLearningData();
    Json gradeItems(const Call &call, const User &user) const;
    Json actionEvents(const Call &call, const User &user) const;
    Json gradeTotal(std::int64_t courseId) const;
    Json actionEvent(const Json &entry, std::int64_t time, const Account &account) const;
    // A demo event's place after the midnight it counts from ("day", "time" of the
    // fixture), and its moment for a request that asks from `from` (0: from today). The
    // events lie in the days after the asked start, so any "now" has deadlines ahead; an
    // added event keeps its own moment ("at").
    static std::int64_t eventOffset(const Json &entry);
    static std::int64_t eventTime(const Json &entry, std::int64_t from);
    bool isEnrolled(const Account &account, std::int64_t courseId) const;
    // A file of the demo data ("fileurl", "filename", "filesize", "mimetype") served at its
    // address with exactly its declared size; at install time.
    void serveDemoFile(const Json &file);
    // Pages and books (moodle_pages_books.cpp).
    void installPagesAndBooks();
    Json modulesByCourses(const Call &call, const User &user, const std::string &list) const;
    std::optional<StoredFile> findFile(const std::string &path) const;
    void sendFile(const std::string &path, const StoredFile &file, httplib::Response &res);
    std::size_t m_fileDropCountdown = 0; // 0: no download is dropped
    std::map<std::string, std::string> m_fileRedirects; // path → target
    std::map<std::string, Reply> m_fileReplies;         // path → the next download's reply
    void handleToken(const httplib::Request &req, httplib::Response &res);
    void handleRest(const httplib::Request &req, httplib::Response &res);
    void handleUpload(const httplib::Request &req, httplib::Response &res);
    void handlePluginFile(const httplib::Request &req, httplib::Response &res);
    void handleUserPicture(const httplib::Request &req, httplib::Response &res);
    std::optional<User> userOfToken(const std::string &token) const;
    Json siteInfo(const User &user) const;
    Json enrolledCourses(const Call &call, const User &user) const;
    Json coursesByField(const Call &call, const User &user) const;
    Json updatePreferences(const Call &call, const User &user);
    Json courseContents(const Call &call, const User &user) const;
    // The course's contents as the site stores them, without an enrolment check.
    Json storedContents(std::int64_t courseId) const;
    Json courseForUser(const Json &course, const Account &account) const;
    std::string replaceSite(std::string text) const;

    FakeService *m_service = nullptr;
    std::shared_ptr<MoodleMessaging> m_messaging;
    std::shared_ptr<MoodlePeople> m_people;
    std::shared_ptr<MoodleChoiceFeedback> m_choiceFeedback;
    std::shared_ptr<MoodleDrafts> m_drafts;
    std::shared_ptr<MoodleAssignments> m_assignments;
    std::shared_ptr<MoodleTeaching> m_teaching;
    mutable std::mutex m_mutex;
    std::map<std::string, Function> m_functions;
    std::set<std::string> m_disallowed;
    std::set<std::string> m_forgottenClassifications;
    std::map<std::string, std::vector<Reply>> m_plannedReplies;
    std::map<std::string, Json> m_warnings;
    std::map<std::string, std::shared_ptr<Hold>> m_holds;
    std::set<std::string> m_heldForever;
    std::map<std::string, Account> m_accounts; // by login
    std::map<std::string, std::string> m_tokens; // token → login
    Json m_contents = Json::object();
    Json m_pagesAndBooks = Json::object(); // "pages" and "books": the activity rows
    std::map<std::string, StoredFile> m_files; // by path after "/webservice/pluginfile.php"
    std::int64_t m_nextDraftItem = 100000001;
    Json m_grades = Json::object();  // course id → grade items of the demo student
    Json m_events = Json::array();   // the demo student's action events, the fixture's by sort time
    std::int64_t m_foreignGradeUser = 0;
    std::map<std::string, std::size_t> m_shortFiles;
    std::map<std::string, std::shared_ptr<Hold>> m_fileHolds;
    std::set<std::string> m_fileHoldsBeforeBody;
    std::vector<Call> m_calls;
    int m_tokenRequests = 0;
};

} // namespace kelmor::sandbox
