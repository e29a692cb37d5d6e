#pragma once

// The readers of the live teacher repository's replies: each takes one parsed answer of the
// university API or of Moodle (and the few values of the request it answers) and returns
// the records, or the failure the read ends with. They hold no state and do no network
// work, so the fetching coroutines call them and the fuzz target reaches them alone.
//
// Every reader first checks the reply against the bounds below and refuses one beyond them
// as malformed, with the message it gives any other reply of the wrong shape.

#include "core/json/json.h"
#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/data/teacher_records.h"
#include "teacher_app/data/teacher_urls.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace kelmor::teacher::live_replies {

// No list of a reply holds more items: far above any course (a year's timetable, the
// students of a faculty), low enough that a hostile reply cannot make a screen hold
// millions of records.
inline constexpr std::size_t kMaxReplyRows = 20000;
// No reply nests deeper: the deepest shape read (a submission's plugins, their file areas,
// their files) stays below ten levels.
inline constexpr int kMaxReplyDepth = 64;
// Participants are read a page at a time; more people in all than this is refused.
inline constexpr std::size_t kMaxParticipants = 10000;

// Whether no list in `reply` holds more than kMaxReplyRows items and nothing nests deeper
// than kMaxReplyDepth (the reply itself is level 1).
bool withinBounds(const Json &reply);

// The type failure of a reply beyond the bounds, for the readers whose other shape
// failures are type failures too.
TeacherFailure beyondBounds(const char *what = "answer");

// --- The university API ----------------------------------------------------------------------

// /api/Person/GetProfiles: the profiles of a staff member (those with a person id above 0).
TeacherResult<std::vector<TeacherProfile>> profiles(const Json &answer);
// /api/Calendar/GetPersonCalendar: the lessons of the week, in time order.
TeacherResult<std::vector<TeacherLesson>> timetable(const Json &answer);
// One entry of /api/Exams/GetPersonExams as a lesson, its time on the Moscow clock.
TeacherResult<TeacherLesson> examLesson(const Json &exam);
// /api/Exams/GetPersonExams: every exam, in date order.
TeacherResult<std::vector<TeacherLesson>> exams(const Json &answer);

// --- Moodle ----------------------------------------------------------------------------------

// core_enrol_get_users_courses.
TeacherResult<std::vector<TeacherCourse>> courses(const Json &answer);
// core_course_get_contents.
TeacherResult<std::vector<TeacherCourseSection>> contents(const Json &answer);
// One page of core_enrol_get_enrolled_users.
TeacherResult<std::vector<CourseParticipant>> participantPage(const Json &answer);
// mod_assign_get_assignments: the assignments of every course listed.
TeacherResult<std::vector<TeachingAssignment>> assignments(const Json &answer);
// mod_assign_get_submissions for `assignmentId`: exactly one entry of that assignment.
TeacherResult<std::vector<TeachingSubmission>> submissions(const Json &answer, qint64 assignmentId,
                                                           const TeacherMoodleSite &site);
// mod_quiz_get_quizzes_by_courses: the quizzes of `courseId` (or of no course).
TeacherResult<std::vector<TeacherQuiz>> quizzes(const Json &answer, qint64 courseId);
// core_calendar_get_calendar_events: the visible events of `courseIds` (sorted, as
// TeacherRepository::calendarCourseIds gives them) that meet [start, end) in seconds,
// ordered by start and id.
TeacherResult<std::vector<TeacherCalendarEvent>> calendarEvents(const Json &answer, const std::vector<qint64> &courseIds,
                                                                qint64 start, qint64 end);

// The participants of all pages read so far: each person once, at their first place, with
// their latest name.
class ParticipantRoster {
public:
    // Takes one page; fails once more than kMaxParticipants people are listed.
    TeacherResult<std::monostate> add(std::vector<CourseParticipant> page);
    std::vector<CourseParticipant> take() { return std::move(m_people); }

private:
    std::vector<CourseParticipant> m_people;
    std::unordered_map<qint64, std::size_t> m_index;
};

// The failure of a participant list beyond kMaxParticipants.
TeacherFailure participantLimitFailure();

} // namespace kelmor::teacher::live_replies
