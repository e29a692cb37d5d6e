#include "core/json/json.h"
#include "support/printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDate>
#include <QDateTime>
#include <QJSEngine>
#include <QJSValue>
#include <QTimeZone>
#include <QVariant>

#include <cstdint>
#include <limits>

namespace kelmor::json {
namespace {

using namespace std::string_literals;

Json parsed(const char *text)
{
    auto value = parse(QByteArray(text));
    if (!value)
        ADD_FAILURE() << "not JSON: " << text;
    return value.value_or(Json());
}

// ---------------------------------------------------------------------------------------
// Text

TEST(JsonText, ParsesJsonAndWritesItCompactly)
{
    const struct {
        const char *input;
        const char *dumped; // nullptr: not JSON
    } cases[] = {
        {R"({ "b" : [ 1 , 2.5 , true , null ] , "a" : "x" })", R"({"b":[1,2.5,true,null],"a":"x"})"},
        {" \n[]\t", "[]"},
        {"85.0", "85.0"},
        {"85", "85"},
        {"-3", "-3"},
        {"1e2", "100.0"},
        {"-0.0", "-0.0"},
        {"1E21", "1e+21"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {R"("ёж\u00e9\n")", "\"ёжé\\n\""}, // non-ASCII written as is, controls escaped
        {"", nullptr},
        {" ", nullptr},
        {"{", nullptr},
        {R"({"a":})", nullptr},
        {"[1,]", nullptr},
        {"NaN", nullptr},
        {"{'a':1}", nullptr},
        {"/* note */ 1", nullptr},
        {"1 2", nullptr},
        {R"({"a":1}x)", nullptr},
        {R"("\x")", nullptr},
        {"01", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const auto fromBytes = parse(QByteArray(c.input));
        const auto fromText = parse(QString::fromUtf8(c.input));
        ASSERT_EQ(fromBytes.has_value(), c.dumped != nullptr);
        ASSERT_EQ(fromText.has_value(), c.dumped != nullptr);
        if (c.dumped) {
            EXPECT_EQ(dump(*fromBytes), QByteArray(c.dumped));
            EXPECT_EQ(dump(*fromText), QByteArray(c.dumped));
        }
    }
    EXPECT_FALSE(parse(QByteArray("\"\xff\"")).has_value()) << "invalid UTF-8 is not JSON";
}

TEST(JsonText, DumpKeepsRealsRealAndReplacesInvalidUtf8)
{
    Json ordered = Json::object();
    ordered["z"] = 1;
    ordered["a"] = Json::array();

    const struct {
        const char *label;
        Json value;
        QByteArray dumped;
    } cases[] = {
        {"real 85.0", Json(85.0), "85.0"},
        {"real 100.0", Json(100.0), "100.0"},
        {"real -0.5", Json(-0.5), "-0.5"},
        {"real 0.1", Json(0.1), "0.1"},
        {"signed integer", Json(std::int64_t(-85)), "-85"},
        {"unsigned integer", Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"insertion order", ordered, R"({"z":1,"a":[]})"},
        {"invalid UTF-8 in a string", Json("a\xff" "b"s), "\"a\xef\xbf\xbd" "b\""},
        {"invalid UTF-8 in a key", Json{{"k\xfe"s, 1}}, "{\"k\xef\xbf\xbd\":1}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(dump(c.value), c.dumped);
    }
}

TEST(JsonText, StringHelpersConvertUtf8BothWays)
{
    const std::string cases[] = {""s, "ascii"s, "ёжик"s, "\xf0\x9f\x98\x80"s, "a\0b"s};
    for (const auto &text : cases) {
        SCOPED_TRACE(text);
        const QString q = toQString(text);
        EXPECT_EQ(q.toUtf8(), QByteArray(text.data(), qsizetype(text.size())));
        EXPECT_EQ(toStd(q), text);
    }
    EXPECT_EQ(toQString("Фамилия"), QStringLiteral("Фамилия"));
}

// ---------------------------------------------------------------------------------------
// QVariant

// Type and value, recursively, so that an int and a qint64 of the same value differ.
QString describe(const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("invalid");
    QStringList parts;
    switch (v.metaType().id()) {
    case QMetaType::QVariantList:
        for (const QVariant &item : v.toList())
            parts << describe(item);
        return u'[' + parts.join(u',') + u']';
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + u'=' + describe(it.value());
        return u'{' + parts.join(u',') + u'}';
    }
    default:
        return QString::fromLatin1(v.metaType().name()) + u':' + v.toString();
    }
}

TEST(JsonVariant, ToVariantGivesQmlFriendlyTypes)
{
    const struct {
        const char *json;
        const char *described;
    } cases[] = {
        {"null", "invalid"},
        {"true", "bool:true"},
        {"5", "qlonglong:5"},
        {"-5", "qlonglong:-5"},
        {"9223372036854775807", "qlonglong:9223372036854775807"},
        {"18446744073709551615", "qulonglong:18446744073709551615"},
        {"2.5", "double:2.5"},
        {"85.0", "double:85"},
        {R"("ё")", "QString:ё"},
        {R"([1,"a",null,[]])", "[qlonglong:1,QString:a,invalid,[]]"},
        {R"({"b":1,"a":{"c":[true]}})", "{a={c=[bool:true]},b=qlonglong:1}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(describe(toVariant(parsed(c.json))), QString::fromUtf8(c.described));
    }
}

TEST(JsonVariant, FromVariantKeepsIntegersAndRealsApart)
{
    QJSEngine engine;
    const QJSValue script = engine.evaluate(QStringLiteral("({b: [true, 'x', 3], a: 1, c: 2.5, d: null})"));
    const QDateTime utc(QDate(2024, 9, 1), QTime(8, 30), QTimeZone::utc());
    const struct {
        const char *label;
        QVariant value;
        const char *dumped;
    } cases[] = {
        {"invalid", QVariant(), "null"},
        {"nullptr", QVariant::fromValue(nullptr), "null"},
        {"bool", QVariant(true), "true"},
        {"int", QVariant(5), "5"},
        {"qint64", QVariant::fromValue(qint64(-5)), "-5"},
        {"uint", QVariant(7u), "7"},
        {"quint64", QVariant::fromValue(std::numeric_limits<quint64>::max()), "18446744073709551615"},
        {"double", QVariant(85.0), "85.0"},
        {"float", QVariant(2.5f), "2.5"},
        {"string", QVariant(QStringLiteral("ё")), R"("ё")"},
        {"bytes", QVariant(QByteArray("raw")), R"("raw")"},
        {"date-time", QVariant(utc), R"("2024-09-01T08:30:00.000Z")"},
        {"date", QVariant(QDate(2024, 9, 1)), R"("2024-09-01")"},
        {"string list", QVariant(QStringList{"a", "b"}), R"(["a","b"])"},
        {"list", QVariant(QVariantList{1, QStringLiteral("x"), QVariant()}), R"([1,"x",null])"},
        {"map", QVariant(QVariantMap{{"b", 1}, {"a", 2.0}}), R"({"a":2.0,"b":1})"},
        {"hash", QVariant(QVariantHash{{"b", 1}, {"a", true}, {"c", QVariant()}}), R"({"a":true,"b":1,"c":null})"},
        {"QList<int>", QVariant::fromValue(QList<int>{1, 2}), "[1,2]"},
        {"QJSValue", QVariant::fromValue(script), R"({"a":1,"b":[true,"x",3],"c":2.5,"d":null})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(dump(fromVariant(c.value)), QByteArray(c.dumped));
    }
}

TEST(JsonVariant, RoundTripKeepsEveryKind)
{
    const Json doc = parsed(
        R"({"a":[1,-2,2.5,"s",true,null,{"x":85.0,"y":[]}],"b":18446744073709551615,"c":{}})");
    const Json back = fromVariant(toVariant(doc));
    EXPECT_EQ(back, doc);
    EXPECT_EQ(dump(back), dump(doc));
}

} // namespace
} // namespace kelmor::json
