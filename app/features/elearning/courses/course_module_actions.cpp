/*
 * Holds the course page's decisions as functions of their arguments: what a tap on a module opens,
 * which texts, icons and colours a row gets, which sections are listed and what the offline button
 * shows. Nothing here keeps changing state or starts work; callers pass in the facts and carry out
 * the answer. Module types are compared as exact names, while MIME types and error texts are
 * searched for fragments. Many functions are ordered chains in which the first match wins, so
 * moving a branch can change the result.
 */
#include "features/elearning/courses/course_module_actions.h"

#include "core/html/html.h"
#include "core/utils/russian_words.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kelmor {

namespace {

// Exact and case-sensitive: "Quiz" doesn't match "quiz".
bool oneOf(const QString &value, std::initializer_list<const char16_t *> names)
{
    for (const char16_t *name : names) {
        if (value == QStringView(name))
            return true;
    }
    return false;
}

// Also case-sensitive, so the functions for error texts lower the text before calling it.
bool containsAny(const QString &text, std::initializer_list<const char16_t *> parts)
{
    for (const char16_t *part : parts) {
        if (text.contains(QStringView(part)))
            return true;
    }
    return false;
}

} // namespace

// Types outside this list go to the general activity view in moduleAction. Adding a name here
// without a branch there would send it down to the file sheet or the short message.
bool isKnownModuleType(const QString &modname)
{
    return oneOf(modname, {u"forum", u"page", u"book", u"feedback", u"choice", u"quiz", u"label", u"url", u"resource",
                           u"folder", u"assign"});
}

// Earlier branches settle the offline and special cases, so later ones may assume them gone. For
// example, a quiz with offlineContents set becomes activityView, while the same quiz online passes
// on to fileSheet if it has a file and to quizScreen if not.
ModuleAction moduleAction(const ModuleTapInput &input)
{
    const QString &type = input.modname;
    const bool offline = input.localOnly || input.offlineContents;
    if (type == u"forum" && offline)
        return ModuleAction::savedForum;
    // These types open in the activity view both online and offline.
    if (oneOf(type, {u"page", u"book", u"label"}))
        return ModuleAction::activityView;
    if (oneOf(type, {u"feedback", u"choice", u"quiz"}) && offline)
        return ModuleAction::activityView;
    if (!isKnownModuleType(type))
        return ModuleAction::activityView;
    // Must precede the file and browser branches, or a link in a local copy would leave the app.
    if (type == u"url" && input.localOnly)
        return ModuleAction::localLinkDialog;
    if (type == u"assign" && input.offlineContents)
        return ModuleAction::savedAssignment;
    if (type == u"folder")
        return ModuleAction::folderSheet;
    // Assignments and forums are left out because they have their own screens even when a file is
    // attached.
    if (type != u"assign" && type != u"forum" && input.hasFile)
        return ModuleAction::fileSheet;
    if (type == u"assign")
        return ModuleAction::assignmentScreen;
    if (type == u"forum")
        return ModuleAction::forumScreen;
    if (type == u"quiz")
        return ModuleAction::quizScreen;
    // A link with no address gives no action at all, not an error.
    if (type == u"url")
        return input.hasUrl ? ModuleAction::externalBrowser : ModuleAction::nothing;
    if (type == u"choice")
        return ModuleAction::choiceScreen;
    if (type == u"feedback")
        return ModuleAction::feedbackScreen;
    // Of the known types only a resource without a file gets this far.
    return ModuleAction::shortMessage;
}

// Types without an entry, such as "resource" or "label", give an empty string. The table is built
// once, on the first call.
QString moduleSubtitle(const QString &modname)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("assign"), QStringLiteral("Задание")},
        {QStringLiteral("forum"), QStringLiteral("Форум")},
        {QStringLiteral("quiz"), QStringLiteral("Тест")},
        {QStringLiteral("folder"), QStringLiteral("Папка")},
        {QStringLiteral("url"), QStringLiteral("Ссылка")},
        {QStringLiteral("page"), QStringLiteral("Страница")},
        {QStringLiteral("book"), QStringLiteral("Книга")},
        {QStringLiteral("chat"), QStringLiteral("Чат")},
        {QStringLiteral("wiki"), QStringLiteral("Вики")},
        {QStringLiteral("feedback"), QStringLiteral("Отзыв")},
        {QStringLiteral("choice"), QStringLiteral("Опрос")},
        {QStringLiteral("choicegroup"), QStringLiteral("Выбор группы")},
        {QStringLiteral("glossary"), QStringLiteral("Глоссарий")},
        {QStringLiteral("lesson"), QStringLiteral("Урок")},
        {QStringLiteral("videofile"), QStringLiteral("Видео")},
        {QStringLiteral("workshop"), QStringLiteral("Семинар")},
        {QStringLiteral("bigbluebuttonbn"), QStringLiteral("Видеоконференция")},
        {QStringLiteral("zoom"), QStringLiteral("Видеоконференция")},
    };
    return labels.value(modname);
}

QString moduleIconName(const QString &modname)
{
    static const QHash<QString, QString> icons = {
        {QStringLiteral("resource"), QStringLiteral("file")},
        {QStringLiteral("assign"), QStringLiteral("assignment")},
        {QStringLiteral("forum"), QStringLiteral("forum")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("url"), QStringLiteral("link")},
        {QStringLiteral("quiz"), QStringLiteral("quiz")},
        {QStringLiteral("chat"), QStringLiteral("forum")},
        {QStringLiteral("page"), QStringLiteral("article")},
        {QStringLiteral("book"), QStringLiteral("book")},
        {QStringLiteral("wiki"), QStringLiteral("public")},
        {QStringLiteral("label"), QStringLiteral("label")},
        {QStringLiteral("feedback"), QStringLiteral("review")},
        {QStringLiteral("choice"), QStringLiteral("poll")},
        {QStringLiteral("choicegroup"), QStringLiteral("poll")},
        {QStringLiteral("data"), QStringLiteral("table")},
        {QStringLiteral("glossary"), QStringLiteral("book")},
        {QStringLiteral("lesson"), QStringLiteral("school")},
        {QStringLiteral("scorm"), QStringLiteral("play")},
        {QStringLiteral("videofile"), QStringLiteral("videocam")},
        {QStringLiteral("survey"), QStringLiteral("poll")},
        {QStringLiteral("workshop"), QStringLiteral("build")},
        {QStringLiteral("lti"), QStringLiteral("open_in_new")},
        {QStringLiteral("bigbluebuttonbn"), QStringLiteral("videocam")},
        {QStringLiteral("zoom"), QStringLiteral("videocam")},
    };
    // Unlike the subtitle, an icon is always given, with a general one for types not in the table.
    return icons.value(modname, QStringLiteral("extension"));
}

QString moduleColourRole(const QString &modname)
{
    if (modname == u"assign")
        return QStringLiteral("amber");
    if (modname == u"forum")
        return QStringLiteral("green");
    if (oneOf(modname, {u"videofile", u"bigbluebuttonbn", u"zoom"}))
        return QStringLiteral("red");
    return QStringLiteral("blueText");
}

// Takes what follows the last dot: "plan.v2.pdf" gives "PDF", and "README", which has no dot,
// gives an empty string.
QString fileExtension(const QString &fileName)
{
    const QStringList pieces = fileName.split(QLatin1Char('.'));
    if (pieces.size() < 2)
        return {};
    return pieces.last().toUpper();
}

QString fileSizeLine(const ModuleContent &file)
{
    return fileExtension(file.filename) + QStringLiteral("  •  ") + file.filesizeFormatted();
}

// Shows a file's extension and size for a resource, a file count for a folder and the type's label
// otherwise. The last value is true only for the resource line with a file.
ModuleRowLine moduleRowLine(const ModuleItem &module)
{
    if (module.modname == u"resource") {
        // A resource without a primary file falls through to the subtitle, which is empty for that
        // type.
        if (const std::optional<ModuleContent> file = module.primaryFile())
            return {fileExtension(file->filename), file->filesizeFormatted(), true};
    }
    if (module.modname == u"folder") {
        const auto files = std::count_if(module.contents.begin(), module.contents.end(),
                                         [](const ModuleContent &content) { return content.type == u"file"; });
        // A folder with no entries of type "file" shows its type label instead of a zero count.
        if (files > 0)
            return {{}, russian_words::plural(files, QStringLiteral("файл"), QStringLiteral("файла"), QStringLiteral("файлов")), false};
    }
    return {{}, moduleSubtitle(module.modname), false};
}

// The first fragment found decides, so "application/x-zip-compressed" gives "archive", and an
// empty or unknown type ends at "file".
QString fileIconName(const QString &mimetype)
{
    if (mimetype.contains(u"pdf"))
        return QStringLiteral("pdf");
    if (containsAny(mimetype, {u"word", u"document"}))
        return QStringLiteral("article");
    if (containsAny(mimetype, {u"excel", u"spreadsheet"}))
        return QStringLiteral("table");
    if (containsAny(mimetype, {u"presentation", u"powerpoint"}))
        return QStringLiteral("slides");
    if (mimetype.contains(u"image"))
        return QStringLiteral("image");
    if (mimetype.contains(u"video"))
        return QStringLiteral("videocam");
    if (mimetype.contains(u"audio"))
        return QStringLiteral("audio");
    if (containsAny(mimetype, {u"zip", u"rar", u"archive"}))
        return QStringLiteral("archive");
    return QStringLiteral("file");
}

// Builds the list to display without touching the input. Hidden sections and those without visible
// modules are skipped; within the rest, labels and hidden modules are left out.
QList<ListedSection> listedSections(const QList<CourseSection> &sections)
{
    QList<ListedSection> listed;
    for (const CourseSection &section : sections) {
        if (!section.uservisible || !section.hasVisibleModules())
            continue;
        ListedSection entry;
        // A section numbered 3 with an empty name is titled "Раздел 3".
        entry.title = section.name.isEmpty() ? QStringLiteral("Раздел %1").arg(section.section) : section.name;
        for (const ModuleItem &module : section.modules) {
            if (module.uservisible && !module.isLabel())
                entry.modules.append(module);
        }
        listed.append(std::move(entry));
    }
    return listed;
}

// Counts link contents in every section and module, hidden ones included. An address that occurs
// twice counts twice, and an entry with an empty address isn't counted.
int externalLinkCount(const QList<CourseSection> &sections)
{
    int count = 0;
    for (const CourseSection &section : sections) {
        for (const ModuleItem &module : section.modules) {
            for (const ModuleContent &content : module.contents) {
                if (content.type == u"url" && !content.fileurl.isEmpty())
                    ++count;
            }
        }
    }
    return count;
}

// Sorts a raw error text into a message for the user by its first matching group. "Connection
// timeout" contains "connection" and so gets the network message, not the timeout one.
QString humanizeCourseError(const QString &failureText)
{
    const QString text = failureText.toLower();
    if (containsAny(text, {u"socketexception", u"connection", u"network"}))
        return QStringLiteral("Нет подключения к интернету. Проверьте сеть и попробуйте снова.");
    if (containsAny(text, {u"timeout", u"timed out"}))
        return QStringLiteral("Сервер не отвечает. Повторите попытку позже.");
    if (containsAny(text, {u"invalidtoken", u"token"}))
        return QStringLiteral("Сессия авторизации истекла. Перезайдите в приложение.");
    if (containsAny(text, {u"500", u"internal server"}))
        return QStringLiteral("Ошибка сервера ЭОС. Повторите позже.");
    return QStringLiteral("Не удалось загрузить материалы курса. Попробуйте ещё раз.");
}

QString fileFailureText(const QString &failureText, bool localOnly)
{
    const QString text = failureText.toLower();
    if (containsAny(text, {u"socketexception", u"connection", u"network"}))
        return QStringLiteral("Потеряно соединение. Проверьте интернет.");
    if (text.contains(u"timeout"))
        return QStringLiteral("Сервер не ответил. Попробуйте позже.");
    // localOnly matters only when no network or timeout wording was found.
    return localOnly ? QStringLiteral("Файл отсутствует в сохранённой копии.") : QStringLiteral("Не удалось скачать файл.");
}

// Derives the button from the running work first and the stored copy second. offlineAction follows
// "enabled" and "shares": a copy that needs an update and lacks 2 files reads "Продолжить
// загрузку", doesn't share, and so resumes the save.
MainOfflineButton mainOfflineButton(std::optional<double> syncProgress, bool sharing, bool localOnly,
                                    std::optional<OfflineStatusView> status)
{
    MainOfflineButton button;
    const bool saved = status && status->saved;
    // saved is true only with a status present, which makes reading through the optional here and
    // in the label chain valid.
    const bool complete = saved && !status->needsUpdate && status->missingFiles == 0;
    button.enabled = !syncProgress && !sharing;
    button.shares = localOnly || complete;
    if (syncProgress) {
        // Rounded to the nearest whole percent: 0.256 gives 25.6 and shows as "26%".
        button.label = QString::number(std::lround(*syncProgress * 100)) + QLatin1Char('%');
        button.icon = QStringLiteral("progress");
        return button;
    }
    button.icon = complete ? QStringLiteral("offline_pin") : QStringLiteral("download");
    // Comes before the saved check because a local copy keeps this label even when no status is
    // known.
    if (localOnly)
        button.label = QStringLiteral("Сохранённая копия");
    else if (!saved)
        button.label = QStringLiteral("Скачать офлайн");
    else if (status->needsUpdate)
        button.label = status->missingFiles == 0 ? QStringLiteral("Обновить офлайн") : QStringLiteral("Продолжить загрузку");
    else
        button.label = QStringLiteral("Офлайн сохранён");
    return button;
}

// Joins the description, the contents' text, the link addresses and a closing note with blank
// lines between them.
QString localLinkText(const ModuleItem &module)
{
    QStringList parts{module.description};
    for (const ModuleContent &content : module.contents)
        parts.append(content.content.value_or(QString()));
    // The pieces are joined before conversion, so HTML that amounts to no text leaves an empty
    // string and adds no blank paragraph.
    const QString plain = html::toPlainText(parts.join(QLatin1Char('\n'))).trimmed();
    QStringList links;
    for (const ModuleContent &content : module.contents) {
        if (content.type == u"url" && !content.fileurl.isEmpty())
            links.append(content.fileurl);
    }
    QStringList paragraphs;
    if (!plain.isEmpty())
        paragraphs.append(plain);
    paragraphs.append(links);
    // The notice that only the name and type were saved appears when there is neither text nor a
    // link; the closing note follows in either case.
    if (plain.isEmpty() && links.isEmpty())
        paragraphs.append(QStringLiteral("Для этого элемента сохранены только название и тип."));
    paragraphs.append(QStringLiteral("Интерактивные действия Moodle в локальной копии недоступны."));
    return paragraphs.join(QStringLiteral("\n\n"));
}

QString externalBrowserText(const ModuleItem &module)
{
    return QStringLiteral("Данный материал (\"%1\") будет открыт в браузере вашего устройства.").arg(module.cleanName());
}

} // namespace kelmor
