/*
 * Builds the store's failure values, one factory for each kind, and renders or classifies them
 * later. A factory fills just the fields that its kind uses; the others keep their defaults, and
 * toString() leaves out an empty path and a zero code.
 */
#include "core/storage/store_error.h"

#include <sqlite3.h>

namespace kelmor::storage {

StoreError StoreError::fileSystem(QString message, QString path, int code)
{
    StoreError e;
    e.kind = Kind::FileSystem;
    e.message = std::move(message);
    e.path = std::move(path);
    e.code = code;
    return e;
}

StoreError StoreError::state(QString message, QString path)
{
    StoreError e;
    e.kind = Kind::State;
    e.message = std::move(message);
    e.path = std::move(path);
    return e;
}

StoreError StoreError::argument(QVariant invalidValue, QString name, QString message)
{
    StoreError e;
    e.kind = Kind::Argument;
    e.invalidValue = std::move(invalidValue);
    e.argumentName = std::move(name);
    e.message = std::move(message);
    return e;
}

StoreError StoreError::database(QString message, int code)
{
    StoreError e;
    e.kind = Kind::Database;
    e.message = std::move(message);
    e.code = code;
    return e;
}

bool StoreError::isDamagedStore() const
{
    // SQLite keeps the primary code in the low byte of an extended one: 267 & 0xff is 11,
    // SQLITE_CORRUPT. The kind is tested as well, because a system error code may have the same
    // number.
    const int primary = code & 0xff;
    return kind == Kind::Database && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

QString StoreError::toString() const
{
    QString kindText;
    switch (kind) {
    case Kind::FileSystem:
        kindText = QStringLiteral("FileSystemException");
        break;
    case Kind::State:
        kindText = QStringLiteral("StateError");
        break;
    case Kind::Argument:
        kindText = QStringLiteral("ArgumentError");
        break;
    case Kind::Database:
        kindText = QStringLiteral("StoreError");
        break;
    }
    QString text = kindText + QStringLiteral(": ");
    // Argument errors have a layout of their own and return before the path and code are added,
    // for example "ArgumentError: Invalid argument (instanceName): must be a plain name: a/b".
    if (kind == Kind::Argument) {
        text += QStringLiteral("Invalid argument");
        if (!argumentName.isEmpty())
            text += QStringLiteral(" (") + argumentName + u')';
        if (!message.isEmpty())
            text += QStringLiteral(": ") + message;
        text += QStringLiteral(": ") + invalidValue.toString();
        return text;
    }
    text += message;
    if (!path.isEmpty())
        text += QStringLiteral(", path = '") + path + u'\'';
    if (code != 0)
        text += QStringLiteral(" (code ") + QString::number(code) + u')';
    return text;
}

} // namespace kelmor::storage
