/*
 * Builds the error values for failed requests. The factories go through make(), the socket
 * variants by way of socket(), which adds their shared prefix. Equality compares the text as well
 * as the type, so a changed wording also changes which errors are equal.
 */
#include "core/network/transport_error.h"

namespace kelmor {

namespace {
// Sets just the type and the text; the failure stays unknown and the status empty unless the
// calling factory fills them in.
TransportError make(TransportError::Type type, QString text)
{
    TransportError error;
    error.type = type;
    error.text = std::move(text);
    return error;
}
} // namespace

TransportError TransportError::timeout(Duration limit)
{
    // The limit counts microseconds: 8'000'000 gives "8" and 1'500'000 gives "1.5". Whole seconds
    // are printed as integers because the floating-point form keeps six significant digits and
    // would turn a million seconds into "1e+06".
    const QString seconds = limit.count() % 1'000'000 == 0
        ? QString::number(limit.count() / 1'000'000)
        : QString::number(static_cast<double>(limit.count()) / 1e6);
    return make(Type::timeout, QStringLiteral("TimeoutException after ") + seconds
                                   + QStringLiteral(" s: Future not completed"));
}

TransportError TransportError::badResponse(int statusCode, QString text)
{
    // Done before the text is moved into make(): status 404 without a text becomes "HTTP status
    // 404", while a text from the caller is kept.
    if (text.isEmpty())
        text = QStringLiteral("HTTP status ") + QString::number(statusCode);
    TransportError error = make(Type::badResponse, std::move(text));
    error.statusCode = statusCode;
    return error;
}

TransportError TransportError::requestFailed(RequestFailure failure, QString text)
{
    TransportError error = make(Type::requestFailed, std::move(text));
    error.failure = failure;
    return error;
}

TransportError TransportError::socket(const QString &detail)
{
    return make(Type::socket, QStringLiteral("SocketException: ") + detail);
}

TransportError TransportError::hostLookupFailed(const QString &host)
{
    return socket(QStringLiteral("Failed host lookup: '") + host + u'\'');
}

TransportError TransportError::connectionRefused()
{
    return socket(QStringLiteral("Connection refused"));
}

TransportError TransportError::networkUnreachable()
{
    return socket(QStringLiteral("Network is unreachable"));
}

TransportError TransportError::connectionClosedBeforeHeader()
{
    return socket(QStringLiteral("Connection closed before full header was received"));
}

TransportError TransportError::connectionReset()
{
    return socket(QStringLiteral("Connection reset by peer"));
}

TransportError TransportError::handshake(const QString &detail)
{
    return make(Type::handshake, QStringLiteral("HandshakeException: ") + detail);
}

TransportError TransportError::httpClient(QString text)
{
    return make(Type::httpClient, std::move(text));
}

TransportError TransportError::other(QString text)
{
    return make(Type::other, std::move(text));
}

} // namespace kelmor
