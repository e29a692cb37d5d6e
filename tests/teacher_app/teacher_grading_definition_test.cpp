// Grading definitions: the records' validation order and limits, their strict JSON, the
// loader's branches over scripted Moodle answers, Moodle HTML as text, and the live and
// offline reads against the fake Moodle site.

#include "teacher_app/data/teacher_grading_definition_loader.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include "core/auth/sealed_secret_store.h"
#include "sandbox/services/moodle_grading.h"
#include "support/in_memory_secure_store.h"
#include "support/temp_app_dir.h"
#include "teacher_live_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kelmor::teacher::test {
namespace {

using sandbox::MoodleGrading;
using Fields = TeacherGradingDefinition::Fields;

// Messages are compared word for word, so a change of wording in the loader must be repeated here.
// Several different loader cases below end in this one text, among them a second submission area,
// an unknown status and a text that is too long.
const QString kIncomplete = QStringLiteral("Moodle вернул неполные критерии оценивания. Откройте задание на сайте.");
// The record's general refusal. Two other refusals, for a method mismatch and for size, have their
// own texts, which is how the table below tells which check stopped a definition.
const QString kBad = QStringLiteral("Некорректное определение оценивания.");

// Unwraps the result without a check, so callers must pass an id and a score that the record
// accepts.
TeacherRubricLevel levelOf(qint64 id, double score = 1)
{
    return TeacherRubricLevel::create(id, score, QStringLiteral("уровень")).value();
}

// A rubric row has levels and no maximum. Every row made here reuses level id 1, so a definition
// with many rows also shows that level ids may repeat across criteria; they have to differ only
// inside one criterion.
TeacherGradingCriterion rubricRow(qint64 id)
{
    return TeacherGradingCriterion::create({id, QStringLiteral("Критерий"), {}, {}, std::nullopt, {levelOf(1)}}).value();
}

// The opposite shape to a rubric row: a maximum and no levels. Putting one kind of row under the
// other method is what produces the mismatch text.
TeacherGradingCriterion guideRow(qint64 id, double max = 5)
{
    return TeacherGradingCriterion::create({id, QStringLiteral("Критерий"), {}, {}, max, {}}).value();
}

// The valid baseline for the table below. Each case starts from a new copy and changes it, so a
// refusal comes from that change and not from the starting values.
Fields readyRubric()
{
    Fields f;
    f.courseId = 1;
    f.assignmentId = 2;
    f.moduleId = 3;
    f.method = TeacherGradingMethod::rubric;
    f.state = TeacherGradingDefinitionState::ready;
    f.definitionId = 9;
    f.criteria = {rubricRow(1)};
    return f;
}

// Returns the word "valid" in place of an error message, so accepted and refused definitions fit
// the same expected column and need one comparison.
QString failureOf(const Fields &fields)
{
    const auto made = TeacherGradingDefinition::create(fields);
    return made.isOk() ? QStringLiteral("valid") : made.error().message();
}

TEST(GradingDefinitionRecordTest, ValidationRunsInItsOrderWithItsLimits)
{
    const QString mismatch = QStringLiteral("Критерии не соответствуют методу оценивания.");
    const QString tooLarge = QStringLiteral("Определение оценивания слишком большое.");
    struct Case {
        const char *name;
        std::function<void(Fields &)> change;
        QString expected;
    };
    const std::vector<Case> cases{
        {"ready rubric", [](Fields &) {}, QStringLiteral("valid")},
        {"no course", [](Fields &f) { f.courseId = 0; }, kBad},
        {"definition id 0", [](Fields &f) { f.definitionId = 0; }, kBad},
        {"ready without criteria", [](Fields &f) { f.criteria.clear(); }, kBad},
        {"ready without definition id", [](Fields &f) { f.definitionId.reset(); }, kBad},
        {"ready simple", [](Fields &f) { f.method = TeacherGradingMethod::simple; }, kBad},
        {"duplicate criteria", [](Fields &f) { f.criteria.push_back(rubricRow(1)); }, kBad},
        {"draft with a comment",
         [](Fields &f) {
             // A draft may keep its definition id and have no criteria, yet a frequent comment
             // makes it invalid. The next case differs only in carrying a message instead, and
             // that is accepted.
             f.state = TeacherGradingDefinitionState::draft;
             f.criteria.clear();
             f.frequentComments = {QStringLiteral("x")};
         },
         kBad},
        {"draft with a message",
         [](Fields &f) {
             f.state = TeacherGradingDefinitionState::draft;
             f.criteria.clear();
             f.message = QStringLiteral("x");
         },
         QStringLiteral("valid")},
        {"rubric row with a maximum", [](Fields &f) { f.criteria = {guideRow(1)}; }, mismatch},
        {"guide row with levels", [](Fields &f) { f.method = TeacherGradingMethod::guide; }, mismatch},
        {"guide with max 0",
         [](Fields &f) {
             // Zero is an allowed maximum. The lower bound is checked further down, where a
             // maximum of -1 is refused.
             f.method = TeacherGradingMethod::guide;
             f.criteria = {guideRow(1, 0)};
         },
         QStringLiteral("valid")},
        {"128 criteria",
         [](Fields &f) {
             // The baseline already holds row 1, so it is cleared first to reach exactly 128 rows
             // with distinct ids.
             f.criteria.clear();
             for (int i = 1; i <= 128; ++i)
                 f.criteria.push_back(rubricRow(i));
         },
         QStringLiteral("valid")},
        {"129 criteria", [](Fields &f) {
             // Here the baseline row stays: row 1 plus rows 2 to 129 makes 129, one over the
             // limit, with no duplicate id that could cause the same refusal.
             for (int i = 2; i <= 129; ++i)
                 f.criteria.push_back(rubricRow(i));
         }, kBad},
        {"256 comments", [](Fields &f) {
             // The method changes to guide along with its row, since frequent comments are tried
             // here on a definition that has to be valid at the limit of 256.
             f.method = TeacherGradingMethod::guide;
             f.criteria = {guideRow(1)};
             for (int i = 0; i < 256; ++i)
                 f.frequentComments.append(QStringLiteral("c"));
         }, QStringLiteral("valid")},
        {"257 comments", [](Fields &f) {
             for (int i = 0; i < 257; ++i)
                 f.frequentComments.append(QStringLiteral("c"));
         }, kBad},
        {"a text of the limit", [](Fields &f) { f.name = QString(131072, u'a'); }, QStringLiteral("valid")},
        {"a text over the limit", [](Fields &f) { f.name = QString(131073, u'a'); }, tooLarge},
        {"texts over the total", [](Fields &f) {
             // No single text is longer than the 131072 characters accepted for a name above, so
             // only the sum can be at fault: four such texts make 524288, and the short comment
             // and the criterion title go on top.
             f.name = QString(131072, u'a');
             f.description = QString(131072, u'a');
             f.message = QString(131072, u'a');
             f.frequentComments = {QString(131072, u'a'), QStringLiteral("b")};
             f.method = TeacherGradingMethod::guide;
             f.criteria = {guideRow(1)};
         }, tooLarge},
    };
    for (const Case &c : cases) {
        Fields fields = readyRubric();
        c.change(fields);
        EXPECT_EQ(failureOf(fields), c.expected) << c.name;
    }
    // Levels and criteria refuse their own bad values.
    EXPECT_TRUE(TeacherRubricLevel::create(1, -2, {}).isOk());
    // A score may be negative, as the line above shows with -2, but it has to be finite: infinity
    // and NaN are refused.
    EXPECT_TRUE(TeacherRubricLevel::create(1, std::numeric_limits<double>::infinity(), {}).isError());
    EXPECT_TRUE(TeacherRubricLevel::create(1, std::nan(""), {}).isError());
    EXPECT_TRUE(TeacherGradingCriterion::create({1, QStringLiteral("x"), {}, {}, -1.0, {}}).isError());
    // A title made only of spaces counts as empty.
    EXPECT_TRUE(TeacherGradingCriterion::create({1, QStringLiteral("  "), {}, {}, std::nullopt, {}}).isError());
    // Two levels with id 2 in one criterion are refused, unlike equal level ids in different
    // criteria.
    EXPECT_TRUE(TeacherGradingCriterion::create({1, QStringLiteral("x"), {}, {}, std::nullopt, {levelOf(2), levelOf(2)}})
                    .isError());
}

TEST(GradingDefinitionRecordTest, TheJsonCopyReadsBackStrictly)
{
    Fields fields = readyRubric();
    fields.name = QStringLiteral("Рубрика");
    fields.modifiedAt = DateTime::utc(2026, 9, 1, 10, 0);
    const TeacherGradingDefinition definition = TeacherGradingDefinition::create(fields).value();
    const Json json = definition.toJson();
    // Pins the order of the keys as well as their values: courseId comes before assignmentId,
    // which is not alphabetical. The cut at 80 characters falls just inside the next key, before
    // any Cyrillic text that a byte cut could split.
    EXPECT_EQ(json.dump().substr(0, 80), R"({"courseId":1,"assignmentId":2,"moduleId":3,"method":"rubric","state":"ready","n)");
    // Times are written in UTC with milliseconds, even when these are zero.
    EXPECT_EQ(json["modifiedAt"], "2026-09-01T10:00:00.000Z");
    const auto back = TeacherGradingDefinition::fromJson(json);
    ASSERT_TRUE(back.isOk()) << back.error().toString().toStdString();
    EXPECT_EQ(back.value().toJson(), json);
    EXPECT_FALSE(back.value().fromCache());
    // Being cached is a property of the object and not of its JSON. The marked copy reports
    // fromCache, yet it serialises to the same JSON as the fresh one, so reading that JSON back
    // does not restore the mark.
    const auto cached = back.value().asCached(DateTime::utc(2026, 9, 2));
    ASSERT_TRUE(cached.isOk());
    EXPECT_TRUE(cached.value().fromCache());
    EXPECT_EQ(cached.value().toJson(), json);

    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        TeacherLocalError::Kind kind;
    };
    // The error kind depends on what is wrong. An unknown method name is an argument error, a
    // missing key or a value of the wrong JSON type is a type error, and well-typed fields that
    // break a rule of the whole definition give a format error. The number 1.5 is not rounded to
    // an id, and the text "1" is not converted to a score.
    const std::vector<Case> cases{
        {"unknown method", [](Json &j) { j["method"] = "scale"; }, TeacherLocalError::Kind::argument},
        {"float id", [](Json &j) { j["courseId"] = 1.5; }, TeacherLocalError::Kind::type},
        {"missing message", [](Json &j) { j.erase("message"); }, TeacherLocalError::Kind::type},
        {"text score", [](Json &j) { j["criteria"][0]["levels"][0]["score"] = "1"; }, TeacherLocalError::Kind::type},
        {"ready without criteria", [](Json &j) { j["criteria"] = Json::array(); }, TeacherLocalError::Kind::format},
    };
    for (const Case &c : cases) {
        // Each case edits its own copy, so one broken field cannot carry over into the next case.
        Json changed = json;
        c.change(changed);
        const auto read = TeacherGradingDefinition::fromJson(changed);
        ASSERT_TRUE(read.isError()) << c.name;
        EXPECT_TRUE(read.error().is(c.kind)) << c.name << ": " << read.error().toString().toStdString();
    }
}

TEST(GradingDefinitionTextTest, MoodleHtmlReadsAsPlainText)
{
    using L = TeacherGradingDefinitionLoader;
    EXPECT_EQ(L::htmlText(u"один<br>два"), QStringLiteral("один\nдва"));
    // The non-breaking space and the ordinary one after it collapse into a single space,
    // paragraphs are parted by one line break, and the script's content is dropped together with
    // its tag.
    EXPECT_EQ(L::htmlText(u"<p>a&nbsp; b</p><p>c</p><script>x()</script>"), QStringLiteral("a b\nc"));
    // An image with no text around it would leave an empty string, so a notice pointing to the
    // site takes its place. When there is text, as in the next check, the text stays and a
    // different notice follows after a blank line.
    EXPECT_EQ(L::htmlText(u"<img src=x>"), QStringLiteral("Содержимое доступно на сайте Moodle."));
    EXPECT_EQ(L::htmlText(u"<p>см.</p><img src=x>"),
              QStringLiteral("см.\n\nИзображения и другие вложения доступны в Moodle."));
    // Empty blocks do not pile up line breaks: however the two empty divs are counted, at most one
    // blank line is left between a and b.
    EXPECT_EQ(L::htmlText(u"<div>a</div><div></div><div></div><div>b</div>"), QStringLiteral("a\n\nb"));
    // Cleaning drops the direction override U+202E and the control character U+0007, turns both
    // CRLF and a lone CR into a line feed, and trims the space at the end.
    EXPECT_EQ(L::clean(u"\u202Ea\r\nb\rc\u0007 "), QStringLiteral("a\nb\nc"));
}

// --- The loader over scripted answers ----------------------------------------------------------

struct Answers {
    // The functions the site claims to offer are kept apart from the scripted replies, so a case
    // can withdraw a function and check that the loader does not call it.
    QSet<QString> offered{QStringLiteral("core_course_get_course_module"), QStringLiteral("core_grading_get_definitions")};
    std::map<QString, TeacherResult<Json>> replies;
    QStringList called;
};

// Both parameters are taken by value because a coroutine may run on after the caller's arguments
// are gone; the shared pointer keeps the script alive for as long as the frame does.
QCoro::Task<TeacherResult<Json>> reply(std::shared_ptr<Answers> answers, QString function)
{
    // The call is recorded before the lookup. A function with no scripted reply makes at() throw,
    // so an unexpected request cannot pass unnoticed.
    answers->called.append(function);
    co_return answers->replies.at(function);
}

// These ids have to agree with moduleAnswer: id 8801 is its instance, course 7701 its course and
// cmid 9901 its module id. The loader compares them, as the "another module" case shows.
TeachingAssignment assignment()
{
    TeachingAssignment a;
    a.id = 8801;
    a.course = 7701;
    a.cmid = 9901;
    return a;
}

// A null method leaves the advancedgrading key out, while an empty string lists the submissions
// area with no method. The loader treats them differently: the empty string means simple grading
// after one call, and the missing key makes it go on to ask for the definitions.
Json moduleAnswer(const char *method)
{
    Json cm{{"id", 9901}, {"course", 7701}, {"instance", 8801}, {"modname", "assign"}};
    if (method)
        cm["advancedgrading"] = Json::array({Json{{"area", "submissions"}, {"method", method}}});
    return Json{{"cm", cm}, {"warnings", Json::array()}};
}

Json row(int id, int order, const std::string &description, Json levels)
{
    return Json{{"id", id}, {"sortorder", order}, {"description", description}, {"descriptionformat", 1}, {"levels", levels}};
}

// A null definition gives an empty definitions list, but the area and its active method are still
// there. That separates "no definition" from an answer that lacks the area.
Json definitionsAnswer(const char *method, Json definition)
{
    Json definitions = definition.is_null() ? Json::array() : Json::array({definition});
    return Json{{"areas", Json::array({Json{{"cmid", 9901},
                                            {"contextid", 5},
                                            {"component", "mod_assign"},
                                            {"areaname", "submissions"},
                                            {"activemethod", method},
                                            {"definitions", definitions}}})},
                {"warnings", Json::array()}};
}

// The rows are out of order on purpose. Rows 7 and 5 share sort order 1 and row 9 has order 2, so
// the correct result is 5, 7, 9: order first, then id. Status 20 reads as ready and 10 as draft,
// and 30 is refused.
Json rubric(int status = 20)
{
    const Json levels = Json::array({Json{{"id", 1}, {"score", 1}, {"definition", "a"}, {"definitionformat", 1}}});
    return Json{{"id", 30},
                {"method", "rubric"},
                {"name", "Рубрика"},
                {"description", "<p>Описание</p>"},
                {"descriptionformat", 1},
                {"status", status},
                {"timemodified", 1767000000},
                {"rubric", Json{{"rubric_criteria", Json::array({row(7, 1, "b", levels), row(9, 2, "c", levels),
                                                                  row(5, 1, "a", levels)})}}}};
}

TEST(GradingDefinitionLoaderTest, EachBranchGivesItsStateOrFailure)
{
    using State = TeacherGradingDefinitionState;
    struct Case {
        const char *name;
        std::function<void(Answers &)> setup;
        std::optional<State> state; // none: a failure
        QString text;               // the state's message or the failure's
        int calls;
    };
    const auto module = QStringLiteral("core_course_get_course_module");
    const auto definitions = QStringLiteral("core_grading_get_definitions");
    const auto answer = [](Json value) { return TeacherResult<Json>::ok(std::move(value)); };
    const std::vector<Case> cases{
        {"no module function", [&](Answers &a) { a.offered.clear(); }, State::unavailable,
         QStringLiteral("Moodle не предоставляет сведения о методе оценивания. Откройте задание на сайте."), 0},
        {"direct grading", [&](Answers &a) { a.replies.emplace(module, answer(moduleAnswer(""))); }, State::simple,
         QStringLiteral("Для этого задания используется простая оценка: отдельной рубрики или критериев нет."), 1},
        {"module warnings",
         [&](Answers &a) {
             // The module itself is complete here. The warning alone is enough to refuse it, with
             // the same text as a forbidden answer in the next case.
             Json m = moduleAnswer("rubric");
             m["warnings"] = Json::array({Json{{"warningcode", "1"}}});
             a.replies.emplace(module, answer(m));
         },
         std::nullopt, QStringLiteral("Доступ к заданию Moodle больше не подтверждён."), 1},
        {"module refused",
         [&](Answers &a) {
             a.replies.emplace(module, TeacherResult<Json>::fail(ApiFailure(ApiFailureKind::forbidden, QStringLiteral("x"))));
         },
         std::nullopt, QStringLiteral("Доступ к заданию Moodle больше не подтверждён."), 1},
        {"two submission areas",
         [&](Answers &a) {
             // Two entries for submissions with different methods leave no single answer, so the
             // loader fails instead of taking the first.
             Json m = moduleAnswer("rubric");
             m["cm"]["advancedgrading"].push_back(Json{{"area", "submissions"}, {"method", "guide"}});
             a.replies.emplace(module, answer(m));
         },
         std::nullopt, kIncomplete, 1},
        {"another module", [&](Answers &a) {
             // The answer describes instance 1 while the assignment asked for is 8801, so it must
             // not be used, although the module id and course match.
             Json m = moduleAnswer("rubric");
             m["cm"]["instance"] = 1;
             a.replies.emplace(module, answer(m));
         }, std::nullopt, kIncomplete, 1},
        {"no definitions function",
         [&](Answers &a) {
             // The method is known to be guide from the first answer, but its criteria cannot be
             // fetched. That is an unavailable state with a message, not a failure, and no second
             // call is made.
             a.offered.remove(QStringLiteral("core_grading_get_definitions"));
             a.replies.emplace(module, answer(moduleAnswer("guide")));
         },
         State::unavailable, QStringLiteral("Мобильный сервис Moodle не предоставляет критерии. Они доступны на сайте Moodle."), 1},
        {"method disagrees",
         [&](Answers &a) {
             // The module says rubric and the grading area says guide. The loader trusts neither
             // and fails after both calls.
             a.replies.emplace(module, answer(moduleAnswer("rubric")));
             a.replies.emplace(definitions, answer(definitionsAnswer("guide", nullptr)));
         },
         std::nullopt, kIncomplete, 2},
        {"definitions warnings",
         [&](Answers &a) {
             a.replies.emplace(module, answer(moduleAnswer("rubric")));
             Json d = definitionsAnswer("rubric", rubric());
             d["warnings"] = Json::array({Json{{"warningcode", "1"}}});
             a.replies.emplace(definitions, answer(d));
         },
         std::nullopt, QStringLiteral("Moodle не разрешил прочитать критерии. Проверьте доступ на сайте."), 2},
        {"another method",
         [&](Answers &a) {
             // The module names no method, so the name comes from the definitions answer. A method
             // the app does not know becomes the unsupported state and not an error.
             a.replies.emplace(module, answer(moduleAnswer(nullptr)));
             a.replies.emplace(definitions, answer(definitionsAnswer("checklist", nullptr)));
         },
         State::unsupported, QStringLiteral("Этот метод оценивания доступен на сайте Moodle."), 2},
        {"no definition",
         [&](Answers &a) {
             a.replies.emplace(module, answer(moduleAnswer("rubric")));
             a.replies.emplace(definitions, answer(definitionsAnswer("rubric", nullptr)));
         },
         State::unavailable, QStringLiteral("Moodle не предоставил определение критериев. Проверьте его на сайте."), 2},
        {"draft",
         [&](Answers &a) {
             a.replies.emplace(module, answer(moduleAnswer("rubric")));
             a.replies.emplace(definitions, answer(definitionsAnswer("rubric", rubric(10))));
         },
         State::draft, QStringLiteral("Критерии ещё не готовы к использованию. Завершите настройку в Moodle."), 2},
        {"status 30",
         [&](Answers &a) {
             a.replies.emplace(module, answer(moduleAnswer("rubric")));
             a.replies.emplace(definitions, answer(definitionsAnswer("rubric", rubric(30))));
         },
         std::nullopt, kIncomplete, 2},
        {"description without its format",
         [&](Answers &a) {
             // A description must come with its format; without it the whole definition is
             // refused.
             Json r = rubric();
             r.erase("descriptionformat");
             a.replies.emplace(module, answer(moduleAnswer("rubric")));
             a.replies.emplace(definitions, answer(definitionsAnswer("rubric", r)));
         },
         std::nullopt, kIncomplete, 2},
        {"five long texts",
         [&](Answers &a) {
             // Each text of 120000 characters is under the single limit of 131072, but the five
             // add up to 600000, which is over the total. The loader reports this as incomplete
             // criteria and not with the record's own size text.
             Json r = rubric();
             r["name"] = std::string(120000, 'a');
             r["description"] = std::string(120000, 'a');
             for (int i = 0; i < 3; ++i)
                 r["rubric"]["rubric_criteria"][i]["description"] = std::string(120000, 'a');
             a.replies.emplace(module, answer(moduleAnswer("rubric")));
             a.replies.emplace(definitions, answer(definitionsAnswer("rubric", r)));
         },
         std::nullopt, kIncomplete, 2},
        {"one text over its limit",
         [&](Answers &a) {
             Json r = rubric();
             r["name"] = std::string(131073, 'a');
             a.replies.emplace(module, answer(moduleAnswer("rubric")));
             a.replies.emplace(definitions, answer(definitionsAnswer("rubric", r)));
         },
         std::nullopt, kIncomplete, 2},
        {"ready rubric",
         [&](Answers &a) {
             a.replies.emplace(module, answer(moduleAnswer("rubric")));
             a.replies.emplace(definitions, answer(definitionsAnswer("rubric", rubric())));
         },
         State::ready, QString(), 2},
    };
    for (const Case &c : cases) {
        // A new script and a new loader for each case, so the call count starts at zero.
        auto answers = std::make_shared<Answers>();
        c.setup(*answers);
        TeacherGradingDefinitionLoader loader(
            [answers](const QString &f) { return answers->offered.contains(f); },
            [answers](QString f, MoodleParams) { return reply(answers, f); });
        const auto loaded = runTask(loader.load(assignment()));
        // Checked before the branches below, so failures are held to their number of calls too.
        EXPECT_EQ(answers->called.size(), c.calls) << c.name;
        if (!c.state) {
            ASSERT_TRUE(loaded.isError()) << c.name;
            EXPECT_EQ(loaded.error().message(), c.text) << c.name;
            continue;
        }
        ASSERT_TRUE(loaded.isOk()) << c.name << ": " << loaded.error().toString().toStdString();
        EXPECT_EQ(loaded.value().state(), *c.state) << c.name;
        EXPECT_EQ(loaded.value().message(), c.text) << c.name;
        if (*c.state == State::ready) {
            // Sorted by order, then id, and titled by place.
            const auto &criteria = loaded.value().criteria();
            ASSERT_EQ(criteria.size(), 3u);
            EXPECT_EQ(criteria[0].id(), 5);
            EXPECT_EQ(criteria[1].id(), 7);
            EXPECT_EQ(criteria[2].id(), 9);
            // The number is the place after sorting: this criterion has id 9 and sort order 2, yet
            // it is titled 3.
            EXPECT_EQ(criteria[2].title(), QStringLiteral("Критерий 3"));
            EXPECT_EQ(loaded.value().description(), QStringLiteral("Описание"));
        }
    }
    auto answers = std::make_shared<Answers>();
    TeacherGradingDefinitionLoader loader([](const QString &) { return true; },
                                          [answers](QString f, MoodleParams) { return reply(answers, f); });
    // A module id of 0 is refused as a validation error. Every function is offered here but no
    // reply is scripted, so any request would throw instead of giving this error.
    TeachingAssignment unknown = assignment();
    unknown.cmid = 0;
    const auto refused = runTask(loader.load(unknown));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().apiFailure().kind(), ApiFailureKind::validation);
}

// --- Live and offline reads against the fake site -------------------------------------------------

class GradingDefinitionSiteTest : public LiveTeacherTest {
protected:
    // The base set-up runs first because the grading functions are installed on the fake site it
    // provides. The vault store is replaced before account() connects, so saved copies go to this
    // test's temporary folder.
    void SetUp() override
    {
        LiveTeacherTest::SetUp();
        grading = MoodleGrading::install(*moodle);
        container.overrideWithValue(teacherVaultStoreProvider, store);
    }

    static TeachingAssignment target(qint64 id, qint64 module)
    {
        TeachingAssignment a;
        a.id = id;
        a.course = MoodleGrading::kCourse;
        a.cmid = module;
        return a;
    }

    // An ASSERT cannot be used in a function that returns a value, so a failed connection is
    // recorded with EXPECT and returned as null. Callers must check the pointer before using it.
    // The live repository logs in first and is then moved away.
    OfflineTeacherRepository::Pointer account()
    {
        auto live = repository();
        const auto profiles = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        const auto opened = runTask(OfflineTeacherRepository::connected({&container, dependencies()}, std::move(live),
                                                                        profiles.value(), testing::kTeacherLogin));
        EXPECT_TRUE(opened.isOk());
        return opened.isOk() ? opened.value() : nullptr;
    }

    std::shared_ptr<MoodleGrading> grading;
    // Has to be declared before the store, whose initialiser asks it for a path. Members are
    // destroyed in reverse order, so the container goes first and the folder outlives the store.
    kelmor::testing::TempAppDir dir;
    std::shared_ptr<SecureStore> store =
        std::make_shared<SealedSecretStore>(dir.filePath(QStringLiteral("vault")), std::make_shared<InMemorySecureStore>());
    state::ProviderContainer container;
};

TEST_F(GradingDefinitionSiteTest, TheRubricAndTheGuideReadAsTextFreshAndFromTheSavedCopy)
{
    grading->setModule(9901, {{"advancedgrading", Json::array({{{"area", "submissions"}, {"method", "rubric"}}})}});
    grading->setModule(9902, {{"advancedgrading", Json::array({{{"area", "submissions"}, {"method", "guide"}}})}});
    auto repo = account();
    ASSERT_TRUE(repo);
    const auto rubric = runTask(repo->gradingDefinition(target(MoodleGrading::kPointsAssignment, 9901)));
    const auto guide = runTask(repo->gradingDefinition(target(MoodleGrading::kScaleAssignment, 9902)));
    ASSERT_TRUE(rubric.isOk()) << describe(rubric.error());
    ASSERT_TRUE(guide.isOk()) << describe(guide.error());
    EXPECT_EQ(rubric.value().method(), TeacherGradingMethod::rubric);
    EXPECT_EQ(rubric.value().criteria()[0].title(), QStringLiteral("Критерий 1"));
    EXPECT_EQ(rubric.value().criteria()[0].levels()[2].description(), QStringLiteral("Верно\nи полно"));
    EXPECT_TRUE(rubric.value().readableText().contains(QStringLiteral("Корректность решения")));
    EXPECT_EQ(guide.value().criteria()[0].title(), QStringLiteral("Алгоритм"));
    EXPECT_EQ(guide.value().frequentComments(), (QStringList{QStringLiteral("Хорошая работа"), QStringLiteral("Добавьте тесты")}));
    EXPECT_TRUE(guide.value().readableText().contains(QStringLiteral("Максимум баллов: 4.5")));
    EXPECT_FALSE(guide.value().fromCache());

    // With the site stopped, the next read can only succeed from the copy saved by the guide read
    // above.
    moodleService.stop();
    const auto saved = runTask(repo->gradingDefinition(target(MoodleGrading::kScaleAssignment, 9902)));
    ASSERT_TRUE(saved.isOk()) << describe(saved.error());
    EXPECT_TRUE(saved.value().fromCache());
    EXPECT_TRUE(saved.value().savedAt().has_value());
    EXPECT_EQ(saved.value().readableText(), guide.value().readableText());

    // A saved copy that names another assignment is not shown as this one's criteria.
    const std::string rubricKey = "gradingDefinition:7701:9901:" + std::to_string(MoodleGrading::kPointsAssignment);
    // The key is built from course, module and assignment, in that order.
    const std::string guideKey = "gradingDefinition:7701:9902:" + std::to_string(MoodleGrading::kScaleAssignment);
    // Only the data of the rubric's entry is replaced, so the entry is still found under the right
    // key while its content names the guide's assignment. The site is still stopped, which makes
    // the next read use this entry.
    ASSERT_TRUE(runTask(repo->vault()->update([&](Json &doc) {
                    doc["cache"][rubricKey]["data"] = doc["cache"][guideKey]["data"];
                })).isOk());
    const auto other = runTask(repo->gradingDefinition(target(MoodleGrading::kPointsAssignment, 9901)));
    ASSERT_TRUE(other.isError());
    EXPECT_EQ(other.error().message(), QStringLiteral("Критерии относятся к другому заданию. Обновите данные."));
}

TEST_F(GradingDefinitionSiteTest, ADraftIsAStateAndAModuleRefusalRevokesTheCourseContents)
{
    grading->setModule(9901, {{"advancedgrading", Json::array({{{"area", "submissions"}, {"method", "rubric"}}})}});
    grading->setDefinition(9901, "rubric", {{"status", 10}});
    auto repo = account();
    ASSERT_TRUE(repo);
    const auto draft = runTask(repo->gradingDefinition(target(MoodleGrading::kPointsAssignment, 9901)));
    ASSERT_TRUE(draft.isOk()) << describe(draft.error());
    EXPECT_EQ(draft.value().state(), TeacherGradingDefinitionState::draft);

    // The site still answers, but now with a warning about the module. This is a refusal and not
    // an outage, so the read must fail instead of falling back to something saved earlier.
    moodle->setWarnings("core_course_get_course_module", Json::array({{{"item", "module"}, {"warningcode", "1"}, {"message", "x"}}}));
    const auto denied = runTask(repo->gradingDefinition(target(MoodleGrading::kPointsAssignment, 9901)));
    ASSERT_TRUE(denied.isError());
    EXPECT_TRUE(isTeacherGradingDefinitionModuleDenied(denied.error())) << describe(denied.error());
    // The revocation names the course and not the assignment: one refused module marks the saved
    // contents of course 7701 as a whole.
    EXPECT_TRUE(repo->vault()->revocations().contains(QStringLiteral("contents:7701")));

    // Ids that do not match the assignment are refused before anything is read.
    const auto invalid = runTask(repo->gradingDefinition(target(0, 9901)));
    ASSERT_TRUE(invalid.isError());
    // The module warning is still set, so a read that reached the site would be denied. The
    // validation kind shows that the assignment id of 0 was caught first.
    EXPECT_EQ(invalid.error().apiFailure().kind(), ApiFailureKind::validation);
}

} // namespace
} // namespace kelmor::teacher::test
