// The Moodle client's remembered-recent lists: small per-owner buckets of the last answers,
// served when the site cannot be reached.

#include "features/elearning/client/elearning_api_client.h"

#include "features/elearning/client/moodle_values.h"

namespace kelmor {

namespace {

// One write of a bucket, already in its turn. Every failure is swallowed.
QCoro::Task<> writeRecent(QPointer<ElearningApiClient> client, ElearningApiClient::OwnerCheck check, QString bucket,
                          QString key, std::optional<Json> value, int limit)
{
    try {
        // The write may have waited in the queue, so the client can be gone or the owner changed
        // by now.
        if (!client || !check.isCurrent())
            co_return;
        QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = client->readMetadata(bucket);
        const MoodleResult<std::optional<MoodleMetadataSnapshot>> stored = co_await std::move(reading);
        // A failed read ends the write; going on would replace the whole bucket with this one
        // entry.
        if (!client || !check.isCurrent() || stored.isError())
            co_return;
        const Json old = stored.value() ? stored.value()->data : Json::object();

        Json order = Json::array();
        const std::string keyText = json::toStd(key);
        // The order runs from oldest to newest. The key is left out here and appended again below,
        // so with [a, b, c] remembering b gives [a, c, b].
        if (const auto it = old.find("order"); old.is_object() && it != old.end() && it->is_array()) {
            for (const Json &entry : *it) {
                const QString text = moodle_values::textForm(entry);
                if (text != key)
                    order.push_back(json::toStd(text));
            }
        }
        Json items = Json::object();
        if (const auto it = old.find("items"); old.is_object() && it != old.end() && it->is_object())
            items = *it;
        if (value) {
            order.push_back(keyText);
            items[keyText] = *value;
        } else {
            // No value means forget the key; if it is not stored, the bucket is not rewritten.
            if (!items.contains(keyText))
                co_return;
            items.erase(keyText);
        }
        // Drops the oldest entries from both parts together. With limit 3, adding d to [a, b, c]
        // removes a; a negative limit counts as 0 and empties the order.
        while (order.size() > std::size_t(std::max(limit, 0))) {
            items.erase(order.front().get<std::string>());
            order.erase(order.begin());
        }
        QCoro::Task<MoodleResult<Unit>> writing =
            client->cacheReadMetadata(bucket, Json{{"order", std::move(order)}, {"items", std::move(items)}}, check.snapshot());
        co_await std::move(writing);
    } catch (...) {
    }
}

} // namespace

QCoro::Task<> ElearningApiClient::rememberRecent(QString bucket, QString key, std::optional<Json> value, int limit)
{
    QPointer<ElearningApiClient> self(this);
    const OwnerCheck check = ownerCheck();
    const bool scoped = m_deps.metadataStore && m_deps.sessionScope;
    // With a store and a session scope but no current session, there is no owner to keep the entry
    // for.
    if (scoped && !check.snapshot())
        co_return;
    // One queue per session generation and bucket: generation 7 and bucket x give "7/x". Writes
    // read, change and replace the whole bucket, so two running at once would lose an entry.
    const QString queueKey =
        (check.snapshot() ? QString::number(check.snapshot()->generation()) : QStringLiteral("null")) + u'/' + bucket;
    std::shared_ptr<async::SerialQueue> &slot = m_recentWrites[queueKey];
    if (!slot)
        slot = std::make_shared<async::SerialQueue>();
    const std::shared_ptr<async::SerialQueue> queue = slot;
    // The lambda only forwards; writeRecent takes its arguments by value and so owns them across
    // its waits.
    QCoro::Task<> writing = queue->enqueue<void>([self, check, bucket, key, value, limit]() {
        return writeRecent(self, check, bucket, key, value, limit);
    });
    co_await std::move(writing);
    // The last write to finish removes the queue; while others are pending it has to stay.
    if (!self || queue->pending() != 0)
        co_return;
    // Looked up afresh, as the map may have changed during the wait and hold another queue under
    // this key.
    if (const auto it = m_recentWrites.find(queueKey); it != m_recentWrites.end() && it->second == queue)
        m_recentWrites.erase(it);
}

// A failed read, a malformed bucket and an unknown key all give an empty result. Recalling does
// not move the key in the order.
QCoro::Task<std::optional<Json>> ElearningApiClient::recallRecent(QString bucket, QString key)
{
    try {
        QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = readMetadata(bucket);
        const MoodleResult<std::optional<MoodleMetadataSnapshot>> stored = co_await std::move(reading);
        if (stored.isError() || !stored.value())
            co_return std::nullopt;
        const Json &data = stored.value()->data;
        if (!data.is_object())
            co_return std::nullopt;
        const auto items = data.find("items");
        if (items == data.end() || !items->is_object())
            co_return std::nullopt;
        const auto item = items->find(json::toStd(key));
        if (item == items->end())
            co_return std::nullopt;
        co_return *item;
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace kelmor
