#pragma once

// One action event of the student's Moodle calendar (an assignment due, a quiz closing),
// as "core_calendar_get_action_events_by_timesort" lists it under "events".

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QString>

#include <optional>

namespace kelmor {

struct CalendarEvent {
    QString name;                      // "name", text
    qint64 courseId = 0;               // "course"."id", whole number; 0 without a course
    qint64 timestart = 0;              // epoch seconds, whole number
    qint64 timesort = 0;               // epoch seconds, whole number
    QString url;                       // text
    std::optional<QString> modulename; // text
    std::optional<qint64> instance;    // a whole number; any other value is ignored

    // A missing or null member takes the default above. "id" (whole number),
    // "description", "formattedtime" (texts) and "icon"."iconurl" (text) are checked but
    // not kept. A member of another kind fails the read with a type error.
    static ModelResult<CalendarEvent> fromJson(const Json &object);

    bool operator==(const CalendarEvent &) const = default;
};

} // namespace kelmor
