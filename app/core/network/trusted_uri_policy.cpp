/*
 * Compares addresses with the configured base addresses of the services, and writes a token into
 * an address's query. Text goes through the strict parse() first, then onService() compares the
 * result with a base; the photo check adds a pattern for the path. Refusals come back as shared
 * failures or as an empty optional. appendQueryParameter() checks no address itself, so that has
 * to happen before it is called.
 */
#include "core/network/trusted_uri_policy.h"

#include <QRegularExpression>
#include <QStringList>

#include <initializer_list>

namespace kelmor {

namespace {

// Lets an address without a port equal one that spells out the default: https with no port and
// https with ":443" both compare as 443. For other schemes -1 stands for "no port given".
int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

// Scheme, host and port of `url` are those of the service's base address, and no user
// information rides along.
bool onService(const QUrl &url, const QUrl &base)
{
    const QString scheme = url.scheme().toLower();
    const QString baseScheme = base.scheme().toLower();
    // A base that is not set has an empty host and must match nothing, or an address without a
    // host could equal it.
    return !base.host().isEmpty() && scheme == baseScheme
        && url.host().toLower() == base.host().toLower() && url.userInfo().isEmpty()
        && url.port(defaultPort(scheme)) == base.port(defaultPort(baseScheme));
}

bool onAnyService(const QUrl &url, std::initializer_list<const QUrl *> bases)
{
    for (const QUrl *base : bases)
        if (onService(url, *base))
            return true;
    return false;
}

std::optional<QUrl> parse(const QString &text)
{
    // QUrl counts an empty text as invalid, so it is answered here; resolveArdentaApi() then
    // reports a relative path for it, not an invalid address.
    if (text.isEmpty())
        return QUrl(); // the empty reference: no scheme, no authority, no path
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool wholeMatch(const QRegularExpression &pattern, const QUrl &url)
{
    // Matched on the encoded path, where an escaped slash stays "%2F" and cannot pass for a
    // separator. The patterns must be anchored, since hasMatch() alone is content with a part of
    // the path.
    return pattern.match(url.path(QUrl::FullyEncoded)).hasMatch();
}

} // namespace

TrustedUriPolicy::TrustedUriPolicy(ServiceEndpoints endpoints)
    : m_endpoints(std::move(endpoints))
{
}

const ApiFailure &TrustedUriPolicy::untrustedAddress()
{
    static const ApiFailure failure(ApiFailureKind::contract,
                                    QStringLiteral("Запрос с авторизацией на недоверенный адрес заблокирован."));
    return failure;
}

const ApiFailure &TrustedUriPolicy::invalidApiAddress()
{
    static const ApiFailure failure(ApiFailureKind::contract, QStringLiteral("Некорректный адрес Ardenta API."));
    return failure;
}

const ApiFailure &TrustedUriPolicy::relativeApiPath()
{
    static const ApiFailure failure(ApiFailureKind::contract,
                                    QStringLiteral("Ardenta API принимает только абсолютный путь от корня."));
    return failure;
}

Result<QUrl, ApiFailure> TrustedUriPolicy::resolveArdentaApi(const QString &path) const
{
    using R = Result<QUrl, ApiFailure>;
    const std::optional<QUrl> url = parse(path);
    if (!url)
        return R::fail(invalidApiAddress());
    // A text such as "//other/x" has an authority though no scheme, so it is not taken for a path
    // here and fails the service check below.
    if (url->scheme().isEmpty() && url->authority().isEmpty()) {
        if (!path.startsWith(u'/'))
            return R::fail(relativeApiPath());
        // Scheme, host and port come from the base, path and query from the argument: "/api/x?y=1"
        // keeps its query, and a path in the base address is not put in front of it.
        QUrl base = m_endpoints.ardenta;
        base.setPath(QStringLiteral("/"));
        return R::ok(base.resolved(*url));
    }
    if (!onService(*url, m_endpoints.ardenta))
        return R::fail(untrustedAddress());
    return R::ok(*url);
}

std::optional<QUrl> TrustedUriPolicy::trustedMoodleFile(const QString &url) const
{
    const std::optional<QUrl> parsed = parse(url);
    if (!parsed || !onService(*parsed, m_endpoints.moodle))
        return std::nullopt;
    return parsed;
}

std::optional<QUrl> TrustedUriPolicy::trustedStudentPhoto(const QString &url) const
{
    // The number may not start with a zero: "7" and "120" match, "0" and "012" do not.
    static const QRegularExpression apiPhoto(
        QRegularExpression::anchoredPattern(QStringLiteral("/api/Files/GetStudentPhoto/[1-9][0-9]*")));
    static const QRegularExpression cabinetPhoto(QRegularExpression::anchoredPattern(
        QStringLiteral("/lkstudent/studperson/GetStudPersonPhoto/"
                       "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")));

    const std::optional<QUrl> parsed = parse(url);
    if (!parsed || parsed->hasQuery() || parsed->hasFragment())
        return std::nullopt;
    if (!onAnyService(*parsed, {&m_endpoints.ardenta, &m_endpoints.dmr}))
        return std::nullopt;
    // A path form counts only on its own service, so being on either one, as checked above, is not
    // enough.
    if (onService(*parsed, m_endpoints.ardenta) && wholeMatch(apiPhoto, *parsed))
        return parsed;
    if (onService(*parsed, m_endpoints.dmr) && wholeMatch(cabinetPhoto, *parsed))
        return parsed;
    return std::nullopt;
}

QUrl TrustedUriPolicy::appendQueryParameter(const QUrl &uri, const QString &value)
{
    static const QString key = QStringLiteral("token");
    // Percent-encoding keeps an "&", "=" or "+" inside the value from being read as part of the
    // query's structure.
    const QString parameter = key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));

    QStringList parts;
    bool replaced = false;
    if (uri.hasQuery()) {
        for (const QString &part : uri.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts)) {
            // The name is decoded for the comparison, so "%74oken" counts too, while other parts
            // are appended still encoded. With the value "z", "a=1&token=x&token=y" becomes
            // "a=1&token=z": the first is replaced in place and later ones are dropped.
            const QString name = QUrl::fromPercentEncoding(part.section(u'=', 0, 0).toLatin1());
            if (name != key) {
                parts.append(part);
            } else if (!replaced) {
                parts.append(parameter);
                replaced = true;
            }
        }
    }
    if (!replaced)
        parts.append(parameter);

    QUrl result(uri);
    result.setQuery(parts.join(u'&'), QUrl::StrictMode);
    return result;
}

} // namespace kelmor
