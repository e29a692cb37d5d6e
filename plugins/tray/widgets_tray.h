#pragma once

#include <kelmor/engine/tray_service.h>

#include <memory>

// The notification-area icon of Windows: Qt's QSystemTrayIcon with a QMenu, which need
// the program's QApplication.
std::shared_ptr<kelmor::engine::TrayService> makeWidgetsTray();
