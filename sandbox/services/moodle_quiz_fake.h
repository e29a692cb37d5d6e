#pragma once

// The quiz functions of the fake Moodle site, over fixtures/moodle/quiz.json: the quizzes
// of a course, the student's attempts and best grade, the access rules (quiz 502 asks for
// a password in the preflight form), the start of an attempt, its pages rendered from the
// question blocks in fixtures/moodle/quiz/ (a quiz's own pages under "questionpages", else
// the shared ones) with the stored answers and the sequence checks, saves and finishes that
// keep each attempt's answers, the summary and the review. An attempt marked
// "awaitinggrade" is reviewed with an empty grade and no "sumgrades".
//
// A finished attempt is graded as the site's deferred feedback grades it: each question
// entry of the pages names its right response ("right": a field's value, or the texts a
// text field takes, compared without case for Latin letters and as numbers where both are
// numbers) and its "rightanswer" line; a question with no answer is "gaveup", one wholly
// right "gradedright", partly right "gradedpartial" (the ticked boxes: the right ones less
// the wrong ones, over the right ones; other parts each their share), else "gradedwrong";
// an essay "needsgrading" until the fixture gives it a teacher's mark ("marks", with the
// teacher's "comments"). The review renders each question's block with its state and mark
// in its header, its controls disabled or read-only with a tick or a cross by each
// answer, and the right answer below; the attempt's "sumgrades" is the sum of the marks
// (null while an essay waits) and the review's "grade" that sum on the quiz's scale. The
// fixture's earlier attempts carry their answers ("answers", by slot); the best grade is
// the highest graded attempt.
//
// As the real site: once a quiz's allowed attempts are all made, the access information
// gives "Больше попыток не разрешено" among "preventnewattemptreasons" (and "isfinished"),
// and a start is answered with no attempt and that message as a warning; a preflight form
// without the right password is refused with the rule's sentence as the error code and
// "quiz/<sentence>" as the message, Moodle's stand-in for a string it does not have.
//
// A question's state follows its stored response as the site's question engine has it:
// "todo" (Пока нет ответа) with no answer, "invalid" (Неполный ответ) with a part of one,
// "complete" (Ответ сохранён) with all of it; unticked check boxes are no answer.
//
// As the real site, a save or finish whose sequence check of a question is not the current
// one is refused ("submissionoutofsequencefriendlymessage"); an accepted change of a
// question raises its sequence check.
//
// Every attempt is one user's ("userid" in the fixture, the caller for a new one): the
// attempts, the best grade and the attempt-count rule count the caller's own, and another
// user's attempt is refused to every read and write ("notyourattempt"), as the real site
// refuses it.

#include "sandbox/services/moodle_fake.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelmor::sandbox {

class MoodleQuizFake {
public:
    using Json = MoodleFake::Json;

    struct Attempt {
        std::int64_t id = 0;
        std::int64_t quiz = 0;
        std::int64_t user = 0; // the Moodle user whose attempt it is
        std::int64_t uniqueid = 0;
        std::int64_t number = 1;
        std::string state = "inprogress";
        std::int64_t timestart = 0;
        std::int64_t timefinish = 0;
        std::map<std::string, std::string> answers; // field name → value
        std::map<std::int64_t, std::int64_t> sequence; // slot → sequence check
        bool awaitingGrade = false; // finished with an essay the teacher has not marked yet
        std::map<std::int64_t, double> marks;         // slot → a teacher's mark of an essay
        std::map<std::int64_t, std::string> comments; // slot → the teacher's comment (HTML)
    };

    // A finished question's outcome: its state, its class and words, its mark (none while it
    // waits for the teacher or was not answered) and its maximum.
    struct Outcome {
        const char *state;
        const char *stateclass;
        const char *status;
        std::optional<double> mark;
        double maxmark = 1;
    };

    static std::shared_ptr<MoodleQuizFake> install(MoodleFake &moodle);

    // --- Steering ---
    // The next `count` page reads fail with a Moodle exception.
    void refusePageReads(int count = 1);
    // Finishes leave attempts "inprogress" (a site that did not close them).
    void leaveOpenAfterFinish(bool leaveOpen = true);
    // New attempts start at this epoch second (0: the real clock).
    void setStartTime(std::int64_t timestart);

    // --- Reading back ---
    std::optional<Attempt> attempt(std::int64_t id) const;

private:
    using User = MoodleFake::User;
    Json quizzes(const MoodleFake::Call &call, const User &user) const;
    Json userAttempts(const MoodleFake::Call &call, const User &user) const;
    Json bestGrade(const MoodleFake::Call &call, const User &user) const;
    Json accessInformation(const MoodleFake::Call &call, const User &user) const;
    Json startAttempt(const MoodleFake::Call &call, const User &user);
    Json attemptData(const MoodleFake::Call &call, const User &user);
    Json saveAttempt(const MoodleFake::Call &call, const User &user, bool processing);
    Json summary(const MoodleFake::Call &call, const User &user) const;
    Json review(const MoodleFake::Call &call, const User &user) const;

    // The caller's own attempt, open or not; another user's is refused ("notyourattempt").
    Attempt &openAttempt(const MoodleFake::Call &call, const User &user);
    const Attempt &knownAttempt(const MoodleFake::Call &call, const User &user) const;
    void checkPassword(std::int64_t quiz, const MoodleFake::Call &call) const;
    struct Progress {
        const char *state;
        const char *stateclass;
        const char *status;
    };
    static Progress progress(const Attempt &attempt, const Json &entry);
    static Outcome outcome(const Attempt &attempt, const Json &entry);
    // The attempt's sum of marks, or none while a question waits for the teacher.
    std::optional<double> sumOfMarks(const Attempt &attempt) const;
    Json question(const Attempt &attempt, const Json &entry, std::int64_t page) const;
    Json reviewedQuestion(const Attempt &attempt, const Json &entry, std::int64_t page) const;
    // The attempt's marks on the quiz's scale, or none.
    std::optional<double> scaledGrade(const Attempt &attempt) const;
    Json attemptJson(const Attempt &attempt) const;
    // A finished attempt's sum of marks as the site writes it; null before, and while a
    // question waits for the teacher.
    Json sumgradesOf(const Attempt &attempt) const;
    // The question pages of a quiz's attempts: its own, or the shared ones.
    const Json &pagesOf(std::int64_t quiz) const;
    std::string layoutOf(std::int64_t quiz) const;
    void startSequences(Attempt &attempt) const;
    std::int64_t attemptsAllowed(std::int64_t quiz) const;
    // Why no new attempt of `user` may start: the attempt-count rule's message once every
    // allowed attempt has been made.
    std::vector<std::string> newAttemptRefusals(std::int64_t quiz, std::int64_t user) const;

    mutable std::mutex m_mutex;
    const MoodleFake *m_moodle = nullptr;
    Json m_data;
    std::map<std::int64_t, Attempt> m_attempts;
    std::int64_t m_nextAttempt = 9101;
    std::int64_t m_nextUnique = 880101;
    int m_refusedReads = 0;
    bool m_leaveOpen = false;
    std::int64_t m_startTime = 0;
};

} // namespace kelmor::sandbox
