/*
 * Builds the set of service base addresses the application talks to. The starting point is a set
 * of hosts fixed at compile time; a development build may lay a JSON file over it, named by an
 * environment variable. Each file entry is matched against a key table, checked and normalised as
 * a bare base address, then written to its field through a member pointer. Any error in the file
 * discards all of it, so the result is either the complete overlay or the plain defaults.
 */
#include "core/config/service_endpoints.h"

#include "core/json/json.h"
#include "core/logging/log.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace kelmor {

namespace {

using Field = QUrl ServiceEndpoints::*;

// Pairs a key of the JSON file with the member it sets, so lookup, assignment and the list of
// known keys in error messages share one table.
struct Service {
    const char *key;
    Field field;
};

// The size must match the entries: too many do not compile, while too few leave entries with a
// null key, which the lookup would then compare against. A new service also needs its line in
// releaseDefaults(), which does not use this table.
constexpr std::array<Service, 11> kServices = {{
    {"ardenta", &ServiceEndpoints::ardenta},
    {"dmr", &ServiceEndpoints::dmr},
    {"dmrIdentity", &ServiceEndpoints::dmrIdentity},
    {"dmrWeb", &ServiceEndpoints::dmrWeb},
    {"moodle", &ServiceEndpoints::moodle},
    {"weather", &ServiceEndpoints::weather},
    {"docs", &ServiceEndpoints::docs},
    {"drive", &ServiceEndpoints::drive},
    {"docsWeb", &ServiceEndpoints::docsWeb},
    {"oauth", &ServiceEndpoints::oauth},
    {"oauthToken", &ServiceEndpoints::oauthToken},
}};

QUrl httpsBase(const char *host)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromUtf8(host));
    return url;
}

QString knownKeys()
{
    QStringList keys;
    for (const Service &service : kServices)
        keys.append(QString::fromLatin1(service.key));
    return keys.join(QStringLiteral(", "));
}

// A base address: http or https, a host, optional port, nothing else.
Result<QUrl, QString> parseBase(const QString &text)
{
    using R = Result<QUrl, QString>;
    // Strict mode reports malformed text as invalid, where the tolerant default would try to
    // repair it.
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host test catches text that parses but names no server: "localhost:8080" is read as
    // scheme "localhost" with path "8080" and fails here.
    if (!url.isValid() || url.host().isEmpty())
        return R::fail(QStringLiteral("is not an absolute address"));
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return R::fail(QStringLiteral("must use http or https"));
    if (!url.userInfo().isEmpty())
        return R::fail(QStringLiteral("must not carry user information"));
    // A lone "/" passes because it adds no path. A bare "?" or "#" at the end is refused, since it
    // counts as an empty query or fragment.
    if (url.hasQuery() || url.hasFragment() || (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return R::fail(QStringLiteral("must be a base address without path, query or fragment"));
    url.setScheme(scheme);
    url.setHost(url.host().toLower());
    // Drops the one slash let through above, so addresses with and without it come out equal; a
    // port is kept.
    url.setPath(QString());
    return R::ok(url);
}

} // namespace

ServiceEndpoints ServiceEndpoints::releaseDefaults()
{
    ServiceEndpoints endpoints;
    endpoints.ardenta = httpsBase(KELMOR_ARDENTA_HOST);
    endpoints.dmr = httpsBase(KELMOR_DMR_HOST);
    endpoints.dmrIdentity = httpsBase(KELMOR_DMR_IDENTITY_HOST);
    endpoints.dmrWeb = httpsBase(KELMOR_DMR_WEB_HOST);
    endpoints.moodle = httpsBase(KELMOR_MOODLE_HOST);
    endpoints.weather = httpsBase(KELMOR_WEATHER_HOST);
    endpoints.docs = httpsBase(KELMOR_DOCS_HOST);
    endpoints.drive = httpsBase(KELMOR_DRIVE_HOST);
    endpoints.docsWeb = httpsBase(KELMOR_DOCS_WEB_HOST);
    endpoints.oauth = httpsBase(KELMOR_OAUTH_HOST);
    endpoints.oauthToken = httpsBase(KELMOR_OAUTH_TOKEN_HOST);
    return endpoints;
}

Result<ServiceEndpoints, QString> ServiceEndpoints::fromJsonFile(const QString &path)
{
    using R = Result<ServiceEndpoints, QString>;
    const QString where = QStringLiteral("Endpoints file ") + path;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return R::fail(where + QStringLiteral(": cannot be read: ") + file.errorString());
    const QByteArray bytes = file.readAll();

    const std::optional<Json> document = json::parse(bytes);
    if (!document)
        return R::fail(where + QStringLiteral(": not valid JSON"));
    if (!document->is_object())
        return R::fail(where + QStringLiteral(": expected a JSON object of service base addresses"));

    // Starting from the defaults lets the file name only the services it changes; an empty object
    // yields the defaults unchanged.
    ServiceEndpoints endpoints = releaseDefaults();
    for (const auto &[key, value] : document->items()) {
        const QString name = json::toQString(key);
        const auto service = std::find_if(kServices.begin(), kServices.end(),
                                          [&](const Service &s) { return key == s.key; });
        // An unknown key is an error, because a misspelt one would otherwise leave the release
        // address in use unnoticed.
        if (service == kServices.end())
            return R::fail(where + QStringLiteral(": unknown service \"") + name
                           + QStringLiteral("\" (known: ") + knownKeys() + u')');
        if (!value.is_string())
            return R::fail(where + QStringLiteral(": \"") + name
                           + QStringLiteral("\" must be an address text"));
        const QString text = json::toQString(value.get_ref<const std::string &>());
        const Result<QUrl, QString> base = parseBase(text);
        if (base.isError())
            return R::fail(where + QStringLiteral(": \"") + name + QStringLiteral("\" (") + text
                           + QStringLiteral(") ") + base.error());
        // Assigned only after every check on this entry. If a later entry fails, the half-filled
        // local object is dropped with the return.
        endpoints.*(service->field) = base.value();
    }
    return R::ok(endpoints);
}

ServiceEndpoints ServiceEndpoints::fromFileOrRelease(const QString &path)
{
    Result<ServiceEndpoints, QString> configured = fromJsonFile(path);
    if (configured.isOk())
        return std::move(configured).value();
    // The reason is logged here because the caller receives ordinary defaults and cannot tell that
    // the file was rejected.
    qCWarning(lcConfig) << configured.error() << "- using the release addresses";
    return releaseDefaults();
}

ServiceEndpoints ServiceEndpoints::load()
{
#ifdef KELMOR_DEV_BUILD
    // Read only when KELMOR_DEV_BUILD is defined; other builds ignore the variable. Unset and
    // empty count the same and lead to the defaults without a warning.
    const QString path = qEnvironmentVariable("KELMOR_ENDPOINTS");
    if (!path.isEmpty())
        return fromFileOrRelease(path);
#endif
    return releaseDefaults();
}

const state::Provider<ServiceEndpoints> serviceEndpointsProvider{
    QStringLiteral("serviceEndpointsProvider"),
    [](state::ProviderContainer &) { return std::make_shared<ServiceEndpoints>(ServiceEndpoints::load()); },
};

} // namespace kelmor
