// The addresses the teacher side keeps, the Moodle-file check and the material HTML.

#include "teacher_app/data/teacher_course_file.h"
#include "teacher_app/data/teacher_material_html.h"
#include "teacher_app/data/teacher_urls.h"

#include "teacher_fixture.h"

#include <gtest/gtest.h>

namespace kelmor::teacher {
namespace {

using test::site;

// Each row compares the complete string, so the order of the parameters, the escapes and a
// trailing "?" all count. In the second row WSTOKEN, SessKey and password go while b and a stay in
// their written order, which gives "f?b=2&a=1".
TEST(TeacherUrlTest, CacheableFormDropsCredentialsAndKeepsTheRest)
{
    // An empty expected string means that the address is refused as a whole. The row with %FF
    // shows this: its token is not simply cut out with the rest kept, the complete result is
    // empty.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        // Token-like names in any case go; the others keep their order.
        {"https://edu.kelmor.test/mod/page/view.php?id=5&Token=abc", "https://edu.kelmor.test/mod/page/view.php?id=5"},
        {"https://h.test/f?b=2&WSTOKEN=x&a=1&SessKey=y&password=z", "https://h.test/f?b=2&a=1"},
        // An escaped name is still a token.
        {"https://h.test/f?%74oken=1&x=2", "https://h.test/f?x=2"},
        // One value per name: the last, at the first place.
        {"https://h.test/f?a=1&b=2&a=3", "https://h.test/f?a=3&b=2"},
        // Nothing left: a bare "?", before the fragment, which stays.
        {"https://h.test/f?token=1#part", "https://h.test/f?#part"},
        {"https://h.test/f", "https://h.test/f?"},
        // Values are written back form-encoded: "+" stays a blank, "&" and "=" survive.
        {"https://h.test/f?q=a+b&r=%26%3D%2B", "https://h.test/f?q=a+b&r=%26%3D%2B"},
        {"https://h.test/f?name=%D0%AF", "https://h.test/f?name=%D0%AF"},
        // Relative references keep their form.
        {"view.php?id=3&sesskey=abc", "view.php?id=3"},
        {"/course/view.php?id=7", "/course/view.php?id=7"},
        // Unusable: user information, no parse, escapes that are not UTF-8, blank.
        {"https://user:pw@h.test/f?id=1", ""},
        {"https://user@h.test/f", ""},
        {"https://h.test/f?id=%zz", ""},
        {"https://h.test/f?%FF=1&token=secret", ""},
        {"   ", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        const QString once = teacherCacheableUrl(QString::fromUtf8(c.in));
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace
        // above names the input that failed.
        EXPECT_EQ(once, QString::fromUtf8(c.out));
        // Its own result comes back unchanged: a saved copy reads as the fresh one.
        EXPECT_EQ(teacherCacheableUrl(once), once);
    }
}

TEST(TeacherUrlTest, MoodleFilesAreThoseOfTheConfiguredSite)
{
    // The two sites differ in scheme as well as port. Plain http is thus refused for the first and
    // required for the second: what counts is agreement with the configured address, not https as
    // such.
    const TeacherMoodleSite release{QUrl(QStringLiteral("https://edu.kelmor.test"))};
    const TeacherMoodleSite loopback{QUrl(QStringLiteral("http://127.0.0.1:8765"))};
    const struct {
        const TeacherMoodleSite *site;
        const char *url;
        bool file;
    } cases[] = {
        {&release, "https://edu.kelmor.test/pluginfile.php/1/a.pdf", true},
        {&release, "https://EDU.kelmor.test:443/pluginfile.php/1/a.pdf", true},
        {&release, "http://edu.kelmor.test/pluginfile.php/1/a.pdf", false},
        {&release, "https://edu.kelmor.test:8443/pluginfile.php/1/a.pdf", false},
        {&release, "https://other.test/pluginfile.php/1/a.pdf", false},
        {&release, "https://edu.kelmor.test.evil.test/pluginfile.php/1/a.pdf", false},
        {&release, "https://me@edu.kelmor.test/pluginfile.php/1/a.pdf", false},
        {&release, "/pluginfile.php/1/a.pdf", false},
        {&release, "", false},
        // The fake on loopback is the site of a test build, and only it.
        {&loopback, "http://127.0.0.1:8765/pluginfile.php/1/a.pdf", true},
        {&loopback, "http://127.0.0.1:8766/pluginfile.php/1/a.pdf", false},
        {&loopback, "https://127.0.0.1:8765/pluginfile.php/1/a.pdf", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // Only the presence of a result is compared; the address it holds is not looked at here.
        EXPECT_EQ(c.site->file(QString::fromUtf8(c.url)).has_value(), c.file);
    }
}

// A document needs the name index.html, a size of 0, an address on the site and one of two path
// shapes, under mod_page/content or mod_book/chapter. Most refused rows break just one of these,
// so a failure points at the rule that changed.
TEST(TeacherUrlTest, MoodleDocumentsAreTheGeneratedPagesOfPagesAndBookChapters)
{
    // The defaults describe a file that passes on name and size, so a row giving only an address
    // tests the address alone. The rows with size 1 and with "page.html" each override one of
    // them.
    const auto file = [](const char *url, qint64 size = 0, const char *name = "index.html") {
        TeacherCourseFile f;
        f.filename = QString::fromUtf8(name);
        f.fileurl = QString::fromUtf8(url);
        f.filesize = size;
        return f;
    };
    // Under mod_page/content one extra segment may stand before index.html if it is all digits:
    // "1" and "20251103" pass, while "r1", "1/2" and an empty segment do not. A chapter needs a
    // numeric segment and nothing after it but index.html. A bare "?" or forcedownload=1 is
    // accepted as the query, wstoken=x is not.
    const struct {
        TeacherCourseFile file;
        bool document;
    } cases[] = {
        {file("https://edu.kelmor.test/webservice/pluginfile.php/12/mod_book/chapter/3/index.html"), true},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_page/content/index.html"), true},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_page/content/index.html?"), true},
        {file("https://edu.kelmor.test/webservice/pluginfile.php/12/mod_book/chapter/3/index.html", 1), false},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_page/content/index.html", 0, "page.html"), false},
        {file("http://edu.kelmor.test/pluginfile.php/12/mod_page/content/index.html"), false},
        {file("https://edu.kelmor.test:8443/pluginfile.php/12/mod_page/content/index.html"), false},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_page/content/index.html?wstoken=x"), false},
        {file("https://edu.kelmor.test/webservice/pluginfile.php/12/mod_page/content/1/index.html?forcedownload=1"), true},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_page/content/20251103/index.html"), true},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_page/content/r1/index.html"), false},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_page/content/1/2/index.html"), false},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_page/content//index.html"), false},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_page/intro/1/index.html"), false},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_book/chapter/3/1/index.html"), false},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_book/chapter/x/index.html"), false},
        {file("https://edu.kelmor.test/pluginfile.php/12/MOD_PAGE/content/index.html"), false},
        {file("https://edu.kelmor.test/pluginfile.php/12/mod_resource/content/index.html"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.fileurl.toStdString());
        EXPECT_EQ(c.file.isMoodleDocument(site()), c.document);
    }
}

// Scripts, styles, forms and frames vanish together with their content, while a refused link loses
// only its href and keeps its text. A picture without alt gets a default one, but an empty alt
// stays empty.
TEST(TeacherMaterialHtmlTest, KeepsTextAndSafeLinksOnly)
{
    // Link addresses are decoded before their parameters are filtered: "id=3&amp;sesskey=abc" is
    // read as two parameters, and only id=3 is written back. The "?" added to "i.png" is the same
    // bare one the address tests expect. The tbody comes from HTML parsing, so table output
    // differs from its input on the first pass only.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
        {"<style>p{}</style><p class=\"x\" style=\"color:red\" id=\"y\">t</p>", "<p>t</p>"},
        {"<p onclick=\"steal()\" onmouseover=\"x()\">t</p>", "<p>t</p>"},
        {"<form action=\"https://evil.test\"><input name=\"a\"><button>Go</button></form>after", "after"},
        {"<iframe src=\"https://evil.test\"></iframe><object data=\"x\"></object><embed src=\"y\">ok", "ok"},
        {"<link rel=\"stylesheet\" href=\"x.css\"><meta http-equiv=\"refresh\" content=\"0\">ok", "ok"},
        {"<svg><script>alert(1)</script><a href=\"javascript:x\">s</a></svg>ok", "ok"},
        {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"data:text/html,evil\">x</a>", "<a>x</a>"},
        {"<a href=\"https://u:p@h.test/x\">x</a>", "<a>x</a>"},
        {"<a href=\"view.php?id=3&amp;sesskey=abc\" target=\"_blank\">x</a>", "<a href=\"view.php?id=3\">x</a>"},
        {"<a href=\"https://h.test/f?Token=t\">x</a>", "<a href=\"https://h.test/f?\">x</a>"},
        {"<img src=\"https://h.test/i.png?wstoken=t&amp;v=2\" onerror=\"x()\">",
         "<img src=\"https://h.test/i.png?v=2\" alt=\"Иллюстрация\">"},
        {"<img src=\"i.png\" alt=\"\">", "<img src=\"i.png?\" alt=\"\">"},
        {"<img alt=\"Схема\">", "<img alt=\"Схема\">"},
        {"<table><tr><td>x</td></tr></table>", "<table><tbody><tr><td>x</td></tr></tbody></table>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        const QString safe = teacherMaterialHtml(QString::fromUtf8(c.in));
        EXPECT_EQ(safe, QString::fromUtf8(c.out));
        // Sanitising its own output changes nothing: a saved copy reads as the fresh one.
        EXPECT_EQ(teacherMaterialHtml(safe), safe);
    }
}

// Depth is the point here: a sanitiser that recursed once per element could run out of stack on
// this input.
TEST(TeacherMaterialHtmlTest, DeeplyNestedMarkupStaysBoundedAndSafe)
{
    QString markup;
    // Each turn adds two opening tags and closes none, so 40000 of them stand before the script
    // and the final word.
    for (int i = 0; i < 20000; ++i)
        markup += QStringLiteral("<div onclick=\"x()\"><a href=\"javascript:y\">");
    markup += QStringLiteral("<script>z()</script>deep");
    const QString safe = teacherMaterialHtml(markup);
    // Exact output is not compared, since how the nesting is cut is left open. The handlers, link
    // schemes and script must be gone, and "deep" must survive, so returning nothing would not
    // pass either.
    EXPECT_FALSE(safe.contains(u"onclick"));
    EXPECT_FALSE(safe.contains(u"javascript"));
    EXPECT_FALSE(safe.contains(u"script"));
    EXPECT_TRUE(safe.contains(u"deep"));
    // The text is taken from the raw markup, not from the cleaned result, and must still leave out
    // the z() inside the script.
    EXPECT_EQ(teacherMaterialText(markup), u"deep");
}

// Blanks and line breaks come through exactly as written, with none trimmed and none added between
// paragraphs. In the second line the outer blanks and the "\n" stay, the script goes with its "y",
// and &amp; becomes "&", giving " x\nz & w ".
TEST(TeacherMaterialHtmlTest, TextIsTheTextOfTheSafeHtml)
{
    EXPECT_EQ(teacherMaterialText(u"a<b>b</b>"), u"ab");
    EXPECT_EQ(teacherMaterialText(u" <p>x</p>\n<script>y</script><p>z &amp; w</p> "), u" x\nz & w ");
    EXPECT_EQ(teacherMaterialText(u""), u"");
}

} // namespace
} // namespace kelmor::teacher
