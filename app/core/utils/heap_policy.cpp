#include "core/utils/heap_policy.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelmor {

void applyHeapPolicy()
{
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, int(kRetainedHeap));
    mallopt(M_MMAP_THRESHOLD, int(kMappedAllocation));
#endif
}

HeapTrim::HeapTrim(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &HeapTrim::trim);
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &HeapTrim::rest, Qt::DirectConnection);
}

void HeapTrim::rest()
{
    // The loop is about to wait after some work: the trim follows within the interval,
    // unless one is due already or all the loop did was the trim.
    if (m_justTrimmed) {
        m_justTrimmed = false;
        return;
    }
    if (!m_timer.isActive())
        m_timer.start();
}

void HeapTrim::trim()
{
#if defined(__GLIBC__)
    // Only the top of the heap, which is what the raised threshold keeps: malloc_trim would
    // walk every free block of the heap (tens of milliseconds on a fragmented one). A free of
    // a large block checks the top against the threshold, so with glibc's own for that one free,
    // all of the top but its padding goes back.
    constexpr std::size_t kGlibcTrim = std::size_t(128) << 10;
    mallopt(M_TRIM_THRESHOLD, int(kGlibcTrim));
    std::free(std::malloc(kGlibcTrim));
    mallopt(M_TRIM_THRESHOLD, int(kRetainedHeap));
    // Free blocks between blocks in use keep their pages until malloc_trim gives them back
    // (glibc counts them free either way). mallinfo2 walks only the free lists; the full
    // trim, which walks the heaps, runs only when that much more lies free than after the
    // last one (or than the least since, as work used some of it again).
    const struct mallinfo2 heap = mallinfo2();
    const std::size_t loose = heap.fordblks > heap.keepcost ? heap.fordblks - heap.keepcost : 0;
    if (loose > m_looseFree + kLooseFreeToReturn) {
        malloc_trim(0);
        ++m_deepTrims;
        m_looseFree = loose;
    } else {
        m_looseFree = std::min(m_looseFree, loose);
    }
#endif
    ++m_trims;
    m_justTrimmed = true;
}

} // namespace kelmor
