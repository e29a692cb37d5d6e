// The offline copy's rows: every record written to its row and read back equals the record
// read from Moodle's answer, and a row that does not read fails its whole list.

#include "teacher_app/data/teacher_cache_codec.h"

#include "support/scoped_time_zone.h"
#include "teacher_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace kelmor::teacher {
namespace {

using test::dumped;
using test::js;
using test::moodleFixture;
using test::site;

// Reads `answer` with `read`, writes the records' rows, reads the rows back with `read` and
// writes them again: the two row lists must match, so fresh and saved reads agree.
template <typename T, typename Read, typename Write>
std::vector<T> expectRoundTrip(const Json &answer, Read read, Write write)
{
    // The same reader takes Moodle's answer here and the saved rows below, so a record type needs
    // one reader that accepts both shapes.
    const auto fresh = TeacherCacheCodec::readRows<T>(answer, read);
    EXPECT_TRUE(fresh) << (fresh ? "" : fresh.error().toString().toStdString());
    // EXPECT lets the function run on, so this return keeps value() from being called on a failed
    // read. The ASSERT macros can't be used here, because they return void and this function
    // returns a vector.
    if (!fresh)
        return {};
    const Json rows = TeacherCacheCodec::writeRows(fresh.value(), write);
    // Dumping and parsing again puts the rows through JSON text, so the second read sees only what
    // survives serialisation.
    const auto saved = TeacherCacheCodec::readRows<T>(json::parse(json::dump(rows)).value(), read);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().toString().toStdString());
    if (!saved)
        return {};
    // Records are compared through their rows, which needs no equality operator on T but covers
    // only the fields the writer emits.
    EXPECT_EQ(dumped(TeacherCacheCodec::writeRows(saved.value(), write)), dumped(rows));
    // The records returned are those read from the rows, not the fresh ones, so the callers'
    // checks on single fields apply to what came back from the saved form.
    return saved.value();
}

// The parameter is a time zone name. Each test body runs once per zone, so the expected values in
// it must hold in all of them.
class TeacherCacheCodecTest : public ::testing::TestWithParam<const char *> {
protected:
    // A member is built before the test body runs, so the zone is already in place when the first
    // date is read.
    kelmor::test::ScopedTimeZone m_zone{GetParam()};
};

TEST_P(TeacherCacheCodecTest, MoodleAnswersAndTheirRowsReadAlike)
{
    const Json contents = moodleFixture("course_contents.json");
    for (const auto &[course, sections] : contents.items()) {
        SCOPED_TRACE(course);
        const auto read = expectRoundTrip<TeacherCourseSection>(sections, &TeacherCourseSection::fromJson,
                                                                &TeacherCacheCodec::section);
        // An empty list would round-trip trivially, and a failed read also comes back empty, so
        // both are caught here.
        EXPECT_FALSE(read.empty());
    }
    const auto courses =
        expectRoundTrip<TeacherCourse>(moodleFixture("courses_sokolova.json"), &TeacherCourse::fromJson, &TeacherCacheCodec::course);
    EXPECT_EQ(courses.size(), 10u);
    const Json quizFixture = moodleFixture("quiz.json");
    const auto quizzes = expectRoundTrip<TeacherQuiz>(quizFixture["quizzes"], &TeacherQuiz::fromJson,
                                                      &TeacherCacheCodec::quiz);
    EXPECT_EQ(quizzes.size(), 4u);
    const Json assignmentFixture = moodleFixture("assignments.json");
    // Each fixture entry wraps its assignment in "record"; the records are gathered into a plain
    // array because readRows takes a list of rows.
    Json assignments = Json::array();
    for (const Json &entry : assignmentFixture["assignments"])
        assignments.push_back(entry["record"]);
    const auto read = expectRoundTrip<TeachingAssignment>(assignments, &TeachingAssignment::fromJson,
                                                          &TeacherCacheCodec::assignment);
    ASSERT_FALSE(read.empty());
    ASSERT_TRUE(read[0].due);
    // The fixture's seconds become microseconds, and the LL suffix keeps the product in 64 bits.
    // 1730408400 is 2024-10-31 21:00 UTC, which is midnight on 1 November in Moscow; the instant
    // must be the same whichever zone is set.
    EXPECT_EQ(read[0].due->microsecondsSinceEpoch(), 1730408400LL * 1000000);
    // This is about the kind of date, not its offset: a due date is local even when the zone under
    // test is UTC.
    EXPECT_FALSE(read[0].due->isUtc());
    EXPECT_FALSE(read[0].cutoff);
    const Json people = moodleFixture("people.json")["users"];
    EXPECT_EQ(expectRoundTrip<CourseParticipant>(people, &CourseParticipant::fromJson, &TeacherCacheCodec::participant).size(),
              people.size());
}

TEST_P(TeacherCacheCodecTest, EveryWriterRoundTrips)
{
    // The second event leaves out modulename and description and has zero for its time, course and
    // instance, so absent and zero values go through the row as well.
    const Json events = js(R"([
        {"id": 1, "name": "Срок", "courseid": 2, "timestart": 1730408400, "timeduration": 60, "modulename": "assign",
         "instance": 3, "eventtype": "due", "groupid": 0, "description": "<p>x</p>"},
        {"id": 2, "name": "Встреча", "courseid": 0, "timestart": 0, "timeduration": 0, "instance": 0, "eventtype": "user",
         "groupid": 4}])");
    const auto calendar = expectRoundTrip<TeacherCalendarEvent>(events, &TeacherCalendarEvent::fromJson,
                                                                &TeacherCacheCodec::calendarEvent);
    ASSERT_EQ(calendar.size(), 2u);
    // Calendar times are read as UTC, unlike the local due dates of assignments and timemodified
    // of submissions. Mixing the two up would change how the date is written.
    EXPECT_TRUE(calendar[0].timestart.isUtc());
    EXPECT_EQ(calendar[0].timestart.microsecondsSinceEpoch(), 1730408400LL * 1000000);
    EXPECT_EQ(calendar[1].modulename, u"");

    const std::string file = R"({"filename": "a.pdf", "fileurl": "https://edu.kelmor.test/pluginfile.php/5/a.pdf?token=t", "filesize": 3})";
    // The three submissions cover the content states: text and a file give available, no plugins
    // at all gives missing, and a plugin list with only "comments" gives partial.
    const Json submissions = js(R"([
        {"id": 40, "userid": 5, "status": "submitted", "attemptnumber": 2, "timemodified": 1730000000,
         "gradingstatus": "notgraded", "groupid": 0, "plugins": [
            {"type": "onlinetext", "editorfields": [{"name": "onlinetext", "text": "<p>Ответ</p>", "format": 1}]},
            {"type": "file", "fileareas": [{"area": "submission_files", "files": [)" + file + R"(]}]}]},
        {"userid": 6, "status": "new", "timemodified": 1730000001},
        {"userid": 7, "status": "submitted", "timemodified": 1730000002, "plugins": [{"type": "comments"}]}])");
    // readRows passes the reader nothing but the row, so the lambda supplies the site that
    // fromJson also needs.
    const auto read = expectRoundTrip<TeachingSubmission>(
        submissions, [](const Json &o) { return TeachingSubmission::fromJson(o, site()); }, &TeacherCacheCodec::submission);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(toString(read[0].content.state()), toString(SubmissionContentState::available));
    EXPECT_EQ(read[0].content.text(), u"Ответ");
    ASSERT_EQ(read[0].content.files().size(), 1u);
    // The token is gone from the address after reading, while the path stays as it was.
    EXPECT_EQ(read[0].content.files()[0].fileurl, u"https://edu.kelmor.test/pluginfile.php/5/a.pdf?#");
    EXPECT_FALSE(read[0].timemodified.isUtc());
    EXPECT_EQ(toString(read[1].content.state()), toString(SubmissionContentState::missing));
    // Missing content is still written out with its state, so it can be told from available
    // content that happens to be empty.
    EXPECT_EQ(dumped(TeacherCacheCodec::submission(read[1])["content"]), R"({"version":1,"state":"missing"})");
    EXPECT_EQ(toString(read[2].content.state()), toString(SubmissionContentState::partial));

    TeacherLesson local{QStringLiteral("ОС"), DateTime::local(2025, 3, 10, 8, 0), QStringLiteral("08:00 - 09:30"),
                        QStringLiteral("301"), QStringLiteral("Лекция"), QStringLiteral("timetable")};
    TeacherLesson utc = local;
    // 05:00 UTC is the same instant as 08:00 in Moscow, so in that zone the two lessons differ in
    // the kind of date and not in the moment.
    utc.date = DateTime::utc(2025, 3, 10, 5, 0);
    utc.category.clear();
    // A local date is written as wall-clock time with milliseconds and no offset, which is why
    // this text is the same in all three zones.
    EXPECT_EQ(dumped(TeacherCacheCodec::lesson(local)),
              R"({"title":"ОС","date":"2025-03-10T08:00:00.000","time":"08:00 - 09:30","room":"301","kind":"Лекция","category":"timetable"})");
    for (const TeacherLesson &lesson : {local, utc}) {
        const auto back = TeacherCacheCodec::readLesson(TeacherCacheCodec::lesson(lesson));
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value().date, lesson.date);
        EXPECT_EQ(dumped(TeacherCacheCodec::lesson(back.value())), dumped(TeacherCacheCodec::lesson(lesson)));
    }
    // Category may be absent and then reads as empty, whereas a row without a title is refused in
    // OneBadRowFailsItsList.
    const auto noCategory = TeacherCacheCodec::readLesson(js(R"({"title":"t","date":"2025-03-10T08:00:00.000","time":"","room":"","kind":""})"));
    ASSERT_TRUE(noCategory);
    EXPECT_EQ(noCategory.value().category, u"");
}

TEST_P(TeacherCacheCodecTest, SavedRowsAreSanitisedAgainOnReading)
{
    // A row written by an older build, or altered: reading applies the rules again.
    const Json rows = js(R"([{"name": "Тема", "summary": "<p onclick=\"x()\">Введение</p><script>y()</script>", "modules": [
        {"id": 9, "name": "Файл", "modname": "resource", "url": "https://edu.kelmor.test/mod/resource/view.php?id=9&wstoken=t",
         "visible": false, "description": "", "instance": 1, "structure": "", "contents": [
            {"type": "file", "filename": "a.pdf", "fileurl": "https://user:pw@edu.kelmor.test/pluginfile.php/1/a.pdf",
             "filesize": 1, "timemodified": 2, "content": "", "filepath": "/"},
            {"type": "file", "filename": "b.pdf", "fileurl": "https://edu.kelmor.test/pluginfile.php/1/b.pdf?token=t",
             "filesize": 1, "timemodified": 2, "content": "<b>b</b>", "filepath": "/"}]},
        {"id": 10, "name": "Страница", "modname": "page", "url": "", "description": "", "instance": 2, "structure": "",
         "contents": []}]}])");
    const auto read = TeacherCacheCodec::readRows<TeacherCourseSection>(rows, &TeacherCourseSection::fromJson);
    ASSERT_TRUE(read);
    const TeacherCourseSection &section = read.value()[0];
    // The onclick attribute and the whole script element go, including the script's text, while
    // the paragraph markup stays.
    EXPECT_EQ(section.summary, u"<p>Введение</p>");
    // Only the wstoken parameter is removed; id has to stay, as it selects the module.
    EXPECT_EQ(section.modules[0].url, u"https://edu.kelmor.test/mod/resource/view.php?id=9");
    EXPECT_FALSE(section.modules[0].visible);
    // The second module has no "visible" key, and absence counts as visible.
    EXPECT_TRUE(section.modules[1].visible);
    // The file with user information has an empty address, and is dropped on the next read.
    ASSERT_EQ(section.modules[0].contents.size(), 2u);
    EXPECT_EQ(section.modules[0].contents[0].fileurl, u"");
    EXPECT_EQ(section.modules[0].contents[1].fileurl, u"https://edu.kelmor.test/pluginfile.php/1/b.pdf?");
    // A file's content is reduced to plain text, unlike the summary, which keeps its permitted
    // tags.
    EXPECT_EQ(section.modules[0].contents[1].content, u"b");
    const auto again = TeacherCacheCodec::readRows<TeacherCourseSection>(
        TeacherCacheCodec::writeRows(read.value(), &TeacherCacheCodec::section), &TeacherCourseSection::fromJson);
    ASSERT_TRUE(again);
    ASSERT_EQ(again.value()[0].modules[0].contents.size(), 1u);
    EXPECT_EQ(again.value()[0].modules[0].contents[0].filename, u"b.pdf");
}

// The failure of a list read, "" when it reads.
template <typename T, typename Read>
QString listFailure(const Json &rows, Read read)
{
    const auto result = TeacherCacheCodec::readRows<T>(rows, read);
    return result ? QString() : result.error().toString();
}

TEST_P(TeacherCacheCodecTest, OneBadRowFailsItsList)
{
    // The lambdas fix the record type and reader, giving all three lists the one signature the
    // table below needs.
    const auto lessons = [](const Json &rows) { return listFailure<TeacherLesson>(rows, &TeacherCacheCodec::readLesson); };
    const auto events = [](const Json &rows) {
        return listFailure<TeacherCalendarEvent>(rows, &TeacherCalendarEvent::fromJson);
    };
    const auto courses = [](const Json &rows) { return listFailure<TeacherCourse>(rows, &TeacherCourse::fromJson); };
    // Indexes in the errors count from zero: in the first case row 0 is good and row 1 has the bad
    // date, hence [1].date. A fault of the row as a whole gives the index without a field, and a
    // value that isn't an array gives no index.
    const struct {
        std::function<QString(const Json &)> read;
        const char *rows;
        // This is only the start of the message. The title and category cases stop after the path,
        // so the wording that follows is left open.
        const char *error;
    } cases[] = {
        {lessons,
         R"([{"title":"t","date":"2025-03-10T08:00:00.000","time":"","room":"","kind":""},
             {"title":"t","date":"10.03.2025","time":"","room":"","kind":""}])",
         "FormatException: [1].date: not an ISO-8601 date-time"},
        {lessons, R"([{"date":"2025-03-10T08:00:00.000","time":"","room":"","kind":""}])", "TypeError: [0].title: "},
        {lessons, R"([{"title":"t","date":"2025-03-10T08:00:00.000","time":"","room":"","kind":"","category":5}])",
         "TypeError: [0].category: "},
        {events,
         R"([{"id":1,"name":"n","courseid":2,"timestart":3,"timeduration":0,"instance":0,"eventtype":"due","groupid":0},
             {"id":2,"name":"n","courseid":2,"timestart":3,"timeduration":0,"eventtype":"due","groupid":0}])",
         "FormatException: [1]: Invalid calendar instance"},
        {courses, R"([{"id":1,"fullname":"a"}, "row"])", "TypeError: [1]: expected object"},
        {courses, R"({"id":1,"fullname":"a"})", "TypeError: expected array"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        const QString failure = c.read(js(c.rows));
        // A list that reads gives an empty string, which starts with none of these prefixes, so an
        // unexpected success fails here too.
        EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.error))) << failure.toStdString();
    }
}

// One zone is UTC itself, one lies east of it and one west, so a mix-up of local and UTC time
// shows in either direction.
INSTANTIATE_TEST_SUITE_P(Zones, TeacherCacheCodecTest, ::testing::Values("UTC", "Europe/Moscow", "America/New_York"));

} // namespace
} // namespace kelmor::teacher
