#pragma once

#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace kelmor {

// The sync run's step for the student's Moodle courses: fetch the enrolled courses that
// are in progress and let the saved-course service prepare their automatic metadata.
// The Moodle side implements it; the run swallows every failure of it.
class MoodleMetadataSync {
public:
    virtual ~MoodleMetadataSync() = default;
    // Calls `ensureCurrent` after the courses have come and before preparing anything;
    // it throws once the run's session has ended.
    virtual QCoro::Task<> syncEnrolledCourses(std::function<void()> ensureCurrent) = 0;
};

// Until the Moodle client exists: a step that does nothing.
extern const state::Provider<MoodleMetadataSync> moodleMetadataSyncProvider;

} // namespace kelmor
