#pragma once

// How the process keeps and hands back freed memory.
//
// glibc gives the top of its heap back to the system as soon as more than 128 KiB of it is
// free, so work that frees a large amount and then runs again (an HTML page parsed, a reply
// decoded, a list rebuilt) has every page mapped afresh, one fault at a time: on a virtual
// machine, more than half of the time of parsing 100,000 nested elements went to those faults.
// So up to kRetainedHeap of freed memory stays with the process while it works, and HeapTrim
// hands the free top of the heap back soon after the main loop has worked.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>

namespace kelmor {

// Freed memory at the top of the heap kept for the next allocation.
inline constexpr std::size_t kRetainedHeap = std::size_t(32) << 20;
// Allocations from this size on get pages of their own, returned when freed.
inline constexpr std::size_t kMappedAllocation = std::size_t(4) << 20;
// Freed memory inside the heaps (not at the top) beyond what was there at the last look
// from which the trim hands the free pages of every heap back as well.
inline constexpr std::size_t kLooseFreeToReturn = std::size_t(4) << 20;

// Sets the thresholds above for the whole process (glibc only; elsewhere nothing).
void applyHeapPolicy();

// On the thread it is made on (the main thread): within `interval` after the event loop
// has worked, the free top of the main heap goes back to the system. It runs at most once per
// interval while work goes on (a blinking cursor wakes the loop twice a second), and its own
// wake-up does not arm it again, so an idle program is not woken by it. When the work freed
// more than kLooseFreeToReturn inside the heaps (a sign-in's replies decoded and dropped,
// a section left), the whole pages of that free memory go back too, in every heap.
class HeapTrim : public QObject {
    Q_OBJECT
public:
    explicit HeapTrim(std::chrono::milliseconds interval = std::chrono::seconds(1), QObject *parent = nullptr);

    // How many times it has trimmed, and how many of those handed back free pages inside
    // the heaps as well.
    int trims() const { return m_trims; }
    int deepTrims() const { return m_deepTrims; }

private:
    void rest();
    void trim();

    QTimer m_timer;
    bool m_justTrimmed = false;
    int m_trims = 0;
    int m_deepTrims = 0;
    std::size_t m_looseFree = 0; // free inside the heaps after the last full trim, or less
};

} // namespace kelmor
