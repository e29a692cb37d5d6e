// What a student handed in, read from Moodle's plugins and from the saved form.

#include "teacher_app/data/teacher_submission_content.h"

#include "teacher_fixture.h"

#include <gtest/gtest.h>

namespace kelmor::teacher {
namespace {

using test::dumped;
using test::js;
using test::site;

// Name and address are pasted into the JSON text without escaping. A caller can therefore pass an
// escape such as \\n and get a real line break after parsing, but a bare quote would break the
// text.
std::string fileEntry(const std::string &name, const std::string &url = "https://edu.kelmor.test/pluginfile.php/5/assignsubmission_file/submission_files/40/a.pdf")
{
    return R"({"filename": ")" + name + R"(", "fileurl": ")" + url + R"(", "filesize": 10, "timemodified": 1730000000})";
}

// Wraps ready entries in one file plugin. They are pasted as they come, so an entry may be
// malformed on purpose, even a plain string. The area name matters: the same shape under
// "feedback_files" gives a partial answer.
std::string filePlugin(const std::vector<std::string> &entries)
{
    std::string files;
    // The comma goes before each entry except the first, so an empty list still gives valid JSON.
    for (const std::string &entry : entries)
        files += (files.empty() ? "" : ",") + entry;
    return R"({"type": "file", "fileareas": [{"area": "submission_files", "files": [)" + files + "]}]}";
}

// Unlike the file names, the text goes through Json and is escaped, so markup, quotes and line
// breaks arrive as written. In the cases below format 1 is read as markup, 2 is kept as plain
// text, and 4 gives a partial answer without text.
std::string onlineText(const std::string &text, int format = 1)
{
    return R"({"type": "onlinetext", "editorfields": [{"name": "onlinetext", "text": )" + dumped(Json(text))
           + R"(, "format": )" + std::to_string(format) + "}]}";
}

// Comparing the written form covers version, state, text and files at once, and also shows which
// fields are left out when empty.
std::string saved(const TeacherSubmissionContent &content)
{
    return dumped(content.toJson());
}

// Each row is checked twice: read from the plugins, then written, read back and written again. A
// field lost on the way to the cache or back fails the second check.
TEST(TeacherSubmissionContentTest, PluginsGiveTheStateTextAndFiles)
{
    const std::string file = fileEntry("отчёт.pdf");
    // The first three rows look alike but differ: null says nothing about the plugins and is
    // missing, {} has the wrong shape and is partial, [] is a proper list with nothing in it and
    // is empty.
    const struct {
        // In markup, paragraphs and <br> become line breaks and table cells are parted by a tab.
        // The contents of script and style vanish without making the answer partial, while an
        // image does make it partial. Of several texts the empty one adds no blank line: "a", ""
        // and "b" give a\nb.
        std::string plugins;
        // Empty text and an empty file list are left out of the saved form. A file's address is
        // saved with an empty query and fragment: .../a.pdf goes in, .../a.pdf?# comes out.
        std::string out;
    } cases[] = {
        {"null", R"({"version":1,"state":"missing"})"},
        {"{}", R"({"version":1,"state":"partial"})"},
        {"[]", R"({"version":1,"state":"empty"})"},
        {"[" + onlineText("<p>a</p><p>b</p>") + "]", R"({"version":1,"state":"available","text":"a\nb"})"},
        {"[" + onlineText("<table><tr><td>x</td><td>y</td></tr></table>") + "]",
         R"({"version":1,"state":"available","text":"x\ty"})"},
        {"[" + onlineText("a<br>b<script>c</script><style>d</style>") + "]", R"({"version":1,"state":"available","text":"a\nb"})"},
        // What a plain view cannot show makes it partial; the text around stays.
        {"[" + onlineText("<p>до</p><img src=x><p>после</p>") + "]", R"({"version":1,"state":"partial","text":"до\nпосле"})"},
        // Plain text is kept as it is.
        {"[" + onlineText("  отступ", 2) + "]", R"({"version":1,"state":"available","text":"  отступ"})"},
        {"[" + onlineText("x", 4) + "]", R"({"version":1,"state":"partial"})"},
        {"[" + onlineText("a", 2) + "," + onlineText("", 2) + "," + onlineText("b", 2) + "]",
         R"({"version":1,"state":"available","text":"a\nb"})"},
        {"[" + onlineText("текст", 2) + R"(, {"type": "comments"}])", R"({"version":1,"state":"partial","text":"текст"})"},
        {R"([{"type": "onlinetext", "editorfields": {}}, 5])", R"({"version":1,"state":"partial"})"},
        {"[" + filePlugin({file}) + "]",
         R"({"version":1,"state":"available","files":[{"type":"file","filename":"отчёт.pdf","fileurl":"https://edu.kelmor.test/pluginfile.php/5/assignsubmission_file/submission_files/40/a.pdf?#","filesize":10,"timemodified":1730000000,"content":"","filepath":"/"}]})"},
        {R"([{"type": "file", "fileareas": [{"area": "feedback_files", "files": []}]}])", R"({"version":1,"state":"partial"})"},
        {R"([{"type": "file"}])", R"({"version":1,"state":"partial"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plugins);
        // Kept in a variable because fromPlugins takes a pointer.
        const Json plugins = js(c.plugins);
        const TeacherSubmissionContent content = TeacherSubmissionContent::fromPlugins(&plugins, site());
        EXPECT_EQ(saved(content), c.out);
        // The saved form reads back to the same content.
        EXPECT_EQ(saved(TeacherSubmissionContent::fromCache(content.toJson(), site())), c.out);
    }
    // A null pointer means the same as a JSON null: there was no list of plugins at all.
    EXPECT_EQ(TeacherSubmissionContent::fromPlugins(nullptr, site()).state(), SubmissionContentState::missing);
}

// Each entry is tried alone and then inside a plugin, so the file rule and its effect on the whole
// answer are checked together.
TEST(TeacherSubmissionContentTest, FileRuleRefusesWhatIsNotAMoodleSubmissionFile)
{
    // Names are measured in UTF-8 bytes. The Cyrillic letter takes 2, so one of them with these
    // 510 gives 512 and passes, while two give 514 and fail. These names have no extension, and
    // that alone is no reason to refuse.
    const std::string longName(512 - 2, 'a');
    // The address must share the site's scheme and host, carry no user name, lead to
    // pluginfile.php and stay within a length. Size and time may be absent or null, but a negative
    // size or a fractional time refuses the file.
    const struct {
        // Raw JSON text: the name written with \\n in C++ is parsed into a name with a real line
        // break, which is refused.
        std::string entry;
        bool kept;
    } cases[] = {
        {fileEntry("a.pdf"), true},
        {fileEntry("a.pdf", "https://edu.kelmor.test/webservice/pluginfile.php/5/a.pdf?token=t#x"), true},
        {fileEntry("я" + longName), true}, // exactly 512 bytes
        {fileEntry("яя" + longName), false},
        {fileEntry("a\\nb.pdf"), false},
        {fileEntry("   "), false},
        {fileEntry("a.pdf", "https://other.test/pluginfile.php/5/a.pdf"), false},
        {fileEntry("a.pdf", "http://edu.kelmor.test/pluginfile.php/5/a.pdf"), false},
        {fileEntry("a.pdf", "https://u:p@edu.kelmor.test/pluginfile.php/5/a.pdf"), false},
        {fileEntry("a.pdf", "https://edu.kelmor.test/mod/assign/view.php?id=5"), false},
        {fileEntry("a.pdf", "https://edu.kelmor.test/pluginfile.php/" + std::string(4096, 'x')), false},
        {R"({"filename": "a.pdf", "fileurl": "https://edu.kelmor.test/pluginfile.php/5/a.pdf", "filesize": -1})", false},
        {R"({"filename": "a.pdf", "fileurl": "https://edu.kelmor.test/pluginfile.php/5/a.pdf", "timemodified": 1.5})", false},
        {R"({"filename": "a.pdf", "fileurl": "https://edu.kelmor.test/pluginfile.php/5/a.pdf", "filesize": null})", true},
        {R"({"filename": 5, "fileurl": "https://edu.kelmor.test/pluginfile.php/5/a.pdf"})", false},
        {R"("a.pdf")", false},
    };
    for (const auto &c : cases) {
        // Cut short because one address alone is longer than 4096 characters and would flood a
        // failure report.
        SCOPED_TRACE(c.entry.substr(0, 200));
        const std::optional<TeacherCourseFile> file = teacherSubmittedFile(js(c.entry), site());
        EXPECT_EQ(file.has_value(), c.kept);
        const Json plugins = js("[" + filePlugin({c.entry}) + "]");
        // A refused file leaves a trace: the answer becomes partial and not empty, so the page can
        // say that something is not shown.
        EXPECT_EQ(TeacherSubmissionContent::fromPlugins(&plugins, site()).state(),
                  c.kept ? SubmissionContentState::available : SubmissionContentState::partial);
        if (file) {
            // Query and fragment are emptied. The second row goes in with ?token=t#x and must end
            // in ?#, so its token does not stay in the kept address.
            EXPECT_TRUE(file->fileurl.endsWith(u"?#")) << file->fileurl.toStdString();
        }
    }
}

// The limit is in UTF-8 bytes but the text is held in UTF-16 units, so each sample is built to
// cross the limit at a different kind of character.
TEST(TeacherSubmissionContentTest, BoundsCutTextBetweenLettersAndFilesAtThirtyTwo)
{
    // One byte too many, and the cut falls between two single-byte letters: exactly the limit
    // remains.
    const QString ascii(TeacherSubmissionContent::kMaxTextBytes + 1, u'a');
    // The last letter needs 2 bytes and 1 is free, so it goes whole and the text ends one byte
    // below the limit.
    const QString twoByte = QString(TeacherSubmissionContent::kMaxTextBytes - 1, u'a') + u"ж";
    // The emoji needs 4 bytes and 3 are free. It takes two UTF-16 units, and both must go, or half
    // a pair would be left at the end.
    const QString pair = QString(TeacherSubmissionContent::kMaxTextBytes - 3, u'a') + QString::fromUtf8("😀");
    // An unpaired surrogate counts as 3 bytes and just fits, so it stays and the b after it is
    // cut.
    const QString lone = QString(TeacherSubmissionContent::kMaxTextBytes - 3, u'a') + QChar(0xD800) + u'b';
    const struct {
        QString text;
        // Counted in UTF-16 units, not bytes: the hundred two-byte letters take 200 bytes and stay
        // 100 here.
        qsizetype kept;
    } cuts[] = {
        {ascii, TeacherSubmissionContent::kMaxTextBytes},
        {twoByte, TeacherSubmissionContent::kMaxTextBytes - 1},
        {pair, TeacherSubmissionContent::kMaxTextBytes - 3},
        {lone, TeacherSubmissionContent::kMaxTextBytes - 3 + 1},
        {QString(100, u'ж'), 100},
    };
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.text.size());
        const QString cut = teacherTextWithinBytes(c.text, TeacherSubmissionContent::kMaxTextBytes);
        EXPECT_EQ(cut.size(), c.kept);
        // The cut takes from the end alone and changes nothing before it.
        EXPECT_TRUE(c.text.startsWith(cut));
    }

    // Format 2 keeps the text unchanged, so the length is exactly one byte over the limit when it
    // is cut.
    const Json plain = js("[" + onlineText(ascii.toStdString(), 2) + "]");
    const TeacherSubmissionContent cutText = TeacherSubmissionContent::fromPlugins(&plain, site());
    EXPECT_EQ(cutText.state(), SubmissionContentState::partial);
    // The letters are ASCII, so units and bytes are the same number.
    EXPECT_EQ(cutText.text().size(), TeacherSubmissionContent::kMaxTextBytes);

    // Forty good files, eight over the bound, so the bound is the one reason for a partial state.
    std::vector<std::string> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back(fileEntry("f" + std::to_string(i) + ".pdf"));
    const Json many = js("[" + filePlugin(entries) + "]");
    const TeacherSubmissionContent capped = TeacherSubmissionContent::fromPlugins(&many, site());
    EXPECT_EQ(capped.state(), SubmissionContentState::partial);
    ASSERT_EQ(capped.files().size(), 32u);
    // The first 32 are kept in their order, f0 to f31, and the rest are dropped.
    EXPECT_EQ(capped.files().back().filename, u"f31.pdf");
}

// A saved form is checked again on reading: its state is not believed when the fields do not bear
// it out.
TEST(TeacherSubmissionContentTest, SavedFormsAreReadWithSuspicion)
{
    const std::string file = R"({"filename": "a.pdf", "fileurl": "https://edu.kelmor.test/pluginfile.php/5/a.pdf?#"})";
    // Another host: the saved copy goes through the same file rule as a fresh answer.
    const std::string badFile = R"({"filename": "a.pdf", "fileurl": "https://other.test/pluginfile.php/5/a.pdf"})";
    const struct {
        std::string in;
        // The state may be lowered on reading. "available" with no text or files, with a field of
        // the wrong type or with a refused file becomes partial, and so does "empty" that comes
        // with text. Another version, a missing one or an unfamiliar state word gives unknown.
        SubmissionContentState state;
        // The text is dropped for missing, evicted and unknown, even when the saved form has one.
        const char *text;
        // One good file next to a refused one gives 1: a bad entry costs itself, not the list.
        std::size_t files;
    } cases[] = {
        {R"({"version": 2, "state": "available", "text": "t"})", SubmissionContentState::unknown, "", 0},
        {R"({"state": "available", "text": "t"})", SubmissionContentState::unknown, "", 0},
        {R"({"version": 1, "state": "gone"})", SubmissionContentState::unknown, "", 0},
        {R"([1])", SubmissionContentState::unknown, "", 0},
        {R"({"version": 1, "state": "missing", "text": "t"})", SubmissionContentState::missing, "", 0},
        {R"({"version": 1, "state": "evicted", "text": "t"})", SubmissionContentState::evicted, "", 0},
        {R"({"version": 1, "state": "unknown", "text": "t"})", SubmissionContentState::unknown, "", 0},
        {R"({"version": 1, "state": "available", "text": "t"})", SubmissionContentState::available, "t", 0},
        {R"({"version": 1, "state": "available"})", SubmissionContentState::partial, "", 0},
        {R"({"version": 1, "state": "empty"})", SubmissionContentState::empty, "", 0},
        {R"({"version": 1, "state": "empty", "text": "t"})", SubmissionContentState::partial, "t", 0},
        {R"({"version": 1, "state": "available", "text": 5, "files": [)" + file + "]}", SubmissionContentState::partial, "", 1},
        {R"({"version": 1, "state": "available", "text": "t", "files": {}})", SubmissionContentState::partial, "t", 0},
        {R"({"version": 1, "state": "available", "files": [)" + file + "," + badFile + "]}", SubmissionContentState::partial, "", 1},
        {R"({"version": 1, "state": "partial", "text": "t", "files": [)" + file + "]}", SubmissionContentState::partial, "t", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        const TeacherSubmissionContent content = TeacherSubmissionContent::fromCache(js(c.in), site());
        // Compared as words so that a failure names the two states.
        EXPECT_EQ(toString(content.state()), toString(c.state));
        EXPECT_EQ(content.text(), QString::fromUtf8(c.text));
        EXPECT_EQ(content.files().size(), c.files);
    }
}

} // namespace
} // namespace kelmor::teacher
