#include "core/logging/log.h"

KELMOR_LOG_CATEGORY(lcAsync, "Async")
KELMOR_LOG_CATEGORY(lcApp, "App")
KELMOR_LOG_CATEGORY(lcEngine, "Engine")
KELMOR_LOG_CATEGORY(lcNetwork, "Network")
KELMOR_LOG_CATEGORY(lcStorage, "Storage")
KELMOR_LOG_CATEGORY(lcSession, "SessionScope")
