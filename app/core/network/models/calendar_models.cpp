/*
 * Reads the calendar answers and turns their events into display texts. A list is read day by day,
 * a day passes its "Events" items to ApiCalendarEvent::fromJson, and an event takes its dates and
 * spans from wallClock and timeSpan. Two levels of strictness meet here: members read through the
 * reader's opt calls can fail the whole value, while dates and spans that cannot be read become
 * nothing. The display methods work on the stored fields alone and give nothing when there is
 * nothing to show.
 */
#include "core/network/models/calendar_models.h"

#include "core/network/models/api_dates.h"
#include "core/network/models/model_reading.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace kelmor {

using namespace model_reading;

namespace {

// The span fields' integers: a real rounded half away from zero, anything else as
// integerLike; 0 for whatever gives no number.
qint64 asInt(const Json *value)
{
    // Rounds before the conversion, because integerLike would truncate: 89.6 gives 90 here, not
    // 89.
    if (value && value->is_number_float())
        return wholeNumber(std::round(value->get<double>())).value_or(0);
    return integerLike(value).value_or(0);
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(std::move(trimmed));
}

bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

std::optional<QString> joinNonBlank(const std::optional<QString> &first, const std::optional<QString> &second)
{
    // Blankness is judged on trimmed text, but the original text is joined. Skipping blank parts
    // avoids a dangling separator: "204" with a blank building gives "204", not "204, ".
    QStringList parts;
    if (!isBlank(first))
        parts << *first;
    if (!isBlank(second))
        parts << *second;
    return parts.isEmpty() ? std::nullopt : std::optional<QString>(parts.join(QStringLiteral(", ")));
}

std::optional<DateTime> wallClock(const Json *value)
{
    return value ? parseWallClockDateTime(*value) : std::nullopt;
}

std::optional<ApiTimeSpan> timeSpan(const Json *value)
{
    return value ? ApiTimeSpan::parse(*value) : std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------------------
// ApiTimeSpan

ApiTimeSpan ApiTimeSpan::fromJson(const Json &object)
{
    const json::JsonReader r(object, kApiKeys);
    ApiTimeSpan span{asInt(r.find("Hours")), asInt(r.find("Minutes"))};
    const qint64 seconds = asInt(r.find("Seconds"));
    // Seconds are read for this test alone. A span of 30 seconds with a "TotalMinutes" of 90
    // therefore stays 0:00, while one with three zeros becomes 1:30.
    if (span.hours == 0 && span.minutes == 0 && seconds == 0 && r.has("TotalMinutes")) {
        const qint64 total = asInt(r.find("TotalMinutes"));
        span.hours = total / 60;
        // A remainder in C++ takes the sign of the dividend; adding 60 and taking it again keeps
        // the minutes within 0 to 59. For 95 this gives (35 + 60) % 60 = 35, next to 1 hour.
        span.minutes = ((total % 60) + 60) % 60;
    }
    return span;
}

std::optional<ApiTimeSpan> ApiTimeSpan::parse(const Json &value)
{
    // The object form always gives a span, so an empty object is 0:00 and not nothing.
    if (value.is_object())
        return fromJson(value);
    if (!value.is_string())
        return std::nullopt;

    static const QRegularExpression pattern(
        QStringLiteral(R"(^(?:(\d+)\.)?(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\.\d+)?$)"));
    // The pattern is anchored at both ends, so surrounding white space has to go first. In
    // "1.02:05:00" the groups are 1 day, 02 hours, 05 minutes and 00 seconds; in "10:10" the day
    // and seconds groups stay uncaptured.
    const QRegularExpressionMatch match = pattern.match(json::toQString(value.get_ref<const std::string &>()).trimmed());
    if (!match.hasMatch())
        return std::nullopt;

    qint64 days = 0;
    if (match.hasCaptured(1)) {
        bool ok = false;
        days = match.captured(1).toLongLong(&ok);
        // Keeps the sum at the end within 64 bits: the margin of 24 days is 576 hours, more than
        // the 99 that two hour digits can add.
        if (!ok || days > std::numeric_limits<qint64>::max() / 24 - 24)
            return std::nullopt;
    }
    const int minutes = match.captured(3).toInt();
    const int seconds = match.hasCaptured(4) ? match.captured(4).toInt() : 0;
    // A clock text never carries 60 or more minutes or seconds; such text is not a span.
    if (minutes > 59 || seconds > 59)
        return std::nullopt;
    // "1.02:05:00" becomes 1 * 24 + 2 = 26 hours and 5 minutes, which formatted() shows as
    // "26:05".
    return ApiTimeSpan{days * 24 + match.captured(2).toInt(), minutes};
}

QString ApiTimeSpan::formatted() const
{
    return QString::number(hours).rightJustified(2, u'0') + u':' + QString::number(minutes).rightJustified(2, u'0');
}

// ---------------------------------------------------------------------------------------
// ApiCalendarEvent

ModelResult<ApiCalendarEvent> ApiCalendarEvent::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ApiCalendarEvent event;
    event.building = r.optString("Building");
    event.category = r.optString("Category");
    // Goes through find, outside the reader's kind checks, so an unreadable date leaves the field
    // empty and the event is still accepted. The two times below behave the same way.
    event.date = wallClock(r.find("Date"));
    event.description = r.optString("Description");
    event.fio = r.optString("Fio");
    event.fullDescription = r.optString("FullDescription");
    event.subGroup = r.optString("SubGroup");
    // The result is dropped on purpose: the call matters for its effect on `r`, which the check at
    // the end looks at. Removing it would accept events that are refused now.
    r.optInt("PersonId");
    event.room = r.optString("Room");
    event.timeBegin = timeSpan(r.find("TimeBegin"));
    event.timeEnd = timeSpan(r.find("TimeEnd"));
    event.typeWorkName = r.optString("TypeWorkName");
    r.optInt("WeekNumber");
    r.optString("WeekTypeName");
    r.optString("HtmlColorCode");
    r.optString("Url");
    if (!r.ok())
        return ModelResult<ApiCalendarEvent>::fail(errorOf(r));
    return ModelResult<ApiCalendarEvent>::ok(std::move(event));
}

std::optional<QString> ApiCalendarEvent::teacherName() const
{
    return trimmedNonEmpty(fio);
}

std::optional<QString> ApiCalendarEvent::roomDisplay() const
{
    return joinNonBlank(room, building);
}

std::optional<QString> ApiCalendarEvent::typeDisplay() const
{
    const std::optional<QString> type = trimmedNonEmpty(typeWorkName);
    const std::optional<QString> group = trimmedNonEmpty(subGroup);
    if (type && group)
        return QString(*type + QStringLiteral(", ") + *group);
    return type ? type : group;
}

std::optional<QString> ApiCalendarEvent::subject() const
{
    if (auto text = trimmedNonEmpty(description))
        return text;
    return trimmedNonEmpty(fullDescription);
}

std::optional<QString> ApiCalendarEvent::timeDisplay() const
{
    // Only the begin falls back to `date`, since `date` says nothing about the end. A date sent
    // without a time of day was read as midnight, so it shows here as "00:00".
    const std::optional<QString> begin = timeBegin ? std::optional<QString>(timeBegin->formatted()) : formatClockTime(date);
    const std::optional<QString> end = timeEnd ? std::optional<QString>(timeEnd->formatted()) : std::nullopt;
    if (begin && end)
        return QString(*begin + QStringLiteral(" - ") + *end);
    return begin ? begin : end;
}

// ---------------------------------------------------------------------------------------
// ApiCalendarView

ModelResult<ApiCalendarView> ApiCalendarView::fromJson(const Json &object)
{
    const json::JsonReader r(object, kApiKeys);
    if (!r.ok())
        return ModelResult<ApiCalendarView>::fail(errorOf(r));
    ApiCalendarView view;
    view.date = wallClock(r.find("Date"));
    // A missing or non-array "Events" leaves the day valid with no events, whereas an error while
    // reading the items fails the day and, with it, passes on the error of readItems.
    if (const Json *events = r.find("Events"); events && events->is_array()) {
        auto read = readItems<ApiCalendarEvent>(*events, QStringLiteral("Events"), &ApiCalendarEvent::fromJson);
        if (!read)
            return ModelResult<ApiCalendarView>::fail(read.error());
        view.events = std::move(read).value();
    }
    return ModelResult<ApiCalendarView>::ok(std::move(view));
}

ModelResult<std::vector<ApiCalendarView>> ApiCalendarView::listFromJson(const Json &array)
{
    return readList<ApiCalendarView>(array, &ApiCalendarView::fromJson);
}

// ---------------------------------------------------------------------------------------
// ApiCalendarEventExists

ModelResult<ApiCalendarEventExists> ApiCalendarEventExists::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    // wallClock does not touch `r`, so an unreadable date cannot fail this element, unlike the two
    // kind checks after it.
    wallClock(r.find("Date"));
    r.optBool("EventExists");
    r.optInt("WeekNumber");
    ApiCalendarEventExists exists;
    exists.weekTypeName = r.optString("WeekTypeName");
    if (!r.ok())
        return ModelResult<ApiCalendarEventExists>::fail(errorOf(r));
    return ModelResult<ApiCalendarEventExists>::ok(std::move(exists));
}

ModelResult<std::vector<ApiCalendarEventExists>> ApiCalendarEventExists::listFromJson(const Json &array)
{
    return readList<ApiCalendarEventExists>(array, &ApiCalendarEventExists::fromJson);
}

} // namespace kelmor
