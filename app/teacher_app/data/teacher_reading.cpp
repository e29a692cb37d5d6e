/*
 * Converts between epoch seconds and DateTime and reads single fields out of a JSON object for the
 * teacher records. TeacherRecordReader hands each lookup to its JsonReader and adds a second error
 * slot for checks the JsonReader doesn't make, such as ranges. Callers read their fields in a row
 * and then test ok() before they use the values or ask for error().
 */
#include "teacher_app/data/teacher_reading.h"

#include "core/json/loose_values.h"
#include "core/network/models/model_reading.h"

#include <nlohmann/json.hpp>

namespace kelmor::teacher {

std::optional<DateTime> teacherInstant(qint64 seconds, bool utc)
{
    // Checked before the multiplication: 8.64e12 s becomes 8.64e18 µs, which still fits in 64
    // bits, while a larger count could overflow.
    if (seconds > kTeacherMaxSeconds || seconds < -kTeacherMaxSeconds)
        return std::nullopt;
    return DateTime::fromMicrosecondsSinceEpoch(seconds * 1'000'000, utc);
}

qint64 teacherSeconds(const DateTime &instant)
{
    const std::int64_t us = instant.microsecondsSinceEpoch();
    const std::int64_t whole = us / 1'000'000;
    // Integer division cuts toward zero, so an instant before the epoch with a fraction needs one
    // less: -1 µs gives 0 with remainder -1, hence second -1.
    return us % 1'000'000 < 0 ? whole - 1 : whole;
}

TeacherRecordReader::TeacherRecordReader(const Json &object, json::KeyMatch keys)
    : m_reader(object, keys)
{
}

QString TeacherRecordReader::text(std::string_view key, const QString &fallback)
{
    return m_reader.optString(key).value_or(fallback);
}

qint64 TeacherRecordReader::integer(std::string_view key, qint64 fallback)
{
    return m_reader.optInt(key).value_or(fallback);
}

qint64 TeacherRecordReader::truncated(std::string_view key, qint64 fallback)
{
    const std::optional<double> number = m_reader.optReal(key);
    if (!number)
        return fallback;
    // The cut is made from the JSON value, since a double can't hold every integer above 2^53
    // exactly.
    const Json *value = m_reader.find(key);
    const std::optional<qint64> whole = value ? json::truncatedInteger(*value) : std::nullopt;
    if (!whole) {
        fail(key, QStringLiteral("number out of range"));
        return fallback;
    }
    return *whole;
}

DateTime TeacherRecordReader::requireInstant(std::string_view key, bool utc)
{
    const qint64 seconds = m_reader.requireInt(key);
    if (!m_reader.ok())
        return DateTime();
    const std::optional<DateTime> instant = teacherInstant(seconds, utc);
    if (!instant) {
        fail(key, QStringLiteral("seconds out of range"));
        return DateTime();
    }
    return *instant;
}

void TeacherRecordReader::fail(std::string_view key, const QString &detail)
{
    if (!m_error && m_reader.ok())
        m_error = JsonModelError::typeError(QString::fromUtf8(key.data(), qsizetype(key.size())), detail);
}

JsonModelError TeacherRecordReader::error() const
{
    if (!m_reader.ok())
        return model_reading::errorOf(m_reader);
    return m_error.value_or(JsonModelError::typeError(QString(), QString()));
}

} // namespace kelmor::teacher
