// Changes of an assignment answer's files against the fake Moodle site's scripted answers:
// appends and removals through fresh drafts, withdrawals, the refusals made before anything
// is sent, changes on the site between reads, warnings, and the proof by reading back.

#include "moodle_fixture.h"

#include "core/async/stale_session_exception.h"
#include "features/elearning/assignments/assignment_api.h"
#include "features/elearning/assignments/assignment_file_changes.h"
#include "sandbox/services/moodle_assignments.h"
#include "sandbox/services/moodle_drafts.h"
#include "support/printers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <ostream>

using namespace kelmor;
using namespace Qt::StringLiterals;
using kelmor::sandbox::MoodleAssignments;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::StartedTask;
using Fields = std::vector<std::pair<std::string, std::string>>;

namespace {

constexpr qint64 kLab = 6601; // drafts, up to 3 files; lab1_report.pdf and an online text
constexpr qint64 kContext = 84512; // the student's user context
const std::string kStudentLogin = "sokolova.av";
const std::string kReport = "lab1_report.pdf";
// These names select calls on the fake site: the tests count them, read the fields sent, plan
// their replies, switch them off or hold them. The upload is selected by its path instead of a
// function name.
const std::string kSave = "mod_assign_save_submission";
const std::string kStatus = "mod_assign_get_submission_status";
const std::string kRemove = "mod_assign_remove_submission";
const std::string kUnusedDraft = "core_files_get_unused_draft_itemid";
const std::string kListing = "core_files_get_files";
const std::string kUpload = "/webservice/upload.php";

// expectRefused compares these texts exactly, so a change of wording in the application has to be
// repeated here.
const QString kUnconfirmedChange = u"Moodle не подтвердил изменение ответа. Обновите задание."_s;
const QString kNotSafelyEditable = u"Этот ответ нельзя изменить без риска потерять другие данные. Откройте задание в ЭОС."_s;
const QString kFolders = u"Изменить ответ с папками можно в ЭОС."_s;
const QString kChangedOnSite = u"Ответ изменился или его редактирование закрыто. Обновите задание."_s;
const QString kResultUnproven = u"Не удалось подтвердить новый состав ответа. Обновите задание перед повтором."_s;
const QString kBadCandidates = u"Не удалось подтвердить список новых файлов."_s;
const QString kBadRemovalList = u"Проверьте список удаляемых файлов."_s;
const QString kTextRequired = u"Чтобы сохранить ответ без файлов, введите текст."_s;
const QString kEmptySaveRefused = u"ЭОС отклонила сохранение пустого ответа. Файлы остались в ответе."_s;
const QString kAnswerOwner = u"Не удалось подтвердить владельца ответа."_s;

// Drives the real client against the fake site. The helpers come in two kinds: load() and upload()
// go through the client and send requests, while putFile() and fileNames() work on the fake's own
// state. Tests that compare request counts rely on that difference.
class AssignmentFileChangesTest : public kelmor::testing::MoodleFixture {
protected:
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
        // The token is fetched up front, so its request does not fall into the counts the tests
        // take. A failure here ends SetUp, and the test body is not run.
        ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    }

    MoodleAssignments &assignments() { return moodle->assignments(); }

    // The site without these functions, seen by a new client (capabilities are read once).
    ElearningApiClient &siteWithout(const std::vector<std::string> &functions)
    {
        // The functions stay switched off until moodle->allow() is called, so limits from several
        // calls within one test add up.
        for (const std::string &function : functions)
            moodle->disallow(function);
        // The client is created after the functions are switched off, because it would otherwise
        // read the wider capabilities and keep them. The vector owns it until the fixture ends,
        // and since it holds pointers, the returned reference survives later additions.
        m_clients.push_back(makeClient());
        return *m_clients.back();
    }

    AssignmentAnswer load(qint64 assignId = kLab)
    {
        const MoodleResult<Json> status = runTask(client().roomApi<AssignmentApi>().getSubmissionStatus(assignId));
        EXPECT_TRUE(status.isOk());
        // After a failed read the failure is already recorded, and an answer over an empty object
        // stands in so that value() is not called on an error.
        return AssignmentAnswer(status.isOk() ? status.value() : Json::object());
    }
    // Finds the file by name alone, without its folder, and returns the entry as the status reply
    // gave it. That is the form in which a removal expects its files.
    Json fileOf(const AssignmentAnswer &answer, const std::string &name)
    {
        const QList<Json> files = answer.files().value();
        for (const Json &file : files) {
            if (file.at("filename") == name)
                return file;
        }
        ADD_FAILURE() << "no file " << name;
        return Json::object();
    }
    // Changes the answer directly on the site. A path other than "/" puts the file into a folder,
    // which the change code refuses to handle.
    void putFile(const std::string &name, const std::string &bytes, const std::string &path = "/")
    {
        assignments().putFile(kStudentLogin, kLab, MoodleAssignments::AnswerFile{path, name, bytes});
    }
    // Reads what the site really holds, which matters where the status reply is reshaped. The
    // student must have an answer, and the names keep the stored order, which the tests compare as
    // well.
    std::vector<std::string> fileNames() const
    {
        std::vector<std::string> names;
        const std::optional<MoodleAssignments::Answer> answer = moodle->assignments().answer(kStudentLogin, kLab);
        for (const MoodleAssignments::AnswerFile &file : answer->files)
            names.push_back(file.filename);
        return names;
    }
    // Uploads a local file of `bytes` into the draft.
    qint64 upload(const QString &name, const QByteArray &bytes, qint64 draft)
    {
        // The file gets its own folder on disk, so its name there is exactly the name that is
        // uploaded.
        EXPECT_TRUE(dir.writeFile(u"picked/"_s + name, bytes));
        // A draft of 0 asks the site to make a new draft; the returned id is then the way to reach
        // it.
        const MoodleResult<qint64> uploaded = runTask(client().uploadFileToDraft(dir.filePath(u"picked/"_s + name), draft));
        EXPECT_TRUE(uploaded.isOk()) << uploaded.error().toString().toStdString();
        return uploaded.isOk() ? uploaded.value() : 0;
    }
    // Tests take this count before and after a call; an equal count proves that a refusal came
    // before any request was sent.
    std::size_t requests() const { return moodleService.requests().size(); }

    std::vector<std::shared_ptr<ElearningApiClient>> m_clients;
};

// A template because preparing an append returns a draft id while the other steps return JSON. The
// fatal checks leave this helper alone, so the calling test carries on with its next step.
template <typename T>
void expectRefused(const MoodleResult<T> &result, const QString &message)
{
    ASSERT_TRUE(result.isError());
    ASSERT_TRUE(result.error().isApiFailure()) << result.error().toString().toStdString();
    EXPECT_EQ(result.error().kind(), ApiFailureKind::validation);
    EXPECT_EQ(result.error().message(), message);
}

// --- Append -----------------------------------------------------------------------------

TEST_F(AssignmentFileChangesTest, AppendCopiesTheAnswerIntoAFreshDraftAndProvesTheResult)
{
    struct Case {
        const char *name;
        bool unusedDraftIds;
    };
    // The order matters: the second round switches the draft ids off and nothing switches them on
    // again, so the round that needs them has to come first.
    for (const Case &c : {Case{"a draft id from the site", true}, Case{"the first copy makes the draft", false}}) {
        SCOPED_TRACE(c.name);
        ElearningApiClient &site = c.unusedDraftIds ? client() : siteWithout({kUnusedDraft});
        // Counts run on through both rounds, so each round compares with its own starting value.
        const std::size_t unused = calls(kUnusedDraft);
        const MoodleResult<Json> status = runTask(site.roomApi<AssignmentApi>().getSubmissionStatus(kLab));
        ASSERT_TRUE(status.isOk());
        const AssignmentAnswer answer(status.value());
        const AssignmentFileChanges changes = site.roomApi<AssignmentApi>().assignmentFiles();

        const MoodleResult<qint64> draft = runTask(changes.prepareAppend(kLab, answer));
        ASSERT_TRUE(draft.isOk()) << draft.error().toString().toStdString();
        // Exactly one id is requested where the site offers them. Elsewhere none is, and the id
        // comes from the first file copied.
        EXPECT_EQ(calls(kUnusedDraft), unused + (c.unusedDraftIds ? 1 : 0));
        // The draft holds a byte-exact copy; the answer itself is untouched so far.
        const auto copies = moodle->drafts().files(kContext, draft.value());
        // The answer grows between the rounds: one file is copied in the first and two in the
        // second.
        ASSERT_EQ(copies.size(), fileNames().size());
        EXPECT_EQ(copies.back().bytes, assignments().answer(kStudentLogin, kLab)->files.back().bytes);

        // The second round needs another name, since new.pdf is in the answer by then and a
        // repeated name would be refused.
        const QString name = c.unusedDraftIds ? u"new.pdf"_s : u"other.docx"_s;
        // The same id coming back shows that the new file joined the copies instead of opening a
        // draft of its own.
        EXPECT_EQ(upload(name, "%PDF-new", draft.value()), draft.value());
        // The candidate's size is what the read-back must show: "%PDF-new" is 8 bytes long. No
        // replacement text is given, so the current one has to be kept.
        const MoodleResult<Json> saved =
            runTask(changes.saveAppend(kLab, answer, draft.value(), {{name, 8}}, std::nullopt));
        ASSERT_TRUE(saved.isOk()) << saved.error().toString().toStdString();
        // The text is sent again unchanged although only files were added, because the save
        // describes the whole answer. The list is compared in full, so an extra field would fail
        // as well.
        EXPECT_EQ(sent(kSave), (Fields{{"assignmentid", "6601"},
                                       {"plugindata[files_filemanager]", std::to_string(draft.value())},
                                       {"plugindata[onlinetext_editor][text]", answer.html().value()->toStdString()},
                                       {"plugindata[onlinetext_editor][format]", "1"},
                                       {"plugindata[onlinetext_editor][itemid]", "0"}}));
        // The proof's reply is the fresh one.
        EXPECT_EQ(AssignmentAnswer(saved.value()).files().value().size(), qsizetype(fileNames().size()));
    }
    EXPECT_EQ(fileNames(), (std::vector<std::string>{kReport, "new.pdf", "other.docx"}));
    // Several kept files went into one draft without the site's draft ids.
    ElearningApiClient &site = siteWithout({kUnusedDraft});
    // With three files, the first copy makes the draft and the other two have to be sent to the id
    // it returned.
    const AssignmentAnswer three(runTask(site.roomApi<AssignmentApi>().getSubmissionStatus(kLab)).value());
    const MoodleResult<qint64> draft =
        runTask(site.roomApi<AssignmentApi>().assignmentFiles().prepareAppend(kLab, three));
    ASSERT_TRUE(draft.isOk());
    EXPECT_EQ(moodle->drafts().files(kContext, draft.value()).size(), 3u);
}

TEST_F(AssignmentFileChangesTest, ABadListOfNewFilesIsRefusedBeforeAnythingIsSent)
{
    const AssignmentAnswer answer = load();
    struct Case {
        const char *name;
        qint64 draft;
        QList<AssignmentFileCandidate> candidates;
    };
    // Names are compared trimmed and without case, so " LAB1_Report.pdf " clashes with
    // lab1_report.pdf. The 5 is just some positive id; no such draft has to exist, as these lists
    // are refused before a request is made.
    const std::vector<Case> cases{
        {"an existing name apart from case and blanks", 5, {{u" LAB1_Report.pdf "_s, 3}}},
        {"two new files of one name", 5, {{u"a.pdf"_s, 1}, {u"A.pdf"_s, 1}}},
        {"no new file", 5, {}},
        {"no draft", 0, {{u"a.pdf"_s, 1}}},
    };
    const std::size_t before = requests();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(runTask(client().roomApi<AssignmentApi>().assignmentFiles().saveAppend(
                          kLab, answer, c.draft, c.candidates, std::nullopt)),
                      kBadCandidates);
    }
    EXPECT_EQ(requests(), before);
}

TEST_F(AssignmentFileChangesTest, AnAnswerThatCannotBeReproducedIsRefusedBeforeAnythingIsSent)
{
    // shape() changes the site before the answer is read and undo() runs after the checks. A case
    // with an empty undo() leaves its change in place for the cases after it.
    struct Case {
        const char *name;
        std::function<void()> shape;
        QString message;
        std::function<void()> undo;
        qint64 assignId = kLab;
    };
    // The changes pile up: the folder, the text format and the added plugin remain to the end. The
    // lock is taken back, since it would by itself explain the refusals of the later cases. In the
    // case with id 6631 the answer itself is still the one of kLab.
    const std::vector<Case> cases{
        {"a file in a folder", [this]() { putFile("a.pdf", "a", "/sub/"); }, kFolders, [] {}},
        // The folder stays; the editability rules come first.
        {"a closed answer", [this]() { assignments().lock(kStudentLogin, kLab); }, kNotSafelyEditable,
         [this]() { assignments().lock(kStudentLogin, kLab, false); }},
        {"another assignment's answer", [] {}, kNotSafelyEditable, [] {}, 6631},
        {"an online text in plain-text format",
         [this]() { assignments().setOnlineText(kStudentLogin, kLab, "<p>x</p>", 0); }, kNotSafelyEditable, [] {}},
        {"another submission plugin", [this]() { assignments().addPlugin(kStudentLogin, kLab, Json{{"type", "pdfannotator"}}); },
         kNotSafelyEditable, [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.shape();
        const AssignmentAnswer answer = load();
        // Counted after load(), whose own request must not be mistaken for one sent by the refused
        // calls.
        const std::size_t before = requests();
        // All three ways into a change are tried, since each has to check the answer itself and
        // not rely on an earlier step having done so.
        expectRefused(runTask(client().roomApi<AssignmentApi>().assignmentFiles().prepareAppend(c.assignId, answer)),
                      c.message);
        // The draft id and the new file are acceptable here, which leaves the answer as the reason
        // for the refusal.
        expectRefused(runTask(client().roomApi<AssignmentApi>().assignmentFiles().saveAppend(
                          c.assignId, answer, 5, {{u"n.pdf"_s, 1}}, std::nullopt)),
                      c.message);
        expectRefused(runTask(client().roomApi<AssignmentApi>().removeAssignmentFiles(
                          c.assignId, answer, {fileOf(answer, kReport)}, std::nullopt)),
                      c.message);
        EXPECT_EQ(requests(), before);
        c.undo();
    }

    // A reply that carried warnings is no base for a change either.
    Json warned = load().status();
    // The folder, the text format and the plugin from the cases above are still in this status.
    // Getting kUnconfirmedChange therefore also shows that warnings are checked before the rules
    // on what can be edited.
    warned["warnings"] = Json::array({Json{{"warningcode", "x"}, {"message", "m"}}});
    const std::size_t before = requests();
    expectRefused(
        runTask(client().roomApi<AssignmentApi>().assignmentFiles().prepareAppend(kLab, AssignmentAnswer(warned))),
        kUnconfirmedChange);
    EXPECT_EQ(requests(), before);
}

// --- Removal ----------------------------------------------------------------------------

TEST_F(AssignmentFileChangesTest, RemovalSavesTheKeptFilesFromAFreshDraft)
{
    putFile("b.pdf", "%PDF-b");
    putFile("c.pdf", "%PDF-c");
    const AssignmentAnswer answer = load();
    // The caller names what goes, and the save carries what stays: c.pdf and the report are copied
    // into a draft that then replaces the answer's files.
    const MoodleResult<Json> removed = runTask(
        client().roomApi<AssignmentApi>().removeAssignmentFiles(kLab, answer, {fileOf(answer, "b.pdf")}, std::nullopt));
    ASSERT_TRUE(removed.isOk()) << removed.error().toString().toStdString();
    // The report was there first but now comes second, because the stored order is that of the
    // saved draft.
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"c.pdf", kReport}));
    EXPECT_EQ(assignments().answer(kStudentLogin, kLab)->files[0].bytes, "%PDF-c");
    // Removing a file must not touch the text, so it is compared with the text read before the
    // change.
    EXPECT_EQ(AssignmentAnswer(removed.value()).html().value(), answer.html().value());
    EXPECT_EQ(calls(kSave), 1u);

    // Lists that do not name answer files once each, and texts where none may stand.
    const AssignmentAnswer now = load();
    // A real entry with just its name changed, so that the refusal comes from the file not being
    // in the answer and not from a malformed entry.
    Json stranger = fileOf(now, kReport);
    stranger["filename"] = "stranger.pdf";
    struct Case {
        const char *name;
        QList<Json> files;
        std::optional<QString> html;
        QString message;
    };
    // A replacement text is accepted when every file goes and the answer has no text yet; the last
    // two rows break one condition each. The answer holds two files, so the row with one file
    // named twice has the right number of entries but still leaves c.pdf out.
    const std::vector<Case> cases{
        {"nothing to remove", {}, std::nullopt, kBadRemovalList},
        {"one file twice", {fileOf(now, kReport), fileOf(now, kReport)}, std::nullopt, kBadRemovalList},
        {"a file not in the answer", {stranger}, std::nullopt, kBadRemovalList},
        {"a text while a file remains", {fileOf(now, kReport)}, u"<p>Текст</p>"_s, kTextRequired},
        {"a text while the answer holds text", {fileOf(now, kReport), fileOf(now, "c.pdf")}, u"<p>Текст</p>"_s,
         kTextRequired},
    };
    const std::size_t before = requests();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(runTask(client().roomApi<AssignmentApi>().removeAssignmentFiles(kLab, now, c.files, c.html)),
                      c.message);
    }
    EXPECT_EQ(requests(), before);
    // Without text, a replacement made only of tags and blanks.
    assignments().setOnlineText(kStudentLogin, kLab, std::nullopt);
    // Read again after the text is cleared, so that the text rule about an existing text no longer
    // applies and the content of the replacement is what gets judged.
    const AssignmentAnswer textless = load();
    const std::size_t afterRead = requests();
    // Once the tags are taken out, " <p> </p><br> " is just blanks, so it counts as no text even
    // though the string is not empty.
    expectRefused(runTask(client().roomApi<AssignmentApi>().removeAssignmentFiles(
                      kLab, textless, textless.files().value(), u" <p> </p><br> "_s)),
                  kTextRequired);
    EXPECT_EQ(requests(), afterRead);
    // Still the single save of the successful removal at the top; none of the refused lists added
    // one.
    EXPECT_EQ(calls(kSave), 1u);
}

TEST_F(AssignmentFileChangesTest, RemovingTheLastFileSavesAnEmptyDraftFromEitherSource)
{
    // An empty draft already used: a drawn id that lands on it is not proven empty.
    const qint64 used = upload(u"taken.pdf"_s, "x", 0);
    struct Case {
        const char *name;
        bool unusedDraftIds;
        std::optional<QString> html; // the answer's own text stays without one
        std::optional<QString> expectedText;
    };
    // The two ways to an empty draft differ in what has to be proven. An id issued by the site is
    // used as it is, while a drawn id might belong to an existing draft and has to be listed
    // first.
    const std::vector<Case> cases{
        {"a draft id from the site, the text kept", true, std::nullopt,
         u"<p>Схема в третьей нормальной форме, отчёт во вложении.</p>"_s},
        {"a drawn draft id proven empty, a new text", false, u"<p>Только текст</p>"_s, u"<p>Только текст</p>"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the report back, since the round before has emptied the answer.
        putFile(kReport, "%PDF-report");
        // A new text is refused while the answer still holds one, so the old text goes first.
        if (c.html)
            assignments().setOnlineText(kStudentLogin, kLab, std::nullopt);
        ElearningApiClient &site = c.unusedDraftIds ? client() : siteWithout({kUnusedDraft});
        const AssignmentAnswer answer(runTask(site.roomApi<AssignmentApi>().getSubmissionStatus(kLab)).value());
        // The id source is fixed so that the drawn id can be found in the requests. In the first
        // round it is set too, but the site issues the id.
        const MoodleResult<Json> removed = runTask(site.roomApi<AssignmentApi>()
                                                       .assignmentFiles()
                                                       .withItemIdSource([]() { return 424242; })
                                                       .removeFiles(kLab, answer, answer.files().value(), c.html));
        ASSERT_TRUE(removed.isOk()) << removed.error().toString().toStdString();
        EXPECT_TRUE(fileNames().empty());
        EXPECT_EQ(assignments().answer(kStudentLogin, kLab)->onlineText, c.expectedText->toStdString());
        // Text remains in both rounds, so the answer is saved without files instead of being
        // withdrawn.
        EXPECT_EQ(calls(kRemove), 0u);
        if (!c.unusedDraftIds) {
            // The listing asks for the draft area of the signed-in user, 5120, at the drawn id. An
            // empty result is what allows the save to use that id.
            EXPECT_EQ(sent(kListing), (Fields{{"contextid", "-1"},
                                              {"contextlevel", "user"},
                                              {"instanceid", "5120"},
                                              {"component", "user"},
                                              {"filearea", "draft"},
                                              {"itemid", "424242"},
                                              {"filepath", "/"},
                                              {"filename", ""}}));
            // Field 1 is the files field, right after the assignment id. It must carry the very id
            // that was listed, or the proof would be about another draft.
            EXPECT_EQ(sent(kSave)[1], (std::pair<std::string, std::string>{"plugindata[files_filemanager]", "424242"}));
        }
    }

    // A drawn draft that holds a file, or a site that cannot list drafts: nothing is saved.
    const std::size_t saves = calls(kSave);
    putFile(kReport, "%PDF-report");
    // With no ids from the site, the change has to draw one; the source below returns the draft
    // that already holds taken.pdf.
    ElearningApiClient &site = siteWithout({kUnusedDraft});
    const AssignmentAnswer answer(runTask(site.roomApi<AssignmentApi>().getSubmissionStatus(kLab)).value());
    expectRefused(runTask(site.roomApi<AssignmentApi>()
                              .assignmentFiles()
                              .withItemIdSource([used]() { return used; })
                              .removeFiles(kLab, answer, answer.files().value(), std::nullopt)),
                  u"Не удалось подтвердить пустой черновик. Ответ не изменён."_s);
    // The draft ids are still switched off from the call above, so this client can neither get an
    // id nor check a drawn one.
    ElearningApiClient &blind = siteWithout({kListing});
    expectRefused(runTask(blind.roomApi<AssignmentApi>().removeAssignmentFiles(kLab, answer, answer.files().value(),
                                                                               std::nullopt)),
                  u"ЭОС не разрешает проверить пустой черновик. Ответ не изменён."_s);
    EXPECT_EQ(calls(kSave), saves);
    EXPECT_EQ(fileNames(), std::vector<std::string>{kReport});
}

TEST_F(AssignmentFileChangesTest, AnAnswerLeftEmptyIsWithdrawnWhereTheSiteAllowsIt)
{
    // Without text, removing all files leaves nothing in the answer. That is the condition for a
    // withdrawal in place of a save.
    assignments().setOnlineText(kStudentLogin, kLab, std::nullopt);
    // Without the remove function the empty save is refused by the site, from either draft.
    struct Case {
        const char *name;
        std::vector<std::string> missing;
        std::string draftSource;
    };
    // draftSource is the function whose count shows which way the empty draft was obtained: an id
    // from the site, or a listing of a drawn id.
    const std::vector<Case> cases{{"a draft id from the site", {kRemove}, kUnusedDraft},
                                  {"a drawn draft id", {kRemove, kUnusedDraft}, kListing}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ElearningApiClient &site = siteWithout(c.missing);
        const AssignmentAnswer answer(runTask(site.roomApi<AssignmentApi>().getSubmissionStatus(kLab)).value());
        EXPECT_FALSE(runTask(site.roomApi<AssignmentApi>().assignmentFiles().canRetract()).value());
        const std::size_t drafts = calls(c.draftSource);
        const std::size_t saves = calls(kSave);
        expectRefused(runTask(site.roomApi<AssignmentApi>().removeAssignmentFiles(kLab, answer, answer.files().value(),
                                                                                  std::nullopt)),
                      kEmptySaveRefused);
        EXPECT_EQ(calls(c.draftSource), drafts + 1);
        // The save really is sent here; the refusal is the site's answer to it, not a check made
        // beforehand.
        EXPECT_EQ(calls(kSave), saves + 1);
        // The refused save leaves the report in place, so the next round starts from the same
        // answer.
        EXPECT_EQ(fileNames(), std::vector<std::string>{kReport});
    }
    // Both functions come back before the withdrawal part, which uses the fixture's own client and
    // needs the remove function.
    moodle->allow(kRemove);
    moodle->allow(kUnusedDraft);

    // With it: the answer is withdrawn and proven withdrawn, with no draft and no save.
    const AssignmentAnswer answer = load();
    EXPECT_TRUE(runTask(client().roomApi<AssignmentApi>().assignmentFiles().canRetract()).value());
    const std::size_t saves = calls(kSave);
    const MoodleResult<Json> withdrawn = runTask(
        client().roomApi<AssignmentApi>().removeAssignmentFiles(kLab, answer, answer.files().value(), std::nullopt));
    ASSERT_TRUE(withdrawn.isOk()) << withdrawn.error().toString().toStdString();
    EXPECT_EQ(sent(kRemove), (Fields{{"assignid", "6601"}, {"userid", "5120"}}));
    EXPECT_EQ(calls(kSave), saves);
    // The success is judged on a status read back after the removal, and that reply is what the
    // caller receives.
    EXPECT_TRUE(AssignmentAnswer(withdrawn.value()).isWithdrawn().value());
    EXPECT_TRUE(fileNames().empty());
    EXPECT_EQ(assignments().answer(kStudentLogin, kLab)->status, "new");
}

// --- The site between the reads ---------------------------------------------------------

TEST_F(AssignmentFileChangesTest, AnAnswerChangedOnTheSiteIsNeverOverwritten)
{
    // Between loading and the first step.
    AssignmentAnswer answer = load();
    // The site moves on while `answer` keeps the old state. prepareAppend reads the status again
    // before copying, and that read has to reveal the difference.
    assignments().changeFile(kStudentLogin, kLab, kReport);
    expectRefused(runTask(client().roomApi<AssignmentApi>().assignmentFiles().prepareAppend(kLab, answer)),
                  kChangedOnSite);
    // A withdrawal checks the answer too.
    assignments().setOnlineText(kStudentLogin, kLab, std::nullopt);
    // Clearing the text is a change as well. Without this second read the refusal below would be
    // explained by the text and not by the changed file.
    answer = load();
    assignments().changeFile(kStudentLogin, kLab, kReport);
    expectRefused(runTask(client().roomApi<AssignmentApi>().removeAssignmentFiles(
                      kLab, answer, {fileOf(answer, kReport)}, std::nullopt)),
                  kChangedOnSite);

    // Between the first and the last step of an append.
    answer = load();
    const AssignmentFileChanges changes = client().roomApi<AssignmentApi>().assignmentFiles();
    // This step succeeds because the answer is still current; the change comes after the copies
    // were made.
    const qint64 draft = runTask(changes.prepareAppend(kLab, answer)).value();
    upload(u"new.pdf"_s, "%PDF-new", draft);
    // The draft now holds a copy of the old report. Saving it would put the old bytes over the new
    // ones, which is why saveAppend compares the answer once more.
    assignments().changeFile(kStudentLogin, kLab, kReport);
    expectRefused(runTask(changes.saveAppend(kLab, answer, draft, {{u"new.pdf"_s, 8}}, std::nullopt)), kChangedOnSite);

    // A closed answer counts as changed.
    answer = load();
    // The lock comes after the read, so the loaded answer still looks editable and the fresh read
    // finds it closed. An answer already closed when loaded gives kNotSafelyEditable instead.
    assignments().lock(kStudentLogin, kLab);
    expectRefused(runTask(client().roomApi<AssignmentApi>().assignmentFiles().prepareAppend(kLab, answer)),
                  kChangedOnSite);
    EXPECT_EQ(calls(kSave), 0u);
    EXPECT_EQ(calls(kRemove), 0u);
    EXPECT_EQ(fileNames(), std::vector<std::string>{kReport});
}

// --- Warnings, owners, drafts -----------------------------------------------------------

TEST_F(AssignmentFileChangesTest, WarningsAndUnprovenOwnersStopTheChange)
{
    // A second file keeps a removal of the report a removal of one: b.pdf remains and has to go
    // through a draft.
    putFile("b.pdf", "%PDF-b");
    enum class Step { append, removeOne, withdraw };
    struct Case {
        const char *name;
        Step step;
        std::function<void()> plan;
        QString message;
        bool changes; // the answer on the site changed all the same
    };
    // An append passes the site's message on to the user when there is one. The second list has no
    // message, so the fixed text is expected.
    const Json warning = Json::array({Json{{"warningcode", "couldnotsavesubmission"}, {"message", "Срок сдачи истёк"}}});
    const Json silent = Json::array({Json{{"warningcode", "couldnotsavesubmission"}}});
    // After a warned removal the message depends on what the site holds: warnNext with true
    // applies the write in spite of the warning, and the text then no longer says that the old
    // answer was kept. The rows about drafts plan a reply with user 1 in place of 5120, or with
    // item id 0; both must stop the change before a save.
    const std::vector<Case> cases{
        {"an append warned", Step::append, [&]() { assignments().warnNext(kSave, warning); }, u"Срок сдачи истёк"_s, false},
        {"an append warned without a message", Step::append, [&]() { assignments().warnNext(kSave, silent); },
         u"Moodle не подтвердил добавление файлов."_s, false},
        {"a removal warned, the answer kept", Step::removeOne, [&]() { assignments().warnNext(kSave, warning); },
         u"ЭОС отклонила изменения. Прежний ответ сохранён."_s, false},
        {"a removal warned, the answer changed", Step::removeOne, [&]() { assignments().warnNext(kSave, warning, true); },
         u"ЭОС вернула предупреждение. Обновите задание и проверьте ответ."_s, true},
        {"a fresh status with warnings", Step::removeOne, [&]() { moodle->setWarnings(kStatus, warning); },
         kUnconfirmedChange, false},
        {"a draft id with warnings", Step::removeOne, [&]() { moodle->setWarnings(kUnusedDraft, warning); },
         kUnconfirmedChange, false},
        {"a draft of another user", Step::removeOne,
         [&]() { moodle->planReply(kUnusedDraft, {200, "application/json", R"({"itemid":77,"userid":1,"warnings":[]})"}); },
         u"Не удалось подтвердить владельца черновика."_s, false},
        {"no draft id", Step::removeOne,
         [&]() { moodle->planReply(kUnusedDraft, {200, "application/json", R"({"itemid":0,"userid":5120})"}); },
         u"Moodle не создал черновик для изменения файлов."_s, false},
        {"a withdrawal warned", Step::withdraw, [&]() { assignments().warnNext(kRemove, warning); }, kUnconfirmedChange,
         false},
        {"a withdrawal not confirmed", Step::withdraw, [&]() { assignments().warnNext(kRemove, Json::array()); },
         u"Moodle не подтвердил удаление ответа."_s, false},
        {"a withdrawal by another user", Step::withdraw, [&]() { ASSERT_TRUE(runTask(preferences->setInt(moodle_keys::userId, 1)).isOk()); },
         kAnswerOwner, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A withdrawal needs an answer that would be left empty, so its text is cleared before the
        // answer is read.
        if (c.step == Step::withdraw)
            assignments().setOnlineText(kStudentLogin, kLab, std::nullopt);
        const AssignmentAnswer answer = load();
        const std::string revisionBefore = answer.revision().value().toStdString();
        const AssignmentFileChanges changes = client().roomApi<AssignmentApi>().assignmentFiles();
        std::optional<qint64> draft;
        // An append is prepared before plan() runs, so the planned fault meets the save and not
        // the copying.
        if (c.step == Step::append) {
            draft = runTask(changes.prepareAppend(kLab, answer)).value();
            upload(u"new.pdf"_s, "%PDF-new", *draft);
        }
        c.plan();
        // The two removals share one call. The files named decide between them: all of them for a
        // withdrawal, just the report otherwise.
        const MoodleResult<Json> result =
            c.step == Step::append
                ? runTask(changes.saveAppend(kLab, answer, *draft, {{u"new.pdf"_s, 8}}, std::nullopt))
                : runTask(changes.removeFiles(kLab, answer,
                                              c.step == Step::withdraw ? answer.files().value()
                                                                       : QList<Json>{fileOf(answer, kReport)},
                                              std::nullopt));
        expectRefused(result, c.message);
        // The refusal alone does not tell what happened on the site, so the revision is compared
        // with the one from before the step: equal when nothing was written, different in the row
        // marked as changing.
        EXPECT_EQ(load().revision().value().toStdString() != revisionBefore, c.changes);
        // Takes back what plan() may have set, so that the next case starts without its warnings
        // or its stored user id.
        moodle->setWarnings(kStatus, Json::array());
        moodle->setWarnings(kUnusedDraft, Json::array());
        ASSERT_TRUE(runTask(preferences->remove(moodle_keys::userId)).isOk());
        // Back to lab1_report.pdf, b.pdf and the text.
        assignments().putFile(kStudentLogin, kLab, {"/", kReport, "%PDF-report"});
        assignments().putFile(kStudentLogin, kLab, {"/", "b.pdf", "%PDF-b"});
        // This need not be the text the answer started with, as each round reads its revision
        // afresh.
        assignments().setOnlineText(kStudentLogin, kLab, "<p>Текст</p>");
        assignments().setStatus(kStudentLogin, kLab, "draft");
    }
}

TEST_F(AssignmentFileChangesTest, CopiesThatLandInDifferentDraftsAreRefused)
{
    // Two files are needed: a single copy could not end up in a draft different from the others.
    putFile("b.pdf", "%PDF-b");
    const AssignmentAnswer answer = load();
    // The client without issued ids is used because there the first copy makes the draft, and its
    // id is handed on to the copies that follow.
    AssignmentFileChanges::Operations operations =
        siteWithout({kUnusedDraft}).roomApi<AssignmentApi>().assignmentFiles().operations();
    // The real copy is kept and wrapped. The wrapper ignores the requested draft and passes 0, so
    // each file is truly uploaded but into a new draft, and the ids that come back differ.
    const auto copy = operations.copyFile;
    // Each copy goes into a draft of its own.
    operations.copyFile = [copy](Json file, qint64) { return copy(std::move(file), 0); };
    expectRefused(runTask(AssignmentFileChanges(operations).prepareAppend(kLab, answer)),
                  u"Moodle не подтвердил перенос файлов в один черновик."_s);
}

// --- The proof --------------------------------------------------------------------------

enum class Change { append, removeAll, withdraw };

// One way in which the reply after a write fails to prove the change, with the message expected
// for it.
struct ProofCase {
    const char *name;
    Change change;
    // Plans the site's behaviour: usually how it shows the answer after the write.
    std::function<void(sandbox::MoodleFake &)> plan;
    QString message;
};

// GoogleTest finds this overload and prints the case's name; a struct it cannot print would be
// shown as raw bytes.
void PrintTo(const ProofCase &c, std::ostream *out)
{
    *out << c.name;
}

// The edit applies to status replies after a write. The first load() and the check before the save
// still see the true answer, so the refusal comes from the read-back.
void reshape(sandbox::MoodleFake &moodle, std::function<void(Json &)> change)
{
    moodle.assignments().reshapeStatusAfterWrite(std::move(change));
}

// Returns a reference into the reply, so that assignments and erasures through it change what the
// site sends.
Json &submissionOf(Json &reply)
{
    return reply["lastattempt"]["submission"];
}

// Relies on the fake's order of plugins: the files stand first, and the online text is at index 1.
Json &filesOf(Json &reply)
{
    return submissionOf(reply)["plugins"][0]["fileareas"][0]["files"];
}

class AssignmentProofTest : public AssignmentFileChangesTest, public ::testing::WithParamInterface<ProofCase> {};

TEST_P(AssignmentProofTest, NoChangeIsReportedDoneUnlessTheReadBackProvesIt)
{
    const ProofCase &c = GetParam();
    // Both kinds of removal name all files below. The text decides what happens: with it an empty
    // draft is saved, without it the answer is withdrawn.
    if (c.change == Change::withdraw)
        assignments().setOnlineText(kStudentLogin, kLab, std::nullopt);
    const AssignmentAnswer answer = load();
    const AssignmentFileChanges changes = client().roomApi<AssignmentApi>().assignmentFiles();
    // The plan can be set before an append is prepared, because copying files into a draft is not
    // yet a write to the answer.
    c.plan(*moodle);
    // A placeholder that both branches overwrite. Being a success, it would fail the check below
    // if it were ever left in place.
    MoodleResult<Json> result = MoodleResult<Json>::ok(Json());
    if (c.change == Change::append) {
        const qint64 draft = runTask(changes.prepareAppend(kLab, answer)).value();
        upload(u"new.pdf"_s, "%PDF-new", draft);
        result = runTask(changes.saveAppend(kLab, answer, draft, {{u"new.pdf"_s, 8}}, std::nullopt));
    } else {
        result = runTask(changes.removeFiles(kLab, answer, answer.files().value(), std::nullopt));
    }
    expectRefused(result, c.message);
}

// After an append the reply lists the report at 0 and new.pdf at 1 with 8 bytes. Size 9 must be
// noticed, and so must entry 1 copied over entry 0, where the count of two is still right. An
// empty warning list makes the save look accepted though nothing changed. A missing file area is
// no proof of an empty one. The table copies the message constants, so it has to stand below them.
const ProofCase kProofCases[] = {
    {"no attempt", Change::append, [](auto &m) { reshape(m, [](Json &r) { r.erase("lastattempt"); }); }, kResultUnproven},
    {"another submission id", Change::append,
     [](auto &m) { reshape(m, [](Json &r) { submissionOf(r)["id"] = 1; }); }, kResultUnproven},
    {"another user", Change::append, [](auto &m) { reshape(m, [](Json &r) { submissionOf(r)["userid"] = 1; }); },
     kResultUnproven},
    {"another attempt", Change::append,
     [](auto &m) { reshape(m, [](Json &r) { submissionOf(r)["attemptnumber"] = 1; }); }, kResultUnproven},
    {"no status", Change::append, [](auto &m) { reshape(m, [](Json &r) { submissionOf(r).erase("status"); }); },
     kResultUnproven},
    {"the new file with another size", Change::append,
     [](auto &m) { reshape(m, [](Json &r) { filesOf(r)[1]["filesize"] = 9; }); }, kResultUnproven},
    {"a file listed twice", Change::append,
     [](auto &m) { reshape(m, [](Json &r) { filesOf(r)[0] = filesOf(r)[1]; }); }, kResultUnproven},
    {"a file missing", Change::append, [](auto &m) { reshape(m, [](Json &r) { filesOf(r).erase(1); }); },
     kResultUnproven},
    {"another text", Change::append,
     [](auto &m) {
         // The files are right in this reply; the text alone differs, so the proof has to compare
         // it as well.
         reshape(m, [](Json &r) { submissionOf(r)["plugins"][1]["editorfields"][0]["text"] = "<p>другой</p>"; });
     },
     kResultUnproven},
    {"a reply with warnings", Change::append,
     [](auto &m) { reshape(m, [](Json &r) { r["warnings"] = Json::array({Json{{"warningcode", "x"}}}); }); },
     kUnconfirmedChange},
    {"a reply that does not read", Change::append,
     [](auto &m) { reshape(m, [](Json &r) { submissionOf(r)["plugins"] = "x"; }); }, kResultUnproven},
    {"an empty save that changed nothing", Change::removeAll,
     [](auto &m) { m.assignments().warnNext(kSave, Json::array()); },
     u"После сохранения файлы по-прежнему в ответе. Удаление не подтверждено."_s},
    {"no empty file area", Change::removeAll,
     [](auto &m) { reshape(m, [](Json &r) { submissionOf(r)["plugins"][0].erase("fileareas"); }); }, kResultUnproven},
    {"withdrawn but shown as a draft", Change::withdraw,
     [](auto &m) { reshape(m, [](Json &r) { submissionOf(r)["status"] = "draft"; }); }, kResultUnproven},
    {"withdrawn with the files still shown", Change::withdraw,
     [](auto &m) {
         // Puts back the file list and leaves the status as it is. Together with the row before,
         // this shows that neither a withdrawn status nor an empty list is enough alone.
         reshape(m, [](Json &r) {
             filesOf(r) = Json::array({Json{{"filepath", "/"}, {"filename", kReport}, {"filesize", 48213}}});
         });
     },
     kResultUnproven},
};

INSTANTIATE_TEST_SUITE_P(ReadBack, AssignmentProofTest, ::testing::ValuesIn(kProofCases),
                         [](const ::testing::TestParamInfo<ProofCase> &info) {
                             std::string name = info.param.name;
                             // Test names may hold letters, digits and underscores, so "no
                             // attempt" becomes "no_attempt". Two cases that differ just in
                             // punctuation would clash. The cast is needed because isalnum is
                             // undefined for negative char values.
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

// --- Logout -----------------------------------------------------------------------------

TEST_F(AssignmentFileChangesTest, ALogoutWhileAStepIsHeldEndsTheChangeStaleAndSendsNothingMore)
{
    // Removing the report leaves b.pdf to be kept, and copying it is the upload that the first
    // case holds.
    putFile("b.pdf", "%PDF-b");
    struct Case {
        const char *name;
        std::string held;
        bool append;
    };
    const std::vector<Case> cases{
        {"the copy of a kept file", kUpload, false},
        {"the read before the save", kStatus, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The round before ended in a completed logout, so the student has to be made active
        // again.
        scope->activate(kStudent);
        const AssignmentAnswer answer = load();
        const AssignmentFileChanges changes = client().roomApi<AssignmentApi>().assignmentFiles();
        std::optional<qint64> draft;
        if (c.append) {
            draft = runTask(changes.prepareAppend(kLab, answer)).value();
            upload(u"new.pdf"_s, "%PDF-new", *draft);
        }
        // Set after the answer is loaded and the append prepared, since those steps read the
        // status too and would be caught by the hold.
        auto held = moodle->hold(c.held);
        StartedTask<MoodleResult<Json>> running(
            c.append ? changes.saveAppend(kLab, answer, *draft, {{u"new.pdf"_s, 8}}, std::nullopt)
                     : changes.removeFiles(kLab, answer, {fileOf(answer, kReport)}, std::nullopt));
        // Waits until the request has reached the site. A logout begun earlier could end the task
        // before the step in question was under way.
        ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
        scope->beginLogout();
        // Includes the held request, so any later increase would be a request sent after the
        // logout began.
        const std::size_t sentSoFar = requests();
        held->release();
        // The stale session has to surface as an exception, not as an error result that the caller
        // could show as a failed change.
        EXPECT_THROW(running.result(), StaleSessionException);
        EXPECT_EQ(requests(), sentSoFar);
        EXPECT_EQ(calls(kSave), 0u);
        EXPECT_EQ(fileNames(), (std::vector<std::string>{kReport, "b.pdf"}));
        scope->completeLogout();
        // Once the logout is complete, the change object cannot even be obtained, so a new change
        // cannot begin without a session.
        EXPECT_THROW(client().roomApi<AssignmentApi>().assignmentFiles(), StaleSessionException);
    }
}

} // namespace
