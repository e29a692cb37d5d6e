// The poll page: its rules at a fixed time, toggling, saving against the fake Moodle site,
// the session's cache of loaded polls and the page offscreen.

#include "moodle_screens.h"

#include "core/auth/auth_manager_notifier.h"
#include "features/elearning/activities/choice_controller.h"
#include "features/elearning/client/elearning_api_client.h"
#include "sandbox/services/moodle_choice_feedback.h"

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Puts a poll through three layers: the rules worked out from a poll, an optional selection and a
// given time; a controller that toggles, submits and reloads; and the QML page driven by key
// presses. The rules need no site, so they run as plain tests, while the rest goes through the
// fixture's container and its fake Moodle. Controllers made with the same key share one loaded
// poll through the container, and the fake's call counts show whether it was asked again. Where a
// page is shown, the harness must be reset while the controller still lives.
constexpr qint64 kNow = 1'000'000;

// Options get ids from 10 upwards in list order, so checked {true, false} means option 10 is the
// saved answer and 11 is not. A time of 0 stands for no limit on that side.
MoodleChoice poll(bool multiple, bool update, qint64 showResults, qint64 open, qint64 close, QList<bool> checked,
                  QList<bool> disabled = {})
{
    MoodleChoice choice;
    choice.id = 1;
    choice.allowMultiple = multiple;
    choice.allowUpdate = update;
    choice.showResults = showResults;
    choice.timeOpen = open;
    choice.timeClose = close;
    QList<MoodleChoiceOption> options;
    for (qsizetype i = 0; i < checked.size(); ++i) {
        MoodleChoiceOption option;
        option.id = 10 + i;
        option.text = u"Вариант "_s + QString::number(i + 1);
        option.countAnswers = 2;
        option.checked = checked[i];
        // The bounds check comes first, so a disabled list shorter than checked, or the default
        // empty one, leaves the remaining options enabled instead of reading past its end.
        option.disabled = i < disabled.size() && disabled[i];
        options.append(option);
    }
    return choice.copyWithOptions(options);
}

} // namespace

TEST(ChoiceRulesTest, OpenAnswerCountsAndStatusAtAFixedTime)
{
    const struct {
        const char *name;
        // As the cases show, showResults 0 hides the counts even from a student who answered, 1
        // shows them after an answer, and 2 after the close. With 3 they show to one who answered
        // but stay hidden before the poll opens.
        MoodleChoice choice;
        bool open, canAnswer, showCounts;
        QString status;
    } cases[] = {
        {"open, not answered", poll(false, true, 1, 0, 0, {false, false}), true, true, false, {}},
        {"answered, updates allowed", poll(false, true, 1, 0, 0, {true, false}), true, true, true,
         u"Ответ сохранён. Его можно изменить."_s},
        {"answered, updates off", poll(false, false, 3, 0, 0, {true, false}), true, false, true,
         u"Ответ сохранён. Изменение отключено преподавателем."_s},
        {"before the open time", poll(false, true, 3, kNow + 1, 0, {false, false}), false, false, false,
         u"Опрос ещё не открыт."_s},
        {"the open second itself", poll(false, true, 0, kNow, 0, {false}), true, true, false, {}},
        {"the close second itself", poll(false, true, 2, 0, kNow, {false}), true, true, false, {}},
        {"after the close, results after close", poll(false, true, 2, 0, kNow - 1, {false}), false, false, true,
         u"Опрос уже закрыт."_s},
        {"after the close, results after an answer, none given", poll(false, true, 1, 0, kNow - 1, {false}), false,
         false, false, u"Опрос уже закрыт."_s},
        {"never", poll(false, true, 0, 0, 0, {true}), true, true, false, u"Ответ сохранён. Его можно изменить."_s},
    };
    for (const auto &c : cases) {
        // No selection means the student has touched nothing, so the rules go by the saved marks.
        // That is why changed must be false in each case, answered or not.
        const ChoiceRules rules = ChoiceRules::of(c.choice, std::nullopt, kNow);
        EXPECT_EQ(rules.open, c.open) << c.name;
        EXPECT_EQ(rules.canAnswer, c.canAnswer) << c.name;
        EXPECT_EQ(rules.showCounts, c.showCounts) << c.name;
        EXPECT_EQ(rules.status, c.status) << c.name;
        EXPECT_FALSE(rules.changed) << c.name;
    }

    // A single choice: another option moves the mark, the marked one keeps it.
    const MoodleChoice single = poll(false, true, 0, 0, 0, {true, false});
    // The result is the whole new selection, not a difference: {10} with 11 toggled gives {11}.
    EXPECT_EQ(ChoiceRules::toggled(single, {10}, 11), (QSet<qint64>{11}));
    EXPECT_EQ(ChoiceRules::toggled(single, {10}, 10), (QSet<qint64>{10}));
    // A selection that is present but equal to the saved marks counts as unchanged; the comparison
    // is by content, not by whether a selection exists.
    EXPECT_FALSE(ChoiceRules::of(single, QSet<qint64>{10}, kNow).changed);
    // Several: ticking and unticking back is no change; nothing ticked is a change.
    const MoodleChoice several = poll(true, true, 0, 0, 0, {true, false});
    QSet<qint64> shown = ChoiceRules::toggled(several, {10}, 11);
    EXPECT_TRUE(ChoiceRules::of(several, shown, kNow).changed);
    shown = ChoiceRules::toggled(several, shown, 11);
    EXPECT_FALSE(ChoiceRules::of(several, shown, kNow).changed);
    // An empty set is not the same as no selection: it says the student unticked the saved option
    // 10, which can be saved as a change.
    EXPECT_TRUE(ChoiceRules::of(several, QSet<qint64>{}, kNow).changed);
}

class ChoiceScreenTest : public MoodleScreensTest {
protected:
    // Each call makes a new controller owned by the caller, but the poll entry comes from
    // choiceProvider(key), so a second controller with the same ids starts from what the first one
    // loaded.
    std::unique_ptr<ChoiceController> controller(qint64 choiceId, qint64 courseId)
    {
        const ChoiceKey key{choiceId, courseId};
        ChoiceController::Dependencies deps{container->read(elearningApiClientProvider), snackBars,
                                            container->read(schedulerProvider), container->read(choiceProvider(key))};
        return std::make_unique<ChoiceController>(std::move(deps), key, u"Опрос"_s);
    }
};

TEST_F(ChoiceScreenTest, APollIsAnsweredSavedAndKeptForTheSession)
{
    auto page = controller(7101, 2102);
    // Loading ends in the event loop, so nothing about the options may be checked before this
    // wait.
    ASSERT_TRUE(settle([&]() { return !page->loading(); }));
    ASSERT_TRUE(page->error().isEmpty()) << page->error().toStdString();
    ASSERT_EQ(page->options().size(), 3);
    // The student chose the second option before; a tap on it changes nothing.
    EXPECT_EQ(page->status(), u"Ответ сохранён. Его можно изменить."_s);
    EXPECT_EQ(page->buttonText(), u"Обновить выбор"_s);
    EXPECT_FALSE(page->buttonEnabled());
    // toggle takes the row in options(), not the option's id: row 1 is the second option, the one
    // already saved.
    page->toggle(1);
    EXPECT_FALSE(page->buttonEnabled());
    page->toggle(0);
    EXPECT_TRUE(page->buttonEnabled());
    EXPECT_TRUE(page->options()[0].toMap().value(u"chosen"_s).toBool());
    EXPECT_FALSE(page->options()[1].toMap().value(u"chosen"_s).toBool());
    // Taken before the submit, so that the wait below can tell the reload after the save from the
    // first load.
    const std::size_t loads = moodle->callCount("mod_choice_get_choice_options");
    page->submit();
    // Three things must hold: the save ended, a new read of the options was made, and the shared
    // entry finished loading. Without the middle one the wait could end between the save and its
    // reload, with the old marks still in place.
    ASSERT_TRUE(settle([&]() {
        return !page->submitting() && moodle->callCount("mod_choice_get_choice_options") > loads
               && !container->read(choiceProvider(ChoiceKey{7101, 2102}))->loading();
    }));
    EXPECT_EQ(snackBars->text(), u"Ответ сохранён"_s);
    // With the selection dropped after the save, the mark checked below comes from the reloaded
    // poll and not from the student's local pick.
    EXPECT_FALSE(page->selection().has_value());
    EXPECT_EQ(moodle->choiceFeedback().choiceAnswer(kLogin.toStdString(), 7101), (std::set<std::int64_t>{9101}));
    EXPECT_TRUE(page->options()[0].toMap().value(u"chosen"_s).toBool());
    EXPECT_FALSE(page->buttonEnabled());
    const std::size_t reads = moodle->callCount("mod_choice_get_choice_options");

    // Reopening shows the kept poll without asking again; after logout it is gone.
    auto again = controller(7101, 2102);
    // Checked without a wait: the kept entry is there as soon as the controller is made.
    EXPECT_FALSE(again->loading());
    EXPECT_EQ(moodle->callCount("mod_choice_get_choice_options"), reads);
    // A weak pointer lets the test watch the entry without holding it. Both controllers were given
    // the entry too, so they are dropped before the logout; what then expires was held by the
    // session.
    const std::weak_ptr<ChoiceEntry> kept = container->read(choiceProvider(ChoiceKey{7101, 2102}));
    again.reset();
    page.reset();
    runTask(container->get(authManagerNotifierProvider).logout());
    EXPECT_TRUE(kept.expired());
}

TEST_F(ChoiceScreenTest, AFailedSaveKeepsTheSelection)
{
    auto page = controller(7101, 2102);
    ASSERT_TRUE(settle([&]() { return !page->loading(); }));
    page->toggle(2);
    // The reply must be planned before the submit that is to meet it.
    moodle->planReply("mod_choice_submit_choice_response", sandbox::MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"});
    page->submit();
    // A failed save is followed by no reload here, so the end of submitting is enough to wait for.
    ASSERT_TRUE(settle([&]() { return !page->submitting(); }));
    EXPECT_EQ(snackBars->text(), u"Не удалось сохранить ответ: Сервер временно недоступен."_s);
    // The pick of row 2 outlives the error, so the button stays enabled and the student can send
    // it again without choosing anew.
    ASSERT_TRUE(page->selection().has_value());
    EXPECT_TRUE(page->buttonEnabled());
}

TEST_F(ChoiceScreenTest, PageOffscreen)
{
    auto page = controller(7102, 2102);
    ASSERT_TRUE(settle([&]() { return !page->loading(); }));
    // One controller serves the looks in turn, and the page of the last look stays up for the
    // keyboard steps below.
    for (const Look &look : kLooks) {
        ASSERT_NE(showPage(u"ChoiceScreen.qml"_s, page.get(), look), nullptr);
        EXPECT_TRUE(shows(u"choiceOption"_s));
        keepScreenshot(harness->grab(), u"choice"_s, look);
    }
    QQuickItem *first = item(u"choiceOption"_s);
    ASSERT_NE(first, nullptr);
    // The Tab reason matters: Qt Quick Controls set visualFocus for focus that came by keyboard,
    // and it is checked further down.
    first->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    EXPECT_TRUE(page->selection().has_value());
    // The options are made anew by the mark; the keyboard stays on the marked one, and Tab
    // goes on from there.
    QQuickItem *held = focusedStop(harness->window(), harness->window().contentItem());
    ASSERT_NE(held, nullptr) << "the keyboard is lost";
    // The option is looked up again instead of compared with first, which may point to an item
    // that the rebuild removed.
    EXPECT_EQ(held, item(u"choiceOption"_s));
    EXPECT_TRUE(held->property("visualFocus").toBool());
    key(Qt::Key_Tab);
    held = focusedStop(harness->window(), harness->window().contentItem());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->objectName(), u"choiceOption"_s);
    // Tab went from row 0 to row 1. A focus order started over by the rebuild would have landed
    // elsewhere.
    EXPECT_EQ(held->property("index").toInt(), 1);
    EXPECT_TRUE(unreachableByTab(harness->window().contentItem()).isEmpty())
        << unreachableByTab(harness->window().contentItem()).join(u", "_s).toStdString();
    harness.reset(); // the page goes before its controller
}

TEST_F(ChoiceScreenTest, TheKeyboardStaysByTheSavedChoice)
{
    // A save that took leaves the button disabled (nothing left to save): the keyboard goes to
    // the saved option. One that failed leaves it to save again: the keyboard stays on it.
    const struct {
        const char *name;
        bool fails;
        const char *holder;
    } cases[] = {{"failed", true, "saveChoiceButton"}, {"saved", false, "choiceOption"}};
    auto page = controller(7101, 2102);
    ASSERT_TRUE(settle([&]() { return !page->loading(); }));
    ASSERT_NE(showPage(u"ChoiceScreen.qml"_s, page.get(), kLooks[0]), nullptr);
    // The failed case must run first. It leaves row 0 picked but unsaved, so Space on it in the
    // second round keeps the pick and the button enabled. After a successful save row 0 would be
    // the saved answer, and Space would change nothing.
    for (const auto &c : cases) {
        if (c.fails)
            moodle->planReply("mod_choice_submit_choice_response",
                              sandbox::MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"});
        // Found anew in each round, since the options of the round before may have been replaced.
        QQuickItem *first = item(u"choiceOption"_s);
        ASSERT_NE(first, nullptr) << c.name;
        first->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
        ASSERT_TRUE(page->buttonEnabled()) << c.name;
        ASSERT_NE(tabTo(harness->window().contentItem(), u"saveChoiceButton"_s), nullptr) << c.name;
        const std::size_t loads = moodle->callCount("mod_choice_get_choice_options");
        key(Qt::Key_Return);
        // Only a successful save reads the options again, so the call count is not waited for in
        // the failed case, where it would time out.
        ASSERT_TRUE(settle([&]() {
            return !page->submitting() && (c.fails || moodle->callCount("mod_choice_get_choice_options") > loads)
                   && !container->read(choiceProvider(ChoiceKey{7101, 2102}))->loading();
        })) << c.name;
        // The keyboard moves once the options are made anew, a turn of the event loop later.
        QQuickItem *held = nullptr;
        (void)settle([&]() {
            // The result of this wait is dropped on purpose: held keeps the last item seen, so the
            // checks below name who has the keyboard instead of reporting a bare timeout.
            held = focusedStop(harness->window(), harness->window().contentItem());
            return held != nullptr && held->objectName() == QString::fromLatin1(c.holder);
        });
        (void)harness->grab();
        ASSERT_NE(held, nullptr) << c.name << ": the keyboard is lost";
        EXPECT_EQ(held->objectName(), QString::fromLatin1(c.holder)) << c.name;
        EXPECT_TRUE(held->property("visualFocus").toBool()) << c.name;
        if (!c.fails) {
            EXPECT_EQ(held->property("index").toInt(), 0) << c.name;
            EXPECT_TRUE(held->property("modelData").toMap().value(u"chosen"_s).toBool()) << c.name;
        }
    }
    // The controller is a local and would be destroyed before the fixture's harness, leaving the
    // page bound to a dead object; the reset turns that order round.
    harness.reset();
}
