/*
 * Registers a service that reports the version and threading support of the SQLite library in use,
 * asking the library itself at run time.
 */
#include "store_native_library_plugin.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/store_native_library.h>

#include <sqlite3.h>

namespace {

class Sqlite final : public kelmor::engine::StoreNativeLibrary {
public:
    QString version() const override { return QString::fromLatin1(::sqlite3_libversion()); }
    // SQLite returns 0 when built without its mutexes. True covers both 1 (serialized) and 2
    // (multi-thread), and the latter does not allow one connection to be used by several threads
    // at once.
    bool isThreadSafe() const override { return ::sqlite3_threadsafe() != 0; }
};

} // namespace

void StoreNativeLibraryPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    registrar->services().add<kelmor::engine::StoreNativeLibrary>(std::make_shared<Sqlite>());
}
