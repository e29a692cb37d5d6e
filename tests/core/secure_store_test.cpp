/*
 * Tests the secure store that keeps its values in memory. The first test walks through reading,
 * writing, overwriting and removing via the SecureStore interface; the second makes operations
 * fail by choice and checks that the stored values stay as they were. The operations return tasks,
 * which runTask runs to a result that holds either a value or an error. The contents are also
 * checked directly through values(), which works even while operations are set to fail.
 */
#include "support/in_memory_secure_store.h"

#include "support/printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kelmor {
namespace {

using kelmor::testing::runTask;
using Op = InMemorySecureStore::Operation;
using Values = QMap<QString, QString>;

TEST(InMemorySecureStoreTest, StoresReadsAndRemovesThroughTheInterface)
{
    InMemorySecureStore memory;
    SecureStore &store = memory;

    // An absent key is a successful read with an empty optional, not an error.
    EXPECT_EQ(runTask(store.read(QStringLiteral("ardenta_access_token"))).value(), std::nullopt);
    ASSERT_TRUE(runTask(store.write(QStringLiteral("ardenta_access_token"), QStringLiteral("a1"))));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("ardenta_refresh_token"), QStringLiteral("r1"))));
    // Second write to the same key: it replaces a1, so readAll below finds two entries, not three.
    ASSERT_TRUE(runTask(store.write(QStringLiteral("ardenta_access_token"), QStringLiteral("a2"))));

    EXPECT_EQ(runTask(store.read(QStringLiteral("ardenta_access_token"))).value(), QStringLiteral("a2"));
    EXPECT_TRUE(runTask(store.containsKey(QStringLiteral("ardenta_refresh_token"))).value());
    EXPECT_FALSE(runTask(store.containsKey(QStringLiteral("moodle_token"))).value());
    EXPECT_EQ(runTask(store.readAll()).value(),
              (Values{{QStringLiteral("ardenta_access_token"), QStringLiteral("a2")},
                      {QStringLiteral("ardenta_refresh_token"), QStringLiteral("r1")}}));

    ASSERT_TRUE(runTask(store.remove(QStringLiteral("ardenta_access_token"))));
    ASSERT_TRUE(runTask(store.remove(QStringLiteral("never_written")))); // absent keys are fine
    EXPECT_EQ(memory.values(), (Values{{QStringLiteral("ardenta_refresh_token"), QStringLiteral("r1")}}));

    ASSERT_TRUE(runTask(store.removeAll()));
    EXPECT_TRUE(memory.values().isEmpty());
}

// Each operation can be made to fail on its own; a failure changes nothing and the
// others keep working.
TEST(InMemorySecureStoreTest, ChosenOperationsFailWithoutSideEffects)
{
    const Values seeded = {{QStringLiteral("k"), QStringLiteral("v")}};
    const QString message = QStringLiteral("The keychain is locked");
    const SecureStoreError error{message};
    struct Case {
        const char *name;
        Op op;
        // Reduces the differing result types of the operations to one bool, so that they all fit
        // in a single table.
        std::function<bool(SecureStore &)> failsAsExpected;
    };
    const std::vector<Case> cases = {
        {"read", Op::read, [&](SecureStore &s) { return runTask(s.read(QStringLiteral("k"))).error() == error; }},
        {"write", Op::write,
         [&](SecureStore &s) { return runTask(s.write(QStringLiteral("k"), QStringLiteral("new"))).error() == error; }},
        {"remove", Op::remove, [&](SecureStore &s) { return runTask(s.remove(QStringLiteral("k"))).error() == error; }},
        {"containsKey", Op::containsKey,
         [&](SecureStore &s) { return runTask(s.containsKey(QStringLiteral("k"))).error() == error; }},
        {"readAll", Op::readAll, [&](SecureStore &s) { return runTask(s.readAll()).error() == error; }},
        {"removeAll", Op::removeAll, [&](SecureStore &s) { return runTask(s.removeAll()).error() == error; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InMemorySecureStore store(seeded);
        store.failOperations(c.op, message);

        EXPECT_TRUE(c.failsAsExpected(store));
        // Has to come before the write further down, which adds the key other and would make the
        // contents differ from the seed.
        EXPECT_EQ(store.values(), seeded);
        // The operation under test is left out of these checks because it is still set to fail.
        if (c.op != Op::read) {
            EXPECT_EQ(runTask(store.read(QStringLiteral("k"))).value(), QStringLiteral("v"));
        }
        if (c.op != Op::write) {
            EXPECT_TRUE(runTask(store.write(QStringLiteral("other"), QStringLiteral("x"))).isOk());
        }

        store.clearFailures();
        EXPECT_TRUE(runTask(store.readAll()).isOk());
    }

    InMemorySecureStore locked(seeded);
    // One call makes all the operations fail; a query and a removal are tried as samples.
    locked.failOperations(InMemorySecureStore::everyOperation, message);
    EXPECT_TRUE(runTask(locked.containsKey(QStringLiteral("k"))).isError());
    EXPECT_TRUE(runTask(locked.removeAll()).isError());
    EXPECT_EQ(locked.values(), seeded);
}

} // namespace
} // namespace kelmor
