/*
 * Fetches calendar weeks from the API, turns them into days of lessons and writes them to the
 * owner's store; it also finds a week's colour and collects assessment days, which are returned
 * without being stored. A refresh asks for timetable events first, may ask again without the
 * category, builds seven days, writes and prunes them in one transaction, and then has the
 * reminders replanned. The session snapshot taken before the first request is checked again before
 * the write, so an answer cannot land under another owner. The coroutines work on a copy of the
 * dependencies, not on the repository's members, once they have suspended.
 */
#include "features/timetable/timetable_repository.h"

#include "core/auth/session_scope.h"
#include "core/json/json.h"
#include "core/logging/log.h"
#include "core/network/app_error_mapper.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/calendar_models.h"
#include "core/network/repository_support.h"
#include "features/timetable/next_class_notification_service.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/time/scheduler.h"
#include "core/utils/kelmor_date_utils.h"
#include "features/timetable/assessment_kinds.h"

#include <nlohmann/json.hpp>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace kelmor {

namespace {

using Views = std::vector<ApiCalendarView>;
using ViewsResult = Result<Views, ApiFailure>;

const QString kTimetableCategory = QStringLiteral("timetable");

using KelmorDateUtils::CalendarWeek;

// Pads with zeros to a fixed width, so 5 January 2026 starts as "2026-01-05". The time suffix is
// appended as it stands.
QString apiDate(const QDate &date, const char *timeOfDay)
{
    return QStringLiteral("%1-%2-%3")
               .arg(date.year(), 4, 10, QLatin1Char('0'))
               .arg(date.month(), 2, 10, QLatin1Char('0'))
               .arg(date.day(), 2, 10, QLatin1Char('0'))
        + QLatin1String(timeOfDay);
}

// The local calendar date with a fixed suffix: the date is not converted to UTC.
QString formatStartOfDayForApi(const QDate &date)
{
    return apiDate(date, "T00:00:00.000Z");
}

// The last millisecond of the day, so that a range ending here takes in the whole of its last day.
QString formatEndOfDayForApi(const QDate &date)
{
    return apiDate(date, "T23:59:59.999Z");
}

QString formatStartOfDayForApi(const DateTime &date)
{
    return formatStartOfDayForApi(KelmorDateUtils::calendarDate(date));
}

QString formatEndOfDayForApi(const DateTime &date)
{
    return formatEndOfDayForApi(KelmorDateUtils::calendarDate(date));
}

QString folded(const std::optional<QString> &text)
{
    // Lowercasing comes first and turns "Ё" into "ё", so the single replacement below covers both.
    // Missing text becomes an empty string, which matches none of the stems searched for by the
    // callers.
    QString t = text.value_or(QString()).trimmed().toLower();
    t.replace(u'ё', u'е');
    return t;
}

// The parameters are taken by value because the coroutine suspends on the request and must own
// them by then. A transport failure is passed on as it came; a status other than 200, a body that
// is not JSON and a body of the wrong shape each become an ApiFailure, so callers have one error
// type to handle.
QCoro::Task<ViewsResult> fetchCalendarViews(std::shared_ptr<ArdentaApiClient> client, QString start, QString end,
                                            OwnerId owner, std::optional<QString> category)
{
    QString path = QStringLiteral("/api/Calendar/") + owner.toString() + u'/' + start + u'/' + end;
    if (category)
        path += u'/' + *category;
    QCoro::Task<ApiResult> getting = client->get(path);
    const ApiResult answer = co_await std::move(getting);
    if (!answer)
        co_return ViewsResult::fail(answer.error());
    const HttpResponse &response = answer.value();
    if (response.statusCode != 200) {
        co_return ViewsResult::fail(ApiFailure(ApiFailureKind::contract,
                                               QStringLiteral("Calendar API error ") + QString::number(response.statusCode),
                                               response.statusCode));
    }
    const std::optional<Json> body = json::parse(response.body);
    if (!body)
        co_return ViewsResult::fail(toApiFailure(JsonModelError::formatError(QStringLiteral("the answer is not JSON"))));
    ModelResult<Views> views = ApiCalendarView::listFromJson(*body);
    if (!views)
        co_return ViewsResult::fail(toApiFailure(views.error()));
    co_return ViewsResult::ok(std::move(views).value());
}

// An event without a category is accepted, and one with a category only when it contains one of
// the four stems. Either way it needs at least one field to show, otherwise it would become a
// blank lesson card.
bool isTimetableEvent(const ApiCalendarEvent &event)
{
    const QString c = folded(event.category);
    if (!c.isEmpty() && !c.contains(u"timetable") && !c.contains(u"time table") && !c.contains(u"распис")
        && !c.contains(u"занят"))
        return false;
    return event.subject() || event.timeDisplay() || event.typeDisplay() || event.roomDisplay()
        || event.teacherName();
}

int countTimetableEvents(const Views &views)
{
    int n = 0;
    for (const ApiCalendarView &view : views)
        n += int(std::count_if(view.events.cbegin(), view.events.cend(), isTimetableEvent));
    return n;
}

// An answer with events is still doubted when no view dated on the week's Monday holds a timetable
// event. The view's own date decides here, not the dates of its events. A week whose Monday is
// free therefore costs a second request, whose answer saveWeek uses only if it holds more events.
bool shouldRetryWithoutCategory(const Views &views, const CalendarWeek &week)
{
    if (countTimetableEvents(views) == 0)
        return true;
    const QString monday = shortDate(week.monday);
    for (const ApiCalendarView &view : views) {
        if (view.date && shortDate(*view.date) == monday
            && std::any_of(view.events.cbegin(), view.events.cend(), isTimetableEvent))
            return false;
    }
    return true;
}

// Hours × 60 + minutes of the text before the first "-" ("08:30 - 10:00" → 510);
// nothing without exactly one ":" there or with parts that are not numbers.
std::optional<int> extractStartMinutes(const std::optional<QString> &time)
{
    if (!time || time->isEmpty())
        return std::nullopt;
    const QStringList parts = time->section(u'-', 0, 0).trimmed().split(u':');
    if (parts.size() != 2)
        return std::nullopt;
    bool hoursOk = false;
    bool minutesOk = false;
    const int h = parts[0].toInt(&hoursOk);
    const int m = parts[1].toInt(&minutesOk);
    if (!hoursOk || !minutesOk)
        return std::nullopt;
    return h * 60 + m;
}

// Timed lessons by start, then the others by their time text.
bool lessonBefore(const TimetableLesson &a, const TimetableLesson &b)
{
    const std::optional<int> sa = extractStartMinutes(a.time);
    const std::optional<int> sb = extractStartMinutes(b.time);
    if (sa && sb)
        return *sa < *sb;
    // When just one of the two has a start, the answer is true exactly if it is `a`. This puts
    // timed lessons first and keeps the ordering consistent both ways round, which the sort
    // requires.
    if (sa || sb)
        return sa.has_value();
    return a.time.value_or(QString()) < b.time.value_or(QString());
}

// Identity of a lesson within its day, used by buildWeek to drop repeats. Missing and blank fields
// count as equal, and surrounding spaces do not matter. rawRoom and rawBuilding are left out, so
// two events that differ only there are one lesson.
QString lessonFingerprint(const TimetableLesson &lesson)
{
    const auto part = [](const std::optional<QString> &text) { return text.value_or(QString()).trimmed(); };
    return QStringList{part(lesson.time), part(lesson.subject), part(lesson.type), part(lesson.room),
                       part(lesson.teacherName)}
        .join(u'|');
}

QList<TimetableDay> buildEmptyWeek(const CalendarWeek &calendar, OwnerId owner)
{
    QList<TimetableDay> week;
    // The keys and the weekday names are paired by index, so both lists have to run from Monday to
    // Sunday. Days that get no lessons stay in the week and are written as well.
    const QStringList keys = calendar.dayKeys();
    for (int i = 0; i < 7; ++i) {
        TimetableDay day;
        day.ownerStudentId = owner;
        day.dateStr = keys.at(i);
        day.weekday = TimetableRepository::weekdayNames().at(i);
        week.append(std::move(day));
    }
    return week;
}

// The seven days of the week with the views' timetable events as lessons.
QList<TimetableDay> buildWeek(const Views &views, const CalendarWeek &calendar, OwnerId owner)
{
    QList<TimetableDay> week = buildEmptyWeek(calendar, owner);
    // Maps a day key to its position in `week`, so events can arrive in whatever order and each
    // finds its day without a search.
    QHash<QString, qsizetype> dayOfKey;
    for (qsizetype i = 0; i < week.size(); ++i)
        dayOfKey.insert(week[i].dateStr.value(), i);
    QHash<QString, QSet<QString>> fingerprints;
    for (const ApiCalendarView &view : views) {
        for (const ApiCalendarEvent &event : view.events) {
            if (!isTimetableEvent(event))
                continue;
            // The event's own date takes precedence over that of the view holding it. With
            // neither, the event cannot be placed and is skipped.
            const std::optional<DateTime> date = event.date ? event.date : view.date;
            if (!date)
                continue;
            const QString key = shortDate(*date);
            const auto day = dayOfKey.constFind(key);
            // Events dated outside the seven days are dropped; the request range comes from
            // requestFirst and requestLast, not from the week's own Monday and Sunday.
            if (day == dayOfKey.constEnd())
                continue;
            TimetableLesson lesson;
            lesson.time = event.timeDisplay();
            lesson.subject = event.subject();
            lesson.type = event.typeDisplay();
            lesson.room = event.roomDisplay();
            lesson.rawRoom = event.room;
            lesson.rawBuilding = event.building;
            lesson.teacherName = event.teacherName();
            // Repeats are tracked for each day separately: the same lesson on Monday and on
            // Thursday is kept twice, but twice on Monday only once, even when it comes from two
            // views.
            QSet<QString> &seen = fingerprints[key];
            const QString fingerprint = lessonFingerprint(lesson);
            if (seen.contains(fingerprint))
                continue;
            seen.insert(fingerprint);
            week[*day].lessons.append(std::move(lesson));
        }
    }
    // A stable sort leaves lessons with the same start, such as those of parallel subgroups, in
    // the order of the answer.
    for (TimetableDay &day : week)
        std::stable_sort(day.lessons.begin(), day.lessons.end(), lessonBefore);
    return week;
}

// Deletes the owner's days dated before now − 30 days or after now + 60 days (calendar
// days at now's time of day, whatever daylight saving does in between). A key that
// is not three numbers is kept; numbers out of range roll over as the calendar does.
storage::StoreResult<Unit> pruneOldTimetableCache(const storage::Collection<TimetableDay> &days, OwnerId owner,
                                                  const DateTime &now)
{
    auto stored = days.query().ownerStudentIdEqualTo(owner).findAll();
    if (!stored)
        return storage::StoreResult<Unit>::fail(stored.error());
    // Both limits carry the time of day while stored days are compared at midnight. At 12:00 on 10
    // March 2026 the lower limit is 12:00 on 8 February, so 8 February is deleted and 9 February
    // kept; at the other end 9 May is kept and 10 May deleted.
    const DateTime low = KelmorDateUtils::addCalendarDays(now, -TimetableRepository::cacheDaysBack);
    const DateTime high = KelmorDateUtils::addCalendarDays(now, TimetableRepository::cacheDaysAhead);
    QList<qint64> outside;
    for (const TimetableDay &day : stored.value()) {
        const QStringList parts = day.dateStr.value().split(u'.');
        if (parts.size() != 3)
            continue;
        bool dayOk = false;
        bool monthOk = false;
        bool yearOk = false;
        const int d = parts[0].toInt(&dayOk);
        const int m = parts[1].toInt(&monthOk);
        const int y = parts[2].toInt(&yearOk);
        if (!dayOk || !monthOk || !yearOk)
            continue;
        const DateTime midnight = DateTime::local(y, m, d);
        if (midnight.isBefore(low) || midnight.isAfter(high))
            outside << day.id;
    }
    if (!outside.isEmpty()) {
        if (auto deleted = days.deleteAllById(outside); !deleted)
            return storage::StoreResult<Unit>::fail(deleted.error());
    }
    return storage::StoreResult<Unit>::ok(Unit{});
}

// The steps of fetchAndSaveWeek; failures of the session and programming errors throw.
QCoro::Task<TimetableWeekResult> saveWeek(TimetableRepository::Dependencies deps, DateTime date)
{
    // Fixes the owner before the first suspension. The request path, the built days and the
    // pruning all use this owner, and the later session checks compare against this snapshot.
    const SessionSnapshot snapshot = deps.sessionScope->requireSnapshot();
    const OwnerId owner = snapshot.owner();
    const CalendarWeek calendar = KelmorDateUtils::calendarWeek(date);
    const QString start = formatStartOfDayForApi(calendar.requestFirst());
    const QString end = formatEndOfDayForApi(calendar.requestLast());

    QCoro::Task<ViewsResult> fetching = fetchCalendarViews(deps.client, start, end, owner, kTimetableCategory);
    ViewsResult categorised = co_await std::move(fetching);
    if (!categorised)
        co_return TimetableWeekResult::fail(repository_support::unknownRefreshFailure(categorised.error()));
    Views views = std::move(categorised).value();
    // The second request drops the category filter. If it fails, the refresh ends here and nothing
    // is written.
    if (shouldRetryWithoutCategory(views, calendar)) {
        QCoro::Task<ViewsResult> refetching = fetchCalendarViews(deps.client, start, end, owner, std::nullopt);
        ViewsResult all = co_await std::move(refetching);
        if (!all)
            co_return TimetableWeekResult::fail(repository_support::unknownRefreshFailure(all.error()));
        // Only a strictly larger number of timetable events replaces the first answer; on a tie
        // the categorised one stays.
        if (countTimetableEvents(all.value()) > countTimetableEvents(views))
            views = std::move(all).value();
    }
    QList<TimetableDay> week = buildWeek(views, calendar, owner);

    // The session may have changed while the requests were under way. This throws in that case,
    // before the store is touched, and fetchAndSaveWeek turns the exception into a failed result.
    deps.sessionScope->ensureCurrent(snapshot);
    if (!deps.store)
        co_return TimetableWeekResult::fail(
            appErrorFromStoreError(storage::StoreError::state(QStringLiteral("The store is not open"))));
    // One clock reading serves both the pruning limits and the reminder window below, so the two
    // agree even around midnight.
    const DateTime now = deps.scheduler->now();
    storage::ObjectStore &store = *deps.store;
    const auto written = store.writeTxn([&]() -> storage::StoreResult<Unit> {
        // Repeated inside the transaction, so the owner is confirmed right before the write
        // itself. Pruning runs only after the week has been put, and either failure becomes the
        // result of the transaction.
        deps.sessionScope->ensureCurrent(snapshot);
        const storage::Collection<TimetableDay> days = store.collection<TimetableDay>();
        if (auto put = days.putAll(week); !put)
            return put;
        return pruneOldTimetableCache(days, owner, now);
    });
    if (!written)
        co_return TimetableWeekResult::fail(appErrorFromStoreError(written.error()));

    // The week's Monday and Sunday at the date's time of day against today's midnight and
    // the midnight seven calendar days on.
    const DateTime weekStart = KelmorDateUtils::getStartOfWeek(date);
    const DateTime weekEnd = KelmorDateUtils::addCalendarDays(weekStart, 6);
    const DateTime today = DateTime::local(now.year(), now.month(), now.day());
    // Reminders are replanned only for weeks that reach into today or the seven days after it. On
    // Wednesday 7 January 2026 the weeks of 5 and 12 January qualify, while the one ending on 4
    // January and the one starting on 19 January do not. isCurrent is used here because the week
    // is already saved, and a changed session should only skip the reminders.
    if (deps.sessionScope->isCurrent(snapshot) && !weekEnd.isBefore(today)
        && !weekStart.isAfter(KelmorDateUtils::addCalendarDays(today, 7)) && deps.reminders) {
        // The week is already in the store, so a failure to replan is logged and the refresh still
        // reports success.
        try {
            QCoro::Task<> replanning = deps.reminders->timetableChanged(owner);
            co_await std::move(replanning);
        } catch (const std::exception &error) {
            qCDebug(lcTimetable) << "Could not replan timetable notifications: " << error.what();
        }
    }
    co_return TimetableWeekResult::ok(std::move(week));
}

} // namespace

TimetableRepository::TimetableRepository(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
}

const QStringList &TimetableRepository::weekdayNames()
{
    // Built once on first use. Stored days carry the lower-case name; dayCardTitle capitalises it
    // for display.
    static const QStringList names = [] {
        QStringList lower;
        for (const QString &name : kelmor::weekdayNames())
            lower << name.toLower();
        return lower;
    }();
    return names;
}

// Boundary between the throwing steps and callers that expect a result: a missing or changed
// session and other standard exceptions come back as a failed result. The copied dependencies live
// in the coroutine's frame and keep what they share alive across the requests.
QCoro::Task<TimetableWeekResult> TimetableRepository::fetchAndSaveWeek(DateTime date)
{
    const Dependencies deps = m_deps;
    try {
        QCoro::Task<TimetableWeekResult> saving = saveWeek(deps, date);
        TimetableWeekResult result = co_await std::move(saving);
        co_return result;
    } catch (const std::exception &error) {
        co_return TimetableWeekResult::fail(repository_support::unknownRefreshFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Unit, AppError>> TimetableRepository::fetchAndSaveTimetable(DateTime date)
{
    QCoro::Task<TimetableWeekResult> saving = fetchAndSaveWeek(date);
    // The days themselves are dropped here; this variant only tells whether the week was saved.
    const TimetableWeekResult saved = co_await std::move(saving);
    if (!saved)
        co_return Result<Unit, AppError>::fail(saved.error());
    co_return Result<Unit, AppError>::ok(Unit{});
}

namespace {

// Asks for the exact span from Monday to Sunday. A failed request, a status other than 200 or an
// unreadable body gives nothing instead of an error, because the caller can compute the colour
// itself. A missing session throws and is caught there too.
QCoro::Task<std::optional<QString>> weekColorFromApi(TimetableRepository::Dependencies deps, DateTime date)
{
    const OwnerId owner = deps.sessionScope->requireSnapshot().owner();
    const CalendarWeek calendar = KelmorDateUtils::calendarWeek(date);
    const QString path = QStringLiteral("/api/Calendar/GetEventExists/") + owner.toString() + u'/'
        + formatStartOfDayForApi(calendar.monday) + u'/' + formatEndOfDayForApi(calendar.sunday())
        + QStringLiteral("/timetable");
    QCoro::Task<ApiResult> getting = deps.client->get(path);
    const ApiResult answer = co_await std::move(getting);
    if (!answer) {
        qCDebug(lcTimetable) << "fetchWeekColor api error: " << answer.error().toString();
        co_return std::nullopt;
    }
    if (answer.value().statusCode != 200)
        co_return std::nullopt;
    const std::optional<Json> body = json::parse(answer.value().body);
    if (!body)
        co_return std::nullopt;
    const auto elements = ApiCalendarEventExists::listFromJson(*body);
    if (!elements) {
        qCDebug(lcTimetable) << "fetchWeekColor api error: " << elements.error().toString();
        co_return std::nullopt;
    }
    // The first element with a recognised name decides, and the others are passed over. Matching
    // is by stem, so "Синяя" folds to "синяя" and gives "blue" whatever its ending or case.
    for (const ApiCalendarEventExists &element : elements.value()) {
        const QString name = folded(element.weekTypeName);
        if (name.contains(u"син"))
            co_return QStringLiteral("blue");
        if (name.contains(u"крас"))
            co_return QStringLiteral("red");
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<QString> TimetableRepository::fetchWeekColor(DateTime date)
{
    const Dependencies deps = m_deps;
    std::optional<QString> color;
    // The colour is an extra to the timetable, so an exception is logged and treated like an empty
    // answer. Both cases fall through to the calculated colour, and the caller gets "blue" or
    // "red" either way.
    try {
        QCoro::Task<std::optional<QString>> asking = weekColorFromApi(deps, date);
        color = co_await std::move(asking);
    } catch (const std::exception &error) {
        qCDebug(lcTimetable) << "fetchWeekColor api error: " << error.what();
    }
    if (color)
        co_return *color;
    co_return calculateWeekColorAlgorithmically(date);
}

QString TimetableRepository::calculateWeekColorAlgorithmically(const DateTime &date)
{
    // Whole weeks between the Monday of the week holding 1 September of the study year and
    // the Monday of the date's week, counted in calendar days: every hour of one week has
    // one colour, in any zone and across a daylight-saving change.
    const int year = KelmorDateUtils::getStudyYear(date);
    // Even distances are blue. Counting from 1 September 2025, a Monday, 3 September is 0 weeks
    // away and blue, 10 September is 1 and red, 17 September is 2 and blue.
    const int week = KelmorDateUtils::weeksBetween(DateTime::local(year, 9, 1), date);
    return week % 2 == 0 ? QStringLiteral("blue") : QStringLiteral("red");
}

QCoro::Task<Result<QList<TimetableDay>, AppError>> TimetableRepository::assessmentDays(DateTime from, DateTime to)
{
    using DaysResult = Result<QList<TimetableDay>, AppError>;
    const Dependencies deps = m_deps;
    // Unlike fetchAndSaveWeek, this method has no catch, so a missing or changed session reaches
    // the caller as an exception; only API failures come back in the result.
    const SessionSnapshot snapshot = deps.sessionScope->requireSnapshot();
    const OwnerId owner = snapshot.owner();
    const QString start = formatStartOfDayForApi(from);
    // Day 0 rolls back to the last day of the month before `to`: for 1 February 2026 the request
    // ends on 31 January. `to` therefore has to be the first day of a month, or the request would
    // stop short of it.
    const QString end = formatEndOfDayForApi(DateTime::local(to.year(), to.month(), 0));
    QCoro::Task<ViewsResult> fetching = fetchCalendarViews(deps.client, start, end, owner, std::nullopt);
    const ViewsResult views = co_await std::move(fetching);
    // Checked before the answer is looked at, so after a change of session even a failed request
    // ends in the exception and not in an error meant for the former owner.
    deps.sessionScope->ensureCurrent(snapshot);
    if (!views)
        co_return DaysResult::fail(appErrorFromApiFailure(views.error()));

    QList<TimetableDay> days;
    QHash<QString, qsizetype> dayOfKey;
    for (const ApiCalendarView &view : views.value()) {
        for (const ApiCalendarEvent &event : view.events) {
            const std::optional<DateTime> date = event.date ? event.date : view.date;
            // The range is half-open: an event exactly at `from` is taken, one exactly at `to` is
            // not.
            if (!date || date->isBefore(from) || !date->isBefore(to))
                continue;
            const std::optional<QString> subject = event.subject();
            // The kind of assessment is looked for in typeWorkName, while the lesson below shows
            // typeDisplay. Ordinary classes and events without a subject are left out.
            if (!subject || assessmentKinds(event.typeWorkName).isEmpty())
                continue;
            const DateTime midnight = DateTime::local(date->year(), date->month(), date->day());
            const QString key = shortDate(midnight);
            auto day = dayOfKey.constFind(key);
            // A day is created with its first assessment, so the result holds no empty days, and
            // they follow the order of the answer without sorting. The map stores a position
            // because appending may move the list's elements, which would break a pointer.
            if (day == dayOfKey.constEnd()) {
                TimetableDay created;
                created.ownerStudentId = owner;
                created.dateStr = key;
                // weekday() counts from 1 for Monday, while the list of names counts from 0.
                created.weekday = weekdayNames().at(midnight.weekday() - 1);
                days.append(std::move(created));
                day = dayOfKey.insert(key, days.size() - 1);
            }
            TimetableLesson lesson;
            lesson.subject = subject;
            lesson.type = event.typeDisplay();
            lesson.room = event.roomDisplay();
            lesson.rawRoom = event.room;
            lesson.rawBuilding = event.building;
            lesson.time = event.timeDisplay();
            days[*day].lessons.append(std::move(lesson));
        }
    }
    co_return DaysResult::ok(std::move(days));
}

// Session-scoped, in line with the repository's work, which is tied to the signed-in owner. The
// dependencies are read from the container once, when the repository is built.
const state::Provider<TimetableRepository> timetableRepositoryProvider = state::sessionScoped(state::Provider<TimetableRepository>{
    QStringLiteral("timetableRepositoryProvider"),
    [](state::ProviderContainer &c) {
        TimetableRepository::Dependencies deps;
        deps.client = c.read(ardentaApiClientProvider);
        // The store may be null when the database is not open. saveWeek tests for that after its
        // requests and answers with a state error.
        deps.store = c.read(appDatabaseProvider)->store();
        deps.sessionScope = c.read(sessionScopeProvider);
        deps.reminders = c.read(nextClassNotificationServiceProvider);
        deps.scheduler = c.read(schedulerProvider);
        return std::make_shared<TimetableRepository>(std::move(deps));
    },
    false,
});

} // namespace kelmor
