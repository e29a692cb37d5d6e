/*
 * Keeps the offline cache within its limits of age and size. Both policies order rows by their
 * "saved" stamp and give up the oldest first, measuring size as the bytes of compact JSON. The
 * lifecycle policy removes whole rows but spares the session reads that queued items refer to. The
 * submission policy keeps its rows and replaces only the stored contents inside them.
 */
#include "teacher_app/data/teacher_cache_policies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace kelmor::teacher {

namespace {

// The dump is UTF-8, so the size is in bytes, not characters: a Cyrillic letter written unescaped
// counts as two.
std::int64_t textBytes(const Json &value)
{
    return json::dump(value).size();
}

// A text id is taken without its quotes and a number is dumped, so 42 and "42" both give 42 and
// lead to the same cache key.
std::string idText(const Json &id)
{
    return id.is_string() ? id.get<std::string>() : json::dump(id).toStdString();
}

} // namespace

DateTime teacherCacheStamp(const Json &row)
{
    if (row.is_object()) {
        if (const auto saved = row.find("saved"); saved != row.end() && saved->is_string()) {
            if (const std::optional<DateTime> stamp = DateTime::tryParse(json::toQString(saved->get<std::string>())))
                return *stamp;
        }
    }
    return DateTime::fromMicrosecondsSinceEpoch(0, true);
}

QString TeacherCacheLifecyclePolicy::sessionReadKey(const QString &sessionId)
{
    // The id is placed as a JSON text even when it is a number, and the key is compared character
    // by character. A different spelling would leave a queued session unprotected.
    Json parameters = Json::object();
    parameters["sessionid"] = json::toStd(sessionId);
    return QStringLiteral("local_kelmor_get_session:") + QString::fromUtf8(json::dump(parameters));
}

QSet<QString> TeacherCacheLifecyclePolicy::protectedKeys(const Json &document)
{
    QSet<QString> keys;
    const auto pending = document.find("pending");
    if (pending == document.end() || !pending->is_array())
        return keys;
    for (const Json &item : *pending) {
        if (!item.is_object())
            continue;
        // Items without a session id, or with a null one, depend on no saved read and protect
        // nothing.
        const auto session = item.find("sessionid");
        if (session != item.end() && !session->is_null())
            keys.insert(sessionReadKey(json::toQString(idText(*session))));
    }
    return keys;
}

void TeacherCacheLifecyclePolicy::trim(Json &document, const DateTime &now, bool clear)
{
    Json cache = Json::object();
    if (const auto stored = document.find("cache"); stored != document.end() && stored->is_object())
        cache = *stored;
    const QSet<QString> keep = protectedKeys(document);
    // Stamps are compared in microseconds: 30 days are 2592000 seconds, or 2592000000000
    // microseconds.
    const std::int64_t cutoff = now.microsecondsSinceEpoch() - kMaxAgeSeconds * 1000000;

    struct Candidate {
        std::string key;
        std::int64_t stamp;
    };
    std::vector<Candidate> candidates;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (!keep.contains(json::toQString(it.key())))
            candidates.push_back({it.key(), teacherCacheStamp(it.value()).microsecondsSinceEpoch()});
    }
    // Oldest rows come first, and rows with equal stamps keep the order in which the cache lists
    // them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.stamp < b.stamp; });

    for (const Candidate &candidate : candidates) {
        // A row saved exactly 30 days ago stays, since only older stamps are below the cutoff. A
        // row with an unreadable stamp counts as 1970 and so goes at once.
        if (clear || candidate.stamp < cutoff)
            cache.erase(candidate.key);
    }
    // Protected rows count towards the size but are not candidates, so the cache can stay above
    // the budget when they alone exceed it.
    std::int64_t bytes = textBytes(cache);
    for (const Candidate &candidate : candidates) {
        if (bytes <= kBudgetBytes)
            break;
        const auto row = cache.find(candidate.key);
        // The candidate list still names the rows that the age pass erased.
        if (row == cache.end())
            continue;
        Json member = Json::object();
        member[candidate.key] = std::move(*row);
        // Removing a row frees its member text and one comma, but not the two braces of the helper
        // object: for {"k":1} that is 7 - 2 + 1 = 6 bytes. This spares a new dump of the whole
        // cache for each row.
        bytes -= textBytes(member) - 1;
        cache.erase(candidate.key);
    }
    document["cache"] = std::move(cache);
}

Json TeacherSubmissionCachePolicy::apply(const Json &cache)
{
    Json result = cache;
    if (!result.is_object())
        return result;

    struct Row {
        std::string key;
        std::int64_t stamp;
    };
    std::vector<Row> rows;
    for (auto it = result.begin(); it != result.end(); ++it) {
        const Json &value = it.value();
        if (it.key().rfind("submissions:", 0) != 0 || !value.is_object())
            continue;
        if (const auto data = value.find("data"); data != value.end() && data->is_array())
            rows.push_back({it.key(), teacherCacheStamp(value).microsecondsSinceEpoch()});
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        // std::sort does not keep the order of equal elements, so the key breaks ties and the same
        // cache gives the same evictions.
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.key < b.key;
    });

    struct Item {
        // Points into `result`. It stays valid because the later loop replaces contents in place
        // and neither adds nor removes elements.
        Json *content;
        std::int64_t bytes;
    };
    std::vector<Item> items;
    std::int64_t total = 0;
    for (const Row &row : rows) {
        for (Json &submission : result[row.key]["data"]) {
            if (!submission.is_object())
                continue;
            const auto content = submission.find("content");
            if (content == submission.end() || !content->is_object())
                continue;
            // A content already marked missing or evicted has nothing left to free, so it is
            // neither counted nor replaced.
            const auto state = content->find("state");
            if (state != content->end() && state->is_string()
                && (*state == "missing" || *state == "evicted"))
                continue;
            const std::int64_t bytes = textBytes(*content);
            items.push_back({&*content, bytes});
            total += bytes;
        }
    }
    // With contents of 600000, 500000 and 300000 bytes, oldest first, the total of 1400000 is
    // above 1048576. Evicting the first leaves 800000 and the loop stops. The small markers are
    // not added back to the total.
    for (const Item &item : items) {
        if (total <= kBudgetBytes)
            break;
        Json evicted = Json::object();
        evicted["version"] = 1;
        evicted["state"] = "evicted";
        *item.content = std::move(evicted);
        total -= item.bytes;
    }
    return result;
}

} // namespace kelmor::teacher
