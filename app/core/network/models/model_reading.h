#pragma once

// Helpers shared by the university API model readers; included by their sources only.

#include "core/json/json_reader.h"
#include "core/network/models/model_error.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelmor::model_reading {

// PascalCase first; camelCase when the PascalCase member is absent or null.
inline constexpr json::KeyMatch kApiKeys = json::KeyMatch::PascalOrCamelNullFallback;

// The reader's first failure as a model error (call only when !reader.ok()).
JsonModelError errorOf(const json::JsonReader &reader);

// A copy of an object member, or nothing for an absent or null one.
std::shared_ptr<const Json> keep(const Json *object);

// The text of any value as the lenient readers take it: a string as it is, any other
// value in its JSON text (5 → "5", 5.0 → "5.0", true → "true"); nothing for absent or null.
std::optional<QString> textOf(const Json *value);

// A whole-numbered real as a 64-bit integer; nothing beyond that range (or for NaN).
std::optional<qint64> wholeNumber(double value);

// An integer as it is; another number truncated toward zero; a string parsed as a decimal
// integer (surrounding white space allowed). Nothing for anything else, for text that does
// not parse and for a number beyond the 64-bit range.
std::optional<qint64> integerLike(const Json *value);

// Reads every item of an array with `read`. The first item that fails fails the whole
// list; its error path starts with "<key>[<index>]".
template <typename T, typename Read>
ModelResult<std::vector<T>> readItems(const Json &array, const QString &key, Read &&read)
{
    std::vector<T> items;
    items.reserve(array.size());
    qsizetype index = 0;
    for (const Json &element : array) {
        auto result = read(element);
        if (!result) {
            return ModelResult<std::vector<T>>::fail(
                result.error().within(key + u'[' + QString::number(index) + u']'));
        }
        items.push_back(std::move(result).value());
        ++index;
    }
    return ModelResult<std::vector<T>>::ok(std::move(items));
}

// A whole reply that must be an array of model objects.
template <typename T, typename Read>
ModelResult<std::vector<T>> readList(const Json &value, Read &&read)
{
    if (!value.is_array()) {
        return ModelResult<std::vector<T>>::fail(
            JsonModelError::typeError(QString(), QStringLiteral("expected array, got ") + json::kindName(value)));
    }
    return readItems<T>(value, QString(), std::forward<Read>(read));
}

} // namespace kelmor::model_reading
