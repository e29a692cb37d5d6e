#pragma once

// Strict reading of server replies.
//
//     json::JsonReader r(reply);
//     const qint64 id = r.requireInt("StudentId");
//     const auto name = r.optString("Name");
//     if (!r.ok())
//         return Result<Student>::fail(…r.error()…);
//
// Each reader accepts one kind of value. An optional reader gives nothing for an absent key
// or a null; a required reader fails on both. Every reader fails on a value of another kind
// (a real where an integer belongs, a number where a string belongs …). The first failure is
// kept ("StudentId: expected integer, got string") and ok() stays false from then on; later
// reads still hand back what they find, and a failed read gives an empty value.

#include "core/json/json.h"
#include "core/time/date_time.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <string_view>

namespace kelmor::json {

// Finds `key` in an object as written, then with its first letter lower-cased, so that
// lookup(obj, "StudentId") also finds "studentId". A present null is found (null is not
// absent). Nothing when `obj` is not an object or neither spelling is present.
const Json *lookup(const Json &obj, std::string_view key);

// The member `key` of an object exactly as written, a null included; nothing when `obj` is
// not an object or has no such member.
const Json *member(const Json &obj, std::string_view key);
// The same, but a null counts as absent.
const Json *present(const Json &obj, std::string_view key);

// The kind of a value as failures name it: "null", "bool", "integer", "real", "string",
// "object", "array".
QString kindName(const Json &value);

enum class KeyMatch {
    PascalOrCamel, // "StudentId", then "studentId"
    // "StudentId", then "studentId" also when "StudentId" is present but null: the
    // university API sends both spellings and a null in one of them means nothing.
    PascalOrCamelNullFallback,
    Exact, // only the key as written, for services with exact lower-case keys
};

class JsonReader {
public:
    // The reader refers to `obj` and must not outlive it. A value that is not an object
    // fails the read at once ("expected object, got array").
    explicit JsonReader(const Json &obj, KeyMatch keys = KeyMatch::PascalOrCamel);
    JsonReader(Json &&, KeyMatch = KeyMatch::PascalOrCamel) = delete;

    // Integers only (a real such as 5.0 is the wrong kind); beyond the qint64 range fails.
    qint64 requireInt(std::string_view key);
    std::optional<qint64> optInt(std::string_view key);
    // Integers or reals, as a double.
    double requireReal(std::string_view key);
    std::optional<double> optReal(std::string_view key);
    bool requireBool(std::string_view key);
    std::optional<bool> optBool(std::string_view key);
    QString requireString(std::string_view key);
    std::optional<QString> optString(std::string_view key);
    // A string that DateTime::tryParse reads.
    DateTime requireDateTime(std::string_view key);
    std::optional<DateTime> optDateTime(std::string_view key);
    // The member itself; on failure an empty object or array, so a loop over it is safe.
    const Json &requireObject(std::string_view key);
    const Json *optObject(std::string_view key);
    const Json &requireArray(std::string_view key);
    const Json *optArray(std::string_view key);

    // The member under this reader's key matching (null included), or nothing.
    const Json *find(std::string_view key) const;
    // Present and not null.
    bool has(std::string_view key) const;

    bool ok() const { return m_error.isEmpty(); }
    // The first failure, "<key>: <what was wrong>"; empty while ok().
    const QString &error() const { return m_error; }
    // The key of the first failure as the caller wrote it; empty when the value read was
    // not an object at all.
    const QString &failedKey() const { return m_failedKey; }

private:
    enum class Need { Optional, Required };
    enum class Kind { Integer, Number, Bool, String, DateTime, Object, Array };

    const Json *take(std::string_view key, Need need, Kind kind);
    void fail(std::string_view key, const QString &what);
    template <typename T>
    std::optional<T> read(std::string_view key, Need need);

    const Json *m_obj;
    KeyMatch m_keys;
    QString m_error;
    QString m_failedKey;
};

} // namespace kelmor::json
