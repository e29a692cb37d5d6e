#pragma once

// What the messenger reads from outside: the pages and send confirmations of the Moodle
// messaging replies, and the JSON a stored conversation row keeps. Kept apart from the
// requests and the store, so each reader can be tried on any input alone.

#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/messenger/messaging_models.h"
#include "features/elearning/messenger/messenger_schema.h"

#include <optional>

namespace kelmor::messaging_reading {

// A page of messages ("messages") or conversations ("conversations") asked for at
// (offset, limit), checked as `MoodleMessagingApi` describes.
MoodleResult<MoodlePage<Message>> messagesPage(const Json &reply, qint64 offset, qint64 limit);
MoodleResult<MoodlePage<Conversation>> conversationsPage(const Json &reply, qint64 offset, qint64 limit);
// A page of contact requests: the reply's "requests", or its "data" when that is absent
// or null. No page check.
MoodleResult<MoodlePage<ContactRequest>> contactRequestsPage(const Json &reply, qint64 offset, qint64 limit);

// The conversation a stored row holds: its members and last message read back from their
// JSON text; a "FormatException" failure when either is not what was written.
MoodleResult<Conversation> storedConversation(const OfflineConversation &row);
// The "id" of a stored row's last message, or nothing.
std::optional<qint64> storedLastMessageId(const OfflineConversation &row);

} // namespace kelmor::messaging_reading
