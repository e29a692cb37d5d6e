// Protected Moodle files: token-bearing addresses, the image cache key and its QML image
// provider, and the per-owner download cache, against the fake Moodle site.

#include "moodle_fixture.h"

#include "core/auth/owner_data_eraser.h"
#include "core/async/stale_session_exception.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/trusted_uri_policy.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/object_store.h"
#include "features/offline_courses/moodle_file_cache.h"
#include "features/elearning/client/moodle_image_provider.h"
#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "support/printers.h"
#include "support/qml_harness.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::drainEvents;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::StartedTask;

namespace {

const std::string kLecturePath = "/90212/mod_resource/content/1/lecture1.pdf";
// Must equal what the fake site serves for kLecturePath: the tests use it as the expected size and
// check the finished file against it.
constexpr qint64 kLectureBytes = 482133;

// Follows protected files from address to disk. download() adds the token to the address for the
// transfer but gives the cache the address without it. The other helpers look at the owner's cache
// directory and at the requests the site recorded, so a test can tell a reused copy from a fetched
// one.
class MoodleFilesTest : public kelmor::testing::MoodleFixture {
protected:
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
        ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    }

    QString site() const { return QString::fromStdString(moodleService.baseUrl()); }
    // The lecture of the demo course as the course contents list it.
    QString lectureUrl() const
    {
        // Already a web-service address, but without a token; download() has it added when the
        // transfer is set up.
        return site() + QStringLiteral("/webservice/pluginfile.php") + QString::fromStdString(kLecturePath)
               + QStringLiteral("?forcedownload=1");
    }
    QString cacheDirectory(qint64 owner = kStudent) const
    {
        return dir.filePath(QStringLiteral("tmp/moodle_downloads_v1/")) + QString::number(owner);
    }
    // Asks moodleDownloadIdentity for the name instead of repeating its rule, so these tests only
    // say where a file lands. What the name is made of is pinned down in
    // TheCacheEntryIgnoresTheTokenButNotTheNamespace.
    QString entryDirectory(const QString &fileNamespace, const QString &url) const
    {
        return cacheDirectory() + u'/' + moodleDownloadIdentity(fileNamespace, url);
    }
    // Every ".pending-" directory left anywhere in the owner's cache.
    QStringList pendingDirectories() const
    {
        QStringList found;
        // The Hidden flag is needed because the names begin with a dot, and Subdirectories finds
        // those made inside an entry. A cache directory that does not exist yet simply gives an
        // empty list.
        QDirIterator it(cacheDirectory(), {QStringLiteral(".pending-*")}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }
    std::size_t fileRequests() const
    {
        std::size_t count = 0;
        for (const auto &request : moodleService.requests())
            count += request.path.rfind("/webservice/pluginfile.php", 0) == 0 ? 1 : 0;
        return count;
    }

    // Starts a download under the session current at the call, since requireSnapshot() runs here.
    // The expected size decides what counts as complete: a number, nothing when it is unknown, or
    // 0 for any file that is not empty.
    QCoro::Task<MoodleResult<QString>> download(QString fileNamespace, std::optional<qint64> expected,
                                                QString url = {}, QString name = QStringLiteral("lecture1.pdf"))
    {
        // The lecture cannot be a default argument, because a default argument may not call a
        // non-static member function. An empty address stands for it instead.
        if (url.isEmpty())
            url = lectureUrl();
        // The address goes in twice: with the token for the transfer, and bare for the cache
        // entry, which must not change when the token does.
        return cachedMoodleDownload(moodleHttpDownload(http, client().getAuthenticatedFileUrl(url)), name, url,
                                    fileNamespace, scope, scope->requireSnapshot(), expected);
    }
};

} // namespace

// Needs no fake site, since rewriting an address sends nothing. A fixed https endpoint lets the
// expected addresses be written out in full, including the cases of a different scheme, host or
// port.
TEST(MoodleFileAddressTest, OnlyFilesOfTheSiteGainTheToken)
{
    kelmor::testing::TempAppDir dir;
    ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
    endpoints.moodle = QUrl(QStringLiteral("https://eos.kelmor-univ.ru"));
    // Each client gets a secure store of its own, so the one built with no token at the end cannot
    // pick up the token of the first.
    auto makeClient = [&](std::optional<QString> storedToken) {
        auto secure = std::make_shared<InMemorySecureStore>();
        if (storedToken)
            secure->setValues({{moodle_keys::wsToken, *storedToken}});
        ElearningApiClient::Dependencies deps;
        deps.preferences = Preferences::open(dir.filePath(QStringLiteral("prefs.json"))).value();
        ArdentaApiClient::Dependencies university;
        university.secureStore = secure;
        university.trustPolicy = std::make_shared<TrustedUriPolicy>(endpoints);
        university.endpoints = endpoints;
        deps.universityClient = std::make_shared<ArdentaApiClient>(university);
        deps.secureStore = secure;
        deps.trustPolicy = std::make_shared<TrustedUriPolicy>(endpoints);
        deps.endpoints = endpoints;
        auto client = std::make_shared<ElearningApiClient>(deps);
        // The token is read from the store asynchronously. Without this wait wsToken() could still
        // be empty, and the addresses would come back unchanged.
        runTask(client->waitForStoredToken());
        return client;
    };
    const auto client = makeClient(QStringLiteral("t0ken"));
    ASSERT_EQ(client->wsToken(), QStringLiteral("t0ken"));

    struct Case {
        const char *name;
        QString url;
        QString expected; // empty: unchanged
    };
    const QString lecture = QStringLiteral("/90212/mod_resource/content/1/lecture1.pdf");
    // The rewritten rows show three separate steps: a resource moves under /webservice, a user
    // picture does not, and a token already present is replaced where it stands instead of being
    // appended. The host is lowered and a written port kept. The remaining rows must come back
    // exactly as given, because the token may go only to the site's own scheme, host and port.
    const std::vector<Case> cases = {
        {"a resource is fetched through the web service",
         QStringLiteral("https://eos.kelmor-univ.ru/pluginfile.php") + lecture + QStringLiteral("?forcedownload=1"),
         QStringLiteral("https://eos.kelmor-univ.ru/webservice/pluginfile.php") + lecture
             + QStringLiteral("?forcedownload=1&token=t0ken")},
        {"a web-service address only gains the token",
         QStringLiteral("https://eos.kelmor-univ.ru/webservice/pluginfile.php") + lecture,
         QStringLiteral("https://eos.kelmor-univ.ru/webservice/pluginfile.php") + lecture + QStringLiteral("?token=t0ken")},
        {"a user picture keeps its path", QStringLiteral("https://eos.kelmor-univ.ru/pluginfile.php/84512/user/icon/boost/f1?rev=3"),
         QStringLiteral("https://eos.kelmor-univ.ru/pluginfile.php/84512/user/icon/boost/f1?rev=3&token=t0ken")},
        {"an old token is replaced in its place",
         QStringLiteral("https://eos.kelmor-univ.ru/webservice/pluginfile.php/1/a.pdf?token=old&forcedownload=1"),
         QStringLiteral("https://eos.kelmor-univ.ru/webservice/pluginfile.php/1/a.pdf?token=t0ken&forcedownload=1")},
        {"the site's host in capitals and its own port",
         QStringLiteral("https://EOS.kelmor-univ.ru:443/webservice/pluginfile.php/1/a.pdf"),
         QStringLiteral("https://eos.kelmor-univ.ru:443/webservice/pluginfile.php/1/a.pdf?token=t0ken")},
        {"another host", QStringLiteral("https://eos.kelmor-univ.ru.evil.example/pluginfile.php/1/a.pdf"), QString()},
        {"plain http", QStringLiteral("http://eos.kelmor-univ.ru/pluginfile.php/1/a.pdf"), QString()},
        {"another port", QStringLiteral("https://eos.kelmor-univ.ru:8443/pluginfile.php/1/a.pdf"), QString()},
        {"user information", QStringLiteral("https://me@eos.kelmor-univ.ru/pluginfile.php/1/a.pdf"), QString()},
        {"a relative address", QStringLiteral("/pluginfile.php/1/a.pdf"), QString()},
        {"no address", QString(), QString()},
        {"not an address", QStringLiteral("https://eos.kelmor-univ.ru:port/a"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expectation compares the result with the input, which also proves that no token
        // was attached.
        EXPECT_EQ(client->getAuthenticatedFileUrl(c.url), c.expected.isEmpty() ? c.url : c.expected);
    }

    const QString resource = QStringLiteral("https://eos.kelmor-univ.ru/pluginfile.php/1/a.pdf");
    // Without a token even the move under /webservice is left out, so the address stays as it was,
    // character for character.
    EXPECT_EQ(makeClient(std::nullopt)->getAuthenticatedFileUrl(resource), resource) << "no token, nothing to add";
}

TEST(MoodleFileAddressTest, ThePictureKeyIsTheAddressWithoutItsToken)
{
    const QString picture = QStringLiteral("https://eos.kelmor-univ.ru/pluginfile.php/84512/user/icon/boost/f1");
    struct Case {
        QString url;
        QString key;
    };
    // Each token parameter goes, even when there are two, and so does the fragment, while the
    // other parameters stay. The host is lowered but the path keeps its case, so "F1" and "f1"
    // remain different pictures. An address that cannot be parsed is its own key, unchanged.
    const std::vector<Case> cases = {
        {picture + QStringLiteral("?token=abc"), picture},
        {picture + QStringLiteral("?token=abc#top"), picture},
        {picture + QStringLiteral("?rev=3&token=abc"), picture + QStringLiteral("?rev=3")},
        {picture + QStringLiteral("?token=abc&rev=3&token=def"), picture + QStringLiteral("?rev=3")},
        {picture + QStringLiteral("?rev=3"), picture + QStringLiteral("?rev=3")},
        {picture, picture},
        {QStringLiteral("https://eos.kelmor-univ.ru:port/?token=abc"), QStringLiteral("https://eos.kelmor-univ.ru:port/?token=abc")},
        {QString(), QString()},
        // The host in any case: one key, whatever else the query holds.
        {QStringLiteral("HTTPS://EOS.Kelmor-Univ.RU/pluginfile.php/84512/user/icon/boost/f1?token=abc"), picture},
        {QStringLiteral("https://EOS.kelmor-univ.ru/pluginfile.php/84512/user/icon/boost/f1?rev=3&token=abc"),
         picture + QStringLiteral("?rev=3")},
        {QStringLiteral("https://EOS.kelmor-univ.ru/pluginfile.php/84512/user/icon/boost/f1"), picture},
        {QStringLiteral("https://EOS.kelmor-univ.ru:443/pluginfile.php/84512/user/icon/boost/F1?token=abc"),
         QStringLiteral("https://eos.kelmor-univ.ru:443/pluginfile.php/84512/user/icon/boost/F1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(moodleImageCacheKey(c.url), c.key);
    }
    // Two tokens must lead to one image source, or a new token would make the same picture load
    // again; the revision, in contrast, must separate them.
    EXPECT_EQ(moodleCachedImage(picture + QStringLiteral("?rev=3&token=a")), moodleCachedImage(picture + QStringLiteral("?rev=3&token=b")));
    EXPECT_FALSE(moodleCachedImage(picture + QStringLiteral("?token=secret")).toString().contains(QStringLiteral("secret")));
    EXPECT_NE(moodleCachedImage(picture + QStringLiteral("?rev=3")), moodleCachedImage(picture + QStringLiteral("?rev=4")));
}

TEST(MoodleFileAddressTest, TheCacheEntryIgnoresTheTokenButNotTheNamespace)
{
    const QString file = QStringLiteral("https://eos.kelmor-univ.ru/webservice/pluginfile.php/84512/user/private/Отчёт.pdf");
    const QString identity = moodleDownloadIdentity(QStringLiteral("private"), file + QStringLiteral("?itemid=0&token=x"));
    // The entry of a file is the digest of its compact identity text.
    const QByteArray text = QStringLiteral(R"(["private","https","eos.kelmor-univ.ru",443,)"
                                           R"("/webservice/pluginfile.php/84512/user/private/%D0%9E%D1%82%D1%87%D1%91%D1%82.pdf",)"
                                           R"(["itemid",["0"]]])")
                                .toUtf8();
    // The hashed text lists namespace, scheme, host, port, encoded path and the parameters that
    // count. The port is 443 although the address names none, and the token is absent. A single
    // added space would give a different digest and with it a different directory for files
    // already stored.
    EXPECT_EQ(identity, QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));

    struct Case {
        const char *name;
        QString fileNamespace;
        QString url;
        bool same;
    };
    // Each row changes one thing against the first address. Spelling out port 443 changes nothing,
    // as it is already part of the text, while 8443 does. A parameter is kept with its list of
    // values, so itemid=0 together with itemid=1 differs from itemid=0 alone.
    const std::vector<Case> cases = {
        {"without a token", QStringLiteral("private"), file + QStringLiteral("?itemid=0"), true},
        {"with another token", QStringLiteral("private"), file + QStringLiteral("?token=y&itemid=0"), true},
        {"with a parameter that does not count", QStringLiteral("private"), file + QStringLiteral("?itemid=0&forcedownload=1"), true},
        {"with the default port written out", QStringLiteral("private"),
         QStringLiteral("https://eos.kelmor-univ.ru:443/webservice/pluginfile.php/84512/user/private/Отчёт.pdf?itemid=0"), true},
        {"under another namespace", QStringLiteral("assignment/6601"), file + QStringLiteral("?itemid=0"), false},
        {"with another item", QStringLiteral("private"), file + QStringLiteral("?itemid=1"), false},
        {"with a second value of an item", QStringLiteral("private"), file + QStringLiteral("?itemid=0&itemid=1"), false},
        {"on another port", QStringLiteral("private"),
         QStringLiteral("https://eos.kelmor-univ.ru:8443/webservice/pluginfile.php/84512/user/private/Отчёт.pdf?itemid=0"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(moodleDownloadIdentity(c.fileNamespace, c.url) == identity, c.same);
    }
}

// Uses the number of file requests to tell reuse from fetching: one after the first download and
// the three repeats, two once the copy is damaged, three for another namespace.
TEST_F(MoodleFilesTest, ACompleteCopyIsReusedAndAnIncompleteOneFetchedAgain)
{
    const QString fileNamespace = QStringLiteral("course/2102/53012/1725526800");
    const auto first = runTask(download(fileNamespace, kLectureBytes));
    ASSERT_TRUE(first.isOk()) << first.error().toString();
    const QString cached = entryDirectory(fileNamespace, lectureUrl()) + QStringLiteral("/lecture1.pdf");
    EXPECT_EQ(first.value(), cached);
    EXPECT_EQ(QFileInfo(cached).size(), kLectureBytes);
    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_TRUE(pendingDirectories().isEmpty());
    const auto sent = moodleService.requests().back();
    // The token is looked for in the target, which includes the query; path holds only the part
    // before it.
    EXPECT_NE(sent.target.find("token=" + moodle->tokenFor(kLogin.toStdString())), std::string::npos);

    // Reused with no request, whether the size is known, unknown or "any non-empty file".
    for (const std::optional<qint64> expected : {std::optional<qint64>(kLectureBytes), std::optional<qint64>(), std::optional<qint64>(0)}) {
        const auto again = runTask(download(fileNamespace, expected));
        ASSERT_TRUE(again.isOk()) << again.error().toString();
        EXPECT_EQ(again.value(), cached);
    }
    EXPECT_EQ(fileRequests(), 1u);

    // A copy of the wrong size is fetched again and replaced.
    QFile file(cached);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Leaves 999 of the 482133 bytes. The name and place stay right, so only the comparison with
    // the expected size can show that the copy is no longer complete.
    ASSERT_TRUE(file.resize(999));
    // Closed before the next download so that it finds the shortened file and no handle is open
    // while it is replaced.
    file.close();
    const auto refreshed = runTask(download(fileNamespace, kLectureBytes));
    ASSERT_TRUE(refreshed.isOk()) << refreshed.error().toString();
    EXPECT_EQ(QFileInfo(cached).size(), kLectureBytes);
    EXPECT_EQ(fileRequests(), 2u);

    // The same file for another screen is an entry of its own; an unsafe name is made safe.
    const auto elsewhere = runTask(download(QStringLiteral("private"), kLectureBytes, lectureUrl(), QStringLiteral("../a:b?.pdf ")));
    ASSERT_TRUE(elsewhere.isOk()) << elsewhere.error().toString();
    // From "../a:b?.pdf " the slash, the colon and the question mark each become an underscore and
    // the last space is dropped. The two dots may stay, because without the slash they are no
    // longer a step to the parent directory.
    EXPECT_EQ(elsewhere.value(), entryDirectory(QStringLiteral("private"), lectureUrl()) + QStringLiteral("/.._a_b_.pdf"));
    EXPECT_EQ(fileRequests(), 3u);
}

TEST_F(MoodleFilesTest, AShortBodyFailsAndLeavesTheOlderCopyAndNoPendingDirectory)
{
    const QString fileNamespace = QStringLiteral("assignment/6601");
    const QString entry = entryDirectory(fileNamespace, lectureUrl());
    ASSERT_TRUE(QDir().mkpath(entry));
    // Plants a copy of 5 bytes under the right name. It does not have the expected size, so it
    // cannot be reused and a download has to start. The path is made relative because the helper
    // writes below the test's directory.
    ASSERT_TRUE(dir.writeFile(QDir(dir.path()).relativeFilePath(entry + QStringLiteral("/lecture1.pdf")), "older"));

    // The body ends at 482132 bytes, one fewer than expected, so the transfer finishes normally
    // and only the size check can refuse it.
    moodle->shortenFile(kLecturePath, kLectureBytes - 1);
    const auto failed = runTask(download(fileNamespace, kLectureBytes));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.error().toString(), QStringLiteral("FileSystemException: Загружена неполная копия файла"));
    EXPECT_EQ(failed.error().message(), QStringLiteral("Загружена неполная копия файла"));
    EXPECT_TRUE(pendingDirectories().isEmpty());
    // The older copy has to outlive the failed attempt: a new body takes its place only after it
    // has proved complete.
    EXPECT_EQ(dir.readFile(QDir(dir.path()).relativeFilePath(entry + QStringLiteral("/lecture1.pdf"))), QByteArray("older"));

    // Failures of the routine itself come back as they are, after the same clean-up.
    const auto missing = runTask(download(fileNamespace, std::nullopt, site() + QStringLiteral("/webservice/pluginfile.php/1/none.pdf")));
    // No size was given here, so the error comes from the transfer itself and not from the
    // comparison of sizes.
    ASSERT_TRUE(missing.isError());
    EXPECT_EQ(missing.error().toString(), QStringLiteral("ApiFailure(notFound): Ресурс не найден."));
    EXPECT_TRUE(pendingDirectories().isEmpty());
}

// Unlike the held uploads, this hold is never released: the logout alone has to end the transfer,
// which comes back as an error result. Only a job begun under a session already over throws.
TEST_F(MoodleFilesTest, ASessionChangeCancelsAHeldTransfer)
{
    const auto hold = moodle->holdFile(kLecturePath);
    StartedTask running(download(QStringLiteral("private"), kLectureBytes));
    ASSERT_TRUE(runUntil([&hold]() { return hold->arrived() == 1; }));
    // The pending directory exists while the body is still on its way. This makes its absence
    // after the cancellation meaningful.
    EXPECT_EQ(pendingDirectories().size(), 1);
    scope->beginLogout();
    const auto cancelled = running.result();
    ASSERT_TRUE(cancelled.isError());
    EXPECT_EQ(cancelled.error().toString(), QStringLiteral("HttpException: Request aborted"));
    EXPECT_TRUE(pendingDirectories().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(entryDirectory(QStringLiteral("private"), lectureUrl()) + QStringLiteral("/lecture1.pdf")));

    // A job whose session is already over does not start.
    const SessionSnapshot old(kelmor::testing::ownerOf(kStudent), SessionScope::ownerKey(kStudent), 1);
    // The snapshot is built by hand to stand for an earlier session. The plain lecture address is
    // enough, since the exception has to come before any request.
    EXPECT_THROW(runTask(cachedMoodleDownload(moodleHttpDownload(http, lectureUrl()), QStringLiteral("lecture1.pdf"),
                                              lectureUrl(), QStringLiteral("private"), scope, old)),
                 StaleSessionException);
}

// The order matters: the download must be under way before the deletion starts. Otherwise the
// deletion would find nothing to wait for, and a later download could bring the directory back.
TEST_F(MoodleFilesTest, DeletingTheOwnersDataWaitsForARunningDownload)
{
    state::ProviderContainer container;
    // The owner deletion removes the assistant export's records from the keychain too.
    container.overrideWithValue<SecureStore>(secureStoreProvider, std::make_shared<InMemorySecureStore>());
    auto database = container.read(appDatabaseProvider);
    database->build();
    auto opened = runTask(database->future());
    ASSERT_TRUE(opened);

    const auto hold = moodle->holdFile(kLecturePath);
    StartedTask running(download(QStringLiteral("private"), kLectureBytes));
    ASSERT_TRUE(runUntil([&hold]() { return hold->arrived() == 1; }));
    StartedTask erasing(container.read(ownerDataEraserProvider)->eraseOwner(kelmor::testing::ownerOf(kStudent)));
    // Gives the deletion a chance to run. Without it, not being done would only mean that it had
    // not yet begun.
    drainEvents();
    EXPECT_FALSE(erasing.isDone());
    EXPECT_TRUE(QFileInfo::exists(cacheDirectory()));

    hold->release();
    const auto downloaded = running.result();
    // The download ends with a result: the deletion waits for it and does not cancel it, as a
    // logout would.
    ASSERT_TRUE(downloaded.isOk()) << downloaded.error().toString();
    const auto erased = erasing.result();
    ASSERT_TRUE(erased.isOk()) << erased.error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(cacheDirectory())) << "the cache went once the download had ended";
    opened.value()->close();
}

TEST_F(MoodleFilesTest, PicturesComeThroughTheProviderWithTheTokenOfTheMoment)
{
    // A picture of 4 by 4 pixels, encoded in memory. The same size is expected from the Image
    // element at the end, which proves that the bytes were decoded and not merely fetched.
    QImage square(4, 4, QImage::Format_RGB32);
    square.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(square.save(&buffer, "PNG"));
    moodle->addFile("/84512/user/icon/boost/f1", png.toStdString(), "image/png");

    state::ProviderContainer container;
    std::shared_ptr<ElearningApiClient> shared = makeClient();
    runTask(shared->waitForStoredToken());
    ASSERT_TRUE(shared->wsToken().has_value());
    // Both overrides come before the image provider is built on this container, so that it finds
    // this client and the test's http client.
    container.overrideWithValue(elearningApiClientProvider, shared);
    container.overrideWithValue(httpClientProvider, http);

    QStringList messages;
    // Qt takes a plain function pointer as handler, so the lambda cannot capture anything. A
    // static pointer is reachable without capture and leads it to the local list.
    static QStringList *captured = nullptr;
    captured = &messages;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (captured)
            captured->append(text);
    });

    kelmor::testing::QmlHarness harness;
    // The engine takes ownership of the provider. The harness is declared after the container and
    // is therefore destroyed first, so the provider is gone before the container it was given.
    harness.engine().addImageProvider(QString::fromLatin1(MoodleImageProvider::providerId), new MoodleImageProvider(container));
    ASSERT_TRUE(dir.writeFile(QStringLiteral("Pictures.qml"), R"(
import QtQuick
Item {
    property url found
    property url missing
    Image { objectName: "found"; source: parent.found }
    Image { objectName: "missing"; source: parent.missing }
}
)"));
    const QString picture = site() + QStringLiteral("/pluginfile.php/84512/user/icon/boost/f1?rev=2");
    const QString token = *shared->wsToken();
    // The sources come from moodleCachedImage, which drops the token that getAuthenticatedFileUrl
    // has just added. A token seen later in the request must therefore have been added while
    // loading.
    QQuickItem *root = harness.load(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Pictures.qml"))).toString(),
                                    {{QStringLiteral("found"), moodleCachedImage(shared->getAuthenticatedFileUrl(picture))},
                                     {QStringLiteral("missing"), moodleCachedImage(shared->getAuthenticatedFileUrl(
                                                                     site() + QStringLiteral("/pluginfile.php/84512/user/icon/boost/f9")))}});
    ASSERT_TRUE(root) << harness.errors();
    QQuickItem *found = harness.find(QStringLiteral("found"));
    QQuickItem *missing = harness.find(QStringLiteral("missing"));
    // The values of Image.Ready and Image.Error in Qt Quick, where 0 is Null and 2 is Loading.
    constexpr int ready = 1;
    constexpr int failed = 3;
    const bool settled = runUntil([&]() { return found->property("status").toInt() == ready && missing->property("status").toInt() == failed; });
    // The handler is put back before the assertion, because a failed ASSERT leaves the function at
    // once. The static pointer would then lead to a list that no longer exists.
    qInstallMessageHandler(previous);
    captured = nullptr;
    ASSERT_TRUE(settled) << messages.join(u'\n').toStdString();
    EXPECT_EQ(found->property("sourceSize").toSize(), QSize(4, 4));

    const auto fetched = moodleService.requests();
    // The missing picture ends in "f9", so this finds only the request for the one that exists.
    const auto picked = std::find_if(fetched.begin(), fetched.end(), [](const auto &r) { return r.path.find("/f1") != std::string::npos; });
    ASSERT_NE(picked, fetched.end());
    EXPECT_EQ(picked->path, "/pluginfile.php/84512/user/icon/boost/f1") << "a user picture keeps its path";
    EXPECT_NE(picked->target.find("token=" + token.toStdString()), std::string::npos);
    EXPECT_NE(picked->target.find("rev=2"), std::string::npos);

    // The token reached no log line (the failed picture is reported by the engine) and no file.
    EXPECT_FALSE(messages.isEmpty()) << "the missing picture is reported";
    EXPECT_TRUE(harness.takeWarnings().join(u'\n').contains(QStringLiteral("404"))) << "the harness saw it as well";
    for (const QString &message : std::as_const(messages))
        EXPECT_FALSE(message.contains(token)) << message;
    // Goes through each file below the test's directory, hidden ones and subfolders included, and
    // searches the raw bytes. A token written to a cache, a preference file or a log there would
    // be found.
    QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(token.toUtf8())) << file.fileName();
    }
}
