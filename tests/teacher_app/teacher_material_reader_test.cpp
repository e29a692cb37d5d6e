// The course HTML block model, and the material reader over the offline repository
// against the fake Moodle site: the view by extension, the text limits, link and picture
// resolution among the activity's files, and the demonstration's refusal.

#include "teacher_app/presentation/materials/teacher_material_html_model.h"
#include "teacher_app/presentation/materials/teacher_material_reader.h"

#include "core/config/service_endpoints.h"
#include "core/config/preferences.h"
#include "core/html/html.h"
#include "core/widgets/snack_bars.h"
#include "support/demo_teacher.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/tab_walk.h"
#include "support/test_container.h"
#include "teacher_account_test_support.h"
#include "core/time/qml_one_shot.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_app/presentation/materials/teacher_materials_controller.h"
#include "teacher_app/presentation/materials/teacher_pdf_pages.h"
#include "teacher_pdf_samples.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <QtEndian>

#include <QtMath>

#include <map>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::runUntil;
using namespace Qt::StringLiterals;

// --- The block model ---------------------------------------------------------------------------

// A compact picture of blocks: T(text) for flowing text, P(src|alt) for a picture and
// [columns: cell | cell / row …] for a table, each cell drawn the same way.
QString sketch(const std::vector<MaterialBlock> &blocks);

// The wrapper lets a table's cells be drawn through sketch itself, which is why sketch is declared
// ahead of it. The two call each other once per table level, and the recursion ends at a cell that
// holds no table.
QString sketchCell(const std::vector<MaterialBlock> &cell)
{
    return sketch(cell);
}

// Blocks are drawn in their order and joined by one space, so a test's expected string fixes the
// kind, the order and the nesting of the blocks at once. Tags inside the text are not drawn; tests
// that care about markup look at richText directly.
QString sketch(const std::vector<MaterialBlock> &blocks)
{
    QStringList parts;
    for (const MaterialBlock &block : blocks) {
        switch (block.kind) {
        case MaterialBlock::Kind::Text: {
            // The rich text is parsed again and reduced to plain text with its runs of white space
            // collapsed. The cases therefore don't depend on how the model writes its tags or
            // spaces.
            const auto document = html::parseFragment(block.richText);
            parts << QStringLiteral("T(%1)").arg(html::toPlainText(document->root()).simplified());
            break;
        }
        case MaterialBlock::Kind::Picture:
            // Both places are filled by one arg call, so a percent sign with digits inside the
            // address, as in an encoded URL, is not taken for the place of the alt text.
            parts << QStringLiteral("P(%1|%2)").arg(block.src, block.alt);
            break;
        case MaterialBlock::Kind::Table: {
            QStringList rows;
            for (const auto &row : block.rows) {
                QStringList cells;
                for (const auto &cell : row)
                    cells << sketchCell(cell);
                rows << cells.join(QStringLiteral(" | "));
            }
            // The number comes from the block's own columns, not from the cells counted here, so a
            // row of the wrong length shows in the sketch. An empty cell adds an empty string: a
            // padded last cell leaves two spaces before the slash, as in "T(b) |  / T(c)".
            parts << QStringLiteral("[%1: %2]").arg(block.columns).arg(rows.join(QStringLiteral(" / ")));
            break;
        }
        }
    }
    return parts.join(QStringLiteral(" "));
}

// Builds from the inside out: each turn wraps the markup so far in a table of one cell. Depth 0
// gives the bare word, depth 3 gives three tables around it.
QString nestedTables(int depth)
{
    QString markup = QStringLiteral("deep");
    for (int i = 0; i < depth; ++i)
        markup = QStringLiteral("<table><tr><td>%1</td></tr></table>").arg(markup);
    return markup;
}

TEST(MaterialBlocks, FragmentsBecomeTextTablesAndPictures)
{
    struct Case {
        const char *name;
        QString html;
        QString sketch;
        // The first number bounds how deep tables nest, the second how many cells are made in all.
        // Cases that leave it out run with the model's defaults.
        MaterialBlockLimits limits = {};
    };
    // The last two rows show what happens past a limit: the text stays and only the table form is
    // lost. With nesting capped at 2, the third table's word flows in the second's cell. With 3
    // cells allowed, the first table takes 2, the second would bring the total to 4, so its cells
    // run together as "34".
    const std::vector<Case> cases = {
        {"plain text", u"<p>Лекция <b>1</b></p>"_s, u"T(Лекция 1)"_s},
        {"script gone with its text", u"<p>до</p><script>alert('x')</script><p>после</p>"_s, u"T(до после)"_s},
        {"short row padded",
         u"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td>d</td><td>e</td></tr></table>"_s,
         u"[3: T(a) | T(b) |  / T(c) | T(d) | T(e)]"_s},
        {"nested table is its own",
         u"<table><tbody><tr><td>out<table><tr><td>in1</td><td>in2</td></tr></table></td></tr></tbody></table>"_s,
         u"[1: T(out) [2: T(in1) | T(in2)]]"_s},
        {"only direct td and th", u"<table><tr><td>a</td><div>x</div><th>b</th></tr></table>"_s,
         u"T(x) [2: T(a) | T(b)]"_s},
        {"empty table", u"<p>до</p><table></table><table><tr></tr></table><p>после</p>"_s, u"T(до после)"_s},
        {"picture without alt", u"<p>см. <img src=\"a.png\"> ниже</p>"_s, u"T(см.) P(a.png?|Иллюстрация) T(ниже)"_s},
        {"picture with alt", u"<img src=\"b.png\" alt=\"Схема\">"_s, u"P(b.png?|Схема)"_s},
        {"tables nest to the cap", nestedTables(3), u"[1: [1: T(deep)]]"_s, {2, 4000}},
        {"cells are capped", u"<table><tr><td>1</td><td>2</td></tr></table><table><tr><td>3</td><td>4</td></tr></table>"_s,
         u"[2: T(1) | T(2)] T(34)"_s, {8, 3}},
    };
    // The sanitiser writes an address's emptied query as a bare "?" (teacherStrippedUrl).
    for (const Case &c : cases)
        EXPECT_EQ(sketch(teacherMaterialBlocks(c.html, c.limits)), c.sketch) << c.name;
}

TEST(MaterialBlocks, LinksAreListedSafeAndOnlyWhenTappable)
{
    // One paragraph mixes two links that must be listed with two that must not, plus a styled
    // span, so a single text block has to come out of it.
    const auto blocks = teacherMaterialBlocks(
        u"<p><a href=\"https://moodle.example/mod/page/view.php?id=5&wstoken=abc\">Страница</a> "
        "<a href=\"javascript:alert(1)\">скрипт</a> <a href=\"mailto:a@b.c\">почта</a> "
        "<a href=\"chapter2.html#top\">Глава</a> <span style=\"color:red\">стиль</span></p>"_s);
    ASSERT_EQ(blocks.size(), 1u);
    // The links are expected in page order. From the first address wstoken is dropped while id=5
    // stays; the second keeps its fragment, behind the bare question mark the sanitiser leaves.
    const std::vector<MaterialLink> expected{{u"https://moodle.example/mod/page/view.php?id=5"_s, u"Страница"_s},
                                             {u"chapter2.html?#top"_s, u"Глава"_s}};
    // The sizes are asserted first, because the loop indexes both lists with the same counter.
    ASSERT_EQ(blocks[0].links.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(blocks[0].links[i].href, expected[i].href);
        EXPECT_EQ(blocks[0].links[i].text, expected[i].text);
    }
    // The list of links alone would not show what the displayed text still carries, so the markup
    // is searched for the same token, script address and style.
    EXPECT_FALSE(blocks[0].richText.contains(u"wstoken"_s));
    EXPECT_FALSE(blocks[0].richText.contains(u"javascript"_s));
    EXPECT_FALSE(blocks[0].richText.contains(u"style"_s));
}

TEST(MaterialBlocks, PreformattedTextWrapsAndTheViewFormMatches)
{
    const auto blocks = teacherMaterialBlocks(u"<pre>a    b</pre><table><tr><td><img src=\"x.png\" alt=\"X\"></td></tr></table>"_s);
    ASSERT_EQ(blocks.size(), 2u);
    // Four spaces inside pre must survive while long lines still wrap, so the model writes this
    // style itself, although styles that come with the page are dropped.
    EXPECT_TRUE(blocks[0].richText.contains(u"white-space: pre-wrap"_s));
    const QVariantList view = materialBlocksView(blocks);
    ASSERT_EQ(view.size(), 2);
    const QVariantMap table = view[1].toMap();
    EXPECT_EQ(table[u"kind"_s], u"table"_s);
    EXPECT_EQ(table[u"columns"_s], 1);
    // The way down is the table's rows, the first row, its first cell, then the first block in
    // that cell. A cell is a list of blocks in the same view form as the top level.
    const QVariantMap picture = table[u"rows"_s].toList()[0].toList()[0].toList()[0].toMap();
    EXPECT_EQ(picture[u"kind"_s], u"picture"_s);
    EXPECT_EQ(picture[u"alt"_s], u"X"_s);
}

// --- The reader's pure parts -------------------------------------------------------------------

TeacherCourseFile courseFile(const QString &url, const QString &name, const QString &path = u"/"_s)
{
    TeacherCourseFile file;
    file.fileurl = url;
    file.filename = name;
    // The folder starts and ends with a slash, so folder plus name gives the file's whole path
    // within the activity, such as "/1/index.html".
    file.filepath = path;
    return file;
}

TEST(MaterialReaderParts, LinksAndPicturesResolveOnlyAmongTheActivitysFiles)
{
    // The chapters' addresses differ only in the folder after this prefix, so a relative link such
    // as "../2/index.html" leads from one listed address to another.
    const QString book = u"https://moodle.example/webservice/pluginfile.php/9/mod_book/chapter/"_s;
    const TeacherCourseFile chapter1 = courseFile(book + u"1/index.html"_s, u"index.html"_s, u"/1/"_s);
    const TeacherCourseFile chapter2 = courseFile(book + u"2/index.html"_s, u"index.html"_s, u"/2/"_s);
    const TeacherCourseFile picture = courseFile(book + u"1/scheme.png"_s, u"scheme.png"_s, u"/1/"_s);
    const std::vector<TeacherCourseFile> siblings{chapter1, chapter2, picture};
    struct Case {
        const char *name;
        QString address;
        std::optional<QString> found;
    };
    // Relative addresses are resolved against chapter 1: "../2/index.html" from
    // ".../chapter/1/index.html" gives ".../chapter/2/index.html", which is listed. A bare
    // fragment stays on the page itself, so the page must be among its own siblings. The file of
    // activity 10 has the same host and the same service path, yet is not found, as it isn't in
    // the list.
    const std::vector<Case> cases = {
        {"a fragment of the same page", u"#part2"_s, chapter1.fileurl},
        {"a relative chapter", u"../2/index.html"_s, chapter2.fileurl},
        {"a picture beside it, with a query", u"scheme.png?time=5"_s, picture.fileurl},
        {"another activity", u"https://moodle.example/mod/page/view.php?id=4"_s, std::nullopt},
        {"a file of another activity", u"/webservice/pluginfile.php/10/mod_page/content/index.html"_s, std::nullopt},
        {"unparsable", u"http://[bad"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        // The files are compared by address, since both chapters are called index.html and a name
        // would not tell them apart.
        const auto found = resolveMaterialSibling(chapter1, siblings, c.address);
        EXPECT_EQ(found ? std::optional<QString>(found->fileurl) : std::nullopt, c.found) << c.name;
    }
    // A sibling found by its folder and name when its address differs.
    const TeacherCourseFile elsewhere = courseFile(u"https://moodle.example/other/3.png"_s, u"3.png"_s, u"/img/"_s);
    // By address the link leads to ".../chapter/img/3.png", which no file has. By folder, "/1/"
    // with "../img/3.png" gives "/img/3.png", which is the second file's folder and name.
    const auto byPath = resolveMaterialSibling(chapter1, {chapter1, elsewhere}, u"../img/3.png"_s);
    ASSERT_TRUE(byPath);
    EXPECT_EQ(byPath->fileurl, elsewhere.fileurl);
}

TEST(MaterialReaderParts, TextIsReadUpToTwoMebibytesOfStrictUtf8)
{
    kelmor::testing::TempAppDir dir;
    // The file object goes out of scope when the lambda returns, which closes it and writes out
    // its buffer, so the reader that opens the path next sees all the bytes.
    auto write = [&dir](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    // Filled with one-byte characters, so the number of bytes and of characters agree and one more
    // letter passes the limit by exactly one byte.
    const QByteArray limit(kMaxMaterialText, 'a');
    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<QString> failure;
    };
    // The bytes FF and FE never occur in UTF-8, and D0 opens a sequence of two bytes that is cut
    // short here. Both must be refused, not shown with replacement characters.
    const std::vector<Case> cases = {
        {"exactly the limit", limit, std::nullopt},
        {"one byte more", limit + 'a', kMaterialTextTooLarge},
        {"invalid utf-8", QByteArray("abc\xff\xfe"), kMaterialTextInvalid},
        {"cut sequence", QByteArray("\xd0"), kMaterialTextInvalid},
        {"cyrillic", QByteArray("Привет"), std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        const auto read = readMaterialText(write(QString::number(n++), c.bytes));
        EXPECT_EQ(read.isError() ? std::optional<QString>(read.error()) : std::nullopt, c.failure) << c.name;
        if (read.isOk()) {
            // Encoding the text back must give the very bytes of the file, which shows that
            // nothing was replaced, dropped or trimmed on the way.
            EXPECT_EQ(read.value().toUtf8(), c.bytes) << c.name;
        }
    }

    const TeacherMoodleSite site(QUrl(u"https://moodle.example"_s));
    // Capital letters in an extension make no difference. The last row is an HTML file outside a
    // page or book, which gets no view of its own.
    const std::vector<std::pair<QString, MaterialView>> views = {
        {u"a.PDF"_s, MaterialView::Pdf},   {u"b.webp"_s, MaterialView::Picture}, {u"c.JPEG"_s, MaterialView::Picture},
        {u"d.csv"_s, MaterialView::Text},  {u"e.txt"_s, MaterialView::Text},     {u"f.docx"_s, MaterialView::Other},
        {u"index.html"_s, MaterialView::Other},
    };
    for (const auto &[name, view] : views)
        EXPECT_EQ(materialViewFor(courseFile(u"https://moodle.example/webservice/pluginfile.php/1/x/"_s + name, name), site),
                  view)
            << name.toStdString();
    // Same name and same folder as the last row above; only the address differs, now under
    // mod_page/content. It is the address that makes the HTML view.
    const TeacherCourseFile page =
        courseFile(u"https://moodle.example/webservice/pluginfile.php/9/mod_page/content/index.html"_s, u"index.html"_s);
    EXPECT_EQ(materialViewFor(page, site), MaterialView::Html);
}

// The CRC-32 a PNG chunk ends with.
quint32 pngCrc(const char *data, int size)
{
    // The register starts with all bits set and is inverted at the end, as the PNG standard
    // defines its checksum.
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        // The cast keeps a byte of 0x80 or more from being sign-extended, which would flip the
        // upper bits of the register.
        crc ^= quint8(data[i]);
        // Works on one bit at a time, lowest first. Subtracting the low bit from zero gives a mask
        // of all ones when it is set and of zeros when it is not, so the polynomial is applied
        // only in the first case, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims `width` × `height`.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // A real picture of 2 × 2 is saved first, so that everything except the claimed size is valid.
    // The pixel data is left as it is, and the file has the same length whatever size it claims.
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The IHDR chunk follows the 8-byte signature: length, "IHDR", width, height, …, CRC.
    qToBigEndian(width, bytes.data() + 16);
    qToBigEndian(height, bytes.data() + 20);
    // The checksum covers the chunk's type and data, not its length: 4 + 13 = 17 bytes from offset
    // 12, so it is stored at 12 + 17 = 29. Left as it was, it would no longer match the new size,
    // and a decoder could reject the header before it looked at the claimed pixels.
    const quint32 crc = pngCrc(bytes.constData() + 12, 17);
    qToBigEndian(crc, bytes.data() + 29);
    return bytes;
}

TEST(MaterialReaderParts, PicturesAreCheckedByTheirClaimedPixels)
{
    kelmor::testing::TempAppDir dir;
    // The huge claim is ten thousand million pixels in a file no longer than the small one, so it
    // can be refused only by its header, not by the length of the file.
    const std::vector<std::tuple<const char *, QByteArray, bool>> cases = {
        {"small", pngClaiming(2, 2), true},
        {"wide but few pixels", pngClaiming(2, 2), true},
        {"huge claim", pngClaiming(100000, 100000), false},
        {"not a picture", QByteArray("hello"), false},
    };
    int n = 0;
    for (const auto &[name, bytes, readable] : cases) {
        const QString path = dir.filePath(QString::number(n++) + u".png"_s);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed by hand, because the file object lives to the end of the turn and the check below
        // must find the bytes on disk, not in its buffer.
        file.close();
        EXPECT_EQ(checkedPictureSize(path).has_value(), readable) << name;
    }
}

// --- The reader over the offline repository ----------------------------------------------------

const std::string kChapter1 = "/95702/mod_book/chapter/1/index.html";
const std::string kChapter2 = "/95702/mod_book/chapter/2/index.html";
const std::string kScheme = "/95702/mod_book/chapter/1/scheme.png";

// Puts a book of two chapters and one picture on the fake site and describes them as the course
// listing would, so the tests can open a reader on chapter 1 with the others as its siblings.
class MaterialReaderTest : public LiveAccountTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, since the lines below work on its container, folder
        // and fake site.
        LiveAccountTest::SetUp();
        // The container gets the same endpoints as the account's dependencies, so the reader and
        // the repository agree on which site they speak of.
        container.overrideWithValue(serviceEndpointsProvider, std::make_shared<ServiceEndpoints>(dependencies().endpoints));
        installSharedPrefs(container, kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s)));
        // The chapter holds one picture twice, a picture from another host and a link to the
        // second chapter: one of each way an address in a page can be resolved.
        moodle->addFile(kChapter1,
                        "<p>Глава 1</p><img src=\"scheme.png\" alt=\"Схема\"><img src=\"scheme.png\" alt=\"Ещё раз\">"
                        "<img src=\"https://elsewhere.example/x.png\" alt=\"Чужая\"><a href=\"../2/index.html\">Дальше</a>",
                        "text/html");
        moodle->addFile(kChapter2, "<p>Глава 2</p>", "text/html");
        // The picture really is 2 × 2, which is the decode width the reader test expects.
        moodle->addFile(kScheme, pngClaiming(2, 2).toStdString(), "image/png");
    }

    // Places the path under the service address that the site serves files from. The folder is not
    // set, so siblings in these tests are found by address. The modification time is fixed, so two
    // calls with the same arguments describe the same version of a file.
    TeacherCourseFile file(const std::string &path, const QString &name, qint64 size = 0) const
    {
        TeacherCourseFile f;
        f.filename = name;
        f.fileurl = QString::fromStdString(moodle->siteUrl()) + u"/webservice/pluginfile.php"_s + QString::fromStdString(path);
        f.filesize = size;
        f.timemodified = 1757000000;
        return f;
    }
    std::vector<TeacherCourseFile> chapters() const
    {
        return {file(kChapter1, u"index.html"_s), file(kChapter2, u"index.html"_s),
                file(kScheme, u"scheme.png"_s, pngClaiming(2, 2).size())};
    }
    // Counts the requests whose path contains the given part, so the prefix before it and any
    // query after it don't matter.
    int fileRequests(const std::string &path) const
    {
        int count = 0;
        for (const auto &request : moodleService.requests())
            count += request.path.find(path) != std::string::npos ? 1 : 0;
        return count;
    }
    // Opens chapter 1 with all three files as siblings, itself included. The last field, the
    // title, is empty, which is why the reader then shows the file's name. An empty handler stands
    // for a screen that takes no links.
    TeacherMaterialReaderController::Target chapterTarget(TeacherMaterialReaderController::LinkHandler handler = {}) const
    {
        return {testing::kTeacherCourse, 77002, chapters()[0], chapters(), std::nullopt, std::move(handler), {}};
    }
};

TEST_F(MaterialReaderTest, AChapterShowsItsTextAndSharesOneSaveForOnePicture)
{
    auto account = this->account();
    ASSERT_TRUE(account);
    TeacherMaterialReaderController reader(container, account, chapterTarget());
    // The wait is for the text, not for the file: the text is read from the saved copy, so it
    // comes later than the copy itself.
    ASSERT_TRUE(runUntil([&] { return reader.textState() != TeacherMaterialReaderController::LoadState::Loading; }));
    EXPECT_EQ(reader.loadState(), TeacherMaterialReaderController::LoadState::Ready);
    EXPECT_EQ(reader.viewName(), u"html"_s);
    EXPECT_TRUE(reader.text().contains(u"Глава 1"_s));
    EXPECT_EQ(reader.title(), u"index.html"_s);

    TeacherReaderPicture *first = reader.picture(u"scheme.png"_s);
    // The fragment doesn't name another file, so both addresses lead to the same sibling and must
    // give the same picture object. One object means one save, which the request count and
    // pictureLoads confirm below.
    TeacherReaderPicture *second = reader.picture(u"scheme.png#again"_s);
    EXPECT_EQ(first, second);
    ASSERT_TRUE(runUntil([&] { return first->state() != TeacherReaderPicture::State::Loading; }));
    EXPECT_EQ(first->state(), TeacherReaderPicture::State::Ready);
    EXPECT_EQ(first->decodeWidth(), 2);
    EXPECT_EQ(fileRequests(kScheme), 1);
    EXPECT_EQ(reader.pictureLoads(), 1);
    // Outside is checked without a wait, since an address that isn't a picture of this activity is
    // settled when it is asked for and nothing is loaded.
    EXPECT_EQ(reader.picture(u"https://elsewhere.example/x.png"_s)->state(), TeacherReaderPicture::State::Outside);
    // Chapter 2 is among the activity's files but is no picture, so being a sibling is not enough.
    EXPECT_EQ(reader.picture(u"../2/index.html"_s)->state(), TeacherReaderPicture::State::Outside);
    EXPECT_EQ(fileRequests("elsewhere"), 0);
}

TEST_F(MaterialReaderTest, LinksLeavingTheActivityGoToTheHandlerOrNowhere)
{
    auto account = this->account();
    ASSERT_TRUE(account);
    QStringList handed;
    TeacherMaterialReaderController withHandler(container, account,
                                                chapterTarget([&handed](const QString &link) { handed << link; }));
    // The link is opened without waiting for the chapter, as deciding where it leads needs only
    // the target's list of files. The handler must get the address just as it stood in the page.
    withHandler.openLink(u"https://moodle.example/mod/page/view.php?id=4"_s);
    EXPECT_EQ(handed, QStringList{u"https://moodle.example/mod/page/view.php?id=4"_s});

    TeacherMaterialReaderController alone(container, account, chapterTarget());
    QStringList shown;
    // Connected before the link is opened, so that a message shown during the call is caught. Each
    // change is recorded, and the test asks only that the refusal is among them.
    QObject::connect(container.read(snackBarsProvider).get(), &SnackBars::currentChanged, [&] {
        shown << container.read(snackBarsProvider)->text();
    });
    alone.openLink(u"mailto:someone@example.org"_s);
    EXPECT_TRUE(shown.contains(kMaterialLinkRefused));
}

TEST_F(MaterialReaderTest, TheDemonstrationRefusesEveryFileUntilRetried)
{
    // The target still names files the fake site would serve. The refusal therefore comes from the
    // repository, not from a file that is missing.
    auto demo = std::make_shared<DemoTeacherRepository>(
        DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
    TeacherMaterialReaderController reader(container, demo, chapterTarget());
    ASSERT_TRUE(runUntil([&] { return reader.loadState() != TeacherMaterialReaderController::LoadState::Loading; }));
    EXPECT_EQ(reader.loadState(), TeacherMaterialReaderController::LoadState::Failed);
    reader.retry();
    ASSERT_TRUE(runUntil([&] { return reader.loadState() != TeacherMaterialReaderController::LoadState::Loading; }));
    EXPECT_EQ(reader.loadState(), TeacherMaterialReaderController::LoadState::Failed);
    // The picture is one of the activity's files, so it is not Outside: the reader asks the
    // repository for it and passes on the refusal as Failed.
    TeacherReaderPicture *picture = reader.picture(u"scheme.png"_s);
    ASSERT_TRUE(runUntil([&] { return picture->state() != TeacherReaderPicture::State::Loading; }));
    EXPECT_EQ(picture->state(), TeacherReaderPicture::State::Failed);
}

TEST_F(MaterialReaderTest, TheReaderPageShowsAChapterWithItsPictureAndTheDemonstrationsRetry)
{
    auto account = this->account();
    ASSERT_TRUE(account);
    // Both readers are declared before the loop and outlive every harness in it, which matters
    // because the page gets its controller as a plain pointer.
    TeacherMaterialReaderController chapter(container, account, chapterTarget());
    ASSERT_TRUE(runUntil([&] { return chapter.textState() != TeacherMaterialReaderController::LoadState::Loading; }));
    auto demo = std::make_shared<DemoTeacherRepository>(
        DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
    TeacherMaterialReaderController refused(container, demo, chapterTarget());
    // Waiting here until the refusal has come lets the loop below look for the failure message as
    // soon as the page is loaded, without another wait.
    ASSERT_TRUE(runUntil([&] { return refused.loadState() != TeacherMaterialReaderController::LoadState::Loading; }));

    for (const kelmor::testing::Look &look : {kelmor::testing::kLooks[0], kelmor::testing::kLooks[5]}) {
        for (TeacherMaterialReaderController *reader : {&chapter, &refused}) {
            SCOPED_TRACE(look.name);
            kelmor::testing::QmlHarness harness(look.width, look.height);
            // The engine gets the test's scheduler before the page is loaded, so the page's items
            // find it from the moment they are made.
            setQmlScheduler(harness.engine(), scheduler);
            QQuickItem *root = harness.load(
                QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
                {{u"controller"_s, QVariant::fromValue<QObject *>(reader)},
                 {u"page"_s, u"TeacherMaterialReaderScreen.qml"_s},
                 {u"dark"_s, look.dark},
                 {u"terminal"_s, look.terminal}});
            ASSERT_NE(root, nullptr) << harness.errors().toStdString();
            harness.reduceMotion();
            if (reader == &chapter) {
                ASSERT_TRUE(runUntil([&] { return harness.find(u"materialPage"_s) != nullptr; }));
                kelmor::testing::keepScreenshot(harness.grabPainted(), u"teacher-material-chapter"_s, look);
            } else {
                ASSERT_NE(harness.find(u"materialFailure"_s), nullptr);
                // The retry must be reachable with the Tab key alone, not only with a pointer.
                EXPECT_TRUE(kelmor::testing::tabTo(harness.window(), root, u"materialRetry"_s));
                kelmor::testing::keepScreenshot(harness.grabPainted(), u"teacher-material-refused"_s, look);
            }
        }
    }
}

// --- The teacher's course files over the fake Moodle -------------------------------------------

class CourseFilesTest : public MaterialReaderTest {
protected:
    using Reader = TeacherMaterialReaderController;

    std::vector<TeacherCourseSection> sections(const Pointer &account)
    {
        // A failed read is recorded and answered with an empty list, because a fatal assertion
        // can't be used in a function that returns a value. The caller goes on, and the test still
        // counts as failed.
        const auto read = runTask(account->contents(testing::kTeacherCourse));
        EXPECT_TRUE(read.isOk());
        return read.isOk() ? read.value() : std::vector<TeacherCourseSection>{};
    }
    // The module `id` of the teacher's course as the site lists it.
    TeacherCourseActivity activityOf(const Pointer &account, qint64 id)
    {
        // The contents are read anew on each call, also after the site has stopped, so the offline
        // round relies on the repository answering from what it has saved.
        for (const TeacherCourseSection &section : sections(account))
            for (const TeacherCourseActivity &activity : section.modules)
                if (activity.id == id)
                    return activity;
        ADD_FAILURE() << "no module " << id;
        return {};
    }
    // The file of `activity` at `path` (its folder and name).
    static TeacherCourseFile fileAt(const TeacherCourseActivity &activity, const QString &path)
    {
        // Folder and name are compared together, since a book has an index.html in each chapter's
        // folder and the name alone would find the first one.
        for (const TeacherCourseFile &file : activity.contents)
            if (file.filepath + file.filename == path)
                return file;
        ADD_FAILURE() << "no file " << path.toStdString() << " in " << activity.id;
        return {};
    }
    // The reader of the file of `activity` at `path`, as the materials screen opens it.
    static Reader::Target target(const TeacherCourseActivity &activity, const QString &path = u"/index.html"_s)
    {
        return {testing::kTeacherCourse, activity.id, fileAt(activity, path), activity.contents, std::nullopt, {},
                activity.name};
    }
    // Until the file and what the view reads of it have come.
    static bool settled(const Reader &reader)
    {
        // A failure ends the wait at once. A PDF is opened by its view and not by the reader, so
        // for it a ready file is enough; the other views also need textState to have left Loading,
        // whether it then succeeded or failed.
        return reader.loadState() == Reader::LoadState::Failed
            || (reader.loadState() == Reader::LoadState::Ready
                && (reader.view() == MaterialView::Pdf || reader.textState() != Reader::LoadState::Loading));
    }
    // The reader of a file of the site's course that is no activity's, as a reader of an
    // attempt's file would be.
    Reader::Target looseFile(const std::string &path, const QString &name, const std::string &bytes, const QString &title)
    {
        // The file is put on the site first and described with its true length. It has no
        // siblings, so nothing in it could resolve to another file.
        moodle->addFile(path, bytes, "application/pdf");
        return {testing::kTeacherCourse, 77099, file(path, name, qint64(bytes.size())), {}, std::nullopt, {}, title};
    }
    // The PDF view's "page N of M" once its document is open; nullptr when it never opens.
    static QQuickItem *pdfPageCounter(const kelmor::testing::QmlHarness &harness)
    {
        QQuickItem *pages = nullptr;
        // The item is looked up again at each turn, as the page may make it late. It exists before
        // the document is open, so its text, empty until then, is the sign to wait for.
        const bool open = runUntil([&] {
            pages = harness.find(u"materialPdfPages"_s);
            return pages && !pages->property("text").toString().isEmpty();
        });
        return open ? pages : nullptr;
    }
    // The item that shows page `page` of the PDF view under `root`, once it is made.
    static TeacherPdfPage *pdfPageItem(QQuickItem *root, int page)
    {
        // Searches depth first and compares the page number, since items for several pages can
        // exist at once. Hidden items are passed over, and a null answer lets the caller ask again
        // until the item is made.
        for (QQuickItem *child : root->childItems()) {
            auto *item = qobject_cast<TeacherPdfPage *>(child);
            if (item && item->objectName() == u"materialPdfPage"_s && item->isVisible() && item->page() == page)
                return item;
            if (TeacherPdfPage *found = pdfPageItem(child, page))
                return found;
        }
        return nullptr;
    }
    // Loads the reader's screen in the same host page as the test above. The reader is handed over
    // as a plain pointer and must outlive the harness. When loading fails the errors are recorded
    // and the answer is null, so callers assert on it.
    QQuickItem *show(kelmor::testing::QmlHarness &harness, Reader &reader, const kelmor::testing::Look &look)
    {
        setQmlScheduler(harness.engine(), scheduler);
        QQuickItem *root = harness.load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(&reader)},
             {u"page"_s, u"TeacherMaterialReaderScreen.qml"_s},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness.errors().toStdString();
        if (root)
            harness.reduceMotion();
        return root;
    }
};

TEST_F(CourseFilesTest, EachKindOfFileOpensInItsViewAndAgainFromItsCopyWithTheSiteStopped)
{
    auto account = this->account();
    ASSERT_TRUE(account);
    struct Case {
        qint64 module;
        QString file;
        MaterialView view;
        QString text;      // a part of the text shown
        QString picture;   // a picture of the page, by its address there
        int pictureWidth;  // its decoded width, or the picture file's
    };
    // The texts are fragments, enough to show that the right file was read in the right encoding.
    // For HTML files the picture column is an address as written in the page, and the width
    // belongs to that picture; for picture files it belongs to the file itself.
    const std::vector<Case> cases = {
        {77031, u"/lecture-1.pdf"_s, MaterialView::Pdf, {}, {}, 0},
        {77032, u"/dijkstra.png"_s, MaterialView::Picture, {}, {}, 360},
        {77033, u"/graph.webp"_s, MaterialView::Picture, {}, {}, 300},
        {77034, u"/literature.txt"_s, MaterialView::Text, u"Кормен Т. и др. Алгоритмы"_s, {}, 0},
        {77035, u"/plan.csv"_s, MaterialView::Text, u"3;Задача о рюкзаке;Практика"_s, {}, 0},
        {77036, u"/index.html"_s, MaterialView::Html, u"непрерывный рюкзак"_s, u"dijkstra.png"_s, 360},
        {77037, u"/1/index.html"_s, MaterialView::Html, u"Глава 1. Представление графов"_s, u"graph.webp"_s, 300},
        {77037, u"/2/index.html"_s, MaterialView::Html, u"Обход в ширину"_s, u"chapter2.png"_s, 240},
        {77038, u"/index.html"_s, MaterialView::Html, u"Пирамидальная сортировка"_s, {}, 0},
    };
    // Keyed by module and file together, since module 77037 appears with two chapters that must
    // have separate copies.
    std::map<std::pair<qint64, QString>, QString> saved;
    // The online round has to come first: it saves the copies that the second round opens. The
    // site is stopped once, between the two rounds.
    for (const bool siteUp : {true, false}) {
        if (!siteUp)
            moodleService.stop();
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.module << c.file.toStdString() << (siteUp ? " online" : " offline"));
            // A new reader is made for each case in each round, so nothing offline can come from
            // what an earlier reader still held in memory.
            Reader reader(container, account, target(activityOf(account, c.module), c.file));
            ASSERT_TRUE(runUntil([&] { return settled(reader); }));
            ASSERT_EQ(reader.loadState(), Reader::LoadState::Ready);
            EXPECT_EQ(reader.view(), c.view);
            auto &path = saved[{c.module, c.file}];
            if (siteUp)
                path = reader.localPath();
            // This counts in the offline round, where the path must equal the one noted online. A
            // second copy under another name would fail here.
            EXPECT_EQ(reader.localPath(), path) << "the same saved copy";
            if (c.view == MaterialView::Picture) {
                EXPECT_EQ(reader.pictureDecodeWidth(), c.pictureWidth);
            }
            if (!c.text.isEmpty()) {
                EXPECT_TRUE(reader.text().contains(c.text)) << reader.text().left(200).toStdString();
            }
            if (!c.picture.isEmpty()) {
                // The page's pictures are asked for offline as well, so the copies of a page's
                // siblings must have been kept, not only the page.
                TeacherReaderPicture *picture = reader.picture(c.picture);
                ASSERT_TRUE(runUntil([&] { return picture->state() != TeacherReaderPicture::State::Loading; }));
                EXPECT_EQ(picture->state(), TeacherReaderPicture::State::Ready);
                EXPECT_EQ(picture->decodeWidth(), c.pictureWidth);
            }
        }
    }
    // The signature at the start shows that the saved copy holds the document itself and not, say,
    // an error page of the site.
    QFile pdf(saved[{77031, u"/lecture-1.pdf"_s}]);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.readAll().startsWith("%PDF-"));
}

TEST_F(CourseFilesTest, TheCourseListsItsMaterialsFindsThePageAndItsLinksReachChaptersAndActivities)
{
    auto account = this->account();
    ASSERT_TRUE(account);
    TeacherMaterialsController materials(container, account,
                                         TeacherCourse{testing::kTeacherCourse, u"Проектирование алгоритмов"_s, u"ПА"_s});
    ASSERT_TRUE(runUntil([&] { return !materials.loadedSections().empty(); }));
    // Puts each module's section before its name, in the order shown, so one list checks grouping,
    // order and filtering.
    auto names = [&materials] {
        QStringList out;
        for (const QVariant &section : materials.shownSections())
            for (const QVariant &module : section.toMap()[u"modules"_s].toList())
                out << section.toMap()[u"name"_s].toString() + u": " + module.toMap()[u"name"_s].toString();
        return out;
    };
    const QStringList all = names();
    for (const QString &name :
         {u"Материалы к занятиям: Лекция 1. Жадные алгоритмы (слайды)"_s, u"Материалы к занятиям: Графы: учебное пособие"_s,
          u"Материалы к занятиям: Сравнение алгоритмов сортировки"_s, u"Лабораторные работы: Тест. Асимптотика"_s})
        EXPECT_TRUE(all.contains(name)) << name.toStdString();

    // The first word is not in the name of the activity it finds, so the search looks at more than
    // names. The second, in capitals, finds names written otherwise and keeps the order of the
    // sections. The third must leave the list empty.
    const struct {
        QString search;
        QStringList found;
    } searches[] = {
        {u"рюкзак"_s, {u"Материалы к занятиям: Жадные алгоритмы: разбор задач"_s}},
        {u"ГРАФЫ"_s, {u"Лабораторные работы: Лабораторная работа 2. Графы"_s, u"Материалы к занятиям: Графы: учебное пособие"_s}},
        {u"нет такого"_s, {}},
    };
    for (const auto &search : searches) {
        materials.setSearch(search.search);
        EXPECT_EQ(names(), search.found) << search.search.toStdString();
    }

    // The page's links name activities of this course; the chapter's link names the other chapter.
    const QUrl site(QString::fromStdString(moodle->siteUrl()));
    // Exactly one of the last two fields is filled in each row: an activity when the link leaves
    // this one, a file when it stays inside.
    const struct {
        qint64 module;
        QString file;
        QString linkText;
        std::optional<qint64> activity; // the activity it opens, when it leaves this one
        QString sibling;                // else the file of this activity it opens
    } links[] = {
        {77036, u"/index.html"_s, u"учебное пособие по графам"_s, 77037, {}},
        {77036, u"/index.html"_s, u"тест по асимптотике"_s, 77021, {}},
        {77037, u"/1/index.html"_s, u"главе 2"_s, std::nullopt, u"/2/index.html"_s},
        {77037, u"/2/index.html"_s, u"главе 1"_s, std::nullopt, u"/1/index.html"_s},
    };
    for (const auto &link : links) {
        SCOPED_TRACE(link.linkText.toStdString());
        const TeacherCourseActivity activity = activityOf(account, link.module);
        Reader reader(container, account, target(activity, link.file));
        ASSERT_TRUE(runUntil([&] { return settled(reader); }));
        std::optional<QString> href;
        // The address is taken from the block model, just as the screen would get it, so the
        // sanitiser's changes to it are part of what is resolved below.
        for (const MaterialBlock &block : teacherMaterialBlocks(reader.text()))
            for (const MaterialLink &found : block.links)
                if (found.text == link.linkText)
                    href = found.href;
        ASSERT_TRUE(href);
        // Siblings are tried first, and an activity is looked for only when none fits, the order
        // that decides whether a link stays in the reader.
        const auto sibling = resolveMaterialSibling(fileAt(activity, link.file), activity.contents, *href);
        if (!link.sibling.isEmpty()) {
            ASSERT_TRUE(sibling);
            EXPECT_EQ(sibling->fileurl, fileAt(activity, link.sibling).fileurl);
        } else {
            EXPECT_FALSE(sibling);
            // The last search above matched nothing, so no section is shown at this point. The
            // link is looked up among the loaded sections, which a search does not thin out.
            const auto linked = linkedActivity(*href, materials.loadedSections(), site);
            ASSERT_TRUE(linked);
            EXPECT_EQ(linked->id, *link.activity);
        }
    }
}

TEST_F(CourseFilesTest, ThePdfOpensAtItsFirstPageAndPicturesPanZoomOrFailPlainly)
{
    auto account = this->account();
    ASSERT_TRUE(account);
    const std::string huge = "/95799/mod_resource/content/1/huge.png";
    // Stored as a valid file of a few bytes, so the site delivers it without trouble and only the
    // check of its claimed pixels can refuse it.
    moodle->addFile(huge, pngClaiming(100000, 100000).toStdString(), "image/png");
    Reader pdf(container, account, target(activityOf(account, 77031), u"/lecture-1.pdf"_s));
    Reader png(container, account, target(activityOf(account, 77032), u"/dijkstra.png"_s));
    // The described length comes from a picture claiming 1 × 1, which is right all the same, since
    // the claim changes only bytes inside the header and not the length.
    Reader refused(container, account, {testing::kTeacherCourse, 77099, file(huge, u"huge.png"_s, pngClaiming(1, 1).size()),
                                        {}, std::nullopt, {}, u"Огромная схема"_s});
    const std::string broken = "/95799/mod_resource/content/1/broken.pdf";
    // The signature is right and the rest is not a document, so the failure has to come from
    // opening the PDF in its view.
    const std::string brokenBytes = "%PDF-1.4\nnot a document\n";
    moodle->addFile(broken, brokenBytes, "application/pdf");
    Reader unreadable(container, account, {testing::kTeacherCourse, 77099, file(broken, u"broken.pdf"_s, qint64(brokenBytes.size())),
                                           {}, std::nullopt, {}, u"Испорченный PDF"_s});
    for (Reader *reader : {&pdf, &png, &refused, &unreadable})
        ASSERT_TRUE(runUntil([&] { return settled(*reader); }));

    for (const kelmor::testing::Look &look : {kelmor::testing::kLooks[0], kelmor::testing::kLooks[3]}) {
        SCOPED_TRACE(look.name);
        {
            // Each view gets a harness in its own block, so one window is gone before the next is
            // made, and keys go to the window under test.
            kelmor::testing::QmlHarness harness(look.width, look.height);
            QQuickItem *root = show(harness, pdf, look);
            ASSERT_NE(root, nullptr);
            QQuickItem *pages = pdfPageCounter(harness);
            ASSERT_NE(pages, nullptr);
            EXPECT_EQ(pages->property("text").toString(), u"Страница 1 из 2"_s);
            EXPECT_FALSE(harness.find(u"materialPdfFailure"_s)->isVisible());
            // The first page stands in the middle of the view, whatever its scroll bar.
            QQuickItem *view = harness.find(u"materialPdf"_s);
            ASSERT_NE(view, nullptr);
            QQuickItem *firstPage = nullptr;
            // The item is made, laid out and drawn at different moments. Until it has a width the
            // middle computed below would mean nothing.
            ASSERT_TRUE(runUntil([&] {
                firstPage = pdfPageItem(view, 0);
                return firstPage && firstPage->width() > 0 && firstPage->property("ready").toBool();
            }));
            // Page and view have different parents, so both middles are mapped to the scene before
            // they are compared. Half a pixel is left for rounding.
            const qreal pageMiddle = firstPage->mapToScene(QPointF(firstPage->width() / 2, 0)).x();
            const qreal viewMiddle = view->mapToScene(QPointF(view->width() / 2, 0)).x();
            EXPECT_NEAR(pageMiddle, viewMiddle, 0.5);
            kelmor::testing::keepScreenshot(harness.grabPainted(), u"teacher-material-pdf"_s, look);
            ASSERT_TRUE(kelmor::testing::tabTo(harness.window(), root, u"materialPdf"_s));
            QTest::keyClick(&harness.window(), Qt::Key_PageDown);
            EXPECT_TRUE(runUntil([&] { return pages->property("text").toString() == u"Страница 2 из 2"_s; }))
                << pages->property("text").toString().toStdString();
            QTest::keyClick(&harness.window(), Qt::Key_PageUp);
            EXPECT_TRUE(runUntil([&] { return pages->property("text").toString() == u"Страница 1 из 2"_s; }));
        }
        {
            kelmor::testing::QmlHarness harness(look.width, look.height);
            ASSERT_NE(show(harness, unreadable, look), nullptr);
            QQuickItem *failure = nullptr;
            ASSERT_TRUE(runUntil([&] {
                failure = harness.find(u"materialPdfFailure"_s);
                return failure && failure->isVisible();
            }));
            EXPECT_EQ(failure->property("text").toString(), u"Не удалось открыть PDF-файл."_s);
            // The counter exists even for a document that can't be opened but stays empty, so no
            // page number stands beside the failure.
            EXPECT_TRUE(harness.find(u"materialPdfPages"_s)->property("text").toString().isEmpty());
        }
        {
            kelmor::testing::QmlHarness harness(look.width, look.height);
            QQuickItem *root = show(harness, png, look);
            ASSERT_NE(root, nullptr);
            QQuickItem *zoom = nullptr;
            ASSERT_TRUE(runUntil([&] { return (zoom = harness.find(u"materialZoom"_s)) != nullptr; }));
            ASSERT_TRUE(kelmor::testing::tabTo(harness.window(), root, u"materialZoom"_s));
            kelmor::testing::keepScreenshot(harness.grabPainted(), u"teacher-material-picture"_s, look);
            const struct {
                Qt::Key key;
                double zoom;
                bool movedRight;
            } keys[] = {
                {Qt::Key_Plus, 1.25, false}, {Qt::Key_Minus, 1.0, false}, {Qt::Key_Minus, 1.0, false},
                {Qt::Key_Plus, 1.25, false}, {Qt::Key_0, 1.0, false},
            };
            // The rows run in sequence on one view, so each zoom follows from the one before. The
            // second Minus must stay at 1.0: a picture doesn't shrink below its fitted size. The 0
            // key returns to 1.0 from any zoom.
            for (const auto &k : keys) {
                QTest::keyClick(&harness.window(), k.key);
                EXPECT_DOUBLE_EQ(zoom->property("zoom").toDouble(), k.zoom) << int(k.key);
            }
            // Zoomed in past the window, the arrows pan.
            for (int i = 0; i < 12; ++i)
                QTest::keyClick(&harness.window(), Qt::Key_Plus);
            // At a factor of 1.25 a press, ten presses from 1.0 would already give about 9.3, so
            // twelve must end exactly at the cap of 8.
            EXPECT_DOUBLE_EQ(zoom->property("zoom").toDouble(), 8.0);
            // The picture decodes on its own thread; its size makes the room to pan.
            ASSERT_TRUE(runUntil([&] {
                // Both directions are waited for, because without room on an axis the arrow for it
                // would move nothing and the checks below would fail.
                return zoom->property("contentWidth").toDouble() > zoom->width()
                    && zoom->property("contentHeight").toDouble() > zoom->height();
            }));
            QTest::keyClick(&harness.window(), Qt::Key_Right);
            QTest::keyClick(&harness.window(), Qt::Key_Down);
            EXPECT_GT(zoom->property("contentX").toDouble(), 0.0);
            EXPECT_GT(zoom->property("contentY").toDouble(), 0.0);
            // Back to 1.0, the zoom both wheel cases below count from.
            QTest::keyClick(&harness.window(), Qt::Key_0);
            // The wheel zooms with Ctrl held only.
            const QPointF centre(look.width / 2.0, look.height / 2.0);
            // The plain wheel goes first and must leave 1.0, so the 1.25 after it can come only
            // from the turn with Ctrl.
            for (const auto &[modifiers, expected] :
                 {std::pair{Qt::KeyboardModifiers(Qt::NoModifier), 1.0}, std::pair{Qt::KeyboardModifiers(Qt::ControlModifier), 1.25}}) {
                // An angle of 120 is one notch of a common wheel, in Qt's eighths of a degree, and
                // so one zoom step.
                QWheelEvent wheel(centre, harness.window().mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                                  modifiers, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(&harness.window(), &wheel);
                EXPECT_DOUBLE_EQ(zoom->property("zoom").toDouble(), expected) << int(modifiers);
            }
        }
        {
            kelmor::testing::QmlHarness harness(look.width, look.height);
            ASSERT_NE(show(harness, refused, look), nullptr);
            QQuickItem *failure = nullptr;
            ASSERT_TRUE(runUntil([&] { return (failure = harness.find(u"materialPictureFailure"_s)) != nullptr; }));
            EXPECT_TRUE(failure->isVisible());
            EXPECT_EQ(failure->property("text").toString(), u"Не удалось прочитать изображение."_s);
            // The zoom view must not even exist for a refused picture, so nothing tries to decode
            // its claimed pixels.
            EXPECT_EQ(harness.find(u"materialZoom"_s), nullptr);
        }
    }
}

TEST_F(CourseFilesTest, ThePdfReaderClosesWhilePagesAreBeingDrawn)
{
    auto account = this->account();
    ASSERT_TRUE(account);
    Reader lecture(container, account, target(activityOf(account, 77031), u"/lecture-1.pdf"_s));
    // Two large pages take longer to draw than those of the lecture, which makes it likelier that
    // a view closes in the middle of drawing.
    const std::string poster = pdfOfSquares({QSizeF(1190, 1684), QSizeF(1190, 1684)}).toStdString();
    Reader large(container, account,
                 looseFile("/95799/mod_resource/content/1/poster.pdf", u"poster.pdf"_s, poster, u"Плакат"_s));
    for (Reader *reader : {&lecture, &large})
        ASSERT_TRUE(runUntil([&] { return settled(*reader); }));

    // Each view goes as soon as its keys are pressed, while its pages are still being drawn
    // at one zoom or the next.
    for (int round = 0; round < 60; ++round) {
        // The looks are taken in turn, and even rounds show the lecture, odd ones the poster.
        const kelmor::testing::Look &look = kelmor::testing::kLooks[round % std::size(kelmor::testing::kLooks)];
        SCOPED_TRACE(::testing::Message() << "round " << round << " " << look.name);
        // The harness ends with each turn of the loop while both readers live on, so only the view
        // and the drawing it started are torn down. Nothing is checked after the keys: the test
        // passes by coming through all sixty closings.
        kelmor::testing::QmlHarness harness(look.width, look.height);
        QQuickItem *root = show(harness, round % 2 == 0 ? lecture : large, look);
        ASSERT_NE(root, nullptr);
        QQuickItem *pages = pdfPageCounter(harness);
        ASSERT_NE(pages, nullptr);
        EXPECT_EQ(pages->property("text").toString(), u"Страница 1 из 2"_s);
        ASSERT_TRUE(kelmor::testing::tabTo(harness.window(), root, u"materialPdf"_s));
        // No wait follows these keys, on purpose: the page change and three zoom steps ask for new
        // drawings, and the view goes before they need be done.
        QTest::keyClick(&harness.window(), Qt::Key_PageDown);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(&harness.window(), Qt::Key_Plus);
    }
}

TEST_F(CourseFilesTest, ZoomedPdfPagesAreDrawnAtTheirSizeAndSharpWhereTheyShow)
{
    auto account = this->account();
    ASSERT_TRUE(account);
    // Pages of A2: at the largest zoom far beyond what is drawn of a page at once.
    const std::string poster = pdfOfSquares({QSizeF(1190, 1684), QSizeF(1190, 1684)}).toStdString();
    Reader reader(container, account,
                  looseFile("/95799/mod_resource/content/1/poster.pdf", u"poster.pdf"_s, poster, u"Плакат"_s));
    ASSERT_TRUE(runUntil([&] { return settled(reader); }));

    for (const kelmor::testing::Look &look : kelmor::testing::kLooks) {
        SCOPED_TRACE(look.name);
        kelmor::testing::QmlHarness harness(look.width, look.height);
        QQuickItem *root = show(harness, reader, look);
        ASSERT_NE(root, nullptr);
        QQuickItem *view = nullptr;
        ASSERT_TRUE(runUntil([&] { return (view = harness.find(u"materialPdf"_s)) != nullptr; }));
        QQuickItem *list = harness.find(u"materialPdfList"_s);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(kelmor::testing::tabTo(harness.window(), root, u"materialPdf"_s));
        const qreal ratio = harness.window().effectiveDevicePixelRatio();
        // Items are measured in logical units, drawings in device pixels. Sizes are rounded up so
        // that the last, partly covered pixel is drawn too: 100.2 units at a ratio of 2 give
        // 200.4, hence 201 pixels.
        const auto pixels = [ratio](const QQuickItem *item) {
            return QSize(qCeil(item->width() * ratio), qCeil(item->height() * ratio));
        };
        // Ready at the present zoom: the part of the page in view is drawn sharp.
        const auto shownAtItsSize = [&](int number) {
            TeacherPdfPage *page = nullptr;
            EXPECT_TRUE(runUntil([&] {
                page = pdfPageItem(view, number);
                return page && page->ready();
            }));
            // The failed wait is already recorded; the null is passed on so that the caller's
            // assertion ends the test before the page is used.
            if (!page)
                return page;
            const QSize full = pixels(page);
            // Only the part of the viewport that lies on the page counts, since the view may also
            // show the gap around it.
            const QRectF seen = page->viewport() & page->boundingRect();
            // A page within both limits, on its sides and on its pixels, is drawn whole at full
            // size and needs no sharp part. Past either, the whole page is held in a reduced
            // picture, and the part in view is drawn sharp over it. The product is taken in 64
            // bits, as an enlarged page could overflow an int.
            if (full.width() <= kMaxPdfPageSide && full.height() <= kMaxPdfPageSide
                && qint64(full.width()) * full.height() <= kMaxPdfPagePixels) {
                EXPECT_EQ(page->wholeSize(), full);
                EXPECT_TRUE(page->sharpArea().isEmpty());
            } else {
                EXPECT_LT(qint64(page->wholeSize().width()) * page->wholeSize().height(), kMaxPdfPagePixels + 1);
                // One unit on each side is allowed for edges that were rounded to whole pixels.
                EXPECT_TRUE(page->sharpArea().adjusted(-1, -1, 1, 1).contains(seen))
                    << "sharp " << page->sharpArea().x() << "," << page->sharpArea().y() << " "
                    << page->sharpArea().width() << "×" << page->sharpArea().height();
            }
            return page;
        };
        const auto press = [&](Qt::Key key, int times = 1) {
            for (int i = 0; i < times; ++i)
                QTest::keyClick(&harness.window(), key);
        };

        ASSERT_NE(shownAtItsSize(0), nullptr);
        // Gives the middle of the view as a share of the content's width, which can be compared
        // across zooms. With contentX 300, a view of 400 and content of 1000 it is (300 + 200) /
        // 1000 = 0.5.
        const auto middle = [list] {
            return (list->property("contentX").toDouble() + list->width() / 2) / list->property("contentWidth").toDouble();
        };
        const double middleBefore = middle();
        press(Qt::Key_Plus, 12);
        EXPECT_DOUBLE_EQ(view->property("zoom").toDouble(), 8.0);
        TeacherPdfPage *first = shownAtItsSize(0);
        ASSERT_NE(first, nullptr);
        // Confirms that the page is past the limits in this look, without which the checks on
        // sharpness below would say nothing.
        EXPECT_FALSE(first->sharpArea().isEmpty());
        // What the window shows is the sharp part: the page's frame, a line of one point, is
        // about eight pixels of ink with hard edges, not the whole page's picture enlarged
        // (whose edges would fade through greys).
        {
            // Clear of the paper's edge above and of the scroll bar below.
            constexpr int edge = 4;
            constexpr int scrollBar = 24;
            const QImage frame = harness.grab();
            // The scan starts at the lower of the two tops, the list's or the page's, since y
            // grows downwards and the page may begin below the list's edge.
            const qreal top = std::max(list->mapToScene(QPointF()).y(), first->mapToScene(QPointF()).y());
            // One column of pixels down the middle of the view crosses the upper line of the
            // frame, well away from its side lines.
            const int x = int(view->mapToScene(QPointF(view->width() / 2, 0)).x());
            const int bottom = int(list->mapToScene(QPointF(0, list->height())).y()) - scrollBar;
            int ink = 0;
            int greys = 0;
            for (int y = int(top) + edge; y < bottom; ++y) {
                // Below 60 counts as ink and from 200 up as paper; what lies between is a faded
                // edge. An enlarged picture would spread the line's edges over many such greys.
                const int grey = qGray(frame.pixel(x, y));
                ink += grey < 60 ? 1 : 0;
                greys += grey >= 60 && grey < 200 ? 1 : 0;
            }
            // A page's size in points need not give whole pixels at a zoom, so an edge may
            // fall inside a pixel: at most one grey at each.
            EXPECT_GE(ink, 7);
            EXPECT_LE(greys, 2);
        }
        // Wider than the view, the pages scroll sideways, and the zoom kept what was in the
        // middle there.
        EXPECT_GT(list->property("contentWidth").toDouble(), list->width());
        // The tolerance is one unit of the content's width, written as a share because middle
        // gives shares.
        EXPECT_NEAR(middle(), middleBefore, 1 / list->property("contentWidth").toDouble());
        const QRectF sharpBefore = first->sharpArea();
        // Far enough down, to the page's middle, that the part drawn sharp must be drawn anew.
        press(Qt::Key_Right, 10);
        press(Qt::Key_Down, 108);
        // Waits again until the page is ready, as scrolling beyond the sharp part starts a new
        // drawing; the area would otherwise be read too early.
        first = shownAtItsSize(0);
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first->sharpArea(), sharpBefore);
        kelmor::testing::keepScreenshot(harness.grabPainted(), u"teacher-material-pdf-zoomed"_s, look);
        press(Qt::Key_PageDown);
        EXPECT_EQ(harness.find(u"materialPdfPages"_s)->property("text").toString(), u"Страница 2 из 2"_s);
        ASSERT_NE(shownAtItsSize(1), nullptr);

        // Resetting the zoom must keep the reader on the second page, so that page is the one
        // expected to be ready.
        press(Qt::Key_0);
        EXPECT_DOUBLE_EQ(view->property("zoom").toDouble(), 1.0);
        ASSERT_NE(shownAtItsSize(1), nullptr);
        press(Qt::Key_Minus, 10);
        // Ten steps down end at the lower limit. Unlike a picture, which stops at 1.0, a PDF can
        // be made smaller than its fitted size.
        EXPECT_DOUBLE_EQ(view->property("zoom").toDouble(), 0.25);
        TeacherPdfPage *small = shownAtItsSize(1);
        ASSERT_NE(small, nullptr);
        // Narrower than the view, the page must stand in its middle and not at the left edge.
        EXPECT_NEAR(small->mapToScene(QPointF(small->width() / 2, 0)).x(), view->mapToScene(QPointF(view->width() / 2, 0)).x(), 0.5);
        // The content is never narrower than the list, so a small page leaves nothing to scroll
        // sideways.
        EXPECT_DOUBLE_EQ(list->property("contentWidth").toDouble(), list->width());
    }
}

} // namespace
} // namespace kelmor::teacher::test
