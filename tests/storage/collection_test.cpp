/*
 * Exercises the typed object store against a real database in a temporary directory, from single
 * puts through queries, watches, old schemas and reopening. The fixture opens a store before the
 * test body and closes it afterwards, and its helpers wrap the store so that tests work with plain
 * records. Writes go through writeTxn, whose result tells whether the commit happened, while reads
 * run outside it and return a result that must be unwrapped. A put writes the assigned id back
 * into the record it was given, and many later checks depend on that. The last two tests manage
 * their own store, because they need control over what exists before opening or over when the
 * store closes.
 */
#include "test_records.h"

#include "support/owner_ids.h"
#include "support/raw_sql.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QObject>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace kelmor;
using namespace kelmor::storage;
using namespace kelmor::storage::fixtures;
using kelmor::testing::rawExec;

namespace {

// Reading an integer column that has no value gives this number, so it doubles as the marker for
// an absent integer. The smallest integer that can be stored as a real value is therefore kMin +
// 1, which the round-trip test uses.
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Leaves the id at its default, so a put assigns a fresh one. The default serial of 0 counts as an
// absent key in the unique rule on serial, which lets one owner have many gadgets from this helper
// without their replacing one another.
Gadget makeGadget(const QString &code, qint64 owner, qint64 serial = 0)
{
    Gadget g;
    g.code = code;
    g.ownerStudentId = kelmor::testing::ownerOf(owner);
    g.serial = serial;
    return g;
}

class CollectionTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    // Runs even when open() failed inside SetUp, in which case the store pointer is still null;
    // hence the check.
    void TearDown() override
    {
        if (store)
            store->close();
    }

    // A failed ASSERT returns from this helper alone, but since SetUp calls it, GoogleTest then
    // skips the test body, so tests may use the store without checking the pointer.
    void open()
    {
        auto opened = ObjectStore::open(dir.path(), QStringLiteral("collection-test"), testSchemas());
        ASSERT_TRUE(opened) << opened.error().toString().toStdString();
        store = opened.value();
    }

    Collection<Gadget> gadgets() { return store->collection<Gadget>(); }

    // Elements of an initializer_list are const, while put writes the new id into its argument, so
    // the loop works on copies. The caller never sees the ids; tests that need them call put or
    // putAll on their own variables.
    void put(std::initializer_list<Gadget> rows)
    {
        auto r = store->writeTxn([&]() {
            for (Gadget g : rows)
                gadgets().put(g);
        });
        ASSERT_TRUE(r) << r.error().toString().toStdString();
    }

    // No sort is given, and callers rely on the rows coming back in id order. A failed read is
    // recorded as a test failure and yields an empty list, so the calling test carries on.
    QList<Gadget> all()
    {
        auto rows = gadgets().query().findAll();
        EXPECT_TRUE(rows);
        return rows ? rows.value() : QList<Gadget>{};
    }

    // Declared before the store because members are destroyed in reverse order: the store pointer
    // is released first and the directory with the database files goes last.
    kelmor::testing::TempAppDir dir;
    std::shared_ptr<ObjectStore> store;
};

TEST_F(CollectionTest, PutWritesEveryKindAndReadsItBack)
{
    const kelmor::test::ScopedTimeZone zone("Europe/Berlin");
    // With a zero offset, local and UTC readings would be identical and the date-time checks below
    // could pass without proving anything. Berlin is one hour ahead of UTC in January.
    ASSERT_NE(DateTime::local(2024, 1, 15).timeZoneOffset().count(), 0);
    Gadget g = makeGadget(QStringLiteral("K-1"), 7, 42);
    // Holds both quote characters, a statement separator and a comment marker, so the text
    // survives only if it is passed to the database as a value and not as part of the SQL. The
    // Cyrillic letters check the encoding as well.
    g.note = QStringLiteral("Записка 'it''s' \"quoted\"; DROP TABLE Gadget;--");
    // 2^63 - 1 has no exact double representation, so a detour through floating point on the way
    // in or out would change it.
    g.count = std::numeric_limits<qint64>::max();
    g.ratio = 85.0;
    // The sum is 0.30000000000000004 rather than 0.3, which shows up any rounding to fewer than 17
    // significant digits.
    g.score = 0.1 + 0.2;
    g.flag = true;
    g.maybe = false;
    // The last argument is 123 microseconds; storage in whole milliseconds would drop it.
    g.seenAt = DateTime::local(2024, 1, 15, 0, 0, 0, 0, 123);
    // In Berlin the clocks jump from 02:00 to 03:00 that night, so 02:30 does not occur on the
    // wall clock. Whatever instant the constructor settles on has to come back unchanged.
    g.madeAt = DateTime::local(2025, 3, 30, 2, 30); // near a DST change in many zones
    Part first;
    first.label = QStringLiteral("первая");
    first.size = 3;
    first.fittedAt = DateTime::local(2023, 12, 31, 23, 59, 59, 999, 999);
    first.spare = true;
    Bolt bolt;
    bolt.thread = QStringLiteral("M6");
    bolt.torque = 1e-9;
    Bolt other;
    other.thread = QStringLiteral("M8\n\t\"x\"");
    first.bolts = {bolt, other};
    Part second;
    // The largest value here and kMin + 1 in the next part probe both ends of the integer range
    // inside embedded objects. The two also differ in their label: this one leaves it unset, the
    // next sets it to a null QString, which is not the same as having no label.
    second.size = std::numeric_limits<qint64>::max();
    Part third;
    third.size = kMin + 1;
    third.label = QString();
    g.parts = {first, second, third};

    // The put goes to a copy, so g keeps the values as they were before the write. Further down
    // just the id is taken over from the copy, and a put that altered another field of its
    // argument would not go unnoticed.
    Gadget written = g;
    auto r = store->writeTxn([&]() { return gadgets().put(written); });
    ASSERT_TRUE(r) << r.error().toString().toStdString();
    EXPECT_EQ(written.id, r.value());
    EXPECT_NE(written.id, kAutoIncrement);

    auto read = gadgets().get(written.id);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read.value().has_value());
    g.id = written.id;
    EXPECT_EQ(*read.value(), g);
    EXPECT_FALSE(read.value()->seenAt->isUtc());

    // A date-time handed in as UTC comes back as the same instant in local time, stored
    // as microseconds since the epoch.
    Gadget utc = makeGadget(QStringLiteral("K-2"), 7);
    utc.seenAt = DateTime::utc(2024, 1, 15, 9, 30, 0, 0, 7);
    ASSERT_TRUE(store->writeTxn([&]() { gadgets().put(utc); }));
    auto back = gadgets().get(utc.id).value();
    // 09:30 UTC reads as 10:30 in Berlin, with the 7 microseconds intact. The projection that
    // follows looks at the raw column and expects the same count of microseconds, independent of
    // the zone.
    EXPECT_EQ(back->seenAt, utc.seenAt->toLocal());
    auto micros = gadgets().query().idEqualTo(utc.id).property<qint64>(QStringLiteral("seenAt")).findAll();
    ASSERT_TRUE(micros);
    EXPECT_EQ(micros.value(), QList<qint64>{utc.seenAt->microsecondsSinceEpoch()});

    // The derived column holds what was computed at the write.
    auto shout = gadgets().query().idEqualTo(written.id).property<QString>(QStringLiteral("shout")).findAll();
    ASSERT_TRUE(shout);
    EXPECT_EQ(shout.value(), QStringList{g.note->toUpper()});
}

TEST_F(CollectionTest, AutomaticIdsAreWrittenBackAndNeverReused)
{
    Gadget a = makeGadget(QStringLiteral("a"), 1);
    Gadget b = makeGadget(QStringLiteral("b"), 1);
    ASSERT_TRUE(store->writeTxn([&]() {
        gadgets().put(a);
        gadgets().put(b);
    }));
    // Row b holds the highest id when it is deleted. A plain SQLite row id would be handed out
    // again at that point, so c getting a larger id than b shows that used ids stay retired.
    EXPECT_LT(a.id, b.id);
    ASSERT_TRUE(store->writeTxn([&]() { gadgets().deleteById(b.id); }));
    Gadget c = makeGadget(QStringLiteral("c"), 1);
    ASSERT_TRUE(store->writeTxn([&]() { gadgets().put(c); }));
    EXPECT_GT(c.id, b.id);

    // A given id is kept, and putting it again replaces that row.
    Gadget fixed = makeGadget(QStringLiteral("fixed"), 1);
    fixed.id = 1000;
    ASSERT_TRUE(store->writeTxn([&]() { gadgets().put(fixed); }));
    fixed.note = QStringLiteral("again");
    ASSERT_TRUE(store->writeTxn([&]() { gadgets().put(fixed); }));
    EXPECT_EQ(fixed.id, 1000);
    EXPECT_EQ(gadgets().get(1000).value()->note, QStringLiteral("again"));
    // The rows are a, c and the one with id 1000: b was deleted, and the second put of 1000
    // replaced its row instead of adding one.
    EXPECT_EQ(gadgets().count().value(), 3);
}

TEST_F(CollectionTest, UniqueKeysReplaceWithinOneOwnerAndAbsentKeysNeverCollapse)
{
    struct Case {
        const char *name;
        QList<Gadget> puts;
        QStringList survivors; // notes of the rows left, in id order
    };
    auto g = [](const char *code, qint64 owner, qint64 serial, const char *note) {
        Gadget x = makeGadget(QString::fromUtf8(code), owner, serial);
        x.note = QString::fromUtf8(note);
        return x;
    };
    // Both unique rules include the owner: one pairs it with code, the other with serial. In the
    // last case z has code a like x and serial 5 like y, so it collides with x under the first
    // rule and with y under the second, and a single put removes both. Empty text and serial 0
    // count as absent and take no part in the rules.
    const QList<Case> cases = {
        {"same key, same owner: the later stays", {g("k", 1, 0, "first"), g("k", 1, 0, "second")}, {"second"}},
        {"same key, two owners: both stay", {g("k", 1, 0, "one"), g("k", 2, 0, "two")}, {"one", "two"}},
        {"empty text key never collapses", {g("", 1, 0, "x"), g("", 1, 0, "y")}, {"x", "y"}},
        {"zero key never collapses", {g("a", 1, 0, "x"), g("b", 1, 0, "y")}, {"x", "y"}},
        {"second unique index replaces too", {g("a", 1, 9, "x"), g("b", 1, 9, "y")}, {"y"}},
        {"one put can replace two rows", {g("a", 1, 0, "x"), g("b", 1, 5, "y"), g("a", 1, 5, "z")}, {"z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases reuse the same codes and owners, so leftovers from the previous case would be
        // replaced or counted along with the new rows.
        ASSERT_TRUE(store->writeTxn([&]() { gadgets().clear(); }));
        // putAll needs rows it can modify, as it writes the ids back, while the case itself is
        // const.
        QList<Gadget> rows = c.puts;
        ASSERT_TRUE(store->writeTxn([&]() { return gadgets().putAll(rows); }));
        QStringList notes;
        for (const Gadget &row : all())
            notes << row.note.value_or(QString());
        EXPECT_EQ(notes, c.survivors);
    }

    // Lookups find present and absent keys alike.
    ASSERT_TRUE(store->writeTxn([&]() { gadgets().clear(); }));
    put({g("", 1, 0, "x"), g("", 1, 0, "y"), g("k", 1, 0, "z")});
    EXPECT_EQ(gadgets().query().equalTo(QStringLiteral("code"), QString()).count().value(), 2);
    // The null key matches the two rows stored with empty text and "k" matches one, giving 3.
    // Absent keys are exempt from uniqueness but can still be searched for.
    EXPECT_EQ(gadgets().query().anyOf(QStringLiteral("code"), {QString(), QStringLiteral("k")}).count().value(), 3);
    EXPECT_EQ(gadgets().query().anyOf(QStringLiteral("code"), {QStringLiteral("k")}).count().value(), 1);

    // The replacing row is a new row: it has its own, newer id.
    ASSERT_TRUE(store->writeTxn([&]() { gadgets().clear(); }));
    Gadget first = g("k", 1, 0, "first");
    Gadget second = g("k", 1, 0, "second");
    ASSERT_TRUE(store->writeTxn([&]() {
        gadgets().put(first);
        gadgets().put(second);
    }));
    EXPECT_GT(second.id, first.id);
    EXPECT_FALSE(gadgets().get(first.id).value().has_value());
}

TEST_F(CollectionTest, AFailedWriteRollsBackTheWholeTransaction)
{
    int emissions = 0;
    // Registering the watch delivers the current result at once, so the counter starts at 1 and
    // any later rise stands for a commit.
    QueryWatch watch = gadgets().query().watch(nullptr, [&](const QList<Gadget> &) { ++emissions; });
    ASSERT_EQ(emissions, 1);

    Gadget fine = makeGadget(QStringLiteral("fine"), 1);
    Gadget unset; // `code` and `serial` were never set
    unset.ownerStudentId = kelmor::testing::ownerOf(1);
    // Both results start out as successes, so the failures expected below can come only from the
    // puts inside the transaction.
    StoreResult<qint64> putResult = StoreResult<qint64>::ok(0);
    StoreResult<qint64> later = StoreResult<qint64>::ok(0);
    // The body ignores the failed put and returns nothing, yet the transaction must fail: the
    // first error sticks, makes the later put fail too, and becomes the result of writeTxn. The
    // valid first put is undone with the rest.
    auto r = store->writeTxn([&]() {
        gadgets().put(fine);
        putResult = gadgets().put(unset);
        Gadget another = makeGadget(QStringLiteral("another"), 1);
        later = gadgets().put(another); // does nothing: the transaction has failed
    });
    ASSERT_FALSE(r);
    ASSERT_FALSE(putResult);
    EXPECT_EQ(putResult.error().kind, StoreError::Kind::State);
    EXPECT_TRUE(putResult.error().message.contains(QStringLiteral("'code'")));
    EXPECT_FALSE(later);
    EXPECT_EQ(r.error(), putResult.error());
    EXPECT_EQ(gadgets().count().value(), 0);

    // A body that reports a failure, or throws, rolls back as well.
    auto reported = store->writeTxn([&]() -> StoreResult<Unit> {
        Gadget g = makeGadget(QStringLiteral("x"), 1);
        gadgets().put(g);
        return StoreResult<Unit>::fail(StoreError::state(QStringLiteral("changed my mind")));
    });
    EXPECT_FALSE(reported);
    // The exception reaches the caller after the rollback instead of being turned into a failed
    // result.
    EXPECT_THROW(store->writeTxn([&]() {
        Gadget g = makeGadget(QStringLiteral("y"), 1);
        gadgets().put(g);
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_EQ(gadgets().count().value(), 0);
    // Three transactions have put rows and none committed, so the watch has stayed silent since
    // its first result.
    EXPECT_EQ(emissions, 1);

    // Embedded objects must be complete too.
    Gadget withPart = makeGadget(QStringLiteral("p"), 1);
    // A part with just its size set is accepted in the round-trip test, so here it is the unset
    // size that makes the put fail.
    withPart.parts = {Part{}};
    EXPECT_FALSE(store->writeTxn([&]() { return gadgets().put(withPart); }));

    // Writes belong in a transaction, and transactions do not nest.
    EXPECT_THROW(gadgets().put(fine), std::logic_error);
    EXPECT_THROW(store->writeTxn([&]() { store->writeTxn([]() {}); }), std::logic_error);
    // The inner writeTxn throws through the body of the outer one; the outer transaction must be
    // closed on that path too, or the next write would count as nested.
    EXPECT_FALSE(store->inWriteTxn());
    EXPECT_TRUE(store->writeTxn([&]() { gadgets().put(fine); }));
    EXPECT_EQ(emissions, 2);
}

TEST_F(CollectionTest, QueriesFilterSortCountProjectAndDelete)
{
    auto at = [](int day) { return DateTime::local(2024, 5, day, 12); };
    Gadget a = makeGadget(QStringLiteral("a"), 1, 10);
    a.seenAt = at(3);
    a.count = 5;
    Gadget b = makeGadget(QStringLiteral("b"), 1, 20);
    Gadget c = makeGadget(QStringLiteral("c"), 1, 30);
    c.seenAt = at(9);
    c.count = 7;
    Gadget d = makeGadget(QStringLiteral("d"), 2, 40);
    d.seenAt = at(20);
    Gadget e = makeGadget(QStringLiteral("E"), 1, 50);
    e.seenAt = at(1);
    QList<Gadget> rows{a, b, c, d, e};
    ASSERT_TRUE(store->writeTxn([&]() { return gadgets().putAll(rows); }));
    // putAll wrote the ids into the list, not into the variables the list was copied from. The
    // three whose ids are needed at the end are copied back.
    a = rows[0];
    c = rows[2];
    d = rows[3];

    // A base query that is extended many times below. Adding a filter or a sort yields a new query
    // and leaves this one as it was; otherwise the filters for "e" and "E" would pile up and the
    // second count would be 0 instead of 1.
    auto owner1 = gadgets().query().equalTo(QStringLiteral("ownerStudentId"), qint64(1));
    auto codes = [](const StoreResult<QList<Gadget>> &rows) {
        QStringList out;
        for (const Gadget &g : rows.value())
            out << g.code.value();
        return out;
    };

    // Newest first; rows without a date go last.
    EXPECT_EQ(codes(owner1.sortByDesc(QStringLiteral("seenAt")).findAll()),
              (QStringList{"c", "a", "E", "b"}));
    // Owner 1 has the serials 10, 20, 30 and 50. The offset skips 10 and the limit then takes 20
    // and 30, which are b and c.
    EXPECT_EQ(codes(owner1.sortBy(QStringLiteral("serial")).limit(2).offset(1).findAll()),
              (QStringList{"b", "c"}));
    // Text equality is exact.
    EXPECT_EQ(owner1.equalTo(QStringLiteral("code"), QStringLiteral("e")).count().value(), 0);
    EXPECT_EQ(owner1.equalTo(QStringLiteral("code"), QStringLiteral("E")).count().value(), 1);
    // Lower bounds with and without the bound itself.
    EXPECT_EQ(codes(owner1.greaterThan(QStringLiteral("serial"), qint64(30), true).findAll()),
              (QStringList{"c", "E"}));
    EXPECT_EQ(codes(owner1.greaterThan(QStringLiteral("serial"), qint64(30)).findAll()), (QStringList{"E"}));
    // Date-times are stored as microseconds, so the bounds are passed in that form. The flags
    // include the lower bound and exclude the upper one: a on day 3 and c on day 9 match, d lies
    // exactly on day 20 and drops out, E on day 1 is too early, and b has no date to compare.
    EXPECT_EQ(codes(gadgets().query().between(QStringLiteral("seenAt"), at(2).microsecondsSinceEpoch(),
                                               at(20).microsecondsSinceEpoch(), true, false).findAll()),
              (QStringList{"a", "c"}));
    // The result follows id order, not the order of the values in the list.
    EXPECT_EQ(codes(gadgets().query().anyOf(QStringLiteral("code"), {QStringLiteral("d"), QStringLiteral("b")}).findAll()),
              (QStringList{"b", "d"}));
    // An empty list of values matches nothing; it does not mean that the filter is left out.
    EXPECT_EQ(gadgets().query().anyOf(QStringLiteral("code"), {}).count().value(), 0);
    EXPECT_EQ(codes(owner1.isNull(QStringLiteral("seenAt")).findAll()), QStringList{"b"});
    EXPECT_FALSE(owner1.equalTo(QStringLiteral("code"), QStringLiteral("zz")).findFirst().value().has_value());

    // Rows without a count keep their place in the projection as nullopt, so the list stays
    // aligned with the serial order a, b, c, E.
    auto counts = owner1.sortBy(QStringLiteral("serial")).property<std::optional<qint64>>(QStringLiteral("count")).findAll();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts.value(), (QList<std::optional<qint64>>{5, std::nullopt, 7, std::nullopt}));

    // Deleting through a query removes exactly the matching rows.
    auto removed = store->writeTxn([&]() { return owner1.lessThan(QStringLiteral("serial"), qint64(30)).deleteAll(); });
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed.value(), 2);
    EXPECT_EQ(codes(gadgets().query().findAll()), (QStringList{"c", "d", "E"}));
    // getAll returns one slot per requested id in the order asked for; the deleted a leaves an
    // empty slot in the middle instead of shortening the list.
    auto byIds = gadgets().getAll({c.id, a.id, d.id});
    ASSERT_TRUE(byIds);
    ASSERT_EQ(byIds.value().size(), 3);
    EXPECT_EQ(byIds.value()[0]->code.value(), QStringLiteral("c"));
    EXPECT_FALSE(byIds.value()[1].has_value());
    EXPECT_EQ(byIds.value()[2]->code.value(), QStringLiteral("d"));
}

TEST_F(CollectionTest, WatchersFireOncePerCommitThatChangedTheCollection)
{
    QList<int> sizes;
    auto onResult = [&](const QList<Gadget> &rows) { sizes << int(rows.size()); };
    QueryWatch watch =
        gadgets().query().equalTo(QStringLiteral("ownerStudentId"), qint64(1)).watch(nullptr, onResult);
    EXPECT_EQ(sizes, QList<int>{0}); // the current result at once

    put({makeGadget(QStringLiteral("a"), 1), makeGadget(QStringLiteral("b"), 1), makeGadget(QStringLiteral("c"), 2)});
    EXPECT_EQ(sizes, (QList<int>{0, 2})); // three puts, one commit, one emission

    // Commits that leave the collection alone, deletes that match nothing and rollbacks
    // bring nothing.
    ASSERT_TRUE(store->writeTxn([&]() {
        Widget w;
        store->collection<Widget>().put(w);
    }));
    ASSERT_TRUE(store->writeTxn(
        [&]() { gadgets().query().equalTo(QStringLiteral("ownerStudentId"), qint64(99)).deleteAll(); }));
    ASSERT_FALSE(store->writeTxn([&]() -> StoreResult<Unit> {
        Gadget g = makeGadget(QStringLiteral("z"), 1);
        gadgets().put(g);
        return StoreResult<Unit>::fail(StoreError::state(QStringLiteral("no")));
    }));
    EXPECT_EQ(sizes, (QList<int>{0, 2}));

    // A change of another owner's row is still a change of the collection.
    put({makeGadget(QStringLiteral("d"), 2)});
    // The watch filters on owner 1 and its result is still two rows, but it fires anyway: a commit
    // is matched against the collection as a whole, not against the filter.
    EXPECT_EQ(sizes, (QList<int>{0, 2, 2}));

    // A watch ends with its context object or when cancelled.
    auto context = std::make_unique<QObject>();
    int contextEmissions = 0;
    QueryWatch bound = gadgets().query().watch(context.get(), [&](const QList<Gadget> &) { ++contextEmissions; });
    // Destroying the context ends the bound watch. It had already delivered its initial result,
    // which is the one emission counted at the end.
    context.reset();
    EXPECT_FALSE(bound.isActive());
    watch.cancel();
    // This row belongs to owner 1 and would have brought a result of 3 to the first watch, had it
    // not been cancelled.
    put({makeGadget(QStringLiteral("e"), 1)});
    EXPECT_EQ(sizes, (QList<int>{0, 2, 2}));
    EXPECT_EQ(contextEmissions, 1);
}

TEST(CollectionStoreTest, RowsWrittenUnderAnOlderSchemaReadTheAbsentValues)
{
    kelmor::testing::TempAppDir dir;
    const QString file = dir.filePath(ObjectStore::databaseFileName(QStringLiteral("old")));
    // An older version of the collection: fewer columns, no unique rule yet.
    rawExec(file, "CREATE TABLE \"Gadget\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"code\" TEXT, "
                  "\"ownerStudentId\" INTEGER, \"count\" INTEGER, \"seenAt\" INTEGER, \"score\" REAL, \"parts\" TEXT);"
                  "INSERT INTO \"Gadget\" (\"id\", \"code\") VALUES (5, NULL);"
                  "INSERT INTO \"Gadget\" (\"id\", \"code\", \"ownerStudentId\", \"count\", \"seenAt\", \"parts\") "
                  "VALUES (6, 'k', 3, -9223372036854775808, -9223372036854775808, "
                  "'[{\"size\":3},{},{\"label\":null,\"bolts\":[{\"torque\":\"Infinity\"}]}]');"
                  "INSERT INTO \"Gadget\" (\"id\", \"code\", \"ownerStudentId\") VALUES (7, 'dup', 3);"
                  "INSERT INTO \"Gadget\" (\"id\", \"code\", \"ownerStudentId\") VALUES (8, 'dup', 3);");

    auto opened = ObjectStore::open(dir.path(), QStringLiteral("old"), testSchemas());
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    auto store = opened.value();
    auto gadgets = store->collection<Gadget>();

    // Nullable fields without a value read as nullopt. The others have no such state and fall back
    // to a fixed value: empty text, kMin for integers, NaN for reals, false for flags, the epoch
    // for date-times and an empty list for parts.
    const Gadget bare = gadgets.get(5).value().value();
    EXPECT_EQ(bare.code.value(), QString());
    EXPECT_EQ(bare.ownerStudentId, kelmor::testing::ownerOf(kMin));
    EXPECT_EQ(bare.serial.value(), kMin);
    EXPECT_EQ(bare.note, std::nullopt);
    EXPECT_EQ(bare.count, std::nullopt);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(bare.ratio));
    EXPECT_EQ(bare.score, std::nullopt);
    EXPECT_FALSE(bare.flag);
    EXPECT_EQ(bare.maybe, std::nullopt);
    EXPECT_EQ(bare.seenAt, std::nullopt);
    EXPECT_EQ(bare.madeAt, DateTime::fromMicrosecondsSinceEpoch(0, false));
    EXPECT_TRUE(bare.parts.isEmpty());

    // The smallest integer marks null for nullable integers and date-times; embedded
    // elements read their absent values property by property.
    const Gadget marked = gadgets.get(6).value().value();
    EXPECT_EQ(marked.count, std::nullopt);
    EXPECT_EQ(marked.seenAt, std::nullopt);
    ASSERT_EQ(marked.parts.size(), 3);
    EXPECT_EQ(marked.parts[0].size.value(), 3);
    EXPECT_EQ(marked.parts[0].label, std::nullopt);
    EXPECT_FALSE(marked.parts[0].spare);
    EXPECT_TRUE(marked.parts[0].bolts.isEmpty());
    // The second element is an empty JSON object, so its size falls back to kMin just as a missing
    // column does.
    EXPECT_EQ(marked.parts[1].size.value(), kMin);
    ASSERT_EQ(marked.parts[2].bolts.size(), 1);
    EXPECT_EQ(marked.parts[2].bolts[0].thread.value(), QString());
    // JSON has no literal for infinity, so it is spelled as a string and has to be turned back
    // into a number on reading.
    EXPECT_EQ(marked.parts[2].bolts[0].torque, std::numeric_limits<double>::infinity());

    // The new unique rule kept the newest of the duplicates.
    auto dups = gadgets.query().equalTo(QStringLiteral("code"), QStringLiteral("dup")).findAll();
    // Rows 7 and 8 collide on code and owner, and the higher id stays. Rows 6 and 8 also share an
    // owner and both lack a serial, yet both survive, since an absent serial does not take part in
    // its unique rule.
    ASSERT_EQ(dups.value().size(), 1);
    EXPECT_EQ(dups.value().first().id, 8);

    // A non-nullable real stored as NaN reads NaN, a nullable one reads null.
    Gadget nan = makeGadget(QStringLiteral("nan"), 1);
    nan.ratio = std::numeric_limits<double>::quiet_NaN();
    nan.score = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(store->writeTxn([&]() { gadgets.put(nan); }));
    const Gadget nanBack = gadgets.get(nan.id).value().value();
    EXPECT_TRUE(std::isnan(nanBack.ratio));
    EXPECT_EQ(nanBack.score, std::nullopt);
    // There is no fixture to close this store, so the test does it before the temporary directory
    // goes away.
    store->close();
}

TEST(CollectionStoreTest, AnInstanceNameIsOpenOnceUntilClosed)
{
    kelmor::testing::TempAppDir dir;
    auto first = ObjectStore::open(dir.path(), QStringLiteral("single"), testSchemas());
    ASSERT_TRUE(first);
    EXPECT_EQ(ObjectStore::instance(QStringLiteral("single")), first.value());
    auto second = ObjectStore::open(dir.path(), QStringLiteral("single"), testSchemas());
    // The refused open must leave the running store untouched, which is why its close is expected
    // to succeed afterwards.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, StoreError::Kind::State);
    ASSERT_TRUE(first.value()->close());
    // The test still holds a shared pointer to the first store, so it is the close, not the end of
    // the object's life, that frees the name for the next open.
    EXPECT_EQ(ObjectStore::instance(QStringLiteral("single")), nullptr);
    auto again = ObjectStore::open(dir.path(), QStringLiteral("single"), testSchemas());
    ASSERT_TRUE(again);
    again.value()->close();
}

} // namespace
