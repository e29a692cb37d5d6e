/*
 * Turns HTTP statuses, transport errors and C++ exceptions into one failure value with a kind and
 * a user message. The exception_ptr overload of fromException() rethrows to recover the type and
 * passes it to the matching overload; the transport overload hands over to fromStatusCode() when a
 * status is known. What fits no other kind becomes contract, which isRetryable() rejects.
 */
#include "core/network/api_failure.h"

namespace kelmor {

QString nameOf(ApiFailureKind kind)
{
    // No default case, so the compiler can warn when a new kind is missing here.
    switch (kind) {
    case ApiFailureKind::unauthorized:
        return QStringLiteral("unauthorized");
    case ApiFailureKind::forbidden:
        return QStringLiteral("forbidden");
    case ApiFailureKind::notFound:
        return QStringLiteral("notFound");
    case ApiFailureKind::validation:
        return QStringLiteral("validation");
    case ApiFailureKind::timeout:
        return QStringLiteral("timeout");
    case ApiFailureKind::server:
        return QStringLiteral("server");
    case ApiFailureKind::contract:
        return QStringLiteral("contract");
    case ApiFailureKind::network:
        return QStringLiteral("network");
    }
    // A value outside the enum, say from a cast, is undefined behaviour here.
    Q_UNREACHABLE();
}

QString toString(ApiFailureKind kind)
{
    return QStringLiteral("ApiFailureKind.") + nameOf(kind);
}

namespace failure_messages {
QString unauthorized() { return QStringLiteral("Требуется повторная авторизация."); }
QString forbidden() { return QStringLiteral("Доступ к ресурсу запрещён."); }
QString notFound() { return QStringLiteral("Ресурс не найден."); }
QString validation() { return QStringLiteral("Сервер отклонил данные запроса."); }
QString timeout() { return QStringLiteral("Сервер не ответил вовремя."); }
QString unexpectedStatus() { return QStringLiteral("Неожиданный HTTP-ответ."); }
QString server() { return QStringLiteral("Сервер временно недоступен."); }
QString network() { return QStringLiteral("Не удалось установить защищённое сетевое соединение."); }
QString connection() { return QStringLiteral("Не удалось подключиться к серверу."); }
QString interrupted() { return QStringLiteral("Соединение с сервером прервано."); }
QString contract() { return QStringLiteral("Ответ сервера не соответствует ожидаемому контракту."); }
QString storeFailed() { return QStringLiteral("Не удалось сохранить данные на устройстве."); }

// Network gets the general connection text, since network() speaks of TLS. Contract leaves the
// switch, so a value outside the enum also ends with the contract text instead of undefined
// behaviour as in nameOf().
QString of(ApiFailureKind kind)
{
    switch (kind) {
    case ApiFailureKind::unauthorized:
        return unauthorized();
    case ApiFailureKind::forbidden:
        return forbidden();
    case ApiFailureKind::notFound:
        return notFound();
    case ApiFailureKind::validation:
        return validation();
    case ApiFailureKind::timeout:
        return timeout();
    case ApiFailureKind::server:
        return server();
    case ApiFailureKind::network:
        return connection();
    case ApiFailureKind::contract:
        break;
    }
    return contract();
}
} // namespace failure_messages

namespace {

// Failures made here carry a cause but no status; those of fromStatusCode() are the reverse.
ApiFailure withCause(ApiFailureKind kind, QString message, FailureCause cause)
{
    return ApiFailure(kind, std::move(message), std::nullopt, std::move(cause));
}

ApiFailure contractFailure(QString causeText)
{
    return withCause(ApiFailureKind::contract, failure_messages::contract(),
                     FailureCause{std::move(causeText), std::nullopt});
}

bool isRequestTimeout(TransportError::RequestFailure failure)
{
    using F = TransportError::RequestFailure;
    // Covers every phase of a request, so a slow connect and a slow answer both end as timeout.
    return failure == F::connectionTimeout || failure == F::sendTimeout || failure == F::receiveTimeout;
}

} // namespace

// The subtype stays apiFailure; the two named factories below change it afterwards.
ApiFailure::ApiFailure(ApiFailureKind kind, QString message, std::optional<int> statusCode,
                       std::optional<FailureCause> cause)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_statusCode(statusCode)
    , m_cause(std::move(cause))
{
}

ApiFailure ApiFailure::authApiException(QString message)
{
    ApiFailure failure(ApiFailureKind::unauthorized, std::move(message));
    failure.m_subtype = Subtype::authApiException;
    return failure;
}

// The caller picks the kind here, so unlike authApiException() the result can be retryable.
ApiFailure ApiFailure::apiTransportException(ApiFailureKind kind, QString message)
{
    ApiFailure failure(kind, std::move(message));
    failure.m_subtype = Subtype::apiTransportException;
    return failure;
}

ApiFailure ApiFailure::fromStatusCode(int statusCode)
{
    const auto make = [statusCode](ApiFailureKind kind, QString message) {
        return ApiFailure(kind, std::move(message), statusCode);
    };
    // Exact codes come before the ranges: 408 would otherwise count as an unexpected status and
    // 504 as a server failure.
    if (statusCode == 401)
        return make(ApiFailureKind::unauthorized, failure_messages::unauthorized());
    if (statusCode == 403)
        return make(ApiFailureKind::forbidden, failure_messages::forbidden());
    if (statusCode == 404)
        return make(ApiFailureKind::notFound, failure_messages::notFound());
    if (statusCode == 400 || statusCode == 409 || statusCode == 422)
        return make(ApiFailureKind::validation, failure_messages::validation());
    if (statusCode == 408 || statusCode == 504)
        return make(ApiFailureKind::timeout, failure_messages::timeout());
    // Takes everything left below 500, so 302 and 429 both become contract and are not retryable.
    if (statusCode < 500)
        return make(ApiFailureKind::contract, failure_messages::unexpectedStatus());
    // Any remaining status from 500 up, for example 503.
    return make(ApiFailureKind::server, failure_messages::server());
}

ApiFailure ApiFailure::fromException(const ApiFailure &error)
{
    return error;
}

ApiFailure ApiFailure::fromException(const TransportError &error)
{
    using Type = TransportError::Type;
    // Keeps the whole transport error beside its text, so diagnosis can still see type and
    // failure.
    const FailureCause cause{error.text, error};
    switch (error.type) {
    case Type::timeout:
        return withCause(ApiFailureKind::timeout, failure_messages::timeout(), cause);
    case Type::badResponse:
    case Type::requestFailed:
        // An answer with a status decides by itself; the cause adds nothing then.
        if (error.statusCode)
            return fromStatusCode(*error.statusCode);
        // From here on there is no status, and the failure reason decides: receiveTimeout gives
        // timeout, badCertificate the TLS text, anything unnamed the connection text.
        if (isRequestTimeout(error.failure))
            return withCause(ApiFailureKind::timeout, failure_messages::timeout(), cause);
        if (error.failure == TransportError::RequestFailure::badCertificate)
            return withCause(ApiFailureKind::network, failure_messages::network(), cause);
        // A cancelled request is of the network kind, so isRetryable() is true for it; only the
        // message tells it from a lost connection.
        if (error.failure == TransportError::RequestFailure::cancel)
            return withCause(ApiFailureKind::network, failure_messages::interrupted(), cause);
        return withCause(ApiFailureKind::network, failure_messages::connection(), cause);
    case Type::socket:
        return withCause(ApiFailureKind::network, failure_messages::connection(), cause);
    case Type::handshake:
        return withCause(ApiFailureKind::network, failure_messages::network(), cause);
    case Type::httpClient:
        return withCause(ApiFailureKind::network, failure_messages::interrupted(), cause);
    case Type::other:
        break;
    }
    return withCause(ApiFailureKind::contract, failure_messages::contract(), cause);
}

ApiFailure ApiFailure::fromException(const std::exception &error)
{
    return contractFailure(QString::fromUtf8(error.what()));
}

ApiFailure ApiFailure::fromException(std::exception_ptr error)
{
    // std::rethrow_exception() must not be given a null pointer; this contract failure has no
    // cause.
    if (!error)
        return ApiFailure(ApiFailureKind::contract, failure_messages::contract());
    // The only way to learn the type behind an exception_ptr. ApiFailure does not derive from
    // std::exception, so without its own handler it would land in the last one and lose its kind,
    // status and subtype.
    try {
        std::rethrow_exception(error);
    } catch (const ApiFailure &failure) {
        return failure;
    } catch (const TransportError &transport) {
        return fromException(transport);
    } catch (const std::exception &exception) {
        // StaleSessionException included: callers catch it by type before mapping.
        return fromException(exception);
    } catch (...) {
        // Thrown values of other types, such as an int, offer no text to keep.
        return contractFailure(QStringLiteral("Unknown error"));
    }
}

bool ApiFailure::isRetryable() const
{
    // Judged by kind alone: 503 and 504 qualify, while 404, 422 and every contract failure do not.
    return m_kind == ApiFailureKind::timeout || m_kind == ApiFailureKind::network
        || m_kind == ApiFailureKind::server;
}

QString ApiFailure::toString() const
{
    // Only this subtype has its own prefix; an apiTransportException prints like a plain failure.
    // Status and cause are left out.
    if (m_subtype == Subtype::authApiException)
        return QStringLiteral("AuthApiException: ") + m_message;
    return QStringLiteral("ApiFailure(") + nameOf(m_kind) + QStringLiteral("): ") + m_message;
}

QString ApiFailure::userText() const
{
    // A message of spaces only counts as empty: "  " with kind timeout shows the fixed timeout
    // text.
    const QString message = m_message.trimmed();
    return message.isEmpty() ? failure_messages::of(m_kind) : message;
}

} // namespace kelmor
