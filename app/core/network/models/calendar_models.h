#pragma once

// The university calendar: days with their events ("/api/Calendar/…") and the week type
// answer ("/api/Calendar/GetEventExists/…"). Keys are read in PascalCase and, when that
// member is absent or null, in camelCase; a text, integer or flag of another kind fails
// the whole reader. Dates are wall-clock readings (api_dates.h).

#include "core/json/json.h"
#include "core/network/models/model_error.h"
#include "core/time/date_time.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelmor {

// A length of time as the API sends lesson times: hours (more than 23 when the span
// includes days) and minutes; seconds are dropped.
struct ApiTimeSpan {
    qint64 hours = 0;
    qint64 minutes = 0;

    // The object form: "Hours", "Minutes" and "Seconds", each as an integer leniently
    // (a real rounded half away from zero, a decimal string parsed, anything else 0).
    // When all three are 0 and "TotalMinutes" is present, the span is that many minutes
    // instead. Never fails; a value that is not an object reads as 0:00.
    static ApiTimeSpan fromJson(const Json &object);
    // Any value: an object as fromJson; a string "[d.]h:mm[:ss][.fraction]" (white space
    // around it allowed) with the days counted into the hours; nothing for text in another
    // form, with minutes or seconds beyond 59, and for every other value.
    static std::optional<ApiTimeSpan> parse(const Json &value);

    // Hours with at least two digits, ":", minutes with two: "08:30", "26:05".
    QString formatted() const;

    bool operator==(const ApiTimeSpan &other) const = default;
};

// One entry of a calendar day: a lesson, an exam or another event.
struct ApiCalendarEvent {
    std::optional<QString> building;
    std::optional<QString> category;
    std::optional<DateTime> date;
    std::optional<QString> description;
    std::optional<QString> fio; // the teacher's full name
    std::optional<QString> fullDescription;
    std::optional<QString> subGroup;
    std::optional<QString> room;
    std::optional<ApiTimeSpan> timeBegin;
    std::optional<ApiTimeSpan> timeEnd;
    std::optional<QString> typeWorkName; // the kind of class

    // Also checks the kinds of "PersonId", "WeekNumber" (integers), "WeekTypeName",
    // "HtmlColorCode" and "Url" (texts), which are not kept.
    static ModelResult<ApiCalendarEvent> fromJson(const Json &object);

    // `fio` trimmed; nothing when it is missing or blank.
    std::optional<QString> teacherName() const;
    // The room and the building that are not blank, as received, joined by ", ".
    std::optional<QString> roomDisplay() const;
    // The trimmed kind of class and the trimmed subgroup that are not empty, joined by ", ".
    std::optional<QString> typeDisplay() const;
    // The first of the description and the full description that is not blank, trimmed.
    std::optional<QString> subject() const;
    // "10:10 - 11:40": the begin (or the clock time of `date` without one) and the end;
    // one alone when the other is missing; nothing when both are.
    std::optional<QString> timeDisplay() const;
};

// One day of the calendar.
struct ApiCalendarView {
    std::optional<DateTime> date;
    // "Events" when it is an array, each item an event object; empty for any other value.
    std::vector<ApiCalendarEvent> events;

    static ModelResult<ApiCalendarView> fromJson(const Json &object);
    // The calendar answer: an array of day objects.
    static ModelResult<std::vector<ApiCalendarView>> listFromJson(const Json &array);
};

// One element of the week type answer. "Date" is read as a date and dropped; the kinds of
// "EventExists" (flag) and "WeekNumber" (integer) are checked and not kept.
struct ApiCalendarEventExists {
    std::optional<QString> weekTypeName; // "Синяя неделя", "Красная неделя"

    static ModelResult<ApiCalendarEventExists> fromJson(const Json &object);
    static ModelResult<std::vector<ApiCalendarEventExists>> listFromJson(const Json &array);
};

} // namespace kelmor
