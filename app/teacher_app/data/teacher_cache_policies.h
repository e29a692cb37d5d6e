#pragma once

// The bounds of the account document's "cache" object: the age and size trim of every
// vault write, and the eviction of stored submission contents.

#include "core/json/json.h"
#include "core/time/date_time.h"

#include <QSet>
#include <QString>

namespace kelmor::teacher {

// Cache rows are {"saved": local ISO-8601 text, "data": value}; a stamp that is absent or
// unreadable counts as 1970-01-01T00:00:00Z. The session reads that queued attendance
// marks depend on are never dropped.
struct TeacherCacheLifecyclePolicy {
    static constexpr qint64 kMaxAgeSeconds = 2592000; // 30 days
    static constexpr qint64 kBudgetBytes = 4194304; // of the cache's compact JSON text

    // Replaces the document's "cache" (an empty object when there was none) by one without
    // the rows older than 30 days before `now` and then without the oldest rows until its
    // text fits the budget; with `clear`, without any row that is not protected.
    static void trim(Json &document, const DateTime &now, bool clear = false);
    // The cache keys of the session reads of the sessions with queued items.
    static QSet<QString> protectedKeys(const Json &document);
    // "local_kelmor_get_session:{"sessionid":"<id>"}", the offline read path's key.
    static QString sessionReadKey(const QString &sessionId);
};

// Keeps the stored contents of cached submissions within 1 MiB together by replacing the
// oldest with the "evicted" marker; the submissions themselves remain.
struct TeacherSubmissionCachePolicy {
    static constexpr qint64 kBudgetBytes = 1048576;

    // A new cache object; `cache` is left unchanged.
    static Json apply(const Json &cache);
};

// The "saved" stamp of a cache row as an instant; the epoch when absent or unreadable.
DateTime teacherCacheStamp(const Json &row);

} // namespace kelmor::teacher
