// The teacher side's records read from Moodle's and the university's answers.

#include "teacher_app/data/teacher_cache_codec.h"
#include "teacher_app/data/teacher_records.h"

#include "support/scoped_time_zone.h"
#include "teacher_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace kelmor::teacher {
namespace {

using test::dumped;
using test::js;
using test::site;

// What a reader made of one object: the record's row (its JSON form), "!<key>" for a type
// error at that key, or "#<message>" for a format error.
template <typename T>
std::string outcome(const ModelResult<T> &read, const std::function<Json(const T &)> &row)
{
    // The three outcomes share one string so that a table can expect any of them: a row starts
    // with a brace, so the two prefixes cannot be taken for one. An error of a kind other than
    // format is shown by its path alone.
    if (read)
        return dumped(row(read.value()));
    if (read.error().kind == JsonModelError::Kind::format)
        return "#" + read.error().detail.toStdString();
    return "!" + read.error().path.toStdString();
}

// Both sides are compared as text, so the order of keys in `out` and the form of a number count: a
// grade read from 100 has to be written 100.0.
struct ReaderCase {
    const char *in;
    const char *out;
};

void expectReads(const std::vector<ReaderCase> &cases, const std::function<std::string(const Json &)> &read)
{
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(read(js(c.in)), c.out);
    }
}

TEST(TeacherRecordsTest, RequiredDefaultAndWrongKindValues)
{
    // "PersonId" is looked at first, and a null there falls through to "personId". When neither
    // gives a number the error names "PersonId", whichever spelling was missing. A missing login
    // takes the default, but one of the wrong kind fails the read.
    expectReads(
        {
            {R"({"PersonId": 7})", R"({"personId":7,"login":"Преподаватель"})"},
            {R"({"PersonId": null, "personId": 7, "login": "ivanova"})", R"({"personId":7,"login":"ivanova"})"},
            {R"({"Login": "ivanova"})", "!PersonId"},
            {R"({"PersonId": "7"})", "!PersonId"},
            {R"({"PersonId": 7, "Login": 5})", "!Login"},
        },
        [](const Json &o) {
            return outcome<TeacherProfile>(TeacherProfile::fromJson(o), [](const TeacherProfile &p) {
                return Json{{"personId", p.personId}, {"login", json::toStd(p.login)}};
            });
        });
    // An optional text may be absent or null and reads as empty, while a number in its place is an
    // error. Ids must be JSON integers: 3.0 is refused although its value is whole. Unknown keys
    // such as idnumber are passed over.
    expectReads(
        {
            {R"({"id": 3, "fullname": "ОС", "idnumber": "x"})", R"({"id":3,"fullname":"ОС","shortname":""})"},
            {R"({"id": 3, "fullname": "ОС", "shortname": null})", R"({"id":3,"fullname":"ОС","shortname":""})"},
            {R"({"id": 3})", "!fullname"},
            {R"({"id": 3.0, "fullname": "ОС"})", "!id"},
            {R"({"id": 3, "fullname": "ОС", "shortname": 1})", "!shortname"},
        },
        [](const Json &o) { return outcome<TeacherCourse>(TeacherCourse::fromJson(o), &TeacherCacheCodec::course); });
    expectReads(
        {
            {R"({"id": 5, "fullname": "Соколова А. В.", "email": "a@b"})", R"({"id":5,"fullname":"Соколова А. В."})"},
            {R"({"fullname": "Соколова"})", "!id"},
            {R"({"id": 5, "fullname": null})", "!fullname"},
        },
        [](const Json &o) {
            return outcome<CourseParticipant>(CourseParticipant::fromJson(o), &TeacherCacheCodec::participant);
        });
    // The grade may be written as an integer and is 0.0 when absent, but a number in quotes is
    // refused. A missing cmid fails the read even though the assignment has its own id.
    expectReads(
        {
            {R"({"id": 1, "course": 2, "cmid": 3, "name": "Лаб", "duedate": 1730408400, "grade": 100})",
             R"({"id":1,"course":2,"cmid":3,"name":"Лаб","duedate":1730408400,"gradingduedate":0,"cutoffdate":0,"grade":100.0})"},
            // A fraction of a second is dropped; 0, negative and absent dates are none.
            {R"({"id": 1, "course": 2, "cmid": 3, "name": "Лаб", "duedate": 1730408400.9, "cutoffdate": -5,
                 "gradingduedate": 1730400000})",
             R"({"id":1,"course":2,"cmid":3,"name":"Лаб","duedate":1730408400,"gradingduedate":1730400000,"cutoffdate":0,"grade":0.0})"},
            // The cut-off takes any value; the due date only a number.
            {R"({"id": 1, "course": 2, "cmid": 3, "name": "Лаб", "cutoffdate": "soon", "duedate": null})",
             R"({"id":1,"course":2,"cmid":3,"name":"Лаб","duedate":0,"gradingduedate":0,"cutoffdate":0,"grade":0.0})"},
            {R"({"id": 1, "course": 2, "cmid": 3, "name": "Лаб", "duedate": "1730408400"})", "!duedate"},
            {R"({"id": 1, "course": 2, "name": "Лаб"})", "!cmid"},
            {R"({"id": 1, "course": 2, "cmid": 3, "name": "Лаб", "grade": "100"})", "!grade"},
        },
        [](const Json &o) {
            return outcome<TeachingAssignment>(TeachingAssignment::fromJson(o), &TeacherCacheCodec::assignment);
        });
    // Without an id the submission reads with id 0, while userid, status and timemodified are
    // given in every row that succeeds. The first row has no plugins and its content is "missing";
    // the second has an object where plugins are expected and its content is "partial", without
    // failing the read.
    expectReads(
        {
            {R"({"userid": 5, "status": "new", "timemodified": 1730000000})",
             R"({"id":0,"content":{"version":1,"state":"missing"},"userid":5,"status":"new","attemptnumber":0,"timemodified":1730000000,"gradingstatus":"","groupid":0})"},
            {R"({"id": 40, "userid": 5, "status": "submitted", "timemodified": 1730000000, "plugins": {}})",
             R"({"id":40,"content":{"version":1,"state":"partial"},"userid":5,"status":"submitted","attemptnumber":0,"timemodified":1730000000,"gradingstatus":"","groupid":0})"},
            {R"({"userid": 5, "status": "new"})", "!timemodified"},
            {R"({"userid": 5, "status": "new", "timemodified": 1730000000.0})", "!timemodified"},
            {R"({"userid": 5, "status": "new", "timemodified": 1, "attemptnumber": 1.5})", "!attemptnumber"},
            {R"({"status": "new", "timemodified": 1})", "!userid"},
        },
        [](const Json &o) {
            return outcome<TeachingSubmission>(TeachingSubmission::fromJson(o, site()), &TeacherCacheCodec::submission);
        });
}

TEST(TeacherRecordsTest, ActivitiesFollowTheVisibleStructureAndFileRules)
{
    // The members are spliced in right after the id, so each text is either empty or starts with a
    // comma. A failed read is reported here and an empty activity returned, which lets the
    // remaining rows run.
    const auto activity = [](const char *members) {
        auto read = TeacherCourseActivity::fromJson(js(std::string(R"({"id": 9)") + members + "}"));
        EXPECT_TRUE(read) << (read ? "" : read.error().toString().toStdString());
        return read ? read.value() : TeacherCourseActivity();
    };
    // Only false and a number equal to zero hide an activity. The text "0" and null leave it
    // shown, as does a missing key.
    const struct {
        const char *visible;
        bool shown;
    } visibility[] = {{"", true},           {R"(, "visible": 1)", true},     {R"(, "visible": true)", true},
                      {R"(, "visible": 0)", false}, {R"(, "visible": false)", false}, {R"(, "visible": 0.0)", false},
                      {R"(, "visible": "0")", true}, {R"(, "visible": null)", true}};
    for (const auto &c : visibility) {
        SCOPED_TRACE(c.visible);
        EXPECT_EQ(activity(c.visible).visible, c.shown);
    }

    // A non-empty structure text wins over the contents. Otherwise the first entry of type
    // "content" whose content is a text is taken: 5 is passed over for "text", but an empty text
    // ends the search, so "later" is not reached. A structure of the wrong kind counts as none and
    // does not fail the read.
    const struct {
        const char *members;
        const char *structure;
    } structures[] = {
        {R"(, "structure": "[1,2]", "contents": [{"type": "content", "content": "other"}])", "[1,2]"},
        {R"(, "structure": "", "contents": [{"type": "file"}, {"type": "content", "content": "book"}])", "book"},
        {R"(, "contents": [{"type": "content", "content": ""}, {"type": "content", "content": "later"}])", ""},
        {R"(, "contents": [{"type": "content", "content": 5}, {"type": "content", "content": "text"}])", "text"},
        {R"(, "structure": 7)", ""},
    };
    for (const auto &c : structures) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(activity(c.members).structure, QString::fromUtf8(c.structure));
    }

    // Of the five entries one is kept: the others are not of type file, have an empty or absent
    // fileurl, or are not objects. The token parameter is cut from both addresses, and where it
    // was the only parameter the question mark stays. The size 10.7 is cut to 10, the script goes
    // together with its text, and a null name or filepath takes its default.
    const TeacherCourseActivity files = activity(R"(, "name": null, "url": "https://edu.kelmor.test/mod/resource/view.php?id=9&token=t",
        "contents": [{"type": "file", "fileurl": "https://edu.kelmor.test/pluginfile.php/1/a.pdf?token=t", "filename": "a.pdf",
                      "filesize": 10.7, "content": "<p>x<script>y</script></p>", "filepath": null},
                     {"type": "url", "fileurl": "https://man7.org/"},
                     {"type": "file", "fileurl": ""},
                     {"type": "file"},
                     "stray"])");
    EXPECT_EQ(files.name, u"Материал");
    EXPECT_EQ(files.url, u"https://edu.kelmor.test/mod/resource/view.php?id=9");
    ASSERT_EQ(files.contents.size(), 1u);
    EXPECT_EQ(files.contents[0].fileurl, u"https://edu.kelmor.test/pluginfile.php/1/a.pdf?");
    EXPECT_EQ(files.contents[0].filesize, 10);
    EXPECT_EQ(files.contents[0].content, u"x");
    EXPECT_EQ(files.contents[0].filepath, u"/");

    // A kept file entry of the wrong shape, a module that is not an object, contents that
    // are not a list: the read fails.
    EXPECT_FALSE(TeacherCourseActivity::fromJson(js(R"({"id": 9, "contents": [{"type": "file", "fileurl": "x", "filename": 3}]})")));
    EXPECT_FALSE(TeacherCourseActivity::fromJson(js(R"({"id": 9, "contents": {}})")));
    EXPECT_FALSE(TeacherCourseActivity::fromJson(js(R"({"name": "no id"})")));
    // The error path carries the index of the bad module, counted from zero, so 5 after one good
    // module is reported at modules[1]. One bad module fails the whole section.
    const auto section = TeacherCourseSection::fromJson(js(R"({"modules": [{"id": 1}, 5]})"));
    ASSERT_FALSE(section);
    EXPECT_EQ(section.error().path, u"modules[1]");
    const auto empty = TeacherCourseSection::fromJson(js(R"({"summary": "<p onclick=\"x\">Введение</p>"})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.value().name, u"Раздел");
    // A summary keeps its tags and loses the event attribute, unlike a file's content above, which
    // comes out as bare text.
    EXPECT_EQ(empty.value().summary, u"<p>Введение</p>");
    EXPECT_TRUE(empty.value().modules.empty());
}

TEST(TeacherRecordsTest, SubmissionReviewStateAndFileScope)
{
    // The conditions are checked before the grading status: a draft that is "graded" is still
    // notSubmitted, and a submission with userid 0 is unknown whatever its grading.
    // "readyforrelease" gives awaitingRelease with groupid 0 but unknown with groupid 4. An empty
    // grading status is unknown as well.
    const struct {
        const char *status;
        qint64 userid;
        qint64 groupid;
        const char *grading;
        SubmissionReviewState state;
    } cases[] = {
        {"submitted", 5, 0, "readyforrelease", SubmissionReviewState::awaitingRelease},
        {"submitted", 5, 4, "readyforrelease", SubmissionReviewState::unknown},
        {"draft", 5, 0, "graded", SubmissionReviewState::notSubmitted},
        {"submitted", 0, 0, "notgraded", SubmissionReviewState::unknown},
        {"submitted", 5, 0, "notgraded", SubmissionReviewState::needsReview},
        {"submitted", 5, 0, "notmarked", SubmissionReviewState::needsReview},
        {"submitted", 5, 0, "inmarking", SubmissionReviewState::inProgress},
        {"submitted", 5, 0, "readyforreview", SubmissionReviewState::inProgress},
        {"submitted", 5, 0, "inreview", SubmissionReviewState::inProgress},
        {"submitted", 5, 0, "graded", SubmissionReviewState::graded},
        {"submitted", 5, 0, "released", SubmissionReviewState::graded},
        {"submitted", 5, 0, "", SubmissionReviewState::unknown},
    };
    for (const auto &c : cases) {
        TeachingSubmission s;
        s.status = QString::fromUtf8(c.status);
        s.userid = c.userid;
        s.groupid = c.groupid;
        s.gradingstatus = QString::fromUtf8(c.grading);
        EXPECT_EQ(toString(s.reviewState()), toString(c.state)) << c.status << " " << c.grading;
    }
    TeachingSubmission s;
    s.id = 40;
    s.userid = 5;
    s.attemptnumber = 2;
    // The argument comes first and the submission's own id second, so 17 and 40 must not change
    // places; user, group and attempt follow, each behind its label.
    EXPECT_EQ(s.fileScope(17), u"submission:17:40:user:5:group:0:attempt:2");
}

TEST(TeacherRecordsTest, QuizNumbersAreLenient)
{
    // Nothing here fails the read. Numbers may come as text, with spaces around them; 12.9 is cut
    // to 12. Words, null, true and "1e400", which is too large for a double, all give 0.
    // "courseid" is used when "course" is absent, and "course" wins when both are given, so the
    // second row has 3 and not 4.
    expectReads(
        {
            {R"({"id": 12.9, "courseid": "44", "timelimit": "600", "grade": 10.5, "sumgrades": "7.5"})",
             R"({"id":12,"course":44,"name":"Тест","intro":"","timelimit":600,"grade":10.5,"attempts":0,"sumgrades":7.5,"timeopen":0,"timeclose":0,"overduehandling":"","graceperiod":0})"},
            {R"({"id": "x", "course": 3, "courseid": 4, "timelimit": "ten", "attempts": null, "sumgrades": true,
                 "timeopen": " 100 ", "grade": "1e400", "name": "Итоговый", "intro": "<b onclick=\"x\">i</b>"})",
             R"({"id":0,"course":3,"name":"Итоговый","intro":"<b>i</b>","timelimit":0,"grade":0.0,"attempts":0,"sumgrades":0.0,"timeopen":100,"timeclose":0,"overduehandling":"","graceperiod":0})"},
        },
        [](const Json &o) { return outcome<TeacherQuiz>(TeacherQuiz::fromJson(o), &TeacherCacheCodec::quiz); });
}

TEST(TeacherRecordsTest, CalendarEventsAreCheckedInOrder)
{
    const std::string valid =
        R"("id": 1, "name": "Срок сдачи", "courseid": 2, "timestart": 1730408400, "timeduration": 0, "modulename": "assign",
           "instance": 3, "eventtype": "due", "groupid": 0)";
    const auto with = [&valid](const char *over) {
        Json object = js("{" + valid + "}");
        // Held in a variable because items() refers to the object it is called on, and a temporary
        // would be gone while the loop still runs. The text "absent" is a marker that removes the
        // key, so it cannot be tested as a value itself.
        const Json overrides = js(over);
        for (const auto &[key, value] : overrides.items()) {
            if (value == "absent")
                object.erase(key);
            else
                object[key] = value;
        }
        return object;
    };
    // Rows with several bad members show the order of the checks: modulename comes before id, id
    // before courseid and groupid, name before timestart, eventtype before groupid. modulename may
    // be missing, which gives an empty text, but may not be null. The largest 64-bit duration is
    // refused because adding the start would overflow, while 8640000000000 still fits.
    const struct {
        const char *over;
        const char *out;
    } cases[] = {
        {"{}",
         R"({"id":1,"name":"Срок сдачи","courseid":2,"timestart":1730408400,"timeduration":0,"modulename":"assign","instance":3,"eventtype":"due","groupid":0})"},
        {R"({"modulename": "absent"})",
         R"({"id":1,"name":"Срок сдачи","courseid":2,"timestart":1730408400,"timeduration":0,"modulename":"","instance":3,"eventtype":"due","groupid":0})"},
        {R"({"modulename": 3, "id": 0, "name": 1})", "#Invalid calendar modulename"},
        {R"({"modulename": null})", "#Invalid calendar modulename"},
        {R"({"id": 0, "courseid": -1, "groupid": "x"})", "#Invalid calendar id"},
        {R"({"id": 1.0})", "#Invalid calendar id"},
        {R"({"name": null, "timestart": -1})", "#Invalid calendar name"},
        {R"({"courseid": "absent"})", "#Invalid calendar courseid"},
        {R"({"timestart": -1})", "#Invalid calendar timestart"},
        {R"({"timeduration": -5})", "#Invalid calendar timeduration"},
        // A duration the start cannot be moved by without overflowing.
        {R"({"timeduration": 9223372036854775807})", "#Invalid calendar timeduration"},
        {R"({"timeduration": 8640000000000})",
         R"({"id":1,"name":"Срок сдачи","courseid":2,"timestart":1730408400,"timeduration":8640000000000,"modulename":"assign","instance":3,"eventtype":"due","groupid":0})"},
        {R"({"instance": "absent"})", "#Invalid calendar instance"},
        {R"({"eventtype": 5, "groupid": -1})", "#Invalid calendar eventtype"},
        {R"({"groupid": "0"})", "#Invalid calendar groupid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.over);
        EXPECT_EQ(outcome<TeacherCalendarEvent>(TeacherCalendarEvent::fromJson(with(c.over)), &TeacherCacheCodec::calendarEvent),
                  c.out);
    }
}

class TeacherLessonsTest : public ::testing::TestWithParam<const char *> {
protected:
    // A member, so the zone is in force before the test body runs and until the fixture is
    // destroyed. GetParam() can be used here because the parameter is set before the fixture is
    // constructed.
    kelmor::test::ScopedTimeZone m_zone{GetParam()};
};

TEST_P(TeacherLessonsTest, CalendarWeekGivesSortedLessonsWithTheirLabels)
{
    // The days are out of order, and the event at 12:00 has no date, so it takes its day's;
    // "Нигде" has neither and is left out. The two events at midnight come out in the opposite
    // order to the input, so equal dates are not simply left as they came.
    const Json week = js(R"([
        {"Date": "2024-10-14T00:00:00", "Events": [
            {"Date": "2024-10-14T10:10:00", "Description": "Базы данных", "Room": "301", "Building": "Корпус 3",
             "TimeBegin": "10:10:00", "TimeEnd": "11:40:00", "TypeWorkName": "Лекция", "SubGroup": "1", "Category": "timetable"},
            {"Date": "2024-10-14T08:30:00", "Description": " ", "FullDescription": " ОС ", "TimeBegin": "08:30:00",
             "TimeEnd": "10:00:00", "Category": "timetable"},
            {"Date": "2024-10-14T00:00:00", "Description": "Сдача отчёта", "TimeEnd": "23:59:00", "Category": "deadline"},
            {"TimeBegin": "12:00:00"}]},
        {"Events": [{"Description": "Нигде"}]},
        {"Date": "2024-10-13T00:00:00", "Events": [{"Description": "Раньше"}]}
    ])");
    const auto read = TeacherLesson::fromCalendar(week);
    ASSERT_TRUE(read) << read.error().toString().toStdString();
    std::vector<std::string> rows;
    for (const TeacherLesson &lesson : read.value()) {
        EXPECT_FALSE(lesson.date.isUtc());
        rows.push_back(dumped(TeacherCacheCodec::lesson(lesson)));
    }
    // The time label has a form for both ends, for the begin alone and for the end alone ("До
    // 23:59"). A blank Description gives way to the trimmed FullDescription. The kind joins work
    // type and subgroup, "Лекция, 1", and falls back to the category when there are none.
    const std::vector<std::string> expected{
        R"({"title":"Раньше","date":"2024-10-13T00:00:00.000","time":"","room":"Аудитория не указана","kind":"","category":""})",
        R"({"title":"Занятие","date":"2024-10-14T00:00:00.000","time":"12:00","room":"Аудитория не указана","kind":"","category":""})",
        R"({"title":"Сдача отчёта","date":"2024-10-14T00:00:00.000","time":"До 23:59","room":"Аудитория не указана","kind":"deadline","category":"deadline"})",
        R"({"title":"ОС","date":"2024-10-14T08:30:00.000","time":"08:30 - 10:00","room":"Аудитория не указана","kind":"timetable","category":"timetable"})",
        R"({"title":"Базы данных","date":"2024-10-14T10:10:00.000","time":"10:10 - 11:40","room":"301, Корпус 3","kind":"Лекция, 1","category":"timetable"})",
    };
    EXPECT_EQ(rows, expected);

    // A midnight event without begin or end time has an empty label; a day that is not an
    // object fails the week.
    const auto bare = TeacherLesson::fromCalendar(js(R"([{"Events": [{"Date": "2024-10-15T00:00:00"}]}])"));
    ASSERT_TRUE(bare);
    ASSERT_EQ(bare.value().size(), 1u);
    EXPECT_EQ(bare.value()[0].time, u"");
    EXPECT_FALSE(TeacherLesson::fromCalendar(js(R"([{"Events": []}, 5])")));
    EXPECT_FALSE(TeacherLesson::fromCalendar(js(R"({"Events": []})")));
}

// The rows must be the same text on both sides of UTC: a date turned through UTC on the way would
// move a midnight event to another hour or day.
INSTANTIATE_TEST_SUITE_P(Zones, TeacherLessonsTest, ::testing::Values("UTC", "Europe/Moscow", "America/New_York"));

} // namespace
} // namespace kelmor::teacher
