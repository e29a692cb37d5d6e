// Uploads into Moodle draft areas and their proof, against the fake Moodle site: local
// files, copies of answer files streamed from the site, odd and refusing replies.

#include "moodle_fixture.h"

#include "core/async/stale_session_exception.h"
#include "core/network/http_client.h"
#include "features/elearning/assignments/assignment_api.h"
#include "features/elearning/client/moodle_draft_upload.h"
#include "features/elearning/files/files_api.h"
#include "sandbox/services/moodle_drafts.h"
#include "support/files_in.h"
#include "support/printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::StartedTask;
using Json = MoodleFake::Json;

namespace {

// Drafts are looked up under this id and a listing request has to carry it as contextid;
// kAnswerPath opens with the same number.
constexpr qint64 kContext = 84512;
// Used in two ways: as the address whose replies are planned or held, and as the path prefix by
// which uploads are counted.
const std::string kUpload = "/webservice/upload.php";
const std::string kListing = "core_files_get_files";
const std::string kAnswerPath = "/84512/assignsubmission_file/submission_files/77/answer.pdf";
// Copying an answer file reports this one text whichever step fails, be it the entry's fields, the
// download, the size or the upload. The tests therefore tell the steps apart by counting requests.
const QString kCopyFailed = QStringLiteral("Не удалось перенести остальные файлы. Ответ не изменён.");

// Drives uploads and answer-file copies against the fake site and judges them from three sides:
// the result returned, the requests the site recorded, and the files left in the draft or the
// temporary directory. A test steers the fake site first and starts the client call afterwards,
// because planned replies and holds apply to requests still to come.
class MoodleDraftUploadTest : public kelmor::testing::MoodleFixture {
protected:
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
        // The token is fetched here so that an upload does not have to fetch one first. A fatal
        // assertion in SetUp makes GoogleTest skip the test body, so no test runs without the
        // token.
        ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    }

    sandbox::MoodleDrafts &drafts() { return moodle->drafts(); }
    std::string site() const { return moodleService.baseUrl(); }

    // A local file of `bytes` in the test's directory.
    QString localFile(const QString &name, const QByteArray &bytes)
    {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a QString. A failed write is still recorded, and the path is
        // returned all the same.
        EXPECT_TRUE(dir.writeFile(QStringLiteral("picked/") + name, bytes));
        return dir.filePath(QStringLiteral("picked/") + name);
    }
    std::size_t requestsTo(const std::string &prefix) const
    {
        std::size_t count = 0;
        // With position 0, rfind can match only at the very start, which makes this a prefix test:
        // "/webservice/pluginfile.php" counts "/webservice/pluginfile.php/84512/..." but not
        // "/pluginfile.php/84512/...". The count runs over all recorded requests, so a test that
        // has already uploaded compares it with a count taken earlier.
        for (const auto &request : moodleService.requests())
            count += request.path.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    // Relay files in the application's temporary directory, named or still open.
    QStringList relayFiles() const
    {
        return kelmor::testing::filesIn(dir.filePath(QStringLiteral("tmp")), QStringLiteral("upload-relay-*"));
    }
    // An entry as an answer lists its files. The default size of 1000 matches the body the tests
    // put at kAnswerPath, so a copy fails on size only when a test passes another number. The
    // address stays the same whatever the name, which lets "answer-2.pdf" be served from the same
    // bytes.
    Json answerFile(const QString &name = QStringLiteral("answer.pdf"), qint64 size = 1000) const
    {
        return Json{{"filepath", "/"},
                    {"filename", name.toStdString()},
                    {"filesize", size},
                    {"timemodified", 1733130000},
                    {"fileurl", site() + "/pluginfile.php" + kAnswerPath}};
    }
    std::function<void()> owner()
    {
        // The check is taken when owner() is called and copied into the returned function. It thus
        // belongs to the session in which the copy was started, and running it later can reveal a
        // logout that came in between.
        const ElearningApiClient::OwnerCheck check = client().ownerCheck();
        return [check]() { check.ensure(); };
    }
};

} // namespace

TEST_F(MoodleDraftUploadTest, UploadsFilesIntoOneDraftWithProgress)
{
    // 200 KiB, that is 204800 bytes, gives the progress callback a body of some length to report
    // on.
    const QByteArray first(200 * 1024, 'a');
    QList<std::pair<qint64, qint64>> progress;
    const MoodleResult<qint64> created = runTask(client().uploadFileToDraft(
        localFile(QStringLiteral("отчёт.docx"), first), 0,
        [&progress](qint64 sent, qint64 total) { progress.append({sent, total}); }));
    ASSERT_TRUE(created.isOk()) << created.error().toString().toStdString();
    ASSERT_GT(created.value(), 0);
    ASSERT_FALSE(progress.isEmpty());
    // The total counts the whole multipart body: the 204800 bytes of the file plus the token, the
    // item id and the part headers. It must therefore be strictly greater than the file in each
    // report, not equal to it.
    for (const auto &[sent, total] : progress)
        EXPECT_GT(total, first.size());
    EXPECT_EQ(progress.last().first, progress.last().second);

    // Passing the id of the first draft instead of 0 adds to that draft. The same id has to come
    // back, and the first file has to survive, which the stored list below checks.
    const MoodleResult<qint64> added =
        runTask(client().uploadFileToDraft(localFile(QStringLiteral("схема.png"), "png"), created.value()));
    ASSERT_TRUE(added.isOk()) << added.error().toString().toStdString();
    EXPECT_EQ(added.value(), created.value());

    const auto stored = drafts().files(kContext, created.value());
    ASSERT_EQ(stored.size(), 2u);
    // Keyed by name so that the comparison does not depend on the order in which the draft returns
    // its files.
    std::map<std::string, std::string> byName;
    for (const auto &file : stored)
        byName[file.filename] = file.bytes;
    EXPECT_EQ(byName["отчёт.docx"], first.toStdString());
    EXPECT_EQ(byName["схема.png"], "png");
    // The last request is the second upload, so its itemid is the created draft and not 0. Token
    // and itemid travel as parts of the multipart form, which is why they are looked up among the
    // request's files.
    const auto request = moodleService.requests().back();
    EXPECT_EQ(request.files.find("token")->second.content, moodle->tokenFor("sokolova.av"));
    EXPECT_EQ(request.files.find("itemid")->second.content, std::to_string(created.value()));
    EXPECT_EQ(calls(kListing), 0u); // the replies said the size
}

// Each case bends one reply of the site and uploads the same small file. An upload counts as
// proven only when the reply, or failing that a listing of the draft, agrees on draft, name and
// size; otherwise the user gets the message for that disagreement. The final part repeats the
// draft check for an upload into a draft that already exists.
TEST_F(MoodleDraftUploadTest, RepliesAreProvenOrRefusedWithTheirMessage)
{
    const QString wrongDraft = QStringLiteral("Moodle не подтвердил нужный черновик.");
    const QString noFileReply = QStringLiteral("Moodle не вернул сведения о загруженном файле.");
    const QString generic = QStringLiteral("Moodle отклонил загрузку файла. Проверьте ограничения задания.");
    const QString notListed = QStringLiteral("Не удалось найти загруженный файл в черновике Moodle.");
    struct Case {
        const char *name;
        std::function<void(sandbox::MoodleDrafts &)> steer;
        QString message; // empty: proven
        qint64 itemId = 0;
    };
    using D = sandbox::MoodleDrafts;
    // Turns a change of the reply's JSON into a steering step. The change is captured by copy
    // because the returned function runs in the loop, long after this call has ended.
    const auto reshape = [](std::function<void(Json &)> change) {
        return [change](D &d) { d.reshapeNextUpload(change); };
    };
    // Both calls are needed: while the upload reply states the size, no listing is requested, and
    // a reshaped listing would never be read.
    const auto listing = [](std::function<void(Json &)> change) {
        return [change](D &d) {
            d.omitUploadSize(true);
            d.reshapeNextListing(change);
        };
    };
    const auto refuse = [](const char *code) { return [code](D &d) { d.refuseNextUpload(code); }; };
    // Pairs of rows mark the limits. A size or item id given as text is accepted, but the same
    // size as a real number is refused; with a file of 29 bytes, 30 is refused too. In a listing,
    // isdir must be a real false, since even the number 0 does not pass.
    const Case cases[] = {
        {"a plain reply", {}, {}},
        {"the size as text", reshape([](Json &r) { r[0]["filesize"] = std::to_string(r[0]["filesize"].get<int>()); }), {}},
        {"the size as a real", reshape([](Json &r) { r[0]["filesize"] = r[0]["filesize"].get<double>(); }),
         QStringLiteral("Размер загруженного файла не совпал с исходным.")},
        {"another size", reshape([](Json &r) { r[0]["filesize"] = r[0]["filesize"].get<int>() + 1; }),
         QStringLiteral("Размер загруженного файла не совпал с исходным.")},
        {"an object, not a list", reshape([](Json &r) { r = Json(r[0]); }), noFileReply},
        {"two files", reshape([](Json &r) { r.push_back(r[0]); }), noFileReply},
        {"an empty list", reshape([](Json &r) { r = Json::array(); }), noFileReply},
        {"item 0 for a new draft", reshape([](Json &r) { r[0]["itemid"] = 0; }), wrongDraft},
        {"the item as text", reshape([](Json &r) { r[0]["itemid"] = std::to_string(r[0]["itemid"].get<int>()); }), {}},
        {"another component", reshape([](Json &r) { r[0]["component"] = "private"; }), wrongDraft},
        {"a sub-folder", reshape([](Json &r) { r[0]["filepath"] = "/sub/"; }), wrongDraft},
        {"no component, area or folder said", reshape([](Json &r) {
             // A reply silent on these three fields is accepted, while the two rows above show
             // that a wrong value is refused. The check thus applies to what the reply states and
             // does not demand that it be stated.
             r[0].erase("component");
             r[0].erase("filearea");
             r[0].erase("filepath");
         }),
         {}},
        {"another name", reshape([](Json &r) { r[0]["filename"] = "renamed.txt"; }),
         QStringLiteral("Имя файла изменилось при загрузке. Переименуйте файл и повторите попытку.")},
        {"errortype before errorcode", reshape([](Json &r) {
             // The whole reply becomes an object holding both codes. The expected text belongs to
             // fileoversized and not to invalidtoken, so errortype has to be consulted first.
             r = Json{{"errortype", "fileoversized"}, {"errorcode", "invalidtoken"}, {"error", "x"}};
         }),
         QStringLiteral("Файл превышает разрешённый Moodle размер.")},
        {"an error without a code", reshape([](Json &r) { r[0]["error"] = "Что-то пошло не так"; }), generic},
        {"oversized", refuse("fileoversized"), QStringLiteral("Файл превышает разрешённый Moodle размер.")},
        {"too large for the form", refuse("upload_error_form_size"), QStringLiteral("Файл превышает разрешённый Moodle размер.")},
        {"over quota", refuse("userquotalimit"), QStringLiteral("В Moodle исчерпан лимит места для файлов.")},
        {"name taken", refuse("filenameexist"), QStringLiteral("Файл с таким именем уже есть в черновике Moodle.")},
        {"token refused", refuse("invalidtoken"), QStringLiteral("Войдите в электронный курс заново.")},
        {"a partial file", refuse("upload_error_partial"),
         QStringLiteral("Moodle получил только часть файла. Повторите загрузку.")},
        {"another code", refuse("upload_error_extension"), generic},
        // Without a size in the reply the draft area is listed.
        {"listed", [](D &d) { d.omitUploadSize(true); }, {}},
        {"a null size, listed", reshape([](Json &r) { r[0]["filesize"] = nullptr; }), {}},
        {"listed with the size as text",
         listing([](Json &l) { l["files"][0]["filesize"] = std::to_string(l["files"][0]["filesize"].get<int>()); }), {}},
        {"listed twice", [](D &d) {
             // Leaving out the size forces the listing, and the listing then names the file twice.
             // Two matches do not single out the uploaded file, so the result is the same as for
             // none.
             d.omitUploadSize(true);
             d.listNextTwice("ответ.txt");
         },
         notListed},
        {"listed as a folder", listing([](Json &l) { l["files"][0]["isdir"] = 0; }), notListed},
        {"listed in another draft", listing([](Json &l) { l["files"][0]["itemid"] = 1; }), notListed},
        {"listed with another size", listing([](Json &l) { l["files"][0]["filesize"] = 1; }),
         QStringLiteral("Размер файла в черновике Moodle не совпал с исходным.")},
        {"listed with warnings", listing([](Json &l) { l["warnings"] = Json::array({Json{{"warningcode", "x"}}}); }),
         QStringLiteral("Moodle не вернул список файлов черновика.")},
        {"nothing to list by", [](D &d) {
             // Without a size the draft has to be listed, and without contextid there is nothing
             // to ask for. The upload ends with its own message instead of being taken as proven.
             d.omitUploadSize(true);
             d.reshapeNextUpload([](Json &r) { r[0].erase("contextid"); });
         },
         QStringLiteral("Moodle не вернул данные для проверки размера файла.")},
        {"no area said to list by", [](D &d) {
             // A missing filearea does no harm while the reply states the size, as an earlier row
             // shows. Here it is fatal, because the listing request needs the area.
             d.omitUploadSize(true);
             d.reshapeNextUpload([](Json &r) { r[0].erase("filearea"); });
         },
         QStringLiteral("Moodle не вернул данные для проверки размера файла.")},
    };
    // The text takes 29 bytes in UTF-8, as its 14 Cyrillic letters need two bytes each and the
    // space one. The name must stay the same as the one passed to listNextTwice above.
    const QString file = localFile(QStringLiteral("ответ.txt"), "двенадцать байт");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.steer)
            c.steer(drafts());
        // Calls add up over the cases, so whether this case listed the draft shows only against a
        // count taken before its upload.
        const std::size_t listings = calls(kListing);
        const MoodleResult<qint64> result = runTask(client().uploadFileToDraft(file, 0));
        // Unlike the steps for the next reply alone, this switch stays on until it is turned off.
        // It is reset before the assertions so that the following case starts with sizes in its
        // replies.
        drafts().omitUploadSize(false);
        if (c.message.isEmpty()) {
            ASSERT_TRUE(result.isOk()) << result.error().toString().toStdString();
            EXPECT_EQ(drafts().files(kContext, result.value()).size(), 1u);
        } else {
            ASSERT_TRUE(result.isError());
            ASSERT_TRUE(result.error().isApiFailure());
            // Each refusal in the table ends as validation, the one for a refused token included;
            // only the message tells them apart.
            EXPECT_EQ(result.error().kind(), ApiFailureKind::validation);
            EXPECT_EQ(result.error().message(), c.message);
        }
        // Checks the request of whichever cases led to a listing, without marking them in the
        // table. The listing has to be the last call, and after the first three fields the
        // remaining six must come in this exact order.
        if (calls(kListing) > listings) {
            const MoodleFake::Call asked = moodle->calls().back();
            ASSERT_EQ(asked.function, kListing);
            const std::vector<std::pair<std::string, std::string>> fields(asked.fields.list.begin() + 3,
                                                                          asked.fields.list.end());
            ASSERT_EQ(fields.size(), 6u);
            EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"contextid", std::to_string(kContext)}));
            EXPECT_EQ(fields[1].second, "user");
            EXPECT_EQ(fields[2].second, "draft");
            EXPECT_EQ(fields[3].first, "itemid");
            EXPECT_EQ(fields[4].second, "/");
            EXPECT_EQ(fields[5], (std::pair<std::string, std::string>{"filename", ""}));
        }
    }

    // A requested draft must be the one the reply names.
    const MoodleResult<qint64> first = runTask(client().uploadFileToDraft(file, 0));
    ASSERT_TRUE(first.isOk());
    // The site answers with the neighbouring id: asked for draft N, it names N + 1. The id is
    // valid in itself and would pass for a new draft, so the refusal must come from comparing it
    // with the requested one.
    drafts().reshapeNextUpload([](Json &r) { r[0]["itemid"] = r[0]["itemid"].get<qint64>() + 1; });
    const MoodleResult<qint64> other =
        runTask(client().uploadFileToDraft(localFile(QStringLiteral("второй.txt"), "2"), first.value()));
    ASSERT_TRUE(other.isError());
    EXPECT_EQ(other.error().message(), wrongDraft);
}

// Covers failures that arise before there is a reply to prove: unreadable body, server error,
// missing local file, unreachable site and no way to get a token. Each keeps a kind of its own
// instead of becoming validation.
TEST_F(MoodleDraftUploadTest, FailuresOutsideTheProofKeepTheirKind)
{
    const QString file = localFile(QStringLiteral("a.txt"), "a");
    // The status is 200, so only the body gives the failure away: HTML where JSON is due breaks
    // the contract.
    moodle->planReply(kUpload, MoodleFake::Reply{200, "text/html", "<html>oops</html>"});
    const MoodleResult<qint64> garbled = runTask(client().uploadFileToDraft(file, 0));
    ASSERT_TRUE(garbled.isError());
    EXPECT_EQ(garbled.error().kind(), ApiFailureKind::contract);

    moodle->planReply(kUpload, MoodleFake::Reply{502, "text/html", "Bad gateway"});
    const MoodleResult<qint64> gateway = runTask(client().uploadFileToDraft(file, 0));
    ASSERT_TRUE(gateway.isError());
    EXPECT_EQ(gateway.error().kind(), ApiFailureKind::server);
    EXPECT_EQ(gateway.error().apiFailure().statusCode(), 502);

    // A missing file: a contract failure whose cause names it, and nothing is sent.
    const std::size_t uploads = requestsTo(kUpload);
    const QString missing = dir.filePath(QStringLiteral("picked/нет.txt"));
    const MoodleResult<qint64> absent = runTask(client().uploadFileToDraft(missing, 0));
    ASSERT_TRUE(absent.isError());
    EXPECT_EQ(absent.error().kind(), ApiFailureKind::contract);
    ASSERT_TRUE(absent.error().apiFailure().cause().has_value());
    EXPECT_TRUE(absent.error().apiFailure().cause()->text.contains(QStringLiteral("Файл не найден по пути: ") + missing))
        << absent.error().apiFailure().cause()->text.toStdString();
    EXPECT_EQ(requestsTo(kUpload), uploads);

    // No token in memory and the site out of reach: the failed fetch says why.
    ASSERT_TRUE(runTask(client().clearSession()).isOk());
    moodleService.stop();
    // The session was cleared first because a token still held would let the upload start without
    // the fetch whose failure is checked here.
    const MoodleResult<qint64> offline = runTask(makeClient()->uploadFileToDraft(file, 0));
    ASSERT_TRUE(offline.isError());
    ASSERT_TRUE(offline.error().isApiFailure()) << offline.error().toString().toStdString();
    EXPECT_EQ(offline.error().kind(), ApiFailureKind::network);
    EXPECT_EQ(offline.error().message(), failure_messages::connection());

    // No token and no saved login to fetch one: the plain error.
    ASSERT_TRUE(runTask(client().clearSession()).isOk());
    runTask(university->logout());
    const auto fresh = makeClient();
    const MoodleResult<qint64> tokenless = runTask(fresh->uploadFileToDraft(file, 0));
    ASSERT_TRUE(tokenless.isError());
    // Without a login no request is made that could fail, so the error carries only a text and has
    // no kind to compare.
    EXPECT_FALSE(tokenless.error().isApiFailure());
    EXPECT_EQ(tokenless.error().message(), QStringLiteral("Не удалось получить токен авторизации ЭОС"));
    EXPECT_EQ(requestsTo(kUpload), uploads);
}

TEST_F(MoodleDraftUploadTest, APickedFileIsUploadedAsItself)
{
    // On Linux "\" is a character of the name, not a folder: the file sent is the one picked,
    // never "a/b.txt" beside it.
    const QString picked = localFile(QStringLiteral("a\\b.txt"), "own bytes");
    localFile(QStringLiteral("a/b.txt"), "another file");
    const MoodleResult<qint64> result = runTask(client().uploadFileToDraft(picked, 0));
    const auto request = moodleService.requests().back();
    // Settles that the part exists before the iterator from find() is dereferenced below.
    ASSERT_EQ(request.files.count("file"), 1u);
    EXPECT_EQ(request.files.find("file")->second.content, "own bytes");
    EXPECT_EQ(request.files.find("file")->second.filename, HttpClient::quoteHeaderFileName(QStringLiteral("a\\b.txt")).toStdString());
    // The site keeps the quoted name, so the proof sees a renamed file rather than a success.
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error().message(),
              QStringLiteral("Имя файла изменилось при загрузке. Переименуйте файл и повторите попытку."));
}

// The post is already at the site when the session ends. The result then has to throw rather than
// return a value or an error, and the client must not go on to ask for the listing.
TEST_F(MoodleDraftUploadTest, ALogoutWhileTheUploadIsHeldEndsItStale)
{
    drafts().omitUploadSize(true); // a proven upload would go on to list the draft
    const QString file = localFile(QStringLiteral("a.txt"), "a");
    auto held = moodle->hold(kUpload);
    StartedTask<MoodleResult<qint64>> uploading(client().uploadFileToDraft(file, 0));
    // The logout must wait until the request has arrived. Coming earlier, it could end the upload
    // before anything was sent, which is a different case.
    ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
    scope->beginLogout();
    held->release();
    EXPECT_THROW(uploading.result(), StaleSessionException);
    EXPECT_EQ(calls(kListing), 0u);
}

// The first copy succeeds and its draft then serves as the target of the failing ones. Since each
// of them must leave the draft untouched, its single file at the end proves that nothing partial
// was added.
TEST_F(MoodleDraftUploadTest, AnAnswerFileIsCopiedWholeOrNotAtAll)
{
    const std::string body(1000, 'p');
    moodle->addFile(kAnswerPath, body, "application/pdf");

    const Result<qint64, ApiFailure> copied = runTask(client().streamAnswerFile(answerFile(), 0, owner()));
    ASSERT_TRUE(copied.isOk()) << copied.error().toString().toStdString();
    const auto stored = drafts().files(kContext, copied.value());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].filename, "answer.pdf");
    EXPECT_EQ(stored[0].bytes, body);
    EXPECT_TRUE(relayFiles().isEmpty());
    // The file was read through the web-service address with the token.
    bool viaWebservice = false;
    for (const auto &request : moodleService.requests())
        viaWebservice = viaWebservice || request.path == "/webservice/pluginfile.php" + kAnswerPath;
    EXPECT_TRUE(viaWebservice);

    // The downloads flag separates what can be judged from the entry alone from what shows only in
    // the body. A wrong size is found after one download; bad addresses, names and size values are
    // refused before any request.
    struct Case {
        const char *name;
        Json file;
        bool downloads;
    };
    Json outside = answerFile();
    outside["fileurl"] = "http://127.0.0.9/pluginfile.php" + kAnswerPath;
    Json notAFile = answerFile();
    notAFile["fileurl"] = site() + "/course/view.php?id=1";
    // The number is right and only its type is wrong. An upload reply may give its size as text,
    // but the entry of an answer file may not.
    Json textSize = answerFile();
    textSize["filesize"] = "1000";
    Json noUrl = answerFile();
    noUrl.erase("fileurl");
    // The site serves 1000 bytes, so 1001 makes the body one short and 999 one long. Both
    // directions count, since a longer body means a different file as much as a shorter one does.
    const Case cases[] = {
        {"a body one byte short", answerFile(QStringLiteral("answer.pdf"), 1001), true},
        {"a body one byte long", answerFile(QStringLiteral("answer.pdf"), 999), true},
        {"an address outside the site", outside, false},
        {"an address that is no file", notAFile, false},
        {"no address", noUrl, false},
        {"a name with a folder", answerFile(QStringLiteral("sub/answer.pdf")), false},
        {"a name with a back-slash", answerFile(QStringLiteral("sub\\answer.pdf")), false},
        {"a name with a line break", answerFile(QStringLiteral("answer\n.pdf")), false},
        {"an empty name", answerFile(QString()), false},
        {"a negative size", answerFile(QStringLiteral("answer.pdf"), -1), false},
        {"a size as text", textSize, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t downloads = requestsTo("/webservice/pluginfile.php");
        const std::size_t uploads = requestsTo(kUpload);
        const Result<qint64, ApiFailure> result = runTask(client().streamAnswerFile(c.file, copied.value(), owner()));
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error().kind(), ApiFailureKind::validation);
        EXPECT_EQ(result.error().message(), kCopyFailed);
        // The exact number also rules out a second attempt: a body of the wrong size is fetched
        // once and then given up.
        EXPECT_EQ(requestsTo("/webservice/pluginfile.php"), downloads + (c.downloads ? 1 : 0));
        EXPECT_EQ(requestsTo(kUpload), uploads);
        EXPECT_TRUE(relayFiles().isEmpty());
    }
    EXPECT_EQ(drafts().files(kContext, copied.value()).size(), 1u);

    // A file the site no longer has, and a refused upload, end the same way.
    Json gone = answerFile();
    gone["fileurl"] = site() + "/pluginfile.php/84512/assignsubmission_file/submission_files/77/gone.pdf";
    EXPECT_EQ(runTask(client().streamAnswerFile(gone, 0, owner())).error().message(), kCopyFailed);
    // The same code gives a direct upload its own quota message; a copy replaces it with the
    // common text.
    drafts().refuseNextUpload("userquotalimit");
    EXPECT_EQ(runTask(client().streamAnswerFile(answerFile(), 0, owner())).error().message(), kCopyFailed);
    // A second copy into the same draft is proven against that draft.
    drafts().omitUploadSize(true);
    Json second = answerFile(QStringLiteral("answer-2.pdf"));
    const Result<qint64, ApiFailure> again = runTask(client().streamAnswerFile(second, copied.value(), owner()));
    ASSERT_TRUE(again.isOk()) << again.error().toString().toStdString();
    EXPECT_EQ(again.value(), copied.value());
    EXPECT_TRUE(relayFiles().isEmpty());
}

TEST_F(MoodleDraftUploadTest, ALogoutWhileTheAnswerFileStreamsStopsTheCopy)
{
    // The body and the entry below both say 64 KiB, so a size mismatch cannot be what ends the
    // copy.
    moodle->addFile(kAnswerPath, std::string(64 * 1024, 'p'), "application/pdf");
    auto held = moodle->holdFile(kAnswerPath);
    StartedTask<Result<qint64, ApiFailure>> copying(client().streamAnswerFile(answerFile(QStringLiteral("answer.pdf"), 64 * 1024), 0, owner()));
    ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
    scope->beginLogout();
    held->release();
    EXPECT_THROW(copying.result(), StaleSessionException);
    EXPECT_EQ(requestsTo(kUpload), 0u);
    EXPECT_TRUE(relayFiles().isEmpty());
}

TEST_F(MoodleDraftUploadTest, ALogoutWhileTheCopyIsPostedEndsItStaleAndRemovesItsRelayFile)
{
    moodle->addFile(kAnswerPath, std::string(1000, 'p'), "application/pdf");
    drafts().omitUploadSize(true);
    auto held = moodle->hold(kUpload);
    StartedTask<Result<qint64, ApiFailure>> copying(client().streamAnswerFile(answerFile(), 0, owner()));
    // Once the post has arrived, the download is over and the upload is not, which is the only
    // stretch in which the relay file can be examined.
    ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
    // The whole file waits in one private relay file while it is posted.
    const QStringList relays = relayFiles();
    ASSERT_EQ(relays.size(), 1);
    QFile relay(relays.first());
    ASSERT_TRUE(relay.open(QIODevice::ReadOnly));
    EXPECT_EQ(relay.readAll(), QByteArray(1000, 'p'));
    // Masks out the bits that let the group and others read. An empty result means that neither
    // can open the file while it waits.
    EXPECT_EQ(relay.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    relay.close();
    scope->beginLogout();
    held->release();
    EXPECT_THROW(copying.result(), StaleSessionException);
    EXPECT_EQ(calls(kListing), 0u);
    EXPECT_TRUE(relayFiles().isEmpty());
}

TEST_F(MoodleDraftUploadTest, DraftListingsFollowTheSite)
{
    // The listing by user, as a new empty draft is checked, and the unused draft id.
    const MoodleResult<Json> unused = call(QStringLiteral("core_files_get_unused_draft_itemid"));
    ASSERT_TRUE(unused.isOk());
    EXPECT_EQ(unused.value()["userid"], kMoodleUser);
    // The id is obtained before any file exists, and the upload further down has to land in this
    // very draft.
    const qint64 item = unused.value()["itemid"].get<qint64>();
    const MoodleResult<Json> empty = call(QStringLiteral("core_files_get_files"),
                                          {{QStringLiteral("contextid"), QStringLiteral("-1")},
                                           {QStringLiteral("contextlevel"), QStringLiteral("user")},
                                           {QStringLiteral("instanceid"), QString::number(kMoodleUser)},
                                           {QStringLiteral("component"), QStringLiteral("user")},
                                           {QStringLiteral("filearea"), QStringLiteral("draft")},
                                           {QStringLiteral("itemid"), QString::number(item)},
                                           {QStringLiteral("filepath"), QStringLiteral("/")},
                                           {QStringLiteral("filename"), QString()}});
    ASSERT_TRUE(empty.isOk());
    EXPECT_EQ(empty.value()["files"], Json::array());
    EXPECT_TRUE(empty.value()["parents"].is_array());

    const MoodleResult<qint64> uploaded =
        runTask(client().uploadFileToDraft(localFile(QStringLiteral("a.txt"), "abc"), item));
    ASSERT_TRUE(uploaded.isOk());
    const Result<QList<Json>, ApiFailure> listed =
        runTask(readDraftFiles(client().transport(), kContext, item));
    ASSERT_TRUE(listed.isOk());
    ASSERT_EQ(listed.value().size(), 1);
    EXPECT_EQ(listed.value()[0]["filename"], "a.txt");
    EXPECT_EQ(listed.value()[0]["filesize"], 3);
    EXPECT_EQ(listed.value()[0]["isdir"], false);
    // The private area is listed as before.
    const MoodleResult<QList<Json>> privateFiles = runTask(client().roomApi<FilesApi>().getPrivateFiles());
    ASSERT_TRUE(privateFiles.isOk()) << privateFiles.error().toString().toStdString();
    EXPECT_EQ(privateFiles.value().size(), 2);
}

// Runs the path of a real resubmission: the submission status gives the answer, the answer gives
// its file entries, and an entry goes to streamAnswerFile unchanged. The other tests build that
// entry by hand.
TEST_F(MoodleDraftUploadTest, TheFilesOfAnAnswerOnTheSiteAreCopiedAsTheyStand)
{
    const MoodleResult<Json> status = runTask(client().getSubmissionStatus(6601));
    ASSERT_TRUE(status.isOk()) << status.error().toString().toStdString();
    const MoodleResult<QList<Json>> files = AssignmentAnswer(status.value()).files();
    ASSERT_TRUE(files.isOk());
    ASSERT_EQ(files.value().size(), 1);
    const Json file = files.value().first();

    const Result<qint64, ApiFailure> copied = runTask(client().streamAnswerFile(file, 0, owner()));
    ASSERT_TRUE(copied.isOk()) << copied.error().toString().toStdString();
    const auto stored = drafts().files(kContext, copied.value());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].filename, "lab1_report.pdf");
    EXPECT_EQ(qint64(stored[0].bytes.size()), file["filesize"].get<qint64>());

    // The site serves the file one byte short of what the answer says: nothing is uploaded.
    const std::string url = file["fileurl"].get<std::string>();
    const std::string marker = "/webservice/pluginfile.php";
    // Cuts out what lies between the marker and the query:
    // "/webservice/pluginfile.php/1/x.pdf?a=1" gives "/1/x.pdf". Without a "?" the length exceeds
    // the rest of the text and substr stops at its end.
    const std::string path = url.substr(url.find(marker) + marker.size(), url.find('?') - url.find(marker) - marker.size());
    moodle->shortenFile(path, std::size_t(file["filesize"].get<qint64>() - 1));
    const std::size_t uploads = requestsTo(kUpload);
    // The entry is the one that was just copied successfully, so the shortened body is the only
    // thing that can make this attempt fail.
    const Result<qint64, ApiFailure> cut = runTask(client().streamAnswerFile(file, 0, owner()));
    ASSERT_TRUE(cut.isError());
    EXPECT_EQ(cut.error().message(), kCopyFailed);
    EXPECT_EQ(requestsTo(kUpload), uploads);
    EXPECT_TRUE(relayFiles().isEmpty());
}
