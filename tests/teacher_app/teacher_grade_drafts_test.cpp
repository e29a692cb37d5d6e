// Grade drafts over the offline repository, the live one and the fake Moodle's grading
// functions on loopback, the vault in sealed files: the stored state machine, one
// publication at a time, the attempt stored before the save, and a confirmation only
// from reading the grade back.

#include "teacher_app/domain/teacher_grade_drafts.h"

#include "core/auth/sealed_secret_store.h"
#include "sandbox/services/moodle_grading.h"
#include "support/in_memory_secure_store.h"
#include "support/temp_app_dir.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_live_test_support.h"
#include "teacher_offline_test_support.h"

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::StartedTask;
using sandbox::MoodleGrading;
using Json = nlohmann::ordered_json;
using DraftState = TeacherGradeDraftState;

// The two attempts served by the fake grading site. After the first number come assignment,
// module, submission and student, in the order the editor's loopback tests use, then the group, 0
// here, and the attempt counted from zero. They must match the fake's own data, or the fresh
// readings in these tests fail.
const TeacherGradeTarget kDraftPoints{7701, 8801, 9901, 6001, 501, 0, 0};
const TeacherGradeTarget kDraftScaled{7701, 8802, 9902, 6002, 502, 0, 1};

// Refusals are compared as whole sentences by refused(), so rewording one in the draft store means
// changing it here too. This one answers a revision that is no longer the stored one; the next
// answers any step taken while another publication is still running.
const QString kOtherWindow = QStringLiteral("Черновик изменился в другом окне. Откройте его заново.");
const QString kBusy = QStringLiteral("Проверка или отправка ещё выполняется. Дождитесь ответа.");

// Each test gets a signed-in account whose vault lies in sealed files, with the grading functions
// installed on the fake site. Tests act through `drafts`, steer the site through `grading` and
// read the effect back from both sides: the stored draft and the number of grades the site took.
class GradeDraftsTest : public LiveTeacherTest {
protected:
    void SetUp() override
    {
        // Comes first because the next line dereferences the base fixture's `moodle`.
        LiveTeacherTest::SetUp();
        grading = MoodleGrading::install(*moodle);
        // Overridden before connected() receives the container, so the account's vault opens over
        // this test's files. PointsAndScaleGradesArePublishedOnceAndConfirmed relies on it when it
        // opens a second vault from the same container.
        container.overrideWithValue(teacherVaultStoreProvider, store);
        auto live = repository();
        // The login runs on the live repository first, as connected() then takes that repository
        // over together with the profiles the login returned.
        const auto profiles = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        ASSERT_TRUE(profiles.isOk());
        const auto opened = runTask(OfflineTeacherRepository::connected({&container, dependencies()}, std::move(live),
                                                                        profiles.value(), testing::kTeacherLogin));
        // A fatal failure in SetUp makes gtest skip the test body, so no test dereferences an
        // account or a store that was not made.
        ASSERT_TRUE(opened.isOk()) << describe(opened.error());
        account = opened.value();
        const auto made = runTask(TeacherGradeDrafts::forRepository(account));
        ASSERT_TRUE(made.isOk());
        drafts = made.value();
    }

    // Reads the grading context as the site has it now. The function returns a value, so it cannot
    // use ASSERT: a failed read is recorded and an empty context returned, and the step that uses
    // it will then most likely fail as well.
    TeacherGradeContext fresh(const TeacherGradeTarget &target)
    {
        const auto read = runTask(account->gradingContext(target, true));
        EXPECT_TRUE(read.isOk()) << describe(read.error());
        return read.isOk() ? read.value() : TeacherGradeContext{};
    }

    // Passes for a local state error with exactly this sentence. The same text under another kind,
    // such as a network failure, does not count, and an accepted result reports its revision to
    // show how far the draft moved.
    static ::testing::AssertionResult refused(const TeacherResult<TeacherGradeDraft> &result, const QString &message)
    {
        if (result.isOk())
            return ::testing::AssertionFailure() << "accepted, revision " << result.value().revision;
        if (!result.error().is(TeacherLocalError::Kind::state) || result.error().message() != message)
            return ::testing::AssertionFailure() << result.error().toString().toStdString();
        return ::testing::AssertionSuccess();
    }

    // Folds a failed read into "no draft". A test that must tell the two apart calls drafts->get()
    // itself, as RefusalsNameTheirCauseAndStoreNothing does for the planted record.
    std::optional<TeacherGradeDraft> stored(const TeacherGradeTarget &target) const
    {
        const auto got = drafts->get(target);
        return got.isOk() ? got.value() : std::nullopt;
    }

    // Declared before the store, whose initializer asks it for a path: members are built in this
    // order and destroyed in reverse.
    kelmor::testing::TempAppDir dir;
    std::shared_ptr<SecureStore> store =
        std::make_shared<SealedSecretStore>(dir.filePath(QStringLiteral("vault")), std::make_shared<InMemorySecureStore>());
    state::ProviderContainer container;
    std::shared_ptr<MoodleGrading> grading;
    OfflineTeacherRepository::Pointer account;
    std::shared_ptr<TeacherGradeDrafts> drafts;
};

TEST_F(GradeDraftsTest, PointsAndScaleGradesArePublishedOnceAndConfirmed)
{
    // The input is the teacher's text and the grade is the number it must become: "7,5" with a
    // decimal comma is 7.5, and the scale's "3" is the item number 3.0. Both are exact in binary,
    // so the checks below may compare doubles with EXPECT_EQ.
    const struct {
        const char *name;
        TeacherGradeTarget target;
        QString input;
        double grade;
    } cases[] = {
        {"points", kDraftPoints, QStringLiteral("7,5"), 7.5},
        {"scale", kDraftScaled, QStringLiteral("3"), 3.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the revision the caller last saw, and 0 means no draft exists yet.
        // The fresh context becomes the baseline, without which publish() would refuse.
        const auto saved = runTask(drafts->save(c.target, c.input, QStringLiteral("Хорошо & ясно"), fresh(c.target), 0));
        ASSERT_TRUE(saved.isOk()) << describe(saved.error());
        EXPECT_EQ(saved.value().revision, 1);
        const auto published = runTask(drafts->publish(c.target, account, 1));
        ASSERT_TRUE(published.isOk()) << describe(published.error());
        EXPECT_EQ(published.value().state, DraftState::confirmed);
        // The save made revision 1, storing the attempt made 2 and the confirmation 3. A
        // publication that skipped storing the attempt would end at 2.
        EXPECT_EQ(published.value().revision, 3);
        EXPECT_EQ(published.value().attemptedGrade, c.grade);
        EXPECT_EQ(fresh(c.target).currentGrade, c.grade);
    }
    EXPECT_EQ(grading->savesStored(), 2);
    // Each publication takes a lease on the vault while it runs; a lease left behind here would
    // make the account believe one is still going on.
    EXPECT_EQ(account->vault()->gradingLeases(), 0);

    // A new store over the same vault files sees the confirmed drafts.
    auto reopened = TeacherVault::device(container, TeacherVault::accountKey(testing::kTeacherLogin));
    // The new vault object has to be loaded before drafts can be read from it.
    ASSERT_TRUE(runTask(reopened->load()).isOk());
    const auto again = TeacherGradeDrafts(reopened).get(kDraftScaled);
    ASSERT_TRUE(again.isOk() && again.value());
    EXPECT_EQ(again.value()->state, DraftState::confirmed);
}

// One draft goes through the whole table, so each row starts from what the rows above left. An
// accepted save or rebase adds one to the revision, a completed publication adds two, and a
// refused step leaves it alone. Inserting a row that is accepted shifts the revisions of all the
// rows below it.
TEST_F(GradeDraftsTest, TheDraftStateMachineRefusesEveryStepOutOfTurn)
{
    using Step = std::function<TeacherResult<TeacherGradeDraft>()>;
    // The steps are closures, so their fresh() calls run when the loop reaches the row and see the
    // site as the earlier rows left it.
    const struct {
        const char *name;
        Step step;
        std::optional<QString> refusal; // none: accepted
        qint64 revision;                // the stored revision after the step
        DraftState state;
    } steps[] = {
        {"first save without context", [&] { return runTask(drafts->save(kDraftPoints, QStringLiteral("150"), QString(), std::nullopt, 0)); },
         std::nullopt, 1, DraftState::draft},
        {"second save", [&] { return runTask(drafts->save(kDraftPoints, QString(), QStringLiteral("  Отзыв  "), std::nullopt, 1)); },
         std::nullopt, 2, DraftState::draft},
        {"stale window", [&] { return runTask(drafts->save(kDraftPoints, QStringLiteral("1"), QString(), std::nullopt, 1)); },
         kOtherWindow, 2, DraftState::draft},
        {"too long a grade",
         [&] { return runTask(drafts->save(kDraftPoints, QString(65, u'1'), QString(), std::nullopt, 2)); },
         QStringLiteral("Слишком длинная оценка."), 2, DraftState::draft},
        {"publish without baseline", [&] { return runTask(drafts->publish(kDraftPoints, account, 2)); },
         QStringLiteral("Сначала проверьте актуальную работу и оценку в Moodle."), 2, DraftState::draft},
        {"reconcile without attempt", [&] { return runTask(drafts->reconcile(kDraftPoints, account, 2)); },
         QStringLiteral("Для этого черновика нет неподтверждённой отправки."), 2, DraftState::draft},
        {"cached context", [&] { return runTask(drafts->rebase(kDraftPoints, fresh(kDraftPoints).asCached(), 2)); },
         QStringLiteral("Нужна свежая проверка этой попытки в Moodle."), 2, DraftState::draft},
        {"rebase", [&] { return runTask(drafts->rebase(kDraftPoints, fresh(kDraftPoints), 2)); }, std::nullopt, 3, DraftState::draft},
        {"empty grade", [&] { return runTask(drafts->publish(kDraftPoints, account, 3)); },
         QStringLiteral("Введите числовую оценку от 0 до 100.0."), 3, DraftState::draft},
        {"grade above maximum",
         [&] {
             (void)runTask(drafts->save(kDraftPoints, QStringLiteral("150"), QStringLiteral("Отзыв"), std::nullopt, 3));
             // The save above took "150" without complaint and moved the draft from 3 to 4. A
             // grade is stored as typed and its range is judged at publication, so unfinished
             // input is not lost.
             return runTask(drafts->publish(kDraftPoints, account, 4));
         },
         QStringLiteral("Введите числовую оценку от 0 до 100.0."), 4, DraftState::draft},
        {"changed on the site",
         [&] {
             (void)runTask(drafts->save(kDraftPoints, QStringLiteral("85"), QStringLiteral("Отзыв"), std::nullopt, 4));
             // The baseline was taken by the rebase at revision 3, before this flag. The
             // publication's own reading therefore differs from it and is refused before an
             // attempt is stored, which keeps the revision at 5.
             grading->setFlags(MoodleGrading::kPointsAssignment, {{"workflowstate", "inmarking"}});
             return runTask(drafts->publish(kDraftPoints, account, 5));
         },
         QStringLiteral("Работа или оценка изменились в Moodle. Проверьте изменения перед публикацией."), 5, DraftState::draft},
        {"save against an older look",
         [&] {
             grading->setFlags(MoodleGrading::kPointsAssignment, {{"workflowstate", "inmarking"}});
             // Passing a context is what makes this save fail: it carries the new flag, while the
             // draft's baseline does not. The save two steps earlier passed none and went through,
             // so text can still be kept while the base is out of date.
             return runTask(drafts->save(kDraftPoints, QStringLiteral("85"), QString(), fresh(kDraftPoints), 5));
         },
         QStringLiteral("Работа изменилась. Сначала заново проверьте её в Moodle."), 5, DraftState::draft},
        {"publish after rebase",
         [&] {
             (void)runTask(drafts->rebase(kDraftPoints, fresh(kDraftPoints), 5));
             // The rebase makes 6, the stored attempt 7 and the confirmation 8. The rebase also
             // kept the grade "85" and the comment, which is what gets sent.
             return runTask(drafts->publish(kDraftPoints, account, 6));
         },
         std::nullopt, 8, DraftState::confirmed},
        {"edit a confirmed grade", [&] { return runTask(drafts->save(kDraftPoints, QStringLiteral("90"), QString(), std::nullopt, 8)); },
         QStringLiteral("Оценка подтверждена. Для изменения откройте новый черновик."), 8, DraftState::confirmed},
        {"start new", [&] { return runTask(drafts->startNew(kDraftPoints, account, 8)); }, std::nullopt, 9, DraftState::draft},
        {"start new twice", [&] { return runTask(drafts->startNew(kDraftPoints, account, 9)); },
         QStringLiteral("Новый черновик доступен только после подтверждённой оценки."), 9, DraftState::draft},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        const auto result = s.step();
        if (s.refusal) {
            EXPECT_TRUE(refused(result, *s.refusal));
        } else {
            EXPECT_TRUE(result.isOk()) << describe(result.error());
        }
        // Read back after every step, refused ones included, so a refusal that still wrote
        // something shows up as a wrong revision or state.
        const auto now = stored(kDraftPoints);
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(now->revision, s.revision);
        EXPECT_EQ(now->state, s.state);
    }
    // The new draft starts from what Moodle shows, with nothing attempted.
    const auto started = stored(kDraftPoints);
    // The teacher typed "85"; the new draft holds "85.0" because its text is made from Moodle's
    // number and not copied from the confirmed draft.
    EXPECT_EQ(started->gradeInput, QStringLiteral("85.0"));
    EXPECT_EQ(started->comment, QStringLiteral("Отзыв"));
    EXPECT_EQ(started->baselineFingerprint, fresh(kDraftPoints).fingerprint);
    EXPECT_FALSE(started->attemptedGrade.has_value());
    // Of all the publications tried in the table just one reached the site; the refused ones
    // stopped before the save.
    EXPECT_EQ(grading->savesStored(), 1);
}

TEST_F(GradeDraftsTest, TheAttemptIsStoredBeforeTheSaveAndOnlyOnePublicationRuns)
{
    ASSERT_TRUE(runTask(drafts->save(kDraftPoints, QStringLiteral("40"), QString(), fresh(kDraftPoints), 0)).isOk());
    // The hold must be in place before the publication starts. It stops the request at the site,
    // which leaves the moment between storing the attempt and learning its outcome open for
    // inspection.
    const auto gate = moodle->hold("mod_assign_save_grade");
    StartedTask<TeacherResult<TeacherGradeDraft>> publishing(drafts->publish(kDraftPoints, account, 1));
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return gate->arrived() == 1; }));

    const auto held = stored(kDraftPoints);
    ASSERT_TRUE(held.has_value());
    // The draft already counts as uncertain while the request is under way. If the program ended
    // now, the reopened draft would demand a check and not allow a second send.
    EXPECT_EQ(held->state, DraftState::uncertain);
    EXPECT_EQ(held->attemptedGrade, 40.0);
    EXPECT_EQ(held->attemptedComment, QString());
    EXPECT_GT(account->vault()->gradingLeases(), 0); // the account knows a publication runs
    // A second window over the same vault is held off while the first publishes.
    TeacherGradeDrafts second(account->vault());
    // Both calls name revision 2, the one now stored, so they are refused for the running
    // publication and not for a stale revision. The second store shares nothing with the first but
    // the vault, hence the lock must live there.
    EXPECT_TRUE(refused(runTask(second.publish(kDraftPoints, account, 2)), kBusy));
    EXPECT_TRUE(refused(runTask(second.save(kDraftPoints, QStringLiteral("41"), QString(), std::nullopt, 2)), kBusy));

    // Released before result() is asked for, since the publication cannot end while its request is
    // held.
    gate->release();
    const auto done = publishing.result();
    ASSERT_TRUE(done.isOk()) << describe(done.error());
    EXPECT_EQ(done.value().state, DraftState::confirmed);
    EXPECT_EQ(account->vault()->gradingLeases(), 0);
    EXPECT_EQ(grading->savesStored(), 1);
}

TEST_F(GradeDraftsTest, ALostAnswerEndsConfirmedByReconcileWithoutASecondGrade)
{
    const TeacherGradeContext before = fresh(kDraftScaled);
    ASSERT_TRUE(runTask(drafts->save(kDraftScaled, QStringLiteral("1"), QStringLiteral("Переделать"), before, 0)).isOk());
    // The site keeps the grade and loses the answer, so the outcome is unknown to the sender
    // although savesStored() ends at 1.
    grading->loseNextSaveAnswer();
    // The read-back after the save gets a broken answer too (the fresh read and the save's own
    // read come first).
    sandbox::MoodleFake::Reply down;
    down.body = R"({"assignments":"lost"})";
    down.after = 2;
    moodle->planReply("mod_assign_get_grades", down);

    const auto published = runTask(drafts->publish(kDraftScaled, account, 1));
    // An unknown outcome is a successful result with the state `uncertain`, not an error. The
    // revision stays at 2 because only the attempt was stored.
    ASSERT_TRUE(published.isOk()) << describe(published.error());
    EXPECT_EQ(published.value().state, DraftState::uncertain);
    EXPECT_EQ(published.value().revision, 2);
    EXPECT_TRUE(refused(runTask(drafts->publish(kDraftScaled, account, 2)),
                        QStringLiteral("Отправка не подтверждена. Сначала проверьте результат в Moodle.")));

    // The broken reply has been used up, so this reads the real grade. It finds the attempt there
    // and confirms it without sending anything, as the count below shows.
    const auto reconciled = runTask(drafts->reconcile(kDraftScaled, account, 2));
    ASSERT_TRUE(reconciled.isOk()) << describe(reconciled.error());
    EXPECT_EQ(reconciled.value().state, DraftState::confirmed);
    EXPECT_EQ(grading->savesStored(), 1);
}

TEST_F(GradeDraftsTest, OnlyAReadBackOfExactlyTheAttemptConfirms)
{
    ASSERT_TRUE(runTask(drafts->save(kDraftScaled, QStringLiteral("3"), QStringLiteral("Отлично"), fresh(kDraftScaled), 0)).isOk());
    // The site now refuses the save, so nothing of the attempt is on it until the checks below put
    // it there piece by piece.
    grading->refuseSaves(true);
    const auto published = runTask(drafts->publish(kDraftScaled, account, 1));
    ASSERT_TRUE(published.isOk()) << describe(published.error()); // the refused save is left to the read-back
    EXPECT_EQ(published.value().state, DraftState::uncertain);
    EXPECT_EQ(published.value().attemptedGrade, 3.0);

    const Json plainComment{{"type", "comments"},
                            {"fileareas", Json::array()},
                            {"editorfields", Json::array({{{"name", "comments"}, {"text", "Отлично"}, {"format", 2}}})}};
    // The rows build on each other: first the grade matches, then the comment too, and last the
    // scale. Each check names revision 2, which works because an unconfirmed check does not raise
    // it.
    const struct {
        const char *site;
        std::function<void()> steer;
        DraftState state;
        qint64 revision;
    } checks[] = {
        {"the old grade", [] {}, DraftState::uncertain, 2},
        {"the grade with the old comment",
         [&] { grading->setGrade(MoodleGrading::kScaleAssignment, {{"grade", "3.00000"}}); }, DraftState::uncertain, 2},
        {"the grade and the comment on another scale",
         [&] {
             grading->setFeedbackPlugins(MoodleGrading::kScaleAssignment, Json::array({plainComment}));
             // A negative assignment grade names a scale by its id: -32 is scale 32, while the
             // attempt was made on 31. Number and comment match here, but 3 may mean something
             // else on another scale, so the draft stays uncertain.
             grading->setAssignment(MoodleGrading::kScaleAssignment, {{"grade", -32}});
         },
         DraftState::uncertain, 2},
        {"exactly the attempt",
         [&] { grading->setAssignment(MoodleGrading::kScaleAssignment, {{"grade", -31}}); }, DraftState::confirmed, 3},
    };
    for (const auto &c : checks) {
        SCOPED_TRACE(c.site);
        c.steer();
        const auto checked = runTask(drafts->reconcile(kDraftScaled, account, 2));
        ASSERT_TRUE(checked.isOk()) << describe(checked.error());
        EXPECT_EQ(checked.value().state, c.state);
        EXPECT_EQ(checked.value().revision, c.revision);
    }
    // The matching grade was set directly on the fake and does not count as a save.
    EXPECT_EQ(grading->savesStored(), 0);
}

TEST_F(GradeDraftsTest, RebaseKeepsTheGradeOnlyOnTheSameScale)
{
    ASSERT_TRUE(runTask(drafts->save(kDraftScaled, QStringLiteral("2"), QStringLiteral("Отзыв"), fresh(kDraftScaled), 0)).isOk());
    const auto same = runTask(drafts->rebase(kDraftScaled, fresh(kDraftScaled), 1));
    ASSERT_TRUE(same.isOk());
    EXPECT_EQ(same.value().gradeInput, QStringLiteral("2"));

    TeacherGradeContext rescaled = fresh(kDraftScaled);
    // The scale keeps its id 31, and the fingerprint stays as read; just the items differ. The
    // chosen 2 still exists on the new scale, yet it is cleared, because the same number may now
    // stand for another label.
    rescaled.scale = TeacherGradeScale::create(31, {{1, QStringLiteral("Не зачтено")}, {2, QStringLiteral("Зачтено")}}).value();
    const auto changed = runTask(drafts->rebase(kDraftScaled, rescaled, 2));
    ASSERT_TRUE(changed.isOk());
    EXPECT_EQ(changed.value().gradeInput, QString());
    EXPECT_EQ(changed.value().comment, QStringLiteral("Отзыв"));
    EXPECT_EQ(changed.value().baselineScale->items().size(), 2U);
}

TEST_F(GradeDraftsTest, RefusalsNameTheirCauseAndStoreNothing)
{
    // The same submission as kDraftPoints but another attempt number, so it has a key of its own
    // in the vault.
    const TeacherGradeTarget stray{7701, 8801, 9901, 6001, 501, 0, 3};
    using Step = std::function<TeacherResult<TeacherGradeDraft>()>;
    // The rows run in order, and the last three share one scaled draft: it reaches revision 1 in
    // the first of them, 2 in the next, and the last publishes at 2.
    const struct {
        const char *name;
        Step step;
        QString refusal;
    } cases[] = {
        {"neither a student nor a group",
         [&] { return runTask(drafts->save({7701, 8801, 9901, 6001, 0, 0, 0}, QStringLiteral("5"), QString(), std::nullopt, 0)); },
         QStringLiteral("Moodle не подтвердил точную попытку для черновика.")},
        {"context of another attempt",
         [&] { return runTask(drafts->save(kDraftPoints, QStringLiteral("5"), QString(), fresh(kDraftScaled), 0)); },
         QStringLiteral("Сведения об оценке относятся к другой работе.")},
        {"too long a comment",
         [&] { return runTask(drafts->save(kDraftPoints, QStringLiteral("5"), QString(10001, u'к'), std::nullopt, 0)); },
         QStringLiteral("Комментарий не должен превышать 10 000 символов.")},
        {"a stored record of another attempt",
         [&] {
             TeacherGradeDraft foreign;
             // The record names the scaled attempt but is stored under the stray one's key. The
             // store must compare the target inside the record and not rely on the key it was
             // found by.
             foreign.target = kDraftScaled;
             foreign.savedAt = DateTime::utc(2026, 12, 1);
             const Json record = foreign.toJson();
             (void)runTask(account->vault()->updateGradeDraft(
                 stray.key(), [record](std::optional<Json>) { return TeacherResult<Json>::ok(record); }));
             return runTask(drafts->save(stray, QStringLiteral("5"), QString(), std::nullopt, 1));
         },
         QStringLiteral("Черновик относится к другой работе.")},
        {"a check without a draft", [&] { return runTask(drafts->reconcile(kDraftPoints, account, 0)); },
         QStringLiteral("Сначала сохраните черновик.")},
        {"a rebase without a draft", [&] { return runTask(drafts->rebase(kDraftPoints, fresh(kDraftPoints), 0)); },
         QStringLiteral("Сначала сохраните черновик.")},
        {"a store of another account",
         [&] { return runTask(TeacherGradeDrafts(TeacherVault::inMemory()).publish(kDraftPoints, account, 0)); },
         QStringLiteral("Черновик относится к другой учётной записи.")},
        {"a grade between scale items",
         [&] {
             (void)runTask(drafts->save(kDraftScaled, QStringLiteral("2,5"), QString(), fresh(kDraftScaled), 0));
             // "2,5" was stored as typed; publication refuses it because scale grades are whole
             // item numbers.
             return runTask(drafts->publish(kDraftScaled, account, 1));
         },
         QStringLiteral("Выберите оценку из шкалы Moodle.")},
        {"six decimals",
         [&] {
             (void)runTask(drafts->save(kDraftScaled, QStringLiteral("2,123456"), QString(), std::nullopt, 1));
             // Saving with no context keeps the baseline of the row above, so the publication gets
             // as far as the grade. 2,123456 is no scale item either, but the rule on decimals
             // answers first.
             return runTask(drafts->publish(kDraftScaled, account, 2));
         },
         QStringLiteral("Оценка должна быть не больше 99 999,99999 и содержать не более пяти знаков после запятой.")},
        {"locked on the site",
         [&] {
             grading->setFlags(MoodleGrading::kScaleAssignment, {{"locked", 1}});
             // The draft still holds "2,123456", yet the answer is about the lock: what the site
             // allows is judged before the grade text.
             return runTask(drafts->publish(kDraftScaled, account, 2));
         },
         QStringLiteral("Работа заблокирована или назначена определённому проверяющему. Откройте Moodle.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(refused(c.step(), c.refusal));
    }
    EXPECT_FALSE(stored(kDraftPoints).has_value());
    // Asked directly, since stored() would turn this error into "no draft".
    EXPECT_TRUE(drafts->get(stray).isError());
    const auto scaled = stored(kDraftScaled);
    ASSERT_TRUE(scaled.has_value());
    // Two saves were accepted, and the three refused publications added nothing.
    EXPECT_EQ(scaled->revision, 2);
    EXPECT_EQ(scaled->state, DraftState::draft);
    EXPECT_EQ(grading->savesStored(), 0);
    EXPECT_EQ(account->vault()->gradingLeases(), 0);
}

TEST(GradeDraftsDemoTest, ADemoRepositoryHasOneStoreInMemoryThatGoesWithIt)
{
    auto script = std::make_shared<Script>();
    script->demo = true;
    TeacherGradeContext shown;
    shown.target = kDraftPoints;
    shown.maxGrade = 10;
    shown.supportsComment = true;
    shown.fingerprint = QStringLiteral("demo-1");
    script->context = shown;
    // The demo site shows what was saved.
    script->saved = [site = script.get()](const TeacherGradeCommand &command) {
        // `site` is a raw pointer because the script holds this callback; a shared pointer here
        // would make the script own itself and never be freed.
        site->context->currentGrade = command.grade;
        site->context->feedback = command.feedback;
        site->context->fingerprint = QStringLiteral("demo-2");
    };
    std::shared_ptr<TeacherRepository> demo = std::make_shared<ScriptedTeacherRepository>(script);
    // Watches the store without keeping it alive. The inner block drops each strong pointer the
    // test took, so what is left afterwards belongs to the repository.
    std::weak_ptr<TeacherGradeDrafts> kept;
    {
        const auto first = runTask(TeacherGradeDrafts::forRepository(demo));
        ASSERT_TRUE(first.isOk()) << first.error().toString().toStdString();
        const std::shared_ptr<TeacherGradeDrafts> drafts = first.value();
        kept = drafts;
        // A second request for the same demo repository returns the same store, and another
        // repository gets its own, so two windows on one demo share drafts while two demos do not.
        EXPECT_EQ(runTask(TeacherGradeDrafts::forRepository(demo)).value(), drafts);
        auto otherScript = std::make_shared<Script>();
        otherScript->demo = true;
        std::shared_ptr<TeacherRepository> other = std::make_shared<ScriptedTeacherRepository>(otherScript);
        EXPECT_NE(runTask(TeacherGradeDrafts::forRepository(other)).value(), drafts);

        ASSERT_TRUE(runTask(drafts->save(kDraftPoints, QStringLiteral("7,5"), QStringLiteral("Хорошо"), shown, 0)).isOk());
        const auto published = runTask(drafts->publish(kDraftPoints, demo, 1));
        ASSERT_TRUE(published.isOk()) << published.error().toString().toStdString();
        EXPECT_EQ(published.value().state, DraftState::confirmed);
        EXPECT_EQ(published.value().revision, 3);
        EXPECT_EQ(script->calls[QStringLiteral("saveGrade")], 1);

        // Where the site takes no comment, the note stays on the device.
        TeacherGradeContext silent = shown;
        silent.target = kDraftScaled;
        silent.supportsComment = false;
        silent.fingerprint = QStringLiteral("demo-3");
        script->context = silent;
        ASSERT_TRUE(runTask(drafts->save(kDraftScaled, QStringLiteral("5"), QStringLiteral("Заметка"), silent, 0)).isOk());
        const auto noted = runTask(drafts->publish(kDraftScaled, demo, 1));
        ASSERT_TRUE(noted.isError());
        EXPECT_EQ(noted.error().message(),
                  QStringLiteral("Moodle не разрешил отправку комментария. Заметка сохранена на компьютере."));
        EXPECT_EQ(drafts->get(kDraftScaled).value()->state, DraftState::draft);
        // Still the one save from the first draft: the comment the site does not accept was
        // noticed before anything was sent.
        EXPECT_EQ(script->calls[QStringLiteral("saveGrade")], 1);
    }
    EXPECT_FALSE(kept.expired()); // the repository still holds its store
    // Drops the last reference to the repository, and its store goes too. This would fail if the
    // store held its repository strongly, which is why publish() is handed one on each call.
    demo.reset();
    EXPECT_TRUE(kept.expired());
}

TEST_F(GradeDraftsTest, OnlyAccountAndDemoRepositoriesGetAStore)
{
    // The plain live repository, neither a demo nor an account with a vault.
    auto live = std::shared_ptr<TeacherRepository>(repository());
    const auto refusedStore = runTask(TeacherGradeDrafts::forRepository(live));
    ASSERT_TRUE(refusedStore.isError());
    EXPECT_EQ(refusedStore.error().message(), QStringLiteral("Для черновиков нужно защищённое хранилище."));
    // No draft exists and the revision is 0, yet the refusal is about the repository: that check
    // comes before the search for a draft.
    EXPECT_TRUE(refused(runTask(drafts->publish(kDraftPoints, live, 0)),
                        QStringLiteral("Для публикации нужно защищённое хранилище аккаунта.")));
}

} // namespace
} // namespace kelmor::teacher::test
