// The quiz pages over the real application and the fake Moodle site: the quiz page's modes,
// preflight form and reloads, the attempt page's inputs, countdown and time-up dialog, the
// summary's send and the review's outcomes; the shared texts as tables.

#include "moodle_screens.h"

#include "core/async/fire_and_forget.h"
#include "core/config/preferences.h"
#include "core/navigation/routes.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/elearning/quiz/moodle_question_parser.h"
#include "features/elearning/quiz/quiz_attempt_controller.h"
#include "features/elearning/quiz/quiz_attempt_notifier.h"
#include "features/elearning/quiz/quiz_detail_controller.h"
#include "features/elearning/quiz/quiz_draft_store.h"
#include "features/elearning/quiz/quiz_review_controller.h"
#include "features/elearning/quiz/quiz_screen_texts.h"
#include "features/elearning/quiz/quiz_summary_controller.h"
#include "core/platform/url_launcher.h"
#include "features/elearning/quiz/quiz_api.h"
#include "sandbox/services/moodle_quiz_fake.h"
#include "support/owner_ids.h"
#include "support/recording_url_opener.h"
#include "support/scoped_time_zone.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QPointer>

#include <algorithm>

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::Literals::StringLiterals;
using sandbox::MoodleFake;
using sandbox::MoodleQuizFake;

namespace {

// --- Texts and rules ----------------------------------------------------------------------

TEST(QuizTextsTest, FormattersTable)
{
    const test::ScopedTimeZone zone("Europe/Moscow");
    struct Case {
        QString got, expected;
    };
    const qint64 at = DateTime::local(2024, 3, 5, 9, 7).microsecondsSinceEpoch() / 1000000;
    const std::vector<Case> cases{
        {quiz_text::timeLimit(0), u"Без лимита времени"_s},
        {quiz_text::timeLimit(45), u"0 мин."_s},
        {quiz_text::timeLimit(59), u"0 мин."_s},
        {quiz_text::timeLimit(1800), u"30 мин."_s},
        {quiz_text::timeLimit(3600), u"1 ч. 0 мин."_s},
        {quiz_text::timeLimit(5400), u"1 ч. 30 мин."_s},
        {quiz_text::timer(0), u"00:00"_s},
        {quiz_text::timer(59), u"00:59"_s},
        {quiz_text::timer(60), u"01:00"_s},
        {quiz_text::timer(7505), u"125:05"_s},
        {quiz_text::duration(0, 100), u"-"_s},
        {quiz_text::duration(100, 0), u"-"_s},
        {quiz_text::duration(1000, 1725), u"12 мин. 5 сек."_s},
        {quiz_text::duration(1000, 4599), u"59 мин. 59 сек."_s},
        {quiz_text::duration(1000, 4600), u"1 ч. 0 мин."_s},
        {quiz_text::duration(1000, 4780), u"1 ч. 3 мин."_s},
        {quiz_text::date(0), u"-"_s},
        {quiz_text::date(at), u"05.03.2024 в 09:07"_s},
        {quiz_text::deadline(at), u"05.03.2024 09:07"_s},
        {quiz_text::real(10), u"10.0"_s},
        {quiz_text::real(7.5), u"7.5"_s},
        {quiz_text::real(0.1), u"0.1"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected);
}

QuizAttempt attemptIn(const QString &state, qint64 id = 1)
{
    QuizAttempt attempt;
    attempt.id = id;
    attempt.state = state;
    return attempt;
}

TEST(QuizEntryModeTest, ModesLabelsAndRefusals)
{
    QuizAccessInformation open;
    open.canattempt = true;
    QuizAccessInformation limited = open;
    limited.preventnewattemptreasons = {u"Попытки исчерпаны"_s};
    limited.preventaccessreasons = {u"Тест закрыт"_s};
    struct Case {
        const char *name;
        QList<QuizAttempt> attempts;
        std::optional<QuizAccessInformation> access;
        QString label;
        bool permitted;
        QStringList reasons;
        qint64 resumable;
    };
    const std::vector<Case> cases{
        {"none", {}, std::nullopt, u"Начать тестирование"_s, true, {}, 0},
        {"finished only", {attemptIn(u"finished"_s)}, open, u"Начать тестирование"_s, true, {}, 0},
        {"inprogress", {attemptIn(u"finished"_s, 1), attemptIn(u"inprogress"_s, 2)}, open, u"Продолжить попытку"_s, true, {}, 2},
        {"overdue", {attemptIn(u"overdue"_s, 3)}, open, u"Отправить просроченную попытку"_s, true, {}, 3},
        {"first resumable wins", {attemptIn(u"overdue"_s, 4), attemptIn(u"inprogress"_s, 5)}, open,
         u"Отправить просроченную попытку"_s, true, {}, 4},
        {"refused new", {}, limited, u"Начать тестирование"_s, false, {u"Тест закрыт"_s, u"Попытки исчерпаны"_s}, 0},
        {"refused continue", {attemptIn(u"inprogress"_s, 6)}, limited, u"Продолжить попытку"_s, false, {u"Тест закрыт"_s}, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QuizEntryMode mode = quizEntryMode(c.attempts, c.access);
        EXPECT_EQ(mode.label, c.label);
        EXPECT_EQ(mode.permitted, c.permitted);
        EXPECT_EQ(mode.reasons, c.reasons);
        EXPECT_EQ(mode.resumable ? mode.resumable->id : 0, c.resumable);
    }
}

TEST(QuizEntryModeTest, PreflightMatrix)
{
    const auto access = [](bool required, QStringList rules) {
        QuizAccessInformation info;
        info.canattempt = true;
        info.ispreflightcheckrequired = required;
        info.activerulenames = std::move(rules);
        return std::optional<QuizAccessInformation>(info);
    };
    using Kind = QuizPreflightNeeds::Kind;
    const QString password = u"quizaccess_password"_s;
    const QString limit = u"quizaccess_timelimit"_s;
    struct Case {
        const char *name;
        std::optional<QuizAccessInformation> access;
        bool continuing;
        Kind kind;
        bool password, confirmTime;
    };
    const std::vector<Case> cases{
        {"no access information", std::nullopt, false, Kind::none, false, false},
        {"not required", access(false, {password, limit}), false, Kind::none, false, false},
        {"password", access(true, {password}), false, Kind::dialog, true, false},
        {"time limit on a new attempt", access(true, {limit}), false, Kind::dialog, false, true},
        {"time limit only when continuing", access(true, {limit}), true, Kind::unsupported, false, false},
        {"password when continuing", access(true, {password, limit}), true, Kind::dialog, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QuizPreflightNeeds needs = quizPreflightNeeds(c.access, c.continuing);
        EXPECT_EQ(needs.kind, c.kind);
        EXPECT_EQ(needs.password, c.password);
        EXPECT_EQ(needs.confirmTime, c.confirmTime);
    }
}

TEST(QuizReviewRulesTest, OutcomeAndMarkTable)
{
    struct Case {
        QString html;
        QuizQuestionOutcome outcome;
        QString mark;
    };
    using O = QuizQuestionOutcome;
    const std::vector<Case> cases{
        {u"<div class=\"que multichoice correct\"><div class=\"grade\"> Баллов: 1,00 из 1,00 </div></div>"_s, O::correct,
         u"Баллов: 1,00 из 1,00"_s},
        {u"<div class=\"que incorrect\"></div>"_s, O::incorrect, {}},
        {u"<div class=\"que partiallycorrect\"></div>"_s, O::partiallyCorrect, {}},
        // Whole class tokens only: "notcorrect" is none of them.
        {u"<div class=\"que notcorrect\"><div class=\"state\">Неправильно</div></div>"_s, O::incorrect, {}},
        {u"<div class=\"state\">Частично правильно</div>"_s, O::correct, {}},
        {u"<div class=\"state\">Частично</div>"_s, O::partiallyCorrect, {}},
        {u"<div class=\"state\">Требуется оценка</div>"_s, O::neutral, {}},
        {u"<p>Без разметки</p>"_s, O::neutral, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html.toStdString());
        EXPECT_EQ(quizQuestionOutcome(c.html), c.outcome);
        EXPECT_EQ(quizQuestionMark(c.html), c.mark);
    }
    EXPECT_EQ(quizOutcomeLabel(O::partiallyCorrect), u"Частично правильно"_s);
    EXPECT_EQ(quizOutcomeLabel(O::neutral), u"Не оценено"_s);

    const QString rich = quizReviewRichText(
        u"<div class=\"que\"><div class=\"info\"><h3 class=\"no\">Вопрос 7</h3></div>"
        "<h4 class=\"accesshide\">Текст вопроса</h4><div class=\"qtext\">Вопрос<input name=\"q1\" value=\"секрет\"></div>"
        "<div class=\"outcome\"><div class=\"rightanswer\">Ответ: 42</div></div><select><option>x</option></select>"
        "\u0041\uE000</div>"_s,
        u"#eeeeee"_s, u"#ddffdd"_s);
    EXPECT_FALSE(rich.contains(u"<input"_s));
    EXPECT_FALSE(rich.contains(u"секрет"_s));
    EXPECT_FALSE(rich.contains(u"<select"_s));
    EXPECT_FALSE(rich.contains(u"Текст вопроса"_s)) << rich.toStdString();
    EXPECT_FALSE(rich.contains(u"Вопрос 7"_s)) << rich.toStdString();
    EXPECT_FALSE(rich.contains(QChar(0xE000)));
    EXPECT_TRUE(rich.contains(u"background-color:#ddffdd\"><tr><td>Ответ: 42"_s)) << rich.toStdString();
    EXPECT_LT(rich.indexOf(u"#eeeeee"_s), rich.indexOf(u"#ddffdd"_s));
    EXPECT_TRUE(rich.contains(u"font-weight:500"_s));

    // The right answer has its green block wherever it stands, alone or in the feedback.
    const struct {
        QString html;
        int greenBlocks;
        int softBlocks;
    } blocks[] = {
        {u"<div class=\"rightanswer\">Правильный ответ: 3НФ</div>"_s, 1, 0},
        {u"<div class=\"outcome\"><div class=\"feedback\"><div class=\"rightanswer\">A</div></div></div>"_s, 1, 1},
        {u"<div class=\"outcome\"><div class=\"feedback\">Без ответа</div></div>"_s, 0, 1},
        {u"<p class=\"notrightanswer\">B</p>"_s, 0, 0},
    };
    for (const auto &b : blocks) {
        SCOPED_TRACE(b.html.toStdString());
        const QString out = quizReviewRichText(b.html, u"#eeeeee"_s, u"#ddffdd"_s);
        EXPECT_EQ(out.count(u"background-color:#ddffdd"_s), b.greenBlocks) << out.toStdString();
        EXPECT_EQ(out.count(u"background-color:#eeeeee"_s), b.softBlocks) << out.toStdString();
    }
}

// A review's answers read as the student left them: the site draws them as disabled boxes
// and read-only fields, with a tick or a cross by each; a control that still takes input
// is no answer and stays out.
TEST(QuizReviewRulesTest, AnswersShowAsTheStudentLeftThem)
{
    const struct {
        const char *name;
        QString html;
        QStringList shown;
        QStringList hidden;
    } cases[] = {
        {"boxes",
         u"<div class=\"answer\"><div><input type=\"radio\" checked=\"checked\" disabled=\"disabled\" /><label>a. Да</label>"
         "<i class=\"icon fa fa-check text-success fa-fw \" title=\"Верно\"></i></div>"
         "<div><input type=\"radio\" disabled=\"disabled\" /><label>b. Нет</label></div>"
         "<div><input type=\"checkbox\" checked disabled><label>c. Может быть</label>"
         "<i class=\"icon fa fa-remove text-danger fa-fw \"></i></div><div><input type=\"checkbox\" disabled>d</div></div>"_s,
         {u"◉ a. Да<font color=\"#00aa00\"> ✓</font>"_s, u"○ b. Нет"_s, u"☑ c. Может быть<font color=\"#cc0000\"> ✗</font>"_s,
          u"☐ d"_s},
         {u"title"_s}},
        {"fields and lists",
         u"<p>Оператор <input type=\"text\" value=\"a &lt; b\" readonly=\"readonly\" /> и "
         "<select disabled=\"disabled\"><option value=\"\"></option><option value=\"1\" selected=\"selected\">TRUNCATE</option>"
         "</select><i class=\"icon fa fa-check-square text-warning\"></i>, пустое <input readonly value=\" \"></p>"_s,
         {u"&nbsp;a &lt; b&nbsp;</span>"_s, u"&nbsp;TRUNCATE&nbsp;</span><font color=\"#ffaa00\"> ✓</font>"_s,
          u"&nbsp;—&nbsp;</span>"_s},
         {u"<select"_s, u"<option"_s}},
        {"an essay's text",
         u"<div class=\"answer\"><textarea readonly=\"readonly\">Первая\nвторая &amp; <b>третья</b></textarea></div>"_s,
         {u"&nbsp;Первая<br>вторая &amp; &lt;b&gt;третья&lt;/b&gt;&nbsp;"_s}, {u"<textarea"_s}},
        {"controls still taking input",
         u"<p><input type=\"text\" value=\"черновик\"><input type=\"hidden\" value=\"7\" disabled>"
         "<input type=\"password\" value=\"пароль\" readonly><select><option selected>выбор</option></select>"
         "<input type=\"radio\" checked><i class=\"icon fa fa-flag\"></i>текст</p>"_s,
         {u"текст"_s},
         {u"черновик"_s, u"7"_s, u"пароль"_s, u"выбор"_s, u"◉"_s, u"○"_s, u"✓"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString rich = quizReviewRichText(c.html, u"#eeeeee"_s, u"#ddffdd"_s, {u"#00aa00"_s, u"#cc0000"_s, u"#ffaa00"_s});
        for (const QString &part : c.shown)
            EXPECT_TRUE(rich.contains(part)) << part.toStdString() << " in " << rich.toStdString();
        for (const QString &part : c.hidden)
            EXPECT_FALSE(rich.contains(part)) << part.toStdString() << " in " << rich.toStdString();
        EXPECT_FALSE(rich.contains(u"<input"_s)) << rich.toStdString();
    }
}

// The card's text holds each block of the review once, whatever the page writes: characters
// the card uses for its own blocks, written as references in read-only fields, a link and
// sibling outcome and comment blocks each naming the next, are dropped, and the text stays
// about as long as the page (it grew as 30 to the 15th power before).
TEST(QuizReviewRulesTest, PrivateCharacterReferencesStayText)
{
    QFile file(qEnvironmentVariable("KELMOR_SOURCE_DIR") + u"/fuzz/seeds/html/review-marker-entities.html"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString page = QString::fromUtf8(file.readAll());
    ASSERT_TRUE(page.contains(u"&#xE00E;"_s));

    const QString rich = quizReviewRichText(page, u"#eeeeee"_s, u"#ddffdd"_s);
    EXPECT_LT(rich.size(), page.size());
    EXPECT_FALSE(std::any_of(rich.cbegin(), rich.cend(), [](QChar c) { return c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF; }));
    EXPECT_TRUE(rich.contains(u"Впишите ответы в поля."_s)) << rich.toStdString();
    EXPECT_EQ(rich.count(u"&nbsp;ответ&nbsp;</span>"_s), 1) << rich.toStdString();
    EXPECT_EQ(rich.count(u"&nbsp;—&nbsp;</span>"_s), 5) << rich.toStdString();
    EXPECT_EQ(rich.count(u"background-color:#eeeeee\"><tr><td></td>"_s), 10) << rich.toStdString();
    EXPECT_EQ(rich.count(u"font-weight:500"_s), 1) << rich.toStdString();
}

// A cloze text reads on screen as it was written: the words between the gaps with their
// emphasis, indices and entities drawn (`plain` is what the reader sees), never as markup.
TEST(QuizClozeTest, PiecesTable)
{
    const auto reading = [](const QVariantList &pieces) {
        QStringList out;
        for (const QVariant &piece : pieces) {
            const QVariantMap map = piece.toMap();
            out.append(map.value(u"kind"_s).toString() + u'='
                       + (map.contains(u"name"_s) ? map.value(u"name"_s) : map.value(u"plain"_s)).toString());
        }
        return out;
    };
    struct Case {
        QString text;
        QStringList pieces;
        QStringList richParts; // in the first text piece's rich text
    };
    const std::vector<Case> cases{
        {u"<p>Столица {input:q1:5_sub1_answer} — город.</p>"_s,
         {u"text=Столица"_s, u"input=q1:5_sub1_answer"_s, u"text=— город."_s}, {}},
        {u"{select:a}<br/>{input:b}"_s, {u"select=a"_s, u"input=b"_s}, {}},
        {u"<span class=\"x\">a&nbsp;b</span> <b>c</b>"_s, {u"text=a b c"_s}, {u"<b>c</b>"_s}},
        {u"<p>Площадь: S = a<sup>2</sup>, <b>важно</b> &amp; x &lt; y &mdash; {input:g}</p>"_s,
         {u"text=Площадь: S = a2, важно & x < y —"_s, u"input=g"_s}, {u"<sup>2</sup>"_s, u"<b>важно</b>"_s}},
        {u"Первая строка<br>вторая <i>строка</i> {select:s} хвост"_s,
         {u"text=Первая строка\nвторая строка"_s, u"select=s"_s, u"text=хвост"_s}, {u"<br>"_s, u"<i>строка</i>"_s}},
        {u"<p>До <script>alert(1)</script><a href=\"javascript:x()\">ссылки</a> {input:g}</p>"_s,
         {u"text=До ссылки"_s, u"input=g"_s}, {}},
        {u"<p> </p>"_s, {}, {}},
        {u""_s, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QVariantList pieces = clozePieces(c.text);
        EXPECT_EQ(reading(pieces), c.pieces);
        const QString rich = pieces.isEmpty() ? QString() : pieces.first().toMap().value(u"text"_s).toString();
        for (const QString &part : c.richParts)
            EXPECT_TRUE(rich.contains(part)) << rich.toStdString();
        EXPECT_FALSE(rich.contains(u"script"_s)) << rich.toStdString();
        EXPECT_FALSE(rich.contains(u"javascript"_s)) << rich.toStdString();
    }
}

TEST(QuizParserMendTest, MatchingRowKeepsTheChosenOption)
{
    QuizQuestion question;
    question.slot = 4;
    question.type = u"match"_s;
    question.html = uR"(<div class="que match matching"><div class="formulation"><div class="qtext">Сопоставьте</div>
        <table class="answer"><tr><td class="text">JOIN</td><td><select name="q1:4_sub0">
        <option value="0">Выбрать...</option><option value="1" selected="selected">Соединение</option>
        <option value="2">Выборка</option></select></td></tr>
        <tr><td class="text">WHERE</td><td><select name="q1:4_sub1"><option value="0" selected>Выбрать...</option>
        <option value="1">Соединение</option></select></td></tr></table></div></div>)"_s;
    const ParsedQuestion parsed = MoodleQuestionParser::parseQuestion(question);
    ASSERT_EQ(parsed.matchingRows.size(), 2);
    EXPECT_EQ(parsed.matchingRows[0].value, u"1"_s);
    EXPECT_EQ(parsed.matchingRows[1].value, u""_s);
}

// --- Pages over the fake site -------------------------------------------------------------

class QuizScreensTest : public MoodleScreensTest {
protected:
    void SetUp() override
    {
        MoodleScreensTest::SetUp();
        quiz = MoodleQuizFake::install(*moodle);
        showApp();
    }

    QuizDetailController *openDetail(qint64 quizId, const QString &name)
    {
        EXPECT_TRUE(QuizDetailController::open(*container, quizId, name));
        QuizDetailController *detail = top<QuizDetailController>();
        EXPECT_NE(detail, nullptr);
        EXPECT_TRUE(settle([&]() { return detail && !detail->loading(); }));
        return detail;
    }

    // The next call of `function` takes effect on the site and its answer is cut short on
    // the way back.
    void loseTheAnswerOf(const std::string &function)
    {
        MoodleFake::Reply lost;
        lost.body = std::string(64, ' ');
        lost.cutShort = true;
        lost.afterHandler = true;
        moodle->planReply(function, lost);
    }

    // Starts a new attempt from the quiz page: the attempt page's controller once its first
    // page (three questions) shows, nullptr when it does not.
    QuizAttemptController *startAttempt(QuizDetailController *detail)
    {
        detail->startOrContinue();
        EXPECT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizAttempt; }));
        QuizAttemptController *attempt = top<QuizAttemptController>();
        if (!attempt || !settle([&]() { return !attempt->loading() && attempt->questions().size() == 3; }))
            return nullptr;
        return attempt;
    }

    // A new attempt of quiz 501 (30 minutes) begun `secondsAgo`, its first page loaded by
    // its notifier; nothing when it does not start. The clock does not move: a settle could
    // run the countdown out before a page shows.
    std::optional<QuizAttemptFamilyParam> openAttemptOf501(qint64 secondsAgo)
    {
        quiz->setStartTime(scheduler->now().microsecondsSinceEpoch() / 1000000 - secondsAgo);
        const auto started =
            runTask(container->read(elearningApiClientProvider)->roomApi<QuizApi>().startAttempt(501, {}));
        if (started.isError())
            return std::nullopt;
        const QuizAttemptFamilyParam key{started.value(), 1800, 0, {}};
        const std::shared_ptr<QuizAttemptNotifier> notifier = container->read(quizAttemptProvider(key));
        if (!runUntil([&]() { return !notifier->state().isLoading && !notifier->state().questions.isEmpty(); }))
            return std::nullopt;
        return key;
    }

    // The height in the window of the middle of the item named `name`.
    qreal middleOf(const QString &name)
    {
        QQuickItem *found = item(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found ? found->mapToScene(QPointF(0, found->height() / 2)).y() : -1;
    }

    static QStringList rowsOf(const QVariantList &rows)
    {
        QStringList out;
        for (const QVariant &row : rows)
            out.append(row.toMap().value(u"label"_s).toString() + u": "_s + row.toMap().value(u"value"_s).toString());
        return out;
    }

    std::shared_ptr<MoodleQuizFake> quiz;
};

TEST_F(QuizScreensTest, DetailShowsSettingsAttemptsAndOpensTheReviewWithoutReloading)
{
    QuizDetailController *detail = openDetail(501, u"Тест по нормализации"_s);
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->errorText().isEmpty());
    EXPECT_EQ(rowsOf(detail->infoRows()),
              (QStringList{u"Лимит времени: 30 мин."_s, u"Максимальная оценка: 10.0 баллов"_s,
                           u"Ваша итоговая оценка: 7.5 из 10.0"_s, u"Разрешено попыток: 3"_s}));
    EXPECT_EQ(detail->buttonLabel(), u"Начать тестирование"_s);
    ASSERT_EQ(detail->attempts().size(), 1);
    const QVariantMap tile = detail->attempts().first().toMap();
    EXPECT_EQ(tile.value(u"title"_s).toString(), u"Попытка №1"_s);
    // The site's mark 6 of the questions' 8 reads on the quiz's scale, as the review gives it.
    EXPECT_EQ(tile.value(u"status"_s).toString(), u"Оценка: 7.5 из 10.0 баллов"_s);
    EXPECT_EQ(text(u"attemptStatus"_s), u"Оценка: 7.5 из 10.0 баллов"_s);
    EXPECT_TRUE(shows(u"mainButton"_s));

    const int loads = detail->loads();
    detail->openAttempt(0);
    QuizReviewController *review = top<QuizReviewController>();
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(settle([&]() { return !review->loading(); }));
    EXPECT_TRUE(review->errorText().isEmpty());
    EXPECT_EQ(review->gradeText(), u"7.5 из 10.0 баллов"_s);
    EXPECT_EQ(review->questions().size(), 8);
    EXPECT_TRUE(shows(u"reviewQuestion0"_s));
    navigator->pop();
    ASSERT_TRUE(settle([&]() { return top<QuizDetailController>() == detail; }));
    EXPECT_EQ(detail->loads(), loads);
}

// The quiz page keeps a copy of what it last read, for its student. Under a site that hangs
// the copy shows at once and says it is being refreshed, and the site's answer replaces it;
// under a site that refuses it stays, saying so, with "Повторить".
TEST_F(QuizScreensTest, TheQuizPageShowsItsSavedCopyWhileTheSiteHangsOrRefuses)
{
    const QString name = u"Тест по нормализации"_s;
    QuizDetailController *live = openDetail(501, name);
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(live->copyNotice().isEmpty());
    const QStringList rows = rowsOf(live->infoRows());
    const QVariantList attempts = live->attempts();
    const QString button = live->buttonLabel();
    const auto saved = MoodleMetadataStore::filePath(kelmor::testing::ownerOf(48213), QuizDetailController::copyKey(501));
    ASSERT_TRUE(saved.isOk());
    ASSERT_TRUE(settle([&]() { return QFile::exists(saved.value()); })) << "the copy is saved";
    navigator->pop();

    const auto openAgain = [&]() -> QuizDetailController * {
        EXPECT_TRUE(QuizDetailController::open(*container, 501, name));
        QuizDetailController *detail = top<QuizDetailController>();
        EXPECT_NE(detail, live);
        return detail;
    };
    const auto showsTheCopy = [&](QuizDetailController *detail) {
        EXPECT_TRUE(detail->errorText().isEmpty());
        EXPECT_FALSE(detail->loading());
        EXPECT_TRUE(detail->copyNotice().startsWith(u"Сохранённая копия от "_s)) << detail->copyNotice().toStdString();
        EXPECT_EQ(rowsOf(detail->infoRows()), rows);
        EXPECT_EQ(detail->attempts(), attempts);
        EXPECT_EQ(detail->buttonLabel(), button);
        EXPECT_TRUE(shows(u"copyNotice"_s));
        EXPECT_TRUE(shows(u"mainButton"_s));
    };

    {
        SCOPED_TRACE("a site that hangs");
        const std::shared_ptr<MoodleFake::Hold> hold = moodle->hold("mod_quiz_get_user_attempts");
        QuizDetailController *detail = openAgain();
        ASSERT_TRUE(settle([&]() { return !detail->copyNotice().isEmpty(); }));
        showsTheCopy(detail);
        EXPECT_TRUE(detail->copyRefreshing());
        EXPECT_FALSE(shows(u"copyRetry"_s)) << "the site is being asked";
        hold->release();
        ASSERT_TRUE(settle([&]() { return detail->copyNotice().isEmpty(); }));
        EXPECT_EQ(rowsOf(detail->infoRows()), rows);
        EXPECT_FALSE(shows(u"copyNotice"_s));
        navigator->pop();
    }
    {
        SCOPED_TRACE("a site that refuses");
        moodleService.stop();
        QuizDetailController *detail = openAgain();
        ASSERT_TRUE(settle([&]() { return !detail->copyRefreshing() && !detail->copyNotice().isEmpty(); }));
        showsTheCopy(detail);
        EXPECT_TRUE(detail->copyNotice().contains(u"ЭОС не ответила"_s)) << detail->copyNotice().toStdString();
        EXPECT_TRUE(shows(u"copyRetry"_s));
        detail->reload();
        ASSERT_TRUE(settle([&]() { return !detail->copyRefreshing(); }));
        showsTheCopy(detail);
    }
}

// Each quiz page comes up with the keyboard on its main control, as a click opened it, so
// Enter works at once; the ring stays hidden until keys move the keyboard. Coming back from
// the attempt, the quiz page's button holds it again.
TEST_F(QuizScreensTest, EachQuizPageComesUpWithTheKeyboardOnItsMainControl)
{
    const auto holds = [this](const QString &name) {
        (void)harness->grab();
        QQuickItem *focused = harness->window().activeFocusItem();
        return focused && focused->objectName() == name;
    };
    const auto ringShown = [this](const QString &name) {
        QQuickItem *ring = item(name)->findChild<QQuickItem *>(u"focusRing"_s);
        return ring && ring->isVisible();
    };

    QuizDetailController *detail = openDetail(501, u"Тест по нормализации"_s);
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(holds(u"mainButton"_s));
    EXPECT_FALSE(ringShown(u"mainButton"_s));
    key(Qt::Key_Return);
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizAttempt; }));
    QuizAttemptController *attempt = top<QuizAttemptController>();
    ASSERT_NE(attempt, nullptr);
    ASSERT_TRUE(settle([&]() { return !attempt->loading() && !attempt->questions().isEmpty(); }));

    attempt->finish();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizSummary; }));
    QuizSummaryController *summary = top<QuizSummaryController>();
    ASSERT_NE(summary, nullptr);
    ASSERT_TRUE(settle([&]() { return !summary->loading(); }));
    EXPECT_TRUE(holds(u"submitAll"_s));
    EXPECT_FALSE(ringShown(u"submitAll"_s));
    key(Qt::Key_Return);
    ASSERT_TRUE(settle([&]() { return item(u"confirmCancel"_s) && item(u"confirmCancel"_s)->hasActiveFocus(); }));
    key(Qt::Key_Escape);
    ASSERT_TRUE(settle([&]() { return holds(u"submitAll"_s); }));
    EXPECT_EQ(quiz->attempt(9101)->state, "inprogress");

    navigator->pop();
    navigator->pop();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizDetail && !detail->loading(); }));
    EXPECT_EQ(detail->buttonLabel(), u"Продолжить попытку"_s);
    EXPECT_TRUE(holds(u"mainButton"_s));
    key(Qt::Key_Tab);
    EXPECT_FALSE(holds(u"mainButton"_s));
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(holds(u"mainButton"_s));
    EXPECT_TRUE(ringShown(u"mainButton"_s)) << "the keys show the ring";

    // The review: the arrows scroll its list at once.
    detail->openAttempt(0);
    QuizReviewController *review = top<QuizReviewController>();
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(settle([&]() { return !review->loading(); }));
    EXPECT_TRUE(holds(u"reviewScroller"_s));
}

TEST_F(QuizScreensTest, ReviewOfAnUngradedAttemptWithoutAKnownMaximum)
{
    QuizDetailController *detail = openDetail(9121, u"Тест 1. Модель OSI"_s);
    ASSERT_NE(detail, nullptr);
    ASSERT_EQ(detail->attempts().size(), 1);
    // A finished attempt the site gives no mark for shows none, not a zero.
    EXPECT_TRUE(detail->attempts().first().toMap().value(u"finished"_s).toBool());
    EXPECT_EQ(detail->attempts().first().toMap().value(u"status"_s).toString(), QString());
    EXPECT_FALSE(shows(u"attemptStatus"_s));
    EXPECT_TRUE(QuizReviewController::open(*container, 9002, u"Тест 1. Модель OSI"_s, std::nullopt));
    QuizReviewController *review = top<QuizReviewController>();
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(settle([&]() { return !review->loading(); }));
    EXPECT_TRUE(review->errorText().isEmpty());
    EXPECT_EQ(review->gradeText(), u"Не оценено"_s);
    EXPECT_EQ(rowsOf(review->rows()).at(2), u"Затраченное время:: 12 мин. 5 сек."_s);

    // A known maximum with a grade, no maximum with a grade.
    EXPECT_TRUE(QuizReviewController::open(*container, 9001, u"Тест"_s, std::nullopt));
    QuizReviewController *graded = top<QuizReviewController>();
    ASSERT_TRUE(settle([&]() { return !graded->loading(); }));
    EXPECT_EQ(graded->gradeText(), u"7.5 баллов"_s);
}

// The site's review of the earlier attempt: each card carries the question's outcome and
// mark from the site, and its text the answers as they were given, marked right or wrong,
// with the right answer and the teacher's comment below.
TEST_F(QuizScreensTest, TheReviewShowsEachQuestionsOutcomeMarkAndAnswers)
{
    auto review = std::make_unique<QuizReviewController>(
        QuizReviewController::Dependencies{container->read(sessionScopeProvider), container->read(elearningApiClientProvider)},
        9001, u"Тест по нормализации"_s, 10.0);
    ASSERT_TRUE(settle([&]() { return !review->loading(); }));
    ASSERT_TRUE(review->errorText().isEmpty());
    EXPECT_EQ(review->gradeText(), u"7.5 из 10.0 баллов"_s);
    const struct {
        const char *outcome;
        QString label;
        QString mark;
        QStringList answers;
    } expected[] = {
        {"correct", u"Правильно"_s, u"Баллов: 1,00 из 1,00"_s, {u"○ a. Первая"_s, u"◉ c. Третья<font color=\"#00aa00\"> ✓"_s}},
        {"correct", u"Правильно"_s, u"Баллов: 1,00 из 1,00"_s, {u"○ Верно"_s, u"◉ Неверно<font color=\"#00aa00\"> ✓"_s}},
        {"incorrect", u"Неправильно"_s, u"Баллов: 0,00 из 1,00"_s, {u"☐ а. SELECT"_s, u"☑ б. CREATE<font color=\"#cc0000\"> ✗"_s}},
        {"partiallyCorrect", u"Частично правильно"_s, u"Баллов: 0,50 из 1,00"_s,
         {u"&nbsp;соединение таблиц&nbsp;</span><font color=\"#00aa00\"> ✓"_s,
          u"&nbsp;соединение таблиц&nbsp;</span><font color=\"#cc0000\"> ✗"_s}},
        {"partiallyCorrect", u"Частично правильно"_s, u"Баллов: 0,50 из 1,00"_s,
         {u"&nbsp;DROP&nbsp;</span><font color=\"#cc0000\"> ✗"_s, u"&nbsp;TRUNCATE&nbsp;</span><font color=\"#00aa00\"> ✓"_s}},
        {"correct", u"Правильно"_s, u"Баллов: 1,00 из 1,00"_s, {u"&nbsp;sql&nbsp;</span><font color=\"#00aa00\"> ✓"_s}},
        {"correct", u"Правильно"_s, u"Баллов: 1,00 из 1,00"_s, {u"&nbsp;4&nbsp;</span>"_s}},
        {"correct", u"Правильно"_s, u"Баллов: 1,00 из 1,00"_s,
         {u"Индекс ускоряет поиск строк по значению столбца."_s, u"индекс замедляет запись"_s}},
    };
    const QVariantList questions = review->questions();
    ASSERT_EQ(questions.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < questions.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const QVariantMap question = questions[i].toMap();
        const auto &want = expected[i];
        EXPECT_EQ(question.value(u"outcome"_s).toString(), QString::fromLatin1(want.outcome));
        EXPECT_EQ(question.value(u"label"_s).toString(), want.label);
        EXPECT_EQ(question.value(u"mark"_s).toString(), want.mark);
        const QString rich = review->richText(question.value(u"html"_s).toString(), QColor(u"#eeeeee"_s),
                                              QColor(u"#ddffdd"_s), QColor(u"#00aa00"_s), QColor(u"#cc0000"_s),
                                              QColor(u"#ffaa00"_s));
        for (const QString &answer : want.answers)
            EXPECT_TRUE(rich.contains(answer)) << answer.toStdString() << " in " << rich.toStdString();
        // Every auto-graded question shows its right answer in its green block.
        if (i < 7) {
            EXPECT_TRUE(rich.contains(u"background-color:#ddffdd\"><tr><td>Правильн"_s)) << rich.toStdString();
        }
    }
}

TEST_F(QuizScreensTest, PasswordFormStartsTheAttemptAndClosingItReloads)
{
    QuizDetailController *detail = openDetail(502, u"Контрольная работа (с паролем)"_s);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->buttonLabel(), u"Начать тестирование"_s);
    detail->startOrContinue();
    const QVariantMap form = detail->preflight();
    EXPECT_EQ(form.value(u"title"_s).toString(), u"Начать тест?"_s);
    EXPECT_TRUE(form.value(u"asksPassword"_s).toBool());
    EXPECT_EQ(form.value(u"acceptText"_s).toString(), u"Начать"_s);
    EXPECT_TRUE(shows(u"preflightPassword"_s));
    EXPECT_NEAR(middleOf(u"preflightCancel"_s), middleOf(u"preflightAccept"_s), 0.5);
    EXPECT_EQ(detail->acceptPreflight({}), u"Введите пароль теста"_s);
    EXPECT_FALSE(detail->preflight().isEmpty());
    detail->cancelPreflight();
    EXPECT_TRUE(detail->preflight().isEmpty());
    EXPECT_EQ(navigator->currentRoute(), routes::quizDetail);

    detail->startOrContinue();
    EXPECT_EQ(detail->acceptPreflight(u"kelmor-quiz"_s), QString());
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizAttempt; }));
    QuizAttemptController *attempt = top<QuizAttemptController>();
    ASSERT_NE(attempt, nullptr);
    ASSERT_TRUE(settle([&]() { return !attempt->loading() && !attempt->questions().isEmpty(); }));
    EXPECT_FALSE(attempt->hasTimer());
    EXPECT_FALSE(attempt->canGoBack());
    EXPECT_TRUE(attempt->canGoForward());
    EXPECT_TRUE(shows(u"questionCard0"_s));

    const int loads = detail->loads();
    navigator->pop();
    ASSERT_TRUE(settle([&]() { return detail->loads() > loads && !detail->loading(); }));
    EXPECT_EQ(detail->buttonLabel(), u"Продолжить попытку"_s);
}

// The site refuses what Moodle refuses, and the quiz page tells the student why: a mistyped
// password is named as such and opens nothing; once both attempts "Тест 1. Модель OSI"
// allows are made (the second on questions of its own subject), the page gives the site's
// reason and offers no third, and a start that reaches the site anyway gets that reason.
TEST_F(QuizScreensTest, AWrongPasswordAndSpentAttemptsAreRefusedWithTheSitesReason)
{
    QuizDetailController *guarded = openDetail(502, u"Контрольная работа (с паролем)"_s);
    ASSERT_NE(guarded, nullptr);
    guarded->startOrContinue();
    EXPECT_EQ(guarded->acceptPreflight(u"kelmor-quis"_s), QString());
    ASSERT_TRUE(settle([&]() { return !guarded->loading(); }));
    EXPECT_EQ(snackBars->text(), u"Не удалось начать попытку: Пароль теста не принят. Проверьте его и введите снова."_s);
    EXPECT_EQ(navigator->currentRoute(), routes::quizDetail);
    EXPECT_FALSE(quiz->attempt(9101).has_value()) << "no attempt was made";
    snackBars->dismiss();
    navigator->pop();

    QuizDetailController *detail = openDetail(9121, u"Тест 1. Модель OSI"_s);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(rowsOf(detail->infoRows()).last(), u"Разрешено попыток: 2"_s);
    EXPECT_TRUE(detail->buttonEnabled());
    EXPECT_EQ(detail->reasonsText(), QString());
    detail->startOrContinue();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizAttempt; }));
    QuizAttemptController *attempt = top<QuizAttemptController>();
    ASSERT_NE(attempt, nullptr);
    ASSERT_TRUE(settle([&]() { return !attempt->loading() && !attempt->questions().isEmpty(); }));
    EXPECT_TRUE(attempt->questions()[0].toMap().value(u"text"_s).toString().contains(u"модели OSI"_s));
    attempt->finish();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizSummary; }));
    QuizSummaryController *summary = top<QuizSummaryController>();
    ASSERT_NE(summary, nullptr);
    ASSERT_TRUE(settle([&]() { return !summary->loading(); }));
    EXPECT_EQ(summary->questions().size(), 6);
    summary->submit();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizDetail && !detail->loading(); }));
    ASSERT_EQ(detail->attempts().size(), 2);

    EXPECT_FALSE(detail->buttonEnabled());
    EXPECT_EQ(detail->buttonLabel(), u"Начать тестирование"_s);
    EXPECT_EQ(detail->reasonsText(), u"Больше попыток не разрешено"_s);
    EXPECT_EQ(text(u"refusalText"_s), u"⊘ Больше попыток не разрешено"_s);
    snackBars->dismiss();
    detail->startOrContinue();
    EXPECT_EQ(snackBars->text(), u"Больше попыток не разрешено"_s);
    EXPECT_EQ(navigator->currentRoute(), routes::quizDetail);

    const auto refused =
        runTask(container->read(elearningApiClientProvider)->roomApi<QuizApi>().startAttempt(9121, {}));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().userText(), u"Больше попыток не разрешено"_s);
    EXPECT_FALSE(quiz->attempt(9102).has_value()) << "no third attempt";
}

// A start whose answer is lost on the way may have made the attempt, its clock running: the
// page says so and reads the attempts again, so the student continues the attempt the site
// started instead of being offered a new one.
TEST_F(QuizScreensTest, AStartWhoseAnswerIsLostShowsTheAttemptTheSiteMade)
{
    QuizDetailController *detail = openDetail(9121, u"Тест 1. Модель OSI"_s);
    ASSERT_NE(detail, nullptr);
    ASSERT_EQ(detail->attempts().size(), 1);
    loseTheAnswerOf("mod_quiz_start_attempt");
    const int loads = detail->loads();
    detail->startOrContinue();
    ASSERT_TRUE(settle([&]() { return detail->loads() > loads && !detail->loading(); }));
    EXPECT_EQ(snackBars->text(), u"Не удалось начать попытку: Соединение с сервером прервано. Попытка могла начаться "
                                 u"на сайте — список попыток обновляется."_s);
    EXPECT_EQ(navigator->currentRoute(), routes::quizDetail);
    EXPECT_EQ(detail->attempts().size(), 2);
    EXPECT_EQ(detail->buttonLabel(), u"Продолжить попытку"_s);
}

// A finish whose answer is lost may have closed the attempt; sent again it would be refused
// as closed. The summary asks the site for the attempt and, finished there, says so and goes
// back to the quiz page instead of blaming the network for ever.
TEST_F(QuizScreensTest, AFinishWhoseAnswerIsLostCountsOnceTheSiteShowsTheAttemptFinished)
{
    QuizDetailController *detail = openDetail(9121, u"Тест 1. Модель OSI"_s);
    ASSERT_NE(detail, nullptr);
    QuizAttemptController *attempt = startAttempt(detail);
    ASSERT_NE(attempt, nullptr);
    attempt->finish();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizSummary; }));
    QuizSummaryController *summary = top<QuizSummaryController>();
    ASSERT_NE(summary, nullptr);
    ASSERT_TRUE(settle([&]() { return !summary->loading(); }));

    loseTheAnswerOf("mod_quiz_process_attempt");
    summary->submit();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizDetail && !detail->loading(); }))
        << snackBars->text().toStdString();
    EXPECT_EQ(snackBars->text(), u"Тестирование успешно завершено!"_s);
    ASSERT_EQ(detail->attempts().size(), 2);
    EXPECT_TRUE(detail->attempts().last().toMap().value(u"finished"_s).toBool());
}

TEST_F(QuizScreensTest, AttemptAnswersEveryKindAndTheSummarySendsIt)
{
    QuizDetailController *detail = openDetail(501, u"Тест по нормализации"_s);
    ASSERT_NE(detail, nullptr);
    detail->startOrContinue();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizAttempt; }));
    QuizAttemptController *attempt = top<QuizAttemptController>();
    ASSERT_NE(attempt, nullptr);
    ASSERT_TRUE(settle([&]() { return !attempt->loading() && !attempt->questions().isEmpty(); }));
    EXPECT_TRUE(attempt->hasTimer());
    EXPECT_FALSE(attempt->timerUrgent());

    // Page 0: a radio, a true/false and check boxes.
    const QVariantList first = attempt->questions();
    ASSERT_EQ(first.size(), 3);
    const QVariantMap single = first[0].toMap();
    const QString radioValue = single.value(u"options"_s).toList().at(1).toMap().value(u"value"_s).toString();
    attempt->choose(single.value(u"field"_s).toString(), radioValue);
    const QVariantMap multi = first[2].toMap();
    const QString box = multi.value(u"options"_s).toList().at(0).toMap().value(u"value"_s).toString();
    attempt->choose(box, u"1"_s);
    EXPECT_EQ(attempt->questions()[0].toMap().value(u"value"_s).toString(), radioValue);
    EXPECT_TRUE(attempt->questions()[2].toMap().value(u"options"_s).toList().at(0).toMap().value(u"checked"_s).toBool());

    attempt->nextPage();
    ASSERT_TRUE(settle([&]() { return !attempt->loading() && attempt->canGoBack(); }));
    const QVariantList second = attempt->questions();
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second[0].toMap().value(u"kind"_s).toString(), u"matching"_s);
    EXPECT_EQ(second[1].toMap().value(u"kind"_s).toString(), u"cloze"_s);
    EXPECT_TRUE(shows(u"clozeFlow"_s));
    const QVariantList pieces = second[1].toMap().value(u"pieces"_s).toList();
    QString gap;
    for (const QVariant &piece : pieces) {
        if (piece.toMap().value(u"kind"_s) == u"input"_s)
            gap = piece.toMap().value(u"name"_s).toString();
    }
    ASSERT_FALSE(gap.isEmpty());
    attempt->type(gap, u"ответ"_s);
    const QString row = second[0].toMap().value(u"rows"_s).toList().at(0).toMap().value(u"field"_s).toString();
    const QString pick = second[0].toMap().value(u"options"_s).toList().at(0).toMap().value(u"value"_s).toString();
    attempt->choose(row, pick);

    attempt->finish();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizSummary; }));
    QuizSummaryController *summary = top<QuizSummaryController>();
    ASSERT_NE(summary, nullptr);
    ASSERT_TRUE(settle([&]() { return !summary->loading(); }));
    const QVariantList questions = summary->questions();
    ASSERT_EQ(questions.size(), 8);
    EXPECT_TRUE(questions[0].toMap().value(u"answered"_s).toBool());
    EXPECT_FALSE(questions[5].toMap().value(u"answered"_s).toBool());
    EXPECT_EQ(questions[5].toMap().value(u"number"_s).toInt(), 6);
    // What the pages showed is what the site holds.
    const std::optional<MoodleQuizFake::Attempt> saved = quiz->attempt(9101);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->answers.at(gap.toStdString()), "ответ");
    EXPECT_EQ(saved->answers.at(row.toStdString()), pick.toStdString());

    summary->submit();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizDetail && !detail->loading(); }));
    ASSERT_EQ(detail->attempts().size(), 2);
    EXPECT_TRUE(detail->attempts()[1].toMap().value(u"finished"_s).toBool());
}

// The summary tells what Moodle holds of each answer: every save sends the whole page, so
// check boxes left unticked (or ticked and unticked again) arrive as zeros and must still
// read as no answer; a cloze with one gap of two filled is an incomplete one.
TEST_F(QuizScreensTest, SummaryCallsOnlyGivenAnswersSaved)
{
    QuizDetailController *detail = openDetail(501, u"Тест по нормализации"_s);
    ASSERT_NE(detail, nullptr);
    QuizAttemptController *attempt = startAttempt(detail);
    ASSERT_NE(attempt, nullptr);

    // Page 0: the radio answered; one box of the check-box question ticked and unticked.
    const QVariantMap single = attempt->questions()[0].toMap();
    attempt->choose(single.value(u"field"_s).toString(),
                    single.value(u"options"_s).toList().at(0).toMap().value(u"value"_s).toString());
    const QString box =
        attempt->questions()[2].toMap().value(u"options"_s).toList().at(1).toMap().value(u"value"_s).toString();
    attempt->choose(box, u"1"_s);
    attempt->choose(box, u"0"_s);
    attempt->nextPage();
    ASSERT_TRUE(settle([&]() { return !attempt->loading() && attempt->canGoBack(); }));
    // Page 1: the cloze's typed gap only.
    QString gap;
    for (const QVariant &piece : attempt->questions()[1].toMap().value(u"pieces"_s).toList()) {
        if (piece.toMap().value(u"kind"_s) == u"input"_s && gap.isEmpty())
            gap = piece.toMap().value(u"name"_s).toString();
    }
    ASSERT_FALSE(gap.isEmpty());
    attempt->type(gap, u"DELETE"_s);
    attempt->finish();
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizSummary; }));
    QuizSummaryController *summary = top<QuizSummaryController>();
    ASSERT_NE(summary, nullptr);
    ASSERT_TRUE(settle([&]() { return !summary->loading(); }));
    ASSERT_EQ(quiz->attempt(9101)->answers.at(box.toStdString()), "0") << "the untick reached the site";

    const QVariantList questions = summary->questions();
    ASSERT_EQ(questions.size(), 8);
    const struct {
        int index;
        bool answered;
        QString status;
    } expected[] = {
        {0, true, u"Ответ сохранён"_s},
        {1, false, u"Пока нет ответа"_s},
        {2, false, u"Пока нет ответа"_s},
        {3, false, u"Пока нет ответа"_s},
        {4, false, u"Неполный ответ"_s},
    };
    QQuickItem *page = item(u"rootStack"_s)->property("currentItem").value<QQuickItem *>();
    ASSERT_NE(page, nullptr);
    for (const auto &e : expected) {
        SCOPED_TRACE(e.index);
        const QVariantMap entry = questions[e.index].toMap();
        EXPECT_EQ(entry.value(u"answered"_s).toBool(), e.answered);
        EXPECT_EQ(entry.value(u"status"_s).toString(), e.status);
        QQuickItem *tile = QmlHarness::findInItemTree(page, u"summaryQuestion"_s + QString::number(e.index));
        ASSERT_NE(tile, nullptr);
        QQuickItem *status = QmlHarness::findInItemTree(tile, u"questionStatus"_s);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->property("text").toString(), e.status);
    }
    summary->submit();
    EXPECT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizDetail && !detail->loading(); }));
}

// Each answer brings a new list of questions; the page keeps its inputs, so the keyboard
// stays on the answer being given: a radio, a gap typed into letter by letter, a drop-down
// worked by the arrow keys. The bar clears the window's title strip, and a drop-down's list
// shows its entries whole, the blank entry a gap arrives with not listed twice.
TEST_F(QuizScreensTest, EveryAnswerAndMoveOfTheAttemptIsReachedByTabAndWorkedByKeys)
{
    QuizDetailController *detail = openDetail(501, u"Тест по нормализации"_s);
    ASSERT_NE(detail, nullptr);
    QuizAttemptController *attempt = startAttempt(detail);
    ASSERT_NE(attempt, nullptr);
    QQuickItem *page = item(u"rootStack"_s)->property("currentItem").value<QQuickItem *>();
    ASSERT_NE(page, nullptr);
    const qreal strip = item(u"titleStrip"_s)->height();
    for (const QString &name : {u"pageTitle"_s, u"timerChip"_s}) {
        QQuickItem *top = QmlHarness::findInItemTree(page, name);
        ASSERT_NE(top, nullptr) << name.toStdString();
        EXPECT_GE(top->mapToScene(QPointF(0, 0)).y(), strip) << name.toStdString();
    }

    // Page 0: radios, true/false and check boxes; Space on an option answers it, and the
    // option keeps the keyboard.
    EXPECT_EQ(unreachableByTab(page), QStringList());
    const QPointer<QQuickItem> radio = tabTo(page, u"option1"_s);
    ASSERT_NE(radio.data(), nullptr);
    key(Qt::Key_Space);
    const QVariantMap single = attempt->questions()[0].toMap();
    EXPECT_EQ(single.value(u"value"_s).toString(),
              single.value(u"options"_s).toList().at(1).toMap().value(u"value"_s).toString());
    ASSERT_FALSE(radio.isNull());
    EXPECT_EQ(focusedStop(harness->window(), page), radio.data());

    // A link of a question's text: a click on it in the text, or Enter on its button, opens
    // it in the browser.
    const auto opener = std::make_shared<RecordingUrlOpener>();
    container->overrideWithValue(urlLauncherProvider, std::make_shared<UrlLauncher>(opener));
    const QUrl link(u"https://www.postgresql.org/docs/current/ddl-constraints.html"_s);
    const QVariantList links = attempt->questions()[1].toMap().value(u"links"_s).toList();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].toMap().value(u"text"_s).toString(), u"ограничения таблиц"_s);
    QQuickItem *linkButton = tabTo(page, u"questionLink0"_s);
    ASSERT_NE(linkButton, nullptr);
    EXPECT_TRUE(linkButton->property("visualFocus").toBool());
    key(Qt::Key_Return);
    EXPECT_EQ(opener->opened, QList<QUrl>{link});
    QQuickItem *text = nullptr;
    const std::function<void(QQuickItem *)> look = [&](QQuickItem *under) {
        for (QQuickItem *child : under->childItems()) {
            if (child->objectName() == u"questionText"_s
                && child->property("text").toString().contains(u"ограничения таблиц"_s))
                text = child;
            look(child);
        }
    };
    look(page);
    ASSERT_NE(text, nullptr);
    QMetaObject::invokeMethod(text, "linkActivated", Q_ARG(QString, link.toString()));
    EXPECT_EQ(opener->opened, (QList<QUrl>{link, link}));

    // Enter on the forward move: the matching rows and the cloze gaps.
    ASSERT_NE(tabTo(page, u"nextPage"_s), nullptr);
    key(Qt::Key_Return);
    ASSERT_TRUE(settle([&]() { return !attempt->loading() && attempt->canGoBack(); }));
    EXPECT_EQ(unreachableByTab(page), QStringList());
    ASSERT_EQ(attempt->questions().at(1).toMap().value(u"pieces"_s).toList().size(), 5);

    // Every letter typed into a gap lands there.
    const QPointer<QQuickItem> gap = tabTo(page, u"clozeInput1"_s);
    ASSERT_NE(gap.data(), nullptr);
    for (const char letter : {'D', 'E', 'L', 'E', 'T', 'E'})
        QTest::keyClick(&harness->window(), letter);
    ASSERT_FALSE(gap.isNull());
    EXPECT_EQ(gap->property("text").toString(), u"DELETE"_s);
    EXPECT_EQ(focusedStop(harness->window(), page), gap.data());

    // The arrow keys pick in a drop-down gap, which lists "...", DROP and TRUNCATE.
    const QPointer<QQuickItem> select = tabTo(page, u"clozeSelect3"_s);
    ASSERT_NE(select.data(), nullptr);
    EXPECT_EQ(select->property("count").toInt(), 3);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    ASSERT_FALSE(select.isNull());
    EXPECT_EQ(select->property("displayText").toString(), u"DROP"_s);
    EXPECT_EQ(focusedStop(harness->window(), page), select.data());
    EXPECT_EQ(attempt->questions().at(1).toMap().value(u"pieces"_s).toList().at(3).toMap().value(u"value"_s).toString(),
              u"0"_s);

    // A matching row's list shows each entry whole, inside the window.
    QQuickItem *match = tabTo(page, u"matchChoice"_s);
    ASSERT_NE(match, nullptr);
    key(Qt::Key_Space);
    QObject *popup = match->property("popup").value<QObject *>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(settle([&]() { return popup->property("opened").toBool(); }));
    auto *list = popup->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(list, nullptr);
    auto *rows = list->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(rows, nullptr);
    int entries = 0;
    for (QQuickItem *row : rows->childItems()) {
        auto *words = row->property("contentItem").value<QQuickItem *>();
        if (!words)
            continue;
        ++entries;
        EXPECT_LE(words->implicitWidth(), words->width() + 0.5) << row->property("text").toString().toStdString();
    }
    EXPECT_EQ(entries, 3);
    EXPECT_LE(list->mapToScene(QPointF(list->width(), 0)).x(), harness->window().width());
    key(Qt::Key_Escape);

    // The last page offers no move forward (there is no page to load).
    ASSERT_NE(tabTo(page, u"nextPage"_s), nullptr);
    key(Qt::Key_Return);
    ASSERT_TRUE(settle([&]() { return !attempt->loading() && !attempt->canGoForward(); }));
    EXPECT_TRUE(attempt->errorText().isEmpty());
    EXPECT_FALSE(shows(u"nextPage"_s));

    // Enter on "Сдать тест" goes on to the summary.
    ASSERT_NE(tabTo(page, u"finishAttempt"_s), nullptr);
    key(Qt::Key_Return);
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizSummary; }));
    QuizSummaryController *summary = top<QuizSummaryController>();
    ASSERT_NE(summary, nullptr);
    ASSERT_TRUE(settle([&]() { return !summary->loading(); }));

    // "Отправить всё" asks first; the question opens on "Отмена" with its ring shown, and
    // Escape sends nothing and gives the keyboard back.
    QQuickItem *summaryPage = item(u"rootStack"_s)->property("currentItem").value<QQuickItem *>();
    ASSERT_NE(summaryPage, nullptr);
    // The page comes up with the keyboard on the send, its ring hidden; Tab goes round to it.
    key(Qt::Key_Tab);
    QQuickItem *submitAll = tabTo(summaryPage, u"submitAll"_s);
    ASSERT_NE(submitAll, nullptr);
    key(Qt::Key_Return);
    QObject *confirm = summaryPage->findChild<QObject *>(u"confirmDialog"_s);
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(settle([&]() { return confirm->property("opened").toBool(); }));
    QQuickItem *cancel = item(u"confirmCancel"_s);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->hasActiveFocus());
    QQuickItem *ring = cancel->findChild<QQuickItem *>(u"focusRing"_s);
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    key(Qt::Key_Escape);
    ASSERT_TRUE(settle([&]() { return !confirm->property("visible").toBool(); }));
    EXPECT_EQ(quiz->attempt(9101)->state, "inprogress");
    EXPECT_TRUE(submitAll->hasActiveFocus());
    EXPECT_TRUE(submitAll->findChild<QQuickItem *>(u"focusRing"_s)->isVisible()) << "the ring comes back with the keyboard";

    // Asked again, Tab reaches the send, and Enter on it finishes the attempt.
    key(Qt::Key_Return);
    ASSERT_TRUE(settle([&]() { return confirm->property("opened").toBool(); }));
    key(Qt::Key_Tab);
    ASSERT_TRUE(item(u"confirmSend"_s)->hasActiveFocus());
    key(Qt::Key_Return);
    EXPECT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizDetail && !detail->loading(); }));
    EXPECT_EQ(quiz->attempt(9101)->state, "finished");
}

TEST_F(QuizScreensTest, TheChipTurnsRedBelowAMinuteAndTimeUpSendsTheAttemptUntilMoodleConfirms)
{
    QuizDetailController *detail = openDetail(501, u"Тест по нормализации"_s);
    ASSERT_NE(detail, nullptr);
    // 61 s of the 30 min are left when the page opens; from here on only the countdown
    // moves the clock.
    quiz->setStartTime(scheduler->now().microsecondsSinceEpoch() / 1000000 - 1800 + 61);
    detail->startOrContinue();
    ASSERT_TRUE(runUntil([&]() { return navigator->currentRoute() == routes::quizAttempt; }));
    QuizAttemptController *attempt = top<QuizAttemptController>();
    ASSERT_NE(attempt, nullptr);
    ASSERT_TRUE(runUntil([&]() { return !attempt->loading() && !attempt->questions().isEmpty(); }));
    ASSERT_TRUE(shows(u"timerChip"_s));
    const QColor calm = item(u"timerChip"_s)->property("color").value<QColor>();

    // 61 s and 60 s are calm; 59 s is urgent, and the chip says so in its colour.
    const struct {
        int secondsLeft;
        bool urgent;
    } steps[] = {{61, false}, {60, false}, {59, true}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.secondsLeft);
        if (step.secondsLeft < 61)
            scheduler->advanceBy(std::chrono::seconds(1));
        EXPECT_EQ(attempt->timerText(), quiz_text::timer(step.secondsLeft));
        EXPECT_EQ(attempt->timerUrgent(), step.urgent);
        (void)harness->grab();
        EXPECT_EQ(item(u"timerChip"_s)->property("color").value<QColor>() != calm, step.urgent);
    }

    // Time up while Moodle leaves the attempt open: every move is off, and the dialog
    // offers a new try that Escape does not take away.
    quiz->leaveOpenAfterFinish(true);
    scheduler->advanceBy(std::chrono::seconds(59));
    EXPECT_TRUE(attempt->timeUp());
    ASSERT_TRUE(runUntil([&]() { return !attempt->timeUpDialog().isEmpty(); }));
    (void)harness->grab();
    EXPECT_FALSE(item(u"finishAttempt"_s)->isEnabled());
    EXPECT_EQ(text(u"timeUpText"_s), QuizAttemptNotifier::finishNotConfirmedMessage);
    EXPECT_TRUE(shows(u"timeUpResend"_s));
    EXPECT_FALSE(shows(u"timeUpOk"_s));
    key(Qt::Key_Escape);
    EXPECT_TRUE(shows(u"timeUpText"_s)) << "only an answer closes it";
    EXPECT_EQ(navigator->currentRoute(), routes::quizAttempt);

    // "Повторить отправку" (it holds the keyboard) sends again; this time Moodle closes the
    // attempt, "ОК" takes the page away.
    quiz->leaveOpenAfterFinish(false);
    QQuickItem *resend = item(u"timeUpResend"_s);
    ASSERT_NE(resend, nullptr);
    ASSERT_TRUE(runUntil([&]() { return resend->hasActiveFocus(); }));
    EXPECT_TRUE(resend->findChild<QQuickItem *>(u"focusRing"_s)->isVisible());
    key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&]() { return attempt->timeUpDialog().value(u"submitted"_s).toBool(); }))
        << attempt->timeUpDialog().value(u"text"_s).toString().toStdString();
    (void)harness->grab();
    EXPECT_EQ(text(u"timeUpText"_s), u"Moodle подтвердил завершение попытки."_s);
    ASSERT_TRUE(shows(u"timeUpOk"_s));
    const std::optional<MoodleQuizFake::Attempt> sent = quiz->attempt(9101);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state, "finished");
    // The keyboard went on to "ОК" as the new try went away.
    ASSERT_TRUE(runUntil([&]() { return item(u"timeUpOk"_s)->hasActiveFocus(); }));
    EXPECT_TRUE(item(u"timeUpOk"_s)->findChild<QQuickItem *>(u"focusRing"_s)->isVisible());
    key(Qt::Key_Return);
    EXPECT_TRUE(settle([&]() { return navigator->currentRoute() == routes::quizDetail && !detail->loading(); }));
}

// Each quiz page belongs to the session it was opened in. An answer still on its way when
// that session ends (the student logs out and the next one signs in) opens, shows and says
// nothing: the page shows the ended page, no attempt or summary is pushed over it and no
// notice reaches the next student; nor does a tap on a page whose session has ended.
TEST_F(QuizScreensTest, AnAnswerForAnEndedSessionOpensShowsAndSaysNothing)
{
    // Continues the open attempt of 501 (starting it when there is none): its first page.
    const auto attemptPage = [this]() -> QuizAttemptController * {
        QuizDetailController *detail = openDetail(501, u"Тест по нормализации"_s);
        return detail ? startAttempt(detail) : nullptr;
    };
    // The attempt's summary, over its first page.
    const auto summaryPage = [this, attemptPage]() -> QuizSummaryController * {
        QuizAttemptController *attempt = attemptPage();
        if (!attempt)
            return nullptr;
        attempt->finish();
        if (!settle([&]() { return navigator->currentRoute() == routes::quizSummary; }))
            return nullptr;
        return top<QuizSummaryController>();
    };
    const struct {
        const char *name;
        std::string held; // the call on its way while the session ends; "" for a tap after the end
        QString job;      // the page's job that waits for it
        std::function<QObject *()> open; // the page, on top
        std::function<void(QObject *)> act;
    } cases[] = {
        {"a new attempt", "mod_quiz_start_attempt", u"quiz attempt"_s,
         [this]() { return openDetail(501, u"Тест по нормализации"_s); },
         [](QObject *page) { qobject_cast<QuizDetailController *>(page)->startOrContinue(); }},
        {"continuing after the end", "", {},
         [this]() {
             (void)runTask(container->read(elearningApiClientProvider)->roomApi<QuizApi>().startAttempt(501, {}));
             QuizDetailController *detail = openDetail(501, u"Тест по нормализации"_s);
             EXPECT_EQ(detail ? detail->buttonLabel() : QString(), u"Продолжить попытку"_s);
             return detail;
         },
         [](QObject *page) { qobject_cast<QuizDetailController *>(page)->startOrContinue(); }},
        {"the next page", "mod_quiz_save_attempt", u"quiz next page"_s, attemptPage,
         [](QObject *page) { qobject_cast<QuizAttemptController *>(page)->nextPage(); }},
        {"the answers before the summary", "mod_quiz_save_attempt", u"quiz summary"_s, attemptPage,
         [](QObject *page) { qobject_cast<QuizAttemptController *>(page)->finish(); }},
        {"the summary", "mod_quiz_get_attempt_summary", u"quiz summary"_s, summaryPage, [](QObject *) {}},
        {"the final send", "mod_quiz_process_attempt", u"quiz finish"_s,
         [this, summaryPage]() -> QObject * {
             QuizSummaryController *summary = summaryPage();
             if (!summary || !settle([&]() { return !summary->loading(); }))
                 return nullptr;
             return summary;
         },
         [](QObject *page) { qobject_cast<QuizSummaryController *>(page)->submit(); }},
        {"the review", "mod_quiz_get_attempt_review", u"quiz review"_s,
         [this]() -> QObject * {
             QuizDetailController *detail = openDetail(501, u"Тест по нормализации"_s);
             if (!detail)
                 return nullptr;
             detail->openAttempt(0);
             return top<QuizReviewController>();
         },
         [](QObject *) {}},
    };
    AuthManagerNotifier &auth = container->get(authManagerNotifierProvider);
    const auto topController = [this]() {
        QQuickItem *page = topPage();
        return page ? page->property("controller").value<QObject *>() : nullptr;
    };
    // How many of the jobs started without waiting are `job`s.
    const auto running = [](const QString &job) { return async::runningDetachedTasks().count(job); };
    const auto topShowsTheEndedPage = [this]() {
        (void)harness->grab();
        QQuickItem *page = topPage();
        QQuickItem *ended = page ? page->findChild<QQuickItem *>(u"expiredRoutePage"_s) : nullptr;
        return ended && ended->isVisible();
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The first student again, with no page open.
        while (navigator->pop()) {
        }
        runTask(auth.logout());
        ASSERT_TRUE(runTask(auth.login(kLogin, kPassword, true)));
        drainEvents();

        std::shared_ptr<MoodleFake::Hold> hold;
        if (!c.held.empty())
            hold = moodle->hold(c.held);
        QObject *page = c.open();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(topController(), page);
        const int depth = navigator->depth();
        while (snackBars->showing())
            snackBars->dismiss();
        QStringList notices;
        const QMetaObject::Connection noticed = QObject::connect(snackBars.get(), &SnackBars::currentChanged, [&]() {
            if (snackBars->showing())
                notices << snackBars->text();
        });

        if (hold) {
            c.act(page);
            ASSERT_TRUE(settle([&]() { return hold->arrived() >= 1; }));
        }
        runTask(auth.logout());
        ASSERT_TRUE(runTask(auth.login(kSecondLogin, kSecondPassword, true)));
        if (hold) {
            // The page's job ends once the answer has come.
            const qsizetype waiting = running(c.job);
            ASSERT_GE(waiting, 1);
            hold->release();
            EXPECT_TRUE(settle([&]() { return running(c.job) < waiting; }));
        } else {
            c.act(page);
        }
        EXPECT_TRUE(settle(topShowsTheEndedPage));
        drainEvents();
        QObject::disconnect(noticed);
        EXPECT_EQ(navigator->depth(), depth) << "nothing is pushed over the page";
        EXPECT_EQ(topController(), page);
        EXPECT_EQ(notices, QStringList()) << "nothing is said to the next student";
    }
}

// The quiz page with a finished and an open attempt, the first question page and the
// summary with its finish question, in every look.
TEST_F(QuizScreensTest, QuizPageQuestionsSummaryAndFinishQuestionInEveryLook)
{
    const QString name = u"Тест по нормализации"_s;
    const std::optional<QuizAttemptFamilyParam> opened = openAttemptOf501(300);
    ASSERT_TRUE(opened.has_value());
    const QuizAttemptFamilyParam attemptKey = *opened;
    const QuizAttempt started = attemptKey.attempt;
    const std::shared_ptr<QuizAttemptNotifier> notifier = container->read(quizAttemptProvider(attemptKey));
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        auto *detail = new QuizDetailController({container->read(sessionScopeProvider), container->read(elearningApiClientProvider),
                                                 snackBars, container.get(), container->read(quizCourseListProvider)->read},
                                                501, name);
        ASSERT_TRUE(runUntil([&]() { return !detail->loading(); }));
        ASSERT_NE(showPage(u"QuizDetailScreen.qml"_s, detail, look), nullptr);
        EXPECT_EQ(text(u"mainButton"_s), u"Продолжить попытку"_s);
        // An attempt's texts start beside its badge (the padding, the 40 px badge and the
        // row's 12 px spacing), at every width.
        QQuickItem *tile = item(u"attempt0"_s);
        QQuickItem *title = item(u"attemptTitle"_s);
        ASSERT_TRUE(tile && title);
        EXPECT_LE(title->mapToScene(QPointF(0, 0)).x() - tile->mapToScene(QPointF(0, 0)).x(),
                  tile->property("leftPadding").toReal() + 40 + 12 + 0.5);
        keepScreenshot(harness->grabPainted(), u"quiz-detail"_s, look);
        harness.reset();
        delete detail;

        auto *attempt = new QuizAttemptController({container->read(sessionScopeProvider), notifier, snackBars, navigator, container.get()}, attemptKey, name);
        ASSERT_NE(showPage(u"QuizAttemptScreen.qml"_s, attempt, look), nullptr);
        EXPECT_TRUE(shows(u"questionCard2"_s));
        // The question's rich text is in the look's face, as the labels around it.
        EXPECT_EQ(item(u"questionText"_s)->property("font").value<QFont>().family(),
                  item(u"pageTitle"_s)->property("font").value<QFont>().family());
        keepScreenshot(harness->grabPainted(), u"quiz-questions"_s, look);
        harness.reset();
        delete attempt;

        auto *summary = new QuizSummaryController({container->read(sessionScopeProvider), container->read(elearningApiClientProvider),
                                                   container->read(sharedPrefsProvider), snackBars, navigator},
                                                  started, name, {}, started.timestart + 1800);
        ASSERT_TRUE(runUntil([&]() { return !summary->loading(); }));
        QQuickItem *page = showPage(u"QuizSummaryScreen.qml"_s, summary, look);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(shows(u"summaryQuestion7"_s));
        keepScreenshot(harness->grabPainted(), u"quiz-summary"_s, look);
        item(u"submitAll"_s)->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        ASSERT_TRUE(runUntil([&]() { return item(u"confirmCancel"_s) && item(u"confirmCancel"_s)->hasActiveFocus(); }));
        // The question's two answers stand on one line.
        EXPECT_NEAR(middleOf(u"confirmCancel"_s), middleOf(u"confirmSend"_s), 0.5);
        keepScreenshot(harness->grabPainted(), u"quiz-finish"_s, look);
        harness.reset();
        delete summary;
    }
}

TEST_F(QuizScreensTest, ClozePageAndReviewInEveryLook)
{
    const std::optional<QuizAttemptFamilyParam> opened = openAttemptOf501(1500);
    ASSERT_TRUE(opened.has_value());
    const QuizAttemptFamilyParam key = *opened;
    const std::shared_ptr<QuizAttemptNotifier> notifier = container->read(quizAttemptProvider(key));
    runTask(notifier->loadPage(1));
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        auto *attempt = new QuizAttemptController({container->read(sessionScopeProvider), notifier, snackBars, navigator, container.get()}, key,
                                                  u"Тест по нормализации"_s);
        QQuickItem *root = showPage(u"QuizAttemptScreen.qml"_s, attempt, look);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(shows(u"clozeFlow"_s));
        EXPECT_TRUE(shows(u"timerChip"_s));
        // A middle page offers both moves: they stand mirrored about "Сдать тест", as far
        // from the window's sides as the question cards.
        QQuickItem *back = item(u"previousPage"_s);
        QQuickItem *finish = item(u"finishAttempt"_s);
        QQuickItem *forward = item(u"nextPage"_s);
        QQuickItem *card = item(u"questionCard0"_s);
        ASSERT_TRUE(back && finish && forward && card);
        ASSERT_TRUE(back->isVisible() && forward->isVisible());
        const auto left = [](QQuickItem *it) { return it->mapToScene(QPointF(0, 0)).x(); };
        const auto right = [&](QQuickItem *it) { return look.width - (left(it) + it->width()); };
        EXPECT_NEAR(back->width(), forward->width(), 0.5);
        EXPECT_NEAR(left(back), right(forward), 0.5);
        EXPECT_NEAR(left(finish) - (left(back) + back->width()), left(forward) - (left(finish) + finish->width()), 0.5);
        EXPECT_NEAR(left(back), left(card), 0.5);
        keepScreenshot(harness->grabPainted(), u"quiz-cloze"_s, look);
        harness.reset();
        delete attempt;

        auto *review = new QuizReviewController(
            {container->read(sessionScopeProvider), container->read(elearningApiClientProvider)}, 9001,
            u"Тест по нормализации"_s, 10.0);
        ASSERT_TRUE(settle([&]() { return !review->loading(); }));
        ASSERT_NE(showPage(u"QuizReviewScreen.qml"_s, review, look), nullptr);
        EXPECT_TRUE(shows(u"reviewQuestion0"_s));
        EXPECT_EQ(item(u"questionHtml"_s)->property("font").value<QFont>().family(),
                  item(u"pageTitle"_s)->property("font").value<QFont>().family());
        keepScreenshot(harness->grabPainted(), u"quiz-review"_s, look);
        harness.reset();
        delete review;
    }
}

} // namespace
