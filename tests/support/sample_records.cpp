/*
 * Builds one fixed record per collection for a given owner and writes the whole set into a store.
 * The tuple Sampled is the single list of types: sampledCollections turns it into schema pointers,
 * and putSampleRecords walks it to build and put each record. The tuples made from it only carry
 * types; the values come from the sampleRecord specialisations, which differ between owners only
 * in the owner id and, for the profile, its own id. The primary template has no definition, so a
 * type listed there without a specialisation fails to link.
 */
#include "support/owner_ids.h"
#include "support/sample_records.h"

#include "core/storage/collection.h"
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

#include <gtest/gtest.h>

#include <tuple>

namespace kelmor::testing {

namespace {

const QString kText = QStringLiteral("x");

// Every collection with a sample, in the order they are put.
using Sampled = std::tuple<TimetableDay, GradeSubject, ExamItem, CourseSemesterEntity, UserProfile, GrantAssignment,
                           GrantPayment, GrantCandidate, SocialScholarship, MaterialAid, AchievementDirection,
                           Achievement, StudyPlanItem, OfflineCourse, OfflineConversation, OfflineMessage>;

} // namespace

template <>
TimetableDay sampleRecord<TimetableDay>(qint64 owner)
{
    TimetableDay day;
    day.ownerStudentId = kelmor::testing::ownerOf(owner);
    // 1 September 2025 is a Monday, so this date and the weekday below agree; change both
    // together.
    day.dateStr = QStringLiteral("01.09.2025");
    day.weekday = QStringLiteral("понедельник");
    return day;
}

template <>
GradeSubject sampleRecord<GradeSubject>(qint64 owner)
{
    GradeSubject grade;
    grade.ownerStudentId = kelmor::testing::ownerOf(owner);
    // Not the 12 that the exam sample carries, so the two samples do not share an item id.
    grade.workplanSubjectItemId = 11;
    grade.subjectName = grade.controlType = kText;
    return grade;
}

template <>
ExamItem sampleRecord<ExamItem>(qint64 owner)
{
    ExamItem exam;
    exam.ownerStudentId = kelmor::testing::ownerOf(owner);
    exam.workPlanSubjectItemId = 12;
    exam.subjectName = kText;
    return exam;
}

template <>
CourseSemesterEntity sampleRecord<CourseSemesterEntity>(qint64 owner)
{
    CourseSemesterEntity semester;
    semester.ownerStudentId = kelmor::testing::ownerOf(owner);
    semester.numSemester = 1;
    return semester;
}

template <>
UserProfile sampleRecord<UserProfile>(qint64 owner)
{
    UserProfile profile;
    // This id follows the owner, unlike the fixed ids of the other samples: owner 7 gets profile
    // id 7.
    profile.id = owner; // one profile per owner, under the owner's id
    profile.ownerStudentId = kelmor::testing::ownerOf(owner);
    profile.studentNumber = QStringLiteral("123");
    return profile;
}

template <>
GrantAssignment sampleRecord<GrantAssignment>(qint64 owner)
{
    GrantAssignment assignment;
    assignment.ownerStudentId = kelmor::testing::ownerOf(owner);
    assignment.grantId = 1;
    assignment.name = kText;
    return assignment;
}

template <>
GrantPayment sampleRecord<GrantPayment>(qint64 owner)
{
    GrantPayment payment;
    payment.ownerStudentId = kelmor::testing::ownerOf(owner);
    payment.paymentId = 1;
    payment.type = kText;
    payment.cost = 1.0;
    return payment;
}

template <>
GrantCandidate sampleRecord<GrantCandidate>(qint64 owner)
{
    GrantCandidate candidate;
    candidate.ownerStudentId = kelmor::testing::ownerOf(owner);
    candidate.candidateId = 1;
    candidate.name = candidate.category = kText;
    return candidate;
}

template <>
SocialScholarship sampleRecord<SocialScholarship>(qint64 owner)
{
    SocialScholarship scholarship;
    scholarship.ownerStudentId = kelmor::testing::ownerOf(owner);
    // The material aid sample carries the same 42, but it goes into a collection of its own.
    scholarship.docId = 42;
    scholarship.category = kText;
    return scholarship;
}

template <>
MaterialAid sampleRecord<MaterialAid>(qint64 owner)
{
    MaterialAid aid;
    aid.ownerStudentId = kelmor::testing::ownerOf(owner);
    aid.docId = 42;
    aid.category = kText;
    return aid;
}

template <>
AchievementDirection sampleRecord<AchievementDirection>(qint64 owner)
{
    AchievementDirection direction;
    direction.ownerStudentId = kelmor::testing::ownerOf(owner);
    direction.directionId = 1;
    direction.name = kText;
    direction.totalScore = direction.pgasScore = 0.0;
    direction.isPgasAccepting = false;
    return direction;
}

template <>
Achievement sampleRecord<Achievement>(qint64 owner)
{
    Achievement work;
    work.ownerStudentId = kelmor::testing::ownerOf(owner);
    work.workId = 1;
    // Equals directionId in the AchievementDirection sample, so the work belongs to a direction
    // that is put as well; change both together.
    work.directionId = 1;
    work.contestName = work.status = kText;
    work.isActive = true;
    return work;
}

template <>
StudyPlanItem sampleRecord<StudyPlanItem>(qint64 owner)
{
    StudyPlanItem plan;
    // Only the owner is set; the other fields keep what the struct gives them by default.
    plan.ownerStudentId = kelmor::testing::ownerOf(owner);
    return plan;
}

template <>
OfflineCourse sampleRecord<OfflineCourse>(qint64 owner)
{
    OfflineCourse course;
    course.ownerStudentId = kelmor::testing::ownerOf(owner);
    course.courseId = 77;
    course.fullname = course.shortname = course.summary = kText;
    // A fixed date, so the record does not depend on the day the test runs.
    course.downloadedAt = DateTime::local(2025, 1, 1);
    return course;
}

template <>
OfflineConversation sampleRecord<OfflineConversation>(qint64 owner)
{
    OfflineConversation conversation;
    conversation.ownerStudentId = kelmor::testing::ownerOf(owner);
    conversation.conversationId = 5;
    return conversation;
}

template <>
OfflineMessage sampleRecord<OfflineMessage>(qint64 owner)
{
    OfflineMessage message;
    message.ownerStudentId = kelmor::testing::ownerOf(owner);
    message.messageId = 9;
    // The id of the conversation sample, which stands earlier in Sampled, so the conversation is
    // put before its message.
    message.conversationId = 5;
    return message;
}

QList<const storage::CollectionSchemaInfo *> sampledCollections()
{
    // The parameters are taken by value so that decltype(records) is the plain record type; with a
    // reference type, ::schema() could not be named on it.
    return std::apply([](auto... records) { return QList<const storage::CollectionSchemaInfo *>{&decltype(records)::schema()...}; },
                      Sampled{});
}

void putSampleRecords(storage::ObjectStore &store, qint64 owner)
{
    // Declared outside the transaction so that the failure message can still name the collection
    // after the lambda has returned. It stays empty when the transaction fails for another reason
    // than a refused put.
    QString refused;
    auto written = store.writeTxn([&]() -> storage::StoreResult<Unit> {
        storage::StoreResult<Unit> result = storage::StoreResult<Unit>::ok({});
        // The argument is there only to deduce T; its value is ignored.
        auto putOne = [&]<typename T>(T) {
            // The fold below cannot break off, so after a refusal the remaining calls return here
            // without writing, which keeps the first error and the first name.
            if (!result)
                return;
            T record = sampleRecord<T>(owner);
            if (auto put = store.collection<T>().put(record); !put) {
                refused = T::schema().name;
                result = storage::StoreResult<Unit>::fail(put.error());
            }
        };
        // The comma fold calls putOne from left to right, in the order of Sampled.
        std::apply([&](auto... records) { (putOne(records), ...); }, Sampled{});
        return result;
    });
    // The streamed part is evaluated only on failure, so error() is not asked of a successful
    // result. ASSERT_TRUE returns from this function alone; the calling test goes on unless it
    // checks for a fatal failure.
    ASSERT_TRUE(written) << refused.toStdString() << ": " << written.error().toString().toStdString();
}

} // namespace kelmor::testing
