// The assignment screen: its rules in tables, and the controller and its page over the real
// application against the fake Moodle site (loading, the answer field, the draft save and
// the submission with what Moodle reports, the looks and the keyboard).

#include "moodle_screens.h"

#include "core/navigation/routes.h"
#include "features/elearning/assignments/assignment_detail_controller.h"
#include "features/elearning/client/elearning_api_client.h"
#include "sandbox/services/moodle_assignments.h"
#include "support/looks.h"

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::Literals::StringLiterals;
using sandbox::MoodleAssignments;

namespace {

// These ids pick records the fake site already holds, and some are repeated below as literals:
// 6601 as an "iteminstance", 2102 in the cache key "grades_2102", 53013 in the expected editor
// address. Changing a constant here means changing those strings too.
constexpr qint64 kScreenLab = 6601;        // drafts in use, a draft answer with text, a file and comments
constexpr qint64 kScreenLabCourse = 2102;
constexpr qint64 kScreenLabModule = 53013;
constexpr qint64 kScreenTest = 6631;       // no drafts, no answer yet
constexpr qint64 kScreenTestCourse = 2103;
constexpr qint64 kScreenVlan = 6651;       // a statement required, submitted with a file, no online text
constexpr qint64 kScreenVlanCourse = 2105;
// The helpers read and change the site's side through this login, so it has to be the account the
// screens are signed in with; otherwise a save made on the screen would not show up in siteText()
// or siteStatus().
const std::string kScreenLogin = "sokolova.av";

// --- The rules --------------------------------------------------------------------------

TEST(AssignmentScreenRulesTest, LoadErrorsAndTheEditorAddress)
{
    // The input is the failure's text, not a typed error, so the prefix inside the string decides
    // the message. A socket error and a network failure share one message, and a text that matches
    // none of the known kinds falls back to the general one.
    const std::vector<std::pair<QString, QString>> errors{
        {u"SocketException: refused"_s, u"Нет подключения к интернету."_s},
        {u"ApiFailure(network): Connection refused"_s, u"Нет подключения к интернету."_s},
        {u"ApiFailure(timeout): Timeout after 20 s"_s, u"Сервер не отвечает."_s},
        {u"ApiFailure(auth): invalidtoken"_s, u"Сессия истекла."_s},
        {u"Exception: Moodle не вернул задания."_s, u"Не удалось загрузить задание."_s},
    };
    for (const auto &[failure, message] : errors)
        EXPECT_EQ(assignment_detail::humanizeError(failure), message) << failure.toStdString();

    // The site address is plain http with a trailing slash. The expected addresses are https and
    // have a single slash before "mod", so the builder has to change the scheme and join the path
    // without doubling the slash.
    const QUrl site(u"http://eos.example.ru/moodle/"_s);
    struct Case {
        qint64 cmid;
        Json assignment;
        QString url;
    };
    // A positive cmid from the caller wins over the assignment's own: 7 against 42 gives id=7.
    // With 0 the assignment's value is used, as a number or as numeric text. Zero, a missing
    // value, or -3 together with "x" leaves no usable module, and so no address.
    const std::vector<Case> cases{
        {0, Json{{"cmid", 42}}, u"https://eos.example.ru/moodle/mod/assign/view.php?id=42&action=editsubmission"_s},
        {7, Json{{"cmid", 42}}, u"https://eos.example.ru/moodle/mod/assign/view.php?id=7&action=editsubmission"_s},
        {0, Json{{"cmid", "42"}}, u"https://eos.example.ru/moodle/mod/assign/view.php?id=42&action=editsubmission"_s},
        {0, Json{{"cmid", 0}}, QString()},
        {0, Json::object(), QString()},
        {-3, Json{{"cmid", "x"}}, QString()},
    };
    for (const Case &c : cases) {
        // A missing address is compared as an empty string, which lets one table hold both
        // outcomes.
        const std::optional<QUrl> url = assignment_detail::editorUrl(site, c.cmid, c.assignment);
        EXPECT_EQ(url ? url->toString() : QString(), c.url) << json::dump(c.assignment).toStdString();
    }
}

TEST(AssignmentScreenRulesTest, GradesAttemptsAndStatus)
{
    EXPECT_EQ(assignment_detail::assignGradeFromDisplay(std::nullopt), std::nullopt);
    // The grade is the first number in the display once tags and non-breaking spaces are out of
    // the way, with a comma accepted as the decimal mark: "8,50 / 10,00" gives 8.5 and the maximum
    // is ignored. A text without digits gives no grade rather than 0. The exact comparison of
    // doubles works because 8.5, 7.25 and -2 have exact binary forms.
    const std::vector<std::pair<QString, std::optional<double>>> displays{
        {u"8,50 / 10,00"_s, 8.5},
        {u"<span>&nbsp;7.25</span> из 10"_s, 7.25},
        {u"\u00a0-2"_s, -2.0},
        {u"Зачтено"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto &[display, grade] : displays)
        EXPECT_EQ(assignment_detail::assignGradeFromDisplay(display), grade) << display.toStdString();
    // Whole grades lose their fraction and others keep only the digits they need, so 7.0 prints as
    // "7" and 100 keeps its zeros.
    EXPECT_EQ(assignment_detail::formatGrade(7.4), u"7.4"_s);
    EXPECT_EQ(assignment_detail::formatGrade(7.0), u"7"_s);
    EXPECT_EQ(assignment_detail::formatGrade(85.5), u"85.5"_s);
    EXPECT_EQ(assignment_detail::formatGrade(100), u"100"_s);

    // Moodle counts attempts from zero while the text counts from one: attemptnumber 2 is shown as
    // the third attempt, and a reply without a submission as the first. A maximum of -1 and an
    // absent maximum both print as ∞.
    const Json unlimited{{"maxattempts", -1}, {"attemptreopenmethod", "untilpass"}};
    const Json second{{"lastattempt", {{"submission", {{"attemptnumber", 2}}}}}};
    EXPECT_EQ(assignment_detail::attemptsText(unlimited, second), u"Попытка 3 (∞)"_s);
    EXPECT_EQ(assignment_detail::attemptsText(Json{{"maxattempts", 5}}, Json::object()), u"Попытка 1 / 5"_s);
    EXPECT_EQ(assignment_detail::attemptsText(Json::object(), Json::object()), u"Попытка 1 (∞)"_s);
    EXPECT_EQ(assignment_detail::reopenText(unlimited), u"Повтор до зачёта"_s);
    EXPECT_EQ(assignment_detail::reopenText(Json{{"attemptreopenmethod", "manual"}}), u"Ручной повтор"_s);
    EXPECT_EQ(assignment_detail::reopenText(Json::object()), u"Без повтора"_s);

    const auto status = [](Json attempt) { return Json{{"lastattempt", std::move(attempt)}}; };
    // The rows fix the order of precedence. A lock beats a grade, a grade beats "submitted", and a
    // team draft beats the student's own "new" submission. The lock counts only as a JSON true:
    // the number 1 leaves the card at "Не сдано".
    const std::vector<std::pair<Json, assignment_detail::ToneText>> cards{
        {status({{"locked", true}, {"gradingstatus", "graded"}}), {u"Заблокировано"_s, u"red"_s, u"lock"_s}},
        {status({{"gradingstatus", "graded"}, {"submission", {{"status", "submitted"}}}}), {u"Оценено"_s, u"green"_s, u"check"_s}},
        {status({{"submission", {{"status", "submitted"}}}}), {u"На проверке"_s, u"amber"_s, u"clock"_s}},
        {status({{"submission", {{"status", "new"}}}, {"teamsubmission", {{"status", "draft"}}}}),
         {u"Черновик"_s, u"blue"_s, u"draft"_s}},
        {status({{"locked", 1}}), {u"Не сдано"_s, u"muted"_s, u"circle"_s}},
        {Json::object(), {u"Не сдано"_s, u"muted"_s, u"circle"_s}},
    };
    for (const auto &[reply, card] : cards)
        EXPECT_EQ(assignment_detail::statusCard(reply), card) << json::dump(reply).toStdString();
}

TEST(AssignmentScreenRulesTest, TheDeadlineBadgeOnEachSideOfItsBoundaries)
{
    const DateTime now = DateTime::utc(2026, 3, 1, 12, 0);
    const qint64 at = now.millisecondsSinceEpoch() / 1000;
    struct Case {
        qint64 aheadMs;
        QString text;
        QString tone;
    };
    // The units are milliseconds, like aheadMs, so the cases can sit one second to either side of
    // a boundary.
    constexpr qint64 minute = 60'000, hour = 60 * minute, day = 24 * hour;
    // The wording changes at one hour, one day and eight days. Remainders are cut, not rounded: 30
    // min 30 s shows 30 minutes, and 25 h 30 min shows 1 day 1 hour. From eight days on the hours
    // are dropped, so 8 days and 8 days 1 hour read the same. Exactly zero still counts as time
    // left; only a moment past the deadline is overdue.
    const std::vector<Case> cases{
        {30 * minute + 30'000, u"Ещё 30 мин."_s, u"red"_s},
        {hour - 1000, u"Ещё 59 мин."_s, u"red"_s},
        {hour, u"Ещё 1 ч. 0 мин."_s, u"red"_s},
        {day - 1000, u"Ещё 23 ч. 59 мин."_s, u"red"_s},
        {day, u"Ещё 1 дн. 0 ч."_s, u"amber"_s},
        {25 * hour + 30 * minute, u"Ещё 1 дн. 1 ч."_s, u"amber"_s},
        {8 * day - 1000, u"Ещё 7 дн. 23 ч."_s, u"amber"_s},
        {8 * day, u"Ещё 8 дн."_s, u"green"_s},
        {8 * day + hour, u"Ещё 8 дн."_s, u"green"_s},
        {0, u"Ещё 0 мин."_s, u"red"_s},
        {-1000, u"Просрочено"_s, u"red"_s},
    };
    for (const Case &c : cases) {
        // The due moment is whole seconds: "now" moves instead.
        const qint64 due = at + 10 * 86400;
        // Subtracting aheadMs from the due moment places "now" that far before it. A value of 1
        // 830 000 leaves 30.5 minutes, and -1000 lands one second after the deadline.
        const DateTime then = DateTime::fromMillisecondsSinceEpoch(due * 1000 - c.aheadMs, true);
        const assignment_detail::ToneText badge = assignment_detail::deadlineBadge(due, then);
        EXPECT_EQ(badge.text, c.text) << c.aheadMs;
        EXPECT_EQ(badge.tone, c.tone) << c.aheadMs;
    }
    // One second past due, checked for its icon, which the table above does not cover.
    EXPECT_EQ(assignment_detail::deadlineBadge(at - 1, now).icon, u"warning"_s);
}

TEST(AssignmentScreenRulesTest, TheActionsCard)
{
    // The input is filled by position and begins with three flags of the same type. Reordering
    // those members would still compile and would silently change what each row means.
    struct Case {
        assignment_detail::ActionsInput input;
        assignment_detail::ActionsCase expected;
    };
    // When the first two flags are both set the card offers a save, and the third chooses between
    // a draft and an answer. Otherwise a submission is offered only with the third flag set and
    // the status "draft". The remaining rows show the submitted card for "submitted" and nothing
    // for the rest.
    const std::vector<Case> cases{
        {{true, true, true, u"draft"_s}, assignment_detail::ActionsCase::saveDraft},
        {{true, true, false, u"submitted"_s}, assignment_detail::ActionsCase::saveAnswer},
        {{true, false, true, u"draft"_s}, assignment_detail::ActionsCase::submitDraft},
        {{false, true, true, u"draft"_s}, assignment_detail::ActionsCase::submitDraft},
        {{false, true, false, u"draft"_s}, assignment_detail::ActionsCase::none},
        {{false, true, false, u"submitted"_s}, assignment_detail::ActionsCase::submitted},
        {{true, false, false, u"submitted"_s}, assignment_detail::ActionsCase::submitted},
        {{false, true, true, u"new"_s}, assignment_detail::ActionsCase::none},
    };
    // The rows have no name of their own, so a failure prints the index, counted from 0.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(assignment_detail::actionsCase(cases[i].input), cases[i].expected) << i;

    const auto configs = [](Json list) { return Json{{"configs", std::move(list)}}; };
    // The value is passed as Json so that the checks below can give the same setting as text, as a
    // number and as a boolean.
    const auto enabled = [](const char *plugin, Json value) {
        return Json{{"subtype", "assignsubmission"}, {"plugin", plugin}, {"name", "enabled"}, {"value", std::move(value)}};
    };
    // Online text is on for "1" and for the number 1, but not for a JSON true, and it is off when
    // no configuration came at all.
    EXPECT_TRUE(assignment_detail::allowsOnlineText(configs(Json::array({enabled("onlinetext", "1")}))));
    EXPECT_TRUE(assignment_detail::allowsOnlineText(configs(Json::array({enabled("onlinetext", 1)}))));
    EXPECT_FALSE(assignment_detail::allowsOnlineText(configs(Json::array({enabled("onlinetext", "0")}))));
    EXPECT_FALSE(assignment_detail::allowsOnlineText(configs(Json::array({enabled("onlinetext", true)}))));
    EXPECT_FALSE(assignment_detail::allowsOnlineText(Json::object()));
    // Files have the opposite default: a missing or empty list allows them. Once the list has
    // entries, files need one of their own, so a list that enables only online text turns them
    // off.
    EXPECT_TRUE(assignment_detail::allowsFiles(Json::object()));
    EXPECT_TRUE(assignment_detail::allowsFiles(configs(Json::array())));
    EXPECT_FALSE(assignment_detail::allowsFiles(configs(Json::array({enabled("onlinetext", "1")}))));

    // The last online-text plugin with editor fields wins; the first field of it.
    const Json status{{"lastattempt",
                       {{"submission",
                         {{"plugins", Json::array({Json{{"type", "onlinetext"}, {"editorfields", Json::array({Json{{"text", "a"}}})}},
                                                   Json{{"type", "onlinetext"}, {"editorfields", Json::array({Json{{"text", "b"}},
                                                                                                               Json{{"text", "c"}}})}},
                                                   Json{{"type", "onlinetext"}, {"editorfields", Json::array()}}})}}}}}};
    // The third plugin has an empty field list, so it is passed over instead of clearing the
    // result, and "b" from the second remains.
    EXPECT_EQ(assignment_detail::storedOnlineText(status), u"b"_s);
    // No stored text is a null result, distinct from a stored text that is empty.
    EXPECT_EQ(assignment_detail::storedOnlineText(Json::object()), std::nullopt);
}

// --- The screen over the fake site ----------------------------------------------------------

class AssignmentScreenTest : public MoodleScreensTest {
protected:
    MoodleAssignments &assignments() { return moodle->assignments(); }
    // The count runs over the whole test and over every screen made in it. A test that checks for
    // new calls therefore takes the count first and compares against it.
    std::size_t calls(const std::string &function) const { return moodle->callCount(function); }
    // The fields of the last call of `function`.
    std::vector<std::pair<std::string, std::string>> lastFields(const std::string &function) const
    {
        std::vector<std::pair<std::string, std::string>> fields;
        // The walk goes through the entire log and overwrites the result on each match, so the
        // latest call remains. A function that was never called gives an empty list.
        for (const sandbox::MoodleFake::Call &call : moodle->calls())
            if (call.function == function)
                fields = call.fields.list;
        return fields;
    }

    // A cmid of 0 stands for a screen opened without a course module, as from the grades.
    std::unique_ptr<AssignmentDetailController> make(qint64 id, qint64 course, qint64 cmid, const QString &title = u"Задание"_s)
    {
        // The services come from the application's container, and then three are replaced by the
        // fixture's own. Without that, snack() would watch a different message bar from the one
        // the controller writes to, and the lifecycle changes sent by the tests would not reach
        // it.
        AssignmentDetailController::Dependencies deps = AssignmentDetailController::Dependencies::read(*container);
        deps.snackBars = snackBars;
        deps.scheduler = scheduler;
        deps.lifecycle = lifecycle;
        return std::make_unique<AssignmentDetailController>(
            std::move(deps),
            AssignmentDetailController::Target{id, title, course, cmid}, std::nullopt);
    }
    bool loaded(AssignmentDetailController &screen)
    {
        // The tests wait here straight after make() and never start the first load themselves. The
        // controller has to report loading() as true by the time it is constructed, or this wait
        // could end before anything was read.
        return settle([&]() { return !screen.loading(); });
    }
    // Waits for the operation to end and for its reload.
    bool idle(AssignmentDetailController &screen)
    {
        // Both flags are needed: a save or a submission is followed by a reload, and checking only
        // one of them could let the test read the screen between the two.
        return settle([&]() { return !screen.busy() && !screen.loading(); });
    }
    QString snack()
    {
        // The outcome of the wait is not checked here. If no message comes, the empty string is
        // returned and the caller's comparison fails.
        settle([&]() { return !snackBars->text().isEmpty(); });
        const QString shown = snackBars->text();
        // The text is copied first and then the bar is cleared; otherwise the next snack() would
        // return this same message at once instead of waiting for a new one.
        snackBars->dismiss();
        return shown;
    }
    std::optional<std::string> siteText(qint64 id)
    {
        // Null covers two situations: the student has no answer on the site, or has one without
        // online text.
        const std::optional<MoodleAssignments::Answer> answer = assignments().answer(kScreenLogin, id);
        return answer ? answer->onlineText : std::nullopt;
    }
    std::string siteStatus(qint64 id)
    {
        // An empty string means that the site holds no answer for this login.
        const std::optional<MoodleAssignments::Answer> answer = assignments().answer(kScreenLogin, id);
        return answer ? answer->status : std::string();
    }
};

TEST_F(AssignmentScreenTest, ALoadShowsTheAnswerAndItsCommentsAndKeepsEarlierDataBehindAnError)
{
    auto screen = make(kScreenLab, kScreenLabCourse, kScreenLabModule);
    ASSERT_TRUE(loaded(*screen));
    // Comments get a wait of their own because the end of loading() does not promise that they
    // have arrived.
    ASSERT_TRUE(settle([&]() { return !screen->comments().isEmpty(); }));
    EXPECT_EQ(screen->error(), QString());
    ASSERT_TRUE(screen->assignment().has_value());
    const QVariantMap view = screen->content();
    EXPECT_EQ(view[u"status"_s].toMap()[u"text"_s], u"Черновик"_s);
    EXPECT_EQ(view[u"grade"_s].toMap()[u"text"_s], u"— / 100"_s);
    EXPECT_EQ(view[u"attempts"_s], u"Попытка 1 (∞)"_s);
    EXPECT_FALSE(view[u"deadline"_s].toMap()[u"text"_s].toString().isEmpty());
    EXPECT_EQ(view[u"answerFiles"_s].toList().size(), 1);
    EXPECT_EQ(view[u"actions"_s].toMap()[u"label"_s], u"Отправить на оценивание"_s);
    // The field works on plain text while the stored markup is kept beside it. The paragraph tags
    // appear only in storedOnlineHtml().
    EXPECT_EQ(screen->onlineText(), u"Схема в третьей нормальной форме, отчёт во вложении."_s);
    EXPECT_EQ(screen->storedOnlineHtml(), u"<p>Схема в третьей нормальной форме, отчёт во вложении.</p>"_s);
    EXPECT_FALSE(screen->onlineTextEdited());
    EXPECT_TRUE(screen->canOpenEditor());
    EXPECT_EQ(screen->editorUrl()->query(), u"id=53013&action=editsubmission"_s);

    // From the grades: no course module, so no comment read, but the editor address from
    // the assignment's own.
    auto fromGrades = make(kScreenLab, kScreenLabCourse, 0);
    ASSERT_TRUE(loaded(*fromGrades));
    // Pending events are run before the check, so that a comment read started by mistake gets a
    // chance to show itself.
    drainEvents();
    EXPECT_TRUE(fromGrades->comments().isEmpty());
    EXPECT_EQ(fromGrades->editorUrl()->query(), u"id=53013&action=editsubmission"_s);

    // Offline: the error view's text, the earlier data kept.
    moodleService.stop();
    // The same controller is reloaded, not a new one, because the point is that a failed load sets
    // the error and leaves the assignment and status from the first load in place.
    screen->reload();
    ASSERT_TRUE(loaded(*screen));
    EXPECT_EQ(screen->error(), u"Нет подключения к интернету."_s);
    EXPECT_TRUE(screen->assignment().has_value());
    EXPECT_TRUE(screen->status().has_value());
}

TEST_F(AssignmentScreenTest, TheCachedGradeIsFoundByInstanceOrByCourseModule)
{
    const auto item = [](const char *instance, std::optional<qint64> cmid, double raw) {
        Json entry{{"id", 1}, {"itemname", "Лаба"}, {"itemtype", "mod"}, {"itemmodule", "assign"},
                   {"iteminstance", instance}, {"graderaw", raw}};
        // The key is left out entirely when there is no module, so that row can match by instance
        // alone.
        if (cmid)
            entry["cmid"] = *cmid;
        return entry;
    };
    struct Case {
        Json items;
        qint64 cmid;
        QString grade;
    };
    // The first row matches by "iteminstance", which arrives as text, against the numeric id 6601.
    // The second has a foreign instance and matches by module 53013. The third has the same entry
    // but a screen opened without a module, so the grade stays a dash even though the assignment
    // itself carries that module.
    const std::vector<Case> cases{
        {Json::array({item("6601", std::nullopt, 7.4)}), 0, u"7.4 / 100"_s},
        {Json::array({item("9999", 53013, 7.0)}), kScreenLabModule, u"7 / 100"_s},
        {Json::array({item("9999", 53013, 7.0)}), 0, u"— / 100"_s},
    };
    for (const Case &c : cases) {
        // The cache is written before the screen is made, because the screen's load is what picks
        // the grade up. Each row replaces the entry of the one before.
        writeMetadata(u"grades_2102"_s, Json{{"items", c.items}});
        auto screen = make(kScreenLab, kScreenLabCourse, c.cmid);
        ASSERT_TRUE(loaded(*screen));
        EXPECT_EQ(screen->content()[u"grade"_s].toMap()[u"text"_s], c.grade) << json::dump(c.items).toStdString();
    }
}

TEST_F(AssignmentScreenTest, ADraftIsSavedAndSubmittedWithWhatMoodleReports)
{
    auto screen = make(kScreenLab, kScreenLabCourse, kScreenLabModule);
    ASSERT_TRUE(loaded(*screen));

    // A save that Moodle warns about without a text: the screen's own message.
    screen->editOnlineText(u"Новый ответ"_s);
    EXPECT_TRUE(screen->onlineTextEdited());
    // A local edit closes the way to the web editor and turns the offered action from submitting
    // into saving.
    EXPECT_FALSE(screen->canOpenEditor());
    EXPECT_EQ(screen->content()[u"actions"_s].toMap()[u"label"_s], u"Сохранить черновик"_s);
    // The warning applies to the next call only, which is why the second saveDraft() below goes
    // through with the same text.
    assignments().warnNext("mod_assign_save_submission", Json::array({Json{{"item", "x"}, {"warningcode", "couldnotsave"}}}));
    screen->saveDraft();
    // Checked with no wait in between: the screen has to be busy as soon as saveDraft() returns.
    EXPECT_TRUE(screen->busy());
    EXPECT_EQ(snack(), u"Ошибка сохранения: Moodle не подтвердил сохранение ответа"_s);
    // The message may appear while the reload is still running, so the state is read only after
    // idle().
    ASSERT_TRUE(idle(*screen));
    EXPECT_TRUE(screen->onlineTextEdited()) << "the edit is kept for another try";

    screen->saveDraft();
    EXPECT_EQ(snack(), u"Черновик сохранён."_s);
    ASSERT_TRUE(idle(*screen));
    EXPECT_EQ(siteText(kScreenLab), std::optional<std::string>("Новый ответ"));
    EXPECT_FALSE(screen->onlineTextEdited());
    EXPECT_EQ(screen->onlineText(), u"Новый ответ"_s);

    // Moodle refuses the submission with a warning: the composed failure, "Exception: " gone.
    assignments().warnNext("mod_assign_submit_for_grading",
                           Json::array({Json{{"item", "x"}, {"warningcode", "y"}, {"message", "Срок сдачи прошёл"}}}));
    EXPECT_EQ(screen->submissionQuestion()[u"title"_s], u"Отправить на оценивание?"_s);
    // Taken after both saves, so that the later comparison shows whether submitting an unedited
    // answer sent another one.
    const std::size_t saves = calls("mod_assign_save_submission");
    screen->submitConfirmed();
    EXPECT_EQ(snack(), u"Сервер не подтвердил статус «отправлено». Срок сдачи прошёл"_s);
    ASSERT_TRUE(idle(*screen));
    // The refused submission leaves the draft as it was on the site, which is what allows the
    // second try.
    EXPECT_EQ(siteStatus(kScreenLab), "draft");

    // Nothing changed locally: straight to the submission, then the known status.
    screen->submitConfirmed();
    EXPECT_EQ(snack(), u"Moodle подтвердил отправку на оценивание."_s);
    ASSERT_TRUE(idle(*screen));
    EXPECT_EQ(calls("mod_assign_save_submission"), saves) << "no save before it";
    EXPECT_EQ(siteStatus(kScreenLab), "submitted");
    EXPECT_EQ(screen->content()[u"status"_s].toMap()[u"text"_s], u"На проверке"_s);
    EXPECT_EQ(screen->content()[u"actions"_s].toMap()[u"kind"_s], u"submitted"_s);
}

TEST_F(AssignmentScreenTest, WithoutDraftsTheAnswerIsSavedThenSubmittedAndTheStatementIsAccepted)
{
    auto screen = make(kScreenTest, kScreenTestCourse, 0);
    ASSERT_TRUE(loaded(*screen));
    // With no drafts in use and nothing typed there is nothing to offer, so the card is an empty
    // map.
    EXPECT_EQ(screen->content()[u"actions"_s].toMap(), QVariantMap());
    // The text holds all three characters that need escaping in HTML, so it tests the way to the
    // site and back: stored with entities, shown again as typed.
    screen->editOnlineText(u"Ответ: x < y & y > z"_s);
    EXPECT_EQ(screen->content()[u"actions"_s].toMap()[u"label"_s], u"Сохранить ответ"_s);
    EXPECT_EQ(screen->submissionQuestion()[u"title"_s], u"Сохранить и отправить ответ?"_s);
    EXPECT_EQ(screen->submissionQuestion()[u"text"_s], u"После отправки изменить ответ может быть невозможно."_s);
    // One call does both steps here. The unsaved text goes to the site first and the submission
    // follows, which is why the question's title speaks of saving as well.
    screen->submitConfirmed();
    EXPECT_EQ(snack(), u"Moodle подтвердил отправку на оценивание."_s);
    ASSERT_TRUE(idle(*screen));
    EXPECT_EQ(siteText(kScreenTest), std::optional<std::string>("Ответ: x &lt; y &amp; y &gt; z"));
    EXPECT_EQ(siteStatus(kScreenTest), "submitted");
    EXPECT_EQ(screen->onlineText(), u"Ответ: x < y & y > z"_s);

    // The statement: shown in the question, accepted with the submission.
    assignments().setStatus(kScreenLogin, kScreenVlan, "draft");
    auto vlan = make(kScreenVlan, kScreenVlanCourse, 0);
    ASSERT_TRUE(loaded(*vlan));
    EXPECT_FALSE(vlan->content()[u"onlineTextAllowed"_s].toBool());
    EXPECT_EQ(vlan->submissionQuestion()[u"text"_s],
              u"Эта работа выполнена мной самостоятельно, за исключением мест, где я ссылаюсь на работы других.\n\nПосле отправки изменить ответ может быть невозможно."_s);
    vlan->submitConfirmed();
    EXPECT_EQ(snack(), u"Moodle подтвердил отправку на оценивание."_s);
    ASSERT_TRUE(idle(*vlan));
    // The assignment above was submitted in this test too, so the log holds more than one such
    // call; the last one belongs to this screen.
    const auto sent = lastFields("mod_assign_submit_for_grading");
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::pair<std::string, std::string>{"acceptsubmissionstatement", "1"}),
              sent.end());

    // A locked answer cannot be changed: the field is disabled and nothing is offered.
    assignments().lock(kScreenLogin, kScreenLab);
    // A new screen is made after the lock, so its first load already sees it.
    auto locked = make(kScreenLab, kScreenLabCourse, kScreenLabModule);
    ASSERT_TRUE(loaded(*locked));
    EXPECT_EQ(locked->content()[u"status"_s].toMap()[u"text"_s], u"Заблокировано"_s);
    EXPECT_FALSE(locked->content()[u"onlineTextEnabled"_s].toBool());
}

TEST_F(AssignmentScreenTest, AStoredAnswerKeepsItsVisibleTextThroughAnEdit)
{
    assignments().setOnlineText(kScreenLogin, kScreenLab, "<p>A&nbsp;&amp; B &lt;x&gt;</p><p>Второй</p>");
    auto screen = make(kScreenLab, kScreenLabCourse, kScreenLabModule);
    ASSERT_TRUE(loaded(*screen));
    // Entities are decoded and the paragraph break becomes a line break. "&lt;x&gt;" must come out
    // as visible text and not be taken for a tag.
    EXPECT_EQ(screen->onlineText(), u"A & B <x>\nВторой"_s);
    // The shown text differs from the stored markup, yet loading alone must not count as an edit.
    EXPECT_FALSE(screen->onlineTextEdited());

    screen->editOnlineText(screen->onlineText() + u"!"_s);
    screen->saveDraft();
    EXPECT_EQ(snack(), u"Черновик сохранён."_s);
    ASSERT_TRUE(idle(*screen));
    // The save builds its markup from the plain text: special characters are escaped again and a
    // line break becomes "<br>" plus a newline. The original paragraph tags do not come back.
    EXPECT_EQ(siteText(kScreenLab), std::optional<std::string>("A &amp; B &lt;x&gt;<br>\nВторой!"));
    EXPECT_EQ(screen->onlineText(), u"A & B <x>\nВторой!"_s);
}

TEST_F(AssignmentScreenTest, AResumeReloadsOnlyAfterTheWebEditorAndNotWhileBusy)
{
    auto screen = make(kScreenLab, kScreenLabCourse, kScreenLabModule);
    ASSERT_TRUE(loaded(*screen));
    // The status is read once per load, so this count serves as the measure of reloads below.
    const std::size_t reads = calls("mod_assign_get_submission_status");

    lifecycle->set(AppLifecycleState::hidden);
    lifecycle->set(AppLifecycleState::resumed);
    // Running the pending events lets an unwanted reload reach the site before the count is
    // compared.
    drainEvents();
    EXPECT_EQ(calls("mod_assign_get_submission_status"), reads) << "no mark, no reload";

    screen->markWebEditorOpened(true);
    EXPECT_TRUE(screen->content()[u"refreshOffered"_s].toBool());
    // The hold keeps the site's reply back, so the screen stays busy for as long as the test
    // needs. Waiting for arrived() makes sure that the request is really under way before the
    // resume is sent.
    const auto hold = moodle->hold("mod_assign_submit_for_grading");
    screen->submitConfirmed();
    ASSERT_TRUE(settle([&]() { return hold->arrived() >= 1; }));
    lifecycle->set(AppLifecycleState::hidden);
    lifecycle->set(AppLifecycleState::resumed);
    drainEvents();
    EXPECT_TRUE(screen->webEditorOpened()) << "a resume while busy keeps the mark";
    // The reply has to be let go before idle(), which would otherwise wait for an operation that
    // cannot finish.
    hold->release();
    ASSERT_TRUE(idle(*screen));
    // Counted after the submission's own reload, so the next difference comes from the resume
    // alone.
    const std::size_t afterSubmit = calls("mod_assign_get_submission_status");

    lifecycle->set(AppLifecycleState::hidden);
    lifecycle->set(AppLifecycleState::resumed);
    ASSERT_TRUE(idle(*screen));
    EXPECT_FALSE(screen->webEditorOpened());
    // The mark that survived the busy resume is used up now, for exactly one more read.
    EXPECT_EQ(calls("mod_assign_get_submission_status"), afterSubmit + 1);
}

TEST_F(AssignmentScreenTest, ThePageShowsEveryStateInEveryLookAndIsWalkedByKeyboard)
{
    assignments().setOnlineText(kScreenLogin, kScreenVlan, std::nullopt);
    struct State {
        // The name goes into the screenshot's name, so it has to differ between the states.
        const char *name;
        qint64 id, course, cmid;
    };
    const std::vector<State> states{{"draft", kScreenLab, kScreenLabCourse, kScreenLabModule}, {"new", kScreenTest, kScreenTestCourse, 0},
                                    {"graded", kScreenVlan, kScreenVlanCourse, 0}};
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        for (const State &state : states) {
            auto screen = make(state.id, state.course, state.cmid, u"Лабораторная работа"_s);
            QQuickItem *page = showPage(u"AssignmentDetailScreen.qml"_s, screen.get(), look);
            ASSERT_TRUE(settle([&]() { return shows(u"assignmentContent"_s); }));
            EXPECT_TRUE(shows(u"attemptsCard"_s));
            if (state.id == kScreenVlan) {
                EXPECT_EQ(text(u"statusText"_s), u"Оценено"_s);
                EXPECT_EQ(text(u"gradeText"_s), u"85 / 100"_s);
                EXPECT_TRUE(shows(u"teacherComment"_s));
                EXPECT_TRUE(shows(u"reviewedText"_s));
            }
            keepScreenshot(harness->grab(), u"assignment-"_s + QString::fromLatin1(state.name), look);
            // The Tab walk is done in a part of the looks: below a width of 1000 in the light
            // ones, and from 1000 up in the terminal ones. The page itself is shown and captured
            // in each look.
            if (look.width < 1000 ? !look.dark : look.terminal) {
                EXPECT_EQ(unreachableByTab(page), QStringList());
            }
            // Warnings are taken for each page before the harness goes, so a failure points to the
            // look and state that caused it.
            const QStringList warnings = harness->takeWarnings();
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
            // The page holds a plain pointer to the controller, and the controller dies at the end
            // of this loop pass, so the page has to go first.
            harness.reset();
        }
    }

    // Submitted and locked, in the first look.
    assignments().setOnlineText(kScreenLogin, kScreenTest, "<p>Решение</p>");
    assignments().setStatus(kScreenLogin, kScreenTest, "submitted");
    assignments().lock(kScreenLogin, kScreenVlan);
    for (const State &state : {State{"submitted", kScreenTest, kScreenTestCourse, 0}, State{"locked", kScreenVlan, kScreenVlanCourse, 0}}) {
        auto screen = make(state.id, state.course, state.cmid, u"Контрольная работа"_s);
        showPage(u"AssignmentDetailScreen.qml"_s, screen.get(), kLooks[0]);
        ASSERT_TRUE(settle([&]() { return shows(u"assignmentContent"_s); }));
        keepScreenshot(harness->grab(), u"assignment-"_s + QString::fromLatin1(state.name), kLooks[0]);
        harness.reset();
    }

    // The submission by keyboard: Enter on the button asks, Escape answers no, then yes.
    auto screen = make(kScreenLab, kScreenLabCourse, kScreenLabModule);
    showPage(u"AssignmentDetailScreen.qml"_s, screen.get(), kLooks[0]);
    ASSERT_TRUE(settle([&]() { return shows(u"actionButton"_s); }));
    EXPECT_EQ(text(u"actionButton"_s), u"Отправить на оценивание"_s);
    // Key presses go to the item with the focus, so the button is given it explicitly, both here
    // and again after the dialog closes.
    item(u"actionButton"_s)->forceActiveFocus();
    key(Qt::Key_Return);
    ASSERT_TRUE(settle([&]() { return shows(u"submitDialogText"_s); }));
    key(Qt::Key_Escape);
    drainEvents();
    // Zero for the whole test: the submitted state above was set directly on the site, so a single
    // call here would mean that Escape had sent the answer.
    EXPECT_EQ(calls("mod_assign_submit_for_grading"), 0u);
    item(u"actionButton"_s)->forceActiveFocus();
    key(Qt::Key_Return);
    ASSERT_TRUE(settle([&]() { return shows(u"submitDialogText"_s); }));
    {
        // The buttons keep off the dialog's rounded edge.
        QQuickItem *confirm = item(u"submitConfirm"_s);
        ASSERT_NE(confirm, nullptr);
        QQuickItem *surface = QmlHarness::findInItemTree(item(u"submitDialogText"_s)->parentItem(), u"dialogBackground"_s);
        ASSERT_NE(surface, nullptr);
        // The button and the background have different parents, so both rectangles are mapped to
        // scene coordinates before their edges are compared.
        const QRectF button = confirm->mapRectToScene(QRectF(0, 0, confirm->width(), confirm->height()));
        const QRectF edge = surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height()));
        // The gap is measured from the button's edge to the surface's edge and must be at least 12
        // units at the bottom and on the right.
        EXPECT_GE(edge.bottom() - button.bottom(), 12.0);
        EXPECT_GE(edge.right() - button.right(), 12.0);
    }
    click(item(u"submitConfirm"_s));
    EXPECT_EQ(snack(), u"Moodle подтвердил отправку на оценивание."_s);
    ASSERT_TRUE(idle(*screen));
    EXPECT_EQ(siteStatus(kScreenLab), "submitted");

    // Offline: the error view with "Повторить".
    harness.reset();
    moodleService.stop();
    // A new controller has no earlier data to fall back on, so the page shows the error view
    // instead of the content.
    auto offline = make(kScreenLab, kScreenLabCourse, kScreenLabModule);
    showPage(u"AssignmentDetailScreen.qml"_s, offline.get(), kLooks[0]);
    ASSERT_TRUE(settle([&]() { return shows(u"assignmentError"_s); }));
    EXPECT_EQ(text(u"assignmentErrorText"_s), u"Нет подключения к интернету."_s);
    EXPECT_EQ(text(u"retryButton"_s), u"Повторить"_s);
    // The harness belongs to the fixture and outlives the local controllers, so the page is
    // dropped here, before they are destroyed.
    harness.reset();
}

} // namespace
