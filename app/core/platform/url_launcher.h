#pragma once

#include "core/state/provider_container.h"

#include <QUrl>

#include <memory>

namespace kelmor::engine {
class UrlOpener;
}

namespace kelmor {

// Opens a web address in the system's browser through the engine's UrlOpener. Only
// http and https addresses with a host are handed over: an address from a server
// ("file:", "javascript:", a custom scheme …) could otherwise start a program.
class UrlLauncher {
public:
    explicit UrlLauncher(std::shared_ptr<engine::UrlOpener> urlOpener);

    // Whether `url` is one this launcher hands over.
    static bool canLaunch(const QUrl &url);
    // False when the address is refused, there is no opener, or the system could not
    // open it.
    bool launch(const QUrl &url) const;

private:
    std::shared_ptr<engine::UrlOpener> m_urlOpener;
};

// The application's launcher; start-up installs one over the engine's UrlOpener. Without
// one every request answers false.
extern const state::Provider<UrlLauncher> urlLauncherProvider;

} // namespace kelmor
