#include "url_opener_plugin.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/url_opener.h>

#include <QDesktopServices>

namespace {

class DesktopUrlOpener final : public kelmor::engine::UrlOpener {
public:
    bool openUrl(const QUrl &url) override { return url.isValid() && QDesktopServices::openUrl(url); }
};

} // namespace

void UrlOpenerPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    registrar->services().add<kelmor::engine::UrlOpener>(std::make_shared<DesktopUrlOpener>());
}
