#pragma once

#include <kelmor/engine/notification_service.h>

#include <QtGlobal>

#include <memory>

namespace kelmor {

#ifdef Q_OS_WIN
// Local notifications as Windows toasts, over the platform layer's toast notifier
// (platform/win32/toast_notifier.h): the identity and its activator are registered for
// the running program at initialisation; a toast's id is its tag, so showing an id
// again replaces it; opened toasts come back through the activator, also when one
// started the program: then the activator starts with the facility itself, and the
// toast's payload is the launch payload (awaited for at most five seconds from the
// start). Taps that arrive before initialisation are handed over at initialisation.
std::shared_ptr<engine::NotificationFacility> makeWindowsToastNotifications();
#endif

} // namespace kelmor
