#pragma once

// A table harness for the university API readers: every key of a reader is read in
// PascalCase, in camelCase, with both spellings present, with a null PascalCase member,
// absent, and with a value of a wrong kind.

#include "core/json/json.h"
#include "core/network/models/calendar_models.h"
#include "core/network/models/model_error.h"
#include "core/time/date_time.h"
#include "support/printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmor::test {

inline Json parsedJson(const char *text)
{
    auto value = json::parse(QByteArray(text));
    if (!value)
        ADD_FAILURE() << "not JSON: " << text;
    return value.value_or(Json());
}

// The JSON form of a read field, so that fields of every type compare alike.
inline Json asJson(const std::optional<QString> &v) { return v ? Json(v->toStdString()) : Json(); }
inline Json asJson(const std::optional<qint64> &v) { return v ? Json(std::int64_t(*v)) : Json(); }
inline Json asJson(const std::optional<double> &v) { return v ? Json(*v) : Json(); }
inline Json asJson(const std::optional<bool> &v) { return v ? Json(*v) : Json(); }
inline Json asJson(qint64 v) { return Json(std::int64_t(v)); }
inline Json asJson(const std::shared_ptr<const Json> &v) { return v ? *v : Json(); }
inline Json asJson(const std::optional<ApiTimeSpan> &v) { return v ? Json(v->formatted().toStdString()) : Json(); }
// Local clock fields, "2024-09-02T08:30:00"; the flag must be local.
inline Json asJson(const std::optional<DateTime> &v)
{
    if (!v)
        return Json();
    EXPECT_FALSE(v->isUtc());
    return Json(QStringLiteral("%1-%2-%3T%4:%5:%6")
                    .arg(v->year(), 4, 10, QLatin1Char('0'))
                    .arg(v->month(), 2, 10, QLatin1Char('0'))
                    .arg(v->day(), 2, 10, QLatin1Char('0'))
                    .arg(v->hour(), 2, 10, QLatin1Char('0'))
                    .arg(v->minute(), 2, 10, QLatin1Char('0'))
                    .arg(v->second(), 2, 10, QLatin1Char('0'))
                    .toStdString());
}

enum class Kind {
    text,
    integer,
    real,
    flag,
    object,
    array,
    date,        // any value; unreadable dates are nothing
    span,        // any value; unreadable spans are nothing
    lenientId,   // any value; unreadable ids are 0
};

template <typename M>
struct Field {
    const char *key; // PascalCase
    Kind kind;
    // The field as read; empty for keys whose kind is checked but that are not kept.
    std::function<Json(const M &)> get;
};

template <typename M, typename T>
Field<M> kept(const char *key, Kind kind, T M::*member)
{
    return {key, kind, [member](const M &model) { return asJson(model.*member); }};
}

template <typename M>
Field<M> checked(const char *key, Kind kind)
{
    return {key, kind, nullptr};
}

struct Samples {
    Json value; // of the right kind, read as `value` (dates and spans in the asJson form)
    Json other; // another such value
    std::vector<Json> wrong; // values of other kinds, each failing the reader
    Json absent; // what a missing member reads as
};

inline Samples samplesOf(Kind kind)
{
    switch (kind) {
    case Kind::text:
        return {"Корпус 3", "Корпус 1", {5, true, Json::object()}, nullptr};
    case Kind::integer:
        return {5, 6, {"3", 5.0, false}, nullptr};
    case Kind::real:
        return {7, 2.5, {"7", true, Json::array()}, nullptr};
    case Kind::flag:
        return {true, false, {1, "true"}, nullptr};
    case Kind::object:
        return {{{"A", 1}}, {{"B", 2}}, {"x", Json::array()}, nullptr};
    case Kind::array:
        return {Json::array(), Json::array(), {Json::object(), "x"}, nullptr};
    case Kind::date:
        return {"2024-09-02T08:30:00", "2024-09-03T10:10:00", {}, nullptr};
    case Kind::span:
        return {"08:30", "10:10", {}, nullptr};
    case Kind::lenientId:
        return {48213, 91377, {}, 0};
    }
    return {};
}

inline std::string camel(const char *key)
{
    std::string name(key);
    name[0] = char(name[0] - 'A' + 'a');
    return name;
}

template <typename M>
void expectKeysRead(const std::vector<Field<M>> &fields)
{
    {
        SCOPED_TRACE("not an object");
        const auto read = M::fromJson(Json::array());
        ASSERT_TRUE(read.isError());
        EXPECT_EQ(read.error().kind, JsonModelError::Kind::type);
        EXPECT_EQ(read.error().path, QString());
        EXPECT_EQ(read.error().detail, QStringLiteral("expected object, got array"));
    }
    for (const Field<M> &field : fields) {
        const Samples s = samplesOf(field.kind);
        const std::string pascal = field.key;
        const std::string lower = camel(field.key);
        const struct {
            const char *label;
            Json object;
            Json expected;
        } reads[] = {
            {"PascalCase", {{pascal, s.value}}, s.value},
            {"camelCase", {{lower, s.value}}, s.value},
            {"both, PascalCase wins", {{lower, s.other}, {pascal, s.value}}, s.value},
            {"null PascalCase gives way", {{pascal, nullptr}, {lower, s.other}}, s.other},
            {"null", {{pascal, nullptr}}, s.absent},
            {"absent", Json::object(), s.absent},
        };
        for (const auto &c : reads) {
            SCOPED_TRACE(pascal + ": " + c.label + " " + json::dump(c.object).toStdString());
            const auto read = M::fromJson(c.object);
            ASSERT_TRUE(read.isOk()) << read.error().toString().toStdString();
            if (field.get) {
                EXPECT_EQ(field.get(read.value()), c.expected);
            }
        }
        for (const Json &wrong : s.wrong) {
            for (const Json &object : {Json{{pascal, wrong}}, Json{{lower, wrong}},
                                       Json{{pascal, nullptr}, {lower, wrong}}}) {
                SCOPED_TRACE(pascal + ": wrong kind " + json::dump(object).toStdString());
                const auto read = M::fromJson(object);
                ASSERT_TRUE(read.isError());
                EXPECT_EQ(read.error().kind, JsonModelError::Kind::type);
                EXPECT_EQ(read.error().path, QString::fromStdString(pascal));
            }
        }
    }
}

} // namespace kelmor::test
