// The choice and questionnaire models read from Moodle replies, and the form fields a
// questionnaire page's answers become.

#include "features/elearning/activities/choice_api.h"
#include "features/elearning/activities/feedback_api.h"

#include "support/printers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace kelmor;

namespace {

// Settings and options are parsed apart and joined by copyWithOptions, so each test can vary one
// without the other. With the default "[]" the choice has no options. Json::parse throws on a
// malformed literal, so a typo in a test row fails loudly instead of giving an empty choice.
MoodleChoice choiceOf(const char *settings, const char *options = "[]")
{
    QList<MoodleChoiceOption> list;
    for (const Json &option : Json::parse(options))
        list.append(MoodleChoiceOption::fromJson(option));
    return MoodleChoice::fromJson(Json::parse(settings)).copyWithOptions(list);
}

// The fixed values here reappear in the expectations below: id 7 ends the field names such as
// multichoice_7, the name «Вопрос» is quoted in the validation messages, and "другое" is what an
// info item falls back on. rawValue comes before id, so a test that needs another id has to pass
// std::nullopt first.
FeedbackItem itemOf(const std::string &typ, const QString &presentation, bool required = false,
                    std::optional<QString> rawValue = std::nullopt, qint64 id = 7)
{
    return FeedbackItem::fromJson(Json{{"id", id},
                                       {"typ", typ},
                                       {"name", "Вопрос"},
                                       {"presentation", json::toStd(presentation)},
                                       {"required", required},
                                       {"hasvalue", typ == "label" || typ == "pagebreak" ? 0 : 1},
                                       {"otherdata", "другое"}},
                                  std::move(rawValue));
}

} // namespace

// Settings may arrive as numbers, strings or booleans. The rows pin down which spellings count as
// true and how odd numbers are converted.
TEST(MoodleChoiceModelTest, SettingsAndOptionsAreReadLeniently)
{
    // allowUpdate holds raw JSON text, so "1" is a number while "\"1\"" is a string.
    struct Case {
        const char *allowUpdate;
        bool allowed;
    };
    // The number 1, whether written 1 or 1.0, the string "1" and the boolean true switch the flag
    // on. The word "true" as a string does not, and null reads as false.
    for (const Case &c : std::vector<Case>{{"1", true}, {"\"1\"", true}, {"true", true}, {"1.0", true},
                                           {"\"true\"", false}, {"0", false}, {"null", false}}) {
        SCOPED_TRACE(c.allowUpdate);
        const Json settings = Json::parse(std::string("{\"allowupdate\":") + c.allowUpdate + "}");
        EXPECT_EQ(MoodleChoice::fromJson(settings).allowUpdate, c.allowed);
    }

    // Every value here has an unusual type or form: an id in quotes, a course with a fraction, a
    // mode padded with spaces and a time that is no number.
    const MoodleChoice choice = choiceOf(
        R"({"id":"7101","course":2102.9,"name":"Тема","showresults":" 2 ","timeopen":-5.5,"timeclose":"x"})",
        R"([{"id":9101,"text":"А","countanswers":"4","checked":1},{"id":9102,"text":5,"checked":"true"}])");
    EXPECT_EQ(choice.id, 7101);
    EXPECT_EQ(choice.course, 2102);
    EXPECT_EQ(choice.showResults, 2);
    // The fraction is cut towards zero, so -5.5 gives -5; rounding down would give -6.
    EXPECT_EQ(choice.timeOpen, -5);
    // Text that is no number becomes 0, which elsewhere in these tests means that no closing time
    // is set.
    EXPECT_EQ(choice.timeClose, 0);
    // The key is absent from the settings. Qt compares null and empty strings as equal, so this
    // accepts either.
    EXPECT_EQ(choice.intro, QString());
    ASSERT_EQ(choice.options().size(), 2);
    EXPECT_EQ(choice.options()[0].countAnswers, 4);
    EXPECT_EQ(choice.options()[1].text, QStringLiteral("5"));
    EXPECT_TRUE(choice.hasAnswered());
    // Option 9102 has checked as the string "true", which does not count as chosen, so 9101 stands
    // alone.
    EXPECT_EQ(choice.selectedOptionIds(), QSet<qint64>{9101});
}

TEST(MoodleChoiceModelTest, ResultsAndChangesFollowTheSettingsAndTheAnswer)
{
    // The times in the rows lie one step either side of this moment: 999999 has passed and 1000001
    // is still to come.
    constexpr qint64 now = 1'000'000;
    const char *answered = R"([{"id":1,"checked":true},{"id":2}])";
    const char *unanswered = R"([{"id":1},{"id":2}])";
    struct Case {
        const char *name;
        const char *settings;
        const char *options;
        bool showResults;
        bool canChange;
    };
    // Mode 1 shows results once there is an answer, mode 2 once a set closing time has passed, and
    // mode 3 unless the opening time lies ahead. Modes 0 and 4 show nothing. The second flag
    // ignores the times: a change is possible while unanswered, or afterwards if allowupdate is
    // set. That is why the closed but unanswered choice still expects true.
    const std::vector<Case> cases = {
        {"after answer, not answered", R"({"showresults":1})", unanswered, false, true},
        {"after answer, answered", R"({"showresults":1})", answered, true, false},
        {"after answer, answered, updates allowed", R"({"showresults":1,"allowupdate":1})", answered, true, true},
        {"after close, no close time", R"({"showresults":2})", answered, false, false},
        {"after close, still open", R"({"showresults":2,"timeclose":1000001})", answered, false, false},
        {"after close, closed", R"({"showresults":2,"timeclose":999999})", unanswered, true, true},
        {"always", R"({"showresults":3})", unanswered, true, true},
        {"always, not open yet", R"({"showresults":3,"timeopen":1000001})", answered, false, false},
        {"always, opened", R"({"showresults":3,"timeopen":999999})", unanswered, true, true},
        {"never", R"({"showresults":0})", answered, false, false},
        {"unknown mode", R"({"showresults":4})", answered, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MoodleChoice choice = choiceOf(c.settings, c.options);
        EXPECT_EQ(choice.canShowResultsAt(now), c.showResults);
        EXPECT_EQ(choice.canChangeResponse(), c.canChange);
    }
}

TEST(FeedbackItemTest, ChoicePresentationsGiveModeAndNumberedOptions)
{
    using Options = QList<FeedbackChoiceOption>;
    struct Case {
        std::string typ;
        QString presentation;
        QString mode;
        Options options;
    };
    // The mode stands before ">>>>>" and falls back to "r" when empty; options are split at "|".
    // An empty option is dropped but keeps its number, so "|Практика|Семинары" gives 2 and 3. The
    // "<<<<<1" tail is cut off for "r" yet stays in the text for "d". A rated option splits at its
    // first "####", so "5####a####b" becomes "(5) a####b". A text field gets neither mode nor
    // options, whatever its presentation says.
    const std::vector<Case> cases = {
        {"multichoice", "r>>>>>Да|Нет<<<<<1", "r", {{1, "Да"}, {2, "Нет"}}},
        {"multichoice", "c>>>>>Лекции|Практика|", "c", {{1, "Лекции"}, {2, "Практика"}}},
        {"multichoice", "c>>>>>|Практика|Семинары", "c", {{2, "Практика"}, {3, "Семинары"}}},
        {"multichoice", "d>>>>>Очно|Заочно<<<<<1", "d", {{1, "Очно"}, {2, "Заочно<<<<<1"}}},
        {"multichoice", ">>>>>Один", "r", {{1, "Один"}}},
        {"multichoice", "r", "r", {}},
        {"multichoice", "", "r", {}},
        {"multichoicerated", "r>>>>>0####Плохо|5####Отлично", "r", {{1, "(0) Плохо"}, {2, "(5) Отлично"}}},
        {"multichoicerated", "r>>>>>5####a####b|####", "r", {{1, "(5) a####b"}, {2, "() "}}},
        {"textfield", "r>>>>>Да|Нет", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.presentation.toStdString());
        const FeedbackItem item = itemOf(c.typ, c.presentation);
        EXPECT_EQ(item.choiceMode, c.mode);
        EXPECT_EQ(item.options, c.options);
    }
}

TEST(FeedbackItemTest, ItemsAccessAndActivityAreReadByTheirRules)
{
    // The raw value is handed over beside the JSON, because a saved answer does not come with the
    // item itself.
    const FeedbackItem item = FeedbackItem::fromJson(
        Json::parse(R"({"id":"12","typ":"pagebreak","required":"1","hasvalue":true,"name":3})"), QStringLiteral("x"));
    EXPECT_EQ(item.id, 12);
    EXPECT_EQ(item.type, FeedbackItemType::pageBreak);
    EXPECT_TRUE(item.required);
    EXPECT_TRUE(item.hasValue);
    EXPECT_EQ(item.name, QStringLiteral("3"));
    EXPECT_EQ(item.rawValue, QStringLiteral("x"));

    struct Kind {
        const char *typ;
        FeedbackItemType type;
        const char *text;
    };
    // Type names are matched with regard to case, so "Numeric" is as unsupported as a wholly
    // unknown name.
    for (const Kind &k : std::vector<Kind>{{"multichoicerated", FeedbackItemType::multichoiceRated,
                                             "FeedbackItemType.multichoiceRated"},
                                            {"captcha", FeedbackItemType::captcha, "FeedbackItemType.captcha"},
                                            {"Numeric", FeedbackItemType::unsupported, "FeedbackItemType.unsupported"},
                                            {"ratingscale", FeedbackItemType::unsupported,
                                             "FeedbackItemType.unsupported"}}) {
        SCOPED_TRACE(k.typ);
        EXPECT_EQ(feedbackItemType(QString::fromUtf8(k.typ)), k.type);
        EXPECT_EQ(toString(k.type), QString::fromUtf8(k.text));
    }

    // One unsupported item is enough to mark the page, even next to a text field that can be
    // filled in.
    const FeedbackPage page{0, {itemOf("textfield", ""), itemOf("ratingscale", "")}, false, false};
    EXPECT_TRUE(page.hasUnsupportedInput());
    // A label takes no answer but is not unsupported. The extra parentheses keep the macro from
    // splitting its argument at the commas inside the braces.
    EXPECT_FALSE((FeedbackPage{0, {itemOf("label", "")}, false, false}).hasUnsupportedInput());

    const FeedbackAccessInformation access = FeedbackAccessInformation::fromJson(
        Json::parse(R"({"cancomplete":1,"cansubmit":"1","isopen":true,"isempty":"true","isanonymous":0})"));
    // "isempty" sent as the string "true" reads as false, and a flag absent from the reply is
    // false too.
    EXPECT_EQ(access, (FeedbackAccessInformation{true, true, false, true, false, false}));
    // The closing page keeps its HTML tags, and the text missing from the reply becomes an empty
    // string.
    EXPECT_EQ(MoodleFeedbackActivity::fromJson(Json::parse(R"({"name":"Анкета","page_after_submit":"<p>Спасибо</p>"})")),
              (MoodleFeedbackActivity{"Анкета", "", "<p>Спасибо</p>"}));
}

// Each row builds the form for a single item and expects either the exact fields or the message
// that refuses them.
TEST(FeedbackResponsesTest, EachItemKindBecomesItsFormFields)
{
    using Fields = FormFields;
    using Answers = QHash<qint64, FeedbackAnswer>;
    const QString required = QStringLiteral("Заполните обязательное поле «Вопрос».");
    const QString numeric = QStringLiteral("Проверьте числовое значение «Вопрос».");
    // checkRequired decides whether an empty required item is refused or sent empty. For the radio
    // item with no answer that means the required message or the field multichoice_7 with an empty
    // value.
    struct Case {
        const char *name;
        FeedbackItem item;
        Answers answers;
        bool checkRequired;
        std::variant<Fields, QString> expected; // the fields, or the validation message
    };
    const FeedbackItem radio = itemOf("multichoice", "r>>>>>Да|Нет", true);
    // Check boxes yield one field per option plus a leading [0] that holds "0". With three options
    // and {2} chosen, the fields are [0]=0, [1]=0, [2]=2 and [3]=0: a chosen option sends its
    // number and the others send 0.
    const FeedbackItem checkBoxes = itemOf("multichoice", "c>>>>>А|Б|В", true);
    // The presentation carries the bounds, lower and upper, parted by "|"; a side left empty sets
    // no limit.
    const FeedbackItem range = itemOf("numeric", "1|10");
    // Numbers are checked with the comma read as a decimal point but sent as typed, spaces
    // included: " 7,5 " passes 1|10 unchanged, while "10,5" is refused. Info "1" sends a timestamp
    // marker even over a saved value; info "2" sends the saved value, or otherdata if there is
    // none. Labels and page breaks give no field even when required. Captcha and unsupported items
    // fail even with checkRequired off, so skipping the required check does not let them through.
    const std::vector<Case> cases = {
        {"radio answered", radio, {{7, qint64(2)}}, true, Fields{{"multichoice_7", "2"}}},
        {"radio at 0, checked", radio, {{7, qint64(0)}}, true, required},
        {"radio missing, checked", radio, {}, true, required},
        {"radio at 0, unchecked", radio, {{7, qint64(0)}}, false, Fields{{"multichoice_7", "0"}}},
        {"radio missing, unchecked", radio, {}, false, Fields{{"multichoice_7", ""}}},
        {"drop-down", itemOf("multichoice", "d>>>>>Да|Нет"), {{7, qint64(1)}}, true, Fields{{"multichoice_7[0]", "1"}}},
        {"rated", itemOf("multichoicerated", "r>>>>>1####А"), {{7, qint64(1)}}, true, Fields{{"multichoicerated_7", "1"}}},
        {"check boxes",
         checkBoxes,
         {{7, QSet<qint64>{2}}},
         true,
         Fields{{"multichoice_7[0]", "0"}, {"multichoice_7[1]", "0"}, {"multichoice_7[2]", "2"}, {"multichoice_7[3]", "0"}}},
        {"check boxes empty, checked", checkBoxes, {{7, QSet<qint64>{}}}, true, required},
        {"check boxes given a text, checked", checkBoxes, {{7, QStringLiteral("2")}}, true, required},
        {"check boxes empty, unchecked",
         checkBoxes,
         {},
         false,
         Fields{{"multichoice_7[0]", "0"}, {"multichoice_7[1]", "0"}, {"multichoice_7[2]", "0"}, {"multichoice_7[3]", "0"}}},
        {"numeric with a decimal comma", range, {{7, QStringLiteral(" 7,5 ")}}, true, Fields{{"numeric_7", " 7,5 "}}},
        {"numeric above the range", range, {{7, QStringLiteral("10,5")}}, true, numeric},
        {"numeric below the range", range, {{7, QStringLiteral("0")}}, true, numeric},
        {"numeric not a number", range, {{7, QStringLiteral("семь")}}, true, numeric},
        {"numeric empty", range, {}, true, Fields{{"numeric_7", ""}}},
        {"numeric without bounds", itemOf("numeric", "|"), {{7, QStringLiteral("-1e3")}}, true, Fields{{"numeric_7", "-1e3"}}},
        {"numeric with a real bound", itemOf("numeric", "0.5|2"), {{7, QStringLiteral("0,4")}}, true, numeric},
        // 0 is an empty answer only where it means "nothing chosen".
        {"required text at 0", itemOf("textfield", "", true), {{7, QStringLiteral("0")}}, true, Fields{{"textfield_7", "0"}}},
        {"required numeric at 0", itemOf("numeric", "0|5", true), {{7, QStringLiteral("0")}}, true, Fields{{"numeric_7", "0"}}},
        {"required drop-down at 0", itemOf("multichoice", "d>>>>>Да|Нет", true), {{7, qint64(0)}}, true, required},
        {"required text empty", itemOf("textfield", "", true), {{7, QString()}}, true, required},
        {"text area", itemOf("textarea", ""), {{7, QStringLiteral("Всё хорошо")}}, true, Fields{{"textarea_7", "Всё хорошо"}}},
        {"info, response time", itemOf("info", "1", false, QStringLiteral("старое")), {}, true,
         Fields{{"info_7", "__CURRENT__TIMESTAMP__"}}},
        {"info, course, unfinished", itemOf("info", "2", false, QStringLiteral("Курс")), {}, true, Fields{{"info_7", "Курс"}}},
        {"info, course, nothing unfinished", itemOf("info", "2"), {}, true, Fields{{"info_7", "другое"}}},
        {"label", itemOf("label", "<p>Текст</p>", true), {}, true, Fields{}},
        {"page break", itemOf("pagebreak", ""), {}, true, Fields{}},
        {"captcha", itemOf("captcha", "", false), {}, false,
         QStringLiteral("Анкеты с CAPTCHA пока нельзя отправить из приложения.")},
        {"unsupported", itemOf("ratingscale", ""), {}, false, QStringLiteral("В анкете есть неподдерживаемый тип вопроса.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = buildFeedbackResponses({c.item}, c.answers, c.checkRequired);
        // The alternative held by expected decides which outcome the row demands; a string means
        // the build must fail.
        if (const Fields *fields = std::get_if<Fields>(&c.expected)) {
            // ASSERT leaves the test at once, so the value is read only from a successful build,
            // and a failure here skips the remaining rows.
            ASSERT_TRUE(built.isOk()) << built.error().toString();
            EXPECT_EQ(built.value(), *fields);
        } else {
            ASSERT_TRUE(built.isError());
            EXPECT_EQ(built.error().kind(), ApiFailureKind::validation);
            EXPECT_EQ(built.error().message(), std::get<QString>(c.expected));
        }
    }
}

TEST(FeedbackResponsesTest, FieldsFollowItemOrderAndTheFirstFailureStopsTheBuild)
{
    // Distinct ids keep the answers apart; the label in the middle must leave no trace in the
    // fields.
    const QList<FeedbackItem> items{itemOf("textfield", "", false, std::nullopt, 1),
                                    itemOf("label", "", false, std::nullopt, 2),
                                    itemOf("numeric", "1|5", false, std::nullopt, 3)};
    // An integer answer to a numeric item is accepted as well as text: 4 lies within 1|5 and is
    // sent as "4".
    const auto built = buildFeedbackResponses(items, {{1, QStringLiteral("a")}, {3, qint64(4)}}, true);
    ASSERT_TRUE(built.isOk());
    EXPECT_EQ(built.value(), (FormFields{{"textfield_1", "a"}, {"numeric_3", "4"}}));

    // Both items would fail, the text field for want of an answer and the captcha by its type. The
    // message must belong to the earlier one.
    const QList<FeedbackItem> failing{itemOf("textfield", "", true, std::nullopt, 1), itemOf("captcha", "")};
    const auto refused = buildFeedbackResponses(failing, {}, true);
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().message(), QStringLiteral("Заполните обязательное поле «Вопрос»."));
}
