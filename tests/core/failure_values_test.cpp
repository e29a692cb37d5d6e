/*
 * Follows a failed request or store operation from the raw error to the message a screen shows.
 * ApiFailure::fromException turns a transport error, or whatever was caught, into a failure whose
 * kind decides whether a retry makes sense; when an answer carried a status, the status decides
 * the kind. appErrorFromApiFailure then folds the kinds into the variants of AppError, while store
 * errors reach AppError by a route of their own. The text form of AppError is more than a
 * debugging aid, because UiUtils recognises store failures and picks the message out of it. The
 * tests share constant texts and no changing state, so their order does not matter.
 */
#include "core/async/stale_session_exception.h"
#include "core/network/api_failure.h"
#include "core/network/app_error.h"
#include "core/network/app_error_mapper.h"
#include "core/utils/network_messages.h"

#include "support/printers.h"

#include <gtest/gtest.h>

#include <QSet>

#include <ostream>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace kelmor {

// GoogleTest finds this by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stand in kelmor itself. Status and cause are added because
// toString leaves them out although equality compares them; without them two unequal failures
// could print alike.
static void PrintTo(const ApiFailure &failure, std::ostream *os)
{
    *os << failure.toString().toStdString() << " status "
        << (failure.statusCode() ? std::to_string(*failure.statusCode()) : "none") << " cause "
        << (failure.cause() ? failure.cause()->text.toStdString() : "none");
}

// toString already gives the variant, the message and, for a server error, the status, so nothing
// has to be added to tell two values apart.
static void PrintTo(const AppError &error, std::ostream *os)
{
    *os << error.toString().toStdString();
}

namespace {

// The user-facing texts are spelled out here rather than taken from the code under test, so a
// changed wording fails the tests that expect it.
const QString kUnauthorized = QStringLiteral("Требуется повторная авторизация.");
const QString kForbidden = QStringLiteral("Доступ к ресурсу запрещён.");
const QString kNotFound = QStringLiteral("Ресурс не найден.");
const QString kValidation = QStringLiteral("Сервер отклонил данные запроса.");
const QString kTimeout = QStringLiteral("Сервер не ответил вовремя.");
// For a status outside the table. It shares the contract kind with kContract, which stands for an
// error that is neither a transport failure nor an ApiFailure, or for an unclassified transport
// one.
const QString kUnexpected = QStringLiteral("Неожиданный HTTP-ответ.");
const QString kServer = QStringLiteral("Сервер временно недоступен.");
// Used when the certificate or the TLS handshake fails. The next two also belong to the network
// kind: kConnection for a connection that could not be made or was reset, kInterrupted for a
// cancelled request or an HTTP exchange that broke off.
const QString kNetwork = QStringLiteral("Не удалось установить защищённое сетевое соединение.");
const QString kConnection = QStringLiteral("Не удалось подключиться к серверу.");
const QString kInterrupted = QStringLiteral("Соединение с сервером прервано.");
const QString kContract = QStringLiteral("Ответ сервера не соответствует ожидаемому контракту.");

TEST(FailureValuesTest, KindsHaveTheirNamesAndRetryability)
{
    struct Case {
        ApiFailureKind kind;
        const char *name;
        bool retryable;
    };
    // Timeout, server and network failures may pass by themselves and are retryable. The other
    // five would meet the same answer again.
    const std::vector<Case> cases = {
        {ApiFailureKind::unauthorized, "unauthorized", false},
        {ApiFailureKind::forbidden, "forbidden", false},
        {ApiFailureKind::notFound, "notFound", false},
        {ApiFailureKind::validation, "validation", false},
        {ApiFailureKind::timeout, "timeout", true},
        {ApiFailureKind::server, "server", true},
        {ApiFailureKind::contract, "contract", false},
        {ApiFailureKind::network, "network", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nameOf(c.kind), QLatin1String(c.name));
        // nameOf gives the bare name and toString puts the type in front, so timeout reads
        // "timeout" in one and "ApiFailureKind.timeout" in the other.
        EXPECT_EQ(toString(c.kind), QLatin1String("ApiFailureKind.") + QLatin1String(c.name));
        // Built without a status or cause, so retryability here can come from the kind alone.
        const ApiFailure failure(c.kind, QStringLiteral("сообщение"));
        EXPECT_EQ(failure.isRetryable(), c.retryable);
        EXPECT_EQ(failure.toString(), QLatin1String("ApiFailure(") + QLatin1String(c.name)
                                          + QStringLiteral("): сообщение"));
    }
}

TEST(FailureValuesTest, FromStatusCodeFollowsTheStatusTable)
{
    struct Case {
        int status;
        ApiFailureKind kind;
        QString message;
    };
    // Single codes come before ranges: 504 is a timeout although the other 5xx codes listed are
    // server failures, and 408 is a timeout among the 4xx ones. The pair 499 and 500 marks the
    // border between contract and server. Even 200 is a contract failure, since a success code has
    // no business in a failure.
    const std::vector<Case> cases = {
        {401, ApiFailureKind::unauthorized, kUnauthorized},
        {403, ApiFailureKind::forbidden, kForbidden},
        {404, ApiFailureKind::notFound, kNotFound},
        {400, ApiFailureKind::validation, kValidation},
        {409, ApiFailureKind::validation, kValidation},
        {422, ApiFailureKind::validation, kValidation},
        {408, ApiFailureKind::timeout, kTimeout},
        {504, ApiFailureKind::timeout, kTimeout},
        {100, ApiFailureKind::contract, kUnexpected},
        {200, ApiFailureKind::contract, kUnexpected},
        {302, ApiFailureKind::contract, kUnexpected},
        {405, ApiFailureKind::contract, kUnexpected},
        {418, ApiFailureKind::contract, kUnexpected},
        {499, ApiFailureKind::contract, kUnexpected},
        {500, ApiFailureKind::server, kServer},
        {502, ApiFailureKind::server, kServer},
        {503, ApiFailureKind::server, kServer},
        {599, ApiFailureKind::server, kServer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // The expected value has no cause, so this also checks that the status is kept and no
        // cause is made up.
        EXPECT_EQ(ApiFailure::fromStatusCode(c.status), ApiFailure(c.kind, c.message, c.status));
    }
}

// The HTTP layer's canonical texts, and how each transport failure is classified.
TEST(FailureValuesTest, FromTransportErrorClassifiesByType)
{
    using RF = TransportError::RequestFailure;
    // A request failure that still got an answer. The factory takes no status, so it is set by
    // hand on the next line. Without it RF::unknown would be classified as a network failure with
    // kConnection, as a later row shows; with 401 the status wins and the failure is unauthorized.
    TransportError requestWithAnswer = TransportError::requestFailed(RF::unknown, QStringLiteral("bad answer"));
    requestWithAnswer.statusCode = 401;

    struct Case {
        TransportError error;
        // The error's own toString, which is also the cause text when no status is set.
        QString text;
        ApiFailureKind kind;
        QString message;
        std::optional<int> status; // set: decided by the status, no cause kept
    };
    // Durations print in seconds with a fraction where needed, so 2500 ms gives "2.5 s". A bad
    // response without a text of its own falls back to "HTTP status 503". Connect, send and
    // receive timeouts end up as the same failure and differ just in their cause.
    const std::vector<Case> cases = {
        {TransportError::timeout(seconds(15)), QStringLiteral("TimeoutException after 15 s: Future not completed"),
         ApiFailureKind::timeout, kTimeout, std::nullopt},
        {TransportError::timeout(milliseconds(2500)), QStringLiteral("TimeoutException after 2.5 s: Future not completed"),
         ApiFailureKind::timeout, kTimeout, std::nullopt},
        {TransportError::badResponse(503), QStringLiteral("HTTP status 503"), ApiFailureKind::server, kServer, 503},
        {TransportError::badResponse(404, QStringLiteral("Not Found")), QStringLiteral("Not Found"),
         ApiFailureKind::notFound, kNotFound, 404},
        {requestWithAnswer, QStringLiteral("bad answer"), ApiFailureKind::unauthorized, kUnauthorized, 401},
        {TransportError::requestFailed(RF::connectionTimeout, QStringLiteral("connect timed out")),
         QStringLiteral("connect timed out"), ApiFailureKind::timeout, kTimeout, std::nullopt},
        {TransportError::requestFailed(RF::sendTimeout, QStringLiteral("send timed out")),
         QStringLiteral("send timed out"), ApiFailureKind::timeout, kTimeout, std::nullopt},
        {TransportError::requestFailed(RF::receiveTimeout, QStringLiteral("receive timed out")),
         QStringLiteral("receive timed out"), ApiFailureKind::timeout, kTimeout, std::nullopt},
        {TransportError::requestFailed(RF::badCertificate, QStringLiteral("bad certificate")),
         QStringLiteral("bad certificate"), ApiFailureKind::network, kNetwork, std::nullopt},
        {TransportError::requestFailed(RF::connectionError, QStringLiteral("connection error")),
         QStringLiteral("connection error"), ApiFailureKind::network, kConnection, std::nullopt},
        {TransportError::requestFailed(RF::cancel, QStringLiteral("cancelled")), QStringLiteral("cancelled"),
         ApiFailureKind::network, kInterrupted, std::nullopt},
        {TransportError::requestFailed(RF::unknown, QStringLiteral("unknown")), QStringLiteral("unknown"),
         ApiFailureKind::network, kConnection, std::nullopt},
        {TransportError::hostLookupFailed(QStringLiteral("api.example.ru")),
         QStringLiteral("SocketException: Failed host lookup: 'api.example.ru'"), ApiFailureKind::network, kConnection,
         std::nullopt},
        {TransportError::connectionRefused(), QStringLiteral("SocketException: Connection refused"),
         ApiFailureKind::network, kConnection, std::nullopt},
        {TransportError::networkUnreachable(), QStringLiteral("SocketException: Network is unreachable"),
         ApiFailureKind::network, kConnection, std::nullopt},
        {TransportError::connectionClosedBeforeHeader(),
         QStringLiteral("SocketException: Connection closed before full header was received"),
         ApiFailureKind::network, kConnection, std::nullopt},
        {TransportError::connectionReset(), QStringLiteral("SocketException: Connection reset by peer"),
         ApiFailureKind::network, kConnection, std::nullopt},
        {TransportError::handshake(QStringLiteral("CERTIFICATE_VERIFY_FAILED")),
         QStringLiteral("HandshakeException: CERTIFICATE_VERIFY_FAILED"), ApiFailureKind::network, kNetwork,
         std::nullopt},
        {TransportError::httpClient(QStringLiteral("HttpException: Connection closed while receiving data")),
         QStringLiteral("HttpException: Connection closed while receiving data"), ApiFailureKind::network, kInterrupted,
         std::nullopt},
        {TransportError::other(QStringLiteral("FormatException: Unexpected character (at character 1)")),
         QStringLiteral("FormatException: Unexpected character (at character 1)"), ApiFailureKind::contract,
         kContract, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(c.error.toString(), c.text);
        // The 404 row carries a status, so its expected failure is notFound with 404 and the text
        // "Not Found" is dropped. The connection reset row has none, so both its text and the
        // whole TransportError are kept as the cause.
        const std::optional<FailureCause> cause =
            c.status ? std::nullopt : std::optional(FailureCause{c.text, c.error});
        const ApiFailure expected(c.kind, c.message, c.status, cause);
        EXPECT_EQ(ApiFailure::fromException(c.error), expected);
        // The same error wrapped in an exception pointer must keep its type: if it were read as a
        // plain exception, it would come out as a contract failure.
        EXPECT_EQ(ApiFailure::fromException(std::make_exception_ptr(c.error)), expected);
    }
}

TEST(FailureValuesTest, SubtypesCarryOnlyKindAndMessage)
{
    // The factory takes just a message; the kind is fixed to unauthorized, so a refused login maps
    // to AppError::auth like a 401 does.
    const ApiFailure auth = ApiFailure::authApiException(QStringLiteral("Неверный логин или пароль."));
    EXPECT_EQ(auth.kind(), ApiFailureKind::unauthorized);
    EXPECT_TRUE(auth.isAuthApiException());
    EXPECT_FALSE(auth.isApiTransportException());
    EXPECT_EQ(auth.statusCode(), std::nullopt);
    EXPECT_EQ(auth.cause(), std::nullopt);
    // This subtype prints under its own name and leaves out the kind, unlike the transport one
    // below.
    EXPECT_EQ(auth.toString(), QStringLiteral("AuthApiException: Неверный логин или пароль."));

    const ApiFailure transport = ApiFailure::apiTransportException(ApiFailureKind::timeout, kTimeout);
    EXPECT_EQ(transport.kind(), ApiFailureKind::timeout);
    EXPECT_TRUE(transport.isApiTransportException());
    EXPECT_TRUE(transport.isRetryable());
    // The text is the same as that of a plain timeout failure, so the subtype cannot be told from
    // it; use isApiTransportException or compare values.
    EXPECT_EQ(transport.toString(), QStringLiteral("ApiFailure(timeout): ") + kTimeout);

    // The subtype is part of the value.
    EXPECT_NE(auth, ApiFailure(ApiFailureKind::unauthorized, auth.message()));
    EXPECT_NE(transport, ApiFailure(ApiFailureKind::timeout, kTimeout));
}

TEST(FailureValuesTest, FromExceptionHandsBackFailuresUnchanged)
{
    // The third failure has both a status and a cause. Classifying a transport error with a status
    // keeps no cause, so a failure that was rebuilt instead of handed back would lose it and the
    // comparison would fail.
    const std::vector<ApiFailure> failures = {
        ApiFailure::authApiException(QStringLiteral("Сессия истекла. Войдите снова.")),
        ApiFailure::apiTransportException(ApiFailureKind::network, kNetwork),
        ApiFailure(ApiFailureKind::server, kServer, 502,
                   FailureCause{QStringLiteral("upstream"), TransportError::badResponse(502)}),
    };
    for (const ApiFailure &failure : failures) {
        SCOPED_TRACE(failure.toString().toStdString());
        EXPECT_EQ(ApiFailure::fromException(failure), failure);
        const ApiFailure rethrown = ApiFailure::fromException(std::make_exception_ptr(failure));
        EXPECT_EQ(rethrown, failure);
        // Equality covers the subtype already; checking it by itself makes a mismatch readable,
        // since the printed text may not show it.
        EXPECT_EQ(rethrown.subtype(), failure.subtype());
    }
}

TEST(FailureValuesTest, AnyOtherCaughtErrorIsAContractFailureWithItsCause)
{
    struct Case {
        const char *name;
        std::exception_ptr error;
        // Unset means that the failure must have no cause at all, which differs from a cause with
        // an empty text.
        std::optional<QString> causeText;
    };
    // The thrown 42 does not derive from std::exception and has no what(), so a fixed text stands
    // in. A null pointer must be caught before any rethrow, because std::rethrow_exception with
    // null is undefined behaviour; it still gives a contract failure, just without a cause.
    const std::vector<Case> cases = {
        {"stale session", std::make_exception_ptr(StaleSessionException::instance()),
         QStringLiteral("StaleSessionException: session is no longer current")},
        {"state error", std::make_exception_ptr(std::logic_error("Bad state: no element")),
         QStringLiteral("Bad state: no element")},
        {"non-standard exception", std::make_exception_ptr(42), QStringLiteral("Unknown error")},
        {"no exception at all", nullptr, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ApiFailure failure = ApiFailure::fromException(c.error);
        EXPECT_EQ(failure.kind(), ApiFailureKind::contract);
        EXPECT_EQ(failure.message(), kContract);
        EXPECT_EQ(failure.statusCode(), std::nullopt);
        // Stops the test on a mismatch, because the lines below read through the optional.
        ASSERT_EQ(failure.cause().has_value(), c.causeText.has_value());
        if (c.causeText) {
            EXPECT_EQ(failure.cause()->toString(), *c.causeText);
            // The transport part is filled for a TransportError; here there was none, and the
            // cause is text alone.
            EXPECT_EQ(failure.cause()->transport, std::nullopt);
        }
    }
    // Passed as an object and not as a pointer: the overload for a standard exception must give
    // the same result, with what() as the cause text.
    const std::runtime_error direct("type 'int' is not a subtype of type 'String'");
    EXPECT_EQ(ApiFailure::fromException(direct),
              ApiFailure(ApiFailureKind::contract, kContract, std::nullopt,
                         FailureCause{QStringLiteral("type 'int' is not a subtype of type 'String'"), std::nullopt}));
}

TEST(FailureValuesTest, AppErrorFromApiFailureMapsEveryKind)
{
    struct Case {
        const char *name;
        ApiFailure failure;
        AppError expected;
    };
    const QString msg = QStringLiteral("текст");
    // Timeout and network merge into one variant, which drops the status: a 504 timeout becomes a
    // plain network error. Forbidden, notFound and validation become server errors.
    // AppError::serverError needs a number, so a missing status is filled in as 500 for the server
    // kind and 400 for forbidden and validation. Contract becomes parsing and drops its 302.
    const std::vector<Case> cases = {
        {"unauthorized", ApiFailure(ApiFailureKind::unauthorized, msg), AppError::auth(msg)},
        {"auth exception", ApiFailure::authApiException(msg), AppError::auth(msg)},
        {"timeout", ApiFailure(ApiFailureKind::timeout, msg, 504), AppError::network(msg)},
        {"network", ApiFailure(ApiFailureKind::network, msg), AppError::network(msg)},
        {"server without status", ApiFailure(ApiFailureKind::server, msg), AppError::serverError(msg, 500)},
        {"server with status", ApiFailure(ApiFailureKind::server, msg, 503), AppError::serverError(msg, 503)},
        {"forbidden without status", ApiFailure(ApiFailureKind::forbidden, msg), AppError::serverError(msg, 400)},
        {"notFound with status", ApiFailure(ApiFailureKind::notFound, msg, 404), AppError::serverError(msg, 404)},
        {"validation with status", ApiFailure(ApiFailureKind::validation, msg, 422), AppError::serverError(msg, 422)},
        {"validation without status", ApiFailure(ApiFailureKind::validation, msg), AppError::serverError(msg, 400)},
        {"contract", ApiFailure(ApiFailureKind::contract, msg, 302), AppError::parsing(msg)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appErrorFromApiFailure(c.failure), c.expected);
        EXPECT_EQ(appErrorFromApiFailure(std::make_exception_ptr(c.failure)), c.expected);
    }

    // Errors that are not failures yet go through fromException first.
    EXPECT_EQ(appErrorFromApiFailure(TransportError::connectionRefused()), AppError::network(kConnection));
    // Two steps in one call: 401 gives an unauthorized failure with kUnauthorized, and that gives
    // an auth error with the same text.
    EXPECT_EQ(appErrorFromApiFailure(TransportError::badResponse(401)), AppError::auth(kUnauthorized));
    EXPECT_EQ(appErrorFromApiFailure(std::runtime_error("boom")), AppError::parsing(kContract));
    EXPECT_EQ(appErrorFromApiFailure(std::make_exception_ptr(std::runtime_error("boom"))),
              AppError::parsing(kContract));
}

TEST(FailureValuesTest, StoreFailuresAreStorageErrorsNeverNetworkOnes)
{
    using storage::StoreError;
    // Shown when the store's file itself is damaged; the other store errors share the text below.
    const QString damaged = QStringLiteral("Файл с сохранёнными данными повреждён.");
    const QString failed = QStringLiteral("Не удалось сохранить данные на устройстве.");
    struct Case {
        const char *name;
        StoreError error;
        QString message;
    };
    // SQLite keeps the primary code in the low byte of an extended one: 779 is 3 * 256 + 11, so it
    // counts as 11, malformed, and a plain comparison with 11 would miss it. 2067 is 8 * 256 + 19,
    // a constraint failure, and not damage. In the last row 11 comes with a file system error,
    // where it has no such meaning, so the kind of error must be looked at before the code.
    const std::vector<Case> cases = {
        {"malformed", StoreError::database(QStringLiteral("database disk image is malformed"), 11), damaged},
        {"malformed index (extended code)", StoreError::database(QStringLiteral("malformed"), 779), damaged},
        {"not a database", StoreError::database(QStringLiteral("file is not a database"), 26), damaged},
        {"constraint", StoreError::database(QStringLiteral("UNIQUE constraint failed"), 2067), failed},
        {"disk full", StoreError::database(QStringLiteral("database or disk is full"), 13), failed},
        {"closed store", StoreError::state(QStringLiteral("The store is closed")), failed},
        {"file system", StoreError::fileSystem(QStringLiteral("Creation failed"), QStringLiteral("/x")), failed},
        {"damage-like code of a file error", StoreError::fileSystem(QStringLiteral("x"), QString(), 11), failed},
    };
    const UiUtils ui(QStringLiteral("api.example.ru"), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AppError error = appErrorFromStoreError(c.error);
        EXPECT_EQ(error, AppError::storage(c.message));
        EXPECT_EQ(error.toString(), QStringLiteral("AppError.storage(message: ") + c.message + u')');
        // The screens' helper gets just the text, so it has to take the message out of the
        // "AppError.storage(message: ...)" wrapper. Changing that form without the helper would
        // put the wrapper on the screen or have the failure taken for another one.
        EXPECT_EQ(ui.normalizeNetworkMessage(error.toString()), c.message);
        EXPECT_TRUE(UiUtils::isStoreFailureMessage(error.toString()));
    }
}

// The wrapper names the variant and labels the message. Code that works from this text depends on
// its exact spelling, so a change here has to be made together with its readers.
TEST(FailureValuesTest, AppErrorTextForms)
{
    const QString msg = QStringLiteral("Сервер временно недоступен.");
    EXPECT_EQ(AppError::network(msg).toString(), QStringLiteral("AppError.network(message: ") + msg + u')');
    EXPECT_EQ(AppError::auth(msg).toString(), QStringLiteral("AppError.auth(message: ") + msg + u')');
    EXPECT_EQ(AppError::parsing(msg).toString(), QStringLiteral("AppError.parsing(message: ") + msg + u')');
    // The sole form here with a second field; the status follows the message, after a comma.
    EXPECT_EQ(AppError::serverError(msg, 503).toString(),
              QStringLiteral("AppError.serverError(message: ") + msg + QStringLiteral(", statusCode: 503)"));
}

TEST(FailureValuesTest, AppErrorValueEqualityAndHash)
{
    const QString a = QStringLiteral("a");
    struct Case {
        AppError left;
        AppError right;
        bool equal;
    };
    // Variant, message and status all take part. The last row pairs a server error of status 0
    // with a network error of the same message: a zero status must not make the two variants look
    // alike.
    const std::vector<Case> cases = {
        {AppError::network(a), AppError::network(a), true},
        {AppError::network(a), AppError::network(QStringLiteral("b")), false},
        {AppError::network(a), AppError::parsing(a), false},
        {AppError::auth(a), AppError::network(a), false},
        {AppError::serverError(a, 500), AppError::serverError(a, 500), true},
        {AppError::serverError(a, 500), AppError::serverError(a, 503), false},
        {AppError::serverError(a, 0), AppError::network(a), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left.toString().toStdString() + " vs " + c.right.toString().toStdString());
        EXPECT_EQ(c.left == c.right, c.equal);
        // Equal values must hash alike or the hash containers would keep duplicates. Both hashes
        // are checked, as QSet uses qHash and std::unordered_set uses std::hash.
        if (c.equal) {
            EXPECT_EQ(qHash(c.left), qHash(c.right));
            EXPECT_EQ(std::hash<AppError>{}(c.left), std::hash<AppError>{}(c.right));
        } else {
            EXPECT_NE(qHash(c.left), qHash(c.right)); // these particular pairs do not collide
        }
    }
    const std::unordered_set<AppError> stdSet = {AppError::network(a), AppError::network(a), AppError::parsing(a)};
    // The two equal network errors collapse into one entry, while the parsing error with the same
    // message stays apart.
    EXPECT_EQ(stdSet.size(), 2u);
    const QSet<AppError> qtSet = {AppError::serverError(a, 500), AppError::serverError(a, 500),
                                  AppError::serverError(a, 404)};
    // 500 is given twice and counts once; 404 has the same message but another status, so it is a
    // second entry.
    EXPECT_EQ(qtSet.size(), 2);
}

// when needs a callback for every variant, while maybeWhen takes some of them by name and a
// fallback for the rest.
TEST(FailureValuesTest, WhenAndMaybeWhenPickTheVariantsCallback)
{
    const std::vector<std::pair<AppError, QString>> cases = {
        {AppError::network(QStringLiteral("n")), QStringLiteral("network n")},
        {AppError::auth(QStringLiteral("a")), QStringLiteral("auth a")},
        {AppError::parsing(QStringLiteral("p")), QStringLiteral("parsing p")},
        {AppError::serverError(QStringLiteral("s"), 502), QStringLiteral("server s 502")},
        {AppError::storage(QStringLiteral("d")), QStringLiteral("storage d")},
    };
    for (const auto &[error, expected] : cases) {
        SCOPED_TRACE(error.toString().toStdString());
        // The callbacks are told apart by position: network, auth, parsing, server, storage. Four
        // of them have the same signature, so swapping two would still compile; the different
        // prefixes are there to show it.
        const QString matched = error.when(
            [](const QString &m) -> QString { return QStringLiteral("network ") + m; },
            [](const QString &m) -> QString { return QStringLiteral("auth ") + m; },
            [](const QString &m) -> QString { return QStringLiteral("parsing ") + m; },
            [](const QString &m, int status) -> QString { return QStringLiteral("server ") + m + u' ' + QString::number(status); },
            [](const QString &m) -> QString { return QStringLiteral("storage ") + m; });
        EXPECT_EQ(matched, expected);

        // As the screens use it: sign in again on auth, the offline indicator otherwise.
        const QString handled = error.maybeWhen({.auth = [](const QString &m) -> QString { return QStringLiteral("login ") + m; }},
                                                [&]() -> QString { return QStringLiteral("offline ") + error.toString(); });
        // The auth row's message is "a", hence the fixed "login a". The other four rows, storage
        // included, go to the fallback, which gets no message and reads the error through its
        // capture.
        EXPECT_EQ(handled, error.is<AppError::Auth>() ? QStringLiteral("login a")
                                                      : QStringLiteral("offline ") + error.toString());

        // Callbacks that return nothing work too. The counter shows that the fallback runs in
        // place of the named callback and not after it: 0 times for the server error, once for
        // each of the others.
        int fallbacks = 0;
        error.maybeWhen({.serverError = [](const QString &, int) {}}, [&] { ++fallbacks; });
        EXPECT_EQ(fallbacks, error.is<AppError::ServerError>() ? 0 : 1);
    }
}

} // namespace
} // namespace kelmor
