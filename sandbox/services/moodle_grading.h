#pragma once

// The teacher's grading functions of the fake Moodle site, for one grading course (7701):
// "mod_assign_get_assignments" for that course, "core_course_get_course_module",
// "mod_assign_get_user_flags", "core_competency_get_scale_values", the teacher's
// "mod_assign_get_submission_status" (with "userid"), "mod_assign_get_grades",
// "mod_assign_save_grade" and "core_grading_get_definitions". A save stores the grade and the comment and moves
// "timemodified", so a later read sees them.
//
// Three assignments, each with one submitted attempt:
// - 8801 (module 9901), graded in points up to 100; student 501, submission 6001,
//   attempt 0, not graded yet;
// - 8802 (module 9902), graded on scale 31 of three items; student 502, submission 6002,
//   attempt 1, graded 2 with a two-paragraph comment; scale 32, also of three items, serves
//   an assignment moved to another scale ("grade" -32);
// - 8803 (module 9903), a team-submission assignment; student 503, submission 6003.
// Installed by the tests that grade; it replaces the student side's functions of the
// same names.
//
// The run command's site grades the teacher's own assignments instead
// (installOnTeachersCourses): those of fixtures/moodle/teaching_petrov.json with each
// student's submission, and the grades its "grades" section holds. Only that teacher may
// read and grade them; the assignment list stays the teaching side's, and a status read of
// another assignment is the student side's as before. A stored grade marks the submission
// graded in the teacher's submission list.

#include "sandbox/services/moodle_fake.h"

#include <map>
#include <mutex>

namespace kelmor::sandbox {

class MoodleGrading {
public:
    using Json = MoodleFake::Json;

    static constexpr std::int64_t kCourse = 7701;
    static constexpr std::int64_t kPointsAssignment = 8801;
    static constexpr std::int64_t kScaleAssignment = 8802;
    static constexpr std::int64_t kTeamAssignment = 8803;

    static std::shared_ptr<MoodleGrading> install(MoodleFake &moodle);
    static std::shared_ptr<MoodleGrading> installOnTeachersCourses(MoodleFake &moodle);

    // --- Steering ---
    // Members merged over an assignment record (a null member is removed).
    void setAssignment(std::int64_t assignmentId, const Json &members);
    // A row added to an assignment's "configs".
    void addConfig(std::int64_t assignmentId, const Json &row);
    // Members merged over a course module record ("advancedgrading" …).
    void setModule(std::int64_t moduleId, const Json &members);
    // The setters below and gradeOf() act on the assignment's first student, the only one
    // of the grading course's assignments.
    // Members merged over the flags record of the assignment's student ("locked",
    // "workflowstate", "allocatedmarker" …).
    void setFlags(std::int64_t assignmentId, const Json &members);
    // Members merged over the submission record of the assignment.
    void setSubmission(std::int64_t assignmentId, const Json &members);
    // Members merged over the stored grade record of a graded assignment; the status and
    // the grades replies both show the result.
    void setGrade(std::int64_t assignmentId, const Json &members);
    // The feedback plug-ins the status reply shows for a graded assignment, in place of its
    // one comments plug-in (null: that plug-in again).
    void setFeedbackPlugins(std::int64_t assignmentId, Json plugins);
    // Members merged over the stored grading form of `method` ("rubric" or "guide") of the
    // module: "status" 10 makes it a draft, "rubric"/"guide" replace its criteria. The
    // form answered by "core_grading_get_definitions" is the one of the module's
    // "advancedgrading" method (set with setModule); every module has a ready rubric and a
    // ready marking guide.
    void setDefinition(std::int64_t moduleId, const std::string &method, const Json &members);
    // The scale read is refused as a missing capability.
    void forbidScale(bool forbid);
    // The next saves are refused with a Moodle exception.
    void refuseSaves(bool refuse);
    // The next save is stored, and its answer is lost on the way: the connection closes
    // after half of it.
    void loseNextSaveAnswer();

    // --- Reading back ---
    // The stored grade record of the assignment's student, null when not graded.
    Json gradeOf(std::int64_t assignmentId) const;
    Json gradeOf(std::int64_t assignmentId, std::int64_t userId) const;
    int savesStored() const;

private:
    explicit MoodleGrading(MoodleFake &moodle);
    struct Student {
        Json flags;
        Json submission;
        Json grade;    // null until graded
        Json feedback; // the comments plugin's editor field, null without a grade
    };
    struct Assignment {
        Json record;
        Json module;
        std::map<std::int64_t, Student> students; // by user id
        Json plugins; // the status reply's feedback plug-ins when steered, else null
    };
    using Read = Json (MoodleGrading::*)(const MoodleFake::Call &) const;
    // `read` for a call of `user`, with the lock held and the user's access checked.
    static MoodleFake::Handler bound(const std::shared_ptr<MoodleGrading> &self, Read read);
    void seedGradingCourse();
    void seedTeachersCourses();
    void addAssignment(Json record, const Json &submissions);
    // Registers every grading function but the assignment list.
    static void registerFunctions(const std::shared_ptr<MoodleGrading> &self);
    Assignment &at(std::int64_t assignmentId);
    Student &studentOf(std::int64_t assignmentId);
    const Assignment *find(std::int64_t assignmentId) const;
    const Assignment *findByModule(std::int64_t moduleId) const;
    // Refuses a caller other than the teacher whose courses these are (the grading
    // course lets anyone in).
    void checkAccess(const MoodleFake::User &user) const;
    Json assignments(const MoodleFake::Call &call) const;
    Json courseModule(const MoodleFake::Call &call) const;
    Json userFlags(const MoodleFake::Call &call) const;
    Json scaleValues(const MoodleFake::Call &call) const;
    Json submissionStatus(const MoodleFake::Call &call) const;
    Json grades(const MoodleFake::Call &call) const;
    Json saveGrade(const MoodleFake::Call &call, const MoodleFake::User &user);
    Json definitions(const MoodleFake::Call &call) const;

    MoodleFake &m_moodle;
    mutable std::mutex m_mutex;
    std::map<std::int64_t, Assignment> m_assignments;
    std::map<std::int64_t, std::map<std::string, Json>> m_definitions; // module → method → form
    bool m_scaleForbidden = false;
    bool m_refuseSaves = false;
    int m_saves = 0;
    std::int64_t m_clock = 1767000000;
    std::string m_teacher; // empty on the grading course
    std::int64_t m_nextGrade = 1; // the id of the next new grade on the teacher's courses
};

} // namespace kelmor::sandbox
