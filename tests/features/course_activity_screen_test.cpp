// The saved activity page: its blocks from snapshot fixtures (a partial page, quiz
// figures of every kind, feedback questions, skipped elements), book chapters read from
// real files (too large, upper-case extension, unreadable), and the page offscreen.

#include "moodle_screens.h"

#include "core/html/html.h"
#include "core/json/json.h"
#include "core/navigation/routes.h"
#include "core/theme/kelm_theme.h"
#include "features/elearning/activities/course_activity_controller.h"
#include "features/elearning/portal/saved_activity_html_controller.h"
#include "support/looks.h"
#include "support/temp_app_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cmath>

using namespace kelmor;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::runUntil;
using namespace Qt::Literals::StringLiterals;

namespace {

// Follows a saved activity from its JSON snapshot to the screen. activityBlocks turns a module and
// its snapshot into an ordered list of maps, each with a kind, and the tests flatten these into
// short strings so that a whole page can be compared at once. Later tests hand the same input to a
// CourseActivityController, which also reads book chapters and asks a factory for a view of each
// text, and then show it in QML. Row order is part of what is checked, and several tests rely on
// it to find a row by number. Each shown page is torn down before the controller it uses.
Json jsonFixture(const char *text)
{
    const std::optional<Json> value = json::parse(QByteArray(text));
    // EXPECT is used because gtest's ASSERT macros return without a value and so can't stand in a
    // function that returns one. On bad JSON the failure is recorded and the test goes on with an
    // empty object.
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Json::object());
}

// The fixed description is what a page falls back to when its snapshot has no text, so an expected
// "Описание модуля" row marks that fallback.
ModuleItem moduleOf(const QString &modname, QList<ModuleContent> contents = {})
{
    ModuleItem module;
    module.id = 53001;
    module.modname = modname;
    module.name = u"Лекция &amp; практика"_s;
    module.description = u"<p>Описание модуля</p>"_s;
    module.contents = std::move(contents);
    return module;
}

// The default state "complete" brings no warning row; "partial" and "unsupported" do.
CourseActivitySnapshot snapshotOf(Json data, const QString &state = u"complete"_s)
{
    CourseActivitySnapshot snapshot;
    snapshot.data = std::move(data);
    snapshot.state = state;
    return snapshot;
}

// "kind: text" per block, the text part by kind.
QStringList lines(const QVariantList &blocks)
{
    // Html is reduced to plain text, so markup doesn't matter to the comparison. A kind without a
    // branch of its own keeps its text, which makes an empty progress row read "progress: ". A
    // pair with label "Число попыток" and value "3" becomes "pair: Число попыток = 3".
    QStringList out;
    for (const QVariant &value : blocks) {
        const QVariantMap b = value.toMap();
        const QString kind = b.value(u"kind"_s).toString();
        QString text = b.value(u"text"_s).toString();
        if (kind == u"pair")
            text = b.value(u"label"_s).toString() + u" = "_s + b.value(u"value"_s).toString();
        else if (kind == u"attempt" || kind == u"file")
            text = b.value(u"title"_s).toString() + u" / "_s + b.value(u"subtitle"_s).toString();
        else if (kind == u"option")
            text = b.value(u"icon"_s).toString() + u" "_s + text;
        else if (kind == u"html")
            text = html::toPlainText(text);
        out.append(kind + u": "_s + text);
    }
    return out;
}

TEST(CourseActivityBlocksTest, APartialPageWarnsAboveItsTextAndFilesTellWhetherTheyAreSaved)
{
    ModuleContent saved;
    saved.type = u"file"_s;
    saved.filename = u"slides.pdf"_s;
    saved.localPath = u"/saved/slides.pdf"_s;
    // Copied from the saved file, so the local path has to be reset or this one would read as
    // saved too.
    ModuleContent missing = saved;
    missing.filename = u"notes.pdf"_s;
    missing.localPath.reset();
    ModuleContent link;
    // A link yields no file row but still takes place 1 in the contents, which the index check
    // below depends on.
    link.type = u"url"_s;
    const ModuleItem page = moduleOf(u"page"_s, {saved, link, missing});
    // The third argument adds the read-only note at the top. The warning follows it, then the
    // text, then the files in the order of the contents.
    EXPECT_EQ(lines(activityBlocks(page, snapshotOf(Json{{"content", "<p>Текст</p>"}}, u"partial"_s), true, {})),
              (QStringList{u"note: Сохранённый снимок · только чтение"_s, u"warning: Содержимое сохранено не полностью."_s,
                           u"html: Текст"_s, u"file: slides.pdf / Сохранён на устройстве"_s,
                           u"file: notes.pdf / Не сохранён на устройстве"_s}));
    // The contents are saved (0), link (1) and missing (2). The last row must say 2, its place in
    // that list, and not 1, its place among the files; otherwise opening the row would pick the
    // link.
    EXPECT_EQ(activityBlocks(page, snapshotOf(Json::object()), false, {}).last().toMap().value(u"index"_s).toInt(), 2)
        << "a file row names its place among the contents";

    // Without any known key: the module's description; without that the missing-text line.
    ModuleItem bare = moduleOf(u"lesson"_s);
    CourseActivitySnapshot unsupported = snapshotOf(Json::object(), u"unsupported"_s);
    // A warning carried by the snapshot is shown in its own words, where the partial page above
    // got a standard sentence.
    unsupported.warning = u"Этот тип не сохраняется."_s;
    EXPECT_EQ(lines(activityBlocks(bare, unsupported, false, {})),
              (QStringList{u"warning: Этот тип не сохраняется."_s, u"html: Описание модуля"_s}));
    bare.description.clear();
    EXPECT_EQ(lines(activityBlocks(bare, snapshotOf(Json::object()), false, {})),
              QStringList{u"note: Описание не предоставлено Moodle."_s});
}

TEST(CourseActivityBlocksTest, QuizFiguresKeepTheirKindAndBadElementsAreSkipped)
{
    // The figures keep the form they came in: the string "3", the number 0, which is still shown,
    // and 10.0 with its decimal, while a null grade gives no row. An attempt without state or
    // points is listed as unknown, but "broken" and 5 are not objects and are dropped. A question
    // object without html still gives an empty row, and items that is not a list is ignored.
    const Json data = jsonFixture(R"({
        "intro": "<p>Итоговый тест</p>",
        "attemptLimit": "3", "timelimit": 0, "grade": null, "sumgrades": 10.0,
        "attempts": [{"attempt": 1, "state": "finished", "sumgrades": 7.5}, {"attempt": 2}, "broken", 5],
        "reviews": [{"questions": [{"html": "<p>Вопрос 1</p>"}, {"slot": 2}, []]}, "broken"],
        "items": "not a list"
    })");
    EXPECT_EQ(lines(activityBlocks(moduleOf(u"quiz"_s), snapshotOf(data), false, {})),
              (QStringList{u"html: Итоговый тест"_s, u"pair: Число попыток = 3"_s, u"pair: Лимит времени, секунд = 0"_s,
                           u"pair: Сумма баллов = 10.0"_s, u"attempt: Попытка 1 / Статус: finished · баллы: 7.5"_s,
                           u"attempt: Попытка 2 / Статус: неизвестен · баллы: неизвестны"_s, u"html: Вопрос 1"_s,
                           u"html: "_s}));
}

TEST(CourseActivityBlocksTest, FeedbackQuestionsShowTheirChoicesRangesAndRequiredMarks)
{
    // In a presentation the letter before ">>>>>" picks radio or check box, and "|" parts the
    // choices. For the rated kind "####" parts the weight from the text, so "1####Плохо" reads
    // "(1) Плохо". For a numeric question "1|5" is the range, and an empty string gives no range
    // note. A label's presentation is html in its own right.
    const Json data = jsonFixture(R"({"items": [
        {"typ": "multichoicerated", "name": "Оценка курса", "presentation": "r>>>>>1####Плохо|2####Хорошо"},
        {"typ": "multichoice", "name": "Темы", "presentation": "c>>>>>SQL|NoSQL", "required": 1},
        {"typ": "numeric", "name": "Часы", "presentation": "1|5"},
        {"typ": "numeric", "name": "Без границ", "presentation": ""},
        {"typ": "label", "name": "Пояснение", "presentation": "<b>Спасибо</b>"},
        {"typ": "textarea", "name": "Отзыв"},
        "broken"
    ], "options": [{"text": "<i>Да</i>"}, 3]})");
    // lines() leaves an option's text as it is, so "Да" without its tags shows that the block
    // itself already holds plain text. The required note comes after the question's choices.
    EXPECT_EQ(lines(activityBlocks(moduleOf(u"feedback"_s), snapshotOf(data), false, {})).mid(1),
              (QStringList{u"heading: Оценка курса"_s, u"option: radio (1) Плохо"_s, u"option: radio (2) Хорошо"_s,
                           u"heading: Темы"_s, u"option: check_box SQL"_s, u"option: check_box NoSQL"_s,
                           u"note: Обязательный вопрос"_s, u"heading: Часы"_s, u"note: Диапазон: 1 - 5"_s,
                           u"heading: Без границ"_s, u"heading: Пояснение"_s, u"html: Спасибо"_s, u"heading: Отзыв"_s,
                           u"option: radio Да"_s}))
        << "the module's description comes first";
}

TEST(CourseActivityBlocksTest, AChoiceMarksTheAnswerItsCopyKept)
{
    // Flags arrive as booleans, numbers or strings. The string "0" must count as not chosen
    // although it isn't empty, and a missing flag leaves the option unmarked.
    const struct {
        const char *name;
        const char *data;
        QStringList options;
    } cases[] = {
        {"one answer", R"({"allowmultiple": 0, "options": [{"text": "Да", "checked": true}, {"text": "Нет", "checked": false}]})",
         {u"option: radio_checked Да"_s, u"option: radio Нет"_s}},
        {"several answers, flags as the service words them",
         R"({"allowmultiple": "1", "options": [{"text": "SQL", "checked": 1}, {"text": "NoSQL", "checked": "0"},
             {"text": "Graph", "checked": "1"}]})",
         {u"option: check_box_checked SQL"_s, u"option: check_box NoSQL"_s, u"option: check_box_checked Graph"_s}},
        {"a copy shared without the student's answers", R"({"allowmultiple": 0, "options": [{"text": "Да"}, {"text": "Нет"}]})",
         {u"option: radio Да"_s, u"option: radio Нет"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Shown as a saved copy, the page opens with the read-only note and the module's
        // description; mid(2) below skips these two rows.
        const QVariantList blocks = activityBlocks(moduleOf(u"choice"_s), snapshotOf(jsonFixture(c.data)), true, {});
        EXPECT_EQ(lines(blocks).mid(2), c.options);
        qsizetype chosen = 0;
        for (const QVariant &b : blocks)
            chosen += b.toMap().value(u"chosen"_s).toBool();
        // The icon and the chosen flag are set separately and must agree. The filter needs the
        // underscore: "check_box_checked" and "radio_checked" match, plain "check_box" doesn't.
        // For the several answers case both sides are 2.
        EXPECT_EQ(chosen, c.options.filter(u"_checked"_s).size()) << "the flag the page marks the answer by";
    }
}

TEST(CourseActivityBlocksTest, BookChaptersComeFromSmallHtmlFilesOnly)
{
    kelmor::testing::TempAppDir dir;
    // The QFile is local to the lambda and closes on return, so the bytes are on disk by the time
    // the path is used.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return dir.filePath(name);
    };
    // A chapter has its html either in a file at path or inline in content; the first entry below
    // is the inline kind and has no path.
    const auto chapter = [](const QString &name, std::optional<QString> path, std::optional<QString> inline_ = {}) {
        ModuleContent c;
        c.type = u"file"_s;
        c.filename = name;
        c.localPath = std::move(path);
        c.content = std::move(inline_);
        return c;
    };
    // Seven entries, three chapters. The inline one and the two small html files are taken. The
    // others each fail on one point: one byte over kMaxChapterFileBytes, bytes that are not valid
    // UTF-8, an extension other than html, and a path with no file behind it.
    const QList<ModuleContent> contents{
        chapter(u"intro.html"_s, std::nullopt, u"<p>Вступление</p>"_s),
        chapter(u"CH1.HTML"_s, write(u"CH1.HTML"_s, "<html><head><title> Глава 1 </title></head><body>Текст</body></html>")),
        chapter(u"ch2.html"_s, write(u"ch2.html"_s, "<html><head><title>  </title></head><body>Без названия</body></html>")),
        chapter(u"big.html"_s, write(u"big.html"_s, QByteArray(kMaxChapterFileBytes + 1, 'x'))),
        chapter(u"bad.html"_s, write(u"bad.html"_s, "<p>\xff\xfe</p>")),
        chapter(u"image.png"_s, write(u"image.png"_s, "png")),
        chapter(u"gone.html"_s, dir.filePath(u"gone.html"_s)),
    };
    const QList<SavedChapter> chapters = readSavedChapters(contents);
    // Must stop the test on a mismatch, since the lines below index into the list.
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_EQ(chapters[0], (SavedChapter{u"intro.html"_s, u"<p>Вступление</p>"_s}));
    // The name comes from the file's title with the spaces around it trimmed: " Глава 1 " becomes
    // "Глава 1". A title of spaces only counts as none, so ch2.html keeps its file name.
    EXPECT_EQ(chapters[1].name, u"Глава 1"_s) << "an upper-case extension is read too";
    EXPECT_EQ(chapters[2].name, u"ch2.html"_s) << "an empty title names the chapter after its file";

    // Only a chapter over the limit: none, said once the read ended; a progress bar before.
    const ModuleItem book = moduleOf(u"book"_s, {contents[3]});
    EXPECT_TRUE(readSavedChapters(book.contents).isEmpty());
    // nullopt means the chapters have not been read yet, which is different from a read that found
    // none.
    EXPECT_TRUE(lines(activityBlocks(book, snapshotOf(Json::object()), false, std::nullopt)).contains(u"progress: "_s))
        << "a bar while the chapters are read";
    // Each text's saved view is made once and kept while the chapters come in.
    QStringList made;
    // Each call is recorded, so made shows how often a view was asked for. The new object belongs
    // to the parent passed in, and made is declared before the controller because the factory
    // refers to it.
    const SavedTextFactory savedText = [&made](const QString &html, QObject *parent) -> QObject * {
        made.append(html);
        return new QObject(parent);
    };
    CourseActivityController controller(book, snapshotOf(Json::object()), {}, false, savedText);
    // Taken before the wait for the chapters, to be compared with the view in the same row after
    // it.
    const QVariant introView = controller.blocks().at(0).toMap().value(u"content"_s);
    ASSERT_TRUE(runUntil([&] { return controller.chaptersRead(); }));
    // Once the read ends, a note stands in for the progress row. The book's file is still listed
    // as saved: it was too large to read as a chapter, but the student can open it.
    EXPECT_EQ(lines(controller.blocks()), (QStringList{u"html: Описание модуля"_s,
                                                       u"note: Главы книги не сохранены в этой копии."_s,
                                                       u"file: big.html / Сохранён на устройстве"_s}));
    EXPECT_EQ(made, QStringList{u"<p>Описание модуля</p>"_s});
    // The blocks were asked for again after the read, yet the row holds the very same object. A
    // new one would make the page build its text afresh.
    EXPECT_EQ(controller.blocks().at(0).toMap().value(u"content"_s).value<QObject *>(), introView.value<QObject *>());
}

class CourseActivityScreenTest : public kelmor::testing::MoodleScreensTest {};

TEST_F(CourseActivityScreenTest, ThePageShowsItsBlocksAndOpensAFileByKeyboardInEveryLook)
{
    ModuleContent file;
    file.type = u"file"_s;
    file.filename = u"slides.pdf"_s;
    file.localPath = u"/saved/slides.pdf"_s;
    // A saved picture of the intro shows from its file.
    QImage picture(120, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ModuleContent image;
    image.type = u"file"_s;
    image.filename = u"scheme.png"_s;
    // Path "/" together with the file name is what "@@PLUGINFILE@@/scheme.png" in the intro refers
    // to, so the view can match the picture to this entry.
    image.filepath = u"/"_s;
    image.localPath = dir.filePath(u"scheme.png"_s);
    ASSERT_TRUE(picture.save(*image.localPath));
    image.filesize = QFileInfo(*image.localPath).size();
    const Json data = jsonFixture(R"({"intro": "<p>Итоговый тест по курсу</p><p><img src='@@PLUGINFILE@@/scheme.png' alt='Схема'></p>",
        "timelimit": 1200, "grade": 10, "attempts": [{"attempt": 1, "state": "finished", "sumgrades": 7.5}]})");
    const ModuleItem quiz = moduleOf(u"quiz"_s, {file, image});
    // Holds quiz by reference, so quiz must outlive the controllers made in the loop. It passes
    // the module's contents on because the view looks up the intro's pictures there.
    const SavedTextFactory savedText = [&quiz](const QString &html, QObject *parent) -> QObject * {
        return new SavedActivityHtml(html, quiz.contents, {}, parent);
    };
    QList<QString> opened;
    for (const kelmor::testing::Look &look : kLooks) {
        CourseActivityController controller(quiz, snapshotOf(data, u"partial"_s),
                                            [&](const ModuleContent &c) { opened.append(c.filename); }, true, savedText);
        QQuickItem *root = showPage(u"CourseActivityScreen.qml"_s, &controller, look);
        ASSERT_NE(root, nullptr);
        harness->reduceMotion();
        ASSERT_TRUE(settle([&] { return shows(u"block0"_s) && shows(u"savedHtmlBlock"_s); }));
        QQuickItem *intro = item(u"savedHtmlBlock"_s);
        // The picture's address is put into the text after the block first shows, so the test
        // waits for a file address before it takes the screenshot.
        ASSERT_TRUE(settle([&] { return intro->property("text").toString().contains(u"<img src=\"file:"_s); }))
            << intro->property("text").toString().toStdString();
        keepScreenshot(harness->grabPainted(), u"course-activity"_s, look);
        EXPECT_TRUE(unreachableByTab(root).isEmpty()) << unreachableByTab(root).join(u", "_s).toStdString();
        // Once a file has been opened the list is no longer empty, so the keyboard part runs in
        // the first look and the later passes skip it.
        if (opened.isEmpty()) {
            QQuickItem *list = item(u"activityBlocks"_s);
            ASSERT_NE(list, nullptr);
            list->forceActiveFocus(Qt::TabFocusReason);
            // The files follow the contents, slides.pdf and then scheme.png, so the last block is
            // the picture's row.
            list->setProperty("currentIndex", controller.blocks().size() - 1);
            key(Qt::Key_Return);
            EXPECT_EQ(opened, QList<QString>{u"scheme.png"_s}) << "the last row, the picture's file";
        }
        // The controller lives for one pass of the loop; the page has to go first because it is
        // bound to it.
        harness.reset();
    }
}

TEST_F(CourseActivityScreenTest, ASavedChoiceShowsTheStudentsAnswerInEveryLook)
{
    const Json data = jsonFixture(R"({"intro": "<p>Выберите тему проекта</p>", "allowmultiple": 0,
        "options": [{"text": "Библиотека", "checked": false}, {"text": "Расписание", "checked": true}]})");
    for (const kelmor::testing::Look &look : kLooks) {
        CourseActivityController controller(moduleOf(u"choice"_s), snapshotOf(data), {}, true);
        ASSERT_NE(showPage(u"CourseActivityScreen.qml"_s, &controller, look), nullptr);
        harness->reduceMotion();
        // Block 0 is the read-only note, block 1 the intro, and blocks 2 and 3 the two options, so
        // block3 showing means the whole list is up.
        ASSERT_TRUE(settle([&] { return shows(u"block3"_s); }));
        // The mark stands by the option chosen, and by no other.
        QQuickItem *other = kelmor::testing::QmlHarness::findInItemTree(item(u"block2"_s), u"chosenOption"_s);
        QQuickItem *mark = kelmor::testing::QmlHarness::findInItemTree(item(u"block3"_s), u"chosenOption"_s);
        // Both rows contain the mark and differ only in whether it is visible, so a missing item
        // is a failure even for the option that wasn't chosen.
        ASSERT_TRUE(other && mark);
        EXPECT_FALSE(other->isVisible());
        EXPECT_TRUE(mark->isVisible());
        EXPECT_EQ(mark->property("text").toString(), u"Ваш выбор"_s);
        keepScreenshot(harness->grabPainted(), u"saved-choice"_s, look);
        harness.reset();
    }
}

} // namespace

// A link in an activity's text is drawn in the look's link colour, which stands out from
// the page in every look, never in the stock blue of a rich text: through the saved text's
// view and as a plain block alike.
TEST_F(CourseActivityScreenTest, LinksInTheTextTakeTheLooksLinkColour)
{
    const Json data = jsonFixture(R"({"content": "<p><a href='https://example.org/'>ССЫЛКА НА САЙТ КУРСА</a></p>"})");
    const ModuleItem page = moduleOf(u"page"_s);
    const SavedTextFactory savedText = [&page](const QString &html, QObject *parent) -> QObject * {
        return new SavedActivityHtml(html, page.contents, {}, parent);
    };
    // The squared distance between two colours' channels.
    const auto distance = [](QRgb a, QRgb b) {
        // Left squared, so thresholds are written as squares too: a limit of 24 * 24 = 576 accepts
        // colours up to 24 apart.
        const int r = qRed(a) - qRed(b), g = qGreen(a) - qGreen(b), bl = qBlue(a) - qBlue(b);
        return r * r + g * g + bl * bl;
    };
    const auto luminance = [](const QColor &c) {
        // The relative luminance of WCAG: each sRGB channel is made linear, then weighted by how
        // bright it looks. Black gives 0 and white 1.
        const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const struct {
        const char *name;
        SavedTextFactory factory;
        // The block to look for depends on the factory: with one, the text shows through its saved
        // view; with an empty one, the page draws a plain html block.
        QString block;
    } views[] = {{"saved view", savedText, u"savedHtmlBlock"_s}, {"plain block", {}, u"htmlBlock"_s}};
    for (const kelmor::testing::Look &look : kLooks) {
        const KelmColors colours = KelmTheme::make(look.dark, look.terminal).colors;
        // Sorted by brightness because the contrast ratio puts the lighter colour on top; in a
        // dark look that is the link, in a light one the page.
        const qreal lighter = std::max(luminance(colours.blueText), luminance(colours.background));
        const qreal darker = std::min(luminance(colours.blueText), luminance(colours.background));
        // 4.5 is the WCAG AA minimum for normal text. Black on white would give (1 + 0.05) / (0 +
        // 0.05) = 21.
        EXPECT_GE((lighter + 0.05) / (darker + 0.05), 4.5) << look.name;
        for (const auto &view : views) {
            SCOPED_TRACE(std::string(look.name) + ", " + view.name);
            CourseActivityController controller(page, snapshotOf(data), {}, true, view.factory);
            QQuickItem *root = showPage(u"CourseActivityScreen.qml"_s, &controller, look);
            ASSERT_NE(root, nullptr);
            ASSERT_TRUE(settle([&] { return shows(view.block); }));
            QQuickItem *text = item(view.block);
            ASSERT_TRUE(settle([&] { return text->property("text").toString().contains(u"САЙТ"_s); }));
            const QImage image = harness->grabPainted();
            // The text's box in scene units is used directly as image pixels. Clipping it to the
            // image keeps pixel() within its range when the text reaches past the window.
            const QRect box = text->mapRectToScene(QRectF(0, 0, text->width(), text->height())).toAlignedRect()
                                  .intersected(image.rect());
            int linkColoured = 0, stockBlue = 0;
            // QRect's bottom() and right() are the last row and column inside the box, hence "<=".
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x = box.left(); x <= box.right(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    // Glyph edges are blended with the page, so a small distance from the link
                    // colour is allowed instead of asking for an exact match.
                    linkColoured += distance(pixel, colours.blueText.rgb()) <= 24 * 24 ? 1 : 0;
                    // The net for pure blue is wider, 60 apart, so a shade close to it is caught
                    // as well. A look's own link colour must therefore stay further than that from
                    // (0, 0, 255).
                    stockBlue += distance(pixel, qRgb(0, 0, 255)) <= 60 * 60 ? 1 : 0;
                }
            }
            // Shows that the link was really drawn; without it an empty picture would pass the
            // check for no stock blue.
            EXPECT_GT(linkColoured, 20);
            EXPECT_EQ(stockBlue, 0);
            harness.reset();
        }
    }
}
