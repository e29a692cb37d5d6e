// The saved courses page: the import dialog's lines and the deletion text; the list over
// the real saved-course store with its deletion outcomes; a cancelled picker; the logout
// dialog's way to the page and back; the page offscreen in every look.

#include "moodle_screens.h"

#include "core/async/deferred.h"
#include "core/navigation/routes.h"
#include "core/platform/qml_open_files_dialog.h"
#include "core/services/saved_courses_access.h"
#include "features/elearning/courses/saved_course_learning_state_controller.h"
#include "features/elearning/courses/saved_courses_controller.h"
#include "core/auth/auth_manager_notifier.h"
#include "features/offline_courses/interrupted_save_cleanup.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/saved_course_catalog.h"
#include "support/owner_ids.h"
#include "support/looks.h"
#include "support/scoped_time_zone.h"

using namespace kelmor;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using namespace Qt::Literals::StringLiterals;

namespace {

// The zone is fixed because the snapshot line shows local time: 18:45 UTC becomes 21:45 in Moscow.
// Sizes count 1024 * 1024 bytes to the megabyte, so 1572864 reads as 1.5. The line about missing
// files appears for 3 of 5 but not for 0 of 0, and the one about personal data follows the last
// flag.
TEST(SavedCoursesTextsTest, TheImportDialogTellsSizeSnapshotGapsAndPersonalData)
{
    const QString incomplete = u"Копия неполная. Недостающие файлы не будут скачаны автоматически."_s;
    const QString personal = u"В архиве есть оценки и статусы отправителя. Они не станут вашими оценками в Moodle."_s;
    kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    const struct {
        ArchivePreviewFacts facts;
        QStringList lines;
    } cases[] = {
        {{u"БД"_s, 5, 5, 5242880, std::nullopt, false}, {u"Материалов в архиве: 5 из 5."_s, u"Объём: 5.0 МБ."_s}},
        {{u"БД"_s, 3, 5, 1572864, u"2024-11-20T18:45:00Z"_s, true},
         {u"Материалов в архиве: 3 из 5."_s, u"Объём: 1.5 МБ."_s, u"Снимок: 20.11.2024 21:45"_s, incomplete, personal}},
        // The export writes its local time without a zone; a time that does not read stays as stored.
        {{u"БД"_s, 5, 5, 0, u"2024-03-05T09:07:41"_s, false},
         {u"Материалов в архиве: 5 из 5."_s, u"Объём: 0.0 МБ."_s, u"Снимок: 05.03.2024 09:07"_s}},
        {{u"БД"_s, 5, 5, 0, u"вчера"_s, false},
         {u"Материалов в архиве: 5 из 5."_s, u"Объём: 0.0 МБ."_s, u"Снимок: вчера"_s}},
        {{u"БД"_s, 0, 0, 0, std::nullopt, false}, {u"Материалов в архиве: 0 из 0."_s, u"Объём: 0.0 МБ."_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(archivePreviewLines(c.facts), c.lines) << c.lines.join(u'|').toStdString();
    EXPECT_EQ(savedCourseDeletionText(u"Базы данных"_s),
              u"«Базы данных» и его локальные файлы будут удалены. Архивы, сохранённые отдельно на устройство, останутся."_s);
}

TEST(SavedCourseLearningStateTest, TitlesDatesAndGradesFollowTheManifest)
{
    kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    OfflineCourseManifest manifest;
    // 06:07 UTC, shown below as 09:07 in Moscow.
    manifest.learningStateCheckedAt = DateTime::utc(2024, 3, 5, 6, 7, 0, 0, 0);
    // One entry for each way a grade is found: the formatted text wins over the raw number, the
    // raw number serves when there is no text, and with neither the grade is unknown. The first
    // name carries markup that must not reach the title, and the second entry has no name, so a
    // general title stands in.
    manifest.grades = {Json{{"itemname", "<b>Тест</b> 1"}, {"gradeformatted", "8,00"}, {"graderaw", 8}},
                       Json{{"graderaw", 7.5}}, Json{{"itemname", "Эссе"}}};
    // The reader captures this by reference, so the test can change or remove the manifest between
    // reads.
    std::optional<OfflineCourseManifest> stored = manifest;
    const auto read = [&stored](qint64) { return stored; };

    SavedCourseLearningStateController own(2101, read);
    EXPECT_EQ(own.title(), u"Сохранённые оценки"_s);
    EXPECT_EQ(own.intro(), u"Снимок оценок на момент сохранения курса."_s);
    EXPECT_EQ(own.dateLine(), u"Дата: 2024-03-05 09:07:00.000"_s);
    const QVariantList grades = own.grades();
    ASSERT_EQ(grades.size(), 3);
    EXPECT_EQ(grades[0].toMap().value(u"title"_s).toString(), u"Тест 1"_s);
    EXPECT_EQ(grades[0].toMap().value(u"subtitle"_s).toString(), u"Оценка: 8,00"_s);
    EXPECT_EQ(grades[1].toMap().value(u"title"_s).toString(), u"Оценка"_s);
    EXPECT_EQ(grades[1].toMap().value(u"subtitle"_s).toString(), u"Оценка: 7.5"_s);
    EXPECT_EQ(grades[2].toMap().value(u"subtitle"_s).toString(), u"Оценка: неизвестна"_s);

    // The last argument is microseconds, so 250 extends the fraction from .000 to .000250.
    stored->learningStateCheckedAt = DateTime::utc(2024, 3, 5, 6, 7, 0, 0, 250);
    // A negative id marks an imported course, whose grades belong to the sender; the title changes
    // accordingly.
    SavedCourseLearningStateController imported(-7, read);
    EXPECT_EQ(imported.title(), u"Данные отправителя"_s);
    EXPECT_EQ(imported.dateLine(), u"Дата: 2024-03-05 09:07:00.000250"_s) << "microseconds when not zero";

    // Removing the manifest shows in the controller after reload(), which must then answer with an
    // empty list.
    stored.reset();
    imported.reload();
    EXPECT_FALSE(imported.hasManifest());
    EXPECT_TRUE(imported.grades().isEmpty());
}

// A picker that answers what the test set and counts its requests.
class FakePicker final : public OpenFilesDialog {
public:
    // The set answer survives a request, so one picker can serve several imports in a test.
    QCoro::Task<Answer> chooseFiles(Request request) override
    {
        requests.append(request);
        Answer copy = answer; // co_return moves from what it is handed
        co_return copy;
    }
    // Success without a value is how a picker closed without a choice answers; a failure would be
    // a different result.
    Answer answer = Answer::ok(std::nullopt);
    QList<Request> requests;
};

// Runs the page over the real store, holding one course of the user's own (2101) and one imported
// (-7). Snack bar texts are collected in messages as they appear, and shown() hands them over.
// open() builds the controller with whichever dependencies a test wants to replace.
class SavedCoursesScreenTest : public kelmor::testing::MoodleScreensTest {
protected:
    void SetUp() override
    {
        MoodleScreensTest::SetUp();
        // Texts are noted at the moment they appear, since a bar may be gone again before the test
        // looks.
        QObject::connect(snackBars.get(), &SnackBars::currentChanged, [this] {
            if (snackBars->showing())
                messages.append(snackBars->text());
        });
        const SessionSnapshot session = container->read(sessionScopeProvider)->requireSnapshot();
        const auto repository = container->read(offlineCourseRepositoryProvider);
        // The days order the list: -7, saved on the 2nd, comes first as row 0, and 2101 becomes
        // row 1. The code in brackets before the name is there to be left out of the title.
        ASSERT_TRUE(repository->saveCourse(row(2101, u"(09.03.01) Базы данных"_s, 1), session));
        ASSERT_TRUE(repository->saveCourse(row(-7, u"Архивный курс"_s, 2), session));
    }
    void TearDown() override
    {
        // The window goes first because its page uses the controller, then the controller because
        // it uses the container that the base class takes down.
        harness.reset();
        page.reset();
        MoodleScreensTest::TearDown();
    }
    // Static, so that lambdas which capture nothing can build rows too. The day decides the place
    // in the list, where newer rows come first.
    static OfflineCourse row(qint64 courseId, const QString &name, int day)
    {
        OfflineCourse r;
        r.courseId = courseId;
        r.fullname = name;
        r.shortname = name;
        r.summary = QString();
        r.downloadedAt = DateTime::local(2024, 10, day);
        return r;
    }
    SavedCoursesController &open(SavedCoursesController::Dependencies deps, bool startImport = false)
    {
        // The previous controller is destroyed here, so a reference from an earlier open() must
        // not be used after this call.
        page.reset(state::cppOwned(new SavedCoursesController(*container, startImport, std::move(deps))));
        return *page;
    }
    QStringList shown()
    {
        // Pending events run first, so that a message still on its way is counted.
        kelmor::testing::drainEvents();
        // Dismissing one bar lets a waiting one appear and be noted, hence the loop.
        while (snackBars->showing())
            snackBars->dismiss();
        // The list is emptied as it is handed over, so each call reports just what came since the
        // last one.
        return std::exchange(messages, {});
    }

    std::unique_ptr<SavedCoursesController> page;
    QStringList messages;
};

TEST_F(SavedCoursesScreenTest, RowsFollowTheStoreAndADeletionSaysOnlyWhatWentWrong)
{
    SavedCoursesController &c = open(SavedCoursesController::sessionDependencies(*container));
    // The courses are loaded in the background; the rows can be read once the status says there is
    // a list.
    ASSERT_TRUE(runUntil([&] { return c.status() == u"list"_s; }));
    const QVariantList rows = c.courses();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value(u"title"_s).toString(), u"Архивный курс"_s) << "newest download first";
    EXPECT_EQ(rows[0].toMap().value(u"subtitle"_s).toString(), u"Импортирован · локальная копия"_s);
    EXPECT_EQ(rows[1].toMap().value(u"title"_s).toString(), u"Базы данных"_s);
    EXPECT_EQ(rows[1].toMap().value(u"subtitle"_s).toString(), u"Сохранён на устройстве"_s);

    QList<QVariantMap> dialogs;
    // Stands in for the dialogs: the values each one would show are kept, and the test answers
    // through the controller.
    QObject::connect(&c, &SavedCoursesController::opened, [&](const QString &, const QVariantMap &v) { dialogs << v; });

    // A course another operation holds: its own message, the row stays.
    const OwnerId owner = container->read(sessionScopeProvider)->requireSnapshot().owner();
    // Takes the lock for this owner and course as another running operation would. It must be
    // released again before the deletion that is meant to succeed.
    ASSERT_TRUE(OfflineCourseOperationLock::acquire(kelmor::testing::ownerOf(owner), 2101));
    // askDelete() takes a row number while deleteCourse() takes a course id; row 1 is course 2101.
    c.askDelete(1);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].value(u"title"_s).toString(), u"Удалить сохранённый курс?"_s);
    (void)runTask(c.deleteCourse(2101));
    EXPECT_EQ(shown(), QStringList{QString::fromUtf16(offline_course_busy_messages::deletion)});
    // The refused deletion must leave both rows in the store.
    EXPECT_EQ(c.courses().size(), 2);
    OfflineCourseOperationLock::release(kelmor::testing::ownerOf(owner), 2101);

    // Deleted: the row goes without a word.
    c.askDelete(1);
    // No course is passed: the one last asked about, row 1, is deleted, which leaves the imported
    // copy alone in the list.
    c.confirmDelete();
    ASSERT_TRUE(runUntil([&] { return c.courses().size() == 1; }));
    EXPECT_TRUE(shown().isEmpty());

    // A failure of the device: the general text, never the failure's own.
    SavedCoursesController::Dependencies failing;
    // The error carries a system text and a path, and neither may show up in the message below.
    // The store is not touched, so course -7 is still there for the last step.
    failing.deleteCourse = [](qint64) -> QCoro::Task<Result<Unit, OfflineCourseFailure>> {
        co_return Result<Unit, OfflineCourseFailure>::fail(
            storage::StoreError::fileSystem(u"Directory not empty"_s, u"/data/moodle_courses_v2/1/courses/7"_s));
    };
    SavedCoursesController &d = open(failing);
    (void)runTask(d.deleteCourse(-7));
    EXPECT_EQ(shown(), QStringList{u"Не удалось удалить сохранённый курс."_s});

    // The last one gone: the empty page.
    SavedCoursesController &e = open(SavedCoursesController::sessionDependencies(*container));
    (void)runTask(e.deleteCourse(-7));
    // The list empties after the store reports the deletion, so the status is waited for.
    ASSERT_TRUE(runUntil([&] { return e.status() == u"empty"_s; }));
}

TEST_F(SavedCoursesScreenTest, ASignInClearsWhatAKilledSaveLeft)
{
    // 2101 is saved whole, beside the part file of a manifest write a kill cut short; the
    // imported copy lost its manifest before it was written.
    const SessionSnapshot session = container->read(sessionScopeProvider)->requireSnapshot();
    // Only 2101 gets a manifest. Course -7 stays as a bare row from SetUp(), which is the state a
    // save cut short leaves behind.
    OfflineCourseManifest saved;
    saved.courseId = 2101;
    saved.fullname = u"(09.03.01) Базы данных"_s;
    ASSERT_TRUE(OfflineCourseManifestStore::write(session.owner(), session.generation(), saved, []() {}));
    // The unfinished write lies beside the real manifest under the same name with ".part" added.
    const QString part = OfflineCourseManifestStore::fileFor(2101, session.generation(), session.owner()).value()
                         + u".part"_s;
    {
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Cut off in the middle of the JSON, so it could not be read as a manifest.
        file.write("{\"courseId\":");
    }
    // Built before the sign-in is announced, because it acts on that announcement.
    InterruptedSaveCleanup cleanup(*container);
    SavedCoursesController &c = open(SavedCoursesController::sessionDependencies(*container));
    // Both rows are there before the sign-in, so the later drop to one comes from the cleanup.
    ASSERT_TRUE(runUntil([&] { return c.courses().size() == 2; }));

    // The sign-in is played by hand as a step from loading to authenticated, with the id of the
    // owner whose files were just written. No real login takes place.
    AuthState before;
    before.status = AuthStatus::loading;
    AuthState signedIn;
    signedIn.status = AuthStatus::authenticated;
    signedIn.studentId = session.owner().value();
    Q_EMIT container->read(authManagerNotifierProvider)->published(before, signedIn);
    EXPECT_EQ(cleanup.started(), 1);
    // The row and the part file go in background work, so both are waited for together.
    ASSERT_TRUE(runUntil([&] { return c.courses().size() == 1 && !QFileInfo::exists(part); }));
    EXPECT_EQ(c.courses()[0].toMap().value(u"title"_s).toString(), u"Базы данных"_s);
    // The complete manifest next to the removed part file must still be readable.
    EXPECT_TRUE(OfflineCourseManifestStore::read(2101, session.generation(), session.owner()).value().has_value());
    // Lets background tasks finish while the cleanup object and the container still exist.
    kelmor::testing::awaitDetachedTasks();
}

TEST_F(SavedCoursesScreenTest, ACancelledPickerEndsTheImportQuietly)
{
    auto picker = std::make_shared<FakePicker>();
    SavedCoursesController::Dependencies deps;
    // Nothing but the picker is set, so the import has to end before it needs to read or store an
    // archive.
    deps.picker = picker;
    SavedCoursesController &c = open(deps);
    (void)runTask(c.importArchive());
    ASSERT_EQ(picker->requests.size(), 1);
    // The request must ask for one file, and for zip archives alone.
    EXPECT_FALSE(picker->requests[0].several);
    EXPECT_EQ(picker->requests[0].extensions, QStringList{u"zip"_s});
    EXPECT_FALSE(c.importing());
    EXPECT_TRUE(shown().isEmpty());
}

TEST_F(SavedCoursesScreenTest, AConfirmedImportOpensTheNewCopyAndARefusalOrANoImportsNothing)
{
    auto picker = std::make_shared<FakePicker>();
    picker->answer = OpenFilesDialog::Answer::ok(QList<PickedFile>{PickedFile{u"/tmp/course.zip"_s, u"course.zip"_s, 10}});
    // Five files are announced and none is present, so the dialog has to say 0 of 5 and that the
    // copy is incomplete.
    CourseArchiveReading reading;
    reading.totalFiles = 5;
    reading.unpackedBytes = 5242880;
    // Read by reference on every inspection, so setting it later turns the same dependencies into
    // ones that refuse.
    std::optional<OfflineCourseFailure> refusal;
    QStringList imported;
    QList<qint64> opened;
    SavedCoursesController::Dependencies deps;
    deps.picker = picker;
    deps.inspect = [&](QString) -> QCoro::Task<CourseArchivePreviewResult> {
        if (refusal)
            co_return CourseArchivePreviewResult::fail(*refusal);
        co_return CourseArchivePreviewResult::ok(CourseArchivePreview(reading));
    };
    deps.importArchive = [&](QString file, CourseArchivePreview) -> QCoro::Task<OfflineCourseImportResult> {
        imported.append(file);
        co_return OfflineCourseImportResult::ok(row(-9, u"Импортированный курс"_s, 3));
    };
    // Records the course instead of opening a page, and returns at once so that the import can
    // finish.
    deps.openCourse = [&](Course course) -> QCoro::Task<> {
        opened.append(course.id);
        co_return;
    };
    // Handed over as a copy, because the same dependencies serve the two refused imports below.
    SavedCoursesController &c = open(deps);
    QList<QVariantMap> dialogs;
    QObject::connect(&c, &SavedCoursesController::opened, [&](const QString &, const QVariantMap &v) { dialogs << v; });

    // Not awaited here: the import runs up to the dialog and stays suspended until answerImport().
    // Waiting for its end at this point would hang the test.
    QCoro::Task<> importing = c.importArchive();
    ASSERT_TRUE(runUntil([&] { return dialogs.size() == 1; }));
    EXPECT_TRUE(c.importing());
    EXPECT_EQ(dialogs[0].value(u"lines"_s).toStringList(),
              (QStringList{u"Материалов в архиве: 0 из 5."_s, u"Объём: 5.0 МБ."_s,
                           u"Копия неполная. Недостающие файлы не будут скачаны автоматически."_s}));
    c.answerImport(true);
    (void)runTask(std::move(importing));
    // The confirmed import gets the very path that the picker returned.
    EXPECT_EQ(imported, QStringList{u"/tmp/course.zip"_s});
    EXPECT_EQ(opened, QList<qint64>{-9}) << "the imported copy is opened";
    EXPECT_FALSE(c.importing());
    EXPECT_TRUE(shown().isEmpty());

    // A refusal of the reader: its own message, no dialog.
    const QString broken = QString::fromUtf16(course_archive_messages::noEndRecord);
    refusal = OfflineCourseStorageException{broken};
    SavedCoursesController &d = open(deps);
    (void)runTask(d.importArchive());
    EXPECT_EQ(shown(), QStringList{broken});
    // A storage failure, unlike the reader's refusal above, is not shown in its own words; the
    // general text replaces it.
    refusal = storage::StoreError{};
    SavedCoursesController &e = open(deps);
    (void)runTask(e.importArchive());
    EXPECT_EQ(shown(), QStringList{u"Не удалось импортировать архив курса."_s});
    // Still the one confirmed import: a refused archive must not reach the import step.
    EXPECT_EQ(imported.size(), 1);
    EXPECT_FALSE(e.importing());
}

// The texts under `root` (dialogs included: they stand on the window's overlay) that hold
// `words` and draw markup in them as styling rather than as the characters it is.
QStringList styledTexts(QQuickItem *root, const QString &words)
{
    QStringList styled;
    // Searches at any depth, so texts inside delegates and dialogs are found as well.
    const QList<QQuickItem *> items = root->findChildren<QQuickItem *>();
    for (QQuickItem *item : items) {
        // Text items are found by class name because their C++ type is private to Qt Quick. Hidden
        // ones draw nothing and are skipped.
        if (!item->inherits("QQuickText") || !item->isVisible())
            continue;
        const QString text = item->property("text").toString();
        // Anything but plain text counts, including the automatic format that is QML's default,
        // since that one turns into styled text when the content looks like markup.
        if (text.contains(words) && item->property("textFormat").toInt() != Qt::PlainText)
            styled.append(item->objectName() + u": "_s + text);
    }
    return styled;
}

// Names that came in an archive from someone else are shown as written: a sender's markup
// in the course name or in a snapshot time that does not read is never drawn as styling.
TEST_F(SavedCoursesScreenTest, NamesFromAnArchiveAreShownAsTheyWereWritten)
{
    // Holds tags and an entity: drawn as styling, the tags would vanish and "&amp;" would turn
    // into "&".
    const QString name = u"<b>Чужой</b> курс &amp; <font color=\"red\">ссылка</font>"_s;
    // Not a readable time, so the dialog shows it as stored, markup included.
    const QString taken = u"<i>вчера</i>"_s;
    const SessionSnapshot session = container->read(sessionScopeProvider)->requireSnapshot();
    // Day 3 is newer than both rows of SetUp(), which puts this course in row 0.
    ASSERT_TRUE(container->read(offlineCourseRepositoryProvider)->saveCourse(row(-8, name, 3), session));
    auto picker = std::make_shared<FakePicker>();
    picker->answer = OpenFilesDialog::Answer::ok(QList<PickedFile>{PickedFile{u"/tmp/course.zip"_s, u"course.zip"_s, 10}});
    // The real dependencies stay in place for the list and the deletion question; just the picker
    // and the reading of the archive are replaced.
    SavedCoursesController::Dependencies deps = SavedCoursesController::sessionDependencies(*container);
    deps.picker = picker;
    deps.inspect = [&](QString) -> QCoro::Task<CourseArchivePreviewResult> {
        CourseArchiveReading reading;
        // The name and the time come from the payload, as they would from an archive written by
        // someone else.
        reading.payload = Json{{"course", {{"fullname", name.toStdString()}}}, {"exportedAt", taken.toStdString()}};
        co_return CourseArchivePreviewResult::ok(CourseArchivePreview(reading));
    };
    SavedCoursesController &c = open(deps);
    QQuickItem *root = showPage(u"SavedCoursesScreen.qml"_s, &c, kLooks[0]);
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(settle([&] { return text(u"savedCourseTitle0"_s) == name; })) << "the newest row is the archive's";
    // Searched from the window's content item, so that the same call covers the dialogs opened
    // below.
    EXPECT_EQ(styledTexts(harness->window().contentItem(), u"Чужой"_s), QStringList());

    c.askDelete(0);
    ASSERT_TRUE(settle([&] { return shows(u"deleteText"_s); }));
    EXPECT_TRUE(text(u"deleteText"_s).startsWith(u"«"_s + name + u"»"_s));
    EXPECT_EQ(styledTexts(harness->window().contentItem(), u"Чужой"_s), QStringList());
    key(Qt::Key_Escape);
    ASSERT_TRUE(settle([&] { return !shows(u"deleteText"_s); }));

    // Left suspended at its dialog while the texts are checked; answerImport() below lets it go
    // on.
    QCoro::Task<> importing = c.importArchive();
    ASSERT_TRUE(settle([&] { return shows(u"importFullname"_s); }));
    EXPECT_EQ(text(u"importFullname"_s), name);
    EXPECT_EQ(styledTexts(harness->window().contentItem(), u"Чужой"_s), QStringList());
    EXPECT_EQ(styledTexts(harness->window().contentItem(), u"вчера"_s), QStringList());
    // A no ends the import, so the suspended task is finished before the locals it uses go out of
    // scope.
    c.answerImport(false);
    (void)runTask(std::move(importing));
}

TEST_F(SavedCoursesScreenTest, TheLogoutDialogsWayOpensThePageAndReturnsWithItInEveryLook)
{
    installSavedCoursesAccess(*container, [](state::ProviderContainer &c, bool startImport) {
        return SavedCoursesController::open(c, startImport);
    });
    // An instance read before the installation would still be the earlier one, so the next read
    // has to build it anew.
    container->invalidate(savedCoursesAccessProvider);
    showApp();
    // The task lasts as long as the visit: it is kept here and finishes after the page is popped.
    QCoro::Task<> visiting = container->read(savedCoursesAccessProvider)->openSavedCourses(false);
    ASSERT_TRUE(settle([&] { return navigator->currentRoute() == routes::savedCourses; }));
    // The second row is the sign that the store has been read; the page itself opens before that.
    ASSERT_TRUE(settle([&] { return shows(u"savedCourse1"_s); }));
    EXPECT_TRUE(shows(u"deleteSavedCourse0"_s));
    EXPECT_TRUE(shows(u"importButton"_s));

    // Tab reaches the list and the buttons; Delete asks, Escape closes the dialog.
    QQuickItem *list = item(u"savedCourseList"_s);
    ASSERT_NE(list, nullptr);
    // Focus is given as if by Tab, so the keys that follow go to the list.
    list->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Delete);
    ASSERT_TRUE(settle([&] { return shows(u"deleteText"_s); }));
    // Delete asks about the current row, which is the first one and so the newest course.
    EXPECT_TRUE(text(u"deleteText"_s).startsWith(u"«Архивный курс»"_s));
    key(Qt::Key_Escape);
    ASSERT_TRUE(settle([&] { return !shows(u"deleteText"_s); }));
    EXPECT_EQ(top<SavedCoursesController>()->courses().size(), 2) << "nothing deleted";

    // Leaving the page is what completes the visiting task; without it the wait below would not
    // end.
    navigator->pop();
    (void)runTask(std::move(visiting));
    EXPECT_NE(navigator->currentRoute(), routes::savedCourses);
    // The application window is closed first, as each look below builds a window of its own.
    harness.reset();

    for (const kelmor::testing::Look &look : kLooks) {
        auto *shownPage = state::cppOwned(
            new SavedCoursesController(*container, false, SavedCoursesController::sessionDependencies(*container)));
        // Owns the controller for one pass. The harness is reset at the end of the pass, before
        // this owner goes, so the page does not outlive its controller.
        std::unique_ptr<SavedCoursesController> owner(shownPage);
        showPage(u"SavedCoursesScreen.qml"_s, shownPage, look);
        harness->reduceMotion();
        keepScreenshot(harness->grabPainted(), u"saved-courses"_s, look);
        harness.reset();
    }
}

// The course an import opens, after Qt Quick's file dialog and the import dialog, holds the
// keyboard at once: Escape goes back to the list with no Tab first, and the keyboard goes
// back to the page.
TEST_F(SavedCoursesScreenTest, TheImportedCourseHoldsTheKeyboardAfterTheDialogs)
{
    // The file dialog needs a file that exists. Its ten bytes are no archive, which does not
    // matter because the inspection is replaced below.
    ASSERT_TRUE(dir.writeFile(u"course.zip"_s, QByteArray(10, 'z')));
    showApp();
    QQuickWindow &window = harness->window();
    SavedCoursesController::Dependencies deps = SavedCoursesController::sessionDependencies(*container);
    // The real QML dialog instead of the fake picker, since the test is about where the keyboard
    // focus goes after real dialogs close.
    deps.picker = std::make_shared<QmlOpenFilesDialog>(&harness->engine(), &window);
    deps.inspect = [](QString) -> QCoro::Task<CourseArchivePreviewResult> {
        CourseArchiveReading reading;
        reading.totalFiles = 1;
        co_return CourseArchivePreviewResult::ok(CourseArchivePreview(reading));
    };
    deps.importArchive = [](QString, CourseArchivePreview) -> QCoro::Task<OfflineCourseImportResult> {
        // Returns the course that SetUp() has already stored, so there is a saved copy for the
        // course page to open.
        co_return OfflineCourseImportResult::ok(row(-7, u"Архивный курс"_s, 2));
    };
    auto *shownPage = state::cppOwned(new SavedCoursesController(*container, false, std::move(deps)));
    // Pushed with the test's own controller, so that the replaced dependencies are the ones in
    // use. openCourse is left as the session provides it and really navigates.
    ASSERT_TRUE(navigator->push(routes::savedCourses, {{u"controller"_s, QVariant::fromValue<QObject *>(shownPage)}},
                                shownPage));
    ASSERT_TRUE(settle([&] { return shows(u"savedCourse1"_s); }));
    // Reached by Tab rather than focused directly, because the focus ring this gives the button is
    // checked again at the end.
    ASSERT_NE(tabTo(topPage(), u"importButton"_s), nullptr);
    key(Qt::Key_Return);

    QObject *files = nullptr;
    ASSERT_TRUE(settle([&] {
        // The dialog's type is private to Qt, so it is recognised by class name and by its opened
        // property among everything below the window.
        for (QObject *candidate : window.findChildren<QObject *>())
            if (candidate->inherits("QQuickFileDialogImpl") && candidate->property("opened").toBool())
                files = candidate;
        return files != nullptr;
    }));
    // The choice is set and accepted on the dialog object, which spares the test from clicking
    // through a folder view.
    files->setProperty("selectedFile", QUrl::fromLocalFile(dir.filePath(u"course.zip"_s)));
    QMetaObject::invokeMethod(files, "accept");
    // The dialog starts with the focus on Cancel, so Enter alone would not import; one Tab leads
    // to the confirm button.
    ASSERT_TRUE(settle([&] { return shows(u"importConfirm"_s) && item(u"importCancel"_s)->hasActiveFocus(); }));
    key(Qt::Key_Tab);
    ASSERT_TRUE(item(u"importConfirm"_s)->hasActiveFocus());
    key(Qt::Key_Return);
    // The route can change while the dialog is still closing, so both are waited for.
    ASSERT_TRUE(settle([&] { return navigator->currentRoute() == routes::courseDetail && !shows(u"importConfirm"_s); }));
    // Lets late focus changes from the closing dialog happen before the focus is checked.
    kelmor::testing::drainEvents();
    (void)harness->grab();

    EXPECT_TRUE(topPageHoldsTheKeyboard());
    // Sent with no Tab before it, so it works only if the course page already holds the keyboard.
    key(Qt::Key_Escape);
    ASSERT_TRUE(settle([&] { return navigator->currentRoute() == routes::savedCourses; }));
    // The import may still be winding up when the route has changed back; its end is waited for
    // before the focus is checked.
    ASSERT_TRUE(settle([&] { return !shownPage->importing(); }));
    kelmor::testing::drainEvents();
    (void)harness->grab();
    QQuickItem *importButton = item(u"importButton"_s);
    EXPECT_TRUE(importButton->hasActiveFocus()) << "back on the button, not with " << window.activeFocusItem();
    // Focus alone is not enough: visualFocus is true when the focus came by keyboard, which is
    // when the ring is drawn.
    EXPECT_TRUE(importButton->property("visualFocus").toBool()) << "with the ring it showed";
    navigator->pop();
}

TEST_F(SavedCoursesScreenTest, TheSavedGradesPageGoesByKeyboardInEveryLook)
{
    OfflineCourseManifest manifest;
    manifest.learningStateCheckedAt = DateTime::utc(2024, 3, 5, 6, 7, 0, 0, 0);
    // Two rows are needed for Down to have somewhere to go, and the long second name makes a row
    // wrap in the pictures.
    manifest.grades = {Json{{"itemname", "Лабораторная работа 1"}, {"gradeformatted", "8,00"}},
                       Json{{"itemname", "Итоговый тест по курсу с очень длинным названием, которое переносится"},
                            {"gradeformatted", "9,50"}}};
    for (const kelmor::testing::Look &look : kLooks) {
        // Built anew for each look, with a copy of the same manifest on every read. It lives on
        // the stack, so the harness is reset before the pass ends.
        SavedCourseLearningStateController grades(2101, [&manifest](qint64) { return std::optional(manifest); });
        QQuickItem *root = showPage(u"SavedCourseLearningStateScreen.qml"_s, &grades, look);
        ASSERT_NE(root, nullptr);
        harness->reduceMotion();
        // The back pill and the list of grades take the keyboard; Down moves along the rows.
        EXPECT_TRUE(unreachableByTab(root).isEmpty()) << unreachableByTab(root).join(u", "_s).toStdString();
        QQuickItem *list = item(u"savedGradeList"_s);
        ASSERT_NE(list, nullptr);
        list->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Down);
        // The list starts at row 0, so one press of Down makes row 1 current.
        EXPECT_EQ(list->property("currentIndex").toInt(), 1);
        keepScreenshot(harness->grab(), u"saved-grades"_s, look);
        harness.reset();
    }
}

} // namespace
