#include "core/storage/app_database_provider.h"

#include "core/storage/database_maintenance.h"
#include "features/achievements/achievements_schema.h"
#include "features/education/education_schema.h"
#include "features/elearning/data/messenger_schema.h"
#include "features/elearning/data/offline_course_schema.h"
#include "features/exams/exams_schema.h"
#include "features/grades/grades_schema.h"
#include "features/grants/grants_schema.h"
#include "features/profile/profile_schema.h"
#include "features/semesters/semester_schema.h"
#include "features/social_docs/social_docs_schema.h"
#include "features/timetable/timetable_schema.h"

namespace kelmor {

const QList<const storage::CollectionSchemaInfo *> &appCollectionSchemas()
{
    static const QList<const storage::CollectionSchemaInfo *> schemas = {
        &DatabaseMaintenance::schema(), &TimetableDay::schema(),     &GradeSubject::schema(),
        &ExamItem::schema(),            &UserProfile::schema(),      &GrantAssignment::schema(),
        &GrantPayment::schema(),        &GrantCandidate::schema(),   &SocialScholarship::schema(),
        &MaterialAid::schema(),         &AchievementDirection::schema(), &Achievement::schema(),
        &OfflineCourse::schema(),       &StudyPlanItem::schema(),    &OfflineConversation::schema(),
        &OfflineMessage::schema(),      &CourseSemesterEntity::schema(),
    };
    return schemas;
}

} // namespace kelmor
