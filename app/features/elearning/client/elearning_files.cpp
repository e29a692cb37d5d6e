// The Moodle client's addresses of protected files.

#include "features/elearning/client/elearning_api_client.h"

#include "core/network/trusted_uri_policy.h"

namespace kelmor {

// Turns the address of a protected Moodle file into one that carries the web service token.
// Without a token, or when the address is untrusted or cannot be rewritten, the text comes back
// unchanged, so a caller cannot tell from the call that nothing was added.
// authenticatedFileUrlWhenReady first waits for the stored token, and fetches one if there is
// none, before it asks for the address.
QString ElearningApiClient::getAuthenticatedFileUrl(const QString &url) const
{
    static const QString plugin = QStringLiteral("/pluginfile.php/");
    static const QString webservicePlugin = QStringLiteral("/webservice/pluginfile.php/");
    static const QString userIcon = QStringLiteral("/user/icon/");

    if (!m_wsToken || m_wsToken->isEmpty())
        return url;
    const std::optional<QUrl> trusted = m_deps.trustPolicy->trustedMoodleFile(url);
    if (!trusted)
        return url;
    QString text = trusted->toString(QUrl::FullyEncoded);
    // "/pluginfile.php/5/a" becomes "/webservice/pluginfile.php/5/a". The longer path contains the
    // shorter one, so without the second test it would be prefixed twice. User icons keep their
    // path but still get the token.
    if (text.contains(plugin) && !text.contains(webservicePlugin) && !text.contains(userIcon))
        text.replace(text.indexOf(plugin), plugin.size(), webservicePlugin);
    const QUrl rewritten(text, QUrl::StrictMode);
    if (!rewritten.isValid())
        return url;
    return TrustedUriPolicy::appendQueryParameter(rewritten, *m_wsToken).toString(QUrl::FullyEncoded);
}

QCoro::Task<MoodleResult<QString>> authenticatedFileUrlWhenReady(std::shared_ptr<ElearningApiClient> client,
                                                                 QString url)
{
    QCoro::Task<> loading = client->waitForStoredToken();
    co_await std::move(loading);
    // Only a failed fetch is an error; a fetch that finds no token still yields the plain address.
    if (!client->wsToken()) {
        QCoro::Task<ElearningApiClient::TokenResult> fetching = client->fetchWsTokenSilently();
        const ElearningApiClient::TokenResult fetched = co_await std::move(fetching);
        if (fetched.isError())
            co_return MoodleResult<QString>::fail(fetched.error());
    }
    co_return MoodleResult<QString>::ok(client->getAuthenticatedFileUrl(url));
}

} // namespace kelmor
