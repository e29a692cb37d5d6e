// The week timetable from the fake university API into a real store, over loopback HTTP.

#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/server_reachability.h"
#include "core/network/trusted_uri_policy.h"
#include "features/timetable/next_class_notification_service.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "features/timetable/timetable_repository.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"

#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"
#include "support/demo_student.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <stdexcept>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::runTask;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kStudent;
// Groups: student id, start, end and an optional category, whose matched flag tells the two kinds
// of request apart. The id must be digits, so the GetEventExists path of the week colour does not
// match here.
const QString kCalendarRoute = uR"(/api/Calendar/(\d+)/([^/]+)/([^/]+)(?:/([^/]+))?)"_s;

// Stands in for the reminder service and notes the student of each call, so tests can tell whether
// the repository asked for a new plan. The base gets empty dependencies, so the override must not
// lean on it.
class RecordingReminders final : public NextClassNotificationService {
public:
    RecordingReminders()
        : NextClassNotificationService({})
    {
    }
    QList<qint64> replanned;
    bool fail = false;
    QCoro::Task<> timetableChanged(OwnerId studentId) override
    {
        // Noted before the throw, so a failing call is in the list too.
        replanned << studentId.value();
        if (fail)
            throw std::runtime_error("reminders are broken");
        // This makes the method a coroutine: the exception above is carried by the task and
        // reaches the caller when it awaits, not at the call itself.
        co_return;
    }
};

// One calendar event as the API writes it; empty texts are left out.
std::string event(const std::string &date, const std::string &subject, const std::string &type = "Лекция",
                  const std::string &extra = "")
{
    // The texts are pasted in unescaped, so they must not hold quotes or backslashes, and extra
    // must start with its own comma. An extra that repeats "Category" relies on the parser keeping
    // the later of two equal keys: that is how a "timetable" event becomes an "event" one.
    std::string e = R"({"Category":"timetable")";
    if (!date.empty())
        e += R"(,"Date":")" + date + '"';
    if (!subject.empty())
        e += R"(,"Description":")" + subject + '"';
    if (!type.empty())
        e += R"(,"TypeWorkName":")" + type + '"';
    return e + extra + '}';
}

std::string view(const std::string &date, const std::vector<std::string> &events)
{
    // The date is given without a time, which is added here, unlike event(), whose date is written
    // as it comes.
    std::string v = R"({"Date":")" + date + R"(T00:00:00","Events":[)";
    for (std::size_t i = 0; i < events.size(); ++i)
        v += (i ? "," : "") + events[i];
    return v + "]}";
}

std::string answer(const std::vector<std::string> &views)
{
    // The body of a calendar answer is a list of day views; an empty vector gives "[]", the same
    // text the tests pass for a week without events.
    std::string a = "[";
    for (std::size_t i = 0; i < views.size(); ++i)
        a += (i ? "," : "") + views[i];
    return a + ']';
}

// "08:30 - 10:00|Базы данных|Лекция|301, Корпус 3|Кузнецова Ольга Петровна" per lesson.
QStringList describe(const TimetableDay &day)
{
    // An unset field is written as "-", so it stays distinct from an empty text in the expected
    // strings. rawRoom and rawBuilding are left out and need checks of their own.
    QStringList out;
    for (const TimetableLesson &l : day.lessons)
        out << QStringList{l.time.value_or(u"-"_s), l.subject.value_or(u"-"_s), l.type.value_or(u"-"_s),
                           l.room.value_or(u"-"_s), l.teacherName.value_or(u"-"_s)}
                   .join(u'|');
    return out;
}

// Runs the real client, session scope, store and repository against a fake service; just the
// clock, the secure store and the reminders are replaced. The objects are shared with the
// repository, so a test can move the clock, change the session or read the store while the
// repository is using them.
class TimetableRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake puts its routes in place before the service starts; the handle is kept because
        // serve() needs its authorize().
        fake = ArdentaFake::install(service);
        ASSERT_TRUE(service.start());
        ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
        // The base address is read after start(), and must be set before the trust policy and the
        // client take their copies of the endpoints, so that both work with the loopback address.
        endpoints.ardenta = QUrl(QString::fromStdString(service.baseUrl()));
        // A Wednesday at noon. The cache window and the "near today" rule are counted from this
        // moment, so the expected dates below depend on it.
        scheduler->setNow(DateTime::local(2024, 10, 16, 12, 0));
        ArdentaApiClient::Dependencies deps;
        // One scheduler serves the HTTP client, the reachability, the API client and the
        // repository, so they share a single clock.
        deps.http = std::make_shared<HttpClient>(scheduler);
        deps.secureStore = std::make_shared<InMemorySecureStore>();
        deps.trustPolicy = std::make_shared<TrustedUriPolicy>(endpoints);
        deps.reachability = std::make_shared<ServerReachability>(scheduler);
        deps.scheduler = scheduler;
        deps.endpoints = endpoints;
        client = std::make_shared<ArdentaApiClient>(deps);
        // The client signs in through the fake's own routes, because the calendar route checks the
        // session with authorize().
        auto signedIn = runTask(client->loginAndLoadProfile(u"sokolova.av"_s, u"kelmor-demo"_s, false));
        ASSERT_TRUE(signedIn.isOk()) << signedIn.error().toString();
        // The repository takes the owner of its days from this scope; signing in the client above
        // does not activate it.
        scope->activate(kStudent);

        auto opened = storage::ObjectStore::open(dir.path(), u"timetable"_s, appCollectionSchemas());
        ASSERT_TRUE(opened) << opened.error().toString();
        store = opened.value();
        repository = std::make_unique<TimetableRepository>(
            TimetableRepository::Dependencies{client, store, scope, reminders, scheduler});
        // The sign-in requests are dropped, so a test counts just what it caused itself.
        service.clearRequests();
    }

    // Runs before the fixture's members are destroyed, so the store is closed by the time its
    // temporary directory goes.
    void TearDown() override { store->close(); }

    // Answers the calendar with `categorised` for "/timetable" and `all` without one.
    void serve(std::string categorised, std::string all)
    {
        // Tests call this again in a loop and rely on the latest registration answering. Both
        // bodies are captured by value, since the handler outlives this call.
        service.route("GET", kCalendarRoute.toStdString(),
                      [this, categorised, all](const httplib::Request &req, httplib::Response &res) {
                          // authorize() fills in the response itself when it refuses, so there is
                          // no else branch.
                          if (fake->authorize(req, &res))
                              sandbox::replyJson(res, 200, req.matches[4].matched ? categorised : all);
                      });
    }

    void serveStatus(int status, std::string body)
    {
        // Answers with or without a category and does not ask authorize(), so the status under
        // test comes back whatever the session is.
        service.route("GET", kCalendarRoute.toStdString(),
                      [status, body](const httplib::Request &, httplib::Response &res) {
                          sandbox::replyJson(res, status, body);
                      });
    }

    std::vector<std::string> calendarPaths() const
    {
        // rfind with position 0 is a prefix test. It filters out sign-in requests, but
        // GetEventExists shares the prefix and would be listed too.
        std::vector<std::string> paths;
        for (const auto &r : service.requests())
            if (r.path.rfind("/api/Calendar/", 0) == 0)
                paths.push_back(r.path);
        return paths;
    }

    // Runs the event loop until the coroutine has finished; the session test calls the repository
    // directly instead, because it has to act while the request is pending.
    TimetableWeekResult fetchWeek(DateTime date) { return runTask(repository->fetchAndSaveWeek(date)); }

    QList<TimetableDay> storedDays(qint64 owner = kStudent)
    {
        // Reads one owner's days in id order, not in date order, so a comparison with a returned
        // week also checks that Monday was stored first.
        return store->collection<TimetableDay>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).sortBy(u"id"_s).findAll().value();
    }
    QStringList storedKeys(qint64 owner = kStudent)
    {
        QStringList keys;
        for (const TimetableDay &day : storedDays(owner))
            keys << day.dateStr.value();
        // Sorted as text, not as dates: "14.10" comes before "14.10.2024", and "15.12.2024" before
        // "16.10.2024". The expected lists below follow that order.
        keys.sort();
        return keys;
    }

    void storeDay(qint64 owner, const QString &key, const QString &subject = u"Старая пара"_s)
    {
        // Writes past the repository, so a test can plant keys the repository would not make
        // itself, such as "xx.10.2024". The weekday is the same whatever the key.
        TimetableDay day;
        day.ownerStudentId = kelmor::testing::ownerOf(owner);
        day.dateStr = key;
        day.weekday = u"вторник"_s;
        TimetableLesson lesson;
        lesson.subject = subject;
        day.lessons = {lesson};
        ASSERT_TRUE(store->writeTxn([&]() { return store->collection<TimetableDay>().put(day); }));
    }

    // Declared first, so Moscow time is in force while the other members are built and until they
    // are gone; DateTime::local depends on it.
    const test::ScopedTimeZone zone{"Europe/Moscow"};
    FakeService service{"ardenta", "127.0.0.2"};
    std::shared_ptr<ArdentaFake> fake;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    std::shared_ptr<ArdentaApiClient> client;
    std::shared_ptr<SessionScope> scope = std::make_shared<SessionScope>();
    std::shared_ptr<RecordingReminders> reminders = std::make_shared<RecordingReminders>();
    kelmor::testing::TempAppDir dir;
    std::shared_ptr<storage::ObjectStore> store;
    // Declared last and so destroyed first, while the store, scope and client it was built on
    // still exist.
    std::unique_ptr<TimetableRepository> repository;
};

TEST_F(TimetableRepositoryTest, TheDemoWeekBecomesSevenStoredDays)
{
    // 16 October is a Wednesday, so the week runs from Monday 14 to Sunday 20 October; the request
    // adds one day on either side.
    const TimetableWeekResult week = fetchWeek(DateTime::local(2024, 10, 16, 12, 0));
    ASSERT_TRUE(week.isOk()) << week.error().toString();

    // One request for the nine days around the week; the Monday has lessons.
    EXPECT_EQ(calendarPaths(),
              std::vector<std::string>{"/api/Calendar/48213/2024-10-13T00:00:00.000Z/2024-10-21T23:59:59.999Z/timetable"});
    const QList<TimetableDay> &days = week.value();
    // Stops the test on a wrong size, because days[0] is read further down.
    ASSERT_EQ(days.size(), 7);
    QStringList keys, weekdays;
    QList<qsizetype> counts;
    for (const TimetableDay &day : days) {
        keys << day.dateStr.value();
        weekdays << day.weekday.value();
        counts << day.lessons.size();
        EXPECT_EQ(day.ownerStudentId, kelmor::testing::ownerOf(kStudent));
    }
    EXPECT_EQ(keys, (QStringList{u"14.10.2024"_s, u"15.10.2024"_s, u"16.10.2024"_s, u"17.10.2024"_s, u"18.10.2024"_s,
                                 u"19.10.2024"_s, u"20.10.2024"_s}));
    EXPECT_EQ(weekdays, TimetableRepository::weekdayNames());
    // The empty Sunday is a day of its own, in the result as well as in the store.
    EXPECT_EQ(counts, (QList<qsizetype>{4, 3, 3, 4, 3, 1, 0}));
    // The room text joins room and building, and the type text joins kind and subgroup. The two
    // lessons at 11:50 differ in subgroup and teacher, so neither is taken for a duplicate of the
    // other.
    EXPECT_EQ(describe(days[0]),
              (QStringList{u"08:30 - 10:00|Операционные системы|Лекция|305, Корпус 3|Морозов Дмитрий Алексеевич"_s,
                           u"10:10 - 11:40|Базы данных|Лекция|301, Корпус 3|Кузнецова Ольга Петровна"_s,
                           u"11:50 - 13:20|Операционные системы|Лабораторная работа, 1 подгруппа|Лаб. 214, Корпус 3|"
                           u"Морозов Дмитрий Алексеевич"_s,
                           u"11:50 - 13:20|Базы данных|Лабораторная работа, 2 подгруппа|Лаб. 216, Корпус 3|"
                           u"Громов Артём Игоревич"_s}));
    EXPECT_EQ(days[0].lessons[0].rawRoom, u"305"_s);
    EXPECT_EQ(days[0].lessons[0].rawBuilding, u"Корпус 3"_s);

    // What the caller got is what the store holds (the raw room and building stay in memory).
    QList<TimetableDay> stored = storedDays();
    // A copy, since the returned week is const and the fields that are not stored have to be
    // emptied before comparing.
    QList<TimetableDay> returned = days;
    for (TimetableDay &day : returned)
        for (TimetableLesson &lesson : day.lessons)
            lesson.rawRoom = lesson.rawBuilding = std::nullopt;
    EXPECT_EQ(stored, returned);
    // The week holds today: the reminders plan again.
    EXPECT_EQ(reminders->replanned, QList<qint64>{kStudent});
}

TEST_F(TimetableRepositoryTest, CalendarAnswersBecomeLessonsOfTheirDays)
{
    // Starts with a comma because event() appends it after the fields it writes.
    const std::string room = R"(,"Room":"305","Building":"Корпус 3","Fio":"Морозов Д. А.")";
    struct Case {
        const char *name;
        std::string answer;
        // Lessons per day, Monday first.
        QList<QStringList> expected;
    };
    const QStringList none;
    // "Своя дата" is listed under the 15th but dated the 16th, and lands on the 16th: an event's
    // own date beats that of its view. Duplicates are sought within one day, so the same lesson
    // stays on the 14th and the 15th, and a trailing blank in the building does not make a new
    // one. A null category passes as timetable, while an event with nothing but a category is
    // dropped. Without an end time the text is just the start, "08:30".
    const Case cases[] = {
        {"the days around the week are dropped; an event without a date takes its day's",
         answer({view("2024-10-13", {event("2024-10-13T10:10:00", "Воскресенье")}),
                 view("2024-10-14", {event("2024-10-14T08:30:00", "Понедельник")}),
                 view("2024-10-15", {event("", "Без даты", "Практика", R"(,"TimeBegin":"10:10:00","TimeEnd":"11:40:00")"),
                                     event("2024-10-16T09:00:00", "Своя дата")}),
                 view("2024-10-21", {event("2024-10-21T08:30:00", "Понедельник после")})}),
         {{u"08:30|Понедельник|Лекция|-|-"_s},
          {u"10:10 - 11:40|Без даты|Практика|-|-"_s},
          {u"09:00|Своя дата|Лекция|-|-"_s}, none, none, none, none}},
        {"equal lessons of one day are one; blanks do not count, letter case does",
         answer({view("2024-10-14",
                       {event("2024-10-14T08:30:00", "Сети", "Лекция", room),
                        event("2024-10-14T08:30:00", "Сети", "Лекция",
                              R"(,"Room":"305","Building":"Корпус 3 ","Fio":" Морозов Д. А. ")"),
                        event("2024-10-14T08:30:00", "сети", "Лекция", room)}),
                 view("2024-10-15", {event("2024-10-15T08:30:00", "Сети", "Лекция", room)})}),
         {{u"08:30|Сети|Лекция|305, Корпус 3|Морозов Д. А."_s, u"08:30|сети|Лекция|305, Корпус 3|Морозов Д. А."_s},
          {u"08:30|Сети|Лекция|305, Корпус 3|Морозов Д. А."_s}, none, none, none, none, none}},
        {"lessons sort by start; lessons without a time come last in their order",
         answer({view("2024-10-14",
                       {event("", "Без времени Б"), event("2024-10-14T10:00:00", "Вторая", "Лекция", R"(,"TimeEnd":"11:30:00")"),
                        event("", "Без времени А"), event("2024-10-14T08:30:00", "Первая", "Лекция", R"(,"TimeEnd":"10:00:00")")})}),
         {{u"08:30 - 10:00|Первая|Лекция|-|-"_s, u"10:00 - 11:30|Вторая|Лекция|-|-"_s, u"-|Без времени Б|Лекция|-|-"_s,
           u"-|Без времени А|Лекция|-|-"_s},
          none, none, none, none, none, none}},
        {"only timetable events with something to show are lessons",
         answer({view("2024-10-14",
                       {event("2024-10-14T08:30:00", "Расписание", "Лекция", R"(,"Category":"Расписание занятий")"),
                        event("2024-10-14T09:30:00", "Без категории", "Лекция", R"(,"Category":null)"),
                        event("2024-10-14T10:30:00", "Кураторский час", "", R"(,"Category":"event")"),
                        R"({"Category":"timetable"})"})}),
         {{u"08:30|Расписание|Лекция|-|-"_s, u"09:30|Без категории|Лекция|-|-"_s}, none, none, none, none, none, none}},
        {"a week without lessons is still seven days", "[]", {none, none, none, none, none, none, none}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer without the category is empty. It matters for the last case alone, since the
        // others have a Monday lesson and need no second request.
        serve(c.answer, "[]");
        const TimetableWeekResult week = fetchWeek(DateTime::local(2024, 10, 14, 9, 0));
        ASSERT_TRUE(week.isOk()) << week.error().toString();
        QList<QStringList> lessons;
        for (const TimetableDay &day : week.value())
            lessons << describe(day);
        EXPECT_EQ(lessons, c.expected);
        // Still seven after each case: the same dates are replaced rather than added again.
        EXPECT_EQ(storedDays().size(), 7);
    }
}

TEST_F(TimetableRepositoryTest, AnAnswerWithoutMondayLessonsIsAskedForAgainWithoutTheCategory)
{
    // The subject names the answer it comes from, "Категория" or "Без категории", so the kept
    // subjects show which request won.
    const std::string tuesday = view("2024-10-15", {event("2024-10-15T08:30:00", "Категория")});
    const std::string mondayEvent =
        view("2024-10-14", {event("2024-10-14T08:30:00", "Кураторский час", "", R"(,"Category":"event")")});
    const std::string other = view("2024-10-15", {event("2024-10-15T08:30:00", "Без категории")});
    const std::string monday = view("2024-10-14", {event("2024-10-14T08:30:00", "Без категории")});
    struct Case {
        const char *name;
        std::string categorised;
        std::string all;
        std::size_t requests;
        QStringList subjects; // of the kept answer
    };
    // The second answer wins if it has strictly more lessons: 1 against 1 keeps the first, 2
    // against 1 replaces it, 1 against 0 replaces it. An event that is not a lesson does not
    // count, so the Monday with just a "Кураторский час" still leads to a second request. In the
    // first case the other answer has two lessons, but it is not asked for.
    const Case cases[] = {
        {"a Monday lesson: one request", answer({view("2024-10-14", {event("2024-10-14T08:30:00", "Категория")})}),
         answer({other, monday}), 1, {u"Категория"_s}},
        {"no Monday lesson, the same count without the category: kept", answer({tuesday}), answer({other}), 2,
         {u"Категория"_s}},
        {"no Monday lesson, more without the category: replaced", answer({tuesday}), answer({monday, other}), 2,
         {u"Без категории"_s, u"Без категории"_s}},
        {"only a non-lesson on the Monday", answer({mondayEvent, tuesday}), answer({other}), 2, {u"Категория"_s}},
        {"nothing at all", "[]", answer({other}), 2, {u"Без категории"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests are counted per case, so those of the case before must go.
        service.clearRequests();
        serve(c.categorised, c.all);
        const TimetableWeekResult week = fetchWeek(DateTime::local(2024, 10, 14, 9, 0));
        ASSERT_TRUE(week.isOk()) << week.error().toString();
        const auto paths = calendarPaths();
        // Must hold before front() and back() are used.
        ASSERT_EQ(paths.size(), c.requests);
        EXPECT_TRUE(paths.front().ends_with("/timetable"));
        // The second request covers the same nine days and merely drops the category from the
        // path.
        if (c.requests == 2) {
            EXPECT_EQ(paths.back(), "/api/Calendar/48213/2024-10-13T00:00:00.000Z/2024-10-21T23:59:59.999Z");
        }
        QStringList subjects;
        for (const TimetableDay &day : week.value())
            for (const TimetableLesson &lesson : day.lessons)
                subjects << lesson.subject.value_or(QString());
        EXPECT_EQ(subjects, c.subjects);
    }

    // A failure of the second request fails the whole week.
    service.route("GET", kCalendarRoute.toStdString(), [this](const httplib::Request &req, httplib::Response &res) {
        // An empty first answer has no Monday lesson, which forces the second request into the
        // failure below.
        if (req.matches[4].matched)
            return sandbox::replyJson(res, 200, "[]");
        sandbox::replyJson(res, 500, R"({"Message":"boom"})");
    });
    // The week kept by the last case. It must survive unchanged, which shows that nothing is
    // written from the first answer before the second has arrived.
    const QList<TimetableDay> before = storedDays();
    const TimetableWeekResult failed = fetchWeek(DateTime::local(2024, 10, 14, 9, 0));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(storedDays(), before);
}

TEST_F(TimetableRepositoryTest, AFailedWeekIsAnErrorValueAndLeavesTheStoreAlone)
{
    // Failures of different kinds reach the caller as one network error; the text after this
    // prefix tells them apart.
    const QString network = u"Неизвестная сетевая ошибка: "_s;
    struct Case {
        const char *name;
        int status;
        std::string body;
        QString message;
    };
    // Of the success codes 200 alone is accepted: 204 is reported as a contract failure with its
    // number. One field of the wrong kind, a number for "Room", fails the whole week and not just
    // its event.
    const Case cases[] = {
        {"server failure", 500, R"({"Message":"boom"})", network + u"ApiFailure(server): Сервер временно недоступен."_s},
        {"not found", 404, R"({"Message":"nope"})", network + u"ApiFailure(notFound): Ресурс не найден."_s},
        {"a success that is not 200", 204, "", network + u"ApiFailure(contract): Calendar API error 204"_s},
        {"not JSON", 200, "<html>", network + u"ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту."_s},
        {"not a list", 200, R"({"Date":"2024-10-14T00:00:00"})",
         network + u"ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту."_s},
        {"a field of the wrong kind", 200, answer({view("2024-10-14", {event("2024-10-14T08:30:00", "Сети", "Лекция", R"(,"Room":5)")})}),
         network + u"ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту."_s},
    };
    // The planted day lies inside the week that is fetched, so even a partial write would change
    // it or add others beside it.
    storeDay(kStudent, u"15.10.2024"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serveStatus(c.status, c.body);
        const TimetableWeekResult week = fetchWeek(DateTime::local(2024, 10, 14, 9, 0));
        ASSERT_TRUE(week.isError());
        EXPECT_EQ(week.error(), AppError::network(c.message));
        // Checked first, because the next line indexes the list.
        ASSERT_EQ(storedDays().size(), 1);
        EXPECT_EQ(storedDays()[0].lessons[0].subject, u"Старая пара"_s);
    }
    // None of the failures above asked for a new plan; reminders follow a written week.
    EXPECT_TRUE(reminders->replanned.isEmpty());

    // A server that keeps refusing the session: the sign-in is due.
    service.route("GET", kCalendarRoute.toStdString(), [](const httplib::Request &, httplib::Response &res) {
        sandbox::replyJson(res, 401, R"({"Message":"Unauthorized"})");
    });
    // The calendar route refuses whatever is sent, so a repeated request would fail as well. The
    // result is an Auth error instead of the network error of the cases above, which lets the
    // caller tell that a sign-in is needed.
    const TimetableWeekResult refused = fetchWeek(DateTime::local(2024, 10, 14, 9, 0));
    ASSERT_TRUE(refused.isError());
    ASSERT_TRUE(refused.error().is<AppError::Auth>()) << refused.error().toString();
    EXPECT_TRUE(refused.error().message().startsWith(u"Требуется авторизация: "_s));
    EXPECT_EQ(storedDays().size(), 1);
}

TEST_F(TimetableRepositoryTest, ASessionChangeDuringTheRequestWritesNothing)
{
    // Activating the same student again counts as a new session too, so comparing student ids
    // would not be enough to notice the change.
    const std::function<void(SessionScope &)> changes[] = {
        [](SessionScope &s) { s.activate(kStudent); },
        [](SessionScope &s) { s.beginLogout(); },
        [](SessionScope &s) { s.activate(kStudent + 1); },
    };
    for (const auto &change : changes) {
        // The change of the round before left the scope in another state, so each round starts
        // from an active session.
        scope->activate(kStudent);
        // Holds the answer back until the test lets go. The future is shared because the route
        // handler captures it by value and has to be copyable.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        service.route("GET", kCalendarRoute.toStdString(), [released](const httplib::Request &, httplib::Response &res) {
            released.wait();
            sandbox::replyJson(res, 200, "[]");
        });
        const std::size_t before = service.requestCount();
        auto pending = repository->fetchAndSaveWeek(DateTime::local(2024, 10, 14, 9, 0));
        // Waits until the server has the request, so the change falls between request and answer.
        // Changed earlier, the session might be gone before anything was sent, which is the
        // separate case at the end.
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return service.requestCount() > before; }));
        // The order matters: the session must have changed before the answer is released.
        change(*scope);
        release.set_value();
        const TimetableWeekResult week = runTask(std::move(pending));
        ASSERT_TRUE(week.isError());
        // fetchAndSaveWeek turns the stale session into an error value, whereas assessmentDays
        // lets the exception through.
        EXPECT_EQ(week.error(), AppError::network(u"Неизвестная сетевая ошибка: StaleSessionException: session is no "
                                                  u"longer current"_s));
        // Queried without an owner, since a wrong write could also land under the newly activated
        // student.
        EXPECT_TRUE(store->collection<TimetableDay>().query().findAll().value().isEmpty());
    }

    // Without a session nothing is even asked.
    service.clearRequests();
    scope->completeLogout();
    const TimetableWeekResult week = fetchWeek(DateTime::local(2024, 10, 14, 9, 0));
    ASSERT_TRUE(week.isError());
    EXPECT_TRUE(calendarPaths().empty());
    // Covers the three rounds above as well as the fetch without a session.
    EXPECT_TRUE(reminders->replanned.isEmpty());
}

TEST_F(TimetableRepositoryTest, AWriteReplacesTheDatesAndPrunesTheOwnersCacheWindow)
{
    // Now is 16 October 2024, 12:00: the window runs from 16 September 12:00 to 15 December 12:00.
    const qint64 other = 50001;
    // A key stands for midnight of its day. 16.09 at 00:00 is before 16 September 12:00 and goes,
    // 17.09 stays; 15.12 at 00:00 is before 15 December 12:00 and stays, 16.12 goes. "xx.10.2024"
    // and "14.10" cannot be read as dates and are kept, while the keys with a month 13 are
    // removed. 15.10.2024 lies in the fetched week and is there to be replaced.
    for (const QString &key : {u"16.09.2024"_s, u"17.09.2024"_s, u"15.12.2024"_s, u"16.12.2024"_s, u"xx.10.2024"_s,
                               u"14.10"_s, u"31.13.2023"_s, u"01.13.2024"_s, u"15.10.2024"_s})
        storeDay(kStudent, key);
    // Far outside the window, to show that pruning keeps to the owner of the session.
    storeDay(other, u"01.01.2020"_s);
    storeDay(other, u"16.10.2024"_s);

    ASSERT_TRUE(fetchWeek(DateTime::local(2024, 10, 16, 12, 0)).isOk());
    // Seven days of the fetched week and four survivors: two unreadable keys, 17.09 and 15.12.
    EXPECT_EQ(storedKeys(), (QStringList{u"14.10"_s, u"14.10.2024"_s, u"15.10.2024"_s, u"15.12.2024"_s,
                                         u"16.10.2024"_s, u"17.09.2024"_s, u"17.10.2024"_s, u"18.10.2024"_s,
                                         u"19.10.2024"_s, u"20.10.2024"_s, u"xx.10.2024"_s}));
    // Another owner's days stay, even outside the window: each owner has its own day of a date.
    EXPECT_EQ(storedKeys(other), (QStringList{u"01.01.2020"_s, u"16.10.2024"_s}));
    for (const TimetableDay &day : storedDays())
        if (day.dateStr.value() == u"15.10.2024"_s) {
            // value(0) gives a default lesson if the list is empty, so the check cannot run past
            // its end.
            EXPECT_NE(day.lessons.value(0).subject, u"Старая пара"_s);
        }

    // A week wholly before the window is written and pruned again in the same transaction.
    const TimetableWeekResult old = fetchWeek(DateTime::local(2024, 9, 4, 12, 0));
    ASSERT_TRUE(old.isOk());
    // The caller gets the full week with its lessons, although none of its days remains in the
    // store.
    EXPECT_EQ(old.value().size(), 7);
    EXPECT_FALSE(old.value()[0].lessons.isEmpty());
    EXPECT_FALSE(storedKeys().contains(u"02.09.2024"_s));
    // The same eleven keys as before: the old week added nothing and pushed nothing out.
    EXPECT_EQ(storedKeys().size(), 11);
}

// Week keys and the request's range are calendar dates in every zone: a week that holds a
// daylight-saving change still asks nine days and keys each lesson under its own day.
TEST_F(TimetableRepositoryTest, WeeksAreKeyedByCalendarDateAroundClockChanges)
{
    // The date is a function and not a value, because DateTime::local must run after the case's
    // zone has been set.
    struct Case {
        const char *zone;
        DateTime (*date)();
        QDate monday;
    };
    // The times lie close to midnight, where counting in blocks of 24 hours would slip to another
    // date. From Monday 25 March 23:30 in Berlin, 6 * 24 hours lead to 1 April 00:30 and miss
    // Sunday 31 March, since that day has just 23 hours.
    const Case cases[] = {
        // Berlin springs forward on Sunday 31 March 2024 and falls back on Sunday 27 October.
        {"Europe/Berlin", [] { return DateTime::local(2024, 3, 25, 23, 30); }, QDate(2024, 3, 25)},
        {"Europe/Berlin", [] { return DateTime::local(2024, 3, 31, 23, 30); }, QDate(2024, 3, 25)},
        {"Europe/Berlin", [] { return DateTime::local(2024, 10, 21, 23, 30); }, QDate(2024, 10, 21)},
        {"Europe/Berlin", [] { return DateTime::local(2024, 10, 23, 0, 30); }, QDate(2024, 10, 21)},
        // New York: 10 March and 3 November 2024.
        {"America/New_York", [] { return DateTime::local(2024, 3, 4, 23, 30); }, QDate(2024, 3, 4)},
        {"America/New_York", [] { return DateTime::local(2024, 3, 6, 0, 30); }, QDate(2024, 3, 4)},
        {"America/New_York", [] { return DateTime::local(2024, 10, 28, 23, 30); }, QDate(2024, 10, 28)},
        {"America/New_York", [] { return DateTime::local(2024, 10, 30, 0, 30); }, QDate(2024, 10, 28)},
        // Moscow keeps one offset all year.
        {"Europe/Moscow", [] { return DateTime::local(2024, 3, 25, 23, 30); }, QDate(2024, 3, 25)},
        {"Europe/Moscow", [] { return DateTime::local(2024, 10, 28, 0, 30); }, QDate(2024, 10, 28)},
    };
    for (const Case &c : cases) {
        // Hides the fixture's zone for this round and must come before c.date().
        const test::ScopedTimeZone zone(c.zone);
        const DateTime date = c.date();
        SCOPED_TRACE(std::string(c.zone) + ' ' + date.toString().toStdString());
        // One lesson on each of the nine days asked for, named after its date.
        std::vector<std::string> views;
        // Runs from -1 to 7, the Sunday before to the Monday after. The two outer lessons are in
        // the answer but must not appear in the week.
        for (int i = -1; i <= 7; ++i) {
            const std::string day = c.monday.addDays(i).toString(u"yyyy-MM-dd"_s).toStdString();
            views.push_back(view(day, {event(day + "T10:00:00", "Пара " + day)}));
        }
        serve(answer(views), "[]");
        service.clearRequests();

        const TimetableWeekResult week = fetchWeek(date);
        ASSERT_TRUE(week.isOk()) << week.error().toString();
        const std::string first = c.monday.addDays(-1).toString(u"yyyy-MM-dd"_s).toStdString();
        const std::string last = c.monday.addDays(7).toString(u"yyyy-MM-dd"_s).toStdString();
        // The dates are written as they stand on the calendar, with a Z, and are not shifted to
        // UTC: Monday 25 March in Berlin is not sent as the evening of the 24th.
        EXPECT_EQ(calendarPaths(), std::vector<std::string>{"/api/Calendar/48213/" + first + "T00:00:00.000Z/" + last
                                                            + "T23:59:59.999Z/timetable"});
        ASSERT_EQ(week.value().size(), 7);
        for (int i = 0; i < 7; ++i) {
            const TimetableDay &day = week.value()[i];
            const QDate expected = c.monday.addDays(i);
            EXPECT_EQ(day.dateStr, expected.toString(u"dd.MM.yyyy"_s));
            EXPECT_EQ(day.weekday, TimetableRepository::weekdayNames().at(i));
            // Exactly one lesson: a slip by an hour or a day would leave one day empty and give
            // its neighbour two.
            ASSERT_EQ(day.lessons.size(), 1) << day.dateStr.value().toStdString();
            EXPECT_EQ(day.lessons[0].subject, u"Пара "_s + expected.toString(u"yyyy-MM-dd"_s));
        }
    }

    // The cache window counts calendar days too: 30 days before 20 November 23:30 is
    // 21 October 23:30, across the autumn change.
    const test::ScopedTimeZone zone("Europe/Berlin");
    // Going back 30 * 24 hours would end at 22 October 00:30, because the clock went back an hour
    // on 27 October, and midnight of the 22nd would then fall outside. By calendar days the limit
    // is 21 October 23:30, so the 21st is pruned and the 22nd stays.
    scheduler->setNow(DateTime::local(2024, 11, 20, 23, 30));
    storeDay(kStudent, u"21.10.2024"_s);
    storeDay(kStudent, u"22.10.2024"_s);
    ASSERT_TRUE(fetchWeek(DateTime::local(2024, 11, 20, 23, 30)).isOk());
    EXPECT_FALSE(storedKeys().contains(u"21.10.2024"_s));
    EXPECT_TRUE(storedKeys().contains(u"22.10.2024"_s));
}

TEST_F(TimetableRepositoryTest, TheRemindersPlanAgainOnlyForAWeekNearToday)
{
    struct Case {
        DateTime date;
        bool replans;
    };
    // Today is Wednesday 16 October 2024.
    const Case cases[] = {
        {DateTime::local(2024, 10, 16, 12, 0), true},  // this week
        {DateTime::local(2024, 10, 21, 12, 0), true},  // next week starts within 7 days
        {DateTime::local(2024, 10, 28, 12, 0), false}, // the one after does not
        {DateTime::local(2024, 10, 13, 12, 0), false}, // last week ended before today
    };
    // Measured from the 16th, the week of 21 October starts in 5 days and counts, that of 28
    // October starts in 12 and does not. Sunday 13 October belongs to the week of the 7th, which
    // is already over.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date.toString().toStdString());
        // Emptied per case, so the size below is that of a single fetch.
        reminders->replanned.clear();
        ASSERT_TRUE(fetchWeek(c.date).isOk());
        EXPECT_EQ(reminders->replanned.size(), c.replans ? 1 : 0);
    }

    // Failing reminders do not fail the week.
    reminders->fail = true;
    // The exception from the reminders stops inside the repository, and the caller still gets its
    // week.
    EXPECT_TRUE(fetchWeek(DateTime::local(2024, 10, 16, 12, 0)).isOk());
}

TEST_F(TimetableRepositoryTest, TheWeekColourComesFromTheUniversityElseFromParity)
{
    // The demo week is a red one.
    EXPECT_EQ(runTask(repository->fetchWeekColor(DateTime::local(2024, 10, 16, 12, 0))), u"red"_s);
    // The colour request covers exactly Monday to Sunday, without the extra day on either side
    // that the timetable request has.
    EXPECT_EQ(service.requests().back().path,
              "/api/Calendar/GetEventExists/48213/2024-10-14T00:00:00.000Z/2024-10-20T23:59:59.999Z/timetable");

    // The week of 14 October 2024 is red by parity too; of 21 October blue.
    struct Case {
        const char *name;
        int status;
        std::string body;
        QString colour;
    };
    // The colour word is looked for inside the name, ignoring case, and blue is tried before red.
    // An element with a null name is passed over for the next one. The last body names blue but is
    // not a list, so it is ignored and parity gives red.
    const Case cases[] = {
        {"blue by name", 200, R"([{"WeekTypeName":"Синяя неделя"}])", u"blue"_s},
        {"red in capitals", 200, R"([{"WeekTypeName":"КРАСНАЯ"}])", u"red"_s},
        {"both words: blue first", 200, R"([{"WeekTypeName":"красно-синяя"}])", u"blue"_s},
        {"the first element that names one", 200, R"([{"WeekTypeName":null},{"WeekTypeName":" Синяя "}])", u"blue"_s},
        {"no name: parity", 200, R"([{"WeekTypeName":"Чётная"}])", u"red"_s},
        {"a failure: parity", 500, R"({"Message":"boom"})", u"red"_s},
        {"not a list: parity", 200, R"({"WeekTypeName":"Синяя неделя"})", u"red"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the place of the fake's own answer. The case is captured by value, since the
        // handler stays registered after the round ends.
        service.route("GET", R"(/api/Calendar/GetEventExists/.*)",
                      [c](const httplib::Request &, httplib::Response &res) {
                          sandbox::replyJson(res, c.status, c.body);
                      });
        EXPECT_EQ(runTask(repository->fetchWeekColor(DateTime::local(2024, 10, 16, 12, 0))), c.colour);
    }
}

TEST(TimetableWeekColourTest, ParityCountsWeeksFromTheOneHoldingTheFirstOfSeptember)
{
    const test::ScopedTimeZone zone("Europe/Moscow");
    // The week holding 1 September has number 0; even numbers are blue and odd ones red. From 26
    // August to 14 October 2024 are 49 days, so 7 weeks: red. 1 September 2026 lies in the week of
    // 31 August, and 10 August is 3 weeks before it: red again. Note that -3 % 2 is -1 in C++, so
    // a test for 1 would miss the odd weeks on the negative side.
    const std::pair<DateTime, QString> cases[] = {
        {DateTime::local(2025, 9, 1, 9, 0), u"blue"_s},   // Monday 1 September 2025
        {DateTime::local(2025, 9, 7, 23, 0), u"blue"_s},  // its Sunday
        {DateTime::local(2025, 9, 8, 0, 0), u"red"_s},
        {DateTime::local(2025, 9, 15, 0, 0), u"blue"_s},
        {DateTime::local(2024, 10, 16, 12, 0), u"red"_s}, // the week of 1 September 2024 began on 26 August
        {DateTime::local(2024, 8, 29, 12, 0), u"blue"_s},
        {DateTime::local(2026, 1, 14, 12, 0), u"red"_s}, // week 19 of the study year 2025
        // August before the week of 1 September counts backwards, whatever the time of day.
        {DateTime::local(2026, 8, 10, 0, 0), u"red"_s},
        {DateTime::local(2026, 8, 10, 15, 0), u"red"_s},
        {DateTime::local(2026, 8, 16, 23, 59), u"red"_s},
        // The study year changes on 1 August: the last days of July still count from
        // 26 August 2024 (48 weeks on), the first of August back from 1 September 2025
        // (5 weeks before), although both lie in the week of 28 July.
        {DateTime::local(2025, 7, 31, 12, 0), u"blue"_s},
        {DateTime::local(2025, 8, 1, 0, 0), u"red"_s},
    };
    for (const auto &[date, colour] : cases)
        EXPECT_EQ(TimetableRepository::calculateWeekColorAlgorithmically(date), colour) << date.toString();
}

// Every day of a Monday-to-Sunday week has one colour at every hour, and the weeks
// alternate, in a zone without daylight saving and in two southern ones with it; the count
// starts again only where the study year changes, on 1 August, and the week holding
// 1 September is always blue.
TEST(TimetableWeekColourTest, AWeekHasOneColourAtEveryHourAndTheWeeksAlternate)
{
    // The early times meet skipped hours: in Santiago the clock jumps forward at midnight, so
    // 00:00 and 00:30 do not exist on that day.
    const QTime times[] = {QTime(0, 0), QTime(0, 30), QTime(1, 0), QTime(12, 0), QTime(23, 59)};
    for (const char *zoneName : {"Europe/Moscow", "Australia/Sydney", "America/Santiago"}) {
        SCOPED_TRACE(zoneName);
        const test::ScopedTimeZone zone(zoneName);
        // The colours seen in each week of each study year: (study year, Monday) → colours.
        std::map<std::pair<int, QDate>, std::set<QString>> seen;
        // Steps by calendar date, so a day of 23 or 25 hours is neither skipped nor visited twice.
        for (QDate day(2024, 7, 1); day <= QDate(2025, 9, 30); day = day.addDays(1)) {
            for (const QTime &time : times) {
                const DateTime at = DateTime::local(day.year(), day.month(), day.day(), time.hour(), time.minute());
                // A time the clock skips lands where DateTime::local puts it: its own date counts.
                const QDate onClock(at.year(), at.month(), at.day());
                // August belongs to the new study year: 31 July 2025 gives 2024 and 1 August 2025
                // gives 2025.
                const int studyYear = onClock.month() >= 8 ? onClock.year() : onClock.year() - 1;
                // dayOfWeek() is 1 for Monday and 7 for Sunday, so a Sunday goes back 6 days.
                const QDate monday = onClock.addDays(1 - onClock.dayOfWeek());
                // The set keeps distinct colours, so a week that changes colour at some hour ends
                // up with two.
                seen[{studyYear, monday}].insert(TimetableRepository::calculateWeekColorAlgorithmically(at));
            }
        }
        for (const auto &[week, colours] : seen) {
            const auto &[studyYear, monday] = week;
            const std::string name = QStringLiteral("week of %1, study year %2")
                                         .arg(monday.toString(Qt::ISODate))
                                         .arg(studyYear)
                                         .toStdString();
            // Must hold before the first colour is taken as the colour of the week.
            ASSERT_EQ(colours.size(), 1u) << name;
            const QString colour = *colours.begin();
            const QDate first(studyYear, 9, 1);
            // The week is half open: it takes in its Monday and ends before the next one, so
            // exactly one week of a study year holds 1 September.
            if (monday <= first && first < monday.addDays(7)) {
                EXPECT_EQ(colour, u"blue"_s) << name;
            }
            // Looks for the following Monday within the same study year. The last week of a year
            // finds none there, as its count restarts, and is not compared.
            const auto next = seen.find({studyYear, monday.addDays(7)});
            if (next != seen.end()) {
                EXPECT_NE(*next->second.begin(), colour) << name << " and the week after";
            }
        }
        // 2024-07-01 … 2025-09-30: 66 weeks, those of 29 July 2024 and 28 July 2025 in two
        // study years each.
        EXPECT_EQ(seen.size(), 68u);
    }
}

TEST_F(TimetableRepositoryTest, AssessmentDaysAreTheTermsDatedAssessments)
{
    // The fake's autumn term 2024: checkpoints, credits and exams; consultations are none.
    const auto days = runTask(repository->assessmentDays(DateTime::local(2024, 9, 1), DateTime::local(2025, 2, 1)));
    ASSERT_TRUE(days.isOk()) << days.error().toString();
    // A single request without a category, ending on the last millisecond before the end date,
    // which is itself excluded: 1 February becomes 31 January 23:59:59.999.
    EXPECT_EQ(calendarPaths(),
              std::vector<std::string>{"/api/Calendar/48213/2024-09-01T00:00:00.000Z/2025-01-31T23:59:59.999Z"});
    QStringList seen;
    for (const TimetableDay &day : days.value()) {
        EXPECT_EQ(day.ownerStudentId, kelmor::testing::ownerOf(kStudent));
        for (const TimetableLesson &lesson : day.lessons) {
            // Flattens the days to one line per assessment, so the order of days and of lessons is
            // checked together by the first and last entries.
            seen << day.dateStr.value() + u' ' + day.weekday.value() + u' ' + lesson.subject.value_or(QString()) + u'|'
                    + lesson.type.value_or(QString()) + u'|' + lesson.time.value_or(QString());
            // No teacher is set on an assessment, unlike the lessons of a week.
            EXPECT_FALSE(lesson.teacherName.has_value());
        }
    }
    EXPECT_EQ(seen.first(), u"18.10.2024 пятница Базы данных|БРК|10:10 - 11:40"_s);
    EXPECT_EQ(seen.last(), u"22.01.2025 среда Компьютерные сети|Экзамен|13:00 - 17:00"_s);
    EXPECT_EQ(seen.size(), 3 /* exams */ + 3 /* credits */ + 8 /* checkpoints */);

    // Only [from, to): events at the very ends, without a subject or kind, are left out.
    serve("[]", answer({view("2024-08-31", {event("2024-08-31T23:59:00", "Накануне", "Экзамен")}),
                        view("2024-09-01", {event("2024-09-01T00:00:00", "Первый", "Экзамен"),
                                            event("2024-09-01T10:00:00", "", "Экзамен"),
                                            event("2024-09-01T11:00:00", "Лекция", "Лекция"),
                                            event("", "Без даты", "БРК", R"(,"SubGroup":"1 подгруппа")")}),
                        view("2025-01-31", {event("2025-01-31T23:59:00", "Последний", "Зачет")}),
                        view("2025-02-01", {event("2025-02-01T00:00:00", "Следующий", "Экзамен")})}));
    const auto edges = runTask(repository->assessmentDays(DateTime::local(2024, 9, 1), DateTime::local(2025, 2, 1)));
    ASSERT_TRUE(edges.isOk());
    // Days without assessments are left out, where a week would list them empty. The events of 31
    // August and 1 February fall outside the range even though the answer contains them.
    ASSERT_EQ(edges.value().size(), 2);
    EXPECT_EQ(edges.value()[0].dateStr.value(), u"01.09.2024"_s);
    // Midnight of the first day is inside the range. "Без даты" takes the date of its view, comes
    // after the timed one and has its subgroup joined to the kind; the event with no subject and
    // the lecture are gone.
    EXPECT_EQ(describe(edges.value()[0]),
              (QStringList{u"00:00|Первый|Экзамен|-|-"_s, u"-|Без даты|БРК, 1 подгруппа|-|-"_s}));
    EXPECT_EQ(edges.value()[1].dateStr.value(), u"31.01.2025"_s);

    // A failed request is an error value; a session that ends meanwhile throws.
    serveStatus(500, R"({"Message":"boom"})");
    const auto failed = runTask(repository->assessmentDays(DateTime::local(2024, 9, 1), DateTime::local(2025, 2, 1)));
    ASSERT_TRUE(failed.isError());
    // The kind of the failure is kept here, while fetchAndSaveWeek reports the same status 500 as
    // a network error.
    EXPECT_TRUE(failed.error().is<AppError::ServerError>());
    // With the logout begun the session is no longer current, so the result is an exception and
    // not an error value; callers have to handle both.
    scope->beginLogout();
    EXPECT_THROW(runTask(repository->assessmentDays(DateTime::local(2024, 9, 1), DateTime::local(2025, 2, 1))),
                 StaleSessionException);
}

} // namespace
