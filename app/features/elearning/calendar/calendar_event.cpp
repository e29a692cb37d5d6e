/*
 * Reads one calendar event object with an exact-key reader, whose ok() is asked once after the
 * top-level members have been read. The nested course and icon objects then get readers of their
 * own, so an event is returned only when the checks of all three levels passed.
 */
#include "features/elearning/calendar/calendar_event.h"

#include "core/json/json_reader.h"
#include "core/network/models/model_reading.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

namespace kelmor {

using json::JsonReader;
using json::KeyMatch;

ModelResult<CalendarEvent> CalendarEvent::fromJson(const Json &object)
{
    using R = ModelResult<CalendarEvent>;
    JsonReader r(object, KeyMatch::Exact);
    CalendarEvent event;
    // The result is dropped on purpose: the call still lets r.ok() notice an "id" of the wrong
    // kind.
    r.optInt("id");
    event.name = r.optString("name").value_or(QString());
    r.optString("description");
    r.optString("formattedtime");
    event.timestart = r.optInt("timestart").value_or(0);
    event.timesort = r.optInt("timesort").value_or(0);
    event.url = r.optString("url").value_or(QString());
    event.modulename = r.optString("modulename");
    const Json *course = r.optObject("course");
    const Json *icon = r.optObject("icon");
    if (!r.ok())
        return R::fail(model_reading::errorOf(r));
    if (course) {
        JsonReader inCourse(*course, KeyMatch::Exact);
        event.courseId = inCourse.optInt("id").value_or(0);
        // The nested reader knows nothing of its parent, so within() adds "course" to the error's
        // place.
        if (!inCourse.ok())
            return R::fail(model_reading::errorOf(inCourse).within(QStringLiteral("course")));
    }
    if (icon) {
        JsonReader inIcon(*icon, KeyMatch::Exact);
        inIcon.optString("iconurl");
        if (!inIcon.ok())
            return R::fail(model_reading::errorOf(inIcon).within(QStringLiteral("icon")));
    }
    // Fetched with find() after the last ok() check, so a text or fraction here leaves the field
    // empty instead of failing the event.
    if (const Json *instance = r.find("instance"))
        event.instance = moodle_values::wholeNumber(*instance);
    return R::ok(std::move(event));
}

} // namespace kelmor
