// The attendance queue's reading of the vault's document and of the site's answers, on
// documents and answers that the application never writes: a member of the wrong type is
// read as absent and nothing throws; a new local journal takes an id below every other and
// below zero, and never replaces a journal.

#include "teacher_app/data/teacher_attendance_documents.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace kelmor::teacher::test {
namespace {

// Parsing throws on malformed text, so a mistyped literal stops the test and does not pass for an
// empty document.
Json attendanceJson(const char *text)
{
    return Json::parse(text);
}

// The default id "r9" differs from the "r1" stored in one of the cases below, so the first call
// there must add a journal and not return the stored one.
LocalJournalRequest journalRequest(QString requestId = QStringLiteral("r9"))
{
    return {std::move(requestId), QStringLiteral("5"), QStringLiteral("7"), QStringLiteral("Группа"),
            QStringLiteral("Лекция"), Json::array(), 1'700'000'000, QStringLiteral("import9")};
}

// Each case gets a freshly parsed document, which its check may edit in place, so no case depends
// on another.
TEST(AttendanceDocumentsTest, MembersOfTheWrongTypeReadAsAbsent)
{
    struct Case {
        const char *label;
        const char *document;
        std::function<void(Json &)> check;
    };
    const std::vector<Case> cases{
        {"items that are not objects are never sent or matched",
         R"({"pending": [7, "k1", null, {"key": "k1", "kind": "mark"}]})",
         [](Json &doc) {
             const std::vector<Json> items = untriedAttendanceItems(doc["pending"], {});
             // All four come back, the non-objects included; it is the lookups by key below that
             // pass over them.
             ASSERT_EQ(items.size(), 4u);
             EXPECT_EQ(queuedAttendanceItem(doc["pending"], QStringLiteral("k1")), doc["pending"][3]);
             // The result points into the document itself, not to a copy, hence the comparison of
             // addresses.
             EXPECT_EQ(attendanceItem(doc, QStringLiteral("k1")), &doc["pending"][3]);
             removeAttendanceItem(doc, QStringLiteral("k1"));
             // The bare string "k1" stays: an item is matched by its key member, not by its own
             // value.
             EXPECT_EQ(doc["pending"], attendanceJson(R"([7, "k1", null])"));
         }},
        {"a key and a kind that are not text",
         R"({"pending": [{"key": 5, "kind": 1}, {"key": "k2", "kind": ["mark"]}]})",
         [](Json &doc) {
             EXPECT_FALSE(isAttendanceItem(doc["pending"][0], "mark"));
             EXPECT_FALSE(isAttendanceItem(doc["pending"][1], "mark"));
             // The number 5 is not turned into the text "5" for the comparison.
             EXPECT_EQ(attendanceItem(doc, QStringLiteral("5")), nullptr);
             EXPECT_EQ(attendanceTeacherDecision(doc["pending"][1]), std::nullopt);
         }},
        {"journals that are not objects are left out of the list and kept",
         R"({"journals": {"-1": "broken", "-2": {"id": -2, "courseid": 5}, "-3": [1]}})",
         [](Json &doc) {
             const Json list = attendanceListWithJournals(attendanceJson(R"({"sessions": [{"id": 9}]})"), doc["journals"],
                                                          QStringLiteral("5"));
             // The local journal comes ahead of the site's session, and its numeric course id 5
             // matches the course given as text.
             EXPECT_EQ(list["sessions"], attendanceJson(R"([{"id": -2, "courseid": 5}, {"id": 9}])"));
             EXPECT_EQ(attendanceJournal(doc["journals"], -1), std::nullopt);
             // The document has no pending list and journal -1 is a string, yet confirming neither
             // throws nor writes over that string.
             confirmAttendanceItem(doc, QStringLiteral("k"), attendanceJson(R"({"id": 12})"), true, -1, QStringLiteral("t"));
             EXPECT_EQ(doc["journals"]["-1"], "broken");
         }},
        {"a mark for a journal that is not an object is refused",
         R"({"journals": {"-1": "broken"}})",
         [](Json &doc) {
             // The second value is the session and the third the user; a negative session
             // addresses a local journal.
             const auto queued = queueAttendanceMark(doc, {QStringLiteral("m"), -1, 7, 0, "late", "", "Лекция"});
             ASSERT_TRUE(queued.isError());
             EXPECT_EQ(queued.error().message(), attendanceNoJournalText());
             EXPECT_EQ(doc["journals"]["-1"], "broken");
         }},
        {"an attempt mark that is not a boolean is no attempt",
         R"({"journals": {"-1": {"attempted": "yes", "entries": [{"userid": 7}]}},
             "pending": [{"key": "m0", "kind": "mark", "sessionid": 4, "userid": 7, "revision": 2, "attempted": 1}]})",
         [](Json &doc) {
             // "yes" does not count as an attempt, so the journal's own entry for user 7 can still
             // be changed.
             EXPECT_TRUE(queueAttendanceMark(doc, {QStringLiteral("m1"), -1, 7, 0, "late", "", "Лекция"}).isOk());
             EXPECT_EQ(doc["journals"]["-1"]["entries"][0]["status"], "late");
             EXPECT_TRUE(queueAttendanceMark(doc, {QStringLiteral("m2"), 4, 7, 9, "late", "", "Лекция"}).isOk());
             // The 1 in attempted is no attempt either, so the new mark for session 4 and user 7
             // takes the place of "m0" and does not queue behind it. It keeps that mark's revision
             // 2, not the 9 passed in.
             ASSERT_EQ(doc["pending"].size(), 1u);
             EXPECT_EQ(doc["pending"][0]["key"], "m2");
             EXPECT_EQ(doc["pending"][0]["revision"], 2);
         }},
        {"a conflict that is not an object",
         R"({"pending": [{"key": "m", "kind": "mark", "conflict": "x", "revision": 3}]})",
         [](Json &doc) {
             // A conflict of the wrong type still asks the teacher for a decision, but with the
             // general text, as "x" has no details to show.
             EXPECT_EQ(attendanceTeacherDecision(doc["pending"][0]), attendanceOtherMarkText());
             EXPECT_TRUE(resolveAttendanceConflict(doc, QStringLiteral("m"), true).isOk());
             // Resolving removes the conflict and replaces revision 3 with null; the member itself
             // stays.
             EXPECT_EQ(doc["pending"][0], attendanceJson(R"({"key": "m", "kind": "mark", "revision": null})"));
         }},
        {"a site's session whose local-only flag is not a boolean",
         R"({"pending": [{"key": "m", "kind": "mark", "sessionid": 4, "userid": 7, "status": "late", "note": ""}]})",
         [](Json &doc) {
             const Json session = attendanceJson(R"({"id": 4, "localonly": "yes", "code": "AB", "entries": [{"userid": 7}]})");
             // Since "yes" is not true, the session is treated as the site's. The queued mark sets
             // pending, gives user 7 the status "late", and the code "AB" is blanked.
             const Json shown = overlayAttendanceSession(session, doc["pending"], false);
             EXPECT_EQ(shown["pending"], true);
             EXPECT_EQ(shown["code"], "");
             EXPECT_EQ(shown["entries"][0]["status"], "late");
             // Nothing is queued for session 5, so pending is false, and the absence of entries
             // does no harm.
             EXPECT_EQ(overlayAttendanceSession(attendanceJson(R"({"id": 5, "localonly": 1})"), doc["pending"], true)["pending"],
                       false);
         }},
        {"a queued mark that is not an object, against the site's journal",
         R"({"pending": [3]})",
         [](Json &doc) {
             const Json session = attendanceJson(R"({"id": 4, "entries": [{"userid": 0, "revision": 1}]})");
             // The number 3 has no user, status or revision to compare, and the check still
             // returns a verdict against the entry of user 0.
             EXPECT_EQ(checkAttendanceMark(session, doc["pending"][0]).verdict, AttendanceMarkCheck::Verdict::applied);
             // The import parameters keep their full count of five even without an object to read,
             // while the open parameters come back empty.
             EXPECT_EQ(attendanceImportParams(doc["pending"][0]).size(), 5u);
             EXPECT_TRUE(attendanceOpenParams(doc["pending"][0]).empty());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Json doc = attendanceJson(c.document);
        // A failed ASSERT inside a check leaves only that lambda, so the remaining cases still
        // run.
        EXPECT_NO_THROW(c.check(doc));
    }
}

TEST(AttendanceDocumentsTest, ANewLocalJournalTakesAnIdBelowEveryOtherAndBelowZero)
{
    // A journal after this sequence would take the smallest qint64, whose negation no longer fits
    // when it is stored back as the sequence.
    const qint64 largest = std::numeric_limits<qint64>::max();
    struct Case {
        const char *label;
        Json document;
        std::optional<qint64> id; // none: refused
    };
    // The new id is one below the lowest among the negated sequence, the journal names and their
    // id fields: sequence 1 with names -4 and -2 gives -5, and an id field of -6 gives -7.
    // Negative sequences, and numbers at or past the limits, are passed over and give -1. The last
    // usable id is 1 - 2^53; a journal already there leaves none, so the request is refused.
    const std::vector<Case> cases{
        {"the first", Json::object(), -1},
        {"after three", attendanceJson(R"({"sequence": 3, "journals": {"-1": {}, "-2": {}, "-3": {}}})"), -4},
        {"the sequence lost", attendanceJson(R"({"journals": {"-1": {"id": -1, "requestid": "r1"}}})"), -2},
        {"the sequence behind", attendanceJson(R"({"sequence": 1, "journals": {"-4": {"id": -4}, "-2": "x"}})"), -5},
        {"an id field below the names", attendanceJson(R"({"sequence": 1, "journals": {"-1": {"id": -6}}})"), -7},
        {"a negative sequence", attendanceJson(R"({"sequence": -5})"), -1},
        {"the largest sequence", Json{{"sequence", largest}}, -1},
        {"a name at the smallest id", Json{{"journals", {{std::to_string(std::numeric_limits<qint64>::min()), 1}}}},
         -1},
        {"a sequence past the last id", Json{{"sequence", (qint64(1) << 53) - 1}}, -1},
        {"no id left", Json{{"journals", {{std::to_string(1 - (qint64(1) << 53)), Json::object()}}}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Json doc = c.document;
        const TeacherResult<Json> journal = addLocalJournal(doc, journalRequest());
        if (!c.id) {
            ASSERT_TRUE(journal.isError());
            EXPECT_TRUE(journal.error().is(TeacherLocalError::Kind::state));
            // Compares the whole document, so a sequence or an empty journals object left behind
            // would show.
            EXPECT_EQ(doc, c.document) << "a refusal writes nothing";
            continue;
        }
        ASSERT_TRUE(journal.isOk()) << journal.error().message().toStdString();
        EXPECT_EQ(journal.value()["id"], *c.id);
        EXPECT_EQ(doc["journals"][std::to_string(*c.id)], journal.value());
        // The sequence is stored as the positive counterpart of the id, so a lost or lagging one
        // is put right: after -5 it reads 5.
        EXPECT_EQ(doc["sequence"], -*c.id);
        // Every journal there was stays as it was.
        if (c.document.contains("journals")) {
            // Values that are not objects are compared too. A journal that had vanished would read
            // as null here and fail the comparison.
            for (const auto &[name, kept] : c.document["journals"].items())
                EXPECT_EQ(doc["journals"][name], kept) << name;
        }
        // The same request again gives the same journal.
        const TeacherResult<Json> again = addLocalJournal(doc, journalRequest());
        ASSERT_TRUE(again.isOk());
        // The match is by request id; otherwise the repeat would add a second journal one lower,
        // such as -2 after -1.
        EXPECT_EQ(again.value(), journal.value());
    }
}

} // namespace
} // namespace kelmor::teacher::test
