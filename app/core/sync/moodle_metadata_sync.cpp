/*
 * Supplies a default metadata step whose coroutine finishes at once and never calls the callback
 * it receives, so awaiting it costs no wait.
 */
#include "core/sync/moodle_metadata_sync.h"

namespace kelmor {

namespace {

class NoMoodleMetadataSync final : public MoodleMetadataSync {
public:
    QCoro::Task<> syncEnrolledCourses(std::function<void()>) override { co_return; }
};

} // namespace

const state::Provider<MoodleMetadataSync> moodleMetadataSyncProvider{
    QStringLiteral("moodleMetadataSyncProvider"),
    [](state::ProviderContainer &) { return std::make_shared<NoMoodleMetadataSync>(); },
};

} // namespace kelmor
