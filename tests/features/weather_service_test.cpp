// The weather forecast against the fake forecast service over loopback.

#include "core/config/preferences.h"
#include "core/network/http_client.h"
#include "features/weather/weather_service.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/weather_fake.h"

#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelmor {

// gtest finds PrintTo by argument-dependent lookup, which does not look into an unnamed namespace,
// so these overloads have to stay outside the one below.
void PrintTo(const DailyWeather &day, std::ostream *os)
{
    *os << day.date.toString().toStdString() << " max " << day.maxTemp << " min " << day.minTemp << " code "
        << day.weatherCode;
}
void PrintTo(const HourlyWeather &hour, std::ostream *os)
{
    *os << hour.time.toString().toStdString() << ' ' << hour.temperature << " °C code " << hour.weatherCode << ' '
        << hour.precipitation << " mm";
}
// Prints sizes instead of the entries, as a full forecast has 336 hours. The "utc" mark matters
// because the same clock reading in Moscow time is another instant.
void PrintTo(const WeeklyForecast &forecast, std::ostream *os)
{
    *os << "forecast saved " << forecast.savedAt.toString().toStdString() << (forecast.savedAt.isUtc() ? " utc" : "")
        << ", " << forecast.daily.size() << " days, " << forecast.hourly.size() << " hours";
}

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using kelmor::sandbox::FakeService;
using kelmor::sandbox::WeatherFake;
using kelmor::testing::FakeScheduler;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;
using Forecast = std::optional<WeeklyForecast>;

// Compared with the whole request target, so the order of the parameters and the unescaped commas
// and slash are part of what is checked. The same text is sent by realisticAnswer().
const char *const kQuery = "/v1/forecast?latitude=55.7558&longitude=37.6173"
                           "&daily=temperature_2m_max,temperature_2m_min,weathercode"
                           "&hourly=temperature_2m,weathercode,precipitation,relativehumidity_2m,windspeed_10m"
                           "&timezone=Europe/Moscow&forecast_days=14"
                           "&models=icon_seamless,ecmwf_ifs025,ecmwf_aifs025_single";

// Two days and three hours in which the models disagree, miss values and fall short.
const char *const kSparseAnswer = R"({
  "daily": {
    "time": ["2026-09-01", "2026-09-02"],
    "temperature_2m_max_icon_seamless": [20.0, null],
    "temperature_2m_max_ecmwf_ifs025": [22.0, 18.0],
    "temperature_2m_max_ecmwf_aifs025_single": [24.0],
    "temperature_2m_min": [10.0, 8.5],
    "temperature_2m_min_icon_seamless": [99.0, 99.0],
    "weathercode_icon_seamless": [null, 61],
    "weathercode_ecmwf_ifs025": [3, 63],
    "weathercode_ecmwf_aifs025_single": [null, null]
  },
  "hourly": {
    "time": ["2026-09-01T00:00", "2026-09-01T01:00", "2026-09-02T00:00"],
    "temperature_2m_icon_seamless": [10.0, null, 5],
    "temperature_2m_ecmwf_ifs025": [11.0, null, 6],
    "temperature_2m_ecmwf_aifs025_single": [null, null, 7],
    "weathercode_ecmwf_ifs025": [2, null, 95],
    "precipitation_icon_seamless": [0.0, 0.4, 1.0],
    "precipitation_ecmwf_ifs025": [0.2, 0.6, 2.0]
  }
})";

// Gives a test a running fake service, an HTTP client, a preferences file and a weather service on
// top of them. The client and the weather service share one FakeScheduler, so the age of a
// forecast changes only when a test moves the clock.
class WeatherServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = WeatherFake::install(service);
        // Pins the first forecast day to the date the scheduler is set to below. The index checks
        // rely on it: daily[4] is 5 September.
        fake->setFirstDay(std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::September, std::chrono::day{1}});
        ASSERT_TRUE(service.start());
        scheduler->setNow(DateTime::local(2026, 9, 1, 9, 0));
        http = std::make_shared<HttpClient>(scheduler);
        prefs = openPrefs(u"prefs.json"_s);
        // Comes last because make() hands over http and asks the started fake for its address.
        weather = make(prefs);
    }

    // Gives nullptr if the file can't be opened. A different name is a different file in the
    // temporary directory, so cases with their own names don't see one another's stored forecasts.
    std::shared_ptr<Preferences> openPrefs(const QString &name) const
    {
        auto opened = Preferences::open(dir.filePath(name));
        return opened ? opened.value() : nullptr;
    }
    // An empty base stands for the fake's own address; a test passes another one to reach a port
    // where nothing answers.
    std::unique_ptr<WeatherService> make(std::shared_ptr<Preferences> store, QUrl base = {}) const
    {
        if (base.isEmpty())
            base = QUrl(QString::fromStdString(service.baseUrl()));
        return std::make_unique<WeatherService>(http, std::move(store), scheduler, base);
    }
    Forecast get(WeatherService &service) const { return runTask(service.getWeeklyForecast()); }
    // For a fake that hangs: once the request is there, time runs on to the 10 s limit.
    Forecast getThroughHang(WeatherService &weatherService) const
    {
        // Earlier loads have left requests behind, so the wait below looks for growth over this
        // count and not for a fixed number.
        const std::size_t before = service.requestCount();
        // A QCoro::Task starts running when it is called, so the request is already on its way
        // before runTask() gets the task.
        QCoro::Task<Forecast> load = weatherService.getWeeklyForecast();
        EXPECT_TRUE(testing::runUntil([&] { return service.requestCount() > before; }));
        // Switched on only after the request has arrived; with the clock running earlier, the
        // limit could pass before the fake had seen anything. It is switched off again afterwards
        // so that later loads find the clock standing still.
        scheduler->setAdvanceDuringIo(true);
        Forecast forecast = runTask(std::move(load));
        scheduler->setAdvanceDuringIo(false);
        return forecast;
    }
    Forecast get() const { return get(*weather); }
    int requests() const { return fake->forecastRequests(); }
    // What the fake answers for the application's query, as JSON.
    nlohmann::ordered_json realisticAnswer() const
    {
        // Goes to the fake directly, past HttpClient, and is one more request there. A test that
        // checks the number of requests has to do so before calling this.
        httplib::Client client(service.host(), service.port());
        const auto res = client.Get(kQuery);
        // Without a response the text "null" is parsed, so a failed connection shows up as a
        // mismatch in the caller's comparison and not as a null dereference.
        return nlohmann::ordered_json::parse(res ? res->body : std::string("null"));
    }
    // Gives JSON null if nothing is stored. The false argument turns off parse exceptions, so text
    // that is not JSON comes back as a discarded value.
    static nlohmann::ordered_json stored(const Preferences &store)
    {
        const std::optional<QString> text = store.getString(QString::fromLatin1(WeatherService::cacheKey));
        return text ? nlohmann::ordered_json::parse(text->toStdString(), nullptr, false) : nlohmann::ordered_json();
    }

    // Declared first, so the zone is set before the other members are built and restored after
    // they are gone. The UTC texts in the tests depend on it: 09:00 in Moscow is 06:00Z.
    const test::ScopedTimeZone zone{"Europe/Moscow"};
    // Members are destroyed in reverse order, so the weather service, the client and the
    // preferences are released before the fake service and this directory.
    TempAppDir dir;
    FakeService service{"weather", "127.0.0.5"};
    std::shared_ptr<WeatherFake> fake;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<Preferences> prefs;
    std::unique_ptr<WeatherService> weather;
};

TEST_F(WeatherServiceTest, AForecastIsFetchedWithTheExactQueryAndKeptInThePreferences)
{
    const Forecast forecast = get();
    ASSERT_TRUE(forecast);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests().front().target, kQuery);

    EXPECT_EQ(forecast->savedAt, DateTime::local(2026, 9, 1, 9, 0));
    ASSERT_EQ(forecast->daily.size(), 14);
    ASSERT_EQ(forecast->hourly.size(), 14 * 24);
    EXPECT_EQ(forecast->daily.front().date, DateTime::local(2026, 9, 1));
    // Entry 30 is 24 hours of the first day plus 6, hence 06:00 on the second.
    EXPECT_EQ(forecast->hourly[30].time, DateTime::local(2026, 9, 2, 6, 0));
    for (const DailyWeather &day : forecast->daily) {
        EXPECT_LE(day.minTemp, day.maxTemp) << day.date.toString();
        EXPECT_NE(day.description(), u"Неизвестно"_s) << day.weatherCode;
    }

    // The day keys of the timetable find their day, and only theirs.
    EXPECT_EQ(forecast->forDate(u"05.09.2026"_s), forecast->daily[4]);
    // Day and month are accepted without leading zeros, but the separator must be a dot and the
    // year must be there, as the next two lines check.
    EXPECT_EQ(forecast->forDate(u"5.9.2026"_s), forecast->daily[4]);
    EXPECT_EQ(forecast->forDate(u"5/9/2026"_s), std::nullopt);
    EXPECT_EQ(forecast->forDate(u"05.09"_s), std::nullopt);
    // Fourteen days from 1 September end on the 14th, so this is the first date past the forecast.
    EXPECT_EQ(forecast->forDate(u"15.09.2026"_s), std::nullopt);
    const QList<HourlyWeather> hours = forecast->hourlyForDate(u"05.09.2026"_s);
    ASSERT_EQ(hours.size(), 24);
    // Four full days come before 5 September, so its hours begin at entry 96.
    EXPECT_EQ(hours.front(), forecast->hourly[4 * 24]);
    EXPECT_EQ(hours.back().time, DateTime::local(2026, 9, 5, 23, 0));
    EXPECT_TRUE(forecast->hourlyForDate(u"05.09.x"_s).isEmpty());

    // The answer is stored as it came, with the fetch time in UTC.
    const nlohmann::ordered_json copy = stored(*prefs);
    EXPECT_EQ(copy.at("savedAt"), "2026-09-01T06:00:00.000Z");
    // ordered_json compares the order of keys as well, so the stored copy must keep them as the
    // service sent them.
    EXPECT_EQ(copy.at("data"), realisticAnswer());
}

TEST_F(WeatherServiceTest, ModelsAreAveragedAndTheFirstModelWithACodeNamesTheWeather)
{
    fake->answerWith(WeatherFake::Answer::of(200, kSparseAnswer));
    const Forecast forecast = get();
    ASSERT_TRUE(forecast);
    const DateTime now = DateTime::local(2026, 9, 1, 9, 0);
    // Maximum of day one: (20 + 22 + 24) / 3 = 22. Its minimum is 10 from the plain column, not
    // 99. Day two takes code 61 from ICON although IFS says 63. In the hours, 10 and 11 give 10.5,
    // and 5, 6 and 7 give 6; a null is left out of the divisor and does not count as zero.
    // Precipitation of 0.0 and 0.2 gives 0.1.
    const WeeklyForecast expected{
        {
            // Three models; the plain name wins over the models' columns; ICON has no code.
            {DateTime::local(2026, 9, 1), 22.0, 10.0, 3},
            // ICON has no value and the AI model's list is too short: IFS alone.
            {DateTime::local(2026, 9, 2), 18.0, 8.5, 61},
        },
        {
            {DateTime::local(2026, 9, 1, 0, 0), 10.5, 2, 0.1},
            {DateTime::local(2026, 9, 1, 1, 0), 0.0, 0, 0.5}, // no model has a temperature or a code
            {DateTime::local(2026, 9, 2, 0, 0), 6.0, 95, 1.5},
        },
        now,
    };
    EXPECT_EQ(forecast->daily, expected.daily);
    // Stops the test on a wrong size, because the loop below indexes three entries.
    ASSERT_EQ(forecast->hourly.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(forecast->hourly[i].time, expected.hourly[i].time);
        // The averages come from decimals such as 0.2 and 0.6 that have no exact binary form, so
        // they are compared within a few units in the last place.
        EXPECT_DOUBLE_EQ(forecast->hourly[i].temperature, expected.hourly[i].temperature);
        EXPECT_EQ(forecast->hourly[i].weatherCode, expected.hourly[i].weatherCode);
        EXPECT_DOUBLE_EQ(forecast->hourly[i].precipitation, expected.hourly[i].precipitation);
    }
}

TEST_F(WeatherServiceTest, AForecastIsFreshForAnHourAndConcurrentCallersShareOneLoad)
{
    // All three loads are started before the event loop gets to finish one, so the second and
    // third meet a load still in progress.
    QCoro::Task<Forecast> first = weather->getWeeklyForecast();
    QCoro::Task<Forecast> second = weather->getWeeklyForecast();
    QCoro::Task<Forecast> third = weather->getWeeklyForecast();
    const Forecast a = runTask(std::move(first));
    const Forecast b = runTask(std::move(second));
    const Forecast c = runTask(std::move(third));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(requests(), 1);

    // Age counts in whole minutes: 60 min 59 s is still 60, which is not over the limit.
    scheduler->advanceBy(60min + 59s);
    EXPECT_EQ(get(), a);
    EXPECT_EQ(requests(), 1);

    // 61 minutes: asked again; a failure leaves the old forecast.
    scheduler->advanceBy(1s);
    fake->answerWith(WeatherFake::Answer::error(503, "Service unavailable"));
    EXPECT_EQ(get(), a);
    EXPECT_EQ(requests(), 2);

    fake->answerWith(std::nullopt);
    // No time has passed since the failed attempt, yet this call asks again: a failure must
    // neither renew the age of the old forecast nor hold back the next try.
    const Forecast renewed = get();
    ASSERT_TRUE(renewed);
    EXPECT_EQ(requests(), 3);
    // 09:00 plus 61 minutes is 10:01 in Moscow, stored as 07:01Z.
    EXPECT_EQ(renewed->savedAt, DateTime::local(2026, 9, 1, 10, 1));
    EXPECT_EQ(weather->forecast(), renewed);
    EXPECT_EQ(stored(*prefs).at("savedAt"), "2026-09-01T07:01:00.000Z");
}

TEST_F(WeatherServiceTest, AStoredForecastIsShownAtOnceAndRenewedWhenOld)
{
    ASSERT_TRUE(get());
    // One real answer serves as the data of all the copies below, so they differ only in their
    // wrapping and age.
    const nlohmann::ordered_json data = stored(*prefs).at("data");
    // Writes the copy and waits for the write to end before a weather service is created over the
    // file.
    const auto store = [&](const QString &name, const nlohmann::ordered_json &copy) {
        std::shared_ptr<Preferences> other = openPrefs(name);
        runTask(other->setString(QString::fromLatin1(WeatherService::cacheKey), QString::fromStdString(copy.dump())));
        return other;
    };
    struct Case {
        const char *name;
        nlohmann::ordered_json copy;
        bool fetches;          // older than an hour (or of unknown age)
        DateTime shownSavedAt; // of the forecast given while the service fails
    };
    // The clock stands at 09:00 in Moscow, 06:00Z, so 05:30Z is half an hour old and shows as
    // 08:30 local time. Without a fetch time the age is unknown: such a copy is still shown, with
    // an empty savedAt, but has to be fetched anew.
    const Case cases[] = {
        {"half an hour old", {{"savedAt", "2026-09-01T05:30:00.000Z"}, {"data", data}}, false,
         DateTime::local(2026, 9, 1, 8, 30)},
        {"a week old", {{"savedAt", "2026-08-25T05:30:00.000Z"}, {"data", data}}, true,
         DateTime::local(2026, 8, 25, 8, 30)},
        {"without its fetch time", {{"data", data}}, true, DateTime()},
        {"the answer alone", data, true, DateTime()},
    };
    int file = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Preferences> copy = store(u"copy%1.json"_s.arg(++file), c.copy);
        // The fake keeps counting through all cases, so only the difference within a case is
        // checked.
        const int before = requests();

        fake->answerWith(WeatherFake::Answer::error(503, "Service unavailable"));
        auto offline = make(copy);
        const Forecast shown = get(*offline);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->savedAt, c.shownSavedAt);
        EXPECT_EQ(shown->daily.size(), 14);
        EXPECT_EQ(requests() - before, c.fetches ? 1 : 0);

        // Once the service answers, an old copy is replaced in memory and in the preferences.
        fake->answerWith(std::nullopt);
        const Forecast next = get(*offline);
        ASSERT_TRUE(next);
        // For the fresh copy savedAt must stay the same, as nothing was fetched; for the others
        // the new fetch time must differ from the one shown before.
        EXPECT_EQ(next->savedAt == shown->savedAt, !c.fetches);
        // Matters for the copy holding the answer alone: after the renewal it must have the
        // wrapped form.
        EXPECT_EQ(stored(*copy).contains("savedAt") && stored(*copy).contains("data"), true);
    }
}

TEST_F(WeatherServiceTest, ABadAnswerOrNoNetworkGivesWhatThereIsAndStoresNothing)
{
    struct Case {
        const char *name;
        std::optional<WeatherFake::Answer> answer;
        bool unreachable = false;
    };
    // A load must fail on the status or on any unreadable part of the body. The 203 case carries a
    // body that is accepted with 200, so the status alone decides there. In the last case no
    // answer is set, as the request never gets to the fake.
    const Case cases[] = {
        {"server error", WeatherFake::Answer::error(500, "Internal error")},
        {"refused parameters", WeatherFake::Answer::error(400, "Invalid timezone")},
        {"another success status", WeatherFake::Answer::of(203, kSparseAnswer)},
        {"not JSON", WeatherFake::Answer::of(200, "<html>gateway</html>")},
        {"a JSON array", WeatherFake::Answer::of(200, "[1, 2]")},
        {"no hourly section", WeatherFake::Answer::of(200, R"({"daily": {"time": []}})")},
        {"a text where a temperature belongs",
         WeatherFake::Answer::of(200, R"({"daily": {"time": ["2026-09-01"], "temperature_2m_max": ["warm"]},
                                          "hourly": {"time": []}})")},
        {"a time that does not read",
         WeatherFake::Answer::of(200, R"({"daily": {"time": ["1 сентября"]}, "hourly": {"time": []}})")},
        {"no answer within 10 s", WeatherFake::Answer::hang()},
        {"nothing listening", std::nullopt, true},
    };
    // A stale forecast to fall back on.
    ASSERT_TRUE(get());
    const Forecast old = weather->forecast();
    int file = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake->answerWith(c.answer);
        const QUrl base = c.unreachable ? QUrl(u"http://127.0.0.5:1"_s) : QUrl();
        const bool hangs = c.answer && c.answer->never;
        // A hanging answer needs the clock to move, or the time limit would never be reached; the
        // other cases end with the clock standing still.
        const auto fetch = [&](WeatherService &s) { return hangs ? getThroughHang(s) : get(s); };

        const std::shared_ptr<Preferences> empty = openPrefs(u"empty%1.json"_s.arg(++file));
        // With an empty store there is nothing to fall back on, so the failure must surface as
        // std::nullopt and leave no key behind.
        auto fresh = make(empty, base);
        EXPECT_EQ(fetch(*fresh), std::nullopt);
        EXPECT_FALSE(empty->contains(QString::fromLatin1(WeatherService::cacheKey)));

        // Two hours are past the limit, so the stored forecast is stale and the service really has
        // to try the network.
        scheduler->advanceBy(2h);
        auto known = make(prefs, base);
        // Dereferenced without a check, because the first get() of this test has stored a forecast
        // under the key.
        const QString before = *prefs->getString(QString::fromLatin1(WeatherService::cacheKey));
        EXPECT_EQ(fetch(*known), old);
        // Compared inside EXPECT_TRUE, so a mismatch does not print the two complete stored
        // answers.
        EXPECT_TRUE(*prefs->getString(QString::fromLatin1(WeatherService::cacheKey)) == before);
    }
}

TEST(WeatherCodeTest, EveryCodeHasADailyAndAnHourlyText)
{
    struct Case {
        int code;
        QString daily;
        QString hourly;
    };
    // The gaps count as much as the codes: 46 lies between the two fog codes and is still unknown,
    // whereas 64 reads as rain like 61. Both texts need a fallback for negative and too large
    // codes.
    const Case cases[] = {
        {0, u"Ясно"_s, u"Ясно"_s},
        {1, u"Преимущественно ясно"_s, u"Преим. ясно"_s},
        {2, u"Переменная облачность"_s, u"Переменно"_s},
        {3, u"Пасмурно"_s, u"Пасмурно"_s},
        {4, u"Неизвестно"_s, u"—"_s},
        {45, u"Туман"_s, u"Туман"_s},
        {46, u"Неизвестно"_s, u"—"_s},
        {48, u"Туман"_s, u"Туман"_s},
        {51, u"Морось"_s, u"Морось"_s},
        {52, u"Морось"_s, u"Морось"_s},
        {55, u"Морось"_s, u"Морось"_s},
        {56, u"Ледяная морось"_s, u"Лёд. морось"_s},
        {57, u"Ледяная морось"_s, u"Лёд. морось"_s},
        {61, u"Дождь"_s, u"Дождь"_s},
        {64, u"Дождь"_s, u"Дождь"_s},
        {66, u"Ледяной дождь"_s, u"Лёд. дождь"_s},
        {67, u"Ледяной дождь"_s, u"Лёд. дождь"_s},
        {71, u"Снег"_s, u"Снег"_s},
        {75, u"Снег"_s, u"Снег"_s},
        {76, u"Неизвестно"_s, u"—"_s},
        {77, u"Снежная крупа"_s, u"Крупа"_s},
        {80, u"Ливень"_s, u"Ливень"_s},
        {82, u"Ливень"_s, u"Ливень"_s},
        {85, u"Снежный ливень"_s, u"Снеж. ливень"_s},
        {86, u"Снежный ливень"_s, u"Снеж. ливень"_s},
        {95, u"Гроза"_s, u"Гроза"_s},
        {96, u"Гроза с градом"_s, u"Гроза+град"_s},
        {97, u"Неизвестно"_s, u"—"_s},
        {99, u"Гроза с градом"_s, u"Гроза+град"_s},
        {-1, u"Неизвестно"_s, u"—"_s},
        {100, u"Неизвестно"_s, u"—"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ((DailyWeather{DateTime(), 0, 0, c.code}.description()), c.daily) << c.code;
        EXPECT_EQ((HourlyWeather{DateTime(), 0, c.code, 0}.description()), c.hourly) << c.code;
    }
}

TEST(WeeklyForecastTest, AForecastIsStaleAfterSixtyWholeMinutes)
{
    const DateTime saved = DateTime::local(2026, 9, 1, 9, 0);
    const WeeklyForecast forecast{{}, {}, saved};
    // A forecast saved in the future, as after the clock was set back, counts as fresh. The limit
    // lies between 60 min 59 s and 61 min, since seconds are cut off before the comparison.
    const std::pair<Duration, bool> cases[] = {
        {-5min, false}, {0min, false}, {60min, false}, {60min + 59s, false}, {61min, true}, {24h, true},
    };
    for (const auto &[age, stale] : cases)
        EXPECT_EQ(forecast.isStale(saved.add(age)), stale) << age.count();
}

} // namespace
} // namespace kelmor
