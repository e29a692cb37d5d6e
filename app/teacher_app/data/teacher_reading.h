#pragma once

// Helpers of the teacher side's record readers; included by their sources only.

#include "core/json/json_reader.h"
#include "core/network/models/model_error.h"
#include "core/time/date_time.h"

#include <QString>

#include <optional>
#include <string_view>

namespace kelmor::teacher {

// The instant `seconds` after the epoch with the given flag; nothing beyond the range a
// date can hold (±8.64e12 s).
// The widest distance from the epoch, either way, that the teacher's records take in seconds.
inline constexpr qint64 kTeacherMaxSeconds = 8'640'000'000'000;

std::optional<DateTime> teacherInstant(qint64 seconds, bool utc);
// Whole seconds since the epoch (a fraction dropped toward the past).
qint64 teacherSeconds(const DateTime &instant);

// A json::JsonReader over exact keys with the record readers' other rules: numbers cut to
// integers, texts with defaults, seconds as instants. The first failure is kept, as the
// JsonReader does.
class TeacherRecordReader {
public:
    explicit TeacherRecordReader(const Json &object, json::KeyMatch keys = json::KeyMatch::Exact);
    TeacherRecordReader(Json &&, json::KeyMatch = json::KeyMatch::Exact) = delete;

    json::JsonReader &json() { return m_reader; }
    const Json *find(std::string_view key) const { return m_reader.find(key); }

    // A text, `fallback` when absent or null; another kind fails.
    QString text(std::string_view key, const QString &fallback);
    // An integer, `fallback` when absent or null; another kind (a real included) fails.
    qint64 integer(std::string_view key, qint64 fallback = 0);
    // Any number cut toward zero, `fallback` when absent or null; another kind fails.
    qint64 truncated(std::string_view key, qint64 fallback = 0);
    // Required integer seconds as an instant with the flag.
    DateTime requireInstant(std::string_view key, bool utc);

    void fail(std::string_view key, const QString &detail);
    bool ok() const { return !m_error && m_reader.ok(); }
    // The first failure (call only when !ok()).
    JsonModelError error() const;

private:
    json::JsonReader m_reader;
    std::optional<JsonModelError> m_error;
};

} // namespace kelmor::teacher
