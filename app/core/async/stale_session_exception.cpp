/*
 * Hands out one shared StaleSessionException, built on first use and kept until the program ends.
 */
#include "core/async/stale_session_exception.h"

namespace kelmor {

const StaleSessionException &StaleSessionException::instance()
{
    static const StaleSessionException stale;
    return stale;
}

} // namespace kelmor
