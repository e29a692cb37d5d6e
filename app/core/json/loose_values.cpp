/*
 * Reads loosely typed JSON values as text or as 64-bit integers, answering with an empty optional
 * when a value has no fitting integer.
 */
#include "core/json/loose_values.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelmor::json {

QString textForm(const Json &value)
{
    if (value.is_string())
        return json::toQString(value.get_ref<const std::string &>());
    return QString::fromUtf8(json::dump(value));
}

std::optional<qint64> wholeNumber(const Json &value)
{
    // Unsigned values also count as integers for nlohmann, so they are tested first; 2^63 would
    // otherwise turn negative in the signed read.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value.is_number_integer())
        return qint64(value.get<std::int64_t>());
    return std::nullopt;
}

std::optional<qint64> truncatedInteger(const Json &value)
{
    if (auto whole = wholeNumber(value))
        return whole;
    if (!value.is_number_float())
        return std::nullopt;
    // NaN fails both comparisons below, so the negated test rejects it before the cast.
    const double cut = std::trunc(value.get<double>());
    // 2^63 is the first double beyond qint64.
    if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0))
        return std::nullopt;
    return qint64(cut);
}

} // namespace kelmor::json
