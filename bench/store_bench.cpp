// The local store under load: 10,000 timetable days of 6 lessons each.
//
//   store_bench [--benchmark_filter=…]
//
// Goals: our collection layer inserts at no less than half the rate of a bare prepared
// SQLite statement doing the same inserts (the ratio is printed at the end of the run),
// and a watched query hands out its new result less than 1 ms after a one-row commit with
// 10,000 rows stored.

#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/storage/owner_cache_service.h"
#include "features/timetable/timetable_schema.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

using namespace kelmor;
using namespace kelmor::storage;

namespace {

constexpr int kRows = 10'000;
constexpr int kOwners = 10;
constexpr int kDaysPerOwner = kRows / kOwners;
const QDate kFirstDay(2024, 9, 2);

const QStringList kWeekdays = {QStringLiteral("понедельник"), QStringLiteral("вторник"), QStringLiteral("среда"),
                               QStringLiteral("четверг"),     QStringLiteral("пятница"), QStringLiteral("суббота"),
                               QStringLiteral("воскресенье")};

TimetableDay makeDay(qint64 owner, int index)
{
    const QDate date = kFirstDay.addDays(index);
    TimetableDay day;
    day.ownerStudentId = owner;
    day.dateStr = timetableDayKey(date);
    day.weekday = kWeekdays[date.dayOfWeek() - 1];
    for (int i = 0; i < 6; ++i) {
        TimetableLesson lesson;
        lesson.time = QStringLiteral("%1:30 - %2:00").arg(8 + i, 2, 10, QChar(u'0')).arg(10 + i, 2, 10, QChar(u'0'));
        lesson.subject = QStringLiteral("Математический анализ %1").arg(i);
        lesson.type = QStringLiteral("Практика, 2 подгруппа");
        lesson.room = QStringLiteral("А-%1, корпус 2").arg(100 + i);
        lesson.teacherName = QStringLiteral("Иванов Иван Иванович");
        day.lessons.append(lesson);
    }
    return day;
}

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

std::shared_ptr<ObjectStore> openStore(const QTemporaryDir &dir, const QString &name)
{
    auto opened = ObjectStore::open(dir.path(), name, appCollectionSchemas());
    if (!opened) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(opened.error().toString()));
        std::abort();
    }
    return opened.value();
}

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

void BM_InsertThroughCollections(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = openStore(dir, QStringLiteral("bench-layer"));
    const QList<TimetableDay> days = makeDays();
    for (auto _ : state) {
        state.PauseTiming();
        clearDays(*store);
        QList<TimetableDay> batch = days;
        state.ResumeTiming();
        auto r = store->writeTxn([&]() { return store->collection<TimetableDay>().putAll(batch); });
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    store->close();
}

// The same rows with one bare prepared statement into the same table and indexes; the
// lesson list is written as the same JSON by hand.
void appendJsonText(std::string &out, const std::optional<QString> &text)
{
    if (!text) {
        out += "null";
        return;
    }
    out += '"';
    const QByteArray utf8 = text->toUtf8();
    for (const char c : utf8) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

void BM_InsertBareStatement(benchmark::State &state)
{
    QTemporaryDir dir;
    openStore(dir, QStringLiteral("bench-bare"))->close(); // the same table and indexes
    sqlite3 *db = nullptr;
    sqlite3_open(dir.filePath(QStringLiteral("bench-bare.sqlite")).toUtf8().constData(), &db);
    const QList<TimetableDay> days = makeDays();
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO \"TimetableDay\" (\"id\", \"dateStr\", \"lessons\", \"ownerStudentId\", "
                       "\"weekday\") VALUES (NULL, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM \"TimetableDay\"", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const TimetableDay &day : days) {
            std::string lessons = "[";
            for (const TimetableLesson &lesson : day.lessons) {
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
            const QByteArray dateStr = day.dateStr->toUtf8();
            const QByteArray weekday = day.weekday->toUtf8();
            sqlite3_bind_text(insert, 1, dateStr.constData(), int(dateStr.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, lessons.data(), int(lessons.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 3, day.ownerStudentId);
            sqlite3_bind_text(insert, 4, weekday.constData(), int(weekday.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// ---- reads and deletion ---------------------------------------------------------------

void BM_ReadOwnerDateRange(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = openStore(dir, QStringLiteral("bench-read"));
    fill(*store, makeDays());
    const int span = int(state.range(0));
    const QStringList keys = timetableDayKeys(kFirstDay.addDays(300), kFirstDay.addDays(300 + span - 1));
    for (auto _ : state) {
        auto days = getAllByDateStr(store->collection<TimetableDay>(), 4, keys);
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
        auto days = store->collection<TimetableDay>().query().ownerStudentIdEqualTo(4).findAll();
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
        clearDays(*store);
        fill(*store, days);
        state.ResumeTiming();
        auto r = store->writeTxn([&]() { return OwnerCacheService::deleteRows(*store, 4); });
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
    QObject::connect(store.get(), &ObjectStore::committed, [&]() { committedAt = Clock::now(); });
    QueryWatch watch = store->collection<TimetableDay>()
                           .query()
                           .ownerStudentIdEqualTo(4)
                           .anyOf(QStringLiteral("dateStr"), week)
                           .watch(nullptr, [&](const QList<TimetableDay> &days) {
                               if (days.size() != 7)
                                   std::abort();
                               deliveredAt = Clock::now();
                               ++delivered;
                           });
    int index = 300;
    for (auto _ : state) {
        TimetableDay changed = makeDay(4, index + (delivered % 7));
        changed.lessons.removeLast();
        delivered = 0;
        if (!store->writeTxn([&]() { store->collection<TimetableDay>().put(changed); }) || delivered != 1)
            std::abort();
        state.SetIterationTime(std::chrono::duration<double>(deliveredAt - committedAt).count());
    }
    watch.cancel();
    store->close();
}

BENCHMARK(BM_InsertThroughCollections)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InsertBareStatement)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadOwnerDateRange)->Arg(7)->Arg(31)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAllOfOneOwner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteOneOwnersData)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WatchReemitAfterOneRowCommit)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Keeps the insert rates to print their ratio after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double layer = 0;
    double bare = 0;
    for (const auto &[name, rate] : reporter.rates) {
        if (name.rfind("BM_InsertThroughCollections", 0) == 0)
            layer = rate;
        if (name.rfind("BM_InsertBareStatement", 0) == 0)
            bare = rate;
    }
    if (layer > 0 && bare > 0)
        std::printf("\ninsert rate, collections / bare statement: %.2f (goal: at least 0.50)\n", layer / bare);
    benchmark::Shutdown();
    return 0;
}
