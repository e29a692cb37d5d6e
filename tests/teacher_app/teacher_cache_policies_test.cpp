// The bounds of the vault's cache: the age and size trim with the rows queued attendance
// depends on, and the eviction of stored submission contents.

#include "teacher_app/data/teacher_cache_policies.h"

#include "teacher_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace kelmor::teacher {
namespace {

using test::dumped;
using test::js;

// A fixed clock for the whole file: it is passed to the trim and is also the base of the stamps,
// so ages are exact to the second and do not depend on the day of the run.
const DateTime kNow = DateTime::local(2026, 3, 1, 12, 0);

// An empty `saved` leaves the key out altogether, which is a different case from a stamp that is
// present but cannot be read.
Json row(const std::string &saved, Json data = 1)
{
    Json r = Json::object();
    if (!saved.empty())
        r["saved"] = saved;
    r["data"] = std::move(data);
    return r;
}

// Turns an age into the stamp a row of that age would carry, counted back from kNow.
std::string ago(std::chrono::seconds age)
{
    return json::toStd(kNow.subtract(age).toIso8601String());
}

// Keys come back in the order the object holds them. The expectations list "exactly 30 days"
// before "29 days", so they rely on Json keeping insertion order and on the trim not reordering
// rows.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    return keys;
}

TEST(TeacherCacheLifecyclePolicyTest, AgeTrimAndClearKeepProtectedRows)
{
    using std::chrono::hours;
    using std::chrono::seconds;
    const std::string s57 = json::toStd(TeacherCacheLifecyclePolicy::sessionReadKey(QStringLiteral("57")));
    const std::string s58 = json::toStd(TeacherCacheLifecyclePolicy::sessionReadKey(QStringLiteral("58")));
    EXPECT_EQ(s57, R"(local_kelmor_get_session:{"sessionid":"57"})");
    Json document = Json::object();
    // The queue names one session by number and the other by string, and both must protect their
    // reads. The null id and the bare 7 protect nothing and must not stop the trim.
    document["pending"] = js(R"([{"kind":"mark","sessionid":57},{"kind":"mark","sessionid":"58"},
                                 {"kind":"open","sessionid":null},7])");
    document["cache"] = Json::object();
    Json &cache = document["cache"];
    // 30 days are 30 × 86400 = 2592000 seconds. A row of exactly that age stays and one second
    // more drops it.
    cache["older than 30 days"] = row(ago(seconds(2592001)));
    cache["exactly 30 days"] = row(ago(seconds(2592000)));
    cache["29 days"] = row(ago(hours(29 * 24)));
    cache["no stamp"] = row("");
    cache["bad stamp"] = row("yesterday");
    // Both session reads would go on their own merits, one by age and one for want of a stamp.
    // They stay because the queue names sessions 57 and 58.
    cache[s57] = row(ago(hours(90 * 24)));
    cache[s58] = row("");
    cache["session 59"] = row(ago(hours(1)));

    Json trimmed = document;
    TeacherCacheLifecyclePolicy::trim(trimmed, kNow);
    EXPECT_EQ(keysOf(trimmed["cache"]), (std::vector<std::string>{"exactly 30 days", "29 days", s57, s58, "session 59"}));

    // With the third argument set, age no longer matters: even the row saved an hour ago goes, and
    // the protected ones stay.
    Json cleared = document;
    TeacherCacheLifecyclePolicy::trim(cleared, kNow, true);
    EXPECT_EQ(keysOf(cleared["cache"]), (std::vector<std::string>{s57, s58}));

    // Once the queue is empty the old session read goes like any other row.
    document.erase("pending");
    TeacherCacheLifecyclePolicy::trim(document, kNow);
    EXPECT_FALSE(document["cache"].contains(s57));

    // A document without a cache gains an empty one, so the result has the key either way.
    Json empty = Json::object();
    TeacherCacheLifecyclePolicy::trim(empty, kNow);
    EXPECT_EQ(dumped(empty), R"({"cache":{}})");
}

TEST(TeacherCacheLifecyclePolicyTest, SizeTrimDropsTheOldestUntilTheBudgetFits)
{
    Json document = Json::object();
    document["pending"] = js(R"([{"kind":"mark","sessionid":57}])");
    Json &cache = document["cache"];
    // 52 rows of 102400 bytes carry 5324800 bytes of data before keys and stamps are counted.
    const std::string block(100 * 1024, 'x');
    // 52 rows of about 100 KiB: row i saved i minutes after the oldest; the protected row
    // is the oldest of all.
    cache[json::toStd(TeacherCacheLifecyclePolicy::sessionReadKey(QStringLiteral("57")))] =
        row(ago(std::chrono::hours(24 * 20)), block);
    // Ages run from 60 minutes for r0 down to 10 minutes for r50, so a higher number means a newer
    // row.
    for (int i = 0; i < 51; ++i)
        cache["r" + std::to_string(i)] = row(ago(std::chrono::minutes(60 - i)), block);
    TeacherCacheLifecyclePolicy::trim(document, kNow);

    const Json &kept = document["cache"];
    // The budget is held against the serialized cache alone, without the pending queue.
    EXPECT_LE(json::dump(kept).size(), TeacherCacheLifecyclePolicy::kBudgetBytes);
    EXPECT_TRUE(kept.contains(R"(local_kelmor_get_session:{"sessionid":"57"})"));
    // The newest rows remain, and one more of the oldest would not have fitted.
    const std::size_t remaining = kept.size() - 1;
    // The protected row is left out of the count. With 40 other rows kept this gives 11, so r11 to
    // r50 must be present and r0 to r10 gone.
    const int firstKept = 51 - int(remaining);
    for (int i = 0; i < 51; ++i)
        EXPECT_EQ(kept.contains("r" + std::to_string(i)), i >= firstKept) << i;
    // The row put back has no stamp and is thus slightly shorter than the dropped one. If even
    // this exceeds the budget, the trim did not drop a row too many.
    Json withOneMore = kept;
    withOneMore["r" + std::to_string(firstKept - 1)] = row("", block);
    EXPECT_GT(json::dump(withOneMore).size(), TeacherCacheLifecyclePolicy::kBudgetBytes);
}

TEST(TeacherSubmissionCachePolicyTest, EvictsTheOldestContentsUntilTheBudgetFits)
{
    // One text is 307200 bytes and five make 1536000. Dropping one leaves 1228800, still above 1
    // MiB (1048576); dropping two leaves 921600, which fits.
    const std::string text(300 * 1024, 'a');
    const auto submission = [&text](int id, const char *state) {
        Json content = Json::object();
        content["version"] = 1;
        content["state"] = state;
        content["text"] = text;
        return Json{{"id", id}, {"status", "submitted"}, {"content", std::move(content)}};
    };
    // Submissions 22 and 31 carry a text too but are not in the stored state, so they do not
    // count; with them the total would still be too large after two evictions. "other" is the
    // oldest row, yet its key lacks the submissions prefix and it is left alone.
    Json cache = Json::object();
    cache["submissions:2"] = row("2026-02-01T10:00:00.000",
                                 Json::array({submission(21, "stored"), submission(22, "missing")}));
    cache["submissions:1"] = row("2026-02-01T10:00:00.000", Json::array({submission(11, "stored")}));
    cache["other"] = row("2020-01-01T00:00:00.000", Json::array({submission(1, "stored")}));
    cache["submissions:3"] = row("2026-02-02T10:00:00.000",
                                 Json::array({submission(31, "evicted"), submission(32, "stored"), submission(33, "stored"),
                                              submission(34, "stored")}));
    const Json before = cache;

    // The policy returns a changed copy, and the argument must come out as it went in.
    const Json applied = TeacherSubmissionCachePolicy::apply(cache);
    EXPECT_EQ(cache, before);
    const auto state = [&applied](const char *key, int index) {
        return applied[key]["data"][index]["content"]["state"].get<std::string>();
    };
    // Five stored contents of 300 KiB: the two oldest go (equal stamps: by key), then 1 MiB fits.
    EXPECT_EQ(state("submissions:1", 0), "evicted");
    EXPECT_EQ(state("submissions:2", 0), "evicted");
    EXPECT_EQ(state("submissions:2", 1), "missing");
    EXPECT_EQ(state("submissions:3", 1), "stored");
    EXPECT_EQ(state("submissions:3", 3), "stored");
    EXPECT_EQ(state("other", 0), "stored");
    // Eviction removes the text but keeps the version and the new state, so a reader can tell an
    // evicted content from an absent one.
    EXPECT_EQ(dumped(applied["submissions:1"]["data"][0]), R"({"id":11,"status":"submitted","content":{"version":1,"state":"evicted"}})");

    const Json noSubmissions = js(R"({"a":{"saved":"x","data":[{"content":{"state":"stored"}}]}})");
    EXPECT_EQ(TeacherSubmissionCachePolicy::apply(noSubmissions), noSubmissions);
}

} // namespace
} // namespace kelmor::teacher
