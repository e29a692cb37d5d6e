#pragma once

// A valid record of each collection the application registers, for tests that need rows
// in every collection (owner clean-up, logout) or one row of a collection they do not
// look into. A new collection adds its sample here; AppCatalogueTest fails until it does.

#include <QList>
#include <QtGlobal>

namespace kelmor {
struct Achievement;
struct AchievementDirection;
struct CourseSemesterEntity;
struct ExamItem;
struct GradeSubject;
struct GrantAssignment;
struct GrantCandidate;
struct GrantPayment;
struct MaterialAid;
struct OfflineConversation;
struct OfflineCourse;
struct OfflineMessage;
struct SocialScholarship;
struct StudyPlanItem;
struct TimetableDay;
struct UserProfile;
} // namespace kelmor

namespace kelmor::storage {
struct CollectionSchemaInfo;
class ObjectStore;
} // namespace kelmor::storage

namespace kelmor::testing {

// The sample of collection T, owned by `owner`: the same values for every owner, so that
// two owners' samples stand side by side under the same natural key.
template <typename T>
T sampleRecord(qint64 owner);

template <> TimetableDay sampleRecord<TimetableDay>(qint64 owner);
template <> GradeSubject sampleRecord<GradeSubject>(qint64 owner);
template <> ExamItem sampleRecord<ExamItem>(qint64 owner);
template <> UserProfile sampleRecord<UserProfile>(qint64 owner);
template <> GrantAssignment sampleRecord<GrantAssignment>(qint64 owner);
template <> GrantPayment sampleRecord<GrantPayment>(qint64 owner);
template <> GrantCandidate sampleRecord<GrantCandidate>(qint64 owner);
template <> SocialScholarship sampleRecord<SocialScholarship>(qint64 owner);
template <> MaterialAid sampleRecord<MaterialAid>(qint64 owner);
template <> AchievementDirection sampleRecord<AchievementDirection>(qint64 owner);
template <> Achievement sampleRecord<Achievement>(qint64 owner);
template <> OfflineCourse sampleRecord<OfflineCourse>(qint64 owner);
template <> StudyPlanItem sampleRecord<StudyPlanItem>(qint64 owner);
template <> OfflineConversation sampleRecord<OfflineConversation>(qint64 owner);
template <> OfflineMessage sampleRecord<OfflineMessage>(qint64 owner);
template <> CourseSemesterEntity sampleRecord<CourseSemesterEntity>(qint64 owner);

// The collections that have a sample.
QList<const storage::CollectionSchemaInfo *> sampledCollections();

// Puts the sample of every collection for `owner` in one transaction; fails the test,
// naming the collection, when the store refuses one.
void putSampleRecords(storage::ObjectStore &store, qint64 owner);

} // namespace kelmor::testing
