// The HTTP layer over real loopback HTTP against the sandbox's fake services.

#include "core/network/api_failure.h"
#include "core/network/http_client.h"
#include "sandbox/fake_service.h"
#include "support/fake_scheduler.h"
#include "support/files_in.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

using namespace kelmor;
using kelmor::sandbox::FakeService;
using kelmor::testing::FakeScheduler;
using kelmor::testing::runTask;

namespace {

// GoogleTest builds a new fixture for each test, so routes, recorded requests and the request
// count start fresh and a test may assert exact counts. The scheduler is shared with the client,
// which lets a test push the client's time limits forward by hand.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body. Everything after it relies on a running
        // service, because url() builds its addresses from the service's base URL.
        ASSERT_TRUE(service.start());
        scheduler = std::make_shared<FakeScheduler>();
        client = std::make_unique<HttpClient>(scheduler);
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QString::fromStdString(service.baseUrl()) + path);
    }

    // Sends through the client and blocks until the result is there. An HTTP error status comes
    // back as an ok result holding that status; isError() is left for exchanges that failed to
    // produce a usable response.
    HttpResult get(const QString &path, Duration timeout = seconds(20))
    {
        HttpRequest request;
        request.url = url(path);
        request.timeout = timeout;
        return runTask(client->send(request));
    }

    // Members are destroyed in reverse order of declaration: first the client, then the fixture's
    // hold on the scheduler, and the service last. Reordering these lines would let the server go
    // away while the client still exists.
    FakeService service{"http", "127.0.0.1"};
    std::shared_ptr<FakeScheduler> scheduler;
    std::unique_ptr<HttpClient> client;
};

} // namespace

// A 404, a 503 and a 302 must each arrive as an ok result with status and body intact. Turning a
// status into a failure is not the client's job.
TEST_F(HttpClientTest, StatusDecidesFirstAndRedirectsAreNeverFollowed)
{
    service.route("GET", "/ok", [](const httplib::Request &req, httplib::Response &res) {
        // Sending the request header back in the response lets one exchange check both directions:
        // the header left the client unchanged and the answer's header was read back unchanged.
        res.set_header("X-Echo", req.get_header_value("X-Probe"));
        res.set_content("{\"a\":1}", "application/json");
    });
    service.route("GET", "/missing", [](const httplib::Request &, httplib::Response &res) {
        res.status = 404;
        res.set_content("nope", "text/plain");
    });
    service.route("GET", "/broken", [](const httplib::Request &, httplib::Response &res) { res.status = 503; });
    service.route("GET", "/moved", [](const httplib::Request &, httplib::Response &res) {
        res.status = 302;
        // A client that followed this would return the outcome of contacting the other address, so
        // seeing 302 in the result is what shows the redirect was left alone.
        res.set_header("Location", "http://127.0.0.1:1/elsewhere");
    });

    HttpRequest request;
    request.url = url(QStringLiteral("/ok"));
    request.headers = {{"X-Probe", "тест"}};
    HttpResult ok = runTask(client->send(request));
    ASSERT_TRUE(ok.isOk()) << ok.error().text;
    EXPECT_EQ(ok.value().statusCode, 200);
    EXPECT_EQ(ok.value().body, QByteArray("{\"a\":1}"));
    // The route sets X-Echo and the lookup asks for x-echo, so header names must match regardless
    // of case. The value is compared as raw bytes, which covers text outside ASCII.
    EXPECT_EQ(ok.value().header("x-echo"), QByteArray("тест"));

    // The 503 and 302 routes set no content, so their expected bodies are empty; the 404 row
    // checks that the body of an error answer is kept.
    const struct {
        const char *path;
        int status;
        QByteArray body;
    } answers[] = {{"/missing", 404, "nope"}, {"/broken", 503, ""}, {"/moved", 302, ""}};
    for (const auto &answer : answers) {
        SCOPED_TRACE(answer.path);
        HttpResult result = get(QString::fromLatin1(answer.path));
        ASSERT_TRUE(result.isOk()) << result.error().text;
        EXPECT_EQ(result.value().statusCode, answer.status);
        EXPECT_EQ(result.value().body, answer.body);
    }
    // One request for /ok plus three from the table makes 4, so a repeated attempt after the 503
    // would break this as well.
    EXPECT_EQ(service.requestCount(), 4u) << "the redirect target must never be asked";
}

TEST_F(HttpClientTest, TransportFailuresCarryTheirCanonicalTexts)
{
    // Refused: a port that was free a moment ago.
    QTcpServer probe;
    // With no port given, the system picks a free one. Closing the listener straight away leaves a
    // port number where nothing accepts connections.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    // Closed early: a peer that accepts and hangs up before any header.
    QTcpServer rude;
    ASSERT_TRUE(rude.listen(QHostAddress::LocalHost));
    QObject::connect(&rude, &QTcpServer::newConnection, &rude, [&rude]() {
        // One signal may stand for several waiting connections, so the loop takes them until
        // nextPendingConnection() returns null.
        while (QTcpSocket *socket = rude.nextPendingConnection()) {
            // Waiting for the first request bytes makes sure the client is past connecting and
            // expects an answer. Hanging up earlier could look like a different failure. After 2 s
            // without data the socket is dropped anyway.
            socket->waitForReadyRead(2000);
            socket->abort();
            socket->deleteLater();
        }
    });

    // TLS towards a plain HTTP peer: the handshake fails.
    service.route("GET", "/plain", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("plain", "text/plain");
    });

    struct Case {
        QString url;
        TransportError::Type type;
        // Compared as a prefix, because the handshake text goes on with details that depend on the
        // TLS library.
        QString textStart;
    };
    const QList<Case> cases = {
        {QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort), TransportError::Type::socket,
         QStringLiteral("SocketException: Connection refused")},
        {QStringLiteral("http://127.0.0.1:%1/x").arg(rude.serverPort()), TransportError::Type::socket,
         QStringLiteral("SocketException: Connection closed before full header was received")},
        {QStringLiteral("https://127.0.0.1:%1/plain").arg(service.port()), TransportError::Type::handshake,
         QStringLiteral("HandshakeException: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        HttpRequest request;
        request.url = QUrl(c.url);
        request.timeout = seconds(20);
        HttpResult result = runTask(client->send(request));
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error().type, c.type) << result.error().text;
        EXPECT_TRUE(result.error().text.startsWith(c.textStart)) << result.error().text;
        // Only TLS speaks of the secure connection: a refused or reset plain connection
        // says it could not connect.
        const ApiFailure failure = ApiFailure::fromException(result.error());
        EXPECT_EQ(failure.kind(), ApiFailureKind::network);
        // Both sides are booleans, so this checks two things at once: the handshake case must
        // carry the network() message, and the two socket cases must carry some other one. For the
        // refused port it compares false with false.
        EXPECT_EQ(failure.message() == failure_messages::network(), c.type == TransportError::Type::handshake)
            << failure.message();
    }
}

// Calls the mapping function directly, without a server or a client, so errors that are hard to
// provoke over loopback can be covered too.
TEST(HttpTransportMapping, NetworkErrorsMapToCanonicalTexts)
{
    struct Case {
        QNetworkReply::NetworkError error;
        bool headerReceived;
        QString text;
        // Rows that leave out the fourth value get this placeholder. It shows up in the expected
        // text of the handshake row alone; the other rows that use it expect a fixed text or the
        // host name.
        QString detail = QStringLiteral("detail");
    };
    // The error code alone does not decide the text. RemoteHostClosedError gives "before full
    // header" when no header was received and "while receiving data" when one was, but a detail of
    // "Connection reset by peer" overrides both, as the row with a received header shows.
    const QList<Case> cases = {
        {QNetworkReply::HostNotFoundError, false, QStringLiteral("SocketException: Failed host lookup: 'api.example'")},
        {QNetworkReply::ConnectionRefusedError, false, QStringLiteral("SocketException: Connection refused")},
        {QNetworkReply::NetworkSessionFailedError, false, QStringLiteral("SocketException: Network is unreachable")},
        {QNetworkReply::RemoteHostClosedError, false,
         QStringLiteral("SocketException: Connection closed before full header was received")},
        {QNetworkReply::RemoteHostClosedError, true, QStringLiteral("HttpException: Connection closed while receiving data")},
        {QNetworkReply::SslHandshakeFailedError, false, QStringLiteral("HandshakeException: detail")},
        {QNetworkReply::UnknownNetworkError, false, QStringLiteral("SocketException: Connection reset by peer"),
         QStringLiteral("Connection reset by peer")},
        {QNetworkReply::RemoteHostClosedError, true, QStringLiteral("SocketException: Connection reset by peer"),
         QStringLiteral("Connection reset by peer")},
        {QNetworkReply::OperationCanceledError, false, QStringLiteral("HttpException: Request aborted")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(transportErrorOf(int(c.error), QStringLiteral("api.example"), c.detail, c.headerReceived)
                      .text,
                  c.text);
    }
}

TEST_F(HttpClientTest, TotalLimitEndsAPeerThatNeverAnswers)
{
    // The handler blocks until the service is cancelled, so no answer is produced and the time
    // limit is what has to end the request.
    service.route("GET", "/hang", [this](const httplib::Request &, httplib::Response &) {
        service.waitUntilCancelled();
    });
    // The limit runs on the fake scheduler, and get() blocks the test, which therefore cannot
    // advance the time itself. This setting lets the time move while the request waits.
    scheduler->setAdvanceDuringIo(true);
    HttpResult result = get(QStringLiteral("/hang"), seconds(20));
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error().type, TransportError::Type::timeout);
    // The text names the limit that ran out, so it changes with the timeout passed to get().
    EXPECT_EQ(result.error().text, QStringLiteral("TimeoutException after 20 s: Future not completed"));
}

// The same 65536-byte body is requested twice. A cap of 1024 fails it, while a cap of exactly
// 65536 lets it through, so the limit is inclusive.
TEST_F(HttpClientTest, BodyPastTheCapIsAborted)
{
    service.route("GET", "/big", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string(64 * 1024, 'x'), "application/octet-stream");
    });
    HttpRequest request;
    request.url = url(QStringLiteral("/big"));
    request.maxBodyBytes = 1024;
    HttpResult capped = runTask(client->send(request));
    ASSERT_TRUE(capped.isError());
    EXPECT_TRUE(capped.error().text.contains(QStringLiteral("exceeds 1024 bytes"))) << capped.error().text;

    request.maxBodyBytes = 64 * 1024;
    HttpResult fits = runTask(client->send(request));
    ASSERT_TRUE(fits.isOk());
    EXPECT_EQ(fits.value().body.size(), 64 * 1024);
}

TEST_F(HttpClientTest, DownloadReplacesTheTargetOnlyWhenComplete)
{
    kelmor::testing::TempAppDir dir;
    // An existing file makes an early overwrite visible: after the failed attempt its content must
    // still be "old".
    ASSERT_TRUE(dir.writeFile(QStringLiteral("file.pdf"), "old"));
    const QString target = dir.filePath(QStringLiteral("file.pdf"));
    service.route("GET", "/file", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string(200 * 1024, 'p'), "application/pdf");
    });
    service.route("GET", "/gone", [](const httplib::Request &, httplib::Response &res) { res.status = 404; });

    HttpRequest request;
    request.url = url(QStringLiteral("/gone"));
    // A 404 is an ok result for a download too, so callers must look at statusCode before they use
    // the target. The error answer must neither touch the target nor leave a .part file.
    auto missing = runTask(client->download(request, target));
    ASSERT_TRUE(missing.isOk());
    EXPECT_EQ(missing.value().statusCode, 404);
    EXPECT_EQ(dir.readFile(QStringLiteral("file.pdf")), QByteArray("old"));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));

    request.url = url(QStringLiteral("/file"));
    qint64 lastProgress = 0;
    // The callback writes to a local by reference, which works because runTask returns after the
    // download has ended. The last report must equal the full 204800 bytes, not merely come close.
    auto done = runTask(client->download(request, target, [&](qint64 got, qint64) { lastProgress = got; }));
    ASSERT_TRUE(done.isOk()) << done.error().text;
    EXPECT_EQ(done.value().bytesWritten, 200 * 1024);
    EXPECT_EQ(lastProgress, 200 * 1024);
    EXPECT_EQ(dir.readFile(QStringLiteral("file.pdf")), QByteArray(200 * 1024, 'p'));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
}

TEST_F(HttpClientTest, ACancelledDownloadEndsAbortedAndLeavesNoPartFile)
{
    kelmor::testing::TempAppDir dir;
    const QString target = dir.filePath(QStringLiteral("held.pdf"));
    // Set on the server's thread and read on the test's thread, hence atomic.
    std::atomic<bool> streaming = false;
    service.route("GET", "/held", [this, &streaming](const httplib::Request &, httplib::Response &res) {
        // The answer promises 4096 bytes. The first call, at offset 0, delivers 1024; the next
        // raises the flag and blocks, leaving the download 3072 bytes short for as long as the
        // test needs.
        res.set_content_provider(4096, "application/pdf", [this, &streaming](std::size_t offset, std::size_t, httplib::DataSink &sink) {
            if (offset == 0)
                return sink.write(std::string(1024, 'p').data(), 1024);
            streaming = true;
            service.waitUntilCancelled();
            return false;
        });
    });
    HttpRequest request;
    request.url = url(QStringLiteral("/held"));
    request.timeout = seconds(20);
    request.limitCoversBody = false;
    // Starts the download without waiting for it, so that the test can act while it is under way.
    kelmor::testing::StartedTask running(client->download(request, target));
    // Both conditions matter: the flag shows that the server has moved past the first chunk, and
    // the .part file shows that the client has begun to store. Cancelling before the file exists
    // would prove nothing about its removal.
    ASSERT_TRUE(kelmor::testing::runUntil([&]() { return streaming.load() && QFile::exists(target + QStringLiteral(".part")); }));
    request.cancel.cancel();
    auto cancelled = running.result();
    ASSERT_TRUE(cancelled.isError());
    EXPECT_EQ(cancelled.error().text, QStringLiteral("HttpException: Request aborted"));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));

    // A token cancelled before the start sends nothing.
    const std::size_t asked = service.requestCount();
    // Reuses the request whose token is already cancelled. The unchanged request count shows that
    // it ended before reaching the server, with the same error text as a cancellation midway.
    auto refused = runTask(client->download(request, target));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().text, QStringLiteral("HttpException: Request aborted"));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
    EXPECT_EQ(service.requestCount(), asked);
}

TEST_F(HttpClientTest, MultipartStreamsTheFileAndQuotesItsName)
{
    kelmor::testing::TempAppDir dir;
    ASSERT_TRUE(dir.writeFile(QStringLiteral("report.txt"), "содержимое"));
    service.route("POST", "/upload", [](const httplib::Request &, httplib::Response &res) { res.status = 201; });

    HttpRequest request;
    request.url = url(QStringLiteral("/upload"));
    request.headers = {{"Authorization", "Bearer t"}};
    // Names that would end the quoted value early or start a header of their own.
    const QList<std::pair<QString, std::string>> names = {
        {QStringLiteral("a\"b\r\nX-Injected: 1.txt"), "a%22b%0D%0AX-Injected: 1.txt"},
        {QStringLiteral("report\\"), "report%5C"},
        {QStringLiteral("a\\\"; name=\"itemid"), "a%5C%22; name=%22itemid"},
        {QStringLiteral("отчёт.txt"), "отчёт.txt"},
    };
    for (const auto &[name, sent] : names) {
        SCOPED_TRACE(sent);
        // The request's method is left at its default here, yet the POST route has to answer with
        // 201.
        HttpResult result = runTask(client->sendMultipart(
            request, {{"itemid", "5"}}, {MultipartFile{"file", name, dir.filePath(QStringLiteral("report.txt"))}}));
        ASSERT_TRUE(result.isOk()) << result.error().text;
        EXPECT_EQ(result.value().statusCode, 201);

        // Each pass sends one request and waits for its answer, so the last recorded entry belongs
        // to this name. The local copy keeps the reference taken from it below valid.
        const auto recorded = service.requests().back();
        ASSERT_EQ(recorded.files.count("file"), 1u);
        const auto &file = recorded.files.find("file")->second;
        EXPECT_EQ(file.content, "содержимое");
        EXPECT_EQ(file.content_type, "application/octet-stream");
        EXPECT_EQ(file.filename, sent);
        ASSERT_EQ(recorded.files.count("itemid"), 1u);
        EXPECT_EQ(recorded.files.find("itemid")->second.content, "5");
        EXPECT_FALSE(recorded.hasHeader("X-Injected"));
        EXPECT_EQ(recorded.header("Authorization"), "Bearer t");
    }

    // A file that cannot be opened is reported through the result like a transport error, so
    // callers have a single error path to handle.
    auto missing = runTask(client->sendMultipart(request, {}, {MultipartFile{"file", "x", dir.filePath("nope")}}));
    ASSERT_TRUE(missing.isError());
    EXPECT_TRUE(missing.error().text.startsWith(QStringLiteral("FileSystemException"))) << missing.error().text;
}

namespace {

// A stream that hands over its pieces at once; a refused piece fails it as aborted.
QCoro::Task<Result<Unit, TransportError>> feedPieces(QList<QByteArray> pieces, ByteStream::Sink sink)
{
    // The parameters are taken by value so that the coroutine owns them instead of referring to
    // the caller's temporaries. An empty list leaves the sink uncalled and still succeeds.
    for (const QByteArray &piece : pieces) {
        if (!sink(piece))
            co_return Result<Unit, TransportError>::fail(
                TransportError::httpClient(QStringLiteral("HttpException: Request aborted")));
    }
    co_return Result<Unit, TransportError>::ok(Unit{});
}

} // namespace

TEST_F(HttpClientTest, StreamedPartIsPostedWholeOrNotAtAllAndItsRelayFileIsAlwaysRemoved)
{
    kelmor::testing::TempAppDir dir;
    // The handler counts on the server's thread while the test resets and reads the counter on its
    // own, hence atomic.
    std::atomic<int> posted = 0;
    std::string received;
    service.route("POST", "/upload", [&](const httplib::Request &req, httplib::Response &res) {
        ++posted;
        if (const auto it = req.files.find("file"); it != req.files.end())
            received = it->second.content;
        res.set_content("[]", "application/json");
    });
    const QList<QByteArray> pieces = {"первая ", "вторая ", "третья"};
    // Counted in bytes, not characters: 18 Cyrillic letters of two bytes each and two spaces make
    // 38 in UTF-8.
    const qint64 whole = QByteArray("первая вторая третья").size();
    struct Case {
        const char *name;
        qint64 declared;
        QList<QByteArray> pieces;
        bool posts;
    };
    // The pieces add up to 38 bytes, so declaring 39 or 37 must fail without a post. Declaring 0
    // with no pieces is a match, and an empty part is still posted.
    const Case cases[] = {
        {"exactly the declared length", whole, pieces, true},
        {"one byte short", whole + 1, pieces, false},
        {"one byte long", whole - 1, pieces, false},
        {"an empty body", 0, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        posted = 0;
        received.clear();
        MultipartFile part;
        part.fileName = QStringLiteral("ответ.txt");
        // Holds the declared length, a function that feeds the pieces into a sink, and the
        // directory for the relay file. The lambda keeps its own copy of the pieces, so it does
        // not depend on the loop variable.
        part.stream = ByteStream{c.declared,
                                 [pieces = c.pieces](ByteStream::Sink sink) { return feedPieces(pieces, std::move(sink)); },
                                 dir.path()};
        HttpRequest request;
        request.method = "POST";
        request.url = url(QStringLiteral("/upload"));
        const HttpResult result = runTask(client->sendMultipart(request, {{"itemid", "0"}}, {part}));
        // Lets pending events run before the directory is listed, so that clean-up left to the
        // event loop has had its turn. The check applies to successful and failed cases alike.
        kelmor::testing::drainEvents();
        EXPECT_TRUE(kelmor::testing::filesIn(dir.path(), QStringLiteral("*")).isEmpty());
        if (c.posts) {
            ASSERT_TRUE(result.isOk()) << result.error().text;
            EXPECT_EQ(posted, 1);
            EXPECT_EQ(QByteArray::fromStdString(received), c.pieces.isEmpty() ? QByteArray() : QByteArray("первая вторая третья"));
        } else {
            ASSERT_TRUE(result.isError());
            // A wrong length is discovered before the server is asked, so the whole stream has to
            // be counted before the request goes out.
            EXPECT_EQ(posted, 0);
        }
    }

    // A relay directory that cannot hold the file: nothing is posted.
    MultipartFile part;
    part.fileName = QStringLiteral("x");
    // The length is right and the stream itself would succeed; the relay directory does not exist,
    // so creating the file is the step that fails.
    part.stream = ByteStream{1, [](ByteStream::Sink sink) { return feedPieces({"x"}, std::move(sink)); },
                             dir.filePath(QStringLiteral("missing"))};
    HttpRequest request;
    request.method = "POST";
    request.url = url(QStringLiteral("/upload"));
    posted = 0;
    const HttpResult refused = runTask(client->sendMultipart(request, {}, {part}));
    ASSERT_TRUE(refused.isError());
    EXPECT_TRUE(refused.error().text.startsWith(QStringLiteral("FileSystemException"))) << refused.error().text;
    EXPECT_EQ(posted, 0);
}

TEST_F(HttpClientTest, UploadPhasesEachHaveTheirOwnLimitAndProgressCountsTheBody)
{
    service.route("POST", "/slow", [this](const httplib::Request &, httplib::Response &) {
        service.waitUntilCancelled();
    });
    kelmor::testing::TempAppDir dir;
    ASSERT_TRUE(dir.writeFile(QStringLiteral("big.bin"), QByteArray(256 * 1024, 'k')));
    HttpRequest request;
    request.method = "POST";
    request.url = url(QStringLiteral("/slow"));
    // Three different values, so the number in the error text tells which limit ended the request.
    request.connectTimeout = seconds(15);
    request.sendTimeout = seconds(120);
    request.receiveTimeout = seconds(7);
    // Declared before the task that reports into it, so it is destroyed after that task and the
    // reference in the callback stays valid.
    QList<std::pair<qint64, qint64>> progress;
    request.uploadProgress = [&progress](qint64 sent, qint64 total) { progress.append({sent, total}); };
    kelmor::testing::StartedTask<HttpResult> sending(client->sendMultipart(
        request, {{"itemid", "0"}}, {MultipartFile{"file", QStringLiteral("big.bin"), dir.filePath(QStringLiteral("big.bin"))}}));
    // Sent equal to total means the whole body has been handed over. The fake time has not been
    // moved up to this point, so none of the limits has been used up yet.
    ASSERT_TRUE(kelmor::testing::runUntil(
        [&progress]() { return !progress.isEmpty() && progress.last().first == progress.last().second; }));

    // The body is out: only the receiving limit is left, and it is the one that ends it.
    scheduler->advanceBy(seconds(6));
    kelmor::testing::drainEvents();
    EXPECT_FALSE(sending.isDone());
    scheduler->advanceBy(seconds(1));
    const HttpResult result = sending.result();
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error().text, QStringLiteral("TimeoutException after 7 s: Future not completed"));

    qint64 previous = 0;
    for (const auto &[sent, total] : progress) {
        // The total exceeds the file's 262144 bytes because it also counts the multipart framing
        // and the itemid field. Reports may repeat a value but must not go backwards.
        EXPECT_GT(total, 256 * 1024);
        EXPECT_GE(sent, previous);
        previous = sent;
    }

    // A body of nothing has no total to report against.
    service.route("POST", "/empty", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
    HttpRequest empty;
    empty.method = "POST";
    empty.url = url(QStringLiteral("/empty"));
    int reports = 0;
    // Counts calls whatever their arguments, so even a single report of 0 of 0 would fail the
    // check below. A caller that divides by the total is thus spared a zero here.
    empty.uploadProgress = [&reports](qint64, qint64) { ++reports; };
    const HttpResult answered = runTask(client->send(empty));
    ASSERT_TRUE(answered.isOk()) << answered.error().text;
    EXPECT_EQ(answered.value().statusCode, 204);
    EXPECT_EQ(reports, 0);
}
