#pragma once

// The work that runs for a signed-in student: foreground polling of the messenger and
// the next-class reminders. The main screen starts both; the logout stops both.
#include "core/services/messenger_polling_service.h"
#include "core/services/next_class_notification_service.h"
