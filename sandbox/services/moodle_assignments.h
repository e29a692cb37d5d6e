#pragma once

// The assignments of the fake Moodle site (fixtures/moodle/assignments.json), with one
// answer per student and assignment, answered in the real site's shapes:
// - "mod_assign_get_assignments" (courseids[i]): {"courses", "warnings"}, a warning for each
//   asked course the user is not enrolled in;
// - "mod_assign_get_submission_status" (assignid, userid 0 or the caller): {"lastattempt",
//   "warnings"} with the submission, its enabled plugins (file, online text, comments), the
//   answer files at their "/webservice/pluginfile.php/…" addresses, "canedit" and
//   "cansubmit". A student who has no answer yet gets a new, empty one;
// - "mod_assign_save_submission" (assignmentid, plugindata[files_filemanager],
//   plugindata[onlinetext_editor][text|format|itemid]): the answer's files become the files
//   of the caller's draft area (as many as the assignment allows), the online text the one
//   sent; a bare list of warnings ("couldnotsavesubmission" when the answer is closed or
//   would be empty);
// - "mod_assign_submit_for_grading" (assignmentid, acceptsubmissionstatement): a bare list
//   of warnings ("couldnotsubmitforgrading" without the required statement, for an empty
//   or closed answer);
// - "mod_assign_remove_submission" (userid, assignid): {"status", "warnings"}; the answer's
//   files and text are removed and it is new again;
// - "core_comment_get_comments" on the comment area of a submission (contextlevel
//   "module", instanceid = cmid, component "assignsubmission_comments", itemid = the
//   submission id, area "submission_comments"): {"comments", "count", "perpage",
//   "canpost", "warnings"}.

#include "sandbox/services/moodle_fake.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmor::sandbox {

class MoodleAssignments {
public:
    using Json = MoodleFake::Json;

    struct AnswerFile {
        std::string filepath = "/";
        std::string filename;
        std::string bytes;
        std::string mimeType = "application/octet-stream";
        std::int64_t timemodified = 0;
    };
    struct Answer {
        std::int64_t id = 0;
        std::int64_t attemptnumber = 0;
        std::string status = "new";
        std::int64_t timecreated = 0;
        std::int64_t timemodified = 0;
        std::optional<std::string> onlineText; // HTML; nothing before any text was saved
        std::int64_t textFormat = 1;
        std::vector<AnswerFile> files;
        bool locked = false;
        // The answer of the student's group, not one's own ("teamsubmission" of the status).
        bool team = false;
        std::optional<std::int64_t> extensionDue; // a personal due date granted by the teacher
        Json extraPlugins = Json::array();
        // The teacher's grade and feedback ("feedback" of the status reply); null before
        // the answer was graded.
        Json feedback = nullptr;
    };

    static std::shared_ptr<MoodleAssignments> install(MoodleFake &fake);

    // --- Steering ---
    // The answer's file changes on the site: other bytes of the same size (or `bytes`) and a
    // later time.
    void changeFile(const std::string &login, std::int64_t assignId, const std::string &filename,
                    std::optional<std::string> bytes = std::nullopt);
    // Puts a file into the answer, replacing one of the same path and name.
    void putFile(const std::string &login, std::int64_t assignId, AnswerFile file);
    // The answer's online text and its format (1 = HTML).
    void setOnlineText(const std::string &login, std::int64_t assignId, std::optional<std::string> html,
                       std::int64_t format = 1);
    // A locked answer cannot be changed: saves, submits and removals are warned.
    void lock(const std::string &login, std::int64_t assignId, bool locked = true);
    // The answer graded: `feedback` becomes the status reply's "feedback" and the grading
    // status "graded" (null: not graded).
    void setFeedback(const std::string &login, std::int64_t assignId, Json feedback);
    // The answer's status ("new", "draft", "submitted", "reopened").
    void setStatus(const std::string &login, std::int64_t assignId, const std::string &status);
    // Status replies list `plugin` after the assignment's own plugins.
    void addPlugin(const std::string &login, std::int64_t assignId, Json plugin);
    // The next call of `function` (the save, the submit or the removal) answers with these
    // warnings; with `apply` the change is still made, otherwise nothing changes.
    void warnNext(const std::string &function, Json warnings, bool apply = false);
    // The first status reply read after the next save or removal is changed by `change` (as
    // a site that shows the answer otherwise than it stored it); the write itself goes on as
    // usual.
    void reshapeStatusAfterWrite(std::function<void(Json &)> change);

    // --- Reading back ---
    // The answer as the site holds it (a new one is made by the first status read).
    std::optional<Answer> answer(const std::string &login, std::int64_t assignId) const;

private:
    using Call = MoodleFake::Call;
    using User = MoodleFake::User;

    struct Assignment {
        Json record;
        std::int64_t contextId = 0;
    };
    struct PlannedWarnings {
        Json warnings;
        bool apply = false;
    };

    Json assignments(const Call &call, const User &user) const;
    Json submissionStatus(const Call &call, const User &user);
    Json saveSubmission(const Call &call, const User &user);
    Json submitForGrading(const Call &call, const User &user);
    Json removeSubmission(const Call &call, const User &user);
    Json comments(const Call &call, const User &user);

    // Under the lock: the assignment of an enrolled user, or the site's exception.
    const Assignment &assignmentFor(std::int64_t assignId, const User &user) const;
    // Under the lock: the user's answer, made new when there is none.
    Answer &answerOf(const std::string &login, std::int64_t assignId);
    std::optional<PlannedWarnings> takePlanned(const std::string &function);
    // Arms the next planned reshape of the status for the read after this write.
    void armStatusReshape();
    std::string config(const Assignment &assignment, const std::string &plugin, const std::string &name) const;
    bool canEdit(const Assignment &assignment, const Answer &answer) const;
    Json submissionRecord(const Assignment &assignment, const Answer &answer, const User &user) const;
    std::string filePath(const Assignment &assignment, const Answer &answer, const AnswerFile &file) const;
    // Serves the answer's files at their addresses and forgets the ones it no longer holds.
    void publish(const Assignment &assignment, const Answer &answer, const std::vector<AnswerFile> &before);
    std::int64_t tick();

    MoodleFake *m_fake = nullptr;
    mutable std::mutex m_mutex;
    std::map<std::int64_t, Assignment> m_assignments;
    std::map<std::pair<std::string, std::int64_t>, Answer> m_answers;
    std::map<std::int64_t, Json> m_comments; // submission id → comments
    std::map<std::string, std::vector<PlannedWarnings>> m_planned;
    std::vector<std::function<void(Json &)>> m_afterWrite; // armed one per write
    std::function<void(Json &)> m_armedReshape;
    std::int64_t m_nextSubmission = 88501;
    std::int64_t m_clock = 0;
};

} // namespace kelmor::sandbox
