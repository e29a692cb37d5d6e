#pragma once

// The application's JSON layer: parsing without exceptions, compact writing, and the
// conversions to and from Qt types. Every JSON text the application reads or writes goes
// through parse() and dump() (or dumpIndented()), so that all of it fails the same way. Values are nlohmann::ordered_json, so members keep
// the order they were read or inserted in, and integers stay distinct from reals
// (85 is written "85", 85.0 is written "85.0").
//
// This header only forward-declares the JSON type; a file that looks inside values
// includes <nlohmann/json.hpp> itself.

#include <nlohmann/json_fwd.hpp>

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

QT_FORWARD_DECLARE_CLASS(QVariant)

namespace kelmor {

using Json = nlohmann::ordered_json;

namespace json {

// How deeply arrays and objects may nest in a value: far beyond any real reply or file, and
// low enough that every walk over a value (dump, toVariant, copies, the sanitisers) may
// recurse. A scalar has depth 0, "[]" depth 1.
inline constexpr int kMaxDepth = 256;

// The value of a JSON text, or nothing when the text is not exactly one JSON value or nests
// deeper than kMaxDepth.
std::optional<Json> parse(const QByteArray &text);
std::optional<Json> parse(const QString &text);

// Compact UTF-8 text; invalid UTF-8 inside strings is written as U+FFFD instead of failing.
QByteArray dump(const Json &value);
// The same, indented by two spaces per level, for files a person may open.
QByteArray dumpIndented(const Json &value);

QString toQString(std::string_view utf8);
std::string toStd(const QString &text);

// For the QML boundary: object → QVariantMap (members in key order), array → QVariantList,
// integers → qint64 (quint64 above INT64_MAX), reals → double, null → an invalid QVariant.
QVariant toVariant(const Json &value);
// Back from QML: maps and hashes become objects (members in key order), lists and string
// lists arrays, signed and unsigned integer types integers, double and float reals; an invalid
// or null variant becomes null, date-times their ISO-8601 text, a QJSValue what it holds.
// A list or map nested deeper than kMaxDepth becomes null there, so the value stays as
// shallow as a parsed one.
Json fromVariant(const QVariant &value);

} // namespace json
} // namespace kelmor
