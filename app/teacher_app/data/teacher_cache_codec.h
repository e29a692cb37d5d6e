#pragma once

// The rows the teacher's offline copy keeps of every list read, and back. Each writer turns
// a record into its row (keys in a fixed order); the records' own readers read the rows,
// the lessons excepted (readLesson). Reading runs the sanitisers again (HTML, addresses,
// file filter), so a record read fresh and the same record read from its row are equal.
// A row that does not read fails its whole list.

#include "core/json/json.h"
#include "core/network/models/model_error.h"
#include "core/network/models/model_reading.h"
#include "teacher_app/data/teacher_records.h"

#include <vector>

namespace kelmor::teacher {

struct TeacherCacheCodec {
    // {"title", "date" (ISO-8601: a local reading without zone and with milliseconds, a UTC
    // one ending in "Z"), "time", "room", "kind", "category"}.
    static Json lesson(const TeacherLesson &lesson);
    // {"id", "course", "cmid", "name", "duedate", "gradingduedate", "cutoffdate" (seconds,
    // 0 for none), "grade"}.
    static Json assignment(const TeachingAssignment &assignment);
    static Json participant(const CourseParticipant &participant);
    static Json course(const TeacherCourse &course);
    static Json quiz(const TeacherQuiz &quiz);
    // {"name", "summary", "modules": [{"id", "name", "modname", "url", "visible",
    // "description", "instance", "structure", "contents": [file objects]}]}.
    static Json section(const TeacherCourseSection &section);
    static Json calendarEvent(const TeacherCalendarEvent &event);
    // {"id", "content" (the saved content), "userid", "status", "attemptnumber",
    // "timemodified" (seconds), "gradingstatus", "groupid"}.
    static Json submission(const TeachingSubmission &submission);

    // "title", "time", "room", "kind" required texts, "date" a required ISO-8601 text,
    // "category" a text or absent.
    static ModelResult<TeacherLesson> readLesson(const Json &row);

    // Every row of a stored list with `read`; a value that is not a list of objects, or one
    // row that does not read, fails the whole list.
    template <typename T, typename Read>
    static ModelResult<std::vector<T>> readRows(const Json &rows, Read &&read)
    {
        return model_reading::readList<T>(rows, std::forward<Read>(read));
    }
    template <typename T, typename Write>
    static Json writeRows(const std::vector<T> &records, Write &&write)
    {
        Json rows = Json::array();
        for (const T &record : records)
            rows.push_back(write(record));
        return rows;
    }
};

} // namespace kelmor::teacher
