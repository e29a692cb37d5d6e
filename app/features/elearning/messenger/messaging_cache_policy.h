#pragma once

#include <QtGlobal>

#include <optional>
#include <set>

namespace kelmor {

// Whether a stored message of a conversation goes when the conversation's newest page
// (`pageIds`, oldest message at `oldestInPage`) has just been read. A message on the page
// stays. When the page is full, the history beyond it is unknown: a stored message as old
// as the page's oldest or older stays, a newer one that is missing from the page has gone.
// When the page is not full it is the whole conversation, so every missing message goes.
bool shouldRemoveCachedMessage(qint64 messageId, std::optional<qint64> oldestInPage, bool pageIsFull,
                               const std::set<qint64> &pageIds, qint64 timeCreated);

} // namespace kelmor
