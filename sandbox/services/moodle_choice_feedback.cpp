// The choices and questionnaires of the fake Moodle site.

#include "sandbox/services/moodle_choice_feedback.h"

#include "sandbox/fixtures.h"

#include <algorithm>
#include <ctime>

namespace kelmor::sandbox {

namespace {

using Json = MoodleChoiceFeedback::Json;
using Exception = MoodleFake::Exception;

// Reads an integer field as 0 when it is missing or holds another JSON type. Callers lean on that
// zero: a "timeopen" or "timeclose" of 0 means no limit, and an absent "hasvalue" means the item
// takes no answer.
std::int64_t integerOf(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// A parameter as PARAM_INT reads it: missing gives `fallback`, anything but an integer
// is refused.
std::int64_t intParam(const MoodleFake::Call &call, const std::string &name, std::int64_t fallback = 0)
{
    // A parameter that is present but empty is refused, not replaced by `fallback`, since
    // std::stoll throws on an empty string.
    const std::optional<std::string> text = call.fields.get(name);
    if (!text)
        return fallback;
    try {
        std::size_t used = 0;
        const long long value = std::stoll(*text, &used);
        // std::stoll stops at the first character it can't use, so the whole text must have been
        // consumed: "12" passes, while "12abc" gives used = 2 against a size of 5 and falls
        // through to the refusal.
        if (used == text->size())
            return value;
    } catch (const std::exception &) {
    }
    // Reached both by trailing characters and by the swallowed std::stoll exceptions (no digits,
    // out of range), so the caller sees one kind of refusal.
    throw MoodleFake::invalidParameter();
}

// The values of "<name>[0]", "<name>[1]" … until one is missing.
std::vector<std::int64_t> intList(const MoodleFake::Call &call, const std::string &name)
{
    std::vector<std::int64_t> values;
    // The list ends at the first gap: with [0] and [2] sent, only [0] is read. A missing [0] gives
    // an empty list, which coursesAsked takes as "all my courses".
    for (std::size_t i = 0; call.fields.has(name + "[" + std::to_string(i) + "]"); ++i)
        values.push_back(intParam(call, name + "[" + std::to_string(i) + "]"));
    return values;
}

Json warning(const std::string &item, std::int64_t itemId, const std::string &code, const std::string &message)
{
    return Json{{"item", item}, {"itemid", itemId}, {"warningcode", code}, {"message", message}};
}

// Serves both a user who isn't enrolled and a "courseid" that doesn't match the questionnaire.
Exception notAccessible()
{
    return Exception{"require_login_exception", "requireloginerror", "Course or activity not accessible. (Not enrolled)"};
}

Exception invalidRecord(const std::string &table)
{
    return Exception{"dml_missing_record_exception", "invalidrecord",
                     "Can't find data record in database table " + table + "."};
}

// Whole seconds of the real system clock, read anew at each call, so the open and close times of
// the fixtures are compared with the actual date.
std::int64_t now()
{
    return std::time(nullptr);
}

// "multichoice_81004[2]" → ("multichoice", 81004, "2"); an empty type when the name is not one.
struct FieldName {
    std::string typ;
    std::int64_t item = 0;
    std::string index;
};

// Traced for "multichoice_81004[2]": the last underscore leaves "81004[2]", the bracket at
// position 5 splits off the index "2", and "81004" becomes the item. Callers test `typ` for
// emptiness to learn whether the name could be read.
FieldName readFieldName(const std::string &name)
{
    FieldName field;
    // Searching from the end keeps underscores inside the type: "a_b_7" splits into "a_b" and 7.
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string::npos)
        return field;
    std::string rest = name.substr(underscore + 1);
    if (const std::size_t bracket = rest.find('['); bracket != std::string::npos) {
        // `typ` is still empty here, so this early return already counts as unreadable. Once the
        // last character is known to be "]", the length computed below can't go under zero; "7[]"
        // gives an empty index.
        if (rest.back() != ']')
            return field;
        field.index = rest.substr(bracket + 1, rest.size() - bracket - 2);
        rest = rest.substr(0, bracket);
    }
    try {
        std::size_t used = 0;
        field.item = std::stoll(rest, &used);
        // Digits followed by other characters are rejected as a whole, so "81004x" doesn't pass
        // for item 81004.
        if (used != rest.size())
            return FieldName{};
    } catch (const std::exception &) {
        return FieldName{};
    }
    // Set last on purpose of the contract: a filled type tells the caller that the item number was
    // parsed completely.
    field.typ = name.substr(0, underscore);
    return field;
}

} // namespace

// Loads the fixtures into a new object first and registers the functions afterwards, so a call
// can't meet half-filled maps and the loading needs no lock. A fixture that is missing a key read
// with at() makes the install throw before anything is registered.
std::shared_ptr<MoodleChoiceFeedback> MoodleChoiceFeedback::install(MoodleFake &fake)
{
    auto self = std::make_shared<MoodleChoiceFeedback>();

    for (const Json &user : Json::parse(readFixture("moodle/users.json"))) {
        const Json &courses = user.at("courses");
        // A user's "courses" is either the list itself or the name of another fixture file under
        // moodle/ that contains it.
        const Json list = courses.is_string() ? Json::parse(readFixture("moodle/" + courses.get<std::string>())) : courses;
        // The entry is created even for an empty course list, and two records with the same login
        // would merge their courses.
        std::set<std::int64_t> &enrolled = self->m_enrolled[user.at("login").get<std::string>()];
        for (const Json &course : list)
            enrolled.insert(integerOf(course, "id"));
    }
    // Kept in a named variable because the loops below iterate over references into it; looping
    // over at() of a temporary would leave them dangling.
    const Json choices = Json::parse(readFixture("moodle/choices.json"));
    for (const Json &choice : choices.at("choices"))
        self->m_choices[integerOf(choice, "id")] = choice;
    for (const auto &[login, answers] : choices.at("answers").items()) {
        // JSON object keys are strings, so the choice id is converted here; a key that doesn't
        // start with a number throws and stops the install.
        for (const auto &[choiceId, options] : answers.items())
            self->m_choiceAnswers[{login, std::stoll(choiceId)}] = options.get<std::set<std::int64_t>>();
    }
    const Json feedbacks = Json::parse(readFixture("moodle/feedbacks.json"));
    for (const Json &settings : feedbacks.at("feedbacks")) {
        Feedback feedback;
        // The first page exists before any item is read, so a questionnaire without page breaks,
        // or without items, still has exactly one page.
        feedback.pages.emplace_back();
        for (const Json &item : settings.at("items")) {
            feedback.items.push_back(item);
            // A break opens the next page and isn't stored in one. Items A, break, B give three
            // entries in `items` and the pages [A] and [B]; a break at the very end leaves an
            // empty last page.
            if (item.at("typ") == "pagebreak")
                feedback.pages.emplace_back();
            else
                feedback.pages.back().push_back(item);
        }
        const std::int64_t id = integerOf(settings, "id");
        if (const auto unfinished = settings.find("unfinished"); unfinished != settings.end()) {
            for (const auto &[login, answers] : unfinished->items()) {
                // Seeds answers begun before the start, in the same map that processPage writes
                // to, so launch and unfinishedResponses treat both alike.
                for (const Json &answer : answers)
                    self->m_unfinished[{login, id}][integerOf(answer, "item")] = answer.at("value").get<std::string>();
            }
        }
        feedback.settings = settings;
        // Items and other users' unfinished answers are taken out because feedbacksByCourses sends
        // the remaining settings as they are.
        feedback.settings.erase("items");
        feedback.settings.erase("unfinished");
        self->m_feedbacks[id] = std::move(feedback);
    }

    // `member` is generic because const and non-const member functions have different pointer
    // types. The registered lambda holds `self` by value, which keeps the object alive for as long
    // as the site keeps the function.
    const auto add = [&fake, self](const std::string &name, auto member, std::vector<std::string> required) {
        fake.function(
            name, [self, member](const Call &call, const User &user) { return ((*self).*member)(call, user); },
            std::move(required));
    };
    add("mod_choice_get_choices_by_courses", &MoodleChoiceFeedback::choicesByCourses, {});
    add("mod_choice_get_choice_options", &MoodleChoiceFeedback::choiceOptions, {"choiceid"});
    add("mod_choice_submit_choice_response", &MoodleChoiceFeedback::submitChoice, {"choiceid", "responses[0]"});
    add("mod_choice_view_choice", &MoodleChoiceFeedback::viewChoice, {"choiceid"});
    add("mod_feedback_get_feedbacks_by_courses", &MoodleChoiceFeedback::feedbacksByCourses, {});
    add("mod_feedback_get_feedback_access_information", &MoodleChoiceFeedback::accessInformation, {"feedbackid"});
    add("mod_feedback_launch_feedback", &MoodleChoiceFeedback::launch, {"feedbackid"});
    add("mod_feedback_get_items", &MoodleChoiceFeedback::items, {"feedbackid"});
    add("mod_feedback_get_page_items", &MoodleChoiceFeedback::pageItems, {"feedbackid", "page"});
    add("mod_feedback_get_unfinished_responses", &MoodleChoiceFeedback::unfinishedResponses, {"feedbackid"});
    add("mod_feedback_process_page", &MoodleChoiceFeedback::processPage, {"feedbackid", "page"});
    add("mod_feedback_view_feedback", &MoodleChoiceFeedback::viewFeedback, {"feedbackid"});
    return self;
}

// --- Steering and reading back ----------------------------------------------------------

void MoodleChoiceFeedback::setAccessFlag(std::int64_t feedbackId, const std::string &flag, Json value)
{
    const std::lock_guard lock(m_mutex);
    // The first flag turns a null entry into a JSON object. An override stays until it is set
    // again, and it steers processPage too, which reads "isopen" and "cansubmit" from the same
    // access reply.
    m_accessOverrides[feedbackId][flag] = std::move(value);
}

std::set<std::int64_t> MoodleChoiceFeedback::choiceAnswer(const std::string &login, std::int64_t choiceId) const
{
    const std::lock_guard lock(m_mutex);
    // Looks up with find rather than operator[], so asking about a user without an answer adds no
    // entry. The set is copied under the lock and stays valid after later calls.
    const auto it = m_choiceAnswers.find({login, choiceId});
    return it == m_choiceAnswers.end() ? std::set<std::int64_t>{} : it->second;
}

std::map<std::int64_t, std::string> MoodleChoiceFeedback::unfinishedAnswers(const std::string &login,
                                                                            std::int64_t feedbackId) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_unfinished.find({login, feedbackId});
    return it == m_unfinished.end() ? std::map<std::int64_t, std::string>{} : it->second;
}

std::vector<std::map<std::int64_t, std::string>> MoodleChoiceFeedback::submissions(const std::string &login,
                                                                                   std::int64_t feedbackId) const
{
    const std::lock_guard lock(m_mutex);
    // Submissions come in the order they were completed; a user who has only unfinished answers
    // gets an empty list.
    const auto it = m_submissions.find({login, feedbackId});
    return it == m_submissions.end() ? std::vector<std::map<std::int64_t, std::string>>{} : it->second;
}

std::set<std::int64_t> MoodleChoiceFeedback::coursesAsked(const std::vector<std::int64_t> &asked, const User &user,
                                                          Json &warnings) const
{
    // An empty request never produces warnings. Otherwise, with 1911 enrolled, asking for 1911 and
    // 5 returns {1911} and one warning for 5; a course that doesn't exist is reported the same
    // way.
    if (asked.empty())
        return m_enrolled.count(user.login) ? m_enrolled.at(user.login) : std::set<std::int64_t>{};
    std::set<std::int64_t> courses;
    for (const std::int64_t course : asked) {
        if (isEnrolled(user, course))
            courses.insert(course);
        else
            warnings.push_back(warning("course", course, "1", "No access rights in course context"));
    }
    return courses;
}

bool MoodleChoiceFeedback::isEnrolled(const User &user, std::int64_t courseId) const
{
    const auto it = m_enrolled.find(user.login);
    return it != m_enrolled.end() && it->second.count(courseId) != 0;
}

// --- Choices ----------------------------------------------------------------------------

const Json &MoodleChoiceFeedback::choiceFor(const Call &call, const User &user) const
{
    // A missing "choiceid" reads as 0 and is looked up like any other id. The caller must hold
    // m_mutex already: it isn't recursive, so locking here would block the call on itself. The
    // returned reference stays good because m_choices isn't changed after the install.
    const auto it = m_choices.find(intParam(call, "choiceid"));
    if (it == m_choices.end())
        throw invalidRecord("choice");
    if (!isEnrolled(user, integerOf(it->second, "course")))
        throw notAccessible();
    return it->second;
}

Json MoodleChoiceFeedback::choicesByCourses(const Call &call, const User &user) const
{
    // Parsed before taking the lock, as it touches only the call; a malformed id is refused
    // without reaching the shared state.
    const std::vector<std::int64_t> asked = intList(call, "courseids");
    const std::lock_guard lock(m_mutex);
    Json warnings = Json::array();
    const std::set<std::int64_t> courses = coursesAsked(asked, user, warnings);
    Json choices = Json::array();
    for (const auto &[id, choice] : m_choices) {
        if (courses.count(integerOf(choice, "course")) == 0)
            continue;
        // A copy, so that dropping the options and adding the fixed fields leaves the stored
        // choice intact for choiceOptions and submitChoice.
        Json out = choice;
        out.erase("options");
        out["introfiles"] = Json::array();
        out["timemodified"] = 1725300000;
        out["section"] = 1;
        out["visible"] = true;
        out["groupmode"] = 0;
        out["groupingid"] = 0;
        choices.push_back(std::move(out));
    }
    return Json{{"choices", std::move(choices)}, {"warnings", std::move(warnings)}};
}

Json MoodleChoiceFeedback::choiceOptions(const Call &call, const User &user) const
{
    const std::lock_guard lock(m_mutex);
    const Json &choice = choiceFor(call, user);
    const std::int64_t id = integerOf(choice, "id");
    const std::int64_t timeOpen = integerOf(choice, "timeopen");
    const std::int64_t timeClose = integerOf(choice, "timeclose");
    Json warnings = Json::array();
    bool open = true;
    bool preview = false;
    // An open time of 0 is never later than now, so it needs no test of its own, unlike the close
    // time below.
    if (timeOpen > now()) {
        open = false;
        preview = choice.value("showpreview", false);
        warnings.push_back(warning("choice", id, "notopenyet", "Извините, этот элемент курса недоступен до указанной даты"));
    }
    // Without the test for a positive value, a choice with no close time would count as expired.
    // At the exact second of the close time the choice is still open.
    if (timeClose > 0 && timeClose < now()) {
        open = false;
        warnings.push_back(warning("choice", id, "expired", "Извините, этот элемент курса закрыт и больше не доступен"));
    }
    const auto answer = m_choiceAnswers.find({user.login, id});
    Json options = Json::array();
    // In a preview the options are listed but marked "disabled", because `open` stays false.
    if (open || preview) {
        for (const Json &option : choice.at("options")) {
            const std::int64_t optionId = integerOf(option, "id");
            // The fixture's "countanswers" leaves out the caller's own answer, which is added
            // here: 12 in the fixture becomes 13 for the option he has chosen. Answers of other
            // logins held in m_choiceAnswers don't change the number.
            const bool checked = answer != m_choiceAnswers.end() && answer->second.count(optionId) != 0;
            options.push_back(Json{{"id", optionId},
                                   {"text", option.at("text")},
                                   {"maxanswers", 0},
                                   {"displaylayout", choice.value("display", 0) == 1},
                                   {"countanswers", integerOf(option, "countanswers") + (checked ? 1 : 0)},
                                   {"checked", checked},
                                   {"disabled", !open}});
        }
    }
    return Json{{"options", std::move(options)}, {"warnings", std::move(warnings)}};
}

// Runs all its checks before storing anything, so a refused submission leaves the earlier answer
// as it was. The order decides which error is reported: period, then an answer already given, then
// the number of options, then unknown options.
Json MoodleChoiceFeedback::submitChoice(const Call &call, const User &user)
{
    const std::vector<std::int64_t> responses = intList(call, "responses");
    const std::lock_guard lock(m_mutex);
    const Json &choice = choiceFor(call, user);
    const std::int64_t id = integerOf(choice, "id");
    if (integerOf(choice, "timeopen") > now())
        throw Exception{"moodle_exception", "notopenyet", "Извините, этот элемент курса недоступен до указанной даты"};
    if (integerOf(choice, "timeclose") > 0 && integerOf(choice, "timeclose") < now())
        throw Exception{"moodle_exception", "expired", "Извините, этот элемент курса закрыт и больше не доступен"};
    // A reference into the map, through which the new answer is stored below. A first submission
    // that is then refused leaves an empty set behind, which is read everywhere as "no answer".
    std::set<std::int64_t> &answer = m_choiceAnswers[{user.login, id}];
    // Sending the same options again is refused as well; the new answer isn't compared with the
    // old one.
    if (!answer.empty() && !choice.value("allowupdate", false))
        throw Exception{"moodle_exception", "choicesaved", "Ваш ответ сохранён"};
    // Counts the entries as sent, before duplicates are removed, so the same option given twice is
    // too many for a single choice.
    if (responses.size() > 1 && !choice.value("allowmultiple", false))
        throw Exception{"moodle_exception", "multiplenotallowederror",
                        "Извините, в этом опросе нельзя выбрать более одного варианта"};
    // One unknown option refuses the whole request rather than being skipped.
    for (const std::int64_t optionId : responses) {
        const Json &options = choice.at("options");
        if (std::none_of(options.begin(), options.end(),
                         [optionId](const Json &option) { return integerOf(option, "id") == optionId; }))
            throw MoodleFake::invalidParameter();
    }
    // Replaces the previous answer instead of adding to it; the set drops repeated options and
    // sorts them by id.
    answer = std::set<std::int64_t>(responses.begin(), responses.end());
    Json answers = Json::array();
    // Answer ids are derived, not stored: for choice 12 the base is 40120, so its two chosen
    // options get 40121 and 40122 in ascending order of option id.
    std::int64_t answerId = 40000 + id * 10;
    for (const std::int64_t optionId : answer)
        answers.push_back(Json{{"answerid", ++answerId}, {"optionid", optionId}});
    return Json{{"answers", std::move(answers)}, {"warnings", Json::array()}};
}

Json MoodleChoiceFeedback::viewChoice(const Call &call, const User &user) const
{
    const std::lock_guard lock(m_mutex);
    // Called only for its exceptions on an unknown choice or a user outside the course; the view
    // itself isn't recorded.
    choiceFor(call, user);
    return Json{{"status", true}, {"warnings", Json::array()}};
}

// --- Questionnaires ---------------------------------------------------------------------

const MoodleChoiceFeedback::Feedback &MoodleChoiceFeedback::feedbackFor(const Call &call, const User &user) const
{
    // Like choiceFor, this expects the lock to be held and returns a reference into a map that
    // stays unchanged after the install. An unknown id is reported before enrolment is looked at.
    const auto it = m_feedbacks.find(intParam(call, "feedbackid"));
    if (it == m_feedbacks.end())
        throw invalidRecord("feedback");
    if (!isEnrolled(user, integerOf(it->second.settings, "course")))
        throw notAccessible();
    // Missing or 0 skips the comparison; any other value must name the questionnaire's own course,
    // even if the user is enrolled in the one he gave.
    const std::int64_t course = intParam(call, "courseid");
    if (course != 0 && course != integerOf(it->second.settings, "course"))
        throw notAccessible();
    return it->second;
}

Json MoodleChoiceFeedback::accessOf(const Feedback &feedback, const User &user) const
{
    const std::int64_t id = integerOf(feedback.settings, "id");
    const std::int64_t timeOpen = integerOf(feedback.settings, "timeopen");
    const std::int64_t timeClose = integerOf(feedback.settings, "timeclose");
    // An entry appears only when processPage completes a questionnaire, so saved but unsent
    // answers don't count as submitted.
    const bool submitted = m_submissions.count({user.login, id}) != 0;
    // Empty means that no page has an item with "hasvalue" 1: a questionnaire made up only of
    // labels is as empty as one without items.
    const bool empty = std::all_of(feedback.pages.begin(), feedback.pages.end(), [](const std::vector<Json> &page) {
        return std::none_of(page.begin(), page.end(), [](const Json &item) { return integerOf(item, "hasvalue") == 1; });
    });
    // A time of 0 leaves that side of the period unlimited. At the exact second of the close time
    // a questionnaire is already closed, while a choice is still open. After a submission,
    // "cansubmit" stays true only with "multiple_submit".
    Json access{{"canviewanalysis", false},
                {"cancomplete", true},
                {"cansubmit", !submitted || feedback.settings.value("multiple_submit", false)},
                {"candeletesubmissions", false},
                {"canviewreports", false},
                {"canedititems", false},
                {"isempty", empty},
                {"isopen", (timeOpen == 0 || timeOpen <= now()) && (timeClose == 0 || timeClose > now())},
                {"isalreadysubmitted", submitted},
                {"isanonymous", integerOf(feedback.settings, "anonymous") == 1}};
    // Applied last so that an override wins over the computed value; a flag that isn't among the
    // computed ones is added to the reply.
    if (const auto it = m_accessOverrides.find(id); it != m_accessOverrides.end()) {
        for (const auto &[flag, value] : it->second.items())
            access[flag] = value;
    }
    return access;
}

Json MoodleChoiceFeedback::feedbacksByCourses(const Call &call, const User &user) const
{
    const std::vector<std::int64_t> asked = intList(call, "courseids");
    const std::lock_guard lock(m_mutex);
    Json warnings = Json::array();
    const std::set<std::int64_t> courses = coursesAsked(asked, user, warnings);
    Json feedbacks = Json::array();
    for (const auto &[id, feedback] : m_feedbacks) {
        if (courses.count(integerOf(feedback.settings, "course")) == 0)
            continue;
        Json out = feedback.settings;
        out["introfiles"] = Json::array();
        out["timemodified"] = 1725300000;
        feedbacks.push_back(std::move(out));
    }
    return Json{{"feedbacks", std::move(feedbacks)}, {"warnings", std::move(warnings)}};
}

Json MoodleChoiceFeedback::accessInformation(const Call &call, const User &user) const
{
    const std::lock_guard lock(m_mutex);
    // "warnings" is added after the overrides, so setAccessFlag can't replace it.
    Json access = accessOf(feedbackFor(call, user), user);
    access["warnings"] = Json::array();
    return access;
}

Json MoodleChoiceFeedback::launch(const Call &call, const User &user) const
{
    const std::lock_guard lock(m_mutex);
    const Feedback &feedback = feedbackFor(call, user);
    const auto unfinished = m_unfinished.find({user.login, integerOf(feedback.settings, "id")});
    // The page of the last item answered so far, or -1 when nothing is unfinished.
    std::int64_t page = -1;
    if (unfinished != m_unfinished.end()) {
        // Each match overwrites `page`, so the highest page wins: answers on pages 0 and 2 give 2.
        // An item saved with an empty value counts too, since only its presence is tested.
        for (std::size_t p = 0; p < feedback.pages.size(); ++p) {
            for (const Json &item : feedback.pages[p]) {
                if (unfinished->second.count(integerOf(item, "id")) != 0)
                    page = std::int64_t(p);
            }
        }
    }
    return Json{{"gopage", page}, {"warnings", Json::array()}};
}

namespace {
// An item as the site exports it.
Json exportedFeedbackItem(const Json &item, std::int64_t feedbackId)
{
    Json out = item;
    out["feedback"] = feedbackId;
    out["template"] = 0;
    out["itemfiles"] = Json::array();
    // Items that take no answer, such as labels, get null instead of a number. Both branches are
    // wrapped in Json because the conditional operator needs a common type.
    out["itemnumber"] = integerOf(item, "hasvalue") == 1 ? Json(integerOf(item, "position")) : Json(nullptr);
    return out;
}
} // namespace

Json MoodleChoiceFeedback::items(const Call &call, const User &user) const
{
    const std::lock_guard lock(m_mutex);
    const Feedback &feedback = feedbackFor(call, user);
    Json items = Json::array();
    // Goes through the flat list, not the pages, because page breaks are kept only there.
    for (const Json &item : feedback.items)
        items.push_back(exportedFeedbackItem(item, integerOf(feedback.settings, "id")));
    return Json{{"items", std::move(items)}, {"warnings", Json::array()}};
}

Json MoodleChoiceFeedback::pageItems(const Call &call, const User &user) const
{
    const std::int64_t page = intParam(call, "page");
    const std::lock_guard lock(m_mutex);
    const Feedback &feedback = feedbackFor(call, user);
    Json items = Json::array();
    // A page outside the range gives an empty list and no exception, unlike processPage. The sign
    // is tested before the cast, which would turn -1 into a huge index.
    if (page >= 0 && std::size_t(page) < feedback.pages.size()) {
        for (const Json &item : feedback.pages[std::size_t(page)])
            items.push_back(exportedFeedbackItem(item, integerOf(feedback.settings, "id")));
    }
    // With three pages, page 2 has a previous page and no next one.
    return Json{{"items", std::move(items)},
                {"hasprevpage", page > 0},
                {"hasnextpage", page >= 0 && std::size_t(page) + 1 < feedback.pages.size()},
                {"warnings", Json::array()}};
}

Json MoodleChoiceFeedback::unfinishedResponses(const Call &call, const User &user) const
{
    const std::lock_guard lock(m_mutex);
    const Feedback &feedback = feedbackFor(call, user);
    const std::int64_t id = integerOf(feedback.settings, "id");
    Json responses = Json::array();
    if (const auto it = m_unfinished.find({user.login, id}); it != m_unfinished.end()) {
        // Ids are numbered at each call in order of item id: questionnaire 12 starts at 600013. An
        // answer added later for a smaller item id therefore shifts the ids after it.
        std::int64_t responseId = 600000 + id;
        for (const auto &[item, value] : it->second)
            responses.push_back(Json{{"id", ++responseId},
                                     {"course_id", integerOf(feedback.settings, "course")},
                                     {"item", item},
                                     {"completed", 900000 + id},
                                     {"tmp_completed", 900000 + id},
                                     {"value", value}});
    }
    return Json{{"responses", std::move(responses)}, {"warnings", Json::array()}};
}

// Saves one page and decides where the user goes next. The request is validated completely before
// m_unfinished is touched, so a refused page changes nothing; a page with missing required items,
// in contrast, is saved and then reported.
Json MoodleChoiceFeedback::processPage(const Call &call, const User &user)
{
    const std::int64_t page = intParam(call, "page");
    const bool previous = intParam(call, "goprevious", 0) != 0;
    const std::lock_guard lock(m_mutex);
    const Feedback &feedback = feedbackFor(call, user);
    const std::int64_t id = integerOf(feedback.settings, "id");
    // Goes through accessOf rather than the raw times so that flags set by setAccessFlag take
    // effect here as well.
    const Json access = accessOf(feedback, user);
    if (!access.value("isopen", false) || !access.value("cansubmit", false))
        throw Exception{"moodle_exception", "feedback_is_not_open", "Анкета сейчас закрыта"};
    if (page < 0 || std::size_t(page) >= feedback.pages.size())
        throw MoodleFake::invalidParameter();
    const std::vector<Json> &items = feedback.pages[std::size_t(page)];

    // The page's answers by item: check boxes gather their chosen values as "1|3".
    std::map<std::int64_t, std::vector<std::string>> given;
    // Reads names until an index is missing, so a gap ends the answers. The condition also
    // guarantees that the name dereferenced below is there.
    for (std::size_t i = 0; call.fields.has("responses[" + std::to_string(i) + "][name]"); ++i) {
        const std::string prefix = "responses[" + std::to_string(i) + "]";
        const FieldName field = readFieldName(*call.fields.get(prefix + "[name]"));
        const std::string value = call.fields.get(prefix + "[value]").value_or(std::string());
        // Searched only among this page's items, so an answer to an item of another page is
        // refused.
        const auto item = std::find_if(items.begin(), items.end(),
                                       [&field](const Json &it) { return integerOf(it, "id") == field.item; });
        // The end test must come before the item is dereferenced. The type in the field name has
        // to match the item's own type as well.
        if (field.typ.empty() || item == items.end() || item->at("typ") != field.typ)
            throw MoodleFake::invalidParameter();
        // Creates the entry even if no value gets added below. A check box sent only as "0" thus
        // ends up as an empty answer that overwrites the earlier choice, instead of leaving it in
        // place.
        std::vector<std::string> &values = given[field.item];
        const bool checkBox = item->at("presentation").get<std::string>().rfind("c>>>>>", 0) == 0;
        // For other kinds of items the last value sent wins; check boxes collect one value for
        // each ticked box.
        if (!checkBox)
            values = {value};
        else if (value != "0" && !value.empty())
            values.push_back(value);
    }
    std::map<std::int64_t, std::string> &unfinished = m_unfinished[{user.login, id}];
    Json warnings = Json::array();
    // Walks the page's items rather than the answers, so a required item that wasn't sent at all
    // is noticed too.
    for (const Json &item : items) {
        const std::int64_t itemId = integerOf(item, "id");
        const auto it = given.find(itemId);
        std::string value;
        if (it != given.end()) {
            // The separator goes in only once there is text before it: "1" and "3" become "1|3",
            // and a single "1" stays "1".
            for (const std::string &piece : it->second)
                value += (value.empty() ? "" : "|") + piece;
            // Written only for items that were sent; the others keep what was saved before.
            unfinished[itemId] = value;
        }
        // Judged by this request alone: a required item left out of it is reported even if an
        // earlier answer is saved. "0" counts as unanswered, and going back skips the check.
        if (!previous && item.value("required", false) && (value.empty() || value == "0"))
            warnings.push_back(warning(item.at("typ").get<std::string>() + "_" + std::to_string(itemId), itemId,
                                       "required", "Это поле обязательно для заполнения"));
    }
    // By default the user stays on the same page; the branches below change only what differs.
    Json reply{{"jumpto", page}, {"completed", false}, {"completionpagecontents", ""}, {"siteaftersubmit", ""}};
    if (previous) {
        // Going back from page 0 stays on page 0.
        reply["jumpto"] = std::max<std::int64_t>(0, page - 1);
    } else if (!warnings.empty()) {
        // Returns at once because the shared ending below would replace the warnings with an empty
        // list.
        reply["warnings"] = std::move(warnings);
        return reply;
    } else if (std::size_t(page) + 1 < feedback.pages.size()) {
        reply["jumpto"] = page + 1;
    } else {
        // The answers of all pages are copied into the submission before the erase, which destroys
        // the map that `unfinished` refers to; the reference must not be used after it.
        m_submissions[{user.login, id}].push_back(unfinished);
        m_unfinished.erase({user.login, id});
        reply["jumpto"] = -1;
        reply["completed"] = true;
        reply["completionpagecontents"] = feedback.settings.value("page_after_submit", "");
    }
    reply["warnings"] = Json::array();
    return reply;
}

Json MoodleChoiceFeedback::viewFeedback(const Call &call, const User &user) const
{
    const std::lock_guard lock(m_mutex);
    // Only checks that the questionnaire exists and is open to this user's course; neither the
    // period nor the access flags matter for a view.
    feedbackFor(call, user);
    return Json{{"status", true}, {"warnings", Json::array()}};
}

} // namespace kelmor::sandbox
