#pragma once

// The messaging of the fake Moodle site: one-to-one conversations between users, their
// messages with read marks, contacts and contact requests (fixtures/moodle/messaging.json),
// answered in the real site's shapes:
// - "core_message_get_conversations" (userid, limitfrom, limitnum): the user's
//   conversations, latest message first, each with the other member and its last message;
//   "unreadcount" is null when nothing is unread;
// - "core_message_get_conversation_messages" (currentuserid, convid, limitfrom, limitnum,
//   newest): {"id", "members", "messages"}, newest first when "newest" is 1;
// - "core_message_get_contact_requests" (userid, limitfrom, limitnum): a bare list of the
//   requesting users, oldest request first;
// - "core_message_send_instant_messages" (messages[i][touserid|text|textformat|clientmsgid]):
//   a bare list, one result per message; a refused one has "msgid" -1 and "errormessage";
// - "core_message_mark_all_conversation_messages_as_read" (userid, conversationid): null;
// - "core_message_create_contact_request" (userid, requesteduserid): {"request"?, "warnings"},
//   a warning "cannotcreatecontactrequest" when no request can be made;
// - "core_message_confirm_contact_request", "core_message_decline_contact_request"
//   (userid = the requester, requesteduserid = the caller): a bare list of warnings.
// Asking for another user's data is refused as the real site refuses it.

#include "sandbox/services/moodle_fake.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelmor::sandbox {

class MoodleMessaging {
public:
    using Json = MoodleFake::Json;

    // What the pages of a function can be steered into.
    enum class PageFault {
        none,
        repeatFirstPage, // every page answers with the first page
        oneTooMany,      // a page carries one entry more than was asked for
        zeroId,          // the page's first entry has id 0
        textId,          // the page's first entry has its id as text
    };

    // Adds the messaging functions to `fake`, with the data set's conversations.
    static std::shared_ptr<MoodleMessaging> install(MoodleFake &fake);

    // --- Steering ---
    // A message from `fromUserId` in the conversation (at `time`, or a moment after every
    // earlier message); unread for the other member. Returns its id.
    std::int64_t receive(std::int64_t conversationId, std::int64_t fromUserId, const std::string &text,
                         std::optional<std::int64_t> time = std::nullopt);
    // A new conversation between two users, without messages. Returns its id.
    std::int64_t startConversation(std::int64_t userA, std::int64_t userB);
    // The conversation is gone for both members.
    void deleteConversation(std::int64_t conversationId);
    void setPageFault(const std::string &function, PageFault fault);
    // Contact requests come as {"requests": […]}, as an older site wrapped them.
    void setContactRequestsWrapped(bool wrapped);
    // Sent messages are refused with this error message (nothing: accepted again).
    void refuseMessages(std::optional<std::string> errormessage);
    // Confirming and declining answer with a warning and change nothing.
    void refuseContactActions(bool refuse);

    // --- Reading back ---
    std::int64_t unreadCount(std::int64_t userId, std::int64_t conversationId) const;
    // The conversation's messages, oldest first.
    std::vector<Json> messages(std::int64_t conversationId) const;
    bool areContacts(std::int64_t userA, std::int64_t userB) const;
    bool hasContactRequest(std::int64_t from, std::int64_t to) const;

private:
    struct Message {
        std::int64_t id = 0;
        std::int64_t from = 0;
        std::string text;
        std::int64_t time = 0;
    };
    struct Conversation {
        std::int64_t id = 0;
        std::vector<std::int64_t> members;
        std::vector<Message> messages; // oldest first
        std::map<std::int64_t, std::int64_t> readTo; // member → id of the last message read
    };
    struct Request {
        std::int64_t id = 0;
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::int64_t time = 0;
    };

    void load(const Json &data);
    Json conversations(const MoodleFake::Call &call, const MoodleFake::User &user);
    Json conversationMessages(const MoodleFake::Call &call, const MoodleFake::User &user);
    Json contactRequests(const MoodleFake::Call &call, const MoodleFake::User &user);
    Json send(const MoodleFake::Call &call, const MoodleFake::User &user);
    Json markRead(const MoodleFake::Call &call, const MoodleFake::User &user);
    Json createContactRequest(const MoodleFake::Call &call, const MoodleFake::User &user);
    Json answerContactRequest(const MoodleFake::Call &call, const MoodleFake::User &user, bool confirm);

    // Everything below runs under m_mutex.
    Json memberRecord(std::int64_t userId, std::int64_t viewer) const;
    static Json messageRecord(const Message &message);
    std::int64_t unreadLocked(std::int64_t userId, const Conversation &conversation) const;
    Json page(const std::string &function, std::vector<Json> entries, std::int64_t from, std::int64_t count) const;
    Conversation *find(std::int64_t conversationId);
    std::int64_t nextTime(const Conversation &conversation) const;

    MoodleFake *m_fake = nullptr;
    mutable std::mutex m_mutex;
    std::map<std::int64_t, std::string> m_names;
    std::map<std::int64_t, Conversation> m_conversations;
    std::set<std::pair<std::int64_t, std::int64_t>> m_contacts; // (smaller id, larger id)
    std::vector<Request> m_requests;
    std::map<std::string, PageFault> m_faults;
    bool m_wrappedRequests = false;
    std::optional<std::string> m_refusal;
    bool m_refuseContactActions = false;
    std::int64_t m_nextMessage = 20001;
    std::int64_t m_nextConversation = 801;
    std::int64_t m_nextRequest = 101;
};

} // namespace kelmor::sandbox
