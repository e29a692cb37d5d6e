#pragma once

#include "core/time/date_time.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace kelmor {

// The text of a WMO weather interpretation code: in full for a day, short for an hour.
QString dailyWeatherDescription(int weatherCode);
QString hourlyWeatherDescription(int weatherCode);

// One forecast day: temperatures in °C, the WMO weather code (0 when the source gave none).
struct DailyWeather {
    Q_GADGET
    Q_PROPERTY(QDateTime date READ dateForView)
    Q_PROPERTY(double maxTemp MEMBER maxTemp)
    Q_PROPERTY(double minTemp MEMBER minTemp)
    Q_PROPERTY(int weatherCode MEMBER weatherCode)
    Q_PROPERTY(QString description READ description)

public:
    DateTime date; // local midnight of the day
    double maxTemp = 0;
    double minTemp = 0;
    int weatherCode = 0;

    QString description() const { return dailyWeatherDescription(weatherCode); }
    QDateTime dateForView() const { return date.toQDateTime(); }
    bool operator==(const DailyWeather &) const = default;
};

// One forecast hour: temperature in °C, WMO weather code, precipitation in mm.
struct HourlyWeather {
    Q_GADGET
    Q_PROPERTY(QDateTime time READ timeForView)
    Q_PROPERTY(double temperature MEMBER temperature)
    Q_PROPERTY(int weatherCode MEMBER weatherCode)
    Q_PROPERTY(double precipitation MEMBER precipitation)
    Q_PROPERTY(QString description READ description)

public:
    DateTime time; // local time of the hour
    double temperature = 0;
    int weatherCode = 0;
    double precipitation = 0;

    QString description() const { return hourlyWeatherDescription(weatherCode); }
    QDateTime timeForView() const { return time.toQDateTime(); }
    bool operator==(const HourlyWeather &) const = default;
};

// The forecast of the coming days, daily and hourly, in the service's order.
struct WeeklyForecast {
    QList<DailyWeather> daily;
    QList<HourlyWeather> hourly;
    DateTime savedAt; // when it was fetched

    // More than 60 whole minutes have passed since savedAt (61 minutes and more).
    bool isStale(const DateTime &now) const;
    // The first day whose local date is the key "dd.MM.yyyy" (also "5.9.2024"); none
    // when nothing matches or the key is not three numbers separated by dots.
    std::optional<DailyWeather> forDate(const QString &dayKey) const;
    // Every hour of that day, in order; empty when none or the key does not read.
    QList<HourlyWeather> hourlyForDate(const QString &dayKey) const;

    bool operator==(const WeeklyForecast &) const = default;
};

} // namespace kelmor
