#include "core/json/json.h"
#include "core/json/json_reader.h"
#include "features/elearning/client/course_export_sanitizer.h"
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
#include <functional>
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
// Key lookup

TEST(JsonLookup, FindsPascalCaseThenCamelCaseOrExactKeys)
{
    const struct {
        const char *object;
        const char *key;
        KeyMatch match;
        const char *found; // the member's JSON text; nullptr: absent
    } cases[] = {
        {R"({"StudentId":1})", "StudentId", KeyMatch::PascalOrCamel, "1"},
        {R"({"studentId":2})", "StudentId", KeyMatch::PascalOrCamel, "2"},
        {R"({"StudentId":1,"studentId":2})", "StudentId", KeyMatch::PascalOrCamel, "1"},
        {R"({"studentId":2,"StudentId":1})", "StudentId", KeyMatch::PascalOrCamel, "1"},
        {R"({"StudentId":null,"studentId":2})", "StudentId", KeyMatch::PascalOrCamel, "null"},
        {R"({"studentid":3})", "StudentId", KeyMatch::PascalOrCamel, nullptr},
        {R"({"StudentId":1})", "studentId", KeyMatch::PascalOrCamel, nullptr},
        {R"({"Фамилия":"И"})", "Фамилия", KeyMatch::PascalOrCamel, "\"И\""},
        {R"({"":1})", "", KeyMatch::PascalOrCamel, "1"},
        {R"([{"StudentId":1}])", "StudentId", KeyMatch::PascalOrCamel, nullptr},
        {R"({"StudentId":null,"studentId":2})", "StudentId", KeyMatch::PascalOrCamelNullFallback, "2"},
        {R"({"studentId":2,"StudentId":null})", "StudentId", KeyMatch::PascalOrCamelNullFallback, "2"},
        {R"({"StudentId":null})", "StudentId", KeyMatch::PascalOrCamelNullFallback, "null"},
        {R"({"StudentId":1,"studentId":2})", "StudentId", KeyMatch::PascalOrCamelNullFallback, "1"},
        {R"({"StudentId":"x","studentId":2})", "StudentId", KeyMatch::PascalOrCamelNullFallback, "\"x\""},
        {R"({"studentId":2})", "StudentId", KeyMatch::PascalOrCamelNullFallback, "2"},
        {R"({"studentId":null,"StudentId":null})", "StudentId", KeyMatch::PascalOrCamelNullFallback, "null"},
        {R"({"token":null,"Token":1})", "token", KeyMatch::PascalOrCamelNullFallback, "null"},
        {R"({"studentId":2})", "StudentId", KeyMatch::Exact, nullptr},
        {R"({"token":"t"})", "token", KeyMatch::Exact, "\"t\""},
        {R"({"Token":"t"})", "token", KeyMatch::Exact, nullptr},
        {R"({"Token":"t","token":"u"})", "Token", KeyMatch::Exact, "\"t\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.object) + " / " + c.key);
        const Json obj = parsed(c.object);
        const JsonReader reader(obj, c.match);
        const Json *member = reader.find(c.key);
        if (c.match == KeyMatch::PascalOrCamel) {
            EXPECT_EQ(lookup(obj, c.key), member);
        }
        ASSERT_EQ(member != nullptr, c.found != nullptr);
        if (member) {
            EXPECT_EQ(dump(*member), QByteArray(c.found));
            EXPECT_EQ(reader.has(c.key), !member->is_null());
        }
    }
}

// ---------------------------------------------------------------------------------------
// Reader: which kinds each reader accepts

enum Reader : unsigned { kInt = 1, kReal = 2, kBool = 4, kString = 8, kDate = 16, kObject = 32, kArray = 64 };

struct ReaderUnderTest {
    Reader reader;
    const char *expected;
    std::function<bool(JsonReader &)> optional; // whether a value came out
    std::function<void(JsonReader &)> required;
};

const ReaderUnderTest kReaders[] = {
    {kInt, "integer", [](JsonReader &r) { return r.optInt("V").has_value(); },
     [](JsonReader &r) { r.requireInt("V"); }},
    {kReal, "number", [](JsonReader &r) { return r.optReal("V").has_value(); },
     [](JsonReader &r) { r.requireReal("V"); }},
    {kBool, "bool", [](JsonReader &r) { return r.optBool("V").has_value(); },
     [](JsonReader &r) { r.requireBool("V"); }},
    {kString, "string", [](JsonReader &r) { return r.optString("V").has_value(); },
     [](JsonReader &r) { r.requireString("V"); }},
    {kDate, "date-time", [](JsonReader &r) { return r.optDateTime("V").has_value(); },
     [](JsonReader &r) { r.requireDateTime("V"); }},
    {kObject, "object", [](JsonReader &r) { return r.optObject("V") != nullptr; },
     [](JsonReader &r) { r.requireObject("V"); }},
    {kArray, "array", [](JsonReader &r) { return r.optArray("V") != nullptr; },
     [](JsonReader &r) { r.requireArray("V"); }},
};

TEST(JsonReaderKinds, EachReaderAcceptsItsKindAndTellsAbsentNullAndWrongKindApart)
{
    const struct {
        const char *member; // the JSON text of "V"; nullptr: absent
        const char *kind;
        unsigned accepted;
    } values[] = {
        {nullptr, "", 0},
        {"null", "null", 0},
        {"true", "bool", kBool},
        {"5", "integer", kInt | kReal},
        {"-5", "integer", kInt | kReal},
        {"5.0", "real", kReal},
        {"2.5", "real", kReal},
        {R"("x")", "string", kString},
        {R"("2024-09-01T08:30:00Z")", "string", kString | kDate},
        {"{}", "object", kObject},
        {"[]", "array", kArray},
    };
    for (const auto &v : values) {
        const std::string object = v.member ? R"({"V":)"s + v.member + "}" : R"({"W":1})"s;
        const Json obj = parsed(object.c_str());
        for (const ReaderUnderTest &under : kReaders) {
            SCOPED_TRACE(object + " read as " + under.expected);
            const bool accepted = (v.accepted & under.reader) != 0;
            const bool absentOrNull = !v.member || std::string_view(v.member) == "null";
            const QString wrongKind = QStringLiteral("V: expected %1, got %2")
                                          .arg(QLatin1String(under.expected), QLatin1String(v.kind));

            JsonReader optional(obj);
            EXPECT_EQ(under.optional(optional), accepted);
            EXPECT_EQ(optional.ok(), accepted || absentOrNull);
            if (!accepted && !absentOrNull) {
                EXPECT_EQ(optional.error(), wrongKind);
            }

            JsonReader required(obj);
            under.required(required);
            EXPECT_EQ(required.ok(), accepted);
            if (!accepted) {
                EXPECT_EQ(required.error(), v.member ? wrongKind : QStringLiteral("V: missing"));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Reader: the values that come out

TEST(JsonReaderValues, IntegersFromSignedAndUnsignedStorageWithinQint64)
{
    constexpr auto max = std::numeric_limits<qint64>::max();
    constexpr auto min = std::numeric_limits<qint64>::min();
    const struct {
        Json value;
        std::optional<qint64> expected; // nothing: out of range
    } cases[] = {
        {parsed("5"), 5},
        {parsed("0"), 0},
        {parsed("-5"), -5},
        {parsed("9223372036854775807"), max},
        {parsed("-9223372036854775808"), min},
        {Json(std::int64_t(7)), 7},
        {Json(std::uint64_t(max)), max},
        {parsed("9223372036854775808"), std::nullopt},
        {parsed("18446744073709551615"), std::nullopt},
    };
    ASSERT_TRUE(cases[0].value.is_number_unsigned());
    ASSERT_FALSE(cases[5].value.is_number_unsigned());
    for (const auto &c : cases) {
        SCOPED_TRACE(dump(c.value).toStdString());
        const Json obj = {{"V", c.value}};
        JsonReader required(obj);
        JsonReader optional(obj);
        EXPECT_EQ(required.requireInt("V"), c.expected.value_or(0));
        EXPECT_EQ(optional.optInt("V"), c.expected);
        for (const JsonReader *r : {&required, &optional}) {
            EXPECT_EQ(r->ok(), c.expected.has_value());
            if (!c.expected) {
                EXPECT_EQ(r->error(), QStringLiteral("V: integer out of range"));
            }
        }
    }
}

TEST(JsonReaderValues, RealsBoolsStringsAndDateTimes)
{
    const auto real = [](double d) { return [d](JsonReader &r) {
        EXPECT_EQ(r.requireReal("V"), d);
        EXPECT_EQ(r.optReal("V"), d);
    }; };
    const auto text = [](const char *s) { return [s](JsonReader &r) {
        EXPECT_EQ(r.requireString("V"), QString::fromUtf8(s));
        EXPECT_EQ(r.optString("V"), QString::fromUtf8(s));
    }; };
    const auto boolean = [](bool b) { return [b](JsonReader &r) {
        EXPECT_EQ(r.requireBool("V"), b);
        EXPECT_EQ(r.optBool("V"), b);
    }; };
    const auto when = [](DateTime t) { return [t](JsonReader &r) {
        EXPECT_EQ(r.requireDateTime("V"), t);
        EXPECT_EQ(r.optDateTime("V"), t);
    }; };
    const struct {
        const char *member;
        std::function<void(JsonReader &)> check;
    } cases[] = {
        {"2.5", real(2.5)},
        {"85.0", real(85.0)},
        {"5", real(5.0)},
        {"-5", real(-5.0)},
        {"1e300", real(1e300)},
        {"18446744073709551615", real(18446744073709551615.0)},
        {"true", boolean(true)},
        {"false", boolean(false)},
        {R"("привет")", text("привет")},
        {R"("a\nb\u00e9")", text("a\nbé")},
        {R"("")", text("")},
        {R"("2024-09-01T08:30:00Z")", when(DateTime::utc(2024, 9, 1, 8, 30))},
        {R"("2024-09-01T08:30:00.5+03:00")", when(DateTime::utc(2024, 9, 1, 5, 30, 0, 500))},
        {R"("2024-09-01T08:30:00")", when(DateTime::local(2024, 9, 1, 8, 30))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        const Json obj = parsed((R"({"V":)"s + c.member + "}").c_str());
        JsonReader r(obj);
        c.check(r);
        EXPECT_TRUE(r.ok()) << r.error().toStdString();
    }
}

TEST(JsonReaderValues, ObjectsAndArraysAreTheMembersThemselves)
{
    const Json obj = parsed(R"({"Group":{"Name":"A-1"},"marks":[5,4]})");
    JsonReader r(obj);
    EXPECT_EQ(&r.requireObject("Group"), &obj.at("Group"));
    EXPECT_EQ(r.optObject("Group"), &obj.at("Group"));
    EXPECT_EQ(&r.requireArray("Marks"), &obj.at("marks"));
    EXPECT_EQ(r.optArray("Marks"), &obj.at("marks"));
    EXPECT_EQ(r.optArray("Absent"), nullptr);
    EXPECT_TRUE(r.ok());
}

// ---------------------------------------------------------------------------------------
// Reader: failures

TEST(JsonReaderFailure, FirstFailureSticksAndLaterReadsStillWork)
{
    const Json obj = parsed(R"({"StudentId":"12","Name":5,"Group":"A-1"})");
    JsonReader r(obj);
    EXPECT_EQ(r.requireInt("StudentId"), 0);
    EXPECT_EQ(r.optString("Name"), std::nullopt);
    EXPECT_EQ(r.requireString("Group"), QStringLiteral("A-1"));
    const Json &items = r.requireArray("Items");
    const Json &owner = r.requireObject("Owner");
    EXPECT_TRUE(items.is_array() && items.empty());
    EXPECT_TRUE(owner.is_object() && owner.empty());

    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), QStringLiteral("StudentId: expected integer, got string"));
    EXPECT_EQ(r.failedKey(), QStringLiteral("StudentId"));
}

TEST(JsonReaderFailure, AValueThatIsNotAnObjectFailsAtOnce)
{
    const struct {
        const char *value;
        const char *error;
    } cases[] = {
        {"[]", "expected object, got array"},
        {"null", "expected object, got null"},
        {"5.5", "expected object, got real"},
        {R"("x")", "expected object, got string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const Json value = parsed(c.value);
        for (const KeyMatch match : {KeyMatch::PascalOrCamel, KeyMatch::Exact}) {
            JsonReader r(value, match);
            EXPECT_EQ(r.optInt("V"), std::nullopt);
            EXPECT_EQ(r.requireString("V"), QString());
            EXPECT_FALSE(r.has("V"));
            EXPECT_FALSE(r.ok());
            EXPECT_EQ(r.error(), QString::fromUtf8(c.error));
            EXPECT_TRUE(r.failedKey().isEmpty());
        }
    }
}

TEST(JsonReaderFailure, ExactKeysReportTheKeyAsAsked)
{
    const Json obj = parsed(R"({"Token":"t","expires_in":"soon"})");
    JsonReader r(obj, KeyMatch::Exact);
    EXPECT_EQ(r.optString("token"), std::nullopt);
    EXPECT_TRUE(r.ok());
    r.requireString("token");
    r.requireInt("expires_in");
    EXPECT_EQ(r.error(), QStringLiteral("token: missing"));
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

// ---------------------------------------------------------------------------------------
// Depth

// `depth` levels of alternating arrays and objects around one string, inside a reply's
// ordinary members.
QByteArray nestedReply(int depth)
{
    QByteArray open;
    QByteArray close;
    for (int level = depth - 1; level >= 0; --level)
        open += level % 2 ? "{\"k\":" : "[";
    for (int level = 0; level < depth; ++level)
        close += level % 2 ? '}' : ']';
    return R"({"extra":)" + open + R"("https://eos.example/x?token=abc")" + close + R"(,"sitename":"ЭОС"})";
}

TEST(JsonDepth, ValuesUpToTheLimitGoEverywhereAndDeeperOnesAreRefused)
{
    const struct {
        int depth; // of the whole reply: the member's levels and the reply object
        bool accepted;
    } cases[] = {{1, true}, {kMaxDepth, true}, {kMaxDepth + 1, false}, {40'000, false}, {200'000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        const std::optional<Json> value = parse(nestedReply(c.depth - 1));
        ASSERT_EQ(value.has_value(), c.accepted);
        if (!value)
            continue;
        EXPECT_EQ(parse(dump(*value)), value);
        EXPECT_EQ(fromVariant(toVariant(*value)), *value);
        const QByteArray cleaned = dump(sanitizeCourseExport(*value));
        EXPECT_TRUE(cleaned.contains("https://eos.example/x\"")) << cleaned.left(200).constData();
    }
    // Brackets inside strings are text, not nesting.
    const QByteArray brackets = "[\"" + QByteArray(100'000, '[') + "\\\"{\"]";
    const std::optional<Json> text = parse(brackets);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->at(0).get<std::string>().size(), 100'002u);
}

TEST(JsonDepth, VariantsFromQmlStopAtTheLimit)
{
    QVariant deep = QStringLiteral("leaf");
    for (int level = 0; level < kMaxDepth + 10; ++level)
        deep = QVariantList{deep};
    Json value = fromVariant(deep);
    int depth = 0;
    while (value.is_array()) {
        Json inner = value.at(0);
        value = std::move(inner);
        ++depth;
    }
    EXPECT_EQ(depth, kMaxDepth);
    EXPECT_TRUE(value.is_null());
    EXPECT_TRUE(parse(dump(fromVariant(deep))).has_value());
}

} // namespace
} // namespace kelmor::json
