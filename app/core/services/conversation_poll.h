#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <map>
#include <optional>

namespace kelmor {

// One conversation as a poll of the messenger found it.
struct PolledConversation {
    qint64 id = 0;
    int unreadCount = 0;
    // The full name of the member who is not the signed-in user; nothing when the
    // conversation has no such member or the member has no name.
    std::optional<QString> otherMemberName;
    // The plain text of the last message; nothing when the conversation has no messages.
    std::optional<QString> lastMessageText;

    bool operator==(const PolledConversation &) const = default;
};

// What one poll of the student's conversations found.
struct ConversationPoll {
    // In the order the server gave them.
    QList<PolledConversation> conversations;
    // The unread counts the local store held before this poll refreshed them.
    std::map<qint64, int> previousUnread;
};

} // namespace kelmor
