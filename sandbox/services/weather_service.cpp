// The public weather forecast service.

#include "sandbox/fake_service.h"
#include "sandbox/services/services.h"
#include "sandbox/services/weather_fake.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <set>
#include <string_view>
#include <vector>

namespace kelmor::sandbox {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

// What each model delivers, after the real ones: ICON covers the first 7½ days; the
// AI model of ECMWF computes every 6 hours and gives no weather code.
struct Model {
    std::string_view name;
    double bias; // °C against the underlying weather
    int hours;   // how far ahead it reaches
    int step;    // hours between its values
    bool codes;  // gives weather codes
};
// The position in this table feeds the salt in hourlySeries, so reordering or inserting rows
// changes the temperatures of the models that move.
constexpr Model kModels[] = {
    {"best_match", 0.0, 16 * 24, 1, true},      {"icon_seamless", -0.3, 180, 1, true},
    {"ecmwf_ifs025", 0.5, 16 * 24, 1, true},    {"ecmwf_aifs025_single", -0.8, 16 * 24, 6, false},
    {"gfs_seamless", 0.9, 16 * 24, 1, true},
};

// Daily names the query may ask for; forecast refuses others. dailySeries treats what it does not
// recognise as precipitation_sum, so a name added here needs its own branch there.
const std::set<std::string_view> kDailyVariables = {"temperature_2m_max", "temperature_2m_min", "weathercode",
                                                    "weather_code", "precipitation_sum"};
// Here the fall-through in hourlySeries is wind speed, so a new hourly name without a branch there
// would come back as wind.
const std::set<std::string_view> kHourlyVariables = {"temperature_2m", "weathercode", "weather_code", "precipitation",
                                                     "relativehumidity_2m", "relative_humidity_2m", "windspeed_10m",
                                                     "wind_speed_10m"};

struct Zone {
    std::string name;
    std::string abbreviation;
    int offsetSeconds;
};

// Scrambles 64 bits by an addition, xor-shifts and multiplications modulo 2^64. Consecutive days
// give unrelated outputs, while the same input gives the same output in each run.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A stable value in [0, 1) for a day, an hour and a purpose.
double noise(sys_days day, int hour, std::uint64_t purpose)
{
    // Days before 1970 are negative and wrap to large unsigned values, which is well defined. The
    // factor 31 exceeds the largest hour, 23, so no two pairs of day and hour share an input.
    const auto d = static_cast<std::uint64_t>(day.time_since_epoch().count());
    // Dropping 11 of 64 bits leaves 53, which a double holds exactly, so the quotient stays below
    // 1. With all 64 bits, rounding could give 1.0 and push results such as wetFrom past their
    // range.
    return double(mix(mix(d * 31 + std::uint64_t(hour)) ^ purpose) >> 11) / double(1ull << 53);
}

double round1(double value) { return std::round(value * 10) / 10; }

// The items are views into text, so the caller must keep the string alive and unchanged. "a,,b"
// gives an empty item in the middle, which forecast refuses as an unknown name; "a," gives one
// item, and an empty text none.
std::vector<std::string_view> splitList(std::string_view text)
{
    std::vector<std::string_view> items;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        items.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

std::optional<double> readNumber(const std::string &text)
{
    // strtod converts nothing in an empty string and leaves end at the start, which is also the
    // end here, so the check below would accept it as 0.
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be the number: "55.7N" is refused because parsing stops at the N.
    // isfinite turns away "nan", "inf" and values too large for a double.
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The weather of one day, before any model's view of it.
struct DayWeather {
    double mean;      // °C
    double amplitude; // half the day's swing
    int code;         // the most severe condition of the day
    int wetFrom = 0;  // hours of precipitation: [wetFrom, wetTo)
    int wetTo = 0;
};

bool isWet(int code) { return code >= 51; }

// The date alone decides the weather, so hourly and daily columns agree and the coordinates do not
// matter. Each draw has its own purpose number and can change without moving the others.
DayWeather weatherOf(sys_days day)
{
    const year_month_day ymd{day};
    const sys_days newYear{ymd.year() / January / 1};
    const double dayOfYear = double((day - newYear).count());
    // Mean daily temperature of central Russia: about −6.5 °C in January, 19 °C in July.
    const double seasonal = 6.25 - 12.75 * std::cos(2 * std::numbers::pi * (dayOfYear - 20) / 365.25);
    DayWeather w;
    w.mean = seasonal + (noise(day, 0, 1) - 0.5) * 8;
    const bool cold = w.mean < 0.5;
    const bool summer = w.mean > 14;
    // One draw picks the condition and the first cutoff above it wins, so the cutoffs must stay
    // ascending. A draw of 0.70 gives 71 at a mean of −2 °C and 53 at 10 °C; 0.95 gives 77, 81 or
    // 95 at −2, 10 and 16 °C.
    const double roll = noise(day, 0, 2);
    if (roll < 0.18)
        w.code = 0;
    else if (roll < 0.34)
        w.code = 1;
    else if (roll < 0.50)
        w.code = 2;
    else if (roll < 0.62)
        w.code = 3;
    else if (roll < 0.66)
        w.code = 45;
    else if (roll < 0.72)
        w.code = cold ? 71 : 53;
    else if (roll < 0.82)
        w.code = cold ? 73 : 61;
    else if (roll < 0.88)
        w.code = cold ? 75 : 63;
    else if (roll < 0.94)
        w.code = cold ? 85 : 80;
    else
        w.code = summer ? 95 : (cold ? 77 : 81);
    // Clouds and rain flatten the day's curve: a clear summer day swings 5.5 °C to each side of
    // the mean, a wet one 5.5 × 0.45, about 2.5 °C.
    const double clearness = w.code <= 1 ? 1.0 : (w.code <= 3 ? 0.7 : 0.45);
    w.amplitude = (2.5 + (summer ? 3.0 : 1.5)) * clearness;
    if (isWet(w.code)) {
        // The start falls in hours 0 to 15 and the length is 3 to 8 hours, so the window ends at
        // 23 at the latest. It never crosses midnight, and dailySeries can sum a day by itself.
        w.wetFrom = int(noise(day, 0, 3) * 16);
        w.wetTo = w.wetFrom + 3 + int(noise(day, 0, 4) * 6);
    }
    return w;
}

// Peaks at 15:00 with mean + amplitude and bottoms at 3:00 with mean − amplitude, the two values
// dailySeries starts from for its maximum and minimum.
double hourlyTemperature(const DayWeather &w, int hour)
{
    // Coldest before dawn, warmest in the afternoon.
    return w.mean + w.amplitude * std::cos(2 * std::numbers::pi * (hour - 15) / 24.0);
}

// The condition of one hour: the day's precipitation inside its wet hours, clouds around it.
int hourlyCode(const DayWeather &w, sys_days day, int hour)
{
    if (isWet(w.code))
        return hour >= w.wetFrom && hour < w.wetTo ? w.code : 3;
    if (w.code == 45)
        return hour < 10 ? 45 : 2;
    return noise(day, hour, 5) < 0.8 ? w.code : std::min(w.code + 1, 3);
}

double hourlyPrecipitation(int code, sys_days day, int hour)
{
    double base = 0;
    switch (code) {
    case 51:
    case 53:
    case 55: base = 0.2; break;
    case 61: base = 0.6; break;
    case 63: base = 1.6; break;
    case 65: base = 4.0; break;
    case 71: base = 0.2; break;
    case 73: base = 0.6; break;
    case 75: base = 1.4; break;
    case 77: base = 0.1; break;
    case 80: base = 1.2; break;
    case 81: base = 3.0; break;
    case 82: base = 8.0; break;
    case 85: base = 0.8; break;
    case 95: base = 5.0; break;
    default: return 0;
    }
    // The factor runs from 0.5 to just under 1.5, so code 63 gives 0.8 to 2.4 mm an hour. Rounding
    // happens here, before dailySeries adds the hours up, so the daily sum matches the hourly
    // column.
    return round1(base * (0.5 + noise(day, hour, 6)));
}

std::string dateText(sys_days day)
{
    const year_month_day ymd{day};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return buffer;
}

std::string hourText(sys_days day, int hour)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "T%02d:00", hour);
    return dateText(day) + buffer;
}

// A value beyond a model's reach or between its steps becomes null instead of being left out, so
// that a column stays as long as the time column and the indexes line up.
Json valueOrNull(bool present, double value) { return present ? Json(round1(value)) : Json(nullptr); }

// One model's hourly series of `variable` over the forecast's hours.
Json hourlySeries(const Model &model, std::string_view variable, sys_days first, int days)
{
    // model must refer to an element of kModels, not to a copy, because its index comes from
    // pointer subtraction. Starting at 100 keeps the models' jitter apart from the small purpose
    // numbers of the weather itself.
    const std::uint64_t salt = 100 + std::uint64_t(&model - kModels);
    Json values = Json::array();
    for (int d = 0; d < days; ++d) {
        const sys_days day = first + std::chrono::days(d);
        const DayWeather w = weatherOf(day);
        for (int hour = 0; hour < 24; ++hour) {
            const int index = d * 24 + hour;
            // icon_seamless with 180 hours ends at index 179, that is 11:00 of the eighth day.
            // ecmwf_aifs025_single, with a step of 6, has values at 0, 6, 12 and 18 o'clock.
            const bool present = index < model.hours && hour % model.step == 0;
            const double jitter = (noise(day, hour, salt) - 0.5) * 0.6;
            const int code = hourlyCode(w, day, hour);
            if (variable == "temperature_2m")
                values.push_back(valueOrNull(present, hourlyTemperature(w, hour) + model.bias + jitter));
            else if (variable == "weathercode" || variable == "weather_code")
                values.push_back(present && model.codes ? Json(code) : Json(nullptr));
            else if (variable == "precipitation")
                values.push_back(valueOrNull(present, hourlyPrecipitation(code, day, hour)));
            else if (variable == "relativehumidity_2m" || variable == "relative_humidity_2m")
                values.push_back(present ? Json(int(std::lround(isWet(code) ? 88 + noise(day, hour, 8) * 10
                                                                            : 55 + noise(day, hour, 8) * 30)))
                                         : Json(nullptr));
            else
                values.push_back(valueOrNull(present, 5 + noise(day, hour, 9) * 20));
        }
    }
    return values;
}

// One model's daily series of `variable`.
Json dailySeries(const Model &model, std::string_view variable, sys_days first, int days)
{
    Json values = Json::array();
    for (int d = 0; d < days; ++d) {
        const sys_days day = first + std::chrono::days(d);
        const DayWeather w = weatherOf(day);
        // A day counts as soon as its first hour is in reach: with 180 hours the eighth day,
        // starting at 168, is given, and the ninth, starting at 192, is null. The step plays no
        // part here.
        const bool present = d * 24 < model.hours;
        if (variable == "temperature_2m_max")
            values.push_back(valueOrNull(present, w.mean + w.amplitude + model.bias));
        else if (variable == "temperature_2m_min")
            values.push_back(valueOrNull(present, w.mean - w.amplitude + model.bias));
        else if (variable == "weathercode" || variable == "weather_code")
            values.push_back(present && model.codes ? Json(w.code) : Json(nullptr));
        else {
            double sum = 0;
            for (int hour = 0; hour < 24; ++hour)
                sum += hourlyPrecipitation(hourlyCode(w, day, hour), day, hour);
            values.push_back(valueOrNull(present, sum));
        }
    }
    return values;
}

const char *unitOf(std::string_view variable)
{
    if (variable.find("temperature") == 0)
        return "°C";
    if (variable.find("weather") == 0)
        return "wmo code";
    if (variable.find("precipitation") == 0)
        return "mm";
    if (variable.find("relative") == 0)
        return "%";
    return "km/h";
}

// "hourly" or "daily" with its units: one column per variable, suffixed by the model's
// name when more than one model was asked for.
void addSection(Json &answer, const char *name, const std::vector<std::string_view> &variables,
                const std::vector<const Model *> &models, sys_days first, int days, bool hourly)
{
    Json units = Json::object();
    Json section = Json::object();
    units["time"] = "iso8601";
    Json times = Json::array();
    for (int d = 0; d < days; ++d) {
        const sys_days day = first + std::chrono::days(d);
        if (!hourly) {
            times.push_back(dateText(day));
            continue;
        }
        for (int hour = 0; hour < 24; ++hour)
            times.push_back(hourText(day, hour));
    }
    section["time"] = std::move(times);
    for (std::string_view variable : variables) {
        for (const Model *model : models) {
            std::string key(variable);
            // With two models a key is, for example, temperature_2m_icon_seamless. A variable
            // asked for twice writes the same key again, so no column is doubled.
            if (models.size() > 1)
                key += "_" + std::string(model->name);
            units[key] = unitOf(variable);
            section[key] = hourly ? hourlySeries(*model, variable, first, days)
                                  : dailySeries(*model, variable, first, days);
        }
    }
    answer[std::string(name) + "_units"] = std::move(units);
    answer[name] = std::move(section);
}

std::string param(const httplib::Request &request, const char *name)
{
    return request.has_param(name) ? request.get_param_value(name) : std::string();
}

} // namespace

WeatherFake::Answer WeatherFake::Answer::error(int status, const std::string &reason)
{
    return of(status, Json{{"reason", reason}, {"error", true}}.dump());
}

// Works from its arguments alone and so needs no lock. Checks run in a fixed order, coordinates,
// days, zone, models, daily, hourly, and the first that fails decides the answer; the JSON is
// begun after they have passed.
WeatherFake::Answer WeatherFake::forecast(const httplib::Request &request, year_month_day firstDay)
{
    const std::optional<double> latitude = readNumber(param(request, "latitude"));
    const std::optional<double> longitude = readNumber(param(request, "longitude"));
    if (!latitude || !longitude)
        return Answer::error(400, "Parameter 'latitude' and 'longitude' must be given as numbers.");
    if (*latitude < -90 || *latitude > 90)
        return Answer::error(400, "Latitude must be in range of -90 to 90°. Given: " + param(request, "latitude") + ".");
    if (*longitude < -180 || *longitude > 180)
        return Answer::error(400,
                             "Longitude must be in range of -180 to 180°. Given: " + param(request, "longitude") + ".");

    int days = 7;
    if (request.has_param("forecast_days")) {
        const std::optional<double> asked = readNumber(param(request, "forecast_days"));
        // The range is checked before the cast, since converting a double that does not fit an int
        // is undefined. 3.0 passes, 3.5 does not, and 0 is valid and gives empty columns.
        if (!asked || *asked != std::floor(*asked) || *asked < 0 || *asked > 16)
            return Answer::error(400, "Forecast days is invalid. Allowed range 0 to 16.");
        days = int(*asked);
    }

    Zone zone{"GMT", "GMT", 0};
    if (request.has_param("timezone")) {
        const std::string asked = param(request, "timezone");
        if (asked == "Europe/Moscow" || asked == "auto")
            zone = {"Europe/Moscow", "MSK", 3 * 3600};
        else if (asked != "GMT" && asked != "UTC")
            return Answer::error(400, "Invalid timezone");
    }

    std::vector<const Model *> models;
    const std::string modelList = request.has_param("models") ? param(request, "models") : "best_match";
    for (std::string_view name : splitList(modelList)) {
        const Model *found = nullptr;
        for (const Model &model : kModels) {
            if (model.name == name)
                found = &model;
        }
        if (!found)
            return Answer::error(400, "Cannot initialize MultiDomains from invalid String value " + std::string(name)
                                          + " for key models");
        models.push_back(found);
    }

    // An empty result means no objection, also when the key is absent. The names added to into are
    // views of list, so the caller's list has to live, unchanged, until the sections are built.
    const auto readVariables = [&](const char *key, const std::set<std::string_view> &known,
                                   std::vector<std::string_view> &into, std::string &list) -> std::optional<Answer> {
        if (!request.has_param(key))
            return std::nullopt;
        list = param(request, key);
        for (std::string_view variable : splitList(list)) {
            if (!known.count(variable))
                return Answer::error(400, "Cannot initialize ForecastVariable from invalid String value "
                                              + std::string(variable) + " for key " + key);
            into.push_back(variable);
        }
        return std::nullopt;
    };
    std::string dailyList, hourlyList;
    std::vector<std::string_view> daily, hourly;
    if (auto refused = readVariables("daily", kDailyVariables, daily, dailyList))
        return *refused;
    if (auto refused = readVariables("hourly", kHourlyVariables, hourly, hourlyList))
        return *refused;

    Json answer = Json::object();
    // Snaps to steps of 1/40, that is 0.025°: 55.7558 × 40 is about 2230.2, rounded 2230, which
    // gives 55.75.
    answer["latitude"] = std::round(*latitude * 40) / 40;
    answer["longitude"] = std::round(*longitude * 40) / 40;
    answer["generationtime_ms"] = 0.87;
    answer["utc_offset_seconds"] = zone.offsetSeconds;
    answer["timezone"] = zone.name;
    answer["timezone_abbreviation"] = zone.abbreviation;
    answer["elevation"] = 144.0;
    const sys_days first{firstDay};
    if (!hourly.empty())
        addSection(answer, "hourly", hourly, models, first, days, true);
    if (!daily.empty())
        addSection(answer, "daily", daily, models, first, days, false);
    return Answer::of(200, answer.dump());
}

WeatherFake::WeatherFake(FakeService &service)
    : m_service(service)
{
}

std::shared_ptr<WeatherFake> WeatherFake::install(FakeService &service)
{
    // The route's handler shares ownership, so the fake stays alive even when the caller drops the
    // returned pointer, as installWeatherRoutes does.
    std::shared_ptr<WeatherFake> fake(new WeatherFake(service));
    installHealthRoute(service);
    service.route("GET", "/v1/forecast", [fake](const httplib::Request &req, httplib::Response &res) {
        fake->handleForecast(req, res);
    });
    return fake;
}

void WeatherFake::answerWith(std::optional<Answer> answer)
{
    std::lock_guard lock(m_mutex);
    m_answer = std::move(answer);
}

void WeatherFake::setFirstDay(std::optional<year_month_day> day)
{
    std::lock_guard lock(m_mutex);
    m_firstDay = day;
}

int WeatherFake::forecastRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void WeatherFake::handleForecast(const httplib::Request &request, httplib::Response &response)
{
    // The shared settings are copied under the lock and used after it is released. Waiting below
    // with the mutex held would block the setters, the counter and other requests until the
    // service is cancelled.
    std::optional<Answer> canned;
    year_month_day firstDay;
    {
        std::lock_guard lock(m_mutex);
        ++m_requests;
        canned = m_answer;
        // Today where the campus is (Moscow keeps UTC+3 all year).
        firstDay = m_firstDay.value_or(year_month_day{floor<std::chrono::days>(system_clock::now() + hours(3))});
    }
    const Answer answer = canned ? *canned : forecast(request, firstDay);
    if (answer.never) {
        m_service.waitUntilCancelled();
        return;
    }
    replyJson(response, answer.status, answer.body);
}

void installWeatherRoutes(FakeService &service)
{
    WeatherFake::install(service);
}

} // namespace kelmor::sandbox
