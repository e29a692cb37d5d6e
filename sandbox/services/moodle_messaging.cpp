// The messaging functions of the fake Moodle site.

#include "sandbox/services/moodle_messaging.h"

#include "sandbox/fixtures.h"

#include <algorithm>
#include <ctime>

namespace kelmor::sandbox {

namespace {

using Json = MoodleMessaging::Json;
using Exception = MoodleFake::Exception;

// Each name serves twice: install() registers a handler under it, and page() looks up a fault by
// it. A fault set through setPageFault() takes effect only if its key matches one of these three
// strings.
const std::string kConversations = "core_message_get_conversations";
const std::string kMessages = "core_message_get_conversation_messages";
const std::string kRequests = "core_message_get_contact_requests";

// An absent field yields the fallback, but a field that is present must be a whole number. An
// empty value therefore fails like any other malformed one instead of falling back.
std::int64_t integer(const MoodleFake::Call &call, const std::string &name, std::int64_t fallback)
{
    const std::optional<std::string> text = call.fields.get(name);
    if (!text)
        return fallback;
    try {
        std::size_t used = 0;
        const long long value = std::stoll(*text, &used);
        // stoll stops quietly at the first character it can't use: "12abc" gives 12 with used at 2
        // against a size of 5, so it's rejected here.
        if (used != text->size())
            throw MoodleFake::invalidParameter();
        return value;
    } catch (const std::logic_error &) {
        // logic_error is the base of both invalid_argument (no digits) and out_of_range (too large
        // for long long), so one handler covers the two.
        throw MoodleFake::invalidParameter();
    }
}

// The capability check of the messaging functions: only one's own messages.
void requireSelf(std::int64_t asked, const MoodleFake::User &user)
{
    // The handlers read a missing id as 0, so leaving the field out is refused too, unless the
    // user's own id is 0.
    if (asked != user.id)
        throw Exception{"required_capability_exception", "nopermissions",
                        "Sorry, but you do not currently have permissions to do that (Read all messages)."};
}

// Puts the smaller id first so that a pair has one key whatever the order: (7, 3) and (3, 7) both
// become {3, 7}. Every access to m_contacts must go through this, or a contact stored one way
// round won't be found the other way.
std::pair<std::int64_t, std::int64_t> pairOf(std::int64_t a, std::int64_t b)
{
    return {std::min(a, b), std::max(a, b)};
}

// FORMAT_MOODLE as the site formats a plain message for its reply.
std::string formatted(const std::string &text)
{
    // A single pass over the input, so the ampersands that the replacements introduce aren't
    // escaped again. Only send() formats; receive() and load() keep their text as given.
    std::string out = "<div class=\"text_to_html\">";
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "<br />"; break;
        default: out += c;
        }
    }
    return out + "</div>";
}

// Builds one entry of a warning list. The contact functions return such entries in a normal reply,
// with the other user's id as itemid, where the messaging functions throw an Exception for a
// refusal.
Json messageWarning(std::int64_t itemId, const std::string &code, const std::string &message)
{
    return Json{{"item", "user"}, {"itemid", itemId}, {"warningcode", code}, {"message", message}};
}

} // namespace

// The object and the fake refer to each other by plain pointer. The caller must hold the returned
// pointer for as long as the fake may call the handlers, and the fake must outlive any call that
// builds member records, since those ask it for the site URL.
std::shared_ptr<MoodleMessaging> MoodleMessaging::install(MoodleFake &fake)
{
    auto messaging = std::make_shared<MoodleMessaging>();
    messaging->m_fake = &fake;
    // Loading comes before registration, so a fixture that fails to parse or lacks a key throws
    // before any handler is in place.
    messaging->load(Json::parse(readFixture("moodle/messaging.json")));
    // The handlers capture this raw pointer, so they don't keep the object alive.
    MoodleMessaging *m = messaging.get();
    using Call = MoodleFake::Call;
    using User = MoodleFake::User;
    fake.function(kConversations, [m](const Call &c, const User &u) { return m->conversations(c, u); }, {"userid"});
    fake.function(
        kMessages, [m](const Call &c, const User &u) { return m->conversationMessages(c, u); },
        {"currentuserid", "convid"});
    fake.function(kRequests, [m](const Call &c, const User &u) { return m->contactRequests(c, u); }, {"userid"});
    fake.function(
        "core_message_send_instant_messages", [m](const Call &c, const User &u) { return m->send(c, u); },
        {"messages[0][touserid]", "messages[0][text]"});
    fake.function(
        "core_message_mark_all_conversation_messages_as_read",
        [m](const Call &c, const User &u) { return m->markRead(c, u); }, {"userid", "conversationid"});
    fake.function(
        "core_message_create_contact_request",
        [m](const Call &c, const User &u) { return m->createContactRequest(c, u); }, {"userid", "requesteduserid"});
    // Confirming and declining share one handler; the flag decides only whether the removed
    // request also makes the two users contacts.
    fake.function(
        "core_message_confirm_contact_request",
        [m](const Call &c, const User &u) { return m->answerContactRequest(c, u, true); },
        {"userid", "requesteduserid"});
    fake.function(
        "core_message_decline_contact_request",
        [m](const Call &c, const User &u) { return m->answerContactRequest(c, u, false); },
        {"userid", "requesteduserid"});
    return messaging;
}

// Keys are read with at(), so a missing one throws. The counters for new ids aren't advanced here,
// so ids in the fixture must stay clear of those the counters hand out: a new conversation with a
// used id would replace the loaded one.
void MoodleMessaging::load(const Json &data)
{
    const std::lock_guard lock(m_mutex);
    // Besides supplying names, this map decides who exists: send() and createContactRequest() turn
    // down ids that aren't in it.
    for (const Json &person : data.at("people"))
        m_names[person.at("id").get<std::int64_t>()] = person.at("fullname").get<std::string>();
    for (const Json &entry : data.at("conversations")) {
        Conversation conversation;
        conversation.id = entry.at("id").get<std::int64_t>();
        conversation.members = entry.at("members").get<std::vector<std::int64_t>>();
        // JSON object keys are strings, hence the conversion of the member id. The value is the id
        // of the last message that member has read, not a time or a count.
        for (const auto &[member, last] : entry.at("readto").items())
            conversation.readTo[std::stoll(member)] = last.get<std::int64_t>();
        // Messages stay in fixture order, and the rest of the class takes the last one as the
        // newest, so the fixture must list them oldest first.
        for (const Json &message : entry.at("messages")) {
            conversation.messages.push_back(Message{message.at("id").get<std::int64_t>(),
                                                    message.at("useridfrom").get<std::int64_t>(),
                                                    message.at("text").get<std::string>(),
                                                    message.at("timecreated").get<std::int64_t>()});
        }
        m_conversations[conversation.id] = std::move(conversation);
    }
    for (const Json &pair : data.at("contacts"))
        m_contacts.insert(pairOf(pair.at(0).get<std::int64_t>(), pair.at(1).get<std::int64_t>()));
    for (const Json &request : data.at("contactrequests")) {
        m_requests.push_back(Request{request.at("id").get<std::int64_t>(), request.at("userid").get<std::int64_t>(),
                                     request.at("requesteduserid").get<std::int64_t>(),
                                     request.at("timecreated").get<std::int64_t>()});
    }
}

// --- Steering ---------------------------------------------------------------------------

std::int64_t MoodleMessaging::receive(std::int64_t conversationId, std::int64_t fromUserId, const std::string &text,
                                      std::optional<std::int64_t> time)
{
    const std::lock_guard lock(m_mutex);
    // Throws std::out_of_range for an unknown conversation. The sender isn't checked against the
    // members.
    Conversation &conversation = m_conversations.at(conversationId);
    // Without an explicit time the message is placed after the last one. The text is stored
    // unformatted, so a caller that wants the site's markup has to pass it in.
    Message message{m_nextMessage++, fromUserId, text, time.value_or(nextTime(conversation))};
    conversation.messages.push_back(message);
    // An explicit time may lie before existing messages. With messages at 100 and 200, one
    // received at 150 must land between them, because unread counts and the latest message depend
    // on position. Equal times are ordered by id.
    std::stable_sort(conversation.messages.begin(), conversation.messages.end(), [](const Message &a, const Message &b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    // Writing counts as reading up to one's own message, so the sender's mark moves to it.
    // Messages sorted after it can still be unread for the sender.
    conversation.readTo[fromUserId] = message.id;
    return message.id;
}

// Doesn't look for an existing conversation between the two, so calling it twice gives two
// separate ones. The new one starts empty and without read marks.
std::int64_t MoodleMessaging::startConversation(std::int64_t userA, std::int64_t userB)
{
    const std::lock_guard lock(m_mutex);
    Conversation conversation;
    conversation.id = m_nextConversation++;
    conversation.members = {userA, userB};
    m_conversations[conversation.id] = conversation;
    return conversation.id;
}

// An unknown id is ignored. Afterwards reading or marking the conversation throws, just as it does
// for a user who isn't a member.
void MoodleMessaging::deleteConversation(std::int64_t conversationId)
{
    const std::lock_guard lock(m_mutex);
    m_conversations.erase(conversationId);
}

// The fault stays until it's replaced; set PageFault::none to clear it. Functions that don't go
// through page() ignore their entry.
void MoodleMessaging::setPageFault(const std::string &function, PageFault fault)
{
    const std::lock_guard lock(m_mutex);
    m_faults[function] = fault;
}

// Affects contactRequests() alone, which then returns an object with the list under "requests"
// instead of the bare list.
void MoodleMessaging::setContactRequestsWrapped(bool wrapped)
{
    const std::lock_guard lock(m_mutex);
    m_wrappedRequests = wrapped;
}

// While a text is set, each message to a known user fails with it and nothing is stored. Passing
// nullopt lifts the refusal.
void MoodleMessaging::refuseMessages(std::optional<std::string> errormessage)
{
    const std::lock_guard lock(m_mutex);
    m_refusal = std::move(errormessage);
}

// Only confirming and declining obey this flag; creating a request still works.
void MoodleMessaging::refuseContactActions(bool refuse)
{
    const std::lock_guard lock(m_mutex);
    m_refuseContactActions = refuse;
}

// --- Reading back -----------------------------------------------------------------------

std::int64_t MoodleMessaging::unreadCount(std::int64_t userId, std::int64_t conversationId) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_conversations.find(conversationId);
    return it == m_conversations.end() ? 0 : unreadLocked(userId, it->second);
}

// Returns the stored messages oldest first, bypassing page(), so a test sees the true state even
// while a fault is set.
std::vector<Json> MoodleMessaging::messages(std::int64_t conversationId) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<Json> out;
    const auto it = m_conversations.find(conversationId);
    if (it != m_conversations.end()) {
        for (const Message &message : it->second.messages)
            out.push_back(messageRecord(message));
    }
    return out;
}

bool MoodleMessaging::areContacts(std::int64_t userA, std::int64_t userB) const
{
    const std::lock_guard lock(m_mutex);
    return m_contacts.count(pairOf(userA, userB)) != 0;
}

// Direction matters here, unlike in areContacts(): a request from 3 to 7 isn't found when asked
// for as 7 to 3.
bool MoodleMessaging::hasContactRequest(std::int64_t from, std::int64_t to) const
{
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_requests.begin(), m_requests.end(),
                       [from, to](const Request &r) { return r.from == from && r.to == to; });
}

// --- Records ----------------------------------------------------------------------------

Json MoodleMessaging::memberRecord(std::int64_t userId, std::int64_t viewer) const
{
    // Reads m_names and m_contacts without locking, so the caller must hold m_mutex. Apart from
    // the name, the addresses and the two contact flags, the values are fixed.
    const std::string site = m_fake->siteUrl();
    const auto name = m_names.find(userId);
    const bool contact = m_contacts.count(pairOf(userId, viewer)) != 0;
    return Json{{"id", userId},
                {"fullname", name != m_names.end() ? name->second : "Пользователь " + std::to_string(userId)},
                {"profileurl", site + "/user/profile.php?id=" + std::to_string(userId)},
                {"profileimageurl", site + "/theme/image.php/boost/core/1/u/f1"},
                {"profileimageurlsmall", site + "/theme/image.php/boost/core/1/u/f2"},
                {"isonline", false},
                {"showonlinestatus", true},
                {"isblocked", false},
                {"iscontact", contact},
                {"isdeleted", false},
                {"canmessageevenifblocked", false},
                {"canmessage", true},
                {"requirescontact", false},
                {"cancreatecontact", !contact && userId != viewer}};
}

Json MoodleMessaging::messageRecord(const Message &message)
{
    return Json{{"id", message.id}, {"useridfrom", message.from}, {"text", message.text}, {"timecreated", message.time}};
}

// The caller must hold m_mutex. Counts by position rather than by comparing ids, since a backdated
// message can have a high id early in the list. With ids 5, 9, 7 in time order and the mark on 9,
// only 7 can be unread.
std::int64_t MoodleMessaging::unreadLocked(std::int64_t userId, const Conversation &conversation) const
{
    const auto read = conversation.readTo.find(userId);
    const std::int64_t last = read == conversation.readTo.end() ? 0 : read->second;
    // Stays -1 when there's no mark or the marked id isn't in the list; the count then starts at
    // index 0.
    std::int64_t lastPosition = -1;
    for (std::size_t i = 0; i < conversation.messages.size(); ++i) {
        if (conversation.messages[i].id == last)
            lastPosition = std::int64_t(i);
    }
    std::int64_t unread = 0;
    for (std::size_t i = std::size_t(lastPosition + 1); i < conversation.messages.size(); ++i) {
        // A user's own messages are never unread for that user, even past the mark.
        if (conversation.messages[i].from != userId)
            ++unread;
    }
    return unread;
}

// One page of `entries` at `from` (count 0: all), as the function's fault shapes it.
Json MoodleMessaging::page(const std::string &function, std::vector<Json> entries, std::int64_t from,
                           std::int64_t count) const
{
    const auto it = m_faults.find(function);
    const PageFault fault = it == m_faults.end() ? PageFault::none : it->second;
    // Ignoring the offset makes each request return the first page again, so a client that pages
    // on sees the same entries repeatedly.
    if (fault == PageFault::repeatFirstPage)
        from = 0;
    // A count of 0 means all entries, so it must not be raised: 0 would become 1 and cut the list
    // to a single entry. A limit of 2 yields up to 3.
    if (count > 0 && fault == PageFault::oneTooMany)
        ++count;
    Json out = Json::array();
    // A negative offset is treated as 0, and one past the end gives an empty page. With five
    // entries, offset 2 and count 2 return indexes 2 and 3.
    for (std::size_t i = std::size_t(std::max<std::int64_t>(from, 0));
         i < entries.size() && (count <= 0 || std::int64_t(out.size()) < count); ++i)
        out.push_back(entries[i]);
    // The id faults change only the first entry of the reply; the stored records keep their ids,
    // and an empty page is left alone.
    if (!out.empty() && fault == PageFault::zeroId)
        out[0]["id"] = 0;
    if (!out.empty() && fault == PageFault::textId)
        out[0]["id"] = std::to_string(out[0]["id"].get<std::int64_t>());
    return out;
}

// Returns null for an unknown id. The pointer leads into m_conversations, so it may be used only
// while the caller holds m_mutex.
MoodleMessaging::Conversation *MoodleMessaging::find(std::int64_t conversationId)
{
    const auto it = m_conversations.find(conversationId);
    return it == m_conversations.end() ? nullptr : &it->second;
}

// Keeps times strictly increasing when several messages fall within one second: with the last at
// 1000 and the clock also at 1000, the result is 1001. send() relies on this to append without
// sorting.
std::int64_t MoodleMessaging::nextTime(const Conversation &conversation) const
{
    const std::int64_t now = std::time(nullptr);
    return conversation.messages.empty() ? now : std::max(now, conversation.messages.back().time + 1);
}

// --- Functions --------------------------------------------------------------------------

Json MoodleMessaging::conversations(const MoodleFake::Call &call, const MoodleFake::User &user)
{
    // The arguments are checked before the lock is taken, so a refused or malformed call never
    // touches the shared state.
    requireSelf(integer(call, "userid", 0), user);
    const std::int64_t from = integer(call, "limitfrom", 0);
    const std::int64_t count = integer(call, "limitnum", 0);
    const std::lock_guard lock(m_mutex);
    std::vector<const Conversation *> own;
    for (const auto &[id, conversation] : m_conversations) {
        if (std::count(conversation.members.begin(), conversation.members.end(), user.id) != 0)
            own.push_back(&conversation);
    }
    // Latest activity first. An empty conversation counts as time 0 and so falls behind those with
    // messages; on equal times the higher id goes first, which keeps paging stable.
    std::stable_sort(own.begin(), own.end(), [](const Conversation *a, const Conversation *b) {
        const std::int64_t ta = a->messages.empty() ? 0 : a->messages.back().time;
        const std::int64_t tb = b->messages.empty() ? 0 : b->messages.back().time;
        return ta != tb ? ta > tb : a->id > b->id;
    });
    std::vector<Json> entries;
    for (const Conversation *conversation : own) {
        Json members = Json::array();
        // The viewer is left out of the member list but still counted in membercount, so a
        // conversation of two shows a count of 2 and one member.
        for (const std::int64_t member : conversation->members) {
            if (member != user.id)
                members.push_back(memberRecord(member, user.id));
        }
        // The list carries just the latest message as a preview; the rest come from
        // conversationMessages().
        Json messages = Json::array();
        if (!conversation->messages.empty())
            messages.push_back(messageRecord(conversation->messages.back()));
        const std::int64_t unread = unreadLocked(user.id, *conversation);
        // With nothing unread, unreadcount is null rather than 0, and isread is true.
        entries.push_back(Json{{"id", conversation->id},
                               {"name", ""},
                               {"subname", nullptr},
                               {"imageurl", nullptr},
                               {"type", 1},
                               {"membercount", conversation->members.size()},
                               {"ismuted", false},
                               {"isfavourite", false},
                               {"isread", unread == 0},
                               {"unreadcount", unread == 0 ? Json(nullptr) : Json(unread)},
                               {"members", std::move(members)},
                               {"messages", std::move(messages)},
                               {"candeletemessagesforallusers", false},
                               {"cansendmessagetoconversation", true}});
    }
    return Json{{"conversations", page(kConversations, std::move(entries), from, count)}};
}

Json MoodleMessaging::conversationMessages(const MoodleFake::Call &call, const MoodleFake::User &user)
{
    requireSelf(integer(call, "currentuserid", 0), user);
    const std::int64_t conversationId = integer(call, "convid", 0);
    const std::int64_t from = integer(call, "limitfrom", 0);
    const std::int64_t count = integer(call, "limitnum", 0);
    const bool newest = integer(call, "newest", 0) != 0;
    const std::lock_guard lock(m_mutex);
    const Conversation *conversation = find(conversationId);
    // A conversation that doesn't exist and one the user doesn't belong to give the same error.
    if (!conversation
        || std::count(conversation->members.begin(), conversation->members.end(), user.id) == 0)
        throw Exception{"moodle_exception", "User is not part of conversation.",
                        "error/User is not part of conversation."};
    std::vector<Json> entries;
    for (const Message &message : conversation->messages)
        entries.push_back(messageRecord(message));
    // Reversing comes before paging so that the offset counts from the newest end: of messages 1
    // to 5, a limit of 2 gives 5 and 4.
    if (newest)
        std::reverse(entries.begin(), entries.end());
    Json messages = page(kMessages, std::move(entries), from, count);
    // Members are gathered from the page, not the conversation: each sender appears once, in order
    // of first appearance, and someone who wrote nothing on this page is missing.
    std::set<std::int64_t> senders;
    Json members = Json::array();
    for (const Json &message : messages) {
        const std::int64_t sender = message.at("useridfrom").get<std::int64_t>();
        if (senders.insert(sender).second)
            members.push_back(memberRecord(sender, user.id));
    }
    return Json{{"id", conversationId}, {"members", std::move(members)}, {"messages", std::move(messages)}};
}

Json MoodleMessaging::contactRequests(const MoodleFake::Call &call, const MoodleFake::User &user)
{
    requireSelf(integer(call, "userid", 0), user);
    const std::int64_t from = integer(call, "limitfrom", 0);
    const std::int64_t count = integer(call, "limitnum", 0);
    const std::lock_guard lock(m_mutex);
    std::vector<Request> received;
    for (const Request &request : m_requests) {
        if (request.to == user.id)
            received.push_back(request);
    }
    // Oldest request first; requests with equal times keep their stored order.
    std::stable_sort(received.begin(), received.end(),
                     [](const Request &a, const Request &b) { return a.time < b.time; });
    std::vector<Json> entries;
    for (const Request &request : received) {
        // The record's own id is the requester's user id, while the request's id sits in the
        // nested list. The id faults of page() therefore hit the user id.
        Json record = memberRecord(request.from, user.id);
        record["contactrequests"] = Json::array({Json{{"id", request.id},
                                                      {"userid", request.from},
                                                      {"requesteduserid", request.to},
                                                      {"timecreated", request.time}}});
        entries.push_back(std::move(record));
    }
    Json list = page(kRequests, std::move(entries), from, count);
    if (m_wrappedRequests)
        return Json{{"requests", std::move(list)}};
    return list;
}

// There's no requireSelf() because the sender is taken from the logged-in user, not from a field.
// Each message gets its own result, so an unknown recipient or a refusal doesn't stop those after
// it.
Json MoodleMessaging::send(const MoodleFake::Call &call, const MoodleFake::User &user)
{
    const std::lock_guard lock(m_mutex);
    Json results = Json::array();
    for (int i = 0;; ++i) {
        const std::string prefix = "messages[" + std::to_string(i) + "]";
        // The batch ends at the first missing index: with entries 0 and 2 given, only entry 0 is
        // sent.
        if (!call.fields.has(prefix + "[touserid]"))
            break;
        const std::int64_t to = integer(call, prefix + "[touserid]", 0);
        const std::string text = call.fields.get(prefix + "[text]").value_or(std::string());
        // The id -1 stands for failure and is accompanied by errormessage; a successful send
        // overwrites it below.
        Json result{{"msgid", -1}};
        if (const auto clientId = call.fields.get(prefix + "[clientmsgid]"))
            result["clientmsgid"] = *clientId;
        // An unknown recipient is reported first, even while a refusal is set.
        if (m_names.count(to) == 0) {
            result["errormessage"] = "Can not find destination user id " + std::to_string(to);
        } else if (m_refusal) {
            result["errormessage"] = *m_refusal;
        } else {
            Conversation *conversation = nullptr;
            // The loop doesn't stop at a match, so among several fitting conversations the last
            // one visited is used. Those with more than two members are passed over.
            for (auto &[id, candidate] : m_conversations) {
                const auto &members = candidate.members;
                if (members.size() == 2 && std::count(members.begin(), members.end(), user.id)
                    && std::count(members.begin(), members.end(), to))
                    conversation = &candidate;
            }
            if (!conversation) {
                Conversation created;
                created.id = m_nextConversation++;
                created.members = {user.id, to};
                // Takes the address of the stored copy, as the local one ends with this block.
                conversation = &(m_conversations[created.id] = created);
            }
            const Message message{m_nextMessage++, user.id, formatted(text), nextTime(*conversation)};
            conversation->messages.push_back(message);
            conversation->readTo[user.id] = message.id;
            result["msgid"] = message.id;
            result["text"] = message.text;
            result["timecreated"] = message.time;
            result["conversationid"] = conversation->id;
            result["useridfrom"] = user.id;
        }
        result["candeletemessagesforallusers"] = false;
        results.push_back(std::move(result));
    }
    return results;
}

Json MoodleMessaging::markRead(const MoodleFake::Call &call, const MoodleFake::User &user)
{
    requireSelf(integer(call, "userid", 0), user);
    const std::lock_guard lock(m_mutex);
    Conversation *conversation = find(integer(call, "conversationid", 0));
    if (!conversation || std::count(conversation->members.begin(), conversation->members.end(), user.id) == 0)
        throw Exception{"moodle_exception", "accessdenied", "Access denied"};
    // The mark goes on the last message by position, which brings the unread count to 0. An empty
    // conversation has no message to mark, so nothing changes.
    if (!conversation->messages.empty())
        conversation->readTo[user.id] = conversation->messages.back().id;
    return nullptr;
}

Json MoodleMessaging::createContactRequest(const MoodleFake::Call &call, const MoodleFake::User &user)
{
    requireSelf(integer(call, "userid", 0), user);
    const std::int64_t requested = integer(call, "requesteduserid", 0);
    const std::lock_guard lock(m_mutex);
    // One can't ask oneself, an unknown user or an existing contact. The reply then holds only
    // warnings and no "request" key.
    if (requested == user.id || m_names.count(requested) == 0 || m_contacts.count(pairOf(user.id, requested)) != 0) {
        return Json{{"warnings", Json::array({messageWarning(requested, "cannotcreatecontactrequest",
                                                      "You are unable to create a contact request for this user")})}};
    }
    // A pending request in either direction counts. If 3 has already asked 7 and 7 now asks 3, the
    // reply is the request from 3 and no second one is made.
    auto existing = std::find_if(m_requests.begin(), m_requests.end(), [&](const Request &r) {
        return pairOf(r.from, r.to) == pairOf(user.id, requested);
    });
    if (existing == m_requests.end()) {
        m_requests.push_back(Request{m_nextRequest++, user.id, requested, std::int64_t(std::time(nullptr))});
        // push_back may have moved the elements, so the iterator is taken afresh; the reply below
        // then serves both cases.
        existing = m_requests.end() - 1;
    }
    Json out{{"request", Json{{"id", existing->id},
                              {"userid", existing->from},
                              {"requesteduserid", existing->to},
                              {"timecreated", existing->time}}},
             {"warnings", Json::array()}};
    return out;
}

Json MoodleMessaging::answerContactRequest(const MoodleFake::Call &call, const MoodleFake::User &user, bool confirm)
{
    // Here userid names the one who asked and requesteduserid the one answering, so the identity
    // check is on the second field, unlike in createContactRequest().
    const std::int64_t requester = integer(call, "userid", 0);
    requireSelf(integer(call, "requesteduserid", 0), user);
    const std::lock_guard lock(m_mutex);
    // The request stays pending, so it can still be answered once the refusal is lifted.
    if (m_refuseContactActions)
        return Json::array({messageWarning(requester, "contactrequestnotfound", "The contact request could not be answered")});
    const auto found = std::find_if(m_requests.begin(), m_requests.end(),
                                    [&](const Request &r) { return r.from == requester && r.to == user.id; });
    // Without a matching request nothing changes, and the reply is the same empty list as on
    // success. Confirming twice therefore gives no warning.
    if (found != m_requests.end()) {
        m_requests.erase(found);
        if (confirm)
            m_contacts.insert(pairOf(requester, user.id));
    }
    return Json::array();
}

} // namespace kelmor::sandbox
