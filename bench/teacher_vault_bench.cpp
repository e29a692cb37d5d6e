// What one write of the teacher vault costs: a full-document update of an account whose
// cache holds about 4 MiB, and one grade-draft update of a version 2 vault, both through
// the sealed secret store in a temporary folder (AES-256-GCM on a worker, the atomic file
// write), and the same update over an in-memory store for the share of sealing and disk;
// and 200 keystrokes of the message editor, each a draft save started at once, without
// delay or batching, over that large sealed vault.
//
//   teacher_vault_bench [--benchmark_filter=…]

#include "core/auth/sealed_secret_store.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_cache_codec.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_app/domain/teacher_message_drafts.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

using namespace kelmor;
using namespace kelmor::teacher;

namespace {

// The keychain's stand-in: the sealing key in memory.
class MemoryKeychain final : public SecureStore {
public:
    QCoro::Task<SecureStoreResult<std::optional<QString>>> read(QString key) override
    {
        co_return SecureStoreResult<std::optional<QString>>::ok(
            m_values.contains(key) ? std::optional<QString>(m_values.value(key)) : std::nullopt);
    }
    QCoro::Task<SecureStoreResult<>> write(QString key, QString value) override
    {
        m_values.insert(key, value);
        co_return SecureStoreResult<>::ok();
    }
    QCoro::Task<SecureStoreResult<>> remove(QString key) override
    {
        m_values.remove(key);
        co_return SecureStoreResult<>::ok();
    }
    QCoro::Task<SecureStoreResult<bool>> containsKey(QString key) override
    {
        co_return SecureStoreResult<bool>::ok(m_values.contains(key));
    }
    QCoro::Task<SecureStoreResult<QMap<QString, QString>>> readAll() override
    {
        co_return SecureStoreResult<QMap<QString, QString>>::ok(m_values);
    }
    QCoro::Task<SecureStoreResult<>> removeAll() override
    {
        m_values.clear();
        co_return SecureStoreResult<>::ok();
    }

private:
    QMap<QString, QString> m_values;
};

template <typename T>
QCoro::Task<> store(QCoro::Task<T> task, std::optional<T> *into, QEventLoop *loop)
{
    into->emplace(co_await task);
    loop->quit();
}

template <typename T>
T wait(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    QCoro::Task<> waiting = store(std::move(task), &result, &loop);
    if (!result)
        loop.exec();
    return std::move(*result);
}

void check(const TeacherDone &done, benchmark::State &state)
{
    if (done.isError())
        state.SkipWithError(done.error().toString().toStdString().c_str());
}

// About 3.9 MiB of fresh cache rows: within the trim's budget, so every update keeps them.
void fillCache(Json &document)
{
    const std::string saved = json::toStd(SystemClock().now().toIso8601String());
    const std::string text(100 * 1000, 'x');
    Json &cache = document["cache"];
    for (int i = 0; i < 40; ++i)
        cache["contents:" + std::to_string(i)] = Json{{"saved", saved}, {"data", text}};
}

struct SealedVault {
    QTemporaryDir dir;
    state::ProviderContainer container;
    std::shared_ptr<TeacherVault> vault;

    SealedVault()
    {
        container.overrideWithValue(teacherVaultStoreProvider,
                                    std::shared_ptr<SecureStore>(std::make_shared<SealedSecretStore>(
                                        QDir(dir.path()).filePath(QStringLiteral("teacher_vault")),
                                        std::make_shared<MemoryKeychain>())));
        vault = TeacherVault::device(container, TeacherVault::accountKey(QStringLiteral("bench")));
    }
};

void BM_SealedFullDocumentUpdate(benchmark::State &state)
{
    SealedVault sealed;
    check(wait(sealed.vault->load()), state);
    check(wait(sealed.vault->update(fillCache)), state);
    int round = 0;
    for (auto _ : state)
        check(wait(sealed.vault->update([&round](Json &doc) { doc["meta"]["round"] = ++round; })), state);
    state.counters["document_bytes"] = double(json::dump(sealed.vault->data()).size());
}
BENCHMARK(BM_SealedFullDocumentUpdate)->Unit(benchmark::kMillisecond);

void BM_InMemoryFullDocumentUpdate(benchmark::State &state)
{
    const std::shared_ptr<TeacherVault> vault = TeacherVault::inMemory();
    check(wait(vault->load()), state);
    check(wait(vault->update(fillCache)), state);
    int round = 0;
    for (auto _ : state)
        check(wait(vault->update([&round](Json &doc) { doc["meta"]["round"] = ++round; })), state);
}
BENCHMARK(BM_InMemoryFullDocumentUpdate)->Unit(benchmark::kMillisecond);

void BM_SealedGradeDraftUpdate(benchmark::State &state)
{
    SealedVault sealed;
    check(wait(sealed.vault->load()), state);
    check(wait(sealed.vault->update(fillCache)), state);
    const auto draft = [](int grade) {
        return [grade](std::optional<Json>) {
            return TeacherResult<Json>::ok(Json{{"grade", grade}, {"feedback", "Хорошая работа"}});
        };
    };
    check(wait(sealed.vault->updateGradeDraft(QStringLiteral("assign:1:user:2"), draft(0))), state); // the migration
    int round = 0;
    for (auto _ : state)
        check(wait(sealed.vault->updateGradeDraft(QStringLiteral("assign:1:user:2"), draft(++round))), state);
}
BENCHMARK(BM_SealedGradeDraftUpdate)->Unit(benchmark::kMillisecond);

// Every save of a burst, awaited in the order they started; the first failure, if any.
QCoro::Task<TeacherDone> allOf(std::vector<QCoro::Task<TeacherDone>> saves)
{
    TeacherDone outcome = TeacherDone::ok();
    for (QCoro::Task<TeacherDone> &save : saves) {
        const TeacherDone done = co_await std::move(save);
        if (done.isError() && outcome.isOk())
            outcome = done;
    }
    co_return outcome;
}

void BM_SealedKeystrokeSaves(benchmark::State &state)
{
    constexpr int kKeystrokes = 200;
    SealedVault sealed;
    check(wait(sealed.vault->load()), state);
    check(wait(sealed.vault->update(fillCache)), state);
    TeacherMessageDrafts drafts(sealed.vault);
    const QString key = QStringLiteral("forum:1911:7101:0");
    for (auto _ : state) {
        QString message;
        std::vector<QCoro::Task<TeacherDone>> saves;
        saves.reserve(kKeystrokes);
        for (int i = 0; i < kKeystrokes; ++i) {
            message += QLatin1Char(char('a' + i % 26));
            saves.push_back(drafts.save(key, QStringLiteral("Объявление"), message));
        }
        check(wait(allOf(std::move(saves))), state);
    }
    state.counters["saves_per_second"] =
        benchmark::Counter(double(kKeystrokes) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SealedKeystrokeSaves)->Unit(benchmark::kMillisecond);

// What the UI thread spends on an account's saved lists, to know what must move to a worker:
// the vault's load of a document with a 4 MiB cache (its parse runs on a worker; this is the
// whole load as the caller waits for it), and the two steps of a saved list of 10,000
// participants on the caller's thread: copying the row out of the document and decoding
// its records.
void BM_SealedLoadOfALargeVault(benchmark::State &state)
{
    SealedVault sealed;
    check(wait(sealed.vault->load()), state);
    check(wait(sealed.vault->update(fillCache)), state);
    for (auto _ : state) {
        const std::shared_ptr<TeacherVault> vault = TeacherVault::create(
            {[&sealed] { return readSecureEntry(sealed.container.read(teacherVaultStoreProvider),
                                                TeacherVault::accountKey(QStringLiteral("bench"))); },
             [](QString) -> QCoro::Task<TeacherDone> { co_return TeacherDone::ok(); }, {}, {}, {}, {}});
        check(wait(vault->load()), state);
    }
}
BENCHMARK(BM_SealedLoadOfALargeVault)->Unit(benchmark::kMillisecond);

Json tenThousandParticipants()
{
    Json rows = Json::array();
    for (int i = 1; i <= 10000; ++i)
        rows.push_back(TeacherCacheCodec::participant(
            {i, QStringLiteral("Студентка Анна Николаевна Номер %1").arg(i)}));
    return rows;
}

void BM_CopyTenThousandSavedRows(benchmark::State &state)
{
    const std::shared_ptr<TeacherVault> vault = TeacherVault::inMemory();
    check(wait(vault->load()), state);
    const std::string saved = json::toStd(SystemClock().now().toIso8601String());
    check(wait(vault->update([&saved](Json &doc) {
              doc["cache"]["participants:1:0"] = Json{{"saved", saved}, {"data", tenThousandParticipants()}};
          })),
          state);
    for (auto _ : state)
        benchmark::DoNotOptimize(vault->cacheRow(QStringLiteral("participants:1:0")));
}
BENCHMARK(BM_CopyTenThousandSavedRows)->Unit(benchmark::kMillisecond);

void BM_DecodeTenThousandSavedRows(benchmark::State &state)
{
    const Json rows = tenThousandParticipants();
    for (auto _ : state) {
        const ModelResult<std::vector<CourseParticipant>> read =
            TeacherCacheCodec::readRows<CourseParticipant>(rows, &CourseParticipant::fromJson);
        if (read.isError() || read.value().size() != 10000)
            state.SkipWithError("the rows did not read back");
    }
}
BENCHMARK(BM_DecodeTenThousandSavedRows)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
