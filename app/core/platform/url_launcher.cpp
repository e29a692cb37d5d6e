/*
 * Passes web addresses on to the opener after checking scheme and host. launch() makes the check
 * itself, so callers need not call canLaunch() first.
 */
#include "core/platform/url_launcher.h"

#include <kelmor/engine/url_opener.h>

namespace kelmor {

UrlLauncher::UrlLauncher(std::shared_ptr<engine::UrlOpener> urlOpener)
    : m_urlOpener(std::move(urlOpener))
{
}

bool UrlLauncher::canLaunch(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // The host test refuses an address such as "https:/page", which has a scheme and path only.
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool UrlLauncher::launch(const QUrl &url) const
{
    if (!canLaunch(url) || !m_urlOpener)
        return false;
    return m_urlOpener->openUrl(url);
}

const state::Provider<UrlLauncher> urlLauncherProvider{
    QStringLiteral("urlLauncherProvider"),
    [](state::ProviderContainer &) { return std::make_shared<UrlLauncher>(nullptr); },
};

} // namespace kelmor
