// The calendar models, the university API's date readers and its time spans.

#include "core/network/models/api_dates.h"
#include "core/network/models/calendar_models.h"

#include "model_fields.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kelmor {
namespace {

using test::checked;
using test::expectKeysRead;
using test::kept;
using test::Kind;
using test::parsedJson;

// ---------------------------------------------------------------------------------------
// Dates, read under two device zones: clock readings must come out the same in both.

struct Clock {
    int year, month, day, hour, minute, second, millisecond;
};

// What a date reader gives: nothing, a local clock reading, or an instant with its flag.
struct Expected {
    // none is the default, so a value-initialised Expected means no date. fields is read for clock
    // alone, ms and utc for instant alone.
    enum { none, clock, instant } what = none;
    Clock fields{};
    std::int64_t ms = 0;
    bool utc = false;
};

Expected none() { return {}; }
Expected clock(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return {Expected::clock, {y, mo, d, h, mi, s, ms}};
}
Expected instant(std::int64_t ms, bool utc = false) { return {Expected::instant, {}, ms, utc}; }

// The ASSERT lines return from this helper alone, which guards the dereferences after them and
// still lets the caller's loop go on to the next row.
void expectRead(const std::optional<DateTime> &got, const Expected &expected)
{
    switch (expected.what) {
    case Expected::none:
        EXPECT_FALSE(got.has_value()) << (got ? got->toString().toStdString() : "");
        return;
    case Expected::clock: {
        ASSERT_TRUE(got.has_value());
        EXPECT_FALSE(got->isUtc());
        const Clock &c = expected.fields;
        // The expected value is built in the device's zone and compared as text, so one row serves
        // both zones although the instants differ: 08:30 on 2024-09-02 is 05:30 UTC in Moscow and
        // 12:30 UTC in New York. The text carries the milliseconds too.
        EXPECT_EQ(got->toString(), DateTime::local(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond).toString());
        EXPECT_EQ(got->year(), c.year);
        EXPECT_EQ(got->hour(), c.hour);
        return;
    }
    case Expected::instant:
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->millisecondsSinceEpoch(), expected.ms);
        EXPECT_EQ(got->isUtc(), expected.utc);
        return;
    }
}

class UniversityDates : public ::testing::TestWithParam<const char *> {
protected:
    test::ScopedTimeZone m_zone{GetParam()};
};

TEST_P(UniversityDates, WallClockAndExamReadersTakeEveryFormAsTheUniversityClockReading)
{
    // 1700000000000 ms is 2023-11-14 22:13:20 UTC; -62135596800000 ms is 0001-01-01 UTC.
    const struct {
        // Held as Json so that a number, null, a boolean and an object can stand in the same table
        // as the texts. Both readers refuse a count too big for 64 bits, and also 8640000000000001
        // ms, which is 100,000,000 days plus one millisecond.
        Json value;
        // An offset of four digits inside /Date()/ shifts the instant to that clock: 22:13:20 UTC
        // with +0300 gives 01:13:20 on the 15th, with -0530 it gives 16:43:20 on the 14th. With no
        // offset or a short +03 the plain instant stays. An ISO offset shifts nothing:
        // 08:30:00+05:00 stays 08:30, and a fraction is dropped. Spaces round the value are
        // allowed.
        Expected wallClock;
        // Stricter than the wall clock: padded text gives nothing, and so does a date before 1900,
        // where 1899-12-31T23:59:59 is refused and 1900-01-01 kept. 2024-09-02T08Z is also read
        // differently: here it is the instant 08:00 UTC, while the wall clock reader keeps the day
        // and drops the hour.
        Expected exam;
    } cases[] = {
        {"/Date(1700000000000+0300)/", clock(2023, 11, 15, 1, 13, 20), clock(2023, 11, 15, 1, 13, 20)},
        {"/Date(1700000000000-0530)/", clock(2023, 11, 14, 16, 43, 20), clock(2023, 11, 14, 16, 43, 20)},
        {"/Date(1700000000000+0000)/", clock(2023, 11, 14, 22, 13, 20), clock(2023, 11, 14, 22, 13, 20)},
        {"/Date(1700000000123+0300)/", clock(2023, 11, 15, 1, 13, 20, 123), clock(2023, 11, 15, 1, 13, 20, 123)},
        {"/Date(1700000000000)/", instant(1700000000000), instant(1700000000000)},
        {"/Date(1700000000000+03)/", instant(1700000000000), instant(1700000000000)},
        {" /Date(1700000000000+0300)/ ", clock(2023, 11, 15, 1, 13, 20), none()},
        {"/Date(-1234)/", instant(-1234), instant(-1234)},
        {"/Date(-62135596800000)/", instant(-62135596800000), none()},
        {"/Date(-62135596800000+0300)/", clock(1, 1, 1, 3), none()},
        {"/Date(99999999999999999999)/", none(), none()},
        {"/Date(8640000000000001)/", none(), none()},
        {"/Date()/", none(), none()},
        {"/Date(завтра)/", none(), none()},
        {"2024-09-02T08:30:00+05:00", clock(2024, 9, 2, 8, 30), clock(2024, 9, 2, 8, 30)},
        {"2024-09-02T08:30:15.1234567Z", clock(2024, 9, 2, 8, 30, 15), clock(2024, 9, 2, 8, 30, 15)},
        {"2024-09-02 08:30", clock(2024, 9, 2, 8, 30), clock(2024, 9, 2, 8, 30)},
        {"2024-09-02", clock(2024, 9, 2), clock(2024, 9, 2)},
        {"2024-09-02Z", clock(2024, 9, 2), none()},
        {"2024-09-02T08Z", clock(2024, 9, 2), instant(1725264000000, true)},
        {"  2024-09-02T08:30:00  ", clock(2024, 9, 2, 8, 30), none()},
        {"20240902T083000", clock(2024, 9, 2, 8, 30), clock(2024, 9, 2, 8, 30)},
        {"2024-09-02T08:30:00.000+03:00 и ещё", clock(2024, 9, 2, 8, 30), clock(2024, 9, 2, 8, 30)},
        {"0001-01-01T00:00:00", clock(1, 1, 1), none()},
        {"1899-12-31T23:59:59", clock(1899, 12, 31, 23, 59, 59), none()},
        {"1900-01-01T00:00:00", clock(1900, 1, 1), clock(1900, 1, 1)},
        {20240902, clock(2024, 9, 2), clock(2024, 9, 2)},
        {"", none(), none()},
        {"   ", none(), none()},
        {"сегодня", none(), none()},
        {nullptr, none(), none()},
        {true, none(), none()},
        {Json::object(), none(), none()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(json::dump(c.value).toStdString());
        {
            SCOPED_TRACE("wall clock");
            expectRead(parseWallClockDateTime(c.value), c.wallClock);
        }
        {
            SCOPED_TRACE("exam");
            expectRead(parseExamDateTime(c.value), c.exam);
        }
        // get<std::string>() throws on a value that isn't a string, hence the guard. The QString
        // overloads must agree with the Json ones, also on texts that give nothing, since two
        // empty optionals compare equal.
        if (c.value.is_string()) {
            const QString text = QString::fromStdString(c.value.get<std::string>());
            EXPECT_EQ(parseWallClockDateTime(text), parseWallClockDateTime(c.value));
            EXPECT_EQ(parseExamDateTime(text), parseExamDateTime(c.value));
        }
    }
}

TEST_P(UniversityDates, ClockTimeOfADateTime)
{
    EXPECT_EQ(formatClockTime(DateTime::local(2024, 9, 2, 8, 5)), QStringLiteral("08:05"));
    // Seconds are cut, not rounded: 23:59:59 must not turn into 24:00 or 00:00.
    EXPECT_EQ(formatClockTime(DateTime::local(2024, 9, 2, 23, 59, 59)), QStringLiteral("23:59"));
    EXPECT_EQ(formatClockTime(std::nullopt), std::nullopt);
}

// The zones lie on either side of UTC, so a reader that let the device's zone into a clock reading
// would be off in at least one of them.
INSTANTIATE_TEST_SUITE_P(TwoZones, UniversityDates, ::testing::Values("Europe/Moscow", "America/New_York"),
                         [](const auto &info) {
                             std::string name = info.param;
                             // GoogleTest allows letters, digits and underscores in a parameter
                             // name, so Europe/Moscow becomes Europe_Moscow.
                             for (char &ch : name)
                                 if (ch == '/')
                                     ch = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------------------
// Time spans

TEST(ApiTimeSpanReader, TextAndObjectForms)
{
    // Text takes hours of one or two digits, two-digit minutes and seconds below 60, an optional
    // day count and spaces round it: 1.02:05:00 is 24 + 2 hours, so 26:05. In an object, numbers
    // are rounded (7.5 to 8, 7.49 to 7), a value that can't be read counts as 0, and a null key
    // gives way to its lower-case twin. TotalMinutes counts when hours, minutes and seconds are
    // all zero or absent: 95 gives 01:35, but Minutes 10 or Seconds 30 beside it wins.
    const struct {
        const char *json;
        const char *formatted; // nullptr: no span
    } cases[] = {
        {R"("08:30:00")", "08:30"},
        {R"("8:05")", "08:05"},
        {R"("1.02:05:00")", "26:05"},
        {R"(" 08:30:00.0000000 ")", "08:30"},
        {R"("10:10:00.5")", "10:10"},
        {R"("23:59:59")", "23:59"},
        {R"("08:5")", nullptr},
        {R"("08:75")", nullptr},
        {R"("08:30:75")", nullptr},
        {R"("100:00")", nullptr},
        {R"("08-30")", nullptr},
        {R"("08:30 ч")", nullptr},
        {R"("")", nullptr},
        {R"("99999999999999999999.00:00")", nullptr},
        {R"({"Hours":8,"Minutes":30,"Seconds":0})", "08:30"},
        {R"({"hours":9,"minutes":5})", "09:05"},
        {R"({"Hours":null,"hours":9})", "09:00"},
        {R"({"Hours":26,"Minutes":5})", "26:05"},
        {R"({"Hours":"8"})", "08:00"},
        {R"({"Hours":7.5})", "08:00"},
        {R"({"Hours":7.49})", "07:00"},
        {R"({"Hours":true})", "00:00"},
        {R"({"Hours":"восемь"})", "00:00"},
        {R"({"Hours":1e300})", "00:00"},
        {R"({"Hours":0,"Minutes":0,"TotalMinutes":95})", "01:35"},
        {R"({"totalMinutes":"95"})", "01:35"},
        {R"({"TotalMinutes":1500.4})", "25:00"},
        {R"({"Hours":0,"Minutes":10,"TotalMinutes":95})", "00:10"},
        {R"({"Seconds":30,"TotalMinutes":95})", "00:00"},
        {R"({"TotalMinutes":null})", "00:00"},
        {R"({})", "00:00"},
        {"510", nullptr},
        {"8.5", nullptr},
        {"[8,30]", nullptr},
        {"true", nullptr},
        {"null", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // parse() gives nothing for an unreadable text or a bare number, list, boolean or null,
        // but a span for an object, even an empty one.
        const std::optional<ApiTimeSpan> span = ApiTimeSpan::parse(parsedJson(c.json));
        ASSERT_EQ(span.has_value(), c.formatted != nullptr);
        if (span) {
            EXPECT_EQ(span->formatted(), QString::fromUtf8(c.formatted));
        }
    }
    EXPECT_EQ((ApiTimeSpan{1, 35}), ApiTimeSpan::fromJson(parsedJson(R"({"TotalMinutes":95})")));
    // fromJson() takes the object form alone: the text 08:30, which parse() accepts, comes out as
    // zero here.
    EXPECT_EQ((ApiTimeSpan{0, 0}), ApiTimeSpan::fromJson(parsedJson(R"("08:30")")));
    EXPECT_EQ((ApiTimeSpan{126, 5}).formatted(), QStringLiteral("126:05"));
}

// ---------------------------------------------------------------------------------------
// Calendar readers

TEST(CalendarModelKeys, ApiCalendarEvent)
{
    using M = ApiCalendarEvent;
    // A kept row ties the key to the member that stores it; a checked row names the key and its
    // kind alone, which is why M has to be given there. Such a key can still fail the read: a text
    // WeekNumber does so in the view reader test below.
    expectKeysRead<M>({
        kept("Building", Kind::text, &M::building),
        kept("Category", Kind::text, &M::category),
        kept("Date", Kind::date, &M::date),
        kept("Description", Kind::text, &M::description),
        kept("Fio", Kind::text, &M::fio),
        kept("FullDescription", Kind::text, &M::fullDescription),
        kept("SubGroup", Kind::text, &M::subGroup),
        checked<M>("PersonId", Kind::integer),
        kept("Room", Kind::text, &M::room),
        kept("TimeBegin", Kind::span, &M::timeBegin),
        kept("TimeEnd", Kind::span, &M::timeEnd),
        kept("TypeWorkName", Kind::text, &M::typeWorkName),
        checked<M>("WeekNumber", Kind::integer),
        checked<M>("WeekTypeName", Kind::text),
        checked<M>("HtmlColorCode", Kind::text),
        checked<M>("Url", Kind::text),
    });
}

TEST(CalendarModelKeys, ApiCalendarView)
{
    using M = ApiCalendarView;
    expectKeysRead<M>({kept("Date", Kind::date, &M::date)});
}

TEST(CalendarModelKeys, ApiCalendarEventExists)
{
    using M = ApiCalendarEventExists;
    expectKeysRead<M>({
        checked<M>("Date", Kind::date),
        checked<M>("EventExists", Kind::flag),
        checked<M>("WeekNumber", Kind::integer),
        kept("WeekTypeName", Kind::text, &M::weekTypeName),
    });
}

TEST(CalendarViewReader, EventsAreAListOfObjectsOrNothing)
{
    // A missing or non-list Events means no events, but an item that isn't an object fails the
    // whole view. TimeBegin 830 causes no failure, as a span of the wrong kind reads as nothing;
    // the text WeekNumber beside it does.
    const struct {
        const char *json;
        int events;        // -1: the reader fails
        const char *path;  // of the failure
    } cases[] = {
        {R"({"Events":[{"Room":"305"},{}]})", 2, ""},
        {R"({"events":[{}]})", 1, ""},
        {R"({"Events":null,"events":[{},{},{}]})", 3, ""},
        {R"({"Events":[]})", 0, ""},
        {R"({"Events":{"Room":"305"}})", 0, ""},
        {R"({"Events":"нет"})", 0, ""},
        {R"({})", 0, ""},
        {R"({"Events":[{},7]})", -1, "Events[1]"},
        {R"({"Events":[{"Room":305}]})", -1, "Events[0].Room"},
        {R"({"Events":[{"TimeBegin":830,"WeekNumber":"7"}]})", -1, "Events[0].WeekNumber"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = ApiCalendarView::fromJson(parsedJson(c.json));
        if (c.events < 0) {
            ASSERT_TRUE(read.isError());
            EXPECT_EQ(read.error().path, QString::fromUtf8(c.path));
        } else {
            ASSERT_TRUE(read.isOk()) << read.error().toString().toStdString();
            EXPECT_EQ(int(read.value().events.size()), c.events);
        }
    }
    // One bad view fails the whole list, although the first is fine, and its index goes in front
    // of the inner path.
    const auto list = ApiCalendarView::listFromJson(parsedJson(R"([{"Events":[]},{"Events":[{"Fio":1}]}])"));
    ASSERT_TRUE(list.isError());
    EXPECT_EQ(list.error().message(), QStringLiteral("[1].Events[0].Fio: expected string, got integer"));
}

TEST(CalendarEventTexts, DerivedFromTheReadFields)
{
    const struct {
        const char *json;
        const char *teacherName;
        // Blank parts are left out and the rest joined with a comma, but a part that is used keeps
        // its own spaces, so the padded 305 still has a space before the comma.
        const char *roomDisplay;
        // Joined as the room is, but each part is trimmed first.
        const char *typeDisplay;
        // Description wins; FullDescription steps in when it is missing or blank.
        const char *subject;
        // The start comes from TimeBegin, or from the clock of Date when TimeBegin is missing or
        // unreadable: 1725261000000 ms is 07:10 UTC, and +0300 makes it 10:10. A start or an end
        // alone is shown without the dash.
        const char *timeDisplay;
    } cases[] = {
        {R"({"Fio":" Морозов Дмитрий Алексеевич ","Room":" 305 ","Building":"Корпус 3","TypeWorkName":" Лекция ",
             "SubGroup":" 1 подгруппа ","Description":" Операционные системы ","TimeBegin":"08:30:00","TimeEnd":"10:00:00"})",
         "Морозов Дмитрий Алексеевич", " 305 , Корпус 3", "Лекция, 1 подгруппа", "Операционные системы", "08:30 - 10:00"},
        {R"({"Fio":"   ","Room":"","Building":"  ","TypeWorkName":" ","SubGroup":"2 подгруппа",
             "Description":"  ","FullDescription":" Базы данных (Лекция) "})",
         nullptr, nullptr, "2 подгруппа", "Базы данных (Лекция)", nullptr},
        {R"({"Building":"Спортивный комплекс","TypeWorkName":"Практическое занятие","SubGroup":"","FullDescription":"Физкультура"})",
         nullptr, "Спортивный комплекс", "Практическое занятие", "Физкультура", nullptr},
        {R"({"Date":"2024-09-02T10:10:00","TimeEnd":"11:40"})", nullptr, nullptr, nullptr, nullptr, "10:10 - 11:40"},
        {R"({"Date":"/Date(1725261000000+0300)/","TimeBegin":"не указано"})", nullptr, nullptr, nullptr, nullptr, "10:10"},
        {R"({"Date":"2024-09-02T10:10:00","TimeBegin":"08:30"})", nullptr, nullptr, nullptr, nullptr, "08:30"},
        {R"({"TimeEnd":"11:40"})", nullptr, nullptr, nullptr, nullptr, "11:40"},
        {R"({"TimeBegin":{"Hours":8,"Minutes":30},"TimeEnd":{"TotalMinutes":600}})", nullptr, nullptr, nullptr, nullptr,
         "08:30 - 10:00"},
        {R"({"Description":"","FullDescription":"  "})", nullptr, nullptr, nullptr, nullptr, nullptr},
        {R"({})", nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // nullptr in the table becomes an empty optional, so an absent text and an empty string don't
    // pass for each other.
    const auto text = [](const char *value) {
        return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = ApiCalendarEvent::fromJson(parsedJson(c.json));
        ASSERT_TRUE(read.isOk());
        const ApiCalendarEvent &event = read.value();
        EXPECT_EQ(event.teacherName(), text(c.teacherName));
        EXPECT_EQ(event.roomDisplay(), text(c.roomDisplay));
        EXPECT_EQ(event.typeDisplay(), text(c.typeDisplay));
        EXPECT_EQ(event.subject(), text(c.subject));
        EXPECT_EQ(event.timeDisplay(), text(c.timeDisplay));
    }
}

} // namespace
} // namespace kelmor
