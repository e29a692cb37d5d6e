// Calendar events: the request, the reader, the kept copy and its tolerant fallback, and
// the strict read, against the fake Moodle site.

#include "moodle_fixture.h"

#include "features/elearning/calendar/calendar_api.h"
#include "support/printers.h"

#include <QFileInfo>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;

namespace {

// Checks what the calendar client sends, what it makes of a reply, what it writes to the store and
// when it serves the stored copy instead. The fixture signs in and fetches a web-service token,
// then a test arranges the fake site or the store, runs getCalendarEvents and compares the result
// with the recorded call or with the entry kept under calendar_events. The event reader is also
// tested alone, through CalendarEvent::fromJson, with neither fixture nor network. The kept copy
// is shared state: the order of writes, removals and reads inside a test decides what a fallback
// can find.
const std::string kCalendar = "core_calendar_get_action_events_by_timesort";
// A 503 with an HTML body ends as a server failure, one of the kinds that permit the kept copy.
const MoodleFake::Reply kUnavailable{503, "text/html", "<h1>Service Unavailable</h1>"};

class MoodleCalendarTest : public kelmor::testing::MoodleFixture {
protected:
    // The base SetUp comes first because signIn and client belong to that fixture. A failed
    // assertion here is fatal, and GoogleTest then skips the test body.
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
        ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    }

    // Reduces events to their timesort values in list order, so one comparison checks both which
    // events came back and how they are ordered.
    static QList<qint64> sortTimes(const QList<CalendarEvent> &events)
    {
        QList<qint64> times;
        for (const CalendarEvent &event : events)
            times << event.timesort;
        return times;
    }
};

} // namespace

TEST_F(MoodleCalendarTest, TheRangeIsSentOnlyWhereItIsClosed)
{
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        qint64 from;
        qint64 to;
        Fields sent;
    };
    // A bound counts as closed when it is above zero: 0 and -5 alike leave timesortfrom or
    // timesortto out, while limitnum 50 goes with each row.
    const std::vector<Case> cases = {
        {0, 0, {{"limitnum", "50"}}},
        {1730000000, 0, {{"limitnum", "50"}, {"timesortfrom", "1730000000"}}},
        {0, 1732000000, {{"limitnum", "50"}, {"timesortto", "1732000000"}}},
        {1730000000, 1732000000, {{"limitnum", "50"}, {"timesortfrom", "1730000000"}, {"timesortto", "1732000000"}}},
        {-5, -5, {{"limitnum", "50"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        ASSERT_TRUE(runTask(client().roomApi<CalendarApi>().getCalendarEvents(c.from, c.to)).isOk());
        const Fields fields = moodle->calls().back().fields.list;
        // The comparison starts at index 3, behind the common fields, and is by position, so the
        // order of the sent fields matters too.
        EXPECT_EQ(Fields(fields.begin() + 3, fields.end()), c.sent) << "after wstoken, wsfunction and the format";
    }
}

// The asked range spans 900000 seconds, a little over ten days. The first event, at 1730321940,
// lies 321940 seconds after the start and so inside it; two of the four demo events remain.
TEST_F(MoodleCalendarTest, EventsAreReadInReplyOrderAndKeptAsReceived)
{
    // The demo events lie in the days after the asked start: the first two within it.
    const auto events = runTask(client().roomApi<CalendarApi>().getCalendarEvents(1730000000, 1730900000));
    ASSERT_TRUE(events.isOk()) << events.error().toString();
    ASSERT_EQ(events.value().size(), 2);
    const CalendarEvent &lab = events.value().at(0);
    EXPECT_EQ(lab.name, QStringLiteral("Лабораторная работа 1: срок сдачи"));
    EXPECT_EQ(lab.courseId, 2102);
    EXPECT_EQ(lab.timesort, 1730321940);
    EXPECT_EQ(lab.timestart, 1730321940);
    EXPECT_EQ(lab.modulename, QStringLiteral("assign"));
    EXPECT_EQ(lab.instance, 6601);
    EXPECT_EQ(lab.url, QString::fromStdString(moodleService.baseUrl()) + QStringLiteral("/mod/assign/view.php?id=53013"));
    EXPECT_EQ(events.value().at(1).courseId, 2103);

    // Reads the entry back as raw JSON, past the event reader. It holds the two events of this
    // range, so a fallback after this read could offer no more than these.
    const std::optional<Json> kept = storedData(QStringLiteral("calendar_events"));
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->at("events").size(), 2u);
    EXPECT_TRUE(kept->at("events")[0].contains("formattedtime")) << "the events as the site sent them";
}

// A wrong type in a member such as description or icon.iconurl fails the whole event, and the
// error names the path to it. A missing or null course reads as courseId 0. The member instance is
// lenient: "6601" and 6601.0 both become an empty optional without an error, whereas an id of "1"
// fails.
TEST(CalendarEventTest, TheReaderChecksWhatItDoesNotKeep)
{
    struct Case {
        const char *json;
        const char *failure; // nullptr: read
        // Rows that expect a failure leave this and instance at their defaults, since the loop
        // moves on before comparing them.
        qint64 courseId = 0;
        std::optional<qint64> instance;
    };
    const std::vector<Case> cases = {
        {R"({"id":1,"name":"x"})", nullptr, 0, std::nullopt},
        {R"({"course":null,"instance":null})", nullptr, 0, std::nullopt},
        {R"({"course":{"id":2102},"instance":6601})", nullptr, 2102, 6601},
        {R"({"instance":"6601"})", nullptr, 0, std::nullopt},
        {R"({"instance":6601.0})", nullptr, 0, std::nullopt},
        {R"({"id":"1"})", "TypeError: id: expected integer, got string"},
        {R"({"description":5})", "TypeError: description: expected string, got integer"},
        {R"({"formattedtime":false})", "TypeError: formattedtime: expected string, got bool"},
        {R"({"icon":{"iconurl":1}})", "TypeError: icon.iconurl: expected string, got integer"},
        {R"({"course":{"id":"2102"}})", "TypeError: course.id: expected integer, got string"},
        {R"({"course":2102})", "TypeError: course: expected object, got integer"},
        {R"({"timesort":"1730408400"})", "TypeError: timesort: expected integer, got string"},
        {R"({"modulename":1})", "TypeError: modulename: expected string, got integer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const ModelResult<CalendarEvent> read = CalendarEvent::fromJson(Json::parse(c.json));
        if (c.failure) {
            ASSERT_TRUE(read.isError());
            EXPECT_EQ(read.error().toString(), QString::fromUtf8(c.failure));
            continue;
        }
        ASSERT_TRUE(read.isOk()) << read.error().toString();
        EXPECT_EQ(read.value().courseId, c.courseId);
        EXPECT_EQ(read.value().instance, c.instance);
    }
}

TEST_F(MoodleCalendarTest, AfterANetworkFailureTheKeptEventsInTheRangeAreServed)
{
    // The string among the events is passed over by the fallback: the widest range serves the
    // other four and reports no error.
    const Json kept = Json::parse(R"({"events":[
        {"id":1,"name":"a","timesort":0},
        {"id":2,"name":"b","timesort":100},
        "not an event",
        {"id":3,"name":"c","timesort":200},
        {"id":4,"name":"d","timesort":300}]})");
    ASSERT_TRUE(runTask(store->write(QStringLiteral("calendar_events"), kept, scope->requireSnapshot())));

    struct Case {
        qint64 from;
        qint64 to;
        QList<qint64> served;
    };
    // The site is not there to apply the range, so the fallback filters by timesort itself. The
    // upper bound is inclusive, as 0..200 still serves 200. With 0..0 the event at 0 is served,
    // while a start of 1 drops it. A range past the last event gives an empty list and still
    // counts as success.
    const std::vector<Case> cases = {
        {150, 250, {200}},
        {150, 0, {200, 300}},
        {0, 0, {0, 100, 200, 300}},
        {1, 0, {100, 200, 300}},
        {0, 200, {0, 100, 200}},
        {400, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1..%2").arg(c.from).arg(c.to).toStdString());
        moodle->planReply(kCalendar, kUnavailable);
        const auto events = runTask(client().roomApi<CalendarApi>().getCalendarEvents(c.from, c.to));
        ASSERT_TRUE(events.isOk()) << events.error().toString();
        EXPECT_EQ(sortTimes(events.value()), c.served);
    }

    // Only timeout, network and server failures fall back, and never in the strict read.
    moodle->planReply(kCalendar, kUnavailable);
    // The third argument switches the fallback off. The kept events are still in the store, so the
    // error shows that they were not used.
    const auto strict = runTask(client().roomApi<CalendarApi>().getCalendarEvents(0, 0, false));
    ASSERT_TRUE(strict.isError());
    EXPECT_EQ(strict.error().toString(), QStringLiteral("ApiFailure(server): Сервер временно недоступен."));
    // This refusal arrives with status 200 and is recognised by its body. It counts as forbidden,
    // so even a tolerant read returns it although a kept copy could answer.
    moodle->planReply(kCalendar, MoodleFake::Reply{200, "application/json",
                                                   R"({"exception":"moodle_exception","errorcode":"nopermissions","message":"Нет прав"})"});
    const auto refused = runTask(client().roomApi<CalendarApi>().getCalendarEvents(0, 0));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().toString(), QStringLiteral("ApiFailure(forbidden): Нет прав"));

    // A kept event of the wrong shape fails the fallback with its type error.
    ASSERT_TRUE(runTask(store->write(QStringLiteral("calendar_events"),
                                     Json::parse(R"({"events":[{"timesort":"100"}]})"), scope->requireSnapshot())));
    moodle->planReply(kCalendar, kUnavailable);
    // Unlike the stray string above, an object with a mistyped member is not skipped. The index in
    // the error is its position in the kept list.
    const auto damaged = runTask(client().roomApi<CalendarApi>().getCalendarEvents(0, 0));
    ASSERT_TRUE(damaged.isError());
    EXPECT_EQ(damaged.error().toString(), QStringLiteral("TypeError: events[0].timesort: expected integer, got string"));

    // Without a kept copy the failure stands.
    QFile::remove(metadataPath(QStringLiteral("calendar_events")));
    moodle->planReply(kCalendar, kUnavailable);
    const auto nothing = runTask(client().roomApi<CalendarApi>().getCalendarEvents(0, 0));
    ASSERT_TRUE(nothing.isError());
    // The kind is still server: the absent copy does not replace the original failure with an
    // error of its own.
    EXPECT_EQ(nothing.error().kind(), ApiFailureKind::server);
}

TEST_F(MoodleCalendarTest, AStrictReadRefusesWarningsWhereATolerantOneKeepsTheEvents)
{
    moodle->setWarnings(kCalendar, MoodleFake::Json::array({{{"item", "event"}, {"warningcode", "1"}, {"message", "x"}}}));
    // The strict read has to go first. The tolerant one writes calendar_events, after which the
    // check for an absent file could no longer hold.
    const auto strict = runTask(client().roomApi<CalendarApi>().getCalendarEvents(0, 0, false));
    ASSERT_TRUE(strict.isError());
    EXPECT_EQ(strict.error().toString(), QStringLiteral("ApiFailure(contract): Неполный ответ календаря ЭОС."));
    EXPECT_FALSE(QFileInfo::exists(metadataPath(QStringLiteral("calendar_events"))));

    const auto tolerant = runTask(client().roomApi<CalendarApi>().getCalendarEvents(0, 0));
    ASSERT_TRUE(tolerant.isOk()) << tolerant.error().toString();
    EXPECT_EQ(tolerant.value().size(), 4);
    ASSERT_TRUE(storedData(QStringLiteral("calendar_events")).has_value());
    EXPECT_EQ(storedData(QStringLiteral("calendar_events"))->at("events").size(), 4u);
}

// The copy is written once events is found to be a list, and before its entries are read. A
// missing list or an object in its place therefore leaves no file, while a list holding {"id":"1"}
// or 1 is kept and then refused.
TEST_F(MoodleCalendarTest, RepliesOfTheWrongShapeFailAfterTheyAreKept)
{
    struct Case {
        const char *name;
        const char *reply;
        QString failure;
        bool kept;
    };
    // In a live reply a broken event gives the general contract failure, not the TypeError of a
    // damaged kept copy, and an entry that is no object fails here though the fallback skips it.
    const std::vector<Case> cases = {
        {"no events", R"({"firstid":null})", QStringLiteral("ApiFailure(contract): Moodle не вернул события календаря."), false},
        {"events that are no list", R"({"events":{}})", QStringLiteral("ApiFailure(contract): Moodle не вернул события календаря."), false},
        {"an event of the wrong shape", R"({"events":[{"id":"1"}]})",
         QStringLiteral("ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту."), true},
        {"an event that is no object", R"({"events":[1]})",
         QStringLiteral("ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту."), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left, so a file from that row cannot satisfy or spoil the
        // check below.
        QFile::remove(metadataPath(QStringLiteral("calendar_events")));
        // Contract failures are outside the fallback, so both modes must give the same error.
        for (const bool allowCached : {true, false}) {
            moodle->planReply(kCalendar, MoodleFake::Reply{200, "application/json", c.reply});
            const auto events = runTask(client().roomApi<CalendarApi>().getCalendarEvents(0, 0, allowCached));
            ASSERT_TRUE(events.isError());
            EXPECT_EQ(events.error().toString(), c.failure);
            EXPECT_EQ(QFileInfo::exists(metadataPath(QStringLiteral("calendar_events"))), c.kept);
        }
    }
}
