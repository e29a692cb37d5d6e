// The fake Moodle's assignments and their answers.

#include "sandbox/services/moodle_assignments.h"

#include "sandbox/fixtures.h"
#include "sandbox/services/moodle_fields.h"

#include <algorithm>
#include <ctime>
#include <tuple>

namespace kelmor::sandbox {

namespace {

using Json = MoodleFake::Json;
using moodle_fields::encodedPath;
using moodle_fields::integerParam;
using moodle_fields::member;
using moodle_fields::mimeTypeOf;
using moodle_fields::requireInteger;

// The three write functions' names serve both to register them and to look up their planned
// warnings, so a test has to pass warnNext exactly these texts.
const std::string kSave = "mod_assign_save_submission";
const std::string kSubmit = "mod_assign_submit_for_grading";
const std::int64_t kTeamGroup = 4051; // the demo student's project team
const std::string kRemove = "mod_assign_remove_submission";

// A warning of the assignment functions: `detail` is what the site's notices said, the
// message is the function's fixed English text.
Json assignmentWarning(std::int64_t assignId, const std::string &code, const std::string &detail)
{
    static const std::map<std::string, std::string> messages{
        {"couldnotsavesubmission", "Could not save submission."},
        {"couldnotsubmitforgrading", "Could not submit assignment for grading."},
        {"couldnotremovesubmission", "Could not remove submission."}};
    // A code outside the table still gives a complete warning, with the fallback text as its
    // message.
    const auto it = messages.find(code);
    return Json{{"item", detail},
                {"itemid", assignId},
                {"warningcode", code},
                {"message", it == messages.end() ? "Unknown warning type." : it->second}};
}

// `size` bytes standing for a file of the data set.
std::string fillerBytes(const std::string &name, std::size_t size)
{
    // The same name and size give the same bytes on each run. A size below the length of the title
    // line cuts that line. Beyond it, the byte at index i is 'A' + i % 26: for "a.txt" the title
    // takes 29 bytes, so size 31 adds 'D' and 'E'.
    std::string bytes = ("Kelmor assignment file " + name + "\n").substr(0, size);
    while (bytes.size() < size)
        bytes.push_back(char('A' + bytes.size() % 26));
    return bytes;
}

// Decides whether an answer has content. One file is enough, even one of zero bytes. Text counts
// once it holds a character other than a blank, tab or line break, so "<p></p>" is content and "
// \n" is not.
bool isEmpty(const std::vector<MoodleAssignments::AnswerFile> &files, const std::optional<std::string> &text)
{
    if (!files.empty())
        return false;
    if (!text)
        return true;
    return text->find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

// The files of one of the user's draft areas, as "/webservice/upload.php" stored them.
std::vector<MoodleFake::DraftFile> MoodleFake::draftAreaFiles(std::int64_t contextId, std::int64_t itemId) const
{
    // The closing slash matters: without it the prefix for draft area 12 would also match the
    // files of area 123.
    const std::string prefix = "/" + std::to_string(contextId) + "/user/draft/" + std::to_string(itemId) + "/";
    std::vector<DraftFile> files;
    // This takes the fake's own mutex, so a caller must not hold it already; saveSubmission comes
    // here holding the assignments' mutex alone.
    const std::lock_guard lock(m_mutex);
    // Keys with a common prefix stand next to each other in the ordered map, so the walk starts at
    // the first of them and stops at the first key without it.
    for (auto it = m_files.lower_bound(prefix); it != m_files.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        // One character of the prefix is kept so that the path begins with a slash. A key ending
        // in "/9/sub/a.txt" for area 9 gives "/sub/a.txt", split into path "/sub/" and name
        // "a.txt"; a file at the top gets path "/".
        const std::string rest = it->first.substr(prefix.size() - 1);
        const std::size_t slash = rest.rfind('/');
        files.push_back(DraftFile{rest.substr(slash + 1), rest.substr(0, slash + 1), it->second.bytes});
    }
    return files;
}

// Builds the object from the fixture and registers its functions with the fake. The lambdas hold
// `self`, which keeps the object alive as long as they are kept. The way back is the plain pointer
// m_fake, so the fake has to outlive the calls.
std::shared_ptr<MoodleAssignments> MoodleAssignments::install(MoodleFake &fake)
{
    auto self = std::make_shared<MoodleAssignments>();
    self->m_fake = &fake;
    const Json data = Json::parse(readFixture("moodle/assignments.json"));
    for (const Json &entry : data.at("assignments")) {
        Assignment assignment{entry.at("record"), entry.at("contextid").get<std::int64_t>()};
        // The key is read from the record in time: std::move is a mere cast, and the record is
        // emptied when the assignment operator runs, after both sides are evaluated.
        self->m_assignments[member(assignment.record, "id")] = std::move(assignment);
    }
    for (const auto &[login, answers] : data.at("answers").items()) {
        for (const auto &[id, start] : answers.items()) {
            // JSON object keys are text, so the assignment id has to be parsed; a key that is no
            // number makes stoll throw and ends the installation.
            const std::int64_t assignId = std::stoll(id);
            Answer answer;
            answer.id = member(start, "id");
            answer.status = start.at("status").get<std::string>();
            answer.timecreated = member(start, "timecreated");
            answer.timemodified = member(start, "timemodified");
            if (start.contains("onlinetext"))
                answer.onlineText = start.at("onlinetext").get<std::string>();
            if (start.contains("feedback"))
                answer.feedback = start.at("feedback");
            answer.locked = start.value("locked", false);
            answer.team = start.value("team", false);
            if (start.contains("extensionduedate"))
                answer.extensionDue = member(start, "extensionduedate");
            for (const Json &file : start.value("files", Json::array())) {
                const std::string name = file.at("filename").get<std::string>();
                // The fixture gives a file's size but not its content, so the bytes are made up
                // here. These files are placed in the top folder.
                answer.files.push_back(AnswerFile{"/", name, fillerBytes(name, file.at("filesize").get<std::size_t>()),
                                                  file.at("mimetype").get<std::string>(), member(file, "timemodified")});
            }
            // Publishing comes before the move, which would leave `answer` without files. The list
            // of former files is empty as nothing has been stored for this answer yet. at() throws
            // when the fixture has an answer to an assignment it doesn't define, which is why the
            // assignments are loaded first.
            self->publish(self->m_assignments.at(assignId), answer, {});
            self->m_answers[{login, assignId}] = std::move(answer);
        }
    }
    // Comments are keyed by submission id, not by assignment id; comments() looks them up by the
    // request's "itemid".
    for (const auto &[submission, list] : data.at("comments").items())
        self->m_comments[std::stoll(submission)] = list;

    fake.function("mod_assign_get_assignments",
                  [self](const Call &call, const User &user) { return self->assignments(call, user); });
    fake.function(
        "mod_assign_get_submission_status",
        [self](const Call &call, const User &user) { return self->submissionStatus(call, user); }, {"assignid"});
    fake.function(
        kSave, [self](const Call &call, const User &user) { return self->saveSubmission(call, user); },
        {"assignmentid"});
    fake.function(
        kSubmit, [self](const Call &call, const User &user) { return self->submitForGrading(call, user); },
        {"assignmentid", "acceptsubmissionstatement"});
    fake.function(
        kRemove, [self](const Call &call, const User &user) { return self->removeSubmission(call, user); },
        {"userid", "assignid"});
    fake.function(
        "core_comment_get_comments", [self](const Call &call, const User &user) { return self->comments(call, user); },
        {"contextlevel", "instanceid", "component", "itemid"});
    return self;
}

// --- Steering ---------------------------------------------------------------------------

void MoodleAssignments::changeFile(const std::string &login, std::int64_t assignId, const std::string &filename,
                                   std::optional<std::string> bytes)
{
    // Changes a stored file behind the client's back. The file's own time moves forward, while the
    // answer's timemodified and status stay as they were. A name without a match changes no file.
    const std::lock_guard lock(m_mutex);
    Answer &answer = answerOf(login, assignId);
    const std::vector<AnswerFile> before = answer.files;
    for (AnswerFile &file : answer.files) {
        // The folder isn't compared and the loop goes on after a match, so files of the same name
        // in different folders are all changed.
        if (file.filename != filename)
            continue;
        // Without given bytes the content is reversed: "abc" becomes "cba". The size stays the
        // same, so a client that compares sizes alone won't notice the change.
        if (bytes)
            file.bytes = *bytes;
        else
            std::reverse(file.bytes.begin(), file.bytes.end());
        file.timemodified = tick();
    }
    publish(m_assignments.at(assignId), answer, before);
}

// Adds a file or replaces the one with the same folder and name, the pair that determines its
// download path. Neither canEdit nor the assignment's file limit is consulted, and the answer's
// status and timemodified stay unchanged.
void MoodleAssignments::putFile(const std::string &login, std::int64_t assignId, AnswerFile file)
{
    const std::lock_guard lock(m_mutex);
    Answer &answer = answerOf(login, assignId);
    const std::vector<AnswerFile> before = answer.files;
    // Zero asks for the current time; another value is kept, so a test can choose the file's time
    // itself.
    if (file.timemodified == 0)
        file.timemodified = tick();
    const auto same = std::find_if(answer.files.begin(), answer.files.end(), [&file](const AnswerFile &existing) {
        return existing.filepath == file.filepath && existing.filename == file.filename;
    });
    if (same != answer.files.end())
        *same = std::move(file);
    else
        answer.files.push_back(std::move(file));
    publish(m_assignments.at(assignId), answer, before);
}

// Sets the text without asking canEdit and without changing the status. An empty optional takes
// the text away, which the status reply then shows as "". Unlike the file steering, this moves the
// answer's timemodified.
void MoodleAssignments::setOnlineText(const std::string &login, std::int64_t assignId, std::optional<std::string> html,
                                      std::int64_t format)
{
    const std::lock_guard lock(m_mutex);
    Answer &answer = answerOf(login, assignId);
    answer.onlineText = std::move(html);
    answer.textFormat = format;
    answer.timemodified = tick();
}

// Sets the flag that canEdit reads. On a locked answer, saving, submitting and removing return a
// warning instead of throwing, and the status can still be read.
void MoodleAssignments::lock(const std::string &login, std::int64_t assignId, bool locked)
{
    const std::lock_guard lock(m_mutex);
    answerOf(login, assignId).locked = locked;
}

// A JSON object makes submissionStatus report the answer as graded and include this feedback;
// another value, such as null, leaves it ungraded.
void MoodleAssignments::setFeedback(const std::string &login, std::int64_t assignId, Json feedback)
{
    const std::lock_guard lock(m_mutex);
    answerOf(login, assignId).feedback = std::move(feedback);
}

// Takes the status as given, without checking it. The code here compares it with "new",
// "reopened", "draft" and "submitted"; where the assignment uses drafts, "submitted" closes the
// answer to editing.
void MoodleAssignments::setStatus(const std::string &login, std::int64_t assignId, const std::string &status)
{
    const std::lock_guard lock(m_mutex);
    answerOf(login, assignId).status = status;
}

// The entry is sent as it stands, after the built-in plugins and whatever the assignment's
// configuration says.
void MoodleAssignments::addPlugin(const std::string &login, std::int64_t assignId, Json plugin)
{
    const std::lock_guard lock(m_mutex);
    answerOf(login, assignId).extraPlugins.push_back(std::move(plugin));
}

// Queues warnings for a later call of the named write function; the oldest plan goes first, one
// per call. With `apply` false the call returns them and leaves the answer's content alone. With
// `apply` true it does its work and returns them as well, but if one of its own checks refuses the
// call, that check's warning is returned and the plan is used up.
void MoodleAssignments::warnNext(const std::string &function, Json warnings, bool apply)
{
    const std::lock_guard lock(m_mutex);
    m_planned[function].push_back(PlannedWarnings{std::move(warnings), apply});
}

// Queues a change to a status reply. It takes two steps: a save or removal arms the oldest change,
// and the next submissionStatus applies it once. Submitting for grading arms nothing.
void MoodleAssignments::reshapeStatusAfterWrite(std::function<void(Json &)> change)
{
    const std::lock_guard lock(m_mutex);
    m_afterWrite.push_back(std::move(change));
}

// Returns a copy taken under the lock, which later calls can't alter. Unlike answerOf, it creates
// no answer when there is none.
std::optional<MoodleAssignments::Answer> MoodleAssignments::answer(const std::string &login, std::int64_t assignId) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_answers.find({login, assignId});
    if (it == m_answers.end())
        return std::nullopt;
    return it->second;
}

// --- Helpers ----------------------------------------------------------------------------

const MoodleAssignments::Assignment &MoodleAssignments::assignmentFor(std::int64_t assignId, const User &user) const
{
    // Checks first that the assignment exists, then that the user is enrolled in its course, and
    // throws if either fails. The caller holds m_mutex. The returned reference stays valid after
    // that, as the map is filled during installation and not changed later.
    const auto it = m_assignments.find(assignId);
    if (it == m_assignments.end())
        throw MoodleFake::Exception{"dml_missing_record_exception", "invalidrecord",
                                    "Can't find data record in database table assign."};
    bool enrolled = false;
    {
        // The fake's mutex is taken while the caller holds m_mutex. The other functions here use
        // the same order; taking the two the other way round could deadlock.
        const std::lock_guard lock(m_fake->m_mutex);
        enrolled = m_fake->isEnrolled(m_fake->m_accounts.at(user.login), member(it->second.record, "course"));
    }
    if (!enrolled)
        throw MoodleFake::Exception{"require_login_exception", "requireloginerror",
                                    "Course or activity not accessible. (Not enrolled)"};
    return it->second;
}

// Finds the user's answer or creates it on first use, so merely reading the status of an untouched
// assignment gives it a submission id. The caller must hold m_mutex, because the map, the id
// counter and the clock may all change.
MoodleAssignments::Answer &MoodleAssignments::answerOf(const std::string &login, std::int64_t assignId)
{
    auto it = m_answers.find({login, assignId});
    if (it == m_answers.end()) {
        Answer answer;
        answer.id = m_nextSubmission++;
        answer.timecreated = tick();
        answer.timemodified = answer.timecreated;
        it = m_answers.emplace(std::make_pair(login, assignId), std::move(answer)).first;
    }
    return it->second;
}

// Takes the oldest plan out of the function's queue, with m_mutex held by the caller. A used-up
// queue stays in the map as an empty list, hence the second half of the check.
std::optional<MoodleAssignments::PlannedWarnings> MoodleAssignments::takePlanned(const std::string &function)
{
    auto it = m_planned.find(function);
    if (it == m_planned.end() || it->second.empty())
        return std::nullopt;
    PlannedWarnings planned = std::move(it->second.front());
    it->second.erase(it->second.begin());
    return planned;
}

// Moves the oldest queued change into the single armed slot. If a change is armed already, a
// queued one replaces it, and with an empty queue it stays armed. The caller holds m_mutex.
void MoodleAssignments::armStatusReshape()
{
    if (m_afterWrite.empty())
        return;
    m_armedReshape = std::move(m_afterWrite.front());
    m_afterWrite.erase(m_afterWrite.begin());
}

// Looks up one setting of a submission plugin, such as "enabled" of "file". A missing setting
// gives "", which differs from "1", so a plugin without the entry counts as switched off. Values
// must be text in the fixture: value() throws on another type.
std::string MoodleAssignments::config(const Assignment &assignment, const std::string &plugin,
                                      const std::string &name) const
{
    for (const Json &entry : assignment.record.at("configs")) {
        if (entry.value("subtype", "") == "assignsubmission" && entry.value("plugin", "") == plugin
            && entry.value("name", "") == name)
            return entry.value("value", "");
    }
    return {};
}

// The lock closes an answer in either mode. With submissiondrafts at 1, a submitted answer is
// closed too; without drafts, "submitted" is the normal state after a save and the answer can be
// saved again. Due dates and extensions play no part.
bool MoodleAssignments::canEdit(const Assignment &assignment, const Answer &answer) const
{
    const bool drafts = member(assignment.record, "submissiondrafts") == 1;
    return !answer.locked && !(drafts && answer.status == "submitted");
}

// Builds the key under which the fake stores a file. Context 70, answer 12, folder "/" and name
// "a.txt" give "/70/assignsubmission_file/submission_files/12/a.txt". The folder must begin and
// end with a slash, and the answer's id must be set beforehand. The path is not URL-encoded;
// submissionRecord does that for its links.
std::string MoodleAssignments::filePath(const Assignment &assignment, const Answer &answer,
                                        const AnswerFile &file) const
{
    return "/" + std::to_string(assignment.contextId) + "/assignsubmission_file/submission_files/"
           + std::to_string(answer.id) + file.filepath + file.filename;
}

// Brings the fake's downloadable files in line with the answer. `before` must be a copy made ahead
// of the change: its paths are erased first, or a removed file could still be downloaded. Files
// that stay are erased and added again.
void MoodleAssignments::publish(const Assignment &assignment, const Answer &answer,
                                const std::vector<AnswerFile> &before)
{
    {
        const std::lock_guard lock(m_fake->m_mutex);
        for (const AnswerFile &file : before)
            m_fake->m_files.erase(filePath(assignment, answer, file));
    }
    for (const AnswerFile &file : answer.files)
        m_fake->addFile(filePath(assignment, answer, file), file.bytes, file.mimeType);
}

// Gives the time in seconds, but at least one more than the last value, so two changes within a
// second still differ. Three calls during second 1000 give 1000, 1001 and 1002, which means the
// clock can run ahead of real time. The caller holds m_mutex.
std::int64_t MoodleAssignments::tick()
{
    m_clock = std::max<std::int64_t>(std::int64_t(std::time(nullptr)), m_clock + 1);
    return m_clock;
}

// Builds the "submission" part of the status reply. The assignment's configuration decides which
// built-in plugins appear, not the answer's content: an enabled file plugin without files is
// listed with an empty file list. The size is taken from the stored bytes, so it matches what
// publish put up for download.
MoodleAssignments::Json MoodleAssignments::submissionRecord(const Assignment &assignment, const Answer &answer,
                                                             const User &user) const
{
    Json plugins = Json::array();
    if (config(assignment, "file", "enabled") == "1") {
        Json files = Json::array();
        const std::string site = m_fake->siteUrl();
        for (const AnswerFile &file : answer.files) {
            files.push_back(Json{{"filename", file.filename},
                                 {"filepath", file.filepath},
                                 {"filesize", file.bytes.size()},
                                 {"fileurl", site + "/webservice/pluginfile.php" + encodedPath(filePath(assignment, answer, file))},
                                 {"timemodified", file.timemodified},
                                 {"mimetype", file.mimeType},
                                 {"isexternalfile", false}});
        }
        plugins.push_back(Json{{"type", "file"},
                               {"name", "Ответ в виде файла"},
                               {"fileareas", Json::array({Json{{"area", "submission_files"}, {"files", std::move(files)}}})}});
    }
    if (config(assignment, "onlinetext", "enabled") == "1") {
        plugins.push_back(Json{{"type", "onlinetext"},
                               {"name", "Ответ в виде текста"},
                               {"fileareas", Json::array({Json{{"area", "submissions_onlinetext"}, {"files", Json::array()}}})},
                               {"editorfields", Json::array({Json{{"name", "onlinetext"},
                                                                  {"description", "Ответ в виде текста"},
                                                                  {"text", answer.onlineText.value_or("")},
                                                                  {"format", answer.textFormat}}})}});
    }
    if (config(assignment, "comments", "enabled") == "1")
        plugins.push_back(Json{{"type", "comments"}, {"name", "Комментарии к ответу"}});
    for (const Json &plugin : answer.extraPlugins)
        plugins.push_back(plugin);
    return Json{{"id", answer.id},
                {"userid", user.id},
                {"attemptnumber", answer.attemptnumber},
                {"timecreated", answer.timecreated},
                {"timemodified", answer.timemodified},
                {"status", answer.status},
                {"groupid", 0},
                {"assignment", member(assignment.record, "id")},
                {"latest", 1},
                {"plugins", std::move(plugins)},
                {"gradingstatus", "notgraded"}};
}

// --- Functions --------------------------------------------------------------------------

MoodleAssignments::Json MoodleAssignments::assignments(const Call &call, const User &user) const
{
    std::vector<std::int64_t> asked;
    // The list arrives as numbered fields, and reading stops at the first gap: with courseids[0]
    // and courseids[2] sent, the second is ignored.
    for (int i = 0; call.fields.has("courseids[" + std::to_string(i) + "]"); ++i)
        asked.push_back(requireInteger(call, "courseids[" + std::to_string(i) + "]", 0));
    Json courses = Json::array();
    Json warnings = Json::array();
    const std::lock_guard lock(m_mutex);
    // The courses are copied so that the fake's mutex is held just for the copy and is free again
    // when deadlineOf is called below.
    Json enrolled;
    {
        const std::lock_guard fakeLock(m_fake->m_mutex);
        enrolled = m_fake->m_accounts.at(user.login).courses;
    }
    // A request that names no course asks for the user's enrolled courses.
    if (asked.empty()) {
        for (const Json &course : enrolled)
            asked.push_back(member(course, "id"));
    }
    for (const std::int64_t id : asked) {
        const auto course = std::find_if(enrolled.begin(), enrolled.end(),
                                         [id](const Json &candidate) { return member(candidate, "id") == id; });
        // A course the user isn't enrolled in gives a warning rather than an exception, so the
        // other courses in the request are still answered. An unknown course id ends up here too.
        if (course == enrolled.end()) {
            warnings.push_back(Json{{"item", "course"},
                                    {"itemid", id},
                                    {"warningcode", "1"},
                                    {"message", "No access rights in course context"}});
            continue;
        }
        Json list = Json::array();
        for (const auto &[assignId, assignment] : m_assignments) {
            if (member(assignment.record, "course") != id)
                continue;
            // The record is copied because a deadline held by the fake replaces its "duedate"; the
            // stored assignment keeps the fixture's date.
            Json record = assignment.record;
            if (const std::optional<std::int64_t> due = m_fake->deadlineOf("assign", assignId))
                record["duedate"] = *due;
            list.push_back(std::move(record));
        }
        courses.push_back(Json{{"id", id},
                               {"fullname", course->value("fullname", "")},
                               {"shortname", course->value("shortname", "")},
                               {"timemodified", 1725200000},
                               {"assignments", std::move(list)}});
    }
    return Json{{"courses", std::move(courses)}, {"warnings", std::move(warnings)}};
}

MoodleAssignments::Json MoodleAssignments::submissionStatus(const Call &call, const User &user)
{
    const std::int64_t assignId = requireInteger(call, "assignid", 0);
    const std::int64_t userId = requireInteger(call, "userid", 0);
    // Zero stands for the calling user, and the user's own id is accepted as well; asking for
    // somebody else's answer is refused.
    if (userId != 0 && userId != user.id)
        throw MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                    "Sorry, but you do not currently have permissions to do that (View grades)."};
    const std::lock_guard lock(m_mutex);
    const Assignment &assignment = assignmentFor(assignId, user);
    const Answer &answer = answerOf(user.login, assignId);
    const bool editable = canEdit(assignment, answer);
    const bool drafts = member(assignment.record, "submissiondrafts") == 1;
    // Submitting is offered where the assignment uses drafts, the answer is editable and its
    // status is "draft". Without drafts a save submits at once, so "cansubmit" stays false there
    // while "canedit" can be true.
    Json attempt{{"submission", submissionRecord(assignment, answer, user)},
                 {"submissiongroupmemberswhoneedtosubmit", Json::array()},
                 {"submissionsenabled", true},
                 {"locked", answer.locked},
                 {"graded", false},
                 {"canedit", editable},
                 {"caneditowner", editable},
                 {"cansubmit", drafts && editable && answer.status == "draft"},
                 {"extensionduedate", answer.extensionDue ? Json(*answer.extensionDue) : Json(nullptr)},
                 {"timelimit", 0},
                 {"blindmarking", false},
                 {"gradingstatus", "notgraded"},
                 {"usergroups", Json::array()}};
    // For a team answer the same record is sent a second time, as the group's: userid 0 and the
    // group's id. The user's own "submission" stays in the reply with groupid 0.
    if (answer.team) {
        Json team = attempt["submission"];
        team["userid"] = 0;
        team["groupid"] = kTeamGroup;
        attempt["teamsubmission"] = std::move(team);
        attempt["usergroups"] = Json::array({kTeamGroup});
    }
    Json reply{{"lastattempt", std::move(attempt)}, {"warnings", Json::array()}};
    // Overrides the ungraded defaults set above; without an object as feedback, the reply has no
    // "feedback" key at all.
    if (answer.feedback.is_object()) {
        reply["lastattempt"]["graded"] = true;
        reply["lastattempt"]["gradingstatus"] = "graded";
        reply["feedback"] = answer.feedback;
    }
    // This runs last so that the change sees the finished reply and can alter any part of it. It
    // is then cleared, so the following read is normal again. The slot isn't tied to a user or
    // assignment: the first status read after the write gets the change.
    if (m_armedReshape) {
        m_armedReshape(reply);
        m_armedReshape = nullptr;
    }
    return reply;
}

MoodleAssignments::Json MoodleAssignments::saveSubmission(const Call &call, const User &user)
{
    // The parameters are read before the lock is taken and before a plan is used, so a malformed
    // request leaves the answer, the planned warnings and the queued changes untouched.
    const std::int64_t assignId = requireInteger(call, "assignmentid", 0);
    const std::optional<std::string> draftField = call.fields.get("plugindata[files_filemanager]");
    const std::optional<std::string> text = call.fields.get("plugindata[onlinetext_editor][text]");
    const std::int64_t format = requireInteger(call, "plugindata[onlinetext_editor][format]", 1);
    std::optional<std::int64_t> draft;
    // A missing field means the files stay as they are; a field that is present but isn't an
    // integer is an error.
    if (draftField) {
        draft = integerParam(draftField);
        if (!draft)
            throw MoodleFake::invalidParameter();
    }
    const std::lock_guard lock(m_mutex);
    const Assignment &assignment = assignmentFor(assignId, user);
    Answer &answer = answerOf(user.login, assignId);
    // Arming comes before the checks, so a save that is refused below also changes the next status
    // reply.
    armStatusReshape();
    const std::optional<PlannedWarnings> planned = takePlanned(kSave);
    if (planned && !planned->apply)
        return planned->warnings;
    if (!canEdit(assignment, answer))
        return Json::array({assignmentWarning(assignId, "couldnotsavesubmission", "The due date for this assignment has now passed")});

    // The new state is put together in local copies, so a save refused as empty leaves the stored
    // answer as it was.
    std::vector<AnswerFile> files = answer.files;
    // The draft area replaces the whole file list. Files missing from it are dropped, and an area
    // without files empties the list.
    if (draft && config(assignment, "file", "enabled") == "1") {
        const std::int64_t now = tick();
        files.clear();
        for (const MoodleFake::DraftFile &draftFile : m_fake->draftAreaFiles(user.contextId, *draft)) {
            AnswerFile file{draftFile.filepath, draftFile.filename, draftFile.bytes, mimeTypeOf(draftFile.filename), now};
            // A file with the same folder, name and bytes as before keeps its old time; a new or
            // altered one gets `now`. If a.txt is sent again unchanged along with a new b.txt,
            // only b.txt gets a new time.
            for (const AnswerFile &kept : answer.files) {
                if (kept.filepath == file.filepath && kept.filename == file.filename && kept.bytes == file.bytes)
                    file.timemodified = kept.timemodified;
            }
            files.push_back(std::move(file));
        }
        // Sorting comes before the limit so that the files to drop don't depend on the upload
        // order: with a limit of 2, a, b and c lose c. A limit of zero, or one that can't be read
        // as a number, cuts nothing.
        std::sort(files.begin(), files.end(), [](const AnswerFile &a, const AnswerFile &b) {
            return std::tie(a.filepath, a.filename) < std::tie(b.filepath, b.filename);
        });
        if (const std::optional<std::int64_t> most = integerParam(config(assignment, "file", "maxfilesubmissions"));
            most && *most > 0 && files.size() > std::size_t(*most))
            files.resize(std::size_t(*most));
    }
    std::optional<std::string> onlineText = answer.onlineText;
    std::int64_t textFormat = answer.textFormat;
    // Text sent to an assignment without the online text plugin is ignored, and the stored text
    // and format stay.
    if (text && config(assignment, "onlinetext", "enabled") == "1") {
        onlineText = *text;
        textFormat = format;
    }
    // The merged result is checked, not the request: clearing the text passes while files remain,
    // and is refused when there are none.
    if (isEmpty(files, onlineText))
        return Json::array({assignmentWarning(assignId, "couldnotsavesubmission", "Nothing was submitted")});

    // The old list is copied before it is replaced, since publish needs it to erase files that are
    // gone.
    const std::vector<AnswerFile> before = answer.files;
    answer.files = std::move(files);
    answer.onlineText = std::move(onlineText);
    answer.textFormat = textFormat;
    answer.timemodified = tick();
    const bool drafts = member(assignment.record, "submissiondrafts") == 1;
    // Without drafts a save is a submission. With drafts, a new or reopened answer becomes "draft"
    // and an existing draft stays one; a submitted answer has been turned away by canEdit already.
    if (!drafts)
        answer.status = "submitted";
    else if (answer.status == "new" || answer.status == "reopened")
        answer.status = "draft";
    publish(assignment, answer, before);
    // Planned warnings that got this far were queued with `apply` true, so the client sees
    // warnings although the answer was saved.
    return planned ? planned->warnings : Json::array();
}

MoodleAssignments::Json MoodleAssignments::submitForGrading(const Call &call, const User &user)
{
    const std::int64_t assignId = requireInteger(call, "assignmentid", 0);
    const std::string accept = call.fields.get("acceptsubmissionstatement").value_or("");
    // An empty value counts the same as a missing one, namely as not accepted; texts other than
    // the four listed are an error.
    if (accept != "0" && accept != "1" && accept != "true" && accept != "false" && !accept.empty())
        throw MoodleFake::invalidParameter();
    const bool accepted = accept == "1" || accept == "true";
    const std::lock_guard lock(m_mutex);
    const Assignment &assignment = assignmentFor(assignId, user);
    Answer &answer = answerOf(user.login, assignId);
    const std::optional<PlannedWarnings> planned = takePlanned(kSubmit);
    if (planned && !planned->apply)
        return planned->warnings;
    // The first failing check decides the warning: closed answer, then statement not accepted,
    // then nothing to submit. A locked and empty answer is therefore reported as closed.
    if (!canEdit(assignment, answer))
        return Json::array({assignmentWarning(assignId, "couldnotsubmitforgrading", "Submissions closed")});
    if (member(assignment.record, "requiresubmissionstatement") == 1 && !accepted)
        return Json::array({assignmentWarning(assignId, "couldnotsubmitforgrading", "")});
    if (isEmpty(answer.files, answer.onlineText))
        return Json::array({assignmentWarning(assignId, "couldnotsubmitforgrading", "Nothing was submitted")});
    // Where the assignment uses drafts, this status makes canEdit refuse further saves, removals
    // and submissions. The files don't change, so there is nothing to publish.
    answer.status = "submitted";
    answer.timemodified = tick();
    return planned ? planned->warnings : Json::array();
}

MoodleAssignments::Json MoodleAssignments::removeSubmission(const Call &call, const User &user)
{
    const std::int64_t userId = requireInteger(call, "userid", 0);
    const std::int64_t assignId = requireInteger(call, "assignid", 0);
    // The user's own id is required here; zero doesn't stand for the caller as it does in
    // submissionStatus.
    if (userId != user.id)
        throw MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                    "Sorry, but you do not currently have permissions to do that (Edit submission)."};
    const std::lock_guard lock(m_mutex);
    const Assignment &assignment = assignmentFor(assignId, user);
    Answer &answer = answerOf(user.login, assignId);
    armStatusReshape();
    const std::optional<PlannedWarnings> planned = takePlanned(kRemove);
    // The reply is an object with a status, not the bare list of warnings that saving and
    // submitting return.
    if (planned && !planned->apply)
        return Json{{"status", false}, {"warnings", planned->warnings}};
    if (!canEdit(assignment, answer))
        return Json{{"status", false},
                    {"warnings", Json::array({assignmentWarning(assignId, "couldnotremovesubmission", "Submissions closed")})}};
    // The files are copied before the list is cleared; with the new list empty, publish just
    // erases their downloads.
    const std::vector<AnswerFile> before = answer.files;
    answer.files.clear();
    answer.onlineText.reset();
    // The record itself stays, with its id and creation time, so comments keyed by that id can
    // still be found. Attempt number 0 goes back to "new", a higher one to "reopened".
    answer.status = answer.attemptnumber > 0 ? "reopened" : "new";
    answer.timemodified = tick();
    publish(assignment, answer, before);
    const Json warnings = planned ? planned->warnings : Json::array();
    // A plan with `apply` true and at least one warning gives status false even though the content
    // has been removed.
    return Json{{"status", warnings.empty()}, {"warnings", warnings}};
}

MoodleAssignments::Json MoodleAssignments::comments(const Call &call, const User &user)
{
    const std::int64_t cmid = requireInteger(call, "instanceid", 0);
    const std::int64_t itemId = requireInteger(call, "itemid", 0);
    // A missing field compares unequal to the text, so leaving out the context level, the
    // component or the area is refused just like a wrong value.
    if (call.fields.get("contextlevel") != "module" || call.fields.get("component") != "assignsubmission_comments"
        || call.fields.get("area").value_or("") != "submission_comments")
        throw MoodleFake::invalidParameter();
    const std::lock_guard lock(m_mutex);
    // "instanceid" is the course module's id, which differs from the key of the map, so the
    // records are searched for it.
    const auto found = std::find_if(m_assignments.begin(), m_assignments.end(), [cmid](const auto &entry) {
        return member(entry.second.record, "cmid") == cmid;
    });
    if (found == m_assignments.end())
        throw MoodleFake::Exception{"dml_missing_record_exception", "invalidrecord",
                                    "Can't find data record in database table course_modules."};
    // Called for its enrolment check; the returned assignment is already at hand in `found`.
    assignmentFor(found->first, user);
    // The item must be the caller's own submission. A user without an answer gets one here, with a
    // new id to compare against.
    if (answerOf(user.login, found->first).id != itemId)
        throw MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                    "Sorry, but you do not currently have permissions to do that (View comments)."};
    const std::string site = m_fake->siteUrl();
    const std::int64_t course = member(found->second.record, "course");
    Json list = Json::array();
    // A submission without stored comments gives an empty list, not an error.
    if (const auto it = m_comments.find(itemId); it != m_comments.end()) {
        for (const Json &comment : it->second) {
            const std::int64_t author = member(comment, "userid");
            const std::time_t created = member(comment, "timecreated");
            char time[32];
            // UTC is used, so the text doesn't depend on the machine's time zone: 1725200000
            // becomes "01.09.2024 14:13".
            std::strftime(time, sizeof time, "%d.%m.%Y %H:%M", std::gmtime(&created));
            list.push_back(Json{{"id", member(comment, "id")},
                                {"content", comment.value("content", "")},
                                {"format", member(comment, "format")},
                                {"timecreated", created},
                                {"strftimeformat", "%d %B %Y, %H:%M"},
                                {"profileurl", site + "/user/view.php?id=" + std::to_string(author) + "&course="
                                                   + std::to_string(course)},
                                {"fullname", comment.value("fullname", "")},
                                {"time", time},
                                {"avatar", site + "/theme/image.php/boost/core/1/u/f2"},
                                {"userid", author},
                                {"delete", author == user.id}});
        }
    }
    // Counted before the list is moved into the reply, as a moved-from list no longer tells its
    // size.
    const std::size_t count = list.size();
    return Json{{"comments", std::move(list)}, {"count", count}, {"perpage", 15}, {"canpost", true}, {"warnings", Json::array()}};
}

} // namespace kelmor::sandbox
