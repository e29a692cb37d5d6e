// The fake forecast service: a realistic forecast for the asked models, the real
// service's refusals, and the failures a test asks for.

#include "sandbox/fake_service.h"
#include "sandbox/services/weather_fake.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using namespace std::chrono;
using Json = nlohmann::ordered_json;

// Asks for three models and 14 days. The sizes and column names checked below follow from this
// query.
const std::string kQuery = "/v1/forecast?latitude=55.7558&longitude=37.6173"
                           "&daily=temperature_2m_max,temperature_2m_min,weathercode"
                           "&hourly=temperature_2m,weathercode,precipitation,relativehumidity_2m,windspeed_10m"
                           "&timezone=Europe/Moscow&forecast_days=14"
                           "&models=icon_seamless,ecmwf_ifs025,ecmwf_aifs025_single";

struct WeatherFakeTest : ::testing::Test {
    void SetUp() override
    {
        fake = WeatherFake::install(service);
        // A fixed first day makes the dates in the answer independent of the day the test runs.
        fake->setFirstDay(2026y / September / 1);
        ASSERT_TRUE(service.start());
    }

    FakeService service{"weather", "127.0.0.5"};
    std::shared_ptr<WeatherFake> fake;
};

TEST_F(WeatherFakeTest, AForecastHasEveryDayAndHourOfEachModel)
{
    httplib::Client http(service.host(), service.port());
    const auto res = http.Get(kQuery);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const Json answer = Json::parse(res->body);
    EXPECT_EQ(answer.at("timezone"), "Europe/Moscow");
    // Moscow is three hours ahead of UTC: 3 * 3600 = 10800 seconds.
    EXPECT_EQ(answer.at("utc_offset_seconds"), 10800);

    const Json &daily = answer.at("daily");
    ASSERT_EQ(daily.at("time").size(), 14u);
    EXPECT_EQ(daily.at("time").front(), "2026-09-01");
    EXPECT_EQ(daily.at("time").back(), "2026-09-14");
    const Json &hourly = answer.at("hourly");
    ASSERT_EQ(hourly.at("time").size(), 14u * 24);
    // The hours run on across days: index 25 is 24 + 1, which is 01:00 of the second day.
    EXPECT_EQ(hourly.at("time")[25], "2026-09-02T01:00");
    for (const char *model : {"icon_seamless", "ecmwf_ifs025", "ecmwf_aifs025_single"}) {
        SCOPED_TRACE(model);
        // With several models each column is named after the variable and the model, such as
        // weathercode_icon_seamless. The plain name must then be absent.
        const std::string suffix = std::string("_") + model;
        for (const char *name : {"temperature_2m_max", "temperature_2m_min", "weathercode"})
            EXPECT_EQ(daily.at(name + suffix).size(), 14u) << name;
        for (const char *name : {"temperature_2m", "weathercode", "precipitation", "relativehumidity_2m", "windspeed_10m"})
            EXPECT_EQ(hourly.at(name + suffix).size(), 14u * 24) << name;
        EXPECT_FALSE(daily.contains("temperature_2m_max"));
    }
    // What the models do not deliver is null: ICON ends after 7½ days, the AI model has no
    // weather code and a value every 6 hours only.
    EXPECT_TRUE(hourly.at("temperature_2m_icon_seamless")[179].is_number());
    // 7.5 days of 24 hours are 180 values, so index 179 is the last number and 180 the first null.
    EXPECT_TRUE(hourly.at("temperature_2m_icon_seamless")[180].is_null());
    EXPECT_TRUE(daily.at("temperature_2m_max_icon_seamless")[13].is_null());
    EXPECT_TRUE(hourly.at("weathercode_ecmwf_aifs025_single")[0].is_null());
    EXPECT_TRUE(hourly.at("temperature_2m_ecmwf_aifs025_single")[6].is_number());
    // Values stand at indexes divisible by 6, so 6 has one and 7 does not.
    EXPECT_TRUE(hourly.at("temperature_2m_ecmwf_aifs025_single")[7].is_null());
    // Plausible September weather in Moscow.
    for (std::size_t d = 0; d < 14; ++d) {
        // The conversion to double throws on null, so the loop also shows that this model has a
        // value for each of the 14 days.
        const double high = daily.at("temperature_2m_max_ecmwf_ifs025")[d];
        const double low = daily.at("temperature_2m_min_ecmwf_ifs025")[d];
        EXPECT_LE(low, high);
        EXPECT_GT(low, -10);
        EXPECT_LT(high, 35);
    }
}

TEST_F(WeatherFakeTest, BadParametersAreRefusedAsTheRealServiceDoes)
{
    httplib::Client http(service.host(), service.port());
    // Each row pairs a request with the exact reason text. Where a value is at fault the reason
    // repeats it, as with latitude 91 or the model name "nonsense".
    const std::pair<std::string, std::string> cases[] = {
        {"/v1/forecast?longitude=37.6", "Parameter 'latitude' and 'longitude' must be given as numbers."},
        {"/v1/forecast?latitude=91&longitude=37.6", "Latitude must be in range of -90 to 90°. Given: 91."},
        {"/v1/forecast?latitude=55&longitude=37&forecast_days=17", "Forecast days is invalid. Allowed range 0 to 16."},
        {"/v1/forecast?latitude=55&longitude=37&timezone=Mars/Olympus", "Invalid timezone"},
        {"/v1/forecast?latitude=55&longitude=37&models=icon_seamless,nonsense",
         "Cannot initialize MultiDomains from invalid String value nonsense for key models"},
        {"/v1/forecast?latitude=55&longitude=37&hourly=temperature_2m,snow_mood",
         "Cannot initialize ForecastVariable from invalid String value snow_mood for key hourly"},
    };
    for (const auto &[target, reason] : cases) {
        SCOPED_TRACE(target);
        const auto res = http.Get(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        // The whole body is compared, so an additional key would fail. This Json type is ordered,
        // so "reason" must also come before "error".
        EXPECT_EQ(Json::parse(res->body), (Json{{"reason", reason}, {"error", true}}));
    }
    // One model: the columns carry the plain names.
    const auto single = http.Get("/v1/forecast?latitude=55&longitude=37&daily=weathercode&forecast_days=2");
    ASSERT_TRUE(single);
    const Json answer = Json::parse(single->body);
    // Without a models field there is one model and no suffix, and forecast_days=2 gives two rows.
    // Hourly data was not asked for, so that part is left out.
    EXPECT_EQ(answer.at("daily").at("weathercode").size(), 2u);
    EXPECT_FALSE(answer.contains("hourly"));
}

TEST_F(WeatherFakeTest, ItFailsOrHangsOnDemand)
{
    fake->answerWith(WeatherFake::Answer::error(502, "Bad gateway"));
    httplib::Client http(service.host(), service.port());
    const auto failed = http.Get(kQuery);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 502);

    fake->answerWith(WeatherFake::Answer::hang());
    // Written by the test's thread and read by the caller's thread, hence atomic.
    std::atomic<bool> stopping = false;
    // The request blocks until the service stops, so it needs a thread of its own while the test
    // goes on.
    std::thread caller([&] {
        httplib::Client waiting(service.host(), service.port());
        // Longer than the 30 seconds the test waits for the request, so the client does not give
        // up first.
        waiting.set_read_timeout(60s);
        const auto res = waiting.Get(kQuery);
        // Nothing came back before the service was stopped, and no forecast then.
        EXPECT_TRUE(stopping);
        EXPECT_TRUE(!res || res->body.empty());
    });
    // The refused request was the first and the hanging one is the second. Stopping before it
    // arrives would test only a failed connection.
    ASSERT_TRUE(service.waitForRequests(2, 30s));
    // Set before stop(), because stopping can wake the caller at once and it checks this flag.
    stopping = true;
    service.stop(); // releases the hanging handler
    // The thread uses the flag by reference and must end before the flag goes out of scope.
    caller.join();
    // Requests answered with an error or left hanging are counted too.
    EXPECT_EQ(fake->forecastRequests(), 2);
}

} // namespace
} // namespace kelmor::sandbox
