// The cloud document client and the desktop sign-in over real loopback HTTP against the
// two cloud fakes, with a scripted browser that follows the consent page's links.

#include "core/async/stale_session_exception.h"
#include "core/config/service_endpoints.h"
#include "core/network/http_client.h"
#include "features/assistant_export/drive_answers.h"
#include "features/assistant_export/drive_documents.h"
#include "features/assistant_export/export_failure.h"
#include "features/assistant_export/google_authorization.h"
#include "features/assistant_export/loopback_request.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/cloud_fake.h"
#include "support/captured_log.h"
#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/test_container.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>

using namespace kelmor;
using namespace Qt::StringLiterals;
using kelmor::sandbox::CloudFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::FakeScheduler;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;

namespace {

// The value holds letters, digits and underscores alone. A marker with a space in it is refused
// with `storage` before any request, as the end of the search test shows, so a changed value has
// to stay within what the client accepts.
const QString kMarker = u"Marker_0123456789abcdefghijklmnopqrstuvwxyzAB"_s;
const QString kMoodle = u"https://eos.kelmor-univ.ru"_s;

// Bytes 7, 8, 9 … from every call: the run's state and verifier are known in advance.
QByteArray countingBytes(int count)
{
    // Each call starts at 7 again: a count of 3 gives 7, 8, 9 every time. A test can therefore
    // call `randomKey(&countingBytes)` itself and get the same key as the flow under test.
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i)
        bytes[i] = char(7 + i);
    return bytes;
}

// The problem of a task that must fail with one.
template <typename T>
std::optional<ExportProblem> problemOf(QCoro::Task<T> task)
{
    // The task's value is dropped, since only the failure matters here. Any exception other than
    // `ExportFailure` leaves the function and fails the test, so it can't be mistaken for a
    // success or for a problem.
    try {
        runTask(std::move(task));
    } catch (const ExportFailure &failure) {
        return failure.problem();
    }
    return std::nullopt;
}

// Results are compared as text so that a failed expectation prints a readable message on both
// sides. A task that did not fail shows as "(success)", which is also what a table row with
// `std::nullopt` expects.
std::string problemName(std::optional<ExportProblem> problem)
{
    return problem ? exportProblemMessage(*problem).toStdString() : "(success)";
}

// Holds one account store, two HTTP services that answer from it, and the parts needed to build a
// client. The store is shared state: what a test changes in `cloud` shows in the very next answer,
// and what the client writes can be read back from it.
class CloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cloud->installDocs(docs);
        cloud->installOauth(oauth);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on against a
        // service that did not start.
        ASSERT_TRUE(docs.start());
        ASSERT_TRUE(oauth.start());
        // One service plays the document API, the file API and the web pages, so requests to them
        // can be told apart only by path. The addresses are read after both services have started.
        endpoints.docs = endpoints.drive = endpoints.docsWeb = kelmor::testing::addressOf(docs);
        endpoints.oauth = endpoints.oauthToken = kelmor::testing::addressOf(oauth);
        endpoints.moodle = QUrl(kMoodle);
        // The token and `user` come from the same account, number 0, which also owns what
        // `addDocument` creates. The ownership check of the client therefore passes unless a test
        // changes one side.
        token = QString::fromStdString(cloud->tokenFor(0));
        const CloudFake::Account &account = cloud->accounts().at(0);
        user = DriveUser::make(QString::fromStdString(account.permissionId),
                               QString::fromStdString(account.emailAddress));
    }

    // Builds a new client from the members as they are at the time of the call. A test that swaps
    // the service, the token or the Moodle address must do so first. The default guard does
    // nothing, so the session counts as unchanged.
    DriveDocuments client(DriveDocuments::Guard guard = [] {})
    {
        return DriveDocuments(http, scheduler, endpoints, token, std::move(guard));
    }

    // A document of the demo account, private and marked, holding `text`.
    std::string addDocument(const std::u16string &text = {}, const std::function<void(CloudFake::Document &)> &edit = {})
    {
        CloudFake::Document document;
        document.name = "Кельмор";
        document.mimeType = "application/vnd.google-apps.document";
        // The same property key that the search query of `find` names, so a document added here
        // can be found by its marker just like one the client created.
        document.appProperties["kelmorExport"] = kMarker.toStdString();
        document.owner = cloud->accounts().at(0).permissionId;
        document.text = text;
        // Runs after the defaults are set and can override each of them, which lets a table row
        // spoil exactly one property of a document that would otherwise be accepted.
        if (edit)
            edit(document);
        return cloud->addDocument(std::move(document));
    }

    // Matches the end of the path, without the query string. For a document `abc`,
    // "/v1/documents/abc" finds its reads and "abc:batchUpdate" its writes; neither matches the
    // other, so the two are counted separately.
    std::vector<sandbox::RecordedRequest> on(const std::string &pathEnd) const
    {
        std::vector<sandbox::RecordedRequest> found;
        for (const auto &r : docs.requests())
            if (r.path.ends_with(pathEnd))
                found.push_back(r);
        return found;
    }

    // Declared before the services that answer from it, so it is destroyed after them.
    std::shared_ptr<CloudFake> cloud = std::make_shared<CloudFake>();
    // The two services have loopback addresses of their own, so a test can stop or replace one and
    // leave the other running.
    FakeService docs{"docs", "127.0.0.6"};
    FakeService oauth{"oauth", "127.0.0.7"};
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    // Built from `scheduler`, which must stay declared above it. Sharing the scheduler means the
    // client's time limits follow the fake clock, and a test can let minutes pass without waiting.
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>(scheduler);
    ServiceEndpoints endpoints;
    QString token;
    DriveUser user;
};

// `where` names the list that carries the reason, "errors" or "details", because the client's
// verdict depends on the place as well as on the word. An empty reason leaves the list out, and
// then only the status speaks.
std::string error403(const std::string &where, const std::string &reason, const std::string &status = "PERMISSION_DENIED")
{
    nlohmann::json error = {{"code", 403}, {"message", "refused"}, {"status", status}};
    if (!reason.empty())
        error[where] = nlohmann::json::array({{{"reason", reason}}});
    return nlohmann::json{{"error", error}}.dump();
}

} // namespace

// ---- every answer's problem ------------------------------------------------------------

TEST_F(CloudTest, EveryAnswerGivesItsProblem)
{
    // The operation decides how an answer is read: the same 500 is `network` for an identification
    // but `uncertain` for a creation.
    enum class Op { identify, create, trash, read, write };
    struct Row {
        const char *label;
        Op op;
        std::string path; // the request that gets the planned answer
        int status;
        std::string body;
        std::optional<ExportProblem> expected;
    };
    // Spaces after a complete JSON value keep it valid, so size is what sets these answers apart.
    // `{"user":{}}` in a short body would carry no account id; the row expects `network`, not
    // `login`, so the size has to be judged before the content.
    const std::string big(DriveDocuments::kBodyLimit + 16, ' ');
    const std::string notJson = "<html>Sign in</html>";
    // A creation is `uncertain` whenever the document may exist all the same: 500, 408, an
    // unreadable success. A 400 or a redirect counts as plain `network`. For 403 a known reason
    // wins, then PERMISSION_DENIED alone means `file`; the "another reason" row therefore passes
    // "X" as its status, or the default would hide what it checks. Only requests about a file sort
    // 403 like this, so the identification gets `network` even with a known reason.
    const std::vector<Row> rows = {
        {"401 anywhere", Op::identify, "/drive/v3/about", 401, "{}", ExportProblem::login},
        {"500", Op::identify, "/drive/v3/about", 500, "{}", ExportProblem::network},
        {"302 is not followed", Op::identify, "/drive/v3/about", 302, "{}", ExportProblem::network},
        {"a success that is not an object", Op::identify, "/drive/v3/about", 200, notJson, ExportProblem::network},
        {"an oversized answer", Op::identify, "/drive/v3/about", 200, "{\"user\":{}}" + big, ExportProblem::network},
        {"an account without a valid id", Op::identify, "/drive/v3/about", 200,
         R"({"user":{"permissionId":"a/b"}})", ExportProblem::login},
        {"creation 500", Op::create, "/drive/v3/files", 500, "{}", ExportProblem::uncertain},
        {"creation 408", Op::create, "/drive/v3/files", 408, "{}", ExportProblem::uncertain},
        {"creation 400", Op::create, "/drive/v3/files", 400, "{}", ExportProblem::network},
        {"creation 302", Op::create, "/drive/v3/files", 302, "{}", ExportProblem::network},
        {"creation oversized", Op::create, "/drive/v3/files", 200, "{\"id\":1}" + big, ExportProblem::uncertain},
        {"creation without an id", Op::create, "/drive/v3/files", 200, R"({"id":"../x"})", ExportProblem::uncertain},
        {"file 404", Op::trash, "/drive/v3/files/", 404, "{}", ExportProblem::file},
        {"403 insufficientFilePermissions", Op::trash, "/drive/v3/files/", 403,
         error403("errors", "insufficientFilePermissions"), ExportProblem::file},
        {"403 appNotAuthorizedToFile", Op::trash, "/drive/v3/files/", 403, error403("errors", "appNotAuthorizedToFile"),
         ExportProblem::file},
        {"403 SERVICE_DISABLED in details", Op::trash, "/drive/v3/files/", 403, error403("details", "SERVICE_DISABLED"),
         ExportProblem::configuration},
        {"403 accessNotConfigured", Op::trash, "/drive/v3/files/", 403, error403("errors", "accessNotConfigured"),
         ExportProblem::configuration},
        {"403 PERMISSION_DENIED alone", Op::trash, "/drive/v3/files/", 403, error403("errors", ""), ExportProblem::file},
        {"403 another reason", Op::trash, "/drive/v3/files/", 403, error403("errors", "rateLimitExceeded", "X"),
         ExportProblem::network},
        {"403 without the file flag", Op::identify, "/drive/v3/about", 403, error403("errors", "SERVICE_DISABLED"),
         ExportProblem::network},
        {"400 from the file service", Op::trash, "/drive/v3/files/", 400,
         R"({"error":{"status":"FAILED_PRECONDITION"}})", ExportProblem::network},
        {"400 read, pending twice", Op::read, "/v1/documents/", 400, R"({"error":{"status":"FAILED_PRECONDITION"}})",
         ExportProblem::documentPending},
        {"400 read", Op::read, "/v1/documents/", 400, R"({"error":{"status":"INVALID_ARGUMENT"}})",
         ExportProblem::documentRead},
        {"400 write naming the revision", Op::write, "/v1/documents/", 400,
         R"({"error":{"message":"Required REVISION is stale"}})", ExportProblem::conflict},
        {"400 write", Op::write, "/v1/documents/", 400, R"({"error":{"message":"Invalid requests[0]"}})",
         ExportProblem::documentWrite},
        {"a write for another document", Op::write, "/v1/documents/", 200, R"({"documentId":"other"})",
         ExportProblem::network},
        {"a trash not confirmed", Op::trash, "/drive/v3/files/", 200, R"({"trashed":true})", ExportProblem::network},
        {"a read that is not an object", Op::read, "/v1/documents/", 200, "[]", ExportProblem::network},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        // A document of its own for each row, so a row that trashes or writes can't affect the
        // ones after it.
        const std::string id = addDocument(u"старый текст");
        const QString qid = QString::fromStdString(id);
        DriveDocuments drive = client();
        std::optional<ExportProblem> problem;
        switch (row.op) {
        case Op::identify:
            // A redirect needs a target to be tempting. The row expects the 302 itself to be
            // reported as a failure, without a request to that other host.
            cloud->answerNext(row.path, row.status, row.body, row.status == 302 ? "https://accounts.example/" : "");
            problem = problemOf(drive.identify());
            break;
        case Op::create:
            cloud->answerNext(row.path, row.status, row.body, row.status == 302 ? "https://accounts.example/" : "");
            problem = problemOf(drive.create(kMarker));
            break;
        case Op::trash:
            // A 200 row answers the trash request itself; the others answer the privacy check
            // before it, a request with the same flags.
            cloud->answerNext(row.status == 200 ? "PATCH " + row.path : row.path, row.status, row.body);
            // `trash` makes two requests, the privacy check and then the PATCH. Without the "PATCH
            // " prefix a 200 row would feed its body to the check and never reach the confirmation
            // it is meant to test.
            problem = problemOf(drive.trash(user, qid, kMarker));
            break;
        case Op::read:
            // The row's own path is not used for reads and writes; the id of the new document
            // completes it here.
            cloud->answerNext("/v1/documents/" + id, row.status, row.body);
            // A pending document is read a second time after a short wait. With one planned answer
            // that second read would get the real document and succeed, so the refusal is planned
            // twice. The label is compared as a string because comparing two `const char *` would
            // compare addresses.
            if (row.label == std::string("400 read, pending twice"))
                cloud->answerNext("/v1/documents/" + id, row.status, row.body);
            problem = problemOf(drive.replace(user, qid, kMarker, u"новый"_s));
            break;
        case Op::write:
            // Only the batch gets the planned answer. The privacy check and the read before it are
            // answered normally, otherwise the operation would end before the write.
            cloud->answerNext("/v1/documents/" + id + ":batchUpdate", row.status, row.body);
            problem = problemOf(drive.replace(user, qid, kMarker, u"новый"_s));
            break;
        }
        EXPECT_EQ(problemName(problem), problemName(row.expected));
    }
}

TEST_F(CloudTest, TransportFailuresAreNetworkOrUncertainForACreation)
{
    // With nobody listening there is no answer at all. An identification can simply be tried
    // again, hence `network`; a creation lost on the way might have arrived, so it must not be
    // reported as not done.
    docs.stop();
    EXPECT_EQ(problemName(problemOf(client().identify())), problemName(ExportProblem::network));
    EXPECT_EQ(problemName(problemOf(client().create(kMarker))), problemName(ExportProblem::uncertain));
}

// A creation the service stored but answered with 500, or never answered: `uncertain`,
// and the marker finds the document afterwards.
TEST_F(CloudTest, AnUnconfirmedCreationIsFoundByItsMarker)
{
    // Each pass has its own store, service and token, so a count of one document means the one
    // this pass created.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "500");
        cloud = std::make_shared<CloudFake>();
        // The new service takes the same address, so the fixture's one has to let go of it first.
        docs.stop();
        FakeService fresh{"docs", "127.0.0.6"};
        cloud->installDocs(fresh);
        ASSERT_TRUE(fresh.start());
        endpoints.docs = endpoints.drive = kelmor::testing::addressOf(fresh);
        // The token must come from the new store, which is the one that will check it.
        token = QString::fromStdString(cloud->tokenFor(0));
        cloud->setCreation(held ? 0 : 500);
        cloud->setCreationHeld(held);
        std::optional<ExportProblem> problem;
        if (held) {
            // The fake has stored the document and keeps the answer: the limit passes then.
            StartedTask<QString> creation(client().create(kMarker));
            // The clock may move only once the document is stored. If it moved earlier, the limit
            // could pass before the request arrived, and there would be nothing for the marker to
            // find.
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return cloud->documents().size() == 1; }));
            // Moves the fake clock past the client's time limit in one step; the test itself
            // doesn't wait two minutes.
            scheduler->advanceBy(std::chrono::minutes(2));
            try {
                // Must throw. If the creation returned an id instead, `problem` would stay empty
                // and the comparison below would show "(success)".
                creation.result();
            } catch (const ExportFailure &failure) {
                problem = failure.problem();
            }
        } else {
            problem = problemOf(client().create(kMarker));
        }
        EXPECT_EQ(problemName(problem), problemName(ExportProblem::uncertain));
        ASSERT_EQ(cloud->documents().size(), 1u);
        // The recovery a caller depends on after `uncertain`: instead of creating a second
        // document, it searches for the marker and gets the id of the first.
        const std::optional<QString> found = runTask(client().find(kMarker));
        EXPECT_EQ(found, QString::fromStdString(cloud->documents().front().id));
        fresh.stop();
    }
}

TEST_F(CloudTest, FindTrustsOnlyAnUnambiguousCompleteSearch)
{
    // The recorded query, in order.
    EXPECT_EQ(runTask(client().find(kMarker)), std::nullopt);
    const auto asked = on("/drive/v3/files");
    ASSERT_EQ(asked.size(), 1u);
    // The recorded target is only path and query, so a made-up scheme and host are put in front to
    // let QUrl parse it.
    const QUrlQuery query(QUrl(QString::fromStdString("http://x" + asked[0].target)));
    QStringList names;
    for (const auto &item : query.queryItems(QUrl::FullyDecoded))
        names.append(item.first);
    EXPECT_EQ(names, (QStringList{u"q"_s, u"spaces"_s, u"corpora"_s, u"pageSize"_s, u"fields"_s}));
    EXPECT_EQ(query.queryItemValue(u"q"_s, QUrl::FullyDecoded),
              u"trashed = false and appProperties has { key='kelmorExport' and value='"_s + kMarker + u"' }"_s);
    EXPECT_EQ(query.queryItemValue(u"fields"_s, QUrl::FullyDecoded), u"files(id),nextPageToken,incompleteSearch"_s);
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + token.toStdString());

    const std::string id = addDocument();
    // The one case that gives an id: a single valid hit in a complete answer.
    EXPECT_EQ(runTask(client().find(kMarker)), QString::fromStdString(id));

    struct Row {
        const char *label;
        std::function<void()> arrange;
    };
    // Each of these answers leaves open which document is the right one, or whether there are
    // others. They must give `uncertain` and not `std::nullopt`, because "none found" would let a
    // caller create a duplicate. The last two rows replace the whole answer, whatever the store
    // holds.
    const std::vector<Row> untrusted = {
        {"two documents", [&] { addDocument(); }},
        {"a next page", [&] { cloud->setSearchNextPage(true); }},
        {"an incomplete search", [&] { cloud->setSearchIncomplete(true); }},
        {"an invalid id", [&] { cloud->answerNext("/drive/v3/files", 200, R"({"files":[{"id":"a b"}]})"); }},
        {"no list", [&] { cloud->answerNext("/drive/v3/files", 200, R"({"files":{}})"); }},
    };
    for (const Row &row : untrusted) {
        SCOPED_TRACE(row.label);
        row.arrange();
        EXPECT_EQ(problemName(problemOf(client().find(kMarker))), problemName(ExportProblem::uncertain));
    }

    // The marker is put inside quotes in the search query, so one of the wrong form is refused
    // locally. The unchanged request count shows that it never reached the service.
    const std::size_t before = docs.requestCount();
    EXPECT_EQ(problemName(problemOf(client().find(u"bad marker"_s))), problemName(ExportProblem::storage));
    EXPECT_EQ(docs.requestCount(), before);
}

// The ownership and sharing check comes before the write on every call. A user can share, move or
// re-mark the document between two exports, and the text must not follow it there.
TEST_F(CloudTest, OnlyAPrivateOwnDocumentIsWritten)
{
    const std::string other = cloud->accounts().at(1).permissionId;
    struct Row {
        const char *label;
        std::function<void(CloudFake::Document &)> edit;
        std::optional<ExportProblem> expected;
    };
    // The first row is the control: it shows that the unedited document passes, so each later
    // refusal is due to its single edit. A trashed document counts as gone, `file`, and not as
    // `unsafe`.
    const std::vector<Row> rows = {
        {"private and marked", {}, std::nullopt},
        {"shared with one more person", [](CloudFake::Document &d) { d.shared = true; }, ExportProblem::unsafe},
        {"owned by someone else", [&](CloudFake::Document &d) { d.owner = other; }, ExportProblem::unsafe},
        {"in a shared drive", [](CloudFake::Document &d) { d.driveId = "0AFSharedDrive"; }, ExportProblem::unsafe},
        {"re-marked", [](CloudFake::Document &d) { d.appProperties["kelmorExport"] = "another"; }, ExportProblem::unsafe},
        {"not a document", [](CloudFake::Document &d) { d.mimeType = "text/plain"; }, ExportProblem::unsafe},
        {"trashed", [](CloudFake::Document &d) { d.trashed = true; }, ExportProblem::file},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        const std::string id = addDocument(u"было", row.edit);
        const auto problem = problemOf(client().replace(user, QString::fromStdString(id), kMarker, u"стало"_s));
        EXPECT_EQ(problemName(problem), problemName(row.expected));
        // Checks the stored text as well as the reported problem, since a failure reported after
        // the write would come too late.
        EXPECT_EQ(CloudFake::utf8(cloud->document(id)->text), row.expected ? "было" : "стало");
        if (row.expected) {
            EXPECT_TRUE(on(id + ":batchUpdate").empty());
        }
    }

    // A missing document and an id that is no id; the latter is never asked for.
    EXPECT_EQ(problemName(problemOf(client().trash(user, u"gone123"_s, kMarker))), problemName(ExportProblem::file));
    const std::size_t before = docs.requestCount();
    // Used as part of a path, this id would lead out of the files collection to another address.
    // It gives the same problem as a missing document, but without a request.
    EXPECT_EQ(problemName(problemOf(client().trash(user, u"../about"_s, kMarker))), problemName(ExportProblem::file));
    EXPECT_EQ(docs.requestCount(), before);
}

TEST_F(CloudTest, ReplaceWritesTheWholeTextInOneGuardedBatch)
{
    // The empty document gets no delete; a written one loses its text first.
    const std::string empty = addDocument();
    runTask(client().replace(user, QString::fromStdString(empty), kMarker, u"первая\nвторая"_s));
    auto batch = nlohmann::json::parse(on(empty + ":batchUpdate").at(0).body);
    // The batch carries the revision that was read. If the document has changed since, the service
    // refuses the batch as a whole, so the delete and the insert happen together or not at all.
    EXPECT_EQ(batch["writeControl"]["requiredRevisionId"], "rev-1");
    ASSERT_EQ(batch["requests"].size(), 1u);
    EXPECT_TRUE(batch["requests"][0].contains("insertText"));
    EXPECT_EQ(CloudFake::utf8(cloud->document(empty)->text), "первая\nвторая");

    runTask(client().replace(user, QString::fromStdString(empty), kMarker, u"третья"_s));
    batch = nlohmann::json::parse(on(empty + ":batchUpdate").at(1).body);
    // Body indexes start at 1 and the end is exclusive. The text written before has 6 + 1 + 6 = 13
    // units, which take indexes 1 to 13, so the delete ends at 14. The line break that closes the
    // body stays, as the API does not allow it to be deleted.
    EXPECT_EQ(batch["requests"][0]["deleteContentRange"]["range"],
              nlohmann::json({{"startIndex", 1}, {"endIndex", 14}}));
    EXPECT_EQ(CloudFake::utf8(cloud->document(empty)->text), "третья");
    EXPECT_EQ(on(empty + ":batchUpdate").at(1).header("Content-Type"), "application/json; charset=utf-8");

    // Characters a document must not receive are dropped; tab, line feed and vertical tab stay.
    runTask(client().replace(user, QString::fromStdString(empty), kMarker,
                             u"a\u0001b\u0008c\td\u000be\u000cf\rg\u001fh\ue000i\uf8ffj\nk"_s));
    // Dropped are U+0001, U+0008, form feed, carriage return, U+001F and the private-use
    // characters U+E000 and U+F8FF; the letters a to k all stay. The literal is split after `\x0b`
    // because a hex escape takes every hex digit that follows and would swallow the "ef".
    EXPECT_EQ(CloudFake::utf8(cloud->document(empty)->text), "abc\td\x0b" "efghij\nk");

    // An edit between the read and the write: the service refuses the stale revision.
    cloud->editBeforeNextWrite();
    EXPECT_EQ(problemName(problemOf(client().replace(user, QString::fromStdString(empty), kMarker, u"x"_s))),
              problemName(ExportProblem::conflict));
    // The other person's edit is still there, so neither the delete nor the insert of the refused
    // batch was applied.
    EXPECT_TRUE(CloudFake::utf8(cloud->document(empty)->text).ends_with(" правка"));
}

// The client replaces the text of a document with a single tab. Where it can't be sure of that
// shape, it must stop before the batch, since a delete over a misread range would remove the wrong
// text.
TEST_F(CloudTest, ADocumentOfAnotherShapeIsNotWritten)
{
    struct Row {
        const char *label;
        std::function<void(CloudFake::Document &)> edit;
        std::string read; // a planned answer to the read, when not empty
        ExportProblem expected;
    };
    // The first two rows change the stored document; the others plan the answer to the read and
    // break one part of it. Even an empty body ends at index 2, because its closing line break
    // takes index 1, so an end of 1 is impossible. The last row has no body either and still gives
    // `tabs`, so child tabs are judged before the body.
    const std::vector<Row> rows = {
        {"a second tab", [](CloudFake::Document &d) { d.tabs = 2; }, "", ExportProblem::tabs},
        {"a nested tab", [](CloudFake::Document &d) { d.nestedTab = true; }, "", ExportProblem::tabs},
        {"no tabs", {}, R"({"tabs":[],"revisionId":"r"})", ExportProblem::structure},
        {"no revision", {}, R"({"tabs":[{"documentTab":{"body":{"content":[{"endIndex":2}]}}}]})",
         ExportProblem::structure},
        {"a tab that is no object", {}, R"({"tabs":[1],"revisionId":"r"})", ExportProblem::structure},
        {"no body", {}, R"({"tabs":[{"documentTab":{}}],"revisionId":"r"})", ExportProblem::structure},
        {"end index 1", {}, R"({"tabs":[{"documentTab":{"body":{"content":[{"endIndex":1}]}}}],"revisionId":"r"})",
         ExportProblem::structure},
        {"an end index that is no integer", {},
         R"({"tabs":[{"documentTab":{"body":{"content":[{"endIndex":2.5}]}}}],"revisionId":"r"})",
         ExportProblem::structure},
        {"child tabs that are no list", {}, R"({"tabs":[{"childTabs":{}}],"revisionId":"r"})", ExportProblem::tabs},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        const std::string id = addDocument(u"было", row.edit);
        if (!row.read.empty())
            cloud->answerNext("/v1/documents/" + id, 200, row.read);
        const auto problem = problemOf(client().replace(user, QString::fromStdString(id), kMarker, u"стало"_s));
        EXPECT_EQ(problemName(problem), problemName(row.expected));
        EXPECT_TRUE(on(id + ":batchUpdate").empty());
    }
}

TEST_F(CloudTest, ANewDocumentIsReadAgainOnceAfterAShortWait)
{
    // The first read of a new document is refused and the second works, which is exactly as much
    // as the client's single retry covers.
    cloud->setNewDocumentUnreadable(1);
    const QString id = runTask(client().create(kMarker));
    // Taken after the creation, so that only the time spent in `replace` is measured.
    const DateTime before = scheduler->now();
    runTask(client().replace(user, id, kMarker, u"текст"_s));
    EXPECT_GE(scheduler->now().difference(before), std::chrono::milliseconds(750));
    // Two reads and no more: the refused one and its repeat. The write has another path ending and
    // is not counted.
    EXPECT_EQ(on("/v1/documents/" + id.toStdString()).size(), 2u);
    EXPECT_EQ(CloudFake::utf8(cloud->document(id.toStdString())->text), "текст");
}

// Assignment lines get a link over exactly their address, counted in UTF-16 units after
// Cyrillic letters and a surrogate pair; near misses get none.
TEST_F(CloudTest, AssignmentLinesLinkExactlyTheirAddress)
{
    const QString base = endpoints.moodle.toString();
    const QString line = u"  Задание в ЭОС — "_s;
    const QString first = base + u"/mod/assign/view.php?id=42"_s;
    const QString second = base + u"/mod/assign/view.php?id=7"_s;
    // Only the first and the last assignment line qualify. Between them stand an id of 0, a
    // leading zero, a fragment, one leading space too many, another host and an empty id. The last
    // line has no line feed after it, so the end of the text must close a line too.
    const QString text = u"Кельмор 😀\n"_s + line + first + u"\n"_s
                         + line + base + u"/mod/assign/view.php?id=0\n"_s
                         + line + base + u"/mod/assign/view.php?id=07\n"_s
                         + line + first + u"#x\n"_s
                         + u" "_s + line + first + u"\n"_s
                         + line + u"https://other.example/mod/assign/view.php?id=5\n"_s
                         + line + base + u"/mod/assign/view.php?id=\n"_s
                         + line + second;
    const Json requests = assignmentLinkRequests(text, base);
    ASSERT_EQ(requests.size(), 2u);
    // The line above takes 11 units, as the emoji counts twice, and the words before the address
    // 18, so the address starts at text index 29. It is 52 units long. With the body starting at
    // 1, the range runs from 30 to 82; counting characters instead of UTF-16 units would place it
    // one too early.
    const qint64 end = text.indexOf(first) + first.size() + 1;
    EXPECT_EQ(requests[0]["updateTextStyle"]["range"]["endIndex"].get<qint64>(), end);
    EXPECT_EQ(requests[0]["updateTextStyle"]["range"]["startIndex"].get<qint64>(), end - first.size());
    EXPECT_EQ(requests[0]["updateTextStyle"]["fields"], "link");
    // The second address ends the text, so its exclusive end is the text's size plus 1.
    EXPECT_EQ(requests[1]["updateTextStyle"]["range"]["endIndex"].get<qint64>(), text.size() + 1);

    // The fake checks that each linked range holds exactly its address.
    endpoints.moodle = QUrl(base);
    const std::string id = addDocument();
    runTask(client().replace(user, QString::fromStdString(id), kMarker, text));
    // Two links in text order, although the first address also occurs in near-miss lines.
    EXPECT_EQ(cloud->document(id)->links, (std::vector<std::string>{first.toStdString(), second.toStdString()}));
}

// The guard runs before the request, after its answer and before a failure is reported:
// a session that changed meanwhile ends the operation, and nothing more is sent.
TEST_F(CloudTest, AGuardThatFailsAfterAnAnswerEndsTheOperation)
{
    // Odd guard calls come before a request and even ones after its answer. Failing at call 1
    // leaves 0 requests sent, at call 2 leaves 1 and at call 4 leaves 2, which is `failingCall /
    // 2`. The unchanged text shows that the write was not among them.
    for (const int failingCall : {1, 2, 4}) {
        SCOPED_TRACE(failingCall);
        const std::string id = addDocument(u"было");
        // The service is shared by all passes, so the record is emptied to count this pass alone.
        docs.clearRequests();
        int calls = 0;
        DriveDocuments drive = client([&] {
            if (++calls == failingCall)
                throw StaleSessionException::instance();
        });
        EXPECT_THROW(runTask(drive.replace(user, QString::fromStdString(id), kMarker, u"стало"_s)),
                     StaleSessionException);
        EXPECT_EQ(docs.requestCount(), std::size_t(failingCall / 2));
        EXPECT_EQ(CloudFake::utf8(cloud->document(id)->text), "было");
    }
    // Also before a transport failure is reported.
    docs.stop();
    // Call 1 passes before the request and call 2 follows the failed connection. The stale session
    // must win over the `network` problem, or a session that has ended would still be shown an
    // error.
    int calls = 0;
    DriveDocuments drive = client([&] {
        if (++calls == 2)
            throw StaleSessionException::instance();
    });
    EXPECT_THROW(runTask(drive.identify()), StaleSessionException);
}

// ---- the desktop sign-in ------------------------------------------------------------

namespace {

// A transport error becomes status -1 with the error text as the body, so a test that expects 200
// can print the cause.
HttpResponse getPage(HttpClient &http, const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    const HttpResult result = runTask(http.send(request));
    if (result.isError())
        return HttpResponse{-1, {}, result.error().text.toUtf8()};
    return result.value();
}

// The address behind the consent page's link `id` ("allow" or "deny").
QUrl linkOf(const HttpResponse &page, const QString &id)
{
    // Finds the link by its id in the page's HTML. An `&` in an attribute is written as `&amp;`
    // and has to be turned back, or the second parameter would be named "amp;…". A page without
    // the link gives an empty address.
    const QRegularExpression pattern(u"id=\"%1\" href=\"([^\"]*)\""_s.arg(id));
    const QRegularExpressionMatch match = pattern.match(page.bodyText());
    return match.hasMatch() ? QUrl(match.captured(1).replace(u"&amp;"_s, u"&"_s)) : QUrl();
}

// Sends `request` over a plain socket to the loopback port and reads until the other end
// closes.
QByteArray exchangeRaw(quint16 port, const QByteArray &request)
{
    // A raw socket can send what an HTTP client would refuse to build, such as two Host headers or
    // an oversized head, and shows the answer byte by byte.
    QTcpSocket socket;
    QByteArray got;
    bool done = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { got += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { done = true; });
    // A refused connection reports an error but never a disconnect. Without this handler a closed
    // port would keep the wait going; with it the result is empty, which is how tests recognise a
    // listener that is gone.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { done = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(kelmor::testing::runUntil([&] { return done; }));
    // Takes whatever is still buffered when the connection closes.
    got += socket.readAll();
    return got;
}

} // namespace

// Adds a scripted browser to the cloud fixture. The launcher only records the address it is given,
// and the test then visits that address itself, so `port()` and `state()` mean something only
// after a launch.
class SignInTest : public CloudTest {
protected:
    GoogleAuthorization authorization(QString clientId = QString::fromLatin1(sandbox::kCloudClientId))
    {
        return GoogleAuthorization(http, scheduler, endpoints, std::move(clientId),
                                   [this](const QUrl &url) {
                                       ++launches;
                                       opened = url;
                                       // A false value stands for a system where no browser could
                                       // be opened. The address is recorded and the launch counted
                                       // either way.
                                       return launcherWorks;
                                   },
                                   &countingBytes);
    }

    // Runs the flow; `browse` acts as the browser once the consent address is open.
    std::variant<QString, ExportProblem> signIn(const std::function<void()> &browse, QString clientId = QString::fromLatin1(sandbox::kCloudClientId))
    {
        // Cleared so that a flow that ends before its launch can't leave `browse` acting on the
        // address of an earlier run.
        opened = QUrl();
        GoogleAuthorization auth = authorization(std::move(clientId));
        // Held from before the flow starts until `browse` has returned, and released before the
        // result is awaited. The optional is there to allow that early release.
        std::optional<Scheduler::IoToken> busy(scheduler->beginIo()); // the browser is at work
        // The flow runs up to its wait for the browser right here, so the launcher has already
        // been called when the next line looks at `opened`.
        StartedTask<QString> flow(auth.authorize());
        if (opened.isValid() && browse)
            browse();
        busy.reset();
        try {
            return flow.result();
        } catch (const ExportFailure &failure) {
            return failure.problem();
        }
    }

    quint16 port() const
    {
        return quint16(QUrl(QUrlQuery(opened).queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded)).port());
    }
    QString state() const { return QUrlQuery(opened).queryItemValue(u"state"_s, QUrl::FullyDecoded); }

    HttpResponse follow(const QString &link)
    {
        // Goes the browser's way in two steps: load the consent page, then visit the chosen link,
        // which leads to the listener. What comes back is the page the application shows to the
        // user.
        const HttpResponse page = getPage(*http, opened);
        EXPECT_EQ(page.statusCode, 200) << page.bodyText().toStdString();
        return getPage(*http, linkOf(page, link));
    }

    int launches = 0;
    bool launcherWorks = true;
    QUrl opened;
};

TEST_F(SignInTest, ConnectsTheDemoAccountAndTheClientKeepsItsDocument)
{
    // Created before the flow starts, so that the log check at the end covers the whole sign-in
    // and the document work after it.
    const kelmor::testing::CapturedLog log;
    HttpResponse back;
    QUrl allowed;
    const auto outcome = signIn([&] {
        const HttpResponse page = getPage(*http, opened);
        // Done by hand and not through `follow`, because the address of the link carries the
        // authorization code that the log check needs later.
        allowed = linkOf(page, u"allow"_s);
        back = getPage(*http, allowed);
    });
    // The streamed part is evaluated only if the assertion fails. With a token in the variant,
    // `std::get<ExportProblem>` would throw.
    ASSERT_TRUE(std::holds_alternative<QString>(outcome)) << problemName(std::get<ExportProblem>(outcome));
    const QString access = std::get<QString>(outcome);

    // The consent address: its parameters in order, S256 over the verifier, one redirect.
    QStringList names;
    for (const auto &item : QUrlQuery(opened).queryItems())
        names.append(item.first);
    EXPECT_EQ(names, (QStringList{u"client_id"_s, u"response_type"_s, u"redirect_uri"_s, u"scope"_s,
                                  u"code_challenge_method"_s, u"code_challenge"_s, u"state"_s, u"prompt"_s,
                                  u"access_type"_s}));
    const QString redirect = u"http://127.0.0.1:%1/"_s.arg(port());
    EXPECT_EQ(QUrlQuery(opened).queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded), redirect);
    // The state comes from the byte source passed in, so a second run of `randomKey` over the same
    // source gives the same value.
    EXPECT_EQ(state(), randomKey(&countingBytes));
    EXPECT_EQ(back.statusCode, 200);
    EXPECT_EQ(back.bodyText(), u"Вернитесь в приложение «Кельмор». Эту вкладку можно закрыть."_s);
    EXPECT_EQ(back.header("Cache-Control"), "no-store");
    EXPECT_EQ(back.header("Referrer-Policy"), "no-referrer");

    // The token request: the form fields in order, the same redirect.
    const auto tokenRequests = oauth.requests();
    // The exchange of the code for a token has to be the last thing the sign-in service was asked.
    ASSERT_EQ(tokenRequests.back().path, "/token");
    QStringList fields;
    for (const QString &pair : QString::fromStdString(tokenRequests.back().body).split(u'&'))
        fields.append(pair.section(u'=', 0, 0));
    EXPECT_EQ(fields, (QStringList{u"code"_s, u"client_id"_s, u"redirect_uri"_s, u"grant_type"_s, u"code_verifier"_s}));

    // The listener is gone once the flow ended.
    EXPECT_TRUE(exchangeRaw(port(), "GET / HTTP/1.1\r\n\r\n").isEmpty());

    // The client with that token: the account, then create, find, write with links, trash.
    token = access;
    DriveDocuments drive = client();
    const DriveUser connected = runTask(drive.identify());
    EXPECT_EQ(connected, user);
    EXPECT_EQ(connected.label, QString::fromStdString(cloud->accounts().at(0).emailAddress));
    const QString id = runTask(drive.create(kMarker));
    EXPECT_EQ(runTask(drive.find(kMarker)), id);
    const QString assignment = kMoodle + u"/mod/assign/view.php?id=311"_s;
    runTask(drive.replace(connected, id, kMarker, u"Кельмор\n  Задание в ЭОС — "_s + assignment));
    EXPECT_EQ(cloud->document(id.toStdString())->links, std::vector<std::string>{assignment.toStdString()});
    const HttpResponse web = getPage(*http, QUrl(kelmor::testing::addressOf(docs).toString() + u"/document/d/"_s + id
                                               + u"/edit"_s));
    EXPECT_TRUE(web.bodyText().contains(u"Задание в ЭОС"_s));
    runTask(drive.trash(connected, id, kMarker));
    EXPECT_TRUE(cloud->document(id.toStdString())->trashed);
    // The search asks for documents that are not trashed, so the trashed one is no longer found
    // although it still exists in the store.
    EXPECT_EQ(runTask(drive.find(kMarker)), std::nullopt);

    // No secret in any log line.
    const QString code = QUrlQuery(allowed).queryItemValue(u"code"_s, QUrl::FullyDecoded);
    // Every string contains the empty string, so an empty code would make the check below fail on
    // each line for no reason.
    ASSERT_FALSE(code.isEmpty());
    for (const QString &line : log.lines())
        for (const QString &secret : {access, code, state(), randomKey(&countingBytes)})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

// Requests the listener refuses get 400 and leave the flow waiting for the right one.
TEST_F(SignInTest, StrayRequestsGet400AndTheFlowGoesOn)
{
    std::vector<QByteArray> answers;
    QByteArray oversized;
    const auto outcome = signIn([&] {
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port()) + "\r\n";
        // State and code have the right form here, so a request is refused for the one thing it
        // gets wrong and not for its query.
        const QByteArray query = "?state=" + state().toLatin1() + "&code=4%2Fx";
        // In order: another path, the host by name and not by number, a wrong state, no state,
        // another method and a doubled Host header. The state ties a request to this run; the
        // other checks keep requests from elsewhere on the machine from ending the wait.
        const QList<QByteArray> requests = {
                 "GET /favicon.ico" + query + " HTTP/1.1\r\n" + host + "\r\n",
                 "GET /" + query + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port()) + "\r\n\r\n",
                 "GET /?state=wrong&code=4%2Fx HTTP/1.1\r\n" + host + "\r\n",
                 "GET /?code=4%2Fx HTTP/1.1\r\n" + host + "\r\n",
                 "POST /" + query + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
                 "GET /" + query + " HTTP/1.1\r\n" + host + host + "\r\n",
             };
        for (const QByteArray &request : requests)
            answers.push_back(exchangeRaw(port(), request));
        // A head past the limit is dropped without an answer.
        oversized = exchangeRaw(port(), "GET /" + query + " HTTP/1.1\r\n" + host + "X-Pad: "
                                            + QByteArray(kLoopbackHeadLimit, 'a') + "\r\n\r\n");
        // The real answer comes last and over the same listener. It can succeed only if none of
        // the refused requests used up the wait or closed the port.
        follow(u"allow"_s);
    });
    for (const QByteArray &answer : answers) {
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.toStdString();
        // The text follows the blank line directly and nothing comes after it, so the answer gives
        // no hint of which check failed.
        EXPECT_TRUE(answer.endsWith("\r\n\r\nInvalid request")) << answer.toStdString();
    }
    EXPECT_TRUE(oversized.isEmpty());
    EXPECT_TRUE(std::holds_alternative<QString>(outcome));
}

TEST_F(SignInTest, EveryFailureOfTheFlowGivesItsProblem)
{
    // A refusal: the page still thanks the user, and the flow ends `denied`.
    HttpResponse refused;
    // `std::get` throws if the flow gave a token after all, so an unexpected success fails the
    // test as well.
    EXPECT_EQ(std::get<ExportProblem>(signIn([&] { refused = follow(u"deny"_s); })), ExportProblem::denied);
    EXPECT_EQ(refused.statusCode, 200);

    cloud->setTokenStatus(500);
    EXPECT_EQ(std::get<ExportProblem>(signIn([&] { follow(u"allow"_s); })), ExportProblem::configuration);
    // Set back so that the next case fails because of its scope and not because of this status.
    cloud->setTokenStatus(200);

    // More access than was asked for is refused just like too little. The setting may stay, as the
    // cases after it never get as far as a token request.
    cloud->setTokenScope(GoogleAuthorization::scope().toStdString() + " https://www.googleapis.com/auth/drive");
    EXPECT_EQ(std::get<ExportProblem>(signIn([&] { follow(u"allow"_s); })), ExportProblem::denied);

    launcherWorks = false;
    EXPECT_EQ(std::get<ExportProblem>(signIn({})), ExportProblem::configuration);
    launcherWorks = true;

    // Not a desktop client id: no listener, no browser.
    launches = 0;
    // An empty id, one without the desktop ending, and the bare ending with nothing before it. The
    // check belongs before the listener and the launch, so a wrong configuration never opens a
    // browser.
    for (const QString &id : {QString(), u"kelmor-sandbox"_s, GoogleAuthorization::desktopSuffix()})
        EXPECT_EQ(std::get<ExportProblem>(signIn({}, id)), ExportProblem::configuration);
    EXPECT_EQ(launches, 0);
}

// A browser closed without answering: `denied` after 180 s, and the port is closed then.
TEST_F(SignInTest, TheWaitEndsAfterThreeMinutes)
{
    opened = QUrl();
    GoogleAuthorization auth = authorization();
    // Started directly and not through `signIn`, which would go straight on to wait for the
    // result. Here the clock has to be moved by hand while the flow is pending.
    StartedTask<QString> flow(auth.authorize());
    ASSERT_TRUE(opened.isValid());
    // Kept now, to ask the same port again once the flow has ended.
    const quint16 listening = port();
    scheduler->advanceBy(GoogleAuthorization::kBrowserWait - std::chrono::seconds(1));
    // Gives a wait that ended too early the chance to finish the flow, so the check below would
    // notice it.
    kelmor::testing::drainEvents();
    EXPECT_FALSE(flow.isDone()) << "still waiting a second before the end";
    scheduler->advanceBy(std::chrono::seconds(1));
    try {
        flow.result();
        ADD_FAILURE() << "the flow gave a token";
    } catch (const ExportFailure &failure) {
        EXPECT_EQ(failure.problem(), ExportProblem::denied);
    }
    EXPECT_TRUE(exchangeRaw(listening, "GET / HTTP/1.1\r\n\r\n").isEmpty());
}

TEST(LoopbackHead, ReadsOnlyAWholeHeadWithinItsLimit)
{
    // The bytes after the blank line don't disturb the head. `%2B` must be decoded to a plus sign
    // and not to a space, which a state or code containing one depends on.
    const LoopbackHead whole = readLoopbackHead("GET /?state=a%2Bb&code=c HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\nbody");
    ASSERT_EQ(whole.state, LoopbackHeadState::complete);
    EXPECT_EQ(whole.request.path, u"/"_s);
    EXPECT_EQ(whole.request.host, "127.0.0.1:9");
    EXPECT_EQ(loopbackParameter(whole.request.query, u"state"_s), u"a+b"_s);
    // No blank line yet, so more bytes may still complete the head. This is not an error, and the
    // reader has to keep waiting.
    EXPECT_EQ(readLoopbackHead("GET / HTTP/1.1\r\nHost: x").state, LoopbackHeadState::incomplete);
    // In order: no version, a target that doesn't start with a slash, a header without a colon, a
    // bare line feed after the request line, and a head one byte over the limit. The last has no
    // line end at all, yet it is `invalid` and not `incomplete`, so an endless head can't keep a
    // reader waiting.
    for (const QByteArray &bad : {QByteArray("GET /\r\n\r\n"), QByteArray("GET x HTTP/1.1\r\n\r\n"),
                                  QByteArray("GET / HTTP/1.1\r\nNoColon\r\n\r\n"),
                                  QByteArray("GET / HTTP/1.1\nHost: a\r\n\r\n"),
                                  QByteArray(kLoopbackHeadLimit + 1, 'a')})
        EXPECT_EQ(readLoopbackHead(bad).state, LoopbackHeadState::invalid) << bad.left(40).toStdString();
}
