/*
 * Decides from ids and times alone whether a stored message goes.
 */
#include "features/elearning/messenger/messaging_cache_policy.h"

namespace kelmor {

bool shouldRemoveCachedMessage(qint64 messageId, std::optional<qint64> oldestInPage, bool pageIsFull,
                               const std::set<qint64> &pageIds, qint64 timeCreated)
{
    if (pageIds.count(messageId) != 0)
        return false;
    // With an oldest time of 500, stored messages at 500 or 400 stay.
    if (pageIsFull && (!oldestInPage || *oldestInPage >= timeCreated))
        return false;
    return true;
}

} // namespace kelmor
