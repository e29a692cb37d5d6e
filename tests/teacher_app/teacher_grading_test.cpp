// Grading values: the attempt, Moodle scales, the editor's context, the draft record and the
// grade field's rules; and the teacher side's failure value.

#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/data/teacher_grade_draft.h"
#include "teacher_app/data/teacher_grading.h"

#include "teacher_fixture.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <limits>

namespace kelmor::teacher {
namespace {

using test::dumped;
using test::js;

// Builds items with the ids 1 to count, the unbroken numbering that TeacherGradeScale::create
// demands. Tests then spoil a single item to break a single rule.
std::vector<TeacherGradeScaleItem> items(qsizetype count, const QString &label = QStringLiteral("x"))
{
    std::vector<TeacherGradeScaleItem> list;
    for (qsizetype i = 0; i < count; ++i)
        list.push_back({i + 1, label});
    return list;
}

// Makes a valid scale with the fixed id 4, numbering the labels from 1 in the order given. Labels
// must satisfy create(), because the value is taken from the result even after the EXPECT has
// failed.
TeacherGradeScale scale(std::vector<QString> labels)
{
    std::vector<TeacherGradeScaleItem> list;
    for (std::size_t i = 0; i < labels.size(); ++i)
        list.push_back({qint64(i) + 1, labels[i]});
    auto made = TeacherGradeScale::create(4, std::move(list));
    EXPECT_TRUE(made);
    return made.value();
}

// The seven numbers all differ, so two members swapped in the key or in the JSON would show.
const TeacherGradeTarget kTarget{3, 17, 88, 40, 5, 0, 1};

TEST(TeacherGradingTest, ScaleChecksRunInOrder)
{
    // Two messages tell the stages apart: this one for the scale's id and the number of items, the
    // other for the items themselves.
    const QString definition = QStringLiteral("Некорректное определение шкалы Moodle.");
    const QString values = QStringLiteral("Некорректные значения шкалы Moodle.");
    std::vector<TeacherGradeScaleItem> gap = items(3);
    // The ids become 1, 3, 3, so the second item no longer has the id of its place.
    gap[1].id = 3;
    std::vector<TeacherGradeScaleItem> imageOnly = items(2);
    // Not an empty string, but nothing is left to read once the tag is taken away. The paragraph
    // below fails in the same way.
    imageOnly[1].label = QStringLiteral("<img src=\"a.png\">");
    std::vector<TeacherGradeScaleItem> emptyParagraph = items(2);
    emptyParagraph[0].label = QStringLiteral("<p> </p>");
    std::vector<TeacherGradeScaleItem> manyLong = items(27, QString(10000, u'a'));
    // An empty error means that the scale is accepted. The row with id 0 and a gap breaks both
    // stages and expects the definition message, which fixes their order. 27 labels of 10000 make
    // 270000 and are refused, while 26 make 260000 and pass; the exact bound is tested after the
    // table.
    const struct {
        const char *name;
        qint64 id;
        std::vector<TeacherGradeScaleItem> items;
        QString error;
    } cases[] = {
        {"10000 items", 1, items(10000), {}},
        {"10001 items", 1, items(10001), definition},
        {"no items", 1, {}, definition},
        {"id 0", 0, items(2), definition},
        {"id 0 and a gap", 0, gap, definition},
        {"an id off its place", 1, gap, values},
        {"an image only", 1, imageOnly, values},
        {"an empty paragraph", 1, emptyParagraph, values},
        {"a label of 10000", 1, items(1, QString(10000, u'a')), {}},
        {"a label of 10001", 1, items(1, QString(10001, u'a')), values},
        {"labels of 270000 in all", 1, manyLong, values},
        {"labels of 262144 in all", 1, items(26, QString(10000, u'a')), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = TeacherGradeScale::create(c.id, c.items);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(made);
        } else {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().kind, JsonModelError::Kind::format);
            EXPECT_EQ(made.error().detail, c.error);
        }
    }
    // Labels totalling one unit past the bound fail though each is short.
    std::vector<TeacherGradeScaleItem> exact = items(26, QString(10000, u'a'));
    // 26 × 10000 + 2144 = 262144, the largest total accepted. One more character makes 262145 and
    // fails.
    exact.push_back({27, QString(2144, u'a')});
    EXPECT_TRUE(TeacherGradeScale::create(1, exact));
    exact.back().label += u'a';
    EXPECT_FALSE(TeacherGradeScale::create(1, exact));
}

TEST(TeacherGradingTest, ScaleItemsLabelsAndAcceptedGrades)
{
    const TeacherGradeScale three = scale({QStringLiteral("плохо"), QStringLiteral("средне"), QStringLiteral("<b>отлично</b>")});
    // A grade picks an item only when it equals an id exactly. 2.5 is not rounded, 0 and 4 lie
    // outside the three items, and NaN and infinity must be turned away before any conversion to
    // an integer.
    const struct {
        double grade;
        std::optional<qint64> item;
    } picks[] = {{2.0, 2},  {1, 1},  {3, 3}, {2.5, std::nullopt}, {0, std::nullopt}, {4, std::nullopt},
                 {-1, std::nullopt}, {std::nan(""), std::nullopt}, {std::numeric_limits<double>::infinity(), std::nullopt}};
    for (const auto &p : picks) {
        const auto item = three.itemForGrade(p.grade);
        EXPECT_EQ(item ? std::optional<qint64>(item->id) : std::nullopt, p.item) << p.grade;
    }
    // The fingerprint keeps the label's <b> tags, while gradeLabel below shows the bare word.
    EXPECT_EQ(three.fingerprint(),
              QString::fromUtf8(R"({"id":4,"items":[{"id":1,"label":"плохо"},{"id":2,"label":"средне"},{"id":3,"label":"<b>отлично</b>"}]})"));

    TeacherGradeContext points{kTarget, 100};
    // The maximum stays at 100 beside a scale of three items. Since 2.5 is refused below, the
    // scale decides and not the maximum.
    TeacherGradeContext scaled{kTarget, 100};
    scaled.scale = three;
    TeacherGradeContext zero{kTarget, 0};
    // Without a scale a grade must lie from 0 to the maximum and have at most five decimals:
    // 0.00001 passes, 12.345678 does not. A maximum of 0 accepts nothing, not even 0. The label is
    // made for refused grades too, with a decimal comma and no trailing zeros.
    const struct {
        const TeacherGradeContext *context;
        double grade;
        const char *label;
        bool accepted;
    } cases[] = {
        {&points, 85.5, "85,5", true},    {&points, 7.0, "7", true},      {&points, 7.25, "7,25", true},
        {&points, 0, "0", true},          {&points, 100, "100", true},    {&points, 100.000001, "100,000001", false},
        {&points, 100.5, "100,5", false}, {&points, -1, "-1", false},     {&points, 0.00001, "0,00001", true},
        {&points, 12.345678, "12,345678", false},
        {&zero, 0, "0", false},
        {&scaled, 3, "отлично", true},    {&scaled, 1, "плохо", true},    {&scaled, 2.5, "Значение отсутствует в шкале", false},
        {&scaled, 0, "Значение отсутствует в шкале", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.grade);
        EXPECT_EQ(c.context->gradeLabel(c.grade), QString::fromUtf8(c.label));
        EXPECT_EQ(c.context->acceptsGrade(c.grade), c.accepted);
    }
}

TEST(TeacherGradingTest, TargetsNameOneAttempt)
{
    EXPECT_EQ(kTarget.key(), u"3:17:88:40:5:0:1");
    TeacherGradeTarget nextAttempt = kTarget;
    nextAttempt.attempt = 2;
    EXPECT_NE(nextAttempt, kTarget);
    // Three entries, of which two are equal, leave two in the set, so hashing and equality must
    // agree on the attempt number.
    EXPECT_EQ((QSet<TeacherGradeTarget>{kTarget, nextAttempt, kTarget}.size()), 2);

    // The ids come from two records: course, assignment and module from the assignment, the rest
    // from the submission. Group 9 must reach the sixth place of the key.
    TeachingAssignment assignment;
    assignment.id = 17;
    assignment.course = 3;
    assignment.cmid = 88;
    TeachingSubmission submission;
    submission.id = 40;
    submission.userid = 5;
    submission.groupid = 9;
    submission.attemptnumber = 1;
    const TeacherGradeTarget group = TeacherGradeTarget::from(assignment, submission);
    EXPECT_EQ(group.key(), u"3:17:88:40:5:9:1");

    EXPECT_EQ(dumped(kTarget.toJson()),
              R"({"courseId":3,"assignmentId":17,"moduleId":88,"submissionId":40,"userId":5,"groupId":0,"attempt":1})");
    EXPECT_EQ(TeacherGradeTarget::fromJson(kTarget.toJson()).value(), kTarget);
    const auto missing = TeacherGradeTarget::fromJson(js(R"({"courseId":3,"assignmentId":17,"moduleId":88,"submissionId":40,"userId":5,"groupId":0})"));
    ASSERT_FALSE(missing);
    // A missing member is refused with its name as the path, not read as 0, which would point at
    // another attempt.
    EXPECT_EQ(missing.error().path, u"attempt");
}

TEST(TeacherGradingTest, ContextStoredFormRoundTrips)
{
    TeacherGradeContext plain{kTarget, 100};
    plain.feedback = QStringLiteral("Хорошо");
    plain.fingerprint = QStringLiteral("{\"grade\":null}");
    plain.supportsComment = true;
    // Set to show that it is not stored: the JSON below has no such member, and a context read
    // back has cached false until asCached() makes a marked copy.
    plain.cached = true;
    EXPECT_EQ(dumped(plain.toJson()),
              R"({"target":{"courseId":3,"assignmentId":17,"moduleId":88,"submissionId":40,"userId":5,"groupId":0,"attempt":1},)"
              R"("maxGrade":100.0,"currentGrade":null,"feedback":"Хорошо","fingerprint":"{\"grade\":null}","blockReason":null,"supportsComment":true})");
    const auto back = TeacherGradeContext::fromJson(plain.toJson());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back.value().cached);
    EXPECT_TRUE(back.value().asCached().cached);
    EXPECT_FALSE(back.value().scale);
    EXPECT_FALSE(back.value().currentGrade);
    EXPECT_EQ(dumped(back.value().toJson()), dumped(plain.toJson()));

    // Adds what the first context lacks, a grade, a scale and a block reason, so the optional
    // members make the round trip as well.
    TeacherGradeContext full = plain;
    full.currentGrade = 85.0;
    full.scale = scale({QStringLiteral("зачёт"), QStringLiteral("незачёт")});
    full.blockReason = QStringLiteral("Оценивание в группе");
    const auto fullBack = TeacherGradeContext::fromJson(full.toJson());
    ASSERT_TRUE(fullBack);
    EXPECT_EQ(dumped(fullBack.value().toJson()), dumped(full.toJson()));
    EXPECT_EQ(fullBack.value().scale->fingerprint(), full.scale->fingerprint());

    // A stored scale goes through the scale's checks; required members must be there.
    Json badScale = full.toJson();
    // Gives the second item the id 5. Reading must fail with the scale's own message, so stored
    // data cannot get past the rules of create().
    badScale["scale"]["items"][1]["id"] = 5;
    const auto refused = TeacherGradeContext::fromJson(badScale);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail, u"Некорректные значения шкалы Moodle.");
    Json noComment = plain.toJson();
    noComment.erase("supportsComment");
    EXPECT_FALSE(TeacherGradeContext::fromJson(noComment));
}

TEST(TeacherGradeDraftTest, StoredDraftReadsInOrder)
{
    const std::string target = R"("target":{"courseId":3,"assignmentId":17,"moduleId":88,"submissionId":40,"userId":5,"groupId":0,"attempt":1})";
    // Puts the given members after a fixed valid part. A row may repeat a member of that part,
    // such as revision, and then relies on the later value winning in the parser.
    const auto draft = [&target](const std::string &members) {
        return js(R"({"version":1,)" + target + R"(,"gradeInput":"4,5","comment":"","baselineFingerprint":null,"revision":1,)"
                  R"("savedAt":"2026-12-15T10:00:00.000Z")" + members + "}");
    };
    // Rows with two errors fix the order of the checks: the version comes before the state, and
    // the kind of the attempted values comes before the state too. Being uncertain or confirmed
    // needs both an attempted grade and an attempted comment, and an empty comment counts as one.
    // A revision of "2" as text gives the state message, not a type error.
    const struct {
        Json in;
        const char *error; // "" reads; "!" a type error; else the format message
    } cases[] = {
        {draft(R"(,"state":"draft","attemptedGrade":null,"attemptedComment":null)"), ""},
        {draft(R"(,"state":"draft")"), ""},
        {js(R"({"version":2,"state":"nonsense"})"), "Неизвестный формат черновика оценки."},
        {js(R"({"state":"draft"})"), "Неизвестный формат черновика оценки."},
        // The attempted values' kinds are checked before the state.
        {draft(R"(,"state":"nonsense","attemptedGrade":"5")"), "!"},
        {draft(R"(,"state":"nonsense")"), "Не удалось прочитать состояние оценки."},
        {draft(R"(,"state":"draft","revision":0)"), "Не удалось прочитать состояние оценки."},
        {draft(R"(,"state":"draft","revision":"2")"), "Не удалось прочитать состояние оценки."},
        {draft(R"(,"state":"uncertain","attemptedGrade":4.5)"), "Не удалось прочитать состояние оценки."},
        {draft(R"(,"state":"confirmed","attemptedComment":"")"), "Не удалось прочитать состояние оценки."},
        {draft(R"(,"state":"uncertain","attemptedGrade":4.5,"attemptedComment":"")"), ""},
        {draft(R"(,"state":"draft","gradeInput":5)"), "!"},
        {draft(R"(,"state":"draft","baselineScale":{"id":1,"items":[{"id":2,"label":"x"}]})"), "Некорректные значения шкалы Moodle."},
        {draft(R"(,"state":"draft","savedAt":"yesterday")"), "not an ISO-8601 date-time"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(dumped(c.in));
        const auto read = TeacherGradeDraft::fromJson(c.in);
        const std::string expected = c.error;
        if (expected.empty()) {
            EXPECT_TRUE(read) << read.error().toString().toStdString();
        } else if (expected == "!") {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, JsonModelError::Kind::type);
        } else {
            ASSERT_FALSE(read);
            // The kind is checked along with the text, since the marked rows above fail with a
            // type error instead.
            EXPECT_EQ(read.error().kind, JsonModelError::Kind::format);
            EXPECT_EQ(read.error().detail.toStdString(), expected);
        }
    }
}

TEST(TeacherGradeDraftTest, WritesNullForNoneAndLeavesOutAbsentScales)
{
    // Revision, state and comment are not set here, so the expected text also pins their defaults:
    // 1, draft and empty.
    TeacherGradeDraft draft;
    draft.target = kTarget;
    draft.gradeInput = QStringLiteral("4,5");
    // 12 milliseconds and 345 microseconds are written as .012345. The second draft has no
    // microseconds and ends in .012, so the number of digits follows the value.
    draft.savedAt = DateTime::utc(2026, 12, 15, 10, 0, 0, 12, 345);
    EXPECT_EQ(dumped(draft.toJson()),
              R"({"version":1,"target":{"courseId":3,"assignmentId":17,"moduleId":88,"submissionId":40,"userId":5,"groupId":0,"attempt":1},)"
              R"("gradeInput":"4,5","comment":"","baselineFingerprint":null,"revision":1,"state":"draft",)"
              R"("savedAt":"2026-12-15T10:00:00.012345Z","attemptedGrade":null,"attemptedComment":null})");
    EXPECT_EQ(draft.parsedGrade(), 4.5);

    TeacherGradeDraft published = draft;
    published.baselineFingerprint = QStringLiteral("fp");
    published.baselineScale = scale({QStringLiteral("зачёт")});
    published.revision = 3;
    published.state = TeacherGradeDraftState::confirmed;
    published.attemptedGrade = 85.0;
    // Empty but present. It is stored as "" and differs from null, which stands for no attempt.
    published.attemptedComment = QStringLiteral("");
    published.attemptedScaleFingerprint = published.baselineScale->fingerprint();
    published.savedAt = DateTime::utc(2026, 12, 15, 10, 0, 0, 12);
    const QByteArray text = json::dump(published.toJson());
    EXPECT_TRUE(text.contains(R"("savedAt":"2026-12-15T10:00:00.012Z")"));
    EXPECT_TRUE(text.contains(R"("attemptedGrade":85.0)"));
    for (const TeacherGradeDraft &written : {draft, published}) {
        const auto back = TeacherGradeDraft::fromJson(written.toJson());
        ASSERT_TRUE(back) << back.error().toString().toStdString();
        // Comparing the written forms covers the members without a separate check for each; the
        // time is compared once more as a value, because equal text would not show that it is held
        // in UTC.
        EXPECT_EQ(dumped(back.value().toJson()), dumped(written.toJson()));
        EXPECT_TRUE(back.value().savedAt.isUtc());
        EXPECT_EQ(back.value().savedAt, written.savedAt);
    }
}

TEST(TeacherGradeDraftTest, GradeInputPrecisionAndComment)
{
    // Comma and point both separate decimals, and digits may be missing on one side but not on
    // both: "7," is 7 and ",5" is 0.5, while "," is nothing. Spaces around the number go,
    // including U+FEFF and U+00A0, but one inside refuses it. Exponents, hexadecimal and digits
    // outside ASCII, such as U+0665, are refused.
    const struct {
        const char16_t *in;
        std::optional<double> out;
    } inputs[] = {
        {u"5", 5},         {u"4,5", 4.5},          {u"4.5", 4.5},         {u",5", 0.5},      {u".5", 0.5},
        {u"7,", 7},        {u"-3", -3},            {u"+2", 2},            {u" 8 ", 8},       {u"\uFEFF9\u00A0", 9},
        {u"1e3", std::nullopt}, {u"1 000", std::nullopt}, {u"5,5,5", std::nullopt}, {u"abc", std::nullopt},
        {u"", std::nullopt}, {u"  ", std::nullopt}, {u",", std::nullopt},  {u"+", std::nullopt},
        {u"\u0665", std::nullopt}, {u"inf", std::nullopt}, {u"0x10", std::nullopt},
    };
    for (const auto &c : inputs) {
        SCOPED_TRACE(QString::fromUtf16(c.in).toStdString());
        EXPECT_EQ(parseTeacherGradeInput(QString::fromUtf16(c.in)), c.out);
    }
    // 400 nines have the form of a number but exceed the largest double, about 1.8e308, so the
    // result is none and not infinity.
    EXPECT_EQ(parseTeacherGradeInput(QString(400, u'9')), std::nullopt);

    // The size must stay below 100000 either way, with at most five decimals: 99999.99999 passes,
    // 100000 and 12.345678 do not. 0.1 passes although a double cannot hold it exactly, so the
    // check has to allow for rounding.
    const struct {
        double value;
        bool supported;
    } precisions[] = {
        {99999.99999, true}, {-99999.99999, true}, {100000, false},     {12.34567, true}, {12.345678, false},
        {0, true},           {0.1, true},           {std::nan(""), false}, {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto &c : precisions)
        EXPECT_EQ(teacherGradeHasSupportedPrecision(c.value), c.supported) << c.value;

    // CRLF and a lone CR both become a line feed. The blank line inside the text stays, while line
    // ends, spaces and the U+FEFF at either end are removed.
    EXPECT_EQ(normalizeTeacherGradeComment(u"\r\n\r\n  Хорошо.\r\n\r\nНо есть\rзамечания.\n\uFEFF \r\n"),
              u"Хорошо.\n\nНо есть\nзамечания.");
}

TEST(TeacherFailureTest, EveryFailureMapsAsACaughtError)
{
    const ApiFailure forbidden = ApiFailure::fromStatusCode(403);
    // A failure that is an ApiFailure already passes through unchanged and is not wrapped again.
    EXPECT_EQ(toApiFailure(forbidden), forbidden);

    const TransportError refused = TransportError::connectionRefused();
    EXPECT_EQ(toApiFailure(refused), ApiFailure::fromException(refused));
    EXPECT_EQ(toApiFailure(TransportError::badResponse(404)).kind(), ApiFailureKind::notFound);

    const TeacherFailure stale = TeacherFailure::state(QStringLiteral("Черновик устарел."));
    EXPECT_EQ(stale.message(), u"Черновик устарел.");
    EXPECT_EQ(stale.toString(), u"StateError: Черновик устарел.");
    // A local failure has no API kind of its own, so it becomes a contract failure. The cause
    // keeps the original text with its "StateError: " prefix.
    const ApiFailure mapped = toApiFailure(stale);
    EXPECT_EQ(mapped.kind(), ApiFailureKind::contract);
    ASSERT_TRUE(mapped.cause());
    EXPECT_EQ(mapped.cause()->text, u"StateError: Черновик устарел.");

    // A model error keeps its kind on the way: type stays type and format stays format. The path
    // "id" goes in front of the detail in the text, and the format error below, which has no path,
    // gives its detail alone.
    const TeacherFailure type = TeacherFailure::fromModelError(JsonModelError::typeError(QStringLiteral("id"), QStringLiteral("expected integer, got string")));
    EXPECT_TRUE(type.is(TeacherLocalError::Kind::type));
    EXPECT_EQ(type.toString(), u"TypeError: id: expected integer, got string");
    const TeacherFailure format = TeacherFailure::fromModelError(JsonModelError::formatError(QStringLiteral("Invalid calendar id")));
    EXPECT_TRUE(format.is(TeacherLocalError::Kind::format));
    EXPECT_EQ(format.message(), u"Invalid calendar id");
}

} // namespace
} // namespace kelmor::teacher
