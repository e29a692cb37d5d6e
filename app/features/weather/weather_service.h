#pragma once

#include "core/async/shared_task.h"
#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "features/weather/weather_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace kelmor {

class HttpClient;
class Preferences;
class Scheduler;

// The campus forecast for the coming 14 days, daily and hourly, from the public forecast
// service. Every value is the mean of three forecast models; the weather code is the
// first model's that has one. The forecast is kept in memory and in the preferences
// ("weather_cache_json"), so a saved one is there at once and without a network; it is
// fetched again only when it is more than 60 minutes old. Concurrent callers share one
// load, and no failure reaches them: they get the best forecast there is, or none.
class WeatherService : public QObject {
    Q_OBJECT
public:
    struct Location {
        double latitude = 0;
        double longitude = 0;
    };
    // The campus, fixed when the application is built.
    static Location campus();

    static constexpr const char *cacheKey = "weather_cache_json";
    // The models averaged, in this order.
    static const QStringList &models();

    WeatherService(std::shared_ptr<HttpClient> http, std::shared_ptr<Preferences> prefs,
                   std::shared_ptr<Scheduler> scheduler, QUrl baseUrl, Location location = campus(),
                   QObject *parent = nullptr);
    ~WeatherService() override;

    // The forecast: the one in memory while it is fresh, else a new one; on any failure
    // the one in memory (stale or none). Callers during a load join that load.
    QCoro::Task<std::optional<WeeklyForecast>> getWeeklyForecast();

    // The forecast in memory (none until one was read or loaded in this run).
    const std::optional<WeeklyForecast> &forecast() const { return m_forecast; }

    // The request: GET <base>/v1/forecast with the query parameters in their order.
    static QUrl forecastUrl(const QUrl &baseUrl, Location location);
    // The forecast in a service answer (or a stored copy's "data"), or none when the
    // answer lacks a section, holds a value of the wrong kind or a time that does not read.
    static std::optional<WeeklyForecast> parseJson(const Json &json, const DateTime &savedAt);

private:
    QCoro::Task<std::optional<WeeklyForecast>> loadForecast();
    std::optional<WeeklyForecast> forecastCopy() const;
    void loadFromDisk();
    QCoro::Task<> saveToDisk(Json data, DateTime savedAt);

    const std::shared_ptr<HttpClient> m_http;
    const std::shared_ptr<Preferences> m_prefs;
    const std::shared_ptr<Scheduler> m_scheduler;
    const QUrl m_baseUrl;
    const Location m_location;

    std::optional<WeeklyForecast> m_forecast;
    bool m_diskLoaded = false;
    async::InFlight<int, std::optional<WeeklyForecast>> m_inFlight;
};

// The one weather service of the run.
extern const state::Provider<WeatherService> weatherServiceProvider;

} // namespace kelmor
