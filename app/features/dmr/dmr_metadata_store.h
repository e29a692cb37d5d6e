#pragma once

#include "core/async/deferred.h"
#include "core/auth/session_scope.h"
#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kelmor {

class Scheduler;

// A value read back from the cabinet metadata store.
struct DmrSavedValue {
    Json value;      // as the caller saved it; may be null
    DateTime savedAt; // when it was written (UTC)
    DateTime readAt;  // when it was read

    static constexpr Duration freshFor = seconds(300);
    // Less than 300 s had passed since it was saved when it was read.
    bool fresh() const { return readAt.difference(savedAt) < freshFor; }
};

// The cabinet metadata writes queued per owner, for the whole run: every store instance
// shares them, so a store built after a logout still sees the writes of the one before.
class DmrOwnerOperations {
public:
    // Runs `operation` once the owner's operations queued before it are done; the caller
    // gets this operation's own result, and a failure never holds up the next one.
    template <typename T>
    QCoro::Task<T> enqueue(OwnerId owner, std::function<QCoro::Task<T>()> operation)
    {
        std::optional<async::Deferred<void>> previous;
        if (const auto it = m_tails->find(owner); it != m_tails->end())
            previous = it->second.done;
        const Tail mine{++m_serial, {}};
        (*m_tails)[owner] = mine;
        return run<T>(m_tails, owner, std::move(previous), mine, std::move(operation));
    }

    // Completes when every operation queued for the owner so far is done; never fails.
    QCoro::Task<> waitFor(OwnerId owner) const;

private:
    struct Tail {
        quint64 serial = 0;
        async::Deferred<void> done;
    };
    using Tails = std::map<OwnerId, Tail>;

    template <typename T>
    static QCoro::Task<T> run(std::shared_ptr<Tails> tails, OwnerId owner, std::optional<async::Deferred<void>> previous,
                              Tail mine, std::function<QCoro::Task<T>()> operation)
    {
        struct Finish {
            std::shared_ptr<Tails> &tails;
            OwnerId owner;
            Tail &mine;
            ~Finish()
            {
                mine.done.complete();
                const auto it = tails->find(owner);
                if (it != tails->end() && it->second.serial == mine.serial)
                    tails->erase(it);
            }
        } finish{tails, owner, mine};
        if (previous)
            co_await *previous;
        QCoro::Task<T> running = operation();
        co_return co_await std::move(running);
    }

    std::shared_ptr<Tails> m_tails = std::make_shared<Tails>();
    quint64 m_serial = 0;
};

// Kept for the whole run; logout never drops it.
extern const state::Provider<DmrOwnerOperations> dmrOwnerOperationsProvider;

// The last answers of the student cabinet, kept on disk per owner so the cabinet screens
// can show saved data when the service cannot be reached and skip a request while a
// saved value is fresh: "<root>/<owner>/<key>.json", one JSON document per value,
//   {"version": 1, "owner": <student id>, "savedAt": "<UTC ISO-8601>", "value": <value>}.
// A file counts only for the owner named both by its directory and inside it.
//
// Writes of one owner run one after another; each replaces its file in one step (a
// failure keeps the previous value) and then prunes the owner's directory to its 40
// newest files and at most 2 MiB. A document above 2 MiB is not written, a file above
// 2 MiB not read. Keys are 1 to 100 ASCII letters, digits, '_' or '-'; any other key is a
// programming error (std::invalid_argument "Invalid metadata key").
class DmrMetadataStore {
public:
    static constexpr qint64 maxBytes = 2 * 1024 * 1024;
    static constexpr int maxFiles = 40;

    DmrMetadataStore(QString root, std::shared_ptr<SessionScope> scope, std::shared_ptr<DmrOwnerOperations> operations,
                     std::shared_ptr<Scheduler> scheduler);

    // The saved value, or nothing when there is none, it is too large, belongs to another
    // owner or version, or cannot be read. Throws StaleSessionException when the session
    // is over before or after reading.
    QCoro::Task<std::optional<DmrSavedValue>> read(SessionSnapshot snapshot, QString key) const;

    // Completes when this write and its pruning are done; a failure carries its reason. A
    // session that ends meanwhile stops it with StaleSessionException.
    QCoro::Task<Result<Unit, QString>> write(SessionSnapshot snapshot, QString key, Json value);

    // Deletes the owner's directory once the owner's queued writes are done. Runs during
    // logout, so it does not look at the session. An owner of 0 or less has nothing.
    QCoro::Task<Result<Unit, QString>> deleteOwnerData(OwnerId owner) const;

    // Completes when the owner's queued writes are done; never fails.
    QCoro::Task<> waitForOwnerOperations(OwnerId owner) const;

    QString ownerDirectory(const SessionSnapshot &snapshot) const;
    const QString &root() const { return m_root; }

    static bool isValidKey(const QString &key);

private:
    QString m_root; // empty when the application data directory is unavailable
    std::shared_ptr<SessionScope> m_scope;
    std::shared_ptr<DmrOwnerOperations> m_operations;
    std::shared_ptr<Scheduler> m_scheduler;
};

// The store under the application data directory's "dmr_cabinet_v1".
extern const state::Provider<DmrMetadataStore> dmrMetadataStoreProvider;

} // namespace kelmor
