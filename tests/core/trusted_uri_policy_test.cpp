#include "core/network/trusted_uri_policy.h"

#include "support/printers.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include <vector>

namespace kelmor {
namespace {

const QString kUntrusted = QStringLiteral("Запрос с авторизацией на недоверенный адрес заблокирован.");
const QString kInvalid = QStringLiteral("Некорректный адрес Ardenta API.");
const QString kRelative = QStringLiteral("Ardenta API принимает только абсолютный путь от корня.");

// Release-like addresses: https on the default port.
ServiceEndpoints releaseLike()
{
    ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
    endpoints.ardenta = QUrl(QStringLiteral("https://api.kelmor.test"));
    endpoints.dmr = QUrl(QStringLiteral("https://lk.kelmor.test"));
    endpoints.moodle = QUrl(QStringLiteral("https://eos.kelmor.test"));
    return endpoints;
}

// Either the address or the failure's message.
QString outcome(const Result<QUrl, ApiFailure> &result)
{
    if (result.isOk())
        return result.value().toString(QUrl::FullyEncoded);
    EXPECT_EQ(result.error().kind(), ApiFailureKind::contract);
    EXPECT_FALSE(result.error().statusCode().has_value());
    return result.error().message();
}

QString outcome(const std::optional<QUrl> &result)
{
    return result ? result->toString(QUrl::FullyEncoded) : QStringLiteral("nothing");
}

TEST(TrustedUriPolicyTest, ResolveArdentaApi)
{
    const TrustedUriPolicy policy(releaseLike());
    const std::vector<std::pair<QString, QString>> cases = {
        // Absolute paths land on the API base, query kept.
        {QStringLiteral("/api/Student/GetProfiles"), QStringLiteral("https://api.kelmor.test/api/Student/GetProfiles")},
        {QStringLiteral("/api/Calendar/GetViews?from=2026-09-01&category=timetable"),
         QStringLiteral("https://api.kelmor.test/api/Calendar/GetViews?from=2026-09-01&category=timetable")},
        {QStringLiteral("/"), QStringLiteral("https://api.kelmor.test/")},
        // Anything else that is not a full address.
        {QStringLiteral("api/Student/GetProfiles"), kRelative},
        {QStringLiteral(""), kRelative},
        {QStringLiteral("?page=1"), kRelative},
        {QStringLiteral("/api/%zz"), kInvalid},
        {QStringLiteral("https://[::1"), kInvalid},
        // Full addresses on the API service pass unchanged.
        {QStringLiteral("https://api.kelmor.test/api/Student/GetProfiles"),
         QStringLiteral("https://api.kelmor.test/api/Student/GetProfiles")},
        {QStringLiteral("https://api.kelmor.test:443/api/x?y=1"), QStringLiteral("https://api.kelmor.test:443/api/x?y=1")},
        {QStringLiteral("HTTPS://API.Kelmor.Test/api/x"), QStringLiteral("https://api.kelmor.test/api/x")},
        // Everything else is refused.
        {QStringLiteral("http://api.kelmor.test/api/Student/GetProfiles"), kUntrusted},
        {QStringLiteral("https://api.kelmor.test:8443/api/Student/GetProfiles"), kUntrusted},
        {QStringLiteral("https://user:secret@api.kelmor.test/api/Student/GetProfiles"), kUntrusted},
        {QStringLiteral("https://user@api.kelmor.test/api/Student/GetProfiles"), kUntrusted},
        {QStringLiteral("https://evil.test/api/Student/GetProfiles"), kUntrusted},
        {QStringLiteral("https://api.kelmor.test.evil.test/api/x"), kUntrusted},
        {QStringLiteral("https://lk.kelmor.test/api/x"), kUntrusted},
        {QStringLiteral("//api.kelmor.test/api/x"), kUntrusted},
        {QStringLiteral("//evil.test/api/x"), kUntrusted},
        {QStringLiteral("ftp://api.kelmor.test/api/x"), kUntrusted},
        {QStringLiteral("https:/api/x"), kUntrusted},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(outcome(policy.resolveArdentaApi(input)), expected);
    }
    // The failures are the shared constants.
    EXPECT_EQ(policy.resolveArdentaApi(QStringLiteral("x")).error(), TrustedUriPolicy::relativeApiPath());
    EXPECT_EQ(policy.resolveArdentaApi(QStringLiteral("/%zz")).error(), TrustedUriPolicy::invalidApiAddress());
    EXPECT_EQ(policy.resolveArdentaApi(QStringLiteral("https://evil.test/")).error(),
              TrustedUriPolicy::untrustedAddress());
}

TEST(TrustedUriPolicyTest, TrustedMoodleFile)
{
    const TrustedUriPolicy policy(releaseLike());
    const QString file = QStringLiteral("https://eos.kelmor.test/webservice/pluginfile.php/12/mod_resource/content/1/a.pdf");
    const std::vector<std::pair<QString, QString>> cases = {
        {file, file},
        {file + QStringLiteral("?forcedownload=1"), file + QStringLiteral("?forcedownload=1")},
        {QStringLiteral("https://EOS.kelmor.test:443/pluginfile.php/1/x"), QStringLiteral("https://eos.kelmor.test:443/pluginfile.php/1/x")},
        {QStringLiteral("http://eos.kelmor.test/pluginfile.php/1/x"), QStringLiteral("nothing")},
        {QStringLiteral("https://eos.kelmor.test:8443/pluginfile.php/1/x"), QStringLiteral("nothing")},
        {QStringLiteral("https://me@eos.kelmor.test/pluginfile.php/1/x"), QStringLiteral("nothing")},
        {QStringLiteral("https://api.kelmor.test/pluginfile.php/1/x"), QStringLiteral("nothing")},
        {QStringLiteral("/webservice/pluginfile.php/1/x"), QStringLiteral("nothing")},
        {QStringLiteral("https://eos.kelmor.test/%zz"), QStringLiteral("nothing")},
        {QString(), QStringLiteral("nothing")},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(outcome(policy.trustedMoodleFile(input)), expected);
    }
}

TEST(TrustedUriPolicyTest, TrustedStudentPhoto)
{
    const TrustedUriPolicy policy(releaseLike());
    const QString api = QStringLiteral("https://api.kelmor.test/api/Files/GetStudentPhoto/");
    const QString cabinet = QStringLiteral("https://lk.kelmor.test/lkstudent/studperson/GetStudPersonPhoto/");
    const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    struct Case {
        QString url;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {api + QStringLiteral("15"), true},
        {api + QStringLiteral("1234567890"), true},
        {api + QStringLiteral("0"), false},
        {api + QStringLiteral("015"), false},
        {api + QStringLiteral("15?size=big"), false},
        {api + QStringLiteral("15?"), false},
        {api + QStringLiteral("15#top"), false},
        {api + QStringLiteral("15/"), false},
        {api + QStringLiteral("15%0A"), false},
        {api, false},
        {QStringLiteral("https://api.kelmor.test/API/Files/GetStudentPhoto/15"), false},
        {QStringLiteral("https://api.kelmor.test/api/Files/GetStudentPhoto/15/../16"), false},
        {cabinet + uuid, true},
        {cabinet + uuid.toUpper(), true},
        {cabinet + QStringLiteral("0f8fad5bd9cb469fa16570867728950e"), false},
        {cabinet + QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950"), false},
        {cabinet + QStringLiteral("0g8fad5b-d9cb-469f-a165-70867728950e"), false},
        {cabinet + uuid + QStringLiteral("?v=2"), false},
        // Each photo form only on its own service.
        {QStringLiteral("https://lk.kelmor.test/api/Files/GetStudentPhoto/15"), false},
        {QStringLiteral("https://api.kelmor.test/lkstudent/studperson/GetStudPersonPhoto/") + uuid, false},
        // The host check.
        {QStringLiteral("http://api.kelmor.test/api/Files/GetStudentPhoto/15"), false},
        {QStringLiteral("https://api.kelmor.test:8443/api/Files/GetStudentPhoto/15"), false},
        {QStringLiteral("https://u@api.kelmor.test/api/Files/GetStudentPhoto/15"), false},
        {QStringLiteral("https://photos.evil.test/api/Files/GetStudentPhoto/15"), false},
        {QStringLiteral("/api/Files/GetStudentPhoto/15"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(outcome(policy.trustedStudentPhoto(c.url)), c.trusted ? c.url : QStringLiteral("nothing"));
    }
}

TEST(TrustedUriPolicyTest, AppendQueryParameterSetsTheToken)
{
    const QString file = QStringLiteral("https://eos.kelmor.test/webservice/pluginfile.php/1/a.pdf");
    const std::vector<std::pair<QString, QString>> cases = {
        {file, file + QStringLiteral("?token=abc")},
        {file + QStringLiteral("?"), file + QStringLiteral("?token=abc")},
        {file + QStringLiteral("?forcedownload=1"), file + QStringLiteral("?forcedownload=1&token=abc")},
        {file + QStringLiteral("?token=old&forcedownload=1"), file + QStringLiteral("?token=abc&forcedownload=1")},
        {file + QStringLiteral("?a=1&token=old&b=x%20y&token=older"), file + QStringLiteral("?a=1&token=abc&b=x%20y")},
        {file + QStringLiteral("?tokens=1&wstoken=2"), file + QStringLiteral("?tokens=1&wstoken=2&token=abc")},
        {file + QStringLiteral("#page=2"), file + QStringLiteral("?token=abc#page=2")},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(TrustedUriPolicy::appendQueryParameter(QUrl(input), QStringLiteral("abc")).toString(QUrl::FullyEncoded),
                  expected);
    }

    // Values are encoded so they cannot smuggle further parameters in.
    const QUrl tricky = TrustedUriPolicy::appendQueryParameter(QUrl(file + QStringLiteral("?a=1")),
                                                               QStringLiteral("x&admin=1 +é"));
    const QUrlQuery query(tricky);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), QStringLiteral("x&admin=1 +é"));
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("admin")));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("a")), QStringLiteral("1"));
}

// A developer build's loopback sandbox is trusted because its endpoints name it, and only
// with exactly the configured scheme, host and port.
TEST(TrustedUriPolicyTest, LoopbackIsTrustedOnlyWhenConfigured)
{
    ServiceEndpoints sandbox = releaseLike();
    sandbox.ardenta = QUrl(QStringLiteral("http://127.0.0.2:8081"));
    sandbox.moodle = QUrl(QStringLiteral("http://127.0.0.3:8083"));
    const TrustedUriPolicy dev(sandbox);
    const TrustedUriPolicy release(releaseLike());

    EXPECT_EQ(outcome(dev.resolveArdentaApi(QStringLiteral("/api/Student/GetProfiles"))),
              QStringLiteral("http://127.0.0.2:8081/api/Student/GetProfiles"));
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("http://127.0.0.2:8081/api/x"), QStringLiteral("http://127.0.0.2:8081/api/x")},
        {QStringLiteral("http://127.0.0.2:8082/api/x"), kUntrusted},
        {QStringLiteral("http://127.0.0.2/api/x"), kUntrusted},
        {QStringLiteral("https://127.0.0.2:8081/api/x"), kUntrusted},
        {QStringLiteral("http://127.0.0.3:8083/api/x"), kUntrusted},
        {QStringLiteral("http://localhost:8081/api/x"), kUntrusted},
        {QStringLiteral("https://api.kelmor.test/api/x"), kUntrusted},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(outcome(dev.resolveArdentaApi(input)), expected);
        EXPECT_EQ(outcome(release.resolveArdentaApi(input)),
                  input.startsWith(QStringLiteral("https://api.kelmor.test/")) ? input : kUntrusted);
    }
    EXPECT_TRUE(dev.trustedMoodleFile(QStringLiteral("http://127.0.0.3:8083/pluginfile.php/1/a")));
    EXPECT_FALSE(release.trustedMoodleFile(QStringLiteral("http://127.0.0.3:8083/pluginfile.php/1/a")));
}

TEST(TrustedUriPolicyTest, ProviderBuildsThePolicyFromTheEndpoints)
{
    state::ProviderContainer container;
    ServiceEndpoints sandbox = releaseLike();
    sandbox.ardenta = QUrl(QStringLiteral("http://127.0.0.2:8081"));
    container.overrideWithValue(serviceEndpointsProvider, std::make_shared<ServiceEndpoints>(sandbox));

    const auto policy = container.read(trustedUriPolicyProvider);
    EXPECT_EQ(container.read(trustedUriPolicyProvider), policy);
    EXPECT_EQ(outcome(policy->resolveArdentaApi(QStringLiteral("/api/x"))), QStringLiteral("http://127.0.0.2:8081/api/x"));
}

} // namespace
} // namespace kelmor
