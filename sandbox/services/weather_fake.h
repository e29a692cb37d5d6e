#pragma once

// The fake public weather forecast service: GET /v1/forecast answers a realistic
// forecast of the asked days for the asked models, checking its parameters as the real
// service does. Tests may make it fail or hang.

#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelmor::sandbox {

class FakeService;

class WeatherFake {
public:
    // Installs the routes on `service`; the returned handle lets a test steer the fake.
    static std::shared_ptr<WeatherFake> install(FakeService &service);

    // What the forecast route answers instead of a forecast.
    struct Answer {
        int status = 200;
        std::string body;
        bool never = false; // no answer at all: the handler waits until the service stops

        static Answer of(int status, std::string body) { return Answer{status, std::move(body), false}; }
        // The service's own error shape: {"error":true,"reason":…}.
        static Answer error(int status, const std::string &reason);
        static Answer hang() { return Answer{0, {}, true}; }
    };
    // std::nullopt brings the forecast back.
    void answerWith(std::optional<Answer> answer);

    // The first day of every forecast; by default today in Moscow.
    void setFirstDay(std::optional<std::chrono::year_month_day> day);
    // Forecast requests that reached the route, whatever they were answered.
    int forecastRequests() const;

    // The forecast the route answers for these parameters (or the error it gives).
    // Exposed for the run command and the tests of the fake.
    static Answer forecast(const httplib::Request &request, std::chrono::year_month_day firstDay);

private:
    explicit WeatherFake(FakeService &service);
    void handleForecast(const httplib::Request &request, httplib::Response &response);

    FakeService &m_service;
    mutable std::mutex m_mutex;
    std::optional<Answer> m_answer;
    std::optional<std::chrono::year_month_day> m_firstDay;
    int m_requests = 0;
};

} // namespace kelmor::sandbox
