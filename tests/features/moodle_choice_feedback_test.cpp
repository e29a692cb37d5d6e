// Choices and questionnaires against the fake Moodle site.

#include "moodle_fixture.h"

#include "features/elearning/activities/activity_api.h"
#include "features/elearning/activities/choice_api.h"
#include "features/elearning/activities/feedback_api.h"
#include "sandbox/services/moodle_choice_feedback.h"

#include "support/printers.h"

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;

namespace {

const std::string kChoices = "mod_choice_get_choices_by_courses";
const std::string kOptions = "mod_choice_get_choice_options";
const std::string kSubmit = "mod_choice_submit_choice_response";
const std::string kAccess = "mod_feedback_get_feedback_access_information";
const std::string kLaunch = "mod_feedback_launch_feedback";
const std::string kProcess = "mod_feedback_process_page";
const std::string kView = "mod_feedback_view_feedback";
// The course passed with choices 7101 and 7102 and with the questionnaire; asking for 7101 under
// course 2101 fails.
constexpr qint64 kDatabases = 2102;
// The questionnaire used throughout. The ids of its items begin with 810, so 81003 and 81007 below
// belong to it.
constexpr qint64 kSurvey = 8101;

using Params = std::vector<std::pair<std::string, std::string>>;

// Wraps a body as a successful JSON answer for planReply, so that a test can dictate one reply of
// the site exactly. The body goes out as written, which allows wrong types and missing keys.
MoodleFake::Reply jsonReply(const std::string &body)
{
    return MoodleFake::Reply{200, "application/json; charset=utf-8", body};
}

class MoodleChoiceFeedbackTest : public kelmor::testing::MoodleFixture {
protected:
    // Overriding SetUp replaces the base version, so that one has to be called by hand, and before
    // signIn, which relies on what it prepares.
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
    }

    // Direct access to the state of the fake site, past the client. Tests use it to see what was
    // really stored and to change access flags.
    sandbox::MoodleChoiceFeedback &site() { return moodle->choiceFeedback(); }

    // Returns copies in the order the calls were recorded, so at(0) is the earliest and back() the
    // latest. back() on an empty vector is undefined, so check first that the request succeeded.
    std::vector<MoodleFake::Call> callsOf(const std::string &function) const
    {
        std::vector<MoodleFake::Call> found;
        for (const MoodleFake::Call &c : moodle->calls()) {
            if (c.function == function)
                found.push_back(c);
        }
        return found;
    }

    // The call's own fields, after the token, function and format.
    static Params params(const MoodleFake::Call &call)
    {
        // The call must have at least three fields, or the iterator would run past the end.
        return {call.fields.list.begin() + 3, call.fields.list.end()};
    }

    std::size_t feedbackCalls() const
    {
        // rfind with position 0 can match only at the start, so this tests for the prefix and not
        // for the text anywhere in the name.
        std::size_t count = 0;
        for (const MoodleFake::Call &c : moodle->calls())
            count += c.function.rfind("mod_feedback_", 0) == 0 ? 1 : 0;
        return count;
    }
};

} // namespace

// The steps build on each other: the later ones rely on the answer that the first submission
// stores.
TEST_F(MoodleChoiceFeedbackTest, AChoiceIsReadAnsweredAndItsViewRecorded)
{
    const auto choice = runTask(client().roomApi<ActivityApi>().getChoice(7102, kDatabases));
    ASSERT_TRUE(choice.isOk()) << choice.error().toString();
    EXPECT_EQ(choice.value().name, QStringLiteral("Удобное время консультаций"));
    EXPECT_TRUE(choice.value().allowMultiple);
    EXPECT_FALSE(choice.value().hasAnswered());
    // ASSERT guards the indexing that follows; a shorter list must end the test rather than be
    // read out of bounds.
    ASSERT_EQ(choice.value().options().size(), 3);
    EXPECT_EQ(choice.value().options()[1].countAnswers, 5);
    // The request names only the course. The wanted choice is picked out of the reply by its id,
    // which is why getChoice needs both numbers.
    EXPECT_EQ(params(callsOf(kChoices).at(0)), (Params{{"courseids[0]", "2102"}}));

    // The ids are given out of order on purpose: 9203 comes first here, but the request below must
    // number 9201 as responses[0].
    const auto sent = runTask(client().roomApi<ActivityApi>().submitChoiceResponse(7102, {9203, 9201}));
    ASSERT_TRUE(sent.isOk()) << sent.error().toString();
    EXPECT_EQ(params(callsOf(kSubmit).at(0)),
              (Params{{"choiceid", "7102"}, {"responses[0]", "9201"}, {"responses[1]", "9203"}}));
    // Looks at the stored answer itself, so a confirmation without a real write would be noticed.
    EXPECT_EQ(site().choiceAnswer(kLogin.toStdString(), 7102), (std::set<std::int64_t>{9201, 9203}));

    const auto reread = runTask(client().roomApi<ActivityApi>().getChoice(7102, kDatabases));
    ASSERT_TRUE(reread.isOk());
    EXPECT_EQ(reread.value().selectedOptionIds(), (QSet<qint64>{9201, 9203}));
    // Now answered, and the choice does not allow updates, so the model already forbids what the
    // next submission tries.
    EXPECT_FALSE(reread.value().canChangeResponse());
    EXPECT_EQ(reread.value().options()[0].countAnswers, 12);

    // The site refuses the change this choice does not allow; the failure keeps its kind.
    const auto changed = runTask(client().roomApi<ActivityApi>().submitChoiceResponse(7102, {9202}));
    ASSERT_TRUE(changed.isError());
    EXPECT_EQ(changed.error().kind(), ApiFailureKind::contract);
    EXPECT_EQ(changed.error().message(), QStringLiteral("Ваш ответ сохранён"));

    // Taken just before the empty submission, so that the comparison below proves it was refused
    // without any request being sent.
    const std::size_t before = moodle->calls().size();
    const auto empty = runTask(client().roomApi<ActivityApi>().submitChoiceResponse(7101, {}));
    ASSERT_TRUE(empty.isError());
    EXPECT_EQ(empty.error().apiFailure(),
              ApiFailure(ApiFailureKind::validation, QStringLiteral("Выберите хотя бы один вариант.")));
    EXPECT_EQ(moodle->calls().size(), before);

    EXPECT_TRUE(runTask(client().roomApi<ActivityApi>().recordChoiceView(7102)).isOk());
    EXPECT_EQ(calls("mod_choice_view_choice"), 1u);
}

// When several things are wrong at once, the order of the checks decides which message the user
// sees.
TEST_F(MoodleChoiceFeedbackTest, ChoiceRepliesAreCheckedInOrder)
{
    // steer prepares the fake site for one row and runs just before the read.
    struct Case {
        const char *name;
        std::function<void()> steer;
        qint64 choice;
        qint64 course;
        QString message;
        ApiFailureKind kind;
    };
    // The two warnings carry different messages, so the error tells which reply was judged first.
    const MoodleFake::Json settingsWarning = MoodleFake::Json::parse(R"([{"warningcode":"1","message":"Настройки"}])");
    const MoodleFake::Json optionsWarning = MoodleFake::Json::parse(R"([{"warningcode":"2","message":"Варианты"}])");
    // With both warnings set, the one on the settings wins. A warning without a message gets a
    // general text but is still a validation failure. Replies of the wrong shape, or without the
    // wanted choice, are contract failures instead.
    const std::vector<Case> cases = {
        {"both warn", [&] { moodle->setWarnings(kChoices, settingsWarning); moodle->setWarnings(kOptions, optionsWarning); },
         7101, kDatabases, "Настройки", ApiFailureKind::validation},
        {"options warn", [&] { moodle->setWarnings(kOptions, optionsWarning); }, 7101, kDatabases, "Варианты",
         ApiFailureKind::validation},
        {"warning without a message", [&] { moodle->setWarnings(kOptions, MoodleFake::Json::parse(R"([{"item":"x"}])")); },
         7101, kDatabases, "Moodle отклонил операцию.", ApiFailureKind::validation},
        {"options not a list", [&] { moodle->planReply(kOptions, jsonReply(R"({"options":{},"warnings":[]})")); }, 7101,
         kDatabases, "Moodle не вернул варианты ответа.", ApiFailureKind::contract},
        {"choice of another course", [] {}, 7101, 2101, "Moodle не вернул настройки опроса.", ApiFailureKind::contract},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before steer runs, so that a row meets only the warnings it sets itself;
        // clearing afterwards would wipe them out.
        moodle->setWarnings(kChoices, nullptr);
        moodle->setWarnings(kOptions, nullptr);
        c.steer();
        const auto choice = runTask(client().roomApi<ActivityApi>().getChoice(c.choice, c.course));
        ASSERT_TRUE(choice.isError());
        EXPECT_EQ(choice.error().apiFailure(), ApiFailure(c.kind, c.message));
    }

    // A closed choice of its own course: the site's warning stops the read.
    moodle->setWarnings(kChoices, nullptr);
    moodle->setWarnings(kOptions, nullptr);
    // Asked under its own course, so the settings can be found. The validation kind shows that a
    // warning ended the read, as a choice missing from the reply would give a contract failure.
    const auto closed = runTask(client().roomApi<ActivityApi>().getChoice(7103, 2101));
    ASSERT_TRUE(closed.isError());
    EXPECT_EQ(closed.error().kind(), ApiFailureKind::validation);

    // Options without a positive id are left out.
    moodle->planReply(kOptions, jsonReply(R"({"options":[{"id":0,"text":"a"},{"text":"b"},{"id":"9101","text":"c"}]})"));
    // Id 0 and a missing id are dropped, while "9101" in quotes is read as a number and kept. The
    // reply has no warnings key either, and that is no error.
    const auto filtered = runTask(client().roomApi<ActivityApi>().getChoice(7101, kDatabases));
    ASSERT_TRUE(filtered.isOk());
    ASSERT_EQ(filtered.value().options().size(), 1);
    EXPECT_EQ(filtered.value().options()[0].id, 9101);
}

// A write counts as done only when the reply confirms it; a successful HTTP status is not enough.
TEST_F(MoodleChoiceFeedbackTest, UnconfirmedChoiceWritesAreContractFailures)
{
    // The reply carries no status at all, so it does not confirm the write even though its
    // warnings are empty.
    moodle->planReply(kSubmit, jsonReply(R"({"warnings":[]})"));
    const auto sent = runTask(client().roomApi<ActivityApi>().submitChoiceResponse(7101, {9101}));
    ASSERT_TRUE(sent.isError());
    EXPECT_EQ(sent.error().message(), QStringLiteral("Moodle не подтвердил сохранение ответа."));

    // The number 1 is not taken for a confirmation here, although the settings accept it as true.
    moodle->planReply("mod_choice_view_choice", jsonReply(R"({"status":1,"warnings":[]})"));
    const auto viewed = runTask(client().roomApi<ActivityApi>().recordChoiceView(7101));
    ASSERT_TRUE(viewed.isError());
    EXPECT_EQ(viewed.error().message(), QStringLiteral("Moodle не подтвердил открытие опроса."));

    // A failing HTTP status gives the server kind rather than a contract failure, although the
    // body is not JSON. The caller can thus tell an outage from a reply that makes no sense.
    moodle->planReply("mod_choice_view_choice", MoodleFake::Reply{503, "text/html", "down"});
    const auto down = runTask(client().roomApi<ActivityApi>().recordChoiceView(7101));
    ASSERT_TRUE(down.isError());
    EXPECT_TRUE(down.error().isApiFailure());
    EXPECT_EQ(down.error().kind(), ApiFailureKind::server);
}

TEST_F(MoodleChoiceFeedbackTest, AQuestionnaireIsCompletedPageByPage)
{
    const auto opened = runTask(client().roomApi<ActivityApi>().openFeedback(kSurvey, kDatabases));
    ASSERT_TRUE(opened.isOk()) << opened.error().toString();
    // A reference into opened, which therefore has to stay alive as long as session is used.
    const FeedbackSession &session = opened.value();
    EXPECT_EQ(session.activity.name, QStringLiteral("Анкета «Преподаватель глазами студентов»"));
    EXPECT_TRUE(session.access.isAnonymous);
    // The launch resumes at the page of the unfinished answer.
    ASSERT_TRUE(session.firstPage);
    // Pages are counted from 0, so page 1 is the second; having a previous page but no next one
    // makes it the last.
    EXPECT_EQ(session.firstPage->page, 1);
    EXPECT_TRUE(session.firstPage->hasPrevPage);
    EXPECT_FALSE(session.firstPage->hasNextPage);
    // This is item 81009. Its saved value comes back with the page and is sent again unchanged
    // further down.
    const FeedbackItem &suggestion = session.firstPage->items.at(3);
    EXPECT_EQ(suggestion.type, FeedbackItemType::textfield);
    EXPECT_EQ(suggestion.rawValue, QStringLiteral("Больше задач"));

    // Back to the first page, then forward again through both.
    const auto back = runTask(client().roomApi<ActivityApi>().processFeedbackPage(kSurvey, kDatabases, 1, {}, true));
    ASSERT_TRUE(back.isOk()) << back.error().toString();
    EXPECT_EQ(back.value().jumpTo, 0);
    // Going back with no fields sends no responses entries at all, just the page and the
    // direction.
    EXPECT_EQ(params(callsOf(kProcess).back()), (Params{{"feedbackid", "8101"},
                                                                      {"courseid", "2102"},
                                                                      {"page", "1"},
                                                                      {"goprevious", "1"}}));

    const auto first = runTask(client().roomApi<ActivityApi>().getFeedbackPage(kSurvey, kDatabases, 0));
    ASSERT_TRUE(first.isOk());
    EXPECT_FALSE(first.value().hasPrevPage);
    EXPECT_TRUE(first.value().hasNextPage);
    ASSERT_EQ(first.value().items.size(), 4);
    EXPECT_EQ(first.value().items[3].options.size(), 3);
    // Answers are keyed by item id, and their type follows the item: a number for one choice, a
    // set for check boxes. The info item 81002 gets no entry, as the builder fills it in without
    // one.
    const QHash<qint64, FeedbackAnswer> firstAnswers{{81003, qint64(1)}, {81004, QSet<qint64>{1, 3}}};
    // The fields are built from the items just read, so their names and the required check match
    // what the site expects.
    const auto firstFields = buildFeedbackResponses(first.value().items, firstAnswers, true);
    ASSERT_TRUE(firstFields.isOk()) << firstFields.error().toString();
    const auto forward = runTask(client().roomApi<ActivityApi>().processFeedbackPage(kSurvey, kDatabases, 0, firstFields.value(), false));
    ASSERT_TRUE(forward.isOk()) << forward.error().toString();
    // jumpTo names the page to load next; it counts as an answer only while completed is false.
    EXPECT_EQ(forward.value().jumpTo, 1);
    EXPECT_FALSE(forward.value().completed);

    const auto second = runTask(client().roomApi<ActivityApi>().getFeedbackPage(kSurvey, kDatabases, 1));
    ASSERT_TRUE(second.isOk());
    // The answer to 81009 is the saved value itself. Dereferencing it requires that the page
    // really carried one, which the session opened above has shown.
    const QHash<qint64, FeedbackAnswer> secondAnswers{{81006, qint64(3)},
                                                      {81007, QStringLiteral("7,5")},
                                                      {81008, qint64(2)},
                                                      {81009, *second.value().items[3].rawValue},
                                                      {81010, QStringLiteral("Спасибо за курс")}};
    const auto secondFields = buildFeedbackResponses(second.value().items, secondAnswers, true);
    ASSERT_TRUE(secondFields.isOk()) << secondFields.error().toString();
    const auto done = runTask(client().roomApi<ActivityApi>().processFeedbackPage(kSurvey, kDatabases, 1, secondFields.value(), false));
    ASSERT_TRUE(done.isOk()) << done.error().toString();
    // The second page is the last, so sending it forward ends the questionnaire and brings the
    // closing text instead of another page.
    EXPECT_TRUE(done.value().completed);
    EXPECT_EQ(done.value().completionPageContents, QStringLiteral("<p>Спасибо! Ваши ответы сохранены.</p>"));

    const auto submitted = site().submissions(kLogin.toStdString(), kSurvey);
    ASSERT_EQ(submitted.size(), 1u);
    // The check boxes went out as four fields, 0, 1, 0 and 3, and are stored as "1|3". The number
    // keeps its comma, and 81002 holds the marker supplied by the builder. Answers from both pages
    // end up in one submission.
    EXPECT_EQ(submitted[0], (std::map<std::int64_t, std::string>{{81002, "__CURRENT__TIMESTAMP__"},
                                                                 {81003, "1"},
                                                                 {81004, "1|3"},
                                                                 {81006, "3"},
                                                                 {81007, "7,5"},
                                                                 {81008, "2"},
                                                                 {81009, "Больше задач"},
                                                                 {81010, "Спасибо за курс"}}));

    // Submitted once and not to be repeated: no launch any more.
    const std::size_t launches = calls(kLaunch);
    const auto again = runTask(client().roomApi<ActivityApi>().openFeedback(kSurvey, kDatabases));
    ASSERT_TRUE(again.isOk());
    // This flag alone does not hold back a launch, as the last row of the access table in the next
    // test shows; the other access flags have to do that.
    EXPECT_TRUE(again.value().access.isAlreadySubmitted);
    EXPECT_FALSE(again.value().firstPage);
    EXPECT_EQ(calls(kLaunch), launches);
}

TEST_F(MoodleChoiceFeedbackTest, OpeningNeedsTheSixFunctionsAndACompletableQuestionnaire)
{
    // Each round takes away exactly one function, which proves that every one of them is needed by
    // itself.
    for (const QString &function : MoodleFeedbackApi::requiredFunctions()) {
        SCOPED_TRACE(function.toStdString());
        moodle->disallow(function.toStdString());
        // The client is made after the function is withdrawn, so that it learns the reduced list
        // from the site.
        auto fresh = makeClient();
        const auto opened = runTask(fresh->roomApi<ActivityApi>().openFeedback(kSurvey, kDatabases));
        ASSERT_TRUE(opened.isError());
        EXPECT_EQ(opened.error().apiFailure(),
                  ApiFailure(ApiFailureKind::forbidden,
                             QStringLiteral("Внешний сервис Moodle не разрешает заполнение анкет в приложении.")));
        // The count runs over all rounds so far and still has to be zero: the refusal comes before
        // any questionnaire request.
        EXPECT_EQ(feedbackCalls(), 0u);
        // Given back before the next round; otherwise a later refusal could be due to this
        // function.
        moodle->allow(function.toStdString());
    }

    struct Case {
        const char *flag;
        const char *value;
        bool launched;
    };
    // Each row changes one flag. "1" in quotes counts as true and "0" as false, but the word
    // "true" in quotes does not count, so isempty with that value still launches.
    const std::vector<Case> cases = {
        {"isopen", "0", false},       {"isopen", "\"1\"", true},    {"cancomplete", "false", false},
        {"cansubmit", "\"0\"", false}, {"isempty", "1", false},     {"isempty", "\"true\"", true},
        {"isalreadysubmitted", "true", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.flag) + "=" + c.value);
        auto fresh = makeClient();
        // The flag has to be set before openFeedback, which reads the access information and
        // decides on the launch by it.
        site().setAccessFlag(kSurvey, c.flag, MoodleFake::Json::parse(c.value));
        // The number of launches grows from row to row, so each row compares against its own
        // starting point.
        const std::size_t launches = calls(kLaunch);
        const auto opened = runTask(fresh->roomApi<ActivityApi>().openFeedback(kSurvey, kDatabases));
        ASSERT_TRUE(opened.isOk()) << opened.error().toString();
        EXPECT_EQ(opened.value().firstPage.has_value(), c.launched);
        EXPECT_EQ(calls(kLaunch) - launches, c.launched ? 1u : 0u);
        // Puts the flag back to the value that permits a launch, true for the first three and
        // false for the others, so that the next row is judged by its own flag. The flag is a char
        // pointer; std::string makes the comparison look at the text and not the address.
        site().setAccessFlag(kSurvey, c.flag, c.flag == std::string("isopen") || c.flag == std::string("cancomplete")
                                                      || c.flag == std::string("cansubmit")
                                                  ? MoodleFake::Json(true)
                                                  : MoodleFake::Json(false));
    }

    // A questionnaire of another course, and a launch that starts before the first page.
    moodle->planReply("mod_feedback_get_feedbacks_by_courses",
                      jsonReply(R"({"feedbacks":[{"id":8102,"name":"Другая"},{}],"warnings":[]})"));
    // The reply lists another questionnaire and an empty entry. Neither has the id asked for, so
    // the read fails instead of taking the first one.
    const auto foreign = runTask(client().roomApi<ActivityApi>().openFeedback(kSurvey, kDatabases));
    ASSERT_TRUE(foreign.isError());
    EXPECT_EQ(foreign.error().message(), QStringLiteral("Moodle не вернул настройки анкеты."));
    // A start of -1 is raised to 0, the first page, rather than being sent on as a page number.
    moodle->planReply(kLaunch, jsonReply(R"({"gopage":-1,"warnings":[]})"));
    const auto fromStart = runTask(client().roomApi<ActivityApi>().openFeedback(kSurvey, kDatabases));
    ASSERT_TRUE(fromStart.isOk());
    ASSERT_TRUE(fromStart.value().firstPage);
    EXPECT_EQ(fromStart.value().firstPage->page, 0);
}

TEST_F(MoodleChoiceFeedbackTest, PagesAndPageResultsAreCheckedStrictly)
{
    struct Case {
        const char *reply;
        bool ok;
    };
    // Unlike the settings, the outcome of a page is not read leniently: jumpto has to be an
    // integer, so "1" and 1.0 are both refused, and completed has to be a boolean. A missing
    // jumpto is refused even when completed is true.
    for (const Case &c : std::vector<Case>{{R"({"jumpto":1,"completed":false})", true},
                                           {R"({"jumpto":"1","completed":false})", false},
                                           {R"({"jumpto":1.0,"completed":false})", false},
                                           {R"({"jumpto":1,"completed":0})", false},
                                           {R"({"jumpto":1,"completed":"true"})", false},
                                           {R"({"completed":true})", false}}) {
        SCOPED_TRACE(c.reply);
        // A planned reply serves one call, so every row plans its own.
        moodle->planReply(kProcess, jsonReply(c.reply));
        const auto result = runTask(client().roomApi<ActivityApi>().processFeedbackPage(kSurvey, kDatabases, 0, {}, false));
        EXPECT_EQ(result.isOk(), c.ok);
        // The error is looked at only where one is expected; the first row has none.
        if (!c.ok) {
            EXPECT_EQ(result.error().apiFailure(),
                      ApiFailure(ApiFailureKind::contract, QStringLiteral("Moodle не подтвердил сохранение страницы анкеты.")));
        }
    }

    // The site's own check of a required item comes back as its warning.
    const auto skipped = runTask(client().roomApi<ActivityApi>().processFeedbackPage(kSurvey, kDatabases, 0, {}, false));
    // The loop has used up its planned replies, so this call reached the site's own check.
    ASSERT_TRUE(skipped.isError());
    EXPECT_EQ(skipped.error().kind(), ApiFailureKind::validation);
    EXPECT_EQ(skipped.error().message(), QStringLiteral("Это поле обязательно для заполнения"));

    // Responses are numbered in the order given.
    const auto numbered = runTask(
        client().roomApi<ActivityApi>().processFeedbackPage(kSurvey, kDatabases, 1, {{"numeric_81007", "3"}, {"textarea_81010", "Да"}}, true));
    ASSERT_TRUE(numbered.isOk()) << numbered.error().toString();
    // Each field becomes a name and value pair under the same index, and the fields are sent even
    // when going back.
    EXPECT_EQ(params(callsOf(kProcess).back()),
              (Params{{"feedbackid", "8101"},
                                    {"courseid", "2102"},
                                    {"page", "1"},
                                    {"goprevious", "1"},
                                    {"responses[0][name]", "numeric_81007"},
                                    {"responses[0][value]", "3"},
                                    {"responses[1][name]", "textarea_81010"},
                                    {"responses[1][value]", "Да"}}));

    // A null in place of the list is refused and not treated as a page without questions.
    moodle->planReply("mod_feedback_get_page_items", jsonReply(R"({"items":null,"warnings":[]})"));
    const auto missing = runTask(client().roomApi<ActivityApi>().getFeedbackPage(kSurvey, kDatabases, 0));
    ASSERT_TRUE(missing.isError());
    EXPECT_EQ(missing.error().message(), QStringLiteral("Moodle не вернул вопросы анкеты."));

    moodle->planReply("mod_feedback_get_unfinished_responses",
                      jsonReply(R"({"responses":[{"item":81003,"value":"1"},{"item":0,"value":"x"},)"
                                R"({"item":"81003","value":2},{"item":81004}]})"));
    // Item 81003 occurs twice, once with its id in quotes, and the later value wins as the text
    // "2". The entry with item 0 matches nothing and does no harm.
    const auto page = runTask(client().roomApi<ActivityApi>().getFeedbackPage(kSurvey, kDatabases, 0));
    ASSERT_TRUE(page.isOk());
    EXPECT_EQ(page.value().items[2].rawValue, QStringLiteral("2"));
    // An entry without a value gives an empty string. An optional holding nothing would not
    // compare equal to QString(), so this differs from the item below, which has no entry and no
    // raw value.
    EXPECT_EQ(page.value().items[3].rawValue, QString());
    EXPECT_EQ(page.value().items[0].rawValue, std::nullopt);
}

// A view that may not be recorded is no error, since the questionnaire works without it; one that
// was tried and went wrong is reported.
TEST_F(MoodleChoiceFeedbackTest, TheViewRecordIsQuietWhenNotAllowedAndConvertsEveryError)
{
    ASSERT_TRUE(runTask(client().roomApi<ActivityApi>().recordFeedbackView(kSurvey, kDatabases)).isOk());
    ASSERT_EQ(callsOf(kView).size(), 1u);
    EXPECT_EQ(params(callsOf(kView)[0]),
              (Params{{"feedbackid", "8101"}, {"courseid", "2102"}, {"moduleviewed", "1"}}));

    // The word "true" as a string does not confirm the view.
    moodle->planReply(kView, jsonReply(R"({"status":"true","warnings":[]})"));
    const auto unconfirmed = runTask(client().roomApi<ActivityApi>().recordFeedbackView(kSurvey, kDatabases));
    ASSERT_TRUE(unconfirmed.isError());
    EXPECT_EQ(unconfirmed.error().message(), QStringLiteral("Moodle не подтвердил открытие анкеты."));

    moodle->planReply(kView, MoodleFake::Reply{503, "text/html", "down"});
    const auto down = runTask(client().roomApi<ActivityApi>().recordFeedbackView(kSurvey, kDatabases));
    ASSERT_TRUE(down.isError());
    EXPECT_TRUE(down.error().isApiFailure());
    EXPECT_EQ(down.error().kind(), ApiFailureKind::server);

    moodle->disallow(kView);
    // Made after the function was withdrawn, since the client decides by the list the site gives
    // it whether to make the call.
    auto restricted = makeClient();
    // Taken after the client is made, so the one extra call found below belongs to
    // recordFeedbackView, which first has to learn what is allowed.
    const std::size_t before = moodle->calls().size();
    EXPECT_TRUE(runTask(restricted->roomApi<ActivityApi>().recordFeedbackView(kSurvey, kDatabases)).isOk());
    // The three calls are those made above: the confirmed one, the unconfirmed one and the one
    // answered with 503. The withdrawn function adds none.
    EXPECT_EQ(callsOf(kView).size(), 3u);
    EXPECT_EQ(moodle->calls().size(), before + 1); // the site information only
}
