// The live grading read and the grade save over loopback against the fake Moodle's grading
// functions: the block reasons and their order, the contract failure, the fingerprint's
// exact bytes and what changes them, and a save that writes only what was confirmed.

#include "sandbox/services/moodle_grading.h"
#include "teacher_app/data/teacher_grading_read.h"
#include "teacher_app/data/teacher_live_replies.h"
#include "teacher_app/teacher_live_test_support.h"

#include <functional>
#include <limits>

namespace kelmor::teacher::test {
namespace {

using sandbox::MoodleFake;
using sandbox::MoodleGrading;
using Json = nlohmann::ordered_json;
namespace reason = grading_read::reason;

// Members run in the order courseId, assignmentId, moduleId, submissionId, userId, groupId,
// attempt, as the "target" object of the fingerprint below spells them out. A groupId of 0 marks
// an individual submission. kScaled is on attempt 1, so its grade record has to match on a number
// other than the default 0.
const TeacherGradeTarget kPoints{7701, 8801, 9901, 6001, 501, 0, 0};
const TeacherGradeTarget kScaled{7701, 8802, 9902, 6002, 502, 0, 1};
const TeacherGradeTarget kTeam{7701, 8803, 9903, 6003, 503, 0, 0};

// The points assignment's fingerprint as the fake's starting state gives it.
const QString kPointsFingerprint = QStringLiteral(
    R"({"assignment":{"id":8801,"course":7701,"cmid":9901,"grade":100,"teamsubmission":0,"blindmarking":0,)"
    R"("markingworkflow":0,"markingallocation":0,"markinganonymous":0,"attemptreopenmethod":"none","maxattempts":-1,)"
    R"("markercount":null,"multimarkmethod":null,"multimarkrounding":null,"gradepenalty":0,"commentsConfig":[)"
    R"({"plugin":"comments","subtype":"assignfeedback","name":"commentinline","value":"0"},)"
    R"({"plugin":"comments","subtype":"assignfeedback","name":"enabled","value":"1"}]},)"
    R"("module":{"id":9901,"course":7701,"instance":8801,"modname":"assign","simpleGrading":true},)"
    R"("flags":{"id":88010,"userid":501,"assignment":null,"locked":0,"workflowstate":"","allocatedmarker":0},)"
    R"("submission":{"id":6001,"userid":501,"groupid":0,"attemptnumber":0,"status":"submitted",)"
    R"("timecreated":1766995000,"timemodified":1766996000},)"
    R"("target":{"courseId":7701,"assignmentId":8801,"moduleId":9901,"submissionId":6001,"userId":501,"groupId":0,"attempt":0},)"
    R"("grade":null,"statusGrade":null,"feedback":[],"blocked":null})");

// The comments plug-in of a status reply's feedback, with the files of its one area.
Json commentsPlugin(const char *text, Json files = Json::array())
{
    // The text goes out as format 1, so it passes through the markup check of plainGradeFeedback.
    // With the default empty file list the plug-in counts as having no files, which lets a case
    // test the text alone.
    return Json{{"type", "comments"},
                {"fileareas", Json::array({Json{{"area", "feedback"}, {"files", std::move(files)}}})},
                {"editorfields", Json::array({Json{{"name", "comments"}, {"text", text}, {"format", 1}}})}};
}

// A planned answer of `function` with this body.
sandbox::MoodleFake::Reply body(const Json &value)
{
    // Only the body is set; the other members of the reply keep their defaults, so a planned
    // answer differs from an ordinary one in its JSON.
    sandbox::MoodleFake::Reply reply;
    reply.body = value.dump();
    return reply;
}

// Puts the fake's grading functions on the site that the base fixture starts. Tests that expect a
// failure go through read(), which hands the error back; those that expect a context go through
// context(), which reports an error as a test failure.
class GradingReadTest : public LiveTeacherTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because install() dereferences the moodle it
        // provides.
        LiveTeacherTest::SetUp();
        grading = MoodleGrading::install(*moodle);
    }

    TeacherResult<TeacherGradeContext> read(LiveTeacherRepository &repo, const TeacherGradeTarget &target)
    {
        // Runs the task to its end and returns the result with its error untouched.
        return runTask(repo.gradingContext(target));
    }

    TeacherGradeContext context(LiveTeacherRepository &repo, const TeacherGradeTarget &target)
    {
        auto result = read(repo, target);
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // After an error the caller therefore goes on with an empty context, and its own
        // comparisons fail too. describe() is evaluated only on failure, so a successful result is
        // not asked for its error.
        EXPECT_TRUE(result.isOk()) << describe(result.error());
        return result.isOk() ? result.value() : TeacherGradeContext{};
    }

    std::size_t gradingCalls() const
    {
        // Sums the five read functions and the save. The scale function is not in the list, and
        // neither is anything sign-in calls by another name, so a test can compare two counts, or
        // expect 0, without allowing for the sign-in.
        std::size_t count = 0;
        for (const char *f : {"mod_assign_get_assignments", "core_course_get_course_module", "mod_assign_get_user_flags",
                              "mod_assign_get_submission_status", "mod_assign_get_grades", "mod_assign_save_grade"})
            count += moodle->callCount(f);
        return count;
    }

    // The handle through which a test steers the fake's grading state. The table tests replace it
    // by a new install for each row, so that one row's steering does not reach the next.
    std::shared_ptr<MoodleGrading> grading;
};

TEST(GradingReadPieces, RawGradeReadsNumbersAndDecimalTexts)
{
    // An empty grade with fails unset means the value was read and says "not graded". The limit
    // lies at -1, not at 0: -0.5 comes back as -0.5, -1 and "-1.00000" mean no grade, and -2
    // fails. Texts may have spaces around them and an exponent, so "1e2" is 100, but "1e999"
    // exceeds a double and fails.
    const struct {
        Json value;
        std::optional<double> grade;
        bool fails; // the read fails
    } cases[] = {
        {Json(), std::nullopt, false},
        {Json(85), 85.0, false},
        {Json(87.5), 87.5, false},
        {Json(" 85.50000 "), 85.5, false},
        {Json("1e2"), 100.0, false},
        {Json(-1), std::nullopt, false},
        {Json("-1.00000"), std::nullopt, false},
        {Json(-0.5), -0.5, false},
        {Json(-2), std::nullopt, true},
        {Json("-2"), std::nullopt, true},
        {Json("abc"), std::nullopt, true},
        {Json("1e999"), std::nullopt, true},
        {Json(true), std::nullopt, true},
        {Json::array(), std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.dump());
        const auto read = grading_read::rawGrade(c.value);
        // ASSERT, because value() below may be taken only from a result that did not fail.
        ASSERT_EQ(read.isError(), c.fails);
        if (!c.fails) {
            EXPECT_EQ(read.value(), c.grade);
        }
    }
    // The two ways to fail differ in kind. Text that is no number is a local format error, while a
    // well-formed number below the limit is an API contract failure, so a caller can tell them
    // apart.
    EXPECT_TRUE(grading_read::rawGrade(Json("x")).error().is(TeacherLocalError::Kind::format));
    EXPECT_TRUE(isApiFailure(grading_read::rawGrade(Json(-2)).error(), ApiFailureKind::contract, grading_read::kContract));
}

TEST(GradingReadPieces, PlainFeedbackAllowsOnlyParagraphsBreaksAndEntities)
{
    // An empty plain means the text cannot be shown as plain text without loss. Entities are
    // decoded once: "&amp;lt;" gives "&lt;" and not "<". References past U+10FFFF, such as
    // &#x110000;, and surrogates, such as &#57343; (0xDFFF), stay as typed. Format 2 is taken as
    // it stands and trimmed, so its <b> survives, yet a @@PLUGINFILE@@ link is refused there too.
    // Format 4 is refused even for a bare word.
    const struct {
        const char *text;
        qint64 format;
        std::optional<QString> plain;
    } cases[] = {
        {"<p>Хорошо &amp; ясно</p><P >Вторая</p>", 1, QStringLiteral("Хорошо & ясно\nВторая")},
        {"a<br/>b<BR>c", 0, QStringLiteral("a\nb\nc")},
        {"&amp;lt; &#65;&#x42;&nbsp;&quot;&apos;", 1, QStringLiteral("&lt; AB \"'")},
        {"&#x110000; &#99999999999999999999; &#xD800;&#57343;", 1,
         QStringLiteral("&#x110000; &#99999999999999999999; &#xD800;&#57343;")},
        {"&#x1F600;", 1, QString::fromUcs4(U"\U0001F600", 1)},
        {"<p>Очень <b>хорошо</b></p>", 1, std::nullopt},
        {"<a href=\"x\">ссылка</a>", 0, std::nullopt},
        {"см. @@PLUGINFILE@@/a.png", 2, std::nullopt},
        {"  <b>как есть</b>\r\n", 2, QStringLiteral("<b>как есть</b>")},
        {"текст", 4, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(grading_read::plainGradeFeedback(QString::fromUtf8(c.text), c.format), c.plain);
    }
}

TEST_F(GradingReadTest, PointsAndScaleContextsReadWithTheirExactFingerprint)
{
    auto repo = signedIn();
    // The points attempt starts ungraded, so there is neither a current grade nor feedback, and
    // this absence does not block it.
    const TeacherGradeContext points = context(*repo, kPoints);
    EXPECT_EQ(points.maxGrade, 100.0);
    EXPECT_EQ(points.currentGrade, std::nullopt);
    EXPECT_EQ(points.feedback, QString());
    EXPECT_EQ(points.blockReason, std::nullopt);
    EXPECT_TRUE(points.supportsComment);
    EXPECT_FALSE(points.cached);
    // A comparison of the whole text, so a reordered member, a number written another way, or an
    // absent value left out where null is expected fails here. Change the constant only together
    // with a deliberate change of the fingerprint's form.
    EXPECT_EQ(points.fingerprint, kPointsFingerprint);

    const TeacherGradeContext scaled = context(*repo, kScaled);
    EXPECT_EQ(scaled.blockReason, std::nullopt);
    // Stops the test here if there is no scale, as the next line dereferences it.
    ASSERT_TRUE(scaled.scale.has_value());
    EXPECT_EQ(scaled.scale->items().size(), 3U);
    // On a scale the maximum is the number of items, 3 here, and the grade 2.0 is the place of an
    // item in it.
    EXPECT_EQ(scaled.maxGrade, 3.0);
    EXPECT_EQ(scaled.currentGrade, 2.0);
    EXPECT_EQ(scaled.feedback, QStringLiteral("Хорошо & ясно\nВторая строка"));
    // The grade is written as a double, 2.0, although the context compares it as a number. The
    // fingerprint also keeps the comment with its tags and entities, while the context above holds
    // the decoded text, so a change of markup alone still changes the fingerprint.
    EXPECT_TRUE(scaled.fingerprint.contains(QStringLiteral(R"("timemodified":1766998000,"grader":77,"grade":2.0})")));
    EXPECT_TRUE(scaled.fingerprint.contains(
        QStringLiteral(R"("feedback":[{"type":"comments","text":"<p>Хорошо &amp; ясно</p><p>Вторая строка</p>","format":1,"hasFiles":false}])")));
    // Collects the status calls of both reads in the order they were made. The points read came
    // first with user 501, so the last call belongs to the scaled read.
    const auto statusCalls = [this] {
        std::vector<MoodleFake::Call> found;
        for (const MoodleFake::Call &call : moodle->calls())
            if (call.function == "mod_assign_get_submission_status")
                found.push_back(call);
        return found;
    }();
    ASSERT_FALSE(statusCalls.empty());
    EXPECT_EQ(statusCalls.back().fields.get("userid"), "502");
    // The raw setting asks Moodle for stored texts without its output formatting, so the
    // fingerprint can carry the comment as it is stored.
    EXPECT_EQ(statusCalls.back().fields.get("moodlewssettingraw"), "1");
}

TEST_F(GradingReadTest, TheFirstBlockReasonMetIsReported)
{
    // The plug-in is switched off here, yet a row that adds this entry expects a block: its
    // presence in the configuration is enough. Two rows share it by reference, so it must outlive
    // the table.
    const Json feedbackFileOff{{"plugin", "file"}, {"subtype", "assignfeedback"}, {"name", "enabled"}, {"value", "0"}};
    // A row steers the fake away from its starting state and names the one reason expected. Rows
    // that set two causes at once pin the order of the checks, because a swap of those checks
    // would report the other reason.
    const struct {
        const char *name;
        TeacherGradeTarget target;
        std::function<void(MoodleGrading &)> steer;
        QString reason;
    } cases[] = {
        {"team submission", kTeam, [](MoodleGrading &) {}, reason::markingSettings},
        {"anonymous marking member missing", kPoints,
         [](MoodleGrading &g) { g.setAssignment(MoodleGrading::kPointsAssignment, {{"markinganonymous", nullptr}}); },
         reason::markingSettings},
        {"zero maximum grade", kPoints,
         [](MoodleGrading &g) { g.setAssignment(MoodleGrading::kPointsAssignment, {{"grade", 0}}); }, reason::gradeType},
        {"scale id beyond the integers", kPoints,
         [](MoodleGrading &g) {
             // A negative grade names a scale by its negated id. The smallest qint64,
             // -9223372036854775808, has no positive counterpart in that type, so it has to be
             // caught before it is negated.
             g.setAssignment(MoodleGrading::kPointsAssignment, {{"grade", std::numeric_limits<qint64>::min()}});
         },
         reason::gradeType},
        {"grade type first, marking second", kPoints,
         [](MoodleGrading &g) {
             // Two causes in one row. The text "100" is not accepted as a grade type even though
             // it reads as a number, and it is reported ahead of the blind marking, which would
             // give markingSettings.
             g.setAssignment(MoodleGrading::kPointsAssignment, {{"grade", "100"}, {"blindmarking", 1}});
         },
         reason::gradeType},
        {"reopen until pass", kPoints,
         [](MoodleGrading &g) { g.setAssignment(MoodleGrading::kPointsAssignment, {{"attemptreopenmethod", "untilpass"}}); },
         reason::reopenMethod},
        {"grade penalty", kPoints,
         [](MoodleGrading &g) { g.setAssignment(MoodleGrading::kPointsAssignment, {{"gradepenalty", 1}}); },
         reason::markersOrPenalty},
        {"disabled feedback file plugin", kPoints,
         [&](MoodleGrading &g) { g.addConfig(MoodleGrading::kPointsAssignment, feedbackFileOff); }, reason::feedbackPlugin},
        {"advanced grading", kPoints,
         [](MoodleGrading &g) {
             // One entry with a method is enough to make the module's grading not simple.
             g.setModule(9901, {{"advancedgrading", Json::array({{{"area", "submissions"}, {"method", "rubric"}}})}});
         },
         reason::notSimple},
        {"locked before advanced grading is met later", kPoints,
         [](MoodleGrading &g) {
             // Sets a lock and a draft status together, and the lock is reported. The draft alone
             // gives submissionChanged, as a later row shows, so flags are judged before the
             // submission's status.
             g.setFlags(MoodleGrading::kPointsAssignment, {{"locked", 1}});
             g.setSubmission(MoodleGrading::kPointsAssignment, {{"status", "draft"}});
         },
         reason::lockedOrAllocated},
        {"allocated marker", kPoints,
         [](MoodleGrading &g) { g.setFlags(MoodleGrading::kPointsAssignment, {{"allocatedmarker", 9}}); },
         reason::lockedOrAllocated},
        {"scale read forbidden", kScaled, [](MoodleGrading &g) { g.forbidScale(true); }, reason::scaleForbidden},
        {"submission back in draft", kPoints,
         [](MoodleGrading &g) { g.setSubmission(MoodleGrading::kPointsAssignment, {{"status", "draft"}}); },
         reason::submissionChanged},
        {"several markers", kPoints,
         [](MoodleGrading &g) { g.setAssignment(MoodleGrading::kPointsAssignment, {{"markercount", 2}}); },
         reason::markersOrPenalty},
        {"another submission plug-in", kPoints,
         [](MoodleGrading &g) {
             // A submission plug-in that is switched on and not known to the read blocks the
             // grading. The value is the number 1 here, where other entries carry text.
             g.addConfig(MoodleGrading::kPointsAssignment,
                         {{"plugin", "codehandin"}, {"subtype", "assignsubmission"}, {"name", "enabled"}, {"value", 1}});
         },
         reason::submissionPlugin},
        {"unknown subtype before a feedback plug-in", kPoints,
         [&](MoodleGrading &g) {
             // With both entries present the unknown subtype is reported, although feedbackFileOff
             // alone gives feedbackPlugin.
             g.addConfig(MoodleGrading::kPointsAssignment,
                         {{"plugin", "x"}, {"subtype", "assignother"}, {"name", "enabled"}, {"value", "1"}});
             g.addConfig(MoodleGrading::kPointsAssignment, feedbackFileOff);
         },
         reason::unknownPlugin},
        {"comments switched off", kPoints,
         [](MoodleGrading &g) {
             // Replaces the whole list. Adding the entry instead would leave the starting
             // "enabled" one beside it and turn this into the duplicate case that follows.
             g.setAssignment(MoodleGrading::kPointsAssignment,
                             {{"configs", Json::array({{{"plugin", "comments"}, {"subtype", "assignfeedback"},
                                                        {"name", "enabled"}, {"value", "0"}}})}});
         },
         reason::commentsDisabled},
        {"comments enabled twice", kPoints,
         [](MoodleGrading &g) {
             // The starting state already has an "enabled" entry for comments with "1". Both
             // entries say on, and the read still refuses, because it needs exactly one.
             g.addConfig(MoodleGrading::kPointsAssignment,
                         {{"plugin", "comments"}, {"subtype", "assignfeedback"}, {"name", "enabled"}, {"value", 1}});
         },
         reason::commentsDisabled},
        {"scale function missing", kScaled,
         [this](MoodleGrading &) { moodle->disallow("core_competency_get_scale_values"); }, reason::scaleFunctionMissing},
        {"no submission", kPoints,
         [this](MoodleGrading &) {
             // The last attempt is there but holds no submission, which gives a block reason and
             // not a contract failure.
             moodle->planReply("mod_assign_get_submission_status",
                               body({{"lastattempt", {{"graded", false}}}, {"warnings", Json::array()}}));
         },
         reason::noSubmission},
        {"grade moved between the replies", kScaled,
         [this](MoodleGrading &g) {
             // Copies the stored grade and moves its time by 60 seconds in the grades reply alone.
             // The status reply still carries the old time, so the two replies disagree about the
             // same grade, and the read must not pick one of them.
             Json moved = g.gradeOf(MoodleGrading::kScaleAssignment);
             moved["timemodified"] = moved["timemodified"].get<qint64>() + 60;
             moodle->planReply("mod_assign_get_grades",
                               body({{"assignments", Json::array({{{"assignmentid", MoodleGrading::kScaleAssignment},
                                                                   {"grades", Json::array({moved})}}})},
                                     {"warnings", Json::array()}}));
         },
         reason::gradeChanged},
        {"grade between scale items", kScaled,
         [](MoodleGrading &g) { g.setGrade(MoodleGrading::kScaleAssignment, {{"grade", "2.50000"}}); }, reason::gradeOffScale},
        {"grade beyond the scale", kScaled,
         [](MoodleGrading &g) { g.setGrade(MoodleGrading::kScaleAssignment, {{"grade", 4}}); }, reason::gradeOffScale},
        {"formatted comment with files: files first", kScaled,
         [](MoodleGrading &g) {
             // Both causes are present, a file and the <b> markup, and the file is reported. The
             // next row has the same text without the file and gets the markup's reason.
             g.setFeedbackPlugins(MoodleGrading::kScaleAssignment,
                                  Json::array({commentsPlugin("<p><b>см.</b></p>", Json::array({{{"filename", "a.pdf"}}}))}));
         },
         reason::commentFiles},
        {"formatted comment", kScaled,
         [](MoodleGrading &g) {
             g.setFeedbackPlugins(MoodleGrading::kScaleAssignment, Json::array({commentsPlugin("<p><b>см.</b></p>")}));
         },
         reason::commentFormatted},
        {"no comments plug-in", kScaled,
         [](MoodleGrading &g) { g.setFeedbackPlugins(MoodleGrading::kScaleAssignment, Json::array()); },
         reason::commentUnconfirmed},
        {"two comments plug-ins", kScaled,
         [](MoodleGrading &g) {
             // A graded attempt needs exactly one comments plug-in: none, as in the row before,
             // and two both leave the current comment unconfirmed. The ungraded points attempt
             // passes with an empty feedback list.
             g.setFeedbackPlugins(MoodleGrading::kScaleAssignment, Json::array({commentsPlugin("a"), commentsPlugin("b")}));
         },
         reason::commentUnconfirmed},
        {"another feedback plug-in", kScaled,
         [](MoodleGrading &g) {
             // The comment itself is readable; the second plug-in is what blocks, even though it
             // lists no files.
             g.setFeedbackPlugins(MoodleGrading::kScaleAssignment,
                                  Json::array({commentsPlugin("Хорошо"), {{"type", "file"}, {"fileareas", Json::array()}}}));
         },
         reason::otherFeedback},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the fake's initial state, so the reason reported can come only from
        // this row's steering.
        grading = MoodleGrading::install(*moodle);
        c.steer(*grading);
        auto repo = signedIn(); // after the steering: the site's function list is read at sign-in
        const TeacherGradeContext blocked = context(*repo, c.target);
        EXPECT_EQ(blocked.blockReason, c.reason);
        // "blocked" is the last member, and it changes from null to the reason, so a blocked
        // context cannot share a fingerprint with an open one.
        EXPECT_TRUE(blocked.fingerprint.endsWith(QStringLiteral(R"("blocked":")") + c.reason + QStringLiteral("\"}")));
        // The disallow was made on moodle, which the rows share, and not on the replaced grading
        // state. It is undone here so that the next sign-in reads a full function list and later
        // scale rows can reach their own reason.
        moodle->allow("core_competency_get_scale_values");
    }

    // A block met in the assignment step makes the module's simple grading false.
    auto repo = signedIn();
    // Drops the last row's steering before the two checks that follow.
    grading = MoodleGrading::install(*moodle);
    EXPECT_TRUE(context(*repo, kTeam).fingerprint.contains(QStringLiteral(R"("modname":"assign","simpleGrading":false})")));
    // A forbidden scale leaves no scale and no maximum.
    grading->forbidScale(true);
    const TeacherGradeContext noScale = context(*repo, kScaled);
    EXPECT_EQ(noScale.maxGrade, 0.0);
    // The member is left out altogether, not written as null.
    EXPECT_FALSE(noScale.fingerprint.contains(QStringLiteral(R"("scale":)")));
}

TEST_F(GradingReadTest, MismatchedRepliesAreTheContractFailure)
{
    // One sign-in serves the whole table, since no row changes the list of functions that sign-in
    // reads.
    auto repo = signedIn();
    // Unlike a block reason, which still yields a context, these rows must yield an error and no
    // context. In the third row the assignment gets cmid 9902 while the target's moduleId is 9901,
    // so the reply does not describe the module asked for.
    const struct {
        const char *name;
        std::function<void(MoodleGrading &)> steer;
    } cases[] = {
        {"module of another kind", [](MoodleGrading &g) { g.setModule(9901, {{"modname", "quiz"}}); }},
        {"configuration not a list",
         [](MoodleGrading &g) { g.setAssignment(MoodleGrading::kPointsAssignment, {{"configs", "none"}}); }},
        {"module of another course",
         [](MoodleGrading &g) { g.setAssignment(MoodleGrading::kPointsAssignment, {{"cmid", 9902}}); }},
        {"submission time as text",
         [](MoodleGrading &g) { g.setSubmission(MoodleGrading::kPointsAssignment, {{"timemodified", "1766996000"}}); }},
        {"no flags and no warning that explains it",
         [this](MoodleGrading &) {
             // An empty list does not by itself prove that the student has no flags; without a
             // warning to account for it the reply is refused.
             moodle->planReply("mod_assign_get_user_flags",
                               body({{"assignments", Json::array()}, {"warnings", Json::array()}}));
         }},
        {"two flags records of the student",
         [this](MoodleGrading &) {
             // The two records are identical and belong to the student asked for. The read still
             // refuses, as it expects at most one and does not merge them.
             const Json flags{{"id", 1}, {"userid", 501}, {"locked", 0}};
             moodle->planReply("mod_assign_get_user_flags",
                               body({{"assignments", Json::array({{{"assignmentid", MoodleGrading::kPointsAssignment},
                                                                   {"userflags", Json::array({flags, flags})}}})},
                                     {"warnings", Json::array()}}));
         }},
        {"two grades of the attempt",
         [this](MoodleGrading &) {
             // User 501 and attempt 0 match kPoints, so both rows are the grade looked for.
             const Json grade{{"id", 7201}, {"userid", 501}, {"attemptnumber", 0}, {"timecreated", 1},
                              {"timemodified", 2}, {"grade", "5.00000"}};
             moodle->planReply("mod_assign_get_grades",
                               body({{"assignments", Json::array({{{"assignmentid", MoodleGrading::kPointsAssignment},
                                                                   {"grades", Json::array({grade, grade})}}})},
                                     {"warnings", Json::array()}}));
         }},
        {"more grade rows than a reply may list",
         [this](MoodleGrading &) {
             // The rows belong to user 502, so none of them is a duplicate of the wanted grade.
             // What is left to fail is their number, one more than kMaxReplyRows.
             const Json other{{"id", 7202}, {"userid", 502}, {"attemptnumber", 0}, {"timecreated", 1},
                              {"timemodified", 2}, {"grade", "5.00000"}};
             moodle->planReply("mod_assign_get_grades",
                               body({{"assignments", Json::array({{{"assignmentid", MoodleGrading::kPointsAssignment},
                                                                   {"grades", Json(std::vector<Json>(live_replies::kMaxReplyRows + 1, other))}}})},
                                     {"warnings", Json::array()}}));
         }},
        {"a module nested past the depth bound",
         [](MoodleGrading &g) {
             // Each pass wraps the value in one more array, which gives kMaxReplyDepth levels. The
             // reply's own objects around "extra" take the nesting past the bound.
             Json deep = 0;
             for (int i = 0; i < live_replies::kMaxReplyDepth; ++i)
                 deep = Json::array({deep});
             g.setModule(9901, {{"extra", deep}});
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        grading = MoodleGrading::install(*moodle);
        c.steer(*grading);
        const auto failed = read(*repo, kPoints);
        ASSERT_TRUE(failed.isError());
        EXPECT_TRUE(isApiFailure(failed.error(), ApiFailureKind::contract, grading_read::kContract));
    }
}

TEST_F(GradingReadTest, UnsafeTargetsAndMissingFunctionsBlockWithoutACall)
{
    auto repo = signedIn();
    TeacherGradeTarget group = kPoints;
    group.groupId = 5;
    const TeacherGradeContext blocked = context(*repo, group);
    EXPECT_EQ(blocked.blockReason, reason::notIndividual);
    // With no reply to describe, the fingerprint is a two-element array of the target and the
    // reason, in place of the object a live read gives.
    EXPECT_EQ(blocked.fingerprint, QString::fromUtf8(json::dump(Json::array(
                                       {group.toJson(), json::toStd(reason::notIndividual)}))));

    auto offline = repository(); // never connected to Moodle
    EXPECT_EQ(context(*offline, kPoints).blockReason, reason::functionsMissing);
    // Covers both halves of the test: neither the group target nor the repository without a
    // connection sent a grading call.
    EXPECT_EQ(gradingCalls(), 0U);
}

TEST_F(GradingReadTest, AClosedRepositoryReadsAndWritesNothing)
{
    // Closed while the last reply is on its way: the read gives no context.
    auto repo = signedIn();
    // Read while the repository is open, so the save further down carries a current fingerprint
    // and closing is the one thing left to refuse it.
    const TeacherGradeContext before = context(*repo, kPoints);
    const auto gate = moodle->hold("mod_assign_get_grades");
    // Started without being awaited. runTask would wait for a reply that the gate holds back.
    kelmor::testing::StartedTask<TeacherResult<TeacherGradeContext>> reading(repo->gradingContext(kPoints));
    // Waits until the request has reached the fake. Only then does dispose() fall between the
    // request and its reply, which is the moment under test.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return gate->arrived() == 1; }));
    repo->dispose();
    gate->release();
    EXPECT_TRUE(reading.result().isError());

    // Counted after the interrupted read has ended, so a call made by the closed repository would
    // show as a difference below.
    const std::size_t calls = gradingCalls();
    const auto closed = read(*repo, kPoints);
    ASSERT_TRUE(closed.isError());
    EXPECT_TRUE(closed.error().is(TeacherLocalError::Kind::state));
    EXPECT_EQ(closed.error().message(), grading_read::kClosed);
    const auto saved = runTask(repo->saveGrade({kPoints, 5, QString(), before.fingerprint}));
    ASSERT_TRUE(saved.isError());
    EXPECT_EQ(saved.error().message(), grading_read::kClosed);
    EXPECT_EQ(gradingCalls(), calls);
}

TEST_F(GradingReadTest, TheFingerprintIsStableAndFollowsTheSiteState)
{
    auto first = signedIn();
    const QString before = context(*first, kPoints).fingerprint;
    // The same fingerprint comes back on a second read and, below, from a new sign-in, so it may
    // hold nothing that belongs to the session or to the time of reading.
    EXPECT_EQ(context(*first, kPoints).fingerprint, before);
    first->dispose();
    auto reopened = signedIn();
    EXPECT_EQ(context(*reopened, kPoints).fingerprint, before);

    grading->setFlags(MoodleGrading::kPointsAssignment, {{"workflowstate", "inmarking"}});
    const QString flagged = context(*reopened, kPoints).fingerprint;
    EXPECT_NE(flagged, before);
    // Moves the submission's time one second on from 1766996000. The result is compared with the
    // fingerprint taken after the flags changed, so the submission alone must account for the
    // difference.
    grading->setSubmission(MoodleGrading::kPointsAssignment, {{"timemodified", 1766996001}});
    EXPECT_NE(context(*reopened, kPoints).fingerprint, flagged);
}

TEST_F(GradingReadTest, ASaveIsCheckedBeforeAnythingIsWritten)
{
    auto repo = signedIn();
    const QString fingerprint = context(*repo, kPoints).fingerprint;
    TeacherGradeTarget group = kPoints;
    group.groupId = 5;
    // The kBadCommand rows can be judged from the command alone. The grade 101 needs the site's
    // maximum of 100 to be refused, and the team attempt is refused with its own block reason
    // although its fingerprint is fresh.
    const struct {
        const char *name;
        TeacherGradeCommand command;
        QString message;
    } cases[] = {
        {"group submission", {group, 50, QString(), fingerprint}, grading_read::kBadCommand},
        {"negative grade", {kPoints, -1, QString(), fingerprint}, grading_read::kBadCommand},
        {"six decimals", {kPoints, 7.123456, QString(), fingerprint}, grading_read::kBadCommand},
        {"not a number", {kPoints, std::numeric_limits<double>::quiet_NaN(), QString(), fingerprint},
         grading_read::kBadCommand},
        {"empty fingerprint", {kPoints, 50, QString(), QString()}, grading_read::kChanged},
        {"above the maximum", {kPoints, 101, QString(), fingerprint}, grading_read::kOutOfScale},
        {"blocked attempt", {kTeam, 5, QString(), context(*repo, kTeam).fingerprint}, reason::markingSettings},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row, since the rows refused later may have read the site.
        const std::size_t callsBefore = gradingCalls();
        const auto refused = runTask(repo->saveGrade(c.command));
        ASSERT_TRUE(refused.isError());
        EXPECT_TRUE(isApiFailure(refused.error(), ApiFailureKind::validation, c.message));
        if (c.message == grading_read::kBadCommand) {
            EXPECT_EQ(gradingCalls(), callsBefore); // refused before the fresh read
        }
    }

    // A change on the site since the teacher looked refuses the save.
    grading->setFlags(MoodleGrading::kPointsAssignment, {{"workflowstate", "inreview"}});
    // The grade fits and the fingerprint was right when read, so the changed workflow state is the
    // only ground for refusal.
    const auto stale = runTask(repo->saveGrade({kPoints, 50, QString(), fingerprint}));
    ASSERT_TRUE(stale.isError());
    EXPECT_TRUE(isApiFailure(stale.error(), ApiFailureKind::validation, grading_read::kChanged));
    // The count runs over the whole test, so it also shows that none of the table's rows reached
    // the save function.
    EXPECT_EQ(moodle->callCount("mod_assign_save_grade"), 0U);
    EXPECT_TRUE(grading->gradeOf(MoodleGrading::kPointsAssignment).is_null());
}

TEST_F(GradingReadTest, ASavedGradeIsSentEncodedAndReadBack)
{
    auto repo = signedIn();
    const TeacherGradeContext before = context(*repo, kPoints);
    const auto saved =
        runTask(repo->saveGrade({kPoints, 15, QStringLiteral("  A & b <c>\r\n\"вторая\"  "), before.fingerprint}));
    ASSERT_TRUE(saved.isOk()) << describe(saved.error());
    std::optional<MoodleFake::Call> sent;
    for (const MoodleFake::Call &call : moodle->calls())
        if (call.function == "mod_assign_save_grade")
            sent = call;
    ASSERT_TRUE(sent.has_value());
    std::vector<std::pair<std::string, std::string>> fields;
    // Takes out the token, the function name and the reply format, which go with the call itself,
    // and leaves the arguments of the save.
    for (const auto &field : sent->fields.list)
        if (field.first != "wstoken" && field.first != "wsfunction" && field.first != "moodlewsrestformat")
            fields.push_back(field);
    // The order is compared as well. The grade goes out as a double, "15.0". In the comment the
    // outer spaces are trimmed, the CRLF becomes <br>, and &, < and > are escaped, while the
    // quotes stay as they are.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"assignmentid", "8801"},
        {"userid", "501"},
        {"grade", "15.0"},
        {"attemptnumber", "0"},
        {"addattempt", "0"},
        {"workflowstate", ""},
        {"applytoall", "0"},
        {"plugindata[assignfeedbackcomments_editor][text]", "A &amp; b &lt;c&gt;<br>\"вторая\""},
        {"plugindata[assignfeedbackcomments_editor][format]", "1"},
    };
    EXPECT_EQ(fields, expected);

    const TeacherGradeContext after = context(*repo, kPoints);
    EXPECT_EQ(after.currentGrade, 15.0);
    // Reading back undoes the encoding: <br> becomes a line feed and the entities their
    // characters. The text equals what was typed apart from the trimmed ends and the CRLF.
    EXPECT_EQ(after.feedback, QStringLiteral("A & b <c>\n\"вторая\""));
    EXPECT_EQ(after.blockReason, std::nullopt);
    // The stored grade changes the fingerprint, so a second save needs a new read first.
    EXPECT_NE(after.fingerprint, before.fingerprint);

    // The scale grade goes the same way.
    const TeacherGradeContext scaled = context(*repo, kScaled);
    ASSERT_TRUE(runTask(repo->saveGrade({kScaled, 3, QStringLiteral("Отлично"), scaled.fingerprint})).isOk());
    EXPECT_EQ(context(*repo, kScaled).currentGrade, 3.0);
}

TEST_F(GradingReadTest, ARefusedOrLostSaveLeavesTheSiteToTell)
{
    auto repo = signedIn();
    const QString fingerprint = context(*repo, kPoints).fingerprint;
    grading->refuseSaves(true);
    const auto refused = runTask(repo->saveGrade({kPoints, 40, QString(), fingerprint}));
    ASSERT_TRUE(refused.isError());
    EXPECT_TRUE(refused.error().isApiFailure());
    // The refused save left nothing on the site, so the fingerprint taken at the start still
    // matches and can be used again below.
    EXPECT_EQ(context(*repo, kPoints).currentGrade, std::nullopt);

    grading->refuseSaves(false);
    grading->loseNextSaveAnswer();
    const auto lost = runTask(repo->saveGrade({kPoints, 40, QString(), fingerprint}));
    ASSERT_TRUE(lost.isError());
    // One save is stored although the caller was given an error. A failed result therefore does
    // not prove that nothing was written, and the read that follows is what settles it.
    EXPECT_EQ(grading->savesStored(), 1);
    EXPECT_EQ(context(*repo, kPoints).currentGrade, 40.0);
}

} // namespace
} // namespace kelmor::teacher::test
