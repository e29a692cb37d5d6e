#pragma once

#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "core/utils/result.h"

#include <QString>

#include <optional>

namespace kelmor {

namespace storage {
struct StoreError;
}
struct JsonModelError;

// What a Moodle operation fails with. Nearly always an ApiFailure; a few failures are
// plain errors of the client itself rather than answers of the site: no token could be
// obtained, a reply member of the wrong type, an invalid metadata key, a secure storage
// or preferences write that failed. A plain error keeps its own text ("Exception:
// Не удалось получить токен авторизации ЭОС", "TypeError: id: expected integer, got
// string") and is not an ApiFailure; toApiFailure() converts it the way every failure
// is converted, into `contract` with the plain error as its cause.
class MoodleFailure {
public:
    MoodleFailure(ApiFailure failure); // NOLINT: every ApiFailure is a MoodleFailure
    // A plain error whose text form is "<type>: <message>".
    static MoodleFailure plain(QString type, QString message);
    // "Exception: Не удалось получить токен авторизации ЭОС".
    static MoodleFailure noToken();
    static MoodleFailure fromStoreError(const storage::StoreError &error);
    static MoodleFailure fromModelError(const JsonModelError &error);
    // "TypeError: <where>: expected <expected>, got <kind of value>".
    static MoodleFailure typeError(const QString &where, const QString &expected, const Json &value);

    bool isApiFailure() const { return m_api.has_value(); }
    // Only for isApiFailure().
    const ApiFailure &apiFailure() const { return *m_api; }
    // The failure's kind, or nothing for a plain error.
    std::optional<ApiFailureKind> kind() const;
    // An ApiFailure of kind timeout, network or server (after which a cached copy may be served).
    bool isRetryable() const { return m_api && m_api->isRetryable(); }

    // A plain error of the file system (a metadata file that could not be written).
    bool isFileSystemFailure() const { return !m_api && m_type == u"FileSystemException"; }

    // The ApiFailure's message, or the plain error's message.
    QString message() const;
    // The ApiFailure's text form, or "<type>: <message>": for logs and tests, never for a
    // screen.
    QString toString() const;
    // What a screen shows, never a type or kind name: an ApiFailure's user text; the
    // client's own sentence of a plain "Exception"; for another plain error the fixed text
    // of what failed (the connection, the device's store, or a reply of the wrong shape).
    QString userText() const;
    // An ApiFailure unchanged; a plain error as `contract` with itself as the cause.
    ApiFailure toApiFailure() const;

    bool operator==(const MoodleFailure &other) const = default;

private:
    MoodleFailure() = default;

    std::optional<ApiFailure> m_api;
    QString m_type;
    QString m_message;
};

template <typename T>
using MoodleResult = Result<T, MoodleFailure>;

} // namespace kelmor
