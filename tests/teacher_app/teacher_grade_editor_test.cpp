// The grade editor: the autosave under virtual time, the context it loads, the local
// checks, when a review is needed, the status line and leaving, over the demonstration
// backend with a draft vault whose writes the test can hold and fail; publication end to
// end over loopback against the fake Moodle's grading functions; the page in every look.

#include "teacher_app/presentation/grading/teacher_grade_editor.h"

#include "core/auth/sealed_secret_store.h"
#include "core/config/preferences.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/lifecycle/pending_saves.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/time/qml_one_shot.h"
#include "sandbox/services/moodle_grading.h"
#include "support/fake_lifecycle.h"
#include "support/in_memory_secure_store.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/tab_walk.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_app/domain/teacher_demo_stores.h"
#include "teacher_live_test_support.h"
#include "teacher_scripted_repository.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using kelmor::testing::drainEvents;
using kelmor::testing::Gate;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;
using kelmor::testing::runUntil;

// In the demonstration data this course has a points assignment first and a scale assignment
// second; SetUp asserts both before a test relies on them.
constexpr qint64 kEditorCourse = 21;

// What the draft vault holds; each write passes the gate and fails while `failWrites`.
struct DraftVault {
    // Counts arrivals whether open or closed, so a test can tell that a save has reached the vault
    // from the fact that it has finished.
    Gate gate;
    bool failWrites = false;
    // Counts writes that were stored; failed ones are left out.
    int writes = 0;
    std::optional<QString> stored;
};

// The script comes by value because a coroutine copies its parameters into its frame; a reference
// could dangle once the caller has gone on. Reads pass no gate, so closing it holds up saves
// alone.
QCoro::Task<TeacherResult<std::optional<QString>>> readVault(std::shared_ptr<DraftVault> script)
{
    co_return TeacherResult<std::optional<QString>>::ok(script->stored);
}

QCoro::Task<TeacherDone> writeVault(std::shared_ptr<DraftVault> script, QString text)
{
    QCoro::Task<> passing = script->gate.pass();
    co_await std::move(passing);
    // Looked at after the gate, so the flag's value at the moment of release decides. A failed
    // write leaves the earlier text in place, as a full disk would.
    if (script->failWrites)
        co_return TeacherDone::fail(TeacherFailure::state(u"Диск переполнен."_s));
    script->stored = std::move(text);
    ++script->writes;
    co_return TeacherDone::ok({});
}

TeacherGradeScale scaleOf(qint64 id, const QStringList &labels)
{
    std::vector<TeacherGradeScaleItem> items;
    // Items are numbered from 1 in label order, so {"Не зачтено", "Зачтено"} gives 1 and 2. These
    // numbers are the grade text the editor stores.
    for (qsizetype i = 0; i < labels.size(); ++i)
        items.push_back({i + 1, labels[i]});
    return TeacherGradeScale::create(id, std::move(items)).value();
}

TeacherGradeContext contextOf(const TeacherGradeTarget &target, QString fingerprint, std::optional<double> current = {},
                              std::optional<TeacherGradeScale> scale = {}, double maxGrade = 100)
{
    TeacherGradeContext context;
    context.target = target;
    // On a scale the maximum is the number of items, 4 for four labels, and the maxGrade argument
    // is ignored. This line has to come before `scale` is moved into the context below.
    context.maxGrade = scale ? double(scale->items().size()) : maxGrade;
    context.currentGrade = current;
    context.scale = std::move(scale);
    context.fingerprint = std::move(fingerprint);
    context.supportsComment = true;
    return context;
}

// The editor runs against the demonstration repository wrapped in a scripted one, so a test can
// supply or hold the contexts it loads and otherwise get demo behaviour. Time is virtual, and
// drafts go to a vault kept in `vaultScript`, whose writes the test can stop, fail and count.
class GradeEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container = testing::makeContainer({.scheduler = scheduler,
                                            .preferences = testing::openPreferences(dir.filePath(u"prefs.json"_s))});
        container->overrideWithValue(appLifecycleProvider, std::shared_ptr<AppLifecycle>(lifecycle));
        demo = std::make_shared<DemoTeacherRepository>(
            DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
        repository = std::make_shared<ScriptedRepository>(demo, script);
        // Both functions hold a share of the script, so a write still under way keeps its state
        // alive.
        auto vault = TeacherVault::create({[v = vaultScript]() { return readVault(v); },
                                           [v = vaultScript](QString text) { return writeVault(v, std::move(text)); }});
        ASSERT_TRUE(kelmor::testing::runTask(vault->load()).isOk());
        drafts = std::make_shared<TeacherGradeDrafts>(vault);
        // Registers this store as the one belonging to the repository, so the editor finds it
        // instead of getting a fresh one in memory. It must happen before an editor opens, or
        // `stored()` and the write counts would watch a vault nobody uses.
        TeacherDemoStores<TeacherGradeDrafts>::remember(*repository, drafts);
        const auto assignments = kelmor::testing::runTask(demo->assignments(kEditorCourse));
        ASSERT_TRUE(assignments.isOk());
        lab = assignments.value().at(0);
        project = assignments.value().at(1);
        // The sign of an assignment's grade chooses the editor: positive is a maximum in points,
        // negative names a scale.
        ASSERT_GT(lab.grade, 0);
        ASSERT_LT(project.grade, 0);
        const auto submissions = kelmor::testing::runTask(demo->submissions(lab.id));
        ASSERT_TRUE(submissions.isOk());
        attempt = submissions.value().at(0);
        // A default for tests that build contexts before opening the editor; open() sets it again
        // for the submission it shows.
        target = TeacherGradeTarget::from(lab, attempt);
    }

    void TearDown() override
    {
        // The page goes before the controller it shows, and the controller before the container it
        // was given by reference.
        harness.reset();
        editor.reset();
        testing::closeApplication(container);
    }

    // Opens the editor on one submission and waits for its first load. The returned reference
    // lasts until `editor` is reset or replaced. Assigning builds the new controller before the
    // old one is destroyed, so tests that reopen reset the old one first and never have two at
    // work.
    TeacherGradeEditorController &open(const TeachingAssignment &assignment, std::size_t submission = 0)
    {
        const auto submissions = kelmor::testing::runTask(demo->submissions(assignment.id));
        // Moves `target` along, so that stored() reads the draft of the attempt on screen.
        target = TeacherGradeTarget::from(assignment, submissions.value().at(submission));
        editor = std::make_unique<TeacherGradeEditorController>(*container, repository, assignment,
                                                                submissions.value().at(submission), u"Анна Белова"_s);
        kelmor::testing::runTask(editor->initialized());
        return *editor;
    }
    TeacherGradeEditorController &open() { return open(lab); }

    // Reads the draft store directly and not through the editor, so it shows what was really
    // saved.
    std::optional<TeacherGradeDraft> stored() const
    {
        const auto got = drafts->get(target);
        return got.isOk() ? got.value() : std::nullopt;
    }

    // Moves virtual time on by `d` and runs what became due.
    void advance(Duration d)
    {
        // Advancing the clock makes timers due; draining the events then runs what they started. A
        // save may still need runUntil() afterwards, as it goes through several tasks.
        scheduler->advanceBy(d);
        drainEvents();
    }

    // Answers the open dialog of `kind` (it must be open).
    ::testing::AssertionResult answer(const char *kind, bool yes)
    {
        // Waits for the expected kind and not for just some dialog, so an unexpected question
        // fails with its name and is not answered by mistake.
        if (!runUntil([&] { return editor->dialog().value(u"kind"_s) == QString::fromUtf8(kind); }))
            return ::testing::AssertionFailure() << "no " << kind << " dialog, got "
                                                 << editor->dialog().value(u"kind"_s).toString().toStdString();
        editor->answer(yes);
        return ::testing::AssertionSuccess();
    }

    void settleIdle()
    {
        // All three flags must be clear, because a review or publication may save or load as one
        // of its steps. A failed ASSERT here ends this helper and not the test that called it.
        ASSERT_TRUE(runUntil([&] { return !editor->busy() && !editor->saving() && !editor->loading(); }));
    }

    QQuickItem *show(const Look &look)
    {
        return showTeacherPage(harness, scheduler, editor.get(), u"TeacherGradeEditorScreen.qml"_s, look);
    }

    kelmor::testing::TempAppDir dir;
    // Shared by the container and the demo repository, so both live on the same virtual clock.
    std::shared_ptr<testing::FakeScheduler> scheduler = std::make_shared<testing::FakeScheduler>();
    std::shared_ptr<testing::FakeLifecycle> lifecycle = std::make_shared<testing::FakeLifecycle>();
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<DemoTeacherRepository> demo;
    std::shared_ptr<RepositoryScript> script = std::make_shared<RepositoryScript>();
    std::shared_ptr<DraftVault> vaultScript = std::make_shared<DraftVault>();
    std::shared_ptr<TeacherRepository> repository;
    std::shared_ptr<TeacherGradeDrafts> drafts;
    TeachingAssignment lab;
    TeachingAssignment project;
    TeachingSubmission attempt;
    TeacherGradeTarget target;
    std::unique_ptr<TeacherGradeEditorController> editor;
    // Declared after the editor and therefore destroyed before it, the same order TearDown keeps.
    std::unique_ptr<QmlHarness> harness;
};

TEST_F(GradeEditorTest, EditsAreSavedOnceAfterTheLastKeystrokeOneSaveAtATime)
{
    TeacherGradeEditorController &screen = open();
    // Switched off after the editor has opened, so its first load is not held up by a clock that
    // stands still. From here the test moves time itself.
    scheduler->setAutoAdvance(false);

    // Three edits 100 ms apart: one save, 400 ms after the last.
    screen.editGrade(u"7"_s);
    advance(100ms);
    screen.editGrade(u"7,"_s);
    advance(100ms);
    screen.editGrade(u"7,5"_s);
    // The third edit came at 200 ms, so the clock now stands at 599 ms. A timer that did not
    // restart with each keystroke would have saved at 400.
    advance(399ms);
    EXPECT_EQ(vaultScript->writes, 0);
    EXPECT_TRUE(screen.dirty());
    advance(1ms);
    ASSERT_TRUE(runUntil([&] { return vaultScript->writes == 1; }));
    EXPECT_FALSE(screen.dirty());
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->gradeInput, u"7,5"_s);
    // Revision 1 shows that the partial texts "7" and "7," never reached the store.
    EXPECT_EQ(stored()->revision, 1);

    // Typing while a save is held keeps the editor dirty; a second save, which waits for the
    // first, stores the newer text.
    const int arrived = vaultScript->gate.arrivals();
    // Closed before the edit, so the coming autosave stops inside the vault. `arrived` keeps the
    // earlier count because the gate's counter runs on through the whole test.
    vaultScript->gate.close();
    screen.editComment(u"Хорошо"_s);
    advance(400ms);
    ASSERT_TRUE(runUntil([&] { return vaultScript->gate.arrivals() == arrived + 1; }));
    EXPECT_TRUE(screen.saving());
    EXPECT_EQ(screen.status(), u"Сохраняем черновик…"_s);
    screen.editComment(u"Хорошо, но кратко"_s);
    // Asked for while the first save is held. It must queue in the editor: both saves would
    // otherwise name the same revision and the later one would be refused as a change from another
    // window.
    screen.saveDraft();
    drainEvents();
    EXPECT_EQ(vaultScript->gate.arrivals(), arrived + 1) << "two saves never run at once";
    vaultScript->gate.open();
    // One write from before, the held save and the queued one with the newer text make 3.
    ASSERT_TRUE(runUntil([&] { return vaultScript->writes == 3; }));
    EXPECT_EQ(stored()->comment, u"Хорошо, но кратко"_s);
    EXPECT_FALSE(screen.dirty());

    // "Сохранить черновик" with an autosave pending saves once.
    screen.editGrade(u"8"_s);
    screen.saveDraft();
    ASSERT_TRUE(runUntil([&] { return vaultScript->writes == 4; }));
    // A full second is well past the 400 ms delay, so an autosave that the explicit save had not
    // made needless would show up as a fifth write.
    advance(1s);
    EXPECT_EQ(vaultScript->writes, 4);

    // The window leaving the foreground stores what is typed at once.
    screen.editGrade(u"9"_s);
    // The clock is not moved here, so this write cannot come from the autosave timer.
    lifecycle->set(AppLifecycleState::minimized);
    ASSERT_TRUE(runUntil([&] { return vaultScript->writes == 5; }));
    EXPECT_EQ(stored()->gradeInput, u"9"_s);

    // The program's exit stores a pending autosave before it ends.
    screen.editComment(u"Итог"_s);
    const auto saves = container->read(pendingSavesProvider);
    // The open editor with its unsaved comment is the one entry the exit has to wait for, and none
    // is left once the editor is gone.
    EXPECT_EQ(saves->count(), 1);
    kelmor::testing::StartedTask<void> exiting(saves->settle(scheduler, PendingSaves::kExitLimit));
    // Waits for settle() to finish; the store is read right after it, so settle() must not return
    // before the write is done.
    exiting.result();
    EXPECT_EQ(stored()->comment, u"Итог"_s);
    editor.reset();
    EXPECT_EQ(saves->count(), 0);
}

TEST_F(GradeEditorTest, TheContextFillsAnUntouchedEditorAndOnlyTheNewestLoadCounts)
{
    // Moodle's number is shown with a decimal comma and without a needless fraction: 7.5 becomes
    // "7,5" and 8.0 becomes "8". In the last row the draft wins: 6,25 is shown although Moodle
    // holds 8.
    const struct {
        const char *name;
        std::optional<double> moodle;
        std::optional<QString> draft; // stored before the editor opens
        QString shown;
    } cases[] = {
        {"a fractional grade", 7.5, std::nullopt, u"7,5"_s},
        {"a whole grade", 8.0, std::nullopt, u"8"_s},
        {"no grade", std::nullopt, std::nullopt, QString()},
        {"a stored draft keeps its text", 8.0, u"6,25"_s, u"6,25"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        editor.reset();
        if (c.draft) {
            // A draft left by an earlier case would have a revision above 0, so the save takes the
            // stored one and does not assume a first save.
            const auto last = stored();
            ASSERT_TRUE(kelmor::testing::runTask(drafts->save(target, *c.draft, u"Черновик"_s, std::nullopt,
                                                               last ? last->revision : 0))
                            .isOk());
        }
        TeacherGradeContext context = contextOf(target, u"fp"_s, c.moodle);
        context.feedback = u"Отзыв из Moodle"_s;
        // Set before open(), whose first load takes it.
        script->contexts = {TeacherResult<TeacherGradeContext>::ok(context)};
        TeacherGradeEditorController &screen = open();
        EXPECT_EQ(screen.gradeText(), c.shown);
        // Grade and comment come from the same source. With a draft present Moodle's feedback must
        // not replace the draft's comment.
        EXPECT_EQ(screen.commentText(), c.draft ? u"Черновик"_s : u"Отзыв из Moodle"_s);
        EXPECT_FALSE(screen.dirty()) << "filling from Moodle is not an edit";
        EXPECT_EQ(screen.gradeHeading(), u"Оценка из 100"_s);
    }
    EXPECT_EQ(vaultScript->writes, 1) << "only the case's own draft was stored";

    // A load held while a newer one finishes is dropped.
    script->holdNextContext = true;
    // The loads take these in turn: the first refresh, which is held, gets "old" and the second
    // gets "new".
    script->contexts = {TeacherResult<TeacherGradeContext>::ok(contextOf(target, u"old"_s, 1.0)),
                        TeacherResult<TeacherGradeContext>::ok(contextOf(target, u"new"_s, 2.0))};
    script->gate.close();
    editor->refresh();
    // The second refresh may start only after the first has reached the gate; otherwise the hold
    // could catch the newer load and the test would check the reverse case.
    ASSERT_TRUE(runUntil([&] { return script->gate.arrivals() == 1; }));
    editor->refresh();
    // The newer load ends the loading state by itself, though the older one is still waiting.
    ASSERT_TRUE(runUntil([&] { return !editor->loading(); }));
    script->gate.open();
    drainEvents();
    ASSERT_TRUE(editor->context());
    // The old answer came last, and yet it neither replaced the context nor touched the loading
    // flag.
    EXPECT_EQ(editor->context()->fingerprint, u"new"_s);
    EXPECT_FALSE(editor->loading());
}

TEST(GradeEditorCheckTest, TheLocalChecksUseTheEditorsOwnSentences)
{
    const TeacherGradeTarget target{1, 2, 3, 4, 5, 0, 0};
    const TeacherGradeContext points = contextOf(target, u"fp"_s);
    // The maximum of 500000 lies above the largest grade that can be sent, so the editor's upper
    // limit of 99999,99999 shows apart from the range check.
    const TeacherGradeContext large = contextOf(target, u"fp"_s, std::nullopt, std::nullopt, 500000);
    const TeacherGradeContext scale =
        contextOf(target, u"fp"_s, std::nullopt, scaleOf(7, {u"Плохо"_s, u"Средне"_s, u"<b>Хорошо</b>"_s, u"Отлично"_s}));
    const QString range = u"Введите оценку от 0 до 100."_s;
    const QString pick = u"Выберите оценку из шкалы Moodle."_s;
    // Input is a plain decimal with surrounding blanks allowed: " 4,5 " passes, while "1e2" is
    // refused although it would be 100 as a floating-point literal. On a scale a grade must be an
    // item number, so with four items "3" passes and "5" and "2,5" do not.
    const struct {
        const TeacherGradeContext *context;
        QString input;
        std::optional<QString> refusal;
    } cases[] = {
        {&points, u"100"_s, std::nullopt},
        {&points, u" 4,5 "_s, std::nullopt},
        {&points, u"100,5"_s, range},
        {&points, u"1e2"_s, range},
        {&points, u"-1"_s, range},
        {&points, QString(), range},
        {&points, u"12,123456"_s, u"В оценке можно указать не больше 5 знаков после запятой."_s},
        {&large, u"100000"_s, u"Оценка не должна превышать 99999,99999."_s},
        {&large, u"99999,99999"_s, std::nullopt},
        {&scale, u"3"_s, std::nullopt},
        {&scale, u"5"_s, pick},
        {&scale, u"2,5"_s, pick},
        {&scale, u"три"_s, pick},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gradeEditorLocalCheck(c.input, *c.context), c.refusal) << c.input.toStdString();

    // Number text and the draft's grade text.
    EXPECT_EQ(teacherNumberText(7.5), u"7,5"_s);
    // Whole numbers lose their fraction here. The store's own text for a new draft keeps it, as in
    // "75.0", so the two forms are not interchangeable in checks.
    EXPECT_EQ(teacherNumberText(8.0), u"8"_s);
    EXPECT_EQ(teacherNumberText(0.1), u"0,1"_s);
    TeacherGradeDraft draft;
    draft.gradeInput = u" "_s;
    EXPECT_EQ(draftGradeLabel(draft), u"оценка не заполнена"_s);
    // A points draft is labelled with its text as typed: "7,50" is not shortened to "7,5".
    draft.gradeInput = u"7,50"_s;
    EXPECT_EQ(draftGradeLabel(draft), u"7,50"_s);
    // From here the draft has a scale, and the same field is read as an item number. "3" gives the
    // third label without its markup, "x" counts as nothing chosen, and 9 is a number with no item
    // among the four.
    draft.baselineScale = scale.scale;
    draft.gradeInput = u"3"_s;
    EXPECT_EQ(draftGradeLabel(draft), u"Хорошо"_s);
    draft.gradeInput = u"x"_s;
    EXPECT_EQ(draftGradeLabel(draft), u"оценка не выбрана"_s);
    draft.gradeInput = u"9"_s;
    EXPECT_EQ(draftGradeLabel(draft), u"Значение отсутствует в сохранённой шкале"_s);
}

TEST_F(GradeEditorTest, PublicationWaitsForAReviewWheneverTheBaseNoLongerMatches)
{
    // Each case grades another attempt of the lab, so each starts without a draft.
    const auto targetOf = [&](std::size_t index) {
        // Gives the attempt a context must name. It is worked out before the editor opens, because
        // the scripted contexts have to be ready for the first load.
        return TeacherGradeTarget::from(lab, kelmor::testing::runTask(demo->submissions(lab.id)).value().at(index));
    };
    const struct {
        const char *name;
        std::size_t submission;
        std::vector<TeacherResult<TeacherGradeContext>> contexts; // the load at start, the refresh
    } cases[] = {
        {"no baseline: the draft was saved before any context", 0,
         {TeacherResult<TeacherGradeContext>::fail(ApiFailure(ApiFailureKind::network, u"Нет связи с Moodle."_s)),
          TeacherResult<TeacherGradeContext>::ok(contextOf(targetOf(0), u"fp-1"_s))}},
        {"another fingerprint", 2,
         {TeacherResult<TeacherGradeContext>::ok(contextOf(targetOf(2), u"fp-1"_s)),
          TeacherResult<TeacherGradeContext>::ok(contextOf(targetOf(2), u"fp-2"_s))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        editor.reset();
        // The first entry answers the load at opening and the second the later refresh.
        script->contexts = {c.contexts[0], c.contexts[1]};
        TeacherGradeEditorController &screen = open(lab, c.submission);
        // With the first load failed there is no reading of the site to compare with, so
        // publishing is off from the start.
        if (c.contexts[0].isError()) {
            EXPECT_EQ(screen.message(), u"Нет связи с Moodle."_s);
            EXPECT_FALSE(screen.publishEnabled());
        }
        screen.editGrade(u"50"_s);
        // Stores the draft now, without waiting for the autosave delay, so its baseline is fixed
        // before the refresh brings another context.
        ASSERT_TRUE(kelmor::testing::runTask(screen.flush()).isOk());
        EXPECT_TRUE(screen.publishEnabled() == c.contexts[0].isOk());
        screen.refresh();
        settleIdle();
        // Both cases end here by different ways: the first draft was stored without a baseline,
        // the second holds "fp-1" while the screen now shows "fp-2".
        EXPECT_TRUE(screen.needsReview());
        EXPECT_FALSE(screen.publishEnabled());
        // The review takes the fresh reading as the new base.
        script->freshContexts = {c.contexts[1]};
        // The review makes its own fresh reading, scripted apart from the ordinary loads. The
        // draft is rebased on it once the teacher agrees, so draft and screen name the same
        // fingerprint again.
        screen.review();
        ASSERT_TRUE(answer("review", true));
        settleIdle();
        EXPECT_FALSE(screen.needsReview());
        EXPECT_TRUE(screen.publishEnabled());
        EXPECT_EQ(screen.gradeText(), u"50"_s) << "the same scale keeps the grade";
    }
}

TEST_F(GradeEditorTest, AChangedScaleEmptiesTheGradeAndKeepsTheComment)
{
    const TeacherGradeTarget scaled = TeacherGradeTarget::from(project, kelmor::testing::runTask(demo->submissions(project.id)).value().at(0));
    // Both scales have the id 17 and share their first two labels, so the editor has to compare
    // the items to notice the change.
    const TeacherGradeScale before = scaleOf(17, {u"Не зачтено"_s, u"Зачтено"_s, u"С отличием"_s, u"Образцово"_s});
    const TeacherGradeScale after = scaleOf(17, {u"Не зачтено"_s, u"Зачтено"_s});
    script->contexts = {TeacherResult<TeacherGradeContext>::ok(contextOf(scaled, u"s-1"_s, std::nullopt, before)),
                        TeacherResult<TeacherGradeContext>::ok(contextOf(scaled, u"s-2"_s, std::nullopt, after))};
    TeacherGradeEditorController &screen = open(project);
    EXPECT_TRUE(screen.scaleEditor());
    EXPECT_EQ(screen.gradeHeading(), u"Оценка по шкале"_s);
    EXPECT_EQ(screen.moodleGradeLine(), u"Сейчас в Moodle: оценки нет"_s);

    // The sheet lists the four items; the third chosen stores 3 and names the button.
    screen.chooseScale();
    ASSERT_TRUE(screen.sheetOpen());
    ASSERT_EQ(screen.scaleItems().size(), 4);
    EXPECT_EQ(screen.scaleItems().at(2).toMap().value(u"label"_s), u"С отличием"_s);
    // The argument is the grade's value and not a list index: 3 is the item at index 2 above, "С
    // отличием".
    screen.chooseScaleItem(3);
    ASSERT_TRUE(runUntil([&] { return screen.gradeText() == u"3"_s; }));
    EXPECT_EQ(screen.scalePickerLabel(), u"С отличием"_s);
    screen.editComment(u"Комментарий остаётся"_s);
    // The draft must be stored on the four-item scale before the refresh, or there would be no old
    // scale to differ from.
    ASSERT_TRUE(kelmor::testing::runTask(screen.flush()).isOk());

    // Moodle's scale changes: the picker is off until a review takes the new scale.
    screen.refresh();
    settleIdle();
    EXPECT_TRUE(screen.scaleChanged());
    EXPECT_TRUE(screen.needsReview());
    // Choosing now would mix the scales: the stored grade belongs to the old items, while Moodle
    // would read the number on the new ones.
    EXPECT_FALSE(screen.scalePickerEnabled());
    EXPECT_FALSE(screen.publishEnabled());
    script->freshContexts = {TeacherResult<TeacherGradeContext>::ok(contextOf(scaled, u"s-2"_s, std::nullopt, after))};
    screen.review();
    ASSERT_TRUE(runUntil([&] { return !screen.dialog().isEmpty(); }));
    // The button says beforehand that agreeing costs the chosen grade, unlike a review on an
    // unchanged scale, which keeps it.
    EXPECT_EQ(screen.dialog().value(u"yes"_s), u"Обновить шкалу и выбрать оценку"_s);
    ASSERT_TRUE(answer("review", true));
    settleIdle();
    EXPECT_EQ(screen.gradeText(), QString());
    EXPECT_EQ(screen.commentText(), u"Комментарий остаётся"_s);
    EXPECT_FALSE(screen.scaleChanged());
    EXPECT_TRUE(screen.scalePickerEnabled());
    EXPECT_EQ(screen.scaleItems().size(), 2);
}

TEST_F(GradeEditorTest, AReviewNeedsAFreshReadingAndAFailedPublicationRequiresOne)
{
    script->contexts = {TeacherResult<TeacherGradeContext>::ok(contextOf(target, u"fp"_s))};
    TeacherGradeEditorController &screen = open();
    screen.editGrade(u"40"_s);
    ASSERT_TRUE(kelmor::testing::runTask(screen.flush()).isOk());

    // A saved copy is no base for a review.
    script->freshContexts = {TeacherResult<TeacherGradeContext>::ok(contextOf(target, u"fp"_s).asCached())};
    // The reading comes back marked as cached. It would match the draft's fingerprint, but it says
    // nothing about the site's present state, so the review ends with a message and asks nothing.
    screen.review();
    settleIdle();
    EXPECT_EQ(screen.message(), u"Для сверки нужен свежий ответ Moodle."_s);
    EXPECT_TRUE(screen.dialog().isEmpty());

    // The publication finds the work changed: nothing is sent and a review is required,
    // even though the screen's context still matches the draft.
    ASSERT_TRUE(screen.publishEnabled());
    script->freshContexts = {TeacherResult<TeacherGradeContext>::ok(contextOf(target, u"fp-changed"_s))};
    // The question comes first; the fresh reading that finds "fp-changed" is compared with the
    // draft's "fp" once the teacher has said yes.
    screen.publish();
    ASSERT_TRUE(answer("publish", true));
    settleIdle();
    EXPECT_EQ(screen.message(), u"Работа или оценка изменились в Moodle. Проверьте изменения перед публикацией."_s);
    EXPECT_EQ(screen.draftState(), u"draft"_s);
    // Screen and draft both still hold "fp", so comparing them would see no difference. The failed
    // publication itself has to be remembered as a reason for a review.
    EXPECT_TRUE(screen.needsReview());
    EXPECT_FALSE(screen.publishEnabled());
}

TEST_F(GradeEditorTest, TheStatusLineFollowsItsOrderAndTheDemoConfirmsByItself)
{
    TeacherGradeEditorController &screen = open();
    const QString demoDone = u"Результат сохранён в демонстрации."_s;
    using Step = std::function<void()>;
    // One editor goes through all the rows, so each starts where the row above stopped, and the
    // status is checked straight after each action.
    const struct {
        const char *step;
        Step act;
        QString status;
    } steps[] = {
        {"opened", [] {}, u"Черновик будет сохраняться автоматически. Отправка — только по вашей команде."_s},
        {"typed", [&] { screen.editGrade(u"75"_s); }, u"Есть несохранённые изменения."_s},
        {"saving",
         [&] {
             const int arrived = vaultScript->gate.arrivals();
             vaultScript->gate.close();
             screen.saveDraft();
             // The closed gate keeps the save in progress while the status is read. An ASSERT in a
             // step leaves just that step, so the loop goes on to the status check even if it
             // fails.
             ASSERT_TRUE(runUntil([&] { return vaultScript->gate.arrivals() > arrived; }));
         },
         u"Сохраняем черновик…"_s},
        {"saved",
         [&] {
             vaultScript->gate.open();
             settleIdle();
         },
         u"Черновик сохранён на компьютере. В Moodle ещё не отправлен."_s},
        {"asking before publication",
         [&] {
             screen.publish();
             // The question stays open over the next step too; "published" is the step that
             // answers it.
             ASSERT_TRUE(runUntil([&] { return !screen.dialog().isEmpty(); }));
         },
         u"Проверяем Moodle…"_s},
        {"leaving while it asks is refused", [&] {
             QSignalSpy finished(&screen, &TeacherGradeEditorController::leaveFinished);
             screen.leave();
             // Checked with no waiting in between: a refused leave reports false at once, so the
             // page is not left waiting for an answer.
             ASSERT_EQ(finished.size(), 1);
             EXPECT_FALSE(finished.at(0).at(0).toBool());
         },
         u"Проверяем Moodle…"_s},
        {"published", [&] {
             ASSERT_TRUE(answer("publish", true));
             settleIdle();
         },
         demoDone},
        {"typing into a confirmed draft changes nothing", [&] { screen.editGrade(u"1"_s); }, demoDone},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        s.act();
        EXPECT_EQ(screen.status(), s.status);
    }
    // The attempt to type "1" into the confirmed draft left the text alone, not merely the status
    // line.
    EXPECT_EQ(screen.gradeText(), u"75"_s);
    const auto publishedDialog = screen.dialog();
    EXPECT_TRUE(publishedDialog.isEmpty());
    EXPECT_FALSE(screen.editable());

    // A new draft starts from what Moodle now holds, in the store's plain decimal form.
    screen.startNew();
    // Starting anew reads the site and stores a new draft, so the test waits for both before it
    // looks at the text.
    settleIdle();
    EXPECT_EQ(screen.draftState(), u"draft"_s);
    EXPECT_EQ(screen.gradeText(), u"75.0"_s);
    EXPECT_TRUE(screen.editable());
}

TEST_F(GradeEditorTest, LeavingStoresTheDraftFirstAndAFailedSaveAsks)
{
    TeacherGradeEditorController &screen = open();
    QSignalSpy finished(&screen, &TeacherGradeEditorController::leaveFinished);

    // Dirty: the page stays until the save is done, then goes by itself.
    screen.editGrade(u"60"_s);
    // While this is true the page must not simply be closed; it clears once the draft is stored.
    EXPECT_TRUE(screen.guarding());
    vaultScript->gate.close();
    screen.leave();
    // Leaving saves at once and does not wait for the autosave delay. The held write then shows
    // that the page waits for the save and does not report early.
    ASSERT_TRUE(runUntil([&] { return vaultScript->gate.arrivals() == 1; }));
    EXPECT_TRUE(screen.leaving());
    EXPECT_EQ(screen.status(), u"Сохраняем черновик…"_s);
    EXPECT_TRUE(finished.isEmpty());
    vaultScript->gate.open();
    ASSERT_TRUE(runUntil([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(screen.guarding());
    EXPECT_EQ(stored()->gradeInput, u"60"_s);

    // The save fails: "Остаться" keeps everything, "Выйти без сохранения" lets it go.
    editor.reset();
    TeacherGradeEditorController &again = open();
    // A new spy for the new controller: the first one watched an object that has been destroyed,
    // and `screen` no longer refers to anything either.
    QSignalSpy answered(&again, &TeacherGradeEditorController::leaveFinished);
    EXPECT_EQ(again.gradeText(), u"60"_s) << "the stored draft comes back";
    again.editComment(u"Не успело сохраниться"_s);
    vaultScript->failWrites = true;
    // The failed write turns leaving into a question. leaveFinished is not sent until it is
    // answered, so the page stays put in the meantime.
    again.leave();
    ASSERT_TRUE(runUntil([&] { return again.dialog().value(u"kind"_s) == u"unsaved"_s; }));
    EXPECT_EQ(again.dialog().value(u"title"_s), u"Черновик не сохранён"_s);
    EXPECT_EQ(again.message(), u"Диск переполнен."_s);
    again.answer(false);
    ASSERT_TRUE(runUntil([&] { return answered.size() == 1; }));
    EXPECT_FALSE(answered.at(0).at(0).toBool());
    // Staying has to undo the whole attempt to leave: neither `leaving` nor `busy` may remain set,
    // or the teacher could not go on typing or try again.
    EXPECT_FALSE(again.leaving());
    EXPECT_FALSE(again.busy());
    EXPECT_TRUE(again.dirty());
    EXPECT_EQ(again.commentText(), u"Не успело сохраниться"_s);
    // Writes still fail, so the same question comes up again, and this time the answer lets the
    // page go without the comment.
    again.leave();
    ASSERT_TRUE(answer("unsaved", true));
    ASSERT_TRUE(runUntil([&] { return answered.size() == 2; }));
    EXPECT_TRUE(answered.at(1).at(0).toBool());
}

// ---------------------------------------------------------------------------------------
// The page

// The tip of a teacher control: shown or not, and its bubble on the window's popup layer.
QObject *tipOf(QQuickItem *control)
{
    // Accepts a null control, so a lookup that found nothing ends in a failed check and not in a
    // crash.
    return control ? control->findChild<QObject *>(u"teacherToolTip"_s) : nullptr;
}

// A tip on the scale sheet shows above the sheet's dim, where it can be read.
TEST_F(GradeEditorTest, ATipOnTheScaleSheetShowsAboveTheSheetsDim)
{
    // The controller must exist before the page is shown, since show() hands it over.
    open(project);
    ASSERT_NE(show(kLooks[0]), nullptr);
    editor->chooseScale();
    ASSERT_TRUE(harness->waitOpened(u"gradeScaleSheet"_s));
    QQuickItem *close = harness->find(u"gradeScaleClose"_s);
    ASSERT_TRUE(close && close->hasActiveFocus()) << "the sheet opens with the keyboard on its close button";
    ASSERT_NE(tipOf(close), nullptr);
    // Nothing hovers over the button here; having the keyboard focus is what brings up its tip.
    ASSERT_TRUE(runUntil([&] { return tipOf(close)->property("visible").toBool(); }));

    QQuickItem *scrim = QmlHarness::findInItemTree(harness->window().contentItem(), u"teacherScrim"_s);
    // A popup's content item sits inside the item that is actually placed on the popup layer, and
    // that outer item is the one to compare with the dim.
    QQuickItem *bubble = tipOf(close)->property("contentItem").value<QQuickItem *>()->parentItem();
    ASSERT_TRUE(scrim && bubble);
    // Stacking order is defined among siblings, so the comparison below means something only if
    // both have the same parent.
    ASSERT_EQ(bubble->parentItem(), scrim->parentItem()) << "both on the popup layer";
    const QList<QQuickItem *> layer = scrim->parentItem()->childItems();
    // Qt Quick draws a higher z on top, and with equal z the later child. With equal z the tip
    // must therefore follow the dim in the child list.
    EXPECT_TRUE(bubble->z() > scrim->z() || (bubble->z() == scrim->z() && layer.indexOf(bubble) > layer.indexOf(scrim)))
        << "the close button's tip lies above the dim";
    // The tip fades in frame by frame; its picture is taken once it is whole.
    EXPECT_TRUE(runUntil([&] {
        (void)harness->grab();
        // Each grab renders a frame, which gives the fade a chance to go on between two looks at
        // the opacity.
        return tipOf(close)->property("opacity").toReal() >= 1.0;
    }));
    keepScreenshot(harness->grabPainted(), u"teacher-grade-editor-sheet-tip"_s, kLooks[0]);
    // Items are numbered from 1, so 0 chooses none of them and just closes the sheet.
    editor->chooseScaleItem(0);
    ASSERT_TRUE(runUntil([&] { return !editor->sheetOpen(); }));
    harness.reset();
}

TEST_F(GradeEditorTest, ThePageInEveryLookIsWalkedByKeyboard)
{
    // `steer` brings the page into the state to be pictured and runs again for every look, so it
    // must work on a controller already steered before.
    const struct {
        const char *name;
        const TeachingAssignment *assignment;
        std::function<void(TeacherGradeEditorController &)> steer;
    } views[] = {
        {"numeric", &lab, [](TeacherGradeEditorController &s) { s.editComment(u"Хороший разбор модели."_s); }},
        {"scale-sheet", &project,
         [](TeacherGradeEditorController &s) {
             s.chooseScaleItem(0); // the last look's sheet, if it stayed open
             drainEvents();
             s.chooseScale();
         }},
    };
    for (const auto &view : views) {
        harness.reset(); // the page goes before its controller
        editor.reset();
        // One controller serves all the looks of a view and only the page is built anew, so the
        // typed text and an open sheet carry over from look to look.
        open(*view.assignment);
        for (const Look &look : kLooks) {
            SCOPED_TRACE(std::string(view.name) + " " + look.name);
            QQuickItem *root = show(look);
            ASSERT_NE(root, nullptr);
            view.steer(*editor);
            drainEvents();
            if (editor->sheetOpen()) {
                ASSERT_TRUE(harness->waitOpened(u"gradeScaleSheet"_s));
                // The options stand one under the other above the hint, none spilling over.
                qreal bottom = 0;
                for (const QString &name : {u"grade-scale-option-1"_s, u"grade-scale-option-2"_s, u"gradeScaleHint"_s}) {
                    // Searched from the window's content item, because the sheet is not inside the
                    // page's own root.
                    QQuickItem *shown = QmlHarness::findInItemTree(harness->window().contentItem(), name);
                    ASSERT_NE(shown, nullptr) << name.toStdString();
                    // Scene coordinates make items with different parents comparable. Each top
                    // must lie at or below the bottom of the one before; for the first, 0 is the
                    // window's upper edge.
                    const QRectF box = shown->mapRectToScene(shown->boundingRect());
                    EXPECT_GE(box.top(), bottom) << name.toStdString();
                    bottom = box.bottom();
                }
            }
            keepScreenshot(harness->grabPainted(), u"teacher-grade-editor-"_s + QString::fromUtf8(view.name), look);
            // Tab reach is checked on the bare page. With the sheet open the keyboard belongs to
            // the sheet, which is tried after the loop.
            if (!editor->sheetOpen()) {
                EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
            }
        }
        // The last look leaves the sheet open, so its keyboard check needs no further setup.
        if (editor->sheetOpen()) {
            // The sheet by keyboard: Tab to the second item, Space chooses it.
            ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->window().contentItem(),
                                               u"grade-scale-option-2"_s));
            QTest::keyClick(&harness->window(), Qt::Key_Space);
            // The second option stores its number, "2", and choosing also closes the sheet.
            ASSERT_TRUE(runUntil([&] { return editor->gradeText() == u"2"_s; }));
            EXPECT_FALSE(editor->sheetOpen());
        }
    }

    // The grade field takes typing; the publication dialog answers from the keyboard.
    harness.reset();
    editor.reset();
    open();
    QQuickItem *root = show(kLooks[3]);
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), root, u"grade-input"_s));
    // Each character is sent as the text of a key event with no real key code, so the comma does
    // not depend on a keyboard layout.
    for (const QChar c : u"88,5"_s)
        QTest::sendKeyEvent(QTest::Click, &harness->window(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    EXPECT_EQ(editor->gradeText(), u"88,5"_s);
    // Typing alone leaves an unsaved draft; storing it first lets the publish button be reached
    // and used.
    ASSERT_TRUE(kelmor::testing::runTask(editor->flush()).isOk());
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), root, u"gradePublish"_s));
    QTest::keyClick(&harness->window(), Qt::Key_Space);
    ASSERT_TRUE(runUntil([&] { return editor->dialog().value(u"kind"_s) == u"publish"_s; }));
    ASSERT_TRUE(harness->waitOpened(u"gradeQuestion"_s));
    keepScreenshot(harness->grabPainted(), u"teacher-grade-editor-publish"_s, kLooks[3]);
    QTest::keyClick(&harness->window(), Qt::Key_Escape);
    settleIdle();
    EXPECT_TRUE(editor->dialog().isEmpty()) << "Escape answers no";
    // After Escape the draft is unchanged, so nothing was published.
    EXPECT_EQ(editor->draftState(), u"draft"_s);
    harness.reset();
}

// ---------------------------------------------------------------------------------------
// Over loopback, as teacher.petrov against the fake Moodle's grading functions

class GradeEditorLoopbackTest : public LiveTeacherTest {
protected:
    void SetUp() override
    {
        LiveTeacherTest::SetUp();
        grading = sandbox::MoodleGrading::install(*moodle);
        // As in the draft tests, the overrides come before connected() sees the container. The
        // scheduler is the one the base fixture's site works with, so the editor's timers and the
        // requests' time limits share one clock.
        container.overrideWithValue(teacherVaultStoreProvider, store);
        container.overrideWithValue(schedulerProvider, std::shared_ptr<Scheduler>(scheduler));
        installSharedPrefs(container, kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s)));
        auto live = repository();
        const auto profiles = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        ASSERT_TRUE(profiles.isOk());
        const auto opened = runTask(OfflineTeacherRepository::connected({&container, dependencies()}, std::move(live),
                                                                        profiles.value(), testing::kTeacherLogin));
        ASSERT_TRUE(opened.isOk()) << describe(opened.error());
        account = opened.value();
    }

    void TearDown() override
    {
        // The editor goes first so that it starts nothing more; tasks it left running are then
        // awaited while the container, the account and the fake site still exist.
        editor.reset();
        kelmor::testing::awaitDetachedTasks();
        LiveTeacherTest::TearDown();
    }

    // Builds the assignment and submission by hand with the fake site's ids, so the context is the
    // one thing read over the network. The sign of `grade` chooses the editor: 100 is points, -31
    // is the scale 31. Without `wait` the first load is still running on return.
    TeacherGradeEditorController &open(qint64 assignmentId, qint64 module, qint64 submissionId, qint64 user,
                                       qint64 attemptNumber, double grade, bool wait = true)
    {
        TeachingAssignment assignment;
        assignment.id = assignmentId;
        assignment.course = sandbox::MoodleGrading::kCourse;
        assignment.cmid = module;
        assignment.grade = grade;
        assignment.name = u"Лабораторная"_s;
        TeachingSubmission submission;
        submission.id = submissionId;
        submission.userid = user;
        submission.attemptnumber = attemptNumber;
        submission.status = u"submitted"_s;
        editor = std::make_unique<TeacherGradeEditorController>(container, account, assignment, submission, u"Студент"_s);
        if (wait)
            runTask(editor->initialized());
        return *editor;
    }
    TeacherGradeEditorController &openPoints(bool wait = true) { return open(8801, 9901, 6001, 501, 0, 100, wait); }

    // The points editor was opened once; then a read of the site failed, so the account
    // works with its saved copies.
    ::testing::AssertionResult failTheSiteOnce()
    {
        // The first opening has to succeed, since it leaves the saved copy that later openings
        // work from.
        openPoints();
        if (!editor->context())
            return ::testing::AssertionFailure() << "no context; " << editor->message().toStdString();
        editor.reset();
        // Planned with no delay count, so the very next grade reading fails, which is the one made
        // by the second opening.
        moodle->planReply("mod_assign_get_grades", {.status = 503, .body = "unavailable"});
        openPoints();
        editor.reset();
        // The condition the callers depend on: the account must now consider itself offline.
        if (account->networkAvailable())
            return ::testing::AssertionFailure() << "the failed read left the network available";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult publishNow()
    {
        // Success means the question was answered and the work ended, not that a grade was
        // published. Callers look at the draft's state, and
        // AChangeOnTheSiteBeforePublicationStopsIt uses it for a publication that is refused.
        editor->publish();
        if (!runUntil([&] { return editor->dialog().value(u"kind"_s) == u"publish"_s; }))
            return ::testing::AssertionFailure() << "no dialog; " << editor->message().toStdString();
        editor->answer(true);
        if (!runUntil([&] { return !editor->busy(); }))
            return ::testing::AssertionFailure() << "still busy";
        return ::testing::AssertionSuccess();
    }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<SecureStore> store =
        std::make_shared<SealedSecretStore>(dir.filePath(u"vault"_s), std::make_shared<InMemorySecureStore>());
    state::ProviderContainer container;
    std::shared_ptr<sandbox::MoodleGrading> grading;
    OfflineTeacherRepository::Pointer account;
    // Declared last, so it is destroyed before the account and the container it refers to.
    std::unique_ptr<TeacherGradeEditorController> editor;
};

TEST_F(GradeEditorLoopbackTest, PointsAndScaleGradesArePublishedAndConfirmedByReadingThemBack)
{
    TeacherGradeEditorController &points = openPoints();
    ASSERT_TRUE(points.context()) << points.message().toStdString();
    EXPECT_EQ(points.gradeHeading(), u"Оценка из 100"_s);
    points.editGrade(u"7,5"_s);
    points.editComment(u"Хорошо & ясно"_s);
    ASSERT_TRUE(runTask(points.flush()).isOk());
    points.publish();
    ASSERT_TRUE(runUntil([&] { return !points.dialog().isEmpty(); }));
    // What the teacher agrees to, word for word. The attempt numbered 0 in the data is shown as
    // "Попытка 1", and the ampersand must appear as typed.
    EXPECT_EQ(points.dialog().value(u"lines"_s).toStringList(),
              (QStringList{u"Студент"_s, u"Оценка: 7,5 из 100"_s, u"Лабораторная"_s, u"Попытка 1"_s, u"Хорошо & ясно"_s}));
    points.answer(true);
    ASSERT_TRUE(runUntil([&] { return !points.busy(); }));
    EXPECT_EQ(points.draftState(), u"confirmed"_s) << points.message().toStdString();
    EXPECT_EQ(points.status(), u"Оценка и отзыв подтверждены в Moodle."_s);
    EXPECT_EQ(grading->savesStored(), 1);

    // The scale grade is chosen on the sheet; Moodle's grade 2 and its comment fill the editor.
    editor.reset();
    // This work already has a grade and a comment in Moodle, and with no draft stored yet the
    // editor is filled from them.
    TeacherGradeEditorController &scale = open(8802, 9902, 6002, 502, 1, -31);
    ASSERT_TRUE(scale.context()) << scale.message().toStdString();
    EXPECT_TRUE(scale.scaleEditor());
    EXPECT_EQ(scale.gradeText(), u"2"_s);
    EXPECT_FALSE(scale.commentText().isEmpty());
    scale.chooseScale();
    ASSERT_TRUE(scale.sheetOpen());
    EXPECT_EQ(scale.scaleItems().size(), 3);
    scale.chooseScaleItem(3);
    ASSERT_TRUE(runUntil([&] { return scale.gradeText() == u"3"_s; }));
    ASSERT_TRUE(runTask(scale.flush()).isOk());
    ASSERT_TRUE(publishNow());
    EXPECT_EQ(scale.draftState(), u"confirmed"_s) << scale.message().toStdString();
    // The confirmed line shows the item's label and not the number 3 that was sent.
    EXPECT_EQ(scale.confirmedLine(), u"Подтверждённая оценка: "_s + scale.scalePickerLabel());
    EXPECT_EQ(grading->savesStored(), 2);

    // Closed and opened again, the confirmed draft comes back.
    editor.reset();
    // A new controller reads the draft from the account's vault, so the state and the chosen item
    // outlast the screen.
    TeacherGradeEditorController &reopened = open(8802, 9902, 6002, 502, 1, -31);
    EXPECT_EQ(reopened.draftState(), u"confirmed"_s);
    EXPECT_EQ(reopened.gradeText(), u"3"_s);
}

TEST_F(GradeEditorLoopbackTest, AnUnknownOutcomeBlocksASecondSendUntilTheResultIsChecked)
{
    TeacherGradeEditorController &screen = openPoints();
    screen.editGrade(u"64"_s);
    ASSERT_TRUE(runTask(screen.flush()).isOk());
    // The site takes the grade but the answer to the save is lost, and the reply planned below
    // spoils the read-back as well. Neither way of learning the outcome is left, so the draft must
    // stay uncertain.
    grading->loseNextSaveAnswer();
    sandbox::MoodleFake::Reply down;
    down.body = R"({"assignments":"lost"})";
    // Two readings pass untouched before the broken one: the check ahead of the save and the
    // save's own.
    down.after = 2;
    moodle->planReply("mod_assign_get_grades", down);
    ASSERT_TRUE(publishNow());
    EXPECT_EQ(screen.draftState(), u"uncertain"_s) << screen.message().toStdString();
    EXPECT_EQ(screen.status(),
              u"Результат отправки пока не подтверждён. Повторная отправка заблокирована; проверьте результат."_s);
    EXPECT_FALSE(screen.editable());
    screen.publish(); // refused: nothing is asked and nothing is sent
    drainEvents();
    EXPECT_TRUE(screen.dialog().isEmpty());
    // Editing is blocked as well as sending: the text must remain the attempt that the check
    // compares with the site.
    screen.editGrade(u"65"_s);
    EXPECT_EQ(screen.gradeText(), u"64"_s);

    screen.reconcile();
    ASSERT_TRUE(runUntil([&] { return !screen.busy(); }));
    EXPECT_EQ(screen.draftState(), u"confirmed"_s) << screen.message().toStdString();
    // The check found the 64 already there, so the count stays at the one save whose answer was
    // lost.
    EXPECT_EQ(grading->savesStored(), 1);
}

TEST_F(GradeEditorLoopbackTest, AChangeOnTheSiteBeforePublicationStopsIt)
{
    TeacherGradeEditorController &screen = openPoints();
    screen.editGrade(u"90"_s);
    ASSERT_TRUE(runTask(screen.flush()).isOk());
    ASSERT_TRUE(screen.publishEnabled());
    // Changed behind the editor's back: the screen still shows its first reading and keeps the
    // button enabled, so the difference can be found only by the reading made for the publication.
    grading->setSubmission(sandbox::MoodleGrading::kPointsAssignment, {{"timemodified", 1767100000}});
    ASSERT_TRUE(publishNow());
    EXPECT_EQ(screen.message(), u"Работа или оценка изменились в Moodle. Проверьте изменения перед публикацией."_s);
    EXPECT_EQ(screen.draftState(), u"draft"_s);
    EXPECT_FALSE(screen.publishEnabled());
    EXPECT_EQ(grading->savesStored(), 0);
    // Looks at the site itself besides counting saves: the work there has no grade.
    EXPECT_TRUE(grading->gradeOf(sandbox::MoodleGrading::kPointsAssignment).is_null());
}

TEST_F(GradeEditorLoopbackTest, AGradeTypedWhileTheSiteHangsIsKeptAndSentOnceWhenItAnswers)
{
    openPoints();
    ASSERT_TRUE(editor->context()) << editor->message().toStdString();
    // The site stops answering while the teacher reloads and types.
    const auto held = moodle->hold("mod_assign_get_grades");
    editor->refresh();
    ASSERT_TRUE(runUntil([&] { return held->arrived() == 1; }));
    EXPECT_TRUE(editor->loading());
    // Typed while the load is still open, so neither the fields nor the draft store may depend on
    // its result.
    editor->editGrade(u"71,5"_s);
    editor->editComment(u"Хорошо, добавьте выводы."_s);
    ASSERT_TRUE(runTask(editor->flush()).isOk()) << "the draft is kept on this computer whatever the site does";
    EXPECT_EQ(editor->draftState(), u"draft"_s);

    // Left and opened again while the site still hangs: its reads give up and the draft is
    // there, editable, in words of the screen.
    scheduler->setAdvanceDuringIo(true);
    editor.reset();
    // Virtual time now runs while requests wait, so the held readings reach their limits without
    // real waiting. openPoints() waits for the first load and could not return otherwise.
    openPoints();
    // Stopped again, or the requests after the release would run against a clock that races ahead.
    scheduler->setAdvanceDuringIo(false);
    EXPECT_FALSE(editor->loading());
    EXPECT_EQ(editor->gradeText(), u"71,5"_s);
    EXPECT_EQ(editor->commentText(), u"Хорошо, добавьте выводы."_s);
    EXPECT_TRUE(editor->editable());
    EXPECT_FALSE(editor->busy());
    // These lines are Russian apart from the name Moodle, so another Latin letter would mean that
    // a raw technical error reached the teacher.
    for (const QString &text : {editor->message(), editor->status(), editor->cachedNotice()})
        EXPECT_FALSE(QString(text).remove(u"Moodle"_s).contains(QRegularExpression(u"[A-Za-z]"_s))) << text.toStdString();

    // The site answers again: the grade goes once.
    held->release();
    // The reload is needed: the draft was stored while there was no new answer, and publishing
    // takes a context that matches it.
    editor->refresh();
    ASSERT_TRUE(runUntil([&] { return !editor->loading(); }));
    ASSERT_TRUE(editor->publishEnabled()) << editor->message().toStdString();
    ASSERT_TRUE(publishNow());
    EXPECT_EQ(editor->draftState(), u"confirmed"_s) << editor->message().toStdString();
    EXPECT_EQ(grading->savesStored(), 1);
}

// Sent from the saved settings once the site answers again: Moodle read them afresh for the
// publication, so the note that the saved ones are shown goes with it.
TEST_F(GradeEditorLoopbackTest, APublicationFromTheSavedSettingsLeavesNoNoteOfThem)
{
    ASSERT_TRUE(failTheSiteOnce());
    openPoints();
    // The precondition: the editor opened on the saved copy and says so. Without the notice its
    // disappearance below would prove nothing.
    ASSERT_FALSE(editor->cachedNotice().isEmpty()) << editor->message().toStdString();
    editor->editGrade(u"64"_s);
    editor->editComment(u"Верно."_s);
    ASSERT_TRUE(runTask(editor->flush()).isOk());

    ASSERT_TRUE(publishNow());
    EXPECT_EQ(editor->draftState(), u"confirmed"_s) << editor->message().toStdString();
    EXPECT_EQ(grading->savesStored(), 1);
    EXPECT_TRUE(editor->cachedNotice().isEmpty());
    ASSERT_TRUE(editor->context());
    // The screen's context was replaced by what was read back after the save, so it shows 64 and
    // not the saved copy's state.
    EXPECT_EQ(editor->context()->currentGrade, 64.0);
}

TEST_F(GradeEditorLoopbackTest, OpenedAfterTheSiteWentSilentItSaysSoAndOnlyAReloadAsksTheSiteAgain)
{
    ASSERT_TRUE(failTheSiteOnce());

    // Opened again while the site does not answer: the saved settings at once, and every
    // status row says the site has not answered; the site is not asked again by itself.
    const auto held = moodle->hold("mod_assign_get_grades");
    const QString silent = u"Без связи · работаем с сохранёнными данными"_s;
    // Does not wait for the first load: if that load did ask the held site, waiting for it here
    // would block before the test could say so.
    openPoints(false);
    // Ends on either outcome, the load finishing from the saved copy or a request reaching the
    // hold, so the wrong behaviour shows as a failed check and not as a timeout.
    ASSERT_TRUE(runUntil([&] { return !editor->loading() || held->arrived() == 1; }));
    // A non-fatal check, so that the branch below can still release the hold and leave nothing
    // waiting at the site.
    EXPECT_EQ(held->arrived(), 0u);
    EXPECT_FALSE(editor->loading());
    EXPECT_FALSE(editor->cachedNotice().isEmpty()) << editor->message().toStdString();
    EXPECT_FALSE(account->networkAvailable());
    EXPECT_EQ(editor->banner()->title(), silent);
    // A second banner made from the same account must agree with the editor's own: the silence
    // belongs to the account and not to one screen.
    EXPECT_EQ(TeacherOfflineBannerController(container, account).title(), silent);
    if (held->arrived() != 0u) {
        // The load asked the site and waits at the hold: let it end.
        held->release();
        return;
    }
    editor->editGrade(u"64"_s);
    ASSERT_TRUE(runTask(editor->flush()).isOk());
    EXPECT_EQ(editor->draftState(), u"draft"_s);

    // The teacher's own reload asks the site again; its answer is fresh.
    editor->refresh();
    // The teacher's reload does reach the site, though the account still counts as offline at that
    // moment.
    ASSERT_TRUE(runUntil([&] { return held->arrived() == 1; }));
    held->release();
    ASSERT_TRUE(runUntil([&] { return !editor->loading(); }));
    ASSERT_TRUE(editor->context()) << editor->message().toStdString();
    EXPECT_TRUE(editor->cachedNotice().isEmpty());
    EXPECT_EQ(editor->gradeText(), u"64"_s) << "the draft stays";
    // One fresh answer is enough to bring the whole account back online, along with removing the
    // notice on this screen.
    EXPECT_TRUE(account->networkAvailable());
}

} // namespace
} // namespace kelmor::teacher::test
