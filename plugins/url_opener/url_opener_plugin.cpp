/*
 * Opens an address in the system's default handler and registers that ability with the engine. An
 * invalid address is refused before the desktop is asked; both kinds of failure are logged and
 * come back as false.
 */
#include "url_opener_plugin.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/log_categories.h>
#include <kelmor/engine/url_opener.h>

#include <QDesktopServices>

namespace {

class DesktopUrlOpener final : public kelmor::engine::UrlOpener {
public:
    bool openUrl(const QUrl &url) override
    {
        if (url.isValid() && QDesktopServices::openUrl(url))
            return true;
        // The address itself may carry a token: only its scheme is named.
        qCDebug(lcUrlOpener).noquote() << "the desktop did not open a" << url.scheme() << "address";
        return false;
    }
};

} // namespace

void UrlOpenerPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    registrar->services().add<kelmor::engine::UrlOpener>(std::make_shared<DesktopUrlOpener>());
}
