// Material download and the offline material files, over loopback against the fake Moodle
// site: the download's guard, request, limits and refusals; the checks of a stored file;
// saves through the offline repository; revoked files and the 500 MiB trim.

#include "teacher_app/data/teacher_material_store.h"
#include "teacher_app/data/teacher_offline_files.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include "core/async/deferred.h"
#include "core/auth/sealed_secret_store.h"
#include "core/storage/app_storage_paths.h"
#include "support/in_memory_secure_store.h"
#include "support/temp_app_dir.h"
#include "teacher_account_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <deque>
#include <filesystem>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::StartedTask;
using kelmor::testing::runUntil;

// Drives the teacher's live repository and the offline account built on it against a fake Moodle
// that serves files by path. The fixture builds file records whose addresses point at that fake,
// so one path constant both names the file to ask for and selects the reply to plan. Download
// tests write straight to a target path; save tests go through the account, which keeps a copy
// under its materials root and the copy's name under "files" in the vault. A holding store beneath
// the vault can stall writes, so tests can fix the order of overlapping jobs. Messages and failure
// kinds are compared exactly, so a reworded text fails here.
const QString kNotSecure = QStringLiteral("Файл недоступен для защищённой загрузки Moodle.");
const QString kNotAFile = QStringLiteral("Moodle вернул страницу или ошибку вместо файла.");
const QString kNotMaterial = QStringLiteral("Moodle вернул ошибку или форму входа вместо материала.");
const QString kSessionChanged = QStringLiteral("Вход Moodle изменился во время загрузки. Обновите данные.");
const QString kCleared = QStringLiteral("Кэш очищен во время загрузки.");

// These paths are what follows pluginfile.php in an address. fileAt puts the site and script
// before them, while the fake's planned replies and holds are keyed by the bare path.
const std::string kReport = "/95711/assignsubmission_file/submission_files/88101/report.pdf"; // 18432 bytes
const std::string kPage = "/95701/mod_page/content/2/index.html";
const std::string kChapter = "/95702/mod_book/chapter/1/index.html";
const std::string kSyllabus = "/95703/mod_resource/content/1/syllabus.pdf";
// A save given this scope gets it as the prefix of its index key. The 7711 in it is the number a
// refusal is expected to record as "submissions:7711".
const std::string kSubmissionScope = "submission:7711:88101:user:501:group:0:attempt:0";

// The vault's store, whose writes of one entry wait while the test holds them, each until
// the test lets the oldest one through.
class HoldingStore final : public SecureStore {
public:
    // Takes a share of the wrapped store, which goes on holding the data; this class only delays
    // writes.
    explicit HoldingStore(std::shared_ptr<SecureStore> inner)
        : m_inner(std::move(inner))
    {
    }

    // One key is held at a time, and only writes that start afterwards are affected. Changing the
    // key does not let go of writes that are already waiting.
    void hold(const QString &key) { m_held = key; }
    // Tests poll this through runUntil to learn that a write has reached the store and stopped
    // there.
    int waiting() const { return static_cast<int>(m_waiting.size()); }
    // At least one write must be waiting, since front() on an empty deque is undefined. Tests wait
    // for waiting() to reach 1 first.
    void releaseOldest()
    {
        async::Deferred<void> oldest = m_waiting.front();
        // The entry leaves the queue before it is completed, so waiting() no longer counts it when
        // the writer goes on.
        m_waiting.pop_front();
        oldest.complete();
    }
    void releaseAll()
    {
        // The key is cleared before the loop, so a write that starts because an earlier one was
        // let through passes straight on instead of joining the queue.
        m_held.clear();
        while (!m_waiting.empty())
            releaseOldest();
    }

    QCoro::Task<SecureStoreResult<std::optional<QString>>> read(QString key) override { return m_inner->read(key); }
    // Key and value are taken by value because the coroutine may stay suspended long after the
    // caller's arguments are gone.
    QCoro::Task<SecureStoreResult<>> write(QString key, QString value) override
    {
        if (key == m_held) {
            // The queue gets a copy of this object and releaseOldest completes that copy, so the
            // wait relies on copies sharing one state.
            const async::Deferred<void> turn;
            m_waiting.push_back(turn);
            co_await turn;
        }
        // The inner write starts only after the turn has come. Until then a read still returns the
        // old value, as with a slow disk.
        QCoro::Task<SecureStoreResult<>> writing = m_inner->write(key, value);
        co_return co_await std::move(writing);
    }
    QCoro::Task<SecureStoreResult<>> remove(QString key) override { return m_inner->remove(key); }
    QCoro::Task<SecureStoreResult<bool>> containsKey(QString key) override { return m_inner->containsKey(key); }
    QCoro::Task<SecureStoreResult<QMap<QString, QString>>> readAll() override { return m_inner->readAll(); }
    QCoro::Task<SecureStoreResult<>> removeAll() override { return m_inner->removeAll(); }

private:
    std::shared_ptr<SecureStore> m_inner;
    // Empty until hold() is called and again after releaseAll().
    QString m_held;
    // In order of arrival, so releases follow the order in which the writes were made.
    std::deque<async::Deferred<void>> m_waiting;
};

// Adds to the live account fixture a store whose writes can be stalled, a syllabus of known size
// and builders for the file records the tests ask for.
class MaterialFilesTest : public LiveAccountTest {
protected:
    // Members are initialised before this body runs, so `holding` has already wrapped the base
    // fixture's store when `store` is pointed at the wrapper. Swapping the two steps would make
    // the wrapper forward to itself.
    MaterialFilesTest() { store = holding; }
    void SetUp() override
    {
        // The base set-up comes first because it installs the Moodle fake; `moodle` is null before
        // that.
        LiveAccountTest::SetUp();
        // The header line is 9 bytes and the filler 3000, which gives the 3009 that syllabus()
        // declares. Change both together, or the downloads fail the size check.
        moodle->addFile(kSyllabus, std::string("%PDF-1.4\n") + std::string(3000, 'x'), "application/pdf");
    }

    QString site() const { return QString::fromStdString(moodle->siteUrl()); }

    // With `bare` the address lacks the /webservice part, the form the download has to rewrite
    // before sending.
    TeacherCourseFile fileAt(const std::string &path, qint64 size, const QString &name, bool bare = false) const
    {
        TeacherCourseFile file;
        file.filename = name;
        file.fileurl = site() + (bare ? QStringLiteral("/pluginfile.php") : QStringLiteral("/webservice/pluginfile.php"))
                       + QString::fromStdString(path);
        file.filesize = size;
        // The time is part of the index key, so it stays fixed: two records built for the same
        // path, size and scope must find the same saved copy.
        file.timemodified = 1757000000;
        return file;
    }
    TeacherCourseFile report() const { return fileAt(kReport, 18432, QStringLiteral("report.pdf")); }
    TeacherCourseFile syllabus() const { return fileAt(kSyllabus, 3009, QStringLiteral("syllabus.pdf")); }
    // A size of 0 means that none is declared. The length check is then skipped, though an empty
    // file is still refused.
    TeacherCourseFile page() const { return fileAt(kPage, 0, QStringLiteral("index.html")); }

    // Keeps only requests to the file script, in both its bare and web service forms, so that
    // calls to the site's other scripts do not disturb the counts.
    std::vector<sandbox::RecordedRequest> fileRequests() const
    {
        std::vector<sandbox::RecordedRequest> out;
        for (const auto &request : moodleService.requests())
            if (request.path.find("pluginfile.php") != std::string::npos)
                out.push_back(request);
        return out;
    }

    QStringList partFiles(const QString &directory) const
    {
        return QDir(directory).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    }

    // This initialiser reads `store` while it still holds the base fixture's own store; the
    // constructor body replaces it afterwards.
    std::shared_ptr<HoldingStore> holding = std::make_shared<HoldingStore>(store);
};

// --- Download ----------------------------------------------------------------------------------

TEST_F(MaterialFilesTest, AFileOutsideTheSecureDownloadIsRefusedWithoutARequest)
{
    // The teacher is signed in with a Moodle token, so the refusals in the loop come from the
    // address and not from a missing token.
    auto repo = signedIn();
    const QString base = site();
    // Same scheme and host as the site with another port: the port has to match too.
    QUrl otherPort(base);
    otherPort.setPort(8443);
    // The addresses cover a foreign host, a foreign port, a token already in the query (also as
    // "Token", so letter case does not matter), a script other than pluginfile.php, and text that
    // does not parse as an address.
    const QStringList refused{
        QStringLiteral("https://example.org/webservice/pluginfile.php/1/a.pdf"),
        otherPort.toString() + QStringLiteral("/webservice/pluginfile.php/1/a.pdf"),
        base + QStringLiteral("/webservice/pluginfile.php/1/a.pdf?Token=abc"),
        base + QStringLiteral("/webservice/pluginfile.php/1/a.pdf?wstoken=abc"),
        base + QStringLiteral("/draftfile.php/1/a.pdf"),
        QStringLiteral("not a url %zz"),
    };
    for (const QString &url : refused) {
        TeacherCourseFile file = report();
        file.fileurl = url;
        const auto result = runTask(repo->downloadMaterial(file, dir.filePath(QStringLiteral("x"))));
        ASSERT_TRUE(result.isError()) << url.toStdString();
        EXPECT_TRUE(isApiFailure(result.error(), ApiFailureKind::forbidden, kNotSecure)) << url.toStdString();
    }
    // Without a Moodle token nothing is sent either.
    auto signedOut = repository();
    // This repository never logged in, so even an address that is otherwise accepted is refused,
    // with the same failure as the bad addresses.
    const auto result = runTask(signedOut->downloadMaterial(report(), dir.filePath(QStringLiteral("x"))));
    EXPECT_TRUE(result.isError() && isApiFailure(result.error(), ApiFailureKind::forbidden, kNotSecure));
    EXPECT_TRUE(fileRequests().empty());
}

// The address /pluginfile.php/... has to arrive as /webservice/pluginfile.php/..., keeping
// forcedownload=1 from the record and gaining the token as one more parameter.
TEST_F(MaterialFilesTest, ABarePluginFileAddressIsFetchedUnderTheWebServiceWithItsQueryAndTheToken)
{
    auto repo = signedIn();
    TeacherCourseFile file = fileAt(kReport, 18432, QStringLiteral("report.pdf"), true);
    file.fileurl += QStringLiteral("?forcedownload=1");
    const QString target = dir.filePath(QStringLiteral("report.pdf"));
    const auto result = runTask(repo->downloadMaterial(file, target));
    ASSERT_TRUE(result.isOk()) << describe(result.error());
    const auto requests = fileRequests();
    // Exactly one request also shows that the bare address was not tried first.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/webservice/pluginfile.php" + kReport);
    const std::string token = moodle->tokenFor("teacher.petrov");
    EXPECT_EQ(requests[0].params.count("forcedownload"), 1u);
    EXPECT_EQ(requests[0].params.find("token")->second, token);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_EQ(bytes.size(), 18432);
    EXPECT_FALSE(bytes.contains(QByteArray::fromStdString(token)));
}

// Each case pairs a reply with the failure it must produce. Server answers of the wrong kind
// become ApiFailures, while size problems the app finds itself become local failures of kind
// `state`.
TEST_F(MaterialFilesTest, AnswersThatAreNotTheFileFailWithTheirOwnFailure)
{
    auto repo = signedIn();
    // `path` selects the planned reply and `file` is the record asked for. Without a reply the
    // fake serves the fixture's own file, so the failure comes from the declared size alone.
    struct Case {
        const char *name;
        std::string path;
        TeacherCourseFile file;
        std::optional<sandbox::MoodleFake::Reply> reply;
        std::function<bool(const TeacherFailure &)> expected;
    };
    const auto api = [](ApiFailureKind kind, QString message) {
        return [kind, message](const TeacherFailure &f) { return isApiFailure(f, kind, message); };
    };
    // Checks the local kind as well as the text, so an ApiFailure with the same message would not
    // pass.
    const auto state = [](QString message) {
        return [message](const TeacherFailure &f) { return f.is(TeacherLocalError::Kind::state) && f.message() == message; };
    };
    TeacherCourseFile oversized = report();
    // 100 MiB is 104857600 bytes, so this is one byte over the limit. The fake still serves 18432
    // bytes, so the declared size alone triggers the refusal, and it must win over the "not
    // complete" failure.
    oversized.filesize = 104857601;
    TeacherCourseFile longer = report();
    // One byte more than the 18432 the fake serves, the smallest shortfall there is.
    longer.filesize = 18433;
    // The tags take 3 and 4 bytes, so the paragraph is exactly 2097152 bytes long and the final
    // "x" brings the page to 2097153, one over the limit.
    const std::string tooLongPage = "<p>" + std::string(2097152 - 7, 'a') + "</p>" + "x";
    // For a PDF the HTML or JSON content type is enough to refuse the answer. A page is expected
    // to be text/html, so a login form, an error block or JSON after leading blanks has to be
    // recognised from the body. For the redirect only the failure's kind is checked.
    const std::vector<Case> cases{
        {"redirect", kReport, report(), sandbox::MoodleFake::Reply{302, "text/html", "", 0, false, false},
         [](const TeacherFailure &f) { return f.isApiFailure() && f.apiFailure().kind() == ApiFailureKind::contract; }},
        {"html for a file", kReport, report(), sandbox::MoodleFake::Reply{200, "text/html; charset=utf-8", "<p>x</p>"},
         api(ApiFailureKind::contract, kNotAFile)},
        {"json error", kReport, report(),
         sandbox::MoodleFake::Reply{200, "application/json; charset=utf-8", R"({"error":"x","errorcode":"invalidtoken"})"},
         api(ApiFailureKind::contract, kNotAFile)},
        {"login form page", kPage, page(),
         sandbox::MoodleFake::Reply{200, "text/html; charset=utf-8",
                                    "<html><body><form id=\"login\"><input type=\"password\"></form></body></html>"},
         api(ApiFailureKind::contract, kNotMaterial)},
        {"error page", kPage, page(),
         sandbox::MoodleFake::Reply{200, "text/html", "<div class=\"errormessage\">Нет доступа</div>"},
         api(ApiFailureKind::contract, kNotMaterial)},
        {"json as a page", kPage, page(), sandbox::MoodleFake::Reply{200, "text/html", "  \n {\"error\": 1}"},
         api(ApiFailureKind::contract, kNotMaterial)},
        {"page over 2 MiB", kPage, page(), sandbox::MoodleFake::Reply{200, "text/html", tooLongPage},
         state(QStringLiteral("Текст материала больше 2 МБ."))},
        {"not found", kReport, report(), sandbox::MoodleFake::Reply{404, "application/json", "{}"},
         api(ApiFailureKind::notFound, ApiFailure::fromStatusCode(404).message())},
        {"declared over 100 MiB", kReport, oversized, std::nullopt, state(QStringLiteral("Файл больше 100 МБ."))},
        {"shorter than its size", kReport, longer, std::nullopt, state(QStringLiteral("Файл загружен не полностью."))},
    };
    // The order matters: the last two cases plan nothing and ask for kReport, so each reply
    // planned for it earlier must have been used up by its own case.
    for (const Case &c : cases) {
        if (c.reply)
            moodle->planFileReply(c.path, *c.reply);
        const auto result = runTask(repo->downloadMaterial(c.file, dir.filePath(QStringLiteral("target"))));
        ASSERT_TRUE(result.isError()) << c.name;
        EXPECT_TRUE(c.expected(result.error())) << c.name << ": " << describe(result.error());
        // The token travels in the request's address, which failure texts may quote, so each case
        // checks that it did not leak into the text.
        EXPECT_FALSE(result.error().toString().contains(QString::fromStdString(moodle->tokenFor("teacher.petrov"))))
            << c.name;
    }
    // The redirect was not followed: one request per case.
    EXPECT_EQ(fileRequests().size(), cases.size());
}

// Sanitising drops the script element and the onclick attribute but keeps the paragraph's text.
// The later downloads reuse the same target, so an existing file there must not make them fail.
TEST_F(MaterialFilesTest, PagesAreStoredSanitisedAndAcceptedUpToTwoMebibytes)
{
    auto repo = signedIn();
    const QString target = dir.filePath(QStringLiteral("page.html"));
    moodle->planFileReply(kPage, {200, "text/html; charset=utf-8",
                                  "<html><body><script>steal()</script><p onclick=\"x()\">Программа курса</p></body></html>"});
    ASSERT_TRUE(runTask(repo->downloadMaterial(page(), target)).isOk());
    QFile stored(target);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(stored.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Программа курса")));
    EXPECT_FALSE(text.contains(QStringLiteral("script")));
    EXPECT_FALSE(text.contains(QStringLiteral("onclick")));

    // Exactly 2 MiB is accepted; the book chapter of the fixture reads as it is served.
    moodle->planFileReply(kPage, {200, "text/html", "<p>" + std::string(2097152 - 7, 'a') + "</p>"});
    // The body is 3 + 2097145 + 4 = 2097152 bytes, the largest page accepted. It is the
    // counterpart of the page one byte longer that is refused above.
    EXPECT_TRUE(runTask(repo->downloadMaterial(page(), target)).isOk());
    const auto chapter = runTask(repo->downloadMaterial(fileAt(kChapter, 0, QStringLiteral("index.html")), target));
    EXPECT_TRUE(chapter.isOk());
}

// The reconnection uses the very token the sign-in already had. The download must therefore notice
// the new connection itself; comparing token values would miss it.
TEST_F(MaterialFilesTest, AMoodleReconnectionDuringAHeldBodyFailsTheDownload)
{
    auto repo = signedIn();
    auto hold = moodle->holdFile(kReport);
    StartedTask<TeacherResult<std::monostate>> running(repo->downloadMaterial(report(), dir.filePath(QStringLiteral("r"))));
    // Waits until the request has reached the fake. A reconnection before that would come too
    // early to interrupt anything.
    ASSERT_TRUE(runUntil([&] { return hold->arrived() > 0; }));
    const auto reconnected = runTask(repo->connectMoodleToken(QString::fromStdString(moodle->tokenFor("teacher.petrov"))));
    ASSERT_TRUE(reconnected.isOk()) << describe(reconnected.error());
    // The body is let go only after the reconnection has finished, so the download completes under
    // a changed session and has to discard what it got.
    hold->release();
    ASSERT_TRUE(runUntil([&] { return running.isDone(); }));
    const auto result = running.result();
    ASSERT_TRUE(result.isError());
    EXPECT_TRUE(isApiFailure(result.error(), ApiFailureKind::unauthorized, kSessionChanged));
}

// Time is the fake scheduler's, so the two minutes pass at once and the limit can be approached
// from both sides.
TEST_F(MaterialFilesTest, ABodySilentForTwoMinutesTimesOut)
{
    auto repo = signedIn();
    // Nothing of the body comes before the release, so the silence counts from the head on.
    auto hold = moodle->holdFile(kReport, false);
    const QString target = dir.filePath(QStringLiteral("r"));
    StartedTask<TeacherResult<std::monostate>> running(repo->downloadMaterial(report(), target));
    ASSERT_TRUE(runUntil([&] { return hold->arrived() > 0; }));
    // The file is created once the answer's head has come in and its 15 s limit has ended.
    ASSERT_TRUE(runUntil([&] { return QFile::exists(target); }));
    // The held body never speaks again: a minute and a half of silence is allowed, two are not.
    scheduler->advanceBy(std::chrono::seconds(90));
    // Lets anything the 90 seconds set off run to its end. Without this, the next check could pass
    // merely because a timeout had not been delivered yet.
    kelmor::testing::drainEvents();
    EXPECT_FALSE(running.isDone());
    // 90 + 30 gives the 120 seconds that the expected failure names.
    scheduler->advanceBy(std::chrono::seconds(30));
    ASSERT_TRUE(runUntil([&] { return running.isDone(); }));
    // The download has already failed; the release keeps the fake from still holding an answer
    // when TearDown stops the service.
    hold->release();
    const auto result = running.result();
    ASSERT_TRUE(result.isError());
    ASSERT_TRUE(result.error().isTransport()) << describe(result.error());
    EXPECT_EQ(result.error().transport().text, TransportError::timeout(std::chrono::seconds(120)).text);
}

// The token stands in the text three times: as `token`, as `wstoken` and bare in parentheses.
// Masking only the query parameters would leave the last one.
TEST(MaterialTokenTest, TheTokenIsMaskedInEverythingKeptOfAFailure)
{
    const QString token = QStringLiteral("0123456789abcdef");
    const TeacherFailure transport = TransportError::handshake(
        QStringLiteral("Error transferring https://eos/webservice/pluginfile.php/1/a.pdf?token=") + token
        + QStringLiteral("&wstoken=") + token + QStringLiteral(" - bad certificate (") + token + u')');
    const QString kept = withoutMoodleToken(transport, token).toString();
    EXPECT_FALSE(kept.contains(token)) << kept.toStdString();
    // The kind of failure must stay readable after the masking.
    EXPECT_TRUE(kept.contains(QStringLiteral("HandshakeException")));
}

// --- Stored files ------------------------------------------------------------------------------

TEST_F(MaterialFilesTest, OnlyAPlainRegularFileOfTheRightSizeInsideTheDirectoryIsValid)
{
    // The directory holds one good file, one empty file and two links, one to the good file and
    // one to a file outside. Both links are refused, so it does not matter where a link leads.
    const QString directory = dir.filePath(QStringLiteral("files"));
    ASSERT_TRUE(QDir().mkpath(directory));
    ASSERT_TRUE(dir.writeFile(QStringLiteral("files/a.pdf"), "12345"));
    ASSERT_TRUE(dir.writeFile(QStringLiteral("files/empty.pdf"), ""));
    ASSERT_TRUE(dir.writeFile(QStringLiteral("outside.pdf"), "12345"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("files/a.pdf")), dir.filePath(QStringLiteral("files/link.pdf"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside.pdf")), dir.filePath(QStringLiteral("files/out.pdf"))));
    struct Case {
        QString name;
        qint64 size;
        bool valid;
    };
    // a.pdf has 5 bytes: a declared 5 matches, 0 skips the comparison and 6 fails. Names with a
    // slash or a backslash are refused whatever they would resolve to, as are the two dot names
    // and the empty name.
    const std::vector<Case> cases{
        {QStringLiteral("a.pdf"), 5, true},         {QStringLiteral("a.pdf"), 0, true},
        {QStringLiteral("a.pdf"), 6, false},        {QStringLiteral("empty.pdf"), 0, false},
        {QStringLiteral(".."), 0, false},           {QStringLiteral("."), 0, false},
        {QStringLiteral("../outside.pdf"), 0, false}, {QStringLiteral("sub/a.pdf"), 0, false},
        {QStringLiteral("..\\outside.pdf"), 0, false}, {QStringLiteral("/a.pdf"), 0, false},
        {QStringLiteral("link.pdf"), 0, false},     {QStringLiteral("out.pdf"), 0, false},
        {QString(), 0, false},                      {QStringLiteral("missing.pdf"), 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(runTask(TeacherOfflineFiles::valid(directory, c.name, c.size)).has_value(), c.valid)
            << c.name.toStdString() << " " << c.size;

    // Deleting by name passes the same checks: the link and the file outside stay.
    ASSERT_TRUE(runTask(TeacherOfflineFiles::deleteNamed(
                            directory, {QStringLiteral("link.pdf"), QStringLiteral("../outside.pdf"),
                                        QStringLiteral("out.pdf"), QStringLiteral("a.pdf"), QStringLiteral("a.pdf")}))
                    .isOk());
    // a.pdf is listed twice in the deletion above, and the call still succeeds: a name that is
    // already gone is not an error.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("files/a.pdf"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("files/link.pdf"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("outside.pdf"))));
    const auto listed = runTask(TeacherOfflineFiles::regularFiles(directory));
    ASSERT_TRUE(listed.isOk());
    // The list gives full paths and skips links. It does include the empty file, which valid()
    // refuses, so a listed file is not necessarily a valid one.
    EXPECT_EQ(listed.value(), QStringList{directory + QStringLiteral("/empty.pdf")});
}

// Extensions compare without regard to case, and ".pdf" counts as a name without an extension.
TEST(MaterialNamesTest, OpenableExtensionsAndIdentities)
{
    for (const auto &[name, openable] : std::vector<std::pair<QString, bool>>{{QStringLiteral("Report.PDF"), true},
                                                                             {QStringLiteral("a.docx"), true},
                                                                             {QStringLiteral("a.zip"), false},
                                                                             {QStringLiteral("README"), false},
                                                                             {QStringLiteral(".pdf"), false}})
        EXPECT_EQ(TeacherOfflineFiles::canOpen(name), openable) << name.toStdString();
    TeacherCourseFile file;
    file.fileurl = QStringLiteral("https://eos/webservice/pluginfile.php/1/a.pdf");
    file.timemodified = 7;
    file.filesize = 9;
    // The key joins scope, the two numbers, address, time and size with colons. The address
    // contains colons itself, so the key cannot simply be split at them. A changed time or size
    // gives a new key, and an outdated copy is then no longer found.
    EXPECT_EQ(TeacherOfflineFiles::indexKey(3, 812, file, QStringLiteral("submission:17:40:user:5:group:0:attempt:2")),
              QStringLiteral("submission:17:40:user:5:group:0:attempt:2:3:812:https://eos/webservice/pluginfile.php/1/a.pdf:7:9"));
}

// Keys are matched by whole fields, not by text prefix: 12 must not cover 120, nor 17 cover 170.
TEST(MaterialCoverageTest, ARevokedKeyCoversExactlyItsCourseOrSubmissionFiles)
{
    // In a submission key the course number follows this scope, while in a plain key it comes
    // first. A course denial has to find it in both places.
    const QString submission = QStringLiteral("submission:17:40:user:5:group:0:attempt:2:");
    struct Case {
        QString file;
        QString denied;
        bool covered;
    };
    // "submissions:12" does not cover a plain file of course 12, because its number names an
    // assignment. "participants:12:3" covers the course despite its extra field, "courses" covers
    // a plain course file, and "quizzes:12" does not cover one.
    const std::vector<Case> cases{
        {QStringLiteral("12:5:u:0:1"), QStringLiteral("participants:12:3"), true},
        {QStringLiteral("120:5:u:0:1"), QStringLiteral("participants:12:3"), false},
        {submission + QStringLiteral("12:5:u:0:1"), QStringLiteral("contents:12"), true},
        {submission + QStringLiteral("120:5:u:0:1"), QStringLiteral("contents:12"), false},
        {submission + QStringLiteral("12:5:u:0:1"), QStringLiteral("submissions:17"), true},
        {QStringLiteral("submission:170:40:user:5:group:0:attempt:2:12:5:u:0:1"), QStringLiteral("submissions:17"), false},
        {QStringLiteral("12:5:u:0:1"), QStringLiteral("submissions:12"), false},
        {QStringLiteral("12:5:u:0:1"), QStringLiteral("courses"), true},
        {QStringLiteral("12:5:u:0:1"), QStringLiteral("quizzes:12"), false},
        {QStringLiteral("12:5:u:0:1"), QStringLiteral("assignments:12"), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TeacherMaterialStore::fileMatchesDenial(c.file, c.denied), c.covered)
            << c.file.toStdString() << " / " << c.denied.toStdString();
}

// --- Saves -------------------------------------------------------------------------------------

TEST_F(MaterialFilesTest, APdfAPageAndAnAttachmentAreSavedOnceAndOpenOfflineAfterwards)
{
    // `this->` is needed because the new variable hides the method of the same name within its own
    // initialiser.
    Pointer account = this->account();
    ASSERT_TRUE(account);
    const QString scope = QString::fromStdString(kSubmissionScope);
    // Both saves of the syllabus start before either has finished, so the second has to end with
    // the first one's file instead of fetching it again.
    StartedTask<TeacherResult<QString>> first(account->saveMaterial(testing::kTeacherCourse, 77003, syllabus()));
    StartedTask<TeacherResult<QString>> second(account->saveMaterial(testing::kTeacherCourse, 77003, syllabus()));
    const auto pageSaved = runTask(account->saveMaterial(testing::kTeacherCourse, 77001, page()));
    const auto reportSaved = runTask(account->saveMaterial(testing::kTeacherCourse, 77100, report(), scope));
    ASSERT_TRUE(runUntil([&] { return first.isDone() && second.isDone(); }));
    const auto firstSaved = first.result();
    const auto secondSaved = second.result();
    ASSERT_TRUE(firstSaved.isOk()) << describe(firstSaved.error());
    ASSERT_TRUE(pageSaved.isOk()) << describe(pageSaved.error());
    ASSERT_TRUE(reportSaved.isOk()) << describe(reportSaved.error());
    EXPECT_EQ(firstSaved.value(), secondSaved.value());
    // One request each for the syllabus, the page and the report; a fourth would mean that the
    // second syllabus save had downloaded too.
    EXPECT_EQ(fileRequests().size(), 3u);
    // The stored name begins with the course and the number passed to the save, not with the
    // file's own name.
    EXPECT_TRUE(QFileInfo(firstSaved.value()).fileName().startsWith(QStringLiteral("1911_77003_0_")));

    // Offline, the same three come from the disk.
    moodleService.stop();
    // The site is stopped, so these calls succeed only if they read the index and the disk without
    // asking Moodle.
    const auto pdf = runTask(account->localMaterial(testing::kTeacherCourse, 77003, syllabus()));
    const auto html = runTask(account->localMaterial(testing::kTeacherCourse, 77001, page()));
    const auto attachment = runTask(account->localMaterial(testing::kTeacherCourse, 77100, report(), scope));
    ASSERT_TRUE(pdf.isOk() && html.isOk() && attachment.isOk());
    // localMaterial gives an optional path, so these comparisons also fail when no copy is found.
    EXPECT_EQ(pdf.value(), firstSaved.value());
    EXPECT_EQ(html.value(), pageSaved.value());
    EXPECT_EQ(attachment.value(), reportSaved.value());
    // Another scope's key names nothing.
    EXPECT_FALSE(runTask(account->localMaterial(testing::kTeacherCourse, 77100, report())).value().has_value());
}

// Every chapter of a book is an "index.html": saved at one clock reading, each keeps its own copy.
TEST_F(MaterialFilesTest, FilesOfOneNameSavedAtOneMomentKeepTheirOwnCopies)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    // The two chapters differ only in the directory part of the address; course, number, file
    // name, size and time are equal.
    const std::string second = "/95702/mod_book/chapter/2/index.html";
    moodle->addFile(kChapter, "<p>Первая глава</p>", "text/html");
    moodle->addFile(second, "<p>Вторая глава</p>", "text/html");
    const std::vector<std::pair<TeacherCourseFile, QString>> chapters{
        {fileAt(kChapter, 0, QStringLiteral("index.html")), QStringLiteral("Первая глава")},
        {fileAt(second, 0, QStringLiteral("index.html")), QStringLiteral("Вторая глава")}};
    QStringList paths;
    for (const auto &[chapter, text] : chapters) {
        const auto saved = runTask(account->saveMaterial(testing::kTeacherCourse, 77002, chapter));
        ASSERT_TRUE(saved.isOk()) << describe(saved.error());
        paths << saved.value();
    }
    // The stored name must therefore depend on more than course, number, file name and clock, or
    // the second chapter would overwrite the first.
    EXPECT_NE(paths[0], paths[1]);
    moodleService.stop();
    for (const auto &[chapter, text] : chapters) {
        const auto local = runTask(account->localMaterial(testing::kTeacherCourse, 77002, chapter));
        ASSERT_TRUE(local.isOk() && local.value().has_value());
        QFile file(*local.value());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Different paths alone would not show that each record leads to its own chapter, so the
        // text is compared as well.
        EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(text)) << text.toStdString();
    }
}

// Runs through the ways a save can fail and looks at the disk and the index once at the end, so
// leftovers of any step would show there.
TEST_F(MaterialFilesTest, FailedSavesLeaveNoFileAndTheIndexUnchanged)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    const auto root = runTask(account->materials().root());
    ASSERT_TRUE(root.isOk());

    // A Moodle reconnection while the body is held discards the download.
    auto hold = moodle->holdFile(kReport);
    StartedTask<TeacherResult<QString>> held(account->saveMaterial(testing::kTeacherCourse, 77100, report()));
    // A save queued behind it meets a cleared cache and downloads nothing.
    StartedTask<TeacherResult<QString>> queued(account->saveMaterial(testing::kTeacherCourse, 77003, syllabus()));
    // The first save must be inside its download before the clearing and the reconnection begin,
    // so that both meet it halfway.
    ASSERT_TRUE(runUntil([&] { return hold->arrived() > 0; }));
    // The clearing is a job of the file queue: it runs after both saves.
    StartedTask<TeacherResult<std::monostate>> clearing(account->clearSavedCache());
    ASSERT_TRUE(runTask(account->connectMoodleToken(QString::fromStdString(moodle->tokenFor("teacher.petrov")))).isOk());
    // The held save still occupies the file queue, so the clearing cannot have run yet.
    EXPECT_FALSE(clearing.isDone());
    hold->release();
    ASSERT_TRUE(runUntil([&] { return held.isDone() && queued.isDone(); }));
    ASSERT_TRUE(clearing.result().isOk());
    const auto heldSave = held.result();
    const auto queuedSave = queued.result();
    ASSERT_TRUE(heldSave.isError());
    // Reconnection and clearing both happened during this save, and the changed session is the
    // failure that must be reported.
    EXPECT_TRUE(isApiFailure(heldSave.error(), ApiFailureKind::unauthorized, kSessionChanged)) << describe(heldSave.error());
    ASSERT_TRUE(queuedSave.isError());
    // The queued save fails although the clearing job itself stands behind it: asking for the
    // clearing is already enough to stop saves that were queued before.
    EXPECT_EQ(queuedSave.error().message(), kCleared);
    // The only request is the held report's, so the queued syllabus was never asked for.
    EXPECT_EQ(fileRequests().size(), 1u);

    // An address the app refuses itself (another port than the site's) is no denial: the
    // course's saved copies stay.
    TeacherCourseFile elsewhere = report();
    QUrl otherPort(site());
    otherPort.setPort(8443);
    elsewhere.fileurl = otherPort.toString() + QStringLiteral("/webservice/pluginfile.php/1/a.pdf");
    const auto notSent = runTask(account->saveMaterial(testing::kTeacherCourse, 77100, elsewhere));
    ASSERT_TRUE(notSent.isError());
    // The kind is the same as for a 403 from the site, so the kind alone must not decide whether a
    // revocation is recorded.
    EXPECT_EQ(notSent.error().apiFailure().kind(), ApiFailureKind::forbidden);
    EXPECT_TRUE(account->vault()->revocations().isEmpty());

    // A refusal of a student's file denies that assignment's submissions.
    moodle->planFileReply(kReport, {403, "application/json", R"({"error":"nopermissions"})"});
    // The scope passed here turns the refusal into a denial of assignment 7711.
    const auto refused =
        runTask(account->saveMaterial(testing::kTeacherCourse, 77100, report(), QString::fromStdString(kSubmissionScope)));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().apiFailure().kind(), ApiFailureKind::forbidden);
    EXPECT_TRUE(account->vault()->revocations().contains(QStringLiteral("submissions:7711")));

    // An empty body fails before the ".part" file is kept.
    TeacherCourseFile any = syllabus();
    // With the declared 3009 the empty body would fail as an incomplete file. A size of 0 removes
    // that check, so the emptiness itself has to be refused.
    any.filesize = 0;
    moodle->planFileReply(kSyllabus, {200, "application/pdf", ""});
    EXPECT_TRUE(runTask(account->saveMaterial(testing::kTeacherCourse, 77003, any)).isError());

    EXPECT_TRUE(runTask(TeacherOfflineFiles::regularFiles(root.value())).value().isEmpty());
    // The entry may be absent or an empty object; both mean that nothing is indexed.
    EXPECT_TRUE(account->vault()->entry("files").is_null() || account->vault()->entry("files").empty());
}

// Sets a removal against a later write to the same key. The removal may drop an entry only while
// it still names the file that was deleted, or newer.pdf would lose its entry.
TEST_F(MaterialFilesTest, ARevokedCoursesFilesAreRemovedWhileTheirEntriesStillNameThem)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    const auto course = runTask(account->saveMaterial(testing::kTeacherCourse, 77003, syllabus()));
    const auto attachment =
        runTask(account->saveMaterial(testing::kTeacherCourse, 77100, report(), QString::fromStdString(kSubmissionScope)));
    ASSERT_TRUE(course.isOk() && attachment.isOk());
    const QString root = runTask(account->materials().root()).value();
    std::string courseKey;
    // Kept in a variable because items() refers to the object it walks over and must not outlive
    // it.
    const Json index = account->vault()->entry("files");
    for (const auto &[key, name] : index.items()) {
        // The index maps keys to file names, so the syllabus's key is found by the name of its
        // saved file.
        if (name == QFileInfo(course.value()).fileName().toStdString())
            courseKey = key;
    }
    ASSERT_FALSE(courseKey.empty());
    QFile newer(root + QStringLiteral("/newer.pdf"));
    // The file has to exist in the materials directory, or its survival at the end would prove
    // nothing.
    ASSERT_TRUE(newer.open(QIODevice::WriteOnly) && newer.write("%PDF-1.4\n") > 0);
    newer.close();

    // The removal takes its copy of the index; before it drops the entries, another write
    // gives the syllabus's key a newer file. That entry and its file stay.
    holding->hold(TeacherVault::accountKey(testing::kTeacherLogin));
    StartedTask<void> denial(
        account->recordDenial(QStringLiteral("contents:1911"), ApiFailure(ApiFailureKind::forbidden, QStringLiteral("x"))));
    ASSERT_TRUE(runUntil([&] { return holding->waiting() == 1; })); // the revocation's own write
    // Starts while the revocation's write is still held, so it lands between the removal's copy of
    // the index and the dropping of the entries.
    StartedTask<TeacherDone> renaming(account->vault()->update([courseKey](Json &doc) { doc["files"][courseKey] = "newer.pdf"; }));
    holding->releaseOldest();
    // Two things must hold at once: the next write is waiting, and the old syllabus is gone from
    // the disk. The removal has then acted on its copy while the index can still change.
    ASSERT_TRUE(runUntil([&] { return holding->waiting() == 1 && !QFileInfo::exists(course.value()); }));
    holding->releaseAll();
    denial.result();
    ASSERT_TRUE(renaming.result().isOk());
    // The attachment was saved under a submission scope, yet the denial of the course's contents
    // covers it too.
    EXPECT_FALSE(QFileInfo::exists(attachment.value()));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/newer.pdf")));
    // The attachment's entry is gone and the syllabus's key keeps the name written in between.
    EXPECT_EQ(account->vault()->entry("files"), (Json{{courseKey, "newer.pdf"}}));
    // The key still has an entry, but a revoked course answers with a failure and not with the
    // file or an empty result.
    const auto denied = runTask(account->localMaterial(testing::kTeacherCourse, 77003, syllabus()));
    ASSERT_TRUE(denied.isError());
    EXPECT_EQ(denied.error().apiFailure().kind(), ApiFailureKind::forbidden);
}

// Files are indexed here by writing to the vault directly, which gives exact sizes and ages
// without any download.
TEST_F(MaterialFilesTest, TheTrimDeletesOrphansAndTheOldestAboveFiveHundredMebibytes)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    const QString root = runTask(account->materials().root()).value();
    const auto sparse = [&root](const QString &name, qint64 size, int age) {
        QFile file(root + u'/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the length without writing the bytes, so on file systems with sparse files the
        // hundreds of MiB take almost no space.
        EXPECT_TRUE(file.resize(size));
        // The time is set after the resize, which would otherwise refresh it. `age` is in seconds,
        // so a larger value means an older file.
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age), QFileDevice::FileModificationTime));
    };
    const qint64 mib = 1048576;
    // 300 + 200 MiB is exactly the limit, and old.pdf is 100 seconds older than new.pdf.
    sparse(QStringLiteral("old.pdf"), 300 * mib, 200);
    sparse(QStringLiteral("new.pdf"), 200 * mib, 100);
    // Left out of the index below, which makes it an orphan. Its 10 bytes must not push the total
    // over the limit and cost old.pdf its place.
    sparse(QStringLiteral("orphan.pdf.part"), 10, 50);
    ASSERT_TRUE(runTask(account->vault()->update([](Json &doc) {
                    doc["files"] = Json{{"a", "old.pdf"}, {"b", "new.pdf"}};
                })).isOk());
    // Exactly 500 MiB indexed: only the orphan goes.
    ASSERT_TRUE(runTask(account->materials().trim()).isOk());
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/orphan.pdf.part")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/old.pdf")));
    // One byte more: the oldest goes with its entry.
    sparse(QStringLiteral("new.pdf"), 200 * mib + 1, 100);
    // The total is now 500 MiB and one byte. Deleting old.pdf leaves 200 MiB and one byte, so the
    // trim stops there and new.pdf stays.
    ASSERT_TRUE(runTask(account->materials().trim()).isOk());
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/old.pdf")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/new.pdf")));
    EXPECT_EQ(account->vault()->entry("files"), (Json{{"b", "new.pdf"}}));
}

} // namespace
} // namespace kelmor::teacher::test
