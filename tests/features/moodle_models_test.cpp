// The course and content models, the shared Moodle value readers and the cleaning of
// everything cached or exported.

#include "features/elearning/client/course_export_sanitizer.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/elearning/client/moodle_values.h"

#include "support/printers.h"
#include "support/token_forms.h"

#include <gtest/gtest.h>

#include <QLocale>

using namespace kelmor;

namespace {

const QUrl kSite(QStringLiteral("https://eos.example"));

// A failed read is recorded as a non-fatal failure and hands back a default Course, so the calling
// test goes on and compares against defaults instead of taking a value that isn't there.
Course readCourse(const char *text)
{
    auto course = Course::fromJson(Json::parse(text), kSite);
    EXPECT_TRUE(course.isOk()) << (course.isOk() ? QString() : course.error().toString());
    return course.isOk() ? course.value() : Course{};
}

} // namespace

TEST(MoodleValuesTest, TextFormsAndIntegersFollowOneRule)
{
    struct Case {
        const char *json;
        QString text;
        // Read through the text form: the number 17, the text "17" and the padded " 17 " all give
        // 17, while 17.0 keeps its point in the text form and so gives nothing.
        std::optional<qint64> parsed;
        // Taken from JSON numbers and not from text, with the fraction cut toward zero: -3.9 gives
        // -3, not -4. 1e21 gives nothing because it lies beyond the range of qint64, which ends
        // near 9.2e18.
        std::optional<qint64> truncated;
        // Holds for the integer 1, the text "1" and the boolean true. The float 1.0 and the text
        // "true" are both refused, which is why each near miss has its own row.
        bool oneOrTrue;
    };
    // Each row runs one JSON value through all four readers, so a change to one reader shows at
    // once where it parts from the others. An object's text form is its compact dump, and null
    // reads as the text "null", not as an empty string.
    const std::vector<Case> cases = {
        {"17", "17", 17, 17, false},
        {"\"17\"", "17", 17, std::nullopt, false},
        {"\" 17 \"", " 17 ", 17, std::nullopt, false},
        {"17.0", "17.0", std::nullopt, 17, false},
        {"-3.9", "-3.9", std::nullopt, -3, false},
        {"1e21", "1e+21", std::nullopt, std::nullopt, false},
        {"1", "1", 1, 1, true},
        {"\"1\"", "1", 1, std::nullopt, true},
        {"1.0", "1.0", std::nullopt, 1, false},
        {"true", "true", std::nullopt, std::nullopt, true},
        {"\"true\"", "true", std::nullopt, std::nullopt, false},
        {"null", "null", std::nullopt, std::nullopt, false},
        {"\"abc\"", "abc", std::nullopt, std::nullopt, false},
        {"{\"a\":[1]}", "{\"a\":[1]}", std::nullopt, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const Json value = Json::parse(c.json);
        EXPECT_EQ(moodle_values::textForm(value), c.text);
        EXPECT_EQ(moodle_values::parsedInteger(value), c.parsed);
        EXPECT_EQ(moodle_values::truncatedInteger(value), c.truncated);
        EXPECT_EQ(moodle_values::isOneOrTrue(value), c.oneOrTrue);
    }
}

TEST(MoodleModelsTest, CoursesReadTolerantFlagsAndTimesAndWriteThemBack)
{
    struct Case {
        const char *json;
        bool hidden;
        qint64 lastaccess;
    };
    const std::vector<Case> cases = {
        {R"({"hidden":true,"lastaccess":1700000000})", true, 1700000000},
        {R"({"hidden":"1","lastaccess":"1700000000"})", true, 1700000000},
        {R"({"hidden":1,"lastaccess":" 1700000000 "})", true, 1700000000},
        {R"({"hidden":"0","lastaccess":null})", false, 0},
        {R"({"hidden":false,"lastaccess":"вчера"})", false, 0},
        {R"({"hidden":"true","lastaccess":1700000000.5})", false, 0},
        {R"({"lastaccess":1700000000.0})", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const Course course = readCourse(c.json);
        EXPECT_EQ(course.hidden, c.hidden);
        EXPECT_EQ(course.lastaccess, c.lastaccess);
        // Zero stands for no known access and is left out when writing. Reading it back gives 0
        // again, so the comparison on the next line holds for those rows too.
        EXPECT_EQ(course.toJson().contains("lastaccess"), c.lastaccess > 0);
        EXPECT_EQ(Course::fromJson(course.toJson(), kSite).value(), course);
    }

    // An empty object is a valid course. Visibility defaults to true, unlike the other flags, and
    // an absent progress stays distinct from a progress of zero.
    const Course defaults = readCourse("{}");
    EXPECT_TRUE(defaults.isvisible);
    EXPECT_FALSE(defaults.progress.has_value());
    // The exact dump pins the member order as well as the defaults. Progress is written as null
    // when absent, whereas lastaccess is missing altogether because it is 0.
    EXPECT_EQ(defaults.toJson().dump(),
              R"({"id":0,"fullname":"","shortname":"","summary":"","courseimage":"","progress":null,"hasprogress":false,)"
              R"("isfavourite":false,"isvisible":true,"viewurl":"","hidden":false,"contacts":[]})");
    const Course whole = readCourse(R"({"id":5,"progress":40})");
    ASSERT_TRUE(whole.progress.has_value());
    // Progress is held as a floating-point number, so the integer 40 that came in is written as
    // 40.0.
    EXPECT_EQ(whole.toJson().at("progress").dump(), "40.0");

    // Members of the wrong kind fail the read and name themselves.
    for (const char *wrong : {R"({"id":"5"})", R"({"isfavourite":1})", R"({"progress":"40"})", R"({"contacts":{}})",
                              R"({"fullname":["a"]})"}) {
        SCOPED_TRACE(wrong);
        // These members are strict where hidden is lenient: 1 is accepted for hidden but fails the
        // whole read for isfavourite, and an id given as text isn't converted.
        EXPECT_TRUE(Course::fromJson(Json::parse(wrong), kSite).isError());
    }
}

// Contacts arrive in several shapes. The plain text "Иванов" is dropped, and the two objects stay
// in their order, which makes two contacts out of three entries.
TEST(MoodleModelsTest, ContactsAndNamesOfACourse)
{
    const Course course = readCourse(R"({
        "fullname": "(09.03.01 5 сем) Базы данных",
        "contacts": ["Иванов", {"id": 7, "fullname": "  Кузнецова Ольга Петровна "}, {"username": "", "userurl": 5}]
    })");
    // Stops the test here on a mismatch, since the lines below index into the list.
    ASSERT_EQ(course.contacts.size(), 2);
    EXPECT_EQ(course.contacts[0].userurl, QStringLiteral("https://eos.example/user/profile.php?id=7"));
    // The stored name keeps its blanks as they were sent; trimming happens in teacherNames, which
    // also leaves out the second contact because its name is empty.
    EXPECT_EQ(course.contacts[0].username, QStringLiteral("  Кузнецова Ольга Петровна "));
    // A number where text is expected is taken in its text form, so 5 becomes "5" and the read
    // doesn't fail.
    EXPECT_EQ(course.contacts[1].userurl, QStringLiteral("5"));
    EXPECT_EQ(course.teacherNames(), QStringList{QStringLiteral("Кузнецова Ольга Петровна")});
    EXPECT_EQ(course.teacherName(), QStringLiteral("Кузнецова Ольга Петровна"));
    EXPECT_EQ(course.displayName(), QStringLiteral("Базы данных"));
    // A contact with neither an id nor an address gets an empty address, not a profile address
    // with an empty id.
    EXPECT_EQ(CourseContact::fromJson(Json::object(), kSite), (CourseContact{QString(), QString()}));

    struct Name {
        const char *fullname;
        const char *display;
    };
    // A bracketed group is removed only when it opens the name and has something in it. "() Сети"
    // keeps its empty brackets, a leading blank keeps the group in place, and "(ИВТ)" alone leaves
    // an empty name.
    for (const Name &n : {Name{"(ИВТ) Сети", "Сети"}, Name{"Сети (ИВТ)", "Сети (ИВТ)"}, Name{"() Сети", "() Сети"},
                          Name{"(ИВТ)", ""}, Name{" (ИВТ) Сети", " (ИВТ) Сети"}}) {
        Course named;
        named.fullname = QString::fromUtf8(n.fullname);
        EXPECT_EQ(named.displayName(), QString::fromUtf8(n.display)) << n.fullname;
    }
}

TEST(MoodleModelsTest, SectionsModulesAndContents)
{
    // The section is visible while both of its modules are not, and the modules differ in whether
    // they carry contents, so section, module and file rules can be told apart in a single read.
    const auto section = CourseSection::fromJson(Json::parse(R"({
        "id": 8802, "name": "Тема 1", "section": 1, "uservisible": true,
        "modules": [
            {"id": 1, "name": "Метка", "modname": "label", "uservisible": false, "description": 42},
            {"id": 2, "name": "Файлы&nbsp;и&amp;nbsp;ссылки  &quot;тема&quot;", "modname": "resource", "uservisible": false,
             "completiondata": {"state": 1}, "completion": 2,
             "contents": [{"type": "url", "fileurl": "https://x"}, {"type": "file", "filename": "a.pdf", "filesize": 1024}]}
        ]
    })"));
    ASSERT_TRUE(section.isOk()) << section.error().toString();
    const CourseSection &s = section.value();
    // Looks at the modules' own flags; the section's uservisible of true doesn't count.
    EXPECT_FALSE(s.hasVisibleModules());
    EXPECT_TRUE(s.modules[0].isLabel());
    EXPECT_EQ(s.modules[0].description, QStringLiteral("42"));
    EXPECT_FALSE(s.modules[0].hasFiles());
    EXPECT_FALSE(s.modules[0].primaryFile().has_value());
    // The order shows in "&amp;nbsp;": when &nbsp; is replaced this text doesn't match yet, and
    // the later &amp; step turns it into a literal "&nbsp;" that stays. The two blanks before the
    // quoted word come out as one.
    EXPECT_EQ(s.modules[1].cleanName(), QStringLiteral("Файлы и&nbsp;ссылки \"тема\"")) << "&nbsp; comes before &amp;";
    // Here &amp; goes before &lt;: "a&amp;lt;b" becomes "a&lt;b" and then "a<b". Swapping the two
    // steps would stop at "a&lt;b".
    EXPECT_EQ(ModuleItem::decodeHtmlEntities(QStringLiteral("a&amp;lt;b")), QStringLiteral("a<b"));
    ASSERT_TRUE(s.modules[1].primaryFile().has_value());
    // The first entry of the contents is a link of type url, so the primary file is the first
    // entry of type file and not simply the first entry.
    EXPECT_EQ(s.modules[1].primaryFile()->filename, QStringLiteral("a.pdf"));
    // The JSON gives no filepath, and the default is the root folder, not an empty string.
    EXPECT_EQ(s.modules[1].contents[0].filepath, QStringLiteral("/"));

    // The cached form reads back as the same section.
    const Json cached = courseSectionMetadata(s);
    EXPECT_EQ(CourseSection::fromJson(cached).value(), s);
    // The source module had a completion of 2. The cached form leaves it out, and the equality
    // above shows that the model loses nothing by that.
    EXPECT_FALSE(cached.at("modules").at(1).contains("completion"));

    // One bad value deep inside fails the whole section: a filesize given as text sits two levels
    // down and still makes the read an error. An id of 2.0 is refused although its value is whole.
    for (const char *wrong : {R"({"modules":[7]})", R"({"modules":[{"contents":[{"filesize":"1"}]}]})",
                              R"({"modules":[{"id":2.0}]})", R"({"uservisible":1})"}) {
        SCOPED_TRACE(wrong);
        EXPECT_TRUE(CourseSection::fromJson(Json::parse(wrong)).isError());
    }
}

TEST(MoodleModelsTest, FileSizesUseAPointInEveryLocale)
{
    // A default-constructed QLocale takes the current default, so this has to be made before the
    // default is changed.
    const QLocale previous;
    // Russian writes a decimal comma. Formatting that followed the default locale would give "1,5
    // КБ" and fail the rows below.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    struct Case {
        qint64 bytes;
        const char *text;
    };
    // The unit is chosen from the byte count before rounding. 1048575 is one byte short of a
    // megabyte, so it stays in kilobytes, and 1023.999 rounds to "1024.0 КБ".
    for (const Case &c : {Case{0, "0 Б"}, Case{1023, "1023 Б"}, Case{1024, "1.0 КБ"}, Case{1536, "1.5 КБ"},
                          Case{1048575, "1024.0 КБ"}, Case{1048576, "1.0 МБ"}, Case{1073741823, "1024.0 МБ"},
                          Case{1073741824, "1.0 ГБ"}}) {
        ModuleContent content;
        content.filesize = c.bytes;
        EXPECT_EQ(content.filesizeFormatted(), QString::fromUtf8(c.text)) << c.bytes;
    }
    // The default locale belongs to the whole process, so it's put back for later tests. The loop
    // uses non-fatal checks, so a failed row still reaches this line.
    QLocale::setDefault(previous);
}

// Member names are compared whole and without regard to case, at any depth, and a match takes the
// member out with its value. "tokens" merely contains a listed name and stays, as do nulls,
// booleans and numbers in lists.
TEST(CourseExportSanitizerTest, TokenLikeMembersAndParametersNeverSurvive)
{
    const Json cleaned = sanitizeCourseExport(Json::parse(R"({
        "Token": "a", "n": 1.5, "list": [{"WSTOKEN": "b", "access_Token": "c", "name": "ok"}, null, true],
        "private_token": "d", "privatetoken": "e", "Sesskey": "f", "refresh_token": "g", "authorization": "h",
        "cookie": "i", "PASSWORD": "j", "tokens": "kept"
    })"));
    EXPECT_EQ(cleaned, Json::parse(R"({"n":1.5,"list":[{"name":"ok"},null,true],"tokens":"kept"})"));

    struct Case {
        const char *text;
        const char *clean;
    };
    // A removed parameter takes its separator along, even one written as &amp;, and the question
    // mark goes with the last parameter. Port 443 is dropped for https but kept for http, where it
    // isn't the default. An address that can't be parsed is replaced up to the next blank, so its
    // token can't slip through.
    const std::vector<Case> cases = {
        {"см. https://eos.example/mod/page.php?id=1&amp;token=z#part дальше",
         "см. https://eos.example/mod/page.php?id=1#part дальше"},
        {"<a href=\"https://eos.example/f.pdf?forcedownload=1&wstoken=x\">f</a>",
         "<a href=\"https://eos.example/f.pdf?forcedownload=1\">f</a>"},
        {"'https://eos.example/x?Token=1'", "'https://eos.example/x'"},
        {"https://user:pw@eos.example:443/a?b=2&sesskey=3", "https://eos.example/a?b=2"},
        {"http://eos.example:443/a", "http://eos.example:443/a"},
        {"http://eos.example:80/a?x=%20y", "http://eos.example/a?x=%20y"},
        {"https://[bad/x?token=1 rest", "[invalid URL] rest"},
        {"https://eos.example/a%zz", "[invalid URL]"},
        {"HTTPS://eos.example/x?token=1", "https://eos.example/x"},
        {"no address here", "no address here"},
        {"two: http://a.example/?token=1 and https://b.example/p?q=1&password=2",
         "two: http://a.example/ and https://b.example/p?q=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The value passed in is a bare JSON string, which shows that addresses are cleaned at the
        // root as well as inside members.
        EXPECT_EQ(sanitizeCourseExport(Json(c.text)), Json(c.clean));
    }
}

// The forms a credential travels in that sit in an address (the same forms drive the log
// redaction's test) leave the address without it; texts without one stay as written.
TEST(CourseExportSanitizerTest, NoTokenFormOfTheSharedListSurvivesInAnAddress)
{
    for (const kelmor::testing::TokenForm &form : kelmor::testing::tokenForms()) {
        // Forms that travel outside an address are passed over, as sanitizeUrlsInText works on
        // addresses.
        if (!form.address)
            continue;
        const QString text = form.text();
        SCOPED_TRACE(text.toStdString());
        const QString cleaned = sanitizeUrlsInText(text);
        EXPECT_FALSE(cleaned.contains(kelmor::testing::kTokenFormSecret)) << cleaned.toStdString();
        // Guards against passing by deletion: the host has to be there still, so replacing the
        // whole address wouldn't count as cleaning it.
        EXPECT_TRUE(cleaned.contains(QStringLiteral("//eos.example/"))) << cleaned.toStdString();
    }
    for (const QString &text : kelmor::testing::textsWithoutSecrets())
        EXPECT_EQ(sanitizeUrlsInText(text), text);
}

TEST(CourseExportSanitizerTest, NoTokenFormSurvivesInText)
{
    struct Case {
        const char *text;
        const char *clean;
    };
    // Names are unescaped repeatedly before the comparison: "%2574oken" becomes "%74oken" and then
    // "token". An address nested in a parameter is cleaned and encoded again at the depth it came
    // in, while one with nothing to remove keeps its spelling, down to lower-case escapes such as
    // %3a. In the second row the final dot belongs to the token's value and goes with it.
    const std::vector<Case> cases = {
        // The scheme in any case.
        {"HTTPS://eos.example/x?token=1", "https://eos.example/x"},
        {"see hTtP://eos.example/x?a=1&WsToken=2.", "see http://eos.example/x?a=1"},
        // The token in the path of Moodle's file address.
        {"https://eos.example/tokenpluginfile.php/0a1b2c/45/mod_resource/content/0/f.pdf",
         "https://eos.example/pluginfile.php/45/mod_resource/content/0/f.pdf"},
        {"https://eos.example/webservice/pluginfile.php/45/f.pdf?token=0a1b", "https://eos.example/webservice/pluginfile.php/45/f.pdf"},
        // The fragment.
        {"https://eos.example/a#token=0a1b", "https://eos.example/a"},
        {"https://eos.example/cb#access_token=0a1b&state=ok", "https://eos.example/cb#state=ok"},
        {"https://eos.example/a#section-2", "https://eos.example/a#section-2"},
        // Protocol-relative addresses.
        {"<img src=\"//eos.example/i.png?token=0a1b&w=2\">", "<img src=\"//eos.example/i.png?w=2\">"},
        {"//eos.example/?token=0a1b", "//eos.example/"},
        {"url=//eos.example/f?sesskey=0a1b", "url=//eos.example/f"},
        // Names spaced, escaped or suffixed.
        {"https://eos.example/x?to+ken=0a1b&a=1", "https://eos.example/x?a=1"},
        {"https://eos.example/x?%20token=0a1b", "https://eos.example/x"},
        {"https://eos.example/x?%2574oken=0a1b", "https://eos.example/x"},
        {"https://eos.example/x?token%00=0a1b", "https://eos.example/x"},
        {"https://eos.example/x?token[]=0a1b&id=2", "https://eos.example/x?id=2"},
        {"https://eos.example/x?a=1&#38;token=0a1b", "https://eos.example/x?a=1"},
        {"https://eos.example/x?token%3D0a1b&id=2", "https://eos.example/x?id=2"},
        // Addresses percent-encoded into a parameter: cleaned and encoded again.
        {"https://eos.example/login?redirect=https%3A%2F%2Fh%2Fx%3Fa%3D1%26token%3D0a1b&b=2",
         "https://eos.example/login?redirect=https%3A%2F%2Fh%2Fx%3Fa%3D1&b=2"},
        {"https://eos.example/login?r=https%253A%252F%252Fh%252F%253Fwstoken%253D0a1b",
         "https://eos.example/login?r=https%253A%252F%252Fh%252F"},
        {"https://eos.example/r?next=%2Fmod%2Fpage.php%3Fid%3D3%26token%3D0a1b",
         "https://eos.example/r?next=%2Fmod%2Fpage.php%3Fid%3D3"},
        {"https://eos.example/login?redirect=https%3a%2f%2fh%2fx%3fid%3d5", "https://eos.example/login?redirect=https%3a%2f%2fh%2fx%3fid%3d5"},
        // What is not an address or not a token stays.
        {"https://eos.example/x?tokens=kept", "https://eos.example/x?tokens=kept"},
        {"a // comment, path/to//file and 1//2", "a // comment, path/to//file and 1//2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Calls the text cleaner directly, without the JSON walk that sanitizeCourseExport adds
        // around it.
        EXPECT_EQ(sanitizeUrlsInText(QString::fromUtf8(c.text)), QString::fromUtf8(c.clean));
    }
}
