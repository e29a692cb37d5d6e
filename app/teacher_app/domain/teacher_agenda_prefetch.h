#pragma once

// What one workspace load already started and hands once to the agenda panel: its reads of
// the Moodle courses, of one week's lessons and of one study year's exams, with the person,
// week and year they belong to. The panel uses each only where it matches its own range.

#include "core/async/shared_task.h"
#include "core/time/date_time.h"
#include "teacher_app/data/teacher_repository.h"

#include <vector>

namespace kelmor::teacher {

struct TeacherAgendaPrefetch {
    qint64 personId = 0;
    // The study year the exams were read for.
    int studyYear = 0;
    // The start of the week whose lessons were read (compared as an agenda day).
    DateTime weekStart;
    async::SharedTask<TeacherResult<std::vector<TeacherCourse>>> courses;
    async::SharedTask<TeacherResult<std::vector<TeacherLesson>>> lessons;
    async::SharedTask<TeacherResult<std::vector<TeacherLesson>>> exams;
};

} // namespace kelmor::teacher
