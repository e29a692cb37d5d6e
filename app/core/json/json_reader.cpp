/*
 * Reads typed members out of a JSON object and remembers the first thing that went wrong. The
 * typed getters go through take(), which finds the member by the reader's key matching, checks its
 * kind and records a failure; scalar and date-time values are then converted by read(). Since a
 * failed read returns an empty or default value, a caller can read everything it needs and test
 * ok() once before using the results. Object and array getters, like the free lookup functions,
 * hand out pointers or references into the JSON value, so that value must stay alive and unchanged
 * while they are in use.
 */
#include "core/json/json_reader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>

namespace kelmor::json {

QString kindName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return QStringLiteral("bool");
    // Signed and unsigned differ only in how the number is stored, so messages do not tell them
    // apart.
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
        return QStringLiteral("binary");
    case Json::value_t::discarded:
        break;
    }
    return QStringLiteral("nothing");
}

namespace {

// A static, because requireObject returns a reference that has to outlive the call. One instance
// serves all readers.
const Json &emptyObject()
{
    static const Json value = Json::object();
    return value;
}

const Json &emptyArray()
{
    static const Json value = Json::array();
    return value;
}

} // namespace

const Json *lookup(const Json &obj, std::string_view key)
{
    if (!obj.is_object())
        return nullptr;
    // Copied because the first letter may be changed below for the second search.
    std::string name(key);
    auto it = obj.find(name);
    // The spelling as given wins even when its value is null; the other one is then not looked at.
    if (it != obj.end())
        return &*it;
    // Only ASCII capitals get a second try, and only in this direction: asking for "studentId"
    // does not find "StudentId".
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') {
        name[0] = char(name[0] - 'A' + 'a');
        it = obj.find(name);
        if (it != obj.end())
            return &*it;
    }
    return nullptr;
}

const Json *member(const Json &obj, std::string_view key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json *present(const Json &obj, std::string_view key)
{
    const Json *found = member(obj, key);
    return found && !found->is_null() ? found : nullptr;
}

JsonReader::JsonReader(const Json &obj, KeyMatch keys)
    : m_obj(&obj)
    , m_keys(keys)
{
    // Sets the error without a key, so failedKey() stays empty. Later reads find no members, and
    // fail() keeps this first message.
    if (!obj.is_object())
        m_error = QStringLiteral("expected object, got ") + kindName(obj);
}

const Json *JsonReader::find(std::string_view key) const
{
    if (m_keys == KeyMatch::PascalOrCamel)
        return lookup(*m_obj, key);
    if (m_keys == KeyMatch::PascalOrCamelNullFallback) {
        const Json *value = lookup(*m_obj, key);
        // For {"StudentId": null, "studentId": 7} lookup stops at the null, so the lower-case
        // spelling is searched for here and gives 7. If that spelling is absent, the null itself
        // is returned, which still counts as present for find(). A value that is not null is never
        // replaced.
        if (value && value->is_null() && !key.empty() && key[0] >= 'A' && key[0] <= 'Z') {
            std::string camel(key);
            camel[0] = char(camel[0] - 'A' + 'a');
            const auto it = m_obj->find(camel);
            if (it != m_obj->end())
                return &*it;
        }
        return value;
    }
    if (!m_obj->is_object())
        return nullptr;
    const auto it = m_obj->find(std::string(key));
    return it == m_obj->end() ? nullptr : &*it;
}

// Checks neither the kind nor the reader's state and records no failure, so it can be used to
// probe for a member.
bool JsonReader::has(std::string_view key) const
{
    const Json *value = find(key);
    return value && !value->is_null();
}

void JsonReader::fail(std::string_view key, const QString &what)
{
    // Later failures are often consequences of the first, so they do not overwrite it.
    if (!ok())
        return;
    m_failedKey = toQString(key);
    // ok() tests whether this text is empty. The separator keeps it non-empty even for an empty
    // key.
    m_error = m_failedKey + QStringLiteral(": ") + what;
}

// Returns a pointer only when the member has the wanted kind, which lets callers convert it
// without further checks. Null, absence and a wrong kind all give nullptr; whether that is also a
// failure depends on `need` and on which of them it was.
const Json *JsonReader::take(std::string_view key, Need need, Kind kind)
{
    // Indexed by the numeric value of Kind, so the order here must follow the enum.
    static const char *const expected[] = {"integer", "number", "bool", "string", "date-time", "object", "array"};
    const Json *value = find(key);
    bool accepted = false;
    if (value) {
        switch (kind) {
        case Kind::Integer:
            // True for signed and unsigned storage alike, but not for 5.0, which is stored as a
            // real.
            accepted = value->is_number_integer();
            break;
        case Kind::Number:
            accepted = value->is_number();
            break;
        case Kind::Bool:
            accepted = value->is_boolean();
            break;
        case Kind::DateTime: // the text is read by the caller
        case Kind::String:
            accepted = value->is_string();
            break;
        case Kind::Object:
            accepted = value->is_object();
            break;
        case Kind::Array:
            accepted = value->is_array();
            break;
        }
    }
    if (accepted)
        return value;

    // No kind accepts null, so it always arrives here. An optional read returns quietly for both
    // null and absence; a required one fails, with a message that tells the two apart.
    if (!value || value->is_null()) {
        if (need == Need::Required)
            fail(key, value ? QStringLiteral("expected %1, got null").arg(QLatin1String(expected[int(kind)]))
                            : QStringLiteral("missing"));
        return nullptr;
    }
    // Applies to optional reads too: optInt("Age") on the string "12" records "Age: expected
    // integer, got string".
    fail(key, QStringLiteral("expected %1, got %2").arg(QLatin1String(expected[int(kind)]), kindName(*value)));
    return nullptr;
}

// These specialisations must stay above the getters, because a specialisation has to be declared
// before the first use that would instantiate it.
template <>
std::optional<qint64> JsonReader::read<qint64>(std::string_view key, Need need)
{
    const Json *value = take(key, need, Kind::Integer);
    if (!value)
        return std::nullopt;
    // Non-negative integers are stored unsigned; above INT64_MAX they have no qint64 form.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        // Compared as unsigned, since converting 9223372036854775808 first would make it negative.
        // It fails for required and optional reads alike.
        if (u > std::uint64_t(std::numeric_limits<qint64>::max())) {
            fail(key, QStringLiteral("integer out of range"));
            return std::nullopt;
        }
        return qint64(u);
    }
    return qint64(value->get<std::int64_t>());
}

template <>
std::optional<double> JsonReader::read<double>(std::string_view key, Need need)
{
    const Json *value = take(key, need, Kind::Number);
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    return value ? std::optional(value->get<double>()) : std::nullopt;
}

template <>
std::optional<bool> JsonReader::read<bool>(std::string_view key, Need need)
{
    const Json *value = take(key, need, Kind::Bool);
    return value ? std::optional(value->get<bool>()) : std::nullopt;
}

template <>
std::optional<QString> JsonReader::read<QString>(std::string_view key, Need need)
{
    const Json *value = take(key, need, Kind::String);
    // get_ref reads the stored string without copying it, and would throw on another kind; the
    // check in take() rules that out.
    return value ? std::optional(toQString(value->get_ref<const std::string &>())) : std::nullopt;
}

template <>
std::optional<DateTime> JsonReader::read<DateTime>(std::string_view key, Need need)
{
    const Json *value = take(key, need, Kind::DateTime);
    if (!value)
        return std::nullopt;
    auto parsed = DateTime::tryParse(toQString(value->get_ref<const std::string &>()));
    // take() has only established that this is a string, so text that cannot be read as a
    // date-time is recorded here, even for an optional member.
    if (!parsed)
        fail(key, QStringLiteral("expected date-time, got string"));
    return parsed;
}

qint64 JsonReader::requireInt(std::string_view key)
{
    // A returned 0 may be a real zero or a failed read; only ok() tells which.
    return read<qint64>(key, Need::Required).value_or(0);
}

std::optional<qint64> JsonReader::optInt(std::string_view key)
{
    // Empty stands for absent, null or failed, and only the last of these makes ok() false.
    return read<qint64>(key, Need::Optional);
}

double JsonReader::requireReal(std::string_view key)
{
    return read<double>(key, Need::Required).value_or(0.0);
}

std::optional<double> JsonReader::optReal(std::string_view key)
{
    return read<double>(key, Need::Optional);
}

bool JsonReader::requireBool(std::string_view key)
{
    return read<bool>(key, Need::Required).value_or(false);
}

std::optional<bool> JsonReader::optBool(std::string_view key)
{
    return read<bool>(key, Need::Optional);
}

QString JsonReader::requireString(std::string_view key)
{
    return read<QString>(key, Need::Required).value_or(QString());
}

std::optional<QString> JsonReader::optString(std::string_view key)
{
    return read<QString>(key, Need::Optional);
}

DateTime JsonReader::requireDateTime(std::string_view key)
{
    return read<DateTime>(key, Need::Required).value_or(DateTime());
}

std::optional<DateTime> JsonReader::optDateTime(std::string_view key)
{
    return read<DateTime>(key, Need::Optional);
}

const Json &JsonReader::requireObject(std::string_view key)
{
    const Json *value = take(key, Need::Required, Kind::Object);
    // On failure the reference is to the shared empty object, so a nested reader built on it
    // reports its own missing members while this reader keeps the actual cause.
    return value ? *value : emptyObject();
}

const Json *JsonReader::optObject(std::string_view key)
{
    return take(key, Need::Optional, Kind::Object);
}

const Json &JsonReader::requireArray(std::string_view key)
{
    const Json *value = take(key, Need::Required, Kind::Array);
    // The empty array lets a caller's loop run zero times on failure, so ok() is needed to tell
    // that from an array that really is empty.
    return value ? *value : emptyArray();
}

const Json *JsonReader::optArray(std::string_view key)
{
    // Returns nullptr for an absent or null member as well as for one of the wrong kind, so
    // callers must test the pointer before looping.
    return take(key, Need::Optional, Kind::Array);
}

} // namespace kelmor::json
