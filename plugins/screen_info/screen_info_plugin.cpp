/*
 * Registers a ScreenInfo that reads from Qt's GUI application. Nothing is cached: each call asks
 * Qt afresh, so answers follow changes to the displays, and the application object must exist by
 * then.
 */
#include "screen_info_plugin.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/screen_info.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {

class QtScreenInfo final : public kelmor::engine::ScreenInfo {
public:
    QList<kelmor::engine::ScreenDescription> screens() const override
    {
        QList<kelmor::engine::ScreenDescription> result;
        const QScreen *primary = QGuiApplication::primaryScreen();
        for (const QScreen *screen : QGuiApplication::screens()) {
            kelmor::engine::ScreenDescription description;
            description.name = screen->name();
            description.geometry = screen->geometry();
            description.availableGeometry = screen->availableGeometry();
            description.devicePixelRatio = screen->devicePixelRatio();
            description.logicalDotsPerInch = screen->logicalDotsPerInch();
            // Compared by pointer, so at most one entry is marked; without a primary screen the
            // pointer is null and matches none.
            description.primary = screen == primary;
            result.append(description);
        }
        return result;
    }
    // Global coordinates, the same space as the geometry of the screens.
    QPoint cursorPosition() const override { return QCursor::pos(); }
};

} // namespace

void ScreenInfoPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    registrar->services().add<kelmor::engine::ScreenInfo>(std::make_shared<QtScreenInfo>());
}
