// The collections of the application's store, declared to the storage layer once.
#include "core/storage/collection_catalogue.h"
#include "features/achievements/achievements_schema.h"
#include "features/education/education_schema.h"
#include "features/elearning/messenger/messenger_schema.h"
#include "features/offline_courses/offline_course_schema.h"
#include "features/exams/exams_schema.h"
#include "features/grades/grades_schema.h"
#include "features/grants/grants_schema.h"
#include "features/profile/profile_schema.h"
#include "features/semesters/semester_schema.h"
#include "features/social_docs/social_docs_schema.h"
#include "features/timetable/timetable_schema.h"

namespace kelmor {

namespace {

// Nothing reads the constant. It exists so that its initializer runs the declaration during static
// initialization, hence maybe_unused. It has internal linkage, so no other source can refer to it,
// and a linker taking this object from a static library may drop it together with the declaration.
// Both lists now name the same sixteen schemas in different order. A new collection has to be
// added to `.all`, and to `.ownerScoped` as well if it is owner-scoped, because neither list is
// derived from the other here. The addresses require schema() to return a reference to a lasting
// object.
[[maybe_unused]] const bool kDeclared = storage::declareAppCollections({
    .all =
        {
            &TimetableDay::schema(),         &GradeSubject::schema(),    &ExamItem::schema(),
            &UserProfile::schema(),          &GrantAssignment::schema(), &GrantPayment::schema(),
            &GrantCandidate::schema(),       &SocialScholarship::schema(), &MaterialAid::schema(),
            &AchievementDirection::schema(), &Achievement::schema(),     &OfflineCourse::schema(),
            &StudyPlanItem::schema(),        &OfflineConversation::schema(), &OfflineMessage::schema(),
            &CourseSemesterEntity::schema(),
        },
    .ownerScoped =
        {
            &TimetableDay::schema(),        &GradeSubject::schema(),   &ExamItem::schema(),
            &CourseSemesterEntity::schema(), &UserProfile::schema(),   &GrantAssignment::schema(),
            &GrantPayment::schema(),        &GrantCandidate::schema(), &SocialScholarship::schema(),
            &MaterialAid::schema(),         &AchievementDirection::schema(), &Achievement::schema(),
            &StudyPlanItem::schema(),       &OfflineCourse::schema(),  &OfflineConversation::schema(),
            &OfflineMessage::schema(),
        },
});

} // namespace

} // namespace kelmor
