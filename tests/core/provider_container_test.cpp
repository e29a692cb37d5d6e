/*
 * Exercises the provider container: building a value on first read, swapping a recipe for a ready
 * value, dropping entries in a listed order or by family, and disposal driven by subscriptions.
 * Recipes and dispose callbacks write into local counters and string lists captured by reference,
 * so the tests can compare how often and in what order things happen. Later steps in a test build
 * on the entries that earlier steps left alive.
 */
#include "core/state/provider_container.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QQmlEngine>

using kelmor::state::Provider;
using kelmor::state::ProviderContainer;
using kelmor::state::ProviderFamily;
using kelmor::state::ProviderSubscription;

namespace {

struct Counter {
    int value = 0;
};

class Notifier : public QObject {
public:
    int id = 0;
};

} // namespace

TEST(ProviderContainerTest, CreatesLazilyOnceAndOverridesReplaceTheRecipe)
{
    int created = 0;
    const Provider<Counter> counter{"counter", [&](ProviderContainer &) {
                                        ++created;
                                        return std::make_shared<Counter>();
                                    }};
    // Reads its dependency through the container it is given, not a captured one, so the same
    // provider yields 42 in the first container (21 * 2) and 10 in the second (5 * 2).
    const Provider<int> doubled{"doubled", [&](ProviderContainer &c) {
                                    return std::make_shared<int>(c.get(counter).value * 2);
                                }};

    ProviderContainer container;
    EXPECT_FALSE(container.exists(counter));
    container.get(counter).value = 21;
    EXPECT_EQ(container.get(doubled), 42);
    EXPECT_EQ(created, 1);

    ProviderContainer overridden;
    overridden.overrideWithValue(counter, std::make_shared<Counter>(Counter{5}));
    EXPECT_EQ(overridden.get(doubled), 10);
    EXPECT_EQ(created, 1);
}

TEST(ProviderContainerTest, InvalidationDisposesInTheGivenOrderAndRecreatesOnRead)
{
    QStringList disposed;
    auto make = [&](const char *name) {
        return Provider<Counter>{QString::fromLatin1(name),
                                 [](ProviderContainer &) { return std::make_shared<Counter>(); },
                                 true,
                                 [&disposed, name](Counter &) { disposed << QString::fromLatin1(name); }};
    };
    const auto a = make("a");
    const auto b = make("b");
    const auto c = make("c");

    ProviderContainer container;
    container.get(a).value = 1;
    container.get(b).value = 2;
    container.get(c).value = 3;
    // The list order differs from the creation order a, b, c, and the name that has no entry is
    // skipped without a callback.
    container.invalidateInOrder({"c", "a", "never-created", "b"});
    EXPECT_EQ(disposed, (QStringList{"c", "a", "b"}));
    // This read builds a new Counter, so the 1 written earlier is gone. It also leaves a alive for
    // the later checks, down to the final disposeAll.
    EXPECT_EQ(container.get(a).value, 0);

    // A family goes with every member, oldest first, and only with its members.
    const ProviderFamily<Counter, int> member{
        "member", [](ProviderContainer &, const int &id) { return std::make_shared<Counter>(Counter{id}); }, true,
        [&disposed](Counter &m) { disposed << QStringLiteral("member %1").arg(m.value); }};
    container.get(member(3));
    container.get(member(1));
    disposed.clear();
    container.invalidate(member);
    EXPECT_EQ(disposed, (QStringList{"member 3", "member 1"}));
    EXPECT_FALSE(container.exists(QStringLiteral("member(1)")));
    EXPECT_TRUE(container.exists(a));

    // A family's name disposes its members and nothing that merely starts alike.
    const ProviderFamily<Counter, int> family{
        "c", [](ProviderContainer &, const int &id) { return std::make_shared<Counter>(Counter{id}); }, true,
        [&disposed](Counter &counter) { disposed << u"c(" + QString::number(counter.value) + u')'; }};
    // Shares the leading c with the family but has no parenthesised id. The plain provider c was
    // disposed above and not read since, so only c(1) and c(2) answer to the name.
    const auto cousin = make("cc");
    container.get(family(1));
    container.get(family(2));
    container.get(cousin);
    disposed.clear();
    container.invalidateInOrder({"c"});
    EXPECT_EQ(disposed, (QStringList{"c(1)", "c(2)"}));
    EXPECT_TRUE(container.exists(cousin));
    container.invalidate(cousin);

    // The container disposes what is left, newest first, and names each one to its
    // listeners after the entry is gone.
    container.get(c);
    disposed.clear();
    QStringList announced;
    QObject::connect(&container, &ProviderContainer::disposed,
                     [&announced](const QString &name) { announced << name; });
    container.disposeAll();
    EXPECT_EQ(disposed, (QStringList{"c", "a"}));
    EXPECT_EQ(announced, (QStringList{"c", "a"}));
}

TEST(ProviderContainerTest, AutoDisposeFollowsSubscriptionsAndFamiliesKeepApart)
{
    int disposed = 0;
    const ProviderFamily<Counter, int> perCourse{
        "course", [](ProviderContainer &, const int &id) { return std::make_shared<Counter>(Counter{id}); },
        false, [&](Counter &) { ++disposed; }};

    ProviderContainer container;
    ProviderSubscription first;
    ProviderSubscription second;
    EXPECT_EQ(container.listen(perCourse(7), first)->value, 7);
    EXPECT_EQ(container.listen(perCourse(7), second)->value, 7);
    // Unlike listen, read registers no subscription, so this entry has nothing to keep it past the
    // next event loop turn.
    EXPECT_EQ(container.read(perCourse(8))->value, 8);
    EXPECT_TRUE(container.exists(QStringLiteral("course(7)")));

    first.release();
    EXPECT_EQ(disposed, 0);
    // Disposal happens inside the release of the last subscription, with no event loop turn
    // needed.
    second.release();
    EXPECT_EQ(disposed, 1);
    EXPECT_FALSE(container.exists(QStringLiteral("course(7)")));

    // Read without a listener: gone on the next turn of the event loop.
    EXPECT_TRUE(container.exists(QStringLiteral("course(8)")));
    kelmor::testing::drainEvents();
    EXPECT_FALSE(container.exists(QStringLiteral("course(8)")));
    EXPECT_EQ(disposed, 2);
}

TEST(ProviderContainerTest, QObjectsHandedOutAreOwnedByCpp)
{
    const Provider<Notifier> notifier{"notifier",
                                      [](ProviderContainer &) { return std::make_shared<Notifier>(); }};
    ProviderContainer container;
    Notifier *object = container.read(notifier).get();
    // Explicit C++ ownership stops the QML engine from garbage-collecting an object whose lifetime
    // the container's shared pointer governs.
    EXPECT_EQ(QQmlEngine::objectOwnership(object), QQmlEngine::CppOwnership);
}

TEST(ProviderContainerTest, SelfDependencyIsAProgrammingError)
{
    // Declared first and assigned after, so the lambda can capture by reference the same variable
    // it is stored in; the recipe then reads its own provider while still being built.
    Provider<int> loop;
    loop = Provider<int>{"loop", [&](ProviderContainer &c) { return c.read(loop); }};
    ProviderContainer container;
    EXPECT_THROW(container.read(loop), std::logic_error);
    // The failed build must not leave a half-made entry behind.
    EXPECT_FALSE(container.exists(loop));
}
