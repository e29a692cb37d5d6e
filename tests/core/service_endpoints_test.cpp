/*
 * Tests how the base addresses of the services are settled: built-in defaults, a JSON file that
 * replaces some of them, and load(), which takes the file named by the KELMOR_ENDPOINTS
 * environment variable in developer builds. fromJsonFile reports a bad file as an error with an
 * exact text, while load() turns the same problem into the defaults. Files are written to a
 * temporary directory, and the variable is set through a scoped guard so that one case does not
 * leak into the next.
 */
#include "core/config/service_endpoints.h"

#include "support/temp_app_dir.h"

#include "support/printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelmor {
namespace {

// Sets an environment variable for one scope and restores the previous state.
class ScopedEnv {
public:
    // The members are initialised before the body runs, so the old state is captured before
    // qputenv overwrites it.
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so m_had
        // decides whether to restore or to unset.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept; the name must outlive the guard, as a string literal does.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(ServiceEndpointsTest, ReleaseDefaultsAreHttpsOnTheBuildHosts)
{
    const ServiceEndpoints defaults = ServiceEndpoints::releaseDefaults();
    const std::vector<std::pair<QUrl, const char *>> cases = {
        {defaults.ardenta, KELMOR_ARDENTA_HOST}, {defaults.dmr, KELMOR_DMR_HOST},
        {defaults.dmrIdentity, KELMOR_DMR_IDENTITY_HOST}, {defaults.dmrWeb, KELMOR_DMR_WEB_HOST},
        {defaults.moodle, KELMOR_MOODLE_HOST},   {defaults.weather, KELMOR_WEATHER_HOST},
        {defaults.docs, KELMOR_DOCS_HOST},       {defaults.oauth, KELMOR_OAUTH_HOST},
    };
    for (const auto &[url, host] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(url.toString(), QStringLiteral("https://") + QString::fromUtf8(host));
        // The argument is the fallback for an address without a port, so this accepts no explicit
        // port other than 443.
        EXPECT_EQ(url.port(443), 443);
    }
    // The further cloud hosts are settings of their one file alone.
    for (const QUrl &url : {defaults.drive, defaults.docsWeb, defaults.oauthToken}) {
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_FALSE(url.host().isEmpty());
        EXPECT_EQ(url.port(443), 443);
    }
}

TEST(ServiceEndpointsTest, JsonFileOverridesTheNamedServicesOnly)
{
    kelmor::testing::TempAppDir dir;
    // Three services are named. The mixed-case scheme and host of moodle must come out in lower
    // case, and its trailing slash must be dropped.
    ASSERT_TRUE(dir.writeFile(QStringLiteral("endpoints.json"), R"({
        "ardenta": "http://127.0.0.1:8081",
        "moodle": "HTTP://LocalHost:8083/",
        "oauth": "https://oauth.example.test"
    })"));

    const auto loaded = ServiceEndpoints::fromJsonFile(dir.filePath(QStringLiteral("endpoints.json")));

    ASSERT_TRUE(loaded.isOk()) << loaded.error().toStdString();
    // Starting from the defaults makes the comparison cover the services the file does not name as
    // well.
    ServiceEndpoints expected = ServiceEndpoints::releaseDefaults();
    expected.ardenta = QUrl(QStringLiteral("http://127.0.0.1:8081"));
    expected.moodle = QUrl(QStringLiteral("http://localhost:8083"));
    expected.oauth = QUrl(QStringLiteral("https://oauth.example.test"));
    EXPECT_EQ(loaded.value(), expected);
}

TEST(ServiceEndpointsTest, MalformedFilesAreRejectedWithAClearError)
{
    struct Case {
        const char *name;
        QByteArray content;
        QString error; // after "Endpoints file <path>: "
    };
    // One bad entry rejects the whole file: in the unknown key case ardenta is valid, yet the
    // misspelled ardneta makes the load fail. A null is refused like a number, not taken as a wish
    // for the default. The truncated case lacks its closing brace.
    const std::vector<Case> cases = {
        {"empty", "", QStringLiteral("not valid JSON")},
        {"truncated", R"({"ardenta": "https://a.test")", QStringLiteral("not valid JSON")},
        {"array", R"(["https://a.test"])", QStringLiteral("expected a JSON object of service base addresses")},
        {"unknown key", R"({"ardenta": "https://a.test", "ardneta": "https://b.test"})",
         QStringLiteral("unknown service \"ardneta\" (known: ardenta, dmr, dmrIdentity, dmrWeb, moodle, weather, docs, drive, docsWeb, oauth, oauthToken)")},
        {"number", R"({"dmr": 8080})", QStringLiteral("\"dmr\" must be an address text")},
        {"null", R"({"dmr": null})", QStringLiteral("\"dmr\" must be an address text")},
        {"relative", R"({"dmr": "/lk"})", QStringLiteral("\"dmr\" (/lk) is not an absolute address")},
        {"no host", R"({"dmr": "https://"})", QStringLiteral("\"dmr\" (https://) is not an absolute address")},
        {"other scheme", R"({"moodle": "ftp://files.test"})",
         QStringLiteral("\"moodle\" (ftp://files.test) must use http or https")},
        {"user info", R"({"moodle": "https://user:pw@eos.test"})",
         QStringLiteral("\"moodle\" (https://user:pw@eos.test) must not carry user information")},
        {"path", R"({"weather": "https://w.test/api"})",
         QStringLiteral("\"weather\" (https://w.test/api) must be a base address without path, query or fragment")},
        {"query", R"({"weather": "https://w.test?x=1"})",
         QStringLiteral("\"weather\" (https://w.test?x=1) must be a base address without path, query or fragment")},
    };
    kelmor::testing::TempAppDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".json"));
        ASSERT_TRUE(dir.writeFile(QString::fromLatin1(c.name) + QStringLiteral(".json"), c.content));
        const auto loaded = ServiceEndpoints::fromJsonFile(path);
        ASSERT_TRUE(loaded.isError());
        EXPECT_EQ(loaded.error(), QStringLiteral("Endpoints file ") + path + QStringLiteral(": ") + c.error);
    }

    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    const auto loaded = ServiceEndpoints::fromJsonFile(missing);
    ASSERT_TRUE(loaded.isError());
    EXPECT_TRUE(loaded.error().startsWith(QStringLiteral("Endpoints file ") + missing + QStringLiteral(": cannot be read: ")))
        << loaded.error().toStdString();
}

TEST(ServiceEndpointsTest, LoadHonoursTheEndpointsFileOnlyInDeveloperBuilds)
{
    kelmor::testing::TempAppDir dir;
    ASSERT_TRUE(dir.writeFile(QStringLiteral("good.json"), R"({"ardenta": "http://127.0.0.1:8081"})"));
    ASSERT_TRUE(dir.writeFile(QStringLiteral("bad.json"), R"({"ardenta": 1})"));
    ServiceEndpoints sandbox = ServiceEndpoints::releaseDefaults();
    sandbox.ardenta = QUrl(QStringLiteral("http://127.0.0.1:8081"));
#ifdef KELMOR_DEV_BUILD
    // A developer build takes ardenta from the file; otherwise the same variable and file have no
    // effect and the defaults stand.
    const ServiceEndpoints withGoodFile = sandbox;
#else
    const ServiceEndpoints withGoodFile = ServiceEndpoints::releaseDefaults();
#endif
    struct Case {
        const char *name;
        // nullopt stands for an unset variable, an empty string for one set to an empty value;
        // both must give the defaults.
        std::optional<QString> file;
        ServiceEndpoints expected;
    };
    const std::vector<Case> cases = {
        {"no variable", std::nullopt, ServiceEndpoints::releaseDefaults()},
        {"empty variable", QString(), ServiceEndpoints::releaseDefaults()},
        {"good file", dir.filePath(QStringLiteral("good.json")), withGoodFile},
        {"bad file falls back", dir.filePath(QStringLiteral("bad.json")), ServiceEndpoints::releaseDefaults()},
        {"missing file falls back", dir.filePath(QStringLiteral("none.json")), ServiceEndpoints::releaseDefaults()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made even for the unset case, because the guard remembers the outside value that the
        // unset below removes and puts it back at the end of the iteration.
        ScopedEnv env("KELMOR_ENDPOINTS", c.file ? c.file->toLocal8Bit() : QByteArray());
        if (!c.file)
            qunsetenv("KELMOR_ENDPOINTS");
        EXPECT_EQ(ServiceEndpoints::load(), c.expected);
    }
}

TEST(ServiceEndpointsTest, ProviderLoadsOnceForTheContainer)
{
    state::ProviderContainer container;
    const auto first = container.read(serviceEndpointsProvider);
    // read hands out pointers, so equality here means the same object; the contents are compared
    // one line below.
    EXPECT_EQ(container.read(serviceEndpointsProvider), first);
    EXPECT_EQ(*first, ServiceEndpoints::load());
}

} // namespace
} // namespace kelmor
