/*
 * Turns the teacher's records into the JSON rows of the offline copy and turns a lesson row back
 * into a lesson. Each writer fills a fresh object from one record and keeps no state, so calls
 * need no order. Rows nest: a section holds activity rows, and an activity holds the rows its
 * files write themselves. Instants are stored as whole seconds, except the lesson's date, which is
 * stored as text and parsed again on reading.
 */
#include "teacher_app/data/teacher_cache_codec.h"

#include "teacher_app/data/teacher_reading.h"

#include <nlohmann/json.hpp>

namespace kelmor::teacher {

namespace {

// An absent instant and the epoch itself both become 0, so a row cannot tell them apart; 0 has to
// be read as "none".
qint64 secondsOrZero(const std::optional<DateTime> &instant)
{
    return instant ? teacherSeconds(*instant) : 0;
}

// The row keeps the activity's files inline, in their order. An activity without files still gets
// an empty array under "contents", not a missing key.
Json activityRow(const TeacherCourseActivity &activity)
{
    Json files = Json::array();
    for (const TeacherCourseFile &file : activity.contents)
        files.push_back(file.toJson());
    Json object = Json::object();
    object["id"] = activity.id;
    object["name"] = json::toStd(activity.name);
    object["modname"] = json::toStd(activity.modname);
    object["url"] = json::toStd(activity.url);
    object["visible"] = activity.visible;
    object["description"] = json::toStd(activity.description);
    object["instance"] = activity.instance;
    object["structure"] = json::toStd(activity.structure);
    object["contents"] = std::move(files);
    return object;
}

} // namespace

Json TeacherCacheCodec::lesson(const TeacherLesson &lesson)
{
    Json object = Json::object();
    object["title"] = json::toStd(lesson.title);
    // The date is kept as ISO text, not seconds, because the text preserves whether the reading
    // was local or UTC. readLesson must be able to parse exactly this form.
    object["date"] = json::toStd(lesson.date.toIso8601String());
    object["time"] = json::toStd(lesson.time);
    object["room"] = json::toStd(lesson.room);
    object["kind"] = json::toStd(lesson.kind);
    object["category"] = json::toStd(lesson.category);
    return object;
}

Json TeacherCacheCodec::assignment(const TeachingAssignment &assignment)
{
    Json object = Json::object();
    object["id"] = assignment.id;
    object["course"] = assignment.course;
    object["cmid"] = assignment.cmid;
    object["name"] = json::toStd(assignment.name);
    // The three deadlines are optional in the record, and each goes through secondsOrZero, so the
    // keys are present even when no deadline is set.
    object["duedate"] = secondsOrZero(assignment.due);
    object["gradingduedate"] = secondsOrZero(assignment.gradingdue);
    object["cutoffdate"] = secondsOrZero(assignment.cutoff);
    object["grade"] = assignment.grade;
    return object;
}

Json TeacherCacheCodec::participant(const CourseParticipant &participant)
{
    Json object = Json::object();
    object["id"] = participant.id;
    object["fullname"] = json::toStd(participant.fullname);
    return object;
}

Json TeacherCacheCodec::course(const TeacherCourse &course)
{
    Json object = Json::object();
    object["id"] = course.id;
    object["fullname"] = json::toStd(course.fullname);
    object["shortname"] = json::toStd(course.shortname);
    return object;
}

Json TeacherCacheCodec::quiz(const TeacherQuiz &quiz)
{
    return quiz.toJson();
}

Json TeacherCacheCodec::section(const TeacherCourseSection &section)
{
    Json modules = Json::array();
    for (const TeacherCourseActivity &activity : section.modules)
        modules.push_back(activityRow(activity));
    Json object = Json::object();
    object["name"] = json::toStd(section.name);
    object["summary"] = json::toStd(section.summary);
    object["modules"] = std::move(modules);
    return object;
}

Json TeacherCacheCodec::calendarEvent(const TeacherCalendarEvent &event)
{
    Json object = Json::object();
    object["id"] = event.id;
    object["name"] = json::toStd(event.name);
    object["courseid"] = event.courseid;
    // The start is not optional here, so it is converted directly and 0 has no special meaning as
    // it does for an assignment's deadlines.
    object["timestart"] = teacherSeconds(event.timestart);
    object["timeduration"] = event.timeduration;
    object["modulename"] = json::toStd(event.modulename);
    object["instance"] = event.instance;
    object["eventtype"] = json::toStd(event.eventtype);
    object["groupid"] = event.groupid;
    return object;
}

Json TeacherCacheCodec::submission(const TeachingSubmission &submission)
{
    Json object = Json::object();
    object["id"] = submission.id;
    // The content writes its own saved form. TeacherSubmissionCachePolicy later looks for an
    // object under this key with a "state" in it, so renaming the key would stop eviction from
    // finding it.
    object["content"] = submission.content.toJson();
    object["userid"] = submission.userid;
    object["status"] = json::toStd(submission.status);
    object["attemptnumber"] = submission.attemptnumber;
    object["timemodified"] = teacherSeconds(submission.timemodified);
    object["gradingstatus"] = json::toStd(submission.gradingstatus);
    object["groupid"] = submission.groupid;
    return object;
}

// The texts are read one after another and the reader's state is asked once at the end. The lesson
// may be partly filled by then, but it is returned only when every read succeeded.
ModelResult<TeacherLesson> TeacherCacheCodec::readLesson(const Json &row)
{
    using R = ModelResult<TeacherLesson>;
    TeacherRecordReader r(row);
    TeacherLesson lesson;
    lesson.title = r.json().requireString("title");
    const QString date = r.json().requireString("date");
    lesson.time = r.json().requireString("time");
    lesson.room = r.json().requireString("room");
    lesson.kind = r.json().requireString("kind");
    // A row without a category is accepted and gives an empty one, while the other texts must be
    // present.
    lesson.category = r.text("category", QString());
    if (!r.ok())
        return R::fail(r.error());
    // A date that is a text but does not parse is reported as a format error of the field "date",
    // apart from the missing or mistyped fields caught above.
    const std::optional<DateTime> parsed = DateTime::tryParse(date);
    if (!parsed)
        return R::fail(JsonModelError{JsonModelError::Kind::format, QStringLiteral("date"),
                                      QStringLiteral("not an ISO-8601 date-time")});
    lesson.date = *parsed;
    return R::ok(std::move(lesson));
}

} // namespace kelmor::teacher
