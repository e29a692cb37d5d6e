// The teacher vault over an in-memory secure store: its first write, refusals, the size
// cap, the two queues, revocations, erasing, and grade drafts as separate records.

#include "teacher_app/data/teacher_vault.h"
#include "teacher_app/data/teacher_vault_document.h"

#include "support/gate.h"
#include "support/in_memory_secure_store.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "teacher_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kelmor::teacher {
namespace {

using kelmor::testing::Gate;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;
using test::dumped;
using test::js;

// The in-memory store behind a gate that holds every write, with the written keys in
// order and writes of chosen keys refused.
class GatedStore final : public SecureStore {
public:
    InMemorySecureStore inner;
    Gate gate;
    QStringList written;
    QString refusedContaining; // writes of keys containing it fail

    QCoro::Task<SecureStoreResult<std::optional<QString>>> read(QString key) override { return inner.read(key); }
    QCoro::Task<SecureStoreResult<>> write(QString key, QString value) override
    {
        QCoro::Task<> passing = gate.pass();
        co_await passing;
        if (!refusedContaining.isEmpty() && key.contains(refusedContaining))
            co_return SecureStoreResult<>::fail(SecureStoreError{QStringLiteral("refused")});
        written.append(key);
        QCoro::Task<SecureStoreResult<>> writing = inner.write(key, value);
        co_return co_await writing;
    }
    QCoro::Task<SecureStoreResult<>> remove(QString key) override { return inner.remove(key); }
    QCoro::Task<SecureStoreResult<bool>> containsKey(QString key) override { return inner.containsKey(key); }
    QCoro::Task<SecureStoreResult<QMap<QString, QString>>> readAll() override { return inner.readAll(); }
    QCoro::Task<SecureStoreResult<>> removeAll() override { return inner.removeAll(); }
};

// "ok" or the failure's message.
std::string outcome(const TeacherDone &done)
{
    return done.isOk() ? "ok" : done.error().message().toStdString();
}

class TeacherVaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container.overrideWithValue(teacherVaultStoreProvider, std::shared_ptr<SecureStore>(store));
    }

    std::shared_ptr<TeacherVault> opened()
    {
        std::shared_ptr<TeacherVault> vault = TeacherVault::device(container, account);
        EXPECT_EQ(outcome(runTask(vault->load())), "ok");
        return vault;
    }

    QMap<QString, QString> &values() { return const_cast<QMap<QString, QString> &>(store->inner.values()); }
    std::optional<QString> stored(const QString &key) const
    {
        const auto it = store->inner.values().find(key);
        return it == store->inner.values().end() ? std::nullopt : std::optional<QString>(*it);
    }
    QString gradeEntry(const QString &suffix) const { return account + QStringLiteral("_grade_v2_") + suffix; }
    QString rowOf(const QString &draftKey) const { return gradeEntry(TeacherDraftRecords::rowSuffix(draftKey)); }

    static TeacherVault::Mutate appendTo(const char *list, const char *item)
    {
        return [list, item](Json &doc) {
            if (!doc.contains(list))
                doc[list] = Json::array();
            doc[list].push_back(item);
        };
    }
    static TeacherVault::Transform draft(int grade)
    {
        return [grade](std::optional<Json>) { return TeacherResult<Json>::ok(Json{{"grade", grade}}); };
    }

    std::shared_ptr<GatedStore> store = std::make_shared<GatedStore>();
    state::ProviderContainer container;
    const QString account = TeacherVault::accountKey(QStringLiteral(" Teacher.One "));
};

TEST_F(TeacherVaultTest, FirstWriteFromNothingAndLoadRefusals)
{
    EXPECT_EQ(account, QStringLiteral("teacher_offline_v1_dGVhY2hlci5vbmU="));
    const std::shared_ptr<TeacherVault> vault = opened();
    EXPECT_EQ(dumped(vault->data()), "{}");
    EXPECT_EQ(outcome(runTask(vault->update([](Json &doc) { doc["meta"] = Json{{"name", "Иванова"}}; }))), "ok");
    EXPECT_EQ(stored(account), QStringLiteral(R"({"version":1,"meta":{"name":"Иванова"},"revocations":[],"cache":{}})"));

    struct Case {
        const char *document;
        const char *load;
    };
    const std::vector<Case> cases{
        {"{}", "ok"},
        {R"({"version":1,"cache":{}})", "ok"},
        {R"({"cache":{}})", "Неизвестная версия офлайн-хранилища."},
        {R"({"version":3})", "Неизвестная версия офлайн-хранилища."},
        {R"({"version":"2"})", "Неизвестная версия офлайн-хранилища."},
        {R"({"version":2})", "Не удалось прочитать список черновиков."},
        {"[1]", "Не удалось прочитать офлайн-хранилище."},
        {"{\"version\":1", "Не удалось прочитать офлайн-хранилище."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        values()[account] = QString::fromUtf8(c.document);
        EXPECT_EQ(outcome(runTask(TeacherVault::device(container, account)->load())), c.load);
    }
    // A vault without draft records cannot hold a version 2 document.
    TeacherVault::Storage storage;
    storage.read = [] { return readSecureEntry(std::make_shared<InMemorySecureStore>(QMap<QString, QString>{{"d", R"({"version":2})"}}), "d"); };
    storage.write = [](QString) -> QCoro::Task<TeacherDone> { co_return TeacherDone::ok(); };
    EXPECT_EQ(outcome(runTask(TeacherVault::create(storage)->load())), "Недоступно защищённое хранилище черновиков.");
}

TEST_F(TeacherVaultTest, SizeBoundaryAndFailedWritesLeaveMemoryUnchanged)
{
    const std::shared_ptr<TeacherVault> vault = opened();
    const auto padded = [](qint64 length) {
        return [length](Json &doc) { doc["pad"] = std::string(std::size_t(length), 'x'); };
    };
    ASSERT_EQ(outcome(runTask(vault->update(padded(0)))), "ok");
    const qint64 fitting = TeacherVault::kMaxBytes - stored(account)->toUtf8().size();

    EXPECT_EQ(outcome(runTask(vault->update(padded(fitting + 1)))),
              "Хранилище заполнено. Экспортируйте и синхронизируйте журналы.");
    EXPECT_EQ(stored(account)->size(), TeacherVault::kMaxBytes - fitting);
    EXPECT_EQ(outcome(runTask(vault->update(padded(fitting)))), "ok");
    EXPECT_EQ(stored(account)->toUtf8().size(), TeacherVault::kMaxBytes);

    // A refused write: neither the store nor the vault's memory changes, and the next
    // update builds on what was last written.
    ASSERT_EQ(outcome(runTask(vault->update(padded(1)))), "ok");
    const QString before = *stored(account);
    store->inner.failOperations(InMemorySecureStore::Operation::write, QStringLiteral("keychain locked"));
    EXPECT_EQ(outcome(runTask(vault->update(appendTo("log", "lost")))), "keychain locked");
    EXPECT_EQ(*stored(account), before);
    EXPECT_FALSE(vault->data().contains("log"));
    store->inner.clearFailures();
    ASSERT_EQ(outcome(runTask(vault->update(appendTo("log", "kept")))), "ok");
    EXPECT_EQ(dumped(vault->data()["log"]), R"(["kept"])");
}

TEST_F(TeacherVaultTest, FailingJobReachesItsCallerAndTheNextStillRuns)
{
    const std::shared_ptr<TeacherVault> vault = opened();
    store->gate.close();
    StartedTask<TeacherDone> first(vault->update(appendTo("log", "a")));
    StartedTask<TeacherDone> failing(
        vault->update([](Json &doc) { doc["pad"] = std::string(std::size_t(TeacherVault::kMaxBytes), 'x'); }));
    StartedTask<TeacherDone> third(vault->update(appendTo("log", "c")));
    store->gate.open();
    EXPECT_EQ(outcome(first.result()), "ok");
    EXPECT_EQ(outcome(failing.result()), "Хранилище заполнено. Экспортируйте и синхронизируйте журналы.");
    EXPECT_EQ(outcome(third.result()), "ok");
    // The third built on the first's document: nothing was lost between them.
    EXPECT_EQ(dumped(js(stored(account)->toStdString())["log"]), R"(["a","c"])");
}

TEST_F(TeacherVaultTest, EraseRefusesQueuedAndLaterWorkAndEmptiesTheAccount)
{
    const std::shared_ptr<TeacherVault> vault = opened();
    ASSERT_TRUE(runTask(vault->revokeAll({QStringLiteral("r")})));
    ASSERT_EQ(outcome(runTask(vault->updateGradeDraft(QStringLiteral("t"), draft(1)))), "ok");
    store->gate.close();
    StartedTask<TeacherDone> running(vault->update(appendTo("log", "a")));
    StartedTask<TeacherDone> queued(vault->update(appendTo("log", "b")));
    StartedTask<TeacherDone> erasing(vault->erase());
    StartedTask<TeacherDone> late(vault->update(appendTo("log", "c")));
    EXPECT_TRUE(late.isDone()); // refused at once, the queue untouched
    store->gate.open();

    EXPECT_EQ(outcome(running.result()), "ok");
    EXPECT_EQ(outcome(queued.result()), "Данные аккаунта удаляются.");
    EXPECT_EQ(outcome(late.result()), "Данные аккаунта удаляются.");
    EXPECT_EQ(outcome(erasing.result()), "ok");
    EXPECT_EQ(store->inner.values(), (QMap<QString, QString>{{account, QStringLiteral("{}")},
                                                            {account + QStringLiteral("_revocations"), QStringLiteral("[]")}}));
    EXPECT_TRUE(vault->revocations().isEmpty());
    EXPECT_FALSE(runTask(vault->revokeAll({QStringLiteral("x")})));
}

TEST_F(TeacherVaultTest, EveryHolderOfOneAccountWritesThroughOneVault)
{
    // Two repositories of one account (a restore while a sign-in's is still held): each
    // queues an item; neither write may overwrite the other's from a stale copy.
    const std::shared_ptr<TeacherVault> first = opened();
    const std::shared_ptr<TeacherVault> second = opened();
    EXPECT_EQ(first, second) << "one object per account";
    EXPECT_NE(TeacherVault::device(container, TeacherVault::accountKey(QStringLiteral("teacher.two"))), first);
    store->gate.close();
    StartedTask<TeacherDone> one(first->update(appendTo("queue", "open-1")));
    StartedTask<TeacherDone> two(second->update(appendTo("queue", "mark-2")));
    store->gate.open();
    EXPECT_EQ(outcome(one.result()), "ok");
    EXPECT_EQ(outcome(two.result()), "ok");
    EXPECT_EQ(dumped(js(stored(account)->toStdString())["queue"]), R"(["open-1","mark-2"])");

    // An erased account's next vault is a new one.
    ASSERT_EQ(outcome(runTask(first->erase())), "ok");
    const std::shared_ptr<TeacherVault> after = opened();
    EXPECT_NE(after, first);
    EXPECT_EQ(dumped(after->data()), "{}");
}

TEST_F(TeacherVaultTest, RevocationsSurviveInEitherStoreAndLateAllowLoses)
{
    values()[account] = QStringLiteral(R"({"version":1,"revocations":["doc"],"cache":{"a":{"saved":"2099-01-01T00:00:00.000","data":1}}})");
    values()[account + QStringLiteral("_revocations")] = QStringLiteral(R"(["list"])");
    const std::shared_ptr<TeacherVault> vault = opened();
    EXPECT_EQ(vault->revocations(), (QSet<QString>{QStringLiteral("doc"), QStringLiteral("list")}));

    // The allow was asked before the second revocation of the same key: it loses.
    store->gate.close();
    StartedTask<bool> revoke(vault->revokeAll({QStringLiteral("a")}));
    StartedTask<TeacherDone> allow(vault->allow(QStringLiteral("a")));
    StartedTask<bool> again(vault->revokeAll({QStringLiteral("a")}));
    store->gate.open();
    EXPECT_TRUE(revoke.result());
    EXPECT_EQ(outcome(allow.result()), "ok");
    EXPECT_TRUE(again.result());
    EXPECT_TRUE(vault->revocations().contains(QStringLiteral("a")));
    EXPECT_TRUE(stored(account + QStringLiteral("_revocations"))->contains(QStringLiteral("\"a\"")));
    EXPECT_EQ(dumped(vault->data()["cache"]), "{}");

    // An allow with nothing after it lifts the key from both stores.
    EXPECT_EQ(outcome(runTask(vault->allow(QStringLiteral("doc")))), "ok");
    EXPECT_FALSE(opened()->revocations().contains(QStringLiteral("doc")));

    // Refused writes: refused in this process, not stored anywhere.
    store->inner.failOperations(InMemorySecureStore::Operation::write, QStringLiteral("locked"));
    EXPECT_FALSE(runTask(vault->revokeAll({QStringLiteral("b")})));
    EXPECT_TRUE(vault->revocations().contains(QStringLiteral("b")));
    // A failed allow puts the key back.
    EXPECT_EQ(outcome(runTask(vault->allow(QStringLiteral("list")))), "locked");
    EXPECT_TRUE(vault->revocations().contains(QStringLiteral("list")));
}

// The two stored lists and what this process revoked before the load merge in order
// without repeats, also when they are long (a quadratic merge of these would take minutes).
TEST_F(TeacherVaultTest, RevocationListsMergeInOrderWithoutRepeats)
{
    Json own = Json::array({"a", "b", "a"});
    Json list = Json::array({"b", "c"});
    Json expected = Json::array({"a", "b"});
    for (int i = 0; i < 40000; ++i) {
        own.push_back("k" + std::to_string(i));
        list.push_back("k" + std::to_string(39999 - i));
        expected.push_back("k" + std::to_string(i));
    }
    list.push_back("z");
    expected.push_back("c");
    expected.push_back("z");
    values()[account] = QString::fromUtf8(json::dump(Json{{"version", 1}, {"revocations", own}}));
    values()[account + QStringLiteral("_revocations")] = QString::fromUtf8(json::dump(list));

    const std::shared_ptr<TeacherVault> vault = opened();
    EXPECT_EQ(vault->revocations().size(), qsizetype(expected.size()));
    EXPECT_TRUE(vault->revocations().contains(QStringLiteral("k123")));
    ASSERT_EQ(outcome(runTask(vault->update([](Json &) {}))), "ok");
    EXPECT_EQ(js(stored(account)->toStdString())["revocations"], expected);
}

// A cache row larger than the cap is not handed out: it reads as a row without its stamp
// and data, the damage every reader already turns down. Loading changes nothing stored;
// the row stays in the document until a write's trim drops it, and a row within the cap
// beside it is read as before.
TEST_F(TeacherVaultTest, ACacheRowOverTheCapReadsAsDamagedAndNothingIsDeleted)
{
    const std::string saved = "2099-01-01T00:00:00.000";
    const qint64 cap = TeacherVaultContents::kMaxCacheRowBytes;
    // {"saved":"…","data":"…"}: 22 bytes around the stamp and the text.
    const std::size_t fitting = std::size_t(cap - 22 - qint64(saved.size()));
    Json doc{{"version", 1},
             {"cache",
              {{"over", {{"saved", saved}, {"data", std::string(fitting + 1, 'x')}}},
               {"at", {{"saved", saved}, {"data", std::string(fitting, 'y')}}},
               {"small", {{"saved", saved}, {"data", 1}}}}}};
    ASSERT_EQ(json::dump(doc["cache"]["at"]).size(), cap);
    const QString text = QString::fromUtf8(json::dump(doc));
    values()[account] = text;

    const std::shared_ptr<TeacherVault> vault = opened();
    EXPECT_EQ(dumped(*vault->cacheRow(QStringLiteral("over"))), "{}");
    EXPECT_EQ(vault->cacheRow(QStringLiteral("at")), doc["cache"]["at"]);
    EXPECT_EQ(vault->cacheRow(QStringLiteral("small")), doc["cache"]["small"]);
    EXPECT_EQ(vault->cacheKeys(), (QStringList{QStringLiteral("over"), QStringLiteral("at"), QStringLiteral("small")}));
    EXPECT_EQ(*stored(account), text) << "the load deletes nothing";
    EXPECT_TRUE(store->written.isEmpty());

    // A write trims the cache to its budget, oldest first: the large rows go as any would.
    ASSERT_EQ(outcome(runTask(vault->update([](Json &document) { document["meta"] = Json::object(); }))), "ok");
    EXPECT_EQ(vault->cacheKeys(), QStringList{QStringLiteral("small")});
    EXPECT_EQ(vault->cacheRow(QStringLiteral("small")), doc["cache"]["small"]);
}

// A draft record over its cap, or records over the vault's limit together, are not parsed:
// the load fails as for any unreadable draft, and nothing is removed. A draft over the cap
// is refused before anything is written.
TEST_F(TeacherVaultTest, DraftRecordsOverTheirCapsAreRefused)
{
    std::shared_ptr<TeacherVault> vault = opened();
    ASSERT_EQ(outcome(runTask(vault->updateGradeDraft(QStringLiteral("t1"), draft(1)))), "ok");
    ASSERT_EQ(outcome(runTask(vault->updateGradeDraft(QStringLiteral("t2"), draft(2)))), "ok");

    const auto padded = [](qint64 bytes) {
        // {"pad":"…"}: 10 bytes around the text.
        return QString::fromUtf8(json::dump(Json{{"pad", std::string(std::size_t(bytes - 10), 'x')}}));
    };
    const QString atCap = padded(TeacherDraftRecords::kMaxDraftBytes);
    ASSERT_EQ(atCap.size(), TeacherDraftRecords::kMaxDraftBytes);
    values()[rowOf(QStringLiteral("t1"))] = atCap;
    EXPECT_EQ(dumped(opened()->data()["gradeDrafts"]["t2"]), R"({"grade":2})") << "a record at the cap is read";

    const QString over = padded(TeacherDraftRecords::kMaxDraftBytes + 1);
    values()[rowOf(QStringLiteral("t1"))] = over;
    EXPECT_EQ(outcome(runTask(TeacherVault::device(container, account)->load())),
              "Не удалось прочитать сохранённый черновик.");
    EXPECT_EQ(stored(rowOf(QStringLiteral("t1"))), over) << "kept";

    // Every record within the cap, but more than the vault holds together.
    values()[rowOf(QStringLiteral("t1"))] = atCap;
    QString index = QStringLiteral(R"({"t1":true,"t2":true)");
    for (int i = 0; i < TeacherDraftRecords::kMaxTotalBytes / TeacherDraftRecords::kMaxDraftBytes; ++i) {
        const QString draftKey = QStringLiteral("p%1").arg(i);
        index += QStringLiteral(R"(,"%1":true)").arg(draftKey);
        values()[rowOf(draftKey)] = atCap;
    }
    values()[gradeEntry(QStringLiteral("index"))] = index + QLatin1Char('}');
    EXPECT_EQ(outcome(runTask(TeacherVault::device(container, account)->load())),
              "Не удалось прочитать сохранённый черновик.");

    // A draft over the cap is never written.
    values()[gradeEntry(QStringLiteral("index"))] = QStringLiteral(R"({"t1":true,"t2":true})");
    vault = opened();
    store->written.clear();
    EXPECT_EQ(outcome(runTask(vault->updateGradeDraft(QStringLiteral("t3"), [](std::optional<Json>) {
                  return TeacherResult<Json>::ok(
                      Json{{"pad", std::string(std::size_t(TeacherDraftRecords::kMaxDraftBytes), 'x')}});
              }))),
              "Черновик слишком большой для сохранения.");
    EXPECT_TRUE(store->written.isEmpty());
    EXPECT_FALSE(vault->data()["gradeDrafts"].contains("t3"));
}

TEST_F(TeacherVaultTest, ForgetLeavesAnotherLatestAccount)
{
    const std::shared_ptr<TeacherVault> vault = opened();
    ASSERT_EQ(outcome(runTask(vault->updateGradeDraft(QStringLiteral("t1"), draft(5)))), "ok");
    ASSERT_TRUE(runTask(vault->revokeAll({QStringLiteral("k")})));
    const QString other = TeacherVault::accountKey(QStringLiteral("other"));
    ASSERT_EQ(outcome(runTask(TeacherVault::remember(container, other))), "ok");

    EXPECT_EQ(outcome(runTask(TeacherVault::forget(container, account))), "ok");
    EXPECT_EQ(store->inner.values().keys(), QStringList{TeacherVault::latestEntry()});
    EXPECT_EQ(runTask(TeacherVault::latestKey(container)).value(), other);

    ASSERT_EQ(outcome(runTask(TeacherVault::forget(container, other))), "ok");
    EXPECT_EQ(runTask(TeacherVault::latestKey(container)).value(), std::nullopt);
}

TEST_F(TeacherVaultTest, MigrationMovesDraftsToRecordsBeforeTheDocument)
{
    values()[account] = QStringLiteral(
        R"({"version":1,"gradeDrafts":{"t1":{"grade":1},"t2":{"grade":2},"T1":{"grade":3}},"cache":{}})");
    const std::shared_ptr<TeacherVault> vault = opened();
    EXPECT_EQ(outcome(runTask(vault->updateGradeDraft(QStringLiteral("t4"), draft(4)))), "ok");

    EXPECT_EQ(store->written.first(), gradeEntry(QStringLiteral("index")));
    EXPECT_EQ(store->written.last(), rowOf(QStringLiteral("t4")));
    EXPECT_LT(store->written.indexOf(rowOf(QStringLiteral("T1"))), store->written.indexOf(account));
    EXPECT_NE(rowOf(QStringLiteral("t1")), rowOf(QStringLiteral("T1")));
    EXPECT_EQ(stored(gradeEntry(QStringLiteral("index"))), QStringLiteral(R"({"t1":true,"t2":true,"T1":true,"t4":false})"));
    const Json document = js(stored(account)->toStdString());
    EXPECT_EQ(document["version"], 2);
    EXPECT_FALSE(document.contains("gradeDrafts"));
    const char *drafts = R"({"t1":{"grade":1},"t2":{"grade":2},"T1":{"grade":3},"t4":{"grade":4}})";
    EXPECT_EQ(dumped(vault->data()["gradeDrafts"]), drafts);
    EXPECT_EQ(dumped(opened()->data()["gradeDrafts"]), drafts);

    // A version 2 document takes no drafts through update, and nothing is written.
    const int writes = store->written.size();
    EXPECT_EQ(outcome(runTask(vault->update([](Json &doc) { doc["gradeDrafts"] = Json::object(); }))),
              "Для изменения оценки используйте запись черновика.");
    EXPECT_EQ(store->written.size(), writes);
}

TEST_F(TeacherVaultTest, DraftRecordsIndexBeforeRowAndLoadSkipsOnlyUnconfirmed)
{
    std::shared_ptr<TeacherVault> vault = opened();
    ASSERT_EQ(outcome(runTask(vault->updateGradeDraft(QStringLiteral("t1"), draft(1)))), "ok");

    // A first save whose record write never completes: announced, skipped at load.
    store->refusedContaining = TeacherDraftRecords::rowSuffix(QStringLiteral("t2"));
    EXPECT_EQ(outcome(runTask(vault->updateGradeDraft(QStringLiteral("t2"), draft(2)))), "refused");
    EXPECT_EQ(stored(gradeEntry(QStringLiteral("index"))), QStringLiteral(R"({"t1":false,"t2":false})"));
    store->refusedContaining.clear();
    vault = opened();
    EXPECT_EQ(dumped(vault->data()["gradeDrafts"]), R"({"t1":{"grade":1}})");

    // A draft loaded and saved again becomes confirmed before its record is rewritten.
    store->written.clear();
    ASSERT_EQ(outcome(runTask(vault->updateGradeDraft(QStringLiteral("t1"), draft(7)))), "ok");
    EXPECT_EQ(store->written, (QStringList{gradeEntry(QStringLiteral("index")), rowOf(QStringLiteral("t1"))}));
    EXPECT_EQ(stored(gradeEntry(QStringLiteral("index"))), QStringLiteral(R"({"t1":true,"t2":false})"));

    // A confirmed draft without its record cannot be loaded.
    values().remove(rowOf(QStringLiteral("t1")));
    EXPECT_EQ(outcome(runTask(TeacherVault::device(container, account)->load())),
              "Не удалось прочитать сохранённый черновик.");
}

TEST(TeacherInMemoryVaultTest, KeepsDraftsInsideTheDocument)
{
    const std::shared_ptr<TeacherVault> vault = TeacherVault::inMemory();
    ASSERT_EQ(runTask(vault->load()).isOk(), true);
    ASSERT_TRUE(runTask(vault->updateGradeDraft(QStringLiteral("t"), [](std::optional<Json> current) {
                    return TeacherResult<Json>::ok(Json{{"seen", current.has_value()}});
                })).isOk());
    ASSERT_TRUE(runTask(vault->updateGradeDraft(QStringLiteral("t"), [](std::optional<Json> current) {
                    return TeacherResult<Json>::ok(Json{{"seen", current.has_value()}});
                })).isOk());
    EXPECT_EQ(vault->data()["version"], 1);
    EXPECT_EQ(dumped(vault->data()["gradeDrafts"]), R"({"t":{"seen":true}})");
}

} // namespace
} // namespace kelmor::teacher
