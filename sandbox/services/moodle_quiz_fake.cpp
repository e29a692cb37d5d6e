// The quiz functions of the fake Moodle site.

#include "sandbox/services/moodle_quiz_fake.h"

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/moodle_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

namespace kelmor::sandbox {

namespace {

using Json = MoodleQuizFake::Json;
using Call = MoodleFake::Call;

// The entries of a Moodle array parameter ("data[0][name]", "data[0][value]" …) in order.
std::vector<std::pair<std::string, std::string>> namedValues(const Call &call, const std::string &array)
{
    // Entries are read by index from 0 until a name is missing, so a gap ends the list: with
    // "data[0]" and "data[2]" sent, just the first is taken. A name without its value is refused
    // as a bad parameter, while no entry at all gives an empty list.
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0;; ++i) {
        const std::string prefix = array + "[" + std::to_string(i) + "]";
        const std::optional<std::string> name = call.fields.get(prefix + "[name]");
        if (!name)
            return entries;
        const std::optional<std::string> value = call.fields.get(prefix + "[value]");
        if (!value)
            throw MoodleFake::invalidParameter();
        entries.emplace_back(*name, *value);
    }
}

std::string escaped(const std::string &text)
{
    return escapeHtml(text);
}

// Attempt 70 and slot 3 give "q70:3_". The closing underscore keeps slots apart when names are
// matched by their start: "q70:1_" is not the beginning of "q70:12_answer". The answers map is
// keyed by this prefix plus the field, just as the client sends the names.
std::string prefixOf(const MoodleQuizFake::Attempt &attempt, std::int64_t slot)
{
    return "q" + std::to_string(attempt.uniqueid) + ":" + std::to_string(slot) + "_";
}

// The stored value of one field of a question's response; empty when none was saved.
std::string storedAnswer(const MoodleQuizFake::Attempt &attempt, const std::string &prefix, const std::string &field)
{
    const auto it = attempt.answers.find(prefix + field);
    return it == attempt.answers.end() ? std::string() : it->second;
}

// Whether one field of a question's response holds an answer: a check box when ticked, a
// matching row past its "Выбрать..." (0), anything else when not empty (a radio's -1
// clears it).
bool givesAnswer(const std::string &field, const std::string &value)
{
    if (value.empty() || value == "-1")
        return false;
    if (field.rfind("choice", 0) == 0)
        return value == "1";
    // A matching row is "sub" plus its number; a name with a further underscore, such as
    // "sub1_answer", is no row and falls to the rule below, where "0" is a real answer.
    if (field.rfind("sub", 0) == 0 && field.find('_') == std::string::npos)
        return value != "0";
    return true;
}

MoodleFake::Exception quizException(const std::string &code, const std::string &message)
{
    return MoodleFake::Exception{"moodle_exception", code, message};
}

// The attempt-count rule's refusal, as the Russian site words it.
const std::string kNoMoreAttempts = "Больше попыток не разрешено";
// The password rule's refusal. Moodle throws the rule's sentence as the error code of the
// quiz component, which has no string of that name: the message is "quiz/<sentence>".
const std::string kWrongPassword = "Введён неверный пароль";
// Another user's attempt, refused before anything else about it is looked at.
const std::string kNotYourAttempt = "Это не ваша попытка!";

// --- Grading ----------------------------------------------------------------------------

std::string gradingText(const std::string &text)
{
    // Outer blanks go first, then A to Z become small letters. The bytes of Cyrillic letters in
    // UTF-8 lie outside that range and pass unchanged, so letter case still counts in Russian
    // answers.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    std::string out = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// The number a whole text writes (with a comma or a point), or none.
std::optional<double> gradingNumber(const std::string &text)
{
    // Without the check for an empty text, strtod would consume nothing, its end pointer would
    // equal the end of the text, and an empty answer would pass for the number 0. Comparing that
    // pointer with the end also turns away trailing text: "3,5" gives 3.5, "3,5 m" gives none.
    std::string plain = gradingText(text);
    std::replace(plain.begin(), plain.end(), ',', '.');
    if (plain.empty())
        return std::nullopt;
    char *end = nullptr;
    const double value = std::strtod(plain.c_str(), &end);
    return end == plain.c_str() + plain.size() ? std::optional<double>(value) : std::nullopt;
}

// Whether a given value is the right one: a text or any of a list of texts.
bool givesRightValue(const Json &right, const std::string &given)
{
    // When both sides are numbers they are compared as numbers, so "0,50" matches "0.5"; the small
    // tolerance absorbs binary rounding. If either side is not a number, the trimmed and
    // lowercased texts must be equal.
    const auto matches = [&given](const std::string &expected) {
        const std::optional<double> a = gradingNumber(expected);
        const std::optional<double> b = gradingNumber(given);
        if (a && b)
            return std::abs(*a - *b) < 1e-9;
        return gradingText(expected) == gradingText(given);
    };
    if (right.is_array())
        return std::any_of(right.begin(), right.end(), [&](const Json &r) { return matches(r.get<std::string>()); });
    return matches(right.get<std::string>());
}

// A mark as the site's Russian pages write it: two decimals after a comma.
std::string russianMark(double mark)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", mark);
    std::string out = text;
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

// The fixed count of decimals is how marks travel as text in the answers: 2.5 with five places
// becomes "2.50000", with two places "2.50".
std::string decimals(double value, int places)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

// The blank before the name keeps "name" from matching inside "data-name". The attribute has to be
// written with double quotes; when it is absent the result is empty, which callers treat as a
// control without a name.
std::string tagAttribute(const std::string &tag, const std::string &name)
{
    const std::string key = " " + name + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + key.size();
    return tag.substr(start, tag.find('"', start) - start);
}

// The tag with one more attribute before its end.
std::string withAttribute(const std::string &tag, const std::string &attribute)
{
    // `end` points at the closing "/>" or ">", and the same ending is put back. `<input
    // type="text" />` becomes `<input type="text" readonly="readonly" />`, and the blank already
    // standing before the slash is not doubled.
    const std::size_t end = tag.size() >= 2 && tag.compare(tag.size() - 2, 2, "/>") == 0 ? tag.size() - 2 : tag.size() - 1;
    std::string out = tag.substr(0, end);
    if (!out.empty() && out.back() != ' ')
        out += ' ';
    return out + attribute + (end == tag.size() - 2 ? " />" : ">");
}

std::string answerIcon(bool right)
{
    return right ? "<i class=\"icon fa fa-check text-success fa-fw \" title=\"Верно\" role=\"img\" aria-label=\"Верно\"></i>"
                 : "<i class=\"icon fa fa-remove text-danger fa-fw \" title=\"Неверно\" role=\"img\" aria-label=\"Неверно\"></i>";
}

// The question's controls as a review shows them: every box and list disabled, every
// field read-only, an essay's text as text, and a tick or a cross by each given answer
// (`judge`: whether the stored answer of a field is right, none for a field not judged).
std::string reviewedControls(const std::string &html, const std::string &prefix,
                             const std::function<std::optional<bool>(const std::string &field)> &judge)
{
    // One pass over the block: text between tags is copied, each tag is cut out, and the control
    // tags are rewritten on their way to the result. `at` marks what has been consumed, so a
    // branch that swallows a whole element must move it past the closing tag. A "<" with no ">"
    // after it ends the scan and the rest is copied as it is.
    std::string out;
    std::string pendingIcon; // a box's mark, after its label
    std::size_t at = 0;
    while (at < html.size()) {
        const std::size_t open = html.find('<', at);
        const std::size_t close = open == std::string::npos ? std::string::npos : html.find('>', open);
        if (close == std::string::npos) {
            out += html.substr(at);
            break;
        }
        out += html.substr(at, open - at);
        std::string tag = html.substr(open, close - open + 1);
        at = close + 1;
        const std::string name = tagAttribute(tag, "name");
        // The judge knows fields by their bare names, so the question's prefix is cut off here. A
        // control whose name does not start with the prefix gets an empty field name.
        const std::string field = name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : std::string();
        if (tag.rfind("<input", 0) == 0) {
            const std::string type = tagAttribute(tag, "type");
            // Hidden inputs, such as the sequence check, show nothing to the reader and stay
            // unchanged and unjudged.
            if (type == "hidden") {
                out += tag;
            } else if (type == "radio" || type == "checkbox") {
                // Just a checked box or radio button is judged, so options left alone get no mark.
                // The icon waits in `pendingIcon` because the label's text follows the input; it
                // is written after the next "</label>".
                if (tag.find("checked=\"checked\"") != std::string::npos) {
                    if (const std::optional<bool> right = judge(field))
                        pendingIcon = answerIcon(*right);
                }
                out += withAttribute(tag, "disabled=\"disabled\"");
            } else {
                out += withAttribute(tag, "readonly=\"readonly\"");
                if (const std::optional<bool> right = judge(field))
                    out += answerIcon(*right);
            }
        } else if (tag.rfind("<select", 0) == 0) {
            // The list is copied whole up to and including "</select>" (9 characters), so its
            // options are not scanned as tags and the icon lands after the closed list.
            const std::size_t end = html.find("</select>", at);
            const std::size_t stop = end == std::string::npos ? html.size() : end + 9;
            out += withAttribute(tag, "disabled=\"disabled\"") + html.substr(at, stop - at);
            at = stop;
            if (const std::optional<bool> right = judge(field))
                out += answerIcon(*right);
        } else if (tag.rfind("<textarea", 0) == 0) {
            // The field's content was HTML-escaped when the answer was filled in, so it can stand
            // inside the div directly; line feeds become "<br />" to keep the lines apart. The 11
            // added below is the length of "</textarea>".
            const std::size_t end = html.find("</textarea>", at);
            const std::size_t stop = end == std::string::npos ? html.size() : end;
            std::string text;
            for (const char c : html.substr(at, stop - at))
                text += c == '\n' ? std::string("<br />") : std::string(1, c);
            out += "<div class=\"qtype_essay_response readonly\">" + text + "</div>";
            at = end == std::string::npos ? html.size() : end + 11;
        } else if (tag == "</label>" && !pendingIcon.empty()) {
            out += tag + pendingIcon;
            pendingIcon.clear();
        } else {
            out += tag;
        }
    }
    return out;
}

// Turns an earned share from 0 to 1 into Moodle's state, class and wording. The tolerance keeps a
// share such as 0.9999999999 from being shown as partly right. A share of 0.5 with a maximum of 2
// gives a mark of 1 and "partiallycorrect"; the "mangr" states tell a teacher's mark from
// automatic grading.
MoodleQuizFake::Outcome gradedOutcome(double fraction, double maxmark, bool byTeacher)
{
    const double mark = fraction * maxmark;
    if (fraction >= 1 - 1e-9)
        return {byTeacher ? "mangrright" : "gradedright", "correct", "Верно", mark, maxmark};
    if (fraction <= 1e-9)
        return {byTeacher ? "mangrwrong" : "gradedwrong", "incorrect", "Неверно", mark, maxmark};
    return {byTeacher ? "mangrpartial" : "gradedpartial", "partiallycorrect", "Частично правильный", mark, maxmark};
}

} // namespace

// Loads the fixture, rebuilds its stored attempts and registers the quiz functions with the site.
// Each handler captures a shared pointer to the fake, so the fake lives at least as long as a
// handler does, while the fake itself keeps a plain pointer back and so makes no ownership cycle.
// The data must be parsed before the attempts are built, because their sequence counters are taken
// from the quiz pages.
std::shared_ptr<MoodleQuizFake> MoodleQuizFake::install(MoodleFake &moodle)
{
    auto fake = std::make_shared<MoodleQuizFake>();
    fake->m_moodle = &moodle; // the site holds the functions that hold this fake
    fake->m_data = Json::parse(readFixture("moodle/quiz.json"));
    for (const Json &stored : fake->m_data.at("attempts")) {
        Attempt attempt;
        attempt.id = stored.at("id").get<std::int64_t>();
        attempt.quiz = stored.at("quiz").get<std::int64_t>();
        attempt.user = stored.at("userid").get<std::int64_t>();
        attempt.uniqueid = stored.at("uniqueid").get<std::int64_t>();
        attempt.number = stored.at("attempt").get<std::int64_t>();
        attempt.state = stored.at("state").get<std::string>();
        attempt.timestart = stored.at("timestart").get<std::int64_t>();
        attempt.timefinish = stored.at("timefinish").get<std::int64_t>();
        // From here on the fixture keys are optional: a stored attempt without them is not
        // awaiting a grade and has no answers, marks or comments. The keys above are read with
        // at() and must be present.
        attempt.awaitingGrade = stored.value("awaitinggrade", false);
        const Json answers = stored.value("answers", Json::object());
        // The fixture groups answers by slot and bare field. They are stored under the full names
        // a client would send: slot "2" and field "answer" of an attempt with uniqueid 70 become
        // "q70:2_answer". For that `uniqueid` has to be set before this loop.
        for (const auto &[slot, fields] : answers.items()) {
            for (const auto &[field, value] : fields.items())
                attempt.answers[prefixOf(attempt, std::stoll(slot)) + field] = value.get<std::string>();
        }
        const Json marks = stored.value("marks", Json::object());
        for (const auto &[slot, mark] : marks.items())
            attempt.marks[std::stoll(slot)] = mark.get<double>();
        const Json comments = stored.value("comments", Json::object());
        for (const auto &[slot, comment] : comments.items())
            attempt.comments[std::stoll(slot)] = comment.get<std::string>();
        // The map receives a copy, so the counters must be filled before the attempt is stored.
        fake->startSequences(attempt);
        fake->m_attempts[attempt.id] = attempt;
    }
    // The outer lambda refers to the local `fake`, but the handler it returns copies the pointer
    // into `self` and stays valid after install returns. Being generic, it takes const and
    // non-const methods alike.
    const auto bind = [&fake](auto member) {
        return [self = fake, member](const Call &call, const MoodleFake::User &user) { return ((*self).*member)(call, user); };
    };
    moodle.function("mod_quiz_get_quizzes_by_courses", bind(&MoodleQuizFake::quizzes));
    moodle.function("mod_quiz_get_user_attempts", bind(&MoodleQuizFake::userAttempts), {"quizid"});
    moodle.function("mod_quiz_get_user_best_grade", bind(&MoodleQuizFake::bestGrade), {"quizid"});
    moodle.function("mod_quiz_get_quiz_access_information", bind(&MoodleQuizFake::accessInformation), {"quizid"});
    moodle.function("mod_quiz_start_attempt", bind(&MoodleQuizFake::startAttempt), {"quizid"});
    moodle.function("mod_quiz_get_attempt_data", bind(&MoodleQuizFake::attemptData), {"attemptid", "page"});
    // Saving and processing share one method and differ in its last argument, which `bind` cannot
    // pass, hence the two written-out lambdas.
    moodle.function(
        "mod_quiz_save_attempt",
        [self = fake](const Call &call, const MoodleFake::User &user) { return self->saveAttempt(call, user, false); },
        {"attemptid"});
    moodle.function(
        "mod_quiz_process_attempt",
        [self = fake](const Call &call, const MoodleFake::User &user) { return self->saveAttempt(call, user, true); },
        {"attemptid"});
    moodle.function("mod_quiz_get_attempt_summary", bind(&MoodleQuizFake::summary), {"attemptid"});
    moodle.function("mod_quiz_get_attempt_review", bind(&MoodleQuizFake::review), {"attemptid"});
    return fake;
}

// --- Steering and reading back ----------------------------------------------------------

void MoodleQuizFake::refusePageReads(int count)
{
    // The count replaces the former one and is used up by attemptData: after a call with 2, the
    // next two page reads fail and the third is answered. Passing 0 ends the refusals.
    const std::lock_guard lock(m_mutex);
    m_refusedReads = count;
}

void MoodleQuizFake::leaveOpenAfterFinish(bool leaveOpen)
{
    // While this is set, a request to finish still stores its answers, but the attempt stays in
    // progress and the reply reports that state.
    const std::lock_guard lock(m_mutex);
    m_leaveOpen = leaveOpen;
}

void MoodleQuizFake::setStartTime(std::int64_t timestart)
{
    // Applies to attempts started from now on; those already stored keep their time. A value of 0
    // or less brings back the computer's clock.
    const std::lock_guard lock(m_mutex);
    m_startTime = timestart;
}

// Sets the counter of each question in the quiz to 1. The map also serves as the list of slots the
// attempt knows: saveAttempt matches sequence checks against its keys, and building a question
// reads it with at(), which throws for a slot that is not there.
void MoodleQuizFake::startSequences(Attempt &attempt) const
{
    for (const Json &page : pagesOf(attempt.quiz)) {
        for (const Json &entry : page)
            attempt.sequence[entry.at("slot").get<std::int64_t>()] = 1;
    }
}

// Hands out a copy taken under the lock, so a caller can examine it while requests go on changing
// the stored attempt.
std::optional<MoodleQuizFake::Attempt> MoodleQuizFake::attempt(std::int64_t id) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_attempts.find(id);
    return it == m_attempts.end() ? std::nullopt : std::optional<Attempt>(it->second);
}

// --- Functions --------------------------------------------------------------------------

std::string MoodleQuizFake::layoutOf(std::int64_t quiz) const
{
    // Moodle's layout: the slots of each page, each page closed by a 0.
    std::string layout;
    // Pages holding slots 1, 2 and then 3 give "1,2,0,3,0": each page adds its slots and a closing
    // 0, and the last comma is dropped afterwards.
    for (const Json &page : pagesOf(quiz)) {
        for (const Json &entry : page)
            layout += std::to_string(entry.at("slot").get<std::int64_t>()) + ",";
        layout += "0,";
    }
    if (!layout.empty())
        layout.pop_back();
    return layout;
}

// A quiz with an entry of its own under "questionpages" uses that; the others share the common
// "pages". The result refers into `m_data`, so that data must not be changed while a caller walks
// the pages.
const Json &MoodleQuizFake::pagesOf(std::int64_t quiz) const
{
    const Json &own = m_data.at("questionpages");
    const auto it = own.find(std::to_string(quiz));
    return it != own.end() ? *it : m_data.at("pages");
}

// A quiz the fixture does not list yields 0, which newAttemptRefusals reads as no limit, the same
// as a listed quiz with 0 attempts.
std::int64_t MoodleQuizFake::attemptsAllowed(std::int64_t quiz) const
{
    for (const Json &q : m_data.at("quizzes")) {
        if (q.at("id") == quiz)
            return q.at("attempts").get<std::int64_t>();
    }
    return 0;
}

std::vector<std::string> MoodleQuizFake::newAttemptRefusals(std::int64_t quiz, std::int64_t user) const
{
    // As the site's attempt-count rule: every attempt the user made counts, and an attempt
    // still open is continued rather than a new one started.
    std::int64_t made = 0;
    // Works on the shared attempts without locking, so the caller must hold the lock. One open
    // attempt settles the matter at once with an empty list, however many others were made.
    for (const auto &[id, attempt] : m_attempts) {
        if (attempt.quiz != quiz || attempt.user != user)
            continue;
        if (attempt.state == "inprogress" || attempt.state == "overdue")
            return {};
        ++made;
    }
    // With 2 allowed, two closed attempts bring the refusal and one does not. An allowance of 0
    // skips the limit.
    const std::int64_t allowed = attemptsAllowed(quiz);
    if (allowed > 0 && made >= allowed)
        return {kNoMoreAttempts};
    return {};
}

// The layout is built afresh from the quiz's pages and the sum of marks is computed at each call,
// so neither can fall behind the stored answers.
Json MoodleQuizFake::attemptJson(const Attempt &attempt) const
{
    return Json{{"id", attempt.id},
                {"quiz", attempt.quiz},
                {"userid", attempt.user},
                {"attempt", attempt.number},
                {"uniqueid", attempt.uniqueid},
                {"layout", layoutOf(attempt.quiz)},
                {"currentpage", 0},
                {"preview", 0},
                {"state", attempt.state},
                {"timestart", attempt.timestart},
                {"timefinish", attempt.timefinish},
                {"timemodified", attempt.timestart},
                {"timemodifiedoffline", 0},
                {"timecheckstate", nullptr},
                {"sumgrades", sumgradesOf(attempt)}};
}

// Null stands for "no sum yet": the attempt is not finished, it awaits a grade, or one of its
// questions still needs a teacher. Otherwise the sum is text with five decimals, such as
// "2.50000".
Json MoodleQuizFake::sumgradesOf(const Attempt &attempt) const
{
    if (attempt.state != "finished" || attempt.awaitingGrade)
        return nullptr;
    const std::optional<double> sum = sumOfMarks(attempt);
    return sum ? Json(decimals(*sum, 5)) : Json(nullptr);
}

// Grades one question from its stored answers. An entry with a "right" object is graded
// automatically; one without it depends on the teacher's mark. A response that is just partly
// filled in counts as answered here and is graded on what it has.
MoodleQuizFake::Outcome MoodleQuizFake::outcome(const Attempt &attempt, const Json &entry)
{
    const std::int64_t slot = entry.at("slot").get<std::int64_t>();
    const double maxmark = entry.value("maxmark", 1.0);
    const bool answered = std::string(progress(attempt, entry).state) != "todo";
    const auto right = entry.find("right");
    // The teacher's mark is looked up before asking whether anything was answered, so a marked
    // blank response still carries its mark. A mark of 1.5 out of 2 becomes the share 0.75 and a
    // partly right state; the guard avoids dividing by a maximum of 0. With neither mark nor
    // answer, the question falls through to "gaveup".
    if (right == entry.end()) {
        // Marked by the teacher, or waiting for the teacher.
        if (const auto mark = attempt.marks.find(slot); mark != attempt.marks.end())
            return gradedOutcome(maxmark > 0 ? mark->second / maxmark : 0, maxmark, true);
        if (answered)
            return {"needsgrading", "requiresgrading", "Требуется оценка", std::nullopt, maxmark};
    }
    if (!answered)
        return {"gaveup", "notanswered", "Ответа не было", std::nullopt, maxmark};
    const std::string prefix = prefixOf(attempt, slot);
    const auto given = [&](const std::string &field) { return storedAnswer(attempt, prefix, field); };
    double parts = 0;
    double earned = 0;
    int boxesToTick = 0;
    int tickedRight = 0;
    int tickedWrong = 0;
    bool boxes = false;
    // Each field that is not a check box is one part of equal weight, so two right rows out of
    // three earn 2/3. Check boxes are merely counted here, because together they form a single
    // part that is added after the loop.
    for (const auto &[field, value] : right->items()) {
        if (field.rfind("choice", 0) == 0) {
            boxes = true;
            const bool toTick = value.get<std::string>() == "1";
            boxesToTick += toTick ? 1 : 0;
            if (given(field) == "1")
                ++(toTick ? tickedRight : tickedWrong);
            continue;
        }
        parts += 1;
        earned += givesRightValue(value, given(field)) ? 1 : 0;
    }
    // Wrong ticks cancel right ones: with two boxes to tick, two ticked rightly and one wrongly
    // give (2 - 1) / 2 = 0.5. The floor at 0 stops wrong ticks from eating into the other parts,
    // and a question with no box to tick earns nothing for this part.
    if (boxes) {
        parts += 1;
        earned += boxesToTick > 0 ? std::max(0.0, double(tickedRight - tickedWrong) / boxesToTick) : 0;
    }
    return gradedOutcome(parts > 0 ? earned / parts : 0, maxmark, false);
}

// A single question waiting for the teacher leaves the whole sum open, since a partial sum would
// look like a final one. A question given up has no mark and adds 0.
std::optional<double> MoodleQuizFake::sumOfMarks(const Attempt &attempt) const
{
    double sum = 0;
    for (const Json &entries : pagesOf(attempt.quiz)) {
        for (const Json &entry : entries) {
            const Outcome graded = outcome(attempt, entry);
            if (std::string(graded.state) == "needsgrading")
                return std::nullopt;
            sum += graded.mark.value_or(0);
        }
    }
    return sum;
}

// Scales the sum of marks to the quiz's grade: 3 marks out of a total of 4 with a maximum grade of
// 10 give 7.5. There is no grade for an unfinished or ungraded attempt, for a quiz missing from
// the fixture, or for a total of 0, which could not be divided by.
std::optional<double> MoodleQuizFake::scaledGrade(const Attempt &attempt) const
{
    if (attempt.state != "finished" || attempt.awaitingGrade)
        return std::nullopt;
    const std::optional<double> sum = sumOfMarks(attempt);
    if (!sum)
        return std::nullopt;
    for (const Json &q : m_data.at("quizzes")) {
        if (q.at("id") != attempt.quiz)
            continue;
        const double total = std::stod(q.at("sumgrades").get<std::string>());
        const double scale = std::stod(q.at("grade").get<std::string>());
        return total > 0 ? std::optional<double>(*sum / total * scale) : std::nullopt;
    }
    return std::nullopt;
}

Json MoodleQuizFake::quizzes(const Call &call, const MoodleFake::User &) const
{
    const std::lock_guard lock(m_mutex);
    Json list = Json::array();
    for (int i = 0;; ++i) {
        const std::optional<std::string> id = call.fields.get("courseids[" + std::to_string(i) + "]");
        if (!id)
            break;
        // The loop variable is a copy on purpose: the deadline the site holds for this quiz is
        // written into it as "timeclose", and the fixture data stay unchanged. Course ids are
        // compared as text.
        for (Json quiz : m_data.at("quizzes")) {
            if (*id != std::to_string(quiz.at("course").get<std::int64_t>()))
                continue;
            if (const std::optional<std::int64_t> close = m_moodle->deadlineOf("quiz", quiz.at("id").get<std::int64_t>()))
                quiz["timeclose"] = *close;
            list.push_back(std::move(quiz));
        }
    }
    return Json{{"quizzes", list}, {"warnings", Json::array()}};
}

Json MoodleQuizFake::userAttempts(const Call &call, const MoodleFake::User &user) const
{
    const std::int64_t quiz = moodle_fields::requireInteger(call, "quizid");
    const std::lock_guard lock(m_mutex);
    Json list = Json::array();
    for (const auto &[id, attempt] : m_attempts) {
        if (attempt.quiz == quiz && attempt.user == user.id)
            list.push_back(attemptJson(attempt));
    }
    return Json{{"attempts", list}, {"warnings", Json::array()}};
}

// The highest scaled grade among the caller's attempts at the quiz; attempts without a grade yet
// are passed over, so 6 and 7.5 beside an open attempt give 7.5. When none is graded, the answer
// has no "grade" key at all.
Json MoodleQuizFake::bestGrade(const Call &call, const MoodleFake::User &user) const
{
    const std::int64_t quiz = moodle_fields::requireInteger(call, "quizid");
    const std::lock_guard lock(m_mutex);
    std::optional<double> best;
    for (const auto &[id, attempt] : m_attempts) {
        if (attempt.quiz != quiz || attempt.user != user.id)
            continue;
        if (const std::optional<double> grade = scaledGrade(attempt); grade && (!best || *grade > *best))
            best = grade;
    }
    if (best)
        return Json{{"hasgrade", true}, {"grade", *best}, {"warnings", Json::array()}};
    return Json{{"hasgrade", false}, {"warnings", Json::array()}};
}

// A quiz without an entry under "passwords" passes straight away. Otherwise one of the preflight
// entries must be named "quizpassword" and equal the password exactly. Besides starting,
// openAttempt runs this too, so the password has to accompany page reads and saves as well.
void MoodleQuizFake::checkPassword(std::int64_t quiz, const Call &call) const
{
    const Json &passwords = m_data.at("passwords");
    const auto it = passwords.find(std::to_string(quiz));
    if (it == passwords.end())
        return;
    for (const auto &[name, value] : namedValues(call, "preflightdata")) {
        if (name == "quizpassword" && value == it->get<std::string>())
            return;
    }
    throw quizException(kWrongPassword, "quiz/" + kWrongPassword);
}

Json MoodleQuizFake::accessInformation(const Call &call, const MoodleFake::User &user) const
{
    const std::int64_t quiz = moodle_fields::requireInteger(call, "quizid");
    const std::lock_guard lock(m_mutex);
    Json rules = Json::array({"quizaccess_numattempts"});
    if (m_data.at("passwords").contains(std::to_string(quiz)))
        rules.push_back("quizaccess_password");
    for (const Json &q : m_data.at("quizzes")) {
        if (q.at("id") == quiz && q.at("timelimit").get<std::int64_t>() > 0)
            rules.push_back("quizaccess_timelimit");
    }
    // The same rule startAttempt applies, so what is announced here and what happens on starting
    // agree. "isfinished" is true exactly when there is a refusal; a user with an open attempt
    // sees false, because that attempt can be continued.
    const std::vector<std::string> refusals = newAttemptRefusals(quiz, user.id);
    return Json{{"canattempt", true},
                {"canmanage", false},
                {"canpreview", false},
                {"canreviewmyattempts", true},
                {"canviewreports", false},
                {"accessrules", Json::array()},
                {"activerulenames", rules},
                {"preventaccessreasons", Json::array()},
                {"warnings", Json::array()},
                {"isfinished", !refusals.empty()},
                {"ispreflightcheckrequired", m_data.at("passwords").contains(std::to_string(quiz))},
                {"preventnewattemptreasons", refusals}};
}

// The checks run in a fixed order: unknown quiz, attempt limit, password, attempt still in
// progress. A used-up limit is a normal answer with warnings, while the other three are thrown. No
// id is taken and nothing is stored until all have passed.
Json MoodleQuizFake::startAttempt(const Call &call, const MoodleFake::User &user)
{
    const std::int64_t quiz = moodle_fields::requireInteger(call, "quizid");
    const std::lock_guard lock(m_mutex);
    bool known = false;
    for (const Json &q : m_data.at("quizzes"))
        known = known || q.at("id") == quiz;
    if (!known)
        throw quizException("invalidrecord", "Can't find data record in database table quiz.");
    // A refusal of the access rules is answered with no attempt and the rules' messages
    // as warnings, before the preflight data are looked at.
    const std::vector<std::string> refusals = newAttemptRefusals(quiz, user.id);
    if (!refusals.empty()) {
        Json warnings = Json::array();
        for (const std::string &message : refusals)
            warnings.push_back(Json{{"item", "quiz"}, {"itemid", quiz}, {"warningcode", "1"}, {"message", message}});
        return Json{{"attempt", Json::array()}, {"warnings", warnings}};
    }
    checkPassword(quiz, call);
    // The new number is one more than the attempts the user has made at this quiz: two earlier
    // ones give 3. The same loop stops at an attempt in progress, which the attempt limit let
    // through.
    std::int64_t number = 1;
    for (const auto &[id, existing] : m_attempts) {
        if (existing.quiz != quiz || existing.user != user.id)
            continue;
        if (existing.state == "inprogress")
            throw quizException("attemptstillinprogress", "Попытка всё ещё выполняется");
        ++number;
    }
    Attempt attempt;
    attempt.id = m_nextAttempt++;
    attempt.quiz = quiz;
    attempt.user = user.id;
    attempt.uniqueid = m_nextUnique++;
    attempt.number = number;
    attempt.timestart = m_startTime > 0 ? m_startTime : std::int64_t(std::time(nullptr));
    // The counters go in before the copy is stored; otherwise the stored attempt would know no
    // slots, and its first page read would throw.
    startSequences(attempt);
    m_attempts[attempt.id] = attempt;
    return Json{{"attempt", attemptJson(attempt)}, {"warnings", Json::array()}};
}

// Finds the attempt for reading a page or changing answers. The result refers to the stored
// attempt itself, so the caller must hold the lock for as long as it uses it. Existence is checked
// first, then ownership, state and password, which means another user learns nothing of the state
// or the password.
MoodleQuizFake::Attempt &MoodleQuizFake::openAttempt(const Call &call, const MoodleFake::User &user)
{
    const std::int64_t id = moodle_fields::requireInteger(call, "attemptid");
    const auto it = m_attempts.find(id);
    if (it == m_attempts.end())
        throw quizException("invalidrecord", "Can't find data record in database table quiz_attempts.");
    if (it->second.user != user.id)
        throw quizException("notyourattempt", kNotYourAttempt);
    if (it->second.state != "inprogress")
        throw quizException("attemptalreadyclosed", "Эта попытка уже завершена.");
    checkPassword(it->second.quiz, call);
    return it->second;
}

// The lookup for summary and review: unlike openAttempt it accepts a closed attempt and asks for
// no password. The caller must hold the lock while using the reference.
const MoodleQuizFake::Attempt &MoodleQuizFake::knownAttempt(const Call &call, const MoodleFake::User &user) const
{
    const std::int64_t id = moodle_fields::requireInteger(call, "attemptid");
    const auto it = m_attempts.find(id);
    if (it == m_attempts.end())
        throw quizException("invalidrecord", "Can't find data record in database table quiz_attempts.");
    if (it->second.user != user.id)
        throw quizException("notyourattempt", kNotYourAttempt);
    return it->second;
}

// Works out how far a question is answered by listing the fields its template names and looking
// each up among the stored answers. The fixture is read raw, with "{prefix}" still unfilled, which
// is what makes the response fields easy to find.
MoodleQuizFake::Progress MoodleQuizFake::progress(const Attempt &attempt, const Json &entry)
{
    // The response fields are the named inputs of the question's block; its check boxes are
    // one answer together.
    const std::int64_t slot = entry.at("slot").get<std::int64_t>();
    const std::string prefix = prefixOf(attempt, slot);
    const std::string templ = readFixture("moodle/quiz/" + entry.at("html").get<std::string>());
    const std::string marker = "name=\"{prefix}";
    std::map<std::string, bool> parts; // part of the response → answered
    for (std::size_t at = templ.find(marker); at != std::string::npos; at = templ.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        const std::string field = templ.substr(start, templ.find('"', start) - start);
        // These two inputs accompany the response but are not part of it; counted, they would
        // leave a fully answered question looking incomplete.
        if (field == ":sequencecheck" || field == "answerformat")
            continue;
        const bool answered = givesAnswer(field, storedAnswer(attempt, prefix, field));
        // Fields starting with "choice" fall together under one key, so one tick among several
        // boxes answers that part. Radio buttons share a single name and meet in one entry as
        // well. The "or" keeps a later empty box from undoing an earlier tick.
        bool &part = parts[field.rfind("choice", 0) == 0 ? std::string("choice") : field];
        part = part || answered;
    }
    std::size_t answered = 0;
    for (const auto &[field, given] : parts)
        answered += given ? 1 : 0;
    if (answered == 0)
        return {"todo", "notyetanswered", "Пока нет ответа"};
    if (answered < parts.size())
        return {"invalid", "invalidanswer", "Неполный ответ"};
    return {"complete", "answersaved", "Ответ сохранён"};
}

Json MoodleQuizFake::question(const Attempt &attempt, const Json &entry, std::int64_t page) const
{
    const std::int64_t slot = entry.at("slot").get<std::int64_t>();
    const std::string prefix = prefixOf(attempt, slot);
    const std::string templ = readFixture("moodle/quiz/" + entry.at("html").get<std::string>());
    const auto stored = [&](const std::string &field) { return storedAnswer(attempt, prefix, field); };
    std::string html;
    std::size_t at = 0;
    // Fills the placeholders of the template in one pass. Inserted values go straight to the
    // result and are not scanned again, so an answer containing "{slot}" stays as typed. A "{"
    // without a "}" after it ends the replacing, and the rest is copied.
    while (at < templ.size()) {
        const std::size_t open = templ.find('{', at);
        const std::size_t close = open == std::string::npos ? std::string::npos : templ.find('}', open);
        if (close == std::string::npos) {
            html += templ.substr(at);
            break;
        }
        html += templ.substr(at, open - at);
        const std::string token = templ.substr(open + 1, close - open - 1);
        const std::size_t colon = token.find(':');
        const std::string kind = token.substr(0, colon);
        const std::string rest = colon == std::string::npos ? std::string() : token.substr(colon + 1);
        // Splits at the last colon: "{checked:choice1:1}" gives the kind "checked", the field
        // "choice1" and the value "1", and the attribute is written when the stored answer is "1".
        // When it differs, the placeholder vanishes. An unknown placeholder is put back with its
        // braces, so other braces in the markup survive.
        const std::size_t second = rest.rfind(':');
        if (token == "prefix")
            html += prefix;
        else if (token == "seq")
            html += std::to_string(attempt.sequence.at(slot));
        else if (token == "uniqueid")
            html += std::to_string(attempt.uniqueid);
        else if (token == "slot")
            html += std::to_string(slot);
        else if (kind == "v")
            html += escaped(stored(rest));
        else if (kind == "checked" && stored(rest.substr(0, second)) == rest.substr(second + 1))
            html += "checked=\"checked\" ";
        else if (kind == "selected" && stored(rest.substr(0, second)) == rest.substr(second + 1))
            html += "selected=\"selected\"";
        else if (kind != "checked" && kind != "selected")
            html += "{" + token + "}";
        at = close + 1;
    }
    const Progress now = progress(attempt, entry);
    return Json{{"slot", slot},
                {"type", entry.at("type")},
                {"page", page},
                {"questionnumber", std::to_string(slot)},
                {"number", slot},
                {"html", html},
                {"responsefileareas", Json::array()},
                {"sequencecheck", attempt.sequence.at(slot)},
                {"lastactiontime", attempt.timestart},
                {"hasautosavedstep", false},
                {"flagged", false},
                {"state", now.state},
                {"stateclass", now.stateclass},
                {"status", now.status},
                {"blockedbyprevious", false},
                {"maxmark", entry.contains("maxmark") ? entry.at("maxmark") : Json(1)},
                {"settings", "{}"}};
}

// Builds on question(), which has already filled in the stored answers, then locks the controls,
// adds the marks and overwrites the state with the graded one.
Json MoodleQuizFake::reviewedQuestion(const Attempt &attempt, const Json &entry, std::int64_t page) const
{
    const std::int64_t slot = entry.at("slot").get<std::int64_t>();
    const std::string prefix = prefixOf(attempt, slot);
    const Outcome graded = outcome(attempt, entry);
    Json reviewed = question(attempt, entry, page);
    const auto right = entry.find("right");
    // Gives no verdict for a field without a right value or without a given answer, so blanks
    // carry no icon. A ticked box whose right value is "0" is compared as 0 against 1 and gets the
    // cross.
    const auto judge = [&](const std::string &field) -> std::optional<bool> {
        if (right == entry.end() || !right->contains(field))
            return std::nullopt;
        const std::string given = storedAnswer(attempt, prefix, field);
        if (!givesAnswer(field, given))
            return std::nullopt;
        return givesRightValue(right->at(field), given);
    };
    std::string html = reviewedControls(reviewed.at("html").get<std::string>(), prefix, judge);

    // The block's class names its state; its header holds the number, the state and the mark.
    if (const std::size_t state = html.find("notyetanswered"); state != std::string::npos)
        html.replace(state, std::string("notyetanswered").size(), graded.stateclass);
    const std::string info = "<div class=\"info\"><h3 class=\"no\">Вопрос <span class=\"qno\">" + std::to_string(slot)
                             + "</span></h3><div class=\"state\">" + graded.status + "</div><div class=\"grade\">"
                             + (graded.mark ? "Баллов: " + russianMark(*graded.mark) + " из " + russianMark(graded.maxmark)
                                            : "Максимальный балл: " + russianMark(graded.maxmark))
                             + "</div></div>";
    // The template's own header is replaced from its opening tag through the first "</div>" (6
    // characters), so that header must not contain a nested div. A template without one gets the
    // new header just after its first tag.
    if (const std::size_t own = html.find("<div class=\"info\">"); own != std::string::npos)
        html.replace(own, html.find("</div>", own) + 6 - own, info);
    else
        html.insert(html.find('>') + 1, info);

    // The right answer and the teacher's comment close the block's content.
    std::string below;
    // The right answer is plain text and is escaped; the comment is inserted as the HTML it
    // already is.
    if (const auto line = entry.find("rightanswer"); line != entry.end())
        below += "<div class=\"outcome clearfix\"><h4 class=\"accesshide\">Отзыв</h4><div class=\"feedback\">"
                 "<div class=\"rightanswer\">" + escaped(line->get<std::string>()) + "</div></div></div>";
    if (const auto comment = attempt.comments.find(slot); comment != attempt.comments.end())
        below += "<div class=\"comment clearfix\"><h4 class=\"accesshide\">Комментарий</h4>" + comment->second + "</div>";
    // The last pair of adjacent closing tags ends the content and the block, so inserting before
    // it keeps the additions inside the content. A template that does not close this way shows
    // neither the right answer nor the comment.
    const std::size_t end = html.rfind("</div></div>");
    if (end != std::string::npos)
        html.insert(end, below);

    // These replace the values question() set from the answering progress, such as "complete",
    // with the grading result. A question without a mark has an empty text as its mark, which
    // differs from "0.00".
    reviewed["html"] = html;
    reviewed["state"] = graded.state;
    reviewed["stateclass"] = graded.stateclass;
    reviewed["status"] = graded.status;
    reviewed["mark"] = graded.mark ? decimals(*graded.mark, 2) : std::string();
    reviewed["maxmark"] = graded.maxmark;
    return reviewed;
}

Json MoodleQuizFake::attemptData(const Call &call, const MoodleFake::User &user)
{
    const std::lock_guard lock(m_mutex);
    // The refusal comes before the attempt is looked up, so any page read uses up one of the
    // ordered failures, whoever sends it and whichever attempt it names.
    if (m_refusedReads > 0) {
        --m_refusedReads;
        throw quizException("errorreadingpage", "Страница попытки сейчас недоступна.");
    }
    const Attempt &attempt = openAttempt(call, user);
    const std::int64_t page = moodle_fields::requireInteger(call, "page");
    const Json &pages = pagesOf(attempt.quiz);
    // Pages count from 0. The range is checked while the number is still signed, before the
    // conversion to an unsigned index below.
    if (page < 0 || page >= std::int64_t(pages.size()))
        throw quizException("Invalid page number", "Invalid page number");
    Json questions = Json::array();
    for (const Json &entry : pages.at(std::size_t(page)))
        questions.push_back(question(attempt, entry, page));
    // With three pages, page 1 names 2 as the next and page 2 names -1, which tells the client
    // there are no more.
    const std::int64_t next = page + 1 < std::int64_t(pages.size()) ? page + 1 : -1;
    return Json{{"attempt", attemptJson(attempt)},
                {"messages", Json::array()},
                {"nextpage", next},
                {"questions", questions},
                {"warnings", Json::array()}};
}

// Works in three passes over the sent fields: check the sequences, store the values, raise the
// counters. Finishing comes last, so answers sent along with the request to finish are part of the
// graded attempt.
Json MoodleQuizFake::saveAttempt(const Call &call, const MoodleFake::User &user, bool processing)
{
    const std::lock_guard lock(m_mutex);
    Attempt &attempt = openAttempt(call, user);
    const std::vector<std::pair<std::string, std::string>> data = namedValues(call, "data");
    // A question takes part when its sequence check is sent; that check must be current.
    std::map<std::int64_t, bool> changed;
    // This pass completes before anything is stored, so one outdated check refuses the whole
    // request and leaves all its questions as they were. Each slot that passes is entered in
    // `changed`, which also marks it as taking part.
    for (const auto &[name, value] : data) {
        for (const auto &[slot, sequence] : attempt.sequence) {
            if (name == prefixOf(attempt, slot) + ":sequencecheck") {
                if (value != std::to_string(sequence))
                    throw quizException("submissionoutofsequencefriendlymessage",
                                        "Вы изменили эту страницу в другом окне или вкладке.");
                changed[slot] = false;
            }
        }
    }
    // Fields of a question whose check was not sent match no slot in `changed` and are ignored.
    for (const auto &[name, value] : data) {
        for (auto &[slot, isChanged] : changed) {
            const std::string prefix = prefixOf(attempt, slot);
            if (name.rfind(prefix, 0) != 0 || name == prefix + ":sequencecheck")
                continue;
            // The lookup creates an empty entry for a field not saved before, so sending an empty
            // value for it is no change and does not raise the counter.
            if (attempt.answers[name] != value) {
                attempt.answers[name] = value;
                isChanged = true;
            }
        }
    }
    // A question's counter rises once per request, however many of its fields changed: from 1 it
    // goes to 2, and the next save must send 2. Resending the same values leaves it at 1, so a
    // repeated save with the old check is still accepted.
    for (const auto &[slot, isChanged] : changed) {
        if (isChanged)
            ++attempt.sequence[slot];
    }
    if (!processing)
        return Json{{"status", true}, {"warnings", Json::array()}};
    // A missing "finishattempt" compares unequal to "1" and leaves the attempt open. Once the
    // state is "finished", openAttempt refuses further page reads and saves.
    if (call.fields.get("finishattempt") == "1" && !m_leaveOpen) {
        attempt.state = "finished";
        attempt.timefinish = std::int64_t(std::time(nullptr));
    }
    return Json{{"state", attempt.state}, {"warnings", Json::array()}};
}

// Lists the progress of all questions across the pages, numbered from 0 as in attemptData. It
// works for open and finished attempts alike and shows how far each question is answered, not
// whether it is right.
Json MoodleQuizFake::summary(const Call &call, const MoodleFake::User &user) const
{
    const std::lock_guard lock(m_mutex);
    const Attempt &attempt = knownAttempt(call, user);
    Json questions = Json::array();
    std::int64_t page = 0;
    for (const Json &entries : pagesOf(attempt.quiz)) {
        for (const Json &entry : entries) {
            const Progress now = progress(attempt, entry);
            questions.push_back(Json{{"slot", entry.at("slot")},
                                     {"type", entry.at("type")},
                                     {"page", page},
                                     {"flagged", false},
                                     {"state", now.state},
                                     {"stateclass", now.stateclass},
                                     {"status", now.status}});
        }
        ++page;
    }
    return Json{{"questions", questions}, {"warnings", Json::array()}};
}

Json MoodleQuizFake::review(const Call &call, const MoodleFake::User &user) const
{
    const std::lock_guard lock(m_mutex);
    const Attempt &attempt = knownAttempt(call, user);
    // The lookup above accepts attempts in any state, so the review has to turn away unfinished
    // ones itself; otherwise the right answers would show while the attempt is still open.
    if (attempt.state != "finished")
        throw quizException("noreview", "Просмотр этой попытки пока недоступен.");
    Json questions = Json::array();
    std::int64_t page = 0;
    for (const Json &entries : pagesOf(attempt.quiz)) {
        for (const Json &entry : entries)
            questions.push_back(reviewedQuestion(attempt, entry, page));
        ++page;
    }
    // attemptJson would report a null sum here; for an attempt awaiting its grade the review
    // leaves the key out altogether, so a client must cope with both forms.
    Json reviewed = attemptJson(attempt);
    if (attempt.awaitingGrade)
        reviewed.erase("sumgrades");
    // The overall grade is text with two decimals, such as "7.50", and an empty text while there
    // is no grade.
    const std::optional<double> grade = scaledGrade(attempt);
    return Json{{"grade", grade ? decimals(*grade, 2) : std::string()},
                {"attempt", reviewed},
                {"additionaldata", Json::array()},
                {"questions", questions},
                {"warnings", Json::array()}};
}

} // namespace kelmor::sandbox
