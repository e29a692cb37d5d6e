// Assignments: the answer view, the file policy, the online text to send, and the reads and
// writes of an answer against the fake Moodle site.

#include "moodle_fixture.h"

#include "core/async/stale_session_exception.h"
#include "features/elearning/assignments/assignment_api.h"
#include "features/elearning/assignments/assignment_file_policy.h"
#include "features/elearning/assignments/assignment_submission_content.h"
#include "sandbox/services/moodle_assignments.h"
#include "support/printers.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace kelmor;
using namespace Qt::StringLiterals;
using kelmor::sandbox::MoodleAssignments;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using Fields = std::vector<std::pair<std::string, std::string>>;

namespace {

// Json::parse throws on malformed text, so a typo in a literal stops the test at once instead of
// comparing a half-read value.
Json parsed(const char *text)
{
    return Json::parse(text);
}

// A status reply whose submission holds `plugins`.
Json withPlugins(Json plugins, bool canEdit = true)
{
    // nlohmann turns a brace list into an object when its elements are all pairs that begin with a
    // string, as they are here. `plugins` arrives as a finished Json and keeps its own kind, so a
    // case can pass a list with broken elements in it.
    return Json{{"lastattempt",
                 {{"submission", {{"id", 7}, {"assignment", 6601}, {"status", "draft"}, {"plugins", std::move(plugins)}}},
                  {"canedit", canEdit}}}};
}

// Puts the files into one area. Json::array is spelled out so that the single area stays a list of
// one; bare braces leave that to the initializer rules.
Json filePlugin(Json files)
{
    return Json{{"type", "file"}, {"fileareas", Json::array({Json{{"area", "submission_files"}, {"files", std::move(files)}}})}};
}

// The fields go in unchecked, so a case can also hand over a plain string or an object where a
// list of editor fields belongs.
Json textPlugin(Json fields)
{
    return Json{{"type", "onlinetext"}, {"editorfields", std::move(fields)}};
}

// Reduces files to their identity keys and keeps order and duplicates, so one comparison covers
// which files were read, how often and in what sequence.
QStringList keys(const QList<Json> &files)
{
    QStringList out;
    for (const Json &file : files)
        out.append(AssignmentAnswer::fileKey(file));
    return out;
}

// --- The answer view --------------------------------------------------------------------

TEST(AssignmentAnswerTest, GettersReadTheReplyAsItStands)
{
    // A reply without lastattempt is not an error: the attempt and submission read as empty
    // objects. Such an answer counts as withdrawn and cannot be edited, so a caller need not check
    // for the member first.
    const AssignmentAnswer none(parsed(R"({"warnings":[]})"));
    EXPECT_EQ(none.attempt().value(), Json::object());
    EXPECT_EQ(none.submission().value(), Json::object());
    EXPECT_TRUE(none.files().value().isEmpty());
    EXPECT_EQ(none.html().value(), std::nullopt);
    EXPECT_TRUE(none.isWithdrawn().value());
    EXPECT_FALSE(none.editable().value());
    EXPECT_FALSE(none.hasOtherContent().value());

    // In `html`, nullopt means that no usable text field was found, which differs from a field
    // holding blanks. `hasText` is stricter: two spaces give an html value of two spaces but
    // hasText false.
    struct Case {
        const char *name;
        Json status;
        bool editable;
        QStringList fileKeys;
        std::optional<QString> html;
        bool hasText, withdrawn, other;
    };
    // The two objects differ just in the missing filepath. The getters must treat them as the same
    // file, which the last check of this test states directly.
    const Json report{{"filepath", "/"}, {"filename", "report.pdf"}, {"filesize", 10}};
    const Json noPath{{"filename", "report.pdf"}, {"filesize", 10}};
    // A key is the compact JSON array of path and name. Keeping the two parts apart means that
    // path "/a/" with name "b" cannot run together with another split of the same characters.
    const QString reportKey = u"[\"/\",\"report.pdf\"]"_s;
    // In the first row the number 5, the string "x" and the null area are passed over, while the
    // same report found in two areas is listed twice, giving three keys. Editable demands a real
    // boolean: 1 and "1" both read as false. In the online text row the numeric text 5 is skipped
    // and the next field of that plugin is taken, so the second plugin's text is not reached.
    const std::vector<Case> cases{
        {"files of every area in order, non-objects skipped",
         withPlugins(Json::array({filePlugin(Json::array({report, 5, Json{{"filepath", "/a/"}, {"filename", "b"}}})), "x",
                                  Json{{"type", "file"},
                                       {"fileareas", Json::array({nullptr, Json{{"files", Json::array({noPath})}}})}}})),
         true, {reportKey, u"[\"/a/\",\"b\"]"_s, reportKey}, std::nullopt, false, false, false},
        {"canedit 1 is not editable",
         Json{{"lastattempt", {{"canedit", 1}, {"submission", {{"status", "new"}}}}}}, false, {}, std::nullopt, false,
         true, false},
        {"canedit \"1\" is not editable; reopened is withdrawn",
         Json{{"lastattempt", {{"canedit", "1"}, {"submission", {{"status", "reopened"}}}}}}, false, {}, std::nullopt,
         false, true, false},
        {"group answer: teamsubmission wins over submission",
         Json{{"lastattempt",
               {{"canedit", true},
                {"submission", {{"status", "new"}}},
                {"teamsubmission", {{"status", "submitted"}, {"plugins", Json::array({filePlugin(Json::array({report}))})}}}}}},
         true, {reportKey}, std::nullopt, false, false, false},
        {"null teamsubmission falls back to submission",
         Json{{"lastattempt", {{"submission", {{"status", "draft"}}}, {"teamsubmission", nullptr}}}}, false, {},
         std::nullopt, false, false, false},
        {"first online text with a text field",
         withPlugins(Json::array({textPlugin(Json::array({Json{{"text", 5}}, Json{{"text", "  "}, {"format", 1}}})),
                                  textPlugin(Json::array({Json{{"text", "<p>второй</p>"}}}))})),
         true, {}, u"  "_s, false, false, true},
        {"an empty HTML field is no other content",
         withPlugins(Json::array({textPlugin(Json::array({Json{{"text", ""}, {"format", 0}}})),
                                  Json{{"type", "comments"}}})),
         true, {}, u""_s, false, false, false},
        {"HTML text with a missing format",
         withPlugins(Json::array({textPlugin(Json::array({Json{{"text", "<p>да</p>"}}}))})), true, {}, u"<p>да</p>"_s,
         true, false, false},
        {"plain-text format is other content",
         withPlugins(Json::array({textPlugin(Json::array({Json{{"text", "да"}, {"format", 0}}}))})), true, {}, u"да"_s,
         true, false, true},
        {"two editor fields are other content",
         withPlugins(Json::array({textPlugin(Json::array({Json{{"text", "a"}}, Json{{"text", "b"}}}))})), true, {},
         u"a"_s, true, false, true},
        {"an editor field that is not an object is other content",
         withPlugins(Json::array({textPlugin(Json::array({"a"}))})), true, {}, std::nullopt, false, false, true},
        {"a text that is not text is other content",
         withPlugins(Json::array({textPlugin(Json::array({Json{{"text", 1}}}))})), true, {}, std::nullopt, false, false,
         true},
        {"files embedded in the online text are other content",
         withPlugins(Json::array({Json{{"type", "onlinetext"},
                                       {"editorfields", Json::array({Json{{"text", "<img>"}, {"format", 1}}})},
                                       {"fileareas", Json::array({Json{{"files", Json::array({report})}}})}}})),
         true, {}, u"<img>"_s, true, false, true},
        {"another submission plugin is other content",
         withPlugins(Json::array({filePlugin(Json::array()), Json{{"type", "pdfannotator"}}})), true, {}, std::nullopt,
         false, false, true},
    };
    // All getters run on the same answer object, so a row fails where one of them disagrees with
    // the others about the reply. The revision is merely required to exist here; its value is
    // compared in a test of its own.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AssignmentAnswer answer(c.status);
        EXPECT_EQ(answer.editable().value(), c.editable);
        EXPECT_EQ(keys(answer.files().value()), c.fileKeys);
        EXPECT_EQ(answer.html().value(), c.html);
        EXPECT_EQ(answer.hasText().value(), c.hasText);
        EXPECT_EQ(answer.isWithdrawn().value(), c.withdrawn);
        EXPECT_EQ(answer.hasOtherContent().value(), c.other);
        EXPECT_TRUE(answer.revision().isOk());
    }
    // A missing filepath gives the same key as "/", so a file does not change identity when the
    // site leaves the path out.
    EXPECT_EQ(AssignmentAnswer::fileKey(noPath), AssignmentAnswer::fileKey(report));
}

// Breaks one level of the reply at a time. Absent members fall back to defaults, but a member of
// the wrong kind must surface as an error, since reading it as empty would present a damaged reply
// as an answer without files.
TEST(AssignmentAnswerTest, AMemberOfTheWrongKindIsATypeErrorOfEveryGetterThatWalksIt)
{
    // `attemptFails` separates the top level from the rest: attempt() looks at lastattempt alone,
    // so a broken submission or plugins list leaves it intact and shows up in the getters that go
    // deeper.
    struct Case {
        const char *name;
        Json status;
        bool attemptFails;
    };
    // The rows go down the path from lastattempt to the submission to its plugins. A
    // teamsubmission of 3 is an error, although null in the same place is accepted as no group
    // answer.
    const std::vector<Case> cases{
        {"lastattempt", Json{{"lastattempt", "x"}}, true},
        {"submission", Json{{"lastattempt", {{"submission", Json::array()}}}}, false},
        {"teamsubmission", Json{{"lastattempt", {{"teamsubmission", 3}}}}, false},
        {"plugins", Json{{"lastattempt", {{"submission", {{"plugins", Json::object()}}}}}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AssignmentAnswer answer(c.status);
        EXPECT_EQ(answer.attempt().isError(), c.attemptFails);
        // This has to be an ASSERT, because the next line takes the error out of the result and
        // there is none to take from a success.
        ASSERT_TRUE(answer.files().isError());
        EXPECT_TRUE(answer.files().error().toString().startsWith(u"TypeError: "_s)) << answer.files().error().toString().toStdString();
        EXPECT_TRUE(answer.html().isError());
        EXPECT_TRUE(answer.hasOtherContent().isError());
        EXPECT_TRUE(answer.revision().isError());
        // The conversion every caller applies keeps the type error as a contract failure's cause.
        EXPECT_EQ(answer.revision().error().toApiFailure().kind(), ApiFailureKind::contract);
    }
    // Lists below the plugins: only the getters that walk them fail.
    const AssignmentAnswer areas(withPlugins(Json::array({Json{{"type", "file"}, {"fileareas", "x"}}})));
    // html() succeeds on the same reply, which shows that each getter checks the lists it reads
    // and does not validate the whole answer up front.
    EXPECT_TRUE(areas.files().isError());
    EXPECT_TRUE(areas.html().isOk());
    // One level deeper than the previous reply: fileareas is a proper list, but the files member
    // of its single area is a number.
    const AssignmentAnswer files(withPlugins(Json::array({Json{{"type", "file"}, {"fileareas", Json::array({Json{{"files", 1}}})}}})));
    EXPECT_TRUE(files.files().isError());
    const AssignmentAnswer fields(withPlugins(Json::array({Json{{"type", "onlinetext"}, {"editorfields", Json::object()}}})));
    // Both html() and hasOtherContent() read the editor fields and must fail together; otherwise a
    // broken text could be reported as an answer with nothing special in it.
    EXPECT_TRUE(fields.html().isError());
    EXPECT_TRUE(fields.hasOtherContent().isError());
    EXPECT_TRUE(fields.files().isOk());
}

// Takes one base reply, changes one value at a time and compares revisions. A revision that missed
// a member would hide a change of the answer, and one that covered too much would report changes
// that are none.
TEST(AssignmentAnswerTest, TheRevisionChangesWithAnyPartOfTheAnswerAndOnlyThen)
{
    // Holds a value at each place the table below points to. Plugin 0 has the file and plugin 1
    // the online text, so changing their order here means changing the pointers too.
    const Json base = parsed(R"({"lastattempt":{"canedit":true,"submission":{"id":7,"assignment":6601,"userid":5120,
        "groupid":0,"attemptnumber":0,"timemodified":100,"status":"draft","plugins":[
        {"type":"file","fileareas":[{"files":[{"filepath":"/","filename":"a.pdf","filesize":3,"timemodified":50,
        "fileurl":"u1"}]}]},{"type":"onlinetext","editorfields":[{"text":"<p>t</p>","format":1}]}]}},"warnings":[]})");
    const QString revision = AssignmentAnswer(base).revision().value();
    // Members the revision does not cover leave it alone.
    Json same = base;
    // One addition lies outside lastattempt and the other inside it, next to canedit, so being
    // part of the attempt does not by itself bring a member into the revision.
    same["warnings"] = Json::array({Json{{"message", "x"}}});
    same["lastattempt"]["locked"] = true;
    EXPECT_EQ(AssignmentAnswer(same).revision().value(), revision);

    // The pointers must match the base reply exactly. Indexing a Json with a pointer creates a
    // missing member instead of throwing, so a mistyped path would add something new and leave the
    // intended value as it was.
    const std::vector<std::pair<const char *, Json::json_pointer>> changes{
        {"file time", Json::json_pointer("/lastattempt/submission/plugins/0/fileareas/0/files/0/timemodified")},
        {"file size", Json::json_pointer("/lastattempt/submission/plugins/0/fileareas/0/files/0/filesize")},
        {"file address", Json::json_pointer("/lastattempt/submission/plugins/0/fileareas/0/files/0/fileurl")},
        {"file name", Json::json_pointer("/lastattempt/submission/plugins/0/fileareas/0/files/0/filename")},
        {"text", Json::json_pointer("/lastattempt/submission/plugins/1/editorfields/0/text")},
        {"status", Json::json_pointer("/lastattempt/submission/status")},
        {"submission time", Json::json_pointer("/lastattempt/submission/timemodified")},
        {"attempt number", Json::json_pointer("/lastattempt/submission/attemptnumber")},
        {"submission id", Json::json_pointer("/lastattempt/submission/id")},
    };
    for (const auto &[name, pointer] : changes) {
        SCOPED_TRACE(name);
        // Starts from a fresh copy in each round, so a difference in the revision can come from
        // this one change alone.
        Json changed = base;
        // Numbers such as the file time 50 are replaced by a string as well. The revision must
        // still be computed then, because value() below expects a success.
        changed[pointer] = "changed";
        EXPECT_NE(AssignmentAnswer(changed).revision().value(), revision);
    }
    // The same submission repeated as a group answer carries the same files and text, yet the
    // revision has to differ: who owns the answer is part of it.
    Json team = base;
    team["lastattempt"]["teamsubmission"] = base["lastattempt"]["submission"];
    EXPECT_NE(AssignmentAnswer(team).revision().value(), revision);
}

// --- File policy ------------------------------------------------------------------------

Json configEntry(const char *name, Json value, const char *plugin = "file", const char *subtype = "assignsubmission")
{
    // The defaults name the plugin and subtype the policy reads; cases override them to build
    // entries it must skip. The value is a Json because a limit is accepted both as text ("3") and
    // as a number (1024).
    return Json{{"plugin", plugin}, {"subtype", subtype}, {"name", name}, {"value", std::move(value)}};
}

TEST(AssignmentFilePolicyTest, ReadsItsLimitsFromTheFileSubmissionConfigs)
{
    // nullopt stands for no limit and an empty extension set for no restriction on types, so an
    // assignment without configs accepts whatever is picked.
    struct Case {
        const char *name;
        Json configs;
        std::optional<qint64> maxFiles, maxBytes;
        QSet<QString> extensions;
    };
    // In the second row ".PDF, .docx document" is split at commas and spaces, put in lower case
    // and stripped of entries without a leading dot, leaving .pdf and .docx. In the third row the
    // file counts 5, x, -2 and 7 end at 7, while a size of zero leaves the size unlimited.
    const std::vector<Case> cases{
        {"no list", Json("x"), std::nullopt, std::nullopt, {}},
        {"values", Json::array({configEntry("maxfilesubmissions", "3"), configEntry("maxsubmissionsizebytes", 1024),
                                configEntry("filetypeslist", ".PDF, .docx document")}),
         3, 1024, {u".pdf"_s, u".docx"_s}},
        {"zero and junk set nothing; a later valid one wins",
         Json::array({configEntry("maxsubmissionsizebytes", "0"), configEntry("maxfilesubmissions", "5"),
                      configEntry("maxfilesubmissions", "x"), configEntry("maxfilesubmissions", "-2"),
                      configEntry("maxfilesubmissions", "7")}),
         7, std::nullopt, {}},
        {"other plugins and subtypes are ignored",
         Json::array({configEntry("maxfilesubmissions", "2", "onlinetext"),
                      configEntry("maxfilesubmissions", "2", "file", "assignfeedback"), "junk",
                      configEntry("filetypeslist", ".pdf", "file", "assignfeedback")}),
         std::nullopt, std::nullopt, {}},
        {"only group names accept every type", Json::array({configEntry("filetypeslist", "document,image")}),
         std::nullopt, std::nullopt, {}},
        {"the last type list wins, even an empty one",
         Json::array({configEntry("filetypeslist", ".pdf"), configEntry("filetypeslist", "")}), std::nullopt,
         std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The policy is built from a whole assignment object, as callers have it, so finding the
        // configs list and coping with one that is not a list are covered too.
        const AssignmentFilePolicy policy = AssignmentFilePolicy::fromAssignment(Json{{"configs", c.configs}});
        EXPECT_EQ(policy.maxFiles(), c.maxFiles);
        EXPECT_EQ(policy.maxBytes(), c.maxBytes);
        EXPECT_EQ(policy.allowedExtensions(), c.extensions);
    }
}

// Fixes the order of the checks as well as the checks: nothing picked, the count, duplicate names,
// size, type. One message is reported at a time, so swapping two checks changes what the student
// reads.
TEST(AssignmentFilePolicyTest, ReportsTheFirstBrokenRule)
{
    // Allows three files of up to 100 bytes each, of type .pdf or .gz; these small numbers let the
    // rows sit exactly on a limit and one step beyond it.
    const AssignmentFilePolicy policy = AssignmentFilePolicy::fromAssignment(
        Json{{"configs", Json::array({configEntry("maxfilesubmissions", "3"), configEntry("maxsubmissionsizebytes", "100"),
                                      configEntry("filetypeslist", ".pdf .gz")})}});
    // An assignment without configs gives a policy without limits. It still rejects an empty pick
    // and duplicate names, since those rules do not come from the configs.
    const AssignmentFilePolicy open = AssignmentFilePolicy::fromAssignment(Json::object());
    using C = AssignmentFileCandidate;
    // `policy` is a reference, so both policies must be declared before the table and outlive it.
    // A `message` of nullopt means that the files must pass.
    struct Case {
        const char *name;
        const AssignmentFilePolicy &policy;
        QList<C> candidates;
        QStringList existing;
        std::optional<QString> message;
    };
    // Existing files count towards the limit: two picked and two existing make 4 against 3, while
    // one and two make exactly 3 and pass. Names are compared trimmed and without regard to case,
    // but the message quotes the name as picked, with its leading space. The type is what follows
    // the last dot, so a.tar.gz counts as .gz and a.pdf.exe as .exe.
    const std::vector<Case> cases{
        {"nothing picked", open, {}, {}, u"Не удалось получить выбранные файлы."_s},
        {"two and two over three", policy, {{u"a.pdf"_s, 1}, {u"b.pdf"_s, 1}}, {u"x"_s, u"y"_s},
         u"Можно прикрепить не более 3 файлов."_s},
        {"one and two is three", policy, {{u"a.pdf"_s, 1}}, {u"x"_s, u"y"_s}, std::nullopt},
        {"the count before a duplicate", policy, {{u"x.pdf"_s, 1}, {u"x.pdf"_s, 1}}, {u"a"_s, u"b"_s},
         u"Можно прикрепить не более 3 файлов."_s},
        {"an existing name, trimmed and in any case", policy, {{u" report.PDF"_s, 1}}, {u"Report.pdf"_s},
         u"Файл « report.PDF» уже есть в ответе или среди выбранных файлов. Переименуйте его перед добавлением."_s},
        {"two picked names differing in case", open, {{u"a.txt"_s, 1}, {u"A.TXT"_s, 1}}, {},
         u"Файл «A.TXT» уже есть в ответе или среди выбранных файлов. Переименуйте его перед добавлением."_s},
        {"exactly the limit passes", policy, {{u"a.pdf"_s, 100}}, {}, std::nullopt},
        {"one byte more fails", policy, {{u"a.pdf"_s, 101}}, {}, u"Файл «a.pdf» превышает допустимый размер."_s},
        {"duplicate before size before type", policy, {{u"a.doc"_s, 500}}, {u"A.doc"_s},
         u"Файл «a.doc» уже есть в ответе или среди выбранных файлов. Переименуйте его перед добавлением."_s},
        {"size before type", policy, {{u"a.doc"_s, 500}}, {}, u"Файл «a.doc» превышает допустимый размер."_s},
        {"the last extension counts", policy, {{u"a.tar.gz"_s, 1}, {u"b.PDF"_s, 1}}, {}, std::nullopt},
        {"a type outside the list", policy, {{u"a.pdf.exe"_s, 1}}, {}, u"Тип файла «a.pdf.exe» не разрешён заданием."_s},
        {"no dot with a list", policy, {{u"Makefile"_s, 1}}, {}, u"Тип файла «Makefile» не разрешён заданием."_s},
        {"no dot without a list", open, {{u"Makefile"_s, 1 << 30}}, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AssignmentFileValidation result = c.policy.validate(c.candidates, c.existing);
        // `ok` and `message` must agree in both directions: a failure has its text, and a success
        // carries none that a caller could show by mistake.
        EXPECT_EQ(result.ok, !c.message.has_value());
        EXPECT_EQ(result.message, c.message);
    }
}

// A picked file is identified by its real name on disk and by its size in bytes. The two files get
// different sizes, 3 and 7, so opening the wrong one would show in the comparison.
TEST(AssignmentFilePolicyTest, APickedFileIsTakenAsItselfByItsOwnName)
{
    kelmor::testing::TempAppDir dir;
    QDir(dir.path()).mkdir(u"d"_s);
    // An ASSERT inside a lambda leaves the lambda and not the test, so a failed write is recorded
    // and the checks below still run. The file is closed when the lambda ends, which puts the
    // bytes on disk before a size is read.
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(dir.filePath(u"d/b.pdf"_s), "123");
    // The backslash is part of the test: whether it separates folders or belongs to the name
    // depends on the platform, hence the two branches below.
    const QString strange = dir.filePath(u"d\\b.pdf"_s);
#ifdef Q_OS_WIN
    // A separator on Windows: the same file as d/b.pdf.
    EXPECT_EQ(AssignmentFileCandidate::localFileName(strange), u"b.pdf"_s);
#else
    // A name character elsewhere: the file of that very name, not d/b.pdf.
    write(strange, "1234567");
    EXPECT_EQ(AssignmentFileCandidate::localFileName(strange), u"d\\b.pdf"_s);
    EXPECT_EQ(AssignmentFileCandidate::fromLocalFile(strange), (AssignmentFileCandidate{u"d\\b.pdf"_s, 7}));
#endif
    EXPECT_EQ(AssignmentFileCandidate::fromLocalFile(dir.filePath(u"d/b.pdf"_s)), (AssignmentFileCandidate{u"b.pdf"_s, 3}));
    // A folder exists but is not a file that can be uploaded; it gives no candidate, just like a
    // path that leads nowhere.
    EXPECT_EQ(AssignmentFileCandidate::fromLocalFile(dir.filePath(u"d"_s)), std::nullopt);
    EXPECT_EQ(AssignmentFileCandidate::fromLocalFile(dir.filePath(u"missing.pdf"_s)), std::nullopt);
}

// --- Online text and results ------------------------------------------------------------

TEST(AssignmentSubmissionContentTest, OnlineTextToSend)
{
    // `stored` is the HTML the site holds and `text` is what the editor shows as plain text. A
    // `sent` of nullopt means that no online text goes into the save at all.
    struct Case {
        bool edited;
        QString text;
        bool allowed;
        std::optional<QString> stored;
        std::optional<QString> sent;
    };
    // Edited text is escaped and its line ends become a br tag with a newline, so a CR LF pair
    // yields one break and not two. Unedited text sends the stored HTML untouched, because
    // rebuilding it from plain text would lose its formatting; with nothing stored the plain text
    // goes out. When online text is not allowed, even an edit is dropped.
    const std::vector<Case> cases{
        {true, u"a<b & c\r\nd"_s, true, u"<p>old</p>"_s, u"a&lt;b &amp; c<br>\nd"_s},
        {true, u"\"q\" 'a' x/y > z\ne"_s, true, std::nullopt, u"&quot;q&quot; &#39;a&#39; x&#47;y &gt; z<br>\ne"_s},
        {false, u"plain"_s, true, u"<p>stored</p>"_s, u"<p>stored</p>"_s},
        {false, u"plain"_s, true, std::nullopt, u"plain"_s},
        {true, u"any"_s, false, u"<p>stored</p>"_s, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(assignmentOnlineTextForSave(c.edited, c.text, c.allowed, c.stored), c.sent) << c.text.toStdString();
}

// Checks the reading of warnings from replies of several shapes and the rule for a confirmed
// submit, both on plain values and without a request.
TEST(AssignmentResultsTest, WarningsAndTheirMessages)
{
    // `count` and `message` are separate because a warning may come without a message: it still
    // counts as a refusal although there is nothing to show.
    struct Case {
        const char *name;
        Json reply;
        qsizetype count;
        QString message;
    };
    // In the second row the 3 is not an object and is skipped, so one warning remains. In the
    // third row the list under warnings is used and data ignored: three warnings, but two lines of
    // text, as the blank message adds no line.
    const std::vector<Case> cases{
        {"wrapped empty list", Json{{"data", Json::array()}}, 0, QString()},
        {"wrapped list, one warning without a message", Json{{"data", Json::array({Json{{"warningcode", "x"}}, 3})}}, 1,
         QString()},
        {"warnings win over data",
         Json{{"warnings", Json::array({Json{{"message", "Первое"}}, Json{{"message", ""}}, Json{{"message", "Второе"}}})},
              {"data", Json::array({Json{{"message", "x"}}})}},
         3, u"Первое\nВторое"_s},
        {"not a list", Json{{"warnings", "x"}}, 0, QString()},
        {"empty reply", Json::object(), 0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AssignmentSaveResult saved{MoodleAssignmentApi::warnings(c.reply)};
        EXPECT_EQ(saved.warnings.size(), c.count);
        EXPECT_EQ(saved.warningMessage(), c.message);
    }
    // The extra parentheses are needed because the commas inside the braces would otherwise be
    // taken as separators of macro arguments. Status "draft" with a reply present is not enough
    // for a confirmation, and neither is "submitted" next to a warning.
    EXPECT_TRUE((AssignmentSubmitResult{u"submitted"_s, {}, Json::object()}.confirmedSubmitted()));
    EXPECT_FALSE((AssignmentSubmitResult{u"draft"_s, {}, Json::object()}.confirmedSubmitted()));
    EXPECT_FALSE((AssignmentSubmitResult{u"submitted"_s, {Json{{"message", "m"}}}, std::nullopt}.confirmedSubmitted()));
    EXPECT_FALSE((AssignmentSubmitResult{std::nullopt, {}, std::nullopt}.confirmedSubmitted()));
}

// --- Over HTTP --------------------------------------------------------------------------

constexpr qint64 kLab = 6601;     // drafts; a PDF and an online text
constexpr qint64 kTest = 6631;    // no drafts; no answer yet
constexpr qint64 kNetwork = 6651; // drafts and a submission statement; submitted
// Has to be the account that signIn() uses: the tests write through the client and then look up
// the result on the fake site under this login.
const std::string kStudentLogin = "sokolova.av";

// Runs the real client against the fake site over HTTP. Tests act through client(), arrange
// refusals through assignments() and then check both sides: the fields sent and the state the site
// ended up in.
class MoodleAssignmentsTest : public kelmor::testing::MoodleFixture {
protected:
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
        // Fetching the token here keeps that request out of the call counts the tests take later.
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without a
        // token.
        ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    }

    // Reaches the site's own state past the client, for locking an answer, setting its status or
    // planning warnings.
    MoodleAssignments &assignments() { return moodle->assignments(); }

    // Uploads files into a draft area as the site's upload endpoint takes them; the draft id.
    qint64 uploadDraft(const std::vector<std::pair<std::string, std::string>> &files, qint64 itemId = 0)
    {
        // Posts directly and not through the client, so a save test depends on the upload endpoint
        // alone and not on the client's upload code.
        httplib::Client http(moodleService.host(), moodleService.port());
        for (const auto &[name, bytes] : files) {
            // The first file goes with itemid 0 unless the caller names an area; the later ones
            // carry the id the site returned, which gathers them all in one draft area.
            const httplib::MultipartFormDataItems form{{"token", moodle->tokenFor(kStudentLogin), "", ""},
                                                       {"itemid", std::to_string(itemId), "", ""},
                                                       {"file", bytes, name, "application/octet-stream"}};
            auto reply = http.Post("/webservice/upload.php", form);
            EXPECT_TRUE(reply && reply->status == 200);
            // An ASSERT cannot be used in a function that returns a value, so a missing reply is
            // handled by hand: the failure is already recorded, and returning here avoids reading
            // a body that does not exist.
            if (!reply)
                return 0;
            // at() throws when the reply is not a list with an itemid, so an upload the site
            // rejected cannot pass for a draft area.
            itemId = Json::parse(reply->body).at(0).at("itemid").get<qint64>();
        }
        return itemId;
    }

    // Asks the site and not the client, so it shows what was really stored. The student must
    // already have an answer to this assignment, as the optional is read without a check.
    std::vector<std::string> fileNames(qint64 assignId) const
    {
        std::vector<std::string> names;
        // The answer is kept in a local variable because the loop refers to files inside it; they
        // have to stay alive until the last name is copied.
        const std::optional<MoodleAssignments::Answer> answer = moodle->assignments().answer(kStudentLogin, assignId);
        for (const MoodleAssignments::AnswerFile &file : answer->files)
            names.push_back(file.filename);
        return names;
    }
};

// Covers the order of the request and of the result, the tolerance for odd entries in the reply,
// and the two ways a read fails.
TEST_F(MoodleAssignmentsTest, ReadsTheAssignmentsOfCoursesInOrder)
{
    const auto read = runTask(client().roomApi<AssignmentApi>().getAssignments({2105, 2102}));
    ASSERT_TRUE(read.isOk());
    // Course 2105 is asked for first although its number is higher: the list goes out in the
    // caller's order and is not sorted.
    EXPECT_EQ(sent("mod_assign_get_assignments"), (Fields{{"courseids[0]", "2105"}, {"courseids[1]", "2102"}}));
    ASSERT_EQ(read.value().size(), 3);
    EXPECT_EQ(read.value()[0].at("id"), kNetwork);
    EXPECT_EQ(read.value()[1].at("id"), 6652); // the team project of the same course
    EXPECT_EQ(read.value()[2].at("id"), kLab);
    // Feeds an assignment from the site straight into the policy, which ties the config format of
    // the reply to what the policy tests assume.
    const AssignmentFilePolicy policy = AssignmentFilePolicy::fromAssignment(read.value()[0]);
    EXPECT_EQ(policy.maxFiles(), 2);
    EXPECT_EQ(policy.allowedExtensions(), (QSet<QString>{u".pkt"_s, u".pdf"_s}));

    // Course 9 has no assignments and the 7 is not a course at all. Both are passed over, so one
    // odd entry does not cost the caller the remaining assignments.
    moodle->planReply("mod_assign_get_assignments",
                      {200, "application/json", R"({"courses":[{"id":5,"assignments":[{"id":1,"name":"A"}]},{"id":9},7]})"});
    const auto planned = runTask(client().roomApi<AssignmentApi>().getAssignments({5, 9}));
    ASSERT_TRUE(planned.isOk());
    EXPECT_EQ(planned.value(), (QList<Json>{Json{{"id", 1}, {"name", "A"}}}));

    // With no course list at all the read fails. Returning an empty list would look like a student
    // without assignments.
    moodle->planReply("mod_assign_get_assignments", {200, "application/json", R"({"warnings":[]})"});
    const auto missing = runTask(client().roomApi<AssignmentApi>().getAssignments({5}));
    ASSERT_TRUE(missing.isError());
    EXPECT_EQ(missing.error().kind(), ApiFailureKind::contract);
    EXPECT_EQ(missing.error().message(), u"Moodle не вернул задания."_s);

    // A refusal of the site passes as the transport raised it.
    moodle->planReply("mod_assign_get_assignments",
                      {200, "application/json", R"({"exception":"x","errorcode":"nopermissions","message":"Нет прав"})"});
    const auto refused = runTask(client().roomApi<AssignmentApi>().getAssignments({5}));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().kind(), ApiFailureKind::forbidden);
}

// Follows one status from the site to the local store, then shows the two reads that store nothing
// and the reply that arrives after its session has ended.
TEST_F(MoodleAssignmentsTest, TheStatusIsKeptForTheSessionItWasReadIn)
{
    const auto status = runTask(client().roomApi<AssignmentApi>().getSubmissionStatus(kLab));
    ASSERT_TRUE(status.isOk());
    EXPECT_EQ(sent("mod_assign_get_submission_status"), (Fields{{"assignid", "6601"}}));
    // What is stored under the assignment's id equals the value handed to the caller, so a later
    // read from the store gives the same answer view.
    EXPECT_EQ(storedData(u"assignment_6601"_s), status.value());
    const AssignmentAnswer answer(status.value());
    EXPECT_TRUE(answer.editable().value());
    EXPECT_FALSE(answer.hasOtherContent().value());
    EXPECT_EQ(keys(answer.files().value()), QStringList{u"[\"/\",\"lab1_report.pdf\"]"_s});
    EXPECT_TRUE(answer.hasText().value());

    // The uncached read writes nothing; a client without a store keeps nothing either.
    const auto uncached = runTask(client().activityApi<MoodleAssignmentApi>()->getSubmissionStatus(kTest));
    ASSERT_TRUE(uncached.isOk());
    EXPECT_TRUE(AssignmentAnswer(uncached.value()).isWithdrawn().value());
    EXPECT_EQ(storedData(u"assignment_6631"_s), std::nullopt);
    ASSERT_TRUE(runTask(makeClient(false)->roomApi<AssignmentApi>().getSubmissionStatus(kTest)).isOk());
    EXPECT_EQ(storedData(u"assignment_6631"_s), std::nullopt);

    // An owner change while the reply is on its way: nothing is written.
    auto held = moodle->hold("mod_assign_get_submission_status");
    auto running = client().roomApi<AssignmentApi>().getSubmissionStatus(kNetwork);
    // Waits until the request has reached the site. Only then does the logout fall between request
    // and reply, which is the moment under test.
    ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
    scope->beginLogout();
    scope->completeLogout();
    // A student is active again before the reply is let go, so the read cannot be rejected merely
    // because nobody is signed in: the reply belongs to a session that is over.
    scope->activate(kStudent);
    held->release();
    // A stale session comes out as an exception and not as an error result, so code that handles
    // ordinary API failures does not mistake it for one.
    EXPECT_THROW(runTask(std::move(running)), StaleSessionException);
    // Looks for the file itself, so a write made for either session at this path would be noticed.
    EXPECT_FALSE(QFileInfo::exists(metadataPath(u"assignment_6651"_s)));
}

TEST_F(MoodleAssignmentsTest, CommentsOfASubmission)
{
    const auto comments = runTask(client().roomApi<AssignmentApi>().getSubmissionComments(53013, 88101));
    ASSERT_TRUE(comments.isOk()) << comments.error().toString().toStdString();
    // The first argument travels as instanceid and the second as itemid. Both are plain numbers at
    // the call, so this comparison is what catches a swap.
    EXPECT_EQ(sent("core_comment_get_comments"), (Fields{{"contextlevel", "module"},
                                                         {"instanceid", "53013"},
                                                         {"component", "assignsubmission_comments"},
                                                         {"itemid", "88101"},
                                                         {"area", "submission_comments"}}));
    ASSERT_EQ(comments.value().size(), 2);
    EXPECT_EQ(comments.value()[0].at("fullname"), "Кузнецова Ольга Петровна");

    struct Case {
        const char *body;
        ApiFailureKind kind;
        QString message;
    };
    // The first three replies lack a usable comments list in different ways and share one message.
    // In the last one the site explains itself, so its own text and kind reach the caller.
    const std::vector<Case> cases{
        {R"({"count":0})", ApiFailureKind::contract, u"Moodle не вернул комментарии к заданию."_s},
        {R"({"comments":{}})", ApiFailureKind::contract, u"Moodle не вернул комментарии к заданию."_s},
        {R"([])", ApiFailureKind::contract, u"Moodle не вернул комментарии к заданию."_s},
        {R"({"exception":"x","errorcode":"nopermissions","message":"Нет прав"})", ApiFailureKind::forbidden, u"Нет прав"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        moodle->planReply("core_comment_get_comments", {200, "application/json", c.body});
        const auto failed = runTask(client().roomApi<AssignmentApi>().getSubmissionComments(53013, 88101));
        ASSERT_TRUE(failed.isError());
        EXPECT_EQ(failed.error().kind(), c.kind);
        EXPECT_EQ(failed.error().message(), c.message);
    }
    // A comment that is not an object fails the whole read, unlike the course list, where a stray
    // number is skipped.
    moodle->planReply("core_comment_get_comments", {200, "application/json", R"({"comments":[{"id":1},2]})"});
    const auto badElement = runTask(client().roomApi<AssignmentApi>().getSubmissionComments(53013, 88101));
    ASSERT_TRUE(badElement.isError());
    EXPECT_EQ(badElement.error().kind(), ApiFailureKind::contract);

    // Another student's submission: the site's refusal, converted.
    const auto foreign = runTask(client().roomApi<AssignmentApi>().getSubmissionComments(53013, 1));
    ASSERT_TRUE(foreign.isError());
    EXPECT_EQ(foreign.error().kind(), ApiFailureKind::forbidden);
}

// Saves four combinations one after another on the same answer. The order matters: the checks
// after the loop rely on the last row having left its draft file and text behind.
TEST_F(MoodleAssignmentsTest, SaveSendsOnlyWhatChanges)
{
    // `fields` is the complete request in order, so an extra field fails the comparison just as a
    // missing one does.
    struct Case {
        const char *name;
        std::optional<qint64> draft;
        std::optional<QString> html;
        Fields fields;
    };
    // Uploaded before the table is built, because the site chooses the draft id and the expected
    // fields of the last row contain it.
    const qint64 draft = uploadDraft({{"new.pdf", "%PDF-new"}});
    const std::string draftText = std::to_string(draft);
    // A draft of 0 is treated like no draft: the files field is left out and does not go out as 0.
    // Text brings three fields, its format and itemid included.
    const std::vector<Case> cases{
        {"nothing", std::nullopt, std::nullopt, {{"assignmentid", "6601"}}},
        {"draft 0", 0, std::nullopt, {{"assignmentid", "6601"}}},
        {"text only", std::nullopt, u"<p>новый</p>"_s,
         {{"assignmentid", "6601"},
          {"plugindata[onlinetext_editor][text]", "<p>новый</p>"},
          {"plugindata[onlinetext_editor][format]", "1"},
          {"plugindata[onlinetext_editor][itemid]", "0"}}},
        {"draft and text", draft, u"<p>с файлом</p>"_s,
         {{"assignmentid", "6601"},
          {"plugindata[files_filemanager]", draftText},
          {"plugindata[onlinetext_editor][text]", "<p>с файлом</p>"},
          {"plugindata[onlinetext_editor][format]", "1"},
          {"plugindata[onlinetext_editor][itemid]", "0"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = moodle->calls().size();
        const auto saved = runTask(client().roomApi<AssignmentApi>().saveAssignmentDraft(kLab, c.draft, c.html));
        ASSERT_TRUE(saved.isOk());
        EXPECT_TRUE(saved.value().warnings.isEmpty());
        // One save is one request; a hidden status read before or after it would make the
        // difference 2.
        EXPECT_EQ(moodle->calls().size(), before + 1);
        EXPECT_EQ(sent("mod_assign_save_submission"), c.fields);
    }
    // The draft area became the answer's files; the text the last one sent.
    EXPECT_EQ(fileNames(kLab), std::vector<std::string>{"new.pdf"});
    const AssignmentAnswer after(runTask(client().roomApi<AssignmentApi>().getSubmissionStatus(kLab)).value());
    EXPECT_EQ(after.html().value(), u"<p>с файлом</p>"_s);
    // The content "%PDF-new" is 8 bytes long, so the size shows that the uploaded file itself
    // arrived and not just its name.
    EXPECT_EQ(after.files().value().front().at("filesize"), 8);
}

// Separates two outcomes: a refusal the site explains is a successful call with warnings, while a
// reply that cannot be read is an error. Callers therefore have to look at the warnings even when
// the result is ok.
TEST_F(MoodleAssignmentsTest, SaveWarningsComeBackAsTheResultAndLoseNothing)
{
    // Moodle's own refusal: a closed answer.
    assignments().lock(kStudentLogin, kLab);
    const auto closed =
        runTask(client().roomApi<AssignmentApi>().saveAssignmentDraft(kLab, std::nullopt, u"<p>x</p>"_s));
    ASSERT_TRUE(closed.isOk());
    ASSERT_EQ(closed.value().warnings.size(), 1);
    EXPECT_EQ(closed.value().warnings[0].at("warningcode"), "couldnotsavesubmission");
    EXPECT_EQ(closed.value().warningMessage(), u"Could not save submission."_s);
    // Opened again so that the refusals below have their own cause and are not produced by the
    // lock.
    assignments().lock(kStudentLogin, kLab, false);
    EXPECT_EQ(fileNames(kLab), std::vector<std::string>{"lab1_report.pdf"});

    // An empty answer is refused by the site too; the files stay.
    const qint64 empty = 123456;
    const auto emptied = runTask(client().roomApi<AssignmentApi>().saveAssignmentDraft(kLab, empty, u""_s));
    ASSERT_TRUE(emptied.isOk());
    ASSERT_EQ(emptied.value().warnings.size(), 1);
    EXPECT_EQ(emptied.value().warnings[0].at("item"), "Nothing was submitted");
    EXPECT_EQ(fileNames(kLab), std::vector<std::string>{"lab1_report.pdf"});

    // Warnings in the bare list the function answers with, messages joined.
    assignments().warnNext("mod_assign_save_submission",
                           Json::array({Json{{"message", "Первое"}}, Json{{"warningcode", "x"}}, Json{{"message", "Второе"}}}));
    const auto warned =
        runTask(client().roomApi<AssignmentApi>().saveAssignmentDraft(kLab, std::nullopt, u"<p>x</p>"_s));
    ASSERT_TRUE(warned.isOk());
    // All three warnings are kept, but the one without a message adds no line, so the text has
    // two.
    EXPECT_EQ(warned.value().warnings.size(), 3);
    EXPECT_EQ(warned.value().warningMessage(), u"Первое\nВторое"_s);
    // The text is still the one the answer began with, so none of the three refused saves above
    // left anything behind.
    EXPECT_EQ(
        AssignmentAnswer(runTask(client().roomApi<AssignmentApi>().getSubmissionStatus(kLab)).value()).html().value(),
        u"<p>Схема в третьей нормальной форме, отчёт во вложении.</p>"_s);

    // A reply that is no list of warnings at all: a clear failure, never a success.
    moodle->planReply("mod_assign_save_submission", {200, "application/json", "5"});
    const auto scalar =
        runTask(client().roomApi<AssignmentApi>().saveAssignmentDraft(kLab, std::nullopt, std::nullopt));
    ASSERT_TRUE(scalar.isError());
    EXPECT_EQ(scalar.error().kind(), ApiFailureKind::contract);
    moodle->planReply("mod_assign_save_submission", {500, "text/html", "<html>"});
    EXPECT_TRUE(
        runTask(client().roomApi<AssignmentApi>().saveAssignmentDraft(kLab, std::nullopt, std::nullopt)).isError());
}

// The third argument says whether the assignment uses drafts and decides if a submit call is made
// at all; the second is the accepted statement. Success is read from the answer afterwards and not
// assumed from the submit call.
TEST_F(MoodleAssignmentsTest, SubmitReadsTheAnswerBackUnlessMoodleRefused)
{
    // With drafts: the submit call, then the uncached status read.
    const std::size_t before = moodle->calls().size();
    const auto submitted = runTask(client().roomApi<AssignmentApi>().submitAssignmentForGrading(kLab, false, true));
    ASSERT_TRUE(submitted.isOk());
    // Exactly two requests: the submit and the read that follows it.
    EXPECT_EQ(moodle->calls().size(), before + 2);
    EXPECT_EQ(sent("mod_assign_submit_for_grading"), (Fields{{"assignmentid", "6601"}, {"acceptsubmissionstatement", "0"}}));
    EXPECT_EQ(submitted.value().status, u"submitted"_s);
    EXPECT_TRUE(submitted.value().confirmedSubmitted());
    ASSERT_TRUE(submitted.value().statusReply.has_value());
    // The result carries the reply of the read-back, so a caller can refresh its view without
    // another request; this one already shows that the answer can no longer be edited.
    EXPECT_FALSE(AssignmentAnswer(*submitted.value().statusReply).editable().value());
    // The read-back bypasses the store, so a submit leaves no cached status behind.
    EXPECT_EQ(storedData(u"assignment_6601"_s), std::nullopt);

    // Without drafts: only the read.
    const std::size_t reads = calls("mod_assign_get_submission_status");
    const std::size_t submits = calls("mod_assign_submit_for_grading");
    // The statement is accepted here but goes nowhere, since without drafts there is no submit
    // call to carry it.
    const auto direct = runTask(client().roomApi<AssignmentApi>().submitAssignmentForGrading(kTest, true, false));
    ASSERT_TRUE(direct.isOk());
    EXPECT_EQ(calls("mod_assign_get_submission_status"), reads + 1);
    EXPECT_EQ(calls("mod_assign_submit_for_grading"), submits);
    // Nothing was saved for this assignment, so the site still reports it as new and the result is
    // not confirmed, although the call itself succeeded.
    EXPECT_EQ(direct.value().status, u"new"_s);
    EXPECT_FALSE(direct.value().confirmedSubmitted());

    // Refused with warnings: no read, no status.
    assignments().setStatus(kStudentLogin, kNetwork, "draft");
    const auto refused = runTask(client().roomApi<AssignmentApi>().submitAssignmentForGrading(kNetwork, false, true));
    ASSERT_TRUE(refused.isOk());
    // Still one more than at the start, and that one belongs to the case above: after a refusal no
    // status is read.
    EXPECT_EQ(calls("mod_assign_get_submission_status"), reads + 1);
    ASSERT_EQ(refused.value().warnings.size(), 1);
    EXPECT_EQ(refused.value().warnings[0].at("warningcode"), "couldnotsubmitforgrading");
    EXPECT_EQ(refused.value().status, std::nullopt);
    EXPECT_EQ(refused.value().statusReply, std::nullopt);
    EXPECT_FALSE(refused.value().confirmedSubmitted());
    // Checked on the site as well, so the refusal is not just reported but the answer really
    // stayed a draft.
    EXPECT_EQ(assignments().answer(kStudentLogin, kNetwork)->status, "draft");

    // The statement accepted: submitted.
    const auto accepted = runTask(client().roomApi<AssignmentApi>().submitAssignmentForGrading(kNetwork, true, true));
    ASSERT_TRUE(accepted.isOk());
    EXPECT_EQ(sent("mod_assign_submit_for_grading"), (Fields{{"assignmentid", "6651"}, {"acceptsubmissionstatement", "1"}}));
    EXPECT_TRUE(accepted.value().confirmedSubmitted());
}

TEST_F(MoodleAssignmentsTest, ASubmitWhoseReadBackFailsOrDisagreesIsNoConfirmedSubmit)
{
    // The submit went through, the read-back failed: the failure, not a success.
    moodle->planReply("mod_assign_get_submission_status",
                      {200, "application/json", R"({"exception":"x","errorcode":"invalidrecord","message":"Нет"})"});
    const auto unread = runTask(client().roomApi<AssignmentApi>().submitAssignmentForGrading(kLab, false, true));
    ASSERT_TRUE(unread.isError());
    EXPECT_EQ(unread.error().kind(), ApiFailureKind::notFound);

    // A read-back that shows no personal submission, or a group one only.
    struct Case {
        const char *body;
        std::optional<QString> status;
    };
    // The status comes from the personal submission alone, so a group answer marked as submitted
    // does not confirm this student's. A lastattempt of the wrong kind gives no status here and
    // does not turn the submit into an error.
    const std::vector<Case> cases{
        {R"({"lastattempt":{"teamsubmission":{"status":"submitted"}}})", std::nullopt},
        {R"({"lastattempt":"x"})", std::nullopt},
        {R"({"lastattempt":{"submission":{"status":"draft"}}})", u"draft"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        moodle->planReply("mod_assign_get_submission_status", {200, "application/json", c.body});
        // Called without drafts, so the planned status reply is the single reply the result
        // depends on.
        const auto result = runTask(client().roomApi<AssignmentApi>().submitAssignmentForGrading(kTest, false, false));
        ASSERT_TRUE(result.isOk());
        EXPECT_EQ(result.value().status, c.status);
        EXPECT_FALSE(result.value().confirmedSubmitted());
    }

    // A submit reply answered with the bare list of one warning without a message.
    moodle->planReply("mod_assign_submit_for_grading", {200, "application/json", R"([{"warningcode":"x"}])"});
    // The submit reply is planned, so it does not matter that this answer was already submitted on
    // the site at the top of this test.
    const auto silent = runTask(client().roomApi<AssignmentApi>().submitAssignmentForGrading(kLab, false, true));
    ASSERT_TRUE(silent.isOk());
    EXPECT_EQ(silent.value().warnings.size(), 1);
    // The message is empty although the submit was refused. Callers must go by
    // confirmedSubmitted() or the warnings, not by whether there is text to show.
    EXPECT_EQ(silent.value().warningMessage(), QString());
    EXPECT_FALSE(silent.value().confirmedSubmitted());
}

} // namespace
