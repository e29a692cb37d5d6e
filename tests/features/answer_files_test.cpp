// Answer files and private files: the size text and icons, the file editor's rules, the
// downloads that save and open safely, picking and uploading answer files into one draft,
// removing saved files, the hand-over to the website's editor and the private files screen,
// against the fake Moodle site on loopback.

#include "moodle_screens.h"

#include "core/platform/file_opener.h"
#include "core/platform/url_launcher.h"
#include "core/utils/download_save.h"
#include "core/utils/file_paths.h"
#include "features/elearning/assignments/assignment_detail_controller.h"
#include "features/elearning/assignments/assignment_file_editor.h"
#include "features/offline_courses/moodle_file_downloads.h"
#include "features/elearning/files/private_files_controller.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/elearning/forums/moodle_forum_models.h"
#include "sandbox/services/moodle_assignments.h"
#include "sandbox/services/moodle_drafts.h"
#include "support/fake_open_files_dialog.h"
#include "support/recording_url_opener.h"
#include "support/owner_ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::Literals::StringLiterals;

// Named, so that its constants stand apart from the other files of the unity build.
namespace answer_files_cases {

// The ids must match what the fake site serves, and the tests lean on this assignment's limits:
// one file is already saved, so two more fit beside it, while a replacement may bring three.
constexpr qint64 kLab = 6601; // drafts, a text and lab1_report.pdf; at most 3 files of .pdf .docx .sql
constexpr qint64 kLabCourse = 2102;
constexpr qint64 kLabModule = 53013;
// Without drafts a picked file stays prepared on the screen until the answer is submitted; with
// drafts, as for kLab, it is saved to the answer straight after the upload. The tests below rely
// on both paths.
constexpr qint64 kTest = 6631; // no drafts, no answer yet
constexpr qint64 kTestCourse = 2103;
constexpr qint64 kTestModule = 53102;
// The login whose answers siteFiles() and the setup calls look up on the fake site. It has to be
// the student the fixture signs in, or the checks would read somebody else's answer.
const std::string kStudent = "sokolova.av";

// --- The rules ----------------------------------------------------------------------------

TEST(AnswerFilesRulesTest, OneSizeTextAroundItsBoundariesForEveryListedFile)
{
    // Each pair sits on a boundary. The unit is chosen from the byte count before rounding:
    // 1048575 is still below 1024 * 1024, so it is shown as 1023.999 КБ rounded to "1024.0 КБ",
    // and one byte more turns it into "1.0 МБ". Plain bytes carry no decimal.
    const std::vector<std::pair<qint64, QString>> sizes{
        {0, u"0 Б"_s},          {1023, u"1023 Б"_s},        {1024, u"1.0 КБ"_s},       {1536, u"1.5 КБ"_s},
        {1048575, u"1024.0 КБ"_s}, {1048576, u"1.0 МБ"_s}, {104857600, u"100.0 МБ"_s},
    };
    for (const auto &[bytes, text] : sizes) {
        SCOPED_TRACE(bytes);
        // The same text must come out of the shared function, the forum attachment and both kinds
        // of file row, so a change of format in one place shows up here.
        EXPECT_EQ(fileSizeText(bytes), text);
        ForumAttachment attachment;
        attachment.filesize = bytes;
        EXPECT_EQ(attachment.fileSizeFormatted(), text);
        // The name has two dots on purpose: the extension is what follows the last one, so the row
        // says "PDF" and not "V2.PDF".
        EXPECT_EQ(private_files::rowDetail(u"отчёт.v2.pdf"_s, bytes), QString(text + u" • PDF"_s));
        // This row puts the extension first and the size second, with two spaces on each side of
        // the bullet, the reverse of the private files row above.
        EXPECT_EQ(assignment_detail::fileRow(Json{{"filename", "отчёт.pdf"}, {"filesize", bytes}})[u"detail"_s].toString(),
                  QString(u"PDF  •  "_s + text));
    }
    // Without a dot: no extension; without a name: "file".
    EXPECT_EQ(private_files::rowDetail(u"README"_s, 5), u"5 Б • "_s);
    // The fallback name "file" does not feed the extension: with no filename the extension part is
    // empty and only the separator and the size remain.
    EXPECT_EQ(assignment_detail::fileRow(Json{{"filesize", 5}})[u"detail"_s].toString(), u"  •  5 Б"_s);
    EXPECT_EQ(assignment_detail::fileRow(Json::object())[u"name"_s].toString(), u"file"_s);

    // The icon comes from parts of the MIME type, tried in a fixed order. The OpenDocument
    // spreadsheet contains both "document" and "spreadsheet", and gets "article" because the
    // document part is tried first; reordering the checks would change it. Unknown and empty types
    // fall back to "file".
    const std::vector<std::pair<const char *, const char *>> icons{
        {"application/pdf", "pdf"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "article"},
        {"application/msword", "article"},
        {"application/vnd.ms-excel", "table"},
        {"application/vnd.oasis.opendocument.spreadsheet", "article"}, // the first part found wins
        {"application/vnd.ms-powerpoint", "slides"},
        {"image/png", "image"},
        {"application/zip", "archive"},
        {"application/x-7z-compressed", "file"},
        {"", "file"},
    };
    for (const auto &[mime, icon] : icons)
        EXPECT_EQ(assignment_detail::fileIcon(QString::fromLatin1(mime)), QString::fromLatin1(icon)) << mime;
}

TEST(AnswerFilesRulesTest, TheQuotaItsBoundaryAndTheUsageColours)
{
    // A reply without "userquota" counts as 100 * 1024 * 1024 = 104857600 bytes, so a site that
    // leaves the field out still gives a usable limit.
    EXPECT_EQ(private_files::quotaOf(Json::object()), 104857600);
    EXPECT_EQ(private_files::quotaOf(Json{{"userquota", 2048}}), 2048);
    EXPECT_EQ(fileSizeText(private_files::quotaOf(Json::object())), u"100.0 МБ"_s);

    EXPECT_TRUE(private_files::fitsQuota(900, 100, 1000)) << "filling the quota exactly is allowed";
    EXPECT_FALSE(private_files::fitsQuota(900, 101, 1000));
    // As a pure rule, a quota of 0 lets nothing but zero bytes through. The controller's quota is
    // also 0 before its first load, so it cannot apply this rule blindly there; the upload test
    // near the end covers that case.
    EXPECT_FALSE(private_files::fitsQuota(0, 1, 0));
    EXPECT_TRUE(private_files::fitsQuota(0, 0, 0));

    // One row checks two steps together: the fraction from used and quota, then the colour from
    // that fraction.
    struct Case {
        qint64 used;
        qint64 quota;
        double fraction;
        const char *tone;
    };
    // The edges belong to the calmer colour: 0.8 is still blue and 0.95 still amber, while 0.96 is
    // red. Use above the quota is capped, so 300 of 100 gives 1.0, and a zero or negative quota
    // gives 0.0 instead of a division.
    const std::vector<Case> cases{
        {50, 100, 0.5, "blue"},  {80, 100, 0.8, "blue"}, {85, 100, 0.85, "amber"}, {95, 100, 0.95, "amber"},
        {96, 100, 0.96, "red"},  {300, 100, 1.0, "red"}, {5, 0, 0.0, "blue"},      {5, -1, 0.0, "blue"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.used);
        EXPECT_DOUBLE_EQ(private_files::usageFraction(c.used, c.quota), c.fraction);
        EXPECT_EQ(private_files::usageTone(private_files::usageFraction(c.used, c.quota)), QString::fromLatin1(c.tone));
    }
}

// A status reply whose answer holds these files (and a text when given).
Json answerWith(const QStringList &names, bool text = false, bool team = false)
{
    // The filepath "/" has to agree with keyOf(), since a file is identified by its path and name
    // together.
    Json files = Json::array();
    for (const QString &name : names)
        files.push_back(Json{{"filepath", "/"}, {"filename", name.toStdString()}, {"filesize", 10}});
    // The editor finds files by walking the plugins to type "file" and then to the area
    // "submission_files", so the nesting has to follow the shape of Moodle's submission status
    // reply.
    Json plugins = Json::array({Json{{"type", "file"}, {"fileareas", Json::array({Json{{"area", "submission_files"}, {"files", files}}})}}});
    if (text)
        plugins.push_back(Json{{"type", "onlinetext"}, {"editorfields", Json::array({Json{{"text", "<p>Ответ</p>"}, {"format", 1}}})}});
    Json submission{{"status", "draft"}, {"plugins", plugins}};
    Json attempt{{"canedit", true}, {"submission", submission}};
    if (team)
        attempt["teamsubmission"] = submission;
    // For a team answer the same submission stands under both "submission" and "teamsubmission",
    // so the file list is the same whichever of the two is read.
    return Json{{"lastattempt", attempt}};
}

// Keeps the order of the sheet, so comparing the whole list checks which choices are offered and
// also how they are arranged.
QStringList choiceTitles(const AssignmentFileEditor &editor)
{
    QStringList titles;
    for (const QVariant &choice : editor.view()[u"choices"_s].toList())
        titles.append(choice.toMap()[u"title"_s].toString());
    return titles;
}

// Builds the key with the production function instead of spelling it out. The object has no
// filesize although the files of answerWith() have one, and the keys still match, so a key rests
// on the path and the name alone.
QString keyOf(const QString &name)
{
    return AssignmentAnswer::fileKey(Json{{"filepath", "/"}, {"filename", name.toStdString()}});
}

TEST(AssignmentFileEditorTest, WhatTheSheetOffersAndWhatItClosesWith)
{
    // Prepared files: only the three choices, no saved file can be marked.
    {
        // Both flags after the answer are true here, which puts the sheet into its mode for
        // prepared files. The website's editor is offered through the fifth argument, yet the view
        // hides it, because prepared files take precedence.
        AssignmentFileEditor editor({answerWith({u"a.pdf"_s}), true, true, {}, true, false, false});
        EXPECT_EQ(choiceTitles(editor), (QStringList{u"Добавить к выбранным"_s, u"Заменить все файлы"_s, u"Отменить выбор"_s}));
        EXPECT_FALSE(editor.view()[u"filesShown"_s].toBool());
        EXPECT_FALSE(editor.view()[u"website"_s].toBool());
        // The key is a valid one, so the empty list below shows that marking is refused by the
        // mode and not by an unknown file.
        editor.mark(keyOf(u"a.pdf"_s));
        EXPECT_TRUE(editor.removedKeys().isEmpty());
        editor.choose(int(AssignmentFileAction::discard));
        ASSERT_TRUE(editor.result().isDone());
        EXPECT_EQ(editor.result().peek()->action, AssignmentFileAction::discard);
    }

    // The explanation by what is marked, what the answer holds and what was typed.
    struct Case {
        // textDirty says that the text on the screen differs from the saved one; textToSave says
        // that this text would go along with the removal. Dirty without to-save is the case where
        // the typed edits stay on the screen only.
        const char *name;
        QStringList files;
        bool text;
        bool textDirty;
        bool textToSave;
        QStringList marked;
        QString explanation;
    };
    const QString two = u"К удалению — 2. До сохранения файлы остаются в ЭОС."_s;
    const QString one = u"К удалению — 1. До сохранения файлы остаются в ЭОС."_s;
    // The explanation is put together from up to three parts: a line when every file is marked,
    // the count of marked files, and a sentence on what happens to the text. For example, two
    // files both marked with no text at all give the first line, "К удалению — 2" and the warning
    // that the answer may stop counting as submitted.
    const std::vector<Case> cases{
        {"all, nothing left", {u"a.pdf"_s, u"b.pdf"_s}, false, false, false, {u"a.pdf"_s, u"b.pdf"_s},
         u"В редакторе нет вложений.\n\n"_s + two
             + u"\n\nПосле сохранения ответ может стать несданным. Если ЭОС запрещает пустой ответ, она отклонит изменения."_s},
        {"all, a typed text goes", {u"a.pdf"_s}, false, true, true, {u"a.pdf"_s},
         u"В редакторе нет вложений.\n\n"_s + one + u"\n\nПеред сохранением вы сможете проверить введённый текст."_s},
        {"some, a typed text stays", {u"a.pdf"_s, u"b.pdf"_s}, false, true, false, {u"b.pdf"_s},
         one + u"\n\nНовые правки текста останутся на этом экране и не будут отправлены."_s},
        {"some, the saved text stays", {u"a.pdf"_s, u"b.pdf"_s}, true, false, false, {u"a.pdf"_s},
         one + u"\n\nСохранённый текст ответа останется в ЭОС."_s},
        {"all, the saved text stays", {u"a.pdf"_s}, true, false, false, {u"a.pdf"_s},
         u"В редакторе нет вложений.\n\n"_s + one + u"\n\nСохранённый текст ответа останется в ЭОС."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AssignmentFileEditor editor({answerWith(c.files, c.text), false, false, {}, true, c.textDirty, c.textToSave});
        // Read before anything is marked: the choices and the website's editor are there only as
        // long as the sheet has no marked file, which the checks after the loop of marks confirm.
        EXPECT_EQ(choiceTitles(editor), (QStringList{u"Добавить файлы"_s, u"Заменить все файлы"_s}));
        EXPECT_TRUE(editor.view()[u"website"_s].toBool());
        EXPECT_TRUE(editor.view()[u"divider"_s].toBool());
        for (const QString &name : c.marked)
            editor.mark(keyOf(name));
        // view() returns a snapshot, so it has to be read again after the marks; a map taken
        // earlier would still show the choices.
        const QVariantMap view = editor.view();
        EXPECT_EQ(view[u"explanation"_s].toString(), c.explanation);
        EXPECT_TRUE(view[u"choices"_s].toList().isEmpty());
        EXPECT_FALSE(view[u"website"_s].toBool());
        EXPECT_EQ(view[u"marked"_s].toList().size(), c.marked.size());
    }

    // A downloading file cannot be marked; the result keeps the answer's order; a file put
    // back is not removed; the web editor only when offered; no result without a choice.
    AssignmentFileEditor editor({answerWith({u"a.pdf"_s, u"b.pdf"_s, u"c.pdf"_s}, false, true), false, false,
                                 {u"b.pdf"_s}, false, false, false});
    EXPECT_EQ(editor.view()[u"team"_s].toString(), u"Это общий ответ группы."_s);
    EXPECT_FALSE(editor.view()[u"website"_s].toBool());
    const QVariantList rows = editor.view()[u"files"_s].toList();
    ASSERT_EQ(rows.size(), 3);
    // Row 1 is b.pdf, named in the fourth argument as being downloaded. The row is disabled, and
    // mark() below ignores it as well, so the rule does not depend on the page alone.
    EXPECT_FALSE(rows[1].toMap()[u"enabled"_s].toBool());
    EXPECT_EQ(rows[0].toMap()[u"tooltip"_s].toString(), u"Удалить из ответа: a.pdf"_s);
    editor.mark(keyOf(u"b.pdf"_s));
    // The fifth argument is false here, so the website's editor is not on offer and choosing it
    // must leave the sheet open.
    editor.choose(int(AssignmentFileAction::website));
    // This also proves that the mark on b.pdf was ignored: had it been taken, there would be a
    // file to remove and save would have closed the sheet.
    editor.choose(int(AssignmentFileAction::save));
    EXPECT_FALSE(editor.result().isDone()) << "nothing marked, no web editor: neither closes the sheet";
    // The marks end up in the order c.pdf, a.pdf, since a.pdf is put back and then marked anew.
    // The result must still list a.pdf before c.pdf, as the answer does.
    for (const QString &name : {u"c.pdf"_s, u"a.pdf"_s})
        editor.mark(keyOf(name));
    editor.unmark(keyOf(u"a.pdf"_s));
    editor.mark(keyOf(u"a.pdf"_s));
    editor.choose(int(AssignmentFileAction::save));
    ASSERT_TRUE(editor.result().isDone());
    const std::optional<AssignmentFileEditor::Result> saved = editor.result().peek();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->removed.size(), 2);
    EXPECT_EQ(saved->removed[0]["filename"], "a.pdf");
    EXPECT_EQ(saved->removed[1]["filename"], "c.pdf");

    AssignmentFileEditor dismissed({answerWith({u"a.pdf"_s}), false, false, {}, true, false, false});
    dismissed.mark(keyOf(u"a.pdf"_s));
    // Cancelling finishes the result with no value instead of leaving it pending, so whoever waits
    // for the sheet goes on and can tell a dismissal from a choice, even with a file marked.
    dismissed.cancel();
    ASSERT_TRUE(dismissed.result().isDone());
    EXPECT_FALSE(dismissed.result().peek().has_value());
}

// --- Over the fake site ------------------------------------------------------------------

class AnswerFilesTest : public MoodleScreensTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the lines below work on its container, directory
        // and snack bars.
        MoodleScreensTest::SetUp();
        // Files and links go through the same recorder, so opener->opened is one common list for
        // both. Counts in the tests include opened files as well as opened web pages.
        container->overrideWithValue(fileOpenerProvider, std::make_shared<FileOpener>(opener));
        container->overrideWithValue(urlLauncherProvider, std::make_shared<UrlLauncher>(opener));
        container->overrideWithValue<OpenFilesDialog>(openFilesDialogProvider, picker);
        // The override outlives the fixture object, so TearDown() has to take it back; otherwise
        // later tests would save into a directory of this one.
        setDownloadsDirectoryOverride(dir.filePath(u"Downloads"_s));
        // Each message is noted and dismissed at once, so that the next one can come up without
        // waiting for a timeout. The text is read before the dismissal, and the showing() check
        // skips a change that leaves no bar on screen.
        QObject::connect(snackBars.get(), &SnackBars::currentChanged, [this] {
            if (snackBars->showing()) {
                messages.append(snackBars->text());
                snackBars->dismiss();
            }
        });
    }
    void TearDown() override
    {
        // The page goes before the controllers it shows, and the controllers go before the base
        // fixture takes down what they depend on. Turning this round would leave QML bindings or
        // running tasks with destroyed objects.
        harness.reset();
        assignment.reset();
        privateFiles.reset();
        setDownloadsDirectoryOverride(std::nullopt);
        MoodleScreensTest::TearDown();
    }

    // Replaces the current controller, so a reference from an earlier call is dead after the next
    // one. A page that shows the old controller has to be reset before calling this again.
    AssignmentDetailController &openAssignment(qint64 id, qint64 course, qint64 cmid)
    {
        // Takes the real dependencies from the container and then swaps in the fixture's snack
        // bars, scheduler and lifecycle, so that the tests see the messages and can drive time and
        // app state.
        AssignmentDetailController::Dependencies deps = AssignmentDetailController::Dependencies::read(*container);
        deps.snackBars = snackBars;
        deps.scheduler = scheduler;
        deps.lifecycle = lifecycle;
        assignment = std::make_unique<AssignmentDetailController>(
            std::move(deps), AssignmentDetailController::Target{id, u"Лабораторная"_s, course, cmid}, std::nullopt);
        // An EXPECT and not an ASSERT, since ASSERT cannot be used in a function that returns a
        // value. After a timeout the caller still gets the controller and goes on to its own
        // checks.
        EXPECT_TRUE(settle([&]() { return !assignment->loading(); }));
        return *assignment;
    }
    // Both flags must be down in the same pass: a change on the site may be followed by a reload,
    // and checking busy() alone could let a test read the screen between the two.
    bool idle() { return settle([&]() { return !assignment->busy() && !assignment->loading(); }); }

    // Writes a real file and describes it as the dialog would. Tests then alter the description or
    // delete the file to make the two disagree, as with a wrong name, an inflated size or a file
    // that has gone.
    PickedFile localFile(const QString &name, const QByteArray &bytes)
    {
        return writePickedFile(dir.filePath(u"picked"_s), name, bytes);
    }
    // rfind with position 0 is a prefix test: only requests whose path begins with the file
    // address count, so web service calls made on the way, such as the one for the token, do not
    // disturb the number.
    std::size_t fileRequests() const
    {
        std::size_t count = 0;
        for (const auto &r : moodleService.requests())
            count += r.path.rfind("/webservice/pluginfile.php", 0) == 0 ? 1 : 0;
        return count;
    }
    // Asks the fake site and not the screen, so it proves what was really stored. No answer and an
    // answer without files both give an empty list; tests that need to tell them apart check the
    // answer itself too.
    std::vector<std::string> siteFiles(qint64 id)
    {
        std::vector<std::string> names;
        if (const auto answer = moodle->assignments().answer(kStudent, id))
            for (const auto &file : answer->files)
                names.push_back(file.filename);
        return names;
    }
    QStringList preparedNames() const
    {
        QStringList names;
        for (const QVariant &file : assignment->preparedFiles())
            names.append(file.toMap()[u"name"_s].toString());
        return names;
    }
    // The pointer comes from the controller, whose fileEditor() is null again once the sheet
    // closes, so it must not be used after a choice that ends the sheet. It is null after a
    // timeout too, which is why the callers assert on it.
    AssignmentFileEditor *waitForEditor()
    {
        EXPECT_TRUE(settle([&]() { return assignment->fileEditor() != nullptr; }));
        return assignment->fileEditor();
    }
    // Returns a copy of the map, so the title and buttons can still be compared after the question
    // has been answered and cleared on the screen.
    QVariantMap waitForQuestion()
    {
        EXPECT_TRUE(settle([&]() { return !assignment->question().isEmpty(); }));
        return assignment->question();
    }
    static QStringList buttonTexts(const QVariantMap &question)
    {
        QStringList texts;
        for (const QVariant &button : question[u"buttons"_s].toList())
            texts.append(button.toMap()[u"text"_s].toString());
        return texts;
    }

    // Shared with the container's providers, while the test keeps its own pointer to set the next
    // outcome and read what was recorded.
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<FakeOpenFilesDialog> picker = std::make_shared<FakeOpenFilesDialog>();
    std::unique_ptr<AssignmentDetailController> assignment;
    std::unique_ptr<PrivateFilesController> privateFiles;
    // Collected over the whole test. Tests that compare the complete list clear it first, so that
    // messages of earlier steps do not count.
    QStringList messages;
};

TEST_F(AnswerFilesTest, DownloadsSaveAndOpenSafelyOncePerName)
{
    moodle->addFile("/5120/user/private/0/notes.pdf", "pdf bytes", "application/pdf");
    moodle->addFile("/5120/user/private/0/run.sh", "echo hi", "text/x-shellscript");
    moodle->addFile("/5120/user/private/0/big.pdf", std::string(4096, 'b'), "application/pdf");
    moodle->addFile("/5120/user/private/0/later.pdf", "later bytes", "application/pdf");
    const QString site = QString::fromStdString(moodle->siteUrl()) + u"/webservice/pluginfile.php/5120/user/private/0/"_s;
    // Nothing has reached Moodle yet, so the client holds no token: the first download waits
    // for one instead of asking the site without it.
    MoodleFileDownloads downloads(MoodleFileDownloads::Dependencies::read(*container), u"private"_s,
                                  container->read(sessionScopeProvider)->currentSnapshot());
    const QString downloadsDir = dir.filePath(u"Downloads"_s);

    // A file of that name in Downloads: only its message, nothing fetched or opened.
    QDir().mkpath(downloadsDir);
    // An empty file is enough, since the name alone decides. The check comes before the request,
    // which is why no file request is counted below.
    QFile existing(downloadsDir + u"/notes.pdf"_s);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // The last argument picks between the two actions: true saves into Downloads, false opens a
    // cached copy.
    runTask(downloads.downloadAndOpen(site + u"notes.pdf"_s, u"notes.pdf"_s, true));
    EXPECT_EQ(messages, QStringList{QString(u"Файл с таким именем уже существует: "_s + downloadsDir + u"/notes.pdf"_s)});
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_TRUE(downloads.running().isEmpty());

    // "Открыть" fetches once; the cached copy opens again with no request.
    messages.clear();
    runTask(downloads.downloadAndOpen(site + u"notes.pdf"_s, u"notes.pdf"_s, false));
    runTask(downloads.downloadAndOpen(site + u"notes.pdf"_s, u"notes.pdf"_s, false));
    EXPECT_EQ(fileRequests(), 1u);
    ASSERT_EQ(opener->opened.size(), 2);
    // What is handed to the system is the local copy. Passing the site's address on instead would
    // need the access token in it, and that would end up in another program.
    EXPECT_TRUE(opener->opened[0].isLocalFile());
    EXPECT_FALSE(opener->opened[0].toString().contains(u"token"_s));
    EXPECT_TRUE(messages.isEmpty());

    // Two taps while the first runs start one download.
    downloads.start(site + u"big.pdf"_s, u"big.pdf"_s, false);
    // Checked right after start(), with no event loop in between: the name has to be marked as
    // running at once, or the second tap would slip through before the first request is sent.
    EXPECT_TRUE(downloads.isDownloading(u"big.pdf"_s));
    downloads.start(site + u"big.pdf"_s, u"big.pdf"_s, false);
    ASSERT_TRUE(settle([&]() { return !downloads.isDownloading(u"big.pdf"_s); }));
    // One request for notes.pdf and one for big.pdf; a second download of big.pdf would make it 3.
    EXPECT_EQ(fileRequests(), 2u);
    // notes.pdf was opened twice and big.pdf once. The number stays at 3 to the end of the test,
    // so each later check shows that nothing more was opened.
    EXPECT_EQ(opener->opened.size(), 3);

    // A script is saved but never started; "Открыть" says why nothing opened.
    runTask(downloads.downloadAndOpen(site + u"run.sh"_s, u"run.sh"_s, true));
    EXPECT_TRUE(QFileInfo::exists(downloadsDir + u"/run.sh"_s));
    EXPECT_EQ(messages, QStringList{QString(u"Сохранено: "_s + downloadsDir + u"/run.sh"_s)});
    runTask(downloads.downloadAndOpen(site + u"run.sh"_s, u"run.sh"_s, false));
    EXPECT_EQ(messages.last(), FileOpener::launchRefusedMessage());
    EXPECT_EQ(opener->opened.size(), 3);

    // A file the site no longer holds, and one the site refuses because it no longer knows
    // the token (its JSON error comes with status 200): the failure message, nothing
    // saved, cached or opened.
    const std::vector<std::pair<const char *, std::function<void()>>> failures{
        {"gone.pdf", [] {}},
        {"later.pdf", [&] { moodle->revokeTokens(); }},
    };
    // The order matters: revoking the tokens affects every request after it, so that case comes
    // last. With it first, gone.pdf would fail because of the token and no longer because the file
    // is missing.
    for (const auto &[name, arrange] : failures) {
        SCOPED_TRACE(name);
        const QString file = QString::fromLatin1(name);
        arrange();
        messages.clear();
        runTask(downloads.downloadAndOpen(site + file, file, true));
        EXPECT_EQ(messages, QStringList{u"Не удалось скачать файл."_s});
        EXPECT_FALSE(QFileInfo::exists(downloadsDir + u'/' + file));
        EXPECT_EQ(opener->opened.size(), 3);
    }

    EXPECT_TRUE(downloads.running().isEmpty());
}

TEST_F(AnswerFilesTest, PickingChecksThePolicyAgainstTheSavedFilesAndChainsOneDraft)
{
    AssignmentDetailController &screen = openAssignment(kLab, kLabCourse, kLabModule);
    ASSERT_EQ(siteFiles(kLab), std::vector<std::string>{"lab1_report.pdf"});
    // One saved file plus these three makes 4, over the limit of 3, whereas a replacement counts
    // only the new ones and fits exactly. The same list therefore serves both halves of the test.
    const QList<PickedFile> three{localFile(u"a.pdf"_s, "aaaa"), localFile(u"b.sql"_s, "bb"), localFile(u"c.docx"_s, "c")};

    // Three more beside the saved one are too many; a name differing only in case is taken.
    picker->willPick(three);
    // False adds to the saved files, true replaces them. Nothing has to be answered on this path,
    // so the test can simply run the task to its end.
    runTask(screen.pickAndUploadRun(false));
    EXPECT_EQ(messages, QStringList{u"Можно прикрепить не более 3 файлов."_s});
    picker->willPick({localFile(u"LAB1_REPORT.pdf"_s, "x")});
    runTask(screen.pickAndUploadRun(false));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[1].startsWith(u"Файл «LAB1_REPORT.pdf» уже есть в ответе"_s)) << messages[1].toStdString();
    EXPECT_TRUE(screen.preparedFiles().isEmpty());
    EXPECT_FALSE(screen.busy());

    // A path whose last part is not the picked name is refused before anything is sent.
    PickedFile renamed = localFile(u"d.pdf"_s, "d");
    // The file on disk is still d.pdf, so the path and the name no longer agree. An upload would
    // otherwise send one file under the name of another.
    renamed.name = u"other.pdf"_s;
    picker->willPick({renamed});
    runTask(screen.pickAndUploadRun(false));
    EXPECT_EQ(messages.last(), u"Не удалось получить доступ к выбранному файлу."_s);

    // Replacing: the same three fit; the question first, "Отмена" changes nothing.
    messages.clear();
    picker->willPick(three);
    // Started without waiting for it, unlike the runs above: the task stops at the question, and
    // waiting for its end here would block before the test could answer.
    screen.pickAndUploadFiles(true);
    const QVariantMap question = waitForQuestion();
    EXPECT_EQ(question[u"title"_s].toString(), u"Заменить все файлы?"_s);
    EXPECT_EQ(buttonTexts(question), (QStringList{u"Отмена"_s, u"Заменить"_s}));
    screen.answerQuestion(u"no"_s);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(screen.preparedFiles().isEmpty());

    // "Заменить": every file into one draft, then straight into the answer's draft.
    picker->willPick(three);
    screen.pickAndUploadFiles(true);
    waitForQuestion();
    screen.answerQuestion(u"yes"_s);
    // Three files cannot be the old state, which had one, nor the result of adding, which would
    // give four. Waiting for the site first makes sure that idle() then sees the end of this save.
    ASSERT_TRUE(settle([&]() { return siteFiles(kLab).size() == 3; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(siteFiles(kLab), (std::vector<std::string>{"a.pdf", "b.sql", "c.docx"}));
    EXPECT_TRUE(messages.contains(u"Черновик сохранён."_s)) << messages.join(u" | "_s).toStdString();
    EXPECT_TRUE(screen.preparedFiles().isEmpty()) << "the save took the prepared files";
}

TEST_F(AnswerFilesTest, AnAppendKeepsTheSavedFilesAndAFailedRunKeepsTheScreensState)
{
    AssignmentDetailController &screen = openAssignment(kLab, kLabCourse, kLabModule);

    // A refused upload (here the copy of the saved file into the new draft): the change's
    // message, nothing prepared.
    moodle->drafts().refuseNextUpload("userquotalimit");
    picker->willPick({localFile(u"schema.sql"_s, "create table t;")});
    runTask(screen.pickAndUploadRun(false));
    EXPECT_EQ(messages, QStringList{u"Не удалось перенести остальные файлы. Ответ не изменён."_s});
    EXPECT_TRUE(screen.preparedFiles().isEmpty());
    EXPECT_FALSE(screen.busy());
    EXPECT_EQ(siteFiles(kLab), std::vector<std::string>{"lab1_report.pdf"});

    // An upload answered without its size is proven by the draft's listing; the saved
    // file stays beside the new one.
    messages.clear();
    // Without a size in the reply the client cannot compare it with what it sent, so it has to
    // list the draft before it may call the upload good.
    moodle->drafts().omitUploadSize(true);
    picker->willPick({localFile(u"schema.sql"_s, "create table t;")});
    runTask(screen.pickAndUploadRun(false));
    ASSERT_TRUE(idle());
    EXPECT_EQ(siteFiles(kLab), (std::vector<std::string>{"lab1_report.pdf", "schema.sql"}));
    EXPECT_TRUE(messages.contains(u"Черновик сохранён."_s)) << messages.join(u" | "_s).toStdString();
}

TEST_F(AnswerFilesTest, ALogoutDuringTheUploadsEndsTheRunQuietly)
{
    AssignmentDetailController &screen = openAssignment(kLab, kLabCourse, kLabModule);
    // The request reaches the site and then hangs until release(), which gives the test a fixed
    // moment in the middle of the uploads for the logout.
    const auto hold = moodle->hold("/webservice/upload.php");
    picker->willPick({localFile(u"a.pdf"_s, "a"), localFile(u"b.pdf"_s, "b")});
    screen.pickAndUploadFiles(true);
    waitForQuestion();
    screen.answerQuestion(u"yes"_s);
    // One arrival for two picked files: the uploads run one after another, so the second has not
    // been sent yet when the logout comes.
    ASSERT_TRUE(settle([&]() { return hold->arrived() == 1; }));
    EXPECT_TRUE(screen.busy());
    // The logout has to finish before the release, so that the reply to the first upload arrives
    // in a session that has already ended.
    runTask(container->get(authManagerNotifierProvider).logout());
    hold->release();
    ASSERT_TRUE(settle([&]() { return !screen.busy(); }));
    // Lets work that is still queued run out; a late message or a draft stored after the end would
    // otherwise escape the checks below.
    drainEvents();
    EXPECT_TRUE(screen.preparedFiles().isEmpty());
    EXPECT_FALSE(screen.preparedDraftItemId().has_value());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u" | "_s).toStdString();
}

TEST_F(AnswerFilesTest, RemovingSavedFilesAsksWhenATypedTextReplacesThemAndReportsTheOutcome)
{
    // No stored text, a typed one, the only file removed: the question comes first.
    moodle->assignments().setOnlineText(kStudent, kLab, std::nullopt);
    // Opened only after the stored text is gone from the site, because the screen reads the answer
    // while loading and would otherwise still know the old text.
    AssignmentDetailController &screen = openAssignment(kLab, kLabCourse, kLabModule);
    screen.editOnlineText(u"Текст вместо файла"_s);
    screen.editFiles();
    AssignmentFileEditor *editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->view()[u"website"_s].toBool()) << "a typed text keeps the website's editor closed";
    editor->mark(keyOf(u"lab1_report.pdf"_s));
    EXPECT_TRUE(editor->view()[u"explanation"_s].toString().contains(u"Перед сохранением вы сможете проверить введённый текст."_s));
    editor->choose(int(AssignmentFileAction::save));
    QVariantMap question = waitForQuestion();
    EXPECT_EQ(question[u"title"_s].toString(), u"Заменить файл текстовым ответом?"_s);
    EXPECT_EQ(question[u"text"_s].toString(), u"В черновике Moodle останется введённый текст.\n\nТекст вместо файла"_s);
    EXPECT_EQ(buttonTexts(question), (QStringList{u"Отмена"_s, u"Удалить файл и сохранить текст"_s}));
    screen.answerQuestion(u"yes"_s);
    // Waits for the site's own state, then for the screen to finish its reload, so that content()
    // below shows the answer after the change.
    ASSERT_TRUE(settle([&]() { return siteFiles(kLab).empty(); }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(messages, QStringList{u"Изменения сохранены. Список файлов проверен."_s});
    EXPECT_FALSE(screen.onlineTextEdited());
    EXPECT_TRUE(screen.content()[u"answerFiles"_s].toList().isEmpty());
    // The answer itself remains and now holds the typed text: taking the last file away does not
    // withdraw an answer that still has something in it. The next test covers the opposite case.
    EXPECT_EQ(moodle->assignments().answer(kStudent, kLab)->onlineText, std::optional<std::string>("Текст вместо файла"));
}

TEST_F(AnswerFilesTest, RemovingTheOnlyFileOfASubmittedAnswerWithdrawsIt)
{
    // A test without drafts: a file picked, the answer submitted, then that file removed.
    AssignmentDetailController &screen = openAssignment(kTest, kTestCourse, kTestModule);
    picker->willPick({localFile(u"solution.pdf"_s, "pdf bytes")});
    // This assignment has no drafts, so the run ends with the file prepared and nothing saved;
    // submitConfirmed() then sends it.
    runTask(screen.pickAndUploadRun(false));
    ASSERT_EQ(preparedNames(), QStringList{u"solution.pdf"_s});
    screen.submitConfirmed();
    ASSERT_TRUE(settle([&]() { return moodle->assignments().answer(kStudent, kTest)->status == "submitted"; }));
    ASSERT_TRUE(idle());
    ASSERT_EQ(siteFiles(kTest), std::vector<std::string>{"solution.pdf"});
    messages.clear();

    screen.editFiles();
    AssignmentFileEditor *editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    editor->mark(keyOf(u"solution.pdf"_s));
    editor->choose(int(AssignmentFileAction::save));
    // Waits for a message or a question, although no question is expected. If one did appear, the
    // check below would fail and print its text instead of the wait just timing out.
    ASSERT_TRUE(settle([&]() { return !messages.isEmpty() || !screen.question().isEmpty(); }));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(screen.question().isEmpty()) << screen.question()[u"text"_s].toString().toStdString();
    EXPECT_EQ(messages, QStringList{u"Вложения удалены. Ответ снят."_s});
    // With neither a file nor a text left, the answer is withdrawn by its own call and not by
    // saving an empty one, and that call is made exactly once.
    EXPECT_EQ(moodle->callCount("mod_assign_remove_submission"), 1u);
    EXPECT_TRUE(siteFiles(kTest).empty());
    EXPECT_EQ(moodle->assignments().answer(kStudent, kTest)->status, "new");
    EXPECT_TRUE(screen.content()[u"answerFiles"_s].toList().isEmpty());
}

TEST_F(AnswerFilesTest, AFailedRemovalOffersTheRemediesTheScreenAllows)
{
    AssignmentDetailController &screen = openAssignment(kLab, kLabCourse, kLabModule);
    struct Case {
        bool typed;
        const char *answer;
        QStringList buttons;
        bool reloads;
        bool launches;
    };
    // The first two rows see the same buttons and press different ones: "no" reloads the
    // assignment, "yes" opens the website's editor. The typed row comes last because its edit
    // stays on the screen; with it only closing is offered, since the other two ways would put the
    // typed text at risk.
    const std::vector<Case> cases{
        {false, "no", {u"Закрыть"_s, u"Обновить задание"_s, u"Открыть редактор ЭОС"_s}, true, false},
        {false, "yes", {u"Закрыть"_s, u"Обновить задание"_s, u"Открыть редактор ЭОС"_s}, false, true},
        {true, "none", {u"Закрыть"_s}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        if (c.typed)
            screen.editOnlineText(u"правка"_s);
        // The save is answered with a warning instead of an error, and for the next call only, so
        // it is set again in each round. A warning has to count as a failed removal.
        moodle->assignments().warnNext("mod_assign_save_submission",
                                       Json::array({Json{{"item", "x"}, {"warningcode", "couldnotsave"}, {"message", "Нельзя"}}}));
        screen.editFiles();
        AssignmentFileEditor *editor = waitForEditor();
        ASSERT_NE(editor, nullptr);
        editor->mark(keyOf(u"lab1_report.pdf"_s));
        editor->choose(int(AssignmentFileAction::save));
        const QVariantMap question = waitForQuestion();
        EXPECT_EQ(question[u"title"_s].toString(), u"Удаление не подтверждено"_s);
        EXPECT_FALSE(question[u"text"_s].toString().isEmpty());
        EXPECT_EQ(buttonTexts(question), c.buttons);
        EXPECT_FALSE(screen.busy());
        // Both counters are taken while the question is open, so any rise afterwards comes from
        // the chosen button and not from the failed removal or its own checks.
        const std::size_t reads = moodle->callCount("mod_assign_get_submission_status");
        const qsizetype launched = opener->opened.size();
        screen.answerQuestion(QString::fromLatin1(c.answer));
        ASSERT_TRUE(idle());
        EXPECT_EQ(moodle->callCount("mod_assign_get_submission_status") > reads, c.reloads);
        EXPECT_EQ(opener->opened.size() > launched, c.launches);
        EXPECT_EQ(siteFiles(kLab), std::vector<std::string>{"lab1_report.pdf"});
    }
}

TEST_F(AnswerFilesTest, TheWebEditorMarksTheScreenOrSaysWhyItDidNotOpen)
{
    AssignmentDetailController &screen = openAssignment(kLab, kLabCourse, kLabModule);
    // The recorder notes the attempt even when it reports failure, which is why two addresses are
    // expected after the second, successful call.
    opener->succeeds = false;
    screen.openWebEditor();
    EXPECT_EQ(messages, QStringList{u"Не удалось открыть редактор ЭОС."_s});
    EXPECT_FALSE(screen.webEditorOpened());

    opener->succeeds = true;
    screen.openWebEditor();
    ASSERT_EQ(opener->opened.size(), 2);
    // The page is addressed by the course module's id, kLabModule, and not by the assignment's id
    // 6601; mixing them up would open some other page.
    EXPECT_EQ(opener->opened.last().query(), u"id=53013&action=editsubmission"_s);
    EXPECT_TRUE(screen.webEditorOpened());
    EXPECT_TRUE(screen.content()[u"refreshOffered"_s].toBool());

    // Back in front: the screen reloads and the mark goes.
    const std::size_t reads = moodle->callCount("mod_assign_get_submission_status");
    // The app has to go away first: the reload hangs on the return to the front, and resuming
    // without having been hidden would be no change of state.
    lifecycle->set(AppLifecycleState::hidden);
    lifecycle->set(AppLifecycleState::resumed);
    ASSERT_TRUE(idle());
    EXPECT_GT(moodle->callCount("mod_assign_get_submission_status"), reads);
    EXPECT_FALSE(screen.webEditorOpened());
}

TEST_F(AnswerFilesTest, PrivateFilesShowTheQuotaAndKeepEarlierUploadsAfterAFailure)
{
    privateFiles = std::make_unique<PrivateFilesController>(PrivateFilesController::Dependencies::read(*container), std::nullopt);
    ASSERT_TRUE(settle([&]() { return !privateFiles->loading(); }));
    EXPECT_EQ(privateFiles->error(), QString());
    EXPECT_EQ(privateFiles->quota(), 104857600);
    // Only the end is compared, since the used part depends on the files the fake site starts
    // with.
    EXPECT_TRUE(privateFiles->usageText().endsWith(u" / 100.0 МБ"_s));
    const qsizetype before = privateFiles->files().size();
    // Moodle lists folders as entries named ".", and these must not appear as files.
    for (const QVariant &row : privateFiles->files())
        EXPECT_NE(row.toMap()[u"name"_s].toString(), u"."_s);

    // Over the quota: nothing is sent.
    PickedFile huge = localFile(u"huge.bin"_s, "x");
    // One byte on disk, but described as large as the whole quota: together with what is already
    // stored it goes over. The check works from the described size, so no big file has to be
    // written.
    huge.size = 104857600;
    picker->willPick({huge});
    runTask(privateFiles->uploadRun());
    EXPECT_EQ(messages, QStringList{u"Превышен лимит хранилища! Невозможно загрузить файлы."_s});
    EXPECT_EQ(moodle->callCount("core_user_add_user_private_files"), 0u);

    // The second of two uploads fails (its file went meanwhile): the first stays.
    messages.clear();
    const PickedFile second = localFile(u"second.txt"_s, "two");
    // Deleted after its size was taken, so the pair passes the quota check and the failure comes
    // at the second file, once the first is already on the site.
    QFile::remove(second.path);
    picker->willPick({localFile(u"first.txt"_s, "one"), second});
    runTask(privateFiles->uploadRun());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(u"Ошибка при загрузке: "_s)) << messages[0].toStdString();
    // The prefix of the exception's own text is stripped before the user sees the reason.
    EXPECT_FALSE(messages[0].contains(u"Exception: "_s));
    EXPECT_FALSE(privateFiles->uploading());

    // A successful upload reloads the page: the list shows it beside the file that got in
    // before the failure.
    messages.clear();
    picker->willPick({localFile(u"third.txt"_s, "three")});
    runTask(privateFiles->uploadRun());
    EXPECT_EQ(messages, QStringList{u"Файлы успешно загружены в облако!"_s});
    ASSERT_TRUE(settle([&]() { return !privateFiles->loading(); }));
    QStringList names;
    for (const QVariant &row : privateFiles->files())
        names.append(row.toMap()[u"name"_s].toString());
    // first.txt and third.txt were added since the count was taken, while second.txt never got in,
    // hence 2 and not 3.
    EXPECT_EQ(names.size(), before + 2) << names.join(u" | "_s).toStdString();
    EXPECT_TRUE(names.contains(u"first.txt"_s));
    EXPECT_TRUE(names.contains(u"third.txt"_s));
    EXPECT_FALSE(names.contains(u"second.txt"_s));

    // The new file downloads from its listed address.
    const QVariantMap third = privateFiles->files()[qsizetype(names.indexOf(u"third.txt"_s))].toMap();
    // Uses the address from the row itself, so this also proves that the listed address works for
    // a download as it stands.
    privateFiles->openFile(u"third.txt"_s, third[u"url"_s].toString(), true);
    // The upload's message is still in the list, so the wait has to look past it for the one about
    // the download.
    ASSERT_TRUE(settle([&]() { return !messages.isEmpty() && messages.last() != u"Файлы успешно загружены в облако!"_s; }));
    EXPECT_EQ(messages.last(), QString(u"Сохранено: "_s + dir.filePath(u"Downloads/third.txt"_s)));
    QFile saved(dir.filePath(u"Downloads/third.txt"_s));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("three"));
}

// The private files keep the list their last load read, for the student: while Moodle hangs
// it shows at once, saying so, and Moodle's answer replaces it; while Moodle is away the list
// stays, without a failure. The usage, which a saved list does not tell, is hidden.
TEST_F(AnswerFilesTest, ThePrivateFilesShowTheirSavedListWhileMoodleHangsOrIsAway)
{
    privateFiles = std::make_unique<PrivateFilesController>(PrivateFilesController::Dependencies::read(*container), std::nullopt);
    ASSERT_TRUE(settle([&]() { return !privateFiles->loading(); }));
    const QVariantList files = privateFiles->files();
    ASSERT_FALSE(files.isEmpty());
    // Points at the saved copy through the same owner and key that the controller uses, so the
    // test can see when it has been written.
    const auto saved = MoodleMetadataStore::filePath(kelmor::testing::ownerOf(48213), PrivateFilesController::copyKey());
    ASSERT_TRUE(saved.isOk());
    // The copy may be written after loading() has already gone down. Going on before it exists
    // would leave the next controller nothing to show.
    ASSERT_TRUE(settle([&]() { return QFile::exists(saved.value()); })) << "the list is saved";

    {
        SCOPED_TRACE("Moodle hangs");
        // Set before the new controller is made, because the controller starts to load as soon as
        // it is constructed.
        const std::shared_ptr<sandbox::MoodleFake::Hold> hold = moodle->hold("core_user_get_private_files_info");
        privateFiles = std::make_unique<PrivateFilesController>(PrivateFilesController::Dependencies::read(*container), std::nullopt);
        showPage(u"PrivateFilesScreen.qml"_s, privateFiles.get(), kLooks[0]);
        ASSERT_TRUE(settle([&]() { return !privateFiles->copyNotice().isEmpty(); }));
        // The saved list counts as loaded: the page must not show itself as loading while Moodle's
        // answer is still on its way.
        EXPECT_FALSE(privateFiles->loading());
        EXPECT_EQ(privateFiles->files(), files);
        EXPECT_TRUE(privateFiles->copyNotice().contains(u"обновляются"_s)) << privateFiles->copyNotice().toStdString();
        EXPECT_TRUE(shows(u"copyNotice"_s));
        EXPECT_FALSE(shows(u"usageCard"_s));
        hold->release();
        ASSERT_TRUE(settle([&]() { return privateFiles->copyNotice().isEmpty(); }));
        EXPECT_EQ(privateFiles->files(), files);
        EXPECT_TRUE(shows(u"usageCard"_s));
        // The page is taken down before the next block replaces the controller it is bound to.
        harness.reset();
    }
    {
        SCOPED_TRACE("Moodle is away");
        moodleService.stop();
        privateFiles = std::make_unique<PrivateFilesController>(PrivateFilesController::Dependencies::read(*container), std::nullopt);
        // The lists may come from what the client itself remembered, without a notice.
        ASSERT_TRUE(settle([&]() { return !privateFiles->loading() && !privateFiles->copyNotice().contains(u"обновляются"_s); }));
        EXPECT_EQ(privateFiles->error(), QString());
        EXPECT_EQ(privateFiles->files(), files);
    }
}

TEST_F(AnswerFilesTest, AnUploadBeforeTheQuotaIsKnownGoesToTheSiteRatherThanCallingTheStorageFull)
{
    // The quota reads 0 until a load has read it: while the first load waits on a hanging
    // site, and after it failed.
    for (const bool loadFails : {false, true}) {
        SCOPED_TRACE(loadFails ? "the load failed" : "the load still runs");
        messages.clear();
        // The counter runs on through both rounds, so each round compares with its own starting
        // value.
        const std::size_t added = moodle->callCount("core_user_add_user_private_files");
        // Stays null in the round where the load fails, hence the check before the release.
        std::shared_ptr<sandbox::MoodleFake::Hold> hold;
        if (loadFails)
            moodle->disallow("core_user_get_private_files_info");
        else
            hold = moodle->hold("core_user_get_private_files_info");
        privateFiles = std::make_unique<PrivateFilesController>(PrivateFilesController::Dependencies::read(*container), std::nullopt);
        if (loadFails) {
            ASSERT_TRUE(settle([&]() { return !privateFiles->loading(); }));
            // The site answers again; the quota stays unread until the next load.
            moodle->allow("core_user_get_private_files_info");
        } else {
            // Makes sure that the load is really waiting at the site; otherwise the upload might
            // start before the request and the round would test something else.
            ASSERT_TRUE(settle([&]() { return hold->arrived() == 1; }));
        }
        // Here 0 means "not read yet" and not "no space". The upload must go through on it and
        // leave the decision to the site.
        ASSERT_EQ(privateFiles->quota(), 0);

        picker->willPick({localFile(loadFails ? u"after.txt"_s : u"during.txt"_s, "bytes")});
        // Started without waiting, because in the first round the load is held until the upload
        // has reached the site, and the test has to release it in between.
        privateFiles->pickAndUploadFiles();
        ASSERT_TRUE(settle([&]() { return moodle->callCount("core_user_add_user_private_files") == added + 1; }));
        if (hold)
            hold->release();
        // The upload's end, then the list and quota read again after it (a pass of the
        // loop may fall between the two, with neither under way).
        ASSERT_TRUE(settle([&]() {
            return !privateFiles->uploading() && !privateFiles->loading() && privateFiles->quota() != 0;
        }));
        EXPECT_EQ(messages, QStringList{u"Файлы успешно загружены в облако!"_s});
        EXPECT_EQ(privateFiles->quota(), 104857600);
        // Ends this controller before the next round changes how the site behaves, so that no
        // request of the old one falls into the new count.
        privateFiles.reset();
    }
}

// --- The pages offscreen ---------------------------------------------------------------------

TEST_F(AnswerFilesTest, TheFileEditorSheetAndTheFileSheetWorkByKeyboard)
{
    for (const Look &look : {kLooks[0], kLooks[2], kLooks[4]}) {
        SCOPED_TRACE(look.name);
        AssignmentDetailController &screen = openAssignment(kLab, kLabCourse, kLabModule);
        QQuickItem *page = showPage(u"AssignmentDetailScreen.qml"_s, &screen, look);
        ASSERT_NE(page, nullptr);
        // A sheet slides in; its picture is taken once it stands.
        const auto standing = [&](const char *name) {
            // Looked up once by object name; if the page has no such sheet, the pointer is null
            // and the wait fails instead of crashing.
            QObject *sheet = page->findChild<QObject *>(QString::fromLatin1(name));
            return settle([&]() { return sheet && sheet->property("position").toReal() >= 1.0; });
        };
        ASSERT_TRUE(settle([&]() { return shows(u"editFilesButton"_s); }));
        EXPECT_EQ(text(u"editFilesButton"_s), u"Изменить"_s);
        // The comments arrive after the page: they stand below the answer, not over the top.
        ASSERT_TRUE(settle([&]() { return !assignment->content()[u"comments"_s].toList().isEmpty(); }));
        drainEvents();
        // Positions are mapped to the page, since the sections may have different parents and
        // their own y values could not be compared.
        const auto top = [&](const QString &name) { return item(name)->mapToItem(page, QPointF()).y(); };
        EXPECT_GT(top(u"commentsSection"_s), top(u"answerSection"_s));
        EXPECT_GT(top(u"answerSection"_s), top(u"statusGradeRow"_s));

        // Enter on "Изменить" opens the sheet; a file marked shows the explanation.
        item(u"editFilesButton"_s)->forceActiveFocus();
        key(Qt::Key_Return);
        ASSERT_TRUE(settle([&]() { return shows(u"fileEditorTitle"_s); }));
        EXPECT_TRUE(shows(u"fileEditorWebsite"_s));
        // Marked through the controller, because this part is about the sheet's reaction: the
        // explanation and the save button take the place of the choices.
        screen.fileEditor()->mark(keyOf(u"lab1_report.pdf"_s));
        ASSERT_TRUE(settle([&]() { return shows(u"fileEditorExplanation"_s); }));
        EXPECT_TRUE(shows(u"fileEditorSave"_s));
        EXPECT_TRUE(standing("fileEditorSheet"));
        keepScreenshot(harness->grab(), u"assignment-file-editor"_s, look);
        // Escape closes it as "no": nothing changes on the site.
        key(Qt::Key_Escape);
        ASSERT_TRUE(settle([&]() { return screen.fileEditor() == nullptr; }));
        EXPECT_EQ(siteFiles(kLab), std::vector<std::string>{"lab1_report.pdf"});

        // The file row by keyboard: the sheet, "Скачать" into Downloads and opened.
        QQuickItem *row = item(u"fileRowName"_s);
        ASSERT_NE(row, nullptr);
        QQuickItem *rowStop = nullptr;
        // The label with the file's name takes no focus itself. The loop climbs to the nearest
        // parent that Tab can stop at, which is the row, and keeps it for the check that the focus
        // comes back.
        for (QQuickItem *up = row; up && !rowStop; up = up->parentItem())
            if (up->activeFocusOnTab())
                rowStop = up;
        ASSERT_NE(rowStop, nullptr);
        // The reason matters: Qt Quick Controls set visualFocus only for focus gained by keyboard,
        // so a plain focus call would not stand for a user who tabs.
        rowStop->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
        ASSERT_TRUE(settle([&]() { return shows(u"fileSheetTitle"_s); }));
        EXPECT_EQ(text(u"fileSheetTitle"_s), u"lab1_report.pdf"_s);
        EXPECT_TRUE(standing("fileSheet"));
        // The keyboard is on "Открыть", and shows where it is.
        EXPECT_TRUE(settle([&]() { return item(u"openFileAction"_s)->hasActiveFocus(); }));
        EXPECT_TRUE(item(u"openFileAction"_s)->property("visualFocus").toBool()) << "opened with no visible focus";
        keepScreenshot(harness->grab(), u"assignment-file-sheet"_s, look);
        click(item(u"saveFileAction"_s));
        ASSERT_TRUE(settle([&]() { return !messages.isEmpty(); }));
        // The sheet gone, the keyboard is back on the row it was opened from.
        EXPECT_TRUE(settle([&]() { return focusedStop(harness->window(), page) == rowStop; }));
        // The Downloads directory is shared by the three looks: the first one saves the file and
        // the later ones find it already there. Both messages therefore count as a pass.
        EXPECT_TRUE(messages.last().startsWith(u"Сохранено: "_s) || messages.last().startsWith(u"Файл с таким именем уже существует"_s))
            << messages.last().toStdString();
        const QStringList warnings = harness->takeWarnings();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
        // The page must go before the next round, where openAssignment() destroys the controller
        // it shows.
        harness.reset();
        messages.clear();
    }
}

TEST_F(AnswerFilesTest, ThePrivateFilesPageInEveryLook)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        privateFiles = std::make_unique<PrivateFilesController>(PrivateFilesController::Dependencies::read(*container), std::nullopt);
        QQuickItem *page = showPage(u"PrivateFilesScreen.qml"_s, privateFiles.get(), look);
        ASSERT_TRUE(settle([&]() { return !privateFiles->loading() && shows(u"usageCard"_s); }));
        EXPECT_EQ(text(u"usageText"_s), privateFiles->usageText());
        EXPECT_EQ(text(u"uploadButton"_s), u"Загрузить"_s);
        keepScreenshot(harness->grab(), u"private-files"_s, look);
        // The walk through the Tab stops is done for part of the looks: below a width of 1000 for
        // those that are not dark, from 1000 up for the terminal ones.
        if (look.width < 1000 ? !look.dark : look.terminal) {
            EXPECT_EQ(unreachableByTab(page), QStringList());
        }
        const QStringList warnings = harness->takeWarnings();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
        harness.reset();
        privateFiles.reset();
    }

    // Moodle away: the saved list with its notice, or the error text without a retry control.
    moodleService.stop();
    privateFiles = std::make_unique<PrivateFilesController>(PrivateFilesController::Dependencies::read(*container), std::nullopt);
    showPage(u"PrivateFilesScreen.qml"_s, privateFiles.get(), kLooks[0]);
    // A notice with "обновляются" means that the refresh is still running, so the wait goes on
    // until the attempt has been given up and the page has settled.
    ASSERT_TRUE(settle([&]() { return !privateFiles->loading() && !privateFiles->copyNotice().contains(u"обновляются"_s); }));
    // Which of the three states comes up depends on what earlier loads left behind, so each is
    // accepted and checked for what it must show: the notice without the usage, the full page, or
    // the error.
    if (!privateFiles->copyNotice().isEmpty()) {
        EXPECT_TRUE(shows(u"copyNotice"_s));
        EXPECT_FALSE(shows(u"usageCard"_s));
    } else if (privateFiles->error().isEmpty()) {
        // The site info and the lists may come from what the client remembered.
        EXPECT_TRUE(shows(u"usageCard"_s));
    } else {
        EXPECT_TRUE(shows(u"privateFilesError"_s));
        EXPECT_TRUE(text(u"privateFilesError"_s).startsWith(u"Не удалось загрузить данные: "_s));
    }
    harness.reset();
}

} // namespace answer_files_cases
