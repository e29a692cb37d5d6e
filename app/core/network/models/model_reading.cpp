/*
 * Turns reader failures into model errors and converts loosely typed JSON values into text or
 * integers. integerLike builds on the other converters: reals pass through wholeNumber for the
 * range check, and values that are not numbers pass through textOf and are then parsed.
 */
#include "core/network/models/model_reading.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelmor::model_reading {

JsonModelError errorOf(const json::JsonReader &reader)
{
    const QString &key = reader.failedKey();
    const QString &error = reader.error();
    if (key.isEmpty())
        return JsonModelError::typeError(QString(), error);
    // The reader writes "<key>: <what>".
    return JsonModelError::typeError(key, error.mid(key.size() + 2));
}

std::shared_ptr<const Json> keep(const Json *object)
{
    if (!object || object->is_null())
        return nullptr;
    return std::make_shared<const Json>(*object);
}

std::optional<QString> textOf(const Json *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_string())
        return json::toQString(value->get_ref<const std::string &>());
    return QString::fromUtf8(json::dump(*value));
}

// The range test is negated as a whole so that NaN, for which both comparisons are false, is
// refused too. Without the test the cast would be undefined for values out of range.
std::optional<qint64> wholeNumber(double value)
{
    // 2^63 is the first double beyond qint64; anything not below it does not fit.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return std::nullopt;
    return qint64(value);
}

std::optional<qint64> integerLike(const Json *value)
{
    if (!value)
        return std::nullopt;
    // Has to precede the signed case: is_number_integer() is also true for unsigned values, and
    // 9223372036854775808 would wrap to a negative number there.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value->is_number_integer())
        return qint64(value->get<std::int64_t>());
    if (value->is_number_float())
        return wholeNumber(std::trunc(value->get<double>()));
    // A boolean arrives here as "true" or "false", which does not parse, so it ends as nothing.
    const std::optional<QString> text = textOf(value);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 parsed = text->toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

} // namespace kelmor::model_reading
