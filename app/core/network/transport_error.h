#pragma once

#include "core/time/date_time.h"

#include <QString>

#include <optional>

namespace kelmor {

// How a request failed below the level of a usable answer, as our HTTP layer reports it.
// Every failure carries one canonical English text (the factories below are the one
// place those texts are written), so that rules matching words such as
// "Failed host lookup", "Connection refused", "TimeoutException" or "HandshakeException"
// work the same everywhere.
struct TransportError {
    enum class Type {
        // A total time limit of an awaited operation ran out.
        timeout,
        // The request failed with an answer; statusCode holds its HTTP status.
        badResponse,
        // The request failed before any answer arrived; `failure` says how.
        requestFailed,
        // "SocketException: …" (host lookup, refused, unreachable, reset, closed early).
        socket,
        // "HandshakeException: …" (TLS).
        handshake,
        // Any other client-side HTTP failure: connection closed mid-answer, request aborted.
        httpClient,
        // Not a transport failure at all: a decoding or format error, a value of the
        // wrong type in an answer, an operation in the wrong state.
        other,
    };

    enum class RequestFailure {
        connectionTimeout,
        sendTimeout,
        receiveTimeout,
        badCertificate,
        connectionError,
        cancel,
        unknown,
    };

    Type type = Type::other;
    RequestFailure failure = RequestFailure::unknown;
    QString text;
    std::optional<int> statusCode;

    // "TimeoutException after <n> s: Future not completed".
    static TransportError timeout(Duration limit);
    static TransportError badResponse(int statusCode, QString text = {});
    static TransportError requestFailed(RequestFailure failure, QString text);
    // "SocketException: <detail>".
    static TransportError socket(const QString &detail);
    // "SocketException: Failed host lookup: '<host>'".
    static TransportError hostLookupFailed(const QString &host);
    // "SocketException: Connection refused".
    static TransportError connectionRefused();
    // "SocketException: Network is unreachable".
    static TransportError networkUnreachable();
    // "SocketException: Connection closed before full header was received".
    static TransportError connectionClosedBeforeHeader();
    // "SocketException: Connection reset by peer".
    static TransportError connectionReset();
    // "HandshakeException: <detail>".
    static TransportError handshake(const QString &detail);
    static TransportError httpClient(QString text);
    static TransportError other(QString text);

    const QString &toString() const { return text; }

    bool operator==(const TransportError &other) const = default;
};

} // namespace kelmor
