#pragma once

#include <QString>

namespace kelmor::engine {

// The native library under the local object store (SQLite): which one is loaded and
// whether it may be used from the store's worker threads.
class StoreNativeLibrary {
public:
    virtual ~StoreNativeLibrary();
    virtual QString version() const = 0;
    virtual bool isThreadSafe() const = 0;
};

} // namespace kelmor::engine
