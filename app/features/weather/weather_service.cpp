/*
 * Fetches a multi-model weather forecast over HTTP, folds the models into one value per time
 * entry, and keeps the result in memory and in the preferences. A call joins the running load or
 * starts one; the load reads the stored copy once, returns the forecast in memory while it is
 * fresh, and otherwise requests a new one. Fetched and stored answers go through the same parser,
 * which rejects the whole answer over one malformed part it reads. A failed request or unreadable
 * answer leaves the forecast in memory as it was and returns it, so a stale one can come back.
 */
#include "features/weather/weather_service.h"

#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "core/logging/log.h"
#include "core/network/http_client.h"
#include "core/state/core_providers.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QUrlQuery>

#include <string>
#include <vector>

namespace kelmor {

namespace {

// One quantity of one section: a value or none per entry of the section's "time".
using Series = std::vector<std::optional<double>>;

// The lists that carry `name`: the list under the name itself when there is one,
// otherwise one list per model ("<name>_<model>", in model order; missing ones skipped).
std::vector<const Json *> columnsOf(const Json &section, const QString &name)
{
    // The pointers returned lead into `section`, so it must outlive them and stay unchanged. For
    // "temperature_2m_max" the per-model keys look like "temperature_2m_max_icon_seamless".
    const std::string key = json::toStd(name);
    if (const auto own = section.find(key); own != section.end() && own->is_array())
        return {&*own};
    std::vector<const Json *> columns;
    for (const QString &model : WeatherService::models()) {
        const auto column = section.find(key + '_' + json::toStd(model));
        if (column != section.end() && column->is_array())
            columns.push_back(&*column);
    }
    return columns;
}

// The non-null values of the columns at `index`; none when one of them is not a number.
std::optional<std::vector<double>> valuesAt(const std::vector<const Json *> &columns, std::size_t index)
{
    std::vector<double> values;
    for (const Json *column : columns) {
        // A column shorter than the time list adds nothing for the later entries, just as a null
        // does; neither is an error.
        if (index >= column->size())
            continue;
        const Json &value = (*column)[index];
        if (value.is_null())
            continue;
        // A wrong kind of value is different from a missing one: it gives none here, which makes
        // seriesOf and then parseJson give up, while an empty list only marks a gap.
        if (!value.is_number())
            return std::nullopt;
        values.push_back(value.get<double>());
    }
    return values;
}

// Per time entry, what `reduce` makes of the values the columns of `name` have there
// (none where they have none).
template <typename Reduce>
std::optional<Series> seriesOf(const Json &section, const QString &name, std::size_t count, Reduce reduce)
{
    const std::vector<const Json *> columns = columnsOf(section, name);
    Series series;
    series.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::vector<double>> values = valuesAt(columns, i);
        if (!values)
            return std::nullopt;
        // `reduce` is never called with an empty list, which is what lets the mean divide by the
        // size and the code lookup take front().
        series.push_back(values->empty() ? std::nullopt : std::optional<double>(reduce(*values)));
    }
    return series;
}

// The mean of the models' values.
std::optional<Series> meanOf(const Json &section, const QString &name, std::size_t count)
{
    // Nulls are left out of the divisor too: 20, null and 22 give 42 / 2 = 21, not 14.
    return seriesOf(section, name, count, [](const std::vector<double> &values) {
        double sum = 0;
        for (double v : values)
            sum += v;
        return sum / double(values.size());
    });
}

// The weather code of the first model that has one, in model order.
std::optional<Series> firstCodeOf(const Json &section, std::size_t count)
{
    // Codes name kinds of weather, so they are picked and not averaged: the mean of 61 and 95
    // would be 78, a code with no text at all. With null, 61 and 95 the result is 61.
    return seriesOf(section, QStringLiteral("weathercode"), count,
                    [](const std::vector<double> &values) { return values.front(); });
}

// The section's "time" entries read as local date-times.
std::optional<std::vector<DateTime>> timesOf(const Json &section)
{
    const auto times = section.find("time");
    if (times == section.end() || !times->is_array())
        return std::nullopt;
    std::vector<DateTime> result;
    result.reserve(times->size());
    for (const Json &time : *times) {
        // One unreadable time rejects the list instead of being skipped, because values are
        // matched to times by index and a dropped entry would shift all that follow.
        if (!time.is_string())
            return std::nullopt;
        const std::optional<DateTime> parsed = DateTime::tryParse(json::toQString(time.get_ref<const std::string &>()));
        if (!parsed)
            return std::nullopt;
        result.push_back(parsed->toLocal());
    }
    return result;
}

// Null when the name is absent or holds something other than an object. The pointer leads into
// `json` and is valid only as long as that is.
const Json *sectionOf(const Json &json, const char *name)
{
    const auto section = json.find(name);
    return section != json.end() && section->is_object() ? &*section : nullptr;
}

} // namespace

WeatherService::Location WeatherService::campus()
{
    // The university's main building, in decimal degrees.
    return {55.7558, 37.6173};
}

const QStringList &WeatherService::models()
{
    // Built once, so the returned reference stays valid. The names serve twice, in the request's
    // "models" parameter and as key suffixes in columnsOf, and their order decides whose weather
    // code wins.
    static const QStringList names{QStringLiteral("icon_seamless"), QStringLiteral("ecmwf_ifs025"),
                                   QStringLiteral("ecmwf_aifs025_single")};
    return names;
}

WeatherService::WeatherService(std::shared_ptr<HttpClient> http, std::shared_ptr<Preferences> prefs,
                               std::shared_ptr<Scheduler> scheduler, QUrl baseUrl, Location location, QObject *parent)
    : QObject(parent)
    , m_http(std::move(http))
    , m_prefs(std::move(prefs))
    , m_scheduler(std::move(scheduler))
    , m_baseUrl(std::move(baseUrl))
    , m_location(location)
{
}

WeatherService::~WeatherService() = default;

QUrl WeatherService::forecastUrl(const QUrl &baseUrl, Location location)
{
    QUrl url = baseUrl;
    // Replaces whatever path the base address had, as setQuery below replaces its query; only the
    // scheme, host and port style parts carry over.
    url.setPath(QStringLiteral("/v1/forecast"));
    QUrlQuery query;
    // Ten significant digits, since the default of six would cut 55.755826 to 55.7558.
    query.addQueryItem(QStringLiteral("latitude"), QString::number(location.latitude, 'g', 10));
    query.addQueryItem(QStringLiteral("longitude"), QString::number(location.longitude, 'g', 10));
    query.addQueryItem(QStringLiteral("daily"), QStringLiteral("temperature_2m_max,temperature_2m_min,weathercode"));
    query.addQueryItem(QStringLiteral("hourly"),
                       QStringLiteral("temperature_2m,weathercode,precipitation,relativehumidity_2m,windspeed_10m"));
    query.addQueryItem(QStringLiteral("timezone"), QStringLiteral("Europe/Moscow"));
    query.addQueryItem(QStringLiteral("forecast_days"), QStringLiteral("14"));
    query.addQueryItem(QStringLiteral("models"), models().join(u','));
    url.setQuery(query);
    return url;
}

std::optional<WeeklyForecast> WeatherService::parseJson(const Json &json, const DateTime &savedAt)
{
    if (!json.is_object())
        return std::nullopt;
    const Json *daily = sectionOf(json, "daily");
    const Json *hourly = sectionOf(json, "hourly");
    if (!daily || !hourly)
        return std::nullopt;

    WeeklyForecast forecast;
    forecast.savedAt = savedAt;

    const std::optional<std::vector<DateTime>> days = timesOf(*daily);
    if (!days)
        return std::nullopt;
    // Each series is built with exactly days->size() entries, so the loop below can index all of
    // them with the same i. The hourly part relies on the same rule.
    const std::optional<Series> maxima = meanOf(*daily, QStringLiteral("temperature_2m_max"), days->size());
    const std::optional<Series> minima = meanOf(*daily, QStringLiteral("temperature_2m_min"), days->size());
    const std::optional<Series> dayCodes = firstCodeOf(*daily, days->size());
    if (!maxima || !minima || !dayCodes)
        return std::nullopt;
    for (std::size_t i = 0; i < days->size(); ++i) {
        // A gap in every model becomes 0 here; the day itself is kept, so the list still has one
        // entry per time.
        forecast.daily.append(DailyWeather{(*days)[i], (*maxima)[i].value_or(0), (*minima)[i].value_or(0),
                                           int((*dayCodes)[i].value_or(0))});
    }

    const std::optional<std::vector<DateTime>> hours = timesOf(*hourly);
    if (!hours)
        return std::nullopt;
    const std::optional<Series> temperatures = meanOf(*hourly, QStringLiteral("temperature_2m"), hours->size());
    const std::optional<Series> hourCodes = firstCodeOf(*hourly, hours->size());
    const std::optional<Series> precipitation = meanOf(*hourly, QStringLiteral("precipitation"), hours->size());
    if (!temperatures || !hourCodes || !precipitation)
        return std::nullopt;
    for (std::size_t i = 0; i < hours->size(); ++i) {
        forecast.hourly.append(HourlyWeather{(*hours)[i], (*temperatures)[i].value_or(0),
                                             int((*hourCodes)[i].value_or(0)), (*precipitation)[i].value_or(0)});
    }
    return forecast;
}

QCoro::Task<std::optional<WeeklyForecast>> WeatherService::getWeeklyForecast()
{
    // The key is the constant 0, as there is only one kind of load to share.
    async::SharedTask<std::optional<WeeklyForecast>> load = m_inFlight.join(0, [this]() { return loadForecast(); });
    std::optional<WeeklyForecast> forecast = co_await load;
    co_return forecast;
}

std::optional<WeeklyForecast> WeatherService::forecastCopy() const
{
    // QCoro moves from an lvalue handed to co_return: the memory copy goes out as a copy.
    return m_forecast;
}

QCoro::Task<std::optional<WeeklyForecast>> WeatherService::loadForecast()
{
    // The flag is set before the read, so a missing or unreadable stored copy is not tried again
    // on later calls. Reading it first lets a fresh copy from an earlier run answer without a
    // request.
    if (!m_diskLoaded) {
        m_diskLoaded = true;
        loadFromDisk();
    }
    if (m_forecast && !m_forecast->isStale(m_scheduler->now()))
        co_return forecastCopy();

    // The service can be destroyed while the request is awaited. This pointer then turns null, and
    // it has to be checked before any member is touched, forecastCopy() included.
    QPointer<WeatherService> self(this);
    HttpRequest request;
    request.url = forecastUrl(m_baseUrl, m_location);
    request.timeout = seconds(10);
    QCoro::Task<HttpResult> sending = m_http->send(request);
    const HttpResult reply = co_await std::move(sending);
    if (!self)
        co_return std::nullopt;
    if (!reply) {
        qCDebug(lcWeather) << "request failed:" << reply.error().text;
        co_return forecastCopy();
    }
    if (reply.value().statusCode != 200) {
        qCDebug(lcWeather) << "answer with status" << reply.value().statusCode;
        co_return forecastCopy();
    }
    std::optional<Json> answer = json::parse(reply.value().body);
    if (!answer || !answer->is_object()) {
        qCDebug(lcWeather) << "answer is not a JSON object";
        co_return forecastCopy();
    }
    // Taken once after the answer arrived and used for both memory and disk, so the two copies age
    // alike.
    const DateTime fetchedAt = m_scheduler->now();
    std::optional<WeeklyForecast> parsed = parseJson(*answer, fetchedAt);
    if (!parsed) {
        qCDebug(lcWeather) << "answer does not hold a forecast";
        co_return forecastCopy();
    }
    // Memory is updated before the save, so a failed write costs only the stored copy. After the
    // save only the local `parsed` is used, because the service may be gone by then.
    m_forecast = parsed;
    // The answer can be moved away here because parseJson has already copied its values out and
    // keeps no pointers into it.
    QCoro::Task<> saving = saveToDisk(std::move(*answer), fetchedAt);
    co_await std::move(saving);
    co_return parsed;
}

void WeatherService::loadFromDisk()
{
    // A forecast already in memory is not replaced by the stored one.
    if (m_forecast)
        return;
    const std::optional<QString> stored = m_prefs->getString(QString::fromLatin1(cacheKey));
    if (!stored)
        return;
    const std::optional<Json> copy = json::parse(*stored);
    if (!copy || !copy->is_object()) {
        qCDebug(lcWeather) << "stored forecast does not read";
        return;
    }
    // An object without a "data" section is itself read as a service answer. If it holds no
    // forecast either, parseJson gives none and memory stays empty, which leads to a request.
    const Json *data = sectionOf(*copy, "data");
    // A copy without its fetch time counts as fetched at the start of 1970: stale at once.
    DateTime savedAt;
    if (const auto at = copy->find("savedAt"); at != copy->end() && at->is_string()) {
        if (const std::optional<DateTime> parsed = DateTime::tryParse(json::toQString(at->get_ref<const std::string &>())))
            savedAt = parsed->toLocal();
    }
    m_forecast = parseJson(data ? *data : *copy, savedAt);
}

// Stores the answer as received, not the averaged forecast, so loadFromDisk can pass it through
// parseJson again. The time is written in UTC and turned back to local on reading, which keeps the
// age right if the system's zone changes between runs.
QCoro::Task<> WeatherService::saveToDisk(Json data, DateTime savedAt)
{
    Json copy = Json::object();
    copy["savedAt"] = json::toStd(savedAt.toUtc().toIso8601String());
    copy["data"] = std::move(data);
    // Kept by this task, so the write completes even if the service goes meanwhile.
    const std::shared_ptr<Preferences> prefs = m_prefs;
    QCoro::Task<PreferencesWrite> writing =
        prefs->setString(QString::fromLatin1(cacheKey), QString::fromUtf8(json::dump(copy)));
    const PreferencesWrite written = co_await std::move(writing);
    // A failed write is only logged; the caller still gets the forecast it fetched.
    if (!written)
        qCDebug(lcWeather) << "forecast not stored:" << written.error().message;
}

// No location is passed, so the service uses campus(). The endpoint's weather address becomes the
// base whose path forecastUrl sets.
const state::Provider<WeatherService> weatherServiceProvider{
    QStringLiteral("weatherServiceProvider"),
    [](state::ProviderContainer &container) {
        return std::make_shared<WeatherService>(container.read(httpClientProvider), container.read(sharedPrefsProvider),
                                                container.read(schedulerProvider),
                                                container.read(serviceEndpointsProvider)->weather);
    },
};

} // namespace kelmor
