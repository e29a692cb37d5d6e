#pragma once

// The messenger over the fake Moodle site and a real store in a temporary directory: the
// signed-in demo student, her repository, and helpers to seed and read stored rows.

#include "moodle_fixture.h"

#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "features/elearning/messenger/messenger_repository.h"
#include "features/elearning/messenger/messenger_schema.h"

#include <initializer_list>

namespace kelmor::testing {

class MessengerFixture : public MoodleFixture {
public:
    static constexpr qint64 kOtherStudent = 48214;

protected:
    void SetUp() override;
    void TearDown() override;

    void seedConversations(qint64 owner, const QList<Conversation> &conversations);
    void seedMessages(qint64 owner, qint64 conversationId, const QList<Message> &messages);
    void putConversationRow(OfflineConversation row);
    void clearStore();
    // The stored message ids of the owner's conversation, in increasing order.
    QList<qint64> storedMessageIds(qint64 owner, qint64 conversationId) const;
    QList<qint64> storedConversationIds(qint64 owner) const;

    static QList<qint64> messageIds(const QList<Message> &messages);
    static QList<qint64> conversationIds(const QList<Conversation> &conversations);

    std::shared_ptr<storage::ObjectStore> database;
    std::shared_ptr<ElearningApiClient> api;
    std::shared_ptr<MessengerRepository> repository;
};

} // namespace kelmor::testing
