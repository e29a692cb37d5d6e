// The saved text of an activity: which saved file an image or a link names, the images
// shown from their saved files (or the texts in their place), links that open only saved
// files, and the view offscreen.

#include "features/elearning/portal/saved_activity_html_controller.h"

#include "core/html/html.h"

#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/tab_walk.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Without a path and a size the entry stands for a file known by name and folder alone. That is
// enough for resolve(), which finds such entries too.
ModuleContent moduleFile(const QString &name, const QString &folder = u"/"_s, std::optional<QString> localPath = {},
                        qint64 size = 0)
{
    ModuleContent file;
    file.type = u"file"_s;
    file.filename = name;
    file.filepath = folder;
    file.localPath = std::move(localPath);
    file.filesize = size;
    return file;
}

// Until the checks end the text holds words where pictures belong, so a test that looks for a
// picture waits here first.
void waitForChecks(const SavedActivityHtml &text)
{
    ASSERT_TRUE(runUntil([&text]() { return !text.checking(); }));
}

// A folder of saved files: a real picture, a file of the same size that is no picture,
// and a picture whose saved copy is shorter than the site's.
class SavedImagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The 2:1 shape is what the scaled sizes in the tests are worked out from.
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picturePath = dir.filePath(u"chart.png"_s);
        ASSERT_TRUE(picture.save(picturePath));
        // Read back after saving, since the length of the encoded file is not known beforehand.
        pictureSize = QFileInfo(picturePath).size();
        brokenPath = dir.filePath(u"broken.png"_s);
        QFile broken(brokenPath);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        // As long as the real picture, so the listed size agrees and only reading it as an image
        // can refuse it.
        broken.write(QByteArray(pictureSize, 'x'));
        broken.close();
        // The order matters: the link test expects notes.pdf at index 3. That file is listed but
        // not written to disk, as the tests look only at which entry is handed over. short.png
        // points at the good picture but is listed one byte longer.
        files = {moduleFile(u"chart.png"_s, u"/"_s, picturePath, pictureSize),
                 moduleFile(u"broken.png"_s, u"/"_s, brokenPath, pictureSize),
                 moduleFile(u"short.png"_s, u"/"_s, picturePath, pictureSize + 1),
                 moduleFile(u"notes.pdf"_s, u"/docs/"_s, dir.filePath(u"notes.pdf"_s), 10)};
    }

    QString pictureUrl() const { return QUrl::fromLocalFile(picturePath).toString(QUrl::FullyEncoded); }

    QTemporaryDir dir;
    QString picturePath;
    QString brokenPath;
    qint64 pictureSize = 0;
    QList<ModuleContent> files;
};

} // namespace

TEST(SavedActivityHtmlTest, ResolvesExactlyOneSavedFile)
{
    // The nameless entry in the root folder is there to be missed: an empty reference or a lone
    // slash must not match it. The two same.png entries make that name ambiguous.
    const QList<ModuleContent> files{moduleFile(u"chart.png"_s), moduleFile(u"notes.pdf"_s, u"/docs/"_s),
                                     moduleFile(u"my report.pdf"_s), moduleFile(u"same.png"_s, u"/a/"_s),
                                     moduleFile(u"same.png"_s, u"/b/"_s), moduleFile(QString(), u"/"_s)};
    const struct {
        const char *name;
        QString reference;
        QString found; // file name and folder, empty for none
    } cases[] = {
        {"the bare file name", u"chart.png"_s, u"/chart.png"_s},
        {"the placeholder of the site's files", u"@@PLUGINFILE@@/chart.png"_s, u"/chart.png"_s},
        {"a full address ending in / and the name", u"https://eos.example/pluginfile.php/12/mod_page/content/3/chart.png?time=7"_s,
         u"/chart.png"_s},
        {"the folder and the name", u"/docs/notes.pdf"_s, u"/docs/notes.pdf"_s},
        {"a name that only ends like the file", u"https://eos.example/files/mychart.png"_s, {}},
        {"a blank written percent-encoded", u"@@PLUGINFILE@@/my%20report.pdf"_s, u"/my report.pdf"_s},
        {"a blank written as it is", u"my report.pdf"_s, u"/my report.pdf"_s},
        {"two files of one name", u"@@PLUGINFILE@@/same.png"_s, {}},
        {"two files of one name, the folder named", u"/a/same.png"_s, {}},
        {"a file that was not saved", u"https://eos.example/pluginfile.php/1/other.png"_s, {}},
        {"an empty reference", QString(), {}},
        {"only a slash", u"/"_s, {}},
    };
    for (const auto &c : cases) {
        const std::optional<ModuleContent> file = SavedActivityHtml::resolve(files, c.reference);
        // Folder and name are joined, "/docs/" and "notes.pdf" giving "/docs/notes.pdf", so a hit
        // in the wrong folder fails too. No file compares as an empty string.
        EXPECT_EQ(file ? file->filepath + file->filename : QString(), c.found) << c.name;
    }
}

TEST_F(SavedImagesTest, ShowsSavedPicturesAndTextsInPlaceOfTheRest)
{
    // The letters A to H mark the paragraphs, so a check such as "E</p>" proves that nothing at
    // all stands in the picture's place. D and E name the same broken file and differ only in the
    // alt attribute: missing in D, present but empty in E.
    const QString markup = u"<p>A<img src=\"@@PLUGINFILE@@/chart.png\" width=\"900\" alt=\"Схема\"></p>"
                           "<p>B<img src=\"https://eos.example/x/unsaved.png\" alt=\"  Рисунок 2 \"></p>"
                           "<p>C<img src=\"unsaved.png\" alt=\"   \"></p>"
                           "<p>D<img src=\"broken.png\"></p>"
                           "<p>E<img src=\"broken.png\" alt=\"\"></p>"
                           "<p>F<img src=\"broken.png\" alt=\" Битая \"></p>"
                           "<p>G<img src=\"short.png\"></p>"
                           "<p>H<img></p>"_s;
    SavedActivityHtml text(markup, files, {});

    // While the saved files are checked, the pictures stand as texts.
    EXPECT_TRUE(text.checking());
    EXPECT_FALSE(text.text().contains(u"<img"_s));
    // The alt text stands in directly after the letter while the check is running.
    EXPECT_TRUE(text.text().contains(u"AСхема"_s)) << text.text().toStdString();

    waitForChecks(text);
    const QString shown = text.text();
    // The width of 900 in the markup is dropped for the picture's own 40 by 20, and the source
    // becomes the address of the local file.
    EXPECT_TRUE(shown.contains(u"<img src=\""_s + pictureUrl() + u"\" alt=\"Схема\" width=\"40\" height=\"20\">"_s))
        << shown.toStdString();
    // The alt text is trimmed before it is shown.
    EXPECT_TRUE(shown.contains(u"BРисунок 2</p>"_s)) << shown.toStdString();
    // An alt text of blanks alone counts as none for an unsaved picture, so the general words
    // appear.
    EXPECT_TRUE(shown.contains(u"CИллюстрация не сохранена</p>"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"DИзображение не поддерживается</p>"_s)) << shown.toStdString();
    // An explicitly empty alt leaves the place empty, where D, without the attribute, gets a
    // message.
    EXPECT_TRUE(shown.contains(u"E</p>"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"FБитая</p>"_s)) << shown.toStdString();
    // The file on disk is a good picture. The size listed one byte higher is enough to treat it as
    // not saved.
    EXPECT_TRUE(shown.contains(u"GИллюстрация не сохранена</p>"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"HИллюстрация не сохранена</p>"_s)) << shown.toStdString();
    EXPECT_EQ(shown.count(u"<img"_s), 1);

    // A narrower box scales the picture down, its proportions kept.
    text.setBoxWidth(30);
    // 20 * 30 / 40 = 15. The new width applies at once, with no second check of the files.
    EXPECT_TRUE(text.text().contains(u"width=\"30\" height=\"15\""_s)) << text.text().toStdString();
    text.setBoxWidth(400);
    // A box wider than the picture brings it back to its own size and no further.
    EXPECT_TRUE(text.text().contains(u"width=\"40\" height=\"20\""_s)) << text.text().toStdString();
}

TEST_F(SavedImagesTest, ALongTextIsReadAsideAndStillShowsItsPictures)
{
    // 307200 characters of filler, which must stay within html::kMaxMarkupLength or the text would
    // be refused. The picture comes after the filler, so it appears only if the text is read to
    // its end.
    const QString filler = u"<p>"_s + QString(300 * 1024, u'x') + u"</p>"_s;
    SavedActivityHtml text(filler + u"<img src=\"chart.png\">"_s, files, {});
    EXPECT_TRUE(text.checking());
    waitForChecks(text);
    EXPECT_TRUE(text.text().contains(pictureUrl())) << text.text().right(200).toStdString();
}

TEST_F(SavedImagesTest, LinksOpenOnlySavedFilesAndWhatRunsIsDropped)
{
    QList<ModuleContent> opened;
    SavedActivityHtml text(u"<p><a href=\"@@PLUGINFILE@@/docs/notes.pdf\">Конспект</a> "
                           "<a href=\"other.pdf\">Нет копии</a> <a href=\"https://eos.example/page\">Сайт</a></p>"
                           "<script>alert(1)</script><iframe src=\"x\">Фрейм</iframe><form>Форма<input value=\"v\"></form>"
                           "<video>Видео</video><audio>Звук</audio><style>p{}</style>"_s,
                           files, [&opened](const ModuleContent &file) { opened.append(file); });
    waitForChecks(text);
    const QString shown = text.text();
    // The link keeps its address as written; it is resolved to a file when it is opened.
    EXPECT_TRUE(shown.contains(u"<a href=\"@@PLUGINFILE@@/docs/notes.pdf\">Конспект</a>"_s)) << shown.toStdString();
    // The blanks on both sides are part of the check: a remaining tag would stand between them and
    // the words.
    EXPECT_TRUE(shown.contains(u" Нет копии "_s)) << shown.toStdString();
    // What is inside these elements must go as well, not just their tags.
    for (const QString &gone : {u"alert"_s, u"Фрейм"_s, u"Форма"_s, u"Видео"_s, u"Звук"_s, u"p{}"_s})
        EXPECT_FALSE(shown.contains(gone)) << gone.toStdString() << " in " << shown.toStdString();
    EXPECT_FALSE(shown.contains(u"<input"_s));

    // openLink() is called directly, also with addresses the shown text no longer offers, so the
    // method has to refuse them itself. The second address matches by its file name although the
    // folder /docs/ is not in it.
    const struct {
        QString target;
        bool opens;
    } taps[] = {
        {u"@@PLUGINFILE@@/docs/notes.pdf"_s, true},
        {u"https://eos.example/pluginfile.php/3/mod_forum/attachment/9/notes.pdf"_s, true},
        {u"https://eos.example/page"_s, false},
        {u"other.pdf"_s, false},
        {u"javascript:alert(1)"_s, false},
        {QString(), false},
    };
    for (const auto &tap : taps) {
        // Emptied for each address, so the count below belongs to this one.
        opened.clear();
        text.openLink(tap.target);
        ASSERT_EQ(opened.size(), tap.opens ? 1 : 0) << tap.target.toStdString();
        if (tap.opens) {
            // The callback gets the whole entry, equal to the one in the list.
            EXPECT_EQ(opened.first(), files.at(3));
        }
    }
}

TEST(SavedActivityHtmlTest, MarkupBeyondTheBoundIsRefusedWithAText)
{
    // One character over the bound. No check is started, so the message is there at once without
    // waiting.
    SavedActivityHtml text(QString(html::kMaxMarkupLength + 1, u'a'), {}, {});
    EXPECT_FALSE(text.checking());
    EXPECT_EQ(text.text(), SavedActivityHtml::kTooLong);
}

TEST_F(SavedImagesTest, TheViewLaysOutTheSavedPictureOffscreen)
{
    QList<ModuleContent> opened;
    SavedActivityHtml text(u"<p><img src=\"chart.png\" alt=\"Схема\"> <a href=\"notes.pdf\">Конспект</a>"
                           " <a href=\"https://example.org/\">Сайт курса</a></p>"_s,
                           files, [&opened](const ModuleContent &file) { opened.append(file); });
    // Narrower than the 40-pixel picture, so the view has to scale it: 20 * 24 / 40 = 12.
    QmlHarness harness(24, 200);
    QQuickItem *view = harness.load(u"SavedActivityHtmlView.qml"_s,
                                    {{u"content"_s, QVariant::fromValue<QObject *>(&text)}, {u"width"_s, 24}});
    ASSERT_NE(view, nullptr) << harness.errors().toStdString();
    waitForChecks(text);
    // The test does not set this width itself; the view passes on its own.
    EXPECT_EQ(text.boxWidth(), 24);
    EXPECT_TRUE(text.text().contains(u"width=\"24\" height=\"12\""_s)) << text.text().toStdString();
    EXPECT_TRUE(view->property("text").toString().contains(pictureUrl()));
    // Raises the view's signal by name, as a tap on the link would. The bare name is enough to
    // find the file in /docs/.
    QMetaObject::invokeMethod(view, "linkActivated", Q_ARG(QString, u"notes.pdf"_s));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().filename, u"notes.pdf"_s);
    EXPECT_FALSE(harness.grab().isNull());
    // The link to a saved file by Tab and Enter; the web link, which opens nothing here, is
    // not offered.
    ASSERT_EQ(text.links().size(), 1);
    EXPECT_EQ(text.links().first().toMap().value(u"text"_s).toString(), u"Конспект"_s);
    opened.clear();
    ASSERT_NE(tabTo(harness.window(), view, u"savedLink0"_s), nullptr);
    // The list holds one link, so there is no second item to reach.
    EXPECT_EQ(tabTo(harness.window(), view, u"savedLink1"_s), nullptr);
    // The search that found nothing may have moved the focus, so the first link is reached again
    // before Enter.
    ASSERT_NE(tabTo(harness.window(), view, u"savedLink0"_s), nullptr);
    QTest::keyClick(&harness.window(), Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().filename, u"notes.pdf"_s);
}
