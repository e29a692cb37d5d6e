#include "core/network/models/model_reading.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelmor::model_reading {

QString kindName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return QStringLiteral("bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QStringLiteral("integer");
    case Json::value_t::number_float:
        return QStringLiteral("real");
    case Json::value_t::string:
        return QStringLiteral("string");
    case Json::value_t::object:
        return QStringLiteral("object");
    case Json::value_t::array:
        return QStringLiteral("array");
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return QStringLiteral("nothing");
}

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

std::optional<qint64> integerLike(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value->is_number_integer())
        return qint64(value->get<std::int64_t>());
    if (value->is_number_float()) {
        const double truncated = std::trunc(value->get<double>());
        // 2^63 is the first double beyond qint64; anything not below it does not fit.
        if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0)
            return std::nullopt;
        return qint64(truncated);
    }
    const std::optional<QString> text = textOf(value);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 parsed = text->toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

} // namespace kelmor::model_reading
