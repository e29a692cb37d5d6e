// The questionnaire page: its starting answers, checks and access texts, the fake site's
// two-page questionnaire filled in and sent, a CAPTCHA page, a page the site keeps, and
// the page offscreen with its leave question.

#include "moodle_screens.h"

#include "features/elearning/activities/feedback_controller.h"
#include "features/elearning/client/elearning_api_client.h"
#include "sandbox/services/moodle_choice_feedback.h"

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Goes through fromJson with the site's field names, so each case also exercises how the
// presentation string is parsed. The raw argument is the unfinished answer the site holds for the
// item, and leaving it out means there is none.
FeedbackItem feedbackItem(const QString &typ, const QString &presentation, bool required = false,
                          std::optional<QString> raw = std::nullopt)
{
    return FeedbackItem::fromJson(Json{{"id", 7}, {"typ", json::toStd(typ)}, {"name", "Вопрос"},
                                       {"presentation", json::toStd(presentation)}, {"required", required},
                                       {"hasvalue", 1}},
                                  std::move(raw));
}

} // namespace

TEST(FeedbackRulesTest, StartingAnswersChecksAndAccess)
{
    // The letter before the arrows selects the control: c for check boxes, r for a radio group, d
    // for a drop-down. Options are counted from 1, so the raw "1|3" ticks А and В.
    const FeedbackItem checks = feedbackItem(u"multichoice"_s, u"c>>>>>А|Б|В"_s, true, u"1|3"_s);
    const FeedbackItem radio = feedbackItem(u"multichoice"_s, u"r>>>>>Да|Нет"_s, true, u"да"_s);
    const FeedbackItem dropDown = feedbackItem(u"multichoice"_s, u"d>>>>>Да|Нет"_s, true, u"2"_s);
    const FeedbackItem text = feedbackItem(u"textfield"_s, u"30|255"_s, true);
    const FeedbackItem range = feedbackItem(u"numeric"_s, u"1|10"_s);
    const FeedbackItem realRange = feedbackItem(u"numeric"_s, u"0.5|2.50"_s, true);

    // The unfinished answers the site keeps come back.
    EXPECT_EQ(feedbackStartingAnswer(checks), FeedbackAnswer(QSet<qint64>{1, 3}));
    // The raw answer "да" is no option number, so the group starts at 0, the value the table below
    // treats as nothing chosen.
    EXPECT_EQ(feedbackStartingAnswer(radio), FeedbackAnswer(qint64(0)));
    EXPECT_EQ(feedbackStartingAnswer(dropDown), FeedbackAnswer(qint64(2)));
    // A text field without a kept answer starts as an empty string, not as a missing answer; only
    // the label, which asks nothing, has no value at all.
    EXPECT_EQ(feedbackStartingAnswer(text), FeedbackAnswer(QString()));
    EXPECT_FALSE(feedbackStartingAnswer(feedbackItem(u"label"_s, u"<p>x</p>"_s)).has_value());

    // An empty message means the answer is accepted. Blanks do not fill a required text, but "0"
    // does. Numbers may use a decimal comma: "2,6" is read as 2.6 and exceeds 2.50, and the
    // message writes that bound as 2.5. An empty presentation or a lone separator sets no bounds,
    // so "-1e3" and "99999" pass.
    const struct {
        const char *name;
        FeedbackItem item;
        FeedbackAnswer answer;
        QString message;
    } cases[] = {
        {"radio, nothing chosen", radio, qint64(0), u"Выберите вариант"_s},
        {"radio, chosen", radio, qint64(2), {}},
        {"drop-down, nothing chosen", dropDown, qint64(0), u"Выберите вариант"_s},
        {"check boxes, none ticked", checks, QSet<qint64>{}, u"Выберите хотя бы один вариант"_s},
        {"check boxes, one ticked", checks, QSet<qint64>{2}, {}},
        {"required text, blanks", text, u"   "_s, u"Обязательное поле"_s},
        {"required text, 0", text, u"0"_s, {}},
        {"numeric, decimal comma", range, u"3,5"_s, {}},
        {"numeric, above", range, u"11"_s, u"Максимальное значение: 10"_s},
        {"numeric, below", range, u"0"_s, u"Минимальное значение: 1"_s},
        {"numeric, no number", range, u"abc"_s, u"Введите число"_s},
        {"numeric, empty, optional", range, QString(), {}},
        {"numeric, real bounds", realRange, u"2,6"_s, u"Максимальное значение: 2.5"_s},
        {"numeric, required 0 below a bound", realRange, u"0"_s, u"Минимальное значение: 0.5"_s},
        {"numeric, no bounds", feedbackItem(u"numeric"_s, u""_s), u"-1e3"_s, {}},
        {"numeric, only the separator", feedbackItem(u"numeric"_s, u"|"_s), u"99999"_s, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(feedbackFieldMessage(c.item, c.answer), c.message) << c.name;

    // The arguments fill the struct by position, so their order here must follow its fields; the
    // sixth flag stays false in every case.
    const auto access = [](bool complete, bool submit, bool empty, bool open, bool submitted) {
        return FeedbackAccessInformation{complete, submit, empty, open, submitted, false};
    };
    // Rows with several reasons to refuse fix which one is told: having no questions comes before
    // being closed, and being closed comes before having been sent already. An empty text means
    // the form may be filled in.
    const struct {
        const char *name;
        FeedbackAccessInformation access;
        QString text;
    } accessCases[] = {
        {"may fill in", access(true, true, false, true, false), {}},
        {"empty, also closed", access(true, true, true, false, false), u"В анкете пока нет вопросов."_s},
        {"closed and already sent", access(false, false, false, false, true), u"Анкета сейчас закрыта."_s},
        {"already sent", access(false, false, false, true, true), u"Вы уже отправили эту анкету."_s},
        {"no second sending", access(true, false, false, true, false),
         u"Moodle не разрешает повторную отправку анкеты."_s},
        {"no right", access(false, true, false, true, false), u"У вас нет доступа к заполнению анкеты."_s},
    };
    for (const auto &c : accessCases)
        EXPECT_EQ(feedbackAccessText(c.access), c.text) << c.name;
}

class FeedbackScreenTest : public MoodleScreensTest {
protected:
    // The controller reports to the fixture's own snackBars, which is why the tests can read its
    // messages there.
    std::unique_ptr<FeedbackController> controller(qint64 feedbackId, qint64 courseId)
    {
        return std::make_unique<FeedbackController>(
            FeedbackController::Dependencies{container->read(elearningApiClientProvider), snackBars}, feedbackId,
            courseId, u"Анкета"_s);
    }
    // Any view other than "loading" ends the wait, the error and access views included, so a test
    // still has to check which view it got.
    bool loaded(const std::unique_ptr<FeedbackController> &page)
    {
        return settle([&]() { return page->view() != u"loading"_s; });
    }
    // Waits for the post to end, whether it succeeded or failed. The caller tells the outcome from
    // the page label, the view or the snack bar.
    bool sent(const std::unique_ptr<FeedbackController> &page)
    {
        return settle([&]() { return !page->submitting(); });
    }
    // The controller addresses questions by their position on the current page, while the tests
    // know them by id. Positions hold for one page only, so they are looked up afresh at each use.
    // An id that is not on the page fails the test.
    qsizetype indexOf(const FeedbackController &page, qint64 itemId)
    {
        const QList<FeedbackItem> &items = page.page()->items;
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items.at(i).id == itemId)
                return i;
        }
        ADD_FAILURE() << "no item " << itemId;
        return -1;
    }
    sandbox::MoodleChoiceFeedback &feedbacks() { return moodle->choiceFeedback(); }
};

TEST_F(FeedbackScreenTest, TheTwoPageQuestionnaireIsCheckedSentAndCompleted)
{
    auto page = controller(8101, 2102);
    ASSERT_TRUE(loaded(page));
    ASSERT_EQ(page->view(), u"form"_s) << page->error().toStdString();
    EXPECT_TRUE(page->anonymous());
    // The site resumes on the page of the answer left unfinished, and the answer is back.
    ASSERT_EQ(page->pageLabel(), u"Страница 2"_s);
    EXPECT_TRUE(page->hasPrevious());
    EXPECT_FALSE(page->hasNext());
    EXPECT_EQ(page->answers().at(indexOf(*page, 81009)).toString(), u"Больше задач"_s);
    // An answer the site gave back is not an edit, so nothing counts as unsent yet.
    EXPECT_FALSE(page->dirty());

    // Going back posts without the required checks: the empty required rating does not stop it.
    page->back();
    ASSERT_TRUE(sent(page));
    ASSERT_EQ(page->pageLabel(), u"Страница 1"_s);
    EXPECT_FALSE(page->hasPrevious());
    EXPECT_TRUE(page->hasNext());

    // A required radio group left empty: its message, nothing sent.
    const std::size_t posts = moodle->callCount("mod_feedback_process_page");
    page->forward();
    // There is no wait before this check: forward() finds the empty answer itself and sets the
    // message before it returns.
    EXPECT_EQ(page->messages().at(indexOf(*page, 81003)), u"Выберите вариант"_s);
    EXPECT_EQ(moodle->callCount("mod_feedback_process_page"), posts);

    page->choose(int(indexOf(*page, 81003)), 2);
    // Options 1 and 3 are ticked and 1 is cleared again, which leaves 3 alone; the site must then
    // hold "3" for this question.
    page->tick(int(indexOf(*page, 81004)), 1, true);
    page->tick(int(indexOf(*page, 81004)), 3, true);
    page->tick(int(indexOf(*page, 81004)), 1, false);
    EXPECT_TRUE(page->dirty());
    page->forward();
    ASSERT_TRUE(sent(page));
    ASSERT_EQ(page->pageLabel(), u"Страница 2"_s);
    // Moving on has posted the page, so its answers are no longer unsent changes.
    EXPECT_FALSE(page->dirty());
    EXPECT_EQ(feedbacks().unfinishedAnswers(kLogin.toStdString(), 8101).at(81004), "3");

    // 50 is over the upper bound of 40 while the required question 81006 is still empty. Both
    // messages must appear after one forward(), so the check covers the whole page and does not
    // stop at the first problem.
    page->setText(int(indexOf(*page, 81007)), u"50"_s);
    page->forward();
    EXPECT_EQ(page->messages().at(indexOf(*page, 81007)), u"Максимальное значение: 40"_s);
    EXPECT_EQ(page->messages().at(indexOf(*page, 81006)), u"Выберите вариант"_s);
    // The comma is kept on the way out: the submission checked at the end holds "3,5", not "3.5".
    page->setText(int(indexOf(*page, 81007)), u"3,5"_s);
    page->choose(int(indexOf(*page, 81006)), 5);
    page->choose(int(indexOf(*page, 81008)), 2);
    // Sent from the keyboard: "Готово" of the completion takes it, its ring shown.
    ASSERT_NE(showPage(u"FeedbackScreen.qml"_s, page.get(), kLooks[0]), nullptr);
    QQuickItem *send = item(u"nextPageButton"_s);
    ASSERT_NE(send, nullptr);
    // The focus reason matters: Qt Quick Controls set visualFocus for focus that came by keyboard,
    // and the ring is checked through that property further down.
    send->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    ASSERT_TRUE(sent(page));
    EXPECT_EQ(page->view(), u"completed"_s);
    (void)harness->grab();
    // Sending replaces the form with the completion view, so the button that held the keyboard is
    // gone. The focus must have been handed on, or keyboard users would have nowhere to continue
    // from.
    QQuickItem *held = focusedStop(harness->window(), harness->window().contentItem());
    ASSERT_NE(held, nullptr) << "the keyboard is lost";
    EXPECT_EQ(held->objectName(), u"doneButton"_s);
    EXPECT_TRUE(held->property("visualFocus").toBool()) << "no ring";
    // The window goes while the controller it shows is still alive; the remaining checks need only
    // the controller and the fake site.
    harness.reset();
    EXPECT_EQ(page->completionHtml(), u"<p>Спасибо! Ваши ответы сохранены.</p>"_s);
    EXPECT_FALSE(page->dirty());
    // The pages were posted several times, yet only one finished submission may exist. It joins
    // both pages: 81003 comes from the first, the others from the second.
    const auto submissions = feedbacks().submissions(kLogin.toStdString(), 8101);
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].at(81003), "2");
    EXPECT_EQ(submissions[0].at(81006), "5");
    EXPECT_EQ(submissions[0].at(81007), "3,5");
    EXPECT_EQ(submissions[0].at(81008), "2");
}

TEST_F(FeedbackScreenTest, APageTheSiteKeepsAFailedPostAndACaptcha)
{
    auto page = controller(8101, 2102);
    ASSERT_TRUE(loaded(page));
    // The questionnaire opens on its second page, and the required radio group 81003 is on the
    // first.
    page->back();
    ASSERT_TRUE(sent(page));
    page->choose(int(indexOf(*page, 81003)), 1);

    // The site answers with the same page: the page and its answers stay.
    moodle->planReply("mod_feedback_process_page",
                      sandbox::MoodleFake::Reply{200, "application/json",
                                                 R"({"jumpto":0,"completed":false,"completionpagecontents":"","warnings":[]})"});
    page->forward();
    ASSERT_TRUE(sent(page));
    // A 200 reply is not enough to count as success: this one completes nothing and leads back to
    // the same page, so the user is told that values were refused.
    EXPECT_EQ(snackBars->text(), u"Moodle не принял одно или несколько значений."_s);
    EXPECT_EQ(page->pageLabel(), u"Страница 1"_s);
    EXPECT_TRUE(page->dirty());
    // Dismissed so that the next check of the text cannot be met by this older message.
    snackBars->dismiss();

    // A failed post says why and keeps everything.
    moodle->planReply("mod_feedback_process_page", sandbox::MoodleFake::Reply{503, "text/html", "<h1>Unavailable</h1>"});
    page->forward();
    ASSERT_TRUE(sent(page));
    EXPECT_EQ(snackBars->text(), u"Сервер временно недоступен."_s);
    EXPECT_EQ(page->answers().at(indexOf(*page, 81003)).toLongLong(), 1);
    snackBars->dismiss();

    // A CAPTCHA page: shown, never sent.
    auto captcha = controller(8102, 2101);
    ASSERT_TRUE(loaded(captcha));
    ASSERT_EQ(captcha->view(), u"form"_s) << captcha->error().toStdString();
    // The rows are the maps handed to QML, so the notice is looked for by its key, wherever it
    // stands on the page.
    const QVariantList items = captcha->items();
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const QVariant &row) {
        return row.toMap().value(u"blockTitle"_s).toString() == u"Эта анкета требует CAPTCHA"_s;
    }));
    EXPECT_FALSE(captcha->forwardEnabled());
    const std::size_t posts = moodle->callCount("mod_feedback_process_page");
    // Going back normally posts the page too, so it has to be refused here as well; the unchanged
    // call count shows that nothing went out.
    captcha->back();
    EXPECT_EQ(snackBars->text(), u"В анкете есть неподдерживаемый тип вопроса."_s);
    EXPECT_EQ(moodle->callCount("mod_feedback_process_page"), posts);
}

TEST_F(FeedbackScreenTest, AccessFlagsAndAFailedOpening)
{
    // The flags are set before the controller exists because it asks for access while loading.
    // They stay set for the whole test, so the retry at the end leads to the access view and not
    // to the form.
    feedbacks().setAccessFlag(8101, "isalreadysubmitted", true);
    feedbacks().setAccessFlag(8101, "cansubmit", false);
    auto page = controller(8101, 2102);
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(page->view(), u"access"_s);
    EXPECT_EQ(page->accessText(), u"Вы уже отправили эту анкету."_s);
    // Its icon and text are drawn by the fonts at hand, not as empty boxes.
    ASSERT_NE(showPage(u"FeedbackScreen.qml"_s, page.get(), kLooks[0]), nullptr);
    ASSERT_TRUE(shows(u"feedbackAccessText"_s));
    EXPECT_EQ(textsWithoutGlyphs(item(u"feedbackAccess"_s)), QStringList());
    // The icon is painted (on a later frame than the page): its middle is not the page.
    QQuickItem *icon = item(u"feedbackAccessIcon"_s);
    ASSERT_NE(icon, nullptr);
    QImage shot;
    EXPECT_TRUE(runUntil([&]() {
        // Every try grabs a new frame, and the last one is kept for the screenshot. Scene
        // positions are in logical units but the image is in device pixels, hence the factor: at a
        // ratio of 2, the point (10, 20) is pixel (20, 40).
        shot = harness->grab();
        const qreal dpr = shot.devicePixelRatio();
        const QPoint middle = (icon->mapToScene(QPointF(icon->width() / 2, icon->height() / 2)) * dpr).toPoint();
        const QPoint corner = (icon->mapToScene(QPointF(1, 1)) * dpr).toPoint(); // outside the circle
        return shot.pixelColor(middle) != shot.pixelColor(corner);
    }));
    keepScreenshot(shot, u"feedback-access"_s, kLooks[0]);
    harness.reset();

    moodle->planReply("mod_feedback_get_feedbacks_by_courses", sandbox::MoodleFake::Reply{503, "text/html", "<h1>x</h1>"});
    auto failed = controller(8101, 2102);
    ASSERT_TRUE(loaded(failed));
    EXPECT_EQ(failed->view(), u"error"_s);
    EXPECT_EQ(failed->error(), u"Сервер временно недоступен."_s);
    // The planned 503 was used up by the first opening, so the retry gets the fake site's ordinary
    // answer.
    failed->retry();
    ASSERT_TRUE(loaded(failed));
    EXPECT_EQ(failed->view(), u"access"_s);
}

TEST_F(FeedbackScreenTest, PageOffscreenAndItsLeaveQuestion)
{
    auto page = controller(8101, 2102);
    ASSERT_TRUE(loaded(page));
    page->forward(); // the required rating's message shows under its group
    for (const Look &look : kLooks) {
        ASSERT_NE(showPage(u"FeedbackScreen.qml"_s, page.get(), look), nullptr);
        EXPECT_TRUE(shows(u"anonymityCard"_s));
        EXPECT_TRUE(shows(u"feedbackOption"_s));
        EXPECT_TRUE(shows(u"fieldMessage"_s));
        keepScreenshot(harness->grab(), u"feedback"_s, look);
    }
    // This looks at the window left by the last turn of the loop, so the Tab order is checked for
    // that look alone.
    EXPECT_TRUE(unreachableByTab(harness->window().contentItem()).isEmpty())
        << unreachableByTab(harness->window().contentItem()).join(u", "_s).toStdString();

    // In a low window the form scrolls with the keyboard: every control Tab reaches is in sight.
    ASSERT_NE(showPage(u"FeedbackScreen.qml"_s, page.get(), Look{"light-low", false, false, 480, 520}), nullptr);
    auto *form = qobject_cast<QQuickItem *>(item(u"feedbackForm"_s));
    ASSERT_NE(form, nullptr);
    // Without this the test could pass for nothing: in a form that fits its window, every control
    // is in sight without scrolling.
    ASSERT_GT(form->property("contentHeight").toReal(), form->height()) << "the form is longer than its window";
    QSet<QQuickItem *> seen;
    // Focus may also land outside the form; those presses are skipped, and the set counts a
    // control once however often Tab returns to it.
    for (int i = 0; i < 40; ++i) {
        key(Qt::Key_Tab);
        QQuickItem *stop = focusedStop(harness->window(), form);
        if (!stop)
            continue;
        seen.insert(stop);
        // The rectangle is measured against the visible frame of the form, so scrolling is
        // included: a control 500 down the content, scrolled by 300, lies at 200.
        const QRectF at = stop->mapRectToItem(form, QRectF(0, 0, stop->width(), stop->height()));
        EXPECT_TRUE(at.top() >= 0 && at.bottom() <= form->height())
            << stop->objectName().toStdString() << " lies at " << at.top() << ".." << at.bottom() << " of "
            << form->height();
    }
    // Guards the loop above, which would check nothing if Tab never entered the form.
    EXPECT_GE(seen.size(), 5);
    EXPECT_TRUE(seen.contains(item(u"nextPageButton"_s))) << "the last control is reached too";
    harness.reset();
    page.reset();

    // Through the navigator: an edit makes every way back ask first.
    showApp();
    // Remembered before opening, so the end of the test can tell that leaving brought the
    // navigator back to where it was.
    const int depth = navigator->depth();
    ASSERT_TRUE(FeedbackController::open(*container, 8101, 2102, u"Анкета"_s));
    ASSERT_TRUE(settle([&]() { return top<FeedbackController>() && top<FeedbackController>()->view() == u"form"_s; }));
    FeedbackController *shown = top<FeedbackController>();
    QQuickItem *option = item(u"feedbackOption"_s);
    ASSERT_NE(option, nullptr);
    option->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    ASSERT_TRUE(shown->dirty());
    // The frame is grabbed first so that the window has caught up with the last key. A dialog that
    // does not exist yet counts as not asking.
    const auto asking = [&]() {
        (void)harness->grab();
        const QObject *dialog = harness->root()->findChild<QObject *>(u"leaveDialog"_s);
        return dialog && dialog->property("visible").toBool();
    };
    // Escape has two roles here: on the page it asks to leave, and in the open question it means
    // to stay. The page must remain the same object with its edit intact.
    for (const Qt::Key way : {Qt::Key_Escape, Qt::Key_Back}) {
        key(way);
        ASSERT_TRUE(runUntil(asking)) << way;
        EXPECT_EQ(text(u"leaveDialogText"_s), u"Изменения на текущей странице ещё не отправлены в Moodle."_s);
        key(Qt::Key_Escape); // "Остаться"
        // The question must be gone before the next key is sent, or that key would go to the
        // dialog instead of the page.
        ASSERT_TRUE(runUntil([&]() { return !asking(); }));
        EXPECT_EQ(top<FeedbackController>(), shown);
        EXPECT_TRUE(shown->dirty());
    }
    key(Qt::Key_Escape);
    ASSERT_TRUE(runUntil(asking));
    click(item(u"leaveDialogLeave"_s)); // "Закрыть"
    // Closing takes effect over later events, so they are drained on each try until the depth is
    // back to its starting value.
    ASSERT_TRUE(runUntil([&]() {
        drainEvents();
        return navigator->depth() == depth;
    })) << navigator->depth();
}
