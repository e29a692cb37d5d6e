#pragma once

// Small helpers of the live teacher repository's answer readers.

#include "core/json/json.h"
#include "core/time/date_time.h"
#include "teacher_app/data/teacher_failure.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace kelmor::teacher::live_support {

// The limit of each whole answer of the university API and of Moodle.
inline constexpr Duration kAnswerLimit = std::chrono::seconds(30);

// A JSON list whose every item is an object; anything else is a type error.
inline TeacherResult<std::vector<Json>> objectList(const Json &value, const char *what = "answer")
{
    using R = TeacherResult<std::vector<Json>>;
    if (!value.is_array())
        return R::fail(TeacherFailure::type(QString::fromLatin1(what) + QStringLiteral(": expected a list")));
    std::vector<Json> objects;
    objects.reserve(value.size());
    for (const Json &item : value) {
        if (!item.is_object())
            return R::fail(TeacherFailure::type(QString::fromLatin1(what) + QStringLiteral(": expected a list of maps")));
        objects.push_back(item);
    }
    return R::ok(std::move(objects));
}

// The member `key` of an object as a list of objects (a missing member is a type error).
inline TeacherResult<std::vector<Json>> memberObjects(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return TeacherResult<std::vector<Json>>::fail(
            TeacherFailure::type(QString::fromLatin1(key) + QStringLiteral(": expected a list, got nothing")));
    return objectList(*it, key);
}

template <typename T>
bool isUnauthorized(const TeacherResult<T> &result)
{
    return result.isError() && result.error().isApiFailure()
           && result.error().apiFailure().kind() == ApiFailureKind::unauthorized;
}

// A value's decimal or text form: an integer in decimal, a text as it is, anything else
// as compact JSON.
inline QString asText(const Json &value)
{
    if (value.is_string())
        return json::toQString(value.get_ref<const std::string &>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    if (value.is_number_unsigned())
        return QString::number(value.get<quint64>());
    return QString::fromUtf8(json::dump(value));
}

} // namespace kelmor::teacher::live_support
