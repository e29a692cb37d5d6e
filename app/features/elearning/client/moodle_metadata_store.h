#pragma once

#include "core/auth/session_scope.h"
#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "core/storage/store_error.h"
#include "core/time/date_time.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class Scheduler;

// A value read from the metadata store with the moment it was written.
struct MoodleMetadataSnapshot {
    Json data; // always an object
    DateTime savedAt; // UTC

    bool operator==(const MoodleMetadataSnapshot &) const = default;
};

// What a page that shows its saved copy says above it: when the copy was saved (local
// time) and whether Moodle is being asked or did not answer.
QString savedCopyNotice(const DateTime &savedAt, bool refreshing);

// Small JSON objects kept per signed-in owner in files, so that learning data read from
// Moodle can be shown again without a network and screens can remember choices per owner.
//
// Each value lives in "<app data>/moodle_metadata_v1/<owner>/<key>.json" as one compact
// JSON object {"version": 1, "owner": <owner>, "savedAt": "<UTC ISO-8601>Z", "data": …},
// the data cleaned by sanitizeCourseExport. A write goes to a temporary file in the same
// directory ("<file>.<session generation>.<µs since the epoch>.<store id>.<counter>.tmp"),
// which is flushed to disk and renamed over the file right after the last session check,
// with no wait between the two; the temporary file never outlives the write. A read
// yields nothing for a missing, foreign, outdated or damaged file and creates no
// directory. Every read and write is tracked under its owner until it ends, so that the
// deletion of an owner's data can wait for them (waitForOwnerOperations).
//
// Keys match ^[a-z0-9_-]+$; any other key fails with an argument error before anything
// touches the disk. A session that is no longer current (or an owner guard that refuses)
// ends a read or write with StaleSessionException, and a write then leaves the previous
// file as it was. Failures of the file system are StoreError values of kind FileSystem.
class MoodleMetadataStore {
public:
    // An extra check awaited before every file step; it refuses by throwing
    // StaleSessionException. The application's store has none; a job that runs beside
    // the application (background sync) passes one that re-reads the stored owner.
    using OwnerGuard = std::function<QCoro::Task<>()>;

    MoodleMetadataStore(std::shared_ptr<SessionScope> scope, std::shared_ptr<Scheduler> scheduler,
                        OwnerGuard ownerGuard = {});

    // Writes `data` (an object) under `key` for the owner of `snapshot`, the snapshot the
    // caller took before its own waits.
    QCoro::Task<storage::StoreResult<Unit>> write(QString key, Json data, SessionSnapshot snapshot);

    // The value under `key` of the current session's owner, or nothing. Throws
    // StaleSessionException when no session is active.
    QCoro::Task<storage::StoreResult<std::optional<MoodleMetadataSnapshot>>> read(QString key);

    // Completes once every read and write that was running for `owner` when it was called
    // has ended, however it ended. Never fails.
    static QCoro::Task<> waitForOwnerOperations(OwnerId owner);

    static bool isValidKey(const QString &key);
    // "<app data>/moodle_metadata_v1/<owner>/<key>.json"; the key is not checked.
    static storage::StoreResult<QString> filePath(OwnerId owner, const QString &key);

    const std::shared_ptr<SessionScope> &scope() const { return m_scope; }

private:
    std::shared_ptr<SessionScope> m_scope;
    std::shared_ptr<Scheduler> m_scheduler;
    OwnerGuard m_ownerGuard;
    quint32 m_identity;
    qint64 m_tempCounter = 0;
};

// The application's store, on the one SessionScope; logout drops it.
extern const state::Provider<MoodleMetadataStore> moodleMetadataStoreProvider;

} // namespace kelmor
