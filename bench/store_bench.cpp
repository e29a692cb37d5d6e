// The local store under load: 10,000 timetable days of 6 lessons each.
//
//   store_bench [--benchmark_filter=…] [--insert_rounds=N]
//
// Goals: our collection layer inserts at no less than half the rate of a bare prepared
// SQLite statement doing the same inserts (the ratio of the two sides' median wall times,
// from rounds that alternate them, is printed at the end of the run),
// and a watched query hands out its new result less than 1 ms after a one-row commit with
// 10,000 rows stored.

#include "core/auth/session_scope.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/storage/owner_cache_service.h"
#include "features/timetable/timetable_schema.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <vector>
#include <string>

using namespace kelmor;
using namespace kelmor::storage;

namespace {

// The owner the benchmark's rows belong to, as a session makes it (once per student).
OwnerId benchOwner(qint64 studentId)
{
    // The map is static, so an owner made once is returned for the rest of the run, and the
    // lookups inside timed loops cost a map search instead of a new session.
    static std::map<qint64, OwnerId> owners;
    if (const auto known = owners.find(studentId); known != owners.end())
        return known->second;
    // The scope is a local that ends with this call. The owner is stored in the map before that,
    // and emplace hands back the position of the stored entry.
    SessionScope scope;
    return owners.emplace(studentId, scope.activate(studentId).owner()).first->second;
}

constexpr int kRows = 10'000;
constexpr int kOwners = 10;
// The division has to come out even, 10,000 / 10 = 1,000, because makeDays builds kOwners *
// kDaysPerOwner rows while the item counts and the printed text use kRows.
constexpr int kDaysPerOwner = kRows / kOwners;
const QDate kFirstDay(2024, 9, 2);

// Monday comes first, to match QDate::dayOfWeek(), which runs from 1 for Monday to 7 for Sunday;
// makeDay subtracts 1 to get the index.
const QStringList kWeekdays = {QStringLiteral("понедельник"), QStringLiteral("вторник"), QStringLiteral("среда"),
                               QStringLiteral("четверг"),     QStringLiteral("пятница"), QStringLiteral("суббота"),
                               QStringLiteral("воскресенье")};

// Builds the same day for the same owner and index on each call, so both insert sides store equal
// rows and the watch benchmark can rebuild a stored day by its index.
TimetableDay makeDay(qint64 owner, int index)
{
    const QDate date = kFirstDay.addDays(index);
    TimetableDay day;
    day.ownerStudentId = benchOwner(owner);
    day.dateStr = timetableDayKey(date);
    day.weekday = kWeekdays[date.dayOfWeek() - 1];
    for (int i = 0; i < 6; ++i) {
        TimetableLesson lesson;
        // Hours are padded to two digits: i = 0 gives "08:30 - 10:00" and i = 5 gives "13:30 -
        // 15:00".
        lesson.time = QStringLiteral("%1:30 - %2:00").arg(8 + i, 2, 10, QChar(u'0')).arg(10 + i, 2, 10, QChar(u'0'));
        lesson.subject = QStringLiteral("Математический анализ %1").arg(i);
        lesson.type = QStringLiteral("Практика, 2 подгруппа");
        lesson.room = QStringLiteral("А-%1, корпус 2").arg(100 + i);
        lesson.teacherName = QStringLiteral("Иванов Иван Иванович");
        day.lessons.append(lesson);
    }
    return day;
}

// Rows come grouped by owner: owner 1 with days 0 to 999, then owner 2 with the same dates, so a
// date alone does not identify a row, only owner and date together.
QList<TimetableDay> makeDays()
{
    QList<TimetableDay> days;
    days.reserve(kRows);
    for (int owner = 1; owner <= kOwners; ++owner) {
        for (int i = 0; i < kDaysPerOwner; ++i)
            days.append(makeDay(owner, i));
    }
    return days;
}

// The folder must outlive the returned store, since the database file lies in it. A failed open
// ends the process, so callers get a store they can use without checking.
std::shared_ptr<ObjectStore> openStore(const QTemporaryDir &dir, const QString &name)
{
    auto opened = ObjectStore::open(dir.path(), name, appCollectionSchemas());
    if (!opened) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(opened.error().toString()));
        std::abort();
    }
    return opened.value();
}

// Takes the list by value, so the caller's rows stay as they were whatever putAll does to its
// argument.
void fill(ObjectStore &store, QList<TimetableDay> days)
{
    auto r = store.writeTxn([&]() { return store.collection<TimetableDay>().putAll(days); });
    if (!r)
        std::abort();
}

void clearDays(ObjectStore &store)
{
    if (!store.writeTxn([&]() { store.collection<TimetableDay>().clear(); }))
        std::abort();
}

// ---- inserts ------------------------------------------------------------------------

// One side of the insert comparison: prepare() clears the table outside the measured
// part, insert() writes all rows in one transaction.
class InsertSide {
public:
    virtual ~InsertSide() = default;
    virtual void prepare() = 0;
    virtual void insert() = 0;
};

class CollectionInserts final : public InsertSide {
public:
    CollectionInserts()
        : m_store(openStore(m_dir, QStringLiteral("bench-layer")))
        , m_days(makeDays())
    {
    }
    // Runs before the members are destroyed, so the store is closed while its folder still exists.
    ~CollectionInserts() override { m_store->close(); }
    void prepare() override
    {
        clearDays(*m_store);
        // Gives each round a batch equal to m_days, whatever the previous putAll did to its list.
        // The assignment shares the data, so a deep copy happens only if the batch is modified.
        m_batch = m_days;
    }
    void insert() override
    {
        auto r = m_store->writeTxn([&]() { return m_store->collection<TimetableDay>().putAll(m_batch); });
        if (!r)
            std::abort();
    }

private:
    // Must stay declared before m_store: members are built in this order, and openStore needs the
    // folder. They are destroyed in reverse, so the folder goes last.
    QTemporaryDir m_dir;
    std::shared_ptr<ObjectStore> m_store;
    const QList<TimetableDay> m_days;
    QList<TimetableDay> m_batch;
};

// The same rows with one bare prepared statement into the same table and indexes; the
// lesson list is written as the same JSON by hand.
void appendJsonText(std::string &out, const std::optional<QString> &text)
{
    // A missing text becomes the bare word null, without quotes, which keeps it distinct from an
    // empty text, written as "".
    if (!text) {
        out += "null";
        return;
    }
    out += '"';
    const QByteArray utf8 = text->toUtf8();
    for (const char c : utf8) {
        // Checking byte by byte works on UTF-8, because the bytes of a multi-byte character never
        // equal an ASCII quote or backslash. JSON also wants control characters escaped; the texts
        // from makeDay contain none.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

class BareInserts final : public InsertSide {
public:
    BareInserts()
        : m_days(makeDays())
    {
        // Opening the store once through our layer creates the file and its schema. It is closed
        // again before the raw connection opens the same file, so the two never hold it together.
        openStore(m_dir, QStringLiteral("bench-bare"))->close(); // the same table and indexes
        sqlite3_open(m_dir.filePath(QStringLiteral("bench-bare.sqlite")).toUtf8().constData(), &m_db);
        // Compiled once and reused for each row. The id is a literal NULL, not a parameter, so
        // parameters 1 to 4 are dateStr, lessons, ownerStudentId and weekday, the order insert()
        // binds them in.
        sqlite3_prepare_v2(m_db,
                           "INSERT OR REPLACE INTO \"TimetableDay\" (\"id\", \"dateStr\", \"lessons\", "
                           "\"ownerStudentId\", \"weekday\") VALUES (NULL, ?, ?, ?, ?)",
                           -1, &m_insert, nullptr);
    }
    ~BareInserts() override
    {
        // The statement has to go first: sqlite3_close refuses with SQLITE_BUSY while a prepared
        // statement is still open, and the connection would stay open.
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    void prepare() override { sqlite3_exec(m_db, "DELETE FROM \"TimetableDay\"", nullptr, nullptr, nullptr); }
    void insert() override
    {
        // One transaction around all the rows means one commit instead of 10,000. IMMEDIATE takes
        // the write lock here and not at the first insert.
        sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const TimetableDay &day : m_days) {
            std::string lessons = "[";
            for (const TimetableLesson &lesson : day.lessons) {
                // The text starts as "[", so a size above 1 means a lesson has already been
                // written and a comma is due.
                if (lessons.size() > 1)
                    lessons += ',';
                lessons += "{\"room\":";
                appendJsonText(lessons, lesson.room);
                lessons += ",\"subject\":";
                appendJsonText(lessons, lesson.subject);
                lessons += ",\"teacherName\":";
                appendJsonText(lessons, lesson.teacherName);
                lessons += ",\"time\":";
                appendJsonText(lessons, lesson.time);
                lessons += ",\"type\":";
                appendJsonText(lessons, lesson.type);
                lessons += '}';
            }
            lessons += ']';
            // Both optionals are read without a check, which holds because makeDay sets dateStr
            // and weekday on each day.
            const QByteArray dateStr = day.dateStr->toUtf8();
            const QByteArray weekday = day.weekday->toUtf8();
            // The length is in bytes of UTF-8, not characters. SQLITE_TRANSIENT makes SQLite copy
            // the text, so these buffers may end with the loop pass.
            sqlite3_bind_text(m_insert, 1, dateStr.constData(), int(dateStr.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(m_insert, 2, lessons.data(), int(lessons.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(m_insert, 3, day.ownerStudentId.value());
            sqlite3_bind_text(m_insert, 4, weekday.constData(), int(weekday.size()), SQLITE_TRANSIENT);
            sqlite3_step(m_insert);
            // A stepped statement must be reset before it accepts new bindings. The old values
            // survive the reset and are replaced by the next row's four binds.
            sqlite3_reset(m_insert);
        }
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }

private:
    QTemporaryDir m_dir;
    const QList<TimetableDay> m_days;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
};

template <typename Side>
void BM_Insert(benchmark::State &state)
{
    // Built once per run and outside the loop, so opening the database and making the rows are not
    // timed.
    Side side;
    for (auto _ : state) {
        state.PauseTiming();
        side.prepare();
        state.ResumeTiming();
        side.insert();
    }
    // Turns the time into rows per second: 5 iterations count as 50,000 items.
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertThroughCollections(benchmark::State &state)
{
    BM_Insert<CollectionInserts>(state);
}

void BM_InsertBareStatement(benchmark::State &state)
{
    BM_Insert<BareInserts>(state);
}

// Sorts its own copy. With 15 values it returns the eighth, index 7; with 4 it averages indexes 1
// and 2. The list must not be empty, which main ensures by keeping the rounds at 1 or more.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The insert ratio from rounds that alternate the two sides, so that whatever else the
// machine does falls on both: the median wall time of each side, and their ratio.
void printInsertRatio(int rounds)
{
    CollectionInserts layer;
    BareInserts bare;
    std::vector<double> layerMs;
    std::vector<double> bareMs;
    // The clock starts after prepare(), so emptying the table is left out, as it is in BM_Insert.
    const auto timed = [](InsertSide &side, std::vector<double> &into) {
        side.prepare();
        const auto start = std::chrono::steady_clock::now();
        side.insert();
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    for (int i = 0; i < rounds; ++i) {
        // Which side goes first alternates too.
        if (i % 2 == 0) {
            timed(layer, layerMs);
            timed(bare, bareMs);
        } else {
            timed(bare, bareMs);
            timed(layer, layerMs);
        }
    }
    const double layerMedian = median(layerMs);
    const double bareMedian = median(bareMs);
    std::printf("\n%d alternating rounds of %d rows, median wall time: collections %.1f ms, bare statement "
                "%.1f ms\n",
                rounds, kRows, layerMedian, bareMedian);
    // Both sides write the same number of rows, so the ratio of rates is the inverse ratio of
    // times: 100 ms bare against 200 ms through collections gives 0.50.
    std::printf("insert rate, collections / bare statement: %.2f (goal: at least 0.50)\n", bareMedian / layerMedian);
}

// ---- reads and deletion ---------------------------------------------------------------

void BM_ReadOwnerDateRange(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = openStore(dir, QStringLiteral("bench-read"));
    fill(*store, makeDays());
    const int span = int(state.range(0));
    // The last day is included, hence the - 1: a span of 7 covers days 300 to 306 and a span of 31
    // days 300 to 330, all within the 1,000 days each owner has.
    const QStringList keys = timetableDayKeys(kFirstDay.addDays(300), kFirstDay.addDays(300 + span - 1));
    for (auto _ : state) {
        auto days = getAllByDateStr(store->collection<TimetableDay>(), benchOwner(4), keys);
        // A failed or incomplete read ends the run, so a query that returns too few rows cannot
        // pass for a fast one.
        if (!days || days.value().size() != span)
            std::abort();
        benchmark::DoNotOptimize(days);
    }
    state.SetItemsProcessed(state.iterations() * span);
    store->close();
}

void BM_ReadAllOfOneOwner(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = openStore(dir, QStringLiteral("bench-owner"));
    fill(*store, makeDays());
    for (auto _ : state) {
        auto days = store->collection<TimetableDay>().query().ownerStudentIdEqualTo(benchOwner(4)).findAll();
        if (!days || days.value().size() != kDaysPerOwner)
            std::abort();
        benchmark::DoNotOptimize(days);
    }
    state.SetItemsProcessed(state.iterations() * kDaysPerOwner);
    store->close();
}

void BM_DeleteOneOwnersData(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = openStore(dir, QStringLiteral("bench-delete"));
    const QList<TimetableDay> days = makeDays();
    for (auto _ : state) {
        state.PauseTiming();
        // The previous pass removed one owner's rows and left the other nine owners' 9,000, so the
        // table is emptied before it is filled again. Both steps stay outside the timing.
        clearDays(*store);
        fill(*store, days);
        state.ResumeTiming();
        auto r = store->writeTxn([&]() { return OwnerCacheService::deleteRows(*store, benchOwner(4)); });
        if (!r)
            std::abort();
    }
    store->close();
}

// ---- watch latency --------------------------------------------------------------------

// From the end of a one-row commit to the watcher holding the new result of the week it
// shows, with 10,000 rows stored.
void BM_WatchReemitAfterOneRowCommit(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = openStore(dir, QStringLiteral("bench-watch"));
    fill(*store, makeDays());
    QList<QueryValue> week;
    for (const QString &key : timetableDayKeys(kFirstDay.addDays(300), kFirstDay.addDays(306)))
        week.append(key);

    using Clock = std::chrono::steady_clock;
    Clock::time_point committedAt;
    Clock::time_point deliveredAt;
    int delivered = 0;
    // With no receiver object given, Qt runs the lambda directly inside the emit, so the time is
    // taken at the signal itself and not on a later event loop turn.
    QObject::connect(store.get(), &ObjectStore::committed, [&]() { committedAt = Clock::now(); });
    QueryWatch watch = store->collection<TimetableDay>()
                           .query()
                           .ownerStudentIdEqualTo(benchOwner(4))
                           .anyOf(QStringLiteral("dateStr"), week)
                           .watch(nullptr, [&](const QList<TimetableDay> &days) {
                               // The changed day must replace the stored one. If put() added a
                               // second row for it, the week would hold eight days and the run
                               // would stop here.
                               if (days.size() != 7)
                                   std::abort();
                               deliveredAt = Clock::now();
                               ++delivered;
                           });
    int index = 300;
    for (auto _ : state) {
        // The remainder is 0 to 6, so the changed day stays between 300 and 306, inside the
        // watched week.
        TimetableDay changed = makeDay(4, index + (delivered % 7));
        changed.lessons.removeLast();
        // Cleared after the line above has used it and before the commit, so that only results
        // handed out by this write are counted.
        delivered = 0;
        // The result must have arrived by the time writeTxn returns, and exactly once: the event
        // loop is not run here, and a missing or repeated delivery aborts.
        if (!store->writeTxn([&]() { store->collection<TimetableDay>().put(changed); }) || delivered != 1)
            std::abort();
        // Reports only the gap between the commit signal and the delivery, in seconds; building
        // the row and writing it are left out.
        state.SetIterationTime(std::chrono::duration<double>(deliveredAt - committedAt).count());
    }
    // The callback refers to locals of this function, so the watch is ended before the store
    // closes and they go out of scope.
    watch.cancel();
    store->close();
}

// Rates per second of wall time, as the user waits for them.
BENCHMARK(BM_InsertThroughCollections)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_InsertBareStatement)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// Each Arg is a separate run and reaches the function as state.range(0): a week and a month of
// days.
BENCHMARK(BM_ReadOwnerDateRange)->Arg(7)->Arg(31)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAllOfOneOwner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteOneOwnersData)->Unit(benchmark::kMillisecond)->Iterations(5);
// UseManualTime makes the library take the values from SetIterationTime instead of its own clock.
BENCHMARK(BM_WatchReemitAfterOneRowCommit)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Notes which benchmarks the filter let run.
class RanReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the bare function name, without the suffixes the printed name carries for arguments or
    // iterations, so main can look it up exactly. The runs then go on to the console reporter,
    // which prints them as usual.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            ran.insert(run.run_name.function_name);
        ConsoleReporter::ReportRuns(runs);
    }
    std::set<std::string> ran;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // --insert_rounds=N: rounds of the alternating insert comparison (default 15).
    int rounds = 15;
    for (int i = 1; i < argc; ++i) {
        // 16 is the length of the prefix, so the number starts at argv[i] + 16. Text that is no
        // number reads as 0 and is raised to 1, and if the flag is repeated the last one counts.
        if (std::strncmp(argv[i], "--insert_rounds=", 16) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 16));
    }
    benchmark::Initialize(&argc, argv);
    RanReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The comparison runs only when the filter let both insert benchmarks through, so a run
    // filtered to reads does not pay for the extra rounds.
    if (reporter.ran.count("BM_InsertThroughCollections") && reporter.ran.count("BM_InsertBareStatement"))
        printInsertRatio(rounds);
    benchmark::Shutdown();
    return 0;
}
