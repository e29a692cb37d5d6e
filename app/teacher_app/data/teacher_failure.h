#pragma once

// The one failure value of the teacher side.

#include "core/auth/secure_store.h"
#include "core/network/api_failure.h"
#include "core/network/models/model_error.h"
#include "core/network/transport_error.h"
#include "core/utils/result.h"

#include <QString>

#include <variant>

namespace kelmor::teacher {

// A refusal or error of the teacher side's own code: what went wrong and the text for it.
// State errors carry a Russian message the screens show unchanged (a draft that is stale,
// a text over its limit); format errors a Russian message about unreadable stored data or
// an invalid record; argument errors an English message about misuse by the calling code.
struct TeacherLocalError {
    enum class Kind { state, format, argument, type, unsupported };

    Kind kind = Kind::state;
    QString message;

    // "StateError", "FormatException", "ArgumentError", "TypeError", "UnsupportedError".
    QString typeName() const;
    bool operator==(const TeacherLocalError &other) const = default;
};

// What every operation of the teacher side fails with: a failure of a backend passed on
// unchanged (ApiFailure), a local error, the HTTP client's own transport error where a
// download hands it on as it came, or the secure store's refusal where the vault reads or
// writes it.
class TeacherFailure {
public:
    TeacherFailure(ApiFailure failure); // NOLINT: every ApiFailure is a TeacherFailure
    TeacherFailure(TeacherLocalError error); // NOLINT
    TeacherFailure(TransportError error); // NOLINT
    TeacherFailure(SecureStoreError error); // NOLINT: the vault passes the store's refusal on

    static TeacherFailure state(QString message);
    static TeacherFailure format(QString message);
    static TeacherFailure argument(QString message);
    static TeacherFailure type(QString message);
    static TeacherFailure unsupported(QString message);
    // A reader's error: a value of the wrong kind is a type error, a value the record cannot
    // accept a format error; the message is the reader's ("id: expected integer, got string").
    static TeacherFailure fromModelError(const JsonModelError &error);

    bool isApiFailure() const { return std::holds_alternative<ApiFailure>(m_value); }
    bool isLocal() const { return std::holds_alternative<TeacherLocalError>(m_value); }
    bool isTransport() const { return std::holds_alternative<TransportError>(m_value); }
    bool isSecureStore() const { return std::holds_alternative<SecureStoreError>(m_value); }
    // Only for the matching is…().
    const ApiFailure &apiFailure() const { return std::get<ApiFailure>(m_value); }
    const TeacherLocalError &local() const { return std::get<TeacherLocalError>(m_value); }
    const TransportError &transport() const { return std::get<TransportError>(m_value); }
    const SecureStoreError &secureStore() const { return std::get<SecureStoreError>(m_value); }

    // A local error of this kind.
    bool is(TeacherLocalError::Kind kind) const { return isLocal() && local().kind == kind; }

    // The text for the user or the developer: the ApiFailure's message, the local error's
    // message, the transport error's text, the secure store's message.
    QString message() const;
    // "ApiFailure(kind): …", "<type name>: <message>", the transport error's text or
    // "SecureStoreError: <message>".
    QString toString() const;

    bool operator==(const TeacherFailure &other) const = default;

private:
    std::variant<ApiFailure, TeacherLocalError, TransportError, SecureStoreError> m_value;
};

// Any teacher failure as an ApiFailure, the way ApiFailure::fromException maps a caught
// error: an ApiFailure unchanged, a transport error by its type, a local error as
// `contract` with the error as its cause.
ApiFailure toApiFailure(const TeacherFailure &failure);

// The Moodle sign-in changed while a download or a read was under way: its answer belongs to
// another session and is dropped.
ApiFailure moodleSessionChangedFailure();

template <typename T>
using TeacherResult = Result<T, TeacherFailure>;

} // namespace kelmor::teacher
