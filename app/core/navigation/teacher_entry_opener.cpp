/*
 * Opens the teacher entry through a replaceable function read from the container, so callers need
 * not know which one is installed.
 */
#include "core/navigation/teacher_entry_opener.h"

namespace kelmor {

const state::Provider<TeacherEntryOpener> teacherEntryOpenerProvider{
    QStringLiteral("teacherEntryOpenerProvider"),
    [](state::ProviderContainer &) { return std::make_shared<TeacherEntryOpener>(); },
};

std::optional<Navigator::Route> openTeacherEntry(state::ProviderContainer &container)
{
    const std::shared_ptr<TeacherEntryOpener> opener = container.read(teacherEntryOpenerProvider);
    // Calling an empty std::function throws std::bad_function_call, hence the check.
    if (!opener->open)
        return std::nullopt;
    return opener->open(container);
}

} // namespace kelmor
