/*
 * Shows a saved course activity as a flat list of blocks, each a map whose "kind" tells what it
 * is. activityBlocks builds that list from the module, its snapshot and, for a book, its chapters.
 * Chapters are read off the main thread, so a book is first shown with a progress block and the
 * list is built again when they arrive. After each build the controller attaches a view object to
 * every block of saved markup, if it was given a factory for them, and keeps those objects across
 * builds as long as their markup has not changed.
 */
#include "features/elearning/activities/course_activity_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/html/html.h"
#include "core/html/rich_text.h"
#include "core/json/loose_values.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/storage/off_thread.h"
#include "features/elearning/activities/feedback_api.h"
#include "features/elearning/client/activity_replies.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace kelmor {

namespace {

QVariantMap block(const QString &kind, QVariantMap values = {})
{
    // Inserted last, so a "kind" already among the values is overwritten.
    values.insert(QStringLiteral("kind"), kind);
    return values;
}

QVariantMap textBlock(const QString &kind, const QString &text)
{
    return block(kind, {{QStringLiteral("text"), text}});
}

// The maps of a list value; anything else counts as an empty list.
QList<Json> mapsOf(const Json &object, const char *key)
{
    QList<Json> maps;
    if (!object.is_object())
        return maps;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        return maps;
    for (const Json &element : *found) {
        if (element.is_object())
            maps.append(element);
    }
    return maps;
}

// Tells a missing or non-text value, which gives nothing, from an empty text, which is returned as
// such; callers put their fallback in value_or.
std::optional<QString> textOf(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return json::toQString(found->get<std::string>());
}

// A value shown as it is: a text, or a number keeping its kind.
std::optional<QString> figureOf(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    // Booleans, nulls, lists and objects give nothing, so the caller leaves the figure out.
    if (found == object.end() || !(found->is_string() || found->is_number()))
        return std::nullopt;
    return json::textForm(*found);
}

// A block of saved markup: its sanitised text, and the markup for the saved text's view.
QVariantMap htmlBlock(const QString &html)
{
    // The shown text is made from at most kMaxMarkupLength characters, while "source" keeps the
    // whole markup.
    return block(QStringLiteral("html"),
                 {{QStringLiteral("text"), html::sanitizeForRichText(QStringView(html).left(html::kMaxMarkupLength))},
                  {QStringLiteral("source"), html}});
}

} // namespace

QList<SavedChapter> readSavedChapters(const QList<ModuleContent> &contents)
{
    QList<SavedChapter> chapters;
    for (const ModuleContent &content : contents) {
        // Content kept inside the record comes first and needs no file; such a chapter is named
        // after its filename.
        if (content.content && !content.content->isEmpty()) {
            chapters.append(SavedChapter{content.filename, *content.content});
            continue;
        }
        if (!content.localPath || !content.filename.toLower().endsWith(QStringLiteral(".html")))
            continue;
        const QFileInfo info(*content.localPath);
        // Tested before opening, so an oversized file is not read at all; a directory or a missing
        // file is skipped as well.
        if (!info.isFile() || info.size() > kMaxChapterFileBytes)
            continue;
        QFile file(*content.localPath);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Asks for one byte more than allowed: if the file has grown since its size was checked,
        // the extra byte shows it and the chapter is skipped, while memory use stays bounded.
        const QByteArray bytes = file.read(kMaxChapterFileBytes + 1);
        if (bytes.size() > kMaxChapterFileBytes)
            continue;
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(bytes);
        // Has to come after the conversion above, because the decoder does its work, and notes
        // errors, while the QString is being made.
        if (decode.hasError())
            continue; // not a text this page can show: no chapter
        // The title is a node inside this document, so the document has to live until its text has
        // been copied out. A missing or blank title falls back to the filename.
        const std::unique_ptr<html::Document> document = html::parse(text);
        const html::Node *title = document->root().querySelector(u"title");
        const QString name = title ? title->textContent().trimmed() : QString();
        chapters.append(SavedChapter{name.isEmpty() ? content.filename : name, text});
    }
    return chapters;
}

// The order of the appends is the order on the page: notices, the description, questions, options,
// quiz figures, chapters and files. Missing chapters mean they are still being read; an empty list
// means there are none.
QVariantList activityBlocks(const ModuleItem &module, const CourseActivitySnapshot &snapshot, bool readOnly,
                            const std::optional<QList<SavedChapter>> &chapters)
{
    QVariantList blocks;
    const Json &data = snapshot.data;
    const bool book = module.modname == u"book";
    if (readOnly)
        blocks.append(textBlock(QStringLiteral("note"), QStringLiteral("Сохранённый снимок · только чтение")));
    if (snapshot.state != u"complete")
        blocks.append(textBlock(QStringLiteral("warning"),
                                snapshot.warning.value_or(QStringLiteral("Содержимое сохранено не полностью."))));

    // The first text present wins, content before intro before the module's description. An empty
    // "content" still counts as present and ends the search.
    const QString body = textOf(data, "content").value_or(textOf(data, "intro").value_or(module.description));
    const QList<Json> items = mapsOf(data, "items");
    const QList<Json> options = mapsOf(data, "options");
    // The note about a missing description appears only when no questions or options follow; a
    // book is left out because its chapters have their own messages.
    if (!body.trimmed().isEmpty())
        blocks.append(htmlBlock(body));
    else if (items.isEmpty() && options.isEmpty() && !book)
        blocks.append(textBlock(QStringLiteral("note"), QStringLiteral("Описание не предоставлено Moodle.")));

    for (const Json &map : items) {
        const FeedbackItem item = FeedbackItem::fromJson(map);
        blocks.append(textBlock(QStringLiteral("heading"), item.name));
        // Each question has its name as a heading; types without a case of their own get nothing
        // more than that and, where needed, the note that an answer is required.
        switch (item.type) {
        case FeedbackItemType::multichoice:
        case FeedbackItemType::multichoiceRated:
            for (const FeedbackChoiceOption &option : item.options)
                blocks.append(block(QStringLiteral("option"),
                                    {{QStringLiteral("text"), option.label},
                                     {QStringLiteral("icon"), item.choiceMode == u"c" ? QStringLiteral("check_box")
                                                                                    : QStringLiteral("radio")}}));
            break;
        case FeedbackItemType::label:
            // A label has no answer to give; its presentation is the markup to show.
            blocks.append(htmlBlock(item.presentation));
            break;
        case FeedbackItemType::numeric:
            // The limits are stored as one text parted by a bar, so "1|10" is shown as "Диапазон:
            // 1 - 10".
            if (!item.presentation.isEmpty())
                blocks.append(textBlock(QStringLiteral("note"), QStringLiteral("Диапазон: ") +
                                                                    QString(item.presentation).replace(u'|', QStringLiteral(" - "))));
            break;
        default:
            break;
        }
        if (item.required)
            blocks.append(textBlock(QStringLiteral("note"), QStringLiteral("Обязательный вопрос")));
    }

    // A choice's options; a copy that kept the student's answer marks the chosen ones.
    const bool multiple = activity_replies::flag(activity_replies::member(data, "allowmultiple"));
    for (const Json &option : options) {
        const bool chosen = activity_replies::flag(activity_replies::member(option, "checked"));
        // The icon's name is put together from two facts: a chosen option gives "radio_checked" in
        // a single choice and "check_box_checked" in a multiple one.
        const QString icon = multiple ? QStringLiteral("check_box") : QStringLiteral("radio");
        blocks.append(block(QStringLiteral("option"),
                            {{QStringLiteral("text"), html::toPlainText(textOf(option, "text").value_or(QString()))},
                             {QStringLiteral("icon"), chosen ? icon + QStringLiteral("_checked") : icon},
                             {QStringLiteral("chosen"), chosen}}));
    }

    if (module.modname == u"quiz") {
        const std::pair<const char *, QString> figures[] = {
            {"attemptLimit", QStringLiteral("Число попыток")},
            {"timelimit", QStringLiteral("Лимит времени, секунд")},
            {"grade", QStringLiteral("Максимальная оценка")},
            {"sumgrades", QStringLiteral("Сумма баллов")},
        };
        for (const auto &[key, label] : figures) {
            // A figure missing from the snapshot gets no row rather than an empty one.
            if (const std::optional<QString> value = figureOf(data, key))
                blocks.append(block(QStringLiteral("pair"), {{QStringLiteral("label"), label}, {QStringLiteral("value"), *value}}));
        }
        for (const Json &attempt : mapsOf(data, "attempts")) {
            const auto part = [&attempt](const char *key, const QString &fallback) {
                const auto found = attempt.find(key);
                // A missing value and a null are treated alike, so an attempt not yet graded reads
                // "баллы: неизвестны".
                return found == attempt.end() || found->is_null() ? fallback : json::textForm(*found);
            };
            const QString title = QStringLiteral("Попытка ") + part("attempt", QString());
            const QString subtitle = QStringLiteral("Статус: ") + part("state", QStringLiteral("неизвестен")) +
                                     QStringLiteral(" · баллы: ") + part("sumgrades", QStringLiteral("неизвестны"));
            blocks.append(block(QStringLiteral("attempt"),
                                {{QStringLiteral("title"), title}, {QStringLiteral("subtitle"), subtitle}}));
        }
        for (const Json &review : mapsOf(data, "reviews")) {
            for (const Json &question : mapsOf(review, "questions"))
                blocks.append(htmlBlock(textOf(question, "html").value_or(QString())));
        }
    }

    if (book) {
        // Three states: still reading shows progress, an empty list shows a note, and otherwise
        // each chapter gives a heading followed by its markup.
        if (!chapters)
            blocks.append(block(QStringLiteral("progress")));
        else if (chapters->isEmpty())
            blocks.append(textBlock(QStringLiteral("note"), QStringLiteral("Главы книги не сохранены в этой копии.")));
        else
            for (const SavedChapter &chapter : *chapters) {
                blocks.append(textBlock(QStringLiteral("heading"), chapter.name));
                blocks.append(htmlBlock(chapter.html));
            }
    }

    for (int i = 0; i < module.contents.size(); ++i) {
        const ModuleContent &file = module.contents.at(i);
        if (file.type != u"file")
            continue;
        // The index is the place in module.contents, not among the files shown, because openFile()
        // looks it up there. In a list of a link and two files, the files carry 1 and 2.
        blocks.append(block(QStringLiteral("file"),
                            {{QStringLiteral("title"), file.filename},
                             {QStringLiteral("subtitle"), file.localPath ? QStringLiteral("Сохранён на устройстве")
                                                                         : QStringLiteral("Не сохранён на устройстве")},
                             {QStringLiteral("index"), i}}));
    }
    return blocks;
}

CourseActivityController::CourseActivityController(ModuleItem module, CourseActivitySnapshot snapshot,
                                                   FileOpener onOpenFile, bool readOnly, SavedTextFactory savedText,
                                                   QObject *parent)
    : QObject(parent)
    , m_module(std::move(module))
    , m_snapshot(std::move(snapshot))
    , m_onOpenFile(std::move(onOpenFile))
    , m_readOnly(readOnly)
    , m_savedText(std::move(savedText))
{
    // Other modules have no chapters to wait for, so an empty list marks the reading as done; for
    // a book the value stays unset, which starts the reading below.
    if (m_module.modname != u"book")
        m_chapters = QList<SavedChapter>();
    // Built before the reading starts, so the page has its first blocks, for a book with the
    // progress block among them.
    rebuild();
    if (!m_chapters)
        async::fireAndForget(readChapters(this, m_module.contents), QStringLiteral("a saved book's chapters"));
}

bool CourseActivityController::open(state::ProviderContainer &container, ModuleItem module,
                                    CourseActivitySnapshot snapshot, FileOpener onOpenFile, bool readOnly,
                                    SavedTextFactory savedText)
{
    auto *controller = new CourseActivityController(std::move(module), std::move(snapshot), std::move(onOpenFile),
                                                    readOnly, std::move(savedText));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)
        ->push(routes::courseActivity, properties, state::cppOwned(controller))
        .has_value();
}

QCoro::Task<> CourseActivityController::readChapters(QPointer<CourseActivityController> self,
                                                     QList<ModuleContent> contents)
{
    QList<SavedChapter> chapters;
    try {
        // The work gets its own copy of the contents, since it runs on another thread and the
        // controller may be gone before it ends.
        QCoro::Task<QList<SavedChapter>> reading =
            storage::runOffThread([contents]() { return readSavedChapters(contents); });
        chapters = co_await std::move(reading);
    } catch (...) {
        // A read that failed shows as no chapter, never as a read without an end.
        async::reportCaughtFailure(QStringLiteral("a saved book's chapters"));
    }
    // The page may have been closed during the reading; the chapters are then dropped.
    if (!self)
        co_return;
    self->m_chapters = chapters;
    // The blocks are rebuilt before the signal, so the page finds the chapters when it reads them
    // again.
    self->rebuild();
    Q_EMIT self->changed();
}

void CourseActivityController::rebuild()
{
    m_blocks = activityBlocks(m_module, m_snapshot, m_readOnly, m_chapters);
    if (!m_savedText)
        return;
    // View objects are remembered by block position. In a book with a description, its markup
    // block keeps its place when chapters replace the progress block, so its object is reused and
    // only the chapters get new ones.
    for (qsizetype i = 0; i < m_blocks.size(); ++i) {
        QVariantMap block = m_blocks.at(i).toMap();
        if (block.value(QStringLiteral("kind")).toString() != u"html")
            continue;
        const QString source = block.value(QStringLiteral("source")).toString();
        std::pair<QString, QPointer<QObject>> &text = m_texts[i];
        // An object is made anew when there is none at this position, when it has been destroyed
        // meanwhile, which empties the QPointer, or when the markup differs.
        if (!text.second || text.first != source) {
            // deleteLater puts the deletion off until control returns to the event loop, as the
            // page may still be using the old object.
            if (text.second)
                text.second->deleteLater();
            text = {source, m_savedText(source, this)};
        }
        block.insert(QStringLiteral("content"), QVariant::fromValue<QObject *>(text.second.data()));
        // toMap() gave a copy, so the extended map has to be written back to take effect.
        m_blocks[i] = block;
    }
}

void CourseActivityController::openFile(int index)
{
    // The index comes from the page; one outside the list, or a missing opener, makes the call do
    // nothing.
    if (index >= 0 && index < m_module.contents.size() && m_onOpenFile)
        m_onOpenFile(m_module.contents.at(index));
}

} // namespace kelmor
