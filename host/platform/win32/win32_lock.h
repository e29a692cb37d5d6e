#pragma once

#include <windows.h>

namespace kelmor::host::platform::win32 {

// mingw-w64's win32 thread model has no std::mutex: a slim reader/writer lock held
// exclusively for the lifetime of the object instead.
class Lock {
public:
    explicit Lock(SRWLOCK &lock)
        : m_lock(lock)
    {
        ::AcquireSRWLockExclusive(&m_lock);
    }
    ~Lock() { ::ReleaseSRWLockExclusive(&m_lock); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    SRWLOCK &m_lock;
};

} // namespace kelmor::host::platform::win32
