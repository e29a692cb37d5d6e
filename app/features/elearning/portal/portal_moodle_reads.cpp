/*
 * Fills PortalMoodleReads with three coroutines that succeed at once with std::nullopt and never
 * touch the client they are given. Since the provider sets all three members, a caller can call
 * and await each one without testing the std::function first, and it sees "nothing kept" as a
 * success, not as a failure.
 */
#include "features/elearning/portal/portal_moodle_reads.h"

namespace kelmor {

namespace {

QCoro::Task<MoodleResult<std::optional<QList<Course>>>> noCachedCourses(ElearningApiClient &)
{
    co_return MoodleResult<std::optional<QList<Course>>>::ok(std::nullopt);
}

QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>> noCachedGradeItems(ElearningApiClient &, qint64)
{
    co_return MoodleResult<std::optional<QList<MoodleGradeItem>>>::ok(std::nullopt);
}

QCoro::Task<MoodleResult<std::optional<MoodleUser>>> noUserProfile(ElearningApiClient &, qint64)
{
    co_return MoodleResult<std::optional<MoodleUser>>::ok(std::nullopt);
}

} // namespace

const state::Provider<PortalMoodleReads> portalMoodleReadsProvider{
    QStringLiteral("portalMoodleReadsProvider"),
    [](state::ProviderContainer &) {
        PortalMoodleReads reads;
        reads.cachedCourses = &noCachedCourses;
        reads.cachedGradeItems = &noCachedGradeItems;
        reads.userProfile = &noUserProfile;
        return std::make_shared<PortalMoodleReads>(std::move(reads));
    },
};

} // namespace kelmor
