// The course page: what a module tap opens, the tiles' and files' texts, the listed
// sections, the error texts and the main offline button; the contents load with a fake
// source (cached, fresh, fallback, saved-only, an older run that ends late); files opened
// and saved through the download cache of the fake Moodle; the page offscreen over the
// demo course.

#include "moodle_screens.h"

#include "core/async/deferred.h"
#include "core/navigation/routes.h"
#include "core/platform/file_opener.h"
#include "core/platform/url_launcher.h"
#include "core/utils/download_save.h"
#include "features/elearning/courses/course_detail_controller.h"
#include "features/elearning/courses/course_module_actions.h"
#include "features/offline_courses/course_offline_panel.h"
#include "core/theme/kelm_colors.h"
#include "features/offline_courses/moodle_file_cache.h"
#include "features/offline_courses/offline_course_policy.h"
#include "support/looks.h"
#include "support/recording_url_opener.h"

#include <QDir>
#include <QFile>

using namespace kelmor;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using namespace Qt::Literals::StringLiterals;

namespace {

// A file entry whose address is made from its name, so entries with different names have different
// addresses and can be told apart. The path defaults to the root; 2048 bytes is an arbitrary size
// for tests that do not look at it.
ModuleContent fileContent(const QString &name, qint64 size = 2048, const QString &path = u"/"_s)
{
    ModuleContent file;
    file.type = u"file"_s;
    file.filename = name;
    file.filepath = path;
    file.filesize = size;
    file.fileurl = u"https://eos.example/webservice/pluginfile.php/1/mod_resource/content/0/"_s + name;
    return file;
}

// The instance id is ten times the module id, so code that mixes the two up gets a wrong number
// instead of passing by chance. The name carries an HTML entity: texts built from it must show a
// plain ampersand, as the browser dialog's text does.
ModuleItem module(qint64 id, const QString &modname, QList<ModuleContent> contents = {})
{
    ModuleItem item;
    item.id = id;
    item.instance = id * 10;
    item.modname = modname;
    item.name = modname + u" &amp; co"_s;
    item.contents = std::move(contents);
    return item;
}

// Dispatch -----------------------------------------------------------------------------------

TEST(CourseModuleActionsTest, EveryTapFollowsTheFirstRuleThatFits)
{
    using A = ModuleAction;
    // The number after a row is the rule it reaches; rules are tried from the top, so a row with
    // several facts set proves an order. A `url` with both a file and an address gets the file
    // sheet, and an assignment with files goes to its screen unless it has offline contents.
    struct Case {
        const char *modname;
        bool localOnly, offlineContents, hasFile, hasUrl;
        A action;
    };
    // Being saved-only and having a cached copy are separate facts. For a forum either one leads
    // to the saved view. A link needs `localOnly` to get the dialog, and with a cached copy alone
    // it still opens the browser. For an assignment the offline contents decide, with or without
    // `localOnly`.
    const Case cases[] = {
        {"forum", false, true, false, false, A::savedForum},          // 1: a cached copy
        {"forum", true, false, false, false, A::savedForum},          // 1: saved only
        {"page", false, false, true, false, A::activityView},         // 2: always the viewer
        {"book", true, true, false, false, A::activityView},          // 2
        {"label", false, false, false, false, A::activityView},       // 2
        {"quiz", false, true, false, false, A::activityView},         // 3: offline
        {"choice", true, false, false, false, A::activityView},       // 3
        {"feedback", false, true, false, false, A::activityView},     // 3
        {"lesson", false, false, true, true, A::activityView},        // 4: not a known type
        {"wiki", true, true, false, false, A::activityView},          // 4
        {"url", true, false, false, true, A::localLinkDialog},        // 5
        {"url", false, true, false, true, A::externalBrowser},        // a cached copy is not saved-only
        {"assign", false, true, true, false, A::savedAssignment},     // 6
        {"assign", true, true, false, false, A::savedAssignment},     // 6
        {"folder", false, false, true, false, A::folderSheet},        // 7
        {"folder", true, true, false, false, A::folderSheet},         // 7, offline too
        {"resource", false, false, true, false, A::fileSheet},        // 8
        {"url", false, false, true, true, A::fileSheet},              // 8 before 12
        {"assign", false, false, true, false, A::assignmentScreen},   // 9 even with files
        {"forum", false, false, true, false, A::forumScreen},         // 10: never a file sheet
        {"quiz", false, false, false, false, A::quizScreen},          // 11
        {"url", false, false, false, true, A::externalBrowser},       // 12
        {"url", false, false, false, false, A::nothing},              // 12 without an address
        {"choice", false, false, false, false, A::choiceScreen},      // 13
        {"feedback", false, false, false, false, A::feedbackScreen},  // 14
        {"resource", false, false, false, false, A::shortMessage},    // 15
        {"resource", true, true, false, false, A::shortMessage},      // 15
    };
    for (const Case &c : cases) {
        const ModuleTapInput input{QString::fromLatin1(c.modname), c.localOnly, c.offlineContents, c.hasFile, c.hasUrl};
        EXPECT_EQ(moduleAction(input), c.action)
            << c.modname << " local " << c.localOnly << " cached " << c.offlineContents << " file " << c.hasFile;
    }
}

TEST(CourseModuleActionsTest, TilesAndFilesTellTheirTypeExtensionAndSize)
{
    EXPECT_EQ(moduleSubtitle(u"assign"_s), u"Задание"_s);
    EXPECT_EQ(moduleSubtitle(u"zoom"_s), u"Видеоконференция"_s);
    EXPECT_EQ(moduleSubtitle(u"resource"_s), QString()) << "a resource has no label";
    EXPECT_EQ(moduleColourRole(u"assign"_s), u"amber"_s);
    EXPECT_EQ(moduleColourRole(u"forum"_s), u"green"_s);
    EXPECT_EQ(moduleColourRole(u"bigbluebuttonbn"_s), u"red"_s);
    EXPECT_EQ(moduleColourRole(u"scorm"_s), u"blueText"_s);
    EXPECT_EQ(moduleIconName(u"something"_s), u"extension"_s);

    // The extension is what follows the last dot, in capitals: `archive.tar.gz` gives GZ, a
    // leading dot counts like any other, and a name without a dot gives an empty text instead of a
    // placeholder.
    const struct {
        const char *name;
        const char *extension;
    } names[] = {{"lecture.pdf", "PDF"}, {"archive.tar.gz", "GZ"}, {"README", ""}, {".hidden", "HIDDEN"}};
    for (const auto &n : names)
        EXPECT_EQ(fileExtension(QString::fromLatin1(n.name)), QString::fromLatin1(n.extension)) << n.name;
    // Sizes are divided by 1024: 1536 gives 1.5 with one decimal, while 100 stays in whole bytes.
    EXPECT_EQ(fileSizeLine(fileContent(u"README"_s, 1536)), u"  •  1.5 КБ"_s) << "no dot: the line starts with the bullet";
    EXPECT_EQ(fileSizeLine(fileContent(u"a.docx"_s, 100)), u"DOCX  •  100 Б"_s);

    // This type contains both `spreadsheetml` and `document`. The icon comes from the first test
    // that matches, so swapping the two in fileIconName would change the result.
    EXPECT_EQ(fileIconName(u"application/vnd.openxmlformats-officedocument.spreadsheetml.document"_s), u"article"_s)
        << "the document test runs before the spreadsheet test";
    EXPECT_EQ(fileIconName(u"application/pdf"_s), u"pdf"_s);
    EXPECT_EQ(fileIconName(u"application/x-rar"_s), u"archive"_s);
    EXPECT_EQ(fileIconName(QString()), u"file"_s);
}

// A tile's second line says what the module is: a file's type and size belong to files only,
// whatever files another kind holds or has had saved (a forum's attachments, a folder's
// PDFs, a page's index.html).
TEST(CourseModuleActionsTest, EveryRowSaysWhatItIs)
{
    ModuleContent link;
    link.type = u"url"_s;
    link.fileurl = u"https://example.org/"_s;
    // Size and extension appear for the resource with a file alone: 48230 / 1024 = 47.1. Folders
    // count their files with the Russian plural, 1 файл, 3 файла, 5 файлов, and fall back to the
    // type's label when no file is among the contents. A resource whose file is not listed yet has
    // an empty line, since its type has no label.
    const struct {
        const char *name;
        ModuleItem module;
        QString extension;
        QString line;
        bool isFile;
    } cases[] = {
        {"a file", module(1, u"resource"_s, {fileContent(u"lecture.pdf"_s, 48230)}), u"PDF"_s, u"47.1 КБ"_s, true},
        {"a file not listed yet", module(2, u"resource"_s), {}, {}, false},
        {"a forum with saved attachments", module(3, u"forum"_s, {fileContent(u"a.pdf"_s, 48230)}), {}, u"Форум"_s, false},
        {"a folder of three files", module(4, u"folder"_s, {fileContent(u"a.pdf"_s), fileContent(u"b.pdf"_s), fileContent(u"c.docx"_s)}),
         {}, u"3 файла"_s, false},
        {"a folder of one file", module(5, u"folder"_s, {fileContent(u"a.pdf"_s, 120013)}), {}, u"1 файл"_s, false},
        {"a folder of five files", module(6, u"folder"_s, QList<ModuleContent>(5, fileContent(u"a.pdf"_s))), {}, u"5 файлов"_s, false},
        {"an empty folder", module(7, u"folder"_s, {link}), {}, u"Папка"_s, false},
        {"a page with its index.html", module(8, u"page"_s, {fileContent(u"index.html"_s)}), {}, u"Страница"_s, false},
        {"an assignment with files", module(9, u"assign"_s, {fileContent(u"task.pdf"_s)}), {}, u"Задание"_s, false},
        {"a quiz", module(10, u"quiz"_s), {}, u"Тест"_s, false},
        {"a link", module(11, u"url"_s, {link}), {}, u"Ссылка"_s, false},
        {"a kind without a label", module(12, u"lti"_s, {fileContent(u"x.pdf"_s)}), {}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ModuleRowLine row = moduleRowLine(c.module);
        EXPECT_EQ(row.extension, c.extension);
        EXPECT_EQ(row.line, c.line);
        EXPECT_EQ(row.isFile, c.isFile);
    }
}

TEST(CourseModuleActionsTest, OnlyVisibleSectionsWithVisibleModulesAreListedWithoutLabels)
{
    // Five sections, each with its own reason to stay or go: a named one whose page is hidden but
    // whose label is visible, a numbered one, one of labels alone, a hidden one holding a link,
    // and one whose only module is hidden.
    CourseSection named;
    named.name = u"Введение"_s;
    named.modules = {module(1, u"label"_s), module(2, u"page"_s)};
    named.modules[1].uservisible = false;
    CourseSection numbered;
    numbered.section = 3;
    numbered.modules = {module(3, u"resource"_s, {fileContent(u"a.pdf"_s)}), module(4, u"label"_s)};
    CourseSection onlyLabels;
    onlyLabels.name = u"Объявления"_s;
    onlyLabels.modules = {module(5, u"label"_s)};
    CourseSection hidden;
    hidden.name = u"Скрытый"_s;
    hidden.uservisible = false;
    hidden.modules = {module(6, u"url"_s)};
    ModuleContent link;
    link.type = u"url"_s;
    link.fileurl = u"https://example.org"_s;
    hidden.modules[0].contents = {link};
    CourseSection invisibleModules;
    invisibleModules.modules = {module(7, u"page"_s)};
    invisibleModules.modules[0].uservisible = false;

    // Whether a section is listed is decided before labels are taken out. `named` and `onlyLabels`
    // pass because of a visible label and end up with no modules; filtering the labels first would
    // drop both sections.
    const QList<ListedSection> listed = listedSections({named, numbered, onlyLabels, hidden, invisibleModules});
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].title, u"Введение"_s);
    EXPECT_EQ(listed[0].modules.size(), 0) << "the visible label is left out, the hidden page too";
    EXPECT_EQ(listed[1].title, u"Раздел 3"_s);
    ASSERT_EQ(listed[1].modules.size(), 1);
    EXPECT_EQ(listed[1].modules[0].id, 3);
    EXPECT_EQ(listed[2].title, u"Объявления"_s);
    EXPECT_EQ(listed[2].modules.size(), 0);
    // Counts over the raw sections and ignores visibility: `named` has no link, the hidden section
    // has one.
    EXPECT_EQ(externalLinkCount({named, hidden}), 1) << "links of hidden sections count";
}

TEST(CourseModuleActionsTest, ErrorTextsFollowTheFirstMatchingRule)
{
    // Order matters where a text fits several rules: `invalid token, status 500` names the
    // server's code too, but the expired session is tested first. A text that no rule knows, such
    // as the stale session, gets the general sentence.
    const struct {
        const char *failure;
        const char *message;
    } cases[] = {
        {"ApiFailure(network): Connection refused", "Нет подключения к интернету. Проверьте сеть и попробуйте снова."},
        {"SocketException: reset", "Нет подключения к интернету. Проверьте сеть и попробуйте снова."},
        {"ApiFailure(timeout): Timed out", "Сервер не отвечает. Повторите попытку позже."},
        {"ApiFailure(server): invalid token, status 500", "Сессия авторизации истекла. Перезайдите в приложение."},
        {"ApiFailure(server): HTTP 500", "Ошибка сервера ЭОС. Повторите позже."},
        {"Internal Server Error", "Ошибка сервера ЭОС. Повторите позже."},
        {"StaleSessionException", "Не удалось загрузить материалы курса. Попробуйте ещё раз."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(humanizeCourseError(QString::fromUtf8(c.failure)), QString::fromUtf8(c.message)) << c.failure;

    // File failures have their own sentences: the same kind of network failure that tells the
    // page's reader there is no internet is a lost connection here. A file-system failure read
    // with the flag set means the saved copy lacks the file.
    EXPECT_EQ(fileFailureText(u"ApiFailure(network): down"_s, false), u"Потеряно соединение. Проверьте интернет."_s);
    EXPECT_EQ(fileFailureText(u"ApiFailure(timeout): slow"_s, true), u"Сервер не ответил. Попробуйте позже."_s);
    EXPECT_EQ(fileFailureText(u"FileSystemException: gone"_s, true), u"Файл отсутствует в сохранённой копии."_s);
    EXPECT_EQ(fileFailureText(u"ApiFailure(server): 404"_s, false), u"Не удалось скачать файл."_s);
}

TEST(CourseModuleActionsTest, TheMainOfflineButtonSavesSharesOrShowsProgress)
{
    using S = OfflineStatusView;
    // Read the rows as priorities. Progress comes first and hides a saved status; a saved-only
    // page without a status names the saved copy; then the status decides. The row whose status
    // ends in 2 keeps the saved label but gets the download icon instead of the pin. Sharing
    // changes the button's third value and nothing else, as the last row against the seventh
    // shows.
    const struct {
        // A fraction between 0 and 1; 0.374 shows as 37% with no decimals. Empty means no save is
        // running.
        std::optional<double> progress;
        bool sharing, localOnly;
        std::optional<S> status;
        MainOfflineButton expected;
    } cases[] = {
        {0.374, false, false, S{true, true, 0}, {u"37%"_s, u"progress"_s, false, false}},
        {std::nullopt, false, true, std::nullopt, {u"Сохранённая копия"_s, u"download"_s, true, true}},
        {std::nullopt, false, false, std::nullopt, {u"Скачать офлайн"_s, u"download"_s, true, false}},
        {std::nullopt, false, false, S{false, true, 3}, {u"Скачать офлайн"_s, u"download"_s, true, false}},
        {std::nullopt, false, false, S{true, true, 0}, {u"Обновить офлайн"_s, u"download"_s, true, false}},
        {std::nullopt, false, false, S{true, true, 1}, {u"Продолжить загрузку"_s, u"download"_s, true, false}},
        {std::nullopt, false, false, S{true, false, 0}, {u"Офлайн сохранён"_s, u"offline_pin"_s, true, true}},
        {std::nullopt, false, false, S{true, false, 2}, {u"Офлайн сохранён"_s, u"download"_s, true, false}},
        {std::nullopt, true, false, S{true, false, 0}, {u"Офлайн сохранён"_s, u"offline_pin"_s, false, true}},
    };
    for (const auto &c : cases) {
        const MainOfflineButton button = mainOfflineButton(c.progress, c.sharing, c.localOnly, c.status);
        EXPECT_EQ(button, c.expected) << c.expected.label.toStdString() << " / " << button.label.toStdString();
    }
}

// A finished copy of five files with `missing` of them absent, so the counts add up:
// savedStatus(true, 4) gives 1 of 5, the 20% the save test expects. The completion time is fixed
// because the panel prints it.
OfflineCourseSyncStatus savedStatus(bool needsUpdate = false, qint64 missing = 0)
{
    OfflineCourseSyncStatus status;
    status.saved = true;
    status.needsUpdate = needsUpdate;
    status.totalFiles = 5;
    status.downloadedFiles = 5 - missing;
    status.missingFiles = missing;
    status.completedAt = DateTime::local(2024, 3, 5, 9, 7);
    return status;
}

TEST(CourseOfflinePanelTest, TheSourceLineTakesTheFirstCaseThatApplies)
{
    // Rows set later conditions as well as their own, so they prove precedence: the imported copy
    // with id -7 is missing from Moodle and due for an update too, yet names itself as imported.
    // The changed-structure line needs an update due with no missing file; one missing file brings
    // back the neutral line.
    const struct {
        qint64 courseId;
        bool localOnly, missingFromMoodle, showingSavedCopy, needsUpdate;
        qint64 missing;
        const char *line;
    } cases[] = {
        {-7, true, true, true, true, 0, "Импортированная копия · обновление из вашего аккаунта недоступно"},
        {7, true, true, true, true, 0, "Сохранён локально · отсутствует в Moodle"},
        {7, true, false, true, false, 0, "Локальная копия · доступность Moodle не проверена"},
        {7, false, false, true, true, 0, "Обновления без сети не проверены"},
        {7, false, false, false, false, 0, "Доступные материалы на момент проверки"},
        {7, false, false, false, true, 1, "Доступные материалы на момент проверки"},
        {7, false, false, false, true, 0, "Изменились структура или статусы курса"},
    };
    for (const auto &c : cases) {
        OfflinePanelInput input;
        input.status = savedStatus(c.needsUpdate, c.missing);
        input.courseId = c.courseId;
        input.localOnly = c.localOnly;
        input.missingFromMoodle = c.missingFromMoodle;
        input.showingSavedCopy = c.showingSavedCopy;
        const OfflinePanel panel = offlinePanel(input);
        ASSERT_FALSE(panel.details.isEmpty());
        EXPECT_EQ(panel.details[0], QString::fromUtf8(c.line)) << c.line;
    }
}

TEST(CourseOfflinePanelTest, ThePanelShowsCountsChangesSnapshotActivitiesAndErrorsInOrder)
{
    // An own course with an update due: the change line, the completion time as the date.
    OfflinePanelInput own;
    own.courseId = 2101;
    own.externalLinks = 2;
    own.status = savedStatus(true);
    // These counts show in the change line only while an update is due; further down the status
    // keeps them with needsUpdate false and the line is empty.
    own.status->newFiles = 3;
    own.status->changedFiles = 2;
    own.status->lastError = u"Не удалось скачать a.pdf."_s;
    OfflineCourseManifest manifest;
    // One complete and one partial activity make the `1 из 2` line: the partial one counts in the
    // total only.
    manifest.activities = {Json{{"state", "complete"}}, Json{{"state", "partial"}}};
    own.manifest = manifest;
    OfflinePanel panel = offlinePanel(own);
    EXPECT_TRUE(panel.visible);
    EXPECT_EQ(panel.icon, u"download"_s);
    EXPECT_EQ(panel.headline, u"Сохранено 5 из 5 файлов (100%)"_s);
    EXPECT_EQ(panel.changeLine, u"новых: 3  •  изменённых: 2"_s);
    EXPECT_TRUE(panel.syncVisible);
    // The comparison fixes the order too: external links, source line, snapshot time, missing
    // files, activities, and the general caveat last.
    EXPECT_EQ(panel.details, (QStringList{u"Внешних ресурсов: 2 (сохранены только ссылки)"_s,
                                          u"Изменились структура или статусы курса"_s, u"Снимок: 05.03.2024 09:07"_s,
                                          u"Отсутствующих файлов: 0"_s,
                                          u"Содержимое активностей: 1 из 2 сохранено полностью"_s,
                                          u"100% файлов не означает полноту всего курса."_s}));
    EXPECT_EQ(panel.error, u"Не удалось скачать a.pdf."_s);
    // A zero count drops its half of the line together with the separator.
    own.status->changedFiles = 0;
    EXPECT_EQ(offlinePanel(own).changeLine, u"новых: 3"_s);
    own.status->needsUpdate = false;
    EXPECT_EQ(offlinePanel(own).changeLine, QString()) << "only an update due shows changes";

    // An imported copy: the archive's export time, its source, its warnings, no refresh.
    OfflinePanelInput imported;
    // A negative id marks an imported course, whose data came from another person's archive: the
    // panel offers no refresh, and its icon is the saved pin.
    imported.courseId = -7;
    imported.localOnly = true;
    imported.status = savedStatus();
    imported.status->warnings = {u"Архив без оценок."_s};
    OfflineCourseManifest archive;
    // Set together with savedStatus()'s completion time and different from it: the snapshot line
    // must print the archive's export time.
    archive.sourceExportedAt = DateTime::local(2024, 11, 20, 18, 45);
    archive.sourceCourseId = 2101;
    imported.manifest = archive;
    panel = offlinePanel(imported);
    EXPECT_EQ(panel.icon, u"offline_pin"_s);
    EXPECT_FALSE(panel.syncVisible);
    // Without recorded activities the completeness is called unknown instead of zero. The copy's
    // own warnings come after the general caveat.
    EXPECT_EQ(panel.details, (QStringList{u"Импортированная копия · обновление из вашего аккаунта недоступно"_s,
                                          u"Снимок: 20.11.2024 18:45"_s, u"Источник: Moodle · курс 2101"_s,
                                          u"Отсутствующих файлов: 0"_s,
                                          u"Полнота активностей неизвестна: архив не содержит этих сведений."_s,
                                          u"100% файлов не означает полноту всего курса."_s, u"Архив без оценок."_s}));
    // The export time is still set here, yet the snapshot line disappears: it needs a completion
    // time first, even when it then prints the other one.
    imported.status->completedAt.reset();
    EXPECT_FALSE(offlinePanel(imported).details.join(u'|').contains(u"Снимок"_s)) << "no completion, no date";

    // A running save: its counts, no details; nothing known at all: no panel.
    OfflinePanelInput saving = own;
    // The live counts replace those of the status, which still says 5 of 5: 4 / 10 gives 40%.
    saving.progress = OfflineCourseProgress{4, 10};
    saving.syncProgress = 0.4;
    panel = offlinePanel(saving);
    EXPECT_EQ(panel.headline, u"Сохранено 4 из 10 файлов (40%)"_s);
    EXPECT_DOUBLE_EQ(panel.fraction, 0.4);
    EXPECT_FALSE(panel.syncVisible);
    EXPECT_TRUE(panel.details.isEmpty());
    EXPECT_FALSE(offlinePanel(OfflinePanelInput{}).visible);
}

TEST(CourseOfflinePanelTest, TheArchiveDialogAndShareTextFollowTheCopyAndTheCheckBox)
{
    // The arguments are: to the device or to others, the course id, the number of external links,
    // and whether the copy is incomplete. The last two each add a note, in this order.
    const ArchiveDialogTexts share = archiveDialogTexts(false, 2101, 1, true);
    EXPECT_EQ(share.title, u"Поделиться курсом"_s);
    EXPECT_FALSE(share.personalDefault) << "sharing starts without personal data";
    EXPECT_EQ(share.confirm, u"Поделиться"_s);
    EXPECT_EQ(share.notes, (QStringList{u"Внешних ресурсов: 1. В архиве сохранены только ссылки, без их содержимого."_s,
                                        u"Копия неполная или устарела. В архив войдут только сохранённые материалы."_s}));
    const ArchiveDialogTexts save = archiveDialogTexts(true, 2101, 0, false);
    EXPECT_EQ(save.title, u"Сохранить архив курса"_s);
    EXPECT_TRUE(save.personalDefault);
    EXPECT_TRUE(save.notes.isEmpty());
    EXPECT_EQ(save.personalTitle, u"Мои оценки и статусы заданий"_s);
    // Saving on one's own device includes personal data by default, but for id -7 that data
    // belongs to the sender, so the default flips and the caption changes with it.
    const ArchiveDialogTexts importedSave = archiveDialogTexts(true, -7, 0, false);
    EXPECT_FALSE(importedSave.personalDefault) << "an imported copy's data is the sender's";
    EXPECT_EQ(importedSave.personalTitle, u"Оценки и статусы отправителя"_s);

    EXPECT_EQ(archiveShareSubject(u"Базы данных"_s), u"Офлайн-курс: Базы данных"_s);
    EXPECT_EQ(archiveShareText(u"БД"_s, 2101, true), u"Архив курса «БД»: структура, материалы и задания, мои оценки и статусы."_s);
    EXPECT_EQ(archiveShareText(u"БД"_s, 2101, false), u"Архив курса «БД»: структура, материалы и задания."_s);
    EXPECT_EQ(archiveShareText(u"БД"_s, -7, true),
              u"Архив курса «БД»: структура, материалы и задания, оценки и статусы отправителя."_s);
}

TEST(CourseModuleActionsTest, SavedAttachmentsMatchByIdentityElseByPathAndName)
{
    ModuleContent withIdentity = fileContent(u"slides.pdf"_s);
    // One entry carries a stored identity and the others none; for those the match works with the
    // one offlineRemoteFileIdentity computes from the entry.
    withIdentity.fileIdentity = u"id-1"_s;
    const ModuleContent computed = fileContent(u"notes.pdf"_s, 10, u"/week1/"_s);
    const ModuleContent twinA = fileContent(u"task.docx"_s, 10, u"/a/"_s);
    ModuleContent twinB = twinA;
    // The twins share name and path and differ in the address alone, so path and name cannot
    // decide between them.
    twinB.fileurl += u"?v=2"_s;
    const QList<ModuleContent> contents{withIdentity, computed, twinA, twinB};

    EXPECT_EQ(matchSavedAttachment(contents, u"id-1"_s, u"other"_s, u"/"_s)->filename, u"slides.pdf"_s);
    EXPECT_EQ(matchSavedAttachment(contents, offlineRemoteFileIdentity(computed), {}, {})->filename, u"notes.pdf"_s);
    EXPECT_EQ(matchSavedAttachment(contents, std::nullopt, u"notes.pdf"_s, u"/week1/"_s)->filepath, u"/week1/"_s);
    EXPECT_FALSE(matchSavedAttachment(contents, std::nullopt, u"task.docx"_s, u"/a/"_s)) << "two match: none is taken";
    // A file slides.pdf at the root does exist, but once an identity is given a miss is final.
    // Falling back to the name could open another file that happens to be called the same.
    EXPECT_FALSE(matchSavedAttachment(contents, u"missing"_s, u"slides.pdf"_s, u"/"_s))
        << "with an identity the name does not count";
}

TEST(CourseModuleActionsTest, AFolderFileKeepsOneSyntheticIdAndTheDialogTextsHoldTheSavedParts)
{
    const ModuleContent a = fileContent(u"a.pdf"_s);
    const ModuleContent b = fileContent(u"b.pdf"_s);
    // A file inside a folder has no module of its own. The made-up module gets an id derived from
    // the entry, so two calls for one file agree and two files differ, without anything being
    // stored in between.
    const ModuleItem first = folderFileModule(a);
    EXPECT_EQ(first.id, folderFileModule(a).id) << "the same entry, the same id (and cache key)";
    EXPECT_NE(first.id, folderFileModule(b).id);
    EXPECT_LT(first.id, 0) << "never a Moodle id";
    EXPECT_EQ(first.modname, u"resource"_s);
    EXPECT_EQ(first.name, u"a.pdf"_s);
    EXPECT_EQ(first.contents, QList<ModuleContent>{a});

    ModuleItem link = module(9, u"url"_s);
    EXPECT_EQ(localLinkText(link), u"Для этого элемента сохранены только название и тип.\n\n"
                                   u"Интерактивные действия Moodle в локальной копии недоступны."_s);
    // Tags are stripped and the words keep their spaces. The sentence about names and types gives
    // way to the description and the address, while the closing sentence about interactive actions
    // stays.
    link.description = u"<p>Читать <b>до</b> среды</p>"_s;
    ModuleContent address;
    address.type = u"url"_s;
    address.fileurl = u"https://example.org/doc"_s;
    link.contents = {address};
    EXPECT_EQ(localLinkText(link), u"Читать до среды\n\nhttps://example.org/doc\n\n"
                                   u"Интерактивные действия Moodle в локальной копии недоступны."_s);
    EXPECT_EQ(externalBrowserText(link), u"Данный материал (\"url & co\") будет открыт в браузере вашего устройства."_s);
}

TEST(UrlLauncherTest, OnlyWebAddressesReachTheSystem)
{
    auto opener = std::make_shared<kelmor::testing::RecordingUrlOpener>();
    const UrlLauncher launcher(opener);
    EXPECT_TRUE(launcher.launch(QUrl(u"https://eos.example/mod/url/view.php?id=1"_s)));
    EXPECT_TRUE(launcher.launch(QUrl(u"HTTP://example.org"_s)));
    for (const QString &refused : {u"file:///etc/passwd"_s, u"javascript:alert(1)"_s, u"smb://host/share"_s,
                                   u"https:///nohost"_s, u"mailto:a@b.c"_s, u"relative/path"_s})
        EXPECT_FALSE(launcher.launch(QUrl(refused))) << refused.toStdString();
    // Two launches succeeded and six were refused; a refusal that had still reached the opener
    // would raise this number.
    EXPECT_EQ(opener->opened.size(), 2);
    opener->succeeds = false;
    EXPECT_FALSE(launcher.launch(QUrl(u"https://example.org"_s))) << "a handler that fails counts as cannot";
    EXPECT_FALSE(UrlLauncher(nullptr).launch(QUrl(u"https://example.org"_s)));
}

// The page --------------------------------------------------------------------------------------

using Sections = QList<CourseSection>;

// Leaves the section number at its default, so an empty name shows as «Раздел 0».
CourseSection sectionOf(const QString &name, QList<ModuleItem> modules)
{
    CourseSection section;
    section.name = name;
    section.modules = std::move(modules);
    return section;
}

// A contents source whose answers the test holds back and gives.
struct HeldSource {
    // These answers are given at once, in contrast to `fresh`. Empty means the source has no such
    // copy, which is not a failure; a failure of the cache is set apart in cachedFailure and wins
    // over `cached`.
    std::optional<Sections> cached;
    std::optional<Sections> saved;
    std::optional<MoodleFailure> cachedFailure;
    // Each fresh load waits for its own answer.
    QList<std::shared_ptr<async::Deferred<MoodleResult<Sections>>>> fresh;
    // Counts attempts, failed ones included, so tests can tell a second try from a single one.
    int cachedReads = 0;

    // The functions hold a pointer to this object, so it has to stay put and outlive the
    // controller's use of them. Tests that make a page inside a loop therefore drop it before the
    // source goes out of scope.
    CourseContentsSource source()
    {
        CourseContentsSource s;
        s.saved = [this](qint64) -> QCoro::Task<MoodleResult<std::optional<Sections>>> {
            co_return MoodleResult<std::optional<Sections>>::ok(saved);
        };
        s.cached = [this](qint64) -> QCoro::Task<MoodleResult<std::optional<Sections>>> {
            ++cachedReads;
            if (cachedFailure)
                co_return MoodleResult<std::optional<Sections>>::fail(*cachedFailure);
            co_return MoodleResult<std::optional<Sections>>::ok(cached);
        };
        // The answer joins the list before the coroutine waits, so `fresh.size()` tells how many
        // loads have started and a test can complete them in an order of its own. The local
        // shared_ptr keeps the awaited object alive independently of the list.
        s.fresh = [this](qint64) -> QCoro::Task<MoodleResult<Sections>> {
            auto answer = std::make_shared<async::Deferred<MoodleResult<Sections>>>();
            fresh.append(answer);
            co_return co_await *answer;
        };
        s.cachedAt = [](qint64) -> QCoro::Task<std::optional<QDateTime>> {
            co_return QDateTime(QDate(2024, 10, 1), QTime(9, 30), Qt::UTC);
        };
        s.activity = [](qint64, ModuleItem, bool, bool) -> QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> {
            co_return MoodleResult<std::optional<CourseActivitySnapshot>>::ok(std::nullopt);
        };
        s.assignment = [](qint64, qint64, bool) -> QCoro::Task<std::optional<Json>> { co_return std::nullopt; };
        return s;
    }
};

// The saved copy's operations, answered by the test.
struct HeldOffline {
    // Read when an inspection is answered, not when the page is made, so a test changes it between
    // the start and the end of a save to play the copy's new state.
    OfflineCourseSyncStatus status;
    std::optional<storage::StoreError> inspectFailure;
    QList<bool> inspections; // the compare flag of each status read
    std::shared_ptr<async::Deferred<void>> inspectGate; // when set, a status read waits for it
    int downloads = 0;
    std::shared_ptr<async::Deferred<OfflineCourseDownload>> pending;
    // The controller's own callbacks, caught at the start of a download. Tests call them to report
    // progress while the save is held.
    std::function<void(double)> onFraction;
    std::function<void(const OfflineCourseProgress &)> onProgress;
    OfflineCourseExportResult exported = OfflineCourseExportResult::ok(u"/tmp/course.zip"_s);
    QList<bool> exportedPersonal;
    // What the share and save steps answer. For saving, an ok with false means the user cancelled
    // the choice of place, which is not an error.
    Result<Unit, FileShareException> shareAnswer = Result<Unit, FileShareException>::ok(Unit{});
    Result<bool, FileShareException> saveAnswer = Result<bool, FileShareException>::ok(true);
    std::optional<FileShareService::ShareDetails> shared;
    QStringList savedPaths;
    std::shared_ptr<async::Deferred<void>> saveGate; // when set, the choice of a place waits for it

    // Fills in the saved copy's half of a source made by HeldSource. Call it before the source is
    // moved into a controller; it captures this object by pointer, with the same demand on its
    // lifetime.
    void attach(CourseContentsSource &s)
    {
        s.inspect = [this](Course, Sections, bool compare) -> QCoro::Task<storage::StoreResult<OfflineCourseSyncStatus>> {
            // Logged before the gate, so a test can wait for the read to have begun while its
            // answer is held.
            inspections.append(compare);
            // The local copy keeps the gate alive through the wait even if the test clears or
            // replaces the member.
            if (const std::shared_ptr<async::Deferred<void>> gate = inspectGate) {
                co_await *gate;
            }
            if (inspectFailure)
                co_return storage::StoreResult<OfflineCourseSyncStatus>::fail(*inspectFailure);
            co_return storage::StoreResult<OfflineCourseSyncStatus>::ok(status);
        };
        s.manifest = [](qint64) { return std::optional<OfflineCourseManifest>(); };
        s.download = [this](Course, std::function<void(double)> fraction,
                            std::function<void(const OfflineCourseProgress &)> progress) -> QCoro::Task<OfflineCourseDownload> {
            ++downloads;
            onFraction = std::move(fraction);
            onProgress = std::move(progress);
            pending = std::make_shared<async::Deferred<OfflineCourseDownload>>();
            // A copy for this call: the next download assigns a new object to `pending`, and a
            // coroutine still waiting must not lose its own.
            const std::shared_ptr<async::Deferred<OfflineCourseDownload>> answer = pending;
            co_return co_await *answer;
        };
        s.exportArchive = [this](Course, bool personal) -> QCoro::Task<OfflineCourseExportResult> {
            exportedPersonal.append(personal);
            co_return exported;
        };
        s.share = [this](QString, FileShareService::ShareDetails details) -> QCoro::Task<Result<Unit, FileShareException>> {
            shared = details;
            co_return shareAnswer;
        };
        s.saveFile = [this](QString path) -> QCoro::Task<Result<bool, FileShareException>> {
            // Recorded before the gate, which lets a test see that the save has got this far while
            // `sharing` is still on.
            savedPaths.append(path);
            if (const std::shared_ptr<async::Deferred<void>> gate = saveGate) {
                co_await *gate;
            }
            co_return saveAnswer;
        };
    }
};

// A controller under test, a recorder for snack bars and one for opened addresses. Tests of a
// single page go through open() and `page`; tests with the whole app push their own controller
// onto the navigator and leave `page` empty.
class CourseDetailTest : public kelmor::testing::MoodleScreensTest {
protected:
    void SetUp() override
    {
        MoodleScreensTest::SetUp();
        // Files and links share one opener, so a test can count whatever left the app in one list.
        // The overrides come before a controller exists and can ask for the providers.
        container->overrideWithValue(fileOpenerProvider, std::make_shared<FileOpener>(opener));
        container->overrideWithValue(urlLauncherProvider, std::make_shared<UrlLauncher>(opener));
        // Saves land in the test's temporary directory and not in the user's Downloads. The
        // override is global, hence the reset in TearDown.
        setDownloadsDirectoryOverride(dir.filePath(u"Downloads"_s));
        QObject::connect(snackBars.get(), &SnackBars::currentChanged, [this] {
            // A change that leaves no bar showing is not recorded. Text and colour are appended
            // together, so the first colour belongs to the first message.
            if (snackBars->showing()) {
                messages.append(snackBars->text());
                colours.append(snackBars->colour());
            }
        });
    }
    void TearDown() override
    {
        // The harness goes first because its QML is bound to the controller in `page`.
        harness.reset();
        page.reset();
        setDownloadsDirectoryOverride(std::nullopt);
        MoodleScreensTest::TearDown();
    }

    CourseDetailController &open(Course course, bool offlineOnly, CourseContentsSource source)
    {
        // The fixture owns this controller, so a second open() destroys the first, and references
        // returned by an earlier call are dead.
        page.reset(state::cppOwned(new CourseDetailController(*container, std::move(course), offlineOnly, false,
                                                              std::move(source))));
        return *page;
    }
    static Course courseOf(qint64 id)
    {
        Course course;
        course.id = id;
        // The code in brackets is there to be removed: share subject and text must name the course
        // «Базы данных».
        course.fullname = u"(09.03.01) Базы данных"_s;
        return course;
    }
    QStringList sectionTitles() const
    {
        QStringList titles;
        for (const QVariant &section : page->sections())
            titles.append(section.toMap().value(u"title"_s).toString());
        return titles;
    }
    // Runs the page's file request to its end; the messages it showed meanwhile.
    QStringList request(const ModuleItem &item, const ModuleContent &file, bool save)
    {
        // The bar shows one message at a time: let the earlier ones go first.
        while (snackBars->showing())
            snackBars->dismiss();
        // Cleared after the dismissals, because letting a bar go can bring up a queued one, which
        // is then recorded too.
        messages.clear();
        (void)runTask(page->downloadAndOpen(item, file, save));
        return messages;
    }
    std::size_t fileRequests() const
    {
        std::size_t count = 0;
        // A match at position 0 only: requests for file content are counted, other calls to the
        // site are not.
        for (const auto &r : moodleService.requests())
            count += r.path.rfind("/webservice/pluginfile.php", 0) == 0 ? 1 : 0;
        return count;
    }

    std::shared_ptr<kelmor::testing::RecordingUrlOpener> opener = std::make_shared<kelmor::testing::RecordingUrlOpener>();
    // Every message shown since the last call, the queued ones included.
    QStringList shown()
    {
        // Queued events first, then the bars one after another: dismissing shows the next, which
        // lands in `messages`. The return empties the record, so a later call reports new messages
        // alone.
        kelmor::testing::drainEvents();
        while (snackBars->showing())
            snackBars->dismiss();
        colours.clear();
        return std::exchange(messages, {});
    }
    // A page over fresh contents whose saved copy `offline` answers for.
    CourseDetailController &openWithCopy(HeldSource &held, HeldOffline &offline, qint64 courseId = 2101)
    {
        // Drives the page past its first load: one fresh answer with one module, then the status
        // read that follows it. On return that read is already in `inspections`, and `fresh` holds
        // one finished load.
        CourseContentsSource source = held.source();
        offline.attach(source);
        CourseDetailController &c = open(courseOf(courseId), false, std::move(source));
        EXPECT_TRUE(runUntil([&] { return held.fresh.size() == 1; }));
        held.fresh.last()->complete(MoodleResult<Sections>::ok({sectionOf(u"Файлы"_s, {module(1, u"page"_s)})}));
        EXPECT_TRUE(runUntil([&] { return c.offlineStatus().has_value(); }));
        return c;
    }

    std::unique_ptr<CourseDetailController> page;
    QStringList messages;
    QList<QColor> colours;
};

TEST_F(CourseDetailTest, ASaveShowsItsCountsRefusesSecondStartsAndEndsWithItsResult)
{
    HeldSource held;
    HeldOffline offline;
    CourseDetailController &c = openWithCopy(held, offline);
    EXPECT_EQ(offline.inspections, QList<bool>{true}) << "fresh contents are compared with the copy";
    EXPECT_EQ(c.offlineButton().value(u"label"_s).toString(), u"Скачать офлайн"_s);

    c.offlineAction();
    ASSERT_TRUE(runUntil([&] { return offline.downloads == 1; }));
    EXPECT_EQ(c.offlineButton().value(u"label"_s).toString(), u"0%"_s);
    QStringList kinds;
    QObject::connect(&c, &CourseDetailController::opened, [&](const QString &kind, const QVariantMap &) { kinds << kind; });
    // Three ways in while the save is held: refresh, main button, archive. A second download would
    // also replace `pending` and leave the first one unanswered.
    c.syncOffline();
    c.offlineAction();
    c.shareArchive();
    kelmor::testing::drainEvents();
    EXPECT_EQ(offline.downloads, 1) << "one save at a time";
    EXPECT_TRUE(kinds.isEmpty()) << "no archive while a save runs";

    offline.onFraction(0.4);
    offline.onProgress(OfflineCourseProgress{4, 10});
    EXPECT_EQ(c.offlinePanelValues().value(u"headline"_s).toString(), u"Сохранено 4 из 10 файлов (40%)"_s);
    EXPECT_EQ(c.offlineButton().value(u"label"_s).toString(), u"40%"_s);

    // Files left behind: the result's message on the deep orange bar, then a reload.
    offline.status = savedStatus(true, 4);
    OfflineCourseDownloadResult result;
    result.totalFiles = 10;
    result.downloadedFiles = 6;
    result.failedFiles = 4;
    // Both the status set above and this result are needed: the result makes the message, the
    // status gives the headline its numbers, 5 - 4 = 1 of 5. That they disagree with the 6 of 10
    // of the result shows which source each text uses.
    offline.pending->complete(OfflineCourseDownload::ok(result));
    ASSERT_TRUE(runUntil([&] { return !c.syncProgress(); }));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.first(), result.userMessage());
    EXPECT_EQ(colours.first(), KelmColors::light().offlineWarning);
    EXPECT_EQ(c.offlinePanelValues().value(u"headline"_s).toString(), u"Сохранено 1 из 5 файлов (20%)"_s);
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 2; })) << "the contents are loaded again";
    held.fresh.last()->complete(MoodleResult<Sections>::ok({}));
    (void)shown();

    // A complete save: the plain bar.
    c.syncOffline();
    ASSERT_TRUE(runUntil([&] { return offline.downloads == 2; }));
    offline.pending->complete(OfflineCourseDownload::ok(OfflineCourseDownloadResult{3, 3, 0, 0, 0, 0}));
    ASSERT_TRUE(runUntil([&] { return !c.syncProgress(); }));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.first(), u"Курс сохранён: 3 из 3 файлов."_s);
    EXPECT_FALSE(colours.first().isValid()) << "no colour of its own";
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 3; }));
    held.fresh.last()->complete(MoodleResult<Sections>::ok({}));
}

TEST_F(CourseDetailTest, AFailedSaveReadsTheCopyAloneShowsItsMessageAndClearsTheProgress)
{
    using Failure = OfflineCourseDownloadFailure;
    const QString general = u"Не удалось сохранить курс. Проверьте сеть и повторите попытку."_s;
    // The storage exception carries a sentence of its own and it is shown as it is; the network
    // and store errors get the general one instead of their technical text.
    const QString kept = QString::fromUtf16(offline_download_messages::updateIncomplete);
    const struct {
        std::optional<Failure> failure; // none: the save ends, the status read after it fails
        QString message;
    } cases[] = {
        {Failure(OfflineCourseStorageException{kept}), kept},
        {Failure(ApiFailure(ApiFailureKind::network, u"down"_s)), general},
        {Failure(storage::StoreError{}), general},
        {std::nullopt, general},
    };
    HeldSource held;
    HeldOffline offline;
    offline.status = savedStatus();
    CourseDetailController &c = openWithCopy(held, offline);
    for (const auto &k : cases) {
        (void)shown();
        // Cleared per row, because the expectations look at the last inspection and would
        // otherwise pass on an older one.
        offline.inspections.clear();
        offline.inspectFailure.reset();
        const int before = offline.downloads;
        c.syncOffline();
        ASSERT_TRUE(runUntil([&] { return offline.downloads == before + 1; }));
        // Leaves 1 of 2 on the panel, so the return to 5 of 5 below proves that the counts were
        // cleared.
        offline.onProgress(OfflineCourseProgress{1, 2});
        if (k.failure) {
            offline.pending->complete(OfflineCourseDownload::fail(*k.failure));
        } else {
            // Set only now: the save itself succeeds and the status read after it is what fails.
            // The reader gets the general message and the earlier status stays on the panel.
            offline.inspectFailure = storage::StoreError{};
            offline.pending->complete(OfflineCourseDownload::ok(OfflineCourseDownloadResult{}));
        }
        ASSERT_TRUE(runUntil([&] { return !c.syncProgress(); }));
        EXPECT_EQ(shown(), QStringList{k.message}) << k.message.toStdString();
        EXPECT_FALSE(offline.inspections.isEmpty());
        EXPECT_FALSE(offline.inspections.last()) << "the copy is read on its own";
        EXPECT_EQ(c.offlinePanelValues().value(u"headline"_s).toString(), u"Сохранено 5 из 5 файлов (100%)"_s)
            << "the counts are gone";
        EXPECT_EQ(held.fresh.size(), 1) << "no reload after a failure";
    }
}

TEST_F(CourseDetailTest, AnArchiveIsSharedOrSavedWithItsDefaultsAndItsMessages)
{
    HeldSource held;
    HeldOffline offline;
    offline.status = savedStatus();
    CourseDetailController &c = openWithCopy(held, offline);
    QList<QVariantMap> dialogs;
    QObject::connect(&c, &CourseDetailController::opened, [&](const QString &kind, const QVariantMap &values) {
        if (kind == u"archiveDialog")
            dialogs << values;
    });
    EXPECT_TRUE(c.archiveEnabled());
    c.saveArchive();
    c.shareArchive();
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_TRUE(dialogs[0].value(u"personalDefault"_s).toBool());
    EXPECT_EQ(dialogs[0].value(u"confirm"_s).toString(), u"Сохранить"_s);
    EXPECT_FALSE(dialogs[1].value(u"personalDefault"_s).toBool());
    (void)shown();

    // A cancelled choice of place: nothing said, the export done with personal data.
    offline.saveAnswer = Result<bool, FileShareException>::ok(false);
    (void)runTask(c.shareOfflineCourse(true, true));
    // ok(false) is the user backing out: no message, but the archive had been made and offered
    // before that, as the two lists below show.
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_FALSE(c.sharing());
    EXPECT_EQ(offline.exportedPersonal, QList<bool>{true});
    EXPECT_EQ(offline.savedPaths, QStringList{u"/tmp/course.zip"_s});

    offline.saveAnswer = Result<bool, FileShareException>::ok(true);
    (void)runTask(c.shareOfflineCourse(true, false));
    EXPECT_EQ(shown(), QStringList{u"Архив сохранён на устройство. Он останется после выхода из аккаунта."_s});

    // A share says nothing itself; its text names the personal part.
    (void)runTask(c.shareOfflineCourse(false, true));
    EXPECT_TRUE(shown().isEmpty());
    ASSERT_TRUE(offline.shared.has_value());
    EXPECT_EQ(offline.shared->subject.value_or(QString()), u"Офлайн-курс: Базы данных"_s);
    EXPECT_EQ(offline.shared->text.value_or(QString()),
              u"Архив курса «Базы данных»: структура, материалы и задания, мои оценки и статусы."_s);

    // Refusals are shown as they are.
    const QString notSaved = QString::fromUtf16(offline_course_export_messages::notSaved);
    // Three places to fail, each with its own text: an export that refuses with a sentence of its
    // own, an export broken by the store, and a share that is refused. The general sentence stands
    // in only for the store error.
    offline.exported = OfflineCourseExportResult::fail(OfflineCourseExportException{notSaved});
    (void)runTask(c.shareOfflineCourse(false, false));
    EXPECT_EQ(shown(), QStringList{notSaved});
    offline.exported = OfflineCourseExportResult::fail(storage::StoreError{});
    (void)runTask(c.shareOfflineCourse(false, false));
    EXPECT_EQ(shown(), QStringList{u"Не удалось подготовить архив курса для отправки."_s});
    offline.exported = OfflineCourseExportResult::ok(u"/tmp/course.zip"_s);
    const QString cannot = QString::fromUtf16(file_share_messages::cannotSave);
    offline.shareAnswer = Result<Unit, FileShareException>::fail(FileShareException{cannot});
    (void)runTask(c.shareOfflineCourse(false, false));
    EXPECT_EQ(shown(), QStringList{cannot});
    EXPECT_FALSE(c.sharing());
}

TEST_F(CourseDetailTest, CachedContentsShowFirstThenFreshOnesAndAFreshFailureKeepsThemQuietly)
{
    HeldSource held;
    held.cached = Sections{sectionOf(u"Кэш"_s, {module(1, u"page"_s)})};
    CourseDetailController &c = open(courseOf(2101), false, held.source());
    // The fresh load starts after the cached phase, so when it is waiting the cached sections are
    // already on the page.
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 1; }));
    EXPECT_EQ(sectionTitles(), QStringList{u"Кэш"_s});
    EXPECT_FALSE(c.loading());
    EXPECT_TRUE(c.showingSavedCopy());
    EXPECT_TRUE(c.showNotice());
    EXPECT_TRUE(c.savedAt().isValid());

    held.fresh[0]->complete(MoodleResult<Sections>::ok({sectionOf(u"Свежий"_s, {module(2, u"page"_s)})}));
    ASSERT_TRUE(runUntil([&] { return !c.showingSavedCopy(); }));
    EXPECT_EQ(sectionTitles(), QStringList{u"Свежий"_s});
    EXPECT_FALSE(c.showNotice());

    // A refresh that fails keeps what is shown, without a message.
    c.refresh();
    // refresh() runs the whole load again, the cached phase included. That is why «Кэш» replaces
    // «Свежий» here although the fresh contents came later: this source still answers with the old
    // cache.
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 2; }));
    held.fresh[1]->complete(MoodleResult<Sections>::fail(ApiFailure(ApiFailureKind::network, u"down"_s)));
    kelmor::testing::drainEvents();
    ASSERT_TRUE(runUntil([&] { return c.showingSavedCopy(); }));
    EXPECT_EQ(sectionTitles(), QStringList{u"Кэш"_s}) << "the cached phase of the refresh showed the cache again";
    EXPECT_EQ(c.error(), QString());
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(CourseDetailTest, WithoutContentsAFailedLoadFallsBackToTheCacheOrShowsItsError)
{
    // No cache at first, then one appears before the second attempt: the fallback.
    HeldSource held;
    CourseDetailController &c = open(courseOf(2101), false, held.source());
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 1; }));
    EXPECT_TRUE(c.loading());
    // The first cached read found nothing, and this fills the cache before Moodle fails. Since the
    // page reads the cache again after a failed load, it finds the copy then.
    held.cached = Sections{sectionOf(u"Запас"_s, {module(1, u"page"_s)})};
    held.fresh[0]->complete(MoodleResult<Sections>::fail(ApiFailure(ApiFailureKind::network, u"down"_s)));
    ASSERT_TRUE(runUntil([&] { return !c.loading(); }));
    EXPECT_EQ(sectionTitles(), QStringList{u"Запас"_s});
    EXPECT_TRUE(c.showingSavedCopy());
    EXPECT_FALSE(c.showNotice()) << "the fallback does not count as contents shown";
    EXPECT_EQ(messages, QStringList{u"Внимание: загружена сохраненная копия (оффлайн режим)"_s});

    // Neither a cache nor Moodle: the error view.
    HeldSource none;
    none.cachedFailure = MoodleFailure::plain(u"FileSystemException"_s, u"unreadable"_s);
    // Destroys the first page, so `c` may not be used from here on. This source fails its cache
    // reads as well; the message shown is that of Moodle's timeout, not of the unreadable file.
    CourseDetailController &d = open(courseOf(2102), false, none.source());
    ASSERT_TRUE(runUntil([&] { return none.fresh.size() == 1; }));
    none.fresh[0]->complete(MoodleResult<Sections>::fail(ApiFailure(ApiFailureKind::timeout, u"slow"_s)));
    ASSERT_TRUE(runUntil([&] { return !d.loading(); }));
    EXPECT_EQ(d.error(), u"Сервер не отвечает. Повторите попытку позже."_s);
    EXPECT_EQ(none.cachedReads, 2) << "the cache is tried once more before the error";
}

TEST_F(CourseDetailTest, ASavedOnlyCourseReadsItsCopyAloneAndSaysWhenItIsGone)
{
    HeldSource held;
    // Filled although a saved-only page may not look at it: a page that did would show «Кэш»
    // instead of the error.
    held.cached = Sections{sectionOf(u"Кэш"_s, {module(1, u"page"_s)})};
    CourseDetailController &c = open(courseOf(2101), true, held.source());
    ASSERT_TRUE(runUntil([&] { return !c.loading(); }));
    EXPECT_EQ(c.error(), u"Сохранённая копия не найдена."_s);
    EXPECT_TRUE(held.fresh.isEmpty()) << "Moodle is never asked";
    EXPECT_EQ(held.cachedReads, 0);
    EXPECT_EQ(c.gradeLabel(), u"Сохранённые оценки"_s);
    EXPECT_EQ(c.offlineButton().value(u"label"_s).toString(), u"Сохранённая копия"_s);

    held.saved = Sections{sectionOf(QString(), {module(1, u"page"_s)})};
    c.refresh();
    ASSERT_TRUE(runUntil([&] { return c.error().isEmpty(); }));
    EXPECT_EQ(sectionTitles(), QStringList{u"Раздел 0"_s});
    EXPECT_FALSE(c.showNotice()) << "no notice on a saved-only page";
    // In a narrow window the long label is shown whole: its button takes a row of its own.
    showPage(u"CourseDetailScreen.qml"_s, &c, kLooks[0]);
    QQuickItem *button = item(u"offlineButton"_s);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(shows(u"offlineButton"_s));
    // A label that fits gives the button at least its implicit width. The comparison of scene
    // positions then shows that it stands in a row above the share button.
    EXPECT_GE(button->width(), button->implicitWidth()) << "the label is cut";
    EXPECT_LT(button->mapToItem(nullptr, QPointF()).y(), item(u"shareButton"_s)->mapToItem(nullptr, QPointF()).y());
    // The view is bound to the page's controller, which the next open() destroys.
    harness.reset();

    Course imported = courseOf(-7);
    // The offline argument is false here; the negative id alone makes the page local and words the
    // captions for the sender's data.
    CourseDetailController &d = open(imported, false, held.source());
    EXPECT_TRUE(d.localOnly()) << "a negative id is an imported copy";
    EXPECT_EQ(d.gradeLabel(), u"Данные отправителя"_s);
    EXPECT_EQ(d.noTeachersText(), u"В архиве не сохранён"_s);
    EXPECT_EQ(d.teachersCaption(), u"Преподаватель"_s);
}

// The saved copy's state may come before the page is drawn or after it; either way, in
// every look the offline button and the two archive buttons show their labels whole.
TEST_F(CourseDetailTest, TheOfflineButtonsOfASavedCopyShowTheirLabelsWholeInEveryLook)
{
    // The order is set by when archiveEnabled() is awaited: before the view is made, or after. A
    // layout that measured its buttons once, before the saved status changed them, would fail in
    // the second order.
    for (const bool statusFirst : {true, false}) {
        for (const kelmor::testing::Look &look : kLooks) {
            SCOPED_TRACE(std::string(look.name) + (statusFirst ? ", status first" : ", page first"));
            HeldSource held;
            held.saved = Sections{sectionOf(u"Файлы"_s, {module(1, u"page"_s)})};
            HeldOffline offline;
            offline.status.saved = true;
            offline.status.totalFiles = 2;
            offline.status.downloadedFiles = 2;
            CourseContentsSource source = held.source();
            offline.attach(source);
            CourseDetailController &c = open(courseOf(2105), true, std::move(source));
            if (statusFirst) {
                ASSERT_TRUE(runUntil([&] { return c.archiveEnabled(); }));
            }
            showPage(u"CourseDetailScreen.qml"_s, &c, look);
            ASSERT_TRUE(runUntil([&] { return c.archiveEnabled(); }));
            (void)harness->grab();
            for (const QString &name : {u"offlineButton"_s, u"shareButton"_s, u"saveArchiveButton"_s}) {
                QQuickItem *button = item(name);
                ASSERT_NE(button, nullptr) << name.toStdString();
                EXPECT_TRUE(shows(name)) << name.toStdString();
                EXPECT_GE(button->width(), button->implicitWidth()) << name.toStdString() << ": the label is cut";
            }
            harness.reset();
            // `held` and `offline` end with this pass, and the controller's functions point into
            // them.
            page.reset();
        }
    }
}

TEST_F(CourseDetailTest, TheArchiveDialogOpensWithTheKeyboardOnCancelAndItsRingShown)
{
    HeldSource held;
    held.saved = Sections{sectionOf(u"Файлы"_s, {module(1, u"page"_s)})};
    HeldOffline offline;
    offline.status.saved = true;
    offline.status.totalFiles = 2;
    offline.status.downloadedFiles = 2;
    CourseContentsSource source = held.source();
    offline.attach(source);
    CourseDetailController &c = open(courseOf(2105), true, std::move(source));
    showPage(u"CourseDetailScreen.qml"_s, &c, kLooks[0]);
    ASSERT_TRUE(runUntil([&] { return c.archiveEnabled(); }));
    c.saveArchive();
    QQuickItem *cancel = nullptr;
    // The dialog may not exist yet when saveArchive() returns, so the item is looked up on each
    // pass and may be null at first.
    ASSERT_TRUE(runUntil([&] {
        cancel = item(u"archiveCancel"_s);
        return cancel && cancel->hasActiveFocus();
    }));
    // Focus alone is not enough: a Qt Quick control draws its ring for keyboard focus, and one
    // focused in another way has the focus without showing it.
    EXPECT_TRUE(cancel->property("visualFocus").toBool()) << "opened with no visible focus";
}

// A save started from the keyboard disables (the main button) or hides (the panel's
// refresh) the control pressed, and the archive's button is busy after its dialog has
// closed; when the work ends the keyboard is back there, ring and all, so that Tab goes
// on from it and not from the page's top.
TEST_F(CourseDetailTest, TheKeyboardIsBackOnTheSaveControlsWhenTheirSaveEnds)
{
    showApp();
    HeldSource held;
    HeldOffline offline; // nothing saved yet
    CourseContentsSource source = held.source();
    offline.attach(source);
    auto *controller = state::cppOwned(new CourseDetailController(*container, courseOf(2101), false, false, std::move(source)));
    ASSERT_TRUE(navigator->push(routes::courseDetail, {{u"controller"_s, QVariant::fromValue<QObject *>(controller)}},
                                controller));
    // Answers whichever load is waiting. isDone() matters from the second call on, when the last
    // entry may still be the load answered before: the reload after a save has to arrive first,
    // and an answer is given once.
    const auto answer = [&] {
        ASSERT_TRUE(runUntil([&] { return !held.fresh.isEmpty() && !held.fresh.last()->isDone(); }));
        held.fresh.last()->complete(MoodleResult<Sections>::ok({sectionOf(u"Файлы"_s, {module(1, u"page"_s)})}));
        ASSERT_TRUE(runUntil([&] { return !controller->loading() && controller->offlineStatus().has_value(); }));
    };
    answer();
    QQuickItem *page = item(u"rootStack"_s)->property("currentItem").value<QQuickItem *>();
    ASSERT_NE(page, nullptr);
    // The order counts: with nothing saved the main button starts a save, and the copy that save
    // leaves brings the panel with its refresh button for the second pass.
    for (const QString &name : {u"offlineButton"_s, u"offlineSyncButton"_s}) {
        ASSERT_NE(tabTo(page, name), nullptr) << name.toStdString();
        const int before = offline.downloads;
        key(Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return offline.downloads == before + 1; })) << name.toStdString();
        // Half way and drawn once, so the pressed control has really been disabled or hidden
        // before the save ends; without a frame between, focus might never leave it.
        offline.onFraction(0.5);
        (void)harness->grab();
        offline.status = savedStatus();
        offline.pending->complete(OfflineCourseDownload::ok(OfflineCourseDownloadResult{3, 3, 0, 0, 0, 0}));
        // A finished save loads the contents again, and the controls settle only when that load
        // has been answered.
        answer();
        ASSERT_TRUE(runUntil([&] { return !controller->syncProgress(); }));
        (void)harness->grab();
        QQuickItem *control = item(name);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->hasActiveFocus()) << name.toStdString() << " lost the keyboard to "
                                               << harness->window().activeFocusItem();
        EXPECT_TRUE(control->property("visualFocus").toBool()) << name.toStdString() << " without its ring";
        while (snackBars->showing())
            snackBars->dismiss();
        (void)harness->grab();
    }

    // The archive's button is busy while the place is chosen, after its dialog has gone.
    (void)shown();
    // Holds the save at the choice of a place: the dialog is then closed while `sharing` is still
    // on, so the keyboard cannot simply return to the button when the dialog goes.
    offline.saveGate = std::make_shared<async::Deferred<void>>();
    ASSERT_NE(tabTo(page, u"saveArchiveButton"_s), nullptr);
    key(Qt::Key_Return);
    QQuickItem *confirm = nullptr;
    ASSERT_TRUE(runUntil([&] {
        confirm = item(u"archiveConfirm"_s);
        QQuickItem *cancel = item(u"archiveCancel"_s);
        return confirm && confirm->isVisible() && cancel && cancel->hasActiveFocus();
    }));
    key(Qt::Key_Tab);
    ASSERT_TRUE(confirm->hasActiveFocus());
    key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return offline.savedPaths.size() == 1 && !confirm->isVisible(); }));
    EXPECT_TRUE(controller->sharing());
    offline.saveGate->complete();
    ASSERT_TRUE(runUntil([&] { return !controller->sharing(); }));
    (void)harness->grab();
    QQuickItem *archive = item(u"saveArchiveButton"_s);
    EXPECT_TRUE(archive->hasActiveFocus()) << "lost the keyboard to " << harness->window().activeFocusItem();
    EXPECT_TRUE(archive->property("visualFocus").toBool()) << "without its ring";
    (void)shown();
}

TEST_F(CourseDetailTest, AnOlderLoadThatEndsLaterChangesNothing)
{
    HeldSource held;
    CourseDetailController &c = open(courseOf(2101), false, held.source());
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 1; }));
    held.fresh[0]->complete(MoodleResult<Sections>::ok({sectionOf(u"Первая"_s, {module(1, u"page"_s)})}));
    ASSERT_TRUE(runUntil([&] { return !c.loading(); }));

    c.refresh(); // the slow one
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 2; }));
    // QCoro tasks start at once, so this load is running before it is awaited; the handle is kept
    // because the test has to wait for its end.
    QCoro::Task<> later = c.loadContents(); // started later, ends first
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 3; }));
    held.fresh[2]->complete(MoodleResult<Sections>::ok({sectionOf(u"Новая"_s, {module(2, u"page"_s)})}));
    ASSERT_TRUE(runUntil([&] { return sectionTitles() == QStringList{u"Новая"_s}; }));
    (void)runTask(std::move(later));
    // The slow load answers after the later one has been shown. Events are then run so that a late
    // write would have happened before the check: the page must keep «Новая», because a newer load
    // has begun since.
    held.fresh[1]->complete(MoodleResult<Sections>::ok({sectionOf(u"Старая"_s, {module(3, u"page"_s)})}));
    kelmor::testing::drainEvents();
    EXPECT_EQ(sectionTitles(), QStringList{u"Новая"_s});
}

TEST_F(CourseDetailTest, FilesComeFromTheCacheOnceAndSavedCopiesOrRefusalsNeverAskMoodle)
{
    const std::string path = "/55/mod_resource/content/1/lecture.pdf";
    moodle->addFile(path, std::string(3000, 'x'), "application/pdf");
    const QString site = QString::fromStdString(moodleService.baseUrl());
    ModuleContent file = fileContent(u"lecture.pdf"_s, 3000);
    // Points the entry at the fake site, where addFile() has put the same path; the default
    // address of fileContent() does not lead there.
    file.fileurl = site + u"/webservice/pluginfile.php"_s + QString::fromStdString(path);
    // Part of the cache key: a file changed on Moodle gets a new time and so a new key, and the
    // old copy is not served for it.
    file.timemodified = 1700000000;
    const ModuleItem resource = module(53012, u"resource"_s, {file});

    HeldSource held;
    CourseDetailController &c = open(courseOf(2102), false, held.source());
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 1; }));
    held.fresh[0]->complete(MoodleResult<Sections>::ok({sectionOf(u"Файлы"_s, {resource})}));
    ASSERT_TRUE(runUntil([&] { return !c.loading(); }));

    // Opened: downloaded into the cache under a key without the token, then handed over.
    const QStringList shown = request(resource, file, false);
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u" | "_s).toStdString();
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_TRUE(opener->opened[0].isLocalFile());
    const QString cached = opener->opened[0].toLocalFile();
    // The key is built from the course, the module and the modification time,
    // course/2102/53012/1700000000, together with the file's address.
    EXPECT_TRUE(cached.contains(moodleDownloadIdentity(u"course/2102/53012/1700000000"_s, file.fileurl)))
        << cached.toStdString();
    EXPECT_EQ(fileRequests(), 1U);
    EXPECT_FALSE(c.isDownloading(resource.id)) << "marks are cleared";

    // A second tap while the first runs is ignored.
    QCoro::Task<> first = c.downloadAndOpen(resource, file, true);
    // The mark is set before the download first waits, so a second tap in the same turn of the
    // event loop already sees it.
    EXPECT_TRUE(c.isDownloading(resource.id));
    // Ends with no message: the ignored tap is silent, and the count of requests below stays at
    // one.
    EXPECT_TRUE(request(resource, file, true).isEmpty());
    (void)runTask(std::move(first));
    EXPECT_TRUE(QFile::exists(dir.filePath(u"Downloads/lecture.pdf"_s)));
    EXPECT_EQ(fileRequests(), 1U) << "saved from the cache";

    // "Скачать" again: the file in Downloads is not overwritten.
    const QStringList again = request(resource, file, true);
    ASSERT_EQ(again.size(), 1);
    EXPECT_TRUE(again[0].startsWith(u"Файл с таким именем уже существует"_s)) << again[0].toStdString();

    // A program is kept but never started.
    const std::string exePath = "/55/mod_resource/content/1/setup.exe";
    moodle->addFile(exePath, std::string(100, 'M'), "application/octet-stream");
    ModuleContent exe = fileContent(u"setup.exe"_s, 100);
    exe.fileurl = site + u"/webservice/pluginfile.php"_s + QString::fromStdString(exePath);
    const QStringList refused = request(module(53013, u"resource"_s, {exe}), exe, false);
    EXPECT_EQ(refused, QStringList{u"Файлы этого типа не открываются из приложения. Сохраните их через «Скачать»."_s});
    EXPECT_EQ(opener->opened.size(), 1);

    // A missing file on Moodle.
    ModuleContent missing = fileContent(u"gone.pdf"_s, 10);
    // This path was never added to the fake, so the site has no such file to give.
    missing.fileurl = site + u"/webservice/pluginfile.php/55/gone.pdf"_s;
    EXPECT_EQ(request(module(53014, u"resource"_s, {missing}), missing, false), QStringList{u"Не удалось скачать файл."_s});
}

TEST_F(CourseDetailTest, ASavedOnlyPageNeverDownloadsAndLinksLeaveOnlyForTheWeb)
{
    HeldSource held;
    held.saved = Sections{sectionOf(u"Сохранено"_s, {module(1, u"resource"_s, {fileContent(u"a.pdf"_s)})})};
    CourseDetailController &c = open(courseOf(2102), true, held.source());
    ASSERT_TRUE(runUntil([&] { return !c.loading(); }));
    const ModuleItem saved = c.courseSections()[0].modules[0];
    EXPECT_EQ(request(saved, saved.contents[0], false), QStringList{u"Файл отсутствует в сохранённой копии."_s});
    EXPECT_EQ(fileRequests(), 0U);

    // The external link dialog hands over web addresses only.
    HeldSource online;
    CourseDetailController &d = open(courseOf(2101), false, online.source());
    ASSERT_TRUE(runUntil([&] { return online.fresh.size() == 1; }));
    // Both links open the same dialog; the address is judged only on launch. Two `externalLink`
    // signals and one opened address at the end tell these steps apart.
    ModuleItem local = module(2, u"url"_s);
    local.url = u"file:///etc/passwd"_s;
    ModuleItem web = module(3, u"url"_s);
    web.url = u"https://example.org/lecture"_s;
    online.fresh[0]->complete(MoodleResult<Sections>::ok({sectionOf(u"Ссылки"_s, {local, web})}));
    ASSERT_TRUE(runUntil([&] { return !d.loading(); }));
    QStringList kinds;
    QObject::connect(&d, &CourseDetailController::opened, [&](const QString &kind, const QVariantMap &) { kinds << kind; });
    // The arguments are the section and the module within it, counted from 0. The launch after it
    // belongs to the link tapped last, so tap and launch must alternate.
    d.tapModule(0, 0);
    ASSERT_TRUE(runUntil([&] { return kinds.size() == 1; }));
    d.launchExternalLink();
    d.tapModule(0, 1);
    ASSERT_TRUE(runUntil([&] { return kinds.size() == 2; }));
    d.launchExternalLink();
    EXPECT_EQ(kinds, (QStringList{u"externalLink"_s, u"externalLink"_s}));
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_EQ(opener->opened[0], QUrl(u"https://example.org/lecture"_s));
}

TEST_F(CourseDetailTest, TheHeadersRefreshAndF5LoadTheContentsAgainOnlyWhenNothingRuns)
{
    showApp();
    const Sections sections{sectionOf(u"Файлы"_s, {module(53012, u"resource"_s, {fileContent(u"a.pdf"_s)})})};
    HeldSource held;
    auto *controller = state::cppOwned(new CourseDetailController(*container, courseOf(2102), false, false, held.source()));
    ASSERT_TRUE(navigator->push(routes::courseDetail, {{u"controller"_s, QVariant::fromValue<QObject *>(controller)}},
                                controller));
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 1; }));
    // While the first load runs there is nothing to refresh.
    EXPECT_FALSE(controller->refreshEnabled());
    key(Qt::Key_F5);
    kelmor::testing::drainEvents();
    // The key was pressed and the events were run, yet the count is unchanged: a second load that
    // reached Moodle would have added an entry.
    EXPECT_EQ(held.fresh.size(), 1);
    held.fresh[0]->complete(MoodleResult<Sections>::ok(sections));
    ASSERT_TRUE(runUntil([&] { return !controller->loading(); }));
    QQuickItem *page = item(u"rootStack"_s)->property("currentItem").value<QQuickItem *>();
    ASSERT_NE(page, nullptr);

    // F5 loads again, and so does the header's action, reached by Tab, on Enter.
    key(Qt::Key_F5);
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 2; }));
    held.fresh[1]->complete(MoodleResult<Sections>::ok(sections));
    ASSERT_TRUE(runUntil([&] { return !controller->loading(); }));
    ASSERT_NE(tabTo(page, u"refreshButton"_s), nullptr);
    key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 3; }));
    held.fresh[2]->complete(MoodleResult<Sections>::ok(sections));
    ASSERT_TRUE(runUntil([&] { return !controller->loading(); }));

    // A saved-only page has no refresh, and F5 asks nothing.
    HeldSource saved;
    saved.saved = sections;
    auto *offline = state::cppOwned(new CourseDetailController(*container, courseOf(2101), true, false, saved.source()));
    ASSERT_TRUE(navigator->push(routes::courseDetail, {{u"controller"_s, QVariant::fromValue<QObject *>(offline)}},
                                offline));
    ASSERT_TRUE(runUntil([&] { return !offline->loading(); }));
    (void)harness->grab();
    key(Qt::Key_F5);
    kelmor::testing::drainEvents();
    EXPECT_TRUE(saved.fresh.isEmpty());
    QQuickItem *offlinePage = item(u"rootStack"_s)->property("currentItem").value<QQuickItem *>();
    // Searched from the page on top and not from the window, because the course page below it in
    // the stack has a refresh button of its own.
    EXPECT_EQ(kelmor::testing::QmlHarness::findInItemTree(offlinePage, u"refreshButton"_s), nullptr);
}

TEST_F(CourseDetailTest, ThePageOverTheDemoCourseOpensEveryModuleByKeyboardInEveryLook)
{
    showApp();
    Course course = courseOf(2101);
    CourseContact teacher;
    teacher.username = u"Иванова Анна Петровна"_s;
    course.contacts = {teacher};
    // The real contents source over the demo site, in contrast to the held ones: loads finish by
    // themselves and settle() waits for them.
    auto *controller = new CourseDetailController(*container, course, false, false, courseContentsSource(*container));
    ASSERT_TRUE(navigator->push(routes::courseDetail, {{u"controller"_s, QVariant::fromValue<QObject *>(controller)}},
                                state::cppOwned(controller)));
    ASSERT_TRUE(settle([&] { return !controller->loading(); }));
    ASSERT_EQ(controller->error(), QString());
    ASSERT_FALSE(controller->sections().isEmpty());
    EXPECT_TRUE(shows(u"refreshButton"_s));
    EXPECT_EQ(text(u"teachersCaption"_s), u"Преподаватель"_s);

    // Every module tile opens something: a page by route, a sheet or a dialog.
    QStringList kinds;
    QObject::connect(controller, &CourseDetailController::opened,
                     [&](const QString &kind, const QVariantMap &) { kinds << kind; });
    // Taken once, so section and module indices stay fixed while pages open and close.
    const QVariantList sections = controller->sections();
    int tiles = 0;
    for (int s = 0; s < sections.size(); ++s) {
        const QVariantList modules = sections[s].toMap().value(u"modules"_s).toList();
        for (int m = 0; m < modules.size(); ++m) {
            const qsizetype before = kinds.size();
            controller->tapModule(s, m);
            // The signal need not come within the tap itself, so its arrival is awaited, and a
            // tile that opens nothing fails under its own name.
            ASSERT_TRUE(settle([&] { return kinds.size() > before; }))
                << modules[m].toMap().value(u"name"_s).toString().toStdString();
            ++tiles;
            key(Qt::Key_Escape); // closes a sheet or dialog, or leaves the pushed page
            kelmor::testing::drainEvents();
            // Escape may have closed a sheet or a dialog, or left a page; whatever page still
            // covers the course is popped here, or the next tap would happen beneath it.
            if (navigator->currentRoute() != routes::courseDetail)
                navigator->pop();
            ASSERT_TRUE(settle([&] { return navigator->currentRoute() == routes::courseDetail; }));
        }
    }
    // Guards against a demo course that has shrunk: with no tiles the loops above would pass
    // without a check.
    EXPECT_GT(tiles, 5);
    EXPECT_TRUE(kinds.contains(u"folderSheet"_s));
    EXPECT_TRUE(kinds.contains(routes::quizDetail));
    EXPECT_TRUE(kinds.contains(routes::courseActivity));

    // Tab reaches the tiles; Enter on the folder tile opens its sheet, Escape closes it.
    QQuickItem *folder = item(u"module53008"_s);
    ASSERT_NE(folder, nullptr);
    // TabFocusReason makes it a keyboard focus; Return then acts on the tile as after a real Tab.
    folder->forceActiveFocus(Qt::TabFocusReason);
    const qsizetype beforeKey = kinds.size();
    key(Qt::Key_Return);
    EXPECT_TRUE(settle([&] { return kinds.size() > beforeKey && kinds.last() == u"folderSheet"_s; }));
    key(Qt::Key_Escape);
    harness.reset();

    for (const kelmor::testing::Look &look : kLooks) {
        auto *shown = state::cppOwned(
            new CourseDetailController(*container, course, false, false, courseContentsSource(*container)));
        // Owns the controller for one pass; the harness is reset at the end of the body, before
        // this pointer lets go, so the view goes first.
        std::unique_ptr<CourseDetailController> owner(shown);
        ASSERT_TRUE(settle([&] { return !shown->loading(); }));
        showPage(u"CourseDetailScreen.qml"_s, shown, look);
        // Animations would make the picture depend on the moment it is taken.
        harness->reduceMotion();
        keepScreenshot(harness->grabPainted(), u"course-detail"_s, look);
        harness.reset();
    }
}

// A page opened from a tile and closed again gives the keyboard back to the tile, with its
// ring: Tab goes on from there.
TEST_F(CourseDetailTest, ClosingAPageOpenedFromATileGivesTheKeyboardBackToTheTile)
{
    showApp();
    auto *controller = state::cppOwned(new CourseDetailController(*container, courseOf(2101), false, false,
                                                                  courseContentsSource(*container)));
    ASSERT_TRUE(navigator->push(routes::courseDetail, {{u"controller"_s, QVariant::fromValue<QObject *>(controller)}},
                                controller));
    ASSERT_TRUE(settle([&] { return !controller->loading(); }));
    QQuickItem *page = item(u"rootStack"_s)->property("currentItem").value<QQuickItem *>();
    ASSERT_NE(page, nullptr);
    // Two keys lead back: Escape and the system's Back. The quiz page is entered anew for each,
    // which also repeats the return to a tile that has had the focus before.
    for (const Qt::Key back : {Qt::Key_Escape, Qt::Key_Back}) {
        QQuickItem *tile = tabTo(page, u"module7301"_s);
        ASSERT_NE(tile, nullptr);
        key(Qt::Key_Return);
        ASSERT_TRUE(settle([&] { return navigator->currentRoute() == routes::quizDetail; }));
        (void)harness->grab();
        key(back);
        ASSERT_TRUE(settle([&] { return navigator->currentRoute() == routes::courseDetail; }));
        kelmor::testing::drainEvents();
        (void)harness->grab();
        // The pointer is still good because the course page stays in the stack below the quiz
        // page.
        EXPECT_TRUE(tile->hasActiveFocus()) << back << ": the keyboard went to " << harness->window().activeFocusItem();
        EXPECT_TRUE(tile->property("visualFocus").toBool()) << back << ": without its ring";
        // Focus in the right place must also be a working start for Tab: module7302 follows
        // module7301. After a lost focus Tab would go on from somewhere else.
        key(Qt::Key_Tab);
        QQuickItem *next = kelmor::testing::focusedStop(harness->window(), page);
        ASSERT_NE(next, nullptr) << back;
        EXPECT_EQ(next->objectName(), u"module7302"_s) << back;
    }
}

// The offline panel comes after the sections and makes the header taller; the page
// still opens at its top, a page the reader has scrolled stays where it was, and the
// sections keep their gap below the panel.
TEST_F(CourseDetailTest, APageTallerThanTheWindowOpensAtItsTopWhileItsHeaderGrows)
{
    showApp();
    // Two sections of twelve modules each make the list more than twice the window's height, which
    // is asserted below; a list that fits the window could not scroll and the test would prove
    // nothing.
    QList<ModuleItem> modules;
    for (int m = 0; m < 12; ++m)
        modules.append(module(100 + m, u"page"_s));
    const Sections sections{sectionOf(u"Первая неделя"_s, modules), sectionOf(u"Вторая неделя"_s, modules)};
    for (const bool scrolled : {false, true}) {
        SCOPED_TRACE(scrolled ? "scrolled by the reader" : "untouched");
        HeldSource held;
        HeldOffline offline;
        // Keeps the saved copy's status back until the sections are drawn, so the panel is sure to
        // appear late and push them down.
        offline.inspectGate = std::make_shared<async::Deferred<void>>();
        CourseContentsSource source = held.source();
        offline.attach(source);
        auto *controller = state::cppOwned(new CourseDetailController(*container, courseOf(2101), false, false, std::move(source)));
        ASSERT_TRUE(navigator->push(routes::courseDetail, {{u"controller"_s, QVariant::fromValue<QObject *>(controller)}},
                                    controller));
        ASSERT_TRUE(runUntil([&] { return held.fresh.size() == 1; }));
        held.fresh[0]->complete(MoodleResult<Sections>::ok(sections));
        ASSERT_TRUE(settle([&] { return !controller->loading() && shows(u"sectionTitle0"_s); }));
        // The read has begun and is waiting at the gate, so the page is in its state without a
        // panel.
        ASSERT_TRUE(runUntil([&] { return offline.inspections.size() == 1; }));
        QQuickItem *list = item(u"sectionList"_s);
        ASSERT_NE(list, nullptr);
        // contentY by itself is not the distance from the top: a ListView can move originY when
        // the header above its items changes height, and the difference cancels that.
        const auto fromTop = [&] { return list->property("contentY").toReal() - list->property("originY").toReal(); };
        ASSERT_GT(list->property("contentHeight").toReal(), 2 * list->height());
        if (scrolled)
            list->setProperty("contentY", list->property("contentY").toReal() + 100);
        // Both are measured with the gate still closed; the check on the header's height after it
        // keeps the test from passing when no panel appeared.
        const qreal before = fromTop();
        const qreal headerBefore = item(u"offlineBlock"_s)->height();

        offline.inspectGate->complete();
        ASSERT_TRUE(settle([&] { return controller->offlineStatus().has_value(); }));
        (void)harness->grab();
        ASSERT_GT(item(u"offlineBlock"_s)->height(), headerBefore) << "the panel made the header taller";
        // The untouched page must stay at exactly 0. The scrolled one ends further from the top
        // than before, since the header grew above the sections in view.
        if (scrolled)
            EXPECT_GT(fromTop(), before) << "the sections the reader was at stay in sight";
        else
            EXPECT_EQ(fromTop(), 0) << "the header's top is in sight";
        // The edges of header and section are compared in scene coordinates, because their own
        // positions are relative to their parents.
        const auto sceneRect = [](QQuickItem *i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
        EXPECT_GE(sceneRect(item(u"section0"_s)).top() - sceneRect(item(u"offlineBlock"_s)).bottom(),
                  list->property("spacing").toReal())
            << "the first section stands one gap below the panel";
        // Leaves the page before `held` and `offline` go out of scope, since its controller calls
        // into them.
        navigator->pop();
        ASSERT_TRUE(settle([&] { return navigator->currentRoute() != routes::courseDetail; }));
    }
}

} // namespace
