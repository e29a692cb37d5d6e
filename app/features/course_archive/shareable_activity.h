#pragma once

// The copy of a saved activity that may leave the device in a course archive.

#include "core/json/json.h"
#include "features/offline_courses/course_activity_snapshot.h"

namespace kelmor {

// A cleaned deep copy of the activity's JSON form (CourseActivitySnapshot::toJson with its
// data); the snapshot itself is left untouched. Pure, no input or output.
// 1. For kind "forum": "data.discussions" keeps only the object items that are not
//    private; in each, "posts" keeps only the objects that are neither private nor below a
//    private post at any depth (by "parent"). A post or discussion is private when its
//    "isprivate" is true or reads "1" as text, or its "privatereplyto" as text reads as an
//    integer of at least 1 (text that is no number counts as 0).
// 2. Without `includePersonalLearningState`: "access", "attempts" and "reviews" leave
//    "data", and "checked" leaves every object of "data.options".
// 3. Depth first over the whole copy: an object whose "fileurl" and "filename" are texts
//    gains "fileIdentity" (offlineRemoteFileIdentity of the object read as a content of
//    type "file") before its "fileurl" goes when `stripFileUrls` is set; "userpictureurl"
//    and "usermodifiedpictureurl" always go.
// 4. sanitizeCourseExport.
Json shareableActivity(const CourseActivitySnapshot &activity, bool includePersonalLearningState,
                       bool stripFileUrls = true);

} // namespace kelmor
