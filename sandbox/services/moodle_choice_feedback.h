#pragma once

// The choices and questionnaires of the fake Moodle site (fixtures/moodle/choices.json and
// feedbacks.json), answered in the real site's shapes:
// - "mod_choice_get_choices_by_courses" (courseids[i]): {"choices", "warnings"}, a warning
//   for each asked course the user is not enrolled in;
// - "mod_choice_get_choice_options" (choiceid): {"options", "warnings"}; before the open
//   time the options only with a preview and a "notopenyet" warning, after the close time
//   none and an "expired" warning;
// - "mod_choice_submit_choice_response" (choiceid, responses[i]): {"answers", "warnings"};
//   refused outside the open period, for several options of a single choice, for an
//   unknown option and for a changed answer the choice does not allow;
// - "mod_choice_view_choice" (choiceid): {"status", "warnings"};
// - "mod_feedback_get_feedbacks_by_courses" (courseids[i]), "…_get_feedback_access_information",
//   "…_launch_feedback", "…_get_items" (every item in order, page breaks included),
//   "…_get_page_items" (page), "…_get_unfinished_responses",
//   "…_process_page" (page, responses[i][name|value], goprevious) and "…_view_feedback",
//   all with "feedbackid" and an optional "courseid". Pages are the items between page
//   breaks; sending a page keeps its answers as unfinished ones, checks the required items
//   when moving forward, and the last page completes the questionnaire.

#include "sandbox/services/moodle_fake.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelmor::sandbox {

class MoodleChoiceFeedback {
public:
    using Json = MoodleFake::Json;

    static std::shared_ptr<MoodleChoiceFeedback> install(MoodleFake &fake);

    // --- Steering ---
    // The access reply of the questionnaire carries `value` (any JSON) under `flag`
    // ("isopen", "cancomplete" …) instead of the computed one.
    void setAccessFlag(std::int64_t feedbackId, const std::string &flag, Json value);
    // The user's answer to a choice as the site holds it.
    std::set<std::int64_t> choiceAnswer(const std::string &login, std::int64_t choiceId) const;
    // The user's unfinished answers to a questionnaire, by item id.
    std::map<std::int64_t, std::string> unfinishedAnswers(const std::string &login, std::int64_t feedbackId) const;
    // The user's submitted answers, one map per submission.
    std::vector<std::map<std::int64_t, std::string>> submissions(const std::string &login,
                                                                 std::int64_t feedbackId) const;

private:
    using Call = MoodleFake::Call;
    using User = MoodleFake::User;

    struct Feedback {
        Json settings;
        std::vector<Json> items;              // in order, page breaks included
        std::vector<std::vector<Json>> pages; // items of each page, page breaks left out
    };

    Json choicesByCourses(const Call &call, const User &user) const;
    Json choiceOptions(const Call &call, const User &user) const;
    Json submitChoice(const Call &call, const User &user);
    Json viewChoice(const Call &call, const User &user) const;
    Json feedbacksByCourses(const Call &call, const User &user) const;
    Json accessInformation(const Call &call, const User &user) const;
    Json launch(const Call &call, const User &user) const;
    Json items(const Call &call, const User &user) const;
    Json pageItems(const Call &call, const User &user) const;
    Json unfinishedResponses(const Call &call, const User &user) const;
    Json processPage(const Call &call, const User &user);
    Json viewFeedback(const Call &call, const User &user) const;

    // Under the lock: the activity of an enrolled user, or the site's exception.
    const Json &choiceFor(const Call &call, const User &user) const;
    const Feedback &feedbackFor(const Call &call, const User &user) const;
    bool isEnrolled(const User &user, std::int64_t courseId) const;
    // The asked courses the user is enrolled in (all of them when none is asked), with a
    // warning for each other one.
    std::set<std::int64_t> coursesAsked(const std::vector<std::int64_t> &asked, const User &user, Json &warnings) const;
    Json accessOf(const Feedback &feedback, const User &user) const;

    mutable std::mutex m_mutex;
    std::map<std::string, std::set<std::int64_t>> m_enrolled; // login → course ids
    std::map<std::int64_t, Json> m_choices;
    std::map<std::pair<std::string, std::int64_t>, std::set<std::int64_t>> m_choiceAnswers;
    std::map<std::int64_t, Feedback> m_feedbacks;
    std::map<std::pair<std::string, std::int64_t>, std::map<std::int64_t, std::string>> m_unfinished;
    std::map<std::pair<std::string, std::int64_t>, std::vector<std::map<std::int64_t, std::string>>> m_submissions;
    std::map<std::int64_t, Json> m_accessOverrides;
};

} // namespace kelmor::sandbox
