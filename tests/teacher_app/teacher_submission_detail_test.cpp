// The submission detail: the exact attempt it was opened for, its fields and notes, its
// files opened from saved copies (over loopback as teacher.petrov), and the way to the
// grade editor and back through the application's navigator; the page in every look.

#include "teacher_app/presentation/grading/teacher_submission_detail.h"

#include "core/config/preferences.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/time/qml_one_shot.h"
#include "core/widgets/snack_bars.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/tab_walk.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_account_test_support.h"
#include "teacher_app/presentation/grading/teacher_grade_editor.h"
#include "teacher_scripted_repository.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::drainEvents;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;
using kelmor::testing::runUntil;

// The demo course whose first assignment and first submission the fixture takes, so it must have
// at least one of each.
constexpr qint64 kDetailCourse = 21;

// Goes through the same parsing as real answers. The site given here has to match the host of the
// file addresses in a test, or those files would be refused. The JSON must be valid, since the
// result is opened without a check.
TeachingSubmission detailSubmission(const Json &object)
{
    return TeachingSubmission::fromJson(object, TeacherMoodleSite(QUrl(u"https://moodle.example.org"_s))).value();
}

// An attempt with the given content ("state", "text", "files" of the saved form).
TeachingSubmission attemptWith(qint64 id, qint64 user, qint64 group, qint64 number, const char *status, Json content)
{
    // attemptnumber counts from 0, as Moodle does. The four fields id, userid, groupid and
    // attemptnumber together say which attempt this is; the rest is what the page displays.
    return detailSubmission({{"id", id},
                     {"userid", user},
                     {"groupid", group},
                     {"attemptnumber", number},
                     {"status", status},
                     {"timemodified", 1760000000},
                     {"gradingstatus", "notgraded"},
                     {"content", std::move(content)}});
}

// The screen talks to a scripted repository laid over the demo one. A test can put answers in the
// script, hold a read at its gate or count the reads; with nothing scripted the demo's own
// submissions are shown. The clock is a fake shared by the container and the demo.
class SubmissionDetailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container = testing::makeContainer({.scheduler = scheduler,
                                            .preferences = testing::openPreferences(dir.filePath(u"prefs.json"_s))});
        demo = std::make_shared<DemoTeacherRepository>(
            DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
        repository = std::make_shared<ScriptedRepository>(demo, script);
        // Read from the demo directly, past the script, so these reads neither use up a scripted
        // answer nor count among its reads.
        lab = kelmor::testing::runTask(demo->assignments(kDetailCourse)).value().at(0);
        opened = kelmor::testing::runTask(demo->submissions(lab.id)).value().at(0);
    }

    void TearDown() override
    {
        // The page goes first, while the container that its controllers work with is still open.
        harness.reset();
        testing::closeApplication(container);
    }

    // Draining the events lets the first read finish, so a test gets the screen after its answer
    // unless the read is held. The screen refers to the container and must be gone before it.
    std::unique_ptr<TeacherSubmissionDetailController> openDetail(const TeachingSubmission &attempt)
    {
        auto screen = std::make_unique<TeacherSubmissionDetailController>(*container, repository, lab, attempt,
                                                                          u"Анна Белова"_s);
        drainEvents();
        return screen;
    }

    QString snack() const { return container->read(snackBarsProvider)->text(); }

    // Declared first and so destroyed last: the preferences file lies in this directory.
    kelmor::testing::TempAppDir dir;
    std::shared_ptr<testing::FakeScheduler> scheduler = std::make_shared<testing::FakeScheduler>();
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<DemoTeacherRepository> demo;
    // Shared with the repository, so a test can change the answers after a screen has been opened.
    std::shared_ptr<RepositoryScript> script = std::make_shared<RepositoryScript>();
    std::shared_ptr<TeacherRepository> repository;
    TeachingAssignment lab;
    TeachingSubmission opened;
    // Filled by the tests that show a page; in the others it stays null and resetting it does
    // nothing.
    std::unique_ptr<QmlHarness> harness;
};

TEST_F(SubmissionDetailTest, OnlyTheExactAttemptIsShownAndAReadFailureSaysWhy)
{
    const Json text{{"version", 1}, {"state", "available"}, {"text", "Ответ"}};
    // The attempt is 5, 101, 0, 1 by id, user, group and number. The refused rows below each
    // change one of the four, so a comparison that skips a field fails on its own row.
    const TeachingSubmission exact = attemptWith(5, 101, 0, 1, "submitted", text);
    using Answer = RepositoryScript::Submissions;
    const struct {
        const char *name;
        Answer answer;
        bool shown;
        // A Moodle failure is shown in its own words, any other failure in a general sentence that
        // hides the inner text, and an answer without the attempt gives kGone.
        QString message;
    } cases[] = {
        {"the same attempt among others",
         Answer::ok({attemptWith(5, 101, 0, 0, "submitted", text), exact, attemptWith(6, 101, 0, 1, "submitted", text)}),
         true, QString()},
        {"another id", Answer::ok({attemptWith(6, 101, 0, 1, "submitted", text)}), false,
         TeacherSubmissionDetailController::kGone},
        {"another user", Answer::ok({attemptWith(5, 102, 0, 1, "submitted", text)}), false,
         TeacherSubmissionDetailController::kGone},
        {"another group", Answer::ok({attemptWith(5, 101, 3, 1, "submitted", text)}), false,
         TeacherSubmissionDetailController::kGone},
        {"another attempt", Answer::ok({attemptWith(5, 101, 0, 2, "submitted", text)}), false,
         TeacherSubmissionDetailController::kGone},
        {"a Moodle failure", Answer::fail(ApiFailure(ApiFailureKind::network, u"Нет связи с Moodle."_s)), false,
         u"Нет связи с Moodle."_s},
        {"any other failure", Answer::fail(TeacherFailure::format(u"broken"_s)), false,
         u"Не удалось загрузить работу. Повторите обновление или откройте Moodle."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces what the previous row scripted, so the new screen's first read gets this row's
        // answer.
        script->submissions = {c.answer};
        const auto screen = openDetail(exact);
        EXPECT_FALSE(screen->loading());
        EXPECT_EQ(screen->shown(), c.shown);
        EXPECT_EQ(screen->message(), c.message);
        if (c.shown) {
            // The row also holds attempt 0 under the same id, so the number has to be compared as
            // well.
            EXPECT_EQ(screen->attempt()->attemptnumber, 1);
            // Twelve characters reach just past the separator. The rest of the line is left out of
            // the comparison.
            EXPECT_EQ(screen->attemptLine().left(12), u"Попытка 2 · "_s) << "Moodle's attempt 1 is the second";
        }
    }

    // An older refresh that answers last is dropped.
    const TeachingSubmission older = attemptWith(5, 101, 0, 1, "submitted", {{"version", 1}, {"state", "available"}, {"text", "старый"}});
    // The screen first loads normally, so the two refreshes below start from a settled state.
    script->submissions = {Answer::ok({exact})};
    const auto screen = openDetail(exact);
    // The answers are taken in order: the first refresh gets the old text, the second the right
    // one.
    script->submissions = {Answer::ok({older}), Answer::ok({exact})};
    // Holds the first refresh alone, so the second can overtake it.
    script->holdNextSubmissions = true;
    script->gate.close();
    screen->refresh();
    // Waits until the first refresh stands at the gate. Without this the second could take the old
    // answer and the order would be lost.
    ASSERT_TRUE(runUntil([&] { return script->gate.arrivals() == 1; }));
    EXPECT_TRUE(screen->loading());
    screen->refresh();
    drainEvents();
    // The old answer arrives after the new one is in place. It must change neither the text nor
    // the loading flag.
    script->gate.open();
    drainEvents();
    EXPECT_EQ(screen->answerText(), u"Ответ"_s);
    EXPECT_FALSE(screen->loading());
}

TEST(SubmissionDetailTextTest, SizesNotesAndStatusesFollowTheirTables)
{
    const struct {
        qint64 bytes;
        // Sizes are rounded up to whole kilobytes: 1 byte gives 1, 1024 gives 1, 1025 gives 2, and
        // 18432 / 1024 is exactly 18. Zero and negative sizes give no text, so an unknown size is
        // not shown as a number.
        QString text;
    } sizes[] = {{0, QString()}, {-1, QString()}, {1, u"1 КБ"_s}, {1024, u"1 КБ"_s}, {1025, u"2 КБ"_s}, {18432, u"18 КБ"_s}};
    for (const auto &s : sizes)
        EXPECT_EQ(submissionFileSize(s.bytes), s.text) << s.bytes;

    // One row for each state tested. A complete answer needs no note and gives an empty string;
    // the others say why something is lacking and what the teacher can do.
    const struct {
        SubmissionContentState state;
        QString note;
    } notes[] = {
        {SubmissionContentState::missing,
         u"Содержимое ещё не сохранено. Обновите работу при появлении связи или откройте Moodle."_s},
        {SubmissionContentState::empty, u"Moodle вернул пустой ответ: текста и вложений нет."_s},
        {SubmissionContentState::available, QString()},
        {SubmissionContentState::partial,
         u"Показана часть ответа: достигнут лимит или есть неподдерживаемые данные. Полная работа доступна в Moodle."_s},
        {SubmissionContentState::evicted,
         u"Содержимое удалено из кеша для освобождения места. Обновите работу при появлении связи."_s},
        {SubmissionContentState::unknown, u"Это сохранение пока не поддерживается. Обновите работу или откройте Moodle."_s},
    };
    for (const auto &n : notes)
        EXPECT_EQ(submissionContentNote(n.state), n.note) << toString(n.state).toStdString();
}

// The same screen is used for both refusals: the kind of repository is looked at when a file is
// tapped, not when the screen opens.
TEST_F(SubmissionDetailTest, FilesOfTheDemoAndUnsupportedBackendsOnlySayWhy)
{
    const auto screen = openDetail(opened);
    ASSERT_TRUE(screen->shown());
    EXPECT_EQ(screen->statusText(), u"Сдано"_s);
    EXPECT_FALSE(screen->answerText().isEmpty());
    ASSERT_EQ(screen->files().size(), 1);
    // The size is already formatted text in the map given to the page.
    EXPECT_EQ(screen->files().at(0).toMap().value(u"size"_s), u"4 КБ"_s);

    const struct {
        const char *name;
        // With the flag off the scripted repository no longer passes for the demo, but it is not
        // the offline repository either, so there is nowhere to save a file and the other message
        // appears.
        bool demo;
        QString snack;
    } cases[] = {
        {"demonstration", true, u"Файл демонстрации: учебный пример, загрузка не требуется."_s},
        {"not the offline repository", false, u"Встроенный просмотр этого формата пока недоступен."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script->demo = c.demo;
        screen->openFile(0);
        drainEvents();
        EXPECT_EQ(snack(), c.snack);
        // A refusal must not leave the file marked as opening, or its row would look busy for
        // good.
        EXPECT_FALSE(screen->files().at(0).toMap().value(u"opening"_s).toBool());
        // Clears the message so that the next row has to produce its own.
        container->read(snackBarsProvider)->dismiss();
    }
}

// ---------------------------------------------------------------------------------------
// Through the application's navigator

class SubmissionRouteTest : public SubmissionDetailTest {
protected:
    // Adds the whole application window to the fixture, so that pages are pushed and left as they
    // are in use.
    void SetUp() override
    {
        SubmissionDetailTest::SetUp();
        appHarness = std::make_unique<QmlHarness>();
        // Set before the QML is loaded, so that its timers run on the fake clock from the start.
        setQmlScheduler(appHarness->engine(), scheduler);
        ASSERT_NE(appHarness->load(u"KelmorApp.qml"_s), nullptr) << appHarness->errors();
        navigator = container->read(navigatorProvider);
        // The navigator pushes its pages onto this stack, so it needs the loaded window first.
        navigator->attach(appHarness->find(u"rootStack"_s));
    }

    // Pages are popped while window and container still exist, and draining lets the work this
    // queues run. Only then do the navigator, the window and the base fixture go, in that order.
    void TearDown() override
    {
        navigator->popToFirst();
        drainEvents();
        navigator.reset();
        appHarness.reset();
        SubmissionDetailTest::TearDown();
    }

    // Finds the controller behind a page that is on the screen. It gives null when the page is not
    // there or its controller is of another type, so callers assert before use. The pointer should
    // be asked for again after a page is reopened.
    template <typename T>
    T *controllerOf(const QString &page) const
    {
        QQuickItem *item = appHarness->find(page);
        return item ? qobject_cast<T *>(item->property("controller").value<QObject *>()) : nullptr;
    }

    std::unique_ptr<QmlHarness> appHarness;
    std::shared_ptr<Navigator> navigator;
};

TEST_F(SubmissionRouteTest, TheEditorOpensFromTheDetailAndEscapeLeavesOnlyOnceTheDraftIsStored)
{
    ASSERT_TRUE(TeacherSubmissionDetailController::open(*container, repository, lab, opened, u"Анна Белова"_s));
    drainEvents();
    auto *detail = controllerOf<TeacherSubmissionDetailController>(u"submissionDetailScreen"_s);
    ASSERT_NE(detail, nullptr);
    // The first read has to finish before grading, as the editor is opened for the attempt shown.
    ASSERT_TRUE(runUntil([&] { return detail->shown(); }));

    detail->grade();
    // The editor does not open within the call, so the route is awaited.
    ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::teacherGradeEditor; }));
    auto *editor = controllerOf<TeacherGradeEditorController>(u"gradeEditorScreen"_s);
    ASSERT_NE(editor, nullptr);
    // Waits for the editor's own loading, so that it cannot interfere with the text typed next.
    kelmor::testing::runTask(editor->initialized());
    // With the fake clock standing still, no delay can run out by itself, so a stored draft here
    // is the work of Escape and not of a timer.
    scheduler->setAutoAdvance(false);
    editor->editGrade(u"77"_s);
    // Taken just before Escape, so the later comparison counts the reads caused by coming back and
    // nothing earlier.
    const int reads = script->submissionReads;

    // Escape asks the guard: the page stays until the draft is stored, then goes by itself
    // and the detail reads the attempt again.
    QTest::keyClick(&appHarness->window(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::teacherSubmission; }));
    // Exactly one more read: returning refreshes the detail once.
    EXPECT_EQ(script->submissionReads, reads + 1);
    // Time runs again for the rest of the test, which no longer depends on what stored the draft.
    scheduler->setAutoAdvance(true);

    // The draft comes back when the editor opens again.
    detail->grade();
    ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::teacherGradeEditor; }));
    // Looked up anew, because the earlier pointer belonged to the page that Escape closed.
    editor = controllerOf<TeacherGradeEditorController>(u"gradeEditorScreen"_s);
    ASSERT_NE(editor, nullptr);
    kelmor::testing::runTask(editor->initialized());
    // The text and the "draft" state show that the grade was stored as unfinished work and not
    // sent.
    EXPECT_EQ(editor->gradeText(), u"77"_s);
    EXPECT_EQ(editor->draftState(), u"draft"_s);
    QTest::keyClick(&appHarness->window(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::teacherSubmission; }))
        << "nothing unsaved: Escape leaves at once";

    // The criteria button pushes its page.
    detail->openCriteria();
    // Checked without waiting: this page is pushed within the call itself.
    EXPECT_EQ(navigator->currentRoute(), routes::teacherGradingDefinition);
}

TEST_F(SubmissionDetailTest, ThePageInEveryLookIsWalkedByTab)
{
    // Takes the ids of the opened attempt, since otherwise the screen would answer that it is
    // gone. The content is chosen to fill the page: a draft, a note about a partial answer, text
    // of two lines, a file with a size and one without.
    script->submissions = {RepositoryScript::Submissions::ok(
        {attemptWith(opened.id, opened.userid, opened.groupid, opened.attemptnumber, "draft",
                     {{"version", 1},
                      {"state", "partial"},
                      {"text", "Модель библиотеки: читатели, книги, выдачи.\nВторая строка ответа."},
                      {"files",
                       {{{"type", "file"}, {"filename", "Отчёт по лабораторной.docx"},
                         {"fileurl", "https://moodle.example.org/pluginfile.php/1/assignsubmission_file/submission_files/1/a.docx"},
                         {"filesize", 1025}},
                        {{"type", "file"}, {"filename", "схема.png"},
                         {"fileurl", "https://moodle.example.org/pluginfile.php/1/assignsubmission_file/submission_files/1/b.png"},
                         {"filesize", 0}}}}})})};
    const auto screen = openDetail(opened);
    ASSERT_TRUE(screen->shown());
    EXPECT_EQ(screen->statusText(), u"Черновик"_s);
    EXPECT_FALSE(screen->contentNote().isEmpty());
    // One controller serves all the looks; what changes is the page drawn around it.
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        QQuickItem *root = showTeacherPage(harness, scheduler, screen.get(), u"TeacherSubmissionDetailScreen.qml"_s, look);
        ASSERT_NE(root, nullptr);
        // 1025 bytes are just over one kilobyte and show as 2.
        EXPECT_EQ(harness->find(u"detailFileSize0"_s)->property("text"), u"2 КБ"_s);
        // A size of 0 gives an empty text, and the label is hidden instead of leaving a gap.
        EXPECT_FALSE(harness->find(u"detailFileSize1"_s)->isVisible());
        keepScreenshot(harness->grabPainted(), u"teacher-submission-detail"_s, look);
        // Lists the controls that Tab did not reach, so a failure names them; the expected list is
        // empty.
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
    }
    // The page holds a plain pointer to the local screen, so it has to go before the screen does
    // at the end of this test. TearDown would come too late.
    harness.reset();
}

// ---------------------------------------------------------------------------------------
// Files over loopback, as teacher.petrov

class SubmissionFilesTest : public LiveAccountTest {
protected:
    // Signs in against the fakes and picks an attempt with files. The overrides are put into the
    // container before account() so that the repository and the screens find the fake clock and
    // the temporary preferences.
    void SetUp() override
    {
        LiveAccountTest::SetUp();
        container.overrideWithValue(schedulerProvider, std::shared_ptr<Scheduler>(scheduler));
        installSharedPrefs(container, kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s)));
        repo = account();
        ASSERT_NE(repo, nullptr);
        const auto assignments = runTask(repo->assignments(testing::kTeacherCourse));
        ASSERT_TRUE(assignments.isOk());
        for (const TeachingAssignment &a : assignments.value())
            if (a.id == testing::kTeacherLab)
                lab = a;
        // This read also leaves the list in the saved copies, on which the tests of reopening and
        // of working offline depend.
        const auto submissions = runTask(repo->submissions(testing::kTeacherLab));
        ASSERT_TRUE(submissions.isOk());
        // Takes the first attempt that has files; an id of 0 means none has been found yet, which
        // is also what the check after the loop looks for.
        for (const TeachingSubmission &s : submissions.value())
            if (!s.content.files().empty() && attempt.id == 0)
                attempt = s;
        ASSERT_NE(attempt.id, 0);
    }

    void TearDown() override
    {
        // Work that outlived its screen may still use the account and the fakes, so it is awaited
        // before the base closes them.
        kelmor::testing::awaitDetachedTasks();
        LiveAccountTest::TearDown();
    }

    // Counts file requests in the service's log from the start of the test. A tap answered from
    // the saved copy adds nothing, which is how the tests tell the two apart.
    std::size_t downloads() const
    {
        std::size_t count = 0;
        for (const auto &request : moodleService.requests())
            count += request.path.find("pluginfile.php") != std::string::npos ? 1 : 0;
        return count;
    }

    Pointer repo;
    TeachingAssignment lab;
    TeachingSubmission attempt;
};

TEST_F(SubmissionFilesTest, AFileIsSavedOnceForItsAttemptAndOpenedFromTheSavedCopy)
{
    TeacherSubmissionDetailController screen(container, repo, lab, attempt, u"Студент"_s);
    ASSERT_TRUE(runUntil([&] { return !screen.loading(); }));
    ASSERT_TRUE(screen.shown()) << screen.message().toStdString();
    // Taken from the attempt on the screen, so the lookup of the saved copy below asks for the
    // same file that was opened.
    const TeacherCourseFile file = screen.attempt()->content.files().front();

    // The first opening downloads; a second tap meanwhile does nothing.
    screen.openFile(0);
    // The mark is set within openFile itself, before any event is handled; this is what makes the
    // second tap find the file busy.
    EXPECT_TRUE(screen.files().at(0).toMap().value(u"opening"_s).toBool());
    EXPECT_EQ(screen.files().at(0).toMap().value(u"name"_s), file.filename);
    screen.openFile(0);
    ASSERT_TRUE(runUntil([&] { return !screen.files().at(0).toMap().value(u"opening"_s).toBool(); }));
    // Two taps, one download.
    EXPECT_EQ(downloads(), 1u);
    // The scope ties the copy to this attempt. Success with an empty value would mean that no copy
    // was found, so both are checked.
    const auto saved = runTask(repo->localMaterial(lab.course, lab.cmid, file, attempt.fileScope(lab.id)));
    ASSERT_TRUE(saved.isOk() && saved.value()) << "kept for this attempt";

    // Later openings read the saved copy.
    screen.openFile(0);
    ASSERT_TRUE(runUntil([&] { return !screen.files().at(0).toMap().value(u"opening"_s).toBool(); }));
    // Still 1 after the third tap, so the file came from the disk.
    EXPECT_EQ(downloads(), 1u);

    // A refresh started while a file opens drops the opening; the file stays unmarked.
    screen.openFile(0);
    // Started with no events handled in between, so the opening is still under way when the
    // refresh begins.
    screen.refresh();
    // First the refreshed list has to be back, then its row has to be unmarked; a mark carried
    // over from the dropped opening would make the second wait fail.
    ASSERT_TRUE(runUntil([&] { return !screen.loading() && screen.files().size() == 1; }));
    ASSERT_TRUE(runUntil([&] { return !screen.files().at(0).toMap().value(u"opening"_s).toBool(); }));
    EXPECT_TRUE(screen.shown());
}

TEST_F(SubmissionFilesTest, AReopenedAttemptShowsItsSavedCopyAtOnceWhileTheSiteHangs)
{
    // The list was read once (SetUp); now the site hangs on it and has changed meanwhile.
    const auto gate = moodle->hold("mod_assign_get_submissions");
    // A new time on the site makes the fresh attempt differ from the saved one, so the change of
    // attemptLine at the end can be seen.
    moodle->teaching().setSubmission(testing::kTeacherLab, attempt.id, {{"timemodified", 1767200000}});
    TeacherSubmissionDetailController screen(container, repo, lab, attempt, u"Студент"_s);
    // Handles the events already waiting and does not wait for the site. What is shown now can
    // come from the saved copy alone.
    drainEvents();
    EXPECT_FALSE(screen.loading());
    ASSERT_TRUE(screen.shown());
    EXPECT_EQ(screen.answerText(), attempt.content.text());
    EXPECT_EQ(screen.message(), QString());
    // Only the beginning is compared; what follows the bullet is left open.
    EXPECT_TRUE(screen.storedNote().startsWith(TeacherSubmissionDetailController::kStored + u" • "_s))
        << screen.storedNote().toStdString();
    // Remembered while the copy is on the screen, to compare with the line after the site has
    // answered.
    const QString storedLine = screen.attemptLine();
    // The read has reached the site and is held there, so the screen is refreshing in the
    // background although loading() is false.
    ASSERT_TRUE(runUntil([&] { return gate->arrived() == 1; }));

    // The page shows the copy with its controls usable while the read still waits.
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    // The page is tied to the local screen by a plain pointer and is therefore reset at the end,
    // before the screen goes.
    ASSERT_NE(showTeacherPage(harness, scheduler, &screen, u"TeacherSubmissionDetailScreen.qml"_s, kLooks[0]), nullptr);
    EXPECT_TRUE(harness->find(u"detailStored"_s)->isVisible());
    EXPECT_FALSE(harness->find(u"detailLoading"_s)->isVisible());
    // A read in the background must not lock the page: grading, refreshing and opening a file stay
    // possible.
    for (const QString &control : {u"detailGrade"_s, u"detailRefresh"_s, u"detailFileOpen0"_s})
        EXPECT_TRUE(harness->find(control)->isEnabled()) << control.toStdString();
    // The gate holds the call for the list and not the file requests, so this download goes
    // through.
    screen.openFile(0);
    ASSERT_TRUE(runUntil([&] { return !screen.files().at(0).toMap().value(u"opening"_s).toBool(); }));
    EXPECT_EQ(downloads(), 1u) << "the file opens from the site while the list hangs";

    // The site answers: its fresh attempt replaces the copy and the note goes.
    gate->release();
    // The note disappears once the site itself has confirmed the attempt.
    ASSERT_TRUE(runUntil([&] { return screen.storedNote().isEmpty(); }));
    EXPECT_TRUE(screen.shown());
    // The line carries the new time, so the fresh attempt really replaced the copy and the note
    // was not merely hidden.
    EXPECT_NE(screen.attemptLine(), storedLine);
    EXPECT_FALSE(harness->find(u"detailStored"_s)->isVisible());
    harness.reset();
}

TEST_F(SubmissionFilesTest, AnAttemptServedFromTheSavedCopyStaysMarkedAsUnchecked)
{
    // Working without network requests: the read itself serves the saved copy.
    repo->setOffline(true);
    TeacherSubmissionDetailController screen(container, repo, lab, attempt, u"Студент"_s);
    // Checked right after construction, with no events handled: the copy is put on the screen by
    // the constructor.
    EXPECT_TRUE(screen.shown()) << "the saved copy first";
    // The count makes sure that the refresh has really ended; loading() alone is false from the
    // start when a copy is shown.
    ASSERT_TRUE(runUntil([&] { return !screen.loading() && screen.refreshes() == 1; }));
    drainEvents();
    ASSERT_TRUE(screen.shown()) << screen.message().toStdString();
    // The refresh succeeded, but from the same saved copy. Success alone must not remove the note;
    // that takes an answer from the site.
    EXPECT_TRUE(screen.storedNote().startsWith(TeacherSubmissionDetailController::kStored))
        << "no network read: the copy is still unchecked";
}

} // namespace
} // namespace kelmor::teacher::test
