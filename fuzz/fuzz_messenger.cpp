// The messenger's readers: the pages and send confirmations of the messaging replies on
// every object inside any JSON value, and a stored conversation row whose members and
// last message hold any text.

#include "core/json/json.h"
#include "features/elearning/messenger/messaging_api.h"
#include "features/elearning/messenger/messaging_reading.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <vector>

using namespace kelmor;

namespace {

constexpr qint64 kLimit = MoodleMessagingApi::kPageSize;

// A reader may drop rows but not invent them: 2 items from 3 raw rows pass, 4 items abort. With
// `checked` the raw count must also stay within the page size.
template <typename T>
void checkPage(const MoodleResult<MoodlePage<T>> &page, bool checked)
{
    if (!page)
        return;
    const MoodlePage<T> &read = page.value();
    if (read.items.size() > read.rawCount || (checked && read.rawCount > kLimit))
        std::abort();
}

void readReply(const Json &v)
{
    checkPage(messaging_reading::messagesPage(v, 0, kLimit), true);
    checkPage(messaging_reading::conversationsPage(v, kLimit, kLimit), true);
    // Only the item count is held against the raw count here; the raw count itself may exceed the
    // limit.
    checkPage(messaging_reading::contactRequestsPage(v, 0, kLimit), false);
    const MoodleResult<Message> sent = MoodleMessagingApi::readSendReply(v, 7, QStringLiteral("text"),
                                                                         DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000, true));
    // A refused reply is fine, but an accepted one must carry a positive message id, a positive
    // sender and a time of at least 1.
    if (sent && (sent.value().id <= 0 || sent.value().userIdFrom <= 0 || sent.value().timeCreated < 1))
        std::abort();
}

// A stored row with `members` and `last` as its JSON texts.
void readRow(const std::optional<QString> &members, const std::optional<QString> &last)
{
    OfflineConversation row;
    row.conversationId = 5;
    row.membersJson = members;
    row.lastMessageJson = last;
    const MoodleResult<Conversation> read = messaging_reading::storedConversation(row);
    // The row stores just one last message, so a conversation rebuilt from it can hold one message
    // or none.
    if (read && read.value().messages.size() > 1)
        std::abort();
    (void)messaging_reading::storedLastMessageId(row);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    // The stored row is read before the bytes are parsed, so text that is not JSON reaches its
    // readers too.
    readRow(text, text);
    // The first line break splits the input into two independent texts: "[]", a break and "{}"
    // give members "[]" and last message "{}". Later breaks stay in the second part.
    const qsizetype cut = text.indexOf(u'\n');
    if (cut >= 0)
        readRow(text.left(cut), text.mid(cut + 1));
    // Absent members are a different case from members stored as an empty text.
    readRow(std::nullopt, text);

    const std::optional<Json> value = json::parse(bytes);
    if (!value)
        return 0;
    std::vector<const Json *> pending{&*value};
    while (!pending.empty()) {
        const Json *at = pending.back();
        pending.pop_back();
        readReply(*at);
        // Only objects and arrays are opened. Iterating a scalar in nlohmann yields the scalar
        // itself, so without this test the walk would not end.
        if (at->is_structured()) {
            for (const Json &child : *at)
                pending.push_back(&child);
        }
    }
    return 0;
}
