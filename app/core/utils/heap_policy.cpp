#include "core/utils/heap_policy.h"

#include <QAbstractEventDispatcher>
#include <QThread>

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
#endif
    ++m_trims;
    m_justTrimmed = true;
}

} // namespace kelmor
