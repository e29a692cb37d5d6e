// Quizzes against the fake Moodle site: reads and access, the attempt calls and their write
// order, the question parser, local drafts and the attempt notifier.

#include "moodle_fixture.h"

#include "core/auth/session_logout_coordinator.h"
#include "core/config/preferences.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "features/elearning/quiz/moodle_question_parser.h"
#include "features/elearning/quiz/moodle_quiz_api.h"
#include "features/elearning/quiz/quiz_api.h"
#include "features/elearning/quiz/quiz_attempt_notifier.h"
#include "features/elearning/quiz/quiz_draft_store.h"
#include "sandbox/services/moodle_quiz_fake.h"
#include "support/printers.h"

#include <nlohmann/json.hpp>

using namespace kelmor;
using namespace Qt::StringLiterals;
using kelmor::sandbox::MoodleFake;
using kelmor::sandbox::MoodleQuizFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using Fields = std::vector<std::pair<std::string, std::string>>;

namespace {

// Unix time in seconds; the scheduler takes milliseconds, hence the factor of 1000 where its clock
// is set. Site attempts begin at this second while the test clock starts 60 seconds later, so a
// 1800-second attempt opens with 1740 seconds left.
constexpr qint64 kStart = 1767000000;

// --- Readers, access flags, deadline ----------------------------------------------------

TEST(QuizModelsTest, ReadersKeepTheirDefaultsAndTolerantRules)
{
    // The readers forgive some forms and refuse others. A grade may come as text ("7.50" reads as
    // 7.5), a fractional close time loses its fraction (9.9 becomes 9), and absent fields take
    // defaults.
    const MoodleQuiz quiz = MoodleQuiz::fromJson(Json{{"id", 5}, {"grade", "7.50"}, {"timeclose", 9.9}}).value();
    EXPECT_EQ(quiz.name, u"Без названия"_s);
    EXPECT_DOUBLE_EQ(quiz.grade, 7.5);
    EXPECT_EQ(quiz.timeclose, 9);
    EXPECT_EQ(quiz.overduehandling, u"autosubmit"_s);
    // Text that is no number turns into a grade of 0.0 without an error. The same leniency does
    // not reach the id or the name: an id given as text or a name given as a number fails the
    // whole read.
    EXPECT_DOUBLE_EQ(MoodleQuiz::fromJson(Json{{"grade", "abc"}}).value().grade, 0.0);
    EXPECT_TRUE(MoodleQuiz::fromJson(Json{{"id", "5"}}).isError());
    EXPECT_TRUE(MoodleQuiz::fromJson(Json{{"name", 3}}).isError());

    // An empty object is a valid attempt: number 1, state "unknown", no mark. The unknown state
    // does not count as resumable; "overdue" and "inprogress" do.
    const QuizAttempt bare = QuizAttempt::fromJson(Json::object()).value();
    EXPECT_EQ(bare.attempt, 1);
    EXPECT_EQ(bare.state, u"unknown"_s);
    EXPECT_FALSE(bare.isResumable());
    EXPECT_FALSE(bare.sumgrades.has_value());
    EXPECT_TRUE(QuizAttempt::fromJson(Json{{"state", "overdue"}}).value().isResumable());
    EXPECT_TRUE(QuizAttempt::fromJson(Json{{"state", "inprogress"}}).value().isResumable());
    // A fractional start time is an error here, although a quiz's close time of 9.9 is accepted
    // and cut to 9. The two readers do not share one rule for numbers.
    EXPECT_TRUE(QuizAttempt::fromJson(Json{{"timestart", 1.5}}).isError());
}

TEST(QuizModelsTest, AccessFlagsCountOnlyTheLiteralTrueAndListsOnlyArrays)
{
    struct Case {
        Json reply;
        bool canContinue, canStart, password, timeLimit;
    };
    // The rows separate what blocks continuing from what blocks starting. A number 1 is not the
    // literal true, and a rule name given as bare text instead of a list is ignored, so row two
    // grants and requires nothing. A finished state or a reason against new attempts stops only a
    // start, while a reason against access stops both.
    const std::vector<Case> cases{
        {Json{{"canattempt", true}, {"activerulenames", Json::array({"quizaccess_password", "quizaccess_timelimit"})}}, true, true,
         true, true},
        {Json{{"canattempt", 1}, {"activerulenames", "quizaccess_password"}}, false, false, false, false},
        {Json{{"canattempt", true}, {"isfinished", true}}, true, false, false, false},
        {Json{{"canattempt", true}, {"preventaccessreasons", Json::array({"Закрыт"})}}, false, false, false, false},
        {Json{{"canattempt", true}, {"preventnewattemptreasons", Json::array({nullptr, "Лимит"})}}, true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.dump());
        const QuizAccessInformation info = QuizAccessInformation::fromJson(c.reply).value();
        EXPECT_EQ(info.canContinueAttempt(), c.canContinue);
        EXPECT_EQ(info.canStartNewAttempt(), c.canStart);
        EXPECT_EQ(info.requiresPassword(), c.password);
        EXPECT_EQ(info.requiresTimeLimitConfirmation(), c.timeLimit);
    }
    // Within a list, null entries are dropped and other values become text: null, "Лимит" and 3
    // give the two strings "Лимит" and "3".
    EXPECT_EQ(QuizAccessInformation::fromJson(Json{{"preventnewattemptreasons", Json::array({nullptr, "Лимит", 3})}})
                  .value()
                  .preventnewattemptreasons,
              (QStringList{u"Лимит"_s, u"3"_s}));
    // The end time is read strictly: a number in quotes fails the read instead of being converted.
    EXPECT_TRUE(QuizAccessInformation::fromJson(Json{{"endtime", "5"}}).isError());
}

// The site's mark of an attempt is out of the questions' total; the student reads it on the
// quiz's scale, rounded to the quiz's decimals, and a quiz without a total or a scale gives
// no grade at all.
TEST(QuizModelsTest, AttemptMarkOnTheQuizScale)
{
    // The totals arrive as decimal text and must become numbers. A null total has to stay absent,
    // since a zero would look like a real total, and a quiz that does not state its decimals gets
    // 2.
    const MoodleQuiz read = MoodleQuiz::fromJson(Json{{"sumgrades", "8.00000"}, {"grade", "10.00000"}, {"decimalpoints", 1}}).value();
    EXPECT_EQ(read.sumgrades, 8.0);
    EXPECT_EQ(read.decimalpoints, 1);
    EXPECT_FALSE(MoodleQuiz::fromJson(Json{{"sumgrades", nullptr}}).value().sumgrades.has_value());
    EXPECT_EQ(MoodleQuiz::fromJson(Json::object()).value().decimalpoints, 2);

    struct Case {
        double mark, grade;
        std::optional<double> total;
        qint64 decimals;
        std::optional<double> expected;
    };
    // The grade is mark / total * scale, then rounded: 6 of 8 on a scale of 10 is 7.5, 1 of 3 is
    // 3.33 with two decimals, and 2 of 3 is 7 with none. A mark of 0 gives a grade of 0, which
    // differs from no grade; an absent or zero total, or a zero scale, gives none.
    const std::vector<Case> cases{
        {6, 10, 8, 2, 7.5},
        {8, 20, 8, 2, 20},
        {1, 10, 3, 2, 3.33},
        {2, 10, 3, 0, 7},
        {0, 10, 8, 2, 0},
        {5, 10, std::nullopt, 2, std::nullopt},
        {5, 10, 0, 2, std::nullopt},
        {5, 0, 8, 2, std::nullopt},
    };
    for (const Case &c : cases) {
        MoodleQuiz quiz;
        quiz.grade = c.grade;
        quiz.sumgrades = c.total;
        quiz.decimalpoints = c.decimals;
        // The comparison is exact, not approximate, so the rounding has to end on the very double
        // that the literal 3.33 denotes. The -1 appears only in the failure text when there is no
        // total.
        EXPECT_EQ(quizScaledGrade(c.mark, quiz), c.expected) << c.mark << " of " << c.total.value_or(-1) << " to " << c.grade;
    }
}

// Shows which end time wins. A time from the access reply outranks the rest; otherwise it is the
// earlier of the close time and start plus limit, where 0 means "none" on the way in and on the
// way out.
TEST(QuizModelsTest, DeadlineRule)
{
    struct Case {
        qint64 access, close, start, limit;
        QString state, handling;
        qint64 grace, expected;
    };
    // With start 1000 and limit 600 the attempt ends at 1600, unless the quiz closes earlier, at
    // 1200. The grace of 300 is added only when the attempt is already overdue, giving 1900; an
    // attempt still in progress keeps 1600. An overdue attempt without a limit has no end to add
    // the grace to, so the answer stays 0.
    const std::vector<Case> cases{
        {5000, 9000, 1000, 600, u"inprogress"_s, u"autosubmit"_s, 0, 5000},
        {0, 9000, 1000, 600, u"inprogress"_s, u"autosubmit"_s, 0, 1600},
        {0, 1200, 1000, 600, u"inprogress"_s, u"autosubmit"_s, 0, 1200},
        {0, 0, 1000, 0, u"inprogress"_s, u"autosubmit"_s, 0, 0},
        {0, 0, 1000, 600, u"overdue"_s, u"graceperiod"_s, 300, 1900},
        {0, 0, 1000, 0, u"overdue"_s, u"graceperiod"_s, 300, 0},
        {0, 0, 1000, 600, u"inprogress"_s, u"graceperiod"_s, 300, 1600},
    };
    for (const Case &c : cases) {
        QuizAttempt attempt;
        attempt.timestart = c.start;
        attempt.state = c.state;
        MoodleQuiz quiz;
        quiz.timeclose = c.close;
        quiz.timelimit = c.limit;
        quiz.overduehandling = c.handling;
        quiz.graceperiod = c.grace;
        EXPECT_EQ(quizSubmissionDeadline(attempt, quiz, c.access), c.expected) << c.access << ' ' << c.close;
    }
    // Each preflight pair becomes two form fields that share an index, one for the name and one
    // for the value. An empty set adds no fields at all.
    EXPECT_EQ(buildPreflightParameters({{u"quizpassword"_s, u"x"_s}}),
              (FormFields{{u"preflightdata[0][name]"_s, u"quizpassword"_s}, {u"preflightdata[0][value]"_s, u"x"_s}}));
    EXPECT_TRUE(buildPreflightParameters({}).isEmpty());
}

// --- Over HTTP --------------------------------------------------------------------------

class MoodleQuizTest : public kelmor::testing::MoodleFixture {
protected:
    // The base set-up must run first because it provides the fake site, the scheduler and the
    // client used here. The clock is set before signing in, and the token is fetched up front so
    // that the tests start with a client ready for web service calls.
    void SetUp() override
    {
        MoodleFixture::SetUp();
        quiz = MoodleQuizFake::install(*moodle);
        quiz->setStartTime(kStart);
        scheduler->setNow(DateTime::fromMillisecondsSinceEpoch((kStart + 60) * 1000, true));
        signIn();
        ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    }

    // Starts an attempt for tests that need one to exist. A function that returns a value cannot
    // use ASSERT, so a failed start is recorded as a test failure and a default attempt comes back
    // instead of reading the value of an error.
    QuizAttempt start(qint64 quizId = 501, QuizPreflightData preflight = {})
    {
        auto started = runTask(client().roomApi<QuizApi>().startAttempt(quizId, preflight));
        EXPECT_TRUE(started.isOk());
        return started.isOk() ? started.value() : QuizAttempt{};
    }

    // Builds the start of a question's field names from the attempt's uniqueid, not its id. With
    // uniqueid 12 and slot 3 the result is "q12:3_", to which a test adds "answer", "choice0" or
    // ":sequencecheck".
    static std::string prefix(const MoodleQuizFake::Attempt &attempt, int slot)
    {
        return "q" + std::to_string(attempt.uniqueid) + ":" + std::to_string(slot) + "_";
    }

    std::shared_ptr<MoodleQuizFake> quiz;
};

TEST_F(MoodleQuizTest, ReadsQuizzesAttemptsGradeAndAccess)
{
    const auto quizzes = runTask(client().roomApi<QuizApi>().getQuizzes(2101));
    ASSERT_TRUE(quizzes.isOk());
    ASSERT_EQ(quizzes.value().size(), 2);
    EXPECT_EQ(quizzes.value()[0].name, u"Тест по нормализации"_s);
    EXPECT_EQ(quizzes.value()[0].timelimit, 1800);
    EXPECT_DOUBLE_EQ(quizzes.value()[1].grade, 20.0);
    // Fields are compared as an ordered list of pairs, so a change in the order of the parameters
    // fails the test as surely as a wrong value does.
    EXPECT_EQ(sent("mod_quiz_get_quizzes_by_courses"), (Fields{{"courseids[0]", "2101"}}));

    const auto attempts = runTask(client().roomApi<QuizApi>().getUserAttempts(501));
    ASSERT_TRUE(attempts.isOk());
    ASSERT_EQ(attempts.value().size(), 1);
    EXPECT_EQ(attempts.value()[0].state, u"finished"_s);
    EXPECT_EQ(attempts.value()[0].sumgrades, 6.0);
    EXPECT_EQ(sent("mod_quiz_get_user_attempts"), (Fields{{"quizid", "501"}, {"status", "all"}}));

    // Having no best grade is a normal result and not a failure: quiz 502 answers with success and
    // an empty value, where quiz 501 has a grade.
    EXPECT_TRUE(runTask(client().roomApi<QuizApi>().getUserBestGrade(501)).value().has_value());
    EXPECT_FALSE(runTask(client().roomApi<QuizApi>().getUserBestGrade(502)).value().has_value());

    // An attempt id of 0 asks about the quiz without naming an attempt, and it still goes out as a
    // field instead of being left off. The result is checked twice, once for success and once for
    // holding a value, before it is dereferenced.
    const auto access = runTask(client().roomApi<QuizApi>().getQuizAccessInformation(502, 0));
    ASSERT_TRUE(access.isOk() && access.value());
    EXPECT_TRUE(access.value()->requiresPassword());
    EXPECT_TRUE(access.value()->canStartNewAttempt());
    EXPECT_EQ(sent("mod_quiz_get_quiz_access_information"), (Fields{{"quizid", "502"}, {"attemptid", "0"}}));
}

TEST_F(MoodleQuizTest, BadRepliesAndRefusalsBecomeClearFailures)
{
    // A planned reply takes the place of the site's own answer for one call. This one is valid
    // JSON with status 200, so the failure has to come from the missing list and not from the
    // transport or the JSON reader.
    moodle->planReply("mod_quiz_get_quizzes_by_courses", {200, "application/json", R"({"warnings":[]})"});
    const auto noList = runTask(client().roomApi<QuizApi>().getQuizzes(2101));
    ASSERT_TRUE(noList.isError());
    EXPECT_EQ(noList.error().message(), u"Moodle не вернул список тестов."_s);

    // The list is present but one id is text, and a single unreadable attempt fails the whole read
    // as a contract failure instead of being skipped.
    moodle->planReply("mod_quiz_get_user_attempts", {200, "application/json", R"({"attempts":[{"id":"x"}]})"});
    const auto malformed = runTask(client().roomApi<QuizApi>().getUserAttempts(501));
    ASSERT_TRUE(malformed.isError());
    EXPECT_EQ(malformed.error().kind(), ApiFailureKind::contract);

    // A password quiz without the password: the site's refusal, its stand-in text not
    // passed on; with a wrong password, the page and the start say the password was refused.
    const auto refused = runTask(client().roomApi<QuizApi>().startAttempt(502, {}));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().kind(), ApiFailureKind::validation);
    EXPECT_EQ(refused.error().userText(), u"Сервер отклонил данные запроса."_s);
    QuizPreflightData wrong;
    // The password differs from the accepted one in its last letter only, so the site gets a
    // password and turns it down. That must read differently from the refusal above, where none
    // was sent.
    wrong.set(u"quizpassword"_s, u"kelmor-quis"_s);
    const auto mistyped = runTask(client().roomApi<QuizApi>().startAttempt(502, wrong));
    ASSERT_TRUE(mistyped.isError());
    EXPECT_EQ(mistyped.error().userText(), u"Пароль теста не принят. Проверьте его и введите снова."_s);

    // The call succeeds at HTTP level but an attempt id of 0 means that nothing was created. The
    // site's warning then becomes the message; without a warning a fixed text stands in.
    moodle->planReply("mod_quiz_start_attempt",
                      {200, "application/json", R"({"attempt":{"id":0},"warnings":[{"message":"Тест закрыт"}]})"});
    const auto warned = runTask(client().roomApi<QuizApi>().startAttempt(501, {}));
    ASSERT_TRUE(warned.isError());
    EXPECT_EQ(warned.error().kind(), ApiFailureKind::validation);
    EXPECT_EQ(warned.error().message(), u"Тест закрыт"_s);
    moodle->planReply("mod_quiz_start_attempt", {200, "application/json", R"({"attempt":{"id":0}})"});
    EXPECT_EQ(runTask(client().roomApi<QuizApi>().startAttempt(501, {})).error().message(),
              u"Moodle не создал попытку теста."_s);

    // Not allowed by the site: no request.
    moodle->disallow("mod_quiz_get_quiz_access_information");
    auto fresh = makeClient();
    // The count is taken just before the call, so an unchanged count afterwards proves that the
    // empty result was decided on the client. The result is a success without a value, which
    // callers must tell apart from a refusal.
    const std::size_t before = calls("mod_quiz_get_quiz_access_information");
    const auto none = runTask(fresh->roomApi<QuizApi>().getQuizAccessInformation(501, 0));
    ASSERT_TRUE(none.isOk());
    EXPECT_FALSE(none.value().has_value());
    EXPECT_EQ(calls("mod_quiz_get_quiz_access_information"), before);
}

// One attempt is taken through start, save, an unfinished finish, a real finish and the review.
// The steps depend on each other: the finish is repeated on the same attempt, which works because
// the first one left it open.
TEST_F(MoodleQuizTest, AttemptCallsSendTheirFieldsInOrder)
{
    const QuizAttempt attempt = start(502, {{u"quizpassword"_s, u"kelmor-quiz"_s}});
    EXPECT_EQ(sent("mod_quiz_start_attempt"), (Fields{{"quizid", "502"},
                                                      {"preflightdata[0][name]", "quizpassword"},
                                                      {"preflightdata[0][value]", "kelmor-quiz"}}));
    const QuizPreflightData preflight{{u"quizpassword"_s, u"kelmor-quiz"_s}};
    const QString id = QString::number(attempt.id);
    const std::string sid = id.toStdString();

    // Answers are numbered in the order given and stand between the attempt id and the preflight
    // pairs. The password goes with this write too, not only with the start.
    const auto saved = runTask(
        client().roomApi<QuizApi>().saveQuizAttempt(attempt.id, {{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}}, preflight));
    ASSERT_TRUE(saved.isOk());
    EXPECT_TRUE(saved.value().saved);
    EXPECT_EQ(sent("mod_quiz_save_attempt"), (Fields{{"attemptid", sid},
                                                    {"data[0][name]", "a"},
                                                    {"data[0][value]", "1"},
                                                    {"data[1][name]", "b"},
                                                    {"data[1][value]", "2"},
                                                    {"preflightdata[0][name]", "quizpassword"},
                                                    {"preflightdata[0][value]", "kelmor-quiz"}}));

    // The site now accepts the finish but leaves the attempt open. The call is therefore a success
    // whose result is still unconfirmed, and callers have to look at isConfirmedFinished() and not
    // only at isOk().
    quiz->leaveOpenAfterFinish();
    const auto open = runTask(client().roomApi<QuizApi>().finishQuizAttempt(attempt.id, {}, preflight));
    ASSERT_TRUE(open.isOk());
    EXPECT_FALSE(open.value().isConfirmedFinished());
    // With no answers to send there are no data fields, and the preflight pairs follow the attempt
    // id directly. The two finish flags come last.
    EXPECT_EQ(sent("mod_quiz_process_attempt"), (Fields{{"attemptid", sid},
                                                       {"preflightdata[0][name]", "quizpassword"},
                                                       {"preflightdata[0][value]", "kelmor-quiz"},
                                                       {"finishattempt", "1"},
                                                       {"timeup", "0"}}));
    quiz->leaveOpenAfterFinish(false);
    // The last argument says that time ran out and changes only the closing field, from "0" to
    // "1". The check on back() also pins that field to the end of the list.
    const auto finished = runTask(client().roomApi<QuizApi>().finishQuizAttempt(attempt.id, {}, preflight, true));
    EXPECT_TRUE(finished.value().isConfirmedFinished());
    EXPECT_EQ(sent("mod_quiz_process_attempt").back(), (std::pair<std::string, std::string>{"timeup", "1"}));

    const auto review = runTask(client().roomApi<QuizApi>().getAttemptReview(attempt.id));
    ASSERT_TRUE(review.isOk());
    // Reading the review also stores it under a key made from the attempt id, and the stored copy
    // must equal what the caller received.
    EXPECT_EQ(storedData(u"quiz_review_"_s + id), review.value());
}

// Overlapping writes to one attempt must reach the site one after another, or an older answer
// could overwrite a newer one. The queue is kept per attempt, so a slow write to one does not
// delay another.
TEST_F(MoodleQuizTest, WritesOfOneAttemptRunInOrderWhileOtherAttemptsPass)
{
    auto api = client().activityApi<MoodleQuizAttemptApi>();
    // The hold keeps the site's answer to the first save back, which leaves that write in flight
    // while the others are issued. Without it the first save could be over before the second
    // began, and the order would prove nothing.
    auto hold = moodle->hold("mod_quiz_save_attempt");
    // Both saves are started without waiting for either. They carry different values for the same
    // field, "1" and "2", so that the site's call log can tell them apart later.
    kelmor::testing::StartedTask<MoodleResult<QuizSaveResult>> first(api->saveQuizAttempt(7, {{u"a"_s, u"1"_s}}, {}));
    kelmor::testing::StartedTask<MoodleResult<QuizSaveResult>> second(api->saveQuizAttempt(7, {{u"a"_s, u"2"_s}}, {}));
    ASSERT_TRUE(runUntil([&] { return hold->arrived() == 1; }));
    // Attempt 8 is not held up by attempt 7: its finish answers (with the site's refusal).
    const auto other = runTask(api->finishQuizAttempt(8, {}, {}, false));
    EXPECT_TRUE(other.isError());
    // Still one arrival after a full exchange for attempt 8: the second save had time to go out
    // and was kept back by the queue.
    EXPECT_EQ(hold->arrived(), 1u);
    // This counts attempts that have writes waiting or running, not the writes themselves, so two
    // saves of attempt 7 count as one.
    EXPECT_EQ(api->queuedAttempts(), 1);
    hold->release();
    ASSERT_TRUE(runUntil([&] { return first.isDone() && second.isDone(); }));
    // The order is taken from the calls the site logged, not from when the tasks ended, because
    // the order of arrival is what decides which answer stands.
    std::vector<std::string> order;
    for (const MoodleFake::Call &call : moodle->calls()) {
        if (call.function == "mod_quiz_save_attempt")
            order.push_back(call.fields.get("data[0][value]").value_or("?"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2"}));
    // Once the last write is over the attempt's entry must be gone; otherwise the queue would grow
    // by one entry for each attempt ever written.
    EXPECT_EQ(api->queuedAttempts(), 0);
}

// --- Parser -----------------------------------------------------------------------------

ParsedQuestion parse(const QString &html)
{
    QuizQuestion question;
    question.slot = 3;
    question.html = html;
    return MoodleQuestionParser::parseQuestion(question);
}

TEST(QuestionParserTest, DisplayTypeByRule)
{
    struct Case {
        QString html;
        QuestionDisplayType type;
    };
    const QString radio = u"<input type=radio name=q value=1 id=r1><label for=r1>a. Да</label>"_s;
    const QString box = u"<input type=checkbox name=c1 id=c1><label for=c1>Б. Нет</label>"_s;
    // The classes on the question's div are weighed first, and the inputs settle what they leave
    // open. "truefalse" wins over the radio inside it, "numerical" wins over "shortanswer" when
    // both are present, and "multichoice" is single or multiple by its input type. Without such a
    // div the controls alone decide, and markup with no usable control falls back to plain HTML.
    const std::vector<Case> cases{
        {u"<div class='que truefalse'>"_s + radio + u"</div>"_s, QuestionDisplayType::trueFalse},
        {u"<div class='que multichoice'>"_s + radio + u"</div>"_s, QuestionDisplayType::singleChoice},
        {u"<div class='que multichoice'>"_s + box + u"</div>"_s, QuestionDisplayType::multiChoice},
        {u"<div class='que multichoice'>nothing</div>"_s, QuestionDisplayType::fallbackHtml},
        {u"<div class='que shortanswer numerical'><input type=text name=n></div>"_s, QuestionDisplayType::numerical},
        {u"<div class='que shortanswer'><input type=text name=n></div>"_s, QuestionDisplayType::shortAnswer},
        {u"<textarea name=e> Текст </textarea>"_s, QuestionDisplayType::essay},
        {radio, QuestionDisplayType::singleChoice},
        {box, QuestionDisplayType::multiChoice},
        {u"<p>nothing</p>"_s, QuestionDisplayType::fallbackHtml},
    };
    for (const Case &c : cases)
        EXPECT_EQ(int(parse(c.html).displayType), int(c.type)) << c.html.toStdString();

    // The text of the textarea is trimmed and becomes the current value. With no question text in
    // the markup, a fixed word takes its place instead of an empty string.
    const ParsedQuestion essay = parse(u"<textarea name=e> Текст </textarea>"_s);
    EXPECT_EQ(essay.answerFieldName, u"e"_s);
    EXPECT_EQ(essay.currentValue, u"Текст"_s);
    EXPECT_EQ(essay.text, u"Вопрос"_s);
}

TEST(QuestionParserTest, ChoicesLabelsAndHiddenFields)
{
    // The markup packs in several irregular cases: a hidden name given twice, a hidden input
    // without a name, one without a value, and a checked radio that has neither id nor label.
    const ParsedQuestion multi = parse(
        u"<div class='que multichoice'><div class=qtext> <p>Q</p> </div>"
        "<input type=hidden name='a:sequencecheck' value=1><input type=hidden name='a:sequencecheck' value=2>"
        "<input type=hidden value=x><input type=hidden name=empty>"
        "<input type=radio name='q1:1_answer' value=0 id='q1:1_answer0'><label for='q1:1_answer0'>a. Да</label>"
        "<input type=radio name='q1:1_answer' value=1 id='q1:1_answer1' checked><label for='q1:1_answer1'>Б. Нет</label>"
        "<input type=radio name='q1:1_answer' value=2 checked></div>"_s);
    EXPECT_EQ(multi.text, u"<p>Q</p>"_s);
    // For a repeated hidden name the later value wins, so "2" replaces "1" in a single entry. An
    // input without a name is dropped, while one without a value is kept as empty text.
    EXPECT_EQ(multi.hiddenFields, (OrderedTextMap{{u"a:sequencecheck"_s, u"2"_s}, {u"empty"_s, u""_s}}));
    EXPECT_EQ(multi.answerFieldName, u"q1:1_answer"_s);
    // The third radio is also checked, but with no id it yields no option, and it must not
    // displace the value of the second.
    EXPECT_EQ(multi.currentValue, u"1"_s);
    EXPECT_EQ(multi.options, (QList<ParsedQuestionOption>{{u"0"_s, u"Да"_s, false}, {u"1"_s, u"Нет"_s, true}}));

    // The choice letter comes off only inside a multichoice block. The same label on a bare radio
    // keeps its "a. ", because there it may be part of the answer.
    const ParsedQuestion plain = parse(u"<input type=radio name=q value=0 id=x><label for=x>a. Да</label>"_s);
    EXPECT_EQ(plain.options.first().label, u"a. Да"_s);
}

TEST(QuestionParserTest, AChoiceLetterOfEitherAlphabetComesOffTheLabel)
{
    // The letter, a full stop and white space of any kind come off; anything else stays.
    const struct {
        QString label;
        QString shown;
    } cases[] = {
        {u"a. Да"_s, u"Да"_s},
        {u"Z.\tДа"_s, u"Да"_s},
        {u"я.  Да"_s, u"Да"_s},
        {u"Б.\u00A0Да"_s, u"Да"_s},  // no-break space
        {u"b. \u2003Да"_s, u"Да"_s}, // an em space after the space
        {u"\u212A. Да"_s, u"Да"_s},  // the Kelvin sign, a capital k
        {u"ё. Да"_s, u"ё. Да"_s},     // outside the alphabet's plain range
        {u"1. Да"_s, u"1. Да"_s},
        {u"ab. Да"_s, u"ab. Да"_s},
        {u"a.Да"_s, u"a.Да"_s},
        {u"\u0100. Да"_s, u"\u0100. Да"_s},
        {u"a. \u2014 Да"_s, u"\u2014 Да"_s},
    };
    for (const auto &c : cases) {
        // The label is escaped before it goes into the markup, so the parser sees the characters
        // of the case as text. The multichoice div is needed because letters are not removed
        // outside it.
        const ParsedQuestion parsed = parse(u"<div class='que multichoice'><input type=radio name=q value=0 id=r>"
                                            "<label for=r>"_s
                                            + c.label.toHtmlEscaped() + u"</label></div>"_s);
        // This has to stop the test, since first() on an empty list is undefined behaviour.
        ASSERT_EQ(parsed.options.size(), 1) << c.label.toStdString();
        EXPECT_EQ(parsed.options.first().label, c.shown) << c.label.toStdString();
    }
}

// Builds two large questions from the same ids and labels, one of radios and one of checkboxes,
// and works out the expected options alongside the markup. The remainders of i by 2, 3, 5, 7 and
// 11 mix the irregular cases so that they also occur together.
TEST(QuestionParserTest, ManyChoicesEachFindTheFirstLabelForTheirId)
{
    // Labels before and after their inputs, two labels for one id (the first counts), a
    // choice without a label (its value stands in), ids with quotes, an upper-case FOR, and a
    // label for no choice at all.
    constexpr int kChoices = 3000;
    QString radios = u"<div class='que multichoice'><div class=qtext>Q</div><label for=nobody>x</label>"_s;
    QString boxes = u"<div class='que multichoice'>"_s;
    QList<ParsedQuestionOption> expectedRadios;
    QList<ParsedQuestionOption> expectedBoxes;
    for (int i = 0; i < kChoices; ++i) {
        const QString n = QString::number(i);
        // Every fifth id holds a double quote and an apostrophe. The id and the label's reference
        // are both written escaped, so they match only if both are unescaped in the same way.
        const QString id = i % 5 == 0 ? u"q1:1_\"a'"_s + n : u"q1:1_answer"_s + n;
        const QString quoted = id.toHtmlEscaped();
        // Every eleventh choice has no first label. If i is also a multiple of 7, as with 77, its
        // second label is then the only one and counts; for 11 there is none at all.
        const QString label = i % 11 == 0 ? QString()
                              : (i % 3 == 0 ? u"<label FOR=\""_s : u"<label for=\""_s) + quoted + u"\">b. выбор "_s + n
                                    + u"</label>"_s;
        const QString second = i % 7 == 0 ? u"<label for=\""_s + quoted + u"\">второй</label>"_s : QString();
        const QString input = u"<input type=radio name=q1:1_answer value="_s + n + u" id=\""_s + quoted + u'"'
                              + (i == 42 ? u" checked>"_s : u">"_s);
        // Odd choices put the input before its label and even ones after it, so a label cannot be
        // found by looking in one direction only.
        radios += i % 2 ? input + label + second : label + input + second;
        // The expected label follows the same rule as the parser: the first label without its "b.
        // ", else the second, else nothing. Choice 42 has both and keeps "выбор 42"; choice 77
        // shows "второй"; choice 11 falls back to its value.
        const std::optional<QString> found = !label.isEmpty()    ? std::optional<QString>(u"выбор "_s + n)
                                             : !second.isEmpty() ? std::optional<QString>(u"второй"_s)
                                                                 : std::nullopt;
        expectedRadios.append({n, found.value_or(n), i == 42});
        boxes += u"<input type=checkbox name=c"_s + n + u" id=\""_s + quoted + u"\">"_s + label + second;
        // A checkbox option is identified by its own field name, since each box is a field of its
        // own. The boxes have no value attribute, so an unlabelled one falls back to "1" where a
        // radio falls back to its number.
        expectedBoxes.append({u"c"_s + n, found.value_or(u"1"_s), false});
    }
    const ParsedQuestion single = parse(radios + u"</div>"_s);
    EXPECT_EQ(int(single.displayType), int(QuestionDisplayType::singleChoice));
    EXPECT_EQ(single.options, expectedRadios);
    EXPECT_EQ(single.currentValue, u"42"_s);
    const ParsedQuestion multi = parse(boxes + u"</div>"_s);
    EXPECT_EQ(int(multi.displayType), int(QuestionDisplayType::multiChoice));
    EXPECT_EQ(multi.options, expectedBoxes);
}

TEST(QuestionParserTest, MatchingAndCloze)
{
    // The first select offers the values "", 0, -1 and 5. The first three are placeholders and are
    // left out of the options, so only 5 remains. The second row has neither a text nor any option
    // and yields no matching row.
    const ParsedQuestion matching = parse(
        u"<div class='que matching'><table class=answer><tr><td class=text>JOIN</td><td><select name=s0>"
        "<option value=''>-</option><option value=0>0</option><option value=-1>x</option>"
        "<option value=5 selected>пять</option></select></td></tr><tr><td><select name=s1></select></td></tr>"
        "</table></div>"_s);
    EXPECT_EQ(matching.options, (QList<ParsedQuestionOption>{{u"5"_s, u"пять"_s, true}}));
    EXPECT_EQ(matching.matchingRows, (QList<MatchingSubQuestion>{{u"JOIN"_s, u"s0"_s, u"5"_s}}));

    const ParsedQuestion cloze =
        parse(u"<div class='que cloze'><div class=qtext>A <input type=text name='q1:1_sub1_answer' value=v> B "
              "<select name='q1:1_sub2_answer'><option value=''></option><option value=1 selected>X</option></select>"
              " <input type=text></div></div>"_s);
    // Each named control is replaced by a marker with its type and field name, which lets the page
    // put its own control at that spot in the sentence. A control without a name cannot be sent,
    // so it stays as HTML and gets no cloze field.
    EXPECT_EQ(cloze.text, u"A {input:q1:1_sub1_answer} B {select:q1:1_sub2_answer} <input type=\"text\">"_s);
    ASSERT_EQ(cloze.clozeFields.size(), 2);
    EXPECT_EQ(cloze.clozeFields[0], (ClozeSubQuestion{u"q1:1_sub1_answer"_s, u"v"_s, {}}));
    EXPECT_EQ(cloze.clozeFields[1].value, u"1"_s);
    // The empty choice is kept here, unlike in a matching question, so the select has two options.
    EXPECT_EQ(cloze.clozeFields[1].options.size(), 2);
}

// --- Drafts -----------------------------------------------------------------------------

class QuizDraftStoreTest : public kelmor::testing::MoodleFixture {};

TEST_F(QuizDraftStoreTest, StoredTextPendingListAndOldForms)
{
    QuizDraftStore drafts(preferences);
    // The answers are given with "b" before "a", and the stored text must keep that order. The
    // exact string is checked because drafts outlive the program that wrote them.
    ASSERT_TRUE(runTask(drafts.save(42, {{u"b"_s, u"x"_s}, {u"a"_s, u"y"_s}}, 2)).isOk());
    EXPECT_EQ(preferences->getString(u"moodle_quiz_draft_42"_s),
              uR"({"version":1,"currentPage":2,"answers":{"b":"x","a":"y"}})"_s);
    EXPECT_EQ(preferences->getStringList(QuizDraftStore::pendingKey), QStringList{u"42"_s});
    // Saving an attempt that is already pending neither repeats its id nor moves it, and a new id
    // goes to the end. Marking an unknown id as synced succeeds and changes nothing.
    ASSERT_TRUE(runTask(drafts.save(42, {}, 0)).isOk());
    ASSERT_TRUE(runTask(drafts.save(7, {}, 0)).isOk());
    EXPECT_EQ(preferences->getStringList(QuizDraftStore::pendingKey), (QStringList{u"42"_s, u"7"_s}));
    ASSERT_TRUE(runTask(drafts.markSynced(99)).isOk());
    EXPECT_EQ(preferences->getStringList(QuizDraftStore::pendingKey), (QStringList{u"42"_s, u"7"_s}));
    // Clearing removes the draft and its pending id together; an id left behind would point to a
    // draft that no longer exists.
    ASSERT_TRUE(runTask(drafts.clear(42)).isOk());
    EXPECT_FALSE(preferences->contains(u"moodle_quiz_draft_42"_s));
    EXPECT_EQ(preferences->getStringList(QuizDraftStore::pendingKey), QStringList{u"7"_s});

    struct Case {
        QString stored;
        std::optional<QuizDraft> expected;
    };
    // Other stored forms must still open. A page number given as text is converted and an absent
    // one is 0, numeric answers become text, and an object without an "answers" key is taken as
    // the answers themselves. An array is valid JSON but no draft, so it reads as none.
    const std::vector<Case> cases{
        {uR"({"answers":{"a":"1"},"currentPage":"3"})"_s, QuizDraft{{{u"a"_s, u"1"_s}}, 3}},
        {uR"({"answers":{"a":5}})"_s, QuizDraft{{{u"a"_s, u"5"_s}}, 0}},
        {uR"({"q1:1_answer":5})"_s, QuizDraft{{{u"q1:1_answer"_s, u"5"_s}}, 0}},
        {u"[1,2]"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        // The text goes straight into the preferences, past the store, because save() would write
        // only the current form.
        ASSERT_TRUE(runTask(preferences->setString(QuizDraftStore::draftKey(5), c.stored)).isOk());
        const auto read = drafts.read(5);
        ASSERT_TRUE(read.isOk()) << c.stored.toStdString();
        EXPECT_EQ(read.value(), c.expected) << c.stored.toStdString();
    }
    // No stored draft is a success without a value, while text that is not JSON is an error, so a
    // caller can tell a fresh attempt from a damaged draft.
    EXPECT_FALSE(drafts.read(6).value().has_value());
    ASSERT_TRUE(runTask(preferences->setString(QuizDraftStore::draftKey(5), u"{not json"_s)).isOk());
    EXPECT_TRUE(drafts.read(5).isError());
}

// Read-modify-writes of the pending list that overlap build on each other.
TEST_F(QuizDraftStoreTest, OverlappingSavesAndMarksKeepEveryPendingId)
{
    QuizDraftStore drafts(preferences);
    // Awaits two tasks as one. QCoro tasks start running when they are created, so both writes are
    // under way before the first await. The tasks are taken by value, which keeps them alive in
    // this coroutine across its suspensions.
    const auto together = [](QCoro::Task<PreferencesWrite> a, QCoro::Task<PreferencesWrite> b) -> QCoro::Task<bool> {
        const PreferencesWrite first = co_await std::move(a);
        const PreferencesWrite second = co_await std::move(b);
        co_return first.isOk() && second.isOk();
    };

    auto saveOne = drafts.save(1, {}, 0);
    auto saveTwo = drafts.save(2, {}, 0);
    ASSERT_TRUE(runTask(together(std::move(saveOne), std::move(saveTwo))));
    EXPECT_EQ(preferences->getStringList(QuizDraftStore::pendingKey), (QStringList{u"1"_s, u"2"_s}));

    ASSERT_TRUE(runTask(drafts.markSynced(2)).isOk());
    // The list is [1] when both changes start, one adding 2 and the other removing 1. If either
    // worked from that old list, the result would be [1, 2] or an empty list; only changes that
    // build on each other leave [2].
    auto saveAgain = drafts.save(2, {}, 0);
    auto syncOne = drafts.markSynced(1);
    ASSERT_TRUE(runTask(together(std::move(saveAgain), std::move(syncOne))));
    EXPECT_EQ(preferences->getStringList(QuizDraftStore::pendingKey), QStringList{u"2"_s});
    // What the file holds is the same.
    auto reopened = Preferences::open(preferences->filePath());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened.value()->getStringList(QuizDraftStore::pendingKey), QStringList{u"2"_s});
}

// --- Attempt notifier -------------------------------------------------------------------

class QuizAttemptNotifierTest : public MoodleQuizTest {
protected:
    // Stops the scheduler from moving on its own, so delays and the countdown pass only when a
    // test advances the clock. The base set-up comes first because it provides the scheduler and
    // the signed-in session.
    void SetUp() override
    {
        MoodleQuizTest::SetUp();
        scheduler->setAutoAdvance(false);
        api = makeClient();
    }

    // Opens an attempt the way a page would and waits until it is initialized, so that a test can
    // look at the loaded state at once. A limit or deadline of 0 means that there is none.
    std::shared_ptr<QuizAttemptNotifier> open(const QuizAttempt &attempt, qint64 timeLimit = 1800, qint64 deadline = 0)
    {
        auto notifier = std::make_shared<QuizAttemptNotifier>(scope, sharedRoomApi<QuizApi>(api), preferences, scheduler,
                                                              QuizAttemptFamilyParam{attempt, timeLimit, deadline, {}});
        runTask(notifier->initialized());
        return notifier;
    }

    // Gives the full field name of a question. The prefix needs the uniqueid that the site holds,
    // so the attempt is looked up there by id and must already have been started.
    std::string field(const QuizAttempt &attempt, int slot, const std::string &name) const
    {
        return prefix(*quiz->attempt(attempt.id), slot) + name;
    }
    static QString q(const std::string &text) { return QString::fromStdString(text); }

    // The call count alone is not enough: it rises when the save reaches the site, which can be
    // before the notifier has dealt with the answer. Requiring that loading is over as well covers
    // that gap.
    bool settled(const QuizAttemptNotifier &notifier, std::size_t saves)
    {
        return calls("mod_quiz_save_attempt") == saves && !notifier.state().isLoading;
    }

    std::shared_ptr<ElearningApiClient> api;
};

TEST_F(QuizAttemptNotifierTest, AChoiceIsSavedReadBackAndMarkedSynced)
{
    const QuizAttempt attempt = start();
    auto notifier = open(attempt);
    const QuizAttemptState &state = notifier->state();
    EXPECT_EQ(state.secondsRemaining, 1740);
    ASSERT_EQ(state.parsedQuestions.size(), 3);
    EXPECT_EQ(int(state.parsedQuestions[2].displayType), int(QuestionDisplayType::multiChoice));
    const QString box = q(field(attempt, 3, "choice0"));
    const QString seq = q(field(attempt, 1, ":sequencecheck"));
    // The answers start out with an entry for each field to be sent: an unticked box is "0", an
    // unanswered choice is empty text, and the hidden sequence check travels with them as "1".
    EXPECT_EQ(state.userAnswers.value(box), u"0"_s);
    EXPECT_EQ(state.userAnswers.value(q(field(attempt, 1, "answer"))), u""_s);
    EXPECT_EQ(state.userAnswers.value(seq), u"1"_s);

    notifier->updateAnswerLocally(q(field(attempt, 1, "answer")), u"2"_s);
    notifier->updateAnswerLocally(box, u"1"_s);
    // One page read belongs to the opening and the other two are read-backs after saves. The
    // pending list is checked too, because the synced mark is written only after the read-back,
    // and it was also empty before the first save.
    ASSERT_TRUE(runUntil([&] {
        return calls("mod_quiz_get_attempt_data") == 3 && preferences->getStringList(QuizDraftStore::pendingKey)
                                                              == QStringList{};
    }));
    EXPECT_EQ(quiz->attempt(attempt.id)->answers.at(field(attempt, 3, "choice0")), "1");
    // The page's newer sequence check came back; the ticked box stayed ticked.
    EXPECT_EQ(notifier->state().userAnswers.value(seq), u"2"_s);
    EXPECT_EQ(notifier->state().userAnswers.value(box), u"1"_s);
    // Confirmation takes the attempt off the pending list but keeps the draft, which is what
    // restores the page later.
    const auto draft = QuizDraftStore(preferences).read(attempt.id).value();
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->answers.value(box), u"1"_s);

    // The next page after a confirmed save; the draft restores it with its answers.
    EXPECT_TRUE(runTask(notifier->nextPage()));
    EXPECT_EQ(notifier->state().currentPage, 1);
    EXPECT_EQ(int(notifier->state().parsedQuestions[1].displayType), int(QuestionDisplayType::cloze));
    // The final argument marks typed text, whose save waits for a pause. The clock does not move
    // here, so the value reaches the draft without a save, and the reopened attempt has to get it
    // from there.
    notifier->updateAnswerLocally(q(field(attempt, 5, "sub1_answer")), u"DELETE"_s, true);
    ASSERT_TRUE(runUntil([&] {
        const auto stored = QuizDraftStore(preferences).read(attempt.id);
        return stored.isOk() && stored.value()
            && stored.value()->answers.value(q(field(attempt, 5, "sub1_answer"))) == u"DELETE"_s;
    }));
    notifier.reset();
    auto reopened = open(attempt);
    EXPECT_EQ(reopened->state().currentPage, 1);
    EXPECT_EQ(reopened->state().userAnswers.value(q(field(attempt, 5, "sub1_answer"))), u"DELETE"_s);
}

// The attempt belongs to the student signed in when it was opened. A save whose answer
// comes once she has logged out and another student has signed in keeps nothing of it:
// no read-back, no draft marked confirmed, the page's state as it was; from then on the
// attempt takes no answer and its countdown stands. Its transport here looks at no
// session itself, so what is dropped is dropped by the attempt.
TEST_F(QuizAttemptNotifierTest, AnAnswerThatComesAfterItsOwnerLeftIsNeitherKeptNorStored)
{
    api = makeClient(false);
    const QuizAttempt attempt = start();
    auto notifier = open(attempt);
    const QString choice = q(field(attempt, 1, "answer"));
    const QString sequence = q(field(attempt, 1, ":sequencecheck"));
    // The hold must be in place before the answer changes, because a choice is sent without
    // waiting and could otherwise be confirmed before the logout.
    const auto held = moodle->hold("mod_quiz_save_attempt");
    notifier->updateAnswerLocally(choice, u"2"_s);
    ASSERT_TRUE(runUntil([&] { return held->arrived() >= 1; }));
    // The page reads and the time left are noted while the owner is still signed in, as the base
    // for the later checks that nothing moved.
    const std::size_t reads = calls("mod_quiz_get_attempt_data");
    const qint64 remaining = notifier->state().secondsRemaining;
    ASSERT_TRUE(runUntil([&] {
        return preferences->getStringList(QuizDraftStore::pendingKey) == QStringList{QString::number(attempt.id)};
    })) << "the draft waits for the site's confirmation";

    // The order matters: the first session ends, the second begins, and only then does the site's
    // answer get through. The notifier therefore sees it while someone is signed in, and has to
    // notice that it is not the same session.
    scope->beginLogout();
    scope->activate(kelmor::testing::kSecondStudent);
    held->release();
    ASSERT_TRUE(runUntil([&] { return quiz->attempt(attempt.id)->answers.count(field(attempt, 1, "answer")) == 1; }))
        << "the site took the save";
    // The checks that follow expect something not to happen. They mean something only when all
    // background work is over; before that they could pass simply because the work had not been
    // done yet.
    kelmor::testing::awaitDetachedTasks();
    EXPECT_EQ(calls("mod_quiz_get_attempt_data"), reads) << "no read-back for an ended session";
    EXPECT_EQ(preferences->getStringList(QuizDraftStore::pendingKey), QStringList{QString::number(attempt.id)})
        << "the draft stays unconfirmed";
    EXPECT_EQ(notifier->state().userAnswers.value(sequence), u"1"_s) << "the page's state is as it was";

    // Both calls must have no effect. The answer stays "2", the value from before the logout, the
    // page stays at 0, and no save or page read is sent under the new session.
    notifier->updateAnswerLocally(choice, u"1"_s);
    runTask(notifier->loadPage(1));
    kelmor::testing::awaitDetachedTasks();
    EXPECT_EQ(notifier->state().userAnswers.value(choice), u"2"_s);
    EXPECT_EQ(notifier->state().currentPage, 0);
    EXPECT_EQ(calls("mod_quiz_save_attempt"), 1u);
    EXPECT_EQ(calls("mod_quiz_get_attempt_data"), reads);
    scheduler->advanceBy(seconds(5));
    kelmor::testing::drainEvents();
    EXPECT_EQ(notifier->state().secondsRemaining, remaining) << "the countdown stands";
}

TEST_F(QuizAttemptNotifierTest, TypedTextWaitsForAPauseAndAChoiceCutsItShort)
{
    const QuizAttempt attempt = start();
    auto notifier = open(attempt);
    const QString text = q(field(attempt, 1, "answer"));
    // Each keystroke restarts the wait. Three seconds go by in total, yet no gap is longer than
    // one second, so nothing is sent; the save is due once 1.5 seconds have passed since "abc".
    for (const char *typed : {"a", "ab", "abc"}) {
        notifier->updateAnswerLocally(text, QString::fromLatin1(typed), true);
        scheduler->advanceBy(seconds(1));
    }
    kelmor::testing::drainEvents();
    EXPECT_EQ(calls("mod_quiz_save_attempt"), 0u);
    scheduler->advanceBy(milliseconds(500));
    ASSERT_TRUE(runUntil([&] { return settled(*notifier, 1); }));

    // The choice does not wait, and its save carries the text still waiting. The third page read
    // marks the end of this second round, after the opening and the first save.
    notifier->updateAnswerLocally(text, u"abcd"_s, true);
    notifier->updateAnswerLocally(q(field(attempt, 2, "answer")), u"1"_s);
    ASSERT_TRUE(runUntil([&] { return calls("mod_quiz_get_attempt_data") == 3; }));
    EXPECT_EQ(quiz->attempt(attempt.id)->answers.at(field(attempt, 1, "answer")), "abcd");
    // Long enough for the cancelled wait to have run out. A third save here would mean that the
    // choice had sent the text without stopping its timer.
    scheduler->advanceBy(seconds(2));
    kelmor::testing::drainEvents();
    EXPECT_EQ(calls("mod_quiz_save_attempt"), 2u);
}

TEST_F(QuizAttemptNotifierTest, ASaveNotReadBackBlocksThePageMoveAndTheFinishReadsItFirst)
{
    const QuizAttempt attempt = start();
    auto notifier = open(attempt);
    // The site will accept the save but refuse one page read, so the answer is stored there while
    // the notifier never sees it confirmed. Moving on needs that confirmation, so the move is
    // called off with a message.
    quiz->refusePageReads(1);
    notifier->updateAnswerLocally(q(field(attempt, 2, "answer")), u"1"_s, true);
    EXPECT_FALSE(runTask(notifier->nextPage()));
    EXPECT_EQ(notifier->state().error, u"Ответы не подтверждены сервером. Переход отменён."_s);
    EXPECT_EQ(notifier->state().currentPage, 0);
    EXPECT_FALSE(notifier->state().isLoading);

    const std::size_t reads = calls("mod_quiz_get_attempt_data");
    runTask(notifier->autoSubmitQuiz());
    // Exactly one extra read shows that the finish first fetched the page that could not be read
    // back. The sequence checks it sends are then current, and the site accepts it.
    EXPECT_EQ(calls("mod_quiz_get_attempt_data"), reads + 1);
    EXPECT_EQ(notifier->state().submissionStatus, QuizSubmissionStatus::submitted);
    EXPECT_EQ(quiz->attempt(attempt.id)->state, "finished");
    EXPECT_EQ(sent("mod_quiz_process_attempt").back(), (std::pair<std::string, std::string>{"timeup", "1"}));
    // A confirmed finish removes the draft, as there is nothing left to restore or send.
    EXPECT_FALSE(preferences->contains(QuizDraftStore::draftKey(attempt.id)));
}

// A save the site took but whose answer was lost moved the site's sequence checks on: the
// next save reads the page back first and goes through, instead of being refused as out of
// sequence from then on while the clock runs.
TEST_F(QuizAttemptNotifierTest, ASaveWhoseAnswerWasLostLeavesTheNextOnesInSequence)
{
    const QuizAttempt attempt = start();
    auto notifier = open(attempt);
    MoodleFake::Reply lost;
    lost.body = std::string(64, ' ');
    lost.cutShort = true;
    // The site handles the save before its answer is replaced, so the attempt really changes. The
    // answer is then cut short, and the client sees a failure for a write that took effect.
    lost.afterHandler = true;
    moodle->planReply("mod_quiz_save_attempt", lost);
    notifier->updateAnswerLocally(q(field(attempt, 1, "answer")), u"2"_s);
    ASSERT_TRUE(runUntil([&] { return settled(*notifier, 1); }));
    EXPECT_EQ(quiz->attempt(attempt.id)->answers.at(field(attempt, 1, "answer")), "2") << "the site took it";

    notifier->updateAnswerLocally(q(field(attempt, 2, "answer")), u"1"_s);
    // The empty pending list shows that the second save was also read back, not merely sent. After
    // that the page move, which requires a confirmed state, goes through.
    ASSERT_TRUE(runUntil([&] {
        return settled(*notifier, 2) && preferences->getStringList(QuizDraftStore::pendingKey) == QStringList{};
    }));
    EXPECT_EQ(quiz->attempt(attempt.id)->answers.at(field(attempt, 2, "answer")), "1");
    EXPECT_TRUE(runTask(notifier->nextPage()));
    EXPECT_EQ(notifier->state().currentPage, 1);
}

TEST_F(QuizAttemptNotifierTest, AFailedPageLoadSaysWhyAndKeepsThePageAndTheAnswers)
{
    const QuizAttempt attempt = start();
    auto notifier = open(attempt);
    const QString text = q(field(attempt, 1, "answer"));
    // The typed text is still waiting for its pause and so exists only on the client. The copy of
    // the answers taken here is what each failed load must leave untouched.
    notifier->updateAnswerLocally(text, u"typed"_s, true);
    const OrderedTextMap answers = notifier->state().userAnswers;
    const QString noQuestions = u"На этой странице нет вопросов."_s;
    const QString failed = u"Не удалось загрузить вопросы. Пожалуйста, проверьте интернет."_s;
    struct Case {
        const char *name;
        MoodleFake::Reply reply;
        QString error;
    };
    // A reply that can be read but holds no list of questions gets the message about an empty
    // page, even with status 200. A server error or a body that is not JSON gets the message about
    // the connection.
    const std::vector<Case> cases{
        {"no questions in the reply", {.body = R"({"attempt":{},"messages":[],"nextpage":-1})"}, noQuestions},
        {"questions that are not a list", {.body = R"({"questions":{"0":{}},"nextpage":-1})"}, noQuestions},
        {"a server failure", {500, "text/html", "<h1>Error</h1>"}, failed},
        {"a reply that is not JSON", {.body = "<html>"}, failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        moodle->planReply("mod_quiz_get_attempt_data", c.reply);
        runTask(notifier->loadPage(1));
        EXPECT_EQ(notifier->state().error, c.error);
        EXPECT_FALSE(notifier->state().isLoading);
        EXPECT_EQ(notifier->state().currentPage, 0);
        EXPECT_EQ(notifier->state().userAnswers, answers);
    }

    // The next load that works clears the message and keeps what was typed.
    runTask(notifier->loadPage(1));
    EXPECT_EQ(notifier->state().error, std::nullopt);
    EXPECT_EQ(notifier->state().currentPage, 1);
    // The loaded page brings its own fields, and these join the existing answers instead of
    // replacing them; otherwise text typed on page 0 would be lost on the way to page 1.
    EXPECT_EQ(notifier->state().userAnswers.value(text), u"typed"_s);

    // An attempt continued with a mistyped password: the page says the password was
    // refused, not that the network failed.
    QuizPreflightData wrong;
    wrong.set(u"quizpassword"_s, u"kelmor-quis"_s);
    // Built by hand because open() passes no preflight data, and the wrong password has to be part
    // of the notifier's parameters.
    auto guarded = std::make_shared<QuizAttemptNotifier>(scope, sharedRoomApi<QuizApi>(api), preferences, scheduler,
                                                         QuizAttemptFamilyParam{attempt, 1800, 0, wrong});
    runTask(guarded->initialized());
    moodle->planReply("mod_quiz_get_attempt_data",
                      {.body = R"({"exception":"moodle_exception","errorcode":"Введён неверный пароль","message":"quiz/Введён неверный пароль"})"});
    runTask(guarded->loadPage(0));
    EXPECT_EQ(guarded->state().error, u"Пароль теста не принят. Проверьте его и введите снова."_s);
}

TEST_F(QuizAttemptNotifierTest, FinishOutcomesKeepTheDraftUnlessConfirmed)
{
    const QuizAttempt attempt = start();
    auto notifier = open(attempt);
    // The text is typed but not yet saved when the finish begins, so the finish itself has to
    // carry it; waiting for the pause would lose it.
    notifier->updateAnswerLocally(q(field(attempt, 2, "answer")), u"0"_s, true);
    quiz->leaveOpenAfterFinish();
    runTask(notifier->autoSubmitQuiz());
    // The call worked but the attempt is still open, which counts as failed because the site has
    // not confirmed the end. Time is marked as up all the same, and the draft is kept.
    EXPECT_EQ(notifier->state().submissionStatus, QuizSubmissionStatus::failed);
    EXPECT_EQ(notifier->state().submissionError, u"Moodle не подтвердил завершение. Черновик сохранён."_s);
    EXPECT_TRUE(notifier->state().isTimeUp);
    // Polled and not checked once, since the draft may still be on its way to the preferences when
    // the submission returns.
    EXPECT_TRUE(runUntil([&] { return preferences->contains(QuizDraftStore::draftKey(attempt.id)); }));
    // The typed answer went with the finish.
    EXPECT_EQ(quiz->attempt(attempt.id)->answers.at(field(attempt, 2, "answer")), "0");

    // Here the finish call itself fails, so the outcome at the site is unknown. The message
    // differs from the one for an attempt left open, but the draft is kept in both cases.
    moodle->planReply("mod_quiz_process_attempt", {500, "text/html", "<h1>Error</h1>"});
    runTask(notifier->autoSubmitQuiz());
    EXPECT_EQ(notifier->state().submissionError, u"Не удалось подтвердить завершение. Черновик сохранён."_s);
    EXPECT_TRUE(runUntil([&] { return preferences->contains(QuizDraftStore::draftKey(attempt.id)); }));
}

TEST_F(QuizAttemptNotifierTest, TheCountdownFollowsTheClockAndFinishesAtTheEnd)
{
    // Opened after its end: finished at once, no page read.
    const QuizAttempt late = start();
    // The attempt began at kStart with a limit of 1800 seconds, so at kStart + 2000 it ended 200
    // seconds ago. Opening it must go straight to the finish, and it does so within
    // initialization, before open() returns.
    scheduler->setNow(DateTime::fromMillisecondsSinceEpoch((kStart + 2000) * 1000, true));
    auto expired = open(late);
    EXPECT_TRUE(expired->state().isTimeUp);
    EXPECT_EQ(expired->state().secondsRemaining, 0);
    EXPECT_EQ(calls("mod_quiz_get_attempt_data"), 0u);
    EXPECT_EQ(expired->state().submissionStatus, QuizSubmissionStatus::submitted);

    // No limit and no deadline: no countdown.
    const QuizAttempt free = start(501);
    // Zero seconds remaining is ambiguous: it stands for an attempt without a countdown as well as
    // one that has run out. Only isTimeUp tells them apart.
    auto untimed = open(free, 0, 0);
    EXPECT_EQ(untimed->state().secondsRemaining, 0);
    EXPECT_FALSE(untimed->state().isTimeUp);
    untimed.reset();

    QuizAttempt attempt = free;
    const qint64 now = kStart + 2000;
    // Only the local copy gets the new start time. The limit would end the attempt at now + 590
    // and the deadline at now + 5, so 5 seconds are left.
    attempt.timestart = now - 10;
    auto timed = open(attempt, 600, now + 5); // the deadline comes before the limit
    EXPECT_EQ(timed->state().secondsRemaining, 5);
    scheduler->advanceBy(seconds(1));
    EXPECT_EQ(timed->state().secondsRemaining, 4);
    // The clock jumps from now + 1 to now + 3, and the next tick falls at now + 4, leaving 1
    // second. A countdown that merely took one off per tick would show 3 and let the student work
    // past the end.
    scheduler->setNow(DateTime::fromMillisecondsSinceEpoch((now + 3) * 1000, true)); // a suspended machine
    scheduler->advanceBy(seconds(1));
    EXPECT_EQ(timed->state().secondsRemaining, 1);
    scheduler->advanceBy(seconds(1));
    EXPECT_TRUE(timed->state().isTimeUp);
    EXPECT_EQ(timed->state().secondsRemaining, 0);
    // Time is up as soon as the tick runs, but the finish needs an exchange with the site, so the
    // submitted state is waited for.
    ASSERT_TRUE(runUntil([&] { return timed->state().submissionStatus == QuizSubmissionStatus::submitted; }));
}

// The provider keeps one notifier for each set of parameters. Two for the same attempt would each
// save and count down on their own.
TEST_F(QuizAttemptNotifierTest, OneNotifierPerKeyAndLogoutDisposesThemAll)
{
    state::ProviderContainer container;
    container.overrideWithValue(elearningApiClientProvider, api);
    container.overrideWithValue(sharedPrefsProvider, preferences);
    container.overrideWithValue<Scheduler>(schedulerProvider, scheduler);
    QuizAttempt attempt = start();
    // The same pairs in a different order. The key has to treat them as equal, so both reads must
    // return the very same notifier.
    const QuizPreflightData ab{{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}};
    const QuizPreflightData ba{{u"b"_s, u"2"_s}, {u"a"_s, u"1"_s}};
    auto one = container.read(quizAttemptProvider(QuizAttemptFamilyParam{attempt, 1800, 0, ab}));
    auto same = container.read(quizAttemptProvider(QuizAttemptFamilyParam{attempt, 1800, 0, ba}));
    EXPECT_EQ(one, same);
    runTask(one->initialized());
    const qint64 remaining = one->state().secondsRemaining;

    state::disposeSessionScoped(container, {u"quizAttemptProvider"_s, true});
    scheduler->advanceBy(seconds(5));
    // The test still holds the notifier, so its state can be read after the disposal. Five seconds
    // without a change show that disposal stopped the countdown even though the object is still
    // alive.
    EXPECT_EQ(one->state().secondsRemaining, remaining);
    // The disposal above was called by hand with this name. Here the logout order is checked to
    // list the same name, among the providers disposed after work has stopped; renaming the
    // provider in one place only would break that link.
    EXPECT_TRUE(SessionLogoutCoordinator::disposalOrder().afterStoppingWork.contains(u"quizAttemptProvider"_s));
}

} // namespace
