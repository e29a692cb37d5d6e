/*
 * Starts two fake services on loopback, points the endpoints at them and gives a test a university
 * client and, on demand, a Moodle client built from the same fields. SetUp fills those fields in
 * dependency order, because wiring() copies whatever they hold at that moment. Tests then sign in,
 * make calls through client() and look at what the fake site received or the store kept. TearDown
 * drops the client before the services and directory roots it works with.
 */
#include "moodle_fixture.h"

#include "core/network/http_client.h"
#include "core/storage/app_storage_paths.h"

namespace kelmor::testing {

void MoodleFixture::SetUp()
{
    setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                           dir.filePath(QStringLiteral("tmp"))});
    ardenta = sandbox::ArdentaFake::install(ardentaService);
    moodle = sandbox::MoodleFake::install(moodleService);
    // A fatal failure here makes the test framework skip the test body, so no test runs against a
    // service that did not start.
    ASSERT_TRUE(ardentaService.start());
    ASSERT_TRUE(moodleService.start());

    endpoints = ServiceEndpoints::releaseDefaults();
    endpoints.ardenta = QUrl(QString::fromStdString(ardentaService.baseUrl()));
    endpoints.moodle = QUrl(QString::fromStdString(moodleService.baseUrl()));
    preferences = Preferences::open(dir.filePath(QStringLiteral("prefs.json"))).value();
    http = std::make_shared<HttpClient>(scheduler);
    university = makeUniversityClient(wiring());
    scope->activate(kStudent);
    store = std::make_shared<MoodleMetadataStore>(scope, scheduler);
}

void MoodleFixture::TearDown()
{
    // Detached tasks are awaited while both services still run; stopping the services first would
    // leave such tasks without a peer.
    m_client.reset();
    awaitDetachedTasks();
    drainEvents();
    moodleService.stop();
    ardentaService.stop();
    setAppDirectoryRoots(std::nullopt);
}

void MoodleFixture::signIn(bool remember)
{
    auto result = runTask(university->loginAndLoadProfile(kLogin, kPassword, remember));
    ASSERT_TRUE(result.isOk()) << result.error().toString().toStdString();
}

StudentClientWiring MoodleFixture::wiring() const
{
    return StudentClientWiring{http, secureStore, scheduler, endpoints};
}

std::shared_ptr<ElearningApiClient> MoodleFixture::makeClient(bool withStore)
{
    return makeMoodleClient(wiring(), preferences, university, scope, withStore ? store : nullptr);
}

ElearningApiClient &MoodleFixture::client()
{
    if (!m_client)
        m_client = makeClient();
    return *m_client;
}

MoodleResult<Json> MoodleFixture::call(const QString &function, MoodleParams params, MoodleCallOptions options)
{
    return runTask(client().transport()(function, std::move(params), options));
}

std::vector<std::pair<std::string, std::string>> MoodleFixture::sent(const std::string &function) const
{
    std::vector<std::pair<std::string, std::string>> fields;
    for (const sandbox::MoodleFake::Call &call : moodle->calls()) {
        if (call.function != function)
            continue;
        // Starting over at each match leaves only the last call's fields; a function never called
        // gives an empty list.
        fields.clear();
        for (const auto &field : call.fields.list) {
            if (field.first != "wstoken" && field.first != "wsfunction" && field.first != "moodlewsrestformat")
                fields.push_back(field);
        }
    }
    return fields;
}

QString MoodleFixture::metadataDirectory(qint64 owner) const
{
    // The "data" part must match the data root given to setAppDirectoryRoots in SetUp.
    return dir.filePath(QStringLiteral("data/moodle_metadata_v1/")) + QString::number(owner);
}

QString MoodleFixture::metadataPath(const QString &key, qint64 owner) const
{
    return metadataDirectory(owner) + u'/' + key + QStringLiteral(".json");
}

std::optional<Json> MoodleFixture::storedData(const QString &key)
{
    auto read = runTask(store->read(key));
    // A failed read and an absent value both come back as nullopt.
    if (read.isError() || !read.value())
        return std::nullopt;
    return read.value()->data;
}

} // namespace kelmor::testing
