// Handing a course archive to the user: the save dialog (a fake here, the QML one
// offscreen), then a copy beside the target moved over it, in real folders.

#include "core/platform/file_share_service.h"
#include "core/platform/qml_save_path_dialog.h"
#include "core/platform/save_path_dialog.h"
#include "core/storage/app_storage_paths.h"

#include "support/fake_save_path_dialog.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/looks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>

#include <functional>
#include <optional>
#include <vector>

using namespace kelmor;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TempAppDir;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::FakeSavePathDialog;
using DialogAnswer = FakeSavePathDialog::Answer;

const QByteArray kArchive = QByteArray("PK\x03\x04 course archive ", 22).repeated(64);
// Differs from the archive's bytes, so a read tells whether a target was replaced or left alone.
const QByteArray kOlder = "an older copy the user keeps";

// How the copy into the temporary folder goes.
enum class Copy { real, comesOutShort, failsHalfway };

// Counts its copies in `*copies`.
std::function<bool(const QString &, const QString &)> copier(Copy copy, std::shared_ptr<int> copies)
{
    // The counter is captured as a shared pointer, so the test can still read it after the service
    // holding this function is gone.
    return [copy, copies](const QString &from, const QString &to) {
        // Counted before the outcome is known, so a copy that fails halfway still counts as one
        // attempt.
        ++*copies;
        if (copy == Copy::real)
            return QFile::copy(from, to);
        QFile source(from);
        QFile target(to);
        if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly))
            return false;
        // Half of the source reaches the target in both faulty modes, so a partial file is left
        // behind for the service to clear away.
        target.write(source.read(source.size() / 2));
        // A short copy reports success, so the service can notice it only by checking the result
        // itself; the other faulty mode reports failure. The two lead to different messages in the
        // save test.
        return copy == Copy::comesOutShort;
    };
}

// The application's roots and a user's folder, in one temporary directory:
//   data/moodle_courses_v2/48213/inside.zip, data/moodle_metadata_v1/48213,
//   support/course_exports/48213/course.zip (the archive), home/kept.zip, home/own.zip,
//   home/links/inside.zip (a link to the saved course's file), home/links/exports (a link
//   to the exports folder).
class Folders {
public:
    // Builds a fresh tree for a case and points the application's directory roots into it. Those
    // roots are global state, so two of these objects must not be alive at once: the first one
    // destroyed would clear the roots under the other.
    Folders()
    {
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(u"data"_s), dir.filePath(u"support"_s),
                                               dir.filePath(u"tmp"_s)});
        // The folders come first because a link cannot be created in a folder that is missing, and
        // home/links receives no ordinary file that might bring it into being.
        for (const QString &folder : {u"data/moodle_courses_v2/48213"_s, u"data/moodle_metadata_v1/48213"_s,
                                      u"support/course_exports/48213"_s, u"home/links"_s})
            EXPECT_TRUE(QDir().mkpath(dir.filePath(folder)));
        EXPECT_TRUE(dir.writeFile(u"support/course_exports/48213/course.zip"_s, kArchive));
        EXPECT_TRUE(dir.writeFile(u"home/own.zip"_s, kArchive));
        EXPECT_TRUE(dir.writeFile(u"home/kept.zip"_s, kOlder));
        EXPECT_TRUE(dir.writeFile(u"data/moodle_courses_v2/48213/inside.zip"_s, kOlder));
        // Both links have a path in the user's folder but lead into application storage. They
        // catch a check that compares path text without resolving links.
        EXPECT_TRUE(QFile::link(dir.filePath(u"data/moodle_courses_v2/48213/inside.zip"_s),
                                dir.filePath(u"home/links/inside.zip"_s)));
        EXPECT_TRUE(QFile::link(dir.filePath(u"support/course_exports"_s), dir.filePath(u"home/links/exports"_s)));
    }
    // The body runs before the member directory is destroyed, so the roots are reset while the
    // folders they name still exist.
    ~Folders() { setAppDirectoryRoots(std::nullopt); }

    QString path(const QString &relative) const { return dir.filePath(relative); }
    QByteArray read(const QString &relative) const { return dir.readFile(relative); }
    QString archive() const { return path(u"support/course_exports/48213/course.zip"_s); }

    // What lies in the user's folder and beside the archive, hidden entries included.
    QStringList userFiles() const
    {
        // The listing is not recursive: home/links appears as one entry, and what lies inside it
        // is not compared. Hidden and system entries are included so that a leftover temporary
        // folder shows up even under a dotted name.
        QStringList files;
        for (const QString &folder : {u"home"_s, u"support/course_exports/48213"_s}) {
            const QDir listed(dir.filePath(folder));
            for (const QString &name : listed.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                files << folder + u'/' + name;
        }
        // Two folder listings are joined here, so one sort over the whole gives an order that
        // expected lists can be compared with.
        files.sort();
        return files;
    }

private:
    TempAppDir dir;
};

// The caller keeps its own pointer to the dialog and, where it needs it, to the counter, because
// the service built here is usually a temporary and the requests are read after it has gone.
// Without a counter argument the count goes to one nobody reads.
FileShareService serviceOver(std::shared_ptr<FakeSavePathDialog> dialog, Copy copy = Copy::real,
                             std::shared_ptr<int> copies = std::make_shared<int>())
{
    return FileShareService({std::move(dialog), copier(copy, std::move(copies))});
}

// Written in sorted order, since one test compares it with userFiles() directly. Tests that append
// an entry must sort their copy again.
const QStringList kUntouched{u"home/kept.zip"_s, u"home/links"_s, u"home/own.zip"_s,
                             u"support/course_exports/48213/course.zip"_s};

// saveFile has three outcomes: true when the archive was written, false when the user cancelled,
// and an error with a message for the user. Each case gets a new folder tree, so an overwritten
// file in one case cannot affect the next, and the checks after the call look for damage as well
// as for the result.
TEST(FileShareTest, SaveFileCopiesWholeOrRefusesWithItsMessage)
{
    const QString inside = QString::fromUtf16(file_share_messages::insideAppStorage);
    const QString cannotSave = QString::fromUtf16(file_share_messages::cannotSave);
    const struct {
        const char *name;
        // Also decides the expected value: an empty path expects success with false, a path
        // without an error expects true.
        QString chosen; // relative to the temporary directory; empty: the dialog is cancelled
        Copy copy;
        // No value means the call must succeed, whether by saving or by cancelling.
        std::optional<QString> error;
        // The file at the chosen path afterwards, when the case leaves one there.
        std::optional<QByteArray> chosenHolds;
    } cases[] = {
        {"a new file", u"home/saved.zip"_s, Copy::real, std::nullopt, kArchive},
        {"over a kept file", u"home/kept.zip"_s, Copy::real, std::nullopt, kArchive},
        {"cancelled", {}, Copy::real, std::nullopt, std::nullopt},
        {"beside the archive", u"support/course_exports/48213/copy.zip"_s, Copy::real, inside, std::nullopt},
        {"the exports folder's own path", u"support/course_exports"_s, Copy::real, inside, std::nullopt},
        {"into saved courses", u"data/moodle_courses_v2/48213/x.zip"_s, Copy::real, inside, std::nullopt},
        {"into Moodle metadata", u"data/moodle_metadata_v1/48213/x.zip"_s, Copy::real, inside, std::nullopt},
        {"a link to a saved course's file", u"home/links/inside.zip"_s, Copy::real, inside, kOlder},
        {"through a linked folder", u"home/links/exports/48213/x.zip"_s, Copy::real, inside, std::nullopt},
        {"the archive itself, outside", u"home/own.zip"_s, Copy::real,
         QString::fromUtf16(file_share_messages::sameFile), kArchive},
        {"a folder that does not exist", u"home/gone/x.zip"_s, Copy::real, cannotSave, std::nullopt},
        {"a copy that comes out short", u"home/kept.zip"_s, Copy::comesOutShort,
         QString::fromUtf16(file_share_messages::incomplete), kOlder},
        {"a copy that fails", u"home/kept.zip"_s, Copy::failsHalfway, cannotSave, kOlder},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Folders folders;
        // The case about the archive itself needs a source outside application storage. A target
        // in the exports folder is refused with the storage message, so the usual archive could
        // not show the same-file message.
        const QString source = c.chosen == u"home/own.zip" ? folders.path(c.chosen) : folders.archive();
        auto dialog = std::make_shared<FakeSavePathDialog>();
        // With no answer set, the fake's default stands, which these tests rely on as a cancelled
        // dialog.
        if (!c.chosen.isEmpty())
            dialog->answer = DialogAnswer::ok(folders.path(c.chosen));

        // The temporary service lives until the end of this full expression, so it outlasts the
        // task that runTask drives to its end.
        const Result<bool, FileShareException> saved = runTask(serviceOver(dialog, c.copy).saveFile(source));

        if (c.error) {
            ASSERT_TRUE(saved.isError());
            EXPECT_EQ(saved.error().message, *c.error);
        } else {
            ASSERT_TRUE(saved.isOk()) << saved.error().message.toStdString();
            // Cancelling is not an error; it is told apart from a finished save by false in the
            // value.
            EXPECT_EQ(saved.value(), !c.chosen.isEmpty());
        }
        if (c.chosenHolds) {
            // Read through the chosen path, so the link case follows the link and proves that the
            // saved course's file still has its older bytes. In the two faulty copy cases it
            // proves that the kept file was not touched before the copy was whole.
            EXPECT_EQ(folders.read(c.chosen), *c.chosenHolds);
        } else if (!c.chosen.isEmpty()) {
            // Tests for a file, not for existence, because one case chooses the exports folder
            // itself, which rightly remains as a folder.
            EXPECT_FALSE(QFileInfo(folders.path(c.chosen)).isFile());
        }
        QStringList expected = kUntouched;
        // One case alone adds an entry. Saving over kept.zip changes its content but not the
        // listing, and refused or cancelled cases leave the listing as it was.
        if (c.chosen == u"home/saved.zip")
            expected = QStringList(kUntouched) << c.chosen;
        expected.sort();
        EXPECT_EQ(folders.userFiles(), expected) << "no temporary folder, no partial copy";
        EXPECT_EQ(folders.read(u"support/course_exports/48213/course.zip"_s), kArchive);
        // One request even in the refused cases: the target can be judged only after the dialog
        // has answered. The assertion must stop the test here, as the lines below index the first
        // request.
        ASSERT_EQ(dialog->requests.size(), 1u);
        EXPECT_EQ(dialog->requests[0].title, u"Сохранить архив курса"_s);
        // Taken from the source, so the proposal is own.zip in the case where that file is the
        // source and course.zip otherwise.
        EXPECT_EQ(dialog->requests[0].proposedFileName, QFileInfo(source).fileName());
        EXPECT_EQ(dialog->requests[0].extension, u"zip"_s);
    }
}

// Sharing differs from saving when the user picks the source itself: saving refuses, while sharing
// succeeds without copying, since the file is already where it was asked for. The counter is what
// tells this apart from a copy onto itself, as the bytes would look right either way.
TEST(FileShareTest, ShareFileCopiesOverAnythingButTheFileItself)
{
    const QString cannotSave = QString::fromUtf16(file_share_messages::cannotSave);
    const struct {
        const char *name;
        QString chosen;
        Copy copy;
        std::optional<QString> error;
        std::optional<QByteArray> chosenHolds;
        // Calls of the copy function, finished or not: 1 for the copy that fails halfway, 0 for a
        // missing folder, which has to be found out before copying starts.
        int copies;
    } cases[] = {
        {"a new file", u"home/shared.zip"_s, Copy::real, std::nullopt, kArchive, 1},
        {"over a kept file", u"home/kept.zip"_s, Copy::real, std::nullopt, kArchive, 1},
        {"cancelled", {}, Copy::real, std::nullopt, std::nullopt, 0},
        {"the file itself", u"support/course_exports/48213/course.zip"_s, Copy::real, std::nullopt, kArchive, 0},
        {"the file itself through a linked folder", u"home/links/exports/48213/course.zip"_s, Copy::real,
         std::nullopt, kArchive, 0},
        {"a copy that fails halfway", u"home/kept.zip"_s, Copy::failsHalfway, cannotSave, kOlder, 1},
        {"a folder that does not exist", u"home/gone/x.zip"_s, Copy::real, cannotSave, std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Folders folders;
        auto dialog = std::make_shared<FakeSavePathDialog>();
        if (!c.chosen.isEmpty())
            dialog->answer = DialogAnswer::ok(folders.path(c.chosen));

        // Made per case, so counts don't add up across the table.
        auto copies = std::make_shared<int>(0);
        const Result<Unit, FileShareException> shared = runTask(serviceOver(dialog, c.copy, copies).shareFile(
            folders.archive(), {u"Курс"_s, u"Архив курса"_s, u"application/zip"_s}));
        EXPECT_EQ(*copies, c.copies) << "a file is never copied onto itself";

        if (c.error) {
            ASSERT_TRUE(shared.isError());
            EXPECT_EQ(shared.error().message, *c.error);
        } else {
            EXPECT_TRUE(shared.isOk()) << shared.error().message.toStdString();
        }
        if (c.chosenHolds) {
            // For the linked path this reads the archive through home/links/exports, showing that
            // the file was recognised despite its different spelling and still holds its bytes.
            EXPECT_EQ(folders.read(c.chosen), *c.chosenHolds);
        }
        QStringList expected = kUntouched;
        if (c.chosen == u"home/shared.zip")
            expected = QStringList(kUntouched) << c.chosen;
        expected.sort();
        EXPECT_EQ(folders.userFiles(), expected) << "no temporary folder, no partial copy";
        EXPECT_EQ(folders.read(u"support/course_exports/48213/course.zip"_s), kArchive);
        EXPECT_EQ(dialog->requests.size(), 1u);
    }
}

// The caller's title wins and the course archive title is the fallback. The extension comes from
// the file's name without its dot: a name ending in "Справка.pdf" gives "pdf", and a name with no
// dot gives an empty extension.
TEST(FileShareTest, ADocumentIsOfferedUnderTheCallersTitleWithItsOwnExtension)
{
    // One tree serves all the cases, because the dialogs here keep their default answer and
    // nothing is written by the service.
    const Folders folders;
    const struct {
        const char *name;
        QString file;
        std::optional<QString> title;
        QString expectedTitle;
        QString extension;
    } cases[] = {
        {"a document", u"support/course_exports/48213/mfc_1_Справка.pdf"_s, u"Сохранить документ"_s,
         u"Сохранить документ"_s, u"pdf"_s},
        {"no extension", u"support/course_exports/48213/mfc_1_Вложение"_s, u"Сохранить документ"_s,
         u"Сохранить документ"_s, {}},
        {"an archive without a title", u"support/course_exports/48213/course.zip"_s, std::nullopt,
         u"Сохранить архив курса"_s, u"zip"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda runs only when the file is absent, so course.zip keeps its content while the
        // two documents are created with one byte. They must exist, because a missing file is
        // refused before a dialog is shown.
        ASSERT_TRUE(QFileInfo::exists(folders.path(c.file)) || [&] {
            QFile file(folders.path(c.file));
            return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
        }());
        auto dialog = std::make_shared<FakeSavePathDialog>();
        FileShareService::ShareDetails details;
        details.dialogTitle = c.title;
        // Sharing gives the caller no sign of a cancel: the result is Ok here although nothing was
        // chosen.
        ASSERT_TRUE(runTask(serviceOver(dialog).shareFile(folders.path(c.file), details)).isOk());
        ASSERT_EQ(dialog->requests.size(), 1u);
        EXPECT_EQ(dialog->requests[0].title, c.expectedTitle);
        EXPECT_EQ(dialog->requests[0].extension, c.extension);
        EXPECT_EQ(dialog->requests[0].proposedFileName, QFileInfo(c.file).fileName());
    }
}

// The two calls word the same trouble differently. Saving passes on the dialog's own message and
// falls back to a general sentence when that is empty; sharing replaces either with its one
// sentence about the folder.
TEST(FileShareTest, AMissingFileOrABrokenDialogGivesTheUserASentence)
{
    const Folders folders;
    const QString archive = folders.archive();
    const QString gone = folders.path(u"support/course_exports/48213/gone.zip"_s);
    const struct {
        const char *name;
        QString file;
        // For the missing file the answer would be a usable path, so the error can only come from
        // the check on the source.
        DialogAnswer answer;
        QString saveMessage;
        QString shareMessage;
    } cases[] = {
        {"no archive", gone, DialogAnswer::ok(folders.path(u"home/x.zip"_s)), u"Архив курса не найден."_s,
         u"Файл не найден."_s},
        {"a dialog error with a message", archive, DialogAnswer::fail({u"Диалог недоступен"_s}),
         u"Диалог недоступен"_s, u"Не удалось сохранить архив в выбранную папку."_s},
        {"a dialog error without one", archive, DialogAnswer::fail({}), u"Не удалось сохранить архив курса."_s,
         u"Не удалось сохранить архив в выбранную папку."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = std::make_shared<FakeSavePathDialog>();
        // The same dialog object serves both calls below, which is why two requests are expected
        // when the file exists.
        dialog->answer = c.answer;
        const Result<bool, FileShareException> saved = runTask(serviceOver(dialog).saveFile(c.file));
        const Result<Unit, FileShareException> shared = runTask(serviceOver(dialog).shareFile(c.file));
        ASSERT_TRUE(saved.isError());
        ASSERT_TRUE(shared.isError());
        EXPECT_EQ(saved.error().message, c.saveMessage);
        EXPECT_EQ(shared.error().message, c.shareMessage);
        EXPECT_EQ(dialog->requests.size(), c.file == gone ? 0u : 2u) << "no dialog for a file that is not there";
        // Compared without sorting, which holds because the constant is already in sorted order.
        EXPECT_EQ(folders.userFiles(), kUntouched);
    }
}

// An empty window for a file dialog to open over.
::testing::AssertionResult loadBlankDialogWindow(TempAppDir &dir, kelmor::testing::QmlHarness &harness)
{
    // The file has to be on disk before the harness loads it by URL. Failures are returned as
    // assertion results, so the caller's ASSERT_TRUE prints the reason and stops.
    if (!dir.writeFile(u"Blank.qml"_s, "import QtQuick\nItem { anchors.fill: parent }\n"))
        return ::testing::AssertionFailure() << "cannot write Blank.qml";
    if (!harness.load(QUrl::fromLocalFile(dir.filePath(u"Blank.qml"_s)).toString()))
        return ::testing::AssertionFailure() << harness.errors().toStdString();
    return ::testing::AssertionSuccess();
}

// The application's own dialog: Qt Quick's file dialog over the window, offscreen.
TEST(QmlSavePathDialogTest, AnswersTheChosenPathOrNothing)
{
    // Declaration order matters here: locals are destroyed in reverse, so the dialog goes before
    // the harness whose engine and window it was given, and the folder with the loaded QML goes
    // last.
    TempAppDir dir;
    kelmor::testing::QmlHarness harness;
    ASSERT_TRUE(loadBlankDialogWindow(dir, harness));
    QmlSavePathDialog dialog(&harness.engine(), &harness.window());
    const QString chosen = dir.filePath(u"course.zip"_s);
    // Both passes use one dialog object, so the second also shows that it can be opened again
    // after an accepted answer and that the earlier path does not leak into a cancel.
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "cancelled");
        // The task is kept and not awaited yet. Waiting for it here would never end, since the
        // accept or reject that finishes it is sent further down.
        QCoro::Task<DialogAnswer> asking = dialog.choosePath({u"Сохранить архив курса"_s, u"course.zip"_s, u"zip"_s});
        QObject *open = nullptr;
        // The event loop has to turn before the dialog appears. The lookup is repeated on each
        // check because the object may not exist at first, and being found is not enough: it must
        // be visible.
        ASSERT_TRUE(runUntil([&] {
            open = harness.window().findChild<QObject *>(u"savePathDialog"_s);
            return open && open->property("visible").toBool();
        }));
        EXPECT_EQ(open->property("title").toString(), u"Сохранить архив курса"_s);
        // The filter is derived from the extension passed in: "zip" gives the upper-case label and
        // the *.zip pattern.
        EXPECT_EQ(open->property("nameFilters").toStringList(), QStringList{u"ZIP (*.zip)"_s});
        // Only the ending is checked, because the starting folder depends on the account that runs
        // the test.
        EXPECT_TRUE(open->property("selectedFile").toUrl().toLocalFile().endsWith(u"/course.zip"_s));
        if (accept)
            kelmor::testing::keepScreenshot(harness.grab(), u"save-path-dialog"_s);
        // The user picks a file in the window's dialog (Qt Quick's own offscreen) and
        // confirms, or cancels.
        QObject *shown = nullptr;
        // Qt's fallback dialog is a private class without a public header, so it is found by class
        // name among the window's children. If there are several, the last one found is used.
        for (QObject *candidate : harness.window().findChildren<QObject *>())
            if (candidate->inherits("QQuickFileDialogImpl"))
                shown = candidate;
        ASSERT_NE(shown, nullptr);
        QStringList buttons;
        // Invisible buttons are left out, so the labels below are those a user could see.
        for (QQuickItem *button : shown->findChildren<QQuickItem *>())
            if (button->inherits("QQuickAbstractButton") && button->isVisible())
                buttons.append(button->property("text").toString());
        EXPECT_TRUE(buttons.contains(u"Сохранить"_s)) << buttons.join(u", "_s).toStdString();
        EXPECT_TRUE(buttons.contains(u"Отмена"_s)) << buttons.join(u", "_s).toStdString();
        if (accept) {
            // The selection must be set before accept, which closes the dialog with whatever is
            // selected at that moment.
            shown->setProperty("selectedFile", QUrl::fromLocalFile(chosen));
            QMetaObject::invokeMethod(shown, "accept");
        } else {
            QMetaObject::invokeMethod(shown, "reject");
        }
        // The task can be moved but not copied, so it is handed over to be run to its end. After
        // this line it must not be used again.
        const DialogAnswer answer = runTask(std::move(asking));
        ASSERT_TRUE(answer.isOk());
        // Cancelling is a successful answer without a path, separate from a dialog error.
        EXPECT_EQ(answer.value(), accept ? std::optional<QString>(chosen) : std::nullopt);
    }
}

// By keyboard alone: a name typed into the dialog's name field and Return save there.
TEST(QmlSavePathDialogTest, ReturnInTheNameFieldSavesUnderTheTypedName)
{
    TempAppDir dir;
    kelmor::testing::QmlHarness harness;
    ASSERT_TRUE(loadBlankDialogWindow(dir, harness));
    QmlSavePathDialog dialog(&harness.engine(), &harness.window());
    QCoro::Task<DialogAnswer> asking = dialog.choosePath({u"Сохранить архив курса"_s, u"course.zip"_s, u"zip"_s});
    QQuickItem *field = nullptr;
    // Keys sent before the field is visible would be lost, so the test waits for the field and not
    // just for the dialog object.
    ASSERT_TRUE(runUntil([&] {
        field = harness.window().findChild<QQuickItem *>(u"fileNameTextField"_s);
        return field && field->isVisible();
    }));
    QObject *open = harness.window().findChild<QObject *>(u"savePathDialog"_s);
    ASSERT_NE(open, nullptr);
    // Read while the dialog is still open, since the expected path at the end is built from it.
    // The folder depends on the account, so it cannot be a constant.
    const QString folder = open->property("currentFolder").toUrl().toLocalFile();
    // Key events go to the window and reach the item with focus, so the field must have it before
    // the first key.
    field->forceActiveFocus(Qt::TabFocusReason);
    // The field starts with a proposed name; selecting it lets the first key replace it, where
    // typing would otherwise add to "course.zip".
    QMetaObject::invokeMethod(field, "selectAll");
    for (const char key : std::string_view("typed.zip"))
        QTest::keyClick(&harness.window(), key);
    QTest::keyClick(&harness.window(), Qt::Key_Return);
    const DialogAnswer answer = runTask(std::move(asking));
    ASSERT_TRUE(answer.isOk());
    // Checked on its own because reading an empty optional on the next line would be undefined.
    ASSERT_TRUE(answer.value().has_value());
    EXPECT_EQ(*answer.value(), QDir(folder).filePath(u"typed.zip"_s));
}

// A fresh account may have no Documents folder: the dialog then opens in the home folder
// and proposes the name there, not in a folder that is not there (where saving fails).
TEST(QmlSavePathDialogTest, OpensInDocumentsWhereItExistsAndInTheHomeFolderOtherwise)
{
    TempAppDir home;
    ASSERT_TRUE(home.writeFile(u"Blank.qml"_s, "import QtQuick\nItem { anchors.fill: parent }\n"));
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing. The restore step depends on that difference.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Runs on every way out, including a failed ASSERT, which returns early. Declared before the
    // harness and the dialog, it runs after both are destroyed, so they live wholly under the
    // changed environment.
    const auto restore = qScopeGuard([&] {
        for (const auto &[name, value] : {std::pair{"HOME", oldHome}, std::pair{"XDG_CONFIG_HOME", oldConfig}}) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    });
    // Both variables are changed before the harness and dialog exist, so nothing they look up at
    // creation sees the real account.
    qputenv("HOME", home.path().toUtf8());
    // With no user-dirs.dirs to read, Qt takes the Documents folder to be $HOME/Documents, whether
    // or not it exists.
    qputenv("XDG_CONFIG_HOME", home.filePath(u".config"_s).toUtf8()); // no user-dirs.dirs there
    kelmor::testing::QmlHarness harness;
    ASSERT_TRUE(harness.load(QUrl::fromLocalFile(home.filePath(u"Blank.qml"_s)).toString())) << harness.errors().toStdString();
    QmlSavePathDialog dialog(&harness.engine(), &harness.window());
    // The pass without Documents must come first, as the folder stays once it is made.
    for (const bool withDocuments : {false, true}) {
        SCOPED_TRACE(withDocuments ? "with Documents" : "without Documents");
        if (withDocuments) {
            ASSERT_TRUE(QDir(home.path()).mkdir(u"Documents"_s));
        }
        const QString folder = withDocuments ? home.filePath(u"Documents"_s) : home.path();
        QCoro::Task<DialogAnswer> asking = dialog.choosePath({u"Сохранить архив курса"_s, u"course.zip"_s, u"zip"_s});
        QObject *open = nullptr;
        ASSERT_TRUE(runUntil([&] {
            open = harness.window().findChild<QObject *>(u"savePathDialog"_s);
            return open && open->property("visible").toBool();
        }));
        EXPECT_EQ(open->property("currentFolder").toUrl().toLocalFile(), folder);
        // The proposed name must sit in the same folder the dialog opens in; a path into a missing
        // Documents would make confirming the proposal fail.
        EXPECT_EQ(open->property("selectedFile").toUrl().toLocalFile(), QDir(folder).filePath(u"course.zip"_s));
        // Finishes the pending request, so the task can end and the next pass can open the dialog
        // afresh.
        QMetaObject::invokeMethod(open, "reject");
        EXPECT_EQ(runTask(std::move(asking)).value(), std::nullopt);
    }
}

} // namespace
