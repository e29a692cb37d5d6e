// The heap's trim after work: once per rest of the main loop, never on its own wake-up.

#include "core/utils/heap_policy.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace kelmor {
namespace {

// Runs the thread's event loop until `stop` has passed, waking it for nothing else.
void rest(std::chrono::milliseconds stop)
{
    QEventLoop loop;
    QTimer::singleShot(stop, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(HeapPolicyTest, TheHeapIsTrimmedOnceAfterEachBurstOfWorkAndAnIdleLoopIsNotWokenForIt)
{
    applyHeapPolicy();
    HeapTrim trim(std::chrono::milliseconds(1));
    {
        // Work that leaves memory behind, then a rest far longer than the interval.
        auto garbage = std::make_unique<char[]>(std::size_t(8) << 20);
        garbage[0] = 1;
    }
    // Earlier tests of the process may still have a timer or two that wake the loop, and
    // each such wake is work that earns a trim; a trim that woke the loop itself would
    // come every millisecond, hundreds in a rest this long.
    rest(std::chrono::milliseconds(300));
    const int afterRest = trim.trims();
    EXPECT_GE(afterRest, 1);
    EXPECT_LE(afterRest, 5) << "the trim's own wake-up arms no other";

    // Each new burst of work (here a posted call) is followed by one more.
    int before = afterRest;
    for (int burst = 0; burst < 2; ++burst) {
        QTimer::singleShot(0, [] {});
        rest(std::chrono::milliseconds(100));
        EXPECT_GT(trim.trims(), before);
        EXPECT_LE(trim.trims(), before + 5);
        before = trim.trims();
    }
}

#if defined(__GLIBC__)
TEST(HeapPolicyTest, FreedMemoryStaysForTheNextWorkAndTheTrimHandsItBack)
{
    applyHeapPolicy();
    HeapTrim trim(std::chrono::milliseconds(1));
    rest(std::chrono::milliseconds(50)); // what came before goes first
    {
        // 16 MiB in blocks small enough to come from the heap, freed together.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 256; ++i) {
            blocks.push_back(std::make_unique<char[]>(64 * 1024));
            blocks.back()[0] = 1;
        }
    }
    EXPECT_GE(mallinfo2().keepcost, std::size_t(8) << 20) << "the freed top is kept for the next parse";
    rest(std::chrono::milliseconds(50));
    EXPECT_LT(mallinfo2().keepcost, std::size_t(1) << 20) << "and handed back once the loop has worked";
}

long residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Memory freed between blocks still in use is not at the top of the heap; past a few
// megabytes the trim after work hands its pages back as well, and only then.
TEST(HeapPolicyTest, MemoryFreedBetweenBlocksInUseGoesBackAfterWork)
{
    applyHeapPolicy();
    HeapTrim trim(std::chrono::milliseconds(1));
    rest(std::chrono::milliseconds(50));
    const int deepBefore = trim.deepTrims();
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 256; ++i)
        blocks.push_back(std::make_unique<char[]>(64 * 1024)); // zeroed: every page touched
    rest(std::chrono::milliseconds(50));
    EXPECT_EQ(trim.deepTrims(), deepBefore) << "nothing was freed";
    const long inUse = residentKb();
    ASSERT_GT(inUse, 0);
    for (std::size_t i = 0; i < blocks.size(); i += 2)
        blocks[i].reset(); // 8 MiB in holes between the blocks kept
    rest(std::chrono::milliseconds(50));
    EXPECT_EQ(trim.deepTrims(), deepBefore + 1);
    EXPECT_LT(residentKb(), inUse - 6 * 1024) << "the holes' pages went back";
    ASSERT_NE(blocks[1], nullptr);
}
#endif

} // namespace
} // namespace kelmor
