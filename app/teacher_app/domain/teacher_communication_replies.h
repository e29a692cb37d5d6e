#pragma once

// The readers of Moodle's forum and group answers behind TeacherCommunication: each takes
// one parsed answer and returns the plain text records, strictly shaped. No state, no
// network work, so the fuzz target reaches them alone. A reply beyond the bounds of
// live_replies::withinBounds is refused as a type failure, like any other of a wrong shape.

#include "core/json/json.h"
#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/domain/teacher_communication.h"

#include <vector>

namespace kelmor::teacher::communication_replies {

// mod_forum_get_forums_by_courses: the forums of `courseId`, news forums first, then by
// name code unit by code unit.
TeacherResult<std::vector<TeacherForum>> forums(const Json &answer, qint64 courseId);
// mod_forum_get_forum_discussions: one page, in the site's order.
TeacherResult<std::vector<TeacherDiscussion>> discussions(const Json &answer);
// mod_forum_get_discussion_posts of `discussionId`, in the site's order.
TeacherResult<std::vector<TeacherPost>> posts(const Json &answer, qint64 discussionId);
// core_group_get_activity_groupmode: whether the module has no group mode (0), so the whole
// course is the one audience.
bool withoutGroups(const Json &answer);
// core_group_get_activity_allowed_groups: the whole course first when every group is open
// to the teacher, then the groups.
TeacherResult<std::vector<TeacherAudience>> audiences(const Json &answer);

} // namespace kelmor::teacher::communication_replies
