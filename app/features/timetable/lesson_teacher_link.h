#pragma once

#include "core/state/provider_container.h"

#include <QString>

#include <functional>

namespace kelmor {

// How a lesson's teacher tile opens the teacher's e-learning account from the name the
// timetable prints. The composition installs the Moodle side's lookup
// (installSectionLinks); by default nothing opens.
struct LessonTeacherLink {
    std::function<void(state::ProviderContainer &container, const QString &teacherName)> open;
};

extern const state::Provider<LessonTeacherLink> lessonTeacherLinkProvider;

} // namespace kelmor
