#pragma once

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"

#include <functional>
#include <optional>

namespace kelmor {

// How the student side and the reminder host open the teacher entry screen: the one way
// into the teacher side. The composition installs the entry's own opener; by default
// nothing opens.
struct TeacherEntryOpener {
    std::function<std::optional<Navigator::Route>(state::ProviderContainer &container)> open;
};

extern const state::Provider<TeacherEntryOpener> teacherEntryOpenerProvider;

// Opens the entry through the installed opener; nothing when none opens it.
std::optional<Navigator::Route> openTeacherEntry(state::ProviderContainer &container);

} // namespace kelmor
