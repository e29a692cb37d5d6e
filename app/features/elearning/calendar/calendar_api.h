#pragma once

// The calendar's calls of the Moodle client: the student's upcoming action events with
// their kept copy (defined in elearning_calendar.cpp).

#include "features/elearning/calendar/calendar_event.h"
#include "features/elearning/client/elearning_api_client.h"

#include <QCoro/QCoroTask>
#include <QList>

namespace kelmor {

// Reached as client.roomApi<CalendarApi>(); it lives as long as its client.
class CalendarApi {
public:
    explicit CalendarApi(ElearningApiClient &client);

    // The form of "core_calendar_get_action_events_by_timesort": "limitnum" 50, then
    // "timesortfrom" and "timesortto" only when above 0.
    static MoodleParams buildCalendarEventParams(qint64 from, qint64 to);
    // The action events whose sort time lies in [from, to] (0 leaves a side open), at most
    // 50, in reply order. Every good reply is kept under "calendar_events" before it is
    // read. With allowCached, a timeout, network or server failure serves the kept events
    // inside the range; without it, a reply with warnings is refused and nothing kept is
    // ever served.
    QCoro::Task<MoodleResult<QList<CalendarEvent>>> getCalendarEvents(qint64 from, qint64 to, bool allowCached = true);

private:
    ElearningApiClient &m_client;
};

} // namespace kelmor
