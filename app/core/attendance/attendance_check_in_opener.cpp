/*
 * Defines the provider that builds the default opener. Its `open` is an empty std::function, so
 * callers must test it first: calling an empty one throws std::bad_function_call.
 */
#include "core/attendance/attendance_check_in_opener.h"

namespace kelmor {

const state::Provider<AttendanceCheckInOpener> attendanceCheckInOpenerProvider{
    QStringLiteral("attendanceCheckInOpenerProvider"),
    [](state::ProviderContainer &) { return std::make_shared<AttendanceCheckInOpener>(); },
};

} // namespace kelmor
