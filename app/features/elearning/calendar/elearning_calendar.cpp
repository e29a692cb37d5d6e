// The calendar's calls of the Moodle client (CalendarApi): the student's upcoming action
// events.

#include "features/elearning/calendar/calendar_api.h"

#include "core/async/stale_session_exception.h"

namespace kelmor {

namespace {

const QString kCalendarFunction = QStringLiteral("core_calendar_get_action_events_by_timesort");
const QString kCalendarKey = QStringLiteral("calendar_events");
const QString kIncompleteCalendar = QStringLiteral("Неполный ответ календаря ЭОС.");
const QString kNoEvents = QStringLiteral("Moodle не вернул события календаря.");

// One read of the events, every failure converted to an ApiFailure. Strict reads refuse
// a reply with warnings. The events are kept for the owner of `snapshot`, the session
// the read began in.
QCoro::Task<Result<QList<CalendarEvent>, ApiFailure>> fetchCalendarEvents(QPointer<ElearningApiClient> client,
                                                                          MoodleTransport transport, MoodleParams params,
                                                                          bool strict, std::optional<SessionSnapshot> snapshot)
{
    using R = Result<QList<CalendarEvent>, ApiFailure>;
    // Everything thrown below ends in the catch and becomes an ApiFailure, the
    // StaleSessionException for a vanished client included. The same exception thrown in
    // getCalendarEvents is outside this block and reaches the caller as an exception.
    try {
        QCoro::Task<MoodleResult<Json>> asking = transport(kCalendarFunction, std::move(params), {});
        const MoodleResult<Json> reply = co_await std::move(asking);
        if (reply.isError())
            co_return R::fail(reply.error().toApiFailure());
        const Json &value = reply.value();
        const auto warnings = value.find("warnings");
        if (strict && warnings != value.end() && warnings->is_array() && !warnings->empty())
            co_return R::fail(ApiFailure(ApiFailureKind::contract, kIncompleteCalendar));
        const auto events = value.find("events");
        if (events == value.end() || !events->is_array())
            co_return R::fail(ApiFailure(ApiFailureKind::contract, kNoEvents));
        // The client may have been destroyed while the transport was awaited, so the pointer is
        // tested again before it is used.
        if (!client)
            throw StaleSessionException::instance();
        // Kept before it is read: a reply with a broken event still replaces the copy.
        QCoro::Task<MoodleResult<Unit>> caching = client->cacheReadMetadata(kCalendarKey, Json{{"events", *events}}, snapshot);
        const MoodleResult<Unit> cached = co_await std::move(caching);
        if (cached.isError())
            co_return R::fail(cached.error().toApiFailure());
        QList<CalendarEvent> read;
        qsizetype index = 0;
        for (const Json &element : *events) {
            // The index grows for each element, so the place names the position in the list: a
            // broken third event is reported as "events[2]".
            const QString where = QStringLiteral("events[") + QString::number(index++) + u']';
            if (!element.is_object())
                co_return R::fail(MoodleFailure::typeError(where, QStringLiteral("object"), element).toApiFailure());
            ModelResult<CalendarEvent> event = CalendarEvent::fromJson(element);
            if (event.isError())
                co_return R::fail(MoodleFailure::fromModelError(event.error().within(where)).toApiFailure());
            read.append(std::move(event).value());
        }
        co_return R::ok(read);
    } catch (...) {
        co_return R::fail(ApiFailure::fromException(std::current_exception()));
    }
}

} // namespace

CalendarApi::CalendarApi(ElearningApiClient &client)
    : m_client(client)
{
}

// A bound that is zero or negative is left out of the request. With from = 0 and to = 1700000000
// the parameters are limitnum and timesortto only.
MoodleParams CalendarApi::buildCalendarEventParams(qint64 from, qint64 to)
{
    MoodleParams params{{QStringLiteral("limitnum"), QStringLiteral("50")}};
    if (from > 0)
        params.append({QStringLiteral("timesortfrom"), QString::number(from)});
    if (to > 0)
        params.append({QStringLiteral("timesortto"), QString::number(to)});
    return params;
}

QCoro::Task<MoodleResult<QList<CalendarEvent>>> CalendarApi::getCalendarEvents(qint64 from, qint64 to,
                                                                                      bool allowCached)
{
    using R = MoodleResult<QList<CalendarEvent>>;
    QPointer<ElearningApiClient> self(&m_client);
    // Strict is the opposite of allowCached: a caller that accepts the kept copy also accepts a
    // fresh reply with warnings. The snapshot is taken here, before the first wait, so the events
    // are stored for the session that asked for them.
    QCoro::Task<Result<QList<CalendarEvent>, ApiFailure>> fetching =
        fetchCalendarEvents(self, m_client.transport(), buildCalendarEventParams(from, to), !allowCached, m_client.currentSnapshot());
    const Result<QList<CalendarEvent>, ApiFailure> fetched = co_await std::move(fetching);
    if (fetched.isOk())
        co_return R::ok(fetched.value());
    // Only a retryable failure may be answered from the kept copy. A failure that a new attempt
    // would not cure is returned even when cached data is allowed.
    if (!allowCached || !fetched.error().isRetryable())
        co_return R::fail(fetched.error());
    if (!self)
        throw StaleSessionException::instance();

    // The kept events inside the asked range; failures of this read are not converted.
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = m_client.readMetadata(kCalendarKey);
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> stored = co_await std::move(reading);
    if (stored.isError())
        co_return R::fail(stored.error());
    // Points into `stored`, which lives until the coroutine ends, so the list is not copied.
    const Json *events = nullptr;
    if (stored.value()) {
        const Json &data = stored.value()->data;
        if (const auto it = data.find("events"); it != data.end() && it->is_array())
            events = &*it;
    }
    // Without a kept list the caller gets the failure of the fetch, since that is why the copy was
    // looked for.
    if (!events)
        co_return R::fail(fetched.error());
    QList<CalendarEvent> inRange;
    qsizetype index = 0;
    for (const Json &element : *events) {
        const QString where = QStringLiteral("events[") + QString::number(index++) + u']';
        // A kept element that is no object is passed over, while the fresh read fails on it. An
        // object that cannot be read as an event fails in both.
        if (!element.is_object())
            continue;
        ModelResult<CalendarEvent> event = CalendarEvent::fromJson(element);
        if (event.isError())
            co_return R::fail(MoodleFailure::fromModelError(event.error().within(where)));
        // Every fetch writes to the same key, so the kept list may come from a request for another
        // range and has to be filtered again. Both ends are inclusive and to = 0 means no upper
        // end: with from = 100 and to = 200, timesort 100 and 200 stay while 99 and 201 go.
        if (event.value().timesort >= from && (to == 0 || event.value().timesort <= to))
            inRange.append(std::move(event).value());
    }
    co_return R::ok(inRange);
}

} // namespace kelmor
