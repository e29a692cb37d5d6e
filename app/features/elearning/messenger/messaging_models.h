#pragma once

// The values of the student's Moodle messenger: one page of a paged list, a message, a
// conversation with its members, and a pending contact request.
//
// Readers take a JSON object with Moodle's exact member names.

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// Moodle's loosest integer reading: an integer as it is, another number cut toward zero,
// anything else read as decimal text (null as ""), 0 when that fails.
qint64 messagingInt(const Json &value);

// One page of a paged Moodle list. `rawCount` counts every entry of the reply's list,
// those that were dropped included, so the next offset stays aligned with the server's list.
template <typename T>
struct MoodlePage {
    QList<T> items;    // the entries that were kept
    qint64 limitFrom = 0; // the offset the page was asked for
    qint64 limitNum = 0;  // the page size that was asked for
    qint64 rawCount = 0;  // entries of the reply's list before any was dropped

    bool isFull() const { return rawCount == limitNum; }
    qint64 nextOffset() const { return limitFrom + rawCount; }

    bool operator==(const MoodlePage &) const = default;
};

// One message. Every member is required: a missing one or one of another kind fails the read.
struct Message {
    qint64 id = 0;          // "id"
    qint64 userIdFrom = 0;  // "useridfrom", the sender's Moodle user id
    QString text;           // "text", HTML as Moodle stores it
    qint64 timeCreated = 0; // "timecreated", Unix time in seconds

    static ModelResult<Message> fromJson(const Json &object);
    // {"id", "useridfrom", "text", "timecreated"}.
    Json toJson() const;
    // The plain text: entities decoded, line-break tags turned into line feeds, every
    // other tag removed, trimmed.
    QString cleanText() const;

    bool operator==(const Message &) const = default;
};

// A member of a conversation. Absent or null members take their defaults.
struct ConversationMember {
    qint64 id = 0;                                 // "id"
    QString fullName = QStringLiteral("Unknown"); // "fullname"
    QString profileImageUrl;                      // "profileimageurl"
    bool isOnline = false;                        // "isonline"
    bool isBlocked = false;                       // "isblocked"

    static ModelResult<ConversationMember> fromJson(const Json &object);
    // {"id", "fullname", "profileimageurl", "isonline", "isblocked"}.
    Json toJson() const;

    bool operator==(const ConversationMember &) const = default;
};

// A conversation as the conversation list shows it. Absent or null members take their
// defaults; every element of "members" and "messages" must be an object.
struct Conversation {
    qint64 id = 0;          // "id"
    qint64 unreadCount = 0; // "unreadcount"
    bool isRead = true;     // "isread"
    QList<ConversationMember> members;
    QList<Message> messages; // oldest first; the list shows the last one only

    static ModelResult<Conversation> fromJson(const Json &object);

    // The last message, or nothing when there is none.
    std::optional<Message> lastMessage() const;
    // The first member who is not `currentUserId`; else the first member; nothing
    // without members.
    std::optional<ConversationMember> getOtherMember(std::optional<qint64> currentUserId) const;

    bool operator==(const Conversation &) const = default;
};

// A pending request of another user to become a contact.
struct ContactRequest {
    qint64 userId = 0;
    QString fullName = QStringLiteral("Unknown");
    std::optional<QString> profileImageUrl;

    // Tolerant: the first present, non-null of "userid", "id" and the nested "user"'s
    // "id", read as an integer (0 when none); "fullname", else the user's "fullname",
    // else "Unknown"; the first present, non-null of "profileimageurl",
    // "profileimageurlsmall" and the same two of "user", as text. Never fails.
    static ContactRequest fromJson(const Json &object);

    bool operator==(const ContactRequest &) const = default;
};

} // namespace kelmor
