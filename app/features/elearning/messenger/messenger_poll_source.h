#pragma once

#include "features/elearning/messenger/messenger_polling_service.h"

#include <QPointer>

#include <memory>

namespace kelmor {

// The messenger polling's source over the Moodle messenger: each poll is one run of the
// messenger repository's conversation sync (pollConversations), read at every poll so
// that it always belongs to the current session. The other member of a conversation is
// the one who is not the current Moodle user.
class MoodleMessengerPollSource final : public MessengerPollSource {
public:
    explicit MoodleMessengerPollSource(state::ProviderContainer &container);

    QCoro::Task<Result<ConversationPoll>> pollConversations() override;

private:
    QPointer<state::ProviderContainer> m_container;
};

// For the composition: replaces the core's stand-in source (messengerPollSourceProvider)
// with the Moodle messenger's.
void installMoodleMessengerPollSource(state::ProviderContainer &container);

} // namespace kelmor
