#pragma once

#include "core/network/transport_error.h"

#include <QString>

#include <exception>
#include <optional>

namespace kelmor {

enum class ApiFailureKind {
    unauthorized,
    forbidden,
    notFound,
    validation,
    timeout,
    server,
    contract,
    network,
};

// "notFound".
QString nameOf(ApiFailureKind kind);
// "ApiFailureKind.notFound".
QString toString(ApiFailureKind kind);

// The error that was caught when a failure was made from one, kept for diagnosis.
struct FailureCause {
    // The caught error's text ("SocketException: Connection refused", what() of an exception).
    QString text;
    // The transport failure itself when the cause was one.
    std::optional<TransportError> transport;

    const QString &toString() const { return text; }
    bool operator==(const FailureCause &other) const = default;
};

// The one failure value of every network client: a kind, a Russian message ready for
// the user, the HTTP status when there was one and the caught cause.
//
// Two named variants share this type, told apart by subtype():
// - AuthApiException: credentials rejected, no student profile, session over for good;
//   always `unauthorized`;
// - ApiTransportException: transport failures of the sign-in requests.
// Both carry only kind and message.
class ApiFailure {
public:
    enum class Subtype { apiFailure, authApiException, apiTransportException };

    ApiFailure(ApiFailureKind kind, QString message, std::optional<int> statusCode = std::nullopt,
               std::optional<FailureCause> cause = std::nullopt);

    static ApiFailure authApiException(QString message);
    static ApiFailure apiTransportException(ApiFailureKind kind, QString message);

    // Kind and fixed message by HTTP status; the status is kept, no cause.
    static ApiFailure fromStatusCode(int statusCode);

    // Classifies any caught error; never fails. A failure comes back unchanged (subtype
    // included); a transport error by its type (a network failure's message names what
    // failed: the connection, the answer cut short, or TLS); StaleSessionException and every other
    // exception become `contract` with the error as cause — callers that must stay quiet
    // on a stale session catch it before mapping.
    static ApiFailure fromException(const ApiFailure &error);
    static ApiFailure fromException(const TransportError &error);
    static ApiFailure fromException(const std::exception &error);
    static ApiFailure fromException(std::exception_ptr error);

    ApiFailureKind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    std::optional<int> statusCode() const { return m_statusCode; }
    const std::optional<FailureCause> &cause() const { return m_cause; }
    Subtype subtype() const { return m_subtype; }
    bool isAuthApiException() const { return m_subtype == Subtype::authApiException; }
    bool isApiTransportException() const { return m_subtype == Subtype::apiTransportException; }

    // timeout, network and server.
    bool isRetryable() const;

    // "ApiFailure(notFound): <message>", or "AuthApiException: <message>": for logs and
    // tests, never for a screen.
    QString toString() const;
    // What a screen shows: the message, or the kind's fixed text when there is none.
    QString userText() const;

    bool operator==(const ApiFailure &other) const = default;

private:
    ApiFailureKind m_kind;
    QString m_message;
    std::optional<int> m_statusCode;
    std::optional<FailureCause> m_cause;
    Subtype m_subtype = Subtype::apiFailure;
};

// The fixed user messages of the failure kinds.
namespace failure_messages {
QString unauthorized();      // "Требуется повторная авторизация."
QString forbidden();         // "Доступ к ресурсу запрещён."
QString notFound();          // "Ресурс не найден."
QString validation();        // "Сервер отклонил данные запроса."
QString timeout();           // "Сервер не ответил вовремя."
QString unexpectedStatus();  // "Неожиданный HTTP-ответ."
QString server();            // "Сервер временно недоступен."
// The network kind's texts say what failed: the secure connection only for TLS.
QString network();           // "Не удалось установить защищённое сетевое соединение." (TLS)
QString connection();        // "Не удалось подключиться к серверу." (socket failures)
QString interrupted();       // "Соединение с сервером прервано." (closed mid-answer, aborted)
QString contract();          // "Ответ сервера не соответствует ожидаемому контракту."
// What the device's own store or files refused.
QString storeFailed();       // "Не удалось сохранить данные на устройстве."
// The fixed text of a kind (connection() for network, contract() for contract).
QString of(ApiFailureKind kind);
} // namespace failure_messages

} // namespace kelmor
