#pragma once

#include "core/attendance/attendance_api.h"
#include "core/state/provider_container.h"

#include <QString>

#include <functional>

namespace kelmor {

// How the teacher side opens the student's check-in page over an attendance API (the
// demonstration's student-side one), with the session's number and code filled in; an
// empty text leaves its field empty. The composition installs the page's own opener
// (installSectionLinks); by default nothing opens.
struct AttendanceCheckInOpener {
    std::function<void(state::ProviderContainer &container, AttendanceApi api, bool demo, QString sessionId,
                       QString code)>
        open;
};

extern const state::Provider<AttendanceCheckInOpener> attendanceCheckInOpenerProvider;

} // namespace kelmor
