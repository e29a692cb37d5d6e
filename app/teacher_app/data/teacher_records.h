#pragma once

// The records every read of the teacher side returns: the staff profile, timetable lessons
// and exams, Moodle courses, participants, course sections with their activities and files,
// assignments, submissions, quizzes and calendar events. Each reader takes Moodle's (or the
// university's) object and the record's own saved form (TeacherCacheCodec) alike: the saved
// form uses the same keys. A record is a value; its lists are its own.
//
// Readers fail with a type error on a required key that is missing or of another kind and
// on a value of the wrong kind, and a list read fails with its first bad object.

#include "core/json/json.h"
#include "core/network/models/model_error.h"
#include "core/time/date_time.h"
#include "teacher_app/data/teacher_course_file.h"
#include "teacher_app/data/teacher_submission_content.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelmor::teacher {

// One staff identity of the signed-in account.
struct TeacherProfile {
    qint64 personId = 0;
    QString login;

    // "PersonId", else "personId" (the first that is not null), required; "Login", else
    // "login", default "Преподаватель".
    static ModelResult<TeacherProfile> fromJson(const Json &object);
};

// One timetable lesson or exam.
struct TeacherLesson {
    QString title;
    // Day and start as a local wall-clock reading (the university's time).
    DateTime date;
    // The time label of the card, start first ("08:30 - 10:00", "До 23:59").
    QString time;
    QString room;
    // Kind of work and subgroup, or the group of an exam.
    QString kind;
    // The calendar's category, empty for exams.
    QString category;

    // The university calendar's answer for a week (a list of day objects): one lesson per
    // event that has a date of its own or from its day, sorted by date and then by time label.
    static ModelResult<std::vector<TeacherLesson>> fromCalendar(const Json &views);
};

struct TeacherCourse {
    qint64 id = 0;
    QString fullname;
    QString shortname;

    static ModelResult<TeacherCourse> fromJson(const Json &object);
};

struct CourseParticipant {
    qint64 id = 0;
    QString fullname;

    static ModelResult<CourseParticipant> fromJson(const Json &object);
};

// One course module.
struct TeacherCourseActivity {
    qint64 id = 0;
    qint64 instance = 0;
    // The book's or page's structure: "structure" when a non-empty text, else the text of
    // the first "contents" entry of type "content", else "".
    QString structure;
    QString description; // sanitised HTML (teacherMaterialHtml)
    QString name = QStringLiteral("Материал");
    QString modname;
    QString url; // the cacheable form (teacherCacheableUrl)
    // Hidden only when "visible" is 0 or false.
    bool visible = true;
    // The "contents" entries of type "file" with a non-empty text "fileurl".
    std::vector<TeacherCourseFile> contents;

    static ModelResult<TeacherCourseActivity> fromJson(const Json &object);
};

// One section of a course's contents.
struct TeacherCourseSection {
    QString name = QStringLiteral("Раздел");
    QString summary; // sanitised HTML
    std::vector<TeacherCourseActivity> modules;

    static ModelResult<TeacherCourseSection> fromJson(const Json &object);
};

struct TeachingAssignment {
    qint64 id = 0;
    qint64 course = 0;
    qint64 cmid = 0; // the course-module id
    QString name;
    std::optional<DateTime> due;        // local
    std::optional<DateTime> gradingdue; // UTC
    std::optional<DateTime> cutoff;     // UTC
    double grade = 0; // the grade setting as Moodle gives it

    // "duedate" must be a number or absent (above 0: the instant; else none);
    // "gradingduedate" and "cutoffdate" take any value (a number above 0: the instant).
    static ModelResult<TeachingAssignment> fromJson(const Json &object);
};

enum class SubmissionReviewState { needsReview, inProgress, awaitingRelease, graded, notSubmitted, unknown };

// "SubmissionReviewState.needsReview".
QString toString(SubmissionReviewState state);
// What the screens show: "Ожидает проверки", "На проверке", "Ожидает публикации оценки",
// "Проверено", "Не сдано", "Статус проверки не получен".
QString labelOf(SubmissionReviewState state);

struct TeachingSubmission {
    qint64 id = 0;
    qint64 userid = 0;
    QString status;
    qint64 attemptnumber = 0;
    DateTime timemodified; // local
    QString gradingstatus;
    qint64 groupid = 0;
    TeacherSubmissionContent content;

    // The saved form's "content" when the object has that key, else Moodle's "plugins".
    static ModelResult<TeachingSubmission> fromJson(const Json &object, const TeacherMoodleSite &site);

    SubmissionReviewState reviewState() const;
    // "submission:<assignmentId>:<id>:user:<userid>:group:<groupid>:attempt:<attemptnumber>".
    QString fileScope(qint64 assignmentId) const;
};

// One quiz. Its reader never fails on a value: numbers are taken leniently.
struct TeacherQuiz {
    qint64 id = 0;
    qint64 course = 0;
    QString name = QStringLiteral("Тест");
    QString intro; // sanitised HTML
    qint64 timelimit = 0;
    double grade = 0;
    qint64 attempts = 0;
    double sumgrades = 0;
    qint64 timeopen = 0;
    qint64 timeclose = 0;
    QString overduehandling;
    qint64 graceperiod = 0;

    static ModelResult<TeacherQuiz> fromJson(const Json &object);
    Json toJson() const;
};

// One Moodle calendar event, read strictly: the first bad key fails the read with a format
// error naming it ("Invalid calendar id").
struct TeacherCalendarEvent {
    qint64 id = 0;
    QString name;
    qint64 courseid = 0;
    DateTime timestart; // UTC
    qint64 timeduration = 0;
    QString modulename;
    qint64 instance = 0;
    QString eventtype;
    qint64 groupid = 0;

    static ModelResult<TeacherCalendarEvent> fromJson(const Json &object);
};

// A lenient integer: a number cut toward zero; any other value's text parsed as a decimal
// integer; 0 when that fails.
qint64 teacherLenientInteger(const Json *value);
// A lenient number: a number as it is; any other value's text parsed; 0 when that fails.
double teacherLenientNumber(const Json *value);

} // namespace kelmor::teacher
