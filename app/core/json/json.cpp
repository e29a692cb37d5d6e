/*
 * Turns JSON text into values and back, and converts those values to and from QVariant. Text is
 * scanned for bracket depth before it is parsed with exceptions off, so text that is too deep and
 * text that is malformed both come back as an empty optional. fromVariant passes a depth count
 * through its recursion and cuts off what would nest too far, while toVariant recurses without a
 * count and relies on its input being shallow. The functions share no mutable state.
 */
#include "core/json/json.h"

#include "core/time/date_time.h"

#include <nlohmann/json.hpp>

#include <QAssociativeIterable>
#include <QDate>
#include <QDateTime>
#include <QJSValue>
#include <QSequentialIterable>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kelmor::json {

namespace {

// Whether arrays and objects nest deeper than kMaxDepth, counting the brackets outside
// strings. Runs before the parser so that no deep value is ever built.
bool nestsTooDeep(const QByteArray &text)
{
    // Brackets are only counted, not matched: "[[1]]" goes 1, 2, 1, 0, and "[}" passes too. A
    // stray "]" can take the count below zero, but the parser stops at such an error before it
    // builds anything deeper.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string, while the quote after an escaped backslash does. A backslash as the last
            // byte moves i past the end, which simply finishes the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // With a limit of 256, the 256th open bracket passes and the 257th ends the scan.
            if (++depth > kMaxDepth)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::optional<Json> parse(const QByteArray &text)
{
    if (nestsTooDeep(text))
        return std::nullopt;
    // The null argument means no parser callback, and false makes a syntax error give a discarded
    // value instead of an exception. Empty text and anything after the first value count as errors
    // as well.
    Json value = Json::parse(text.cbegin(), text.cend(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<Json> parse(const QString &text)
{
    return parse(text.toUtf8());
}

namespace {
QByteArray dumpWith(const Json &value, int indent)
{
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}
} // namespace

QByteArray dump(const Json &value)
{
    // A negative indent puts everything on one line; 0 would still insert line breaks.
    return dumpWith(value, -1);
}

QByteArray dumpIndented(const Json &value)
{
    return dumpWith(value, 2);
}

QString toQString(std::string_view utf8)
{
    // The length is passed along because a string_view need not end in a null byte and may contain
    // some.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

QVariant toVariant(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue(value.get<qint64>());
    case Json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        // The parser stores 85 as unsigned, so ordinary positive numbers arrive here and leave as
        // qint64, like negative ones. 9223372036854775807 still fits; 9223372036854775808 stays a
        // quint64. The comparison is made unsigned so that the large value is not converted to a
        // negative one first.
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return QVariant::fromValue(quint64(u));
        return QVariant::fromValue(qint64(u));
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return toQString(value.get_ref<const std::string &>());
    case Json::value_t::object: {
        QVariantMap map;
        // QVariantMap sorts by key, so the member order of the JSON object is lost here.
        for (const auto &[key, member] : value.items())
            map.insert(toQString(key), toVariant(member));
        return map;
    }
    case Json::value_t::array: {
        QVariantList list;
        list.reserve(qsizetype(value.size()));
        for (const auto &element : value)
            list.append(toVariant(element));
        return list;
    }
    // JSON text has no binary kind, so only values built in code reach this case.
    case Json::value_t::binary: {
        const auto &bytes = value.get_binary();
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    }
    case Json::value_t::null:
    case Json::value_t::discarded:
        break;
    }
    return {};
}

namespace {

// Gives members from an unordered source a fixed order, so equal content yields equal text. Keys
// compare by UTF-16 unit, which puts "B" before "a". Only the keys are compared, and equal keys
// collapse into one member.
Json objectFromPairs(std::vector<std::pair<QString, Json>> members)
{
    std::sort(members.begin(), members.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    Json object = Json::object();
    // An ordered object appends each new key at its end, so inserting in sorted order is what
    // makes the output sorted.
    for (auto &[key, member] : members)
        object[toStd(key)] = std::move(member);
    return object;
}

} // namespace

namespace {
// Declared ahead because fromVariant, defined outside the unnamed namespace, starts the recursion.
Json fromVariantAt(const QVariant &value, int depth);
} // namespace

Json fromVariant(const QVariant &value)
{
    return fromVariantAt(value, 0);
}

namespace {

// `depth` counts the lists and maps around `value`; one more level of them becomes null.
Json fromVariantAt(const QVariant &value, int depth)
{
    const auto nested = [depth](const QVariant &item) { return fromVariantAt(item, depth + 1); };
    // The outermost list is converted at depth 0, so 256 nested levels occupy depths 0 to 255 and
    // a list met at depth 256 becomes null. Scalars ignore this flag, so the innermost permitted
    // list keeps its plain items.
    const bool full = depth >= kMaxDepth;
    if (!value.isValid())
        return nullptr;

    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // The narrow character types are written as numbers; QChar, further down, is written as
        // text.
        return std::int64_t(value.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Kept apart from the signed types so that values above INT64_MAX are not turned negative.
        return std::uint64_t(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        // A float is widened as it is, so 0.1f is written as 0.10000000149011612. Infinities and
        // NaN have no JSON form, and dump writes them as null.
        return value.toDouble();
    case QMetaType::QString:
    case QMetaType::QChar:
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
        // Byte arrays are taken as text, so a binary value that went through toVariant comes back
        // as a string.
        return toStd(value.toString());
    case QMetaType::QDateTime:
        return toStd(DateTime::fromQDateTime(value.toDateTime()).toIso8601String());
    case QMetaType::QDate:
        return toStd(value.toDate().toString(Qt::ISODate));
    case QMetaType::QStringList: {
        if (full)
            return nullptr;
        Json array = Json::array();
        for (const QString &item : value.toStringList())
            array.push_back(toStd(item));
        return array;
    }
    case QMetaType::QVariantList: {
        if (full)
            return nullptr;
        Json array = Json::array();
        for (const QVariant &item : value.toList())
            array.push_back(nested(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        if (full)
            return nullptr;
        // QMap iterates in key order already.
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object[toStd(it.key())] = nested(it.value());
        return object;
    }
    case QMetaType::QVariantHash: {
        if (full)
            return nullptr;
        // A hash iterates in no dependable order, so its members are collected first and sorted by
        // objectFromPairs.
        std::vector<std::pair<QString, Json>> members;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            members.emplace_back(it.key(), nested(it.value()));
        return objectFromPairs(std::move(members));
    }
    default:
        break;
    }

    // QJSValue has no built-in type id to switch on. Unwrapping it adds no JSON level, so the
    // depth is passed on unchanged.
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return fromVariantAt(value.value<QJSValue>().toVariant(), depth);
    // Covers map types without a case of their own, such as QMap<int, QString>, whose key 7
    // becomes "7".
    if (value.canConvert<QAssociativeIterable>()) {
        if (full)
            return nullptr;
        std::vector<std::pair<QString, Json>> members;
        const QAssociativeIterable iterable = value.value<QAssociativeIterable>();
        for (auto it = iterable.begin(); it != iterable.end(); ++it)
            members.emplace_back(it.key().toString(), nested(it.value()));
        return objectFromPairs(std::move(members));
    }
    // Covers the remaining list types, such as QList<int>; items arrive as variants and take the
    // same route as those of a QVariantList.
    if (value.canConvert<QSequentialIterable>()) {
        if (full)
            return nullptr;
        Json array = Json::array();
        for (const QVariant &item : value.value<QSequentialIterable>())
            array.push_back(nested(item));
        return array;
    }
    // Last resort for single values with a text form, such as QUuid. A type that has none becomes
    // null rather than an error.
    if (value.canConvert<QString>())
        return toStd(value.toString());
    return nullptr;
}

} // namespace
} // namespace kelmor::json
