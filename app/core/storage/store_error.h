#pragma once

#include "core/utils/result.h"

#include <QString>
#include <QVariant>

namespace kelmor::storage {

// The one failure value of the local store, its files and directories.
struct StoreError {
    enum class Kind {
        FileSystem, // a file or directory could not be read, written, moved or deleted
        State,      // the operation was refused in the present state (unsafe path, …)
        Argument,   // an argument was outside its range
        Database,   // the database engine reported an error
    };

    Kind kind = Kind::Database;
    QString message;
    QString path;         // the file concerned, when there is one
    QString argumentName; // for argument errors
    QVariant invalidValue; // for argument errors
    int code = 0;         // the engine's or the system's error code, when there is one

    static StoreError fileSystem(QString message, QString path = {}, int code = 0);
    static StoreError state(QString message, QString path = {});
    static StoreError argument(QVariant invalidValue, QString name = {}, QString message = {});
    static StoreError database(QString message, int code = 0);

    // "Kind: message (path)" for log lines and test output.
    QString toString() const;

    // The engine found the database file itself unreadable: malformed ("database disk
    // image is malformed") or not a database at all, whatever the extended code. Such a
    // store never works again as it is; its way out is a fresh one.
    bool isDamagedStore() const;

    bool operator==(const StoreError &) const = default;
};

template <typename T>
using StoreResult = Result<T, StoreError>;

inline StoreResult<Unit> storeOk()
{
    return StoreResult<Unit>::ok(Unit{});
}

} // namespace kelmor::storage
